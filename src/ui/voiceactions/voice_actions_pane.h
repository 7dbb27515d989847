#pragma once

#include <QIcon>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/serial_queue.h"
#include "ui/voiceactions/edit_voice_action_sheet.h"
#include "voiceactions/voice_actions_page_model.h"

class QVBoxLayout;

namespace dorvu::ui {

class SearchField;

// What the Voice Actions page asks of the program.
struct VoiceActionsServices {
  std::function<std::vector<VoiceAction>()> actions;
  // The languages the examples are given in ("sv", "no", "en"), the dictation's first; none:
  // Swedish.
  std::function<std::vector<std::string>()> exampleLanguages;
  std::function<void(const Uuid&)> toggle;
  std::function<void(const Uuid&)> remove;
  // What would stop each action from running (an app or folder gone, a broken link). It asks the
  // file system and the desktop, so the page calls it off the interface thread.
  std::function<VoiceActionsPage::Problems(const std::vector<VoiceAction>&)> problems;
  // Runs `changed` after every stored change of the actions, also one made away from the page (an
  // action that ran, the examples seeded); gives back what ends that. Nothing: the page hears
  // only of its own changes.
  std::function<std::function<void()>(std::function<void()> changed)> observe;
  // Asks before a deletion; true to delete. Nothing: the kit's question.
  std::function<bool(const std::string& question, const std::string& detail)> confirm;
  // A new action is appended at the end and stored; an edited one replaces the one with its id.
  std::function<void(const VoiceAction&)> add;
  std::function<void(const VoiceAction&)> update;
  // Another stored action that answers a phrase, leaving out one id (the sheet's warning).
  std::function<std::optional<VoiceAction>(const std::string& phrase, const std::optional<Uuid>& excluding)> conflict;
  // The term of a dictionary text shortcut that would take the phrase first.
  std::function<std::optional<std::string>(const std::string& phrase)> textShortcutConflict;
  // The record shortcut as spelled out ("Ctrl + Space", "Hold Right Ctrl"), and whether it reads
  // as a gesture, so that "Press" is left out in front of it.
  struct RecordShortcut {
    std::string text;
    bool gesture = false;
  };
  std::function<RecordShortcut()> recordShortcut;
  // An action that needs Reminders or Spotify was switched on: the program explains what that
  // takes, if anything.
  std::function<void(PermissionKind)> permissionNeeded;
  // The icon of an application by the id the actions store; none: the target's symbol shows.
  std::function<std::optional<QIcon>(const std::string& app)> appIcon;
  EditSheetServices sheet;
};

// The Voice Actions page: how a phrase is said, the user's own actions, then the examples by
// section, each as a card that can be switched, edited in the sheet, and deleted after a
// question; a search field once the list is long.
class VoiceActionsPane : public QWidget {
 public:
  explicit VoiceActionsPane(VoiceActionsServices services, QWidget* parent = nullptr);
  ~VoiceActionsPane() override;
  void refresh();
  void setSearch(const std::string& text);
  // Opens the edit sheet for a new action, or for the given one.
  void openSheet(const std::optional<VoiceAction>& editing);
  EditVoiceActionSheet* sheet() const { return m_sheet; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void build();
  QWidget* card(const VoiceActionsPage::Card& card, const VoiceAction& action);
  void later(std::function<void(VoiceActionsPane&)> work);
  // As later, once no menu of the page's cards is open.
  void outsideMenus(std::function<void(VoiceActionsPane&)> work);
  QWidget* introduction(bool oneLine, QWidget* parent);
  std::vector<std::string> exampleLanguages() const {
    return m_services.exampleLanguages ? m_services.exampleLanguages() : std::vector<std::string>{};
  }
  void toggle(const VoiceAction& action);
  void checkProblems();

  VoiceActionsServices m_services;
  std::string m_search;
  std::vector<VoiceAction> m_actions;
  // The newest check's answer, whole; until the first one is back no card shows a problem.
  VoiceActionsPage::Problems m_problems;
  bool m_refreshPosted = false;
  std::function<void()> m_endObserving;
  // Last: it finishes the checks under way before the page's parts are gone.
  std::unique_ptr<SerialQueue> m_checks;
  SearchField* m_field = nullptr;
  QPointer<EditVoiceActionSheet> m_sheet;
};

}  // namespace dorvu::ui
