#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "speech/foundation/ml/runtime/tensor.h"

namespace sonvexa::runtime::test {

// Writes compiled model bundles for tests: a program text, a weight file in the blob storage
// format and a description, so the tests exercise the real loading code.
class BundleWriter {
 public:
  // Adds a float tensor to the weight file (stored as fp16 or fp32) and returns the typed
  // BLOBFILE literal that refers to it.
  std::string addWeight(DType dtype, const Shape& shape, const std::vector<float>& values);
  // Adds integer or sub-byte values (packed least-significant bit first).
  std::string addIntegers(DType dtype, const Shape& shape, const std::vector<int32_t>& values);
  // Adds raw bytes under an arbitrary metadata record (for malformed-file tests).
  uint64_t addRawBlob(uint32_t storedType, const std::vector<uint8_t>& data, uint64_t paddingBits = 0);

  std::vector<uint8_t> weightFileBytes() const;
  // Writes folder/model.mil, folder/weights/weight.bin (when weights were added),
  // folder/coremldata.bin (a description message behind a short header) and, when given,
  // folder/metadata.json.
  void write(const std::filesystem::path& folder, const std::string& program,
             const std::string& metadataJson = "") const;

  struct Feature {
    std::string name;
    DType dtype;
    std::vector<int64_t> shape;
  };
  // The description message written to coremldata.bin.
  void describe(std::vector<Feature> inputs, std::vector<Feature> outputs, std::vector<Feature> states = {});

 private:
  struct Blob {
    uint32_t type;
    std::vector<uint8_t> data;
    uint64_t paddingBits;
    uint64_t metadataOffset;
  };
  uint64_t nextOffset() const;
  std::vector<Blob> m_blobs;
  std::vector<Feature> m_inputs, m_outputs, m_states;
};

// A typed inline literal, floats in C99 hex so the text round-trips exactly.
std::string literal(DType dtype, const Shape& shape, const std::vector<double>& values);
std::string hexFloat(double v);

}  // namespace sonvexa::runtime::test
