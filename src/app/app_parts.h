#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app_delegate.h"
#include "app/menu_bar.h"
#include "app/meeting_entry_points.h"
#include "app/meeting_services.h"
#include "app/migrations.h"
#include "app/session_meeting_control.h"
#include "app/updates.h"
#include "platform/alive_token.h"
#include "platform/dbus/desktop_notifications.h"
#include "platform/serial_queue.h"
#include "platform/uuid.h"
#include "ui/main/main_window_actions.h"
#include "ui/main/page_registry.h"
#include "ui/main/sidebar_status.h"
#include "ui/main/status_panel_model.h"
#include "voiceactions/voice_action_outcomes.h"

class QWidget;

namespace dorvu {
class DorvuLogger;
class UserDefaults;
namespace focus {
class X11FocusedAppSource;
}
namespace platform::dbus {
class ContrastWatch;
class ReducedMotionWatch;
}  // namespace platform::dbus
namespace ui {
struct Shortcut;
class AutostartLoginItem;
class Interface;
class LoginItem;
}  // namespace ui
}  // namespace dorvu

// The parts of the running application, one builder per area, each owning what it made.
// runApplication makes the delegate first (it is inert until the launch, and it holds the stores,
// which it loads then), then these in order, each handed the parts made before it: the desktop's
// services; with a display the interface, the dictation, its speech models and reading aloud;
// the meetings; with a display the voice actions and the transcripts' screens. Then it connects
// the delegate to them all. No part reaches one made after it: where the interface (or the
// dictation) must ask a later area, that area adds its answer when it is made (`InterfaceRoutes`,
// the dictation's hooks) and takes it back when it ends. The parts end in the reverse order, after
// the interface's windows have closed.
namespace dorvu::app {

class AppDictation;
class AppReadAloud;
class AppVoiceActions;
class QtInterfaceShell;
class RunLoop;
class ShortcutDialogs;
class SpeechModels;
class TranscriptScreens;

// The local language-model server (the AI area's one process): strays left by an earlier run,
// and the stop at quit.
class LocalLanguageModel final : public LanguageModelServer {
 public:
  void stopStrays() override;
  void shutDown() override;
};

// The microphone needs no grant here; the accessibility bus must answer for text to be read.
class DesktopPermissions final : public PermissionCheck {
 public:
  bool coreGranted() override;
};

// The desktop's services behind the delegate's ports: the utility queue, the language model,
// notifications, the login item, updates and the full-screen check.
struct DesktopParts {
  DesktopParts(RunLoop& loop, UserDefaults& defaults, DorvuLogger& log, const std::filesystem::path& program);
  ~DesktopParts();
  DesktopParts(const DesktopParts&) = delete;
  DesktopParts& operator=(const DesktopParts&) = delete;

  // The ports these services answer.
  void fillPorts(ShellPorts& ports);

  RunLoop& loop;
  UserDefaults& defaults;
  DorvuLogger& log;
  // Made before the utility queue so that they outlive the work it may still hold at the end.
  std::unique_ptr<ui::AutostartLoginItem> autostart;
  std::unique_ptr<ui::LoginItem> loginItem;
  SerialQueue utility{"app.dorvu.utility"};
  LocalLanguageModel languageModel;
  SessionMeetingControl meetings;
  DesktopPermissions permissions;
  // What the settings migrations ask about speech models.
  SpeechModelCatalogue catalogue{engines::ModelLocations::standard()};
  UpdateAvailability updates;
  Updater updater;
  platform::dbus::DesktopNotifications notifications;
  // Full screen is read from the X server; without one the pill is never hidden for it.
  std::unique_ptr<focus::X11FocusedAppSource> screen;
};

// What the interface asks of the areas made after it: actions it does not run itself, the status
// panel's and the sidebar's state, the menus of modes and dictations, a page no one registered, a changed shortcut.
// Each area adds its answers when it is made and keeps the handle; they go with it, so the
// interface never asks a part that has ended. Answers are asked in the order they were added.
class InterfaceRoutes {
 public:
  struct Answers {
    // True when the action was this area's.
    std::function<bool(std::string_view action)> perform;
    // Whether `perform` would take the action, asked without running it.
    std::function<bool(std::string_view action)> answers;
    std::function<void(ui::StatusPanelInputs& inputs)> fillStatusPanel;
    std::function<ui::SidebarStatusInputs()> sidebarStatus;
    std::function<Menu()> modeMenu;
    std::function<Menu()> dictationMenu;
    // The main window asked for a page that has no factory.
    std::function<void(ui::SidebarItem item, ui::NavigationState& nav)> missingPage;
    std::function<QWidget*(QWidget* parent, ui::NavigationState& nav)> projectRows;
    // The number of projects, which opens the sidebar's project rows when it grows.
    std::function<int()> projectCount;
    // The mode a dictation started now would use (the sidebar's tint).
    std::function<ui::ActiveMode()> activeMode;
    std::function<void(const Uuid& id)> openTranscript;
    std::function<void(std::optional<ui::ShortcutSlot> slot)> shortcutsChanged;
    // Whether another program holds these keys on the display.
    std::function<bool(const ui::Shortcut& shortcut)> desktopHolds;
  };
  using Handle = std::shared_ptr<void>;

