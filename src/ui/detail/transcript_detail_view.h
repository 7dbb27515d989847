#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>

#include "ui/detail/transcript_detail.h"
#include "ui/kit/theme.h"

class QStackedWidget;

namespace dorvu::ui {
class SymbolLabel;
class TranscriptPaneView;
}  // namespace dorvu::ui

namespace dorvu::ui::detail {

class DetailHeaderView;
class LivePanelView;
class NoteBox;
class PlaybackBarView;
class SummaryPaneView;
class TabRowView;
class TextLabel;

// The detail screen of one transcript as widgets: the header, the tab row, the Notes or the
// Transcript pane, and at the foot the live meeting panel or the note field and playback bar.
// It draws the screen's model and forwards what the user does; the space bar plays and pauses
// while no field or button has the keyboard, Ctrl+J asks about the meeting and Ctrl+F finds.
class TranscriptDetailView final : public QWidget, public Themed {
 public:
  explicit TranscriptDetailView(std::unique_ptr<TranscriptDetail> detail, QWidget* parent = nullptr);
  ~TranscriptDetailView() override;

  TranscriptDetail& detail() { return *m_detail; }
  DetailHeaderView* header() const { return m_header; }
  TabRowView* tabRow() const { return m_tabs; }
  SummaryPaneView* summaryPane() const { return m_summary; }
  TranscriptPaneView* transcriptPane() const { return m_transcript; }
  QWidget* statusFace() const { return m_status; }
  TextLabel* statusText() const { return m_statusText; }
  LivePanelView* livePanel() const { return m_live; }
  NoteBox* noteBox() const { return m_note; }
  PlaybackBarView* playbackBar() const { return m_playback; }
  QWidget* currentPaneWidget() const;
  // The ask bar over the notes pane while it is open; the follow-up mail's sheet while it shows.
  QWidget* askOverlay() const { return m_askOverlay; }
  QWidget* followUpSheet() const { return m_sheet; }

  void refresh();
  void applyTheme() override { refresh(); }

 protected:
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;
  void paintEvent(QPaintEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::unique_ptr<TranscriptDetail> m_detail;
  DetailHeaderView* m_header = nullptr;
  TabRowView* m_tabs = nullptr;
  QWidget* m_divider = nullptr;
  QStackedWidget* m_panes = nullptr;
  SummaryPaneView* m_summary = nullptr;
  TranscriptPaneView* m_transcript = nullptr;
  QWidget* m_status = nullptr;
  SymbolLabel* m_statusSymbol = nullptr;
  QWidget* m_statusSpinner = nullptr;
  TextLabel* m_statusText = nullptr;
  QWidget* m_bottomDivider = nullptr;
  LivePanelView* m_live = nullptr;
  QWidget* m_noteRow = nullptr;
  NoteBox* m_note = nullptr;
  PlaybackBarView* m_playback = nullptr;
  void refreshAskBar();
  void refreshFollowUp();
  QWidget* m_askOverlay = nullptr;
  // Where the keys were when the ask bar opened: they go back there when it closes.
  QPointer<QWidget> m_focusBeforeAsk;
  QWidget* m_sheetDialog = nullptr;
  QWidget* m_sheet = nullptr;
  std::optional<Uuid> m_sheetFor;
  bool m_refreshing = false;
  bool m_again = false;
};

}  // namespace dorvu::ui::detail
