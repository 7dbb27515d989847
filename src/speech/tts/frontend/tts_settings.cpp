/*
 * Converts compute-unit presets to text and back, finds or creates the cache root, and builds the
 * synthesis error. Each preset has two spellings: the raw one, which fromRawValue reads back by
 * running rawValue over allCases, and the command-line one, which fromCliValue reads through its
 * own list of accepted words. No state is kept here; only the cache root depends on the
 * environment and the file system.
 */
#include "speech/tts/frontend/tts_settings.h"
#include "speech/foundation/private_folder.h"

#include <cstdlib>
#include <system_error>

namespace sonvexa::tts {

namespace TtsComputeUnitPresets {

std::string_view rawValue(TtsComputeUnitPreset p) {
  switch (p) {
    case TtsComputeUnitPreset::defaultPreset: return "default";
    case TtsComputeUnitPreset::allOnAccelerator: return "allAne";
    case TtsComputeUnitPreset::cpuAndGpu: return "cpuAndGpu";
    case TtsComputeUnitPreset::cpuOnly: return "cpuOnly";
    case TtsComputeUnitPreset::acceleratorTailGpu: return "aneTailGpu";
  }
  // The switch has no default label, so a compiler can warn when a new preset lacks a case; this
  // line serves a value outside the enumeration.
  return "default";
}

std::string_view cliValue(TtsComputeUnitPreset p) {
  switch (p) {
    case TtsComputeUnitPreset::defaultPreset: return "default";
    case TtsComputeUnitPreset::allOnAccelerator: return "all-ane";
    case TtsComputeUnitPreset::cpuAndGpu: return "cpu-and-gpu";
    case TtsComputeUnitPreset::cpuOnly: return "cpu-only";
    case TtsComputeUnitPreset::acceleratorTailGpu: return "ane-tail-gpu";
  }
  return "default";
}

std::optional<ComputeUnits> uniformUnits(TtsComputeUnitPreset p) {
  switch (p) {
    case TtsComputeUnitPreset::allOnAccelerator: return ComputeUnits::CpuAndAccelerator;
    case TtsComputeUnitPreset::cpuAndGpu: return ComputeUnits::CpuAndGpu;
    case TtsComputeUnitPreset::cpuOnly: return ComputeUnits::CpuOnly;
    // These two share the empty result, so a caller that must tell them apart has to look at the
    // preset itself.
    case TtsComputeUnitPreset::defaultPreset:
    case TtsComputeUnitPreset::acceleratorTailGpu: return std::nullopt;
  }
  return std::nullopt;
}

std::optional<TtsComputeUnitPreset> fromCliValue(std::string_view text) {
  std::string s(text);
  // Folds ASCII letters only, so the result does not depend on the locale. "All-ANE" becomes
  // "all-ane" and matches, and the raw spelling "cpuAndGpu" matches as "cpuandgpu", but the raw
  // "allAne" becomes "allane", which is not in the list.
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (s == "default") return TtsComputeUnitPreset::defaultPreset;
  if (s == "all-ane" || s == "ane" || s == "neural-engine") return TtsComputeUnitPreset::allOnAccelerator;
  if (s == "cpu-and-gpu" || s == "cpuandgpu" || s == "gpu") return TtsComputeUnitPreset::cpuAndGpu;
  if (s == "cpu-only" || s == "cpu" || s == "cpuonly") return TtsComputeUnitPreset::cpuOnly;
  if (s == "ane-tail-gpu" || s == "anetailgpu" || s == "m5") return TtsComputeUnitPreset::acceleratorTailGpu;
  return std::nullopt;
}

std::optional<TtsComputeUnitPreset> fromRawValue(std::string_view text) {
  // A new preset has to be added to allCases as well as to rawValue, or its raw spelling is not
  // recognised here.
  for (TtsComputeUnitPreset p : allCases)
    if (rawValue(p) == text) return p;
  return std::nullopt;
}

}  // namespace TtsComputeUnitPresets

namespace TtsCacheDirectory {

Result<std::filesystem::path> ensure() {
  const char* home = std::getenv("HOME");
  // An empty HOME is refused like an unset one; it would otherwise give the relative path
  // .cache/sonvexa below the working directory.
  if (!home || !*home)
    return fail(std::errc::no_such_file_or_directory, "The home folder is not known (HOME is not set).");
  const std::filesystem::path root = std::filesystem::path(home) / ".cache" / "sonvexa";
  std::error_code ec;
  // This overload reports a failed check as false instead of throwing, so a path that cannot be
  // examined goes on to the creation attempt.
  if (std::filesystem::exists(root, ec)) return root;
  sonvexa::createPrivateDirectories(root, ec);
  if (ec) return fail(static_cast<std::errc>(ec.value()), ec.message(), root.string());
  return root;
}

}  // namespace TtsCacheDirectory

std::string describe(TTSError kind, std::string_view text) {
  const std::string t(text);
  switch (kind) {
    case TTSError::downloadFailed: return "Download failed: " + t;
    case TTSError::corruptedModel: return "Model " + t + " is corrupted";
    case TTSError::modelNotFound: return "Model " + t + " not found";
    case TTSError::processingFailed: return "Processing failed: " + t;
  }
  return t;
}

Error ttsError(TTSError kind, std::string_view text) {
  return Error::of(kind, describe(kind, text), std::string(text));
}

}  // namespace sonvexa::tts
