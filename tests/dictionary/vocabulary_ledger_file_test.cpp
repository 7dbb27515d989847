#include <gtest/gtest.h>

#include <fstream>

#include "dictionary/vocabulary_fixture.h"
#include "support/driven_board.h"
#include "support/small_disk.h"
#include "dictionary/vocabulary_ledger.h"
#include "support/tamper.h"

namespace dorvu {
namespace {

using test::at;
using test::candidate;

bool contains(const std::vector<uint8_t>& bytes, std::string_view text) {
  return std::string(bytes.begin(), bytes.end()).find(text) != std::string::npos;
}

const std::string kGood =
    R"({"version":1,"candidates":{"grafana":{"forms":{"Grafana":2},"lastSeen":"2026-01-02T03:04:05Z","rejected":false}}})";

}  // namespace

TEST(VocabularyLedgerFileTest, LedgerSurvivesARestartSealed) {
  test::LedgerFixture f;
  {
    auto l = f.open();
    EXPECT_EQ(f.loadedPosts, 1);
    EXPECT_TRUE(l->loaded());
    l->record("Kubernetes kubernetes Grafana", {}, true);
    l->setUnknownWord(true, "grafana");
    l->reject("Prometheus");
    f.settle(*l);
    EXPECT_FALSE(contains(f.rawFile(), "ubernetes"));  // sealed, not plain JSON
    EXPECT_FALSE(contains(f.rawFile(), "version"));
  }
  auto l = f.open();
  const VocabularyLedger expected = {
      {"kubernetes", candidate({{"Kubernetes", 1}, {"kubernetes", 1}}, f.clock)},
      {"grafana", candidate({{"Grafana", 1}}, f.clock, false, true)},
      {"prometheus", candidate({{"Prometheus", 0}}, f.clock, true)},
  };
  EXPECT_EQ(l->candidates(), expected);
  EXPECT_FALSE(l->mutatedBeforeLoad());
}

TEST(VocabularyLedgerFileTest, EachWriteDrawsAFreshNonce) {
  test::LedgerFixture f;
  auto l = f.make();
  const VocabularyLedger ledger = {{"grafana", candidate({{"Grafana", 1}}, at(0))}};
  ASSERT_TRUE(l->writeLedger(ledger));
  const auto first = f.rawFile();
  ASSERT_TRUE(l->writeLedger(ledger));
  EXPECT_NE(f.rawFile(), first);
  EXPECT_EQ(f.stored(), ledger);
}

TEST(VocabularyLedgerFileTest, EnvelopeLeavesOutMissingVerdictsAndFractionsOfSeconds) {
  const VocabularyLedger ledger = {
      {"grafana", candidate({{"Grafana", 2}}, at(5, 750))},
      {"kafka", candidate({{"Kafka", 7}}, at(6), true, false)},
  };
  const std::string json = VocabularyCandidates::encodeEnvelope(ledger);
  EXPECT_EQ(json.find('\n'), std::string::npos);
  EXPECT_EQ(json.find(": "), std::string::npos);
  const auto doc = nlohmann::json::parse(json);
  EXPECT_EQ(doc.at("version"), 1);
  EXPECT_FALSE(doc.at("candidates").at("grafana").contains("unknownWord"));
  EXPECT_EQ(doc.at("candidates").at("grafana").at("lastSeen"), "2026-01-01T00:00:05Z");
  EXPECT_EQ(doc.at("candidates").at("kafka").at("unknownWord"), false);

  const auto back = VocabularyCandidates::decodeEnvelope(json);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->at("grafana"), candidate({{"Grafana", 2}}, at(5)));
  EXPECT_EQ(back->at("kafka"), ledger.at("kafka"));
}

