#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// Other ways a word came out of the recogniser in the user's own dictation history, offered as
// further spellings of a dictionary entry. Pure computation over strings.
namespace dorvu::text::SpellingCandidates {

struct Occurrence {
  std::string form;
  bool startsSentence = false;
  bool operator==(const Occurrence&) const = default;
};

struct Index {
  std::map<std::string, int> counts;
  std::set<std::string> midSentenceCapital;
  std::map<std::string, int> firstSeenIn;
  std::vector<std::string> texts;

  static Index build(std::vector<std::string> texts);
};

struct Candidate {
  std::string form;
  int count = 0;
  std::string example;
  bool operator==(const Candidate&) const = default;
};

// Whether a lower-case word is an ordinary word of one of the spell-checker languages.
using EverydayWordTest = std::function<bool(const std::string& lowerWord, const std::vector<std::string>& languages)>;

std::vector<Occurrence> occurrences(std::string_view text);
std::string skeleton(std::string_view word);
// Exact below 3, or when the lengths differ by at most 2; 3 stands for "far".
int editDistance(std::string_view a, std::string_view b);
std::string example(std::string_view form, std::string_view text, size_t maxLength);
bool ordersBefore(const std::string& a, const std::string& b, const Index& index);
std::vector<Candidate> candidates(std::string_view target, const Index& index, const std::set<std::string>& known,
                                  size_t limit, const std::vector<std::string>& languages,
                                  const EverydayWordTest& isEverydayWord);

}  // namespace dorvu::text::SpellingCandidates
