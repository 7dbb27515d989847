/*
 * Turns voice action targets into stored JSON and back, and derives what the interface shows for
 * them: a short name, an icon, a sentence on the effect, the section and the permission needed. A
 * target is a flat value whose `kind` decides which payload fields count, so the methods switch on
 * it. Two name tables serve both reading and writing, which keeps the directions in step. Reading
 * is strict for a single target, while a list just skips the targets that fail.
 */
#include "storage/voice_action_target.h"

#include "platform/interface_text.h"

#include <array>
#include <utility>

namespace dorvu {

namespace {

using Kind = VoiceActionTarget::Kind;
using Verb = SpotifyCommand::Verb;

// These strings are the stored "type" values, so changing one makes targets saved under the old
// string unreadable. The array size must equal the number of rows: a spare slot would hold a null
// name, which kindNamed() would then compare with.
constexpr std::array<std::pair<Kind, const char*>, 13> kKinds = {{
    {Kind::Application, "application"},
    {Kind::Folder, "folder"},
    {Kind::Url, "url"},
    {Kind::Shortcut, "shortcut"},
    {Kind::AppendNote, "appendNote"},
    {Kind::WebSearch, "webSearch"},
    {Kind::AskClaude, "askClaude"},
    {Kind::AskChatGPT, "askChatGPT"},
    {Kind::DorvuNote, "dorvuNote"},
    {Kind::Reminder, "reminder"},
    {Kind::Spotify, "spotify"},
    {Kind::QuitApp, "quitApp"},
    {Kind::QuitNamedApps, "quitNamedApps"},
}};

// The stored "command" values. toJSON() writes no command for a verb without a row, and fromJSON()
// rejects a Spotify target without one, so a new verb needs its row here.
constexpr std::array<std::pair<Verb, const char*>, 6> kVerbs = {{
    {Verb::Play, "play"},
    {Verb::Resume, "resume"},
    {Verb::Pause, "pause"},
    {Verb::Next, "next"},
    {Verb::Previous, "previous"},
    {Verb::NowPlaying, "nowPlaying"},
}};

// A missing key and a value of another type both give none, so `at()` and `get()` cannot throw
// here. An empty string counts as present.
std::optional<std::string> stringAt(const nlohmann::json& o, const char* key) {
  if (!o.contains(key) || !o.at(key).is_string()) return std::nullopt;
  return o.at(key).get<std::string>();
}

// Drops trailing slashes first, so that "/a/Notes/" gives "Notes" and not an empty name. The loop
// stops at one character, which leaves "/" as it is; a path without a slash comes back whole.
std::string lastPathComponent(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const size_t slash = p.rfind('/');
  return slash == std::string::npos || p == "/" ? p : p.substr(slash + 1);
}

// The host of "scheme://[user@]host[:port]/...", or none.
std::optional<std::string> hostOf(const std::string& link) {
  const size_t sep = link.find("://");
  if (sep == std::string::npos || sep == 0) return std::nullopt;
  // A scheme must begin with a letter; digits, '+', '-' and '.' are allowed from the second
  // character on. A space before the "://" therefore means that the text is no link.
  for (size_t i = 0; i < sep; ++i) {
    const char c = link[i];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok) return std::nullopt;
  }
  // Without a '/', '?' or '#' the search gives npos, and the count is still far larger than what
  // is left, so substr() takes everything to the end.
  std::string authority = link.substr(sep + 3, link.find_first_of("/?#", sep + 3) - (sep + 3));
  // The last '@' ends the user part, so an earlier one does not cut the host short. "me@box:22"
  // becomes "box:22" here and "box" once the port is cut.
  if (const size_t at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
  // An IPv6 address has colons of its own, so brackets are handled before the search for a port:
  // "[::1]:80" gives "::1".
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) return std::nullopt;
    authority = authority.substr(1, close - 1);
  } else if (const size_t colon = authority.find(':'); colon != std::string::npos) {
    authority = authority.substr(0, colon);
  }
  // An empty host or one with blanks in it counts as none, and summary() then shows the whole
  // link.
  if (authority.empty() || authority.find_first_of(" \t\n") != std::string::npos) return std::nullopt;
  return authority;
}

}  // namespace

