#include "speech/tts/pocket/pocket_tts_settings.h"

#include <array>
#include <functional>

namespace sonvexa::tts {

namespace {

struct LanguageRow {
  PocketTtsLanguage language;
  std::string_view raw;
  int layers;
};

constexpr std::array<LanguageRow, 10> kLanguages{{
    {PocketTtsLanguage::English, "english", 6},
    {PocketTtsLanguage::French24L, "french_24l", 24},
    {PocketTtsLanguage::German, "german", 6},
    {PocketTtsLanguage::German24L, "german_24l", 24},
    {PocketTtsLanguage::Italian, "italian", 6},
    {PocketTtsLanguage::Italian24L, "italian_24l", 24},
    {PocketTtsLanguage::Portuguese, "portuguese", 6},
    {PocketTtsLanguage::Portuguese24L, "portuguese_24l", 24},
    {PocketTtsLanguage::Spanish, "spanish", 6},
    {PocketTtsLanguage::Spanish24L, "spanish_24l", 24},
}};

constexpr std::array<PocketTtsLanguage, 10> kLanguageOrder{
    PocketTtsLanguage::English,    PocketTtsLanguage::French24L,     PocketTtsLanguage::German,
    PocketTtsLanguage::German24L,  PocketTtsLanguage::Italian,       PocketTtsLanguage::Italian24L,
    PocketTtsLanguage::Portuguese, PocketTtsLanguage::Portuguese24L, PocketTtsLanguage::Spanish,
    PocketTtsLanguage::Spanish24L,
};

const LanguageRow& row(PocketTtsLanguage language) {
  for (const auto& r : kLanguages) {
    if (r.language == language) return r;
  }
  return kLanguages[0];
}

}  // namespace

std::string pocketTtsErrorDescription(PocketTtsError kind, std::string_view text) {
  std::string t(text);
  switch (kind) {
    case PocketTtsError::DownloadFailed: return "Download failed: " + t;
    case PocketTtsError::CorruptedModel: return "Model " + t + " is corrupted";
    case PocketTtsError::ModelNotFound: return "Model " + t + " not found";
    case PocketTtsError::ProcessingFailed: return "Processing failed: " + t;
  }
  return "Processing failed: " + t;
}

Error pocketTtsError(PocketTtsError kind, std::string text) {
  std::string description = pocketTtsErrorDescription(kind, text);
  return Error::of(kind, std::move(description), std::move(text));
}

std::span<const PocketTtsLanguage> allPocketTtsLanguages() { return kLanguageOrder; }

std::string_view rawValue(PocketTtsLanguage language) { return row(language).raw; }

std::optional<PocketTtsLanguage> pocketTtsLanguageFromRaw(std::string_view raw) {
  for (const auto& r : kLanguages) {
    if (r.raw == raw) return r.language;
  }
  return std::nullopt;
}

std::string repoSubdirectory(PocketTtsLanguage language) { return "v2.1/" + std::string(rawValue(language)); }

int transformerLayers(PocketTtsLanguage language) { return row(language).layers; }

std::string_view caseName(PocketTtsPrecision precision) {
  return precision == PocketTtsPrecision::Int8 ? "int8" : "fp16";
}

std::string_view rawValue(PocketTtsModelPlacement placement) {
  switch (placement) {
    case PocketTtsModelPlacement::Gpu: return "gpu";
    case PocketTtsModelPlacement::Accelerator: return "ane";
    case PocketTtsModelPlacement::AcceleratorState: return "ane-state";
  }
  return "gpu";
}

std::optional<PocketTtsModelPlacement> pocketTtsPlacementFromRaw(std::string_view raw) {
  if (raw == "gpu") return PocketTtsModelPlacement::Gpu;
  if (raw == "ane") return PocketTtsModelPlacement::Accelerator;
  if (raw == "ane-state") return PocketTtsModelPlacement::AcceleratorState;
  return std::nullopt;
}

std::string computeUnitsName(MlComputeUnits units) {
  switch (units) {
    case MlComputeUnits::CpuOnly: return "cpuOnly";
    case MlComputeUnits::CpuAndGpu: return "cpuAndGPU";
    case MlComputeUnits::All: return "all";
    case MlComputeUnits::CpuAndAccelerator: return "cpuAndNeuralEngine";
  }
  return "unknown(" + std::to_string(static_cast<int>(units)) + ")";
}

MlComputeUnits PocketTtsComputeUnits::flowLMOrDefault(PocketTtsModelPlacement placement) const {
  if (flowLM) return *flowLM;
  return placement == PocketTtsModelPlacement::Gpu ? MlComputeUnits::All : MlComputeUnits::CpuAndAccelerator;
}

}  // namespace sonvexa::tts

size_t std::hash<sonvexa::tts::PocketTtsComputeUnits>::operator()(
    const sonvexa::tts::PocketTtsComputeUnits& u) const noexcept {
  size_t h = 0;
  for (const auto& field : {u.conditioner, u.flowLM, u.flowDecoder, u.mimiDecoder, u.mimiEncoder}) {
    // An absent choice hashes apart from every present one.
    size_t v = field ? static_cast<size_t>(static_cast<int>(*field)) + 1 : 0;
    h = h * 31 + v;
  }
  return h;
}
