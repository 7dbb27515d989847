#include "speech/foundation/ml/runtime/tensor.h"

#include <cmath>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <limits>
#include <map>
#include <mutex>
#include <new>

#include <sys/mman.h>

#include "speech/foundation/ml/runtime/cpu_features.h"

namespace sonvexa::runtime {
namespace {

struct DTypeName {
  std::string_view name;
  DType type;
  int bits;
};

constexpr DTypeName kDTypes[] = {
    {"bool", DType::Bool, 8},      {"string", DType::String, 0},  {"fp16", DType::Fp16, 16},
    {"fp32", DType::Fp32, 32},     {"fp64", DType::Fp64, 64},     {"bf16", DType::Bf16, 16},
    {"int4", DType::Int4, 4},      {"int8", DType::Int8, 8},      {"int16", DType::Int16, 16},
    {"int32", DType::Int32, 32},   {"int64", DType::Int64, 64},   {"uint1", DType::UInt1, 1},
    {"uint2", DType::UInt2, 2},    {"uint3", DType::UInt3, 3},    {"uint4", DType::UInt4, 4},
    {"uint6", DType::UInt6, 6},    {"uint8", DType::UInt8, 8},    {"uint16", DType::UInt16, 16},
    {"uint32", DType::UInt32, 32}, {"uint64", DType::UInt64, 64},
};

}  // namespace

std::optional<DType> dtypeFromName(std::string_view name) {
  for (const auto& d : kDTypes)
    if (d.name == name) return d.type;
  return std::nullopt;
}

std::string_view dtypeName(DType t) {
  for (const auto& d : kDTypes)
    if (d.type == t) return d.name;
  return "?";
}

int dtypeBits(DType t) {
  for (const auto& d : kDTypes)
    if (d.type == t) return d.bits;
  return 0;
}

bool isFloat(DType t) { return t == DType::Fp16 || t == DType::Fp32 || t == DType::Fp64 || t == DType::Bf16; }

bool isInteger(DType t) { return !isFloat(t) && t != DType::Bool && t != DType::String; }

Storage storageOf(DType t) {
  if (isFloat(t)) return Storage::F32;
  if (t == DType::Bool) return Storage::Bool;
  if (t == DType::String) return Storage::Str;
  return Storage::I32;
}

std::string shapeText(const Shape& s) {
  std::string out = "[";
  for (size_t i = 0; i < s.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(s[i]);
  }
  return out + "]";
}

namespace {

// Large activation buffers are recycled between ops and predictions: fresh pages from the
// system cost a fault each and dominated run time before this pool existed.
class BufferPool {
 public:
  static BufferPool& shared() {
    static BufferPool* pool = new BufferPool();  // never destroyed: buffers may outlive statics
    return *pool;
  }
  void* take(size_t bytes) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      auto it = m_free.find(bytes);
      if (it != m_free.end()) {
        void* p = it->second;
        m_free.erase(it);
        m_pooled -= bytes;
        return p;
      }
    }
    void* p = allocateStreamed(bytes);
    if (!p) throw std::bad_alloc();
    return p;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& [bytes, p] : m_free) freeStreamed(p, bytes);
    m_free.clear();
    m_pooled = 0;
  }
  void give(void* p, size_t bytes) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_pooled + bytes <= kMaxPooledBytes) {
        m_free.emplace(bytes, p);
        m_pooled += bytes;
        return;
      }
    }
    freeStreamed(p, bytes);
  }

 private:
  static constexpr size_t kMaxPooledBytes = size_t{128} << 20;
  std::mutex m_mutex;
  std::multimap<size_t, void*> m_free;
  size_t m_pooled = 0;
};

constexpr size_t kPooledFrom = 64 * 1024;

// Small buffers (a decoder step's values: states, gates, logits) are recycled by the thread
// that frees them. Aligned allocation bypasses the allocator's per-thread cache, and before
// this a step's dozen small values cost more in allocator calls than the ops computing them.
// Each size class keeps a few buffers, so a thread holds at most about a megabyte.
class SmallBuffers {
 public:
  static constexpr size_t kClasses = 41;
  static constexpr size_t kPerClass = 8;
  static constexpr size_t kMaxBytes = size_t{1} << 20;

