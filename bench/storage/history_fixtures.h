#pragma once

#include <chrono>
#include <string>

#include "storage/history_entry.h"

namespace dorvu::bench {

// A short English dictation into a browser, the `minutesAgo`-th newest, under this id.
inline HistoryEntry sampleDictation(std::string id, int minutesAgo) {
  HistoryEntry e;
  e.id = std::move(id);
  e.timestamp = std::chrono::system_clock::now() - std::chrono::minutes(minutesAgo);
  e.durationSeconds = 4.2;
  e.rawText = "so I think we should move the meeting to Thursday afternoon at three";
  e.cleanText = "So I think we should move the meeting to Thursday afternoon at 3.";
  e.languageDetected = "en";
  e.appBundleID = "org.mozilla.firefox";
  return e;
}

}  // namespace dorvu::bench
