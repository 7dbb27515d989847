/*
 * Drives the two debug replay entry points, one that transcribes a wav file and one that plays it
 * through the live decoder, and checks them almost wholly through the lines they log. A fresh
 * world per scenario supplies fake engines, a settings file in a temporary folder and a scheduler
 * whose clock moves only when a test advances it, so waits of minutes finish at once. The usual
 * order is to set the model, the fake text and the installed flag, start the replay, advance the
 * clock, then read the log and the files the engines received.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "audio/float_wav_writer.h"
#include "dictation/debug_replay.h"
#include "dictation_fakes.h"
#include "support/whisper_cpp_file.h"

namespace dorvu::dictation::test {
namespace {

// The callbacks handed to the services capture this object, so it has to stay where it was built
// and outlive any work still queued. The folder is declared before the settings because their path
// is built from it.
struct ReplayWorld {
  dorvu::test::TempDir dir;
  UserDefaults defaults{dir / "settings.json", {}};
  FakeScheduler main;
  std::shared_ptr<FakeEngine> whisper = std::make_shared<FakeEngine>(true);
  std::shared_ptr<FakeEngine> parakeet = std::make_shared<FakeEngine>(false);
  engines::TranscriptionEngineRegistry registry;
  std::vector<std::pair<LogLevel, std::string>> lines;
  // Answers the installed question for every model id, and is read at the moment of asking, so a
  // test can change it while a replay is waiting.
  bool installed = true;
  std::shared_ptr<DebugReplayServices> services;

  ReplayWorld() {
    registry.registerEngine(engines::WhisperModel::Provider::WhisperLocal, whisper);
    registry.registerEngine(engines::WhisperModel::Provider::Sonvexa, parakeet);
    services = std::make_shared<DebugReplayServices>(
        DebugReplayServices{main, defaults, [this](LogLevel l, const std::string& m) { lines.emplace_back(l, m); },
                            registry, [this](const std::string&) { return installed; },
                            [](const std::string&) { return std::vector<DictionaryEntry>{}; }, dir.path()});
  }
  // The rate becomes part of the name, which is why expected log lines mention in-16000.wav. A
  // second call with the same rate in one world would reuse the same path. The length in seconds
  // is samples over rate: 1600 at 16000 Hz is 0.1 s.
  std::filesystem::path wav(int rate, size_t samples) {
    const auto path = dir / ("in-" + std::to_string(rate) + ".wav");
    auto w = audio::FloatWavWriter::create(path, rate);
    EXPECT_TRUE(w);
    (void)(*w)->write(std::vector<float>(samples, 0.1f));
    (*w)->close();
    return path;
  }
  // Counts matching lines, not matches: a line holding the part twice adds one. An expected 1
  // therefore also proves that a message was not repeated.
  int count(const std::string& part) const {
    return int(
        std::count_if(lines.begin(), lines.end(), [&](auto& l) { return l.second.find(part) != std::string::npos; }));
  }
  // Level and whole text must both be equal, unlike the substring search above.
  bool logged(LogLevel level, const std::string& line) const {
    return std::any_of(lines.begin(), lines.end(), [&](auto& l) { return l.first == level && l.second == line; });
  }
  std::string all() const {
    std::string out;
    for (auto& [l, s] : lines) out += s + "\n";
    return out;
  }
};

TEST(DebugTranscribeFile, WaitsForTheModelThenTranscribesACopyAndLogsTheText) {
  ReplayWorld w;
  w.installed = false;
  w.parakeet->text = std::string("första raden\nandra");
  const auto file = w.wav(16000, 1600);
  debugTranscribeFile(w.services, file);
  w.main.advance(10);
  // Ten simulated seconds of waiting leave a single notice, so the wait must not log each time it
  // looks again.
  EXPECT_EQ(w.count("waiting for revovuvavo to finish installing"), 1) << w.all();
  EXPECT_TRUE(w.parakeet->files.empty());
  w.installed = true;
  // Two more seconds must be enough for the waiting replay to notice the change.
  w.main.advance(2);
  // Stops the test here on a mismatch, since the next checks index the first element.
  ASSERT_EQ(w.parakeet->files.size(), 1u) << w.all();
  EXPECT_NE(w.parakeet->files[0], file) << "a copy is transcribed, never the file itself";
  EXPECT_TRUE(w.parakeet->files[0].filename().string().starts_with("debug-transcribe-"));
  EXPECT_TRUE(w.logged(LogLevel::Info,
                       "debugTranscribeFile: in-16000.wav → model revovuvavo, language sv, engine fake parakeet"))
      << w.all();
  // The line break is shown as a visible mark so that the text stays on one log line.
  EXPECT_EQ(w.count("chars → \"första raden ⏎ andra\""), 1) << w.all();
  // The count is of the original text: 12 for the first line, 1 for the break and 5 for the last
  // word make 18. In UTF-8 the ö takes two bytes, so a byte count would give 19.
  EXPECT_EQ(w.count(", 18 chars"), 1) << "characters, not bytes";
}

TEST(DebugTranscribeFile, GivesUpAfterThreeMinutesAndReportsEngineFailures) {
  {
    ReplayWorld w;
    w.installed = false;
    debugTranscribeFile(w.services, w.wav(16000, 160));
    // Runs well past the three-minute limit, so the single error also shows that nothing keeps
    // polling afterwards.
    w.main.advance(400);
    EXPECT_TRUE(w.logged(LogLevel::Error, "debugTranscribeFile: revovuvavo never became available")) << w.all();
    EXPECT_EQ(w.count("never became available"), 1);
  }
  {
    ReplayWorld w;
    // The installed flag stays true, so the replay gets past the wait and the failure comes from
    // the registry's lookup.
    w.defaults.set("whisperModel", "no-such-model");
    debugTranscribeFile(w.services, w.wav(16000, 160));
    w.main.drain();
    EXPECT_TRUE(w.logged(LogLevel::Error, "TranscriptionEngineRegistry: 'no-such-model' is not a known model"))
        << w.all();
    EXPECT_EQ(w.count("kept audio for recovery: debug-transcribe-"), 1);
    EXPECT_EQ(w.count("debugTranscribeFile: 0 ms → failed: "), 1) << w.all();
  }
  {
    ReplayWorld w;
    debugTranscribeFile(w.services, w.dir / "missing.wav");
    // Checked without advancing the clock: a failed copy has to be reported before the call
    // returns.
    EXPECT_EQ(w.count("debugTranscribeFile: could not copy "), 1) << w.all();
  }
}

// A whisper.cpp file put in the models folder by hand is found as a dictation finds it, and
// transcribes in the language the model is made for; a file that is no such model says why.
TEST(DebugTranscribeFile, AHandPlacedModelIsFoundAsADictationFindsIt) {
  struct Case {
    const char* id;
    bool model;  // laid out as a whisper.cpp model
    const char* line;
  };
  const std::vector<Case> cases{
      {"base.en", true, "debugTranscribeFile: in-16000.wav → model base.en, language en, engine fake whisper"},
      {"notes", false,
       "TranscriptionEngineRegistry: ggml-notes.bin: This file is not a whisper.cpp model: it does not begin the way a "
       "ggml model file does."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    ReplayWorld w;
    // The folder is named before the model is put there, so the lookup must see files that arrive
    // later.
    w.registry.findHandPlacedIn(engines::ModelLocations{w.dir / "models", {}});
    dorvu::test::placeHandModel(w.dir / "models", c.id, c.model);
    w.defaults.set("whisperModel", std::string(c.id));
    w.whisper->text = std::string("hello");
    debugTranscribeFile(w.services, w.wav(16000, 1600));
    w.main.drain();
    EXPECT_EQ(w.count("is not a known model"), 0) << w.all();
    if (c.model) {
      EXPECT_TRUE(w.logged(LogLevel::Info, c.line)) << w.all();
      // The settings are otherwise untouched, and the first test shows they give sv, so en has to
      // come from the model.
      ASSERT_EQ(w.whisper->languages, std::vector<std::string>{"en"}) << w.all();
      EXPECT_EQ(w.count("5 chars → \"hello\""), 1) << w.all();
    } else {
      EXPECT_TRUE(w.logged(LogLevel::Error, c.line)) << w.all();
      // The registry turns the file down before an engine is handed any audio.
      EXPECT_TRUE(w.whisper->files.empty());
      EXPECT_EQ(w.count("debugTranscribeFile: 0 ms → failed: "), 1) << w.all();
    }
  }
}

TEST(DebugLiveReplay, RefusesWhisperModelsAndFilesThatAreNot16kHz) {
  {
    ReplayWorld w;
    w.defaults.set("whisperModel", "kb-medium");
    auto host = std::make_shared<LiveReplayHost>();
    int asked = 0;
    host->liveDecoder = [&]() -> std::optional<engines::LiveDecoder> { return ++asked, std::nullopt; };
    replayLiveFile(w.services, host, w.wav(16000, 160));
    w.main.advance(10);
    EXPECT_TRUE(w.logged(LogLevel::Error, "debugLiveNotchFile: active model kb-medium is not a Parakeet model"));
    EXPECT_EQ(asked, 0) << "no retries";
  }
  {
    ReplayWorld w;
    auto host = std::make_shared<LiveReplayHost>();
    // A working decoder is offered so that the sample rate is the only ground for refusal.
    host->liveDecoder = []() -> std::optional<engines::LiveDecoder> {
      return engines::LiveDecoder([](const std::vector<float>&, std::stop_token) -> Result<engines::LiveDecoded> {
        return engines::LiveDecoded{};
      });
    };
    const auto file = w.wav(44100, 441);
    replayLiveFile(w.services, host, file);
    EXPECT_TRUE(w.logged(LogLevel::Error, "debugLiveNotchFile: " + file.string() + " is not a readable 16 kHz wav"))
        << w.all();
  }
  {
    ReplayWorld w;  // the model never loads: warmed every 2 s, given up after a minute
    auto host = std::make_shared<LiveReplayHost>();
    int warmed = 0;
    host->liveDecoder = [] { return std::optional<engines::LiveDecoder>{}; };
    host->warmUp = [&] { ++warmed; };
    replayLiveFile(w.services, host, w.wav(16000, 160));
    w.main.advance(120);
    // One call every 2 s for 60 s makes 30. The clock ran for 120 s, so carrying on past the limit
    // would show as a higher count.
    EXPECT_EQ(warmed, 30);
    EXPECT_TRUE(w.logged(LogLevel::Error, "debugLiveNotchFile: live text unavailable (notch? model loaded?)"));
  }
}

// At the end of a replay the final live pass is compared with the samples of one copy of the file,
// which then goes, and another copy is transcribed in full.
TEST(DebugLiveReplay, TheFinalPassIsComparedWithOneCopyAndAnotherIsTranscribed) {
  ReplayWorld w;
  auto host = std::make_shared<LiveReplayHost>();
  host->liveDecoder = []() -> std::optional<engines::LiveDecoder> {
    return engines::LiveDecoder([](const std::vector<float>&, std::stop_token) -> Result<engines::LiveDecoded> {
      return engines::LiveDecoded{"hej", {0.5}, {0.1}};
    });
  };
  host->scheduling.queue = &w.main;
  // Decoding runs inline and time comes from the fake scheduler, so the whole replay plays out on
  // this thread inside the advance below.
  host->scheduling.runDecode = [](std::function<void()> job) { job(); };
  host->scheduling.now = [&w] { return w.main.now(); };
  host->scheduling.ownTimer = false;
  host->scheduling.after = [&w](double seconds, std::function<void()> work) { w.main.after(seconds, std::move(work)); };
  host->scheduling.log = [](LogLevel, const std::string&) {};
  // The same word as the live decoder gives, which the identical text check at the end depends on.
  w.parakeet->text = std::string("hej");
  const auto file = w.wav(16000, 1600);
  replayLiveFile(w.services, host, file);
  w.main.advance(30);
  ASSERT_EQ(w.parakeet->files.size(), 1u) << w.all();
  EXPECT_TRUE(w.parakeet->files[0].filename().string().starts_with("reuse-b-")) << w.parakeet->files[0];
  // This folder is also the one given to the services for their files, so leftover copies would
  // show up here. The source recording stays, but its name does not match.
  for (const auto& entry : std::filesystem::directory_iterator(w.dir.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("reuse-")) << entry.path() << " was left behind";
  }
  EXPECT_EQ(w.count("debugLiveNotchFile: reuse applies"), 1) << w.all();
  EXPECT_EQ(w.count("identical text: true"), 1) << w.all();
}

TEST(DebugLiveReplay, TheResultLineSaysWhetherTheLivePassWouldHaveBeenReused) {
  dorvu::test::TempDir dir;
  const auto temp = dir / "debug-live-x.wav";
  std::ofstream(temp) << "x";
  engines::FinalPass pass{{}, "hej", 0.2345, true};
  // The full pass is given in milliseconds, the wait and the decode in seconds. Fractions are cut,
  // not rounded: 812.9 prints as 812, 0.0419 s as 41 and 0.2345 s as 234.
  LiveReplayOutcome o{std::string("hej"), temp, std::string("hej"), pass, 812.9, 0.0419};
  EXPECT_EQ(logLiveReplayLine(o),
            "debugLiveNotchFile: reuse applies (last live pass, waited 41 ms, decode 234 ms); full pass 812 ms; "
            "identical text: true");
  // Writing the line also deletes the temporary copy.
  EXPECT_FALSE(std::filesystem::exists(temp));
  // The same path is passed again although the file is gone, so a missing copy must be tolerated.
  // With no final pass the decode time prints as 0, and a failed transcription never counts as
  // identical text.
  LiveReplayOutcome failed{Unexpected{engines::unknownModelError("x")}, temp, std::nullopt, std::nullopt, 5, 2.0};
  EXPECT_EQ(logLiveReplayLine(failed),
            "debugLiveNotchFile: reuse not applicable (closing pass, waited 2000 ms, decode 0 ms); full pass 5 ms; "
            "identical text: false");
}

}  // namespace
}  // namespace dorvu::dictation::test
