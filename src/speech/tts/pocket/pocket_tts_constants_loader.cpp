/*
 * Reads the constants and voice snapshots under a root's constants_bin folder into memory and
 * reports problems as error results. load gathers the tables and the tokenizer and stops at the
 * first that is absent or has the wrong size. loadVoice cleans the voice name and calls
 * readVoiceSnapshot, which reads the whole file, has parseSafetensors check its header and then
 * copies the layers out. The parsed tensors hold only positions in the byte buffer, so that buffer
 * must stay alive until the copying is done.
 */
#include "speech/tts/pocket/pocket_tts_constants_loader.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstring>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

#include "speech/foundation/app_logger.h"

namespace sonvexa::tts {

namespace {

namespace fs = std::filesystem;
using Tensor = PocketTtsConstantsLoader::SafetensorsTensor;

const AppLogger& logger() {
  static const AppLogger log("PocketTtsConstantsLoader");
  return log;
}

// Takes the expected size before the actual one; both are plain int64 values, so swapped arguments
// would compile and give a misleading message.
Unexpected invalidSize(std::string text, int64_t expected, int64_t actual) {
  return fail(PocketTtsLoadError::InvalidSize, std::move(text),
              "expected " + std::to_string(expected) + ", actual " + std::to_string(actual));
}

Unexpected malformed(std::string text) { return fail(PocketTtsLoadError::Malformed, std::move(text)); }

// The error_code overload does not throw on a file system error; such a path counts as not
// existing.
bool fileExists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// memcpy copes with data at any alignment, which matters for tensors that start at arbitrary file
// positions. The bytes are taken in the host's order. The zero test avoids passing memcpy the null
// pointer an empty vector may give.
std::vector<float> floatsOf(const uint8_t* data, size_t count) {
  std::vector<float> out(count);
  if (count > 0) std::memcpy(out.data(), data, count * sizeof(float));
  return out;
}

std::string listText(const std::vector<int64_t>& values) {
  std::string s = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) s += ", ";
    s += std::to_string(values[i]);
  }
  return s + "]";
}

// Copies in the container's own order, which is ascending for the std::set passed here.
template <class Set>
std::vector<int64_t> ascending(const Set& s) {
  return std::vector<int64_t>(s.begin(), s.end());
}

// A JSON number taken as an integer; nullopt when it is no number or lies outside int64.
std::optional<int64_t> integerOf(const nlohmann::json& v, bool& outOfRange) {
  outOfRange = false;
  // Must come before the general integer test, which is also true for unsigned values and would
  // wrap those above the int64 maximum.
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      outOfRange = true;
      return std::nullopt;
    }
    return static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_float()) {
    double d = v.get<double>();
    // The bounds lie just inside the int64 range, so the cast below is defined. Written as a
    // negated test, it refuses NaN as well. A fraction is cut off: 2.7 becomes 2.
    if (!(d >= -9.2e18 && d <= 9.2e18)) {
      outOfRange = true;
      return std::nullopt;
    }
    return static_cast<int64_t>(d);
  }
  return std::nullopt;
}

// "transformer.layers.<i><rest>": the layer index and the rest from the dot on.
std::optional<std::pair<int64_t, std::string>> layerOf(const std::string& key) {
  static const std::string prefix = "transformer.layers.";
  // Searching backwards from position 0 can match only there, so this is a starts-with test.
  if (key.rfind(prefix, 0) != 0) return std::nullopt;
  std::string rest = key.substr(prefix.size());
  size_t dot = rest.find('.');
  if (dot == std::string::npos) return std::nullopt;
  std::string digits = rest.substr(0, dot);
  size_t i = 0;
  bool negative = false;
  if (i < digits.size() && (digits[i] == '+' || digits[i] == '-')) negative = digits[i++] == '-';
  if (i == digits.size()) return std::nullopt;
  int64_t n = 0;
  for (; i < digits.size(); ++i) {
    char c = digits[i];
    if (c < '0' || c > '9') return std::nullopt;
    // Tests before multiplying, since signed overflow is undefined. With n at 922337203685477580 a
    // further 7 gives exactly the int64 maximum and passes, while an 8 is refused.
    if (n > (std::numeric_limits<int64_t>::max() - (c - '0')) / 10) return std::nullopt;
    n = n * 10 + (c - '0');
  }
  // "transformer.layers.3.self_attn/cache" gives 3 and ".self_attn/cache". A negative index is
  // returned as such and fails the contiguity check in readVoiceSnapshot.
  return std::make_pair(negative ? -n : n, rest.substr(dot));
}

}  // namespace

Result<std::vector<uint8_t>> pocketTtsReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(PocketTtsFileError::ReadFailed, "Could not read " + file.string());
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail(PocketTtsFileError::ReadFailed, "Could not read " + file.string());
  return bytes;
}

