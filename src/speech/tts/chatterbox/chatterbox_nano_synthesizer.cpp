/*
 * Runs a whole synthesis on a loaded model set: normalized text becomes token ids, the ids become
 * one embedding window for the prefill model, and its key and value outputs seed the decode state.
 * The decode loop then alternates between sampling a token and feeding that token's embedding back
 * at the next position. The collected speech tokens go through the flow model and the vocoder. One
 * random generator serves sampling, flow and vocoder in that order, so moving or adding a draw
 * changes the audio a seed gives. Errors end the run at the stage where they occur.
 */
#include "speech/tts/chatterbox/chatterbox_nano_synthesizer.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "speech/tts/chatterbox/chatterbox_audio_stage.h"
#include "speech/tts/chatterbox/chatterbox_constants.h"
#include "speech/tts/chatterbox/chatterbox_stage_io.h"

namespace sonvexa::tts {

namespace {

namespace C = ChatterboxNanoConstants;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

Unexpected processingFailed(std::string text) {
  return chatterboxFailure(ChatterboxError::ProcessingFailed, std::move(text));
}

Result<MultiArray> int32Scalar(int64_t value) {
  auto a = MultiArray::make({1}, DataType::Int32);
  if (!a) return a;
  a->dataAs<int32_t>()[0] = static_cast<int32_t>(value);
  return a;
}

// Row `row` of a table copied into `out`; false when the table cannot supply it.
bool copyRow(const ChatterboxTable& table, int64_t row, float* out) {
  // The value count is checked as well as the row count, so a table whose declared rows exceed its
  // data cannot make the copy read past the end.
  if (table.cols != C::hiddenSize || row < 0 || row >= table.rows ||
      static_cast<int64_t>(table.values.size()) < (row + 1) * table.cols)
    return false;
  std::memcpy(out, table.values.data() + row * table.cols, sizeof(float) * C::hiddenSize);
  return true;
}

// The first logits row of an output: the model may give more, never fewer, values.
Result<std::vector<float>> logitsRow(const MultiArray& array) {
  auto values = readMultiArray(array);
  if (!values) return fail(values.error());
  if (values->size() < static_cast<size_t>(C::outputVocabSize))
    return processingFailed("logits hold " + std::to_string(values->size()) + " values, fewer than " +
                            std::to_string(C::outputVocabSize));
  values->resize(C::outputVocabSize);
  return values;
}

}  // namespace

Result<MultiArray> ChatterboxNanoSynthesizer::makePrefillEmbeddings(const std::vector<int64_t>& tokens) const {
  const ChatterboxVoice& voice = *m_models.voice;
  const ChatterboxNanoTables& tables = *m_models.tables;
  const int64_t condRows = voice.condEmb.rows;
  // The extra 1 is the start-of-speech row that follows the text.
  if (condRows + static_cast<int64_t>(tokens.size()) + 1 > C::prefillLength)
    return processingFailed("prompt longer than the prefill window");
  auto embeds = MultiArray::make({1, C::prefillLength, C::hiddenSize}, DataType::Float32);
  if (!embeds) return embeds;
  float* out = embeds->dataAs<float>();
  // This check must precede the copy below, which takes its length from the voice's own value
  // count and would otherwise overrun the window.
  if (voice.condEmb.cols != C::hiddenSize ||
      static_cast<int64_t>(voice.condEmb.values.size()) != condRows * C::hiddenSize)
    return processingFailed("voice conditioning does not fit the model width");
  std::memcpy(out, voice.condEmb.values.data(), sizeof(float) * voice.condEmb.values.size());
  int64_t position = condRows;
  for (int64_t token : tokens) {
    if (!copyRow(tables.textEmb, token, out + position * C::hiddenSize))
      return processingFailed("text token " + std::to_string(token) + " has no embedding row");
    ++position;
  }
  if (!copyRow(tables.speechEmb, C::startSpeechToken, out + position * C::hiddenSize))
    return processingFailed("speech embedding table lacks the start token");
  return embeds;
}

// Overwrites the whole row of the step input, so nothing of the previous token remains and one
// buffer can serve the entire loop.
Result<void> ChatterboxNanoSynthesizer::writeStepEmbedding(MultiArray& input, int64_t token) const {
  if (!copyRow(m_models.tables->speechEmb, token, input.dataAs<float>()))
    return processingFailed("speech token " + std::to_string(token) + " has no embedding row");
  return {};
}

Result<ChatterboxSynthesisResult> ChatterboxNanoSynthesizer::synthesize(const std::string& text, float temperature,
                                                                        int topK, float topP, float repetitionPenalty,
                                                                        uint64_t seed) const {
  const ChatterboxVoice& voice = *m_models.voice;
  const std::vector<int64_t> tokens = m_models.tokenizer->encode(ChatterboxNanoTokenizer::normalize(text));
  const int64_t n = static_cast<int64_t>(tokens.size());
  const int64_t condRows = voice.condEmb.rows;
  const int64_t promptLength = condRows + n + 1;
  // Checked before any model runs, and reported with the number of tokens that would fit. With a
  // window of 512 and 100 conditioning rows, 512 - 1 - 100 leaves room for 411 text tokens.
  if (promptLength > C::prefillLength) return fail(chatterboxTextTooLong(n, C::prefillLength - 1 - condRows));

  ChatterboxSynthesisResult result;
  ChatterboxRandom rng(seed);
  const ChatterboxNanoSampling settings{temperature, topK, topP, repetitionPenalty};

  // Prefill.
  const auto prefillStart = Clock::now();
  auto embeds = makePrefillEmbeddings(tokens);
  if (!embeds) return fail(embeds.error());
  auto inputLength = int32Scalar(promptLength);
  if (!inputLength) return fail(inputLength.error());
  DictionaryFeatureProvider prefillInputs;
  prefillInputs.set("inputs_embeds", *embeds);
  // The window has a fixed size, so the model is told separately how many of its rows are prompt.
  prefillInputs.set("input_len", *inputLength);
  auto prefill = m_models.prefill->predict(prefillInputs);
  if (!prefill) return fail(prefill.error());
  const MultiArray* prefillLogits = prefill->multiArray("logits");
  const MultiArray* keys = prefill->multiArray("kv_k");
  const MultiArray* values = prefill->multiArray("kv_v");
  if (!prefillLogits || !keys || !values) return processingFailed("prefill outputs missing");
  result.prefillSeconds = secondsSince(prefillStart);

  // Cache transfer into a fresh decode state.
  auto state = m_models.decode->makeState();
  if (!state) return fail(state.error());
  if (auto r = loadKVCache(*state, *keys, *values, C::layerCount, C::kvBlockValues); !r) return fail(r.error());

  const auto decodeStart = Clock::now();
  // Bounded by both the context left after the prompt and the token limit. For a prompt of 120
  // rows the first bound is maxContext - 121.
  const int64_t stepCap = std::min<int64_t>(C::maxContext - promptLength - 1, C::maxNewTokens);
  const int64_t promptTokens = static_cast<int64_t>(voice.promptTokens.size());
  // The count is clamped before the cast so that it cannot wrap to a negative int.
  const int64_t budget =
      generationBudget(m_models.capacity, static_cast<int>(std::min<int64_t>(promptTokens, INT32_MAX)));
  std::vector<int64_t> sampled;
  std::vector<int> speech;
  const std::vector<int64_t> startHistory{C::startSpeechToken};

  auto logits = logitsRow(*prefillLogits);
  if (!logits) return fail(logits.error());
  auto stepInput = MultiArray::make({1, 1, C::hiddenSize}, DataType::Float32);
  if (!stepInput) return fail(stepInput.error());
  for (int64_t step = 0;; ++step) {
    // The start token is penalized for the first draw only; from then on the history is exactly
    // what was sampled.
    const auto& history = sampled.empty() ? startHistory : sampled;
    const int64_t token = chatterboxNanoSampleToken(*logits, history, settings, rng.uniform());
    // Recorded before the stop test, so the stop token counts towards decodeSteps although it
    // never reaches speech.
    sampled.push_back(token);
    if (token == C::stopSpeechToken) break;
    // Ids outside the speech vocabulary are not spoken, but they stay in the penalty history and
    // are still fed back to the model.
    if (token >= 0 && token < C::speechVocabSize) speech.push_back(static_cast<int>(token));
    // Going over the budget fails the synthesis rather than cutting the speech short.
    if (static_cast<int64_t>(speech.size()) > budget)
      return fail(chatterboxGenerationTooLong(static_cast<int64_t>(speech.size()), budget));

    if (auto r = writeStepEmbedding(*stepInput, token); !r) return fail(r.error());
    // The prompt fills positions 0 to promptLength - 1, so the token of step 0 goes to
    // promptLength. For a prompt of 120 rows the steps use 120, 121, 122 and so on.
    auto position = int32Scalar(promptLength + step);
    if (!position) return fail(position.error());
    DictionaryFeatureProvider stepInputs;
    stepInputs.set("inputs_embeds", *stepInput);
    stepInputs.set("cur_len", *position);
    auto decoded = m_models.decode->predict(stepInputs, *state);
    if (!decoded) return fail(decoded.error());
    const MultiArray* stepLogits = decoded->multiArray("logits");
    if (!stepLogits) return processingFailed("decode outputs missing");
    // At the cap this last output is not sampled.
    if (static_cast<int64_t>(sampled.size()) >= stepCap) break;
    logits = logitsRow(*stepLogits);
    if (!logits) return fail(logits.error());
  }
  result.decodeSeconds = secondsSince(decodeStart);
  result.decodeSteps = static_cast<int>(sampled.size());
  // Tested before the silence is appended, since the padding would hide an empty result.
  if (speech.empty()) return processingFailed("no speech tokens generated");
  speech.insert(speech.end(), C::silenceTokenCount, C::silenceToken);
  result.speechTokenCount = static_cast<int>(speech.size());

  // Both buckets come from the capacity stored with the models, which keeps the input sizes in
  // step with the flow model and vocoder that were opened.
  const ChatterboxAudioStage stage{*m_models.flow, *m_models.vocoder, voice, flowTokenBucket(m_models.capacity),
                                   melFrameBucket(m_models.capacity)};
  const auto flowStart = Clock::now();
  auto mel = stage.runFlow(speech, rng);
  if (!mel) return fail(mel.error());
  result.flowSeconds = secondsSince(flowStart);

  const auto vocoderStart = Clock::now();
  // Two mel frames are requested per speech token, padding included: 47 sampled tokens plus 3 of
  // silence give 100 frames.
  auto samples = stage.runVocoder(*mel, 2 * static_cast<int>(speech.size()), rng);
  if (!samples) return fail(samples.error());
  result.samples = std::move(*samples);
  result.vocoderSeconds = secondsSince(vocoderStart);
  return result;
}

}  // namespace sonvexa::tts
