#pragma once
// Views in a Swedish interface: the build's catalogue for the life of a guard, the texts a view
// shows a person and a screen reader, and those of them that do not fit where they stand.
#include <algorithm>

#include <QAbstractButton>
#include <QAccessible>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QStringList>
#include <QWidget>
#include <gtest/gtest.h>

#include "platform/interface_text.h"

namespace dorvu::ui::test {

// The Swedish catalogue while it lives; English again after.
class SwedishInterface {
 public:
  SwedishInterface() {
    interface_text::use("sv", DORVU_CATALOGUE_FOLDER);
    EXPECT_EQ(interface_text::language(), "sv") << "the build's Swedish catalogue was not read";
  }
  ~SwedishInterface() { interface_text::use("en", {}); }
  SwedishInterface(const SwedishInterface&) = delete;
  SwedishInterface& operator=(const SwedishInterface&) = delete;
};

namespace swedish_views_detail {
inline void walk(QAccessibleInterface* node, QStringList& out, int depth) {
  if (!node || depth > 60 || node->state().invisible) return;
  for (auto kind : {QAccessible::Name, QAccessible::Description})
    if (const QString t = node->text(kind); !t.isEmpty()) out << t;
  for (int i = 0; i < node->childCount(); ++i) walk(node->child(i), out, depth + 1);
}
}  // namespace swedish_views_detail

// What the view shows and says: its labels, buttons, fields' placeholders and tooltips, and the
// names and descriptions a screen reader meets walking down from it.
inline QStringList shownTexts(QWidget* root) {
  QStringList out;
  QList<QWidget*> widgets = root->findChildren<QWidget*>();
  widgets.prepend(root);
  for (QWidget* w : widgets) {
    if (w != root && !w->isVisibleTo(root)) continue;
    if (auto* l = qobject_cast<QLabel*>(w); l && !l->text().isEmpty()) out << l->text();
    if (auto* b = qobject_cast<QAbstractButton*>(w); b && !b->text().isEmpty()) out << b->text();
    if (auto* e = qobject_cast<QLineEdit*>(w); e && !e->placeholderText().isEmpty()) out << e->placeholderText();
    if (!w->toolTip().isEmpty()) out << w->toolTip();
  }
  swedish_views_detail::walk(QAccessible::queryAccessibleInterface(root), out, 0);
  return out;
}

// The one-line labels and the buttons of the view whose words need more room than they have: Qt
// cuts them at the edge.
inline QStringList oneLineTextsWithoutRoom(QWidget* root) {
  QStringList cut;
  for (QWidget* w : root->findChildren<QWidget*>()) {
    if (!w->isVisibleTo(root) || w->width() <= 0) continue;
    if (auto* l = qobject_cast<QLabel*>(w); l && !l->text().isEmpty() && !l->wordWrap() &&
                                            l->textFormat() != Qt::RichText && !Qt::mightBeRichText(l->text())) {
      int widest = 0;
      for (const QString& line : l->text().split(u'\n'))
        widest = std::max(widest, l->fontMetrics().horizontalAdvance(line));
      if (widest > l->contentsRect().width() + 1) cut << l->text();
    }
    if (auto* b = qobject_cast<QAbstractButton*>(w);
        b && !b->text().isEmpty() && b->sizeHint().width() > b->width() + 1)
      cut << b->text();
  }
  return cut;
}

}  // namespace dorvu::ui::test
