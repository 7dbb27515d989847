#pragma once

#include <QDialog>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "ui/kit/theme.h"
#include "voiceactions/voice_action_editor.h"

class QCheckBox;
class QLineEdit;
class QToolButton;
class QVBoxLayout;

namespace dorvu::ui {

class Label;
namespace modes {
class ModeButton;
}

// What the sheet asks of the desktop: the file panels, and what would stop a target from running.
struct EditSheetServices {
  // The chosen application's id and name; none when cancelled.
  std::function<std::optional<std::pair<std::string, std::string>>(bool toQuit, QWidget* parent)> chooseApp;
  std::function<std::optional<std::string>(QWidget* parent)> chooseFolder;
  std::function<std::optional<std::string>(QWidget* parent)> chooseNotesFile;
  std::function<std::optional<std::string>(const VoiceActionTarget&)> targetProblem;
  // As the page's: the languages of the example phrase.
  std::function<std::vector<std::string>()> exampleLanguages;
};

// The sheet in which a voice action is made or changed: the phrase with its slot check box and
// conflict warning, the misheard variants, the ordered targets with the menu that adds them, and
// Delete, Cancel and Save. It changes nothing itself: Save hands the action to `onSave`.
class EditVoiceActionSheet final : public QDialog, public Themed {
 public:
  struct Callbacks {
    std::function<void(const VoiceAction&)> onSave;
    std::function<void()> onCancel;
    std::function<void(const Uuid&)> onDelete;
  };
  EditVoiceActionSheet(VoiceActionEditor::Inputs inputs, Callbacks callbacks, EditSheetServices services,
                       QWidget* parent = nullptr);

  VoiceActionEditor& editor() { return m_editor; }
  QLineEdit* phraseField() const { return m_phrase; }
  QCheckBox* takesTextBox() const { return m_takesText; }
  modes::ModeButton* saveButton() const { return m_save; }
  // The add menu's button (none while a link is being typed) and the field that replaces it.
  QToolButton* addButton() const { return m_add; }
  QLineEdit* inputField() const { return m_input; }
  // Runs a menu entry as a click on it would.
  void runMenuItem(const VoiceActionEditor::MenuItem& item);
  void applyTheme() override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void keyPressEvent(QKeyEvent* event) override;
  void reject() override;

 private:
  void build();
  void rebuildAliases();
  void rebuildTargets();
  void refreshState();
  void fitHeight();
  void scheduleFit();
  void save();

  VoiceActionEditor m_editor;
  Callbacks m_callbacks;
  EditSheetServices m_services;
  bool m_finished = false;
  bool m_fitPending = false;
  QLineEdit* m_phrase = nullptr;
  QCheckBox* m_takesText = nullptr;
  Label* m_warning = nullptr;
  QWidget* m_warningRow = nullptr;
  QVBoxLayout* m_aliasBox = nullptr;
  QVBoxLayout* m_targetBox = nullptr;
  QToolButton* m_add = nullptr;
  QLineEdit* m_input = nullptr;
  modes::ModeButton* m_inputAdd = nullptr;
  QWidget* m_rejectedRow = nullptr;
  modes::ModeButton* m_save = nullptr;
};

}  // namespace dorvu::ui
