#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace dorvu {

// Why a stored transcript document (or one of its parts) could not be read or written.
enum class TranscriptRecordError { NotAnObject, MissingKey, WrongType, BadValue, NotFinite, Malformed };

// One recognised word, seconds from the start of the recording. Nothing is checked: whoever
// builds words keeps the values sensible.
struct TimedWord {
  std::string text;
  double start = 0;
  double end = 0;
  std::optional<float> confidence;

  bool operator==(const TimedWord&) const = default;
};

// Whether a transcript's word times were measured by the engine or shared out by length.
enum class TimingQuality { Exact, Approximate };

std::string_view textValue(TimingQuality q);
// Nothing for any other text; the match is exact ("Exact" is no value).
std::optional<TimingQuality> timingQualityFromText(std::string_view text);

// A timing-capable engine's result; memory only, never stored.
struct TimedTranscript {
  std::vector<TimedWord> words;
  TimingQuality timing = TimingQuality::Approximate;

  bool operator==(const TimedTranscript&) const = default;
};

// "text", "start", "end" always; "confidence" only when present.
nlohmann::ordered_json toJson(const TimedWord& w);
// Fails on a missing or null "text", "start" or "end", or on any value of the wrong kind.
Result<TimedWord> timedWordFromJson(const nlohmann::json& j);

}  // namespace dorvu
