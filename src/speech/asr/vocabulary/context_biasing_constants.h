#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sonvexa::vocabulary {

// The fixed numbers of vocabulary boosting, its size tiers and the environment-backed defaults.
struct ContextBiasingConstants {
  static constexpr std::int64_t wildcardTokenId = -1;
  static constexpr std::int64_t defaultBlankId = 1024;
  static constexpr float defaultMinSpotterScore = -15.0f;
  static constexpr float defaultMinVocabCtcScore = -12.0f;
  static constexpr float ctcTemperature = 1.0f;
  static constexpr float blankBias = 0.0f;
  static constexpr float minSimilarityFloor = 0.5f;
  static constexpr float defaultMinSimilarity = 0.52f;
  static constexpr float defaultMinCombinedConfidence = 0.54f;
  static constexpr float lengthRatioThreshold = 0.75f;
  static constexpr float shortWordSimilarity = 0.8f;
  static constexpr float stopwordSpanSimilarity = 0.85f;
  static constexpr float defaultCbw = 3.0f;
  static constexpr float defaultAlpha = 0.5f;
  static constexpr double defaultMarginSeconds = 0.1;
  static constexpr std::int64_t largeVocabThreshold = 10;
  static constexpr std::int64_t extraLargeVocabThreshold = 100;
  static constexpr std::int64_t baselineTokenCountForThreshold = 3;
  static constexpr float thresholdRelaxationPerToken = 1.0f;
  static constexpr std::int64_t defaultReferenceTokenCount = 3;
  static constexpr bool defaultUseAdaptiveThresholds = true;
  static constexpr std::int64_t shortWordMaxLength = 4;
  static constexpr bool useBkTree = false;
  static constexpr std::int64_t bkTreeMaxDistance = 3;

  // Read the environment on every call; an absent or unusable value gives the fallback.
  static std::int64_t defaultShortTermCbwTaperPivot();        // SONV_CBW_TAPER_PIVOT, 1
  static float defaultShortTermCbwTaperExponent();            // SONV_CBW_TAPER_EXP, 2.0
  static float defaultSpotterRescueMinSimilarity();           // SONV_SPOTTER_MIN_SIM, 0.0
  static float defaultSpotterRescueMultiWordMinSimilarity();  // SONV_SPOTTER_MIN_SIM_MULTI, 0.0
  static bool defaultSpotterRescueEnabled();                  // SONV_SPOTTER_RESCUE, true

  struct VocabSizeConfig {
    float minSimilarity = 0.5f;
    float cbw = 4.5f;
    bool operator==(const VocabSizeConfig&) const = default;
  };
  static VocabSizeConfig rescorerConfig(std::int64_t vocabSize);

  // Whole value a base-10 integer with an optional sign; nothing else.
  static std::optional<std::int64_t> envInt(const std::string& name);
  // strtof in the C locale over the whole value; no leading white space.
  static std::optional<float> envFloat(const std::string& name);
  // 1/true/yes/on and 0/false/no/off in any letter case.
  static std::optional<bool> envBool(const std::string& name);
};

}  // namespace sonvexa::vocabulary
