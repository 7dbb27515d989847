#include "app/application.h"

#include <signal.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>

#include <QApplication>
#include <QScreen>
#include <thread>

#include "app/app_delegate.h"
#include "app/app_dictation.h"
#include "app/app_launch_wiring.h"
#include "app/app_voice_actions.h"
#include "app/app_parts.h"
#include "app/app_read_aloud.h"
#include "app/app_shortcuts.h"
#include "app/crash_reports.h"
#include "app/desktop_entry.h"
#include "app/handed_files.h"
#include "app/feedback.h"
#include "app/interface_language.h"
#include "app/open_request.h"
#include "app/main_loop.h"
#include "app/page_context.h"
#include "app/modes_page.h"
#include "app/qt_shell.h"
#include "app/read_aloud_page.h"
#include "app/setting_keys.h"
#include "app/single_instance.h"
#include "app/speech_models.h"
#include "app/speech_package_log.h"
#include "app/subtitles_page.h"
#include "app/transcribe_page.h"
#include "app/transcript_screens.h"
#include "app/transcript_window_hook.h"
#include "app/translation_services.h"
#include "subtitles/cloud_subtitle_translator.h"
#include "modes/developer_hooks.h"
#include "platform/dbus/sleep_watch.h"
#include "platform/memory_speed.h"
#include "platform/paths.h"
#include "platform/user_defaults.h"
#include "storage/dorvu_logger.h"
#include "storage/keychain_helper.h"
#include "storage/voice_action_store.h"
#include "ui/interface.h"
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

