#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engines/hardware_scan.h"
#include "platform/notification_center.h"
#include "ui/kit/motion.h"
#include "ui/main/main_window_actions.h"
#include "ui/settings/ai_settings_model.h"

class QTimer;
class QVBoxLayout;

namespace dorvu {
class UserDefaults;
}
namespace dorvu::engines {
class LocalModelStore;
}

// The AI settings page: where Cleanup runs, the notes model of this computer and the user's own
// Anthropic key, on three tabs, with the Local Mode notice over each.
namespace dorvu::ui {

class KitButton;
class Label;
class HardwareScanView;
class NotesModelCard;
class Pane;
class SettingSectionBox;
class SettingToggleRow;
class SymbolLabel;
class TabStrip;

// Posted by those who want the AI page on its Notes tab, after they opened the page.
inline constexpr const char* dorvuOpenNotesTab = "dorvuOpenNotesTab";
// Posted once the stored Anthropic key was saved or removed: the key is stored after the dialog
// closed, so a page showing it reads it again then.
inline constexpr const char* dorvuAnthropicKeyDidChange = "dorvuAnthropicKeyDidChange";

struct AiSettingsServices {
  UserDefaults* defaults = nullptr;
  MainWindowActions actions;
  NotificationCenter* notifications = nullptr;
  std::function<ai::LocalCleanupAvailability(const std::string& language)> availability;
  // Runs `changed` on the UI thread whenever that answer changes, while the handle is held.
  std::function<std::shared_ptr<void>(std::function<void()> changed)> watchAvailability;
  std::function<std::string()> dictationLanguage;  // the chosen model's forced language, else the setting
  std::function<void()> prewarm;
  std::function<void()> modesChanged;
  std::function<void()> autoModeWidened;
  int osMajorVersion = 0;
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
  // The notes model, and whether llama-server, which writes the notes with it, is here.
  engines::LocalModelStore* notesStore = nullptr;
  std::function<bool()> notesServerFound;
  std::function<engines::HardwareScan()> scan;
  std::function<void()> reviewAutoNotes;
  // Ends automatic notes and the local server before the model file goes; `done` runs on the UI
  // thread once both have stopped.
  std::function<void(std::function<void()> done)> stopNotesWork;
  std::function<void(const std::string& file)> reveal;
  // A question with a destructive first button; true when it was chosen.
  std::function<bool(const std::string& title, const std::string& message)> confirmRemove;
};

// Where Cleanup runs: Cloud AI or this computer, with the local model's status.
class CleanupEngineRow : public QWidget {
 public:
  CleanupEngineRow(const AiSettingsServices& services, QWidget* parent = nullptr);
  void refresh();
  const CleanupEngineRowContent& content() const { return m_content; }
  TabStrip* segments() const { return m_segments; }
  KitButton* useCloudButton() const { return m_useCloud; }
  void choose(std::string_view engine);

 private:
  const AiSettingsServices& m_s;
  CleanupEngineRowContent m_content;
  TabStrip* m_segments = nullptr;
  KitButton* m_useCloud = nullptr;
  Label* m_notChosen = nullptr;
  SymbolLabel* m_statusMark = nullptr;
  Label* m_status = nullptr;
  Label* m_footnote = nullptr;
};

// The Notes tab: what this computer can run, the notes model card, and once a model is installed
// where it lies, whether notes are written here and automatically, and its removal.
class LocalNotesSection : public QWidget {
 public:
  LocalNotesSection(const AiSettingsServices& services, std::optional<engines::HardwareScan> preview,
                    QWidget* parent = nullptr);
  ~LocalNotesSection() override;
  bool hasModelBlock() const { return m_block != nullptr; }
  SettingToggleRow* toggle(const QString& title) const;
  QWidget* modelBlock() const { return m_block; }
  void removeModel();
  // Reads the store again; the block comes and goes with an installed model.
  void refresh();

 protected:
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  void build(const engines::HardwareScan& scan);
  void rebuildBlock(bool force);
  const AiSettingsServices& m_s;
  std::optional<engines::HardwareScan> m_preview;
  std::optional<engines::HardwareScan> m_scan;
  QVBoxLayout* m_layout = nullptr;
  QWidget* m_block = nullptr;
  std::optional<std::string> m_blockModel;
  std::vector<SettingToggleRow*> m_toggles;
  QTimer* m_timer = nullptr;
  bool m_removing = false;
};

class AiCleanupPane : public QWidget {
 public:
  // The tab the next pane opens on; emptied when a pane comes on screen.
  static std::optional<AiTab>& requestedTab();

  explicit AiCleanupPane(AiSettingsServices services, QWidget* parent = nullptr);
  ~AiCleanupPane() override;
  AiTab tab() const { return m_tab; }
  void setTab(AiTab tab);
  TabStrip* tabs() const { return m_tabs; }
  QString keyDisplay() const;
  Label* localModeNotice() const { return m_notice; }
  QWidget* noticeBox() const { return m_noticeBox; }
  CleanupEngineRow* engineRow() const { return m_engine; }
  LocalNotesSection* notesSection() const { return m_notes; }
  QWidget* keyRow() const { return m_keyRow; }
  QWidget* modesLine() const { return m_modesLine; }
  // What the tabs show, which slides when the tab changes.
  QWidget* tabBody() const { return m_tabBody; }
  void refresh();

 protected:
  void showEvent(QShowEvent*) override;

 private:
  void fetchKey();
  AiSettingsServices m_s;
  AiTab m_tab = AiTab::Cleanup;
  Pane* m_pane = nullptr;
  TabStrip* m_tabs = nullptr;
  QWidget* m_tabBody = nullptr;
  PageCourse m_tabCourse;
  QWidget* m_noticeBox = nullptr;
  Label* m_notice = nullptr;
  CleanupEngineRow* m_engine = nullptr;
  QWidget* m_modesLine = nullptr;
  Label* m_modesText = nullptr;
  QWidget* m_keyRow = nullptr;
  Label* m_key = nullptr;
  Label* m_keyNote = nullptr;
  LocalNotesSection* m_notes = nullptr;
  Label* m_title = nullptr;
  Label* m_subtitle = nullptr;
  ObserverToken m_openNotes;
  ObserverToken m_keyChanged;
  std::shared_ptr<void> m_availabilityWatch;
  NotificationCenter::Token m_watch = 0;
  bool m_watching = false;
};

}  // namespace dorvu::ui
