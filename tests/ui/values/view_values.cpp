#include "view_values.h"

#include <QAbstractButton>
#include <QImage>
#include <QLabel>
#include <gtest/gtest.h>

#include <cstdlib>

namespace dorvu::ui::values {

namespace {
std::vector<RowList>& lists() {
  static std::vector<RowList> all;
  return all;
}
}  // namespace

bool addRows(RowList rows) {
  lists().push_back(std::move(rows));
  return true;
}

std::vector<Row> allRows() {
  std::vector<Row> all;
  for (const RowList& list : lists())
    for (Row& row : list()) all.push_back(std::move(row));
  return all;
}

QString textOf(QWidget* w) {
  if (auto* label = qobject_cast<QLabel*>(w)) return label->text();
  if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->text();
  return w->accessibleName();
}

QWidget* labelStarting(QWidget* root, const QString& start) {
  for (auto* l : root->findChildren<QLabel*>())
    if (l->text().startsWith(start)) return l;
  return nullptr;
}

int firstInkColumn(QWidget* w) {
  const QImage picture = w->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  const QColor fill = picture.pixelColor(2, picture.height() / 2);
  for (int x = 2; x < picture.width() - 2; ++x)
    for (int y = picture.height() / 2 - 5; y <= picture.height() / 2 + 5; ++y) {
      const QColor c = picture.pixelColor(x, y);
      if (std::abs(c.red() - fill.red()) + std::abs(c.green() - fill.green()) + std::abs(c.blue() - fill.blue()) > 90)
        return x;
    }
  return -1;
}

void readsAs(QWidget* w, const char* name, const char* holds) {
  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(w);
  ASSERT_TRUE(face);
  EXPECT_EQ(face->text(QAccessible::Name).toStdString(), name);
  EXPECT_EQ(face->text(QAccessible::Description).toStdString(), holds);
}

void readsAsHeading(QWidget* w) {
  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(w);
  ASSERT_TRUE(face);
  EXPECT_EQ(face->role(), QAccessible::Heading);
  EXPECT_EQ(face->text(QAccessible::Name).toStdString(), textOf(w).toStdString());
  EXPECT_TRUE(face->text(QAccessible::Description).isEmpty()) << "the role is said once, not also as a description";
}

std::function<void(QWidget*)> readsAsRole(QAccessible::Role role) {
  return [role](QWidget* w) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(w);
    ASSERT_TRUE(face);
    EXPECT_EQ(face->role(), role);
  };
}

}  // namespace dorvu::ui::values
