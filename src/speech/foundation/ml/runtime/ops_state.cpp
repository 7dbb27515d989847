/*
 * Keeps the model's persistent states between predictions and runs the ops that read and replace
 * them. A state lies either in a Tensor or in a supplied buffer of 16-bit halves, which is
 * converted on the way in and out. Within one run a whole-value write waits as pending, while an
 * element write goes straight to the buffer and logs the old bits, unless a pending value is there
 * to update. beginRun comes first; commit then copies the pending values in, or rollBack drops
 * them and restores the logged elements. The ops at the end reach this through StateAccess.
 */
#include <cstring>

#include "speech/foundation/ml/runtime/executor.h"
#include "speech/foundation/ml/runtime/internal/op_kernel.h"
#include "speech/foundation/ml/runtime/thread_pool.h"

namespace sonvexa::runtime {

namespace {

size_t workingElemSize(Storage s) { return s == Storage::Bool ? 1 : 4; }

// Caches of millions of values: the conversions are shared out over the prediction's threads.
constexpr int64_t kConvertPiece = 1 << 16;

}  // namespace

// One count per thread: the additions below are made by the calling thread, outside the parallel
// loops, so a prediction's traffic gathers in its own thread's counters.
StateTraffic& stateTraffic() {
  thread_local StateTraffic traffic;
  return traffic;
}

void StateStore::add(std::string name, Tensor value) {
  Entry e;
  e.name = std::move(name);
  e.shape = value.shape();
  e.value = std::move(value);
  m_entries.push_back(std::move(e));
}

// The state keeps writing to `data` itself, so `owner` is stored in the entry to hold on to
// whatever it shares for as long as the entry exists.
void StateStore::addHalf(std::string name, Shape shape, uint16_t* data, std::shared_ptr<void> owner) {
  Entry e;
  e.name = std::move(name);
  e.shape = std::move(shape);
  e.half = data;
  e.owner = std::move(owner);
  m_entries.push_back(std::move(e));
}

// Halves are reported as F32 because value() expands them to floats, which lets the check before a
// write compare against the form that ops see.
Storage StateStore::storage(size_t i) const {
  const Entry& e = m_entries[i];
  return e.half ? Storage::F32 : e.value.storage();
}

Tensor StateStore::value(size_t i, DType dtype, int threads) const {
  const Entry& e = m_entries[i];
  if (!e.half) return e.value;
  Tensor t = Tensor::uninitialised(dtype, e.shape);
  const uint16_t* from = e.half;
  float* to = t.f32();
  const int64_t n = t.numel();
  parallelFor(n, pieceSize(n, threads, kConvertPiece), threads,
              [&](int64_t b, int64_t end) { halfToFloat(from + b, to + b, static_cast<size_t>(end - b)); });
  return t;
}

// Clearing the log here limits a later rollBack to this run's element writes; the thread count is
// kept for the conversions in reads and in commit.
void StateStore::beginRun(int threads) {
  m_undo.clear();
  m_threads = threads;
  for (Entry& e : m_entries) {
    e.pending = Tensor();
    e.hasPending = false;
  }
}

void StateStore::rollBack() {
  // Newest first, because one element may be logged twice: 5 overwritten by 7 and then by 9 logs 5
  // and 7, and undoing 7 before 5 ends at 5.
  for (auto u = m_undo.rbegin(); u != m_undo.rend(); ++u) {
    Entry& e = m_entries[u->entry];
    if (e.half) {
      e.half[u->index] = static_cast<uint16_t>(u->bits);
    } else if (e.value.storage() == Storage::Bool) {
      e.value.b8()[u->index] = static_cast<uint8_t>(u->bits);
    } else {
      std::memcpy(static_cast<char*>(static_cast<void*>(e.value.i32())) + u->index * 4, &u->bits, 4);
    }
  }
  m_undo.clear();
  for (Entry& e : m_entries) {
    e.pending = Tensor();
    e.hasPending = false;
  }
}

void StateStore::commit() {
  // A value that lies in another state's buffer is copied first, so the order of the writes
  // below cannot change what it holds.
  for (Entry& e : m_entries)
    if (e.hasPending && e.pending.b8() != e.value.b8() && holds(e.pending.b8())) e.pending = e.pending.clone();
  for (Entry& e : m_entries) {
    if (!e.hasPending) continue;
    const Tensor& p = e.pending;
    const size_t n = static_cast<size_t>(p.numel());
    if (e.half) {
      const float* from = p.f32();
      uint16_t* to = e.half;
      const int64_t count = static_cast<int64_t>(n);
      parallelFor(count, pieceSize(count, m_threads, kConvertPiece), m_threads,
                  [&](int64_t b, int64_t end) { floatToHalf(from + b, to + b, static_cast<size_t>(end - b)); });
      stateTraffic().written += n * 2;
    } else if (p.b8() != e.value.b8()) {  // a value that already is the buffer moves nothing
      const size_t bytes = n * workingElemSize(e.value.storage());
      std::memcpy(e.value.b8(), p.b8(), bytes);
      // storeState does not round the data it passes on, so a state of type Fp16 is rounded once
      // its elements are in the buffer.
      if (e.value.dtype() == DType::Fp16) roundToHalf(e.value.f32(), n);
      stateTraffic().written += bytes;
    }
    e.pending = Tensor();
    e.hasPending = false;
  }
  m_undo.clear();
}

// The end is exclusive: ten floats from address 1000 cover 1000 to 1039, and 1040 belongs to no
// state unless another begins there.
bool StateStore::holds(const void* p) const {
  const auto* c = static_cast<const char*>(p);
  for (const Entry& e : m_entries) {
    const auto* begin = e.half ? reinterpret_cast<const char*>(e.half) : reinterpret_cast<const char*>(e.value.b8());
    if (!begin) continue;
    const size_t bytes = static_cast<size_t>(shapeNumel(e.shape)) * (e.half ? 2 : workingElemSize(e.value.storage()));
    if (c >= begin && c < begin + bytes) return true;
  }
  return false;
}

}  // namespace sonvexa::runtime

