#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "modes/modes_route.h"
#include "platform/alive_token.h"

// The pages of the main window and where the window stands.
namespace dorvu::ui {

// Page items come first; every item from General on is a settings item.
enum class SidebarItem {
  Home,
  History,
  Transcribe,
  Subtitles,
  Notes,
  Modes,
  Dictionary,
  VoiceActions,
  General,
  Recording,
  Shortcuts,
  Models,
  AiCleanup,
  ReadAloud,
  Privacy,
  Permissions,
  Updates,
  Help,
  Settings
};

inline constexpr int kSidebarItemCount = 19;

std::span<const SidebarItem> allSidebarItems();
std::string_view rawValue(SidebarItem item);
std::optional<SidebarItem> sidebarItemFromRaw(std::string_view raw);
std::string title(SidebarItem item);
// The symbol's name; the widgets draw it from their own icon table.
std::string_view symbol(SidebarItem item);
bool isSettingsItem(SidebarItem item);
int position(SidebarItem item);  // index in the order of all items

std::span<const SidebarItem> mainItems();
std::span<const SidebarItem> dictationItems();
std::span<const SidebarItem> settingsItems();
std::span<const SidebarItem> pageItems();

// The item the Up or Down arrow moves to in the sidebar, or none at either end.
std::optional<SidebarItem> adjacent(SidebarItem item, bool upward);

struct ProjectFilter {
  std::optional<std::string> project;  // none: the unfiled transcripts
  friend bool operator==(const ProjectFilter&, const ProjectFilter&) = default;
};

using ModesRoute = dorvu::ModesRoute;

enum class TranscribeGuideTab { HowTo, Subtitles };

struct SearchJump {
  std::string id;
  std::string transcriptId;
  std::string query;
  std::optional<std::string> paragraphId;
  bool inSummary = false;
};

// The editor a Modes page made for one route generation, kept while the route stands so that a
// page made again for it finds the same editor and its unsaved work.
struct ModeEditorSlot {
  int generation = 0;
  std::function<void()> dismiss;
  std::function<bool()> isShowing;
  std::shared_ptr<void> model;
};

struct SavedNotice {
  std::string title;
  std::string subtitle;
};

// Where the main window stands, and the one-shot requests other parts leave for a page: a
// caller shows the page first, then writes the pending field; the page reads and clears it.
class NavigationState {
 public:
  using Scheduler = std::function<void(int delayMs, std::function<void()>)>;

  explicit NavigationState(SidebarItem selected, Scheduler scheduler = {});
  ~NavigationState();
  NavigationState(const NavigationState&) = delete;
  NavigationState& operator=(const NavigationState&) = delete;

  SidebarItem selected() const { return m_selected; }
  // Writing the selection the way a binding does: remember, write, then follow up.
  void setSelected(SidebarItem item);
  void select(SidebarItem item);
  void selectionChanged(SidebarItem previous);
  void returnFromSettings();
  void showModes(ModesRoute route);
  void openModes();
  void showSavedMode(const std::string& modeId, std::string title, std::string subtitle);
  void resetProjectFilter();

  // Called after every change of a field that views follow.
  void onChange(std::function<void()> observer) { m_observers.push_back(std::move(observer)); }
  // The same for a view that lives shorter than the window (a page): a token for removeObserver.
  int addObserver(std::function<void()> observer);
  void removeObserver(int token);
  void changed();

  bool returningFromSettings = false;
  std::optional<SidebarItem> returnTo;
  std::optional<std::string> transcribeSelection;
  std::optional<std::string> historyTab;
  std::optional<std::string> pendingDictionaryTerm;
  std::optional<std::string> pendingNoteHighlight;
  bool pendingNewNote = false;
  std::optional<std::string> pendingTranscript;
  std::optional<SearchJump> pendingJump;
  std::optional<ProjectFilter> projectFilter;
  std::optional<TranscribeGuideTab> transcribeGuide;
  ModesRoute modesRoute;
  int modesRouteGeneration = 0;
  std::optional<std::string> highlightedMode;
  std::optional<SavedNotice> savedNotice;
  std::optional<ModeEditorSlot> editor;

 private:
  SidebarItem m_selected;
  Scheduler m_scheduler;
  AliveToken m_alive;
  std::vector<std::function<void()>> m_observers;
  std::map<int, std::function<void()>> m_pageObservers;
  int m_nextToken = 0;
};

}  // namespace dorvu::ui
