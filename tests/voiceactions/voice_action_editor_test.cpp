/*
 * Checks the editor behind the voice action sheet by calling its setters and reading back its
 * fields, menu, warnings and saved action, along with the phrase and Spotify link parsing and the
 * examples of an intro. Sheet builds an editor whose conflict callbacks search lists held in the
 * same object and whose clock stands still at 1000. A test changes the sheet with calls such as
 * setPhrase, addTarget and addAlias and then saves. Saving yields an action only when there are
 * both words and a target.
 */
#include "voiceactions/voice_action_editor.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "voiceactions/app_quitter.h"

namespace dorvu {
namespace {

using Kind = VoiceActionTarget::Kind;
using T = VoiceActionTarget;
using Editor = VoiceActionEditor;
using Pending = Editor::PendingInput;

// Gives each action a fresh random id, so two actions with the same phrase still count as
// different ones in the conflict check.
VoiceAction make(std::string phrase, std::vector<T> targets, std::vector<std::string> aliases = {}) {
  VoiceAction a;
  a.id = Uuid::random();
  a.phrase = std::move(phrase);
  a.aliases = std::move(aliases);
  a.setTargets(targets);
  return a;
}

// A sheet over a small stored list, with the store's own conflict rule.
struct Sheet {
  explicit Sheet(std::optional<VoiceAction> editing = std::nullopt, std::vector<VoiceAction> stored = {},
                 std::vector<TextShortcut> shortcuts = {})
      : stored(std::move(stored)), shortcuts(std::move(shortcuts)), editor(inputs(std::move(editing))) {}

  // The callbacks capture this, so a Sheet must stay where it was built: a copied or moved one
  // would still search the lists of the old object.
  Editor::Inputs inputs(std::optional<VoiceAction> editing) {
    Editor::Inputs in;
    in.editing = std::move(editing);
    in.conflict = [this](const std::string& phrase,
                         const std::optional<Uuid>& excluding) -> std::optional<VoiceAction> {
      const auto wanted = VoiceTrigger::of(phrase);
      // Blank phrases form no trigger and conflict with nothing. Without this return, the empty
      // optional would equal that of a stored phrase that forms no trigger either.
      if (!wanted) return std::nullopt;
      for (const auto& a : stored) {
        // Skipped by id and not by phrase, so another action with the very same phrase is still
        // reported.
        if (excluding && a.id == *excluding) continue;
        for (const auto& p : a.allPhrases())
          if (VoiceTrigger::of(p) == wanted) return a;
      }
      return std::nullopt;
    };
    in.textShortcutConflict = [this](const std::string& phrase) { return textShortcutConflict(phrase, shortcuts); };
    in.now = [] { return 1000.0; };
    return in;
  }

  // Both lists must stay declared above editor. Members are built in declaration order, and the
  // callbacks made while editor is built refer to these lists.
  std::vector<VoiceAction> stored;
  std::vector<TextShortcut> shortcuts;
  Editor editor;
};

// Builds the menu anew on each call, so the item reflects the targets at that moment. A title that
// is absent gives nullopt, so callers that dereference the result rely on the title being there.
std::optional<Editor::MenuItem> item(const Editor& e, const std::string& title) {
  for (const auto& s : e.menu())
    for (const auto& i : s.items)
      if (i.title == title) return i;
  return std::nullopt;
}

// Unlike item, this fails the test on an unknown title. Returning just false would let
// EXPECT_FALSE(disabled(...)) pass for an entry that does not exist.
bool disabled(const Editor& e, const std::string& title) {
  for (const auto& s : e.menu())
    for (const auto& i : s.items)
      if (i.title == title) return i.disabled;
  ADD_FAILURE() << "no menu item " << title;
  return false;
}

TEST(VoiceActionPhraseTest, MarkersComeOffTheEndAndAliasesKeepTheirOwnSlot) {
  struct Case {
    const char* typed;
    std::string words;
    bool slot;
  };
  // A marker counts only at the end, written as {text} in upper or lower case, as the ellipsis
  // character or as three dots. In "sök {text} nu" it stays among the words and gives no slot.
  // "..." is nothing but a marker, so a slot is left without words.
  for (const Case& c : {Case{"anteckna {TEXT}", "anteckna", true},
                        {"  anteckna \u2026 ", "anteckna", true},
                        {"anteckna...", "anteckna", true},
                        {"öppna mejlen", "öppna mejlen", false},
                        {"sök {text} nu", "sök {text} nu", false},
                        {"...", "", true},
                        {"   ", "", false}}) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(VoiceActionPhrase::split(c.typed), (VoiceActionPhrase::Split{c.words, c.slot}));
  }
  // The flag decides about the slot, not the typed marker: true writes {text} in lower case, false
  // cuts it off. If no words are left the result is empty, even when a slot is asked for.
  EXPECT_EQ(VoiceActionPhrase::storedPhrase("Anteckna {Text}", true), "Anteckna {text}");
  EXPECT_EQ(VoiceActionPhrase::storedPhrase("anteckna {text}", false), "anteckna");
  EXPECT_EQ(VoiceActionPhrase::storedPhrase("...", true), "");

