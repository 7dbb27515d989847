#pragma once

#include <optional>
#include <string>

#include "app/notices.h"
#include "ui/home/locale_text.h"

namespace dorvu {
class UserDefaults;
}  // namespace dorvu

// Small answers the dictation and the menus ask of the shell.
namespace dorvu::app {

// Learns the model's seconds of processing per second of audio ("rtFactor_<model>"), weighting
// the new measurement 0.3 against what was learned before.
void learnRealTimeFactor(UserDefaults& defaults, const std::string& model, double audioSeconds, bool skip,
                         double processingSeconds);

// The toast when the clipboard comes back after a paste; `pasteLast` is the shortcut's text.
NoticeText clipboardBackToastTexts(const std::optional<std::string>& pasteLast);
// The paste-last shortcut as shown, when it is a key combination no other slot uses; nothing
// when it is off, Fn or clashes.
std::optional<std::string> effectivePasteLastShortcut(const UserDefaults& defaults);

// The question before a long text is read with the cloud voice: title and text, with the cost in
// US dollars.
NoticeText cloudVoiceCostTexts(double dollars);

// The locale of the language the texts are shown in: Swedish dates and numbers beside Swedish
// words, en_US beside English ones.
ui::InterfaceLocale shownLocale();

// What to do when Rewrite Selection found no text; `shortcut` empty when the shortcut is off.
std::string commandModeHint(const std::string& shortcut);

}  // namespace dorvu::app
