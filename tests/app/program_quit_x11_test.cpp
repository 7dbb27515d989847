// The program quits cleanly with its main window open on a page: on a private desktop `dorvu`
// opens the page (the developer settings open it and log its layout), then a SIGTERM (the same quit as the tray's and
// the menu's) ends it in time, with status 0 and its last log line. The pages hold the history mirror, the meetings'
// notes and the speech models; under the sanitizers a page that outlived what it shows fails the status.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

// Last: it brings the X11 headers, whose macros clash with names in ours.
#include "dictation/desktop_session.h"

namespace dorvu::dictation::test {
namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The exit status, or -1 when the program is still running after `seconds` (it is killed then).
int exitWithin(pid_t pid, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

class ProgramQuit : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    for (const char* p : {"Xvfb", "openbox", "dbus-daemon", "pulseaudio"})
      if (std::system((std::string("command -v ") + p + " >/dev/null").c_str()) != 0)
        GTEST_SKIP() << p << " is not installed (scripts/setup installs it)";
    session = std::make_unique<DesktopSession>();
    ASSERT_TRUE(session->ready()) << "the private desktop did not start";
    for (auto folder : {root, root / "config", root / "data", root / "run"}) {
      std::filesystem::create_directories(folder);
      std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    }
    std::ofstream(root / "data" / "keyring-backend") << "file";
    // A returning user with no model: nothing downloads, and the page opens at the start.
    std::ofstream(root / "config" / "settings.json") << nlohmann::json{
        {"whisperModel", "kb-medium"},
        {"whisperLanguage", "sv"},
        {"onboardingComplete", true},
        {"debugOpenPane", GetParam()},
        {"debugMeasureLayout", true}}.dump();
  }

  void TearDown() override {
    if (app.pid > 0) {
      ::kill(app.pid, SIGKILL);
      ::waitpid(app.pid, nullptr, 0);
    }
  }

  std::string log() const { return slurp(root / "state" / "Logs" / "dorvu.log"); }

  dorvu::test::TempDir dir;
  std::filesystem::path root = dir / "root";
  std::unique_ptr<DesktopSession> session;
  dorvu::test::Child app;
};

TEST_P(ProgramQuit, WithTheMainWindowOpenOnAPageEndsInTimeWithStatusZero) {
  std::vector<std::string> env{"DORVU_TEST_HOST=", "DORVU_DEVELOPER_HOOKS=1", "DORVU_ROOT=" + root.string(),
                               "XDG_RUNTIME_DIR=" + (root / "run").string()};
  for (auto& e : session->env()) env.push_back(e);
  app = dorvu::test::spawn({DORVU_BINARY}, env);

  // The program logs the page's layout once the main window shows it.
  const std::string line = std::string("LAYOUT ") + GetParam() + " ";
  const auto shown =
      waitFor([this] { return log(); }, [&line](const std::string& l) { return contains(l, line); }, 30000);
  ASSERT_TRUE(contains(shown, line)) << "the main window did not show the page\n" << shown;

  ::kill(app.pid, SIGTERM);
  const int status = exitWithin(app.pid, 20);
  app.pid = -1;
  EXPECT_EQ(status, 0) << log();
  EXPECT_TRUE(contains(log(), "Dorvu: quit")) << log();
}

// The Home page follows the history mirror, Notes the meetings' commitments, Models the speech
// models (each made by a later part than the window), and Meetings the window's navigation.
INSTANTIATE_TEST_SUITE_P(Pages, ProgramQuit, ::testing::Values("home", "notes", "models", "transcribe"));

}  // namespace
}  // namespace dorvu::dictation::test