  [[nodiscard]] Handle add(Answers answers);

  bool perform(std::string_view action) const;
  bool answers(std::string_view action) const;
  void fillStatusPanel(ui::StatusPanelInputs& inputs) const;
  ui::SidebarStatusInputs sidebarStatus() const;
  Menu modeMenu() const;
  Menu dictationMenu() const;
  void missingPage(ui::SidebarItem item, ui::NavigationState& nav) const;
  QWidget* projectRows(QWidget* parent, ui::NavigationState& nav) const;
  std::optional<int> projectCount() const;
  std::optional<ui::ActiveMode> activeMode() const;
  void openTranscript(const Uuid& id) const;
  void shortcutsChanged(std::optional<ui::ShortcutSlot> slot) const;
  // False when no area can tell.
  bool desktopHolds(const ui::Shortcut& shortcut) const;

 private:
  std::vector<std::pair<uint64_t, Answers>> m_answers;
  uint64_t m_next = 1;
};

// The interface (only with a display): the kit with the tray, the pill and the main window, the
// shell over it, the pages' registry and the shortcut dialogs.
struct InterfaceParts {
  InterfaceParts(RunLoop& loop, UserDefaults& defaults, DorvuLogger& log, AppDelegate& delegate, DesktopParts& desktop);
  ~InterfaceParts();
  InterfaceParts(const InterfaceParts&) = delete;
  InterfaceParts& operator=(const InterfaceParts&) = delete;

  // The ports the interface answers.
  void fillPorts(ShellPorts& ports);
  // First at the end of the run: the main window closes as when the user closes it, so that no
  // page outlives the parts it shows.
  void closeWindows();
  // Follows the desktop's high-contrast setting; logs what it found, or once that it found none.
  void watchContrast(RunLoop& loop, DorvuLogger& log);
  // Follows the desktop's wish for less motion, which every animation asks of the theme.
  void watchMotion(RunLoop& loop, DorvuLogger& log);

  UserDefaults& defaults;
  // The desktop's login item, which the General settings switch.
  ui::LoginItem* loginItem = nullptr;
  // Made before the kit, which asks them until its end.
  InterfaceRoutes routes;
  ui::PageRegistry pages;
  std::unique_ptr<ShortcutDialogs> shortcutDialogs;
  std::unique_ptr<ui::Interface> kit;
  std::unique_ptr<QtInterfaceShell> shell;
  // The desktop's high-contrast setting, followed for every surface the kit draws.
  std::unique_ptr<platform::dbus::ContrastWatch> contrast;
  std::unique_ptr<platform::dbus::ReducedMotionWatch> motion;
};

// The dictation over the interface's pill: the record keys, the flow, the modes and sessions.
struct DictationParts {
  DictationParts(RunLoop& loop, UserDefaults& defaults, DorvuLogger& log, AppDelegate& delegate, DesktopParts& desktop,
                 InterfaceParts& ui);
  ~DictationParts();
  DictationParts(const DictationParts&) = delete;
  DictationParts& operator=(const DictationParts&) = delete;

