/*
 * Turns the metrics of a run into readable text, and into JSON and back. toJson() and fromJson()
 * must use the same key names, as nothing else ties the two together; keys that fromJson() does
 * not look up are ignored.
 */
#include "speech/foundation/asr_performance_metrics.h"

#include <cstdio>
#include <nlohmann/json.hpp>

namespace sonvexa {
namespace {

// The format must take exactly one double. snprintf cuts a result longer than 63 characters
// instead of overrunning the buffer.
std::string fixed(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

}  // namespace

std::string ASRPerformanceMetrics::summary() const {
  return "Performance Metrics:\n- Preprocessor: " + fixed("%.3f", preprocessorTime) +
         "s\n- Encoder: " + fixed("%.3f", encoderTime) + "s\n- Decoder: " + fixed("%.3f", decoderTime) +
         "s\n- Total: " + fixed("%.3f", totalProcessingTime) + "s\n- RTFx: " + fixed("%.1f", rtfx) +
         "x real-time\n- Peak Memory: " + fixed("%.1f", peakMemoryMB) +
         " MB\n- GPU Utilization: " + (gpuUtilization ? fixed("%.1f%%", *gpuUtilization) : std::string("N/A"));
}

std::string ASRPerformanceMetrics::toJson() const {
  nlohmann::json j{{"preprocessorTime", preprocessorTime},
                   {"encoderTime", encoderTime},
                   {"decoderTime", decoderTime},
                   {"totalProcessingTime", totalProcessingTime},
                   {"rtfx", rtfx},
                   {"peakMemoryMB", peakMemoryMB}};
  if (gpuUtilization) j["gpuUtilization"] = *gpuUtilization;
  return j.dump();
}

Result<ASRPerformanceMetrics> ASRPerformanceMetrics::fromJson(const std::string& text) {
  // The false argument turns parse exceptions off, so bad text comes back as a discarded value.
  // Valid JSON that is not an object, such as an array, is refused with the same error.
  const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    return fail(MetricsDecodingError::InvalidJson, "The metrics are not valid JSON.");
  }
  ASRPerformanceMetrics m;
  // Exactly one of the two pointers is set in each row; it selects both the member to fill and the
  // width to read.
  struct Field {
    const char* key;
    double* d;
    float* f;
  };
  const Field fields[] = {{"preprocessorTime", &m.preprocessorTime, nullptr},
                          {"encoderTime", &m.encoderTime, nullptr},
                          {"decoderTime", &m.decoderTime, nullptr},
                          {"totalProcessingTime", &m.totalProcessingTime, nullptr},
                          {"rtfx", nullptr, &m.rtfx},
                          {"peakMemoryMB", nullptr, &m.peakMemoryMB}};
  // Stops at the first bad key in table order and names it in the error. A null here counts as a
  // wrong type, while an integer such as 2 is accepted and read as 2.0.
  for (const Field& f : fields) {
    auto it = j.find(f.key);
    if (it == j.end()) {
      return fail(MetricsDecodingError::MissingKey, "The metrics lack a value.", f.key);
    }
    if (!it->is_number()) {
      return fail(MetricsDecodingError::WrongType, "A metrics value is not a number.", f.key);
    }
    if (f.d) *f.d = it->get<double>();
    if (f.f) *f.f = it->get<float>();
  }
  // Unlike the required keys, this one may be absent or null; both leave the optional empty.
  if (auto it = j.find("gpuUtilization"); it != j.end() && !it->is_null()) {
    if (!it->is_number()) {
      return fail(MetricsDecodingError::WrongType, "A metrics value is not a number.", "gpuUtilization");
    }
    m.gpuUtilization = it->get<float>();
  }
  return m;
}

}  // namespace sonvexa
