/*
 * Makes a callable that sends dictated text through the replacement engine, with the store looked
 * up anew at each call and its use counts updated only on request.
 */
#include "dictionary/dictation_dictionary.h"

#include "dictionary/dictionary_store.h"

namespace dorvu {

DictionaryStep dictationDictionaryStep(std::function<DictionaryStore*()> store, const UserDefaults& defaults,
                                       ReplacementEngine::Rules rules, LogSink log) {
  // `defaults` is held by reference and must outlive every copy of the returned step; the store
  // getter, rules and log are moved in.
  return [store = std::move(store), &defaults, rules = std::move(rules), log = std::move(log)](
             const std::string& text, const std::string& language, bool countUse) {
    DictionaryStore* s = store ? store() : nullptr;
    if (!s) return text;
    auto applied = ReplacementEngine::apply(text, language, s->entries(), bundledITTerms(language, defaults), rules);
    if (countUse) {
      if (applied.brandCount > 0 && log)
        log(LogLevel::Info, "Brand name: " + std::to_string(applied.brandCount) + " written");
      s->recordUse(applied.usedEntries);
    }
    return std::move(applied.text);
  };
}

}  // namespace dorvu
