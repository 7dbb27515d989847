#pragma once

class QLayout;
class QWidget;

namespace dorvu::ui {

// Hides a widget and deletes it once the event loop is back, then forgets it: the widget may be
// the sender of the click that asked for the rebuild, so it must outlive the handler.
void retire(QWidget*& widget);

// Empties a layout for a rebuild: every widget in it (and in layouts inside it) is retired, every
// item deleted.
void clearLayout(QLayout* layout);

}  // namespace dorvu::ui
