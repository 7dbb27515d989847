#include "app/app_delegate.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <utility>

#include "app/interface_language.h"
#include "app/launch_wiring.h"
#include "app/main_loop.h"
#include "app/menu_bar.h"
#include "app/migrations.h"
#include "app/notices.h"
#include "app/open_request.h"
#include "app/recording_upkeep.h"
#include "app/setting_keys.h"
#include "dictation/dictation_flow.h"
#include "dictation/setting_keys.h"
#include "dictionary/dictionary_store.h"
#include "dictionary/vocabulary_ledger.h"
#include "engines/model_locations.h"
#include "meeting/setting_keys.h"
#include "modes/setting_keys.h"
#include "platform/assert.h"
#include "platform/interface_text.h"
#include "platform/unicode_text.h"
#include "storage/setting_keys.h"
#include "storage/stats_store.h"
#include "storage/voice_action_store.h"
#include "modes/auto_cloud_ask.h"
#include "modes/auto_mode_install.h"
#include "modes/mode_store.h"
#include "platform/user_defaults.h"
#include "storage/dorvu_logger.h"
#include "storage/history_store.h"
#include "storage/keychain_helper.h"
#include "storage/notes_store.h"
#include "storage/notification_names.h"
#include "storage/transcript_store.h"
#include "subtitles/subtitle_session.h"
#include "subtitles/subtitle_translation.h"
#include "ui/home/locale_text.h"
#include "ui/setting_keys.h"

