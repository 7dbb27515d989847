#include "speech/foundation/ml/runtime/weight_blob.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <new>

namespace sonvexa::runtime {
namespace {

constexpr uint32_t kSentinel = 0xDEADBEEFu;
constexpr uint32_t kVersion = 2;
constexpr uint64_t kRecordSize = 64;

uint32_t readU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

uint64_t readU64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

RuntimeError bad(const std::string& what) {
  return runtimeError(RuntimeErrorCode::MalformedWeights, "weight file: " + what);
}

}  // namespace

std::optional<BlobDataType> blobTypeFor(DType t) {
  switch (t) {
    case DType::Fp16: return BlobDataType::Float16;
    case DType::Fp32: return BlobDataType::Float32;
    case DType::UInt8: return BlobDataType::UInt8;
    case DType::Int8: return BlobDataType::Int8;
    case DType::Bf16: return BlobDataType::BFloat16;
    case DType::Int16: return BlobDataType::Int16;
    case DType::UInt16: return BlobDataType::UInt16;
    case DType::Int4: return BlobDataType::Int4;
    case DType::UInt1: return BlobDataType::UInt1;
    case DType::UInt2: return BlobDataType::UInt2;
    case DType::UInt4: return BlobDataType::UInt4;
    case DType::UInt3: return BlobDataType::UInt3;
    case DType::UInt6: return BlobDataType::UInt6;
    case DType::Int32: return BlobDataType::Int32;
    case DType::UInt32: return BlobDataType::UInt32;
    default: return std::nullopt;
  }
}

Outcome<std::shared_ptr<WeightBlob>> WeightBlob::open(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bad("cannot open " + file.filename().string());
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return bad(file.filename().string() + " is not a regular file");
  }
  std::shared_ptr<WeightBlob> blob(new WeightBlob());
  blob->m_size = static_cast<uint64_t>(st.st_size);
  if (blob->m_size > 0) {
    void* m = ::mmap(nullptr, blob->m_size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (m == MAP_FAILED) {
      ::close(fd);
      return bad("cannot map " + file.filename().string());
    }
    blob->m_map = m;
    blob->m_base = static_cast<const uint8_t*>(m);
  }
  ::close(fd);
  SONVEXA_TRY(blob->readHeader());
  return blob;
}

Outcome<std::shared_ptr<WeightBlob>> WeightBlob::fromBytes(std::span<const uint8_t> bytes) {
  std::shared_ptr<WeightBlob> blob(new WeightBlob());
  blob->m_copy.assign(bytes.begin(), bytes.end());
  blob->m_base = blob->m_copy.data();
  blob->m_size = blob->m_copy.size();
  SONVEXA_TRY(blob->readHeader());
  return blob;
}

WeightBlob::~WeightBlob() {
  if (m_map) ::munmap(m_map, m_size);
}

Status WeightBlob::readHeader() {
  if (m_size < kRecordSize) return bad("shorter than its header");
  m_count = readU32(m_base);
  const uint32_t version = readU32(m_base + 4);
  if (version != kVersion) return bad("storage version " + std::to_string(version) + " (only version 2 is read)");
  return Ok{};
}

Outcome<std::span<const uint8_t>> WeightBlob::data(uint64_t metadataOffset, DType dtype, int64_t numel) const {
  const std::string at = " (blob at offset " + std::to_string(metadataOffset) + ")";
  if (metadataOffset < kRecordSize || metadataOffset % 64 != 0) return bad("misplaced blob offset" + at);
  if (metadataOffset > m_size || m_size - metadataOffset < kRecordSize)
    return bad("blob offset past the end of the file" + at);
  const uint8_t* meta = m_base + metadataOffset;
  if (readU32(meta) != kSentinel) return bad("bad sentinel" + at);
  const uint32_t stored = readU32(meta + 4);
  const auto expected = blobTypeFor(dtype);
  if (!expected) return bad("element type " + std::string(dtypeName(dtype)) + " cannot be stored" + at);
  if (stored != static_cast<uint32_t>(*expected))
    return bad("stored type " + std::to_string(stored) + " differs from the declared " + std::string(dtypeName(dtype)) +
               at);
  const uint64_t sizeInBytes = readU64(meta + 8);
  const uint64_t dataOffset = readU64(meta + 16);
  const int bits = dtypeBits(dtype);
  if (numel < 0) return bad("negative element count" + at);
  // The padding field means something only for sub-byte types; converters leave whatever was in
  // memory there (and in the reserved fields) for whole-byte types, so neither is read then.
  if (bits >= 8) {
    if (sizeInBytes / static_cast<uint64_t>(bits / 8) != static_cast<uint64_t>(numel) ||
        sizeInBytes % static_cast<uint64_t>(bits / 8) != 0)
      return bad("size " + std::to_string(sizeInBytes) + " bytes does not hold " + std::to_string(numel) + " elements" +
                 at);
  } else {
    const uint64_t paddingBits = readU64(meta + 24);
    if (paddingBits >= 8) return bad("padding of 8 bits or more" + at);
    if (sizeInBytes > (uint64_t{1} << 60) || sizeInBytes * 8 < paddingBits ||
        (sizeInBytes * 8 - paddingBits) != static_cast<uint64_t>(numel) * static_cast<uint64_t>(bits))
      return bad("size " + std::to_string(sizeInBytes) + " bytes does not hold " + std::to_string(numel) +
                 " elements of " + std::to_string(bits) + " bits" + at);
  }
  if (dataOffset % 64 != 0 || dataOffset < metadataOffset + kRecordSize) return bad("misplaced data offset" + at);
  if (dataOffset > m_size || m_size - dataOffset < sizeInBytes) return bad("data runs past the end of the file" + at);
  return std::span<const uint8_t>(m_base + dataOffset, sizeInBytes);
}

namespace {

// Decoded blobs are mostly integers a decompression op reads once. From the pool of run-time
// buffers they would stay resident until loading ends (a palettised model's indices came to a
// sixth of its file); fresh pages for each cost a fault apiece. So the largest one freed is
// kept, one at most, for the next blob it fits: a model's matrices come in a few sizes.
class DecodeScratch {
 public:
  static std::shared_ptr<void> take(size_t bytes, void*& data) {
    void* p = nullptr;
    size_t size = bytes;
    {
      std::lock_guard<std::mutex> lock(mutex());
      Slot& s = slot();
      if (s.p && s.size >= bytes && s.size <= 2 * bytes) {
        p = s.p;
        size = s.size;
        s = Slot{};
      }
    }
    if (!p) p = allocateStreamed(size);
    if (!p) throw std::bad_alloc();
    data = p;
    return std::shared_ptr<void>(p, [size](void* q) { give(q, size); });
  }
  static void release() {
    Slot gone;
    {
      std::lock_guard<std::mutex> lock(mutex());
      std::swap(gone, slot());
    }
    freeStreamed(gone.p, gone.size);
  }

