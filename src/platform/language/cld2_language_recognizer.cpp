#include <algorithm>
#include <cmath>
#include <memory>
#include <unordered_map>

#include <cld2/public/compact_lang_det.h>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "platform/language/language_recognizer.h"
#include "platform/spelling/spell_checker.h"

namespace dorvu::platform {

namespace {

// The languages the words can tell apart, by their code here and their dictionary's.
constexpr std::pair<const char*, const char*> kWordLanguages[] = {
    {"sv", "sv"}, {"no", "nb"}, {"da", "da"}, {"en", "en"}};

// How much likelier a word is in a language whose dictionary has it than in one whose
// dictionary lacks it: names and numbers, lacking in every dictionary, weigh nothing, and one
// word found in one language alone does not settle a sentence by itself.
constexpr double kFoundOverLacking = 4;

// The words of a text to look up, as ICU's word rules find them: letters only, no numbers or
// punctuation, none of more than kLongestWordLooked letters, and at most kMostWordsLooked of
// them, evenly spread over the text.
std::vector<std::string> letterWords(std::string_view text) {
  std::vector<std::pair<int32_t, int32_t>> spans;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !it) return {};
  const icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  it->setText(u);
  int32_t start = it->first();
  for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
    const int32_t status = it->getRuleStatus();
    if (status < UBRK_WORD_LETTER || status >= UBRK_WORD_LETTER_LIMIT) continue;
    if (size_t(u.countChar32(start, end - start)) > Cld2LanguageRecognizer::kLongestWordLooked) continue;
    spans.emplace_back(start, end);
  }
  const size_t taken = std::min(spans.size(), Cld2LanguageRecognizer::kMostWordsLooked);
  std::vector<std::string> out(taken);
  for (size_t k = 0; k < taken; ++k) {
    const auto [from, to] = spans[k * spans.size() / taken];
    u.tempSubStringBetween(from, to).toUTF8String(out[k]);
  }
  return out;
}

// The allowed languages the words tell apart, each with its likelihood given which of the
// languages' dictionaries hold each word (all alike a priori). None when no dictionary of two
// of them can be read, or no word is in some of their dictionaries and not in others.
std::optional<std::vector<LanguageGuess>> wordReading(
    std::string_view text, const std::set<std::string>& allowed, SpellChecker& words,
    const std::function<Cld2LanguageRecognizer::Clock::time_point()>& now) {
  std::vector<std::pair<std::string, std::string>> languages;
  for (const auto& [code, dictionary] : kWordLanguages)
    if (allowed.count(code) > 0) languages.emplace_back(code, dictionary);
  if (languages.size() < 2) return std::nullopt;
  std::vector<double> found(languages.size(), 0);
  std::vector<bool> readable(languages.size(), true);
  bool tellsApart = false;
  const auto textWords = letterWords(text);
  const auto until = now() + Cld2LanguageRecognizer::kLookupTime;
  // Which dictionaries have each word, looked up once however often it comes.
  std::unordered_map<std::string, std::vector<bool>> known;
  for (const auto& word : textWords) {
    auto it = known.find(word);
    if (it == known.end()) {
      std::vector<bool> has(languages.size(), false);
      bool inTime = true;
      for (size_t i = 0; i < languages.size(); ++i) {
        if (!readable[i]) continue;
        if (now() >= until) {
          inTime = false;
          break;
        }
        const auto correct = words.isCorrect(word, languages[i].second);
        if (!correct) readable[i] = false;
        else has[i] = *correct;
      }
      // A word not asked of every dictionary in time says nothing; the words known still count.
      if (!inTime) continue;
      it = known.emplace(word, std::move(has)).first;
    }
    size_t in = 0, looked = 0;  // the dictionaries that have the word, and all that can be read
    for (size_t i = 0; i < languages.size(); ++i)
      if (readable[i]) {
        ++looked;
        if (it->second[i]) ++in;
      }
    if (in == 0 || in == looked) continue;
    tellsApart = true;
    for (size_t i = 0; i < languages.size(); ++i)
      if (readable[i] && it->second[i]) found[i] += 1;
  }
  if (std::count(readable.begin(), readable.end(), true) < 2 || !tellsApart) return std::nullopt;
  // Each telling word multiplies the likelihood of a language lacking it by 1 / kFoundOverLacking;
  // taken relative to the best, so that a long text cannot underflow.
  double top = 0;
  for (size_t i = 0; i < languages.size(); ++i)
    if (readable[i]) top = std::max(top, found[i]);
  std::vector<LanguageGuess> out;
  double total = 0;
  for (size_t i = 0; i < languages.size(); ++i) {
    if (!readable[i]) continue;
    const double likelihood = std::pow(kFoundOverLacking, found[i] - top);
    out.push_back({languages[i].first, likelihood});
    total += likelihood;
  }
  for (auto& g : out) g.probability /= total;
  std::stable_sort(out.begin(), out.end(),
                   [](const LanguageGuess& a, const LanguageGuess& b) { return a.probability > b.probability; });
  return out;
}

