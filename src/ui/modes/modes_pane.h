#pragma once

#include <QIcon>
#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modes/mode_editor_model.h"
#include "platform/alive_token.h"
#include "storage/history_entry.h"
#include "ui/main/navigation.h"
#include "ui/modes/mode_widgets.h"
#include "ui/modes/modes_list_model.h"

class QVBoxLayout;

namespace dorvu {
class ModeStore;
class ModesBridge;
class UserDefaults;
namespace media {
class MediaPlayer;
}
}  // namespace dorvu

// The Modes page of the main window: the list of built-in and custom modes, the page of one
// built-in mode and the custom-mode editor, chosen by the navigation state's route.
namespace dorvu::ui::modes {

struct ModesPageServices {
  ModeStore* store = nullptr;
  UserDefaults* defaults = nullptr;
  ModesBridge* bridge = nullptr;
  std::function<std::map<std::string, int64_t>()> appCounts;
  std::function<std::vector<HistoryEntry>()> history;
  // What an editor model is made with; none: the editor cannot open.
  std::function<std::optional<ModeEditorModel::Services>()> editorServices;
  std::function<std::string(const std::string& app)> appName;
  std::function<bool(const std::string& app)> isInstalled;
  std::function<std::optional<QIcon>(const std::string& app)> appIcon;
  std::function<std::optional<std::string>()> pickApplication;
  // Where the intro films are; none: no film button.
  std::optional<std::filesystem::path> filmFolder;
  std::function<std::unique_ptr<media::MediaPlayer>()> makePlayer;
  // Clean-up can run on this computer for the dictation language.
  std::function<bool()> cleanupRunsHere;
  std::string ownApp = "dorvu";
  bool reduceMotion = false;
};

class ModeEditorPage;
class BuiltInModePageView;

// The list page: heading, New mode, notices, guide, saved banner, Auto-mode card, custom and
// built-in modes.
class ModesListView : public QWidget {
 public:
  ModesListView(const ModesPageServices& services, NavigationState& nav, QWidget* parent = nullptr);
  ~ModesListView() override;
  void refresh();
  ModesListModel model() const;
  void startNewMode();
  void moveMode(const Uuid& id, int by);
  void toggleGuide();
  void toggleBuiltIn();
  void askAgain();
  void openFilm();
  // The drag of a card: each card it enters takes its place in the store at once; the drop ends
  // the drag and tells the program the modes changed.
  void beginDrag(const Uuid& dragged);
  void endDrag();
  void dragEntered(const Uuid& dragged, const Uuid& target);
  void dropped();
  const std::optional<Uuid>& dragging() const { return m_dragging; }

 private:
  void scheduleRefresh();
  QWidget* buildContent(const ModesListModel& m);
  QWidget* guideCard(const ModesListModel& m);
  QWidget* autoModeCard(const ModesListModel& m);
  QWidget* customSection(const ModesListModel& m);
  QWidget* builtInSection(const ModesListModel& m);
  QWidget* headerColumn(const ModesListModel& m);

  ModesPageServices m_s;
  NavigationState& m_nav;
  QVBoxLayout* m_host = nullptr;
  QWidget* m_content = nullptr;
  QWidget* m_trailing = nullptr;
  QVBoxLayout* m_trailingLayout = nullptr;
  int m_storeToken = 0;
  uint64_t m_settingsToken = 0;
  int m_sitesAnswered = 0;
  bool m_refreshPending = false;
  bool m_lastAutoMode = false;
  bool m_lastReadsTabs = false;
  std::optional<Uuid> m_dragging;
  bool m_inDrag = false;
  bool m_deferred = false;
  AliveToken m_alive;
  RetiredWidgets m_retired;
};

// The page for the sidebar item: it follows the navigation state's route.
class ModesPane : public QWidget {
 public:
  ModesPane(ModesPageServices services, NavigationState& nav, QWidget* parent = nullptr);
  ~ModesPane() override;
  QWidget* current() const { return m_current; }
  ModesListView* list() const;
  ModeEditorPage* editor() const;
  BuiltInModePageView* builtInPage() const;

 private:
  void follow();
  void showScreen(QWidget* screen, const QString& identity);
  std::shared_ptr<ModeEditorModel> editorModel(const ModesRoute& route, const CustomMode* stored);

  ModesPageServices m_s;
  NavigationState& m_nav;
  QPointer<QWidget> m_current;
  QString m_identity;
  int m_generation = -1;
  AliveToken m_alive;
  RetiredWidgets m_retired;
};

}  // namespace dorvu::ui::modes