Result<std::vector<float>> PocketTtsConstantsLoader::readFloats(const fs::path& file, int64_t count,
                                                                const std::string& name) {
  if (!fileExists(file)) return fail(PocketTtsLoadError::FileNotFound, name);
  auto bytes = pocketTtsReadFile(file);
  if (!bytes) return fail(bytes.error());
  // Counts whole floats only: 128 bytes are 32 values, and one to three bytes left over at the end
  // do not change the count.
  auto n = static_cast<int64_t>(bytes->size() / 4);
  if (n != count) return invalidSize(name, count, n);
  return floatsOf(bytes->data(), static_cast<size_t>(n));
}

// Accepts any whole number of rows: at width 1024, 8192 bytes are 2048 values, or two rows. The
// width is a divisor and must not be zero.
Result<std::vector<float>> PocketTtsConstantsLoader::readFloatRows(const fs::path& file, int64_t width,
                                                                   const std::string& name) {
  if (!fileExists(file)) return fail(PocketTtsLoadError::FileNotFound, name);
  auto bytes = pocketTtsReadFile(file);
  if (!bytes) return fail(bytes.error());
  // Without this test an empty file would pass, as 0 is a multiple of each width.
  if (bytes->size() < 4) return invalidSize(name, width, 0);
  auto n = static_cast<int64_t>(bytes->size() / 4);
  if (n % width != 0) return invalidSize(name, width, n);
  return floatsOf(bytes->data(), static_cast<size_t>(n));
}

// An absent file is a success with an empty optional, so load goes on without it. A file that
// exists but cannot be read or does not hold 1024 values is a failure.
Result<std::optional<std::vector<float>>> PocketTtsConstantsLoader::loadBosBeforeVoice(
    const fs::path& constantsFolder) {
  fs::path file = constantsFolder / "bos_before_voice.bin";
  if (!fileExists(file)) {
    logger().debug(
        "PocketTTS constants_bin/bos_before_voice.bin not present; cloned-voice v1 prefill will "
        "fail until the language pack is updated");
    return std::optional<std::vector<float>>{};
  }
  auto values = readFloats(file, 1024, "bos_before_voice");
  if (!values) return fail(values.error());
  return std::optional<std::vector<float>>(std::move(*values));
}

Result<PocketTtsConstantsBundle> PocketTtsConstantsLoader::load(const fs::path& root) {
  fs::path folder = root / "constants_bin";
  PocketTtsConstantsBundle bundle;
  auto bos = readFloats(folder / "bos_emb.bin", 32, "bos_emb");
  if (!bos) return fail(bos.error());
  bundle.bosEmbedding = std::move(*bos);
  auto table = readFloatRows(folder / "text_embed_table.bin", 1024, "text_embed_table");
  if (!table) return fail(table.error());
  bundle.textEmbedTable = std::move(*table);

  fs::path tokenizerFile = folder / "tokenizer.model";
  if (!fileExists(tokenizerFile)) return fail(PocketTtsLoadError::FileNotFound, "tokenizer.model");
  auto modelBytes = pocketTtsReadFile(tokenizerFile);
  if (!modelBytes) return fail(modelBytes.error());
  // Turns an exception from the tokenizer's constructor into an error result, like the other
  // failures of load.
  try {
    bundle.tokenizer = std::make_shared<const SentencePieceTokenizer>(
        std::string_view(reinterpret_cast<const char*>(modelBytes->data()), modelBytes->size()));
  } catch (const std::exception& e) {
    return fail(PocketTtsLoadError::TokenizerLoadFailed, e.what());
  }

  auto bosBeforeVoice = loadBosBeforeVoice(folder);
  if (!bosBeforeVoice) return fail(bosBeforeVoice.error());
  bundle.bosBeforeVoice = std::move(*bosBeforeVoice);
  logger().info("Loaded PocketTTS constants from " + root.filename().string());
  return bundle;
}

