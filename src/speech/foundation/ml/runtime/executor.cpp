#include "speech/foundation/ml/runtime/executor.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <map>
#include <set>
#include <string_view>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "speech/foundation/ml/runtime/gemm.h"
#include "speech/foundation/ml/runtime/gemm_int8.h"
#include "speech/foundation/ml/runtime/internal/op_kernel.h"
#include "speech/foundation/ml/runtime/internal/plan_builder.h"
#include "speech/foundation/ml/runtime/kernels.h"
#include "speech/foundation/ml/runtime/thread_choice.h"
#include "speech/foundation/ml/runtime/thread_pool.h"
#include "speech/foundation/usable_processors.h"

namespace sonvexa::runtime {

std::string ShapeFlexibility::refusal(const std::vector<int64_t>& shape) const {
  const auto text = [](const std::vector<int64_t>& s) { return shapeText(Shape(s.begin(), s.end())); };
  if (!enumerated.empty()) {
    for (const auto& e : enumerated)
      if (e == shape) return {};
    std::string list;
    for (const auto& e : enumerated) list += (list.empty() ? "" : ", ") + text(e);
    return "accepts only the shapes " + list;
  }
  if (ranges.empty()) return {};
  if (ranges.size() != shape.size()) return "needs rank " + std::to_string(ranges.size());
  for (size_t i = 0; i < ranges.size(); ++i) {
    const auto [lo, hi] = ranges[i];
    if (shape[i] < lo || (hi >= 0 && shape[i] > hi))
      return "accepts sizes " + std::to_string(lo) + "..." + (hi >= 0 ? std::to_string(hi) : std::string("any")) +
             " in dimension " + std::to_string(i);
  }
  return {};
}

void ShapeFlexibility::merge(const ShapeFlexibility& other) {
  if (defaultShape.empty()) defaultShape = other.defaultShape;
  if (ranges.empty()) ranges = other.ranges;
  if (enumerated.empty()) enumerated = other.enumerated;
}

bool fitsType(const Tensor& t, const ValueType& type) {
  if (t.storage() != storageOf(type.dtype)) return false;
  if (type.scalar) return t.numel() == 1 && t.rank() <= 1;
  if (type.unknownRank) return true;
  if (static_cast<size_t>(t.rank()) != type.dims.size()) return false;
  for (size_t i = 0; i < type.dims.size(); ++i)
    if (type.dims[i] >= 0 && type.dims[i] != t.shape()[i]) return false;
  return true;
}

namespace {

bool pointwiseShape(const Shape& shape) {
  for (size_t d = 2; d < shape.size(); ++d)
    if (shape[d] != 1) return false;
  return true;
}

// No fp16 NaN among `n` halves (an fp32 NaN has no exact fp16 form, so such a matrix is not
// packed as halves).
bool noHalfNaN(const uint16_t* h, int64_t n) {
  // The largest magnitude's bits, as signed 16-bit values so that the loop vectorises.
  int16_t most = 0;
  for (int64_t i = 0; i < n; ++i) most = std::max(most, static_cast<int16_t>(h[i] & 0x7fff));
  return most <= 0x7c00;
}

// The packed form of a [rows, cols] matrix (rows·cols >= 1), given as fp32 values or as fp16
// halves (exactly one of the two): fp16 rows (as panels with `halfPanels`) when every value is
// exact in fp16, else fp32 panels with `halfPanels`, else null. Halves holding a NaN give null.
// On `threads` threads, in pieces of whole panels that each thread writes (and so first
// touches) itself; the bytes are the same on any count. `readUpTo`, when set (on one thread
// only), is told now and then that rows before the one it is given will not be read again.
std::shared_ptr<const PackedRows> packMatrix(const float* values, const uint16_t* halves, int64_t rows, int64_t cols,
                                             bool halfPanels, int threads,
                                             const std::function<void(int64_t)>& readUpTo = {}) {
  const int64_t lanes = halfPanels ? PackedRows::kPanelRows : 1;
  const size_t width = static_cast<size_t>(cols);
  // Whole panels of about a megabyte of the source between reports; on several threads, pieces
  // of at least a huge page of output, so that no two threads fault in the same one.
  const int64_t panelBytes = PackedRows::kPanelRows * cols * (values ? 4 : 2);
  const int64_t reportRows = std::max<int64_t>(1, (int64_t{1} << 20) / panelBytes) * PackedRows::kPanelRows;
  const int64_t pieceRows = std::max<int64_t>(1, (static_cast<int64_t>(kHugePageBytes) + panelBytes - 1) / panelBytes) *
                            PackedRows::kPanelRows;
  const auto inPieces = [&](const auto& fill) {
    if (threads > 1) {
      parallelFor(rows, pieceRows, threads, fill);
      return;
    }
    for (int64_t r0 = 0; r0 < rows; r0 += reportRows) {
      const int64_t r1 = std::min(rows, r0 + reportRows);
      fill(r0, r1);
      if (readUpTo) readUpTo(r1);
    }
  };
  std::vector<uint16_t> probe(values ? width : 0);
  // The first row tells most fp32 matrices apart before the fp16 copy's memory is taken.
  if (halves ? noHalfNaN(halves, cols) : floatToHalfExact(values, probe.data(), width)) {
    auto half = std::make_shared<PackedRows>();
    half->rows = rows;
    half->cols = cols;
    half->halfPanels = halfPanels;
    half->half.resize(static_cast<size_t>(rows * cols));
    std::atomic<bool> inexact{false}, outOfMemory{false};
    // Pieces start on whole panels; with panels, a panel's sixteen rows are checked (fp32 ones
    // made fp16 in a scratch block) and then arranged together. Pieces must not throw.
    inPieces([&](int64_t r0, int64_t r1) {
      std::unique_ptr<uint16_t[]> block;
      if (values && lanes > 1) {
        block.reset(new (std::nothrow) uint16_t[static_cast<size_t>(lanes * cols)]);
        if (!block) {
          outOfMemory.store(true, std::memory_order_relaxed);
          return;
        }
      }
      for (int64_t r = r0; r < r1 && !inexact.load(std::memory_order_relaxed); r += lanes) {
        const int64_t n = lanes * cols;
        uint16_t* out = half->half.data() + r * cols;
        bool exact = true;
        if (halves) exact = noHalfNaN(halves + r * cols, n);
        else exact = floatToHalfExact(values + r * cols, lanes == 1 ? out : block.get(), static_cast<size_t>(n));
        if (!exact) {
          inexact.store(true, std::memory_order_relaxed);
          return;
        }
        if (lanes > 1) packHalfPanels(halves ? halves + r * cols : block.get(), lanes, cols, out);
        else if (halves) std::memcpy(out, halves + r * cols, static_cast<size_t>(n) * sizeof(uint16_t));
      }
    });
    if (outOfMemory.load()) throw std::bad_alloc();
    if (!inexact.load()) return half;
  }
  if (!halfPanels || !values) return nullptr;
  // Values fp16 cannot hold stay fp32, in the product's panels: the same bytes as the rows, and
  // no transposing of each block on every call.
  auto floats = std::make_shared<PackedRows>();
  floats->rows = rows;
  floats->cols = cols;
  floats->floatPanels.resize(static_cast<size_t>(rows * cols));
  // Panel p is rows [16p, 16p + 16) at 16p·cols; pieces start on whole panels.
  inPieces([&](int64_t r0, int64_t r1) {
    packFloatPanels(values + r0 * cols, r1 - r0, cols, floats->floatPanels.data() + r0 * cols);
  });
  return floats;
}

// Whether packLinearWeight packs a dense matrix of this shape, and with which layout.
bool packableShape(const Shape& shape, bool panels, bool anyKernel, bool& halfPanels) {
  if (shape.size() < 2 || shapeNumel(shape) < internal::kSmallestPacked) return false;
  const bool pointwise = pointwiseShape(shape);
  if (!pointwise && !anyKernel) return false;
  halfPanels = panels && pointwise && linearGemmAvailable() && PackedRows::halfPanelsFit(shape[0]);
  return true;
}

// What packLinearWeight(t, panels) makes of a stored fp32 or fp16 matrix, read straight from the
// file's bytes (no fp32 copy first), whose pages go as they are read; null where it would not
// pack one.
std::shared_ptr<const PackedRows> packStored(const WeightBlob& file, std::span<const uint8_t> bytes, DType dtype,
                                             const Shape& shape, bool panels, int threads) {
  bool halfPanels = false;
  if (!packableShape(shape, panels, false, halfPanels)) return nullptr;
  const int64_t rows = shape[0], cols = shapeNumel(shape) / rows;
  const auto at = reinterpret_cast<uintptr_t>(bytes.data());
  const uint8_t* readFrom = bytes.data();
  const int64_t rowBytes = static_cast<int64_t>(bytes.size()) / rows;
  const auto readUpTo = [&](int64_t row) { readFrom = file.letGoPages(readFrom, bytes.data() + row * rowBytes); };
  std::shared_ptr<const PackedRows> packed;
  if (dtype == DType::Fp32 && at % alignof(float) == 0)
    packed =
        packMatrix(reinterpret_cast<const float*>(bytes.data()), nullptr, rows, cols, halfPanels, threads, readUpTo);
  if (dtype == DType::Fp16 && at % alignof(uint16_t) == 0)
    packed =
        packMatrix(nullptr, reinterpret_cast<const uint16_t*>(bytes.data()), rows, cols, halfPanels, threads, readUpTo);
  if (packed) file.letGo(bytes);
  return packed;
}

}  // namespace

Outcome<Tensor> WeightStore::blobTensor(const BlobRef& ref, DType dtype, const Shape& shape, bool linearWeight,
                                        bool panels, int threads) {
  const std::string key =
      "blob:" + ref.path + "@" + std::to_string(ref.offset) + ":" + std::string(dtypeName(dtype)) + shapeText(shape);
  std::shared_ptr<WeightBlob> file;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A packed copy serves only linear weights; anyone else decodes the file again.
    if (auto it = m_decoded.find(key); it != m_decoded.end() && (it->second.dense() || linearWeight)) return it->second;
    auto fit = m_files.find(ref.path);
    if (fit != m_files.end()) file = fit->second;
  }
  if (!file) {
    auto path = m_resolver(ref.path);
    if (!path) return path.error();
    auto opened = WeightBlob::open(*path);
    if (!opened) return opened.error();
    std::lock_guard<std::mutex> lock(m_mutex);
    // Another loading thread may have opened it meanwhile: one mapping per file.
    file = m_files.emplace(ref.path, *opened).first->second;
  }
  Tensor t;
  // Packed at once, so that the whole model never exists in fp32 at the same time; fp32 and
  // fp16 matrices straight from the file. A blob data() refuses is left to tensor(), which
  // refuses it the same way.
  if (linearWeight && std::none_of(shape.begin(), shape.end(), [](int64_t d) { return d < 0; }))
    if (auto bytes = file->data(ref.offset, dtype, shapeNumel(shape)))
      if (auto packed = packStored(*file, *bytes, dtype, shape, panels, threads))
        t = Tensor::packedMatrix(dtype, std::move(packed)).reshaped(shape);
  if (!t.valid()) {
    auto decoded = file->tensor(ref.offset, dtype, shape);
    if (!decoded) return decoded.error();
    t = std::move(*decoded);
    if (linearWeight) packLinearWeight(t, panels, false, threads);
  }
  // Float blobs are final weights worth sharing; integer ones only feed decompression and are
  // not kept, so that their memory goes as soon as the dense weight exists.
  if (isFloat(dtype)) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_decoded.emplace(key, t);
    dropUnsharedLocked();
  }
  return t;
}

