#pragma once

// The program itself in the test's process, on a private desktop: the delegate and every part of
// it made and connected by ProgramParts as bin/dorvu makes them, launched as bin/dorvu launches,
// over the Qt main loop. Fakes stay at the edge: the desktop's X server, sound server and buses,
// the stand-in whisper-server, and files of the test's own in the program's folders.
//
// One program folder (DORVU_ROOT) serves the whole process: the settings are read from it once.
// Each test makes its own running program and quits it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>

#include <nlohmann/json.hpp>

#include "app/app_delegate.h"
#include "app/program_parts.h"
#include "app/qt_shell.h"
#include "platform/notification_center.h"
#include "platform/paths.h"
#include "platform/user_defaults.h"
#include "storage/dorvu_logger.h"
#include "storage/keychain_helper.h"
#include "support/temp_dir.h"
// Last: it brings the X11 headers, whose macros clash with names in ours.
#include "dictation/desktop_session.h"

namespace dorvu::app::test {

using dictation::test::activePid;
using dictation::test::DesktopSession;
using dictation::test::windowProperty;

// The desktop and the program's folders, made once per process before anything reads a setting.
class ProgramDesktop {
 public:
  // Nothing when a program of the desktop is missing (scripts/setup installs them).
  static ProgramDesktop* open(const nlohmann::json& settings, std::vector<std::string> environment = {}) {
    for (const char* p : {"Xvfb", "openbox", "dbus-daemon", "pulseaudio"})
      if (std::system((std::string("command -v ") + p + " >/dev/null").c_str()) != 0) return nullptr;
    auto* desktop = new ProgramDesktop(settings, std::move(environment));
    return desktop;
  }

  bool ready() const { return m_session.ready() && m_qt != nullptr; }
  DesktopSession& session() { return m_session; }
  const std::filesystem::path& root() const { return m_root.path(); }
  std::filesystem::path models() const { return m_root.path() / "data" / "models"; }
  std::filesystem::path bin() const { return m_root.path() / "bin"; }

