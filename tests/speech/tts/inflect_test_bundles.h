/*
 * Builds tiny model bundles from program text whose outputs a test can work out by hand.
 * writeInflectRepository fills a folder with one encoder and one synthesizer for each entry of
 * InflectConstants::frameBuckets, all shaped by the same InflectBundleOptions. Both writers
 * assemble their program by string concatenation, with shapes and constants spelled by inflectInts
 * and inflectF32, and hand the finished text to BundleWriter. The options are not checked here, so
 * a caller must choose values that keep the logarithm's argument and the audio length positive.
 */
#pragma once
// Tiny Inflect bundles with the engine's exact feature names, types and shapes, whose outputs
// are simple functions of the inputs:
// - encoder: logw[t] = log(id[t] × durationScale + durationBase − 0.5), so a token stretches over
//   exactly id × durationScale + durationBase frames at speed 1; m_p[k][t] = id[t] × meanScale +
//   k × channelStep; logs_p = logScale everywhere.
// - synthesizer of bucket B: 256 samples per frame, each channel 0 of the latent at that frame
//   times the frame mask, (B − shortBy) × 256 samples in all, optionally as fp16.
#include <filesystem>
#include <string>
#include <vector>

#include "speech/models/model_names.h"
#include "speech/runtime/bundle_writer.h"
#include "speech/tts/inflect/inflect_types.h"

