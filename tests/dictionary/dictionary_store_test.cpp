/*
 * Checks the dictionary store from the outside: what it loads from the settings, what each change
 * writes back, and what importing and exporting a file does to its list. Most tests build a
 * Fixture, open a store on its settings, change the list, then open a second store on the same
 * settings to see what would outlast a restart. Refused imports are checked by comparing the list
 * before and after. The stores work on settings, a log and callbacks owned by the test, so those
 * must be declared before the store and outlive it.
 */
#include "dictionary/dictionary_store.h"

#include <gtest/gtest.h>

#include <random>

#include "dictionary/dictionary_import.h"
#include "platform/atomic_file.h"
#include "platform/user_defaults.h"
#include "storage/dorvu_logger.h"
#include "support/driven_board.h"
#include "support/small_disk.h"
#include "support/tamper_settings.h"
#include "support/temp_dir.h"

namespace dorvu {
namespace {

using Purpose = DictionaryEntry::Purpose;

// Each call draws a new random id, so two entries with the same term are still different entries.
// The creation time is fixed, which makes entries equally old unless a test changes it, and gives
// the export test an exact date to expect.
DictionaryEntry make(std::string term, std::optional<std::string> replacement = std::nullopt,
                     std::vector<std::string> aliases = {}) {
  DictionaryEntry e;
  e.id = Uuid::random();
  e.term = std::move(term);
  e.replacement = std::move(replacement);
  e.aliases = std::move(aliases);
  e.createdAt = fromReferenceSeconds(800000000);
  return e;
}

std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

// The directory is declared first because the log and the settings are built from paths inside it.
// Members are destroyed in reverse order, so both are gone before the directory is.
struct Fixture {
  test::TempDir dir;
  DorvuLogger log{{dir / "Logs", false}};
  UserDefaults defaults{dir / "settings.json", {}};
  std::vector<std::string> rejected;
  // Later than the creation time make() gives, so a time stamped by the store can be told from one
  // an entry brought along.
  DictionaryEntry::Time now = fromReferenceSeconds(900000000);