  // The size class of `bytes` (a multiple of 64 below kPooledFrom) and the bytes it serves.
  static size_t classOf(size_t& bytes) {
    const int log = 63 - __builtin_clzll(bytes);
    const size_t top = size_t{1} << log, step = std::max<size_t>(top / 4, 64);
    bytes = (bytes + step - 1) / step * step;
    const size_t quarter = bytes == 2 * top ? 4 : (bytes - top) / step;
    return static_cast<size_t>(std::max(0, log - 6)) * 4 + quarter;
  }

  static void* take(size_t cls) {
    SmallBuffers* self = mine();
    if (!self || cls >= kClasses || self->m_count[cls] == 0) return nullptr;
    void* p = self->m_free[cls][--self->m_count[cls]];
    self->m_bytes -= self->m_size[cls];
    return p;
  }

  static void give(void* p, size_t cls, size_t bytes) {
    SmallBuffers* self = mine();
    if (self && cls < kClasses && self->m_count[cls] < kPerClass && self->m_bytes + bytes <= kMaxBytes) {
      self->m_free[cls][self->m_count[cls]++] = p;
      self->m_size[cls] = bytes;
      self->m_bytes += bytes;
      return;
    }
    std::free(p);
  }

  ~SmallBuffers() {
    tGone = true;
    for (size_t c = 0; c < kClasses; ++c)
      for (size_t i = 0; i < m_count[c]; ++i) std::free(m_free[c][i]);
  }

 private:
  // Null once this thread's cache is destroyed (buffers freed after that go to the system).
  static SmallBuffers* mine() {
    if (tGone) return nullptr;
    thread_local SmallBuffers cache;
    return &cache;
  }
  static thread_local bool tGone;
  void* m_free[kClasses][kPerClass] = {};
  size_t m_count[kClasses] = {};
  size_t m_size[kClasses] = {};
  size_t m_bytes = 0;
};
thread_local bool SmallBuffers::tGone = false;

std::shared_ptr<void> rawBuffer(size_t bytes, bool zero, void*& data) {
  if (bytes >= kPooledFrom) {
    // Size classes a quarter of a power of two apart: a buffer serves any request of its class,
    // so a model whose values differ a little in size still reuses the same few buffers (a page
    // fault per fresh page cost more than the computation on it).
    size_t top = size_t{1} << (63 - __builtin_clzll(bytes));
    const size_t step = std::max<size_t>(top / 4, 4096);
    bytes = (bytes + step - 1) / step * step;
    void* p = BufferPool::shared().take(bytes);
    if (zero) std::memset(p, 0, bytes);
    data = p;
    return std::shared_ptr<void>(p, [bytes](void* q) { BufferPool::shared().give(q, bytes); });
  }
  const size_t cls = SmallBuffers::classOf(bytes);
  void* p = SmallBuffers::take(cls);
  if (!p) p = std::aligned_alloc(64, bytes);
  if (!p) throw std::bad_alloc();
  if (zero) std::memset(p, 0, bytes);
  data = p;
  return std::shared_ptr<void>(p, [cls, bytes](void* q) { SmallBuffers::give(q, cls, bytes); });
}

}  // namespace

void* allocateStreamed(size_t bytes) {
  if (bytes < kHugePageBytes) return std::aligned_alloc(64, (bytes + 63) / 64 * 64);
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  // Advice only: where the system keeps no huge pages the buffer works as it is.
  ::madvise(p, bytes, MADV_HUGEPAGE);
  return p;
}

void freeStreamed(void* p, size_t bytes) {
  if (!p) return;
  if (bytes < kHugePageBytes) {
    std::free(p);
    return;
  }
  ::munmap(p, bytes);
}

void releasePooledBuffers() { BufferPool::shared().clear(); }

Tensor Tensor::allocate(DType dtype, Shape shape) {
  Tensor t;
  t.m_dtype = dtype;
  t.m_shape = std::move(shape);
  const size_t elem = storageOf(dtype) == Storage::Bool ? 1 : 4;
  // Round up so vector kernels may read a full register past the last element.
  size_t bytes = static_cast<size_t>(shapeNumel(t.m_shape)) * elem;
  bytes = (bytes + 64 + 63) / 64 * 64;
  t.m_owner = rawBuffer(bytes, true, t.m_data);
  return t;
}

