// A one-hour two-track meeting through the transcription queue: preparation (echo check,
// decoding, piece plans), every piece through the engine, speakers and finishing. The engine and
// the diariser are the stand-ins, so the figures are the queue's own cost around recognition.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "platform/serial_queue.h"
#include "storage/dorvu_logger.h"
#include "storage/transcript_store.h"
#include "transcripts/stand_in_diarizer.h"
#include "transcripts/stand_in_engine.h"
#include "transcripts/transcription_queue.h"

using namespace dorvu;
using namespace dorvu::transcripts;
namespace fs = std::filesystem;

namespace {

constexpr int kRepeats = 120;  // a 30-second conversation, 120 times: one hour

bool sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// you.wav and others.wav of an hour, once per process: espeak-ng lines placed by sox, the
// microphone also hearing the others 40 ms late at a third of their level.
const fs::path& meetingTracks() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("dorvu-meeting-bench-" + std::to_string(::getpid()));
    fs::create_directories(d);
    const std::string q = "'" + d.string() + "/";
    struct Line { const char* track; double at; const char* text; };
    const Line lines[] = {
        {"o", 0.5, "Hello everyone, let us start with the numbers for the second quarter."},
        {"y", 6.0, "Thanks, the sales went up by twelve percent compared to last year."},
        {"o", 12.0, "That is great news. What about the costs for the new office?"},
        {"y", 18.0, "They stayed within the budget, apart from the furniture."},
        {"o", 24.0, "Good, then we can move on to the next point."},
    };
    std::string you = "sox -m", others = "sox -m";
    for (size_t i = 0; i < std::size(lines); ++i) {
      std::string n = std::to_string(i);
      sh("espeak-ng -v en -s 160 -w " + q + "raw" + n + ".wav' '" + lines[i].text + "'");
      sh("sox " + q + "raw" + n + ".wav' -r 16000 -c 1 -b 16 " + q + "line" + n + ".wav' pad " +
         std::to_string(lines[i].at) + " 0 pad 0 30 trim 0 30");
      if (lines[i].track[0] == 'y') {
        you += " " + q + "line" + n + ".wav'";
      } else {
        others += " " + q + "line" + n + ".wav'";
        sh("sox " + q + "line" + n + ".wav' " + q + "echo" + n + ".wav' vol 0.33 pad 0.04 0 trim 0 30");
        you += " " + q + "echo" + n + ".wav'";
      }
    }
    sh(you + " " + q + "you30.wav'");
    sh(others + " " + q + "others30.wav'");
    sh("sox " + q + "you30.wav' " + q + "you.wav' repeat " + std::to_string(kRepeats - 1));
    sh("sox " + q + "others30.wav' " + q + "others.wav' repeat " + std::to_string(kRepeats - 1));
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

void runMeeting(benchmark::State& state, bool speakers) {
  DorvuLogger::isQuiet = true;
  const fs::path& tracks = meetingTracks();
  if (!fs::exists(tracks / "you.wav")) {
    state.SkipWithError("espeak-ng and sox are needed for the meeting fixture");
    return;
  }
  double seconds = 0;
  long peak = 0;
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
      auto engine = std::make_shared<StandInEngine>();
      auto registry = std::make_shared<TranscriptionEngineRegistry>();
      registry->set(EngineProvider::CoreML, engine);
      TranscriptionQueue::Dependencies d;
      d.registry = registry;
      d.isInstalled = [](const std::string&) { return true; };
      if (speakers) d.diarizer = std::make_shared<StandInDiarizer>();
      queue->setDependencies(std::move(d));
      queue->onIdle = [&] { idle.set_value(); };
    });
    resetPeak();
    state.ResumeTiming();
    main.sync([&] { queue->startWorkerIfNeeded(); });
    idle.get_future().wait();
    state.PauseTiming();
    peak = std::max(peak, peakKiB());
    main.sync([&] {
      auto done = store->transcript(t.id);
      if (!done || done->status.kind != TranscriptStatus::Kind::Done) state.SkipWithError("not transcribed");
      seconds = done ? done->duration : 0;
      queue.reset();
    });
    main.sync([&] { store->drained().wait(); });
    main.sync([&] { store.reset(); });
    state.ResumeTiming();
  }
  state.counters["audio_s"] = seconds;
  state.counters["peak_MiB"] = double(peak) / 1024;
  state.counters["x_realtime"] = benchmark::Counter(seconds * double(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}

void BM_HourMeetingThroughQueue(benchmark::State& state) { runMeeting(state, true); }
void BM_HourMeetingWithoutSpeakers(benchmark::State& state) { runMeeting(state, false); }

BENCHMARK(BM_HourMeetingThroughQueue)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_HourMeetingWithoutSpeakers)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
