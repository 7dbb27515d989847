// Key release to text in another program's field, 5 s of speech, on the end-to-end set-up of the
// tests (private X display, window manager, accessibility bus, PulseAudio): the total, the
// engine's decode, and the pipeline's own share (everything but the decode). The Parakeet cases
// run warm, as after the launch's warm-up: once decoding the recording after the release, once
// with live words whose final pass stands in for that decode.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>

#include "dictation/x11_dictation.h"
#include "dictation_fakes.h"
#include "e2e_parts.h"
#include "engines/engine_registry.h"
#include "engines/live_transcriber.h"
#include "platform/pulse/pulse_client.h"
#include "desktop_session.h"

namespace dorvu::dictation::test {
namespace {

using Clock = std::chrono::steady_clock;

// Times every decode of the engine it wraps.
class TimedEngine final : public engines::TranscriptionEngine {
 public:
  explicit TimedEngine(std::shared_ptr<engines::TranscriptionEngine> inner) : m_inner(std::move(inner)) {}
  std::string engineName() const override { return m_inner->engineName(); }
  bool accepts(const engines::WhisperModel& m) const override { return m_inner->accepts(m); }
  void transcribe(const std::filesystem::path& audio, const engines::WhisperModel& model, const std::string& language,
                  const std::vector<DictionaryEntry>& dictionary,
                  engines::TranscriptionCompletion completion) override {
    const auto start = Clock::now();
    // The real completion travels inside this wrapper, which holds a bare `this`, so the
    // TimedEngine has to outlive each decode it has started.
    m_inner->transcribe(audio, model, language, dictionary,
                        [this, start, completion = std::move(completion)](Result<std::string> r) {
                          // Stored before the result is passed on, so by the time text reaches the
                          // field the decode behind it already has its time here.
                          lastSeconds = std::chrono::duration<double>(Clock::now() - start).count();
                          completion(std::move(r));
                        });
  }
  // Seconds of the latest finished decode. The benchmark loop sets it to 0 before each dictation,
  // so 0 afterwards means that no decode came back through this wrapper. Atomic because the
  // completion may run on another thread than the loop that reads it.
  std::atomic<double> lastSeconds{0};