  // Loaded under a phrase without a slot: one alias follows it, one keeps its own slot.
  const auto editable = VoiceActionPhrase::editableAliases({"antekna", "antekna {text}"}, false);
  ASSERT_EQ(editable.size(), 2u);
  // An alias whose slot equals the phrase's is loaded as nullopt, meaning that it follows the
  // phrase. One that differs gets its own explicit value, here true, and is stored with {text}
  // although the phrase has no slot.
  EXPECT_EQ(editable[0], (VoiceActionPhrase::EditableAlias{"antekna", std::nullopt}));
  EXPECT_EQ(editable[1], (VoiceActionPhrase::EditableAlias{"antekna", true}));
  EXPECT_EQ(VoiceActionPhrase::storedAliases(editable, false), (std::vector<std::string>{"antekna", "antekna {text}"}));
  // A marker typed into a new alias is dropped; the alias follows the phrase; empty rows go.
  EXPECT_EQ(VoiceActionPhrase::storedAliases({{"antekna {text}", std::nullopt}, {"  ", std::nullopt}}, false),
            (std::vector<std::string>{"antekna"}));
  // The phrase has a slot this time, so an alias that follows it gains the marker.
  EXPECT_EQ(VoiceActionPhrase::storedAliases({{"notera", std::nullopt}}, true),
            (std::vector<std::string>{"notera {text}"}));
}

TEST(SpotifyLinkTest, UrisAndWebLinksOfTheSixKindsOnly) {
  struct Case {
    const char* text;
    std::optional<SpotifyLink> link;
  };
  // Scheme, host and kind match in any letter case and come out in lower case, while the id keeps
  // its own: "AbC1" stays as typed. A leading intl- segment is skipped and everything from ? or #
  // is cut. An id that is empty, holds a dash or is followed by another part is refused. The host
  // has to match as a whole, so a longer one that merely begins with it gives no link.
  const Case cases[] = {
      {"spotify:track:6rqhFgbbKwnb9MLmUQDhG6", SpotifyLink{"spotify:track:6rqhFgbbKwnb9MLmUQDhG6", "track"}},
      {"  SPOTIFY:Album:abc  ", SpotifyLink{"spotify:album:abc", "album"}},
      {"https://open.spotify.com/playlist/37i9dQZF1DX", SpotifyLink{"spotify:playlist:37i9dQZF1DX", "playlist"}},
      {"open.spotify.com/intl-sv/track/AbC1", SpotifyLink{"spotify:track:AbC1", "track"}},
      {"https://open.spotify.com/INTL-de/artist/0OdUW?si=xyz", SpotifyLink{"spotify:artist:0OdUW", "artist"}},
      {"https://OPEN.SPOTIFY.COM/episode/ep1#t", SpotifyLink{"spotify:episode:ep1", "episode"}},
      {"https://open.spotify.com/user/someone", std::nullopt},
      {"https://open.spotify.com/track/", std::nullopt},
      {"https://open.spotify.com/track/a-b", std::nullopt},
      {"https://example.com/track/abc", std::nullopt},
      {"https://open.spotify.com.evil.org/track/abc", std::nullopt},
      {"spotify:track:abc:extra", std::nullopt},
      {"spotify:genre:abc", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseSpotifyLink(c.text), c.link);
  }
}

TEST(VoiceActionEditorTest, ANewSheetStartsEmptyAndSavesOnlyWithWordsAndATarget) {
  Sheet s;
  auto& e = s.editor;
  EXPECT_EQ(e.title(), "New voice action");
  EXPECT_FALSE(e.isEditing());
  EXPECT_FALSE(e.showsAliasSection());
  EXPECT_EQ(e.addMenuTitle(), "Add an action");
  EXPECT_TRUE(e.showsTargetHint());
  EXPECT_FALSE(e.canSave());
  // An unfinished sheet gives nullopt and not a half-filled action, in step with canSave.
  EXPECT_EQ(e.save(), std::nullopt);

  // The typed marker is split off: the field keeps "Anteckna" with its capital letter and the box
  // is ticked. Saving joins the two again as "Anteckna {text}".
  e.setPhrase("Anteckna {Text}");
  EXPECT_EQ(e.phrase, "Anteckna");
  EXPECT_TRUE(e.takesText);
  EXPECT_FALSE(e.canSave()) << "no target yet";
  e.addTarget(T::of(Kind::DorvuNote));
  EXPECT_EQ(e.addMenuTitle(), "Add another action");
  EXPECT_FALSE(e.showsTargetHint());
  const auto saved = e.save();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->phrase, "Anteckna {text}");
  EXPECT_EQ(saved->createdAt, 1000.0);
  EXPECT_EQ(saved->useCount, 0);
  EXPECT_FALSE(saved->isSeededExample);
  EXPECT_TRUE(saved->enabled);

