/*
 * Parses a safetensors file held in memory and hands out its tensors as numbers. parse() reads the
 * header length, then the JSON header, and checks each tensor's type, shape and byte range before
 * recording it. The file's bytes stay in one string and tensors hold only offsets into its data
 * section, so floats() and int32s() copy values out on request. Those two do no range checks of
 * their own and depend on the ones made when the object was built.
 */
#include "speech/tts/kokoro/safetensors_reader.h"

#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

#include "speech/foundation/ml/float16.h"
#include "speech/tts/kokoro/kokoro_vocab.h"

namespace sonvexa::tts {

namespace {

// Bytes per element; 0 stands for an unknown type, which parse() turns into an error.
int elementBytes(const std::string& dtype) {
  if (dtype == "F64" || dtype == "I64" || dtype == "U64") return 8;
  if (dtype == "F32" || dtype == "I32" || dtype == "U32") return 4;
  if (dtype == "F16" || dtype == "BF16" || dtype == "I16" || dtype == "U16") return 2;
  if (dtype == "I8" || dtype == "U8" || dtype == "BOOL" || dtype == "F8_E4M3" || dtype == "F8_E5M2") return 1;
  return 0;
}

}  // namespace

// An empty shape gives 1, the single value of a scalar, and a zero dimension gives 0. For parsed
// files the product cannot overflow, since parse() limits it to 2^40.
int64_t SafetensorsTensor::count() const {
  int64_t n = 1;
  for (int64_t d : shape) n *= d;
  return n;
}

Result<SafetensorsFile> SafetensorsFile::load(const std::filesystem::path& file) {
  auto bytes = readWholeFile(file);
  if (!bytes) return fail(bytes.error());
  return parse(std::move(*bytes));
}

// Checks nothing itself and leaves the metadata empty. Tensor offsets must be relative to
// dataStart, not to the start of the bytes.
SafetensorsFile SafetensorsFile::fromChecked(std::string bytes, uint64_t dataStart,
                                             std::map<std::string, SafetensorsTensor> tensors) {
  SafetensorsFile out;
  out.m_bytes = std::move(bytes);
  out.m_dataStart = dataStart;
  out.m_tensors = std::move(tensors);
  return out;
}

Result<SafetensorsFile> SafetensorsFile::parse(std::string bytes) {
  if (bytes.size() < 8)
    return fail(SafetensorsError::Truncated, "safetensors file shorter than its 8-byte header length");
  uint64_t headerLength = 0;
  // Builds the length from the highest byte down, whatever the host's byte order: bytes 10 01
  // followed by zeros (hex) give 1, then 1 * 256 + 16 = 272. The unsigned cast keeps a byte of
  // 0x80 or more from being sign-extended over the upper bits.
  for (int i = 7; i >= 0; --i)
    headerLength = (headerLength << 8) | static_cast<unsigned char>(bytes[static_cast<size_t>(i)]);
  // Refuses more than 100 MiB before any JSON is parsed.
  if (headerLength > kMaxHeaderBytes)
    return fail(SafetensorsError::BadHeader,
                "safetensors header of " + std::to_string(headerLength) + " bytes is too large");
  // The subtraction cannot wrap, because fewer than 8 bytes were refused above.
  if (headerLength > bytes.size() - 8)
    return fail(SafetensorsError::Truncated, "safetensors header reaches past the end of the file");
  SafetensorsFile out;
  out.m_dataStart = 8 + headerLength;
  const uint64_t dataBytes = bytes.size() - out.m_dataStart;
  // With exceptions turned off, malformed JSON comes back as a discarded value, which is tested
  // next.
  nlohmann::json header = nlohmann::json::parse(
      bytes.begin() + 8, bytes.begin() + static_cast<std::ptrdiff_t>(out.m_dataStart), nullptr, false);
  if (header.is_discarded() || !header.is_object())
    return fail(SafetensorsError::BadHeader, "safetensors header is not a JSON object");
  for (auto it = header.begin(); it != header.end(); ++it) {
    const std::string& name = it.key();
    const auto& entry = it.value();
    // A reserved key that describes the file and not a tensor; values in it that are not strings
    // are passed over.
    if (name == "__metadata__") {
      if (!entry.is_object()) return fail(SafetensorsError::BadHeader, "safetensors metadata is not an object");
      for (auto m = entry.begin(); m != entry.end(); ++m)
        if (m.value().is_string()) out.m_metadata[m.key()] = m.value().get<std::string>();
      continue;
    }
    // Puts the tensor's name in front of each reason, so the message shows which entry was
    // refused.
    const auto bad = [&](const std::string& why) {
      return fail(SafetensorsError::BadTensor, "safetensors tensor '" + name + "': " + why);
    };
    if (!entry.is_object()) return bad("entry is not an object");
    SafetensorsTensor t;
    const auto dtype = entry.find("dtype");
    const auto shape = entry.find("shape");
    const auto offsets = entry.find("data_offsets");
    if (dtype == entry.end() || !dtype->is_string()) return bad("no dtype");
    if (shape == entry.end() || !shape->is_array()) return bad("no shape");
    if (offsets == entry.end() || !offsets->is_array() || offsets->size() != 2) return bad("no data_offsets pair");
    t.dtype = dtype->get<std::string>();
    const int eb = elementBytes(t.dtype);
    if (eb == 0) return bad("unknown dtype " + t.dtype);
    uint64_t count = 1;
    for (const auto& d : *shape) {
      if (!d.is_number_unsigned()) return bad("shape holds a value that is not a non-negative integer");
      const uint64_t v = d.get<uint64_t>();
      // Divides instead of multiplying so the test itself cannot overflow. With count at 2^30 and
      // v at 2048 the limit is 2^29, so the shape is refused. A zero dimension skips the division,
      // and the cap leaves room for the multiplication by up to 8 bytes below.
      if (v != 0 && count > (uint64_t{1} << 40) / v) return bad("shape too large");
      count *= v;
      t.shape.push_back(static_cast<int64_t>(v));
    }
    if (!(*offsets)[0].is_number_unsigned() || !(*offsets)[1].is_number_unsigned())
      return bad("offsets are not integers");
    t.begin = (*offsets)[0].get<uint64_t>();
    t.end = (*offsets)[1].get<uint64_t>();
    // Also keeps the next subtraction from wrapping, as begin is known not to exceed end.
    if (t.begin > t.end || t.end > dataBytes) return bad("data range lies outside the file");
    // The range must fit exactly: an F32 tensor of [510, 256] needs 522240 bytes. The readers size
    // their copies from the shape and rely on this.
    if (t.end - t.begin != count * static_cast<uint64_t>(eb)) return bad("data range does not match the shape");
    out.m_tensors[name] = std::move(t);
  }
  // Tensors store offsets rather than pointers, so moving the bytes leaves them valid.
  out.m_bytes = std::move(bytes);
  return out;
}

// Widens both half-precision forms to 32 bits; integer and F64 tensors are refused rather than
// converted.
Result<std::vector<float>> SafetensorsFile::floats(const std::string& name) const {
  auto it = m_tensors.find(name);
  if (it == m_tensors.end()) return fail(SafetensorsError::NotFound, "safetensors tensor '" + name + "' not found");
  const SafetensorsTensor& t = it->second;
  const char* p = m_bytes.data() + m_dataStart + t.begin;
  const auto n = static_cast<size_t>(t.count());
  std::vector<float> out(n);
  if (t.dtype == "F32") {
    std::memcpy(out.data(), p, n * 4);
  } else if (t.dtype == "F16" || t.dtype == "BF16") {
    for (size_t i = 0; i < n; ++i) {
      uint16_t h;
      // Copied through memcpy because the data follows a header of arbitrary length and may not be
      // aligned.
      std::memcpy(&h, p + i * 2, 2);
      if (t.dtype == "F16") {
        out[i] = halfToFloat(h);
      } else {
        // BF16 is the upper half of a 32-bit float, so a shift is enough: 0x3F80 becomes
        // 0x3F800000, which is 1.0.
        const uint32_t bits = static_cast<uint32_t>(h) << 16;
        std::memcpy(&out[i], &bits, 4);
      }
    }
  } else {
    return fail(SafetensorsError::UnsupportedType,
                "safetensors tensor '" + name + "' is " + t.dtype + ", not a float type");
  }
  return out;
}

Result<std::vector<int32_t>> SafetensorsFile::int32s(const std::string& name) const {
  auto it = m_tensors.find(name);
  if (it == m_tensors.end()) return fail(SafetensorsError::NotFound, "safetensors tensor '" + name + "' not found");
  const SafetensorsTensor& t = it->second;
  if (t.dtype != "I32")
    return fail(SafetensorsError::UnsupportedType, "safetensors tensor '" + name + "' is " + t.dtype + ", not I32");
  // The open check tied the byte range to the shape, so the range holds exactly count() values.
  std::vector<int32_t> out(static_cast<size_t>(t.count()));
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!out.empty()) std::memcpy(out.data(), m_bytes.data() + m_dataStart + t.begin, out.size() * 4);
  return out;
}

}  // namespace sonvexa::tts
