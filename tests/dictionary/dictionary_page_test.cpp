// The dictionary page's rules and the entry editor, as tables: the lists each tab shows, the
// search, the footer, the cards' texts and menus, and what the editor loads and saves.
#include "dictionary/dictionary_page.h"

#include <gtest/gtest.h>

#include <set>

#include "dictionary/dictionary_store.h"
#include "dictionary/entry_editor.h"
#include "platform/user_defaults.h"
#include "storage/dorvu_logger.h"
#include "support/swedish_interface.h"
#include "support/temp_dir.h"

namespace dorvu {
namespace {

using namespace std::chrono_literals;
using P = DictionaryEntry::Purpose;
using Tab = DictionaryViewModel::Tab;

// The present time for these tests. It is handed to the functions that need it, so "today" and "2
// hr. ago" do not depend on the clock.
const DictionaryEntry::Time kNow = fromReferenceSeconds(800000000);

// No purpose is stored, so the tab an entry belongs to follows from its text until a test sets
// one. The creation time lies well before kNow, which lets a test tell a kept date from a newly
// stamped one.
DictionaryEntry entry(std::string term, std::optional<std::string> replacement = std::nullopt) {
  DictionaryEntry e;
  e.id = Uuid::random();
  e.term = std::move(term);
  e.replacement = std::move(replacement);
  e.createdAt = fromReferenceSeconds(700000000);
  return e;
}

// Keeps the order, so comparing the result also checks the sorting.
std::vector<std::string> terms(const std::vector<DictionaryEntry>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.term);
  return out;
}

TEST(DictionaryPageTest, SearchShowsFromNineEntriesAndIsTrimmedOfBlanks) {
  EXPECT_FALSE(DictionaryPage::showsSearchField(8));
  EXPECT_TRUE(DictionaryPage::showsSearchField(9));
  // With eight entries the field is hidden, and text left in it must not go on filtering the list.
  EXPECT_EQ(DictionaryPage::searchQuery("  Sales\t", 8), "");
  EXPECT_EQ(DictionaryPage::searchQuery("  Sales\t", 9), "Sales");
  // Spaces and tabs are trimmed; a line break is not.
  EXPECT_EQ(DictionaryPage::searchQuery(" a\n", 9), "a\n");
}

TEST(DictionaryPageTest, VisibleEntriesByTabQueryAndLastUse) {
  auto sales = entry("sales force", std::string("Salesforce"));
  sales.aliases = {"Sales Force"};
  auto note = entry("Kubectl");
  note.note = "the cluster tool";
  auto cafe = entry("café");
  auto mail = entry("min mejl", std::string("anna@example.com"));  // no stored purpose: looks like a shortcut
  auto recent = entry("Recent");
  recent.lastUsedAt = kNow - 1h;
  auto older = entry("Older");
  older.lastUsedAt = kNow - 48h;
  // A copy of the mail entry with the same replacement. The stored purpose alone puts it on the
  // other tab.
  auto moved = mail;
  moved.term = "my mail";
  moved.purpose = P::Spelling;
  // The older use stands before the recent one, so the expected order can only come from sorting.
  const std::vector<DictionaryEntry> all{sales, note, cafe, mail, older, recent, moved};

  struct Case {
    Tab tab;
    std::string query;
    std::vector<std::string> terms;
  };
  // Used entries come first, the latest at the top, and those without a use follow in the order of
  // the list. The search ignores case and looks in the term, the replacement, the aliases and the
  // note, within the chosen tab only.
  const Case cases[] = {
      {Tab::Spelling, "", {"Recent", "Older", "sales force", "Kubectl", "café", "my mail"}},
      {Tab::Shortcuts, "", {"min mejl"}},
      {Tab::Spelling, "SALESFORCE", {"sales force"}},  // the replacement
      {Tab::Spelling, "les fo", {"sales force"}},      // the alias "Sales Force" and the term
      {Tab::Spelling, "cluster", {"Kubectl"}},         // the note
      {Tab::Spelling, "cafe", {}},                     // accents count as typed
      {Tab::Spelling, "example", {"my mail"}},         // moved to spelling: found there only
      {Tab::Shortcuts, "example", {"min mejl"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(terms(DictionaryPage::visibleEntries(all, c.tab, c.query)), c.terms);
  }
}

TEST(DictionaryPageTest, FooterCountsOwnSpellingsAndTheHintWarning) {
  auto seeded = entry("Dorvu");
  // A seed id marks an entry the user did not add. It stays out of both counts even though it was
  // used just now.
  seeded.seedID = "brand-name-v1";
  seeded.lastUsedAt = kNow;
  auto today = entry("Kubernetes");
  today.lastUsedAt = kNow - 1min;
  auto yesterday = entry("Helm");
  // Thirty hours is longer than a calendar day, so this is not today in whichever time zone the
  // day is reckoned.
  yesterday.lastUsedAt = kNow - 30h;
  auto shortcut = entry("btw", std::string("by the way"));
  // Used just now, but a shortcut, so it is not among the words either.
  shortcut.purpose = P::Shortcut;
  shortcut.lastUsedAt = kNow;
  const std::vector<DictionaryEntry> all{seeded, today, yesterday, shortcut};
  // Four entries leave two words, "Kubernetes" and "Helm", and only the first was used today. An
  // unknown number of words that do not fit and a number of zero both leave the warning out.
  EXPECT_EQ(DictionaryPage::footerText(all, kNow, std::nullopt), "2 words · 1 used today");
  EXPECT_EQ(DictionaryPage::footerText(all, kNow, 0), "2 words · 1 used today");
  EXPECT_EQ(DictionaryPage::footerText(all, kNow, 1),
            "2 words · 1 used today · ⚠ 1 word doesn't fit in the recognition hint");
  EXPECT_EQ(DictionaryPage::footerText(all, kNow, 12),
            "2 words · 1 used today · ⚠ 12 words don't fit in the recognition hint");
}

TEST(DictionaryPageTest, TextsFollowTheTab) {
  EXPECT_EQ(DictionaryPage::headline(Tab::Spelling), "Words that come out right.");
  EXPECT_EQ(DictionaryPage::addButtonTitle(Tab::Shortcuts), "Add Shortcut");
  EXPECT_EQ(DictionaryPage::searchPlaceholder(Tab::Spelling), "Search words");
  // With no search text the tab explains what to add. With search text the message repeats that
  // text, while the symbol still follows the tab.
  EXPECT_EQ(DictionaryPage::emptyState(Tab::Spelling, ""),
            (DictionaryPage::EmptyState{"character.cursor.ibeam", "No words yet",
                                        "Add \"Salesforce\", and it stops coming out as \"Sales force\"."}));
  EXPECT_EQ(DictionaryPage::emptyState(Tab::Shortcuts, "zz"),
            (DictionaryPage::EmptyState{"arrow.right.circle", "No matches", "Nothing here matches \"zz\"."}));
}

TEST(DictionaryPageTest, DeleteMoveAndEditorOpenings) {
  EXPECT_EQ(DictionaryPage::deleteQuestion(entry("Salesforce")), "Delete \u201CSalesforce\u201D?");
  // Names are cut after 40 characters: 41 letters become 40 and an ellipsis.
  EXPECT_EQ(DictionaryPage::deleteQuestion(entry(std::string(41, 'x'))),
            "Delete \u201C" + std::string(40, 'x') + "…\u201D?");
  // A line break becomes a space, so the question stays on one line.
  EXPECT_EQ(DictionaryPage::deleteQuestion(entry("two\nlines")), "Delete \u201Ctwo lines\u201D?");

  auto mail = entry("min mejl", std::string("anna@example.com"));
  // The shortcut purpose is only derived here. Moving therefore has to store Spelling outright, or
  // the address would pull the entry straight back to its old tab.
  ASSERT_EQ(mail.effectivePurpose(), P::Shortcut);
  auto moved = DictionaryPage::movedToOtherTab(mail);
  EXPECT_EQ(moved.purpose, P::Spelling);
  // Putting the old purpose back lets one comparison cover all the other fields.
  moved.purpose = mail.purpose;
  EXPECT_EQ(moved, mail);  // nothing else changes

  EXPECT_EQ(DictionaryPage::startAdding(Tab::Shortcuts),
            (DictionaryPage::EditingState{DictionaryViewModel::Adding{"", P::Shortcut}}));
  // An empty text is treated like no text, and neither opens the editor.
  EXPECT_EQ(DictionaryPage::prefilled(std::string("")), std::nullopt);
  EXPECT_EQ(DictionaryPage::prefilled(std::nullopt), std::nullopt);
  EXPECT_EQ(DictionaryPage::prefilled(std::string("Kubernetes")),
            (DictionaryPage::EditingState{DictionaryViewModel::Adding{"Kubernetes", P::Spelling}}));
  const std::vector<DictionaryEntry> list{entry("Alpha"), entry("kubernetes"), entry("Kubernetes")};
  // Case is ignored, so the text matches both the second and the third entry, and the first match
  // in list order wins. Only the ids can show which of the two was taken.
  auto debug = DictionaryPage::debugEditing(list, "KUBERNETES");
  ASSERT_TRUE(debug);
  EXPECT_EQ(std::get<DictionaryViewModel::Editing>(*debug).entry.id, list[1].id);
  EXPECT_EQ(DictionaryPage::debugEditing(list, "none"), std::nullopt);
}

TEST(DictionaryPageTest, SaveFromEditorAppendsOrReplacesInPlace) {
  // Locals are destroyed in reverse order, so the store goes first, then the settings and the log,
  // and the directory they were given paths in goes last.
  test::TempDir dir;
  DorvuLogger log{{dir / "Logs", false}};
  UserDefaults defaults{dir / "settings.json", {}};
  DictionaryStore store{{defaults, log, {}, [] { return kNow; }}};
  store.setEntries({entry("one"), entry("two")});
  store.save();
  auto added = entry("three");
  DictionaryPage::saveFromEditor(DictionaryViewModel::Adding{"three", P::Spelling}, added, store);
  // A copy of the stored entry with its id, so only the term differs when it comes back from the
  // editor.
  auto edited = store.entries()[0];
  edited.term = "ONE";
  DictionaryPage::saveFromEditor(DictionaryViewModel::Editing{store.entries()[0]}, edited, store);
  // The edited entry keeps its first place, and the added one goes to the end.
  EXPECT_EQ(terms(store.entries()), (std::vector<std::string>{"ONE", "two", "three"}));
  // The entry is kept even when the editor state says closed: it is appended, not dropped.
  DictionaryPage::saveFromEditor(DictionaryViewModel::Closed{}, entry("four"), store);
  EXPECT_EQ(store.entries().back().term, "four");
}

// One spelling entry is "1 word", in English too; the Swedish line keeps the counts in their
// places and the relative time is Swedish.
TEST(DictionaryPageTest, FooterAndCardLineInBothLanguages) {
  auto one = entry("Kubernetes");
  one.lastUsedAt = kNow - 1min;
  auto two = entry("Helm");
  two.useCount = 3;
  two.lastUsedAt = kNow - 5min;
  // The body runs once for each interface language, so every expected text is chosen by the flag
  // and not fixed outside.
  test::inBothLanguages([&](bool swedish) {
    EXPECT_EQ(DictionaryPage::footerText({one}, kNow, std::nullopt),
              swedish ? "1 ord · 1 använda i dag" : "1 word · 1 used today");
    EXPECT_EQ(DictionaryPage::footerText({one, two}, kNow, 3),
              swedish ? "2 ord · 2 använda i dag · ⚠ 3 ord ryms inte i igenkänningstipset"
                      : "2 words · 2 used today · ⚠ 3 words don't fit in the recognition hint");
    // The number and the relative time both have to change language, which shows that the time
    // text does not simply follow the machine's own settings.
    EXPECT_EQ(DictionaryPage::cardContent(two, std::nullopt, kNow).line,
              swedish ? "Hört 3× · för 5 min sen" : "Heard 3× · 5 min. ago");
    EXPECT_EQ(DictionaryPage::deleteQuestion(two), swedish ? "Ta bort ”Helm”?" : "Delete \u201CHelm\u201D?");
    EXPECT_EQ(DictionaryPage::emptyState(Tab::Spelling, "xyz").message,
              swedish ? "Inget här matchar ”xyz”." : "Nothing here matches \"xyz\".");
  });
}

TEST(DictionaryPageTest, CardLineTooltipAndMenu) {
  using A = DictionaryPage::CardMenuItem::Action;
  auto covered = entry("sales force", std::string("Salesforce"));
  // The second argument names the entry that covers this one. With it the card shows a problem
  // where the replacement would otherwise stand.
  auto c = DictionaryPage::cardContent(covered, std::string("Salesforce"), kNow);
  EXPECT_EQ(c.line, "Duplicate");
  EXPECT_TRUE(c.lineIsProblem);
  // A result of 0 from rfind with position 0 means that the tooltip starts with this text. What
  // follows it is not checked.
  EXPECT_EQ(c.tooltip.rfind("\u201CSalesforce\u201D already does everything this entry does", 0), 0u);

  // A replacement that is present but empty still gets its arrow; only a missing one gives way to
  // the use count.
  EXPECT_EQ(DictionaryPage::cardContent(entry("x", std::string("")), std::nullopt, kNow).line, "→ ");
  auto heard = entry("Helm");
  heard.useCount = 3;
  // Without a last use there is a count but no time after it.
  EXPECT_EQ(DictionaryPage::cardContent(heard, std::nullopt, kNow).line, "Heard 3×");
  heard.lastUsedAt = kNow - 2h;
  EXPECT_EQ(DictionaryPage::cardContent(heard, std::nullopt, kNow).line, "Heard 3× · 2 hr. ago");
  // The count decides, not the date: a last use with a count of zero still reads as not heard.
  auto unused = entry("Helm");
  unused.lastUsedAt = kNow;
  EXPECT_EQ(DictionaryPage::cardContent(unused, std::nullopt, kNow).line, "Not heard yet");

  auto detailed = entry("Bill", std::string("Bill Gates"));
  detailed.aliases = {"bil", "bill g"};
  detailed.note = "  ";
  detailed.language = "sv";
  detailed.matchCase = true;
  detailed.enabled = false;
  detailed.purpose = P::Spelling;
  c = DictionaryPage::cardContent(detailed, std::nullopt, kNow);
  // The parts are joined by a dot between blanks. The note is shown as stored, so its two blanks
  // and the separators around them give four in a row, and the language code is put in capitals.
  EXPECT_EQ(c.tooltip, "also: bil, bill g ·    · SV only · matches case");
  // The entry is switched off, which dims the card and turns both the switch label and the first
  // menu item into "Enable".
  EXPECT_TRUE(c.dimmed);
  EXPECT_FALSE(c.shortcutAccent);
  EXPECT_EQ(c.switchLabel, "Enable Bill");
  // Only the last item carries true, which sets deleting apart from the actions that can be undone
  // from the same menu.
  EXPECT_EQ(c.menu, (std::vector<DictionaryPage::CardMenuItem>{{"Enable", A::Toggle, false},
                                                               {"Edit…", A::Edit, false},
                                                               {"Move to Shortcuts", A::Move, false},
                                                               {"Delete", A::Delete, true}}));
  auto looksShortcut = entry("min mejl", std::string("anna@example.com"));
  c = DictionaryPage::cardContent(looksShortcut, std::nullopt, kNow);
  // No purpose is stored here, so the accent and the target of the move both follow the derived
  // one.
  EXPECT_TRUE(c.shortcutAccent);
  EXPECT_EQ(c.menu[0].title, "Disable");
  EXPECT_EQ(c.menu[2].title, "Move to Spelling");
  EXPECT_EQ(DictionaryPage::cardContent(entry("plain"), std::nullopt, kNow).tooltip, "");
  // A count of zero gives no text at all, not "said 0×".
  EXPECT_EQ(DictionaryPage::suggestionCountText(0), std::nullopt);
  EXPECT_EQ(DictionaryPage::suggestionCountText(6), "said 6×");
}

// ---- The entry editor ----

struct EditorFixture {
  std::vector<std::string> asked;  // lower-cased texts the everyday test was asked about
  std::set<std::string> everyday{"bill"};
  // The word test below keeps a pointer to this fixture, so the fixture has to outlive the editors
  // it opens.
  EntryEditor::Deps deps() {
    EntryEditor::Deps d;
    d.clock = [] { return kNow; };
    d.isEverydayWord = [this](const std::string& lower, const std::vector<std::string>& languages) {
      // Recorded before the answer is worked out, so an empty list proves that the editor did not
      // ask.
      asked.push_back(lower);
      return !languages.empty() && everyday.count(lower) > 0;
    };
    d.spellCheckLanguages = [] { return std::vector<std::string>{"en"}; };
    return d;
  }
  // Loads the state before handing the editor out, so a test finds the fields already filled in.
  EntryEditor open(DictionaryViewModel::EditingState state) {
    EntryEditor editor(std::move(state), deps());
    editor.load();
    return editor;
  }
};

TEST(EntryEditorTest, NewShortcutNeedsItsTextNewSpellingDoesNot) {
  EditorFixture f;
  auto shortcut = f.open(DictionaryViewModel::Adding{"", P::Shortcut});
  EXPECT_EQ(shortcut.title(), "Add to Dictionary");
  EXPECT_EQ(shortcut.termLabel(), "You say");
  EXPECT_EQ(shortcut.replacementLabel(), "Type out");
  shortcut.term = "btw";
  EXPECT_FALSE(shortcut.canSave());
  // Blanks count as no text, so a new shortcut still cannot be saved.
  shortcut.replacement = "  ";
  EXPECT_FALSE(shortcut.canSave());
  shortcut.replacement = " by the way ";
  EXPECT_TRUE(shortcut.canSave());
  auto saved = shortcut.save();
  ASSERT_TRUE(saved);
  // The text is trimmed on saving, while the field itself may hold blanks.
  EXPECT_EQ(saved->replacement, "by the way");
  EXPECT_EQ(saved->purpose, P::Shortcut);
  EXPECT_EQ(saved->createdAt, kNow);
  EXPECT_EQ(saved->useCount, 0);
  EXPECT_FALSE(saved->lastUsedAt);

  auto spelling = f.open(DictionaryViewModel::Adding{"Kubernetes", P::Spelling});
  EXPECT_EQ(spelling.termLabel(), "Dorvu writes");
  EXPECT_TRUE(spelling.canSave());
  saved = spelling.save();
  ASSERT_TRUE(saved);
  // A field left empty is saved as no replacement, not as an empty one, which would be a different
  // entry.
  EXPECT_EQ(saved->replacement, std::nullopt);
  EXPECT_EQ(saved->purpose, P::Spelling);
  EXPECT_EQ(saved->language, std::nullopt);  // "any" is no language

  auto link = f.open(DictionaryViewModel::Adding{"docs", P::Spelling});
  link.replacement = "https://example.com/docs";
  EXPECT_EQ(link.save()->purpose, std::nullopt);  // looks like a shortcut: the purpose follows it
  spelling.term = "  \t";
  // Saving checks for itself and returns nothing for a blank term, so a caller that did not ask
  // canSave first still gets no entry.
  EXPECT_FALSE(spelling.canSave());
  EXPECT_EQ(spelling.save(), std::nullopt);
}

TEST(EntryEditorTest, EditKeepsIdentityDatesAndPurpose) {
  EditorFixture f;
  // Gets a count, dates, a seed and a language that the editor must carry through unchanged.
  auto stored = entry("btw", std::string("by the way"));
  stored.purpose = P::Shortcut;
  stored.useCount = 7;
  stored.lastUsedAt = kNow - 1h;
  stored.seedID = "seed";
  stored.language = "fr";
  auto editor = f.open(DictionaryViewModel::Editing{stored});
  EXPECT_EQ(editor.title(), "Edit entry");
  EXPECT_EQ(editor.language, "fr");
  editor.replacement = "";
  EXPECT_TRUE(editor.canSave());  // an edited shortcut may lose its text
  // Aliases are trimmed and blank ones dropped on saving, so unused rows in the editor leave no
  // trace.
  editor.aliases = {" Foo ", "", "   "};
  auto saved = editor.save();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->id, stored.id);
  EXPECT_EQ(saved->createdAt, stored.createdAt);
  EXPECT_EQ(saved->lastUsedAt, stored.lastUsedAt);
  EXPECT_EQ(saved->useCount, 7);
  EXPECT_EQ(saved->seedID, "seed");
  // The purpose stays although the text that went with it is gone.
  EXPECT_EQ(saved->purpose, P::Shortcut);
  EXPECT_EQ(saved->replacement, std::nullopt);
  EXPECT_EQ(saved->aliases, (std::vector<std::string>{"Foo"}));
  EXPECT_EQ(saved->language, "fr");

  // Without a stored purpose the edit keeps the one it was shown under.
  auto derived = entry("min mejl", std::string("anna@example.com"));
  auto second = f.open(DictionaryViewModel::Editing{derived});
  EXPECT_EQ(second.purpose(), P::Shortcut);
  // "Anna" has 4 characters against the 7 of "min mejl" and would read as a spelling. Saving
  // therefore has to write Shortcut out, or the entry would change tabs because of an edit to its
  // text.
  second.replacement = "Anna";
  EXPECT_EQ(second.save()->purpose, P::Shortcut);
}

TEST(EntryEditorTest, CaseCollisionWarningAndMatchCaseHint) {
  EditorFixture f;
  auto editor = f.open(DictionaryViewModel::Adding{" Bill ", P::Spelling});
  EXPECT_EQ(editor.caseCollisionWarning(), std::nullopt);  // no replacement yet
  // Without a replacement nothing would be changed, so there is nothing to warn about and the word
  // test is not even called.
  EXPECT_TRUE(f.asked.empty());
  editor.replacement = "Bill Gates";
  // The warning is worked out again by this call, so the tests make it after they change a field.
  editor.updateCaseCollisionWarning();
  // The blanks around the term are gone, the lower-case form is what counts as everyday, and the
  // capitalised one is what Match case would look for.
  EXPECT_EQ(editor.caseCollisionWarning(),
            "\u201Cbill\u201D is an everyday word too. Turn on Match case and Dorvu only changes it when it is written "
            "\u201CBill\u201D.");
  EXPECT_EQ(editor.matchCaseHint(), "Matches any capitalisation.");
  editor.matchCase = true;
  editor.updateCaseCollisionWarning();
  // Match case already keeps the everyday word apart, so the warning goes away.
  EXPECT_EQ(editor.caseCollisionWarning(), std::nullopt);
  EXPECT_EQ(editor.matchCaseHint(), "Matches \"Bill\" but not \"bill\".");
  // With no capital in the term there is no second form to set against it, so the hint falls back
  // to a general sentence.
  editor.term = "bill";
  EXPECT_EQ(editor.matchCaseHint(), "Matches only the exact capitalisation above.");
  // A term in lower case never asks.
  f.asked.clear();
  auto lower = f.open(DictionaryViewModel::Adding{"bill", P::Spelling});
  // Match case could not tell this term from the everyday word, since both are written "bill", so
  // the advice would be of no use.
  lower.replacement = "Bill";
  lower.updateCaseCollisionWarning();
  EXPECT_EQ(lower.caseCollisionWarning(), std::nullopt);
  EXPECT_TRUE(f.asked.empty());
  EXPECT_EQ(lower.aliasesHint(),
            "Every other way Dorvu gets it wrong. Each one you add here also becomes \u201CBill\u201D.");
  EXPECT_EQ(lower.addAliasTitle(), "Add a spelling");
  // An empty row counts as an alias for the button's title, though saving would drop it.
  lower.aliases.push_back("");
  EXPECT_EQ(lower.addAliasTitle(), "Add another");
  EXPECT_TRUE(lower.showsPreview());
  // A blank replacement counts as none, so there is nothing to preview.
  lower.replacement = " ";
  EXPECT_FALSE(lower.showsPreview());
  EXPECT_FALSE(lower.hasReplacement());
}

}  // namespace
}  // namespace dorvu