  // The note target is still there from above, so it is only the lack of words that blocks saving.
  // "..." asks for a slot but leaves no words either.
  for (const char* blank : {"   ", "..."}) {
    SCOPED_TRACE(blank);
    e.setPhrase(blank);
    EXPECT_FALSE(e.canSave());
  }
}

TEST(VoiceActionEditorTest, EditingKeepsWhatTheSheetDoesNotShow) {
  // The first alias has the same slot as the phrase and the second does not, which is why they
  // fare differently once the box is unticked.
  auto example = make("anteckna {text}", {T::of(Kind::DorvuNote)}, {"antekna {text}", "notera"});
  example.isSeededExample = true;
  example.enabled = false;
  example.useCount = 7;
  example.lastUsedAt = 55;
  example.createdAt = 12;
  // A target of a later version rides along unseen.
  example.targets.push_back({{"type", "teleport"}, {"where", "moon"}});
  Sheet s(example);
  auto& e = s.editor;
  EXPECT_EQ(e.title(), "Edit voice action");
  EXPECT_EQ(e.phrase, "anteckna");
  EXPECT_TRUE(e.takesText);
  EXPECT_TRUE(e.showsAliasSection());
  EXPECT_TRUE(e.showsOffNotice());
  // Two targets are stored but one is shown. The editor leaves out the type it doesn't know, and
  // save has to put it back, or editing the phrase would lose it.
  ASSERT_EQ(e.targets.size(), 1u);

  e.takesText = false;  // unticked: the phrase text stays
  EXPECT_EQ(e.phrase, "anteckna");
  const auto saved = e.save();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->id, example.id);
  EXPECT_EQ(saved->phrase, "anteckna");
  EXPECT_EQ(saved->aliases, (std::vector<std::string>{"antekna", "notera"}))
      << "the alias with the phrase's slot follows it; the one with its own choice keeps it";
  EXPECT_FALSE(saved->enabled);
  // Saving an edit clears the mark of a seeded example, while the off switch, the use count and
  // the dates stay. The creation time remains 12 and does not become the sheet's 1000.
  EXPECT_FALSE(saved->isSeededExample);
  EXPECT_EQ(saved->useCount, 7);
  EXPECT_EQ(saved->lastUsedAt, 55);
  EXPECT_EQ(saved->createdAt, 12);
  ASSERT_EQ(saved->targets.size(), 2u);
  EXPECT_EQ(saved->targets[1]["type"], "teleport");
}

TEST(VoiceActionEditorTest, AliasRowsOpenGrowAndFallBackToTheButton) {
  {
    Sheet s;
    auto& e = s.editor;
    // Opening the section gives one empty row to type in, so the addAlias that follows makes a
    // second one at index 1.
    e.revealAliases();
    ASSERT_EQ(e.aliases.size(), 1u);
    e.addAlias();
    e.setAlias(1, "öpna mejlen");
    // There are two rows here, and one when removeAlias(9) is called. An index past the end is
    // ignored; it neither adds a row nor fails.
    e.setAlias(5, "past the end");
    e.removeAlias(0);
    e.removeAlias(9);
    ASSERT_EQ(e.aliases.size(), 1u);
    // Removing row 0 moved the later row down from index 1 to 0.
    EXPECT_EQ(e.aliases[0].words, "öpna mejlen");
    e.removeAlias(0);
    EXPECT_TRUE(e.showsAliasSection()) << "opened by the button, it stays open";
  }
  // This section shows because aliases were loaded and not because the button opened it, so it
  // closes again with its last row.
  Sheet loaded(make("öppna mejlen", {T::application("thunderbird", "Mail")}, {"öpna mejlen"}));
  loaded.editor.removeAlias(0);
  EXPECT_FALSE(loaded.editor.showsAliasSection());
  loaded.editor.revealAliases();
  loaded.editor.addAlias();
  // The result can be read without a check, since the loaded action has both a phrase and a
  // target.
  EXPECT_EQ(loaded.editor.save()->aliases, std::vector<std::string>{}) << "empty rows are dropped";
}

