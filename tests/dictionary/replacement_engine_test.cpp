#include "dictionary/replacement_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>

#include "dictionary/dictionary_csv.h"
#include "dictionary/dictionary_store.h"

namespace dorvu {
namespace {

using Spacing = DictionaryEntry::SpacingRule;

DictionaryEntry make(std::string term, std::optional<std::string> replacement, std::vector<std::string> aliases = {},
                     bool matchCase = false) {
  DictionaryEntry e;
  e.id = Uuid::random();
  e.term = std::move(term);
  e.replacement = std::move(replacement);
  e.aliases = std::move(aliases);
  e.matchCase = matchCase;
  return e;
}

DictionaryEntry spaced(std::string term, std::string replacement, Spacing s) {
  auto e = make(std::move(term), std::move(replacement));
  e.spacing = s;
  return e;
}

}  // namespace

TEST(ReplacementEngineTest, PhrasePass) {
  struct Case {
    const char* name;
    std::vector<DictionaryEntry> entries;
    std::string input, output;
  };
  const Case cases[] = {
      {"earliest match wins", {make("New York", "NYC"), make("York", "Yorkshire")}, "I love New York", "I love NYC"},
      {"then the next", {make("New York", "NYC"), make("York", "Yorkshire")}, "York and New York", "Yorkshire and NYC"},
      {"longer phrase wins at one position", {make("ab", "X"), make("ab cd", "Y")}, "ab cd", "Y"},
      {"equal length: earlier entry wins", {make("ab", "first"), make("AB", "second")}, "ab", "first"},
      {"match case", {make("Go", "GOLANG", {}, true)}, "go Go GO", "go GOLANG GO"},
      {"ignore case", {make("go", "Go")}, "GO go Go", "Go Go Go"},
      {"no boundary after symbols", {make("c++", "C++")}, "c++x", "C++x"},
      {"boundary inside words", {make("cat", "dog")}, "concatenate cat", "concatenate dog"},
      {"closes", {spaced("full stop", ".", Spacing::Closes)}, "it works full stop", "it works."},
      {"closes after a replacement",
       {spaced("full stop", ".", Spacing::Closes), make("works", "runs")},
       "it works full stop",
       "it runs."},
      {"opens", {spaced("open bracket", "(", Spacing::Opens)}, "open bracket note", "(note"},
      {"no cascading", {make("a", "b"), make("b", "c")}, "a b", "b c"},
      {"aliases", {make("kubernetes", "Kubernetes", {"kuber netties"})}, "use kuber netties now", "use Kubernetes now"},
      {"disabled and replacement-less entries sit out",
       {[] {
          auto e = make("x", "y");
          e.enabled = false;
          return e;
        }(),
        make("z", std::nullopt)},
       "x z",
       "x z"},
      {"unicode case folding", {make("\u00e5sa", "\u00c5sa")}, "\u00c5SA och \u00e5sa", "\u00c5sa och \u00c5sa"},
      {"empty text", {make("a", "b")}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReplacementEngine::replacePhrases(c.input, c.entries).text, c.output);
  }
}

namespace {

// A plain restatement of the phrase pass for ASCII text: at each step every phrase is searched
// afresh from the cursor, nothing cached.
std::string referencePass(const std::string& text, const std::vector<DictionaryEntry>& entries) {
  struct C {
    std::string phrase, replacement;
  };
  std::vector<C> cs;
  for (const auto& e : entries)
    for (const auto& p : e.allTerms()) cs.push_back({p, *e.replacement});
  std::stable_sort(cs.begin(), cs.end(), [](const C& a, const C& b) { return a.phrase.size() > b.phrase.size(); });
  auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
  auto matchesAt = [&](const std::string& p, size_t at, size_t cursor) {
    if (at + p.size() > text.size()) return false;
    for (size_t i = 0; i < p.size(); ++i)
      if (std::tolower(text[at + i]) != std::tolower(p[i])) return false;
    // Word boundaries, blind to what lies before the cursor.
    if (word(p.front()) && at > cursor && word(text[at - 1])) return false;
    if (word(p.back()) && at + p.size() < text.size() && word(text[at + p.size()])) return false;
    return true;
  };
  std::string out;
  size_t cursor = 0;
  while (cursor < text.size()) {
    const C* best = nullptr;
    size_t bestAt = 0;
    for (const auto& c : cs)
      for (size_t at = cursor; at < text.size(); ++at)
        if (matchesAt(c.phrase, at, cursor)) {
          if (!best || at < bestAt) best = &c, bestAt = at;
          break;
        }
    if (!best) {
      out += text.substr(cursor);
      break;
    }
    out += text.substr(cursor, bestAt - cursor) + best->replacement;
    cursor = bestAt + best->phrase.size();
  }
  return out;
}

}  // namespace

TEST(ReplacementEngineTest, PhrasePassAgreesWithAPlainSearchOnRandomText) {
  std::mt19937 rng(7);
  const std::string alphabet = "ab c.";
  const std::vector<std::string> phrases{"a", "ab", "b c", ".", "ca", "a.b", "bb"};
  for (int round = 0; round < 400; ++round) {
    std::vector<DictionaryEntry> entries;
    for (int k = 0; k < 3; ++k) entries.push_back(make(phrases[rng() % phrases.size()], "<" + std::to_string(k) + ">"));
    std::string text;
    for (int i = 0, n = static_cast<int>(rng() % 30); i < n; ++i) text += alphabet[rng() % alphabet.size()];
    SCOPED_TRACE("text '" + text + "'");
    EXPECT_EQ(ReplacementEngine::replacePhrases(text, entries).text, referencePass(text, entries));
  }
}

TEST(ReplacementEngineTest, UsedEntriesIncludeIdenticalReplacements) {
  auto same = make("Dorvu", "Dorvu");
  auto unused = make("never", "x");
  auto r = ReplacementEngine::replacePhrases("Dorvu works", {same, unused});
  EXPECT_EQ(r.text, "Dorvu works");
  EXPECT_EQ(r.usedEntries, (std::set<Uuid>{same.id}));
}

TEST(ReplacementEngineTest, AddressesAndShortcutExpansionsAreShielded) {
  auto inside = make("example", "EXAMPLE");
  auto r = ReplacementEngine::apply("mail me at anna@example.com or see www.example.com/x today example", "en",
                                    {inside}, {});
  EXPECT_EQ(r.text, "mail me at anna@example.com or see www.example.com/x today EXAMPLE");
  // Without an address marker nothing is shielded.
  EXPECT_EQ(ReplacementEngine::apply("example dot com", "en", {inside}, {}).text, "EXAMPLE dot com");

  auto shortcut = make("sig", "Best regards, Anna Example");
  shortcut.purpose = DictionaryEntry::Purpose::Shortcut;
  auto anna = make("anna", "ANNA");
  auto s = ReplacementEngine::apply("sig and anna", "en", {shortcut, anna}, {});
  EXPECT_EQ(s.text, "Best regards, Anna Example and ANNA");
  EXPECT_EQ(s.usedEntries, (std::set<Uuid>{shortcut.id, anna.id}));
}

TEST(ReplacementEngineTest, BuiltInTermsYieldToTheUsersActiveEntry) {
  auto builtIn = make("GitHub", "GitHub");
  builtIn.language = "sv";
  auto user = make("github", "Github Inc");
  user.purpose = DictionaryEntry::Purpose::Spelling;
  EXPECT_EQ(ReplacementEngine::apply("på github", "sv", {user}, {builtIn}).text, "på Github Inc");
  auto wordOnly = make("github", std::nullopt);
  EXPECT_EQ(ReplacementEngine::apply("på github", "sv", {wordOnly}, {builtIn}).text, "på GitHub");
  auto english = make("github", "GH");
  english.language = "en";
  EXPECT_EQ(ReplacementEngine::apply("på github", "sv", {english}, {builtIn}).text, "på GitHub");
}

TEST(ReplacementEngineTest, RulesRunInTheirPlaces) {
  auto seed = brandNameEntry();
  ReplacementEngine::Rules rules;
  rules.brandName = [](const std::string& t, const std::string&, const std::vector<DictionaryEntry>&) {
    return std::make_pair(t + " Dorvu", 1);
  };
  std::vector<std::string> seenByCorrection;
  rules.corrections.push_back([&](const std::string& t, const std::string&, const std::vector<DictionaryEntry>&) {
    seenByCorrection.push_back(t);
    return ReplacementEngine::PassResult{t, {}};
  });
  auto r = ReplacementEngine::apply("hej", "sv", {seed}, {}, rules);
  EXPECT_EQ(r.text, "hej Dorvu");
  EXPECT_EQ(r.brandCount, 1);
  EXPECT_TRUE(r.usedEntries.contains(seed.id));  // reported although the pass changed nothing
  EXPECT_EQ(seenByCorrection, (std::vector<std::string>{"hej Dorvu"}));
}

TEST(ReplacementEngineTest, AnyTextPassesWithoutHarm) {
  std::vector<DictionaryEntry> entries{make("a", "b"), make("\u00e5", "\u00c5"), make("x@y.z", "mail")};
  std::string big;
  for (int i = 0; i < 20000; ++i) big += "a \u00e5 \U0001F600 ";
  EXPECT_EQ(ReplacementEngine::apply("", "sv", entries, {}).text, "");
  EXPECT_EQ(ReplacementEngine::apply("...", "sv", entries, {}).text, "...");
  (void)ReplacementEngine::apply("\xff\xfe bad", "sv", entries, {});  // damaged UTF-8: no crash
  auto r = ReplacementEngine::apply(big, "sv", entries, {});
  EXPECT_EQ(r.text.size(), big.size());
  EXPECT_EQ(r.text.find("a "), std::string::npos);
  EXPECT_EQ(r.text.substr(0, 10), "b \u00c5 \U0001F600 ");
  // Private-use characters in the text survive the shielding of addresses and shortcuts.
  EXPECT_EQ(ReplacementEngine::apply("\xee\x80\x80 a@b.se \xee\x80\x81", "sv", entries, {}).text,
            "\xee\x80\x80 a@b.se \xee\x80\x81");
}

TEST(DictionaryCSVTest, RowsAndFields) {
  auto btw = make("btw", "by the way", {"b t w", ""});
  auto word = make("kubectl", std::nullopt, {"kube control"});
  auto off = make("off", "OFF");
  off.enabled = false;
  auto multi = make("sig", "Best\nregards");
  auto brand = brandNameEntry();
  brand.aliases.push_back("door");
  EXPECT_EQ(
      DictionaryCSV::text({btw, word, off, multi, brand}, {"door"}),
      "btw,by the way\nb t w,by the way\nkubectl\nsig,\"Best\nregards\"\nDorvu,Dorvu\n" + [&] {
        std::string s;
        for (size_t i = 0; i + 1 < brand.aliases.size(); ++i) s += brand.aliases[i] + ",Dorvu\n";
        return s;
      }());
  struct Case {
    std::string in, out;
  };
  for (const Case& c : {Case{"plain", "plain"}, Case{"a,b", "\"a,b\""}, Case{"say \"x\"", "\"say \"\"x\"\"\""},
                        Case{" lead", "\" lead\""}, Case{"trail\u00a0", "\"trail\u00a0\""},
                        // Other programs import the cells as they stand: nothing is put before a leading sign.
                        Case{"=SUM(A1)", "=SUM(A1)"}, Case{"+46 70", "+46 70"}, Case{"-x", "-x"},
                        Case{"@here", "@here"}, Case{"", ""}}) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(DictionaryCSV::field(c.in), c.out);
  }
  EXPECT_EQ(DictionaryCSV::text({}), "\n");
}

}  // namespace dorvu