VoiceActionTarget VoiceActionTarget::application(std::string bundleID, std::string name) {
  VoiceActionTarget t = of(Kind::Application);
  t.bundleID = std::move(bundleID);
  t.name = std::move(name);
  return t;
}
VoiceActionTarget VoiceActionTarget::folder(std::string path) {
  VoiceActionTarget t = of(Kind::Folder);
  t.path = std::move(path);
  return t;
}
VoiceActionTarget VoiceActionTarget::link(std::string url) {
  VoiceActionTarget t = of(Kind::Url);
  t.url = std::move(url);
  return t;
}
VoiceActionTarget VoiceActionTarget::shortcut(std::string name) {
  VoiceActionTarget t = of(Kind::Shortcut);
  t.name = std::move(name);
  return t;
}
VoiceActionTarget VoiceActionTarget::appendNote(std::string path) {
  VoiceActionTarget t = of(Kind::AppendNote);
  t.path = std::move(path);
  return t;
}
// Quitting needs the same payload as opening an app, so the target is built as one and only its
// kind is changed.
VoiceActionTarget VoiceActionTarget::quitApp(std::string bundleID, std::string name) {
  VoiceActionTarget t = application(std::move(bundleID), std::move(name));
  t.kind = Kind::QuitApp;
  return t;
}
// Leaves the payload strings empty and the Spotify verb at its default, Resume. The other
// factories and fromJSON() start from this and fill in what the kind needs.
VoiceActionTarget VoiceActionTarget::of(Kind kind) {
  VoiceActionTarget t;
  t.kind = kind;
  return t;
}
VoiceActionTarget VoiceActionTarget::ofSpotify(SpotifyCommand command) {
  VoiceActionTarget t = of(Kind::Spotify);
  t.spotify = std::move(command);
  return t;
}

// A kind that is not listed here falls to the default and counts as taking no text.
bool VoiceActionTarget::usesSpokenText(Kind kind) {
  switch (kind) {
    case Kind::AppendNote:
    case Kind::WebSearch:
    case Kind::AskClaude:
    case Kind::AskChatGPT:
    case Kind::DorvuNote:
    case Kind::Reminder:
    case Kind::QuitNamedApps: return true;
    default: return false;
  }
}

const char* VoiceActionTarget::kindName(Kind kind) {
  for (const auto& [k, n] : kKinds)
    if (k == kind) return n;
  // Reached only for a kind missing from the table; the name is that of the default `kind`.
  return "reminder";
}

// Matches exactly, upper and lower case included: "webSearch" is found, "WebSearch" is not.
std::optional<Kind> VoiceActionTarget::kindNamed(std::string_view type) {
  for (const auto& [k, n] : kKinds)
    if (type == n) return k;
  return std::nullopt;
}

std::optional<VoiceActionTarget> VoiceActionTarget::fromJSON(const nlohmann::json& o) {
  if (!o.is_object()) return std::nullopt;
  const auto type = stringAt(o, "type");
  if (!type) return std::nullopt;
  const auto kind = kindNamed(*type);
  if (!kind) return std::nullopt;
  // Only the fields that belong to the kind are read from here on. The rest keep their defaults,
  // and other keys in the object are ignored.
  VoiceActionTarget t = of(*kind);
  // Moves the string under `key` into `out`, or returns false and leaves `out` untouched. Each
  // caller drops the whole target on false, so a half-filled one is never returned.
  auto need = [&o](const char* key, std::string& out) {
    auto v = stringAt(o, key);
    if (!v) return false;
    out = std::move(*v);
    return true;
  };
  switch (*kind) {
    case Kind::Application:
    case Kind::QuitApp:
      if (!need("bundleID", t.bundleID) || !need("name", t.name)) return std::nullopt;
      break;
    case Kind::Folder:
    case Kind::AppendNote:
      if (!need("path", t.path)) return std::nullopt;
      break;
    case Kind::Url:
      if (!need("url", t.url)) return std::nullopt;
      break;
    case Kind::Shortcut:
      if (!need("name", t.name)) return std::nullopt;
      break;
    case Kind::Spotify: {
      const auto command = stringAt(o, "command");
      if (!command) return std::nullopt;
      // The verb already holds a valid default, so without this flag an unrecognised command would
      // be read as Resume.
      bool known = false;
      for (const auto& [v, n] : kVerbs) {
        if (*command != n) continue;
        t.spotify.verb = v;
        known = true;
      }
      if (!known) return std::nullopt;
      // Only Play names an item. For the other verbs a stored "uri" or "kind" is ignored, so a
      // "pause" command with a "uri" is read with an empty `uri`.
      if (t.spotify.verb == Verb::Play && (!need("uri", t.spotify.uri) || !need("kind", t.spotify.kind)))
        return std::nullopt;
      break;
    }
    // The remaining kinds have no payload: their "type" says everything.
    default: break;
  }
  return t;
}

