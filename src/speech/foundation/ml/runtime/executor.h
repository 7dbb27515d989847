#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "speech/foundation/ml/runtime/mil_program.h"
#include "speech/foundation/ml/runtime/outcome.h"
#include "speech/foundation/ml/runtime/tensor.h"
#include "speech/foundation/ml/runtime/weight_blob.h"

namespace sonvexa::runtime {

// Time spent per op type, for finding where a model's run time goes.
struct OpProfile {
  bool byShape = false;  // key by op type and result shape instead of type alone
  std::mutex mutex;
  std::map<std::string, std::pair<double, long long>> secondsAndCalls;
};

struct ExecutionOptions {
  int threads = 0;                     // 0: one per hardware thread
  bool referenceKernels = false;       // run the plain reference kernels (tests)
  std::shared_ptr<OpProfile> profile;  // when set, every step's time is added to it
  bool rewrites = true;                // false: every op runs as written, nothing fused (tests compare against it)
  // A small plan of fixed sizes (constants up to 32 MB) runs each prediction on the thread count
  // that has lately been the fastest of `threads`, half of it and one (see ThreadChoice).
  bool adaptThreads = false;
  // Products whose weights are int8 rows (weight-only int8) run in integers, each row of x
  // quantised on its own range at run time; false keeps them in floats, the widened weights
  // times x exactly (tests compare against it). Only read when `rewrites` is on.
  bool integerWeightProducts = true;
};

// Decoded constants of one bundle, shared by all of its functions so that weights they have in
// common are held once. Safe to use from several loading threads.
class WeightStore {
 public:
  // Maps a BLOBFILE path to a file inside the bundle, or fails.
  using PathResolver = std::function<Outcome<std::filesystem::path>(const std::string&)>;
  explicit WeightStore(PathResolver resolver) : m_resolver(std::move(resolver)) {}

  // A stored constant. With `linearWeight` (it only ever feeds linear layers as their weight) a
  // matrix is handed back packed, as packLinearWeight() makes it, and no fp32 copy is kept.
  // `panels`: every use is a linear product's, so fp16 may be kept in the product's panel order.
  // The matrix is packed on up to `threads` threads.
  Outcome<Tensor> blobTensor(const BlobRef& ref, DType dtype, const Shape& shape, bool linearWeight = false,
                             bool panels = false, int threads = 1);
  // A remembered constant; a packed one only when `packedOk` (the reader takes packed weights).
  bool lookup(const std::string& key, Tensor& out, bool packedOk = false);
  void remember(const std::string& key, const Tensor& t);
  // Forgets decoded constants and closes the files; constants already in plans stay alive.
  void clear();
  // Lets the pages of the open files go (see WeightBlob::letGoAll), after reading them out of order.
  void letGoOfFiles();
  // Bytes of the constants the store keeps (packed ones at their packed size). Only constants a
  // plan also holds stay, so that what one op consumed while folding goes with it.
  size_t retainedBytes();

 private:
  // Drops constants that only the store still holds (a later reader decodes them again); run at
  // every insertion, so a folded op's source never outlives the next one.
  void dropUnsharedLocked();

  PathResolver m_resolver;
  std::mutex m_mutex;
  std::map<std::string, std::shared_ptr<WeightBlob>> m_files;
  std::map<std::string, Tensor> m_decoded;
};

class ThreadChoice;

namespace internal {
struct Step;
class OpCall;
struct StateAccess;
}  // namespace internal

// Values that persist between predictions of one model state; zero when made. Each state is
// used in place where its owner keeps it: in working form (fp32 storage for float types, int32
// for integer ones), or as the fp16 halves a caller's half-precision buffer holds. A prediction
// writes a slice update straight into the buffer and a whole new value once, when it succeeds;
// a prediction that fails leaves every state as it was.
class StateStore {
 public:
  // A state whose elements are `value`'s own (working form), changed in place.
  void add(std::string name, Tensor value);
  // An fp16 state held as `shape`'s count of half floats at `data`, kept alive by `owner`.
  void addHalf(std::string name, Shape shape, uint16_t* data, std::shared_ptr<void> owner);

