/*
 * Loads one language pack of PocketTTS models and hands its parts out under a mutex. A load opens
 * the bundles through m_loader, works out the names of their caches and states, and reads the
 * constants; the placement decides between the step pipeline, kept in m_models, and the state
 * pipeline, kept in m_stateModels. The Mimi encoder and speaker projection for voice cloning are
 * loaded separately on demand, and voices are cached by name. Getters return copies or shared
 * pointers, so callers can go on using them after the lock is released. Methods ending in Locked
 * expect the caller to hold m_mutex.
 */
#include "speech/tts/pocket/pocket_tts_model_store.h"

#include <chrono>
#include <cstdio>
#include <cstring>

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

// Missing items share the one code ModelNotFound, so the text is what tells them apart.
Unexpected notFound(std::string text) { return pocketTtsFailure(PocketTtsError::ModelNotFound, std::move(text)); }

// Seconds since `start` with two decimals, as the load-time lines give them.
std::string secondsSince(std::chrono::steady_clock::time_point start) {
  // Room for 31 characters and the terminator; snprintf truncates rather than overruns. A load of
  // 1.234 s gives "1.23".
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.2f",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  return seconds;
}

ModelConfiguration configurationFor(MlComputeUnits units) {
  ModelConfiguration c;
  // The cast goes through int, so both enums must give the same number to the same unit.
  // Reordering one of them would still compile but select different hardware.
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
  // An empty loader is replaced by one that opens real bundles. A loader that was passed in
  // receives every model open made by this class, the encoder's included, so it can stand in for
  // the runtime completely.
  if (!m_loader) {
    m_loader = [](const fs::path& bundle,
                  const ModelConfiguration& configuration) -> Result<std::shared_ptr<const Model>> {
      auto model = CompiledModel::load(bundle, configuration, RuntimeOptions{threadsFor(bundle), false});
      if (!model) return fail(model.error());
      return std::shared_ptr<const Model>(*model);
    };
  }
}

// Compares just the last path component: a/flow_decoder_fused.mlmodelc gives 1,
// a/mimi_decoder.mlmodelc gives available. A trailing slash would make filename() empty and miss
// the match.
int PocketTtsModelStore::threadsFor(const fs::path& bundle, int available) {
  return bundle.filename() == "flow_decoder_fused.mlmodelc" ? 1 : available;
}

// The lock is dropped before ensureModels(), so getters are not held up while the files are being
// fetched. Two threads can therefore both get past the first check; loadFrom() checks again under
// the lock, and the second one finds the models loaded.
Result<void> PocketTtsModelStore::loadIfNeeded() {
  {
    std::lock_guard lock(m_mutex);
    if (m_models || m_stateModels) return {};
  }
  auto root = PocketTtsResourceDownloader::ensureModels(m_language, m_directory, m_precision, m_placement);
  if (!root) return fail(root.error());
  return loadFrom(*root);
}

// The lock is held for the whole load, so getters on other threads wait for it to finish instead
// of seeing half of it.
Result<void> PocketTtsModelStore::loadFrom(const fs::path& languageRoot) {
  std::lock_guard lock(m_mutex);
  if (m_models || m_stateModels) return {};
  return loadLocked(languageRoot);
}

