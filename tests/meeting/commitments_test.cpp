/*
 * Checks the path from the text of meeting notes to the list of things the user has promised to
 * do. Action lines are parsed, matched against the user's names and given a key, and words such as
 * "på fredag" become dates. The later tests run the index and the last-time card on a real store
 * and library in a temporary folder. There the key ties a decision saved in the library to a task
 * in the notes, and changes reach the index through a queue that the test drains by hand.
 */
#include <gtest/gtest.h>

#include "meeting/commitment_index.h"
#include "meeting/commitments.h"
#include "meeting/due_time.h"
#include "meeting/last_time.h"
#include "platform/serial_queue.h"
#include "storage/dorvu_logger.h"
#include "storage/project_library.h"
#include "storage/transcript_store.h"
#include "support/local_time.h"
#include "support/swedish_interface.h"
#include "support/temp_dir.h"

namespace dorvu::meeting {
namespace {

using Commitments::ActionLine;
using Strings = std::vector<std::string>;

const Uuid kId = *Uuid::parse("5A1C9E02-3B7D-4F60-8E21-C4D9A0B7F315");
// Holds more than the given name: words for the user such as "You", "Jag" and "I" match against
// this list too.
const Strings kNames = Commitments::ownNames(std::string("Maja"));

TEST(CommitmentsTest, ActionLines) {
  struct Case {
    const char* line;
    std::optional<ActionLine> parsed;
  };
  // Parts are split at an en dash with spaces around it; a plain hyphen does not split. With two
  // parts the last is the person; in the longer lines here the last is the time, the one before it
  // the person, and the rest is joined back into the task, as in "Review – Legal". A leading
  // [12:05] gives 12 * 60 + 5 = 725 s, and minutes and seconds are not limited to 59: [99:99]
  // gives 5940 + 99 = 6039. "Not stated" is dropped as a time but kept as a person.
  const Case cases[] = {
      {"- [12:05] Send the budget – You – Friday", ActionLine{725, "Send the budget", "You", "Friday"}},
      {"* [1:02:03] Call Maja – Olof", ActionLine{3723, "Call Maja", "Olof", std::nullopt}},
      {"- [12:05]Send – You", ActionLine{725, "Send", "You", std::nullopt}},
      {"- Send [12:05] – You", ActionLine{std::nullopt, "Send [12:05]", "You", std::nullopt}},
      {"- Review – Legal – You – next week", ActionLine{std::nullopt, "Review – Legal", "You", "next week"}},
      {"- Draft agenda – Maja – not stated", ActionLine{std::nullopt, "Draft agenda", "Maja", std::nullopt}},
      {"- Draft agenda – Maja – Ikke angitt", ActionLine{std::nullopt, "Draft agenda", "Maja", std::nullopt}},
      {"- Draft agenda – Not stated – Friday", ActionLine{std::nullopt, "Draft agenda", "Not stated", "Friday"}},
      {"- [99:99] Old – You", ActionLine{6039, "Old", "You", std::nullopt}},
      {"- Just a note", std::nullopt},
      {"- [12:05] – You", std::nullopt},
      {"Send budget – You – Friday", std::nullopt},
      {"- Send budget - You", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Commitments::actionLine(c.line), c.parsed);
  }
}

TEST(CommitmentsTest, Mentions) {
  struct Case {
    const char* who;
    // Empty means the user is not named, false that the user is named alone, true that others
    // share the task.
    std::optional<bool> shared;
  };
  // Names match as whole words, without regard to case or accents, so "Mája" is Maja but "Majas"
  // is not. The exception is "I", which must be a capital because "i" is an ordinary word in
  // Swedish. A dangling "och" with nobody after it does not make the task shared, but any other
  // text, such as "(PM)", does.
  for (const Case& c : {Case{"You", false},
                        {"you and Olof", true},
                        {"Jag och Olof", true},
                        {"Jag och", false},
                        {"Maja & Olof", true},
                        {"Maja (PM)", true},
                        {"i", std::nullopt},
                        {"I", false},
                        {"Mája", false},
                        {"MAJA", false},
                        {"Majas", std::nullopt},
                        {"Olof", std::nullopt}}) {
    SCOPED_TRACE(c.who);
    EXPECT_EQ(Commitments::mention(c.who, kNames), c.shared);
  }
  // The hyphen belongs to the name; splitting there would leave "Louise" over as a second person.
  EXPECT_EQ(Commitments::mention("Marie-Louise", {"Marie-Louise"}), false);
}

TEST(CommitmentsTest, KeysSectionsAndTicks) {
  // The key is the meeting's id and the task in lower case, with times removed and runs of spaces
  // joined. Small rewordings of that sort therefore keep the same key.
  EXPECT_EQ(Commitments::key(kId, "Send the  budget [12:05] to Maja"),
            "5A1C9E02-3B7D-4F60-8E21-C4D9A0B7F315|send the budget to maja");
  EXPECT_EQ(Commitments::key(kId, "  Call   Maja [00:15] "), "5A1C9E02-3B7D-4F60-8E21-C4D9A0B7F315|call maja");
  for (const char* heading : {"## Next steps", "# Actions and decisions", "### Åtgärder", "## To-dos"})
    EXPECT_TRUE(Commitments::isActionHeading(heading)) << heading;
  // "Transactions" and "Multitasking" contain action and task words, so headings must be matched
  // by whole words.
  for (const char* heading : {"## Transactions", "## Multitasking", "## Decisions"})
    EXPECT_FALSE(Commitments::isActionHeading(heading)) << heading;

  // "Before" stands ahead of the action heading and "Decide" after the next one, so neither
  // counts. Of the lines between, "Book" belongs to Olof and "no parts" has no person, which
  // leaves Call, Write and Call.
  const std::string notes =
      "- Before – You\n## Next steps\n\n- [0:10] Call – You\n- Book – Olof\n- Write – You and Olof – Monday\n"
      "- no parts\n- Call – You\n## Decisions\n- Decide – You";
  const auto found = Commitments::commitments(notes, kId, kNames);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0], (Commitments::Commitment{Commitments::key(kId, "Call"), kId, "Call", std::nullopt, 10, false}));
  EXPECT_TRUE(found[1].shared);
  EXPECT_EQ(found[1].when, "Monday");
  EXPECT_EQ(found[2].key, found[0].key);  // the same task twice has one key
  const auto ticks = Commitments::lineTicks(notes, kId, kNames);
  std::vector<int> lines;
  for (const auto& [line, tick] : ticks) lines.push_back(line);
  // Numbers start at 0 on the first non-empty line: Before is 0, the heading 1, Call 2, Book 3,
  // Write 4, "no parts" 5 and the second Call 6. Other people's actions get an entry as well, with
  // mine false.
  EXPECT_EQ(lines, (std::vector<int>{2, 3, 4, 6}));  // the empty line is not counted
  EXPECT_TRUE(ticks.at(2).mine);
  EXPECT_FALSE(ticks.at(3).mine);
}

