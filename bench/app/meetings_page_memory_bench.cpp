// The first opening of the Meetings page in the running program, with 4 and with 1,000
// transcripts: the peak memory (VmHWM) of a run that opens the page, against a run on the same
// library that does not. Needs a display (DISPLAY) and runs each case once per repetition.
// The aims: under 50 MB more than the run without the page for 4 transcripts, 150 MB for 1,000.
// DORVU_BENCH_BINARY runs another build of the program instead of this build's.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "program_run.h"
#include "platform/secrets/secret_store.h"
#include "platform/serial_queue.h"
#include "storage/dorvu_logger.h"
#include "storage/keychain_helper.h"
#include "storage/transcript_store.h"
#include "transcribe/sample_library.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace dorvu;

// The store's file work runs on its own queue; its answers are taken at once.
class Inline final : public Executor {
 public:
  void post(std::function<void()> work) override { work(); }
  bool isCurrent() const override { return true; }
};

// A library of finished meetings and files of a few minutes each, sealed with the key the
// program finds in the data folder's key file.
void seed(const fs::path& root, size_t count) {
  const fs::path data = root / "data";
  fs::create_directories(data);
  std::ofstream(data / "keyring-backend") << "file";
  DorvuLogger log{{root / "state" / "Logs", false}};
  KeychainHelper keychain(std::make_unique<FileSecretStore>(data / "keyring.json"), data / "keyring-backend", log);
  const auto key = keychain.historyKey();
  if (!key) return;
  Inline main;
  TranscriptStore store{{main, data / "transcripts", [key] { return key; }, log}, false};
  const double now = Date::now().unixSeconds();
  for (size_t i = 0; i < count; ++i) {
    const Date at = Date::fromUnix(now - double(count - i) * 3600);
    Transcript t =
        i % 2 ? ui::test::meetingTranscript("Weekly planning " + std::to_string(i), at, 44 + double(i % 5) * 60)
              : ui::test::fileTranscript("Interview " + std::to_string(i), at, 180);
    for (int k = 1; k < 6; ++k) {
      Transcript::Paragraph p = t.paragraphs[0];
      p.id = Uuid::random();
      p.start = k * 8;
      p.text = "We agreed to move the launch to the first week of May so the translations are in.";
      t.paragraphs.push_back(p);
    }
    store.save(t);
  }
  store.drained().wait();
}

pid_t spawn(const std::vector<std::string>& extraEnv) {
  // DORVU_BENCH_BINARY measures another build of the program (an older one, to compare).
  const char* other = std::getenv("DORVU_BENCH_BINARY");
  return dorvu::bench::startProgram({other && *other ? other : DORVU_BINARY}, extraEnv, true);
}

using dorvu::bench::logHas;

// A line of /proc/<pid>/status in MB ("VmHWM", "VmRSS").
double statusMB(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024.0;
  return 0;
}

struct Run {
  double peakMB = 0;
  double residentMB = 0;
  bool reached = false;
};

// One run of the program on a copy of the library: until `line` is in the log, then a settled
// second more.
Run runProgram(const fs::path& library, bool openPage) {
  char pattern[] = "/tmp/dorvu-pagemem-XXXXXX";
  const fs::path root = ::mkdtemp(pattern);
  fs::copy(library, root, fs::copy_options::recursive);
  fs::create_directories(root / "run");
  fs::permissions(root / "run", fs::perms::owner_all);
  fs::create_directories(root / "config");
  std::ofstream(root / "config" / "settings.json")
      << (openPage
              ? R"({"logScrubV1":true,"onboardingComplete":true,"debugOpenPane":"transcribe","debugMeasureLayout":true})"
              : R"({"logScrubV1":true,"onboardingComplete":true})");
  const fs::path log = root / "state" / "Logs" / "dorvu.log";
  pid_t pid = spawn({"DORVU_ROOT=" + root.string(), "XDG_RUNTIME_DIR=" + (root / "run").string(),
                     "DORVU_DEVELOPER_HOOKS=1", "DBUS_SESSION_BUS_ADDRESS=disabled:"});
  Run run;
  const std::string wanted = openPage ? "LAYOUT " : "AppDelegate: ready";
  const auto start = Clock::now();
  while (Clock::now() - start < std::chrono::seconds(60)) {
    if (logHas(log, wanted)) {
      run.reached = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The run without the page waits as long as the page's would have: 1.2 s to the opening, and
  // the layout measure after it.
  std::this_thread::sleep_for(std::chrono::seconds(openPage ? 1 : 4));
  run.peakMB = statusMB(pid, "VmHWM");
  run.residentMB = statusMB(pid, "VmRSS");
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  std::error_code ec;
  fs::remove_all(root, ec);
  return run;
}

void BM_MeetingsPageFirstOpening(benchmark::State& state) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    state.SkipWithError("needs a display: run under Xvfb with DISPLAY set");
    return;
  }
  const size_t count = size_t(state.range(0));
  char pattern[] = "/tmp/dorvu-library-XXXXXX";
  const fs::path library = ::mkdtemp(pattern);
  seed(library, count);
  Run without, with;
  for (auto _ : state) {
    without = runProgram(library, false);
    with = runProgram(library, true);
    if (!without.reached || !with.reached) {
      state.SkipWithError("the program did not reach its ready or layout line within 60 s");
      break;
    }
  }
  std::error_code ec;
  fs::remove_all(library, ec);
  state.counters["peak_MB_without_page"] = without.peakMB;
  state.counters["peak_MB_with_page"] = with.peakMB;
  state.counters["peak_rise_MB"] = with.peakMB - without.peakMB;
  state.counters["resident_MB_after_page"] = with.residentMB;
}
BENCHMARK(BM_MeetingsPageFirstOpening)->Arg(4)->Arg(1000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
