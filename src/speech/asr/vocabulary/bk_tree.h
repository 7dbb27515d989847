#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "speech/asr/vocabulary/custom_vocabulary.h"

namespace sonvexa::vocabulary {

// Vocabulary terms indexed by the edit distance of their lower-cased texts, counted in
// user-perceived characters. Immutable once built.
class BKTree {
 public:
  struct Node {
    CustomVocabularyTerm term;
    std::string normalizedText;
    std::map<std::int64_t, std::unique_ptr<Node>> children;
  };
  struct SearchResult {
    CustomVocabularyTerm term;
    std::string normalizedText;
    std::int64_t distance = 0;
  };

  explicit BKTree(const std::vector<CustomVocabularyTerm>& terms);

  // Every term within `maxDistance` of the lower-cased query, in the order found.
  std::vector<SearchResult> search(const std::string& query, std::int64_t maxDistance) const;
  bool isEmpty() const { return !m_root; }
  std::int64_t count() const { return m_termCount; }

 private:
  std::shared_ptr<const Node> m_root;
  std::int64_t m_termCount = 0;
};

}  // namespace sonvexa::vocabulary
