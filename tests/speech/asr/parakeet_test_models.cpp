/*
 * Builds four in-process models whose answers can be worked out by hand, plus a vocabulary and
 * audio to go with them. The path runs from samples to one level per 1280-sample frame, to the
 * encoder output, and then to the joint network, which weighs that level against the token carried
 * in the decoder's projection. The models work together only through feature names and the first
 * element (or first hidden unit) of their arrays, so a change to a name or layout in one must be
 * made in its neighbour. The closures hold copies of the spec and keep no state of their own: the
 * decoder's memory travels in h and c, which the caller feeds back.
 */
#include "parakeet_test_models.h"

#include <cmath>

#include "speech/asr/asr_types.h"
#include "speech/asr/tdt_state.h"

namespace sonvexa::asr::testing {

namespace {

// A -1 in the shape marks the axis whose length follows the input, here samples or frames.
FeatureDescription array(std::string name, DataType type, Shape shape) {
  FeatureDescription d;
  d.name = std::move(name);
  d.dataType = type;
  d.shape = std::move(shape);
  return d;
}

ModelDescription describe(std::vector<FeatureDescription> inputs, std::vector<FeatureDescription> outputs) {
  FunctionDescription f;
  // The functions are later defined under this same name, "main", so the two have to agree.
  f.name = "main";
  f.inputs = std::move(inputs);
  f.outputs = std::move(outputs);
  ModelDescription d;
  d.functions = {f};
  return d;
}

// Writes element 0 only; the shapes passed in this file hold exactly one element. A failed
// allocation is handed back to the caller as it is.
Result<MultiArray> scalarArray(Shape shape, DataType type, double v) {
  auto a = MultiArray::make(shape, type);
  if (!a) return a;
  a->setValue(0, v);
  return a;
}

}  // namespace

TestModelSet makeTestModels(const TestModelSpec& spec) {
  const int hidden = encoderHiddenSize(spec.version);
  const int layers = decoderLayers(spec.version);
  const int blank = blankId(spec.version);
  const bool fused = hasFusedEncoder(spec.version);
  TestModelSet set;

  // Front end: one mel bin per 1280-sample frame. A fused front end emits encoder frames.
  std::vector<FeatureDescription> preOutputs =
      fused ? std::vector{array("encoder", DataType::Float32, {1, hidden, -1}),
                          array("encoder_length", DataType::Int32, {1})}
            : std::vector{array("mel", DataType::Float32, {1, 1, -1}), array("mel_length", DataType::Int32, {1})};
  set.preprocessor = std::make_shared<InProcessModel>(describe(
      {array("audio_signal", DataType::Float32, {1, -1}), array("audio_length", DataType::Int32, {1})}, preOutputs));
  // The closure captures by value because the model outlives this call, while spec may be bound to
  // a temporary such as the default argument.
  set.preprocessor->define(
      "main", [spec, hidden, fused](const FeatureProvider& in, ModelState*) -> Result<DictionaryFeatureProvider> {
        const MultiArray& audio = *in.featureValue("audio_signal")->multiArray();
        const int n = static_cast<int>(audio.shape()[1]);
        const int audioLength = static_cast<int>(in.featureValue("audio_length")->multiArray()->value(0));
        // Rounds up, so a partly filled last frame counts: 1281 samples give 2 frames, and no
        // samples give 0.
        const int frames = (n + 1279) / 1280;
        const float* x = audio.dataAs<const float>();
        std::vector<float> mel(static_cast<std::size_t>(frames), 0.0f);
        for (int f = 0; f < frames; ++f) {
          double sum = 0;
          const int end = std::min(n, (f + 1) * 1280);
          for (int i = f * 1280; i < end; ++i) sum += std::fabs(x[i]);
          // Divides by the full 1280 even when the last frame is short, so that frame reads lower:
          // 640 samples at 0.02 give 0.01, which the joint turns into a different token.
          mel[f] = static_cast<float>(sum / 1280.0);
        }
        // The default counts frames from audio_length, not from the window size n, so padding is
        // left out: audio_length 1280 in a window of 2560 gives 1 valid frame out of 2.
        const int melLength = spec.melLength ? spec.melLength(audioLength, n) : (audioLength + 1279) / 1280;
        DictionaryFeatureProvider out;
        if (fused) {
          auto enc = MultiArray::make({1, hidden, frames}, DataType::Float32);
          if (!enc) return fail(enc.error());
          // With the layout {1, hidden, frames}, the frames of hidden unit 0 come first in memory,
          // so the frame number is the index.
          for (int f = 0; f < frames; ++f) enc->dataAs<float>()[f] = mel[f];
          out.set("encoder", *enc);
          auto len = scalarArray({1}, DataType::Int32, melLength);
          if (!len) return fail(len.error());
          out.set("encoder_length", *len);
          return out;
        }
        auto m = MultiArray::make({1, 1, frames}, DataType::Float32);
        if (!m) return fail(m.error());
        std::copy(mel.begin(), mel.end(), m->dataAs<float>());
        out.set("mel", *m);
        auto len = scalarArray({1}, DataType::Int32, melLength);
        if (!len) return fail(len.error());
        out.set("mel_length", *len);
        return out;
      });

  if (!fused) {
    std::vector<FeatureDescription> encInputs{array("mel", DataType::Float32, {1, 1, -1}),
                                              array("mel_length", DataType::Int32, {1})};
    // Only declared, and not read by the function below: it tests whether the caller supplies an
    // input that the preprocessor does not output.
    if (spec.encoderNeedsAudioLength) encInputs.push_back(array("audio_length", DataType::Int32, {1}));
    set.encoder =
        std::make_shared<InProcessModel>(describe(encInputs, {array("encoder", DataType::Float32, {1, hidden, -1}),
                                                              array("encoder_length", DataType::Int32, {1})}));
    set.encoder->define(
        "main", [spec, hidden](const FeatureProvider& in, ModelState*) -> Result<DictionaryFeatureProvider> {
          const MultiArray& mel = *in.featureValue("mel")->multiArray();
          const int frames = static_cast<int>(mel.shape()[2]);
          const int melLength = static_cast<int>(in.featureValue("mel_length")->multiArray()->value(0));
          // The hook also gets the number of frames present, so a test can report a length that
          // differs from mel_length; without it the length passes through unchanged.
          const int length = spec.encoderLength ? spec.encoderLength(melLength, frames) : melLength;
          auto enc = MultiArray::make({1, hidden, frames}, DataType::Float32);
          if (!enc) return fail(enc.error());
          // Hidden axis 1: unit 0 of frame t lies at t.
          std::copy(mel.dataAs<const float>(), mel.dataAs<const float>() + frames, enc->dataAs<float>());
          DictionaryFeatureProvider out;
          out.set("encoder", *enc);
          auto len = scalarArray({1}, DataType::Int32, length);
          if (!len) return fail(len.error());
          out.set("encoder_length", *len);
          return out;
        });
  }

  set.decoder = std::make_shared<InProcessModel>(
      describe({array("targets", DataType::Int32, {1, 1}), array("target_length", DataType::Int32, {1}),
                array("h_in", DataType::Float32, {layers, 1, kDecoderWidth}),
                array("c_in", DataType::Float32, {layers, 1, kDecoderWidth})},
               {array("decoder", DataType::Float32, {1, kDecoderWidth, 1}),
                array("h_out", DataType::Float32, {layers, 1, kDecoderWidth}),
                array("c_out", DataType::Float32, {layers, 1, kDecoderWidth})}));
  // One decoder step. The state is written to clones, so the arrays the caller passed in keep
  // their values and the same step can be run again from them.
  set.decoder->define("main", [](const FeatureProvider& in, ModelState*) -> Result<DictionaryFeatureProvider> {
    const int token = static_cast<int>(in.featureValue("targets")->multiArray()->value(0));
    auto h = in.featureValue("h_in")->multiArray()->clone();
    if (!h) return fail(h.error());
    auto c = in.featureValue("c_in")->multiArray()->clone();
    if (!c) return fail(c.error());
    // h remembers the last token; c counts decoder steps.
    h->setValue(0, token);
    c->setValue(0, c->value(0) + 1);
    auto projection = MultiArray::make({1, kDecoderWidth, 1}, DataType::Float32);
    if (!projection) return fail(projection.error());
    // This is how the joint learns the last token: it reads element 0 of the projection as
    // decoder_step.
    projection->setValue(0, token);
    DictionaryFeatureProvider out;
    out.set("decoder", *projection);
    out.set("h_out", *h);
    out.set("c_out", *c);
    return out;
  });

  std::vector<FeatureDescription> jointOutputs{array("token_id", DataType::Int32, {1, 1, 1}),
                                               array("token_prob", DataType::Float32, {1, 1, 1}),
                                               array("duration", DataType::Int32, {1, 1, 1})};
  // The top-K features are declared only when asked for, and the joint function sets them under
  // the same condition, so description and output agree.
  if (spec.topK > 0) {
    jointOutputs.push_back(array("top_k_ids", DataType::Int32, {1, 1, spec.topK}));
    jointOutputs.push_back(array("top_k_logits", DataType::Float32, {1, 1, spec.topK}));
  }
  set.joint =
      std::make_shared<InProcessModel>(describe({array("encoder_step", DataType::Float32, {1, hidden, 1}),
                                                 array("decoder_step", DataType::Float32, {1, kDecoderWidth, 1})},
                                                jointOutputs));
  set.joint->define("main", [spec, blank](const FeatureProvider& in, ModelState*) -> Result<DictionaryFeatureProvider> {
    const double level = in.featureValue("encoder_step")->multiArray()->value(0);
    const int last = static_cast<int>(in.featureValue("decoder_step")->multiArray()->value(0));
    int code = static_cast<int>(std::lround(level * spec.scale));
    // Keeps the code below the blank id, so a loud frame cannot pass for the blank. With scale
    // 1000 a level of 0.042 gives 42, and a level too high for the vocabulary gives blank - 1.
    code = std::clamp(code, 0, blank - 1);
    // Code 0 is silence. A code equal to the last token fed to the decoder gives the blank, so a
    // stretch of several frames at 0.042 yields 42 once and blanks after it.
    const bool emit = code > 0 && code != last;
    const int token = emit ? code : blank;
    DictionaryFeatureProvider out;
    // The values are held as double so that one table can carry integer and float outputs;
    // scalarArray stores each in its declared type.
    for (auto [name, type, v] :
         {std::tuple{"token_id", DataType::Int32, double(token)},
          {"token_prob", DataType::Float32, double(spec.probability)},
          {"duration", DataType::Int32, double(emit ? spec.durationBin : spec.blankDurationBin)}}) {
      auto a = scalarArray({1, 1, 1}, type, v);
      if (!a) return fail(a.error());
      out.set(name, *a);
    }
    if (spec.topK > 0) {
      auto ids = MultiArray::make({1, 1, spec.topK}, DataType::Int32);
      auto logits = MultiArray::make({1, 1, spec.topK}, DataType::Float32);
      if (!ids || !logits) return fail(asrError(AsrError::ProcessingFailed, "top-k"));
      for (int k = 0; k < spec.topK; ++k) {
        const bool first = k == 0;
        // At k = 0 this wraps to a huge value, which does no harm because e is read only when
        // first is false. Candidate k comes from entry k - 1 of the extras.
        const std::size_t e = static_cast<std::size_t>(k - 1);
        // Short extra lists are filled up: missing candidates become the blank, and missing logits
        // become -10, far below the chosen token's 5.
        ids->setValue(k, first ? token : (e < spec.extraCandidates.size() ? spec.extraCandidates[e] : blank));
        logits->setValue(k, first ? 5.0 : (e < spec.extraLogits.size() ? spec.extraLogits[e] : -10.0));
      }
      out.set("top_k_ids", *ids);
      out.set("top_k_logits", *logits);
    }
    return out;
  });
  return set;
}

Vocabulary makeTestVocabulary(AsrModelVersion version) {
  Vocabulary v;
  // The three bytes are the UTF-8 form of the word mark U+2581, so each entry reads as a word of
  // its own.
  for (int id = 0; id < blankId(version); ++id) v[id] = "\xE2\x96\x81w" + std::to_string(id);
  // Has to follow the loop, which would overwrite it. The remainder keeps the id below the blank
  // for smaller vocabularies: a blank of 1024 would put the full stop at 715.
  v[7883 % blankId(version)] = ".";
  return v;
}

// For a fused front end the encoder stays null here too.
AsrModels makeTestAsrModels(const TestModelSpec& spec) {
  TestModelSet s = makeTestModels(spec);
  AsrModels m;
  m.preprocessor = s.preprocessor;
  m.encoder = s.encoder;
  m.decoder = s.decoder;
  m.joint = s.joint;
  m.vocabulary = makeTestVocabulary(spec.version);
  m.version = spec.version;
  return m;
}

// The inverse of the joint's rounding, so scale must equal the spec's scale. With 1000, the
// stretch (42, 2) becomes 2560 samples of 0.042, which round back to 42 in both frames.
std::vector<float> tokenAudio(const std::vector<std::pair<int, int>>& stretches, double scale) {
  std::vector<float> out;
  for (auto [token, frames] : stretches) {
    out.insert(out.end(), static_cast<std::size_t>(frames) * 1280, static_cast<float>(token / scale));
  }
  return out;
}

}  // namespace sonvexa::asr::testing
