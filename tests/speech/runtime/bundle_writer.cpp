/*
 * Builds model bundles for tests: weight blobs, the literals that refer to them and a description
 * encoded by hand as protobuf. addWeight and addIntegers turn values into bytes and hand them to
 * addRawBlob, which fixes the offset that goes into the returned text. The caller puts that text
 * into the program, may call describe, and finishes with write. Blobs are only ever appended, so
 * an offset handed out early still fits the file that weightFileBytes lays out later.
 */
#include "bundle_writer.h"

#include <cstdio>
#include <cstring>
#include <fstream>

#include "speech/foundation/ml/runtime/weight_blob.h"

namespace sonvexa::runtime::test {
namespace {

// Copies in the host's byte order, and memcpy allows any alignment. The vector must already reach
// past at.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
void put64(std::vector<uint8_t>& b, size_t at, uint64_t v) { std::memcpy(b.data() + at, &v, 8); }

// Protobuf varint: seven bits per byte, lowest first, with the top bit set while more follow. 300
// becomes 0xAC 0x02.
void varint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out += static_cast<char>((v & 0x7F) | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
}

// Writes a length-delimited field, wire type 2. The length comes before the content, so nested
// messages must be complete strings before they are passed in.
void field(std::string& out, uint32_t number, const std::string& payload) {
  varint(out, (uint64_t{number} << 3) | 2);
  varint(out, payload.size());
  out += payload;
}

uint64_t arrayEnum(DType t) {
  switch (t) {
    case DType::Fp16: return 65552;
    case DType::Int32: return 131104;
    default: return 65568;
  }
}

std::string feature(const BundleWriter::Feature& f, bool state) {
  std::string arr;
  std::string dims;
  // The dimensions are packed into one field. An unknown, negative one is written as 1; cast
  // directly, it would become a huge unsigned number.
  for (int64_t d : f.shape) varint(dims, static_cast<uint64_t>(d < 0 ? 1 : d));
  field(arr, 1, dims);
  // Key for field 2 with wire type 0, a plain varint, which is why field() is not used.
  varint(arr, (2 << 3) | 0);
  varint(arr, arrayEnum(f.dtype));
  std::string type;
  // A state has its array wrapped in one more message and uses another field number than an input
  // or output.
  if (state) {
    std::string st;
    field(st, 1, arr);
    field(type, 8, st);
  } else {
    field(type, 5, arr);
  }
  std::string out;
  field(out, 1, f.name);
  field(out, 3, type);
  return out;
}

}  // namespace

std::string hexFloat(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%a", v);
  return buf;
}

// Values are written as one flat list whatever the rank, so shape {2, 2} gives four numbers in a
// single pair of brackets. An empty shape is a scalar and gets no brackets. The number of values
// is not compared with the shape.
std::string literal(DType dtype, const Shape& shape, const std::vector<double>& values) {
  std::string dims;
  for (size_t i = 0; i < shape.size(); ++i) dims += (i ? ", " : "") + std::to_string(shape[i]);
  std::string body;
  const bool scalar = shape.empty();
  if (!scalar) body += "[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) body += ", ";
    if (dtype == DType::Bool) body += values[i] != 0 ? "true" : "false";
    else if (isFloat(dtype)) body += hexFloat(values[i]);
    else body += std::to_string(static_cast<long long>(values[i]));
  }
  if (!scalar) body += "]";
  return "tensor<" + std::string(dtypeName(dtype)) + ", [" + dims + "]>(" + body + ")";
}

uint64_t BundleWriter::nextOffset() const {
  if (m_blobs.empty()) return 64;
  const Blob& last = m_blobs.back();
  const uint64_t end = last.metadataOffset + 64 + last.data.size();
  // Rounds up to a multiple of 64. A blob at 64 with 10 data bytes ends at 64 + 64 + 10 = 138, so
  // the next record starts at 192.
  return (end + 63) / 64 * 64;
}

uint64_t BundleWriter::addRawBlob(uint32_t storedType, const std::vector<uint8_t>& data, uint64_t paddingBits) {
  // The offset is taken before the push, while the last blob is still the previous one. It points
  // to the 64-byte record, and the data follows directly after it.
  Blob b{storedType, data, paddingBits, nextOffset()};
  m_blobs.push_back(b);
  return b.metadataOffset;
}

// Fp16 values are converted one by one and stored low byte first; for another dtype the 32-bit
// floats are copied as they are. dtype must have a blob type, since the result of blobTypeFor is
// dereferenced directly.
std::string BundleWriter::addWeight(DType dtype, const Shape& shape, const std::vector<float>& values) {
  std::vector<uint8_t> data;
  if (dtype == DType::Fp16) {
    for (float v : values) {
      const uint16_t h = floatToHalf(v);
      data.push_back(static_cast<uint8_t>(h & 0xFF));
      data.push_back(static_cast<uint8_t>(h >> 8));
    }
  } else {
    data.resize(values.size() * 4);
    std::memcpy(data.data(), values.data(), data.size());
  }
  const uint64_t off = addRawBlob(static_cast<uint32_t>(*blobTypeFor(dtype)), data);
  std::string dims;
  for (size_t i = 0; i < shape.size(); ++i) dims += (i ? ", " : "") + std::to_string(shape[i]);
  return "tensor<" + std::string(dtypeName(dtype)) + ", [" + dims +
         "]>(BLOBFILE(path = string(\"@model_path/weights/weight.bin\"), offset = uint64(" + std::to_string(off) +
         ")))";
}

