/*
 * Drives SpeakerRunner against a real transcript store, with a diariser that gives set answers, a
 * main queue drained by hand, and a list that holds background work until a test calls it. A run
 * starts on the main queue, leaves its slow part in that list, and posts its answer back to the
 * main queue. The tests act between those stages: they rename or delete the meeting, or close the
 * outside calls, and then let the work finish. The meeting must be saved before a run, and its
 * sound track lies in the store's folder for that meeting.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "audio/float_wav_writer.h"
#include "interjections_fixture.h"
#include "meeting/meeting_turns.h"
#include "platform/outside_calls.h"
#include "platform/serial_queue.h"
#include "storage/dorvu_logger.h"
#include "storage/transcript_store.h"
#include "support/temp_dir.h"
#include "transcripts/speaker_runner.h"

using namespace dorvu;
using namespace dorvu::transcripts;
using dorvu::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Answers by its flags and notes what it was given. The failure flag is looked at first, so it
// wins over the silent one; with neither set it reports one voice.
class FakeDiarizer final : public meeting::OfflineDiarizer {
 public:
  Result<meeting::FoundVoices> diarize(const fs::path& track) override {
    ++calls;
    seen = track;
    // Looked up during the call, because the tests expect this file to be gone once the run has
    // ended.
    sawTrack = fs::exists(track);
    if (fails) return fail(Error{"test", 1, "The speaker models could not be loaded.", "", ""});
    meeting::FoundVoices found;
    if (!silent) {
      // The segment runs from 0 to 3 and so covers both fixture words, 0.5 to 1.0 and 1.0 to 2.0;
      // the whole paragraph can take voice "1".
      found.segments = {{"1", 0, 3}};
      Transcript::Voice v;
      v.id = "1";
      v.seconds = 3;
      v.embedding = {1, 0};
      found.voices = {v};
    }
    return found;
  }
  int calls = 0;
  bool fails = false, silent = false, sawTrack = false;
  fs::path seen;
};

struct Fixture {
  // The folder and the queue are declared before the store that uses them, so they are destroyed
  // after it.
  TempDir dir;
  ManualQueue main;
  TranscriptStore store{TranscriptStore::Deps{main, dir / "store", [] { return std::optional(crypto::SymmetricKey{}); },
                                              DorvuLogger::shared()},
                        false};
  std::shared_ptr<FakeDiarizer> diarizer = std::make_shared<FakeDiarizer>();
  std::vector<std::function<void()>> waiting;  // the background work, run when the test says
  std::shared_ptr<SpeakerRunner> runner;
  std::vector<std::string> messages;
  Transcript meeting;

  // Without a track the meeting is still saved as done, but no others.wav is written, which is how
  // a run meets a sound that is gone.
  explicit Fixture(bool track = true) {
    // The background port only stores the work, and it captures this fixture, so a fixture must
    // stay where it was built.
    runner = SpeakerRunner::create(
        main, {&store, diarizer, {}, [this](std::function<void()> w) { waiting.push_back(std::move(w)); }});
    meeting.source = TranscriptSource::meeting();
    meeting.status = TranscriptStatus{TranscriptStatus::Kind::Done};
    meeting.title = "Meeting";
    meeting.paragraphs = {Transcript::Paragraph::fromWords({{"hello", 0.5, 1.0, {}}, {"there.", 1.0, 2.0, {}}},
                                                           Transcript::Speaker::Others)};
    onMain([&] { store.save(meeting); });
    if (track) {
      fs::create_directories(store.folder(meeting.id));
      auto w = audio::FloatWavWriter::create(store.folder(meeting.id) / "others.wav");
      std::vector<float> tone(16000 * 3);
      for (size_t i = 0; i < tone.size(); ++i) tone[i] = 0.3f * float(std::sin(double(i) * 0.2));
      EXPECT_TRUE(w && (*w)->write(tone));
      if (w) (*w)->close();
    }
  }
  // Waits for the store to finish its pending work while the temporary folder still exists; the
  // members are destroyed after this.
  ~Fixture() { store.drained().get(); }
  // Posts and drains in one go, so the function has run by the time this returns and may capture
  // locals by reference.
  template <class F>
  void onMain(F&& f) {
    main.post(std::forward<F>(f));
    main.drain();
  }
  void run() {
    // Hands over the fixture's own copy of the meeting, which can be older than the one in the
    // store by the time the voices are found.
    onMain([&] { runner->run(meeting, [this](const std::string& m) { messages.push_back(m); }); });
  }
  // Runs the held work, then drains the main queue so that the posted answer takes effect. The
  // list is moved out first, so work added during the loop waits for the next call instead of
  // disturbing the iteration.
  void finishBackground() {
    auto work = std::move(waiting);
    waiting.clear();
    for (auto& w : work) w();
    main.drain();
  }
};

TEST(SpeakerRunnerTest, FoundVoicesJoinTheMeetingAndEditsMadeMeanwhileSurvive) {
  Fixture f;
  EXPECT_TRUE(f.runner->canRun(f.meeting));
  f.run();
  f.run();  // a second press while the first runs
  EXPECT_TRUE(f.runner->isRunning(f.meeting.id));
  // Saved after the run took its copy and before its answer: the title survives only if the voices
  // are added to the stored transcript, not to the copy.
  f.onMain([&] {
    auto t = f.store.transcript(f.meeting.id);
    t->title = "Renamed meanwhile";
    f.store.save(*t);
  });
  f.finishBackground();
  EXPECT_EQ(f.diarizer->calls, 1);
  EXPECT_TRUE(f.diarizer->sawTrack);
  EXPECT_EQ(f.diarizer->seen.filename(), "others.speakers.wav");
  EXPECT_FALSE(fs::exists(f.diarizer->seen)) << "the speech copy is removed";
  EXPECT_TRUE(f.messages.empty());
  EXPECT_FALSE(f.runner->isRunning(f.meeting.id));
  auto t = f.store.transcript(f.meeting.id);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->title, "Renamed meanwhile");
  ASSERT_EQ(t->voices.size(), 1u);
  ASSERT_EQ(t->paragraphs.size(), 1u);
  EXPECT_EQ(t->paragraphs[0].voice, "1");
  EXPECT_FALSE(f.runner->canRun(*t)) << "it has voices now";
}

TEST(SpeakerRunnerTest, RunsWithoutVoicesEndWithTheirMessage) {
  struct Case {
    const char* name;
    bool track, fails, silent, deleted;
    std::vector<std::string> messages;
  };
  const std::vector<Case> cases = {
      {"the others' sound is gone", false, false, false, false, {"The others' sound is no longer kept."}},
      {"the diariser fails", true, true, false, false, {"The speaker models could not be loaded."}},
      {"nobody is found", true, false, true, false, {"No voices were found in the others' sound."}},
      {"the meeting was deleted meanwhile", true, false, false, true, {}},
      {"deleted meanwhile, nobody found: still nothing to say", true, false, true, true, {}},
      {"deleted meanwhile, the diariser failed: the failure is told",
       true,
       true,
       false,
       true,
       {"The speaker models could not be loaded."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.track);
    // Having no voices yet is not enough to run: the track must exist too.
    EXPECT_EQ(f.runner->canRun(f.meeting), c.track);
    f.diarizer->fails = c.fails;
    f.diarizer->silent = c.silent;
    f.run();
    // The run is already under way here, so the deletion falls between its start and its answer.
    if (c.deleted) f.onMain([&] { f.store.remove(f.meeting.id); });
    f.finishBackground();
    EXPECT_EQ(f.messages, c.messages);
    EXPECT_FALSE(f.runner->isRunning(f.meeting.id));
    // The speech copy must not remain after a failure, an empty answer or a deletion either.
    EXPECT_FALSE(fs::exists(f.store.folder(f.meeting.id) / "others.speakers.wav"));
    if (auto t = f.store.transcript(f.meeting.id)) {
      EXPECT_TRUE(t->voices.empty());
    }
  }
}

// The voices of a long recording found after the program's end has begun: the loop may go before
// the thread is done, so its answer is dropped instead of posted.
TEST(SpeakerRunnerTest, VoicesFoundOnceTheProgramEndsPostNothing) {
  Fixture f;
  f.run();
  ASSERT_EQ(f.waiting.size(), 1u);
  OutsideCalls::close();
  // The work is run by hand because finishBackground would drain the main queue and hide a posted
  // answer.
  auto work = std::move(f.waiting);
  f.waiting.clear();
  for (auto& w : work) w();
  // Noted before the calls are reopened. Reopening matters because the closed state lies outside
  // the fixture and would reach later tests.
  const bool posted = !f.main.empty();
  OutsideCalls::reopen();
  EXPECT_FALSE(posted) << "the answer went to the loop after the end began";
  EXPECT_EQ(f.diarizer->calls, 1);
}

// Finding the voices of a recorded meeting again: the others' paragraphs, laid out from the
// words as the queue lays them, take the two voices of the program's diariser; A's words that no
// segment covers stay in A's sentence and paragraph.
TEST(SpeakerRunnerTest, ARecordedMeetingWithInterjectionsGetsItsTwoSpeakers) {
  TempDir dir;
  ManualQueue main;
  TranscriptStore store{TranscriptStore::Deps{main, dir / "store", [] { return std::optional(crypto::SymmetricKey{}); },
                                              DorvuLogger::shared()},
                        false};
  auto diarizer = std::make_shared<test::RecordedDiarizer>();
  std::vector<std::function<void()>> waiting;
  auto runner = SpeakerRunner::create(
      main, {&store, diarizer, {}, [&](std::function<void()> w) { waiting.push_back(std::move(w)); }});
  Transcript meeting;
  meeting.source = TranscriptSource::meeting();
  meeting.status = TranscriptStatus{TranscriptStatus::Kind::Done};
  const auto spoken = test::spokenWords();
  std::vector<TimedWord> words;
  for (const auto& s : spoken) words.push_back(s.word);
  meeting.paragraphs = meeting::MeetingTurns::paragraphs({}, words);
  test::writeInterjectionTracks(store.folder(meeting.id));
  std::vector<std::string> messages;
  // Saving and running share one post, so the store holds the meeting before the run begins.
  main.post([&] {
    store.save(meeting);
    runner->run(meeting, [&](const std::string& m) { messages.push_back(m); });
  });
  main.drain();
  ASSERT_EQ(waiting.size(), 1u);
  waiting.front()();
  main.drain();
  EXPECT_TRUE(messages.empty());
  EXPECT_TRUE(diarizer->heard);
  auto t = store.transcript(meeting.id);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->voiceLabels(), (std::vector<std::string>{"Speaker 1", "Speaker 2"}));
  std::vector<std::string> paragraphs;
  // A paragraph left without a voice would show as "none", so a missing assignment fails the
  // comparison visibly.
  for (const auto& p : t->paragraphs) paragraphs.push_back(p.voice.value_or("none") + ": " + p.text);
  // Voices change in the middle of a sentence: "yes for" goes to S2 while the sentence around it
  // stays with S1.
  const std::vector<std::string> expected = {
      "S1: Good morning everyone, let us begin with the quarterly figures",
      "S2: yes for",
      "S1: the northern region, which are really much better than ever before in this year. Right. We should look "
      "at the budget again next week and decide on the new project.",
      "S2: I can prepare a short summary and send it to all of you tomorrow morning.",
      "S1: Perfect, thank you, sure then let",
      "S2: us close",
      "S1: the meeting here and thank you all for coming today.",
  };
  EXPECT_EQ(paragraphs, expected);
  store.drained().get();
}

}  // namespace