 private:
  ProgramDesktop(const nlohmann::json& settings, std::vector<std::string> environment) {
    if (!m_session.ready()) return;
    const auto& root = m_root.path();
    for (auto folder : {root, root / "config", root / "data", root / "data" / "models", root / "bin", root / "run"}) {
      std::filesystem::create_directories(folder);
      std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    }
    // The store key in a file of the data folder: no keyring daemon on the private bus.
    std::ofstream(root / "data" / "keyring-backend") << "file";
    std::ofstream(root / "config" / "settings.json") << settings.dump();
    ::setenv("DORVU_ROOT", root.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
    // The program's log is written, as in a user's run, so that a failure shows what it did.
    ::setenv("DORVU_TEST_HOST", "", 1);
    ::setenv("DISPLAY", m_session.display().c_str(), 1);
    ::setenv("PULSE_SERVER", m_session.pulse().server().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    for (const auto& variable : environment) {
      const auto equals = variable.find('=');
      ::setenv(variable.substr(0, equals).c_str(), variable.substr(equals + 1).c_str(), 1);
    }
    static int argc = 1;
    static char name[] = "dorvu";
    static char* argv[] = {name, nullptr};
    m_qt = std::make_unique<QApplication>(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Dorvu"));
    QApplication::setQuitOnLastWindowClosed(false);
  }

  DesktopSession m_session;
  dorvu::test::TempDir m_root;
  std::unique_ptr<QApplication> m_qt;
};

// One run of the program: the delegate, its parts, the launch; quit at the end if the test did not.
class RunningProgram {
 public:
  // `beforeLaunch` runs once the parts are made and before the launch is posted: what it posts to
  // the loop reaches the delegate first, as a hand-over can in the program's first instant.
  explicit RunningProgram(const std::function<void(Scheduler& loop, AppDelegate& delegate)>& beforeLaunch = {})
      : m_delegate(std::make_unique<AppDelegate>(
            ShellContext{m_loop, UserDefaults::standard(), DorvuLogger::shared(),
                         [](LogLevel level, const std::string& line) {
                           DorvuLogger::shared().log(static_cast<DorvuLogger::Level>(level), line);
                         },
                         NotificationCenter::defaultCenter(), KeychainHelper::shared(), paths::dataFolder(),
                         paths::logsFolder(), paths::settingsFolder().parent_path() / "ai.dorvu.app" / "settings.json",
                         "0.0.0", "0", "Linux", true},
            ShellPorts{})) {
    parts = std::make_unique<ProgramParts>(m_loop, UserDefaults::standard(), DorvuLogger::shared(), *m_delegate,
                                           std::filesystem::path(), true);
    if (beforeLaunch) beforeLaunch(m_loop, *m_delegate);
    m_loop.post([d = m_delegate.get()] { d->applicationDidFinishLaunching(); });
  }

  ~RunningProgram() {
    if (!m_quit) quit(30);
    // Windows the program let go of (a meeting's panel) go while what they show still exists, as
    // in the program, whose loop ends with them; here the loop goes on into the next run.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    parts->end();
    parts.reset();
    m_delegate.reset();
    QApplication::processEvents();
  }

  AppDelegate& delegate() { return *m_delegate; }
  Scheduler& loop() { return m_loop; }

  // Runs the main loop until `done` holds; false when it still does not after `seconds`.
  bool runUntil(const std::function<bool()>& done, double seconds = 20) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      QApplication::processEvents(QEventLoop::AllEvents, 20);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  // The quit of the tray's menu (and of SIGTERM): true once the delegate's shut-down has answered,
  // within `seconds`.
  bool quit(double seconds) {
    bool answered = false;
    m_quit = true;
    m_delegate->shouldTerminate([&answered] { answered = true; });
    return runUntil([&] { return answered; }, seconds);
  }

  // The program's log so far.
  static std::string log() {
    DorvuLogger::shared().waitIdle();
    return dorvu::test::slurp(DorvuLogger::shared().logFile());
  }

  std::unique_ptr<ProgramParts> parts;

 private:
  QtMainLoop m_loop;
  std::unique_ptr<AppDelegate> m_delegate;
  bool m_quit = false;
};

// A file the program reads that answers only when the test says: a named pipe, whose reader
// waits in its open until the test writes what it reads.
class HeldFile {
 public:
  explicit HeldFile(std::filesystem::path path) : m_path(std::move(path)) { ::mkfifo(m_path.c_str(), 0600); }
  ~HeldFile() {
    // A reader still waiting gets an empty file rather than waiting for ever.
    for (int readers = 0; readers < 8 && answer(""); ++readers) {
    }
  }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  const std::filesystem::path& path() const { return m_path; }
  // Whether a reader is waiting: only then does a writer's open that must not wait succeed.
  bool readerWaiting() {
    if (m_writer < 0) m_writer = ::open(m_path.c_str(), O_WRONLY | O_NONBLOCK);
    return m_writer >= 0;
  }
  // Gives a waiting reader `contents`, whole; false when no reader waits.
  bool answer(const std::string& contents) {
    if (!readerWaiting()) return false;
    ::fcntl(m_writer, F_SETFL, ::fcntl(m_writer, F_GETFL) & ~O_NONBLOCK);
    for (size_t done = 0; done < contents.size();) {
      const ssize_t n = ::write(m_writer, contents.data() + done, contents.size() - done);
      if (n <= 0) break;
      done += size_t(n);
    }
    ::close(m_writer);
    m_writer = -1;
    return true;
  }

 private:
  std::filesystem::path m_path;
  int m_writer = -1;
};

// How many times `part` stands in `text` (a line in the program's log).
inline size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Sends the window manager a request about the window of process `pid`, as a pager would; false
// when the process has no window it manages.
inline bool askWindowManager(Display* x, long pid, const char* request, std::initializer_list<long> data) {
  for (long w : windowProperty(x, DefaultRootWindow(x), "_NET_CLIENT_LIST")) {
    const auto owner = windowProperty(x, Window(w), "_NET_WM_PID");
    if (owner.empty() || owner[0] != pid) continue;
    dictation::test::sendToWindowManager(x, Window(w), request, data);
    return true;
  }
  return false;
}

// Asks the window manager to bring the window of process `pid` forward, as a pager would.
inline bool activate(Display* x, long pid) {
  // From a pager: honoured without focus-stealing checks.
  return askWindowManager(x, pid, "_NET_ACTIVE_WINDOW", {2, CurrentTime});
}

// Asks the window manager to show the window of process `pid` in full screen, or no longer, as a
// video player's full-screen key does.
inline bool setFullScreen(Display* x, long pid, bool on) {
  return askWindowManager(x, pid, "_NET_WM_STATE",
                          {on ? 1 : 0, long(XInternAtom(x, "_NET_WM_STATE_FULLSCREEN", False)), 0, 2});
}

// A second of a tone loud enough to be transcribed, as the microphone hears it.
inline std::vector<float> tone(double seconds = 1) {
  std::vector<float> samples(size_t(16000 * seconds));
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.5f * float(std::sin(2 * M_PI * 440 * double(i) / 16000));
  return samples;
}

}  // namespace dorvu::app::test
