#include "app/app_dictation.h"

#include <thread>

#include "app/app_dictation_shared.h"
#include "app/setting_keys.h"
#include "dictation/debug_replay.h"
#include "dictionary/dictionary_store.h"
#include "engines/engine_registry.h"
#include "engines/live_dictionary_text.h"
#include "engines/live_transcriber.h"
#include "engines/model_locations.h"
#include "engines/parakeet_engine.h"
#include "engines/transcriber.h"
#include "platform/unicode_text.h"
#include "storage/setting_keys.h"
#include "text/word_similarity.h"
#include "ui/pill/pill_window.h"
#include "ui/setting_keys.h"

// The transcription's side: the speech models and the dictation language, the live words on
// the pill, and the developer's replays of a recording.
namespace dorvu::app {

// ---- the speech models ----

bool AppDictation::isModelInstalled(const std::string& id) {
  return engines::ModelLocations::standard().isInstalled(id);
}

// One family's model in memory at a time: the one chosen is loaded, the other engine lets go of
// its own (whisper-server ends, a start still waiting for its health check gives up).
void AppDictation::warmUp(const std::string& id) {
  // A meeting hears with the same engines: what it holds loaded stays until it ends, and then
  // the model chosen by then is warmed.
  if (m_d.meetings && m_d.meetings->state() != MeetingControl::State::Idle) {
    if (m_warmAfterMeeting) return;
    m_warmAfterMeeting = true;
    log(LogLevel::Info, "Model '" + id + "' is warmed when the meeting ends");
    std::weak_ptr<bool> alive = m_alive;
    m_d.meetings->whenIdle([this, alive] {
      if (!isAlive(alive)) return;
      m_warmAfterMeeting = false;
      warmUp(m_d.defaults.get(settings::kWhisperModel));
    });
    return;
  }
  auto model = m_engines->model(id);
  if (!model) {
    // A model this build does not know is no on-device model: what Parakeet holds is let go.
    releaseParakeet();
    return;
  }
  auto engine = m_engines->engine(*model);
  if (auto parakeet = std::dynamic_pointer_cast<engines::ParakeetEngine>(engine)) {
    abortServer(false);
    parakeet->warmUp(*model);
  } else if (auto whisper = std::dynamic_pointer_cast<engines::Transcriber>(engine)) {
    releaseParakeet();
    whisper->warmUp(id);
  }
}

bool AppDictation::isModelLoading(const std::string& id) { return readiness(id) == dictation::ModelReadiness::Loading; }

std::optional<dictation::ModelReadiness> AppDictation::readiness(const std::string& id) {
  if (!isModelInstalled(id)) return std::nullopt;
  auto model = m_engines->model(id);
  if (!model || !model->isParakeet()) return dictation::ModelReadiness::Ready;
  auto parakeet = std::dynamic_pointer_cast<engines::ParakeetEngine>(m_engines->engine(*model));
  return !parakeet || parakeet->isLoaded(id) ? dictation::ModelReadiness::Ready : dictation::ModelReadiness::Loading;
}

dictation::ModelReadiness AppDictation::dictationReadiness() {
  const std::string id = m_d.defaults.get(settings::kWhisperModel);
  if (auto ready = readiness(id)) {
    // A model still loading is warmed; the dictation goes ahead and is told at the stop.
    if (*ready == dictation::ModelReadiness::Loading) warmUp(id);
    return *ready;
  }
  // The refusal is the pill's toast alone: the download is offered where it starts, at launch
  // and when a model or language is chosen.
  if (downloadPercent && downloadPercent()) return dictation::ModelReadiness::Downloading;
  return dictation::ModelReadiness::NotDownloaded;
}

void AppDictation::abortServer(bool wait) {
  for (const auto& model : engines::WhisperModel::catalogue()) {
    if (model.isParakeet()) continue;
    auto whisper = std::dynamic_pointer_cast<engines::Transcriber>(m_engines->engine(model));
    if (!whisper) return;
    // The server's queue may be busy with a request: the interface does not wait for it.
    if (wait) whisper->server().abortAndStop();
    else std::thread([whisper] { whisper->server().abortAndStop(); }).detach();
    return;
  }
}

void AppDictation::releaseParakeet() {
  for (const auto& model : engines::WhisperModel::catalogue()) {
    if (!model.isParakeet()) continue;
    if (auto parakeet = std::dynamic_pointer_cast<engines::ParakeetEngine>(m_engines->engine(model)))
      parakeet->unload();
    return;
  }
}

void AppDictation::fetchModel(const std::string& id) {
  if (isModelInstalled(id)) return warmUp(id);
  log(LogLevel::Info, "Pipeline: speech model " + id + " is not installed: downloading it");
  if (onModelNeeded) onModelNeeded(id);
  else if (onModelMissing) onModelMissing(id);
}

bool AppDictation::whisperServerEnabled() {
  auto model = engines::WhisperModel::find("kb-medium");
  auto whisper = model ? std::dynamic_pointer_cast<engines::Transcriber>(m_engines->engine(*model)) : nullptr;
  return whisper && whisper->serverEnabled();
}

// At quit a start still waiting for the server's health check gives up rather than holding up
// the end.
void AppDictation::stopServer() { abortServer(true); }

void AppDictation::endServerStarts() {
  for (const auto& model : engines::WhisperModel::catalogue()) {
    if (model.isParakeet()) continue;
    if (auto whisper = std::dynamic_pointer_cast<engines::Transcriber>(m_engines->engine(model)))
      whisper->server().endStarts();
    return;
  }
}

// ---- language and model ----

void AppDictation::selectLanguage(const std::string& code) {
  applyLanguage(code);
  fetchModel(m_d.defaults.get(settings::kWhisperModel));
}

void AppDictation::languageChosen(const std::string& code) {
  applyLanguage(code);
  const std::string id = m_d.defaults.get(settings::kWhisperModel);
  if (isModelInstalled(id)) return warmUp(id);
  log(LogLevel::Info, "Pipeline: speech model " + id + " is not installed: fetching it for the chosen language");
  if (onModelNeeded) onModelNeeded(id);
  else if (onModelMissing) onModelMissing(id);
}

void AppDictation::applyLanguage(const std::string& code) {
  m_d.defaults.put(settings::kWhisperLanguage, code);
  const std::string current = m_d.defaults.get(settings::kWhisperModel);
  const std::string next = engines::modelIDForLanguage(code, current);
  if (next == current) {
    log(LogLevel::Info, "Language '" + code + "': keeping '" + current + "'");
  } else {
    log(LogLevel::Info, "Language '" + code + "': moving from '" + current + "' to '" + next + "'");
    m_d.defaults.put(settings::kWhisperModel, next);
  }
  if (m_d.refreshStatusPanel) m_d.refreshStatusPanel();
  if (m_d.pill && m_d.hasPill()) m_d.pill->setLanguage(code);
}

void AppDictation::selectSpeechModel(const std::string& id) {
  if (!engines::WhisperModel::find(id)) {
    log(LogLevel::Warn, "Ignoring a switch to unknown model '" + id + "'");
    return;
  }
  m_d.defaults.put(settings::kWhisperModel, id);
  m_d.defaults.put(settings::kRevovuvavoOfferPending, false);
  fetchModel(id);
  if (m_d.refreshStatusPanel) m_d.refreshStatusPanel();
}

// ---- live words ----

bool liveWordsOffered(const UserDefaults& defaults, bool pillShown, bool pillAtTheNotch) {
  return pillShown && pillAtTheNotch && !defaults.get(settings::kLiveNotchTextDisabled);
}

// Every entry of the dictionary, as the live words and the engine's decode take them: each picks
// what it can use (a spelling's "Should be" text is boosted and shown live as it is pasted).
std::vector<DictionaryEntry> AppDictation::decodingEntries() const {
  const DictionaryStore* store = m_d.dictionary ? m_d.dictionary() : nullptr;
  return store ? store->entries() : std::vector<DictionaryEntry>{};
}

// The live decoder of the chosen Parakeet model while the engine holds it loaded, the pill shows
// at the top centre (where a notch would hold it) and live words are not switched off; nothing
// otherwise.
std::optional<engines::LiveDecoder> AppDictation::liveDecoderNow(std::vector<DictionaryEntry>& entries,
                                                                 std::string& language,
                                                                 engines::DecodeSignature* signature) {
  if (!liveWordsOffered(m_d.defaults, m_d.pill && m_d.hasPill(),
                        m_d.pill && m_d.pill->presentation() == ui::PillPresentation::Notch))
    return std::nullopt;
  const auto model = engines::WhisperModel::find(m_d.defaults.get(settings::kWhisperModel));
  if (!model || !model->isParakeet()) return std::nullopt;
  auto parakeet = std::dynamic_pointer_cast<engines::ParakeetEngine>(m_engines->engine(*model));
  if (!parakeet) return std::nullopt;
  language = engines::dictationLanguage(m_d.defaults);
  entries = decodingEntries();
  if (signature) *signature = parakeet->decodeSignature(*model, language, entries);
  // Only a model the engine holds loaded decodes live; one still loading gives no live words.
  return parakeet->liveDecoder(*model, language, entries);
}

std::shared_ptr<dictation::LiveWords> AppDictation::makeLiveWords(
    dictation::Scheduler& main, std::function<void(const engines::LiveText&)> onText) {
  std::vector<DictionaryEntry> entries;
  std::string language;
  engines::DecodeSignature signature;
  auto decoder = liveDecoderNow(entries, language, &signature);
  if (!decoder) return nullptr;
  auto dictionary = std::make_shared<engines::LiveDictionaryText>(
      entries, language,
      [](const std::string& word, const std::string& lang) { return text::isKnownWord(word, lang, spellChecker()); });
  engines::LiveScheduling scheduling;
  scheduling.main = &main;
  scheduling.log = m_d.log;
  auto transcriber = engines::LiveTranscriber::create(
      std::move(*decoder), 0.3f,
      [dictionary, onText = std::move(onText)](const engines::LiveText& t) { onText(dictionary->apply(t)); },
      std::move(scheduling));
  transcriber->start();
  return std::make_shared<dictation::TranscriberLiveWords>(std::move(transcriber), std::move(signature));
}

// ---- developer replays ----

std::shared_ptr<dictation::DebugReplayServices> AppDictation::debugServices() {
  if (!m_debugMain) m_debugMain = std::make_unique<MainScheduler>(m_d.main);
  std::weak_ptr<bool> alive = m_alive;
  std::error_code ec;
  auto temp = std::filesystem::temp_directory_path(ec);
  return std::make_shared<dictation::DebugReplayServices>(dictation::DebugReplayServices{
      *m_debugMain, m_d.defaults, m_d.log, *m_engines,
      [this, alive](const std::string& id) { return alive.lock() && isModelInstalled(id); },
      [this, alive](const std::string& language) {
        auto* store = alive.lock() && m_d.dictionary ? m_d.dictionary() : nullptr;
        return store ? store->activeEntries(language) : std::vector<DictionaryEntry>{};
      },
      ec ? std::filesystem::path("/tmp") : temp});
}

void AppDictation::injectTranscript(const std::string& text) {
  // Lengths only: what was said stays out of the log.
  const std::string chars = std::to_string(unicode::toUtf32(text).size()) + " chars";
  if (!running()) {
    log(LogLevel::Error, "debugInjectTranscript: the dictation is not running; " + chars + " dropped");
    return;
  }
  if (!m_running->x11->flow().injectTranscript(text)) {
    log(LogLevel::Error, "debugInjectTranscript: a dictation is under way; " + chars + " dropped");
    return;
  }
  log(LogLevel::Info, "debugInjectTranscript: " + chars + " taken as a finished dictation");
}

void AppDictation::transcribeFileAsDictation(const std::string& path) {
  dictation::debugTranscribeFile(debugServices(), path);
}

void AppDictation::replayLive(const std::string& path) {
  auto host = std::make_shared<dictation::LiveReplayHost>();
  std::weak_ptr<bool> alive = m_alive;
  host->liveDecoder = [this, alive]() -> std::optional<engines::LiveDecoder> {
    if (!alive.lock()) return std::nullopt;
    std::vector<DictionaryEntry> entries;
    std::string language;
    return liveDecoderNow(entries, language);
  };
  host->warmUp = [this, alive] {
    if (alive.lock()) warmUp(m_d.defaults.get(settings::kWhisperModel));
  };
  auto* pill = m_d.pill;
  auto shows = [this, alive, pill] { return alive.lock() && pill && m_d.hasPill(); };
  host->pillRecording = [pill, shows](bool recording) {
    if (!shows()) return;
    if (recording) pill->present();
    pill->setState(recording ? ui::PillState::Recording : ui::PillState::Processing);
  };
  host->pillIdle = [pill, shows] {
    if (shows()) pill->setState(ui::PillState::Idle);
  };
  host->pillLevel = [pill, shows](float level) {
    if (shows()) pill->setLevel(level);
  };
  host->showLiveText = [pill, shows](const engines::LiveText& text) {
    if (shows()) pill->showLiveText(text);
  };
  dictation::replayLiveFile(debugServices(), host, path);
}

}  // namespace dorvu::app
