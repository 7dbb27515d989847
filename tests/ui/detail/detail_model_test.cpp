/*
 * Each test fills a Screen with a sample meeting, reshapes s.shown and the service hooks, and only
 * then calls open(), so the detail model starts from exactly that state. Actions go in through
 * s.detail; results are read from s.d(), from the stored record, and from what the scripted
 * dialogs, clipboard and player took down. Answers to questions and save panels are queued in
 * advance and used up in order. A change saved to the store needs settle() before the model is
 * read, and a check that nothing was written waits on drained() first. Hooks that capture a local
 * by reference let a test change a service's answer while the screen is open.
 */
#include <sys/stat.h>

// The detail screen's model as tables, over a real store and a scripted player: the rows of a
// growing transcript, which pane shows, the find field's stepping and search jumps, notes of the
// user's own, the live meeting panel, copying, the playback bar, the header, the menus by the
// transcript's state, deleting, exporting and the speakers. No display.
#include <gtest/gtest.h>

#include <fstream>

#include "detail_fixture.h"
#include "ai/cloud_consent.h"
#include "engines/model_offer.h"
#include "meeting/meeting_ask.h"
#include "platform/setting_keys.h"
#include "platform/unicode_text.h"
#include "storage/project_exporter.h"
#include "storage/project_library.h"
#include "storage/setting_keys.h"
#include "subtitles/cloud_subtitle_translator.h"
#include "subtitles/setting_keys.h"
#include "subtitles/subtitle_translation.h"
#include "subtitles/subtitle_translator.h"
#include "transcripts/setting_keys.h"
#include "ui/detail/export_file.h"
#include "ui/detail/setting_keys.h"
#include "ui/transcript/transcript_document.h"