TEST(VocabularyLedgerFileTest, EnvelopeOfTheWrongShapeIsUnreadableAsAWhole) {
  ASSERT_TRUE(VocabularyCandidates::decodeEnvelope(kGood));
  auto with = [](std::string_view from, std::string_view to) {
    std::string s = kGood;
    const auto at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return s.replace(at, from.size(), to);
  };
  struct Case {
    const char* name;
    std::string json;
  };
  const Case cases[] = {
      {"notJson", "{\"version\":1,"},
      {"array", "[]"},
      {"versionMissing", with("\"version\":1,", "")},
      {"versionText", with("\"version\":1", "\"version\":\"1\"")},
      {"candidatesArray", R"({"version":1,"candidates":[]})"},
      {"formsMissing", with("\"forms\":{\"Grafana\":2},", "")},
      {"countText", with("\"Grafana\":2", "\"Grafana\":\"2\"")},
      {"countFraction", with("\"Grafana\":2", "\"Grafana\":2.5")},
      {"countNegative", with("\"Grafana\":2", "\"Grafana\":-2")},
      {"countTooLarge", with("\"Grafana\":2", "\"Grafana\":9223372036854775808")},
      {"lastSeenMissing", with("\"lastSeen\":\"2026-01-02T03:04:05Z\",", "")},
      {"lastSeenFraction", with("03:04:05Z", "03:04:05.250Z")},
      {"lastSeenOffset", with("03:04:05Z", "03:04:05+01:00")},
      {"lastSeenNumber", with("\"2026-01-02T03:04:05Z\"", "789000000")},
      {"lastSeenNoMonth13", with("2026-01-02", "2026-13-02")},
      {"rejectedMissing", with(",\"rejected\":false", "")},
      {"rejectedNumber", with("\"rejected\":false", "\"rejected\":0")},
      {"verdictText", with("\"rejected\":false", "\"rejected\":false,\"unknownWord\":\"yes\"")},
      {"recordNotObject", R"({"version":1,"candidates":{"grafana":true}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(VocabularyCandidates::decodeEnvelope(c.json));
  }
  // Members the ledger does not know are ignored; the version's value is not examined.
  const auto lenient = VocabularyCandidates::decodeEnvelope(with("\"version\":1", "\"version\":7,\"x\":0"));
  ASSERT_TRUE(lenient);
  EXPECT_EQ(lenient->at("grafana").totalCount(), 2);
}

TEST(VocabularyLedgerFileTest, MissingFileGivesAnEmptyLedgerQuietly) {
  test::LedgerFixture f;
  auto l = f.open();
  EXPECT_TRUE(l->loaded());
  EXPECT_TRUE(l->candidates().empty());
  EXPECT_EQ(f.loadedPosts, 1);
  EXPECT_TRUE(UnreadableFileQuarantine::setAsideCopies(f.file()).empty());
  EXPECT_EQ(f.logText(), "");
}

// A sealed ledger is never empty and nothing but a regular file is ours: each of these that is not
// simply empty is set aside, said, and never written over.
TEST(VocabularyLedgerFileTest, EveryDamagedFormIsSetAsideAndLogged) {
  for (const test::Damage d : test::allDamages()) {
    // An empty file holds nothing to keep: it reads as an empty ledger, quietly (the next test).
    if (d == test::Damage::Empty) continue;
    SCOPED_TRACE(test::damageName(d));
    test::LedgerFixture f;
    f.writeSealed(f.file(), kGood);
    test::damage(f.file(), d);
    const auto damaged = test::changesBytes(d) ? test::fileBytes(f.file()) : std::vector<uint8_t>();
    auto l = f.open();
    EXPECT_TRUE(l->loaded());
    EXPECT_TRUE(l->candidates().empty());
    const auto copies = UnreadableFileQuarantine::setAsideCopies(f.file());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_TRUE(test::sameKind(copies[0], d));
    if (test::changesBytes(d)) {
      EXPECT_EQ(test::fileBytes(copies[0]), damaged);
    }
    EXPECT_NE(f.logText().find("WARN VocabularyCandidates: could not read ledger ("), std::string::npos);
    l->record("Grafana", {}, true);
    f.settle(*l);
    EXPECT_TRUE(test::sameKind(copies[0], d)) << "the copy is never written over";
    l.reset();
    EXPECT_EQ(f.open()->candidates().size(), 1u);
  }
}

// A record this version cannot read costs only itself: the others load and are written again at
// once, the file as it was is set aside and logged, and that copy is never merged back.
TEST(VocabularyLedgerFileTest, ARecordThisVersionCannotReadCostsOnlyItself) {
  const std::string good = R"("grafana":{"forms":{"Grafana":2},"lastSeen":"2026-01-02T03:04:05Z","rejected":false})";
  for (const std::string& bad :
       {std::string(R"("kubectl":{"forms":{"kubectl":"2"},"lastSeen":"2026-01-02T03:04:05Z","rejected":false})"),
        std::string(R"("helm":[])"), std::string(R"("argo":7)")}) {
    SCOPED_TRACE(bad);
    test::LedgerFixture f;
    const std::string stored = R"({"version":1,"candidates":{)" + good + "," + bad + "}}";
    f.writeSealed(f.file(), stored);
    const auto sealed = f.rawFile();
    auto l = f.open();
    ASSERT_EQ(l->candidates().size(), 1u);
    EXPECT_EQ(l->candidates().begin()->first, "grafana");
    EXPECT_NE(f.logText().find("WARN VocabularyCandidates: 1 of 2 records could not be read; setting the ledger aside"),
              std::string::npos);
    const auto copies = UnreadableFileQuarantine::setAsideCopies(f.file());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(test::fileBytes(copies[0]), sealed);
    ASSERT_TRUE(f.stored());
    EXPECT_EQ(f.stored()->size(), 1u) << "the readable record is in the file again";
    l.reset();
    EXPECT_EQ(f.open()->candidates().size(), 1u);
    EXPECT_EQ(UnreadableFileQuarantine::setAsideCopies(f.file()).size(), 1u);
  }
}

TEST(VocabularyLedgerFileTest, DamagedFileIsSetAsideAndTriedAgainAtEveryLaunch) {
  struct Case {
    const char* name;
    bool sealed;
    std::string content;
  };
  const Case cases[] = {
      {"garbage", false, std::string(100, 'x')},
      {"shorterThanABox", false, "tiny"},
      {"plainJson", false, kGood},
      {"sealedWithoutVersion", true, R"({"candidates":{}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::LedgerFixture f;
    if (c.sealed) {
      f.writeSealed(f.file(), c.content);
    } else {
      std::ofstream(f.file(), std::ios::binary) << c.content;
    }
    const auto size = f.rawFile().size();
    auto l = f.open();
    EXPECT_TRUE(l->candidates().empty());
    EXPECT_TRUE(l->loaded());
    EXPECT_EQ(f.loadedPosts, 1);
    EXPECT_FALSE(std::filesystem::exists(f.file()));
    ASSERT_EQ(UnreadableFileQuarantine::setAsideCopies(f.file()).size(), 1u);
    EXPECT_NE(f.logText().find("WARN VocabularyCandidates: could not read ledger (" + std::to_string(size) +
                               " bytes); setting it aside"),
              std::string::npos);

    // The next write makes a new file; the copy stays set aside through later launches.
    l->record("Grafana", {}, true);
    f.settle(*l);
    l.reset();
    l = f.open();
    EXPECT_EQ(l->candidates().size(), 1u);
    EXPECT_EQ(UnreadableFileQuarantine::setAsideCopies(f.file()).size(), 1u);
  }
}

// The keyring is locked at one launch: the file is set aside and nothing is written in plain
// text. At a later launch with the key, the copy comes back under the records of the file.
// A keyring that has not given the key yet says nothing about the ledger: the file stays in
// place, no save goes over it, and once the key comes its words join those counted meanwhile.
TEST(VocabularyLedgerFileTest, ALedgerTheKeyringHoldsBackIsReadWhenTheKeyComesAndNothingWritesOverIt) {
  test::LedgerFixture f;
  const VocabularyLedger stored = {{"alpha", candidate({{"alpha", 3}}, at(10))},
                                   {"beta", candidate({{"Beta", 4}}, at(20))}};
  f.writeLedgerFile(f.file(), stored);
  const auto before = f.rawFile();
  f.store->forceReadStatus(SecretRead::Status::Locked);
  f.restartKeychain();
  auto l = f.open();
  EXPECT_TRUE(l->candidates().empty());
  EXPECT_EQ(f.logText().find("setting it aside"), std::string::npos) << f.logText();
  EXPECT_TRUE(UnreadableFileQuarantine::setAsideCopies(f.file()).empty());
  l->record("Gamma", {}, true);
  f.settle(*l);
  EXPECT_EQ(f.rawFile(), before) << "a save without the key went over the file";
  EXPECT_EQ(l->candidates().size(), 1u);  // kept in memory

  const int loads = f.loadedPosts;
  f.store->forceReadStatus(std::nullopt);
  f.now += std::chrono::seconds(31);  // past the keyring's hold-off
  l->keyArrived();
  f.settle(*l);
  VocabularyLedger expected = stored;
  expected.emplace("gamma", candidate({{"Gamma", 1}}, f.clock));
  EXPECT_EQ(l->candidates(), expected);
  EXPECT_GT(f.loadedPosts, loads) << "the words were read without a word to the pages";
  EXPECT_EQ(f.stored(), expected);
}

TEST(VocabularyLedgerFileTest, FirstListedCopyWinsAndUnopenableCopiesStay) {
  test::LedgerFixture f;
  f.writeLedgerFile(f.dir / "vocabulary-candidates.unreadable-100.bin", {{"alpha", candidate({{"alpha", 1}}, at(1))}});
  f.writeLedgerFile(f.dir / "vocabulary-candidates.unreadable-200.bin",
                    {{"alpha", candidate({{"ALPHA", 2}}, at(2))}, {"beta", candidate({{"beta", 2}}, at(2))}});
  std::ofstream(f.dir / "vocabulary-candidates.unreadable-300.bin", std::ios::binary) << "damaged";
  auto l = f.open();
  EXPECT_EQ(l->candidates(),
            (VocabularyLedger{{"alpha", candidate({{"alpha", 1}}, at(1))}, {"beta", candidate({{"beta", 2}}, at(2))}}));
  const auto left = UnreadableFileQuarantine::setAsideCopies(f.file());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].filename(), "vocabulary-candidates.unreadable-300.bin");
  EXPECT_NE(f.logText().find("INFO VocabularyCandidates: recovered 2 set-aside ledger(s)"), std::string::npos);
}

