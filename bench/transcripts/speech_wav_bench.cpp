// The echo check's decoded copy of a kept meeting's compressed track, from tracks of about
// 4 KB (1 s), 1 MB (262 s) and 16 MB (68 min). The copy's 32-bit sizes allow 37 hours, a track
// of about 537 MB; that one is not run here (it writes 13 GB of work files). Shapes: a whole
// track, one damaged stretch in the middle of its sound, and damage all through (2 KB in every
// 64 KB of sound).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

#include "heap_peak.h"
#include "platform/media/media_file.h"
#include "transcripts/audio_importer.h"

namespace {

namespace fs = std::filesystem;
using dorvu::transcripts::AudioImporter;

enum Shape { Whole, DamagedMiddle, DamagedThroughout };

// The tracks and copies, gone when the program ends.
struct Folder {
  fs::path path;
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "dorvu-bench-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

const fs::path& folder() {
  static const Folder made;
  return made.path;
}

// A track of `seconds` of speech-like tone, made once per size and shape.
fs::path track(int seconds, Shape shape) {
  const fs::path path = folder() / ("t" + std::to_string(seconds) + "-" + std::to_string(shape) + ".m4a");
  if (fs::exists(path)) return path;
  auto writer = dorvu::media::AacWriter::create(path, AudioImporter::kRate, AudioImporter::kM4ABitRate);
  if (!writer) std::abort();
  std::vector<float> block(AudioImporter::kRate);
  for (int s = 0; s < seconds; ++s) {
    for (size_t i = 0; i < block.size(); ++i)
      block[i] = 0.4f * float(std::sin(double(i) * (0.05 + 0.01 * (s % 7)))) * float(i % 4000 < 3000);
    if (!(*writer)->write(block.data(), block.size())) std::abort();
  }
  if (!(*writer)->finish()) std::abort();
  if (shape == Whole) return path;
  std::vector<char> bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Only the sound is damaged, not the boxes that describe it: the top-level "mdat" box is found.
  size_t begin = 0, end = 0;
  for (size_t at = 0; at + 8 <= bytes.size();) {
    auto big = [&](size_t from, int count) {
      size_t v = 0;
      for (int k = 0; k < count; ++k) v = v << 8 | uint8_t(bytes[from + size_t(k)]);
      return v;
    };
    size_t size = big(at, 4);
    if (size == 0) size = bytes.size() - at;  // to the end of the file
    if (size == 1 && at + 16 <= bytes.size()) size = big(at + 8, 8);
    if (size < 8) std::abort();
    if (std::string_view(&bytes[at + 4], 4) == "mdat") begin = at + 8, end = std::min(bytes.size(), at + size);
    at += size;
  }
  if (end <= begin) std::abort();
  auto scramble = [&](size_t from, size_t count) {
    for (size_t i = from; i < std::min(end, from + count); ++i) bytes[i] = char((bytes[i] * 7 + 13) & 255);
  };
  const size_t length = end - begin;
  if (shape == DamagedMiddle) scramble(begin + length / 2, std::min<size_t>(20000, length / 8));
  else
    for (size_t at = begin + 4096; at < end; at += 65536) scramble(at, 2048);
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
  return path;
}

void BM_SpeechWav(benchmark::State& state) {
  const fs::path source = track(int(state.range(0)), static_cast<Shape>(state.range(1)));
  const fs::path copy = folder() / "copy.wav";
  state.counters["track_MB"] = double(fs::file_size(source)) / 1e6;
  {
    const dorvu::bench::HeapPeak peak;
    const bool made = bool(AudioImporter::writeSpeechWav(source, copy));
    state.counters["heap_MB"] = double(peak.bytes()) / 1e6;
    state.counters["copied_s"] = made ? double(fs::file_size(copy) - 44) / 32000 : -1;
  }
  for (auto _ : state) benchmark::DoNotOptimize(AudioImporter::writeSpeechWav(source, copy));
}

BENCHMARK(BM_SpeechWav)
    ->ArgsProduct({{1, 262, 4096}, {Whole, DamagedMiddle, DamagedThroughout}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
