#include "speech/asr/tdt_state.h"

namespace sonvexa::asr {

Result<TdtDecoderState> TdtDecoderState::make(int decoderLayers) {
  const Shape shape{decoderLayers, 1, kDecoderWidth};
  auto h = MultiArray::make(shape, DataType::Float32);
  if (!h) return fail(h.error());
  auto c = MultiArray::make(shape, DataType::Float32);
  if (!c) return fail(c.error());
  TdtDecoderState s;
  s.hiddenState = std::move(*h);
  s.cellState = std::move(*c);
  return s;
}

Result<TdtDecoderState> TdtDecoderState::copy() const {
  auto h = hiddenState.clone();
  if (!h) return fail(h.error());
  auto c = cellState.clone();
  if (!c) return fail(c.error());
  TdtDecoderState s;
  s.hiddenState = std::move(*h);
  s.cellState = std::move(*c);
  s.lastToken = lastToken;
  s.timeJump = timeJump;
  s.phraseBoostState = phraseBoostState;
  return s;
}

void TdtDecoderState::update(const DictionaryFeatureProvider& outputs) {
  // The model cannot write into our arrays, so its outputs are copied in: holders of this state
  // see the advance in place, as they would with output backings.
  if (const MultiArray* h = outputs.multiArray("h_out"); h && !h->isSameArray(hiddenState)) {
    if (!hiddenState.copyValues(*h)) hiddenState = *h;
  }
  if (const MultiArray* c = outputs.multiArray("c_out"); c && !c->isSameArray(cellState)) {
    if (!cellState.copyValues(*c)) cellState = *c;
  }
}

void TdtDecoderState::reset() {
  hiddenState.fill(0);
  cellState.fill(0);
  lastToken.reset();
  predictorOutput.reset();
  timeJump.reset();
  phraseBoostState = 0;
}

}  // namespace sonvexa::asr
