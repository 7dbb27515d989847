#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/interface_text.h"
#include "storage/voice_action_store.h"
#include "voiceactions/voice_action_matcher.h"

namespace dorvu {

// How the edit sheet turns what is typed into a stored phrase and back: a slot marker at the end
// of a phrase ("{text}", "…" or "...") means the words said after it are passed on.
namespace VoiceActionPhrase {

struct Split {
  std::string words;
  bool takesText = false;
  bool operator==(const Split&) const = default;
};
// Trims, and takes one slot marker off the end.
Split split(std::string_view text);
// The words part with " {text}" when it takes text; empty when no words are left.
std::string storedPhrase(std::string_view text, bool takesText);

// An alias as edited: `ownSlot` none follows the phrase's choice; set, it keeps its own.
struct EditableAlias {
  std::string words;
  std::optional<bool> ownSlot;
  bool operator==(const EditableAlias&) const = default;
};
std::vector<EditableAlias> editableAliases(const std::vector<std::string>& stored, bool phraseTakesText);
// Empty aliases are dropped; a marker typed into an alias is removed and does not count.
std::vector<std::string> storedAliases(const std::vector<EditableAlias>& aliases, bool phraseTakesText);

}  // namespace VoiceActionPhrase

// A Spotify item from its link: a "spotify:kind:id" uri or a web player link on `webHost`,
// with an "intl-xx" part before the kind allowed. None for anything else.
struct SpotifyLink {
  std::string uri, kind;
  bool operator==(const SpotifyLink&) const = default;
};
inline constexpr std::string_view kSpotifyWebHost = "open.spotify.com";
std::optional<SpotifyLink> parseSpotifyLink(std::string_view text, std::string_view webHost = kSpotifyWebHost);

// A text shortcut of the personal dictionary, as far as a phrase conflict cares: its term and
// every form it answers to (the term, then the aliases). Only enabled entries with a
// replacement are text shortcuts.
struct TextShortcut {
  std::string term;
  std::vector<std::string> forms;
};
// The term of the first text shortcut whose words are the phrase's trigger words.
std::optional<std::string> textShortcutConflict(std::string_view phrase, const std::vector<TextShortcut>& shortcuts);

// The state and the operations of the sheet in which a voice action is made or changed, with
// its target list. It stores nothing: `save()` hands the finished action back.
class VoiceActionEditor {
 public:
  enum class PendingInput { Link, SpotifyLink, Shortcut };

  struct Inputs {
    std::optional<VoiceAction> editing;  // none: a new action
    // Another stored action that answers the phrase, leaving out the given id.
    std::function<std::optional<VoiceAction>(const std::string& phrase, const std::optional<Uuid>& excluding)> conflict;
    std::function<std::optional<std::string>(const std::string& phrase)> textShortcutConflict;
    std::function<double()> now;  // seconds since 2001, for a new action's creation date
  };

  // One entry of the add menu. `target` is added at once; otherwise `input` opens the field or
  // `chooser` names the file panel to run.
  enum class Chooser { OpenApp, QuitApp, Folder, NotesFile };
  struct MenuItem {
    std::string title;
    std::optional<VoiceActionTarget> target;
    std::optional<PendingInput> input;
    std::optional<Chooser> chooser;
    bool disabled = false;
  };
  struct MenuSection {
    std::string title;
    std::vector<MenuItem> items;
    std::string submenu;  // the items sit in a submenu of this name; empty: directly in the section
  };

  explicit VoiceActionEditor(Inputs inputs);

  bool isEditing() const { return m_in.editing.has_value(); }
  std::optional<Uuid> editingID() const { return m_in.editing ? std::optional<Uuid>(m_in.editing->id) : std::nullopt; }
  std::string title() const {
    return isEditing() ? i18nc("Window title", "Edit voice action") : i18nc("Window title", "New voice action");
  }
  bool showsOffNotice() const { return isEditing() && !enabled; }

  // The phrase field: a slot marker typed at its end is taken off and ticks the check box.
  void setPhrase(const std::string& text);
  // None, or the warning under the phrase; another action's conflict comes before a shortcut's.
  std::optional<std::string> conflictWarning() const;

  bool showsAliasSection() const { return showsAliases || !aliases.empty(); }
  void revealAliases();
  void addAlias();
  void removeAlias(size_t index);
  void setAlias(size_t index, const std::string& words);

  void addTarget(const VoiceActionTarget& target);
  void removeTarget(size_t index);
  std::string addMenuTitle() const {
    return targets.empty() ? i18nc("Button", "Add an action") : i18nc("Button", "Add another action");
  }
  bool showsTargetHint() const { return targets.empty() && !pending; }
  std::vector<MenuSection> menu() const;

  void beginInput(PendingInput kind);
  void cancelInput();
  void setInput(const std::string& text);
  bool canSubmitInput() const;
  void submitInput();
  static std::string fieldLabel(PendingInput kind);
  static std::string fieldPlaceholder(PendingInput kind);

  // An app chosen in the panel (its desktop id and name); one that may never be quit adds nothing.
  void chosenApp(const std::string& id, const std::string& name, bool toQuit);

  bool canSave() const;
  // The finished action, or none while it cannot be saved.
  std::optional<VoiceAction> save() const;

  std::string phrase;
  std::vector<VoiceActionPhrase::EditableAlias> aliases;
  std::vector<VoiceActionTarget> targets;
  bool enabled = true;
  bool takesText = false;
  bool showsAliases = false;
  std::optional<PendingInput> pending;
  std::string input;
  bool inputRejected = false;

 private:
  bool hasTarget(const VoiceActionTarget& t) const;
  Inputs m_in;
};

// The panes of the desktop's settings that an action can open: each pane has a desktop entry of
// its own, so it is opened as an application.
struct SettingsPane {
  std::string name, desktopID;  // the name in the interface's language
};
std::vector<SettingsPane> settingsPanes();

}  // namespace dorvu

namespace dorvu::VoiceCommandsIntro {

// One line of the introduction card: the first target's symbol and the phrase in quotes.
struct Example {
  std::string symbol, text;
  bool operator==(const Example&) const = default;
};
inline constexpr size_t kShownExamples = 8;
// The first eight of the untouched commands, in store order.
std::vector<Example> examples(const std::vector<VoiceAction>& untouched);
// The card shows while the introduction is pending and untouched commands are left.
inline bool shows(bool pending, const std::vector<VoiceAction>& untouched) { return pending && !untouched.empty(); }

}  // namespace dorvu::VoiceCommandsIntro
