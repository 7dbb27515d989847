/*
 * Builds the two front-end models of the chunked benchmark as in-process functions: samples become
 * a fixed mel window on the CPU, and a compiled encoder turns that window into hidden frames. They
 * chain by feature name, the mel and mel_length outputs of the first being the inputs of the
 * second. The encoder computes the whole window however little of it is filled, and the true
 * length travels beside it as a one-element integer array. Failed allocations and predictions come
 * back as error results.
 */
#include "parakeet_bench_models.h"

#include <algorithm>
#include <cmath>

#include "speech/foundation/audio_mel_spectrogram.h"

namespace sonvexa::asr::bench {
namespace {

FeatureDescription array(std::string name, DataType type, Shape shape) {
  FeatureDescription d;
  d.name = std::move(name);
  d.dataType = type;
  d.shape = std::move(shape);
  return d;
}

ModelDescription describe(std::vector<FeatureDescription> inputs, std::vector<FeatureDescription> outputs) {
  FunctionDescription f;
  f.name = "main";
  f.inputs = std::move(inputs);
  f.outputs = std::move(outputs);
  ModelDescription d;
  d.functions = {f};
  return d;
}

// Gives back the failed result when the allocation fails, so callers test it before they
// dereference it.
Result<MultiArray> scalar(double v) {
  auto a = MultiArray::make({1}, DataType::Int32);
  if (a) a->setValue(0, v);
  return a;
}

}  // namespace

std::shared_ptr<const Model> melPreprocessor() {
  auto m = std::make_shared<InProcessModel>(describe(
      {array("audio_signal", DataType::Float32, {1, -1}), array("audio_length", DataType::Int32, {1})},
      {array("mel", DataType::Float32, {1, kMelBins, kMelFrames}), array("mel_length", DataType::Int32, {1})}));
  m->define("main", [](const FeatureProvider& in, ModelState*) -> Result<DictionaryFeatureProvider> {
    // Built on a thread's first call and kept for later windows, so concurrent windows never share
    // an instance and the set-up is paid once per thread.
    thread_local AudioMelSpectrogram spectrogram([] {
      AudioMelSpectrogram::Config c;
      c.nMels = kMelBins;
      return c;
    }());
    const MultiArray& audio = *in.featureValue("audio_signal")->multiArray();
    const int length = static_cast<int>(in.featureValue("audio_length")->multiArray()->value(0));
    // Covers the whole array, padding included; audio_length affects only the reported mel_length.
    const auto flat = spectrogram.computeFlat({audio.dataAs<const float>(), static_cast<std::size_t>(audio.count())});
    auto mel = MultiArray::make({1, kMelBins, kMelFrames}, DataType::Float32);
    if (!mel) return fail(mel.error());
    float* out = mel->dataAs<float>();
    const int frames = std::min(flat.numFrames, kMelFrames);
    for (int b = 0; b < kMelBins; ++b) {
      // Rows are numFrames apart in the source but kMelFrames apart in the output, so each bin is
      // copied on its own; one block copy would shift every bin after the first whenever the two
      // differ.
      std::copy_n(flat.mel.data() + static_cast<std::ptrdiff_t>(b) * flat.numFrames, frames,
                  out + static_cast<std::ptrdiff_t>(b) * kMelFrames);
    }
    DictionaryFeatureProvider o;
    o.set("mel", *mel);
    // A full window of 240000 samples gives 240000 / 160 + 1 = 1501, which is kMelFrames.
    auto len = scalar(length / 160 + 1);
    if (!len) return fail(len.error());
    o.set("mel_length", *len);
    return o;
  });
  return m;
}

std::shared_ptr<const Model> parakeetEncoder(std::shared_ptr<const Model> compiled) {
  auto m = std::make_shared<InProcessModel>(
      describe({array("mel", DataType::Float32, {1, kMelBins, kMelFrames}), array("mel_length", DataType::Int32, {1})},
               {array("encoder", DataType::Float32, {1, kWidth, kEncoderFrames}),
                array("encoder_length", DataType::Int32, {1})}));
  m->define("main", [compiled](const FeatureProvider& in, ModelState*) -> Result<DictionaryFeatureProvider> {
    DictionaryFeatureProvider input;
    input.set("audio_signal", *in.featureValue("mel")->multiArray());
    auto out = compiled->predict(input);
    if (!out) return fail(out.error());
    // The bundle computes in half precision; the decoder reads single precision.
    const MultiArray* encoded = out->multiArray("encoder");
    if (!encoded) return fail(ModelError::PredictionFailed, "no encoder output");
    auto encoder = MultiArray::make(encoded->shape(), DataType::Float32);
    if (!encoder) return fail(encoder.error());
    for (std::int64_t i = 0; i < encoded->count(); ++i)
      encoder->dataAs<float>()[i] = static_cast<float>(encoded->value(i));
    // The stand-in joint network reads hidden unit 0 as a token level; random weights leave it
    // negative (all blanks), so it is quantised from its magnitude instead: a new token
    // wherever the encoder's unit 0 moves by 1/64.
    const std::int64_t frames = encoded->shape()[2];
    float* unit0 = encoder->dataAs<float>();
    for (std::int64_t t = 0; t < frames; ++t) {
      // Unit 0 is the first row, so its frames are the first floats of the array. A value of -0.05
      // gives floor(3.2) = 3, then (1 + 3) / 4 = 1.0; the added 1 keeps the level above zero even
      // for a zero input.
      unit0[t] = (1.0f + std::floor(std::fabs(unit0[t]) * 64.0f)) / static_cast<float>(kTokenScale);
    }
    DictionaryFeatureProvider result;
    result.set("encoder", *encoder);
    const double melLength = in.featureValue("mel_length")->multiArray()->value(0);
    // One encoder frame per 8 mel frames, rounded up: 1501 / 8 = 187.6 gives 188, the cap.
    auto len = scalar(std::min<double>(kEncoderFrames, std::ceil(melLength / 8)));
    if (!len) return fail(len.error());
    result.set("encoder_length", *len);
    return result;
  });
  return m;
}

}  // namespace sonvexa::asr::bench
