/*
 * Runs one synthesis from text to audio samples. The prompt goes through the prefill model in one
 * call; its key and value caches are converted into a fresh decoder state, and its last scores
 * seed the loop. The loop then alternates sampleToken with one decode step, each step updating
 * that state, until the end token is drawn or the context is full. The tokens drawn are turned
 * into codes and passed to the codec in one call. Models and tokenizer are shared and only read,
 * while the state, arrays and random generator belong to the single call.
 */
#include "speech/tts/neutts/neutts_synthesizer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#include "speech/foundation/ml/runtime/tensor.h"
#include "speech/tts/common/split_mix64.h"
#include "speech/tts/neutts/neutts_constants.h"
#include "speech/tts/neutts/neutts_prompt.h"

namespace sonvexa::tts {

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The numeric codes by which the model format names element types, as the error text gives them.
int dataTypeCode(DataType type) {
  switch (type) {
    case DataType::Float16: return 65552;
    case DataType::Float32: return 65568;
    case DataType::Float64: return 65600;
    case DataType::Int32: return 131104;
  }
  return 0;
}

Result<MultiArray> intArray(const Shape& shape) {
  auto a = MultiArray::make(shape, DataType::Int32);
  if (!a) return neuTtsFailure(NeuTtsError::PredictionFailed, "cannot make an input array: " + a.error().message);
  return a;
}

// Puts the stage name before the model's message, as in "codec: ...", because the prefill, decode
// and codec stages share one error kind.
Error stageFailure(std::string_view stage, const Error& e) {
  return neuTtsError(NeuTtsError::PredictionFailed, std::string(stage) + ": " + e.message);
}

}  // namespace

// Keeps the k best scores in unsorted slots, turns them into probabilities and draws one. With
// scores {1, 3, 2}, topK 2 and temperature 1, the slots end as token 2 (score 2) and token 1
// (score 3), with probabilities of about 0.27 and 0.73. A draw of 0.5 passes the first slot and
// returns token 1; a draw of 0.2 returns token 2.
int NeuTtsSynthesizer::sampleToken(std::span<const float> logits, int topK, std::optional<int> suppress,
                                   std::uint64_t& state, float temperature) {
  const size_t k = static_cast<size_t>(std::max(topK, 1));
  // An id of -1 marks a slot that has not been filled, which happens when there are fewer usable
  // scores than k.
  std::vector<int> ids(k, -1);
  std::vector<float> scores(k, -std::numeric_limits<float>::infinity());
  size_t weakest = 0;
  for (size_t t = 0; t < logits.size(); ++t) {
    // A suppressed token never enters the slots, so its share of the probability goes to the
    // others. The test for a negative value keeps a converted -1 from matching an index.
    if (suppress && static_cast<size_t>(*suppress) == t && *suppress >= 0) continue;
    const float s = logits[t];
    // `weakest` points at the lowest kept score, so one comparison decides whether a token enters.
    // The comparison is strict, so on a tie with the weakest the earlier token stays.
    if (!(s > scores[weakest])) continue;  // also keeps NaN out
    ids[weakest] = static_cast<int>(t);
    scores[weakest] = s;
    weakest = 0;
    for (size_t i = 1; i < k; ++i)
      if (scores[i] < scores[weakest]) weakest = i;
  }
  float m = -std::numeric_limits<float>::infinity();
  for (float s : scores) m = std::max(m, s);
  // Zero or negative temperatures are raised to a tiny positive value, which avoids dividing by
  // zero and makes the choice practically greedy: a score 0.1 below the best gets a weight of
  // exp(-100000), which is 0.
  const float T = temperature <= 0.000001f ? 0.000001f : temperature;
  const float inverse = 1.0f / T;
  std::vector<float> weights(k, 0.0f);
  float sum = 0.0f;
  for (size_t i = 0; i < k; ++i) {
    // Subtracting the maximum makes the largest exponent 0, so finite scores cannot overflow exp
    // and the best token has weight 1 before scaling.
    if (ids[i] >= 0) weights[i] = std::exp((scores[i] - m) * inverse);
    sum += weights[i];
  }
  // When no slot was filled the sum is 0 and ids[0] is still -1, which synthesize turns into an
  // error. The random state is left untouched on this path.
  if (!(sum > 0.0f)) return ids[0];
  for (float& w : weights) w /= sum;
  SplitMix64 generator{state};
  float u = static_cast<float>(generator.nextUnit());
  // The advanced state goes back to the caller, so successive draws in one run differ while the
  // same seed repeats the same sequence.
  state = generator.state;
  for (size_t i = 0; i < k; ++i) {
    u -= weights[i];
    if (u <= 0.0f) return ids[i];
  }
  return ids[k - 1];
}

