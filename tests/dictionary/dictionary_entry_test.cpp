/*
 * Checks a dictionary entry as a plain value: when its text reads as a shortcut, how it passes
 * through JSON, when another entry makes it redundant, and that equality and hash follow the same
 * fields. Entries come from a helper that gives a random id and a fixed creation time, so two
 * calls with equal arguments still give unequal entries, and a test that needs equal ones copies.
 * The larger tests take one valid value, change a single thing in a fresh copy, and expect that
 * change alone to be noticed. No state is shared between tests, so their order does not matter.
 */
#include "dictionary/dictionary_entry.h"

#include <gtest/gtest.h>

#include <functional>
#include <unordered_set>

namespace dorvu {
namespace {

DictionaryEntry make(std::string term, std::optional<std::string> replacement = std::nullopt,
                     std::vector<std::string> aliases = {}, bool matchCase = false) {
  DictionaryEntry e;
  e.id = Uuid::random();
  e.term = std::move(term);
  e.replacement = std::move(replacement);
  e.aliases = std::move(aliases);
  e.matchCase = matchCase;
  // Whole seconds, so the creation time also survives the ISO 8601 form, which carries no
  // fractions.
  e.createdAt = fromReferenceSeconds(800000000);
  return e;
}

}  // namespace

TEST(DictionaryEntryTest, ShortcutTest) {
  struct Case {
    const char* term;
    std::optional<std::string> replacement;
    bool shortcut;
  };
  // The ratios count characters other than blanks, replacement over term: "by the way" has 8
  // against 3 in "btw". The limit lies above 1.6, which is still a spelling, and below 1.8. A line
  // break decides alone: "a\nb" against "sig" is only 2 / 3 and is still a shortcut.
  const Case cases[] = {
      {"btw", "by the way", true},          // 8 / 3
      {"kubernetes", "Kubernetes", false},  // 1.0
      {"tel", "0701234567", true},          // six digits, none in the term
      {"room 101", "Room 101", false},      // digits in the term: ratio only
      {"abcde", "abcdefgh", false},         // exactly 1.6
      {"abcde", "abcdefghi", true},         // 1.8
      {"x", "", false},                     // empty replacement
      {"", "", false},
      {"", "anything", true},  // no term characters
      {"   ", "a", true},
      {"mail", "me@example.com", true},
      {"site", "https://x", true},
      {"sig", "a\nb", true},
      {"x", std::nullopt, false},
      {"rum 5", "123456", false},  // term has a digit: 6 / 4 = 1.5
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.term) + " -> " + c.replacement.value_or("<none>"));
    EXPECT_EQ(DictionaryEntry::looksLikeShortcut(c.term, c.replacement), c.shortcut);
  }
}

TEST(DictionaryEntryTest, SpokenFormsAndPurposes) {
  // The empty term and the empty alias both fall out, and the order of the rest is kept.
  auto e = make("", "x", {"a", "", "b"});
  EXPECT_EQ(e.allTerms(), (std::vector<std::string>{"a", "b"}));
  using P = DictionaryEntry::Purpose;
  // A spelling whose text looks like a shortcut is stored with no purpose, so that the purpose
  // goes on following the text. A purpose of Shortcut is stored as given.
  EXPECT_EQ(DictionaryEntry::storedPurpose(P::Spelling, "site", "https://dorvu.app"), std::nullopt);
  EXPECT_EQ(DictionaryEntry::storedPurpose(P::Spelling, "kubernetes", "Kubernetes"), P::Spelling);
  EXPECT_EQ(DictionaryEntry::storedPurpose(P::Shortcut, "kubernetes", "Kubernetes"), P::Shortcut);
  auto site = make("site", "https://dorvu.app");
  EXPECT_EQ(site.effectivePurpose(), P::Shortcut);
  // A stored purpose wins over what the text looks like.
  site.purpose = P::Spelling;
  EXPECT_EQ(site.effectivePurpose(), P::Spelling);
}

