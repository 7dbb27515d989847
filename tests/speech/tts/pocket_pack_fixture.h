// A small language pack on disk and a model loader serving stand-in stages for it, shared by the
// session, entry-point and state-engine tests.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pocket_fixtures.h"
#include "pocket_stage_models.h"
#include "speech/tts/pocket/pocket_tts_manager.h"

namespace pocket_test {

// Pack files: single-character tokenizer, a 2-position "alba" voice at offset `voiceOffset`,
// and, when asked, the begin-before-voice row cloned voices need.
inline void writePocketPack(const std::filesystem::path& root, int layers, bool bosBeforeVoice = true) {
  std::vector<std::string> pieces{"<unk>", "\u2581"};
  for (char ch = 32; ch < 127; ++ch) pieces.push_back(std::string(1, ch));
  writeConstants(root, 128);
  writeBytes(root / "constants_bin" / "tokenizer.model", tokenizerModel(pieces));
  writeBytes(root / "constants_bin" / "alba.safetensors", voiceFile(layers, 2, true));
  writeBytes(root / "constants_bin" / "mimi_init_state" / "conv0_prev.bin", floatBytes({0.5f, 0, 0, 0}));
  if (bosBeforeVoice)
    writeBytes(root / "constants_bin" / "bos_before_voice.bin", floatBytes(std::vector<float>(1024, 0.25f)));
}

struct StageSetup {
  int layers = 6;
  int eosAfter = -1;  // EOS from this step of every chunk on; -1: never
  StateModelOptions state;
  std::shared_ptr<const sonvexa::Model> mimi;  // replaces the default Mimi stand-in
  std::shared_ptr<CallLog> condLog = std::make_shared<CallLog>();
  std::shared_ptr<CallLog> flowLog = std::make_shared<CallLog>();
  std::shared_ptr<CallLog> stateLog = std::make_shared<CallLog>();
};

inline sonvexa::tts::PocketTtsModelStore::ModelLoader stageLoader(std::shared_ptr<StageSetup> setup) {
  return [setup](const std::filesystem::path& bundle,
                 const sonvexa::ModelConfiguration& c) -> sonvexa::Result<std::shared_ptr<const sonvexa::Model>> {
    using sonvexa::Model;
    const std::string name = bundle.filename().string();
    if (name == "cond_prefill.mlmodelc") {
      return std::shared_ptr<const Model>(conditioningModel(setup->layers, 256, false, setup->condLog));
    }
    if (name == "flowlm_step.mlmodelc") {
      return std::shared_ptr<const Model>(
          flowLMModel(setup->layers, false, 1 << 20, setup->flowLog, 0.0f, setup->eosAfter));
    }
    if (name == "flow_decoder_fused.mlmodelc") return std::shared_ptr<const Model>(flowDecoderModel());
    if (name == "mimi_decoder.mlmodelc") return setup->mimi ? setup->mimi : std::shared_ptr<const Model>(mimiModel());
    if (name == "pocket_state.mlmodelc") {
      StateModelOptions o = setup->state;
      o.layers = setup->layers;
      o.eosAfter = setup->eosAfter;
      return std::shared_ptr<const Model>(stateModel(o, c.functionName, setup->stateLog));
    }
    return sonvexa::fail(sonvexa::ModelError::LoadFailed, "no bundle " + name);
  };
}

// A manager over the pack, initialised.
inline std::unique_ptr<sonvexa::tts::PocketTtsManager> pocketManager(
    const std::filesystem::path& root, std::shared_ptr<StageSetup> setup,
    sonvexa::tts::PocketTtsModelPlacement placement = sonvexa::tts::PocketTtsModelPlacement::Gpu) {
  auto manager = std::make_unique<sonvexa::tts::PocketTtsManager>(
      "alba", sonvexa::tts::PocketTtsLanguage::English, root, sonvexa::tts::PocketTtsPrecision::Fp16, placement,
      sonvexa::tts::PocketTtsComputeUnits{}, stageLoader(setup));
  if (!manager->initializeFrom(root)) return nullptr;
  return manager;
}

// Every frame of a session or stream until its end, and how it ended.
template <class Source>
std::pair<std::vector<sonvexa::tts::PocketTtsAudioFrame>, std::optional<sonvexa::Error>> drain(Source& source) {
  std::vector<sonvexa::tts::PocketTtsAudioFrame> frames;
  for (;;) {
    auto next = source.next();
    if (!next) return {frames, next.error()};
    if (!*next) return {frames, std::nullopt};
    frames.push_back(std::move(**next));
  }
}

}  // namespace pocket_test
