#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include <QObject>

#include "app/app_launch_wiring.h"
#include "app/app_parts.h"
#include "app/page_context.h"
#include "platform/dbus/sleep_watch.h"

namespace dorvu::app {

class DesktopShortcuts;

// Every part of the running program over the delegate, made in the order of app_parts.h, each
// handed the parts made before it, and connected to the delegate once they all exist. The parts
// end in the reverse order; `end()` first closes what shows them, while they are all still there.
// Tests make the program's real wiring with it, as the program does.
class ProgramParts {
 public:
  ProgramParts(RunLoop& loop, UserDefaults& defaults, DorvuLogger& log, AppDelegate& delegate,
               const std::filesystem::path& program, bool withDisplay);
  ~ProgramParts();
  ProgramParts(const ProgramParts&) = delete;
  ProgramParts& operator=(const ProgramParts&) = delete;

  // Once the loop has stopped: the main window's pages go while everything they show is still
  // there; then the history mirror lets go of the stores it follows, and reading aloud stops
  // telling the shortcuts.
  void end();

  DesktopParts desktop;
  // With a display: the interface, then the dictation over its pill, the speech models the
  // dictation loads, and reading aloud.
  std::optional<InterfaceParts> interface;
  std::optional<DictationParts> dictation;
  std::optional<SpeechModelParts> speechModels;
  std::optional<ReadAloudParts> readAloud;
  std::optional<MeetingParts> meetings;
  // With a display: the voice actions a dictation sets off, and the transcripts' screens.
  std::optional<VoiceActionParts> voiceActions;
  std::optional<TranscriptParts> transcripts;
  // The main window's pages, over every part.
  std::optional<PageContext> pageContext;
  std::optional<AppLaunchWiring> launchWiring;
  std::unique_ptr<DesktopShortcuts> desktopShortcuts;

 private:
  QObject m_screenWatch;
  std::optional<platform::dbus::SleepWatch> m_sleepWatch;
};

}  // namespace dorvu::app
