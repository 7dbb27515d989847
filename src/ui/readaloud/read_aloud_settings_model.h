#pragma once

#include <optional>
#include <string>
#include <vector>

#include "readaloud/eleven_labs.h"

// The read-aloud settings as plain values: what each row shows for the settings, the key's
// state, the voices list and the notes of the moment. Made anew from its inputs; no Qt.
namespace dorvu::ui {

enum class ReadAloudKeyState { unknown, missing, saved, unreadable };

// Where the voice on this computer stands.
struct LocalVoiceStatus {
  enum class Kind { system, ready, notInstalled, downloading, failed };
  Kind kind = Kind::system;
  std::string engineName;  // "Kokoro"
  std::string detail;      // downloading: the progress; failed: the reason
  std::string size;        // notInstalled: the download's size ("330 MB")
  // The languages its voices on this computer read ("English", "Spanish"); none: English.
  std::vector<std::string> readyLanguages;
  // The language of the voice the row is about ("Japanese"): the one whose download runs or failed.
  std::string language;
  // Whether eSpeak NG, the system voice the others fall back on, is on the computer.
  bool systemVoiceInstalled = true;
  bool operator==(const LocalVoiceStatus&) const = default;
};

struct ReadAloudSettingsInputs {
  std::string shortcutDisplay;  // empty: no read-aloud shortcut
  bool canOpenPrivacy = false;
  // Settings.
  std::string provider = "mac";
  std::string voiceID = "EXAVITQu4vr4xnSDxMaL";
  std::string model = "eleven_flash_v2_5";
  double speed = 1.0;
  std::string translateTo;
  bool localMode = false;
  std::string localVoice = "kokoro";  // "system" or an engine's raw name
  std::string output;                 // a sink's stable name; empty: the default output
  // The moment's view state.
  ReadAloudKeyState keyState = ReadAloudKeyState::unknown;
  std::vector<readaloud::ElevenLabs::Voice> voices;
  std::optional<std::string> voicesNote;
  std::optional<std::string> sampleNote;
  LocalVoiceStatus localStatus;
  struct Output {
    std::string name;         // stable name
    std::string description;  // what the user reads
  };
  // Nothing until the sound server has listed them (it may not answer): a chosen output is then
  // not called disconnected.
  std::optional<std::vector<Output>> outputs;
};

struct ReadAloudChoice {
  std::string value;
  std::string title;
  bool selected = false;
  bool operator==(const ReadAloudChoice&) const = default;
};

struct ReadAloudRow {
  enum class Id { voice, localVoice, output, localModeNotice, readIn, apiKey, cloudVoice, model, speed };
  Id id;
  std::string title;
  std::optional<std::string> subtitle;
  bool subtitleIsProblem = false;
  bool operator==(const ReadAloudRow&) const = default;
};

struct ReadAloudSettingsContent {
  std::string title;  // the section heading, "Read aloud"
  std::vector<ReadAloudRow> rows;
  std::optional<std::string> costNote;  // under the cloud rows
  std::vector<ReadAloudChoice> providers;
  std::vector<ReadAloudChoice> languages;
  std::vector<ReadAloudChoice> localVoices;
  std::vector<ReadAloudChoice> outputs;
  std::vector<ReadAloudChoice> recommendedVoices;
  std::vector<ReadAloudChoice> ownVoices;  // empty: no "Your voices" section
  std::vector<ReadAloudChoice> models;
  std::string keyPlaceholder;
  std::string speedText;
  bool showsSampleOnVoiceRow = false;
  bool showsOpenPrivacy = false;
  // The voice on this computer: the button under its row, if any ("Download", "Try Again").
  std::optional<std::string> localVoiceButton;

  static ReadAloudSettingsContent make(const ReadAloudSettingsInputs& in);
  const ReadAloudRow* row(ReadAloudRow::Id id) const;
};

// The texts of the section.
std::string readAloudHint(const std::string& shortcutDisplay);
std::string readAloudKeyNote(ReadAloudKeyState state);
std::string readAloudCostNote(const std::string& model, bool localMode);
// The user's own voices without the starters, and the current choice when it is in neither list.
std::vector<readaloud::ElevenLabs::Voice> ownVoiceOptions(const std::vector<readaloud::ElevenLabs::Voice>& voices,
                                                          const std::string& voiceID);
// The speed as the Speed row shows it: "1.00×".
std::string speedText(double speed);
// Whether Save may run for what the key field holds.
bool canSaveKey(const std::string& keyField);

}  // namespace dorvu::ui
