#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/log_sink.h"
#include "platform/uuid.h"
#include "storage/setting_keys.h"
#include "storage/voice_action_target.h"

namespace dorvu {

class UserDefaults;

// One spoken command as stored: a phrase (which may end in the slot "{text}"), its aliases and
// its targets. The targets are kept as their stored JSON objects, so that a target a later
// version wrote survives this one's saves; `typedTargets()` gives the ones this version knows.
struct VoiceAction {
  using Target = VoiceActionTarget;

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

  std::vector<Target> typedTargets() const { return Target::listFromJSON(targets); }
  void setTargets(const std::vector<Target>& typed) { targets = Target::listToJSON(typed); }
  // The phrase and its aliases, leaving out the blank ones; kept as stored.
  std::vector<std::string> allPhrases() const;
  // The phrase as the views show it: one that takes text ends in " …" instead of "{text}".
  std::string displayPhrase() const;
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
  // The actions that are on, have a phrase or alias that is not blank and at least one target,
  // in stored order: the ones a dictation can trigger.
  std::vector<VoiceAction> runnableActions() const;
  // One more use at `at` (seconds since 2001); nothing when the id is not found.
  void markUsed(const Uuid& id, double at);
  void load();
  void save();
  void add(VoiceAction action);
  // Replaces the action with the same id; an edited example stays one only while its targets are
  // unchanged. Nothing when the id is not found.
  void update(VoiceAction action);
  // Deletes an action for good; a seeded one is not offered again.
  void remove(const Uuid& id);
  // Switches an action on or off on the user's behalf, and remembers that the user did.
  void toggle(const Uuid& id);
  // The first action whose phrase or an alias triggers on the same words as `phrase`, both taking
  // the words said after them or neither.
  std::optional<VoiceAction> conflict(std::string_view phrase, const std::optional<Uuid>& excluding) const;

  // `changed` runs after every saved change of the list. The id removes it again.
  uint64_t observe(std::function<void()> changed);
  void removeObserver(uint64_t id);

  // The seeded built-in commands still off that the user never switched, in stored order.
  std::vector<VoiceAction> untouchedOffExamples() const;
  // Switches all of those on with one save, without marking them as switched by the user.
  void turnOnUntouchedExamples();

  // Once per installation, and only while the user has no actions: one example per installed
  // application (`installed` answers for a bundle identifier), plus the start-of-day example
  // when Calendar is among them. Switched on for a new user only. `language` is the dictation
  // language; the examples of the interface's language (`interfaceLanguage`, none when empty)
  // follow when it is another.
  void seedExamplesIfNeeded(const std::string& language, bool isNewUser,
                            const std::function<bool(const std::string& bundleID)>& installed,
                            std::chrono::system_clock::time_point now, const std::string& interfaceLanguage = {});
  // The examples of installed applications, in table order, ready to store.
  static std::vector<VoiceAction> exampleActions(const std::string& language, bool isNewUser,
                                                 const std::function<bool(const std::string& bundleID)>& installed,
                                                 double now, const std::string& interfaceLanguage = {});

  // Offers the built-in commands not offered before, switched on for a new user; for a user who
  // finished the first-run guide they come switched off and the introduction becomes pending.
  // The commands come in the dictation language's phrases and, when the interface's language
  // (none when empty) is another, in its phrases too; a command offered in one language is still
  // offered in a language the user takes up later. Nothing the user has is replaced.
  void seedBuiltInsIfNeeded(const std::string& language, bool isNewUser, bool spotifyInstalled,
                            std::chrono::system_clock::time_point now, const std::string& interfaceLanguage = {});

  // The dictation language was chosen (the first-run guide's language step): its commands and
  // app examples are offered as the seeding offers them. For a new user they come switched on,
  // and the seeded phrases of the other tables (the launch's language, when it was another) are
  // switched off, so that an untouched list speaks the chosen language and the interface's.
  // Phrases the user switched or edited keep their state.
  void followChosenLanguage(const std::string& language, bool isNewUser, bool spotifyInstalled,
                            const std::function<bool(const std::string& bundleID)>& installed,
                            std::chrono::system_clock::time_point now, const std::string& interfaceLanguage = {});

  // Seeded examples that carry a built-in's phrase gain the aliases a later version gave it, in
  // order, unless they have one already or another action triggers on it. Nothing is removed,
  // and the user's own actions are never touched. Saves once when anything changed.
  void addNewBuiltInAliases(const std::vector<VoiceAction>& builtIns);

  // Every built-in phrase of the three languages, Spotify's included.
  static const std::set<std::string>& builtInPhrases();
  // The language ("sv", "no", "en") of the built-in command or app example whose phrase or alias
  // this is; empty for any other phrase.
  static std::string languageOfPhrase(const std::string& phrase);

 private:
  // The action with the aliases another action triggers on left out; none when its phrase is
  // taken.
  std::optional<VoiceAction> freeOfConflicts(VoiceAction action) const;
  static std::vector<VoiceAction> examplesOfTable(const std::string& table, bool isNewUser,
                                                  const std::function<bool(const std::string& bundleID)>& installed,
                                                  double now);
  // The built-ins offered so far as "<key>.<table>"; worked out from the plain keys of `seeded`
  // and the stored actions when an earlier version recorded them.
  std::set<std::string> offeredBuiltIns(const std::set<std::string>& seeded) const;

  UserDefaults& m_defaults;
  LogSink m_log;
  std::vector<VoiceAction> m_actions;
  std::map<uint64_t, std::function<void()>> m_observers;
  uint64_t m_nextObserver = 1;
};

}  // namespace dorvu
