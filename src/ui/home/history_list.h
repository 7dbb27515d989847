#pragma once

#include <QAbstractScrollArea>
#include <QPixmap>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "ui/home/history_list_model.h"
#include "ui/home/locale_text.h"

class QLabel;
class QStackedLayout;
class QVariantAnimation;

namespace dorvu::ui {

class ChipButton;
class HistoryBridge;
class HistoryRow;
class PaneEmptyState;
class SearchField;

// The rows of a long list, made only while they are in view: every collapsed row has one
// height, the one expanded row its own, so the place of any row is a sum, not a layout pass.
// Ten thousand dictations cost the rows on screen.
class LazyRowsView : public QAbstractScrollArea {
 public:
  using MakeRow = std::function<HistoryRow*(size_t position, QWidget* parent)>;

  // How new rows take their places: at once; with the open row changing (ease-in-out, the row
  // opening grows as the one closing shrinks); or after a reload of the entries (a spring: the
  // rows that stay move to their new places, the inserted and removed ones scale and fade).
  enum class Change { AtOnce, OpenRow, Entries };

  // A row coming or going, drawn by the view as a picture while it scales and fades.
  struct Passing {
    std::string id;
    bool arriving = false;
    QRect rect;  // where the row stands, in the viewport, before scaling
    double scale = 1;
    double opacity = 1;
  };

  explicit LazyRowsView(QWidget* parent = nullptr);
  // The rows to show, by id in display order; `expanded` is the one expanded id, if any.
  void setRows(std::vector<std::string> ids, std::optional<std::string> expanded, MakeRow make,
               Change change = Change::AtOnce);
  void setHovered(const std::optional<std::string>& id);
  void setColumn(int maxWidth, int pad);
  // The rows made right now, in display order (tests, the pictures).
  std::vector<HistoryRow*> liveRows() const;
  int contentHeight() const;
  // The rows coming and going now (tests, the pictures).
  std::vector<Passing> passing() const;

 protected:
  void resizeEvent(QResizeEvent*) override;
  void scrollContentsBy(int dx, int dy) override;
  void paintEvent(QPaintEvent*) override;

 private:
  int extraHeight(size_t position) const;
  int rowHeight(size_t position) const;
  int rowTop(size_t position) const;
  void measureExpanded();
  void layOutRows();
  QRect columnRect() const;
  void finishMotion();
  void startOpening(const std::optional<std::string>& closingID, int closingHeight);
  void startEntriesChange(const std::vector<std::string>& oldIDs, const std::unordered_map<std::string, int>& oldTops,
                          std::map<std::string, std::pair<QRect, QPixmap>> leaving);
  double springShare() const;

  std::vector<std::string> m_ids;
  std::optional<size_t> m_expanded;
  int m_expandedHeight = 0;
  MakeRow m_make;
  std::map<std::string, HistoryRow*> m_live;
  std::optional<std::string> m_hovered;
  int m_maxWidth = 860;
  int m_pad = 24;

  // The open row changing: the share of the way (0 to 1) and the row closing meanwhile.
  QVariantAnimation* m_openMotion = nullptr;
  double m_openShare = 1;
  std::optional<size_t> m_closing;
  int m_closingHeight = 0;
  // A reload's change: the spring's time, the old places of the rows that stay, the pictures of
  // the rows that left (their places in the content) and of those arriving.
  QVariantAnimation* m_entriesMotion = nullptr;
  int m_springMs = 0;
  std::unordered_map<std::string, int> m_fromTop;
  std::map<std::string, std::pair<QRect, QPixmap>> m_leaving;
  std::set<std::string> m_arriving;
  std::map<std::string, QPixmap> m_arrivingPictures;
};

// The History page's Dictations tab: the search field and day chip with the Export button, the
// list (or its empty and no-match states) and the footer with the count and "Clear All".
class HistoryHalf : public QWidget {
 public:
  struct Services {
    HistoryBridge* bridge = nullptr;
    HistoryListActions* actions = nullptr;
    InterfaceLocale locale = InterfaceLocale::EnglishUS;
    std::function<TimePoint()> now;
    std::function<std::string()> recordShortcut;
    // The mode label of an entry, from the custom modes as they are now.
    std::function<std::optional<std::string>(const HistoryEntry&)> modeLabel;
    std::function<void(const HistoryEntry&)> addToDictionary;
    std::function<void()> clearDay;
  };

  HistoryHalf(Services services, std::optional<TimePoint> day, QWidget* parent = nullptr);
  ~HistoryHalf() override;

  SearchField* searchField() const { return m_search; }
  LazyRowsView* rows() const { return m_rows; }
  const std::vector<size_t>& visible() const { return m_visible; }
  void setDay(std::optional<TimePoint> day);
  // Rebuilds from the bridge; queued after each of its changes.
  void refresh();

 private:
  void filter(LazyRowsView::Change change = LazyRowsView::Change::AtOnce);
  void rowTapped(const std::string& id);
  void rowHovered(const std::string& id, bool inside);

  Services m_services;
  std::optional<TimePoint> m_day;
  HistoryFilter m_filter;
  uint64_t m_indexedRevision = 0;
  bool m_built = false;
  std::vector<size_t> m_visible;
  std::optional<std::string> m_expandedID;
  std::optional<std::string> m_hoveredID;
  SearchField* m_search = nullptr;
  ChipButton* m_dayChip = nullptr;
  ChipButton* m_export = nullptr;
  ChipButton* m_count = nullptr;
  ChipButton* m_clear = nullptr;
  QStackedLayout* m_body = nullptr;
  PaneEmptyState* m_empty = nullptr;
  QWidget* m_emptyHost = nullptr;
  QLabel* m_noMatch = nullptr;
  LazyRowsView* m_rows = nullptr;
  uint64_t m_observer = 0;
  bool m_refreshQueued = false;
};

}  // namespace dorvu::ui
