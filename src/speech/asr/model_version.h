#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace sonvexa::asr {

enum class AsrModelVersion { V2, V3, Redux, Ultra, TdtCtc110m, TdtJa };
enum class EncoderPrecision { Int8, Int8V2, Int4 };

// Case name as written in log lines ("v2", "v3", "redux", "ultra", "tdtCtc110m", "tdtJa").
std::string_view versionName(AsrModelVersion v);
std::string_view precisionRawValue(EncoderPrecision p);
std::string_view encoderFileName(EncoderPrecision p);

bool isV3Family(AsrModelVersion v);
bool hasFusedEncoder(AsrModelVersion v);
int decoderLayers(AsrModelVersion v);
int blankId(AsrModelVersion v);
int encoderHiddenSize(AsrModelVersion v);
// Name of the version's folder under the models root (its repository's folder name).
std::string_view cacheFolderName(AsrModelVersion v);

struct ModelFileNames {
  std::string encoder;
  std::string decoder;
  std::string joint;
  std::string vocabulary;
};
ModelFileNames modelFileNames(AsrModelVersion v, EncoderPrecision p);
std::set<std::string> requiredModelFiles(AsrModelVersion v, EncoderPrecision p);
// The repository variant: the precision's raw value for v3, nothing otherwise.
std::optional<std::string> modelVariant(AsrModelVersion v, EncoderPrecision p);

inline constexpr std::string_view kPreprocessorFile = "Preprocessor.mlmodelc";
inline constexpr std::string_view kCtcHeadFile = "CtcHead.mlmodelc";
inline constexpr std::string_view kCtcHeadFolder = "parakeet-ctc-110m-coreml";

}  // namespace sonvexa::asr