  // Every call builds a new store over the same settings, so a second call stands for a restart.
  // The callbacks capture this fixture: the store must not outlive it, and a change to now is seen
  // the next time the store asks for the time.
  std::unique_ptr<DictionaryStore> open() {
    return std::make_unique<DictionaryStore>(DictionaryStore::Deps{
        defaults, log, [this](const std::string& t) { rejected.push_back(t); }, [this] { return now; }});
  }
  // Waits for the logger to go idle before reading, so lines still on their way are not missed. A
  // log file that can't be read gives an empty string, and a search in it then fails the
  // expectation instead of crashing the test.
  std::string logText() {
    log.waitIdle();
    auto b = readWholeFile(dir / "Logs" / "dorvu.log");
    return b ? std::string(b->begin(), b->end()) : "";
  }
  std::vector<std::string> terms(const DictionaryStore& s) {
    std::vector<std::string> out;
    for (const auto& e : s.entries()) out.push_back(e.term);
    return out;
  }
};

}  // namespace

TEST(DictionaryStoreTest, FirstStartIsEmptyAndWritesNothing) {
  Fixture f;
  auto s = f.open();
  EXPECT_TRUE(s->entries().empty());
  EXPECT_TRUE(f.defaults.keys().empty());
}

TEST(DictionaryStoreTest, EntriesSurviveARestartInStoreOrder) {
  Fixture f;
  auto s = f.open();
  // Added in reverse alphabetical order, so a store that sorted its entries would fail here.
  s->add(make("zeta"));
  s->add(make("alpha", "Alpha"));
  auto reopened = f.open();
  EXPECT_EQ(f.terms(*reopened), (std::vector<std::string>{"zeta", "alpha"}));
  // Compares whole entries rather than terms alone, so a field lost or altered in storage shows
  // up.
  EXPECT_EQ(reopened->entries(), s->entries());
}

TEST(DictionaryStoreTest, LegacyWordListIsMovedOverOnce) {
  Fixture f;
  // The first word is trimmed to "Dorvu". The second is a no-break space and a space, which trims
  // to nothing and is dropped, so three stored strings become two entries.
  f.defaults.set("personalDictionary", nlohmann::json::array({" Dorvu\t", "\u00a0 ", "kubectl"}));
  auto s = f.open();
  EXPECT_EQ(f.terms(*s), (std::vector<std::string>{"Dorvu", "kubectl"}));
  EXPECT_TRUE(f.defaults.data("personalDictionaryV2"));
  EXPECT_TRUE(f.defaults.contains("personalDictionary"));  // never removed
  // The old list still holds both words, so moving it over again would bring "Dorvu" back. That
  // only "kubectl" is left after reopening shows that the new record, once written, takes the old
  // list's place.
  s->remove(s->entries()[0].id);
  auto again = f.open();
  EXPECT_EQ(f.terms(*again), (std::vector<std::string>{"kubectl"}));
}

TEST(DictionaryStoreTest, DamagedRecordKeepsReadableEntriesAndSetsTheBytesAside) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string& good)> record;
    size_t kept;
  };
  const Case cases[] = {
      {"one entry lacks useCount",
       [](const std::string& good) {
         auto arr = nlohmann::json::parse(good);
         // The missing field costs only the entry that lacks it: "b" is dropped while "a" and "c"
         // load, hence 2 kept.
         arr[1].erase("useCount");
         return arr.dump();
       },
       2},
      {"an object, not an array", [](const std::string&) { return std::string(R"({"a":1})"); }, 0},
      {"not JSON", [](const std::string&) { return std::string("\x01\x02\xff", 3); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    auto good = DictionaryStore::encodeStored({make("a"), make("b"), make("c")});
    auto raw = c.record(std::string(good.begin(), good.end()));
    f.defaults.setData("personalDictionaryV2", bytes(raw));
    auto s = f.open();
    EXPECT_EQ(s->entries().size(), c.kept);
    std::string setAside;
    // The key ends in a suffix the test can't predict, so it is found by its beginning; rfind with
    // position 0 matches only at the start of the string.
    for (const auto& k : f.defaults.keys())
      if (k.rfind("personalDictionaryV2.unreadable-", 0) == 0) setAside = k;
    ASSERT_FALSE(setAside.empty());
    // The whole original record is set aside, including the entries that could be read, not just
    // the damaged part.
    EXPECT_EQ(f.defaults.data(setAside), bytes(raw));
    EXPECT_NE(f.logText().find("WARN DictionaryStore: " + std::to_string(c.kept) +
                               " entries readable; raw data kept under " + setAside),
              std::string::npos);
  }
}

// The stored list cut short, with bytes changed, or a value under the key that is not bytes at
// all: kept whole under a key of its own and logged, and the next change writes beside it.
TEST(DictionaryStoreTest, EveryDamagedFormOfTheListIsSetAsideAndNeverWrittenOver) {
  const auto good = DictionaryStore::encodeStored({make("kubectl"), make("Dorvu", "Dorvu")});
  const auto cases = test::damagedSettings(good);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    test::store(f.defaults, DictionaryStore::kRecordKey, c);
    auto s = f.open();
    EXPECT_TRUE(s->entries().empty());
    const auto aside = test::setAsideKeys(f.defaults, DictionaryStore::kRecordKey);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(f.defaults.data(aside[0]), c.kept);
    EXPECT_NE(f.logText().find("WARN DictionaryStore: "), std::string::npos);
    EXPECT_NE(f.logText().find(aside[0]), std::string::npos);
    // This is the first change after the damaged load. It writes a good record under the normal
    // key, and the bytes set aside must stay as they were.
    s->add(make("added"));
    EXPECT_EQ(f.defaults.data(aside[0]), c.kept);
    auto again = f.open();
    EXPECT_EQ(f.terms(*again), (std::vector<std::string>{"added"}));
    // The normal key now holds a readable record, so another start must not set anything aside
    // again; the keys are the same as before.
    EXPECT_EQ(test::setAsideKeys(f.defaults, DictionaryStore::kRecordKey), aside);
  }
}

