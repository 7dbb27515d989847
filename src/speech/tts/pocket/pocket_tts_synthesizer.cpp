/*
 * Runs the separate models of a text-to-speech pipeline with caches passed explicitly as inputs
 * and outputs. `prefillKVCache` builds the cache from a voice and text rows; then, for each frame,
 * `runFlowLMStep` gives a hidden vector and an end logit, `runFlowDecoder` turns that vector and
 * seeded noise into a latent, and `runMimiDecoder` turns the latent into samples. The transformer
 * steps share a `KVCacheState` and the audio decoder has its own `MimiState`; both are replaced by
 * model outputs after each call, so calls on one state must run in sequence.
 */
#include "speech/tts/pocket/pocket_tts_synthesizer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "speech/foundation/app_logger.h"

namespace sonvexa::tts {

namespace {

namespace fs = std::filesystem;
constexpr int64_t kMaxLen = PocketTtsConstants::kvCacheMaxLen;
constexpr int64_t kRow = 16 * 64;  // values of one cache position
constexpr int64_t kEmbedding = PocketTtsConstants::embeddingDim;

const AppLogger& logger() {
  static const AppLogger log("PocketTtsSynthesizer");
  return log;
}

Unexpected processing(std::string message) {
  return pocketTtsFailure(PocketTtsError::ProcessingFailed, std::move(message));
}

// `k` must lie between 1 and 63: for 0 the right shift would be by 64, which is undefined for a
// 64-bit value.
uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

// With no source values the array is returned just as `MultiArray::make` created it, which is how
// the empty caches are built. `count` must not exceed the shape.
Result<MultiArray> floats(const Shape& shape, const float* values = nullptr, size_t count = 0) {
  auto array = MultiArray::make(shape, DataType::Float32);
  if (!array) return fail(array.error());
  if (values && count > 0) std::memcpy(array->data(), values, count * sizeof(float));
  return array;
}

Result<MultiArray> scalar(float v) {
  auto array = floats({1});
  if (!array) return array;
  array->setValue(0, v);
  return array;
}

// One 2^24 + 1 bounded draw by multiply-and-reject, so every value is equally likely.
uint32_t uniformDraw(SeededRNG& rng) {
  // The range is 0 to 2^24 inclusive. `threshold` is 2^32 modulo `bound`, here 16,776,961:
  // products whose low 32 bits fall below it are the surplus that would favour some results.
  constexpr uint64_t bound = 16777217;
  constexpr uint64_t threshold = ((uint64_t{1} << 32) - bound) % bound;
  // A 32-bit draw times a 25-bit bound fits in 64 bits. The high half is the result and the low
  // half decides acceptance: a draw of 2,147,483,648 gives 8,388,608, with a low half large enough
  // to accept.
  uint64_t m = (rng.next() & 0xFFFFFFFFu) * bound;
  // Since `threshold` is less than `bound`, this first comparison passes most draws with a single
  // test. Each rejection consumes another generator value, so changing the test changes the later
  // sequence for a given seed.
  if ((m & 0xFFFFFFFFu) < bound) {
    while ((m & 0xFFFFFFFFu) < threshold) m = (rng.next() & 0xFFFFFFFFu) * bound;
  }
  return static_cast<uint32_t>(m >> 32);
}

}  // namespace

// Expands one seed into four state words with the SplitMix64 steps. The mixing is one-to-one and
// the four inputs differ, so at most one word can be zero; the generator needs this because an
// all-zero state would stay zero forever.
SeededRNG::SeededRNG(uint64_t seed) {
  for (uint64_t k = 1; k <= 4; ++k) {
    uint64_t z = seed + k * 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    state[k - 1] = z ^ (z >> 31);
  }
}

// One step of xoshiro256**. The result and `t` are taken from the old `s[1]` before it changes,
// and the xor lines feed each other, so reordering them yields a different sequence.
uint64_t SeededRNG::next() {
  uint64_t* s = state;
  const uint64_t result = rotl(s[1] * 5, 7) * 9;
  const uint64_t t = s[1] << 17;
  s[2] ^= s[0];
  s[3] ^= s[1];
  s[1] ^= s[2];
  s[0] ^= s[3];
  s[2] ^= t;
  s[3] = rotl(s[3], 45);
  return result;
}

using Synth = PocketTtsSynthesizer;

// Builds one of two layouts: separate key and value arrays per layer, or one array whose leading
// dimension of 2 holds keys first and values second. Whether `vCaches` is engaged records the
// choice, even with zero layers, and `addCacheInputs` picks the input names from it.
Result<Synth::KVCacheState> Synth::emptyKVCache(int layerCount, bool separateValueCache) {
  KVCacheState state;
  if (separateValueCache) state.vCaches.emplace();
  for (int i = 0; i < layerCount; ++i) {
    if (separateValueCache) {
      auto k = floats({1, kMaxLen, 16, 64});
      auto v = floats({1, kMaxLen, 16, 64});
      if (!k) return fail(k.error());
      if (!v) return fail(v.error());
      state.caches.push_back(*k);
      state.vCaches->push_back(*v);
    } else {
      auto c = floats({2, 1, kMaxLen, 16, 64});
      if (!c) return fail(c.error());
      state.caches.push_back(*c);
    }
    auto p = scalar(0);
    if (!p) return fail(p.error());
    state.positions.push_back(*p);
  }
  return state;
}

// Places a stored voice into a full-capacity cache of either layout. Every layer is checked before
// anything is allocated, so the copies below can rely on the sizes.
Result<Synth::KVCacheState> Synth::kvCache(const std::vector<PocketTtsVoiceCacheSnapshot::LayerCache>& layers,
                                           int seqLen, int layerCount, bool separateValueCache) {
  if (static_cast<int>(layers.size()) != layerCount) {
    return processing("voice snapshot layer count " + std::to_string(layers.size()) + " != model layer count " +
                      std::to_string(layerCount));
  }
  if (seqLen > kMaxLen) {
    return processing("voice snapshot seqLen " + std::to_string(seqLen) + " exceeds model capacity " +
                      std::to_string(kMaxLen));
  }
  if (seqLen < 0) return processing("voice snapshot seqLen " + std::to_string(seqLen) + " is negative");
  // One position takes `kRow` = 1,024 values, so 125 positions give half = 128,000, and each layer
  // must supply twice that.
  const auto half = static_cast<size_t>(seqLen * kRow);
  for (size_t i = 0; i < layers.size(); ++i) {
    if (layers[i].cache.size() != 2 * half) {
      return processing("voice snapshot layer " + std::to_string(i) + " has " + std::to_string(layers[i].cache.size()) +
                        " floats, expected " + std::to_string(2 * half));
    }
  }
  auto state = emptyKVCache(layerCount, separateValueCache);
  if (!state) return state;
  for (size_t i = 0; i < layers.size(); ++i) {
    const float* keys = layers[i].cache.data();
    if (half > 0) {
      if (separateValueCache) {
        std::memcpy(state->caches[i].data(), keys, half * sizeof(float));
        std::memcpy((*state->vCaches)[i].data(), keys + half, half * sizeof(float));
      } else {
        auto* dst = state->caches[i].dataAs<float>();
        std::memcpy(dst, keys, half * sizeof(float));
        // The source is packed to the voice's length but the destination to full capacity. With
        // 512 positions the value block starts at 524,288 in the destination, while in a source of
        // 125 positions it starts at 128,000.
        std::memcpy(dst + kMaxLen * kRow, keys + half, half * sizeof(float));
      }
    }
    state->positions[i].setValue(0, static_cast<double>(static_cast<float>(layers[i].offset)));
  }
  return state;
}

// Clones every array and keeps the layout by engaging `vCaches` only if the source has it. A
// failed clone returns the error instead of a partial copy.
Result<Synth::KVCacheState> Synth::KVCacheState::deepCopy() const {
  KVCacheState copy;
  auto cloneAll = [](const std::vector<MultiArray>& from, std::vector<MultiArray>& to) -> Result<void> {
    for (const auto& a : from) {
      auto c = a.clone();
      if (!c) return fail(c.error());
      to.push_back(std::move(*c));
    }
    return {};
  };
  if (auto r = cloneAll(caches, copy.caches); !r) return fail(r.error());
  if (vCaches) {
    copy.vCaches.emplace();
    if (auto r = cloneAll(*vCaches, *copy.vCaches); !r) return fail(r.error());
  }
  if (auto r = cloneAll(positions, copy.positions); !r) return fail(r.error());
  return copy;
}

// Reads the position shared by all layers and refuses a state whose layers disagree, since a
// single capacity check could not cover them. Counters are compared after the fraction is cut, so
// 12.0 and 12.4 count as equal.
Result<int> Synth::currentPosition(const std::vector<MultiArray>& positions) {
  if (positions.empty()) return processing("PocketTTS KV cache state has no position counters");
  auto read = [](const MultiArray& a) -> std::optional<int64_t> {
    if (a.count() < 1) return std::nullopt;
    float v = static_cast<float>(a.value(0));
    // Must precede the cast: converting NaN or an out-of-range float to an integer is undefined.
    // The limit of one billion also lets the result fit an `int`.
    if (!std::isfinite(v) || v < -1e9f || v > 1e9f) return std::nullopt;
    return static_cast<int64_t>(v);
  };
  auto p = read(positions[0]);
  if (!p) return processing("PocketTTS KV cache position counter holds no valid position");
  for (size_t i = 1; i < positions.size(); ++i) {
    auto q = read(positions[i]);
    if (!q || *q != *p) return processing("PocketTTS KV cache layer positions are inconsistent");
  }
  return static_cast<int>(*p);
}

Result<void> Synth::checkCapacity(int64_t position, int64_t additional) {
  // Comparing against the remaining room avoids the overflow that adding two large numbers could
  // cause. At capacity 512, position 500 accepts 12 more and refuses 13.
  if (position >= 0 && position <= kMaxLen && additional >= 0 && kMaxLen - position >= additional) return {};
  return processing("PocketTTS KV cache capacity exceeded: position " + std::to_string(position) + ", requested " +
                    std::to_string(additional) + " additional position(s), capacity " + std::to_string(kMaxLen));
}

// Input names follow the layout: `k_cache<i>` and `v_cache<i>` when separate, `cache<i>` when
// combined, plus `position<i>` in both. Only layers having both a cache and a counter are added,
// so a short state is not indexed out of range.
void Synth::addCacheInputs(FeatureMap& inputs, const KVCacheState& state, int layerCount) {
  const auto n = std::min<size_t>(static_cast<size_t>(std::max(layerCount, 0)),
                                  std::min(state.caches.size(), state.positions.size()));
  for (size_t i = 0; i < n; ++i) {
    const std::string index = std::to_string(i);
    if (state.vCaches && i < state.vCaches->size()) {
      inputs.insert_or_assign("k_cache" + index, state.caches[i]);
      inputs.insert_or_assign("v_cache" + index, (*state.vCaches)[i]);
    } else {
      inputs.insert_or_assign("cache" + index, state.caches[i]);
    }
    inputs.insert_or_assign("position" + index, state.positions[i]);
  }
}

// Stores the model's returned caches and counters so that the next call continues from them.
// Replacement goes layer by layer, so an error at one layer returns with the earlier layers
// already replaced.
Result<void> Synth::updateCache(KVCacheState& state, const DictionaryFeatureProvider& outputs,
                                const PocketTtsLayerKeys& keys, const std::string& modelName) {
  for (size_t i = 0; i < keys.cacheKeys.size(); ++i) {
    const auto* cache = outputs.multiArray(keys.cacheKeys[i]);
    if (!cache) return processing("Missing " + modelName + " cache output: " + keys.cacheKeys[i]);
    if (i >= keys.positionKeys.size()) return processing("Missing " + modelName + " position output: ");
    const auto* position = outputs.multiArray(keys.positionKeys[i]);
    if (!position) return processing("Missing " + modelName + " position output: " + keys.positionKeys[i]);
    // The vectors grow when the keys name more layers than the state holds, so the index below is
    // in range.
    if (i >= state.caches.size()) state.caches.resize(i + 1);
    if (i >= state.positions.size()) state.positions.resize(i + 1);
    state.caches[i] = *cache;
    state.positions[i] = *position;
    // When value-cache keys are given, each such output is required even if the state uses the
    // combined layout, but it is stored only when `vCaches` is engaged.
    if (keys.vCacheKeys) {
      const std::string name = i < keys.vCacheKeys->size() ? (*keys.vCacheKeys)[i] : std::string();
      const auto* v = outputs.multiArray(name);
      if (!v) return processing("Missing " + modelName + " v-cache output: " + name);
      if (state.vCaches) {
        if (i >= state.vCaches->size()) state.vCaches->resize(i + 1);
        (*state.vCaches)[i] = *v;
      }
    }
  }
  return {};
}

Result<MultiArray> Synth::conditioningArray(const std::vector<float>& values, size_t offset, size_t count) {
  // The offset is tested first so that the unsigned subtraction cannot wrap.
  if (offset > values.size() || values.size() - offset < count) {
    return processing("PocketTTS conditioning row needs " + std::to_string(count) + " values at offset " +
                      std::to_string(offset) + ", source holds " + std::to_string(values.size()));
  }
  return floats({1, 1, static_cast<int64_t>(count)}, values.data() + offset, count);
}

// Feeds one embedding row through the step model, advancing the cache by one call. The row and the
// free capacity are checked before the prediction, so those failures leave the state unchanged.
Result<void> Synth::runCondStep(const std::vector<float>& source, size_t offset, KVCacheState& state,
                                const Model& model, const PocketTtsLayerKeys& keys) {
  auto row = conditioningArray(source, offset, kEmbedding);
  if (!row) return fail(row.error());
  auto p = currentPosition(state.positions);
  if (!p) return fail(p.error());
  if (auto ok = checkCapacity(*p, 1); !ok) return ok;
  FeatureMap inputs;
  inputs.insert_or_assign("conditioning", *row);
  addCacheInputs(inputs, state, static_cast<int>(keys.cacheKeys.size()));
  auto out = model.predict(DictionaryFeatureProvider(std::move(inputs)));
  if (!out) return fail(out.error());
  return updateCache(state, *out, keys, "cond_step");
}

// Feeds many rows in fixed-size chunks, which takes far fewer predictions than `runCondStep` for
// each row. Capacity for all rows is checked once at the start, before any chunk alters the state.
Result<void> Synth::runCondPrefill(const std::vector<float>& embeddings, int tokenCount, KVCacheState& state,
                                   const Model& model, const PocketTtsLayerKeys& keys) {
  if (tokenCount < 1) return {};
  auto p = currentPosition(state.positions);
  if (!p) return fail(p.error());
  if (auto ok = checkCapacity(*p, tokenCount); !ok) return ok;
  constexpr int chunk = PocketTtsConstants::condPrefillMaxTokens;
  for (int a = 0; a < tokenCount; a += chunk) {
    const int c = std::min(chunk, tokenCount - a);
    auto conditioning = floats({1, chunk, kEmbedding});
    if (!conditioning) return fail(conditioning.error());
    const int64_t start = int64_t{a} * kEmbedding;
    // This goes negative when the source ends before the chunk starts; the `n > 0` test then skips
    // the copy and keeps the pointer arithmetic within the vector.
    const int64_t available = static_cast<int64_t>(embeddings.size()) - start;
    const int64_t n = std::min<int64_t>(int64_t{c} * kEmbedding, available);
    if (n > 0) std::memcpy(conditioning->data(), embeddings.data() + start, static_cast<size_t>(n) * sizeof(float));
    // The array always has `chunk` rows, so the model needs the real count: 300 rows at a chunk of
    // 256 send 256 and then 44.
    auto valid = scalar(static_cast<float>(c));
    if (!valid) return fail(valid.error());
    FeatureMap inputs;
    inputs.insert_or_assign("conditioning", *conditioning);
    inputs.insert_or_assign("valid_len", *valid);
    addCacheInputs(inputs, state, static_cast<int>(keys.cacheKeys.size()));
    auto out = model.predict(DictionaryFeatureProvider(std::move(inputs)));
    if (!out) return fail(out.error());
    // The returned counters become the next chunk's position inputs, so this must finish before
    // the loop continues.
    if (auto ok = updateCache(state, *out, keys, "cond_prefill"); !ok) return ok;
  }
  return {};
}

// Builds the cache in the order the model reads it: the voice first, from a snapshot or from its
// audio prompt, then the text. Both the chunked and the row-by-row path feed the same rows in the
// same order.
Result<Synth::KVCacheState> Synth::prefillKVCache(
    const PocketTtsVoiceData& voice, const std::vector<std::vector<float>>& textEmbeddings,
    const std::optional<std::vector<float>>& bosBeforeVoice, const Model& condModel, const PocketTtsLayerKeys& condKeys,
    const Model* condPrefillModel, const std::optional<PocketTtsLayerKeys>& condPrefillKeys, bool useCondPrefill) {
  const int layers = static_cast<int>(condKeys.cacheKeys.size());
  const bool separate = condKeys.vCacheKeys.has_value();
  // The chunked path needs the flag, the model and its keys; if one is missing, each row goes
  // through the step model.
  const bool prefill = useCondPrefill && condPrefillKeys && condPrefillModel;
  Result<KVCacheState> made =
      voice.cacheSnapshot ? kvCache(voice.cacheSnapshot->layers, voice.cacheSnapshot->cacheSeqLen, layers, separate)
                          : emptyKVCache(layers, separate);
  if (!made) return made;
  KVCacheState state = std::move(*made);
  // A snapshot already contains the processed voice, so its prompt is not fed again. Without a
  // snapshot, a prompt of at least one row must be preceded by the `bosBeforeVoice` row.
  if (!voice.cacheSnapshot && voice.promptLength >= 1) {
    if (!bosBeforeVoice) {
      return processing(
          "PocketTTS v1 cloned-voice prefill requires bos_before_voice constant. Re-download the language pack to "
          "get constants_bin/bos_before_voice.bin (added in the Sonvexa #592 fix).");
    }
    if (static_cast<int64_t>(bosBeforeVoice->size()) != kEmbedding) {
      return processing("bos_before_voice has " + std::to_string(bosBeforeVoice->size()) + " floats, expected " +
                        std::to_string(kEmbedding));
    }
    // The length is at least 1 here, so the conversion to an unsigned type is sound, and it is
    // done before multiplying so the product is computed in `size_t`.
    const size_t promptValues = static_cast<size_t>(voice.promptLength) * kEmbedding;
    if (voice.audioPrompt.size() < promptValues) {
      return processing("PocketTTS voice prompt holds " + std::to_string(voice.audioPrompt.size()) +
                        " values, its length needs " + std::to_string(promptValues));
    }
    if (prefill) {
      std::vector<float> rows(*bosBeforeVoice);
      rows.insert(rows.end(), voice.audioPrompt.begin(), voice.audioPrompt.begin() + static_cast<long>(promptValues));
      // The extra row is the leading `bosBeforeVoice`: a prompt of 125 rows sends 126 rows, or
      // 129,024 values.
      if (auto ok = runCondPrefill(rows, voice.promptLength + 1, state, *condPrefillModel, *condPrefillKeys); !ok) {
        return fail(ok.error());
      }
    } else {
      if (auto ok = runCondStep(*bosBeforeVoice, 0, state, condModel, condKeys); !ok) return fail(ok.error());
      for (int r = 0; r < voice.promptLength; ++r) {
        if (auto ok = runCondStep(voice.audioPrompt, static_cast<size_t>(r) * kEmbedding, state, condModel, condKeys);
            !ok) {
          return fail(ok.error());
        }
      }
    }
  }
  // All text rows are checked before the first is fed, so a short row is reported before any text
  // reaches the cache. Longer rows pass, and both paths below use only their first `kEmbedding`
  // values.
  for (size_t r = 0; r < textEmbeddings.size(); ++r) {
    if (static_cast<int64_t>(textEmbeddings[r].size()) < kEmbedding) {
      return processing("PocketTTS text embedding row " + std::to_string(r) + " holds " +
                        std::to_string(textEmbeddings[r].size()) + " values, expected " + std::to_string(kEmbedding));
    }
  }
  if (prefill && !textEmbeddings.empty()) {
    std::vector<float> rows;
    rows.reserve(textEmbeddings.size() * kEmbedding);
    for (const auto& row : textEmbeddings) rows.insert(rows.end(), row.begin(), row.begin() + kEmbedding);
    if (auto ok =
            runCondPrefill(rows, static_cast<int>(textEmbeddings.size()), state, *condPrefillModel, *condPrefillKeys);
        !ok) {
      return fail(ok.error());
    }
  } else {
    for (const auto& row : textEmbeddings) {
      if (auto ok = runCondStep(row, 0, state, condModel, condKeys); !ok) return fail(ok.error());
    }
  }
  const int position = state.positions.empty() ? 0 : static_cast<int>(static_cast<float>(state.positions[0].value(0)));
  logger().info("KV cache prefilled to position " + std::to_string(position));
  return state;
}

// Advances the transformer by one frame and returns its hidden output with the end logit. The
// caller decides when to stop; no threshold is applied here.
Result<Synth::FlowStepResult> Synth::runFlowLMStep(const MultiArray& sequence, const MultiArray& bosEmb,
                                                   KVCacheState& state, const Model& model,
                                                   const PocketTtsLayerKeys& keys) {
  auto p = currentPosition(state.positions);
  if (!p) return fail(p.error());
  if (auto ok = checkCapacity(*p, 1); !ok) return fail(ok.error());
  if (!keys.transformerOut || !keys.eosLogit)
    return processing("flowlm_step layer keys missing transformer/eos outputs");
  FeatureMap inputs;
  inputs.insert_or_assign("sequence", sequence);
  // Only models with combined caches receive `bos_emb`; the presence of value-cache keys is what
  // tells the two kinds apart.
  if (!keys.vCacheKeys) inputs.insert_or_assign("bos_emb", bosEmb);
  addCacheInputs(inputs, state, static_cast<int>(keys.cacheKeys.size()));
  auto out = model.predict(DictionaryFeatureProvider(std::move(inputs)));
  if (!out) return fail(out.error());
  const auto* transformer = out->multiArray(*keys.transformerOut);
  if (!transformer) return processing("Missing flowlm_step transformer output");
  const auto* logit = out->multiArray(*keys.eosLogit);
  if (!logit || logit->count() < 1) return processing("Missing flowlm_step EOS logit");
  // Both outputs are validated before `updateCache` runs, so a missing one leaves the caches at
  // the previous step.
  FlowStepResult result{*transformer, static_cast<float>(logit->value(0))};
  if (auto ok = updateCache(state, *out, keys, "flowlm_step"); !ok) return fail(ok.error());
  return result;
}

// Draws normal noise by the Box-Muller method, using two uniform draws per value and only the
// cosine half. The order of draws is part of the result: the same seed gives the same noise only
// if every value still takes `k1` before `k2`.
std::vector<float> Synth::flowNoise(SeededRNG& rng, float temperature) {
  const float epsilon = std::numeric_limits<float>::denorm_min();
  // This pattern lies one float step below the value nearest to 2π, so replacing it with an
  // ordinary literal would change the noise slightly for a given seed.
  const float twoPi = std::bit_cast<float>(uint32_t{0x40C90FDA});
  // Temperature acts as a variance: 0.25 halves the noise amplitude, and 0 makes every value zero.
  const float scale = std::sqrt(temperature);
  std::vector<float> noise(PocketTtsConstants::latentDim);
  for (auto& value : noise) {
    const uint32_t k1 = uniformDraw(rng);
    const uint32_t k2 = uniformDraw(rng);
    // The draw reaches 2^24, which a float still holds exactly, so `u1` covers 0 to 1. The tiny
    // `epsilon` matters only for a draw of 0, where it keeps the logarithm finite and the
    // magnitude near 14.4 before scaling.
    const float u1 = static_cast<float>(k1) * 0x1p-24f + epsilon;
    const float u2 = static_cast<float>(k2) * 0x1p-24f;
    value = scale * (std::sqrt(-2.0f * std::log(u1)) * std::cos(u2 * twoPi));
  }
  return noise;
}

Result<std::vector<float>> Synth::runFlowDecoder(const MultiArray& transformerOut, const Model& model, SeededRNG& rng,
                                                 float temperature) {
  // The noise is drawn before anything can fail, so each call advances the generator even when it
  // returns an error.
  std::vector<float> noise = flowNoise(rng, temperature);
  // Rebuilds the hidden vector as packed Float32 with the decoder's input shape, whatever type or
  // strides the transformer used.
  auto hidden = floatArray(transformerOut, PocketTtsConstants::transformerDim);
  if (!hidden) return fail(hidden.error());
  auto transformer = floats({1, PocketTtsConstants::transformerDim}, hidden->data(), hidden->size());
  if (!transformer) return fail(transformer.error());
  auto latentInit = floats({1, PocketTtsConstants::latentDim}, noise.data(), noise.size());
  if (!latentInit) return fail(latentInit.error());
  FeatureMap inputs;
  inputs.insert_or_assign("transformer_out", *transformer);
  inputs.insert_or_assign("latent_init", *latentInit);
  auto out = model.predict(DictionaryFeatureProvider(std::move(inputs)));
  if (!out) return fail(out.error());
  std::string name = "latent_final";
  auto names = out->featureNames();
  // When the expected name is absent, the first listed output is used in its place; `floatArray`
  // then still checks its type and size.
  if (std::find(names.begin(), names.end(), name) == names.end()) name = names.empty() ? std::string() : names.front();
  const auto* latent = out->multiArray(name);
  if (!latent) return processing("Missing fused flow decoder latent_final output");
  return floatArray(*latent, PocketTtsConstants::latentDim);
}

// Returns the first `count` elements as floats and ignores any beyond them. A null or shorter
// array and non-float types are errors, so callers can index the result up to `count`.
Result<std::vector<float>> Synth::floatArray(const MultiArray& array, int64_t count) {
  if (array.isNull() || array.count() < count) {
    return processing("PocketTTS model output holds " + std::to_string(array.count()) + " values, expected at least " +
                      std::to_string(count));
  }
  if (array.dataType() != DataType::Float32 && array.dataType() != DataType::Float16) {
    return processing("PocketTTS model output of type " + std::string(dataTypeName(array.dataType())) +
                      " where float values are expected");
  }
  std::vector<float> values(static_cast<size_t>(count));
  // Only packed Float32 has the same bytes as the result. Half precision or strided data goes
  // through `value`, one element at a time.
  if (array.dataType() == DataType::Float32 && array.isContiguous()) {
    if (count > 0) std::memcpy(values.data(), array.data(), values.size() * sizeof(float));
  } else {
    for (int64_t i = 0; i < count; ++i) values[static_cast<size_t>(i)] = static_cast<float>(array.value(i));
  }
  return values;
}

// Creates a tensor for every listed shape and fills it from its file where one exists. A missing
// file is not an error, but one that exists and cannot be read is.
Result<std::map<std::string, MultiArray>> Synth::makeInitialMimiState(const fs::path& languageRoot,
                                                                      const std::map<std::string, Shape>& stateShapes) {
  std::map<std::string, MultiArray> tensors;
  for (const auto& [name, shape] : stateShapes) {
    auto array = MultiArray::make(shape, DataType::Float32);
    if (!array) return fail(array.error());
    const int64_t n = array->count();
    if (n > 0) {
      const fs::path file = languageRoot / "constants_bin" / "mimi_init_state" / (name + ".bin");
      std::error_code ec;
      // The overload taking an error code reports failure by returning false instead of throwing,
      // so a failed lookup is treated like a missing file.
      if (fs::exists(file, ec)) {
        auto bytes = pocketTtsReadFile(file);
        if (!bytes) return fail(bytes.error());
        // A file of another size is not this tensor's state: the zeros stand.
        if (static_cast<int64_t>(bytes->size()) == 4 * n) std::memcpy(array->data(), bytes->data(), bytes->size());
      }
    }
    tensors.emplace(name, std::move(*array));
  }
  return tensors;
}

// Decodes one latent into one frame of samples and moves the decoder state forward. The state
// carries over between frames, so latents must be decoded in order, each with the state left by
// the one before.
Result<std::vector<float>> Synth::runMimiDecoder(const std::vector<float>& latent, MimiState& state, const Model& model,
                                                 const PocketTtsMimiKeys& keys) {
  if (static_cast<int>(latent.size()) < PocketTtsConstants::latentDim) {
    return processing("PocketTTS latent holds " + std::to_string(latent.size()) + " values, expected " +
                      std::to_string(PocketTtsConstants::latentDim));
  }
  auto input = floats({1, PocketTtsConstants::latentDim}, latent.data(), PocketTtsConstants::latentDim);
  if (!input) return fail(input.error());
  FeatureMap inputs;
  inputs.insert_or_assign("latent", *input);
  for (const auto& pair : keys.stateMapping) {
    // Every mapped tensor must already be in the state, which is why `makeInitialMimiState` has to
    // cover all the input names before the first frame.
    auto tensor = state.tensors.find(pair.input);
    if (tensor == state.tensors.end()) return processing("Mimi state missing tensor '" + pair.input + "'");
    inputs.insert_or_assign(pair.input, tensor->second);
  }
  auto out = model.predict(DictionaryFeatureProvider(std::move(inputs)));
  if (!out) return fail(out.error());
  const auto* audio = out->multiArray(keys.audioOutput);
  if (!audio) return processing("Missing Mimi audio output");
  auto samples = floatArray(*audio, PocketTtsConstants::samplesPerFrame);
  if (!samples) return samples;
  // Each output is stored under its input name, ready for the next call. This comes after the
  // samples have been extracted, so a bad audio output leaves the state at the previous frame.
  for (const auto& pair : keys.stateMapping) {
    const auto* next = out->multiArray(pair.output);
    if (!next) return processing("Missing Mimi state output: " + pair.output + " (for " + pair.input + ")");
    state.tensors[pair.input] = *next;
  }
  return samples;
}

}  // namespace sonvexa::tts
