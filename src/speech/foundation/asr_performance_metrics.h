#pragma once

#include <optional>
#include <string>

#include "speech/foundation/result.h"

namespace sonvexa {

enum class MetricsDecodingError { InvalidJson, MissingKey, WrongType };

// Timings of one recognition run, written to and read from JSON under the field names.
struct ASRPerformanceMetrics {
  double preprocessorTime = 0;  // seconds
  double encoderTime = 0;
  double decoderTime = 0;
  double totalProcessingTime = 0;
  float rtfx = 0;  // multiple of real time
  float peakMemoryMB = 0;
  std::optional<float> gpuUtilization;  // percent; left out of the JSON when absent

  std::string summary() const;
  std::string toJson() const;
  // Fails when the text is not JSON or one of the six required keys is missing or not a number.
  static Result<ASRPerformanceMetrics> fromJson(const std::string& json);
  bool operator==(const ASRPerformanceMetrics&) const = default;
};

}  // namespace sonvexa
