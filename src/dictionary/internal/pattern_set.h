#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace dorvu::dictionary {

// Many UTF-16 patterns found in one pass over a text (an Aho-Corasick automaton), so that the
// work grows with the text and the patterns' total length, not with their product.
class PatternSet {
 public:
  // The pattern's number; an equal pattern added again gets the same one. Empty patterns are not
  // taken (-1).
  int32_t add(std::u16string_view pattern);
  size_t size() const { return m_lengths.size(); }
  size_t length(int32_t pattern) const { return m_lengths[static_cast<size_t>(pattern)]; }

  // Makes the automaton; patterns added later are not found.
  void build();

  // Calls `found(pattern, end)` for every occurrence of every pattern, `end` one past its last
  // code unit, in the order of the ends. Needs `build()` first.
  template <typename Found>
  void scan(std::u16string_view text, Found&& found) const {
    if (!m_built) return;
    int32_t node = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      node = step(node, text[i]);
      for (int32_t n = m_nodes[static_cast<size_t>(node)].pattern >= 0 ? node
                                                                       : m_nodes[static_cast<size_t>(node)].output;
           n > 0; n = m_nodes[static_cast<size_t>(n)].output)
        found(m_nodes[static_cast<size_t>(n)].pattern, i + 1);
    }
  }

 private:
  struct Node {
    std::vector<std::pair<char16_t, int32_t>> next;  // sorted by unit once built
    int32_t fail = 0;
    int32_t output = 0;  // the nearest node on the fail chain that ends a pattern; 0 when none
    int32_t pattern = -1;
  };

  int32_t child(int32_t node, char16_t unit) const;
  int32_t step(int32_t node, char16_t unit) const;

  std::vector<Node> m_nodes{Node{}};
  std::vector<int32_t> m_rootNext;  // the root's moves by unit, the most frequent ones
  bool m_built = false;
  std::vector<size_t> m_lengths;
  std::unordered_map<std::u16string, int32_t> m_ids;
};

}  // namespace dorvu::dictionary
