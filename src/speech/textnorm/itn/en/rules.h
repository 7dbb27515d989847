/*
 * Gives the English rules a common shape, so that a dispatcher can call them in any order it
 * likes: `parse` takes the text and returns an `Opt`, empty when the rule declines. Only the
 * cardinal `parse` needs more, a `Converter` that picks how number words are read. The other
 * functions are building blocks shared between rules; the telephone rule, for one, reads its words
 * through the cardinal functions. Values are 128 bits wide, and callers narrow them after a range
 * check or for small known words.
 */
#pragma once
// English spoken-to-written rule classes: each takes one expression and returns its written
// form, or nothing so that the dispatcher tries the next class.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "speech/textnorm/text_util.h"

namespace sonvexa::textnorm::itn::en {

using i128 = __int128;
using Converter = std::optional<i128> (*)(std::string_view);

namespace cardinal {
std::optional<i128> words_to_number(std::string_view text);
std::optional<i128> words_to_number_aviation(std::string_view text);
std::optional<i128> parse_number_words(const std::vector<std::string>& words);
// Gives a character, not a value: telephone code appends it straight to a string of digits.
std::optional<char> digit_of_word(std::string_view word);
Opt parse(std::string_view text, Converter converter);
}  // namespace cardinal
namespace ordinal {
Opt parse(std::string_view text);
}
namespace decimal {
Opt parse(std::string_view text);
Opt parse_decimal_words(std::string_view lower);
}  // namespace decimal
namespace whitelist {
Opt parse(std::string_view text);
}
namespace punctuation {
Opt parse(std::string_view text);
}
namespace word {
Opt parse(std::string_view text);
}
namespace electronic {
Opt parse(std::string_view text);
std::string convert_spoken(std::string_view text);
}  // namespace electronic
namespace date {
Opt parse(std::string_view text);
std::optional<int64_t> parse_year(std::string_view text);
bool is_month_word(std::string_view word);
}  // namespace date
namespace time {
Opt parse(std::string_view text);
}
namespace fraction {
Opt parse(std::string_view text);
}
namespace measure {
Opt parse(std::string_view text);
}
namespace money {
Opt parse(std::string_view text);
}
namespace telephone {
Opt parse(std::string_view text);
// Compares with lower-case words, so the caller lower-cases and trims first, as `telephone::parse`
// does.
Opt format_phone_number(std::string_view lower_trimmed);
Opt collect_digits(std::string_view text);
bool is_tens_word(std::string_view word);
bool is_teen_word(std::string_view word);
bool is_known_acronym(std::string_view word);
}  // namespace telephone

}  // namespace sonvexa::textnorm::itn::en
