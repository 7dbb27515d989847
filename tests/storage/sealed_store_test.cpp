/*
 * Checks that store documents sealed with a keychain key come back byte for byte, that a wrong key
 * or damaged bytes give nothing, and that unreadable files are renamed aside without being
 * overwritten. The sealing tests pass a document through sealStoreData and openStoreData with the
 * keychain of a StoreFixture; the killed-writer test puts writeFileAtomically and readWholeFile
 * between the two. The quarantine tests use real files in a TempDir and hand in the time
 * themselves, which makes the resulting names predictable and lets moves collide on purpose.
 */
#include "storage/sealed_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <latch>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include <fstream>

#include <nlohmann/json.hpp>

#include "storage/store_fixture.h"

namespace dorvu {
namespace {

// Gives a view, not a copy, so the string must outlive the span. A temporary argument such as
// doc(n) lives until the end of the full expression, which covers the sealing call it is passed
// to.
std::span<const uint8_t> bytesOf(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

void touch(const std::filesystem::path& p, const std::string& content = "x") {
  std::ofstream(p, std::ios::binary) << content;
}

std::chrono::system_clock::time_point atMs(long long ms) {
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
}

}  // namespace

TEST(SealedStoreTest, SealedBytesHoldNoPlaintextAndOpenBack) {
  test::StoreFixture f;
  const std::string doc = R"({"version":1,"entries":[{"rawText":"hemligt möte"}]})";
  auto a = sealStoreData(bytesOf(doc), *f.keychain);
  auto b = sealStoreData(bytesOf(doc), *f.keychain);
  ASSERT_TRUE(a && b);
  // Sealing adds a fixed 28 bytes; the 27-byte input in the next test is one short of that.
  EXPECT_EQ(a->size(), doc.size() + 28);
  EXPECT_NE(*a, *b);  // fresh nonce each time
  const std::string sealedText(a->begin(), a->end());
  EXPECT_EQ(sealedText.find("hemligt"), std::string::npos);
  EXPECT_EQ(sealedText.find("entries"), std::string::npos);
  auto opened = openStoreData(*a, *f.keychain);
  ASSERT_TRUE(opened);
  EXPECT_EQ(std::string(opened->begin(), opened->end()), doc);
}

TEST(SealedStoreTest, ShortForeignAndDamagedDataDoNotOpen) {
  test::StoreFixture f;
  test::StoreFixture other;
  auto sealed = *sealStoreData(bytesOf("payload"), *f.keychain);
  EXPECT_FALSE(openStoreData(std::span(sealed).first(27), *f.keychain));
  EXPECT_FALSE(openStoreData(sealed, *other.keychain));  // sealed under another key
  auto flipped = sealed;
  flipped[14] ^= 0x80;
  EXPECT_FALSE(openStoreData(flipped, *f.keychain));
  // 34 of the 35 sealed bytes remain (7 of text and 28 added), still more than the added bytes
  // alone, so this is a different case from the 27-byte input above.
  auto truncated = sealed;
  truncated.pop_back();
  EXPECT_FALSE(openStoreData(truncated, *f.keychain));
}

TEST(SealedStoreTest, NoKeyMeansNothingSealedOrOpened) {
  test::StoreFixture f;
  auto sealed = *sealStoreData(bytesOf("payload"), *f.keychain);
  test::StoreFixture locked;
  locked.store->forceReadStatus(SecretRead::Status::Locked);
  EXPECT_FALSE(sealStoreData(bytesOf("payload"), *locked.keychain));
  EXPECT_FALSE(openStoreData(sealed, *locked.keychain));
}

// A store killed at random moments of many saves leaves a sealed file that opens, to either the
// old or the new document.
TEST(SealedStoreTest, KilledWriterLeavesAFileThatOpens) {
  test::StoreFixture f;
  ASSERT_TRUE(f.keychain->historyKey());  // made before forking, shared by both sides
  const auto file = f.dir / "history.json";
  // Writes n into the document so that the exact text can be rebuilt from what is read back. The
  // padding changes with n, from 500 to 108,500 bytes: n = 14 gives 14 % 13 = 1, so 9,500.
  auto doc = [](long n) {
    return R"({"version":1,"n":)" + std::to_string(n) + R"(,"pad":")" +
           std::string(static_cast<size_t>(500 + (n % 13) * 9000), 'p') + "\"}";
  };
  // A child killed before its first save must still leave a document to open.
  ASSERT_TRUE(writeFileAtomically(file, *sealStoreData(bytesOf(doc(0)), *f.keychain)));
  std::mt19937 rng(99);
  for (int round = 1; round <= 30; ++round) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child saves until it is killed. It leaves through _exit when a save fails, which skips
    // the exit handlers and the test framework's code in the forked copy.
    if (child == 0) {
      for (long n = round * 100000L;; ++n) {
        auto sealed = sealStoreData(bytesOf(doc(n)), *f.keychain);
        if (!sealed || !writeFileAtomically(file, *sealed)) ::_exit(3);
      }
    }
    ::usleep(std::uniform_int_distribution<int>(100, 15000)(rng));
    ::kill(child, SIGKILL);
    // Reaping the child first means no save can still replace the file while it is read.
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    auto bytes = readWholeFile(file);
    ASSERT_TRUE(bytes);
    auto plain = openStoreData(*bytes, *f.keychain);
    ASSERT_TRUE(plain) << "round " << round << ": a torn sealed file of " << bytes->size() << " bytes";
    auto parsed = nlohmann::json::parse(plain->begin(), plain->end());
    // The document names its own n, and comparing the whole text with doc(n) also catches bytes
    // from a save of another length.
    EXPECT_EQ(std::string(plain->begin(), plain->end()), doc(parsed["n"].get<long>()));
  }
}

