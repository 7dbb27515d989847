/*
 * Exercises the logger's two outputs: the sink, which receives structured records, and the console
 * mirror, which writes text lines to a file descriptor. The fixture captures both, so a test can
 * log once and compare what reached each side. Minimum level, mirroring, default subsystem, sink
 * and descriptor are shared by the whole process, so tests change them through static calls and
 * TearDown puts them back.
 */
#include "speech/foundation/app_logger.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace sonvexa {
namespace {

// Holds its own copies of the text, so it can be read after the sink call that delivered the
// record has returned.
struct Captured {
  AppLogger::Level level;
  AppLogger::SystemLogType type;
  std::string subsystem, category, message;
};

// Installs a capturing sink and sends the console mirror to a temporary file; restores the
// process-wide settings afterwards so tests stay independent.
class AppLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_console = std::tmpfile();
    ASSERT_NE(m_console, nullptr);
    AppLogger::setConsoleDescriptor(fileno(m_console));
    AppLogger::installSink([this](const AppLogger::Record& r) {
      m_records.push_back({r.level, r.type, std::string(r.subsystem), std::string(r.category), std::string(r.message)});
    });
  }
  void TearDown() override {
    // The sink captures this fixture, so it is removed before the fixture goes away. The
    // descriptor likewise goes back to standard error before the file behind it is closed.
    AppLogger::installSink({});
    AppLogger::setConsoleDescriptor(STDERR_FILENO);
    AppLogger::setMinimumLevel(AppLogger::Level::Debug);
    AppLogger::setMirrorsToConsole(true);
    AppLogger::setDefaultSubsystem("com.morvane");
    std::fclose(m_console);
  }
  // Rewinding first lets a test read the mirror more than once, each time from the beginning of
  // the file.
  std::string console() {
    std::string out;
    std::rewind(m_console);
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, m_console)) > 0) out.append(buf, n);
    return out;
  }

  std::FILE* m_console = nullptr;
  std::vector<Captured> m_records;
};

TEST_F(AppLoggerTest, InitialConfiguration_FiltersNothingAndMirrors) {
  EXPECT_EQ(AppLogger::configuration(), (AppLogger::Configuration{AppLogger::Level::Debug, true}));
  EXPECT_EQ(AppLogger::defaultSubsystem(), "com.morvane");
}

// Six levels map onto fewer system log types: Notice becomes Default, and Warning shares Error
// with Error itself.
TEST_F(AppLoggerTest, EachLevel_ReachesSinkWithItsTypeAndOnlyWarningsAndAboveMirror) {
  using L = AppLogger::Level;
  using T = AppLogger::SystemLogType;
  struct Case {
    L level;
    T type;
    const char* word;
    bool mirrored;
  };
  const Case cases[] = {{L::Debug, T::Debug, "DEBUG", false},     {L::Info, T::Info, "INFO", false},
                        {L::Notice, T::Default, "NOTICE", false}, {L::Warning, T::Error, "WARN", true},
                        {L::Error, T::Error, "ERROR", true},      {L::Fault, T::Fault, "FAULT", true}};
  AppLogger log("ASR");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    m_records.clear();
    // Truncating drops the previous line but does not move the file offset. The check below
    // searches for the line rather than comparing the whole text, which also leaves out the
    // changing time stamp.
    ASSERT_EQ(ftruncate(fileno(m_console), 0), 0);
    log.log(c.level, "hello");
    ASSERT_EQ(m_records.size(), 1u);
    EXPECT_EQ(m_records[0].type, c.type);
    EXPECT_EQ(m_records[0].message, "hello");
    EXPECT_EQ(m_records[0].category, "ASR");
    EXPECT_EQ(m_records[0].subsystem, "com.morvane");
    EXPECT_EQ(AppLogger::consoleWord(c.level), c.word);
    const std::string out = console();
    if (c.mirrored) {
      EXPECT_NE(out.find(std::string("] [") + c.word + "] [Sonvexa.ASR] hello\n"), std::string::npos) << out;
    } else {
      EXPECT_EQ(out, "");
    }
  }
}

TEST_F(AppLoggerTest, MinimumLevel_DropsLowerLevelsEverywhere) {
  AppLogger::setMinimumLevel(AppLogger::Level::Error);
  AppLogger log("VadManager");
  // A warning is normally mirrored, so the empty console shows that the minimum level applies to
  // both outputs.
  log.warning("dropped");
  EXPECT_TRUE(m_records.empty());
  EXPECT_EQ(console(), "");
  log.error("kept");
  ASSERT_EQ(m_records.size(), 1u);
  EXPECT_EQ(m_records[0].message, "kept");
  EXPECT_NE(console().find("[ERROR] [Sonvexa.VadManager] kept"), std::string::npos);
}

