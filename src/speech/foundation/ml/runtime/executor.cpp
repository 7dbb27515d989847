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
#include "speech/foundation/ml/runtime/kernels.h"
#include "speech/foundation/ml/runtime/thread_choice.h"
#include "speech/foundation/ml/runtime/thread_pool.h"
#include "speech/foundation/usable_processors.h"

namespace sonvexa::runtime {

namespace internal {

struct StepArg {
  std::string name;
  std::vector<int> refs;  // >= 0: run-time slot; < 0: constant -1 - index
};

struct Step {
  const OpSpec* spec = nullptr;
  std::string type, name;
  std::vector<StepArg> args;
  std::vector<int> outputs;
  std::vector<ValueType> outputTypes;
  int state = -1;
  bool snapshot = false;  // reads of the state copy it: a later step updates it in place
  std::vector<int> release;
  int line = 0;
  Activation activation = Activation::None;  // fused into a linear step at load
  bool packedResult = false;  // folded at load for readers that all take packed weights
  bool pointwiseConv = false;  // a 1×1 convolution the planner runs as a linear layer
};

}  // namespace internal

using internal::OpCall;
using internal::OpSpec;
using internal::Step;
using internal::StepArg;

namespace {

RuntimeError invalid(const std::string& what) { return runtimeError(RuntimeErrorCode::InvalidProgram, what); }

bool isConstRef(int r) { return r < 0; }
int constIndex(int r) { return -1 - r; }
int constRef(int i) { return -1 - i; }

// Weights read only by the blocked product and by kernels that know its panels: a linear
// layer's and a convolution's (a pointwise one runs as a linear layer; packLinearWeight() leaves
// wider kernels dense).
bool isGemmWeight(std::string_view op, std::string_view arg) { return arg == "weight" && (op == "linear" || op == "conv"); }

// Weights a product may take packed (widened row by row inside it): those and an LSTM's, whose
// fused step reads its matrices as rows.
bool isMatrixWeight(std::string_view op, std::string_view arg) {
  if (op == "lstm") return arg == "weight_ih" || arg == "weight_hh" || arg == "weight_ih_back" || arg == "weight_hh_back";
  return isGemmWeight(op, arg);
}

std::string literalKey(const Literal& l) {
  std::string k = l.type.text + "|";
  if (l.blob) return k + "blob:" + l.blob->path + "@" + std::to_string(l.blob->offset);
  for (double v : l.numbers) k += std::to_string(v) + ",";
  for (const auto& s : l.strings) k += s + "\x1f";
  return k;
}

}  // namespace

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
  const int64_t pieceRows =
      std::max<int64_t>(1, (static_cast<int64_t>(kHugePageBytes) + panelBytes - 1) / panelBytes) * PackedRows::kPanelRows;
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
        if (halves)
          exact = noHalfNaN(halves + r * cols, n);
        else
          exact = floatToHalfExact(values + r * cols, lanes == 1 ? out : block.get(), static_cast<size_t>(n));
        if (!exact) {
          inexact.store(true, std::memory_order_relaxed);
          return;
        }
        if (lanes > 1)
          packHalfPanels(halves ? halves + r * cols : block.get(), lanes, cols, out);
        else if (halves)
          std::memcpy(out, halves + r * cols, static_cast<size_t>(n) * sizeof(uint16_t));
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
    packed = packMatrix(reinterpret_cast<const float*>(bytes.data()), nullptr, rows, cols, halfPanels, threads, readUpTo);
  if (dtype == DType::Fp16 && at % alignof(uint16_t) == 0)
    packed = packMatrix(nullptr, reinterpret_cast<const uint16_t*>(bytes.data()), rows, cols, halfPanels, threads, readUpTo);
  if (packed) file.letGo(bytes);
  return packed;
}

}  // namespace

