#pragma once

#include <QWidget>
#include <string>
#include <vector>

#include "ui/home/highlighted_text.h"
#include "ui/kit/theme.h"

class QTextLayout;

namespace dorvu::ui {

// A dictation's text as one flowing paragraph with the dictionary's words marked: terms in the
// accent colour, replacement outputs in the success colour, both in medium weight. With a line
// limit the last line ends in an ellipsis when the text goes on.
class HighlightedTextView : public QWidget, public Themed {
 public:
  HighlightedTextView(const std::string& text, const std::vector<std::string>& vocabulary,
                      const std::vector<std::string>& replacements, FontToken font, AdaptiveColor color,
                      int maxLines = 0, QWidget* parent = nullptr);
  const std::vector<HighlightedText::Segment>& segments() const { return m_segments; }
  QString plainText() const { return m_text; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  void applyTheme() override { update(); }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  // Lays the text out at `width`; returns the lines' total height.
  int layOut(QTextLayout& layout, int width) const;

  std::vector<HighlightedText::Segment> m_segments;
  QString m_text;
  FontToken m_font;
  AdaptiveColor m_color;
  int m_maxLines;
};

}  // namespace dorvu::ui
