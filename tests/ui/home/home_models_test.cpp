// The Home and History pages' models as tables: the marked words of a dictation, the history
// mirror, the rows' copy labels and times, the list's filter and texts, the list's actions, the
// home state with its headline and status texts, the cards the overview chooses, the language
// chip and the mode menu.
#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "dictionary/dictionary_store.h"
#include "modes/custom_mode.h"
#include "platform/atomic_file.h"
#include "platform/serial_queue.h"
#include "platform/user_defaults.h"
#include "storage/dorvu_logger.h"
#include "storage/history_store.h"
#include "storage/stats_snapshot.h"
#include "storage/stats_store.h"
#include "support/temp_dir.h"
#include "ui/home/highlighted_text.h"
#include "ui/home/history_bridge.h"
#include "ui/home/history_list_model.h"
#include "ui/home/history_row_model.h"
#include "ui/home/home_overview.h"
#include "ui/home/home_state.h"
#include "ui/main/helpers.h"

namespace dorvu::ui {
namespace {

using namespace std::chrono_literals;
using Kind = HighlightedText::SegmentKind;
using Seg = HighlightedText::Segment;

// ---- Highlighted text ----

TEST(HighlightedTextTest, SegmentsFollowTheMatchingRules) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> vocabulary, replacements;
    std::vector<Seg> segments;
  };
  // Without a usable pattern the whole text comes back as one plain segment, even when it is
  // empty. With a usable pattern, empty text gives no segments, so callers can't count on there
  // being a first one. In "ab c" the match "ab" at 0 uses up the b, so "b c" can no longer match
  // and " c" stays plain. A string found in both lists is marked as vocabulary.
  const Case cases[] = {
      {"no patterns", "hello there", {}, {}, {{"hello there", Kind::Plain}}},
      {"only empty patterns, empty text", "", {""}, {""}, {{"", Kind::Plain}}},
      {"empty text with a pattern", "", {"kubectl"}, {}, {}},
      {"case ignored, text's own case kept",
       "then run Kubectl again",
       {"kubectl"},
       {},
       {{"then run ", Kind::Plain}, {"Kubectl", Kind::Vocabulary}, {" again", Kind::Plain}}},
      {"inside a word",
       "she said hi",
       {"ai"},
       {},
       {{"she s", Kind::Plain}, {"ai", Kind::Vocabulary}, {"d hi", Kind::Plain}}},
      {"longest at the same start", "New York", {"New", "New York"}, {}, {{"New York", Kind::Vocabulary}}},
      {"earlier start wins", "ab c", {"b c", "ab"}, {}, {{"ab", Kind::Vocabulary}, {" c", Kind::Plain}}},
      {"same string in both lists", "Stockholm", {"Stockholm"}, {"Stockholm"}, {{"Stockholm", Kind::Vocabulary}}},
      {"expression characters literal",
       "axb or A.B",
       {"a.b"},
       {},
       {{"axb or ", Kind::Plain}, {"A.B", Kind::Vocabulary}}},
      {"replacement, longest", "Stockholm", {}, {"Stock", "Stockholm"}, {{"Stockholm", Kind::Replacement}}},
      {"both kinds, several matches",
       "btw Åsa uses k8s, ÅSA too",
       {"åsa"},
       {"k8s"},
       {{"btw ", Kind::Plain},
        {"Åsa", Kind::Vocabulary},
        {" uses ", Kind::Plain},
        {"k8s", Kind::Replacement},
        {", ", Kind::Plain},
        {"ÅSA", Kind::Vocabulary},
        {" too", Kind::Plain}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto segments = HighlightedText::segments(c.text, c.vocabulary, c.replacements);
    EXPECT_EQ(segments, c.segments);
    // Whatever the patterns, the segments put together must give the text back byte for byte. A
    // lost or overlapping piece would show the user a dictation that differs from the stored one.
    std::string joined;
    for (const auto& s : segments) joined += s.text;
    EXPECT_EQ(joined, c.text);
  }
}

// ---- The history mirror ----

class MemoryHistory final : public HistorySource {
 public:
  // Public, so that a test can change the stored history directly and then decide whether a
  // notification is posted.
  std::vector<HistoryEntry> list;
  std::filesystem::path folder = "/tmp/dorvu-data";
  const std::vector<HistoryEntry>& entries() const override { return list; }
  // Removes every entry with this id and does nothing when there is none. No notification is
  // posted here, so a mirror that shrinks after a deletion was refreshed by other means.
  void removeEntries(const std::string& id) override {
    std::erase_if(list, [&](const HistoryEntry& e) { return e.id == id; });
  }
  void restore(const HistoryEntry& entry) override {
    // The entry goes in before the first one that is older, which keeps the list newest first.
    // Among equal times it lands after those already there, and with nothing older it goes to the
    // end.
    auto at =
        std::find_if(list.begin(), list.end(), [&](const HistoryEntry& e) { return e.timestamp < entry.timestamp; });
    list.insert(at, entry);
  }
  void clearAll() override { list.clear(); }
  std::filesystem::path supportFolder() const override { return folder; }
};

// Each call makes a new random id, so two entries with the same term stay separate entries. The
// creation time is not set here; tests that depend on it set it themselves.
DictionaryEntry word(std::string term, std::optional<std::string> replacement = std::nullopt, bool enabled = true,
                     std::vector<std::string> aliases = {}) {
  DictionaryEntry e;
  e.id = Uuid::random();
  e.term = std::move(term);
  e.replacement = std::move(replacement);
  e.enabled = enabled;
  e.aliases = std::move(aliases);
  return e;
}

// An empty raw text means that clean-up changed nothing: the raw text is then the same as the
// clean one.
HistoryEntry dictation(std::string id, std::string clean, std::string raw = {},
                       std::chrono::system_clock::time_point at = std::chrono::system_clock::time_point(1700000000s)) {
  // Later ids are older, as the list holds them newest first.
  at -= std::chrono::seconds(id.empty() ? 0 : id[0]);
  // The offset is the first byte of the id in seconds: "a" is 97 and "b" is 98, so "b" is one
  // second older than "a". Ids that start with the same character get the same time. A test that
  // needs an exact timestamp has to set it afterwards.
  HistoryEntry e;
  e.id = std::move(id);
  e.cleanText = std::move(clean);
  // Reads e.cleanText and not clean, which was moved from on the line above.
  e.rawText = raw.empty() ? e.cleanText : std::move(raw);
  e.timestamp = at;
  return e;
}

// The members are declared in the order they need each other: the logger and the defaults live in
// the folder, and the dictionary uses both. The bridge from make() works on these members and its
// callback holds this, so the fixture has to stay in place and outlive the bridge.
struct BridgeFixture {
  test::TempDir dir;
  DorvuLogger log{{dir / "Logs", false}};
  UserDefaults defaults{dir / "settings.json", {}};
  DictionaryStore dictionary{{defaults, log, {}, {}}};
  MemoryHistory history;
  NotificationCenter center;
  // Runs queued work only when drain() is called, which lets a test look at the state before and
  // after a turn of the main queue.
  ManualQueue main;
  // Read through a callback, so a test can change the answer after the bridge was made.
  bool reduced = false;
  std::unique_ptr<HistoryBridge> make() {
    return std::make_unique<HistoryBridge>(
        HistoryBridge::Deps{history, dictionary, center, main, [this] { return reduced; }});
  }
};

TEST(HistoryBridgeTest, WordListsTakeEnabledEntriesAsStored) {
  BridgeFixture f;
  // What decides the list is whether a replacement is present, not whether it has text: "empty"
  // with "" counts as a replacement and its output is listed as "". Disabled entries of both kinds
  // drop out, aliases are not listed as terms, and the second Kubernetes is kept as a duplicate.
  f.dictionary.setEntries({word("Kubernetes", std::nullopt, true, {"kuber netes"}), word("off", std::nullopt, false),
                           word("btw", std::string("by the way")), word("empty", std::string("")), word("Kubernetes"),
                           word("gone", std::string("x"), false)});
  auto bridge = f.make();
  EXPECT_EQ(bridge->vocabularyTerms(), (std::vector<std::string>{"Kubernetes", "Kubernetes"}));
  EXPECT_EQ(bridge->replacementOutputs(), (std::vector<std::string>{"by the way", ""}));
}

TEST(HistoryBridgeTest, ARowMarksOnlyWhatTheDictionaryChangedInIt) {
  const auto at = std::chrono::system_clock::time_point(1700000000s);
  // Sets the creation time that word() leaves alone, since the marks depend on whether an entry
  // existed when the dictation was made.
  auto made = [](DictionaryEntry e, std::chrono::system_clock::time_point when) {
    e.createdAt = when;
    return e;
  };
  const std::vector<DictionaryEntry> entries{
      made(word("btw", std::string("by the way"), true, {"bee tee double you"}), at - 1h),
      made(word("dorvoo", std::string("Dorvu")), at + 1h),  // made after the dictation
      made(word("Kubernetes"), at - 1h),
      made(word("Sonvexa"), at + 1h),
      made(word("gone", std::string("went")), at - 1h),
  };
  struct Case {
    const char* name;
    std::string raw, clean;
    DictionaryMarks marks;
  };
  // Vocabulary terms are listed when their entry is older than the dictation, whether or not the
  // text holds them, so Kubernetes is in every row and Sonvexa in none. A replacement needs more:
  // an older entry, its term or an alias in the raw text, and its output in the clean text. "gone"
  // fails the last test, because "went" is not in "Now.". Case is ignored, and the mark keeps the
  // spelling of the entry.
  const std::vector<Case> cases{
      {"the entry turned what was said into its output",
       "btw I'll be late",
       "by the way I'll be late",
       {{"Kubernetes"}, {"by the way"}}},
      {"an alias counts as said", "bee tee double you", "By the way", {{"Kubernetes"}, {"by the way"}}},
      {"the output was said, not replaced", "by the way it works", "by the way it works", {{"Kubernetes"}, {}}},
      {"an entry made later changed nothing", "dorvoo is fine", "Dorvu is fine", {{"Kubernetes"}, {}}},
      {"said, but the clean-up dropped the output", "gone now", "Now.", {{"Kubernetes"}, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // dictation() moves the time back 97 s for the id "a". The entries lie an hour to either side,
    // so that shift can't change which of them count as older.
    EXPECT_EQ(dictionaryMarks(entries, dictation("a", c.clean, c.raw, at)), c.marks);
  }
  // The bridge hands each row the marks of its own dictation.
  BridgeFixture f;
  f.dictionary.setEntries(entries);
  auto bridge = f.make();
  // Two hours on, the entries made at one hour are older than the dictation too, so Sonvexa joins
  // the vocabulary and dorvoo gives its mark. "btw" was not said, so its output is left out.
  EXPECT_EQ(bridge->marks(dictation("a", "Dorvu is fine", "dorvoo is fine", at + 2h)),
            (DictionaryMarks{{"Kubernetes", "Sonvexa"}, {"Dorvu"}}));
}

TEST(HistoryBridgeTest, FollowsDictionaryAfterTheChangeAndTheHistoryNotifications) {
  BridgeFixture f;
  f.history.list = {dictation("a", "first")};
  auto bridge = f.make();
  EXPECT_EQ(bridge->entries().size(), 1u);
  int published = 0;
  // Registered after the bridge has read the first entry, so the count covers only what happens
  // from here on.
  bridge->observe([&] { ++published; });

  // The bridge gets word of the addition while the store still holds the old entries. It therefore
  // queues its read on the main queue; reading at once would mirror the list without Salesforce.
  f.dictionary.add(word("Salesforce"));
  // Told before the change: nothing is read until the next turn of the main queue.
  EXPECT_TRUE(bridge->vocabularyTerms().empty());
  f.main.drain();
  EXPECT_EQ(bridge->vocabularyTerms(), (std::vector<std::string>{"Salesforce"}));

  f.history.list.insert(f.history.list.begin(), dictation("b", "second"));
  // The payload is an arbitrary string here and absent in the later post. The bridge must reload
  // on the notification's name alone, whatever comes with it.
  f.center.post(HistoryStore::kDidFinishLoading, std::string("any sender"));
  ASSERT_EQ(bridge->entries().size(), 2u);
  EXPECT_EQ(bridge->entries()[0].id, "b");
  f.history.list.clear();
  f.center.post(HistoryStore::kDidChange);
  EXPECT_TRUE(bridge->entries().empty());
  // The three are the dictionary turn, the finished loading and the history change.
  EXPECT_EQ(published, 3);
  EXPECT_TRUE(bridge->animatesEntries());
  f.reduced = true;
  // The changed setting has taken effect once the entries are loaded again, so a running bridge
  // follows it without being rebuilt.
  bridge->reload();
  EXPECT_FALSE(bridge->animatesEntries());

  // A released bridge hears nothing more, also from a dictionary turn still queued.
  f.dictionary.add(word("late"));
  // The order matters: the addition above has already queued a turn, and the bridge goes away
  // before that turn runs.
  bridge.reset();
  f.center.post(HistoryStore::kDidChange);
  // The queued turn still runs and is counted, but it must find that its bridge is gone and touch
  // nothing of it. The notification posted just before must not reach the bridge either.
  EXPECT_EQ(f.main.drain(), 1);
}

// ---- Rows ----

CustomMode customMode(std::string name) {
  CustomMode m;
  m.id = Uuid::random();
  m.name = std::move(name);
  return m;
}

TEST(HistoryRowModelTest, CopyLabelsFollowTheModeThatCleanedTheText) {
  const CustomMode board = customMode("  Meeting notes for the board  ");
  const CustomMode sixteen = customMode("Sixteen chars ok");
  const std::vector<CustomMode> modes{board, sixteen};
  struct Case {
    std::optional<std::string> modeName;
    std::optional<std::string> label;
    std::string cleanLong, cleanShort;
  };
  // "custom:" followed by a known id gives that mode's trimmed name, and an id that no mode has
  // gives no label. Text after "custom:" that is not an id is treated as an ordinary name. Raw,
  // blank and missing names give no label. The short form holds 16 characters of the name:
  // "Sixteen chars ok" is exactly 16 and stays whole, while the board's name is cut to 15 and an
  // ellipsis.
  const Case cases[] = {
      {"custom:" + board.id.str(), "Meeting notes for the board",
       "Copy text after cleanup (Meeting notes for the board)", "Copy Meeting notes f…"},
      {"custom:" + sixteen.id.str(), "Sixteen chars ok", "Copy text after cleanup (Sixteen chars ok)",
       "Copy Sixteen chars ok"},
      {"custom:" + Uuid::random().str(), std::nullopt, "Copy text after cleanup", "Copy"},
      {"Raw", std::nullopt, "Copy text after cleanup", "Copy"},
      {"   ", std::nullopt, "Copy text after cleanup", "Copy"},
      {std::nullopt, std::nullopt, "Copy text after cleanup", "Copy"},
      {"Email", "Email", "Copy text after cleanup (Email)", "Copy Email"},
      {" Old mode \n", "Old mode", "Copy text after cleanup (Old mode)", "Copy Old mode"},
      {"custom:not-an-id", "custom:not-an-id", "Copy text after cleanup (custom:not-an-id)", "Copy custom:not-an-id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.modeName.value_or("(none)"));
    const auto label = historyModeLabel(c.modeName, modes);
    EXPECT_EQ(label, c.label);
    EXPECT_EQ(historyCopyLabels(HistoryCopyAction::Clean, label), (HistoryCopyLabels{c.cleanLong, c.cleanShort}));
  }
  // Only the Clean action carries the mode's label. Text ignores the one it is given.
  EXPECT_EQ(historyCopyLabels(HistoryCopyAction::Raw, std::nullopt),
            (HistoryCopyLabels{"Copy text before cleanup", "Copy raw"}));
  EXPECT_EQ(historyCopyLabels(HistoryCopyAction::Text, std::string("Email")), (HistoryCopyLabels{"Copy text", "Copy"}));
  // When raw and clean texts are equal there is one copy button. When they differ, even by a
  // capital and a full stop, there are two, with the raw one first.
  EXPECT_EQ(historyCopyActions(dictation("a", "same")), (std::vector<HistoryCopyAction>{HistoryCopyAction::Text}));
  EXPECT_EQ(historyCopyActions(dictation("a", "Clean.", "clean")),
            (std::vector<HistoryCopyAction>{HistoryCopyAction::Raw, HistoryCopyAction::Clean}));
}

TEST(HistoryRowModelTest, TimeLabelByAge) {
  const auto now = std::chrono::system_clock::time_point(1700000000s);
  // 59.9s is a floating-point duration, which doesn't convert implicitly to the clock's whole
  // ticks, hence the cast. It checks that the label doesn't round up to a minute just below the
  // limit.
  EXPECT_EQ(historyTimeLabel(now - std::chrono::duration_cast<std::chrono::system_clock::duration>(59.9s), now,
                             InterfaceLocale::EnglishUS),
            "just now");
  // A time in the future, as after the clock was set back, reads as "just now" and not as a
  // negative age.
  EXPECT_EQ(historyTimeLabel(now + 30s, now, InterfaceLocale::EnglishUS), "just now");
  EXPECT_EQ(historyTimeLabel(now - 60s, now, InterfaceLocale::EnglishUS), "1 min. ago");
  EXPECT_EQ(historyTimeLabel(now - 5h, now, InterfaceLocale::EnglishUS), "5 hr. ago");
  // A Swedish interface: Sweden's words and forms.
  EXPECT_EQ(historyTimeLabel(now - 5h, now, InterfaceLocale::SwedishSE), "för 5 timmar sedan");
  EXPECT_EQ(historyTimeLabel(now - 3min, now, InterfaceLocale::SwedishSE), "för 3 minuter sedan");
  // From a day the short weekday and 24-hour time; from a week the month and day.
  EXPECT_EQ(historyTimeLabel(now - 86400s, now, InterfaceLocale::EnglishUS),
            formatDate(now - 86400s, "EEE HH:mm", InterfaceLocale::EnglishUS));
  // The comparison above uses formatDate on both sides, so it would also hold if the pattern gave
  // the wrong form. This pins the short weekday to three letters.
  EXPECT_EQ(formatDate(std::chrono::system_clock::time_point(1699999200s), "EEE", InterfaceLocale::EnglishUS).size(),
            3u);
  // Exactly seven days already counts as a week. Comparing with formatDate instead of a fixed text
  // keeps the test independent of the machine's time zone.
  EXPECT_EQ(historyTimeLabel(now - 604800s, now, InterfaceLocale::EnglishUS),
            formatDate(now - 604800s, "MMM d", InterfaceLocale::EnglishUS));
  // The pattern itself changes with the locale, not just the words: day before month in Swedish.
  EXPECT_EQ(historyTimeLabel(now - 604800s, now, InterfaceLocale::SwedishSE),
            formatDate(now - 604800s, "d MMM", InterfaceLocale::SwedishSE));
}

TEST(HistoryRowModelTest, ConfirmationShowsOneButtonAndResetsOnlyItsOwnPress) {
  CopyConfirmation c;
  // Each press returns a new token, here 1 and then 2, and a later reset counts only if its token
  // is still the current one. Without that, the timer of the first press would clear the
  // confirmation of the second too early.
  const int first = c.press(HistoryCopyAction::Raw);
  const int second = c.press(HistoryCopyAction::Clean);
  c.expire(first);  // the first press's reset comes while the second shows
  EXPECT_EQ(c.action, HistoryCopyAction::Clean);
  c.expire(second);
  EXPECT_EQ(c.action, std::nullopt);
  // Expiring clears the action but leaves the token as it is.
  EXPECT_EQ(c.token, 2);
  c.press(HistoryCopyAction::Text);
  // This press took token 3. The end of the hover clears the action and moves the token on to 4,
  // so the reset still waiting for 3 finds nothing of its own to clear.
  c.hoverEnded();
  EXPECT_EQ(c, (CopyConfirmation{std::nullopt, 4}));
}

TEST(HistoryRowModelTest, DeletePreviewIsOneLineOfAtMostFortyCharacters) {
  const std::string forty(40, 'a');
  EXPECT_EQ(historyDeletePreview(forty), forty);
  // The ellipsis comes on top of the forty characters, and only when something was cut off.
  EXPECT_EQ(historyDeletePreview(forty + "b"), forty + "…");
  // Leading and trailing white space is dropped, and the line break inside becomes a space, so the
  // question stays on one line.
  EXPECT_EQ(historyDeletePreview("\t Meeting\nat noon  "), "Meeting at noon");
  // Characters are counted, not bytes. The å is the 40th character but takes bytes 40 and 41 in
  // UTF-8, so a cut at 40 bytes would split it and leave invalid text.
  EXPECT_EQ(historyDeletePreview(std::string(39, 'a') + "åä"), std::string(39, 'a') + "å…");
  EXPECT_EQ(historyDeleteTitle(dictation("a", "Meeting at noon")), "Delete \u201CMeeting at noon\u201D?");
}

TEST(HistoryRowModelTest, DictionaryCandidatePrefersACapitalisedWordTheRecogniserMissed) {
  // The History page's "Add to Dictionary" offers the word by the main window's rule.
  struct Case {
    const char* raw;
    const char* clean;
    std::optional<std::string> word;
  };
  // Candidates are the capitalised words of the clean text with at least three letters, which
  // rules out "So", "We", "OK" and "Jo". The first one missing from the raw text wins, and if all
  // were heard the first candidate is taken. The comparison with the raw text ignores case, for
  // letters such as Å as well.
  const Case cases[] = {
      {"so the cube or nettis cluster", "So the Kubernetes cluster.", std::string("Kubernetes")},
      {"ask anna about it", "Ask Anna about it.", std::string("Ask")},  // both in the raw text: the first
      {"call the dentist", "call the dentist", std::nullopt},
      {"ok", "OK, Jo!", std::nullopt},  // two letters only
      {"mail åsa", "Mail \"Åsa\".", std::string("Mail")},
      // Whole words, not pieces of the raw text: "Anna" is not in "annapolis".
      {"the annapolis meeting", "The Anna meeting", std::string("Anna")},
      // A hyphen separates: the place name gives two candidates, the unheard one wins.
      {"we met in stratford", "We met in Stratford-upon-Avon.", std::string("Avon")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clean);
    EXPECT_EQ(suggestedDictionaryTerm(c.raw, c.clean), c.word);
  }
}

// ---- The list ----

TEST(HistoryFilterTest, DayAndSearchNarrowTogetherInOrder) {
  const auto monday = std::chrono::system_clock::time_point(1700000000s);
  const auto tuesday = monday + 24h;
  const std::vector<HistoryEntry> entries = {
      dictation("1", "Åsa called about the budget", "", tuesday),
      dictation("2", "Asa is someone else", "", tuesday),
      dictation("3", "Budget meeting.", "um budget meeting", monday),
      dictation("4", "Clean words", "ÅSA with the raw word", monday),
      dictation("5", "a, b; c!", "", monday),
  };
  // index() takes in the list once, and visible() then answers with positions in that list, not
  // with entries. The positions hold only for the list that was indexed.
  HistoryFilter filter;
  filter.index(entries);
  struct Case {
    std::optional<std::chrono::system_clock::time_point> day;
    std::string search;
    std::vector<size_t> visible;
  };
  // The search is trimmed and then looked for as one literal piece of text, punctuation included,
  // so "b;" finds "a, b; c!". A search of spaces alone filters nothing. Case is ignored but
  // accents are not.
  const Case cases[] = {
      {std::nullopt, "", {0, 1, 2, 3, 4}},
      {std::nullopt, "   ", {0, 1, 2, 3, 4}},
      {std::nullopt, "åsa", {0, 3}},  // raw text found too; "Asa" is not "Åsa"
      {std::nullopt, "ÅSA", {0, 3}},
      {std::nullopt, "  BUDGET ", {0, 2}},
      {std::nullopt, "um budget", {2}},  // only the raw text holds it
      {monday, "budget", {2}},           // the other day's match is not shown
      {tuesday, "", {0, 1}},
      {std::nullopt, "b;", {4}},
      {std::nullopt, "nothing", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.search);
    std::optional<std::string> key;
    // The day is passed as a day key and not as a time. The entries lie up to 53 s before the
    // moment named here and still belong to its day.
    if (c.day) key = StatsStore::dayKey(*c.day);
    EXPECT_EQ(filter.visible(key, c.search), c.visible);
  }
}

TEST(HistoryTextsTest, CountsEmptyAndNoMatchLines) {
  EXPECT_EQ(HistoryTexts::countLine(1, InterfaceLocale::EnglishUS), "1 dictation, stored on this computer");
  // The number is grouped the way the locale writes it, and the noun is singular only for 1.
  EXPECT_EQ(HistoryTexts::countLine(1200, InterfaceLocale::EnglishUS), "1,200 dictations, stored on this computer");
  // Zero takes the plural.
  EXPECT_EQ(HistoryTexts::countLine(0, InterfaceLocale::EnglishUS), "0 dictations, stored on this computer");
  // Nothing says "stored" while the latest are not on disk.
  EXPECT_EQ(HistoryTexts::countLine(6, InterfaceLocale::EnglishUS, std::string("The disk is full")),
            "6 dictations, the latest not saved yet: the disk is full");
  EXPECT_EQ(HistoryTexts::emptyMessage("Alt + Space"),
            "Press Alt + Space in any app and start talking. What you say lands here.");
  // The search is quoted exactly as typed, spaces included, although the filter trims it before
  // looking.
  EXPECT_EQ(HistoryTexts::noMatch("  zebra ", std::nullopt, InterfaceLocale::EnglishUS), "No matches for \"  zebra \"");
  // 2025-03-03 was a Monday; noon keeps it Monday in any time zone near Europe.
  const auto monday = std::chrono::system_clock::time_point(1741003200s);
  EXPECT_EQ(HistoryTexts::noMatch("", monday, InterfaceLocale::EnglishUS),
            "Nothing from Monday, Mar 3 is left in History");
  // A search of spaces alone counts as none, so the line names the day. Only the date follows the
  // locale; the sentence around it stays English.
  EXPECT_EQ(HistoryTexts::noMatch("   ", monday, InterfaceLocale::SwedishSE),
            "Nothing from måndag 3 mars is left in History");
  // Swedish groups thousands with a no-break space (U+00A0). An ordinary space here would make the
  // comparison fail although both look the same on screen.
  EXPECT_EQ(HistoryTexts::countLine(1200, InterfaceLocale::SwedishSE),
            "1\u00A0200 dictations, stored on this computer");
  EXPECT_EQ(HistoryTexts::dayChipLabel(monday, InterfaceLocale::EnglishUS), "Showing Monday, Mar 3");
}

TEST(HistoryExportTest, FileNameChoosesTheFormat) {
  // One text with everything that can break a CSV cell: a leading equals sign, a comma, quotes and
  // a line break.
  const std::vector<HistoryEntry> entries = {dictation("1", "=SUM(A1:A9), said \"hi\"\nthen")};
  const auto now = std::chrono::system_clock::time_point(1700000000s);
  // The extension is compared without regard to case.
  for (const char* name : {"Notes.CSV", "notes.csv"}) {
    SCOPED_TRACE(name);
    const std::string text = historyExportText(name, entries, now, InterfaceLocale::EnglishUS);
    // rfind with position 0 can match only at the very start, so this tests that the text begins
    // with the header row, without searching the rest.
    EXPECT_EQ(text.rfind("timestamp,duration_seconds,language,raw_text,clean_text\n", 0), 0u);
    // Quoted, quotes doubled, and no cell starts a formula.
    EXPECT_NE(text.find(",\"'=SUM(A1:A9), said \"\"hi\"\"\nthen\""), std::string::npos) << text;
  }
  // Markdown is the fallback: a name with no extension, or with one other than CSV, gets it.
  for (const char* name : {"notes.txt", "notes", "notes.md"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(historyExportText(name, entries, now, InterfaceLocale::EnglishUS).rfind("# Dorvu history", 0), 0u);
  }
}

// The Markdown export writes its dates as the interface's locale does (the session file's way):
// English words, with a Swedish session's order of day and month and its 24-hour clock.
TEST(HistoryExportTest, MarkdownDatesFollowTheInterfacesLocale) {
  HistoryEntry e = dictation("1", "Hello there.");
  const auto at = std::chrono::system_clock::time_point(1772807400s);  // 6 Mar 2026 14:30 UTC
  // Set by hand because dictation() shifts its time by the id's first byte, which would move the
  // minute away from 14:30.
  e.timestamp = at;
  struct Case {
    InterfaceLocale locale;
    std::string date;
    std::vector<std::string> times;  // ICU may put U+202F before PM
  };
  for (const auto& c : {Case{InterfaceLocale::EnglishUS, "Mar 6, 2026", {"2:30\u202FPM", "2:30 PM"}},
                        Case{InterfaceLocale::SwedishSE, "6 mars 2026", {"14:30"}}}) {
    SCOPED_TRACE(c.date);
    const std::string text = historyExportText("history.md", {e}, at, c.locale);
    const size_t heading = text.find("\n## ");
    ASSERT_NE(heading, std::string::npos) << text;
    // Cuts out the first entry's heading: heading + 4 skips the line break, the two hash signs and
    // the space, and the search for the end starts after that same line break. If no further line
    // break follows, the length becomes very large and substr stops at the end of the text.
    const std::string line = text.substr(heading + 4, text.find('\n', heading + 1) - heading - 4);
    EXPECT_EQ(line.rfind(c.date, 0), 0u) << line;
    // Only the start and the end of the heading are checked, so what stands between date and time
    // is left open.
    EXPECT_TRUE(std::any_of(c.times.begin(), c.times.end(), [&](const std::string& t) { return line.ends_with(t); }))
        << line;
    // The export's own date at the top follows the same locale as the entries' headings.
    EXPECT_NE(text.find("exported " + c.date), std::string::npos) << text;
  }
}

// Stands in for the dialogs and system services and records what it was asked. The order of the
// members matters: the actions use the bridge and the bridge uses f, so they are destroyed in the
// reverse order. The callbacks hold this, so a test must keep the fixture where it was made.
struct ActionsFixture {
  test::TempDir dir;
  BridgeFixture f;
  std::unique_ptr<HistoryBridge> bridge;
  std::vector<std::string> asked;
  bool answer = false;
  std::optional<HistoryExportPanel> panel;
  // The panel's completion is kept here instead of being called, so the panel counts as open until
  // the test calls it, with a path to save or with nullopt to cancel.
  std::function<void(std::optional<std::filesystem::path>)> pending;
  std::vector<std::string> alerts;
  std::vector<std::filesystem::path> revealed;
  std::vector<std::string> copied;
  std::unique_ptr<HistoryListActions> actions;

  ActionsFixture() {
    f.history.list = {dictation("a", "first"), dictation("b", "second")};
    bridge = f.make();
    HistoryListActions::Services s;
    s.confirmDeletion = [this](const std::string& t, const std::string& m) {
      asked.push_back(t + " | " + m);
      return answer;
    };
    // Both questions share one callback, so they land in the same list in the order asked and get
    // the same answer.
    s.confirmClear = s.confirmDeletion;
    s.savePanel = [this](const HistoryExportPanel& p, auto done) {
      panel = p;
      pending = std::move(done);
    };
    s.alert = [this](const std::string& t, const std::string& m) { alerts.push_back(t + ": " + m); };
    s.reveal = [this](const std::filesystem::path& p) { revealed.push_back(p); };
    s.copyText = [this](const std::string& t) { copied.push_back(t); };
    // A fixed clock makes the date in the proposed file name predictable.
    s.now = [] { return std::chrono::system_clock::time_point(1741003200s); };
    actions = std::make_unique<HistoryListActions>(*bridge, std::move(s));
  }
};

TEST(HistoryListActionsTest, DeleteAndClearAskFirstAndCancelChangesNothing) {
  ActionsFixture a;
  // The answer starts as false, so the question is asked and nothing is removed.
  a.actions->confirmDelete(a.bridge->entries()[0]);
  EXPECT_EQ(a.asked.back(), "Delete \u201Cfirst\u201D? | This can't be undone.");
  EXPECT_EQ(a.bridge->entries().size(), 2u);
  a.answer = true;
  a.actions->confirmDelete(a.bridge->entries()[0]);
  // Gone from the list and from the store, for good.
  ASSERT_EQ(a.bridge->entries().size(), 1u);
  // Both sides are checked: the bridge's mirror, which the page shows, and the list in the store.
  // Since the store posts nothing, the mirror has to be brought up to date as part of the
  // deletion.
  EXPECT_EQ(a.bridge->entries()[0].id, "b");
  ASSERT_EQ(a.f.history.list.size(), 1u);
  EXPECT_EQ(a.f.history.list[0].id, "b");
  a.answer = false;
  a.actions->confirmClearAll();
  EXPECT_EQ(a.asked.back(), "Clear all history? | This cannot be undone.");
  EXPECT_EQ(a.f.history.list.size(), 1u);
  a.answer = true;
  a.actions->confirmClearAll();
  EXPECT_TRUE(a.f.history.list.empty());
  EXPECT_TRUE(a.bridge->entries().empty());
  a.actions->copy("x");
  a.actions->revealHistoryFolder();
  EXPECT_EQ(a.copied, (std::vector<std::string>{"x"}));
  // The path is the one the history source gives as its support folder, passed on unchanged.
  EXPECT_EQ(a.revealed, (std::vector<std::filesystem::path>{"/tmp/dorvu-data"}));
}

TEST(HistoryListActionsTest, ExportWritesWhatWasThereWhenThePanelOpened) {
  ActionsFixture a;
  a.actions->exportHistory();
  ASSERT_TRUE(a.panel);
  EXPECT_EQ(a.panel->proposedName,
            "dorvu-history-" + StatsStore::dayKey(std::chrono::system_clock::time_point(1741003200s)) + ".md");
  EXPECT_EQ(a.panel->title, "Export Dorvu history");
  // The history grows after the panel opened and before a file is chosen. The export must keep the
  // entries it had at opening, so this one must not turn up in the file.
  a.f.history.list.insert(a.f.history.list.begin(), dictation("c", "added while open"));
  // The name the user chose decides the format: the panel proposed .md, but .CSV gives CSV.
  a.pending(a.dir / "out.CSV");
  const auto text = readWholeFile(a.dir / "out.CSV");
  ASSERT_TRUE(text);
  const std::string csv(text->begin(), text->end());
  EXPECT_NE(csv.find("first"), std::string::npos);
  EXPECT_EQ(csv.find("added while open"), std::string::npos);
  // Cancel writes nothing; a folder that is gone gives the alert and nothing half-written.
  a.actions->exportHistory();
  a.pending(std::nullopt);
  a.actions->exportHistory();
  a.pending(a.dir / "missing" / "out.md");
  // One alert after two calls: it comes from the missing folder, and cancelling gave none.
  ASSERT_EQ(a.alerts.size(), 1u);
  EXPECT_EQ(a.alerts[0].rfind("Couldn't export history: ", 0), 0u);
  // The export doesn't create the folder it was told to write to.
  EXPECT_FALSE(std::filesystem::exists(a.dir / "missing"));
  // Nothing to export: no panel.
  a.f.history.list.clear();
  // The panel from the last call is still recorded and has to be cleared first, or the check below
  // would see the old one. The list was emptied without a notification, so exportHistory() has to
  // look at the history as it is now.
  a.panel.reset();
  a.actions->exportHistory();
  EXPECT_FALSE(a.panel);
}

// ---- Home state ----

TEST(HomeStateTest, TheFirstRuleThatAppliesWins) {
  using M = HomeStateInputs::Meeting;
  using Q = HomeStateInputs::QueueStage;
  using D = HomeStateInputs::Download;
  const auto since = std::chrono::system_clock::time_point(1700000000s);
  struct Case {
    const char* name;
    HomeStateInputs in;
    HomeState expected;
  };
  // Starts from an installed model, so each case states only what it changes, and a case about a
  // missing model has to say so.
  auto in = [](auto change) {
    HomeStateInputs i;
    i.selectedModelInstalled = true;
    change(i);
    return i;
  };
  // The cases pin the order of the rules. A running recording beats a refused microphone, and the
  // microphone comes before the shortcuts. Permissions block only when known to be refused; left
  // unset they let Ready through. An installed model beats the download of another one. The queue
  // counts only while it works on a meeting, and only transcribing carries part numbers over.
  const Case cases[] = {
      {"recording beats a refused microphone",
       in([&](auto& i) {
         i.meeting = M::Recording;
         i.meetingSince = since;
         i.micAuthorized = false;
       }),
       {HomeState::RecordingMeeting{since}}},
      {"meeting transcript being transcribed",
       in([](auto& i) {
         i.queueOnMeeting = true;
         i.queueStage = Q::Transcribing;
         i.queueDone = 3;
         i.queueOf = 7;
       }),
       {HomeState::Finishing{3, 7}}},
      {"meeting transcript finding speakers",
       in([](auto& i) {
         i.queueOnMeeting = true;
         i.queueStage = Q::FindingSpeakers;
       }),
       {HomeState::Finishing{}}},
      {"a file transcript does not count",
       in([](auto& i) {
         i.queueOnMeeting = false;
         i.queueStage = Q::Transcribing;
         i.queueDone = 3;
         i.queueOf = 7;
       }),
       {HomeState::Ready{}}},
      {"idle queue on a meeting falls through",
       in([](auto& i) {
         i.queueOnMeeting = true;
         i.queueStage = Q::Idle;
       }),
       {HomeState::Ready{}}},
      {"stopping", in([](auto& i) { i.meeting = M::Stopping; }), {HomeState::Finishing{}}},
      {"starting changes nothing", in([](auto& i) { i.meeting = M::Starting; }), {HomeState::Ready{}}},
      {"unknown permissions do not block", in([](auto&) {}), {HomeState::Ready{}}},
      {"microphone first",
       in([](auto& i) {
         i.micAuthorized = false;
         i.shortcutsReady = false;
       }),
       {HomeState::NeedsMicrophone{}}},
      {"a microphone the sound server could not open",
       in([](auto& i) {
         i.micAuthorized = false;
         i.soundServer = SoundServerState::NotAnswering;
       }),
       {HomeState::NeedsMicrophone{SoundServerState::NotAnswering}}},
      {"shortcuts",
       in([](auto& i) {
         i.micAuthorized = true;
         i.shortcutsReady = false;
       }),
       {HomeState::NeedsAccessibility{}}},
      {"installed while another model downloads",
       in([](auto& i) {
         i.download = D::Downloading;
         i.downloadFraction = 0.4;
       }),
       {HomeState::Ready{}}},
      {"downloading",
       in([](auto& i) {
         i.selectedModelInstalled = false;
         i.download = D::Downloading;
         i.downloadFraction = 0.25;
       }),
       {HomeState::ModelDownloading{0.25}}},
      {"preparing",
       in([](auto& i) {
         i.selectedModelInstalled = false;
         i.download = D::Preparing;
       }),
       {HomeState::ModelDownloading{}}},
      {"failed download",
       in([](auto& i) {
         i.selectedModelInstalled = false;
         i.download = D::Failed;
       }),
       {HomeState::NeedsModel{}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(deriveHomeState(c.in), c.expected);
  }
}

TEST(HomeStateTest, HeadlinesGreetOnlyAUsableName) {
  struct Case {
    HomeState state;
    std::optional<std::string> name;
    std::string headline;
  };
  // The name is trimmed, and the headline drops it when it is blank or an account name such as
  // admin, root or mac, in upper or lower case. The cases with Anna show that only some headlines
  // greet: Ready and the "One thing left" ones do, while recording and downloading leave the name
  // out.
  const Case cases[] = {
      {{HomeState::Ready{}}, std::string(" Anna \n"), "Ready when you are, Anna."},
      {{HomeState::Ready{}}, std::string("ADMIN"), "Ready when you are."},
      {{HomeState::Ready{}}, std::string("Root"), "Ready when you are."},
      {{HomeState::Ready{}}, std::string("   "), "Ready when you are."},
      {{HomeState::Ready{}}, std::nullopt, "Ready when you are."},
      {{HomeState::NeedsModel{}}, std::string("Anna"), "One thing left, Anna."},
      {{HomeState::NeedsMicrophone{}}, std::string("mac"), "One thing left."},
      {{HomeState::RecordingMeeting{}}, std::string("Anna"), "Writing down your meeting."},
      {{HomeState::Finishing{}}, std::nullopt, "Finishing your meeting."},
      {{HomeState::ModelDownloading{}}, std::string("Anna"), "Your speech model is on its way."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headline);
    EXPECT_EQ(c.state.headline(c.name), c.headline);
  }
}

TEST(HomeStateTest, StatusTextsAndButtons) {
  using A = HomeStatusButton::Action;
  const auto loc = InterfaceLocale::EnglishUS;
  // With part numbers the explanation counts them, grouped by the locale. Without them it falls
  // back to a general sentence instead of "Part 0 of 0".
  auto finishing = homeStatusContent({HomeState::Finishing{2, 5}}, loc);
  EXPECT_EQ(finishing.title, "Writing it down");
  EXPECT_EQ(finishing.explanation, "Part 2 of 5.");
  EXPECT_TRUE(finishing.showsStartButtons);
  EXPECT_EQ(homeStatusContent({HomeState::Finishing{}}, loc).explanation, "This takes a moment after the recording.");
  EXPECT_EQ(homeStatusContent({HomeState::Finishing{1200, 3000}}, loc).explanation, "Part 1,200 of 3,000.");
  auto recording = homeStatusContent({HomeState::RecordingMeeting{}}, loc);
  EXPECT_TRUE(recording.meetingMark);
  // Buttons are compared as a whole list, so their order is part of what is checked.
  EXPECT_EQ(recording.buttons, (std::vector<HomeStatusButton>{{"Open", false, A::OpenTranscribe},
                                                              {"Stop Meeting", true, A::StopMeeting}}));
  EXPECT_EQ(homeStatusContent({HomeState::NeedsModel{}}, loc).buttons,
            (std::vector<HomeStatusButton>{{"Download", true, A::OpenSpeechModels}}));
  EXPECT_EQ(homeStatusContent({HomeState::ModelDownloading{0.005}}, loc).explanation,
            "<1%. You can dictate once it's here.");
  // With no fraction the title says the model is being prepared, since there is no percentage to
  // show.
  EXPECT_EQ(homeStatusContent({HomeState::ModelDownloading{}}, loc).title, "Preparing your speech model");
  EXPECT_TRUE(homeStatusContent({HomeState::Ready{}}, loc).title.empty());
  // Dictation can't start without the shortcuts, so this card hides the start buttons, while the
  // card for a meeting being finished keeps them.
  EXPECT_FALSE(homeStatusContent({HomeState::NeedsAccessibility{}}, loc).showsStartButtons);
  // The microphone's card names the sound server when it is to blame, as the pill and Settings do.
  struct Mic {
    SoundServerState server;
    const char* start;
  };
  // Only the start of each explanation is given, so the advice that follows can be reworded
  // without touching the test.
  for (const auto& m : {Mic{SoundServerState::Answers, "No recording could be opened on the microphone."},
                        Mic{SoundServerState::NotAnswering, "The audio system isn't answering: the sound server"},
                        Mic{SoundServerState::Gone, "Dorvu can't reach PulseAudio or PipeWire."}}) {
    SCOPED_TRACE(m.start);
    const auto card = homeStatusContent({HomeState::NeedsMicrophone{m.server}}, loc);
    EXPECT_EQ(card.explanation.rfind(m.start, 0), 0u) << card.explanation;
  }

  struct Percent {
    double fraction;
    const char* text;
  };
  // A fraction above zero but under one percent reads "<1%", so a download that has begun doesn't
  // look as if nothing has arrived. Only a true zero gives "0%". Other values are rounded, so
  // 0.995 already reads "100%".
  for (const auto& p : {Percent{0.005, "<1%"}, Percent{0, "0%"}, Percent{0.995, "100%"}, Percent{0.42, "42%"}}) {
    SCOPED_TRACE(p.text);
    EXPECT_EQ(downloadPercentText(p.fraction, loc), p.text);
  }
}

TEST(HomeStateTest, TodayNumbersAgainstTyping) {
  const auto loc = InterfaceLocale::EnglishUS;
  EXPECT_EQ(
      todayNumbers(0, 0, std::nullopt, loc),
      (TodayNumbers{"No time saved yet today", "Dictate in any app, and the minutes add up here.", false, false}));
  // 120 words at the assumed 40 a minute take 180 s to type; less the 60 s spoken that leaves 120
  // s, or 2m.
  EXPECT_EQ(todayNumbers(120, 60, std::nullopt, loc), (TodayNumbers{"2m", "saved today · 120 words", true, true}));
  // 10 words take 15 s to type but 30 s were spoken, so the difference is negative. The text says
  // "Under a minute" and never shows a negative time.
  EXPECT_EQ(todayNumbers(10, 30, std::nullopt, loc),
            (TodayNumbers{"Under a minute", "saved today · 10 words", false, true}));
  EXPECT_EQ(todayNumbers(1, 0, std::nullopt, loc).detail, "saved today · 1 word");
  // Above 400 words a minute the statistics give no time saved, and so the headline gives none.
  EXPECT_EQ(todayNumbers(120, 17, std::nullopt, loc),
            (TodayNumbers{"Not counted today", "120 words today, faster than anyone speaks", false, false}));
  // This sits exactly on the limit: 120 words in 18 s are 400 a minute and still count, while 17 s
  // makes about 424 and doesn't. The saving is 180 - 18 = 162 s, shown in whole minutes as 2m.
  EXPECT_EQ(todayNumbers(120, 18, std::nullopt, loc), (TodayNumbers{"2m", "saved today · 120 words", true, true}));
  // With no spoken seconds the saving is the typing time alone: 90 s at 80 words a minute against
  // 180 s at the assumed 40, so twice the speed gives half the saving.
  EXPECT_DOUBLE_EQ(savedSeconds(120, 0, 80.0), savedSeconds(120, 0, std::nullopt) / 2);
  EXPECT_EQ(openNotesText(1, loc), "1 to-do →");
  EXPECT_EQ(openNotesText(1200, loc), "1,200 to-dos →");
}

// ---- Overview ----

TEST(HomeOverviewTest, OneAnnouncementInItsOrder) {
  using C = HomeAnnouncement;
  // Everything that would show a card is off here, so each case turns on just what it is about.
  // The inputs are copied into each case, so changing them afterwards for the next one leaves the
  // earlier case as it was.
  auto base = [&] {
    HomeAnnouncementInputs in;
    in.phoneCardDismissed = true;
    in.modesCardDismissed = true;
    in.selectedModel = "revovuvavo";
    return in;
  };
  struct Case {
    const char* name;
    HomeAnnouncementInputs in;
    std::optional<C> card;
  };
  std::vector<Case> cases;
  cases.push_back({"none", base(), std::nullopt});
  {
    auto in = base();
    // Both the update line and the phone card could show. Only one announcement is chosen, and the
    // update line comes first.
    in.updateLineShows = true;
    in.phoneCardDismissed = false;
    cases.push_back({"update line first", in, C::UpdateLine});
  }
  {
    auto in = base();
    in.phoneCardDismissed = false;
    cases.push_back({"phone card", in, C::PhoneApp});
  }
  {
    auto in = base();
    in.revovuvavoOfferPending = true;
    cases.push_back({"offer on revovuvavo: none", in, std::nullopt});
    // The same pending offer shows once another model is selected. With revovuvavo itself selected
    // it stays away.
    in.selectedModel = "kb-medium";
    cases.push_back({"offer on kb-medium", in, C::RevovuvavoOffer});
  }
  {
    auto in = base();
    // Being pending is not enough: the intro also needs voice examples that are off and untouched.
    in.voiceCommandsIntroPending = true;
    cases.push_back({"voice intro without untouched examples", in, std::nullopt});
    in.untouchedOffVoiceExamples = true;
    cases.push_back({"voice intro", in, C::VoiceCommandsIntro});
  }
  {
    auto in = base();
    in.modesCardDismissed = false;
    cases.push_back({"modes before the store loaded", in, std::nullopt});
    // The modes card needs all of these at once: not dismissed, the store loaded, Local Mode off
    // and no custom modes. Before the store has loaded, a count of 0 says nothing about what the
    // user has, so the card waits.
    in.modeStoreLoaded = true;
    cases.push_back({"modes", in, C::ModesIntro});
    in.localMode = true;
    cases.push_back({"modes in Local Mode", in, std::nullopt});
    in.localMode = false;
    in.customModeCount = 1;
    cases.push_back({"modes with a custom mode", in, std::nullopt});
  }
  {
    auto in = base();
    // With the cases above this gives the order: the settings tip before the phone card, and the
    // phone card before the voice intro.
    in.settingsMovedShows = true;
    in.phoneCardDismissed = false;
    cases.push_back({"the settings tip before the phone card", in, C::SettingsMoved});
    in.settingsMovedShows = false;
    in.voiceCommandsIntroPending = true;
    in.untouchedOffVoiceExamples = true;
    cases.push_back({"the phone card before the voice intro", in, C::PhoneApp});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(chooseHomeAnnouncement(c.in), c.card);
  }
}

TEST(HomeOverviewTest, GetStartedProgress) {
  GetStartedProgress fresh;
  EXPECT_EQ(fresh.progressText(), "0 of 5 done");
  // The current step is the first one not yet done, so it moves on by itself as the counts rise.
  EXPECT_EQ(fresh.currentStep(), GetStartedStep::Dictate);
  EXPECT_TRUE(fresh.visible());
  GetStartedProgress once = fresh;
  once.dictationCount = 1;
  EXPECT_EQ(once.progressText(), "1 of 5 done");
  EXPECT_EQ(once.currentStep(), GetStartedStep::Dictionary);
  GetStartedProgress seededUse = once;
  // A use alone completes the voice-action step.
  seededUse.voiceActionUses = 1;
  EXPECT_TRUE(seededUse.doneSteps().count(GetStartedStep::VoiceAction));
  // One of the counts is left at 0 and still all five steps are done.
  GetStartedProgress all{1, 1, 1, 0, 1, true, false, false};
  EXPECT_EQ(all.currentStep(), std::nullopt);
  EXPECT_FALSE(all.visible());
  // A finished list hides itself, but it can be brought back by revealing it. Dismissing, further
  // down, beats revealing.
  all.revealed = true;
  EXPECT_TRUE(all.visible());
  EXPECT_EQ(all.progressText(), "5 of 5 done");
  all.dismissed = true;
  EXPECT_FALSE(all.visible());
}

TEST(HomeOverviewTest, DictateTextFollowsTheShortcut) {
  Shortcut fn;
  // The fn key is recognised by its flag as well as its key code, so both are set.
  fn.keyCode = kFnKeyCode;
  fn.isFnKey = true;
  Shortcut altSpace;
  altSpace.keyCode = 49;
  altSpace.modifiers = ModifierFlag::Option;
  Shortcut rightCtrl;
  rightCtrl.keyCode = 62;  // the right Control key
  Shortcut f5;
  f5.keyCode = 96;
  Shortcut shiftF5 = f5;
  shiftF5.modifiers = ModifierFlag::Shift;
  const std::string tap = "Tap your key to start and stop, or hold it while you talk. In any app.";
  const std::string hold = "Hold your shortcut, talk, and let go. In any app.";
  const std::string press = "Press your shortcut, talk, then press it again. In any app.";
  struct Case {
    const char* name;
    Shortcut s;
    bool holdFn;
    std::string text;
  };
  // The key is looked at before the setting. Fn, a modifier key alone and a function key without
  // modifiers get the tap text, and fn keeps it even with hold turned on. Other shortcuts follow
  // the setting: hold or press. Adding Shift to F5 makes it such a shortcut.
  for (const auto& c : {Case{"fn", fn, false, tap}, Case{"fn with hold on", fn, true, tap},
                        Case{"alt space, hold", altSpace, true, hold}, Case{"alt space", altSpace, false, press},
                        Case{"right control", rightCtrl, false, tap}, Case{"f5", f5, false, tap},
                        Case{"shift f5", shiftF5, false, press}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(getStartedTexts(GetStartedStep::Dictate, c.s, c.holdFn).detail, c.text);
  }
  const auto test = getStartedTexts(GetStartedStep::SpeedTest, altSpace, false);
  EXPECT_EQ(test.actionTitle, "Take the test");
  // The spoken label joins the title, the state and the detail into sentences, so a screen reader
  // also tells that the step is still open.
  EXPECT_EQ(getStartedSpokenLabel(test),
            "Measure your typing speed. Not done yet. So \"time saved\" is your number, not an average.");
  // The dictate step has no button title, so callers must be ready for a missing one.
  EXPECT_EQ(getStartedTexts(GetStartedStep::Dictate, fn, false).actionTitle, std::nullopt);
}

// The voice-action step names the note command as the user has it, in each of its languages.
TEST(HomeOverviewTest, TheVoiceActionStepNamesTheNoteCommandInEachLanguage) {
  const Shortcut none;
  struct Case {
    std::vector<std::string> phrases;
    std::string detail;
  };
  // Several phrases are joined with "or" in the order given, and one stands alone. With no phrases
  // the text falls back to "anteckna", so the sentence never has a gap.
  for (const auto& c :
       {Case{{"anteckna", "take a note"},
             "Say \u201Canteckna \u2026\u201D or \u201Ctake a note \u2026\u201D on its own, or make a "
             "phrase of your own."},
        Case{{"take a note"}, "Say \u201Ctake a note \u2026\u201D on its own, or make a phrase of your own."},
        Case{{}, "Say \u201Canteckna \u2026\u201D on its own, or make a phrase of your own."}}) {
    SCOPED_TRACE(c.detail);
    EXPECT_EQ(getStartedTexts(GetStartedStep::VoiceAction, none, false, c.phrases).detail, c.detail);
  }
}

TEST(HomeOverviewTest, NumbersAndRecentCardShowOnlyWithSomething) {
  // The numbers block is placed once anything was counted: one dictation of no words counts.
  StatsSnapshot counted;
  EXPECT_FALSE(counted.hasData());
  counted.dictationCount = 1;
  EXPECT_TRUE(counted.hasData());
  StatsSnapshot timed;
  // Any one figure above zero is enough, here half a second without a word or a dictation counted.
  timed.totalDictationSeconds = 0.5;
  EXPECT_TRUE(timed.hasData());
  // A dictation of white space alone gives the card nothing to show. One entry with text is enough
  // to bring the card back, even when it isn't the newest.
  EXPECT_FALSE(recentDictationsVisible({dictation("a", " \n\t")}));
  EXPECT_TRUE(recentDictationsVisible({dictation("a", " "), dictation("b", "x")}));
}

TEST(HomeOverviewTest, LanguageChipListsOwnLanguagesFirst) {
  EXPECT_EQ(languageChipLabel("uk"), "Українська");
  // A code without a known name is shown as it is, so the chip is never blank.
  EXPECT_EQ(languageChipLabel("xx"), "xx");
  // The chosen language comes first, then the user's others in their given order, then the rest.
  // The total stays 13 because languages are moved forward and not added twice.
  auto items = languageChipItems("sv", "en,de");
  ASSERT_EQ(items.size(), 13u);
  std::vector<std::string> first;
  for (size_t i = 0; i < 5; ++i) first.push_back(items[i].label);
  EXPECT_EQ(first, (std::vector<std::string>{"Svenska", "English", "Deutsch", "Norsk", "Dansk (new)"}));
  EXPECT_TRUE(items[0].checked);
  EXPECT_FALSE(items[1].checked);
  // The chosen language appears again in the list and en is there twice, yet each gets one row.
  auto repeated = languageChipItems("sv", "sv,en,en");
  EXPECT_EQ(repeated[1].code, "en");
  EXPECT_EQ(repeated.size(), 13u);
  // An unknown choice adds no row of its own and checks none, so the menu keeps its usual 13 rows
  // and starts with sv.
  auto unknown = languageChipItems("xx", "");
  ASSERT_EQ(unknown.size(), 13u);
  EXPECT_EQ(unknown[0].code, "sv");
  for (const auto& item : unknown) EXPECT_FALSE(item.checked);
}

TEST(HomeOverviewTest, ModeMenu) {
  using K = ModeMenuItem::Kind;
  // Without custom modes the menu ends with a divider at 6 and the item for a new mode at 7. Raw
  // is at 1 and is checked because the selected id matches it.
  auto plain = homeModeMenu("Raw", {}, false);
  ASSERT_EQ(plain.size(), 8u);
  EXPECT_TRUE(plain[1].checked);
  EXPECT_EQ(plain[1].id, "Raw");
  EXPECT_EQ(plain[6].kind, K::Divider);
  EXPECT_EQ(plain[7].title, "New mode…");
  auto custom = homeModeMenu("id-2", {{"id-1", "Board"}, {"id-2", "Mail"}}, true);
  // Two custom modes make the menu four items longer: the heading, the two modes and one more.
  // With fewer items the index checks below would read past the end, hence the ASSERT.
  ASSERT_EQ(custom.size(), 12u);
  EXPECT_EQ(custom[7].title, "Your modes");
  EXPECT_EQ(custom[8].title, "Board  (off in Local Mode)");
  EXPECT_TRUE(custom[9].checked);
  // The selection is matched by id, so with a custom mode chosen none of the built-in rows may
  // keep a check mark.
  for (size_t i = 0; i < 6; ++i) EXPECT_FALSE(custom[i].checked);
}

}  // namespace
}  // namespace dorvu::ui
