#pragma once

#include "engines/transcription_engine.h"

namespace dorvu::transcripts {

// Marks each stretch of speech as one word "word", timed exactly, with a full stop before a
// pause of half a second or more. It recognises nothing: the meeting probe's `--stand-in` runs
// and the tests and benchmarks use it so that pieces, interleaving, echo and speakers can be
// followed end to end without a speech model. Accepts every model. Test engines derive from it
// to count or slow its calls.
class StandInEngine : public engines::TranscriptionEngine, public engines::TimedTranscriptionEngine {
 public:
  std::string engineName() const override { return "Stand-in (speech stretches)"; }
  bool accepts(const engines::WhisperModel&) const override { return true; }
  // The words of the whole file joined by blanks; the file is deleted after a successful read,
  // as the engines do.
  void transcribe(const std::filesystem::path& audio, const engines::WhisperModel& model, const std::string& language,
                  const std::vector<DictionaryEntry>& dictionary, engines::TranscriptionCompletion completion) override;
  Result<std::vector<TimedWord>> transcribeTimed(const std::vector<float>& samples, const engines::WhisperModel& model,
                                                 const std::string& language,
                                                 const std::vector<DictionaryEntry>& dictionary) override;
};

}  // namespace dorvu::transcripts
