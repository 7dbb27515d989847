#pragma once

#include <string>
#include <string_view>

// Runs of spoken number words that read as a code (phone numbers, PINs, order, invoice and
// account numbers, postcodes) written as digits; counting, amounts, times and years stay words.
// Swedish, Norwegian, English, and a mix of them for "auto" or an empty language; any other
// language leaves the text alone. Pure function.
namespace dorvu::text::SpokenDigits {

struct Applied {
  std::string text;
  int written = 0;  // runs replaced; 0 means the text is unchanged
};

Applied apply(std::string_view text, std::string_view language);

}  // namespace dorvu::text::SpokenDigits
