#pragma once

#include <QBoxLayout>
#include <QLabel>
#include <QWidget>
#include <string>
#include <vector>

#include "ui/kit/widgets.h"

// The frame of the statistics cards and the rows that hold them.
namespace dorvu::ui {

// A statistics card: the title in the display face with an accessory at the trailing end of the
// title row (kept at least 8 points away), then the content, on the kit's surface. Each card may
// grow to the height it is offered, so two cards side by side end level.
class StatsCard : public Surface {
 public:
  // `accessory` may be null: the title then stands alone. Both widgets become the card's.
  StatsCard(const QString& title, QWidget* accessory, QWidget* content, QWidget* parent = nullptr);
  HeadingLabel* titleLabel() const { return m_title; }
  QWidget* accessory() const { return m_accessory; }

 private:
  HeadingLabel* m_title;
  QWidget* m_accessory;
};

// A symbol on a light wash of its own colour, beside a card's words: the symbol in the widget's
// font (13-point medium), in the tint, centred in a 22-point square of the tint at 14 % with
// corners of 6. A screen reader passes over it.
class IconTile : public QWidget {
 public:
  IconTile(std::string symbol, Tint tint, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::string m_symbol;
  Tint m_tint;
};

// Lays its widgets out side by side while `sideBySideWidth` fits, and one above the other below
// it. Its minimum is that of the stacked form, so a narrow window can always get there.
class FittingRow : public QWidget {
 public:
  FittingRow(int spacing, Qt::Alignment sideBySideAlignment, QWidget* parent = nullptr);
  void addWidget(QWidget* widget, int stretch = 0);
  void setSideBySideWidth(int width) { m_sideBySide = width; }
  bool isSideBySide() const { return m_layout->direction() == QBoxLayout::LeftToRight; }
  QSize minimumSizeHint() const override;
  // Applies the width rule at once, for a view drawn before it was ever resized.
  void fit(int width);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QBoxLayout* m_layout;
  Qt::Alignment m_alignment;
  std::vector<QSizePolicy::Policy> m_policies;  // each widget's own, restored side by side
  int m_sideBySide = 0;
};

}  // namespace dorvu::ui
