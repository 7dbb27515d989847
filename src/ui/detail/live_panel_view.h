#pragma once

#include <QWidget>

#include "ui/detail/transcript_detail.h"
#include "ui/kit/theme.h"

class QAbstractButton;
class QCheckBox;
class QLineEdit;
class QTimer;

namespace dorvu::ui {
class RecordingDotView;
class FlatButton;
}  // namespace dorvu::ui

namespace dorvu::ui::detail {

class MenuButton;
class TextLabel;

// The framed field for a note of the user's own at the moment it is typed.
class NoteBox final : public QWidget, public Themed {
 public:
  explicit NoteBox(TranscriptDetail& detail, QWidget* parent = nullptr);
  QLineEdit* field() const { return m_field; }
  void refresh();
  void applyTheme() override { refresh(); }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  TranscriptDetail& m_detail;
  QLineEdit* m_field = nullptr;
};

// The row of a meeting being recorded: its state and clock, the problems of its two tracks,
// its language, copying what was said, the notes box, typing notes and stopping.
class LivePanelView final : public QWidget, public Themed {
 public:
  explicit LivePanelView(TranscriptDetail& detail, QWidget* parent = nullptr);
  ~LivePanelView() override;
  void refresh();
  void applyTheme() override { refresh(); }

  TextLabel* problemLine() const { return m_problem; }
  FlatButton* settingsButton() const { return m_settings; }
  TextLabel* stateLabel() const { return m_state; }
  MenuButton* languageMenu() const { return m_language; }
  NoteBox* noteBox() const { return m_note; }
  MenuButton* copyMenu() const { return m_copy; }
  QCheckBox* notesBox() const { return m_notes; }
  QAbstractButton* stopButton() const { return m_stop; }
  TextLabel* modelNote() const { return m_model; }

 protected:
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  TranscriptDetail& m_detail;
  QWidget* m_problemRow = nullptr;
  TextLabel* m_problem = nullptr;
  FlatButton* m_settings = nullptr;
  TextLabel* m_state = nullptr;
  RecordingDotView* m_dot = nullptr;
  MenuButton* m_language = nullptr;
  NoteBox* m_note = nullptr;
  QWidget* m_spacer = nullptr;
  MenuButton* m_copy = nullptr;
  QCheckBox* m_notes = nullptr;
  QAbstractButton* m_stop = nullptr;
  TextLabel* m_model = nullptr;
  QTimer* m_clock = nullptr;
};

}  // namespace dorvu::ui::detail