 private:
  std::shared_ptr<engines::TranscriptionEngine> m_inner;
};

// Built on the first call and kept until the process exits, so the three cases share one desktop
// and its start falls outside the measured times.
DesktopSession& session() {
  static DesktopSession s;
  return s;
}

// Which engine answers and when it decodes: the two Parakeet roads share one set-up and differ
// only in whether the dictation is given live words.
enum class Road { Whisper, Parakeet, ParakeetLivePass };

// Runs one case: sets up the engine for the road, opens a text field whose contents land in a
// file, then for each iteration holds the key, plays the speech, lets go and polls that file until
// it changes. The dictation is created after the settings, registry, history and sound client it
// is given, so it is destroyed before them.
void dictateToField(benchmark::State& state, Road road) {
  const bool parakeet = road != Road::Whisper;
  auto& s = session();
  if (!s.ready()) {
    state.SkipWithError("the private desktop did not start");
    return;
  }
  dorvu::test::TempDir dir;
  UserDefaults defaults{dir / "settings.json", {}};
  defaults.set("soundsEnabled", false);
  E2ELog log;
  engines::TranscriptionEngineRegistry registry;
  std::shared_ptr<TimedEngine> engine;
  std::shared_ptr<engines::ParakeetEngine> recogniser;
  if (parakeet) {
    recogniser = syntheticParakeet(dir.path(), log.sink());
    // The warm-up, the whisperModel setting and the live decoder below must all name the same
    // model, or the case would warm one and dictate with another.
    const auto model = *engines::WhisperModel::find("revovuvavo");
    recogniser->warmUp(model);
    recogniser->waitForWarmUps();
    // Only decodes that go through the registry are timed. The live decoder is taken from
    // `recogniser` directly, so its work never shows in lastSeconds.
    engine = std::make_shared<TimedEngine>(recogniser);
    registry.registerEngine(engines::WhisperModel::Provider::Sonvexa, engine);
    defaults.set("whisperModel", "revovuvavo");
  } else {
    engine = std::make_shared<TimedEngine>(fakeServerWhisper(dir.path(), " hello there\n", log.sink()));
    registry.registerEngine(engines::WhisperModel::Provider::WhisperLocal, engine);
    defaults.set("whisperModel", "kb-medium");
  }
  FakeCleanup cleanup;
  LockedHistory history;
  QuietPill pill;
  const auto out = dir / "field.txt";
  s.openWindow(DORVU_TEXT_FIELD_WINDOW, out, false, "");
  pulse::PulseConnectOptions po;
  po.server = s.pulse().server();
  auto client = pulse::connectPulse(po);
  if (!client) {
    state.SkipWithError("no sound server");
    return;
  }
  X11Dictation::Config c{s.display(),
                         *client,
                         defaults,
                         registry,
                         [](const std::string&) { return std::vector<DictionaryEntry>{}; },
                         [] { return ModeRef::builtIn(ai::CleanupMode::Raw); },
                         [](const Uuid&) { return std::optional<CustomMode>{}; },
                         cleanup,
                         history,
                         pill,
                         log.sink(),
                         dir.path(),
                         s.pulse().server()};
  if (road == Road::ParakeetLivePass)
    c.liveWords = [recogniser](std::function<void(const engines::LiveText&)> onText) -> std::shared_ptr<LiveWords> {
      const auto model = *engines::WhisperModel::find("revovuvavo");
      auto decoder = recogniser->liveDecoder(model, "sv", {});
      if (!decoder) return nullptr;
      auto transcriber = engines::LiveTranscriber::create(std::move(*decoder), 0.3f, std::move(onText), {});
      transcriber->start();
      // The signature is made from the same model, language and empty dictionary as the decoder
      // above; change them together, since it describes the decode that these live words stand
      // for.
      return std::make_shared<TranscriberLiveWords>(transcriber, recogniser->decodeSignature(model, "sv", {}));
    };
  auto dictation = X11Dictation::start(std::move(c));
  if (!dictation) {
    state.SkipWithError("the dictation did not start");
    return;
  }
  // 5 * 16000 = 80,000 samples of one constant value for Parakeet, and spoken words for Whisper.
  const auto speech = parakeet ? std::vector<float>(5 * 16000, 0.3f)
                               : DesktopSession::speech(
                                     "This is five seconds of speech for the dictation benchmark, "
                                     "spoken at an easy pace.",
                                     dir.path());
  double engineTotal = 0, total = 0;
  int reused = 0;
  for (auto _ : state) {
    engine->lastSeconds = 0;
    // The field may still hold the text of earlier iterations, so arrival is seen as a change from
    // this copy and not as a file that is no longer empty.
    const std::string before = slurp(out);
    s.key(XK_Control_R, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    s.say(speech);
    while (s.saying()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    s.key(XK_Control_R, false);
    const auto released = Clock::now();
    // Left equal to `released`, it marks a dictation whose text did not come within the 20 s
    // limit.
    auto arrived = released;
    while (Clock::now() - released < std::chrono::seconds(20)) {
      if (slurp(out) != before) {
        arrived = Clock::now();
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double seconds = std::chrono::duration<double>(arrived - released).count();
    if (arrived == released) {
      state.SkipWithError("the text never arrived");
      break;
    }
    state.SetIterationTime(seconds);
    total += seconds;
    engineTotal += engine->lastSeconds.load();
    // Adds 1 when the text arrived without a decode through the timed engine.
    reused += engine->lastSeconds.load() == 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(700));  // the clipboard comes back
  }
  // The variable only has to exist; even an empty value prints the log.
  if (std::getenv("DORVU_BENCH_LOG")) std::fprintf(stderr, "%s", log.all().c_str());
  const double n = double(state.iterations());
  if (n > 0) {
    state.counters["total_ms"] = 1000 * total / n;
    state.counters["engine_ms"] = 1000 * engineTotal / n;
    // With 2.0 s in total and 1.5 s of decoding over 5 iterations, the counters read 400, 300 and
    // 100 ms. An iteration without a timed decode counts wholly as pipeline. `reused` stays a
    // plain count, out of the 5 iterations.
    state.counters["pipeline_ms"] = 1000 * (total - engineTotal) / n;
    state.counters["reused"] = reused;
  }
}

void BM_KeyReleaseToField_Parakeet(benchmark::State& state) { dictateToField(state, Road::Parakeet); }
void BM_KeyReleaseToField_ParakeetLivePass(benchmark::State& state) { dictateToField(state, Road::ParakeetLivePass); }
void BM_KeyReleaseToField_Whisper(benchmark::State& state) { dictateToField(state, Road::Whisper); }
// Manual time, because each iteration also spends about 6.3 s on the key hold, the speech and the
// pauses (0.5 + 5 + 0.1 + 0.7), which would bury the delay being measured.
BENCHMARK(BM_KeyReleaseToField_Parakeet)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyReleaseToField_ParakeetLivePass)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyReleaseToField_Whisper)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace dorvu::dictation::test
