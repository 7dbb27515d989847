/*
 * Tests a range of words in order; equal bounds are accepted before the list's size is checked, so
 * an empty range passes wherever it lies.
 */
#include "dictionary/word_range_spelling.h"

#include "platform/unicode_text.h"

namespace dorvu {

bool allWords(const std::vector<std::string>& words, size_t first, size_t end,
              const std::function<bool(const std::string& lowerWord)>& satisfy) {
  if (first == end) return true;
  if (first > end || end > words.size()) return false;
  for (size_t i = first; i < end; ++i)
    if (!satisfy(unicode::lowercased(words[i]))) return false;
  return true;
}

}  // namespace dorvu
