/*
 * Turns stored settings, shortcut state and system probes into the texts, choices and row records
 * that the settings pages draw. Results are computed from the arguments and the interface texts,
 * and no state is kept between calls. Several functions come as opposite pairs, one reading a
 * stored value into a choice and the other going back, so both halves of a pair have to change
 * together. The shortcut lists share one row builder and one display lookup, and the check for a
 * plain Fn shortcut decides the hold-Fn texts as well as whether that row can be used.
 */
#include "ui/settings/settings_model.h"

#include <array>
#include <sstream>

#include "platform/interface_text.h"
#include "text/dictation_commands.h"
#include "ui/main/helpers.h"

namespace dorvu::ui {

namespace {

// Parallel to kSectionItems: the entry at an index here is the section for the sidebar item at the
// same index there. Adding or reordering an entry in one array alone makes items open the wrong
// section.
constexpr std::array<SettingsSection, 5> kSections{SettingsSection::General, SettingsSection::Recording,
                                                   SettingsSection::Shortcuts, SettingsSection::Privacy,
                                                   SettingsSection::Permissions};
constexpr std::array<SidebarItem, 5> kSectionItems{SidebarItem::General, SidebarItem::Recording, SidebarItem::Shortcuts,
                                                   SidebarItem::Privacy, SidebarItem::Permissions};

// Case-sensitive, and matches the part anywhere in the text, not just at its start.
bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

// Looks the item up by position in kSectionItems and answers with the section at that position in
// kSections. The catch-all item is in neither array, so it is answered before the loop.
std::optional<SettingsSection> settingsSectionFor(SidebarItem item) {
  if (item == SidebarItem::Settings) return SettingsSection::General;
  for (size_t i = 0; i < kSectionItems.size(); ++i)
    if (kSectionItems[i] == item) return kSections[i];
  return std::nullopt;
}

// The fields left out keep their default of All, which matters when two panes are compared. The
// Privacy cases spell out RecordingPart::All only because the privacy part is the third member and
// the values are given by position.
SectionPane paneFor(SettingsSection section) {
  switch (section) {
    case SettingsSection::General: return {SettingsPaneKind::General};
    case SettingsSection::Recording: return {SettingsPaneKind::Recording, RecordingPart::Recording};
    case SettingsSection::Shortcuts: return {SettingsPaneKind::Recording, RecordingPart::Shortcuts};
    case SettingsSection::Privacy: return {SettingsPaneKind::Privacy, RecordingPart::All, PrivacyPart::Settings};
    case SettingsSection::Permissions: return {SettingsPaneKind::Privacy, RecordingPart::All, PrivacyPart::Permissions};
  }
  // Reached only by a value outside the enumeration. With no default case in the switch, a
  // compiler can warn when a new section is not handled.
  return {SettingsPaneKind::General};
}

// Without the lock the subtitle passes through, so none stays none. With the lock there is always
// text, because the note stands in for a missing subtitle.
std::optional<std::string> toggleSubtitle(const std::optional<std::string>& subtitle, bool locked) {
  if (!locked) return subtitle;
  if (!subtitle) return kManagedSettingNote.str();
  return *subtitle + " " + kManagedSettingNote.str();
}

bool localModeLocked(bool managed) { return managed; }

// The notch choice counts only while the pill is shown and a notch place is available. With
// showPill and useNotchPill both true but notchAvailable false the answer is Floating, and the
// stored choice is left alone, so Top returns once it is available.
PillPlacement pillPlacement(bool showPill, bool useNotchPill, bool notchAvailable) {
  if (!showPill) return PillPlacement::Off;
  if (useNotchPill && notchAvailable) return PillPlacement::Top;
  return PillPlacement::Floating;
}

// The reverse of pillPlacement. Example: Top followed by Off leaves showPill false and
// useNotchPill true, which reads back as Off; setting showPill to true again then gives Top where
// it is available.
void applyPillPlacement(PillPlacement placement, bool& showPill, bool& useNotchPill) {
  switch (placement) {
    case PillPlacement::Off: showPill = false; break;
    case PillPlacement::Floating:
      showPill = true;
      // Has to be cleared here: a value left true from an earlier Top would make pillPlacement
      // read the setting back as Top.
      useNotchPill = false;
      break;
    case PillPlacement::Top:
      showPill = true;
      useNotchPill = true;
      break;
  }
}

// Offers Top under the same condition on which pillPlacement can return it, so the current
// placement is always among the choices when both get the same flag.
std::vector<PillPlacement> pillPlacementChoices(bool notchAvailable) {
  if (notchAvailable) return {PillPlacement::Off, PillPlacement::Floating, PillPlacement::Top};
  return {PillPlacement::Off, PillPlacement::Floating};
}

std::string pillPlacementTitle(PillPlacement placement) {
  switch (placement) {
    case PillPlacement::Off: return i18nc("Settings", "Off");
    case PillPlacement::Floating: return i18nc("Settings", "Floating");
    case PillPlacement::Top: return i18nc("Settings", "Top Centre");
  }
  return "";
}

std::string pillPlacementDescription(PillPlacement placement) {
  switch (placement) {
    case PillPlacement::Off: return i18nc("Settings", "No indicator while you record.");
    case PillPlacement::Floating: return i18nc("Settings", "A draggable bar. Put it anywhere on screen.");
    case PillPlacement::Top:
      return i18nc("Settings", "At the top centre of the screen, where a notch would be. Click it to dictate.");
  }
  return "";
}

// A login item that still waits for approval shows as on, since the user has already asked for it;
// launchAtLoginSubtitle then tells what is left to do.
bool launchAtLoginShowsOn(LoginItemState state) { return state != LoginItemState::Off; }

std::string launchAtLoginSubtitle(LoginItemState state) {
  if (state == LoginItemState::NeedsApproval)
    return i18nc("Settings", "Waiting for you to allow Dorvu under Login Items in System Settings.");
  return i18nc("Settings", "Dorvu starts when you log in, so your shortcut works from the first minute.");
}

// The numbers are segment positions and must agree with languageChoice. An unknown or empty stored
// value gives 0, which languageChoice turns into "system".
int languageSegment(std::string_view stored) {
  if (stored == "sv") return 1;
  if (stored == "en") return 2;
  return 0;
}

// The view points at a string literal, so it stays valid after the call. A segment other than 1 or
// 2, negative ones included, gives "system".
std::string_view languageChoice(int segment) {
  if (segment == 1) return "sv";
  if (segment == 2) return "en";
  return "system";
}

// Same scheme as languageSegment: "dark" gives 2 and appearanceChoice(2) gives "dark" back, while
// an unrecognised value ends up as "system".
int appearanceSegment(std::string_view stored) {
  if (stored == "light") return 1;
  if (stored == "dark") return 2;
  return 0;
}

std::string_view appearanceChoice(int segment) {
  if (segment == 1) return "light";
  if (segment == 2) return "dark";
  return "system";
}

// The double-tap and disabled flags are tested as well because isFnKey alone does not rule them
// out.
bool isPlainFn(const Shortcut& s) { return s.isFnKey && !s.isDoubleTapFn && !s.isDisabled; }

// Starts from the plain Fn answer, then tries the two other kinds of lone key. Fn, double-tap and
// disabled shortcuts skip those tests, so a disabled one never gets the line.
std::optional<std::string> loneKeyLine(const Shortcut& s, std::string_view keyName) {
  bool lone = isPlainFn(s);
  if (!s.isFnKey && !s.isDoubleTapFn && !s.isDisabled) {
    // A lone modifier must have no modifier flag set at all, and only a right-hand key qualifies.
    // A left-hand one leaves `lone` false and goes on to the function-key test.
    if (s.modifiers == 0) {
      const auto key = findModifierKey(s.keyCode);
      lone = key && key->isRightHand;
    }
    // Looser than the test above: only flags within the Held mask disqualify a function key, so
    // other bits in `modifiers` do not matter. F5 by itself passes; F5 with a flag from that mask
    // does not.
    if (!lone && s.isFunctionKey() && (s.modifiers & ModifierFlag::Held) == 0) lone = true;
  }
  if (!lone) return std::nullopt;
  // TRANSLATORS: %1 is the key ("Right Ctrl", "F5").
  return i18nc("Settings", "Tap %1 to start and stop, or hold it while you talk.",
               keyName.empty() ? s.displayText() : std::string(keyName));
}

// TRANSLATORS: %1 is the key that stands in for Fn ("Right Ctrl").
std::string holdFnTitle(std::string_view keyName) { return i18nc("Settings", "Hold %1 to talk", keyName); }

// The same key name fills both places in the second text, so a keyboard where Right Ctrl stands in
// for Fn reads "if Record is Right Ctrl or double-tap Right Ctrl".
std::string holdFnSubtitle(const Shortcut& record, std::string_view keyName) {
  if (isPlainFn(record))
    // TRANSLATORS: %1 is the key that stands in for Fn ("Right Ctrl"); Record is the dictation shortcut.
    return i18nc("Settings", "Not needed while Record is %1, which already records while you hold it.", keyName);
  // TRANSLATORS: %1 is the key that stands in for Fn ("Right Ctrl"); Record is the dictation shortcut.
  return i18nc("Settings", "As well as Record, not instead of it. Turns itself off if Record is %1 or double-tap %1.",
               keyName);
}

bool holdFnRowEnabled(const Shortcut& record, bool holdFnEnabled) { return !isPlainFn(record) || holdFnEnabled; }

namespace {

// The display callback may be unset, and calling an empty std::function throws, so the text is
// then empty.
std::string displayOf(const ShortcutState& state, ShortcutSlot slot) {
  return state.display ? state.display(slot) : "";
}

// Builds the row of a shortcut that can be both changed and switched off. `fixed` stays empty,
// which tells these rows from those of fixedShortcutRows.
ShortcutRowContent slotRow(const ShortcutState& state, std::string label, ShortcutSlot slot) {
  ShortcutRowContent r;
  r.label = std::move(label);
  r.slot = slot;
  r.display = displayOf(state, slot);
  r.isOff = state.offSlots.count(slot) != 0;
  // In order: Change is shown, Change is enabled, the switch is shown. While the slot is off the
  // button stays visible but disabled, and the switch is the way back on.
  r.controls = {true, !r.isOff, true};
  return r;
}

}  // namespace

// Does not use slotRow, because it never reads offSlots: the row stays on, with Change enabled,
// even if the set holds Record.
ShortcutRowContent recordRow(const ShortcutState& state) {
  ShortcutRowContent r;
  r.label = i18nc("Shortcut name: the dictation shortcut", "Record");
  r.slot = ShortcutSlot::Record;
  r.display = displayOf(state, ShortcutSlot::Record);
  r.controls = {true, true, false};  // the way to dictate is never switched off
  return r;
}

std::vector<ShortcutRowContent> moreShortcutRows(const ShortcutState& state) {
  std::vector<ShortcutRowContent> rows{
      slotRow(state, i18nc("Shortcut name", "Rewrite Selection"), ShortcutSlot::Rewrite),
      slotRow(state, i18nc("Shortcut name", "Undo Last Dictation"), ShortcutSlot::Undo),
      slotRow(state, i18nc("Shortcut name", "Paste Last Dictation"), ShortcutSlot::PasteLast),
      slotRow(state, i18nc("Shortcut name", "Home"), ShortcutSlot::Home),
      slotRow(state, i18nc("Shortcut name", "Dictionary"), ShortcutSlot::Dictionary),
      slotRow(state, i18nc("Shortcut name", "Session"), ShortcutSlot::Session),
      slotRow(state, i18nc("Shortcut name", "Read Selection Aloud"), ShortcutSlot::ReadAloud),
  };
  // Added after the fixed list so that it comes last; without meeting recording the row is absent
  // rather than disabled.
  if (state.meetingShortcut)
    rows.push_back(slotRow(state, i18nc("Shortcut name", "Record Meeting"), ShortcutSlot::Meeting));
  return rows;
}

std::vector<ShortcutRowContent> fixedShortcutRows(const ShortcutState& state) {
  std::vector<ShortcutRowContent> rows;
  // The palette's key named as the interface names the Super key elsewhere.
  const std::string palette = i18nc("Keyboard shortcut text: key name", "Super") + "\u2002K";
  // The tuples in the braced list must all have one type, which is why the first display text is
  // wrapped in std::string: a bare literal would make that tuple hold a const char* and the loop
  // would not compile. The labels are lazy texts, resolved by str() in the loop.
  for (auto [fixed, label, display] :
       {std::tuple{FixedShortcut::Modes, i18ncLazy("Shortcut name", "Switch Mode"),
                   std::string("Ctrl+1 \u2013 Ctrl+9")},
        std::tuple{FixedShortcut::CommandPalette, i18ncLazy("Shortcut name", "Command Palette"), palette}}) {
    ShortcutRowContent r;
    r.label = label.str();
    r.fixed = fixed;
    r.display = display;
    r.isOff = state.offFixed.count(fixed) != 0;
    // No Change button, since these keys are fixed; only the switch is offered. `slot` stays empty
    // and `fixed` identifies the row.
    r.controls = {false, false, true};
    rows.push_back(std::move(r));
  }
  return rows;
}

// All shares the title of the Recording part; only Shortcuts has its own.
std::string recordingPaneTitle(RecordingPart part) {
  return part == RecordingPart::Shortcuts ? i18nc("Settings", "Keys for what you do most.")
                                          : i18nc("Settings", "While you talk, and after.");
}

std::vector<Microphone> usableMicrophones(const std::vector<Microphone>& devices) {
  std::vector<Microphone> out;
  for (const auto& d : devices) {
    // Judges by the display name, not the id, so a device whose name contains one of these words
    // anywhere is dropped. A name with "monitor of " in lower case would stay.
    if (contains(d.name, "Aggregate") || contains(d.name, "CADefault") || contains(d.name, "Monitor of ")) continue;
    out.push_back(d);
  }
  return out;
}

// An empty id means that the user chose no device. An id that is not in `mics` gets the
// not-connected text, so passing a list filtered by usableMicrophones gives that text for a
// selected device the filter drops.
std::string microphoneLabel(const std::string& selectedId, const std::vector<Microphone>& mics) {
  if (selectedId.empty()) return i18nc("Settings", "System Default");
  for (const auto& m : mics)
    if (m.id == selectedId) return m.name;
  return i18nc("Settings", "Not connected, using System Default");
}

// Only "leaveDictation" selects the first text; any other value, unknown ones included, is
// described as putting the old clipboard back. The shortcut sentence belongs to that second text
// and is left out when there is no shortcut.
std::string afterDictatingHelp(std::string_view afterDictating, const std::optional<std::string>& pasteLastShortcut) {
  if (afterDictating == "leaveDictation")
    return i18nc("Settings", "The dictation stays on the clipboard after it is pasted, replacing what you had copied.");
  std::string text = i18nc("Settings: help under After dictating",
                           "Dorvu pastes the dictation, then puts back what you had copied, images and files too. A "
                           "copied password is not put back, so it never stays longer than your password manager "
                           "allows.");
  // TRANSLATORS: %1 is the Paste Last Dictation shortcut ("Ctrl+Alt+V").
  if (pasteLastShortcut) text += " " + i18nc("Settings", "%1 pastes the last dictation again.", *pasteLastShortcut);
  return text;
}

std::string dictationCommandsHelp(std::string_view language) {
  // The phrases are said as they stand, in the dictation language; only their quotation marks
  // are the interface's.
  // TRANSLATORS: a spoken command in quotation marks ("new line").
  auto quote = [](const std::string& phrase) { return i18nc("Settings: a spoken command", "\u201C%1\u201D", phrase); };
  // One phrase per command: the first of each group, with empty groups skipped because front() on
  // an empty list is undefined.
  std::vector<std::string> quoted;
  for (const auto& group : text::DictationCommands::phrases(language))
    if (!group.phrases.empty()) quoted.push_back(quote(group.phrases.front()));
  // The first two commands (new line, new paragraph) are the ones people guess on their own;
  // the examples lead with the others.
  if (quoted.size() > 2) std::rotate(quoted.begin(), quoted.begin() + 2, quoted.end());
  // Cutting has to come after the rotation. Seven commands A B C D E F G become C D E F G A B and
  // are cut to C D E F G, so the first two drop out. Four commands become C D A B and are all
  // shown. Cutting first would lose F and G and keep A and B.
  if (quoted.size() > 5) quoted.resize(5);
  std::string list;
  for (size_t i = 0; i < quoted.size(); ++i) list += (i ? ", " : "") + quoted[i];
  const auto brackets = text::DictationCommands::bracketPhrases(language);
  const std::string open = brackets.open.empty() ? "" : brackets.open.front();
  const std::string close = brackets.close.empty() ? "" : brackets.close.front();
  return i18nc("Settings: help under Dictation commands",
               // TRANSLATORS: %1 is a list of spoken commands in quotes; %2 and %3 are the spoken phrases that
               // open and close brackets, each in quotes.
               "Say %1 on their own, with a short pause around them, to format the text as you dictate. Deleting a "
               "sentence only reaches the dictation in progress. %2 puts what follows in brackets, %3 closes them.",
               list, quote(open), quote(close));
}

// Stream extraction skips leading white space and stops at the next, so extra spaces do no harm.
// An empty or blank name makes the extraction fail and gives the placeholder text.
std::string firstNamePlaceholder(std::string_view fullName) {
  std::istringstream words{std::string(fullName)};
  std::string first;
  if (words >> first) return first;
  return i18nc("Settings", "First name");
}

std::vector<RememberedVoiceRow> rememberedVoiceRows(const std::vector<meeting::VoiceProfile>& profiles,
                                                    const transcripts::DayCalendar& calendar) {
  std::vector<RememberedVoiceRow> rows;
  rows.reserve(profiles.size());
  for (const auto& p : profiles) {
    // Passed twice to the plural text: once to pick the singular or plural form and once to fill
    // %1. Three kept voiceprints therefore read "3 meetings".
    const auto n = int64_t(p.embeddings.size());
    RememberedVoiceRow row;
    row.id = p.id;
    row.name = p.name;
    // TRANSLATORS: %1 is the number of meetings, %2 the day the voice was last heard ("14 Mar 2025").
    row.heard = i18ncp("Settings: a remembered voice", "%1 meeting \u00B7 last heard %2",
                       "%1 meetings \u00B7 last heard %2", n, n, transcripts::abbreviatedDate(p.lastHeard, calendar));
    row.removeHelp =
        i18nc("Settings",
              // TRANSLATORS: %1 is the name the user gave the voice.
              "Deletes %1\u2019s voiceprint from this computer. Names already in transcripts stay.", p.name);
    rows.push_back(std::move(row));
  }
  return rows;
}

// All shares the title of the Settings part; only Permissions has its own.
std::string privacyTitle(PrivacyPart part) {
  return part == PrivacyPart::Permissions ? i18nc("Settings", "What Dorvu may use.")
                                          : i18nc("Settings", "What stays on this computer.");
}

// Returns the rows in display order: microphone, keyboard, notifications, calendar. Remedy texts
// are filled in whatever the state is, so a caller has to look at `state` before showing one.
std::vector<PermissionItem> permissionItems(const PermissionProbe& p) {
  // For what dictation depends on: a failure is Missing. Notifications are optional and use Off
  // instead.
  auto required = [](bool ok) { return ok ? PermissionState::Granted : PermissionState::Missing; };
  std::vector<PermissionItem> items;
  items.push_back(
      {i18nc("Settings", "Microphone"),
       i18nc("Settings", "To hear you dictate."),
       required(p.microphone),
       p.soundServerSilent
           ? i18nc("Settings",
                   "The audio system isn't answering: the sound server (PulseAudio or PipeWire) runs but does not "
                   "reply, so no microphone can be opened. Restarting the sound server usually helps.")
           : i18nc("Settings",
                   "No microphone could be opened. Check that one is plugged in and not muted in the sound settings, "
                   "and that the sound server (PulseAudio or PipeWire) is running."),
       {}});
  // Needs both X extensions and a session that is not Wayland. The remedy starts empty and is
  // chosen below by what is lacking.
  PermissionItem keyboard{i18nc("Settings", "Keyboard"),
                          i18nc("Settings", "To paste where you type and to hear your shortcuts."),
                          required(p.keyHook && p.keySender && !p.wayland),
                          {},
                          {}};
  if (p.wayland) {
    // Tested before the extensions because Wayland alone makes the row Missing, whatever the two
    // extension flags say; advice about X extensions would not help there.
    keyboard.remedy = i18nc("Settings",
                            "Wayland sessions do not let an app watch the keyboard. Log in to an X11 session to use "
                            "the dictation shortcut; the tray menu still records.");
  } else if (p.keyHook == p.keySender) {
    // Equal flags mean both extensions are absent or both are present. In the second case the
    // state is Granted and this remedy does not apply.
    keyboard.remedy = i18nc("Settings",
                            "The X server does not offer the XInput2 and XTest extensions, which the shortcuts and "
                            "pasting need. Start the X server with them (most do by default).");
  } else {
    // Exactly one extension is missing here, so testing keyHook is enough to name it: keyHook
    // false gives "XInput2", otherwise it is "XTest".
    keyboard.remedy = i18nc("Settings",
                            // TRANSLATORS: %1 is the name of an X server extension ("XInput2", "XTest").
                            "The X server does not offer the %1 extension, which the shortcuts and pasting need. Start "
                            "the X server with it (most do by default).",
                            !p.keyHook ? "XInput2" : "XTest");
  }
  // The missing accessibility bus never changes the state. It only adds a hint to a row that
  // already works, so a Missing row shows its remedy alone.
  if (keyboard.state == PermissionState::Granted && !p.accessibilityBus)
    keyboard.hint = i18nc("Settings",
                          "Works. Without the accessibility bus Dorvu cannot see password fields or the caret, so it "
                          "pastes with a space after each sentence. Turn on assistive technologies in your desktop's "
                          "settings to improve this.");
  // The item is moved from here, so everything that reads or fills `keyboard` has to come before
  // this line.
  items.push_back(std::move(keyboard));
  // Optional: without a notification server the pill shows what a notification would.
  items.push_back({i18nc("Settings", "Notifications"),
                   i18nc("Settings", "Optional. Without it, the recording indicator shows the heads-ups."),
                   p.notifications ? PermissionState::Granted : PermissionState::Off,
                   i18nc("Settings",
                         "No notification service answers on this desktop, so the heads-ups show beside the "
                         "recording indicator. Most desktops start one; once it runs, they come as notifications."),
                   {}});
  // `!p.calendar` asks whether there is an answer at all, not whether it is false. No value gives
  // NotAsked, a stored true Granted and a stored false Missing; the value may be read only after
  // the first test.
  PermissionState calendar =
      !p.calendar ? PermissionState::NotAsked : (*p.calendar ? PermissionState::Granted : PermissionState::Missing);
  items.push_back({i18nc("Settings", "Calendar"),
                   i18nc("Settings", "To name meetings after the event under way."),
                   calendar,
                   i18nc("Settings",
                         "Neither Evolution Data Server nor a folder of .ics files could be read. Add a calendar "
                         "account in your desktop's online accounts, or choose a folder of .ics files."),
                   {}});
  return items;
}

// Missing and Off both give the empty text, which leaves the trailing edge to a button.
std::string permissionTrailingText(PermissionState state) {
  if (state == PermissionState::Granted) return i18nc("Settings", "Allowed");
  if (state == PermissionState::NotAsked) return i18nc("Settings", "Asked when first used");
  return "";
}

}  // namespace dorvu::ui