// A folder in the ledger's place is set aside like any damaged form; the copy it sat beside is
// then merged into a new ledger and goes, while the folder stays aside with what it held.
TEST(VocabularyLedgerFileTest, AFolderInTheLedgersPlaceIsSetAsideAndTheCopiesBesideItAreMerged) {
  test::LedgerFixture f;
  f.writeLedgerFile(f.dir / "vocabulary-candidates.unreadable-100.bin", {{"alpha", candidate({{"alpha", 1}}, at(1))}});
  std::filesystem::create_directory(f.file());
  std::ofstream(f.file() / "keep") << "x";
  auto l = f.open();
  EXPECT_EQ(l->candidates().size(), 1u);
  const auto left = UnreadableFileQuarantine::setAsideCopies(f.file());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(std::filesystem::is_directory(left[0]));
  EXPECT_TRUE(std::filesystem::exists(left[0] / "keep"));
  EXPECT_NE(f.logText().find("INFO VocabularyCandidates: recovered 1 set-aside ledger(s)"), std::string::npos);
  l->record("Gamma", {}, true);
  f.settle(*l);
  l.reset();
  EXPECT_EQ(f.open()->candidates().size(), 2u);
}

TEST(VocabularyLedgerFileTest, ChangesBeforeTheLoadWinAndAreWrittenOnceApplied) {
  test::LedgerFixture f;
  f.writeLedgerFile(f.file(), {{"grafana", candidate({{"Grafana", 7}}, at(1), false, true)},
                               {"kafka", candidate({{"Kafka", 5}}, at(1))}});
  const auto before = f.rawFile();
  auto l = f.make();
  f.clock = at(99);
  l->record("grafana", {}, true);
  l->waitForIO();
  EXPECT_TRUE(l->mutatedBeforeLoad());
  EXPECT_FALSE(l->loaded());
  EXPECT_EQ(f.rawFile(), before);  // nothing is written before the load is applied
  EXPECT_EQ(f.loadedPosts, 0);

  l->load();
  f.settle(*l);
  const VocabularyLedger expected = {{"grafana", candidate({{"grafana", 1}}, at(99))},
                                     {"kafka", candidate({{"Kafka", 5}}, at(1))}};
  EXPECT_EQ(l->candidates(), expected);
  EXPECT_EQ(f.loadedPosts, 1);
  EXPECT_EQ(f.stored(), expected);
}

