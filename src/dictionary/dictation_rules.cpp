/*
 * Supplies the replacement engine with its text rules by wrapping the brand-name and spelling
 * functions in closures. The brand-name code has its own entry type, so dictionary entries are
 * converted before each call to it. The sound-alike word list is served separately, as a set built
 * once.
 */
#include "dictionary/dictation_rules.h"

#include "dictionary/internal/unicode_text.h"
#include "text/brand_name.h"

namespace dorvu {
namespace {

// The values are matched by position, so their order here has to follow the order DictionaryTerm
// expects.
text::DictionaryTerm termOf(const DictionaryEntry& e) {
  return {e.term, e.aliases, e.replacement, e.matchCase, e.language, e.enabled, e.seedID};
}

std::vector<text::DictionaryTerm> termsOf(const std::vector<DictionaryEntry>& entries) {
  std::vector<text::DictionaryTerm> out;
  out.reserve(entries.size());
  for (const auto& e : entries) out.push_back(termOf(e));
  return out;
}

}  // namespace

ReplacementEngine::Rules dictationRules(SpellingCorrections::Lexicon lexicon) {
  ReplacementEngine::Rules rules;
  rules.brandName = [](const std::string& t, const std::string& language, const std::vector<DictionaryEntry>& entries) {
    auto applied = text::BrandName::apply(t, language, termsOf(entries));
    return std::make_pair(std::move(applied.text), applied.count);
  };
  rules.trimSeedEntry = [](std::vector<DictionaryEntry> entries, const std::string& language) {
    // termsOf copies, so `entries` is still whole here and can be returned unchanged if the sizes
    // differ.
    auto trimmed = text::BrandName::trimSeedEntry(termsOf(entries), language);
    // The rule keeps the list's order and length and changes only aliases.
    if (trimmed.size() != entries.size()) return entries;
    for (size_t i = 0; i < entries.size(); ++i) entries[i].aliases = std::move(trimmed[i].aliases);
    return entries;
  };
  rules.corrections.push_back(
      [](const std::string& t, const std::string& language, const std::vector<DictionaryEntry>& entries) {
        return SpellingCorrections::correctSpokenPhrases(t, language, entries);
      });
  // This correction and the next each capture their own copy of `lexicon`, so the rules stay
  // usable after this function returns.
  rules.corrections.push_back(
      [lexicon](const std::string& t, const std::string& language, const std::vector<DictionaryEntry>& entries) {
        return SpellingCorrections::joinCompactForms(t, language, entries, lexicon);
      });
  rules.corrections.push_back(
      [lexicon](const std::string& t, const std::string& language, const std::vector<DictionaryEntry>& entries) {
        return SpellingCorrections::correctSoundAlikes(t, language, entries, lexicon);
      });
  return rules;
}

const std::unordered_set<std::string>& brandSoundalikeWords() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const std::unordered_set<std::string> words = [] {
    std::unordered_set<std::string> out;
    for (const auto& w : text::BrandName::soundalikeWords()) {
      std::string s;
      // The words come as code points; they are encoded as UTF-8 and then lowered, so a lookup
      // needs a lower-case UTF-8 key.
      for (char32_t c : w) dictionary::text::appendUtf8(s, c);
      out.insert(dictionary::text::lower(s));
    }
    return out;
  }();
  return words;
}

}  // namespace dorvu
