#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "speech/asr/vocabulary/custom_vocabulary.h"

namespace sonvexa::streaming {

// Custom vocabulary as a bonus on the logits of the pieces that begin a term or continue one
// that the emitted text has started. Terms and pieces are compared as lower-cased NFC scalars,
// word starts marked with "▁" (terms that begin with CJK get no marks). One per recogniser.
class NemotronVocabularyBias {
 public:
  static constexpr float kMaxWeightAsBoost = 6.0f;

  struct Entry {
    std::vector<char32_t> pieceForm;
    float boost = 0;
  };
  struct Candidate {
    std::int64_t tokenId = 0;
    float boost = 0;
    bool operator==(const Candidate&) const = default;
  };

  // Nothing when no term has a usable form.
  static std::optional<NemotronVocabularyBias> make(const std::vector<vocabulary::CustomVocabularyTerm>& terms,
                                                    const std::map<std::int64_t, std::string>& vocabulary,
                                                    float defaultBoost);

  // Follows one emitted token; ids without a vocabulary piece change nothing.
  void advance(std::int64_t tokenId);
  void reset();
  const std::vector<Candidate>& currentCandidates();

  const std::vector<Entry>& entries() const { return m_entries; }
  std::size_t tailCap() const { return m_tailCap; }

  // The usable written forms of a term (text, then aliases) and the term's boost.
  static std::pair<std::vector<std::string>, float> surfaceForms(const vocabulary::CustomVocabularyTerm& term,
                                                                 float defaultBoost);
  static std::vector<char32_t> pieceForm(const std::string& form);
  static bool containsCJK(const std::string& text);

 private:
  struct TrieNode {
    std::map<char32_t, std::unique_ptr<TrieNode>> children;
    std::vector<std::size_t> entryIndices;
  };
  void addCandidates(const std::vector<char32_t>& form, std::size_t offset, float boost,
                     std::map<std::int64_t, float>& into) const;

  std::vector<Entry> m_entries;
  std::shared_ptr<TrieNode> m_root = std::make_shared<TrieNode>();
  std::map<std::int64_t, float> m_freshStart;
  std::map<std::u32string, std::vector<std::int64_t>> m_idsByPiece;
  std::unordered_map<std::int64_t, std::u32string> m_pieceById;
  std::vector<char32_t> m_tail;
  std::size_t m_tailCap = 0;
  std::optional<std::vector<Candidate>> m_cached;
};

// The index of the first greatest logit, or a candidate whose logit plus boost beats it
// strictly. `flip` hears of every decision the bias changed (unbiased id, chosen id).
std::int64_t biasedArgmax(const float* logits, std::int64_t count, NemotronVocabularyBias* bias,
                          const std::function<void(std::int64_t, std::int64_t)>& flip = {});

}  // namespace sonvexa::streaming
