/*
 * Declares the texts, rows and headers of the to-do list of meeting commitments, and the jump back
 * to a meeting. A caller builds the widgets from index items and callbacks, and learns of the
 * user's choices only through those callbacks. The accessors hand out child widgets that Qt
 * deletes with their parent, so callers must not delete them or keep them longer.
 */
#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "meeting/commitment_index.h"
#include "platform/alive_token.h"
#include "ui/home/locale_text.h"

// Only pointers to these classes appear here, so declarations are enough and users of this header
// need not include them.
class QAbstractButton;
class QLabel;
class QToolButton;

namespace dorvu {
class TranscriptStore;
}

namespace dorvu::ui {

class NavigationState;

// The texts of the to-do list's rows and headers.
struct CommitmentTexts {
  // The when-words (own rows only), "with others", the meeting's title and its date.
  static std::string detail(const meeting::CommitmentIndex::Item& item, bool withWhen, InterfaceLocale locale);
  // The meeting's day as the locale abbreviates a date ("Mar 4, 2025"), local time.
  static std::string day(Date date, InterfaceLocale locale);
  // The name of the chosen project, or "All Projects" when none is chosen or the id is not in the
  // list.
  static std::string filterLabel(const std::vector<Project>& projects, const std::optional<Uuid>& project);
  static std::string suggestionsTitle(int count);
  static std::string suggestionsAccessibility(int count);
  static std::string explanation();
};

// Opens the meeting in which a commitment was said, at the paragraph where it was said: the
// Meetings page with the transcript pending and a jump to that paragraph.
void openMeeting(const meeting::Commitments::Commitment& c, NavigationState& navigation, const TranscriptStore& store);

// A commitment on the user's own list. It can be marked done or moved back, opened in its meeting,
// or added to reminders; the last two buttons show only under the pointer.
class CommitmentRow final : public QWidget {
 public:
  CommitmentRow(meeting::CommitmentIndex::Item item, InterfaceLocale locale, std::function<void()> onToggle,
                std::function<void()> onOpen, std::function<void()> onRemind, QWidget* parent = nullptr);
  QAbstractButton* toggleButton() const { return m_toggle; }
  QAbstractButton* remindButton() const { return m_remind; }
  QAbstractButton* openButton() const { return m_open; }
  QLabel* detailLabel() const { return m_detail; }
  bool hovering() const { return m_hovering; }
  const meeting::CommitmentIndex::Item& item() const { return m_item; }
  // In the order in which the context menu lists them; the first depends on whether the item is
  // done.
  std::vector<std::string> menuTitles() const;

 protected:
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent*) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void setHovering(bool hovering);
  meeting::CommitmentIndex::Item m_item;
  // Any of these may be empty; the action then does nothing.
  std::function<void()> m_onToggle, m_onOpen, m_onRemind;
  QAbstractButton* m_toggle = nullptr;
  QAbstractButton* m_remind = nullptr;
  QAbstractButton* m_open = nullptr;
  QLabel* m_detail = nullptr;
  bool m_hovering = false;
};

// A commitment that may not be the user's: it can be taken, dismissed or opened. Opening has no
// button here, only the double click and the context menu.
class SuggestedCommitmentRow final : public QWidget {
 public:
  SuggestedCommitmentRow(meeting::CommitmentIndex::Item item, InterfaceLocale locale, std::function<void()> onTake,
                         std::function<void()> onDismiss, std::function<void()> onOpen, QWidget* parent = nullptr);
  QAbstractButton* takeButton() const { return m_take; }
  QAbstractButton* dismissButton() const { return m_dismiss; }

 protected:
  void mouseDoubleClickEvent(QMouseEvent*) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  std::function<void()> m_onTake, m_onDismiss, m_onOpen;
  QAbstractButton* m_take = nullptr;
  QAbstractButton* m_dismiss = nullptr;
};

// The section title with a project filter beside it.
class CommitmentsHeader final : public QWidget {
 public:
  CommitmentsHeader(std::vector<Project> projects, std::optional<Uuid> project,
                    std::function<void(std::optional<Uuid>)> onProject, QWidget* parent = nullptr);
  // Null when the header was built without projects.
  QToolButton* filter() const { return m_filter; }

 private:
  QToolButton* m_filter = nullptr;
};

// The fold button for the suggestions, which passes the wanted state to onExpanded and does not
// fold anything itself.
class SuggestionsHeader final : public QWidget {
 public:
  SuggestionsHeader(int count, bool expanded, std::function<void(bool)> onExpanded, QWidget* parent = nullptr);
  QAbstractButton* button() const { return m_button; }

 private:
  QAbstractButton* m_button = nullptr;
};

}  // namespace dorvu::ui
