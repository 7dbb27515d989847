#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "speech/foundation/result.h"

namespace sonvexa::diarizer {

using Clock = std::chrono::system_clock;

// x / max(‖x‖, 1e-12); an empty list comes back unchanged.
std::vector<float> normalizedFloatEmbedding(const std::vector<float>& x);

struct RawEmbedding {
  RawEmbedding(std::string segmentId, const std::vector<float>& embedding, Clock::time_point timestamp);
  std::string segmentId;
  std::vector<float> embedding;
  Clock::time_point timestamp;

  // Every key is written and required; decoding stores the values as they stand.
  nlohmann::json toJson() const;
  static Result<RawEmbedding> fromJson(const nlohmann::json& json);
};

struct SendableSpeaker;

// One known voice: a main embedding (normalised mean of a bounded history, moved towards new
// segments) and the speech attributed to it.
struct Speaker {
  static constexpr std::size_t maxRawEmbeddings = 50;

  Speaker(std::optional<std::string> id, std::optional<std::string> name, const std::vector<float>& currentEmbedding,
          float duration = 0, std::optional<Clock::time_point> createdAt = std::nullopt,
          std::optional<Clock::time_point> updatedAt = std::nullopt, bool isPermanent = false);

  std::string id;
  std::string name;
  std::vector<float> currentEmbedding;
  float duration = 0;
  Clock::time_point createdAt;
  Clock::time_point updatedAt;
  std::int64_t updateCount = 1;
  std::vector<RawEmbedding> rawEmbeddings;
  bool isPermanent = false;

  void addRawEmbedding(const RawEmbedding& entry);
  std::optional<RawEmbedding> removeRawEmbedding(const std::string& segmentId);
  void recalculateMainEmbedding();
  void updateMainEmbedding(float duration, const std::vector<float>& embedding, const std::string& segmentId,
                           float alpha = 0.9f);
  void mergeWith(const Speaker& other, const std::optional<std::string>& keepName = std::nullopt);

  SendableSpeaker toSendable() const;

  // Every key is written and required; decoding stores the values as they stand (no
  // normalisation, no trimming of the history).
  nlohmann::json toJson() const;
  static Result<Speaker> fromJson(const nlohmann::json& json);

  bool operator==(const Speaker& other) const { return id == other.id; }
};

// A flattened copy with an integer id, for callers and other threads.
struct SendableSpeaker {
  std::int64_t id = 0;
  std::string name;
  float duration = 0;
  std::vector<float> mainEmbedding;
  Clock::time_point createdAt;
  Clock::time_point updatedAt;

  static SendableSpeaker from(const Speaker& speaker);
  std::string label() const { return name.empty() ? "Speaker #" + std::to_string(id) : name; }

  bool operator==(const SendableSpeaker& other) const { return id == other.id && name == other.name; }
};

inline SendableSpeaker Speaker::toSendable() const { return SendableSpeaker::from(*this); }

enum class SpeakerInitializationMode { Reset, Merge, Overwrite, Skip };

// Cosine distance in [0, 2]; infinity for empty, mismatched or zero-length vectors.
float cosineDistance(const std::vector<float>& a, const std::vector<float>& b);

// The whole text as a base-10 integer (optional sign), or nothing.
std::optional<std::int64_t> parseSpeakerNumber(const std::string& text);

}  // namespace sonvexa::diarizer
