#pragma once

#include <QAbstractScrollArea>
#include <optional>
#include <vector>

#include "ui/kit/painted_items.h"
#include "ui/transcribe/transcribe_pane.h"

class QMenu;

namespace dorvu::ui {

// The day list of the Transcribe page: headings, rows and short-recording rows, painted as they
// scroll into view so that thousands of transcripts cost no widget each. Clicks select, the
// arrow keys move the selection, a right click opens the row's menu. A short-recordings row's
// toggle and Delete… are stops of the keyboard inside the list (Tab, the arrows, Space or Return
// presses), as buttons would be. A screen reader meets each heading and row as an element of its
// own, since no widget stands for them.
class TranscriptListView final : public QAbstractScrollArea, public PaintedItems {
 public:
  explicit TranscriptListView(TranscribePane& pane, QWidget* parent = nullptr);

  // Reads the list afresh from the page.
  void rebuild();
  int itemCount() const { return int(m_items.size()); }
  // The item's rectangle in the viewport, scrolled into view first.
  QRect itemRect(int index);
  // Where the item lies in the viewport now, without scrolling.
  QRect placedRect(int index) const;
  std::optional<int> rowIndex(const Uuid& id) const;
  // Where a short-recordings row's toggle and Delete… lie, in the viewport.
  QRect shortToggleRect(int index) const;
  QRect shortDeleteRect(int index) const;
  QMenu* lastMenu() const { return m_menu; }

  // A short-recordings row is two elements for a screen reader, its toggle and its Delete…, so
  // the elements are counted apart from the items.
  int paintedItemCount() const override;
  Item paintedItem(int index) const override;
  void pressPaintedItem(int index) override;
  QAccessible::Role paintedItemsRole() const override { return QAccessible::List; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void contextMenuEvent(QContextMenuEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  bool focusNextPrevChild(bool next) override;
  void focusInEvent(QFocusEvent*) override;
  void focusOutEvent(QFocusEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  bool viewportEvent(QEvent*) override;

 private:
  struct Laid {
    TranscribePane::ListItem item;
    int top = 0;
    int height = 0;
    std::optional<TranscriptListRow> row;  // made when first painted
  };
  void ensureCurrent();
  void layoutItems();
  std::optional<int> itemAt(const QPoint& viewportPos);
  void scrollToSelection();
  const TranscriptListRow& rowOf(Laid& laid);
  struct Element {
    int item = -1;
    bool deleteButton = false;
  };
  Element elementAt(int element) const;
  int elementOf(int item) const;
  // The short-recordings control the keyboard stands on, known by its day so that it stays put
  // when the day opens or folds and the rows above it change.
  struct KeyStop {
    std::string day;
    bool deleteButton = false;
  };
  std::optional<int> keyItem() const;
  void setKeyStop(std::optional<KeyStop> stop);
  bool tabKeyStop(bool next);
  bool arrowKeyStop(int step);
  QRect keyStopRect(int item, bool deleteButton) const;

  TranscribePane& m_pane;
  std::vector<Laid> m_items;
  int64_t m_revision = -1;
  int m_contentHeight = 0;
  QMenu* m_menu = nullptr;
  std::optional<KeyStop> m_key;
};

}  // namespace dorvu::ui