namespace dorvu::app {

namespace fs = std::filesystem;

namespace {
// The desktop and its input devices take a while to come back after a wake.
constexpr double kAfterWake = 15;
constexpr double kVocabularyPassDelay = 5;
constexpr double kUpdateProbeDelay = 12;
constexpr double kSessionPromptDelay = 0.6;
constexpr double kMeetingStopCap = 4;
constexpr double kVolumeRestoreWait = 0.5;
// How long a quit waits for the transcript store's queue: enough for a long transcript's write.
constexpr std::chrono::seconds kStoreWaitAtQuit{10};
constexpr double kFullScreenInterval = 2;
// The one notice of saves that wait: a later failure of another store replaces it.
constexpr const char* kUnsavedNoticeTag = "dorvu-unsaved";
// Below this much room on the data folder's disk the start says so: a dictation's history, a
// transcript's record and the settings each take far less, a model or a meeting far more.
constexpr std::int64_t kLowSpaceBytes = 50'000'000;
// The status panel's suggestions: of the most said words, this many are looked at.
constexpr size_t kPendingSuggestionsLooked = 5;

}  // namespace

AppDelegate::AppDelegate(ShellContext context, ShellPorts ports)
    : m_context(std::move(context)), m_ports(std::move(ports)) {
  addMenuWords();
}

void AppDelegate::connect(ShellPorts ports) {
  DORVU_ASSERT(!m_launched, "the ports are connected before the launch");
  m_ports = std::move(ports);
}

AppDelegate::~AppDelegate() {
  m_alive.end();
  // The board outlives this run's loop: it asks nothing of it from here on.
  if (m_launched) m_context.unsaved.connect({}, {});
  if (m_keyListener) m_context.keychain.removeKeyListener(m_keyListener);
  if (m_lostKeyListener) m_context.keychain.removeLostKeyListener(m_lostKeyListener);
  if (m_notes) m_notes->removeObserver(m_notesObserver);
  waitForStores();
}

void AppDelegate::info(const std::string& line) {
  if (m_context.log) m_context.log(LogLevel::Info, line);
}

void AppDelegate::waitForStores() {
  // Each store's queue waits for the keyring at most its ask limit, so these end; the transcript
  // store, whose queue also runs long writes, is waited for with a bound of its own besides.
  if (m_history) m_history->waitForIO();
  if (m_modes) m_modes->waitForIO();
  if (m_vocabulary) m_vocabulary->waitForIO();
  if (m_notes) m_notes->waitForIO();
  if (m_transcripts && m_transcripts->drained().wait_for(kStoreWaitAtQuit) != std::future_status::ready &&
      m_context.log)
    m_context.log(LogLevel::Error, "Quit: the transcript store was still writing after " +
                                       std::to_string(kStoreWaitAtQuit.count()) + " s; not waiting longer");
}

void AppDelegate::tellWhatWasNotSaved() {
  // What the disk refused gets one more try before the end; each store queues its write now,
  // and the waits below take it in.
  m_context.unsaved.retryAll();
  std::vector<std::string> titles, refusedTitles;
  if (m_transcripts) {
    auto waiting = m_transcripts->unsavedTitles();
    auto refused = m_transcripts->refusedTitles();
    if (waiting.wait_for(kStoreWaitAtQuit) == std::future_status::ready) {
      titles = waiting.get();
      refused.wait();  // queued right behind
      refusedTitles = refused.get();
    }
    // Those the disk refused are told with what the disk said, not as waiting for the key.
    for (const auto& title : refusedTitles)
      if (auto it = std::find(titles.begin(), titles.end(), title); it != titles.end()) titles.erase(it);
  }
  // The history's last change is written first, so a dictation just made is judged too; the
  // store waits for the keyring at most its ask limit.
  if (m_history) m_history->waitForIO();
  const bool dictations = m_history && m_history->waitingForKey();
  // The key may have come since the notes last looked for it: they load and write now.
  if (m_notes) m_notes->finishBeforeQuit();
  const bool notes = m_notes && m_notes->waitingForKey();
  if (m_modes) m_modes->waitForIO();
  if (m_vocabulary) m_vocabulary->waitForIO();
  NotSavedAtQuit left;
  // Nothing is written in plain text: what waited for the key is lost with this run, and the
  // user hears which records, while the recordings of transcripts stay in their folders.
  for (const auto& t : titles) left.forWantOfKey.push_back(quoted(t));
  left.keyTitlesOnly = !titles.empty() && !dictations && !notes;
  if (dictations) left.forWantOfKey.push_back(i18nc("Notification text: what wasn't saved", "your latest dictations"));
  if (notes) left.forWantOfKey.push_back(i18nc("Notification text: what wasn't saved", "your latest notes"));
  const auto pending = m_context.unsaved.pending();
  for (const auto& p : pending) {
    // The transcripts by their titles, as the user knows them.
    if (p.what == TranscriptStore::kUnsavedWhat && !refusedTitles.empty()) {
      for (const auto& t : refusedTitles) left.refused.emplace_back(quoted(t), p.cause);
      continue;
    }
    left.refused.emplace_back(p.shown(), p.cause);
  }
  left.transcripts = !titles.empty() || std::any_of(pending.begin(), pending.end(), [](const auto& p) {
    return p.what == TranscriptStore::kUnsavedWhat;
  });
  const auto text = notSavedAtQuitTexts(left);
  if (!text) return;
  if (m_context.log) {
    // The log holds no dictated text, and a meeting's title may be some: only the count goes there.
    if (!titles.empty())
      m_context.log(LogLevel::Error,
                    "Quit: " + std::to_string(titles.size()) + " transcript(s) not saved, the keyring gave no key");
    if (dictations) m_context.log(LogLevel::Error, "Quit: the latest dictations not saved, the keyring gave no key");
    if (notes) m_context.log(LogLevel::Error, "Quit: the latest notes not saved, the keyring gave no key");
    for (const auto& p : pending) m_context.log(LogLevel::Error, "Quit: " + p.what + " not saved: " + p.cause);
  }
  postUserNotification(text->title, text->body);
}

void AppDelegate::watchUnsavedChanges() {
  std::weak_ptr<bool> alive = m_alive;
  auto& main = m_context.main;
  auto tell = [alive, &main, this] {
    main.post([alive, this] {
      if (alive.lock()) tellUnsaved();
    });
  };
  m_context.unsaved.connect(
      tell,
      [alive, &main](double seconds, std::function<void()> work) {
        main.after(seconds, [alive, work = std::move(work)] {
          if (alive.lock()) work();
        });
      },
      // Another store failed meanwhile: the notice, replaced under its tag, names it too.
      tell);
}

void AppDelegate::tellUnsaved() {
  const auto board = m_context.unsaved.pending();
  std::vector<std::pair<std::string, std::string>> pending;
  for (const auto& p : board) pending.emplace_back(p.shown(), p.cause);
  // Saved again before this turn came: nothing to say.
  if (pending.empty()) return;
  std::string what;
  for (const auto& p : board) what += (what.empty() ? "" : ", ") + p.what + " (" + p.cause + ")";
  if (m_context.log)
    m_context.log(LogLevel::Error, "Unsaved: " + what + "; kept in memory and written again when the disk takes it");
  const NoticeText text = unsavedTexts(pending);
  postUserNotification(text.title, text.body, kUnsavedNoticeTag);
}

void AppDelegate::tellOfLowSpace() {
  if (!m_ports.freeBytes) return;
  const auto free = m_ports.freeBytes(m_context.dataFolder);
  if (!free || *free >= kLowSpaceBytes) return;
  if (m_context.log)
    m_context.log(LogLevel::Warn, "Launch: " + std::to_string(*free) + " bytes free on the disk of " +
                                      m_context.dataFolder.string() + "; saves may fail until there is room");
  std::weak_ptr<bool> alive = m_alive;
  const NoticeText text = lowSpaceTexts(*free);
  // Once the launch has made the pill, as the other notices of the start.
  m_context.main.post([this, alive, text] {
    if (alive.lock()) postUserNotification(text.title, text.body);
  });
}

void AppDelegate::recoverFromDamagedSettings() {
  const auto& aside = m_context.defaults.setAsideAtLoad();
  if (!aside) return;
  auto& defaults = m_context.defaults;
  if (m_context.log)
    m_context.log(LogLevel::Error, "Launch: the settings file was damaged and set aside as " +
                                       aside->copy.filename().string() + "; " + std::to_string(aside->readBack) +
                                       " setting(s) read back from it");
  // A speech model on this computer means a first start was had here before: the welcome guide
  // does not start over, and the model chosen is one that is here, not a default to download.
  const auto installed = m_ports.catalogue ? m_ports.catalogue->installedModels() : std::vector<std::string>();
  if (!installed.empty()) {
    if (!defaults.contains(settings::kWhisperModel)) {
      defaults.put(settings::kWhisperModel, installed.front());
      info("Launch: the damaged settings named no model; chose '" + installed.front() + "', which is on this computer");
      if (!defaults.contains(settings::kWhisperLanguage))
        if (auto language = m_ports.catalogue->forcedLanguage(installed.front()))
          defaults.put(settings::kWhisperLanguage, *language);
    }
    if (!defaults.contains(settings::kOnboardingComplete)) {
      defaults.put(settings::kOnboardingComplete, true);
      info("Launch: a speech model is on this computer, so the welcome guide is not shown again");
    }
  }
  // Once the launch has made the pill, so that without a notification server it shows there.
  std::weak_ptr<bool> alive = m_alive;
  const NoticeText text = damagedSettingsTexts(aside->copy.filename().string(), aside->readBack);
  m_context.main.post([this, alive, text] {
    if (alive.lock()) postUserNotification(text.title, text.body);
  });
}

void AppDelegate::loadStores() {
  auto& c = m_context;
  // The keyring is asked now, and each store waits for its answer on its own thread: a key that
  // is gone has its sealed files set aside before any store reads or writes, never while a save
  // or a recording is making its folder, and a keyring that does not answer holds no window.
  c.keychain.askNow();
  m_history = std::make_unique<HistoryStore>(HistoryStore::Deps{
      c.main, c.keychain, c.defaults, c.logger, c.notifications, c.dataFolder, HistoryStore::kSessionLimit, c.unsaved});
  TranscriptStore::Deps transcriptDeps{c.main, c.dataFolder / "transcripts",
                                       [&keychain = c.keychain] { return keychain.historyKey(); }, c.logger, c.unsaved};
  m_transcripts = std::make_unique<TranscriptStore>(std::move(transcriptDeps), true);
  m_vocabulary = std::make_unique<VocabularyCandidates>(VocabularyCandidates::Deps{
      c.main, c.keychain, c.defaults, c.logger, c.notifications, c.dataFolder, {}, c.unsaved});
  std::weak_ptr<bool> alive = m_alive;
  m_dictionary = std::make_unique<DictionaryStore>(DictionaryStore::Deps{c.defaults,
                                                                         c.logger,
                                                                         [this, alive](const std::string& term) {
                                                                           if (alive.lock() && m_vocabulary)
                                                                             m_vocabulary->reject(term);
                                                                         },
                                                                         {}});
  m_modes =
      std::make_unique<ModeStore>(ModeStore::Deps{c.main, c.keychain, c.defaults, c.logger, c.dataFolder, c.unsaved});
  m_stats = std::make_unique<StatsStore>(c.defaults, std::chrono::system_clock::now(), c.log);
  m_voiceActions = std::make_unique<VoiceActionStore>(c.defaults, c.log);
  m_notes = std::make_unique<NotesStore>(NotesStore::Deps{
      c.main, [&keychain = c.keychain] { return keychain.historyKey(); }, c.logger, c.dataFolder / "notes.json",
      // No key yet, whether the keyring is still asked or has not answered: the file waits.
      [&keychain = c.keychain] { return keychain.historyKeyPending() || keychain.historyKeyUnavailable(); },
      c.unsaved});
  m_notes->onSaveFailed = [this, alive](const std::optional<DorvuNote>& note) {
    if (alive.lock()) notesSaveFailed(note);
  };
  // What found no key while the keyring was asking for a password is written once it answers.
  m_keyListener = c.keychain.whenKeyArrives([this, alive, &main = c.main] {
    if (!alive.lock()) return;
    main.post([this, alive] {
      if (!alive.lock()) return;
      // Files that could not be opened without the key are read now, then what waited is written.
      if (m_transcripts) m_transcripts->keyArrived();
      if (m_history) m_history->saveAgain();
      if (m_notes) m_notes->keyArrived();
      if (m_vocabulary) m_vocabulary->keyArrived();
      if (m_modes) m_modes->keyArrived();
    });
  });
}

void AppDelegate::tellOfLostKey() {
  LostKeyRecords records;
  const auto& root = m_transcripts->root();
  for (const auto& file : m_context.keychain.setAsideWithLostKey()) {
    if (file.parent_path().parent_path() != root) {
      records.stores.push_back(file.filename().string());
      continue;
    }
    const std::string folder = file.parent_path().filename().string();
    const auto id = Uuid::parse(folder);
    if (id && m_transcripts->transcript(*id)) {
      ++records.meetingsBack;
    } else {
      records.transcriptsOut.push_back(folder);
      if (m_context.log)
        m_context.log(LogLevel::Warn, "AppDelegate: the transcript in " + folder +
                                          " left the library with the lost key; its record is kept there");
    }
  }
  const NoticeText text = lostKeyTexts(records);
  postUserNotification(text.title, text.body);
}

void AppDelegate::notesSaveFailed(const std::optional<DorvuNote>& note) {
  // The note stays on screen for this run; its text goes to the clipboard so it cannot be lost.
  if (note && m_ports.copyText) m_ports.copyText(note->text);
  Toast toast;
  toast.title =
      note ? i18nc("Pill toast title", "Couldn't save note") : i18nc("Pill toast title", "Couldn't save the change");
  toast.subtitle =
      note ? i18nc("Pill toast subtitle", "Copied to the clipboard instead. Dorvu couldn't unlock its storage key.")
           : i18nc("Pill toast subtitle", "It holds until Dorvu quits. Dorvu couldn't unlock its storage key.");
  toast.seconds = 6;
  toast.symbol = "exclamationmark.triangle.fill";
  toast.warning = true;
  showToast(toast);
}

void AppDelegate::backfillStatsFromHistory() {
  const auto run = [this] {
    m_stats->backfillDailyTotals(m_history->entries(), m_context.keychain.historyKeyUnavailable());
  };
  if (m_history->loadApplied()) {
    run();
    return;
  }
  std::weak_ptr<bool> alive = m_alive;
  m_statsBackfillObserver = ObserverToken(
      m_context.notifications,
      m_context.notifications.addObserver(HistoryStore::kDidFinishLoading, [this, alive, run](const Notification& n) {
        // The history of this delegate only, once.
        auto* store = std::any_cast<HistoryStore*>(&n.object);
        if (!alive.lock() || !store || *store != m_history.get()) return;
        // Delivery holds this observer while it runs, so it may remove itself.
        m_statsBackfillObserver.reset();
        run();
      }));
}

AppLocale AppDelegate::interfaceLocale() const {
  return swedishInterface() ? AppLocale::SwedishSweden : AppLocale::EnglishUS;
}

ui::InterfaceLocale AppDelegate::pageLocale() const {
  return swedishInterface() ? ui::InterfaceLocale::SwedishSE : ui::InterfaceLocale::EnglishUS;
}

void AppDelegate::recordInterfaceLanguage() {
  const auto preferred = AppLanguage::preferredLanguages(m_context.defaults);
  // Swedish or English, the one the texts are shown in: a desktop in another language shows
  // English, and choosing to follow the desktop then needs no restart.
  m_launchLanguage = AppLanguage::shownLanguage(preferred);
  // Languages are named in the interface's own language wherever subtitles are chosen.
  subtitles::SubtitleTranslation::setSwedishInterface(swedishInterface());
  info(AppLanguage::launchLanguageLine(preferred));
}

void AppDelegate::applicationDidFinishLaunching() {
  if (m_launched) return;
  m_launched = true;
  auto& defaults = m_context.defaults;
  std::weak_ptr<bool> alive = m_alive;
  auto later = [this, alive](double seconds, std::function<void()> work) {
    m_context.main.after(seconds, [alive, work = std::move(work)] {
      if (alive.lock()) work();
    });
  };
  auto background = [this](std::function<void()> work) {
    if (m_ports.background) m_ports.background(std::move(work));
    else work();
  };

  // The one-time removal of old logs comes before anything of this run is logged: a store that
  // sets a damaged file aside while loading must not have its line removed with the old ones.
  SettingsMigrations migrations(defaults, m_context.log);
  migrations.scrubLogsOnce(m_context.logger);
  // From here a save the disk does not take is retried on this loop and told.
  watchUnsavedChanges();

  // The shared stores: each loads on its own queue from here on.
  loadStores();
  recoverFromDamagedSettings();
  tellOfLowSpace();
  recordInterfaceLanguage();
  installWelcomeReadiness();

  migrations.migrateLegacySettings(m_context.legacySettingsFile);
  launchStep("front application tracking", [](LaunchWiring& w) { return w.trackFrontApplication(); });

  if (m_ports.languageModel) background([server = m_ports.languageModel] { server->stopStrays(); });

  AutoCloudAsk::recordBefore14(defaults);
  AutoModePolicy::recordInstallKind(defaults, [this](DorvuLogger::Level level, const std::string& line) {
    if (m_context.log) m_context.log(static_cast<LogLevel>(level), line);
  });

  // Without a model catalogue the two model migrations wait, flags unset, for a run that has one.
  if (m_ports.catalogue) {
    migrations.pruneLanguageAndModel(*m_ports.catalogue);
    migrations.migrateSwedishDefaultModel(*m_ports.catalogue);
  }

  if (m_ports.volume) m_ports.volume->restoreLeftLowered();
  launchStep("custom-mode wiring", [](LaunchWiring& w) { return w.wireCustomModes(); });

  HistoryStore::resetImplausibleLifetimeStats(defaults, m_context.logger);
  backfillStatsFromHistory();

  const auto launchTime = fs::file_time_type::clock::now();
  if (m_ports.removeLeftoverRecordings)
    background([remove = m_ports.removeLeftoverRecordings, launchTime] { remove(launchTime); });

  m_transcripts->whenLoaded([this, alive] {
    if (!alive.lock()) return;
    upkeepStoredTranscripts(*m_transcripts, m_context.defaults, std::chrono::system_clock::now());
    info("AppDelegate: ready, " + std::to_string(m_transcripts->transcripts().size()) + " transcripts loaded");
  });

  // Older subtitled films move onto the Subtitles page, once, when the transcripts have loaded.
  m_transcripts->whenLoaded([this, alive] {
    if (alive.lock()) subtitles::moveOldFilms(*m_transcripts, m_context.defaults);
  });

  // Meetings a crash left behind are written out once the transcripts have loaded.
  if (m_ports.recoverMeetings) {
    m_transcripts->whenLoaded([this, alive] {
      if (alive.lock()) m_ports.recoverMeetings(*m_transcripts);
    });
  }
  // After the recovery, which brings back the meetings whose records the lost key took. The
  // keyring answers on a thread of its own, at the start or much later (a password prompt, a
  // keyring that starts after the program): the user is told whenever the key turns out lost.
  m_lostKeyListener = m_context.keychain.whenKeyLost([this, alive, &main = m_context.main] {
    main.post([this, alive] {
      if (!alive.lock()) return;
      m_transcripts->whenLoaded([this, alive] {
        if (alive.lock()) tellOfLostKey();
      });
    });
  });

  info("=== Dorvu " + m_context.version + " (build " + m_context.build + ") launching, " + m_context.systemVersion +
       " ===");

  if (m_ports.ui) {
    m_ports.ui->installMainMenu();
    m_ports.ui->setUpStatusItem();
    updateStatusItemIcon();
  }

  m_vocabulary->load();
  later(kVocabularyPassDelay, [this] { vocabularyPass(); });

  if (defaults.contains(settings::kLaunchAtLogin) && m_ports.applyLaunchAtLogin) {
    // Only the log hears of a failure here: the user did not just ask for anything.
    m_ports.applyLaunchAtLogin(defaults.get(settings::kLaunchAtLogin), [this, alive](std::optional<std::string> error) {
      if (alive.lock() && error && m_context.log)
        m_context.log(LogLevel::Warn, "Launch at Login could not be changed: " + *error);
    });
  }

  const std::string model = defaults.get(settings::kWhisperModel);
  if (m_ports.dictation && m_ports.dictation->isModelInstalled(model)) {
    m_ports.dictation->warmUp(model);
  } else if (!defaults.get(settings::kOnboardingComplete)) {
    // The guide asks which language is dictated; the model that serves it comes after.
    info("First launch: waiting for the language choice before downloading a model");
  }

  // The panel and the sidebar show how many notes are open: they follow when that number changes.
  // The store is made here, after the interface, so the interface cannot watch it itself.
  m_notesObserver = m_notes->observe([this, alive] {
    if (!alive.lock()) return;
    const size_t open = m_notes->openCount();
    if (open == m_shownOpenNotes) return;
    m_shownOpenNotes = open;
    refreshStatusPanel();
    if (m_ports.ui) m_ports.ui->refreshSidebarBadges();
  });
  launchStep("voice-action subscription", [this, alive](LaunchWiring& w) {
    return w.subscribeVoiceActions([this, alive] {
      if (alive.lock()) refreshStatusPanel();
    });
  });

  observeReportRequests();
  m_languageChosen = ObserverToken(
      m_context.notifications,
      m_context.notifications.addObserver("DorvuDictationLanguageChosen", [this, alive](const Notification&) {
        if (!alive.lock()) return;
        voicePhrasesFollowLanguage();
        if (m_ports.dictation) m_ports.dictation->languageChosen(m_context.defaults.get(settings::kWhisperLanguage));
      }));

  if (m_ports.ui && defaults.get(settings::kShowFloatingPill)) makeFloatingPill();
  if (m_ports.dictation) m_ports.dictation->watchRecordKeys();

  if (m_ports.updatesConfigured && m_ports.updatesConfigured()) {
    if (m_ports.startUpdater) m_ports.startUpdater();
    if (m_ports.silentUpdateProbe) later(kUpdateProbeDelay, m_ports.silentUpdateProbe);
  } else {
    info("Updater disabled: no update feed address or signing key is configured");
  }

  launchStep("mode overrides", [](LaunchWiring& w) { return w.buildModeOverrides(); });
  launchStep("workspace observers", [](LaunchWiring& w) { return w.watchWorkspace(); });
  launchStep("displayed mode", [](LaunchWiring& w) { return w.refreshDisplayedMode(); });
  launchStep("clean-up prewarm", [](LaunchWiring& w) { return w.prewarmCleanup(); });
  permissionTick();

  if (m_ports.frontIsFullScreen) fullScreenTick();

  seedDefaults();
  developerHooksPartOne();
  chooseHomeWelcomeOrPermissions();
  // The appearance ("debugAppearance" over "appearancePreference") is applied by the interface
  // as it starts, before anything is drawn.
  developerHooksPartTwo();

  const auto session = defaults.contains(settings::kActiveSessionID)
                           ? std::optional<std::string>(defaults.get(settings::kActiveSessionID))
                           : std::nullopt;
  m_history->setActiveSessionID(session);
  later(kSessionPromptDelay, [this, session] {
    if (m_ports.dictation) m_ports.dictation->promptUnfinishedSession(session);
  });

  if (!m_handedBeforeLaunch.empty()) openURLs(std::exchange(m_handedBeforeLaunch, {}));
}

void AppDelegate::vocabularyPass() {
  const std::string language = engines::dictationLanguage(m_context.defaults);
  m_vocabulary->seedFromHistory(m_history->entries(), m_dictionary->knownTerms(language));
  if (m_ports.spelling) m_vocabulary->classifyUnfamiliar(language, *m_ports.spelling);
  m_vocabulary->prune(std::chrono::system_clock::now());
  // Kept set: the prompt comes at every launch until the key is removed.
  const std::string forced = m_context.developerHooks ? m_context.defaults.get(settings::kDebugForceVocabPrompt) : "";
  if (!forced.empty() && m_ports.dictation)
    m_ports.dictation->showVocabularyPrompt(forced, unicode::lowercased(forced), 5);
}

int AppDelegate::pendingVocabularySuggestionCount() const {
  if (!m_vocabulary || !m_dictionary) return 0;
  const auto known = m_dictionary->knownTerms(engines::dictationLanguage(m_context.defaults));
  auto leading = m_vocabulary->suggestions(VocabularyCandidates::kSuggestionMinimum);
  if (leading.size() > kPendingSuggestionsLooked) leading.resize(kPendingSuggestionsLooked);
  // A word counts once the spell checker has called it unknown, and while the dictionary lacks it.
  return int(std::count_if(leading.begin(), leading.end(), [&known](const auto& candidate) {
    return candidate.second.unknownWord == true && !known.count(candidate.first);
  }));
}

void AppDelegate::chooseHomeWelcomeOrPermissions() {
  auto& defaults = m_context.defaults;
  if (!defaults.contains(settings::kFirstLaunchDate))
    defaults.put(settings::kFirstLaunchDate,
                 std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
  std::weak_ptr<bool> alive = m_alive;
  if (m_context.developerHooks && defaults.get(settings::kDebugOpenHomeAtLaunch)) {
    m_context.main.after(0.4, [this, alive] {
      if (alive.lock() && m_ports.ui) m_ports.ui->openMainWindow("models");
    });
    return;
  }
  // Read when the guide has closed: its language step may have moved to another model.
  auto makeReady = [this] {
    if (m_ports.dictation) m_ports.dictation->fetchModel(m_context.defaults.get(settings::kWhisperModel));
  };
  if (defaults.get(settings::kOnboardingComplete)) {
    const bool granted = !m_ports.permissions || m_ports.permissions->coreGranted();
    if (granted) {
      makeReady();
      if (m_ports.dictation) m_ports.dictation->showHoverHint();
    } else if (m_ports.ui) {
      m_ports.ui->showWelcomeGuide(true, [alive, makeReady] {
        if (alive.lock()) makeReady();
      });
    }
    return;
  }
  if (!m_ports.ui) return;
  m_ports.ui->showWelcomeGuide(false, [this, alive, makeReady] {
    if (!alive.lock()) return;
    m_context.defaults.put(settings::kOnboardingComplete, true);
    m_context.defaults.put(settings::kHomeGuidedFromStart, true);
    makeReady();
    if (m_ports.dictation) m_ports.dictation->showHoverHint();
    m_ports.ui->openMainWindow("home");
  });
}

void AppDelegate::fullScreenTick() {
  std::weak_ptr<bool> alive = m_alive;
  m_context.main.after(kFullScreenInterval, [this, alive] {
    if (alive.lock()) fullScreenTick();
  });
  checkFullScreen();
}

void AppDelegate::checkFullScreen() {
  if (!m_ports.frontIsFullScreen || !m_context.defaults.get(settings::kShowFloatingPill)) return;
  // A dictation keeps its pill in sight, over a full-screen window too; at rest again the next
  // answer hides it afresh.
  if (m_state != dictation::AppState::Idle) {
    if (m_ports.ui && m_ports.ui->hasPill()) {
      m_ports.ui->bringPillForward();
      m_fullScreen = false;
    }
    return;
  }
  // A slow X server must not pile up checks: at most one is asked at a time.
  if (m_fullScreenCheckInFlight) return;
  m_fullScreenCheckInFlight = true;
  std::weak_ptr<bool> alive = m_alive;
  auto check = [this, alive, ask = m_ports.frontIsFullScreen, &main = m_context.main] {
    const bool full = ask();
    main.post([this, alive, full] {
      if (!alive.lock()) return;
      m_fullScreenCheckInFlight = false;
      // A dictation that started meanwhile keeps its pill.
      if (m_state != dictation::AppState::Idle || m_fullScreen == full) return;
      if (full) info("Full screen in front: the resting pill gives way unless it is at the top centre");
      else if (m_fullScreen.value_or(false)) info("Full screen in front no longer");
      m_fullScreen = full;
      if (m_ports.ui) m_ports.ui->setPillHiddenForFullScreen(full);
    });
  };
  if (m_ports.background) m_ports.background(std::move(check));
  else check();
}

// No screen here has a notch: the pill sits at the top centre of the screen in its place when the
// user chose that placement, or a developer forces it.
bool AppDelegate::pillAtTopWanted() const {
  return (m_context.developerHooks && m_context.defaults.get(settings::kDebugForceNotch)) ||
         m_context.defaults.get(settings::kUseNotchPill);
}

void AppDelegate::makeFloatingPill() {
  if (!m_ports.ui) return;
  m_ports.ui->setPillAtTop(pillAtTopWanted());
  m_ports.ui->makeFloatingPill();
  // A pill made at rest stays as it is; one made during a dictation shows it.
  if (m_state != dictation::AppState::Idle)
    m_ports.ui->syncPillToState(
        m_state == dictation::AppState::Recording,
        m_state == dictation::AppState::Transcribing || m_state == dictation::AppState::Cleaning);
}

void AppDelegate::pillVisibilitySettingChanged() {
  if (!m_ports.ui) return;
  const bool show = m_context.defaults.get(settings::kShowFloatingPill);
  info(std::string("Pill placement changed: ") + (!show ? "off" : pillAtTopWanted() ? "top centre" : "floating"));
  m_ports.ui->dropFloatingPill();
  // The new pill shows at once; the next look at the screen decides again whether it gives way.
  m_fullScreen = false;
  if (show) makeFloatingPill();
}

void AppDelegate::setUndoable(std::optional<Uuid> borrowID,
                              std::optional<std::chrono::system_clock::time_point> expiresAt, UndoableKind kind) {
  m_undoableBorrowID = expiresAt ? borrowID : std::nullopt;
  m_undoableExpiresAt = expiresAt;
  m_undoableKind = kind;
  refreshStatusPanel();
  if (!expiresAt) return;
  // The panel drops the row when the window closes, also when nothing else changes then.
  std::weak_ptr<bool> alive = m_alive;
  const double seconds = std::chrono::duration<double>(*expiresAt - std::chrono::system_clock::now()).count() + 0.05;
  m_context.main.after(std::max(seconds, 0.0), [this, alive] {
    if (alive.lock()) refreshStatusPanel();
  });
}

AppDelegate::QuitCause AppDelegate::quitCauseOf(int signal) {
  return signal == SIGINT ? QuitCause::User : QuitCause::SessionEnds;
}

AppDelegate::TerminateReply AppDelegate::shouldTerminate(std::function<void()> reply, QuitCause cause) {
  using State = MeetingControl::State;
  // A second request (another signal, the menu again) joins the quit already under way.
  if (m_quitting) return TerminateReply::Later;
  const State state = m_ports.meetings ? m_ports.meetings->state() : State::Idle;
  if (state == State::Idle) {
    beginQuit();
    quitShutdown(std::move(reply));
    return TerminateReply::Later;
  }
  if (cause == QuitCause::SessionEnds && (state == State::Starting || state == State::Recording))
    info("Quit: the session is ending; the meeting is stopped and kept without asking");
  if (cause == QuitCause::User && (state == State::Starting || state == State::Recording)) {
    const bool stopAndQuit = m_ports.ui ? m_ports.ui->confirmQuitDuringMeeting() : true;
    // The session ended while the question was up: that quit is under way.
    if (m_quitting) return TerminateReply::Later;
    if (!stopAndQuit) {
      relaunchRequested = false;
      return TerminateReply::Cancel;
    }
  }
  beginQuit();
  // Whichever comes first, the meeting's stop or the cap, starts the shut-down; only once.
  auto fired = std::make_shared<bool>(false);
  std::weak_ptr<bool> alive = m_alive;
  auto continuation = [this, alive, fired, reply = std::move(reply)] {
    if (*fired) return;
    *fired = true;
    if (alive.lock()) quitShutdown(reply);
  };
  m_ports.meetings->stop([this, continuation] { m_context.main.post(continuation); });
  m_context.main.after(kMeetingStopCap, continuation);
  return TerminateReply::Later;
}

void AppDelegate::beginQuit() {
  m_quitting = true;
  // The meeting's stop may take its whole cap, while a dictation or the warm-up after the meeting
  // asks for the speech server: none starts again for the shut-down to end.
  if (m_ports.dictation) m_ports.dictation->endServerStarts();
}

void AppDelegate::quitShutdown(std::function<void()> reply) {
  tellWhatWasNotSaved();
  info("Quit requested — shutting down whisper-server");
  const bool undoOpen = m_undoableExpiresAt && *m_undoableExpiresAt > std::chrono::system_clock::now();
  if (m_ports.clipboard) m_ports.clipboard->giveBackBeforeQuit(undoOpen ? m_undoableBorrowID : std::nullopt);
  clearUndoable();
  if (m_ports.volume) m_ports.volume->restore(kVolumeRestoreWait);
  std::weak_ptr<bool> alive = m_alive;
  // The language-model server and the reply do not depend on the delegate still being there.
  auto rest = [alive, dictation = m_ports.dictation, server = m_ports.languageModel, log = m_context.log,
               &main = m_context.main, reply = std::move(reply)] {
    if (alive.lock() && dictation) dictation->stopServer();
    if (server) server->shutDown();
    if (log) log(LogLevel::Info, "whisper-server shutdown complete");
    main.post(reply);
  };
  if (m_ports.background) m_ports.background(std::move(rest));
  else rest();
}

void AppDelegate::clearUndoable() {
  m_undoableBorrowID.reset();
  m_undoableExpiresAt.reset();
  refreshStatusPanel();
}

void AppDelegate::showNotice(const std::string& title, const std::string& detail) {
  const bool pill = m_ports.ui && m_ports.ui->hasPill();
  // A progress line ("…") only makes sense beside the pill.
  if (!pill && (trimmedText(title).ends_with("…") || trimmedText(detail).ends_with("…"))) return;
  switch (noticeRoute(pill, title.empty() ? detail : title, false)) {
    case NoticeRoute::Pill: m_ports.ui->showToast(Toast{title, detail, 2, {}}); break;
    case NoticeRoute::Notification: postUserNotification(title, detail); break;
    case NoticeRoute::None: break;
  }
}

void AppDelegate::showToast(const Toast& toast) {
  const bool pill = m_ports.ui && m_ports.ui->hasPill();
  if (!pill && (trimmedText(toast.title).ends_with("…") || trimmedText(toast.subtitle).ends_with("…"))) return;
  switch (noticeRoute(pill, toast.title.empty() ? toast.subtitle : toast.title, false)) {
    case NoticeRoute::Pill: m_ports.ui->showToast(toast); break;
    case NoticeRoute::Notification: postUserNotification(toast.title, toast.subtitle); break;
    case NoticeRoute::None: break;
  }
}

void AppDelegate::dismissToast() {
  if (m_ports.ui) m_ports.ui->dismissToast();
}

void AppDelegate::showToast(const std::string& message, const std::optional<std::string>& detail, double seconds) {
  if (m_ports.ui && m_ports.ui->hasPill()) {
    m_ports.ui->showToast(Toast{message, detail.value_or(""), seconds, {}});
    return;
  }
  if (auto text = toastAsNotification(message, detail)) postUserNotification(text->title, text->body);
}

void AppDelegate::postUserNotification(const std::string& title, const std::string& body, const std::string& tag) {
  if (!m_ports.systemNotification) return showUnnotified(title, body, tag);
  // The server answers on the bus's thread, or not at all within its time-out: the pill stands in
  // then, and nothing here waits for it.
  std::weak_ptr<bool> alive = m_alive;
  Scheduler& main = m_context.main;
  m_ports.systemNotification(title, body, {}, {}, tag, [this, alive, &main, title, body, tag](bool shown) {
    if (shown) return;
    auto standIn = [this, alive, title, body, tag] {
      if (alive.lock()) showUnnotified(title, body, tag);
    };
    if (main.isCurrent()) standIn();
    else main.post(std::move(standIn));
  });
}

void AppDelegate::showUnnotified(const std::string& title, const std::string& body, const std::string& tag) {
  if (!m_ports.ui || !m_ports.ui->hasPill()) return;
  // No notification server: the pill shows it, long enough to read, and the toasts that follow
  // wait for it.
  Toast toast;
  toast.title = title;
  toast.subtitle = body;
  toast.seconds = std::clamp(3.0 + double(title.size() + body.size()) / 15.0, 5.0, 15.0);
  toast.notice = true;
  toast.tag = tag;
  m_ports.ui->showToast(toast);
}

void AppDelegate::notifyNotesReady(const std::vector<Transcript>& transcripts) {
  // The user is looking at the application already.
  if (transcripts.empty() || !m_ports.systemNotification || (m_ports.ui && m_ports.ui->isActive())) return;
  std::vector<std::pair<std::string, int64_t>> meetings;
  const Transcript* newest = &transcripts.front();
  for (const auto& t : transcripts) {
    meetings.emplace_back(t.title, t.wordCount());
    if (t.createdAt > newest->createdAt) newest = &t;
  }
  const bool firstTime = !m_context.defaults.get(settings::kAutoNotesNotifiedOnce);
  const NoticeText text = notesReadyTexts(meetings, firstTime);
  std::weak_ptr<bool> alive = m_alive;
  const std::string id = newest->id.str();
  m_ports.systemNotification(
      text.title, text.body,
      {{"default", i18nc("Notification button", "Open")},
       {"open", i18nc("Notification button", "Open")},
       {"copy", i18nc("Notification button", "Copy")}},
      [this, alive, id](const std::string& key) {
        // Actions arrive on the bus's thread; the answer runs on the main one.
        m_context.main.post([this, alive, id, key] {
          if (alive.lock()) notificationResponse(key, id);
        });
      },
      "notes-" + id,
      [this, alive](bool shown) {
        // The first notice says where to turn it off: it counts as given
        // only once the desktop has shown it.
        if (!shown) return;
        auto told = [this, alive] {
          if (alive.lock()) m_context.defaults.put(settings::kAutoNotesNotifiedOnce, true);
        };
        if (m_context.main.isCurrent()) told();
        else m_context.main.post(std::move(told));
      });
}

void AppDelegate::notificationResponse(const std::string& action, const std::string& transcriptID) {
  std::optional<Transcript> transcript;
  if (auto id = Uuid::parse(transcriptID); id && m_transcripts) transcript = m_transcripts->transcript(*id);
  if (!transcript) {
    if (action == "default" && m_ports.ui) m_ports.ui->bringToFront();
    return;
  }
  if (action == "copy") {
    if (!transcript->summaries.empty() && m_ports.copyNotes) m_ports.copyNotes(transcript->summaries.back());
  } else if ((action == "open" || action == "default") && m_ports.ui) {
    m_ports.ui->showTranscript(transcript->id);
    m_ports.ui->bringToFront();
  }
}

bool AppDelegate::performMenuAction(const std::string& action, const std::string& representedObject,
                                    std::function<void()> quit) {
  // A session waits for the dictation being worked on; a resting one is the dictation's to start.
  if (action == "session" && m_state != dictation::AppState::Idle) {
    showToast(i18nc("Pill message", "Finish the current dictation first"), std::nullopt, 1.5);
    return true;
  }
  return m_menuWords.perform(action, representedObject, quit);
}

void AppDelegate::addMenuWords() {
  using Quit = std::function<void()>;
  auto& w = m_menuWords;
  w.on({"goToPage:"}, [this](const std::string& object, Quit&) {
    if (auto page = sidebarItem(object); page && m_ports.ui) m_ports.ui->openMainWindow(*page);
  });
  w.on({"addVideoFromMenu", "addVideo"}, [this](const std::string&, Quit&) {
    // The wizard first, so that the page comes up showing it.
    m_context.notifications.post(notifications::dorvuAddVideoForSubtitles);
    if (m_ports.ui) m_ports.ui->openMainWindow("subtitles");
  });
  w.on({"openSubtitlesPage"}, [this](const std::string&, Quit&) {
    if (m_ports.ui) m_ports.ui->openMainWindow("subtitles");
  });
  w.on({"showHistory"}, [this](const std::string&, Quit&) {
    if (m_ports.ui) m_ports.ui->openMainWindow("home");
  });
  w.on({"showWelcomeGuideFromMenu", "showWelcomeGuide", "welcome"}, [this](const std::string&, Quit&) {
    if (!m_ports.ui) return;
    std::weak_ptr<bool> alive = m_alive;
    m_ports.ui->showWelcomeGuide(false, [this, alive] {
      if (alive.lock() && m_ports.dictation)
        m_ports.dictation->fetchModel(m_context.defaults.get(settings::kWhisperModel));
    });
  });
  w.on({"openSettings"}, [this](const std::string&, Quit&) {
    if (m_ports.ui) m_ports.ui->openMainWindow("settings");
  });
  w.on({"toggleRecording"}, [this](const std::string&, Quit&) {
    // Only a resting or recording dictation answers; one being worked on finishes first.
    if (m_ports.dictation && m_state == dictation::AppState::Idle) m_ports.dictation->recordKeyDown();
    else if (m_ports.dictation && m_state == dictation::AppState::Recording) m_ports.dictation->recordKeyUp();
  });
  w.on({"transcribeFileFromMenu", "transcribeFile"}, [this](const std::string&, Quit&) { chooseFilesToTranscribe(); });
  w.on({"dictionary"}, [this](const std::string&, Quit&) { openDictionary(); });
  addSupportWords();
  w.on({"terminate:"}, [this](const std::string&, Quit& quit) { shouldTerminate(std::move(quit)); });
}

// A second start of the program with nothing to hand over. On Linux that is how a tray program
// is reached from the application menu, and many desktops show no tray at all: the main window
// comes forward at Home (an open dialog first, as for a click on the tray icon, and the welcome
// guide while it runs).
void AppDelegate::handleReopen() {
  if (!m_ports.ui) {
    info("Second start: no window to bring forward without a display");
    return;
  }
  if (m_ports.ui->hasPill()) m_ports.ui->showPill();
  if (m_ports.ui->hasModalWindow()) {
    info("Second start: bringing the open dialog forward");
    m_ports.ui->bringModalWindowForward();
    return;
  }
  // A new user still in the guide goes on there: Home over it would skip what the guide sets up.
  if (m_ports.ui->isWelcomeGuideOpen()) {
    info("Second start: bringing the welcome guide forward");
    m_ports.ui->bringWelcomeGuideForward();
    return;
  }
  info("Second start: bringing the main window forward at Home");
  m_ports.ui->openMainWindow("home");
}

void AppDelegate::handleSystemWillSleep() {
  if (m_ports.clipboard) m_ports.clipboard->giveBackBeforeSleep();
}

void AppDelegate::handleSystemDidWake() {
  const uint64_t wake = ++m_wakes;
  std::weak_ptr<bool> alive = m_alive;
  m_context.main.after(kAfterWake, [this, alive, wake] {
    if (!alive.lock() || wake != m_wakes) return;
    info("System woke from sleep — re-installing event tap and pre-warming whisper-server");
    if (!m_ports.dictation) return;
    m_ports.dictation->watchRecordKeys();
    m_ports.dictation->warmUp(m_context.defaults.get(settings::kWhisperModel));
  });
}

void AppDelegate::openURLs(const std::vector<std::string>& urls) {
  // Neither the stores nor the windows exist yet: dropped here, the items would be lost unsaid.
  if (!m_launched) {
    info("AppDelegate: holding " + std::to_string(urls.size()) + " item(s) handed over until the launch is done");
    m_handedBeforeLaunch.insert(m_handedBeforeLaunch.end(), urls.begin(), urls.end());
    return;
  }
  // The items come with full paths (a start makes its own so before it hands them on): this
  // process's working folder is not the one the user named them in.
  const OpenRequest request = parseOpenRequest(urls, std::nullopt);
  info("AppDelegate: opening " + std::to_string(request.transcripts.size()) + " transcript link(s) and " +
       std::to_string(request.files.size()) + " file(s)" +
       (request.ignored.empty() ? std::string()
                                : "; ignored " + std::to_string(request.ignored.size()) +
                                      " item(s) that are neither a Dorvu link nor a file"));
  if (!request.transcripts.empty() && m_ports.ui) m_ports.ui->showTranscript(request.transcripts.front());
  if (!request.files.empty() && importFiles) importFiles(request.files);
}

}  // namespace dorvu::app
