#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

// The fact guard decides whether an AI rewrite of a dictation may replace the dictated text: it
// refuses answers that lost or changed numbers, names, addresses, links, weekdays, months,
// negations or swear words, made things up, changed length too much or leaked prompt markup.
// Everything here is a pure function; nothing fails and nothing is logged.
namespace dorvu::text::FactGuard {

// ---- Tokens and numbers -------------------------------------------------------------------

enum class Kind { Word, Email, Link };

struct Token {
  std::u32string text;
  std::u32string lower;
  Kind kind = Kind::Word;
  bool sentenceInitial = false;
  std::u32string separatorAfter;
  bool operator==(const Token&) const = default;
};

struct Number {
  std::string digits;  // comparison text: the value's decimal text, or whole "," fraction
  int tokenIndex = 0;
  std::optional<std::string> whole;
  std::optional<std::string> fraction;
  bool operator==(const Number&) const = default;
};

struct AlignedNumber {
  std::string text;
  int tokenIndex = 0;
  bool operator==(const AlignedNumber&) const = default;
};

std::vector<Token> tokens(std::u32string_view text);
std::vector<Token> tokens(std::string_view utf8);
std::vector<Number> numbers(const std::vector<Token>& tokens, std::string_view language);
std::vector<AlignedNumber> alignNumbers(const std::vector<Number>& a, const std::vector<Token>& tokensOfA,
                                        const std::vector<Number>& b);
// Decimal text of one lower-case word's value ("23", "1000"), or none.
std::optional<std::string> wordValue(std::u32string_view word, std::string_view language);
std::optional<uint64_t> multiplier(std::u32string_view word, std::string_view language);
std::string withoutLeadingZeros(std::string_view digits);

// ---- Word lists -----------------------------------------------------------------------------

enum class FactKind { Number, Email, Link, Calendar, Name };

bool isNumberWord(std::u32string_view lowerWord, std::string_view language);
int numberWordCount(const std::vector<Token>& tokens, std::string_view language);
// The canonical weekday or month a word carries ("måndagen" carries "måndag").
std::optional<std::u32string> calendarWord(std::u32string_view lowerWord);
bool isNameLike(const Token& token);
bool isOfKind(const Token& token, FactKind kind, std::string_view language);
bool hasCorrection(const std::vector<Token>& tokens);
bool isCorrected(int factIndex, FactKind kind, const std::vector<Token>& tokens, std::string_view language);
bool isFillerWord(std::u32string_view lowerWord);

// ---- Negations and numbers ------------------------------------------------------------------

int negationCount(const std::vector<Token>& tokens, std::string_view language, bool countingPlusAndPersonne);
int frenchNegationReach(const std::vector<Token>& tokens);
int frenchNePlusCount(const std::vector<Token>& tokens);

// ---- Names not said ----------------------------------------------------------------------

// The numbers and capitalised names of a generated text (meeting notes, a title, an answer) that
// its source never said, as written in the generated text: numbers first, each text once.
std::vector<std::string> namesNotSaid(std::string_view generated, std::string_view source,
                                      std::string_view sourceLanguage,
                                      std::optional<std::string_view> generatedLanguage = std::nullopt);
// The 19 lower-case words that are never taken as names ("you", "others", "ej", ...).
const std::unordered_set<std::string>& nonNames();
// Equal codes, or both Norwegian ("no", "nb", "nn").
bool sameWord(std::string_view a, std::string_view b);
std::string plainLines(std::string_view text);
std::optional<int> ordinalValue(std::u32string_view lowerWord);
std::set<std::string> impliedNumbers(const std::vector<Token>& tokens, std::string_view language);
bool crossLanguageMatch(std::u32string_view lowerWord, const std::unordered_set<std::u32string>& words);

// ---- The check ------------------------------------------------------------------------------

struct Rejection {
  enum class Reason {
    DroppedNumber,
    InventedNumber,
    DroppedEmail,
    DroppedLink,
    DroppedName,
    InventedName,
    DroppedDate,
    DroppedProfanity,
    Empty,
    TooShort,
    TooLong,
    ChangedDigits,
    MovedNumber,
    DroppedNegation,
    InventedNegation,
    InventedWords,
    LeakedMarkup,
    Forced,
  };
  Reason reason = Reason::Empty;
  std::string payload;  // only for the first eight reasons

  // The user-facing text; it never includes the payload.
  std::string description() const;
  bool operator==(const Rejection&) const = default;
};

std::optional<Rejection> checkNumbers(const std::vector<Token>& dictation, const std::vector<Token>& output,
                                      std::string_view language);

struct Verdict {
  bool accepted = false;
  std::string text;                    // accepted: the text to use
  std::optional<Rejection> rejection;  // rejected: why
};

// The dictated text, the model's answer and the dictation language ("sv", "en", ...).
Verdict check(std::string_view dictation, std::string_view output, std::string_view language);

}  // namespace dorvu::text::FactGuard
