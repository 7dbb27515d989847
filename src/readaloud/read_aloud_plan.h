#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvu::platform {
class LanguageRecognizer;
}

namespace dorvu::readaloud {

// One piece of text to read, already in its spoken form, with its language: "sv", "no", "da"
// or "en".
struct ReadAloudChunk {
  std::string text;
  std::string language;
  bool operator==(const ReadAloudChunk&) const = default;
};

// Cuts a text into a short first chunk (so that speech starts quickly) and long later ones (so
// that the cloud voice gets few, natural requests), finds each chunk's language among Swedish,
// Norwegian, Danish and English, carrying the last language over where a piece is too short or
// unclear, and rewrites each chunk into its spoken form. Lengths count user-perceived
// characters.
class ReadAloudPlan {
 public:
  using PreferredLanguages = std::function<std::vector<std::string>()>;
  static constexpr size_t kFirstLimit = 300;
  static constexpr size_t kRestLimit = 1500;
  // A piece is tagged only when the recognizer is at least this sure.
  static constexpr double kMinProbability = 0.6;

  // `preferred` gives the user's languages in order ("sv-SE"); none stands for "en".
  explicit ReadAloudPlan(const platform::LanguageRecognizer& recognizer, PreferredLanguages preferred = {});

  // A language code or locale identifier reduced to "sv", "no", "da" or "en"; any other falls
  // to the user's first preferred language, and to "en" when that gives none of the four.
  std::string baseLanguage(std::string_view value) const;
  // Lines, then the sentences of each line, trimmed of blanks and tabs, empty ones left out.
  std::vector<std::string> sentences(std::string_view text) const;
  // A sentence longer than `limit` cut at blanks into pieces of at most `limit` (a single longer
  // word stays whole).
  static std::vector<std::string> split(std::string_view sentence, size_t limit);
  // The first piece alone, then the rest grouped up to `rest` characters.
  std::vector<std::string> pieces(std::string_view text, size_t first = kFirstLimit, size_t rest = kRestLimit) const;
  // The piece's language, or `fallback` when it has fewer than three words or is not clear. A
  // piece mostly in Chinese characters is Japanese ("ja") with kana among them, else Mandarin
  // ("zh"), whatever its length.
  std::string language(std::string_view piece, std::string_view fallback) const;
  static std::optional<std::string> scriptLanguage(std::string_view piece);
  // The chunks of a text to read; none when there is nothing to read.
  std::vector<ReadAloudChunk> chunks(std::string_view text, std::string_view baseLanguage) const;

  static size_t characters(std::string_view text);

 private:
  const platform::LanguageRecognizer& m_recognizer;
  PreferredLanguages m_preferred;
};

}  // namespace dorvu::readaloud
