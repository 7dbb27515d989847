/*
 * Loads the embedding tables and the voice from safetensors containers and checks that they fit
 * the models. openChatterboxSafetensors validates the container and each entry's byte range once;
 * the table and integer readers then look tensors up by name and copy them into owned vectors. The
 * two load functions gather those into a voice or a table set, stopping at the first failure.
 * checkDimensions compares the two afterwards, so that later row access and copies stay in range.
 */
#include "speech/tts/chatterbox/chatterbox_tables.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

#include "speech/foundation/ml/float16.h"
#include "speech/tts/chatterbox/chatterbox_constants.h"
#include "speech/tts/kokoro/kokoro_vocab.h"

namespace sonvexa::tts {

namespace {

Unexpected malformed(std::string text) { return chatterboxFailure(ChatterboxError::MalformedAsset, std::move(text)); }

// A JSON number that is a whole value in the 64-bit range (2.0 counts, 2.5 does not).
std::optional<int64_t> wholeNumber(const nlohmann::json& v) {
  // Tested first because the JSON library also reports unsigned values as integers, and one above
  // the signed maximum would wrap to a negative number in the branch below.
  if (v.is_number_unsigned()) {
    const auto u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // The bounds are uneven because -2^63 fits in int64_t and 2^63 does not; converting an
    // out-of-range double would be undefined behaviour.
    if (!std::isfinite(d) || std::floor(d) != d || d < -0x1p63 || d >= 0x1p63) return std::nullopt;
    return static_cast<int64_t>(d);
  }
  return std::nullopt;
}

const SafetensorsTensor* entryOf(const SafetensorsFile& file, const std::string& name) {
  const auto it = file.tensors().find(name);
  return it == file.tensors().end() ? nullptr : &it->second;
}

// Widens F16 and copies F32 as is. The result is flat; comparing its length with the shape is left
// to readChatterboxTable.
Result<std::vector<float>> readFloats(const SafetensorsFile& file, const std::string& name) {
  const SafetensorsTensor* t = entryOf(file, name);
  if (!t) return malformed("missing tensor '" + name + "'");
  const std::string_view bytes = file.bytesOf(*t);
  // Every type but F32 is provisionally taken as two bytes wide; types other than F16 are turned
  // down further below.
  const size_t element = t->dtype == "F32" ? 4 : 2;
  // Alignment before the type, so an odd length of any type names the alignment.
  if (bytes.size() % element != 0)
    return malformed("tensor '" + name + "': " + std::to_string(bytes.size()) + " bytes not " +
                     std::to_string(element) + "-aligned");
  std::vector<float> out(bytes.size() / element);
  if (t->dtype == "F32") {
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), bytes.size());
  } else if (t->dtype == "F16") {
    for (size_t i = 0; i < out.size(); ++i) {
      uint16_t h;
      // Copied through memcpy because the data section starts wherever the header ends, so the
      // bytes need not be aligned for uint16_t.
      std::memcpy(&h, bytes.data() + i * 2, 2);
      out[i] = halfToFloat(h);
    }
  } else {
    return malformed("tensor '" + name + "': unsupported dtype " + t->dtype);
  }
  return out;
}

}  // namespace

