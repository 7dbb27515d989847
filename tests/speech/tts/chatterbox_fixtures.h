// Small Chatterbox asset files written at test time: safetensors tables and voices, tokenizer
// JSON, and a scratch folder that removes itself.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "speech/foundation/ml/float16.h"

namespace chatterbox_test {

namespace fs = std::filesystem;

// Owns a folder for the length of a test. Copying is disabled because the destructor deletes the
// folder, so a copy going out of scope would remove it from under the original.
struct ScratchDir {
  fs::path path;
  ScratchDir() {
    std::random_device rd;
    // Random numbers in the name keep test processes that run side by side out of each other's
    // folders.
    path = fs::temp_directory_path() / ("chatterbox-test-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path);
  }
  ~ScratchDir() {
    // The error_code overload reports failure without throwing, which a destructor must not do.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
};

// Replaces the file's contents and creates missing parent folders. The temporary stream closes at
// the end of its statement, so the bytes are written out before the caller reopens or measures the
// file.
inline void writeBytes(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// The bytes are stored as given and are not checked against shape or dtype, so a test can describe
// a tensor whose parts disagree.
struct Tensor {
  std::string name;
  std::string dtype;
  std::vector<int64_t> shape;
  std::string bytes;
};

inline std::string f32Bytes(const std::vector<float>& v) {
  std::string out(v.size() * 4, '\0');
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!v.empty()) std::memcpy(out.data(), v.data(), out.size());
  return out;
}

inline std::string f16Bytes(const std::vector<float>& v) {
  std::string out;
  for (float f : v) {
    const uint16_t h = sonvexa::floatToHalf(f);
    // The low byte goes first, as safetensors stores numbers in little-endian order.
    out.push_back(static_cast<char>(h & 0xFF));
    out.push_back(static_cast<char>(h >> 8));
  }
  return out;
}

inline std::string i32Bytes(const std::vector<int32_t>& v) {
  std::string out(v.size() * 4, '\0');
  if (!v.empty()) std::memcpy(out.data(), v.data(), out.size());
  return out;
}

inline Tensor f32(std::string name, std::vector<int64_t> shape, const std::vector<float>& values) {
  return {std::move(name), "F32", std::move(shape), f32Bytes(values)};
}

// A safetensors file from a raw header text and data section.
inline std::string rawSafetensors(const std::string& header, const std::string& data = {}) {
  std::string out(8, '\0');
  const uint64_t n = header.size();
  // Writes the header length low byte first: a header of 300 bytes gives 0x2C, 0x01 and six zeros.
  for (int i = 0; i < 8; ++i) out[static_cast<size_t>(i)] = static_cast<char>((n >> (8 * i)) & 0xFF);
  return out + header + data;
}

// Lays the tensors end to end in the order given. Offsets count from the start of the data
// section, not of the file: tensors of 8 and 4 bytes get [0, 8] and [8, 12]. Names must be unique,
// since a repeated one replaces the earlier header entry.
inline std::string safetensors(const std::vector<Tensor>& tensors) {
  nlohmann::json header = nlohmann::json::object();
  std::string data;
  for (const auto& t : tensors) {
    header[t.name] = {
        {"dtype", t.dtype}, {"shape", t.shape}, {"data_offsets", {data.size(), data.size() + t.bytes.size()}}};
    data += t.bytes;
  }
  return rawSafetensors(header.dump(), data);
}

// A table whose element (r, c) is r + c / 1000, so any row read can be recognised.
inline std::vector<float> rowTagged(int64_t rows, int64_t cols, float offset = 0.0f) {
  std::vector<float> v(static_cast<size_t>(rows * cols));
  for (int64_t r = 0; r < rows; ++r)
    for (int64_t c = 0; c < cols; ++c)
      v[static_cast<size_t>(r * cols + c)] = offset + static_cast<float>(r) + static_cast<float>(c) / 1000.0f;
  return v;
}

// The defaults describe a voice that passes the dimension check, so a test overrides only the
// field it wants to break.
struct VoiceSpec {
  int condRows = 4;
  int condCols = 1024;
  int promptTokens = 3;
  int featRows = -1;  // -1: two per prompt token
  int featCols = 80;
  int embedding = 192;
};

inline std::string voiceFile(const VoiceSpec& s = {}) {
  // Follows promptTokens unless set, so changing the token count alone still gives a matching
  // voice.
  const int featRows = s.featRows < 0 ? 2 * s.promptTokens : s.featRows;
  std::vector<int32_t> tokens(static_cast<size_t>(s.promptTokens));
  for (int i = 0; i < s.promptTokens; ++i) tokens[static_cast<size_t>(i)] = 100 + i;
  std::vector<float> feat(static_cast<size_t>(featRows * s.featCols));
  for (size_t i = 0; i < feat.size(); ++i) feat[i] = 0.5f + static_cast<float>(i);
  std::vector<float> embedding(static_cast<size_t>(s.embedding));
  for (size_t i = 0; i < embedding.size(); ++i) embedding[i] = static_cast<float>(i) / 192.0f;
  return safetensors({f32("t3_cond_emb", {1, s.condRows, s.condCols}, rowTagged(s.condRows, s.condCols, 5000.0f)),
                      f32("prompt_feat", {1, featRows, s.featCols}, feat),
                      {"prompt_token", "I32", {1, s.promptTokens}, i32Bytes(tokens)},
                      f32("embedding", {1, s.embedding}, embedding)});
}

// The defaults are sizes that the dimension check accepts; one row or column less is refused.
struct TablesSpec {
  int textRows = 2454;
  int speechRows = 8194;
  int textPosRows = 256;
  int speechPosRows = 1024;
  int cols = 1024;
  bool half = false;  // F16 tables: half the bytes, for files that travel through a fake hub
};

// Text rows carry r, speech rows 10000 + r, text positions 20000 + r, speech positions 30000 + r
// (each plus column / 1000), so a sum of two rows names both.
inline std::string tablesFile(const TablesSpec& s = {}) {
  // The tags are reliable only in F32. Halves near 10000 are 8 apart, so with half set
  // neighbouring rows can become equal; use that form where only size and loading matter.
  auto table = [&](std::string name, int rows, float offset) {
    const auto values = rowTagged(rows, s.cols, offset);
    return s.half ? Tensor{std::move(name), "F16", {rows, s.cols}, f16Bytes(values)}
                  : f32(std::move(name), {rows, s.cols}, values);
  };
  return safetensors({table("text_emb", s.textRows, 0.0f), table("speech_emb", s.speechRows, 10000.0f),
                      table("text_pos_emb", s.textPosRows, 20000.0f),
                      table("speech_pos_emb", s.speechPosRows, 30000.0f)});
}

}  // namespace chatterbox_test
