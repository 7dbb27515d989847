#pragma once

class QWidget;

namespace dorvu::ui {

// Whether a widget in focus takes typed text: an enabled, shown editor that is not read-only.
// A dictation pasted into this program's own window reaches only such a widget.
bool takesTypedText(const QWidget* widget);

}  // namespace dorvu::ui
