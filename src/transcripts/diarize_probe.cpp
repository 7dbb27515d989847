/*
 * Runs a speaker diariser once over one audio file, writes what it found as JSON and prints a
 * one-line summary with timings. run() drives the work through the two functions of a Diariser,
 * prepare first and then process; offlineDiariser() builds that pair around one shared manager.
 * When squeezing is asked for, the diariser may get a shortened copy, and record() maps its times
 * back to the original file. A failure that run() detects is written to `err` and gives 1; success
 * gives 0.
 */
#include "transcripts/diarize_probe.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <ostream>

#include "audio/float_wav_writer.h"
#include "speech/diarizer/offline/offline_diarizer_manager.h"
#include "speech/foundation/audio_converter.h"

namespace dorvu::transcripts {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The steady clock is unaffected by changes to the system time, so the durations cannot jump or
// turn negative.
double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Removes the probe's scratch files on every way out.
struct Scratch {
  std::vector<fs::path> files;
  ~Scratch() {
    // Files that were never made are no problem: the error is ignored, and this overload reports
    // failures through `ec` where the other would throw out of a destructor.
    std::error_code ec;
    for (const auto& f : files) fs::remove(f, ec);
  }
};

}  // namespace

DiarizeProbe::Diariser DiarizeProbe::offlineDiariser(const Options& o) {
  sonvexa::diarizer::OfflineDiarizerConfig config;
  // Options that are unset leave the configuration's defaults in force.
  if (o.threshold) config.clustering.threshold = *o.threshold;
  if (o.fa) config.clustering.warmStartFa = *o.fa;
  if (o.fb) config.clustering.warmStartFb = *o.fb;
  // Asks for the per-chunk embeddings that record() writes under "chunks".
  config.exposeChunkEmbeddings = true;
  // Both functions hold the same manager, so process() works with the models prepare() loaded, and
  // the manager lives as long as either function does.
  auto manager = std::make_shared<sonvexa::diarizer::OfflineDiarizerManager>(config);
  Diariser d;
  // The models setting is copied into the function, which may therefore outlive `o`.
  d.prepare = [manager, models = o.models]() -> Result<void> {
    if (auto p = manager->prepareModels(models); !p) return fail(p.error());
    return {};
  };
  d.process = [manager](const fs::path& file) -> Result<sonvexa::diarizer::DiarizationResult> {
    auto r = manager->process(file);
    if (!r) return fail(r.error());
    return std::move(*r);
  };
  return d;
}

nlohmann::json DiarizeProbe::record(const sonvexa::diarizer::DiarizationResult& r,
                                    const std::optional<std::vector<QuietSqueeze::Piece>>& pieces,
                                    double prepareSeconds, double processSeconds) {
  // Without pieces the diariser heard the original timeline, and times pass through unchanged.
  auto onTrack = [&pieces](double t) { return pieces ? QuietSqueeze::originalTime(t, *pieces) : t; };
  nlohmann::json segments = nlohmann::json::array();
  for (const auto& s : r.segments)
    segments.push_back({{"speaker", s.speakerId},
                        {"start", onTrack(double(s.startTimeSeconds))},
                        {"end", onTrack(double(s.endTimeSeconds))}});
  // A result without a speaker database still gives an empty object, and one without chunk
  // embeddings an empty array, so the keys are present in every record.
  nlohmann::json speakers = nlohmann::json::object();
  if (r.speakerDatabase)
    for (const auto& [id, embedding] : *r.speakerDatabase) speakers[id] = embedding;
  // Chunk times are narrowed to float before the mapping, so they carry single precision:
  // unmapped, 0.1 is written as 0.10000000149011612.
  nlohmann::json chunks = nlohmann::json::array();
  if (r.chunkEmbeddings)
    for (const auto& c : *r.chunkEmbeddings)
      chunks.push_back({{"speaker", c.speakerId},
                        {"start", onTrack(double(float(c.startTimeSeconds)))},
                        {"end", onTrack(double(float(c.endTimeSeconds)))},
                        {"embedding", c.embedding256}});
  return {{"prepareSeconds", prepareSeconds},
          {"processSeconds", processSeconds},
          {"segments", segments},
          {"speakers", speakers},
          {"chunks", chunks}};
}

int DiarizeProbe::run(const Options& o, const Diariser& diariser, std::ostream& out, std::ostream& err) {
  auto failed = [&err](const Error& e) {
    err << "diarize failed: " << e.message << (e.detail.empty() ? "" : " (" + e.detail + ")") << '\n';
    return 1;
  };
  // A missing input fails before the models are fetched, which may mean a long download.
  std::error_code ec;
  if (!fs::is_regular_file(o.audio, ec))
    return failed(Error{"DiarizeProbe", 2, "The audio file can't be read.", "", o.audio.string()});
  const auto t0 = Clock::now();
  if (auto p = diariser.prepare(); !p) return failed(p.error());
  const double prepareSeconds = since(t0);
  // Starts before the optional squeeze, so processSeconds includes converting and shortening the
  // input as well as the diarisation.
  const auto t1 = Clock::now();

  Scratch scratch;
  std::optional<std::vector<QuietSqueeze::Piece>> pieces;
  fs::path input = o.audio;
  if (o.squeeze) {
    // The squeeze reads our 16 kHz float work files: the input is converted into one first.
    fs::path work = o.audio;
    // Only the last extension is replaced: "talk.m4a" gives "talk.work.wav" and
    // "talk.squeezed.wav" in the same folder.
    work.replace_extension("work.wav");
    fs::path squeezed = o.audio;
    squeezed.replace_extension("squeezed.wav");
    // Listed before either file is written, so the early returns below remove them too.
    scratch.files = {work, squeezed};
    auto samples = sonvexa::AudioConverter().resampleAudioFile(o.audio);
    if (!samples) return failed(samples.error());
    auto writer = audio::FloatWavWriter::create(work);
    if (!writer) return failed(writer.error());
    if (auto w = (*writer)->write(*samples); !w) return failed(w.error());
    (*writer)->close();
    // The writer must be closed by now, so that the squeeze reads a finished file.
    auto cut = QuietSqueeze::squeeze(work, squeezed);
    if (!cut) return failed(cut.error());
    pieces = std::move(*cut);
    // A squeeze can succeed without giving pieces; the original file is then processed and its
    // times stay unmapped.
    if (pieces) input = squeezed;
  }
  auto result = diariser.process(input);
  if (!result) return failed(result.error());
  const double processSeconds = since(t1);

  const auto json = record(*result, pieces, prepareSeconds, processSeconds);
  std::ofstream file(o.output, std::ios::binary | std::ios::trunc);
  // The flush brings write errors still hidden in the buffer, such as a full disk, to light before
  // success is reported.
  if (!(file << json.dump(2)) || !file.flush())
    return failed(Error{"DiarizeProbe", 1, "The result could not be written.", "", o.output.string()});
  char line[160];
  std::snprintf(line, sizeof line, "segments %zu, speakers %zu, prepare %.1f s, process %.2f s",
                result->segments.size(), result->speakerDatabase ? result->speakerDatabase->size() : size_t(0),
                prepareSeconds, processSeconds);
  out << line << '\n';
  return 0;
}

}  // namespace dorvu::transcripts
