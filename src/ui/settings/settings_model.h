#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ui/main/login_item.h"
#include "ui/main/main_window_actions.h"
#include "platform/interface_text.h"
#include "ui/main/navigation.h"
#include "meeting/voice_profiles.h"
#include "transcripts/transcript_days.h"
#include "ui/main/shortcut.h"

// What the settings pages show, worked out without Qt: which pane a section opens, the texts and
// states of their rows, and the small rules behind the shortcut, pill, microphone and permission
// rows. The widgets in this folder only draw these answers.
namespace dorvu::ui {

// ---- sections ----

enum class SettingsSection { General, Recording, Shortcuts, Privacy, Permissions };
// The section a sidebar item shows: the catch-all settings item shows General; none for items
// whose pages are not sections.
std::optional<SettingsSection> settingsSectionFor(SidebarItem item);

enum class RecordingPart { All, Shortcuts, Recording };
enum class PrivacyPart { All, Settings, Permissions };
enum class SettingsPaneKind { General, Recording, Privacy };

struct SectionPane {
  SettingsPaneKind pane;
  RecordingPart recording = RecordingPart::All;  // used by the recording pane only
  PrivacyPart privacy = PrivacyPart::All;        // used by the privacy pane only
  friend bool operator==(const SectionPane&, const SectionPane&) = default;
};
// Each section shows one half of the two-part panes; `All` is never chosen here.
SectionPane paneFor(SettingsSection section);

// ---- switch rows ----

// The subtitle of a switch row: with `locked` the organisation note follows the subtitle after
// one space, or stands alone.
std::optional<std::string> toggleSubtitle(const std::optional<std::string>& subtitle, bool locked);
// Local Mode is locked while the organisation's file holds it, on or off: the store keeps either
// value, so a free-looking switch would pretend to change it.
bool localModeLocked(bool managed);

// ---- recording indicator ----

enum class PillPlacement { Off, Floating, Top };
PillPlacement pillPlacement(bool showPill, bool useNotchPill, bool notchAvailable);
// Writes the two settings behind a placement: Off leaves the notch choice as it was, so the
// notch placement comes back with the pill.
void applyPillPlacement(PillPlacement placement, bool& showPill, bool& useNotchPill);
std::vector<PillPlacement> pillPlacementChoices(bool notchAvailable);
std::string pillPlacementTitle(PillPlacement placement);
std::string pillPlacementDescription(PillPlacement placement);

// ---- General ----

bool launchAtLoginShowsOn(LoginItemState state);
std::string launchAtLoginSubtitle(LoginItemState state);
// The stored interface-language choice ("system", "sv", "en") as a segment index, System for
// anything else.
int languageSegment(std::string_view stored);
std::string_view languageChoice(int segment);
int appearanceSegment(std::string_view stored);
std::string_view appearanceChoice(int segment);

// ---- Recording: shortcuts ----

bool isPlainFn(const Shortcut& s);
// "Tap <key> to start and stop, or hold it while you talk." for plain Fn, a lone right-hand
// modifier or a bare F1-F20; none otherwise.
// `keyName` names the key as the program shows it ("Right Ctrl" for Fn); empty: its own text.
std::optional<std::string> loneKeyLine(const Shortcut& s, std::string_view keyName = {});
// The hold-Fn row's title and subtitle, with Fn named by `keyName`, the key that stands in for it
// on this keyboard ("Hold Right Ctrl to talk").
std::string holdFnTitle(std::string_view keyName = "Fn");
std::string holdFnSubtitle(const Shortcut& record, std::string_view keyName = "Fn");
// Hold Fn is pointless while Record is plain Fn, but stays switchable while on so it can be
// turned off.
bool holdFnRowEnabled(const Shortcut& record, bool holdFnEnabled);

struct ShortcutRowControls {
  bool change = false;
  bool changeEnabled = false;
  bool toggle = false;
  friend bool operator==(const ShortcutRowControls&, const ShortcutRowControls&) = default;
};

struct ShortcutRowContent {
  std::string label;
  std::optional<ShortcutSlot> slot;
  std::optional<FixedShortcut> fixed;
  std::string display;
  ShortcutRowControls controls;
  bool isOff = false;
};

struct ShortcutState {
  std::set<ShortcutSlot> offSlots;
  std::set<FixedShortcut> offFixed;
  std::function<std::string(ShortcutSlot)> display;
  bool meetingShortcut = true;  // the meeting row shows where meetings can be recorded
};

ShortcutRowContent recordRow(const ShortcutState& state);
// "More shortcuts", in order; the meeting row last.
std::vector<ShortcutRowContent> moreShortcutRows(const ShortcutState& state);
// "In every app": the mode keys and the command palette.
std::vector<ShortcutRowContent> fixedShortcutRows(const ShortcutState& state);
std::string recordingPaneTitle(RecordingPart part);

// ---- Recording: recording and delivery ----

struct Microphone {
  std::string id;
  std::string name;
  friend bool operator==(const Microphone&, const Microphone&) = default;
};
// The microphones as the sound server listed them; `answered` false when it did not answer in
// time, so that the list is not what it offers now.
struct MicrophoneList {
  std::vector<Microphone> microphones;
  bool answered = true;
};
// Under the microphone menu while the sound server does not answer; shown through the catalogue.
inline constexpr LazyText kMicrophonesNotAnsweringText = i18ncLazy(
    "Settings",
    "The audio system isn't answering, so this list may be out of date. Dictation records again once it answers.");
inline constexpr const char* kMicrophonesNotAnswering = kMicrophonesNotAnsweringText.text;
// Drops the aggregate and default-device entries and the monitors of outputs, which are no
// microphones; keeps the platform's order.
std::vector<Microphone> usableMicrophones(const std::vector<Microphone>& devices);
std::string microphoneLabel(const std::string& selectedId, const std::vector<Microphone>& mics);

std::string afterDictatingHelp(std::string_view afterDictating, const std::optional<std::string>& pasteLastShortcut);
// Five commands of the dictation language and its bracket phrases, as they are said: the
// commands are heard in the dictation language only.
std::string dictationCommandsHelp(std::string_view language);
// The first word of the account's full name, or "First name".
std::string firstNamePlaceholder(std::string_view fullName);

// One row of the recognised voices under the speaker switch, in the store's order.
struct RememberedVoiceRow {
  std::string id;
  std::string name;
  std::string heard;       // "3 meetings · last heard Mar 14, 2025"
  std::string removeHelp;  // the help tag of its Remove button
  bool operator==(const RememberedVoiceRow&) const = default;
};
// The count is of the voiceprints kept, one per meeting the voice was named in; the date is in
// the calendar's locale, the interface's.
std::vector<RememberedVoiceRow> rememberedVoiceRows(const std::vector<meeting::VoiceProfile>& profiles,
                                                    const transcripts::DayCalendar& calendar);

// ---- Privacy and permissions ----

std::string privacyTitle(PrivacyPart part);

enum class PermissionState { Granted, Missing, Off, NotAsked };

// What this desktop lets Dorvu do, as probed by the application. The shortcuts and the paste
// need the X server's XInput2 (keys heard in every application) and XTest (keys typed); the
// accessibility bus only improves the caret and field detection, so it never makes a row missing.
struct PermissionProbe {
  bool microphone = false;         // a capture stream opened
  bool soundServerSilent = false;  // the sound server did not answer in time
  bool keyHook = false;            // the X server offers XInput2
  bool keySender = false;          // the X server offers XTest
  bool wayland = false;            // a Wayland session, where the hook cannot work
  bool accessibilityBus = false;   // the accessibility bus answers
  bool notifications = false;      // a notification server answers on the session bus
  std::optional<bool> calendar;    // none: no calendar source set up yet
};

struct PermissionItem {
  std::string name;
  std::string purpose;
  PermissionState state;
  std::string remedy;  // what to do while it is not granted
  std::string hint;    // what works less well while it is granted; empty: nothing
};

std::vector<PermissionItem> permissionItems(const PermissionProbe& probe);
std::string permissionTrailingText(PermissionState state);  // empty: a button shows

}  // namespace dorvu::ui
