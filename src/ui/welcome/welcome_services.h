#pragma once

#include <functional>
#include <optional>
#include <string>

#include "engines/hardware_scan.h"
#include "engines/model_downloader.h"
#include "engines/notes_model.h"
#include "ui/main/shortcut.h"
#include "ui/settings/settings_panes.h"
#include "ui/welcome/guide_records.h"
#include "ui/welcome/permissions_step_model.h"
#include "ui/welcome/try_step_model.h"

namespace dorvu {
class NotificationCenter;
}

// What the welcome guide reaches of the rest of the program. Every member may be left unset:
// the guide then shows what it can without it (the tests and the render harness leave most).
namespace dorvu::ui {

struct WelcomeServices {
  SettingsServices settings;  // the shared settings and the window's actions
  std::optional<int64_t> debugStep;
  // The guide is opened again after the first run: it starts from the setup the user has and
  // changes only what the user changes in it (no language announced, no Local Mode turned on).
  bool seenBefore = false;
  // Runs once when the guide ends, however it ends.
  std::function<void()> dismissed;

  // One reading of the desktop; the guide asks for it off the interface thread.
  std::function<GuideProbe()> probe;
  // The key that stands in for Fn on this keyboard ("Right Ctrl").
  std::function<std::string()> standInKey;
  // The record shortcut as the dictation uses it, and its store.
  std::function<Shortcut()> recordShortcut;
  std::function<void(const Shortcut&)> storeRecordShortcut;
  // The combination to propose for toggling, one the desktop does not keep for itself; nothing:
  // Alt + Space.
  std::function<Shortcut()> toggleShortcut;
  // The rewrite shortcut's text; none while it is off.
  std::function<std::optional<std::string>()> rewriteShortcut;
  // Told after the main language was written: the program moves to its speech model and gets
  // it ready (a download when it is missing).
  std::function<void()> languageChosen;
  // Told after a style card changed the record settings.
  std::function<void()> shortcutsChanged;

  // The speech model: whether it can take a dictation now, its download and whether its files
  // are here.
  std::function<DictationModelReadiness()> readiness;
  engines::ModelDownloadProgress* download = nullptr;
  std::function<bool()> modelInstalled;

  // The notes model and the machine scan that picks it; whether llama-server, which writes the
  // notes with the model, is here (absent: it is).
  engines::LocalModelStore* notesStore = nullptr;
  std::function<bool()> notesServerFound;
  std::function<engines::HardwareScan()> scan;

  // Where delivered dictations ("DorvuTranscriptionCompleted") are announced.
  NotificationCenter* notifications = nullptr;
  // The settings' Permissions section, with what to do about each missing permission.
  std::function<void()> openPermissions;

  // Fixed values to draw every page from instead of live state (the render harness).
  std::optional<WelcomePreview> preview;
};

}  // namespace dorvu::ui
