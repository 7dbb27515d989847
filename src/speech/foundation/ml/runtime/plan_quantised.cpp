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

namespace {

// A constant single number of integer or float storage, or null.
const Tensor* scalarConst(const Tensor* t, Storage storage) {
  return t && t->dense() && t->storage() == storage && t->numel() == 1 && t->rank() == 0 ? t : nullptr;
}

}  // namespace

namespace {

// The int8 rows of a product's weight [N, K] that an integer product can take: a finite scale
// and an integer zero point in int8's range for every row, and a depth whose sums fit int32.
const PackedRows* integerRows(const Tensor* w) {
  if (!w || w->rank() != 2 || w->storage() != Storage::F32) return nullptr;
  const PackedRows* rows = w->dense() ? w->packedSource().get() : w->packed();
  const int64_t N = w->dim(0), K = w->dim(1);
  if (!rows || rows->q.empty() || rows->rows != N || rows->cols != K || static_cast<int64_t>(rows->scale.size()) != N ||
      static_cast<int64_t>(rows->zero.size()) != N || K > kInt8ProductMaxDepth)
    return nullptr;
  for (int64_t r = 0; r < N; ++r) {
    const float z = rows->zero[static_cast<size_t>(r)];
    if (!(std::nearbyint(z) == z && z >= -128.0f && z <= 127.0f && std::isfinite(rows->scale[static_cast<size_t>(r)])))
      return nullptr;
  }
  return rows;
}

}  // namespace

std::vector<int> PlanBuilder::constantReaders() const {
  const ExecutablePlan& p = *m_plan;
  std::vector<int> readers(p.m_constants.size(), 0);
  for (const Step& s : p.m_steps)
    for (const auto& a : s.args)
      for (int r : a.refs)
        if (isConstRef(r)) ++readers[static_cast<size_t>(constIndex(r))];
  for (int r : p.m_outputSlots)
    if (isConstRef(r)) readers[static_cast<size_t>(constIndex(r))] += 2;
  return readers;
}

// `prod` (a linear layer, or a matmul by a transposed constant, reading x and maybe a bias)
// becomes the integer product of its int8 weight rows: the weight laid out for the kernels at
// hand, each row's scale times `readScale`. Its x and bias arguments stay; the quantisation
// arguments are the caller's. A weight only this product read goes at once, so that a large
// model never holds its int8 rows and the panels made of them together.
Int8Layout PlanBuilder::toIntegerProduct(Step& prod, const PackedRows& rows, float readScale,
                                         std::vector<int>& constReaders) {
  ExecutablePlan& p = *m_plan;
  const int64_t N = rows.rows, K = rows.cols;
  const int threads = m_plan->m_threads;
  const Int8Layout layout = int8LayoutForProduct(rows.q.data(), N, K, threads);
  // The packing writes every byte (panel sizes are whole int32s): zeroing them first as well
  // took a second at the load of a large model.
  const int64_t words = static_cast<int64_t>((int8PanelBytes(N, K, layout) + 3) / 4);
  void* bytes = allocateStreamed(static_cast<size_t>(words) * 4);
  if (!bytes) throw std::bad_alloc();
  const size_t size = static_cast<size_t>(words) * 4;
  Tensor panels = Tensor::wrap(DType::Int32, {words},
                               std::shared_ptr<void>(bytes, [size](void* q) { freeStreamed(q, size); }), bytes);
  Tensor left;
  if (layout == Int8Layout::Unsigned) {
    const std::vector<int32_t> list =
        packUnsignedInt8Panels(rows.q.data(), N, K, reinterpret_cast<int8_t*>(panels.i32()), threads);
    left = Tensor::uninitialised(DType::Int32, {static_cast<int64_t>(list.size())});
    std::memcpy(left.i32(), list.data(), list.size() * sizeof(int32_t));
  } else {
    packInt8Panels(rows.q.data(), N, K, layout, reinterpret_cast<int8_t*>(panels.i32()));
  }
  Tensor zero = Tensor::allocate(DType::Int32, {N}), sums = Tensor::allocate(DType::Int32, {N}),
         scale = Tensor::allocate(DType::Fp32, {N});
  int32_t* zeros = zero.i32();
  int32_t* rowSums = sums.i32();
  float* scales = scale.f32();
  parallelFor(N, std::max<int64_t>(1, (int64_t{1} << 18) / std::max<int64_t>(1, K)), threads,
              [&](int64_t r0, int64_t r1) {
                for (int64_t r = r0; r < r1; ++r) {
                  zeros[r] = static_cast<int32_t>(rows.zero[static_cast<size_t>(r)]);
                  scales[r] = readScale * rows.scale[static_cast<size_t>(r)];
                  const int8_t* row = rows.q.data() + r * K;
                  int32_t sum = 0;
                  for (int64_t k = 0; k < K; ++k) sum += row[k];
                  rowSums[r] = sum;
                }
              });
  Tensor shape = Tensor::allocate(DType::Int32, {2});
  shape.i32()[0] = static_cast<int32_t>(N);
  shape.i32()[1] = static_cast<int32_t>(K);
  const bool linear = prod.spec == internal::findOp("linear");
  const StepArg* weightArg = findArg(prod, linear ? "weight" : "y");
  const size_t weightConst = static_cast<size_t>(constIndex(weightArg->refs[0]));
  std::vector<StepArg> args;
  for (const auto& a : prod.args)
    if (a.name == "x" || (linear && a.name == "bias")) args.push_back(a);
  prod.args = std::move(args);
  prod.type = "linear";
  prod.spec = &internal::quantizedLinearSpec();
  if (--constReaders[weightConst] == 0) {
    p.m_constants[weightConst] = Tensor();
    m_weights.retainedBytes();  // lets the store drop its copy too, now nothing else holds it
  }
  setConstArg(prod, "panels", std::move(panels));
  setConstArg(prod, "weight_shape", std::move(shape));
  setConstArg(prod, "weight_zero", std::move(zero));
  setConstArg(prod, "weight_sums", std::move(sums));
  setConstArg(prod, "out_scale", std::move(scale));
  if (left.valid()) setConstArg(prod, "left_out", std::move(left));
  return layout;
}

