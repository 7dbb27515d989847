/*
 * Maps the model variant enums to the short texts that name them, and Canary precisions back
 * again. The switches have no default label, and the return after each one answers for a value
 * outside the enumerators.
 */
#include "speech/models/model_variants.h"

namespace sonvexa::models {

std::string rawValue(UnifiedEncoderPrecision p) { return p == UnifiedEncoderPrecision::int8 ? "int8" : "fp16"; }

std::string rawValue(CanaryPrecision p) {
  switch (p) {
    case CanaryPrecision::int4: return "int4";
    case CanaryPrecision::fp16: return "fp16";
    case CanaryPrecision::int8: return "int8";
  }
  return "int4";
}

std::string rawValue(PocketTtsModelPlacement p) {
  switch (p) {
    case PocketTtsModelPlacement::gpu: return "gpu";
    case PocketTtsModelPlacement::accelerator: return "ane";
    case PocketTtsModelPlacement::acceleratorState: return "ane-state";
  }
  return "gpu";
}

std::string rawValue(ChatterboxNanoOutputCapacity c) {
  return c == ChatterboxNanoOutputCapacity::standard ? "standard" : "extended";
}

std::optional<CanaryPrecision> canaryPrecisionFromRawValue(std::string_view raw) {
  // Parsing compares against rawValue(), so the spellings live in one place; a new precision must
  // be added to this list to be recognised.
  for (auto p : {CanaryPrecision::int4, CanaryPrecision::fp16, CanaryPrecision::int8}) {
    if (rawValue(p) == raw) return p;
  }
  return std::nullopt;
}

}  // namespace sonvexa::models
