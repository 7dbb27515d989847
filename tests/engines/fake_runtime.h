#pragma once

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engines/model_locations.h"
#include "engines/parakeet_engine.h"
#include "parakeet_test_models.h"
#include "support/temp_dir.h"

namespace dorvu::engines::testing {

// Stands in for the model runtime: hands out small in-process Parakeet models, and on demand
// holds a load until the test releases it or fails it.
class FakeRuntime {
 public:
  void block(const std::string& id) {
    std::lock_guard lock(m_mutex);
    m_blocked.insert(id);
  }
  void release(const std::string& id) {
    std::lock_guard lock(m_mutex);
    m_blocked.erase(id);
    m_cv.notify_all();
  }
  void failLoadsOf(const std::string& id) {
    std::lock_guard lock(m_mutex);
    m_failing.insert(id);
  }
  // Waits until a load of `id` has begun (at least `count` of them in all).
  void waitForLoad(const std::string& id, int count = 1) {
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [&] { return m_started[id] >= count; });
  }
  int loadsOf(const std::string& id) {
    std::lock_guard lock(m_mutex);
    return m_started[id];
  }

  ParakeetEngine::LoadModels loader() {
    return [this](const std::filesystem::path&, const WhisperModel& m) -> sonvexa::Result<sonvexa::asr::AsrModels> {
      std::unique_lock lock(m_mutex);
      ++m_started[m.id];
      m_cv.notify_all();
      m_cv.wait(lock, [&] { return !m_blocked.count(m.id); });
      if (m_failing.count(m.id)) return sonvexa::fail(sonvexa::Error{"FakeRuntime", 7, "bundle refused", "", m.id});
      lock.unlock();
      return sonvexa::asr::testing::makeTestAsrModels();
    };
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::set<std::string> m_blocked;
  std::set<std::string> m_failing;
  std::map<std::string, int> m_started;
};

// Log lines an engine wrote, for assertions.
struct LogLines {
  std::mutex mutex;
  std::vector<std::string> lines;
  ParakeetEngine::Log sink() {
    return [this](LogLevel, const std::string& line) {
      std::lock_guard lock(mutex);
      lines.push_back(line);
    };
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return lines;
  }
};

// A models folder whose Parakeet folders hold the five entries the engine checks for.
inline void makeCompleteFolder(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  for (const auto& name : parakeetModelEntries()) {
    if (name.ends_with(".json")) std::ofstream(folder / name) << "{}";
    else std::filesystem::create_directories(folder / name);
  }
}

}  // namespace dorvu::engines::testing
