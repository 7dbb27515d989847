/*
 * Greedy transducer decoding: walks over encoder frames, asks the joint model for a token and a
 * duration at each visited frame, and collects tokens with timestamps and confidences. The encoder
 * view and the prepared decoder step feed one reusable joint input whose arrays are overwritten in
 * place, so both must be written before a joint call. The decoder model runs again only after a
 * token or when its cached output is missing; blanks just move the frame. Recurrent state, last
 * token, cached output and leftover frame offset live in the decoder state, which carries them
 * from one chunk to the next.
 */
#include "speech/asr/tdt_decoder.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "speech/asr/text_utils.h"

namespace sonvexa::asr {

namespace {

Unexpected processing(const std::string& message) { return failAsr(AsrError::ProcessingFailed, message); }

std::string shapeList(const Shape& shape) {
  std::string s = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) s += (i ? ", " : "") + std::to_string(shape[i]);
  return s + "]";
}

// The numeric data-type codes the joint's top-K messages report (element bits plus a kind flag).
int rawDataTypeValue(DataType t) {
  // These numbers appear in the type mismatch messages: Float32 gives 65536 + 32 = 65568 and Int32
  // gives 131072 + 32 = 131104.
  switch (t) {
    case DataType::Float16: return 0x10000 | 16;
    case DataType::Float32: return 0x10000 | 32;
    case DataType::Float64: return 0x10000 | 64;
    case DataType::Int32: return 0x20000 | 32;
  }
  return 0;
}

bool fitsInt32(std::int64_t v) { return v >= INT_MIN && v <= INT_MAX; }

// Strides count floats, not bytes. With both at 1 the block moves at once, and memmove allows the
// ranges to overlap; the loop for other strides gives no such promise.
void stridedCopy(const float* src, std::int64_t srcStride, float* dst, std::int64_t dstStride, int n) {
  if (srcStride == 1 && dstStride == 1) {
    std::memmove(dst, src, static_cast<std::size_t>(n) * sizeof(float));
    return;
  }
  for (int i = 0; i < n; ++i) dst[i * dstStride] = src[i * srcStride];
}

}  // namespace

Result<EncoderFrameView> EncoderFrameView::make(const MultiArray& a, int validLength, int expectedHiddenSize) {
  const Shape& shape = a.shape();
  if (shape.size() != 3) return processing("Invalid encoder output shape: " + shapeList(shape));
  if (shape[0] != 1) return processing("Unsupported batch dimension: " + std::to_string(shape[0]));
  EncoderFrameView v;
  // The hidden axis is found by its size, so both layouts work: [1, 1024, 188] with 1024 expected
  // gives hidden axis 1 and time axis 2. If both axes match, axis 1 is taken as hidden.
  if (shape[1] == expectedHiddenSize) {
    v.m_hiddenAxis = 1;
    v.m_timeAxis = 2;
  } else if (shape[2] == expectedHiddenSize) {
    v.m_hiddenAxis = 2;
    v.m_timeAxis = 1;
  } else {
    return processing("Encoder hidden size mismatch: " + shapeList(shape) + ", expected " +
                      std::to_string(expectedHiddenSize));
  }
  v.m_hiddenSize = expectedHiddenSize;
  v.m_timeStride = a.strides()[v.m_timeAxis];
  v.m_hiddenStride = a.strides()[v.m_hiddenAxis];
  // The time axis may include padding, so the valid length limits the count. A valid length of
  // zero or less fails in the next check, so a finished view has at least one frame.
  v.m_count = static_cast<int>(std::min<std::int64_t>(shape[v.m_timeAxis], validLength));
  if (v.m_count < 1) return processing("Encoder output has no frames");
  if (a.dataType() != DataType::Float32) {
    return processing("Unsupported encoder output type: " + std::string(dataTypeName(a.dataType())));
  }
  // Strides of our arrays are never negative, so frames start at the base.
  v.m_timeBaseOffset = 0;
  v.m_array = a;
  // Frames are read straight through this pointer, so the type check above has to come first, and
  // the view is usable only while the array's storage lives.
  v.m_base = a.dataAs<const float>();
  return v;
}

