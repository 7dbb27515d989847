#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "speech/foundation/result.h"
#include "speech/tts/frontend/sentencepiece.h"

namespace sonvexa::tts {

// A language pack's fixed inputs, read from its "constants_bin" folder.
struct PocketTtsConstantsBundle {
  std::vector<float> bosEmbedding;    // 32 values
  std::vector<float> textEmbedTable;  // rows of 1,024 values
  std::shared_ptr<const SentencePieceTokenizer> tokenizer;
  std::optional<std::vector<float>> bosBeforeVoice;  // 1,024 values when the pack has them
};

struct PocketTtsVoiceCacheSnapshot {
  struct LayerCache {
    std::vector<float> cache;  // [2, 1, T, 16, 64] in stored order
    int64_t offset = 0;
  };
  std::vector<LayerCache> layers;
  int cacheSeqLen = 0;  // T
};

// A voice: either a cloned prompt (rows of 1,024 values) or a predefined cache snapshot.
struct PocketTtsVoiceData {
  std::vector<float> audioPrompt;
  int promptLength = 0;
  std::optional<PocketTtsVoiceCacheSnapshot> cacheSnapshot;
};

// Failures of the loader. The Error's message is the case's text (a short file name or a full
// sentence); for InvalidSize its detail reads "expected E, actual A".
enum class PocketTtsLoadError { FileNotFound, InvalidSize, Malformed, TokenizerLoadFailed };
// A file that exists but cannot be read.
enum class PocketTtsFileError { ReadFailed };

class PocketTtsConstantsLoader {
 public:
  struct SafetensorsTensor {
    std::string dtype;
    std::vector<int64_t> shape;
    int64_t byteOffset = 0;  // absolute, from the start of the file
    int64_t byteCount = 0;
  };

  static Result<PocketTtsConstantsBundle> load(const std::filesystem::path& root);
  static Result<PocketTtsVoiceData> loadVoice(const std::string& name, const std::filesystem::path& root);

  // The steps, public for tests.
  static Result<std::vector<float>> readFloats(const std::filesystem::path& file, int64_t count,
                                               const std::string& name);
  static Result<std::vector<float>> readFloatRows(const std::filesystem::path& file, int64_t width,
                                                  const std::string& name);
  static Result<std::optional<std::vector<float>>> loadBosBeforeVoice(const std::filesystem::path& constantsFolder);
  static Result<std::map<std::string, SafetensorsTensor>> parseSafetensors(const std::vector<uint8_t>& bytes,
                                                                           const std::string& name);
  static Result<PocketTtsVoiceCacheSnapshot> readVoiceSnapshot(const std::filesystem::path& file,
                                                               const std::string& name);
  // Letters, numeric characters and "_" of the name, in order; the rest is dropped.
  static std::string sanitiseVoiceName(const std::string& name);
};

// The whole file, or ReadFailed naming it.
Result<std::vector<uint8_t>> pocketTtsReadFile(const std::filesystem::path& file);

}  // namespace sonvexa::tts
