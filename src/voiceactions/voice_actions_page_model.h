#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "storage/voice_action_store.h"
#include "voiceactions/voice_action_runner.h"

// What the Voice Actions page and its cards show, as plain values: the sections (the user's own
// actions, then the examples by group), the search that appears once the list is long, and each
// card's title, line, icon and tooltip. The widgets draw these and send the card's three actions
// (toggle, edit, delete) back to the store.
namespace dorvu::VoiceActionsPage {

// The search field is offered from this many actions on.
inline constexpr size_t kSearchFrom = 13;

struct Card {
  Uuid id;
  std::string title;     // the phrase as shown ("sök efter …")
  std::string subtitle;  // what it does, or what is missing
  bool subtitleIsProblem = false;
  bool dimmed = false;  // switched off
  bool enabled = true;
  std::string symbol;                        // the first target's symbol, "bolt" without targets
  std::optional<std::string> applicationID;  // the first target's application, for its icon
  std::string help;                          // the tooltip
  std::string toggleLabel;
  std::string toggleMenuTitle;  // "Disable" or "Enable"
};

struct Section {
  std::optional<VoiceActionGroup> group;  // none: the user's own actions
  std::string title, note;
  std::optional<int> count;  // shown beside the title; none for an empty "YOURS"
  std::vector<Card> cards;
  std::optional<std::string> hint;  // under the "OPENS THINGS" examples
};

struct Content {
  bool showsSearch = false;
  std::string activeQuery;
  bool empty = false;      // "No voice actions yet"
  bool noMatches = false;  // "No matches"
  std::vector<Section> sections;
  bool anyActionUsed = false;
};

using Problems = std::map<Uuid, std::vector<VoiceActionRunner::Problem>>;

std::string activeQuery(size_t actionCount, const std::string& search);
bool matches(const VoiceAction& action, const std::string& query);
Card card(const VoiceAction& action, const std::vector<VoiceActionRunner::Problem>& problems);
std::string cardSummary(const VoiceAction& action, const std::vector<VoiceActionRunner::Problem>& problems);
Content content(const std::vector<VoiceAction>& actions, const std::string& search, const Problems& problems);
// "Delete “sök efter {text}”?" with the phrase on one line and at most 40 characters.
std::string deleteQuestion(const VoiceAction& action);
std::optional<std::string> closeHint(const std::vector<VoiceAction>& actions, const std::vector<VoiceAction>& examples);

}  // namespace dorvu::VoiceActionsPage
