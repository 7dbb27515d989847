#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace sonvexa::internal {

// A band-limited sample-rate converter for one float channel, fed block by block: one stateful
// filter runs over the whole signal, so block boundaries leave no trace. The total output of
// `finish()` is exactly ceil(input count × destination rate ÷ source rate) samples, aligned so
// that output sample k lies at input time k ÷ destination rate.
class MonoResampler {
 public:
  // Null with `error` set when the converter cannot be made (rates not positive or too large).
  static std::unique_ptr<MonoResampler> make(double sourceRate, double destinationRate, std::string& error);
  ~MonoResampler();

  // Appends what the filter gives for these samples to `out`; false with `error` on failure.
  bool push(std::span<const float> in, std::vector<float>& out, std::string& error);
  // Drains the filter and trims or pads the total to its exact length.
  bool finish(std::vector<float>& out, std::string& error);

  // ceil(count × destination ÷ source), computed exactly for whole-number rates.
  static std::int64_t outputLength(std::int64_t count, double sourceRate, double destinationRate);

 private:
  struct Impl;
  explicit MonoResampler(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

}  // namespace sonvexa::internal
