/*
 * Turns text into audio samples by running four models in sequence around a token sampling loop.
 * The prefill model consumes the whole framed prompt and yields the first logits, attention rows
 * and cache; the cache seeds the decode state, after which each sampled token is fed back for the
 * next logits. Two batch rows run side by side throughout, conditional first and unconditional
 * second, and are merged before sampling. The collected speech tokens then pass through flow and
 * vocoder. One generator serves sampling, flow and vocoder in that order, so an added or removed
 * draw changes everything after it.
 */
#include "speech/tts/chatterbox/chatterbox_synthesizer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <set>

#include "speech/tts/chatterbox/chatterbox_alignment_analyzer.h"
#include "speech/tts/chatterbox/chatterbox_audio_stage.h"
#include "speech/tts/frontend/unicode_text.h"

namespace sonvexa::tts {

namespace {

using Clock = std::chrono::steady_clock;
namespace K = ChatterboxConstants;

constexpr int kAttentionHeads = 3;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

Unexpected processing(std::string text) {
  return chatterboxFailure(ChatterboxError::ProcessingFailed, std::move(text));
}

// Adds to dst rather than overwriting it, which lets token and position embeddings be summed by
// successive calls. The caller guarantees room for a.size() floats.
void addRow(float* dst, std::span<const float> a) {
  for (size_t i = 0; i < a.size(); ++i) dst[i] += a[i];
}

struct Outputs {
  std::vector<float> logits;
  std::vector<std::vector<float>> rows;
};

// Guided logits: conditional row plus the weighted difference to the unconditional one.
std::vector<float> guided(const std::vector<float>& logits, float cfgWeight) {
  // With c = 2, u = 1 and a weight of 0.5 the result is 2 + 0.5 × (2 - 1) = 2.5. A weight of 0
  // returns the conditional row unchanged.
  std::vector<float> g(K::outputVocabSize);
  for (int i = 0; i < K::outputVocabSize; ++i) {
    const float c = logits[static_cast<size_t>(i)];
    const float u = logits[static_cast<size_t>(K::outputVocabSize + i)];
    g[static_cast<size_t>(i)] = c + cfgWeight * (c - u);
  }
  return g;
}

// Attention rows averaged over the three alignment heads: head h, row r, key k at
// h × rowsPerHead × 1024 + r × 1024 + k.
Result<std::vector<std::vector<float>>> alignmentRows(const MultiArray& array, int rowsPerHead, int length) {
  auto values = readMultiArray(array);
  if (!values) return fail(values.error());
  const size_t headStride = static_cast<size_t>(rowsPerHead) * K::maxContext;
  // Rows are laid out at the full context width whatever `length` is, so the size test uses the
  // full stride and the loop copies just the first `length` keys of each row.
  if (length > K::maxContext || values->size() < kAttentionHeads * headStride)
    return processing("alignment output of " + std::to_string(values->size()) + " values is too small");
  std::vector<std::vector<float>> rows(static_cast<size_t>(rowsPerHead),
                                       std::vector<float>(static_cast<size_t>(length)));
  for (int r = 0; r < rowsPerHead; ++r)
    for (int k = 0; k < length; ++k) {
      float sum = 0.0f;
      for (int h = 0; h < kAttentionHeads; ++h)
        sum += (*values)[static_cast<size_t>(h) * headStride + static_cast<size_t>(r) * K::maxContext +
                         static_cast<size_t>(k)];
      rows[static_cast<size_t>(r)][static_cast<size_t>(k)] = sum / 3.0f;
    }
  return rows;
}

// Guarantees the two full vocabulary rows that guided() indexes without a check of its own. Extra
// values are tolerated and ignored.
Result<std::vector<float>> readLogits(const MultiArray& array) {
  auto values = readMultiArray(array);
  if (!values) return fail(values.error());
  if (values->size() < 2 * static_cast<size_t>(K::outputVocabSize))
    return processing("logits output of " + std::to_string(values->size()) + " values is too small");
  return values;
}

}  // namespace

// Works on a copy of the logits, and each filter renormalizes the probabilities before the next
// stage. Non-empty logits cost exactly one draw from rng, whatever the filters remove; empty
// logits return 0 without drawing.
int ChatterboxSynthesizer::sampleToken(std::span<const float> logits, const std::vector<int>& history,
                                       ChatterboxRandom& rng, float temperature, float repetitionPenalty, float minP,
                                       float topP) {
  std::vector<float> x(logits.begin(), logits.end());
  if (x.empty()) return 0;
  if (repetitionPenalty != 1.0f) {
    // A set, so a token that occurs many times in the history is penalized just once.
    const std::set<int> seen(history.begin(), history.end());
    for (int t : seen) {
      if (t < 0 || static_cast<size_t>(t) >= x.size()) continue;
      float& v = x[static_cast<size_t>(t)];
      // The sign decides the operation so that a penalty above 1 lowers the score either way: with
      // a penalty of 2, a logit of 3 becomes 1.5 and -3 becomes -6. Dividing a negative logit
      // would raise it.
      v = v < 0 ? v * repetitionPenalty : v / repetitionPenalty;
    }
  }
  if (temperature != 1.0f) {
    // The floor avoids a division by zero; a temperature of 0 then scales by about a million,
    // which makes the choice practically greedy.
    const float scale = 1.0f / std::max(temperature, 1e-6f);
    for (float& v : x) v *= scale;
  }
  float m = -std::numeric_limits<float>::infinity();
  for (float v : x) m = std::max(m, v);
  std::vector<float> p(x.size());
  float sum = 0.0f;
  for (size_t i = 0; i < x.size(); ++i) {
    // Subtracting the maximum keeps each exponent at or below zero, so exp cannot overflow, and
    // the ratios between probabilities stay the same.
    p[i] = std::exp(x[i] - m);
    sum += p[i];
  }
  for (float& v : p) v /= sum;
  if (minP > 0.0f) {
    float top = 0.0f;
    for (float v : p) top = std::max(top, v);
    float kept = 0.0f;
    for (float& v : p) {
      // The threshold is relative to the best token. For p = {0.6, 0.3, 0.1} and minP = 0.2 the
      // limit is 0.12, so the last entry goes and the others become 0.667 and 0.333. With minP up
      // to 1 the best token survives, which keeps `kept` above zero.
      if (v < minP * top) v = 0.0f;
      kept += v;
    }
    for (float& v : p) v /= kept;
  }
  if (topP < 1.0f) {
    std::vector<size_t> order(p.size());
    std::iota(order.begin(), order.end(), size_t{0});
    // Sorts indices, not values, because p must stay addressed by token id. Stability puts equal
    // probabilities in id order, so ties are cut the same way on each run.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return p[a] > p[b]; });
    float running = 0.0f;
    size_t cut = order.size();
    for (size_t i = 0; i < order.size(); ++i) {
      running += p[order[i]];
      // The token that crosses the limit is kept. For sorted p = {0.5, 0.3, 0.15, 0.05} and topP =
      // 0.9 the running sum reaches 0.95 at the third entry, so cut = 3 and the survivors are
      // divided by 0.95. If rounding keeps the sum below topP, cut stays at the full size and
      // nothing is dropped.
      if (running >= topP) {
        cut = i + 1;
        break;
      }
    }
    for (size_t i = cut; i < order.size(); ++i) p[order[i]] = 0.0f;
    for (float& v : p) v /= running;
  }
  float target = static_cast<float>(rng.uniform());
  int lastPositive = -1;
  for (size_t i = 0; i < p.size(); ++i) {
    // Skips filtered tokens; otherwise a draw of exactly 0 would select the first entry even when
    // its probability had been set to zero.
    if (!(p[i] > 0.0f)) continue;
    lastPositive = static_cast<int>(i);
    // Walks the cumulative distribution in id order: with p = {0.5, 0.5} and a draw of 0.7, the
    // remainder is 0.2 after id 0 and negative after id 1, so id 1 is chosen.
    target -= p[i];
    if (target <= 0.0f) return static_cast<int>(i);
  }
  // Rounding can leave a small positive remainder after the last entry; the last token with any
  // probability is then taken.
  return std::max(lastPositive, 0);
}

// Inputs are validated before any model runs, and the first failing stage ends the call with its
// error. The decode state, generator and history are local to the call, so nothing carries over
// from one synthesis to the next.
Result<ChatterboxSynthesisResult> ChatterboxSynthesizer::synthesize(const std::string& text,
                                                                    const std::string& languageIn,
                                                                    const ChatterboxSampling& sampling) const {
  const std::string language = text::lowercased(languageIn);
  if (!K::supportedLanguages().count(language))
    return chatterboxFailure(ChatterboxError::UnsupportedLanguage, language);
  const ChatterboxModels& m = m_models;
  if (!m.prefill || !m.decode || !m.flow || !m.vocoder || !m.tokenizer || !m.tables || !m.voice)
    return processing("models unavailable");
  const ChatterboxTables& tables = *m.tables;
  const ChatterboxVoice& voice = *m.voice;
  // The loader checks these once; a model set put together elsewhere must not make the prompt
  // copies below run past an array.
  if (auto fits = tables.checkDimensions(voice); !fits) return fail(fits.error());

  std::vector<int> tokens{K::startTextToken};
  for (int id : m.tokenizer->encode(ChatterboxTokenizer::normalize(text), language)) tokens.push_back(id);
  tokens.push_back(K::stopTextToken);
  const int n = static_cast<int>(tokens.size());
  const int condRows = static_cast<int>(voice.condEmb.rows);
  // Filled positions of the window: conditioning, text with its start and stop tokens, and two
  // begin-of-speech slots. With 34 conditioning rows and 10 text tokens L is 46. The limit on L
  // also keeps n within the text position table, which checkDimensions requires to have at least
  // prefillLength rows.
  const int L = condRows + n + 2;
  if (L > K::prefillLength) return fail(chatterboxTextTooLong(n, K::prefillLength - 2 - condRows));
  for (int id : tokens)
    if (id < 0 || id >= tables.textEmb.rows)
      return processing("text token " + std::to_string(id) + " has no embedding row");

  // Prefill window: conditioning, text (with and without text embeddings for the two guidance
  // rows), then two begin-of-speech positions.
  constexpr int64_t H = K::hiddenSize;
  auto embeds = MultiArray::make({2, K::prefillLength, H}, DataType::Float32);
  if (!embeds) return fail(embeds.error());
  for (int batch = 0; batch < 2; ++batch) {
    float* base = embeds->dataAs<float>() + static_cast<int64_t>(batch) * K::prefillLength * H;
    std::copy(voice.condEmb.values.begin(), voice.condEmb.values.end(), base);
    for (int j = 0; j < n; ++j) {
      float* dst = base + (condRows + j) * H;
      // Batch 1 gets positions without token embeddings, which makes it the unconditional row that
      // guided() subtracts.
      if (batch == 0) addRow(dst, tables.textEmb.row(tokens[static_cast<size_t>(j)]));
      addRow(dst, tables.textPos.row(j));
    }
    for (int s = 0; s < 2; ++s) {
      float* dst = base + (condRows + n + s) * H;
      addRow(dst, tables.speechEmb.row(K::startSpeechToken));
      // Both begin-of-speech slots use speech position 0, so the first sampled token takes
      // position 1 in the loop below.
      addRow(dst, tables.speechPos.row(0));
    }
  }
  auto inputLen = MultiArray::make({1}, DataType::Int32);
  if (!inputLen) return fail(inputLen.error());
  inputLen->dataAs<int32_t>()[0] = L;

  ChatterboxSynthesisResult result;
  const auto prefillStart = Clock::now();
  DictionaryFeatureProvider prefillInputs;
  prefillInputs.set("inputs_embeds", *embeds);
  prefillInputs.set("input_len", *inputLen);
  auto prefilled = m.prefill->predict(prefillInputs);
  if (!prefilled) return fail(prefilled.error());
  const MultiArray* logitsOut = prefilled->multiArray("logits");
  const MultiArray* alignOut = prefilled->multiArray("align_attn");
  const MultiArray* keys = prefilled->multiArray("kv_k");
  const MultiArray* values = prefilled->multiArray("kv_v");
  if (!logitsOut || !alignOut || !keys || !values) return processing("prefill outputs missing");
  result.prefillSeconds = secondsSince(prefillStart);

  auto state = m.decode->makeState();
  if (!state) return fail(state.error());
  // Has to precede the first decode call, which continues from the prompt held in this cache.
  if (auto loaded = loadKVCache(*state, *keys, *values, m_geometry.layers, m_geometry.blockSize); !loaded)
    return fail(loaded.error());
  const auto decodeStart = Clock::now();

  ChatterboxAlignmentAnalyzer analyzer(condRows, condRows + n, K::stopSpeechToken);
  // Keeps cur_len, the speech position and the attention length inside the model's context, since
  // each sampled token takes one more slot after the L prompt positions.
  const int cap = std::min(K::maxContext - L - 1, K::maxNewTokens);
  // Starts with the begin-of-speech token so that history.back() is valid on the first step. That
  // token is therefore also subject to the repetition penalty.
  std::vector<int> history{K::startSpeechToken};
  std::vector<int> speech;
  ChatterboxRandom rng(sampling.seed);

  auto logits = readLogits(*logitsOut);
  if (!logits) return fail(logits.error());
  // The prefill output carries two attention rows per head, while each decode step carries one.
  auto rows = alignmentRows(*alignOut, 2, L);
  if (!rows) return fail(rows.error());

  auto stepEmbeds = MultiArray::make({2, 1, H}, DataType::Float32);
  if (!stepEmbeds) return fail(stepEmbeds.error());
  auto curLen = MultiArray::make({1}, DataType::Int32);
  if (!curLen) return fail(curLen.error());

  int sampled = 0;
  for (int k = 0;; ++k) {
    // Sampling step on the latest output.
    auto g = guided(*logits, sampling.cfgWeight);
    // Runs before the draw and receives the same mutable g that sampleToken then reads, along with
    // the token chosen in the previous step.
    analyzer.step(g, *rows, history.back());
    const int token =
        sampleToken(g, history, rng, sampling.temperature, sampling.repetitionPenalty, sampling.minP, sampling.topP);
    history.push_back(token);
    ++sampled;
    // The stop token counts in `sampled` and enters the history, but leaves the loop before it
    // could reach `speech`.
    if (token == K::stopSpeechToken) break;
    // Ids at or above speechVocabSize, other than stop, are withheld from the flow model yet still
    // fed back to the decoder, so history and speech can differ in length.
    if (token < K::speechVocabSize) speech.push_back(token);
    if (token >= tables.speechEmb.rows) return processing("token " + std::to_string(token) + " has no embedding row");

    // Feed it back: the same vector in both guidance rows.
    float* e = stepEmbeds->dataAs<float>();
    // addRow accumulates and this array is reused on each step, so the previous token's embedding
    // must be cleared first.
    std::fill_n(e, 2 * H, 0.0f);
    for (int b = 0; b < 2; ++b) {
      addRow(e + b * H, tables.speechEmb.row(token));
      addRow(e + b * H, tables.speechPos.row(k + 1));
    }
    // Number of positions already in the cache. With L = 46 the first fed token (k = 0) has
    // cur_len 46 and speech position 1, and its attention row then covers 47 keys.
    curLen->dataAs<int32_t>()[0] = L + k;
    DictionaryFeatureProvider decodeInputs;
    decodeInputs.set("inputs_embeds", *stepEmbeds);
    decodeInputs.set("cur_len", *curLen);
    auto decoded = m.decode->predict(decodeInputs, *state);
    if (!decoded) return fail(decoded.error());
    const MultiArray* stepLogits = decoded->multiArray("logits");
    const MultiArray* stepAlign = decoded->multiArray("align_attn");
    if (!stepLogits || !stepAlign) return processing("decode outputs missing");
    if (sampled == cap) break;  // the cap reached: this output is not sampled
    logits = readLogits(*stepLogits);
    if (!logits) return fail(logits.error());
    rows = alignmentRows(*stepAlign, 1, L + k + 1);
    if (!rows) return fail(rows.error());
  }
  result.decodeSeconds = secondsSince(decodeStart);
  result.decodeSteps = sampled;
  if (speech.empty()) return processing("no speech tokens generated");
  const int prompt = static_cast<int>(voice.promptTokens.size());
  // Prompt and generated tokens share one fixed flow bucket, so a longer voice prompt leaves less
  // room for speech.
  if (prompt + static_cast<int>(speech.size()) > K::flowTokenBucket)
    return fail(chatterboxGenerationTooLong(static_cast<int64_t>(speech.size()), K::flowTokenBucket - prompt));

  const ChatterboxAudioStage stage{*m.flow, *m.vocoder, voice, K::flowTokenBucket, K::melFrameBucket};
  const auto flowStart = Clock::now();
  auto mel = stage.runFlow(speech, rng);
  if (!mel) return fail(mel.error());
  result.flowSeconds = secondsSince(flowStart);
  const auto vocoderStart = Clock::now();
  // Two mel frames per speech token, the ratio the voice prompt must also satisfy: 100 tokens ask
  // for 200 frames. This has to follow runFlow, both for its mel input and for its place in the
  // random sequence.
  auto samples = stage.runVocoder(*mel, 2 * static_cast<int>(speech.size()), rng);
  if (!samples) return fail(samples.error());
  result.vocoderSeconds = secondsSince(vocoderStart);
  result.samples = std::move(*samples);
  result.speechTokenCount = static_cast<int>(speech.size());
  return result;
}

}  // namespace sonvexa::tts
