#pragma once

#include <QFrame>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ui/kit/reachable_popup.h"
#include "ui/notes/notes_view_model.h"

class QAbstractButton;
class QLabel;
class QVBoxLayout;

namespace dorvu::ui {

class NotesPointRow;
class NotesQuote;

// The notes of a transcript as its detail screen shows them. It keeps no notes of its own: it
// draws the model of its inputs and hands every action to its host, which changes what is
// stored and builds the view anew.
class TranscriptNotesView final : public QWidget {
 public:
  struct Actions {
    std::function<void(double seconds)> onSeek;
    std::function<void()> onCopy;
    std::function<void()> onFollowUp;                      // none hides the follow-up control
    std::function<void()> onRemindMine;                    // none hides "Add My Tasks to Reminders"
    std::function<void(const std::string& text)> onShare;  // none hides "Share"
    // A done mark clicked: the key and whether the line was done. The view reads the marks
    // again afterwards.
    std::function<void(const std::string& key, bool wasDone)> setDone;
    std::function<std::optional<std::string>(const Transcript::Paragraph&)> speakerLabel;
    std::function<void(const std::string& url)> openOtherLink;  // default: the desktop's handler
  };

  static constexpr int kMaxWidth = 680;

  TranscriptNotesView(TranscriptNotesInputs inputs, Actions actions, QWidget* parent = nullptr);

  const TranscriptNotesModel& model() const { return m_model; }
  bool expanded() const { return m_expanded; }
  void setExpanded(bool expanded);

  // A link opened inside the view: a seek link plays, anything else goes to the desktop.
  void openLink(const QString& url);

  // The view's pieces, for its host's keyboard handling and for tests.
  QAbstractButton* foldButton() const { return m_fold; }
  QAbstractButton* followUpButton() const { return m_followUp; }
  QAbstractButton* copyButton() const { return m_copy; }
  QAbstractButton* remindButton() const { return m_remind; }
  QAbstractButton* markButton(int line) const;
  QAbstractButton* chipButton(int line, int index) const;
  QLabel* rowLabel(int line) const;
  NotesQuote* quote() const { return m_quote; }
  std::optional<std::string> quotedKey() const { return m_quoted; }
  QWidget* linesArea() const { return m_lines; }

 private:
  void rebuild();
  void buildHeader(QVBoxLayout* column);
  void toggleQuote(int line, const meeting::NotesLayout::Time& time, QAbstractButton* chip);

  TranscriptNotesInputs m_inputs;
  Actions m_actions;
  TranscriptNotesModel m_model;
  bool m_expanded = true;
  std::optional<std::string> m_quoted;  // "<line>:<seconds>"
  QAbstractButton* m_fold = nullptr;
  QAbstractButton* m_followUp = nullptr;
  QAbstractButton* m_copy = nullptr;
  QAbstractButton* m_remind = nullptr;
  QWidget* m_body = nullptr;
  QWidget* m_lines = nullptr;
  std::map<int, NotesPointRow*> m_points;
  std::map<int, QLabel*> m_labels;
  NotesQuote* m_quote = nullptr;
};

// What was said at a clock chip's time, with a button that plays from there.
class NotesQuote final : public ReachablePopup {
 public:
  NotesQuote(const std::string& key, std::optional<std::string> speaker, const std::string& label,
             const std::string& quote, std::function<void()> onPlay, QWidget* parent);
  const std::string& key() const { return m_key; }
  QAbstractButton* playButton() const { return m_play; }
  std::function<void()> onClosed;

 protected:
  void hideEvent(QHideEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  std::string m_key;
  QAbstractButton* m_play = nullptr;
};

// The card of a meeting without notes: why automatic notes wait or failed.
class AutoNotesLine final : public QWidget {
 public:
  AutoNotesLine(AutoNotesLineModel model, std::function<void(AutoNotesLineModel::Button)> onButton,
                QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace dorvu::ui