TEST(VocabularyLedgerFileTest, LoadOfALedgerGoneMeanwhileIsDropped) {
  test::LedgerFixture f;
  f.writeLedgerFile(f.file(), {{"kafka", candidate({{"Kafka", 5}}, at(1))}});
  auto l = f.make();
  l->load();
  l->waitForIO();
  l.reset();
  EXPECT_EQ(f.main.drain(), 1);
  EXPECT_EQ(f.loadedPosts, 0);
}

// A rejected word comes from outside and may hold broken bytes; it must not stop every
// later write of the ledger.
TEST(VocabularyLedgerFileTest, BrokenTextInAWordDoesNotBlockWriting) {
  test::LedgerFixture f;
  auto l = f.open();
  l->record("Grafana", {}, false);
  l->reject("caf\xC3");
  f.settle(*l);
  const auto stored = f.stored();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size(), 2u);
  EXPECT_TRUE(stored->contains("grafana"));
  EXPECT_EQ(f.logText().find("ERROR"), std::string::npos);
}

// An empty ledger file is an empty ledger: no log line, nothing set aside, and the next write
// replaces it.
TEST(VocabularyLedgerFileTest, AnEmptyFileIsAnEmptyLedgerQuietly) {
  test::LedgerFixture f;
  ASSERT_TRUE(writeFileAtomically(f.file(), std::string_view("")));
  auto l = f.open();
  EXPECT_TRUE(l->loaded());
  EXPECT_TRUE(l->candidates().empty());
  EXPECT_TRUE(UnreadableFileQuarantine::setAsideCopies(f.file()).empty());
  EXPECT_TRUE(std::filesystem::exists(f.file()));
  EXPECT_EQ(f.logText(), "");
  l->record("Grafana", {}, true);
  f.settle(*l);
  l.reset();
  EXPECT_EQ(f.open()->candidates().size(), 1u);
}

