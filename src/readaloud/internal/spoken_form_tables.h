#pragma once
// The per-language words the spoken-form passes share.
#include <string_view>

#include "readaloud/spoken_form.h"

namespace dorvu::readaloud::SpokenForm::internal {

struct LanguageWords {
  std::string_view spellOutLocale;
  std::string_view addressDot;  // between the parts of a domain
  std::string_view at;          // the "@" of an e-mail address
  std::string_view codeBlock;   // said for a fenced code block
  std::string_view ampersand;   // said for "&"
  std::string_view decimalSeparator;
  std::string_view decimalWord;
  std::string_view rangeWord;
  std::string_view percentWord;
  std::string_view dollarWord;
  std::string_view kronaWord;
  std::string_view numberDot;  // between the parts of a dotted number
  std::string_view clockLead;  // empty: the matched word as written
};

const LanguageWords& wordsOf(Kind kind);

// Upper-cases the first character (a whole UTF-8 scalar).
std::string capitalizedFirst(std::string_view text);
bool startsWithUpper(std::string_view text);
std::string lowered(std::string_view text);
// A whole number from ASCII digits; none when it has none, other characters or overflows.
std::optional<int64_t> parseInteger(std::string_view digits);

}  // namespace dorvu::readaloud::SpokenForm::internal
