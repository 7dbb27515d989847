#pragma once
// The g2pW polyphone model: a BERT-style classifier that picks the reading of a polyphonic
// character in its sentence, and the character-level tokenizer that feeds it.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "speech/foundation/ml/model.h"
#include "speech/foundation/result.h"
#include "speech/tts/kokoro/frontends/mandarin/mandarin_polyphones.h"

namespace sonvexa::tts {

enum class MandarinG2pwError { MissingSpecialToken, EmptyVocab, MissingOutput, ShapeMismatch };

class MandarinBertTokenizer {
 public:
  static constexpr int64_t defaultMaxLength = 512;
  struct Encoded {
    std::vector<int32_t> inputIds, attentionMask, tokenTypeIds;
    std::vector<int64_t> tokenPositionForChar;
    bool operator==(const Encoded&) const = default;
  };
  static Result<MandarinBertTokenizer> make(std::map<std::string, int32_t> vocab);
  static Result<MandarinBertTokenizer> parse(std::string_view text, const std::filesystem::path& file);
  static Result<MandarinBertTokenizer> load(const std::filesystem::path& file);
  Encoded encode(const std::vector<std::string>& chars, int64_t maxLength) const;

 private:
  std::map<std::string, int32_t> m_vocab;
  int32_t m_cls = 0, m_sep = 0, m_pad = 0, m_unk = 0;
};

class MandarinG2pwModel {
 public:
  MandarinG2pwModel(std::shared_ptr<const Model> model, MandarinBertTokenizer tokenizer,
                    MandarinPolyphoneCatalog catalog, int64_t maxLength = MandarinBertTokenizer::defaultMaxLength)
      : m_model(std::move(model)),
        m_tokenizer(std::move(tokenizer)),
        m_catalog(std::move(catalog)),
        m_maxLength(maxLength) {}
  // Target character position → the chosen reading label; one prediction per target.
  Result<std::map<int64_t, std::string>> disambiguate(const std::vector<std::string>& chars,
                                                      const std::vector<int64_t>& targets);
  // One 32-bit input of the model; a value count that does not fill the shape is ShapeMismatch.
  static Result<MultiArray> inputArray(const Shape& shape, const std::vector<int32_t>& values);

 private:
  std::mutex m_mutex;
  std::shared_ptr<const Model> m_model;
  MandarinBertTokenizer m_tokenizer;
  MandarinPolyphoneCatalog m_catalog;
  int64_t m_maxLength;
};

}  // namespace sonvexa::tts
