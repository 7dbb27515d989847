/*
 * Checks an AI rewrite against its dictation and returns either the text to use or the first
 * reason to refuse it. The trimmed answer passes cheap tests for emptiness and markup, then both
 * texts have their shared long digit runs masked and are split into tokens. The two token lists go
 * through length, swearing, negation, dropped facts, numbers and inventions in turn, and the first
 * failure ends the check. Long digit runs are compared last, on the unmasked texts. The functions
 * keep no state between calls beyond constant word tables.
 */
#include "text/fact_guard.h"

#include <array>
#include <set>
#include <unordered_set>

#include "platform/unicode_text.h"
#include "text/digit_runs.h"
#include "text/internal/fact_guard_internal.h"
#include "text/internal/unicode.h"

namespace dorvu::text::FactGuard {
namespace {

namespace u = unicode;
using R = Rejection::Reason;
using WordSet = std::unordered_set<std::u32string>;

// Something the dictation stated that the answer has to keep. `tokenIndex` points into the token
// list it was gathered from, and `value` is lower-case token text or, for Calendar, the canonical
// word.
struct Fact {
  FactKind kind;
  int tokenIndex;
  std::u32string value;
};

// The longest name, "instruction", has 11 characters, which is the limit used in hasPromptMarkup;
// a longer name added here needs that limit raised too.
bool isMarkupName(std::u32string_view s) {
  return s == U"dictation" || s == U"output" || s == U"example" || s == U"selected" || s == U"instruction";
}

// An opening or closing tag of the prompt's own markup, in any letter case.
bool hasPromptMarkup(std::u32string_view lowered) {
  for (size_t i = 0; i < lowered.size(); ++i) {
    if (lowered[i] != U'<') continue;
    size_t k = i + 1;
    if (k < lowered.size() && lowered[k] == U'/') ++k;
    const size_t close = lowered.find(U'>', k);
    // Only a bare name between the brackets counts, so "</output>" is caught while "<output x>" or
    // "a < b" is not. The input must already be lower-case.
    if (close != std::u32string_view::npos && close - k <= 11 && isMarkupName(lowered.substr(k, close - k)))
      return true;
  }
  return false;
}

std::u32string trimmed(std::u32string_view s) { return dorvu::unicode::trimIf(s, u::isWhitespace); }

// Counts letters and digits only, so changes in punctuation or spacing do not move the length
// ratio.
int letterCount(const std::vector<Token>& ts, bool skippingFillers) {
  int count = 0;
  for (const Token& t : ts) {
    if (skippingFillers && t.kind == Kind::Word && isFillerWord(t.lower)) continue;
    for (char32_t c : t.text) count += u::isLetterOrNumber(c) ? 1 : 0;
  }
  return count;
}

// Fillers are left out on the dictation side only, so removing them does not make an answer look
// too short. A dictation with nothing left to count passes, which also avoids dividing by zero.
std::optional<Rejection> checkLength(const std::vector<Token>& d, const std::vector<Token>& a,
                                     std::string_view language) {
  const int dc = letterCount(d, true);
  const int ac = letterCount(a, false);
  if (dc == 0) return std::nullopt;
  const double ratio = static_cast<double>(ac) / static_cast<double>(dc);
  // Self-corrections and number words shrink legitimately, as when "twenty-three" becomes "23".
  // For 100 dictated letters the answer needs 60, or 45 in these cases.
  const double floor = (hasCorrection(d) || numberWordCount(d, language) > 0) ? 0.45 : 0.6;
  if (ratio < floor) return Rejection{R::TooShort, ""};
  // Both conditions must hold, so short texts may grow: from 10 letters to 30 is three times as
  // long but only 20 more, and passes; 31 is refused.
  if (ratio > 1.5 && ac - dc > 20) return Rejection{R::TooLong, ""};
  return std::nullopt;
}

// Returns the matching stem, so different forms of one swear word compare equal: "jävla" and
// "jävligt" both give "jävl". The view points at a string literal and stays valid after the call.
std::optional<std::u32string_view> swearRoot(std::u32string_view w) {
  static const std::array<std::u32string_view, 36> stems = {
      U"jävl",   U"jäkl",    U"fan",     U"faan",     U"fasen",  U"helvet",  U"skit",        U"satan",  U"fitta",
      U"kuk",    U"jævl",    U"faen",    U"dritt",    U"pokker", U"fuck",    U"shit",        U"damn",   U"crap",
      U"bitch",  U"bastard", U"asshole", U"bullshit", U"scheiß", U"scheiss", U"verdammt",    U"merde",  U"putain",
      U"mierda", U"joder",   U"cazzo",   U"merda",    U"porra",  U"kut",     U"godverdomme", U"kanker", U"tering"};
  // These stems match only alone or with "s" or "en" added, because ordinary words begin with
  // them: "fantastisk" must not count as "fan". The remaining stems match as prefixes.
  static const std::unordered_set<std::u32string_view> exact = {
      U"fan", U"fasen", U"fitta", U"kut", U"kuk", U"skit", U"satan", U"damn", U"crap", U"kanker", U"tering"};
  for (const auto stem : stems) {
    if (exact.count(stem) > 0) {
      if (w == stem || (w.size() == stem.size() + 1 && u::startsWith(w, stem) && w.back() == U's') ||
          (w.size() == stem.size() + 2 && u::startsWith(w, stem) && u::endsWith(w, U"en"))) {
        return stem;
      }
    } else if (u::startsWith(w, stem)) {
      return stem;
    }
  }
  return std::nullopt;
}

// One answer word with the same root is enough, however often the dictation used it.
std::optional<Rejection> checkSwearWords(const std::vector<Token>& d, const std::vector<Token>& a) {
  for (const Token& t : d) {
    const auto root = swearRoot(t.lower);
    if (!root) continue;
    bool kept = false;
    for (const Token& o : a) kept = kept || swearRoot(o.lower) == root;
    if (!kept) return Rejection{R::DroppedProfanity, internal::utf8(t.text)};
  }
  return std::nullopt;
}

using internal::wordSet;

}  // namespace

// Matches a word that differs by one ending, added or removed: "annas" finds "anna" and the
// reverse. Two different endings do not match, so "bilen" does not find "bilar".
bool internal::hasWord(const std::u32string& w, const WordSet& set) {
  if (set.count(w) > 0) return true;
  if (w.size() < 3) return false;
  static const std::array<std::u32string_view, 15> endings = {
      U"s", U"en", U"ens", U"et", U"ets", U"ar", U"er", U"or", U"na", U"ns", U"e", U"es", U"ene", U"erna", U"arna"};
  for (const auto e : endings) {
    if (set.count(w + std::u32string(e)) > 0) return true;
    // At least three characters must remain after cutting, so that very short stems do not match
    // unrelated words.
    if (u::endsWith(w, e) && w.size() - e.size() >= 3 && set.count(w.substr(0, w.size() - e.size())) > 0) return true;
  }
  return false;
}

namespace {

using internal::hasWord;

// Collects each kind and value once, with the index of its first occurrence. One word can yield
// both a Calendar and a Name fact. Numbers are not gathered here, since checkNumbers compares
// them.
std::vector<Fact> facts(const std::vector<Token>& ts) {
  std::vector<Fact> out;
  std::set<std::pair<int, std::u32string>> seen;
  auto add = [&](FactKind kind, int index, const std::u32string& value) {
    if (seen.insert({static_cast<int>(kind), value}).second) out.push_back(Fact{kind, index, value});
  };
  for (size_t i = 0; i < ts.size(); ++i) {
    const Token& t = ts[i];
    const int index = static_cast<int>(i);
    if (t.kind == Kind::Email) {
      add(FactKind::Email, index, t.lower);
    } else if (t.kind == Kind::Link) {
      add(FactKind::Link, index, t.lower);
    } else {
      if (const auto c = calendarWord(t.lower)) add(FactKind::Calendar, index, *c);
      if (isNameLike(t)) add(FactKind::Name, index, t.lower);
    }
  }
  return out;
}

bool isKept(const Fact& fact, const std::vector<Token>& a, const std::u32string& answerLower,
            const WordSet& answerWords) {
  switch (fact.kind) {
    case FactKind::Email:
    case FactKind::Link:
      for (const Token& t : a) {
        // An address may come back inside a longer one or as the other kind, for instance with a
        // scheme in front. The search of the whole text below covers addresses that were split
        // into tokens differently.
        if ((t.kind == Kind::Email || t.kind == Kind::Link) && u::contains(t.lower, fact.value)) return true;
      }
      return u::contains(answerLower, fact.value);
    case FactKind::Calendar:
      for (const Token& t : a) {
        // Compares canonical words, so "måndagen" in the dictation is kept by "måndag" in the
        // answer.
        if (calendarWord(t.lower) == fact.value) return true;
      }
      return false;
    case FactKind::Name: return hasWord(fact.value, answerWords);
    case FactKind::Number: return true;
  }
  return true;
}

Rejection droppedFact(const Fact& fact) {
  const std::string value = internal::utf8(fact.value);
  switch (fact.kind) {
    case FactKind::Email: return {R::DroppedEmail, value};
    case FactKind::Link: return {R::DroppedLink, value};
    case FactKind::Calendar: return {R::DroppedDate, value};
    default: return {R::DroppedName, value};
  }
}

// Looks for content in the answer that the dictation lacks: first single names, then the share of
// unsaid words.
std::optional<Rejection> checkInventions(const std::vector<Token>& d, const std::vector<Token>& a,
                                         std::string_view language) {
  const WordSet said = wordSet(d);
  // German capitalises common nouns too, so a capital letter is weak evidence of a name there.
  if (language != "de") {
    for (const Token& t : a) {
      if (isNameLike(t) && !hasWord(t.lower, said)) return Rejection{R::InventedName, internal::utf8(t.text)};
    }
  }
  int written = 0;
  int unsaid = 0;
  for (const Token& t : a) {
    if (t.kind != Kind::Word) continue;
    bool letter = false;
    for (char32_t c : t.text) letter = letter || u::isLetter(c);
    // Tokens without a letter, such as plain digits, are left out of both counts.
    if (!letter) continue;
    ++written;
    if (!hasWord(t.lower, said)) ++unsaid;
  }
  if (unsaid <= 3) return std::nullopt;
  // Up to three unsaid words always pass. Beyond that the share decides: 4 of 20 is exactly 0.2
  // and passes, 4 of 19 is refused. Repeated words count each time.
  if (static_cast<double>(unsaid) / static_cast<double>(std::max(written, 1)) > 0.2)
    return Rejection{R::InventedWords, ""};
  return std::nullopt;
}

// The dictated spelling of each address and link, put back over the answer's spelling.
std::u32string withDictatedAddresses(std::u32string text, const std::vector<Token>& d) {
  for (const Token& t : d) {
    if (t.kind != Kind::Email && t.kind != Kind::Link) continue;
    // The position is found in the lower-cased text but applied to the original, so this relies on
    // lower() keeping the character count. An address that is not found leaves the text as it was.
    const size_t at = u::lower(text).find(t.lower);
    if (at != std::u32string::npos) text.replace(at, t.text.size(), t.text);
  }
  return text;
}

}  // namespace

// Email and link tokens are left out, so a word that occurs only inside an address is not in the
// set.
WordSet internal::wordSet(const std::vector<Token>& ts) {
  WordSet set;
  for (const Token& t : ts) {
    if (t.kind == Kind::Word) set.insert(t.lower);
  }
  return set;
}

// The switch has no default label, which lets compilers warn when a new reason has no text.
std::string Rejection::description() const {
  switch (reason) {
    case R::DroppedNumber: return "a number was dropped";
    case R::InventedNumber: return "a number was added";
    case R::DroppedEmail: return "an e-mail address was dropped or changed";
    case R::DroppedLink: return "a link was dropped or changed";
    case R::DroppedName: return "a name was dropped";
    case R::InventedName: return "a name was added";
    case R::DroppedDate: return "a weekday or month was dropped";
    case R::DroppedProfanity: return "a swear word was removed";
    case R::Empty: return "empty output";
    case R::TooShort: return "output much shorter than the dictation";
    case R::TooLong: return "output much longer than the dictation";
    case R::ChangedDigits: return "a long number came back with other digits";
    case R::MovedNumber: return "numbers changed places";
    case R::DroppedNegation: return "a negation was dropped";
    case R::InventedNegation: return "a negation was added";
    case R::InventedWords: return "too many words that were never said";
    case R::LeakedMarkup: return "prompt markup in the output";
    case R::Forced: return "forced by debugFactGuardRejectAll";
  }
  return "";
}

Verdict check(std::string_view dictation, std::string_view output, std::string_view language) {
  auto reject = [](Rejection r) { return Verdict{false, "", std::move(r)}; };
  const std::u32string answer = trimmed(u::fromUtf8(output));
  if (answer.empty()) return reject({R::Empty, ""});
  if (hasPromptMarkup(u::lower(answer))) return reject({R::LeakedMarkup, ""});

  const std::string answer8 = u::toUtf8(answer);
  // Shared runs become the same placeholder word on both sides, so the token checks see them as
  // equal words instead of digits.
  const auto [maskedDictation, maskedAnswer] = DigitRuns::maskSharedRuns(dictation, answer8);
  const std::vector<Token> d = tokens(std::string_view(maskedDictation));
  const std::vector<Token> a = tokens(std::string_view(maskedAnswer));

  if (auto r = checkLength(d, a, language)) return reject(*r);
  if (auto r = checkSwearWords(d, a)) return reject(*r);

  // Counts are compared, not the words themselves, so one negation may replace another. The flag
  // is on when looking for a loss and off when looking for an addition; words that count only with
  // it can be reported as dropped but not as added here.
  if (negationCount(a, language, true) < negationCount(d, language, true)) return reject({R::DroppedNegation, ""});
  if (negationCount(d, language, false) < negationCount(a, language, false)) return reject({R::InventedNegation, ""});
  if (language == "fr" && frenchNegationReach(d) < frenchNePlusCount(a)) return reject({R::InventedNegation, ""});

  const std::u32string answerLower = u::lower(u::fromUtf8(maskedAnswer));
  const WordSet answerWords = wordSet(a);
  for (const Fact& fact : facts(d)) {
    if (isKept(fact, a, answerLower, answerWords)) continue;
    // A missing fact is excused when the speaker took it back. The index refers to `d`, so the
    // same list must be passed.
    if (isCorrected(fact.tokenIndex, fact.kind, d, language)) continue;
    return reject(droppedFact(fact));
  }
  // Built on the unmasked answer, because the masked one carries placeholder words where the
  // shared numbers were.
  const std::u32string restored = withDictatedAddresses(answer, d);

  if (auto r = checkNumbers(d, a, language)) return reject(*r);
  if (auto r = checkInventions(d, a, language)) return reject(*r);
  // Uses the unmasked texts, as the placeholders hide the digits, and does not let dictated
  // numbers go missing.
  if (!DigitRuns::sameNumbers(dictation, answer8, language, false)) return reject({R::ChangedDigits, ""});
  return Verdict{true, u::toUtf8(restored), std::nullopt};
}

}  // namespace dorvu::text::FactGuard