Tensor Tensor::uninitialised(DType dtype, Shape shape) {
  Tensor t;
  t.m_dtype = dtype;
  t.m_shape = std::move(shape);
  const size_t elem = storageOf(dtype) == Storage::Bool ? 1 : 4;
  size_t bytes = static_cast<size_t>(shapeNumel(t.m_shape)) * elem;
  bytes = (bytes + 64 + 63) / 64 * 64;
  t.m_owner = rawBuffer(bytes, false, t.m_data);
  return t;
}

Tensor Tensor::strings(std::vector<std::string> values, Shape shape) {
  Tensor t;
  t.m_dtype = DType::String;
  t.m_shape = std::move(shape);
  t.m_strings = std::make_shared<std::vector<std::string>>(std::move(values));
  return t;
}

Tensor Tensor::wrap(DType dtype, Shape shape, std::shared_ptr<void> owner, void* data) {
  Tensor t;
  t.m_dtype = dtype;
  t.m_shape = std::move(shape);
  t.m_owner = std::move(owner);
  t.m_data = data;
  return t;
}

Tensor Tensor::scalarF32(float v, DType dtype) {
  Tensor t = allocate(dtype, {});
  t.f32()[0] = v;
  return t;
}

Tensor Tensor::scalarI32(int32_t v) {
  Tensor t = allocate(DType::Int32, {});
  t.i32()[0] = v;
  return t;
}

Tensor Tensor::scalarBool(bool v) {
  Tensor t = allocate(DType::Bool, {});
  t.b8()[0] = v ? 1 : 0;
  return t;
}

Tensor Tensor::reshaped(Shape shape) const {
  Tensor t = *this;
  t.m_shape = std::move(shape);
  return t;
}

double Tensor::at(int64_t i) const {
  switch (storage()) {
    case Storage::F32: return f32()[i];
    case Storage::I32: return i32()[i];
    case Storage::Bool: return b8()[i];
    case Storage::Str: return 0;
  }
  return 0;
}

void Tensor::set(int64_t i, double v) {
  switch (storage()) {
    case Storage::F32: f32()[i] = static_cast<float>(v); break;
    case Storage::I32:
      // Saturating, so that no value read from a file can make the conversion undefined.
      i32()[i] = std::isnan(v)        ? 0
                 : v >= 2147483647.0  ? std::numeric_limits<int32_t>::max()
                 : v <= -2147483648.0 ? std::numeric_limits<int32_t>::min()
                                      : static_cast<int32_t>(v);
      break;
    case Storage::Bool: b8()[i] = v != 0 ? 1 : 0; break;
    case Storage::Str: break;
  }
}

Tensor Tensor::clone() const {
  if (storage() == Storage::Str) return strings(str(), m_shape);
  Tensor t = allocate(m_dtype, m_shape);
  const size_t elem = storage() == Storage::Bool ? 1 : 4;
  if (numel() > 0) std::memcpy(t.m_data, m_data, static_cast<size_t>(numel()) * elem);
  return t;
}

struct Tensor::HalfCache {
  std::once_flag once;
  std::unique_ptr<uint16_t[]> values;  // null when some value is not exact in fp16
};

long Tensor::storageUseCount() const {
  if (m_owner) return m_owner.use_count();
  if (m_strings) return m_strings.use_count();
  if (m_packed) return m_packed.use_count();
  return 0;
}

void Tensor::enableHalfCopy() {
  if (storage() == Storage::F32 && m_data && !m_half) m_half = std::make_shared<HalfCache>();
}

Tensor Tensor::packedMatrix(DType dtype, std::shared_ptr<const PackedRows> rows) {
  Tensor t;
  t.m_dtype = dtype;
  t.m_shape = {rows->rows, rows->cols};
  t.m_packed = std::move(rows);
  return t;
}