// x -> quantize -> dequantize -> linear (or matmul by a transposed constant) with a weight
// stored as int8 rows: the graph itself says x is quantised, so the product runs in integers
// on the stored bytes (see op_quantized_linear). Only one scale and zero point for all of x
// factor out of the sum; anything else (a scale per channel, fp16 values, weights without int8
// rows) is left as written.
void PlanBuilder::fuseQuantizedProducts() {
  ExecutablePlan& p = *m_plan;
  rewriteSteps([&](std::vector<Step>& steps, const ValueUses& uses, std::vector<bool>& drop) {
    const auto producer = [&](int slot, std::string_view type) -> Step* {
      if (slot < 0) return nullptr;
      const int at = uses.producer[static_cast<size_t>(slot)];
      if (at < 0) return nullptr;
      Step& s = steps[static_cast<size_t>(at)];
      return s.type == type && s.spec == internal::findOp(type) && s.outputs.size() == 1 ? &s : nullptr;
    };
    const auto isFp32 = [](const ValueType* t) {
      return t && t->kind == ValueType::Kind::Tensor && t->dtype == DType::Fp32;
    };
    std::set<size_t> pairs;  // the quantize and dequantize steps of rewritten products
    std::vector<int> constReaders = constantReaders();
    for (size_t i = 0; i < steps.size(); ++i) {
      Step& prod = steps[i];
      const bool linear = prod.type == "linear" && prod.spec == internal::findOp("linear");
      const bool matmul = prod.type == "matmul" && prod.spec == internal::findOp("matmul");
      if ((!linear && !matmul) || prod.outputs.size() != 1 || prod.activation != Activation::None ||
          !isFp32(&prod.outputTypes[0]))
        continue;
      const int xSlot = slotArg(prod, "x");
      Step* deq = producer(xSlot, "dequantize");
      Step* quant = deq ? producer(slotArg(*deq, "input"), "quantize") : nullptr;
      if (!quant) continue;
      const int src = slotArg(*quant, "input");
      if (src < 0 || !isFp32(typeOf(uses, src)) || !isFp32(&deq->outputTypes[0])) continue;
      // One scale and zero point for all of x, as the ops read them.
      const Tensor* qScale = scalarConst(constArg(*quant, "scale"), Storage::F32);
      const Tensor* dScale = scalarConst(constArg(*deq, "scale"), Storage::F32);
      const Tensor* dtype = constArg(*quant, "output_dtype");
      if (!qScale || !dScale || qScale->dtype() != DType::Fp32 || dScale->dtype() != DType::Fp32 ||
          findArg(*quant, "axis") || findArg(*deq, "axis") || !dtype || dtype->storage() != Storage::Str ||
          dtype->numel() != 1)
        continue;
      const std::string& dt = dtype->str()[0];
      if (dt != "int8" && dt != "uint8") continue;
      const int32_t lo = dt == "int8" ? -128 : 0, hi = dt == "int8" ? 127 : 255;
      const auto zeroOf = [&](const Step& s, int32_t& z) {
        if (!findArg(s, "zero_point")) return true;
        const Tensor* t = scalarConst(constArg(s, "zero_point"), Storage::I32);
        if (!t || t->at(0) < lo || t->at(0) > hi) return false;
        z = static_cast<int32_t>(t->at(0));
        return true;
      };
      int32_t qZero = 0, dZero = 0;
      const float sq = qScale->f32()[0], sd = dScale->f32()[0];
      if (!zeroOf(*quant, qZero) || !zeroOf(*deq, dZero) || !(std::isfinite(sq) && sq != 0.0f) || !std::isfinite(sd))
        continue;
      // The weight [N, K] as int8 rows with a scale and an integer zero point per row.
      if (matmul) {
        const Tensor* tx = constArg(prod, "transpose_x");
        const Tensor* ty = constArg(prod, "transpose_y");
        if (!tx || !ty || tx->numel() != 1 || ty->numel() != 1 || tx->at(0) != 0 || ty->at(0) == 0) continue;
      }
      const Tensor* w = constArg(prod, linear ? "weight" : "y");
      const PackedRows* rows = integerRows(w);
      if (!rows) continue;
      const int64_t N = rows->rows, K = rows->cols;
      const ValueType* xt = typeOf(uses, src);
      if (!xt->unknownRank && (xt->scalar || xt->dims.empty() || (xt->dims.back() >= 0 && xt->dims.back() != K)))
        continue;
      const StepArg* biasArg = findArg(prod, "bias");
      const Tensor* bias = linear && biasArg ? constArg(prod, "bias") : nullptr;
      if (biasArg && (!bias || !bias->dense() || bias->storage() != Storage::F32 || bias->numel() != N)) continue;

      for (auto& a : prod.args)
        if (a.name == "x") a.refs = {src};
      const Int8Layout layout = toIntegerProduct(prod, *rows, sd, constReaders);
      Tensor ints = Tensor::allocate(DType::Int32, {5});
      ints.i32()[0] = qZero;
      ints.i32()[1] = lo;
      ints.i32()[2] = hi;
      ints.i32()[3] = dZero;
      ints.i32()[4] = static_cast<int32_t>(layout);
      setConstArg(prod, "x_scale", Tensor::scalarF32(sq));
      setConstArg(prod, "x_quantisation", std::move(ints));
      ++m_integerProducts;
      pairs.insert(static_cast<size_t>(deq - steps.data()));
      pairs.insert(static_cast<size_t>(quant - steps.data()));
    }
    // A pair goes once no step reads its values any more (several products may share one).
    std::vector<int> readers(static_cast<size_t>(p.m_runtimeSlots), 0);
    for (const Step& s : steps)
      for (const auto& a : s.args)
        for (int r : a.refs)
          if (!isConstRef(r)) ++readers[static_cast<size_t>(r)];
    for (auto it = pairs.rbegin(); it != pairs.rend(); ++it) {
      const Step& s = steps[*it];
      if (uses.returned[static_cast<size_t>(s.outputs[0])] || readers[static_cast<size_t>(s.outputs[0])] != 0) continue;
      drop[*it] = true;
      for (const auto& a : s.args)
        for (int r : a.refs)
          if (!isConstRef(r)) --readers[static_cast<size_t>(r)];
    }
  });
}

