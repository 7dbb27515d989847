/*
 * Helpers shared by the recognisers: opening a compiled model bundle, reading a vocabulary file
 * into an id-to-piece map, and picking the largest score in a row. They keep no state between
 * calls. Missing or malformed files come back as failed results, and the vocabulary reader uses
 * the decimal id parser for the keys of an object.
 */
#include "speech/asr/recogniser_support.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "speech/asr/asr_types.h"
#include "speech/foundation/ascii_text.h"
#include "speech/foundation/ml/model_configuration.h"
#include "speech/foundation/ml/runtime/compiled_model.h"

namespace sonvexa::asr::detail {

Result<std::shared_ptr<const Model>> loadNamedModel(const std::filesystem::path& folder, std::string_view name,
                                                    ComputeUnits units, std::string_view family) {
  const std::filesystem::path bundle = folder / (std::string(name) + ".mlmodelc");
  std::error_code ec;
  // With an error code, exists() returns false instead of throwing, so a path that cannot be
  // queried is also reported as a missing model.
  if (!std::filesystem::exists(bundle, ec))
    return failAsr(AsrError::ProcessingFailed, std::string(family) + " model not found: " + std::string(name));
  auto m = CompiledModel::load(bundle, MLModelConfigurationUtils::defaultConfiguration(units));
  if (!m) return fail(m.error());
  return std::shared_ptr<const Model>(*m);
}

bool parseDecimalId(std::string_view text, std::int64_t& out) {
  // from_chars accepts a minus but no plus, so one plus is dropped first and "+12" gives 12.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  // Both tests matter: overflow sets ec, while "12a" only stops early. As "12a" still writes 12 to
  // out, callers must go by the return value.
  return ec == std::errc() && ptr == end;
}

Result<std::map<std::int64_t, std::string>> loadArrayOrObjectVocabulary(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return failAsr(AsrError::FileAccessFailed, file.string(), "cannot be read");
  std::stringstream buffer;
  buffer << in.rdbuf();
  // With exceptions off, bad JSON gives a discarded value that is neither array nor object, so it
  // reaches the failure at the end.
  const auto parsed = nlohmann::json::parse(buffer.str(), nullptr, false);
  std::map<std::int64_t, std::string> vocabulary;
  if (parsed.is_array()) {
    bool allText = true;
    for (const auto& v : parsed) allText = allText && v.is_string();
    if (allText) {
      for (std::size_t i = 0; i < parsed.size(); ++i)
        vocabulary[static_cast<std::int64_t>(i)] = parsed[i].get<std::string>();
      return vocabulary;
    }
  } else if (parsed.is_object()) {
    bool allText = true;
    for (const auto& [k, v] : parsed.items()) allText = allText && v.is_string();
    if (allText) {
      for (const auto& [k, v] : parsed.items()) {
        std::int64_t id = 0;
        if (parseDecimalId(k, id)) vocabulary[id] = v.get<std::string>();
      }
      return vocabulary;
    }
  }
  return failAsr(AsrError::ProcessingFailed, "Failed to parse vocab.json (expected array or dict)");
}

std::string trimBlanks(std::string_view s) { return std::string(trimBytes(s, " \t")); }

std::int64_t argmaxRow(const MultiArray& array, std::int64_t offset, std::int64_t count) {
  std::int64_t best = 0;
  // Starts at the lowest finite float and lets only a strictly larger value win: {0.1, 0.7, 0.7}
  // gives 1, and an empty row gives 0.
  float bestValue = -3.4028235e38f;
  if (array.dataType() == DataType::Float32) {
    const float* row = array.dataAs<const float>() + offset;
    for (std::int64_t i = 0; i < count; ++i)
      if (row[i] > bestValue) {
        bestValue = row[i];
        best = i;
      }
    return best;
  }
  for (std::int64_t i = 0; i < count; ++i) {
    // Elements are addressed by memory offset, so read through a flat view of the storage.
    const auto v = static_cast<float>(array.value(offset + i));
    if (v > bestValue) {
      bestValue = v;
      best = i;
    }
  }
  return best;
}

}  // namespace sonvexa::asr::detail
