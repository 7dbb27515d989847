#pragma once
// A voice: 510 rows of 256 style values, one row per phoneme count. The first 128 values of a
// row are the timbre style, the last 128 the prosody style.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "speech/foundation/result.h"

namespace sonvexa::tts {

class KokoroVoicePack {
 public:
  static constexpr int64_t kValueCount = 510 * 256;
  static constexpr int64_t kBinaryBytes = kValueCount * 4;

  // Fails with invalidVoicePack unless exactly 130560 values are given.
  static Result<KokoroVoicePack> make(std::vector<float> storage);
  // The binary form: 522240 bytes of little-endian floats, nothing else.
  static Result<KokoroVoicePack> load(const std::filesystem::path& file);
  static Result<KokoroVoicePack> fromBinary(std::string_view bytes);
  // The JSON form: keys "1" to "510", each an array of exactly 256 numbers.
  static Result<KokoroVoicePack> loadFromJSON(std::string_view json);
  // A voice snapshot in safetensors form: one float tensor of 130560 values ([510, 256] or
  // [510, 1, 256]); with several tensors, the one named "voice" or "style".
  static Result<KokoroVoicePack> loadFromSafetensors(const std::filesystem::path& file);

  std::string binaryData() const;

  struct Styles {
    std::vector<float> styleS;       // prosody half
    std::vector<float> styleTimbre;  // timbre half
  };
  // Row n - 1, clamped to 0 … 509.
  Styles slice(int64_t phonemeCount) const;

  const std::vector<float>& storage() const { return m_storage; }

 private:
  explicit KokoroVoicePack(std::vector<float> s) : m_storage(std::move(s)) {}
  std::vector<float> m_storage;
};

}  // namespace sonvexa::tts