TEST(UnreadableFileQuarantineTest, SetAsideNamesCountUpWithinOneMillisecond) {
  test::TempDir dir;
  const auto file = dir / "history.json";
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    touch(file, "copy " + std::to_string(i));
    auto moved = UnreadableFileQuarantine::setAside(file, atMs(1767225600123));
    ASSERT_TRUE(moved);
    EXPECT_FALSE(std::filesystem::exists(file));
    names.push_back(moved->filename().string());
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{"history.unreadable-1767225600123.bin", "history.unreadable-1767225600123-1.bin",
                                      "history.unreadable-1767225600123-2.bin"}));
  // Each copy keeps its own content: none was overwritten.
  std::ifstream first(dir / names[0]);
  std::string content;
  std::getline(first, content);
  EXPECT_EQ(content, "copy 0");
}

// Stores set their files aside at the same time and in the same millisecond (a key that fails
// for every store at once): each copy gets a name of its own, none is lost or refused because
// another took a name first.
TEST(UnreadableFileQuarantineTest, SetAsideAtTheSameMomentGivesEveryCopyItsOwnName) {
  constexpr int kFiles = 12;
  for (int round = 0; round < 10; ++round) {
    test::TempDir dir;
    std::vector<std::filesystem::path> files;
    for (int i = 0; i < kFiles; ++i) {
      files.push_back(dir / ("store.part" + std::to_string(i)));  // one stem, so one base name
      touch(files.back(), "copy " + std::to_string(i));
    }
    // Sized before the threads start, so each one writes its own element and no lock is needed.
    std::vector<std::optional<std::filesystem::path>> moved(kFiles);
    // Holds the threads until the twelfth arrives, so that their calls compete for the same base
    // name.
    std::latch ready(kFiles);
    std::vector<std::thread> threads;
    for (int i = 0; i < kFiles; ++i)
      threads.emplace_back([&, i] {
        ready.arrive_and_wait();
        moved[size_t(i)] = UnreadableFileQuarantine::setAside(files[size_t(i)], atMs(1767225600123));
      });
    for (auto& t : threads) t.join();
    std::set<std::filesystem::path> names;
    for (int i = 0; i < kFiles; ++i) {
      ASSERT_TRUE(moved[size_t(i)]) << "round " << round << ": copy " << i << " was not set aside";
      names.insert(*moved[size_t(i)]);
      std::ifstream in(*moved[size_t(i)]);
      std::string content;
      std::getline(in, content);
      EXPECT_EQ(content, "copy " + std::to_string(i));
      EXPECT_FALSE(std::filesystem::exists(files[size_t(i)]));
    }
    EXPECT_EQ(names.size(), size_t(kFiles));
  }
}

TEST(UnreadableFileQuarantineTest, CopiesAreListedByStemOnlyAndRemoved) {
  test::TempDir dir;
  const auto file = dir / "history.json";
  // 200 is created before 100 to show that the list is sorted; another kind of copy, another stem
  // and the live file must stay out of it.
  for (const char* name : {"history.unreadable-200.bin", "history.unreadable-100.bin", "history.cleared-50.bin",
                           "notes.unreadable-100.bin", "history.json"})
    touch(dir / name);
  auto copies = UnreadableFileQuarantine::setAsideCopies(file);
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_EQ(copies[0].filename(), "history.unreadable-100.bin");
  EXPECT_EQ(copies[1].filename(), "history.unreadable-200.bin");
  UnreadableFileQuarantine::removeSetAsideCopies(file);
  EXPECT_TRUE(UnreadableFileQuarantine::setAsideCopies(file).empty());
  EXPECT_TRUE(std::filesystem::exists(dir / "history.cleared-50.bin"));
  EXPECT_TRUE(std::filesystem::exists(dir / "notes.unreadable-100.bin"));
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_TRUE(UnreadableFileQuarantine::setAsideCopies(dir / "missing" / "x.json").empty());
}

TEST(UnreadableFileQuarantineTest, FailedSetAsideGivesNothingAndMovesNothing) {
  test::TempDir dir;
  EXPECT_FALSE(UnreadableFileQuarantine::setAside(dir / "gone.json", atMs(1)));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(UnreadableFileQuarantineTest, ReadOnlyFolderMovesNothing) {
  if (::geteuid() == 0) GTEST_SKIP() << "root renames inside read-only folders anyway";
  test::TempDir dir;
  const auto file = dir / "history.json";
  touch(file);
  // The file can still be found, but a rename needs write permission on the folder.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  EXPECT_FALSE(UnreadableFileQuarantine::setAside(file, atMs(1)));
  // Entries cannot be deleted from a folder without write permission, so it is given back before
  // the test ends.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
  EXPECT_TRUE(std::filesystem::exists(file));
}

}  // namespace dorvu
