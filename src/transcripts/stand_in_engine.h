#pragma once

#include "transcripts/transcription_engine.h"

namespace dorvu::transcripts {

// Marks each stretch of speech as one word "word", timed exactly, with a full stop before a
// pause of half a second or more. It recognises nothing: it stands in for the speech engines in
// the meeting probe and the benchmarks until a real engine is registered, so that pieces,
// interleaving, echo and speakers can be followed end to end. Accepts every model.
class StandInEngine final : public TimedTranscriptionEngine {
 public:
  std::string engineName() const override { return "Stand-in (speech stretches)"; }
  bool accepts(const SpeechModel&) const override { return true; }
  Result<TimedTranscript> transcribeTimed(const std::vector<float>& samples, const SpeechModel& model,
                                          const std::string& language,
                                          const std::vector<DictionaryEntry>& dictionary) override;
};

}  // namespace dorvu::transcripts
