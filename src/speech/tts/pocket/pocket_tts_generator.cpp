#include "speech/tts/pocket/pocket_tts_generator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "speech/foundation/app_logger.h"

namespace sonvexa::tts {

namespace {

using Synth = PocketTtsSynthesizer;

const AppLogger& logger() {
  static const AppLogger log("PocketTtsSynthesizer");
  return log;
}

Result<MultiArray> arrayOf(const Shape& shape, const float* values, size_t count) {
  auto array = MultiArray::make(shape, DataType::Float32);
  if (!array) return array;
  std::memcpy(array->data(), values, count * sizeof(float));
  return array;
}

}  // namespace

PocketTtsStreamingGenerator::PocketTtsStreamingGenerator(PocketTtsConstantsBundle constants, PocketTtsVoiceData voice,
                                                         std::vector<Synth::TextChunk> chunks, Models models,
                                                         Synth::MimiState mimiState, uint64_t seed, float temperature,
                                                         PocketTtsLanguage language)
    : m_constants(std::move(constants)),
      m_voice(std::move(voice)),
      m_chunks(std::move(chunks)),
      m_models(std::move(models)),
      m_useCondPrefill(m_models.condPrefill && m_models.condPrefillKeys),
      m_mimiState(std::move(mimiState)),
      m_rng(seed),
      m_temperature(temperature),
      m_language(language),
      m_chunkCount(static_cast<int>(m_chunks.size())) {}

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

Result<MultiArray> PocketTtsStreamingGenerator::bosEmbeddingArray(const std::vector<float>& values) {
  if (values.size() < 32) {
    return pocketTtsFailure(PocketTtsError::ProcessingFailed, "PocketTTS bos embedding holds fewer than 32 values");
  }
  return arrayOf({32}, values.data(), 32);
}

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
  logger().info("Stream chunk " + std::to_string(i + 1) + "/" + std::to_string(m_chunkCount) + ": '" +
                prepared.text + "'");
  const auto tokens = m_constants.tokenizer ? m_constants.tokenizer->encode(prepared.text) : std::vector<int>{};
  const auto rows = embedTokens(tokens, m_constants);
  auto state = Synth::prefillKVCache(m_voice, rows, m_constants.bosBeforeVoice, *m_models.cond, m_models.condKeys,
                                     m_models.condPrefill.get(), m_models.condPrefillKeys, m_useCondPrefill);
  if (!state) return fail(state.error());
  auto p = Synth::currentPosition(state->positions);
  if (!p) return fail(p.error());
  const int capacity = PocketTtsConstants::kvCacheMaxLen - *p;
  const int frameLimit = std::min(std::max(capacity, 0), Synth::maxFrames(chunk.text));
  const int framesAfterEnd = prepared.extraFrames + PocketTtsConstants::extraFramesAfterDetection;

  auto bos = bosEmbeddingArray(m_constants.bosEmbedding);
  if (!bos) return fail(bos.error());
  auto sequence = m_models.flowlmKeys.vCacheKeys ? latentSequenceArray(m_constants.bosEmbedding) : nanSequenceArray();
  if (!sequence) return fail(sequence.error());

  std::optional<int> eosStep;
  if (frameLimit > 0) {
    for (int step = 0;; ++step) {
      if (channel.isCancelled()) break;
      auto out = Synth::runFlowLMStep(*sequence, *bos, *state, *m_models.step, m_models.flowlmKeys);
      if (!out) return fail(out.error());
      // Strictly above: a logit of exactly the threshold, or NaN, is not the end.
      if (!eosStep && out->eosLogit > PocketTtsConstants::eosThreshold) {
        eosStep = step;
        logger().info("Stream chunk " + std::to_string(i + 1) + " EOS at step " + std::to_string(step));
      }
      if (eosStep && step >= *eosStep + framesAfterEnd) break;
      auto latent = Synth::runFlowDecoder(out->transformerOut, *m_models.flow, m_rng, m_temperature);
      if (!latent) return fail(latent.error());
      auto samples = Synth::runMimiDecoder(*latent, m_mimiState, *m_models.mimi, m_models.mimiKeys);
      if (!samples) return fail(samples.error());
      PocketTtsAudioFrame frame{std::move(*samples), step, static_cast<int>(i), m_chunkCount, std::nullopt};
      if (!channel.push(std::move(frame))) break;  // cancelled while waiting for room
      sequence = latentSequenceArray(*latent);
      if (!sequence) return fail(sequence.error());
      if (step + 1 == frameLimit) break;
    }
  }
  if (channel.isCancelled()) {
    cancelled = true;
    return {};
  }
  const bool limitedByCache = frameLimit == capacity || (capacity < 0 && frameLimit == 0);
  if (limitedByCache && (!eosStep || capacity < *eosStep + framesAfterEnd)) {
    return pocketTtsFailure(PocketTtsError::ProcessingFailed,
                            "PocketTTS generation exhausted the KV cache before completing the text: conditioning "
                            "ended at position " +
                                std::to_string(*p) + ", capacity " + std::to_string(PocketTtsConstants::kvCacheMaxLen));
  }
  return {};
}

}  // namespace sonvexa::tts
