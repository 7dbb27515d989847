#include "app/application.h"

#include <clocale>
#include <signal.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include <QApplication>
#include <thread>

#include "app/app_delegate.h"
#include "app/app_parts.h"
#include "app/crash_reports.h"
#include "app/desktop_entry.h"
#include "app/handed_files.h"
#include "app/feedback.h"
#include "app/interface_language.h"
#include "app/open_request.h"
#include "app/program_parts.h"
#include "app/main_loop.h"
#include "app/qt_shell.h"
#include "app/setting_keys.h"
#include "app/single_instance.h"
#include "app/speech_package_log.h"
#include "modes/developer_hooks.h"
#include "platform/interface_text.h"
#include "platform/memory_speed.h"
#include "platform/outside_calls.h"
#include "platform/paths.h"
#include "platform/user_defaults.h"
#include "platform/x11/display_loss.h"
#include "storage/dorvu_logger.h"
#include "storage/keychain_helper.h"
#include "ui/interface.h"
#include "ui/kit/qt_own_texts.h"

namespace dorvu::app {

namespace fs = std::filesystem;

namespace {

// How long the end waits for questions to outside services still out: most answer in
// milliseconds, and one that does not is given up on by its own time-out soon after.
constexpr std::chrono::milliseconds kOutsideCallsAtQuit{3000};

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

// The thread that turns the blocked signals into a quit on the main loop; SIGUSR1 from the main
// thread ends it once the run is over.
std::thread waitForQuitSignals(sigset_t quitSignals, RunLoop& loop, AppDelegate& delegate) {
  return std::thread([&loop, &delegate, quitSignals] {
    for (;;) {
      int sig = 0;
      if (sigwait(&quitSignals, &sig) != 0) continue;
      if (sig == SIGUSR1) return;
      const auto cause = AppDelegate::quitCauseOf(sig);
      loop.post([&loop, &delegate, cause] { delegate.shouldTerminate([&loop] { loop.quit(0); }, cause); });
    }
  });
}

// Opt-in, local only: reports stay in the state folder beside the logs.
void startCrashReporting(DorvuLogger& log) {
  const fs::path crashFolder = paths::logsFolder().parent_path() / "CrashReports";
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  if (!UserDefaults::standard().get(settings::kCrashReportingEnabled)) return;
  CrashReporting::installCrashHandler(crashFolder, CrashReporting::programReleaseName());
  if (auto report = CrashReporting::collectPendingCrash(crashFolder, home))
    log.warn("CrashReporting: the last run crashed; report kept at " +
             CrashReporting::scrubText(report->string(), home));
}

// Relative paths are this start's folder's. A start from a folder deleted under its shell has
// none to read them against: it hands on the rest and says which it left out.
void reportUnopenedPaths(const HandedItems& items, DorvuLogger& log) {
  if (items.unresolved.empty()) return;
  std::string names;
  for (const auto& item : items.unresolved) names += (names.empty() ? "" : ", ") + item;
  const std::string why = "the working folder cannot be read, so these relative paths were not opened: " + names;
  log.warn("Launch: " + why);
  std::fprintf(stderr, "dorvu: %s\n", why.c_str());
}

// The loop, held for the process's last moments rather than lost (the leak check counts what no
// global reaches).
std::atomic<RunLoop*> loopKeptToTheEnd{nullptr};

// With a display the interface and the shell share Qt's loop; without one the shell runs on
// its own loop, headless (links, files, notifications and quit still work).
struct Shell {
  Shell() {
    static int qtArgc = 1;
    static char qtName[] = "dorvu";
    static char* qtArgv[] = {qtName, nullptr};
    if (hasDisplay()) {
      qtApp = std::make_unique<QApplication>(qtArgc, qtArgv);
      // Qt takes the user's locale for the C library too; stored files, exports and the
      // commands handed to other programs write and read numbers with a decimal point.
      std::setlocale(LC_NUMERIC, "C");
      x11::endProcessWhenTheDisplayGoes();
      QApplication::setApplicationName(QStringLiteral("Dorvu"));
      QApplication::setQuitOnLastWindowClosed(false);
      loop = std::make_unique<QtMainLoop>();
    } else {
      loop = std::make_unique<EventLoop>();
    }
  }
  // A worker left to end with the process (a transcription chain whose last owner let go inside
  // its own work) may still hand work to the loop after the end: the loop is never deleted, and
  // with a display it takes no more work before the toolkit goes.
  ~Shell() {
    if (qtApp) QtMainLoop::closeForQuit();
    loopKeptToTheEnd.store(loop.release());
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

}  // namespace

ShellContext programShellContext(RunLoop& loop, UserDefaults& defaults, DorvuLogger& log) {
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
      CrashReporting::buildNumber(),
      systemVersion(),
      DeveloperHooks::allowed()};
}

int runApplication(const std::vector<std::string>& argv) {
  const sigset_t quitSignals = blockQuitSignals();
  auto& log = DorvuLogger::shared();
  startCrashReporting(log);
  std::vector<std::string> handed(argv.empty() ? argv.begin() : argv.begin() + 1, argv.end());
  const InterfaceSwitches switches = takeInterfaceSwitches(handed);

  Shell shell;
  RunLoop& loop = *shell.loop;
  auto& defaults = UserDefaults::standard();
  // The interface's texts, in the language the choice and the desktop give, before any is made;
  // Qt's own (the standard buttons, the file dialog) from the same catalogue.
  interface_text::use(AppLanguage::shownLanguage(AppLanguage::preferredLanguages(defaults)),
                      interface_text::folderFor(executablePath()));
  if (shell.qtApp) ui::installQtOwnTexts();
  // The memory's speed decides the notes model: read once for this computer, then kept.
  keepMemorySpeedIn(&defaults);
  // The coordinator first: it is inert until the launch, so every part may hold it from here on.
  AppDelegate delegate(programShellContext(loop, defaults, log), {});

  const HandedItems items = absoluteItems(handed, workingFolder());
  reportUnopenedPaths(items, log);
  bool handedOver = false;
  auto instance =
      SingleInstance::claim(SingleInstance::defaultFolder(), items.items, handOverTo(loop, delegate), handedOver);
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

  // The parts, each made after the ones it needs (program_parts.h); the block ends them in the
  // reverse order, once the loop has stopped and the interface's windows have closed.
  std::thread signalWaiter;
  int status = 0;
  {
    ProgramParts parts(loop, defaults, log, delegate, program, shell.qtApp != nullptr);
    signalWaiter = waitForQuitSignals(quitSignals, loop, delegate);
    loop.post([&delegate, handed = items.items] {
      delegate.applicationDidFinishLaunching();
      if (!handed.empty()) delegate.openURLs(handed);
    });
    if (parts.interface && DeveloperHooks::allowed()) {
      ui::Interface& kit = *parts.interface->kit;
      if (switches.pillState) loop.after(0.3, [&kit, state = *switches.pillState] { kit.pill().setState(state); });
      if (switches.openPanel) loop.after(0.4, [&kit] { kit.toggleStatusPanel(); });
    }
    status = loop.run();
    parts.end();
  }
  // A changed interface language starts the program again once this process has ended.
  if (status == 0 && delegate.relaunchRequested && !program.empty())
    AppLanguage::startRelaunch(::getpid(), program.string());
  pthread_kill(signalWaiter.native_handle(), SIGUSR1);
  signalWaiter.join();
  removeSpeechPackageLog();
  // A question to the keyring, a bus or the sound server still out reports to the toolkit, the
  // settings and the log, and may sit inside their libraries: the end waits for it a moment, and
  // past that the process ends without the destructors it could still reach.
  OutsideCalls::close();
  const int out = OutsideCalls::waitForAll(kOutsideCallsAtQuit);
  if (out > 0)
    log.warn("Quit: " + std::to_string(out) + " question(s) to outside services had not answered in " +
             std::to_string(kOutsideCallsAtQuit.count()) + " ms; ending without them");
  log.info("Dorvu: quit");
  log.waitIdle();
  if (out > 0) {
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}

}  // namespace dorvu::app
