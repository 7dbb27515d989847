#include "app/handed_files.h"

#include "app/app_delegate.h"
#include "app/file_import.h"
#include "app/meeting_services.h"
#include "engines/model_locations.h"
#include "platform/media/media_file.h"
#include "platform/user_defaults.h"
#include "storage/setting_keys.h"
#include "storage/transcript_store.h"
#include "transcripts/recording_package.h"
#include "transcripts/setting_keys.h"
#include "transcripts/transcription_queue.h"

namespace dorvu::app {

namespace fs = std::filesystem;

void wireFileImport(AppDelegate& delegate, const std::unique_ptr<MeetingServices>& meetings, UserDefaults& defaults) {
  delegate.importFiles = [&delegate, &meetings, &defaults](const std::vector<fs::path>& files) {
    TranscriptStore* store = delegate.transcripts();
    if (!store || files.empty()) return;
    // Until the store has loaded neither the queue nor an earlier import can be known.
    store->whenLoaded([&delegate, &meetings, &defaults, store, files] {
      transcripts::TranscriptionQueue* queue = meetings ? meetings->queue() : nullptr;
      FileImport::Services services;
      services.enqueue = [queue, &defaults](const std::vector<fs::path>& list, const std::string& language) {
        if (!queue) return std::vector<Uuid>{};
        auto model = queue->modelID(language, defaults.get(settings::kWhisperModel));
        if (!model) return std::vector<Uuid>{};
        return queue->enqueue(list, language, *model, {});
      };
      services.importPackage = [store, &defaults](const fs::path& file) -> Result<std::pair<bool, Uuid>> {
        auto imported = transcripts::RecordingPackage::importInto(
            *store, file, transcripts::keepAudioFromText(defaults.get(settings::kTranscriptKeepAudio)));
        if (!imported) return fail(imported.error());
        return std::pair{imported->first == transcripts::RecordingPackage::Outcome::AlreadyImported, imported->second};
      };
      services.transcriptOf = [store](const fs::path& file) -> std::optional<Uuid> {
        std::error_code ec;
        const fs::path wanted = fs::weakly_canonical(file, ec);
        for (const Transcript& t : store->transcripts()) {
          if (!t.source.file) continue;
          std::error_code ec2;
          if (fs::weakly_canonical(t.source.file->path, ec2) == wanted && !ec && !ec2) return t.id;
        }
        return std::nullopt;
      };
      services.soundProblem = [](const fs::path& file) -> std::optional<std::string> {
        auto opened = media::MediaFile::open(file);
        if (opened) return std::nullopt;
        if (opened.error().is(media::MediaError::NoAudio)) return std::string("it has no sound track");
        if (opened.error().is(media::MediaError::CannotDecode)) return std::string("its sound cannot be decoded");
        return std::string("it is not a sound or video file that can be read");
      };
      services.log = [&delegate](const std::string& line) { delegate.logWarning(line); };
      const ImportOutcome outcome = FileImport::run(files, FileImport::language(defaults), services);
      if (!delegate.interfaceShell()) {
        // Without a window the desktop's notifications say it; the log has every file either way.
        if (outcome.message) delegate.postUserNotification(outcome.title, *outcome.message);
        return;
      }
      FileImport::present(outcome, *delegate.interfaceShell(), [&delegate](const std::string& message, double seconds) {
        delegate.showToast(message, std::nullopt, seconds);
      });
    });
  };
}

}  // namespace dorvu::app