// The container is an 8-byte little-endian header length, a JSON header of that length, then raw
// tensor data. The whole file is held in memory and handed over to the returned object together
// with the checked entries.
Result<SafetensorsFile> openChatterboxSafetensors(const std::filesystem::path& path) {
  auto read = readWholeFile(path);
  if (!read) return fail(read.error());
  std::string bytes = std::move(*read);
  const std::string file = path.filename().string();
  if (bytes.size() < 8) return malformed(file + ": truncated header");
  uint64_t raw = 0;
  // Folds in the most significant byte first, which gives the same value on any host byte order:
  // bytes 10 01 followed by six zeros (hex) yield 0x110 = 272.
  for (int i = 7; i >= 0; --i) raw = (raw << 8) | static_cast<unsigned char>(bytes[static_cast<size_t>(i)]);
  const auto headerLength = static_cast<int64_t>(raw);
  // A length with its top bit set turns negative and is refused here. The subtraction cannot wrap,
  // since at least 8 bytes are present.
  if (headerLength < 0 || static_cast<uint64_t>(headerLength) > bytes.size() - 8)
    return malformed(file + ": bad JSON header");
  const uint64_t dataStart = 8 + static_cast<uint64_t>(headerLength);
  const uint64_t dataBytes = bytes.size() - dataStart;
  nlohmann::json header;
  try {
    header = nlohmann::json::parse(bytes.begin() + 8, bytes.begin() + static_cast<std::ptrdiff_t>(dataStart));
  } catch (const nlohmann::json::exception& e) {
    // The parser's own failure, not a fault of the container's layout.
    return fail(KokoroFileError::ParseFailed, "The data couldn't be read because it isn't in the correct format.",
                e.what());
  }
  if (!header.is_object()) return malformed(file + ": bad JSON header");
  std::map<std::string, SafetensorsTensor> tensors;
  for (auto it = header.begin(); it != header.end(); ++it) {
    const std::string& key = it.key();
    // Reserved key for free-form metadata; it has no dtype, shape or offsets and would fail the
    // entry checks.
    if (key == "__metadata__") continue;
    const auto& value = it.value();
    const auto bad = [&] { return malformed(file + ": entry " + key); };
    if (!value.is_object() || value.empty()) return bad();
    const auto dtype = value.find("dtype");
    const auto shape = value.find("shape");
    const auto offsets = value.find("data_offsets");
    if (dtype == value.end() || !dtype->is_string() || shape == value.end() || !shape->is_array() ||
        offsets == value.end() || !offsets->is_array() || offsets->size() != 2)
      return bad();
    SafetensorsTensor t;
    t.dtype = dtype->get<std::string>();
    for (const auto& d : *shape) {
      const auto extent = wholeNumber(d);
      if (!extent || *extent < 0) return bad();
      t.shape.push_back(*extent);
    }
    const auto begin = wholeNumber((*offsets)[0]);
    const auto end = wholeNumber((*offsets)[1]);
    // Offsets count from the start of the data section, not of the file. Equal offsets are
    // accepted and describe an empty tensor.
    if (!begin || !end || *begin < 0 || *end < *begin || static_cast<uint64_t>(*end) > dataBytes) return bad();
    t.begin = static_cast<uint64_t>(*begin);
    t.end = static_cast<uint64_t>(*end);
    tensors.emplace(key, std::move(t));
  }
  return SafetensorsFile::fromChecked(std::move(bytes), dataStart, std::move(tensors));
}

// Flattens a tensor of any rank into two dimensions: the last extent becomes the columns and the
// product of the others the rows. Shape {1, 34, 1024} gives 34 × 1024, {192} gives 1 × 192, and a
// scalar gives 1 × 1.
Result<ChatterboxTable> readChatterboxTable(const SafetensorsFile& file, const std::string& name) {
  const SafetensorsTensor* t = entryOf(file, name);
  if (!t) return malformed("missing tensor '" + name + "'");
  ChatterboxTable table;
  table.cols = t->shape.empty() ? 1 : t->shape.back();
  table.rows = 1;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  for (size_t i = 0; i + 1 < t->shape.size(); ++i) {
    // Tested by division before multiplying, because signed overflow is undefined. The zero test
    // guards that division.
    if (t->shape[i] != 0 && table.rows > kMax / t->shape[i]) return malformed("tensor '" + name + "': shape overflow");
    table.rows *= t->shape[i];
  }
  if (table.cols != 0 && table.rows > kMax / table.cols) return malformed("tensor '" + name + "': shape overflow");
  auto values = readFloats(file, name);
  if (!values) return fail(values.error());
  // Catches a header whose shape disagrees with its byte range, so rows × cols can be relied on as
  // the length of `values`.
  if (static_cast<int64_t>(values->size()) != table.rows * table.cols)
    return malformed("tensor '" + name + "' shape/data mismatch");
  table.values = std::move(*values);
  return table;
}