TEST(DictionaryEntryTest, RecordJsonRoundTripAndDefaults) {
  auto e = make("btw", "by the way", {"b t w"});
  e.note = "mine";
  e.lastUsedAt = fromReferenceSeconds(800000100.5);
  e.useCount = 3;
  e.spacing = DictionaryEntry::SpacingRule::Closes;
  for (DateForm form : {DateForm::ReferenceSeconds, DateForm::Iso8601}) {
    auto j = toJson(e, form);
    // Dumping and parsing again sends the record through real text, not just through the in-memory
    // JSON tree.
    auto back = dictionaryEntryFromJson(nlohmann::json::parse(j.dump()), form);
    ASSERT_TRUE(back);
    if (form == DateForm::ReferenceSeconds) {
      EXPECT_EQ(*back, e);
    } else {  // whole seconds in export files
      // The half second of 800000100.5 is dropped in this form, so comparing the whole entry would
      // fail here.
      EXPECT_EQ(back->term, e.term);
      EXPECT_EQ(referenceSeconds(*back->lastUsedAt), 800000100.0);
    }
  }
  auto j = toJson(make("word"), DateForm::ReferenceSeconds);
  // Optional fields without a value are left out of the record, while the alias list is written
  // even when empty.
  EXPECT_FALSE(j.contains("note"));
  EXPECT_FALSE(j.contains("language"));
  EXPECT_FALSE(j.contains("replacement"));
  EXPECT_TRUE(j.contains("aliases"));
  EXPECT_EQ(j["createdAt"], 800000000.0);
  // 32 hex digits and four hyphens.
  EXPECT_EQ(j["id"].get<std::string>().size(), 36u);

  // Holds just the five required keys, plus an unknown key that must be ignored and a null that
  // must read like a missing one.
  auto minimal = nlohmann::json::parse(
      R"({"id":"3F2504E0-4F89-11D3-9A0C-0305E82C3301","term":"t","enabled":true,"createdAt":0,"useCount":0,"unknown":1,"note":null})");
  auto m = dictionaryEntryFromJson(minimal, DateForm::ReferenceSeconds);
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->aliases.empty());
  EXPECT_EQ(m->spacing, DictionaryEntry::SpacingRule::KeepSpaces);
  EXPECT_FALSE(m->matchCase);
  EXPECT_FALSE(m->note);

  for (const char* key : {"id", "term", "enabled", "createdAt", "useCount"}) {
    auto broken = minimal;
    broken.erase(key);
    EXPECT_FALSE(dictionaryEntryFromJson(broken, DateForm::ReferenceSeconds)) << key;
  }
  // A key that is present with a bad value refuses the whole entry; it does not fall back to the
  // default that a missing key would get.
  for (auto [key, value] : std::vector<std::pair<const char*, nlohmann::json>>{
           {"spacing", "wide"}, {"purpose", "other"}, {"useCount", "3"}, {"aliases", "a"}, {"matchCase", 1}}) {
    auto broken = minimal;
    broken[key] = value;
    EXPECT_FALSE(dictionaryEntryFromJson(broken, DateForm::ReferenceSeconds)) << key;
  }
  // Reading is stricter than writing: the writer drops fractions of a second, the reader refuses
  // them.
  auto fraction = toJson(make("t"), DateForm::Iso8601);
  fraction["createdAt"] = "2026-01-01T10:00:00.500Z";
  EXPECT_FALSE(dictionaryEntryFromJson(nlohmann::json::parse(fraction.dump()), DateForm::Iso8601));

  auto a = make("x");
  // A copy keeps the id, so the last use is the only difference left for the comparison to find.
  auto b = a;
  b.lastUsedAt = a.createdAt;
  EXPECT_NE(a, b);
}

