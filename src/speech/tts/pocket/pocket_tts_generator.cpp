/*
 * Produces the audio frames of a request chunk by chunk and pushes them into a channel. For each
 * chunk, runChunk embeds the tokens, fills a new cache and hands runFrameLoop two callbacks that
 * feed each other: step yields the transformer output, and decode turns it into a latent. That
 * latent is both the next step's input and the audio stage's work. The audio stage overlaps with
 * the following step, so the two sides must not share changing state.
 */
#include "speech/tts/pocket/pocket_tts_generator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "speech/foundation/app_logger.h"
#include "speech/tts/pocket/pocket_tts_audio_stage.h"

namespace sonvexa::tts {

namespace {

using Synth = PocketTtsSynthesizer;

const AppLogger& logger() {
  static const AppLogger log("PocketTtsSynthesizer");
  return log;
}

// Copies count floats unchecked: values must hold that many, and the shape must have as many
// elements, as {1, 1, 32} has for 32.
Result<MultiArray> arrayOf(const Shape& shape, const float* values, size_t count) {
  auto array = MultiArray::make(shape, DataType::Float32);
  if (!array) return array;
  std::memcpy(array->data(), values, count * sizeof(float));
  return array;
}

}  // namespace

// Members are initialised in the order the class declares them, not the order written here.
// m_useCondPrefill and m_chunkCount read the members m_models and m_chunks, since the parameters
// are already moved from, and so must stay declared after them.
PocketTtsStreamingGenerator::PocketTtsStreamingGenerator(PocketTtsConstantsBundle constants, PocketTtsVoiceData voice,
                                                         std::vector<Synth::TextChunk> chunks, Models models,
                                                         Synth::MimiState mimiState, MultiArray bosEmb, uint64_t seed,
                                                         float temperature, PocketTtsLanguage language)
    : m_constants(std::move(constants)),
      m_voice(std::move(voice)),
      m_chunks(std::move(chunks)),
      m_models(std::move(models)),
      m_useCondPrefill(m_models.condPrefill && m_models.condPrefillKeys),
      m_mimiState(std::move(mimiState)),
      m_bosEmb(std::move(bosEmb)),
      m_rng(seed),
      m_temperature(temperature),
      m_language(language),
      m_chunkCount(static_cast<int>(m_chunks.size())) {}

// Gives one row per token, in token order. An id outside the table is logged and moved to the
// nearest row: with 4,000 rows, id 4,000 reads row 3,999 and id -5 reads row 0.
std::vector<std::vector<float>> PocketTtsStreamingGenerator::embedTokens(const std::vector<int>& tokens,
                                                                         const PocketTtsConstantsBundle& constants) {
  const int64_t width = PocketTtsConstants::embeddingDim;
  const int64_t rows = static_cast<int64_t>(constants.textEmbedTable.size()) / width;
  std::vector<std::vector<float>> out;
  out.reserve(tokens.size());
  for (int id : tokens) {
    int64_t row = id;
    if (id < 0 || id >= rows) {
      logger().warning("Token ID " + std::to_string(id) + " out of range [0, " + std::to_string(rows) + "), clamping");
      row = id < 0 ? 0 : rows - 1;
    }
    if (row < 0) {  // an empty table: the loader never returns one, but nothing is read then
      out.emplace_back(static_cast<size_t>(width), 0.0f);
      continue;
    }
    const float* begin = constants.textEmbedTable.data() + row * width;
    out.emplace_back(begin, begin + width);
  }
  return out;
}

// Uses the first 32 values and ignores any others; a shorter vector is an error because the copy
// would read past its end.
Result<MultiArray> PocketTtsStreamingGenerator::latentSequenceArray(const std::vector<float>& values) {
  if (values.size() < 32) {
    return pocketTtsFailure(PocketTtsError::ProcessingFailed, "PocketTTS latent holds fewer than 32 values");
  }
  return arrayOf({1, 1, 32}, values.data(), 32);
}

Result<MultiArray> PocketTtsStreamingGenerator::nanSequenceArray() {
  const std::vector<float> nan(32, std::numeric_limits<float>::quiet_NaN());
  return arrayOf({1, 1, 32}, nan.data(), 32);
}

// Has the same length rule as latentSequenceArray, but the result is flat, {32}, instead of {1, 1,
// 32}.
Result<MultiArray> PocketTtsStreamingGenerator::bosEmbeddingArray(const std::vector<float>& values) {
  if (values.size() < 32) {
    return pocketTtsFailure(PocketTtsError::ProcessingFailed, "PocketTTS bos embedding holds fewer than 32 values");
  }
  return arrayOf({32}, values.data(), 32);
}

// Finishes the channel exactly once on each path. An error drops the remaining chunks and is
// passed on; cancellation drops them too but ends as a normal finish.
void PocketTtsStreamingGenerator::run(PocketTtsFrameChannel& channel) {
  for (size_t i = 0; i < m_chunks.size(); ++i) {
    bool cancelled = false;
    auto done = runChunk(i, channel, cancelled);
    if (!done) {
      channel.finish(done.error());
      return;
    }
    if (cancelled || channel.isCancelled()) break;
  }
  channel.finish();
}

Result<void> PocketTtsStreamingGenerator::runChunk(size_t i, PocketTtsFrameChannel& channel, bool& cancelled) {
  const auto& chunk = m_chunks[i];
  const auto prepared = Synth::prepareText(chunk.text, chunk.isMidSentence, m_language);
  logger().info("Stream chunk " + std::to_string(i + 1) + "/" + std::to_string(m_chunkCount) + ": '" + prepared.text +
                "'");
  const auto tokens = m_constants.tokenizer ? m_constants.tokenizer->encode(prepared.text) : std::vector<int>{};
  const auto rows = embedTokens(tokens, m_constants);
  // cond is dereferenced unchecked, as are step, flow and mimi below, so those four must not be
  // null. condPrefill may be null: m_useCondPrefill is true only when both that model and its keys
  // exist.
  auto state = Synth::prefillKVCache(m_voice, rows, m_constants.bosBeforeVoice, *m_models.cond, m_models.condKeys,
                                     m_models.condPrefill.get(), m_models.condPrefillKeys, m_useCondPrefill);
  if (!state) return fail(state.error());
  auto p = Synth::currentPosition(state->positions);
  if (!p) return fail(p.error());
  // Chooses the first step's input. Keys from PocketTtsLayerKeys::fixedNames carry vCacheKeys and
  // start from the bos embedding; keys from discover leave it unset and start from NaNs. Later
  // steps get the previous frame's latent.
  auto sequence = m_models.flowlmKeys.vCacheKeys ? latentSequenceArray(m_constants.bosEmbedding) : nanSequenceArray();
  if (!sequence) return fail(sequence.error());

  MultiArray transformerOut;
  auto step = [&](int) -> Result<float> {
    auto out = Synth::runFlowLMStep(*sequence, m_bosEmb, *state, *m_models.step, m_models.flowlmKeys);
    if (!out) return fail(out.error());
    // Kept outside the callback for decode, which relies on runFrameLoop calling step(s) before
    // decode(s).
    transformerOut = out->transformerOut;
    return out->eosLogit;
  };
  // A frame's audio is decoded while the next frame's flow LM step runs: the frames come out
  // the same and in order, and several threads finish a frame in about two thirds of the time.
  PocketTtsAudioStage audio([&](const std::vector<float>& latent, int s) -> Result<bool> {
    // Step and decode must leave m_mimiState alone, since this call can run at the same time as
    // they do. The state lives on into the next chunk.
    auto samples = Synth::runMimiDecoder(latent, m_mimiState, *m_models.mimi, m_models.mimiKeys);
    if (!samples) return fail(samples.error());
    // s starts again at 0 in each chunk, so only s and i together identify a frame.
    PocketTtsAudioFrame frame{std::move(*samples), s, static_cast<int>(i), m_chunkCount, std::nullopt};
    return channel.push(std::move(frame));  // false: cancelled while waiting for room
  });
  auto decode = [&](int s) -> Result<bool> {
    auto latent = Synth::runFlowDecoder(transformerOut, *m_models.flow, m_rng, m_temperature);
    if (!latent) return fail(latent.error());
    // Copies the latent into an array before submit moves the vector away; in the other order this
    // would read a moved-from vector.
    auto next = latentSequenceArray(*latent);
    if (!next) return fail(next.error());
    sequence = std::move(next);
    return audio.submit(std::move(*latent), s);
  };
  // The end-of-speech tail comes from the prepared text, the frame estimate from the chunk's own
  // text.
  auto done = Synth::runFrameLoop(
      *p, Synth::maxFrames(chunk.text), prepared.extraFrames + PocketTtsConstants::extraFramesAfterDetection, step,
      decode, [&] { return channel.isCancelled(); },
      [&](int s) { logger().info("Stream chunk " + std::to_string(i + 1) + " EOS at step " + std::to_string(s)); });
  // The frame in flight comes out before anything that happened after it started.
  auto last = audio.finish();
  if (!last) return fail(last.error());
  if (!done) return done;
  // A refused push ends the loop as a success, so this flag is what tells run to skip the
  // remaining chunks.
  cancelled = channel.isCancelled();
  return {};
}

}  // namespace sonvexa::tts
