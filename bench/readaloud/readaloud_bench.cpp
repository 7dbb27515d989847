// Time to the first sound of reading a 200-word selection aloud: from the reading's start to the
// moment its first audio is handed to the sound server's stream, through the whole reading
// controller (plan, spoken form, voice, resampling, player). The system voice (eSpeak NG) and
// Kokoro over bundles of known output: tiny, and with stages of the real model's size (82 M
// parameters). The voices are loaded before the clock starts.
//
// Kokoro streams: from a whole sentence it speaks a first piece of at most
// KokoroManager::kFirstPieceScalars phonemes, cut at a clause break, just as the reading cuts
// its first piece, so for the selection's first sentence both first pieces are the same clause
// and the cut gains nothing with it. What the reading's cut buys shows with a voice that makes
// each piece whole before any of it plays: the pairs below time both.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "kokoro_test_bundles.h"
#include "platform/language/language_recognizer.h"
#include "platform/pulse/pulse_client.h"
#include "platform/user_defaults.h"
#include "readaloud/local_voice.h"
#include "readaloud/read_aloud_controller.h"
#include "readaloud/read_aloud_player.h"
#include "speech/foundation/app_logger.h"
#include "speech/tts/kokoro/kokoro_manager.h"
#include "speech/tts/kokoro/kokoro_model_store.h"
#include "speech/tts/synthesis/engine_adapters.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace dorvu;
using namespace dorvu::readaloud;
using Clock = std::chrono::steady_clock;

// A sound server that only notes when a stream first hears of sound.
class FirstSound final : public pulse::PulseClient {
 public:
  class Stream final : public pulse::PlaybackStream {
   public:
    explicit Stream(FirstSound* owner) : m_owner(owner) {}
    void setPaused(bool) override {}
    double rateHz() const override { return 24000; }
    void kick() override { m_owner->heard(); }

   private:
    FirstSound* m_owner;
  };
  void reset() {
    std::lock_guard g(m_lock);
    m_at.reset();
  }
  Clock::time_point wait() {
    std::unique_lock g(m_lock);
    m_cv.wait(g, [&] { return m_at.has_value(); });
    return *m_at;
  }
  void heard() {
    std::lock_guard g(m_lock);
    if (!m_at) m_at = Clock::now();
    m_cv.notify_all();
  }
  Result<std::unique_ptr<pulse::PlaybackStream>> openPlayback(const pulse::PlaybackOptions&,
                                                              pulse::PlaybackCallbacks) override {
    return std::unique_ptr<pulse::PlaybackStream>(new Stream(this));
  }
  Result<std::vector<pulse::DeviceInfo>> sources() override { return std::vector<pulse::DeviceInfo>{}; }
  Result<std::vector<pulse::DeviceInfo>> sinks() override { return std::vector<pulse::DeviceInfo>{}; }
  Result<std::string> defaultSourceName() override { return std::string(); }
  Result<std::string> defaultSinkName() override { return std::string(); }
  Result<std::vector<pulse::SoundUser>> soundUsers() override { return std::vector<pulse::SoundUser>{}; }
  Result<std::vector<pulse::SinkInput>> sinkInputs() override { return std::vector<pulse::SinkInput>{}; }
  Result<std::vector<pulse::ModuleInfo>> modules() override { return std::vector<pulse::ModuleInfo>{}; }
  Result<uint32_t> loadModule(const std::string&, const std::string&) override { return uint32_t(0); }
  Result<void> unloadModule(uint32_t) override { return {}; }
  Result<void> moveSinkInput(uint32_t, const std::string&) override { return {}; }
  Result<std::unique_ptr<pulse::CaptureStream>> openCapture(const std::string&, pulse::CaptureCallbacks) override {
    return fail(pulse::PulseError::NotConnected, "no capture");
  }
  uint64_t subscribe(std::function<void(const pulse::ServerEvent&)>) override { return 1; }
  void unsubscribe(uint64_t) override {}

 private:
  std::mutex m_lock;
  std::condition_variable m_cv;
  std::optional<Clock::time_point> m_at;
};

class Folder final : public sonvexa::tts::KokoroAssetSource {
 public:
  explicit Folder(fs::path models) : m_models(std::move(models)) {}
  sonvexa::Result<fs::path> ensureModels(sonvexa::tts::KokoroVariant, const std::optional<fs::path>&) override {
    return m_models / "kokoro-82m-coreml/ANE";
  }
  sonvexa::Result<fs::path> ensureVoicePack(const std::string& voice, const fs::path& repo,
                                            sonvexa::tts::KokoroVariant) override {
    return repo / (voice + ".bin");
  }
  sonvexa::Result<fs::path> ensureLexiconCache(const std::string& f, const std::optional<fs::path>&) override {
    return sonvexa::fail(sonvexa::tts::KokoroErrors::downloadFailed(f));
  }
  sonvexa::Result<fs::path> ensureMandarinG2P(const fs::path&, bool) override {
    return sonvexa::fail(sonvexa::tts::KokoroErrors::downloadFailed("none"));
  }
  std::optional<fs::path> ensureMandarinJiebaHmm(const fs::path&, bool) override { return std::nullopt; }
  sonvexa::Result<fs::path> ensureJapaneseG2P(const fs::path&) override {
    return sonvexa::fail(sonvexa::tts::KokoroErrors::downloadFailed("none"));
  }
  std::optional<fs::path> ensureMandarinG2pw(const fs::path&) override { return std::nullopt; }
  std::optional<fs::path> ensureEnglishLexicon(const std::optional<fs::path>&) override { return m_models / "kokoro"; }

