/*
 * Judges whether dictated words are unknown to the spell checker and keeps the verdicts in the
 * vocabulary ledger. A list of languages is built first, then the checker is tested with common
 * words in them, and only if it passes are its answers on dictated words used. Without that test a
 * missing dictionary would make ordinary words look unfamiliar. classifyUnfamiliar fills in
 * missing verdicts for the whole ledger, while confirmedVerdict looks at one word and asks again
 * about a stored "unknown" until the word is in m_askedThisLaunch.
 */
#include "dictionary/vocabulary_spelling.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>

#include "dictionary/internal/unicode_text.h"
#include "dictionary/vocabulary_ledger.h"
#include "platform/spelling/spell_checker.h"
#include "storage/dorvu_logger.h"

namespace dorvu {
namespace {

std::string joined(const std::vector<std::string>& list) {
  std::string out;
  for (const auto& s : list) {
    if (!out.empty()) out += ',';
    out += s;
  }
  return out;
}

// "sv_SE.UTF-8@euro" → "sv_SE"; nothing for the portable locales.
std::optional<std::string> languageOfLocale(std::string_view locale) {
  // With neither mark present this is npos, and substr then keeps the whole name.
  const auto end = locale.find_first_of(".@");
  locale = locale.substr(0, end);
  if (locale.empty() || locale == "C" || locale == "POSIX") return std::nullopt;
  return std::string(locale);
}

}  // namespace

VocabularySpelling::VocabularySpelling(platform::SpellChecker& checker, PreferredLanguages preferred)
    : m_checker(checker), m_preferred(std::move(preferred)) {}

std::vector<std::string> VocabularySpelling::checkLanguages(std::string_view dictationLanguage,
                                                            const std::vector<std::string>& preferred) {
  const std::string lang = dictionary::text::lower(dictationLanguage);
  std::vector<std::string> out;
  if (lang == "auto" || lang.empty()) {
    // The bound covers lists shorter than two; with no preferred languages the result is just
    // "en".
    out.assign(preferred.begin(), preferred.begin() + std::min<size_t>(2, preferred.size()));
  } else if (lang == "no" || lang == "nb" || lang == "nn") {
    out.push_back("nb");
  } else {
    out.push_back(lang);
  }
  // The match is exact, so a regional English does not count: "auto" with {"sv_SE", "en_GB"} gives
  // sv_SE, en_GB and en.
  if (std::find(out.begin(), out.end(), "en") == out.end()) out.push_back("en");
  return out;
}

std::optional<std::string_view> VocabularySpelling::probeWord(std::string_view language) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kProbes = {{
      {"sv", "och"},
      {"en", "the"},
      {"nb", "og"},
      {"da", "og"},
      {"de", "und"},
      {"fr", "et"},
      {"es", "que"},
      {"fi", "ja"},
  }};
  // Regional identifiers share the probe of their base: "nb_NO" is looked up as "nb".
  const auto prefix = language.substr(0, 2);
  for (const auto& [code, word] : kProbes)
    if (code == prefix) return word;
  return std::nullopt;
}

std::vector<std::string> VocabularySpelling::userPreferredLanguages() const {
  return m_preferred ? m_preferred() : systemPreferredLanguages();
}

bool VocabularySpelling::misspelled(std::string_view text, std::string_view language) {
  auto verdict = m_checker.isCorrect(text, language);
  // Only a missing answer leads to the base language; a word the regional dictionary rejects stays
  // rejected. For "en_GB" the cut at index 2 asks "en".
  if (!verdict) {
    const auto base = language.find_first_of("_-");
    if (base != std::string_view::npos) verdict = m_checker.isCorrect(text, language.substr(0, base));
  }
  // A language without a dictionary gets no answer, which the probe reads as a failure.
  return !verdict.value_or(false);
}

bool VocabularySpelling::spellCheckerAnswers(const std::vector<std::string>& languages) {
  for (const auto& language : languages) {
    const auto probe = probeWord(language);
    // A language without a probe word is passed over, so it can't make the checker count as
    // silent.
    if (!probe) continue;
    if (misspelled(*probe, language)) return false;
  }
  return true;
}

bool VocabularySpelling::isUnfamiliar(std::string_view word, const std::vector<std::string>& languages) {
  // One language that accepts the word settles it, so a borrowed English word is familiar in
  // Swedish dictation too.
  for (const auto& language : languages)
    if (!misspelled(word, language)) return false;
  return true;
}