SpellChecker& systemDictionaries() {
  // Loaded once for the process, on first use, all at once, so that no text's lookup time goes
  // to a load; never destroyed, as recognisers may be asked from threads that outlive the
  // statics.
  static SpellChecker* const dictionaries = [] {
    auto* loaded = new HunspellSpellChecker();
    for (const auto& [code, dictionary] : kWordLanguages) (void)loaded->isCorrect("", dictionary);
    return loaded;
  }();
  return *dictionaries;
}

}  // namespace

std::vector<std::string> Cld2LanguageRecognizer::sentences(std::string_view text) const {
  std::vector<std::string> out;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createSentenceInstance(icu::Locale::getRoot(), status));
  const icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  if (U_FAILURE(status) || !it) {
    out.emplace_back(text);
    return out;
  }
  it->setText(u);
  int32_t start = it->first();
  for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
    std::string piece;
    u.tempSubStringBetween(start, end).toUTF8String(piece);
    out.push_back(std::move(piece));
  }
  return out;
}

std::optional<std::string> Cld2LanguageRecognizer::dominantLanguage(std::string_view text,
                                                                    const std::set<std::string>& allowed) const {
  CLD2::Language language3[3];
  int percent3[3];
  int textBytes = 0;
  bool reliable = false;
  CLD2::DetectLanguageSummary(text.data(), static_cast<int>(text.size()), true, language3, percent3, &textBytes,
                              &reliable);
  // CLD2 cannot be restricted beforehand, so the best of its three guesses that is allowed wins.
  for (const CLD2::Language l : language3) {
    if (l == CLD2::UNKNOWN_LANGUAGE) continue;
    std::string code = CLD2::LanguageCode(l);
    if (code == "nb" || code == "nn") code = "no";
    if (allowed.count(code) > 0) return code;
  }
  return std::nullopt;
}

std::optional<std::pair<std::string, double>> Cld2LanguageRecognizer::mostLikely(std::string_view text) const {
  CLD2::Language language3[3];
  int percent3[3];
  int textBytes = 0;
  bool reliable = false;
  CLD2::DetectLanguageSummary(text.data(), static_cast<int>(text.size()), true, language3, percent3, &textBytes,
                              &reliable);
  if (language3[0] == CLD2::UNKNOWN_LANGUAGE) return std::nullopt;
  return std::make_pair(std::string(CLD2::LanguageCode(language3[0])), percent3[0] / 100.0);
}

std::vector<LanguageGuess> Cld2LanguageRecognizer::guesses(std::string_view text,
                                                           const std::set<std::string>& allowed) const {
  CLD2::Language language3[3];
  int percent3[3];
  int textBytes = 0;
  bool reliable = false;
  CLD2::DetectLanguageSummary(text.data(), static_cast<int>(text.size()), true, language3, percent3, &textBytes,
                              &reliable);
  std::vector<LanguageGuess> out;
  double total = 0;
  for (int i = 0; i < 3; ++i) {
    if (language3[i] == CLD2::UNKNOWN_LANGUAGE || percent3[i] <= 0) continue;
    std::string code = CLD2::LanguageCode(language3[i]);
    if (code == "nb" || code == "nn") code = "no";
    if (allowed.count(code) == 0) continue;
    auto it = std::find_if(out.begin(), out.end(), [&](const LanguageGuess& g) { return g.code == code; });
    if (it == out.end()) out.push_back({code, double(percent3[i])});
    else it->probability += percent3[i];
    total += percent3[i];
  }
  SpellChecker& words = m_dictionaries ? *m_dictionaries : systemDictionaries();
  const std::function<Clock::time_point()> now = m_now ? m_now : [] { return Clock::now(); };
  if (!reliable || out.empty()) {
    if (auto byWords = wordReading(text, allowed, words, now)) return std::move(*byWords);
  } else if (out.front().code == "sv" || out.front().code == "no" || out.front().code == "da") {
    // CLD2 is sure of a Nordic language more often than it is right about which: a short
    // Norwegian sentence often reads to it as Danish. Among those three the words decide.
    std::set<std::string> nordic;
    for (const char* code : {"sv", "no", "da"})
      if (allowed.count(code) > 0) nordic.insert(code);
    if (auto byWords = wordReading(text, nordic, words, now)) return std::move(*byWords);
  }
  // An unreliable reading of a short text is worth less than a sure one: it keeps half.
  const double scale = total > 0 ? (reliable ? 1.0 : 0.5) / total : 0;
  for (auto& g : out) g.probability *= scale;
  std::sort(out.begin(), out.end(),
            [](const LanguageGuess& a, const LanguageGuess& b) { return a.probability > b.probability; });
  return out;
}

}  // namespace dorvu::platform
