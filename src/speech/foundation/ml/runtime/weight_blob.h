#pragma once

#include <atomic>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>

#include "speech/foundation/ml/runtime/outcome.h"
#include "speech/foundation/ml/runtime/tensor.h"

namespace sonvexa::runtime {

// Blob storage data types as stored in each blob's metadata record.
enum class BlobDataType : uint32_t {
  Float16 = 1,
  Float32 = 2,
  UInt8 = 3,
  Int8 = 4,
  BFloat16 = 5,
  Int16 = 6,
  UInt16 = 7,
  Int4 = 8,
  UInt1 = 9,
  UInt2 = 10,
  UInt4 = 11,
  UInt3 = 12,
  UInt6 = 13,
  Int32 = 14,
  UInt32 = 15,
  Float8E4M3FN = 16,
  Float8E5M2 = 17,
};

std::optional<BlobDataType> blobTypeFor(DType t);

// A weight file (storage format version 2), memory-mapped read-only. Every access checks the
// metadata record's sentinel, type, size and data offset against the file before returning bytes.
class WeightBlob {
 public:
  static Outcome<std::shared_ptr<WeightBlob>> open(const std::filesystem::path& file);
  static Outcome<std::shared_ptr<WeightBlob>> fromBytes(std::span<const uint8_t> bytes);
  ~WeightBlob();
  WeightBlob(const WeightBlob&) = delete;
  WeightBlob& operator=(const WeightBlob&) = delete;

  uint32_t blobCount() const { return m_count; }
  uint64_t size() const { return m_size; }

  // The raw data of the blob whose metadata record is at `metadataOffset`, which must hold
  // `numel` elements of `dtype`. MalformedWeights on any mismatch.
  Outcome<std::span<const uint8_t>> data(uint64_t metadataOffset, DType dtype, int64_t numel) const;
  // Reads the blob as a tensor: float types become fp32, integer types int32 (sub-byte values
  // unpacked least-significant bit first).
  Outcome<Tensor> tensor(uint64_t metadataOffset, DType dtype, const Shape& shape) const;
  // Lets the mapped pages of `bytes` (a span data() gave) go, once a copy of them is what runs,
  // so that they do not add to the peak. Safe while other threads read this file.
  void letGo(std::span<const uint8_t> bytes) const;
  // Lets the whole pages in [from, to) go while a blob is still being read from `to` on (from
  // on a page boundary, or the blob's first byte); returns the boundary to pass as `from` next.
  const uint8_t* letGoPages(const uint8_t* from, const uint8_t* to) const;
  // Lets every mapped page go, after blobs were read out of order (by several threads): what
  // letGo() would have left mapped goes too, and later reads in file order let go of everything
  // behind them again.
  void letGoAll() const;

 private:
  WeightBlob() = default;
  Status readHeader();

  const uint8_t* m_base = nullptr;
  uint64_t m_size = 0;
  uint32_t m_count = 0;
  void* m_map = nullptr;
  // Pages of the mapping below this offset have been let go (see tensor()).
  mutable std::atomic<uint64_t> m_droppedUpTo{0};
  std::vector<uint8_t> m_copy;
};

// Unpacks `count` sub-byte values of `bits` width, least-significant bit first.
// Lets go of the buffer decoding keeps for the next blob (once a bundle's loading has ended).
void releaseDecodeBuffers();

void unpackBits(const uint8_t* src, int64_t count, int bits, bool isSigned, int32_t* out);
// Converts raw little-endian elements of a (non-sub-byte) type into the tensor's storage.
void decodeElements(const uint8_t* src, DType dtype, int64_t count, Tensor& out);

}  // namespace sonvexa::runtime