  size_t size() const { return m_entries.size(); }
  const std::string& name(size_t i) const { return m_entries[i].name; }
  const Shape& shape(size_t i) const { return m_entries[i].shape; }
  // The element class the state is kept in: F32 for fp16 halves too.
  Storage storage(size_t i) const;
  bool half(size_t i) const { return m_entries[i].half != nullptr; }
  // The state's contents in working form: a converted copy for fp16 halves (on up to `threads`
  // threads), the buffer itself otherwise.
  Tensor value(size_t i, DType dtype, int threads = 1) const;

 private:
  friend class ExecutablePlan;
  friend struct internal::StateAccess;
  struct Entry {
    std::string name;
    Shape shape;
    Tensor value;                 // working form; invalid when `half` is set
    uint16_t* half = nullptr;     // fp16 elements used in place
    std::shared_ptr<void> owner;  // keeps `half` alive
    Tensor pending;               // whole value written by the running prediction
    bool hasPending = false;
  };
  // The old bits of one element overwritten in place, to put back when the prediction fails.
  struct Undo {
    size_t entry;
    int64_t index;
    uint32_t bits;
  };
  void beginRun(int threads);
  void rollBack();
  void commit();
  bool holds(const void* p) const;

  std::vector<Entry> m_entries;
  std::vector<Undo> m_undo;
  int m_threads = 1;  // of the running prediction
};

// Bytes moved between state buffers and working values by predictions on this thread: stored
// into states, and copied or converted out of them. For probes and benchmarks.
struct StateTraffic {
  size_t written = 0, read = 0;
};
StateTraffic& stateTraffic();

// What one caller's predictions of a plan keep between them: copies of the last prediction's
// inputs and the values later steps read from what was computed. A prediction whose inputs are
// partly the last one's takes every value that depends only on the unchanged inputs from here
// instead of running its steps again (an embedding model's trunk then runs once per window of
// features, and only the pooling once per speaker's mask). The results are the same bit for bit.
// Use from one thread at a time; a run of another plan starts it afresh.
class RunCache {
 public:
  void clear();
  // Steps the last prediction took from the cache instead of running them.
  size_t reusedSteps() const { return m_reused; }

 private:
  friend class ExecutablePlan;
  uint64_t m_plan = 0;           // serial of the plan whose values these are; 0: none
  std::vector<Tensor> m_inputs;  // by plan input
  std::vector<Tensor> m_values;  // by run-time slot, only the ones the plan marks as kept
  size_t m_reused = 0;
};

// One function of a program, planned for execution: constants decoded and folded, kernels bound,
// unused work dropped. Immutable after build, so several threads may run it at once.
class ExecutablePlan {
 public:
  // `described` adds the flexible shapes a bundle's description declares for the inputs.
  static Outcome<std::shared_ptr<const ExecutablePlan>> build(
      const Program& program, const std::string& function, WeightStore& weights, const ExecutionOptions& options,
      const std::map<std::string, ShapeFlexibility>& described = {});
  ~ExecutablePlan();

  const std::vector<NamedValue>& inputs() const { return m_inputs; }
  // The sizes each input accepts beyond its type, in the order of inputs().
  const std::vector<ShapeFlexibility>& inputFlexibility() const { return m_inputFlex; }
  const std::vector<NamedValue>& states() const { return m_states; }
  const std::vector<NamedValue>& outputs() const { return m_outputs; }
  size_t stepCount() const;
  // Bytes the plan's constants hold (packed weights at their packed size).
  size_t constantBytes() const;
  int threads() const { return m_threads; }
  // The count its predictions run on now: threads(), or fewer where the plan adapts them.
  int runningThreads() const;

