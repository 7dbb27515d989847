#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "storage/transcript.h"
#include "ui/notes/mail_targets.h"

class QAbstractButton;
class QLabel;
class QPlainTextEdit;
class QToolButton;

namespace dorvu::ui {

// The texts of the follow-up sheet.
struct FollowUpSheetModel {
  static std::optional<std::string> flaggedLine(const FollowUpEmail& email);
  static std::optional<std::string> draftAgainHelp(bool onThisComputer);
  static std::string sendLabel(const MailTarget& target);
};

// The sheet in which the user reads and edits the follow-up mail drafted from the notes, then
// copies it, hands it to a mail program, drafts it again or closes it. Every change of the text
// goes back through onSave before anything else happens.
class FollowUpSheet final : public QWidget {
 public:
  struct Inputs {
    FollowUpEmail email;
    std::string subject;
    bool onThisComputer = false;
    std::optional<Uuid> transcriptID;  // without it there is no send menu
    std::function<void(const std::string& text)> onSave;
    std::function<void()> onDraftAgain;
    std::function<void()> onClose;
    MailTargets* targets = nullptr;                         // none: no send menu either
    std::function<void(const std::string& text)> copyText;  // default: the clipboard, plain text only
  };
  static constexpr int kWidth = 520;
  static constexpr int kHeight = 460;

  explicit FollowUpSheet(Inputs inputs, QWidget* parent = nullptr);

  // Shown again: the text comes from the mail once more, the targets are looked up again.
  void refresh();
  QPlainTextEdit* editor() const { return m_editor; }
  QAbstractButton* copyButton() const { return m_copy; }
  QAbstractButton* closeButton() const { return m_close; }
  QAbstractButton* draftAgainButton() const { return m_draftAgain; }
  QToolButton* sendButton() const { return m_send; }
  QLabel* flaggedLabel() const { return m_flagged; }
  const std::optional<MailTarget>& mailTarget() const { return m_target; }
  void chooseTarget(const MailTarget& target);
  void copy();
  bool copied() const { return m_copied; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::string text() const;
  void save();
  void send(const MailTarget& target);
  void updateSend();

  Inputs m_in;
  std::optional<MailTarget> m_target;
  std::vector<MailTarget> m_options;
  bool m_copied = false;
  QPlainTextEdit* m_editor = nullptr;
  QLabel* m_flagged = nullptr;
  QAbstractButton* m_copy = nullptr;
  QAbstractButton* m_close = nullptr;
  QAbstractButton* m_draftAgain = nullptr;
  QToolButton* m_send = nullptr;
};

}  // namespace dorvu::ui
