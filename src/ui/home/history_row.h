#pragma once

#include <QAbstractButton>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "storage/history_entry.h"
#include "ui/home/history_row_model.h"
#include "ui/kit/theme.h"

class QTimer;

namespace dorvu::ui {

class HighlightedTextView;

// A small symbol button of the row's action bar: the symbol in one colour in a 22-point square.
class RowIconButton : public QAbstractButton {
 public:
  RowIconButton(std::string_view symbol, AdaptiveColor color, const QString& label, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::string m_symbol;
  AdaptiveColor m_color;
};

// A copy button that says "Copied ✓" for a moment after a press; it keeps the width of the
// wider of its two labels so that the bar does not jump.
class CopyButton : public QAbstractButton {
 public:
  CopyButton(const HistoryCopyLabels& labels, QWidget* parent = nullptr);
  void setConfirming(bool confirming);
  bool confirming() const { return m_confirming; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  HistoryCopyLabels m_labels;
  bool m_confirming = false;
};

// One dictation of the history lists: collapsed, when it happened and the cleaned text in at
// most two lines; expanded, the text before and after clean-up side by side with the dictionary
// words marked. Copy, add-to-dictionary and delete float over the end of the text while the
// pointer is over it, and stand in the row when it is expanded; the context menu has them too.
class HistoryRow : public QWidget {
 public:
  struct Options {
    HistoryEntry entry;
    bool expanded = false;
    bool hovered = false;
    std::vector<std::string> vocabulary;
    std::vector<std::string> replacements;
    std::optional<std::string> modeLabel;
    std::string timeLabel;
    std::function<void()> onTap;
    std::function<void(bool)> onHover;
    std::function<void()> onCopyClean;
    std::function<void()> onCopyRaw;
    std::function<void()> onAddToDictionary;
    std::function<void()> onDelete;
  };

  explicit HistoryRow(Options options, QWidget* parent = nullptr);
  const HistoryEntry& entry() const { return m_options.entry; }
  bool expanded() const { return m_options.expanded; }
  bool hovered() const { return m_options.hovered; }
  // The owner tells the row whether the pointer is over it; leaving ends a confirmation.
  void setHovered(bool hovered);
  const CopyConfirmation& confirmation() const { return m_confirmation; }
  std::vector<CopyButton*> copyButtons() const;
  // The collapsed row's height: the insets and two lines of text.
  static int collapsedHeight();

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void contextMenuEvent(QContextMenuEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  QWidget* makeActionBar(QWidget* parent);
  void copyPressed(HistoryCopyAction action);
  void showConfirmation();
  void placeOverlay();

  Options m_options;
  CopyConfirmation m_confirmation;
  QWidget* m_overlay = nullptr;
  QWidget* m_inlineBar = nullptr;
  QWidget* m_body = nullptr;
};

}  // namespace dorvu::ui
