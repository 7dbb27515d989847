#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "storage/history_entry.h"

namespace dorvu {

// The history file's envelope, {"version": <integer>, "entries": [<entry>, ...]}, read straight
// into entries: the same JSON (strict syntax, well-formed UTF-8, escapes and surrogate pairs,
// a leading byte-order mark, the last of repeated keys) and the same checks as parsing it whole
// and decoding each entry with historyEntryFromJson, without building the parsed document
// (which was most of the time a history of ten thousand entries took to load). Nothing when the
// text is not JSON, not such an object, or any entry does not decode: the envelope decodes
// whole or not at all. Given `unreadableEntries`, an entry that is not an object or does not
// decode is left out and counted there instead, and the others are read.
std::optional<std::vector<HistoryEntry>> readHistoryEnvelope(std::span<const uint8_t> bytes,
                                                             size_t* unreadableEntries = nullptr);

}  // namespace dorvu