 private:
  struct Slot {
    void* p = nullptr;
    size_t size = 0;
  };
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static Slot& slot() {
    static Slot s;
    return s;
  }
  // The larger of the two is kept; buffers the allocator serves from its heap are not.
  static void give(void* p, size_t size) {
    Slot gone{p, size};
    if (size >= kHugePageBytes) {
      std::lock_guard<std::mutex> lock(mutex());
      if (size >= slot().size) std::swap(gone, slot());
    }
    freeStreamed(gone.p, gone.size);
  }
};

Tensor decodedBuffer(DType dtype, const Shape& shape) {
  const size_t elem = storageOf(dtype) == Storage::Bool ? 1 : 4;
  // Vector kernels may read a register past the last element.
  const size_t bytes = (static_cast<size_t>(shapeNumel(shape)) * elem + 64 + 63) / 64 * 64;
  void* data = nullptr;
  std::shared_ptr<void> owner = DecodeScratch::take(bytes, data);
  return Tensor::wrap(dtype, shape, std::move(owner), data);
}

}  // namespace

void releaseDecodeBuffers() { DecodeScratch::release(); }

void WeightBlob::letGo(std::span<const uint8_t> bytes) const {
  if (!m_map || bytes.empty()) return;
  // Blobs are mostly read in file order, and reading one maps pages around it (its record, the
  // kernel's fault-around): every page from the last one let go to this blob's end goes. The
  // mapping is of the unchanged file, so a page read again later (or by another thread reading
  // a neighbour) is only read in again.
  const uint64_t page = 4096;
  const uint64_t start = static_cast<uint64_t>(bytes.data() - m_base), end = (start + bytes.size()) & ~(page - 1);
  uint64_t from = m_droppedUpTo.load(std::memory_order_relaxed);
  if (from > start) from = (start + page - 1) & ~(page - 1);  // read out of order: only its own pages
  if (end > from) {
    ::madvise(const_cast<uint8_t*>(m_base) + from, end - from, MADV_DONTNEED);
    uint64_t seen = m_droppedUpTo.load(std::memory_order_relaxed);
    while (seen < end && !m_droppedUpTo.compare_exchange_weak(seen, end, std::memory_order_relaxed)) {
    }
  }
}

void WeightBlob::letGoAll() const {
  if (!m_map) return;
  ::madvise(m_map, m_size, MADV_DONTNEED);
  m_droppedUpTo.store(0, std::memory_order_relaxed);
}

const uint8_t* WeightBlob::letGoPages(const uint8_t* from, const uint8_t* to) const {
  if (!m_map) return from;
  const uint64_t page = 4096;
  const uint64_t begin = (static_cast<uint64_t>(from - m_base) + page - 1) & ~(page - 1);
  const uint64_t end = static_cast<uint64_t>(to - m_base) & ~(page - 1);
  if (end <= begin) return from;
  ::madvise(const_cast<uint8_t*>(m_base) + begin, end - begin, MADV_DONTNEED);
  return m_base + end;
}

Outcome<Tensor> WeightBlob::tensor(uint64_t metadataOffset, DType dtype, const Shape& shape) const {
  for (int64_t d : shape)
    if (d < 0) return bad("a stored constant needs a known shape");
  const int64_t numel = shapeNumel(shape);
  auto bytes = data(metadataOffset, dtype, numel);
  if (!bytes) return bytes.error();
  Tensor t = decodedBuffer(dtype, shape);
  const int bits = dtypeBits(dtype);
  if (bits < 8) {
    unpackBits(bytes->data(), numel, bits, dtype == DType::Int4, t.i32());
  } else {
    decodeElements(bytes->data(), dtype, numel, t);
  }
  letGo(*bytes);
  return t;
}

namespace {

// Whole bytes of a width that divides a byte, low elements first. The width and signedness are
// constants here so the loop vectorises: a palettised model holds hundreds of millions of
// indices, and with them as variables this loop was a fifth of its load.
template <int kBits, bool kSigned>
void unpackWholeBytes(const uint8_t* src, int64_t bytes, int32_t* out) {
  constexpr int kPer = 8 / kBits;
  constexpr uint32_t kMask = (1u << kBits) - 1;
  for (int64_t b = 0; b < bytes; ++b) {
    const uint32_t byte = src[b];
    for (int k = 0; k < kPer; ++k) {
      const uint32_t v = (byte >> (k * kBits)) & kMask;
      // Sign extension by shifts: the value's top bit moved to bit 31 and back.
      out[b * kPer + k] = kSigned ? static_cast<int32_t>(v << (32 - kBits)) >> (32 - kBits) : static_cast<int32_t>(v);
    }
  }
}

template <int kBits>
void unpackWholeBytes(const uint8_t* src, int64_t bytes, bool isSigned, int32_t* out) {
  if (isSigned) unpackWholeBytes<kBits, true>(src, bytes, out);
  else unpackWholeBytes<kBits, false>(src, bytes, out);
}

}  // namespace

void unpackBits(const uint8_t* src, int64_t count, int bits, bool isSigned, int32_t* out) {
  // Widths that divide a byte never straddle one: each byte gives 8 / bits elements, low first.
  // (A palettised model holds hundreds of millions of indices; bit by bit took most of its load.)
  if (bits == 1 || bits == 2 || bits == 4 || bits == 8) {
    const int per = 8 / bits;
    const uint32_t mask = (1u << bits) - 1;
    const int32_t sign = isSigned ? 1 << (bits - 1) : 0;
    const auto value = [&](uint32_t v) {
      return sign && (v & static_cast<uint32_t>(sign)) ? static_cast<int32_t>(v) - (sign << 1)
                                                       : static_cast<int32_t>(v);
    };
    const int64_t whole = count / per;
    switch (bits) {
      case 1: unpackWholeBytes<1>(src, whole, isSigned, out); break;
      case 2: unpackWholeBytes<2>(src, whole, isSigned, out); break;
      case 4: unpackWholeBytes<4>(src, whole, isSigned, out); break;
      default: unpackWholeBytes<8>(src, whole, isSigned, out); break;
    }
    for (int64_t i = whole * per; i < count; ++i)
      out[i] = value((static_cast<uint32_t>(src[i / per]) >> ((i % per) * bits)) & mask);
    return;
  }
  for (int64_t i = 0; i < count; ++i) {
    const uint64_t bit = static_cast<uint64_t>(i) * static_cast<uint64_t>(bits);
    uint32_t v = 0;
    for (int b = 0; b < bits; ++b) {
      const uint64_t at = bit + static_cast<uint64_t>(b);
      v |= static_cast<uint32_t>((src[at >> 3] >> (at & 7)) & 1u) << b;
    }
    int32_t s = static_cast<int32_t>(v);
    if (isSigned && (v >> (bits - 1)) & 1u) s -= 1 << bits;
    out[i] = s;
  }
}

void decodeElements(const uint8_t* src, DType dtype, int64_t count, Tensor& out) {
  const size_t n = static_cast<size_t>(count);
  switch (dtype) {
    case DType::Fp32: std::memcpy(out.f32(), src, n * 4); break;
    case DType::Fp16:
      // Blob data starts on 64 bytes; bytes from anywhere else may not be aligned for halves.
      if (reinterpret_cast<uintptr_t>(src) % alignof(uint16_t) == 0) {
        halfToFloat(reinterpret_cast<const uint16_t*>(src), out.f32(), n);
        break;
      }
      for (size_t i = 0; i < n; ++i) {
        uint16_t h;
        std::memcpy(&h, src + 2 * i, 2);
        out.f32()[i] = halfToFloat(h);
      }
      break;
    case DType::Bf16:
      for (size_t i = 0; i < n; ++i) {
        uint16_t h;
        std::memcpy(&h, src + 2 * i, 2);
        const uint32_t bitsv = static_cast<uint32_t>(h) << 16;
        std::memcpy(out.f32() + i, &bitsv, 4);
      }
      break;
    case DType::Int8:
      for (size_t i = 0; i < n; ++i) out.i32()[i] = static_cast<int8_t>(src[i]);
      break;
    case DType::UInt8:
      for (size_t i = 0; i < n; ++i) out.i32()[i] = src[i];
      break;
    case DType::Int16:
      for (size_t i = 0; i < n; ++i) {
        int16_t v;
        std::memcpy(&v, src + 2 * i, 2);
        out.i32()[i] = v;
      }
      break;
    case DType::UInt16:
      for (size_t i = 0; i < n; ++i) {
        uint16_t v;
        std::memcpy(&v, src + 2 * i, 2);
        out.i32()[i] = v;
      }
      break;
    case DType::Int32:
    case DType::UInt32:
      // uint32 values past int32's range wrap; they only occur as shapes, which are checked.
      std::memcpy(out.i32(), src, n * 4);
      break;
    default: break;
  }
}

}  // namespace sonvexa::runtime
