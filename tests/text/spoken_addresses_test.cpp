/*
 * Checks how spoken e-mail and web addresses are turned into written ones, comparing both the text
 * and the number of rewrites. expectCases() runs a table through SpokenAddresses::apply; the
 * tables go from clear at signs, through the weak "at" that needs context, to web addresses. A
 * long text and malformed snippets follow, and the last test looks below apply() at how one token
 * splits into atoms.
 */
#include "text/spoken_addresses.h"

#include <string>
#include <utility>
#include <vector>

#include "text/internal/address_atoms.h"

#include <gtest/gtest.h>

namespace dorvu::text {
namespace {

struct Case {
  const char* language;
  const char* spoken;
  const char* written;
  // Counts rewrites, not addresses found: one already written out gives 0.
  int count;
};

void expectCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.language) + ": " + c.spoken);
    const auto result = SpokenAddresses::apply(c.spoken, c.language);
    EXPECT_EQ(result.text, c.written);
    EXPECT_EQ(result.count, c.count);
  }
}

TEST(SpokenAddressesTest, EmailAddresses) {
  // "Punkt c" is completed to .se in Swedish and left alone in English. A missing at sign is
  // accepted before gmail but not before example. The pronoun "mig" is not taken as the name part,
  // and a line break inside the address blocks it. A second ending is kept for .co.uk but left as
  // words in "se punkt com". A trailing "/en" is dropped, while "/eng" blocks the rewrite.
  expectCases({
      {"sv", "support snabel-a example punkt com", "support@example.com", 1},
      {"sv", "support, snabel-a, example punkt com", "support@example.com", 1},
      {"sv", "support@example punkt com", "support@example.com", 1},
      {"sv", "support@example.com", "support@example.com", 0},
      {"sv", "min mejl är support at example punkt com", "min mejl är support@example.com", 1},
      {"sv", "support punkt info at example punkt com", "support.info@example.com", 1},
      {"sv", "support punkt info gmail punkt com", "support.info@gmail.com", 1},
      {"sv", "support punkt info example punkt com", "support punkt info example punkt com", 0},
      {"sv", "support snabel-a example punkt c", "support@example.se", 1},
      {"en", "support snabel-a example punkt c", "support snabel-a example punkt c", 0},
      {"sv", "support snabel-a example punkt co punkt uk", "support@example.co.uk", 1},
      {"sv", "support snabel-a example punkt se punkt com", "support@example.se punkt com", 1},
      {"sv", "support snabel-a example punkt\nse", "support snabel-a example punkt\nse", 0},
      {"sv", "support snabel-a example punkt se/en", "support@example.se", 1},
      {"sv", "support snabel-a example punkt se/eng", "support snabel-a example punkt se/eng", 0},
      {"sv", "skriv till mig snabel-a example punkt com", "skriv till mig snabel-a example punkt com", 0},
      {"no", "support krøll", "support krøll", 0},
      {"no", "post krøll alfa firma punkt no", "post@firma.no", 1},
      {"sv", "anna snabel a firma punkt se", "anna@firma.se", 1},
      {"sv", "supportsnabel-aexample.com", "support@example.com", 1},
      {"sv", "mejla anna.infoatexample.se", "mejla anna.info@example.se", 1},
      {"sv", "mejla support.infoatexample.se", "mejla support.infoatexample.se", 0},
      {"sv", "anna.infoatexample.se idag", "anna.infoatexample.se idag", 0},
      {"en", "mejla support.infoatexample.se", "mejla support.infoatexample.se", 0},
      {"sv", "kontakta oss på anna punkt berg snabel-a firma punkt se.", "kontakta oss på anna.berg@firma.se.", 1},
      // A decomposed umlaut is part of its letter, not a break in the word.
      {"sv", "jo\u0308rgen snabel-a firma punkt se", "jo\u0308rgen@firma.se", 1},
  });
}

TEST(SpokenAddressesTest, WeakAtSign_NeedsContext) {
  // Without a cue the name is left alone, though the domain may still be written: "ring anna at
  // gmail.com" counts 1. A cue can be a verb such as "mejla" or words such as "my email is";
  // "anna2 at firma punkt se" has none and stays as it is, yet "mejla" in front makes it an
  // address.
  expectCases({
      {"sv", "mejla mig på anna punkt berg at gmail punkt com", "mejla mig på anna.berg@gmail.com", 1},
      {"sv", "ring anna at gmail punkt com", "ring anna at gmail.com", 1},
      {"sv", "anna2 at firma punkt se", "anna2 at firma punkt se", 0},
      // A contact verb followed by "av" leads in the address before the preposition.
      {"sv", "hör av dig på anna.berg at gmail punkt com", "hör av dig på anna.berg@gmail.com", 1},
      {"sv", "mejla anna2 at firma punkt se", "mejla anna2@firma.se", 1},
      {"en", "my email is bob at example dot com", "my email is bob@example.com", 1},
      {"en", "look at example dot com", "look at example.com", 1},
  });
}

