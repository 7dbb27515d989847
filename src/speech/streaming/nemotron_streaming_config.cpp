/*
 * Describes the Nemotron streaming builds by chunk size, reads their geometry from metadata, and
 * computes the mel input they consume. A raw millisecond value is matched to a chunk size, which
 * then selects the repository and the folder name. Parsing gives every geometry field either the
 * file's value or a fixed fallback, and the extractor rearranges spectrogram frames into the
 * layout the encoder input helpers expect.
 */
#include "speech/streaming/nemotron_streaming_config.h"

#include "speech/asr/asr_types.h"
#include "speech/streaming/nemotron_metadata.h"

namespace sonvexa::streaming {

const std::array<NemotronChunkSize, 3>& allNemotronChunkSizes() {
  static const std::array<NemotronChunkSize, 3> all{NemotronChunkSize::Ms2240, NemotronChunkSize::Ms1120,
                                                    NemotronChunkSize::Ms560};
  return all;
}

std::optional<NemotronChunkSize> nemotronChunkSizeFromRawValue(std::int64_t ms) {
  // Exact matches only: 1120 is found, 1100 gives nothing and is not rounded to a neighbour.
  for (NemotronChunkSize s : allNemotronChunkSizes())
    if (milliseconds(s) == ms) return s;
  return std::nullopt;
}

models::Repo repoFor(NemotronChunkSize size) {
  switch (size) {
    case NemotronChunkSize::Ms2240: return models::Repo::nemotronStreaming2240;
    case NemotronChunkSize::Ms1120: return models::Repo::nemotronStreaming1120;
    case NemotronChunkSize::Ms560: return models::Repo::nemotronStreaming560;
  }
  // Reached only by a value outside the listed enumerators; the switch has no default, so
  // compilers can warn when a new size is not handled.
  return models::Repo::nemotronStreaming2240;
}

std::string subdirectory(NemotronChunkSize size) {
  return "nemotron_coreml_" + std::to_string(milliseconds(size)) + "ms";
}

Result<NemotronStreamingConfig> NemotronStreamingConfig::load(const std::filesystem::path& metadataFile) {
  auto text = readMetadataText(metadataFile);
  if (!text) return fail(text.error());
  return parse(*text);
}

Result<NemotronStreamingConfig> NemotronStreamingConfig::parse(const std::string& json) {
  auto parsed = parseMetadataObject(json, "Invalid metadata.json format");
  if (!parsed) return fail(parsed.error());
  const nlohmann::json& doc = *parsed;
  auto integer = [&](const char* key, std::int64_t fallback) { return metadataInteger(doc, key).value_or(fallback); };
  auto shape = [&](const char* key, Shape fallback) {
    return metadataIntegers(doc, key).value_or(std::move(fallback));
  };
  // Every field is assigned below, so the 2240 ms member defaults never survive: "{}" yields 112
  // chunk frames, not 224. The fallbacks are independent of each other; a file giving only
  // chunk_mel_frames = 56 still gets 1120 ms and 121 total frames, so metadata for another chunk
  // size must state those too.
  NemotronStreamingConfig c;
  c.sampleRate = integer("sample_rate", 16000);
  c.melFeatures = integer("mel_features", 128);
  c.chunkMelFrames = integer("chunk_mel_frames", 112);
  c.chunkMs = integer("chunk_ms", 1120);
  c.preEncodeCache = integer("pre_encode_cache", 9);
  c.totalMelFrames = integer("total_mel_frames", 121);
  c.vocabSize = integer("vocab_size", 1024);
  c.blankIdx = integer("blank_idx", 1024);
  c.encoderDim = integer("encoder_dim", 1024);
  c.decoderHidden = integer("decoder_hidden", 640);
  c.decoderLayers = integer("decoder_layers", 2);
  c.cacheChannelShape = shape("cache_channel_shape", {1, 24, 70, 1024});
  c.cacheTimeShape = shape("cache_time_shape", {1, 24, 1024, 8});
  return c;
}

NemotronMelExtractor::NemotronMelExtractor(std::int64_t nMels) : m_nMels(nMels) {
  AudioMelSpectrogram::Config config;
  config.nMels = static_cast<int>(nMels);
  // Held by shared_ptr, so copies of an extractor use the same engine and count as one extractor
  // for the one-at-a-time rule.
  m_mel = std::make_shared<AudioMelSpectrogram>(config);
}

Result<MultiArray> NemotronMelExtractor::extract(const std::vector<float>& audio) const {
  const auto flat = m_mel->computeFlatTransposed(audio, 0, AudioMelSpectrogram::PaddingMode::Center);
  const std::int64_t frames = flat.numFrames;
  auto out = MultiArray::make({1, m_nMels, frames}, DataType::Float32);
  if (!out) return out;
  float* dst = out->dataAs<float>();
  for (std::int64_t f = 0; f < frames; ++f)
    for (std::int64_t m = 0; m < m_nMels; ++m) {
      // Transposes frame-major to bin-major: with 128 bins and 113 frames, frame 1 of bin 2 moves
      // from index 130 to index 227. The bound check fills with zero any position the engine's
      // buffer does not cover.
      const auto at = static_cast<std::size_t>(f * m_nMels + m);
      dst[m * frames + f] = at < flat.mel.size() ? flat.mel[at] : 0.0f;
    }
  return out;
}

}  // namespace sonvexa::streaming
