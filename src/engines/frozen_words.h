#pragma once

#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace dorvu::engines {

// One live text at the notch: settled words, then words that may still change. `firstStableIndex`
// counts the settled words no longer shown.
struct LiveText {
  std::string stable;
  std::string tentative;
  int firstStableIndex = 0;

  bool operator==(const LiveText&) const = default;

  // At most twelve words: the last twelve tentative ones, and settled words before them.
  static LiveText compose(std::vector<std::string> tentative, const std::vector<std::string>& stable, int stableTotal);
};

// Lower-cased letters, marks and numbers of a word: "Hello," and "hello" share a key.
std::string wordKey(std::string_view word);
std::vector<std::string> splitWords(std::string_view text);
// Digits, with at most one "," or "." between them: "12,5" and "3.14", not "1.2.3".
bool looksLikeNumber(std::string_view word);

// Decides after each live pass which words have settled: a word freezes when the pass before had
// the same word at about the same time. Frozen words never change; later passes only add after
// the newest one.
struct FrozenWords {
  struct Previous {
    std::string key;
    double start = 0;
    std::string text;
    bool followed = false;
  };

  std::vector<std::string> words;  // the newest frozen words, at most 32
  int count = 0;                   // all words frozen so far
  double lastStart = -std::numeric_limits<double>::infinity();
  std::vector<Previous> previous;

  // Times are seconds since the first appended sample; `tentativeCount` trailing words stay
  // tentative whatever the agreement.
  LiveText update(const std::vector<std::string>& passWords, const std::vector<double>& starts,
                  const std::vector<double>& ends, int tentativeCount);
};

}  // namespace dorvu::engines