Result<std::vector<float>> NeuTtsSynthesizer::floatArray(const MultiArray& array) {
  const DataType type = array.dataType();
  if (type != DataType::Float16 && type != DataType::Float32)
    return neuTtsFailure(NeuTtsError::MissingOutput, "unexpected dataType " + std::to_string(dataTypeCode(type)));
  const auto n = static_cast<size_t>(array.count());
  std::vector<float> out(n);
  // With gaps or another stride in memory a block copy would pick up wrong values, so elements are
  // read one at a time by logical index.
  if (!array.isContiguous()) {
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<float>(array.value(static_cast<std::int64_t>(i)));
  } else if (type == DataType::Float16) {
    runtime::halfToFloat(array.dataAs<const std::uint16_t>(), out.data(), n);
  } else if (n > 0) {
    std::memcpy(out.data(), array.data(), n * sizeof(float));
  }
  return out;
}

// Both sources are checked before anything is written, but each target is checked only when its
// turn comes. A failure can therefore leave earlier layers filled, and the state must then be
// discarded, as synthesize does by returning.
Result<void> NeuTtsSynthesizer::loadKvCache(ModelState& state, const MultiArray& keys, const MultiArray& values) {
  using namespace NeuTtsConstants;
  const MultiArray* first = state.buffer("kv_k_0");
  if (!first) return neuTtsFailure(NeuTtsError::InvalidCache, "the decoder state has no buffer kv_k_0");
  // The size of the first key buffer sets the block size that every other buffer has to match.
  const std::int64_t block = first->count();
  // The caches are read as raw float32 blocks, so their type, layout and size must be exact.
  for (const auto* source : {&keys, &values}) {
    if (source->dataType() != DataType::Float32 || !source->isContiguous() || source->count() != block * layerCount)
      return neuTtsFailure(NeuTtsError::InvalidCache,
                           "the prefill cache must hold " + std::to_string(layerCount) +
                               " contiguous float32 blocks of " + std::to_string(block) + " values, not " +
                               std::string(dataTypeName(source->dataType())) + " " + describeShape(source->shape()));
  }
  for (int layer = 0; layer < layerCount; ++layer) {
    for (const auto& [prefix, source] : {std::pair{"kv_k_", &keys}, std::pair{"kv_v_", &values}}) {
      const std::string name = prefix + std::to_string(layer);
      MultiArray* target = state.buffer(name);
      if (!target || target->dataType() != DataType::Float16 || !target->isContiguous() || target->count() != block)
        return neuTtsFailure(NeuTtsError::InvalidCache, "the decoder state buffer " + name + " is missing or not " +
                                                            std::to_string(block) + " contiguous float16 values");
      // Layer i starts at i * block: with blocks of 1000 values, layer 3 is read from 3000 up to
      // 3999.
      runtime::floatToHalf(source->dataAs<const float>() + static_cast<std::ptrdiff_t>(layer) * block,
                           target->dataAs<std::uint16_t>(), static_cast<size_t>(block));
    }
  }
  return {};
}

Result<std::vector<float>> NeuTtsSynthesizer::decodeAudio(const std::vector<int>& codes) const {
  // Codes beyond the limit are dropped without an error: of 2100 codes the first 2000 become
  // sound, while Output::codeCount still says 2100.
  const size_t n = std::min(codes.size(), static_cast<size_t>(NeuTtsConstants::maxCodecCodes));
  auto input = intArray({1, static_cast<std::int64_t>(n)});
  if (!input) return fail(input.error());
  // The data pointer of an empty vector may be null, so the copy is skipped for zero codes.
  if (n > 0) std::memcpy(input->data(), codes.data(), n * sizeof(int));
  auto out = m_models.codec->predict(DictionaryFeatureProvider({{"codes", FeatureValue(*input)}}));
  if (!out) return fail(stageFailure("codec", out.error()));
  const MultiArray* audio = out->multiArray("audio");
  if (!audio) return neuTtsFailure(NeuTtsError::MissingOutput, "audio");
  return floatArray(*audio);
}