bool WeightStore::lookup(const std::string& key, Tensor& out, bool packedOk) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_decoded.find(key);
  if (it == m_decoded.end() || (!it->second.dense() && !packedOk)) return false;
  out = it->second;
  return true;
}

void WeightStore::remember(const std::string& key, const Tensor& t) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_decoded.insert_or_assign(key, t);
  dropUnsharedLocked();
}

void WeightStore::dropUnsharedLocked() {
  // Copies are only taken from the store under its lock, so a count of one cannot grow here.
  std::erase_if(m_decoded, [](const auto& entry) { return entry.second.storageUseCount() <= 1; });
}

size_t WeightStore::retainedBytes() {
  std::lock_guard<std::mutex> lock(m_mutex);
  dropUnsharedLocked();
  size_t n = 0;
  for (const auto& [key, t] : m_decoded) {
    if (t.packed() && !t.dense()) n += t.packed()->bytes();
    else if (t.dense() && t.storage() != Storage::Str)
      n += static_cast<size_t>(t.numel()) * (t.storage() == Storage::Bool ? 1 : 4);
  }
  return n;
}

void WeightStore::letGoOfFiles() {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const auto& [path, file] : m_files) file->letGoAll();
}

void WeightStore::clear() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_files.clear();
    m_decoded.clear();
  }
  releaseDecodeBuffers();
}

