#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dorvu::ai::meta_reply {

// Recognises an AI answer that talks about the dictation (the dictation, the transcript, the
// dictionary) instead of returning it rewritten. `context` holds the user's own words that may
// name such topics (a custom mode's example outputs); `checkOverlap` also asks that too little
// of the dictation survives outside quotation marks; `translating` relaxes that test.
bool isMetaReply(std::string_view source, std::string_view answer, std::string_view context, bool checkOverlap,
                 bool translating);

// The text lower-cased and cut into maximal runs of letters.
std::vector<std::u32string> words(std::string_view text);

// Swedish, Norwegian (nb, nn, no) and Danish language codes.
bool isScandinavian(std::string_view languageCode);

}  // namespace dorvu::ai::meta_reply
