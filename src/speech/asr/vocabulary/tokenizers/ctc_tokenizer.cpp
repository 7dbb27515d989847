/*
 * Locates a CTC model's tokenizer and turns vocabulary text into token ids. Both `load` forms end
 * in a `BpeTokenizer`, whose errors are wrapped in this class's own codes; the encode methods
 * differ only in whether a word boundary is put in front.
 */
#include "speech/asr/vocabulary/tokenizers/ctc_tokenizer.h"

#include <cstdlib>

namespace sonvexa::vocabulary {

std::optional<std::filesystem::path> applicationSupportFolder() {
  // The XDG standard has relative paths ignored, so an empty or relative value falls through to
  // HOME.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return std::filesystem::path(xdg);
  if (const char* home = std::getenv("HOME"); home && *home) {
    return std::filesystem::path(home) / ".local" / "share";
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> CtcTokenizer::defaultFolder() {
  auto base = applicationSupportFolder();
  if (!base) return std::nullopt;
  return *base / "Sonvexa" / "Models" / "parakeet-ctc-110m-coreml";
}

Result<CtcTokenizer> CtcTokenizer::load(const std::filesystem::path& folder) {
  std::error_code ec;
  // With `ec`, `exists` does not throw on a file system error; such a folder is reported as having
  // no tokenizer.
  if (!std::filesystem::exists(folder / "tokenizer.json", ec)) {
    return fail(ErrorCode::TokenizerNotFound, "tokenizer.json not found at " + folder.string());
  }
  auto bpe = BpeTokenizer::load(folder);
  if (!bpe) {
    return fail(ErrorCode::InitializationFailed, "Failed to initialize HuggingFace tokenizer: " + bpe.error().message,
                bpe.error().detail);
  }
  return CtcTokenizer(std::move(bpe).value());
}

Result<CtcTokenizer> CtcTokenizer::load() {
  auto folder = defaultFolder();
  if (!folder) return fail(ErrorCode::ApplicationSupportNotFound, "Application Support directory not found");
  return load(*folder);
}

std::vector<std::int64_t> CtcTokenizer::encode(std::string_view text) const { return m_bpe->encode(text, false, true); }

std::vector<std::int64_t> CtcTokenizer::encodeWithoutBoundary(std::string_view text) const {
  return m_bpe->encode(text, false, false);
}

std::vector<std::vector<std::int64_t>> CtcTokenizer::encodeVariants(std::string_view text) const {
  std::vector<std::vector<std::int64_t>> out{encode(text)};
  auto plain = encodeWithoutBoundary(text);
  // The boundary form comes first, and equal encodings are listed once.
  if (plain != out.front()) out.push_back(std::move(plain));
  return out;
}

}  // namespace sonvexa::vocabulary
