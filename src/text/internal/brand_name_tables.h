/*
 * Declares the shared word tables and character tests used to weigh the context of a possible
 * product name. Sets suit membership tests, while lists keep their order and may hold repeats. The
 * references can be kept, since the tables are not rebuilt or moved during the run.
 */
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

namespace dorvu::text::BrandName::tables {

using WordSet = std::unordered_set<std::u32string>;
using WordList = std::vector<std::u32string>;

// Built once on first use (function-local statics), read-only afterwards.
const WordSet& verbForms();
const WordSet& misheardForms();
// Union of verbForms() and misheardForms(); use those two when it matters which group a word came
// from.
const WordSet& homophones();
const WordList& appSuffixes();
const WordList& appWords();
const WordList& featureWords();
// The one table with capitalised entries, so look words up here before lower-casing them.
const WordSet& editionWords();
const WordSet& productVerbs();
const WordSet& productVerbComplements();
const WordSet& productInfinitives();
const WordSet& productAdjectives();
const WordSet& useVerbs();
const WordSet& opinionWords();
const WordSet& compareVerbs();
const WordSet& beliefWords();
const WordSet& prepositions();
const WordSet& namingWords();
const WordSet& verbObjects();
const WordSet& verbReplies();
const WordSet& wordTalkVerbs();
const WordSet& pairedInfinitives();
const WordSet& grammarTerms();
const WordSet& languageNames();
const WordSet& contrastWords();
const WordSet& personalPronouns();
const WordSet& subjectWords();
const WordSet& possessives();
const WordSet& questionWords();
const WordSet& relativeWords();
const WordSet& conjunctions();
const WordSet& coordinators();
const WordSet& copulas();
const WordSet& modals();
const WordSet& adverbs();
const WordSet& intensifiers();
const WordSet& howWords();
const WordSet& notInfinitives();
const WordSet& shortInfinitives();
const WordSet& timeNouns();
const WordSet& timeAdverbs();
const WordSet& timesAfterI();
const WordSet& placeNouns();
const WordSet& nameParticles();
const WordSet& secondNameParticles();

// Composite lists the context tests use.
const WordList& appAndFeatureWords();
const WordList& appWordsAndSuffixes();
const WordList& appFeatureAndSuffixes();
const WordList& appFeatureAndLanguage();
const WordList& appWordsAndPlurals();
// A literal list of its own: words added to appWords() do not reach it.
const WordList& definiteAppWords();

bool isHyphen(char32_t c);
bool isSentenceEnd(char32_t c);
bool isQuoteMark(char32_t c);
// Also true for the ASCII hyphen, so it overlaps with isHyphen().
bool isClauseMark(char32_t c);

}  // namespace dorvu::text::BrandName::tables
