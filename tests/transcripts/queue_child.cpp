// A program that transcribes the waiting meetings of a store slowly, telling its parent on
// standard output when each piece reaches the engine, until the parent kills it.
#include <chrono>
#include <cstdio>
#include <thread>

#include "meeting_fixture.h"

using namespace dorvu;

namespace {

class SlowEngine final : public transcripts::StandInEngine {
 public:
  Result<std::vector<TimedWord>> transcribeTimed(const std::vector<float>& samples, const engines::WhisperModel& m,
                                                 const std::string& l,
                                                 const std::vector<DictionaryEntry>& d) override {
    std::printf("piece\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    return StandInEngine::transcribeTimed(samples, m, l, d);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  DorvuLogger::isQuiet = true;
  test::QueueFixture f(argv[1]);
  f.load();
  f.runQueue(f.deps(std::make_shared<SlowEngine>()));
  std::printf("idle\n");
  return 0;
}
