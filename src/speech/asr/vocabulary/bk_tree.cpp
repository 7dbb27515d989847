/*
 * Builds a tree in which each child is keyed by its edit distance from the parent, then uses those
 * keys to skip branches during a search. Terms and queries are both lower-cased and split into
 * characters before they are compared, so distances count characters, not bytes.
 */
#include "speech/asr/vocabulary/bk_tree.h"

#include <algorithm>

#include "speech/asr/vocabulary/internal/unicode_text.h"
#include "speech/foundation/string_utils.h"

namespace sonvexa::vocabulary {
namespace {

// Borrows the term from the constructor's argument; the node later takes its own copy.
struct Item {
  const CustomVocabularyTerm* term;
  std::vector<std::string> chars;
};

// The first item becomes the node and must stay unmoved while the others are measured against it.
// Terms with equal text have distance 0 and are kept under key 0.
std::unique_ptr<BKTree::Node> build(std::vector<Item> items) {
  if (items.empty()) return nullptr;
  auto node = std::make_unique<BKTree::Node>(BKTree::Node{*items[0].term, items[0].term->textLowercased(), {}});
  std::map<std::int64_t, std::vector<Item>> buckets;
  for (std::size_t i = 1; i < items.size(); ++i) {
    const auto d = static_cast<std::int64_t>(StringUtils::levenshteinDistance(items[0].chars, items[i].chars));
    buckets[d].push_back(std::move(items[i]));
  }
  for (auto& [d, bucket] : buckets) node->children.emplace(d, build(std::move(bucket)));
  return node;
}

}  // namespace

BKTree::BKTree(const std::vector<CustomVocabularyTerm>& terms) : m_termCount(static_cast<std::int64_t>(terms.size())) {
  std::vector<Item> items;
  items.reserve(terms.size());
  for (const auto& t : terms) items.push_back(Item{&t, text::characters(t.textLowercased())});
  m_root = build(std::move(items));
}

std::vector<BKTree::SearchResult> BKTree::search(const std::string& query, std::int64_t maxDistance) const {
  std::vector<SearchResult> out;
  if (!m_root) return out;
  const auto q = text::characters(text::lowercase(query));
  std::vector<const Node*> stack{m_root.get()};
  while (!stack.empty()) {
    const Node* node = stack.back();
    stack.pop_back();
    const auto d =
        static_cast<std::int64_t>(StringUtils::levenshteinDistance(q, text::characters(node->normalizedText)));
    if (d <= maxDistance) out.push_back(SearchResult{node->term, node->normalizedText, d});
    // By the triangle inequality, a match can only lie under keys within maxDistance of d. With d
    // = 3 and maxDistance = 1, only children 2 to 4 are visited.
    const std::int64_t lo = std::max<std::int64_t>(d - maxDistance, 0);
    for (auto it = node->children.lower_bound(lo); it != node->children.end() && it->first <= d + maxDistance; ++it) {
      stack.push_back(it->second.get());
    }
  }
  return out;
}

}  // namespace sonvexa::vocabulary
