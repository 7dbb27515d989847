#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "modes/custom_mode.h"
#include "storage/history_entry.h"

namespace dorvu {

// The apps dictated into most: counts above 0 and non-empty ids other than `excluding`, highest
// first, equal counts by id, at most `limit`.
std::vector<std::string> mostDictatedApps(const std::map<std::string, int64_t>& counts,
                                          const std::optional<std::string>& excluding, size_t limit);

// Earlier dictations a mode may be tried on: not kept on this computer only, not from a
// dictation session, with at least one letter; newest first, ties in history order.
std::vector<HistoryEntry> historySamples(const std::vector<HistoryEntry>& entries);

// The modes with every occurrence of the app taken from the mode of that id.
std::vector<CustomMode> removingApp(const std::string& app, const Uuid& fromModeWithID, std::vector<CustomMode> modes);

}  // namespace dorvu
