#pragma once

#include <QPixmap>
#include <QSpacerItem>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "meeting/meeting_ask.h"
#include "platform/alive_token.h"
#include "ui/notes/notes_view_model.h"

class QAbstractButton;
class QLabel;
class QLineEdit;

namespace dorvu {
class UserDefaults;
}

namespace dorvu::ui {

// What the question card shows, from the meeting, the answers not saved, the quick picks and the
// card's state.
struct MeetingAskModel {
  struct Item {
    std::optional<Uuid> id;  // saved questions only
    std::string question;
    std::vector<std::vector<NotesSpan>> lines;  // the answer, line by line, time marks as seek links
    std::optional<std::string> fromNotesLine;
    std::optional<std::string> flaggedLine;
    bool showsQuickPick = false;
    bool isQuickPick = false;
    std::string quickPickTooltip;
    std::string quickPickAccessibility;
    bool deletable = false;
  };
  std::string foldLabel;
  std::string foldTooltip;
  std::vector<Item> items;
  std::vector<std::string> suggestions;  // shown only while nothing is answered and not folded
  std::optional<std::string> footnote;

  struct Inputs {
    const Transcript* transcript = nullptr;
    const std::vector<std::pair<std::string, meeting::MeetingAsk::Answer>>* answers = nullptr;
    std::vector<std::string> quickPicks;
    bool folded = false;
    bool asking = false;
    bool saves = false;
    bool deletes = false;
  };
  static MeetingAskModel make(const Inputs& in);
};

// The question card of a meeting's detail screen: the questions asked so far with their answers,
// suggested questions and quick picks, and a field to ask another. Answers come from the notes
// model on this computer through the asker; saved ones go to the host through onSave.
class MeetingAskView final : public QWidget {
 public:
  struct Inputs {
    Transcript transcript;
    std::function<void(double seconds)> onSeek;
    std::vector<std::pair<std::string, meeting::MeetingAsk::Answer>> preview;
    std::function<void(const Transcript::AskedQuestion&)> onSave;  // none: answers stay in the card
    std::function<void(const Uuid&)> onDelete;
    meeting::MeetingAsk::Asker* asker = nullptr;
    UserDefaults* defaults = nullptr;  // quick picks and the fold
    meeting::MeetingAskRequest* requests = nullptr;
  };

  explicit MeetingAskView(Inputs inputs, QWidget* parent = nullptr);
  ~MeetingAskView() override;

  // The host's newer copy of the meeting; another meeting resets the card.
  void setTranscript(Transcript transcript);
  void ask(const std::string& question);
  void takePendingRequest();
  void openLink(const QString& url);

  const MeetingAskModel& model() const { return m_model; }
  bool asking() const { return m_asking.has_value(); }
  const std::optional<std::string>& problem() const { return m_problem; }
  QLineEdit* field() const { return m_field; }
  QAbstractButton* askButton() const { return m_askButton; }
  QAbstractButton* foldButton() const { return m_fold; }
  std::vector<QAbstractButton*> suggestionButtons() const { return m_suggestionButtons; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void rebuild();
  void record(const std::string& question, const meeting::MeetingAsk::Answer& answer);
  std::vector<std::string> quickPicks() const;
  void storeQuickPicks(const std::vector<std::string>& picks);
  bool folded() const;

  Inputs m_in;
  MeetingAskModel m_model;
  std::vector<std::pair<std::string, meeting::MeetingAsk::Answer>> m_answers;
  std::optional<std::string> m_asking;
  std::optional<std::string> m_problem;
  std::shared_ptr<meeting::MeetingAsk::Asker::Job> m_job;
  std::string m_question;
  QLineEdit* m_field = nullptr;
  QAbstractButton* m_askButton = nullptr;
  QAbstractButton* m_fold = nullptr;
  std::vector<QAbstractButton*> m_suggestionButtons;
  int m_requestsObserver = -1;
  AliveToken m_alive;
};

// The floating bar for asking quickly: what is typed there goes to the card of the same meeting.
class MeetingAskBar final : public QWidget {
 public:
  static constexpr int kWidth = 560;
  static constexpr int kShadowRadius = 24;
  static constexpr int kShadowDrop = 10;
  // How far below the top of the screen it floats.
  static constexpr int kTop = 32;
  MeetingAskBar(const Transcript& transcript, const UserDefaults* defaults, std::function<void(std::string)> onSend,
                std::function<void()> onClose, QWidget* parent = nullptr);
  // The first four of the suggestions, leaving out the saved questions.
  static std::vector<std::string> suggestions(const Transcript& transcript, const std::vector<std::string>& quickPicks);
  void send(const std::string& question);
  QLineEdit* field() const { return m_field; }
  std::vector<QAbstractButton*> suggestionButtons() const { return m_buttons; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  std::function<void(std::string)> m_onSend;
  QLineEdit* m_field = nullptr;
  std::vector<QAbstractButton*> m_buttons;
  QSpacerItem* m_glassSlot = nullptr;  // where the magnifying glass is painted
  QPixmap m_glass;
};

}  // namespace dorvu::ui