TEST(DictionaryStoreTest, ActiveEntriesAndKnownTerms) {
  Fixture f;
  auto s = f.open();
  auto plain = make("plain");
  auto sv = make("svord");
  sv.language = "sv";
  auto no = make("norsk");
  no.language = "no";
  auto replaced = make("btw", "by the way", {"B T W"});
  auto disabled = make("Off", "OFF", {"Alias"});
  disabled.enabled = false;
  // One entry for each reason to be in or out: no language, the language asked for, another
  // language, a replacement text, and switched off.
  s->setEntries({plain, sv, no, replaced, disabled});
  std::vector<std::string> active;
  for (const auto& e : s->activeEntries("sv")) active.push_back(e.term);
  // "plain" has no language and so fits any request, and "svord" matches. "norsk" belongs to
  // another language, "btw" carries a replacement text, and "Off" is disabled.
  EXPECT_EQ(active, (std::vector<std::string>{"plain", "svord"}));
  EXPECT_TRUE(s->activeEntries("nb").size() == 1);  // "no" does not stand for "nb"

  auto known = s->knownTerms("sv");
  // Known terms reach wider than active ones: other languages, disabled entries, aliases and
  // replacements all count, in lower case, so "B T W" is found as "b t w". No entry here holds
  // "kubernetes"; it comes from the bundled Swedish terms, which is why the English set below
  // lacks it.
  for (const char* w : {"plain", "svord", "norsk", "btw", "b t w", "by the way", "off", "alias", "kubernetes"})
    EXPECT_TRUE(known.contains(w)) << w;
  EXPECT_FALSE(s->knownTerms("en").contains("kubernetes"));
}

TEST(DictionaryStoreTest, UseCountingUpdateToggleAndDelete) {
  Fixture f;
  auto s = f.open();
  auto a = make("a"), b = make("b");
  s->setEntries({a, b});
  s->save();
  int changes = 0;
  // Registered after the list is set up, so the count starts at zero. An empty use list and an
  // unknown id must then leave it there, as nothing has changed.
  s->observe([&] { ++changes; });
  s->recordUse({});
  s->recordUse({Uuid::random()});
  EXPECT_EQ(changes, 0);
  s->recordUse({a.id});
  EXPECT_EQ(s->entries()[0].useCount, 1);
  EXPECT_EQ(s->entries()[0].lastUsedAt, f.now);
  s->toggle(b.id);
  EXPECT_FALSE(s->entries()[1].enabled);
  // Copied after the use was counted, so the edited entry carries useCount 1 into the update. A
  // copy taken earlier would hold the old count.
  auto edited = s->entries()[0];
  edited.term = "A!";
  s->update(edited);
  s->remove(b.id);
  s->remove(Uuid::random());
  // Removing "b" reports its term through the callback. The removal of an unknown id reports
  // nothing, so there is exactly one.
  EXPECT_EQ(f.rejected, (std::vector<std::string>{"b"}));
  auto reopened = f.open();
  ASSERT_EQ(reopened->entries().size(), 1u);
  EXPECT_EQ(reopened->entries()[0].term, "A!");
  EXPECT_EQ(reopened->entries()[0].useCount, 1);
  // Use, toggle, update and removal each change the list, which makes four. The check is a lower
  // bound, so extra notifications are allowed.
  EXPECT_GE(changes, 4);
}

