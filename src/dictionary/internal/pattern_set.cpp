/*
 * Builds and walks the automaton behind `scan`. `add` grows a trie in which patterns with a common
 * start share nodes; `build` then sorts the edges and links each node to the longest proper suffix
 * of its path that is also in the trie. `step` falls back along those links when no edge fits the
 * next unit.
 */
#include "dictionary/internal/pattern_set.h"

#include <algorithm>

namespace dorvu::dictionary {

int32_t PatternSet::add(std::u16string_view pattern) {
  if (pattern.empty()) return -1;
  // Numbers run from 0 in the order of first adding and index `m_lengths`, so a length is pushed
  // only for a new pattern.
  auto [it, added] = m_ids.try_emplace(std::u16string(pattern), static_cast<int32_t>(m_lengths.size()));
  if (!added) return it->second;
  m_lengths.push_back(pattern.size());
  int32_t node = 0;
  for (char16_t unit : pattern) {
    auto& next = m_nodes[static_cast<size_t>(node)].next;
    auto found = std::find_if(next.begin(), next.end(), [unit](const auto& p) { return p.first == unit; });
    if (found != next.end()) {
      node = found->second;
      continue;
    }
    const auto fresh = static_cast<int32_t>(m_nodes.size());
    // The edge goes in first: growing `m_nodes` may move the nodes and leave `next` dangling.
    next.emplace_back(unit, fresh);
    m_nodes.emplace_back();
    node = fresh;
  }
  m_nodes[static_cast<size_t>(node)].pattern = it->second;
  m_built = false;
  return it->second;
}

int32_t PatternSet::child(int32_t node, char16_t unit) const {
  if (node == 0 && !m_rootNext.empty()) return m_rootNext[unit];
  const auto& next = m_nodes[static_cast<size_t>(node)].next;
  auto it = std::lower_bound(next.begin(), next.end(), unit,
                             [](const std::pair<char16_t, int32_t>& p, char16_t u) { return p.first < u; });
  return it != next.end() && it->first == unit ? it->second : -1;
}

int32_t PatternSet::step(int32_t node, char16_t unit) const {
  for (;;) {
    const int32_t c = child(node, unit);
    if (c >= 0) return c;
    if (node == 0) return 0;
    // A fail link leads to a shorter path, so the walk reaches the root at the latest.
    node = m_nodes[static_cast<size_t>(node)].fail;
  }
}

void PatternSet::build() {
  for (auto& n : m_nodes)
    std::sort(n.next.begin(), n.next.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  m_rootNext.assign(0x10000, -1);
  for (const auto& [unit, to] : m_nodes[0].next) m_rootNext[unit] = to;
  // Breadth first, so that every node's fail link is set before its children's.
  std::vector<int32_t> queue;
  for (const auto& [unit, to] : m_nodes[0].next) {
    m_nodes[static_cast<size_t>(to)].fail = 0;
    m_nodes[static_cast<size_t>(to)].output = 0;
    queue.push_back(to);
  }
  for (size_t head = 0; head < queue.size(); ++head) {
    const int32_t v = queue[head];
    for (const auto& [unit, to] : m_nodes[static_cast<size_t>(v)].next) {
      const int32_t fail = step(m_nodes[static_cast<size_t>(v)].fail, unit);
      auto& n = m_nodes[static_cast<size_t>(to)];
      n.fail = fail;
      // With "she" and "he", the node of "she" fails to that of "he", which becomes its output, so
      // a scan reports both at the same end.
      n.output = m_nodes[static_cast<size_t>(fail)].pattern >= 0 ? fail : m_nodes[static_cast<size_t>(fail)].output;
      queue.push_back(to);
    }
  }
  m_built = true;
}

}  // namespace dorvu::dictionary