void PackedRows::unpack(int64_t r0, int64_t r1, float* out) const {
  const int64_t n = (r1 - r0) * cols;
  if (palettised()) {
    for (int64_t r = r0; r < r1; ++r)
      for (int64_t j = 0; j < cols; ++j) out[(r - r0) * cols + j] = palette(r)[index(r, j)];
    return;
  }
  if (!floatPanels.empty()) {
    for (int64_t r = r0; r < r1; ++r) {
      const float* lane = floatPanels.data() + (r / kPanelRows) * kPanelRows * cols + r % kPanelRows;
      for (int64_t j = 0; j < cols; ++j) out[(r - r0) * cols + j] = lane[j * kPanelRows];
    }
    return;
  }
  if (!half.empty() && halfPanels) {
    for (int64_t r = r0; r < r1; ++r) {
      const uint16_t* lane = half.data() + (r / kPanelRows) * kPanelRows * cols + r % kPanelRows;
      for (int64_t j = 0; j < cols; ++j) out[(r - r0) * cols + j] = halfToFloat(lane[j * kPanelRows]);
    }
    return;
  }
  if (!half.empty()) {
    halfToFloat(half.data() + r0 * cols, out, static_cast<size_t>(n));
    return;
  }
  for (int64_t r = r0; r < r1; ++r) {
    const int8_t* qr = q.data() + r * cols;
    const float s = scale[static_cast<size_t>(r)], z = zero[static_cast<size_t>(r)];
    for (int64_t j = 0; j < cols; ++j) out[(r - r0) * cols + j] = s * (static_cast<float>(qr[j]) - z);
  }
}

PackedRows PackedRows::fromFloatRows(const float* values, int64_t rows, int64_t cols) {
  PackedRows p;
  p.rows = rows;
  p.cols = cols;
  const int64_t panels = (rows + kPanelRows - 1) / kPanelRows;
  p.floatPanels.assign(static_cast<size_t>(panels * kPanelRows * cols), 0.0f);
  // Written in order, read from sixteen rows at once.
  for (int64_t q = 0; q < panels; ++q) {
    const int64_t lanes = std::min(kPanelRows, rows - q * kPanelRows);
    const float* from = values + q * kPanelRows * cols;
    float* to = p.floatPanels.data() + q * kPanelRows * cols;
    for (int64_t j = 0; j < cols; ++j)
      for (int64_t l = 0; l < lanes; ++l) to[j * kPanelRows + l] = from[l * cols + j];
  }
  return p;
}

void PackedRows::arrangeHalfPanels() {
  if (half.empty() || halfPanels) return;
  const int64_t panels = (rows + kPanelRows - 1) / kPanelRows;
  StreamedVector<uint16_t> out(static_cast<size_t>(panels * kPanelRows * cols), uint16_t{0});  // +0 in fp16
  // Written in order, read from sixteen rows at once.
  for (int64_t p = 0; p < panels; ++p) {
    const int64_t lanes = std::min(kPanelRows, rows - p * kPanelRows);
    const uint16_t* from = half.data() + p * kPanelRows * cols;
    uint16_t* to = out.data() + p * kPanelRows * cols;
    for (int64_t j = 0; j < cols; ++j)
      for (int64_t l = 0; l < lanes; ++l) to[j * kPanelRows + l] = from[l * cols + j];
  }
  half = std::move(out);
  halfPanels = true;
}

size_t PackedRows::bytes() const {
  return floatPanels.size() * 4 + half.size() * 2 + q.size() + (scale.size() + zero.size()) * 4 + indices.size() +
         lut.size() * 4;
}

const uint16_t* Tensor::halfCopy() const {
  if (!m_half) return nullptr;
  std::call_once(m_half->once, [this] {
    const int64_t n = numel();
    auto h = std::make_unique<uint16_t[]>(static_cast<size_t>(n) + 16);
    for (int64_t i = 0; i < n; ++i) {
      const float v = f32()[i];
      h[static_cast<size_t>(i)] = floatToHalf(v);
      if (halfToFloat(h[static_cast<size_t>(i)]) != v && !(std::isnan(v))) return;
    }
    m_half->values = std::move(h);
  });
  return m_half->values.get();
}

float halfToFloat(uint16_t h) {
  const uint32_t sign = static_cast<uint32_t>(h & 0x8000u) << 16;
  const uint32_t exp = (h >> 10) & 0x1Fu;
  const uint32_t man = h & 0x3FFu;
  uint32_t bits;
  if (exp == 0) {
    // Zero and subnormals: man·2^-24 is exact in fp32.
    const float f = static_cast<float>(man) * 5.9604644775390625e-8f;
    std::memcpy(&bits, &f, 4);
    bits |= sign;
  } else if (exp == 31) {
    bits = sign | 0x7F800000u | (man << 13);  // inf, or NaN keeping its payload bits
    if (man) bits |= 0x00400000u;             // always a quiet NaN
  } else {
    bits = sign | ((exp + 112u) << 23) | (man << 13);  // rebias 15 -> 127
  }
  float out;
  std::memcpy(&out, &bits, 4);
  return out;
}

