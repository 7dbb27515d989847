#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "speech/foundation/audio_format.h"
#include "speech/foundation/result.h"

namespace sonvexa::streaming {

// What every streaming recogniser offers, so that a caller can hold recognisers of different
// model families side by side. Implementations serialise their calls; the partial-transcript
// callback may be called from whichever thread processes audio and receives the whole
// transcript so far.
class StreamingAsrManager {
 public:
  using TranscriptCallback = std::function<void(const std::string&)>;

  virtual ~StreamingAsrManager() = default;
  virtual std::string displayName() const = 0;
  // Downloads (when needed) and loads the models of the recogniser's own configuration.
  virtual Result<void> loadModels() = 0;
  // Converts to 16 kHz mono and appends to the pending audio; does not decode.
  virtual Result<void> appendAudio(const PcmBuffer& buffer) = 0;
  // Decodes the pending audio as far as complete chunks allow.
  virtual Result<void> processBufferedAudio() = 0;
  // Decodes what is left and returns the final transcript.
  virtual Result<std::string> finish() = 0;
  // Forgets audio, tokens and streaming state; the models stay.
  virtual Result<void> reset() = 0;
  // Resets, then releases the models.
  virtual void cleanup() = 0;
  virtual void setPartialTranscriptCallback(TranscriptCallback callback) = 0;
  virtual std::string getPartialTranscript() const = 0;
};

// Stream time in milliseconds of the frame that emitted each accumulated token.
class StreamingAsrTokenTimestampProvider {
 public:
  virtual ~StreamingAsrTokenTimestampProvider() = default;
  virtual std::vector<std::int64_t> getTokenTimestampsMs() const = 0;
};

// The vocabulary piece of each accumulated token, word-boundary marks kept.
class StreamingAsrRawTokenProvider {
 public:
  virtual ~StreamingAsrRawTokenProvider() = default;
  virtual std::vector<std::string> getRawTokenStrings() const = 0;
};

// Stream time in milliseconds of each confirmed end of utterance.
class StreamingAsrEouProvider {
 public:
  virtual ~StreamingAsrEouProvider() = default;
  virtual std::vector<std::int64_t> getEouTimestampsMs() const = 0;
};

}  // namespace sonvexa::streaming
