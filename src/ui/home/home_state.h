#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/interface_text.h"
#include "platform/notification_center.h"
#include "ui/home/locale_text.h"

// Where things stand for the Home page, in one value: a meeting recorded or being finished, the
// speech model on its way, a missing permission or model, or ready; the headline that names it;
// and the mirror through which the pages learn whether the microphone and the shortcuts work.
namespace dorvu::ui {

// What the last recording found of the sound server: it answered, it did not answer in time
// (stopped or hung), or there was none to reach.
// The sound server named in the words of the pill and Settings.
inline constexpr LazyText kSoundServerNotAnswering = i18nLazy("The audio system isn't answering");
inline constexpr LazyText kSoundServerNotAnsweringRemedy = i18nLazy(
    "The audio system isn't answering: the sound server (PulseAudio or PipeWire) runs but does not reply, so "
    "no microphone can be opened. Restarting the sound server usually helps.");
inline constexpr LazyText kNoSoundServer = i18nLazy("No sound server");
inline constexpr LazyText kNoSoundServerRemedy =
    i18nLazy("Dorvu can't reach PulseAudio or PipeWire. Start the sound server, then try again.");

enum class SoundServerState { Answers, NotAnswering, Gone };

struct HomeState {
  struct RecordingMeeting {
    TimePoint since;
    friend bool operator==(const RecordingMeeting&, const RecordingMeeting&) = default;
  };
  // Both numbers while the meeting's pieces are transcribed, both absent otherwise.
  struct Finishing {
    std::optional<int64_t> done;
    std::optional<int64_t> of;
    friend bool operator==(const Finishing&, const Finishing&) = default;
  };
  // With the fraction (0 to 1) while downloading; without while the model is made ready.
  struct ModelDownloading {
    std::optional<double> fraction;
    friend bool operator==(const ModelDownloading&, const ModelDownloading&) = default;
  };
  struct NeedsMicrophone {
    SoundServerState soundServer = SoundServerState::Answers;
    friend bool operator==(const NeedsMicrophone&, const NeedsMicrophone&) = default;
  };
  struct NeedsAccessibility {
    friend bool operator==(const NeedsAccessibility&, const NeedsAccessibility&) = default;
  };
  struct NeedsModel {
    friend bool operator==(const NeedsModel&, const NeedsModel&) = default;
  };
  struct Ready {
    friend bool operator==(const Ready&, const Ready&) = default;
  };
  using Value = std::variant<RecordingMeeting, Finishing, ModelDownloading, NeedsMicrophone, NeedsAccessibility,
                             NeedsModel, Ready>;

  Value value = Ready{};
  friend bool operator==(const HomeState&, const HomeState&) = default;

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }

  // The headline for the state; a usable first name (not blank, not a system account such as
  // root or admin) is shown trimmed in the forms that greet.
  std::string headline(const std::optional<std::string>& name) const;
};

// What the state is derived from; each field is read afresh at every derivation.
struct HomeStateInputs {
  enum class Meeting { Idle, Starting, Recording, Stopping };
  enum class QueueStage { Idle, Extracting, Transcribing, FindingSpeakers, Finishing };
  enum class Download { Idle, Preparing, Downloading, Done, Failed };

  Meeting meeting = Meeting::Idle;
  TimePoint meetingSince{};
  // The queue's current job is a meeting transcript the store has (a file job never counts).
  bool queueOnMeeting = false;
  QueueStage queueStage = QueueStage::Idle;
  int64_t queueDone = 0;
  int64_t queueOf = 0;
  std::optional<bool> micAuthorized;
  SoundServerState soundServer = SoundServerState::Answers;
  std::optional<bool> shortcutsReady;
  bool selectedModelInstalled = false;
  Download download = Download::Idle;
  double downloadFraction = 0;
  friend bool operator==(const HomeStateInputs&, const HomeStateInputs&) = default;
};

// The first rule that applies wins: a recording meeting; the queue on a meeting transcript; a
// meeting stopping; the microphone refused; the shortcuts not working; the model installed; a
// download; otherwise the model missing. Absent permission values count as granted.
HomeState deriveHomeState(const HomeStateInputs& in);

// Whether the microphone opened for this program and whether the global key hook is in place;
// both absent until first known. One per process; observers are told after each change.
class PermissionMirror {
 public:
  static PermissionMirror& shared();

  const std::optional<bool>& micAuthorized() const { return m_micAuthorized; }
  const std::optional<bool>& shortcutsReady() const { return m_shortcutsReady; }
  void setMicAuthorized(std::optional<bool> value);
  void setShortcutsReady(std::optional<bool> value);
  // Why the microphone did not open, when the sound server is to blame.
  SoundServerState soundServer() const { return m_soundServer; }
  void setSoundServer(SoundServerState value);

  NotificationCenter::Token observe(std::function<void()> observer);
  void removeObserver(NotificationCenter::Token token);

 private:
  std::optional<bool> m_micAuthorized;
  std::optional<bool> m_shortcutsReady;
  SoundServerState m_soundServer = SoundServerState::Answers;
  NotificationCenter m_observers;
};

// What the home status section shows for a state, apart from the ready state's numbers.
struct HomeStatusButton {
  enum class Action { OpenTranscribe, StopMeeting, OpenSpeechModels, OpenPermissions };
  std::string title;
  bool primary = false;
  Action action = Action::OpenTranscribe;
  friend bool operator==(const HomeStatusButton&, const HomeStatusButton&) = default;
};

struct HomeStatusContent {
  std::string title;  // empty in the ready state, where today's numbers stand instead
  std::string explanation;
  std::vector<HomeStatusButton> buttons;
  // The dictate and meeting buttons and the chip row: ready, and while a meeting is finished.
  bool showsStartButtons = false;
  bool meetingMark = false;  // the mark shows the meeting state while one records
  friend bool operator==(const HomeStatusContent&, const HomeStatusContent&) = default;
};

HomeStatusContent homeStatusContent(const HomeState& state, InterfaceLocale locale);

// "<1%" for a fraction above 0 and below 0.01, else the rounded percentage, grouped.
std::string downloadPercentText(double fraction, InterfaceLocale locale);

// Today's numbers of the ready state: the time saved against typing the same words.
struct TodayNumbers {
  std::string headline;  // "No time saved yet today", "Under a minute" or the duration
  std::string detail;
  bool large = false;  // the duration of a minute or more, in the large serif
  bool saved = false;  // words were dictated today: the headline takes the saved colour
  friend bool operator==(const TodayNumbers&, const TodayNumbers&) = default;
};

inline constexpr double kAverageTypistWPM = 40;

// Saved seconds: words ÷ wpm × 60 − seconds spoken, never below 0. Without a measured typing
// speed the average typist's 40 words a minute.
double savedSeconds(int64_t words, double seconds, std::optional<double> measuredWPM);
TodayNumbers todayNumbers(int64_t words, double seconds, std::optional<double> measuredWPM, InterfaceLocale locale);

// "1 word", else the grouped count and " words".
std::string wordCountText(int64_t count, InterfaceLocale locale);
// "1 to-do →", else the grouped count and " to-dos →".
std::string openNotesText(int64_t count, InterfaceLocale locale);

}  // namespace dorvu::ui
