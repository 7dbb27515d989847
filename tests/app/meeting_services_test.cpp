// A meeting started from the tray's action: recorded (by a fake sound source), live words from
// the registry's engine, stopped by the same action, then transcribed by the queue and filed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cmath>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "app/calendar_lookup.h"
#include "app/meeting_services.h"
#include "app/notes_services.h"
#include "engines/model_locations.h"
#include "engines/notes_model.h"
#include "meeting/auto_notes_runner.h"
#include "audio/float_wav_writer.h"
#include "platform/outside_calls.h"
#include "platform/pulse/pulse_client.h"
#include "platform/serial_queue.h"
#include "platform/user_defaults.h"
#include "meeting/user_calendars.h"
#include "storage/dorvu_logger.h"
#include "storage/project_exporter.h"
#include "storage/project_library.h"
#include "storage/transcript_exporter.h"
#include "storage/transcript_store.h"
#include "storage/transcript_words.h"
#include "support/pulse_daemon.h"
#include "support/temp_dir.h"
#include "support/whisper_cpp_file.h"
#include "transcripts/stand_in_engine.h"
#include "transcripts/transcription_queue.h"

namespace dorvu::app {
namespace {

using test::TempDir;
using Kind = meeting::MeetingSession::State::Kind;
using Phase = ui::StatusPanelInputs::MeetingPhase;

std::vector<float> speech(double seconds) {
  std::vector<float> s(size_t(seconds * 16000));
  for (size_t i = 0; i < s.size(); ++i) s[i] = 0.3f * float(std::sin(double(i) * 0.17));
  return s;
}

// Records nothing itself: the test hands it samples, and at the stop it writes both tracks.
class FakeSource final : public audio::MeetingAudioSource {
 public:
  explicit FakeSource(audio::MeetingFiles files) : files(std::move(files)) {}
  void start(std::function<void(std::optional<Error>)> completion) override {
    auto answer = [this, completion = std::move(completion)] {
      completion(std::nullopt);
      if (onStarted) onStarted();
    };
    if (!holdStart) return answer();
    heldStart = std::move(answer);
    if (onHeld) onHeld();
  }
  void stop(std::function<void(double)> completion) override {
    auto answer = [this, completion = std::move(completion)] {
      for (const auto& [file, track] : {std::pair{files.you, &you}, std::pair{files.others, &others}}) {
        auto w = audio::FloatWavWriter::create(file);
        if (w) {
          (void)(*w)->write(*track);
          (*w)->close();
        }
      }
      completion(double(others.size()) / 16000);
    };
    if (!holdStop) return answer();
    heldStop = std::move(answer);
    if (onHeld) onHeld();
  }
  void feed(audio::MeetingTrack track, const std::vector<float>& samples) {
    auto& kept = track == audio::MeetingTrack::You ? you : others;
    const double at = double(kept.size()) / 16000;
    kept.insert(kept.end(), samples.begin(), samples.end());
    for (size_t i = 0; i < samples.size(); i += 1600) {
      std::vector<float> chunk(samples.begin() + long(i), samples.begin() + long(std::min(samples.size(), i + 1600)));
      onSamples(track, chunk, at + double(i) / 16000);
    }
  }
  audio::MeetingFiles files;
  std::vector<float> you, others;
  std::function<void()> onStarted;  // after the start's answer
  // Held, the start or the stop answers only when the test calls what it kept.
  bool holdStart = false, holdStop = false;
  std::function<void()> heldStart, heldStop;
  std::function<void()> onHeld;
};

TEST(MeetingServicesTest, AMeetingFromTheTrayIsRecordedShowsLiveWordsAndIsFiled) {
  TempDir dir;
  DorvuLogger::isQuiet = true;
  UserDefaults defaults(dir / "settings.json", dir / "managed.json");
  // The speaker models would be fetched from the network; this test has none.
  defaults.set("meetingFindSpeakers", false);
  SerialQueue main("main");
  std::unique_ptr<TranscriptStore> store;
  std::shared_ptr<FakeSource> source;
  std::vector<std::string> alerts;
  bool panel = false;

  MeetingServices::Options o;
  auto engine = std::make_shared<transcripts::StandInEngine>();
  o.registry = std::make_shared<engines::TranscriptionEngineRegistry>();
  o.registry->registerEngine(engines::WhisperModel::Provider::Sonvexa, engine);
  o.makeSource = [&source](const audio::MeetingFiles& files) {
    source = std::make_shared<FakeSource>(files);
    return source;
  };
  o.isInstalled = [](const std::string&) { return true; };
  o.dictationBusy = [] { return false; };
  o.hooks.language = [] { return std::string("sv"); };
  o.hooks.permission = [] { return audio::AudioCapturePermission::Status::Authorized; };
  o.hooks.alert = [&alerts](const std::string& m, const std::string& i) { alerts.push_back(m + ": " + i); };
  o.hooks.showPanel = [&panel] { panel = true; };
  o.hooks.closePanel = [&panel] { panel = false; };
  std::unique_ptr<MeetingServices> services;

  main.sync([&] {
    store = std::make_unique<TranscriptStore>(
        TranscriptStore::Deps{main, dir / "store", [] { return std::optional(crypto::SymmetricKey{}); },
                              DorvuLogger::shared()},
        false);
    services = std::make_unique<MeetingServices>(main, defaults, std::move(o));
    EXPECT_FALSE(services->perform("toggleMeeting")) << "nothing answers before the store has loaded";
  });
  std::promise<void> loaded;
  main.sync([&] { store->whenLoaded([&] { loaded.set_value(); }); });
  loaded.get_future().wait();
  main.sync([&] { services->attach(*store); });

  ui::StatusPanelInputs in;
  main.sync([&] {
    services->fill(in);
    EXPECT_EQ(in.meeting, Phase::Idle);
    EXPECT_TRUE(services->perform("toggleMeeting"));
    EXPECT_FALSE(services->perform("toggleRecording")) << "not a meeting action";
  });
  main.sync([&] {});  // the source's start answer
  std::optional<Uuid> id;
  main.sync([&] {
    services->fill(in);
    EXPECT_EQ(in.meeting, Phase::Recording);
    EXPECT_TRUE(panel);
    id = services->session()->meetingID();
  });
  ASSERT_TRUE(source && id);

  // Someone speaks among the others, then pauses: a window for the live words.
  auto spoken = speech(1.2);
  spoken.resize(spoken.size() + 16000 * 2, 0.0f);
  source->feed(audio::MeetingTrack::Others, spoken);
  source->feed(audio::MeetingTrack::You, std::vector<float>(spoken.size(), 0.0f));
  bool live = false;
  for (int i = 0; i < 100 && !live; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    main.sync([&] {
      auto t = store->transcript(*id);
      live = t && !t->paragraphs.empty();
    });
  }
  EXPECT_TRUE(live) << "live words reach the stored meeting";

  main.sync([&] { EXPECT_TRUE(services->perform("toggleMeeting")); });
  std::optional<Transcript> done;
  for (int i = 0; i < 400 && !done; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    main.sync([&] {
      auto t = store->transcript(*id);
      if (t && (t->status.kind == TranscriptStatus::Kind::Done || t->status.kind == TranscriptStatus::Kind::Failed))
        done = t;
    });
  }
  ASSERT_TRUE(done) << "the queue finished the meeting";
  EXPECT_EQ(done->status.kind, TranscriptStatus::Kind::Done) << done->status.failureText;
  EXPECT_FALSE(done->paragraphs.empty());
  EXPECT_EQ(done->paragraphs.front().speaker, Transcript::Speaker::Others);
  EXPECT_NEAR(done->duration, double(spoken.size()) / 16000, 0.01);
  EXPECT_TRUE(alerts.empty());
  main.sync([&] {
    services->fill(in);
    EXPECT_EQ(in.meeting, Phase::Idle);
    EXPECT_FALSE(panel);
  });

  main.sync([&] { services.reset(); });
  main.sync([&] { store->drained().wait(); });
  main.sync([&] { store.reset(); });
}

// A finished meeting filed into a project reaches the project's folder as Markdown once the changes
// have settled, and a deleted one leaves nothing in the projects.
TEST(MeetingServicesTest, FiledMeetingsAreCopiedIntoTheProjectsFolder) {
  TempDir dir;
  DorvuLogger::isQuiet = true;
  UserDefaults defaults(dir / "settings.json", dir / "managed.json");
  SerialQueue main("main");
  std::unique_ptr<TranscriptStore> store;
  std::vector<std::function<void()>> timers;
  MeetingServices::Options o;
  o.registry = std::make_shared<engines::TranscriptionEngineRegistry>();
  o.dataFolder = dir / "data";
  o.voicesKey = [] { return std::optional(crypto::SymmetricKey{}); };
  o.later = [&timers](double seconds, std::function<void()> work) {
    // The copies follow 2 s after the last change; the meetings' notes keep timers of their own.
    if (seconds == 2.0) timers.push_back(std::move(work));
  };
  std::unique_ptr<MeetingServices> services;
  main.sync([&] {
    store = std::make_unique<TranscriptStore>(
        TranscriptStore::Deps{main, dir / "store", [] { return std::optional(crypto::SymmetricKey{}); },
                              DorvuLogger::shared()},
        false);
    services = std::make_unique<MeetingServices>(main, defaults, std::move(o));
  });
  std::promise<void> loaded;
  main.sync([&] { store->whenLoaded([&] { loaded.set_value(); }); });
  loaded.get_future().wait();
  const auto folder = dir / "Sales";
  std::filesystem::create_directories(folder);
  Transcript t;
  t.title = "Budget review";
  t.status = TranscriptStatus{TranscriptStatus::Kind::Done, 0, 0, {}};
  t.paragraphs = {TranscriptParagraph{}};
  t.paragraphs[0].text = "Good morning.";
  main.sync([&] {
    services->attach(*store);
    ASSERT_TRUE(services->projects() && services->exporter() && services->voiceNaming());
    auto sales = services->projects()->create("Sales");
    services->projects()->setExportFolder(folder.string(), sales->id);
    store->save(t);
    services->projects()->file(t.id, sales->id);
    // Only the last of a burst of changes syncs.
    ASSERT_FALSE(timers.empty());
    auto due = std::move(timers);
    timers.clear();
    for (auto& work : due) work();
    // The copy is written on the exporter's own queue; this waits for it and records it.
    services->exporter()->finishWrites();
  });
  std::vector<std::string> copies;
  for (const auto& e : std::filesystem::directory_iterator(folder)) copies.push_back(e.path().filename().string());
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_TRUE(copies[0].ends_with(" Budget review.md")) << copies[0];

  main.sync([&] {
    store->remove(t.id);
    EXPECT_TRUE(services->projects()->projects(t.id).empty()) << "forgotten with the transcript";
    EXPECT_TRUE(services->projects()->exported().empty());
  });
  main.sync([&] { services.reset(); });
  main.sync([&] { store->drained().wait(); });
  main.sync([&] { store.reset(); });
}

// A meeting in a language whose speech model is missing asks first: declined, nothing records;
// accepted, the meeting starts with the model that is on its way.
TEST(MeetingServicesTest, AMeetingWaitsForTheAnswerAboutItsLanguagesModel) {
  TempDir dir;
  DorvuLogger::isQuiet = true;
  UserDefaults defaults(dir / "settings.json", dir / "managed.json");
  defaults.set("meetingFindSpeakers", false);
  SerialQueue main("main");
  std::unique_ptr<TranscriptStore> store;
  std::shared_ptr<FakeSource> source;
  std::vector<std::string> asked;
  bool accept = false;

  MeetingServices::Options o;
  o.registry = std::make_shared<engines::TranscriptionEngineRegistry>();
  o.registry->registerEngine(engines::WhisperModel::Provider::Sonvexa, std::make_shared<transcripts::StandInEngine>());
  o.makeSource = [&source](const audio::MeetingFiles& files) {
    source = std::make_shared<FakeSource>(files);
    return source;
  };
  o.isInstalled = [](const std::string& id) { return id == "revovuvavo"; };
  o.dictationBusy = [] { return false; };
  o.hooks.language = [] { return std::string("da"); };
  o.hooks.permission = [] { return audio::AudioCapturePermission::Status::Authorized; };
  o.hooks.alert = [](const std::string&, const std::string&) {};
  std::vector<std::string> fetched;
  o.hooks.downloads.offer = [](const std::string& language, const std::string&) {
    return std::optional<meeting::MeetingController::ModelOffer>(
        meeting::MeetingController::ModelOffer{"revovuvavo-" + language, "1.2 GB"});
  };
  o.hooks.downloads.downloading = [&](const std::string& id) {
    return std::find(fetched.begin(), fetched.end(), id) != fetched.end();
  };
  o.hooks.downloads.offerTexts = [](const std::string& language, const std::string&, const std::string&) {
    return std::pair<std::string, std::string>{"Download the model for " + language + "?", ""};
  };
  o.hooks.downloads.fetch = [&](const std::string& id, const std::string&) { fetched.push_back(id); };
  o.hooks.ask = [&](const std::string& message, const std::string&, const std::string& button, const std::string&) {
    asked.push_back(message + " [" + button + "]");
    return accept;
  };
  std::unique_ptr<MeetingServices> services;
  main.sync([&] {
    store = std::make_unique<TranscriptStore>(
        TranscriptStore::Deps{main, dir / "store", [] { return std::optional(crypto::SymmetricKey{}); },
                              DorvuLogger::shared()},
        false);
    services = std::make_unique<MeetingServices>(main, defaults, std::move(o));
  });
  std::promise<void> loaded;
  main.sync([&] { store->whenLoaded([&] { loaded.set_value(); }); });
  loaded.get_future().wait();
  main.sync([&] { services->attach(*store); });

  ui::StatusPanelInputs in;
  main.sync([&] { EXPECT_TRUE(services->perform("toggleMeeting")); });
  main.sync([&] {});
  main.sync([&] {
    services->fill(in);
    EXPECT_EQ(in.meeting, Phase::Idle);
  });
  EXPECT_EQ(asked, std::vector<std::string>{"Download the model for da? [Download and Record]"});
  EXPECT_FALSE(source) << "a declined model records nothing";
  EXPECT_TRUE(fetched.empty());

  accept = true;
  main.sync([&] { EXPECT_TRUE(services->perform("toggleMeeting")); });
  main.sync([&] {});
  main.sync([&] {
    services->fill(in);
    EXPECT_EQ(in.meeting, Phase::Recording);
  });
  EXPECT_TRUE(source);
  EXPECT_EQ(fetched, std::vector<std::string>{"revovuvavo-da"});
  // Stopping asks nothing.
  main.sync([&] { EXPECT_TRUE(services->perform("toggleMeeting")); });
  EXPECT_EQ(asked.size(), 2u);
  for (int i = 0; i < 200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    bool idle = false;
    main.sync([&] {
      services->fill(in);
      idle = in.meeting == Phase::Idle;
    });
    if (idle) break;
  }
  main.sync([&] { services.reset(); });
  main.sync([&] { store->drained().wait(); });
  main.sync([&] { store.reset(); });
}

// The meetings as the tray and the window reach them, with a store, a fake sound source and the
// stand-in engine; each test fills the options it needs first.
struct Meetings {
  TempDir dir;
  UserDefaults defaults{dir / "settings.json", dir / "managed.json"};
  SerialQueue main{"main"};
  std::unique_ptr<TranscriptStore> store;
  std::shared_ptr<FakeSource> source;
  MeetingServices::Options o;
  std::unique_ptr<MeetingServices> services;
  std::mutex lock;
  std::condition_variable changed;
  int changes = 0;
  // The sources made from here on hold their start or stop.
  bool holdStart = false, holdStop = false;