// Writes just the keys that fromJSON() requires for the kind. Fields the kind does not use are
// left out, so a value set in one of them is lost on the way through storage.
nlohmann::json VoiceActionTarget::toJSON() const {
  nlohmann::ordered_json o;
  o["type"] = kindName(kind);
  switch (kind) {
    case Kind::Application:
    case Kind::QuitApp:
      o["bundleID"] = bundleID;
      o["name"] = name;
      break;
    case Kind::Folder:
    case Kind::AppendNote: o["path"] = path; break;
    case Kind::Url: o["url"] = url; break;
    case Kind::Shortcut: o["name"] = name; break;
    case Kind::Spotify:
      for (const auto& [v, n] : kVerbs)
        if (v == spotify.verb) o["command"] = n;
      if (spotify.verb == Verb::Play) {
        o["uri"] = spotify.uri;
        o["kind"] = spotify.kind;
      }
      break;
    default: break;
  }
  // Converts the ordered object to the plain json type by way of its text. dump() throws when a
  // string is not valid UTF-8.
  return nlohmann::json::parse(o.dump());
}

std::vector<VoiceActionTarget> VoiceActionTarget::listFromJSON(const nlohmann::json& array) {
  std::vector<VoiceActionTarget> out;
  if (!array.is_array()) return out;
  // Skipped elements leave no gap, so positions in the result can differ from those in the stored
  // array.
  for (const auto& element : array)
    if (auto t = fromJSON(element)) out.push_back(std::move(*t));
  return out;
}

nlohmann::json VoiceActionTarget::listToJSON(const std::vector<VoiceActionTarget>& targets) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& t : targets) out.push_back(t.toJSON());
  return out;
}

std::string VoiceActionTarget::summary() const {
  switch (kind) {
    case Kind::Application:
    case Kind::QuitApp:
    case Kind::Shortcut: return name;
    case Kind::Folder:
    case Kind::AppendNote: return lastPathComponent(path);
    case Kind::Url: return hostOf(url).value_or(url);
    case Kind::WebSearch: return i18nc("Voice actions", "Web search");
    case Kind::AskClaude: return "Claude";
    case Kind::AskChatGPT: return "ChatGPT";
    case Kind::DorvuNote: return i18nc("Voice actions", "Notes");
    case Kind::Reminder: return i18nc("Voice actions", "Reminders");
    case Kind::Spotify:
      // Only Play shows its item type: a `kind` of "playlist" gives "Spotify playlist".
      return spotify.verb == Verb::Play ? i18nc("Voice actions", "Spotify %1", spotify.kind) : "Spotify";
    case Kind::QuitNamedApps: return i18nc("Voice actions", "Named apps");
  }
  return {};
}

// Neither switch has a default, so a compiler that checks enum switches can point out a new kind
// or verb without an icon. A value outside the enums gives an empty string.
std::string VoiceActionTarget::symbolName() const {
  switch (kind) {
    case Kind::Application: return "app";
    case Kind::Folder: return "folder";
    case Kind::Url: return "globe";
    case Kind::Shortcut: return "square.stack.3d.up";
    case Kind::AppendNote: return "note.text";
    case Kind::WebSearch: return "magnifyingglass";
    case Kind::AskClaude: return "bubble.left";
    case Kind::AskChatGPT: return "bubble.left.and.bubble.right";
    case Kind::DorvuNote: return "checklist";
    case Kind::Reminder: return "bell";
    case Kind::Spotify:
      switch (spotify.verb) {
        case Verb::Play: return "music.note";
        case Verb::Resume: return "play.fill";
        case Verb::Pause: return "pause.fill";
        case Verb::Next: return "forward.fill";
        case Verb::Previous: return "backward.fill";
        case Verb::NowPlaying: return "music.note.list";
      }
      break;
    case Kind::QuitApp:
    case Kind::QuitNamedApps: return "xmark.app";
  }
  return {};
}

std::string VoiceActionTarget::effect() const {
  switch (kind) {
    case Kind::Application:
    case Kind::Folder:
    case Kind::Url: return i18nc("Voice actions", "Opens %1", summary());
    case Kind::Shortcut: return i18nc("Voice actions", "Runs %1", summary());
    case Kind::AppendNote: return i18nc("Voice actions", "Writes to %1", summary());
    case Kind::WebSearch: return i18nc("Voice actions", "Searches the web");
    case Kind::AskClaude: return i18nc("Voice actions", "Asks Claude");
    case Kind::AskChatGPT: return i18nc("Voice actions", "Asks ChatGPT");
    case Kind::DorvuNote: return i18nc("Voice actions", "Saves to Notes");
    case Kind::Reminder: return i18nc("Voice actions", "Adds a reminder");
    case Kind::Spotify:
      switch (spotify.verb) {
        case Verb::Play: return i18nc("Voice actions", "Plays a Spotify %1", spotify.kind);
        case Verb::Resume: return i18nc("Voice actions", "Resumes Spotify");
        case Verb::Pause: return i18nc("Voice actions", "Pauses Spotify");
        case Verb::Next: return i18nc("Voice actions", "Skips to the next track");
        case Verb::Previous: return i18nc("Voice actions", "Goes back a track");
        case Verb::NowPlaying: return i18nc("Voice actions", "Shows what's playing");
      }
      break;
    case Kind::QuitApp: return i18nc("Voice actions", "Quits %1", summary());
    case Kind::QuitNamedApps: return i18nc("Voice actions", "Quits the apps you name");
  }
  return {};
}