// Integer products that quantise the same x alike (a graph's queries, keys and values of one
// input, each behind the same quantize and dequantize) quantise it once: a quantize_rows step
// before the first of them makes the bytes, row sums and transposed rows their layouts multiply,
// and each takes that value as x. The products give the same sums as before. Products quantised
// row by row, or laid out as int16 pairs, keep their own.
void PlanBuilder::shareQuantisedInputs() {
  if (m_integerProducts < 2) return;
  ExecutablePlan& p = *m_plan;
  auto& steps = p.m_steps;
  struct Reader {
    size_t step;
    bool unsignedX, transposed;
  };
  // By x and how it is quantised: scale bits, zero, lo, hi, unsigned bytes.
  std::map<std::tuple<int, uint32_t, int32_t, int32_t, int32_t, bool>, std::vector<Reader>> groups;
  const ValueUses uses(steps, p.m_runtimeSlots, p.m_outputSlots);
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    if (s.spec != &internal::quantizedLinearSpec()) continue;
    const Tensor* xq = constArg(s, "x_quantisation");
    const Tensor* xs = constArg(s, "x_scale");
    const int x = slotArg(s, "x");
    if (x < 0 || !xq || !xs || xq->storage() != Storage::I32 || xq->numel() != 5 || xs->storage() != Storage::F32 ||
        xs->numel() != 1)
      continue;
    // The shared value holds x's shape in a header of a few dims: x of another rank, or of a
    // rank not known before it runs, is quantised by each product as before.
    const ValueType* xt = typeOf(uses, x);
    if (!xt || xt->unknownRank || xt->dims.empty() ||
        static_cast<int64_t>(xt->dims.size()) > internal::kQuantisedRowsMaxRank)
      continue;
    const int32_t* q = xq->i32();
    const auto layout = static_cast<Int8Layout>(q[4]);
    if (layout == Int8Layout::Pairs) continue;
    uint32_t bits;
    std::memcpy(&bits, xs->f32(), sizeof bits);
    const bool unsignedX = int8RowsUnsigned(layout);
    groups[{x, bits, q[0], q[1], q[2], unsignedX}].push_back({i, unsignedX, layout == Int8Layout::Unsigned});
  }
  std::vector<std::pair<size_t, Step>> added;  // each before the step at its index
  for (auto& [key, readers] : groups) {
    if (readers.size() < 2) continue;
    const Step& first = steps[readers[0].step];
    bool transposed = false;
    for (const Reader& r : readers) transposed = transposed || r.transposed;
    Step q;
    q.spec = &internal::quantizeRowsSpec();
    q.type = "quantize_rows";
    q.name = first.name;
    q.line = first.line;
    q.args.push_back(StepArg{"x", {std::get<0>(key)}});
    const Tensor* firstQ = constArg(first, "x_quantisation");
    Tensor ints = Tensor::allocate(DType::Int32, {6});
    for (int j = 0; j < 4; ++j) ints.i32()[j] = firstQ->i32()[j];
    ints.i32()[4] = std::get<5>(key);
    ints.i32()[5] = transposed;
    setConstArg(q, "x_scale", Tensor::scalarF32(constArg(first, "x_scale")->f32()[0]));
    setConstArg(q, "x_quantisation", std::move(ints));
    const int slot = p.m_runtimeSlots++;
    q.outputs.push_back(slot);
    ValueType t;
    t.dtype = DType::Int32;
    t.unknownRank = true;
    q.outputTypes.push_back(t);
    for (const Reader& r : readers) {
      Step& s = steps[r.step];
      for (auto& a : s.args)
        if (a.name == "x") a.refs = {slot};
      Tensor six = Tensor::allocate(DType::Int32, {6});
      std::memcpy(six.i32(), constArg(s, "x_quantisation")->i32(), 5 * sizeof(int32_t));
      six.i32()[5] = 2;
      setConstArg(s, "x_quantisation", std::move(six));
    }
    added.emplace_back(readers[0].step, std::move(q));
  }
  if (added.empty()) return;
  std::sort(added.begin(), added.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Step> out;
  out.reserve(steps.size() + added.size());
  size_t next = 0;
  for (size_t i = 0; i < steps.size(); ++i) {
    for (; next < added.size() && added[next].first == i; ++next) out.push_back(std::move(added[next].second));
    out.push_back(std::move(steps[i]));
  }
  steps = std::move(out);
}