TEST_F(AppLoggerTest, MirrorOff_FaultStillReachesSinkButNotConsole) {
  AppLogger::setMirrorsToConsole(false);
  AppLogger("TDT").fault("bad");
  ASSERT_EQ(m_records.size(), 1u);
  EXPECT_EQ(m_records[0].type, AppLogger::SystemLogType::Fault);
  EXPECT_EQ(console(), "");
}

TEST_F(AppLoggerTest, NoSink_DropsSystemLogLinesWithoutFailing) {
  AppLogger::installSink({});
  AppLogger("ASR").info("nobody listens");
  EXPECT_TRUE(m_records.empty());
  EXPECT_EQ(console(), "");
}

// Raw numbers outside 0 to 5 give no level instead of being clamped to the nearest one.
TEST_F(AppLoggerTest, LevelFromRaw_OnlyZeroToFive) {
  for (int raw = 0; raw <= 5; ++raw) {
    auto level = AppLogger::levelFromRaw(raw);
    ASSERT_TRUE(level.has_value()) << raw;
    EXPECT_EQ(static_cast<int>(*level), raw);
  }
  for (int raw : {-1, 6, 100}) EXPECT_FALSE(AppLogger::levelFromRaw(raw).has_value()) << raw;
  EXPECT_TRUE(AppLogger::Level::Debug < AppLogger::Level::Fault);
  EXPECT_FALSE(AppLogger::Level::Error < AppLogger::Level::Warning);
}

// A logger copies the default subsystem when it is constructed, so a later change reaches new
// loggers but not existing ones.
TEST_F(AppLoggerTest, DefaultSubsystem_ReadWhenLoggerIsMade) {
  AppLogger before("A");
  AppLogger::setDefaultSubsystem("org.example");
  AppLogger after("B");
  AppLogger explicitOne("com.sonvexa.tts", "G2PModel");
  EXPECT_EQ(before.subsystem(), "com.morvane");
  EXPECT_EQ(after.subsystem(), "org.example");
  EXPECT_EQ(explicitOne.subsystem(), "com.sonvexa.tts");
  EXPECT_EQ(explicitOne.category(), "G2PModel");
}

TEST_F(AppLoggerTest, ConsoleLine_FormatsTimeWordCategoryAndMessage) {
  struct Case {
    long long ms;
    AppLogger::Level level;
    const char* category;
    const char* expected;
  };
  // The time is milliseconds since midnight, split into zero-padded fields: 32707042 is 9 h, 5
  // min, 7 s and 42 ms. An empty category still leaves the dot after the prefix.
  const Case cases[] = {
      {0, AppLogger::Level::Warning, "ASR", "[00:00:00.000] [WARN] [Sonvexa.ASR] m\n"},
      {((23 * 60 + 59) * 60 + 59) * 1000LL + 999, AppLogger::Level::Error, "TDT",
       "[23:59:59.999] [ERROR] [Sonvexa.TDT] m\n"},
      {(9 * 3600 + 5 * 60 + 7) * 1000LL + 42, AppLogger::Level::Fault, "", "[09:05:07.042] [FAULT] [Sonvexa.] m\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AppLogger::consoleLine(c.level, c.category, "m", c.ms), c.expected);
  }
}

TEST_F(AppLoggerTest, FailedConsoleWrite_ReportsOnStandardOutputAndKeepsLogging) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  close(fds[1]);
  AppLogger::setConsoleDescriptor(fds[1]);  // closed: every write fails with EBADF
  // Descriptor numbers are reused, so a file opened and kept open before the log calls could take
  // over the closed number and make the writes succeed.
  testing::internal::CaptureStdout();
  AppLogger log("ASR");
  log.warning("one");
  log.warning("two");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(m_records.size(), 2u);
  size_t first = out.find("Failed to write to stderr: ");
  ASSERT_NE(first, std::string::npos) << out;
  // The second message shows that one failed write does not switch off later attempts or their
  // reports.
  EXPECT_NE(out.find("Failed to write to stderr: ", first + 1), std::string::npos) << out;
}

}  // namespace
}  // namespace sonvexa
