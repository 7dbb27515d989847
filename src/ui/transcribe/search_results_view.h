#pragma once

#include <QScrollArea>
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

class SearchResultsView final : public QScrollArea {
 public:
  using Open = std::function<void(const Uuid& transcript, const TranscriptSearch::Snippet* snippet)>;
  SearchResultsView(transcripts::DayCalendar calendar, Open onOpen, QWidget* parent = nullptr);
  void show(const std::vector<TranscriptSearch::Result>& results, const std::optional<Uuid>& selection);
  // The buttons of a card's hits, in order, as a person finds them.
  std::vector<QWidget*> hits(const Uuid& transcript) const;

 private:
  transcripts::DayCalendar m_calendar;
  Open m_onOpen;
  std::vector<TranscriptSearch::Result> m_results;
  QWidget* m_column = nullptr;
  QVBoxLayout* m_layout = nullptr;
};

}  // namespace dorvu::ui
