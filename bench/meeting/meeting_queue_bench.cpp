// A one-hour two-track meeting through the transcription queue: preparation (echo check,
// decoding, piece plans), every piece through the engine, speakers and finishing.
//   BM_HourMeetingThroughQueue / WithoutSpeakers: the stand-in engine and diariser, so the
//     figures are the queue's own cost around recognition.
//   BM_HourMeetingSyntheticParakeet: the Parakeet engine on the runtime's synthetic 0.6B-shaped
//     encoder bundle with 8 runtime threads, and the stand-in diariser. After the queue has
//     finished, the encoder alone runs once more on the windows of the meeting's pieces (their
//     log-mel features made beforehand); `encoder_alone_s` is its time and `over_encoder` the
//     queue's time over it. `encoder_calls` counts the encoder's predictions inside the queue;
//     `model_load_s` is the part of the queue's time the engine spent loading the encoder;
//     `first_piece_s` runs from the queue's start to the end of the first piece's encoder pass
//     (preparation, loading and that pass), `pieces_s` from there to the end of the last one, and
//     `window_fill` is the share of the encoder's 15 s inputs that the pieces' audio fills.
//     `text_hash` folds the finished transcript into 32 bits, for runs of two builds to compare.
//     `encoder_busy_s` sums the encoder's predictions inside the queue and `encoders_at_once` is
//     the most that ran at one time: busy time near lanes x pieces_s means the lanes overlapped.
//     DORVU_MEETING_BENCH_LANES sets how many pieces the engine takes side by side (default: the
//     engine's choice, two on four processors or more; 1: one after the other),
//     DORVU_MEETING_BENCH_THREADS the threads the encoder is loaded with (default 8; 0: one per
//     processor, as the program loads it). With two lanes the queue gives each piece half the
//     processors the process may run on (4 of the 8 of `taskset -c 0-7`), so the queue runs the
//     same arrangement with 8 or 0 there and only `encoder_alone_s` (one prediction at a time, no
//     share) differs between them. `lane_threads` is the share a piece's prediction had (0: the
//     model's own count) and `encoder_threads` the count the encoder was loaded with.
//   BM_EncoderSideBySide/lanes/threads: the encoder alone on 24 windows, in lanes that each run
//     their windows on a share of the threads.
// DORVU_MEETING_BENCH_MINUTES shortens the meeting (default 60).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "engines/parakeet_engine.h"
#include "parakeet_bench_models.h"
#include "parakeet_test_models.h"
#include "platform/serial_queue.h"
#include "speech/foundation/ml/runtime/compiled_model.h"
#include "speech/foundation/ml/runtime/executor.h"
#include "speech/foundation/usable_processors.h"
#include "speech_runtime/synthetic_models.h"
#include "storage/dorvu_logger.h"
#include "storage/transcript_store.h"
#include "transcripts/stand_in_diarizer.h"
#include "transcripts/stand_in_engine.h"
#include "transcripts/meeting_audio_files.h"
#include "transcripts/transcription_queue.h"

using namespace dorvu;
using namespace dorvu::transcripts;
namespace fs = std::filesystem;

