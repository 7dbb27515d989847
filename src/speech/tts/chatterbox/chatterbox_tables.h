#pragma once
// The embedding tables and the voice that the Chatterbox models keep outside their stage
// models, read from the repository's safetensors files. Every problem with a file's contents is
// a ChatterboxError::MalformedAsset whose text names the file or the tensor; a file that cannot
// be read at all passes its own error through.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "speech/foundation/result.h"
#include "speech/tts/kokoro/safetensors_reader.h"

namespace sonvexa::tts {

// A tensor as rows of its last dimension: `cols` is the last extent (1 for a scalar), `rows`
// the product of the others.
struct ChatterboxTable {
  int64_t rows = 0;
  int64_t cols = 0;
  std::vector<float> values;  // rows × cols, row-major

  std::span<const float> row(int64_t r) const { return {values.data() + r * cols, static_cast<size_t>(cols)}; }
};

// Opens a safetensors file; a damaged container is a MalformedAsset naming the file, while read
// and JSON parse failures keep their own errors. Tensor types and sizes are checked when read.
Result<SafetensorsFile> openChatterboxSafetensors(const std::filesystem::path& file);
// One tensor (F32 or F16) as a table.
Result<ChatterboxTable> readChatterboxTable(const SafetensorsFile& file, const std::string& name);
// One I32 tensor.
Result<std::vector<int32_t>> readChatterboxInt32s(const SafetensorsFile& file, const std::string& name);

// A speaker: conditioning rows for the language model, the prompt's speech tokens with their
// mel features (two frames per token) and the speaker embedding for the flow model.
struct ChatterboxVoice {
  ChatterboxTable condEmb;
  std::vector<int32_t> promptTokens;
  ChatterboxTable promptFeat;
  std::vector<float> embedding;

  static Result<ChatterboxVoice> load(const std::filesystem::path& file);
};

// The multilingual model's four embedding tables.
struct ChatterboxTables {
  ChatterboxTable textEmb;
  ChatterboxTable speechEmb;
  ChatterboxTable textPos;
  ChatterboxTable speechPos;

  static Result<ChatterboxTables> load(const std::filesystem::path& file);
  // The sizes the synthesizer relies on: every row it may read exists, and the voice fits the
  // flow model's smallest mel bucket.
  Result<void> checkDimensions(const ChatterboxVoice& voice) const;
};

// The voice sizes both engines need for the flow stage (80 feature columns, at most 1,000
// rows, two rows per prompt token, a 192-value embedding).
bool chatterboxVoiceFitsFlow(const ChatterboxVoice& voice);

}  // namespace sonvexa::tts