uint16_t floatToHalf(float f) {
  uint32_t x;
  std::memcpy(&x, &f, 4);
  const uint16_t sign = static_cast<uint16_t>((x >> 16) & 0x8000u);
  x &= 0x7FFFFFFFu;
  if (x >= 0x7F800000u) return sign | (x > 0x7F800000u ? 0x7E00u : 0x7C00u);
  if (x >= 0x477FF000u) return sign | 0x7C00u;  // rounds past the largest half
  if (x < 0x38800000u) {
    // Subnormal halves: scale so the value's half-ulp lands on an integer and round there.
    float a;
    std::memcpy(&a, &x, 4);
    const float scaled = a * 16777216.0f;  // 2^24
    return sign | static_cast<uint16_t>(std::nearbyint(scaled));
  }
  const uint32_t exp = ((x >> 23) - 112) << 10;
  uint32_t man = (x >> 13) & 0x3FFu;
  uint32_t h = exp | man;
  const uint32_t rest = x & 0x1FFFu;
  if (rest > 0x1000u || (rest == 0x1000u && (h & 1u))) ++h;
  return static_cast<uint16_t>(sign | h);
}

float roundToHalf(float f) { return halfToFloat(floatToHalf(f)); }

namespace {

#if defined(__x86_64__)
bool hasF16c() {
  static const bool has = __builtin_cpu_supports("avx") && cpuHasF16c();
  return has;
}

__attribute__((target("avx,f16c"))) void halfToFloatF16c(const uint16_t* in, float* out, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8)
    _mm256_storeu_ps(out + i, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i))));
  for (; i < n; ++i) out[i] = halfToFloat(in[i]);
}

__attribute__((target("avx,f16c"))) void floatToHalfF16c(const float* in, uint16_t* out, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm256_cvtps_ph(_mm256_loadu_ps(in + i), _MM_FROUND_TO_NEAREST_INT));
  for (; i < n; ++i) out[i] = floatToHalf(in[i]);
}

// Converts whole blocks of eight; returns how many values it took, or n + 1 when one of them
// has no exact half. The rest is left to the plain loop.
__attribute__((target("avx,f16c"))) size_t floatToHalfExactF16c(const float* in, uint16_t* out, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 v = _mm256_loadu_ps(in + i);
    const __m128i h = _mm256_cvtps_ph(v, _MM_FROUND_TO_NEAREST_INT);
    if (_mm256_movemask_ps(_mm256_cmp_ps(_mm256_cvtph_ps(h), v, _CMP_EQ_OQ)) != 0xff) return n + 1;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), h);
  }
  return i;
}

__attribute__((target("avx,f16c"))) void roundToHalfF16c(float* values, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8)
    _mm256_storeu_ps(values + i,
                     _mm256_cvtph_ps(_mm256_cvtps_ph(_mm256_loadu_ps(values + i), _MM_FROUND_TO_NEAREST_INT)));
  for (; i < n; ++i) values[i] = roundToHalf(values[i]);
}
#endif

}  // namespace

void roundToHalf(float* values, size_t n) {
#if defined(__x86_64__)
  if (hasF16c()) return roundToHalfF16c(values, n);
#endif
  for (size_t i = 0; i < n; ++i) values[i] = roundToHalf(values[i]);
}

void halfToFloat(const uint16_t* in, float* out, size_t n) {
#if defined(__x86_64__)
  if (hasF16c()) return halfToFloatF16c(in, out, n);
#endif
  for (size_t i = 0; i < n; ++i) out[i] = halfToFloat(in[i]);
}

void floatToHalf(const float* in, uint16_t* out, size_t n) {
#if defined(__x86_64__)
  if (hasF16c()) return floatToHalfF16c(in, out, n);
#endif
  for (size_t i = 0; i < n; ++i) out[i] = floatToHalf(in[i]);
}

bool floatToHalfExact(const float* in, uint16_t* out, size_t n) {
  size_t i = 0;
#if defined(__x86_64__)
  if (hasF16c()) i = floatToHalfExactF16c(in, out, n);
  if (i > n) return false;
#endif
  for (; i < n; ++i) {
    out[i] = floatToHalf(in[i]);
    if (halfToFloat(out[i]) != in[i]) return false;
  }
  return true;
}

}  // namespace sonvexa::runtime