// The distribution's name says more than the kernel's; both go in.
std::string systemVersion() {
  utsname u{};
  const std::string kernel = ::uname(&u) == 0 ? std::string(u.sysname) + " " + u.release : "?";
  const auto distribution = osReleaseName();
  return distribution ? *distribution + " (" + kernel + ")" : kernel;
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

// Signals that end the run become a quit on the main loop, like the menu's. They are blocked
// before any thread starts, so that only the waiting thread receives them.
sigset_t blockQuitSignals() {
  sigset_t quitSignals;
  sigemptyset(&quitSignals);
  sigaddset(&quitSignals, SIGINT);
  sigaddset(&quitSignals, SIGTERM);
  sigaddset(&quitSignals, SIGHUP);
  sigaddset(&quitSignals, SIGUSR1);  // from the main thread: the run is over
  pthread_sigmask(SIG_BLOCK, &quitSignals, nullptr);
  return quitSignals;
}

// Opt-in, local only: reports stay in the state folder beside the logs.
void startCrashReporting(DorvuLogger& log) {
  const fs::path crashFolder = paths::logsFolder().parent_path() / "CrashReports";
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  if (!UserDefaults::standard().get(settings::kCrashReportingEnabled)) return;
  CrashReporting::installCrashHandler(crashFolder, CrashReporting::releaseName(DORVU_VERSION, DORVU_VERSION));
  if (auto report = CrashReporting::collectPendingCrash(crashFolder, home))
    log.warn("CrashReporting: the last run crashed; report kept at " +
             CrashReporting::scrubText(report->string(), home));
}

// With a display the interface and the shell share Qt's loop; without one the shell runs on
// its own loop, headless (links, files, notifications and quit still work).
struct Shell {
  Shell() {
    static int qtArgc = 1;
    static char qtName[] = "dorvu";
    static char* qtArgv[] = {qtName, nullptr};
    if (hasDisplay()) {
      qtApp = std::make_unique<QApplication>(qtArgc, qtArgv);
      QApplication::setApplicationName(QStringLiteral("Dorvu"));
      QApplication::setQuitOnLastWindowClosed(false);
      loop = std::make_unique<QtMainLoop>();
    } else {
      loop = std::make_unique<EventLoop>();
    }
  }
  std::unique_ptr<QApplication> qtApp;
  std::unique_ptr<RunLoop> loop;
};

void installDesktopEntry(const fs::path& program, bool withDisplay, DorvuLogger& log) {
  if (std::getenv("DORVU_ROOT") || program.empty()) return;
  const fs::path dataHome = xdgHome("XDG_DATA_HOME", ".local/share");
  if (!DesktopEntry::install(program.string(), dataHome, xdgHome("XDG_CONFIG_HOME", ".config")))
    log.warn("DesktopEntry: could not install dorvu.desktop");
  // The entry names its icon by theme name; the picture goes into the user's own theme folder.
  if (withDisplay && !ui::installThemeIcon(dataHome)) log.warn("DesktopEntry: could not write the icon");
}

ShellContext shellContext(RunLoop& loop, UserDefaults& defaults, DorvuLogger& log) {
  return ShellContext{
      loop,
      defaults,
      log,
      [&log](LogLevel level, const std::string& line) { log.log(static_cast<DorvuLogger::Level>(level), line); },
      NotificationCenter::defaultCenter(),
      KeychainHelper::shared(),
      paths::dataFolder(),
      paths::logsFolder(),
      paths::settingsFolder().parent_path() / "ai.dorvu.app" / "settings.json",
      DORVU_VERSION,
      DORVU_VERSION,
      systemVersion(),
      DeveloperHooks::allowed()};
}

// The pages of the main window: one wiring function per page, each adding its registry entry.
// A page's factory runs only once the loop runs, when every part exists.
void registerPages(InterfaceParts& ui, DictationParts& dictation, ReadAloudParts& readAloud, const PageContext& context,
                   RunLoop& loop) {
  ui::PageRegistry& pages = ui.pages;
  registerReadAloudPage(pages, readAloud.app);
  registerHomePage(pages, context);
  registerHistoryPage(pages, context);
  registerHelpPage(pages, context);
  registerDictionaryPage(pages, context);
  registerTranscribePage(pages, context);
  registerNotesPage(pages, context);
  registerVoiceActionsPage(pages, context);
  registerSubtitlesPage(
      pages, context.main, context.defaults, [d = context.delegate] { return d() ? d()->transcripts() : nullptr; },
      [m = context.meetings] { return m() ? m()->queue() : nullptr; },
      [m = context.meetings]() -> subtitles::SubtitleTranslator* {
        TranslationServices* translation = m() ? m()->translation() : nullptr;
        return translation ? &translation->subtitles() : nullptr;
      });
  registerSettingsPages(pages, context, ui.loginItem);
  registerWelcomeGuide(*ui.shell, context, ui.loginItem);
  registerModesPage(pages, *context.delegate(), ui, *dictation.app, loop);
}

// The command palette and the slots' keys that are not the dictation's (the record, mode and undo
// keys are).
std::unique_ptr<DesktopShortcuts> openDesktopShortcuts(RunLoop& loop, UserDefaults& defaults, DorvuLogger& log,
                                                       InterfaceParts& ui, DictationParts& dictation,
                                                       ReadAloudParts& readAloud, MeetingParts& meetings,
                                                       const PageContext& context) {
  auto quickAdd = dictionaryQuickAdd(context);
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return nullptr;
  return DesktopShortcuts::open(
      loop, defaults, NotificationCenter::defaultCenter(),
      [&ui, d = dictation.app.get(), r = readAloud.app.get(), &meetings, quickAdd](const AppShortcuts::Action& a) {
        using Kind = AppShortcuts::Kind;
        switch (a.kind) {
          case Kind::CommandPalette: ui.kit->showCommandPalette(); break;
          case Kind::Home: ui.shell->openMainWindow("home"); break;
          case Kind::Meeting:
            if (meetings.services) meetings.services->perform("toggleMeeting");
            break;
          case Kind::ReadAloud: r->readSelectionAloud(); break;
          case Kind::StopReading:
            if (r->readingOrTranslating()) r->stopFromEscape();
            break;
          case Kind::Dictionary:
            // A press while a capture runs is dropped: the first one's selection is on its way.
            d->selection().capture(quickAdd);
            break;
          case Kind::PasteLast: d->perform("pasteLastDictation"); break;
          case Kind::Rewrite: d->toggleRewrite(); break;
          case Kind::Session: d->sessions().toggleSession(); break;
        }
      },
      [&log](LogLevel level, const std::string& line) { log.log(static_cast<DorvuLogger::Level>(level), line); });
}

// Every kind of screen change comes to the delegate, which lets a burst settle first. The
// connections end with `watcher`, before the delegate does.
void watchScreens(QObject& watcher, AppDelegate& delegate) {
  auto screensChanged = [&delegate] { delegate.screenParametersChanged(); };
  auto watch = [&watcher, screensChanged](QScreen* screen) {
    QObject::connect(screen, &QScreen::geometryChanged, &watcher, screensChanged);
    QObject::connect(screen, &QScreen::availableGeometryChanged, &watcher, screensChanged);
  };
  for (QScreen* screen : QGuiApplication::screens()) watch(screen);
  QObject::connect(qApp, &QGuiApplication::screenAdded, &watcher, [watch, screensChanged](QScreen* screen) {
    watch(screen);
    screensChanged();
  });
  QObject::connect(qApp, &QGuiApplication::screenRemoved, &watcher, screensChanged);
}

}  // namespace