std::vector<std::string> preferredLanguagesFromLocale(std::string_view languageList, std::string_view locale) {
  std::vector<std::string> out;
  auto add = [&out](std::string_view item) {
    auto language = languageOfLocale(item);
    // A repeated language keeps its first, most preferred place.
    if (language && std::find(out.begin(), out.end(), *language) == out.end()) out.push_back(std::move(*language));
  };
  // Walks the colon-separated list and then adds the locale: "sv:en_GB" with "sv_SE.UTF-8" gives
  // sv, en_GB, sv_SE. Empty items add nothing.
  while (!languageList.empty()) {
    const auto colon = languageList.find(':');
    add(languageList.substr(0, colon));
    if (colon == std::string_view::npos) break;
    languageList.remove_prefix(colon + 1);
  }
  add(locale);
  return out;
}

std::vector<std::string> systemPreferredLanguages() {
  auto env = [](const char* name) -> std::string_view {
    const char* v = std::getenv(name);
    return v ? std::string_view(v) : std::string_view();
  };
  std::string_view locale = env("LC_ALL");
  // A variable set to an empty string counts as unset, so the next one is tried.
  if (locale.empty()) locale = env("LC_MESSAGES");
  if (locale.empty()) locale = env("LANG");
  return preferredLanguagesFromLocale(env("LANGUAGE"), locale);
}

std::pair<int, int> VocabularyCandidates::classifyUnfamiliar(std::string_view language, VocabularySpelling& spelling) {
  const auto languages = VocabularySpelling::checkLanguages(language, spelling.userPreferredLanguages());
  if (!spelling.spellCheckerAnswers(languages)) {
    m_deps.log.warn("VocabularyCandidates: spelling checker not answering (languages: " + joined(languages) +
                    "), no verdicts");
    return {0, 0};
  }
  int past = 0;
  int unfamiliar = 0;
  // Looping over a copy keeps the iteration valid if m_candidates changes meanwhile; each new
  // verdict goes to the live entry, found again by its key.
  const VocabularyLedger snapshot = m_candidates;
  for (const auto& [key, c] : snapshot) {
    if (c.rejected || c.totalCount() < kSuggestionMinimum) continue;
    ++past;
    bool verdict = false;
    if (c.unknownWord) {
      verdict = *c.unknownWord;
    } else {
      verdict = spelling.isUnfamiliar(c.displayForm(), languages);
      const auto live = m_candidates.find(key);
      // The entry may have gone or gained a verdict since the copy was taken; an existing verdict
      // is not overwritten.
      if (live != m_candidates.end() && !live->second.unknownWord) {
        live->second.unknownWord = verdict;
        changed();
      }
    }
    if (verdict) ++unfamiliar;
  }
  if (past == 0) return {0, 0};
  m_deps.log.info("VocabularyCandidates: " + std::to_string(past) + " word" + (past == 1 ? "" : "s") +
                  " past threshold, " + std::to_string(unfamiliar) +
                  " unfamiliar to the spell checker (languages: " + joined(languages) + ")");
  persist();
  return {past, unfamiliar};
}

std::optional<bool> VocabularyCandidates::confirmedVerdict(const std::string& key, std::string_view language,
                                                           VocabularySpelling& spelling) {
  const auto it = m_candidates.find(key);
  if (it == m_candidates.end()) return std::nullopt;
  const std::optional<bool> stored = it->second.unknownWord;
  // A stored "known" is final. A stored "unknown" is returned only once the key is in
  // m_askedThisLaunch; until then the checker is asked again, so a word it now accepts is
  // corrected.
  if (stored && (!*stored || m_askedThisLaunch.contains(key))) return stored;
  const auto languages = VocabularySpelling::checkLanguages(language, spelling.userPreferredLanguages());
  // Returning before the key is recorded leaves the stored verdict alone and lets a later call try
  // again.
  if (!spelling.spellCheckerAnswers(languages)) return std::nullopt;
  const bool fresh = spelling.isUnfamiliar(it->second.displayForm(), languages);
  // An empty stored value differs from both true and false, so a first verdict is written as well
  // as a changed one.
  if (stored != fresh) setUnknownWord(fresh, key);
  m_askedThisLaunch.insert(key);
  return fresh;
}

}  // namespace dorvu
