/*
 * Loads a model folder's metadata in two stages, first the raw text and then a JSON object, each
 * reporting failure through its Result. The lookups on that object are lenient: a missing or
 * mistyped value gives nothing instead of an error, so each configuration picks its own fallback.
 */
#include "speech/streaming/nemotron_metadata.h"

#include <fstream>
#include <sstream>

#include "speech/asr/asr_types.h"

namespace sonvexa::streaming {

Result<std::string> readMetadataText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return asr::failAsr(asr::AsrError::FileAccessFailed, file.string(), "could not be read");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

Result<nlohmann::json> parseMetadataObject(const std::string& text, const std::string& notAnObject) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return asr::failAsr(asr::AsrError::ProcessingFailed, std::string("metadata.json is not JSON: ") + e.what());
  }
  if (!doc.is_object()) return asr::failAsr(asr::AsrError::ProcessingFailed, notAnObject);
  return doc;
}

std::optional<std::int64_t> metadataInteger(const nlohmann::json& doc, const char* key) {
  auto it = doc.find(key);
  // The JSON kind decides, not the value: 16000 is taken, while 16000.0 or "16000" counts as
  // absent.
  if (it == doc.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}

std::optional<std::vector<std::int64_t>> metadataIntegers(const nlohmann::json& doc, const char* key) {
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_array()) return std::nullopt;
  std::vector<std::int64_t> out;
  for (const auto& v : *it) {
    // One unsuitable element rejects the whole list, so a shape is never used half read; an empty
    // array still gives an empty list.
    if (!v.is_number_integer()) return std::nullopt;
    out.push_back(v.get<std::int64_t>());
  }
  return out;
}

}  // namespace sonvexa::streaming
