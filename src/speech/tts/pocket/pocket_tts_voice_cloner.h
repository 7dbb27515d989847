#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "speech/foundation/ml/model.h"
#include "speech/foundation/result.h"
#include "speech/tts/pocket/pocket_tts_constants_loader.h"

namespace sonvexa::tts {

// Makes a voice from a short recording: the Mimi encoder's conditioning frames over the first
// ten seconds become the voice's audio prompt. Stateless; every function may run on any thread.
struct PocketTtsVoiceCloner {
  static constexpr int sampleRate = 24000;
  static constexpr int frameSize = 1920;
  static constexpr int encoderInputSamples = 240000;
  static constexpr int maxVoiceFrames = 125;
  static constexpr double minDurationSeconds = 1.0;
  static constexpr double maxDurationSeconds = 10.0;

  // Re-projects encoder frames through the 32-value latent space: both 1,024 × 32 row-major.
  struct SpeakerProjection {
    std::vector<float> encoderRecoverPinv;
    std::vector<float> targetProj;
  };

  static Result<PocketTtsVoiceData> cloneVoice(const std::filesystem::path& audioFile, const Model& encoder,
                                               const std::optional<SpeakerProjection>& projection = std::nullopt);
  static Result<PocketTtsVoiceData> cloneVoice(const std::vector<float>& samples, const Model& encoder,
                                               const std::optional<SpeakerProjection>& projection = std::nullopt);
  static Result<void> saveVoice(const PocketTtsVoiceData& voice, const std::filesystem::path& file);
  static Result<PocketTtsVoiceData> loadVoice(const std::filesystem::path& file);

  // The steps, public for tests.
  static Result<std::vector<float>> loadReferenceAudio(const std::filesystem::path& audioFile);
  // The first frames × width values of a [1, F, D] output, gathered by its strides.
  static Result<std::vector<float>> readConditioning(const MultiArray& output, int64_t frames, int64_t width);
  static Result<std::vector<float>> applySpeakerProjection(const std::vector<float>& values, int64_t frames,
                                                           const SpeakerProjection& projection);
};

}  // namespace sonvexa::tts
