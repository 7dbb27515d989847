#include "storage/history_store.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <future>

#include "platform/notification_center.h"
#include "platform/serial_queue.h"
#include "platform/user_defaults.h"
#include "storage/sealed_store.h"
#include "storage/store_fixture.h"
#include "support/driven_board.h"
#include "support/small_disk.h"
#include "support/tamper.h"

namespace dorvu {
namespace {

using namespace std::chrono;
using std::chrono::system_clock;

system_clock::time_point at(int secondsAfter2026, int ms = 0) {
  return system_clock::time_point(seconds(1767225600 + secondsAfter2026) + milliseconds(ms));
}

HistoryEntry entry(std::string id, int t, std::optional<std::string> session = std::nullopt) {
  HistoryEntry e;
  e.id = std::move(id);
  e.timestamp = at(t);
  e.durationSeconds = 2.5;
  e.rawText = "hello there " + e.id;
  e.cleanText = "Hello there " + e.id + ".";
  e.sessionID = std::move(session);
  return e;
}

std::vector<std::string> ids(const std::vector<HistoryEntry>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.id);
  return out;
}

struct HistoryFixture : test::StoreFixture {
  ManualQueue main;
  NotificationCenter center;
  UserDefaults defaults{dir / "settings.json", {}};
  int loadedPosts = 0;
  NotificationCenter::Token token =
      center.addObserver(HistoryStore::kDidFinishLoading, [this](const Notification&) { ++loadedPosts; });

  std::filesystem::path file() const { return dir / "history.json"; }

  std::unique_ptr<HistoryStore> open(bool waitForLoad = true) {
    auto s = std::make_unique<HistoryStore>(HistoryStore::Deps{main, *keychain, defaults, log, center, dir.path()});
    if (waitForLoad) settle(*s);
    return s;
  }
  // Lets the store's file work and the main-thread hand-overs run to the end.
  void settle(HistoryStore& s) {
    for (int i = 0; i < 4; ++i) {
      s.waitForIO();
      main.drain();
    }
  }
  void writeRaw(const std::string& text) { std::ofstream(file(), std::ios::binary) << text; }
  std::string readRaw() {
    auto b = readWholeFile(file());
    return b ? std::string(b->begin(), b->end()) : "";
  }
  void writeSealed(const std::filesystem::path& p, const std::vector<HistoryEntry>& list) {
    std::string json = HistoryStore::encodeEnvelope(list);
    auto sealed =
        sealStoreData(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(json.data()), json.size()), *keychain);
    ASSERT_TRUE(sealed);
    ASSERT_TRUE(writeFileAtomically(p, *sealed));
  }
};

}  // namespace

TEST(HistoryStoreTest, FirstStartIsEmptyAndStillAnnouncesTheLoad) {
  HistoryFixture f;
  auto s = f.open();
  EXPECT_TRUE(s->entries().empty());
  EXPECT_TRUE(s->loadApplied());
  EXPECT_EQ(f.loadedPosts, 1);
  EXPECT_FALSE(std::filesystem::exists(f.file()));
}

TEST(HistoryStoreTest, EntriesSurviveARestartSealedWithWholeSeconds) {
  HistoryFixture f;
  {
    auto s = f.open();
    HistoryEntry e = entry("A", 10);
    e.timestamp = at(10, 750);
    e.languageDetected = "sv";
    e.localOnly = true;
    e.modeName = "E-post";
    e.pasteSpacing = "trailing";
    s->append(e);
    s->append(entry("B", 20));
    f.settle(*s);
  }
  const std::string raw = f.readRaw();
  EXPECT_EQ(raw.find("hello there"), std::string::npos);  // never plain text on disk
  auto s = f.open();
  ASSERT_EQ(ids(s->entries()), (std::vector<std::string>{"B", "A"}));
  const HistoryEntry& a = s->entries()[1];
  EXPECT_EQ(a.timestamp, at(10));  // the fraction is dropped on writing
  EXPECT_EQ(a.languageDetected, "sv");
  EXPECT_EQ(a.localOnly, true);
  EXPECT_EQ(a.modeName, "E-post");
  EXPECT_EQ(a.pasteSpacing, "trailing");
  EXPECT_FALSE(s->entries()[0].pasteSpacing) << "stored without one, read without one";
  EXPECT_FALSE(a.rewrite);
  EXPECT_FALSE(a.sessionID);
}