TEST(VoiceActionEditorTest, ConflictsNameTheOtherActionBeforeATextShortcut) {
  const auto mail = make("öppna", {T::application("thunderbird", "Mail")});
  const auto search = make("sök efter {text}", {T::of(Kind::WebSearch)}, {"googla {text}"});
  // A shortcut is a name followed by the phrases that set it off. The warning gives the name: "med
  // vänlig hälsning" is reported as "mvh".
  const std::vector<TextShortcut> shortcuts = {{"Öppna", {"Öppna"}}, {"mvh", {"mvh", "med vänlig hälsning"}}};
  struct Case {
    const char* phrase;
    bool takesText;
    std::optional<std::string> warning;
  };
  // "öppna" without a slot is used by an action and by a shortcut, and the action is named. With
  // the box ticked, "ÖPPNA" no longer equals the action's trigger, so the shortcut is found, for
  // which the slot makes no difference. "googla" conflicts only with the box ticked, because the
  // stored alias has a slot, and the warning then shows the action's main phrase and not the
  // alias.
  const Case cases[] = {
      {"öppna", false, "\"öppna\" already uses this phrase. Only one of them can fire."},
      {"ÖPPNA", true, "The text shortcut \"Öppna\" uses this phrase, and it runs first. This action would never fire."},
      {"googla", true, "\"sök efter \u2026\" already uses this phrase. Only one of them can fire."},
      {"googla", false, std::nullopt},
      {"med vänlig hälsning", false,
       "The text shortcut \"mvh\" uses this phrase, and it runs first. This action would never fire."},
      {"   ", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phrase);
    Sheet s(std::nullopt, {mail, search}, shortcuts);
    s.editor.setPhrase(c.phrase);
    // Set by hand after the phrase, since no phrase in the table ends in a marker that would tick
    // the box.
    s.editor.takesText = c.takesText;
    EXPECT_EQ(s.editor.conflictWarning(), c.warning);
  }
  // The action being edited never conflicts with itself.
  Sheet self(mail, {mail, search});
  EXPECT_EQ(self.editor.conflictWarning(), std::nullopt);
}

TEST(VoiceActionEditorTest, TargetsFromTheMenuAndTheOneOfAKindItems) {
  Sheet s;
  auto& e = s.editor;
  // These five may each be in the list once; the menu entry is disabled while its target is there.
  for (const char* single : {"Search the Web", "Ask Claude", "Ask ChatGPT", "In Dorvu's Notes", "Sound"})
    EXPECT_FALSE(disabled(e, single)) << single;
  const auto web = item(e, "Search the Web");
  // An entry that can be added at once carries its target. The ones that need more carry a chooser
  // or an input instead, as the last checks of this test show.
  ASSERT_TRUE(web && web->target);
  e.addTarget(*web->target);
  EXPECT_TRUE(e.takesText) << "a web search takes the words said after the phrase";
  EXPECT_TRUE(disabled(e, "Search the Web"));
  e.addTarget(*item(e, "Sound")->target);
  EXPECT_TRUE(disabled(e, "Sound"));
  // Sound is stored as an ordinary application target. Other applications may be added twice, so
  // the rule for it can't rest on the kind of target alone.
  EXPECT_EQ(e.targets.back(), T::application("gnome-sound-panel", "Sound"));
  // Spotify's commands, folders and apps may come twice.
  e.addTarget(*item(e, "Play")->target);
  EXPECT_FALSE(disabled(e, "Play"));
  e.chosenApp("thunderbird", "Mail", false);
  e.chosenApp("thunderbird", "Mail", false);
  EXPECT_EQ(std::count(e.targets.begin(), e.targets.end(), T::application("thunderbird", "Mail")), 2);
  // Never quit: this program and the file manager.
  const size_t before = e.targets.size();
  // The last argument tells what the app was chosen for: true to quit it, false to open it. A
  // refused app adds nothing, so the size stays the same.
  for (const auto& never : AppQuitter::neverQuit()) e.chosenApp(never, "x", true);
  EXPECT_EQ(e.targets.size(), before);
  e.chosenApp("org.gnome.gedit", "Text Editor", true);
  EXPECT_EQ(e.targets.back(), T::quitApp("org.gnome.gedit", "Text Editor"));

  // Index 0 is the web search, the first target added, so its menu entry becomes available again.
  e.removeTarget(0);
  EXPECT_FALSE(disabled(e, "Search the Web"));
  EXPECT_TRUE(e.takesText) << "removing the target leaves the box ticked";
  EXPECT_EQ(item(e, "App\u2026")->chooser, Editor::Chooser::OpenApp);
  EXPECT_EQ(item(e, "Quit an App\u2026")->chooser, Editor::Chooser::QuitApp);
  EXPECT_EQ(item(e, "Run a Shortcut\u2026")->input, Pending::Shortcut);
}

