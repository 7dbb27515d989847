#include "storage/dorvu_logger.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/atomic_file.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"

namespace dorvu {
namespace {

std::string readText(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeSize(const std::filesystem::path& p, size_t size) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << std::string(size, 'x');
}

}  // namespace

TEST(DorvuLoggerTest, LineFormatForEachLevel) {
  using namespace std::chrono;
  auto t = sys_days{year{2026} / 3 / 1} + hours{9} + minutes{15} + seconds{42} + milliseconds{517};
  EXPECT_EQ(DorvuLogger::line(DorvuLogger::Level::Info, "ReadAloud: paused", t),
            "[2026-03-01T09:15:42.517Z] INFO ReadAloud: paused\n");
  EXPECT_EQ(DorvuLogger::line(DorvuLogger::Level::Warn, "w", t), "[2026-03-01T09:15:42.517Z] WARN w\n");
  EXPECT_EQ(DorvuLogger::line(DorvuLogger::Level::Error, "e", t), "[2026-03-01T09:15:42.517Z] ERROR e\n");
  // An empty message keeps the blank after the level word.
  EXPECT_EQ(DorvuLogger::line(DorvuLogger::Level::Info, "", t), "[2026-03-01T09:15:42.517Z] INFO \n");
  EXPECT_EQ(DorvuLogger::stamp(sys_days{year{2026} / 1 / 2}), "2026-01-02T00:00:00.000Z");
}

TEST(DorvuLoggerTest, FirstLineCreatesFolderAndFileInCallOrder) {
  test::TempDir dir;
  DorvuLogger log({dir / "Logs", false});
  log.info("one");
  log.error("two");
  log.waitIdle();
  std::string text = readText(dir / "Logs" / "dorvu.log");
  std::regex shape(R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z\] INFO one\n)"
                   R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z\] ERROR two\n)");
  EXPECT_TRUE(std::regex_match(text, shape)) << text;
}

TEST(DorvuLoggerTest, RotatesAtExactlyFiveMebibytes) {
  test::TempDir dir;
  DorvuLogger log({dir.path(), false});
  // One byte short: the line is appended and the file passes the limit.
  writeSize(log.logFile(), DorvuLogger::maxFileSize - 1);
  log.info("appended");
  log.waitIdle();
  EXPECT_FALSE(std::filesystem::exists(log.oldLogFile()));
  const auto grown = std::filesystem::file_size(log.logFile());
  EXPECT_GT(grown, static_cast<uintmax_t>(DorvuLogger::maxFileSize));
  // The next line rotates first: the old file is replaced, the new one holds only that line.
  writeSize(log.oldLogFile(), 10);
  log.warn("fresh");
  log.waitIdle();
  EXPECT_EQ(std::filesystem::file_size(log.oldLogFile()), grown);
  std::string text = readText(log.logFile());
  EXPECT_NE(text.find("] WARN fresh\n"), std::string::npos);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

TEST(DorvuLoggerTest, ExactlyAtTheLimitRotates) {
  test::TempDir dir;
  DorvuLogger log({dir.path(), false});
  writeSize(log.logFile(), DorvuLogger::maxFileSize);
  log.info("after");
  log.waitIdle();
  EXPECT_EQ(std::filesystem::file_size(log.oldLogFile()), static_cast<uintmax_t>(DorvuLogger::maxFileSize));
  EXPECT_LT(std::filesystem::file_size(log.logFile()), 100u);
}

// Erasing the earlier runs' lines keeps every line of this run, also those a rotation moved to the
// old file, and removes a file this run never wrote to.
TEST(DorvuLoggerTest, ErasingEarlierRunsKeepsThisRunsLines) {
  struct Case {
    const char* name;
    size_t earlier;  // the bytes earlier runs left in the log
    bool rotates;    // this run's lines pass the limit: a rotation before the erase
  };
  for (const Case c : {Case{"lines after an earlier run's", 100, false}, Case{"nothing before this run", 0, false},
                       Case{"a rotation in this run", size_t(DorvuLogger::maxFileSize) - 30, true}}) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    DorvuLogger log({dir.path(), false});
    if (c.earlier > 0) writeSize(log.logFile(), c.earlier);
    writeSize(log.oldLogFile(), 10);
    log.info("first of this run");
    if (c.rotates) log.info("second of this run");
    log.eraseEarlierRuns();
    const std::string text = readText(log.logFile()), old = readText(log.oldLogFile());
    EXPECT_EQ(text.find('x'), std::string::npos) << text;
    EXPECT_EQ(old.find('x'), std::string::npos) << old;
    if (c.rotates) {
      EXPECT_NE(old.find("] INFO first of this run\n"), std::string::npos) << old;
      EXPECT_EQ(text.find("] INFO second of this run\n"), 25u) << text;
    } else {
      EXPECT_FALSE(std::filesystem::exists(log.oldLogFile()));
      EXPECT_EQ(text.find("] INFO first of this run\n"), 25u) << text;
    }
    // A line after the erase follows on in the same file.
    log.warn("after");
    log.waitIdle();
    EXPECT_NE(readText(log.logFile()).find("] WARN after\n"), std::string::npos);
  }
}

TEST(DorvuLoggerTest, TestHostWritesNothing) {
  test::TempDir dir;
  DorvuLogger log({dir / "Logs", true});
  log.error("never");
  log.waitIdle();
  EXPECT_FALSE(std::filesystem::exists(dir / "Logs"));
}

// A line that the full disk takes only the start of is left out whole: the file keeps whole lines,
// and the line written once there is room again stands on a line of its own.
TEST(DorvuLoggerTest, ALineTheFullDiskCutsShortIsLeftOutWhole) {
  test::SmallDisk disk;
  DORVU_NEEDS_SMALL_DISK(disk);
  DorvuLogger log({disk / "Logs"});
  log.info("before the disk filled");
  log.waitIdle();
  disk.fill();
  // Longer than what is left of the file's last block, which still takes the line's start.
  log.info(std::string(3 * 4096, 'y'));
  log.waitIdle();
  disk.free();
  log.info("once there is room");
  log.waitIdle();
  std::istringstream text(readText(log.logFile()));
  std::vector<std::string> lines;
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  const std::regex whole(R"(\[[0-9T:.-]+Z\] INFO (before the disk filled|once there is room))");
  ASSERT_EQ(lines.size(), 2u) << readText(log.logFile()).substr(0, 300);
  for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line, whole)) << line.substr(0, 200);
}

}  // namespace dorvu
