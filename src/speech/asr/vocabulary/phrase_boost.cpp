/*
 * Builds a trie of token sequences with a score per node, then links each node to the longest
 * proper suffix of its path that is also in the trie. Queries walk those links from the decoder's
 * current node, adding up the score given back on the way, until a node has the token as a child
 * or the root is reached. Nodes are indices into parallel vectors, with the root at 0.
 */
#include "speech/asr/vocabulary/phrase_boost.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <set>

#include "speech/asr/vocabulary/tokenizers/sentencepiece_bpe_encoder.h"
#include "speech/foundation/assert.h"

namespace sonvexa::vocabulary {

PhraseBoostTree::PhraseBoostTree(const std::vector<std::vector<std::int64_t>>& phrases, double contextScore,
                                 double depthScaling)
    : m_children(1), m_tokenScore{0.0}, m_nodeScore{0.0}, m_isEnd{false}, m_fail{0} {
  std::set<std::vector<std::int64_t>> seen;
  for (const auto& phrase : phrases) {
    // Empty sequences, such as a text that encoded to no tokens, and repeats add nothing to the
    // trie.
    if (phrase.empty() || !seen.insert(phrase).second) continue;
    std::size_t cur = 0;
    for (std::size_t i = 0; i < phrase.size(); ++i) {
      const bool last = i + 1 == phrase.size();
      auto it = m_children[cur].find(phrase[i]);
      std::size_t c;
      if (it != m_children[cur].end()) {
        c = static_cast<std::size_t>(it->second);
        // A node shared with an earlier phrase is raised to at least `contextScore`: with
        // `contextScore` 1 and `depthScaling` 0.2, a second token goes from 0.2 + ln 2 = 0.89 to
        // 1.
        m_tokenScore[c] = std::max(m_tokenScore[c], contextScore);
        m_nodeScore[c] = m_nodeScore[cur] + m_tokenScore[c];
        // Marks an inner node when this phrase is a prefix of an earlier one.
        if (last) m_isEnd[c] = true;
      } else {
        // With `contextScore` 1 and `depthScaling` 2, the first token scores 1 and the second 2 +
        // ln 2 = 2.69, so the second node's total is 3.69.
        const double score = i == 0 ? contextScore : contextScore * depthScaling + std::log(static_cast<double>(i + 1));
        c = m_tokenScore.size();
        m_children.emplace_back();
        m_tokenScore.push_back(score);
        m_nodeScore.push_back(m_nodeScore[cur] + score);
        m_isEnd.push_back(last);
        m_fail.push_back(0);
        m_children[cur].emplace(phrase[i], static_cast<std::int64_t>(c));
      }
      cur = c;
    }
  }
  // Children in creation order, so failure links do not depend on hash order.
  auto orderedChildren = [this](std::size_t p) {
    std::vector<std::pair<std::int64_t, std::int64_t>> kids(m_children[p].begin(), m_children[p].end());
    std::sort(kids.begin(), kids.end(), [](auto& a, auto& b) { return a.second < b.second; });
    return kids;
  };
  std::deque<std::size_t> queue;
  // First-level nodes are linked to the root by hand. The loop below would find each of them as
  // the root's own child and link it to itself, and queries would then never end.
  for (auto [tok, c] : orderedChildren(0)) {
    m_fail[static_cast<std::size_t>(c)] = 0;
    queue.push_back(static_cast<std::size_t>(c));
  }
  // Breadth-first order matters: links lead to shallower nodes, so the links followed from `p` are
  // already final.
  while (!queue.empty()) {
    const std::size_t p = queue.front();
    queue.pop_front();
    for (auto [tok, c] : orderedChildren(p)) {
      // For phrases [1,2,3] and [2,3], the node for 1,2 links to the node for 2. That node has a
      // child for 3, so 1,2,3 links to 2,3.
      std::int64_t f = m_fail[p];
      while (f != 0 && !m_children[static_cast<std::size_t>(f)].count(tok)) f = m_fail[static_cast<std::size_t>(f)];
      auto it = m_children[static_cast<std::size_t>(f)].find(tok);
      m_fail[static_cast<std::size_t>(c)] = it != m_children[static_cast<std::size_t>(f)].end() ? it->second : 0;
      queue.push_back(static_cast<std::size_t>(c));
    }
  }
}

std::int64_t PhraseBoostTree::child(std::int64_t node, std::int64_t token) const {
  const auto& kids = m_children[static_cast<std::size_t>(node)];
  auto it = kids.find(token);
  return it == kids.end() ? -1 : it->second;
}

// With the scores 1 and 2.69 from above and the single phrase [1,2,3], an unknown token after 1,2
// returns -3.69 and the root, which cancels the bonus paid so far.
PhraseBoostTree::Step PhraseBoostTree::step(std::int64_t from, std::int64_t token) const {
  SONVEXA_ASSERT(from >= 0 && from < nodeCount(), "phrase boost state outside the tree");
  double s = 0;
  std::int64_t v = from;
  for (;;) {
    const std::int64_t c = child(v, token);
    if (c >= 0) return Step{static_cast<float>(s + tokenScore(c)), c};
    if (v == rootState) return Step{static_cast<float>(s), 0};
    // A partial match gives back what it earned beyond its suffix; a finished phrase keeps it.
    if (!isEnd(v)) s += nodeScore(fail(v)) - nodeScore(v);
    v = fail(v);
  }
}

PhraseBoostTree::Transitions PhraseBoostTree::transitions(std::int64_t from) const {
  SONVEXA_ASSERT(from >= 0 && from < nodeCount(), "phrase boost state outside the tree");
  Transitions t;
  double s = 0;
  std::int64_t v = from;
  for (;;) {
    for (const auto& [tok, c] : m_children[static_cast<std::size_t>(v)]) {
      // `emplace` keeps the entry already there, so the deepest node on the chain wins, as it does
      // in `step`.
      t.explicitSteps.emplace(tok, Step{static_cast<float>(s + tokenScore(c)), c});
    }
    if (v == rootState) {
      t.fallback = static_cast<float>(s);
      return t;
    }
    if (!isEnd(v)) s += nodeScore(fail(v)) - nodeScore(v);
    v = fail(v);
  }
}

namespace {
std::vector<std::vector<std::int64_t>> encodePhrases(const std::vector<std::string>& phrases,
                                                     const SentencePieceBPEEncoder& encoder) {
  std::vector<std::vector<std::int64_t>> out;
  out.reserve(phrases.size());
  for (const auto& p : phrases) out.push_back(encoder.encode(p));
  return out;
}
}  // namespace

// `alpha` is only stored here; the bonuses the tree returns do not include it.
PhraseBoost::PhraseBoost(const std::vector<std::string>& phrases, const SentencePieceBPEEncoder& encoder, float alpha,
                         double contextScore, double depthScaling)
    : tree(encodePhrases(phrases, encoder), contextScore, depthScaling), alpha(alpha) {}

}  // namespace sonvexa::vocabulary
