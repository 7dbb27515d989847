#include "app/application.h"

#include <signal.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QScreen>
#include <QTimer>
#include <thread>

#include "ai/local_llm_server.h"
#include "app/app_delegate.h"
#include "app/app_dictation.h"
#include "dictionary/dictionary_store.h"
#include "app/app_launch_wiring.h"
#include "app/app_shortcuts.h"
#include "app/crash_reports.h"
#include "app/desktop_entry.h"
#include "app/handed_files.h"
#include "app/interface_language.h"
#include "app/main_loop.h"
#include "app/meeting_entry_points.h"
#include "app/meeting_services.h"
#include "app/meeting_tray.h"
#include "app/qt_shell.h"
#include "app/session_meeting_control.h"
#include "app/shortcut_dialogs.h"
#include "app/single_instance.h"
#include "app/speech_models.h"
#include "app/subtitles_page.h"
#include "app/updates.h"
#include "audio/recorder.h"
#include "meeting/meeting_session.h"
#include "modes/developer_hooks.h"
#include "modes/mode_store.h"
#include "platform/dbus/accessibility_bus.h"
#include "platform/dbus/desktop_notifications.h"
#include "platform/dbus/sleep_watch.h"
#include "platform/focus/x11_focused_app.h"
#include "platform/paths.h"
#include "platform/serial_queue.h"
#include "platform/user_defaults.h"
#include "storage/dorvu_logger.h"
#include "storage/keychain_helper.h"
#include "storage/notification_names.h"
#include "storage/transcript_store.h"
#include "transcripts/transcription_queue.h"
#include "ui/interface.h"
#include "ui/engines/model_download_panel.h"
#include "ui/engines/model_offer_row.h"
#include "ui/main/login_item.h"
#include "ui/main/page_registry.h"

namespace dorvu::app {

namespace fs = std::filesystem;

namespace {

fs::path executablePath() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe;
}

fs::path xdgHome(const char* var, const char* fallback) {
  if (const char* v = std::getenv(var); v && *v == '/') return v;
  const char* home = std::getenv("HOME");
  return fs::path(home ? home : "/") / fallback;
}

std::string systemVersion() {
  utsname u{};
  if (::uname(&u) != 0) return "?";
  return std::string(u.sysname) + " " + u.release;
}

// The local language-model server: strays left by an earlier run, and the stop at quit.
class LocalLanguageModel final : public LanguageModelServer {
 public:
  void stopStrays() override {
    const fs::path exe = executablePath();
    ai::LocalLLMServer::stopStrays(ai::LocalLLMServer::shared().serverPath(), exe.parent_path().string(),
                                   ai::applicationLog());
  }
  void shutDown() override {
    auto& server = ai::LocalLLMServer::shared();
    server.shutDown();
    server.stop();
  }
};

// The microphone needs no grant here; the accessibility bus must answer for text to be read.
class DesktopPermissions final : public PermissionCheck {
 public:
  bool coreGranted() override { return platform::dbus::accessibilityBusAvailable(); }
};

// Notes go on the clipboard as plain text and as HTML paragraphs, for mail and documents alike.
void copyNotesToClipboard(const TranscriptSummary& notes) {
  auto* data = new QMimeData;
  const QString text = QString::fromStdString(notes.text);
  data->setText(text);
  QString html;
  for (const QString& paragraph : text.split(QStringLiteral("\n\n"), Qt::SkipEmptyParts))
    html += QStringLiteral("<p>") + paragraph.toHtmlEscaped().replace(QStringLiteral("\n"), QStringLiteral("<br>")) +
            QStringLiteral("</p>");
  data->setHtml(html);
  QGuiApplication::clipboard()->setMimeData(data);
}

bool hasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

// Developer switches of the interface, honoured only with the developer hooks on: the pill in a
// chosen state, and the status panel opened at start (for displays without a tray). They are
// taken out of the arguments so that they are never handed on as files to open.
struct InterfaceSwitches {
  std::optional<ui::PillState> pillState;
  bool openPanel = false;
};

InterfaceSwitches takeInterfaceSwitches(std::vector<std::string>& args) {
  InterfaceSwitches switches;
  std::vector<std::string> rest;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--pill-state" && i + 1 < args.size()) {
      switches.pillState = ui::pillStateFromName(args[++i]);
    } else if (args[i] == "--status-panel") {
      switches.openPanel = true;
    } else {
      rest.push_back(args[i]);
    }
  }
  args = std::move(rest);
  return switches;
}

}  // namespace