bool packLinearWeight(Tensor& t, bool panels, bool anyKernel, int threads) {
  if (!t.dense() || t.storage() != Storage::F32) return false;
  // A pointwise convolution's [Cout, Cin, 1, ...] weight is the same matrix and keeps its shape;
  // a wider kernel's is too, a row per output channel, where only convolutions read it.
  bool halfPanels = false;
  if (!packableShape(t.shape(), panels, anyKernel, halfPanels)) return false;
  const Shape shape = t.shape();
  const int64_t cols = t.numel() / t.dim(0);
  std::shared_ptr<const PackedRows> packed = t.packedSource();
  if (!packed || packed->rows != t.dim(0) || packed->cols != cols) {
    // Panels are written straight from the fp32 values: no third copy of the matrix at load.
    packed = packMatrix(t.f32(), nullptr, t.dim(0), cols, halfPanels, threads);
    if (!packed) return false;
  }
  t = Tensor::packedMatrix(t.dtype(), std::move(packed)).reshaped(shape);
  return true;
}

Status PlanBuilder::pruneAndSchedule() {
  ExecutablePlan& p = *m_plan;
  // Drop steps whose results nobody needs (state writes always stay).
  std::vector<bool> live(static_cast<size_t>(p.m_runtimeSlots), false);
  for (int r : p.m_outputSlots)
    if (!isConstRef(r)) live[static_cast<size_t>(r)] = true;
  std::vector<bool> keepStep(p.m_steps.size(), false);
  for (size_t i = p.m_steps.size(); i-- > 0;) {
    const Step& s = p.m_steps[i];
    bool needed = s.spec->foldable == false;
    for (int o : s.outputs) needed = needed || live[static_cast<size_t>(o)];
    if (!needed) continue;
    keepStep[i] = true;
    for (const auto& a : s.args)
      for (int r : a.refs)
        if (!isConstRef(r)) live[static_cast<size_t>(r)] = true;
  }
  std::vector<Step> kept;
  for (size_t i = 0; i < p.m_steps.size(); ++i)
    if (keepStep[i]) kept.push_back(std::move(p.m_steps[i]));
  p.m_steps = std::move(kept);
  if (m_rewrites) {
    fuseQuantizedProducts();
    foldBatchNorms();
    toChannelsLast();
    quantiseRowProducts();
    fuseGlu();
    foldHeadTransposes();
    foldIndexChains();
    fuseAddLayerNorm();
    fuseScaledSoftmax();
    fuseSoftmaxIntoProduct();
    fuseBiasIntoProduct();
    fuseActivations();
    fuseConvThenDepthwise();
    fuseResidualAdds();
    fuseStateUpdates();
    fuseLstmStacks();
    shareQuantisedInputs();
  }
  SONVEXA_TRY(checkSteps());
  if (m_rewrites) fuseConvStacks();
  // Free each run-time value after its last reader so peak memory follows the live set.
  std::vector<int> last(static_cast<size_t>(p.m_runtimeSlots), -1);
  std::vector<bool> used(p.m_constants.size(), false);
  for (size_t i = 0; i < p.m_steps.size(); ++i)
    for (const auto& a : p.m_steps[i].args)
      for (int r : a.refs) {
        if (isConstRef(r)) used[static_cast<size_t>(constIndex(r))] = true;
        else last[static_cast<size_t>(r)] = static_cast<int>(i);
      }
  for (int r : p.m_outputSlots) {
    if (isConstRef(r)) used[static_cast<size_t>(constIndex(r))] = true;
    else last[static_cast<size_t>(r)] = static_cast<int>(p.m_steps.size());
  }
  for (size_t slot = 0; slot < last.size(); ++slot)
    if (last[slot] >= 0 && last[slot] < static_cast<int>(p.m_steps.size()))
      p.m_steps[static_cast<size_t>(last[slot])].release.push_back(static_cast<int>(slot));
  for (size_t i = 0; i < used.size(); ++i)
    if (!used[i]) p.m_constants[i] = Tensor();
  packWeights();
  // Matrices that may meet single rows (decoder and joint steps) may keep an fp16 copy; it is
  // only made if such a product happens and the values are exact in fp16.
  for (const Step& s : p.m_steps) {
    if (s.type != "linear" && s.type != "lstm") continue;
    for (const auto& a : s.args)
      if (a.name == "weight" || a.name == "weight_ih" || a.name == "weight_hh" || a.name == "weight_ih_back" ||
          a.name == "weight_hh_back")
        for (int r : a.refs)
          if (isConstRef(r)) p.m_constants[static_cast<size_t>(constIndex(r))].enableHalfCopy();
  }
  planReuse();
  return Ok{};
}