TEST(CommitmentsTest, NamingOwnActions) {
  const std::string notes =
      "Intro – You\n## Åtgärder\n\n- [04:10] Send the budget – You – Friday\n"
      "- Book the room – Du och Olof\n- Call – you\n- Call – You, Olof\n## Beslut\n- X – Du";
  // Only the person part of lines under an action heading changes, so "Intro – You" and the line
  // under Beslut stay. Lower-case "you" and the comma form "You, Olof" are left as written, while
  // "Du och Olof" keeps its second person.
  EXPECT_EQ(Commitments::nameOwnActions(notes, std::string("Maja")),
            "Intro – You\n## Åtgärder\n\n- [04:10] Send the budget – Maja – Friday\n"
            "- Book the room – Maja och Olof\n- Call – you\n- Call – You, Olof\n## Beslut\n- X – Du");
  EXPECT_EQ(Commitments::nameOwnActions(notes, std::nullopt), notes);
  EXPECT_EQ(Commitments::nameOwnActions(notes, std::string()), notes);
}

TEST(CommitmentsTest, FirstName) {
  // A chosen name wins once trimmed. If it is blank, the first word of the full name is used, and
  // with both empty there is no name at all.
  EXPECT_EQ(Commitments::firstNameFrom("  Maja  ", "Erik Holm"), "Maja");
  EXPECT_EQ(Commitments::firstNameFrom("   ", "Maja Nordin"), "Maja");
  EXPECT_EQ(Commitments::firstNameFrom("", ""), std::nullopt);
}

