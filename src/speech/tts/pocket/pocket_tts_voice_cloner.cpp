/*
 * Turns a recording into voice prompt frames and hands finished voices to the voice file code. The
 * path overload of cloneVoice decodes and resamples the audio, then calls the sample overload,
 * which fills a fixed-size input, runs the encoder, gathers the frames that cover real audio and,
 * when matrices are given, re-projects them. Nothing is shared between calls except the logger.
 * Failures found here are reported as ProcessingFailed, while errors from the array and the model
 * are passed on as they came.
 */
#include "speech/tts/pocket/pocket_tts_voice_cloner.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "speech/foundation/app_logger.h"
#include "speech/foundation/audio_converter.h"
#include "speech/foundation/ml/float16.h"
#include "speech/tts/pocket/pocket_tts_settings.h"
#include "speech/tts/pocket/pocket_tts_voice_file.h"

namespace sonvexa::tts {

namespace {

namespace fs = std::filesystem;
using Cloner = PocketTtsVoiceCloner;
constexpr int64_t kWidth = PocketTtsConstants::embeddingDim;
constexpr int64_t kLatent = PocketTtsConstants::latentDim;

const AppLogger& logger() {
  static const AppLogger log("PocketTtsVoiceCloner");
  return log;
}

Unexpected processing(std::string message) {
  return pocketTtsFailure(PocketTtsError::ProcessingFailed, std::move(message));
}

std::string oneDecimal(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", v);
  return text;
}

}  // namespace

// Decodes the file to mono float at 24,000 Hz, the rate that the duration check and the frame
// arithmetic in cloneVoice assume. A decode that succeeds but yields no samples counts as a
// failure, and both cases end in one error that carries the reason.
Result<std::vector<float>> Cloner::loadReferenceAudio(const fs::path& audioFile) {
  const AudioFormat target = AudioFormat::monoFloat(sampleRate);
  const AudioConverter converter(target, false);
  auto samples = converter.resampleAudioFile(audioFile);
  std::string why;
  if (!samples) {
    why = samples.error().message;
  } else if (samples->empty()) {
    why = pocketTtsErrorDescription(PocketTtsError::ProcessingFailed, "Audio file contains no samples");
  } else {
    return samples;
  }
  return processing("Failed to load audio file: " + why);
}

Result<PocketTtsVoiceData> Cloner::cloneVoice(const fs::path& audioFile, const Model& encoder,
                                              const std::optional<SpeakerProjection>& projection) {
  auto samples = loadReferenceAudio(audioFile);
  if (!samples) return fail(samples.error());
  return cloneVoice(*samples, encoder, projection);
}

// Samples must already be mono at sampleRate, since nothing here can detect another rate: the
// duration is simply the count divided by 24,000. A clip of 12,000 samples is 0.5 s and is
// refused, while 24,000 samples is exactly 1.0 s and passes.
Result<PocketTtsVoiceData> Cloner::cloneVoice(const std::vector<float>& samples, const Model& encoder,
                                              const std::optional<SpeakerProjection>& projection) {
  const double duration = static_cast<double>(samples.size()) / sampleRate;
  if (duration < minDurationSeconds) {
    return processing("Audio too short for voice cloning: " + oneDecimal(duration) + "s (minimum " +
                      oneDecimal(minDurationSeconds) + "s required)");
  }
  // Caps the copy at the input array's size, so a 30 s clip of 720,000 samples contributes its
  // first 240,000. The same n later decides how many encoder frames are kept.
  const size_t n = std::min<size_t>(samples.size(), encoderInputSamples);
  auto audio = MultiArray::make({1, 1, encoderInputSamples}, DataType::Float32);
  if (!audio) return fail(audio.error());
  // The encoder always sees ten seconds: shorter audio is padded with silence, longer cut.
  std::memcpy(audio->data(), samples.data(), n * sizeof(float));
  logger().info("Encoding " + std::to_string(n) + " samples (" + oneDecimal(duration) + "s) padded/truncated to " +
                std::to_string(encoderInputSamples));
  FeatureMap inputs;
  inputs.insert_or_assign("audio", *audio);
  auto out = encoder.predict(DictionaryFeatureProvider(std::move(inputs)));
  if (!out) return fail(out.error());
  const MultiArray* conditioning = out->multiArray("conditioning");
  if (!conditioning) return processing("Failed to get conditioning output from encoder");
  // Shape indices 1 and 2 are read next, so a lower rank has to be refused before that.
  if (conditioning->rank() < 3) {
    return processing("Mimi encoder conditioning output has shape " + describeShape(conditioning->shape()) +
                      ", expected [1, frames, width]");
  }
  // The frames to keep are n divided by 1,920, rounded up so that a partly filled last frame still
  // counts. For 24,000 samples that is 25,919 / 1,920 = 13 frames, and a full 240,000 gives 125.
  // The minimum with the encoder's own frame count keeps the read inside its output.
  const int64_t frames = conditioning->shape()[1];
  const int64_t width = conditioning->shape()[2];
  // Only the frames that cover real audio, not those of the padding.
  const int64_t used = std::min<int64_t>((static_cast<int64_t>(n) + frameSize - 1) / frameSize, frames);
  logger().info("Encoded " + std::to_string(frames) + " frames, using " + std::to_string(used));
  auto values = readConditioning(*conditioning, used, width);
  if (!values) return fail(values.error());
  if (static_cast<int64_t>(values->size()) != used * width) {
    return processing("Conditioning extraction mismatch: got " + std::to_string(values->size()) + ", expected " +
                      std::to_string(used * width));
  }
  // The projection loops step through the values in rows of kWidth, so another encoder width would
  // mix neighbouring frames and is refused first.
  if (projection) {
    if (width != kWidth) {
      return processing("Speaker projection needs encoder frames of " + std::to_string(kWidth) + " values, got " +
                        std::to_string(width));
    }
    auto projected = applySpeakerProjection(*values, used, *projection);
    if (!projected) return fail(projected.error());
    values = std::move(projected);
  }
  // The prompt length is the number of frames, not of floats: the prompt holds promptLength rows
  // of width values, one after another.
  PocketTtsVoiceData voice;
  voice.audioPrompt = std::move(*values);
  voice.promptLength = static_cast<int>(used);
  return voice;
}

// Copies the leading rows into a tightly packed vector, whatever row and element spacing the array
// uses. For a rank below three there are no frame and value axes to take strides from, so the data
// is read as packed rows.
Result<std::vector<float>> Cloner::readConditioning(const MultiArray& output, int64_t frames, int64_t width) {
  // A negative size has to stop here, because the cast to size_t below would turn it into a huge
  // allocation.
  if (frames < 0 || width < 0) return processing("Conditioning extraction of a negative size");
  const Shape& strides = output.strides();
  const int64_t rowStride = output.rank() >= 3 ? strides[1] : width;
  const int64_t elementStride = output.rank() >= 3 ? strides[2] : 1;
  std::vector<float> values(static_cast<size_t>(frames * width));
  // With no rows or no columns there is no last element, and the bounds formula below would work
  // with -1.
  if (values.empty()) return values;
  // Every element the walk reaches must be an element of the array, not memory beyond it.
  const int64_t last = (frames - 1) * rowStride + (width - 1) * elementStride;
  // Offset of the array's furthest element, summed over the axes. A packed [1, 125, 1024] output
  // gives 124 * 1,024 + 1,023 = 127,999; reading 13 frames of it reaches 12 * 1,024 + 1,023 =
  // 13,311, which fits. Negative strides are refused because the walk would then run backwards
  // from the start.
  int64_t lastElement = 0;
  for (size_t d = 0; d < output.rank(); ++d) lastElement += (output.shape()[d] - 1) * strides[d];
  if (output.count() == 0 || rowStride < 0 || elementStride < 0 || last > lastElement) {
    return processing("Conditioning extraction mismatch: got " + std::to_string(output.count()) + ", expected " +
                      std::to_string(frames * width));
  }
  // Rows padded to 1,088 elements for a width of 1,024 are not contiguous: a single block copy
  // would carry the padding into the values and shift each later row.
  const bool contiguous = elementStride == 1 && rowStride == width;
  // Half floats are read as raw 16-bit patterns and converted one by one, so this type never takes
  // the block copy.
  if (output.dataType() == DataType::Float16) {
    const auto* half = output.dataAs<uint16_t>();
    for (int64_t r = 0; r < frames; ++r) {
      for (int64_t c = 0; c < width; ++c) {
        const int64_t at = contiguous ? r * width + c : r * rowStride + c * elementStride;
        values[static_cast<size_t>(r * width + c)] = halfToFloat(half[at]);
      }
    }
    return values;
  }
  if (output.dataType() != DataType::Float32) {
    return processing("Mimi encoder conditioning output of type " + std::string(dataTypeName(output.dataType())) +
                      " where float values are expected");
  }
  const auto* data = output.dataAs<float>();
  if (contiguous) {
    std::memcpy(values.data(), data, values.size() * sizeof(float));
  } else {
    for (int64_t r = 0; r < frames; ++r) {
      for (int64_t c = 0; c < width; ++c)
        values[static_cast<size_t>(r * width + c)] = data[r * rowStride + c * elementStride];
    }
  }
  return values;
}

// Computes y = (x * P) * T^T for each frame x, where P is encoderRecoverPinv and T is targetProj.
// Going through the 32 latent values takes 2 * 32,768 multiplications a frame, against 1,048,576
// for the equivalent 1,024 by 1,024 matrix.
Result<std::vector<float>> Cloner::applySpeakerProjection(const std::vector<float>& values, int64_t frames,
                                                          const SpeakerProjection& projection) {
  const size_t matrix = static_cast<size_t>(kWidth * kLatent);
  // The loops below index by raw pointer without bounds checks, so they rely on this size check
  // and the next one.
  if (projection.encoderRecoverPinv.size() != matrix || projection.targetProj.size() != matrix) {
    return processing("Speaker projection matrices must hold " + std::to_string(matrix) + " values each");
  }
  if (frames < 0 || values.size() != static_cast<size_t>(frames * kWidth)) {
    return processing("Speaker projection needs " + std::to_string(frames) + " frames of " + std::to_string(kWidth) +
                      " values, got " + std::to_string(values.size()));
  }
  const float* p = projection.encoderRecoverPinv.data();  // [1024][32]
  const float* t = projection.targetProj.data();          // [1024][32]
  std::vector<float> out(values.size());
  std::vector<float> z(static_cast<size_t>(kLatent));
  for (int64_t f = 0; f < frames; ++f) {
    const float* x = values.data() + f * kWidth;
    // The latent sums accumulate, so without this reset each frame would also contain the ones
    // before it.
    std::fill(z.begin(), z.end(), 0.0f);
    // Adds up scaled rows of P instead of taking one dot product per column, which walks the
    // row-major matrix in memory order.
    for (int64_t k = 0; k < kWidth; ++k) {
      const float xk = x[k];
      const float* row = p + k * kLatent;
      for (int64_t j = 0; j < kLatent; ++j) z[static_cast<size_t>(j)] += xk * row[j];
    }
    float* y = out.data() + f * kWidth;
    for (int64_t o = 0; o < kWidth; ++o) {
      const float* row = t + o * kLatent;
      float sum = 0.0f;
      for (int64_t j = 0; j < kLatent; ++j) sum += z[static_cast<size_t>(j)] * row[j];
      y[o] = sum;
    }
  }
  return out;
}

// What is stored are the final prompt values, after any projection, so a loaded voice needs
// neither the encoder nor the matrices again.
Result<void> Cloner::saveVoice(const PocketTtsVoiceData& voice, const fs::path& file) {
  return PocketTtsVoiceFile::saveVoice(voice, file);
}

Result<PocketTtsVoiceData> Cloner::loadVoice(const fs::path& file) { return PocketTtsVoiceFile::loadVoice(file); }

}  // namespace sonvexa::tts
