#include "ui/settings/settings_model.h"

#include <array>
#include <sstream>

#include "platform/interface_text.h"
#include "text/dictation_commands.h"
#include "ui/main/helpers.h"

namespace dorvu::ui {

namespace {

constexpr std::array<SettingsSection, 5> kSections{SettingsSection::General, SettingsSection::Recording,
                                                   SettingsSection::Shortcuts, SettingsSection::Privacy,
                                                   SettingsSection::Permissions};
constexpr std::array<SidebarItem, 5> kSectionItems{SidebarItem::General, SidebarItem::Recording, SidebarItem::Shortcuts,
                                                   SidebarItem::Privacy, SidebarItem::Permissions};

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

std::optional<SettingsSection> settingsSectionFor(SidebarItem item) {
  if (item == SidebarItem::Settings) return SettingsSection::General;
  for (size_t i = 0; i < kSectionItems.size(); ++i)
    if (kSectionItems[i] == item) return kSections[i];
  return std::nullopt;
}

SectionPane paneFor(SettingsSection section) {
  switch (section) {
    case SettingsSection::General: return {SettingsPaneKind::General};
    case SettingsSection::Recording: return {SettingsPaneKind::Recording, RecordingPart::Recording};
    case SettingsSection::Shortcuts: return {SettingsPaneKind::Recording, RecordingPart::Shortcuts};
    case SettingsSection::Privacy: return {SettingsPaneKind::Privacy, RecordingPart::All, PrivacyPart::Settings};
    case SettingsSection::Permissions: return {SettingsPaneKind::Privacy, RecordingPart::All, PrivacyPart::Permissions};
  }
  return {SettingsPaneKind::General};
}

std::optional<std::string> toggleSubtitle(const std::optional<std::string>& subtitle, bool locked) {
  if (!locked) return subtitle;
  if (!subtitle) return std::string(kManagedSettingNote);
  return *subtitle + " " + std::string(kManagedSettingNote);
}

bool localModeLocked(bool managed) { return managed; }

PillPlacement pillPlacement(bool showPill, bool useNotchPill, bool notchAvailable) {
  if (!showPill) return PillPlacement::Off;
  if (useNotchPill && notchAvailable) return PillPlacement::Top;
  return PillPlacement::Floating;
}

void applyPillPlacement(PillPlacement placement, bool& showPill, bool& useNotchPill) {
  switch (placement) {
    case PillPlacement::Off: showPill = false; break;
    case PillPlacement::Floating:
      showPill = true;
      useNotchPill = false;
      break;
    case PillPlacement::Top:
      showPill = true;
      useNotchPill = true;
      break;
  }
}

std::vector<PillPlacement> pillPlacementChoices(bool notchAvailable) {
  if (notchAvailable) return {PillPlacement::Off, PillPlacement::Floating, PillPlacement::Top};
  return {PillPlacement::Off, PillPlacement::Floating};
}

std::string_view pillPlacementTitle(PillPlacement placement) {
  switch (placement) {
    case PillPlacement::Off: return "Off";
    case PillPlacement::Floating: return "Floating";
    case PillPlacement::Top: return "Top Centre";
  }
  return "";
}

std::string_view pillPlacementDescription(PillPlacement placement) {
  switch (placement) {
    case PillPlacement::Off: return "No indicator while you record.";
    case PillPlacement::Floating: return "A draggable bar. Put it anywhere on screen.";
    case PillPlacement::Top: return "At the top centre of the screen, where a notch would be. Click it to dictate.";
  }
  return "";
}

bool launchAtLoginShowsOn(LoginItemState state) { return state != LoginItemState::Off; }

std::string_view launchAtLoginSubtitle(LoginItemState state) {
  if (state == LoginItemState::NeedsApproval)
    return "Waiting for you to allow Dorvu under Login Items in System Settings.";
  return "Dorvu starts when you log in, so your shortcut works from the first minute.";
}

int languageSegment(std::string_view stored) {
  if (stored == "sv") return 1;
  if (stored == "en") return 2;
  return 0;
}

std::string_view languageChoice(int segment) {
  if (segment == 1) return "sv";
  if (segment == 2) return "en";
  return "system";
}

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

bool isPlainFn(const Shortcut& s) { return s.isFnKey && !s.isDoubleTapFn && !s.isDisabled; }

std::optional<std::string> loneKeyLine(const Shortcut& s, std::string_view keyName) {
  bool lone = isPlainFn(s);
  if (!s.isFnKey && !s.isDoubleTapFn && !s.isDisabled) {
    if (s.modifiers == 0) {
      const auto key = findModifierKey(s.keyCode);
      lone = key && key->isRightHand;
    }
    if (!lone && s.isFunctionKey() && (s.modifiers & ModifierFlag::Held) == 0) lone = true;
  }
  if (!lone) return std::nullopt;
  return "Tap " + (keyName.empty() ? s.displayText() : std::string(keyName)) +
         " to start and stop, or hold it while you talk.";
}

std::string holdFnTitle(std::string_view keyName) { return "Hold " + std::string(keyName) + " to talk"; }

std::string holdFnSubtitle(const Shortcut& record, std::string_view keyName) {
  const std::string key(keyName);
  if (isPlainFn(record)) return "Not needed while Record is " + key + ", which already records while you hold it.";
  return "As well as Record, not instead of it. Turns itself off if Record is " + key + " or double-tap " + key + ".";
}

bool holdFnRowEnabled(const Shortcut& record, bool holdFnEnabled) { return !isPlainFn(record) || holdFnEnabled; }

namespace {

std::string displayOf(const ShortcutState& state, ShortcutSlot slot) {
  return state.display ? state.display(slot) : "";
}

ShortcutRowContent slotRow(const ShortcutState& state, std::string label, ShortcutSlot slot) {
  ShortcutRowContent r;
  r.label = std::move(label);
  r.slot = slot;
  r.display = displayOf(state, slot);
  r.isOff = state.offSlots.count(slot) != 0;
  r.controls = {true, !r.isOff, true};
  return r;
}

}  // namespace

ShortcutRowContent recordRow(const ShortcutState& state) {
  ShortcutRowContent r;
  r.label = "Record";
  r.slot = ShortcutSlot::Record;
  r.display = displayOf(state, ShortcutSlot::Record);
  r.controls = {true, true, false};  // the way to dictate is never switched off
  return r;
}

std::vector<ShortcutRowContent> moreShortcutRows(const ShortcutState& state) {
  std::vector<ShortcutRowContent> rows{
      slotRow(state, "Rewrite Selection", ShortcutSlot::Rewrite),
      slotRow(state, "Undo Last Dictation", ShortcutSlot::Undo),
      slotRow(state, "Paste Last Dictation", ShortcutSlot::PasteLast),
      slotRow(state, "Home", ShortcutSlot::Home),
      slotRow(state, "Dictionary", ShortcutSlot::Dictionary),
      slotRow(state, "Session", ShortcutSlot::Session),
      slotRow(state, "Read Selection Aloud", ShortcutSlot::ReadAloud),
  };
  if (state.meetingShortcut) rows.push_back(slotRow(state, "Record Meeting", ShortcutSlot::Meeting));
  return rows;
}

std::vector<ShortcutRowContent> fixedShortcutRows(const ShortcutState& state) {
  std::vector<ShortcutRowContent> rows;
  for (auto [fixed, label, display] : {std::tuple{FixedShortcut::Modes, "Switch Mode", "Ctrl+1 \u2013 Ctrl+9"},
                                       std::tuple{FixedShortcut::CommandPalette, "Command Palette", "Super\u2002K"}}) {
    ShortcutRowContent r;
    r.label = label;
    r.fixed = fixed;
    r.display = display;
    r.isOff = state.offFixed.count(fixed) != 0;
    r.controls = {false, false, true};
    rows.push_back(std::move(r));
  }
  return rows;
}

std::string_view recordingPaneTitle(RecordingPart part) {
  return part == RecordingPart::Shortcuts ? "Keys for what you do most." : "While you talk, and after.";
}

std::vector<Microphone> usableMicrophones(const std::vector<Microphone>& devices) {
  std::vector<Microphone> out;
  for (const auto& d : devices) {
    if (contains(d.name, "Aggregate") || contains(d.name, "CADefault") || contains(d.name, "Monitor of ")) continue;
    out.push_back(d);
  }
  return out;
}

std::string microphoneLabel(const std::string& selectedId, const std::vector<Microphone>& mics) {
  if (selectedId.empty()) return "System Default";
  for (const auto& m : mics)
    if (m.id == selectedId) return m.name;
  return "Not connected, using System Default";
}

std::string afterDictatingHelp(std::string_view afterDictating, const std::optional<std::string>& pasteLastShortcut) {
  if (afterDictating == "leaveDictation")
    return "The dictation stays on the clipboard after it is pasted, replacing what you had copied.";
  std::string text =
      "Dorvu pastes the dictation, then puts back what you had copied, images and files too. A copied password is "
      "not put back, so it never stays longer than your password manager allows.";
  if (pasteLastShortcut) text += " " + *pasteLastShortcut + " pastes the last dictation again.";
  return text;
}

std::string dictationCommandsHelp(std::string_view language) {
  // The phrases are said as they stand, in the dictation language; only the quotation marks
  // around them are the interface's.
  auto quoted = [](const std::string& phrase) {
    return i18nc("Settings: a spoken phrase in the help under Dictation commands", "\u201C%1\u201D", phrase);
  };
  std::vector<std::string> examples;
  for (const auto& group : text::DictationCommands::phrases(language))
    if (!group.phrases.empty()) examples.push_back(quoted(group.phrases.front()));
  // The first two commands (new line, new paragraph) are the ones people guess on their own;
  // the examples lead with the others.
  if (examples.size() > 2) std::rotate(examples.begin(), examples.begin() + 2, examples.end());
  if (examples.size() > 5) examples.resize(5);
  std::string list;
  for (size_t i = 0; i < examples.size(); ++i) list += (i ? ", " : "") + examples[i];
  const auto brackets = text::DictationCommands::bracketPhrases(language);
  const std::string open = brackets.open.empty() ? "" : brackets.open.front();
  const std::string close = brackets.close.empty() ? "" : brackets.close.front();
  return i18nc("Settings: help under Dictation commands",
               "Say %1 on their own, with a short pause around them, to format the text as you dictate. Deleting a "
               "sentence only reaches the dictation in progress. %2 puts what follows in brackets, %3 closes them.",
               list, quoted(open), quoted(close));
}

std::string firstNamePlaceholder(std::string_view fullName) {
  std::istringstream words{std::string(fullName)};
  std::string first;
  if (words >> first) return first;
  return "First name";
}

std::vector<RememberedVoiceRow> rememberedVoiceRows(const std::vector<meeting::VoiceProfile>& profiles,
                                                    const transcripts::DayCalendar& calendar) {
  std::vector<RememberedVoiceRow> rows;
  rows.reserve(profiles.size());
  // The row speaks English, as the rest of Settings: its month too, whatever the interface
  // language (a Swedish session's dates elsewhere read "14 Mar 2025" as well).
  transcripts::DayCalendar english = calendar;
  english.locale = AppLocale::EnglishUS;
  for (const auto& p : profiles) {
    const size_t n = p.embeddings.size();
    RememberedVoiceRow row;
    row.id = p.id;
    row.name = p.name;
    row.heard = std::to_string(n) + (n == 1 ? " meeting" : " meetings") + " \u00B7 last heard " +
                transcripts::abbreviatedDate(p.lastHeard, english);
    row.removeHelp = "Deletes " + p.name + "\u2019s voiceprint from this computer. Names already in transcripts stay.";
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string_view privacyTitle(PrivacyPart part) {
  return part == PrivacyPart::Permissions ? "What Dorvu may use." : "What stays on this computer.";
}

std::vector<PermissionItem> permissionItems(const PermissionProbe& p) {
  auto required = [](bool ok) { return ok ? PermissionState::Granted : PermissionState::Missing; };
  std::vector<PermissionItem> items;
  items.push_back({"Microphone",
                   "To hear you dictate.",
                   required(p.microphone),
                   p.soundServerSilent
                       ? "The audio system isn't answering: the sound server (PulseAudio or PipeWire) runs but does "
                         "not reply, so no microphone can be opened. Restarting the sound server usually helps."
                       : "No microphone could be opened. Check that one is plugged in and not muted in the sound "
                         "settings, and that the sound server (PulseAudio or PipeWire) is running.",
                   {}});
  PermissionItem keyboard{"Keyboard",
                          "To paste where you type and to hear your shortcuts.",
                          required(p.keyHook && p.keySender && !p.wayland),
                          {},
                          {}};
  if (p.wayland) {
    keyboard.remedy =
        "Wayland sessions do not let an app watch the keyboard. Log in to an X11 session to use the "
        "dictation shortcut; the tray menu still records.";
  } else {
    keyboard.remedy = std::string("The X server does not offer the ") +
                      (p.keyHook == p.keySender ? "XInput2 and XTest extensions"
                       : !p.keyHook             ? "XInput2 extension"
                                                : "XTest extension") +
                      ", which the shortcuts and pasting need. Start the X server with them (most do by default).";
  }
  if (keyboard.state == PermissionState::Granted && !p.accessibilityBus)
    keyboard.hint =
        "Works. Without the accessibility bus Dorvu cannot see password fields or the caret, so it pastes "
        "with a space after each sentence. Turn on assistive technologies in your desktop's settings to "
        "improve this.";
  items.push_back(std::move(keyboard));
  // Optional: without a notification server the pill shows what a notification would.
  items.push_back({"Notifications",
                   "Optional. Without it, the recording indicator shows the heads-ups.",
                   p.notifications ? PermissionState::Granted : PermissionState::Off,
                   "No notification service answers on this desktop, so the heads-ups show beside the recording "
                   "indicator. Most desktops start one; once it runs, they come as notifications.",
                   {}});
  PermissionState calendar =
      !p.calendar ? PermissionState::NotAsked : (*p.calendar ? PermissionState::Granted : PermissionState::Missing);
  items.push_back({"Calendar",
                   "To name meetings after the event under way.",
                   calendar,
                   "Neither Evolution Data Server nor a folder of .ics files could be read. Add a calendar account "
                   "in your desktop's online accounts, or choose a folder of .ics files.",
                   {}});
  return items;
}

std::string_view permissionTrailingText(PermissionState state) {
  if (state == PermissionState::Granted) return "Allowed";
  if (state == PermissionState::NotAsked) return "Asked when first used";
  return "";
}

}  // namespace dorvu::ui
