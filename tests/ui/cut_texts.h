#pragma once
// The texts of a view that do not stand whole in their place: a one-line label narrower than its
// text, a wrapping label lower than its lines or narrower than one of its words, or a button
// narrower than its text (plain and link buttons have no padding to count on). Rich texts are
// left out, and so are labels that draw a long text shortened with "…" on purpose.
#include <QAbstractButton>
#include <QLabel>
#include <QRegularExpression>
#include <QWidget>
#include <string>
#include <vector>

#include "ui/kit/widgets.h"

namespace dorvu::ui::test {

inline std::vector<std::string> cutTexts(QWidget* root) {
  std::vector<std::string> cut;
  for (auto* label : root->findChildren<QLabel*>()) {
    if (!label->isVisibleTo(root) || label->text().isEmpty() || label->textFormat() == Qt::RichText) continue;
    const int room = label->contentsRect().width() + 1;
    if (label->wordWrap()) {
      bool whole = label->height() >= label->heightForWidth(label->width());
      for (const QString& word : label->text().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
        whole = whole && label->fontMetrics().horizontalAdvance(word) <= room;
      if (!whole) cut.push_back(label->text().toStdString());
      continue;
    }
    if (label->text().contains(QLatin1Char('\n')) || dynamic_cast<EllipsisLabel*>(label)) continue;
    if (label->fontMetrics().horizontalAdvance(label->text()) > room) cut.push_back(label->text().toStdString());
  }
  for (auto* button : root->findChildren<QAbstractButton*>()) {
    if (!button->isVisibleTo(root) || button->text().isEmpty()) continue;
    if (button->fontMetrics().horizontalAdvance(button->text()) > button->width() + 1)
      cut.push_back(button->text().toStdString());
  }
  return cut;
}

}  // namespace dorvu::ui::test