int runApplication(const std::vector<std::string>& argv) {
  // Signals that end the run become a quit on the main loop, like the menu's. They are blocked
  // before any thread starts, so that only the waiting thread below receives them.
  sigset_t quitSignals;
  sigemptyset(&quitSignals);
  sigaddset(&quitSignals, SIGINT);
  sigaddset(&quitSignals, SIGTERM);
  sigaddset(&quitSignals, SIGHUP);
  sigaddset(&quitSignals, SIGUSR1);  // from the main thread: the run is over
  pthread_sigmask(SIG_BLOCK, &quitSignals, nullptr);

  auto& log = DorvuLogger::shared();
  // Opt-in, local only: reports stay in the state folder beside the logs.
  const fs::path crashFolder = paths::logsFolder().parent_path() / "CrashReports";
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  if (UserDefaults::standard().boolValue("crashReportingEnabled")) {
    CrashReporting::installCrashHandler(crashFolder, CrashReporting::releaseName(DORVU_VERSION, DORVU_VERSION));
    if (auto report = CrashReporting::collectPendingCrash(crashFolder, home))
      log.warn("CrashReporting: the last run crashed; report kept at " + CrashReporting::scrubText(report->string(), home));
  }
  std::vector<std::string> handed(argv.empty() ? argv.begin() : argv.begin() + 1, argv.end());
  const InterfaceSwitches switches = takeInterfaceSwitches(handed);

  // With a display the interface and the shell share Qt's loop; without one the shell runs on
  // its own loop, headless (links, files, notifications and quit still work).
  static int qtArgc = 1;
  static char qtName[] = "dorvu";
  static char* qtArgv[] = {qtName, nullptr};
  std::unique_ptr<QApplication> qtApp;
  std::unique_ptr<RunLoop> loopOwner;
  if (hasDisplay()) {
    qtApp = std::make_unique<QApplication>(qtArgc, qtArgv);
    QApplication::setApplicationName(QStringLiteral("Dorvu"));
    QApplication::setQuitOnLastWindowClosed(false);
    loopOwner = std::make_unique<QtMainLoop>();
  } else {
    loopOwner = std::make_unique<EventLoop>();
  }
  RunLoop& loop = *loopOwner;
  AppDelegate* delegatePtr = nullptr;
  bool handedOver = false;
  auto instance = SingleInstance::claim(
      SingleInstance::defaultFolder(), handed,
      [&loop, &delegatePtr](std::vector<std::string> items) {
        loop.post([&delegatePtr, items = std::move(items)] {
          if (!delegatePtr) return;
          if (items.empty()) delegatePtr->handleReopen();
          else delegatePtr->openURLs(items);
        });
      },
      handedOver);
  if (!instance) {
    log.warn("SingleInstance: " + instance.error().detail);
    log.waitIdle();
    std::fprintf(stderr, "%s\n", instance.error().message.c_str());
    return 1;
  }
  if (handedOver) {
    log.waitIdle();
    return 0;
  }

  const fs::path program = executablePath();
  if (!std::getenv("DORVU_ROOT") && !program.empty()) {
    const fs::path dataHome = xdgHome("XDG_DATA_HOME", ".local/share");
    if (!DesktopEntry::install(program.string(), dataHome, xdgHome("XDG_CONFIG_HOME", ".config")))
      log.warn("DesktopEntry: could not install dorvu.desktop");
    // The entry names its icon by theme name; the picture goes into the user's own theme folder.
    if (qtApp && !ui::installThemeIcon(dataHome)) log.warn("DesktopEntry: could not write the icon");
  }

  // Made before the utility queue so that they outlive the work it may still hold at the end.
  std::unique_ptr<ui::AutostartLoginItem> autostart;
  std::unique_ptr<ui::LoginItem> loginItem;
  SerialQueue utility("app.dorvu.utility");
  LocalLanguageModel languageModel;
  SessionMeetingControl meetings;
  auto& defaults = UserDefaults::standard();
  // Made once the interface exists; reset before the stores go away at the end of the run.
  std::unique_ptr<MeetingServices> meetingServices;

  ShellPorts ports;
  ports.languageModel = &languageModel;
  ports.meetings = &meetings;
  DesktopPermissions permissions;
  ports.permissions = &permissions;
  ports.background = [&utility](std::function<void()> work) { utility.post(std::move(work)); };
  autostart = std::make_unique<ui::AutostartLoginItem>(ui::AutostartLoginItem::defaultEntry(), program.string());
  loginItem = std::make_unique<ui::LoginItem>(*autostart, utility, loop);
  ports.applyLaunchAtLogin = [&loginItem, &defaults](bool, std::function<void(std::optional<std::string>)> done) {
    loginItem->adoptLegacySetting(defaults, [done](ui::LoginItemState, std::optional<std::string> error) { done(error); });
  };
  ports.removeLeftoverRecordings = [](fs::file_time_type before) {
    audio::Recorder::removeRecordings({audio::Recorder::recordingsFolder()}, before);
  };
  UpdateAvailability updates(defaults, DeveloperHooks::allowed());
  ports.updatesConfigured = [&defaults] { return UpdateAvailability::isConfigured(defaults); };
  ports.startUpdater = [&log] { log.info("Updates: checking the signed feed in the background"); };
  ports.silentUpdateProbe = [&utility, &loop, &defaults, &updates, &log] {
    utility.post([&loop, &updates, &log, feed = defaults.string("updateFeedURL"),
                  key = defaults.string("updatePublicKey")] {
      auto result = checkForUpdate(feed, key, DORVU_VERSION);
      loop.post([&updates, &log, result = std::move(result)] {
        if (!result) {
          // Nothing of an unverified feed is shown or fetched; the reason goes to the log.
          log.warn("Updates: " + result.error().detail);
          return;
        }
        if (!*result) return updates.noteNoUpdate();
        const UpdateItem& item = **result;
        log.info("Update available: " + item.version);
        updates.noteCheck(item.version, UpdateAvailability::teaser(item.title, item.description, item.version));
      });
    });
  };
  ports.userUpdateCheck = [&utility, &loop, &defaults](auto done) {
    utility.post([&loop, done, feed = defaults.string("updateFeedURL"), key = defaults.string("updatePublicKey")] {
      auto result = checkForUpdate(feed, key, DORVU_VERSION);
      loop.post([done, result = std::move(result)]() mutable { done(std::move(result)); });
    });
  };
  ports.recoverMeetings = [&meetings, &meetingServices](TranscriptStore& store) {
    meetingServices->attach(store);
    meetings.setSession(meetingServices->session());
  };

  platform::dbus::DesktopNotifications notifications;
  ports.systemNotification = [&notifications](const std::string& title, const std::string& body,
                                              const std::vector<std::pair<std::string, std::string>>& actions,
                                              std::function<void(const std::string&)> onAction,
                                              const std::string& tag) {
    std::vector<platform::dbus::DesktopNotifications::Action> list;
    for (const auto& [key, label] : actions) list.push_back({key, label});
    return notifications.post(title, body, list, std::move(onAction), tag).has_value();
  };
  ports.pendingUpdate = [&updates] { return updates.pendingVersion(); };
  updates.onChange = [&delegatePtr] {
    if (delegatePtr) delegatePtr->refreshStatusPanel();
  };

  // Full screen is read from the X server; without one the pill is never hidden for it.
  std::unique_ptr<focus::X11FocusedAppSource> screen;
  if (const char* display = std::getenv("DISPLAY"); display && *display) {
    focus::X11FocusConfig config;
    config.readAccessibility = false;
    if (auto opened = focus::X11FocusedAppSource::open(config)) screen = std::move(*opened);
  }
  if (screen) ports.frontIsFullScreen = [&screen] { return screen->frontIsFullScreen(); };

  // Made before the interface so that it outlives the pages that show it.
  std::unique_ptr<SpeechModels> speechModels;
  ui::PageRegistry pages;
  std::unique_ptr<ShortcutDialogs> shortcutDialogs;
  std::unique_ptr<ui::Interface> kit;
  std::unique_ptr<QtInterfaceShell> interfaceShell;
  std::unique_ptr<AppDictation> dictation;
  if (qtApp) {
    ui::InterfaceServices services;
    services.sidebarStatus = [&speechModels] {
      return speechModels ? speechModels->sidebarInputs() : ui::SidebarStatusInputs{};
    };
    pages.add(ui::SidebarItem::Models, [&speechModels](ui::NavigationState&) -> QWidget* {
      return speechModels ? speechModels->makePage() : nullptr;
    });
    pages.add(ui::SidebarItem::AiCleanup, [&speechModels](ui::NavigationState&) -> QWidget* {
      return speechModels ? speechModels->makeNotesPage() : nullptr;
    });
    registerSubtitlesPage(pages, loop, defaults, [&delegatePtr] { return delegatePtr ? delegatePtr->transcripts() : nullptr; }, [&meetingServices] { return meetingServices ? meetingServices->queue() : nullptr; });
    services.page = [&pages](ui::SidebarItem item, ui::NavigationState& nav) { return pages.make(item, nav); };
    services.defaults = &defaults;
    services.developerHooks = DeveloperHooks::allowed();
    auto quit = [&loop, &delegatePtr] {
      if (delegatePtr) delegatePtr->shouldTerminate([&loop] { loop.quit(0); });
    };
    services.quit = quit;
    services.trayClicked = [&delegatePtr](bool rightClick) {
      if (delegatePtr) delegatePtr->statusItemClicked(rightClick);
    };
    services.statusPanelInputs = [&delegatePtr, &dictation] {
      ui::StatusPanelInputs in = delegatePtr ? delegatePtr->statusPanelInputs() : ui::StatusPanelInputs{};
      if (dictation) {
        // The dictation knows the mode in use for the app in front, overrides included.
        const ui::StatusPanelInputs live = dictation->statusPanelInputs();
        in.currentModeId = live.currentModeId;
        in.currentModeLabel = live.currentModeLabel;
        in.recording = in.recording || live.recording;
        in.chooseLanguage = live.chooseLanguage;
      }
      return in;
    };
    ports.copyNotes = copyNotesToClipboard;
    wireDesktopPorts(ports);
    services.run = [&log, &delegatePtr, &dictation, quit](std::string_view action) {
      if (dictation && dictation->perform(action)) return;
      if (delegatePtr && delegatePtr->performMenuAction(std::string(action), "", quit)) return;
      log.info("Interface: no service answers " + std::string(action) + " yet");
    };
    routeMeetingActions(services, meetingServices);
    shortcutDialogs = std::make_unique<ShortcutDialogs>(ShortcutDialogs::Services{
        defaults, [&interfaceShell]() -> InterfaceShell* { return interfaceShell.get(); },
        [&delegatePtr, &dictation](std::optional<ui::ShortcutSlot> slot) {
          if (delegatePtr) delegatePtr->refreshStatusPanel();
          if (dictation && (!slot || *slot == ui::ShortcutSlot::Record)) dictation->shortcutsChanged();
          NotificationCenter::defaultCenter().post("DorvuShortcutsDidChange");
        }});
    wireShortcutActions(services.actions, *shortcutDialogs);
    kit = std::make_unique<ui::Interface>(std::move(services));
    interfaceShell = std::make_unique<QtInterfaceShell>(*kit);
    interfaceShell->modeMenu = [&dictation] { return dictation ? dictation->modeMenu() : Menu{}; };
    ports.ui = interfaceShell.get();
    dictation = makeAppDictation(
        loop, defaults, log, delegatePtr, kit->pill(), *interfaceShell,
        [&ports](const std::string& title, const std::string& body,
                 const std::vector<std::pair<std::string, std::string>>& actions,
                 std::function<void(const std::string&)> onAction) {
          return ports.systemNotification && ports.systemNotification(title, body, actions, std::move(onAction), "");
        });
    ports.dictation = dictation.get();
    ports.volume = dictation.get();
    ports.clipboard = dictation.get();
    speechModels = makeSpeechModels(loop, defaults, log, *kit, dictation);
    dictation->onModelMissing = [&speechModels](const std::string& id) {
      if (speechModels) speechModels->offerModelDownload(id);
    };
  }

  {
    MeetingServices::Options options;
    options.dataFolder = paths::dataFolder();
    options.voicesKey = [] { return KeychainHelper::shared().historyKey(); };
    options.developerHooks = DeveloperHooks::allowed();
    options.later = [&loop](double seconds, std::function<void()> work) { loop.after(seconds, std::move(work)); };
    if (dictation) options.registry = dictation->engines();
    // Files and meetings hear the words the user taught dictation, and give way to a dictation
    // that is running (or to a program that is ending).
    options.dictionary = [&delegatePtr] {
      std::vector<DictionaryEntry> active;
      DictionaryStore* store = delegatePtr ? delegatePtr->dictionary() : nullptr;
      if (!store) return active;
      for (const auto& e : store->entries())
        if (e.enabled && !e.replacement) active.push_back(e);
      return active;
    };
    options.dictationBusy = [&delegatePtr, &dictation] {
      if (!delegatePtr) return true;
      return dictation && dictation->state() != dictation::AppState::Idle;
    };
    // Without a display nothing can start a meeting, and no dialog could be shown.
    if (qtApp)
      options.hooks = qtMeetingHooks(
          defaults, [&kit] { return kit.get(); },
          [&interfaceShell]() -> InterfaceShell* { return interfaceShell.get(); }, meetingServices);
    if (speechModels) options.hooks.downloads = speechModels->meetingDownloads();
    meetingServices = std::make_unique<MeetingServices>(loop, defaults, std::move(options));
  }

  AppLaunchWiring launchWiring(loop, dictation.get());
  ports.wiring = &launchWiring;

  ShellContext context{loop,
                       defaults,
                       log,
                       [&log](LogLevel level, const std::string& line) {
                         log.log(static_cast<DorvuLogger::Level>(level), line);
                       },
                       NotificationCenter::defaultCenter(),
                       KeychainHelper::shared(),
                       paths::dataFolder(),
                       paths::logsFolder(),
                       paths::settingsFolder().parent_path() / "ai.dorvu.app" / "settings.json",
                       DORVU_VERSION,
                       DORVU_VERSION,
                       systemVersion(),
                       DeveloperHooks::allowed()};
  AppDelegate delegate(std::move(context), std::move(ports));
  delegatePtr = &delegate;
  wireFileImport(delegate, meetingServices, defaults);
  // A running meeting's language and its wait for a model cannot change yet: those stay unset.
  MeetingEntryPoints::Services entryServices{NotificationCenter::defaultCenter(), loop, defaults};
  entryServices.perform = [&meetingServices](std::string_view action) {
    return meetingServices && meetingServices->perform(action);
  };
  entryServices.wakeQueue = [&meetingServices] {
    if (meetingServices && meetingServices->queue()) meetingServices->queue()->startWorkerIfNeeded();
  };
  entryServices.isInstalled = [&dictation](const std::string& model) {
    return dictation && dictation->isModelInstalled(model);
  };
  entryServices.refreshStatusPanel = [&delegate] { delegate.refreshStatusPanel(); };
  // A meeting waiting for its language's model starts its live text when the model arrives.
  entryServices.sessionModelsChanged = [&meetingServices] {
    if (meetingServices) meetingServices->modelsChanged();
  };
  entryServices.warmUp = [&dictation](const std::string& model) {
    if (dictation) dictation->warmUp(model);
  };
  entryServices.changeLanguage = [&meetingServices](const std::string& language) {
    if (meetingServices && meetingServices->controller()) meetingServices->controller()->changeLanguage(language);
  };
  const LogSink appLog = [&log](LogLevel level, const std::string& line) {
    log.log(static_cast<DorvuLogger::Level>(level), line);
  };
  entryServices.log = appLog;
  auto meetingEntries = std::make_unique<MeetingEntryPoints>(std::move(entryServices));

  // The command palette and the Home and Meeting shortcuts (the mode keys are the dictation's).
  std::unique_ptr<DesktopShortcuts> desktopShortcuts;
  if (const char* display = std::getenv("DISPLAY"); qtApp && display && *display) {
    desktopShortcuts = DesktopShortcuts::open(
        loop, defaults, NotificationCenter::defaultCenter(),
        [&](const AppShortcuts::Action& a) {
          using Kind = AppShortcuts::Kind;
          switch (a.kind) {
            case Kind::CommandPalette:
              if (kit) kit->showCommandPalette();
              break;
            case Kind::Home:
              if (interfaceShell) interfaceShell->openMainWindow("home");
              break;
            case Kind::Meeting:
              if (meetingServices) meetingServices->perform("toggleMeeting");
              break;
          }
        },
        appLog);
  }

  // Every kind of screen change comes to the delegate, which lets a burst settle first. The
  // connections end with `screenWatch`, before the delegate does.
  QObject screenWatch;
  if (qtApp) {
    auto screensChanged = [&delegate] { delegate.screenParametersChanged(); };
    auto watch = [&screenWatch, screensChanged](QScreen* screen) {
      QObject::connect(screen, &QScreen::geometryChanged, &screenWatch, screensChanged);
      QObject::connect(screen, &QScreen::availableGeometryChanged, &screenWatch, screensChanged);
    };
    for (QScreen* screen : QGuiApplication::screens()) watch(screen);
    QObject::connect(qApp, &QGuiApplication::screenAdded, &screenWatch, [watch, screensChanged](QScreen* screen) {
      watch(screen);
      screensChanged();
    });
    QObject::connect(qApp, &QGuiApplication::screenRemoved, &screenWatch, screensChanged);
  }

  platform::dbus::SleepWatch sleepWatch([&loop, &delegatePtr](bool goingToSleep) {
    if (goingToSleep) return;
    loop.post([&delegatePtr] {
      if (delegatePtr) delegatePtr->handleSystemDidWake();
    });
  });

  std::thread signalWaiter([&loop, &delegate, quitSignals] {
    for (;;) {
      int sig = 0;
      if (sigwait(&quitSignals, &sig) != 0) continue;
      if (sig == SIGUSR1) return;
      loop.post([&loop, &delegate] { delegate.shouldTerminate([&loop] { loop.quit(0); }); });
    }
  });

  loop.post([&delegate, handed] {
    delegate.applicationDidFinishLaunching();
    if (!handed.empty()) delegate.openURLs(handed);
  });
  if (kit && DeveloperHooks::allowed()) {
    if (switches.pillState)
      loop.after(0.3, [&kit, state = *switches.pillState] { kit->pill().setState(state); });
    if (switches.openPanel) loop.after(0.4, [&kit] { kit->toggleStatusPanel(); });
  }
  const int status = loop.run();
  desktopShortcuts.reset();
  meetingEntries.reset();
  meetingServices.reset();

  delegatePtr = nullptr;
  dictation.reset();
  // A changed interface language starts the program again once this process has ended.
  if (status == 0 && delegate.relaunchRequested && !program.empty())
    AppLanguage::startRelaunch(::getpid(), program.string());
  pthread_kill(signalWaiter.native_handle(), SIGUSR1);
  signalWaiter.join();
  log.info("Dorvu: quit");
  log.waitIdle();
  return status;
}

}  // namespace dorvu::app
