#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "modes/custom_mode.h"
#include "storage/stats_snapshot.h"
#include "ui/home/history_list_model.h"
#include "ui/home/home_overview.h"
#include "ui/home/home_state.h"
#include "ui/kit/tokens.h"
#include "ui/main/navigation.h"

class QTimer;
class QVBoxLayout;

// The main window's Home page and History page.
namespace dorvu::ui {

class ActivityView;
class HistoryBridge;
class HistoryHalf;
class StatsMoreMenu;
class HistoryRow;
class RecentDictationsCard;
class Pane;
class TabStrip;

struct HomeMode {
  std::string id;  // a built-in mode's raw value or a custom mode's id
  std::string label;
  Tint tint;
  friend bool operator==(const HomeMode&, const HomeMode&) = default;
};

// Everything the Home page shows, read afresh from the program at each look.
struct HomePageInputs {
  InterfaceLocale locale = InterfaceLocale::EnglishUS;
  HomeStateInputs state;
  std::optional<std::string> firstName;
  int64_t todayWords = 0;
  double todaySeconds = 0;
  StatsSnapshot stats;
  HomeMode mode;
  std::vector<ModeMenuCustomMode> customModes;
  bool localMode = false;
  std::string language = "sv";
  std::string alsoSpeak;
  std::optional<int64_t> openNotes;  // none: no notes to point to
  GetStartedProgress getStarted;
  bool speedTestAvailable = false;
  Shortcut recordShortcut;
  bool holdFnEnabled = false;
  std::string recordShortcutText;
  // The note command's lead-in in each language the user has it ("anteckna", "take a note").
  std::vector<std::string> notePhrases;
  HomeAnnouncementInputs announcements;
  std::optional<std::string> pendingVersion;
  std::optional<std::string> pendingTeaser;
  bool numbersFolded = false;
  bool meetingsAvailable = true;
  friend bool operator==(const HomePageInputs&, const HomePageInputs&) = default;
};

// What the Home and History pages ask of the program.
struct HomeServices {
  std::function<HomePageInputs()> inputs;
  HistoryBridge* bridge = nullptr;
  HistoryListActions* historyActions = nullptr;
  std::function<TimePoint()> now;
  std::function<std::optional<std::string>(const HistoryEntry&)> modeLabel;
  std::function<void(const HistoryEntry&)> addToDictionary;
  std::function<void()> toggleRecording;
  std::function<void()> toggleMeeting;
  std::function<void()> pasteLastAgain;
  std::function<void(const std::string& builtInRaw)> setMode;
  std::function<void(const std::string& customID)> setCustomMode;
  std::function<void()> requestNewMode;
  std::function<void(const std::string& code)> onLanguageChanged;
  std::function<void()> installUpdate;
  std::function<void(const std::string& version)> dismissUpdate;
  std::function<void(GetStartedStep)> runStep;
  std::function<void()> hideGetStarted;
  std::function<void(bool)> setNumbersFolded;
  std::function<void()> dismissPhoneCard;
  std::function<void()> dismissSettingsMoved;
  std::function<void()> openPhoneStore;
  std::string phoneStoreURL;
  // The speech models' offer card, made by its own area.
  std::function<QWidget*()> makeRevovuvavoCard;
  // The card of the newest meetings and files under the recent dictations, made by the
  // Transcribe page's area; it hides itself while there is nothing to show.
  std::function<QWidget*(NavigationState&)> makeTranscribeCard;
  // The modes area's invitation to a first custom mode; told to go when hidden.
  std::function<QWidget*(std::function<void()> hidden)> makeModesCard;
  // The voice actions' introduction of built-in commands that came switched off; none when it
  // has nothing to say. Told to go once one of its buttons ran.
  std::function<QWidget*(std::function<void()> hidden)> makeVoiceCommandsCard;
  // The statistics tab: the custom modes that name the mode insight; asking before the reset
  // (true: go ahead) and the reset itself.
  std::function<std::vector<CustomMode>()> customModeList;
  std::function<bool(bool hasMeasuredSpeed)> confirmResetStatistics;
  std::function<void()> resetStatistics;
  // How often the page looks again at state nobody announces (downloads, meetings, the queue).
  int pollMs = 1000;
};

// A history row of the pages, wired to the list's actions.
HistoryRow* makeHistoryRow(const HomeServices& services, const HistoryEntry& entry, bool expanded, bool hovered,
                           std::function<void()> onTap, std::function<void(bool)> onHover, QWidget* parent);

class HomePane : public QWidget {
 public:
  HomePane(HomeServices services, NavigationState* nav, QWidget* parent = nullptr);
  ~HomePane() override;
  // Looks again and rebuilds when anything shown changed.
  void refresh(bool force = false);
  RecentDictationsCard* recentCard() const { return m_recent; }
  QWidget* transcribeCard() const { return m_transcribeCard; }

 private:
  void rebuild();
  QWidget* statusSection(const HomeState& state);
  QWidget* announcement();

  HomeServices m_services;
  NavigationState* m_nav;
  HomePageInputs m_inputs;
  bool m_built = false;
  uint64_t m_entriesRevision = 0;
  QVBoxLayout* m_column = nullptr;
  RecentDictationsCard* m_recent = nullptr;
  // Made once and kept through rebuilds: it follows its own sources and holds the message of
  // its last file intake.
  QWidget* m_transcribeCard = nullptr;
  std::optional<std::string> m_expandedID;
  std::optional<std::string> m_hoveredID;
  std::optional<bool> m_numbersShownFolded;  // the fold the numbers on screen show
  QTimer* m_poll = nullptr;
  uint64_t m_observer = 0;
};

class HistoryPane : public QWidget {
 public:
  enum class Tab { Dictations, Activity };
  // `initialTab`: "activity" opens Statistics, anything else Dictations.
  HistoryPane(HomeServices services, NavigationState* nav, const std::string& initialTab, QWidget* parent = nullptr);
  Tab tab() const { return m_tab; }
  // Draws the statistics tab again when its figures changed (the page looks every poll).
  void refreshStatistics();
  void setTab(Tab tab);
  // Opens the Dictations tab narrowed to the day.
  void openDay(TimePoint day);
  const std::optional<TimePoint>& day() const { return m_day; }
  HistoryHalf* dictations() const { return m_half; }
  StatsMoreMenu* statsMenu() const { return m_statsMenu; }
  ActivityView* activityView() const { return m_activity; }
  // Asks, then clears the counters; the tab is drawn again at once.
  void resetStatistics();

  static std::string rawValue(Tab tab) { return tab == Tab::Activity ? "activity" : "dictations"; }

 private:
  void showTab();
  QWidget* activity(const ActivityView* previous);

  HomeServices m_services;
  NavigationState* m_nav;
  // The statistics the tab shows; it is drawn again when they change (a test taken, a dictation).
  StatsSnapshot m_shownStats;
  Tab m_tab = Tab::Dictations;
  std::optional<TimePoint> m_day;
  TabStrip* m_strip = nullptr;
  Pane* m_pane = nullptr;
  QWidget* m_content = nullptr;
  QVBoxLayout* m_contentLayout = nullptr;
  HistoryHalf* m_half = nullptr;
  StatsMoreMenu* m_statsMenu = nullptr;
  ActivityView* m_activity = nullptr;
};

}  // namespace dorvu::ui