namespace {
constexpr uint64_t kVolatile = uint64_t{1} << 63;
std::atomic<uint64_t> gPlanSerial{0};
}  // namespace

// Which inputs each step's value depends on, for RunCache: a step whose inputs all equal the
// cached run's need not run. States (and ops with effects) are never taken from a cache.
void PlanBuilder::planReuse() {
  ExecutablePlan& p = *m_plan;
  p.m_serial = ++gPlanSerial;
  const auto slots = static_cast<size_t>(p.m_runtimeSlots);
  std::vector<uint64_t> slotInputs(slots, 0);
  std::vector<bool> isInput(slots, false);
  const bool tooMany = p.m_inputSlots.size() >= 63;
  for (size_t i = 0; i < p.m_inputSlots.size(); ++i) {
    const auto slot = static_cast<size_t>(p.m_inputSlots[i]);
    slotInputs[slot] |= tooMany ? kVolatile : uint64_t{1} << i;
    isInput[slot] = true;
  }
  p.m_stepInputs.assign(p.m_steps.size(), 0);
  p.m_cachedSlot.assign(slots, 0);
  const auto keep = [&](int r, uint64_t reader) {
    if (isConstRef(r)) return;
    const auto slot = static_cast<size_t>(r);
    if (!isInput[slot] && (slotInputs[slot] & kVolatile) == 0 && slotInputs[slot] != reader) p.m_cachedSlot[slot] = 1;
  };
  for (size_t k = 0; k < p.m_steps.size(); ++k) {
    const Step& s = p.m_steps[k];
    uint64_t m = s.state >= 0 || !s.spec->foldable ? kVolatile : 0;
    for (const auto& a : s.args)
      for (int r : a.refs)
        if (!isConstRef(r)) m |= slotInputs[static_cast<size_t>(r)];
    p.m_stepInputs[k] = m;
    for (const auto& a : s.args)
      for (int r : a.refs) keep(r, m);
    for (int o : s.outputs) slotInputs[static_cast<size_t>(o)] = m;
  }
  // The caller gets copies of cached outputs, so every output is kept (even one whose step
  // depends on all inputs: its value is the answer when none of them changed).
  for (int r : p.m_outputSlots) keep(r, ~uint64_t{0} & ~kVolatile);
}

