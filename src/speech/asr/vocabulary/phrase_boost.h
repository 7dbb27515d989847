#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sonvexa::vocabulary {

class SentencePieceBPEEncoder;

// All boosted phrases (token id sequences) in one trie with failure links. A decoder keeps a
// node index as its state and asks `step` what bonus a candidate token earns; the
// token-and-duration decoder of the recogniser does so for every top-K candidate. Immutable
// after construction; safe to read from many threads.
class PhraseBoostTree {
 public:
  static constexpr std::int64_t rootState = 0;

  struct Step {
    float bonus = 0;
    std::int64_t next = 0;
    bool operator==(const Step&) const = default;
  };
  struct Transitions {
    std::unordered_map<std::int64_t, Step> explicitSteps;
    float fallback = 0;  // bonus of any token not listed; such a token leads to the root
  };

  PhraseBoostTree(const std::vector<std::vector<std::int64_t>>& phrases, double contextScore, double depthScaling);

  std::int64_t nodeCount() const { return static_cast<std::int64_t>(m_tokenScore.size()); }
  // `from` must be a state this tree handed out (or the root).
  Step step(std::int64_t from, std::int64_t token) const;
  Transitions transitions(std::int64_t from) const;

  // Read access for diagnostics and tests.
  double tokenScore(std::int64_t node) const { return m_tokenScore[static_cast<std::size_t>(node)]; }
  double nodeScore(std::int64_t node) const { return m_nodeScore[static_cast<std::size_t>(node)]; }
  bool isEnd(std::int64_t node) const { return m_isEnd[static_cast<std::size_t>(node)]; }
  std::int64_t fail(std::int64_t node) const { return m_fail[static_cast<std::size_t>(node)]; }
  // -1 when the node has no child for the token.
  std::int64_t child(std::int64_t node, std::int64_t token) const;

 private:
  std::vector<std::unordered_map<std::int64_t, std::int64_t>> m_children;
  std::vector<double> m_tokenScore;
  std::vector<double> m_nodeScore;
  std::vector<bool> m_isEnd;
  std::vector<std::int64_t> m_fail;
};

struct PhraseBoost {
  PhraseBoostTree tree;
  float alpha = 0;

  PhraseBoost(PhraseBoostTree tree, float alpha) : tree(std::move(tree)), alpha(alpha) {}
  // Each text is encoded with the encoder; the piece ids in order are that phrase's tokens.
  PhraseBoost(const std::vector<std::string>& phrases, const SentencePieceBPEEncoder& encoder, float alpha,
              double contextScore, double depthScaling);
};

}  // namespace sonvexa::vocabulary
