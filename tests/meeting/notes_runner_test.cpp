/*
 * Runs NotesRunner from start to stored result with a fake model, a real transcript store in a
 * temporary folder and a queue the tests drain by hand. A test saves a transcript, claims it,
 * starts a job, drains the queue until a callback has reported, then reads the store back. Jobs on
 * this computer go through the fake's closures, while cloud replies are handed straight to
 * finishCloudNotes. The claim made by beginNotes or beginDrafting is shared state: it blocks a
 * second job and has to be gone once the first has ended.
 */
#include <gtest/gtest.h>

#include "notes_fixture.h"

namespace dorvu::meeting {
namespace {

using test::drainUntil;
using Outcome = NotesRunner::OnThisComputerOutcome;

class NotesRunnerTest : public ::testing::Test, public test::NotesWorld {
 protected:
  test::FakeWriter fake;
  // Built from closures that point back into fake, so it is declared after fake and destroyed
  // before it.
  std::unique_ptr<NotesRunner> runner = std::make_unique<NotesRunner>(main, fake.writer());
  std::vector<Outcome> outcomes;

  // Notes on this computer, the way its callers start them.
  bool writeOnThisComputer(const Transcript& t, const NotesTemplate& chosen = NotesTemplate::standard(),
                           const std::string& language = "en") {
    // The claim comes before the job; when the transcript is already claimed, the helper returns
    // false and starts nothing.
    if (!runner->beginNotes(t.id)) return false;
    job = runner->writeNotesOnThisComputer(t, chosen, language, store, [this](Outcome o) { outcomes.push_back(o); });
    return true;
  }
  // True from the first outcome on, so a test that starts a second job has to clear outcomes first
  // or its wait ends at once.
  bool finished() { return !outcomes.empty(); }
  std::shared_ptr<NotesRunner::Job> job;
};

TEST_F(NotesRunnerTest, NotesWrittenOnThisComputerAreStoredLast) {
  Transcript t = test::finishedMeeting();
  t.notes = {{Uuid::random(), 5, "Budget is tight."}};
  t.summaries = {TranscriptSummary{Uuid::random(), Date{1}, "## Old", {}, false, {}, {}, {}, {}}};
  save(t);
  // The leading blank line and the colon after the title are dropped, {1} becomes the user's note
  // without its full stop, and Gustav, who is not in the transcript, ends up in flagged.
  fake.notes = std::string("\n# Budget review:\n\n## Summary\n- [0:05] We met {1}\n## Oppgaver\n- Send – Gustav\n");
  NotesTemplate mine{"MINE", "Board", {{"Summary", "", NotesTemplate::Kind::Summary}}};
  ASSERT_TRUE(writeOnThisComputer(t, mine, "nb"));
  EXPECT_FALSE(runner->beginNotes(t.id));  // one job per transcript
  ASSERT_TRUE(drainUntil(main, [&] { return finished(); }));
  EXPECT_EQ(outcomes, std::vector<Outcome>{Outcome{}});
  EXPECT_TRUE(runner->running().empty());
  const Transcript after = stored(t.id);
  ASSERT_EQ(after.summaries.size(), 2u);
  const TranscriptSummary& notes = after.summaries.back();
  EXPECT_EQ(notes.text, "## Summary\n- [0:05] We met Budget is tight\n## Oppgaver\n- Send – Gustav");
  EXPECT_EQ(notes.flagged, std::vector<std::string>{"Gustav"});
  EXPECT_TRUE(notes.withUserNotes);
  EXPECT_EQ(notes.templateName, "Board");
  EXPECT_EQ(notes.language, "nb");
  EXPECT_EQ(notes.writtenOnThisComputer, true);
  EXPECT_EQ(after.title, "Budget review");
  EXPECT_EQ(after.titleSource, TitleSource::Notes);
  EXPECT_EQ(fake.lastBody["template"]["id"], "MINE");
  EXPECT_EQ(fake.lastBody["marks"], 1);
}

// A title from the notes replaces an automatic one or one from earlier notes. The last row has an
// automatic title too, but its file source is enough to keep it.
TEST_F(NotesRunnerTest, TitlesOfTheUserTheCalendarAndFilesStay) {
  struct Case {
    const char* what;
    TitleSource source;
    bool file;
    bool replaced;
  };
  for (const Case& c : {Case{"automatic", TitleSource::Automatic, false, true},
                        {"from notes", TitleSource::Notes, false, true},
                        {"typed", TitleSource::User, false, false},
                        {"calendar", TitleSource::Calendar, false, false},
                        {"a file", TitleSource::Automatic, true, false}}) {
    SCOPED_TRACE(c.what);
    Transcript t = test::finishedMeeting("Old title");
    t.titleSource = c.source;
    if (c.file) t.source.file = TranscriptSource::File{"/tmp/a.m4a", {}, false};
    save(t);
    outcomes.clear();
    fake.notes = std::string("# New title\n## Summary\n- ok");
    ASSERT_TRUE(writeOnThisComputer(t));
    ASSERT_TRUE(drainUntil(main, [&] { return finished(); }));
    EXPECT_EQ(stored(t.id).title, c.replaced ? "New title" : "Old title");
    // The title line is cut from the body even when the old title stays.
    EXPECT_EQ(stored(t.id).summaries.back().text, "## Summary\n- ok");
    EXPECT_FALSE(stored(t.id).summaries.back().templateName);  // the standard template
    EXPECT_FALSE(stored(t.id).summaries.back().language);      // "en" for "en"
  }
}

TEST_F(NotesRunnerTest, ADeletedTranscriptIsReportedAsSavedAndNothingIsStored) {
  Transcript t = test::finishedMeeting();
  save(t);
  // Held before the job starts, so that the deletion below falls while the model is still being
  // asked.
  fake.hold();
  ASSERT_TRUE(writeOnThisComputer(t));
  ASSERT_TRUE(drainUntil(main, [&] { return fake.waiting(); }));
  onMain([&] { store.remove(t.id); });
  fake.release();
  ASSERT_TRUE(drainUntil(main, [&] { return finished(); }));
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].kind, Outcome::Kind::Saved) << "the notes are dropped silently";
  EXPECT_FALSE(store.transcript(t.id));
}

