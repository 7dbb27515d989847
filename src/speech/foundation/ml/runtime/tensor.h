#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace sonvexa::runtime {

// Element types as a program declares them.
enum class DType : uint8_t {
  Bool,
  String,
  Fp16,
  Fp32,
  Fp64,
  Bf16,
  Int4,
  Int8,
  Int16,
  Int32,
  Int64,
  UInt1,
  UInt2,
  UInt3,
  UInt4,
  UInt6,
  UInt8,
  UInt16,
  UInt32,
  UInt64,
};

std::optional<DType> dtypeFromName(std::string_view name);
std::string_view dtypeName(DType t);
bool isFloat(DType t);
bool isInteger(DType t);
int dtypeBits(DType t);  // 0 for string

// How values are held while executing: every float type computes in fp32, every integer type in
// int32, so kernels come in three flavours only.
enum class Storage : uint8_t { F32, I32, Bool, Str };
Storage storageOf(DType t);

using Shape = std::vector<int64_t>;
inline int64_t shapeNumel(const Shape& s) {
  int64_t n = 1;
  for (int64_t d : s) n *= d;
  return n;
}
std::string shapeText(const Shape& s);

// Memory for large buffers that kernels stream through (weight matrices, big values). From
// kHugePageBytes up a buffer is a mapping of its own whose whole 2 MiB pages are asked of the
// system as huge pages: a matrix streamed for one row of output otherwise misses the TLB every
// 4 KiB, which made a decoder step on few threads a fifth slower. Smaller ones come from the
// heap, 64-byte aligned.
inline constexpr size_t kHugePageBytes = size_t{2} << 20;
void* allocateStreamed(size_t bytes);  // null when out of memory
void freeStreamed(void* p, size_t bytes);
template <class T>
struct StreamedAllocator {
  using value_type = T;
  StreamedAllocator() = default;
  template <class U>
  StreamedAllocator(const StreamedAllocator<U>&) {}
  T* allocate(size_t n) {
    void* p = allocateStreamed(n * sizeof(T));
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t n) { freeStreamed(p, n * sizeof(T)); }
  // resize(n) leaves the new elements unset (resize(n, value) and assign still set them): every
  // user writes them all, and a zero fill first touched a loaded matrix's pages twice.
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  template <class U>
  bool operator==(const StreamedAllocator<U>&) const {
    return true;
  }
};
template <class T>
using StreamedVector = std::vector<T, StreamedAllocator<T>>;

// A weight matrix kept in the form its file stored it: fp16 rows, int8 rows with a scale and a
// zero point per row (value = scale·(q − zero)), or palette indices (value = the entry of the
// row's palette). Matrix kernels widen rows as they use them, so a loaded model holds about its
// file's size instead of four bytes per weight.
struct PackedRows {
  int64_t rows = 0, cols = 0;
  StreamedVector<uint16_t> half;   // rows·cols fp16 values, or empty
  StreamedVector<int8_t> q;        // rows·cols quantised values, or empty
  std::vector<float> scale, zero;  // one per row, with q
  // Palettised: `bits`-wide indices (1, 2, 4 or 8; least-significant bits first, every row
  // starting on a byte) into `entries` values; rows [g·rowsPerPalette, (g+1)·rowsPerPalette)
  // share palette g, stored at lut[g·entries].
  StreamedVector<uint8_t> indices;
  std::vector<float> lut;
  int bits = 0;
  int64_t entries = 0, rowsPerPalette = 0;

  // fp16 only: `half` holds the rows as 16-row panels instead of row after row, the order in
  // which the blocked product reads them, so that it reads them as stored: panel p holds rows
  // [16p, 16p + 16) as [cols][16], lanes past `rows` zero. Readers that take `half` directly
  // must check this; the rest go through unpack().
  static constexpr int64_t kPanelRows = 16;
  bool halfPanels = false;
  // fp32 weights that only the blocked product reads, held as its panels (the layout of
  // halfPanels, four bytes a value): it reads them as stored instead of transposing each block
  // into panels on every call. When set, every other form is empty.
  StreamedVector<float> floatPanels;
  // The fp32 rows [rows, cols] as panels (lanes past `rows` +0).
  static PackedRows fromFloatRows(const float* values, int64_t rows, int64_t cols);

  bool palettised() const { return bits != 0; }
  // Rearranges fp16 rows into panels (no-op for other forms or when already done); the values
  // stay the same bytes.
  void arrangeHalfPanels();
  // Whether rows fit whole panels: a partial last panel would store its unused lanes too, and
  // a loaded model holds no more than its file.
  static bool halfPanelsFit(int64_t rows) { return rows % kPanelRows == 0; }
  int64_t rowBytes() const { return (cols * bits + 7) / 8; }
  const float* palette(int64_t row) const { return lut.data() + (row / rowsPerPalette) * entries; }
  // Index j of row r.
  unsigned index(int64_t r, int64_t j) const {
    const uint64_t bit = static_cast<uint64_t>(j) * static_cast<uint64_t>(bits);
    return (indices[static_cast<size_t>(r * rowBytes()) + (bit >> 3)] >> (bit & 7)) & ((1u << bits) - 1u);
  }

