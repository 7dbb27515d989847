#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "speech/foundation/ml/multi_array.h"
#include "speech/streaming/tokenizer.h"

namespace sonvexa::streaming {

// The geometry, prompt table and language-tag ids of a multilingual streaming Nemotron build,
// from built-in defaults or the model folder's "metadata.json" (unusable values fall back to
// the file defaults, some of which follow "chunk_mel_frames" and "vocab_size").
struct NemotronMultilingualStreamingConfig {
  std::int64_t sampleRate = 16000;
  std::int64_t melFeatures = 128;
  std::int64_t chunkMelFrames = 112;
  std::int64_t chunkMs = 1120;
  std::int64_t preEncodeCache = 9;
  std::int64_t totalMelFrames = 121;
  std::int64_t vocabSize = 13087;
  std::int64_t blankIdx = 13087;
  std::int64_t encoderDim = 1024;
  std::int64_t decoderHidden = 640;
  std::int64_t decoderLayers = 2;
  Shape cacheChannelShape{1, 24, 56, 1024};
  Shape cacheTimeShape{1, 24, 1024, 8};
  std::int64_t numPrompts = 128;
  std::int64_t defaultPromptId = 101;
  std::map<std::string, std::int64_t> promptDictionary{{"auto", 101}};
  std::set<std::int64_t> langTagTokenIds;

  std::int64_t chunkSamples() const { return chunkMelFrames * 160; }
  // The prompt of a language code: the code itself, with "_" as "-", as language-REGION, as the
  // bare language, else the default.
  std::int64_t promptId(const std::optional<std::string>& language) const;

  // Read or parse errors, or AsrError::ProcessingFailed "Invalid multilingual metadata.json
  // format" when the top level is not an object.
  static Result<NemotronMultilingualStreamingConfig> load(const std::filesystem::path& metadataFile);
  static Result<NemotronMultilingualStreamingConfig> parse(const std::string& json);
  bool operator==(const NemotronMultilingualStreamingConfig&) const = default;
};

struct NemotronMultilingualDecoded {
  std::string text;
  std::optional<std::string> detectedLanguage;  // from the first known language tag
  bool operator==(const NemotronMultilingualDecoded&) const = default;
};

// "<en>" gives "en"; text that is not a bracketed tag comes back unchanged.
std::string languageCode(const std::string& tag);

// The multilingual vocabulary: language-tag tokens never reach the text, and the first known
// one tells the language the model announced. Immutable; may be shared.
class NemotronMultilingualTokenizer {
 public:
  static Result<NemotronMultilingualTokenizer> load(const std::filesystem::path& vocabPath,
                                                    std::set<std::int64_t> langTagTokenIds);
  NemotronMultilingualTokenizer(Tokenizer base, std::set<std::int64_t> langTagTokenIds)
      : m_base(std::move(base)), m_langTagTokenIds(std::move(langTagTokenIds)) {}

  // Pieces joined, "▁" a blank, trimmed, inner runs of blanks collapsed to one.
  NemotronMultilingualDecoded decode(const std::vector<std::int64_t>& ids) const;
  std::optional<std::string> rawToken(std::int64_t id) const { return m_base.piece(id); }
  std::optional<std::int64_t> langTagTokenId(const std::string& language) const;
  const Tokenizer& base() const { return m_base; }

 private:
  Tokenizer m_base;
  std::set<std::int64_t> m_langTagTokenIds;
};

}  // namespace sonvexa::streaming