// Returns the elements as a flat list and ignores the shape; unlike the float reader it accepts a
// single type and converts nothing.
Result<std::vector<int32_t>> readChatterboxInt32s(const SafetensorsFile& file, const std::string& name) {
  const SafetensorsTensor* t = entryOf(file, name);
  if (!t) return malformed("missing tensor '" + name + "'");
  if (t->dtype != "I32") return malformed("tensor '" + name + "': expected I32, got " + t->dtype);
  const std::string_view bytes = file.bytesOf(*t);
  if (bytes.size() % 4 != 0)
    return malformed("tensor '" + name + "': " + std::to_string(bytes.size()) + " bytes not 4-aligned");
  std::vector<int32_t> out(bytes.size() / 4);
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), bytes.size());
  return out;
}

// All four tensors are required. The speaker embedding keeps just its values, so its length is the
// one property left to check later.
Result<ChatterboxVoice> ChatterboxVoice::load(const std::filesystem::path& path) {
  auto file = openChatterboxSafetensors(path);
  if (!file) return fail(file.error());
  ChatterboxVoice voice;
  auto cond = readChatterboxTable(*file, "t3_cond_emb");
  if (!cond) return fail(cond.error());
  auto feat = readChatterboxTable(*file, "prompt_feat");
  if (!feat) return fail(feat.error());
  auto tokens = readChatterboxInt32s(*file, "prompt_token");
  if (!tokens) return fail(tokens.error());
  auto embedding = readChatterboxTable(*file, "embedding");
  if (!embedding) return fail(embedding.error());
  voice.condEmb = std::move(*cond);
  voice.promptFeat = std::move(*feat);
  voice.promptTokens = std::move(*tokens);
  voice.embedding = std::move(embedding->values);
  return voice;
}

Result<ChatterboxTables> ChatterboxTables::load(const std::filesystem::path& path) {
  auto file = openChatterboxSafetensors(path);
  if (!file) return fail(file.error());
  ChatterboxTables tables;
  // `target` is a pointer into `tables`, so assigning through it fills the member even though the
  // pairs themselves are copies.
  for (auto [name, target] :
       {std::pair{"text_emb", &tables.textEmb}, std::pair{"speech_emb", &tables.speechEmb},
        std::pair{"text_pos_emb", &tables.textPos}, std::pair{"speech_pos_emb", &tables.speechPos}}) {
    auto table = readChatterboxTable(*file, name);
    if (!table) return fail(table.error());
    *target = std::move(*table);
  }
  return tables;
}

// The prompt needs exactly two 80-wide feature rows per token: 150 tokens go with 300 rows. The
// cap of 1000 rows therefore limits a prompt to 500 tokens.
bool chatterboxVoiceFitsFlow(const ChatterboxVoice& voice) {
  return voice.promptFeat.cols == 80 && voice.promptFeat.rows <= 1000 &&
         voice.promptFeat.rows == 2 * static_cast<int64_t>(voice.promptTokens.size()) && voice.embedding.size() == 192;
}

// Widths must match exactly, because whole rows are added into slots of hiddenSize floats. Row
// counts are minimums, since surplus rows are simply not reached. The number of conditioning rows
// is not limited here; synthesize bounds it through the prefill length.
Result<void> ChatterboxTables::checkDimensions(const ChatterboxVoice& voice) const {
  constexpr int64_t width = ChatterboxConstants::hiddenSize;
  const bool tablesFit =
      textEmb.cols == width && speechEmb.cols == width && textPos.cols == width && speechPos.cols == width &&
      textEmb.rows >= ChatterboxConstants::textVocabSize && speechEmb.rows >= ChatterboxConstants::outputVocabSize &&
      textPos.rows >= ChatterboxConstants::prefillLength && speechPos.rows >= ChatterboxConstants::maxContext;
  if (!tablesFit) return chatterboxFailure(ChatterboxError::MalformedAsset, "tables dimensions mismatch");
  if (voice.condEmb.cols != width || !chatterboxVoiceFitsFlow(voice))
    return chatterboxFailure(ChatterboxError::MalformedAsset, "voice dimensions mismatch");
  return {};
}

}  // namespace sonvexa::tts