// Every step as planned, against what its kernel can run: declared shapes and constant
// arguments that no prediction could satisfy refuse the model here, naming the op.
Status PlanBuilder::checkSteps() const {
  const ExecutablePlan& p = *m_plan;
  const ValueUses uses(p.m_steps, p.m_runtimeSlots, p.m_outputSlots);
  const auto known = [](const ValueType* t) {
    internal::KnownValue v;
    if (!t || t->kind != ValueType::Kind::Tensor) return v;
    v.storage = storageOf(t->dtype);
    if (t->unknownRank) return v;
    v.rank = t->scalar ? 0 : static_cast<int64_t>(t->dims.size());
    v.dims = t->scalar ? std::vector<int64_t>{} : t->dims;
    return v;
  };
  internal::PlanCheck c;
  for (const Step& s : p.m_steps) {
    if (!s.spec->check) continue;
    c.type = s.type;
    c.args.clear();
    c.outputs.clear();
    for (const StepArg& a : s.args) {
      internal::PlanCheck::Arg arg{a.name, {}};
      for (int r : a.refs) {
        if (!isConstRef(r)) {
          arg.values.push_back(known(typeOf(uses, r)));
          continue;
        }
        const Tensor& t = p.m_constants[static_cast<size_t>(constIndex(r))];
        internal::KnownValue v;
        if (!t.valid()) {
          arg.values.push_back(std::move(v));
          continue;
        }
        v.storage = t.storage();
        v.rank = t.rank();
        v.dims.assign(t.shape().begin(), t.shape().end());
        v.value = &t;
        arg.values.push_back(std::move(v));
      }
      c.args.push_back(std::move(arg));
    }
    for (const ValueType& t : s.outputTypes) c.outputs.push_back(known(&t));
    if (Status st = s.spec->check(c); !st)
      return runtimeError(st.error().code, "function '" + m_fn.name + "', line " + std::to_string(s.line) + ", op " +
                                               s.type + (s.name.empty() ? "" : " '" + s.name + "'") + ": " +
                                               st.error().message);
  }
  return Ok{};
}

// Matrices that only ever feed linear layers (or convolutions) as their weight are kept as the
// file stored them (int8 with per-row scales, or fp16 when every value is exact in fp16) and
// widened block by block inside the product; the fp32 copy goes.
void PlanBuilder::packWeights() {
  ExecutablePlan& p = *m_plan;
  std::vector<int> linearUses(p.m_constants.size(), 0), otherUses(p.m_constants.size(), 0),
      gemmUses(p.m_constants.size(), 0), convUses(p.m_constants.size(), 0);
  for (const Step& s : p.m_steps)
    for (const auto& a : s.args)
      for (int r : a.refs)
        if (isConstRef(r)) {
          const auto i = static_cast<size_t>(constIndex(r));
          ++(isMatrixWeight(s.type, a.name) ? linearUses : otherUses)[i];
          if (isGemmWeight(s.type, a.name)) ++gemmUses[i];
          if (s.type == "conv" && a.name == "weight") ++convUses[i];
        }
  for (int r : p.m_outputSlots)
    if (isConstRef(r)) ++otherUses[static_cast<size_t>(constIndex(r))];
  // Convolutions widen a stored kernel for each call (cheap beside the convolution itself), so
  // their weights of any kernel size keep the stored form too.
  for (size_t i = 0; i < p.m_constants.size(); ++i)
    if (linearUses[i] != 0 && otherUses[i] == 0)
      packLinearWeight(p.m_constants[i], gemmUses[i] == linearUses[i], convUses[i] == linearUses[i], p.m_threads);
}

size_t ExecutablePlan::constantBytes() const {
  size_t n = 0;
  std::unordered_set<const void*> seen;  // constants that share their elements count once
  for (const Tensor& t : m_constants) {
    if (t.packed() && !t.dense()) {
      if (seen.insert(t.packed()).second) n += t.packed()->bytes();
    } else if (t.dense() && t.storage() != Storage::Str && seen.insert(t.b8()).second) {
      n += static_cast<size_t>(t.numel()) * (t.storage() == Storage::Bool ? 1 : 4);
    }
  }
  return n;
}

ExecutablePlan::~ExecutablePlan() = default;

size_t ExecutablePlan::stepCount() const { return m_steps.size(); }

Outcome<std::shared_ptr<const ExecutablePlan>> ExecutablePlan::build(
    const Program& program, const std::string& function, WeightStore& weights, const ExecutionOptions& options,
    const std::map<std::string, ShapeFlexibility>& described) {
  const Function* fn = program.function(function);
  if (!fn) return invalid("the program has no function '" + function + "'");
  PlanBuilder builder(*fn, weights, options, described);
  return builder.build();
}

