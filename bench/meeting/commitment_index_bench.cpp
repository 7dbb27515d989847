// The commitment index over the notes of 500 meetings: a rebuild that parses every meeting's
// latest notes (a first rebuild, or one after the first name changed), and one that reuses the
// parsed notes (a rebuild after an unrelated change of the store or a decision).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "meeting/commitment_index.h"
#include "platform/serial_queue.h"
#include "storage/dorvu_logger.h"
#include "storage/project_library.h"
#include "storage/transcript_store.h"

using namespace dorvu;
namespace fs = std::filesystem;

namespace {

constexpr int kMeetings = 500;

// Notes the size of an hour's meeting: a summary, decisions, eight action items of mixed owners
// with time links and due texts, open questions.
std::string notesOf(int n) {
  // The number of the meeting makes each note's text differ. The week runs from 10 to 49: meeting
  // 45 gives 10 + 45 % 40 = 15.
  std::string s = "## Summary\nThe team went through the plan for customer " + std::to_string(n) +
                  " and agreed on the next release [2:05]. Budget and staffing were discussed at length [14:40].\n"
                  "## Decisions\n- [3:10] The release moves to week " +
                  std::to_string(10 + n % 40) +
                  "\n- [9:45] Anna owns the pricing\n- [22:10] The pilot starts with two teams\n## Action items\n";
  const char* owners[] = {"You", "Anna", "You and Olof", "Erik", "Maja", "Du", "not stated", "Olof"};
  const char* whens[] = {"Friday", "next week", "not stated", "tomorrow", "v. 12", "before the launch", "Monday", ""};
  // Owners shift by one with each meeting while the due texts stay with their task, so every note
  // has all eight owners once and the pairs change from note to note. Meeting 1 begins with
  // "[5:00] Task 0 of meeting 1 – Anna – Friday"; its task 7 has an empty due text, so the line
  // "[47:07] Task 7 of meeting 1 – You" ends at the owner. The seconds are "0" plus i, which holds
  // two digits only while i stays below 10.
  for (int i = 0; i < 8; ++i)
    s += "- [" + std::to_string(5 + i * 6) + ":0" + std::to_string(i) + "] Task " + std::to_string(i) + " of meeting " +
         std::to_string(n) + " – " + owners[(n + i) % 8] + (whens[i][0] ? std::string(" – ") + whens[i] : "") + "\n";
  s += "## Open questions\n- [40:12] Who signs the contract?\n- [44:30] Is the budget final?";
  return s;
}

struct World {
  // Declared first because the log, store and library below build their paths from it, and members
  // are initialised in this order. The process id keeps two runs at once apart.
  fs::path dir = fs::temp_directory_path() / ("dorvu-commitments-bench-" + std::to_string(::getpid()));
  ManualQueue main;
  DorvuLogger log{{dir / "logs", true}};
  std::optional<crypto::SymmetricKey> key = crypto::SymmetricKey{};
  TranscriptStore store{{main, dir / "transcripts", [this] { return key; }, log}, false};
  ProjectLibrary library{dir / "projects.json", [this] { return key; }};
  std::string firstName = "Erik";

  World() {
    std::vector<Uuid> projects;
    for (const char* name : {"Vallbro", "Launch", "Hiring"})
      if (auto p = library.create(name)) projects.push_back(p->id);
    // The lambda borrows `projects` from the constructor's stack, so the drain below has to come
    // before the constructor returns.
    main.post([this, &projects] {
      for (int n = 0; n < kMeetings; ++n) {
        Transcript t;
        t.title = "Meeting " + std::to_string(n);
        t.createdAt = Date{double(n) * 3600};
        t.language = "en";
        t.status.kind = Transcript::Status::Kind::Done;
        // One paragraph a minute with a ten-second gap, You and Others in turn: 0–50 s, 60–110 s,
        // up to 3540–3590 s.
        for (int p = 0; p < 60; ++p) {
          Transcript::Paragraph para;
          para.start = p * 60.0;
          para.end = p * 60.0 + 50;
          para.speaker = p % 2 ? Transcript::Speaker::Others : Transcript::Speaker::You;
          para.text = "Some words said in the meeting, paragraph " + std::to_string(p) + ", Erik and Maja.";
          t.paragraphs.push_back(std::move(para));
        }
        t.summaries.push_back(TranscriptSummary{Uuid::random(), t.createdAt, notesOf(n), {}, false, {}, {}, {}, {}});
        store.save(t);
        library.file(t.id, projects[size_t(n) % projects.size()]);
      }
    });
    main.drain();
    // Blocks until the store's future is ready, so the set-up is not left running into the first
    // measurement.
    store.drained().get();
  }
  ~World() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

World& world() {
  // Built on the first call, which both benchmarks make before their timed loop, and then shared;
  // its destructor removes the folder when the process ends.
  static World w;
  return w;
}

void BM_CommitmentIndexRebuildParsingAll(benchmark::State& state) {
  World& w = world();
  meeting::CommitmentIndex index(
      {w.main, w.store, [&w] { return &w.library; }, [&w] { return std::optional<std::string>(w.firstName); }, {}});
  int flip = 0;
  for (auto _ : state) {
    // Set before the rebuild because the index gets the name through a lambda that reads this
    // field when called.
    w.firstName = (++flip % 2) ? "Maja" : "Erik";  // another first name parses every meeting again
    index.rebuild();
    benchmark::DoNotOptimize(index.items().size());
  }
  // Read after the loop, so the counts are those of the last rebuild: under "Maja" after an odd
  // number of iterations, "Erik" after an even one.
  state.counters["items"] = double(index.items().size());
  state.counters["suggestions"] = double(index.suggestions().size());
}
BENCHMARK(BM_CommitmentIndexRebuildParsingAll)->Unit(benchmark::kMillisecond);

void BM_CommitmentIndexRebuildCached(benchmark::State& state) {
  World& w = world();
  // The world is shared, and the other benchmark may have left "Maja" here. The name then stays
  // the same through the loop, which lets the index reuse its parsed notes.
  w.firstName = "Erik";
  meeting::CommitmentIndex index(
      {w.main, w.store, [&w] { return &w.library; }, [&w] { return std::optional<std::string>(w.firstName); }, {}});
  for (auto _ : state) {
    index.rebuild();
    benchmark::DoNotOptimize(index.items().size());
  }
}
BENCHMARK(BM_CommitmentIndexRebuildCached)->Unit(benchmark::kMillisecond);

}  // namespace