namespace {

// A 30-second conversation, repeated: 120 times make one hour.
int repeats() {
  const char* minutes = std::getenv("DORVU_MEETING_BENCH_MINUTES");
  const int m = minutes ? std::atoi(minutes) : 60;
  return std::max(1, m) * 2;
}

bool sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// you.wav and others.wav of an hour, once per process: espeak-ng lines placed by sox, the
// microphone also hearing the others 40 ms late at a third of their level. sox runs repeatable
// (-R): its dither is otherwise random, and the pieces planned then differ from run to run.
// Removes the fixture's folder when the process ends; every run made one of 50–130 MB.
struct ScratchFolder {
  fs::path path;
  ~ScratchFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

const fs::path& meetingTracks() {
  static const ScratchFolder scratch{fs::temp_directory_path() / ("dorvu-meeting-bench-" + std::to_string(::getpid()))};
  static const fs::path dir = [] {
    const fs::path& d = scratch.path;
    fs::create_directories(d);
    const std::string q = "'" + d.string() + "/";
    struct Line {
      const char* track;
      double at;
      const char* text;
    };
    const Line lines[] = {
        {"o", 0.5, "Hello everyone, let us start with the numbers for the second quarter."},
        {"y", 6.0, "Thanks, the sales went up by twelve percent compared to last year."},
        {"o", 12.0, "That is great news. What about the costs for the new office?"},
        {"y", 18.0, "They stayed within the budget, apart from the furniture."},
        {"o", 24.0, "Good, then we can move on to the next point."},
    };
    std::string you = "sox -R -m", others = "sox -R -m";
    for (size_t i = 0; i < std::size(lines); ++i) {
      std::string n = std::to_string(i);
      sh("espeak-ng -v en -s 160 -w " + q + "raw" + n + ".wav' '" + lines[i].text + "'");
      sh("sox -R " + q + "raw" + n + ".wav' -r 16000 -c 1 -b 16 " + q + "line" + n + ".wav' pad " +
         std::to_string(lines[i].at) + " 0 pad 0 30 trim 0 30");
      if (lines[i].track[0] == 'y') {
        you += " " + q + "line" + n + ".wav'";
      } else {
        others += " " + q + "line" + n + ".wav'";
        sh("sox -R " + q + "line" + n + ".wav' " + q + "echo" + n + ".wav' vol 0.33 pad 0.04 0 trim 0 30");
        you += " " + q + "echo" + n + ".wav'";
      }
    }
    sh(you + " " + q + "you30.wav'");
    sh(others + " " + q + "others30.wav'");
    sh("sox -R " + q + "you30.wav' " + q + "you.wav' repeat " + std::to_string(repeats() - 1));
    sh("sox -R " + q + "others30.wav' " + q + "others.wav' repeat " + std::to_string(repeats() - 1));
    return d;
  }();
  return dir;
}

long peakKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

namespace asr = sonvexa::asr;

// The Parakeet engine over the synthetic encoder bundle, written once into a scratch folder.
// The loaded encoder is kept for the replay of its windows, and its predictions are counted.
struct SyntheticParakeet {
  mutable std::shared_ptr<const sonvexa::Model> compiled;
  mutable std::atomic<int64_t> calls{0};
  // When the queue started and when the encoder's first and last predictions inside it ended.
  mutable std::chrono::steady_clock::time_point started, firstDone, lastDone;
  mutable std::atomic<double> loadSeconds{0};  // the engine loads its models at the first piece
  // The encoder's predictions inside the queue: their summed time, and the most at once.
  mutable std::atomic<int64_t> busyNanos{0};
  mutable std::atomic<int> inside{0}, mostInside{0};
  // The runtime threads a prediction inside the queue may take (its lane's share; 0: the model's).
  mutable std::atomic<int> laneThreads{0};
  fs::path folder = fs::temp_directory_path() / ("dorvu-meeting-bench-model-" + std::to_string(::getpid()));
  SyntheticParakeet() {
    sonvexa::runtime::bench::EncoderShape shape;
    shape.melBins = asr::bench::kMelBins;
    shape.melFrames = asr::bench::kMelFrames;
    sonvexa::runtime::bench::writeSyntheticEncoder(folder / "Encoder.mlmodelc", shape);
    // The other entries of a complete model folder; the loader below makes those models itself.
    for (const char* b : {"Preprocessor.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"})
      fs::create_directories(folder / b);
    std::ofstream(folder / "parakeet_vocab.json") << "{}";
  }
  ~SyntheticParakeet() {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  // The encoder's time on the windows of `pieces` (start, end, track 0 "you" / 1 "others"), one
  // prediction each as the engine makes them, with their log-mel features made beforehand.
  double encoderAlone(const std::vector<std::vector<double>>& pieces, const fs::path& tracks) const {
    const fs::path work[] = {tracks / "work-you.wav", tracks / "work-others.wav"};
    const char* names[] = {"you.wav", "others.wav"};
    for (int i = 0; i < 2; ++i)
      if (!fs::exists(work[i])) (void)extractTrack(tracks / names[i], work[i]);
    auto mel = asr::bench::melPreprocessor();
    std::vector<sonvexa::MultiArray> inputs;
    for (const auto& p : pieces) {
      if (p.size() < 3 || !(p[1] > p[0])) continue;
      auto samples = readSamples(work[p[2] == 0 ? 0 : 1], p[0], p[1]);
      if (!samples || samples->empty()) continue;
      auto audio = sonvexa::MultiArray::make({1, int64_t(samples->size())}, sonvexa::DataType::Float32);
      auto length = sonvexa::MultiArray::make({1}, sonvexa::DataType::Int32);
      if (!audio || !length) continue;
      std::copy(samples->begin(), samples->end(), audio->dataAs<float>());
      length->setValue(0, double(samples->size()));
      sonvexa::DictionaryFeatureProvider in;
      in.set("audio_signal", *audio);
      in.set("audio_length", *length);
      auto out = mel->predict(in);
      if (out && out->multiArray("mel")) inputs.push_back(*out->multiArray("mel"));
    }
    const auto start = std::chrono::steady_clock::now();
    for (const auto& m : inputs) {
      sonvexa::DictionaryFeatureProvider in;
      in.set("audio_signal", m);
      (void)compiled->predict(in);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

  std::shared_ptr<engines::ParakeetEngine> engine() const {
    engines::ParakeetEngine::Options o;
    o.directoryForModel = [this](const engines::WhisperModel&) { return folder; };
    o.loadModels = [this](const fs::path& f, const engines::WhisperModel&) -> sonvexa::Result<asr::AsrModels> {
      sonvexa::RuntimeOptions options;
      options.threads = 8;
      if (const char* threads = std::getenv("DORVU_MEETING_BENCH_THREADS")) options.threads = std::atoi(threads);
      const auto started = std::chrono::steady_clock::now();
      auto encoder = sonvexa::CompiledModel::load(f / "Encoder.mlmodelc", {}, options);
      loadSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      if (!encoder) return sonvexa::fail(encoder.error());
      asr::testing::TestModelSpec spec;
      spec.scale = asr::bench::kTokenScale;
      auto models = asr::testing::makeTestAsrModels(spec);
      models.preprocessor = asr::bench::melPreprocessor();
      compiled = std::shared_ptr<const sonvexa::Model>(*encoder);
      auto inner = asr::bench::parakeetEncoder(compiled);
      auto counted = std::make_shared<sonvexa::InProcessModel>(inner->description());
      counted->define("main", [inner, this](const sonvexa::FeatureProvider& in, sonvexa::ModelState*) {
        const int now = ++inside;
        for (int most = mostInside.load(); now > most && !mostInside.compare_exchange_weak(most, now);) {
        }
        laneThreads = sonvexa::runtime::PredictionThreadLimit::current();
        const auto began = std::chrono::steady_clock::now();
        auto out = inner->predict(in);
        --inside;
        lastDone = std::chrono::steady_clock::now();
        busyNanos += std::chrono::duration_cast<std::chrono::nanoseconds>(lastDone - began).count();
        if (++calls == 1) firstDone = lastDone;
        return out;
      });
      models.encoder = counted;
      return models;
    };
    if (const char* lanes = std::getenv("DORVU_MEETING_BENCH_LANES")) o.sideBySide = std::max(1, std::atoi(lanes));
    o.tokenizerFile = folder / "none.json";
    o.log = [](LogLevel, const std::string&) {};
    return engines::ParakeetEngine::create(o);
  }
};

const SyntheticParakeet& syntheticBundle() {
  static const SyntheticParakeet bundle;
  return bundle;
}

// The transcript's paragraphs and words (speaker, times, text), folded into 32 bits (FNV-1a) so
// that runs of two builds show whether they wrote the same transcript.
uint32_t transcriptHash(const Transcript& t) {
  uint32_t h = 2166136261u;
  auto add = [&h](const std::string& bytes) {
    for (unsigned char c : bytes) h = (h ^ c) * 16777619u;
  };
  auto time = [](double s) { return std::to_string(std::llround(s * 1000)); };
  for (const auto& p : t.paragraphs) {
    add(std::string(p.speaker == Transcript::Speaker::You ? "Y" : "O") + time(p.start) + "-" + time(p.end) + p.text);
    if (p.words)
      for (const auto& w : *p.words) add(time(w.start) + "-" + time(w.end) + w.text);
  }
  return h;
}

void runMeeting(benchmark::State& state, bool speakers, bool synthetic = false) {
  DorvuLogger::isQuiet = true;
  const fs::path& tracks = meetingTracks();
  if (!fs::exists(tracks / "you.wav")) {
    state.SkipWithError("espeak-ng and sox are needed for the meeting fixture");
    return;
  }
  double seconds = 0, queueSeconds = 0, encoderSeconds = 0;
  int64_t encoderCalls = 0;
  double loadSeconds = 0, firstPieceSeconds = 0, piecesSeconds = 0, busySeconds = 0;
  int mostInside = 0, laneThreads = 0, encoderThreads = 0;
  long peak = 0;
  uint32_t textHash = 0;
  std::string failure;
  std::vector<std::vector<double>> pieces;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path root = tracks / "store";
    fs::remove_all(root);
    SerialQueue main("main");
    std::unique_ptr<TranscriptStore> store;
    std::unique_ptr<TranscriptionQueue> queue;
    std::promise<void> idle;
    Transcript t;
    t.source = TranscriptSource::meeting();
    t.modelID = "revovuvavo";
    t.status = TranscriptStatus{TranscriptStatus::Kind::Queued};
    fs::create_directories(root / t.id.str());
    fs::copy_file(tracks / "you.wav", root / t.id.str() / "you.wav");
    fs::copy_file(tracks / "others.wav", root / t.id.str() / "others.wav");
    main.sync([&] {
      store = std::make_unique<TranscriptStore>(
          TranscriptStore::Deps{main, root, [] { return std::optional(crypto::SymmetricKey{}); },
                                DorvuLogger::shared()},
          false);
      store->save(t);
      queue = std::make_unique<TranscriptionQueue>(main, *store);
      static const SyntheticParakeet& bundle = syntheticBundle();
      std::shared_ptr<engines::TranscriptionEngine> engine;
      if (synthetic) engine = bundle.engine();
      else engine = std::make_shared<StandInEngine>();
      auto registry = std::make_shared<engines::TranscriptionEngineRegistry>();
      registry->registerEngine(engines::WhisperModel::Provider::Sonvexa, engine);
      TranscriptionQueue::Dependencies d;
      d.registry = registry;
      d.isInstalled = [](const std::string&) { return true; };
      if (speakers) d.diarizer = std::make_shared<StandInDiarizer>();
      queue->setDependencies(std::move(d));
      queue->onIdle = [&] { idle.set_value(); };
    });
    resetPeak();
    if (synthetic) {
      syntheticBundle().calls = 0;
      syntheticBundle().loadSeconds = 0;
      syntheticBundle().busyNanos = 0;
      syntheticBundle().mostInside = 0;
    }
    state.ResumeTiming();
    const auto started = std::chrono::steady_clock::now();
    if (synthetic) syntheticBundle().started = started;
    main.sync([&] { queue->startWorkerIfNeeded(); });
    idle.get_future().wait();
    queueSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    state.PauseTiming();
    peak = std::max(peak, peakKiB());
    main.sync([&] {
      auto done = store->transcript(t.id);
      if (!done || done->status.kind != TranscriptStatus::Kind::Done)
        failure = done ? "not transcribed: " + done->status.failureText : "not transcribed";
      seconds = done ? done->duration : 0;
      if (done) pieces = done->pieces;
      if (done) textHash = transcriptHash(*done);
      queue.reset();
    });
    main.sync([&] { store->drained().wait(); });
    main.sync([&] { store.reset(); });
    if (synthetic && failure.empty()) {
      encoderCalls = syntheticBundle().calls;
      const auto& b = syntheticBundle();
      firstPieceSeconds = std::chrono::duration<double>(b.firstDone - b.started).count();
      piecesSeconds = std::chrono::duration<double>(b.lastDone - b.firstDone).count();
      loadSeconds = syntheticBundle().loadSeconds;
      busySeconds = double(b.busyNanos.load()) * 1e-9;
      mostInside = b.mostInside.load();
      laneThreads = b.laneThreads.load();
      if (const auto* c = dynamic_cast<const sonvexa::CompiledModel*>(b.compiled.get())) encoderThreads = c->threads();
      encoderSeconds = syntheticBundle().encoderAlone(pieces, tracks);
    }
    state.ResumeTiming();
    if (!failure.empty()) {
      state.SkipWithError(failure.c_str());
      break;
    }
  }
  state.counters["audio_s"] = seconds;
  state.counters["peak_MiB"] = double(peak) / 1024;
  state.counters["x_realtime"] = benchmark::Counter(seconds * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["queue_s"] = queueSeconds;
  if (synthetic) {
    state.counters["encoder_calls"] = double(encoderCalls);
    state.counters["text_hash"] = double(textHash);
    state.counters["windows"] = double(pieces.size());
    // The share of the encoder's fixed 15 s input that the pieces' audio fills; the rest is padding.
    double pieceSeconds = 0;
    for (const auto& p : pieces)
      if (p.size() >= 2 && p[1] > p[0]) pieceSeconds += p[1] - p[0];
    state.counters["window_fill"] = pieces.empty() ? 0 : pieceSeconds / (15.0 * double(pieces.size()));
    state.counters["encoder_alone_s"] = encoderSeconds;
    state.counters["model_load_s"] = loadSeconds;
    state.counters["first_piece_s"] = firstPieceSeconds;
    state.counters["pieces_s"] = piecesSeconds;
    state.counters["encoder_busy_s"] = busySeconds;
    state.counters["encoders_at_once"] = double(mostInside);
    state.counters["lane_threads"] = double(laneThreads);
    state.counters["encoder_threads"] = double(encoderThreads);
    state.counters["over_encoder"] = encoderSeconds > 0 ? queueSeconds / encoderSeconds : 0;
  }
}

// The synthetic encoder on the meeting's first 24 windows of 12 s, in `lanes` threads that each
// take the next window and run it on at most `threads` runtime threads: how the machine's
// processors are best shared between pieces. The encoder is loaded with as many threads as the
// machine has; `windows_per_s` is the rate the lanes reach together.
void BM_EncoderSideBySide(benchmark::State& state) {
  const int lanes = int(state.range(0)), threads = int(state.range(1));
  const fs::path& tracks = meetingTracks();
  if (!fs::exists(tracks / "you.wav")) {
    state.SkipWithError("espeak-ng and sox are needed for the meeting fixture");
    return;
  }
  static const std::shared_ptr<const sonvexa::Model> encoder = [] {
    sonvexa::RuntimeOptions options;
    options.threads = sonvexa::usableProcessors();
    auto loaded = sonvexa::CompiledModel::load(syntheticBundle().folder / "Encoder.mlmodelc", {}, options);
    return loaded ? std::shared_ptr<const sonvexa::Model>(*loaded) : nullptr;
  }();
  static const std::vector<sonvexa::MultiArray> inputs = [&] {
    const fs::path work = tracks / "work-you.wav";
    if (!fs::exists(work)) (void)extractTrack(tracks / "you.wav", work);
    auto mel = asr::bench::melPreprocessor();
    std::vector<sonvexa::MultiArray> out;
    for (int w = 0; w < 24; ++w) {
      auto samples = readSamples(work, 12.0 * w, 12.0 * (w + 1));
      if (!samples || samples->empty()) break;
      auto audio = sonvexa::MultiArray::make({1, int64_t(samples->size())}, sonvexa::DataType::Float32);
      auto length = sonvexa::MultiArray::make({1}, sonvexa::DataType::Int32);
      if (!audio || !length) break;
      std::copy(samples->begin(), samples->end(), audio->dataAs<float>());
      length->setValue(0, double(samples->size()));
      sonvexa::DictionaryFeatureProvider in;
      in.set("audio_signal", *audio);
      in.set("audio_length", *length);
      auto features = mel->predict(in);
      if (features && features->multiArray("mel")) out.push_back(*features->multiArray("mel"));
    }
    return out;
  }();
  if (!encoder || inputs.empty()) {
    state.SkipWithError("the synthetic encoder did not load");
    return;
  }
  for (auto _ : state) {
    std::atomic<size_t> next{0};
    std::vector<std::thread> running;
    for (int l = 0; l < lanes; ++l)
      running.emplace_back([&] {
        const sonvexa::runtime::PredictionThreadLimit limit(threads);
        for (size_t i; (i = next++) < inputs.size();) {
          sonvexa::DictionaryFeatureProvider in;
          in.set("audio_signal", inputs[i]);
          (void)encoder->predict(in);
        }
      });
    for (auto& t : running) t.join();
  }
  state.counters["windows_per_s"] =
      benchmark::Counter(double(inputs.size()) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_HourMeetingThroughQueue(benchmark::State& state) { runMeeting(state, true); }
void BM_HourMeetingWithoutSpeakers(benchmark::State& state) { runMeeting(state, false); }
void BM_HourMeetingSyntheticParakeet(benchmark::State& state) { runMeeting(state, true, true); }

BENCHMARK(BM_HourMeetingThroughQueue)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_HourMeetingWithoutSpeakers)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_HourMeetingSyntheticParakeet)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_EncoderSideBySide)
    ->ArgNames({"lanes", "threads"})
    ->Args({1, 8})
    ->Args({1, 12})
    ->Args({1, 14})
    ->Args({1, 15})
    ->Args({2, 4})
    ->Args({2, 6})
    ->Args({2, 7})
    ->Args({3, 4})
    ->Args({3, 5})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