StateStore ExecutablePlan::makeState() const {
  StateStore s;
  for (const auto& st : m_states)
    s.add(st.name, Tensor::allocate(st.type.dtype, Shape(st.type.dims.begin(), st.type.dims.end())));
  return s;
}

bool ExecutablePlan::warmUp(int64_t maxInputElements) const {
  std::map<std::string, Tensor> inputs;
  for (size_t i = 0; i < m_inputs.size(); ++i) {
    const ValueType& type = m_inputs[i].type;
    if (type.kind != ValueType::Kind::Tensor || type.unknownRank || storageOf(type.dtype) == Storage::Str) return false;
    std::vector<int64_t> dims = type.dims;
    if (std::find(dims.begin(), dims.end(), -1) != dims.end()) {
      const ShapeFlexibility& flex = m_inputFlex[i];
      if (flex.defaultShape.size() == dims.size()) dims = flex.defaultShape;
      else if (!flex.enumerated.empty() && flex.enumerated.front().size() == dims.size())
        dims = flex.enumerated.front();
      else return false;
    }
    int64_t elements = 1;
    for (int64_t d : dims) {
      if (d < 0 || (d > 0 && elements > maxInputElements / d)) return false;
      elements *= d;
    }
    if (elements > maxInputElements) return false;
    inputs.emplace(m_inputs[i].name, Tensor::allocate(type.dtype, Shape(dims.begin(), dims.end())));
  }
  StateStore state = makeState();
  const bool ran = bool(run(inputs, m_states.empty() ? nullptr : &state));
  // The first run's time is mostly what it set up.
  if (m_threadChoice) m_threadChoice->reset();
  return ran;
}

Outcome<std::vector<Tensor>> ExecutablePlan::runStep(const Step& step, const std::vector<Tensor>* values,
                                                     StateStore* state) const {
  OpCall call;
  SONVEXA_TRY(execute(step, values, state, call, m_threads));
  return std::move(call.outputs);
}

Status ExecutablePlan::execute(const Step& step, const std::vector<Tensor>* values, StateStore* state, OpCall& call,
                               int threads) const {
  call.type = step.type;
  call.opName = step.name;
  call.opset = m_opset;
  call.threads = threads;
  call.kernels = m_kernels;
  call.activation = step.activation;
  call.packedResult = step.packedResult;
  call.state = nullptr;
  call.outputs.clear();
  // Assigned element by element, so that a reused call keeps the lists' memory.
  call.args.resize(step.args.size());
  for (size_t i = 0; i < step.args.size(); ++i) {
    const StepArg& a = step.args[i];
    OpCall::Arg& arg = call.args[i];
    arg.name = a.name;
    arg.values.clear();
    for (int r : a.refs) {
      const Tensor* t =
          isConstRef(r) ? &m_constants[static_cast<size_t>(constIndex(r))] : &(*values)[static_cast<size_t>(r)];
      if (!t->valid())
        return runtimeError(RuntimeErrorCode::ExecutionFailed, "internal: value of '" + a.name + "' missing");
      arg.values.push_back(t);
    }
  }
  call.declaredOutputs.clear();
  for (const auto& t : step.outputTypes) call.declaredOutputs.push_back(t.dtype);
  internal::StateAccess access;
  if (step.state >= 0) {
    if (!state || static_cast<size_t>(step.state) >= state->size())
      return runtimeError(RuntimeErrorCode::InvalidInput, "this function needs a model state");
    access.store = state;
    access.index = static_cast<size_t>(step.state);
    access.dtype = m_states[static_cast<size_t>(step.state)].type.dtype;
    access.snapshot = step.snapshot;
    call.state = &access;
  }
  try {
    Status st = step.spec->run(call);
    if (!st) return st.error();
  } catch (const std::bad_alloc&) {
    return call.fail("out of memory");
  }
  if (call.outputs.size() != step.outputTypes.size())
    return call.fail("produced " + std::to_string(call.outputs.size()) + " values for " +
                     std::to_string(step.outputTypes.size()) + " declared outputs");
  for (size_t i = 0; i < call.outputs.size(); ++i) {
    Tensor& o = call.outputs[i];
    const ValueType& t = step.outputTypes[i];
    if (!fitsType(o, t))
      return call.fail("result " + std::to_string(i) + " is " + std::string(dtypeName(o.dtype())) + " " +
                       shapeText(o.shape()) + " but declared " + t.text);
    o.setDType(t.dtype);
  }
  return Ok{};
}

namespace {

// The working memory of a run: its op call and its table of values, one per thread and
// nesting level, reused by every prediction made on that thread. A decoder step runs a dozen
// small ops, and building their argument lists and the value table afresh each time cost more
// allocations than the ops themselves made.
struct RunScratch {
  OpCall call;
  std::vector<Tensor> values;
};

class ReusedScratch {
 public:
  explicit ReusedScratch(size_t slots) {
    if (tDepth == tScratch.size()) tScratch.push_back(std::make_unique<RunScratch>());
    m_s = tScratch[tDepth].get();
    m_s->values.assign(slots, Tensor());
    ++tDepth;  // only once nothing can throw any more
  }
  ~ReusedScratch() {
    // Nothing outlives the run: buffers go back as soon as it ends.
    m_s->call.args.clear();
    m_s->call.outputs.clear();
    m_s->values.clear();
    --tDepth;
  }
  ReusedScratch(const ReusedScratch&) = delete;
  ReusedScratch& operator=(const ReusedScratch&) = delete;
  OpCall& call() { return m_s->call; }
  std::vector<Tensor>& values() { return m_s->values; }