// The layout is an 8-byte header length, the JSON header, then the data. Nothing is copied out
// here; each entry gets its type, its shape and a span checked to lie within the bytes. One
// malformed entry fails the whole file.
Result<std::map<std::string, Tensor>> PocketTtsConstantsLoader::parseSafetensors(const std::vector<uint8_t>& bytes,
                                                                                 const std::string& name) {
  const std::string file = name + ".safetensors: ";
  const auto size = static_cast<int64_t>(bytes.size());
  if (bytes.size() < 8) return invalidSize(file + "too small", 8, size);
  uint64_t n = 0;
  // Builds the little-endian length from the highest byte down, whatever the host's byte order: 10
  // 01 followed by six zero bytes gives 0x0110, or 272.
  for (int i = 7; i >= 0; --i) n = (n << 8) | bytes[static_cast<size_t>(i)];
  if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return invalidSize(file + "header length " + std::to_string(n) + " exceeds Int.max",
                       std::numeric_limits<int64_t>::max(), size);
  }
  auto headerLength = static_cast<int64_t>(n);
  // Subtracting from size, known to be at least 8, cannot overflow, whereas adding 8 to an
  // unchecked length could.
  if (headerLength > size - 8) return invalidSize(file + "header overflow", size, headerLength);

  nlohmann::json header;
  try {
    header = nlohmann::json::parse(bytes.begin() + 8, bytes.begin() + 8 + headerLength);
  } catch (const nlohmann::json::exception& e) {
    return malformed(file + "header JSON parse failed: " + e.what());
  }
  if (!header.is_object()) return malformed(file + "header is not a JSON object");

  std::map<std::string, Tensor> tensors;
  for (const auto& [key, value] : header.items()) {
    if (key == "__metadata__" || !value.is_object()) continue;
    auto dtype = value.find("dtype");
    auto shape = value.find("shape");
    auto offsets = value.find("data_offsets");
    if (value.empty() || dtype == value.end() || !dtype->is_string() || shape == value.end() || !shape->is_array() ||
        offsets == value.end() || !offsets->is_array() || offsets->size() != 2) {
      return malformed(file + "malformed entry '" + key + "'");
    }
    Tensor t;
    t.dtype = dtype->get<std::string>();
    for (const auto& dim : *shape) {
      bool outOfRange = false;
      auto d = integerOf(dim, outOfRange);
      if (!d) return malformed(file + "bad shape for '" + key + "'");
      t.shape.push_back(*d);
    }
    bool beginOut = false, endOut = false;
    auto begin = integerOf((*offsets)[0], beginOut);
    auto end = integerOf((*offsets)[1], endOut);
    const std::string overflows = file + "tensor '" + key + "' overflows file";
    // A number too large for int64 is reported as a size error; a value that is no number at all
    // falls through to the malformed case.
    if (beginOut || endOut) return invalidSize(overflows, size, std::numeric_limits<int64_t>::max());
    // A negative start would point into the header, outside the data section.
    if (!begin || !end || *begin < 0) return malformed(file + "bad offsets for '" + key + "'");
    if (*end < *begin) return invalidSize(file + "negative span for '" + key + "'", *begin, *end);
    int64_t start = 0, absoluteEnd = 0;
    int64_t count = *end - *begin;
    // Header offsets count from the start of the data. With a 100-byte header, offsets 16 and 48
    // give start 124 and end 156. The sum 8 + headerLength cannot overflow, as it was shown to be
    // at most size.
    if (__builtin_add_overflow(8 + headerLength, *begin, &start) ||
        __builtin_add_overflow(start, count, &absoluteEnd)) {
      return invalidSize(overflows, size, std::numeric_limits<int64_t>::max());
    }
    if (absoluteEnd > size) return invalidSize(overflows, size, absoluteEnd);
    // Stored from the start of the file, so readers add it to the buffer's beginning without
    // knowing the header length.
    t.byteOffset = start;
    t.byteCount = count;
    tensors.emplace(key, std::move(t));
  }
  return tensors;
}

