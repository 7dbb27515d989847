#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>

#include "app/crash_reports.h"
#include "platform/user_defaults.h"
#include "support/temp_dir.h"

using namespace dorvu;
using namespace dorvu::app;
using dorvu::test::TempDir;

TEST(CrashReportsTest, ScrubLeavesNothingPersonal) {
  CrashReporting::Event e;
  e.message = "failed to open /home/ann/Music/talk.wav with key sk-ant-abcdefghijkl";
  e.breadcrumbs = std::vector<std::string>{"Pasted: dear Bob, the contract"};
  e.request = nlohmann::json{{"url", "https://x"}};
  e.extra = nlohmann::json{{"short", std::string(199, 'a')},
                           {"long", std::string(200, 'b')},
                           {"longWide", std::string(200 * 2, '\xC3') /* not valid text, still long */},
                           {"path", "/home/ann/x"},
                           {"n", 3},
                           {"flag", true},
                           {"list", {1, "two"}}};
  e.stack = {"frame in /home/ann/src/dorvu", "frame in /home/anna/other"};
  const auto s = CrashReporting::scrub(e, "/home/ann");
  EXPECT_FALSE(s.breadcrumbs);
  EXPECT_FALSE(s.request);
  EXPECT_EQ(s.message, "failed to open ~/Music/talk.wav with key [removed]");
  ASSERT_TRUE(s.extra);
  EXPECT_TRUE(s.extra->contains("short"));
  EXPECT_FALSE(s.extra->contains("long"));
  EXPECT_FALSE(s.extra->contains("longWide"));
  EXPECT_EQ((*s.extra)["path"], "~/x");
  EXPECT_EQ((*s.extra)["n"], 3);
  EXPECT_EQ((*s.extra)["flag"], true);
  EXPECT_EQ((*s.extra)["list"], (nlohmann::json{1, "two"}));
  EXPECT_EQ(s.stack, (std::vector<std::string>{"frame in ~/src/dorvu", "frame in /home/anna/other"}));
  EXPECT_EQ(CrashReporting::releaseName("1.2", ""), "dorvu@1.2+?");
}

// The program's release name is its version and its build number, not its version twice.
TEST(CrashReportsTest, TheReleaseNameNamesTheVersionAndTheBuild) {
  const std::string build = DORVU_TEST_BUILD;
  EXPECT_EQ(CrashReporting::buildNumber(), build.empty() ? "?" : build);
  EXPECT_EQ(CrashReporting::programReleaseName(),
            "dorvu@" + std::string(DORVU_TEST_VERSION) + "+" + CrashReporting::buildNumber());
}

TEST(CrashReportsTest, TestEventOnlyWhenOptedIn) {
  TempDir dir;
  UserDefaults defaults(dir / "s.json", dir / "m.json");
  std::vector<std::string> lines;
  auto log = [&](LogLevel, const std::string& l) { lines.push_back(l); };
  EXPECT_EQ(CrashReporting::sendTestEvent(defaults, dir / "reports", "dorvu@1+1", dir.path().string(), log),
            "Crash reporting is off, so no test report was written.");
  EXPECT_FALSE(std::filesystem::exists(dir / "reports"));
  EXPECT_EQ(lines, std::vector<std::string>{"Test event requested but crash reporting is disabled"});
  defaults.set("crashReportingEnabled", true);
  const std::string told =
      CrashReporting::sendTestEvent(defaults, dir / "reports", "dorvu@1+1", dir.path().string(), log);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].rfind("CrashReporting: test event written to ~/reports/report-", 0), 0u) << lines[1];
  EXPECT_EQ(told.rfind("Test report written to ~/reports/report-", 0), 0u) << told;
  // A folder that cannot be made: the user reads that nothing was written.
  std::ofstream(dir / "blocked") << "a file where the folder would be";
  EXPECT_EQ(CrashReporting::sendTestEvent(defaults, dir / "blocked" / "reports", "dorvu@1+1", dir.path().string(), log),
            "The test report couldn't be written to ~/blocked/reports.");
  std::filesystem::directory_iterator it(dir / "reports");
  auto report = nlohmann::json::parse(std::ifstream(it->path()));
  EXPECT_EQ(report["tags"]["trigger"], "manual-test");
  EXPECT_EQ(report["level"], "info");
}

// The stuck microphone leaves one report a run, and none while reporting is off.
TEST(CrashReportsTest, AStuckMicrophoneIsReportedOncePerRunWhenReportingIsOn) {
  TempDir dir;
  UserDefaults defaults(dir / "s.json", dir / "m.json");
  const LogSink log;
  EXPECT_FALSE(CrashReporting::reportStuckMicrophone(defaults, dir / "reports", "dorvu@1+1", dir.path().string(), log));
  EXPECT_FALSE(std::filesystem::exists(dir / "reports"));
  defaults.set("crashReportingEnabled", true);
  EXPECT_TRUE(CrashReporting::reportStuckMicrophone(defaults, dir / "reports", "dorvu@1+1", dir.path().string(), log));
  EXPECT_FALSE(CrashReporting::reportStuckMicrophone(defaults, dir / "reports", "dorvu@1+1", dir.path().string(), log));
  std::vector<std::filesystem::path> reports;
  for (const auto& e : std::filesystem::directory_iterator(dir / "reports")) reports.push_back(e.path());
  ASSERT_EQ(reports.size(), 1u);
  auto report = nlohmann::json::parse(std::ifstream(reports[0]));
  EXPECT_EQ(report["tags"]["trigger"], "audio-input-stuck");
  EXPECT_EQ(report["level"], "warning");
}

TEST(CrashReportsTest, ACrashLeavesAReportForTheNextRun) {
  TempDir dir;
  const pid_t child = ::fork();
  if (child == 0) {
    CrashReporting::installCrashHandler(dir / "crashes", "dorvu@1.0+7");
    ::raise(SIGSEGV);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the crash still ends the process";
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  ASSERT_TRUE(std::filesystem::exists(dir / "crashes" / "crash-pending.txt"));
  auto report = CrashReporting::collectPendingCrash(dir / "crashes", dir.path().string());
  ASSERT_TRUE(report);
  EXPECT_FALSE(std::filesystem::exists(dir / "crashes" / "crash-pending.txt"));
  auto j = nlohmann::json::parse(std::ifstream(*report));
  EXPECT_EQ(j["message"], "Dorvu ended on signal 11");
  EXPECT_EQ(j["release"], "dorvu@1.0+7");
  EXPECT_FALSE(j["stack"].empty());
  EXPECT_EQ(j["stack"][0].get<std::string>().rfind("0x", 0), 0u);
  EXPECT_FALSE(CrashReporting::collectPendingCrash(dir / "crashes", dir.path().string())) << "collected once";
}