TEST(CommitmentsTest, TheAccountsFullNameIsAPersonsNameNotItsLogin) {
  const struct {
    std::string_view comment, login, fullName;
  } cases[] = {
      {"Maja Nordin,,,", "maja", "Maja Nordin"},
      {"  Erik Holm ,room 4", "erik", "Erik Holm"},
      {"root", "root", ""},
      {"Daemon", "daemon", ""},
      {"", "maja", ""},
      {",,,", "maja", ""},
  };
  // The name is the comment's text before the first comma, trimmed. A result that equals the
  // login, ignoring case, is the account's label and not a person, so "Daemon" for daemon gives an
  // empty name.
  for (const auto& c : cases) {
    EXPECT_EQ(Commitments::fullNameOf(c.comment, c.login), c.fullName) << c.comment;
  }
  // Without a chosen name a root account keeps the notes' own "You".
  const std::string notes = "## Action items\n- Send the offer – You – Friday";
  EXPECT_EQ(Commitments::nameOwnActions(notes, Commitments::firstNameFrom("", Commitments::fullNameOf("root", "root"))),
            notes);
}

// Text may be left out where only the speaker and the times in seconds matter.
Transcript::Paragraph spoken(double start, double end, Transcript::Speaker speaker, std::string text = "") {
  Transcript::Paragraph p;
  p.start = start;
  p.end = end;
  p.speaker = speaker;
  p.text = std::move(text);
  return p;
}