TEST(DictionaryStoreTest, CoveringEntryPrefersTheOlderOfTwoEquals) {
  auto older = make("btw", "by the way");
  auto newer = make("BTW", "by the way");
  newer.createdAt = older.createdAt + std::chrono::seconds(5);
  std::vector<DictionaryEntry> list{newer, older};
  // The terms differ only in case, and that is enough for one entry to cover the other. The list
  // also holds the entry being asked about, which must not count as covering itself.
  EXPECT_EQ(DictionaryStore::coveringEntry(newer, list)->id, older.id);
  EXPECT_FALSE(DictionaryStore::coveringEntry(older, list));
  // Equal times: the id that sorts first covers.
  newer.createdAt = older.createdAt;
  list = {newer, older};
  // The ids are random, so which one sorts first differs from run to run and has to be worked out
  // here. Exactly one of the pair is covered, so two equals can never rule each other out.
  const auto& first = newer.id.str() < older.id.str() ? newer : older;
  const auto& second = newer.id.str() < older.id.str() ? older : newer;
  EXPECT_EQ(DictionaryStore::coveringEntry(second, list)->id, first.id);
  EXPECT_FALSE(DictionaryStore::coveringEntry(first, list));
  auto disabled = older;
  disabled.enabled = false;
  // The same older entry covers nothing once it is disabled.
  EXPECT_FALSE(DictionaryStore::coveringEntry(newer, {disabled}));

  auto seeded = make("x", "Y"), own = make("z", "abcdefghijklmnop");
  seeded.seedID = "s";
  // Only "own" is counted: it has no seed id, and its 16-letter replacement for "z" makes it a
  // shortcut. The seeded entry appears under neither purpose.
  EXPECT_EQ(DictionaryStore::ownEntryCount(Purpose::Shortcut, {seeded, own}), 1);
  EXPECT_EQ(DictionaryStore::ownEntryCount(Purpose::Spelling, {seeded, own}), 0);
}

TEST(DictionaryStoreTest, BrandNameSeedIsOfferedOnce) {
  {
    Fixture f;
    auto s = f.open();
    s->seed(brandNameEntry());
    ASSERT_EQ(s->entries().size(), 1u);
    EXPECT_EQ(s->entries()[0].aliases.size(), 4u);
    EXPECT_TRUE(f.defaults.boolValue("dictionarySeeded_brand-name-v1"));
    // The flag in the settings outlasts the entry, so a seed the user has deleted does not come
    // back when it is offered again.
    s->remove(s->entries()[0].id);
    s->seed(brandNameEntry());
    EXPECT_TRUE(s->entries().empty());
  }
  {
    Fixture f;
    auto s = f.open();
    // An alias is enough to make the seed redundant. The flag is set all the same, although
    // nothing was added.
    s->add(make("x", std::nullopt, {"DORVU"}));
    s->seed(brandNameEntry());
    EXPECT_EQ(s->entries().size(), 1u);
    EXPECT_TRUE(f.defaults.boolValue("dictionarySeeded_brand-name-v1"));
  }
  {
    Fixture f;
    auto s = f.open();
    // Binding the reference to a member keeps a temporary entry alive for the whole block, so the
    // aliases stay valid below.
    const auto& aliases = brandNameEntry().aliases;
    // The user already has the second alias as a term of its own. The seed is still added, but
    // without that alias, leaving three of its four.
    s->add(make(aliases[1]));
    s->seed(brandNameEntry());
    ASSERT_EQ(s->entries().size(), 2u);
    EXPECT_EQ(s->entries()[1].aliases, (std::vector<std::string>{aliases[0], aliases[2], aliases[3]}));
  }
  {
    Fixture f;
    auto s = f.open();
    // Without a seed id there is nothing to remember the offer by, so the entry is not added and
    // no flag is written.
    s->seed(make("no seed id"));
    EXPECT_TRUE(s->entries().empty());
    EXPECT_TRUE(f.defaults.keys().empty());
  }
}

