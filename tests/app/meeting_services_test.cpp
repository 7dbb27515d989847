// A meeting started from the tray's action: recorded (by a fake sound source), live words from
// the registry's engine, stopped by the same action, then transcribed by the queue and filed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <thread>

#include "app/meeting_services.h"
#include "audio/float_wav_writer.h"
#include "platform/serial_queue.h"
#include "platform/user_defaults.h"
#include "storage/dorvu_logger.h"
#include "storage/project_exporter.h"
#include "storage/project_library.h"
#include "storage/transcript_store.h"
#include "support/temp_dir.h"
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
  void start(std::function<void(std::optional<Error>)> completion) override { completion(std::nullopt); }
  void stop(std::function<void(double)> completion) override {
    for (const auto& [file, track] : {std::pair{files.you, &you}, std::pair{files.others, &others}}) {
      auto w = audio::FloatWavWriter::create(file);
      if (w) {
        (void)(*w)->write(*track);
        (*w)->close();
      }
    }
    completion(double(others.size()) / 16000);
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

}  // namespace
}  // namespace dorvu::app
