/*
 * Holds the state behind the sheet where a voice action is made or changed, and converts between
 * what is typed and what is stored. The constructor splits a stored phrase and its aliases into
 * words plus a takes-text choice, the setters change the public fields, and save() joins them
 * again into a VoiceAction. A menu entry adds its target at once, opens a text field or asks for a
 * panel. The field is driven by beginInput, setInput and submitInput in that order, and a chosen
 * app comes in through chosenApp; both end in addTarget.
 */
#include "voiceactions/voice_action_editor.h"

#include <algorithm>
#include <array>

#include "platform/interface_text.h"
#include "platform/unicode_text.h"
#include "voiceactions/app_quitter.h"

namespace dorvu {

namespace {

using Kind = VoiceActionTarget::Kind;

std::string trimmed(std::string_view s) { return unicode::trimWhitespace(s); }

// Compares plain ranges, so the result does not depend on the locale and the bytes of a non-ASCII
// letter fail.
bool isAsciiAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Empty pieces are dropped: "/track//abc" split at '/' gives "track" and "abc". The loop runs one
// step past the last byte so that a piece reaching the end of the text is closed too.
std::vector<std::string> pieces(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == sep) {
      if (i > start) out.emplace_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// Expects the kind in lower case already. The id goes into the uri with its case unchanged,
// because upper and lower case letters are distinct in these ids.
std::optional<SpotifyLink> linkOf(const std::string& kind, const std::string& id) {
  static const std::array<std::string_view, 6> kinds = {"playlist", "album", "track", "artist", "show", "episode"};
  if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) return std::nullopt;
  if (id.empty() || !std::all_of(id.begin(), id.end(), isAsciiAlnum)) return std::nullopt;
  return SpotifyLink{"spotify:" + kind + ":" + id, kind};
}

}  // namespace

// ---- phrases ----

namespace VoiceActionPhrase {

Split split(std::string_view text) {
  const std::string t = trimmed(text);
  const std::string lower = unicode::lowercased(t);
  // The first marker that fits ends the loop, so just one is taken off: "note ... {text}" becomes
  // "note ..." with takesText set. The check on t's own size guards the subtraction, since
  // lower-casing can change a text's byte length.
  for (std::string_view marker : {std::string_view("{text}"), std::string_view("\u2026"), std::string_view("...")}) {
    // "{text}" lower-cases to itself byte for byte, so the byte count of the end is the same in
    // both texts.
    if (lower.size() >= marker.size() && lower.ends_with(marker) && t.size() >= marker.size())
      return {trimmed(std::string_view(t).substr(0, t.size() - marker.size())), true};
  }
  return {t, false};
}

// Splitting again keeps a marker typed into the text from being stored twice. The argument alone
// decides about the slot: "note..." with takesText false is stored as "note", and with true as
// "note {text}".
std::string storedPhrase(std::string_view text, bool takesText) {
  const auto s = split(text);
  if (s.words.empty()) return {};
  return takesText ? s.words + " {text}" : s.words;
}

std::vector<EditableAlias> editableAliases(const std::vector<std::string>& stored, bool phraseTakesText) {
  std::vector<EditableAlias> out;
  for (const auto& a : stored) {
    const auto s = split(a);
    // An alias that agrees with the phrase gets no choice of its own, so it follows when the check
    // box is changed later. One that differs keeps its stored choice whatever the phrase does.
    out.push_back({s.words, s.takesText == phraseTakesText ? std::nullopt : std::optional<bool>(s.takesText)});
  }
  return out;
}

std::vector<std::string> storedAliases(const std::vector<EditableAlias>& aliases, bool phraseTakesText) {
  std::vector<std::string> out;
  for (const auto& a : aliases) {
    const std::string words = split(a.words).words;
    if (words.empty()) continue;
    // With a phrase that takes text, the alias "log" is stored as "log {text}" when ownSlot is
    // none and as "log" when ownSlot is false.
    out.push_back(a.ownSlot.value_or(phraseTakesText) ? words + " {text}" : words);
  }
  return out;
}

}  // namespace VoiceActionPhrase

std::optional<SpotifyLink> parseSpotifyLink(std::string_view text, std::string_view webHost) {
  std::string t = trimmed(text);
  if (t.empty()) return std::nullopt;
  if (unicode::asciiLowercased(t).starts_with("spotify:")) {
    const auto parts = pieces(t, ':');
    // Exactly kind and id may follow the scheme: "spotify:user:u1:playlist:abc" has five parts and
    // is refused.
    if (parts.size() != 3) return std::nullopt;
    return linkOf(unicode::asciiLowercased(parts[1]), parts[2]);
  }
  if (t.find("://") == std::string::npos) t = "https://" + t;
  const size_t hostStart = t.find("://") + 3;
  size_t hostEnd = t.find_first_of("/?#", hostStart);
  if (hostEnd == std::string::npos) hostEnd = t.size();
  std::string host = t.substr(hostStart, hostEnd - hostStart);
  // A user name or a port is no part of the host.
  if (const auto at = host.rfind('@'); at != std::string::npos) host.erase(0, at + 1);
  // Must follow the removal of the user part, where a colon may stand as well: "a:b@host:443"
  // first becomes "host:443", then "host".
  if (const auto colon = host.find(':'); colon != std::string::npos) host.resize(colon);
  if (unicode::asciiLowercased(host) != unicode::asciiLowercased(webHost)) return std::nullopt;
  std::string path = t.substr(hostEnd);
  // Cuts the query and the fragment, which would otherwise cling to the id: "/track/abc?x=1"
  // becomes "/track/abc".
  if (const auto end = path.find_first_of("?#"); end != std::string::npos) path.resize(end);
  auto components = pieces(path, '/');
  // With "/intl-sv/track/abc" the first component goes, which leaves the kind at index 0 and the
  // id at index 1 as the code below reads them.
  if (!components.empty() && unicode::asciiLowercased(components.front()).starts_with("intl-"))
    components.erase(components.begin());
  // Components after the id are ignored, but a kind without an id is no item.
  if (components.size() < 2) return std::nullopt;
  return linkOf(unicode::asciiLowercased(components[0]), components[1]);
}

std::optional<std::string> textShortcutConflict(std::string_view phrase, const std::vector<TextShortcut>& shortcuts) {
  // The trigger's words leave out the slot, so "note {text}" conflicts with a shortcut form
  // "note". Case and the punctuation between words do not matter either, as both sides are reduced
  // to lower-case words.
  const auto trigger = VoiceActionMatcher::Trigger::of(phrase);
  if (!trigger) return std::nullopt;
  for (const auto& s : shortcuts)
    for (const auto& form : s.forms)
      if (VoiceActionPhrase::lowercasedWords(form) == trigger->words) return s.term;
  return std::nullopt;
}

std::vector<SettingsPane> settingsPanes() {
  // GNOME's settings panels, each with the desktop entry that opens it; the desktop has no pane
  // of its own for Focus (its Do Not Disturb sits under Notifications).
  return {
      {i18nc("Desktop settings panel", "Sound"), "gnome-sound-panel"},
      {i18nc("Desktop settings panel", "Bluetooth"), "gnome-bluetooth-panel"},
      {i18nc("Desktop settings panel", "Network"), "gnome-network-panel"},
      {i18nc("Desktop settings panel", "Displays"), "gnome-display-panel"},
      {i18nc("Desktop settings panel", "Keyboard"), "gnome-keyboard-panel"},
      {i18nc("Desktop settings panel", "Notifications"), "gnome-notifications-panel"},
      {i18nc("Desktop settings panel", "Appearance"), "gnome-background-panel"},
      {i18nc("Desktop settings panel", "Accessibility"), "gnome-universal-access-panel"},
      {i18nc("Desktop settings panel", "Privacy & Security"), "gnome-privacy-panel"},
  };
}

// ---- the editor ----

VoiceActionEditor::VoiceActionEditor(Inputs inputs) : m_in(std::move(inputs)) {
  // A new action keeps the field defaults: enabled, no slot, no aliases and no targets.
  if (!m_in.editing) return;
  const auto s = VoiceActionPhrase::split(m_in.editing->phrase);
  phrase = s.words;
  takesText = s.takesText;
  // Needs takesText set from the phrase first, because each alias is compared with it to find out
  // whether it has a choice of its own.
  aliases = VoiceActionPhrase::editableAliases(m_in.editing->aliases, takesText);
  targets = m_in.editing->typedTargets();
  enabled = m_in.editing->enabled;
}

// Text without a marker is kept exactly as typed, so a space at its end survives until the next
// word is typed. It also leaves takesText alone: typing can tick the check box but does not untick
// it.
void VoiceActionEditor::setPhrase(const std::string& text) {
  const auto s = VoiceActionPhrase::split(text);
  if (s.takesText) {
    phrase = s.words;
    takesText = true;
  } else {
    phrase = text;
  }
}

std::optional<std::string> VoiceActionEditor::conflictWarning() const {
  // The ports are asked about the phrase in the form save() would store, slot included. A field
  // without words gives no warning.
  const std::string stored = VoiceActionPhrase::storedPhrase(phrase, takesText);
  if (stored.empty()) return std::nullopt;
  // Without its own id left out, an action being edited would be reported as conflicting with
  // itself.
  const std::optional<Uuid> excluding = m_in.editing ? std::optional<Uuid>(m_in.editing->id) : std::nullopt;
  if (m_in.conflict)
    if (auto other = m_in.conflict(stored, excluding))
      return i18nc("Warning: %1 is the phrase of another action",
                   "\"%1\" already uses this phrase. Only one of them can fire.", other->displayPhrase());
  if (m_in.textShortcutConflict)
    if (auto term = m_in.textShortcutConflict(stored))
      return i18nc("Warning: %1 is a text shortcut",
                   "The text shortcut \"%1\" uses this phrase, and it runs first. This action would never fire.",
                   *term);
  return std::nullopt;
}

void VoiceActionEditor::revealAliases() {
  showsAliases = true;
  // Opens the section with one blank row to type in; storedAliases drops it if it stays blank.
  aliases.push_back({});
}

void VoiceActionEditor::addAlias() { aliases.push_back({}); }

void VoiceActionEditor::removeAlias(size_t index) {
  // An index past the end is ignored here, as in setAlias and removeTarget.
  if (index < aliases.size()) aliases.erase(aliases.begin() + std::ptrdiff_t(index));
}

void VoiceActionEditor::setAlias(size_t index, const std::string& words) {
  if (index < aliases.size()) aliases[index].words = words;
}

// Does not look for duplicates; menu() disables the entries that may be added just once. The slot
// is switched on for a target that needs the spoken words, and removing that target later leaves
// it on.
void VoiceActionEditor::addTarget(const VoiceActionTarget& target) {
  targets.push_back(target);
  if (VoiceActionTarget::usesSpokenText(target.kind)) takesText = true;
}

void VoiceActionEditor::removeTarget(size_t index) {
  if (index < targets.size()) targets.erase(targets.begin() + std::ptrdiff_t(index));
}

bool VoiceActionEditor::hasTarget(const VoiceActionTarget& t) const {
  return std::find(targets.begin(), targets.end(), t) != targets.end();
}

std::vector<VoiceActionEditor::MenuSection> VoiceActionEditor::menu() const {
  using T = VoiceActionTarget;
  // `single` greys the entry out while an equal target is in the list. The Spotify commands pass
  // false and stay available, so one action can hold Next Track twice. The lists are built afresh
  // on each call, so a menu made before a target was added or removed shows an outdated disabled
  // state.
  auto add = [this](std::string title, T target, bool single) {
    MenuItem item{std::move(title), target, {}, {}, false};
    item.disabled = single && hasTarget(target);
    return item;
  };
  auto choose = [](std::string title, Chooser c) { return MenuItem{std::move(title), {}, {}, c, false}; };
  auto type = [](std::string title, PendingInput p) { return MenuItem{std::move(title), {}, p, {}, false}; };
  std::vector<MenuSection> out;
  out.push_back({i18nc("Voice action editor: add menu", "Open"),
                 {choose(i18nc("Voice action editor: add menu", "App\u2026"), Chooser::OpenApp),
                  choose(i18nc("Voice action editor: add menu", "Folder\u2026"), Chooser::Folder),
                  type(i18nc("Voice action editor: add menu", "Website or Link\u2026"), PendingInput::Link)},
                 {}});
  MenuSection panes{
      i18nc("Voice action editor: add menu", "Open"), {}, i18nc("Voice action editor: add menu", "System Settings")};
  for (const auto& p : settingsPanes()) panes.items.push_back(add(p.name, T::application(p.desktopID, p.name), true));
  out.push_back(std::move(panes));
  out.push_back({i18nc("Voice action editor: add menu", "Write down what you say"),
                 {add(i18nc("Voice action editor: add menu", "In Dorvu's Notes"), T::of(Kind::DorvuNote), true),
                  choose(i18nc("Voice action editor: add menu", "In a Markdown File\u2026"), Chooser::NotesFile)},
                 {}});
  out.push_back({i18nc("Voice action editor: add menu", "Search or ask"),
                 {add(i18nc("Voice action editor: add menu", "Search the Web"), T::of(Kind::WebSearch), true),
                  add(i18nc("Voice action editor: add menu", "Ask Claude"), T::of(Kind::AskClaude), true),
                  add(i18nc("Voice action editor: add menu", "Ask ChatGPT"), T::of(Kind::AskChatGPT), true)},
                 {}});
  using V = SpotifyCommand::Verb;
  out.push_back({i18nc("Voice action editor: add menu", "Music"),
                 {add(i18nc("Voice action editor: add menu", "Play"), T::ofSpotify({V::Resume}), false),
                  add(i18nc("Voice action editor: add menu", "Pause"), T::ofSpotify({V::Pause}), false),
                  add(i18nc("Voice action editor: add menu", "Next Track"), T::ofSpotify({V::Next}), false),
                  add(i18nc("Voice action editor: add menu", "Previous Track"), T::ofSpotify({V::Previous}), false),
                  add(i18nc("Voice action editor: add menu", "What's Playing"), T::ofSpotify({V::NowPlaying}), false)},
                 "Spotify"});
  // Has the same title as the section before it, but no submenu name, so its entry stands directly
  // in the section while the playback commands sit under "Spotify".
  out.push_back({i18nc("Voice action editor: add menu", "Music"),
                 {type(i18nc("Voice action editor: add menu", "Play a Playlist, Album or Track\u2026"),
                       PendingInput::SpotifyLink)},
                 {}});
  out.push_back({i18nc("Voice action editor: add menu", "More"),
                 {choose(i18nc("Voice action editor: add menu", "Quit an App\u2026"), Chooser::QuitApp),
                  type(i18nc("Voice action editor: add menu", "Run a Shortcut\u2026"), PendingInput::Shortcut)},
                 {}});
  return out;
}

void VoiceActionEditor::beginInput(PendingInput kind) {
  input.clear();
  // Clears a rejection that cancelInput may have left from the previous field.
  inputRejected = false;
  pending = kind;
}

void VoiceActionEditor::cancelInput() {
  pending.reset();
  input.clear();
}

void VoiceActionEditor::setInput(const std::string& text) {
  input = text;
  // The rejection belongs to the text that was submitted, so it is lifted at the first change.
  inputRejected = false;
}

bool VoiceActionEditor::canSubmitInput() const { return !unicode::trimSpacesTabs(input).empty(); }

// Turns the field's text into a target according to the pending kind. On success the field is
// emptied and closed; with nothing pending or only blanks typed, nothing changes.
void VoiceActionEditor::submitInput() {
  if (!pending) return;
  const std::string text = unicode::trimSpacesTabs(input);
  if (text.empty()) return;
  auto spotify = [](const SpotifyLink& l) {
    return VoiceActionTarget::ofSpotify({SpotifyCommand::Verb::Play, l.uri, l.kind});
  };
  switch (*pending) {
    case PendingInput::SpotifyLink: {
      const auto link = parseSpotifyLink(text);
      if (!link) {
        // Returns before the clearing at the end, so the field stays open with the refused text
        // for correction.
        inputRejected = true;
        return;
      }
      addTarget(spotify(*link));
      break;
    }
    case PendingInput::Shortcut: addTarget(VoiceActionTarget::shortcut(text)); break;
    case PendingInput::Link:
      // A link to a Spotify item typed into the general field becomes a Play command for the
      // player instead of an ordinary link. Other text falls through without being marked as
      // rejected.
      if (const auto link = parseSpotifyLink(text)) {
        addTarget(spotify(*link));
      } else {
        // A text that itself starts with "://" names no scheme; it is read as the address after it.
        const std::string rest = text.starts_with("://") ? text.substr(3) : text;
        addTarget(VoiceActionTarget::link(rest.find("://") == std::string::npos ? "https://" + rest : rest));
      }
      break;
  }
  input.clear();
  pending.reset();
}

std::string VoiceActionEditor::fieldLabel(PendingInput kind) {
  switch (kind) {
    case PendingInput::Link: return i18nc("Voice action editor: field", "Website or link");
    case PendingInput::SpotifyLink: return i18nc("Voice action editor: field", "Spotify playlist, album or track");
    case PendingInput::Shortcut: return i18nc("Voice action editor: field", "Shortcut from the Shortcuts app");
  }
  return {};
}

std::string VoiceActionEditor::fieldPlaceholder(PendingInput kind) {
  switch (kind) {
    case PendingInput::Link: return i18nc("Voice action editor: field", "https://\u2026 or any link");
    case PendingInput::SpotifyLink: return i18nc("Voice action editor: field", "In Spotify: Share, then Copy Link");
    case PendingInput::Shortcut: return i18nc("Voice action editor: field", "The shortcut's name");
  }
  return {};
}

void VoiceActionEditor::chosenApp(const std::string& id, const std::string& name, bool toQuit) {
  if (id.empty()) return;
  if (!toQuit) {
    addTarget(VoiceActionTarget::application(id, name));
    return;
  }
  // The list of apps that may not be quit is checked just for quitting; the same app can still be
  // added as one to open.
  if (AppQuitter::neverQuit().count(id)) return;
  addTarget(VoiceActionTarget::quitApp(id, name));
}

bool VoiceActionEditor::canSave() const {
  // Tests the stored form rather than the raw field, so a phrase of just "..." or "{text}" cannot
  // be saved: no words are left once the marker is gone.
  return !VoiceActionPhrase::storedPhrase(phrase, takesText).empty() && !targets.empty();
}

std::optional<VoiceAction> VoiceActionEditor::save() const {
  if (!canSave()) return std::nullopt;
  VoiceAction a;
  a.phrase = trimmed(VoiceActionPhrase::storedPhrase(phrase, takesText));
  for (auto& alias : VoiceActionPhrase::storedAliases(aliases, takesText))
    if (auto t = trimmed(alias); !t.empty()) a.aliases.push_back(std::move(t));
  a.setTargets(targets);
  a.enabled = enabled;
  // Saving ends the seeded status, even when nothing was changed.
  a.isSeededExample = false;
  // An edited action keeps its id, creation date and usage figures, so it remains the same action
  // to whoever stores it; a new one gets a random id and the current time.
  if (m_in.editing) {
    a.id = m_in.editing->id;
    a.createdAt = m_in.editing->createdAt;
    a.lastUsedAt = m_in.editing->lastUsedAt;
    a.useCount = m_in.editing->useCount;
    // Targets a later version wrote are kept where this one cannot show them: at the end.
    for (const auto& stored : m_in.editing->targets)
      if (!VoiceActionTarget::fromJSON(stored)) a.targets.push_back(stored);
  } else {
    a.id = Uuid::random();
    a.createdAt = m_in.now ? m_in.now() : VoiceAction::referenceSeconds(std::chrono::system_clock::now());
  }
  return a;
}

}  // namespace dorvu

namespace dorvu::VoiceCommandsIntro {

std::vector<Example> examples(const std::vector<VoiceAction>& untouched) {
  std::vector<Example> out;
  for (const auto& a : untouched) {
    if (out.size() == kShownExamples) break;
    const auto targets = a.typedTargets();
    // Just the first target gives the symbol; "bolt" stands in for an action without typed
    // targets.
    out.push_back({targets.empty() ? "bolt" : targets.front().symbolName(), "\u201C" + a.displayPhrase() + "\u201D"});
  }
  return out;
}

}  // namespace dorvu::VoiceCommandsIntro
