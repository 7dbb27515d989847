/*
 * Feeds the text rules with random mixtures of their trigger words and broken input, then runs
 * them from several threads. The first test sends each stitched text through the address, brand,
 * digit and command rules separately, where a count of zero must go with an unchanged text, and
 * through the fact checks against a neighbouring text. The second chains the four rewriting rules,
 * records the answers once on the main thread, and expects six threads to repeat them exactly.
 */
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "text/brand_name.h"
#include "text/dictation_commands.h"
#include "text/digit_runs.h"
#include "text/fact_guard.h"
#include "text/internal/top_level_domains.h"
#include "text/spoken_addresses.h"
#include "text/spoken_digits.h"

namespace dorvu::text {
namespace {

// Texts stitched from the words every rule reacts to, punctuation, other scripts, emoji and
// malformed bytes: each rule must come back with a text, and leave it alone when it reports no work.
std::vector<std::string> stitchedTexts() {
  const std::vector<std::string> pieces = {"dörva",
                                           "Dörva",
                                           "derja",
                                           "dörvaappen",
                                           "Dörva-appen",
                                           "jämför",
                                           "med",
                                           "testar",
                                           "använder",
                                           "i",
                                           "snabel-a",
                                           "snabel",
                                           "a",
                                           "at",
                                           "punkt",
                                           "punkt.",
                                           "com",
                                           "se",
                                           "www",
                                           "krøll",
                                           "alfa",
                                           "@",
                                           "/",
                                           "noll",
                                           "ett",
                                           "två",
                                           "tjugo",
                                           "tre",
                                           "one",
                                           "o",
                                           "ring",
                                           "kod",
                                           "pin",
                                           "1234",
                                           "070-123",
                                           "45",
                                           "67",
                                           "+46",
                                           "ny rad.",
                                           "New line,",
                                           "bullet list.",
                                           "in brackets",
                                           "close bracket",
                                           "i parentes",
                                           "Scratch that.",
                                           "inte",
                                           "not",
                                           "don't",
                                           "ne",
                                           "pas",
                                           "nej",
                                           "sorry",
                                           "måndag",
                                           "Anna",
                                           "Lisa",
                                           "fan",
                                           "komma",
                                           "halv",
                                           "kvart",
                                           "2024-03-05",
                                           "3,5",
                                           "14:30",
                                           "“",
                                           "”",
                                           "(",
                                           ")",
                                           "…",
                                           "—",
                                           "\n",
                                           "\t",
                                           " ",
                                           ",",
                                           ".",
                                           "?",
                                           "🙂",
                                           "👍🏽",
                                           "Привет",
                                           "你好",
                                           "مرحبا",
                                           "e\u0301",
                                           "\xff",
                                           "\xc3",
                                           "\xe2\x80",
                                           "<output>",
                                           "zzsifferzz"};
  // With a fixed seed mt19937 yields the same sequence everywhere, and plain remainders avoid the
  // standard distributions, whose results may differ between libraries. A failing index therefore
  // names the same text on the next run.
  std::mt19937 rng(7);
  // Fixed edge cases come ahead of the random ones: empty, blank, punctuation alone, and a
  // thousand dots in a row.
  std::vector<std::string> texts = {"", " ", "\n\n", ".", "...!?", "🙂", std::string(1000, '.')};
  for (int i = 0; i < 300; ++i) {
    std::string t;
    const size_t words = 1 + rng() % 40;
    for (size_t k = 0; k < words; ++k) {
      t += pieces[rng() % pieces.size()];
      // About one joint in three gets no space, so pieces fuse: "snabel" and "a" can become
      // "snabela", and a cut character can run into the next piece's bytes.
      if (rng() % 3 != 0) t += ' ';
    }
    texts.push_back(t);
  }
  // One text of at least 100,000 bytes, so the rules must also finish on long input.
  std::string big;
  while (big.size() < 100000) big += pieces[rng() % pieces.size()] + " ";
  texts.push_back(big);
  return texts;
}

TEST(RobustnessTest, EveryRule_AcceptsAnyText) {
  const auto texts = stitchedTexts();
  // The aliases "derja" and "Dörva" also occur among the pieces, so the entries come into play in
  // the stitched texts.
  const std::vector<DictionaryTerm> entries = {
      {"Dörva Cup", {"derja"}, std::string("Cup"), false, std::nullopt, true, std::nullopt},
      {"Dorvu", {"Dörva"}, std::string("Dorvu"), true, std::nullopt, true, std::string("brand-name-v1")}};
  // Codes such as "auto" and the empty one must work too; with eight codes and 308 texts the body
  // runs 2,464 times.
  for (const char* language : {"sv", "no", "nb", "da", "en", "auto", "fr", ""}) {
    for (size_t i = 0; i < texts.size(); ++i) {
      const std::string& text = texts[i];
      SCOPED_TRACE(std::string(language) + " #" + std::to_string(i));
      // Each rule gets the untouched text, not the previous rule's result, so a failure points to
      // one rule.
      const auto addresses = SpokenAddresses::apply(text, language);
      if (addresses.count == 0) {
        EXPECT_EQ(addresses.text, text);
      }
      const auto brand = BrandName::apply(text, language, entries);
      if (brand.count == 0) {
        EXPECT_EQ(brand.text, text);
      }
      const auto digits = SpokenDigits::apply(text, language);
      if (digits.written == 0) {
        EXPECT_EQ(digits.text, text);
      }
      const auto commands = DictationCommands::apply(text, language);
      if (commands.commands.empty()) {
        EXPECT_EQ(commands.text, text);
      }
      // The neighbour serves as the other text, and the remainder wraps the last index to 0.
      const auto verdict = FactGuard::check(text, texts[(i + 1) % texts.size()], language);
      // The two flags must differ: an accepted verdict carries no rejection, a refused one must
      // carry its reason.
      EXPECT_NE(verdict.accepted, verdict.rejection.has_value());
      // A text must agree with itself on numbers, whatever bytes it holds.
      EXPECT_TRUE(DigitRuns::sameNumbers(text, text, language, false));
      // The result is dropped; the call just has to return.
      FactGuard::namesNotSaid(text, texts[(i + 3) % texts.size()], language);
    }
  }
}

}  // namespace
}  // namespace dorvu::text

