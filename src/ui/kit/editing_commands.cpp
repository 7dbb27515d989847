/*
 * Routes an edit command to the focused widget by trying, in order, the EditingTarget interface, a
 * slot found by name and the label helper. The first kind that matches decides, so a refusal there
 * is final. The undo and redo queries stand apart: they only read the editor's state, from the
 * line edit itself or from a text editor's document.
 */
#include "ui/kit/editing_commands.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QMetaObject>
#include <QTextDocument>
#include <string>

namespace dorvu::ui {

namespace {

// Characters of what a label shows, for selecting all of it.
int shownLength(const QLabel& label) {
  const QString text = label.text();
  const bool rich =
      label.textFormat() == Qt::RichText || (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
  if (!rich) return int(text.size());
  // Markup is not shown, so the rendered text is counted: "<b>Hi</b>" is 9 characters of source,
  // but the document counts 3, and leaving out its closing paragraph separator gives 2.
  QTextDocument document;
  document.setHtml(text);
  return std::max(0, document.characterCount() - 1);
}

bool labelCommand(QLabel& label, std::string_view command) {
  if (label.textInteractionFlags() == Qt::NoTextInteraction) return false;
  if (command == "copy") {
    // With nothing selected the clipboard keeps its content, yet the command still counts as
    // handled.
    if (label.hasSelectedText()) QApplication::clipboard()->setText(label.selectedText());
    return true;
  }
  if (command == "selectAll") {
    label.setSelection(0, shownLength(label));
    return true;
  }
  return false;
}

}  // namespace

bool hasTypingToUndo(const QWidget* focus) {
  if (auto* line = qobject_cast<const QLineEdit*>(focus)) return line->isUndoAvailable();
  if (auto* text = qobject_cast<const QTextEdit*>(focus)) return text->document()->isUndoAvailable();
  if (auto* plain = qobject_cast<const QPlainTextEdit*>(focus)) return plain->document()->isUndoAvailable();
  return false;
}

bool hasTypingToRedo(const QWidget* focus) {
  if (auto* line = qobject_cast<const QLineEdit*>(focus)) return line->isRedoAvailable();
  if (auto* text = qobject_cast<const QTextEdit*>(focus)) return text->document()->isRedoAvailable();
  if (auto* plain = qobject_cast<const QPlainTextEdit*>(focus)) return plain->document()->isRedoAvailable();
  return false;
}

bool performEditingCommand(QWidget* focus, std::string_view command) {
  if (!focus) return false;
  if (auto* target = dynamic_cast<EditingTarget*>(focus)) {
    if (command == "copy") return target->copySelection(), true;
    if (command == "selectAll") return target->selectEverything(), true;
    return false;
  }
  const std::string slot(command);
  // The lookup needs the full signature, "copy()", while invokeMethod takes the bare name, "copy".
  if (focus->metaObject()->indexOfMethod((slot + "()").c_str()) >= 0)
    return QMetaObject::invokeMethod(focus, slot.c_str());
  if (auto* label = qobject_cast<QLabel*>(focus)) return labelCommand(*label, command);
  return false;
}

}  // namespace dorvu::ui
