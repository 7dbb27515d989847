#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ai/cleanup_error.h"
#include "ai/cleanup_mode.h"
#include "ai/local_cleanup_engine.h"
#include "dictionary/dictionary_entry.h"
#include "engines/frozen_words.h"
#include "engines/live_transcriber.h"
#include "engines/transcription_engine.h"
#include "modes/mode_display.h"
#include "platform/interface_text.h"
#include "platform/result.h"
#include "storage/history_entry.h"

// The services the dictation flow reaches through narrow seams, so that each can be a fake in
// tests and the real one can be swapped (X11 today, a desktop portal later).
namespace dorvu::dictation {

// The title of the notice for a sound server that does not answer.
inline constexpr LazyText kAudioNotAnswering = i18ncLazy("Pill toast title", "The audio system isn't answering");
inline constexpr LazyText kNoSoundServer = i18ncLazy("Pill toast title", "No sound server");

// The colours of the marks on the dictation's toasts: a failure's orange (the one the
// application's other failure toasts carry), an idle hint's grey, a missing input's red and a
// wait's amber.
inline constexpr AccentColor kFailureTint{0xC2 / 255.0, 0x81 / 255.0, 0x67 / 255.0};
inline constexpr AccentColor kHintTint{0xAE / 255.0, 0xAE / 255.0, 0xB2 / 255.0};
inline constexpr AccentColor kNoInputTint{0.9, 0.45, 0.35};
inline constexpr AccentColor kWaitTint{0.95, 0.72, 0.32};

// The microphone recording of one dictation. No call waits on the sound server: what needs it
// happens on the recorder's own threads and comes back through `started`.
class DictationRecorder {
 public:
  virtual ~DictationRecorder() = default;
  // `level` (the meter level of each block and the seconds of sound in it) may run on any
  // thread; `started` runs once, on any thread.
  virtual void start(std::function<void(float level, double seconds)> level, std::function<void(bool)> started) = 0;
  // The same with prepared 16 kHz mono samples in place of the microphone, fed at their own pace;
  // `ended` runs once (on any thread) when the last of them was recorded.
  virtual void startReplay(std::vector<float> samples, std::function<void(float level, double seconds)> level,
                           std::function<void(bool)> started, std::function<void()> ended) {
    (void)samples, (void)level, (void)ended;
    if (started) started(false);
  }
  // The finished 16 kHz mono file; nothing when no file was produced.
  virtual std::optional<std::filesystem::path> stop() = 0;
  // Why the file the last stop handed back could not stay on the disk (“The disk is full”): the
  // recording was kept in memory and is there whole. Nothing when it is on the disk.
  virtual std::optional<std::string> keptOffDisk() { return std::nullopt; }
  // Stops and deletes the file.
  virtual void cancel() = 0;
  virtual bool inputStillOpening() = 0;
  // The microphone as the last start found it: its name, and whether a microphone is picked in
  // the settings but another one records (the picked one is missing).
  virtual std::string microphoneName() = 0;
  virtual bool microphoneMismatch() { return false; }
  // Why the last start reported failure, in the words the pill shows; nothing when the recorder
  // cannot say. `lasting`: the notice stays until dismissed (the sound server does not answer).
  struct StartFailure {
    std::string title;
    std::string detail;
    std::string logLine;
    bool lasting = false;
  };
  virtual std::optional<StartFailure> whyNotStarted() { return std::nullopt; }
  // Receives the 16 kHz mono samples of the recordings that start from now on (on the capture
  // thread); nothing stops it.
  virtual void setSamplesSink(std::function<void(const std::vector<float>&)> sink) { (void)sink; }
};

// The pass over the whole recording that the live words make at the stop, with what it decodes
// with; the transcription may take its text instead of decoding the file again.
struct LiveFinal {
  std::shared_ptr<engines::LiveHandoff> handoff;
  engines::DecodeSignature signature;
};

// The live words of one dictation: decoded while it is spoken. `append` from any thread; `stop`
// and `finish` on the flow's thread, after which no text is reported.
class LiveWords {
 public:
  virtual ~LiveWords() = default;
  virtual void append(const std::vector<float>& samples) = 0;
  virtual void stop() = 0;
  // Stops reporting words but goes on to one pass over the whole recording; nothing (and only
  // the stop) when these live words cannot make one.
  virtual std::optional<LiveFinal> finish() {
    stop();
    return std::nullopt;
  }
};

// Live words over the live transcriber, decoding with `signature`.
class TranscriberLiveWords final : public LiveWords {
 public:
  TranscriberLiveWords(std::shared_ptr<engines::LiveTranscriber> transcriber, engines::DecodeSignature signature);
  ~TranscriberLiveWords() override;
  void append(const std::vector<float>& samples) override;
  void stop() override;
  std::optional<LiveFinal> finish() override;

