#pragma once
// The speech package's object interface to the text normalisation library, and the grammar
// normaliser by language. Every call goes through the library's plain C functions.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace sonvexa::tts {

// Word classes the shielding asks about; anything else is "no tag".
enum class LexicalClass { Noun, Verb, Adjective, Adverb, Other };

// A small rule-based tagger: it judges a word by the words next to it ("the period" is a noun,
// "to dash" a verb). The word starts at byte `at` of `text`.
LexicalClass lexicalClassAt(std::string_view text, size_t at);

struct ShieldedText {
  std::string text;
  std::map<std::string, std::string> placeholders;  // placeholder character -> word as written
};

class TextNormalizer {
 public:
  static TextNormalizer& shared();

  bool isNativeAvailable() const { return true; }
  bool isTnAvailable() const { return true; }

  std::string normalize(std::string_view text) const;
  std::string tnNormalize(std::string_view text) const;
  std::string tnNormalizeSentence(std::string_view text) const;
  std::string normalizeSentence(std::string_view text) const;
  std::string normalizeSentence(std::string_view text, uint32_t maxSpanTokens) const;
  // A recognition result with the text normalised; the other fields are carried over, except
  // the performance figures, which no longer describe the new text. Written for the
  // recogniser's result type without tying this library to the recogniser.
  template <typename Result>
  Result normalize(const Result& result) const {
    std::string text = normalizeResultText(result.text);
    if (text == result.text) return result;
    Result changed;
    changed.text = std::move(text);
    changed.confidence = result.confidence;
    changed.duration = result.duration;
    changed.processingTime = result.processingTime;
    changed.tokenTimings = result.tokenTimings;
    changed.ctcDetectedTerms = result.ctcDetectedTerms;
    changed.ctcAppliedTerms = result.ctcAppliedTerms;
    return changed;
  }

  void addRule(std::string_view spoken, std::string_view written) const;
  bool removeRule(std::string_view spoken) const;
  void clearRules() const;
  int64_t ruleCount() const;
  std::optional<std::string> version() const;

  static ShieldedText protectLexicalWords(std::string_view text);
  // The sentence call on a result's text; the text itself when the library gives nothing.
  std::string normalizeResultText(const std::string& text) const { return normalizeSentence(text); }
  static std::string restore(std::string text, const std::map<std::string, std::string>& placeholders);
};

namespace NemoTextNormalizer {

enum class Language { english, mandarin, japanese, french, spanish, german, hindi };

std::string_view rawValue(Language language);
std::optional<Language> languageFromRaw(std::string_view raw);
std::string normalize(std::string_view text, Language language);
inline bool isAvailable() { return true; }

}  // namespace NemoTextNormalizer

}  // namespace sonvexa::tts
