#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"
#include "transcripts/quiet_squeeze.h"

namespace sonvexa::diarizer {
struct DiarizationResult;
}

namespace dorvu::transcripts {

// The developer's diarisation of one audio file: the quiet squeeze, the offline diariser with
// optionally changed clustering settings, and everything it found written as JSON.
struct DiarizeProbe {
  struct Options {
    std::filesystem::path audio, output, models;
    std::optional<double> threshold, fa, fb;
    bool squeeze = true;
  };
  // The diariser of a run: its models prepared once, then one file processed.
  struct Diariser {
    std::function<Result<void>()> prepare;
    std::function<Result<sonvexa::diarizer::DiarizationResult>(const std::filesystem::path&)> process;
  };

  // The speech package's offline diariser with the options' clustering settings, exposing the
  // per-chunk embeddings.
  static Diariser offlineDiariser(const Options& o);
  // 0 with one summary line on `out`; 1 with one "diarize failed: " line on `err`.
  static int run(const Options& o, const Diariser& diariser, std::ostream& out, std::ostream& err);
  // The JSON of a result, times mapped back onto the input when pieces were cut out.
  static nlohmann::json record(const sonvexa::diarizer::DiarizationResult& r,
                               const std::optional<std::vector<QuietSqueeze::Piece>>& pieces, double prepareSeconds,
                               double processSeconds);
};

}  // namespace dorvu::transcripts
