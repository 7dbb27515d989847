#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace dorvu::film {

// The samples of one track of a film being written: each call of `next` gives the next sample,
// or nothing once there are no more.
template <class Sample>
struct Feeder {
  std::function<std::optional<Sample>()> next;
};

// Moves the samples of every feeder into one writer side by side, always the earliest waiting
// sample first (of equal times, the feeder earlier in the list), so that the tracks come out
// interleaved. True when every feeder ran dry and every sample was taken; when the writer
// refuses a sample, `cancel` is called once and the answer is false (the other feeders stop).
// An empty list gives true and never cancels.
template <class Sample>
bool runAll(std::vector<Feeder<Sample>>& feeders, const std::function<double(const Sample&)>& time,
            const std::function<bool(Sample&)>& write, const std::function<void()>& cancel) {
  std::vector<std::optional<Sample>> waiting(feeders.size());
  for (size_t i = 0; i < feeders.size(); ++i) waiting[i] = feeders[i].next();
  for (;;) {
    std::optional<size_t> earliest;
    for (size_t i = 0; i < waiting.size(); ++i) {
      if (!waiting[i]) continue;
      if (!earliest || time(*waiting[i]) < time(*waiting[*earliest])) earliest = i;
    }
    if (!earliest) return true;
    if (!write(*waiting[*earliest])) {
      cancel();
      return false;
    }
    waiting[*earliest] = feeders[*earliest].next();
  }
}

}  // namespace dorvu::film
