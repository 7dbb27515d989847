#pragma once
// Mandarin syllables: pinyin in tone-mark or digit form to (base, tone, erhua), tone sandhi,
// erhua merging and the bopomofo notation of the Mandarin voice's vocabulary.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sonvexa::tts {

namespace MandarinPinyinNormalizer {
struct Syllable {
  std::string base;
  int tone = 5;
  bool erhua = false;
  bool operator==(const Syllable&) const = default;
};
// "zi4" → (zi, 4); nothing unless the text is letters a–z or ü followed by one digit 1–5.
std::optional<Syllable> parseDigitForm(std::string_view text);
// "zhōng" → (zhong, 1); unmarked syllables are neutral (5). Never fails.
Syllable normalize(std::string_view text);
}  // namespace MandarinPinyinNormalizer

namespace MandarinToneSandhi {
// 不 and 一 before other tones, then runs of third tones.
void apply(std::vector<MandarinPinyinNormalizer::Syllable>& syllables);
}  // namespace MandarinToneSandhi

namespace MandarinToneSandhiPOS {
// With word ranges [begin, end) and one part-of-speech tag per word; sizes must agree.
void apply(std::vector<MandarinPinyinNormalizer::Syllable>& syllables,
           const std::vector<std::pair<size_t, size_t>>& words, const std::vector<std::string>& tags);
}  // namespace MandarinToneSandhiPOS

namespace MandarinBopomofoMap {
const std::set<std::string>& allowedPunctuation();
std::optional<std::string> encode(std::string_view syllable, int tone, bool erhua);
}  // namespace MandarinBopomofoMap

namespace MandarinErhua {
void merge(std::vector<MandarinPinyinNormalizer::Syllable>& syllables);
}  // namespace MandarinErhua

}  // namespace sonvexa::tts