namespace dorvu::text {
namespace {

// The rules share their tables and compiled patterns between threads; answers must not depend on
// which thread asks first.
TEST(RobustnessTest, ConcurrentCalls_GiveTheSameAnswers) {
  const std::vector<std::pair<std::string, std::string>> inputs = {
      {"sv",
       "Min mejl är anna snabel-a firma punkt se. Ny rad. Jag testar dörva. Ring noll sju noll ett två tre fyra fem sex."},
      {"en", "Call zero seven seven one two three four five six. New paragraph. Visit www dot example dot com."},
      {"no", "Derja er bra, i parentes veldig bra. Ny linje. Kode null ni to tre fire."},
  };
  // Order matters, as each step reads the text the one before it wrote. The fact check then sets
  // the original against the final text, and its verdict joins the returned string, so a change in
  // either shows up.
  auto run = [&](const std::pair<std::string, std::string>& in) {
    auto a = SpokenAddresses::apply(in.second, in.first);
    auto b = BrandName::apply(a.text, in.first, {});
    auto c = SpokenDigits::apply(b.text, in.first);
    auto d = DictationCommands::apply(c.text, in.first);
    const auto verdict = FactGuard::check(in.second, d.text, in.first);
    return d.text + "|" + (verdict.rejection ? verdict.rejection->description() : "accepted");
  };
  std::vector<std::string> expected;
  for (const auto& in : inputs) expected.push_back(run(in));
  // Sized up front, with one inner vector per thread: no two threads write to the same one, so no
  // lock is needed, but the outer vector must not grow while they run.
  std::vector<std::vector<std::string>> results(6);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < results.size(); ++t) {
    // t is copied because the loop changes it while the thread runs; the references stay valid
    // since the threads are joined in this scope.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        for (const auto& in : inputs) results[t].push_back(run(in));
      }
    });
  }
  for (auto& th : threads) th.join();
  for (const auto& r : results) {
    // 20 rounds of 3 inputs make 60 answers; a thread that recorded fewer would otherwise pass
    // unnoticed.
    ASSERT_EQ(r.size(), 20 * inputs.size());
    // Answer 4 belongs to the second round's second input, so it is held against expected[1].
    for (size_t k = 0; k < r.size(); ++k) EXPECT_EQ(r[k], expected[k % inputs.size()]);
  }
  // Pins the size of the table, so adding or removing a domain means changing this number.
  EXPECT_EQ(knownTopLevelDomains().size(), 101u);
}

}  // namespace
}  // namespace dorvu::text