 private:
  RunScratch* m_s;
  static thread_local std::vector<std::unique_ptr<RunScratch>> tScratch;
  static thread_local size_t tDepth;
};
thread_local std::vector<std::unique_ptr<RunScratch>> ReusedScratch::tScratch;
thread_local size_t ReusedScratch::tDepth = 0;

}  // namespace

void RunCache::clear() {
  m_plan = 0;
  m_inputs.clear();
  m_values.clear();
  m_reused = 0;
}

namespace {

// Equal element class, sizes and bits: a value computed from `a` is then the one from `b`.
bool sameContent(const Tensor& a, const Tensor& b) {
  if (!a.valid() || !b.valid() || !a.dense() || !b.dense() || a.storage() == Storage::Str ||
      b.storage() == Storage::Str)
    return false;
  if (a.dtype() != b.dtype() || a.shape() != b.shape()) return false;
  const size_t elem = a.storage() == Storage::Bool ? 1 : 4;
  return a.numel() == 0 || std::memcmp(a.b8(), b.b8(), static_cast<size_t>(a.numel()) * elem) == 0;
}

}  // namespace

Outcome<std::map<std::string, Tensor>> ExecutablePlan::run(const std::map<std::string, Tensor>& inputs,
                                                           StateStore* state, RunCache* cache) const {
  if (!m_states.empty()) {
    if (!state || state->size() != m_states.size())
      return runtimeError(RuntimeErrorCode::InvalidInput, "this function needs a model state");
    for (size_t i = 0; i < m_states.size(); ++i) {
      const ValueType& t = m_states[i].type;
      if (state->name(i) != m_states[i].name || state->storage(i) != storageOf(t.dtype) ||
          (state->half(i) && t.dtype != DType::Fp16) || state->shape(i) != Shape(t.dims.begin(), t.dims.end()))
        return runtimeError(RuntimeErrorCode::InvalidInput, "the model state does not belong to this function");
    }
  }
  ReusedScratch scratch(static_cast<size_t>(m_runtimeSlots));
  std::vector<Tensor>& values = scratch.values();
  for (size_t i = 0; i < m_inputs.size(); ++i) {
    auto it = inputs.find(m_inputs[i].name);
    if (it == inputs.end())
      return runtimeError(RuntimeErrorCode::InvalidInput, "input '" + m_inputs[i].name + "' is missing");
    if (!fitsType(it->second, m_inputs[i].type))
      return runtimeError(RuntimeErrorCode::InvalidInput,
                          "input '" + m_inputs[i].name + "' is " + std::string(dtypeName(it->second.dtype())) + " " +
                              shapeText(it->second.shape()) + ", expected " + m_inputs[i].type.text);
    if (m_inputFlex[i].constrains()) {
      const Shape& shape = it->second.shape();
      const std::string why = m_inputFlex[i].refusal(std::vector<int64_t>(shape.begin(), shape.end()));
      if (!why.empty())
        return runtimeError(RuntimeErrorCode::InvalidInput,
                            "input '" + m_inputs[i].name + "' is " + shapeText(shape) + "; the model " + why);
    }
    Tensor t = it->second;
    t.setDType(m_inputs[i].type.dtype);
    values[static_cast<size_t>(m_inputSlots[i])] = std::move(t);
  }
  for (const auto& name : inputs)
    if (std::none_of(m_inputs.begin(), m_inputs.end(), [&](const NamedValue& v) { return v.name == name.first; }))
      return runtimeError(RuntimeErrorCode::InvalidInput, "unknown input '" + name.first + "'");
  // Inputs that differ from the cached run's (all of them for a cache that is new or held
  // another plan's values), and copies of them that the cache keeps once the run succeeds.
  uint64_t changed = ~uint64_t{0};
  std::vector<Tensor> fresh;
  if (cache) {
    if (cache->m_plan == m_serial && cache->m_inputs.size() == m_inputs.size()) {
      changed = kVolatile;
      // Beyond 63 inputs every step that reads one is volatile: their bits are not compared.
      for (size_t i = 0; i < m_inputs.size() && i < 63; ++i)
        if (!sameContent(values[static_cast<size_t>(m_inputSlots[i])], cache->m_inputs[i])) changed |= uint64_t{1} << i;
    } else {
      cache->m_inputs.assign(m_inputs.size(), Tensor());
      cache->m_values.assign(static_cast<size_t>(m_runtimeSlots), Tensor());
    }
    cache->m_plan = 0;  // until this run succeeds
    cache->m_reused = 0;
    fresh.resize(m_inputs.size());
    for (size_t i = 0; i < m_inputs.size(); ++i) {
      const Tensor& t = values[static_cast<size_t>(m_inputSlots[i])];
      if (i < 63 && ((changed >> i) & 1) != 0 && t.dense() && t.storage() != Storage::Str) fresh[i] = t.clone();
    }
  }
  OpCall& call = scratch.call();
  const int limit = PredictionThreadLimit::current();
  const bool limited = limit > 0 && limit < m_threads;
  // A limited run says nothing of the counts the choice compares.
  const bool chosen = m_threadChoice && !limited;
  const int threads = limited ? limit : chosen ? m_threadChoice->next() : m_threads;
  const auto started = chosen ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
  if (state) state->beginRun(threads);
  // States are changed in place as the steps run; a failure puts back what they held.
  const auto failed = [&](RuntimeError e) -> Outcome<std::map<std::string, Tensor>> {
    if (state) state->rollBack();
    if (cache) cache->clear();
    return e;
  };
  // Helpers wait awake between this prediction's steps, whatever runs on one thread between them.
  const ParallelSection section(threads);
  for (size_t k = 0; k < m_steps.size(); ++k) {
    const Step& step = m_steps[k];
    const uint64_t depends = m_stepInputs[k];
    if (cache && (depends & changed) == 0) {
      for (int o : step.outputs)
        if (m_cachedSlot[static_cast<size_t>(o)])
          values[static_cast<size_t>(o)] = cache->m_values[static_cast<size_t>(o)];
      for (int r : step.release) values[static_cast<size_t>(r)] = Tensor();
      ++cache->m_reused;
      continue;
    }
    const auto stepStarted = m_profile ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
    if (Status st = execute(step, &values, state, call, threads); !st) return failed(st.error());
    if (m_profile) {
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - stepStarted).count();
      std::lock_guard<std::mutex> lock(m_profile->mutex);
      auto& entry = m_profile->secondsAndCalls[m_profile->byShape && !call.outputs.empty()
                                                   ? step.type + " " + shapeText(call.outputs[0].shape())
                                                   : step.type];
      entry.first += s;
      ++entry.second;
    }
    for (size_t i = 0; i < step.outputs.size(); ++i)
      values[static_cast<size_t>(step.outputs[i])] = std::move(call.outputs[i]);
    call.outputs.clear();
    if (cache && (depends & kVolatile) == 0)
      for (int o : step.outputs)
        if (m_cachedSlot[static_cast<size_t>(o)])
          cache->m_values[static_cast<size_t>(o)] = values[static_cast<size_t>(o)];
    for (int r : step.release) values[static_cast<size_t>(r)] = Tensor();
  }
  std::map<std::string, Tensor> out;
  try {
    for (size_t i = 0; i < m_outputs.size(); ++i) {
      const int r = m_outputSlots[i];
      Tensor t = isConstRef(r) ? m_constants[static_cast<size_t>(constIndex(r))] : values[static_cast<size_t>(r)];
      // A result that is a state's buffer keeps this prediction's value after later ones.
      if (state && t.dense() && t.storage() != Storage::Str && state->holds(t.b8())) t = t.clone();
      // Nor may the caller's writes to a result reach the values a cache holds.
      if (cache && !isConstRef(r) && m_cachedSlot[static_cast<size_t>(r)] && t.dense()) t = t.clone();
      if (t.dtype() == DType::Fp16) {
        // Outputs declared fp16 carry fp16 values, as the caller would receive them.
        Tensor rounded = t.clone();
        roundToHalf(rounded.f32(), static_cast<size_t>(rounded.numel()));
        t = std::move(rounded);
      }
      out[m_outputs[i].name] = std::move(t);
    }
    if (state) state->commit();
    if (cache) {
      for (size_t i = 0; i < fresh.size(); ++i)
        if (fresh[i].valid()) cache->m_inputs[i] = std::move(fresh[i]);
      cache->m_plan = m_serial;
    }
  } catch (const std::bad_alloc&) {
    return failed(runtimeError(RuntimeErrorCode::ExecutionFailed, "out of memory"));
  }
  // Runs that took steps from a cache did less work: they say nothing of the thread count.
  if (chosen && (!cache || cache->m_reused == 0))
    m_threadChoice->record(threads, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  return out;
}

namespace {
thread_local int tPredictionThreadLimit = 0;
}  // namespace

PredictionThreadLimit::PredictionThreadLimit(int threads) : m_previous(tPredictionThreadLimit) {
  tPredictionThreadLimit = threads > 0 ? threads : 0;
}
PredictionThreadLimit::~PredictionThreadLimit() { tPredictionThreadLimit = m_previous; }
int PredictionThreadLimit::current() { return tPredictionThreadLimit; }

int ExecutablePlan::runningThreads() const { return m_threadChoice ? m_threadChoice->chosen() : m_threads; }

}  // namespace sonvexa::runtime
