#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

namespace dorvu::ai {

// The operation runs on a thread of its own that shares the race's state, so a late answer
// lands in state that still exists and is dropped there.
template <class T>
std::optional<T> withSummaryTimeout(double seconds, std::function<T(const std::function<bool()>&)> operation) {
  struct Race {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<T> result;
    bool decided = false;
  };
  auto race = std::make_shared<Race>();
  if (seconds <= 0) return std::nullopt;
  std::thread([race, operation = std::move(operation)] {
    auto lost = [race] {
      std::lock_guard lock(race->mutex);
      return race->decided;
    };
    T value = operation(lost);
    std::lock_guard lock(race->mutex);
    if (race->decided) return;
    race->result = std::move(value);
    race->decided = true;
    race->cv.notify_all();
  }).detach();
  std::unique_lock lock(race->mutex);
  race->cv.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return race->decided; });
  race->decided = true;  // a later answer is dropped
  return std::move(race->result);
}

}  // namespace dorvu::ai
