#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "storage/history_entry.h"

namespace dorvu {

// Text forms of dictation history entries for files. Pure; dates shown to people are written by
// the caller's `DateText`, in its locale; `now` is the moment of the export.
namespace HistoryExport {

// "timestamp,duration_seconds,language,raw_text,clean_text", then one row per entry, each line
// ended by a line feed.
std::string csv(const std::vector<HistoryEntry>& entries);
// One row without its line end. A text cell that a spreadsheet would take for a formula (it
// begins with "=", "+", "-" or "@") gets a leading apostrophe so that it stays text.
std::string csvRow(const HistoryEntry& entry);
// A moment as people read it (a medium date with a short time).
using DateText = std::function<std::string(std::chrono::system_clock::time_point)>;
std::string markdown(const std::vector<HistoryEntry>& entries, std::chrono::system_clock::time_point now,
                     const DateText& dateText);

}  // namespace HistoryExport
}  // namespace dorvu
