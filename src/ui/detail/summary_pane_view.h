#pragma once

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>
#include <functional>
#include <map>

#include "ui/detail/transcript_detail.h"
#include "ui/kit/theme.h"

class QScrollArea;
class QVBoxLayout;

namespace dorvu::ui {
class FlatButton;
}

namespace dorvu::ui::detail {

// The short notes written on this computer: offered, being written, or shown with a copy button.
class ShortNotesCard final : public QWidget {
 public:
  ShortNotesCard(const std::optional<LocalSummary>& summary, TranscriptDetail::ShortNotesOffer offer,
                 const std::optional<std::string>& unavailable, const std::string& languageName,
                 std::function<void()> onSummarize, std::function<void(const std::string&)> copy,
                 std::function<std::string(Date)> timeText, QWidget* parent = nullptr);
  bool shows() const { return m_shows; }

 private:
  bool m_shows = false;
};

// The Notes pane: the undo of a speaker change, the speakers, the short notes, the notes or the
// offer to write them with how the meeting started, and the speakers again once all are named.
// It is rebuilt from the screen whenever that changes; the scroll position stays.
class SummaryPaneView final : public QWidget, public Themed {
 public:
  explicit SummaryPaneView(TranscriptDetail& detail, QWidget* parent = nullptr);
  void refresh();
  void applyTheme() override { refresh(); }
  QWidget* column() const { return m_column; }
  // The naming popover opened from the speakers list, if any.
  QWidget* namingPopover() const { return m_popover; }
  // The question card, while the meeting can be asked about.
  QWidget* askView() const { return m_ask; }
  // Scrolls the pane until the question card's foot sits at the foot of what is shown: gliding
  // there, or at once when motion is reduced.
  void revealAsk();
  static constexpr int kRevealAskMs = 250;

 private:
  void clear();
  QWidget* undoCard(const std::string& line);
  QWidget* speakersCard();
  QWidget* notesSection();
  QWidget* emptyState();
  QWidget* notesCard(const TranscriptSummary& notes);
  void openNaming(const std::string& voice, QWidget* anchor);
  void showHoveredNote();

  TranscriptDetail& m_detail;
  QScrollArea* m_scroll = nullptr;
  QWidget* m_column = nullptr;
  QVBoxLayout* m_cards = nullptr;
  QPointer<QWidget> m_popover;
  QWidget* m_ask = nullptr;
  QPointer<QVariantAnimation> m_askScroll;
  std::string m_built;  // what the cards were built from
  // The delete buttons of the notes list, shown over the note the pointer is on.
  std::map<Uuid, QPointer<FlatButton>> m_noteButtons;
};

}  // namespace dorvu::ui::detail
