#pragma once
// The one-line texts of a view that do not stand whole in their place: a label narrower than its
// text, or a button narrower than its text (plain and link buttons have no padding to count on).
// Wrapping and rich texts are left out: they find their own height.
#include <QAbstractButton>
#include <QLabel>
#include <QWidget>
#include <string>
#include <vector>

namespace dorvu::ui::test {

inline std::vector<std::string> cutTexts(QWidget* root) {
  std::vector<std::string> cut;
  for (auto* label : root->findChildren<QLabel*>()) {
    if (!label->isVisibleTo(root) || label->wordWrap() || label->text().isEmpty() ||
        label->textFormat() == Qt::RichText || label->text().contains(QLatin1Char('\n')))
      continue;
    if (label->fontMetrics().horizontalAdvance(label->text()) > label->contentsRect().width() + 1)
      cut.push_back(label->text().toStdString());
  }
  for (auto* button : root->findChildren<QAbstractButton*>()) {
    if (!button->isVisibleTo(root) || button->text().isEmpty()) continue;
    if (button->fontMetrics().horizontalAdvance(button->text()) > button->width() + 1)
      cut.push_back(button->text().toStdString());
  }
  return cut;
}

}  // namespace dorvu::ui::test