// Needs m_mutex held, so it must not call the public getters, which lock it themselves. The step
// pipeline is gathered in local variables, and each failure returns before a member is changed.
Result<void> PocketTtsModelStore::loadLocked(const fs::path& root) {
  logger().info("Loading PocketTTS models (language=" + std::string(rawValue(m_language)) +
                ", precision=" + std::string(caseName(m_precision)) + ")...");
  // The state pipeline has its own main bundle and fills m_stateModels instead of m_models, so it
  // branches off before the file names are chosen.
  if (m_placement == PocketTtsModelPlacement::AcceleratorState) return loadStatePipeline(root);
  const bool acceleratorFiles = m_placement == PocketTtsModelPlacement::Accelerator;
  const std::string condFile = acceleratorFiles ? "cond_prefill_ane.mlmodelc" : "cond_prefill.mlmodelc";
  // Precision affects the step model alone, and just for the ordinary files: Int8 opens
  // flowlm_stepv2.mlmodelc, other precisions flowlm_step.mlmodelc. The accelerator placement opens
  // flowlm_step_ane.mlmodelc whatever the precision.
  const std::string stepFile =
      acceleratorFiles ? "flowlm_step_ane.mlmodelc"
                       : (m_precision == PocketTtsPrecision::Int8 ? "flowlm_stepv2.mlmodelc" : "flowlm_step.mlmodelc");
  const auto start = std::chrono::steady_clock::now();
  // Passes the loader's Result on unchanged. The callers below check it before opening the next
  // bundle, so the first failure ends the load and its error is the one returned.
  auto open = [&](const std::string& file, MlComputeUnits units) {
    auto model = m_loader(root / file, configurationFor(units));
    if (model) logger().info("Loaded " + file + " (computeUnits=" + computeUnitsName(units) + ")");
    return model;
  };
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
  // The accelerator bundles follow the fixed naming scheme, so the layer count is enough to build
  // their names. For the others the names are derived from the model's output shapes, a step that
  // can fail and then fails the load.
  if (acceleratorFiles) {
    models.condKeys = PocketTtsLayerKeys::fixedNames(layers, false);
    models.flowlmKeys = PocketTtsLayerKeys::fixedNames(layers, true);
  } else {
    auto condKeys = PocketTtsLayerKeys::discover(**cond, "cond_prefill", layers, false);
    if (!condKeys) return fail(condKeys.error());
    // The last argument is true here because the flow language model must also provide its two
    // extra outputs; the conditioning model above is not asked for them.
    auto flowKeys = PocketTtsLayerKeys::discover(**step, "flowlm_step", layers, true);
    if (!flowKeys) return fail(flowKeys.error());
    models.condKeys = *condKeys;
    models.flowlmKeys = *flowKeys;
  }
  // condPrefill is the same model as cond, so it shares the keys. A separate prefill model would
  // need keys of its own.
  models.condPrefillKeys = models.condKeys;
  auto mimiKeys = PocketTtsMimiKeys::discover(**mimi);
  if (!mimiKeys) return fail(mimiKeys.error());
  models.mimiKeys = *mimiKeys;
  logger().info("All PocketTTS models loaded in " + secondsSince(start) + "s");

  auto constants = PocketTtsConstantsLoader::load(root);
  if (!constants) return fail(constants.error());
  // Everything is assigned together, so a failed load leaves the store empty for the next try.
  m_constants = std::move(*constants);
  // The decoder and its keys are also kept outside m_models, because the state pipeline leaves
  // m_models empty and mimiDecoder() has to serve both. Both copies must be taken before models is
  // moved from below.
  m_mimiDecoder = models.mimi;
  m_mimiKeys = models.mimiKeys;
  m_models = std::move(models);
  m_root = root;
  logger().info("PocketTTS constants loaded");
  return {};
}

// Called by loadLocked() with m_mutex held. It leaves m_models empty, so under this placement
// condStep(), flowlmStep() and generatorModels() report ModelNotFound, while stateModels(),
// mimiDecoder() and constants() are the getters to use.
Result<void> PocketTtsModelStore::loadStatePipeline(const fs::path& root) {
  const auto start = std::chrono::steady_clock::now();
  // An explicit flowLM setting wins; without one both functions run on CpuAndAccelerator.
  const MlComputeUnits units = m_computeUnits.flowLM.value_or(MlComputeUnits::CpuAndAccelerator);
  // One bundle, opened once per function; both functions share the state made by either.
  ModelConfiguration prefillConfig = configurationFor(units);
  prefillConfig.functionName = "prefill";
  ModelConfiguration generateConfig = configurationFor(units);
  generateConfig.functionName = "generate";
  auto prefill = m_loader(root / "pocket_state.mlmodelc", prefillConfig);
  if (!prefill) return fail(prefill.error());
  auto generate = m_loader(root / "pocket_state.mlmodelc", generateConfig);
  if (!generate) return fail(generate.error());
  m_root = root;
  m_stateModels = PocketTtsStateModels{*prefill, *generate};
  logger().info("Loaded pocket_state.mlmodelc (functions: prefill, generate; computeUnits=" + computeUnitsName(units) +
                ")");
  const MlComputeUnits mimiUnits = m_computeUnits.mimiDecoderOrDefault();
  auto mimi = m_loader(root / "mimi_decoder.mlmodelc", configurationFor(mimiUnits));
  if (!mimi) return fail(mimi.error());
  m_mimiDecoder = *mimi;
  auto keys = PocketTtsMimiKeys::discover(**mimi);
  if (!keys) return fail(keys.error());
  m_mimiKeys = std::move(*keys);
  logger().info("Loaded mimi_decoder.mlmodelc (computeUnits=" + computeUnitsName(mimiUnits) + ")");
  logger().info("PocketTTS state-pipeline models loaded in " + secondsSince(start) + "s");
  auto constants = PocketTtsConstantsLoader::load(root);
  if (!constants) return fail(constants.error());
  m_constants = std::move(*constants);
  logger().info("PocketTTS constants loaded");
  return {};
}