TEST(DictionaryStoreTest, BundledITTerms) {
  Fixture f;
  auto sv = bundledITTerms("sv", f.defaults);
  ASSERT_EQ(sv.size(), 151u);
  EXPECT_EQ(sv[0].term, "Kubernetes");
  EXPECT_EQ(sv[0].language, "sv");
  EXPECT_EQ(bundledITTerms("no", f.defaults)[5].term, sv[5].term);
  // Language codes are matched exactly: "SV" does not stand for "sv", nor "nb" for "no".
  for (const char* other : {"en", "nb", "SV"}) EXPECT_TRUE(bundledITTerms(other, f.defaults).empty());
  for (const auto& e : sv) {
    EXPECT_EQ(e.replacement, e.term);
    EXPECT_EQ(e.effectivePurpose(), Purpose::Spelling);
  }
  // The ids are the same on every call, unlike those from make(), so a bundled term can be
  // recognised by its id.
  EXPECT_EQ(bundledITTerms("sv", f.defaults)[7].id, sv[7].id);
  f.defaults.set("bundledITDictionaryEnabled", "yes");  // not a boolean: still on
  EXPECT_FALSE(bundledITTerms("sv", f.defaults).empty());
  f.defaults.set("bundledITDictionaryEnabled", false);
  EXPECT_TRUE(bundledITTerms("sv", f.defaults).empty());
}

TEST(DictionaryStoreTest, OwnExportRoundTripsAndMergesBySeed) {
  Fixture f;
  auto s = f.open();
  s->add(make("kubectl"));
  s->add(make("btw", "by the way"));
  auto file = s->exportData();
  ASSERT_TRUE(file);
  auto doc = nlohmann::json::parse(*file);
  EXPECT_EQ(doc["dorvuDictionaryVersion"], 1);
  EXPECT_EQ(doc["entries"][0]["createdAt"], "2026-05-09T06:13:20Z");  // ISO text, whole seconds
  const std::string text(file->begin(), file->end());
  // Keys sorted, pretty-printed.
  EXPECT_LT(text.find("\"dorvuDictionaryVersion\""), text.find("\"entries\""));
  EXPECT_LT(text.find("\"entries\""), text.find("\"exportedAt\""));
  EXPECT_NE(text.find("\n  \"entries\": ["), std::string::npos);

  // Importing a store's own export adds nothing: the counts are 0 added, 2 skipped, 2 in the file.
  auto same = s->importFile(*file);
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, (DictionaryImportCounts{0, 2, 2}));

  Fixture g;
  auto other = g.open();
  // Matches the file's "kubectl" despite the difference in case. Because it has a seed id, the
  // file's entry takes its place and counts as added, so the result is 2 added and 0 skipped while
  // the list grows only from one to two.
  auto seeded = make("KUBECTL", "kubectl");
  seeded.seedID = "seed";
  other->add(seeded);
  auto counts = other->importFile(*file);
  ASSERT_TRUE(counts);
  EXPECT_EQ(*counts, (DictionaryImportCounts{2, 0, 2}));
  ASSERT_EQ(other->entries().size(), 2u);
  EXPECT_EQ(other->entries()[0].id, seeded.id);  // the seeded entry is replaced in place
  EXPECT_EQ(other->entries()[0].term, "kubectl");
  // With the seed id gone, the replaced entry counts as the user's own from here on.
  EXPECT_FALSE(other->entries()[0].seedID);
}

// A list within the count a file may hold, too large to keep only beside what the user has: the
// refusal says so by size, with the file's own count, and keeps the dictionary as it was.
TEST(DictionaryStoreTest, AnImportTooLargeToKeepIsRefusedBySizeWithTheFilesOwnCount) {
  Fixture f;
  auto s = f.open();
  s->add(make("keep"));
  const auto before = s->entries();
  std::string csv = "term,replacement\n";
  // Brings the text to about 7 MB, still under 9 MB. The stored form also carries an id, a date
  // and field names for each entry, and that is what goes over.
  const std::string padding(60, 'x');
  for (int i = 0; i < 99999; ++i) csv += "word" + std::to_string(i) + padding + "\n";
  auto r = s->importFile(bytes(csv));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(DictionaryImportError::TooLarge));
  const std::string& m = r.error().message;
  EXPECT_EQ(m.rfind("This import would make your dictionary too large for Dorvu to keep: its 99999 new entries and "
                    "the 1 you have come to ",
                    0),
            0u)
      << m;
  EXPECT_NE(m.find(" MB, more than the 9 MB a dictionary can take. Nothing was imported."), std::string::npos) << m;
  // 100000 would mean that the header row, or the entry already in the dictionary, had been
  // counted among the file's new ones.
  EXPECT_EQ(m.find("100000"), std::string::npos) << m;
  EXPECT_EQ(s->entries(), before);
}

