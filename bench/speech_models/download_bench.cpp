// Streams a large model file from the fake hub on loopback into the cache, the way a model
// download does: range-capable transfer, stall watchdog, size check and move into place.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "fake_hub.h"
#include "speech/models/model_hub.h"

namespace {

using namespace sonvexa::models;
namespace fs = std::filesystem;

void BM_DownloadFileFromLoopbackHub(benchmark::State& state) {
  const int64_t size = state.range(0);
  test::FakeHub hub;  // the bytes are made on the fly, nothing large is stored
  hub.addGeneratedFile("o/n", "main", "model.bin", size);
  ::setenv("REGISTRY_URL", hub.baseURL().c_str(), 1);
  std::string pattern = (fs::temp_directory_path() / "sonvexa-bench-XXXXXX").string();
  const fs::path root = ::mkdtemp(pattern.data());
  const RemoteFile file{"model.bin", size, std::nullopt};
  for (auto _ : state) {
    auto r =
        ModelHub::downloadFile(file, "o/n", root / "model.bin", "main", false, DownloadConfig::defaults(), nullptr, {});
    if (!r || *r != FileDownloadOutcome::downloaded) {
      state.SkipWithError(r ? "file was not downloaded" : r.error().message.c_str());
      break;
    }
    state.PauseTiming();
    fs::remove(root / "model.bin");
    state.ResumeTiming();
  }
  fs::remove_all(root);
  state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_DownloadFileFromLoopbackHub)
    ->Arg(500'000'000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
