#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "storage/history_entry.h"

namespace dorvu {

// Text forms of dictation history entries for files. Pure; dates shown to people use the
// device's time zone; `now` is the moment of the export.
namespace HistoryExport {

// "timestamp,duration_seconds,language,raw_text,clean_text", then one row per entry, each line
// ended by a line feed.
std::string csv(const std::vector<HistoryEntry>& entries);
// One row without its line end. A text cell that a spreadsheet would take for a formula (it
// begins with "=", "+", "-" or "@") gets a leading apostrophe so that it stays text.
std::string csvRow(const HistoryEntry& entry);
std::string markdown(const std::vector<HistoryEntry>& entries,
                     std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// "Mar 1, 2026 at 9:15 AM" in the device's time zone.
std::string mediumDateShortTime(std::chrono::system_clock::time_point t);

}  // namespace HistoryExport
}  // namespace dorvu