TEST(DictionaryStoreTest, BadImportsFailAndChangeNothing) {
  Fixture f;
  auto s = f.open();
  s->add(make("keep"));
  const auto before = s->entries();
  // Each bad file below is this valid export with one thing changed, so the refusal can only come
  // from that change.
  const auto exported = *s->exportData();
  auto v2 = nlohmann::json::parse(exported);
  v2["dorvuDictionaryVersion"] = 2;
  auto r2 = s->importFile(bytes(v2.dump()));
  ASSERT_FALSE(r2);
  EXPECT_TRUE(r2.error().is(DictionaryImportError::UnsupportedVersion));
  EXPECT_EQ(r2.error().message, "Dictionary file uses version 2; this Dorvu supports version 1.");

  auto noTerm = nlohmann::json::parse(exported);
  // One entry without a term refuses the whole file. Loading the stored record is more lenient and
  // drops just the entry it can't read.
  noTerm["entries"][0].erase("term");
  auto rt = s->importFile(bytes(noTerm.dump()));
  ASSERT_FALSE(rt);
  EXPECT_TRUE(rt.error().is(DictionaryImportError::Unreadable));

  std::vector<uint8_t> random;
  for (int i = 0; i < 512; ++i) random.push_back(static_cast<uint8_t>((i * 7919) % 251));
  // Makes the noise begin like a JSON object. The bytes come from a formula, so the test sees the
  // same input on every run.
  random[0] = '{';
  auto rr = s->importFile(random);
  ASSERT_FALSE(rr);
  EXPECT_TRUE(rr.error().is(DictionaryImportError::Unreadable));
  EXPECT_NE(rr.error().message.find("Dorvu can't read this file."), std::string::npos);

  // A parser that calls itself for each bracket would go 200000 levels deep and could run out of
  // stack; the import has to return an error instead.
  std::string deep(200000, '[');
  EXPECT_FALSE(s->importFile(bytes(deep)));

  // The envelope's date reads only in whole seconds and within the clock's years.
  for (const char* date : {"2026-05-09T06:13:20.5Z", "9999-01-01T00:00:00Z", "1200-01-01T00:00:00Z"}) {
    auto dated = nlohmann::json::parse(exported);
    dated["exportedAt"] = date;
    auto r = s->importFile(bytes(dated.dump()));
    ASSERT_FALSE(r) << date;
    EXPECT_TRUE(r.error().is(DictionaryImportError::Unreadable)) << date;
  }
  EXPECT_EQ(s->entries(), before);
}

