#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "speech/asr/vocabulary/vocabulary_boosting_session.h"
#include "speech/foundation/audio_mel_spectrogram.h"
#include "speech/foundation/ml/model.h"
#include "speech/streaming/streaming_model_variant.h"

namespace sonvexa::streaming {

// One encoder window of a Unified stream: absolute samples [startSample, endSample), the
// absolute frame of its first output frame and how many trailing frames are look-ahead.
struct UnifiedWindow {
  std::int64_t startSample = 0, endSample = 0, startFrame = 0, rightContextFrames = 0;
  bool operator==(const UnifiedWindow&) const = default;
};

// Plans the windows of a stream: ends advance by one chunk (the first by chunk and look-ahead),
// starts trail the ends by one window, clamped at the stream start.
struct UnifiedStreamingWindower {
  UnifiedConfig config;
  std::int64_t consumedSamples = 0;
  std::int64_t decodedFrames = 0;  // advanced by the recogniser
  bool finalFlushEmitted = false;

  std::optional<UnifiedWindow> nextWindow(std::int64_t totalSamples, bool isFinal);
  void reset();
};

// Rescores one finished stretch of text against the user's vocabulary: the text, its token
// timings (seconds from the start of the given audio) and that audio. Nothing: leave the text.
using VocabularyRescore = std::function<std::optional<vocabulary::VocabularyRescorer::RescoreOutput>(
    const std::string& text, const std::vector<asr::TokenTiming>& timings, const std::vector<float>& audio)>;

// Builds the boosting session for the vocabulary (the preset streaming settings when none are
// given) and wraps it as a rescorer.
Result<VocabularyRescore> makeVocabularyRescore(const vocabulary::CustomVocabularyContext& vocabulary,
                                                const vocabulary::CtcModels& ctcModels,
                                                std::optional<vocabulary::VocabularyRescorer::Config> config);

// A vocabulary piece as text: its word marks become spaces.
std::string unifiedPieceText(const std::string& piece);
// The text without leading and trailing spaces and tabs.
std::string trimSpacesAndTabs(const std::string& s);

// Offline windows of 15 s (whole frames) overlapping by 2 s.
struct UnifiedBatchLayout {
  UnifiedConfig config;
  std::int64_t windowSamples() const;
  std::int64_t overlapSamples() const;
  std::vector<std::int64_t> windowStarts(std::int64_t totalSamples) const;
};

// Normalised log-mel features of one window for the Unified encoder: each bin normalised over
// the valid frames, frames past the valid audio zero. One extraction at a time.
class UnifiedMelExtractor {
 public:
  UnifiedMelExtractor(std::int64_t nMels, std::int64_t windowSamples);
  std::int64_t totalFrames() const { return m_totalFrames; }
  std::int64_t windowSamples() const { return m_windowSamples; }
  // `samples` holds exactly windowSamples values; the first `validSampleCount` are real audio.
  Result<std::pair<MultiArray, MultiArray>> extract(const std::vector<float>& samples,
                                                    std::int64_t validSampleCount) const;

 private:
  std::shared_ptr<AudioMelSpectrogram> m_mel;
  std::int64_t m_nMels, m_windowSamples, m_totalFrames;
};

// Column t of a [1, D, T] float encoder output as a new [1, D, 1] array.
Result<MultiArray> encoderFrame(const MultiArray& encoderOutput, std::int64_t t);

// Greedy decoding with the Unified prediction network and single-step joint network, the state
// carried across calls. A failed call leaves the state as it was.
class UnifiedRnntDecoder {
 public:
  struct Emission {
    std::int64_t token = 0, frame = 0;
    float prob = 0;
    bool operator==(const Emission&) const = default;
  };

  static Result<UnifiedRnntDecoder> make(std::shared_ptr<const Model> decoder,
                                         std::shared_ptr<const Model> jointDecision, const UnifiedConfig& config);
  Result<void> reset();
  Result<std::vector<Emission>> decode(const MultiArray& encoderOutput, std::int64_t fromFrame, std::int64_t toFrame,
                                       std::int64_t globalFrameOffset);
  std::int32_t lastToken() const { return m_lastToken; }

 private:
  struct Step {
    MultiArray out, h, c;
  };
  UnifiedRnntDecoder(std::shared_ptr<const Model> decoder, std::shared_ptr<const Model> joint, UnifiedConfig config)
      : m_decoder(std::move(decoder)), m_joint(std::move(joint)), m_config(config) {}
  Result<Step> runDecoder(std::int32_t token, const MultiArray& h, const MultiArray& c) const;

  std::shared_ptr<const Model> m_decoder, m_joint;
  UnifiedConfig m_config;
  MultiArray m_hState, m_cState;
  std::int32_t m_lastToken = 1024;
};

}  // namespace sonvexa::streaming