  // Rows [r0, r1) as fp32, row after row (plain loop; the optimised kernels have their own).
  void unpack(int64_t r0, int64_t r1, float* out) const;
  size_t bytes() const;
};

class Tensor {
 public:
  Tensor() = default;
  static Tensor allocate(DType dtype, Shape shape);  // zero-filled, 64-byte aligned
  // For kernels that write every element: skips the zero fill.
  static Tensor uninitialised(DType dtype, Shape shape);
  static Tensor strings(std::vector<std::string> values, Shape shape);
  static Tensor scalarF32(float v, DType dtype = DType::Fp32);
  // Elements owned by someone else; `owner` keeps them alive. Kernels never write to inputs.
  static Tensor wrap(DType dtype, Shape shape, std::shared_ptr<void> owner, void* data);
  const std::shared_ptr<void>& owner() const { return m_owner; }
  static Tensor scalarI32(int32_t v);
  static Tensor scalarBool(bool v);
  // A view with a new shape over the same elements (count must match).
  Tensor reshaped(Shape shape) const;

  // A float matrix held only in its packed form: f32() is null, and only kernels that take
  // packed weights may be given it.
  static Tensor packedMatrix(DType dtype, std::shared_ptr<const PackedRows> rows);
  const PackedRows* packed() const { return m_packed.get(); }
  bool dense() const { return m_data != nullptr || m_strings != nullptr; }
  // Records the packed form a dense tensor was expanded from, so a plan can keep that instead.
  void setPackedSource(std::shared_ptr<const PackedRows> rows) { m_packed = std::move(rows); }
  const std::shared_ptr<const PackedRows>& packedSource() const { return m_packed; }

  // How many tensors share this one's elements (its packed rows when it has no others).
  long storageUseCount() const;
  bool valid() const { return m_data != nullptr || m_strings != nullptr || m_packed != nullptr; }
  DType dtype() const { return m_dtype; }
  void setDType(DType t) { m_dtype = t; }  // same storage class only
  Storage storage() const { return storageOf(m_dtype); }
  const Shape& shape() const { return m_shape; }
  int rank() const { return static_cast<int>(m_shape.size()); }
  int64_t dim(int i) const { return m_shape[static_cast<size_t>(i)]; }
  int64_t numel() const { return shapeNumel(m_shape); }

  float* f32() { return static_cast<float*>(m_data); }
  const float* f32() const { return static_cast<const float*>(m_data); }
  int32_t* i32() { return static_cast<int32_t*>(m_data); }
  const int32_t* i32() const { return static_cast<const int32_t*>(m_data); }
  uint8_t* b8() { return static_cast<uint8_t*>(m_data); }
  const uint8_t* b8() const { return static_cast<const uint8_t*>(m_data); }
  const std::vector<std::string>& str() const { return *m_strings; }

  // Element i read as a double / written from a double, whatever the storage.
  double at(int64_t i) const;
  // The elements as fp16 when every value is exactly representable (weights stored as fp16),
  // made on first request and shared by every copy of this tensor; null otherwise. Matrix-vector
  // products read these to halve their memory traffic. Only for tensors marked at load.
  const uint16_t* halfCopy() const;
  void enableHalfCopy();
  void set(int64_t i, double v);
  Tensor clone() const;

 private:
  DType m_dtype = DType::Fp32;
  Shape m_shape;
  std::shared_ptr<void> m_owner;
  void* m_data = nullptr;
  std::shared_ptr<std::vector<std::string>> m_strings;
  struct HalfCache;
  std::shared_ptr<HalfCache> m_half;
  std::shared_ptr<const PackedRows> m_packed;
};

// Frees the large buffers kept for reuse between ops (after loading, which leaves the
// temporaries of folded constants there; the next prediction refills the pool).
void releasePooledBuffers();

float halfToFloat(uint16_t h);
uint16_t floatToHalf(float f);  // round to nearest even
float roundToHalf(float f);
// Bulk forms of the two conversions, giving the same values (a NaN stays a NaN, its payload
// aside). Half-float caches cross the model interface at every decoder step, so these use the
// processor's conversion instructions when it has them.
void halfToFloat(const uint16_t* in, float* out, size_t n);
void floatToHalf(const float* in, uint16_t* out, size_t n);
// floatToHalf for values that should all be half-precision values already (weights decoded
// from fp16): false, with `out` partly written, as soon as one of them is not (a NaN is not).
bool floatToHalfExact(const float* in, uint16_t* out, size_t n);
// Rounds every value in place to the nearest half-precision value, as roundToHalf does.
void roundToHalf(float* values, size_t n);

}  // namespace sonvexa::runtime