namespace sonvexa::tts::testing {

// With the defaults a token lasts 0 × id + 2 = 2 frames whatever its id, and id 5 has a mean of
// 0.05 in channel 0 and 0.053 in channel 3. The duration expression must exceed 0.5 for all 512
// ids, padding included, or the logarithm is not finite.
struct InflectBundleOptions {
  int channels = 192;
  double durationScale = 0.0;
  double durationBase = 2.0;
  double meanScale = 0.01;
  double channelStep = 0.001;
  double logScale = 0.0;
  int shortBy = 0;  // frames the synthesizer's audio falls short of its bucket
  bool fp16Audio = false;
};

inline std::string inflectInts(const std::vector<long long>& v) {
  std::string s = "tensor<int32, [" + std::to_string(v.size()) + "]>([";
  for (size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + std::to_string(v[i]);
  return s + "])";
}

inline std::string inflectF32(double v) { return "fp32(" + runtime::test::hexFloat(v) + ")"; }

inline void writeInflectEncoder(const std::filesystem::path& bundle, const InflectBundleOptions& o) {
  const std::string c = std::to_string(o.channels);
  std::vector<double> ramp(static_cast<size_t>(o.channels));
  for (int k = 0; k < o.channels; ++k) ramp[static_cast<size_t>(k)] = k * o.channelStep;
  // Subtracting 0.5 puts the exponential of logw midway between two whole numbers, so rounding it
  // up gives the intended count despite small float errors: id 3 with scale 2 and base 1 gives
  // 6.5, hence 7 frames. x_mask is an input that no operation reads, so padded positions get
  // values too. Multiplying wide by 0 gives logs_p its full shape before the constant is added.
  const std::string program =
      "program(1.3)\n{\n"
      "  func main<ios18>(tensor<int32, [1, 512]> tokens, tensor<fp32, [1, 1, 512]> x_mask) {\n"
      "    tensor<fp32, [1, 512]> ids = cast(x = tokens, dtype = string(\"fp32\"));\n"
      "    tensor<fp32, [1, 1, 512]> ids3 = reshape(x = ids, shape = " +
      inflectInts({1, 1, 512}) +
      ");\n"
      "    tensor<fp32, [1, 1, 512]> frames = mul(x = ids3, y = " +
      inflectF32(o.durationScale) +
      ");\n"
      "    tensor<fp32, [1, 1, 512]> below = add(x = frames, y = " +
      inflectF32(o.durationBase - 0.5) +
      ");\n"
      "    tensor<fp32, [1, 1, 512]> logw = log(x = below);\n"
      "    tensor<fp32, [1, " +
      c + ", 512]> wide = tile(x = ids3, reps = " + inflectInts({1, o.channels, 1}) +
      ");\n"
      "    tensor<fp32, [1, " +
      c + ", 512]> scaled = mul(x = wide, y = " + inflectF32(o.meanScale) +
      ");\n"
      "    tensor<fp32, [1, " +
      c +
      ", 512]> m_p = add(x = scaled, y = " + runtime::test::literal(runtime::DType::Fp32, {1, o.channels, 1}, ramp) +
      ");\n"
      "    tensor<fp32, [1, " +
      c + ", 512]> zero = mul(x = wide, y = " + inflectF32(0.0) +
      ");\n"
      "    tensor<fp32, [1, " +
      c + ", 512]> logs_p = add(x = zero, y = " + inflectF32(o.logScale) +
      ");\n"
      "  } -> (m_p, logs_p, logw);\n}\n";
  runtime::test::BundleWriter{}.write(bundle, program);
}

inline void writeInflectSynthesizer(const std::filesystem::path& bundle, int frames, const InflectBundleOptions& o) {
  const std::string c = std::to_string(o.channels), b = std::to_string(frames);
  // A shortfall of 3 in a bucket of 100 frames leaves 97 × 256 = 24832 samples; shortBy must stay
  // below frames.
  const long long samples = static_cast<long long>(frames - o.shortBy) * 256;
  const std::string all = std::to_string(static_cast<long long>(frames) * 256);
  // The reshape to [1, frames, 1] must come before the tile: copying along the last axis and then
  // flattening puts 256 equal samples side by side for frame 0, then 256 for frame 1. Tiling the
  // flat row would repeat the whole frame sequence instead.
  std::string program =
      "program(1.3)\n{\n"
      "  func main<ios18>(tensor<fp32, [1, " +
      c + ", " + b + "]> z_p, tensor<fp32, [1, 1, " + b +
      "]> y_mask) {\n"
      "    tensor<fp32, [1, 1, " +
      b + "]> first = slice_by_index(x = z_p, begin = " + inflectInts({0, 0, 0}) +
      ", end = " + inflectInts({1, 1, frames}) +
      ");\n"
      "    tensor<fp32, [1, 1, " +
      b +
      "]> masked = mul(x = first, y = y_mask);\n"
      "    tensor<fp32, [1, " +
      b + ", 1]> column = reshape(x = masked, shape = " + inflectInts({1, frames, 1}) +
      ");\n"
      "    tensor<fp32, [1, " +
      b + ", 256]> hops = tile(x = column, reps = " + inflectInts({1, 1, 256}) +
      ");\n"
      "    tensor<fp32, [1, " +
      all + "]> flat = reshape(x = hops, shape = " + inflectInts({1, frames * 256LL}) +
      ");\n"
      "    tensor<fp32, [1, " +
      std::to_string(samples) + "]> wave = slice_by_index(x = flat, begin = " + inflectInts({0, 0}) +
      ", end = " + inflectInts({1, samples}) + ");\n";
  // Both branches name their result audio because the return line below is shared; identity just
  // renames wave when no cast is wanted.
  if (o.fp16Audio)
    program +=
        "    tensor<fp16, [1, " + std::to_string(samples) + "]> audio = cast(x = wave, dtype = string(\"fp16\"));\n";
  else program += "    tensor<fp32, [1, " + std::to_string(samples) + "]> audio = identity(x = wave);\n";
  program += "  } -> (audio);\n}\n";
  runtime::test::BundleWriter{}.write(bundle, program);
}

// The nine bundles of a variant's model folder.
inline void writeInflectRepository(const std::filesystem::path& folder, const InflectBundleOptions& o = {}) {
  writeInflectEncoder(folder / std::string(models::ModelNames::Inflect::encoderFile), o);
  for (int frames : InflectConstants::frameBuckets)
    writeInflectSynthesizer(folder / models::ModelNames::Inflect::synthesizerFile(frames), frames, o);
}

}  // namespace sonvexa::tts::testing
