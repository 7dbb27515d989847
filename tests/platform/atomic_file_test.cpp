#include "platform/atomic_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "support/small_disk.h"
#include "support/temp_dir.h"

namespace dorvu {
namespace {

std::string readText(const std::filesystem::path& p) {
  auto bytes = readWholeFile(p);
  if (!bytes) return "<" + bytes.error().detail + ">";
  return std::string(bytes->begin(), bytes->end());
}

// Content for generation n: its own number repeated, so a mix of two generations or a cut-off
// write is visible. Sizes vary so that a torn write cannot pass as a whole one.
std::string generation(int n) {
  std::string unit = "gen-" + std::to_string(n) + ";";
  std::string s;
  size_t size = 1000 + static_cast<size_t>(n % 7) * 20000;
  while (s.size() < size) s += unit;
  return s;
}

bool isSomeGeneration(const std::string& s) {
  auto semi = s.find(';');
  if (s.rfind("gen-", 0) != 0 || semi == std::string::npos) return false;
  int n = std::stoi(s.substr(4, semi - 4));
  return s == generation(n);
}

}  // namespace

TEST(AtomicFileTest, WritesAndReplacesWholeFiles) {
  test::TempDir dir;
  auto file = dir / "doc.json";
  ASSERT_TRUE(writeFileAtomically(file, std::string_view("first")));
  ASSERT_TRUE(writeFileAtomically(file, std::string_view("second, longer")));
  EXPECT_EQ(readText(file), "second, longer");
  // No temporary files are left behind.
  int count = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) (void)e, ++count;
  EXPECT_EQ(count, 1);
}

TEST(AtomicFileTest, AppliesTheRequestedModeWhateverTheUmask) {
  test::TempDir dir;
  auto file = dir / "secret";
  mode_t old = ::umask(0);
  ASSERT_TRUE(writeFileAtomically(file, std::string_view("x"), 0600));
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AtomicFileTest, FailuresAreReportedAndLeaveTheOldContent) {
  test::TempDir dir;
  auto missingFolder = dir / "nope" / "doc.json";
  auto r = writeFileAtomically(missingFolder, std::string_view("x"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(FileError::WriteFailed));
}

// On a disk with no room left the write fails as a full disk, says so in the user's words, leaves
// no temporary behind and the old content in place; once there is room the same write goes in.
TEST(AtomicFileTest, AFullDiskIsToldAsSuchAndLeavesTheOldContent) {
  test::SmallDisk disk;
  DORVU_NEEDS_SMALL_DISK(disk);
  const auto file = disk / "doc.json";
  ASSERT_TRUE(writeFileAtomically(file, std::string_view("old")));
  disk.fill();
  const std::string large(64 * 1024, 'n');
  auto r = writeFileAtomically(file, std::string_view(large));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(FileError::DiskFull));
  EXPECT_EQ(r.error().shortForm, "The disk is full");
  EXPECT_NE(r.error().detail.find("No space left on device"), std::string::npos) << r.error().detail;
  EXPECT_EQ(readText(file), "old");
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(disk.path())) files += entry.path() != disk / ".filler";
  EXPECT_EQ(files, 1u) << "no temporary left behind";
  disk.free();
  ASSERT_TRUE(writeFileAtomically(file, std::string_view(large)));
  EXPECT_EQ(readText(file), large);
}

TEST(AtomicFileTest, ReadOnlyFolderLeavesTheOldContent) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders anyway";
  test::TempDir dir;
  auto file = dir / "doc.json";
  ASSERT_TRUE(writeFileAtomically(file, std::string_view("old")));
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  EXPECT_FALSE(writeFileAtomically(file, std::string_view("new")));
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
  EXPECT_EQ(readText(file), "old");
}

TEST(AtomicFileTest, ReadReportsMissingAndTooLarge) {
  test::TempDir dir;
  auto missing = readWholeFile(dir / "none");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(FileError::NotFound));
  ASSERT_TRUE(writeFileAtomically(dir / "big", std::string(100, 'x')));
  auto big = readWholeFile(dir / "big", 99);
  ASSERT_FALSE(big);
  EXPECT_TRUE(big.error().is(FileError::TooLarge));
  auto folder = readWholeFile(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().is(FileError::ReadFailed));
}

// A writer killed at random moments of many saves never leaves a torn file: what is on disk
// is always one whole generation.
TEST(AtomicFileTest, KilledWriterLeavesOldOrNewContent) {
  test::TempDir dir;
  auto file = dir / "doc.json";
  ASSERT_TRUE(writeFileAtomically(file, generation(0)));
  std::mt19937 rng(1234);
  int lastSeen = 0;
  for (int round = 0; round < 40; ++round) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int n = 1;; ++n)
        if (auto r = writeFileAtomically(file, generation(lastSeen * 100000 + n)); !r) {
          std::fprintf(stderr, "%s\n", r.error().detail.c_str());
          ::_exit(3);
        }
    }
    ::usleep(std::uniform_int_distribution<int>(200, 20000)(rng));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer stopped on its own: " << status;
    std::string content = readText(file);
    ASSERT_TRUE(isSomeGeneration(content)) << "round " << round << ": torn content of size " << content.size();
    lastSeen = round + 1;
  }
  // What the killed writers left between write and rename is cleaned up, and only that.
  removeStaleTemporaries(dir.path());
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"doc.json"});
  EXPECT_TRUE(isSomeGeneration(readText(file)));
}

// Only temporaries of our own naming whose writer is gone are removed.
TEST(AtomicFileTest, StaleTemporariesOfDeadWritersAreRemoved) {
  test::TempDir dir;
  pid_t gone = ::fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const std::string dead = std::to_string(gone), alive = std::to_string(::getpid());
  const std::vector<std::string> removed{".history.json.tmp-" + dead + "-0123456789ab",
                                         ".settings.json.tmp-" + dead + "-ffffffffffff"};
  const std::vector<std::string> kept{
      "history.json",
      ".history.json.tmp-" + alive + "-0123456789ab",  // a save in progress
      ".history.json.tmp-" + dead + "-0123456789",     // not our naming
      ".history.json.tmp-" + dead + "-0123456789AB",
      "history.json.tmp-" + dead + "-0123456789ab",
      ".tmp-" + dead + "-0123456789ab",
      ".history.json.tmp-x" + dead + "-0123456789ab",
  };
  for (const auto& name : removed) ASSERT_TRUE(writeFileAtomically(dir / name, std::string_view("t")));
  for (const auto& name : kept) ASSERT_TRUE(writeFileAtomically(dir / name, std::string_view("k")));
  EXPECT_EQ(removeStaleTemporaries(dir.path()), 2);
  for (const auto& name : removed) EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
  EXPECT_EQ(removeStaleTemporaries(dir / "missing"), 0);
}

TEST(AtomicFileTest, PrivateFoldersAndFilesWhateverTheUmask) {
  test::TempDir dir;
  const mode_t old = ::umask(022);
  ASSERT_TRUE(createPrivateFolder(dir / "a" / "b"));
  ASSERT_TRUE(writeFileAtomically(dir / "a" / "b" / "f", std::string_view("x")));
  ::umask(old);
  struct stat st {};
  for (const char* folder : {"a", "a/b"}) {
    ASSERT_EQ(::stat((dir / folder).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
  }
  ASSERT_EQ(::stat((dir / "a/b/f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A plain file where a folder must be is an error.
  EXPECT_FALSE(createPrivateFolder(dir / "a" / "b" / "f"));
}

}  // namespace dorvu
