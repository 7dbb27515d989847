#pragma once

#include <QAbstractButton>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>

#include "text/spelling_candidates.h"

namespace dorvu::ui {

class ChipButton;

// One form the history wrote instead of the word being taught, in the entry editor: the form, how
// often it was heard and, when there is one, the piece of dictation it was heard in. The whole
// row is the button.
class SpellingSuggestionButton : public QAbstractButton {
 public:
  explicit SpellingSuggestionButton(const text::SpellingCandidates::Candidate& candidate, QWidget* parent = nullptr);
  // "once" or the count with a multiplication sign ("3×").
  static std::string countText(int count);

 protected:
  void paintEvent(QPaintEvent*) override;
};

// One often-said word on the Dictionary page; its add button is there only while the pointer is
// over the row, which is then lightly filled.
class SuggestionRow : public QWidget {
 public:
  SuggestionRow(const std::string& term, int64_t count, std::function<void()> onAdd, QWidget* parent = nullptr);
  bool hovering() const { return m_hovering; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;

 private:
  void setHovering(bool hovering);
  ChipButton* m_add = nullptr;
  bool m_hovering = false;
};

}  // namespace dorvu::ui
