#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/uuid.h"

namespace dorvu::ui {
struct Shortcut;
}

// What the shell needs of subsystems that live in other areas, each as a narrow interface, so
// that the launch and the quit can run before those areas exist and tests can watch them.
namespace dorvu::app {

struct ToastButton {
  std::string title;
  bool isPrimary = false;
  std::function<void()> run;
};

struct Toast {
  std::string title;
  std::string subtitle;
  double seconds = 2;
  std::string symbol;    // empty: the pill's default mark
  bool warning = false;  // the orange tint of a failure
  std::vector<ToastButton> buttons;
  // Stands in for a desktop notification the session could not show: a later toast waits for
  // it instead of replacing it, so a notice given at launch is still there to be read.
  bool notice = false;
  // The notification's tag: a later toast of the same tag takes this one's place.
  std::string tag;
};

// What the key recorder shows and checks for one shortcut.
struct ShortcutRecording {
  std::string title;    // the slot's name ("Record")
  std::string current;  // its keys now as the settings name them ("Right Ctrl", "Off")
  // For Record: the key that stands in for Fn ("Right Ctrl"), which the recorder lets go of
  // alone; none for the other slots, which take key combinations only.
  std::optional<std::string> fnKey;
  // Why keys the user pressed can't serve (the desktop keeps them for itself), or nothing; the
  // recorder then says so and waits for other keys.
  std::function<std::optional<std::string>(const ui::Shortcut&)> refusal;
  // The key that stands in for Fn, as the presets name it in every slot.
  std::string standInKey = "Right Ctrl";
};

// The user's pick when no mail program is set to write the mail.
enum class MailRoute { Gmail, CopyAddress, Handler, Cancel };

// The tray icon's picture: plain, amber while another program blocks the shortcuts, red while
// recording, pulsing while a recording is worked on.
enum class StatusIconLook { Plain, Blocked, Recording, Pulsing };

// The interface kit: menu bar, tray icon, pill, windows and dialogs.
class InterfaceShell {
 public:
  virtual ~InterfaceShell() = default;
  virtual void installMainMenu() = 0;
  virtual void setUpStatusItem() = 0;
  virtual void makeFloatingPill() = 0;
  // Hides the pill and leaves the shell without one, until the next makeFloatingPill().
  virtual void dropFloatingPill() {}
  // The presentation the next makeFloatingPill() uses: at the top centre of the screen, where a
  // notch would be, or floating.
  virtual void setPillAtTop(bool top) { (void)top; }
  virtual bool hasPill() const = 0;
  virtual void showPill() = 0;
  // Another program's full-screen window is in front (or no longer): a floating pill at rest
  // gives way to it, one at the top centre stays in sight over it.
  virtual void setPillHiddenForFullScreen(bool hidden) = 0;
  // A dictation runs: the pill comes in front of every window, shown again if full screen hid
  // it, with the face the dictation gave it.
  virtual void bringPillForward() = 0;
  virtual void showToast(const Toast& toast) = 0;
  virtual void dismissToast() {}
  // `permissionsOnly`: the short guide of a returning user who lacks a permission. A guide open
  // already gives way to the new one, which starts at its beginning.
  virtual void showWelcomeGuide(bool permissionsOnly, std::function<void()> dismissed) = 0;
  // Whether the welcome guide's window is open now.
  virtual bool isWelcomeGuideOpen() const { return false; }
  // The open welcome guide in front, where the user left it.
  virtual void bringWelcomeGuideForward() {}
  virtual void openMainWindow(const std::string& page) = 0;
  // The Dictionary page, at a term when one is given.
  virtual void openDictionary(const std::optional<std::string>& term) {
    (void)term;
    openMainWindow("dictionary");
  }
  virtual void showTranscript(const Uuid& id) = 0;
  virtual void showAlert(const std::string& title, const std::string& text) = 0;
  // Modal: "A meeting is being recorded"; true for "Stop and Quit".
  virtual bool confirmQuitDuringMeeting() = 0;

