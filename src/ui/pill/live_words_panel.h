#pragma once

#include <QPointer>
#include <QWidget>

#include "engines/frozen_words.h"

namespace dorvu::ui {

class LiveWordsView;

// The live words of a dictation in a dark strip of their own just above the floating pill (below
// it when the pill sits at the top of the screen): with no notch to write under, the words float
// with the capsule. It never takes the focus or a click.
class LiveWordsPanel : public QWidget {
 public:
  static constexpr int kWidth = 300;
  static constexpr int kHeight = 26;
  static constexpr int kGap = 6;

  explicit LiveWordsPanel(QWidget* pill);

  void showText(const engines::LiveText& text);
  void hideText();
  // Follows the pill after it moved or changed size.
  void place();
  LiveWordsView& view() { return *m_view; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QPointer<QWidget> m_pill;
  LiveWordsView* m_view;
};

}  // namespace dorvu::ui
