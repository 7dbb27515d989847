#include "modes/modes_page_text.h"

#include "modes/custom_mode_notices.h"
#include "modes/mode_names.h"
#include "modes/setting_keys.h"
#include "platform/user_defaults.h"

namespace dorvu::ModesPageText {

// This program runs on a Linux desktop: "this computer" where the texts would name the machine,
// the tray icon for the menu bar's item, Super + K for the command palette.
const std::string headline = "Teach Dorvu how you write.";
const std::string subheading =
    "A mode is a way of writing, like short chat replies or a bug report. Dorvu uses it in the apps you choose.";
const std::string guideHeading = "How it works";
const std::string filmButton = "See how it works (" + std::to_string(kFilmSeconds) + " s)";
const std::string filmButtonSpoken =
    "See how it works, a " + std::to_string(kFilmSeconds) + " second film with narration";
const std::string emptyTitle = "Pick one to start.";
const std::string emptyText = "Dorvu writes it and shows it on your own words. Or describe your own with New mode.";
const std::string builtInHeading = "Built in";
const std::string homeCardSubtitle = "Describe it in a sentence. Takes under a minute.";

const std::string autoModeTitle = "Dorvu picks the mode from the app you're in.";
const std::string siteRowTitle = "Use the site in browser tabs";
const std::string siteRowSubtitle =
    "In Firefox, Chrome, Chromium, Edge and Brave, the open site picks the mode: Gmail is Email, ChatGPT and Claude "
    "are AI Prompt. Dorvu reads only which site is open.";
const std::string autoModeOffLine =
    "Off: apart from apps you gave a mode, Dorvu uses the mode you pick from the tray icon.";
const std::string localModeNote = "Local Mode is on, so modes that use the cloud paste your words as dictated.";

const std::string descriptionHint =
    "Say a little more: who it's for and how it should look. For example: Short Slack replies, no greetings.";
const std::string descriptionTrimmed = "Trimmed to 500 characters. A sentence or two works best.";
const std::string previewUnphrased =
    "Dorvu couldn't phrase this mode, so it uses your words as written. Check the preview below.";
const std::string previewNumberGuard = "This would have changed a number, so a dictation would be pasted as said.";

const std::string privacyWriting =
    "Your description, a recent dictation and any others you try the mode on are sent to Claude, and writing the "
    "mode always goes through Dorvu's server. The server keeps none of it. Audio never leaves this computer.";
const std::string privacyPreset =
    "Picking a preset writes it through Dorvu's server and, if you have a recent dictation, tries it on that with "
    "Claude. Audio stays on this computer.";
const std::string privacyPresetShort =
    "Dorvu uses Claude to write the mode and try it on a recent dictation. Your audio never leaves this computer.";
const std::string privacyApps =
    "What you dictate in these apps is rewritten by AI. Your voice never leaves this computer.";
const std::string privacyConsent =
    "Each time, the text is sent to an AI service to be rewritten for this mode, then pasted. Your voice never leaves "
    "this computer. For chats with internal information, keep Raw.";
const std::string privacyPaneHeading = "Custom modes.";
const std::string privacyPaneText =
    "Writing a mode always goes through Dorvu's server, even if you use your own Anthropic key. Your description, a "
    "recent dictation and any others you try the mode on are sent to Claude, sometimes with your dictionary words. "
    "When you use a mode, the text you dictated and the mode's rules are sent the same way as other AI texts. "
    "Dorvu's server keeps none of it; Anthropic doesn't train on it and deletes it after its standard retention. "
    "Audio never leaves this computer. Local Mode turns custom modes off.";
const std::string ownKeyHeading = "Your own Anthropic key.";
const std::string ownKeyText =
    "With your own key, AI texts also go through Dorvu's server, which writes the request and passes your key on to "
    "Anthropic. The server never stores or logs your key.";

const std::vector<Step>& steps() {
  static const std::vector<Step> list = {
      {1, "text.cursor", "Describe it in a sentence.", "Like \u201cshort, friendly replies for Slack\u201d."},
      {2, "eye", "See it on your own words.", "Dorvu tries it on something you said, before you save."},
      {3, "macwindow", "Pick the apps.", "Dorvu uses it there by itself. No switching."},
  };
  return list;
}

std::optional<std::filesystem::path> introFilm(const std::filesystem::path& folder, bool dark) {
  std::error_code ec;
  if (dark) {
    const auto film = folder / "modes-intro-dark.mp4";
    if (std::filesystem::is_regular_file(film, ec)) return film;
  }
  const auto film = folder / "modes-intro.mp4";
  if (std::filesystem::is_regular_file(film, ec)) return film;
  return std::nullopt;
}

std::string descriptionError(const ai::CleanupError& error) {
  using K = ai::CleanupErrorKind;
  const std::string offline = "Couldn't reach Dorvu's server. Your description is kept. Try again when you're online.";
  switch (error.kind) {
    case K::Network:
      if (error.transport == http::TransportError::TimedOut)
        return "Writing your mode took longer than usual. Your description is kept. Try again.";
      return offline;
    case K::InvalidResponse:
    case K::TaskUnknown:
      return "Dorvu couldn't make a mode from that. Describe how the text should look: its tone, length and layout.";
    case K::RateLimited: return "Dorvu's server is busy right now. Your description is kept. Try again later.";
    case K::ServerUnavailable: return "Dorvu's server had a problem. Your description is kept. Try again in a moment.";
    case K::AuthorDailyLimit:
      return "That's " + std::to_string(50) +
             " new modes today, the daily limit. Try again tomorrow, or edit a mode's "
             "rules by hand.";
    case K::DescriptionEmpty: return descriptionHint;
    case K::DescriptionTooLong: return descriptionTrimmed;
    case K::LocalMode: return "Local Mode is on, so nothing is sent. Turn it off in Privacy to write a mode.";
    default: return offline;
  }
}

std::optional<std::string> characterCounter(std::string_view description) {
  const size_t count = scalarCount(description);
  if (count < 400) return std::nullopt;
  if (count == 499) return std::string("1 character left");
  const size_t left = count >= kDescriptionLimit ? 0 : kDescriptionLimit - count;
  return std::to_string(left) + " characters left";
}

std::string deletedAppsText(const std::vector<std::string>& apps, bool autoModeOn) {
  if (apps.empty()) return {};
  const bool one = apps.size() == 1;
  const char* tail = autoModeOn ? (one ? " goes back to Auto-mode." : " go back to Auto-mode.")
                                : (one ? " goes back to the mode you pick." : " go back to the mode you pick.");
  return joinedAppNames(apps) + tail;
}

std::string deleteQuestion(const std::string& name, const std::vector<std::string>& apps, bool autoModeOn) {
  std::string q = "Delete " + name + "?";
  const std::string rest = deletedAppsText(apps, autoModeOn);
  if (!rest.empty()) q += " " + rest;
  return q;
}

std::string appsPrivacyText(const std::vector<std::string>& apps) {
  return "Text you dictate in " + joinedAppNames(apps) + " is processed by AI";
}

std::string homeCardTitle(const std::optional<std::string>& app) {
  if (app) return "Make Dorvu write like you in " + *app;
  return "Make Dorvu write like you in the apps you use";
}

std::string foldState(bool expanded) { return expanded ? "Expanded" : "Collapsed"; }

std::string autoModeInfo(bool cloudNotChosen, bool localMode) {
  std::string text = "A mode you gave an app wins there.";
  if (cloudNotChosen) text += " Until you choose Cloud AI, it only uses what runs on this computer.";
  if (localMode) text += " " + localModeNote;
  return text;
}

std::string cardSubtitle(const std::vector<std::string>& apps, bool offInLocalMode) {
  std::string text;
  if (apps.empty()) {
    text = "No app \u00b7 you switch to it by hand";
  } else {
    text = "In ";
    for (size_t i = 0; i < apps.size(); ++i) text += (i ? ", " : "") + apps[i];
  }
  if (offInLocalMode) text += " \u00b7 off in Local Mode";
  return text;
}

std::string cardSpokenLabel(const std::string& name, const std::vector<std::string>& apps, int customIndex,
                            bool shortcutsOn) {
  std::string label = name + ", custom mode";
  if (!apps.empty()) label += ", used in " + joinedAppNames(apps);
  if (const auto shortcut = cardSpokenShortcut(customIndex, shortcutsOn)) label += ", " + *shortcut;
  return label + ".";
}

std::optional<std::string> cardSpokenShortcut(int customIndex, bool enabled) {
  if (!enabled || customIndex < 0 || customIndex > 2) return std::nullopt;
  return "shortcut Control " + std::to_string(customIndex + 7);
}

std::optional<std::string> shortcutGlyph(bool builtIn, int index, bool enabled) {
  if (!enabled || index < 0 || index > (builtIn ? 5 : 2)) return std::nullopt;
  return "\u2303" + std::to_string(index + (builtIn ? 1 : 7));
}

std::string builtInShortcutLabel(int index) { return "Control + " + std::to_string(index + 1); }

std::optional<std::string> customShortcutLabel(int index, bool enabled) {
  if (!enabled || index < 0 || index > 2) return std::nullopt;
  return "Control + " + std::to_string(index + 7);
}

std::string switchHint(bool shortcutsOn, bool paletteOn) {
  if (shortcutsOn && paletteOn) return "Switch with Control + 1 to 6, Super + K or the tray icon.";
  if (shortcutsOn) return "Switch with Control + 1 to 6 or the tray icon.";
  if (paletteOn) return "Switch with Super + K or the tray icon.";
  return "Switch from the tray icon.";
}

std::string switchHint(const UserDefaults& defaults) {
  return switchHint(!defaults.get(settings::kModeShortcutsOff), !defaults.get(settings::kCommandPaletteShortcutOff));
}

}  // namespace dorvu::ModesPageText
