#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "ui/kit/theme.h"
#include "ui/transcript/transcript_pane.h"
#include "ui/transcript/transcript_text_view.h"

class QLabel;
class QMenu;
class QScrollArea;
class QVariantAnimation;
class QVBoxLayout;

namespace dorvu::transcripts {
class TranscriptPlayer;
}

class QTimer;

namespace dorvu::ui {

class ElidedLabel;
class FlatButton;
class TranscriptRowsView;

// A note's row: its time, "Your note" (in a column of its own, or above the text), its text or
// its field while it is edited, and its delete button, shown while the pointer is over the row
// and handed back through `hoverButton`.
QWidget* noteRowWidget(TranscriptPane& pane, const Transcript::UserNote& note, bool labelColumn, QWidget* parent,
                       FlatButton** hoverButton = nullptr);

// The transcript pane as widgets: the review bar, the undo bar of a speaker change, and the
// transcript itself, as text once it is settled and as live rows while it is recorded or
// transcribed. It draws the pane model and forwards what the user does to it.
class TranscriptPaneView final : public QWidget, public Themed {
 public:
  TranscriptPaneView(TranscriptPane& pane, transcripts::TranscriptPlayer* player, QWidget* parent = nullptr);
  ~TranscriptPaneView() override;

  TranscriptTextView* textView() const { return m_text; }
  TranscriptRowsView* rowsView() const { return m_rows; }
  QWidget* reviewBar() const { return m_reviewBar; }
  QLabel* reviewCount() const { return m_reviewCount; }
  ElidedLabel* reviewLine() const { return m_reviewLine; }
  QWidget* undoBar() const { return m_undoBar; }
  QLabel* undoLine() const { return m_undoLine; }
  FlatButton* undoButton() const { return m_undo; }
  TranscriptPane& pane() { return m_pane; }

  // Draws the pane's current state.
  void refresh();
  // The menu of one voice of the speakers list: It Was Me, Same Person As, Remove from Speakers.
  void fillSpeakerMenu(QMenu* menu, const Transcript::Voice& voice);
  void applyTheme() override { refresh(); }

 private:
  TranscriptTextView::Input input();
  TranscriptTextView::Accessory accessory(const AccessorySpec& spec);
  QWidget* namingPopover(const Uuid& paragraph, std::function<void()> close);
  QWidget* wordPopover(const Uuid& paragraph, int64_t word, std::function<void()> close);

  TranscriptPane& m_pane;
  transcripts::TranscriptPlayer* m_player;
  int m_playerToken = -1;
  bool m_refreshing = false;
  bool m_again = false;
  QVBoxLayout* m_layout = nullptr;
  QWidget* m_reviewBar = nullptr;
  QLabel* m_reviewCount = nullptr;
  ElidedLabel* m_reviewLine = nullptr;
  QWidget* m_undoBar = nullptr;
  QLabel* m_undoLine = nullptr;
  FlatButton* m_undo = nullptr;
  TranscriptTextView* m_text = nullptr;
  TranscriptRowsView* m_rows = nullptr;
};

// The rows of a transcript that is still being recorded or transcribed: one row per paragraph
// and per note, with its time, its speaker, its text or editor and its edit or delete button.
class TranscriptRowsView final : public QWidget {
 public:
  TranscriptRowsView(TranscriptPane& pane, QWidget* parent = nullptr);
  void refresh();
  // The naming popover's content for a paragraph's voice; `close` closes it.
  std::function<QWidget*(const Uuid& paragraph, std::function<void()> close)> namer;
  QWidget* popover() const { return m_popover; }
  QScrollArea* scrollArea() const { return m_scroll; }
  // The row widget of a paragraph or note, for tests and scrolling.
  QWidget* row(const Uuid& id) const;
  // The room kept free at the right of the rows for a floating window over them, in pixels.
  int rightRoom() const;

 private:
  // While the meeting is recorded, its newest lines keep out from under the meeting panel.
  void keepTextClear();
  QWidget* paragraphRow(const Transcript::Paragraph& p, bool active, bool showsSpeaker, bool turnStart, bool current,
                        bool match);
  QWidget* noteRow(const Transcript::UserNote& n, bool labelColumn);
  // Centred, or at the bottom; `glide` animates it unless motion is reduced.
  void scrollTo(const Uuid& id, bool bottom, bool glide);

  TranscriptPane& m_pane;
  QScrollArea* m_scroll = nullptr;
  QWidget* m_column = nullptr;
  QVBoxLayout* m_rows = nullptr;
  std::map<Uuid, QWidget*> m_byID;
  std::map<Uuid, FlatButton*> m_hoverButtons;  // shown only while the pointer is over their row
  std::shared_ptr<const Transcript> m_built;
  std::optional<Uuid> m_builtEditing;
  std::optional<TranscriptPane::Scroll> m_lastScroll;
  size_t m_lastCount = 0;
  bool m_refreshed = false;
  QPointer<QVariantAnimation> m_scrollAnimation;
  QPointer<QWidget> m_popover;
  QTimer* m_clearTimer = nullptr;
};

}  // namespace dorvu::ui
