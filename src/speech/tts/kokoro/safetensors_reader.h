#pragma once
// A bounded reader of safetensors files: an 8-byte little-endian header length, a JSON header
// naming each tensor's type, shape and byte range, then the data. Every length, offset and
// shape is checked against the file before any byte is used.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "speech/foundation/result.h"

namespace sonvexa::tts {

enum class SafetensorsError { Truncated, BadHeader, BadTensor, UnsupportedType, NotFound };

struct SafetensorsTensor {
  std::string dtype;  // "F32", "F16", "BF16", "I32", "I64", ...
  std::vector<int64_t> shape;
  uint64_t begin = 0, end = 0;  // byte range inside the data section
  int64_t count() const;
};

class SafetensorsFile {
 public:
  static constexpr uint64_t kMaxHeaderBytes = uint64_t{100} << 20;

  static Result<SafetensorsFile> parse(std::string bytes);
  static Result<SafetensorsFile> load(const std::filesystem::path& file);
  // For a reader with rules of its own: the caller has already checked every tensor's range
  // against the data section that starts at `dataStart`.
  static SafetensorsFile fromChecked(std::string bytes, uint64_t dataStart,
                                     std::map<std::string, SafetensorsTensor> tensors);
  // The tensor's own bytes, inside the data section.
  std::string_view bytesOf(const SafetensorsTensor& tensor) const {
    return std::string_view(m_bytes).substr(m_dataStart + tensor.begin, tensor.end - tensor.begin);
  }

  const std::map<std::string, SafetensorsTensor>& tensors() const { return m_tensors; }
  const std::map<std::string, std::string>& metadata() const { return m_metadata; }
  // The tensor's values as 32-bit floats (F32, F16 and BF16 tensors).
  Result<std::vector<float>> floats(const std::string& name) const;
  // The values of an I32 tensor.
  Result<std::vector<int32_t>> int32s(const std::string& name) const;

 private:
  std::string m_bytes;
  uint64_t m_dataStart = 0;
  std::map<std::string, SafetensorsTensor> m_tensors;
  std::map<std::string, std::string> m_metadata;
};

}  // namespace sonvexa::tts
