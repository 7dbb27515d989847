#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "app/notices.h"

namespace dorvu {
class UserDefaults;
struct HistoryEntry;
}  // namespace dorvu

// Small answers the dictation and the menus ask of the shell.
namespace dorvu::app {

// After how many seconds of recording recognising it would take about 40 s: the developer's
// override, else the model's learned speed, else its built-in estimate. None when the learned
// speed gives no finite answer.
std::optional<double> longRecordingWarnSeconds(const UserDefaults& defaults);

// Learns the model's seconds of processing per second of audio ("rtFactor_<model>"), weighting
// the new measurement 0.3 against what was learned before.
void learnRealTimeFactor(UserDefaults& defaults, const std::string& model, double audioSeconds, bool skip,
                         double processingSeconds);

// The text on one line: white space runs become one space; longer than `limit` characters
// (as a person counts them) it is cut and ends in "…".
std::string singleLinePreview(std::string_view text, size_t limit);

// The dictation as recognised, when it differs from what was delivered and was no rewrite.
std::optional<std::string> rawAlternative(const HistoryEntry* entry);

// The toast when the clipboard comes back after a paste; `pasteLast` is the shortcut's text.
NoticeText clipboardBackToastTexts(const std::optional<std::string>& pasteLast);
// The paste-last shortcut as shown, when it is a key combination no other slot uses; nothing
// when it is off, Fn or clashes.
std::optional<std::string> effectivePasteLastShortcut(const UserDefaults& defaults);

// What to do when Rewrite Selection found no text; `shortcut` empty when the shortcut is off.
std::string commandModeHint(const std::string& shortcut);

// "Claude answered in 812 ms (label)" or "Claude failed after ...".
std::string cloudCallTimingLine(bool failed, const std::string& label, std::chrono::steady_clock::time_point since,
                                std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

}  // namespace dorvu::app
