#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "speech/asr/vocabulary/tokenizers/bpe_tokenizer.h"
#include "speech/foundation/result.h"

namespace sonvexa::vocabulary {

// Vocabulary terms to CTC token ids, over the BPE tokenizer of a CTC model folder. Copies share
// one tokenizer; encoding is pure and thread-safe.
class CtcTokenizer {
 public:
  enum class ErrorCode { TokenizerNotFound, InitializationFailed, ApplicationSupportNotFound };

  // TokenizerNotFound "tokenizer.json not found at <folder>"; any BPE loading failure as
  // InitializationFailed "Failed to initialize HuggingFace tokenizer: <its description>".
  static Result<CtcTokenizer> load(const std::filesystem::path& folder);
  // The 110M model's default folder; ApplicationSupportNotFound when no home is known.
  static Result<CtcTokenizer> load();
  // <Application Support>/Sonvexa/Models/parakeet-ctc-110m-coreml, if a home folder is known.
  static std::optional<std::filesystem::path> defaultFolder();

  std::vector<std::int64_t> encode(std::string_view text) const;
  std::vector<std::int64_t> encodeWithoutBoundary(std::string_view text) const;
  std::vector<std::vector<std::int64_t>> encodeVariants(std::string_view text) const;

 private:
  explicit CtcTokenizer(std::shared_ptr<const BpeTokenizer> bpe) : m_bpe(std::move(bpe)) {}
  std::shared_ptr<const BpeTokenizer> m_bpe;
};

// The user's Application Support folder on this system: $XDG_DATA_HOME, else ~/.local/share.
std::optional<std::filesystem::path> applicationSupportFolder();

}  // namespace sonvexa::vocabulary
