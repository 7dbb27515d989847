#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace dorvu::platform {
class LanguageRecognizer;
}

namespace dorvu::text {

struct SentenceLanguages {
  std::map<std::string, double> shares;  // offered code -> share of counted words; sums to 1
  int words = 0;                         // words in the counted sentences
};

// Sentence by sentence, weighted by words, in which offered dictation language a text is
// written. Sentences under four words are passed over; counting stops at 3000 words.
SentenceLanguages detectSentenceLanguages(std::string_view text, const platform::LanguageRecognizer& recognizer);
// "no", "nb" and "nn" give "no"; another offered code gives itself; anything else none.
std::optional<std::string> offeredLanguageCode(std::string_view language);

}  // namespace dorvu::text
