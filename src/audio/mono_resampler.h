#pragma once

#include <memory>
#include <vector>

namespace dorvu::audio {

// Streaming band-limited resampler from one fixed input rate to 16 kHz. The filter is centred,
// so output sample k belongs to input time k / 16000 s; the last half filter length of output
// comes out only at flush().
class SincResampler {
 public:
  explicit SincResampler(double inputRateHz, double outputRateHz = 16000);
  std::vector<float> process(const float* samples, size_t count);
  // Emits what the filter still holds and returns to a fresh state.
  std::vector<float> flush();
  double inputRateHz() const { return m_inRate; }

 private:
  void produce(std::vector<float>& out, double limit);
  double tap(double x) const;

  double m_inRate;
  double m_outRate;
  double m_step;
  double m_cutoff;
  double m_halfWidth;
  std::vector<float> m_table;  // the windowed kernel sampled finely over [0, half width]
  std::vector<float> m_buf;    // input from index floor(m_pos - m_halfWidth) on
  double m_pos;                // input position of the next output sample, relative to m_buf[0]
  double m_inputEnd;           // position just past the last real input sample
};

// Brings mono blocks of any rate to 16 kHz, keeping one converter while the rate stays the same.
// Not thread-safe; its owner serialises calls.
class MonoResampler {
 public:
  std::vector<float> process(const std::vector<float>& block, double rateHz);
  // Drops the converter, discarding what it held.
  void reset();
  double converterRate() const { return m_converter ? m_converter->inputRateHz() : 0; }

 private:
  std::unique_ptr<SincResampler> m_converter;
};

}  // namespace dorvu::audio
