// Burning subtitles into a 60 s 720p film on 7 threads (the film goes out 1920 by 1080), beside
// ffmpeg doing the same job from the command line: the same decoder, scaler and libx264 settings,
// its own libass filter for the text. Counter `x_realtime`: film seconds per wall-clock second.
// Set DORVU_BURN_KEEP to a folder to keep the films for looking at.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "subtitles/share_package.h"
#include "subtitles/subtitle_formats.h"

namespace {

namespace fs = std::filesystem;
using namespace dorvu;
using namespace dorvu::subtitles;

constexpr double kSeconds = 60;
constexpr int kThreads = 7;

struct Fixture {
  fs::path dir;
  fs::path film;
  std::vector<SubtitleBuilder::Cue> cues;
  Fixture() {
    const char* keep = std::getenv("DORVU_BURN_KEEP");
    dir = keep ? fs::path(keep) : fs::temp_directory_path() / "dorvu-burn-bench";
    fs::create_directories(dir);
    film = dir / "film-720p.mp4";
    if (!fs::exists(film)) {
      const std::string cmd =
          "ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=25:duration=60 -f lavfi -i "
          "sine=frequency=330:sample_rate=48000:duration=60 -c:v libx264 -preset veryfast "
          "-pix_fmt yuv420p -c:a aac '" +
          film.string() + "'";
      if (std::system(cmd.c_str()) != 0) std::abort();
    }
    // A subtitle every 2.5 s, shown for 2 s, on two lines.
    for (int i = 0; i < 24; ++i)
      cues.push_back({i * 2.5 + 0.25,
                      i * 2.5 + 2.25,
                      {"Subtitle number " + std::to_string(i + 1) + " on screen", "with a second line under it"},
                      {},
                      {}});
  }
  ~Fixture() {
    if (!std::getenv("DORVU_BURN_KEEP")) fs::remove_all(dir);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_OurBurn(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto made = SharePackage::makeBurnedFilm(f.film, f.cues, f.dir / "ours.mp4", kThreads);
    if (!made) state.SkipWithError(made.error().message.c_str());
  }
  state.counters["x_realtime"] =
      benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_FfmpegBurn(benchmark::State& state) {
  Fixture& f = fixture();
  const fs::path srt = f.dir / "cues.srt";
  std::ofstream(srt) << SubtitleText::srt(f.cues);
  const std::string cmd = "ffmpeg -v error -y -threads " + std::to_string(kThreads) + " -i '" + f.film.string() +
                          "' -vf \"scale=1920:1080:flags=bicubic,fps=25,subtitles='" + srt.string() +
                          "'\" -c:v libx264 -preset veryfast -crf 18 -threads " + std::to_string(kThreads) +
                          " -c:a copy '" + (f.dir / "ffmpeg.mp4").string() + "'";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("ffmpeg failed");
  state.counters["x_realtime"] =
      benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// One run each, taking turns, so that the machine's load falls on both alike.
BENCHMARK(BM_OurBurn)->Iterations(1)->Repetitions(2)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_FfmpegBurn)->Iterations(1)->Repetitions(2)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
