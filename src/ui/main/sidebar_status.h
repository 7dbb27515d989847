#pragma once

#include <optional>
#include <string>

#include "ui/main/navigation.h"

// The line at the foot of the sidebar: the most urgent thing about dictation readiness, or the
// language and model when all is well.
namespace dorvu::ui {

struct SidebarStatusInputs {
  enum class Download { Idle, Downloading, Preparing, Failed, Done };
  Download phase = Download::Idle;
  std::string modelName;
  double fraction = 0;
  std::optional<bool> micAuthorized;  // none: not yet known, counts as granted
  // Why the microphone did not open, when the sound server is to blame.
  bool soundServerSilent = false;
  bool soundServerGone = false;
  std::optional<bool> shortcutsReady;  // none: not yet known, counts as ready
  bool modelInstalled = true;
  bool updatesConfigured = false;
  std::optional<std::string> pendingVersion;
  std::string languageCode = "sv";
  std::string modelId = "revovuvavo";
  std::optional<std::string> modelShortName;  // none when the model id is unknown
};

struct SidebarStatus {
  enum class Kind {
    Downloading,
    Preparing,
    DownloadStopped,
    UpdateReady,
    Ready,
    NeedsMicrophone,
    NeedsAccessibility,
    NeedsModel
  };
  enum class Dot { Highlight, Danger, ModeTint };
  Kind kind = Kind::Ready;
  std::string text;
  Dot dot = Dot::ModeTint;
  std::optional<SidebarItem> opens;  // none: the row is not a button
};

SidebarStatus sidebarStatus(const SidebarStatusInputs& in);

// "<1%" below one percent, else the rounded whole percent; a fraction that is not a finite number
// shows as 0%.
std::string downloadPercent(double fraction);

}  // namespace dorvu::ui
