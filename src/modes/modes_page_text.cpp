/*
 * Builds the words that the modes pages show and speak. Fixed texts are PageText objects that hold
 * a function, so they are translated when read and not when the program starts. Texts that depend
 * on apps, errors, settings or counts come from functions that return finished strings and keep no
 * state between calls; introFilm looks at the disk, and one switchHint reads the settings. An
 * optional result is empty when there is nothing to show. The shortcut texts share one numbering:
 * Control 1 to 6 for built-in modes, 7 to 9 for the first three custom modes.
 */
#include "modes/modes_page_text.h"

#include "modes/custom_mode_notices.h"
#include "modes/mode_names.h"
#include "modes/setting_keys.h"
#include "platform/interface_text.h"
#include "platform/user_defaults.h"

namespace dorvu::ModesPageText {

// This program runs on a Linux desktop: "this computer" where the texts would name the machine,
// the tray icon for the menu bar's item, Super + K for the command palette.
const PageText headline{[] { return i18nc("Modes page: headline", "Teach Dorvu how you write."); }};
// The extern declarations in the header give these const objects external linkage; without them
// each would be local to this file. The lambdas must capture nothing, or they could not become the
// plain function pointer that PageText holds.
const PageText subheading{[] {
  return i18nc(
      "Modes page: subheading",
      "A mode is a way of writing, like short chat replies or a bug report. Dorvu uses it in the apps you choose.");
}};
const PageText guideHeading{[] { return i18nc("Modes page: guide heading", "How it works"); }};
const PageText filmButton{
    [] { return i18nc("Modes page: button that plays the intro film", "See how it works (%1 s)", kFilmSeconds); }};
// Spells out "second" where the button shows "s". Both take the length from kFilmSeconds, so a
// film of another length needs only that constant changed.
const PageText filmButtonSpoken{[] {
  return i18nc("Modes page: VoiceOver label for the intro film button",
               "See how it works, a %1 second film with narration", kFilmSeconds);
}};
const PageText emptyTitle{[] { return i18nc("Modes page: empty state title", "Pick one to start."); }};
const PageText emptyText{[] {
  return i18nc("Modes page: empty state text",
               "Dorvu writes it and shows it on your own words. Or describe your own with New mode.");
}};
const PageText builtInHeading{[] { return i18nc("Modes page: heading of the built-in modes", "Built in"); }};
const PageText homeCardSubtitle{
    [] { return i18nc("Modes home card: subtitle", "Describe it in a sentence. Takes under a minute."); }};
const PageText autoModeTitle{
    [] { return i18nc("Auto-mode: row title", "Dorvu picks the mode from the app you're in."); }};
const PageText siteRowTitle{[] { return i18nc("Auto-mode: row title", "Use the site in browser tabs"); }};
const PageText siteRowSubtitle{[] {
  return i18nc(
      "Auto-mode: row subtitle",
      "In Firefox, Chrome, Chromium, Edge and Brave, the open site picks the mode: Gmail is Email, ChatGPT and Claude "
      "are AI Prompt. Dorvu reads only which site is open.");
}};
const PageText autoModeOffLine{[] {
  return i18nc("Auto-mode: off line",
               "Off: apart from apps you gave a mode, Dorvu uses the mode you pick from the tray icon.");
}};
// Stands alone as a note and is also the last sentence of autoModeInfo, so it has to read well in
// both places.
const PageText localModeNote{[] {
  return i18nc("Auto-mode: Local Mode note",
               "Local Mode is on, so modes that use the cloud paste your words as dictated.");
}};
// Also what descriptionError returns for an empty description, so it must make sense as an error
// too.
const PageText descriptionHint{[] {
  return i18nc(
      "Custom modes: hint under the description field",
      "Say a little more: who it's for and how it should look. For example: Short Slack replies, no greetings.");
}};
// The 500 is part of the sentence and does not follow kDescriptionLimit, which characterCounter
// counts down to. A new limit has to be written here and in the translations as well.
const PageText descriptionTrimmed{[] {
  return i18nc("Custom modes: notice when the description is cut",
               "Trimmed to 500 characters. A sentence or two works best.");
}};
const PageText previewUnphrased{[] {
  return i18nc("Custom modes: notice under the preview",
               "Dorvu couldn't phrase this mode, so it uses your words as written. Check the preview below.");
}};
const PageText previewNumberGuard{[] {
  return i18nc("Custom modes: notice under the preview",
               "This would have changed a number, so a dictation would be pasted as said.");
}};
// The privacy texts state what is sent, to whom, and what is kept. They are plain words that no
// code here enforces, so a change in that handling must be carried into each of them.
const PageText privacyWriting{[] {
  return i18nc(
      "Custom modes: privacy text",
      "Your description, a recent dictation and any others you try the mode on are sent to Claude, and writing the "
      "mode always goes through Dorvu's server. The server keeps none of it. Audio never leaves this computer.");
}};
const PageText privacyPreset{[] {
  return i18nc(
      "Custom modes: privacy text",
      "Picking a preset writes it through Dorvu's server and, if you have a recent dictation, tries it on that with "
      "Claude. Audio stays on this computer.");
}};
// Shorter than privacyPreset, and it takes a recent dictation as given, where privacyPreset also
// covers having none.
const PageText privacyPresetShort{[] {
  return i18nc(
      "Custom modes: privacy text",
      "Dorvu uses Claude to write the mode and try it on a recent dictation. Your audio never leaves this computer.");
}};
const PageText privacyApps{[] {
  return i18nc("Custom modes: privacy text",
               "What you dictate in these apps is rewritten by AI. Your voice never leaves this computer.");
}};
const PageText privacyConsent{[] {
  return i18nc(
      "Custom modes: privacy text",
      "Each time, the text is sent to an AI service to be rewritten for this mode, then pasted. Your voice never "
      "leaves this computer. For chats with internal information, keep Raw.");
}};
const PageText privacyPaneHeading{[] { return i18nc("Custom modes: privacy text", "Custom modes."); }};
const PageText privacyPaneText{[] {
  return i18nc(
      "Custom modes: privacy text",
      "Writing a mode always goes through Dorvu's server, even if you use your own Anthropic key. Your description, a "
      "recent dictation and any others you try the mode on are sent to Claude, sometimes with your dictionary "
      "words. When you use a mode, the text you dictated and the mode's rules are sent the same way as other AI "
      "texts. Dorvu's server keeps none of it; Anthropic doesn't train on it and deletes it after its standard "
      "retention. Audio never leaves this computer. Local Mode turns custom modes off.");
}};
const PageText ownKeyHeading{[] { return i18nc("Custom modes: privacy text", "Your own Anthropic key."); }};
const PageText ownKeyText{[] {
  return i18nc(
      "Custom modes: privacy text",
      "With your own key, AI texts also go through Dorvu's server, which writes the request and passes your key on "
      "to Anthropic. The server never stores or logs your key.");
}};

// Built anew on each call, so the titles and details follow the current language. The number is
// stored in each step and not taken from its position, so moving a step means renumbering. The
// second field is a symbol's name and is not translated.
std::vector<Step> steps() {
  return {
      {1, "text.cursor", i18nc("Modes page: how-it-works step title", "Describe it in a sentence."),
       i18nc("Modes page: how-it-works step text", "Like \u201cshort, friendly replies for Slack\u201d.")},
      {2, "eye", i18nc("Modes page: how-it-works step title", "See it on your own words."),
       i18nc("Modes page: how-it-works step text", "Dorvu tries it on something you said, before you save.")},
      {3, "macwindow", i18nc("Modes page: how-it-works step title", "Pick the apps."),
       i18nc("Modes page: how-it-works step text", "Dorvu uses it there by itself. No switching.")},
  };
}

// The error_code overload of is_regular_file does not throw: a missing folder or an unreadable
// path counts as no film.
std::optional<std::filesystem::path> introFilm(const std::filesystem::path& folder, bool dark) {
  std::error_code ec;
  if (dark) {
    const auto film = folder / "modes-intro-dark.mp4";
    // Without a dark film the search falls through to the light one, so asking for dark never
    // hides a film that is there.
    if (std::filesystem::is_regular_file(film, ec)) return film;
  }
  const auto film = folder / "modes-intro.mp4";
  if (std::filesystem::is_regular_file(film, ec)) return film;
  return std::nullopt;
}

// Turns a failure to write a mode into the sentence under the description field. Each kind of
// error leads to one text, and there is always a text to show.
std::string descriptionError(const ai::CleanupError& error) {
  using K = ai::CleanupErrorKind;
  // Made before the switch because two branches return it: network errors other than a timeout,
  // and the default.
  const std::string offline =
      i18nc("Custom modes: error shown under the description field",
            "Couldn't reach Dorvu's server. Your description is kept. Try again when you're online.");
  switch (error.kind) {
    case K::Network:
      // A timeout is the only transport error with words of its own, since the server may well
      // have been reached.
      if (error.transport == http::TransportError::TimedOut)
        return i18nc("Custom modes: error shown under the description field",
                     "Writing your mode took longer than usual. Your description is kept. Try again.");
      return offline;
    case K::InvalidResponse:
    case K::TaskUnknown:
      return i18nc(
          "Custom modes: error shown under the description field",
          "Dorvu couldn't make a mode from that. Describe how the text should look: its tone, length and layout.");
    case K::RateLimited:
      return i18nc("Custom modes: error shown under the description field",
                   "Dorvu's server is busy right now. Your description is kept. Try again later.");
    case K::ServerUnavailable:
      return i18nc("Custom modes: error shown under the description field",
                   "Dorvu's server had a problem. Your description is kept. Try again in a moment.");
    case K::AuthorDailyLimit:
      // The 50 is a fixed argument and is not read from the error, so the sentence names 50
      // whatever the error carries.
      return i18nc("Custom modes: error shown under the description field",
                   "That's %1 new modes today, the daily limit. Try again tomorrow, or edit a mode's rules by hand.",
                   50);
    // PageText turns into a string on return, so these two cases reuse the field's own hint and
    // notice, translated at that moment.
    case K::DescriptionEmpty: return descriptionHint;
    case K::DescriptionTooLong: return descriptionTrimmed;
    case K::LocalMode:
      return i18nc("Custom modes: error shown under the description field",
                   "Local Mode is on, so nothing is sent. Turn it off in Privacy to write a mode.");
    // Kinds without a case above land here, so a newly added kind shows the offline text until it
    // gets its own case.
    default: return offline;
  }
}

std::optional<std::string> characterCounter(std::string_view description) {
  // Counts scalars, not bytes: "å" takes two bytes in UTF-8 but uses up one character of the
  // limit.
  const size_t count = scalarCount(description);
  if (count < 400) return std::nullopt;
  // The sizes are unsigned, so a plain subtraction past the limit would wrap to a huge number;
  // such a description shows 0 left. With a limit of 500, a count of 400 gives 100 left and 520
  // gives 0.
  const size_t left = count >= kDescriptionLimit ? 0 : kDescriptionLimit - count;
  return i18ncp("Custom modes: counter under the description field", "%1 character left", "%1 characters left",
                static_cast<std::int64_t>(left));
}

std::string deletedAppsText(const std::vector<std::string>& apps, bool autoModeOn) {
  // The empty string tells deleteQuestion that no app is affected, so it adds no second sentence.
  if (apps.empty()) return {};
  const auto count = static_cast<std::int64_t>(apps.size());
  const std::string names = joinedAppNames(apps);
  // TRANSLATORS: %2 is one app's name, or several joined with "and".
  if (autoModeOn)
    return i18ncp("Custom mode: what happens to the apps of a deleted mode", "%2 goes back to Auto-mode.",
                  "%2 go back to Auto-mode.", count, count, names);
  return i18ncp("Custom mode: what happens to the apps of a deleted mode", "%2 goes back to the mode you pick.",
                "%2 go back to the mode you pick.", count, count, names);
}

std::string deleteQuestion(const std::string& name, const std::vector<std::string>& apps, bool autoModeOn) {
  std::string q = i18nc("Custom mode: delete confirmation question", "Delete %1?", name);
  const std::string rest = deletedAppsText(apps, autoModeOn);
  // The space belongs to the added sentence; without apps the question ends at its question mark,
  // as in "Delete Team replies?".
  if (!rest.empty()) q += " " + rest;
  return q;
}

// Has no separate wording for an empty list, so the sentence needs at least one app to read well.
std::string appsPrivacyText(const std::vector<std::string>& apps) {
  return i18nc("Custom modes: privacy text", "Text you dictate in %1 is processed by AI", joinedAppNames(apps));
}

std::string homeCardTitle(const std::optional<std::string>& app) {
  if (app) return i18nc("Modes home card: title, with an app name", "Make Dorvu write like you in %1", *app);
  return i18nc("Modes home card: title", "Make Dorvu write like you in the apps you use");
}

std::string foldState(bool expanded) {
  return expanded ? i18nc("VoiceOver: state of a folding heading", "Expanded")
                  : i18nc("VoiceOver: state of a folding heading", "Collapsed");
}

// The two flags are independent, so the result has one to three sentences, always in this order,
// with the rule about an app's own mode first.
std::string autoModeInfo(bool cloudNotChosen, bool localMode) {
  std::string text = i18nc("Auto-mode: row info, first sentence", "A mode you gave an app wins there.");
  if (cloudNotChosen)
    text += " " + i18nc("Auto-mode: row info, second sentence",
                        "Until you choose Cloud AI, it only uses what runs on this computer.");
  // Needs str(): adding a literal to a PageText does not compile, because the string operators do
  // not look through its conversion.
  if (localMode) text += " " + localModeNote.str();
  return text;
}

std::string cardSubtitle(const std::vector<std::string>& apps, bool offInLocalMode) {
  std::string text;
  if (apps.empty()) {
    text = i18nc("Custom mode card: subtitle when no app is chosen", "No app \u00b7 you switch to it by hand");
  } else {
    std::string names;
    // Joins with commas only, unlike joinedAppNames, which ends with "and". Slack and Mail give
    // "In Slack, Mail", and the Local Mode suffix can follow either form of the subtitle.
    for (size_t i = 0; i < apps.size(); ++i) names += (i ? ", " : "") + apps[i];
    text = i18nc("Custom mode card: subtitle, the apps the mode is used in", "In %1", names);
  }
  if (offInLocalMode)
    text += i18nc("Custom mode card: added to the subtitle in Local Mode", " \u00b7 off in Local Mode");
  return text;
}

std::string cardSpokenLabel(const std::string& name, const std::vector<std::string>& apps, int customIndex,
                            bool shortcutsOn) {
  std::string label = name + ", " + i18nc("VoiceOver: card of a custom mode", "custom mode");
  if (!apps.empty()) label += ", " + i18nc("VoiceOver: card of a custom mode", "used in %1", joinedAppNames(apps));
  // The fourth custom mode, index 3, has no shortcut, so its label ends after the apps. The
  // closing full stop is added once, after whichever parts are present.
  if (const auto shortcut = cardSpokenShortcut(customIndex, shortcutsOn)) label += ", " + *shortcut;
  return label + ".";
}

std::optional<std::string> cardSpokenShortcut(int customIndex, bool enabled) {
  // Only indexes 0 to 2 have a key: adding 7 gives 7, 8 and 9, and index 3 would give 10, which is
  // no single digit key. A negative index also gets none.
  if (!enabled || customIndex < 0 || customIndex > 2) return std::nullopt;
  return i18nc("VoiceOver: keyboard shortcut for a custom mode", "shortcut Control %1", customIndex + 7);
}

std::optional<std::string> shortcutGlyph(bool builtIn, int index, bool enabled) {
  // Built-in modes have indexes 0 to 5 and custom ones 0 to 2, so their keys never overlap:
  // built-in 5 becomes 6, custom 0 becomes 7.
  if (!enabled || index < 0 || index > (builtIn ? 5 : 2)) return std::nullopt;
  return "\u2303" + std::to_string(index + (builtIn ? 1 : 7));
}

// Checks neither the range nor whether shortcuts are on, unlike its custom counterpart. The caller
// must pass 0 to 5 to get a key that shortcutGlyph would show too.
std::string builtInShortcutLabel(int index) {
  return i18nc("Keyboard shortcut for a built-in mode", "Control + %1", index + 1);
}

// The written form of cardSpokenShortcut, with the same range and offset: index 2 gives "Control +
// 9", index 3 gives none. Change both together.
std::optional<std::string> customShortcutLabel(int index, bool enabled) {
  if (!enabled || index < 0 || index > 2) return std::nullopt;
  return i18nc("Keyboard shortcut for a custom mode", "Control + %1", index + 7);
}

std::string switchHint(bool shortcutsOn, bool paletteOn) {
  // Each combination has a whole sentence, so translators need not fit pieces together. The "1 to
  // 6" is plain text and must follow the built-in range in shortcutGlyph.
  if (shortcutsOn && paletteOn)
    return i18nc("Modes page: how to switch modes", "Switch with Control + 1 to 6, Super + K or the tray icon.");
  if (shortcutsOn) return i18nc("Modes page: how to switch modes", "Switch with Control + 1 to 6 or the tray icon.");
  if (paletteOn) return i18nc("Modes page: how to switch modes", "Switch with Super + K or the tray icon.");
  return i18nc("Modes page: how to switch modes", "Switch from the tray icon.");
}

std::string switchHint(const UserDefaults& defaults) {
  // The stored settings say that a shortcut is off, while the other overload asks whether it is
  // on, hence the negations.
  return switchHint(!defaults.get(settings::kModeShortcutsOff), !defaults.get(settings::kCommandPaletteShortcutOff));
}

}  // namespace dorvu::ModesPageText
