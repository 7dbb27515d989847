#pragma once
// English written-to-spoken rule classes: each takes one expression and returns its spoken
// form, or nothing so that the dispatcher tries the next class.
#include <cstdint>
#include <string>
#include <string_view>

#include "speech/textnorm/text_util.h"

namespace sonvexa::textnorm::tn::en {

using u128 = unsigned __int128;

// Number wording shared by every class that says a number.
std::string spell_digits(std::string_view text);
std::string number_to_words(int64_t n);
std::string number_to_words_and(u128 n);
std::string hundreds_to_words(unsigned n);
std::string to_ordinal_words(std::string_view words);
std::string number_to_ordinal_words(int64_t n);
std::string_view ones_word(unsigned n);  // 0..19

namespace cardinal {
Opt parse(std::string_view text);
}
namespace ordinal {
Opt parse(std::string_view text);
}
namespace decimal {
Opt parse(std::string_view text);
}
namespace fraction {
Opt parse(std::string_view text);
}
namespace telephone {
Opt parse(std::string_view text);
}
namespace date {
Opt parse(std::string_view text);
std::string verbalize_year(uint32_t year);
}  // namespace date
namespace money {
Opt parse(std::string_view text);
}
namespace measure {
Opt parse(std::string_view text);
}
namespace word {
Opt parse(std::string_view text);
}
namespace range {
Opt parse(std::string_view text);
}
namespace electronic {
Opt parse(std::string_view text);
}
namespace roman {
Opt parse(std::string_view text);
}
namespace math {
Opt parse(std::string_view text);
}
namespace whitelist {
Opt parse(std::string_view text);
}
namespace time {
Opt parse(std::string_view text);
}
namespace serial {
Opt parse(std::string_view text);
}
namespace address {
Opt parse(std::string_view text);
}

}  // namespace sonvexa::textnorm::tn::en