 private:
  fs::path m_models;
};

// The Kokoro engine making each piece whole in one pass before handing it on, as a neural
// voice that does not stream does.
class WholePieceVoice final : public LocalVoice {
 public:
  explicit WholePieceVoice(std::shared_ptr<sonvexa::tts::SpeechSynthesizer> engine) : m_engine(std::move(engine)) {}
  std::string name() const override { return "Kokoro, whole pieces"; }
  bool speaks(std::string_view language) const override { return m_engine->speaks(language); }
  dorvu::Result<void> speak(const std::string& text, const std::string& language, std::stop_token stop,
                            const Piece& piece) override {
    sonvexa::tts::SynthesisRequest request;
    request.text = text;
    request.language = language;
    auto whole = m_engine->synthesize(request, stop);
    if (!whole) return dorvu::fail(LocalVoiceError::speakFailed, "Kokoro couldn't read it.", whole.error().message);
    if (piece) (void)piece({std::move(whole->samples), whole->sampleRateHz});
    return {};
  }

 private:
  std::shared_ptr<sonvexa::tts::SpeechSynthesizer> m_engine;
};

class Sentences final : public platform::LanguageRecognizer {
 public:
  std::vector<std::string> sentences(std::string_view text) const override { return m_real.sentences(text); }
  std::optional<std::string> dominantLanguage(std::string_view t, const std::set<std::string>& a) const override {
    return m_real.dominantLanguage(t, a);
  }
  std::vector<platform::LanguageGuess> guesses(std::string_view t, const std::set<std::string>& a) const override {
    return m_real.guesses(t, a);
  }

 private:
  platform::Cld2LanguageRecognizer m_real;
};

// 200 words of plain English in sentences of 10 to 20 words, with a number and a date.
std::string selection() {
  static const char* words[] = {"the",  "team",   "reviewed", "every", "report", "before", "the",  "meeting",
                                "and",  "agreed", "that",     "the",   "plan",   "should", "move", "forward",
                                "with", "care",   "while",    "costs", "remain", "low"};
  std::string text = "On 2024-05-07 the board met at 9:05 to discuss 12 open questions.";
  int count = 12, sentence = 0;
  while (count < 200) {
    const int length = 10 + (sentence * 7) % 11;
    std::string s;
    for (int i = 0; i < length && count < 200; ++i, ++count)
      s += (i ? " " : "") + std::string(words[(count * 5 + sentence) % 22]);
    s[0] = char(std::toupper(static_cast<unsigned char>(s[0])));
    text += " " + s + (sentence % 3 == 1 ? ", as planned." : ".");
    ++sentence;
  }
  return text;
}

