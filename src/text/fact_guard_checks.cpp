/*
 * Compares a dictated text with an answer, both already split into tokens, by counting negations
 * and by matching their numbers. The negation side marks single tokens first and then merges
 * restarts, so a repeated phrase counts once. The number side brings both lists of numbers to
 * comparable text forms, then tests for losses, additions and changed order, in that sequence, and
 * returns the first rejection it meets.
 */
#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "text/fact_guard.h"
#include "text/internal/fact_guard_internal.h"
#include "text/internal/unicode.h"

// Negation count and number comparison of the fact guard.
namespace dorvu::text::FactGuard {
namespace {

namespace u = unicode;
using WordSet = std::unordered_set<std::u32string>;

// These words count whatever language is passed, because isNegation tests them first. The words
// no, non, não and ne are absent and depend on the language argument.
const WordSet& negationWords() {
  static const WordSet words = {U"inte",    U"ej",     U"icke",    U"aldrig",  U"ingen",     U"inget",   U"inga",
                                U"varken",  U"ikke",   U"aldri",   U"intet",   U"ingenting", U"not",     U"never",
                                U"nothing", U"nobody", U"neither", U"nor",     U"cannot",    U"nicht",   U"nie",
                                U"niemals", U"kein",   U"keine",   U"keinen",  U"keinem",    U"keiner",  U"keines",
                                U"nichts",  U"pas",    U"jamais",  U"rien",    U"aucun",     U"aucune",  U"nunca",
                                U"nada",    U"ningún", U"ninguna", U"ninguno", U"jamás",     U"nessuno", U"niente",
                                U"nulla",   U"nenhum", U"nenhuma", U"niet",    U"nooit",     U"geen",    U"niets"};
  return words;
}

bool in(const WordSet& set, std::u32string_view w) { return set.count(std::u32string(w)) > 0; }

// que, qu, guère, plus and personne are not in negationWords, so ne with one of them adds nothing,
// except that plus and personne count when counting is true.
const WordSet& frenchPartners() {
  static const WordSet words = {U"pas",  U"rien",     U"jamais", U"aucun", U"aucune",
                                U"plus", U"personne", U"que",    U"qu",    U"guère"};
  return words;
}

bool isNe(std::u32string_view w) { return w == U"ne" || w == U"n"; }
bool isApostrophe(std::u32string_view s) { return s == U"'" || s == U"\u2019"; }

// The window is the six tokens before i, cut at the start of the list and blind to sentence ends.
bool neWithinSixBefore(size_t i, const std::vector<Token>& ts) {
  for (size_t k = i >= 6 ? i - 6 : 0; k < i; ++k) {
    if (isNe(ts[k].lower)) return true;
  }
  return false;
}

std::u32string_view languageNegationWord(std::string_view language) {
  if (language == "es") return U"no";
  if (language == "it") return U"non";
  if (language == "pt") return U"não";
  return {};
}

// Recognises a no that swaps one fact for another, so that isNegation leaves it out. The token
// before must share a kind with one of the two tokens after, and a sentence start at the no or in
// those two tokens rules it out.
bool isCorrectionNo(size_t i, const std::vector<Token>& ts, std::string_view language) {
  if (i < 1 || i + 1 >= ts.size()) return false;
  for (size_t k = i; k <= i + 2 && k < ts.size(); ++k) {
    if (ts[k].sentenceInitial) return false;
  }
  for (FactKind kind : {FactKind::Number, FactKind::Calendar, FactKind::Name}) {
    if (!isOfKind(ts[i - 1], kind, language)) continue;
    if (isOfKind(ts[i + 1], kind, language) || (i + 2 < ts.size() && isOfKind(ts[i + 2], kind, language))) return true;
  }
  return false;
}

bool isNegation(size_t i, const std::vector<Token>& ts, std::string_view language, bool counting) {
  const std::u32string& w = ts[i].lower;
  if (in(negationWords(), w)) return true;
  const auto own = languageNegationWord(language);
  if (!own.empty() && w == own) return !isCorrectionNo(i, ts, language);
  // ne counts only if none of the six tokens after it is a partner. Otherwise the partner decides,
  // so ne with pas gives one negation, not two.
  if (language == "fr" && isNe(w)) {
    for (size_t k = i + 1; k <= i + 6 && k < ts.size(); ++k) {
      if (in(frenchPartners(), ts[k].lower)) return false;
    }
    return true;
  }
  if (language == "fr" && counting && (w == U"plus" || w == U"personne")) return neWithinSixBefore(i, ts);
  // The tokenizer splits don't into don and t, so a t after an apostrophe and a word ending in n
  // stands for the contraction.
  if (w == U"t" && i > 0 && !ts[i - 1].lower.empty() && ts[i - 1].lower.back() == U'n' &&
      isApostrophe(ts[i - 1].separatorAfter)) {
    return true;
  }
  return false;
}

// Expects f before e. The second site only restates the first if the word is the same and it
// follows directly, after fillers alone, or at the end of a repeated phrase.
bool isSameNegation(size_t f, size_t e, const std::vector<Token>& ts) {
  if (ts[f].lower != ts[e].lower) return false;
  if (e == f + 1) return true;
  bool fillersOnly = true;
  for (size_t k = f + 1; k < e; ++k) fillersOnly = fillersOnly && isFillerWord(ts[k].lower);
  if (fillersOnly) return true;
  // Compares the d tokens ending at f with the d tokens ending at e. In "han är inte han är inte",
  // f is 2, e is 5 and d is 3, so tokens 0 to 2 are held against 3 to 5. The test on f keeps the
  // unsigned index from going below zero.
  const size_t d = e - f;
  if (f + 1 < d) return false;
  for (size_t k = 0; k < d; ++k) {
    if (ts[f + 1 - d + k].lower != ts[f + 1 + k].lower) return false;
  }
  return true;
}

// ---- number comparison ----

bool isRepeat(int a, int n, const std::vector<Token>& ts) {
  // Equal indices arise when one token yields two numbers, as 3x4 does; such a pair is not a
  // restart.
  if (a >= n || static_cast<int>(ts.size()) < n) return false;
  std::vector<std::u32string> between;
  for (int k = a + 1; k < n; ++k) {
    if (!isFillerWord(ts[static_cast<size_t>(k)].lower)) between.push_back(ts[static_cast<size_t>(k)].lower);
  }
  if (between.empty()) return true;
  std::vector<std::u32string> before;
  // Collects as many non-filler words before a as stand between the two numbers. In "rum 3 rum 3"
  // the same word precedes both, so the second 3 is a repeat.
  for (int k = a - 1; k >= 0 && before.size() < between.size(); --k) {
    if (!isFillerWord(ts[static_cast<size_t>(k)].lower))
      before.insert(before.begin(), ts[static_cast<size_t>(k)].lower);
  }
  return before == between;
}

std::vector<std::u32string> unvaluedNumberWords(const std::vector<Token>& ts, std::string_view language) {
  std::vector<std::u32string> out;
  for (const Token& t : ts) {
    if (isNumberWord(t.lower, language) && !wordValue(t.lower, language) && !multiplier(t.lower, language)) {
      out.push_back(t.lower);
    }
  }
  return out;
}

bool explainsNumber(const std::u32string& word, const std::string& v, const std::set<std::string>& dictationNumbers,
                    const std::vector<Token>& dictation, std::string_view language) {
  auto endsWith = [&](std::string_view s) {
    return v.size() >= s.size() && v.compare(v.size() - s.size(), s.size(), s) == 0;
  };
  if (word == U"halvtimme" || word == U"halvtimmen" || word == U"halvtime" || word == U"halvtimen") {
    return v == "30" || v == "0,5";
  }
  if (word == U"halv" || word == U"halvt" || word == U"halva" || word == U"half") {
    if (!endsWith(",5")) return false;
    const std::string before = v.substr(0, v.size() - 2);
    if (dictationNumbers.count(before) > 0) return true;
    // A lone en, ett or one yields no Number, so 1 may be absent from the dictated numbers. 1,5
    // then needs one of the spoken phrases, while 2,5 passes once 2 was dictated.
    if (before != "1") return false;
    std::u32string joined;
    for (const Token& t : dictation) {
      if (!joined.empty()) joined += U' ';
      joined += t.lower;
    }
    for (std::u32string_view phrase :
         {U"och en halv", U"och ett halvt", U"and a half", U"og en halv", U"og ein halv"}) {
      if (joined.find(phrase) != std::u32string::npos) return true;
    }
    return false;
  }
  if (word == U"kvart" || word == U"kvarten" || word == U"quarter") {
    return v == "15" || v == "45" || endsWith(",15") || endsWith(",45") || endsWith(",25") || endsWith(",75");
  }
  if (word == U"dozen") return v == "12";
  // Without value tables for the language, a leftover number word is accepted for whatever number
  // was added.
  return !internal::isNumberLanguage(language);
}

std::set<int> correctedStretches(const std::vector<Token>& ts, std::string_view language) {
  std::set<int> out;
  const int count = static_cast<int>(ts.size());
  for (const Number& n : numbers(ts, language)) {
    const int j = n.tokenIndex;
    if (!isCorrected(j, FactKind::Number, ts, language)) continue;
    // Only the first phrase that starts within eight tokens after the number is used. The stretch
    // runs from the number to four tokens past the phrase: with j 2, p 4 and len 1 it covers 2 to
    // 8, cut at the end of the list.
    for (int p = j + 1; p <= std::min(count - 1, j + 8); ++p) {
      const int len = internal::phraseLengthInTokens(ts, static_cast<size_t>(p));
      if (len == 0) continue;
      for (int k = j; k < std::min(p + len + 4, count); ++k) out.insert(k);
      break;
    }
  }
  return out;
}

// Greedy subsequence test with gaps allowed: 3 5 is in order within 3 4 5, and an empty first list
// passes.
bool isInOrder(const std::vector<std::string>& first, const std::vector<std::string>& second) {
  size_t at = 0;
  for (const auto& v : first) {
    while (at < second.size() && second[at] != v) ++at;
    if (at == second.size()) return false;
    ++at;
  }
  return true;
}

}  // namespace

// Each site is compared with the one just before it, even if that one was itself merged, so three
// restarts in a row count once.
int negationCount(const std::vector<Token>& ts, std::string_view language, bool counting) {
  std::vector<size_t> sites;
  for (size_t i = 0; i < ts.size(); ++i) {
    if (isNegation(i, ts, language, counting)) sites.push_back(i);
  }
  if (sites.empty()) return 0;
  int count = 1;
  for (size_t k = 1; k < sites.size(); ++k) count += isSameNegation(sites[k - 1], sites[k], ts) ? 0 : 1;
  return count;
}

// The word lists matter only where no ne or n is among the six tokens before. There, personne
// after a determiner such as une is the noun, and "plus tard" or "de plus" is no negation.
int frenchNegationReach(const std::vector<Token>& ts) {
  static const WordSet determiners = {U"une", U"la", U"cette", U"chaque", U"quelque"};
  static const WordSet followers = {U"tard",  U"tôt",    U"que", U"qu",        U"grand",     U"grande",
                                    U"petit", U"petite", U"ou",  U"important", U"importante"};
  static const WordSet articles = {U"de", U"en", U"le", U"la", U"les", U"au", U"du", U"des"};
  int count = 0;
  for (size_t i = 0; i < ts.size(); ++i) {
    const std::u32string previous = i > 0 ? ts[i - 1].lower : U"";
    const std::u32string next = i + 1 < ts.size() ? ts[i + 1].lower : U"";
    if (i > 0 && neWithinSixBefore(i, ts)) {
      ++count;
    } else if (ts[i].lower == U"personne") {
      count += in(determiners, previous) ? 0 : 1;
    } else if (ts[i].lower == U"plus") {
      if (!in(followers, next) && !in(articles, previous)) ++count;
    }
  }
  return count;
}

// Counts the plus and personne sites that isNegation adds for French when counting is true, but
// without merging restarts.
int frenchNePlusCount(const std::vector<Token>& ts) {
  int count = 0;
  for (size_t i = 0; i < ts.size(); ++i) {
    if ((ts[i].lower == U"plus" || ts[i].lower == U"personne") && neWithinSixBefore(i, ts)) ++count;
  }
  return count;
}

std::optional<Rejection> checkNumbers(const std::vector<Token>& d, const std::vector<Token>& a,
                                      std::string_view language) {
  using R = Rejection::Reason;
  // Each side is aligned against the raw numbers of the other, not its aligned form, so neither
  // alignment depends on the other having run.
  const auto nd = numbers(d, language);
  const auto na = numbers(a, language);
  const auto ed = alignNumbers(nd, d, na);
  const auto ea = alignNumbers(na, a, nd);

  // Restarts are folded here so that the answer may give the number just once.
  std::vector<AlignedNumber> kept;
  for (size_t k = 0; k < ed.size(); ++k) {
    if (k > 0 && ed[k].text == ed[k - 1].text && isRepeat(ed[k - 1].tokenIndex, ed[k].tokenIndex, d)) continue;
    kept.push_back(ed[k]);
  }
  std::map<std::string, int> ck;
  std::map<std::string, int> ca;
  std::map<std::string, int> cd;
  for (const auto& e : kept) ++ck[e.text];
  for (const auto& e : ea) ++ca[e.text];
  // An answer may keep a restarted sentence's repeat too; only what goes beyond every dictated
  // occurrence counts as added.
  for (const auto& e : ed) ++cd[e.text];

  std::set<std::string> seen;
  for (const auto& e : kept) {
    if (!seen.insert(e.text).second) continue;
    // A number may be missing as often as it was corrected. If 3 was dictated once and then
    // corrected, missing and excused are both 1, so leaving it out passes.
    const int missing = ck[e.text] - ca[e.text];
    if (missing <= 0) continue;
    int excused = 0;
    for (const auto& other : kept) {
      if (other.text == e.text && isCorrected(other.tokenIndex, FactKind::Number, d, language)) ++excused;
    }
    if (excused < missing) return Rejection{R::DroppedNumber, e.text};
  }

  std::vector<std::string> added;
  seen.clear();
  for (const auto& e : ea) {
    if (!seen.insert(e.text).second) continue;
    for (int extra = ca[e.text] - cd[e.text]; extra > 0; --extra) added.push_back(e.text);
  }

  // Number words that the answer keeps are used up first, one for one. Those that remain may
  // explain an added number.
  auto ud = unvaluedNumberWords(d, language);
  for (const auto& w : unvaluedNumberWords(a, language)) {
    const auto it = std::find(ud.begin(), ud.end(), w);
    if (it != ud.end()) ud.erase(it);
  }
  std::set<std::string> said;
  for (const auto& e : kept) said.insert(e.text);
  for (const auto& v : added) {
    // Each word explains one added number and is then removed, so one halv cannot cover two.
    const auto it = std::find_if(ud.begin(), ud.end(),
                                 [&](const std::u32string& w) { return explainsNumber(w, v, said, d, language); });
    if (it == ud.end()) return Rejection{R::InventedNumber, v};
    ud.erase(it);
  }

  const auto stretches = correctedStretches(d, language);
  // Built from ed rather than kept, so an answer that retains a repeat still matches. Numbers
  // dictated only inside corrected stretches are ignored on both sides.
  std::vector<std::string> od;
  for (const auto& e : ed) {
    if (stretches.count(e.tokenIndex) == 0) od.push_back(e.text);
  }
  const std::set<std::string> odSet(od.begin(), od.end());
  std::vector<std::string> oa;
  for (const auto& e : ea) {
    if (odSet.count(e.text) > 0) oa.push_back(e.text);
  }
  if (!isInOrder(oa, od)) return Rejection{R::MovedNumber, ""};
  return std::nullopt;
}

}  // namespace dorvu::text::FactGuard
