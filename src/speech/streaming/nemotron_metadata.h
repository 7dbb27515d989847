#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "speech/foundation/result.h"

// Reading the "metadata.json" of a Nemotron model folder, shared by the English and the
// multilingual configuration. Included by the configurations' sources only.
namespace sonvexa::streaming {

// The whole file; FileAccessFailed when it cannot be read.
Result<std::string> readMetadataText(const std::filesystem::path& file);
// The document; ProcessingFailed "metadata.json is not JSON: …" for text that does not parse,
// or ProcessingFailed `notAnObject` when the top level is no object.
Result<nlohmann::json> parseMetadataObject(const std::string& text, const std::string& notAnObject);
// The value of `key` when it is an integer.
std::optional<std::int64_t> metadataInteger(const nlohmann::json& doc, const char* key);
// The value of `key` when it is an array of integers only.
std::optional<std::vector<std::int64_t>> metadataIntegers(const nlohmann::json& doc, const char* key);

}  // namespace sonvexa::streaming