struct Bench {
  explicit Bench(std::optional<bool> kokoroRealSize, size_t firstPiece = 48, bool wholePieces = false) {
    sonvexa::AppLogger::setMirrorsToConsole(false);
    if (kokoroRealSize) {
      sonvexa::tts::testing::StageBundleOptions o;
      o.realSize = *kokoroRealSize;
      o.durationScale = 3.0;  // about 75 ms per phoneme, as speech goes
      const fs::path models = dir / "Models";
      sonvexa::tts::testing::writeRepository(models / "kokoro-82m-coreml/ANE",
                                             {{"a", 1}, {"b", 1}, {" ", 1}, {".", 1}, {",", 1}}, "af_heart.bin", o);
      // Every word of the spoken selection in the lexicon, three phonemes each.
      nlohmann::json lower = nlohmann::json::object();
      std::string word;
      for (const auto& chunk : plan.chunks(selection(), "en"))
        for (char c : chunk.text + " ") {
          if (std::isalpha(static_cast<unsigned char>(c))) word += char(std::tolower(static_cast<unsigned char>(c)));
          else if (!word.empty()) lower[std::exchange(word, {})] = {"a", "b", "a"};
        }
      fs::create_directories(models / "kokoro");
      std::ofstream(models / "kokoro/us_lexicon_cache.json")
          << nlohmann::json{{"lower", lower}, {"caseSensitive", {{"X", {"a"}}}}}.dump();
      auto store = std::make_shared<sonvexa::tts::KokoroModelStore>(models, sonvexa::tts::KokoroComputeUnits::cpuOnly(),
                                                                    sonvexa::tts::KokoroVariant::english,
                                                                    std::make_shared<Folder>(models), 8);
      auto manager =
          std::make_shared<sonvexa::tts::KokoroManager>(sonvexa::tts::KokoroVariant::english, std::nullopt, models,
                                                        sonvexa::tts::KokoroComputeUnits::cpuOnly(), store);
      std::shared_ptr<sonvexa::tts::SpeechSynthesizer> engine =
          sonvexa::tts::makeKokoroSynthesizer({sonvexa::tts::KokoroVariant::english, models, manager});
      if (!engine->prepare({})) std::abort();
      kokoro = wholePieces ? std::make_unique<WholePieceVoice>(engine) : makeEngineVoice(engine);
    }
    ReadAloudController::Services s;
    s.main = &main;
    s.after = [](double, std::function<void()>) {};
    s.worker = &worker;
    s.synthesis = &synthesis;
    s.defaults = &defaults;
    s.plan = &plan;
    s.makePlayer = [this](int rate) { return ReadAloudPlayer::make(rate, {server, "", &main}); };
    s.localVoice = [this](const std::string&) { return kokoro ? kokoro.get() : system.get(); };
    s.systemVoice = system.get();
    s.firstPieceCharacters = firstPiece;
    main.sync([&] { controller = std::make_unique<ReadAloudController>(std::move(s)); });
  }
  ~Bench() {
    main.sync([&] { controller.reset(); });
    worker.waitIdle();
    synthesis.waitIdle();
  }
  // One reading: started, timed to its first sound, stopped.
  double firstSoundMs() {
    server->reset();
    const std::string text = selection();
    const auto start = Clock::now();
    main.post([this, text] { controller->read(text, "en", true, {}, {}, {}); });
    const auto heard = server->wait();
    main.sync([&] { controller->stop(ReadAloudController::Outcome::stopped()); });
    synthesis.waitIdle();
    return std::chrono::duration<double, std::milli>(heard - start).count();
  }
  dorvu::test::TempDir dir;
  UserDefaults defaults{dir / "settings.json", dir / "managed.json"};
  Sentences recognizer;
  ReadAloudPlan plan{recognizer};
  SerialQueue main{"bench.main"}, worker{"bench.worker"}, synthesis{"bench.synthesis"};
  std::shared_ptr<FirstSound> server = std::make_shared<FirstSound>();
  std::unique_ptr<LocalVoice> system = makeSystemVoice();
  std::unique_ptr<LocalVoice> kokoro;
  std::unique_ptr<ReadAloudController> controller;
};

void run(benchmark::State& state, Bench& bench) {
  for (auto _ : state) state.SetIterationTime(bench.firstSoundMs() / 1000.0);
  state.counters["words"] = 200;
}

void BM_FirstSound_SystemVoice(benchmark::State& state) {
  static Bench bench(std::nullopt);
  run(state, bench);
}
BENCHMARK(BM_FirstSound_SystemVoice)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

void BM_FirstSound_KokoroTinyBundle(benchmark::State& state) {
  static Bench bench(false);
  run(state, bench);
}
BENCHMARK(BM_FirstSound_KokoroTinyBundle)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

void BM_FirstSound_KokoroRealSizeBundle(benchmark::State& state) {
  static Bench bench(true);
  run(state, bench);
}
BENCHMARK(BM_FirstSound_KokoroRealSizeBundle)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

// The same reading with the first sentence spoken whole (its first piece limited only by the
// first chunk's 300 characters), in turns with the cut one in every iteration: the gain of the
// short first piece on the same machine at the same moment.
void cutAgainstWhole(benchmark::State& state, Bench& cut, Bench& whole) {
  double cutTotal = 0, wholeTotal = 0;
  for (auto _ : state) {
    const double a = cut.firstSoundMs();
    const double b = whole.firstSoundMs();
    cutTotal += a;
    wholeTotal += b;
    state.SetIterationTime(a / 1000.0);
  }
  state.counters["whole_ms"] = wholeTotal / double(state.iterations());
  state.counters["whole_over_cut"] = wholeTotal / cutTotal;
}

// The voice makes each piece whole before it plays.
void BM_FirstSound_KokoroRealSize_CutAgainstWhole(benchmark::State& state) {
  static Bench cut(true, 48, true), whole(true, 300, true);
  cutAgainstWhole(state, cut, whole);
}
BENCHMARK(BM_FirstSound_KokoroRealSize_CutAgainstWhole)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(8);

// Kokoro streaming on both sides: its own first piece of the whole sentence is the cut one.
void BM_FirstSound_KokoroRealSize_StreamingCutAgainstWhole(benchmark::State& state) {
  static Bench cut(true, 48), whole(true, 300);
  cutAgainstWhole(state, cut, whole);
}
BENCHMARK(BM_FirstSound_KokoroRealSize_StreamingCutAgainstWhole)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(8);

}  // namespace
