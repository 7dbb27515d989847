/*
 * Reads the track once, a chunk at a time, and gathers two things from the same samples: frame
 * energies, from which the speech segments are cut, and eight running sums, which become the
 * voice's embedding. The threshold depends on the frames of the whole track, so segments are built
 * only after the last chunk.
 */
#include "transcripts/stand_in_diarizer.h"

#include <cmath>

#include "transcripts/meeting_audio_files.h"
#include "transcripts/piece_planning.h"

namespace dorvu::transcripts {

namespace {

constexpr double kChunk = 60;  // seconds read at a time
constexpr int kOrders = 8;
constexpr double kBridge = 0.5;
const std::string kVoiceID = "1";  // the one voice

}  // namespace

Result<meeting::FoundVoices> StandInDiarizer::diarize(const std::filesystem::path& track) {
  std::vector<double> sums(kOrders, 0);
  EnergyMeter meter;
  for (double at = 0;; at += kChunk) {
    auto samples = readSamples(track, at, at + kChunk);
    if (!samples) return fail(samples.error());
    if (samples->empty()) break;
    meter.feed(samples->data(), samples->size());
    std::vector<float> d = *samples;
    for (int k = 0; k < kOrders; ++k) {
      for (float x : d) sums[size_t(k)] += std::fabs(x);
      // Runs from the back so that d[i - 1] still holds the previous order's value; d[0] stays as
      // it is.
      for (size_t i = d.size(); i-- > 1;) d[i] -= d[i - 1];
    }
    // A chunk under 960000 samples is the track's last. A track of exactly 120 s ends instead on
    // the empty third read.
    if (samples->size() < size_t(kChunk * 16000)) break;
  }
  meter.finish();
  const auto& frames = meter.energies;
  const float threshold = speechThreshold(frames);
  meeting::FoundVoices found;
  double seconds = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    if (!(frames[i] > threshold)) continue;
    double s = double(i) * kFrameSeconds, e = s + kFrameSeconds;
    // Counts loud frames only, so the voice's seconds can be less than the length of its segments,
    // which include bridged gaps.
    seconds += kFrameSeconds;
    if (!found.segments.empty() && s - found.segments.back().end <= kBridge) found.segments.back().end = e;
    else found.segments.push_back({kVoiceID, s, e});
  }
  if (found.segments.empty()) return found;
  Transcript::Voice v;
  v.id = kVoiceID;
  v.seconds = seconds;
  double total = 0;
  for (double x : sums) total += x * x;
  // Scaled to unit length, so a louder copy of the same sound gives the same embedding: sums of 3
  // and 4 become 0.6 and 0.8.
  for (double x : sums) v.embedding.push_back(total > 0 ? float(x / std::sqrt(total)) : 0.0f);
  found.voices.push_back(std::move(v));
  return found;
}

}  // namespace dorvu::transcripts
