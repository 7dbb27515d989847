#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "speech/foundation/audio_format.h"

namespace sonvexa::streaming::testing {

// The samples cut into PCM buffers of `frames` each, in the given format (mono float unless
// asked otherwise; a stereo buffer carries the same samples on both channels).
inline std::vector<PcmBuffer> buffers(const std::vector<float>& samples, std::size_t frames,
                                      AudioFormat format = AudioFormat::monoFloat(16000)) {
  std::vector<PcmBuffer> out;
  for (std::size_t at = 0; at < samples.size(); at += frames) {
    const std::size_t n = std::min(frames, samples.size() - at);
    auto b = PcmBuffer::make(format, static_cast<std::int64_t>(n));
    b->setFrameLength(static_cast<std::int64_t>(n));
    for (int c = 0; c < b->planeCount(); ++c) std::memcpy(b->plane(c), samples.data() + at, n * sizeof(float));
    out.push_back(std::move(*b));
  }
  return out;
}

// Speech from espeak-ng as 16-bit mono at its own rate (22050 Hz), converted to floats; empty
// when espeak-ng is missing.
struct Recording {
  std::vector<float> samples;
  double sampleRate = 22050;
};

inline Recording speak(const std::string& text, const std::filesystem::path& folder) {
  const auto wav = folder / "speech.wav";
  const std::string cmd = "espeak-ng -w '" + wav.string() + "' '" + text + "' >/dev/null 2>&1";
  Recording r;
  if (std::system(cmd.c_str()) != 0) return r;
  std::ifstream in(wav, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  std::size_t pos = 12;
  while (pos + 8 <= bytes.size()) {
    const std::string id(bytes.data() + pos, 4);
    std::uint32_t size = 0;
    std::memcpy(&size, bytes.data() + pos + 4, 4);
    pos += 8;
    if (id == "fmt " && size >= 8 && pos + 8 <= bytes.size()) {
      std::uint32_t rate = 0;
      std::memcpy(&rate, bytes.data() + pos + 4, 4);
      r.sampleRate = rate;
    }
    if (id == "data") {
      const std::size_t n = std::min<std::size_t>(size, bytes.size() - pos) / 2;
      for (std::size_t i = 0; i < n; ++i) {
        std::int16_t s = 0;
        std::memcpy(&s, bytes.data() + pos + 2 * i, 2);
        r.samples.push_back(s / 32768.0f);
      }
      break;
    }
    pos += size + (size & 1);
  }
  return r;
}

}  // namespace sonvexa::streaming::testing