Result<void> EncoderFrameView::copyFrame(int index, float* destination, std::int64_t destinationStride) const {
  if (index < 0 || index >= m_count) {
    return processing("Encoder frame index out of range: " + std::to_string(index));
  }
  // For a dense [1, 1024, 188] array the time stride is 1 and the hidden stride 188, so frame 3
  // starts at base + 3 and its values lie 188 floats apart.
  const float* src = m_base + index * m_timeStride + m_timeBaseOffset;
  if (m_hiddenStride == 0) return processing("Invalid hidden stride: 0");
  if (!fitsInt32(m_hiddenSize)) return processing("Hidden size exceeds supported range");
  if (!fitsInt32(m_hiddenStride)) return processing("Hidden stride exceeds supported range");
  if (!fitsInt32(destinationStride)) return processing("Destination stride exceeds supported range");
  stridedCopy(src, m_hiddenStride, destination, destinationStride, m_hiddenSize);
  return {};
}

// Brings a decoder output of either layout, [1, 1, width] or [1, width, 1], into the [1, width, 1]
// form of the joint input. With a destination the values go into that array's storage, despite the
// const pointer; without one a new array is made.
Result<MultiArray> prepareDecoderStep(const MultiArray& projection, const MultiArray* destination) {
  const Shape& shape = projection.shape();
  if (shape.size() != 3) return processing("Invalid decoder projection rank: " + shapeList(shape));
  if (shape[0] != 1) {
    return processing("Unsupported decoder batch dimension: " + std::to_string(shape[0]));
  }
  if (projection.dataType() != DataType::Float32) {
    return processing("Unsupported decoder projection type: " + std::string(dataTypeName(projection.dataType())));
  }
  int hiddenAxis;
  if (shape[2] == kDecoderWidth) {
    hiddenAxis = 2;
  } else if (shape[1] == kDecoderWidth) {
    hiddenAxis = 1;
  } else {
    return processing("Decoder projection hidden size mismatch: " + shapeList(shape));
  }
  const int timeAxis = hiddenAxis == 2 ? 1 : 2;
  // With a single time step the hidden vector starts at the first element, so the copy below needs
  // no time offset.
  if (shape[timeAxis] != 1) {
    return processing("Decoder projection time axis must be 1: " + shapeList(shape));
  }
  MultiArray dst;
  if (destination) {
    const Shape want{1, kDecoderWidth, 1};
    // The copy writes kDecoderWidth values without further checks, so the destination must have
    // exactly this type and shape.
    if (destination->dataType() != DataType::Float32 || destination->shape() != want) {
      std::string dims;
      for (std::size_t i = 0; i < destination->shape().size(); ++i) {
        dims += (i ? "x" : "") + std::to_string(destination->shape()[i]);
      }
      return processing("Prepared decoder step shape mismatch: " + dims);
    }
    // decode() ignores the returned array and reads its own one through the joint input, so this
    // handle has to refer to the caller's storage.
    dst = *destination;
  } else {
    auto made = MultiArray::make({1, kDecoderWidth, 1}, DataType::Float32);
    if (!made) return fail(made.error());
    dst = std::move(*made);
  }
  const std::int64_t srcStride = projection.strides()[hiddenAxis];
  const std::int64_t dstStride = dst.strides()[1];
  if (!fitsInt32(dstStride)) return processing("Decoder destination stride exceeds supported range");
  if (!fitsInt32(srcStride)) return processing("Decoder projection stride exceeds supported range");
  stridedCopy(projection.dataAs<const float>(), srcStride, dst.dataAs<float>(), dstStride, kDecoderWidth);
  return dst;
}

