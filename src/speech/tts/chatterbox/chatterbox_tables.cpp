#include "speech/tts/chatterbox/chatterbox_tables.h"

#include <limits>

#include "speech/tts/chatterbox/chatterbox_constants.h"

namespace sonvexa::tts {

Result<SafetensorsFile> openChatterboxSafetensors(const std::filesystem::path& file) {
  auto opened = SafetensorsFile::load(file);
  if (opened) return opened;
  // Only a damaged container becomes an asset error; a file that cannot be read keeps its own.
  if (opened.error().domain != typeid(SafetensorsError).name()) return fail(opened.error());
  return chatterboxFailure(ChatterboxError::MalformedAsset, file.filename().string() + ": " + opened.error().message);
}

Result<ChatterboxTable> readChatterboxTable(const SafetensorsFile& file, const std::string& name) {
  const auto it = file.tensors().find(name);
  if (it == file.tensors().end())
    return chatterboxFailure(ChatterboxError::MalformedAsset, "missing tensor '" + name + "'");
  const SafetensorsTensor& t = it->second;
  if (t.dtype != "F32" && t.dtype != "F16")
    return chatterboxFailure(ChatterboxError::MalformedAsset, "tensor '" + name + "': unsupported dtype " + t.dtype);
  ChatterboxTable table;
  table.cols = t.shape.empty() ? 1 : t.shape.back();
  table.rows = 1;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  for (size_t i = 0; i + 1 < t.shape.size(); ++i) {
    if (t.shape[i] != 0 && table.rows > kMax / t.shape[i])
      return chatterboxFailure(ChatterboxError::MalformedAsset, "tensor '" + name + "': shape overflow");
    table.rows *= t.shape[i];
  }
  if (table.cols != 0 && table.rows > kMax / table.cols)
    return chatterboxFailure(ChatterboxError::MalformedAsset, "tensor '" + name + "': shape overflow");
  auto values = file.floats(name);
  if (!values) return chatterboxFailure(ChatterboxError::MalformedAsset, values.error().message);
  if (static_cast<int64_t>(values->size()) != table.rows * table.cols)
    return chatterboxFailure(ChatterboxError::MalformedAsset, "tensor '" + name + "' shape/data mismatch");
  table.values = std::move(*values);
  return table;
}

Result<std::vector<int32_t>> readChatterboxInt32s(const SafetensorsFile& file, const std::string& name) {
  const auto it = file.tensors().find(name);
  if (it == file.tensors().end())
    return chatterboxFailure(ChatterboxError::MalformedAsset, "missing tensor '" + name + "'");
  if (it->second.dtype != "I32")
    return chatterboxFailure(ChatterboxError::MalformedAsset,
                             "tensor '" + name + "': expected I32, got " + it->second.dtype);
  auto values = file.int32s(name);
  if (!values) return chatterboxFailure(ChatterboxError::MalformedAsset, values.error().message);
  return values;
}

Result<ChatterboxVoice> ChatterboxVoice::load(const std::filesystem::path& path) {
  auto file = openChatterboxSafetensors(path);
  if (!file) return fail(file.error());
  ChatterboxVoice voice;
  auto cond = readChatterboxTable(*file, "t3_cond_emb");
  if (!cond) return fail(cond.error());
  auto feat = readChatterboxTable(*file, "prompt_feat");
  if (!feat) return fail(feat.error());
  auto tokens = readChatterboxInt32s(*file, "prompt_token");
  if (!tokens) return fail(tokens.error());
  auto embedding = readChatterboxTable(*file, "embedding");
  if (!embedding) return fail(embedding.error());
  voice.condEmb = std::move(*cond);
  voice.promptFeat = std::move(*feat);
  voice.promptTokens = std::move(*tokens);
  voice.embedding = std::move(embedding->values);
  return voice;
}

Result<ChatterboxTables> ChatterboxTables::load(const std::filesystem::path& path) {
  auto file = openChatterboxSafetensors(path);
  if (!file) return fail(file.error());
  ChatterboxTables tables;
  for (auto [name, target] :
       {std::pair{"text_emb", &tables.textEmb}, std::pair{"speech_emb", &tables.speechEmb},
        std::pair{"text_pos_emb", &tables.textPos}, std::pair{"speech_pos_emb", &tables.speechPos}}) {
    auto table = readChatterboxTable(*file, name);
    if (!table) return fail(table.error());
    *target = std::move(*table);
  }
  return tables;
}

bool chatterboxVoiceFitsFlow(const ChatterboxVoice& voice) {
  return voice.promptFeat.cols == 80 && voice.promptFeat.rows <= 1000 &&
         voice.promptFeat.rows == 2 * static_cast<int64_t>(voice.promptTokens.size()) && voice.embedding.size() == 192;
}

Result<void> ChatterboxTables::checkDimensions(const ChatterboxVoice& voice) const {
  constexpr int64_t width = ChatterboxConstants::hiddenSize;
  const bool tablesFit =
      textEmb.cols == width && speechEmb.cols == width && textPos.cols == width && speechPos.cols == width &&
      textEmb.rows >= ChatterboxConstants::textVocabSize && speechEmb.rows >= ChatterboxConstants::outputVocabSize &&
      textPos.rows >= ChatterboxConstants::prefillLength && speechPos.rows >= ChatterboxConstants::maxContext;
  if (!tablesFit) return chatterboxFailure(ChatterboxError::MalformedAsset, "tables dimensions mismatch");
  if (voice.condEmb.cols != width || !chatterboxVoiceFitsFlow(voice))
    return chatterboxFailure(ChatterboxError::MalformedAsset, "voice dimensions mismatch");
  return {};
}

}  // namespace sonvexa::tts