// A macro and not a function, because the lock must live in the getter until its return value has
// been copied. It declares a variable named lock and may return, so use it once, as the getter's
// first statement. The expression is evaluated under the lock.
#define POCKET_ITEM(expr, text)  \
  std::lock_guard lock(m_mutex); \
  if (!(expr)) return notFound(text);

Result<std::shared_ptr<const Model>> PocketTtsModelStore::condStep() const {
  POCKET_ITEM(m_models, "PocketTTS cond_step model not loaded")
  return m_models->cond;
}

Result<std::shared_ptr<const Model>> PocketTtsModelStore::condPrefill() const {
  // The order matters: m_models is tested first, so condPrefill is not read through an empty
  // optional.
  POCKET_ITEM(m_models && m_models->condPrefill, "PocketTTS cond_prefill model not loaded")
  return m_models->condPrefill;
}

bool PocketTtsModelStore::hasCondPrefill() const {
  std::lock_guard lock(m_mutex);
  return m_models && m_models->condPrefill;
}

Result<std::shared_ptr<const Model>> PocketTtsModelStore::flowlmStep() const {
  POCKET_ITEM(m_models, "PocketTTS flowlm_step model not loaded")
  return m_models->step;
}

Result<std::shared_ptr<const Model>> PocketTtsModelStore::flowDecoder() const {
  POCKET_ITEM(m_models, "PocketTTS flow_decoder model not loaded")
  return m_models->flow;
}

Result<std::shared_ptr<const Model>> PocketTtsModelStore::mimiDecoder() const {
  POCKET_ITEM(m_mimiDecoder, "PocketTTS mimi_decoder model not loaded")
  return m_mimiDecoder;
}

Result<PocketTtsStateModels> PocketTtsModelStore::stateModels() const {
  POCKET_ITEM(m_stateModels, "PocketTTS state models not loaded")
  return *m_stateModels;
}

Result<PocketTtsLayerKeys> PocketTtsModelStore::condKeys() const {
  POCKET_ITEM(m_models, "PocketTTS cond_step layer keys not discovered")
  return m_models->condKeys;
}

// Before a load this gives nullopt, where condKeys() and flowlmKeys() give an error.
std::optional<PocketTtsLayerKeys> PocketTtsModelStore::condPrefillKeys() const {
  std::lock_guard lock(m_mutex);
  if (!m_models) return std::nullopt;
  return m_models->condPrefillKeys;
}

Result<PocketTtsLayerKeys> PocketTtsModelStore::flowlmKeys() const {
  POCKET_ITEM(m_models, "PocketTTS flowlm_step layer keys not discovered")
  return m_models->flowlmKeys;
}

// Reads m_mimiKeys and not m_models, so it answers for either pipeline.
Result<PocketTtsMimiKeys> PocketTtsModelStore::mimiDecoderKeys() const {
  POCKET_ITEM(m_mimiKeys, "PocketTTS mimi_decoder keys not discovered")
  return *m_mimiKeys;
}

Result<std::shared_ptr<const Model>> PocketTtsModelStore::mimiEncoder() const {
  POCKET_ITEM(m_mimiEncoder, "Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first.")
  return m_mimiEncoder;
}

#undef POCKET_ITEM

