#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "speech/foundation/ml/model.h"
#include "speech/foundation/result.h"

namespace sonvexa::asr::detail {

// Loads folder/<name>.mlmodelc; a missing bundle fails with ASRError.processingFailed
// "<family> model not found: <name>". Only compiled bundles run on this system.
Result<std::shared_ptr<const Model>> loadNamedModel(const std::filesystem::path& folder, std::string_view name,
                                                    ComputeUnits units, std::string_view family);

// "vocab.json" as a JSON array of pieces or an object of decimal ids (optional sign) to
// pieces; keys that are not integers are skipped. Any other content fails with
// ASRError.processingFailed "Failed to parse vocab.json (expected array or dict)".
Result<std::map<std::int64_t, std::string>> loadArrayOrObjectVocabulary(const std::filesystem::path& file);

// A decimal integer with an optional sign within 64 bits, else nothing.
bool parseDecimalId(std::string_view text, std::int64_t& out);

// Spaces and tabs trimmed from both ends; line breaks stay.
std::string trimBlanks(std::string_view s);

// The index of the first largest of `count` values starting at element `offset` of `array`.
std::int64_t argmaxRow(const MultiArray& array, std::int64_t offset, std::int64_t count);

}  // namespace sonvexa::asr::detail