TEST_F(NotesRunnerTest, StoppedJobsStoreNothingAndFailuresAreReported) {
  Transcript t = test::finishedMeeting();
  save(t);
  fake.hold();
  ASSERT_TRUE(writeOnThisComputer(t));
  ASSERT_TRUE(drainUntil(main, [&] { return fake.waiting(); }));
  // Cancelling also ends the fake's wait although the hold is still on, and the fake then returns
  // its usual notes.
  job->cancel();  // the reply that comes is dropped
  ASSERT_TRUE(drainUntil(main, [&] { return finished(); }));
  EXPECT_EQ(outcomes[0].kind, Outcome::Kind::Cancelled);
  EXPECT_TRUE(stored(t.id).summaries.empty());

  outcomes.clear();
  // The cancelled job left the hold in place; without this the next call would wait until
  // drainUntil gives up.
  fake.release();
  fake.notes = ai::LocalNotesFailure::TooLong;
  ASSERT_TRUE(writeOnThisComputer(t));
  ASSERT_TRUE(drainUntil(main, [&] { return finished(); }));
  EXPECT_EQ(outcomes[0], (Outcome{Outcome::Kind::Failed, ai::LocalNotesFailure::TooLong}));
  EXPECT_TRUE(runner->running().empty());
}

TEST_F(NotesRunnerTest, FollowUpOnThisComputer) {
  Transcript t = test::finishedMeeting();
  t.attendees = {"Anna Berg"};
  TranscriptSummary first{Uuid::random(), Date{1}, "## Summary\n- ok", {"Lars"}, false, {}, {}, {}, {}};
  TranscriptSummary second{
      Uuid::random(), Date{2}, "## Summary\n- two", {}, false, {}, FollowUpEmail{Date{1}, "old", {}}, {}, {}};
  t.summaries = {first, second};
  save(t);
  fake.generated = std::string("  Hi Anna,\nLars and Greta join.  \n");
  bool done = false;
  ASSERT_TRUE(runner->requestFollowUpOnThisComputer(first, t, "en", store, [&] { done = true; }, {}));
  // Unlike notes, a mail is claimed by the request itself, so a second claim fails before the
  // queue is drained.
  EXPECT_FALSE(runner->beginDrafting(t.id));
  ASSERT_TRUE(drainUntil(main, [&] { return done; }));
  EXPECT_TRUE(runner->drafting().empty());
  const Transcript after = stored(t.id);
  ASSERT_TRUE(after.summaries[0].followUp);
  EXPECT_EQ(after.summaries[0].followUp->text, "Hi Anna,\nLars and Greta join.");
  // Greta is unknown to the transcript. Lars was flagged in the notes and stays flagged in the
  // mail, listed after her although the mail names him first.
  EXPECT_EQ(after.summaries[0].followUp->flagged, (std::vector<std::string>{"Greta", "Lars"}));
  EXPECT_EQ(after.summaries[1].followUp->text, "old");  // only the mail of the same notes is replaced
  EXPECT_EQ(fake.lastBody["task"], "follow_up");

  // A language the model does not write fails at once, without running it.
  fake.writesLanguage = false;
  const int calls = fake.generateCalls;
  std::optional<NotesRunner::FollowUpFailure> failure;
  // The fake refuses because of writesLanguage, whatever language code is passed. That the request
  // is accepted also shows that the first mail released its claim.
  ASSERT_TRUE(runner->requestFollowUpOnThisComputer(first, t, "fi", store, {}, [&](auto f) { failure = f; }));
  ASSERT_TRUE(drainUntil(main, [&] { return failure.has_value(); }));
  EXPECT_EQ(NotesRunner::failureText(*failure), "The model on this computer can't write notes in this language yet.");
  EXPECT_EQ(fake.generateCalls, calls);
  EXPECT_TRUE(runner->drafting().empty());
}

