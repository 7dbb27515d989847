/*
 * Picks the frequently dictated words worth offering for the dictionary. Each ledger record passes
 * the known-terms filter and then a spell check, and those still unrecognised come out under their
 * preferred form. The verdict and the mark that a word was asked about in this run both live in
 * the ledger, so a later walk can reuse them without the checker.
 */
#include "dictionary/dictionary_suggestions.h"

#include <unicode/uchar.h>

#include "dictionary/everyday_words.h"
#include "dictionary/internal/unicode_text.h"

namespace dorvu {
namespace {

bool startsWithCapital(const std::string& s) {
  if (s.empty()) return false;
  size_t i = 0;
  return u_isUUppercase(static_cast<UChar32>(dictionary::text::nextCodePoint(s, i))) != 0;
}

// Whether the checker has every language of the list that has a probe word.
bool checkerHasLanguages(const SuggestionContext& context, platform::SpellChecker& checker) {
  // A language without a probe word is passed over and so counts as present; one misspelled probe
  // settles the answer.
  for (const auto& language : context.languages) {
    const auto probe = context.probeWords.find(language.substr(0, 2));
    if (probe == context.probeWords.end()) continue;
    if (!spellsWithoutMistakes(probe->second, language, checker)) return false;
  }
  return true;
}

// One language that accepts the form is enough to make it recognised, whatever the others say.
bool isUnrecognised(const std::string& form, const SuggestionContext& context, platform::SpellChecker& checker) {
  for (const auto& language : context.languages) {
    if (spellsWithoutMistakes(form, language, checker)) return false;
  }
  return true;
}

}  // namespace

int64_t SuggestedWord::totalCount() const {
  int64_t total = 0;
  for (const auto& [form, count] : forms) total += count;
  return total;
}

std::string preferredForm(const std::map<std::string, int64_t>& forms) {
  const std::string* best = nullptr;
  int64_t bestCount = 0;
  bool bestCapital = false;
  // The map walks forms in byte order, which for UTF-8 is code-point order: on a full tie the
  // first one seen stays.
  for (const auto& [form, count] : forms) {
    const bool capital = startsWithCapital(form);
    // Count decides before capitals: kubectl at 5 beats Kubectl at 3, while at 5 each Kubectl
    // wins.
    if (best == nullptr || count > bestCount || (count == bestCount && capital && !bestCapital)) {
      best = &form;
      bestCount = count;
      bestCapital = capital;
    }
  }
  return best ? *best : std::string();
}

DictionarySuggestionList findDictionarySuggestions(SuggestionLedger& ledger, const SuggestionContext& context,
                                                   platform::SpellChecker& checker) {
  DictionarySuggestionList out;
  for (const auto& record : ledger.candidates(kSuggestionMinimumCount)) {
    if (out.forms.size() >= kMaxSuggestions) break;
    if (context.knownTerms.contains(record.key)) continue;
    const std::string form = preferredForm(record.forms);
    const std::optional<bool> stored = record.unknownWord;
    const bool seen = ledger.askedThisLaunch(record.key);
    bool unknown = stored.value_or(true);
    // A stored false is taken as it is; a stored true is checked again once per run.
    if (!stored || (*stored && !seen)) {
      // Without one of the languages, its words would look unrecognised, so no verdict or mark is
      // left and a later walk tries again.
      if (!checkerHasLanguages(context, checker)) continue;
      unknown = isUnrecognised(form, context, checker);
      if (!stored || *stored != unknown) {
        ledger.addAskedThisLaunch(record.key);
        ledger.setUnknownWord(unknown, record.key);
      } else if (!seen) {
        ledger.addAskedThisLaunch(record.key);
      }
    } else if (!seen) {
      ledger.addAskedThisLaunch(record.key);
    }
    if (!unknown) continue;
    out.forms.push_back(form);
    out.counts[form] = record.totalCount();
  }
  return out;
}

}  // namespace dorvu