namespace sonvexa::runtime::internal {

const Shape& StateAccess::shape() const { return store->m_entries[index].shape; }

Storage StateAccess::storage() const { return store->storage(index); }

Tensor StateAccess::read() const {
  StateStore::Entry& e = store->m_entries[index];
  // A value written earlier in the run wins over the buffer, so reads see the run's own writes
  // before commit.
  if (e.hasPending) return e.pending;
  const size_t n = static_cast<size_t>(shapeNumel(e.shape));
  if (e.half) {
    stateTraffic().read += n * 2;
    return store->value(index, dtype, store->m_threads);
  }
  // Without a snapshot the tensor handed out is the stored one, not a clone, so a later element
  // write in the same run shows through it.
  if (!snapshot) {
    Tensor t = e.value;
    t.setDType(dtype);
    return t;
  }
  stateTraffic().read += n * workingElemSize(e.value.storage());
  Tensor t = e.value.clone();
  t.setDType(dtype);
  return t;
}

// Unlike read(), this clones even a pending value, so the caller can change the result without
// touching the state.
Tensor StateAccess::readOwned() const {
  StateStore::Entry& e = store->m_entries[index];
  const size_t n = static_cast<size_t>(shapeNumel(e.shape));
  if (e.half && !e.hasPending) {
    stateTraffic().read += n * 2;
    return store->value(index, DType::Fp32, store->m_threads);
  }
  const Tensor& from = e.hasPending ? e.pending : e.value;
  stateTraffic().read += n * workingElemSize(from.storage());
  Tensor t = from.clone();
  t.setDType(DType::Fp32);
  return t;
}

void StateAccess::write(Tensor data) const {
  StateStore::Entry& e = store->m_entries[index];
  data.setDType(dtype);
  e.pending = std::move(data);
  e.hasPending = true;
}

void StateAccess::writeAt(const std::vector<int64_t>& at, const Tensor& update) const {
  StateStore::Entry& e = store->m_entries[index];
  const bool half = dtype == DType::Fp16;
  if (e.hasPending) {
    // A whole value written earlier in this prediction is not in the buffer yet: update it.
    Tensor next = e.pending.clone();
    const size_t es = workingElemSize(next.storage());
    for (size_t i = 0; i < at.size(); ++i)
      std::memcpy(next.b8() + at[i] * static_cast<int64_t>(es), update.b8() + static_cast<int64_t>(i * es), es);
    if (half) roundToHalf(next.f32(), static_cast<size_t>(next.numel()));
    // No log entry is needed here: the buffer is untouched, and rollBack drops the pending value.
    e.pending = std::move(next);
    return;
  }
  const size_t index0 = index;
  if (e.half) {
    for (size_t i = 0; i < at.size(); ++i) {
      store->m_undo.push_back({index0, at[i], e.half[at[i]]});
      e.half[at[i]] = floatToHalf(update.f32()[i]);
    }
    stateTraffic().written += at.size() * 2;
    return;
  }
  if (e.value.storage() == Storage::Bool) {
    for (size_t i = 0; i < at.size(); ++i) {
      store->m_undo.push_back({index0, at[i], e.value.b8()[at[i]]});
      e.value.b8()[at[i]] = update.b8()[i];
    }
    stateTraffic().written += at.size();
    return;
  }
  for (size_t i = 0; i < at.size(); ++i) {
    uint32_t old = 0;
    std::memcpy(&old, e.value.b8() + at[i] * 4, 4);
    store->m_undo.push_back({index0, at[i], old});
    if (e.value.storage() == Storage::F32) e.value.f32()[at[i]] = half ? roundToHalf(update.f32()[i]) : update.f32()[i];
    else e.value.i32()[at[i]] = update.i32()[i];
  }
  stateTraffic().written += at.size() * 4;
}

namespace {

// A state write replaces the state's value as a whole, so a value read earlier in the same call
// keeps the old contents without a copy; the buffer takes the new value when the call succeeds.
Status storeState(OpCall& c, const Tensor& data) {
  SONVEXA_CHECK(c, c.state != nullptr, "input is not a state");
  // commit copies one contiguous run of elements, hence the dense check; equal shapes and storage
  // keep that copy within the buffer.
  SONVEXA_CHECK(c, data.shape() == c.state->shape() && data.storage() == c.state->storage() && data.dense(),
                "data " + shapeText(data.shape()) + " does not fit the state " + shapeText(c.state->shape()));
  c.state->write(data);
  return Ok{};
}

Status op_read_state(OpCall& c) {
  SONVEXA_CHECK(c, c.state != nullptr, "input is not a state");
  c.outputs.push_back(c.state->read());
  return Ok{};
}

Status op_write_state(OpCall& c) { return storeState(c, *c.in("data")); }

Status op_update_state(OpCall& c) {
  SONVEXA_TRY(storeState(c, *c.in("value")));
  // The read finds the value just made pending, so the output is the new contents before the
  // buffer has them.
  c.outputs.push_back(c.state->read());
  return Ok{};
}

}  // namespace

void registerStateOps(std::vector<OpSpec>& ops) {
  ops.push_back({"read_state", op_read_state, {}, {}, false});
  ops.push_back({"write_state", op_write_state, {"data"}, {}, false});
  ops.push_back({"coreml_update_state", op_update_state, {"value"}, {}, false});
}

}  // namespace sonvexa::runtime::internal