TEST(HistoryStoreTest, EnvelopeFieldsInStoredOrderWithAbsentOptionalsLeftOut) {
  HistoryEntry e = entry("X", 0);
  e.appBundleID = "org.gnome.TextEditor";
  EXPECT_EQ(toJson(e).dump(),
            R"({"id":"X","timestamp":"2026-01-01T00:00:00Z","durationSeconds":2.5,)"
            R"("rawText":"hello there X","cleanText":"Hello there X.","appBundleID":"org.gnome.TextEditor"})");
  auto back = historyEntryFromJson(nlohmann::json::parse(toJson(e).dump()));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, e);
  for (const char* missing : {"id", "timestamp", "durationSeconds", "rawText", "cleanText"}) {
    auto j = nlohmann::json::parse(toJson(e).dump());
    j.erase(missing);
    EXPECT_FALSE(historyEntryFromJson(j)) << missing;
  }
  auto wrongType = nlohmann::json::parse(toJson(e).dump());
  wrongType["durationSeconds"] = "2.5";
  EXPECT_FALSE(historyEntryFromJson(wrongType));
  auto unknown = nlohmann::json::parse(toJson(e).dump());
  unknown["future"] = 1;
  EXPECT_TRUE(historyEntryFromJson(unknown));
}

// The hand-written envelope must be exactly the pretty-printed JSON of the same document.
TEST(HistoryStoreTest, EnvelopeTextMatchesAGeneralJsonWriter) {
  HistoryEntry tricky = entry("q\"uote\\", 5, "S1");
  tricky.rawText = "line\nbreak\ttab \x01 ctl \u00e5\u00e4\u00f6 \U0001F600 / end";
  tricky.localOnly = false;
  tricky.rewrite = true;
  tricky.durationSeconds = 0.1;
  tricky.modeName = "R\u00e5";
  for (const auto& list : {std::vector<HistoryEntry>{}, std::vector<HistoryEntry>{tricky, entry("b", 9)}}) {
    nlohmann::ordered_json doc;
    doc["version"] = 1;
    doc["entries"] = nlohmann::ordered_json::array();
    for (const auto& e : list) doc["entries"].push_back(toJson(e));
    EXPECT_EQ(HistoryStore::encodeEnvelope(list), doc.dump(2));
  }
}

TEST(HistoryStoreTest, CapKeepsTheNewestHundredAndTheRunningSession) {
  HistoryFixture f;
  auto s = f.open();
  for (int i = 0; i < 100; ++i) s->append(entry("old" + std::to_string(i), i));
  s->append(entry("new", 200));
  ASSERT_EQ(s->entries().size(), 100u);
  EXPECT_EQ(s->entries().front().id, "new");
  EXPECT_EQ(s->entries().back().id, "old1");  // old0, the oldest, was dropped

  s->setActiveSessionID("S");
  for (int i = 0; i < 5; ++i) s->append(entry("s" + std::to_string(i), 300 + i, "S"));
  EXPECT_EQ(s->entries().size(), 105u);
  s->setActiveSessionID(std::nullopt);
  s->append(entry("after", 400));
  ASSERT_EQ(s->entries().size(), 100u);
  EXPECT_EQ(s->entries().front().id, "after");

  auto session = s->entries("S");
  EXPECT_TRUE(s->entries("nobody").empty());
  EXPECT_EQ(ids(session), (std::vector<std::string>{"s0", "s1", "s2", "s3", "s4"}));
}

// A running session is exempt from the hundred but not unbounded: a burst of appends keeps
// the newest of the session and every entry outside it within their caps.
TEST(HistoryStoreTest, RunningSessionIsBoundedToo) {
  HistoryFixture f;
  const size_t sessionLimit = 20;
  auto s = std::make_unique<HistoryStore>(
      HistoryStore::Deps{f.main, *f.keychain, f.defaults, f.log, f.center, f.dir.path(), sessionLimit});
  f.settle(*s);
  for (int i = 0; i < 100; ++i) s->append(entry("old" + std::to_string(i), i));
  s->setActiveSessionID("S");
  for (int i = 0; i < 25; ++i) s->append(entry("s" + std::to_string(i), 1000 + i, "S"));
  f.settle(*s);
  EXPECT_EQ(s->entries().size(), HistoryStore::kLimit + sessionLimit);
  auto session = s->entries("S");
  ASSERT_EQ(session.size(), sessionLimit);
  EXPECT_EQ(session.front().id, "s5");  // the oldest five of the session went
  EXPECT_EQ(session.back().id, "s24");
  EXPECT_EQ(s->entries().back().id, "old0");  // no entry outside the session was dropped
  EXPECT_NE(f.logText().find("the running session passed 20 entries"), std::string::npos);
}

