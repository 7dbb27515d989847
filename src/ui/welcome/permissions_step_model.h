#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/interface_text.h"
#include "engines/model_downloader.h"

// What the permissions step shows and when it tells its host, without Qt. On this desktop the
// guide needs the microphone and the keyboard: the X server's XInput2 extension for the record
// key in every application and its XTest extension for pasting. The accessibility bus only
// improves the caret and field detection, so its absence is a hint on the keyboard row, never a
// reason to hold the guide back.
namespace dorvu::ui {

enum class GuidePermission { Unknown, Granted, Denied };
enum class BadgeTone { Neutral, Good, Alert };

// One reading of the desktop.
struct GuideProbe {
  bool microphone = false;
  bool keyHook = false;    // XInput2 answers
  bool keySender = false;  // XTest answers
  bool wayland = false;
  bool accessibilityBus = false;
  bool notifications = false;      // a notification server answers on the session bus
  bool soundServerSilent = false;  // the sound server did not answer in time
  bool keysReady() const { return keyHook && keySender && !wayland; }
};

struct GuidePermissionRow {
  enum class Kind { Microphone, Keyboard, Notifications };
  Kind kind = Kind::Microphone;
  std::string symbol;
  std::string title;
  std::string description;
  std::optional<std::string> hint;
  std::string badge;
  BadgeTone tone = BadgeTone::Neutral;
  bool granted = false;
  std::string action;  // the row's button: "Check Again" while missing, else empty
};

struct SpeechModelCardContent {
  std::string badge;
  BadgeTone tone = BadgeTone::Neutral;
  std::optional<double> progress;  // the bar, while downloading
  std::optional<std::string> detail;
  bool ready = false;  // the green border
};

namespace PermissionsTexts {
inline constexpr LazyText title = i18ncLazy("Welcome guide heading", "Permissions");
inline constexpr LazyText subtitle =
    i18ncLazy("Welcome guide subheading",
              "Four things, then you can dictate anywhere. Dorvu checks them again by itself every few seconds.");
inline constexpr LazyText onlyTitle = i18ncLazy("Welcome guide heading", "Permissions needed");
inline constexpr LazyText onlySubtitle =
    i18ncLazy("Welcome guide subheading",
              "Dorvu can't record or paste without these. Fix the missing ones and it will notice by itself.");
inline constexpr LazyText onlyClosing =
    i18ncLazy("Welcome guide",
              "Dictation works once the microphone, the keyboard and the model are ready. Notifications are optional.");
inline constexpr LazyText allSet = i18ncLazy("Welcome guide", "All set. Continuing…");
inline constexpr LazyText privacyTitle = i18ncLazy("Welcome guide", "Your voice never leaves this computer.");
inline constexpr LazyText privacyText =
    i18ncLazy("Welcome guide",
              "Speech is turned into text here. Only text goes to the cloud, and only when you ask for an AI text.");
inline constexpr LazyText modelTitle = i18ncLazy("Permission name", "Speech model");
inline constexpr LazyText modelDescription = i18ncLazy(
    "Permission description", "Required. The part that turns your voice into text. It lives on this computer.");
}  // namespace PermissionsTexts

std::vector<GuidePermissionRow> guidePermissionRows(GuidePermission mic, GuidePermission keys,
                                                    GuidePermission notifications, const GuideProbe& probe);
// The speech-model card for the shared download's phase, read as done when idle and installed.
// A failed download shows its reason (the status) and offers to try again.
SpeechModelCardContent speechModelCard(const engines::ModelDownloadProgress::Phase& phase, bool installed, bool loading,
                                       const std::string& status);

// The once-only completion: every check's answer goes through `apply`; `completion` answers,
// once, when both required permissions turned granted, whether a check here had found one
// missing before (the guide then moves on by itself).
class PermissionsCompletion {
 public:
  void apply(GuidePermission mic, GuidePermission keys);
  // True the first time both are granted after a change; `sawMissing` tells what was found.
  bool fires() const { return m_fire; }
  bool sawMissing() const { return m_sawMissingAtFire; }
  bool hasFired() const { return m_fired; }
  // Takes the pending completion (the caller runs it 0.7 s later).
  bool takeFire();

 private:
  std::optional<bool> m_lastBoth;
  bool m_sawMissing = false;
  bool m_fired = false;
  bool m_fire = false;
  bool m_sawMissingAtFire = false;
};

}  // namespace dorvu::ui