Outcome<Tensor> WeightStore::blobTensor(const BlobRef& ref, DType dtype, const Shape& shape, bool linearWeight,
                                        bool panels, int threads) {
  const std::string key = "blob:" + ref.path + "@" + std::to_string(ref.offset) + ":" +
                          std::string(dtypeName(dtype)) + shapeText(shape);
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
    else if (t.dense() && t.storage() != Storage::Str) n += static_cast<size_t>(t.numel()) * (t.storage() == Storage::Bool ? 1 : 4);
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

namespace {

// Who reads and who makes each run-time value of a list of steps.
struct ValueUses {
  std::vector<std::vector<size_t>> readers;  // step indices, once per step
  std::vector<int> producer;                 // step index, or -1 for inputs
  std::vector<bool> returned;

  ValueUses(const std::vector<Step>& steps, int slots, const std::vector<int>& outputs)
      : readers(static_cast<size_t>(slots)), producer(static_cast<size_t>(slots), -1), returned(static_cast<size_t>(slots), false) {
    for (size_t i = 0; i < steps.size(); ++i) {
      for (const auto& a : steps[i].args)
        for (int r : a.refs)
          if (!isConstRef(r) && (readers[static_cast<size_t>(r)].empty() || readers[static_cast<size_t>(r)].back() != i))
            readers[static_cast<size_t>(r)].push_back(i);
      for (int o : steps[i].outputs) producer[static_cast<size_t>(o)] = static_cast<int>(i);
    }
    for (int r : outputs)
      if (!isConstRef(r)) returned[static_cast<size_t>(r)] = true;
  }
  // Read by exactly the one step `i` and not returned.
  bool onlyFor(int slot, size_t i) const {
    const auto& r = readers[static_cast<size_t>(slot)];
    return !returned[static_cast<size_t>(slot)] && r.size() == 1 && r[0] == i;
  }
};

const StepArg* findArg(const Step& s, std::string_view name) {
  for (const auto& a : s.args)
    if (a.name == name) return &a;
  return nullptr;
}

// The run-time value a single-valued argument names, or -1.
int slotArg(const Step& s, std::string_view name) {
  const StepArg* a = findArg(s, name);
  return a && a->refs.size() == 1 && !isConstRef(a->refs[0]) ? a->refs[0] : -1;
}

bool knownFloat3(const ValueType& t) {
  if (t.unknownRank || t.scalar || t.dims.size() != 3 || storageOf(t.dtype) != Storage::F32) return false;
  return std::all_of(t.dims.begin(), t.dims.end(), [](int64_t d) { return d >= 0; });
}

}  // namespace

class PlanBuilder {
 public:
  PlanBuilder(const Function& fn, WeightStore& weights, const ExecutionOptions& options,
              const std::map<std::string, ShapeFlexibility>& described)
      : m_fn(fn), m_weights(weights), m_described(described) {
    m_plan.reset(new ExecutablePlan());
    m_plan->m_threads = options.threads > 0 ? options.threads : usableProcessors();
    m_plan->m_kernels = options.referenceKernels ? &referenceKernels() : &optimisedKernels();
    m_plan->m_opset = opsetNumber(fn.opset);
    m_plan->m_profile = options.profile;
    m_rewrites = options.rewrites;
    m_adaptThreads = options.adaptThreads;
    m_integerWeightProducts = options.integerWeightProducts;
  }

  Outcome<std::shared_ptr<const ExecutablePlan>> build() {
    try {
      SONVEXA_TRY(run());
    } catch (const std::bad_alloc&) {
      return invalid("function '" + m_fn.name + "': out of memory while preparing constants");
    }
    if (m_adaptThreads && m_plan->m_threads > 1 && m_plan->constantBytes() <= kAdaptedConstantBytes && fixedSizes())
      m_plan->m_threadChoice = std::make_unique<ThreadChoice>(m_plan->m_threads);
    return std::shared_ptr<const ExecutablePlan>(std::move(m_plan));
  }

 private:
  static int opsetNumber(const std::string& opset) {
    if (opset.size() > 3 && opset.compare(0, 3, "ios") == 0) {
      int v = 0;
      for (size_t i = 3; i < opset.size() && i < 6; ++i) {
        if (opset[i] < '0' || opset[i] > '9') return 18;
        v = v * 10 + (opset[i] - '0');
      }
      return v;
    }
    return 18;  // unknown tags get the newest rules
  }

  std::string where(const Operation& op) const {
    return "function '" + m_fn.name + "', line " + std::to_string(op.line) + ", op " + op.type +
           (op.name.empty() ? "" : " '" + op.name + "'");
  }

  int addConst(Tensor t) {
    m_plan->m_constants.push_back(std::move(t));
    return constRef(static_cast<int>(m_plan->m_constants.size()) - 1);
  }

  Outcome<Tensor> literalTensor(const Literal& l, bool linearWeight, bool panels) {
    if (l.type.kind == ValueType::Kind::Other) return Tensor::strings({}, {0});
    Shape shape;
    if (!l.type.scalar) {
      if (l.type.unknownRank) return invalid("a constant needs a known shape");
      for (int64_t d : l.type.dims) {
        if (d < 0) return invalid("a constant needs a known shape");
        shape.push_back(d);
      }
    }
    if (l.blob) {
      if (l.type.dtype == DType::String || l.type.dtype == DType::Bool)
        return invalid("a stored constant cannot be of type " + std::string(dtypeName(l.type.dtype)));
      return m_weights.blobTensor(*l.blob, l.type.dtype, shape, linearWeight, panels, m_plan->m_threads);
    }
    if (l.type.dtype == DType::String) return Tensor::strings(l.strings, shape);
    if (l.type.dtype == DType::Fp64 || l.type.dtype == DType::Int64 || l.type.dtype == DType::UInt64 ||
        l.type.dtype == DType::UInt32) {
      // Wide types appear only as small parameters (offsets, sizes); keep them when they fit.
      for (double v : l.numbers)
        if (l.type.dtype != DType::Fp64 && (v > 2147483647.0 || v < -2147483648.0))
          return invalid("integer constant out of range");
    }
    Tensor t = Tensor::allocate(l.type.dtype, shape);
    if (static_cast<int64_t>(l.numbers.size()) != t.numel()) return invalid("literal size differs from its type");
    for (size_t i = 0; i < l.numbers.size(); ++i) {
      double v = l.numbers[i];
      if (l.type.dtype == DType::Fp16) v = roundToHalf(static_cast<float>(v));
      t.set(static_cast<int64_t>(i), v);
    }
    return t;
  }

  // `linearWeight`: the value only ever serves as a linear layer's weight, so it may be packed.
  Outcome<int> refFor(const Argument& a, const Operation& op, bool linearWeight = false, bool panels = false) {
    if (a.kind == Argument::Kind::Literal) {
      auto lt = literalTensor(a.literal, linearWeight, panels);
      if (!lt) return runtimeError(lt.error().code, where(op) + ": " + lt.error().message);
      if (linearWeight) packLinearWeight(*lt, panels);
      return addConst(std::move(*lt));
    }
    auto it = m_names.find(a.name);
    if (it == m_names.end()) return invalid(where(op) + ": unknown value '" + a.name + "'");
    return it->second;
  }

  Status addArg(Step& step, const std::string& name, const Argument& a, const Operation& op) {
    for (const auto& existing : step.args)
      if (existing.name == name) return invalid(where(op) + ": input '" + name + "' given twice");
    StepArg arg{name, {}};
    if (a.kind == Argument::Kind::Name && m_stateIndex.count(a.name)) {
      if (step.state >= 0) return invalid(where(op) + ": two states in one op");
      step.state = m_stateIndex[a.name];
      step.args.push_back(std::move(arg));  // named, but carries no tensor
      return Ok{};
    }
    if (a.kind == Argument::Kind::Tuple) {
      for (const auto& e : a.elements) {
        if (e.kind == Argument::Kind::Tuple) return invalid(where(op) + ": nested tuple");
        auto r = refFor(e, op);
        if (!r) return r.error();
        arg.refs.push_back(*r);
      }
    } else {
      auto r = refFor(a, op, isMatrixWeight(op.type, name), isGemmWeight(op.type, name));
      if (!r) return r.error();
      arg.refs.push_back(*r);
    }
    step.args.push_back(std::move(arg));
    return Ok{};
  }

  void countUses() {
    std::function<void(const Argument&)> visit = [&](const Argument& a) {
      if (a.kind == Argument::Kind::Name) ++m_nameUses[a.name];
      for (const auto& e : a.elements) visit(e);
    };
    std::unordered_map<std::string, int> asLinearWeight, asGemmWeight;
    for (const auto& op : m_fn.ops) {
      for (const auto& [k, a] : op.inputs) {
        visit(a);
        if (isMatrixWeight(op.type, k) && a.kind == Argument::Kind::Name) ++asLinearWeight[a.name];
        if (isGemmWeight(op.type, k) && a.kind == Argument::Kind::Name) ++asGemmWeight[a.name];
      }
      for (const auto& [k, a] : op.attributes) visit(a);
    }
    for (const auto& o : m_fn.outputs) m_nameUses[o] += 1000000;  // never released
    for (const auto& [name, n] : asLinearWeight)
      if (m_nameUses[name] == n) m_linearOnly.insert(name);
    for (const auto& [name, n] : asGemmWeight)
      if (m_nameUses[name] == n) m_gemmOnly.insert(name);
  }

  // After a folded op, constants it consumed that nothing else reads are freed at once, so that
  // decompressing a large model holds one temporary at a time.
  void releaseConsumed(const Operation& op) {
    std::function<void(const Argument&)> visit = [&](const Argument& a) {
      if (a.kind == Argument::Kind::Name) {
        auto it = m_names.find(a.name);
        if (--m_nameUses[a.name] == 0 && it != m_names.end() && isConstRef(it->second))
          m_plan->m_constants[static_cast<size_t>(constIndex(it->second))] = Tensor();
      }
      for (const auto& e : a.elements) visit(e);
    };
    for (const auto& [k, a] : op.inputs) visit(a);
    for (const auto& [k, a] : op.attributes) visit(a);
  }

  Status defineOutput(const Operation& op, size_t i, int ref) {
    const std::string& name = op.outputs[i].name;
    if (m_names.count(name)) return invalid(where(op) + ": value '" + name + "' defined twice");
    m_names[name] = ref;
    return Ok{};
  }

  // A const op's value argument, or null.
  static const Argument* constValue(const Operation& op) {
    const Argument* val = nullptr;
    for (const auto& [k, a] : op.attributes)
      if (k == "val") val = &a;
    for (const auto& [k, a] : op.inputs)
      if (k == "val") val = &a;
    return val;
  }

  // Decodes and packs the stored float matrices that only linear products read on the plan's
  // threads, one matrix a thread at a time, the largest first, each written (its pages first
  // touched) by the thread that packs it; `held` (by op) keeps them in the store until their
  // const op takes them from there. Anything that fails here is left to that op, which refuses
  // it as it would have.
  void packStoredWeights(std::vector<Tensor>& held) {
    struct Job {
      size_t op;
      const BlobRef* blob;
      DType dtype;
      Shape shape;
      bool panels;
    };
    // A matrix that an op folded at load reads (a product of two constants) is gone once that
    // op has run; decoded ahead, it would be there beside every other weight at once.
    std::unordered_set<std::string> constant, readByFold;
    for (const auto& op : m_fn.ops) {
      bool folds = op.type == "const";
      if (!folds) {
        const OpSpec* spec = internal::findOp(op.type);
        std::vector<std::string> read;
        std::function<bool(const Argument&)> known = [&](const Argument& a) {
          if (a.kind == Argument::Kind::Name) return read.push_back(a.name), constant.count(a.name) != 0;
          return std::all_of(a.elements.begin(), a.elements.end(), known);
        };
        folds = spec && spec->foldable && !op.outputs.empty();
        for (const auto& [k, a] : op.inputs) folds = known(a) && folds;
        for (const auto& [k, a] : op.attributes) folds = known(a) && folds;
        if (folds) readByFold.insert(read.begin(), read.end());
      }
      if (folds)
        for (const auto& o : op.outputs) constant.insert(o.name);
    }
    std::vector<Job> jobs;
    for (size_t i = 0; i < m_fn.ops.size(); ++i) {
      const Operation& op = m_fn.ops[i];
      if (op.type != "const" || op.outputs.size() != 1 || !m_linearOnly.count(op.outputs[0].name) ||
          readByFold.count(op.outputs[0].name))
        continue;
      const Argument* val = constValue(op);
      if (!val || val->kind != Argument::Kind::Literal || !val->literal.blob) continue;
      const ValueType& type = val->literal.type;
      if (type.kind != ValueType::Kind::Tensor || type.scalar || type.unknownRank || !isFloat(type.dtype)) continue;
      if (std::any_of(type.dims.begin(), type.dims.end(), [](int64_t d) { return d < 0; })) continue;
      Shape shape(type.dims.begin(), type.dims.end());
      if (shapeNumel(shape) < internal::kSmallestPacked) continue;
      jobs.push_back({i, &*val->literal.blob, type.dtype, std::move(shape), m_gemmOnly.count(op.outputs[0].name) != 0});
    }
    if (jobs.size() < 2 || m_plan->m_threads <= 1) return;
    std::stable_sort(jobs.begin(), jobs.end(),
                     [](const Job& a, const Job& b) { return shapeNumel(a.shape) > shapeNumel(b.shape); });
    held.resize(m_fn.ops.size());
    parallelFor(static_cast<int64_t>(jobs.size()), 1, m_plan->m_threads, [&](int64_t b, int64_t e) {
      for (int64_t i = b; i < e; ++i) {
        const Job& job = jobs[static_cast<size_t>(i)];
        try {
          auto t = m_weights.blobTensor(*job.blob, job.dtype, job.shape, true, job.panels, 1);
          if (t) held[job.op] = std::move(*t);
        } catch (...) {
          // Out of memory, say: the op meets it again and the plan fails there.
        }
      }
    });
    m_weights.letGoOfFiles();
  }

  Status run() {
    countUses();
    for (const auto& p : m_fn.params) {
      if (m_names.count(p.name) || m_stateIndex.count(p.name)) return invalid("parameter '" + p.name + "' twice");
      if (p.type.kind == ValueType::Kind::State) {
        if (p.type.unknownRank) return invalid("state '" + p.name + "' needs a fixed shape");
        for (int64_t d : p.type.dims)
          if (d < 0) return invalid("state '" + p.name + "' needs a fixed shape");
        m_stateIndex[p.name] = static_cast<int>(m_plan->m_states.size());
        m_plan->m_states.push_back(p);
      } else if (p.type.kind == ValueType::Kind::Tensor) {
        const int slot = m_plan->m_runtimeSlots++;
        m_names[p.name] = slot;
        m_plan->m_inputs.push_back(p);
        m_plan->m_inputSlots.push_back(slot);
        auto flex = flexibilityOf(p);
        if (!flex) return flex.error();
        m_plan->m_inputFlex.push_back(std::move(*flex));
      } else {
        return invalid("parameter '" + p.name + "' has an unsupported type " + p.type.text);
      }
    }
    std::vector<Tensor> packedAhead;
    packStoredWeights(packedAhead);
    for (size_t i = 0; i < m_fn.ops.size(); ++i) {
      SONVEXA_TRY(plan(m_fn.ops[i]));
      // Now the plan's (or, folded away, gone as it would have been).
      if (i < packedAhead.size()) packedAhead[i] = Tensor();
    }
    for (const auto& name : m_fn.outputs) {
      auto it = m_names.find(name);
      if (it == m_names.end()) return invalid("function '" + m_fn.name + "' returns unknown value '" + name + "'");
      NamedValue nv{name, {}};
      nv.type = m_types.count(name) ? m_types[name] : ValueType{};
      for (size_t i = 0; i < m_plan->m_inputs.size(); ++i)
        if (m_plan->m_inputs[i].name == name) nv.type = m_plan->m_inputs[i].type;
      m_plan->m_outputs.push_back(nv);
      m_plan->m_outputSlots.push_back(it->second);
    }
    return pruneAndSchedule();
  }

  Outcome<ShapeFlexibility> flexibilityOf(const NamedValue& p) const {
    ShapeFlexibility flex;
    if (auto it = m_fn.flexibleShapes.find(p.name); it != m_fn.flexibleShapes.end()) flex = it->second;
    if (auto it = m_described.find(p.name); it != m_described.end()) flex.merge(it->second);
    if (p.type.unknownRank || p.type.scalar) return flex;
    const auto fits = [&](const std::vector<int64_t>& shape) {
      if (shape.size() != p.type.dims.size()) return false;
      for (size_t i = 0; i < shape.size(); ++i)
        if (p.type.dims[i] >= 0 && shape[i] != p.type.dims[i]) return false;
      return true;
    };
    const auto refuse = [&](const std::string& what) {
      return invalid("input '" + p.name + "': the declared " + what + " does not fit its type " + p.type.text);
    };
    if (!flex.defaultShape.empty() && !fits(flex.defaultShape)) return refuse("default shape");
    for (const auto& e : flex.enumerated)
      if (!fits(e)) return refuse("shape " + shapeText(Shape(e.begin(), e.end())));
    if (!flex.ranges.empty()) {
      if (flex.ranges.size() != p.type.dims.size()) return refuse("size ranges");
      for (size_t i = 0; i < flex.ranges.size(); ++i) {
        const int64_t fixed = p.type.dims[i];
        if (fixed >= 0 && (fixed < flex.ranges[i].first || (flex.ranges[i].second >= 0 && fixed > flex.ranges[i].second)))
          return refuse("size range of dimension " + std::to_string(i));
      }
    }
    return flex;
  }

  Status plan(const Operation& op) {
    if (op.type == "const") {
      const Argument* val = constValue(op);
      if (!val || val->kind != Argument::Kind::Literal || op.outputs.size() != 1)
        return invalid(where(op) + ": const needs one literal value and one output");
      auto r = refFor(*val, op, m_linearOnly.count(op.outputs[0].name) != 0, m_gemmOnly.count(op.outputs[0].name) != 0);
      if (!r) return r.error();
      if (val->literal.type.kind == ValueType::Kind::Tensor &&
          !fitsType(m_plan->m_constants[static_cast<size_t>(constIndex(*r))], op.outputs[0].type))
        return invalid(where(op) + ": value does not fit the declared type " + op.outputs[0].type.text);
      m_types[op.outputs[0].name] = op.outputs[0].type;
      return defineOutput(op, 0, *r);
    }
    const OpSpec* spec = internal::findOp(op.type);
    if (!spec) {
      if (const char* why = internal::refusedOpReason(op.type))
        return runtimeError(RuntimeErrorCode::UnsupportedOp, "unsupported op '" + op.type + "' (" + where(op) + "): " + why);
      return runtimeError(RuntimeErrorCode::UnsupportedOp, "unknown op '" + op.type + "' (" + where(op) + ")");
    }
    Step step;
    step.spec = spec;
    step.type = op.type;
    step.name = op.name;
    step.line = op.line;
    const size_t constsBefore = m_plan->m_constants.size();
    for (const auto& [k, a] : op.inputs) SONVEXA_TRY(addArg(step, k, a, op));
    // Older compressed-weight ops carry their operands as attributes.
    for (const auto& [k, a] : op.attributes) SONVEXA_TRY(addArg(step, k, a, op));
    m_literalsOfStep = {constsBefore, m_plan->m_constants.size()};
    for (auto req : spec->required) {
      bool found = false;
      for (const auto& a : step.args) found = found || a.name == req;
      if (!found) return invalid(where(op) + ": missing input '" + std::string(req) + "'");
    }
    const bool stateOp = spec->type == "read_state" || spec->type == "write_state" || spec->type == "coreml_update_state";
    if (stateOp && step.state < 0) return invalid(where(op) + ": input is not a state");
    if (!stateOp && step.state >= 0) return invalid(where(op) + ": a state can only be read or written");
    bool allConst = true;
    for (const auto& a : step.args) {
      const bool mustBeConst = std::find(spec->constant.begin(), spec->constant.end(), a.name) != spec->constant.end();
      for (int r : a.refs) {
        allConst = allConst && isConstRef(r);
        if (mustBeConst && !isConstRef(r))
          return invalid(where(op) + ": input '" + a.name + "' must be a constant");
        if (!mustBeConst && isConstRef(r) &&
            m_plan->m_constants[static_cast<size_t>(constIndex(r))].storage() == Storage::Str)
          return invalid(where(op) + ": input '" + a.name + "' cannot be a string");
      }
    }
    for (const auto& o : op.outputs) {
      step.outputTypes.push_back(o.type);
      m_types[o.name] = o.type;
    }
    if (spec->foldable && allConst && !op.outputs.empty()) return fold(op, step);
    for (size_t i = 0; i < op.outputs.size(); ++i) {
      const int slot = m_plan->m_runtimeSlots++;
      step.outputs.push_back(slot);
      SONVEXA_TRY(defineOutput(op, i, slot));
    }
    m_plan->m_steps.push_back(std::move(step));
    return Ok{};
  }

  Status fold(const Operation& op, Step& step) {
    // Identical compressed weights in several functions decode once.
    std::string key;
    const bool cacheable = op.type.rfind("constexpr_", 0) == 0;
    if (cacheable) {
      key = "op:" + op.type;
      for (const auto& [k, a] : op.inputs) key += "|" + k + "=" + argKey(a);
      for (const auto& [k, a] : op.attributes) key += "|" + k + "=" + argKey(a);
    }
    // A result that only feeds linear layers as their weight is packed before the next op
    // folds, so the expanded fp32 form of the whole model never exists at once.
    const bool linearWeight = op.outputs.size() == 1 && m_linearOnly.count(op.outputs[0].name) != 0;
    const bool panels = linearWeight && m_gemmOnly.count(op.outputs[0].name) != 0;
    std::vector<Tensor> outs;
    Tensor cached;
    if (cacheable && op.outputs.size() == 1 && m_weights.lookup(key, cached, linearWeight)) {
      outs.push_back(cached);
      if (linearWeight) packLinearWeight(outs[0], panels, false, m_plan->m_threads);
    } else {
      step.packedResult = linearWeight;
      auto r = m_plan->runStep(step, nullptr, nullptr);
      if (!r) return runtimeError(RuntimeErrorCode::InvalidProgram, r.error().message);
      outs = std::move(*r);
      // A slice may be a view of its input: a folded one gets its own elements, so that a small
      // window does not keep a large constant table alive for the plan's lifetime.
      if (op.type == "slice_by_index" || op.type == "slice_by_size" || op.type == "split")
        for (Tensor& t : outs) t = t.clone();
      if (linearWeight && outs.size() == 1) packLinearWeight(outs[0], panels, false, m_plan->m_threads);
      if (cacheable && outs.size() == 1) m_weights.remember(key, outs[0]);
    }
    for (size_t i = 0; i < op.outputs.size(); ++i) SONVEXA_TRY(defineOutput(op, i, addConst(std::move(outs[i]))));
    releaseConsumed(op);
    // Literal operands belong to this op alone (quantised data, palettes): free them now.
    for (size_t i = m_literalsOfStep.first; i < m_literalsOfStep.second; ++i) m_plan->m_constants[i] = Tensor();
    return Ok{};
  }

  std::string argKey(const Argument& a) {
    if (a.kind == Argument::Kind::Literal) return literalKey(a.literal);
    if (a.kind == Argument::Kind::Tuple) {
      std::string k = "(";
      for (const auto& e : a.elements) k += argKey(e) + ",";
      return k + ")";
    }
    return "@" + a.name;  // names only occur here for other constants of this function
  }

 private:
  const Function& m_fn;
  WeightStore& m_weights;
  const std::map<std::string, ShapeFlexibility>& m_described;
  std::unique_ptr<ExecutablePlan> m_plan;
  std::unordered_map<std::string, int> m_names;
  std::unordered_map<std::string, int> m_stateIndex;
  std::unordered_map<std::string, ValueType> m_types;
  std::unordered_map<std::string, int> m_nameUses;
  std::set<std::string> m_linearOnly;  // values read only as a linear layer's weight
  std::set<std::string> m_gemmOnly;    // of those, the ones no LSTM reads
  std::pair<size_t, size_t> m_literalsOfStep{0, 0};
  bool m_rewrites = true;
  int m_integerProducts = 0;  // products whose input the graph quantises, run in integers
  bool m_integerWeightProducts = true;
  bool m_adaptThreads = false;

  // Plans whose constants are at most this size may adapt their thread count: a larger model's
  // products are long enough to be shared.
  static constexpr size_t kAdaptedConstantBytes = size_t{32} << 20;

  // Whether every input has a size fixed by the program (times of runs on other sizes would not
  // compare).
  bool fixedSizes() const {
    for (size_t i = 0; i < m_plan->m_inputs.size(); ++i) {
      const ValueType& t = m_plan->m_inputs[i].type;
      if (t.unknownRank || m_plan->m_inputFlex[i].constrains() ||
          std::find(t.dims.begin(), t.dims.end(), -1) != t.dims.end())
        return false;
    }
    return true;
  }

  // The constant an argument of a step names, or null (absent, or computed at run time).
  const Tensor* constArg(const Step& s, std::string_view name) const {
    for (const auto& a : s.args)
      if (a.name == name) {
        if (a.refs.size() != 1 || !isConstRef(a.refs[0])) return nullptr;
        const Tensor& t = m_plan->m_constants[static_cast<size_t>(constIndex(a.refs[0]))];
        return t.valid() ? &t : nullptr;
      }
    return nullptr;
  }
  // Whether a step's bool flag is `want`: an absent flag is false, one computed at run time is
  // neither.
  bool constFlagIs(const Step& s, std::string_view name, bool want) const {
    if (!findArg(s, name)) return !want;
    const Tensor* t = constArg(s, name);
    return t && t->numel() == 1 && (t->at(0) != 0.0) == want;
  }
  void setConstArg(Step& s, std::string_view name, Tensor t) {
    const int ref = addConst(std::move(t));
    for (auto& a : s.args)
      if (a.name == name) {
        a.refs = {ref};
        return;
      }
    s.args.push_back(StepArg{std::string(name), {ref}});
  }
  // The declared type of a run-time value: its producer's output type, or the function input's.
  const ValueType* typeOf(const ValueUses& uses, int slot) const {
    const int at = uses.producer[static_cast<size_t>(slot)];
    if (at < 0) {
      for (size_t k = 0; k < m_plan->m_inputSlots.size(); ++k)
        if (m_plan->m_inputSlots[k] == slot) return &m_plan->m_inputs[k].type;
      return nullptr;
    }
    const Step& s = m_plan->m_steps[static_cast<size_t>(at)];
    for (size_t k = 0; k < s.outputs.size(); ++k)
      if (s.outputs[k] == slot) return &s.outputTypes[k];
    return nullptr;
  }
  void dropSteps(const std::vector<bool>& drop) {
    std::vector<Step> kept;
    for (size_t i = 0; i < m_plan->m_steps.size(); ++i)
      if (!drop[i]) kept.push_back(std::move(m_plan->m_steps[i]));
    m_plan->m_steps = std::move(kept);
  }

  Status pruneAndSchedule();
  void planReuse();
  Status checkSteps() const;
  void fuseQuantizedProducts();
  void shareQuantisedInputs();
  void quantiseRowProducts();
  Int8Layout toIntegerProduct(Step& prod, const PackedRows& rows, float readScale, std::vector<int>& constReaders);
  std::vector<int> constantReaders() const;
  void foldBatchNorms();
  void toChannelsLast();
  void fuseGlu();
  void foldHeadTransposes();
  void foldIndexChains();
  void fuseAddLayerNorm();
  void fuseScaledSoftmax();
  void fuseSoftmaxIntoProduct();
  void fuseBiasIntoProduct();
  void bandProduct(const internal::Step& softmax, const ValueUses& uses, int product, const Tensor& rowStarts);
  void fuseActivations();
  void fuseConvThenDepthwise();
  void fuseResidualAdds();
  void fuseStateUpdates();
  void fuseLstmStacks();
  void fuseConvStacks();
  void packWeights();
};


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
    if (!(std::nearbyint(z) == z && z >= -128.0f && z <= 127.0f && std::isfinite(rows->scale[static_cast<size_t>(r)]))) return nullptr;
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
Int8Layout PlanBuilder::toIntegerProduct(Step& prod, const PackedRows& rows, float readScale, std::vector<int>& constReaders) {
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
  Tensor panels = Tensor::wrap(DType::Int32, {words}, std::shared_ptr<void>(bytes, [size](void* q) { freeStreamed(q, size); }), bytes);
  Tensor left;
  if (layout == Int8Layout::Unsigned) {
    const std::vector<int32_t> list = packUnsignedInt8Panels(rows.q.data(), N, K, reinterpret_cast<int8_t*>(panels.i32()), threads);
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
  parallelFor(N, std::max<int64_t>(1, (int64_t{1} << 18) / std::max<int64_t>(1, K)), threads, [&](int64_t r0, int64_t r1) {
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
  auto& steps = p.m_steps;
  const ValueUses uses(steps, p.m_runtimeSlots, p.m_outputSlots);
  std::vector<bool> drop(steps.size(), false);
  const auto producer = [&](int slot, std::string_view type) -> Step* {
    if (slot < 0) return nullptr;
    const int at = uses.producer[static_cast<size_t>(slot)];
    if (at < 0) return nullptr;
    Step& s = steps[static_cast<size_t>(at)];
    return s.type == type && s.spec == internal::findOp(type) && s.outputs.size() == 1 ? &s : nullptr;
  };
  const auto isFp32 = [](const ValueType* t) { return t && t->kind == ValueType::Kind::Tensor && t->dtype == DType::Fp32; };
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
    if (!qScale || !dScale || qScale->dtype() != DType::Fp32 || dScale->dtype() != DType::Fp32 || findArg(*quant, "axis") ||
        findArg(*deq, "axis") || !dtype || dtype->storage() != Storage::Str || dtype->numel() != 1)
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
    if (!zeroOf(*quant, qZero) || !zeroOf(*deq, dZero) || !(std::isfinite(sq) && sq != 0.0f) || !std::isfinite(sd)) continue;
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
    if (!xt->unknownRank && (xt->scalar || xt->dims.empty() || (xt->dims.back() >= 0 && xt->dims.back() != K))) continue;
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
  dropSteps(drop);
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
    if (x < 0 || !xq || !xs || xq->storage() != Storage::I32 || xq->numel() != 5 || xs->storage() != Storage::F32 || xs->numel() != 1)
      continue;
    // The shared value holds x's shape in a header of a few dims: x of another rank, or of a
    // rank not known before it runs, is quantised by each product as before.
    const ValueType* xt = typeOf(uses, x);
    if (!xt || xt->unknownRank || xt->dims.empty() || static_cast<int64_t>(xt->dims.size()) > internal::kQuantisedRowsMaxRank)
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
               (!xt->unknownRank && (xt->scalar || xt->dims.empty() || (xt->dims.back() >= 0 && xt->dims.back() != rows->cols)))))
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
    if (biasArg && (!bias || !bias->dense() || bias->storage() != Storage::F32 || bias->numel() != rows->rows)) continue;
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

// A depthwise convolution followed by a batch norm with constant statistics is one convolution
// with each channel's weights and bias scaled and shifted. Only convolutions with one input
// channel per output are folded: their weights are small, and wider ones stay in stored form.
void PlanBuilder::foldBatchNorms() {
  ExecutablePlan& p = *m_plan;
  const ValueUses uses(p.m_steps, p.m_runtimeSlots, p.m_outputSlots);
  std::vector<bool> drop(p.m_steps.size(), false);
  for (size_t i = 0; i < p.m_steps.size(); ++i) {
    Step& conv = p.m_steps[i];
    if (conv.type != "conv" || conv.spec != internal::findOp("conv") || conv.outputs.size() != 1) continue;
    const int out = conv.outputs[0];
    if (uses.returned[static_cast<size_t>(out)] || uses.readers[static_cast<size_t>(out)].size() != 1) continue;
    const size_t n = uses.readers[static_cast<size_t>(out)][0];
    const Step& bn = p.m_steps[n];
    if (bn.type != "batch_norm" || bn.outputs.size() != 1 || slotArg(bn, "x") != out) continue;
    const Tensor* w = constArg(conv, "weight");
    if (!w || !w->dense() || w->storage() != Storage::F32 || w->rank() < 3 || w->dim(1) != 1) continue;
    const int64_t C = w->dim(0), per = w->numel() / std::max<int64_t>(1, C);
    bool ok = true;
    const auto param = [&](const Step& s, std::string_view name, bool required) -> const Tensor* {
      if (!findArg(s, name)) {
        ok = ok && !required;
        return nullptr;
      }
      const Tensor* t = constArg(s, name);
      ok = ok && t && t->storage() == Storage::F32 && t->numel() == C;
      return ok ? t : nullptr;
    };
    const Tensor* bias = param(conv, "bias", false);
    const Tensor* mean = param(bn, "mean", true);
    const Tensor* var = param(bn, "variance", true);
    const Tensor* gamma = param(bn, "gamma", false);
    const Tensor* beta = param(bn, "beta", false);
    double eps = 1e-5;
    if (findArg(bn, "epsilon")) {
      const Tensor* e = constArg(bn, "epsilon");
      ok = ok && e && e->numel() == 1 && e->storage() == Storage::F32;
      if (ok) eps = e->at(0);
    }
    if (!ok) continue;
    Tensor nw = Tensor::uninitialised(w->dtype(), w->shape());
    Tensor nb = Tensor::uninitialised(DType::Fp32, {C});
    // int8 rows with a scale per channel take the norm's scale into theirs and stay int8.
    const std::shared_ptr<const PackedRows>& rows = w->packedSource();
    std::shared_ptr<PackedRows> scaled;
    if (rows && !rows->q.empty() && rows->rows == C && rows->cols == per && rows->scale.size() == static_cast<size_t>(C)) {
      scaled = std::make_shared<PackedRows>(*rows);
    }
    for (int64_t ch = 0; ch < C; ++ch) {
      const double scale = (gamma ? gamma->f32()[ch] : 1.0) / std::sqrt(static_cast<double>(var->f32()[ch]) + eps);
      if (scaled) {
        const float s = static_cast<float>(rows->scale[static_cast<size_t>(ch)] * scale);
        scaled->scale[static_cast<size_t>(ch)] = s;
        for (int64_t j = 0; j < per; ++j)
          nw.f32()[ch * per + j] = s * (static_cast<float>(rows->q[static_cast<size_t>(ch * per + j)]) - rows->zero[static_cast<size_t>(ch)]);
      } else {
        for (int64_t j = 0; j < per; ++j) nw.f32()[ch * per + j] = static_cast<float>(w->f32()[ch * per + j] * scale);
      }
      nb.f32()[ch] = static_cast<float>(((bias ? bias->f32()[ch] : 0.0) - mean->f32()[ch]) * scale + (beta ? beta->f32()[ch] : 0.0));
    }
    if (scaled) nw.setPackedSource(std::move(scaled));
    setConstArg(conv, "weight", std::move(nw));
    setConstArg(conv, "bias", std::move(nb));
    conv.outputs = bn.outputs;
    conv.outputTypes = bn.outputTypes;
    drop[n] = true;
  }
  dropSteps(drop);
}

// Converters move [N, T, C] sequences to [N, C, T] around convolution blocks and back. Where a
// transpose's result only flows through ops that can work on either layout (pointwise and
// depthwise convolutions, splits along the channels, element-wise ops) to transposes back, the
// block runs on the untransposed data instead: pointwise convolutions become linear layers on
// their stored weights, the depthwise one reads channels-last rows, and both transposes go.
void PlanBuilder::toChannelsLast() {
  ExecutablePlan& p = *m_plan;
  auto& steps = p.m_steps;
  const ValueUses uses(steps, p.m_runtimeSlots, p.m_outputSlots);
  const auto typeOf = [&](int slot) { return this->typeOf(uses, slot); };
  const auto intsOf = [](const Tensor* t) {
    std::vector<int64_t> v;
    if (t && t->storage() == Storage::I32)
      for (int64_t k = 0; k < t->numel(); ++k) v.push_back(static_cast<int64_t>(t->at(k)));
    return v;
  };
  // A transpose swapping the last two dims of a rank-3 float value.
  const auto isSwap = [&](const Step& s) {
    if (s.type != "transpose" || s.spec != internal::findOp("transpose") || s.outputs.size() != 1) return false;
    std::vector<int64_t> perm = intsOf(constArg(s, "perm"));
    for (auto& d : perm)
      if (d < 0) d += 3;
    const int x = slotArg(s, "x");
    return perm == std::vector<int64_t>{0, 2, 1} && x >= 0 && typeOf(x) && knownFloat3(*typeOf(x)) && knownFloat3(s.outputTypes[0]);
  };
  // Every other argument a constant scalar (modes, limits, epsilons).
  const auto scalarRest = [&](const Step& s, std::initializer_list<std::string_view> data) {
    for (const auto& a : s.args) {
      if (std::find(data.begin(), data.end(), a.name) != data.end()) continue;
      const Tensor* t = a.refs.size() == 1 && isConstRef(a.refs[0]) ? &p.m_constants[static_cast<size_t>(constIndex(a.refs[0]))] : nullptr;
      if (!t || !t->valid() || t->numel() > 1) return false;
    }
    return true;
  };
  static const std::set<std::string_view> kUnary = {"relu", "sigmoid", "silu", "tanh", "gelu", "exp", "sqrt", "abs", "clip", "erf", "softplus"};
  static const std::set<std::string_view> kBinary = {"add", "sub", "mul", "real_div", "maximum", "minimum"};
  enum class Role { None, Exit, Pointwise, Depthwise, Split, Unary, Binary };
  const auto roleOf = [&](const Step& s, int v) -> Role {
    if (s.state >= 0 || s.activation != Activation::None) return Role::None;
    const std::vector<int64_t>& vd = typeOf(v)->dims;
    if (isSwap(s) && slotArg(s, "x") == v) return Role::Exit;
    if (s.type == "conv" && s.spec == internal::findOp("conv") && slotArg(s, "x") == v && s.outputs.size() == 1 &&
        knownFloat3(s.outputTypes[0])) {
      const Tensor* w = constArg(s, "weight");
      if (!w || !w->valid() || w->rank() != 3 || w->storage() != Storage::F32) return Role::None;
      if (findArg(s, "bias") && !constArg(s, "bias")) return Role::None;
      const std::vector<int64_t> groups = findArg(s, "groups") ? intsOf(constArg(s, "groups")) : std::vector<int64_t>{1};
      const std::vector<int64_t> strides = intsOf(constArg(s, "strides"));
      if (groups.size() != 1 || (findArg(s, "strides") && strides.size() != 1)) return Role::None;
      const int64_t C = vd[1];
      if (w->dim(2) == 1 && groups[0] == 1 && w->dim(1) == C && (strides.empty() || strides[0] == 1) &&
          s.outputTypes[0].dims[2] == vd[2])
        return Role::Pointwise;
      if (w->dense() && groups[0] == C && w->dim(0) == C && w->dim(1) == 1) return Role::Depthwise;
      return Role::None;
    }
    if (s.type == "split" && s.spec == internal::findOp("split") && slotArg(s, "x") == v) {
      const std::vector<int64_t> axis = intsOf(constArg(s, "axis"));
      if (axis.size() != 1 || (axis[0] != 1 && axis[0] != -2) || !scalarRest(s, {"x", "split_sizes"})) return Role::None;
      if (findArg(s, "split_sizes") && !constArg(s, "split_sizes")) return Role::None;
      for (const auto& t : s.outputTypes)
        if (!knownFloat3(t)) return Role::None;
      return Role::Split;
    }
    if (s.outputs.size() != 1 || !knownFloat3(s.outputTypes[0]) || s.outputTypes[0].dims != vd) return Role::None;
    if (kUnary.count(s.type) && s.spec == internal::findOp(s.type) && slotArg(s, "x") == v && scalarRest(s, {"x"}))
      return Role::Unary;
    if (kBinary.count(s.type) && s.spec == internal::findOp(s.type) && scalarRest(s, {"x", "y"})) return Role::Binary;
    return Role::None;
  };

  std::vector<int> alias(static_cast<size_t>(p.m_runtimeSlots));
  for (size_t k = 0; k < alias.size(); ++k) alias[k] = static_cast<int>(k);
  std::vector<bool> drop(steps.size(), false), taken(steps.size(), false);
  for (size_t i = 0; i < steps.size(); ++i) {
    if (taken[i] || !isSwap(steps[i])) continue;
    std::vector<int> values = {steps[i].outputs[0]};
    std::set<int> inRegion(values.begin(), values.end());
    std::vector<std::pair<size_t, Role>> members;
    std::set<size_t> seen = {i};
    bool ok = true;
    for (size_t q = 0; q < values.size() && ok; ++q) {
      const int v = values[q];
      ok = !uses.returned[static_cast<size_t>(v)] && typeOf(v) && knownFloat3(*typeOf(v));
      for (size_t r : uses.readers[static_cast<size_t>(v)]) {
        if (!ok) break;
        if (!seen.insert(r).second) continue;
        const Role role = taken[r] ? Role::None : roleOf(steps[r], v);
        ok = role != Role::None;
        members.emplace_back(r, role);
        if (role == Role::Exit) continue;
        for (int o : steps[r].outputs)
          if (inRegion.insert(o).second) values.push_back(o);
      }
    }
    bool exits = false;
    for (const auto& [r, role] : members) {
      exits = exits || role == Role::Exit;
      if (role != Role::Binary) continue;
      // Both operands channels-last, or a constant scalar.
      for (const char* name : {"x", "y"}) {
        const int slot = slotArg(steps[r], name);
        ok = ok && (slot >= 0 ? inRegion.count(slot) != 0 : (constArg(steps[r], name) && constArg(steps[r], name)->numel() == 1));
      }
    }
    if (!ok || !exits) continue;
    drop[i] = true;
    taken[i] = true;
    alias[static_cast<size_t>(steps[i].outputs[0])] = slotArg(steps[i], "x");
    for (const auto& [r, role] : members) {
      Step& s = steps[r];
      taken[r] = true;
      if (role == Role::Exit) {
        drop[r] = true;
        alias[static_cast<size_t>(s.outputs[0])] = slotArg(s, "x");
        continue;
      }
      for (auto& t : s.outputTypes) std::swap(t.dims[1], t.dims[2]);
      if (role == Role::Pointwise) {
        const Tensor* w = constArg(s, "weight");
        Tensor matrix = w->reshaped({w->dim(0), w->dim(1)});
        std::vector<StepArg> args;
        for (const auto& a : s.args)
          if (a.name == "x" || a.name == "bias") args.push_back(a);
        s.args = std::move(args);
        s.type = "linear";
        s.spec = internal::findOp("linear");
        s.pointwiseConv = true;
        setConstArg(s, "weight", std::move(matrix));
      } else if (role == Role::Depthwise) {
        s.spec = &internal::depthwiseRowsSpec();
      } else if (role == Role::Split) {
        setConstArg(s, "axis", Tensor::scalarI32(2));
      }
    }
  }
  const auto resolve = [&](int r) {
    while (!isConstRef(r) && alias[static_cast<size_t>(r)] != r) r = alias[static_cast<size_t>(r)];
    return r;
  };
  for (Step& s : steps)
    for (auto& a : s.args)
      for (int& r : a.refs) r = resolve(r);
  for (int& r : p.m_outputSlots) r = resolve(r);
  dropSteps(drop);
}

// `split` into two halves, `sigmoid` of the second and `mul` of the first by it (a gated linear
// unit as converters write it) become one step that reads both halves in place.
void PlanBuilder::fuseGlu() {
  ExecutablePlan& p = *m_plan;
  auto& steps = p.m_steps;
  const ValueUses uses(steps, p.m_runtimeSlots, p.m_outputSlots);
  std::vector<bool> drop(steps.size(), false);
  for (size_t i = 0; i < steps.size(); ++i) {
    Step& split = steps[i];
    if (split.type != "split" || split.spec != internal::findOp("split") || split.outputs.size() != 2 ||
        split.outputTypes[0].dims != split.outputTypes[1].dims || split.outputTypes[0].unknownRank ||
        storageOf(split.outputTypes[0].dtype) != Storage::F32 || !constArg(split, "axis"))
      continue;
    if (std::any_of(split.outputTypes[0].dims.begin(), split.outputTypes[0].dims.end(), [](int64_t d) { return d < 0; }))
      continue;
    const int a = split.outputs[0], b = split.outputs[1];
    if (uses.readers[static_cast<size_t>(b)].size() != 1) continue;
    const size_t si = uses.readers[static_cast<size_t>(b)][0];
    const Step& sig = steps[si];
    if (sig.type != "sigmoid" || sig.spec != internal::findOp("sigmoid") || sig.args.size() != 1 || slotArg(sig, "x") != b ||
        sig.outputs.size() != 1 || !uses.onlyFor(b, si) || uses.readers[static_cast<size_t>(sig.outputs[0])].size() != 1)
      continue;
    const size_t mi = uses.readers[static_cast<size_t>(sig.outputs[0])][0];
    const Step& mul = steps[mi];
    const int mx = slotArg(mul, "x"), my = slotArg(mul, "y");
    if (mul.type != "mul" || mul.spec != internal::findOp("mul") || mul.args.size() != 2 || mul.outputs.size() != 1 ||
        !((mx == a && my == sig.outputs[0]) || (my == a && mx == sig.outputs[0])) || !uses.onlyFor(a, mi) ||
        !uses.onlyFor(sig.outputs[0], mi) || mul.outputTypes[0].dims != split.outputTypes[0].dims)
      continue;
    std::vector<StepArg> args;
    for (const auto& arg : split.args)
      if (arg.name == "x" || arg.name == "axis") args.push_back(arg);
    split.args = std::move(args);
    split.type = "glu";
    split.spec = &internal::gluSpec();
    split.outputs = mul.outputs;
    split.outputTypes = mul.outputTypes;
    drop[si] = drop[mi] = true;
  }
  dropSteps(drop);
}

// Attention as converters write it moves heads with transposes ([B, T, H, D] <-> [B, H, T, D])
// before and after its products. A product whose operand is such a transpose read by nothing
// else reads the untransposed value in place, and one whose result only feeds such a transpose
// writes the transposed layout directly; the transposes go.
void PlanBuilder::foldHeadTransposes() {
  ExecutablePlan& p = *m_plan;
  auto& steps = p.m_steps;
  const ValueUses uses(steps, p.m_runtimeSlots, p.m_outputSlots);
  const auto isHeadSwap = [&](const Step& s) {
    if (s.type != "transpose" || s.spec != internal::findOp("transpose") || s.outputs.size() != 1 || slotArg(s, "x") < 0)
      return false;
    const Tensor* perm = constArg(s, "perm");
    if (!perm || perm->storage() != Storage::I32 || perm->numel() != 4) return false;
    static const int64_t kSwap[] = {0, 2, 1, 3};
    for (int64_t k = 0; k < 4; ++k)
      if (static_cast<int64_t>(perm->at(k)) != kSwap[k] && static_cast<int64_t>(perm->at(k)) != kSwap[k] - 4) return false;
    const ValueType& t = s.outputTypes[0];
    return !t.unknownRank && t.dims.size() == 4 && storageOf(t.dtype) == Storage::F32;
  };
  const auto flag = [&](const Step& s, std::string_view name) {
    if (!findArg(s, name)) return true;
    const Tensor* t = constArg(s, name);
    return t && t->numel() == 1;
  };
  // An operand's declared rank (a constant's own) when it is a float matrix or more, else -1.
  const auto rankOf = [&](const Step& s, const char* name) -> int64_t {
    if (const Tensor* t = constArg(s, name)) return t->storage() == Storage::F32 && t->rank() >= 2 ? t->rank() : -1;
    const int v = slotArg(s, name);
    const ValueType* t = v >= 0 ? typeOf(uses, v) : nullptr;
    if (!t || t->unknownRank || t->scalar || storageOf(t->dtype) != Storage::F32 || t->dims.size() < 2) return -1;
    return static_cast<int64_t>(t->dims.size());
  };
  std::vector<bool> drop(steps.size(), false);
  for (size_t i = 0; i < steps.size(); ++i) {
    Step& mm = steps[i];
    if (mm.type != "matmul" || mm.spec != internal::findOp("matmul") || mm.outputs.size() != 1 || mm.outputTypes[0].unknownRank ||
        mm.outputTypes[0].dims.size() != 4 || !flag(mm, "transpose_x") || !flag(mm, "transpose_y"))
      continue;
    // The heads product takes operands of rank 2 to 4 (fewer dims broadcast as leading 1s), as
    // converters write them: a rank-3 key or positional table against a rank-4 query.
    const int64_t rx = rankOf(mm, "x"), ry = rankOf(mm, "y");
    if (rx < 2 || rx > 4 || ry < 2 || ry > 4) continue;
    bool any = false;
    for (const char* name : {"x", "y"}) {
      const int v = slotArg(mm, name);
      const int at = v >= 0 ? uses.producer[static_cast<size_t>(v)] : -1;
      bool folded = false;
      if (at >= 0 && !drop[static_cast<size_t>(at)] && isHeadSwap(steps[static_cast<size_t>(at)]) && uses.onlyFor(v, i)) {
        for (auto& a : mm.args)
          if (a.name == name) a.refs = {slotArg(steps[static_cast<size_t>(at)], "x")};
        drop[static_cast<size_t>(at)] = true;
        folded = any = true;
      }
      setConstArg(mm, std::string(name) + "_heads", Tensor::scalarBool(folded));
    }
    const int out = mm.outputs[0];
    const auto& readers = uses.readers[static_cast<size_t>(out)];
    bool outHeads = false;
    if (!uses.returned[static_cast<size_t>(out)] && readers.size() == 1 && isHeadSwap(steps[readers[0]]) &&
        slotArg(steps[readers[0]], "x") == out) {
      Step& t = steps[readers[0]];
      mm.outputs = t.outputs;
      mm.outputTypes = t.outputTypes;
      drop[readers[0]] = true;
      outHeads = any = true;
    }
    setConstArg(mm, "out_heads", Tensor::scalarBool(outHeads));
    if (any) {
      mm.spec = &internal::matmulHeadsSpec();
    } else {
      std::erase_if(mm.args, [](const StepArg& a) { return a.name == "x_heads" || a.name == "y_heads" || a.name == "out_heads"; });
    }
  }
  dropSteps(drop);
}

// Pads, reshapes, slices and transposes in a row (relative-position attention's shift is pad,
// reshape, slice, reshape, slice) only move elements: the whole chain is one gather through a
// table of source positions, made at load by running the chain on the positions themselves.
void PlanBuilder::foldIndexChains() {
  ExecutablePlan& p = *m_plan;
  auto& steps = p.m_steps;
  const ValueUses uses(steps, p.m_runtimeSlots, p.m_outputSlots);
  static const std::set<std::string_view> kMoves = {"pad", "reshape", "slice_by_index", "slice_by_size", "transpose", "squeeze", "expand_dims"};
  const auto knownFloat = [](const ValueType& t) {
    return !t.unknownRank && !t.scalar && storageOf(t.dtype) == Storage::F32 &&
           std::all_of(t.dims.begin(), t.dims.end(), [](int64_t d) { return d >= 0; });
  };
  const auto movesOnly = [&](const Step& s) {
    if (!kMoves.count(s.type) || s.spec != internal::findOp(s.type) || s.outputs.size() != 1 || s.state >= 0 ||
        slotArg(s, "x") < 0 || !knownFloat(s.outputTypes[0]))
      return false;
    for (const auto& a : s.args)
      if (a.name != "x" && (a.refs.size() != 1 || !isConstRef(a.refs[0]))) return false;
    if (s.type == "pad") {
      // Padding made of x's own elements, or zeros (which a negative index stands for).
      const Tensor* mode = constArg(s, "mode");
      const bool constant = !mode || (mode->storage() == Storage::Str && mode->numel() == 1 && mode->str()[0] == "constant");
      const Tensor* value = constArg(s, "constant_val");
      if (constant && value && (value->storage() == Storage::Str || value->at(0) != 0.0)) return false;
    }
    return true;
  };
  const auto copies = [](const Step& s) { return s.type == "pad" || s.type == "transpose" || s.type.rfind("slice", 0) == 0; };
  std::vector<bool> drop(steps.size(), false);
  std::vector<Tensor> tables;  // every layer of a model makes the same table: one copy is kept
  for (size_t i = 0; i < steps.size(); ++i) {
    if (drop[i] || !movesOnly(steps[i])) continue;
    std::vector<size_t> chain = {i};
    for (;;) {
      const int out = steps[chain.back()].outputs[0];
      const auto& readers = uses.readers[static_cast<size_t>(out)];
      if (readers.size() != 1 || !uses.onlyFor(out, readers[0]) || !movesOnly(steps[readers[0]]) || slotArg(steps[readers[0]], "x") != out)
        break;
      chain.push_back(readers[0]);
    }
    // A single copy has its own kernel; views cost nothing.
    if (std::count_if(chain.begin(), chain.end(), [&](size_t k) { return copies(steps[k]); }) < 2) continue;
    const int in = slotArg(steps[i], "x");
    const ValueType* inType = typeOf(uses, in);
    if (!inType || !knownFloat(*inType)) continue;
    const Shape inShape(inType->dims.begin(), inType->dims.end());
    const int64_t size = shapeNumel(inShape);
    if (size >= (int64_t{1} << 24)) continue;  // positions must stay exact as floats
    // Position + 1 travels through the chain; the padding's zeros come out as 0.
    std::vector<Tensor> values(static_cast<size_t>(p.m_runtimeSlots));
    values[static_cast<size_t>(in)] = Tensor::uninitialised(DType::Fp32, inShape);
    for (int64_t k = 0; k < size; ++k) values[static_cast<size_t>(in)].f32()[k] = static_cast<float>(k + 1);
    bool ran = true;
    for (size_t k : chain) {
      auto r = p.runStep(steps[k], &values, nullptr);
      if (!r || r->size() != 1) {
        ran = false;
        break;
      }
      values[static_cast<size_t>(steps[k].outputs[0])] = std::move((*r)[0]);
    }
    if (!ran) continue;
    const Tensor& moved = values[static_cast<size_t>(steps[chain.back()].outputs[0])];
    Tensor index = Tensor::uninitialised(DType::Int32, moved.shape());
    for (int64_t k = 0; k < moved.numel(); ++k) index.i32()[k] = static_cast<int32_t>(moved.f32()[k]) - 1;
    const auto same = std::find_if(tables.begin(), tables.end(), [&](const Tensor& t) {
      return t.shape() == index.shape() && std::memcmp(t.i32(), index.i32(), static_cast<size_t>(index.numel()) * 4) == 0;
    });
    if (same != tables.end())
      index = *same;  // shares the elements
    else
      tables.push_back(index);
    Step& first = steps[i];
    const Step& last = steps[chain.back()];
    first.outputs = last.outputs;
    first.outputTypes = last.outputTypes;
    std::erase_if(first.args, [](const StepArg& a) { return a.name != "x"; });
    first.type = "index_gather";
    first.spec = &internal::indexGatherSpec();
    setConstArg(first, "indices", std::move(index));
    setConstArg(first, "size", Tensor::scalarI32(static_cast<int32_t>(size)));
    for (size_t k = 1; k < chain.size(); ++k) drop[chain[k]] = true;
  }
  dropSteps(drop);
}

// A residual `add` whose sum a `layer_norm` over the last axis reads becomes one step that
// normalises each row as it is summed; the sum is still made when something else reads it. A
// branch scaled by a constant before the sum (x + 0.5·ffn(x)) is scaled inside that step.
void PlanBuilder::fuseAddLayerNorm() {
  ExecutablePlan& p = *m_plan;
  auto& steps = p.m_steps;
  const ValueUses uses(steps, p.m_runtimeSlots, p.m_outputSlots);
  std::vector<bool> drop(steps.size(), false);
  for (size_t i = 0; i < steps.size(); ++i) {
    Step& add = steps[i];
    if (add.type != "add" || add.spec != internal::findOp("add") || add.args.size() != 2 || add.outputs.size() != 1) continue;
    const int x = slotArg(add, "x"), y = slotArg(add, "y"), sum = add.outputs[0];
    const ValueType& t = add.outputTypes[0];
    if (x < 0 || y < 0 || t.unknownRank || t.dims.empty() || storageOf(t.dtype) != Storage::F32 ||
        std::any_of(t.dims.begin(), t.dims.end(), [](int64_t d) { return d < 0; }))
      continue;
    // Both operands of the sum's own shape (no broadcasting).
    bool sameShapes = true;
    for (int v : {x, y}) {
      const ValueType* vt = typeOf(uses, v);
      sameShapes = sameShapes && vt && !vt->unknownRank && vt->dims == t.dims;
    }
    if (!sameShapes) continue;
    size_t ln = steps.size();
    for (size_t r : uses.readers[static_cast<size_t>(sum)]) {
      const Step& s = steps[r];
      if (drop[r] || s.type != "layer_norm" || s.spec != internal::findOp("layer_norm") || slotArg(s, "x") != sum || s.outputs.size() != 1)
        continue;
      const Tensor* axes = constArg(s, "axes");
      if (!axes || axes->storage() != Storage::I32 || axes->numel() != 1) continue;
      const int64_t axis = static_cast<int64_t>(axes->at(0));
      if (axis != -1 && axis != static_cast<int64_t>(t.dims.size()) - 1) continue;
      bool constants = true;
      for (const auto& a : s.args)
        if (a.name != "x") constants = constants && a.refs.size() == 1 && isConstRef(a.refs[0]);
      if (constants) {
        ln = r;
        break;
      }
    }
    if (ln == steps.size()) continue;
    const Step& norm = steps[ln];
    const bool keepSum = uses.returned[static_cast<size_t>(sum)] || uses.readers[static_cast<size_t>(sum)].size() > 1;
    // An operand that is mul(v, k) with k a constant scalar, read by nothing but this sum.
    double scale = 1.0;
    for (const char* name : {"y", "x"}) {
      const int v = slotArg(add, name);
      const int m = uses.producer[static_cast<size_t>(v)];
      if (m < 0 || drop[static_cast<size_t>(m)] || !uses.onlyFor(v, i)) continue;
      const Step& mul = steps[static_cast<size_t>(m)];
      if (mul.type != "mul" || mul.spec != internal::findOp("mul") || mul.args.size() != 2 || mul.outputs.size() != 1) continue;
      const Tensor* cx = constArg(mul, "x");
      const Tensor* cy = constArg(mul, "y");
      const Tensor* k = cx ? cx : cy;
      const int other = slotArg(mul, cx ? "y" : "x");
      const ValueType* ot = other >= 0 ? typeOf(uses, other) : nullptr;
      if (!k || (cx && cy) || k->numel() != 1 || k->storage() != Storage::F32 || !ot || ot->unknownRank || ot->dims != t.dims ||
          storageOf(ot->dtype) != Storage::F32)
        continue;
      scale = k->at(0);
      // The scaled operand goes second; the sum's two terms commute exactly.
      const int unscaled = slotArg(add, name[0] == 'y' ? "x" : "y");
      for (auto& a : add.args) a.refs = {a.name == "x" ? unscaled : other};
      drop[static_cast<size_t>(m)] = true;
      break;
    }
    if (scale != 1.0) setConstArg(add, "y_scale", Tensor::scalarF32(static_cast<float>(scale)));
    for (const auto& a : norm.args)
      if (a.name != "x" && a.name != "axes") add.args.push_back(a);
    add.type = "layer_norm";
    add.spec = &internal::addLayerNormSpec();
    setConstArg(add, "keep_sum", Tensor::scalarBool(keepSum));
    if (!keepSum) {
      add.outputs.clear();
      add.outputTypes.clear();
    }
    add.outputs.push_back(norm.outputs[0]);
    add.outputTypes.push_back(norm.outputTypes[0]);
    drop[ln] = true;
  }
  dropSteps(drop);
}

// Attention's scores as converters write them, softmax((a + b)·scale) over the last axis with
// each intermediate read by nothing else, become one step; so do the forms without the sum.
void PlanBuilder::fuseScaledSoftmax() {
  ExecutablePlan& p = *m_plan;
  auto& steps = p.m_steps;
  const ValueUses uses(steps, p.m_runtimeSlots, p.m_outputSlots);
  std::vector<bool> drop(steps.size(), false);
  const auto producerOf = [&](int v, const char* type) -> int {
    const int at = v >= 0 ? uses.producer[static_cast<size_t>(v)] : -1;
    if (at < 0 || drop[static_cast<size_t>(at)]) return -1;
    const Step& s = steps[static_cast<size_t>(at)];
    return s.type == type && s.spec == internal::findOp(type) && s.outputs.size() == 1 && s.args.size() == 2 ? at : -1;
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    Step& sm = steps[i];
    if (sm.type != "softmax" || sm.spec != internal::findOp("softmax") || sm.outputs.size() != 1) continue;
    const ValueType& t = sm.outputTypes[0];
    const Tensor* axis = constArg(sm, "axis");
    if (t.unknownRank || t.dims.empty() || storageOf(t.dtype) != Storage::F32 || (findArg(sm, "axis") && !axis) ||
        (axis && static_cast<int64_t>(axis->at(0)) != -1 && static_cast<int64_t>(axis->at(0)) != static_cast<int64_t>(t.dims.size()) - 1))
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
      if (k && !(cx && cy) && k->numel() == 1 && k->storage() == Storage::F32 && ot && !ot->unknownRank && ot->dims == t.dims) {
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
      if (g < 0 || drop[static_cast<size_t>(g)] || steps[static_cast<size_t>(g)].spec != &internal::indexGatherSpec() ||
          !uses.onlyFor(y, gone.back()))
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
  dropSteps(drop);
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
    if (reader.spec == &internal::indexGatherSpec() && uses.readers[static_cast<size_t>(reader.outputs[0])].size() != 1) return;
  }
  Step& mm = m_plan->m_steps[static_cast<size_t>(at)];
  const Tensor* outHeads = constArg(mm, "out_heads");
  if (mm.spec != &internal::matmulHeadsSpec() || mm.outputs.size() != 1 || !outHeads || outHeads->at(0) != 0.0) return;
  const ValueType& pt = mm.outputTypes[0];
  const ValueType& st = softmax.outputTypes[0];
  if (pt.unknownRank || pt.dims.size() != 4 || st.dims.size() != 4 || pt.dims[0] != st.dims[0] || pt.dims[1] != st.dims[1] ||
      pt.dims[2] != st.dims[2])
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
  ExecutablePlan& p = *m_plan;
  auto& steps = p.m_steps;
  const ValueUses uses(steps, p.m_runtimeSlots, p.m_outputSlots);
  std::vector<bool> drop(steps.size(), false);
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
      if (const Tensor* t = constArg(sm, name)) setConstArg(mm, std::string("x_") + (name[0] == 's' ? "scale" : "rows"), t->clone());
    setConstArg(mm, "x_softmax", Tensor::scalarBool(true));
    drop[i] = true;
  }
  dropSteps(drop);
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
  ExecutablePlan& p = *m_plan;
  auto& steps = p.m_steps;
  const ValueUses uses(steps, p.m_runtimeSlots, p.m_outputSlots);
  std::vector<bool> drop(steps.size(), false);
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& add = steps[i];
    if (add.type != "add" || add.spec != internal::findOp("add") || add.args.size() != 2 || add.outputs.size() != 1) continue;
    const int sum = add.outputs[0];
    const ValueType& t = add.outputTypes[0];
    if (uses.returned[static_cast<size_t>(sum)] || t.unknownRank || t.dims.size() != 4 || storageOf(t.dtype) != Storage::F32 ||
        std::any_of(t.dims.begin(), t.dims.end(), [](int64_t d) { return d <= 0; }))
      continue;
    const bool biasFirst = constArg(add, "x") != nullptr;
    const Tensor* bias = constArg(add, biasFirst ? "x" : "y");
    const int value = slotArg(add, biasFirst ? "y" : "x");
    const ValueType* vt = value >= 0 ? typeOf(uses, value) : nullptr;
    if (!bias || bias->storage() != Storage::F32 || !vt || vt->unknownRank || vt->dims != t.dims || storageOf(vt->dtype) != Storage::F32)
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
      fits = fits && !drop[r] && mm.spec == &internal::matmulHeadsSpec() && slotArg(mm, "x") == sum && slotArg(mm, "y") != sum &&
             !findArg(mm, "x_bias") && constFlagIs(mm, "transpose_x", false) && constFlagIs(mm, "x_softmax", false) &&
             (perChannel || constFlagIs(mm, "x_heads", true));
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
  dropSteps(drop);
}

// A linear layer whose result only feeds an activation computes the activation itself, on each
// block of its product while that is still in cache, and the activation step goes.
void PlanBuilder::fuseActivations() {
  ExecutablePlan& p = *m_plan;
  std::vector<int> readers(static_cast<size_t>(p.m_runtimeSlots), 0);
  for (const Step& s : p.m_steps)
    for (const auto& a : s.args)
      for (int r : a.refs)
        if (!isConstRef(r)) ++readers[static_cast<size_t>(r)];
  for (int r : p.m_outputSlots)
    if (!isConstRef(r)) readers[static_cast<size_t>(r)] += 2;  // a returned value must exist
  static const std::pair<const char*, Activation> kFusable[] = {
      {"relu", Activation::Relu}, {"sigmoid", Activation::Sigmoid}, {"silu", Activation::Silu}, {"tanh", Activation::Tanh}};
  std::vector<bool> drop(p.m_steps.size(), false);
  for (size_t i = 0; i + 1 < p.m_steps.size(); ++i) {
    Step& lin = p.m_steps[i];
    Step& act = p.m_steps[i + 1];
    if ((lin.type != "linear" && lin.type != "conv") || lin.activation != Activation::None || lin.outputs.size() != 1 || act.outputs.size() != 1 ||
        act.args.size() != 1 || act.args[0].name != "x" || act.args[0].refs.size() != 1 ||
        act.args[0].refs[0] != lin.outputs[0] || readers[static_cast<size_t>(lin.outputs[0])] != 1 ||
        storageOf(act.outputTypes[0].dtype) != Storage::F32)
      continue;
    for (const auto& [name, kind] : kFusable)
      if (act.type == name) {
        lin.activation = kind;
        lin.outputs = act.outputs;
        lin.outputTypes = act.outputTypes;
        drop[i + 1] = true;
        ++i;
        break;
      }
  }
  std::vector<Step> kept;
  for (size_t i = 0; i < p.m_steps.size(); ++i)
    if (!drop[i]) kept.push_back(std::move(p.m_steps[i]));
  p.m_steps = std::move(kept);
}

// A 2-D `conv` fanning one input channel out to many (a subsampler's first layer, with its
// activation), whose result only a depthwise `conv` reads, becomes one step that takes the
// channels through both in turn (see op_conv_then_depthwise): the first result, tens of
// megabytes for ten seconds of audio, is never written out whole.
void PlanBuilder::fuseConvThenDepthwise() {
  ExecutablePlan& p = *m_plan;
  auto& steps = p.m_steps;
  const ValueUses uses(steps, p.m_runtimeSlots, p.m_outputSlots);
  std::vector<bool> drop(steps.size(), false);
  const auto isConv = [](const Step& s) {
    return s.type == "conv" && s.spec == internal::findOp("conv") && s.outputs.size() == 1 &&
           !s.outputTypes[0].unknownRank && s.outputTypes[0].dims.size() == 4 && storageOf(s.outputTypes[0].dtype) == Storage::F32;
  };
  const auto constantsBut = [](const Step& s, std::string_view name) {
    for (const auto& a : s.args)
      if (a.name != name && (a.refs.size() != 1 || !isConstRef(a.refs[0]))) return false;
    return true;
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    Step& first = steps[i];
    if (drop[i] || !isConv(first) || !constantsBut(first, "x")) continue;
    const int x = slotArg(first, "x"), mid = first.outputs[0];
    const ValueType* xt = x >= 0 ? typeOf(uses, x) : nullptr;
    const Tensor* w = constArg(first, "weight");
    const Tensor* groups = constArg(first, "groups");
    if (!xt || xt->unknownRank || xt->dims.size() != 4 || xt->dims[1] != 1 || !w || w->rank() != 4 ||
        (groups && (groups->numel() != 1 || groups->at(0) != 1)))
      continue;
    const auto& readers = uses.readers[static_cast<size_t>(mid)];
    if (readers.size() != 1 || !uses.onlyFor(mid, readers[0])) continue;
    const size_t j = readers[0];
    const Step& second = steps[j];
    const int64_t C = w->dim(0);
    const Tensor* w2 = constArg(second, "weight");
    const Tensor* groups2 = constArg(second, "groups");
    if (drop[j] || !isConv(second) || second.activation != Activation::None || slotArg(second, "x") != mid ||
        !constantsBut(second, "x") || !w2 || w2->rank() != 4 || w2->dim(0) != C || w2->dim(1) != 1 || !groups2 ||
        groups2->numel() != 1 || groups2->at(0) != static_cast<double>(C))
      continue;
    for (const auto& a : second.args)
      if (a.name != "x") first.args.push_back(StepArg{"dw_" + a.name, a.refs});
    first.spec = &internal::convThenDepthwiseSpec();
    first.outputs = second.outputs;
    first.outputTypes = second.outputTypes;
    drop[j] = true;
  }
  dropSteps(drop);
}

// A residual block's `add(x = h, y = conv(h))` (the convolution with its activation, read by
// nothing but the sum) becomes the convolution adding h to each block of its result while that
// is in cache, on the thread that made it: the sum, a separate step, ran on one thread and read
// every value back from the caches of the threads that wrote it, a tenth of a beat tracker's
// prediction on seven threads. The other operand must exist before the convolution runs and
// have the result's shape; the sum's two terms commute exactly, so the values are the same.
void PlanBuilder::fuseResidualAdds() {
  ExecutablePlan& p = *m_plan;
  auto& steps = p.m_steps;
  const ValueUses uses(steps, p.m_runtimeSlots, p.m_outputSlots);
  std::vector<bool> drop(steps.size(), false);
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& add = steps[i];
    if (add.type != "add" || add.spec != internal::findOp("add") || add.args.size() != 2 || add.outputs.size() != 1) continue;
    const ValueType& t = add.outputTypes[0];
    if (t.unknownRank || t.dims.empty() || storageOf(t.dtype) != Storage::F32 ||
        std::any_of(t.dims.begin(), t.dims.end(), [](int64_t d) { return d < 0; }))
      continue;
    for (const char* name : {"y", "x"}) {
      const int made = slotArg(add, name), other = slotArg(add, name[0] == 'y' ? "x" : "y");
      if (made < 0 || other < 0 || made == other || !uses.onlyFor(made, i)) continue;
      const int at = uses.producer[static_cast<size_t>(made)];
      if (at < 0 || drop[static_cast<size_t>(at)] || uses.producer[static_cast<size_t>(other)] >= at) continue;
      Step& conv = steps[static_cast<size_t>(at)];
      if (conv.type != "conv" || conv.spec != internal::findOp("conv") || conv.outputs.size() != 1 || findArg(conv, "residual"))
        continue;
      const ValueType* mt = typeOf(uses, made);
      const ValueType* ot = typeOf(uses, other);
      if (!mt || !ot || mt->unknownRank || ot->unknownRank || mt->dims != t.dims || ot->dims != t.dims ||
          storageOf(mt->dtype) != Storage::F32 || storageOf(ot->dtype) != Storage::F32)
        continue;
      conv.args.push_back(StepArg{"residual", {other}});
      conv.outputs = add.outputs;
      conv.outputTypes = add.outputTypes;
      drop[i] = true;
      break;
    }
  }
  dropSteps(drop);
}

// `read_state(s)` → `slice_update(x = …)` → `write_state(s, …)`, with nothing else touching s in
// between and the read feeding only the update, becomes one step that writes the slice into the
// state in place: a cache of millions of values then moves one row per step, not all of it. The
// update's result, where something else reads it, is the state read back after the write.
void PlanBuilder::fuseStateUpdates() {
  ExecutablePlan& p = *m_plan;
  std::vector<int> readers(static_cast<size_t>(p.m_runtimeSlots), 0), producer(static_cast<size_t>(p.m_runtimeSlots), -1);
  for (size_t i = 0; i < p.m_steps.size(); ++i) {
    for (const auto& a : p.m_steps[i].args)
      for (int r : a.refs)
        if (!isConstRef(r)) ++readers[static_cast<size_t>(r)];
    for (int o : p.m_steps[i].outputs) producer[static_cast<size_t>(o)] = static_cast<int>(i);
  }
  for (int r : p.m_outputSlots)
    if (!isConstRef(r)) readers[static_cast<size_t>(r)] += 2;
  const auto single = [](const Step& s, const char* name) -> int {
    for (const auto& a : s.args)
      if (a.name == name && a.refs.size() == 1 && !isConstRef(a.refs[0])) return a.refs[0];
    return -1;
  };
  std::vector<bool> drop(p.m_steps.size(), false);
  for (size_t w = 0; w < p.m_steps.size(); ++w) {
    const Step& write = p.m_steps[w];
    if (write.type != "write_state" || write.state < 0) continue;
    const int updated = single(write, "data");
    if (updated < 0 || producer[static_cast<size_t>(updated)] < 0) continue;
    const size_t u = static_cast<size_t>(producer[static_cast<size_t>(updated)]);
    Step& update = p.m_steps[u];
    if (update.type != "slice_update" || update.state >= 0 || update.outputs.size() != 1 || drop[u]) continue;
    int old = single(update, "x");
    if (old < 0 || readers[static_cast<size_t>(old)] != 1 || producer[static_cast<size_t>(old)] < 0) continue;
    size_t r = static_cast<size_t>(producer[static_cast<size_t>(old)]);
    // A cast to fp32 of an fp16 or fp32 state between the read and the update (a model that
    // computes in fp32 and keeps its caches in fp16) is seen through: the update is then fp32.
    int widening = -1;
    if (const Step& cast = p.m_steps[r]; cast.type == "cast" && cast.outputs.size() == 1 && cast.outputTypes.size() == 1 &&
                                         cast.outputTypes[0].dtype == DType::Fp32 && !drop[r]) {
      const int wide = single(cast, "x");
      if (wide < 0 || readers[static_cast<size_t>(wide)] != 1 || producer[static_cast<size_t>(wide)] < 0) continue;
      const Step& source = p.m_steps[static_cast<size_t>(producer[static_cast<size_t>(wide)])];
      if (source.outputTypes.size() != 1 ||
          (source.outputTypes[0].dtype != DType::Fp16 && source.outputTypes[0].dtype != DType::Fp32))
        continue;
      widening = static_cast<int>(r);
      old = wide;
      r = static_cast<size_t>(producer[static_cast<size_t>(wide)]);
    }
    const Step& read = p.m_steps[r];
    if (read.type != "read_state" || read.state != write.state || drop[r]) continue;
    bool touched = false;
    for (size_t k = r + 1; k < w && !touched; ++k)
      touched = k != u && static_cast<int>(k) != widening && p.m_steps[k].state == write.state;
    if (touched) continue;
    update.spec = widening >= 0 ? &internal::stateSliceUpdateWidenedSpec() : &internal::stateSliceUpdateSpec();
    if (widening >= 0) drop[static_cast<size_t>(widening)] = true;
    update.state = write.state;
    std::erase_if(update.args, [](const StepArg& a) { return a.name == "x"; });
    if (readers[static_cast<size_t>(updated)] == 1) {
      update.outputs.clear();
      update.outputTypes.clear();
    }
    drop[r] = drop[w] = true;
  }
  // A read nobody uses would still convert a half-precision state: it goes.
  for (size_t i = 0; i < p.m_steps.size(); ++i) {
    const Step& s = p.m_steps[i];
    if (s.type == "read_state" && s.outputs.size() == 1 && readers[static_cast<size_t>(s.outputs[0])] == 0) drop[i] = true;
  }
  std::vector<Step> kept;
  for (size_t i = 0; i < p.m_steps.size(); ++i)
    if (!drop[i]) kept.push_back(std::move(p.m_steps[i]));
  p.m_steps = std::move(kept);
  // A read of a state that a later step updates in place must copy it (reads see the value as it
  // was when they ran); other reads use the buffer itself.
  std::set<int> updatedLater;
  for (size_t i = p.m_steps.size(); i-- > 0;) {
    Step& s = p.m_steps[i];
    if (s.state < 0) continue;
    s.snapshot = updatedLater.count(s.state) != 0;
    if (s.spec == &internal::stateSliceUpdateSpec() || s.spec == &internal::stateSliceUpdateWidenedSpec())
      updatedLater.insert(s.state);
  }
}

// Single-step LSTM layers stacked one on another (a decoder's prediction network: one token,
// each layer's y the next one's x) become one step, where the layers go to the threads as one
// hand-out and a layer's recurrent product is computed while the layer below still runs. The
// step takes the place of the top layer, so nothing between the layers may read what the
// lower ones make, and nothing there may touch a state.
void PlanBuilder::fuseLstmStacks() {
  ExecutablePlan& p = *m_plan;
  auto& steps = p.m_steps;
  const ValueUses uses(steps, p.m_runtimeSlots, p.m_outputSlots);
  const auto stringIs = [&](const Step& s, std::string_view name, std::string_view want) {
    if (!findArg(s, name)) return true;
    const Tensor* t = constArg(s, name);
    if (!t || t->storage() != Storage::Str || t->numel() != 1) return false;
    std::string v = t->str()[0];
    for (auto& ch : v) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return v == want;
  };
  static const std::set<std::string_view> kArgs = {"x", "initial_h", "initial_c", "weight_ih", "weight_hh", "bias",
                                                   "direction", "output_sequence", "recurrent_activation",
                                                   "cell_activation", "activation"};
  // One step of one sequence with constant weights and the usual activations.
  const auto layer = [&](const Step& s) {
    if (s.spec != internal::findOp("lstm") || s.state >= 0 || s.outputs.size() != 3) return false;
    for (const auto& a : s.args)
      if (!kArgs.count(a.name) || a.refs.size() != 1) return false;
    const int x = slotArg(s, "x");
    const ValueType* t = x >= 0 ? typeOf(uses, x) : nullptr;
    if (!t || !knownFloat3(*t) || t->dims[0] != 1 || t->dims[1] != 1) return false;
    const Tensor* wi = constArg(s, "weight_ih");
    const Tensor* wh = constArg(s, "weight_hh");
    if (!wi || !wh || wi->rank() != 2 || wh->rank() != 2) return false;
    if ((findArg(s, "bias") && !constArg(s, "bias")) || (findArg(s, "output_sequence") && !constArg(s, "output_sequence")))
      return false;
    return (stringIs(s, "direction", "forward") || stringIs(s, "direction", "reverse")) &&
           stringIs(s, "recurrent_activation", "sigmoid") && stringIs(s, "cell_activation", "tanh") && stringIs(s, "activation", "tanh");
  };
  std::vector<bool> drop(steps.size(), false), taken(steps.size(), false);
  for (size_t i = 0; i < steps.size(); ++i) {
    if (taken[i] || !layer(steps[i])) continue;
    std::vector<size_t> chain = {i};
    std::set<int> made(steps[i].outputs.begin(), steps[i].outputs.end());
    const bool biased = findArg(steps[i], "bias") != nullptr;
    for (;;) {
      const Step& top = steps[chain.back()];
      size_t next = steps.size();
      for (size_t r : uses.readers[static_cast<size_t>(top.outputs[0])])
        if (!taken[r] && layer(steps[r]) && slotArg(steps[r], "x") == top.outputs[0] && (findArg(steps[r], "bias") != nullptr) == biased) {
          next = r;
          break;
        }
      if (next == steps.size()) break;
      bool ok = true;
      for (const auto& a : steps[next].args)
        if (a.name != "x") ok = ok && !made.count(a.refs[0]);
      for (size_t k = chain.back() + 1; k < next && ok; ++k) ok = steps[k].state < 0;
      for (int o : made)
        for (size_t r : uses.readers[static_cast<size_t>(o)]) ok = ok && (r == next || r > next || std::count(chain.begin(), chain.end(), r));
      if (!ok) break;
      chain.push_back(next);
      made.insert(steps[next].outputs.begin(), steps[next].outputs.end());
    }
    if (chain.size() < 2) continue;
    Step fused;
    fused.spec = &internal::lstmStackSpec();
    fused.type = "lstm";
    fused.name = steps[i].name;
    fused.line = steps[i].line;
    fused.args.push_back(*findArg(steps[i], "x"));
    for (const char* name : {"initial_h", "initial_c", "weight_ih", "weight_hh", "bias"}) {
      if (std::string_view(name) == "bias" && !biased) continue;
      StepArg arg{name, {}};
      for (size_t k : chain) arg.refs.push_back(findArg(steps[k], name)->refs[0]);
      fused.args.push_back(std::move(arg));
    }
    for (size_t k : chain) {
      fused.outputs.insert(fused.outputs.end(), steps[k].outputs.begin(), steps[k].outputs.end());
      fused.outputTypes.insert(fused.outputTypes.end(), steps[k].outputTypes.begin(), steps[k].outputTypes.end());
      taken[k] = true;
      drop[k] = k != chain.back();
    }
    steps[chain.back()] = std::move(fused);
  }
  dropSteps(drop);
}

// Consecutive 1-D convolutions with few output channels, each reading the one before's result
// (a beat tracker's dilated stack, with their activations and residual sums), become one step
// that runs them as one hand-out with a short wait between layers (see op_conv_stack): a layer
// each as its own hand-out cost the helpers' joining and the pool's fixed cost a dozen times a
// prediction. A residual must be the layer's own input or a value made before the stack. Runs
// after the steps are checked: every layer has passed the convolution's own checks.
// The most a stack's results may take together (see fuseConvStacks).
constexpr int64_t kConvStackBytes = int64_t{16} << 20;

void PlanBuilder::fuseConvStacks() {
  ExecutablePlan& p = *m_plan;
  auto& steps = p.m_steps;
  const ValueUses uses(steps, p.m_runtimeSlots, p.m_outputSlots);
  static const std::set<std::string_view> kArgs = {"x", "weight", "bias", "strides", "pad_type", "pad", "dilations", "groups", "residual"};
  // The layer's [stride, dilation, pad type, pad begin, pad end, groups, activation], or empty.
  const auto layout = [&](const Step& s) -> std::vector<int32_t> {
    if (s.spec != internal::findOp("conv") || s.outputs.size() != 1 || s.state >= 0 || !knownFloat3(s.outputTypes[0])) return {};
    for (const auto& a : s.args)
      if (!kArgs.count(a.name) || a.refs.size() != 1 || (a.name != "x" && a.name != "residual" && !isConstRef(a.refs[0]))) return {};
    const int x = slotArg(s, "x");
    const ValueType* xt = x >= 0 ? typeOf(uses, x) : nullptr;
    const Tensor* w = constArg(s, "weight");
    if (!xt || !knownFloat3(*xt) || !w || w->rank() != 3 || (findArg(s, "bias") && !constArg(s, "bias"))) return {};
    const auto ints = [&](const char* name, size_t count, int64_t fallback, std::vector<int64_t>& out) {
      const Tensor* t = constArg(s, name);
      out.assign(count, fallback);
      if (!findArg(s, name)) return true;
      if (!t || t->storage() == Storage::Str || t->numel() != static_cast<int64_t>(count)) return false;
      for (size_t i = 0; i < count; ++i) out[i] = static_cast<int64_t>(t->at(static_cast<int64_t>(i)));
      return true;
    };
    std::vector<int64_t> stride, dil, pad, groups;
    if (!ints("strides", 1, 1, stride) || !ints("dilations", 1, 1, dil) || !ints("groups", 1, 1, groups) || !ints("pad", 2, 0, pad))
      return {};
    int32_t type = 0;
    if (findArg(s, "pad_type")) {
      const Tensor* t = constArg(s, "pad_type");
      if (!t || t->storage() != Storage::Str || t->numel() != 1) return {};
      static const char* const kTypes[] = {"valid", "custom", "same", "same_lower"};
      type = -1;
      for (int32_t i = 0; i < 4; ++i)
        if (t->str()[0] == kTypes[i]) type = i;
      if (type < 0) return {};
    }
    // The layers the direct kernel takes: the stack is for them.
    // Depthwise ones have a kernel of their own.
    if (stride[0] != 1 || groups[0] < 1 || w->dim(0) % groups[0] != 0 || w->dim(0) / groups[0] > 24 || w->dim(2) > 32 ||
        (groups[0] > 1 && w->dim(1) == 1))
      return {};
    const auto fits = [](int64_t v) { return v >= 0 && v <= std::numeric_limits<int32_t>::max(); };
    if (!fits(dil[0]) || !fits(pad[0]) || !fits(pad[1]) || !fits(groups[0])) return {};
    return {1, static_cast<int32_t>(dil[0]), type, static_cast<int32_t>(pad[0]), static_cast<int32_t>(pad[1]),
            static_cast<int32_t>(groups[0]), static_cast<int32_t>(s.activation)};
  };
  std::vector<bool> drop(steps.size(), false);
  for (size_t i = 0; i < steps.size();) {
    std::vector<int32_t> first = layout(steps[i]);
    if (first.empty()) {
      ++i;
      continue;
    }
    std::vector<std::vector<int32_t>> layouts = {first};
    const bool biased = findArg(steps[i], "bias") != nullptr;
    // Every layer's result lives until the stack is done (each would otherwise go once the next
    // layer has read it): a long input's stack is cut into several.
    const auto bytes = [](const Step& s) {
      const auto& d = s.outputTypes[0].dims;
      return d[0] * d[1] * d[2] * 4;
    };
    int64_t held = bytes(steps[i]);
    size_t end = i + 1;
    for (; end < steps.size(); ++end) {
      const Step& s = steps[end];
      std::vector<int32_t> l = layout(s);
      const int residual = slotArg(s, "residual");
      if (l.empty() || (findArg(s, "bias") != nullptr) != biased || slotArg(s, "x") != steps[end - 1].outputs[0] ||
          (residual >= 0 && residual != steps[end - 1].outputs[0] && uses.producer[static_cast<size_t>(residual)] >= static_cast<int>(i)) ||
          held + bytes(s) > kConvStackBytes)
        break;
      held += bytes(s);
      layouts.push_back(std::move(l));
    }
    if (end - i < 2) {
      i = end;
      continue;
    }
    Step fused;
    fused.spec = &internal::convStackSpec();
    fused.type = "conv";
    fused.name = steps[i].name;
    fused.line = steps[i].line;
    fused.args.push_back(*findArg(steps[i], "x"));
    StepArg weight{"weight", {}}, bias{"bias", {}}, lay{"layout", {}}, residual{"residual", {}};
    Tensor residualOf = Tensor::allocate(DType::Int32, {static_cast<int64_t>(end - i)});
    for (size_t k = i; k < end; ++k) {
      const Step& s = steps[k];
      weight.refs.push_back(findArg(s, "weight")->refs[0]);
      if (biased) bias.refs.push_back(findArg(s, "bias")->refs[0]);
      Tensor t = Tensor::allocate(DType::Int32, {7});
      std::copy(layouts[k - i].begin(), layouts[k - i].end(), t.i32());
      lay.refs.push_back(addConst(std::move(t)));
      const int r = slotArg(s, "residual");
      int32_t& from = residualOf.i32()[k - i];
      if (r < 0) {
        from = -1;
      } else if (r == slotArg(s, "x")) {
        from = -2;
      } else {
        from = static_cast<int32_t>(residual.refs.size());
        residual.refs.push_back(r);
      }
      fused.outputs.push_back(s.outputs[0]);
      fused.outputTypes.push_back(s.outputTypes[0]);
      drop[k] = k + 1 != end;
    }
    fused.args.push_back(std::move(weight));
    if (biased) fused.args.push_back(std::move(bias));
    fused.args.push_back(std::move(lay));
    if (!residual.refs.empty()) fused.args.push_back(std::move(residual));
    fused.args.push_back(StepArg{"residual_of", {addConst(std::move(residualOf))}});
    steps[end - 1] = std::move(fused);
    i = end;
  }
  dropSteps(drop);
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
      return runtimeError(st.error().code, "function '" + m_fn.name + "', line " + std::to_string(s.line) + ", op " + s.type +
                                               (s.name.empty() ? "" : " '" + s.name + "'") + ": " + st.error().message);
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
      if (flex.defaultShape.size() == dims.size())
        dims = flex.defaultShape;
      else if (!flex.enumerated.empty() && flex.enumerated.front().size() == dims.size())
        dims = flex.enumerated.front();
      else
        return false;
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

Status ExecutablePlan::execute(const Step& step, const std::vector<Tensor>* values, StateStore* state,
                               OpCall& call, int threads) const {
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
      const Tensor* t = isConstRef(r) ? &m_constants[static_cast<size_t>(constIndex(r))] : &(*values)[static_cast<size_t>(r)];
      if (!t->valid()) return runtimeError(RuntimeErrorCode::ExecutionFailed, "internal: value of '" + a.name + "' missing");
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
  if (!a.valid() || !b.valid() || !a.dense() || !b.dense() || a.storage() == Storage::Str || b.storage() == Storage::Str)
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
      return runtimeError(RuntimeErrorCode::InvalidInput, "input '" + m_inputs[i].name + "' is " +
                                                              std::string(dtypeName(it->second.dtype())) + " " +
                                                              shapeText(it->second.shape()) + ", expected " +
                                                              m_inputs[i].type.text);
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
        if (m_cachedSlot[static_cast<size_t>(o)]) values[static_cast<size_t>(o)] = cache->m_values[static_cast<size_t>(o)];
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
    for (size_t i = 0; i < step.outputs.size(); ++i) values[static_cast<size_t>(step.outputs[i])] = std::move(call.outputs[i]);
    call.outputs.clear();
    if (cache && (depends & kVolatile) == 0)
      for (int o : step.outputs)
        if (m_cachedSlot[static_cast<size_t>(o)]) cache->m_values[static_cast<size_t>(o)] = values[static_cast<size_t>(o)];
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
