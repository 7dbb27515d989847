// Small PocketTTS language-pack files written by the tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace pocket_test {

// Builds small language-pack files as byte strings and puts them on disk. The builders return
// their bytes without touching the file system; writeBytes does the writing, and writeConstants
// uses it to lay out a whole folder. A voice goes from float and offset bytes, through a JSON
// header with matching byte ranges, into the safetensors layout, and the tokenizer is assembled as
// protobuf fields from varints. Nothing is shared between calls.
inline void writeBytes(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string floatBytes(const std::vector<float>& values) {
  std::string s(values.size() * 4, '\0');
  // An empty vector may hand out a null pointer, which memcpy must not receive even for zero
  // bytes.
  if (!values.empty()) std::memcpy(s.data(), values.data(), s.size());
  return s;
}

inline std::string u64le(uint64_t v) {
  std::string s(8, '\0');
  for (int i = 0; i < 8; ++i) s[static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

// A safetensors file from a header text and the data section.
inline std::string safetensors(const std::string& header, const std::string& data = {}) {
  return u64le(header.size()) + header + data;
}

// A voice file of `layers` layers of T positions: cache values layer*1000 + index (mod 997),
// offsets 10 + layer.
inline std::string voiceFile(int layers, int64_t t, bool sameOffset = false) {
  std::string header = "{";
  std::string data;
  // Matches the shape [2,1,t,16,64] in the header: t = 2 gives 4096 floats, or 16384 bytes.
  const int64_t values = 2 * t * 16 * 64;
  for (int i = 0; i < layers; ++i) {
    std::vector<float> cache(static_cast<size_t>(values));
    // The remainder stays below 1000, so layers never share a value: layer 0 holds 0 to 996, layer
    // 1 holds 1000 to 1996.
    for (int64_t k = 0; k < values; ++k) cache[static_cast<size_t>(k)] = static_cast<float>(i * 1000 + k % 997);
    // Ranges count from the start of the data section, not of the file, and the end is exclusive.
    const size_t begin = data.size();
    data += floatBytes(cache);
    if (i) header += ",";
    header += "\"transformer.layers." + std::to_string(i) + ".self_attn/cache\":{\"dtype\":\"F32\",\"shape\":[2,1," +
              std::to_string(t) + ",16,64],\"data_offsets\":[" + std::to_string(begin) + "," +
              std::to_string(data.size()) + "]},";
    const size_t ob = data.size();
    data += u64le(static_cast<uint64_t>(sameOffset ? 10 : 10 + i));
    header += "\"transformer.layers." + std::to_string(i) + ".self_attn/offset\":{\"dtype\":\"I64\",\"shape\":[1]," +
              "\"data_offsets\":[" + std::to_string(ob) + "," + std::to_string(data.size()) + "]}";
  }
  header += "}";
  return safetensors(header, data);
}

inline std::string varint(uint64_t v) {
  std::string out;
  // The body runs at least once, so 0 still yields one byte; 300 becomes AC 02.
  do {
    uint8_t b = v & 0x7F;
    v >>= 7;
    if (v) b |= 0x80;
    out.push_back(static_cast<char>(b));
  } while (v);
  return out;
}

// A SentencePiece model of the given pieces (normal type, score -1 each).
inline std::string tokenizerModel(const std::vector<std::string>& pieces) {
  std::string m;
  for (const auto& text : pieces) {
    std::string p = varint((1 << 3) | 2) + varint(text.size()) + text;
    float score = -1.0f;
    uint32_t bits = 0;
    std::memcpy(&bits, &score, 4);
    p += varint((2 << 3) | 5);
    for (int i = 0; i < 4; ++i) p.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
    p += varint((3 << 3) | 0) + varint(1);
    m += varint((1 << 3) | 2) + varint(p.size()) + p;
  }
  return m;
}

// A complete constants folder below `root`.
inline void writeConstants(const std::filesystem::path& root, int tableRows = 3) {
  const auto folder = root / "constants_bin";
  writeBytes(folder / "bos_emb.bin", floatBytes(std::vector<float>(32, 0.5f)));
  std::vector<float> table(static_cast<size_t>(tableRows) * 1024);
  // The division is done on integers before the cast, so 1023 gives 0 and 1024 gives 1: each row
  // holds its own number.
  for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<float>(i / 1024);
  writeBytes(folder / "text_embed_table.bin", floatBytes(table));
  writeBytes(folder / "tokenizer.model", tokenizerModel({"<unk>", "\u2581", "a", "b"}));
}

}  // namespace pocket_test
