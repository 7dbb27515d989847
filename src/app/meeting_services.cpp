#include "app/meeting_services.h"

#include <mutex>
#include <thread>

#include "app/notes_services.h"
#include "app/notices.h"
#include "app/translation_services.h"
#include "subtitles/cloud_subtitle_translator.h"
#include "app/setting_keys.h"
#include "audio/file_feed_source.h"
#include "audio/meeting_capture.h"
#include "meeting/commitments.h"
#include "meeting/file_fed_meeting.h"
#include "engines/model_locations.h"
#include "engines/parakeet_engine.h"
#include "engines/speech_model.h"
#include "engines/transcriber.h"
#include "meeting/voice_profiles.h"
#include "engines/hand_placed_models.h"
#include "platform/interface_text.h"
#include "platform/language/language_recognizer.h"
#include "platform/power/sleep_inhibitor.h"
#include "platform/spelling/spell_checker.h"
#include "platform/pulse/pulse_client.h"
#include "platform/setting_keys.h"
#include "platform/user_defaults.h"
#include "storage/dorvu_logger.h"
#include "storage/project_exporter.h"
#include "storage/project_library.h"
#include "storage/setting_keys.h"
#include "storage/transcript_store.h"
#include "transcripts/live_recogniser.h"
#include "transcripts/setting_keys.h"
#include "transcripts/speaker_finder.h"
#include "transcripts/speaker_runner.h"
#include "transcripts/transcription_queue.h"
#include "ui/meeting/voice_naming_controller.h"

