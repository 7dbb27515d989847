#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace dorvu {

// What Spotify is told to do.
struct SpotifyCommand {
  enum class Verb { Play, Resume, Pause, Next, Previous, NowPlaying };
  Verb verb = Verb::Resume;
  std::string uri, kind;  // Play only: the item and what it is ("playlist", "album")
  bool operator==(const SpotifyCommand&) const = default;
};

// One thing a voice action does, typed. The stored form is one JSON object with "type" and the
// payload keys as strings.
struct VoiceActionTarget {
  enum class Kind {
    Application,
    Folder,
    Url,
    Shortcut,
    AppendNote,
    WebSearch,
    AskClaude,
    AskChatGPT,
    DorvuNote,
    Reminder,
    Spotify,
    QuitApp,
    QuitNamedApps
  };
  Kind kind = Kind::Reminder;
  std::string bundleID, name;  // Application, QuitApp; `name` also Shortcut
  std::string path;            // Folder, AppendNote
  std::string url;             // Url
  SpotifyCommand spotify;      // Spotify
  bool operator==(const VoiceActionTarget&) const = default;

  static VoiceActionTarget application(std::string bundleID, std::string name);
  static VoiceActionTarget folder(std::string path);
  static VoiceActionTarget link(std::string url);
  static VoiceActionTarget shortcut(std::string name);
  static VoiceActionTarget appendNote(std::string path);
  static VoiceActionTarget quitApp(std::string bundleID, std::string name);
  static VoiceActionTarget of(Kind kind);
  static VoiceActionTarget ofSpotify(SpotifyCommand command);

  static const char* kindName(Kind kind);  // the stored "type"
  static std::optional<Kind> kindNamed(std::string_view type);

  // None when "type" names no kind (a later version's target), a payload key is missing or not
  // a string, or Spotify's "command" is none of its verbs.
  static std::optional<VoiceActionTarget> fromJSON(const nlohmann::json& object);
  nlohmann::json toJSON() const;
  // The readable targets of a stored list, in order; the others are left out.
  static std::vector<VoiceActionTarget> listFromJSON(const nlohmann::json& array);
  static nlohmann::json listToJSON(const std::vector<VoiceActionTarget>& targets);

  // The short name of the target ("Mail", "Reminders", the host of a link).
  std::string summary() const;
  // The name of the target's icon in the interface kit's symbol set.
  std::string symbolName() const;
  // What the target does with the spoken text; without text, the targets that would use it open
  // their page instead.
  std::string effect() const;
  std::string effect(bool takesText) const;
  // Targets that do something with the words said after the phrase.
  static bool usesSpokenText(Kind kind);
};

// The sections of the voice actions page; an action belongs to the section of its first target.
enum class VoiceActionGroup { Music, Capture, AskAnything, Opening, Apps };
VoiceActionGroup voiceActionGroupOf(const std::vector<VoiceActionTarget>& targets);
std::string voiceActionGroupTitle(VoiceActionGroup group);
std::string voiceActionGroupBlurb(VoiceActionGroup group);

// The permission an action's targets need: the first reminder or Spotify target decides.
enum class PermissionKind { Reminders, Spotify };
std::optional<PermissionKind> neededPermission(const std::vector<VoiceActionTarget>& targets);

}  // namespace dorvu
