#pragma once

#include <string_view>

class QWidget;

// The Edit menu's commands for the widget in focus, as a responder chain would send them. The
// window's menu owns Ctrl+C and Ctrl+A, so a view that copies in its own way is reached here, not
// by the key.
namespace dorvu::ui {

// A view of ours that copies and selects in its own way.
class EditingTarget {
 public:
  virtual ~EditingTarget() = default;
  virtual void copySelection() = 0;
  virtual void selectEverything() = 0;
};

// "copy", "selectAll", "cut", "paste", "undo" or "redo" for `focus`: a Qt editor's own slot, an
// EditingTarget, or the selected text of a label. False when the widget takes none of them.
bool performEditingCommand(QWidget* focus, std::string_view command);

}  // namespace dorvu::ui
