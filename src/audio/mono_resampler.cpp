/*
 * Converts mono audio between sample rates with a windowed sinc filter, block by block and without
 * seams. SincResampler keeps recent input in a buffer together with the fractional position of the
 * next output, and produce makes each output whose surrounding input has arrived. MonoResampler
 * owns one such converter per run of equal input rate and flushes it when the rate changes.
 */
#include "audio/mono_resampler.h"

#include <algorithm>
#include <cmath>

namespace dorvu::audio {

namespace {
// Sixteen zero crossings each side keep the pass band flat for speech at a modest cost.
constexpr double kZeroCrossings = 16;
// Kernel samples per input sample; linear interpolation between them is far below 16-bit noise.
constexpr double kTableSteps = 512;

double kernel(double x, double cutoff, double halfWidth) {
  if (std::fabs(x) >= halfWidth) return 0;
  double t = 2 * cutoff * x;
  double sinc = std::fabs(t) < 1e-12 ? 1.0 : std::sin(M_PI * t) / (M_PI * t);
  double w = 0.5 + 0.5 * std::cos(M_PI * x / halfWidth);  // Hann window
  return 2 * cutoff * sinc * w;
}
}  // namespace

// For 48000 to 16000 Hz the step is 3, the cut-off about 0.153 and the half width 48 input
// samples. The buffer starts with 48 zeros as history, and the position stands at 48, where the
// first real sample will land, so the output is not shifted in time.
SincResampler::SincResampler(double inputRateHz, double outputRateHz) : m_inRate(inputRateHz), m_outRate(outputRateHz) {
  m_step = m_inRate / m_outRate;
  // Cut-off in cycles per input sample, a little under the lower Nyquist to leave room for the
  // window's transition band.
  m_cutoff = 0.5 * std::min(1.0, m_outRate / m_inRate) * 0.92;
  m_halfWidth = kZeroCrossings * std::max(1.0, m_step);
  m_buf.assign(size_t(std::ceil(m_halfWidth)), 0.0f);
  m_pos = double(m_buf.size());
  m_inputEnd = m_pos;
  size_t n = size_t(std::ceil(m_halfWidth * kTableSteps)) + 2;
  m_table.resize(n);
  for (size_t i = 0; i < n; ++i) m_table[i] = float(kernel(double(i) / kTableSteps, m_cutoff, m_halfWidth));
}

double SincResampler::tap(double x) const {
  double at = std::fabs(x) * kTableSteps;
  size_t i = size_t(at);
  // Past the table the kernel is zero; the check also keeps the neighbour read below in range.
  if (i + 1 >= m_table.size()) return 0;
  double f = at - double(i);
  return m_table[i] + f * (m_table[i + 1] - m_table[i]);
}

void SincResampler::produce(std::vector<float>& out, double limit) {
  while (m_pos < limit) {
    double hi = std::floor(m_pos + m_halfWidth);
    // The filter's right side has not arrived yet, so this output waits for the next block or for
    // flush().
    if (hi >= double(m_buf.size())) break;
    double lo = std::ceil(m_pos - m_halfWidth);
    double acc = 0;
    for (double k = std::max(0.0, lo); k <= hi; k += 1) acc += double(m_buf[size_t(k)]) * tap(m_pos - k);
    out.push_back(float(acc));
    m_pos += m_step;
  }
  // Keep only the history the next outputs can reach.
  double keepFrom = std::floor(m_pos - m_halfWidth) - 1;
  if (keepFrom > 0) {
    size_t drop = std::min(size_t(keepFrom), m_buf.size());
    m_buf.erase(m_buf.begin(), m_buf.begin() + long(drop));
    // Both positions are buffer indices and must move with the erased front.
    m_pos -= double(drop);
    m_inputEnd -= double(drop);
  }
}

std::vector<float> SincResampler::process(const float* samples, size_t count) {
  std::vector<float> out;
  if (count == 0) return out;
  m_buf.insert(m_buf.end(), samples, samples + count);
  m_inputEnd += double(count);
  out.reserve(size_t(double(count) / m_step) + 2);
  produce(out, m_inputEnd);
  return out;
}

std::vector<float> SincResampler::flush() {
  std::vector<float> out;
  // The zeros stand in for input after the end, but m_inputEnd does not count them, so no outputs
  // are made for the padding itself.
  m_buf.insert(m_buf.end(), size_t(std::ceil(m_halfWidth)) + 1, 0.0f);
  produce(out, m_inputEnd);
  m_buf.assign(size_t(std::ceil(m_halfWidth)), 0.0f);
  m_pos = double(m_buf.size());
  m_inputEnd = m_pos;
  return out;
}

std::vector<float> MonoResampler::process(const std::vector<float>& block, double rateHz) {
  std::vector<float> out;
  if (block.empty() || !(rateHz > 0)) return out;
  if (rateHz == 16000) {
    if (m_converter) {
      // The held-back tail of the old rate goes out before the new block, which keeps the samples
      // in order.
      out = m_converter->flush();
      m_converter.reset();
    }
    out.insert(out.end(), block.begin(), block.end());
    return out;
  }
  if (m_converter && m_converter->inputRateHz() != rateHz) {
    out = m_converter->flush();
    m_converter.reset();
  }
  if (!m_converter) m_converter = std::make_unique<SincResampler>(rateHz);
  auto converted = m_converter->process(block.data(), block.size());
  out.insert(out.end(), converted.begin(), converted.end());
  return out;
}

// Discards the held-back tail; unlike a rate change, nothing is flushed.
void MonoResampler::reset() { m_converter.reset(); }

}  // namespace dorvu::audio
