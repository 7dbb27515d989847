// A program that transcribes the waiting meetings of a store slowly, telling its parent on
// standard output when each piece reaches the engine, until the parent kills it.
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "meeting_fixture.h"

using namespace dorvu;

namespace {

class SlowEngine final : public transcripts::StandInEngine {
 public:
  explicit SlowEngine(std::function<void()> settle) : m_settle(std::move(settle)) {}

  Result<std::vector<TimedWord>> transcribeTimed(const std::vector<float>& samples, const engines::WhisperModel& m,
                                                 const std::string& l, const std::vector<DictionaryEntry>& d) override {
    // What the queue saved before this piece is on disk before the parent hears of it: the
    // store writes on a queue of its own, and a loaded machine could otherwise let the kill
    // land before the piece plan is written.
    m_settle();
    std::printf("piece\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    return StandInEngine::transcribeTimed(samples, m, l, d);
  }

 private:
  std::function<void()> m_settle;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  DorvuLogger::isQuiet = true;
  test::QueueFixture f(argv[1]);
  f.load();
  f.runQueue(f.deps(std::make_shared<SlowEngine>([&f] { f.written(); })));
  std::printf("idle\n");
  return 0;
}
