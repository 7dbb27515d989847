#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "speech/foundation/audio_converter.h"

namespace {

constexpr int kRate = 44100;
constexpr int kSeconds = 3600;

// One hour of 44.1 kHz 16-bit stereo as a WAV file in the temp folder (about 635 MB), written
// once per run and removed at exit.
class HourFile {
 public:
  HourFile() {
    m_path = std::filesystem::temp_directory_path() / ("sonvexa-bench-" + std::to_string(::getpid()) + ".wav");
    std::ofstream f(m_path, std::ios::binary);
    const std::uint64_t frames = static_cast<std::uint64_t>(kRate) * kSeconds;
    const std::uint32_t dataBytes = static_cast<std::uint32_t>(frames * 4);
    auto u32 = [&](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    f.write("RIFF", 4);
    u32(36 + dataBytes);
    f.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(2);
    u32(kRate);
    u32(kRate * 4);
    u16(4);
    u16(16);
    f.write("data", 4);
    u32(dataBytes);
    std::vector<std::int16_t> block(static_cast<std::size_t>(kRate) * 2);
    for (int s = 0; s < kSeconds; ++s) {
      for (int i = 0; i < kRate; ++i) {
        const double t = static_cast<double>(i) / kRate;
        block[2 * static_cast<std::size_t>(i)] = static_cast<std::int16_t>(9000 * std::sin(2 * M_PI * 440 * t));
        block[2 * static_cast<std::size_t>(i) + 1] = static_cast<std::int16_t>(9000 * std::sin(2 * M_PI * 660 * t));
      }
      f.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 2));
    }
  }
  ~HourFile() {
    std::error_code ec;
    std::filesystem::remove(m_path, ec);
  }
  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

// Decoding and converting the hour to 16 kHz mono; "rtfx" is seconds of audio per second of
// work (aim: 300 or more). The length must come out exact: 3600 × 16000 samples.
void BM_ConvertHour44k1StereoTo16kMono(benchmark::State& state) {
  static HourFile file;
  sonvexa::AudioConverter converter;
  for (auto _ : state) {
    auto out = converter.resampleAudioFile(file.path());
    if (!out) {
      state.SkipWithError(out.error().message.c_str());
      return;
    }
    if (out->size() != static_cast<std::size_t>(kSeconds) * 16000) {
      state.SkipWithError("length is not exact");
      return;
    }
    benchmark::DoNotOptimize(out->data());
  }
  state.counters["rtfx"] = benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ConvertHour44k1StereoTo16kMono)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
