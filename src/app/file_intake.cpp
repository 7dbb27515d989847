#include "app/file_intake.h"

#include <memory>
#include <thread>

#include "app/speech_models.h"
#include "engines/model_offer.h"
#include "platform/serial_queue.h"
#include "platform/user_defaults.h"
#include "storage/dorvu_logger.h"
#include "storage/setting_keys.h"
#include "storage/transcript_store.h"
#include "transcripts/recording_package.h"
#include "transcripts/setting_keys.h"
#include "transcripts/transcription_queue.h"
#include "ui/transcribe/transcribe_pane.h"

namespace dorvu::app {

namespace fs = std::filesystem;

transcripts::TranscribeIntake::Ports intakePorts(Executor& main, UserDefaults& defaults, TranscriptStore& store,
                                                 transcripts::TranscriptionQueue* queue, SpeechModels* models) {
  transcripts::TranscribeIntake::Ports ports;
  ports.modelFor = [queue, &defaults](const std::string& language) -> std::optional<std::string> {
    if (!queue) return std::nullopt;
    return queue->modelID(language, defaults.get(settings::kWhisperModel));
  };
  ports.enqueue = [queue](const std::vector<fs::path>& files, const std::string& language, const std::string& model,
                          const std::vector<std::string>& names) {
    return queue ? queue->enqueue(files, language, model, names) : std::vector<Uuid>{};
  };
  ports.offer = [&defaults, models, queue](const std::string& language) -> engines::ModelOffer::Value {
    if (!models || !queue) return std::monostate{};
    return engines::ModelOffer::forLanguage(language, defaults.get(settings::kWhisperModel),
                                            [models](std::string_view id) { return models->isInstalled(id); });
  };
  ports.downloadUnderWay = [models](const std::string& id) {
    return models && (models->fetcher().downloading().count(id) > 0 || models->dictationDownload() == id);
  };
  ports.askToDownload = [models](const std::string& language, const std::string& id, const std::string& size) {
    return models && models->askToDownload(language, id, size);
  };
  ports.fetch = [models](const std::string& id, const std::string& note) {
    if (models) models->fetcher().fetch(id, note, false, [](bool) {});
  };
  // The packages' reading and their sound's copy run on a worker of this intake's own, made at
  // the first package; each import keeps it until its report is in.
  auto work = std::make_shared<std::shared_ptr<SerialQueue>>();
  ports.importPackage = [&store, &defaults, &main, work](const fs::path& file,
                                                         transcripts::TranscribeIntake::Ports::PackageDone done) {
    if (!*work)
      *work = std::shared_ptr<SerialQueue>(new SerialQueue("app.dorvu.package-import"), [](SerialQueue* queue) {
        // Let go of on its own thread (an import's answer found no loop to go to at the quit),
        // the queue cannot wait for itself to stop: another thread does. Nothing is left on it
        // then, as every piece of work on it holds it.
        if (queue->isCurrent()) std::thread([queue] { delete queue; }).detach();
        else delete queue;
      });
    transcripts::RecordingPackage::importInto(
        store, file, transcripts::keepAudioFromText(defaults.get(settings::kTranscriptKeepAudio)), main, **work,
        [work, done = std::move(done)](transcripts::RecordingPackage::Imported imported) {
          if (!imported) return done(fail(imported.error()));
          done(std::pair{imported->first == transcripts::RecordingPackage::Outcome::AlreadyImported, imported->second});
        });
  };
  ports.later = [&main](std::function<void()> work) { main.post(std::move(work)); };
  ports.warn = [](const std::string& line) { DorvuLogger::shared().warn(line); };
  return ports;
}

std::string spokenLanguage(const UserDefaults& defaults) {
  if (auto stored = defaults.get(settings::kTranscribeLanguage); !stored.empty()) return stored;
  const auto whisper = defaults.value(settings::kWhisperLanguage);
  return whisper && whisper->is_string() && !whisper->get<std::string>().empty() ? whisper->get<std::string>() : "sv";
}

}  // namespace dorvu::app
