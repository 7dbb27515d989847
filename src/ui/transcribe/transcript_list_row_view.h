#pragma once

#include <QWidget>
#include <functional>

#include "ui/kit/theme.h"
#include "ui/transcribe/transcript_list_row.h"

class QPainter;

namespace dorvu::ui {

// The row's look, shared by the row widget and the page's long list, which paints its rows
// without a widget each.
namespace listrow {
inline constexpr double kPadH = 10, kPadV = 7, kLineGap = 3, kRadius = 6, kDot = 6;
int height(bool hasPreview);
void paint(QPainter& painter, const QRectF& rect, const TranscriptListRow& row);
}  // namespace listrow

// Whether a row will show a preview line, answered without cutting the preview's text.
bool rowHasPreview(const Transcript& t);

// One TranscriptListRow as a widget: for the calendar's day list and the home card.
class TranscriptListRowView final : public QWidget {
 public:
  explicit TranscriptListRowView(TranscriptListRow row, QWidget* parent = nullptr);
  const TranscriptListRow& row() const { return m_row; }
  std::function<void()> onClick;
  std::function<void(const QPoint& globalPos)> onMenu;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return {80, sizeHint().height()}; }

 protected:
  void paintEvent(QPaintEvent*) override;
  // A row that takes the focus (the home card's) opens with Return, Enter or Space.
  void keyPressEvent(QKeyEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void contextMenuEvent(QContextMenuEvent*) override;

 private:
  TranscriptListRow m_row;
};

}  // namespace dorvu::ui