  Meetings() {
    DorvuLogger::isQuiet = true;
    defaults.set("meetingFindSpeakers", false);
    o.registry = std::make_shared<engines::TranscriptionEngineRegistry>();
    o.registry->registerEngine(engines::WhisperModel::Provider::Sonvexa,
                               std::make_shared<transcripts::StandInEngine>());
    o.makeSource = [this](const audio::MeetingFiles& files) {
      source = std::make_shared<FakeSource>(files);
      source->onStarted = [this] { noteChange(); };
      source->holdStart = holdStart;
      source->holdStop = holdStop;
      source->onHeld = [this] { noteChange(); };
      return source;
    };
    o.isInstalled = [](const std::string&) { return true; };
    o.dictationBusy = [] { return false; };
    o.hooks.language = [] { return std::string("sv"); };
    o.hooks.permission = [] { return audio::AudioCapturePermission::Status::Authorized; };
    o.hooks.alert = [](const std::string&, const std::string&) {};
    o.keepAwakeWhileTranscribing = [] { return std::function<void()>(); };
  }
  ~Meetings() {
    main.sync([&] { services.reset(); });
    // A live window still being recognised keeps its transcriber and posts its words to `main`:
    // it ends before `main` does (the program's end waits for them the same way).
    OutsideCalls::waitForAll(std::chrono::seconds(30));
    main.sync([&] { store->drained().wait(); });
    main.sync([&] { store.reset(); });
  }
  void attach() {
    main.sync([&] {
      store = std::make_unique<TranscriptStore>(
          TranscriptStore::Deps{main, dir / "store", [] { return std::optional(crypto::SymmetricKey{}); },
                                DorvuLogger::shared()},
          false);
      services = std::make_unique<MeetingServices>(main, defaults, std::move(o));
    });
    std::promise<void> loaded;
    main.sync([&] { store->whenLoaded([&] { loaded.set_value(); }); });
    loaded.get_future().wait();
    main.sync([&] {
      services->attach(*store);
      services->queue()->addObserver([this] { noteChange(); });
      services->queue()->onIdle = [this] { noteChange(); };
    });
  }
  // Wakes until(): something it may be waiting for has changed.
  void noteChange() {
    std::lock_guard l(lock);
    ++changes;
    changed.notify_all();
  }
  // Until `met` holds on the main queue, asked again after every change of the queue (and every
  // other noteChange()).
  bool until(const std::function<bool()>& met, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int seen = 0;
      {
        std::lock_guard l(lock);
        seen = changes;
      }
      bool ok = false;
      main.sync([&] { ok = met(); });
      if (ok) return true;
      std::unique_lock l(lock);
      if (!changed.wait_until(l, end, [&] { return changes != seen; })) return false;
    }
  }
  std::optional<Transcript> stored(const Uuid& id) {
    std::optional<Transcript> t;
    main.sync([&] { t = store->transcript(id); });
    return t;
  }
  // A meeting recorded from the tray: a second of someone speaking among the others, then quiet.
  // The session records once its source has answered the start, which may take more than a turn
  // of the main queue: the wait is for the recording itself.
  bool recording() {
    return until(
        [&] { return source && services->session()->state().kind == meeting::MeetingSession::State::Kind::Recording; },
        std::chrono::seconds(30));
  }
  Uuid recordAndStop(std::string_view action = "toggleMeeting") {
    main.sync([&] { EXPECT_TRUE(services->perform(action)); });
    EXPECT_TRUE(recording()) << "the meeting never started recording";
    std::optional<Uuid> id;
    main.sync([&] { id = services->session()->meetingID(); });
    EXPECT_TRUE(source && id);
    if (!source || !id) return {};
    auto spoken = speech(1.2);
    spoken.resize(spoken.size() + 16000 * 2, 0.0f);
    source->feed(audio::MeetingTrack::Others, spoken);
    source->feed(audio::MeetingTrack::You, std::vector<float>(spoken.size(), 0.0f));
    main.sync([&] { EXPECT_TRUE(services->perform(action)); });
    // The stop ends once the last live windows are in and the record is stored; a test that
    // ends sooner would take the main queue from under them.
    EXPECT_TRUE(until([&] { return services->session()->state().kind == Kind::Idle; })) << "the meeting never stopped";
    return *id;
  }
};

// A meeting stopped while the model of its language is still downloading waits in the queue,
// and is transcribed once the model has arrived.
TEST(MeetingServicesTest, AMeetingStoppedWhileItsModelDownloadsIsTranscribedWhenTheModelArrives) {
  std::atomic<bool> arrived{false};
  std::vector<std::string> fetched;
  Meetings m;
  m.o.isInstalled = [&](const std::string& id) { return id != "revovuvavo-da" || arrived; };
  m.o.hooks.language = [] { return std::string("da"); };
  m.o.hooks.downloads.offer = [&](const std::string& language,
                                  const std::string&) -> std::optional<meeting::MeetingController::ModelOffer> {
    if (arrived) return std::nullopt;
    return meeting::MeetingController::ModelOffer{"revovuvavo-" + language, "1.2 GB"};
  };
  m.o.hooks.downloads.downloading = [&](const std::string& id) {
    return !arrived && std::find(fetched.begin(), fetched.end(), id) != fetched.end();
  };
  m.o.hooks.downloads.fetch = [&](const std::string& id, const std::string&) { fetched.push_back(id); };
  m.o.hooks.ask = [](const std::string&, const std::string&, const std::string&, const std::string&) { return true; };
  m.attach();
  const Uuid id = m.recordAndStop();
  ASSERT_TRUE(m.until([&] {
    auto t = m.store->transcript(id);
    return t && t->status.kind != TranscriptStatus::Kind::Recording && !m.services->queue()->isWorking();
  }));
  auto waiting = m.stored(id);
  ASSERT_TRUE(waiting);
  EXPECT_EQ(waiting->status.kind, TranscriptStatus::Kind::Queued) << waiting->status.failureText;
  EXPECT_EQ(waiting->modelID, "revovuvavo-da");

  // The download ends: the models-changed notice reaches the meetings.
  arrived = true;
  m.main.sync([&] { m.services->modelsChanged(); });
  ASSERT_TRUE(m.until([&] {
    auto t = m.store->transcript(id);
    return t && (t->status.kind == TranscriptStatus::Kind::Done || t->status.kind == TranscriptStatus::Kind::Failed);
  }));
  auto done = m.stored(id);
  EXPECT_EQ(done->status.kind, TranscriptStatus::Kind::Done) << done->status.failureText;
  EXPECT_FALSE(done->paragraphs.empty());
}

// Whether the main queue runs a piece of work posted now within `bound`.
bool answersWithin(SerialQueue& main, std::chrono::milliseconds bound) {
  auto ran = std::make_shared<std::promise<void>>();
  auto done = ran->get_future();
  main.post([ran] { ran->set_value(); });
  return done.wait_for(bound) == std::future_status::ready;
}

// A meeting started while the sound server is there but stopped (SIGSTOP), before Dorvu ever
// reached it and again after a meeting was recorded on it: the window goes on answering, and
// the user is told that the sound server isn't answering. Running again, it records meetings.
TEST(MeetingServicesTest, AMeetingStartedWhileTheSoundServerIsStoppedHoldsNoWindowAndSaysWhy) {
  test::PulseDaemon sound;
  ASSERT_TRUE(sound.ready()) << "the test's own sound server did not start";
  ::setenv("PULSE_SERVER", sound.server().c_str(), 1);
  std::vector<std::string> alerts;  // on the main queue
  Meetings m;
  m.o.makeSource = {};  // the program's own: the sound server records
  m.o.hooks.alert = [&](const std::string& title, const std::string& text) {
    alerts.push_back(title + ": " + text);
    m.noteChange();
  };
  m.o.hooks.menuChanged = [&m] { m.noteChange(); };
  struct Resume {
    test::PulseDaemon& daemon;
    ~Resume() { daemon.resume(); }
  } resume{sound};
  m.attach();
  const auto is = [&m](Kind kind) { return [&m, kind] { return m.services->session()->state().kind == kind; }; };
  const auto seconds = std::chrono::seconds(20);

  for (const bool recordedBefore : {false, true}) {
    SCOPED_TRACE(recordedBefore ? "after a recorded meeting" : "before the first connection");
    if (recordedBefore) {
      sound.resume();
      m.main.sync([&] { EXPECT_TRUE(m.services->perform("toggleMeeting")); });
      ASSERT_TRUE(m.until(is(Kind::Recording), seconds)) << "the meeting did not record";
      m.main.sync([&] { EXPECT_TRUE(m.services->perform("toggleMeeting")); });
      ASSERT_TRUE(m.until(is(Kind::Idle), seconds));
    }
    sound.pause();
    size_t from = 0;
    m.main.sync([&] { from = alerts.size(); });
    m.main.post([&m] { EXPECT_TRUE(m.services->perform("toggleMeeting")); });
    EXPECT_TRUE(answersWithin(m.main, std::chrono::milliseconds(1000))) << "the start held the window";
    ASSERT_TRUE(m.until([&] { return alerts.size() > from; }, seconds)) << "the failed start said nothing";
    m.main.sync([&] {
      EXPECT_EQ(alerts[from], std::string("Can't record the meeting: ") + pulse::kNotAnsweringMessage.str());
    });
    EXPECT_TRUE(m.until(is(Kind::Idle), seconds));
  }
}

// A developer's feed that names a file that is not there is taken as no feed: the meeting records
// from the sound server as any other, and the setting is used up all the same.
TEST(MeetingServicesTest, AFeedOfAMissingFileFallsBackToTheSoundServer) {
  test::PulseDaemon sound;
  ASSERT_TRUE(sound.ready()) << "the test's own sound server did not start";
  ::setenv("PULSE_SERVER", sound.server().c_str(), 1);
  Meetings m;
  m.o.makeSource = {};  // the program's own
  m.o.developerHooks = true;
  std::vector<std::string> alerts;  // on the main queue
  m.o.hooks.alert = [&](const std::string& title, const std::string& text) {
    alerts.push_back(title + ": " + text);
    m.noteChange();
  };
  m.o.hooks.menuChanged = [&m] { m.noteChange(); };
  std::ofstream(m.dir / "you.wav") << "RIFF";
  m.defaults.set("debugMeetingFromFiles", (m.dir / "you.wav").string() + "|" + (m.dir / "others.wav").string());
  m.attach();
  const auto is = [&m](Kind kind) { return [&m, kind] { return m.services->session()->state().kind == kind; }; };
  m.main.sync([&] { EXPECT_TRUE(m.services->perform("toggleMeeting")); });
  EXPECT_TRUE(m.until([&] { return is(Kind::Recording)() || !alerts.empty(); }, std::chrono::seconds(20)));
  m.main.sync([&] {
    EXPECT_EQ(m.services->session()->state().kind, Kind::Recording) << testing::PrintToString(alerts);
    EXPECT_TRUE(alerts.empty()) << testing::PrintToString(alerts);
  });
  EXPECT_FALSE(m.defaults.contains("debugMeetingFromFiles")) << "the feed acts once, taken or not";
  m.main.sync([&] { EXPECT_TRUE(m.services->perform("toggleMeeting")); });
  EXPECT_TRUE(m.until(is(Kind::Idle), std::chrono::seconds(20)));
}

// A finished transcript is announced with its title and its words; the words, live and
// final, are spelt as the user's dictionary spells them.
TEST(MeetingServicesTest, AFinishedMeetingIsAnnouncedAndSpeltByTheDictionary) {
  std::vector<std::string> told;
  Meetings m;
  m.o.notify = [&](const std::string& title, const std::string& body) { told.push_back(title + ": " + body); };
  DictionaryEntry spelled;
  spelled.term = "word";
  spelled.replacement = "Wort";
  spelled.purpose = DictionaryEntry::Purpose::Spelling;
  m.o.dictionary = [spelled] { return std::vector<DictionaryEntry>{spelled}; };
  m.attach();
  m.main.sync([&] { EXPECT_TRUE(m.services->perform("toggleMeeting")); });
  ASSERT_TRUE(m.recording());
  std::optional<Uuid> id;
  m.main.sync([&] { id = m.services->session()->meetingID(); });
  ASSERT_TRUE(m.source && id);
  auto spoken = speech(1.2);
  spoken.resize(spoken.size() + 16000 * 2, 0.0f);
  m.source->feed(audio::MeetingTrack::Others, spoken);
  m.source->feed(audio::MeetingTrack::You, std::vector<float>(spoken.size(), 0.0f));
  // The live words arrive on their own thread; the stored meeting is looked at until they have.
  std::optional<Transcript> live;
  for (int i = 0; i < 400 && !(live && !live->paragraphs.empty()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    live = m.stored(*id);
  }
  ASSERT_TRUE(live && !live->paragraphs.empty());
  EXPECT_EQ(live->paragraphs[0].text, "Wort.");
  m.main.sync([&] { EXPECT_TRUE(m.services->perform("toggleMeeting")); });
  ASSERT_TRUE(m.until([&] {
    auto t = m.store->transcript(*id);
    return t && t->status.kind == TranscriptStatus::Kind::Done;
  }));
  const auto done = m.stored(*id);
  ASSERT_FALSE(done->paragraphs.empty());
  EXPECT_EQ(done->paragraphs[0].text, "Wort.");
  // The count's own form: "1 word", "2 words".
  EXPECT_EQ(told, std::vector<std::string>{"Transcript ready: Meeting \u00B7 " + std::to_string(done->wordCount()) +
                                           (done->wordCount() == 1 ? " word" : " words")});
}

// The dictionary lives on the main thread, and a meeting's recognition threads may outlive it at
// the program's end: the live text reads a copy taken on the main thread, and an entry added
// while the meeting runs spells the windows heard after it.
TEST(MeetingServicesTest, TheLiveTextReadsACopyOfTheDictionaryTakenOnTheMainThread) {
  // Made before the meetings, which stop watching as they end.
  std::atomic<int> askedOffMain{0};
  std::vector<DictionaryEntry> entries;  // the store's list, on main only
  std::function<void()> changed;
  Meetings m;
  m.o.dictionary = [&] {
    if (!m.main.isCurrent()) ++askedOffMain;
    return entries;
  };
  m.o.watchDictionary = [&](std::function<void()> told) -> std::function<void()> {
    changed = std::move(told);
    return [&] { changed = nullptr; };
  };
  m.attach();
  m.main.sync([&] { EXPECT_TRUE(m.services->perform("toggleMeeting")); });
  ASSERT_TRUE(m.recording());
  std::optional<Uuid> id;
  m.main.sync([&] { id = m.services->session()->meetingID(); });
  ASSERT_TRUE(m.source && id);
  auto spoken = speech(1.2);
  spoken.resize(spoken.size() + 16000 * 2, 0.0f);
  const std::vector<float> quiet(spoken.size(), 0.0f);
  // The live paragraphs' text, once it is other than `was`.
  auto liveText = [&](const std::string& was) {
    std::string text;
    for (int i = 0; i < 400 && (text.empty() || text == was); ++i) {
      if (i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
      text.clear();
      if (const auto live = m.stored(*id))
        for (const auto& p : live->paragraphs) text += p.text + " ";
    }
    return text;
  };
  m.source->feed(audio::MeetingTrack::Others, spoken);
  m.source->feed(audio::MeetingTrack::You, quiet);
  const std::string before = liveText({});
  ASSERT_FALSE(before.empty()) << "no live words came";
  EXPECT_EQ(before.find("Wort"), std::string::npos) << before;

  m.main.sync([&] {
    ASSERT_TRUE(changed) << "the meeting does not watch the dictionary";
    DictionaryEntry spelled;
    spelled.term = "word";
    spelled.replacement = "Wort";
    spelled.purpose = DictionaryEntry::Purpose::Spelling;
    changed();  // told before the change, as the store tells it
    entries.push_back(spelled);
  });
  m.source->feed(audio::MeetingTrack::Others, spoken);
  m.source->feed(audio::MeetingTrack::You, quiet);
  const std::string after = liveText(before);
  EXPECT_NE(after.find("Wort"), std::string::npos) << after;
  EXPECT_EQ(askedOffMain.load(), 0) << "the dictionary was asked off the main thread";
  m.main.sync([&] { EXPECT_TRUE(m.services->perform("toggleMeeting")); });
  EXPECT_TRUE(m.until([&] { return m.services->session()->state().kind == Kind::Idle; }, std::chrono::seconds(20)));
}

// Says the same words over whatever it hears, at the times of the speech.
class SaysWords final : public transcripts::StandInEngine {
 public:
  explicit SaysWords(std::string text) : m_text(std::move(text)) {}
  Result<std::vector<TimedWord>> transcribeTimed(const std::vector<float>& samples, const engines::WhisperModel& model,
                                                 const std::string& language,
                                                 const std::vector<DictionaryEntry>& dictionary) override {
    auto heard = StandInEngine::transcribeTimed(samples, model, language, dictionary);
    if (!heard || heard->empty()) return heard;
    return TranscriptWords::spreadByLength(TranscriptWords::splitWords(m_text), heard->front().start,
                                           heard->back().end);
  }

 private:
  std::string m_text;
};

// The spelling entries write a name over its misspellings, live and in the final words, but the
// system's dictionary keeps the ordinary words that share their letters.
TEST(MeetingServicesTest, AMeetingsWordsKeepTheOrdinaryWordsASpellingEntrySharesItsLettersWith) {
  Meetings m;
  m.o.registry->registerEngine(engines::WhisperModel::Provider::Sonvexa,
                               std::make_shared<SaysWords>("the notion of time came from github."));
  m.o.hooks.language = [] { return std::string("en"); };
  std::vector<DictionaryEntry> entries;
  for (const char* term : {"Notion", "GitHub"}) {
    DictionaryEntry e;
    e.term = term;
    e.purpose = DictionaryEntry::Purpose::Spelling;
    entries.push_back(e);
  }
  m.o.dictionary = [entries] { return entries; };
  m.attach();
  m.main.sync([&] { EXPECT_TRUE(m.services->perform("toggleMeeting")); });
  ASSERT_TRUE(m.recording());
  std::optional<Uuid> id;
  m.main.sync([&] { id = m.services->session()->meetingID(); });
  ASSERT_TRUE(m.source && id);
  auto spoken = speech(1.2);
  spoken.resize(spoken.size() + 16000 * 2, 0.0f);
  m.source->feed(audio::MeetingTrack::Others, spoken);
  m.source->feed(audio::MeetingTrack::You, std::vector<float>(spoken.size(), 0.0f));
  std::optional<Transcript> live;
  for (int i = 0; i < 400 && !(live && !live->paragraphs.empty()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    live = m.stored(*id);
  }
  ASSERT_TRUE(live && !live->paragraphs.empty());
  EXPECT_EQ(live->paragraphs[0].text, "the notion of time came from GitHub.");
  m.main.sync([&] { EXPECT_TRUE(m.services->perform("toggleMeeting")); });
  ASSERT_TRUE(m.until([&] {
    auto t = m.store->transcript(*id);
    return t && t->status.kind == TranscriptStatus::Kind::Done;
  }));
  const auto done = m.stored(*id);
  ASSERT_FALSE(done->paragraphs.empty());
  EXPECT_EQ(done->paragraphs[0].text, "the notion of time came from GitHub.");
}

// Every way of deleting a recorded meeting takes its entry out of the program's calendar; a file
// has none.
TEST(MeetingServicesTest, DeletingAMeetingRemovesItsCalendarEntry) {
  Meetings m;
  // The program's calendar is the file in the data folder here: no calendar service answers.
  ::setenv("DORVU_ROOT", m.dir.path().c_str(), 1);
  SerialQueue entries("app.dorvu.calendar-entry");
  const auto remove = calendarEntryRemoval(m.defaults, entries);
  std::vector<Uuid> removed;
  m.o.removeCalendarEntry = [&](const Transcript& t) {
    removed.push_back(t.id);
    remove(t);
  };
  m.attach();
  Transcript a, b, file;
  for (Transcript* t : {&a, &b}) {
    t->title = "Budget review";
    t->source = TranscriptSource::meeting();
    t->status = TranscriptStatus{TranscriptStatus::Kind::Done};
    t->duration = 600;
    ASSERT_TRUE(meeting::UserCalendars(calendarOptions(m.defaults)).addEntry(*t));
    ASSERT_TRUE(meeting::UserCalendars(calendarOptions(m.defaults)).entry(*t));
  }
  file.source.file = TranscriptSource::File{"/tmp/talk.wav", std::nullopt, false};
  file.status = TranscriptStatus{TranscriptStatus::Kind::Done};
  m.main.sync([&] {
    for (const auto& t : {a, b, file}) m.store->save(t);
    m.store->remove(a.id);                  // the detail screen's delete
    EXPECT_TRUE(m.store->removeNow(b.id));  // the list's delete and the short-recordings clean-up
    EXPECT_TRUE(m.store->removeNow(file.id));
  });
  EXPECT_EQ(removed, (std::vector<Uuid>{a.id, b.id}));
  entries.waitIdle();
  for (const auto& t : {a, b}) EXPECT_FALSE(meeting::UserCalendars(calendarOptions(m.defaults)).entry(t));
}

// An English user's own whisper.cpp model, chosen for dictation, records and transcribes meetings
// too: nothing is offered, the meeting starts, and it is heard with that model.
TEST(MeetingServicesTest, AHandPlacedWhisperModelRecordsMeetings) {
  Meetings m;
  const engines::ModelLocations locations{m.dir / "models", {}};
  test::writeWhisperCppFile(locations.modelsFolder / "ggml-base.en.bin");
  m.o.registry = std::make_shared<engines::TranscriptionEngineRegistry>();
  m.o.registry->registerEngine(engines::WhisperModel::Provider::WhisperLocal,
                               std::make_shared<transcripts::StandInEngine>());
  m.o.registry->findHandPlacedIn(locations);
  m.o.isInstalled = [locations](const std::string& id) { return locations.isInstalled(id); };
  std::vector<std::string> alerts;
  m.o.hooks.alert = [&](const std::string& message, const std::string& text) { alerts.push_back(message + text); };
  m.o.hooks.language = [] { return std::string("en"); };
  m.defaults.set("whisperModel", std::string("base.en"));
  m.attach();
  const Uuid id = m.recordAndStop();
  EXPECT_TRUE(alerts.empty()) << alerts.front();
  ASSERT_TRUE(m.until([&] {
    auto t = m.store->transcript(id);
    return t && (t->status.kind == TranscriptStatus::Kind::Done || t->status.kind == TranscriptStatus::Kind::Failed);
  }));
  const auto done = m.stored(id);
  EXPECT_EQ(done->modelID, "base.en");
  EXPECT_EQ(done->status.kind, TranscriptStatus::Kind::Done) << done->status.failureText;
  EXPECT_FALSE(done->paragraphs.empty());
  // Its exports name the model by its file, as the Speech Models page does.
  const std::string md =
      TranscriptExporter::markdown(*done, false, std::nullopt, std::nullopt, transcriptExportServices());
  EXPECT_NE(md.find("\n- Model: base.en\n"), std::string::npos) << md.substr(0, 300);
}

// A meeting that waits for a notes model is taken up once one is installed, not at the next
// launch.
TEST(MeetingServicesTest, AMeetingWaitingForANotesModelIsTakenUpWhenOneIsInstalled) {
  Meetings m;
  ::setenv("DORVU_ROOT", m.dir.path().c_str(), 1);
  Transcript t;
  t.title = "Budget review";
  t.source = TranscriptSource::meeting();
  t.status = TranscriptStatus{TranscriptStatus::Kind::Done};
  t.language = "en";
  t.duration = 600;
  t.autoNotes = AutoNotesState{AutoNotesState::Kind::Pending};
  std::string words;
  for (int i = 0; i < 40; ++i) words += "We agreed on the budget today. ";
  TranscriptParagraph p;
  p.text = words;
  p.end = 600;
  t.paragraphs = {p};
  m.attach();
  auto looked = [&] {
    auto& runner = m.services->notes()->autoNotes();
    auto stored = m.store->transcript(t.id);
    return runner.writing() == t.id || runner.waiting().count(t.id) ||
           (stored && stored->autoNotes && stored->autoNotes->kind != AutoNotesState::Kind::Pending);
  };
  m.main.sync([&] {
    m.store->save(t);
    m.services->notes()->autoNotes().review();
    EXPECT_FALSE(looked()) << "no notes model: nothing is written";
  });
  // The notes model arrives, as its store installs it.
  const auto model = engines::LocalModel::catalogue().front();
  std::filesystem::create_directories(engines::LocalModelStore::standardFolder());
  std::ofstream(engines::LocalModelStore::standardFolder() / model.fileName) << "GGUF";
  m.defaults.set("localNotesModelID", model.id);
  m.main.sync([&] {
    m.services->modelsChanged();
    EXPECT_TRUE(looked()) << "the waiting meeting is reviewed";
  });
}

// A file's pieces wait while a meeting records, and go on once it has stopped.
TEST(MeetingServicesTest, AFileWaitsWhileAMeetingRecords) {
  Meetings m;
  m.attach();
  const auto file = m.dir / "talk.wav";
  {
    auto w = audio::FloatWavWriter::create(file);
    ASSERT_TRUE(w);
    auto spoken = speech(1.2);
    spoken.resize(spoken.size() + 16000, 0.0f);
    (void)(*w)->write(spoken);
    (*w)->close();
  }
  m.main.sync([&] {
    EXPECT_TRUE(m.services->perform("toggleMeeting"));
    m.services->queue()->dictationPoll = 0.01;
  });
  ASSERT_TRUE(m.recording());
  std::vector<Uuid> ids;
  m.main.sync([&] { ids = m.services->queue()->enqueue({file}, "sv", "revovuvavo", {}); });
  ASSERT_TRUE(m.until([&] { return m.services->queue()->waitingForRecording(); }));
  EXPECT_TRUE(m.stored(ids[0])->paragraphs.empty()) << "no piece while the meeting records";
  m.main.sync([&] { EXPECT_TRUE(m.services->perform("toggleMeeting")); });
  ASSERT_TRUE(m.until([&] {
    auto t = m.store->transcript(ids[0]);
    return t && t->status.kind == TranscriptStatus::Kind::Done;
  }));
}

// The tray's, the status panel's and the shortcut's toggle stop reading aloud before the meeting
// starts; the main window's leaves the reading alone and opens the live transcript.
TEST(MeetingServicesTest, TheTraysToggleStopsReadingAloudAndTheWindowsOpensTheLiveTranscript) {
  struct Case {
    const char* action;
    int stops;
    bool shown;
  };
  for (const Case& c : {Case{"toggleMeeting", 2, false}, Case{"toggleMeetingFromWindow", 0, true}}) {
    SCOPED_TRACE(c.action);
    // Before the meetings: their hooks may still be called while they wind down.
    int stops = 0;
    std::vector<Uuid> shown;
    Meetings m;
    m.o.stopReadingAloud = [&] { ++stops; };
    m.o.hooks.showTranscript = [&](const Uuid& id) { shown.push_back(id); };
    m.attach();
    const Uuid id = m.recordAndStop(c.action);
    EXPECT_EQ(stops, c.stops);
    EXPECT_EQ(shown, c.shown ? std::vector<Uuid>{id} : std::vector<Uuid>{});
  }
}

// "live" shows the running meeting's transcript; with no meeting running it opens the page of
// meetings, nothing selected.
TEST(MeetingServicesTest, LiveWithoutAMeetingOpensTheTranscribePage) {
  int opened = 0;
  std::vector<Uuid> shown;
  Meetings m;
  m.o.openTranscribePage = [&] { ++opened; };
  m.o.hooks.showTranscript = [&](const Uuid& id) { shown.push_back(id); };
  m.attach();
  m.main.sync([&] { EXPECT_TRUE(m.services->perform("live")); });
  EXPECT_EQ(opened, 1);
  EXPECT_TRUE(shown.empty());

  m.main.sync([&] { EXPECT_TRUE(m.services->perform("toggleMeeting")); });
  ASSERT_TRUE(m.recording());
  std::optional<Uuid> id;
  m.main.sync([&] {
    id = m.services->session()->meetingID();
    EXPECT_TRUE(m.services->perform("live"));
  });
  ASSERT_TRUE(id);
  EXPECT_EQ(shown, std::vector<Uuid>{*id});
  EXPECT_EQ(opened, 1) << "a running meeting's transcript opens instead";
  m.main.sync([&] { EXPECT_TRUE(m.services->perform("toggleMeeting")); });
}

// Notes written on this computer wait while a meeting records; a meeting still starting or already
// stopping does not hold them.
TEST(MeetingServicesTest, NotesWaitWhileAMeetingRecordsNotWhileItStartsOrStops) {
  Meetings m;
  m.holdStart = m.holdStop = true;
  m.attach();
  auto kindIs = [&](Kind kind) { return m.services->session()->state().kind == kind; };
  bool busy = true;
  m.main.sync([&] { busy = m.services->busy(); });
  EXPECT_FALSE(busy) << "idle";

  m.main.sync([&] { EXPECT_TRUE(m.services->perform("toggleMeeting")); });
  ASSERT_TRUE(m.until([&] { return m.source && m.source->heldStart && kindIs(Kind::Starting); }));
  m.main.sync([&] { busy = m.services->busy(); });
  EXPECT_FALSE(busy) << "starting";

  m.main.sync([&] { std::exchange(m.source->heldStart, {})(); });
  ASSERT_TRUE(m.recording());
  m.main.sync([&] { busy = m.services->busy(); });
  EXPECT_TRUE(busy) << "recording";

  m.main.sync([&] { EXPECT_TRUE(m.services->perform("toggleMeeting")); });
  ASSERT_TRUE(m.until([&] { return m.source->heldStop && kindIs(Kind::Stopping); }));
  m.main.sync([&] { busy = m.services->busy(); });
  EXPECT_FALSE(busy) << "stopping";
  m.main.sync([&] { std::exchange(m.source->heldStop, {})(); });
  ASSERT_TRUE(m.until([&] { return kindIs(Kind::Idle); }));
}

}  // namespace
}  // namespace dorvu::app