namespace dorvu::app {

using Phase = ui::StatusPanelInputs::MeetingPhase;
using Kind = meeting::MeetingSession::State::Kind;

namespace {

// The login manager's idle-sleep lock for as long as the answer is held; nothing without it.
// logind is asked on a thread of its own: a meeting starts at once, however long it takes.
std::function<void()> holdIdleSleep(const std::string& reason, const std::string& who) {
  auto hold = power::IdleSleepHold::request(reason, std::nullopt, [who](const Result<void>& held) {
    if (!held) DorvuLogger::shared().warn(who + ": no idle-sleep lock: " + held.error().detail);
  });
  return [hold] { hold->release(); };
}

// Made on the interface thread, which never waits for the sound server: the capture reaches it
// when it starts, on its own queue, and a server that is missing or stopped fails that start
// with the reason.
std::shared_ptr<audio::MeetingAudioSource> captureThroughSoundServer(const audio::MeetingFiles& files) {
  audio::MeetingCaptureConfig config;
  config.client = pulse::sharedPulse();
  return audio::MeetingCapture::create(files, std::move(config));
}

// The system dictionaries, loaded on first use and kept: the subtitle checks, the dictionary's
// spellings (which leave a word it knows as it stands) and the words respelled after a file's
// names ask them.
platform::HunspellSpellChecker& spelling() {
  static platform::HunspellSpellChecker checker;
  return checker;
}

}  // namespace

// Written on the main thread, read on the live text's recognition threads.
struct MeetingServices::DictionaryCopy {
  std::mutex lock;
  std::vector<DictionaryEntry> entries;
};

MeetingServices::MeetingServices(Executor& main, UserDefaults& defaults, Options options)
    : m_main(main), m_defaults(defaults), m_options(std::move(options)) {
  m_words.on({"toggleMeeting"}, [this] {
    if (m_options.stopReadingAloud) m_options.stopReadingAloud();
    m_controller->toggle(false);
  });
  m_words.on({"toggleMeetingFromWindow"}, [this] { m_controller->toggle(true); });
  // The running meeting's transcript; with none running, the page of meetings.
  m_words.on({"live"}, [this] {
    if (auto id = m_controller->session()->meetingID()) {
      if (m_options.hooks.showTranscript) m_options.hooks.showTranscript(*id);
    } else if (m_options.openTranscribePage) {
      m_options.openTranscribePage();
    }
  });
  if (!m_options.registry) {
    m_options.registry = std::make_shared<engines::TranscriptionEngineRegistry>();
    m_options.registry->registerEngine(engines::WhisperModel::Provider::WhisperLocal, engines::Transcriber::create());
    m_options.registry->registerEngine(engines::WhisperModel::Provider::Sonvexa, engines::ParakeetEngine::create());
    // A whisper.cpp model put in the models folder by hand transcribes files and meetings too.
    m_options.registry->findHandPlacedIn(engines::ModelLocations::standard());
  }
  if (!m_options.keepAwakeWhileTranscribing)
    m_options.keepAwakeWhileTranscribing = [] {
      // TRANSLATORS: why the computer does not sleep, as the desktop lists it.
      return holdIdleSleep(i18nc("Why the computer stays awake", "Transcribing a file"), "TranscriptionQueue");
    };
  if (!m_options.languages) {
    m_languages = std::make_unique<platform::Cld2LanguageRecognizer>();
    m_options.languages = m_languages.get();
  }
  if (!m_options.makeSource)
    m_options.makeSource = [this](const audio::MeetingFiles& files) -> std::shared_ptr<audio::MeetingAudioSource> {
      // A developer's meeting fed from two files, once; otherwise the sound server records.
      if (auto feed = meeting::takeDebugFeedPaths(m_defaults, m_options.developerHooks))
        return audio::FileFeedSource::create(files, {feed->first, feed->second}, 1.0);
      return captureThroughSoundServer(files);
    };
  if (!m_options.isInstalled)
    m_options.isInstalled = [locations = engines::ModelLocations::standard()](const std::string& id) {
      return locations.isInstalled(id);
    };
}

MeetingServices::~MeetingServices() {
  m_alive.end();
  if (m_unwatchDictionary) m_unwatchDictionary();
  // The notes' jobs, the controller's closures and the queue's worker reach the store: they go first;
  // the translations run on the notes' engines, so they go before those.
  m_translation.reset();
  m_notes.reset();
  m_speakers.reset();
  m_controller.reset();
  // The hooks hold the meeting's panel and its question card, which show the store and the
  // projects: they go while those are still here.
  m_options.hooks = {};
  m_queue.reset();
  if (m_store) m_store->onDelete = m_storeOnDelete;
  m_voiceNaming.reset();
  // Copies still being written are finished and recorded: a copy without its record would be
  // taken for a stranger's file next time and written again beside it.
  if (m_exporter) m_exporter->finishWrites();
  m_exporter.reset();
  m_projects.reset();
}

void MeetingServices::copyDictionary() {
  auto entries = m_options.dictionary ? m_options.dictionary() : std::vector<DictionaryEntry>{};
  std::lock_guard lock(m_liveDictionary->lock);
  m_liveDictionary->entries = std::move(entries);
}

void MeetingServices::keyArrived() {
  if (m_voices) m_voices->keyArrived();
  if (m_projects) m_projects->keyArrived();
}

ExportServices transcriptExportServices() {
  ExportServices services;
  // A whisper.cpp model put in place by hand goes by its file's name, as everywhere else.
  services.modelShortName = [](const std::string& modelID) -> std::optional<std::string> {
    if (auto model = engines::namedModel(modelID)) return model->shortName();
    return std::nullopt;
  };
  services.nameOwnActions = [](const std::string& notes, const std::optional<std::string>& name) {
    return meeting::Commitments::nameOwnActions(notes, name);
  };
  return services;
}

void MeetingServices::attach(TranscriptStore& store) {
  if (m_controller) return;
  auto& defaults = m_defaults;
  const auto models = engines::ModelLocations::standard().modelsFolder;
  m_store = &store;
  if (!m_options.dataFolder.empty() && m_options.voicesKey) {
    m_voices = std::make_unique<meeting::VoiceProfiles>(m_options.dataFolder / "voices.json", m_options.voicesKey);
    m_projects = std::make_unique<ProjectLibrary>(m_options.dataFolder / "projects.json", m_options.voicesKey);
    // A meeting filed into a project, or a transcript finished in one, reaches the project's
    // folder as a Markdown copy; so does every transcript when "everyTranscriptFolder" is set.
    m_exporter = std::make_unique<ProjectExporter>();
    // The copies' notes name the user's own action items after them.
    m_exporter->firstName = [&defaults] { return meeting::Commitments::userFirstName(defaults); };
    m_exporter->services = transcriptExportServices();
    m_exportQueue = std::make_unique<SerialQueue>("app.dorvu.project-export");
    m_exporter->writeOn(*m_exportQueue, [&main = m_main](std::function<void()> work) { main.post(std::move(work)); });
    m_exporter->attach(
        store, *m_projects,
        [&defaults]() -> std::optional<std::string> {
          auto folder = defaults.get(settings::kEveryTranscriptFolder);
          return folder.empty() ? std::nullopt : std::optional(folder);
        },
        m_options.later);
  }
  // A deleted transcript leaves nothing behind in the projects, and a deleted meeting nothing in
  // the calendar: every way of deleting one passes here while it is still stored.
  m_storeOnDelete = store.onDelete;
  store.onDelete = [this, &store](const Uuid& id) {
    if (m_storeOnDelete) m_storeOnDelete(id);
    if (auto t = store.transcript(id); t && t->source.isMeeting() && m_options.removeCalendarEntry)
      m_options.removeCalendarEntry(*t);
    if (m_projects) m_projects->forget(id);
  };

  m_voiceNaming = std::make_unique<ui::VoiceNamingController>(store, m_voices.get());
  m_queue = std::make_unique<transcripts::TranscriptionQueue>(m_main, store);
  transcripts::TranscriptionQueue::Dependencies qd;
  qd.registry = m_options.registry;
  qd.dictionary = m_options.dictionary;
  // A file's pieces wait while a dictation runs and while a meeting records (its own tracks
  // are transcribed once it has stopped).
  qd.dictationBusy = [this] {
    if (m_options.dictationBusy && m_options.dictationBusy()) return true;
    return m_controller && m_controller->session()->state().kind == Kind::Recording;
  };
  qd.isInstalled = m_options.isInstalled;
  // A meeting or file whose model is still downloading waits for it; the models-changed notice
  // that its arrival (or failure) brings wakes the queue.
  qd.isDownloading = m_options.hooks.downloads.downloading;
  qd.selectedModel = [&defaults] { return defaults.get(settings::kWhisperModel); };
  qd.keepAwake = m_options.keepAwakeWhileTranscribing;
  qd.spellChecker = &spelling();
  qd.languages = m_options.languages;
  qd.keepAudio = [&defaults] { return transcripts::keepAudioFromText(defaults.get(settings::kTranscriptKeepAudio)); };
  std::shared_ptr<meeting::OfflineDiarizer> diarizer = m_options.diarizer;
  if (!diarizer)
    diarizer = std::make_shared<transcripts::SpeakerFinder>(transcripts::SpeakerFinder::Options{
        models / "speakers", [&defaults] { return defaults.get(settings::kLocalModeEnabled); }, {}});
  qd.diarizer = diarizer;
  // Finding the voices of a finished meeting again, when the user asks on its screen. The work
  // holds only the runner weakly, so a quit does not wait for a long recording.
  m_speakers = transcripts::SpeakerRunner::create(
      m_main, {&store, diarizer, [this] { return m_voices && m_voices->readable() ? m_voices.get() : nullptr; },
               [](std::function<void()> work) { std::thread(std::move(work)).detach(); }});
  qd.findSpeakers = [&defaults] { return defaults.get(settings::kMeetingFindSpeakers); };
  qd.voiceProfiles = [this] { return m_voices && m_voices->readable() ? m_voices.get() : nullptr; };
  qd.failed = [this](const Transcript& t) {
    if (!m_options.notify) return;
    m_options.notify(t.source.file
                         // TRANSLATORS: %1 is the title of a transcript.
                         ? i18nc("Notification title", "Dorvu couldn't transcribe the file %1", quoted(t.title))
                         : i18nc("Notification title", "Dorvu couldn't transcribe the meeting %1", quoted(t.title)),
                     t.status.failureText);
  };
  qd.finished = [this](const Transcript& t) {
    if (m_options.notify)
      // TRANSLATORS: %2 is the transcript's title, %1 its number of words.
      m_options.notify(i18nc("Pill toast title", "Transcript ready"),
                       i18ncp("Pill toast subtitle", "%2 \u00B7 %1 word", "%2 \u00B7 %1 words", int64_t(t.wordCount()),
                              int64_t(t.wordCount()), t.title));
    if (m_notes) m_notes->transcribed(t.id);
    if (m_translation) m_translation->transcribed(t);
  };
  m_queue->setDependencies(std::move(qd));

  meeting::MeetingSession::Dependencies sd;
  sd.store = &store;
  sd.model = [this, &defaults](const std::string& language) {
    return m_queue->modelID(language, defaults.get(settings::kWhisperModel));
  };
  sd.makeSource = m_options.makeSource;
  sd.isInstalled = m_options.isInstalled;
  sd.findModel = [registry = m_options.registry](const std::string& id) -> std::optional<engines::WhisperModel> {
    auto model = registry->model(id);
    if (!model) return std::nullopt;
    return *model;
  };
  sd.isDownloading = m_options.hooks.downloads.downloading;
  // The live text asks for the dictionary on its recognition threads, which may outlive the
  // store at the program's end and would race the main thread's changes: they read a copy.
  m_liveDictionary = std::make_shared<DictionaryCopy>();
  copyDictionary();
  if (m_options.watchDictionary)
    m_unwatchDictionary = m_options.watchDictionary([this, alive = m_alive.weak()] {
      // Told before the change: the copy is taken once it is made.
      m_main.post([this, alive] {
        if (isAlive(alive)) copyDictionary();
      });
    });
  sd.recogniser = [this, registry = m_options.registry](
                      const std::string& modelID,
                      const std::string& language) -> std::optional<meeting::LiveMeetingTranscriber::Recognise> {
    // The catalogue's models, and a whisper.cpp file put in place by hand.
    auto model = registry->model(modelID);
    if (!model) return std::nullopt;
    copyDictionary();
    return transcripts::liveRecogniser(
        *registry, *model, language,
        [copy = m_liveDictionary] {
          std::lock_guard lock(copy->lock);
          return copy->entries;
        },
        &spelling());
  };
  sd.dictationBusy = m_options.dictationBusy;
  sd.wakeQueue = [this] { m_queue->startWorkerIfNeeded(); };
  sd.keepAwake = [] {
    return holdIdleSleep(i18nc("Why the computer stays awake", "Recording a meeting"), "MeetingSession");
  };
  // The translations are made after the session: these find them when a meeting needs them.
  sd.translateTo = [this, &defaults](const std::string& language) -> std::optional<std::string> {
    if (!m_translation) return std::nullopt;
    const auto target = transcripts::TranscriptTranslator::savedTarget(defaults, language);
    if (!target) return std::nullopt;
    using transcripts::TranslationAvailability;
    if (TranslationAvailability::check(&m_translation->backend(), language, *target) !=
        TranslationAvailability::Installed)
      return std::nullopt;
    return target;
  };
  sd.translate = [this](const Uuid& id) {
    if (m_translation) m_translation->translator().start(id, false);
  };
  sd.stopTranslating = [this](const Uuid& id) {
    if (m_translation) m_translation->translator().stop(id);
  };
  sd.language = m_options.hooks.language;
  auto session = meeting::MeetingSession::create(m_main, std::move(sd));
  session->recoverInterrupted();
  // A meeting whose sound could not be brought back is not left unmentioned in its folder.
  if (const auto& lost = session->notRecovered(); !lost.empty() && m_options.notify)
    // TRANSLATORS: %1 is the folder of a meeting's recording, %2 why it could not be recovered.
    m_options.notify(i18ncp("Notification title", "Dorvu couldn't recover an interrupted meeting",
                            "Dorvu couldn't recover %1 interrupted meetings", int64_t(lost.size())),
                     lost.size() > 1
                         ? i18nc("Notification text",
                                 "Its recording is kept in Dorvu's transcripts folder: %1 (%2) and more; see "
                                 "the log.",
                                 lost.front().id.str(), lost.front().reason)
                         : i18nc("Notification text", "Its recording is kept in Dorvu's transcripts folder: %1 (%2).",
                                 lost.front().id.str(), lost.front().reason));
  auto hooks = m_options.hooks;
  hooks.projects = m_projects.get();
  m_controller = std::make_unique<meeting::MeetingController>(session, m_defaults, std::move(hooks));
  // Notes come last: their first review may already write the notes of a finished meeting.
  m_notes = std::make_unique<NotesServices>(
      NotesServices::Options{m_main, m_defaults, store, [this] { return m_projects.get(); }, m_options.dataFolder,
                             [this] { return busy(); }, m_options.notesReady, m_options.later});
  TranslationServices::Options translation{m_main, m_defaults, store, m_notes->engine(),
                                           subtitles::CloudSubtitleTranslator::cloudSend(m_notes->cloud())};
  translation.modelInstalled = [&defaults] { return installedNotesModel(defaults).has_value(); };
  translation.spelling = &spelling();
  m_translation = std::make_unique<TranslationServices>(std::move(translation));
  m_queue->resumeAfterLaunch();
}

bool MeetingServices::busy() const {
  if (m_options.dictationBusy && m_options.dictationBusy()) return true;
  if (m_controller && m_controller->session()->state().kind == Kind::Recording) return true;
  return m_queue && m_queue->current().has_value();
}

std::shared_ptr<meeting::MeetingSession> MeetingServices::session() const {
  return m_controller ? m_controller->session() : nullptr;
}

void MeetingServices::modelsChanged() {
  if (m_controller) m_controller->session()->modelsChanged();
  // A meeting or file that waited for its model goes on (or, when the download ended without
  // it, fails saying so).
  if (m_queue) m_queue->startWorkerIfNeeded();
  if (m_notes) m_notes->modelsChanged();
}

void MeetingServices::fill(ui::StatusPanelInputs& inputs) const {
  if (!m_controller) {
    inputs.meeting = Phase::None;
    return;
  }
  const auto& state = m_controller->session()->state();
  switch (state.kind) {
    case Kind::Idle: inputs.meeting = Phase::Idle; break;
    case Kind::Starting: inputs.meeting = Phase::Starting; break;
    case Kind::Recording:
      inputs.meeting = Phase::Recording;
      inputs.meetingSince = state.since.timePoint();
      break;
    case Kind::Stopping: inputs.meeting = Phase::Stopping; break;
  }
}

}  // namespace dorvu::app
