#pragma once

#include <QAccessible>
#include <QRect>
#include <QString>
#include <QWidget>
#include <vector>

namespace dorvu::ui {

// A widget that paints several things a screen reader should reach one by one (the days of a
// grid, the bars of a chart). It says what each is; the kit's accessible interface makes each
// an element of its own, a child of the widget, with its place on the screen and, for one that
// can be pressed, the press action.
class PaintedItems {
 public:
  struct Item {
    QString name;
    QString value;        // read after the name ("8m saved"); may be empty
    QString description;  // what pressing it does, for one that can be pressed
    QRect rect;           // in the widget's coordinates
    bool pressable = false;
    bool selectable = false;  // one of a row of which one is chosen (a segment)
    bool selected = false;
    // The chosen one also reads as checked, as a segment does; the highlighted row of a list is
    // only selected.
    bool selectionChecks = true;
    // One the keyboard can stand on inside its widget (Tab, arrows), and whether it does now.
    bool focusable = false;
    bool focused = false;
    // What a screen reader calls it; none: a button when it can be pressed, else text.
    QAccessible::Role role = QAccessible::NoRole;
  };
  virtual ~PaintedItems() = default;
  virtual int paintedItemCount() const = 0;
  virtual Item paintedItem(int index) const = 0;
  virtual void pressPaintedItem(int) {}
  // The role of the widget itself, which holds the items.
  virtual QAccessible::Role paintedItemsRole() const { return QAccessible::Grouping; }
  // What the widget itself holds, read after its name (the chosen segment's title).
  virtual QString paintedItemsValue() const { return {}; }

 protected:
  // Call at the end of the widget's constructor: the interface is looked up by the widget's
  // type, which is complete only then.
  static void installAccessibility(QWidget* self);
  // Tells a screen reader that the widget's value and the chosen items changed.
  static void announceSelection(QWidget* self, const std::vector<int>& changed);
  // Tells a screen reader that the keyboard now stands on the item (below zero: the widget).
  static void announceFocus(QWidget* self, int index);
};

}  // namespace dorvu::ui
