/*
 * Turns encoder frames into tokens by running the networks one frame at a time and taking the
 * token they name. decodeWithEOU cuts out each frame and calls step, which runs either the fused
 * model or the prediction and joint networks in turn; stepFrom then collects token and state from
 * their outputs. Only decodeWithEOU stores a step's state, and only for an emitted token, so the
 * last token and the two state arrays describe the text so far.
 */
#include "speech/streaming/rnnt_decoder.h"

#include "speech/streaming/encoder_cache_manager.h"

namespace sonvexa::streaming {
namespace {

Unexpected missing(const std::string& name) {
  return fail(RnntDecoderError::MissingOutput, "RNNT decoder missing expected output: " + name, name);
}

MultiArray zeroState() {
  auto a = createZeroArray({RnntDecoder::kLayers, 1, RnntDecoder::kHiddenSize}, DataType::Float32);
  SONVEXA_ASSERT(a.has_value(), "a [1, 1, 640] state array is always allocatable");
  return std::move(*a);
}

// The shape must hold at least one element; the callers pass {1, 1} and {1}.
Result<MultiArray> scalarInt(const Shape& shape, std::int32_t v) {
  auto a = MultiArray::make(shape, DataType::Int32);
  if (!a) return a;
  a->setValue(0, v);
  return a;
}

}  // namespace

// With a fused model step does not touch the other two, so they may then be null; without one both
// are needed.
RnntDecoder::RnntDecoder(std::shared_ptr<const Model> decoderModel, std::shared_ptr<const Model> jointModel,
                         std::shared_ptr<const Model> fusedModel)
    : m_decoder(std::move(decoderModel)),
      m_joint(std::move(jointModel)),
      m_fused(std::move(fusedModel)),
      m_hState(zeroState()),
      m_cState(zeroState()) {}

// Call it between unrelated streams, or the first tokens of the next are predicted from the end of
// the last.
void RnntDecoder::resetState() {
  // New arrays, never rewritten in place: a prediction may still hold the old ones.
  m_hState = zeroState();
  m_cState = zeroState();
  // Blank also serves as the start symbol, fed as target until a token has been emitted.
  m_lastToken = kBlankId;
}

// Changes no member: it returns the new state as a proposal, and the caller drops it when the
// token is blank.
Result<RnntDecoder::Step> RnntDecoder::step(const MultiArray& encoderStep) const {
  auto targets = scalarInt({1, 1}, m_lastToken);
  if (!targets) return fail(targets.error());
  if (m_fused) {
    DictionaryFeatureProvider in({{"targets", FeatureValue(*targets)},
                                  {"h_in", FeatureValue(m_hState)},
                                  {"c_in", FeatureValue(m_cState)},
                                  {"encoder_step", FeatureValue(encoderStep)}});
    auto out = m_fused->predict(in);
    if (!out) return fail(out.error());
    // The fused model yields token and state in one output, so it is passed for both.
    return stepFrom(*out, *out);
  }
  auto length = scalarInt({1}, 1);
  if (!length) return fail(length.error());
  DictionaryFeatureProvider in({{"targets", FeatureValue(*targets)},
                                {"target_length", FeatureValue(*length)},
                                {"h_in", FeatureValue(m_hState)},
                                {"c_in", FeatureValue(m_cState)}});
  auto predicted = m_decoder->predict(in);
  if (!predicted) return fail(predicted.error());
  const MultiArray* decoder = predicted->multiArray("decoder");
  if (!decoder) return missing("decoder");
  MultiArray decoderStep = *decoder;
  // Only the last time step of a longer prediction output feeds the joint network.
  if (decoder->rank() == 3 && decoder->shape()[2] >= 2) {
    const std::int64_t width = decoder->shape()[1], u = decoder->shape()[2];
    auto last = MultiArray::make({1, width, 1}, DataType::Float32);
    if (!last) return fail(last.error());
    // Elements are numbered row by row: with u = 2, row 3 has its last step at 3 * 2 + 1 = 7.
    for (std::int64_t i = 0; i < width; ++i) last->setValue(i, decoder->value(i * u + (u - 1)));
    decoderStep = std::move(*last);
  }
  DictionaryFeatureProvider jointIn(
      {{"encoder_step", FeatureValue(encoderStep)}, {"decoder_step", FeatureValue(decoderStep)}});
  auto joint = m_joint->predict(jointIn);
  if (!joint) return fail(joint.error());
  // The joint network names the token, but the state comes from the prediction network.
  return stepFrom(*joint, *predicted);
}

// Checks token, then h, then c, so the error names the first one absent. An empty token array
// counts as absent.
Result<RnntDecoder::Step> RnntDecoder::stepFrom(const DictionaryFeatureProvider& tokenOut,
                                                const DictionaryFeatureProvider& stateOut) {
  const MultiArray* token = tokenOut.multiArray("token_id");
  if (!token || token->count() < 1) return missing("token_id");
  const MultiArray* h = stateOut.multiArray("h_out");
  if (!h) return missing("h_out");
  const MultiArray* c = stateOut.multiArray("c_out");
  if (!c) return missing("c_out");
  return Step{static_cast<std::int32_t>(token->value(0)), *h, *c};
}

Result<RnntDecoder::DecodeResult> RnntDecoder::decodeWithEOU(const MultiArray& encoderOutput, std::int64_t,
                                                             std::int64_t skipFrames,
                                                             std::optional<std::int64_t> validOutLen) {
  DecodeResult result;
  if (encoderOutput.rank() != 3)
    return fail(RnntDecoderError::MissingOutput, "RNNT decoder expects an encoder output of rank 3");
  const std::int64_t d = encoderOutput.shape()[1], t = encoderOutput.shape()[2];
  // With t = 8, a valid length of 6 and skipFrames = 2, frames 2 to 5 are decoded. A skip at or
  // past the end gives an empty result, not an error.
  const std::int64_t end = validOutLen ? std::min(t, *validOutLen) : t;
  for (std::int64_t frame = std::max<std::int64_t>(skipFrames, 0); frame < end; ++frame) {
    auto column = MultiArray::make({1, d, 1}, DataType::Float32);
    if (!column) return fail(column.error());
    // Logical indices go through the array's strides, so any memory layout works.
    for (std::int64_t i = 0; i < d; ++i) column->setValue(i, encoderOutput.value(i * t + frame));
    // The cap moves on to the next frame even if the model has not answered blank.
    for (int symbol = 0; symbol < kMaxSymbolsPerStep; ++symbol) {
      auto s = step(*column);
      if (!s) return fail(s.error());
      // Returns before the state is stored, so the end token is neither reported nor fed back, and
      // the frames after it stay undecoded.
      if (s->token == kEouId) {
        result.eouDetected = true;
        return result;
      }
      // Blank means nothing more in this frame; the next frame starts from the state of the last
      // emitted token.
      if (s->token == kBlankId) break;
      result.tokenIds.push_back(s->token);
      result.tokenFrames.push_back(frame);
      // Token and state must change together, since the next step feeds them to the network as a
      // pair.
      m_lastToken = s->token;
      m_hState = std::move(s->h);
      m_cState = std::move(s->c);
    }
  }
  return result;
}

}  // namespace sonvexa::streaming
