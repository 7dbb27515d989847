#include "speech/foundation/ml/runtime/weight_blob.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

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
  if (version != kVersion)
    return bad("storage version " + std::to_string(version) + " (only version 2 is read)");
  return Ok{};
}

Outcome<std::span<const uint8_t>> WeightBlob::data(uint64_t metadataOffset, DType dtype,
                                                   int64_t numel) const {
  const std::string at = " (blob at offset " + std::to_string(metadataOffset) + ")";
  if (metadataOffset < kRecordSize || metadataOffset % 64 != 0)
    return bad("misplaced blob offset" + at);
  if (metadataOffset > m_size || m_size - metadataOffset < kRecordSize)
    return bad("blob offset past the end of the file" + at);
  const uint8_t* meta = m_base + metadataOffset;
  if (readU32(meta) != kSentinel) return bad("bad sentinel" + at);
  const uint32_t stored = readU32(meta + 4);
  const auto expected = blobTypeFor(dtype);
  if (!expected) return bad("element type " + std::string(dtypeName(dtype)) + " cannot be stored" + at);
  if (stored != static_cast<uint32_t>(*expected))
    return bad("stored type " + std::to_string(stored) + " differs from the declared " +
               std::string(dtypeName(dtype)) + at);
  const uint64_t sizeInBytes = readU64(meta + 8);
  const uint64_t dataOffset = readU64(meta + 16);
  const int bits = dtypeBits(dtype);
  if (numel < 0) return bad("negative element count" + at);
  // The padding field means something only for sub-byte types; converters leave whatever was in
  // memory there (and in the reserved fields) for whole-byte types, so neither is read then.
  if (bits >= 8) {
    if (sizeInBytes / static_cast<uint64_t>(bits / 8) != static_cast<uint64_t>(numel) ||
        sizeInBytes % static_cast<uint64_t>(bits / 8) != 0)
      return bad("size " + std::to_string(sizeInBytes) + " bytes does not hold " +
                 std::to_string(numel) + " elements" + at);
  } else {
    const uint64_t paddingBits = readU64(meta + 24);
    if (paddingBits >= 8) return bad("padding of 8 bits or more" + at);
    if (sizeInBytes > (uint64_t{1} << 60) || sizeInBytes * 8 < paddingBits ||
        (sizeInBytes * 8 - paddingBits) != static_cast<uint64_t>(numel) * static_cast<uint64_t>(bits))
      return bad("size " + std::to_string(sizeInBytes) + " bytes does not hold " +
                 std::to_string(numel) + " elements of " + std::to_string(bits) + " bits" + at);
  }
  if (dataOffset % 64 != 0 || dataOffset < metadataOffset + kRecordSize)
    return bad("misplaced data offset" + at);
  if (dataOffset > m_size || m_size - dataOffset < sizeInBytes)
    return bad("data runs past the end of the file" + at);
  return std::span<const uint8_t>(m_base + dataOffset, sizeInBytes);
}

Outcome<Tensor> WeightBlob::tensor(uint64_t metadataOffset, DType dtype, const Shape& shape) const {
  for (int64_t d : shape)
    if (d < 0) return bad("a stored constant needs a known shape");
  const int64_t numel = shapeNumel(shape);
  auto bytes = data(metadataOffset, dtype, numel);
  if (!bytes) return bytes.error();
  Tensor t = Tensor::uninitialised(dtype, shape);
  const int bits = dtypeBits(dtype);
  if (bits < 8) {
    unpackBits(bytes->data(), numel, bits, dtype == DType::Int4, t.i32());
  } else {
    decodeElements(bytes->data(), dtype, numel, t);
  }
  if (m_map) {
    // The decoded copy is what runs; let the mapped pages go so they do not add to the peak.
    const uintptr_t page = 4096;
    const uintptr_t from = (reinterpret_cast<uintptr_t>(bytes->data()) + page - 1) & ~(page - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(bytes->data()) + bytes->size()) & ~(page - 1);
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
  }
  return t;
}

void unpackBits(const uint8_t* src, int64_t count, int bits, bool isSigned, int32_t* out) {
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
    case DType::Fp32:
      std::memcpy(out.f32(), src, n * 4);
      break;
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
    default:
      break;
  }
}

}  // namespace sonvexa::runtime
