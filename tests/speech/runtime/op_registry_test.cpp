/*
 * Checks the op registry from both sides: names that models rely on must resolve through findOp,
 * while declined names must miss there and get an explanation from refusedOpReason. The names are
 * written out by hand, so an op dropped or renamed in the registry fails here under its own name.
 * The list from supportedOps is then checked for order and repeats.
 */
#include <gtest/gtest.h>

#include "speech/foundation/ml/runtime/internal/op_kernel.h"

namespace sonvexa::runtime::internal {
namespace {

// The ops each model family of the speech package is expected to use; a missing one would only
// show when a user's model fails to load.
TEST(OpRegistryTest, EveryModelFamilysOpsAreSupported) {
  struct Family {
    const char* name;
    std::vector<const char*> ops;
  };
  const Family families[] = {
      {"all",
       {"cast",           "reshape",       "transpose",   "expand_dims", "squeeze",    "concat",  "split",
        "slice_by_index", "slice_by_size", "gather",      "identity",    "add",        "sub",     "mul",
        "real_div",       "pow",           "maximum",     "minimum",     "select",     "fill",    "shape",
        "range_1d",       "equal",         "not_equal",   "less",        "less_equal", "greater", "greater_equal",
        "logical_and",    "logical_or",    "logical_xor", "logical_not"}},
      {"encoder",
       {"conv", "relu", "linear", "matmul", "layer_norm", "batch_norm", "silu", "sigmoid", "softmax", "pad", "sin",
        "cos", "scaled_dot_product_attention"}},
      {"preprocessor", {"square", "sqrt", "log", "reduce_mean"}},
      {"decoder and joint", {"lstm", "stack", "clip", "reduce_argmax"}},
      {"segmentation", {"abs", "max_pool", "instance_norm", "leaky_relu"}},
      {"speaker embedding", {"avg_pool", "tanh", "reduce_sum"}},
      {"compression",
       {"constexpr_affine_dequantize", "constexpr_lut_to_dense", "constexpr_sparse_to_dense", "constexpr_cast",
        "constexpr_blockwise_shift_scale", "quantize", "dequantize"}},
      {"state", {"read_state", "write_state", "slice_update", "coreml_update_state"}},
      {"synthesis and search",
       {"conv_transpose", "upsample_nearest_neighbor", "upsample_bilinear", "resize", "gru", "rnn", "einsum", "topk",
        "argsort", "scatter", "scatter_nd", "gather_nd", "one_hot", "band_part", "sliding_windows"}},
  };
  for (const Family& f : families) {
    SCOPED_TRACE(f.name);
    // EXPECT lets the loop go on, so one run reports every missing op; the streamed name is needed
    // because the failed expression shows only the variable.
    for (const char* op : f.ops) EXPECT_NE(findOp(op), nullptr) << op;
  }
}

TEST(OpRegistryTest, RefusedOpsAreNotRegistered_AndSayWhy) {
  for (const char* op : {"cond", "while_loop", "make_list", "list_read", "random_normal"}) {
    SCOPED_TRACE(op);
    EXPECT_EQ(findOp(op), nullptr);
    // Must be an ASSERT: the next line builds a std::string from this pointer, which is undefined
    // for null.
    ASSERT_NE(refusedOpReason(op), nullptr);
    EXPECT_NE(std::string(refusedOpReason(op)).find("not supported"), std::string::npos);
  }
  // A registered op has no refusal text, so null here means "not refused".
  EXPECT_EQ(refusedOpReason("linear"), nullptr);
  const auto all = supportedOps();
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
  // adjacent_find compares neighbours only, so it relies on the order checked above: add, mul, add
  // would slip past it but fail the sort check, while add, add counts as sorted and is caught only
  // here.
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "an op registered twice";
}

}  // namespace
}  // namespace sonvexa::runtime::internal