// The parameters are copied into the array members and then moved into the feature values. Members
// are initialised in declaration order, so the class must declare the arrays first, or they would
// copy from moved-from objects.
ReusableJointInputProvider::ReusableJointInputProvider(MultiArray encoderStep, MultiArray decoderStep)
    : m_encoderStep(encoderStep),
      m_decoderStep(decoderStep),
      m_encoderValue(std::move(encoderStep)),
      m_decoderValue(std::move(decoderStep)) {}

std::vector<std::string> ReusableJointInputProvider::featureNames() const { return {"encoder_step", "decoder_step"}; }

// The pointers refer to members and are valid as long as the provider is. An unknown name gives
// null.
const FeatureValue* ReusableJointInputProvider::featureValue(std::string_view name) const {
  if (name == "encoder_step") return &m_encoderValue;
  if (name == "decoder_step") return &m_decoderValue;
  return nullptr;
}

// Feeds one token to the decoder and moves the recurrent state on by one step. Repeating a call
// with the same token therefore does not repeat its result; call it once for each token to be
// taken in.
Result<MultiArray> TdtModelInference::runDecoderStep(const Model& decoder, int token, MultiArray& targets,
                                                     const MultiArray& targetLength, TdtDecoderState& state) const {
  targets.dataAs<std::int32_t>()[0] = token;
  DictionaryFeatureProvider in;
  in.set("targets", targets);
  in.set("target_length", targetLength);
  in.set("h_in", state.hiddenState);
  in.set("c_in", state.cellState);
  auto out = decoder.predict(in, options);
  if (!out) return fail(out.error());
  // The next call takes its h_in and c_in from this state, so the update has to happen before
  // another token is fed.
  state.update(*out);
  const MultiArray* projection = out->multiArray("decoder");
  if (!projection) return processing("Invalid decoder output");
  return *projection;
}

// A missing output is not an error: the result succeeds with an empty optional, and only a wrong
// element type fails. That lets the caller tell a model without top-K outputs from one with
// unusable ones.
Result<std::optional<std::vector<int>>> readInt32Array(const DictionaryFeatureProvider& out, std::string_view name) {
  const MultiArray* a = out.multiArray(name);
  if (!a) return std::optional<std::vector<int>>{};
  if (a->dataType() != DataType::Int32) {
    return processing("Expected Int32 for " + std::string(name) + ", got " +
                      std::to_string(rawDataTypeValue(a->dataType())));
  }
  std::vector<int> v(static_cast<std::size_t>(a->count()));
  for (std::int64_t i = 0; i < a->count(); ++i) {
    // elementOffset() turns the running index into a storage position, so outputs with gaps
    // between elements are read correctly.
    v[i] = a->dataAs<const std::int32_t>()[a->elementOffset(i)];
  }
  return std::optional<std::vector<int>>(std::move(v));
}

// Same rules as readInt32Array(): absent gives an empty optional, a wrong type fails.
Result<std::optional<std::vector<float>>> readFloat32Array(const DictionaryFeatureProvider& out,
                                                           std::string_view name) {
  const MultiArray* a = out.multiArray(name);
  if (!a) return std::optional<std::vector<float>>{};
  if (a->dataType() != DataType::Float32) {
    return processing("Expected Float32 for " + std::string(name) + ", got " +
                      std::to_string(rawDataTypeValue(a->dataType())));
  }
  std::vector<float> v(static_cast<std::size_t>(a->count()));
  for (std::int64_t i = 0; i < a->count(); ++i) {
    v[i] = a->dataAs<const float>()[a->elementOffset(i)];
  }
  return std::optional<std::vector<float>>(std::move(v));
}

