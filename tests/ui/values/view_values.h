// The table of values views are drawn with: each row builds a view, finds the widget that carries
// a value and says what it must show. Rows live beside the views they check, one file an area,
// and add themselves to the one table the test walks in light and dark.
#pragma once

#include <QAccessible>
#include <QImage>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/user_defaults.h"
#include "support/temp_dir.h"
#include "ui/kit/theme.h"
#include "ui/kit/tokens.h"

namespace dorvu::ui::values {

// A fresh settings file for each row, so no row sees another's choices.
struct Host {
  test::TempDir dir;
  UserDefaults defaults{dir / "settings.json", dir / "managed.json"};
};

struct Row {
  const char* name;
  std::function<std::unique_ptr<QWidget>(Host&)> build;
  std::function<QWidget*(QWidget* root)> find;
  std::optional<QString> text;
  std::optional<FontToken> font;
  std::optional<AdaptiveColor> ink;
  std::optional<QSize> size;
  // Values that follow from others (a width from the text's), checked on the widget.
  std::function<void(QWidget*)> alsoHolds = {};
};

using RowList = std::function<std::vector<Row>()>;

// Adds an area's rows to the table; called from a static initialiser in the area's file.
bool addRows(RowList rows);
std::vector<Row> allRows();

// The text a label, a button or otherwise a screen reader shows.
QString textOf(QWidget* w);
QWidget* labelStarting(QWidget* root, const QString& start);

template <typename T = QWidget>
QWidget* named(QWidget* root, const char* name) {
  return root->findChild<T*>(QString::fromLatin1(name));
}

// The first column, from the leading side, where the widget draws anything but its fill in the
// middle band of its height (the outline's corners stay out of it).
int firstInkColumn(QWidget* w);

// The widget painted by itself on a clear picture at `ratio` device pixels a point: nothing of
// its parent shows through, so what is clear is what it leaves unpainted.
QImage paintedAlone(QWidget* w, double ratio);
// The widget's shape is a capsule, at one and at two device pixels a point: in every pixel row,
// each end leaves unpainted what a half circle of half the widget's height leaves.
void paintsACapsule(QWidget* w);

// What a screen reader says of the control: its name, then what it holds.
void readsAs(QWidget* w, const char* name, const char* holds);
// A screen reader reads the widget as a heading, by its text.
void readsAsHeading(QWidget* w);
// A symbol beside the words it stands with, passed over by a screen reader.
void passedOverByAScreenReader(QWidget* w);
// What a screen reader takes the widget for.
std::function<void(QWidget*)> readsAsRole(QAccessible::Role role);

// The control is a stop of the Tab key and shows it: focused while the keyboard is in use it draws
// the ring in the highlight colour; focused by the mouse, or not focused, it draws none.
void showsTheKeyboardRing(QWidget* w);

}  // namespace dorvu::ui::values
