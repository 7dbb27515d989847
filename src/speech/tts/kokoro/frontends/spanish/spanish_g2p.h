#pragma once
// Spanish text to Kokoro phonemes: lexicon exceptions, Castilian spelling rules with
// syllables and stress, and the softening and assimilation of consonants between sounds.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "speech/tts/kokoro/frontends/common/kokoro_lexicon.h"

namespace sonvexa::tts::SpanishG2P {

enum class Stress { primary, secondary, none };
enum class SegmentKind { consonant, vowel, glide };

struct Segment {
  std::string phone;
  SegmentKind kind;
  bool accented = false;
};
struct Syllable {
  std::vector<size_t> onset, nucleus, coda;
};
struct Token {
  std::string text;
  bool isWord = false;
  bool operator==(const Token&) const = default;
};

std::string phonemize(std::string_view text, const KokoroLexicon& lexicon);
std::vector<Token> tokenize(std::string_view text);
std::string applyAllophones(std::string_view phonemes, std::optional<char32_t> previous, bool firstOnly);
std::string removeStressMarks(std::string_view s);

std::string phonemizeWord(std::string_view word, Stress stress);
bool isAcronym(std::string_view word);
std::string spellAcronym(std::string_view word);

std::u32string normalizeLetters(std::u32string_view word);
std::vector<Segment> letterSegments(std::u32string_view letters);
std::optional<std::vector<Syllable>> syllabify(std::vector<Segment>& segments);

}  // namespace sonvexa::tts::SpanishG2P