// A file picked by mistake (random bytes, an archive, a picture) is refused whole; a word list with
// a stray tab is still read.
TEST(DictionaryStoreTest, BinaryFilesAreUnreadableAndAddNothing) {
  std::vector<uint8_t> noise(64 * 1024);
  // The fixed seed gives the same sequence on every platform, so a failure can be repeated.
  std::mt19937 gen(12);
  for (auto& b : noise) b = static_cast<uint8_t>(gen());
  // A stored zip of one file, "words.txt" holding "alpha\nbeta\n".
  std::vector<uint8_t> zip = {'P',  'K',  0x03, 0x04, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x21,
                              0x00, 0x9C, 0x5F, 0x3C, 0x1E, 0x0B, 0x00, 0x00, 0x00, 0x0B, 0x00, 0x00, 0x00,
                              0x09, 0x00, 0x00, 0x00, 'w',  'o',  'r',  'd',  's',  '.',  't',  'x',  't'};
  for (char c : std::string("alpha\nbeta\n")) zip.push_back(static_cast<uint8_t>(c));
  for (char c : std::string("PK\x01\x02\x1E\x03\x0A")) zip.push_back(static_cast<uint8_t>(c));
  zip.insert(zip.end(), 30, 0x00);
  for (char c : std::string("PK\x05\x06")) zip.push_back(static_cast<uint8_t>(c));
  zip.insert(zip.end(), 18, 0x00);
  // The signature and header chunk of a 1 x 1 PNG, then its pixel and end chunks.
  const std::vector<uint8_t> png = {0x89, 'P',  'N',  'G',  0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 'I',  'H',
                                    'D',  'R',  0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
                                    0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00, 0x00, 0x00, 0x0A, 'I',  'D',  'A',  'T',  0x78,
                                    0x9C, 0x63, 0x00, 0x01, 0x00, 0x00, 0x05, 0x00, 0x01, 0x0D, 0x0A, 0x2D, 0xB4, 0x00,
                                    0x00, 0x00, 0x00, 'I',  'E',  'N',  'D',  0xAE, 0x42, 0x60, 0x82};
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {{"random bytes", noise}, {"zip", zip}, {"png", png}};
  Fixture f;
  {
    auto s = f.open();
    s->add(make("keep"));
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      auto r = s->importFile(c.bytes);
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().is(DictionaryImportError::Unreadable));
      EXPECT_EQ(f.terms(*s), (std::vector<std::string>{"keep"}));
    }
  }
  // Opening again checks the stored record too, not just the list in memory.
  auto reopened = f.open();
  EXPECT_EQ(f.terms(*reopened), (std::vector<std::string>{"keep"}));

  // The tab ends the term, so the first line becomes "kubectl" and not the whole line.
  auto r = reopened->importFile(bytes("kubectl\tKubectl\nnginx\n"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->added, 2);
  EXPECT_EQ(f.terms(*reopened), (std::vector<std::string>{"keep", "kubectl", "nginx"}));
}

