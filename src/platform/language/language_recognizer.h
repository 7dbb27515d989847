#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dorvu::platform {

class SpellChecker;

// One language a recognizer sees in a text, with its probability among the allowed languages.
struct LanguageGuess {
  std::string code;
  double probability = 0;
  bool operator==(const LanguageGuess&) const = default;
};

// Sentence splitting and the dominant language of a text, restricted to a set of languages
// (two-letter codes; Norwegian is "no").
class LanguageRecognizer {
 public:
  virtual ~LanguageRecognizer() = default;
  virtual std::vector<std::string> sentences(std::string_view text) const = 0;
  // None when the text shows no language of the set.
  virtual std::optional<std::string> dominantLanguage(std::string_view text,
                                                      const std::set<std::string>& allowed) const = 0;
  // The allowed languages seen, most likely first, their probabilities adding up to at most 1.
  // By default the dominant language alone, with certainty.
  virtual std::vector<LanguageGuess> guesses(std::string_view text, const std::set<std::string>& allowed) const {
    if (auto l = dominantLanguage(text, allowed)) return {{*l, 1.0}};
    return {};
  }
};

// CLD2 for the language, ICU's sentence break rules for the sentences. For the guesses, where
// CLD2 is unsure of a short text (it often gives no language at all for a Nordic sentence), the
// words decide among Swedish, Norwegian, Danish and English by the dictionaries that hold them,
// and where it names one of the Nordic three, they decide among those.
class Cld2LanguageRecognizer final : public LanguageRecognizer {
 public:
  using Clock = std::chrono::steady_clock;
  // A dictionary lookup costs more the longer the word (a long compound up to tens of
  // milliseconds), and a reading of a long selection asks for each of its pieces: the words
  // looked at are at most this many of a text, spread over it, and none longer than this many
  // letters.
  static constexpr size_t kMostWordsLooked = 40;
  static constexpr size_t kLongestWordLooked = 24;
  // Words the Danish dictionary can split into parts in many ways ("styrestyrestyre...") take it
  // milliseconds each even when short: no word is looked up once this much of a text's lookups
  // has passed, and the words looked up by then decide. Ordinary words take microseconds.
  static constexpr std::chrono::milliseconds kLookupTime{10};

  // With the system's dictionaries, loaded once for the process on first use, and the steady
  // clock for the lookups' time, or this one.
  Cld2LanguageRecognizer() = default;
  explicit Cld2LanguageRecognizer(std::function<Clock::time_point()> now) : m_now(std::move(now)) {}
  // With these dictionaries, which must outlive the recognizer, and this clock for the lookups'
  // time (the steady clock when none).
  explicit Cld2LanguageRecognizer(SpellChecker& dictionaries, std::function<Clock::time_point()> now = {})
      : m_dictionaries(&dictionaries), m_now(std::move(now)) {}
  // CLD2's most likely language of the text, unrestricted, with the share of the text it
  // holds (0 to 1); none when CLD2 finds none.
  std::optional<std::pair<std::string, double>> mostLikely(std::string_view text) const;
  std::vector<std::string> sentences(std::string_view text) const override;
  std::optional<std::string> dominantLanguage(std::string_view text,
                                              const std::set<std::string>& allowed) const override;
  // CLD2's shares of the text, kept for the allowed languages and scaled to add up to 1; the
  // words' reading instead where they tell the languages apart as said above.
  std::vector<LanguageGuess> guesses(std::string_view text, const std::set<std::string>& allowed) const override;

 private:
  SpellChecker* m_dictionaries = nullptr;  // the system's when none
  std::function<Clock::time_point()> m_now;
};

}  // namespace dorvu::platform
