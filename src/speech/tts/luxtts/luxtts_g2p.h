#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "speech/foundation/result.h"

namespace sonvexa::tts {

// English text to the phoneme string the LuxTTS models speak: punctuation and abbreviations
// cleaned, numbers written out, words looked up in a pronunciation lexicon with
// context-dependent variants, multi-word phrases, homographs chosen by a simple tag, and
// spelling for unknown words. Immutable once loaded; safe to share between threads.
class LuxTtsG2p {
 public:
  // One lexicon line: the default reading and the variants used in context.
  struct Row {
    std::string mid;
    std::optional<std::string> final, unstr, vowel, pause, start, rvar;
  };
  struct PhraseEntry {
    std::optional<std::string> mid, midcap, final, vowel, start, startcap, rvar;
    bool atEndOnly = false;
  };
  struct RawToken {
    std::string text;
    int start = 0;  // offsets in Unicode scalars, end exclusive
    int end = 0;
  };
  // One element of a run: a word, a hyphenated group's words, or a ready phoneme string.
  struct Item {
    enum class Kind { word, hyph, literal };
    Kind kind = Kind::word;
    std::string text;                // word text or literal phonemes
    std::vector<std::string> words;  // hyph
    static Item word(std::string w) { return {Kind::word, std::move(w), {}}; }
    static Item hyph(std::vector<std::string> ws) { return {Kind::hyph, {}, std::move(ws)}; }
    static Item literal(std::string p) { return {Kind::literal, std::move(p), {}}; }
  };
  // Counters of the tagging context.
  struct Counters {
    int verb = 0, verbs = 0, noun = 0, past = 0;
  };

  // Loads the two data files from the package's resource bundle.
  static Result<LuxTtsG2p> load();
  static Result<LuxTtsG2p> loadResources(const std::filesystem::path& lexiconFile,
                                         const std::filesystem::path& auxFile);
  // The same from bytes already read: the compressed lexicon and the JSON text.
  static Result<LuxTtsG2p> fromBytes(std::string_view compressedLexicon, std::string_view auxJson);
  // The lexicon from its uncompressed text (lines of tab-separated fields).
  static void parseLexicon(std::string_view text, std::unordered_map<std::string, Row>& into);

  // Never fails; a text without letters or digits gives an empty string.
  std::string phonemize(std::string_view text) const;
  // The pipeline after cleaning and normalisation.
  std::string convertText(std::string_view normalised) const;
  static std::vector<RawToken> splitRawTokens(std::string_view text);
  // One pronunciation per unit of the run, left to right; entries may be empty.
  std::vector<std::string> pronounceRun(const std::vector<Item>& items, const std::vector<bool>& quoteFlags,
                                        bool runInitial) const;

  const Row* lookupRow(std::string_view word) const;
  std::string spellLetters(std::string_view word) const;
  std::string unknownWordPronunciation(std::string_view word) const;
  static std::optional<std::string> contextKey(std::string_view word);
  static std::optional<std::string> contextTag(std::string_view word, const Counters& counters);
  static std::string appendPluralSuffix(std::string_view pronunciation);
  static std::string insertStress(std::string_view pronunciation, std::string_view mark);
  static std::vector<std::string> splitCamelCase(std::string_view word);
  static std::optional<std::string> firstPhoneme(std::string_view pronunciation);

  std::unordered_map<std::string, Row> entries;
  std::unordered_map<std::string, PhraseEntry> phrases;
  int maxPhraseLength = 1;
  std::unordered_map<std::string, std::map<std::string, std::string>> homographs;
  std::unordered_set<std::string> verbf, verbsf, nounf, pastf, verbextend, pauseWords, allcapsWords;
  std::unordered_map<std::string, std::string> letters;

 private:
  struct Choice;
  std::string wordPronunciation(std::string_view text, const std::optional<std::string>& tag, Choice& c) const;
  std::string rowVariant(const Row& row, Choice& c, bool allowStart) const;
  std::string phrasePronunciation(const PhraseEntry& entry, const std::vector<std::string>& words,
                                  const Choice& c) const;
  std::string hyphenPronunciation(const std::vector<std::string>& words, Choice& c) const;
};

}  // namespace sonvexa::tts