Result<JointDecisionResult> TdtModelInference::runJointDecision(int t, const EncoderFrameView& view, const Model& joint,
                                                                const ReusableJointInputProvider& provider,
                                                                float* encoderStepData, std::int64_t destinationStride,
                                                                bool includeTopK) const {
  // The provider's encoder_step must be the array behind encoderStepData, since this copy is how
  // the frame reaches the joint. The decoder step is not touched here and must already be
  // prepared.
  if (auto copied = view.copyFrame(t, encoderStepData, destinationStride); !copied) {
    return fail(copied.error());
  }
  auto out = joint.predict(provider, options);
  if (!out) return fail(out.error());
  const MultiArray* id = out->multiArray("token_id");
  if (!id) return processing("Joint decision output missing token_id");
  const MultiArray* prob = out->multiArray("token_prob");
  if (!prob) return processing("Joint decision output missing token_prob");
  const MultiArray* dur = out->multiArray("duration");
  if (!dur) return processing("Joint decision output missing duration");
  // value(0) below reads one element, so larger outputs, such as a batch, are refused rather than
  // cut down to their first entry.
  if (id->count() != 1 || prob->count() != 1 || dur->count() != 1) {
    return processing("Joint decision returned unexpected tensor shapes");
  }
  JointDecisionResult r;
  r.tokenId = static_cast<int>(id->value(0));
  r.tokenProbability = static_cast<float>(prob->value(0));
  r.durationBin = static_cast<int>(dur->value(0));
  if (includeTopK) {
    auto ids = readInt32Array(*out, "top_k_ids");
    if (!ids) return fail(ids.error());
    auto logits = readFloat32Array(*out, "top_k_logits");
    if (!logits) return fail(logits.error());
    // Ids and logits are matched by position, so one without the other, or lists of different
    // length, cannot be used. Both missing is allowed and leaves the top-K fields unset.
    if (ids->has_value() != logits->has_value()) {
      return processing("Joint decision top-K outputs must be present as a pair (top_k_ids + top_k_logits)");
    }
    if (ids->has_value()) {
      if ((*ids)->size() != (*logits)->size()) {
        return processing("Joint decision top-K length mismatch: " + std::to_string((*ids)->size()) + " vs " +
                          std::to_string((*logits)->size()));
      }
      r.topKIds = std::move(**ids);
      r.topKLogits = std::move(**logits);
    }
  }
  return r;
}

namespace {

// The outcome after the filters and the boost; duration is in encoder frames, already looked up
// from the joint's bin.
struct Decision {
  int token;
  float confidence;
  int duration;
};

// Everything one decode call allocates once and reuses at every step.
struct Workspace {
  MultiArray targets;
  MultiArray targetLength;
  MultiArray encoderStep;
  MultiArray decoderStep;
  std::unique_ptr<ReusableJointInputProvider> provider;
  // Points into encoderStep, so that array must not be replaced once the workspace is built.
  float* encoderStepData = nullptr;
  std::int64_t encoderStepStride = 1;
};

Result<Workspace> makeWorkspace(int hiddenSize) {
  Workspace w;
  for (auto [array, shape, type] :
       {std::tuple{&w.targets, Shape{1, 1}, DataType::Int32}, std::tuple{&w.targetLength, Shape{1}, DataType::Int32},
        std::tuple{&w.encoderStep, Shape{1, hiddenSize, 1}, DataType::Float32},
        std::tuple{&w.decoderStep, Shape{1, kDecoderWidth, 1}, DataType::Float32}}) {
    auto made = MultiArray::make(shape, type);
    if (!made) return fail(made.error());
    *array = std::move(*made);
  }
  // Each decoder call takes exactly one token, so the length is set once and never changes.
  w.targetLength.dataAs<std::int32_t>()[0] = 1;
  // The provider gets its own handles to the step arrays. Later writes through encoderStepData and
  // decoderStep must show up in them, so this depends on array copies sharing storage.
  w.provider = std::make_unique<ReusableJointInputProvider>(w.encoderStep, w.decoderStep);
  w.encoderStepData = w.encoderStep.dataAs<float>();
  w.encoderStepStride = w.encoderStep.strides()[1];
  return w;
}

// The candidate filter shared by the French step and the phrase boost: false when the id must
// not replace the chosen token under the hint.
bool candidateAllowed(int id, std::optional<Language> language, const Vocabulary* vocabulary, bool checkScript) {
  // The French exclusion applies even when no script check is asked for.
  if (language == Language::French && isFrenchAvoidToken(id)) return false;
  if (!checkScript) return true;
  // Under a script check an id has to prove itself: without a vocabulary or an entry for it, it is
  // refused.
  if (!vocabulary || vocabulary->empty()) return false;
  auto it = vocabulary->find(id);
  if (it == vocabulary->end()) return false;
  const std::string text = withoutMarkers(it->second);
  // A piece that is empty once its markers are removed has no script and is allowed. The hint is
  // dereferenced here, so checkScript requires a language.
  return text.empty() || TokenLanguageFilter::isInScript(text, scriptOf(*language));
}

}  // namespace

