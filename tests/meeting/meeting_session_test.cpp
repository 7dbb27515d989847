/*
 * Drives a MeetingSession through its whole life without real sound, threads of its own or a user.
 * The session posts its work to a queue that runs when a test drains it, and its audio source is a
 * fake whose start and stop stay unanswered until the test answers them, so each state in between
 * can be inspected. Samples, problems and recoveries go in through the fake's callbacks; results
 * are read from the session's state, the transcript store and the callbacks. The usual order is
 * start, answer the start, feed, stop, answer the stop, with a drain after each step, because an
 * undrained event has not reached the session yet.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "meeting/meeting_session.h"
#include "platform/serial_queue.h"
#include "storage/dorvu_logger.h"
#include "storage/transcript_store.h"
#include "support/temp_dir.h"

using namespace dorvu;
using namespace dorvu::meeting;
using audio::MeetingTrack;
using dorvu::test::TempDir;

namespace {

// A source that answers only when the test says so.
class FakeSource final : public audio::MeetingAudioSource {
 public:
  explicit FakeSource(audio::MeetingFiles files) : files(std::move(files)) {}
  void start(std::function<void(std::optional<Error>)> completion) override { startAnswer = std::move(completion); }
  void stop(std::function<void(double)> completion) override { stopAnswer = std::move(completion); }

  // The paths the session asked the source to write, kept so that a test can compare them with the
  // store's folder.
  audio::MeetingFiles files;
  // Both answers are empty until the session calls start or stop. Tests therefore also use them as
  // evidence: a filled stopAnswer means the source was told to stop.
  std::function<void(std::optional<Error>)> startAnswer;
  std::function<void(double)> stopAnswer;
};

// A 440 Hz sine at 16000 samples a second, loud enough by default to count as speech. The length
// is cut to whole samples: tone(0.6) gives 9600 and tone(0.2) gives 3200.
std::vector<float> tone(double seconds, double amplitude = 0.3) {
  std::vector<float> out(size_t(seconds * 16000));
  for (size_t i = 0; i < out.size(); ++i) out[i] = float(amplitude * std::sin(2 * M_PI * 440 * double(i) / 16000));
  return out;
}

// Members are built in this order and destroyed in reverse, so the fixture lets go of the session
// before the store and the queue go, and the temporary folder, which the store writes into, is
// removed last.
struct Fixture {
  TempDir dir;
  ManualQueue main;
  TranscriptStore store{TranscriptStore::Deps{main, dir / "store", [] { return std::optional(crypto::SymmetricKey{}); },
                                              DorvuLogger::shared()},
                        false};
  // The source made most recently. A second start replaces it, so a test that needs the earlier
  // one copies the pointer first.
  std::shared_ptr<FakeSource> source;
  // Read each time the factory runs, so a test can still switch it off after the fixture is built,
  // as long as that is before the start.
  bool giveSource = true;
  std::shared_ptr<MeetingSession> session;
  // Filled by the onSpeech callback of the session built in the constructor. A test that puts its
  // own session in place gets nothing here unless it sets that callback again.
  std::vector<std::pair<MeetingTrack, audio::SpeechWindows::Window>> windows;

  Fixture() {
    MeetingSession::Dependencies deps;
    deps.store = &store;
    // Two different answers, so that the model in the stored record shows which language the
    // session asked about.
    deps.model = [](const std::string& language) {
      return std::optional<std::string>(language == "sv" ? "revovuvavo" : "other");
    };
    // The pointer is kept before it is handed over, so the test and the session hold the same
    // object and the test can answer for it.
    deps.makeSource = [this](const audio::MeetingFiles& files) -> std::shared_ptr<audio::MeetingAudioSource> {
      if (!giveSource) return nullptr;
      source = std::make_shared<FakeSource>(files);
      return source;
    };
    session = MeetingSession::create(main, std::move(deps));
    session->onSpeech = [this](MeetingTrack t, const audio::SpeechWindows::Window& w) { windows.emplace_back(t, w); };
  }
  // The body of a destructor runs before the members are destroyed, so this wait for the store's
  // pending work ends while the queue and the folder still exist.
  ~Fixture() { store.drained().get(); }

  // Runs f as a task on the main queue, where the session expects its calls. The drain happens
  // before this returns, so f may capture the caller's locals by reference.
  template <class F>
  void onMain(F&& f) {
    main.post(std::forward<F>(f));
    main.drain();
  }

  // The answer of the last start; it may come long after start() has returned.
  std::optional<Result<Uuid>> answer;
  // Returns what answer holds after one drain: nothing while the source has yet to answer, or the
  // error when the start was refused at once. A later answer lands in the member and not in the
  // returned copy. The member is not cleared here, so a value from an earlier start would still
  // show.
  std::optional<Result<Uuid>> start() {
    onMain([&] { session->startForProbe("sv", "Probe", [this](Result<Uuid> r) { answer = std::move(r); }); });
    return answer;
  }

  // Runs the main queue until `done` holds or the deadline passes; whether it holds.
  bool drainUntil(const std::function<bool()>& done, std::chrono::seconds deadline = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!done() && std::chrono::steady_clock::now() < until) {
      // Sleeps only when nothing was waiting, which gives work on other threads time to post its
      // result without slowing a queue that is busy.
      if (main.drain() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Runs what was posted while done was turning true, then done is asked once more, so a
    // condition met just at the deadline still counts.
    main.drain();
    return done();
  }

  // Hands the samples over in pieces of 1600, a tenth of a second, each stamped with its own time:
  // one second from 3.0 arrives as ten pieces at 3.0, 3.1 and so on to 3.9. The last piece may be
  // shorter. It speaks through whatever source points to, so a start must have come first, and
  // swapping that pointer changes who is heard.
  void feed(MeetingTrack track, const std::vector<float>& samples, double from) {
    for (size_t i = 0; i < samples.size(); i += 1600) {
      std::vector<float> chunk(samples.begin() + long(i), samples.begin() + long(std::min(samples.size(), i + 1600)));
      source->onSamples(track, chunk, from + double(i) / 16000);
    }
    main.drain();
  }
};

}  // namespace

TEST(MeetingSessionTest, Start_StoresARecordingTranscriptWithTracksInItsFolder) {
  Fixture f;
  EXPECT_FALSE(f.start()) << "no answer before the source has started";
  ASSERT_TRUE(f.source);
  ASSERT_EQ(f.store.transcripts().size(), 1u);
  const Transcript t = f.store.transcripts().front();
  EXPECT_EQ(t.status.kind, TranscriptStatus::Kind::Recording);
  EXPECT_TRUE(t.source.isMeeting());
  EXPECT_EQ(t.title, "Probe");
  EXPECT_EQ(t.language, "sv");
  EXPECT_EQ(t.modelID, "revovuvavo");
  EXPECT_EQ(f.source->files.you, f.store.folder(t.id) / "you.wav");
  EXPECT_EQ(f.source->files.others, f.store.folder(t.id) / "others.wav");
  EXPECT_TRUE(std::filesystem::is_directory(f.store.folder(t.id)));
  EXPECT_EQ(f.session->state().kind, MeetingSession::State::Kind::Starting);
  EXPECT_EQ(f.session->meetingID(), t.id);

  // A separate local, so the refusal of this second start cannot be mistaken for an answer to the
  // first, which f.answer still awaits.
  std::optional<Result<Uuid>> answer;
  f.onMain([&] { f.session->startForProbe("sv", "Again", [&](Result<Uuid> r) { answer = std::move(r); }); });
  ASSERT_TRUE(answer);
  // One star opens the optional, so this asks whether the Result holds an error; two stars, as
  // further down, read the id itself.
  ASSERT_FALSE(*answer);
  EXPECT_TRUE(answer->error().is(MeetingError::AlreadyRunning));

  // No error means the source is running. The session takes this up on the main queue, so its
  // state changes with the drain and not with the call.
  f.source->startAnswer(std::nullopt);
  f.main.drain();
  EXPECT_EQ(f.session->state().kind, MeetingSession::State::Kind::Recording);
  EXPECT_EQ(f.session->state().id, t.id);
  ASSERT_TRUE(f.answer);
  ASSERT_TRUE(*f.answer);
  EXPECT_EQ(**f.answer, t.id);
}

// The probe's meeting is recorded as a user's would be: its timing follows the language's model
// and its live language is the meeting's.
TEST(MeetingSessionTest, AProbesStartTimesAndNamesItsLanguageAsAUsersStart) {
  struct Case {
    std::string language, model;
    TimingQuality timing;
  };
  for (const auto& c :
       {Case{"sv", "revovuvavo", TimingQuality::Exact}, Case{"en", "other", TimingQuality::Approximate}}) {
    SCOPED_TRACE(c.language);
    // A new fixture for each row, so the store starts empty and a size of one proves that this
    // start made the record.
    Fixture f;
    f.onMain([&] { f.session->startForProbe(c.language, "Probe", [](Result<Uuid>) {}); });
    ASSERT_EQ(f.store.transcripts().size(), 1u);
    const Transcript t = f.store.transcripts().front();
    EXPECT_EQ(t.modelID, c.model);
    EXPECT_EQ(t.timing, c.timing);
    EXPECT_EQ(t.liveLanguage, std::optional<std::string>(c.language));
  }
}

TEST(MeetingSessionTest, FailedStarts_LeaveNoTranscriptAndAnIdleSession) {
  {
    SCOPED_TRACE("the source does not start");
    Fixture f;
    f.start();
    // Shows that the record was there before the failure, so the empty store afterwards means it
    // was removed.
    ASSERT_EQ(f.store.transcripts().size(), 1u);
    f.source->startAnswer(Error::of(MeetingError::SourceFailed, "no sound server"));
    f.main.drain();
    EXPECT_TRUE(f.store.transcripts().empty());
    EXPECT_EQ(f.session->state().kind, MeetingSession::State::Kind::Idle);
  }
  {
    SCOPED_TRACE("no source at all");
    Fixture f;
    f.giveSource = false;
    int changes = 0;
    // An empty store at the end would look the same if the record had been added and taken away
    // again; counting the changes tells the two apart.
    const int observer = f.store.addObserver([&] { ++changes; });
    auto answer = f.start();
    f.store.removeObserver(observer);
    EXPECT_EQ(changes, 0) << "the record is never stored, not even for a moment";
    ASSERT_TRUE(answer);
    ASSERT_FALSE(*answer);
    EXPECT_TRUE(answer->error().is(MeetingError::NoSource));
    EXPECT_TRUE(f.store.transcripts().empty());
    EXPECT_EQ(f.session->meetingID(), std::nullopt);
  }
}

TEST(MeetingSessionTest, StartError_IsHandedOnWithTheSourcesMessage) {
  Fixture f;
  std::optional<Result<Uuid>> answer;
  f.onMain([&] { f.session->startForProbe("sv", "Probe", [&](Result<Uuid> r) { answer = std::move(r); }); });
  f.source->startAnswer(Error::of(MeetingError::SourceFailed, "The microphone is busy."));
  f.main.drain();
  ASSERT_TRUE(answer);
  ASSERT_FALSE(*answer);
  EXPECT_TRUE(answer->error().is(MeetingError::SourceFailed));
  // The text must survive along with the kind, so the session may not put a general message in
  // place of what the source said.
  EXPECT_EQ(answer->error().message, "The microphone is busy.");
  EXPECT_TRUE(f.store.transcripts().empty());
}

TEST(MeetingSessionTest, Start_ChoosesTheLanguagesModelOrTheOfferedOne) {
  struct Case {
    const char* name;
    std::string language;
    std::optional<std::string> model;    // what the model dependency answers
    std::optional<std::string> offered;  // the model the caller is downloading
    bool installed;
    const char* error;  // the refusal's text, or null for a started meeting
    const char* chosen;
    TimingQuality timing;
    // Whether the session asks for a recogniser. If so, exactly one request is expected, with the
    // language as the caller wrote it, for example "parakeet-ultra/EN".
    bool live;
  };
  const char* kNorsk = "No speech model for Norsk is downloaded yet. Download one under Speech Models.";
  // Rows with an error text end at the refusal, so their chosen, timing and live values are not
  // read. The "EN" row also shows that an upper-case code is matched to a language, and the last
  // row that a model which is not installed does not prevent the recording, only the live text.
  const std::vector<Case> cases = {
      {"the language's own model", "sv", "revovuvavo", std::nullopt, true, nullptr, "revovuvavo", TimingQuality::Exact,
       true},
      {"a whisper model times by length", "sv", "kb-large", std::nullopt, true, nullptr, "kb-large",
       TimingQuality::Approximate, true},
      {"the offered model when it covers the language", "EN", std::nullopt, "parakeet-ultra", true, nullptr,
       "parakeet-ultra", TimingQuality::Exact, true},
      {"an offered model without the language", "no", std::nullopt, "parakeet-ultra", true, kNorsk, "",
       TimingQuality::Exact, false},
      {"a model the catalogue does not know", "no", "no-such-model", std::nullopt, true, kNorsk, "",
       TimingQuality::Exact, false},
      {"a model still downloading records without live text", "sv", "revovuvavo", std::nullopt, false, nullptr,
       "revovuvavo", TimingQuality::Exact, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    std::vector<std::string> asked;
    MeetingSession::Dependencies deps;
    deps.store = &f.store;
    deps.model = [&c](const std::string&) { return c.model; };
    deps.isInstalled = [&c](const std::string&) { return c.installed; };
    deps.recogniser = [&asked](const std::string& model,
                               const std::string& language) -> std::optional<LiveMeetingTranscriber::Recognise> {
      asked.push_back(model + "/" + language);
      // No sound is fed in this test, so an empty recognition will do; what counts is that a
      // recogniser is offered at all.
      return LiveMeetingTranscriber::Recognise(
          [](const std::vector<float>&) -> Result<LiveMeetingTranscriber::Recognition> {
            return LiveMeetingTranscriber::Recognition{};
          });
    };
    deps.makeSource = [&f](const audio::MeetingFiles& files) -> std::shared_ptr<audio::MeetingAudioSource> {
      f.source = std::make_shared<FakeSource>(files);
      return f.source;
    };
    f.session = MeetingSession::create(f.main, std::move(deps));
    std::optional<Result<Uuid>> answer;
    f.onMain(
        [&] { f.session->start(c.language, std::nullopt, c.offered, [&](Result<Uuid> r) { answer = std::move(r); }); });
    if (c.error) {
      ASSERT_TRUE(answer);
      ASSERT_FALSE(*answer);
      EXPECT_TRUE(answer->error().is(MeetingError::NoModel));
      EXPECT_EQ(answer->error().message, c.error);
      EXPECT_TRUE(f.store.transcripts().empty());
      EXPECT_EQ(f.session->state().kind, MeetingSession::State::Kind::Idle);
      continue;
    }
    ASSERT_EQ(f.store.transcripts().size(), 1u);
    const Transcript t = f.store.transcripts().front();
    // The probe's start is handed a title; this one is given no text for it, and the record is
    // named "Meeting".
    EXPECT_EQ(t.title, "Meeting");
    EXPECT_EQ(t.modelID, c.chosen);
    EXPECT_EQ(t.timing, c.timing);
    EXPECT_EQ(t.status.kind, TranscriptStatus::Kind::Recording);
    // Checked before the source has answered, so the recogniser has to be asked for while the
    // session is still starting.
    EXPECT_EQ(asked,
              c.live ? std::vector<std::string>{std::string(c.chosen) + "/" + c.language} : std::vector<std::string>{});
    f.source->startAnswer(std::nullopt);
    f.main.drain();
    ASSERT_TRUE(answer && *answer);
    EXPECT_EQ(**answer, t.id);
  }
}

TEST(MeetingSessionTest, Recording_RunsFromTheRequestNotFromTheSourcesAnswer) {
  Fixture f;
  f.start();
  ASSERT_TRUE(f.source);
  ASSERT_EQ(f.store.transcripts().size(), 1u);
  const Date created = f.store.transcripts().front().createdAt;
  f.source->startAnswer(std::nullopt);
  f.main.drain();
  ASSERT_EQ(f.session->state().kind, MeetingSession::State::Kind::Recording);
  // Exact equality holds because both are the same moment. A second reading of the clock when the
  // source answers would give a later value and shift the meeting's start.
  EXPECT_EQ(f.session->state().since.sinceReference, created.sinceReference);
}

TEST(MeetingSessionTest, StopWhileStarting_RemovesTheMeetingAndCancelsTheStart) {
  Fixture f;
  f.start();
  ASSERT_TRUE(f.source);
  // Keeps the source within reach after the session has given it up, so its late answer can still
  // be delivered.
  auto source = f.source;
  // A problem may arrive before the start is answered. It is reported here so that the later check
  // for an empty list has something to have cleared.
  source->onProblem(audio::MeetingProblem{audio::MeetingProblem::Kind::YouStopped, "unplugged"});
  f.main.drain();
  ASSERT_EQ(f.session->problems().size(), 1u);
  bool stopped = false;
  f.onMain([&] { f.session->stop([&] { stopped = true; }); });
  EXPECT_TRUE(stopped) << "nothing was recorded yet, so the stop is done at once";
  EXPECT_EQ(f.session->state().kind, MeetingSession::State::Kind::Idle);
  EXPECT_TRUE(f.store.transcripts().empty());
  EXPECT_TRUE(f.session->problems().empty()) << "a meeting that never recorded keeps no problems";
  EXPECT_FALSE(f.answer);

  // The source reports success after the stop. The caller waiting on the start now hears
  // Cancelled, and the source, running for nobody, must be stopped.
  source->startAnswer(std::nullopt);
  f.main.drain();
  ASSERT_TRUE(f.answer);
  ASSERT_FALSE(*f.answer);
  EXPECT_TRUE(f.answer->error().is(MeetingError::Cancelled));
  ASSERT_TRUE(source->stopAnswer) << "the late source is told to stop";
  // The late source's own stop must change nothing: the session was already idle and stays so.
  source->stopAnswer(0);
  f.main.drain();
  EXPECT_EQ(f.session->state().kind, MeetingSession::State::Kind::Idle);
}

TEST(MeetingSessionTest, ALateSourceReachesNeitherTheSessionNorTheMeetingStartedMeanwhile) {
  using K = audio::MeetingProblem::Kind;
  Fixture f;
  f.start();
  auto late = f.source;
  // The completion is empty, so stop must also work with nobody to tell.
  f.onMain([&] { f.session->stop({}); });
  f.answer.reset();
  f.start();
  auto current = f.source;
  ASSERT_NE(late, current);
  current->startAnswer(std::nullopt);
  f.main.drain();
  ASSERT_EQ(f.session->state().kind, MeetingSession::State::Kind::Recording);
  const Uuid meeting = f.session->state().id;
  std::vector<audio::MeetingProblem> told;
  f.session->onProblem = [&](const audio::MeetingProblem& p) { told.push_back(p); };

  late->startAnswer(std::nullopt);
  f.main.drain();
  ASSERT_TRUE(late->stopAnswer) << "the late source is told to stop";
  auto speech = tone(1.0);
  speech.resize(speech.size() + 16000, 0.0f);
  // feed speaks through f.source, so pointing it at the late source makes the sound come from
  // there.
  f.source = late;
  f.feed(MeetingTrack::Others, speech, 0);
  late->onProblem(audio::MeetingProblem{K::OthersStopped, "gone"});
  f.main.drain();
  EXPECT_TRUE(f.windows.empty()) << "the late source's sound is no part of the new meeting";
  EXPECT_EQ(f.session->level(MeetingTrack::Others), 0.0f);
  EXPECT_TRUE(f.session->problems().empty());
  EXPECT_TRUE(told.empty());

  f.source = current;
  current->onProblem(audio::MeetingProblem{K::YouStopped, "unplugged"});
  // The late source reports recovery of the very kind of problem the current source has just
  // raised. If the session accepted it, the list would be empty after the drain.
  late->onRecovered(audio::MeetingRecovery::You);
  f.main.drain();
  ASSERT_EQ(f.session->problems().size(), 1u) << "the late source's recovery clears nothing of the new meeting";
  // The same sound through the current source gives one window, so the silence earlier was due to
  // who sent it and not to sound that was unfit to make a window.
  f.feed(MeetingTrack::Others, speech, 0);
  EXPECT_EQ(f.windows.size(), 1u) << "the meeting's own source is heard";
  EXPECT_EQ(f.session->state().id, meeting);
  late->stopAnswer(0);
  f.main.drain();
}

TEST(MeetingSessionTest, ProblemsAreHeldOnceAndClearedByTheirRecovery) {
  using K = audio::MeetingProblem::Kind;
  Fixture f;
  f.start();
  f.source->startAnswer(std::nullopt);
  f.main.drain();
  // The four reports leave three entries: the second OthersStopped takes the place of the first,
  // and the order becomes no audio, you, others.
  for (auto p : {audio::MeetingProblem{K::OthersStopped, "gone"}, audio::MeetingProblem{K::NoAudioFromOthers, ""},
                 audio::MeetingProblem{K::YouStopped, "unplugged"}, audio::MeetingProblem{K::OthersStopped, "gone"}})
    f.source->onProblem(p);
  f.main.drain();
  auto kinds = [&] {
    std::vector<K> out;
    for (const auto& p : f.session->problems()) out.push_back(p.kind);
    return out;
  };
  EXPECT_EQ(kinds(), (std::vector<K>{K::NoAudioFromOthers, K::YouStopped, K::OthersStopped}))
      << "a problem reported again moves to the end";
  std::vector<std::vector<audio::MeetingProblem>> told;
  f.session->onRecovered = [&](const std::vector<audio::MeetingProblem>& cleared) { told.push_back(cleared); };
  f.source->onRecovered(audio::MeetingRecovery::Others);
  f.main.drain();
  EXPECT_EQ(kinds(), (std::vector<K>{K::NoAudioFromOthers, K::YouStopped})) << "no audio is not cleared by a recovery";
  // Neither of the two problems left is cleared by this recovery, so onRecovered must stay quiet;
  // the comparison of told at the end would show an extra empty entry.
  f.source->onRecovered(audio::MeetingRecovery::AudioSystem);
  f.main.drain();
  f.source->onRecovered(audio::MeetingRecovery::You);
  f.main.drain();
  EXPECT_EQ(kinds(), (std::vector<K>{K::NoAudioFromOthers}));
  // Three recoveries were sent and two entries are expected, each carrying the cleared problem
  // with its original text.
  EXPECT_EQ(told, (std::vector<std::vector<audio::MeetingProblem>>{{{K::OthersStopped, "gone"}},
                                                                   {{K::YouStopped, "unplugged"}}}))
      << "each recovery tells what it cleared, and one that cleared nothing tells nothing";
}

TEST(MeetingSessionTest, ALevelIsReadWhileTheTrackIsFedAndFallsSilentAfterwards) {
  Fixture f;
  f.start();
  f.source->startAnswer(std::nullopt);
  f.main.drain();
  EXPECT_EQ(f.session->level(MeetingTrack::You), 0.0f) << "nothing fed yet";
  f.feed(MeetingTrack::You, tone(1.0), 0);
  EXPECT_GT(f.session->level(MeetingTrack::You), 0.0f);
  EXPECT_EQ(f.session->level(MeetingTrack::Others), 0.0f);
  // The level goes stale by real time and not by the samples' times, which stand still here, so
  // the test really has to wait past the half second.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(f.session->level(MeetingTrack::You), 0.0f) << "not fed for half a second";
}

TEST(MeetingSessionTest, Samples_BecomeSpeechWindowsAtTheirPause) {
  Fixture f;
  f.start();
  f.source->startAnswer(std::nullopt);
  f.main.drain();
  auto speech = tone(1.0);
  speech.resize(speech.size() + 16000, 0.0f);  // a second of silence ends the window
  f.feed(MeetingTrack::Others, speech, 0);
  ASSERT_EQ(f.windows.size(), 1u);
  EXPECT_EQ(f.windows[0].first, MeetingTrack::Others);
  EXPECT_EQ(f.windows[0].second.start, 0.0);
  // Only a lower bound: the window holds the whole second of tone and may keep some of the silence
  // that ended it.
  EXPECT_GE(f.windows[0].second.samples.size(), 16000u);
}

TEST(MeetingSessionTest, Stop_FlushesLongWindowsAndQueuesTheTranscript) {
  Fixture f;
  f.start();
  f.source->startAnswer(std::nullopt);
  f.main.drain();
  // Taken while the meeting runs, to look up its record once the session is idle again.
  Uuid id = *f.session->meetingID();
  f.feed(MeetingTrack::You, tone(0.6), 2.0);     // 9600 samples: flushed into a window
  f.feed(MeetingTrack::Others, tone(0.2), 2.0);  // 3200 samples: too short, dropped
  // Neither track has had a pause, so no window has closed; what comes out later comes from the
  // stop. The two lengths place the limit for keeping a remainder above 3200 samples and at 9600
  // or below.
  EXPECT_TRUE(f.windows.empty());

  bool stopped = false;
  f.onMain([&] { f.session->stop([&] { stopped = true; }); });
  // The session stays in this state until the source answers, and the stop's own completion waits
  // with it.
  EXPECT_EQ(f.session->state().kind, MeetingSession::State::Kind::Stopping);
  ASSERT_TRUE(f.source->stopAnswer);
  EXPECT_FALSE(stopped);
  // The length the source reports becomes the transcript's duration, even though the sound fed
  // here ends at 2.6 seconds.
  f.source->stopAnswer(12.5);
  f.main.drain();
  EXPECT_TRUE(stopped);
  EXPECT_EQ(f.session->state().kind, MeetingSession::State::Kind::Idle);
  ASSERT_EQ(f.windows.size(), 1u);
  EXPECT_EQ(f.windows[0].first, MeetingTrack::You);
  EXPECT_EQ(f.windows[0].second.start, 2.0);
  EXPECT_EQ(f.windows[0].second.samples.size(), 9600u);
  auto t = f.store.transcript(id);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->status.kind, TranscriptStatus::Kind::Queued);
  EXPECT_EQ(t->duration, 12.5);

  EXPECT_EQ(f.session->level(MeetingTrack::You), 0.0f) << "an ended meeting's sound is let go";

  bool idleStop = false;
  f.onMain([&] { f.session->stop([&] { idleStop = true; }); });
  EXPECT_TRUE(idleStop) << "stopping an idle session answers at once";
}

// Stops asked for while the meeting is stopping stop nothing more: they hear, in the order they
// came, once the first stop is done.
TEST(MeetingSessionTest, StopsWhileStoppingWaitForTheFirst) {
  Fixture f;
  f.start();
  f.source->startAnswer(std::nullopt);
  f.main.drain();
  std::vector<std::string> told;
  f.onMain([&] { f.session->stop([&] { told.push_back("first"); }); });
  // Moves the callback out and leaves the member empty, so a second request to the source would
  // show up as a filled stopAnswer.
  auto firstAnswer = std::exchange(f.source->stopAnswer, nullptr);
  ASSERT_TRUE(firstAnswer);
  // Both stops go into one task, which fixes the order in which they reach the session.
  f.onMain([&] {
    f.session->stop([&] { told.push_back("second"); });
    f.session->stop([&] { told.push_back("third"); });
  });
  EXPECT_FALSE(f.source->stopAnswer) << "the source is asked to stop once";
  EXPECT_TRUE(told.empty());
  firstAnswer(4.0);
  f.main.drain();
  EXPECT_EQ(told, (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_EQ(f.session->state().kind, MeetingSession::State::Kind::Idle);
}

TEST(MeetingSessionTest, LiveWordsReachTheStoredTranscriptAndTheLockIsHeldUntilStopped) {
  Fixture f;
  int locks = 0, released = 0, wakes = 0;
  // Atomic so that the recogniser may count from a thread other than the test's.
  std::atomic<int> recognised{0};
  // Replaces the fixture's session before anything has started. No model is given, and the probe's
  // start must still go through.
  f.session = MeetingSession::create(f.main, [&] {
    MeetingSession::Dependencies deps;
    deps.store = &f.store;
    deps.makeSource = [&f](const audio::MeetingFiles& files) -> std::shared_ptr<audio::MeetingAudioSource> {
      f.source = std::make_shared<FakeSource>(files);
      return f.source;
    };
    // One word from 0.1 seconds to the end of the window, in the window's own time. The session
    // has to add the window's start: 3.0 plus 0.1 gives the 3.1 checked below.
    deps.recognise = [&](const std::vector<float>& s) -> Result<LiveMeetingTranscriber::Recognition> {
      ++recognised;
      return LiveMeetingTranscriber::Recognition{
          TimedTranscript{{{"hello.", 0.1, double(s.size()) / 16000, {}}}, TimingQuality::Approximate}, {}};
    };
    // Taking the lock returns the function that releases it, so locks and released together show
    // one take and one release.
    deps.keepAwake = [&] {
      ++locks;
      return std::function<void()>([&] { ++released; });
    };
    deps.wakeQueue = [&] { ++wakes; };
    return deps;
  }());
  f.start();
  f.source->startAnswer(std::nullopt);
  f.main.drain();
  EXPECT_EQ(locks, 1);
  Uuid id = *f.session->meetingID();
  auto speech = tone(1.0);
  speech.resize(speech.size() + 16000, 0.0f);
  f.feed(MeetingTrack::Others, speech, 3.0);
  f.feed(MeetingTrack::You, tone(0.6), 6.0);  // flushed at the stop
  bool stopped = false;
  f.onMain([&] { f.session->stop([&] { stopped = true; }); });
  f.source->stopAnswer(7.0);
  // Recognition may finish elsewhere and its result needs a drain to get in, so this alternates
  // the two, for at most 500 rounds of at least 5 ms.
  for (int i = 0; i < 500 && !stopped; ++i) {
    f.main.drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(stopped);
  EXPECT_EQ(released, 1);
  EXPECT_EQ(wakes, 1);
  // One window was closed by the silence on the others' track, the second was flushed from the
  // user's track by the stop.
  EXPECT_EQ(recognised.load(), 2);
  auto t = f.store.transcript(id);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->status.kind, TranscriptStatus::Kind::Queued);
  // Both windows' words, in time order, each on its own speaker's paragraph.
  ASSERT_EQ(t->paragraphs.size(), 2u);
  EXPECT_EQ(t->paragraphs[0].speaker, Transcript::Speaker::Others);
  EXPECT_NEAR(t->paragraphs[0].start, 3.1, 1e-9);
  EXPECT_EQ(t->paragraphs[1].speaker, Transcript::Speaker::You);
}

TEST(MeetingSessionTest, EachSpeechWindowGivesItsOwnLiveParagraph) {
  Fixture f;
  f.session = MeetingSession::create(f.main, [&] {
    MeetingSession::Dependencies deps;
    deps.store = &f.store;
    deps.makeSource = [&f](const audio::MeetingFiles& files) -> std::shared_ptr<audio::MeetingAudioSource> {
      f.source = std::make_shared<FakeSource>(files);
      return f.source;
    };
    // No sentence end and hardly a pause between the windows: words that a paragraph maker
    // would join.
    deps.recognise = [](const std::vector<float>& s) -> Result<LiveMeetingTranscriber::Recognition> {
      return LiveMeetingTranscriber::Recognition{
          TimedTranscript{{{"and", 0.1, double(s.size()) / 16000, {}}}, TimingQuality::Approximate}, {}};
    };
    return deps;
  }());
  std::vector<MeetingTrack> spoken;
  // The fixture's callback went with the session it was set on, so this one records which track
  // each window came from.
  f.session->onSpeech = [&](MeetingTrack t, const audio::SpeechWindows::Window&) { spoken.push_back(t); };
  f.start();
  f.source->startAnswer(std::nullopt);
  f.main.drain();
  const Uuid id = *f.session->meetingID();
  auto speech = tone(1.0);
  speech.resize(speech.size() + 16000, 0.0f);
  f.feed(MeetingTrack::Others, speech, 3.0);
  // The first feed covers 3.0 to 5.0 with its silence, so this one follows without a gap.
  f.feed(MeetingTrack::Others, speech, 5.0);
  EXPECT_EQ(spoken, (std::vector<MeetingTrack>{MeetingTrack::Others, MeetingTrack::Others}));
  bool stopped = false;
  f.onMain([&] { f.session->stop([&] { stopped = true; }); });
  f.source->stopAnswer(7.0);
  // The paragraphs are read right after this, so the stop may report done only once the live words
  // of both windows are stored.
  ASSERT_TRUE(f.drainUntil([&] { return stopped; }));
  auto t = f.store.transcript(id);
  ASSERT_TRUE(t);
  ASSERT_EQ(t->paragraphs.size(), 2u);
  EXPECT_NEAR(t->paragraphs[0].start, 3.1, 1e-9);
  EXPECT_EQ(t->paragraphs[0].text, "and");
  // A window starting with its sound would put the word near 5.1. The loose bound leaves the exact
  // start open but rules out the first window's 3.1.
  EXPECT_GT(t->paragraphs[1].start, 4.5) << "the second window's words";
  EXPECT_EQ(t->paragraphs[1].text, "and");
}

TEST(MeetingSessionTest, ALiveMeetingWithATargetIsTranslatedAsItsWordsComeAndNoLongerOnceItEnds) {
  struct Case {
    std::optional<std::string> target;  // what translateTo answers for "sv"
    std::optional<std::string> stored;  // the record's translation target at the start
    int translateCalls;                 // one per delivery of live words
  };
  // A target equal to the spoken language counts as none: the "sv" row stores no target and
  // translates nothing, just like the row without one.
  const Case cases[] = {{std::nullopt, std::nullopt, 0}, {"en", "en", 2}, {"sv", std::nullopt, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target.value_or("no target"));
    Fixture f;
    std::vector<std::string> calls;
    f.session = MeetingSession::create(f.main, [&] {
      MeetingSession::Dependencies deps;
      deps.store = &f.store;
      deps.makeSource = [&f](const audio::MeetingFiles& files) -> std::shared_ptr<audio::MeetingAudioSource> {
        f.source = std::make_shared<FakeSource>(files);
        return f.source;
      };
      deps.recognise = [](const std::vector<float>& s) -> Result<LiveMeetingTranscriber::Recognition> {
        return LiveMeetingTranscriber::Recognition{
            TimedTranscript{{{"hej.", 0.1, double(s.size()) / 16000, {}}}, TimingQuality::Approximate}, {}};
      };
      // Answers for the meeting's language alone, so asking with another one would leave the "en"
      // row without a target.
      deps.translateTo = [&c](const std::string& language) { return language == "sv" ? c.target : std::nullopt; };
      deps.translate = [&calls](const Uuid&) { calls.push_back("translate"); };
      deps.stopTranslating = [&calls](const Uuid&) { calls.push_back("stop"); };
      return deps;
    }());
    f.start();
    f.source->startAnswer(std::nullopt);
    f.main.drain();
    const Uuid id = *f.session->meetingID();
    const auto begun = f.store.transcript(id);
    ASSERT_TRUE(begun);
    EXPECT_EQ(begun->translation ? std::optional(begun->translation->target) : std::nullopt, c.stored);
    auto speech = tone(1.0);
    speech.resize(speech.size() + 16000, 0.0f);
    f.feed(MeetingTrack::Others, speech, 3.0);
    // Waits for the first delivery before more sound is fed. Otherwise both windows' words could
    // arrive together and ask for one pass instead of two. Rows that expect no pass skip the wait,
    // as nothing would end it early.
    for (int i = 0; i < 500 && calls.empty() && c.translateCalls; ++i) {
      f.main.drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    f.feed(MeetingTrack::You, tone(0.6), 6.0);  // flushed at the stop
    bool stopped = false;
    f.onMain([&] { f.session->stop([&] { stopped = true; }); });
    f.source->stopAnswer(7.0);
    for (int i = 0; i < 500 && !stopped; ++i) {
      f.main.drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(stopped);
    // Gives translate, translate, stop for the "en" row and a lone stop for the others, so the end
    // of a meeting calls stopTranslating even when nothing was being translated.
    std::vector<std::string> expected(size_t(c.translateCalls), "translate");
    expected.push_back("stop");
    EXPECT_EQ(calls, expected) << "each delivery while recording asks for a pass; the end stops it";
  }
}
