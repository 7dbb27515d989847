#include "speech/asr/token_filters.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <set>

#include "speech/asr/text_utils.h"

namespace sonvexa::asr {

bool TokenLanguageFilter::isInScript(std::string_view text, Script script) {
  return !containsForeignCharacters(text, script);
}

float softmaxShare(const std::vector<float>& logits, std::size_t n, std::size_t index) {
  float m = -std::numeric_limits<float>::infinity();
  for (std::size_t i = 0; i < n; ++i) m = std::max(m, logits[i]);
  if (!std::isfinite(m)) return 0;
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += std::exp(static_cast<double>(logits[i]) - m);
  if (!(sum > 0)) return 0;
  const double p = std::exp(static_cast<double>(logits[index]) - m) / sum;
  if (!std::isfinite(p) || p < 0) return 0;
  return static_cast<float>(std::min(p, 1.0));
}

std::optional<TokenLanguageFilter::Choice> TokenLanguageFilter::bestAlternative(
    const std::vector<int>& ids, const std::vector<float>& logits, const Vocabulary& vocabulary,
    Script script) {
  auto best = bestTokenMatchingScript(ids, logits, vocabulary, script);
  if (!best) return std::nullopt;
  return Choice{best->tokenId, best->probability};
}

TokenLanguageFilter::Choice TokenLanguageFilter::apply(int tokenId, float probability,
                                                       const std::vector<int>* topKIds,
                                                       const std::vector<float>* topKLogits,
                                                       int blankId,
                                                       std::optional<Language> language,
                                                       const Vocabulary* vocabulary) {
  const Choice keep{tokenId, probability};
  if (tokenId == blankId || !language || !vocabulary || !topKIds || !topKLogits) return keep;
  auto it = vocabulary->find(tokenId);
  if (it == vocabulary->end()) return keep;
  const std::string text = withoutMarkers(it->second);
  const Script script = scriptOf(*language);
  if (text.empty() || isInScript(text, script)) return keep;
  auto alt = bestAlternative(*topKIds, *topKLogits, *vocabulary, script);
  return alt ? *alt : keep;
}

PhraseBoostTree::PhraseBoostTree(const std::vector<std::vector<int>>& phrases,
                                 double contextScore, double depthScaling) {
  m_children.emplace_back();
  m_tokenScore.push_back(0);
  m_nodeScore.push_back(0);
  m_isEnd.push_back(false);
  m_fail.push_back(0);
  std::set<std::vector<int>> seen;
  for (const auto& phrase : phrases) {
    if (phrase.empty() || !seen.insert(phrase).second) continue;
    int p = 0;
    for (std::size_t i = 0; i < phrase.size(); ++i) {
      const int depth = static_cast<int>(i) + 1;
      const bool last = i + 1 == phrase.size();
      auto edge = m_children[p].find(phrase[i]);
      int q;
      if (edge != m_children[p].end()) {
        q = edge->second;
        m_tokenScore[q] = std::max(m_tokenScore[q], contextScore);
        m_nodeScore[q] = m_nodeScore[p] + m_tokenScore[q];
        if (last) m_isEnd[q] = true;
      } else {
        q = nodeCount();
        const double score =
            depth == 1 ? contextScore : contextScore * depthScaling + std::log(static_cast<double>(depth));
        m_children.emplace_back();
        m_tokenScore.push_back(score);
        m_nodeScore.push_back(m_nodeScore[p] + score);
        m_isEnd.push_back(last);
        m_fail.push_back(0);
        m_children[p][phrase[i]] = q;
      }
      p = q;
    }
  }
  // Failure links breadth first, children in ascending node order.
  auto orderedEdges = [&](int node) {
    std::vector<std::pair<int, int>> edges(m_children[node].begin(), m_children[node].end());
    std::sort(edges.begin(), edges.end(), [](auto a, auto b) { return a.second < b.second; });
    return edges;
  };
  std::deque<int> queue;
  for (auto [token, child] : orderedEdges(0)) {
    m_fail[child] = 0;
    queue.push_back(child);
  }
  while (!queue.empty()) {
    const int node = queue.front();
    queue.pop_front();
    for (auto [token, child] : orderedEdges(node)) {
      int f = m_fail[node];
      while (f != 0 && !m_children[f].contains(token)) f = m_fail[f];
      auto e = m_children[f].find(token);
      m_fail[child] = (e != m_children[f].end() && e->second != child) ? e->second : 0;
      queue.push_back(child);
    }
  }
}

PhraseBoostTree::Step PhraseBoostTree::step(int from, int token) const {
  double r = 0;
  int u = from;
  while (true) {
    auto e = m_children[u].find(token);
    if (e != m_children[u].end()) return {static_cast<float>(r + m_tokenScore[e->second]), e->second};
    if (u == 0) return {static_cast<float>(r), 0};
    if (!m_isEnd[u]) r += m_nodeScore[m_fail[u]] - m_nodeScore[u];
    u = m_fail[u];
  }
}

PhraseBoostTree::Transitions PhraseBoostTree::transitions(int from) const {
  Transitions out;
  double r = 0;
  int u = from;
  while (true) {
    for (auto [token, child] : m_children[u]) {
      if (!out.explicitSteps.contains(token)) {
        out.explicitSteps[token] = {static_cast<float>(r + m_tokenScore[child]), child};
      }
    }
    if (u == 0) break;
    if (!m_isEnd[u]) r += m_nodeScore[m_fail[u]] - m_nodeScore[u];
    u = m_fail[u];
  }
  out.fallback = static_cast<float>(r);
  return out;
}

bool isFrenchAvoidToken(int id) {
  static const std::set<int> kAvoid{
      506,  1502, 575,  1976, 2530, 1180, 3247, 1868, 1050, 7603, 1974, 5831, 1647, 3109, 924,
      4020, 4250, 1714, 4908, 4223, 6167, 2783, 4396, 3357, 4611, 3470, 6843, 4333, 4980, 1491,
      3592, 2681, 1960, 547,  2336, 750,  1842, 3285, 3629, 1103, 4384, 1535, 4421, 5726};
  return kAvoid.contains(id);
}

}  // namespace sonvexa::asr
