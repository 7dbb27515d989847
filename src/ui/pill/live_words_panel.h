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
  // The recording ended: the words still changing turn settled over `seconds`, then the strip
  // goes (unless new words came meanwhile).
  void settleAndHide(double seconds);
  // Follows the pill after it moved or changed size.
  void place();
  LiveWordsView& view() { return *m_view; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QPointer<QWidget> m_pill;
  LiveWordsView* m_view;
  int m_shown = 0;  // counts the texts shown, so a late hide finds newer words
};

}  // namespace dorvu::ui
