#include "speech/foundation/ml/runtime/internal/op_kernel.h"

namespace sonvexa::runtime::internal {
namespace {

// A state write replaces the stored tensor rather than changing it in place, so a value read
// earlier in the same call keeps the old contents without a copy.
Status storeState(OpCall& c, const Tensor& data) {
  SONVEXA_CHECK(c, c.state != nullptr, "input is not a state");
  SONVEXA_CHECK(c, data.shape() == c.state->shape() && data.storage() == c.state->storage(),
                "data " + shapeText(data.shape()) + " does not fit the state " + shapeText(c.state->shape()));
  Tensor next = data.clone();
  next.setDType(c.state->dtype());
  if (c.state->dtype() == DType::Fp16)
    roundToHalf(next.f32(), static_cast<size_t>(next.numel()));
  *c.state = std::move(next);
  return Ok{};
}

Status op_read_state(OpCall& c) {
  SONVEXA_CHECK(c, c.state != nullptr, "input is not a state");
  c.outputs.push_back(*c.state);
  return Ok{};
}

Status op_write_state(OpCall& c) { return storeState(c, *c.in("data")); }

Status op_update_state(OpCall& c) {
  SONVEXA_TRY(storeState(c, *c.in("value")));
  c.outputs.push_back(*c.state);
  return Ok{};
}

}  // namespace

void registerStateOps(std::vector<OpSpec>& ops) {
  ops.push_back({"read_state", op_read_state, {}, {}, false});
  ops.push_back({"write_state", op_write_state, {"data"}, {}, false});
  ops.push_back({"coreml_update_state", op_update_state, {"value"}, {}, false});
}

}  // namespace sonvexa::runtime::internal