// Needs no m_root, so an encoder can be loaded on a store that has no pack yet. The bundle is
// fetched and opened without the lock, which is taken again just to store the result.
Result<void> PocketTtsModelStore::loadMimiEncoderIfNeeded() {
  {
    std::lock_guard lock(m_mutex);
    if (m_mimiEncoder) return {};
  }
  const MlComputeUnits units = m_computeUnits.mimiEncoderOrDefault();
  auto open = [&](const fs::path& bundle, bool packLocal) -> Result<void> {
    const auto start = std::chrono::steady_clock::now();
    auto model = m_loader(bundle, configurationFor(units));
    if (!model) return fail(model.error());
    std::lock_guard lock(m_mutex);
    // Encoder and flag change under one lock because encoderForCloning() reads them together. A
    // mismatched pair would apply the projection to a pack's own encoder, or leave it out for the
    // shared one.
    m_mimiEncoder = *model;
    m_mimiEncoderIsPackLocal = packLocal;
    logger().info("Mimi encoder loaded in " + secondsSince(start) + "s");
    return {};
  };
  // For other languages there are three outcomes: an error ends the call, a path opens the pack's
  // own encoder, and an empty optional falls through to the shared encoder. English goes directly
  // to the shared one.
  if (m_language != PocketTtsLanguage::English) {
    auto pack = PocketTtsResourceDownloader::ensurePackMimiEncoder(m_language, m_directory);
    if (!pack) return fail(pack.error());
    if (*pack) {
      logger().info("Loading pack-local Mimi encoder (" + std::string(rawValue(m_language)) + ")...");
      return open(**pack, true);
    }
  }
  auto shared = PocketTtsResourceDownloader::ensureMimiEncoder(m_directory);
  if (!shared) return fail(shared.error());
  logger().info("Loading Mimi encoder for voice cloning...");
  return open(*shared, false);
}

// Looks for files on disk, not at m_mimiEncoder, and answers false while no root is set. The
// error_code form of exists() turns a file-system error into false instead of an exception.
bool PocketTtsModelStore::isMimiEncoderAvailable() const {
  std::lock_guard lock(m_mutex);
  if (!m_root) return false;
  std::error_code ec;
  if (fs::exists(*m_root / "mimi_encoderv3.mlmodelc", ec)) return true;
  // The shared encoder lies two levels above the language root: for a root a/b/c this checks
  // a/mimi_encoderv2.mlmodelc. The root must not end in a slash, as a/b/c/ would lead to a/b
  // instead.
  return fs::exists(m_root->parent_path().parent_path() / "mimi_encoderv2.mlmodelc", ec);
}

// Gives nullopt for a file that is missing, unreadable or of the wrong size, so the caller can go
// on without it; a wrong size also logs a warning. count is in floats, not bytes.
std::optional<std::vector<float>> PocketTtsModelStore::readProjectionFile(const fs::path& file, size_t count) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  auto bytes = pocketTtsReadFile(file);
  if (!bytes) return std::nullopt;
  // Four bytes per float: a count of 32768 needs exactly 131072 bytes. The check also keeps the
  // memcpy below inside values.
  if (bytes->size() != count * 4) {
    logger().warning("PocketTTS projection file " + file.filename().string() + " has " + std::to_string(bytes->size()) +
                     " bytes, expected " + std::to_string(count * 4) + "; ignoring.");
    return std::nullopt;
  }
  std::vector<float> values(count);
  // The bytes are taken as they stand, so the file must hold 32-bit floats in the machine's own
  // byte order.
  std::memcpy(values.data(), bytes->data(), bytes->size());
  return values;
}

// For callers that do not hold the lock; encoderForCloning() already has it and uses the Locked
// form.
std::optional<PocketTtsVoiceCloner::SpeakerProjection> PocketTtsModelStore::speakerProjection() {
  std::lock_guard lock(m_mutex);
  return speakerProjectionLocked();
}

// The projection is cached once both files have been read. A failure is not cached, so files that
// arrive later are picked up by the next call.
std::optional<PocketTtsVoiceCloner::SpeakerProjection> PocketTtsModelStore::speakerProjectionLocked() {
  if (m_speakerProjection) return m_speakerProjection;
  if (!m_root) return std::nullopt;
  constexpr size_t count = 1024 * 32;
  // The first matrix is shared and lies two levels above the language root, while the second
  // belongs to the pack. Neither is of use alone, so the second is read just when the first was
  // found.
  auto pinv = readProjectionFile(m_root->parent_path().parent_path() / "encoder_recover_pinv.bin", count);
  std::optional<std::vector<float>> target;
  if (pinv) target = readProjectionFile(*m_root / "constants_bin" / "speaker_proj_weight.bin", count);
  if (pinv && target) {
    m_speakerProjection = PocketTtsVoiceCloner::SpeakerProjection{std::move(*pinv), std::move(*target)};
    return m_speakerProjection;
  }
  const std::string raw(rawValue(m_language));
  // English gives up without a warning. Other languages get one of two messages by layer count:
  // with 6 layers the pack's own encoder is what is needed, otherwise the projection files are.
  if (m_language == PocketTtsLanguage::English) return std::nullopt;
  if (transformerLayers(m_language) == 6) {
    logger().warning("PocketTTS live voice cloning for the " + raw +
                     " (6-layer) pack requires the pack-local mimi_encoderv3.mlmodelc, which is unavailable — the "
                     "shared-encoder fallback produces garbled/truncated output for this pack. Retry once the encoder "
                     "can be downloaded, or use the 24-layer variant (" +
                     raw + "_24l) (#793).");
  } else {
    logger().warning("PocketTTS speaker projection assets missing for " + raw +
                     " (need encoder_recover_pinv.bin at repo root and speaker_proj_weight.bin in constants_bin). "
                     "Live voice cloning will not place the voice correctly until they are available (#793).");
  }
  return std::nullopt;
}