// Known row counts of x that stay on the int8-weight float product (see quantiseRowProducts).
constexpr std::pair<int64_t, int64_t> kFloatProductRows{2, 32};

// Products whose weights are int8 rows and whose inputs stay in floats run as integer
// products, each row of x quantised on its own range (rowQuantisation): finer than the one range
// a W8A8 graph gives a whole input, and on the stored bytes instead of widened copies. A graph
// that quantises its products' inputs gets this for its pointwise convolutions, which it leaves
// in floats while their weights are int8 rows as its linear layers' are; with
// integerWeightProducts, so does every linear layer, matmul by a transposed constant and
// pointwise convolution of a weight-only int8 bundle.
void PlanBuilder::quantiseRowProducts() {
  if (m_integerProducts == 0 && !m_integerWeightProducts) return;
  ExecutablePlan& p = *m_plan;
  std::vector<int> constReaders = constantReaders();
  // The convolutions' own weights, which their linear layers replaced, go first: each int8
  // matrix then leaves as soon as its panels exist.
  for (size_t i = 0; i < constReaders.size(); ++i)
    if (constReaders[i] == 0) p.m_constants[i] = Tensor();
  m_weights.retainedBytes();
  const ValueUses uses(p.m_steps, p.m_runtimeSlots, p.m_outputSlots);
  for (Step& s : p.m_steps) {
    if (s.activation != Activation::None || s.outputs.size() != 1 || s.outputTypes[0].dtype != DType::Fp32) continue;
    const bool linear = s.spec == internal::findOp("linear") && s.type == "linear";
    const bool matmul = s.spec == internal::findOp("matmul") && s.type == "matmul";
    if (!(linear && (s.pointwiseConv || m_integerWeightProducts)) && !(matmul && m_integerWeightProducts)) continue;
    if (matmul) {
      const Tensor* tx = constArg(s, "transpose_x");
      const Tensor* ty = constArg(s, "transpose_y");
      if (!tx || !ty || tx->numel() != 1 || ty->numel() != 1 || tx->at(0) != 0 || ty->at(0) == 0) continue;
    }
    const PackedRows* rows = integerRows(constArg(s, linear ? "weight" : "y"));
    if (!rows) continue;
    const int xSlot = slotArg(s, "x");
    const ValueType* xt = xSlot >= 0 ? typeOf(uses, xSlot) : nullptr;
    if (xt && (xt->kind != ValueType::Kind::Tensor || storageOf(xt->dtype) != Storage::F32 ||
               (!xt->unknownRank &&
                (xt->scalar || xt->dims.empty() || (xt->dims.back() >= 0 && xt->dims.back() != rows->cols)))))
      continue;
    if (!s.pointwiseConv || m_integerProducts == 0) {
      // A streaming chunk's few frames (16 rows of a 0.6B encoder) ran 15% slower as integer
      // products than on the int8-weight kernels; one row (a decoder step) and a whole
      // utterance's rows ran faster.
      int64_t m = xt && !xt->unknownRank ? 1 : -1;
      for (size_t d = 0; m > 0 && d + 1 < xt->dims.size(); ++d) m = xt->dims[d] >= 0 ? m * xt->dims[d] : -1;
      if (m >= kFloatProductRows.first && m <= kFloatProductRows.second) continue;
    }
    const StepArg* biasArg = linear ? findArg(s, "bias") : nullptr;
    const Tensor* bias = biasArg ? constArg(s, "bias") : nullptr;
    if (biasArg && (!bias || !bias->dense() || bias->storage() != Storage::F32 || bias->numel() != rows->rows))
      continue;
    const Int8Layout layout = toIntegerProduct(s, *rows, 1.0f, constReaders);
    Tensor ints = Tensor::allocate(DType::Int32, {6});
    ints.i32()[0] = 0;
    ints.i32()[1] = 0;
    ints.i32()[2] = 255;
    ints.i32()[3] = 0;
    ints.i32()[4] = static_cast<int32_t>(layout);
    ints.i32()[5] = 1;
    setConstArg(s, "x_scale", Tensor::scalarF32(1.0f));
    setConstArg(s, "x_quantisation", std::move(ints));
  }
}

}  // namespace sonvexa::runtime
