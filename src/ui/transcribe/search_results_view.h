#pragma once

#include <QAbstractScrollArea>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "storage/transcript_search.h"
#include "transcripts/transcript_days.h"
#include "platform/interface_text.h"

// The search hits that stand in for the day list while the search field holds a word: a count,
// one card per transcript with up to three hits, their places and the words that matched.
namespace dorvu::ui {

struct TranscriptSearchResults {
  static constexpr LazyText kNoResults =
      i18nLazy("No transcript has all these words. Try fewer words, or just part of one.");
  // "1 transcript", "n transcripts", "The newest n transcripts" from 100; none without results.
  static std::optional<std::string> countLine(size_t results);
  // The clock time for a paragraph or note with a time, else "Note", "Notes", "Summary", "Title"
  // (a paragraph without a time has none).
  static std::string placeLabel(const TranscriptSearch::Snippet& snippet);
  static std::optional<std::string> moreLine(int64_t more);
};

// The cards are made as they come into view: those of the visible part, a screen above it and
// a screen below it, wherever the list is scrolled to, so that a common word's hundred hits do
// not hold the window while cards nobody has seen yet are laid out. The scroll bar stands for
// the whole list from the start: a card not made yet counts with the mean height of those made,
// and a card made above the visible part keeps what is on screen where it was. The cards are
// placed here, not by a layout, which would ask every label of every card to lay its text out
// again whenever one is added.
class SearchResultsView final : public QAbstractScrollArea {
 public:
  using Open = std::function<void(const Uuid& transcript, const TranscriptSearch::Snippet* snippet)>;
  SearchResultsView(transcripts::DayCalendar calendar, Open onOpen, QWidget* parent = nullptr);
  void show(const std::vector<TranscriptSearch::Result>& results, const std::optional<Uuid>& selection);
  // The buttons of a card's hits, in order, as a person finds them; none for a card not made yet.
  std::vector<QWidget*> hits(const Uuid& transcript) const;
  // How many of the results have their card made.
  size_t cardsMade() const;

 protected:
  bool viewportEvent(QEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  // A result's card once made, and its height: measured for a made card, else none yet.
  struct Slot {
    QWidget* card = nullptr;
    int height = 0;
  };
  // Makes the cards of the visible part and a screen either side of it, then places everything
  // and sizes the column and the scroll bar to the whole list.
  void fill();
  // A made card's content asked for another size (its fonts changed, say): measured again.
  void remeasure(QWidget* card);
  int measured(QWidget* w) const;
  int slotHeight(size_t r) const;
  // The top of each result's card in the column, and the column's height after the last.
  std::vector<int> tops() const;
  QWidget* makeCard(size_t r);

  transcripts::DayCalendar m_calendar;
  Open m_onOpen;
  std::vector<TranscriptSearch::Result> m_results;
  std::optional<Uuid> m_selection;
  QWidget* m_column = nullptr;
  QWidget* m_head = nullptr;  // the count line, or the text for no results
  std::vector<Slot> m_slots;
  int m_cardWidth = 0;  // the width the made cards were measured for
  int m_meanHeight = 0;
  bool m_placing = false;
};

}  // namespace dorvu::ui