  StateStore makeState() const;
  // Runs the function once on zeros of its declared (or default) input sizes, with a state of
  // its own, and drops the results: the buffers, scratch space and pool threads a prediction
  // needs are then there before the first real one. False, having run nothing, when an input's
  // size is not known or has more than `maxInputElements` elements; false too when the run fails.
  bool warmUp(int64_t maxInputElements) const;
  // Runs the function. Inputs by name must match the declared element class and fixed sizes;
  // a function with states needs a state made by makeState(). InvalidInput or ExecutionFailed.
  // With `cache`, values that depend only on inputs equal to the cached run's are taken from
  // it, and it keeps this run's for the next one (see RunCache).
  Outcome<std::map<std::string, Tensor>> run(const std::map<std::string, Tensor>& inputs, StateStore* state,
                                             RunCache* cache = nullptr) const;

 private:
  ExecutablePlan() = default;
  friend class PlanBuilder;
  // Runs one step; constants come from the plan, run-time values from `values` (may be null
  // while folding constants at load).
  Outcome<std::vector<Tensor>> runStep(const internal::Step& step, const std::vector<Tensor>* values,
                                       StateStore* state) const;
  // As runStep, into a call whose vectors may be reused from an earlier step (the results are
  // left in its outputs).
  Status execute(const internal::Step& step, const std::vector<Tensor>* values, StateStore* state,
                 internal::OpCall& call, int threads) const;

  std::vector<NamedValue> m_inputs, m_states, m_outputs;
  std::vector<int> m_inputSlots;
  std::vector<ShapeFlexibility> m_inputFlex;
  std::vector<int> m_outputSlots;
  std::vector<Tensor> m_constants;
  std::vector<internal::Step> m_steps;
  // Per step, the inputs its value depends on (bit i: input i; kVolatile: a state, or more
  // inputs than a mask holds), and per run-time slot whether a RunCache keeps it: values read
  // by a step that depends on more inputs than the value's own step, and the outputs.
  std::vector<uint64_t> m_stepInputs;
  std::vector<char> m_cachedSlot;
  uint64_t m_serial = 0;
  int m_runtimeSlots = 0;
  int m_threads = 1;
  std::unique_ptr<ThreadChoice> m_threadChoice;  // set when the plan adapts its thread count
  int m_opset = 18;
  const struct KernelSet* m_kernels = nullptr;
  std::shared_ptr<OpProfile> m_profile;
};

// Replaces a dense fp32 matrix by its packed form (the int8 or fp16 rows it was expanded from,
// or fp16 when every value is exact in fp16) so that the fp32 copy can go. A pointwise
// convolution's [Cout, Cin, 1, ...] weight is such a matrix and keeps its shape. False, leaving
// `t` as it was, when the matrix is small or has no exact packed form. With `panels` (only for
// matrices that nothing but linear and convolution products read) fp16 made here is kept in
// the blocked product's panel order, so the product packs nothing per call, and fp32 values fp16
// cannot hold are kept as fp32 panels. With `anyKernel`
// (only convolutions read it) a wider kernel's [Cout, Cin, k...] weight is packed too, a row per
// output channel. Packed on up to `threads` threads, the same bytes on any count.
bool packLinearWeight(Tensor& t, bool panels = false, bool anyKernel = false, int threads = 1);

// Checks a value against a declared type: element class and every fixed size.
bool fitsType(const Tensor& t, const ValueType& type);

// While one lives, predictions run on the calling thread take at most `threads` threads (fewer
// than a plan's own count; 0 or less: no limit), for a caller that runs several predictions side
// by side on a share of the processors each. Nested limits apply the innermost; results never
// depend on the count.
class PredictionThreadLimit {
 public:
  explicit PredictionThreadLimit(int threads);
  ~PredictionThreadLimit();
  PredictionThreadLimit(const PredictionThreadLimit&) = delete;
  PredictionThreadLimit& operator=(const PredictionThreadLimit&) = delete;
  // The calling thread's limit now (0: none).
  static int current();

 private:
  int m_previous;
};

}  // namespace sonvexa::runtime