// Collects what a clone needs under one lock and then releases it, so running the encoder does not
// block the getters. The returned shared pointer keeps the encoder alive meanwhile.
Result<std::pair<std::shared_ptr<const Model>, std::optional<PocketTtsVoiceCloner::SpeakerProjection>>>
PocketTtsModelStore::encoderForCloning() {
  std::lock_guard lock(m_mutex);
  if (!m_mimiEncoder) return notFound("Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first.");
  // The pack's own encoder already speaks the pack's conditioning space.
  std::optional<PocketTtsVoiceCloner::SpeakerProjection> projection;
  if (!m_mimiEncoderIsPackLocal) projection = speakerProjectionLocked();
  return std::make_pair(m_mimiEncoder, std::move(projection));
}

Result<PocketTtsVoiceData> PocketTtsModelStore::cloneVoice(const fs::path& audioFile) {
  // Checked before the audio is read, so a missing encoder is reported without decoding the file.
  auto encoder = encoderForCloning();
  if (!encoder) return fail(encoder.error());
  auto samples = PocketTtsVoiceCloner::loadReferenceAudio(audioFile);
  if (!samples) return fail(samples.error());
  return PocketTtsVoiceCloner::cloneVoice(*samples, *encoder->first, encoder->second);
}

Result<PocketTtsVoiceData> PocketTtsModelStore::cloneVoice(const std::vector<float>& samples) {
  auto encoder = encoderForCloning();
  if (!encoder) return fail(encoder.error());
  return PocketTtsVoiceCloner::cloneVoice(samples, *encoder->first, encoder->second);
}

// Copies the bundle under the lock, so keep the result instead of calling this in a loop.
Result<PocketTtsConstantsBundle> PocketTtsModelStore::constants() const {
  std::lock_guard lock(m_mutex);
  if (!m_constants) return notFound("PocketTTS constants not loaded");
  return *m_constants;
}

Result<PocketTtsStreamingGenerator::Models> PocketTtsModelStore::generatorModels() const {
  std::lock_guard lock(m_mutex);
  // The models arrive together, so the first of them the entry points ask for is the one named.
  if (!m_models) return notFound("PocketTTS cond_step model not loaded");
  return *m_models;
}

// Returns the language root given to the load, not the folder two levels up where the shared
// encoder lies.
Result<fs::path> PocketTtsModelStore::repoDir() const {
  std::lock_guard lock(m_mutex);
  if (!m_root) return notFound("PocketTTS repository not loaded");
  return *m_root;
}

// The name alone can be the key because no method here changes the store's language. The lock is
// held while a voice is fetched, so two threads cannot fetch the same one twice, but other getters
// wait meanwhile. Failures are not cached, and the next call tries again.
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
  // Must be a named object: it has to exist while the static call below runs, since that call is
  // not given the store.
  Synth::ModelStoreBinding binding(*this);
  return Synth::synthesizeStreaming(text, voiceName, temperature, seed, PocketTtsConstants::maxTokensPerChunk,
                                    m_language, capacity);
}

Result<PocketTtsModelStore::Utterance> PocketTtsModelStore::synthesize(const std::string& text,
                                                                       const std::string& voice, uint64_t seed,
                                                                       float temperature) {
  Synth::ModelStoreBinding binding(*this);
  // The false turns de-essing off; the chunk limit is the default constant, so callers who want to
  // choose either go through the manager.
  auto result =
      Synth::synthesize(text, voice, temperature, seed, false, PocketTtsConstants::maxTokensPerChunk, m_language);
  if (!result) return fail(result.error());
  // Samples and WAV data are moved, not copied, since the local result ends here.
  return Utterance{std::move(result->samples), std::move(result->audio), result->frameCount};
}

}  // namespace sonvexa::tts
