/*
 * Turns JSON text and short names into the engine's value types and back. Decoding checks that a
 * member is present and has the right type before reading it, and returns the first problem it
 * meets as an error. For quantizations and voices, rawValue() gives the name and the reverse
 * lookups search the list of values with it, so a new enumerator has to be added to both. Voice
 * styles take two steps: Supertonic3VoiceStyleData::decode() mirrors the nested file, then
 * Supertonic3VoiceStyle::load() checks the dimensions and flattens the numbers into plain arrays.
 */
#include "speech/tts/supertonic3/supertonic3_types.h"

#include <cctype>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "speech/tts/supertonic3/supertonic3_constants.h"

namespace sonvexa::tts {

using nlohmann::json;

namespace {

// Large enough for any real configuration, small enough that products of two values and a
// duration in seconds stay far inside 64-bit arithmetic.
constexpr int64_t kMaxConfigValue = 1'000'000;

// where is a prefix for the messages, with its dot: "ae." and "sample_rate" are reported as
// 'ae.sample_rate'.
Result<int64_t> positiveInteger(const json& object, const char* key, const std::string& where) {
  if (!object.is_object() || !object.contains(key))
    return fail(Supertonic3Errors::configLoadFailed("missing key '" + where + key + "'"));
  const json& v = object.at(key);
  // A number written as 24.0 is floating point to the JSON library and is refused here.
  if (!v.is_number_integer())
    return fail(Supertonic3Errors::configLoadFailed("'" + where + key + "' is not an integer"));
  // An unsigned number beyond the int64_t range comes out negative, so the range check below
  // refuses it as well.
  const int64_t n = v.get<int64_t>();
  if (n <= 0 || n > kMaxConfigValue)
    return fail(Supertonic3Errors::configLoadFailed("'" + where + key + "' is out of range: " + std::to_string(n)));
  return n;
}

}  // namespace

Result<Supertonic3Config> Supertonic3Config::decode(std::string_view text) {
  // With exceptions turned off, malformed text gives a discarded value instead of a throw.
  json root = json::parse(text, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return fail(Supertonic3Errors::configLoadFailed("not a JSON object"));
  if (!root.contains("ae") || !root.at("ae").is_object())
    return fail(Supertonic3Errors::configLoadFailed("missing object 'ae'"));
  if (!root.contains("ttl") || !root.at("ttl").is_object())
    return fail(Supertonic3Errors::configLoadFailed("missing object 'ttl'"));
  Supertonic3Config c;
  // On a non-const object operator[] would insert a missing key as null; the checks above make
  // sure that "ae" and "ttl" exist.
  auto sr = positiveInteger(root["ae"], "sample_rate", "ae.");
  if (!sr) return fail(sr.error());
  auto chunk = positiveInteger(root["ae"], "base_chunk_size", "ae.");
  if (!chunk) return fail(chunk.error());
  auto compress = positiveInteger(root["ttl"], "chunk_compress_factor", "ttl.");
  if (!compress) return fail(compress.error());
  auto dim = positiveInteger(root["ttl"], "latent_dim", "ttl.");
  if (!dim) return fail(dim.error());
  c.ae = {*sr, *chunk};
  c.ttl = {*compress, *dim};
  return c;
}

// Writes the four numbers decode() requires, so a configuration within its range survives the
// round trip.
std::string Supertonic3Config::encode() const {
  // Hand-written so the key order is that of the file format.
  return "{\"ae\":{\"sample_rate\":" + std::to_string(ae.sampleRate) +
         ",\"base_chunk_size\":" + std::to_string(ae.baseChunkSize) +
         "},\"ttl\":{\"chunk_compress_factor\":" + std::to_string(ttl.chunkCompressFactor) +
         ",\"latent_dim\":" + std::to_string(ttl.latentDim) + "}}";
}

std::string_view rawValue(Supertonic3Quantization q) {
  switch (q) {
    case Supertonic3Quantization::int8: return "int8";
    case Supertonic3Quantization::int6: return "int6";
    case Supertonic3Quantization::int4: return "int4";
  }
  // Reached just for a value outside the enumerators.
  return "int4";
}

// The inverse of rawValue(): an exact match, case included, and nothing for an unknown name.
std::optional<Supertonic3Quantization> quantizationFromRaw(std::string_view raw) {
  for (auto q : allQuantizations())
    if (rawValue(q) == raw) return q;
  return std::nullopt;
}

const std::vector<Supertonic3Quantization>& allQuantizations() {
  static const std::vector<Supertonic3Quantization> all{Supertonic3Quantization::int8, Supertonic3Quantization::int6,
                                                        Supertonic3Quantization::int4};
  return all;
}

// The prefix comes from the kind and the rest from rawValue(), so renaming a quantization changes
// this key too. For fp16Dynamic the quantization field is not read.
std::optional<std::string> Supertonic3VectorEstimator::veVariant() const {
  switch (kind) {
    case Kind::dynamic: return "dyn-" + std::string(rawValue(quantization));
    case Kind::bucketed: return "ane-" + std::string(rawValue(quantization));
    case Kind::fp16Dynamic: return std::nullopt;
  }
  return std::nullopt;
}

std::string_view rawValue(Supertonic3Voice v) {
  // Indexed by the enumerator's integer value, so the order has to follow the enum: m1 is number 5
  // and gives "M1".
  static constexpr std::string_view raw[] = {"F1", "F2", "F3", "F4", "F5", "M1", "M2", "M3", "M4", "M5"};
  return raw[static_cast<int>(v)];
}

// Case matters here; voiceFromName() is the lenient form.
std::optional<Supertonic3Voice> voiceFromRaw(std::string_view raw) {
  for (auto v : allVoices())
    if (rawValue(v) == raw) return v;
  return std::nullopt;
}

std::optional<Supertonic3Voice> voiceFromName(std::string_view name) {
  std::string upper(name);
  // The cast is needed because a plain char holding a non-ASCII byte can be negative, and
  // std::toupper is undefined for negative values other than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return voiceFromRaw(upper);
}

std::string fileName(Supertonic3Voice v) { return "voice_styles/" + std::string(rawValue(v)) + ".json"; }

const std::vector<Supertonic3Voice>& allVoices() {
  // voiceFromRaw() searches this list, so a voice left out of it could not be found by name.
  static const std::vector<Supertonic3Voice> all{
      Supertonic3Voice::f1, Supertonic3Voice::f2, Supertonic3Voice::f3, Supertonic3Voice::f4, Supertonic3Voice::f5,
      Supertonic3Voice::m1, Supertonic3Voice::m2, Supertonic3Voice::m3, Supertonic3Voice::m4, Supertonic3Voice::m5};
  return all;
}

namespace {

// Checks the nesting of data level by level while copying it, so a malformed file is reported as
// an error and not thrown by the library. The errors carry a message with an empty domain and code
// 0, since load() puts that message into an error of its own.
Result<Supertonic3VoiceStyleData::Component> decodeComponent(const json& root, const char* key) {
  const std::string k(key);
  if (!root.contains(key) || !root.at(key).is_object()) return fail(Error{"", 0, "missing object '" + k + "'"});
  const json& c = root.at(key);
  for (const char* member : {"data", "dims", "type"})
    if (!c.contains(member)) return fail(Error{"", 0, "missing key '" + k + "." + member + "'"});
  Supertonic3VoiceStyleData::Component out;
  const json& data = c.at("data");
  if (!data.is_array()) return fail(Error{"", 0, "'" + k + ".data' is not an array"});
  for (const json& outer : data) {
    if (!outer.is_array()) return fail(Error{"", 0, "'" + k + ".data' is not a three-level array"});
    // This reference holds for the current pass, as out.data does not grow again until the next
    // one.
    auto& rows = out.data.emplace_back();
    for (const json& row : outer) {
      if (!row.is_array()) return fail(Error{"", 0, "'" + k + ".data' is not a three-level array"});
      auto& values = rows.emplace_back();
      values.reserve(row.size());
      for (const json& v : row) {
        // Integers count as numbers too: 1 and 1.0 both end as 1.0f.
        if (!v.is_number()) return fail(Error{"", 0, "'" + k + ".data' holds a value that is not a number"});
        values.push_back(v.get<float>());
      }
    }
  }
  const json& dims = c.at("dims");
  if (!dims.is_array()) return fail(Error{"", 0, "'" + k + ".dims' is not an array"});
  for (const json& d : dims) {
    if (!d.is_number_integer()) return fail(Error{"", 0, "'" + k + ".dims' holds a value that is not an integer"});
    out.dims.push_back(d.get<int64_t>());
  }
  if (!c.at("type").is_string()) return fail(Error{"", 0, "'" + k + ".type' is not a string"});
  out.type = c.at("type").get<std::string>();
  return out;
}

json encodeComponent(const Supertonic3VoiceStyleData::Component& c) {
  json out = json::object();
  out["data"] = c.data;
  out["dims"] = c.dims;
  out["type"] = c.type;
  return out;
}

}  // namespace

Result<Supertonic3VoiceStyleData> Supertonic3VoiceStyleData::decode(std::string_view text) {
  json root;
  // Parsed with exceptions, unlike the configuration, to pass on the parser's own description of
  // what is wrong.
  try {
    root = json::parse(text);
  } catch (const json::exception& e) {
    return fail(Error{"", 0, e.what()});
  }
  if (!root.is_object()) return fail(Error{"", 0, "not a JSON object"});
  Supertonic3VoiceStyleData out;
  auto ttl = decodeComponent(root, "style_ttl");
  if (!ttl) return fail(ttl.error());
  auto dp = decodeComponent(root, "style_dp");
  if (!dp) return fail(dp.error());
  out.styleTtl = std::move(*ttl);
  out.styleDp = std::move(*dp);
  return out;
}

std::string Supertonic3VoiceStyleData::encode() const {
  // The JSON library sorts object keys, which suits data, dims, type but would put style_dp
  // before style_ttl; the outer object is written by hand to keep the file's order.
  return "{\"style_ttl\":" + encodeComponent(styleTtl).dump() + ",\"style_dp\":" + encodeComponent(styleDp).dump() +
         "}";
}

namespace {
// Joins the rows in row-major order. The product of dims just sizes the reservation; after the
// shape check in load() it is 1 * 50 * 256 = 12800 for style_ttl and 1 * 8 * 16 = 128 for
// style_dp.
std::vector<float> flatten(const Supertonic3VoiceStyleData::Component& c) {
  std::vector<float> out;
  size_t expected = 1;
  for (int64_t d : c.dims) expected *= static_cast<size_t>(d);
  out.reserve(expected);
  for (const auto& outer : c.data)
    for (const auto& row : outer) out.insert(out.end(), row.begin(), row.end());
  return out;
}
}  // namespace

Result<Supertonic3VoiceStyle> Supertonic3VoiceStyle::load(const std::filesystem::path& file) {
  const std::string path = file.string();
  std::ifstream in(file, std::ios::binary);
  std::error_code ec;
  // On some platforms a directory can be opened as a stream, hence the second test. The error_code
  // overload keeps that test from throwing.
  if (!in || std::filesystem::is_directory(file, ec))
    return fail(Supertonic3Errors::voiceStyleLoadFailed(path, "the file could not be read"));
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return fail(Supertonic3Errors::voiceStyleLoadFailed(path, "the file could not be read"));
  // An empty file gets this far and fails in the parser, so it is reported with the "decode: "
  // prefix.
  auto data = Supertonic3VoiceStyleData::decode(buffer.str());
  if (!data) return fail(Supertonic3Errors::voiceStyleLoadFailed(path, "decode: " + data.error().message));
  using namespace Supertonic3Constants;
  const std::vector<int64_t> ttlShape{1, ttlStyleTokens, ttlStyleDim}, dpShape{1, dpStyleTokens, dpStyleDim};
  // Has to come before flatten(), which reserves memory by the product of dims, and those are
  // taken straight from the file.
  if (data->styleTtl.dims != ttlShape)
    return fail(Supertonic3Errors::voiceStyleShapeMismatch("style_ttl", ttlShape, data->styleTtl.dims));
  if (data->styleDp.dims != dpShape)
    return fail(Supertonic3Errors::voiceStyleShapeMismatch("style_dp", dpShape, data->styleDp.dims));
  Supertonic3VoiceStyle style;
  // The file name without its extension, such as M1 for voice_styles/M1.json.
  style.name = file.stem().string();
  style.ttlValues = flatten(data->styleTtl);
  style.ttlDims = data->styleTtl.dims;
  style.dpValues = flatten(data->styleDp);
  style.dpDims = data->styleDp.dims;
  return style;
}

}  // namespace sonvexa::tts
