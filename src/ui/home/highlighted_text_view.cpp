/*
 * Paints one paragraph with marked words, laid out by hand with QTextLayout. The constructor cuts
 * the text into segments and joins them into m_text; layOut turns the segments into format ranges
 * over that string and breaks it into lines. heightForWidth and paintEvent both go through layOut,
 * so at one width they agree on the lines.
 */
#include "ui/home/highlighted_text_view.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <cmath>

namespace dorvu::ui {

HighlightedTextView::HighlightedTextView(const std::string& text, const std::vector<std::string>& vocabulary,
                                         const std::vector<std::string>& replacements, FontToken font,
                                         AdaptiveColor color, int maxLines, QWidget* parent)
    : QWidget(parent),
      m_segments(HighlightedText::segments(text, vocabulary, replacements)),
      m_font(font),
      m_color(color),
      m_maxLines(maxLines) {
  // Joined from the segments so that the lengths added up in layOut match positions in this
  // string.
  for (const auto& s : m_segments) m_text += QString::fromStdString(s.text);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  setAccessibleName(m_text);
}

int HighlightedTextView::layOut(QTextLayout& layout, int width) const {
  const QFont base = Theme::shared().font(m_font);
  layout.setText(m_text);
  layout.setFont(base);
  QList<QTextLayout::FormatRange> formats;
  int at = 0;
  QFont medium = base;
  medium.setWeight(QFont::Medium);
  for (const auto& s : m_segments) {
    // Format ranges count UTF-16 units, so the length comes from the QString: "né" is 3 bytes in
    // the segment but 2 units here.
    const int length = static_cast<int>(QString::fromStdString(s.text).size());
    if (s.kind != HighlightedText::SegmentKind::Plain) {
      QTextCharFormat format;
      format.setFont(medium);
      format.setForeground(Theme::shared().color(s.kind == HighlightedText::SegmentKind::Vocabulary ? Swatch::highlight
                                                                                                    : Swatch::success));
      formats.push_back({at, length, format});
    }
    at += length;
  }
  layout.setFormats(formats);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  double y = 0;
  int lines = 0;
  const double leading = QFontMetricsF(base).leading();
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(std::max(1, width));
    line.setPosition(QPointF(0, y));
    y += line.height() + leading;
    // A limit of 0 does not stop the loop; otherwise the text past the last line stays without
    // one, which paintEvent checks.
    if (m_maxLines > 0 && ++lines == m_maxLines) break;
  }
  layout.endLayout();
  return static_cast<int>(std::ceil(y));
}

int HighlightedTextView::heightForWidth(int width) const {
  QTextLayout layout;
  return std::max(layOut(layout, width), static_cast<int>(QFontMetricsF(Theme::shared().font(m_font)).height()));
}

QSize HighlightedTextView::sizeHint() const {
  const QFontMetricsF metrics(Theme::shared().font(m_font));
  // Rounded up with one spare point: an advance of 200.3 gives 202.
  const int natural = static_cast<int>(std::ceil(metrics.horizontalAdvance(m_text))) + 1;
  const int width = std::min(natural, 640);
  return {width, heightForWidth(width)};
}

QSize HighlightedTextView::minimumSizeHint() const {
  return {40, static_cast<int>(QFontMetricsF(Theme::shared().font(m_font)).height())};
}

void HighlightedTextView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(Theme::shared().color(m_color));
  QTextLayout layout;
  layOut(layout, width());
  const int shown = layout.lineCount();
  if (shown == 0) return;
  // The text goes on past the last line shown: that line is drawn cut, ending in an ellipsis.
  const QTextLine last = layout.lineAt(shown - 1);
  // With 100 units and a last line covering 40 to 59, 60 is less than 100, so the text is cut.
  const bool cut = m_maxLines > 0 && last.textStart() + last.textLength() < m_text.size();
  for (int i = 0; i < shown - (cut ? 1 : 0); ++i) layout.lineAt(i).draw(&painter, QPointF(0, 0));
  if (!cut) return;
  const QFont base = Theme::shared().font(m_font);
  const QFontMetricsF metrics(base);
  // Takes the text from the last line's start to its very end, so that elidedText has too much for
  // the width and adds the ellipsis.
  const QString rest = m_text.mid(last.textStart());
  const QString elided = metrics.elidedText(rest, Qt::ElideRight, width());
  // The cut line keeps its marks where they fall inside the elided text.
  QTextLayout tail(elided, base);
  QList<QTextLayout::FormatRange> formats;
  for (const auto& range : layout.formats()) {
    // Moves the mark from its place in m_text to its place in the elided line: with the line
    // starting at 40, a mark on 45 to 54 becomes 5 to 14.
    const int start = range.start - last.textStart();
    const int end = start + range.length;
    const int from = std::max(start, 0);
    // Stops one unit short so the ellipsis stays unmarked: in 12 elided units the mark on 5 to 14
    // is cut to 5 to 10. A mark that ended before this line fails the test below.
    const int to = std::min<int>(end, static_cast<int>(elided.size()) - 1);
    if (to > from) formats.push_back({from, to - from, range.format});
  }
  tail.setFormats(formats);
  tail.beginLayout();
  QTextLine line = tail.createLine();
  line.setLineWidth(width() + 1);
  tail.endLayout();
  tail.draw(&painter, QPointF(0, last.y()));
}

}  // namespace dorvu::ui
