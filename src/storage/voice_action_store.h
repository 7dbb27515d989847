#pragma once

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/log_sink.h"
#include "platform/uuid.h"
#include "storage/setting_keys.h"

namespace dorvu {

class UserDefaults;

// One spoken command as stored: a phrase (which may end in the slot "{text}"), its aliases and
// its targets. The targets are kept as their stored JSON objects: this store only seeds, lists
// and switches actions; carrying them out belongs to the runner.
struct VoiceAction {
  Uuid id;
  std::string phrase;
  std::vector<std::string> aliases;
  nlohmann::json targets = nlohmann::json::array();
  bool enabled = true;
  bool isSeededExample = false;
  double createdAt = 0;  // seconds since 2001-01-01 (the stored form's reference date)
  std::optional<double> lastUsedAt;
  int64_t useCount = 0;

  // A record of the stored form; none when a required key is missing or a value has the wrong
  // type.
  static std::optional<VoiceAction> fromJSON(const nlohmann::json& record, double now);
  static double referenceSeconds(std::chrono::system_clock::time_point t);
  nlohmann::json toJSON() const;
};

// The words of a text: maximal runs of letters, digits, "-" and "_", lower-cased, in order.
std::vector<std::string> voicePhraseWords(std::string_view text);

// A phrase reduced to what the matcher compares: its words and whether it takes text after them.
struct VoiceTrigger {
  std::vector<std::string> words;
  bool takesText = false;
  bool operator==(const VoiceTrigger&) const = default;
  // None when "{text}" stands anywhere but at the end, or no words remain.
  static std::optional<VoiceTrigger> of(std::string_view phrase);
};

// The user's voice actions, kept as JSON under "voiceActionsV1" in the user defaults, with the
// marks of the seeding and of the actions the user switched. Main thread only.
class VoiceActionStore {
 public:
  static constexpr const char* kActionsKey = settings::kVoiceActionsV1.name.data();

  VoiceActionStore(UserDefaults& defaults, LogSink log = {});

  const std::vector<VoiceAction>& actions() const { return m_actions; }
  void load();
  void save();
  void add(VoiceAction action);
  // Switches an action on or off on the user's behalf, and remembers that the user did.
  void toggle(const Uuid& id);
  // The first action whose phrase or an alias triggers on the same words as `phrase`.
  std::optional<VoiceAction> conflict(std::string_view phrase, const std::optional<Uuid>& excluding) const;

  // The seeded built-in commands still off that the user never switched, in stored order.
  std::vector<VoiceAction> untouchedOffExamples() const;

  // Offers the built-in commands not offered before, switched on for a new user; for a user who
  // finished the first-run guide they come switched off and the introduction becomes pending.
  void seedBuiltInsIfNeeded(const std::string& language, bool isNewUser, bool spotifyInstalled,
                            std::chrono::system_clock::time_point now);

  // Every built-in phrase of the three languages, Spotify's included.
  static const std::set<std::string>& builtInPhrases();

 private:
  UserDefaults& m_defaults;
  LogSink m_log;
  std::vector<VoiceAction> m_actions;
};

}  // namespace dorvu