std::string BundleWriter::addIntegers(DType dtype, const Shape& shape, const std::vector<int32_t>& values) {
  const int bits = dtypeBits(dtype);
  std::vector<uint8_t> data;
  uint64_t padding = 0;
  if (bits < 8) {
    // Three 3-bit values need 9 bits: (9 + 7) / 8 gives 2 bytes, and 16 - 9 leaves 7 padding bits.
    // The padding is recorded so that a reader can tell how many values there are.
    const uint64_t totalBits = values.size() * static_cast<uint64_t>(bits);
    data.assign((totalBits + 7) / 8, 0);
    padding = data.size() * 8 - totalBits;
    for (size_t i = 0; i < values.size(); ++i) {
      // Keeps the low bits only, so negative values stay in two's complement: -1 in 4 bits is 15.
      const uint32_t v = static_cast<uint32_t>(values[i]) & ((1u << bits) - 1);
      for (int b = 0; b < bits; ++b) {
        // A value may cross a byte border. With 3 bits, value 2 takes bits 6 and 7 of byte 0 and
        // bit 0 of byte 1.
        const uint64_t at = i * static_cast<uint64_t>(bits) + static_cast<uint64_t>(b);
        if ((v >> b) & 1u) data[at / 8] |= static_cast<uint8_t>(1u << (at % 8));
      }
    }
  } else {
    const int bytes = bits / 8;
    for (int32_t v : values)
      for (int k = 0; k < bytes; ++k)
        data.push_back(static_cast<uint8_t>((static_cast<uint32_t>(v) >> (8 * k)) & 0xFF));
  }
  const uint64_t off = addRawBlob(static_cast<uint32_t>(*blobTypeFor(dtype)), data, padding);
  std::string dims;
  for (size_t i = 0; i < shape.size(); ++i) dims += (i ? ", " : "") + std::to_string(shape[i]);
  return "tensor<" + std::string(dtypeName(dtype)) + ", [" + dims +
         "]>(BLOBFILE(path = string(\"@model_path/weights/weight.bin\"), offset = uint64(" + std::to_string(off) +
         ")))";
}

std::vector<uint8_t> BundleWriter::weightFileBytes() const {
  std::vector<uint8_t> out(64, 0);
  put32(out, 0, static_cast<uint32_t>(m_blobs.size()));
  put32(out, 4, 2);
  for (const Blob& b : m_blobs) {
    // Growing with zeros also fills the alignment gap before this blob and the unused rest of its
    // record.
    out.resize(b.metadataOffset + 64 + b.data.size(), 0);
    put32(out, b.metadataOffset, 0xDEADBEEFu);
    put32(out, b.metadataOffset + 4, b.type);
    put64(out, b.metadataOffset + 8, b.data.size());
    // The data position is counted from the start of the file, not from the record.
    put64(out, b.metadataOffset + 16, b.metadataOffset + 64);
    put64(out, b.metadataOffset + 24, b.paddingBits);
    std::memcpy(out.data() + b.metadataOffset + 64, b.data.data(), b.data.size());
  }
  return out;
}

void BundleWriter::describe(std::vector<Feature> inputs, std::vector<Feature> outputs, std::vector<Feature> states) {
  m_inputs = std::move(inputs);
  m_outputs = std::move(outputs);
  m_states = std::move(states);
}

void BundleWriter::write(const std::filesystem::path& folder, const std::string& program,
                         const std::string& metadataJson) const {
  std::filesystem::create_directories(folder);
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // next step.
  std::ofstream(folder / "model.mil", std::ios::binary) << program;
  if (!m_blobs.empty()) {
    std::filesystem::create_directories(folder / "weights");
    const auto bytes = weightFileBytes();
    std::ofstream(folder / "weights" / "weight.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::string msg;
  // Inputs, outputs and states share one message and are told apart only by field number: 1, 10
  // and 13.
  for (const auto& f : m_inputs) field(msg, 1, feature(f, false));
  for (const auto& f : m_outputs) field(msg, 10, feature(f, false));
  for (const auto& f : m_states) field(msg, 13, feature(f, true));
  // A short header like the compiler's: a format tag, then the message length and the message.
  std::string file;
  const uint32_t tag = 0x1F6, five = 5;
  file.append(reinterpret_cast<const char*>(&tag), 4);
  file.append(reinterpret_cast<const char*>(&five), 4);
  // With these 16 bytes and the 8-byte length, the message starts at byte 32. Another 16 bytes
  // follow it, so a reader must use the length and not read to the end of the file.
  file.append(16, '\0');
  const uint64_t len = msg.size();
  file.append(reinterpret_cast<const char*>(&len), 8);
  file += msg;
  file.append(reinterpret_cast<const char*>(&tag), 4);
  file.append(12, '\0');
  std::ofstream(folder / "coremldata.bin", std::ios::binary) << file;
  if (!metadataJson.empty()) std::ofstream(folder / "metadata.json", std::ios::binary) << metadataJson;
}

}  // namespace sonvexa::runtime::test
