#include "speech/tts/pocket/pocket_tts_model_store.h"

#include "speech/foundation/app_logger.h"
#include "speech/foundation/audio_wav.h"
#include "speech/foundation/ml/runtime/compiled_model.h"
#include "speech/tts/pocket/pocket_tts_resource_downloader.h"

namespace sonvexa::tts {

namespace {

namespace fs = std::filesystem;
using Synth = PocketTtsSynthesizer;

const AppLogger& logger() {
  static const AppLogger log("com.sonvexa.tts", "PocketTtsModelStore");
  return log;
}

Unexpected notFound(std::string text) { return pocketTtsFailure(PocketTtsError::ModelNotFound, std::move(text)); }

ModelConfiguration configurationFor(MlComputeUnits units) {
  ModelConfiguration c;
  c.computeUnits = static_cast<ComputeUnits>(static_cast<int>(units));
  return c;
}

}  // namespace

PocketTtsModelStore::PocketTtsModelStore(PocketTtsLanguage language, std::optional<fs::path> directory,
                                         PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                                         PocketTtsComputeUnits computeUnits, ModelLoader loader)
    : m_language(language),
      m_directory(std::move(directory)),
      m_precision(precision),
      m_placement(placement),
      m_computeUnits(computeUnits),
      m_loader(std::move(loader)) {
  if (!m_loader) {
    m_loader = [](const fs::path& bundle, const ModelConfiguration& configuration) -> Result<std::shared_ptr<const Model>> {
      auto model = CompiledModel::load(bundle, configuration);
      if (!model) return fail(model.error());
      return std::shared_ptr<const Model>(*model);
    };
  }
}

Result<void> PocketTtsModelStore::loadIfNeeded() {
  {
    std::lock_guard lock(m_mutex);
    if (m_models) return {};
  }
  if (m_placement == PocketTtsModelPlacement::AneState) {
    return pocketTtsFailure(PocketTtsError::ProcessingFailed,
                            "PocketTTS `.aneState` placement requires macOS 15+/iOS 18+ (MLState and multifunction "
                            "CoreML models).");
  }
  auto root = PocketTtsResourceDownloader::ensureModels(m_language, m_directory, m_precision, m_placement);
  if (!root) return fail(root.error());
  return loadFrom(*root);
}

Result<void> PocketTtsModelStore::loadFrom(const fs::path& languageRoot) {
  std::lock_guard lock(m_mutex);
  if (m_models) return {};
  return loadLocked(languageRoot);
}

Result<void> PocketTtsModelStore::loadLocked(const fs::path& root) {
  if (m_placement == PocketTtsModelPlacement::AneState) {
    return pocketTtsFailure(PocketTtsError::ProcessingFailed,
                            "PocketTTS `.aneState` placement requires macOS 15+/iOS 18+ (MLState and multifunction "
                            "CoreML models).");
  }
  const bool ane = m_placement == PocketTtsModelPlacement::Ane;
  const std::string condFile = ane ? "cond_prefill_ane.mlmodelc" : "cond_prefill.mlmodelc";
  const std::string stepFile = ane ? "flowlm_step_ane.mlmodelc"
                                   : (m_precision == PocketTtsPrecision::Int8 ? "flowlm_stepv2.mlmodelc"
                                                                             : "flowlm_step.mlmodelc");
  auto open = [&](const std::string& file, MlComputeUnits units) { return m_loader(root / file, configurationFor(units)); };
  auto cond = open(condFile, m_computeUnits.conditionerOrDefault());
  if (!cond) return fail(cond.error());
  auto step = open(stepFile, m_computeUnits.flowLMOrDefault(m_placement));
  if (!step) return fail(step.error());
  auto flow = open("flow_decoder_fused.mlmodelc", m_computeUnits.flowDecoderOrDefault());
  if (!flow) return fail(flow.error());
  auto mimi = open("mimi_decoder.mlmodelc", m_computeUnits.mimiDecoderOrDefault());
  if (!mimi) return fail(mimi.error());

  const int layers = transformerLayers(m_language);
  PocketTtsStreamingGenerator::Models models;
  models.cond = *cond;
  models.condPrefill = *cond;  // one conditioning model serves single steps and prefills
  models.step = *step;
  models.flow = *flow;
  models.mimi = *mimi;
  if (ane) {
    models.condKeys = PocketTtsLayerKeys::fixedNames(layers, false);
    models.flowlmKeys = PocketTtsLayerKeys::fixedNames(layers, true);
  } else {
    auto condKeys = PocketTtsLayerKeys::discover(**cond, "cond_prefill", layers, false);
    if (!condKeys) return fail(condKeys.error());
    auto flowKeys = PocketTtsLayerKeys::discover(**step, "flowlm_step", layers, true);
    if (!flowKeys) return fail(flowKeys.error());
    models.condKeys = *condKeys;
    models.flowlmKeys = *flowKeys;
  }
  models.condPrefillKeys = models.condKeys;
  auto mimiKeys = PocketTtsMimiKeys::discover(**mimi);
  if (!mimiKeys) return fail(mimiKeys.error());
  models.mimiKeys = *mimiKeys;

  auto constants = PocketTtsConstantsLoader::load(root);
  if (!constants) return fail(constants.error());
  m_constants = std::move(*constants);
  m_models = std::move(models);
  m_root = root;
  logger().info("Loaded PocketTTS " + std::string(rawValue(m_language)) + " models (" +
                std::string(rawValue(m_placement)) + ", " + std::string(caseName(m_precision)) + ")");
  return {};
}

Result<PocketTtsConstantsBundle> PocketTtsModelStore::constants() const {
  std::lock_guard lock(m_mutex);
  if (!m_constants) return notFound("PocketTTS constants not loaded");
  return *m_constants;
}

Result<PocketTtsStreamingGenerator::Models> PocketTtsModelStore::generatorModels() const {
  std::lock_guard lock(m_mutex);
  if (!m_models) return notFound("PocketTTS flowlm_step model not loaded");
  return *m_models;
}

Result<fs::path> PocketTtsModelStore::repoDir() const {
  std::lock_guard lock(m_mutex);
  if (!m_root) return notFound("PocketTTS repository not loaded");
  return *m_root;
}

Result<PocketTtsVoiceData> PocketTtsModelStore::voiceData(const std::string& name) {
  std::lock_guard lock(m_mutex);
  if (auto it = m_voices.find(name); it != m_voices.end()) return it->second;
  if (!m_root) return notFound("PocketTTS repository not loaded");
  auto voice = PocketTtsResourceDownloader::ensureVoice(name, m_language, *m_root);
  if (!voice) return fail(voice.error());
  m_voices.emplace(name, *voice);
  return voice;
}

Result<std::unique_ptr<PocketTtsFrameStream>> PocketTtsModelStore::stream(const std::string& text,
                                                                          const std::string& voiceName, uint64_t seed,
                                                                          float temperature, size_t capacity) {
  auto models = generatorModels();
  if (!models) return fail(models.error());
  auto bundle = constants();
  if (!bundle) return fail(bundle.error());
  auto voice = voiceData(voiceName);
  if (!voice) return fail(voice.error());
  auto root = repoDir();
  if (!root) return fail(root.error());
  const int position = Synth::voiceCachePosition(voice->promptLength, voice->cacheSnapshot);
  auto budget = Synth::effectiveMaxTokensPerChunk(PocketTtsConstants::maxTokensPerChunk, position);
  if (!budget) return fail(budget.error());
  auto chunks = Synth::chunkText(text, *bundle->tokenizer, *budget,
                                 std::min(*budget, PocketTtsConstants::preferredTokensPerChunk), position, m_language);
  auto mimi = Synth::makeInitialMimiState(*root, models->mimiKeys.stateShapes);
  if (!mimi) return fail(mimi.error());
  auto generator = std::make_shared<PocketTtsStreamingGenerator>(std::move(*bundle), std::move(*voice), std::move(chunks),
                                                                 std::move(*models), Synth::MimiState{std::move(*mimi)},
                                                                 seed, temperature, m_language);
  return std::make_unique<PocketTtsFrameStream>([generator](PocketTtsFrameChannel& c) { generator->run(c); },
                                                capacity);
}

Result<PocketTtsModelStore::Utterance> PocketTtsModelStore::synthesize(const std::string& text, const std::string& voice,
                                                                      uint64_t seed, float temperature) {
  auto frames = stream(text, voice, seed, temperature);
  if (!frames) return fail(frames.error());
  Utterance utterance;
  for (;;) {
    auto next = (*frames)->next();
    if (!next) return fail(next.error());
    if (!*next) break;
    utterance.samples.insert(utterance.samples.end(), (*next)->samples.begin(), (*next)->samples.end());
    ++utterance.frames;
  }
  auto wav = AudioWAV::data(utterance.samples, PocketTtsConstants::audioSampleRate, true);
  if (!wav) return fail(wav.error());
  utterance.wav = std::move(*wav);
  return utterance;
}

}  // namespace sonvexa::tts