  // The ports the dictation answers.
  void fillPorts(ShellPorts& ports);

  std::unique_ptr<AppDictation> app;
  InterfaceRoutes::Handle route;
};

// The speech models the dictation loads, with their section of the main window and the offers
// of a missing model.
struct SpeechModelParts {
  SpeechModelParts(RunLoop& loop, UserDefaults& defaults, DorvuLogger& log, InterfaceParts& ui,
                   DictationParts& dictation);
  ~SpeechModelParts();
  SpeechModelParts(const SpeechModelParts&) = delete;
  SpeechModelParts& operator=(const SpeechModelParts&) = delete;

  std::unique_ptr<SpeechModels> models;
  InterfaceRoutes::Handle route;

 private:
  DictationParts& m_dictation;
};

// Reading the selection aloud, with its page; it asks the dictation's state.
struct ReadAloudParts {
  ReadAloudParts(RunLoop& loop, UserDefaults& defaults, DorvuLogger& log, AppDelegate& delegate, InterfaceParts& ui,
                 DictationParts& dictation);
  ~ReadAloudParts();
  ReadAloudParts(const ReadAloudParts&) = delete;
  ReadAloudParts& operator=(const ReadAloudParts&) = delete;

  std::unique_ptr<AppReadAloud> app;
  InterfaceRoutes::Handle route;

 private:
  AppDictation* m_dictation;
  QtInterfaceShell* m_shell;
};

// The meetings: the services (engines, queue, session, controller) and the entry points of the
// tray, the menu and the links. Without a display there is no interface, dictation or speech
// models, and nothing can start a meeting.
struct MeetingParts {
  MeetingParts(RunLoop& loop, UserDefaults& defaults, DorvuLogger& log, AppDelegate& delegate, InterfaceParts* ui,
               DictationParts* dictation, SpeechModelParts* speechModels, ReadAloudParts* readAloud);
  ~MeetingParts();
  MeetingParts(const MeetingParts&) = delete;
  MeetingParts& operator=(const MeetingParts&) = delete;

  // The ports the meetings answer; `control` follows the session once it is attached.
  void fillPorts(ShellPorts& ports, SessionMeetingControl& control);

  // The program's own calendar entries are written and removed here, one at a time; made first,
  // it ends after everything that posts to it.
  std::unique_ptr<SerialQueue> calendarEntries;
  std::unique_ptr<MeetingServices> services;
  std::unique_ptr<MeetingEntryPoints> entries;
  InterfaceRoutes::Handle route;

 private:
  // The voices and projects that waited for the store key are read when it comes.
  int m_keyListener = 0;
  AliveToken m_alive;
};

// The voice actions a dictation can set off, with what their outcomes show and take back.
struct VoiceActionParts {
  VoiceActionParts(RunLoop& loop, UserDefaults& defaults, DorvuLogger& log, AppDelegate& delegate, InterfaceParts& ui,
                   DictationParts& dictation, MeetingParts& meetings);
  ~VoiceActionParts();
  VoiceActionParts(const VoiceActionParts&) = delete;
  VoiceActionParts& operator=(const VoiceActionParts&) = delete;

  std::unique_ptr<AppVoiceActions> app;
  // The command palette's "voiceAction:<id>".
  InterfaceRoutes::Handle route;

 private:
  void wireOutcomes(VoiceActionOutcomes::Deps& outcomes, AppDelegate& delegate, InterfaceParts& ui,
                    DictationParts& dictation, MeetingParts& meetings);
  DictationParts& m_dictation;
};

// The detail screens of transcripts, and the Transcribe page's requests until it lists them.
struct TranscriptParts {
  TranscriptParts(RunLoop& loop, UserDefaults& defaults, AppDelegate& delegate, InterfaceParts& ui,
                  SpeechModelParts& speechModels, MeetingParts& meetings);
  ~TranscriptParts();
  TranscriptParts(const TranscriptParts&) = delete;
  TranscriptParts& operator=(const TranscriptParts&) = delete;

  std::unique_ptr<TranscriptScreens> screens;
  InterfaceRoutes::Handle route;
};

}  // namespace dorvu::app
