/*
 * Keeps the fixed catalogue of streaming models and turns an entry into files on disk or a
 * recogniser. One constant table answers the name, family and repository questions, while three
 * chunk lookups each answer for their own engine and give nullopt for variants they do not cover.
 * downloadModels combines the repository and file-set lookups, and createManager tries the chunk
 * lookups in turn to choose the recogniser class. No state changes between calls, so the functions
 * need no particular order; createManager itself downloads nothing.
 */
#include "speech/streaming/streaming_model_variant.h"

#include "speech/foundation/ml/model_configuration.h"
#include "speech/models/model_hub.h"
#include "speech/streaming/streaming_eou_asr_manager.h"
#include "speech/streaming/streaming_nemotron_asr_manager.h"
#include "speech/streaming/streaming_unified_asr_manager.h"
#include "speech/streaming/unified_asr_manager.h"

namespace sonvexa::streaming {
namespace {

using V = StreamingModelVariant;

// One catalogue entry. The string views point at literals in kRows, so views handed out by
// rawValue stay valid for the whole run.
struct Row {
  V variant;
  std::string_view raw;
  std::string_view name;
  EngineFamily family;
  models::Repo repo;
};

// Rows must stand in the order of the StreamingModelVariant enumerators, because row() uses the
// enum value as the index. parakeetUnified2080ms, for example, has value 6 and must be the seventh
// row. A new variant needs its row at the matching place and a larger array size here and in
// allStreamingModelVariants.
constexpr std::array<Row, 11> kRows{{
    {V::parakeetEou160ms, "parakeet-eou-160ms", "Parakeet EOU 120M (160ms)", EngineFamily::parakeetEou,
     models::Repo::parakeetEou160},
    {V::parakeetEou320ms, "parakeet-eou-320ms", "Parakeet EOU 120M (320ms)", EngineFamily::parakeetEou,
     models::Repo::parakeetEou320},
    {V::parakeetEou1280ms, "parakeet-eou-1280ms", "Parakeet EOU 120M (1280ms)", EngineFamily::parakeetEou,
     models::Repo::parakeetEou1280},
    {V::nemotron2240ms, "nemotron-2240ms", "Nemotron 0.6B (2240ms)", EngineFamily::nemotron,
     models::Repo::nemotronStreaming2240},
    {V::nemotron1120ms, "nemotron-1120ms", "Nemotron 0.6B (1120ms)", EngineFamily::nemotron,
     models::Repo::nemotronStreaming1120},
    {V::nemotron560ms, "nemotron-560ms", "Nemotron 0.6B (560ms)", EngineFamily::nemotron,
     models::Repo::nemotronStreaming560},
    {V::parakeetUnified2080ms, "parakeet-unified-2080ms", "Parakeet Unified 0.6B (2080ms)",
     EngineFamily::parakeetUnified, models::Repo::parakeetUnified},
    {V::parakeetUnified1120ms, "parakeet-unified-1120ms", "Parakeet Unified 0.6B (1120ms)",
     EngineFamily::parakeetUnified, models::Repo::parakeetUnified},
    {V::parakeetUnified320ms, "parakeet-unified-320ms", "Parakeet Unified 0.6B (320ms)", EngineFamily::parakeetUnified,
     models::Repo::parakeetUnified},
    {V::parakeetUnified640ms, "parakeet-unified-640ms", "Parakeet Unified 0.6B (640ms)", EngineFamily::parakeetUnified,
     models::Repo::parakeetUnified},
    {V::parakeetUnifiedOffline15s, "parakeet-unified-offline-15s", "Parakeet Unified 0.6B (offline 15s batch)",
     EngineFamily::parakeetUnified, models::Repo::parakeetUnified},
}};

// Direct indexing without a range check: the caller must pass a declared enumerator, not a number
// cast from outside.
const Row& row(V variant) { return kRows[static_cast<std::size_t>(variant)]; }

// Sets only the two values that differ between the streaming builds; the left context stays at 70
// frames and the rest keeps the defaults of UnifiedConfig.
UnifiedConfig unified(std::int64_t chunk, std::int64_t right) {
  UnifiedConfig c;
  c.chunkFrames = chunk;
  c.rightFrames = right;
  return c;
}

}  // namespace

int milliseconds(NemotronChunkSize size) {
  switch (size) {
    case NemotronChunkSize::Ms560: return 560;
    case NemotronChunkSize::Ms1120: return 1120;
    case NemotronChunkSize::Ms2240: return 2240;
  }
  // Reached only by a value outside the enumerators, as each of them returns above.
  return 560;
}

// The order left, chunk, right is part of the encoder file name, so swapping two numbers would ask
// for a different file. The 640 ms build gives "70_7_1".
std::string UnifiedConfig::contextSuffix() const {
  return std::to_string(leftFrames) + "_" + std::to_string(chunkFrames) + "_" + std::to_string(rightFrames);
}

const std::array<StreamingModelVariant, 11>& allStreamingModelVariants() {
  // Filled from kRows on the first call and then shared, so the list cannot drift from the table
  // and the returned reference stays valid.
  static const std::array<StreamingModelVariant, 11> all = [] {
    std::array<StreamingModelVariant, 11> a{};
    for (std::size_t i = 0; i < kRows.size(); ++i) a[i] = kRows[i].variant;
    return a;
  }();
  return all;
}

std::string_view rawValue(StreamingModelVariant variant) { return row(variant).raw; }

std::string_view rawValue(EngineFamily family) {
  switch (family) {
    case EngineFamily::parakeetEou: return "parakeet-eou";
    case EngineFamily::nemotron: return "nemotron";
    case EngineFamily::parakeetUnified: return "parakeet-unified";
  }
  return "parakeet-eou";
}

std::optional<StreamingModelVariant> streamingModelVariantFromRawValue(std::string_view raw) {
  for (const Row& r : kRows)
    if (r.raw == raw) return r.variant;
  return std::nullopt;
}

std::optional<EngineFamily> engineFamilyFromRawValue(std::string_view raw) {
  // The list is written out by hand: a new family must be added here as well as in rawValue, or
  // its raw value will not be found.
  for (EngineFamily f : {EngineFamily::parakeetEou, EngineFamily::nemotron, EngineFamily::parakeetUnified})
    if (rawValue(f) == raw) return f;
  return std::nullopt;
}

std::string displayName(StreamingModelVariant variant) { return std::string(row(variant).name); }
EngineFamily engineFamily(StreamingModelVariant variant) { return row(variant).family; }
models::Repo repo(StreamingModelVariant variant) { return row(variant).repo; }

std::optional<asr::StreamingChunkSize> eouChunkSize(StreamingModelVariant variant) {
  switch (variant) {
    case V::parakeetEou160ms: return asr::StreamingChunkSize::Ms160;
    case V::parakeetEou320ms: return asr::StreamingChunkSize::Ms320;
    case V::parakeetEou1280ms: return asr::StreamingChunkSize::Ms1280;
    default: return std::nullopt;
  }
}

std::optional<NemotronChunkSize> nemotronChunkSize(StreamingModelVariant variant) {
  switch (variant) {
    case V::nemotron2240ms: return NemotronChunkSize::Ms2240;
    case V::nemotron1120ms: return NemotronChunkSize::Ms1120;
    case V::nemotron560ms: return NemotronChunkSize::Ms560;
    default: return std::nullopt;
  }
}

// Latency is chunk plus right context, at 80 ms a frame: 13 + 13 = 26 frames make 2080 ms, and 2 +
// 2 = 4 frames make 320 ms.
std::optional<UnifiedConfig> unifiedConfig(StreamingModelVariant variant) {
  switch (variant) {
    case V::parakeetUnified2080ms: return unified(13, 13);
    case V::parakeetUnified1120ms: return unified(7, 7);
    case V::parakeetUnified320ms: return unified(2, 2);
    // Same 7-frame chunk as the 1120 ms build but one frame of look-ahead instead of seven: 7 + 1
    // = 8 frames, 640 ms.
    case V::parakeetUnified640ms: return unified(7, 1);
    default: return std::nullopt;
  }
}

std::optional<std::string> hubVariant(StreamingModelVariant variant) {
  // The catalogue's recognisers run the int8 encoders.
  if (variant == V::parakeetUnifiedOffline15s) return "offline";
  return std::nullopt;
}

// Starts from the repository's general set and adds the encoder named by the variant's context
// suffix. The offline case has no streaming geometry, so it gets no streaming encoder; its
// "offline" hub variant goes into the first lookup instead.
models::ModelNames::NameSet requiredFiles(StreamingModelVariant variant) {
  auto names = models::ModelNames::requiredModels(repo(variant), hubVariant(variant));
  // The streaming encoders share one repository; each latency brings its own encoder.
  if (auto config = unifiedConfig(variant))
    names.insert(models::ModelNames::ParakeetUnified::streamingEncoderFile(models::UnifiedEncoderPrecision::int8,
                                                                           config->contextSuffix()));
  return names;
}

std::filesystem::path modelFolder(StreamingModelVariant variant, const std::filesystem::path& modelsRoot) {
  return modelsRoot / models::folderName(repo(variant));
}

Result<std::filesystem::path> downloadModels(StreamingModelVariant variant,
                                             std::optional<std::filesystem::path> modelsRoot,
                                             const models::ProgressHandler& progress) {
  // The argument of value_or is evaluated even when a root is given, so the default folder is
  // worked out on each call.
  const std::filesystem::path root = modelsRoot.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
  const auto base = models::ModelNames::requiredModels(repo(variant), hubVariant(variant));
  // The hub call is given the repository and hub variant, so only names beyond that base set are
  // passed as extras. For a streaming Unified variant this can be its one encoder file; for the
  // other variants the set stays empty.
  models::ModelNames::NameSet extra;
  for (const auto& name : requiredFiles(variant))
    if (!base.contains(name)) extra.insert(name);
  auto r = models::ModelHub::download(repo(variant), root, hubVariant(variant), extra,
                                      models::DownloadConfig::defaults(), progress);
  if (!r) return fail(r.error());
  return modelFolder(variant, root);
}

Result<std::unique_ptr<StreamingAsrManager>> createManager(StreamingModelVariant variant,
                                                           std::optional<ModelConfiguration> configuration) {
  // An engaged configuration is always passed on, so the Nemotron recogniser's own fallback to
  // defaultStreamingConfiguration() does not apply to managers made here.
  const ModelConfiguration config = configuration.value_or(ModelConfiguration{});
  // A variant has a value in at most one of the three lookups, so the order of these tests does
  // not affect the result.
  if (auto chunk = eouChunkSize(variant))
    return std::unique_ptr<StreamingAsrManager>(std::make_unique<StreamingEouAsrManager>(config, *chunk, 1280, false));
  if (auto chunk = nemotronChunkSize(variant))
    return std::unique_ptr<StreamingAsrManager>(std::make_unique<StreamingNemotronAsrManager>(config, *chunk));
  if (auto unified = unifiedConfig(variant))
    return std::unique_ptr<StreamingAsrManager>(
        std::make_unique<StreamingUnifiedAsrManager>(config, *unified, models::UnifiedEncoderPrecision::int8));
  // unifiedConfig gives nullopt for the offline variant, so it falls through to here and borrows
  // the 2080 ms entry, which always has a value.
  if (variant == V::parakeetUnifiedOffline15s)
    return std::unique_ptr<StreamingAsrManager>(std::make_unique<UnifiedAsrManager>(
        config, *unifiedConfig(V::parakeetUnified2080ms), models::UnifiedEncoderPrecision::int8));
  // The eleven present variants all return above; this answers for a variant added to the
  // catalogue before it has a recogniser here.
  return fail(StreamingCatalogueError::RecogniserUnavailable,
              "The " + displayName(variant) + " recogniser is not available in this build",
              std::string(rawValue(variant)));
}

}  // namespace sonvexa::streaming
