#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The form in which a voice should say a piece of text: Markdown marks removed, links and
// addresses turned into words, dates, clock times, numbers, money, phone numbers and ranges
// written out, common abbreviations expanded, blanks tidied. Four languages (Swedish,
// Norwegian, Danish, English); every other language is read as English. A pure function: no
// settings, no state, safe on any thread.
namespace dorvu::readaloud::SpokenForm {

struct Lang {
  enum class Kind { sv, no, da, en };
  Kind kind = Kind::en;
  // "sv" → sv; "no", "nb", "nn" → no; "da" → da; anything else, the empty code too, → en.
  explicit Lang(std::string_view code);
  Lang() = default;
  bool operator==(const Lang&) const = default;
};
using Kind = Lang::Kind;

// The whole pipeline for a text and a language code ("sv", "nb", "da-DK", "en"...). Never fails.
std::string apply(std::string_view text, std::string_view language);

// One pass: every non-overlapping match of an ICU pattern, left to right, replaced by what the
// callback makes of its groups (group 0 the whole match; a group that took no part is empty).
// A pattern that does not compile leaves the text unchanged. The callback answers group 0 to
// leave a match as written.
using Replacer = std::function<std::string(const std::vector<std::string>& groups, Kind kind)>;
std::string replace(std::string_view pattern, std::string_view text, Kind kind, const Replacer& with);

// A whole number in the cardinal words of the language's spell-out rules, soft hyphens removed;
// the decimal digits when no words come out.
std::string words(int64_t number, Kind kind);
// Each digit of the text in words, joined by blanks; every other character is dropped.
std::string digitByDigit(std::string_view text, Kind kind);
// A domain name read part by part with the language's word for the dot between.
std::string domain(std::string_view name, Kind kind);

// A number as the language's number pattern matches it, in words; none when it has no digits
// or more than 15.
std::optional<std::string> number(std::string_view written, Kind kind);
// The month 1 to 12 a written month word names (the language's names, then the English ones;
// a word under five letters may be the start of a name); none otherwise.
std::optional<int> monthIndex(std::string_view word, Kind kind);
// An hour and minute as a voice reads a clock time.
std::string clock(int hour, int minute, Kind kind);

// The passes in their order of the pipeline, exposed so that each can be checked on its own.
std::string markdown(std::string_view text, Kind kind);
std::string emails(std::string_view text, Kind kind);
std::string webAddresses(std::string_view text, Kind kind);
std::string dates(std::string_view text, Kind kind);
std::string clockAfterWord(std::string_view text, Kind kind);
std::string clockWithColon(std::string_view text, Kind kind);
std::string phoneNumbersWithZero(std::string_view text, Kind kind);
std::string phoneNumbersInGroups(std::string_view text, Kind kind);
std::string ranges(std::string_view text, Kind kind);
std::string money(std::string_view text, Kind kind);
std::string percent(std::string_view text, Kind kind);
std::string fractions(std::string_view text, Kind kind);
std::string ordinals(std::string_view text, Kind kind);
std::string dottedNumbers(std::string_view text, Kind kind);
std::string plainNumbers(std::string_view text, Kind kind);
std::string abbreviations(std::string_view text, Kind kind);
std::string ampersands(std::string_view text, Kind kind);
std::string productName(std::string_view text, Kind kind);
std::string blanks(std::string_view text, Kind kind);

// The tables the passes read.
std::string_view monthName(int month, Kind kind);  // 1 to 12
std::string_view dayOrdinal(int day, Kind kind);   // 1 to 31
std::string_view numberPattern(Kind kind);

}  // namespace dorvu::readaloud::SpokenForm