TEST(CommitmentsTest, WhetherTheUserMustConfirm) {
  using S = Transcript::Speaker;
  Commitments::Commitment c{"k", kId, "Send", std::nullopt, 600, false};
  struct Case {
    const char* what;
    std::vector<Transcript::Paragraph> paragraphs;
    bool shared;
    bool needs;
  };
  // The task's time is 600, so the window runs from 595 to 615 with both ends excluded: a
  // paragraph ending at 595 or starting at 615 is outside, one ending at 596 is inside. The user's
  // own speech there is enough, and so is the first name as a whole word from someone else. A
  // shared task must be confirmed whatever was said.
  const Case cases[] = {
      {"own track ends after t-5", {spoken(590, 596, S::You)}, false, false},
      {"own track ends at t-5 exactly", {spoken(580, 595, S::You)}, false, true},
      {"own track starts at t+15", {spoken(615, 630, S::You)}, false, true},
      {"others say the first name", {spoken(598, 604, S::Others, "Maja, can you send it?")}, false, false},
      {"others say a longer word", {spoken(598, 604, S::Others, "Majas team sends it")}, false, true},
      {"shared", {spoken(590, 596, S::You)}, true, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    c.shared = k.shared;
    EXPECT_EQ(Commitments::needsConfirmation(c, k.paragraphs, std::string("Maja")), k.needs);
  }
  c.shared = false;
  c.time.reset();
  // Without a time there is no window to look in, so even own speech throughout the meeting does
  // not settle it.
  EXPECT_TRUE(Commitments::needsConfirmation(c, {spoken(0, 1000, S::You)}, std::nullopt));
}

// MARK: due times

using dorvu::test::localTime;

TEST(DueTimeTest, WordsReadFromTheMeetingsDay) {
  const double meeting = localTime(2025, 3, 5, 10, 0);  // a Wednesday
  using R = DueTime::Rules;
  struct Case {
    const char* words;
    R rules;
    // The flag tells whether a clock time was given; when false, the value is midnight at the
    // start of the day.
    std::optional<DueTime::Due> due;
  };
  // A weekday named on that same weekday means the next one, so "onsdag" is 12 March. "Next week"
  // and numbered weeks give their Monday. A bare clock time stays on the meeting's day if it is
  // still ahead (3 pm), otherwise it moves to the next day (9.30 is before 10:00). "Eftermiddag"
  // counts as 14:00, with the flag set. A date that does not exist, such as 30 February, gives
  // nothing and does not roll over into March.
  const Case cases[] = {
      {"tomorrow", R::English, DueTime::Due{localTime(2025, 3, 6), false}},
      {"i morgon kl 14", R::Swedish, DueTime::Due{localTime(2025, 3, 6, 14), true}},
      {"på fredag", R::Swedish, DueTime::Due{localTime(2025, 3, 7), false}},
      {"onsdag", R::Norwegian, DueTime::Due{localTime(2025, 3, 12), false}},
      {"next week", R::English, DueTime::Due{localTime(2025, 3, 10), false}},
      {"om 3 dagar", R::Swedish, DueTime::Due{localTime(2025, 3, 8), false}},
      {"in a week", R::English, DueTime::Due{localTime(2025, 3, 12), false}},
      {"om 2 uker", R::Norwegian, DueTime::Due{localTime(2025, 3, 19), false}},
      {"v. 12", R::Swedish, DueTime::Due{localTime(2025, 3, 17), false}},
      {"week 2", R::English, DueTime::Due{localTime(2026, 1, 5), false}},  // already over: next year's
      {"3 April", R::English, DueTime::Due{localTime(2025, 4, 3), false}},
      {"March 4", R::English, DueTime::Due{localTime(2026, 3, 4), false}},  // already past: next year
      {"2025-06-01 at 3 pm", R::English, DueTime::Due{localTime(2025, 6, 1, 15), true}},
      {"2025-02-30", R::English, std::nullopt},
      {"at 3 pm", R::English, DueTime::Due{localTime(2025, 3, 5, 15), true}},
      {"fredag eftermiddag", R::Swedish, DueTime::Due{localTime(2025, 3, 7, 14), true}},
      {"klokka 9.30", R::Norwegian, DueTime::Due{localTime(2025, 3, 6, 9, 30), true}},  // passed today
      {"before the launch", R::English, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    EXPECT_EQ(DueTime::read(c.words, c.rules, meeting), c.due);
  }
  EXPECT_EQ(DueTime::rulesFor("NB"), R::Norwegian);
  EXPECT_EQ(DueTime::rulesFor("en-GB"), R::Swedish);
  EXPECT_EQ(DueTime::describe({localTime(2025, 3, 4, 14, 5), true}), "4 Mar 2025, 14:05");
  EXPECT_EQ(DueTime::describe({localTime(2025, 3, 4), false}), "4 Mar 2025");
}

TEST(DueTimeTest, DueDatesAreWrittenInTheInterfacesLanguage) {
  test::inBothLanguages([](bool swedish) {
    SCOPED_TRACE(swedish ? "sv" : "en");
    // The hour is padded to two digits but the day is not.
    EXPECT_EQ(DueTime::describe({localTime(2025, 3, 4, 9, 5), true}),
              swedish ? "4 mars 2025, 09:05" : "4 Mar 2025, 09:05");
    EXPECT_EQ(DueTime::describe({localTime(2025, 10, 31), false}), swedish ? "31 okt. 2025" : "31 Oct 2025");
  });
}

// MARK: the index and the last-time card

class CommitmentWorld : public ::testing::Test {
 protected:
  // Members are built in this order and destroyed in reverse. The folder, queue and log must stay
  // above the store that uses them.
  test::TempDir dir;
  // Posted work waits here until drain is called, so a test decides when changes take effect.
  ManualQueue main;
  DorvuLogger log{{dir / "logs", true}};
  std::optional<crypto::SymmetricKey> key = crypto::SymmetricKey{};
  TranscriptStore store{{main, dir / "transcripts", [this] { return key; }, log}, false};
  ProjectLibrary library{dir / "projects.json", [this] { return key; }};
  std::optional<std::string> firstName;

  // Waits for the store's outstanding work while the members it uses, such as the folder and the
  // log, still exist.
  ~CommitmentWorld() override { store.drained().get(); }
  // Saves on the main queue and drains it, so the store has the transcript when this returns.
  void save(const Transcript& t) {
    main.post([this, t] { store.save(t); });
    main.drain();
  }

  Transcript meeting(const std::string& title, double createdAt, const std::string& notes) {
    Transcript t;
    t.title = title;
    t.createdAt = Date{createdAt};
    t.status.kind = Transcript::Status::Kind::Done;
    t.titleSource = TitleSource::Automatic;
    t.language = "en";
    // The user speaks from 0 to 30 s, so an unshared action at [0:10] needs no confirmation. In
    // these tests an action becomes a suggestion by being shared or by having no time.
    t.paragraphs = {spoken(0, 30, Transcript::Speaker::You, "I'll do it")};
    if (!notes.empty())
      t.summaries.push_back(TranscriptSummary{Uuid::random(), Date{createdAt}, notes, {}, false, {}, {}, {}, {}});
    save(t);
    return t;
  }
};

TEST_F(CommitmentWorld, IndexPlacesItemsAndFollowsDecisions) {
  const Transcript older =
      meeting("Weekly meeting 2025-03-04 10:00", 100,
              "## Action items\n- [0:10] Send the offer – You – Friday\n- Call Olof – You and Olof");
  const Transcript newer = meeting("Planning", 200, "## Next steps\n- Draft – You\n- Book – Anna");
  // The library and the first name are passed as functions, so the index can see a value that
  // changes after it is built.
  CommitmentIndex index({main, store, [this] { return &library; }, [this] { return firstName; }, {}});
  ASSERT_EQ(index.items().size(), 1u);
  EXPECT_EQ(index.items()[0].commitment.what, "Send the offer");
  // The date and time at the end of the meeting's title are left out.
  EXPECT_EQ(index.items()[0].title, "Weekly meeting");
  ASSERT_EQ(index.suggestions().size(), 2u);                   // shared, and no time
  EXPECT_EQ(index.suggestions()[0].commitment.what, "Draft");  // newest meeting first
  EXPECT_EQ(index.suggestions()[1].commitment.what, "Call Olof");

  library.setTriage(true, index.suggestions()[0].commitment.key);
  // Position 1 is still "Call Olof" because the queue has not been drained since the line above; a
  // drain between the two would shift the suggestions.
  library.setTriage(false, index.suggestions()[1].commitment.key);
  main.drain();
  ASSERT_EQ(index.items().size(), 2u);
  // An accepted suggestion joins the items, and "Draft" comes first because its meeting is the
  // newer one (200 against 100).
  EXPECT_EQ(index.items()[0].commitment.what, "Draft");
  EXPECT_TRUE(index.suggestions().empty());

  const std::string dismissed = Commitments::key(older.id, "Call Olof");
  library.setDone(Date{300}, dismissed);  // done is listed even when it had been dismissed
  main.drain();
  EXPECT_EQ(index.items().size(), 3u);
  // Clearing the done date brings back the earlier dismissal, so the count falls to 2 and the task
  // does not return as a suggestion.
  library.setDone(std::nullopt, dismissed);
  main.drain();
  EXPECT_EQ(index.items().size(), 2u);
}

TEST_F(CommitmentWorld, NewNotesKeepDecisionsOfUnchangedTasks) {
  Transcript t = meeting("Sync", 100, "## Action items\n- [0:10] Send the offer – You");
  CommitmentIndex index({main, store, [this] { return &library; }, [this] { return firstName; }, {}});
  const std::string k = index.items().at(0).commitment.key;
  library.setDone(Date{150}, k);
  // Read back from the store so that the new summary is added to what was saved.
  t = *store.transcript(t.id);
  t.summaries.push_back(TranscriptSummary{
      Uuid::random(), Date{160}, "## Action items\n- [0:12] send the  offer – You", {}, false, {}, {}, {}, {}});
  save(t);
  index.rebuild();
  ASSERT_EQ(index.items().size(), 1u);
  // The new notes differ in time, case and spacing, none of which is part of the key, so the done
  // date still belongs to the task.
  EXPECT_EQ(index.items()[0].done, Date{150});
  firstName = "Olof";  // another first name parses every transcript again
  t.summaries.back().text = "## Action items\n- [0:12] Write – Olof";
  save(t);
  index.rebuild();
  // "Olof" counts as the user only under the new first name; with the old names this line would be
  // someone else's task.
  EXPECT_EQ(index.items().at(0).commitment.what, "Write");
}

TEST_F(CommitmentWorld, LastTimeFindsTheSameKindOfMeeting) {
  // The key drops the service's name, dates, numbers and case. If only general words such as
  // "call" or "Möte" remain there is no key, as unrelated meetings would otherwise match each
  // other.
  EXPECT_EQ(LastTime::titleKey("Weekly sync – Teams"), "weekly sync");
  EXPECT_EQ(LastTime::titleKey("weekly SYNC (Zoom) 3 March"), "weekly sync");
  EXPECT_EQ(LastTime::titleKey("Teams call 12"), std::nullopt);
  EXPECT_EQ(LastTime::titleKey("Möte"), std::nullopt);

  // The bullet with only a time and the one saying "no" add nothing to the decisions, and the time
  // in front of "Ship on Friday" is removed.
  Transcript series = meeting("Board", 100,
                              "## Decisions\n- [12:34] Ship on Friday\n- [0:01]\n## Decisions:\n- no\n"
                              "## Open questions\n- Budget?\n## Action items\n- [0:10] Send – You");
  series.event = CalendarRef{"S1", "Board", {}};
  save(series);
  meeting("Weekly sync – Teams", 150, "");
  Transcript recording = meeting("weekly SYNC (Zoom)", 400, "");
  recording.status.kind = Transcript::Status::Kind::Recording;
  save(recording);

  // The date limits the search to meetings before 500, and the id keeps the current recording from
  // being found as its own predecessor.
  auto bySeries = LastTime::previous(std::string("S1"), "Weekly sync", {}, Date{500}, recording.id, store.transcripts(),
                                     library, std::nullopt);
  ASSERT_TRUE(bySeries);
  EXPECT_EQ(bySeries->transcript.id, series.id);  // the series wins over a newer same title
  EXPECT_EQ(bySeries->decisions, Strings{"Ship on Friday"});
  EXPECT_EQ(bySeries->questions, Strings{"Budget?"});
  ASSERT_EQ(bySeries->commitments.size(), 1u);
  EXPECT_EQ(LastTime::itemText(bySeries->commitments[0]), "Send");

  auto byTitle = LastTime::previous(std::nullopt, "weekly sync", {}, Date{500}, recording.id, store.transcripts(),
                                    library, std::nullopt);
  ASSERT_TRUE(byTitle);
  // The recording at 400 has the same title key and is newer, but it is excluded, so the meeting
  // at 150 is found.
  EXPECT_EQ(byTitle->transcript.title, "Weekly sync – Teams");
  EXPECT_TRUE(byTitle->decisions.empty() && byTitle->questions.empty() && byTitle->commitments.empty());
  // This title has no key, so nothing matches, although "Weekly sync – Teams" shares a word with
  // it.
  EXPECT_FALSE(LastTime::previous(std::nullopt, "Teams call", {}, Date{500}, std::nullopt, store.transcripts(), library,
                                  std::nullopt));
  library.setDone(Date{1}, bySeries->commitments[0].key);
  // Tasks already done are left off the card.
  EXPECT_TRUE(LastTime::of(series, library, std::nullopt).commitments.empty());
}

}  // namespace
}  // namespace dorvu::meeting
