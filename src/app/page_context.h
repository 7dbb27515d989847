#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dorvu {
struct DictionaryEntry;
class DorvuLogger;
class Executor;
class NotesStore;
class UserDefaults;
namespace ui {
class HistoryBridge;
class HistoryListActions;
class HistorySource;
class Interface;
enum class InterfaceLocale;
class LoginItem;
struct MainWindowActions;
}  // namespace ui
}  // namespace dorvu

// What the main window's pages of this program (Home, History, Help, Dictionary) are wired from:
// the parts of the running application, each found at the moment a page is made, and the
// history mirror the Home and History pages share.
namespace dorvu::app {

class AppDelegate;
class AppDictation;
class AppVoiceActions;
class MeetingServices;
class SpeechModels;
class TranscriptScreens;
class UpdateAvailability;

struct PageContext {
  Executor& main;
  UserDefaults& defaults;
  DorvuLogger& log;
  UpdateAvailability& updates;
  std::function<AppDelegate*()> delegate;
  std::function<AppDictation*()> dictation;
  std::function<SpeechModels*()> speechModels;
  std::function<MeetingServices*()> meetings;
  std::function<ui::Interface*()> kit;
  // The transcripts' detail screens; none in a run without them.
  std::function<TranscriptScreens*()> screens = {};
  // What dictated voice actions run with (Spotify's controller); none in a run without them.
  std::function<AppVoiceActions*()> voiceActions = {};

  // Runs an action of the interface ("toggleRecording", "setLanguage:sv", "sendFeedback", ...).
  void perform(const std::string& action) const;
  ui::InterfaceLocale locale() const;
  void openURL(const std::string& url) const;
  // The history mirror of the main window, made once the stores have loaded; none before.
  ui::HistoryBridge* bridge() const;
  ui::HistoryListActions* historyActions() const;
  // Lets go of the mirror before the stores it follows end, at the end of the run.
  void end() const;

  // Made on first use and kept for the run.
  struct Shared;
  static std::shared_ptr<Shared> makeShared();
  std::shared_ptr<Shared> shared = makeShared();
};

}  // namespace dorvu::app

namespace dorvu::ui {
class PageRegistry;
class LoginItem;
}  // namespace dorvu::ui

namespace dorvu::app {
void registerHomePage(ui::PageRegistry& pages, const PageContext& context);
void registerHistoryPage(ui::PageRegistry& pages, const PageContext& context);
void registerHelpPage(ui::PageRegistry& pages, const PageContext& context);
void registerDictionaryPage(ui::PageRegistry& pages, const PageContext& context);
// The Dictionary page's "Export as CSV…": the save panel, then the file written and the line logged.
void exportDictionaryCSV(const std::vector<DictionaryEntry>& entries, DorvuLogger& log);
// "Export for iPhone…": the save panel, then the file of the entries as they were when it opened.
void exportDictionaryForPhone(const std::vector<DictionaryEntry>& entries, const std::string& version);
// The dictionary key's handler: the selected text (or nothing) added to the dictionary as the
// Dictionary page's actions add it.
std::function<void(std::optional<std::string> selection)> dictionaryQuickAdd(const PageContext& context);
// The General, Recording, Shortcuts, Privacy and Permissions settings; `loginItem` may be null.
void registerSettingsPages(ui::PageRegistry& pages, const PageContext& context, ui::LoginItem* loginItem);
// The main window's actions as every settings page is given them, every field filled.
ui::MainWindowActions windowActions(const PageContext& context, ui::LoginItem* loginItem);
class QtInterfaceShell;
// The welcome guide behind the shell's showWelcomeGuide: one window at a time.
void registerWelcomeGuide(QtInterfaceShell& shell, const PageContext& context, ui::LoginItem* loginItem);
// The quick notes, with the commitments of the meetings' notes beside them.
void registerNotesPage(ui::PageRegistry& pages, const PageContext& context);
// "Export Notes…" of the Notes page and of the Privacy settings: every note of `store`, open and
// completed, as one Markdown file where the user says; a failed write is shown in an alert.
void exportNotesAsMarkdown(const NotesStore& store);
void registerVoiceActionsPage(ui::PageRegistry& pages, const PageContext& context);
}  // namespace dorvu::app
