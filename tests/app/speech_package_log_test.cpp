// The speech package's lines in the application's log, as the launch routes them: each at the
// level of its system log type under its category, debug lines left out, warnings still on
// standard error too; nothing once the route is taken away at the end of the run.
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "app/speech_package_log.h"
#include "support/temp_dir.h"

namespace dorvu::app {
namespace {

using sonvexa::AppLogger;

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(SpeechPackageLogTest, ThePackagesLinesReachDorvuLogAtTheirLevels) {
  test::TempDir dir;
  const auto console = dir / "stderr.txt";
  const int fd = ::open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  AppLogger::setConsoleDescriptor(fd);
  {
    DorvuLogger log{DorvuLogger::Options{dir / "logs", false}};
    installSpeechPackageLog(log);
    const AppLogger asr("ASR");
    asr.debug("decoded chunk 3 of 9");
    asr.info("Loaded the TDT decoder");
    asr.notice("Vocabulary boost: 12 terms");
    asr.warning("Chunk 4 was cut short");
    asr.error("The encoder failed");
    AppLogger("com.sonvexa.tts", "PocketTtsSession").fault("The voice state is damaged");
    removeSpeechPackageLog();
    asr.info("After the end of the run");
    log.waitIdle();
    const std::string file = slurp(dir / "logs" / "dorvu.log");
    struct Case {
      const char* line;
      bool kept;
    };
    for (const Case& c : {Case{"INFO Sonvexa.ASR: Loaded the TDT decoder", true},
                          {"INFO Sonvexa.ASR: Vocabulary boost: 12 terms", true},
                          {"WARN Sonvexa.ASR: Chunk 4 was cut short", true},
                          {"ERROR Sonvexa.ASR: The encoder failed", true},
                          {"ERROR Sonvexa.PocketTtsSession: The voice state is damaged", true},
                          {"decoded chunk 3 of 9", false},
                          {"After the end of the run", false}})
      EXPECT_EQ(has(file, c.line), c.kept) << c.line << "\n" << file;
  }
  AppLogger::setConsoleDescriptor(STDERR_FILENO);
  ::close(fd);
  EXPECT_TRUE(has(slurp(console), "[WARN] [Sonvexa.ASR] Chunk 4 was cut short")) << "still mirrored";
}

}  // namespace
}  // namespace dorvu::app