TEST(VoiceActionEditorTest, TypedTargetsBecomeLinksSpotifyItemsOrShortcuts) {
  struct Case {
    Pending kind;
    const char* typed;
    std::optional<T> added;  // none: refused, the field stays open
  };
  const Case cases[] = {
      {Pending::Link, "example.org/path", T::link("https://example.org/path")},
      {Pending::Link, "ftp://files.example.org", T::link("ftp://files.example.org")},
      {Pending::Link, "https://open.spotify.com/track/abc",
       T::ofSpotify({SpotifyCommand::Verb::Play, "spotify:track:abc", "track"})},
      {Pending::SpotifyLink, " open.spotify.com/intl-sv/album/X1 ",
       T::ofSpotify({SpotifyCommand::Verb::Play, "spotify:album:X1", "album"})},
      {Pending::SpotifyLink, "https://open.spotify.com/user/me", std::nullopt},
      {Pending::Shortcut, "  Morgonrutin ", T::shortcut("Morgonrutin")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    Sheet s;
    auto& e = s.editor;
    e.beginInput(c.kind);
    e.setInput(c.typed);
    // This asks only whether something was typed. The refused user link passes here too and is
    // turned down by submitInput.
    ASSERT_TRUE(e.canSubmitInput());
    e.submitInput();
    if (c.added) {
      ASSERT_EQ(e.targets.size(), 1u);
      EXPECT_EQ(e.targets[0], *c.added);
      EXPECT_EQ(e.pending, std::nullopt);
      EXPECT_EQ(e.input, "");
    } else {
      EXPECT_TRUE(e.targets.empty());
      EXPECT_TRUE(e.inputRejected);
      EXPECT_EQ(e.pending, c.kind);
      EXPECT_EQ(e.input, c.typed) << "the typed text stays";
      e.setInput(std::string(c.typed) + "x");
      EXPECT_FALSE(e.inputRejected) << "typing clears the warning";
    }
  }
  // Blank input is different from a refused link: it can't be submitted at all, and submitInput
  // leaves the field open until cancelInput closes it.
  Sheet blanks;
  blanks.editor.beginInput(Pending::Link);
  blanks.editor.setInput("   ");
  EXPECT_FALSE(blanks.editor.canSubmitInput());
  blanks.editor.submitInput();
  EXPECT_EQ(blanks.editor.pending, Pending::Link);
  blanks.editor.cancelInput();
  EXPECT_EQ(blanks.editor.pending, std::nullopt);
  EXPECT_TRUE(blanks.editor.targets.empty());
}

TEST(VoiceCommandsIntroTest, EightExamplesWithTheFirstTargetsSymbol) {
  std::vector<VoiceAction> untouched;
  untouched.push_back(make("sök efter {text}", {T::of(Kind::WebSearch), T::of(Kind::Reminder)}));
  untouched.push_back(make("tyst", {}));
  untouched.push_back(make("{text}", {T::of(Kind::DorvuNote)}));
  // Makes ten actions with the three above, two more than the list shows. Index 7 is therefore the
  // fifth of these, "extra 4".
  for (int i = 0; i < 7; ++i) untouched.push_back(make("extra " + std::to_string(i), {T::of(Kind::DorvuNote)}));
  const auto examples = VoiceCommandsIntro::examples(untouched);
  ASSERT_EQ(examples.size(), 8u);
  // The first target picks the symbol, so the reminder behind the web search has no say. An action
  // without targets gets the bolt.
  EXPECT_EQ(examples[0], (VoiceCommandsIntro::Example{"magnifyingglass", "\u201Csök efter \u2026\u201D"}));
  EXPECT_EQ(examples[1], (VoiceCommandsIntro::Example{"bolt", "\u201Ctyst\u201D"}));
  // A phrase that is only a marker has no words before its slot and is shown as written, not as an
  // ellipsis.
  EXPECT_EQ(examples[2].text, "\u201C{text}\u201D");
  EXPECT_EQ(examples[7].text, "\u201Cextra 4\u201D");
  EXPECT_FALSE(VoiceCommandsIntro::shows(true, {}));
  EXPECT_FALSE(VoiceCommandsIntro::shows(false, untouched));
  EXPECT_TRUE(VoiceCommandsIntro::shows(true, untouched));
}

}  // namespace
}  // namespace dorvu