TEST_F(NotesRunnerTest, SavingAMailForNotesNoLongerThereChangesNothing) {
  Transcript t = test::finishedMeeting();
  t.summaries = {TranscriptSummary{Uuid::random(), Date{1}, "n", {}, false, {}, {}, {}, {}}};
  save(t);
  // The blank summary matches none in the transcript, so the mail has no place to go; comparing
  // the whole list also rules out an added entry.
  onMain([&] { runner->saveFollowUp("Hi", t, TranscriptSummary{}, "en", store); });
  EXPECT_EQ(stored(t.id).summaries, t.summaries);
}

TEST_F(NotesRunnerTest, CloudRepliesAndErrors) {
  Transcript t = test::finishedMeeting();
  save(t);
  // finishCloudNotes ends a claim its caller has made, so each call in this test is preceded by
  // beginNotes. The reply is already at hand, and a single drain is enough.
  ASSERT_TRUE(runner->beginNotes(t.id));
  runner->finishCloudNotes(std::string("## Summary\n- from the cloud"), t, NotesTemplate::standard(), "en", store, {});
  main.drain();
  EXPECT_TRUE(runner->running().empty());
  EXPECT_FALSE(stored(t.id).summaries.back().writtenOnThisComputer);

  ASSERT_TRUE(runner->beginNotes(t.id));
  std::optional<ai::CleanupError> error;
  runner->finishCloudNotes(ai::CleanupError::of(ai::CleanupErrorKind::RateLimited), t, NotesTemplate::standard(), "en",
                           store, [&](const ai::CleanupError& e) { error = e; });
  main.drain();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind, ai::CleanupErrorKind::RateLimited);
  EXPECT_EQ(stored(t.id).summaries.size(), 1u);

  // The cloud's answer for a transcript deleted meanwhile clears the set and stores nothing.
  ASSERT_TRUE(runner->beginNotes(t.id));
  onMain([&] { store.remove(t.id); });
  runner->finishCloudNotes(std::string("## late"), t, NotesTemplate::standard(), "en", store, {});
  main.drain();
  EXPECT_TRUE(runner->running().empty());
  EXPECT_FALSE(store.transcript(t.id));
}

}  // namespace
}  // namespace dorvu::meeting
