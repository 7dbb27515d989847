#pragma once
// Value types and file formats of the Supertonic-3 engine: the model configuration (tts.json),
// the vector-estimator choice with its download key, the stock voices and voice-style files.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "speech/foundation/result.h"

namespace sonvexa::tts {

struct Supertonic3Config {
  struct AEConfig {
    int64_t sampleRate = 44100;
    int64_t baseChunkSize = 512;
    bool operator==(const AEConfig&) const = default;
  };
  struct TTLConfig {
    int64_t chunkCompressFactor = 6;
    int64_t latentDim = 24;
    bool operator==(const TTLConfig&) const = default;
  };
  AEConfig ae;
  TTLConfig ttl;
  bool operator==(const Supertonic3Config&) const = default;

  static Supertonic3Config defaults() { return {}; }
  // All six keys are required, other members ignored. A value that is not a positive integer
  // small enough for the sample arithmetic is refused: it would divide by zero or overflow the
  // frame counts downstream.
  static Result<Supertonic3Config> decode(std::string_view json);
  std::string encode() const;
};

enum class Supertonic3Quantization { int8, int6, int4 };
std::string_view rawValue(Supertonic3Quantization q);
std::optional<Supertonic3Quantization> quantizationFromRaw(std::string_view raw);
const std::vector<Supertonic3Quantization>& allQuantizations();

struct Supertonic3VectorEstimator {
  enum class Kind { dynamic, bucketed, fp16Dynamic };
  Kind kind = Kind::bucketed;
  Supertonic3Quantization quantization = Supertonic3Quantization::int4;  // unused by fp16Dynamic

  static Supertonic3VectorEstimator dynamic(Supertonic3Quantization q) { return {Kind::dynamic, q}; }
  static Supertonic3VectorEstimator bucketed(Supertonic3Quantization q) { return {Kind::bucketed, q}; }
  static Supertonic3VectorEstimator fp16Dynamic() { return {Kind::fp16Dynamic, Supertonic3Quantization::int4}; }
  static Supertonic3VectorEstimator defaultChoice() { return bucketed(Supertonic3Quantization::int4); }

  // "dyn-int8", "ane-int4", or nothing for the fp16 model.
  std::optional<std::string> veVariant() const;
  bool operator==(const Supertonic3VectorEstimator& o) const {
    return kind == o.kind && (kind == Kind::fp16Dynamic || quantization == o.quantization);
  }
};

enum class Supertonic3Voice { f1, f2, f3, f4, f5, m1, m2, m3, m4, m5 };
std::string_view rawValue(Supertonic3Voice v);
std::optional<Supertonic3Voice> voiceFromRaw(std::string_view raw);
// Upper-cases the name first, so "m3" and "M3" are the same voice.
std::optional<Supertonic3Voice> voiceFromName(std::string_view name);
// "voice_styles/<raw>.json", inside the repository folder.
std::string fileName(Supertonic3Voice v);
const std::vector<Supertonic3Voice>& allVoices();
inline constexpr Supertonic3Voice kDefaultSupertonic3Voice = Supertonic3Voice::m1;

struct Supertonic3VoiceStyleData {
  struct Component {
    std::vector<std::vector<std::vector<float>>> data;
    std::vector<int64_t> dims;
    std::string type;
    bool operator==(const Component&) const = default;
  };
  Component styleTtl;
  Component styleDp;
  bool operator==(const Supertonic3VoiceStyleData&) const = default;

  // Fails with a description of what is wrong; the caller wraps it.
  static Result<Supertonic3VoiceStyleData> decode(std::string_view json);
  std::string encode() const;
};

struct Supertonic3VoiceStyle {
  std::string name;
  std::vector<float> ttlValues;
  std::vector<int64_t> ttlDims;
  std::vector<float> dpValues;
  std::vector<int64_t> dpDims;

  // Reads a voice-style file; the shapes must be [1, 50, 256] and [1, 8, 16].
  static Result<Supertonic3VoiceStyle> load(const std::filesystem::path& file);
};

}  // namespace sonvexa::tts