TEST(SpokenAddressesTest, WebAddresses) {
  // "example punkt com" is enough by itself, but "example punkt se" needs a leading www or a path
  // after it. Four w's are cut to three and count as a rewrite, brackets and the final period stay
  // outside the address, and two addresses in one sentence count 2.
  expectCases({
      {"sv", "", "", 0},
      {"sv", "   ", "   ", 0},
      {"sv", "www punkt example punkt se", "www.example.se", 1},
      {"sv", "www.example.se", "www.example.se", 0},
      {"sv", "wwww.example.se", "www.example.se", 1},
      {"sv", "besök example punkt com", "besök example.com", 1},
      {"sv", "example punkt se", "example punkt se", 0},
      {"sv", "example punkt se snedstreck support", "example.se/support", 1},
      {"sv", "(www punkt example punkt se).", "(www.example.se).", 1},
      {"sv", "skicka till support at example punkt com", "skicka till support at example.com", 1},
      {"sv", "www punkt example punkt\nse", "www punkt example punkt\nse", 0},
      {"sv", "www punkt a punkt se och mejl: b snabel-a c punkt se", "www.a.se och mejl: b@c.se", 2},
      {"sv", "vi ses punkt Sedan går vi", "vi ses punkt Sedan går vi", 0},
  });
}

TEST(SpokenAddressesTest, AnyText_PassesWithoutCrash) {
  std::string big;
  // The trailing "punkt" and line break must not tie one round to the next, or the count would
  // miss 5000.
  for (int i = 0; i < 5000; ++i) big += "anna snabel-a bolag punkt se 🙂 punkt\n";
  const auto result = SpokenAddresses::apply(big, "sv");
  EXPECT_EQ(result.count, 5000);
  // Symbols with nothing around them, an unfinished address and bytes that are not UTF-8.
  for (const std::string text :
       {"@", "snabel", "punkt punkt punkt", ". . .", "@@@...", "\xff@\xfe.se", "a@", "krøll"}) {
    SCOPED_TRACE(text);
    const auto r = SpokenAddresses::apply(text, "sv");
    // Works both ways: no count without a change, and no change without a count.
    EXPECT_EQ(r.count == 0, r.text == text);
  }
}

}  // namespace
}  // namespace dorvu::text

namespace dorvu::text {
namespace {

// How one written-together token breaks into atoms: a spoken symbol at its end is split off, a
// word that merely ends like one stays whole.
TEST(SpokenAddressAtomsTest, CompoundsAtTheEndOfAWord) {
  namespace internal = SpokenAddresses::internal;
  using internal::AtomKind;
  struct Case {
    const char32_t* token;
    std::vector<std::pair<AtomKind, std::u32string>> atoms;
  };
  // "infounderstreck" gives two atoms, "info" and the symbol; "hyphenate" opens with a symbol's
  // word and still gives one.
  const std::vector<Case> cases = {
      {U"infounderstreck", {{AtomKind::Word, U"info"}, {AtomKind::Underscore, U"understreck"}}},
      {U"hyphenate", {{AtomKind::Word, U"hyphenate"}}},
  };
  for (const Case& c : cases) {
    const auto tokens = internal::tokenize(c.token);
    // The tokens hold no spaces, so one must come back; the check also guards tokens[0] below.
    ASSERT_EQ(tokens.size(), 1u);
    const auto atoms = internal::atomsOf(tokens[0], 0, "sv");
    // Equal sizes keep c.atoms[i] in range.
    ASSERT_EQ(atoms.size(), c.atoms.size());
    for (size_t i = 0; i < atoms.size(); ++i) {
      EXPECT_EQ(atoms[i].kind, c.atoms[i].first) << i;
      // Symbol atoms are compared by kind alone; their text in the table is not checked.
      if (c.atoms[i].first == AtomKind::Word) {
        EXPECT_TRUE(atoms[i].text == c.atoms[i].second) << i;
      }
    }
  }
}

}  // namespace
}  // namespace dorvu::text
