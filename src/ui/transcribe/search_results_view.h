#pragma once

#include <QAbstractScrollArea>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "storage/transcript_search.h"
#include "transcripts/transcript_days.h"

class QVBoxLayout;

// The search hits that stand in for the day list while the search field holds a word: a count,
// one card per transcript with up to three hits, their places and the words that matched.
namespace dorvu::ui {

struct TranscriptSearchResults {
  static constexpr const char* kNoResults = "No transcript has all these words. Try fewer words, or just part of one.";
  // "1 transcript", "n transcripts", "The newest n transcripts" from 100; none without results.
  static std::optional<std::string> countLine(size_t results);
  // The clock time for a paragraph or note with a time, else "Note", "Notes", "Summary", "Title"
  // (a paragraph without a time has none).
  static std::string placeLabel(const TranscriptSearch::Snippet& snippet);
  static std::optional<std::string> moreLine(int64_t more);
};

// The cards are made as they come into view: those that fill the visible part and a screen
// below it, and more as the list is scrolled, so that a common word's hundred hits do not hold
// the window while cards nobody has seen yet are laid out. The column of cards is sized and
// moved here, not by a QScrollArea: that one asks every label of every card to lay its text out
// again for a minimum size whenever the column grows.
class SearchResultsView final : public QAbstractScrollArea {
 public:
  using Open = std::function<void(const Uuid& transcript, const TranscriptSearch::Snippet* snippet)>;
  SearchResultsView(transcripts::DayCalendar calendar, Open onOpen, QWidget* parent = nullptr);
  void show(const std::vector<TranscriptSearch::Result>& results, const std::optional<Uuid>& selection);
  // The buttons of a card's hits, in order, as a person finds them; none for a card not made yet.
  std::vector<QWidget*> hits(const Uuid& transcript) const;
  // How many of the results have their card made.
  size_t cardsMade() const { return m_made; }

 protected:
  bool viewportEvent(QEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  // Makes cards until they reach a screen below the visible part, or all are made, and sizes
  // the column to what is made.
  void fill();
  int columnHeight(int width) const;
  QWidget* makeCard(size_t r);

  transcripts::DayCalendar m_calendar;
  Open m_onOpen;
  std::vector<TranscriptSearch::Result> m_results;
  std::optional<Uuid> m_selection;
  QWidget* m_column = nullptr;
  QVBoxLayout* m_layout = nullptr;
  size_t m_made = 0;
};

}  // namespace dorvu::ui
