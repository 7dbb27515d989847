#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "app/app_delegate.h"
#include "app/meeting_entry_points.h"
#include "app/meeting_services.h"
#include "app/session_meeting_control.h"
#include "app/updates.h"
#include "platform/dbus/desktop_notifications.h"
#include "platform/serial_queue.h"
#include "ui/main/page_registry.h"
#include "voiceactions/voice_action_outcomes.h"

namespace dorvu {
class DorvuLogger;
class UserDefaults;
namespace focus {
class X11FocusedAppSource;
}
namespace ui {
class AutostartLoginItem;
class Interface;
class LoginItem;
}  // namespace ui
}  // namespace dorvu

// The parts of the running application, one builder per area, each owning what it made.
// runApplication makes the delegate first (it is inert until the launch), then these in order,
// each handed the delegate and the parts made before it: the desktop's services, the interface
// with the dictation and its speech models, the meetings; then it connects the delegate to
// them all. The meetings need the dictation's engines and the interface's dialogs, while the
// interface routes meeting actions: so the meeting part is declared before the interface and
// built after it, and the interface finds the meetings at each use.
namespace dorvu::app {

class AppDictation;
class AppReadAloud;
class AppVoiceActions;
struct MeetingParts;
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
  UpdateAvailability updates;
  platform::dbus::DesktopNotifications notifications;
  // Full screen is read from the X server; without one the pill is never hidden for it.
  std::unique_ptr<focus::X11FocusedAppSource> screen;
};

// The interface (only with a display) and what it cannot be made without or shows from its
// first page on: the pages, the shortcut dialogs, the dictation over its pill, the speech
// models the dictation loads, and reading aloud.
struct InterfaceParts {
  InterfaceParts(RunLoop& loop, UserDefaults& defaults, DorvuLogger& log, AppDelegate& delegate,
                 DesktopParts& desktop, const MeetingParts& meetings);
  ~InterfaceParts();
  InterfaceParts(const InterfaceParts&) = delete;
  InterfaceParts& operator=(const InterfaceParts&) = delete;

  // The ports the interface and the dictation answer.
  void fillPorts(ShellPorts& ports);
  void wireVoiceActionOutcomes(VoiceActionOutcomes::Deps& outcomes, AppDelegate& delegate,
                               const MeetingParts& meetings);

  UserDefaults& defaults;
  // The desktop's login item, which the General settings switch.
  ui::LoginItem* loginItem = nullptr;
  // Made before the interface so that they outlive the pages that show them.
  std::unique_ptr<SpeechModels> speechModels;
  ui::PageRegistry pages;
  std::unique_ptr<ShortcutDialogs> shortcutDialogs;
  std::unique_ptr<ui::Interface> kit;
  std::unique_ptr<QtInterfaceShell> shell;
  std::unique_ptr<AppDictation> dictation;
  // Reading the selection aloud, with its page; made after the dictation, whose state it asks.
  std::unique_ptr<AppReadAloud> readAloud;
  // The voice actions a dictation can set off.
  std::unique_ptr<AppVoiceActions> voiceActions;
  // The detail screens of transcripts; last, so that they go first.
  std::unique_ptr<TranscriptScreens> screens;
  // Ends the notes store's observation of the sidebar count before the interface goes.
  std::shared_ptr<void> notesObservation;
};

// The meetings: the services (engines, queue, session, controller) and the entry points of the
// tray, the menu and the links.
struct MeetingParts {
  MeetingParts() = default;
  ~MeetingParts();
  MeetingParts(const MeetingParts&) = delete;
  MeetingParts& operator=(const MeetingParts&) = delete;

  // Once, after the interface (null without a display).
  void build(RunLoop& loop, UserDefaults& defaults, DorvuLogger& log, AppDelegate& delegate, InterfaceParts* ui);
  // The ports the meetings answer; `control` follows the session once it is attached.
  void fillPorts(ShellPorts& ports, SessionMeetingControl& control);
  // Before the dictation goes, at the end of the run.
  void end();

  std::unique_ptr<MeetingServices> services;
  std::unique_ptr<MeetingEntryPoints> entries;
};

}  // namespace dorvu::app
