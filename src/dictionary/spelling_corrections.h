#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dictionary/dictionary_entry.h"
#include "dictionary/replacement_engine.h"

namespace dorvu::SpellingCorrections {

// Whether a lower-cased word is spelled correctly in a language; nothing when it cannot tell
// (which counts as misspelled).
using Lexicon = std::function<std::optional<bool>(const std::string& word, const std::string& language)>;

// The written forms of the user's spelling entries, found where the recogniser wrote them
// otherwise. Each step runs on the text as it stands and reports the entries it applied.
//
// A written form of several words recognised word by word as sound-alikes.
ReplacementEngine::PassResult correctSpokenPhrases(const std::string& text, const std::string& language,
                                                   const std::vector<DictionaryEntry>& entries);
// A written form split into up to four pieces, spelled out, or with "&" said as a word.
ReplacementEngine::PassResult joinCompactForms(const std::string& text, const std::string& language,
                                               const std::vector<DictionaryEntry>& entries, const Lexicon& lexicon);
// Words that sound like a written form within a small edit distance.
ReplacementEngine::PassResult correctSoundAlikes(const std::string& text, const std::string& language,
                                                 const std::vector<DictionaryEntry>& entries, const Lexicon& lexicon);

// Whether the byte position starts a sentence: only blanks back to ".", "!", "?", ":", a line
// feed, "…" or the start of the text.
bool isSentenceStart(const std::string& text, size_t position);

}  // namespace dorvu::SpellingCorrections