// Replaces the sentence for six kinds when no text is taken: WebSearch gives "Opens the search
// page" instead of "Searches the web". The kinds in the default read the same either way,
// QuitNamedApps included, although it is one that uses spoken text.
std::string VoiceActionTarget::effect(bool takesText) const {
  if (takesText) return effect();
  switch (kind) {
    case Kind::AppendNote: return i18nc("Voice actions", "Opens %1", summary());
    case Kind::WebSearch: return i18nc("Voice actions", "Opens the search page");
    case Kind::AskClaude: return i18nc("Voice actions", "Opens Claude");
    case Kind::AskChatGPT: return i18nc("Voice actions", "Opens ChatGPT");
    case Kind::DorvuNote: return i18nc("Voice actions", "Opens Notes");
    case Kind::Reminder: return i18nc("Voice actions", "Opens Reminders");
    default: return effect();
  }
}

// Only the first target counts: a folder followed by Spotify falls under Opening, the reverse
// order under Music. The empty list must be caught first, because front() on it is undefined.
// Application, Folder, Url and Shortcut take the default.
VoiceActionGroup voiceActionGroupOf(const std::vector<VoiceActionTarget>& targets) {
  if (targets.empty()) return VoiceActionGroup::Opening;
  switch (targets.front().kind) {
    case Kind::Spotify: return VoiceActionGroup::Music;
    case Kind::AppendNote:
    case Kind::DorvuNote:
    case Kind::Reminder: return VoiceActionGroup::Capture;
    case Kind::WebSearch:
    case Kind::AskClaude:
    case Kind::AskChatGPT: return VoiceActionGroup::AskAnything;
    case Kind::QuitApp:
    case Kind::QuitNamedApps: return VoiceActionGroup::Apps;
    default: return VoiceActionGroup::Opening;
  }
}

std::string voiceActionGroupTitle(VoiceActionGroup group) {
  switch (group) {
    case VoiceActionGroup::Music: return i18nc("Voice actions group", "MUSIC");
    case VoiceActionGroup::Capture: return i18nc("Voice actions group", "NOTES & REMINDERS");
    case VoiceActionGroup::AskAnything: return i18nc("Voice actions group", "SEARCH & ASK");
    case VoiceActionGroup::Opening: return i18nc("Voice actions group", "OPENS THINGS");
    case VoiceActionGroup::Apps: return i18nc("Voice actions group", "APPS");
  }
  return {};
}

// These texts tell the user what leaves the computer and what Local Mode blocks, so a change to
// that behaviour has to be carried over here.
std::string voiceActionGroupBlurb(VoiceActionGroup group) {
  switch (group) {
    case VoiceActionGroup::Music:
      return i18nc("Voice actions group",
                   "Controls Spotify on your computer. No login, nothing through Spotify's servers.");
    case VoiceActionGroup::Capture:
      return i18nc("Voice actions group",
                   "Catches a thought without leaving what you're doing. Notes stay on your computer.");
    case VoiceActionGroup::AskAnything:
      return i18nc("Voice actions group",
                   "The only phrases that leave your computer, which is why Local Mode blocks them.");
    case VoiceActionGroup::Opening:
      return i18nc("Voice actions group", "Opens apps, folders, links and Shortcuts. One phrase can open several.");
    case VoiceActionGroup::Apps:
      return i18nc("Voice actions group",
                   "Closes any app you name, politely, so anything unsaved still gets asked about.");
  }
  return {};
}

// Reports one permission at most, and the order decides: for a folder, a Spotify target and a
// reminder the answer is Spotify, and the reminder is not looked at.
std::optional<PermissionKind> neededPermission(const std::vector<VoiceActionTarget>& targets) {
  for (const auto& t : targets) {
    if (t.kind == Kind::Reminder) return PermissionKind::Reminders;
    if (t.kind == Kind::Spotify) return PermissionKind::Spotify;
  }
  return std::nullopt;
}

}  // namespace dorvu