namespace dorvu::ui::detail {
namespace {

using namespace test;

// Sets the moment and the text and leaves the other fields as the type makes them, which is enough
// for placing a note among rows and for showing that a meeting has a note of the user's own.
Transcript::UserNote note(double time, std::string text) {
  Transcript::UserNote n;
  n.time = time;
  n.text = std::move(text);
  return n;
}

// A row carries either a note or a paragraph, so the note is looked at first and the paragraph is
// read only when there is none. The "note:" prefix keeps a note apart from a paragraph with the
// same words, which lets one list of strings check both the kind and the order of the rows.
std::vector<std::string> rowTexts(const std::vector<TranscriptRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.note ? "note:" + r.note->text : r.paragraph->text);
  return out;
}

// The notes are taken in order of time, and each goes before the first paragraph whose start is
// strictly later. With starts 0 and 10, a note at 10 finds no later start and lands last, while a
// note at 1 before starts 5 and 10 comes first. Notes with equal times must keep their stored
// order, so a sort that is not stable would fail the "first", "second" case.
TEST(DetailRowsTest, NotesGoBeforeTheFirstParagraphThatStartsAfterThem) {
  struct Case {
    const char* name;
    std::vector<double> starts;
    std::vector<std::pair<double, std::string>> notes;
    std::vector<std::string> rows;
  };
  const std::vector<Case> cases = {
      {"no notes", {0, 10}, {}, {"p0", "p10"}},
      {"no paragraphs", {}, {{30, "b"}, {5, "a"}}, {"note:a", "note:b"}},
      {"a note at a start comes after it", {0, 10}, {{10, "n"}}, {"p0", "p10", "note:n"}},
      {"before the first", {5, 10}, {{1, "n"}}, {"note:n", "p5", "p10"}},
      {"after the last start", {0, 10}, {{12, "n"}}, {"p0", "p10", "note:n"}},
      {"equal times keep their order",
       {0, 20},
       {{10, "first"}, {10, "second"}},
       {"p0", "note:first", "note:second", "p20"}},
      {"stored out of order, placed by time",
       {0, 10, 20},
       {{15, "late"}, {5, "early"}},
       {"p0", "note:early", "p10", "note:late", "p20"}},
      // Placed against the next paragraph in stored order only.
      {"paragraphs keep their stored order", {10, 0}, {{5, "n"}}, {"note:n", "p10", "p0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Transcript::Paragraph> ps;
    // The text is made from the start, so an expected row such as "p10" names the paragraph that
    // starts at 10 s. The end, two seconds later, plays no part in where a note goes.
    for (double s : c.starts) ps.push_back(paragraph(s, s + 2, S::You, "p" + std::to_string(int(s))));
    std::vector<Transcript::UserNote> ns;
    for (const auto& [t, x] : c.notes) ns.push_back(note(t, x));
    EXPECT_EQ(rowTexts(transcriptRows(ps, ns)), c.rows);
  }
}

// ---- Which pane ----

TEST(DetailExcerptTest, AParagraphsStartIsCutAtAWordAndKeepsWholeCharacters) {
  std::string family;  // a family emoji: five code points, one character
  // One round appends 18 bytes: three emoji of four bytes and two joiners of three. The last case
  // relies on that when it expects the first 4 * 18 bytes, so another emoji here needs another
  // number there.
  for (int i = 0; i < 30; ++i) family += "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
  struct Case {
    const char* name;
    std::string text;
    size_t graphemes;
    std::string expected;
  } cases[] = {
      {"short", "Hej allihop.", 20, "Hej allihop."},
      {"exactly the bound", "abcde", 5, "abcde"},
      {"empty", "", 5, ""},
      {"cut at the last space, punctuation dropped", "Vi tar avtalet, sedan budgeten", 19, "Vi tar avtalet…"},
      {"one long word", std::string(50, 'x'), 10, std::string(10, 'x') + "…"},
      {"multibyte letters", "åäö åäö åäö åäö", 9, "åäö åäö…"},
      {"clusters of many code points", family, 4, family.substr(0, 4 * 18) + "…"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(openingExcerpt(c.text, c.graphemes), c.expected);
  }
  // A paragraph of megabytes: only its start.
  std::string huge;
  while (huge.size() < 2'000'000) huge += "Leveransen är klar på fredag. ";
  const std::string cut = openingExcerpt(huge, 1000);
  // The boundaries include both ends of the text, so there is one more of them than there are
  // characters. The limit is 1000 characters of text and one for the ellipsis.
  EXPECT_LE(unicode::graphemeBoundaries(cut).size() - 1, 1001u);
  // Falling back to the last space loses at most one word of this sentence, so the excerpt stays
  // well above 900 bytes. A result far shorter would mean the text was cut too early.
  EXPECT_GT(cut.size(), 900u);
  // The ellipsis takes three bytes in UTF-8. Without them the excerpt has to be an exact prefix of
  // the long text, which shows that no letter such as "ä" was split or changed.
  EXPECT_EQ(huge.compare(0, cut.size() - 3, cut, 0, cut.size() - 3), 0);
}

// A file has tabs only with written notes, while a meeting has them in every state here but
// recording. The notes pane is chosen when there is a summary, a note of the user's or an unnamed
// voice, except while the text is still growing. The face then follows: List for a growing
// transcript, Text for a finished one, Status when there are no paragraphs.
TEST(DetailPanesTest, TabsAndThePaneShownFollowTheTranscript) {
  enum class Setup {
    FileDone,
    FileDoneWithNotes,
    MeetingDone,
    MeetingDoneNamed,
    MeetingDoneUserNote,
    MeetingTranscribingWithNotes,
    MeetingRecording,
    FileFailedNoText
  };
  struct Case {
    const char* name;
    Setup setup;
    bool tabs;
    Pane pane;
    TranscriptDetail::Face face;
  };
  using F = TranscriptDetail::Face;
  const std::vector<Case> cases = {
      {"file without notes: no tabs", Setup::FileDone, false, Pane::Transcript, F::Text},
      {"file with notes opens on them", Setup::FileDoneWithNotes, true, Pane::Summary, F::Summary},
      {"meeting with an unnamed voice", Setup::MeetingDone, true, Pane::Summary, F::Summary},
      {"meeting all named, no notes", Setup::MeetingDoneNamed, true, Pane::Transcript, F::Text},
      {"meeting with a note of the user's", Setup::MeetingDoneUserNote, true, Pane::Summary, F::Summary},
      {"being transcribed opens on the text", Setup::MeetingTranscribingWithNotes, true, Pane::Transcript, F::List},
      {"recording", Setup::MeetingRecording, false, Pane::Transcript, F::List},
      {"failed without text", Setup::FileFailedNoText, false, Pane::Transcript, F::Status},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s;
    // The sample meeting comes with one note and a translation. A note of the user's is by itself
    // a reason to open on the notes pane, so it has to go before a case can show what its own
    // change does.
    s.shown.notes.clear();
    s.shown.translation.reset();
    auto& t = s.shown;
    switch (c.setup) {
      case Setup::FileDone:
        // Setting source.file is what turns the sample meeting into a file transcript. Its voices
        // are cleared as well, so that no unnamed voice remains that could influence the choice of
        // pane.
        t.source.file = TranscriptSource::File{"/none.wav", std::nullopt, false};
        t.voices.clear();
        break;
      case Setup::FileDoneWithNotes:
        t.source.file = TranscriptSource::File{"/none.wav", std::nullopt, false};
        // An empty summary is enough here: that one exists decides about the tabs and the pane,
        // not what it says.
        t.summaries.push_back({});
        break;
      case Setup::MeetingDone: break;
      // The sample's second voice is the one without a name. Once it has one, and with the notes
      // cleared above, nothing is left that would open the notes pane.
      case Setup::MeetingDoneNamed: t.voices[1].name = "Cem"; break;
      case Setup::MeetingDoneUserNote:
        t.voices[1].name = "Cem";
        t.notes = {note(3, "mine")};
        break;
      case Setup::MeetingTranscribingWithNotes:
        t.status = TranscriptStatus::transcribing(1, 3);
        t.summaries.push_back({});
        break;
      case Setup::MeetingRecording: t.status.kind = Kind::Recording; break;
      case Setup::FileFailedNoText:
        t.source.file = TranscriptSource::File{"/none.wav", std::nullopt, false};
        t.status = TranscriptStatus::failed("No sound");
        t.paragraphs.clear();
        t.voices.clear();
        break;
    }
    s.open();
    EXPECT_EQ(s.d().showsPaneTabs(), c.tabs);
    EXPECT_EQ(s.d().currentPane(), c.pane);
    EXPECT_EQ(s.d().face(), c.face);
  }
}

// Two things outrank the pane the transcript would choose: a preview pane handed in when opening,
// and a choice the user made on the open screen.
TEST(DetailPanesTest, ThePreviewPaneWinsAndAChoiceStaysWhileTheTranscriptChanges) {
  Screen s;
  TranscriptDetail::Inputs in;
  in.previewPane = Pane::Transcript;
  s.open({}, in);
  EXPECT_EQ(s.d().currentPane(), Pane::Transcript);  // an unnamed voice would have chosen the notes

  Screen t;
  t.open();
  EXPECT_EQ(t.d().currentPane(), Pane::Summary);
  // The choice has to be visible against the default. The sample keeps its own note, so after the
  // save below the default would still be Summary; finding Transcript shows that the choice was
  // kept and not worked out again from the changed record.
  t.detail->choosePane(Pane::Transcript);
  auto stored = t.stored();
  stored.voices[1].name = "Cem";
  t.store.save(stored);
  t.settle();
  EXPECT_EQ(t.d().currentPane(), Pane::Transcript);
}

// Opening the screen repairs the stored record: a paragraph of the others without a voice takes
// the voice of the one just before it. The sample gave this paragraph to S2, so finding S1 proves
// that it was filled from its neighbour. Opening once more must end in an identical record, as a
// second pass that changed anything would write on each visit.
TEST(DetailPanesTest, OthersParagraphsWithoutAVoiceAreFilledOnceOnAppear) {
  Screen s;
  s.shown.paragraphs[3].voice.reset();  // 42–53, 1 s after Anna's 25–41
  s.open();
  EXPECT_EQ(s.stored().paragraphs[3].voice, std::optional<std::string>("S1"));
  const auto once = s.stored();
  s.detail.reset();
  s.open();
  EXPECT_EQ(s.stored(), once);
}

// Without paragraphs the page is a status sentence picked by the kind of status. The spinner goes
// with the two states that move on by themselves, transcribing and queued; recording has none,
// though it is also still under way.
TEST(DetailPanesTest, StatusTextsOfATranscriptWithoutText) {
  struct Case {
    TranscriptStatus status;
    bool pieces;
    std::string text;
    bool spinner;
  };
  const std::vector<Case> cases = {
      {TranscriptStatus::transcribing(0, 2), false, "The text appears here as it's transcribed.", true},
      {TranscriptStatus{Kind::Queued}, false, "Waiting for the file before it.", true},
      {TranscriptStatus{Kind::Recording}, false, "Listening. What you and the others say appears here as it's said.",
       false},
      {TranscriptStatus::failed("x"), false,
       "No sound could be read from this file. Report sends support what went wrong.", false},
      {TranscriptStatus::failed("x"), true,
       "Nothing was transcribed before it stopped. Try Again carries on from where it got to.", false},
      {TranscriptStatus{Kind::Done}, false, "No speech was found in this file.", false},
      {TranscriptStatus{Kind::Cancelled}, false, "Stopped before any text was ready.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Screen s;
    s.shown.paragraphs.clear();
    s.shown.notes.clear();
    s.shown.voices.clear();
    s.shown.status = c.status;
    s.shown.duration = 0;  // a meeting that recorded is the case below
    // A stored piece means that transcription had begun before the failure. It moves the failed
    // text from "no sound could be read" to "Try Again carries on", the one difference between the
    // two failed cases.
    if (c.pieces) s.shown.pieces = {{0, 30}};
    s.open();
    EXPECT_EQ(s.d().face(), TranscriptDetail::Face::Status);
    EXPECT_EQ(s.d().statusFace().text, c.text);
    EXPECT_EQ(s.d().statusFace().spinner, c.spinner);
  }
}

// A file that failed before it was read (its model missing, one that cannot do files, or a file
// Dorvu may not open) says so, not that no sound could be read from it.
TEST(DetailPanesTest, AFileThatFailedBeforeItWasReadSaysWhy) {
  // The sentence is picked by the failure code. Two codes share the sentence about permission, and
  // the read error, which has none of its own, gets the general one about sound.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"DV-MODEL", "Nothing was transcribed, because the speech model isn't on this computer."},
      {"DV-ENGINE", "Nothing was transcribed, because this speech model can't transcribe files."},
      {"DV-PERMISSION", "Nothing was transcribed, because Dorvu isn't allowed to read this file."},
      {"DV-ACCESS", "Nothing was transcribed, because Dorvu isn't allowed to read this file."},
      {"DV-READ-FFMPEG-1094995529", "No sound could be read from this file. Report sends support what went wrong."},
  };
  for (const auto& [code, text] : cases) {
    SCOPED_TRACE(code);
    Screen s;
    s.shown.paragraphs.clear();
    s.shown.notes.clear();
    // The message of the failure differs from each expected sentence on purpose of the check: the
    // status page words the reason itself from failureCode and does not repeat the message.
    s.shown.status = TranscriptStatus::failed("kb-large isn't downloaded.");
    s.shown.failureCode = code;
    // A length of zero keeps the sentence about a kept recording away, which the next test covers
    // and which would otherwise take the place of the general one.
    s.shown.duration = 0;
    s.open();
    EXPECT_EQ(s.d().statusFace().text, text);
  }
}

// A failed meeting that recorded still has its sound: its page does not say none could be read.
TEST(DetailPanesTest, AFailedMeetingThatRecordedSaysItsRecordingIsKept) {
  const std::string kept =
      "Nothing was transcribed. The recording is kept: Try Again transcribes it, Report sends support what went wrong.";
  const std::string noSound = "No sound could be read from this file. Report sends support what went wrong.";
  struct Case {
    const char* name;
    bool file;
    double duration;
    std::string text;
  };
  // Any length above zero counts as a recording, down to half a second. The length alone is not
  // enough, though: a file of 90 s still gets the sentence about no sound, because the recording
  // that is kept belongs to a meeting.
  const std::vector<Case> cases = {
      {"meeting of 90 s", false, 90, kept},
      {"meeting of half a second", false, 0.5, kept},
      {"meeting that recorded nothing", false, 0, noSound},
      {"file of 90 s", true, 90, noSound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s;
    s.shown.paragraphs.clear();
    s.shown.notes.clear();
    s.shown.voices.clear();
    s.shown.status = TranscriptStatus::failed("DV-MODEL");
    s.shown.duration = c.duration;
    if (c.file) s.shown.source.file = TranscriptSource::File{"/tmp/talk.m4a"};
    s.open();
    EXPECT_EQ(s.d().statusFace().text, c.text);
  }
}

// ---- Find ----

TEST(DetailFindTest, HitsHoldEveryWordIgnoringCaseAndDiacritics) {
  struct Case {
    std::string query;
    std::vector<size_t> hits;
  };
  Screen s;
  s.shown.paragraphs = {paragraph(0, 1, S::You, "the budget, said APRIL"), paragraph(2, 3, S::You, "April only"),
                        paragraph(4, 5, S::You, "Café and budget budget")};
  s.open();
  const std::vector<Case> cases = {
      {"april budget", {0}}, {"   ", {}}, {"cafe", {2}}, {"bud", {0, 2}}, {"BUDGET", {0, 2}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    s.detail->setQuery(c.query);
    std::vector<Uuid> want;
    // The ids are collected in the order of the paragraphs, so the comparison below checks the
    // order of the hits as well as which ones they are.
    for (size_t i : c.hits) want.push_back(s.shown.paragraphs[i].id);
    EXPECT_EQ(s.d().matchIDs(), want);
    EXPECT_EQ(s.d().matchCounter().has_value(), !c.hits.empty());
  }
}

// Stepping goes round: after 3/3 comes 1/3. One more step stands at 2/3 when the query gets a
// trailing blank; the hits are the same, but the changed text puts the counter back to the first.
// A find field that reset only on new hits would stay at 2/3.
TEST(DetailFindTest, ReturnStepsThroughTheHitsAndTypingStartsAgain) {
  Screen s;
  s.open();
  // The notes pane is chosen first so that the switch made by typing can be seen. Hits are
  // paragraphs, so a query brings the transcript forward.
  s.detail->choosePane(Pane::Summary);
  s.detail->setQuery("release");  // paragraphs 0, 3 and 5
  EXPECT_EQ(s.d().currentPane(), Pane::Transcript);
  EXPECT_EQ(s.d().matchCounter(), "1/3");
  std::vector<std::string> seen;
  for (int i = 0; i < 3; ++i) {
    s.detail->showNextMatch();
    seen.push_back(*s.d().matchCounter());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"2/3", "3/3", "1/3"}));
  s.detail->showNextMatch();
  s.detail->setQuery("release ");
  EXPECT_EQ(s.d().matchCounter(), "1/3");
  EXPECT_EQ(s.d().currentMatch(), s.shown.paragraphs[0].id);
  s.detail->setQuery("");
  EXPECT_FALSE(s.d().matchCounter());
  EXPECT_EQ(s.d().currentPane(), Pane::Transcript);  // clearing does not switch back
}

// A jump carries the query and perhaps a paragraph. The index is the paragraph's place among the
// hits: "release" hits 0, 3 and 5, so paragraph 5 gives index 2. Paragraph 1 is no hit; the index
// stays at 0, yet the pane still goes to it. A jump into the notes leaves the find field empty, as
// that field searches the transcript.
TEST(DetailFindTest, SearchJumpsOpenAtTheirHit) {
  struct Case {
    const char* name;
    std::string query;
    std::optional<size_t> target;
    bool inSummary;
    Pane pane;
    std::string query2;  // the find field's text after
    size_t index;
    std::optional<size_t> revealed;
  };
  const std::vector<Case> cases = {
      {"a hit in the notes leaves the query", "release", std::nullopt, true, Pane::Summary, "", 0, std::nullopt},
      {"a target among the hits", "release", 5, false, Pane::Transcript, "release", 2, 5},
      {"a target that is no hit still scrolls", "release", 1, false, Pane::Transcript, "release", 0, 1},
      {"no target reveals the first hit", "release", std::nullopt, false, Pane::Transcript, "release", 0, 0},
      {"no hit reveals nothing", "zebra", std::nullopt, false, Pane::Transcript, "zebra", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s;
    s.open();
    // The jump has a fresh id of its own, then names the transcript. The target is turned from an
    // index into a paragraph's id here, since the model knows paragraphs by id.
    SearchJump jump{Uuid::random(), s.shown.id, c.query,
                    c.target ? std::optional(s.shown.paragraphs[*c.target].id) : std::nullopt, c.inSummary};
    s.detail->setJump(jump);
    EXPECT_EQ(s.d().currentPane(), c.pane);
    EXPECT_EQ(s.d().query(), c.query2);
    EXPECT_EQ(s.d().matchIndex(), c.index);
    // The reveal comes after the jump itself, so the pane's flash and scroll target are read only
    // once the waiting work has run. Pane, query and index are in place before that.
    s.settle();
    const auto flash = s.d().pane().flash();
    if (c.revealed) {
      EXPECT_EQ(flash, s.shown.paragraphs[*c.revealed].id);
    } else {
      EXPECT_FALSE(s.d().pane().scrollTarget());
    }
  }
}

// A jump sets the query and the hit together, so the reset that a changed query normally brings
// must not undo the hit: paragraph 3 is the second of three and reads 2/3. The next change, made
// by typing, does reset to the first.
TEST(DetailFindTest, AJumpsHitSurvivesTheQueryChangeOnceAndAPastTheEndIndexShowsTheLast) {
  Screen s;
  s.open();
  s.detail->setJump(SearchJump{Uuid::random(), s.shown.id, "release", s.shown.paragraphs[3].id, false});
  EXPECT_EQ(s.d().matchCounter(), "2/3");
  s.settle();
  s.detail->setQuery("releas");  // a later change resets
  EXPECT_EQ(s.d().matchIndex(), 0u);
  // A second jump with the same query keeps it and only moves the hit.
  s.detail->setJump(SearchJump{Uuid::random(), s.shown.id, "releas", s.shown.paragraphs[5].id, false});
  EXPECT_EQ(s.d().query(), "releas");
  EXPECT_EQ(s.d().matchCounter(), "3/3");
}

// ---- Notes of the user's own ----

// Questions are offered for a meeting with text, also while it records, and not while notes are
// being written for it; the bar hides meanwhile and comes back with the offer.
TEST(DetailAskTest, QuestionsAreOfferedForAMeetingWithTextWhileNoNotesAreWritten) {
  using K = TranscriptStatus::Kind;
  struct Case {
    const char* name;
    std::function<void(Transcript&)> change;
    bool offered;
  };
  // What decides is that it is a meeting, has text and is in a settled or recording state. A
  // failed or cancelled meeting still qualifies through the text it got, while queued, extracting
  // and transcribing do not, even with paragraphs present.
  const std::vector<Case> cases{
      {"a finished meeting", [](Transcript&) {}, true},
      {"a meeting still recording", [](Transcript& t) { t.status.kind = K::Recording; }, true},
      {"a failed meeting with text", [](Transcript& t) { t.status = TranscriptStatus::failed("stopped"); }, true},
      {"a cancelled meeting with text", [](Transcript& t) { t.status.kind = K::Cancelled; }, true},
      {"an imported file",
       [](Transcript& t) {
         t.source.file = TranscriptSource::File{"/f.wav", std::nullopt, false};
       },
       false},
      {"queued", [](Transcript& t) { t.status.kind = K::Queued; }, false},
      {"extracting", [](Transcript& t) { t.status.kind = K::Extracting; }, false},
      {"transcribing", [](Transcript& t) { t.status = TranscriptStatus::transcribing(1, 3); }, false},
      {"a meeting without text yet", [](Transcript& t) { t.paragraphs.clear(); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s;
    c.change(s.shown);
    // Captured by reference in the hook below, so the test can start and end the writing of notes
    // after the screen has opened without opening it again.
    bool writing = false;
    s.open([&writing](DetailServices& d) {
      d.notes.isRunning = [&writing](const Uuid&) { return writing; };
      d.notes.writesOnThisComputer = [] { return true; };
    });
    EXPECT_EQ(s.d().canAsk(), c.offered);
    EXPECT_EQ(s.d().askShortcutPresent(), c.offered);
    // The shortcut is pressed in the cases that offer nothing too. It must then leave the bar
    // closed instead of opening one that could not send.
    s.detail->askShortcut();
    EXPECT_EQ(s.d().askBarOpen(), c.offered);
    if (!c.offered) continue;
    // Opening the bar also chooses the notes pane.
    EXPECT_EQ(s.d().chosenPane(), Pane::Summary);
    // The bar is not closed by the writing, only held back: once it ends the bar is open again
    // without a second press. That works because askBarOpen() asks the hook each time it is read.
    writing = true;
    EXPECT_FALSE(s.d().canAsk());
    EXPECT_FALSE(s.d().askBarOpen()) << "hidden while the notes are written";
    writing = false;
    EXPECT_TRUE(s.d().askBarOpen()) << "back once they are";
  }
  // Without notes on this computer nothing is offered.
  Screen s;
  s.open([](DetailServices& d) {
    d.notes.isRunning = [](const Uuid&) { return false; };
    d.notes.writesOnThisComputer = [] { return false; };
  });
  EXPECT_FALSE(s.d().canAsk());
  s.detail->askShortcut();
  EXPECT_FALSE(s.d().askBarOpen());
}

// A sent question closes the bar, a blank one too without asking anything; answers are kept in the
// stored transcript in the order saved, deleted by id, and not at all once the transcript is gone.
TEST(DetailAskTest, SentQuestionsCloseTheBarAndAnswersAreKeptWithTheMeeting) {
  Screen s;
  meeting::MeetingAskRequest requests;
  s.open([&requests](DetailServices& d) {
    d.notes.isRunning = [](const Uuid&) { return false; };
    d.notes.writesOnThisComputer = [] { return true; };
    // The request object stands in for whoever answers questions. A sent question is left in it as
    // pending, so the test can read what was asked and of which transcript.
    d.notes.askRequests = &requests;
  });
  s.detail->askShortcut();
  ASSERT_TRUE(s.d().askBarOpen());
  // Blanks and line breaks count as an empty question. The bar closes as for a real one, but
  // nothing may be left pending.
  s.detail->sendQuestion(" \n  ");
  EXPECT_FALSE(s.d().askBarOpen());
  EXPECT_FALSE(requests.pending());
  s.detail->askShortcut();
  // The blanks around the question are trimmed before it is handed on, as the comparison with
  // "What was decided?" below shows.
  s.detail->sendQuestion("  What was decided?\n");
  EXPECT_FALSE(s.d().askBarOpen());
  ASSERT_TRUE(requests.pending());
  EXPECT_EQ(requests.pending()->question, "What was decided?");
  EXPECT_EQ(requests.pending()->transcriptID, s.shown.id);

  // The answers already stored are kept as the starting point, so the checks below count from
  // there and hold whatever the sample meeting brings along.
  const auto before = s.stored().asked;
  Transcript::AskedQuestion first{Uuid::random(), "Who?", "Anna.", {}, false, Date::now()};
  Transcript::AskedQuestion second{Uuid::random(), "When?", "Friday.", {"Friday"}, true, Date::now()};
  s.detail->saveAskedQuestion(first);
  s.detail->saveAskedQuestion(second);
  s.settle();
  ASSERT_EQ(s.stored().asked.size(), before.size() + 2);
  EXPECT_EQ(s.stored().asked[before.size()], first);
  EXPECT_EQ(s.stored().asked[before.size() + 1], second);
  // Deleting the first and then looking at the last shows that the right one went: a deletion by
  // position from the end would leave the other answer behind.
  s.detail->deleteAskedQuestion(first.id);
  s.settle();
  ASSERT_EQ(s.stored().asked.size(), before.size() + 1);
  EXPECT_EQ(s.stored().asked.back(), second);
  s.detail->deleteAskedQuestion(second.id);
  s.settle();
  EXPECT_EQ(s.stored().asked, before);

  s.store.remove(s.shown.id);
  s.settle();
  // The screen still exists after its transcript is gone. Saving through it must not bring the
  // record back; drained() waits for the writes under way, so that a late one would be seen by the
  // check below.
  s.detail->saveAskedQuestion(first);
  s.store.drained().wait();
  EXPECT_FALSE(s.store.transcript(s.shown.id));
}

// The moment is taken when the note is added, from the first source that applies: the running
// recording, then the playback position, then the end of the transcript. The first case sets both
// a recording and a player at 47.3 s and expects 125 s, so the recording wins.
TEST(DetailNotesTest, ANoteTakesTheMomentOfItsReturn) {
  struct Case {
    const char* name;
    bool recording;
    std::optional<double> player;
    double expected;
    std::string placeholder;
  };
  const std::vector<Case> cases = {
      {"while recording: seconds since the start", true, 47.3, 125, "Type a note for this moment"},
      {"with sound: where playback stands", false, 47.3, 47.3, "Add a note at 0:47. Return keeps it."},
      {"without sound: the end", false, std::nullopt, 96, "Add a note at 1:36. Return keeps it."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s;
    if (c.recording) {
      s.shown.status.kind = Kind::Recording;
      // The recording started 125 s before the fixture's clock, which is where the expected 125
      // comes from.
      s.live = {LiveMeeting::Phase::Recording, s.shown.id, Date{s.clock.sinceReference - 125}, {}, {}, {}};
    }
    if (c.player) s.withSound();
    s.open();
    if (c.player) {
      // The player must have its sound before a position means anything, so loading is finished
      // first. Its 47.3 s are stored in full; only the placeholder drops the fraction and says
      // 0:47.
      s.soundLoaded();
      s.detail->player().setPosition(*c.player);
    }
    EXPECT_DOUBLE_EQ(s.d().noteTime(), c.expected);
    EXPECT_EQ(s.d().notePlaceholder(), c.placeholder);
    s.detail->setNoteDraft("  decided  ");
    s.detail->addNote();
    const auto notes = s.stored().notes;
    // The sample has one note already and the new one is added behind it, hence two notes and the
    // look at the last. The text is trimmed and the draft is emptied afterwards, ready for the
    // next note.
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_DOUBLE_EQ(notes.back().time, c.expected);
    EXPECT_EQ(notes.back().text, "decided");
    EXPECT_EQ(s.d().noteDraft(), "");
  }
}

// A draft of blanks is not a note, and it is left standing as typed. The field is emptied only
// when something was added.
TEST(DetailNotesTest, ABlankDraftAddsNothingAndStays) {
  Screen s;
  s.open();
  s.detail->setNoteDraft(" \n ");
  s.detail->addNote();
  EXPECT_EQ(s.stored().notes.size(), 1u);
  EXPECT_EQ(s.d().noteDraft(), " \n ");
}

TEST(DetailNotesTest, WhoMayAddANote) {
  struct Case {
    const char* name;
    bool meeting;
    Kind status;
    bool liveHere;
    bool may;
  };
  // A file takes no notes. A finished meeting takes them whatever the recorder is doing, and a
  // meeting marked as recording takes them only while the recorder holds this very one; a
  // recording left over from an interruption does not.
  const std::vector<Case> cases = {
      {"file", false, Kind::Done, false, false},
      {"finished meeting", true, Kind::Done, false, true},
      {"meeting recorded here", true, Kind::Recording, true, true},
      {"interrupted recording", true, Kind::Recording, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s;
    if (!c.meeting) s.shown.source.file = TranscriptSource::File{"/f.wav", std::nullopt, false};
    s.shown.status.kind = c.status;
    // In the other cases the recorder is busy with some other meeting instead of standing idle. A
    // check that asked merely whether anything is being recorded would then wrongly allow the
    // interrupted one.
    if (c.liveHere) s.live = {LiveMeeting::Phase::Recording, s.shown.id, s.clock, {}, {}, {}};
    else s.live = {LiveMeeting::Phase::Recording, Uuid::random(), s.clock, {}, {}, {}};
    s.open();
    EXPECT_EQ(s.d().canAddNote(), c.may);
  }
}

// ---- The live meeting ----

TEST(DetailLiveTest, ThePanelFollowsTheRecorder) {
  using P = LiveMeeting::Phase;
  using L = TranscriptDetail::LivePanel::Label;
  struct Case {
    const char* name;
    P phase;
    bool here;
    L label;
    std::string text;
    bool stop, copy, note;
  };
  // The recorder's phase counts only when it holds this transcript; otherwise the panel says the
  // recording was interrupted and offers nothing. Stop is there while starting and recording but
  // not once stopping has begun, copying needs the recording phase, and the note field stays
  // through all three. 2:05 is the 125 s since the start.
  const std::vector<Case> cases = {
      {"recording this", P::Recording, true, L::Recording, "Recording \u00B7 2:05", true, true, true},
      {"starting", P::Starting, true, L::Starting, "Starting\u2026", true, false, true},
      {"stopping", P::Stopping, true, L::Stopping, "Stopping\u2026", false, false, true},
      {"idle recorder", P::Idle, false, L::Interrupted, "Recording was interrupted", false, false, false},
      {"another meeting", P::Recording, false, L::Interrupted, "Recording was interrupted", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s;
    s.shown.status.kind = Kind::Recording;
    // The recorder reports a problem and a model in each case, also when it holds another meeting
    // or none. That is what makes the later check on the panel's problem and model note mean
    // something.
    s.live = {c.phase,
              c.phase == P::Idle ? std::nullopt : std::optional(c.here ? s.shown.id : Uuid::random()),
              Date{s.clock.sinceReference - 125},
              MeetingProblem::NoAudioFromOthers,
              "kb-whisper-large",
              {}};
    s.open();
    const auto panel = s.d().livePanel();
    EXPECT_EQ(panel.label, c.label);
    EXPECT_EQ(panel.labelText, c.text);
    EXPECT_EQ(panel.stopButton, c.stop);
    EXPECT_EQ(panel.copyMenu, c.copy);
    EXPECT_EQ(panel.noteField, c.note);
    // Another meeting's problems and model notes never show here.
    EXPECT_EQ(panel.problem.has_value(), c.here);
    EXPECT_EQ(panel.modelNote.has_value(), c.here);
    EXPECT_EQ(s.d().bottom(), TranscriptDetail::Bottom::LivePanel);
  }
}

TEST(DetailLiveTest, ProblemsAndModelNotes) {
  struct Case {
    MeetingProblem problem;
    bool alert, settings;
  };
  // Waiting for the permission is shown but is no alert, as it may still be given. Of the three
  // alerts, the two about hearing the others lead to the settings; a recording that cannot be
  // written does not.
  for (const auto& c : std::vector<Case>{{MeetingProblem::WaitingForPermission, false, false},
                                         {MeetingProblem::OthersNeedPermission, true, true},
                                         {MeetingProblem::NoAudioFromOthers, true, true},
                                         {MeetingProblem::CannotWrite, true, false}}) {
    Screen s;
    s.shown.status.kind = Kind::Recording;
    s.live = {LiveMeeting::Phase::Recording, s.shown.id, s.clock, c.problem, {}, {}};
    s.open();
    const auto panel = s.d().livePanel();
    SCOPED_TRACE(*panel.problem);
    EXPECT_EQ(panel.problemIsAlert, c.alert);
    EXPECT_EQ(panel.problemOffersSettings, c.settings);
  }
  Screen s;
  s.shown.status.kind = Kind::Recording;
  s.shown.translation.reset();
  // The recorder reports a model as both failed and awaited, in a meeting without translation. The
  // lines below take the reasons away one at a time to show which note comes next.
  s.live = {LiveMeeting::Phase::Recording, s.shown.id, s.clock, {}, "kb-whisper-large", "kb-whisper-large"};
  s.open();
  // A failed download is told before the wait for it.
  EXPECT_NE(s.d().livePanel().modelNote->find("didn't download"), std::string::npos);
  // The recorder's state is changed in place and the panel read again without settling, since the
  // panel is built from the current state when asked. With the failure gone the note about the
  // download shows.
  s.live.modelFailed.reset();
  EXPECT_EQ(s.d().livePanel().modelNote->rfind("Downloading ", 0), 0u);
  s.live.waitingForModel.reset();
  auto t = s.stored();
  // The last note needs the live language to differ from the transcript's own: the words appear in
  // one language now and the final text comes in another. This is stored data, so unlike the
  // recorder's state it goes through save and settle.
  t.liveLanguage = "sv";
  s.store.save(t);
  s.settle();
  EXPECT_EQ(s.d().livePanel().modelNote, "Live text in Svenska. The final text will be in English.");
}

// The box is on unless the stored record says otherwise. Unticking writes Skipped into the
// transcript; ticking again removes the entry instead of storing a "yes", so the general setting
// decides once more.
TEST(DetailLiveTest, TheNotesBoxAndStop) {
  Screen s;
  s.shown.status.kind = Kind::Recording;
  s.live = {LiveMeeting::Phase::Recording, s.shown.id, s.clock, {}, {}, {}};
  s.open([](DetailServices& d) {
    d.notes.autoNotesEnabled = [] { return true; };
    d.notes.writesOnThisComputer = [] { return true; };
  });
  auto panel = s.d().livePanel();
  EXPECT_TRUE(panel.notesBox);
  EXPECT_TRUE(panel.notesBoxOn);
  s.detail->setWriteNotesWhenEnded(false);
  EXPECT_EQ(s.stored().autoNotes->kind, AutoNotesState::Kind::Skipped);
  EXPECT_FALSE(s.d().livePanel().notesBoxOn);
  s.detail->setWriteNotesWhenEnded(true);
  EXPECT_FALSE(s.stored().autoNotes);
  s.detail->stopMeeting();
  // Stopping goes through the recorder's own toggle, and it must be called exactly once, as a
  // second call would mean the opposite.
  EXPECT_EQ(s.toggles, 1);
  // The language menu checks the stored language and hands a choice to the recorder.
  auto menu = s.detail->meetingLanguageMenu();
  ASSERT_EQ(menu.size(), 13u);
  EXPECT_TRUE(findItem(menu, "English")->checked);
  // The menu shows names but hands the recorder the language code, "de" for this one.
  EXPECT_TRUE(choose(menu, "Deutsch"));
  EXPECT_EQ(s.languagesChosen, std::vector<std::string>{"de"});
}

TEST(DetailLiveTest, CopySoFarTakesTheLastMinutesWithTimesAndSpeakers) {
  Screen s;
  s.shown.status.kind = Kind::Recording;
  // The second paragraph ends at 160 s, far outside the last minute before the end at 3750 s. Only
  // the third is copied, and its start of 3725 s is written 1:02:05.
  s.shown.paragraphs = {paragraph(0, 50, S::You, "Hello."), paragraph(120, 160, S::Others, "Two minutes in."),
                        paragraph(3725, 3750, S::You, "An hour on.")};
  s.shown.voices.clear();
  s.live = {LiveMeeting::Phase::Recording, s.shown.id, s.clock, {}, {}, {}};
  s.open();
  auto menu = s.detail->copySoFarMenu();
  EXPECT_EQ(menu.size(), 7u);  // with the translation: six entries and a divider
  EXPECT_TRUE(choose(menu, "Last Minute"));
  EXPECT_EQ(s.clipboard, "[1:02:05] You: An hour on.\n");
  EXPECT_TRUE(s.d().copied());
  // Moves time forward by as long as the "copied" mark is shown, after which it must be gone by
  // itself.
  s.settle(TranscriptDetail::kCopiedSeconds);
  EXPECT_FALSE(s.d().copied());
  // These paragraphs were put in after the sample's translation was made and have none of their
  // own. They are then copied with the text they have, so a partly translated meeting loses no
  // lines.
  EXPECT_TRUE(choose(menu, "Everything So Far in Svenska"));
  EXPECT_EQ(s.clipboard.find("[0:00] You: Hello.\n\n[2:00] Others: Two minutes in."), 0u);
  auto stored = s.stored();
  stored.translation.reset();
  s.store.save(stored);
  s.settle();
  EXPECT_EQ(s.detail->copySoFarMenu().size(), 3u);
}

// The Translate menu over the translation layer: a pair that is ready is set at once; one that
// needs its language files shows that while they come and is set only when they arrived; a pair
// the layer cannot do, or a program without the layer, is told and sets nothing.
TEST(DetailLiveTest, TranslateFollowsTheTranslationLayer) {
  struct Case {
    const char* name;
    bool port;
    // The values as the cases use them: 0 sets the target at once, 1 needs language files first, 2
    // cannot do the pair.
    int availability;
    std::optional<bool> filesArrive;  // the answer of the language files' fetch
    std::optional<std::string> target;
    std::string alert;  // part of the alert's text, "" for none
  };
  const std::vector<Case> cases = {
      {"ready", true, 0, std::nullopt, "de", ""},
      {"files arrive", true, 1, true, "de", ""},
      {"files fail", true, 1, false, std::nullopt, "didn't download"},
      {"pair unsupported", true, 2, std::nullopt, std::nullopt, "Not available for this language"},
      {"no translation here", false, 0, std::nullopt, std::nullopt, ""},
  };
  const std::string title = "Also in " + languageName("de");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s;
    s.shown.translation.reset();
    std::vector<std::optional<std::string>> targets;
    std::vector<std::pair<std::string, std::string>> fetched;
    // Holds the callback of the fetch, so the test decides when the files arrive and can look at
    // the menu in between.
    std::function<void(bool)> arrive;
    s.open([&](DetailServices& d) {
      // Without the layer the hooks stay empty, which is how the model learns that nothing here
      // can translate. The menu is then off and says what it needs.
      if (!c.port) return;
      d.translation.availability = [&](const std::string&, const std::string&) { return c.availability; };
      d.translation.setTarget = [&](const std::optional<std::string>& to, const Transcript&) { targets.push_back(to); };
      d.translation.prepare = [&](const std::string& from, const std::string& to, std::function<void(bool)> done) {
        fetched.emplace_back(from, to);
        arrive = std::move(done);
      };
    });
    const auto menu = s.d().translationMenu();
    EXPECT_EQ(menu.enabled, c.port);
    if (!c.port) {
      EXPECT_EQ(menu.status, "Needs the notes model on this computer");
      continue;
    }
    ASSERT_TRUE(choose(s.detail->translationMenuItems(), title));
    if (c.filesArrive) {
      ASSERT_EQ(fetched.size(), 1u);
      EXPECT_EQ(fetched[0], std::make_pair(std::string("en"), std::string("de")));
      // The target must not be set while the files are still coming. If it were, a failed fetch
      // would leave the transcript with a language nothing can translate into.
      EXPECT_TRUE(targets.empty());
      EXPECT_EQ(s.d().translationMenu().status, "Getting the language files\u2026");
      arrive(*c.filesArrive);
      // Whatever the answer, the line about getting the files goes. Only a good answer then sets
      // the target; a bad one gives the alert about the download.
      EXPECT_NE(s.d().translationMenu().status, "Getting the language files\u2026");
    } else {
      EXPECT_TRUE(fetched.empty());
    }
    if (c.target) {
      ASSERT_EQ(targets.size(), 1u);
      EXPECT_EQ(targets[0], c.target);
    } else {
      EXPECT_TRUE(targets.empty());
    }
    if (c.alert.empty()) {
      EXPECT_TRUE(s.alerts.empty());
    } else {
      ASSERT_EQ(s.alerts.size(), 1u);
      EXPECT_NE(s.alerts[0].text.find(c.alert), std::string::npos) << s.alerts[0].text;
    }
  }
}

// With a target the menu says where the text is translated, from the start; while nothing here
// can translate it says what is missing.
TEST(DetailLiveTest, TheTranslateMenuSaysWhereItTranslatesOrWhatIsMissing) {
  using Tone = TranscriptDetail::TranslationMenu::Tone;
  struct Case {
    const char* name;
    bool canTranslate;
    std::optional<std::string> reason;  // the layer's own, while it cannot
    bool translatedParagraph;
    bool enabled;
    std::string status;
    Tone tone;
    bool lock = false;  // the status stands with the lock and says where the text goes
  };
  // When nothing can translate, the layer's own reason is shown if it names one and a general
  // sentence if not. The menu is then off, in the fainter tone and without the lock. A paragraph
  // translated earlier makes no difference in either direction.
  const std::vector<Case> cases{
      {"translated", true, std::nullopt, true, true, "Translated on this computer", Tone::Secondary, true},
      {"a target, nothing translated yet: where it is translated", true, std::nullopt, false, true,
       "Translated on this computer", Tone::Secondary, true},
      {"a notes model without llama-server", false, std::string("Needs llama-server on this computer"), false, false,
       "Needs llama-server on this computer", Tone::Tertiary},
      {"the layer names nothing", false, std::nullopt, true, false, "Needs the notes model on this computer",
       Tone::Tertiary},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s;
    s.shown.translation = TranscriptTranslation{"sv", {}};
    // Translations are looked up by a key made from the paragraph, so the entry has to be stored
    // under the key of a real one.
    if (c.translatedParagraph) s.shown.translation->texts[TranscriptTranslation::key(s.shown.paragraphs[0])] = "Hej.";
    s.open([&c](DetailServices& d) {
      // The layer answers with a fourth value here, 3, beside the three used above. The alert that
      // follows a choice has to show the same sentence as the menu's status.
      d.translation.availability = [&c](const std::string&, const std::string&) { return c.canTranslate ? 0 : 3; };
      d.translation.canTranslate = [&c] { return c.canTranslate; };
      d.translation.unavailableReason = [&c] { return c.reason; };
      d.translation.setTarget = [](const std::optional<std::string>&, const Transcript&) {};
    });
    const auto menu = s.d().translationMenu();
    EXPECT_EQ(menu.title, "In " + languageName("sv"));
    EXPECT_EQ(menu.enabled, c.enabled);
    EXPECT_EQ(menu.status, c.status);
    EXPECT_EQ(menu.tone, c.tone);
    EXPECT_EQ(menu.statusLock, c.lock);
    EXPECT_EQ(menu.statusHelp,
              c.lock ? "The translation runs on this computer. The text never leaves it." : std::string());
    if (!c.canTranslate) {
      // Picked anyway (from a menu opened before), the answer is the same reason.
      ASSERT_TRUE(choose(s.detail->translationMenuItems(), "Also in " + languageName("de")));
      ASSERT_EQ(s.alerts.size(), 1u);
      EXPECT_EQ(s.alerts[0].text, c.status);
    }
  }
}

// The text is translated from the language its latest words are recognised in, when that is
// sure, not from the one it was declared in.
TEST(DetailLiveTest, ATranslationStartsFromTheLanguageTheLatestTextIsIn) {
  // The second round has no recognised language, and the one the transcript declares is used
  // instead. The hook is then left unset, so this also covers a program that cannot recognise a
  // language.
  for (const auto& recognised : {std::optional<std::string>("sv"), std::optional<std::string>()}) {
    SCOPED_TRACE(recognised.value_or("declared only"));
    Screen s;
    s.shown.translation.reset();
    std::vector<std::pair<std::string, std::string>> asked;
    s.open([&](DetailServices& d) {
      d.translation.availability = [&](const std::string& from, const std::string& to) {
        // Records the pair that was asked about. Exactly one question is expected, with the source
        // language first and the chosen one second.
        asked.emplace_back(from, to);
        return 0;
      };
      d.translation.setTarget = [](const std::optional<std::string>&, const Transcript&) {};
      if (recognised) d.translation.source = [&](const Transcript&) { return *recognised; };
    });
    ASSERT_TRUE(choose(s.detail->translationMenuItems(), "Also in " + languageName("de")));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], std::make_pair(recognised.value_or(s.shown.language), std::string("de")));
  }
}

// ---- The playback bar ----

TEST(DetailPlaybackTest, TimelineValues) {
  Screen s;
  s.withKeptSound();
  s.open();
  s.soundLoaded();
  const auto segments = s.d().timelineSegments();
  ASSERT_EQ(segments.size(), s.shown.paragraphs.size());
  EXPECT_EQ(segments[0].color, Tint::of(Swatch::highlight));  // you
  EXPECT_EQ(segments[2].color, Tint::of(Swatch::clay));       // voice 1
  EXPECT_EQ(segments[3].color, Tint::of(Swatch::voices[1]));  // voice 2
  EXPECT_EQ(s.d().timelineHoverText(14.5), "0:14");           // a gap between paragraphs: the clock alone
  // The hover text names whoever speaks at that second, and the time alone where nobody does.
  // Seconds are cut off, not rounded, so 14.5 reads 0:14.
  EXPECT_EQ(s.d().timelineHoverText(65), "You \u00B7 1:05");
  EXPECT_EQ(s.d().timelineHoverText(30), "Anna Berg \u00B7 0:30");
  // The argument is a share of the whole length, 0 to 1, and values outside are held at the ends.
  // 2 therefore lands on 96 s, the sample's length, and -1 on 0.
  s.detail->seekTimeline(2);  // past the end: the length
  EXPECT_DOUBLE_EQ(s.d().player().time(), 96);
  s.detail->seekTimeline(-1);
  EXPECT_DOUBLE_EQ(s.d().player().time(), 0);
  struct Rate {
    float rate;
    const char* text;
  };
  // 1.25 is not a speed with a text of its own and reads "2", the same as 2 does.
  for (const auto& r : {Rate{1, "1"}, Rate{1.5f, "1.5"}, Rate{2, "2"}, Rate{1.25f, "2"}})
    EXPECT_EQ(TranscriptDetail::speedText(r.rate), r.text);
}

// Coloured stretches are drawn only for a meeting with more than one speaker. Anything without a
// length or without a known track is left out, both from the stretches and from the count of
// speakers.
TEST(DetailPlaybackTest, ShortAndSingleSpeakerTranscripts) {
  Screen s;
  s.shown.source.file = TranscriptSource::File{"/f.wav", std::nullopt, false};
  s.shown.duration = 0.4;
  s.open();
  // The length is raised to at least one second. Positions are worked out as shares of it, and a
  // length near zero would make them meaningless.
  EXPECT_DOUBLE_EQ(s.d().effectiveLength(), 1);
  EXPECT_TRUE(s.d().timelineSegments().empty());  // a file
  s.detail->seekTimeline(0.5);                    // no sound: ignored
  EXPECT_DOUBLE_EQ(s.d().player().time(), 0);

  Screen one;
  one.shown.voices.resize(1);
  for (auto& p : one.shown.paragraphs) {
    p.speaker = S::Others;
    p.voice = "S1";
  }
  // Of the others too, but without a voice and without a length. It must not count as a second
  // speaker, or the bar would show colours for a meeting where one voice talks.
  one.shown.paragraphs.push_back(paragraph(90, 90, S::Others, "nothing"));
  one.open();
  EXPECT_TRUE(one.d().timelineSegments().empty());  // one speaker
  Screen two;
  two.shown.paragraphs.push_back(paragraph(90, 90, S::Others, "empty span"));
  two.shown.paragraphs.push_back(paragraph(91, 95, std::nullopt, "no track"));
  two.open();
  // The sample has six paragraphs and each gets its stretch; the two added above do not.
  EXPECT_EQ(two.d().timelineSegments().size(), 6u);  // neither the empty span nor the trackless
}

// ---- The header ----

TEST(DetailHeaderTest, TheInformationLine) {
  struct Case {
    const char* name;
    std::function<void(Transcript&)> change;
    std::string line;
  };
  // The parts of one item are joined by no-break spaces and the items by ordinary ones around the
  // dot, so a line too narrow breaks between items and not inside them.
  const std::string nb = "\u00A0";
  // Two voices and the user make 3 speakers; with one voice or none the count is left out, and
  // exact times need no mention. While a new run is queued the line shows the language to come
  // behind an arrow, but the timing is still that of the text on screen, taken from the previous
  // run's settings.
  const std::vector<Case> cases = {
      {"a meeting with two voices and the user", [](Transcript&) {},
       "Tue" + nb + "28" + nb + "May" + nb + "\u00B7" + nb + "20:26\u201320:28 \u00B7 3" + nb +
           "speakers \u00B7 approximate" + nb + "times"},
      {"no length, one voice, exact times, edited",
       [](Transcript& t) {
         t.duration = 0;
         t.voices.resize(1);
         t.timing = TimingQuality::Exact;
         t.edited = true;
       },
       "Tue" + nb + "28" + nb + "May" + nb + "\u00B7" + nb + "20:26 \u00B7 edited"},
      {"a pending run in Danish keeps the old timing",
       [](Transcript& t) {
         t.duration = 0;
         t.voices.clear();
         t.status.kind = Kind::Queued;
         t.language = "da";
         t.modelID = "nonexistent";
         t.timing = TimingQuality::Exact;
         t.previous = TranscriptRunSettings{"sv", "x", TimingQuality::Approximate};
         t.skipped = {3725};
       },
       "Tue" + nb + "28" + nb + "May" + nb + "\u00B7" + nb + "20:26 \u00B7 \u2192" + nb + "Dansk \u00B7 approximate" +
           nb + "times \u00B7 damaged" + nb + "moment" + nb + "skipped" + nb + "at" + nb + "1:02:05"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s;
    // The sample lasts 96 s, so from 20:26:40 it ends at 20:28:16 and the line reads 20:26–20:28.
    // In the cases with a length of 0 the start stands alone.
    s.shown.createdAt = Date::fromUnix(1780000000);  // 20:26:40 UTC
    c.change(s.shown);
    s.open();
    // The day follows the machine's zone; the rest of the line is fixed.
    const auto line = s.d().infoLine();
    EXPECT_EQ(line.substr(line.find("\u00B7" + nb)), c.line.substr(c.line.find("\u00B7" + nb)));
  }
}

// A meeting whose title the program made is given a name before it goes into the calendar. The
// typed name is trimmed, stored as the user's own title and handed to the calendar with the entry;
// syncing is not allowed on this first try.
TEST(DetailHeaderTest, TheCalendarEntry) {
  Screen s;
  s.shown.titleSource = TitleSource::Automatic;
  int added = 0;
  s.names = {std::string("  Budget review  ")};
  s.open([&](DetailServices& d) {
    d.calendar.find = [](const Transcript&, std::function<void(bool)> done) { done(false); };
    d.calendar.add = [&](const Transcript& t, bool allowSync, std::function<void(CalendarPort::Added)> done) {
      ++added;
      // The name must be in place when the entry is made. An add that came before the renaming
      // would put the automatic title into the calendar.
      EXPECT_EQ(t.title, "Budget review");
      EXPECT_FALSE(allowSync);
      done({});
    };
  });
  ASSERT_TRUE(s.d().calendarButton());
  EXPECT_EQ(s.d().calendarButton()->label, "Add to Calendar");
  s.detail->calendarButtonTapped();
  EXPECT_EQ(s.calendarNamesAsked, 1) << "the calendar's own name prompt";
  EXPECT_EQ(added, 1);
  EXPECT_EQ(s.stored().title, "Budget review");
  EXPECT_EQ(s.stored().titleSource, TitleSource::User);
  EXPECT_EQ(s.d().calendarButton()->label, "Added to Calendar");
  // "Added" is a passing word. After its time the button becomes the lasting "In Calendar", which
  // shows the entry instead of adding one.
  s.settle(TranscriptDetail::kJustAddedSeconds);
  EXPECT_EQ(s.d().calendarButton()->label, "In Calendar");
  EXPECT_EQ(s.d().calendarButton()->help, "Show it in Calendar");

  // Recording, a file and the example meeting have no entry.
  for (auto change : std::vector<std::function<void(Transcript&)>>{
           [](Transcript& t) { t.status.kind = Kind::Recording; },
           [](Transcript& t) {
             t.source.file = TranscriptSource::File{"/f.wav", std::nullopt, false};
           },
           [](Transcript& t) { t.exampleRaw = true; }}) {
    Screen x;
    change(x.shown);
    // The calendar is there and would accept, so a button that is absent here is absent because of
    // the transcript and not for want of a calendar.
    x.open([](DetailServices& d) { d.calendar.add = [](const Transcript&, bool, auto done) { done({}); }; });
    EXPECT_FALSE(x.d().calendarButton());
  }
}

TEST(DetailHeaderTest, TheSubtitleTranslationCardFollowsTheRun) {
  using Card = TranscriptDetail::SubtitleTranslationCard;
  struct Case {
    const char* name;
    std::optional<subtitles::SubtitleTranslator::Progress> run;  // for the shown transcript
    std::optional<Card> card;
  };
  const subtitles::SubtitleTranslation::Target german{"de", "German"};
  // The progress counts finished parts, so 2 of 5 means that part 3 is being done. When the counts
  // are equal, also at 0 of 0, the card says it is finishing. The total of 0 is raised to 1, which
  // spares a progress bar a division by zero. While stopping, the card no longer offers to stop.
  const std::vector<Case> cases = {
      {"no run", std::nullopt, std::nullopt},
      {"part 3 of 5", subtitles::SubtitleTranslator::Progress{2, 5, german, false},
       Card{"Translating the subtitles to German", "Part 3 of 5. The sound stays on your computer.", 2, 5, true}},
      {"stopping", subtitles::SubtitleTranslator::Progress{2, 5, german, true},
       Card{"Translating the subtitles to German", "Stopping after this part. What is done is kept for next time.", 2,
            5, false}},
      {"all parts in", subtitles::SubtitleTranslator::Progress{5, 5, german, false},
       Card{"Translating the subtitles to German", "Finishing\u2026", 5, 5, true}},
      {"no parts counted yet", subtitles::SubtitleTranslator::Progress{0, 0, german, false},
       Card{"Translating the subtitles to German", "Finishing\u2026", 0, 1, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s;
    RunningSubtitles translator;
    // Another transcript's run never shows here.
    translator.runs[Uuid::random()] = subtitles::SubtitleTranslator::Progress{1, 2, german, false};
    if (c.run) translator.runs[s.shown.id] = *c.run;
    s.open([&](DetailServices& d) { d.subtitleTranslator = &translator; });
    EXPECT_EQ(s.d().subtitleTranslationCard(), c.card);
    // Stopping is passed on with the shown transcript's id, even when it has no run, and must not
    // reach the other transcript's.
    s.detail->stopSubtitleTranslation();
    EXPECT_EQ(translator.stopped, std::vector<Uuid>{s.shown.id});
  }
}

TEST(DetailHeaderTest, AnAccountThatSyncsIsAskedAboutFirst) {
  struct Case {
    const char* name;
    std::string account;
    std::optional<std::string> secondFailure;  // the answer once syncing is allowed
    int answer;                                // the question's button, -1 closed
    std::vector<bool> calls;                   // allowSync of each add
    std::string question;
    std::string alert;  // "" for none
    bool inCalendar;
  };
  // The first add is made without leave to sync and reports the account it would sync in; only a
  // yes to the question leads to a second add, with leave. Cancel and closing the question both
  // end it without a word, while a refusal on the second try is told in an alert.
  const std::vector<Case> cases = {
      {"yes makes it there",
       "Work (Nextcloud)",
       std::nullopt,
       0,
       {false, true},
       "Put Dorvu's calendar in \u201CWork (Nextcloud)\u201D?",
       "",
       true},
      {"iCloud by its name", "iCloud", std::nullopt, 0, {false, true}, "Put Dorvu's calendar in iCloud?", "", true},
      {"cancel makes nothing and says nothing",
       "Google",
       std::nullopt,
       1,
       {false},
       "Put Dorvu's calendar in \u201CGoogle\u201D?",
       "",
       false},
      {"closed is no", "Google", std::nullopt, -1, {false}, "Put Dorvu's calendar in \u201CGoogle\u201D?", "", false},
      {"yes, and the account refuses",
       "Google",
       std::string("The server said no."),
       0,
       {false, true},
       "Put Dorvu's calendar in \u201CGoogle\u201D?",
       "The server said no.",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s;
    // A title of the user's own, so no prompt for a name comes first and the sync question is the
    // only one.
    s.shown.titleSource = TitleSource::User;
    s.answers = {c.answer};
    std::vector<bool> calls;
    s.open([&](DetailServices& d) {
      d.calendar.find = [](const Transcript&, std::function<void(bool)> done) { done(false); };
      d.calendar.add = [&](const Transcript&, bool allowSync, std::function<void(CalendarPort::Added)> done) {
        calls.push_back(allowSync);
        CalendarPort::Added a;
        // One hook plays both tries: without leave it names the account, with leave it either
        // succeeds or brings the case's refusal.
        if (!allowSync) a.wouldSyncIn = c.account;
        else a.failure = c.secondFailure;
        done(a);
      };
    });
    s.detail->calendarButtonTapped();
    EXPECT_EQ(calls, c.calls);
    ASSERT_EQ(s.questions.size(), 1u);
    EXPECT_EQ(s.questions[0].title, c.question);
    EXPECT_NE(s.questions[0].text.find("so the entries would sync"), std::string::npos);
    EXPECT_EQ(s.questions[0].buttons, (std::vector<std::string>{"Add to Calendar", "Cancel"}));
    if (c.alert.empty()) {
      EXPECT_TRUE(s.alerts.empty());
    } else {
      ASSERT_EQ(s.alerts.size(), 1u);
      EXPECT_EQ(s.alerts[0].title, "The meeting wasn't added to Calendar");
      EXPECT_EQ(s.alerts[0].text, c.alert);
    }
    EXPECT_EQ(s.d().calendarButton()->label, c.inCalendar ? "Added to Calendar" : "Add to Calendar");
  }
}

// The block of a failed transcript combines two independent remedies: a model that is not
// installed makes the first button a download, and a failure for want of permission adds the way
// to the settings.
TEST(DetailHeaderTest, TheFailureBlockAndTheLanguageHint) {
  Screen s;
  s.shown.status = TranscriptStatus::failed("The file could not be read.");
  s.shown.failureCode = "DV-PERMISSION";
  s.shown.modelID = "kb-large";
  s.open([](DetailServices& d) { d.models.isInstalled = [](const std::string&) { return false; }; });
  auto block = s.d().failureBlock();
  ASSERT_TRUE(block);
  EXPECT_EQ(block->firstButton.rfind("Download ", 0), 0u);
  EXPECT_TRUE(block->openSettings);
  EXPECT_EQ(block->message, "The file could not be read.");
  EXPECT_EQ(block->codeLine, "Error DV-PERMISSION");
  s.detail->report();
  EXPECT_EQ(s.reported, std::vector<Uuid>{s.shown.id});
  Screen uncoded;  // failed before codes were kept
  uncoded.shown.status = TranscriptStatus::failed("The file could not be read.");
  uncoded.open();
  ASSERT_TRUE(uncoded.d().failureBlock());
  EXPECT_EQ(uncoded.d().failureBlock()->codeLine, std::nullopt);

  Screen h;
  h.shown.languageHint = "sv";
  h.open([](DetailServices& d) { d.models.isInstalled = [](const std::string&) { return false; }; });
  auto hint = h.d().languageHintCard();
  ASSERT_TRUE(hint);
  EXPECT_EQ(hint->text, "This sounds like Svenska, not English.");
  EXPECT_EQ(hint->dismissLabel, "Keep English");
  // Dismissing clears the hint in the stored record as well as on the screen, so it does not come
  // back when the transcript is opened again.
  h.detail->dismissLanguageHint();
  EXPECT_FALSE(h.stored().languageHint);
  EXPECT_FALSE(h.d().languageHintCard());
}

// ---- The action row and the menus ----

// The lines the subtitle translator flagged join the places to review once its flags change, and
// leave them again; an edited paragraph of a translated transcript is translated again.
TEST(DetailReviewTest, FlaggedTranslationLinesJoinThePlacesAndAnEditIsTranslatedAgain) {
  Screen s;
  RunningSubtitles translator;
  std::vector<Uuid> updated;
  s.open([&](DetailServices& d) {
    d.subtitleTranslator = &translator;
    d.translation.update = [&updated](const Transcript& t) { updated.push_back(t.id); };
  });
  // The places to review are of several kinds. This keeps those that point into a translation, as
  // language and line, so they can be compared without the sample's unsure words.
  auto translationPlaces = [&] {
    std::vector<std::pair<std::string, size_t>> out;
    for (const auto& place : s.d().pane().reviewPlaces())
      if (const auto* t = std::get_if<dorvu::subtitles::ReviewPlace::Translation>(&place.kind))
        out.emplace_back(t->language, t->line);
    return out;
  };
  // The starting count is measured, not written down. The later check is then that the two flagged
  // lines come on top of it and push nothing out.
  const size_t wordsAndPassages = s.d().pane().reviewPlaces().size();
  EXPECT_GT(wordsAndPassages, 0u) << "the sample's unsure words";
  EXPECT_TRUE(translationPlaces().empty());

  translator.flags[Uuid::random()] = {{"de", {1}}};  // another transcript's
  translator.flags[s.shown.id] = {{"en", {0, 2}}};
  // The translator's flags are not part of the transcript, so no save announces them. The screen
  // has to be told that its services changed before it looks again.
  s.detail->servicesChanged();
  EXPECT_EQ(translationPlaces(), (std::vector<std::pair<std::string, size_t>>{{"en", 0}, {"en", 2}}));
  EXPECT_EQ(s.d().pane().reviewPlaces().size(), wordsAndPassages + 2);

  translator.flags.erase(s.shown.id);
  s.detail->servicesChanged();
  EXPECT_TRUE(translationPlaces().empty());

  // A new title is no reason to translate; a changed paragraph is.
  auto renamed = s.stored();
  renamed.title = "Weekly planning, again";
  s.store.save(renamed);
  s.settle();
  EXPECT_TRUE(updated.empty());
  auto edited = s.stored();
  edited.paragraphs[1].text = "I moved the design review to Friday.";
  // The word timings belong to the old sentence and are dropped together with it.
  edited.paragraphs[1].words.reset();
  s.store.save(edited);
  s.settle();
  // One entry after two saves: the edited paragraph asked for a translation, the new title did
  // not.
  EXPECT_EQ(updated, std::vector<Uuid>{s.shown.id});
}

TEST(DetailMenusTest, TheActionRowByState) {
  struct Case {
    const char* name;
    std::function<void(Transcript&)> change;
    bool share, copyAll, exportSubtitles;
  };
  auto file = [](Transcript& t) { t.source.file = TranscriptSource::File{"/f.mp4", std::nullopt, true}; };
  // Share needs written notes, Copy All a file with text, and Export Subtitles a transcript made
  // for subtitles. At most one of the three shows in each case. A failed file still offers its
  // text, whereas a queued one offers nothing.
  const std::vector<Case> cases = {
      {"recording meeting", [](Transcript& t) { t.status.kind = Kind::Recording; }, false, false, false},
      {"failed file with text",
       [&](Transcript& t) {
         file(t);
         t.status = TranscriptStatus::failed("x");
       },
       false, true, false},
      {"subtitles job",
       [&](Transcript& t) {
         file(t);
         t.purposeRaw = "subtitles";
       },
       false, false, true},
      {"meeting with notes", [](Transcript& t) { t.summaries.push_back({}); }, true, false, false},
      {"queued file",
       [&](Transcript& t) {
         file(t);
         t.status.kind = Kind::Queued;
       },
       false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s;
    c.change(s.shown);
    s.open();
    const auto row = s.d().actionRow();
    EXPECT_EQ(row.share, c.share);
    EXPECT_EQ(row.copyAll, c.copyAll);
    EXPECT_EQ(row.exportSubtitles, c.exportSubtitles);
  }
}

// Whether the local server is there matters only when the notes are written here. The same
// finding, DeviceNotEligible, blocks the button in the first case and changes nothing in the cloud
// case.
TEST(DetailMenusTest, WriteNotesIsOfferedOnlyWhereItCanRun) {
  const std::string missing = "Needs llama-server, which was not found on this computer.";
  struct Case {
    const char* name;
    bool onThisComputer;
    ai::LocalCleanupAvailability availability;
    bool enabled;
  };
  using A = ai::LocalCleanupAvailability;
  const std::vector<Case> cases{
      {"on this computer, its server is missing", true, A::DeviceNotEligible, false},
      {"on this computer, the server is there", true, A::Available, true},
      {"in the cloud: this computer's server does not matter", false, A::DeviceNotEligible, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s;
    s.open([&c](DetailServices& d) {
      d.notes.writesOnThisComputer = [on = c.onThisComputer] { return on; };
      d.shortNotes.availability = [a = c.availability](const std::string&) { return a; };
    });
    EXPECT_EQ(s.d().actionRow().writeNotesEnabled, c.enabled);
    EXPECT_EQ(s.d().writeNotesBlocked(), c.enabled ? std::nullopt : std::optional(missing));
    // Questions about the meeting are answered by the same model and server.
    EXPECT_EQ(s.d().canAsk(), c.enabled && c.onThisComputer);
    if (!c.enabled) {
      EXPECT_EQ(s.d().writeNotesHelp(), missing);
    }
  }
}

// Before the first click the invitation says what Write Notes needs: offline, the cloud cannot
// take it and the button is off; online, it says the cloud writes and what would write here.
TEST(DetailMenusTest, WriteNotesSaysWhatItNeedsBeforeTheFirstClick) {
  const std::string lacks = "install llama-server and add a notes model in AI \u203A Notes";
  struct Case {
    const char* name;
    bool onThisComputer;
    std::optional<bool> online;  // nothing: the desktop tells nothing
    std::optional<std::string> blocked;
    std::optional<std::string> caveat;
  };
  const std::string offline =
      "This computer is offline, and Cloud AI writes these notes. Connect to the internet, or " + lacks +
      " to write them on this computer.";
  const std::string cloud =
      "Cloud AI writes these notes, so they need the internet. To write them on this computer, " + lacks + ".";
  // The caveat is advice, the blocked text a stop. Offline both hold the same sentence and the
  // button is off; online, or when the network is unknown, only the advice remains. Not knowing
  // must not be taken for being offline, or such a desktop could not write notes at all.
  const std::vector<Case> cases{
      {"in the cloud, offline", false, false, offline, offline},
      {"in the cloud, online", false, true, std::nullopt, cloud},
      {"in the cloud, the network unknown", false, std::nullopt, std::nullopt, cloud},
      {"on this computer, offline", true, false, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s;
    s.open([&c, &lacks](DetailServices& d) {
      d.notes.writesOnThisComputer = [on = c.onThisComputer] { return on; };
      d.notes.writeInCloud = [](const Transcript&, const std::string&, const std::string&, auto) { return true; };
      d.shortNotes.availability = [](const std::string&) { return ai::LocalCleanupAvailability::Available; };
      // The hook is set only when the desktop knows. Left unset it stands for "unknown", which
      // differs from answering false.
      if (c.online) d.notes.online = [on = *c.online] { return on; };
      d.notes.onComputerLacks = [lacks, on = c.onThisComputer]() -> std::optional<std::string> {
        return on ? std::nullopt : std::optional(lacks);
      };
    });
    EXPECT_EQ(s.d().writeNotesBlocked(), c.blocked);
    EXPECT_EQ(s.d().writeNotesCaveat(), c.caveat);
    EXPECT_EQ(s.d().actionRow().writeNotesEnabled, !c.blocked);
  }
}

// Without the desktop's network information Write Notes goes to the cloud; when the cloud cannot
// be reached, the last word says what would have written the notes.
TEST(DetailMenusTest, NotesTheCloudCouldNotWriteSayWhatWouldWork) {
  const std::string lacks = "install llama-server and add a notes model in AI \u203A Notes";
  ai::CleanupError network;
  network.kind = ai::CleanupErrorKind::Network;
  network.transportDescription = "Could not connect to the server.";
  ai::CleanupError limited;
  limited.kind = ai::CleanupErrorKind::RateLimited;
  ai::CleanupError unavailable;
  unavailable.kind = ai::CleanupErrorKind::ServerUnavailable;
  struct Case {
    const char* name;
    ai::CleanupError error;
    std::optional<std::string> lacks;
    std::string text;
  };
  // Both an unreachable network and a silent server get the longer text, with what would work here
  // added if there is anything to name. The rate limit keeps its short text although the same help
  // is on offer, since the cloud was reached. What the transport reported is not repeated.
  const std::vector<Case> cases{
      {"unreachable, nothing here writes", network, lacks,
       "Network error. Cloud AI couldn't be reached: connect to the internet and try again, or " + lacks +
           " to write the notes on this computer."},
      {"unreachable, this computer would only need its setting", network,
       std::string("turn on \"Write notes on this computer\" in AI \u203A Notes"),
       "Network error. Cloud AI couldn't be reached: connect to the internet and try again, or turn on \"Write notes "
       "on this computer\" in AI \u203A Notes to write the notes on this computer."},
      {"the cloud not answering", unavailable, lacks,
       "Server unavailable. Cloud AI couldn't be reached: connect to the internet and try again, or " + lacks +
           " to write the notes on this computer."},
      {"unreachable, nothing more to name", network, std::nullopt,
       "Network error. Cloud AI couldn't be reached: connect to the internet and try again."},
      {"another failure is told as it is", limited, lacks, "Rate limit. Try again"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TranscriptDetail::cloudNotesFailureText(c.error, c.lacks), c.text);
  }

  // Through the screen: the question to send, then the failure's alert.
  Screen s;
  s.shown.notes.clear();
  s.shown.translation.reset();
  s.answers = {0};
  // The failure callback is kept and called by hand after the question, as a real failure also
  // comes later than the click.
  std::function<void(const ai::CleanupError&)> failed;
  s.open([&](DetailServices& d) {
    d.notes.isRunning = [](const Uuid&) { return false; };
    d.notes.templates = [] { return std::vector<NotesPort::Template>{{"standard", "Standard"}}; };
    d.notes.writesOnThisComputer = [] { return false; };
    d.notes.writeInCloud = [&failed](const Transcript&, const std::string&, const std::string&,
                                     std::function<void(const ai::CleanupError&)> f) {
      failed = std::move(f);
      return true;
    };
    d.notes.onComputerLacks = [lacks]() -> std::optional<std::string> { return lacks; };
  });
  s.detail->writeSelectedNotes();
  ASSERT_EQ(s.questions.size(), 1u);
  EXPECT_EQ(s.questions[0].title, "Write notes from this transcript?");
  ASSERT_TRUE(failed);
  failed(network);
  ASSERT_EQ(s.alerts.size(), 1u);
  EXPECT_EQ(s.alerts[0].title, "The notes weren't written");
  // The alert has to match the first case word for word, so the screen adds the advice through the
  // same function and does not word it again.
  EXPECT_EQ(s.alerts[0].text, cases[0].text);
}

// Write Notes Again in the More menu is offered as Write Notes is: not while notes written on this
// computer could not be, for want of llama-server.
TEST(DetailMenusTest, WriteNotesAgainWaitsForWhatWritesTheNotes) {
  struct Case {
    const char* name;
    ai::LocalCleanupAvailability availability;
    std::optional<std::string> unavailable;
    bool enabled;
  };
  const Case cases[] = {
      {"llama-server here", ai::LocalCleanupAvailability::Available, std::nullopt, true},
      {"no llama-server", ai::LocalCleanupAvailability::DeviceNotEligible,
       "Needs llama-server, which was not found on this computer.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s;
    TranscriptSummary notes;
    notes.text = "## Decisions\n- Ship on Friday";
    // The sample is given notes that are already written, as the item is about writing them once
    // more.
    s.shown.summaries = {notes};
    s.open([&c](DetailServices& d) {
      d.notes.isRunning = [](const Uuid&) { return false; };
      d.notes.templates = [] { return std::vector<NotesPort::Template>{{"standard", "Standard"}}; };
      d.notes.writesOnThisComputer = [] { return true; };
      d.notes.writeOnThisComputer = [](const Transcript&, const std::string&, const std::string&, auto) {
        return true;
      };
      d.shortNotes.availability = [&c](const std::string&) { return c.availability; };
    });
    const auto menu = s.detail->moreMenu();
    const MenuItem* again = findItem(menu, "Write Notes Again");
    ASSERT_TRUE(again);
    // The item is there in both cases and merely switched off when it cannot run, so the menu
    // keeps its shape.
    EXPECT_EQ(again->enabled, c.enabled);
    EXPECT_EQ(s.d().writeNotesBlocked(), c.unavailable);
  }
}

TEST(DetailMenusTest, WhatThisComputerLacksToWriteNotesItself) {
  struct Case {
    bool server, model, setting;
    std::optional<std::string> lacks;
  };
  // What has to be installed comes before what has to be switched on. With server and model both
  // lacking they are named in one phrase, and the setting is mentioned only once both are there:
  // turning it on earlier would not help.
  const std::vector<Case> cases{
      {false, false, true, "install llama-server and add a notes model in AI \u203A Notes"},
      {false, false, false, "install llama-server and add a notes model in AI \u203A Notes"},
      {false, true, true, "install llama-server"},
      {true, false, true, "add a notes model in AI \u203A Notes"},
      {true, true, false, "turn on \"Write notes on this computer\" in AI \u203A Notes"},
      {true, true, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.server) + std::to_string(c.model) + std::to_string(c.setting));
    EXPECT_EQ(TranscriptDetail::notesOnComputerLacks(c.server, c.model, c.setting), c.lacks);
  }
}

TEST(DetailMenusTest, TheMoreMenuByState) {
  struct Case {
    const char* name;
    std::function<void(Transcript&)> change;
    std::vector<std::string> present;
    std::vector<std::string> absent;
    std::vector<std::string> disabled;
  };
  auto video = [](Transcript& t) { t.source.file = TranscriptSource::File{"/f.mp4", std::nullopt, true}; };
  // Each state lists what must be there, what must not, and what is there but switched off. While
  // recording, Delete is shown but off; a run in progress has Stop and keeps Transcribe Again off.
  // Moving between the lists is for files, and the example meeting has no calendar entry.
  const std::vector<Case> cases = {
      {"recording meeting",
       [](Transcript& t) { t.status.kind = Kind::Recording; },
       {"Delete\u2026"},
       {"Transcribe Again", "Move to Subtitles", "Add to Calendar", "Stop"},
       {"Delete\u2026"}},
      {"transcribing",
       [](Transcript& t) { t.status = TranscriptStatus::transcribing(1, 4); },
       {"Stop", "Transcribe Again"},
       {"Copy Transcript", "Add to Calendar"},
       {"Transcribe Again"}},
      {"finished meeting without notes",
       [](Transcript&) {},
       {"Copy Transcript", "Export", "Add to Calendar", "Transcribe Again"},
       {"Stop", "Move to Subtitles"},
       {}},
      {"failed file",
       [&](Transcript& t) {
         video(t);
         t.status = TranscriptStatus::failed("x");
       },
       {"Move to Subtitles", "Transcribe Again"},
       {"Add to Calendar", "Copy Transcript"},
       {}},
      {"moved to subtitles",
       [&](Transcript& t) {
         video(t);
         t.purposeRaw = "subtitles";
       },
       {"Move to Meetings and Files"},
       {"Move to Subtitles"},
       {}},
      {"the example meeting", [](Transcript& t) { t.exampleRaw = true; }, {"Copy Transcript"}, {"Add to Calendar"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s;
    c.change(s.shown);
    // The calendar is available in every case, so a menu without "Add to Calendar" lacks it
    // because of the transcript's state.
    s.open([](DetailServices& d) { d.calendar.add = [](const Transcript&, bool, auto done) { done({}); }; });
    const auto menu = s.detail->moreMenu();
    for (const auto& title : c.present) EXPECT_TRUE(findItem(menu, title)) << title;
    for (const auto& title : c.absent)
      EXPECT_FALSE(findItem(menu, title)) << title << " in " << ::testing::PrintToString(titles(menu));
    // The item found is read directly, so a title listed as disabled has to stand in the list of
    // present ones too.
    for (const auto& title : c.disabled) EXPECT_FALSE(findItem(menu, title)->enabled) << title;
    // The line that tells how the text was made.
    EXPECT_EQ(menu[menu.size() - 3].kind, MenuItem::Kind::Header);
  }
}

// The menu is built anew before the second choice, because the move replaced its entry with the
// opposite one. Moving back clears the purpose instead of storing another, so the record is as it
// was before.
TEST(DetailMenusTest, MovingBetweenTheListsWritesTheStoredRecord) {
  Screen s;
  s.shown.source.file = TranscriptSource::File{"/f.mp4", std::nullopt, true};
  s.open();
  EXPECT_TRUE(choose(s.detail->moreMenu(), "Move to Subtitles"));
  EXPECT_EQ(s.stored().purposeRaw, std::optional<std::string>("subtitles"));
  EXPECT_TRUE(choose(s.detail->moreMenu(), "Move to Meetings and Files"));
  EXPECT_FALSE(s.stored().purposeRaw);
}

TEST(DetailHeaderTest, AMeetingSaysWhyItsOthersStayOneVoice) {
  const std::string why = "Local Mode is on, so Dorvu doesn't download the speaker models. The others stay \"Others\".";
  struct Case {
    const char* name;
    std::function<void(Transcript&)> shape;
    std::optional<std::string> reason;
    std::optional<std::string> note;
  };
  // The note needs three things at once: a finished meeting, fewer than two voices, and a reason
  // from the speaker service. With two voices the reason is still reported but no longer matters,
  // as they were told apart.
  const std::vector<Case> cases{
      {"one voice, the models not here", [](Transcript& t) { t.voices.resize(1); }, why, why},
      {"no voice at all", [](Transcript& t) { t.voices.clear(); }, why, why},
      {"the voices were told apart", [](Transcript&) {}, why, std::nullopt},
      {"the models can be used", [](Transcript& t) { t.voices.resize(1); }, std::nullopt, std::nullopt},
      {"still transcribing",
       [](Transcript& t) {
         t.voices.resize(1);
         t.status.kind = Kind::Transcribing;
       },
       why, std::nullopt},
      {"a file",
       [](Transcript& t) {
         t.voices.resize(1);
         t.source.file = TranscriptSource::File{"/f.mp4", std::nullopt, true};
       },
       why, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s;
    c.shape(s.shown);
    s.open([&c](DetailServices& d) { d.speakers.unavailable = [r = c.reason] { return r; }; });
    EXPECT_EQ(s.d().speakersNote(), c.note);
  }
}

TEST(DetailMenusTest, TheRunLine) {
  // The line counts the words of the text and has the singular for one. An empty text gives 0
  // words instead of dropping the count.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"Hej", "Dansk \u00B7 1 word"},
      {"Hej med dig", "Dansk \u00B7 3 words"},
      {"", "Dansk \u00B7 0 words"},
  };
  for (const auto& [text, line] : cases) {
    SCOPED_TRACE(text);
    Screen s;
    s.shown.language = "da";
    s.shown.paragraphs.resize(1);
    s.shown.paragraphs[0].text = text;
    s.open();
    EXPECT_EQ(s.d().runInfoText(), line);
  }
}

// A language with an installed model opens a submenu to choose from, while one without is a single
// entry that names the size of the download.
TEST(DetailMenusTest, TranscribeAgainOffersInstalledModelsOrTheDownload) {
  Screen s;
  s.open([](DetailServices& d) { d.models.isInstalled = [](const std::string& id) { return id == "kb-large"; }; });
  const auto menu = s.detail->transcribeAgainMenu();
  const auto* sv = findItem(menu, "Svenska");
  ASSERT_TRUE(sv);
  EXPECT_EQ(sv->kind, MenuItem::Kind::Submenu);
  EXPECT_FALSE(sv->items.empty());
  // A language with no installed model offers its download, with the size.
  bool download = false;
  for (const auto& item : menu) download = download || item.title.find(" (download ") != std::string::npos;
  EXPECT_TRUE(download);
}

// A download on its way, by the model settings or by dictation's own downloader, is not asked
// about again: it is joined and the run waits for it.
TEST(DetailMenusTest, TranscribeAgainJoinsADownloadOnItsWayWithoutAsking) {
  const auto none = [](std::string_view) { return false; };
  // The offer is worked out with the program's own function, with nothing installed, so the id and
  // the size expected below follow the model list and need no change when it does.
  const auto offer = engines::ModelOffer::forLanguage("en", "revovuvavo", none, std::nullopt);
  const auto* download = std::get_if<engines::ModelOffer::Download>(&offer);
  ASSERT_TRUE(download);
  const std::string id = download->modelId;
  struct Case {
    const char* name;
    bool fetcher, dictation;
    size_t questions;
  };
  const Case cases[] = {
      {"nothing on its way: asked", false, false, 1},
      {"the fetcher has it coming", true, false, 0},
      {"dictation's downloader has it coming", false, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s;
    std::vector<std::string> fetched;
    s.answers = {0};
    s.open([&](DetailServices& d) {
      d.models.isInstalled = [](const std::string&) { return false; };
      // Each source reports the download only for the offered model. A case switches on one of
      // them or neither, which shows that either alone is enough to skip the question.
      d.models.isDownloading = [&c, id](const std::string& m) { return c.fetcher && m == id; };
      d.models.dictationDownload = [&c, id] { return c.dictation ? std::optional(id) : std::nullopt; };
      d.models.fetch = [&](const std::string& m, const std::string&, std::function<void(bool)>) {
        fetched.push_back(m);
      };
    });
    const auto menu = s.detail->transcribeAgainMenu();
    ASSERT_TRUE(choose(menu, "English (download " + download->size + ")"));
    EXPECT_EQ(s.questions.size(), c.questions);
    // The fetch is called in all three cases, also when the download is already on its way: that
    // call is how the run joins it and learns when the model is there.
    EXPECT_EQ(fetched, std::vector<std::string>{id});
  }
}

TEST(DetailMenusTest, TranscribeAgainListsAModelPutInPlaceByHand) {
  struct Case {
    const char* name;
    std::vector<std::string> placed;
    const char* language;
    bool listed;
  };
  // The ending ".en" in the file's name limits it to English. A name without that ending counts as
  // multilingual, also when it is not one the program knows.
  const Case cases[] = {
      {"an English-only file serves English", {"base.en"}, "English", true},
      {"and no other language", {"base.en"}, "Svenska", false},
      {"a multilingual file serves Swedish too", {"my-large-v3"}, "Svenska", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s;
    s.defaults.put(settings::kWhisperModel, c.placed.front());
    s.open([&c](DetailServices& d) {
      d.models.isInstalled = [placed = c.placed](const std::string& id) { return id == placed.front(); };
      d.models.handPlaced = [placed = c.placed] { return placed; };
    });
    const auto menu = s.detail->transcribeAgainMenu();
    const auto* entry = findItem(menu, c.language);
    if (!c.listed) {
      // The language may still be listed for a download, so a plain entry is fine. Only a submenu
      // would mean that the English-only file was offered for it.
      EXPECT_TRUE(!entry || entry->kind != MenuItem::Kind::Submenu);
      continue;
    }
    ASSERT_TRUE(entry);
    ASSERT_EQ(entry->kind, MenuItem::Kind::Submenu);
    // A model the program has no name for is listed under its file name, built as "ggml-", the id
    // and ".bin".
    EXPECT_TRUE(findItem(entry->items, "ggml-" + c.placed.front() + ".bin"));
  }
}

// ---- Copying and deleting ----

TEST(DetailCopyTest, CopyAllPutsThePlainTextAndTicksTheGuide) {
  Screen s;
  s.shown.source.file = TranscriptSource::File{"/f.wav", std::nullopt, false};
  s.open();
  s.detail->copyAll();
  EXPECT_EQ(s.clipboard, TranscriptExporter::plainText(s.stored(), false));
  EXPECT_EQ(s.clipboard.find('['), std::string::npos);
  EXPECT_TRUE(s.defaults.get(settings::kTranscribeGuideExported));
  EXPECT_TRUE(s.d().copied());
}

// Three things lie beside each other: the transcript's folder, another transcript's folder and a
// file outside both. Only the first may go, which would catch a deletion that reached for a folder
// too high.
TEST(DetailDeleteTest, DeletingRemovesItsFolderAndNothingElse) {
  Screen s;
  Transcript other = dorvu::ui::test::sampleMeeting();
  s.store.save(other);
  s.open();
  const auto folder = s.store.folder(s.shown.id);
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "you.wav") << "sound";
  const auto otherFolder = s.store.folder(other.id);
  std::filesystem::create_directories(otherFolder);
  std::ofstream(otherFolder / "you.wav") << "sound";
  const auto outside = s.dir / "outside.txt";
  std::ofstream(outside) << "mine";
  s.answers = {0};
  s.detail->askToDelete();
  ASSERT_EQ(s.questions.size(), 1u);
  EXPECT_EQ(s.questions[0].buttons, (std::vector<std::string>{"Delete", "Cancel"}));
  EXPECT_EQ(s.questions[0].text,
            "The text and Dorvu's copy of the sound are removed. The original file is not touched.");
  EXPECT_TRUE(s.deleted);
  // The screen reports the deletion at once, but the folder is removed by the store afterwards.
  // The disk is therefore looked at only when the store has finished.
  s.store.drained().wait();
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_TRUE(std::filesystem::exists(otherFolder / "you.wav"));
  EXPECT_TRUE(std::filesystem::exists(outside));
  EXPECT_FALSE(s.store.transcript(s.shown.id));
  EXPECT_TRUE(s.store.transcript(other.id));
}

// The Share menu of the newest notes: the follow-up mail's item by whether one exists or is being
// drafted, and the reminders item only while the user has tasks not yet sent there.
TEST(DetailMenusTest, TheShareMenuOfTheNewestNotes) {
  struct Case {
    const char* name;
    bool hasMail;
    bool drafting;
    bool pendingTasks;
    const char* mailItem;
  };
  const std::vector<Case> cases = {
      {"fresh notes", false, false, true, "Follow-up Email\u2026"},
      {"a mail drafted", true, false, false, "Show Follow-up Email"},
      {"a mail being drafted", false, true, false, "Follow-up Email\u2026"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s;
    TranscriptSummary older, newest;
    older.text = "## Summary\nOlder.";
    newest.text = "## Summary\nNewest.";
    if (c.hasMail) newest.followUp = FollowUpEmail{s.clock, "Hi all,", {}};
    // The summaries are stored oldest first, so the last one is the newest, and it is the one the
    // menu is about.
    s.shown.summaries = {older, newest};
    std::vector<Uuid> remindedFor;
    s.open([&](DetailServices& d) {
      d.notes.isDrafting = [&](const Uuid&) { return c.drafting; };
      d.notes.hasPendingTasks = [&](const TranscriptSummary& n, const Transcript&) {
        // The answer is yes for the newest notes alone. If the menu asked about the older ones,
        // the reminders item would be absent and the first case would fail.
        return c.pendingTasks && n.id == newest.id;
      };
      d.notes.remindMine = [&](const TranscriptSummary& n, const Transcript&, std::function<void(const std::string&)>) {
        remindedFor.push_back(n.id);
      };
    });
    const Menu menu = s.detail->shareMenu();
    const MenuItem* mail = findItem(menu, c.mailItem);
    ASSERT_NE(mail, nullptr);
    // While a mail is being drafted the item stays in the menu but is off, so a second draft
    // cannot be started beside the first.
    EXPECT_EQ(mail->enabled, !c.drafting);
    EXPECT_EQ(findItem(menu, "Add My Tasks to Reminders") != nullptr, c.pendingTasks) << "absent, not greyed out";
    if (c.pendingTasks) {
      EXPECT_TRUE(choose(menu, "Add My Tasks to Reminders"));
      EXPECT_EQ(remindedFor, std::vector<Uuid>{newest.id});
    }
    EXPECT_TRUE(findItem(menu, "Copy Transcript"));
    EXPECT_TRUE(findItem(menu, "Share Notes\u2026"));
  }
}

// The cloud question in Local Mode and the screen's own question after it: what is answered, and
// whether the work went ahead and the allowance is open afterwards.
struct SecondQuestionCase {
  const char* name;
  bool allowedBefore;
  // One answer for each question, in the order asked. At the cloud question 0 allows it this time
  // and 2 cancels; at the screen's own question 0 goes ahead and 1 cancels.
  std::deque<int> answers;
  size_t questions;
  bool wentAhead, allowedAfter;
};
// The first row is the heart of it: the cloud was allowed for this one piece of work, which then
// did not happen, so the allowance is taken back. In the last row it had been given earlier, no
// cloud question comes, and the Cancel leaves it open.
const SecondQuestionCase kSecondQuestionCases[] = {
    {"allowed this time, then Cancel", false, {0, 1}, 2, false, false},
    {"allowed this time, then go ahead", false, {0, 0}, 2, true, true},
    {"Cancel at the cloud question", false, {2}, 1, false, false},
    {"allowed earlier, then Cancel", true, {1}, 1, false, true},
};

// Which notes a follow-up mail is drafted from, when the stored one is shown instead, in which
// language, and what is asked first: nothing on this computer, the confirmation for the cloud.
TEST(DetailMenusTest, AFollowUpMailIsDraftedFromTheRightNotesOrTheStoredOneShown) {
  struct Case {
    const char* name;
    bool again;
    bool askForOlder;  // the draft-again id: the older notes, else one that is gone
    bool newestHasMail;
    bool onThisComputer;
    std::vector<std::string> attendees;
    std::string notesLanguage;
    std::optional<std::string> summaryLanguage;
    int drafted;  // 0 none, 1 the older notes, 2 the newest
    bool shown;
    std::string language;
    std::string confirmation;  // empty when none is asked
  };
  const std::string plain =
      "The notes and the meeting's title are sent to Claude to draft the email. The sound stays on your computer.";
  const std::string withNames =
      plain + " The names of the people in the calendar event go with them, for the greeting.";
  // A stored mail is shown unless another draft is asked for. A new draft uses the notes with the
  // given id, or the newest when those are gone. The language is the setting's if there is one,
  // else the notes' own, else the transcript's: with "fr" set and notes in "de" it is "fr",
  // without the setting "de", and without either "en".
  const std::vector<Case> cases{
      {"the newest notes, in the cloud, no attendees",
       false,
       false,
       false,
       false,
       {},
       "",
       std::nullopt,
       2,
       false,
       "en",
       plain},
      {"attendees go with it", false, false, false, false, {"Anna Berg"}, "", std::nullopt, 2, false, "en", withNames},
      {"on this computer nothing is asked", false, false, false, true, {}, "", std::nullopt, 2, false, "en", ""},
      {"a stored mail is shown, not drafted", false, false, true, false, {}, "", std::nullopt, 0, true, "", ""},
      {"again, with the older notes' id", true, true, true, true, {}, "", std::nullopt, 1, false, "en", ""},
      {"again, with an id that is gone: the newest", true, false, true, true, {}, "", std::nullopt, 2, false, "en", ""},
      {"the notes' own language", false, false, false, true, {}, "", "de", 2, false, "de", ""},
      {"the notes-language setting first", false, false, false, true, {}, "fr", "de", 2, false, "fr", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s;
    s.shown.language = "en";
    s.shown.attendees = c.attendees;
    TranscriptSummary older, newest;
    older.text = "## Summary\nOlder.";
    newest.text = "## Summary\nNewest.";
    newest.language = c.summaryLanguage;
    if (c.newestHasMail) newest.followUp = FollowUpEmail{s.clock, "Hi all,", {}};
    s.shown.summaries = {older, newest};
    std::optional<TranscriptSummary> from;
    std::string language;
    s.open([&](DetailServices& d) {
      d.notes.writesOnThisComputer = [&c] { return c.onThisComputer; };
      d.notes.notesLanguage = [&c] { return c.notesLanguage; };
      d.notes.draftFollowUp = [&](const TranscriptSummary& summary, const Transcript&, const std::string& lang,
                                  bool onThisComputer, std::function<void()>, std::function<void(const std::string&)>) {
        // The model has to say where the work runs, in agreement with the question it did or did
        // not ask.
        EXPECT_EQ(onThisComputer, c.onThisComputer);
        from = summary;
        language = lang;
        return true;
      };
    });
    s.answers = {0};
    // An id is passed only with "again". A random one stands for notes that were deleted between
    // opening the menu and choosing from it.
    s.detail->followUp(c.again, c.again ? std::optional(c.askForOlder ? older.id : Uuid::random()) : std::nullopt);
    EXPECT_EQ(s.questions.empty(), c.confirmation.empty());
    if (!c.confirmation.empty()) {
      ASSERT_EQ(s.questions.size(), 1u);
      EXPECT_EQ(s.questions[0].title, "Draft a follow-up email?");
      EXPECT_EQ(s.questions[0].text, c.confirmation);
      EXPECT_EQ(s.questions[0].buttons, (std::vector<std::string>{"Draft Email", "Cancel"}));
    }
    EXPECT_EQ(from.has_value(), c.drafted != 0);
    if (from) {
      EXPECT_EQ(from->id, c.drafted == 1 ? older.id : newest.id);
      EXPECT_EQ(language, c.language);
    }
    // The sheet opens right away only for a mail that is already stored, and then for the newest
    // notes.
    EXPECT_EQ(s.d().emailFor(), c.shown ? std::optional(newest.id) : std::nullopt);
  }
}

// Without notes the follow-up action does nothing; a declined confirmation sends nothing; the
// sheet's save writes only a changed text, and only the text.
TEST(DetailMenusTest, AFollowUpMailIsSavedOnlyWhenItsTextChanged) {
  Screen s;
  int drafts = 0;
  // Shared by the three screens below, so the count of drafts runs on across them and has to be 0
  // after each.
  auto adjust = [&](DetailServices& d) {
    d.notes.writesOnThisComputer = [] { return false; };
    d.notes.draftFollowUp = [&](const TranscriptSummary&, const Transcript&, const std::string&, bool,
                                std::function<void()>, std::function<void(const std::string&)>) {
      ++drafts;
      return true;
    };
  };
  s.shown.summaries.clear();
  s.open(adjust);
  s.detail->followUp(false, std::nullopt);
  EXPECT_TRUE(s.questions.empty());
  EXPECT_EQ(drafts, 0);

  Screen t;
  TranscriptSummary notes;
  notes.text = "## Summary\nShip.";
  t.shown.summaries = {notes};
  t.open(adjust);
  t.answers = {1};
  t.detail->followUp(false, std::nullopt);
  EXPECT_EQ(t.questions.size(), 1u);
  EXPECT_EQ(drafts, 0);

  Screen u;
  // The names flagged in the mail and its date are set so that the checks after the save can tell
  // whether anything but the text was touched.
  const FollowUpEmail mail{u.clock, "Hi all,", {"Cem"}};
  notes.followUp = mail;
  u.shown.summaries = {notes};
  u.open(adjust);
  const auto before = u.stored();
  // The same text again. The whole record is compared, so even a changed date would show up as an
  // unneeded write.
  u.detail->saveFollowUp("Hi all,", notes.id);
  u.settle();
  EXPECT_EQ(u.stored(), before);
  u.detail->saveFollowUp("Hi everyone,", notes.id);
  u.settle();
  ASSERT_TRUE(u.stored().summaries[0].followUp);
  EXPECT_EQ(u.stored().summaries[0].followUp->text, "Hi everyone,");
  EXPECT_EQ(u.stored().summaries[0].followUp->flagged, mail.flagged);
  EXPECT_EQ(u.stored().summaries[0].followUp->createdAt, mail.createdAt);
  EXPECT_EQ(u.stored().summaries[0].text, notes.text);
}

// In Local Mode the follow-up mail asks for the cloud first and then whether to draft; a
// Cancel at the second question leaves no allowance behind, an allowance from before stays.
TEST(DetailMenusTest, ACancelledFollowUpMailTakesBackTheCloudItWasAllowed) {
  using Consent = ai::CloudConsent;
  for (const auto& c : kSecondQuestionCases) {
    SCOPED_TRACE(c.name);
    // The allowances are shared by the whole process. Each round clears its own first and the test
    // clears it at the end, so that neither another row nor another test starts with the cloud
    // already open.
    Consent::shared().revoke(Consent::Task::FollowUp);
    if (c.allowedBefore) Consent::shared().allow(Consent::Task::FollowUp, std::chrono::system_clock::now());
    Screen s;
    s.defaults.put(settings::kLocalModeEnabled, true);
    TranscriptSummary notes;
    notes.text = "## Summary\nShip on Friday.";
    s.shown.summaries = {notes};
    int drafts = 0;
    s.open([&](DetailServices& d) {
      d.notes.writesOnThisComputer = [] { return false; };
      d.notes.draftFollowUp = [&](const TranscriptSummary&, const Transcript&, const std::string&, bool onThisComputer,
                                  std::function<void()>, std::function<void(const std::string&)>) {
        EXPECT_FALSE(onThisComputer);
        ++drafts;
        return true;
      };
    });
    s.answers = c.answers;
    ASSERT_TRUE(choose(s.detail->shareMenu(), "Follow-up Email\u2026"));
    ASSERT_EQ(s.questions.size(), c.questions);
    // The last question tells how far it came: the screen's own when the cloud was allowed, before
    // or just now, and the cloud's when that was cancelled.
    EXPECT_EQ(s.questions.back().title,
              c.questions == 2 || c.allowedBefore ? "Draft a follow-up email?" : "The follow-up email uses Cloud AI");
    EXPECT_EQ(drafts, c.wentAhead ? 1 : 0);
    EXPECT_EQ(Consent::shared().isTaskAllowed(Consent::Task::FollowUp, std::chrono::system_clock::now()),
              c.allowedAfter);
  }
  Consent::shared().revoke(Consent::Task::FollowUp);
}

// The notes ask the same way: a Cancel at the second question takes back only an allowance given
// for these notes; one given earlier stays open.
TEST(DetailMenusTest, CancelledNotesTakeBackOnlyTheCloudTheyWereAllowed) {
  using Consent = ai::CloudConsent;
  for (const auto& c : kSecondQuestionCases) {
    SCOPED_TRACE(c.name);
    // Notes have an allowance of their own, apart from the follow-up mail's, and it is cleared in
    // the same way before each row and at the end.
    Consent::shared().revoke(Consent::Task::Notes);
    if (c.allowedBefore) Consent::shared().allow(Consent::Task::Notes, std::chrono::system_clock::now());
    Screen s;
    s.defaults.put(settings::kLocalModeEnabled, true);
    s.shown.notes.clear();
    s.shown.translation.reset();
    int written = 0;
    s.open([&](DetailServices& d) {
      d.notes.isRunning = [](const Uuid&) { return false; };
      d.notes.templates = [] { return std::vector<NotesPort::Template>{{"standard", "Standard"}}; };
      d.notes.writesOnThisComputer = [] { return false; };
      d.notes.writeInCloud = [&](const Transcript&, const std::string&, const std::string&,
                                 std::function<void(const ai::CleanupError&)>) {
        ++written;
        return true;
      };
    });
    s.answers = c.answers;
    s.detail->writeSelectedNotes();
    // The count is asserted before the last question is read, since without any question there
    // would be nothing at the end of the list.
    ASSERT_EQ(s.questions.size(), c.questions);
    EXPECT_EQ(s.questions.back().title,
              c.questions == 2 || c.allowedBefore ? "Write notes from this transcript?" : "Full notes use Cloud AI");
    EXPECT_EQ(written, c.wentAhead ? 1 : 0);
    EXPECT_EQ(Consent::shared().isTaskAllowed(Consent::Task::Notes, std::chrono::system_clock::now()), c.allowedAfter);
  }
  Consent::shared().revoke(Consent::Task::Notes);
}

// "Add" files through the filing that also asks the calendar for the meeting's event.
TEST(DetailProjectsTest, AddingASuggestedProjectFilesItThroughTheCalendarLookUp) {
  Screen s;
  ProjectLibrary& library = s.projects();
  auto launch = *library.create("Launch");
  // The project's name stands in the title, which is what brings up the suggestion.
  s.shown.title = "Launch review";
  std::vector<std::pair<Uuid, Uuid>> filed;
  s.open([&](DetailServices& d) {
    d.projects = &library;
    d.fileTranscript = [&](const Uuid& transcript, const Project& project) {
      filed.emplace_back(transcript, project.id);
      // The hook replaces the library's direct filing, so it has to file the transcript itself.
      // The list beside it shows that the card came this way and did so once.
      library.file(transcript, project.id);
    };
  });
  ASSERT_TRUE(s.d().projectSuggestion());
  s.detail->projectCardPrimary();
  EXPECT_EQ(filed, (std::vector<std::pair<Uuid, Uuid>>{{s.shown.id, launch.id}}));
  EXPECT_TRUE(library.isFiled(s.shown.id, launch.id));
}

// The card about projects: which one shows, its texts, and what its two buttons change.
TEST(DetailProjectsTest, TheProjectCardAndItsButtons) {
  Screen s;
  ProjectLibrary& library = s.projects();
  auto launch = *library.create("Launch");
  auto ops = *library.create("Operations");
  s.shown.title = "Launch review";
  s.open([&](DetailServices& d) { d.projects = &library; });
  using K = TranscriptDetail::ProjectCard::Kind;

  // In no project, its title names one: the suggestion. "Not this project" keeps it away.
  auto card = s.d().projectSuggestion();
  ASSERT_TRUE(card);
  EXPECT_EQ(card->kind, K::Suggestion);
  EXPECT_EQ(card->headline, "Belongs to Launch?");
  EXPECT_EQ(card->detail, "Its name is in the title.");
  EXPECT_EQ(card->primary, "Add");
  EXPECT_EQ(card->dismiss, "Not this project");
  s.detail->projectCardDismiss();
  EXPECT_TRUE(library.isDismissed(s.shown.id, launch.id));
  EXPECT_FALSE(s.d().projectSuggestion());

  // Not while the transcript is still being transcribed.
  Transcript other = dorvu::ui::test::sampleMeeting();
  other.title = "Operations weekly";
  other.status.kind = Kind::Transcribing;
  // The screen is opened again with another meeting over the same library, so the dismissal above
  // stays with the first transcript and cannot affect this one.
  s.shown = other;
  s.open([&](DetailServices& d) { d.projects = &library; });
  EXPECT_FALSE(s.d().projectSuggestion());
  auto done = s.stored();
  done.status.kind = Kind::Done;
  s.store.save(done);
  s.settle();
  card = s.d().projectSuggestion();
  ASSERT_TRUE(card);
  EXPECT_EQ(card->headline, "Belongs to Operations?");
  s.detail->projectCardPrimary();
  EXPECT_TRUE(library.isFiled(other.id, ops.id)) << "Add files it";

  // Filed in a project, of a series another project holds: the question that moves it.
  auto series = s.stored();
  series.event = CalendarRef{"weekly-ops", "Ops weekly", {}};
  s.store.save(series);
  s.settle();
  // The series now belongs to Launch while the meeting is filed in Operations. This mismatch is
  // what the series question is about, and saying yes hands the series over.
  library.assignSeries("weekly-ops", "Ops weekly", launch.id);
  card = s.d().projectSuggestion();
  ASSERT_TRUE(card);
  EXPECT_EQ(card->kind, K::Series);
  EXPECT_EQ(card->headline, "File later \u201COps weekly\u201D meetings in Operations instead of Launch?");
  EXPECT_EQ(card->detail, "They are put there when they are recorded, with a line like this one.");
  EXPECT_EQ(card->primary, "File Them");
  s.detail->projectCardPrimary();
  ASSERT_TRUE(library.seriesOwner("weekly-ops"));
  EXPECT_EQ(library.seriesOwner("weekly-ops")->id, ops.id);
  EXPECT_FALSE(s.d().projectSuggestion()) << "in the project holding its series now";

  // Filed with its series by the program: the note, whose Undo takes it out for good.
  library.unfile(other.id, ops.id);
  library.autoFile(other.id, ops.id);
  card = s.d().projectSuggestion();
  ASSERT_TRUE(card);
  EXPECT_EQ(card->kind, K::Filed);
  EXPECT_EQ(card->headline, "Filed in Operations, with the rest of its series.");
  EXPECT_FALSE(card->detail);
  EXPECT_EQ(card->dismiss, "Keep it there");
  // The first button of this card is the Undo. It also marks the project as dismissed, as
  // otherwise the title would suggest it again at once.
  s.detail->projectCardPrimary();
  EXPECT_FALSE(library.isFiled(other.id, ops.id));
  EXPECT_TRUE(library.isDismissed(other.id, ops.id));
  EXPECT_FALSE(s.d().projectSuggestion()) << "no suggestion of the project it was taken out of";

  // "Keep it there" leaves it filed and the note goes (the series question, declined, stays away).
  library.declineSeries("weekly-ops", launch.id);
  library.autoFile(other.id, launch.id);
  ASSERT_EQ(s.d().projectSuggestion()->kind, K::Filed);
  s.detail->projectCardDismiss();
  EXPECT_TRUE(library.isFiled(other.id, launch.id));
  EXPECT_FALSE(s.d().projectSuggestion());
}

// Showing the copies has three steps, each tried when the one before finds nothing: select the
// files, open a folder they were in, beep. The test takes the files and folders away bit by bit
// and chooses the same item each time.
TEST(DetailProjectsTest, ShowInFilesSelectsTheCopiesElseOpensTheirFolderElseBeeps) {
  Screen s;
  ProjectLibrary& library = s.projects();
  const auto sales = s.dir / "sales", launch = s.dir / "launch";
  std::filesystem::create_directories(sales);
  std::filesystem::create_directories(launch);
  auto a = library.create("Sales"), b = library.create("Launch");
  ASSERT_TRUE(a && b);
  library.setExportFolder(sales.string(), a->id);
  library.setExportFolder(launch.string(), b->id);
  // The transcript is stored and filed before the exporter's sync, which writes one copy into each
  // project's folder.
  s.store.save(s.shown);
  library.file(s.shown.id, a->id);
  library.file(s.shown.id, b->id);
  ProjectExporter exporter;
  exporter.attach(s.store, library, [] { return std::nullopt; });
  exporter.sync();
  std::vector<std::string> desktop;
  s.open([&](DetailServices& d) {
    d.exporter = &exporter;
    d.projects = &library;
    d.fileManager.select = [&](const std::vector<std::filesystem::path>& files) {
      std::string line = "select";
      for (const auto& f : files) line += " " + f.parent_path().filename().string();
      desktop.push_back(line);
    };
    d.fileManager.openFolder = [&](const std::filesystem::path& f) {
      desktop.push_back("open " + f.filename().string());
    };
    d.fileManager.beep = [&] { desktop.push_back("beep"); };
  });
  const auto copies = exporter.existingCopies(s.shown.id);
  ASSERT_EQ(copies.size(), 2u);
  ASSERT_TRUE(choose(s.detail->moreMenu(), "Show in Files"));
  // The files go, and with them one of the two folders, so the second choice has only the other
  // folder left to open.
  for (const auto& c : copies) std::filesystem::remove(c.file);
  std::filesystem::remove_all(sales);
  ASSERT_TRUE(choose(s.detail->moreMenu(), "Show in Files")) << "offered while copies are recorded";
  std::filesystem::remove_all(launch);
  ASSERT_TRUE(choose(s.detail->moreMenu(), "Show in Files"));
  EXPECT_EQ(desktop, (std::vector<std::string>{"select launch sales", "open launch", "beep"}))
      << "both copies in one window sorted by path; then the folder still there; then nothing";
  EXPECT_TRUE(s.revealed.empty()) << "no reveal of its own beside the rule";
}

TEST(DetailProjectsTest, TheLastTimeCardShowsWhileRecordingUntilHidden) {
  Screen s;
  ProjectLibrary& library = s.projects();
  Transcript before = dorvu::ui::test::sampleMeeting();
  // The title differs from the shown meeting's, so the earlier one can only be found through the
  // series they share. Its date is earlier, as it has to be for "last time".
  before.title = "Something else";
  before.createdAt = Date::fromUnix(1'770'000'000);
  before.event = CalendarRef{"series-1", "Weekly", {}};
  TranscriptSummary notes;
  // The card reads the notes' Markdown: the list items under these two headings become the
  // decisions and the open questions, without the dash.
  notes.text = "## Decisions\n- Ship on Friday\n## Open questions\n- Who tells the customer?\n";
  before.summaries = {notes};
  s.store.save(before);
  s.shown.status.kind = Kind::Recording;
  s.shown.createdAt = Date::fromUnix(1'780'000'000);
  s.shown.event = CalendarRef{"series-1", "Weekly", {}};
  s.open([&](DetailServices& d) { d.projects = &library; });
  auto last = s.d().lastTime();
  ASSERT_TRUE(last) << "the earlier meeting of the same series";
  EXPECT_EQ(last->transcript.id, before.id);
  EXPECT_EQ(last->decisions, std::vector<std::string>{"Ship on Friday"});
  EXPECT_EQ(last->questions, std::vector<std::string>{"Who tells the customer?"});
  auto finished = s.stored();
  // Leaving the recording state takes the card away, and returning to it below brings it back.
  // That is not so once the user has hidden it: the later save, still recording, must not show it
  // again.
  finished.status.kind = Kind::Queued;
  s.store.save(finished);
  s.settle();
  EXPECT_FALSE(s.d().lastTime()) << "only while recording";
  finished.status.kind = Kind::Recording;
  s.store.save(finished);
  s.settle();
  ASSERT_TRUE(s.d().lastTime());
  s.detail->hideLastTime();
  EXPECT_FALSE(s.d().lastTime()) << "hidden for the life of the screen";
  s.store.save(finished);
  s.settle();
  EXPECT_FALSE(s.d().lastTime());
}

// Both an existing project and one created from the menu go through the program's filing. Choosing
// a checked project does the opposite and goes straight to the library, so the list stays at two.
TEST(DetailProjectsTest, FilingFromTheMenuGoesThroughTheProgramsFiling) {
  Screen s;
  ProjectLibrary& library = s.projects();
  auto sales = library.create("Sales");
  ASSERT_TRUE(sales);
  std::vector<std::string> filed;
  s.open([&](DetailServices& d) {
    d.projects = &library;
    d.fileTranscript = [&](const Uuid& t, const Project& p) {
      filed.push_back(p.name);
      library.file(t, p.id);
    };
  });
  ASSERT_TRUE(choose(s.detail->projectMenuItems(), "Sales"));
  // The name for the prompt that the next choice opens.
  s.names = {std::string("Launch")};
  ASSERT_TRUE(choose(s.detail->projectMenuItems(), "New Project\u2026"));
  EXPECT_EQ(filed, (std::vector<std::string>{"Sales", "Launch"})) << "the calendar look-up comes with every filing";
  ASSERT_TRUE(choose(s.detail->projectMenuItems(), "Sales"));
  EXPECT_FALSE(library.isFiled(s.shown.id, sales->id)) << "a checked project is unfiled directly";
  EXPECT_EQ(filed.size(), 2u);
}

TEST(DetailDeleteTest, ProjectCopiesGoOnlyWhenAskedAndOnlyUntouchedOnes) {
  // The same deletion with both answers: the first button removes the exported file too, the
  // second keeps it. The transcript goes either way.
  for (bool removeFiles : {true, false}) {
    SCOPED_TRACE(removeFiles);
    Screen s;
    Transcript second = dorvu::ui::test::sampleMeeting();
    second.title = "Second meeting";
    s.store.save(second);
    ProjectLibrary& library = s.projects();
    const auto exportFolder = s.dir / "exports";
    std::filesystem::create_directories(exportFolder);
    auto project = library.create("Launch");
    ASSERT_TRUE(project);
    library.setExportFolder(exportFolder.string(), project->id);
    s.store.save(s.shown);
    library.file(s.shown.id, project->id);
    // A second meeting is filed in the same project and so has its copy in the same folder. It has
    // to survive, which shows that files are removed one by one and not with the folder.
    library.file(second.id, project->id);
    ProjectExporter exporter;
    exporter.attach(s.store, library, [] { return std::nullopt; });
    exporter.sync();
    const auto copies = exporter.existingCopies(s.shown.id);
    ASSERT_EQ(copies.size(), 1u);
    const auto secondCopies = exporter.existingCopies(second.id);
    ASSERT_EQ(secondCopies.size(), 1u);
    s.open([&](DetailServices& d) {
      d.exporter = &exporter;
      d.projects = &library;
    });
    s.answers = {removeFiles ? 0 : 1};
    s.detail->askToDelete();
    // With copies in a project the question has three buttons instead of the two of a plain
    // deletion, so the answer 1 means keeping the files here and not Cancel.
    EXPECT_EQ(s.questions[0].buttons,
              (std::vector<std::string>{"Delete and Remove Its Files", "Delete, Keep the Files", "Cancel"}));
    EXPECT_NE(s.questions[0].text.find("Its Markdown files can go too"), std::string::npos);
    EXPECT_EQ(std::filesystem::exists(copies[0].file), !removeFiles);
    EXPECT_TRUE(std::filesystem::exists(secondCopies[0].file));
    EXPECT_TRUE(s.deleted);
  }
}

TEST(DetailDeleteTest, TheSoundOfAnUnfinishedMeeting) {
  struct Case {
    const char* name;
    std::string keep;
    Kind status;
    std::string track;  // the track file left in the folder, with its size
    size_t size;
    bool offered;
    bool file = false;
  };
  // Deleting the sound is offered when the setting is "never", the meeting failed or was
  // cancelled, and sound is left. A WAV header takes 44 bytes, so a track of 44 holds nothing and
  // one of 45 does. A file transcript is left out although a track lies in its folder.
  const std::vector<Case> cases = {
      {"never, failed, tracks", "never", Kind::Failed, "others.m4a", 5, true},
      {"never, cancelled, tracks", "never", Kind::Cancelled, "others.m4a", 5, true},
      {"a microphone track with sound", "never", Kind::Failed, "you.wav", 45, true},
      {"a microphone track of a header only", "never", Kind::Failed, "you.wav", 44, false},
      {"always", "always", Kind::Failed, "others.m4a", 5, false},
      {"month", "month", Kind::Failed, "others.m4a", 5, false},
      {"done", "never", Kind::Done, "others.m4a", 5, false},
      {"no tracks left", "never", Kind::Failed, "", 0, false},
      {"a file transcript", "never", Kind::Failed, "others.m4a", 5, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s;
    s.shown.status.kind = c.status;
    if (c.file) s.shown.source.file = TranscriptSource::File{(s.dir / "talk.m4a").string(), std::nullopt, false};
    s.defaults.put(settings::kTranscriptKeepAudio, c.keep);
    s.open();
    const auto folder = s.store.folder(s.shown.id);
    std::filesystem::create_directories(folder);
    if (!c.track.empty()) std::ofstream(folder / c.track) << std::string(c.size, 'x');
    // Something else in the same folder. It must still be there afterwards, so only the tracks may
    // be removed and not the folder.
    std::ofstream(folder / "notes.txt") << "kept";
    EXPECT_EQ(s.d().offersSoundDeletion(), c.offered);
    if (!c.offered) continue;
    s.answers = {0};
    s.detail->confirmDeleteSound();
    EXPECT_FALSE(std::filesystem::exists(folder / c.track));
    EXPECT_TRUE(std::filesystem::exists(folder / "notes.txt"));
    EXPECT_FALSE(s.d().offersSoundDeletion());
    // The meeting keeps its failed or cancelled state; losing its sound does not turn it into a
    // finished one.
    EXPECT_EQ(s.stored().status.kind, c.status);
  }
}

// ---- Export ----

TEST(DetailExportTest, TheProposedPlaceAndName) {
  Transcript t = dorvu::ui::test::sampleMeeting();
  t.title = "Q3: plan/budget";
  t.createdAt = Date::fromUnix(1746100000);  // 1 May 2025
  // The day is taken from the exporter's own function, so the expected name is right in whichever
  // zone the test runs.
  const std::string day = TranscriptExporter::dayText(t.createdAt);
  EXPECT_EQ(TranscriptFileExport::proposed(t, TranscriptExporter::Format::Txt, false).name,
            "Q3- plan-budget \u2013 " + day + ".txt");
  EXPECT_EQ(TranscriptFileExport::proposed(t, TranscriptExporter::Format::Md, true).name,
            "Q3- plan-budget \u2013 " + day + ".sv.md");
  dorvu::test::TempDir dir;
  const auto video = dir / "Interview.mp4";
  std::ofstream(video) << "film";
  t.source.file = TranscriptSource::File{video.string(), std::nullopt, true};
  // A file transcript goes beside its source under the same name, with neither title nor day, so
  // that a player finds the subtitles next to the film.
  const auto place = TranscriptFileExport::proposed(t, TranscriptExporter::Format::Srt, false);
  EXPECT_EQ(place.folder, dir.path());
  EXPECT_EQ(place.name, "Interview.srt");
}

TEST(DetailExportTest, OnlyARegularFileOrNothingIsReplaced) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    bool written;
  };
  dorvu::test::TempDir dir;
  const auto regular = dir / "earlier.txt";
  std::ofstream(regular) << "earlier";
  // A link counts as what it points to: one to a regular file is written through, one to a device
  // or to nothing is refused. A FIFO matters beyond that, as simply opening one for writing can
  // wait without end for a reader.
  const std::vector<Case> cases = {
      {"nothing there", [](const std::filesystem::path&) {}, true},
      {"a regular file", [](const std::filesystem::path& p) { std::ofstream(p) << "old"; }, true},
      {"a link to a regular file", [&](const std::filesystem::path& p) { std::filesystem::create_symlink(regular, p); },
       true},
      {"a link to /dev/null", [](const std::filesystem::path& p) { std::filesystem::create_symlink("/dev/null", p); },
       false},
      {"a dangling link", [&](const std::filesystem::path& p) { std::filesystem::create_symlink(dir / "gone", p); },
       false},
      {"a FIFO", [](const std::filesystem::path& p) { ::mkfifo(p.c_str(), 0600); }, false},
      {"a folder", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); }, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto target = dir / ("export-" + std::to_string(n++) + ".txt");
    c.make(target);
    // symlink_status looks at the link itself and does not follow it. Comparing its type before
    // and after shows whether a link was replaced by a file.
    const auto before = std::filesystem::symlink_status(target).type();
    const auto written = TranscriptFileExport::write(target, "the transcript");
    EXPECT_EQ(written.has_value(), c.written);
    if (c.written) {
      std::ifstream in(target);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the transcript");
      EXPECT_EQ(std::filesystem::symlink_status(target).type(),
                before == std::filesystem::file_type::not_found ? std::filesystem::file_type::regular : before)
          << "a link stays a link";
    } else {
      EXPECT_EQ(std::filesystem::symlink_status(target).type(), before) << "left as it was";
      EXPECT_NE(written.error().message.find("not a file"), std::string::npos);
    }
  }
}

// WebVTT has room for comments, so the skipped moment is told in a NOTE before the first cue.
// SubRip has none and has to start with cue number 1.
TEST(DetailExportTest, WebVttCarriesTheDamagedMomentsAsANote) {
  Transcript t = dorvu::ui::test::sampleMeeting();
  t.skipped = {12};
  const auto vtt = TranscriptFileExport::content(t, TranscriptExporter::Format::Vtt, false, {}, {}, {});
  EXPECT_EQ(vtt.rfind("WEBVTT\n\nNOTE damaged moment skipped at 0:12\n\n", 0), 0u);
  const auto srt = TranscriptFileExport::content(t, TranscriptExporter::Format::Srt, false, {}, {}, {});
  EXPECT_EQ(srt.rfind("1\n", 0), 0u);
  EXPECT_NE(srt.find("You: "), std::string::npos);  // speaker names go with the lines
}

TEST(DetailExportTest, ExportingWritesTheFileAndTicksTheGuide) {
  Screen s;
  s.open();
  const auto path = s.dir / "out.srt";
  // The path the save panel will answer with. The second screen queues none, which stands for a
  // cancelled panel: it is shown once, but nothing is written.
  s.savePaths = {path};
  EXPECT_TRUE(choose(s.detail->exportMenu(), "Subtitles (.srt)"));
  ASSERT_TRUE(std::filesystem::exists(path));
  EXPECT_TRUE(s.defaults.get(settings::kTranscribeGuideExported));
  EXPECT_TRUE(s.defaults.get(settings::kTranscribeGuideSubtitlesSaved));
  // A cancelled panel writes nothing and ticks nothing more.
  Screen c;
  c.open();
  EXPECT_TRUE(choose(c.detail->exportMenu(), "Plain text (.txt)"));
  EXPECT_FALSE(c.defaults.get(settings::kTranscribeGuideExported));
  EXPECT_EQ(c.savePanels.size(), 1u);
}

// Subtitles that leave uncertain passages out ask first: "Review First" saves nothing and shows the
// first place in the transcript pane, "Export Without Them" saves; the text formats never ask.
TEST(DetailExportTest, SubtitlesLeavingPassagesOutAskFirst) {
  struct Case {
    const char* item;
    std::deque<int> answers;
    bool asks;
    bool saves;
  };
  // For the subtitle formats the answer 0 reviews, 1 exports, and -1, the closed question, does
  // neither. The text formats keep the uncertain passages, so they have nothing to ask about.
  const Case cases[] = {
      {"Subtitles (.srt)", {0}, true, false},     {"Subtitles (.srt)", {1}, true, true},
      {"Web subtitles (.vtt)", {0}, true, false}, {"Web subtitles (.vtt)", {1}, true, true},
      {"Subtitles (.srt)", {-1}, true, false},    {"Plain text (.txt)", {}, false, true},
      {"Markdown (.md)", {}, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.item) + (c.answers.empty() ? "" : " answered " + std::to_string(c.answers[0])));
    Screen s;
    s.shown.timing = TimingQuality::Exact;
    // Exact timing and words marked with the low value of 0.2 make these two paragraphs the "2
    // uncertain passages" of the question. The other paragraphs are left as they are.
    for (size_t i : {1u, 3u}) dorvu::ui::test::timeWords(s.shown.paragraphs[i], std::vector<float>(40, 0.2f));
    s.open();
    s.answers = c.answers;
    s.savePaths = {s.dir / "out"};
    EXPECT_TRUE(choose(s.detail->exportMenu(), c.item));
    EXPECT_EQ(s.questions.size(), c.asks ? 1u : 0u);
    if (c.asks) {
      EXPECT_EQ(s.questions[0].title, "2 uncertain passages are left out of the subtitles");
      EXPECT_EQ(s.questions[0].buttons, (std::vector<std::string>{"Review First", "Export Without Them"}));
    }
    EXPECT_EQ(s.savePanels.size(), c.saves ? 1u : 0u);
    // The answers are looked at only in the cases that ask, since the list is empty for the
    // others.
    const bool reviewed = c.asks && c.answers[0] == 0;
    EXPECT_EQ(s.d().pane().reviewIndex(), reviewed ? std::optional<size_t>(0) : std::nullopt);
    if (reviewed) {
      EXPECT_EQ(s.d().currentPane(), Pane::Transcript);
    }
  }
}

// A translated subtitle file is proposed beside the video under its name, else under the title and
// the day; the question before the text goes out says what is sent.
TEST(DetailExportTest, TranslatedSubtitlesAreProposedBesideTheVideo) {
  struct Case {
    const char* name;
    bool video;
    std::string file;  // the proposed name; the folder is the video's when there is one
  };
  const Case cases[] = {
      {"a video file", true, "Kundfilm.de.srt"},
      {"a meeting", false, "Weekly planning \u2013 2026-05-28.de.srt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s;
    // The day is part of the proposed name of a meeting. Noon UTC keeps it on the 28th in nearly
    // any zone the test may run in.
    s.shown.createdAt = Date::fromUnix(1'779'969'600);  // 28 May 2026 at noon, the same day in every zone
    if (c.video) {
      std::ofstream(s.dir / "Kundfilm.mp4") << "film";
      s.shown.source.file = TranscriptSource::File{(s.dir / "Kundfilm.mp4").string(), std::nullopt, true};
    }
    RunningSubtitles translator;
    // The scripted translator hands back one finished cue, which is enough for the export to go on
    // to the save panel.
    translator.result = std::vector<dorvu::subtitles::SubtitleBuilder::Cue>{{1, 2, {"Hallo"}}};
    s.answers = {0};
    s.savePaths = {s.dir / "out.de.srt"};
    s.open([&](DetailServices& d) { d.subtitleTranslator = &translator; });
    ASSERT_TRUE(choose(s.detail->exportMenu(), "German (.srt)\u2026"));
    ASSERT_EQ(s.questions.size(), 1u);
    EXPECT_EQ(s.questions[0].title, "Translate the subtitles to German?");
    EXPECT_EQ(s.questions[0].text, dorvu::subtitles::SubtitleTranslation::consentText("German"));
    ASSERT_EQ(s.savePanels.size(), 1u);
    EXPECT_EQ(s.savePanels[0].name, c.file);
    // Without a video no folder is proposed and the panel chooses. The proposal is separate from
    // the path answered, so the file is written to the latter.
    EXPECT_EQ(s.savePanels[0].folder, c.video ? std::optional<std::filesystem::path>(s.dir.path()) : std::nullopt);
    EXPECT_TRUE(std::filesystem::exists(s.dir / "out.de.srt"));
  }
}

// A failed translation tells its own reason; a cloud failure its short text, a stop nothing.
TEST(DetailExportTest, AFailedSubtitleTranslationTellsWhy) {
  using Failure = dorvu::subtitles::SubtitleTranslator::Failure;
  using dorvu::subtitles::SubtitleTranslator;
  ai::CleanupError offline{ai::CleanupErrorKind::Network};
  offline.transportDescription = "Could not resolve host";
  struct Case {
    const char* name;
    Error failure;
    const char* alert;  // nullptr: none
  };
  // A failure brings its own sentence into the alert. The cloud's is cut to its short text, so the
  // transport's description is not shown, and a message from elsewhere is passed on as it is. A
  // stop was the user's wish and gets no alert.
  const Case cases[] = {
      {"the cloud out of reach", dorvu::subtitles::CloudSubtitleTranslator::error(offline), "Network error"},
      {"lines that did not match", SubtitleTranslator::failure(Failure::LinesDidNotMatch),
       "Part of the translation came back without one line per subtitle. Nothing was saved yet; try again and Dorvu "
       "carries on from that part."},
      {"stopped", SubtitleTranslator::failure(Failure::Cancelled), nullptr},
      {"another failure", Error::of(Failure::LinesDidNotMatch, "The disk is full.", {}, "ENOSPC"), "The disk is full."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s;
    RunningSubtitles translator;
    translator.failure = c.failure;
    s.answers = {0};
    s.open([&](DetailServices& d) { d.subtitleTranslator = &translator; });
    ASSERT_TRUE(choose(s.detail->exportMenu(), "German (.srt)\u2026"));
    // The save panel comes after the translation, so a failed one must not ask for a place.
    EXPECT_TRUE(s.savePanels.empty());
    if (!c.alert) {
      EXPECT_TRUE(s.alerts.empty());
      continue;
    }
    ASSERT_EQ(s.alerts.size(), 1u);
    EXPECT_EQ(s.alerts[0].title, "The subtitles weren't translated");
    EXPECT_EQ(s.alerts[0].text, c.alert);
  }
}

// The translated text is offered because the sample has a translation. The entry for sharing is in
// the menu in both states, but switched off for a queued transcript.
TEST(DetailExportTest, TheMenuByTranscript) {
  Screen s;
  s.open();
  const auto menu = s.detail->exportMenu();
  const auto t = titles(menu);
  EXPECT_EQ(std::count(t.begin(), t.end(), "Plain text (.txt)"), 1);
  EXPECT_TRUE(findItem(menu, "Transcript in Svenska (.txt)\u2026"));
  EXPECT_TRUE(findItem(menu, "For Sharing\u2026")->enabled);
  EXPECT_TRUE(choose(menu, "How Subtitles Work\u2026"));
  EXPECT_EQ(s.guides, std::vector<std::string>{"subtitles"});
  Screen busy;
  busy.shown.status.kind = Kind::Queued;
  busy.open();
  EXPECT_FALSE(findItem(busy.detail->exportMenu(), "For Sharing\u2026")->enabled);
}

// Without text the package is refused before anything is asked. With text the places to review
// come first, and only past them is the film found to be absent.
TEST(DetailExportTest, ThePackageNeedsTimedTextAndItsFilm) {
  Screen s;
  s.shown.paragraphs.clear();
  s.open();
  s.detail->makeSubtitlesPackage();
  ASSERT_EQ(s.alerts.size(), 1u);
  EXPECT_EQ(s.alerts[0].title, "There are no subtitles to share");

  Screen m;  // a meeting without a kept sound
  m.open();
  m.answers = {1};  // "Make the Package" past the places to review
  m.detail->makeSubtitlesPackage();
  ASSERT_FALSE(m.alerts.empty());
  EXPECT_EQ(m.alerts.back().title, "The original file can't be found");
}

// A package that is finished after its screen was closed still ticks the guide's steps and opens
// its folder; a failure then has no screen to be told on.
TEST(DetailExportTest, APackageFinishedAfterItsScreenClosedStillCounts) {
  struct Case {
    const char* name;
    bool closed, made;
    bool ticked;
    size_t alerts;
  };
  const Case cases[] = {
      {"made, screen shown", false, true, true, 0},
      {"made, screen closed", true, true, true, 0},
      {"failed, screen shown", false, false, false, 1},
      {"failed, screen closed", true, false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s;
    s.withSound();
    // Keeps the package's callback so that it can be called after the screen is gone. It must then
    // work without the closed screen, on the settings and the file manager alone.
    std::function<void(std::optional<std::filesystem::path>, std::string)> finish;
    s.open([&](DetailServices& d) {
      d.dialogs.chooseFolder = [&](const Dialogs::FolderPanel&) { return std::optional(s.dir.path()); };
      d.package.make = [&](const std::filesystem::path&, const std::string&,
                           std::vector<dorvu::subtitles::SharePackage::Language>, const std::filesystem::path&, bool,
                           std::function<void(std::optional<std::filesystem::path>, std::string)> done) {
        finish = std::move(done);
      };
    });
    s.answers = {1, 1};  // past the places to review: "Make the Package"
    s.detail->makeSubtitlesPackage();
    ASSERT_TRUE(finish);
    // The alerts are counted from here, so that only what the end of the package brings is
    // compared with the case.
    const size_t before = s.alerts.size();
    // Closing destroys the model while the package is still being made. From here on the callback
    // is the only thing left that can finish the work.
    if (c.closed) s.detail.reset();
    const auto folder = s.dir / "Weekly planning";
    if (c.made) finish(folder, "");
    else finish(std::nullopt, "The film couldn't be made: no room.");
    EXPECT_EQ(s.defaults.get(settings::kTranscribeGuideExported), c.ticked);
    EXPECT_EQ(s.defaults.get(settings::kTranscribeGuideSubtitlesSaved), c.ticked);
    EXPECT_EQ(s.revealed, c.made ? std::vector<std::filesystem::path>{folder} : std::vector<std::filesystem::path>{});
    EXPECT_EQ(s.alerts.size() - before, c.alerts);
  }
}

// ---- Speakers ----

TEST(DetailSpeakersTest, ThePanelsForm) {
  struct Case {
    const char* name;
    std::function<void(Transcript&)> change;
    bool open, top;
    std::optional<std::string> count;
    std::string names;
  };
  // An unnamed voice puts the panel at the top and gives the count. Whether it is open depends on
  // written notes as well: with them it folds to a line. A voice without a name is listed by its
  // number, as "Speaker 2".
  const std::vector<Case> cases = {
      {"an unnamed voice, no notes: open", [](Transcript&) {}, true, true, "1 without a name",
       "Anna Berg \u00B7 Speaker 2"},
      {"unnamed with notes: the summary line", [](Transcript& t) { t.summaries.push_back({}); }, false, true,
       "1 without a name", "Anna Berg \u00B7 Speaker 2"},
      {"every voice named: at the bottom", [](Transcript& t) { t.voices[1].name = "Cem"; }, false, false, std::nullopt,
       "Anna Berg \u00B7 Cem"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s;
    c.change(s.shown);
    s.open();
    auto panel = s.d().speakersPanel();
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->open, c.open);
    EXPECT_EQ(panel->atTop, c.top);
    EXPECT_EQ(panel->countText, c.count);
    EXPECT_EQ(panel->names, c.names);
    EXPECT_TRUE(panel->youTime);
  }
  Screen none;
  none.shown.voices.clear();
  none.open();
  EXPECT_FALSE(none.d().speakersPanel());
}

TEST(DetailSpeakersTest, SamplesPlayTheFirstEightSecondsOfTheLongestParagraph) {
  Screen s;
  s.withSound();
  // A shorter paragraph of the second voice, 5 s against the 11 s of 42–53, stored after it. The
  // sample must stay with the longer one, not move to the latest.
  s.shown.paragraphs.push_back(paragraph(89, 94, S::Others, "short", "S2"));
  s.open();
  s.soundLoaded();
  const auto rows = s.d().speakersPanel()->voices;
  EXPECT_EQ(rows[0].sample, std::make_pair(71.0, 79.0));  // the longer of 16 s and 17 s: its first 8
  EXPECT_EQ(rows[1].sample, std::make_pair(42.0, 50.0));
  s.detail->toggleVoiceSample("S1");
  EXPECT_EQ(s.d().sampling(), std::optional<std::string>("S1"));
  // The player gets an end for the sample, so it stops by itself at 79 s instead of running on
  // into the rest of the paragraph.
  EXPECT_EQ(s.media->stopAt(), std::optional<double>(79));
  EXPECT_TRUE(s.d().speakersPanel()->voices[0].playing);
  s.detail->toggleVoiceSample("S1");  // playing: stops
  EXPECT_FALSE(s.d().sampling());
  EXPECT_FALSE(s.d().player().isPlaying());
}

TEST(DetailSpeakersTest, FoldingAVoiceCanBeUndoneAndNamingOneHidesTheUndo) {
  Screen s;
  s.open();
  const auto before = s.stored();
  // Folding a voice into the user takes it off the list and gives its paragraphs to the user. The
  // undo has to bring back both, which is why voices and paragraphs are each compared.
  ASSERT_TRUE(choose(s.detail->voiceMoreMenu("S2"), "It Was Me"));
  EXPECT_EQ(s.stored().voices.size(), 1u);
  EXPECT_EQ(s.stored().paragraphs[3].speaker, S::You);
  EXPECT_EQ(s.d().voicesUndoLine(), "Speaker 2 is you now.");
  s.detail->undoVoices();
  EXPECT_EQ(s.stored().voices, before.voices);
  EXPECT_EQ(s.stored().paragraphs, before.paragraphs);
  EXPECT_FALSE(s.d().voicesUndoLine());

  // A name is no change to take back, and it hides the banner of the fold before it.
  ASSERT_TRUE(choose(s.detail->voiceMoreMenu("S2"), "It Was Me"));
  ASSERT_TRUE(s.d().voicesUndoLine());
  s.detail->saveVoiceName("S1", "Cem Aydin", false);
  EXPECT_EQ(s.stored().voices[0].name, std::optional<std::string>("Cem Aydin"));
  EXPECT_FALSE(s.d().voicesUndoLine());
  // With the banner gone there is nothing to undo, so this call must change nothing. Bringing back
  // the state before the fold would also throw away the name given since.
  s.detail->undoVoices();
  EXPECT_EQ(s.stored().voices[0].name, std::optional<std::string>("Cem Aydin"));
  EXPECT_EQ(s.stored().voices.size(), 1u);
}

TEST(DetailSpeakersTest, NamingAVoiceAfterAnothersNameFoldsTheTwo) {
  Screen s;
  s.open();
  // Naming a voice after another's name folds the two.
  s.detail->saveVoiceName("S2", "anna berg", false);
  // The names are compared without regard to case, so the lower-case one matches the first voice.
  // The paragraphs of the second voice then carry the first one's id, and a single voice is left.
  EXPECT_EQ(s.stored().voices.size(), 1u);
  EXPECT_EQ(s.stored().paragraphs[3].voice, std::optional<std::string>("S1"));
}

// A voice named after its meeting was deleted stores nothing in the transcript but is still
// remembered for later meetings.
TEST(DetailSpeakersTest, AVoiceNamedAfterItsMeetingWasDeletedIsStillRemembered) {
  Screen s;
  // What is remembered for later meetings is the voice's embedding, so the voice needs one before
  // it can be kept. The last argument of saveVoiceName asks for that.
  s.shown.voices[1].embedding = std::vector<float>(8, 0.5f);
  s.open();
  s.store.remove(s.shown.id);
  s.settle();
  s.detail->saveVoiceName("S2", "Nils Holm", true);
  s.store.drained().wait();
  EXPECT_FALSE(s.store.transcript(s.shown.id));
  ASSERT_EQ(s.voices.profiles().size(), 1u);
  EXPECT_EQ(s.voices.profiles()[0].name, "Nils Holm");
}

// Three ways of changing the record are tried on a screen whose transcript is gone: a note, the
// language hint and a voice. None of them may save it back, or a deleted meeting would return.
TEST(DetailSpeakersTest, AChangeAfterTheTranscriptWasDeletedSavesNothing) {
  Screen s;
  s.open();
  s.store.remove(s.shown.id);
  s.settle();
  s.detail->setNoteDraft("late");
  s.detail->addNote();
  s.detail->dismissLanguageHint();
  EXPECT_TRUE(choose(s.detail->voiceMoreMenu("S2"), "Remove from Speakers"));
  s.store.drained().wait();
  EXPECT_FALSE(s.store.transcript(s.shown.id));
}

}  // namespace
}  // namespace dorvu::ui::detail