// A word list cut short by a quote never closed keeps its complete rows and names the cut row.
// The rows the open quote swallowed count among the file's rows, not among the skipped ones.
TEST(DictionaryStoreTest, AWordListCutByAnOpenQuoteKeepsItsCompleteRows) {
  struct Case {
    const char* file;
    DictionaryImportCounts counts;
  };
  // The counts are rows added, rows skipped, rows in the file, the row where the open quote
  // starts, and the rows lost from there on. In the last case "alpha" and "beta" are added, ",x"
  // is skipped for having no term, and the quote opens on row 4 and swallows "gamma", "epsilon"
  // and "zeta". The blank line is not counted, so 2 + 1 + 3 = 6.
  const Case cases[] = {
      {"alpha\nbeta\n\"gamma,delta\n", {2, 0, 3, 3, 1}},
      {"alpha\nbeta\n\"gamma,delta\nepsilon\n", {2, 0, 4, 3, 2}},
      {"alpha\n,x\nbeta\n\"gamma\n\nepsilon\nzeta", {2, 1, 6, 4, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Fixture f;
    auto s = f.open();
    s->add(make("keep"));
    auto counts = s->importFile(bytes(c.file));
    ASSERT_TRUE(counts);
    EXPECT_EQ(*counts, c.counts);
    EXPECT_EQ(f.terms(*s), (std::vector<std::string>{"keep", "alpha", "beta"}));
  }
}

TEST(DictionaryStoreTest, ForeignWordListAddsRepeatsOnce) {
  Fixture f;
  auto s = f.open();
  s->add(make("known", std::nullopt, {"alias"}));
  // "kubernetes" repeats the row above it and "ALIAS" matches an alias already in the list, both
  // regardless of case. Two rows are added and two skipped out of four, and the first spelling in
  // the file is the one kept.
  auto counts = s->importFile(bytes("Kubernetes\nkubernetes\nALIAS\nnew word\n"));
  ASSERT_TRUE(counts);
  EXPECT_EQ(*counts, (DictionaryImportCounts{2, 2, 4}));
  EXPECT_EQ(f.terms(*s), (std::vector<std::string>{"known", "Kubernetes", "new word"}));
  EXPECT_EQ(s->entries()[1].createdAt, f.now);  // one moment for the whole file
  EXPECT_EQ(s->entries()[2].createdAt, f.now);
}

// The record lives in the settings file: an import that would push it past what that file can
// hold is refused whole, and a large one that fits survives the next start.
TEST(DictionaryStoreTest, ImportPastTheStoredLimitIsRefusedAndLargeOneSurvives) {
  auto wordList = [](int count, const std::string& prefix) {
    std::string text;
    for (int i = 0; i < count; ++i) text += prefix + std::to_string(i) + "\n";
    return bytes(text);
  };
  Fixture f;
  auto s = f.open();
  s->add(make("keep"));
  // The text itself is under 700 KB. It is the size of the entries as stored that passes the
  // limit.
  auto refused = s->importFile(wordList(70000, "word"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(DictionaryImportError::TooLarge));
  EXPECT_NE(refused.error().message.find("Nothing was imported"), std::string::npos);
  EXPECT_EQ(f.terms(*s), std::vector<std::string>{"keep"});

  // A list far past it (16 MiB of words) is refused once the readers reach their bound.
  auto huge = s->importFile(wordList(2000000, "w"));
  ASSERT_FALSE(huge);
  EXPECT_TRUE(huge.error().is(DictionaryImportError::TooLarge));
  EXPECT_NE(huge.error().message.find("more entries than your dictionary can keep"), std::string::npos)
      << huge.error().message;
  EXPECT_EQ(f.terms(*s), std::vector<std::string>{"keep"});

  auto counts = s->importFile(wordList(40000, "term"));
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->added, 40000);
  // A second settings object reads the file from disk, so the 40001 entries, the imported ones and
  // "keep", are shown to have been written and not just held in memory by the first.
  UserDefaults reread{f.dir / "settings.json", {}};
  auto again = std::make_unique<DictionaryStore>(DictionaryStore::Deps{reread, f.log, {}, [&] { return f.now; }});
  EXPECT_EQ(again->entries().size(), 40001u);
  EXPECT_FALSE(std::filesystem::exists(f.dir / "settings.json.damaged"));
}

// A word added to the dictionary while the disk of the settings is full is kept for the run and
// reaches the settings file once there is room and the board retries.
TEST(DictionaryStoreTest, AnEntryAddedOnAFullDiskIsWrittenWhenThereIsRoom) {
  test::SmallDisk disk;
  DORVU_NEEDS_SMALL_DISK(disk);
  test::DrivenBoard board;
  DorvuLogger log{{disk / "Logs", true}};
  UserDefaults defaults(disk / "settings.json", {}, board.board);
  // The store is built directly in the caller's variable, so returning it by value needs neither a
  // copy nor a move.
  auto open = [&](UserDefaults& d) { return DictionaryStore(DictionaryStore::Deps{d, log, {}, {}}); };
  auto store = open(defaults);
  store.add(make("Kubernetes"));
  disk.fill();
  // The long replacement makes the new settings file some 20000 bytes larger, so the write can't
  // succeed by fitting into a little leftover space.
  store.add(make("Grafana", std::string(20000, 'g')));
  EXPECT_EQ(store.entries().size(), 2u);
  // Reads the file through settings and a list of unsaved changes of its own, so the result shows
  // what is on the disk and the board under test is left alone.
  auto onDisk = [&] {
    UnsavedChanges other;
    UserDefaults read(disk / "settings.json", {}, other);
    return open(read).entries().size();
  };
  // The failed write has left the earlier file whole: "Kubernetes" can still be read from it while
  // the store holds both entries.
  EXPECT_EQ(onDisk(), 1u);
  EXPECT_EQ(board.board.pending(), (std::vector<UnsavedChanges::Pending>{{"your settings", "The disk is full"}}));
  disk.free();
  // Nothing touches the store after the disk is freed, so the second entry can reach the file only
  // through the board's retry.
  board.retriesRun();
  EXPECT_EQ(onDisk(), 2u);
}

}  // namespace dorvu
