#pragma once

#include <optional>
#include <string>
#include <string_view>

// Precisions, placements and capacities that the recognisers, diarisers and synthesis engines
// choose and that decide which model files they need.
namespace sonvexa::models {

enum class UnifiedEncoderPrecision { int8, fp16 };
enum class CanaryPrecision { int4, fp16, int8 };
enum class PocketTtsPrecision { fp16, int8 };
enum class PocketTtsModelPlacement { gpu, accelerator, acceleratorState };
enum class ChatterboxNanoOutputCapacity { standard, extended };

std::string rawValue(UnifiedEncoderPrecision p);
std::string rawValue(CanaryPrecision p);
std::string rawValue(PocketTtsModelPlacement p);
std::string rawValue(ChatterboxNanoOutputCapacity c);
std::optional<CanaryPrecision> canaryPrecisionFromRawValue(std::string_view raw);

}  // namespace sonvexa::models

namespace sonvexa::models::ModelNames::Sortformer {
enum class Variant;
enum class ModelPrecision;
}  // namespace sonvexa::models::ModelNames::Sortformer

namespace sonvexa::models {

// The chunk geometry of the streaming Sortformer diariser that decides which model bundle can
// serve it; the diariser's own configuration carries these fields.
struct SortformerConfig {
  std::optional<ModelNames::Sortformer::Variant> modelVariant;
  ModelNames::Sortformer::ModelPrecision precision{};
  int subsamplingFactor = 8;
  int chunkLen = 6;
  int chunkLeftContext = 1;
  int chunkRightContext = 7;
  int fifoLen = 40;
  int spkcacheLen = 188;

  // The preset of a variant.
  static const SortformerConfig& preset(ModelNames::Sortformer::Variant variant);
};

}  // namespace sonvexa::models
