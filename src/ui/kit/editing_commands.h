#pragma once

#include <optional>
#include <string>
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

// A page that keeps undo steps of the window's own (the note changes of the Notes page): the Edit
// menu's Undo runs the newest one when the field in focus has no typing to undo.
class WindowUndo {
 public:
  virtual ~WindowUndo() = default;
  // The newest step's name ("Delete Note"); none when nothing waits.
  virtual std::optional<std::string> undoActionName() const = 0;
  virtual bool undo() = 0;
};

// Whether `focus` is an editor whose own typing Undo would take back.
bool hasTypingToUndo(const QWidget* focus);
// Whether `focus` is an editor with undone typing that Redo would bring back. Nothing else keeps
// a redo: the window's own undo steps are not redone.
bool hasTypingToRedo(const QWidget* focus);

// "copy", "selectAll", "cut", "paste", "undo" or "redo" for `focus`: a Qt editor's own slot, an
// EditingTarget, or the selected text of a label. False when the widget takes none of them.
bool performEditingCommand(QWidget* focus, std::string_view command);

}  // namespace dorvu::ui
