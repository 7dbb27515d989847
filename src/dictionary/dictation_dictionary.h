#pragma once

#include <functional>
#include <string>

#include "dictionary/replacement_engine.h"
#include "platform/log_sink.h"

namespace dorvu {

class DictionaryStore;
class UserDefaults;

// The dictionary step of a dictation: the text with every enabled entry of the store applied
// (words kept as written, replacements, shortcuts, spelling entries and the product name) and
// the built-in terms of the language. With `countUse` the entries used are counted in the store
// and the product names written are logged; without, nothing is recorded.
using DictionaryStep = std::function<std::string(const std::string& text, const std::string& language, bool countUse)>;

// The step over the store `store` gives at each call (none: the text is left as it is). Runs on
// the store's thread.
DictionaryStep dictationDictionaryStep(std::function<DictionaryStore*()> store, const UserDefaults& defaults,
                                       ReplacementEngine::Rules rules, LogSink log);

}  // namespace dorvu