  // The tray icon and its status panel. The defaults suit an interface without a tray.
  virtual void setStatusIcon(StatusIconLook) {}
  virtual void toggleStatusPanel() {}
  virtual bool statusPanelOpen() const { return false; }
  virtual void refreshStatusPanel() {}
  // The count of open notes beside To-Do in the main window's sidebar.
  virtual void refreshSidebarBadges() {}
  virtual bool hasModalWindow() const { return false; }
  virtual void bringModalWindowForward() {}
  virtual bool isActive() const { return false; }
  // Brings the application's own windows in front of other programs' windows.
  virtual void bringToFront() {}
  // Held modifier keys as the click log names them ("Control + Shift", "none").
  virtual std::string heldModifierKeys() const { return "none"; }
  // The pill follows the dictation: recording, or working on a recording (`processing`). At rest
  // it shows a reading aloud that goes on; otherwise it returns to rest by itself.
  virtual void syncPillToState(bool recording, bool processing) { (void)recording, (void)processing; }
  // Screens were added, removed or changed (already debounced). True when the pill was placed
  // anew, at rest: the delegate then gives it the dictation's face.
  virtual bool screenConfigurationChanged() { return false; }
  // No usable mail program: "Open Gmail", "Copy Address", "Open in <handler>" (with a handler
  // name only) or "Cancel".
  virtual MailRoute chooseMailRoute(const std::string& title, const std::string& text,
                                    const std::optional<std::string>& handlerName) {
    (void)title, (void)text, (void)handlerName;
    return MailRoute::Cancel;
  }
  // A modal question with two buttons; true for `accept`.
  virtual bool confirm(const std::string& title, const std::string& text, const std::string& accept,
                       const std::string& cancel) {
    (void)title, (void)text, (void)accept, (void)cancel;
    return false;
  }
  // A modal offer with two buttons, its text selectable so that an address in it can be copied;
  // true for `accept`.
  virtual bool offer(const std::string& title, const std::string& text, const std::string& accept,
                     const std::string& cancel) {
    return confirm(title, text, accept, cancel);
  }
  // The key recorder for `recording.title`, showing the keys it has now. `recorded` gets the keys
  // the user pressed (already accepted as keys). False when no recorder can be shown.
  virtual bool recordShortcut(const ShortcutRecording& recording, std::function<void(const ui::Shortcut&)> recorded) {
    (void)recording, (void)recorded;
    return false;
  }
  // Whether that recorder is open now.
  virtual bool isShortcutRecorderOpen() const { return false; }
  // A modal file chooser for sound, video and recording files, with the field for the names and
  // words in them; nothing when cancelled.
  struct ChosenFiles {
    std::vector<std::filesystem::path> files;
    std::string names;  // as typed
  };
  virtual std::optional<ChosenFiles> chooseFilesToTranscribe() { return std::nullopt; }
  // Developer runs: the pill in a named state ("recording", "session", "processing", ...).
  // `app`: the application the recording is shown for (its icon at the top centre).
  virtual void showPillState(const std::string& name, const std::optional<std::string>& app) { (void)name, (void)app; }
  // Developer runs: the main window's laid-out and available content heights.
  virtual std::optional<std::pair<double, double>> measureLayout() { return std::nullopt; }
};

// The dictation pipeline and its speech engine.
class DictationPipeline {
 public:
  virtual ~DictationPipeline() = default;
  virtual bool isModelInstalled(const std::string& id) = 0;
  // Installed but still loading into its engine.
  virtual bool isModelLoading(const std::string& id) {
    (void)id;
    return false;
  }
  virtual void warmUp(const std::string& id) = 0;
  // Warm when installed, else download once.
  virtual void fetchModel(const std::string& id) = 0;
  // The welcome guide chose the main dictation language (already stored): move to the model
  // that serves it and get that ready, fetching it quietly (the guide shows the download).
  virtual void languageChosen(const std::string& code) { (void)code; }
  virtual void watchRecordKeys() = 0;
  virtual void showHoverHint() = 0;
  // Stops the speech server child process.
  virtual void stopServer() = 0;
  // The quit has begun: no speech server starts from now on, for a dictation, a meeting or a
  // warm-up; one that runs serves until stopServer(). Returns at once.
  virtual void endServerStarts() = 0;
  virtual void promptUnfinishedSession(const std::optional<std::string>& sessionID) = 0;
  // The record shortcut's start and stop requests, as the tray icon and the menus send them.
  // The stop ends the running dictation however it began: tapped, held or by a mode key.
  virtual void recordKeyDown() = 0;
  virtual void recordKeyUp() = 0;
  // Developer runs: a text taken as a finished dictation, a WAV file transcribed as if dictated,
  // a WAV file replayed through the live words.
  virtual void injectTranscript(const std::string& text) { (void)text; }
  virtual void transcribeFileAsDictation(const std::string& path) { (void)path; }
  virtual void replayLive(const std::string& path) { (void)path; }
  // Developer runs: the prompt to add a word to the dictionary, as after a dictation.
  virtual void showVocabularyPrompt(const std::string& word, const std::string& key, int64_t count) {
    (void)word, (void)key, (void)count;
  }
};

// Output volume lowered while dictating.
class OutputVolume {
 public:
  virtual ~OutputVolume() = default;
  // A volume the previous run left lowered.
  virtual void restoreLeftLowered() = 0;
  virtual void restore(double waitSeconds) = 0;
};

// The clipboard borrowed for pasting.
class ClipboardLoan {
 public:
  virtual ~ClipboardLoan() = default;
  // Puts the saved contents back when a loan is waiting, or when it is kept for the undo window
  // under `keptID`.
  virtual void giveBackBeforeQuit(const std::optional<Uuid>& keptID) = 0;
  // The computer is about to sleep: a loan waiting for the user's own paste is given back.
  virtual void giveBackBeforeSleep() {}
};

// The local language-model server.
class LanguageModelServer {
 public:
  virtual ~LanguageModelServer() = default;
  virtual void stopStrays() = 0;
  virtual void shutDown() = 0;
};

// The running meeting, if any.
class MeetingControl {
 public:
  enum class State { Idle, Starting, Recording, Stopping };
  virtual ~MeetingControl() = default;
  virtual State state() const = 0;
  // `done` runs once the meeting has stopped and written what was recorded (at once when idle).
  virtual void stop(std::function<void()> done) = 0;
  // `done` runs on the main thread once no meeting runs (soon when none does now).
  virtual void whenIdle(std::function<void()> done) = 0;
};

// The speech-model catalogue the migrations consult.
class ModelCatalogue {
 public:
  virtual ~ModelCatalogue() = default;
  virtual bool knows(const std::string& id) const = 0;
  virtual std::optional<std::string> forcedLanguage(const std::string& id) const = 0;
  virtual bool isInstalled(const std::string& id) const = 0;
  virtual std::string defaultModel(const std::string& language) const = 0;
  virtual std::string modelsFolder() const = 0;
  // The models on this computer that dictation can run: the catalogue's in its order, then the
  // usable hand-placed ones.
  virtual std::vector<std::string> installedModels() const = 0;
};

// Whether the desktop lets the dictation hear its keys and paste; false opens the guide's
// permissions form at a later start.
class PermissionCheck {
 public:
  virtual ~PermissionCheck() = default;
  virtual bool coreGranted() = 0;
};

}  // namespace dorvu::app
