#pragma once

#include <QKeySequence>
#include <functional>

class QShortcut;
class QWidget;

// A page's own keyboard shortcut that holds back while something modal stands in front of the
// page: a widget marked "behind a modal" silences the shortcuts of everything inside it.
namespace dorvu::ui {

// Marks `content` as standing behind a modal (an in-window sheet or guide), or clears the mark.
void setBehindModal(QWidget* content, bool behind);
// Whether `widget` or one of its ancestors is marked.
bool isBehindModal(const QWidget* widget);

// A shortcut of a page: active while the page's window is, silent while the page is behind a
// modal. The shortcut belongs to `page` and goes with it.
QShortcut* addPageShortcut(QWidget* page, const QKeySequence& keys, std::function<void()> action);

// The key of a page's tab at `position` (counted from 1): Alt and the digit, the tab key of
// browsers and terminals on Linux. Ctrl and a digit would never arrive: they pick a dictation
// mode on the whole desktop.
QKeySequence tabShortcut(int position);
// That key on `page`: active while the page is shown in the active window, wherever the focus is
// in it (the sidebar item just clicked, the header), and silent while the page is behind a modal.
QShortcut* addTabShortcut(QWidget* page, int position, std::function<void()> action);
// The same key as the tooltips spell it: "Alt + 2".
QString tabShortcutText(int position);

}  // namespace dorvu::ui
