// Writes the two tracks of a meeting as the capture does and is killed before it can finish
// them: `crashing_track_writer FOLDER YOU_SECONDS OTHERS_SECONDS`. Sample i of a track holds
// the value (i % 1000) / 2000, so a reader can tell every written sample.
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "audio/track_writer.h"

using dorvu::audio::TrackWriter;

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  std::filesystem::path folder = argv[1];
  std::vector<std::unique_ptr<TrackWriter>> writers;
  for (int track = 0; track < 2; ++track) {
    auto w = TrackWriter::create(folder / (track == 0 ? "you.wav" : "others.wav"), 0);
    if (!w) return 3;
    double seconds = std::atof(argv[2 + track]);
    int64_t total = int64_t(seconds * 16000);
    // 100 ms blocks at 16 kHz, each placed right after the one before.
    for (int64_t at = 0; at < total; at += 1600) {
      std::vector<float> block;
      for (int64_t i = at; i < std::min(total, at + 1600); ++i) block.push_back(float(i % 1000) / 2000.0f);
      uint64_t host = uint64_t(at) * 1'000'000'000ull / 16000;
      if (!(*w)->append(block, host, 16000)) return 4;
    }
    writers.push_back(std::move(*w));
  }
  // The writers' files stay open with their headers behind, as after a crash.
  raise(SIGKILL);
  return 5;
}