// A burst of appends (a session's dictations arriving faster than the main loop turns) is saved
// once, with every entry, instead of queueing a copy of the whole list per append; the quit path
// writes what the next turn would have.
TEST(HistoryStoreTest, ABurstOfAppendsIsSavedOnceWithAllOfIt) {
  HistoryFixture f;
  {
    auto s = f.open();
    const uint64_t before = s->savesWritten();
    s->setActiveSessionID("S");
    for (int i = 0; i < 300; ++i) s->append(entry("s" + std::to_string(i), i, "S"));
    f.settle(*s);
    EXPECT_EQ(s->savesWritten() - before, 1u);
    s->append(entry("last", 5000));
    s->waitForIO();  // without a turn of the main loop
    EXPECT_EQ(s->savesWritten() - before, 2u);
    EXPECT_EQ(s->entries().size(), 301u);
  }
  // Read back without the session running: the newest entries of the file.
  auto again = f.open();
  ASSERT_EQ(again->entries().size(), HistoryStore::kLimit);
  EXPECT_EQ(again->entries()[0].id, "last");
  EXPECT_EQ(again->entries()[1].id, "s299");
}

// Files of ours are the user's alone, and a save killed before its rename leaves nothing
// behind once the store starts again.
TEST(HistoryStoreTest, FilesArePrivateAndStaleTemporariesAreRemovedAtStart) {
  HistoryFixture f;
  pid_t gone = ::fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const auto stale = f.dir / (".history.json.tmp-" + std::to_string(gone) + "-0123456789ab");
  ASSERT_TRUE(writeFileAtomically(stale, std::string_view("half a save")));
  const mode_t old = ::umask(022);
  auto s = f.open();
  s->append(entry("a", 1));
  f.settle(*s);
  f.log.info("a line");
  f.log.waitIdle();
  ::umask(old);
  EXPECT_FALSE(std::filesystem::exists(stale));
  struct stat st {};
  for (const auto& file : {f.file(), f.dir / "Logs" / "dorvu.log"}) {
    ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
  }
  ASSERT_EQ(::stat((f.dir / "Logs").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(HistoryStoreTest, ChangesBeforeTheLoadSurviveIt) {
  HistoryFixture f;
  f.writeSealed(f.file(), {entry("L2", 20), entry("L1", 10)});
  auto s = f.open(false);
  // Nothing has been applied yet: the main queue has not been drained.
  HistoryEntry dup = entry("L2", 20);
  dup.cleanText = "dictated in this run";
  s->append(dup);
  s->removeEntries("L1");  // not there yet, so it survives
  f.settle(*s);
  ASSERT_EQ(ids(s->entries()), (std::vector<std::string>{"L2", "L1"}));
  EXPECT_EQ(s->entries()[0].cleanText, "dictated in this run");
  auto reopened = f.open();
  EXPECT_EQ(ids(reopened->entries()), (std::vector<std::string>{"L2", "L1"}));
}

TEST(HistoryStoreTest, ClearBeforeTheLoadDropsWhatTheFileHeld) {
  HistoryFixture f;
  f.writeSealed(f.file(), {entry("L1", 10)});
  auto s = f.open(false);
  s->clear();
  s->append(entry("N", 30));
  f.settle(*s);
  EXPECT_EQ(ids(s->entries()), (std::vector<std::string>{"N"}));
  auto reopened = f.open();
  EXPECT_EQ(ids(reopened->entries()), (std::vector<std::string>{"N"}));
}

TEST(HistoryStoreTest, OlderPlainFormsAreTakenOverAndSealed) {
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> expected;
    const char* logLine;
  };
  const std::string good1 = toJson(entry("a", 1)).dump(), good2 = toJson(entry("b", 2)).dump(),
                    good3 = toJson(entry("c", 3)).dump();
  auto bad = nlohmann::json::parse(toJson(entry("d", 4)).dump());
  bad.erase("cleanText");
  const Case cases[] = {
      {"plain envelope",
       R"({"version":1,"entries":[)" + good1 + "," + good2 + "]}",
       {"a", "b"},
       "INFO HistoryStore: encrypting 2 plaintext entries at rest"},
      {"legacy array",
       "[" + good1 + "," + good2 + "," + bad.dump() + "," + good3 + "]",
       {"a", "b", "c"},
       "INFO HistoryStore: migrated 3 legacy entries to encrypted schema v1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HistoryFixture f;
    f.writeRaw(c.content);
    auto s = f.open();
    EXPECT_EQ(ids(s->entries()), c.expected);
    EXPECT_NE(f.logText().find(c.logLine), std::string::npos);
    EXPECT_EQ(f.readRaw().find("hello there"), std::string::npos) << "rewritten sealed";
    auto reopened = f.open();
    EXPECT_EQ(ids(reopened->entries()), c.expected);
  }
}

TEST(HistoryStoreTest, OddEntriesReadBackAsWritten) {
  // Escapes, every UTF-8 length, empty and long texts, all optionals set or none, and numbers
  // at the edges, written and read through the sealed file.
  std::vector<HistoryEntry> list;
  const std::pair<std::string, double> texts[] = {
      {"", 0.0},
      {std::string("nul \0 and \x1f control", 19), -0.0},
      {"quotes \" back\\slash / tab\tCR\rLF\n", 1e-300},
      {"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC 5 \xF0\x9F\x8E\x99\xEF\xB8\x8F", 12345.678},
      {std::string(70000, 'x') + "\xE2\x80\xA8", 1.7976931348623157e308},
  };
  int t = 0;
  for (const auto& [text, seconds] : texts) {
    HistoryEntry e = entry("id-" + std::to_string(t), t);
    e.rawText = text;
    e.cleanText = text + text;
    e.durationSeconds = seconds;
    if (t % 2) {
      e.languageDetected = text;
      e.sessionID = "s";
      e.localOnly = false;
      e.appBundleID = "";
      e.rewrite = true;
      e.modeName = text;
    }
    list.push_back(e);
    ++t;
  }
  HistoryFixture f;
  auto s = f.open();
  ASSERT_TRUE(s->writeFile(list));
  EXPECT_EQ(s->readFile(), list);
  EXPECT_TRUE(UnreadableFileQuarantine::setAsideCopies(f.file()).empty());
}

TEST(HistoryStoreTest, DamagedSealedFileIsSetAsideAsItWasOnDisk) {
  // Opening decrypts in the buffer the file was read into; a sealed file that does not open
  // is set aside whole, byte for byte, and loses nothing.
  HistoryFixture f;
  f.writeSealed(f.file(), {entry("a", 1), entry("b", 2)});
  std::string damaged = f.readRaw();
  damaged[damaged.size() / 2] ^= 0x40;
  f.writeRaw(damaged);
  auto s = f.open();
  EXPECT_TRUE(s->entries().empty());
  const auto copies = UnreadableFileQuarantine::setAsideCopies(f.file());
  ASSERT_EQ(copies.size(), 1u);
  auto kept = readWholeFile(copies[0]);
  ASSERT_TRUE(kept);
  EXPECT_EQ(std::string(kept->begin(), kept->end()), damaged);
}

TEST(HistoryStoreTest, LegacyArrayOfOnlyBadElementsIsLeftUntouched) {
  HistoryFixture f;
  const std::string content = R"([{"id":"x"},{"rawText":"y"}])";
  f.writeRaw(content);
  auto s = f.open();
  EXPECT_TRUE(s->entries().empty());
  EXPECT_EQ(f.readRaw(), content);
}

TEST(HistoryStoreTest, UnreadableFileIsSetAsideWithItsSizeLogged) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* logged;
  };
  for (const Case& c : {Case{"garbage", std::string("\x01\x02garbage that is not json", 26),
                             "ERROR HistoryStore: history file is unreadable (26 bytes); setting it aside"}}) {
    SCOPED_TRACE(c.name);
    HistoryFixture f;
    f.writeRaw(c.bytes);
    auto s = f.open();
    EXPECT_TRUE(s->entries().empty());
    EXPECT_FALSE(std::filesystem::exists(f.file()));
    EXPECT_EQ(UnreadableFileQuarantine::setAsideCopies(f.file()).size(), 1u);
    EXPECT_NE(f.logText().find(c.logged), std::string::npos) << f.logText();
  }
}

// An empty file is an empty history: it stays where it is, nothing is said, and the next save
// writes over it.
TEST(HistoryStoreTest, AnEmptyFileIsAnEmptyHistoryLeftInPlaceQuietly) {
  HistoryFixture f;
  f.writeRaw("");
  ASSERT_EQ(std::filesystem::file_size(f.file()), 0u);
  auto s = f.open();
  EXPECT_TRUE(s->entries().empty());
  EXPECT_TRUE(s->loadApplied());
  EXPECT_TRUE(std::filesystem::exists(f.file()));
  EXPECT_EQ(std::filesystem::file_size(f.file()), 0u) << "not written at the load";
  EXPECT_TRUE(UnreadableFileQuarantine::setAsideCopies(f.file()).empty());
  EXPECT_EQ(f.logText().find("HistoryStore"), std::string::npos) << f.logText();
  s->append(entry("A", 10));
  f.settle(*s);
  EXPECT_EQ(ids(f.open()->entries()), (std::vector<std::string>{"A"}));
}

TEST(HistoryStoreTest, EveryDamagedFormIsSetAsideAndNeverWrittenOver) {
  for (const test::Damage d : test::allDamages()) {
    // An empty file is no damage: it reads as an empty history (above).
    if (d == test::Damage::Empty) continue;
    SCOPED_TRACE(test::damageName(d));
    HistoryFixture f;
    f.writeSealed(f.file(), {entry("A", 10), entry("B", 20)});
    test::damage(f.file(), d);
    const auto damaged = test::changesBytes(d) ? test::fileBytes(f.file()) : std::vector<uint8_t>();
    auto s = f.open();
    EXPECT_TRUE(s->entries().empty());
    EXPECT_NE(f.logText().find("ERROR HistoryStore: history file is unreadable ("), std::string::npos);
    const auto copies = UnreadableFileQuarantine::setAsideCopies(f.file());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_TRUE(test::sameKind(copies[0], d));
    if (test::changesBytes(d)) {
      EXPECT_EQ(test::fileBytes(copies[0]), damaged);
    }
    s->append(entry("C", 30));
    f.settle(*s);
    EXPECT_TRUE(test::sameKind(copies[0], d)) << "the copy is never written over";
    EXPECT_EQ(f.open()->entries().size(), 1u);
  }
}

// An entry this version cannot read costs only itself: the others load and are written again at
// once, the file as it was is set aside and logged, and that copy is never read back over them.
TEST(HistoryStoreTest, AnEntryThisVersionCannotReadCostsOnlyItself) {
  const std::vector<HistoryEntry> good = {entry("a", 2), entry("b", 1)};
  const std::string envelope = HistoryStore::encodeEnvelope(good);
  const auto withSecond = [&](const std::string& bad) {
    std::string s = envelope;
    const auto at = s.find("\n  ]\n}");
    EXPECT_NE(at, std::string::npos);
    return s.insert(at, ",\n    " + bad);
  };
  for (const std::string& bad : {std::string(R"({"id":"c","timestamp":"2026-01-01T00:00:00Z","rawText":7})"),
                                 std::string(R"({"rawText":"no id"})"), std::string("42"), std::string("[]")}) {
    SCOPED_TRACE(bad);
    HistoryFixture f;
    const std::string stored = withSecond(bad);
    auto sealed = sealStoreData(std::span(reinterpret_cast<const uint8_t*>(stored.data()), stored.size()), *f.keychain);
    ASSERT_TRUE(sealed);
    ASSERT_TRUE(writeFileAtomically(f.file(), *sealed));
    auto s = f.open();
    EXPECT_EQ(ids(s->entries()), (std::vector<std::string>{"a", "b"}));
    EXPECT_NE(f.logText().find("ERROR HistoryStore: 1 of 3 entries could not be read; setting the file aside"),
              std::string::npos);
    const auto copies = UnreadableFileQuarantine::setAsideCopies(f.file());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(readWholeFile(copies[0]).value(), *sealed);
    auto again = f.open();
    EXPECT_EQ(ids(again->entries()), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(UnreadableFileQuarantine::setAsideCopies(f.file()).size(), 1u);
  }
}

TEST(HistoryStoreTest, SealedFileThatDoesNotDecodeIsSetAside) {
  HistoryFixture f;
  const std::string notEnvelope = R"({"something":"else"})";
  auto sealed = sealStoreData(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(notEnvelope.data()), notEnvelope.size()), *f.keychain);
  ASSERT_TRUE(writeFileAtomically(f.file(), *sealed));
  auto s = f.open();
  EXPECT_TRUE(s->entries().empty());
  EXPECT_EQ(UnreadableFileQuarantine::setAsideCopies(f.file()).size(), 1u);
  EXPECT_NE(f.logText().find("ERROR HistoryStore: decrypted payload failed to decode; setting the "
                             "file aside"),
            std::string::npos);
}

// The keyring was locked at one start: the sealed file is set aside. At the next start with
// the key available, its entries come back, merged newest first, and the copy is deleted.
// A keyring that has not given the key yet (locked, or not answering at the start) says nothing
// about the file: it stays in place, is never written over by a save of the meantime, and its
// entries join the list as soon as the key comes. Whatever was dictated meanwhile stays too.
TEST(HistoryStoreTest, AHistoryTheKeyringHoldsBackIsShownWhenTheKeyComesAndNothingWritesOverIt) {
  for (const auto held : {SecretRead::Status::Locked, SecretRead::Status::NoAnswer}) {
    SCOPED_TRACE(held == SecretRead::Status::Locked ? "locked" : "not answering");
    HistoryFixture f;
    std::vector<uint8_t> key(32, 3);
    ASSERT_TRUE(f.store->write("Dorvu", "history-encryption-key", key));
    f.writeSealed(f.file(), {entry("old2", 20), entry("old1", 10)});
    const std::string before = f.readRaw();
    f.store->forceReadStatus(held);
    f.restartKeychain();
    std::promise<void> arrived;
    f.keychain->whenKeyArrives([&arrived] { arrived.set_value(); });
    auto s = f.open();
    EXPECT_TRUE(s->entries().empty());
    EXPECT_TRUE(s->fileWaitsForKey());
    EXPECT_TRUE(UnreadableFileQuarantine::setAsideCopies(f.file()).empty()) << "set aside for want of a key";
    EXPECT_EQ(f.logText().find("history file is unreadable"), std::string::npos) << f.logText();
    s->append(entry("meanwhile", 30));
    f.settle(*s);
    EXPECT_EQ(f.readRaw(), before) << "a save without the key went over the file";

    int changes = 0;
    const auto token = f.center.addObserver(HistoryStore::kDidChange, [&](const Notification&) { ++changes; });
    f.store->forceReadStatus(std::nullopt);
    if (held == SecretRead::Status::Locked) {
      f.now += seconds(31);  // the keyring's hold-off has passed, and it is asked at the next save
    } else {
      ASSERT_EQ(arrived.get_future().wait_for(seconds(10)), std::future_status::ready) << "the key never came";
    }
    s->saveAgain();  // as the application does when the key arrives
    f.settle(*s);
    EXPECT_EQ(ids(s->entries()), (std::vector<std::string>{"meanwhile", "old2", "old1"}));
    EXPECT_FALSE(s->fileWaitsForKey());
    EXPECT_GE(changes, 1) << "the window was not told";
    f.center.removeObserver(token);
    s.reset();
    auto reopened = f.open();
    EXPECT_EQ(ids(reopened->entries()), (std::vector<std::string>{"meanwhile", "old2", "old1"}));
  }
}

// A plain history (one of the older forms, read without a key) is no file of a key: a keyring
// that loses the key costs none of its dictations, whether the file is still in place or an
// earlier run set it aside with the sealed files. Control: the same file with the key kept.
TEST(HistoryStoreTest, PlainHistoryOutlivesALostKey) {
  const std::string a = toJson(entry("a", 3)).dump(), b = toJson(entry("b", 2)).dump(),
                    c = toJson(entry("c", 1)).dump();
  struct Case {
    const char* name;
    std::string content;
    bool setAsideEarlier;
    bool keyLost;
  };
  const std::string envelope = R"({"version":1,"entries":[)" + a + "," + b + "," + c + "]}";
  const std::string array = "[" + a + "," + b + "," + c + "]";
  const Case cases[] = {
      {"plain envelope, key kept", envelope, false, false},
      {"plain envelope", envelope, false, true},
      {"legacy array", array, false, true},
      {"plain envelope set aside earlier", envelope, true, true},
      {"legacy array set aside earlier", "\n" + array, true, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    HistoryFixture f;
    f.keychain->setSealedPaths({{f.file()}});
    ASSERT_TRUE(f.keychain->historyKey());  // the first run's key, in the keyring it records
    if (k.setAsideEarlier) {
      ASSERT_TRUE(writeFileAtomically(f.dir / "history.unreadable-1767225600000.bin", std::string_view(k.content)));
    } else {
      f.writeRaw(k.content);
    }
    if (k.keyLost) f.store->remove("Dorvu", "history-encryption-key");
    f.restartKeychain();
    f.keychain->setSealedPaths({{f.file()}});
    f.keychain->askNow();  // as the launch does: the store waits for the answer before it reads
    auto s = f.open();
    EXPECT_EQ(ids(s->entries()), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(UnreadableFileQuarantine::setAsideCopies(f.file()).empty());
    auto reopened = f.open();
    EXPECT_EQ(ids(reopened->entries()), (std::vector<std::string>{"a", "b", "c"})) << "sealed with the new key";
    EXPECT_EQ(f.readRaw().find("hello there"), std::string::npos);
  }
}

TEST(HistoryStoreTest, RecoveryMergesCopiesWithTheCurrentFile) {
  HistoryFixture f;
  f.writeSealed(f.file(), {entry("cur", 50), entry("both", 30)});
  f.writeSealed(f.dir / "history.unreadable-100.bin", {entry("both", 30), entry("lost", 40)});
  f.writeSealed(f.dir / "history.unreadable-200.bin", {entry("older", 5)});
  auto s = f.open();
  EXPECT_EQ(ids(s->entries()), (std::vector<std::string>{"cur", "lost", "both", "older"}));
  EXPECT_TRUE(UnreadableFileQuarantine::setAsideCopies(f.file()).empty());
}

TEST(HistoryStoreTest, ClearRemovesCopiesOrKeepsThemRenamedWhileTheKeyIsUnreadable) {
  {
    HistoryFixture f;
    auto s = f.open();
    std::ofstream(f.dir / "history.unreadable-1.bin") << "x";
    s->append(entry("a", 1));
    s->clear();
    f.settle(*s);
    EXPECT_TRUE(s->entries().empty());
    EXPECT_TRUE(UnreadableFileQuarantine::setAsideCopies(f.file()).empty());
    EXPECT_FALSE(std::filesystem::exists(f.dir / "history.cleared-1.bin"));
    auto reopened = f.open();
    EXPECT_TRUE(reopened->entries().empty());
  }
  {
    HistoryFixture f;
    f.store->forceReadStatus(SecretRead::Status::Locked);
    auto s = f.open();
    std::ofstream(f.dir / "history.unreadable-1.bin") << "x";
    s->clear();
    f.settle(*s);
    EXPECT_TRUE(std::filesystem::exists(f.dir / "history.cleared-1.bin"));
    EXPECT_TRUE(UnreadableFileQuarantine::setAsideCopies(f.file()).empty());
    EXPECT_NE(f.logText().find("WARN HistoryStore: cleared while the key was unreadable; "
                               "set-aside history kept on disk"),
              std::string::npos);
  }
}

TEST(HistoryStoreTest, LifetimeCountersCountWordsAndSeconds) {
  test::TempDir dir;
  UserDefaults d(dir / "settings.json", {});
  HistoryEntry e = entry("a", 0);
  e.rawText = "  hej\tdu \u00a0 där\n";
  e.durationSeconds = 1.5;
  HistoryStore::recordLifetimeStats(e, d);
  HistoryStore::recordLifetimeStats(e, d);
  EXPECT_EQ(d.integer("historyLifetimeWordsDictated"), 6);
  EXPECT_DOUBLE_EQ(d.doubleValue("historyLifetimeDictationSeconds"), 3.0);
}

TEST(HistoryStoreTest, ImplausibleLifetimeCountersAreReset) {
  struct Case {
    std::optional<int> words;
    std::optional<double> seconds;
    bool reset;
    const char* logged;
  };
  const Case cases[] = {
      {600, 60.0, true,
       "INFO Resetting implausible lifetime dictation stats (600 words / 60.0s predates the "
       "duration fix)"},
      {300, 60.0, false, nullptr},
      {10, 0.0, true, "(10 words / 0.0s predates"},
      {std::nullopt, std::nullopt, false, nullptr},
      {0, 0.0, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.value_or(-1));
    test::StoreFixture f;
    UserDefaults d(f.dir / "settings.json", {});
    if (c.words) d.set("historyLifetimeWordsDictated", *c.words);
    if (c.seconds) d.set("historyLifetimeDictationSeconds", *c.seconds);
    HistoryStore::resetImplausibleLifetimeStats(d, f.log);
    EXPECT_EQ(!d.contains("historyLifetimeWordsDictated") && c.words.has_value(), c.reset);
    if (c.logged) {
      EXPECT_NE(f.logText().find(c.logged), std::string::npos) << f.logText();
    }
    if (!c.reset) {
      EXPECT_EQ(f.logText(), "");
    }
  }
}

TEST(HistoryStoreTest, DestroyedStoreIgnoresALateLoad) {
  HistoryFixture f;
  {
    auto s = f.open(false);
    s->waitForIO();  // the load has been handed to the main queue...
  }
  f.main.drain();  // ...which runs after the store is gone
  EXPECT_EQ(f.loadedPosts, 0);
}

// Dates outside what the clock can count (about 1678 to 2262) do not read, rather than wrap
// around to another date.
TEST(HistoryEntryTest, DatesOutsideTheClocksRangeDoNotRead) {
  for (const char* text :
       {"1677-01-01T00:00:00Z", "0001-01-01T00:00:00Z", "2263-01-01T00:00:00Z", "9999-12-31T23:59:59Z"})
    EXPECT_FALSE(parseIso8601(text)) << text;
  for (const char* text : {"1679-01-01T00:00:00Z", "2261-12-31T23:59:59Z"}) {
    auto t = parseIso8601(text);
    ASSERT_TRUE(t) << text;
    EXPECT_EQ(iso8601Seconds(*t), text);
  }
  HistoryEntry e = entry("far", 0);
  auto j = nlohmann::json::parse(toJson(e).dump());
  j["timestamp"] = "9999-01-01T00:00:00Z";
  EXPECT_FALSE(historyEntryFromJson(j));
}

}  // namespace dorvu

namespace dorvu {

TEST(HistoryStoreTest, EveryChangeIsAnnouncedAndARemovedEntryComesBackInItsPlace) {
  HistoryFixture f;
  auto s = f.open();
  int changes = 0;
  const auto token = f.center.addObserver(HistoryStore::kDidChange, [&](const Notification&) { ++changes; });
  s->append(entry("a", 10));
  s->append(entry("b", 20));
  s->append(entry("c", 30));
  EXPECT_EQ(changes, 3);
  s->removeEntries("b");
  EXPECT_EQ(ids(s->entries()), (std::vector<std::string>{"c", "a"}));
  s->restore(entry("b", 20));
  EXPECT_EQ(ids(s->entries()), (std::vector<std::string>{"c", "b", "a"}));
  s->restore(entry("b", 20));  // already there: nothing twice
  EXPECT_EQ(ids(s->entries()), (std::vector<std::string>{"c", "b", "a"}));
  f.settle(*s);
  s.reset();
  auto reopened = f.open();
  EXPECT_EQ(ids(reopened->entries()), (std::vector<std::string>{"c", "b", "a"}));
  reopened->clear();
  EXPECT_EQ(changes, 6);
  f.center.removeObserver(token);
}

// The page redraws when the list stops or starts being sealed, not only at the next change: what it
// reads at each announcement is what it shows until the next one.
TEST(HistoryStoreTest, TheListSaysWhenItWaitsForTheKeyAndWhenItIsSealedAgain) {
  HistoryFixture f;
  f.store->forceReadStatus(SecretRead::Status::Locked);
  f.restartKeychain();
  auto s = f.open();
  std::vector<std::optional<std::string>> shown;
  const auto token =
      f.center.addObserver(HistoryStore::kDidChange, [&](const Notification&) { shown.push_back(s->unsavedCause()); });
  s->append(entry("while-locked", 10));
  f.settle(*s);
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back(), "The keyring didn't give Dorvu its key") << "the first dictation is not \"stored\"";
  EXPECT_FALSE(std::filesystem::exists(f.file()));

  f.store->forceReadStatus(std::nullopt);
  f.now += std::chrono::seconds(31);  // past the keyring's hold-off
  shown.clear();
  s->saveAgain();
  f.settle(*s);
  ASSERT_TRUE(std::filesystem::exists(f.file()));
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back(), std::nullopt) << "sealed now: the page says stored again";
  f.center.removeObserver(token);
}

// A dictation the full disk refused stays in the list, says it is not saved, and reaches the file
// once there is room: with the next dictation, or when the board's retry comes.
TEST(HistoryStoreTest, DictationsTheFullDiskRefusedAreWrittenWhenThereIsRoom) {
  test::SmallDisk disk;
  DORVU_NEEDS_SMALL_DISK(disk);
  HistoryFixture f;
  test::DrivenBoard board;
  auto open = [&](UnsavedChanges& on) {
    auto s = std::make_unique<HistoryStore>(HistoryStore::Deps{f.main, *f.keychain, f.defaults, f.log, f.center,
                                                               disk.path(), HistoryStore::kSessionLimit, on});
    f.settle(*s);
    return s;
  };
  // What a start of the program would read from the disk now.
  auto onDisk = [&] {
    UnsavedChanges other;
    return open(other)->entries().size();
  };
  auto s = open(board.board);
  int changes = 0;
  const auto token = f.center.addObserver(HistoryStore::kDidChange, [&](const Notification&) { ++changes; });
  for (int i = 0; i < 5; ++i) s->append(entry("e" + std::to_string(i), i));
  f.settle(*s);
  ASSERT_EQ(onDisk(), 5u);

  disk.fill();
  s->append(entry("e5", 5));
  f.settle(*s);
  EXPECT_EQ(s->entries().size(), 6u);
  EXPECT_EQ(s->unsavedCause(), "The disk is full");
  EXPECT_EQ(board.told, 1);
  EXPECT_EQ(onDisk(), 5u);
  disk.free();
  changes = 0;
  s->append(entry("e6", 6));
  f.settle(*s);
  EXPECT_EQ(onDisk(), 7u) << "the next dictation takes the one that waited with it";
  EXPECT_FALSE(s->unsavedCause());
  EXPECT_EQ(changes, 2) << "the dictation, and the list no longer waiting, so the page redraws";

  disk.fill();
  s->append(entry("e7", 7));
  f.settle(*s);
  EXPECT_EQ(board.told, 2) << "a new run of failures";
  disk.free();
  board.retriesRun();
  f.settle(*s);
  EXPECT_EQ(onDisk(), 8u) << "the board's retry wrote it";
  EXPECT_FALSE(s->unsavedCause());
  EXPECT_NE(f.logText().find("ERROR HistoryStore: failed to persist history: write "), std::string::npos);
  f.center.removeObserver(token);
}

}  // namespace dorvu