// Words recorded while the disk is full stay in the ledger and reach the file when the board
// retries once there is room.
TEST(VocabularyLedgerFileTest, WordsTheFullDiskRefusedAreWrittenWhenThereIsRoom) {
  test::SmallDisk disk;
  DORVU_NEEDS_SMALL_DISK(disk);
  test::LedgerFixture f;
  test::DrivenBoard board;
  auto open = [&](UnsavedChanges& on) {
    auto l = std::make_unique<VocabularyCandidates>(VocabularyCandidates::Deps{
        f.main, *f.keychain, f.defaults, f.log, f.center, disk.path(), [&] { return f.clock; }, on});
    l->load();
    f.settle(*l);
    return l;
  };
  auto onDisk = [&] {
    UnsavedChanges other;
    return open(other)->candidates().size();
  };
  auto l = open(board.board);
  l->record("Grafana", {}, true);
  f.settle(*l);
  disk.fill();
  l->record("Kubernetes", {}, true);
  f.settle(*l);
  EXPECT_EQ(l->candidates().size(), 2u);
  EXPECT_EQ(onDisk(), 1u);
  EXPECT_EQ(board.board.pending(),
            (std::vector<UnsavedChanges::Pending>{{"the words suggested for your dictionary", "The disk is full"}}));
  disk.free();
  board.retriesRun();
  f.settle(*l);
  EXPECT_EQ(onDisk(), 2u);
  EXPECT_TRUE(board.board.pending().empty());
}

// An unreadable ledger that the disk would not let be moved is never written over: the next
// change waits on the board, and the retry moves the file and writes once the disk lets it.
TEST(VocabularyLedgerFileTest, AChangeWaitsWhileTheUnreadableLedgerCannotBeMoved) {
  test::SmallDisk disk;
  DORVU_NEEDS_SMALL_DISK(disk);
  test::LedgerFixture f;
  test::DrivenBoard board;
  const std::string damaged(10, 'x');
  ASSERT_TRUE(writeFileAtomically(disk / "vocabulary-candidates.json", damaged));
  ASSERT_TRUE(disk.readOnly(true));
  auto open = [&](UnsavedChanges& on) {
    auto l = std::make_unique<VocabularyCandidates>(VocabularyCandidates::Deps{
        f.main, *f.keychain, f.defaults, f.log, f.center, disk.path(), [&] { return f.clock; }, on});
    l->load();
    f.settle(*l);
    return l;
  };
  auto l = open(board.board);
  l->record("Grafana", {}, true);
  f.settle(*l);
  EXPECT_EQ(board.board.pending(),
            (std::vector<UnsavedChanges::Pending>{
                {"the words suggested for your dictionary", "The unreadable ledger file couldn't be moved aside"}}));
  ASSERT_TRUE(disk.readOnly(false));
  board.retriesRun();
  f.settle(*l);
  EXPECT_TRUE(board.board.pending().empty());
  const auto copies = UnreadableFileQuarantine::setAsideCopies(disk / "vocabulary-candidates.json");
  ASSERT_EQ(copies.size(), 1u) << "moved aside, not written over";
  auto kept = readWholeFile(copies.front());
  ASSERT_TRUE(kept);
  EXPECT_EQ(std::string(kept->begin(), kept->end()), damaged);
  UnsavedChanges other;
  EXPECT_EQ(open(other)->candidates().size(), 1u);
}

}  // namespace dorvu
