// How long the window's thread is held while the Markdown copies of 1,000 filed transcripts are
// made: the project gets an export folder, then it is renamed (every copy's notes name it). The
// settle timer, the records coming back and the follow-up passes each run on the main thread as
// the main loop would run them; the longest of them is the time the window could not answer.
// The files themselves are written where the exporter writes them: on its own queue when it has
// one (waited for outside the timing), else inside the timer's pass.
//
// The file builds against the exporter before it had a queue of its own too, so that one
// alternating run of both builds compares like for like: DORVU_BENCH_CORES pins each run to the
// same cores.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <unistd.h>

#include "platform/crypto/aes_gcm.h"
#include "platform/serial_queue.h"
#include "storage/dorvu_logger.h"
#include "storage/project_exporter.h"
#include "storage/project_library.h"
#include "storage/transcript_store.h"
#include "transcript_fixtures.h"

namespace dorvu {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kTranscripts = 1000;
constexpr int kMinutes = 20;

template <class Exporter>
concept WritesOnAQueue = requires(Exporter e, SerialQueue& q) {
  e.writeOn(q, [](std::function<void()>) {});
};

// Hands the exporter its queue where it takes one; a template, so that an exporter without one
// still builds.
template <class Exporter, class Post>
void writeOnQueue(Exporter& exporter, SerialQueue& io, Post toMain) {
  if constexpr (WritesOnAQueue<Exporter>) exporter.writeOn(io, std::move(toMain));
}

struct Filed {
  fs::path dir = fs::temp_directory_path() / ("dorvu-project-copies-bench-" + std::to_string(::getpid()));
  ManualQueue storeMain;
  DorvuLogger log{{dir / "logs", false}};
  crypto::SymmetricKey key = *crypto::makeRandomKey();
  // The transcripts stay in memory (no key); the projects are sealed and saved as in use.
  TranscriptStore store{{storeMain, dir / "transcripts", [] { return std::optional<crypto::SymmetricKey>(); }, log},
                        false};
  ProjectLibrary library{dir / "projects.json", [this] { return std::optional(key); }};
  SerialQueue io{"bench.project-export"};
  std::deque<std::function<void()>> mainWork;  // what the main loop would run next, in order
  ProjectExporter exporter;
  Project project;

  Filed() {
    fs::create_directories(dir);
    project = *library.create("Sales");
    for (auto& t : bench::makeMeetings(kTranscripts, kMinutes, false)) {
      store.save(t);
      library.file(t.id, project.id);
    }
    auto later = [this](double, std::function<void()> work) { mainWork.push_back(std::move(work)); };
    exporter.attach(
        store, library, [] { return std::nullopt; }, later);
    writeOnQueue(exporter, io, [this](std::function<void()> work) {
      std::lock_guard lock(posted);
      fromQueue.push_back(std::move(work));
    });
    settle();
  }
  ~Filed() {
    store.drained().wait();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  std::mutex posted;
  std::deque<std::function<void()>> fromQueue;

  struct Holds {
    double longest = 0, total = 0;
    void add(double s) {
      longest = std::max(longest, s);
      total += s;
    }
  };

  // Runs the main loop's work until nothing is left: each piece is one hold of the thread.
  Holds settle() { return settle(Holds()); }
  Holds settle(Holds holds) {
    for (;;) {
      io.waitIdle();
      {
        std::lock_guard lock(posted);
        for (auto& w : fromQueue) mainWork.push_back(std::move(w));
        fromQueue.clear();
      }
      if (mainWork.empty()) break;
      auto work = std::move(mainWork.front());
      mainWork.pop_front();
      const auto start = Clock::now();
      work();
      holds.add(std::chrono::duration<double>(Clock::now() - start).count());
    }
    return holds;
  }

  template <class Change>
  Holds timed(Change change) {
    Holds holds;
    const auto start = Clock::now();
    change();
    holds.add(std::chrono::duration<double>(Clock::now() - start).count());
    return settle(holds);
  }
};

Filed& filed() {
  // Kept to the end: the benchmarks share one library. Its folder of copies goes at exit.
  static Filed* shared = [] {
    auto* f = new Filed;
    static const fs::path dir = f->dir;
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(dir, ec);
    });
    return f;
  }();
  return *shared;
}

void report(benchmark::State& state, const Filed::Holds& holds, size_t files) {
  state.SetIterationTime(holds.longest);
  state.counters["longest_hold_ms"] = holds.longest * 1000;
  state.counters["main_thread_ms"] = holds.total * 1000;
  state.counters["copies"] = double(files);
}

size_t filesIn(const fs::path& folder) {
  size_t n = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) ++n;
  return n;
}

// A new folder each time: all 1,000 copies are written into it.
void BM_SetExportFolder(benchmark::State& state) {
  Filed& f = filed();
  int round = 0;
  for (auto _ : state) {
    const fs::path folder = f.dir / ("copies-" + std::to_string(++round));
    fs::create_directories(folder);
    auto holds = f.timed([&] { f.library.setExportFolder(folder.string(), f.project.id); });
    report(state, holds, filesIn(folder));
  }
}

// Every copy's notes name the project: all 1,000 are written again.
void BM_RenameProject(benchmark::State& state) {
  Filed& f = filed();
  int round = 0;
  for (auto _ : state) {
    auto holds = f.timed([&] { f.library.rename(f.project.id, "Sales " + std::to_string(++round)); });
    report(state, holds,
           f.library.project(f.project.id)->exportFolder ? filesIn(*f.library.project(f.project.id)->exportFolder) : 0);
  }
}

BENCHMARK(BM_SetExportFolder)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenameProject)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace dorvu
