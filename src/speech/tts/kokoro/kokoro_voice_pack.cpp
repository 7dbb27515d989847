/*
 * Loads a voice's style table from raw floats, JSON or safetensors and picks the row that fits an
 * utterance. Each loader reduces its input to a flat vector of floats, row after row, and ends in
 * make(), which checks the number of values before a pack can exist. slice() and binaryData() rely
 * on that check and do no size tests of their own.
 */
#include "speech/tts/kokoro/kokoro_voice_pack.h"

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>

#include "speech/tts/kokoro/kokoro_types.h"
#include "speech/tts/kokoro/kokoro_vocab.h"
#include "speech/tts/kokoro/safetensors_reader.h"

namespace sonvexa::tts {

// 510 rows of 256 make 130560. The message spells that number out, so it has to follow any change
// to kValueCount.
Result<KokoroVoicePack> KokoroVoicePack::make(std::vector<float> storage) {
  if (static_cast<int64_t>(storage.size()) != kValueCount)
    return fail(KokoroErrors::invalidVoicePack("expected 130560 fp32 elements, got " + std::to_string(storage.size())));
  return KokoroVoicePack(std::move(storage));
}

Result<KokoroVoicePack> KokoroVoicePack::load(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return fail(KokoroErrors::voicePackMissing(file));
  auto bytes = readWholeFile(file);
  if (!bytes) return fail(bytes.error());
  return fromBinary(*bytes);
}

Result<KokoroVoicePack> KokoroVoicePack::fromBinary(std::string_view bytes) {
  // Tested before the total so that the division by 4 in the next message is exact: 522241 bytes
  // fail here, 522244 fail below as 130561 elements.
  if (bytes.size() % 4 != 0)
    return fail(KokoroErrors::invalidVoicePack("file size " + std::to_string(bytes.size()) +
                                               " is not a multiple of sizeof(Float)=4"));
  if (bytes.size() != static_cast<size_t>(kBinaryBytes))
    return fail(
        KokoroErrors::invalidVoicePack("expected 130560 fp32 elements, got " + std::to_string(bytes.size() / 4)));
  std::vector<float> values(bytes.size() / 4);
  // Copies the bytes as they stand, which reads the little-endian file correctly on a
  // little-endian host; memcpy also avoids any demand on the alignment of the input.
  std::memcpy(values.data(), bytes.data(), bytes.size());
  return make(std::move(values));
}

Result<KokoroVoicePack> KokoroVoicePack::loadFromJSON(std::string_view json) {
  nlohmann::json doc = nlohmann::json::parse(json, nullptr, false);
  // A bare string or number at the top level is no document, as the platform's parser sees it.
  if (doc.is_discarded() || doc.is_primitive())
    return fail(KokoroFileError::ParseFailed, "The data couldn't be read because it isn't in the correct format.");
  if (!doc.is_object()) return fail(KokoroErrors::invalidVoicePack("JSON voice pack is not an object"));
  std::vector<float> values;
  values.reserve(static_cast<size_t>(kValueCount));
  // Rows are fetched by number because the JSON object keeps its keys in text order, where "10"
  // comes before "2". Row k therefore lands at offset (k - 1) * 256; keys outside 1 to 510 are
  // ignored.
  for (int k = 1; k <= 510; ++k) {
    const auto row = doc.find(std::to_string(k));
    bool ok = row != doc.end() && row->is_array() && row->size() == 256;
    // Every value is checked before the row is read, as get<double>() throws on a value of another
    // type.
    if (ok)
      for (const auto& v : *row)
        if (!v.is_number()) ok = false;
    if (!ok)
      return fail(
          KokoroErrors::invalidVoicePack("JSON voice pack row " + std::to_string(k) + " missing or not 256 numbers"));
    for (const auto& v : *row) values.push_back(static_cast<float>(v.get<double>()));
  }
  return make(std::move(values));
}

Result<KokoroVoicePack> KokoroVoicePack::loadFromSafetensors(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return fail(KokoroErrors::voicePackMissing(file));
  auto st = SafetensorsFile::load(file);
  if (!st) return fail(KokoroErrors::invalidVoicePack(st.error().message));
  std::string name;
  // A lone tensor is accepted under whatever name it has.
  if (st->tensors().size() == 1) {
    name = st->tensors().begin()->first;
  } else {
    // With both names present "style" wins, being tried last. With neither, the name stays empty
    // and loading fails below.
    for (const char* n : {"voice", "style"})
      if (st->tensors().count(n)) name = n;
  }
  if (name.empty())
    return fail(KokoroErrors::invalidVoicePack("safetensors voice snapshot has no single voice tensor"));
  auto values = st->floats(name);
  if (!values) return fail(KokoroErrors::invalidVoicePack(values.error().message));
  // make() counts values only, so [510, 1, 256] passes just as [510, 256] does.
  return make(std::move(*values));
}

// The inverse of fromBinary(): its output loads again as the same pack.
std::string KokoroVoicePack::binaryData() const {
  std::string out(static_cast<size_t>(kBinaryBytes), '\0');
  std::memcpy(out.data(), m_storage.data(), out.size());
  return out;
}

KokoroVoicePack::Styles KokoroVoicePack::slice(int64_t phonemeCount) const {
  // Five phonemes use row 4, values 1024 to 1279: timbre takes 1024 to 1151 and prosody 1152 to
  // 1279. A count of 0 falls back to row 0, and 600 to row 509.
  const int64_t row = std::clamp<int64_t>(phonemeCount - 1, 0, 509);
  const auto base = m_storage.begin() + row * 256;
  Styles s;
  s.styleS.assign(base + 128, base + 256);
  s.styleTimbre.assign(base, base + 128);
  return s;
}

}  // namespace sonvexa::tts
