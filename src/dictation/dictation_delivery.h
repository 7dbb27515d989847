#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "dictation/after_paste.h"
#include "dictation/clipboard_keeper.h"
#include "dictation/dictation_services.h"
#include "dictation/dictation_spacing.h"
#include "dictation/dictation_state.h"
#include "dictation/dictation_takes.h"
#include "dictation/dictation_undo.h"
#include "dictation/field_watch.h"
#include "dictation/internal/flow_post.h"
#include "dictation/target_paste.h"
#include "platform/log_sink.h"
#include "platform/x11/field_probe.h"
#include "platform/x11/key_sender.h"

namespace dorvu {
class UserDefaults;
}

namespace dorvu::dictation {

// The delivery: a finished text into the history (or the session that collects the dictations),
// onto the clipboard and into the focused field with its spacing, then the undo window. Runs on
// the scheduler's thread.
class DictationDelivery {
 public:
  struct Services {
    UserDefaults& defaults;
    LogSink log;
    ClipboardKeeper& keeper;
    x11::KeySender& keys;
    std::function<std::optional<FrontApp>()> frontApp;
    x11::FieldProbe& field;
    History& history;
    Pill& pill;
    TonePlayer* tones = nullptr;
    int ownPid = 0;
    // Whether this program's focused widget takes typed text; nothing: taken as yes.
    std::function<bool()> ownFieldTakesText;
    // Counts a delivered dictation: its mode, the application it was meant for, the recognised
    // text and the recording's seconds.
    std::function<void(const std::string& mode, const std::optional<std::string>& app, const std::string& raw,
                       double seconds)>
        countDictation;
    // Told with the text once it was pasted where the focus is (never for a password field).
    std::function<void(const std::string& text)> delivered;
    // Told once a stored dictation was pasted, for the prompts that may follow it.
    std::function<void(const AfterPaste&)> afterPaste;
    // What the field probes found, read at the paste.
    FieldWatch& watch;
    DictationUndo& undo;
    internal::FlowPost post;
    std::function<void(AppState)> setState;
    // Removes the recordings left behind by earlier dictations; runs off the delivery's thread.
    std::function<void()> sweepRecordings;
    // The undo key as shown; nothing while the undo slot is off.
    std::function<std::optional<std::string>()> undoShortcut;
    // Counts the words of a dictation that the dictionary does not know yet.
    std::function<void(const std::string& text)> observeVocabulary;
    // Whether the application runs on Electron, which reads the clipboard late; nothing: never.
    std::function<bool(const FrontApp&)> isElectron;
    // Whether no other dictation is under way; nothing: always. A paste whose target reads late
    // ends beside the next dictation, which it then leaves alone.
    std::function<bool()> idle;
    // The window in front, which the keys of a paste go to; nothing: unknown, and then any
    // program's read of the clipboard counts as the target's.
    std::function<std::optional<unsigned long>()> frontWindow;
  };

  explicit DictationDelivery(Services services);
  DictationDelivery(const DictationDelivery&) = delete;
  DictationDelivery& operator=(const DictationDelivery&) = delete;

  void deliver(const FinishedText& finished, const RecordingOrigin& origin);
  // How long the paste may wait for the application in front to name its focused element.
  static constexpr std::chrono::milliseconds kFocusCheckBound{150};
  // The done sound, when the settings want it.
  void playDoneSound();

 private:
  // A paste whose target had not read it at first: filled by the paste, read when it lands.
  struct LatePaste {
    std::optional<PasteWay> way;
    std::string how;
    std::string app;
    double since = 0;
  };
  // What the delivery knows when it hands the text to the clipboard, for when the paste is done.
  struct Landing {
    FinishedText finished;
    RecordingOrigin origin;
    std::string entryID;
    bool store = false;
    bool secure = false;
    bool focusMoved = false;
    std::string appLogName;
    std::string frontName;
    std::string spaced;                 // the text as pasted, with its spaces
    PasteWay way = PasteWay::ControlV;  // the application's at the paste, which the user is told
    std::shared_ptr<LatePaste> late;
  };
  void land(const Landing& landing, const ClipboardKeeper::Result& borrowed);
  void log(LogLevel level, const std::string& line) const { internal::logTo(m_s.log, level, line); }
  void toast(const std::string& title, const std::string& detail, double seconds);
  void showUndoHintOrCheck();
  PasteSent pasteFromClipboard(PasteWay way, const std::string& text, const std::string& app, double readDelay,
                               bool inOwnWindow, const std::shared_ptr<LatePaste>& late);
  // The keys the user pastes with by hand in an application pasted to `way`, as the pill names
  // them ("Ctrl+V"), or spaced as a sentence does ("Ctrl + V").
  static std::string pasteKeys(PasteWay way, bool spaced);
  void couldNotPaste(PasteWay way, const std::string& app, const std::string& how, bool onClipboard = true,
                     bool inHistory = true);

  Services m_s;
};

}  // namespace dorvu::dictation
