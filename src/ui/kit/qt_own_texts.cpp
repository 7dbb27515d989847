#include "ui/kit/qt_own_texts.h"

#include <QCoreApplication>

#include "platform/interface_text.h"

namespace dorvu::ui {

namespace {

// The texts of Qt that the program shows, under Qt's own context for each, for the catalogue's
// extraction; Qt asks for them by the same pair. A disambiguation Qt gives goes after the
// context and a "|". Found by recording what Qt asks for while the program's dialogs and menus
// open: the standard buttons, the file dialog (its labels, columns, buttons, menus and
// questions), a text field's context menu with its keys, and the actions a screen reader offers.
// The file dialog's "Alt+Left" and its kin are key bindings, not words, and stay Qt's.
[[maybe_unused]] constexpr LazyText kQtTexts[] = {
    // TRANSLATORS: Qt's standard buttons, on every question and dialog.
    i18ncLazy("QPlatformTheme", "OK"),
    i18ncLazy("QPlatformTheme", "Save"),
    i18ncLazy("QPlatformTheme", "Save All"),
    i18ncLazy("QPlatformTheme", "Open"),
    i18ncLazy("QPlatformTheme", "&Yes"),
    i18ncLazy("QPlatformTheme", "Yes to &All"),
    i18ncLazy("QPlatformTheme", "&No"),
    i18ncLazy("QPlatformTheme", "N&o to All"),
    i18ncLazy("QPlatformTheme", "Abort"),
    i18ncLazy("QPlatformTheme", "Retry"),
    i18ncLazy("QPlatformTheme", "Ignore"),
    i18ncLazy("QPlatformTheme", "Close"),
    i18ncLazy("QPlatformTheme", "Cancel"),
    i18ncLazy("QPlatformTheme", "Discard"),
    i18ncLazy("QPlatformTheme", "Help"),
    i18ncLazy("QPlatformTheme", "Apply"),
    i18ncLazy("QPlatformTheme", "Reset"),
    i18ncLazy("QPlatformTheme", "Restore Defaults"),

    // TRANSLATORS: the file dialog: its labels, buttons, tooltips and menus.
    i18ncLazy("QFileDialog", "Look in:"),
    i18ncLazy("QFileDialog", "File &name:"),
    i18ncLazy("QFileDialog", "Files of type:"),
    i18ncLazy("QFileDialog", "Directory:"),
    i18ncLazy("QFileDialog", "&Open"),
    i18ncLazy("QFileDialog", "&Save"),
    i18ncLazy("QFileDialog", "&Choose"),
    i18ncLazy("QFileDialog", "All Files (*)"),
    i18ncLazy("QFileDialog", "Files"),
    i18ncLazy("QFileDialog", "Directories"),
    i18ncLazy("QFileDialog", "Back"),
    i18ncLazy("QFileDialog", "Go back"),
    i18ncLazy("QFileDialog", "Forward"),
    i18ncLazy("QFileDialog", "Go forward"),
    i18ncLazy("QFileDialog", "Parent Directory"),
    i18ncLazy("QFileDialog", "Go to the parent directory"),
    i18ncLazy("QFileDialog", "Create New Folder"),
    i18ncLazy("QFileDialog", "Create a New Folder"),
    i18ncLazy("QFileDialog", "List View"),
    i18ncLazy("QFileDialog", "Change to list view mode"),
    i18ncLazy("QFileDialog", "Detail View"),
    i18ncLazy("QFileDialog", "Change to detail view mode"),
    i18ncLazy("QFileDialog", "Sidebar"),
    i18ncLazy("QFileDialog", "List of places and bookmarks"),
    i18ncLazy("QFileDialog", "Remove"),
    i18ncLazy("QFileDialog", "&Rename"),
    i18ncLazy("QFileDialog", "&Delete"),
    i18ncLazy("QFileDialog", "Show &hidden files"),
    i18ncLazy("QFileDialog", "&New Folder"),
    i18ncLazy("QFileDialog", "New Folder"),
    // TRANSLATORS: a column's name follows, in the file list's header menu ("Show Size").
    i18ncLazy("QFileDialog", "Show "),
    // TRANSLATORS: the file dialog's questions and notices.
    i18ncLazy("QFileDialog", "%1 already exists.\nDo you want to replace it?"),
    i18ncLazy("QFileDialog", "%1\nFile not found.\nPlease verify the correct file name was given."),
    i18ncLazy("QFileDialog", "%1\nDirectory not found.\nPlease verify the correct directory name was given."),
    i18ncLazy("QFileDialog", "Are you sure you want to delete '%1'?"),
    i18ncLazy("QFileDialog", "Delete"),
    // TRANSLATORS: the file dialog's columns and the kinds of its rows.
    i18ncLazy("QFileSystemModel", "Name"),
    i18ncLazy("QFileSystemModel", "Size"),
    i18ncLazy("QFileSystemModel|All other platforms", "Type"),
    i18ncLazy("QFileSystemModel", "Date Modified"),
    i18ncLazy("QFileSystemModel", "Computer"),
    i18ncLazy("QAbstractFileIconProvider|All other platforms", "Folder"),
    i18ncLazy("QAbstractFileIconProvider", "Drive"),
    i18ncLazy("QAbstractFileIconProvider", "Unknown"),

    // TRANSLATORS: a text field's context menu.
    i18ncLazy("QLineEdit", "&Undo"),
    i18ncLazy("QLineEdit", "&Redo"),
    i18ncLazy("QLineEdit", "Cu&t"),
    i18ncLazy("QLineEdit", "&Copy"),
    i18ncLazy("QLineEdit", "&Paste"),
    i18ncLazy("QLineEdit", "Delete"),
    i18ncLazy("QLineEdit", "Select All"),
    // TRANSLATORS: the context menu of a longer text (a text box, the diagnostics).
    i18ncLazy("QWidgetTextControl", "&Undo"),
    i18ncLazy("QWidgetTextControl", "&Redo"),
    i18ncLazy("QWidgetTextControl", "Cu&t"),
    i18ncLazy("QWidgetTextControl", "&Copy"),
    i18ncLazy("QWidgetTextControl", "&Paste"),
    i18ncLazy("QWidgetTextControl", "Delete"),
    i18ncLazy("QWidgetTextControl", "Select All"),
    // TRANSLATORS: key names as menus show a shortcut ("Ctrl+Shift+Z").
    i18ncLazy("QShortcut", "Ctrl"),
    i18ncLazy("QShortcut", "Shift"),
    i18ncLazy("QShortcut", "Alt"),
    i18ncLazy("QShortcut", "Meta"),
    i18ncLazy("QShortcut", "+"),
    i18ncLazy("QShortcut", "Backspace"),
    i18ncLazy("QShortcut", "Del"),
    i18ncLazy("QShortcut", "Ins"),
    i18ncLazy("QShortcut", "Return"),
    i18ncLazy("QShortcut", "Enter"),
    i18ncLazy("QShortcut", "Esc"),
    i18ncLazy("QShortcut", "Space"),
    i18ncLazy("QShortcut", "Tab"),
    i18ncLazy("QShortcut", "Home"),
    i18ncLazy("QShortcut", "End"),
    i18ncLazy("QShortcut", "Left"),
    i18ncLazy("QShortcut", "Right"),
    i18ncLazy("QShortcut", "Up"),

    // TRANSLATORS: the actions a screen reader offers on a control, and what each does.
    i18ncLazy("QAccessibleActionInterface", "Press"),
    i18ncLazy("QAccessibleActionInterface", "Triggers the action"),
    i18ncLazy("QAccessibleActionInterface", "Toggle"),
    i18ncLazy("QAccessibleActionInterface", "Toggles the state"),
    i18ncLazy("QAccessibleActionInterface", "SetFocus"),
    i18ncLazy("QAccessibleActionInterface", "Sets the focus"),
};

}  // namespace

QString QtOwnTexts::translate(const char* context, const char* sourceText, const char* disambiguation, int) const {
  if (!context || !sourceText) return {};
  // A disambiguation is Qt's second context for one text; ours joins it to the first.
  const std::string full =
      disambiguation && *disambiguation ? std::string(context) + "|" + disambiguation : std::string(context);
  if (auto found = interface_text::translation(full.c_str(), sourceText)) return QString::fromStdString(*found);
  return {};  // Qt then shows its own text
}

void installQtOwnTexts() {
  static QtOwnTexts* texts = nullptr;
  if (texts || !QCoreApplication::instance()) return;
  texts = new QtOwnTexts(QCoreApplication::instance());
  QCoreApplication::installTranslator(texts);
}

}  // namespace dorvu::ui
