/*
 * Resamples one float channel through libswresample while keeping count of samples in and out. A
 * converter is made first, fed through repeated pushes that append to the caller's vector, and
 * then finished, which drains the filter's tail. The counts gathered on the way let the finish
 * step compare the real output with the computed length and correct the difference at the end of
 * the signal.
 */
#include "speech/foundation/internal/mono_resampler.h"

#include <cmath>

#include "speech/foundation/internal/av_error.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace sonvexa::internal {
namespace {

struct SwrDeleter {
  // swr_free takes the address of a pointer in order to null it; here that is the local parameter.
  void operator()(SwrContext* s) const { swr_free(&s); }
};

constexpr double kMaxRate = 1e7;

}  // namespace

struct MonoResampler::Impl {
  std::unique_ptr<SwrContext, SwrDeleter> swr;
  int sourceRate = 0;
  int destinationRate = 0;
  // Running totals over all pushes, in samples at the source and destination rate respectively;
  // `finish` derives its correction from them.
  std::int64_t consumed = 0;
  std::int64_t produced = 0;
};

MonoResampler::MonoResampler(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
MonoResampler::~MonoResampler() = default;

std::int64_t MonoResampler::outputLength(std::int64_t count, double sourceRate, double destinationRate) {
  if (count <= 0) return 0;
  if (sourceRate == std::floor(sourceRate) && destinationRate == std::floor(destinationRate)) {
    // The product is held in 128 bits so that a long count times a high rate can't overflow.
    // Adding den − 1 rounds the division up: 3 samples from 44100 to 16000 Hz give (48000 + 44099)
    // / 44100 = 2.
    const __int128 num = static_cast<__int128>(count) * static_cast<__int128>(destinationRate);
    const __int128 den = static_cast<__int128>(sourceRate);
    return static_cast<std::int64_t>((num + den - 1) / den);
  }
  return static_cast<std::int64_t>(std::ceil(static_cast<long double>(count) * destinationRate / sourceRate));
}

std::unique_ptr<MonoResampler> MonoResampler::make(double sourceRate, double destinationRate, std::string& error) {
  if (!(sourceRate > 0 && sourceRate <= kMaxRate && destinationRate > 0 && destinationRate <= kMaxRate)) {
    error = "sample rates must be positive and at most 10 MHz";
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  impl->sourceRate = static_cast<int>(std::lround(sourceRate));
  impl->destinationRate = static_cast<int>(std::lround(destinationRate));
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  SwrContext* raw = nullptr;
  int rc = swr_alloc_set_opts2(&raw, &mono, AV_SAMPLE_FMT_FLT, impl->destinationRate, &mono, AV_SAMPLE_FMT_FLT,
                               impl->sourceRate, 0, nullptr);
  // Ownership is taken before the result is checked, so every return below frees the context.
  impl->swr.reset(raw);
  if (rc < 0 || !raw) {
    error = "cannot make the resampler: " + avError(rc);
    return nullptr;
  }
  // The SoX engine is a mastering-grade band-limited filter; without it the built-in engine
  // with a long filter serves.
  if (av_opt_set(raw, "resampler", "soxr", 0) < 0 || swr_init(raw) < 0) {
    // Also reached when the option was accepted but initialisation failed, so the engine has to be
    // switched back before swr_init is tried again.
    av_opt_set(raw, "resampler", "swr", 0);
    av_opt_set_int(raw, "filter_size", 64, 0);
    av_opt_set_int(raw, "phase_shift", 10, 0);
    av_opt_set_double(raw, "cutoff", 0.97, 0);
    if ((rc = swr_init(raw)) < 0) {
      error = "cannot start the resampler: " + avError(rc);
      return nullptr;
    }
  }
  return std::unique_ptr<MonoResampler>(new MonoResampler(std::move(impl)));
}

bool MonoResampler::push(std::span<const float> in, std::vector<float>& out, std::string& error) {
  const float* src = in.data();
  std::size_t left = in.size();
  // Bounded pieces keep each call's counts within int and the output room small.
  constexpr std::size_t kPiece = 1 << 20;
  while (left > 0) {
    const int n = static_cast<int>(left < kPiece ? left : kPiece);
    // An upper bound that includes samples the filter still holds; the vector grows by it and is
    // cut back to the real count after the conversion.
    const int room = swr_get_out_samples(m_impl->swr.get(), n);
    if (room < 0) {
      error = "resampler failed: " + avError(room);
      return false;
    }
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(room));
    auto* dst = reinterpret_cast<std::uint8_t*>(out.data() + at);
    const auto* from = reinterpret_cast<const std::uint8_t*>(src);
    const int got = swr_convert(m_impl->swr.get(), &dst, room, &from, n);
    if (got < 0) {
      // Removes the room added for this piece; output from earlier pieces of the same call stays
      // in `out`.
      out.resize(at);
      error = "resampler failed: " + avError(got);
      return false;
    }
    out.resize(at + static_cast<std::size_t>(got));
    m_impl->consumed += n;
    m_impl->produced += got;
    src += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

bool MonoResampler::finish(std::vector<float>& out, std::string& error) {
  const std::size_t before = out.size();
  for (;;) {
    const int room = 4096;
    const std::size_t at = out.size();
    out.resize(at + room);
    auto* dst = reinterpret_cast<std::uint8_t*>(out.data() + at);
    // Null input asks the resampler to flush. The loop repeats with fresh room until a call yields
    // nothing, as the tail may exceed one block.
    const int got = swr_convert(m_impl->swr.get(), &dst, room, nullptr, 0);
    if (got < 0) {
      out.resize(at);
      error = "resampler failed: " + avError(got);
      return false;
    }
    out.resize(at + static_cast<std::size_t>(got));
    m_impl->produced += got;
    if (got == 0) break;
  }
  const std::int64_t expected = outputLength(m_impl->consumed, m_impl->sourceRate, m_impl->destinationRate);
  if (m_impl->produced > expected) {
    // Trimming is capped at what this call appended, because earlier contents of `out` may be from
    // before the drain. With an excess of 5 and 3 drained samples, 3 are removed.
    const std::size_t drainOut = out.size() - before;
    const auto excess = static_cast<std::size_t>(m_impl->produced - expected);
    out.resize(out.size() - (excess < drainOut ? excess : drainOut));
  } else if (m_impl->produced < expected) {
    // A shortfall is made up with silence at the end, which leaves the time position of earlier
    // samples unchanged.
    out.resize(out.size() + static_cast<std::size_t>(expected - m_impl->produced), 0.0f);
  }
  m_impl->produced = expected;
  return true;
}

}  // namespace sonvexa::internal
