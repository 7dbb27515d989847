#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dorvu {

// The phrase tables (voice actions, dictation commands, examples) come in Swedish ("sv"),
// Norwegian ("no") and English ("en"). A user is offered and shown the phrases of the language
// they dictate in and those of the language they read the interface in, since the two differ
// whenever dictation was left at its default or set apart from the desktop's language.

// The table of a dictation language: "sv", "no" or "en" for those codes, none for any other
// (the tables then apply all together).
std::string_view phraseTableOf(std::string_view dictationLanguage);

// The interface's table: "sv" for a Swedish interface, "en" for every other one.
std::string_view interfaceTableOf(std::string_view interfaceLanguage);

// The tables to offer and show, in order: the dictation language's (all three, Swedish first,
// for a code of no table of its own), then the interface's when it is not among them. An empty
// interface language adds nothing.
std::vector<std::string> spokenTables(std::string_view dictationLanguage, std::string_view interfaceLanguage);

// The tables an example phrase is shown from: the dictation language's own, then the interface's
// when it is another. A dictation language of no table of its own gives the interface's alone.
std::vector<std::string> exampleTables(std::string_view dictationLanguage, std::string_view interfaceLanguage);

}  // namespace dorvu
