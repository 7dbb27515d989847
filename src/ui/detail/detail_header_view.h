/*
 * Declares the two Qt widgets that stand above the transcript's text: the header, and below it the
 * row with the tabs and the find field. Both work on a TranscriptDetail that they hold by
 * reference, so that object has to outlive them. In both, applyTheme() is nothing but refresh(),
 * so a theme change takes the same path as a change in what is shown. The accessors lend out inner
 * widgets, and most of those classes are just forward declared here, so a caller that does more
 * than pass the pointer on needs the widget's own header.
 */
#pragma once

#include <QWidget>

#include "ui/detail/transcript_detail.h"
#include "ui/kit/theme.h"

class QHBoxLayout;
class QLineEdit;
class QProgressBar;
class QStackedWidget;
class QVBoxLayout;

namespace dorvu::ui {
class FlatButton;
class LastTimeCard;
class ProjectDot;
class TabStrip;
}  // namespace dorvu::ui
namespace dorvu::ui::modes {
class ModeButton;
}  // namespace dorvu::ui::modes

namespace dorvu::ui::detail {

class Card;
class MenuButton;
class TextLabel;

// The top of the screen: the title (renamed in place), the action row, the information line with
// the project chips and the calendar entry, and the cards of the transcript's present state.
class DetailHeaderView final : public QWidget, public Themed {
 public:
  // The detail is borrowed, not owned. The parent follows the usual Qt rule: a parent widget
  // deletes the view along with itself.
  explicit DetailHeaderView(TranscriptDetail& detail, QWidget* parent = nullptr);
  // Runs on theme changes too, so it has to bear being called again when nothing about the
  // transcript has changed.
  void refresh();
  void applyTheme() override { refresh(); }

  QWidget* titleLabel() const { return m_titleLabel; }
  QLineEdit* titleField() const { return m_titleField; }
  TextLabel* infoLine() const { return m_info; }
  FlatButton* calendarButton() const { return m_calendar; }
  FlatButton* removeExampleButton() const { return m_removeExample; }
  FlatButton* shortNotesButton() const { return m_shortNotes; }
  MenuButton* shareMenu() const { return m_share; }
  MenuButton* writeNotesMenu() const { return m_writeNotes; }
  FlatButton* copyAllButton() const { return m_copyAll; }
  MenuButton* exportMenu() const { return m_export; }
  MenuButton* exportSubtitlesMenu() const { return m_exportSubtitles; }
  MenuButton* moreMenu() const { return m_more; }
  // Not inline like its neighbours: Card is an incomplete type in this header, and a Card pointer
  // converts to a QWidget pointer only where the full class is known. The same holds for
  // projectCard().
  QWidget* subtitleTranslationCard() const;
  FlatButton* subtitleTranslationStop() const { return m_subtitlesStop; }
  QWidget* failureBlock() const { return m_failure; }
  FlatButton* failureFirstButton() const { return m_failureFirst; }
  QWidget* keptSound() const { return m_keptSound; }
  QWidget* projectCard() const;
  LastTimeCard* lastTimeCard() const { return m_lastTimeCard; }
  TextLabel* projectHeadline() const { return m_projectHeadline; }
  modes::ModeButton* projectPrimary() const { return m_projectPrimary; }
  FlatButton* projectDismiss() const { return m_projectDismiss; }

 protected:
  // Qt calls this for the objects that have the view installed as their event filter. Returning
  // true keeps the event from reaching the watched object.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildCards(QVBoxLayout* column);
  void refreshTitle();
  void refreshCards();
  void refreshLastTime();

  // Being a reference, it is bound once in the constructor: a view can't be moved to another
  // detail later.
  TranscriptDetail& m_detail;
  // The child pointers start as null, so code that runs before a widget is made, such as an event
  // filter during construction, can test for it.
  QStackedWidget* m_titleStack = nullptr;
  QWidget* m_titleLabel = nullptr;
  QLineEdit* m_titleField = nullptr;
  TextLabel* m_suggested = nullptr;
  FlatButton* m_keep = nullptr;
  FlatButton* m_shortNotes = nullptr;
  MenuButton* m_share = nullptr;
  MenuButton* m_writeNotes = nullptr;
  FlatButton* m_copyAll = nullptr;
  MenuButton* m_export = nullptr;
  MenuButton* m_exportSubtitles = nullptr;
  MenuButton* m_more = nullptr;
  FlatButton* m_removeExample = nullptr;
  TextLabel* m_info = nullptr;
  TextLabel* m_speakersNote = nullptr;
  QHBoxLayout* m_chips = nullptr;
  FlatButton* m_calendar = nullptr;
  Card* m_progress = nullptr;
  TextLabel* m_progressHeadline = nullptr;
  QProgressBar* m_progressBar = nullptr;
  TextLabel* m_progressDetail = nullptr;
  QWidget* m_subtitlesRow = nullptr;  // the card and the gap above it
  Card* m_subtitles = nullptr;
  TextLabel* m_subtitlesTitle = nullptr;
  QProgressBar* m_subtitlesBar = nullptr;
  TextLabel* m_subtitlesStatus = nullptr;
  FlatButton* m_subtitlesStop = nullptr;
  Card* m_hint = nullptr;
  TextLabel* m_hintText = nullptr;
  FlatButton* m_hintButton = nullptr;
  FlatButton* m_hintDismiss = nullptr;
  QWidget* m_failure = nullptr;
  TextLabel* m_failureMessage = nullptr;
  FlatButton* m_failureFirst = nullptr;
  FlatButton* m_failureSettings = nullptr;
  FlatButton* m_failureReport = nullptr;
  TextLabel* m_failureCode = nullptr;
  QWidget* m_keptSound = nullptr;
  Card* m_project = nullptr;
  ProjectDot* m_projectDot = nullptr;
  TextLabel* m_projectHeadline = nullptr;
  TextLabel* m_projectDetail = nullptr;
  modes::ModeButton* m_projectPrimary = nullptr;
  FlatButton* m_projectDismiss = nullptr;
  // Plain strings kept beside the m_chips layout, so the names can be read without going through
  // the widgets.
  std::vector<std::string> m_chipNames;
  QWidget* m_lastTimeSlot = nullptr;
  LastTimeCard* m_lastTimeCard = nullptr;
  // Held as an optional value, so having nothing is distinct from holding a LastTime whose own
  // fields are empty.
  std::optional<meeting::LastTime> m_lastTimeShown;
};

// The row under the header: the Notes and Transcript tabs, the translation menu and the find field.
class TabRowView final : public QWidget, public Themed {
 public:
  explicit TabRowView(TranscriptDetail& detail, QWidget* parent = nullptr);
  void refresh();
  void applyTheme() override { refresh(); }
  TabStrip* tabs() const { return m_tabs; }
  MenuButton* translationMenu() const { return m_translate; }
  TextLabel* translationStatus() const { return m_translationStatus; }
  QLineEdit* findField() const { return m_find; }
  TextLabel* counter() const { return m_counter; }
  QWidget* findBox() const { return m_findBox; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Private, unlike refresh(): the fitting of the status text is the row's own business and not
  // something a caller has to ask for.
  void fitTranslationStatus();

  TranscriptDetail& m_detail;
  TabStrip* m_tabs = nullptr;
  QWidget* m_translation = nullptr;
  MenuButton* m_translate = nullptr;
  TextLabel* m_translationStatus = nullptr;
  QWidget* m_findBox = nullptr;
  QLineEdit* m_find = nullptr;
  TextLabel* m_counter = nullptr;
};

}  // namespace dorvu::ui::detail