Result<PocketTtsVoiceCacheSnapshot> PocketTtsConstantsLoader::readVoiceSnapshot(const fs::path& path,
                                                                                const std::string& name) {
  auto bytes = pocketTtsReadFile(path);
  if (!bytes) return fail(bytes.error());
  auto parsed = parseSafetensors(*bytes, name);
  if (!parsed) return fail(parsed.error());
  const std::string file = name + ".safetensors: ";

  // The pointers refer into parsed, which must stay unchanged while they are used. Keys with other
  // endings are ignored.
  std::map<int64_t, const Tensor*> caches, offsets;
  for (const auto& [key, tensor] : *parsed) {
    auto layer = layerOf(key);
    if (!layer) continue;
    if (layer->second == ".self_attn/cache") caches[layer->first] = &tensor;
    else if (layer->second == ".self_attn/offset") offsets[layer->first] = &tensor;
  }
  if (caches.empty()) return invalidSize(file + "no transformer.layers.*.self_attn/cache entries", 1, 0);
  std::set<int64_t> cacheIndices, offsetIndices;
  for (const auto& [i, t] : caches) cacheIndices.insert(i);
  for (const auto& [i, t] : offsets) offsetIndices.insert(i);
  if (cacheIndices != offsetIndices) {
    return malformed(file + "cache/offset layer indices differ (caches: " + listText(ascending(cacheIndices)) +
                     ", offsets: " + listText(ascending(offsetIndices)) + ")");
  }
  // The set is ascending, so the indices must run 0, 1, 2 and so on. With 0 and 2, the 2 meets j =
  // 1 and the gap is reported at 1.
  int64_t j = 0;
  for (int64_t index : cacheIndices) {
    if (index != j) {
      return invalidSize(file + "layer indices not contiguous (gap at " + std::to_string(j) + ")", j, index);
    }
    ++j;
  }
  // Index 0 exists, since the set is neither empty nor has a gap. Layer 0 sets the shape the other
  // layers must repeat.
  const auto& shape0 = caches.at(0)->shape;
  if (shape0.size() != 5 || shape0[0] != 2 || shape0[1] != 1 || shape0[3] != 16 || shape0[4] != 64 || shape0[2] < 0 ||
      shape0[2] > std::numeric_limits<int>::max()) {
    return malformed(file + "unexpected cache shape " + listText(shape0));
  }
  PocketTtsVoiceCacheSnapshot snapshot;
  snapshot.cacheSeqLen = static_cast<int>(shape0[2]);
  // The length was limited to int above, so this product fits int64. A length of 126 needs 2 * 126
  // * 16 * 64 = 258048 values.
  const int64_t expectedValues = 2 * shape0[2] * 16 * 64;
  for (const auto& [i, cache] : caches) {
    const std::string layer = "layer " + std::to_string(i);
    if (cache->shape != shape0) {
      return malformed(file + "cache shape mismatch at " + layer + " (" + listText(cache->shape) + " vs " +
                       listText(shape0) + ")");
    }
    if (cache->dtype != "F32") return malformed(file + layer + " cache dtype " + cache->dtype + " (want F32)");
    // Later steps copy the cache by its shape, so a span that does not hold it is refused here.
    if (cache->byteCount / 4 != expectedValues) {
      return malformed(file + layer + " cache holds " + std::to_string(cache->byteCount / 4) +
                       " values, its shape needs " + std::to_string(expectedValues));
    }
    PocketTtsVoiceCacheSnapshot::LayerCache entry;
    entry.cache = floatsOf(bytes->data() + cache->byteOffset, static_cast<size_t>(cache->byteCount / 4));
    // The two index sets were found equal, so at cannot throw here.
    const Tensor* offset = offsets.at(i);
    if (offset->dtype != "I64" || offset->shape != std::vector<int64_t>{1}) {
      return malformed(file + layer + " offset shape/dtype unexpected (" + listText(offset->shape) + ", " +
                       offset->dtype + ")");
    }
    if (offset->byteCount < 8) return malformed(file + layer + " offset holds fewer than 8 bytes");
    // The offset is copied as stored, with no range check against the sequence length;
    // voiceCachePosition clamps it to int when it is used.
    std::memcpy(&entry.offset, bytes->data() + offset->byteOffset, sizeof(int64_t));
    // The map runs in index order, so position i in layers is layer i.
    snapshot.layers.push_back(std::move(entry));
  }
  return snapshot;
}

// Keeps letters, numbers and underscores of any script and drops the rest: "../my-voice 2" becomes
// "myvoice2". No dot or separator survives, so the result names a file directly inside
// constants_bin. Names that differ only in dropped characters lead to the same file.
std::string PocketTtsConstantsLoader::sanitiseVoiceName(const std::string& name) {
  std::string out;
  const auto* s = reinterpret_cast<const uint8_t*>(name.data());
  int32_t length = static_cast<int32_t>(name.size());
  int32_t i = 0;
  while (i < length) {
    int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    if (c < 0) continue;
    auto category = U_GET_GC_MASK(c);
    bool keep = c == '_' || (category & U_GC_L_MASK) != 0 || (category & U_GC_N_MASK) != 0;
    // Copies the character's own bytes from the input, so nothing needs encoding again.
    if (keep) out.append(name, static_cast<size_t>(start), static_cast<size_t>(i - start));
  }
  return out;
}

Result<PocketTtsVoiceData> PocketTtsConstantsLoader::loadVoice(const std::string& name, const fs::path& root) {
  std::string clean = sanitiseVoiceName(name);
  // A name with nothing left would otherwise look for a file called just ".safetensors".
  if (clean.empty()) return fail(PocketTtsLoadError::FileNotFound, "invalid voice name: " + name);
  fs::path file = root / "constants_bin" / (clean + ".safetensors");
  if (!fileExists(file)) return fail(PocketTtsLoadError::FileNotFound, clean + ".safetensors");
  auto snapshot = readVoiceSnapshot(file, clean);
  if (!snapshot) return fail(snapshot.error());
  logger().info("Loaded PocketTTS voice '" + clean + "' from safetensors (" + std::to_string(snapshot->layers.size()) +
                " layers, seq=" + std::to_string(snapshot->cacheSeqLen) + ")");
  PocketTtsVoiceData voice;
  // Only the snapshot is set; the other fields of the voice keep their defaults.
  voice.cacheSnapshot = std::move(*snapshot);
  return voice;
}

}  // namespace sonvexa::tts