int runApplication(const std::vector<std::string>& argv) {
  const sigset_t quitSignals = blockQuitSignals();
  auto& log = DorvuLogger::shared();
  startCrashReporting(log);
  std::vector<std::string> handed(argv.empty() ? argv.begin() : argv.begin() + 1, argv.end());
  const InterfaceSwitches switches = takeInterfaceSwitches(handed);

  Shell shell;
  RunLoop& loop = *shell.loop;
  auto& defaults = UserDefaults::standard();
  // The memory's speed decides the notes model: read once for this computer, then kept.
  keepMemorySpeedIn(&defaults);
  // The coordinator first: it is inert until the launch, so every part may hold it from here on.
  AppDelegate delegate(shellContext(loop, defaults, log), {});

  // Relative paths are this start's folder's. A start from a folder deleted under its shell has
  // none to read them against: it hands on the rest and says which it left out.
  const HandedItems items = absoluteItems(handed, workingFolder());
  if (!items.unresolved.empty()) {
    std::string names;
    for (const auto& item : items.unresolved) names += (names.empty() ? "" : ", ") + item;
    const std::string why = "the working folder cannot be read, so these relative paths were not opened: " + names;
    log.warn("Launch: " + why);
    std::fprintf(stderr, "dorvu: %s\n", why.c_str());
  }
  bool handedOver = false;
  auto instance = SingleInstance::claim(
      SingleInstance::defaultFolder(), items.items,
      [&loop, &delegate](std::vector<std::string> items) {
        loop.post([&delegate, items = std::move(items)] {
          if (items.empty()) delegate.handleReopen();
          else delegate.openURLs(items);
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
  installDesktopEntry(program, shell.qtApp != nullptr, log);
  // From here the speech package's lines go to the log as well, the models' loading included.
  installSpeechPackageLog(log);

  // The parts, each made after the ones it needs (app_parts.h); the block ends them in the
  // reverse order, once the loop has stopped and the interface's windows have closed.
  std::thread signalWaiter;
  int status = 0;
  {
    ShellPorts ports;
    DesktopParts desktop(loop, defaults, log, program);
    desktop.fillPorts(ports);
    // The examples name the applications found on this desktop at the first launch, in the
    // dictation's and the interface's phrases.
    ports.seedVoiceActions = [&delegate](const std::string& language, bool newUser) {
      if (auto* store = delegate.voiceActions())
        store->seedExamplesIfNeeded(
            language, newUser, [](const std::string& bundleID) { return DesktopWorkspace().hasApplication(bundleID); },
            std::chrono::system_clock::now(), delegate.launchLanguage());
    };
    ports.applicationInstalled = [](const std::string& bundleID) {
      return DesktopWorkspace().hasApplication(bundleID);
    };
    desktop.updates.observe([&delegate] { delegate.refreshStatusPanel(); });

    // With a display: the interface, then the dictation over its pill, the speech models the
    // dictation loads, and reading aloud.
    std::optional<InterfaceParts> interface;
    std::optional<DictationParts> dictation;
    std::optional<SpeechModelParts> speechModels;
    std::optional<ReadAloudParts> readAloud;
    if (shell.qtApp) {
      interface.emplace(loop, defaults, log, delegate, desktop);
      dictation.emplace(loop, defaults, log, delegate, desktop, *interface);
      speechModels.emplace(loop, defaults, log, *interface, *dictation);
      readAloud.emplace(loop, defaults, log, delegate, *interface, *dictation);
      interface->fillPorts(ports);
      dictation->fillPorts(ports);
    }
    MeetingParts meetings(loop, defaults, log, delegate, interface ? &*interface : nullptr,
                          dictation ? &*dictation : nullptr, speechModels ? &*speechModels : nullptr);
    meetings.fillPorts(ports, desktop.meetings);
    // With a display: the voice actions a dictation sets off, and the transcripts' screens.
    std::optional<VoiceActionParts> voiceActions;
    std::optional<TranscriptParts> transcripts;
    if (interface) {
      voiceActions.emplace(loop, defaults, log, delegate, *interface, *dictation, meetings);
      transcripts.emplace(loop, defaults, delegate, *interface, *speechModels, meetings);
    }

    // The main window's pages, over every part.
    std::optional<PageContext> pageContext;
    if (interface) {
      pageContext.emplace(
          PageContext{loop, defaults, log, desktop.updates, [&delegate] { return &delegate; },
                      [d = dictation->app.get()] { return d; }, [m = speechModels->models.get()] { return m; },
                      [m = meetings.services.get()] { return m; }, [k = interface->kit.get()] { return k; },
                      [s = transcripts->screens.get()] { return s; }, [v = voiceActions->app.get()] { return v; }});
      registerPages(*interface, *dictation, *readAloud, *pageContext, loop);
    }

    AppLaunchWiring launchWiring(loop, dictation ? dictation->app.get() : nullptr,
                                 [&delegate] { return delegate.voiceActions(); });
    ports.wiring = &launchWiring;
    delegate.connect(std::move(ports));
    wireFileImport(delegate, meetings.services, defaults);
    if (transcripts)
      DebugTranscriptWindow::open(defaults, [s = transcripts->screens.get()](const Uuid& id) { s->show(id); });

    std::unique_ptr<DesktopShortcuts> desktopShortcuts;
    if (interface)
      desktopShortcuts =
          openDesktopShortcuts(loop, defaults, log, *interface, *dictation, *readAloud, meetings, *pageContext);
    if (desktopShortcuts)
      readAloud->app->onBusyChanged = [s = desktopShortcuts.get()](bool busy) { s->setReading(busy); };
    QObject screenWatch;
    if (shell.qtApp) watchScreens(screenWatch, delegate);
    platform::dbus::SleepWatch sleepWatch([&loop, &delegate](bool goingToSleep) {
      if (!goingToSleep) loop.post([&delegate] { delegate.handleSystemDidWake(); });
    });
    signalWaiter = std::thread([&loop, &delegate, quitSignals] {
      for (;;) {
        int sig = 0;
        if (sigwait(&quitSignals, &sig) != 0) continue;
        if (sig == SIGUSR1) return;
        loop.post([&loop, &delegate] { delegate.shouldTerminate([&loop] { loop.quit(0); }); });
      }
    });

    loop.post([&delegate, handed = items.items] {
      delegate.applicationDidFinishLaunching();
      if (!handed.empty()) delegate.openURLs(handed);
    });
    if (interface && DeveloperHooks::allowed()) {
      ui::Interface& kit = *interface->kit;
      if (switches.pillState) loop.after(0.3, [&kit, state = *switches.pillState] { kit.pill().setState(state); });
      if (switches.openPanel) loop.after(0.4, [&kit] { kit.toggleStatusPanel(); });
    }
    status = loop.run();

    // The main window's pages go while everything they show is still there; then the history
    // mirror lets go of the stores it follows, and reading aloud stops telling the shortcuts.
    if (interface) interface->closeWindows();
    if (pageContext) pageContext->end();
    if (readAloud) readAloud->app->onBusyChanged = nullptr;
  }
  // A changed interface language starts the program again once this process has ended.
  if (status == 0 && delegate.relaunchRequested && !program.empty())
    AppLanguage::startRelaunch(::getpid(), program.string());
  pthread_kill(signalWaiter.native_handle(), SIGUSR1);
  signalWaiter.join();
  removeSpeechPackageLog();
  log.info("Dorvu: quit");
  log.waitIdle();
  return status;
}

}  // namespace dorvu::app
