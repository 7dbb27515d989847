/*
 * Drives a stateful key/value-cache transformer for speech synthesis: voice and text rows go in
 * through `prefill`, then each `generate` call turns the previous latent and a noise vector into
 * the next latent and an end-of-speech logit. Both model functions run against the same `m_state`,
 * and `m_position` has to stay in step with what that state holds. `reset` and `restore` therefore
 * set caches and position together, and `snapshot` reads them back as half-precision bits. A
 * predefined voice takes the path `fp16Snapshot`, `restore`, `prefill`, then repeated `generate`.
 * Failures come back as `Result` errors.
 */
#include "speech/tts/pocket/pocket_tts_state_engine.h"

#include <algorithm>
#include <cstring>

#include "speech/foundation/ml/float16.h"
#include "speech/tts/pocket/pocket_tts_settings.h"
#include "speech/tts/pocket/pocket_tts_synthesizer.h"

namespace sonvexa::tts {

namespace {

using Engine = PocketTtsStateEngine;
constexpr int64_t kWidth = PocketTtsConstants::embeddingDim;
constexpr int64_t kMaxLen = PocketTtsConstants::kvCacheMaxLen;

// The enum value indexes `names`, so the two lists must keep the same order and length; a new
// error kind needs its name added at the same place.
Error stateError(PocketTtsStateError kind, std::string detail) {
  static constexpr const char* names[] = {"stateBufferMismatch", "unsupportedStateLayout", "missingOutput"};
  return Error::of(kind, names[static_cast<int>(kind)], std::move(detail));
}

Unexpected processing(std::string message) {
  return pocketTtsFailure(PocketTtsError::ProcessingFailed, std::move(message));
}

// Copies only `count` values, which may be fewer than the shape holds; the rest stays as
// `MultiArray::make` created it. The caller must keep `count` within the shape, since it is not
// checked here.
Result<MultiArray> floats(const Shape& shape, const float* values, size_t count) {
  auto array = MultiArray::make(shape, DataType::Float32);
  if (!array) return array;
  if (count > 0) std::memcpy(array->data(), values, count * sizeof(float));
  return array;
}

Result<MultiArray> scalar(float v) { return floats({1}, &v, 1); }

// The element offsets of a rank-4 array in row-major index order.
template <class Visit>
void walk4(const MultiArray& a, Visit visit) {
  // `k` numbers the elements as if the array were packed, while the second argument follows the
  // real strides. With shape {1,2,2,3} and strides {16,8,4,1}, index (0,1,0,2) is visited as k = 8
  // at offset 10.
  const Shape& s = a.shape();
  const Shape& st = a.strides();
  int64_t k = 0;
  for (int64_t d0 = 0; d0 < s[0]; ++d0)
    for (int64_t d1 = 0; d1 < s[1]; ++d1)
      for (int64_t d2 = 0; d2 < s[2]; ++d2)
        for (int64_t d3 = 0; d3 < s[3]; ++d3) visit(k++, d0 * st[0] + d1 * st[1] + d2 * st[2] + d3 * st[3]);
}

}  // namespace

Result<std::unique_ptr<Engine>> Engine::make(PocketTtsStateModels models, int layers) {
  if (!models.prefill || !models.generate) {
    return processing("PocketTTS state session missing multifunction models");
  }
  // The state comes from the generate model but is later passed to prefill as well, so both
  // functions must accept the same state arrays.
  auto state = models.generate->makeState();
  if (!state) return fail(state.error());
  return std::unique_ptr<Engine>(new Engine(std::move(models), std::move(*state), layers));
}

Engine::PocketTtsStateEngine(PocketTtsStateModels models, ModelState state, int layers)
    : m_models(std::move(models)), m_state(std::move(state)), m_layers(layers) {}

// Overwrites one named state array with raw half-precision bits, without numeric conversion. Type
// and element count are checked before the first byte is copied, so a rejected call leaves the
// array untouched.
Result<void> Engine::write(const std::string& name, const std::vector<uint16_t>& values) {
  MultiArray* array = m_state.buffer(name);
  if (!array) return fail(stateError(PocketTtsStateError::StateBufferMismatch, name + ": no such state array"));
  if (array->dataType() != DataType::Float16) {
    return fail(stateError(PocketTtsStateError::UnsupportedStateLayout, name));
  }
  if (array->count() != static_cast<int64_t>(values.size())) {
    return fail(stateError(
        PocketTtsStateError::StateBufferMismatch,
        name + ": expected " + std::to_string(values.size()) + ", actual " + std::to_string(array->count())));
  }
  // A packed array takes one block copy. A padded one has gaps between rows, so it must go element
  // by element through its strides, which `walk4` supports for rank 4 only.
  if (array->isContiguous()) {
    if (!values.empty()) std::memcpy(array->data(), values.data(), values.size() * sizeof(uint16_t));
    return {};
  }
  if (array->rank() != 4) {
    return fail(stateError(PocketTtsStateError::UnsupportedStateLayout,
                           name + ": strided array of rank " + std::to_string(array->rank())));
  }
  auto* data = array->dataAs<uint16_t>();
  walk4(*array, [&](int64_t k, int64_t at) { data[at] = values[static_cast<size_t>(k)]; });
  return {};
}

// The mirror of `write`: the result is in packed row-major order whatever the array's strides, so
// it can be written back into a state with a different memory layout.
Result<std::vector<uint16_t>> Engine::read(const std::string& name) const {
  const MultiArray* array = m_state.buffer(name);
  if (!array) return fail(stateError(PocketTtsStateError::StateBufferMismatch, name + ": no such state array"));
  if (array->dataType() != DataType::Float16) {
    return fail(stateError(PocketTtsStateError::UnsupportedStateLayout, name));
  }
  std::vector<uint16_t> values(static_cast<size_t>(array->count()));
  if (array->isContiguous()) {
    if (!values.empty()) std::memcpy(values.data(), array->data(), values.size() * sizeof(uint16_t));
    return values;
  }
  if (array->rank() != 4) {
    return fail(stateError(PocketTtsStateError::UnsupportedStateLayout,
                           name + ": strided array of rank " + std::to_string(array->rank())));
  }
  const auto* data = array->dataAs<uint16_t>();
  walk4(*array, [&](int64_t k, int64_t at) { values[static_cast<size_t>(k)] = data[at]; });
  return values;
}

Result<void> Engine::reset() {
  const std::vector<uint16_t> zeros(static_cast<size_t>(kCacheValues), 0);
  for (int i = 0; i < m_layers; ++i) {
    if (auto ok = write("k_cache" + std::to_string(i), zeros); !ok) return ok;
    if (auto ok = write("v_cache" + std::to_string(i), zeros); !ok) return ok;
  }
  // The position changes only after every layer has been written, so a failed write never reports
  // an empty cache.
  m_position = 0;
  return {};
}

Result<void> Engine::restore(const std::vector<std::vector<uint16_t>>& kBuffers,
                             const std::vector<std::vector<uint16_t>>& vBuffers, float position) {
  // Extra layers in the snapshot are accepted and ignored; only a shortage is refused, because the
  // loop below indexes `m_layers` entries in both lists.
  if (static_cast<int>(kBuffers.size()) < m_layers || static_cast<int>(vBuffers.size()) < m_layers) {
    return processing("PocketTTS state snapshot holds " + std::to_string(std::min(kBuffers.size(), vBuffers.size())) +
                      " layers, the model has " + std::to_string(m_layers));
  }
  for (int i = 0; i < m_layers; ++i) {
    if (auto ok = write("k_cache" + std::to_string(i), kBuffers[static_cast<size_t>(i)]); !ok) return ok;
    if (auto ok = write("v_cache" + std::to_string(i), vBuffers[static_cast<size_t>(i)]); !ok) return ok;
  }
  m_position = position;
  return {};
}

Result<Engine::Fp16Snapshot> Engine::snapshot() const {
  Fp16Snapshot s;
  for (int i = 0; i < m_layers; ++i) {
    auto k = read("k_cache" + std::to_string(i));
    if (!k) return fail(k.error());
    auto v = read("v_cache" + std::to_string(i));
    if (!v) return fail(v.error());
    s.kBuffers.push_back(std::move(*k));
    s.vBuffers.push_back(std::move(*v));
  }
  s.position = m_position;
  return s;
}

Result<void> Engine::prefill(const std::vector<float>& embeddings, int count) {
  if (count < 1) return {};
  // The whole request is checked before the first batch, so a prompt that cannot fit fails before
  // the model has changed the state.
  if (auto ok = PocketTtsSynthesizer::checkCapacity(static_cast<int64_t>(m_position), count); !ok) return ok;
  constexpr int batch = PocketTtsConstants::condPrefillMaxTokens;
  for (int offset = 0; offset < count;) {
    const int n = std::min(batch, count - offset);
    // The model takes a fixed number of rows, so a short last batch is only partly filled. For 300
    // rows, the second pass has offset 256, n = 44, start = 262,144 and at most 45,056 values to
    // copy. If `embeddings` ends early, `available` limits the copy and the source pointer is
    // clamped to the end of the vector.
    const int64_t start = int64_t{offset} * kWidth;
    const int64_t available = std::max<int64_t>(0, static_cast<int64_t>(embeddings.size()) - start);
    const int64_t copied = std::min<int64_t>(int64_t{n} * kWidth, available);
    auto conditioning = floats({1, batch, kWidth},
                               embeddings.data() + std::min<int64_t>(start, static_cast<int64_t>(embeddings.size())),
                               static_cast<size_t>(copied));
    if (!conditioning) return fail(conditioning.error());
    // The array shape is the same for every batch, so this value is what tells the model how many
    // rows are real.
    auto valid = scalar(static_cast<float>(n));
    if (!valid) return fail(valid.error());
    auto position = scalar(m_position);
    if (!position) return fail(position.error());
    FeatureMap inputs;
    inputs.insert_or_assign("conditioning", *conditioning);
    inputs.insert_or_assign("valid_len", *valid);
    inputs.insert_or_assign("position", *position);
    auto out = m_models.prefill->predict(DictionaryFeatureProvider(std::move(inputs)), m_state);
    if (!out) return fail(out.error());
    const MultiArray* next = out->multiArray("new_position");
    // The model's own `new_position` wins when present; otherwise the position advances by the
    // rows just fed. It must be updated inside the loop because the next batch sends it as input.
    m_position = next && next->count() > 0 ? static_cast<float>(next->value(0)) : m_position + static_cast<float>(n);
    offset += n;
  }
  return {};
}

Result<Engine::Step> Engine::generate(const std::vector<float>& sequence, const std::vector<float>& noise) {
  // Each step fills one cache position, so a full cache is refused before the model runs.
  if (auto ok = PocketTtsSynthesizer::checkCapacity(static_cast<int64_t>(m_position), 1); !ok) return fail(ok.error());
  constexpr size_t latent = PocketTtsConstants::latentDim;
  // Inputs longer than the latent size are cut, and shorter ones fill only the front of the array.
  auto seq = floats({1, 1, static_cast<int64_t>(latent)}, sequence.data(), std::min(latent, sequence.size()));
  if (!seq) return fail(seq.error());
  auto init = floats({1, static_cast<int64_t>(latent)}, noise.data(), std::min(latent, noise.size()));
  if (!init) return fail(init.error());
  auto position = scalar(m_position);
  if (!position) return fail(position.error());
  FeatureMap inputs;
  inputs.insert_or_assign("sequence", *seq);
  inputs.insert_or_assign("latent_init", *init);
  inputs.insert_or_assign("position", *position);
  auto out = m_models.generate->predict(DictionaryFeatureProvider(std::move(inputs)), m_state);
  if (!out) return fail(out.error());
  const MultiArray* latentOut = out->multiArray("latent_final");
  if (!latentOut) return fail(stateError(PocketTtsStateError::MissingOutput, "latent_final"));
  const MultiArray* eos = out->multiArray("is_eos");
  if (!eos) return fail(stateError(PocketTtsStateError::MissingOutput, "is_eos"));
  // Converts the output to a plain float vector, so the step result does not depend on the model's
  // output type or strides.
  auto values = PocketTtsSynthesizer::floatArray(*latentOut, static_cast<int64_t>(latent));
  if (!values) return fail(values.error());
  if (eos->count() < 1) return fail(stateError(PocketTtsStateError::MissingOutput, "is_eos"));
  Step step{std::move(*values), static_cast<float>(eos->value(0))};
  // Unlike `prefill`, no position output is read here, so the count is advanced by hand. This
  // happens after all outputs have been validated; an error return leaves `m_position` as it was.
  m_position += 1;
  return step;
}

Result<Engine::Fp16Snapshot> Engine::fp16Snapshot(const PocketTtsVoiceCacheSnapshot& voice, int layerCount) {
  if (static_cast<int>(voice.layers.size()) != layerCount) {
    return processing("voice snapshot layer count " + std::to_string(voice.layers.size()) + " != model layer count " +
                      std::to_string(layerCount));
  }
  if (voice.layers.empty()) return processing("voice snapshot has no layers");
  const int64_t t = voice.cacheSeqLen;
  // Both bounds are needed before the size is computed: the upper one keeps `half` within a full
  // cache buffer, the lower one keeps the conversion to `size_t` from wrapping.
  if (t > kMaxLen) {
    return processing("voice snapshot seqLen " + std::to_string(t) + " exceeds capacity " + std::to_string(kMaxLen));
  }
  if (t < 0) return processing("voice snapshot seqLen " + std::to_string(t) + " is negative");
  const size_t half = static_cast<size_t>(t * kWidth);
  Fp16Snapshot s;
  for (size_t i = 0; i < voice.layers.size(); ++i) {
    const auto& cache = voice.layers[i].cache;
    // Each layer stores all its keys followed by all its values. A voice of 125 positions has half
    // = 128,000, so the layer must hold exactly 256,000 floats, with the values starting at index
    // 128,000.
    if (cache.size() != 2 * half) {
      return processing("voice snapshot layer " + std::to_string(i) + " has " + std::to_string(cache.size()) +
                        " floats, expected " + std::to_string(2 * half));
    }
    // Buffers have full cache size because `write` demands an exact count; positions after the
    // voice's length stay zero.
    std::vector<uint16_t> k(static_cast<size_t>(kCacheValues), 0);
    std::vector<uint16_t> v(static_cast<size_t>(kCacheValues), 0);
    for (size_t j = 0; j < half; ++j) {
      k[j] = floatToHalf(cache[j]);
      v[j] = floatToHalf(cache[half + j]);
    }
    s.kBuffers.push_back(std::move(k));
    s.vBuffers.push_back(std::move(v));
  }
  // The engine keeps one position for all layers, so the first layer's offset supplies it.
  s.position = static_cast<float>(voice.layers.front().offset);
  return s;
}

}  // namespace sonvexa::tts
