#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "modes/mode_editor_model.h"
#include "modes/mode_editor_script.h"
#include "platform/alive_token.h"
#include "ui/main/navigation.h"
#include "ui/modes/mode_widgets.h"
#include "ui/modes/modes_pane.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QScrollArea;
class QVBoxLayout;

namespace dorvu::ui::modes {

class ModeButton;
class ModeSymbolButton;
class ModeAccentDots;

// The question before a mode may rewrite dictations in its apps.
class ModeAppsConsentCard : public QWidget {
 public:
  ModeAppsConsentCard(const std::vector<QString>& apps, std::function<void()> onNotNow, std::function<void()> onOK,
                      QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;
};

// The description box: a text editor with its placeholder and, for a new mode, the "Say it"
// button that dictates into it.
class DescriptionBox : public QWidget {
 public:
  DescriptionBox(bool offersDictation, QWidget* parent = nullptr);
  QPlainTextEdit* editor() const { return m_editor; }
  ModeButton* sayIt() const { return m_sayIt; }
  void setEditable(bool editable);
  void setText(const std::string& text);
  void setRecording(bool recording);
  std::function<void(const std::string&)> onEdited;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  QPlainTextEdit* m_editor = nullptr;
  QLabel* m_placeholder = nullptr;
  ModeButton* m_sayIt = nullptr;
  bool m_offers;
  bool m_editable = true;
  bool m_setting = false;
};

// The custom-mode editor: describe a mode (or pick a preset), have it written, see it on your
// own words, name it, choose its apps, and create, keep, duplicate or delete it.
class ModeEditorPage : public QWidget {
 public:
  ModeEditorPage(std::shared_ptr<ModeEditorModel> model, const ModesPageServices& services, NavigationState& nav,
                 QWidget* parent = nullptr);
  ~ModeEditorPage() override;

  ModeEditorModel& model() const { return *m_model; }
  bool confirmingDelete() const { return m_confirmingDelete; }
  // The back button and Escape outside writing; false when a refused name keeps the page.
  bool leaveEditor();
  void escape();
  void commandReturn();
  void dictateTest();
  void refresh();
  // The page as the developer's editor script drives it; one for the life of the page, so the
  // script knows when the page it opened is gone.
  std::shared_ptr<ModeEditorScriptTarget> scriptTarget();
  // Saves the mode as the page's Save button does; nothing when the page refuses.
  std::optional<CustomMode> saveForScript();

 protected:
  void showEvent(QShowEvent*) override;

 private:
  struct Slot {
    QWidget* holder = nullptr;
    std::string key;
    QWidget* child = nullptr;
  };
  Slot slot(QWidget* parent);
  void fill(Slot& s, const std::string& key, const std::function<QWidget*()>& make);
  QWidget* buildDescribe();
  QWidget* buildName();
  QWidget* buildOwnDescription();
  QWidget* buildRules();
  QWidget* progress();
  QWidget* summary();
  QWidget* sampleBoxes();
  QWidget* testControls();
  QWidget* rewritePrompt();
  QWidget* appsSection();
  QWidget* bottomRow();
  QWidget* privacyNote(QWidget* parent);
  QWidget* presetChips(QWidget* parent);
  void updateStatus(QLabel* status, ModeButton* retry, QLabel* counter);
  bool localMode() const;
  std::string appName(const std::string& app) const;

  std::shared_ptr<ModeEditorModel> m_model;
  std::shared_ptr<ModeEditorScriptTarget> m_scriptTarget;
  ModesPageServices m_s;
  NavigationState& m_nav;
  bool m_confirmingDelete = false;
  bool m_shown = false;
  bool m_refreshing = false;
  int m_modelToken = 0;
  int m_storeToken = 0;
  int m_bridgeToken = 0;
  std::optional<ModeCaptureKind> m_lastCapture;

  ModeButton* m_back = nullptr;
  QLabel* m_headerName = nullptr;
  QWidget* m_describe = nullptr;
  QLabel* m_describeSubtitle = nullptr;
  DescriptionBox* m_newBox = nullptr;
  QLabel* m_newStatus = nullptr;
  ModeButton* m_newRetry = nullptr;
  QLabel* m_newCounter = nullptr;
  QWidget* m_presets = nullptr;
  QWidget* m_presetChips = nullptr;
  Slot m_progress;
  Slot m_summary;
  QWidget* m_name = nullptr;
  ModeSymbolButton* m_symbol = nullptr;
  QLineEdit* m_nameField = nullptr;
  ModeAccentDots* m_accents = nullptr;
  QLabel* m_nameError = nullptr;
  QWidget* m_own = nullptr;
  DescriptionBox* m_ownBox = nullptr;
  QLabel* m_ownStatus = nullptr;
  ModeButton* m_ownRetry = nullptr;
  QLabel* m_ownCounter = nullptr;
  Slot m_rewrite;
  Slot m_notice;
  Slot m_samples;
  Slot m_tests;
  QWidget* m_rules = nullptr;
  ModeButton* m_rulesToggle = nullptr;
  QLabel* m_rulesBadge = nullptr;
  QLabel* m_rulesNotice = nullptr;
  QWidget* m_rulesBody = nullptr;
  QPlainTextEdit* m_rulesEditor = nullptr;
  QLabel* m_rulesCounter = nullptr;
  ModeButton* m_restore = nullptr;
  Slot m_apps;
  Slot m_bottom;
  AliveToken m_alive;
  RetiredWidgets m_retired;
};

}  // namespace dorvu::ui::modes
