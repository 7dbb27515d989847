/*
 * Declares accessors to shared read-only word sets and a helper that tests membership; the
 * returned references stay valid until the sets are destroyed at program exit.
 */
#pragma once

#include <string>
#include <unordered_set>

namespace dorvu::text::SpokenAddresses::words {

using WordSet = std::unordered_set<std::u32string>;

const WordSet& plainTopLevelDomains();
const WordSet& secondLevelLabels();
const WordSet& mailProviderDomains();
const WordSet& subdomainWords();
const WordSet& fileExtensions();
const WordSet& codeExtensions();
const WordSet& abbreviations();
const WordSet& commonWords();
const WordSet& objectPronouns();
const WordSet& stateWords();
const WordSet& typingVerbs();
const WordSet& greetings();
const WordSet& possessiveWords();
const WordSet& addressWords();
const WordSet& addressNouns();
const WordSet& contactWords();
const WordSet& sendWords();
const WordSet& contactVerbs();
const WordSet& mailVerbs();
const WordSet& definiteMailNouns();
// Merged from addressWords(), contactWords() and extra words, so additions to those two tables
// show up here as well.
const WordSet& mailLeadWords();
const WordSet& webWords();
const WordSet& webLeadWords();
const WordSet& wordEndings();
const WordSet& attLikeWords();

// Exact match: the caller must pass the word already lower-cased and without surrounding
// punctuation.
inline bool in(const WordSet& set, const std::u32string& w) { return set.count(w) > 0; }

}  // namespace dorvu::text::SpokenAddresses::words