 private:
  std::shared_ptr<engines::LiveTranscriber> m_transcriber;
  engines::DecodeSignature m_signature;
  bool m_ended = false;  // a finished transcriber works on its final pass and must not be cancelled
};
// Makes the live words for a dictation starting now, reporting texts on the flow's thread; nothing
// when the speech model offers none (not a Parakeet model, not loaded, switched off, no pill).
using LiveWordsMaker = std::function<std::shared_ptr<LiveWords>(std::function<void(const engines::LiveText&)> onText)>;

// The clean-up routes that leave the dictation flow. Completions run on any thread.
class CleanupService {
 public:
  virtual ~CleanupService() = default;
  virtual void cloud(const std::string& text, ai::CleanupMode mode, const std::vector<std::string>& vocabulary,
                     std::function<void(ai::CleanupOutcome)> completion) = 0;
  virtual void custom(const std::string& text, const ai::CustomModeText& mode,
                      const std::vector<std::string>& vocabulary,
                      std::function<void(ai::CleanupOutcome)> completion) = 0;
  virtual ai::LocalCleanupAvailability localAvailability(const std::string& language) = 0;
  virtual void local(const std::string& text, const std::string& language,
                     std::function<void(ai::LocalCleanupOutcome)> completion) = 0;
  // The cloud's "rewrite" task: the selection changed as the instruction says.
  virtual void rewrite(const std::string& selected, const std::string& instruction,
                       const std::vector<std::string>& vocabulary,
                       std::function<void(ai::CleanupOutcome)> completion) = 0;
};

// The recording pill as the flow drives it.
class Pill {
 public:
  enum class State { Idle, Recording, Processing };
  virtual ~Pill() = default;
  virtual void setState(State state) = 0;
  // The processing line of a step on this computer: the text alone, white dots.
  virtual void setProcessingLabel(const std::string& label) = 0;
  // The processing line of a step the cloud AI takes: the text after the cloud mark, in the
  // colour of the mode at work, so the user sees where the words went.
  virtual void setCloudProcessingLabel(const std::string& label, const AccentColor& tint) {
    (void)tint;
    setProcessingLabel(label);
  }
  // The colour of the processing dots, the mode's while it works on the text.
  virtual void setProcessingWaveformColor(const AccentColor& color) { (void)color; }
  virtual void setLevel(float level) = 0;
  virtual void showToast(const std::string& title, const std::string& detail, double seconds) = 0;
  // A toast with its own symbol ("exclamationmark.triangle"), in its own colour or, without one,
  // in the toast's usual green.
  virtual void showMarkedToast(const std::string& title, const std::string& detail, double seconds,
                               const std::string& symbol, const std::optional<AccentColor>& tint) {
    (void)symbol, (void)tint;
    showToast(title, detail, seconds);
  }
  // A notice that stays until the user dismisses it, or what it tells of is over.
  virtual void showStandingNotice(const std::string& title, const std::string& detail) { showToast(title, detail, 0); }
  virtual void dismissToast() = 0;
  // Ends the toast of that title, shown or waiting its turn; any other stays.
  virtual void dismissToastTitled(const std::string& title) { (void)title; }
  // The check mark of a paste with the hint of the undo key (as shown, "Ctrl + Alt + Z").
  virtual void showCheckWithUndoHint(const std::string& undoShortcut, double seconds) {
    (void)undoShortcut;
    showToast("✓", "", seconds);
  }
  // Whether a toast shows beside the pill now.
  virtual bool toastShowing() const { return false; }
  // The microphone a recording hears, and whether it is not the one the user picked.
  virtual void setMicrophone(const std::string& name, bool mismatch) { (void)name, (void)mismatch; }
  // The live words under the recording pill; hiding also ends the wait for them.
  virtual void showLiveText(const engines::LiveText& text) { (void)text; }
  virtual void hideLiveText() {}
  // Live words are on their way for this recording: until they show, toasts keep room for them.
  virtual void awaitLiveText() {}
};

// A dictation the clipboard would not take: nothing reached the clipboard, so nothing can be
// pasted by hand either.
inline void showClipboardWriteFailed(Pill& pill) {
  pill.showMarkedToast(i18nc("Pill toast title", "Couldn't paste"),
                       i18nc("Pill toast detail", "The clipboard could not be written. Please try again."), 4,
                       "exclamationmark.triangle.fill", kFailureTint);
}

enum class Tone { On, Off, Done, Notice };
class TonePlayer {
 public:
  virtual ~TonePlayer() = default;
  virtual void play(Tone tone) = 0;
  // Plays, and calls `finished` (on any thread) once the tone has sounded or could not be played.
  virtual void play(Tone tone, std::function<void()> finished) {
    play(tone);
    if (finished) finished();
  }
};

// Lowers other audio while recording.
class OutputDucker {
 public:
  virtual ~OutputDucker() = default;
  virtual void duck() = 0;
  virtual void restore() = 0;
  // Restores, and calls `back` (on any thread) once the volume is given back.
  virtual void restoreThen(std::function<void()> back) {
    restore();
    if (back) back();
  }
  // For a cue of this program in the middle of a recording: the output's volume is given back
  // (`back` runs, on any thread, once it is) and lowered again by lowerAgain() after the cue.
  // What else the dictation silenced (a paused player) stays so.
  virtual void liftThen(std::function<void()> back) { restoreThen(std::move(back)); }
  virtual void lowerAgain() { duck(); }
};

// The dictation history as the flow uses it.
class History {
 public:
  virtual ~History() = default;
  virtual void append(const HistoryEntry& entry) = 0;
  virtual void remove(const std::string& id) = 0;
  virtual void addToLifetimeStatistics(const HistoryEntry& entry) = 0;
  virtual size_t sessionCount(const std::string& sessionID) = 0;
};

// The application in front.
struct FrontApp {
  int pid = 0;  // 0 when its window names no process
  std::optional<std::string> bundleID;
  std::string name;
  bool operator==(const FrontApp&) const = default;
};

// The front application from what its window tells: the process id (Tk and many older X
// programs set none) and the desktop id, which maps to a bundle id where one is known. Nothing
// only when the window tells neither.
std::optional<FrontApp> frontAppOf(std::optional<int> pid, const std::optional<std::string>& desktopID);
// The application as the log names it: the desktop id of what runs here ("firefox-esr"), or
// "unknown app". The bundle id stands for it only in the tables that decide how to paste.
std::string logName(const std::optional<FrontApp>& app);

}  // namespace dorvu::dictation
