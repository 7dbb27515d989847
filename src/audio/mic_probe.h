#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/recorder.h"

namespace dorvu::audio {

// A command-line stress test of the dictation recorder: many start/stop cycles in a row, each
// measured (start time, hang, silence, quiet gaps, lost input), one JSON line per cycle and a
// summary in an output folder.
namespace mic_probe {

struct Cycle {
  int cycle = 0;
  std::string mic;  // "picked" or "default"
  bool started = false;
  int startMs = 0;
  double seconds = 0;
  double rmsDb = -200;
  int quietWindows = 0;
  std::optional<std::string> lost;
};

struct Analysis {
  int quietWindows = 0;
  double seconds = 0;
  double db = -200;
};

// What a run does: `--cycles` (300 when absent or not a whole number; 0 or fewer runs none),
// `--seconds` (1.0 when absent or not a number; at most an hour) and `--picked`.
struct RunOptions {
  long long cycles = 300;
  double seconds = 1.0;
  std::optional<std::string> picked;
};
RunOptions runOptions(const std::vector<std::string>& args);
// The command-line entry; the log must already be quiet. Returns the exit status.
int run(const std::vector<std::string>& args);
// Runs the cycles against `openInput` and writes "cycles.jsonl", "summary.json", "done".
void runCycles(const std::filesystem::path& out, long long cycles, const std::optional<std::string>& picked,
               double seconds, Recorder::OpenInput openInput);
Analysis analyse(const std::filesystem::path& recording, const std::optional<std::filesystem::path>& levels);
int percentile(const std::vector<int>& sorted, double p);
std::string encode(const Cycle& c);  // one compact line, keys in the record's order
nlohmann::json summary(const std::vector<Cycle>& cycles, double seconds);

}  // namespace mic_probe
}  // namespace dorvu::audio