// Decodes one chunk and advances the caller's state as it goes. An error or a stop request returns
// no hypothesis but may leave that state partly advanced, so it is no longer the state from before
// the call.
Result<TdtHypothesis> TdtDecoder::decode(const MultiArray& encoderOutput, int validFrames, int audioFrames,
                                         const Model& decoderModel, const Model& jointModel, TdtDecoderState& state,
                                         const DecodeContext& ctx, const Vocabulary* vocabulary,
                                         const std::set<int>* punctuationTokenIds) const {
  const TdtConfig& tdt = m_config.tdtConfig;
  const int blank = tdt.blankId;
  TdtHypothesis hyp;
  hyp.decState = state;
  // Too short a chunk gives an empty hypothesis that carries the incoming state on unchanged.
  if (validFrames < 2) return hyp;

  auto viewMade = EncoderFrameView::make(encoderOutput, validFrames, m_config.encoderHiddenSize);
  if (!viewMade) return fail(viewMade.error());
  const EncoderFrameView& view = *viewMade;
  const int frameCount = std::min(validFrames, audioFrames);
  const int lastFrame = frameCount - 1;

  int t;
  // An explicit start frame outranks the carried offset. Otherwise a time jump of 2 with
  // adjustment 0 starts at frame 2, and a jump of 2 with adjustment -5 is held at 0. When both are
  // zero, decoding starts at frame 25.
  if (ctx.startFrame) {
    t = *ctx.startFrame;
  } else if (!state.timeJump) {
    t = ctx.carryAdjustment;
  } else if (*state.timeJump == 0 && ctx.carryAdjustment == 0) {
    t = 25;
  } else {
    t = std::max(0, *state.timeJump + ctx.carryAdjustment);
  }
  if (t >= frameCount) return hyp;

  auto ws = makeWorkspace(m_config.encoderHiddenSize);
  if (!ws) return fail(ws.error());
  Workspace& w = *ws;

  const vocabulary::PhraseBoost* boost = ctx.phraseBoost.get();
  // Only the language filters and the phrase boost use the candidates, so without either the top-K
  // outputs are not read, nor can they cause a failure.
  const bool includeTopK = ctx.language.has_value() || boost != nullptr;
  // Position in the phrase tree, carried over from the previous chunk so that a phrase can
  // continue across the border.
  std::int64_t node = state.phraseBoostState;

  auto cancelled = [&] { return ctx.stop.stop_requested(); };

  // Keeps the recurrent state and the cached projection together: whoever feeds a token through
  // here leaves predictorOutput belonging to that token.
  auto runDecoder = [&](int token) -> Result<void> {
    auto projection = m_inference.runDecoderStep(decoderModel, token, w.targets, w.targetLength, state);
    if (!projection) return fail(projection.error());
    state.predictorOutput = std::move(*projection);
    return {};
  };
  auto ensureDecoderStep = [&]() -> Result<void> {
    // The cache may be empty at the start of a chunk, as it is dropped after punctuation. It is
    // then rebuilt from the last token, or from blank if there is none.
    if (!state.predictorOutput) {
      if (auto r = runDecoder(state.lastToken.value_or(blank)); !r) return r;
    }
    // Writes into the workspace array the joint provider reads, so this has to run after each new
    // decoder output and before the next decide().
    auto prepared = prepareDecoderStep(*state.predictorOutput, &w.decoderStep);
    if (!prepared) return fail(prepared.error());
    return {};
  };

  // One joint decision at `frame`; `full` runs the script filter and the French step as well.
  auto decide = [&](int frame, bool full) -> Result<Decision> {
    auto j = m_inference.runJointDecision(frame, view, jointModel, *w.provider, w.encoderStepData, w.encoderStepStride,
                                          includeTopK);
    if (!j) return fail(j.error());
    int token = j->tokenId;
    // clamp() would pass NaN through, so anything not finite becomes 0 first; 1.2 becomes 1.
    float conf = std::isfinite(j->tokenProbability) ? std::clamp(j->tokenProbability, 0.0f, 1.0f) : 0.0f;
    const std::vector<int>* ids = j->topKIds ? &*j->topKIds : nullptr;
    const std::vector<float>* logits = j->topKLogits ? &*j->topKLogits : nullptr;
    if (full) {
      auto filtered = TokenLanguageFilter::apply(token, conf, ids, logits, blank, ctx.language, vocabulary);
      token = filtered.tokenId;
      conf = filtered.probability;
      // Runs after the script filter and looks at the token that filter left. A replacement must
      // be in the vocabulary and, unless its text is empty, in Latin script; if no candidate
      // qualifies, the token stays.
      if (ctx.language == Language::French && ids && logits && vocabulary && token != blank &&
          isFrenchAvoidToken(token)) {
        const std::size_t n = std::min(ids->size(), logits->size());
        std::optional<std::size_t> best;
        for (std::size_t i = 0; i < n; ++i) {
          const int c = (*ids)[i];
          if (c == blank || isFrenchAvoidToken(c)) continue;
          if (vocabulary->empty() || !vocabulary->contains(c)) continue;
          const std::string text = withoutMarkers(vocabulary->at(c));
          if (!text.empty() && !TokenLanguageFilter::isInScript(text, Script::Latin)) continue;
          // Only a strictly larger logit replaces the best one, so the earlier candidate wins a
          // tie.
          if (!best || (*logits)[i] > (*logits)[*best]) best = i;
        }
        if (best) {
          token = (*ids)[*best];
          // The joint's probability belonged to the replaced token, so the confidence is worked
          // out anew from the candidate logits.
          conf = softmaxShare(*logits, logits->size(), *best);
        }
      }
    }
    // The boost chooses among tokens only: a blank decision is left alone and blank candidates are
    // passed over, so boosting cannot add a token where the joint chose none.
    if (boost && ids && logits && token != blank) {
      const bool checkScript = vocabulary && ctx.language.has_value();
      const std::size_t n = std::min(ids->size(), logits->size());
      std::optional<std::size_t> best;
      float bestScore = 0;
      for (std::size_t i = 0; i < n; ++i) {
        const int c = (*ids)[i];
        if (c == blank) continue;
        // The current token is exempt from the filters here and in the next line; only candidates
        // that would replace it must pass.
        if (c != token && checkScript && !candidateAllowed(c, ctx.language, vocabulary, true)) continue;
        if (c != token && !checkScript && ctx.language == Language::French && isFrenchAvoidToken(c)) continue;
        // With alpha 2, a candidate with logit 4.0 and bonus 1 scores 6.0 and beats one with logit
        // 5.0 and no bonus. step() is only asked for its bonus here; node moves when a token is
        // recorded.
        const float score = (*logits)[i] + boost->alpha * boost->tree.step(node, c).bonus;
        if (!best || score > bestScore) {
          best = i;
          bestScore = score;
        }
      }
      // If the boost confirms the token, its earlier confidence is kept.
      if (best && (*ids)[*best] != token) {
        token = (*ids)[*best];
        conf = softmaxShare(*logits, logits->size(), *best);
      }
    }
    const int bin = j->durationBin;
    // The bin comes from the model and indexes durationBins, so it is checked before use.
    if (bin < 0 || bin >= static_cast<int>(tdt.durationBins.size())) {
      return processing("Duration bin index out of range: " + std::to_string(bin));
    }
    return Decision{token, conf, tdt.durationBins[bin]};
  };

  // Files a token under the emitted or the suppressed lists by its absolute frame. With
  // emitFromFrame 40, frame 40 is emitted and frame 39 suppressed. Suppressed tokens add nothing
  // to the score, yet still become lastToken.
  auto record = [&](int token, float conf, int duration, int absoluteFrame) {
    if (!ctx.emitFromFrame || *ctx.emitFromFrame <= absoluteFrame) {
      hyp.ySequence.push_back(token);
      hyp.score += conf;
      hyp.timestamps.push_back(absoluteFrame);
      hyp.tokenConfidences.push_back(conf);
      hyp.tokenDurations.push_back(duration);
    } else {
      hyp.suppressedTokens.push_back(token);
      hyp.suppressedTimestamps.push_back(absoluteFrame);
    }
    hyp.lastToken = token;
  };

  auto cancelError = [] { return failAsr(AsrError::Cancelled); };

  // A state with neither a token nor a cached output is fresh: clear the recurrent arrays and
  // prime the decoder with blank. lastToken stays unset, as blank is not an emitted token.
  if (!state.lastToken && !state.predictorOutput) {
    state.hiddenState.fill(0);
    state.cellState.fill(0);
    if (auto r = runDecoder(blank); !r) return fail(r.error());
  }

  // These two count the tokens emitted in a row at one frame; -1 matches no frame.
  int symbolsAtFrame = 0;
  int lastEmissionFrame = -1;
  int emitted = 0;
  while (t < frameCount) {
    if (cancelled()) return cancelError();
    if (auto r = ensureDecoderStep(); !r) return fail(r.error());
    auto d = decide(t, true);
    if (!d) return fail(d.error());
    int decisionFrame = t;
    int token = d->token;
    float conf = d->confidence;
    int duration = d->duration;
    // A second token at the same frame with duration 0 is given one frame, so decoding moves on.
    // At frame 10, a first token with duration 0 leaves t at 10, and a second one moves it to 11.
    if (token != blank && duration == 0 && t == lastEmissionFrame && symbolsAtFrame > 0) duration = 1;
    // A blank moves at least one frame; with 0 the loop below would ask about the same frame
    // forever.
    int skip = token == blank ? std::max(duration, 1) : duration;
    int next = decisionFrame + skip;
    // Runs through blanks without calling the decoder model, until a token turns up or the frames
    // are used up.
    while (next < frameCount && token == blank) {
      if (cancelled()) return cancelError();
      // The decoder step is unchanged by a blank; only the encoder frame moves.
      auto b = decide(next, true);
      if (!b) return fail(b.error());
      decisionFrame = next;
      token = b->token;
      conf = b->confidence;
      duration = b->duration;
      skip = token == blank ? std::max(duration, 1) : duration;
      next = decisionFrame + skip;
    }
    if (next >= frameCount || token == blank) {
      t = next;
      break;
    }
    // The count rises before the test, so with a limit of 2 the third token ends the loop and is
    // not recorded.
    if (++emitted > tdt.maxTokensPerChunk) {
      t = next;
      break;
    }
    // The stamp is the frame where the token was decided, not where the search began, shifted by
    // the chunk's offset into the recording.
    record(token, conf, skip, decisionFrame + ctx.frameOffset);
    // The tree follows recorded tokens only; blanks leave the position as it is.
    if (boost) node = boost->tree.step(node, token).next;
    // Feeding the token before storing it as lastToken keeps the pair consistent: the token is
    // noted only once the decoder output for it exists.
    if (auto r = runDecoder(token); !r) return fail(r.error());
    state.lastToken = token;
    bool forced = false;
    if (decisionFrame == lastEmissionFrame) {
      if (++symbolsAtFrame >= tdt.maxSymbolsPerStep) forced = true;
    } else if (tdt.maxSymbolsPerStep < 2) {
      forced = true;
    } else {
      symbolsAtFrame = 1;
      lastEmissionFrame = decisionFrame;
    }
    if (forced) {
      // After the limit, decoding goes one frame beyond next but not past the last frame, and both
      // counters start afresh.
      t = std::min(next + 1, lastFrame);
      symbolsAtFrame = 0;
      lastEmissionFrame = -1;
    } else {
      t = next;
    }
  }
  const int mainLoopEnd = t;

  // The last chunk has no successor to pick up late tokens, so a few extra decisions are made near
  // its end. They stop after maxSymbolsPerStep rounds or once enough blanks come in a row.
  if (ctx.isFinal && tdt.maxSymbolsPerStep >= 1 && tdt.consecutiveBlankLimit >= 1) {
    const int c = view.count();
    int end = mainLoopEnd;
    int blanks = 0;
    for (int i = 0; i < tdt.maxSymbolsPerStep && blanks < tdt.consecutiveBlankLimit; ++i) {
      if (cancelled()) return cancelError();
      int frame;
      // Takes turns between the current end, the last frame and the one before it, each held
      // inside the view. With 188 frames and end at 190 the rounds look at 187, 187 and 186.
      switch (i % 3) {
        case 0: frame = std::min(end, c - 1); break;
        case 1: frame = std::min(lastFrame, c - 1); break;
        default: frame = std::min(std::max(0, frameCount - 2), c - 1); break;
      }
      if (auto r = ensureDecoderStep(); !r) return fail(r.error());
      // Without the full flag the script filter and the French step are left out; the phrase boost
      // still applies.
      auto d = decide(frame, false);
      if (!d) return fail(d.error());
      int advance;
      if (d->token == blank) {
        ++blanks;
        advance = d->duration <= 0 ? 1 : d->duration;
      } else {
        // end can lie at or beyond frameCount, so the stamp is held to the last frame.
        record(d->token, d->confidence, d->duration, std::min(end, lastFrame) + ctx.frameOffset);
        if (boost) node = boost->tree.step(node, d->token).next;
        if (auto r = runDecoder(d->token); !r) return fail(r.error());
        state.lastToken = d->token;
        // Only blanks in a row count towards the limit, so a token starts the count again.
        blanks = 0;
        advance = d->duration < 1 ? 1 : d->duration;
      }
      // Grows by at least one frame a round and is capped at frameCount.
      end = std::min(end + advance, frameCount);
    }
  }

  state.phraseBoostState = node;
  if (ctx.isFinal) {
    // A finished recording has no next chunk, so no offset is carried over.
    state.timeJump.reset();
  } else {
    // Tells the next chunk how far decoding ran past this one: stopping at 190 of 188 frames
    // stores 2, and the next call adds this to its adjustment.
    state.timeJump = mainLoopEnd - frameCount;
  }
  // After punctuation the cached output is dropped, so the next call has to run the decoder on
  // that token again before its first decision.
  if (state.lastToken && punctuationTokenIds && punctuationTokenIds->contains(*state.lastToken)) {
    state.predictorOutput.reset();
  }
  // The copy made at entry is out of date by now, so the hypothesis takes the state again after
  // the last changes.
  hyp.decState = state;
  return hyp;
}

}  // namespace sonvexa::asr
