/*
 * Turns loud stretches of sound into placeholder words by frame energy alone. The file entry point
 * loads the samples, hands them to the timed one and joins its words into a text; the model,
 * language and dictionary have no influence on the result. Everything runs on the caller's thread,
 * so the completion is called before transcribe returns.
 */
#include "transcripts/stand_in_engine.h"

#include "audio/float_wav_writer.h"
#include "transcripts/piece_planning.h"

namespace dorvu::transcripts {

namespace {

constexpr double kBridge = 0.2;  // quiet inside a word or between close words
constexpr double kSentenceGap = 0.5;
// Lower bound for the threshold: in a nearly silent recording the computed one could fall so low
// that faint noise became words.
constexpr float kFloor = 0.01f;

}  // namespace

void StandInEngine::transcribe(const std::filesystem::path& audio, const engines::WhisperModel& model,
                               const std::string& language, const std::vector<DictionaryEntry>& dictionary,
                               engines::TranscriptionCompletion completion) {
  auto contents = audio::readWavFile(audio);
  if (!contents) return completion(fail(contents.error()));
  auto words = transcribeTimed(contents->samples, model, language, dictionary);
  if (!words) return completion(fail(words.error()));
  std::string text;
  for (const auto& w : *words) text += (text.empty() ? "" : " ") + w.text;
  std::error_code ec;
  // Reached only on success: after either failure above the file is still there. It is removed
  // before the completion hears of the text.
  std::filesystem::remove(audio, ec);
  completion(text);
}

Result<std::vector<TimedWord>> StandInEngine::transcribeTimed(const std::vector<float>& samples,
                                                              const engines::WhisperModel&, const std::string&,
                                                              const std::vector<DictionaryEntry>&) {
  EnergyMeter meter;
  meter.feed(samples.data(), samples.size());
  meter.finish();
  const auto& frames = meter.energies;
  const float threshold = std::max(kFloor, speechThreshold(frames));
  std::vector<TimeRange> stretches;
  for (size_t i = 0; i < frames.size(); ++i) {
    if (!(frames[i] > threshold)) continue;
    double s = double(i) * kFrameSeconds, e = s + kFrameSeconds;
    // Frames up to 0.2 s apart extend the same word; a longer gap starts a new one.
    if (!stretches.empty() && s - stretches.back().end <= kBridge) stretches.back().end = e;
    else stretches.push_back({s, e});
  }
  std::vector<TimedWord> out;
  for (size_t k = 0; k < stretches.size(); ++k) {
    bool last = k + 1 == stretches.size();
    // `last` is tested first, so the next stretch is never read past the end. After a word ending
    // at 1.0 s, one starting at 1.3 s leaves it "word", one starting at 1.5 s makes it "word.".
    bool pause = last || stretches[k + 1].start - stretches[k].end >= kSentenceGap;
    out.push_back({pause ? "word." : "word", stretches[k].start, stretches[k].end, 1.0f});
  }
  return out;
}

}  // namespace dorvu::transcripts