Result<NeuTtsSynthesizer::Output> NeuTtsSynthesizer::synthesize(std::string_view text, std::string_view speaker,
                                                                std::string_view emotion, float temperature, int topK,
                                                                std::uint64_t seed) const {
  using namespace NeuTtsConstants;
  // Checked before the name becomes part of a path.
  if (std::find(speakers.begin(), speakers.end(), speaker) == speakers.end())
    return neuTtsFailure(NeuTtsError::UnknownSpeaker, std::string(speaker));
  // The sample is read from disk on each call, so the file has to stay in place after the models
  // are loaded.
  auto reference = NeuTtsPrompt::loadSpeakerReference(m_models.repoDir / "samples" / (std::string(speaker) + ".json"));
  if (!reference) return fail(reference.error());
  const NeuTtsBpeTokenizer& tokenizer = *m_models.tokenizer;
  auto prompt = NeuTtsPrompt::build(tokenizer, text, *reference, emotion);
  if (!prompt) return fail(prompt.error());
  const int promptLength = static_cast<int>(prompt->size());
  // Looked up before any model runs, so a tokenizer without the end token fails early instead of
  // after the prefill.
  const auto endToken = tokenizer.lookup(NeuTtsPrompt::speechGenerationEnd);
  if (!endToken) return neuTtsFailure(NeuTtsError::MissingSpecialToken, std::string(NeuTtsPrompt::speechGenerationEnd));

  Output output;
  // Prefill: the whole prompt at once, zero-padded to the fixed window.
  const auto prefillStart = Clock::now();
  std::vector<float> logits;
  // A new state for each call keeps concurrent runs on the shared decode model from mixing their
  // caches. Making it counts towards prefillSeconds.
  auto state = m_models.decode->makeState();
  if (!state) return fail(stageFailure("decode", state.error()));
  {
    auto ids = intArray({1, prefillLength});
    auto length = intArray({1});
    if (!ids) return fail(ids.error());
    if (!length) return fail(length.error());
    // build refuses prompts longer than prefillLength, which is what keeps this copy inside the
    // array.
    std::memcpy(ids->data(), prompt->data(), prompt->size() * sizeof(int));
    // Tells the model where the real prompt ends, since the array always has the full window
    // length.
    length->dataAs<std::int32_t>()[0] = promptLength;
    auto out = m_models.prefill->predict(
        DictionaryFeatureProvider({{"input_ids", FeatureValue(*ids)}, {"input_len", FeatureValue(*length)}}));
    if (!out) return fail(stageFailure("prefill", out.error()));
    const MultiArray* last = out->multiArray("logits_last");
    const MultiArray* keys = out->multiArray("kv_k");
    const MultiArray* values = out->multiArray("kv_v");
    if (!last || !keys || !values) return neuTtsFailure(NeuTtsError::MissingOutput, "logits_last/kv_k/kv_v");
    // Taken before the caches are copied, and the decode clock starts after this block, so the
    // copying counts in neither time.
    output.prefillSeconds = secondsSince(prefillStart);
    // The prefill's own caches are dropped at the end of this block, once copied into the state.
    if (auto loaded = loadKvCache(*state, *keys, *values); !loaded) return fail(loaded.error());
    auto scores = floatArray(*last);
    if (!scores) return fail(scores.error());
    logits = std::move(*scores);
  }

  const auto decodeStart = Clock::now();
  std::uint64_t generator = seed;
  auto inputId = intArray({1, 1});
  auto position = intArray({1});
  if (!inputId) return fail(inputId.error());
  if (!position) return fail(position.error());
  // The provider is built once, and the loop overwrites the two arrays in place. This relies on
  // the feature values sharing storage with inputId and position.
  DictionaryFeatureProvider stepInputs({{"input_ids", FeatureValue(*inputId)}, {"cur_len", FeatureValue(*position)}});
  std::vector<int> generated;
  // The prompt fills positions 0 to promptLength - 1, so the first new token goes to position
  // promptLength.
  for (int pos = promptLength;; ++pos) {
    // With a minimum of 3, the first three draws exclude the end token and the fourth is the first
    // that may end the run.
    const bool endAllowed = static_cast<int>(generated.size()) >= minNewTokens;
    const int token =
        sampleToken(logits, topK, endAllowed ? std::nullopt : std::optional<int>(*endToken), generator, temperature);
    if (token < 0) return neuTtsFailure(NeuTtsError::PredictionFailed, "decode: the scores hold no number to sample");
    generated.push_back(token);
    // The end token is already in `generated`, so it is counted, but it is not fed to the decoder.
    if (token == *endToken) break;
    inputId->dataAs<std::int32_t>()[0] = token;
    position->dataAs<std::int32_t>()[0] = pos;
    auto out = m_models.decode->predict(stepInputs, *state);
    if (!out) return fail(stageFailure("decode", out.error()));
    const MultiArray* next = out->multiArray("logits");
    if (!next) return neuTtsFailure(NeuTtsError::MissingOutput, "logits");
    auto scores = floatArray(*next);
    if (!scores) return fail(scores.error());
    logits = std::move(*scores);
    // The last position the cache can take is maxContext - 2.
    if (pos + 1 == maxContext - 1) break;
  }
  output.decodeSeconds = secondsSince(decodeStart);
  output.generatedTokens = static_cast<int>(generated.size());

  auto codes = NeuTtsPrompt::speechCodes(generated, tokenizer);
  if (!codes) return fail(codes.error());
  // A run can produce tokens and still no code, when none of them lies in the speech range; it is
  // reported as an error instead of giving empty audio.
  if (codes->empty()) return neuTtsFailure(NeuTtsError::NoSpeechGenerated, "");
  output.codeCount = static_cast<int>(codes->size());
  const auto codecStart = Clock::now();
  auto audio = decodeAudio(*codes);
  if (!audio) return fail(audio.error());
  output.codecSeconds = secondsSince(codecStart);
  output.samples = std::move(*audio);
  return output;
}

}  // namespace sonvexa::tts
