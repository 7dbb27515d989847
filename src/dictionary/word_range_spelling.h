#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace dorvu {

// Asked by the replacement steps before they change a stretch of dictated words, with a test of
// their own (whether a word is spelled correctly in the dictation language): whether every word
// of `words` in [first, end), lower-cased, passes it. True for an empty range, false at the first
// word that fails (or for a range outside the list).
bool allWords(const std::vector<std::string>& words, size_t first, size_t end,
              const std::function<bool(const std::string& lowerWord)>& satisfy);

}  // namespace dorvu
