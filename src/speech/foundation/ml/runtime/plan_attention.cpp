#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "speech/foundation/ml/runtime/internal/plan_builder.h"
#include "speech/foundation/ml/runtime/thread_pool.h"

namespace sonvexa::runtime {

// Attention's scores as converters write them, softmax((a + b)·scale) over the last axis with
// each intermediate read by nothing else, become one step; so do the forms without the sum.
void PlanBuilder::fuseScaledSoftmax() {
  rewriteSteps([&](std::vector<Step>& steps, const ValueUses& uses, std::vector<bool>& drop) {
    const auto producerOf = [&](int v, const char* type) -> int {
      const int at = v >= 0 ? uses.producer[static_cast<size_t>(v)] : -1;
      if (at < 0 || drop[static_cast<size_t>(at)]) return -1;
      const Step& s = steps[static_cast<size_t>(at)];
      return s.type == type && s.spec == internal::findOp(type) && s.outputs.size() == 1 && s.args.size() == 2 ? at
                                                                                                               : -1;
    };
    for (size_t i = 0; i < steps.size(); ++i) {
      Step& sm = steps[i];
      if (sm.type != "softmax" || sm.spec != internal::findOp("softmax") || sm.outputs.size() != 1) continue;
      const ValueType& t = sm.outputTypes[0];
      const Tensor* axis = constArg(sm, "axis");
      if (t.unknownRank || t.dims.empty() || storageOf(t.dtype) != Storage::F32 || (findArg(sm, "axis") && !axis) ||
          (axis && static_cast<int64_t>(axis->at(0)) != -1 &&
           static_cast<int64_t>(axis->at(0)) != static_cast<int64_t>(t.dims.size()) - 1))
        continue;
      int x = slotArg(sm, "x");
      if (x < 0) continue;
      std::vector<size_t> gone;
      double scale = 1.0;
      // A multiplication by a constant scalar, read only by the softmax.
      if (const int m = producerOf(x, "mul"); m >= 0 && uses.onlyFor(x, i)) {
        const Step& mul = steps[static_cast<size_t>(m)];
        const Tensor* cx = constArg(mul, "x");
        const Tensor* cy = constArg(mul, "y");
        const Tensor* k = cx ? cx : cy;
        const int other = slotArg(mul, cx ? "y" : "x");
        // The scaled value of the result's own shape: a constant of higher rank raises the rank.
        const ValueType* ot = other >= 0 ? typeOf(uses, other) : nullptr;
        if (k && !(cx && cy) && k->numel() == 1 && k->storage() == Storage::F32 && ot && !ot->unknownRank &&
            ot->dims == t.dims) {
          scale = k->at(0);
          gone.push_back(static_cast<size_t>(m));
          x = other;
        }
      }
      // A sum of two values of the result's shape, read only by the step after it.
      int y = -1;
      const size_t reader = gone.empty() ? i : gone.back();
      if (const int a = producerOf(x, "add"); a >= 0 && uses.onlyFor(x, reader)) {
        const Step& add = steps[static_cast<size_t>(a)];
        if (add.outputTypes[0].dims == t.dims && slotArg(add, "x") >= 0 && slotArg(add, "y") >= 0) {
          const ValueType* tx = typeOf(uses, slotArg(add, "x"));
          const ValueType* ty = typeOf(uses, slotArg(add, "y"));
          if (tx && ty && tx->dims == t.dims && ty->dims == t.dims) {
            gone.push_back(static_cast<size_t>(a));
            x = slotArg(add, "x");
            y = slotArg(add, "y");
          }
        }
      }
      if (gone.empty()) continue;
      // A term gathered through a table whose rows each read one run of n source values (the
      // relative-position shift) is read in place, row by row, through the runs' starts.
      Tensor rowStarts;
      bool shifted = false;
      for (int pass = 0; pass < 2 && y >= 0 && !shifted; ++pass) {
        if (pass == 1) std::swap(x, y);  // the sum's terms commute exactly
        const int g = y >= 0 ? uses.producer[static_cast<size_t>(y)] : -1;
        if (g < 0 || drop[static_cast<size_t>(g)] ||
            steps[static_cast<size_t>(g)].spec != &internal::indexGatherSpec() || !uses.onlyFor(y, gone.back()))
          continue;
        const Step& gather = steps[static_cast<size_t>(g)];
        const Tensor* table = constArg(gather, "indices");
        const int src = slotArg(gather, "x");
        const int64_t n = t.dims.back();
        if (!table || src < 0 || n <= 0 || table->numel() % n != 0) continue;
        const int32_t* idx = table->i32();
        const int64_t rows = table->numel() / n;
        Tensor starts = Tensor::uninitialised(DType::Int32, {rows});
        bool runs = true;
        for (int64_t r = 0; r < rows && runs; ++r) {
          starts.i32()[r] = idx[r * n];
          for (int64_t j = 0; j < n && runs; ++j) runs = idx[r * n] >= 0 && idx[r * n + j] == idx[r * n] + j;
        }
        if (!runs) continue;
        gone.push_back(static_cast<size_t>(g));
        y = src;
        rowStarts = std::move(starts);
        shifted = true;
      }
      // Runs where the softmax ran: its operands are all made before it.
      sm.args.clear();
      sm.args.push_back(StepArg{"x", {x}});
      if (y >= 0) sm.args.push_back(StepArg{"y", {y}});
      sm.spec = &internal::scaledSoftmaxSpec();
      setConstArg(sm, "scale", Tensor::scalarF32(static_cast<float>(scale)));
      if (shifted) {
        bandProduct(sm, uses, y, rowStarts);
        setConstArg(sm, "y_rows", std::move(rowStarts));
      }
      for (size_t g : gone) drop[g] = true;
    }
  });
}

// When the scores' shifted term is a product read by nothing else, and each row r of the scores
// reads one band of the same product row r at a start that every head shares, the product
// computes only that band.
void PlanBuilder::bandProduct(const Step& softmax, const ValueUses& uses, int product, const Tensor& rowStarts) {
  const int at = uses.producer[static_cast<size_t>(product)];
  if (at < 0 || uses.returned[static_cast<size_t>(product)]) return;
  // Read by the softmax only, once the gather that read it has gone.
  for (size_t r : uses.readers[static_cast<size_t>(product)]) {
    const Step& reader = m_plan->m_steps[r];
    if (reader.spec != &internal::indexGatherSpec() && &reader != &softmax) return;
    if (reader.spec == &internal::indexGatherSpec() && uses.readers[static_cast<size_t>(reader.outputs[0])].size() != 1)
      return;
  }
  Step& mm = m_plan->m_steps[static_cast<size_t>(at)];
  const Tensor* outHeads = constArg(mm, "out_heads");
  if (mm.spec != &internal::matmulHeadsSpec() || mm.outputs.size() != 1 || !outHeads || outHeads->at(0) != 0.0) return;
  const ValueType& pt = mm.outputTypes[0];
  const ValueType& st = softmax.outputTypes[0];
  if (pt.unknownRank || pt.dims.size() != 4 || st.dims.size() != 4 || pt.dims[0] != st.dims[0] ||
      pt.dims[1] != st.dims[1] || pt.dims[2] != st.dims[2])
    return;
  const int64_t heads = pt.dims[0] * pt.dims[1], M = pt.dims[2], N = pt.dims[3], n = st.dims[3];
  if (heads <= 0 || M <= 0 || n <= 0 || rowStarts.numel() != heads * M) return;
  Tensor starts = Tensor::uninitialised(DType::Int32, {M});
  for (int64_t bh = 0; bh < heads; ++bh)
    for (int64_t i = 0; i < M; ++i) {
      const int64_t s = rowStarts.i32()[bh * M + i] - (bh * M + i) * N;
      if (s < 0 || s + n > N || (bh > 0 && starts.i32()[i] != s)) return;
      starts.i32()[i] = static_cast<int32_t>(s);
    }
  setConstArg(mm, "out_band", std::move(starts));
  setConstArg(mm, "out_band_width", Tensor::scalarI32(static_cast<int32_t>(n)));
}

// Attention's weights, a scaled softmax read by nothing but the product of heads that takes them
// as its left operand (as stored, not transposed), are made by that product, each block of rows
// just before its block is multiplied: one hand-out instead of two, and the weights stay in the
// cache of the core that multiplies them instead of being written out and read back by others.
void PlanBuilder::fuseSoftmaxIntoProduct() {
  rewriteSteps([&](std::vector<Step>& steps, const ValueUses& uses, std::vector<bool>& drop) {
    for (size_t i = 0; i < steps.size(); ++i) {
      const Step& sm = steps[i];
      if (sm.spec != &internal::scaledSoftmaxSpec() || sm.outputs.size() != 1) continue;
      const int w = sm.outputs[0];
      const auto& readers = uses.readers[static_cast<size_t>(w)];
      if (uses.returned[static_cast<size_t>(w)] || readers.size() != 1) continue;
      Step& mm = steps[readers[0]];
      if (mm.spec != &internal::matmulHeadsSpec() || slotArg(mm, "x") != w || slotArg(mm, "y") == w) continue;
      const bool plain = constFlagIs(mm, "transpose_x", false) && constFlagIs(mm, "x_heads", false);
      const ValueType& wt = sm.outputTypes[0];
      if (!plain || wt.unknownRank || wt.dims.size() != 4) continue;
      for (auto& a : mm.args)
        if (a.name == "x") a.refs = {slotArg(sm, "x")};
      if (const int y = slotArg(sm, "y"); y >= 0) mm.args.push_back(StepArg{"x_y", {y}});
      for (const char* name : {"scale", "y_rows"})
        if (const Tensor* t = constArg(sm, name))
          setConstArg(mm, std::string("x_") + (name[0] == 's' ? "scale" : "rows"), t->clone());
      setConstArg(mm, "x_softmax", Tensor::scalarBool(true));
      drop[i] = true;
    }
  });
}

// A query plus a constant bias per head and channel (relative-position attention adds two to
// the same query, one for the content scores and one for the positional ones), read by nothing
// but products of heads that take it as their left operand as stored, is added by those
// products to each block of rows as they read it: the sums were two steps of their own, which
// at 8 threads took ~25 us each on the encoder's 125 x 1024 queries (about their one-thread
// time: they mostly wait for the query's lines from the cores that wrote it) to write 512 KB
// that the products then read back from other cores again. The sum is rounded as the add
// rounds it, so the products see the same values.
void PlanBuilder::fuseBiasIntoProduct() {
  rewriteSteps([&](std::vector<Step>& steps, const ValueUses& uses, std::vector<bool>& drop) {
    for (size_t i = 0; i < steps.size(); ++i) {
      const Step& add = steps[i];
      if (!isPlainAdd(add)) continue;
      const int sum = add.outputs[0];
      const ValueType& t = add.outputTypes[0];
      if (uses.returned[static_cast<size_t>(sum)] || t.unknownRank || t.dims.size() != 4 ||
          storageOf(t.dtype) != Storage::F32 ||
          std::any_of(t.dims.begin(), t.dims.end(), [](int64_t d) { return d <= 0; }))
        continue;
      const bool biasFirst = constArg(add, "x") != nullptr;
      const Tensor* bias = constArg(add, biasFirst ? "x" : "y");
      const int value = slotArg(add, biasFirst ? "y" : "x");
      const ValueType* vt = value >= 0 ? typeOf(uses, value) : nullptr;
      if (!bias || bias->storage() != Storage::F32 || !vt || vt->unknownRank || vt->dims != t.dims ||
          storageOf(vt->dtype) != Storage::F32)
        continue;
      // The bias, leading 1s aside, is the sum's last dim or its last two (heads and channels).
      Shape b = bias->shape();
      b.erase(b.begin(), std::find_if(b.begin(), b.end(), [](int64_t d) { return d != 1; }));
      const bool perChannel = b.size() <= 1 && bias->numel() == t.dims[3];
      const bool perHead = b.size() == 2 && b[0] == t.dims[2] && b[1] == t.dims[3];
      if (!perChannel && !perHead) continue;
      const auto& readers = uses.readers[static_cast<size_t>(sum)];
      bool fits = !readers.empty();
      for (size_t r : readers) {
        const Step& mm = steps[r];
        // Heads kept as stored ([B, T, H, D]) have the bias's heads in the third dim; a product of
        // heads-first operands may only take a bias per channel.
        fits = fits && !drop[r] && mm.spec == &internal::matmulHeadsSpec() && slotArg(mm, "x") == sum &&
               slotArg(mm, "y") != sum && !findArg(mm, "x_bias") && constFlagIs(mm, "transpose_x", false) &&
               constFlagIs(mm, "x_softmax", false) && (perChannel || constFlagIs(mm, "x_heads", true));
      }
      if (!fits) continue;
      for (size_t r : readers) {
        Step& mm = steps[r];
        for (auto& a : mm.args)
          if (a.name == "x") a.refs = {value};
        setConstArg(mm, "x_bias", bias->reshaped({bias->numel()}).clone());
      }
      drop[i] = true;
    }
  });
}

}  // namespace sonvexa::runtime