TEST(DictionaryEntryTest, Coverage) {
  auto word = make("Kubernetes");
  // Case is ignored in the spoken form, but having no replacement is not the same as having
  // "Kubernetes" as one.
  EXPECT_TRUE(word.isCovered(make("kubernetes")));
  EXPECT_FALSE(word.isCovered(make("kubernetes", "Kubernetes")));

  auto e = make("btw", "by the way", {"b t w"});
  // Both forms find a partner, "btw" in "BTW" and "b t w" in "B T W"; the surplus "other" does no
  // harm.
  EXPECT_TRUE(e.isCovered(make("BTW", "by the way", {"B T W", "other"})));
  EXPECT_FALSE(e.isCovered(make("btw", "By the way", {"b t w"})));  // replacement differs in case
  EXPECT_FALSE(e.isCovered(make("btw", "by the way")));             // alias has no partner
  // A case-matching entry can be covered by one that ignores case, never the other way round.
  auto exact = make("Go", "Go", {}, true);
  EXPECT_TRUE(exact.isCovered(make("go", "Go")));
  EXPECT_FALSE(make("go", "Go").isCovered(exact));
  // An entry covers itself, so code that looks for a covering entry in a list has to leave out the
  // entry it asks about.
  EXPECT_TRUE(e.isCovered(e));
}

TEST(DictionaryEntryTest, HashFollowsEveryField) {
  auto base = make("btw", "by the way", {"b t w"});
  const auto hash = std::hash<DictionaryEntry>{};
  auto copy = base;
  EXPECT_EQ(hash(copy), hash(base));

  using Change = std::function<void(DictionaryEntry&)>;
  // The empty strings matter: a note of "" is a different value from no note, and the hash must
  // tell them apart.
  const std::pair<const char*, Change> changes[] = {
      {"id", [](DictionaryEntry& e) { e.id = Uuid::random(); }},
      {"term", [](DictionaryEntry& e) { e.term = "btw2"; }},
      {"aliases", [](DictionaryEntry& e) { e.aliases.push_back("bee tee"); }},
      {"empty alias", [](DictionaryEntry& e) { e.aliases.push_back(""); }},
      {"replacement", [](DictionaryEntry& e) { e.replacement = "By the way"; }},
      {"no replacement", [](DictionaryEntry& e) { e.replacement.reset(); }},
      {"spacing", [](DictionaryEntry& e) { e.spacing = DictionaryEntry::SpacingRule::Opens; }},
      {"matchCase", [](DictionaryEntry& e) { e.matchCase = true; }},
      {"empty note", [](DictionaryEntry& e) { e.note = ""; }},
      {"empty language", [](DictionaryEntry& e) { e.language = ""; }},
      {"enabled", [](DictionaryEntry& e) { e.enabled = false; }},
      {"createdAt", [](DictionaryEntry& e) { e.createdAt += std::chrono::seconds(1); }},
      {"lastUsedAt", [](DictionaryEntry& e) { e.lastUsedAt = e.createdAt; }},
      {"useCount", [](DictionaryEntry& e) { e.useCount = 1; }},
      {"empty seedID", [](DictionaryEntry& e) { e.seedID = ""; }},
      {"purpose spelling", [](DictionaryEntry& e) { e.purpose = DictionaryEntry::Purpose::Spelling; }},
      {"purpose shortcut", [](DictionaryEntry& e) { e.purpose = DictionaryEntry::Purpose::Shortcut; }},
  };
  // Starts with the hash of the base, so an insert fails if a change leaves the hash as it was or
  // gives the same hash as an earlier change. A new field needs its own row above.
  std::unordered_set<size_t> seen{hash(base)};
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    auto changed = base;
    change(changed);
    EXPECT_NE(changed, base);
    EXPECT_TRUE(seen.insert(hash(changed)).second);
  }

  // The same text in a different field is a different entry.
  auto withNote = base;
  withNote.note = "x";
  auto withLanguage = base;
  withLanguage.language = "x";
  EXPECT_NE(hash(withNote), hash(withLanguage));

  // The base and its copy are equal and collapse into one element, which leaves two.
  std::unordered_set<DictionaryEntry> set{base, copy, withNote};
  EXPECT_EQ(set.size(), 2u);
  EXPECT_TRUE(set.contains(withNote));
  EXPECT_FALSE(set.contains(withLanguage));
}

}  // namespace dorvu
