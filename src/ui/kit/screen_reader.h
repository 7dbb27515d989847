#pragma once

#include <string>

class QWidget;

namespace dorvu::ui {

// Tells a screen reader a short message that no focused control says ("Mode ready", "Dictation
// 2 of 3"). Qt here has no announcement event, so the message goes to the accessibility bus as the
// name of an alert in the window: a change of its name and an alert event. Without a window in
// front (or `window`) nothing is said.
void announceToScreenReader(const std::string& text, QWidget* window = nullptr);

}  // namespace dorvu::ui
