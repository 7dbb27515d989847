#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ai/local_cleanup_engine.h"

namespace dorvu::ai {

// A transcript's short notes written on this machine, as the summarizer gives them; the
// transcript keeps its own copy of them under "localSummary".
struct LocalSummary {
  std::string headline;
  std::vector<std::string> points;
  std::chrono::system_clock::time_point createdAt;
  std::string language;

  bool operator==(const LocalSummary&) const = default;
};

struct LocalSummaryError {
  enum class Kind { Unavailable, Empty, Declined, Busy, TimedOut, Failed, OnlyActions, Changed };
  Kind kind = Kind::Failed;
  LocalCleanupAvailability availability = LocalCleanupAvailability::UnsupportedOS;  // Unavailable
  bool operator==(const LocalSummaryError& o) const {
    return kind == o.kind && (kind != Kind::Unavailable || availability == o.availability);
  }
  static LocalSummaryError of(Kind k) { return {k, LocalCleanupAvailability::UnsupportedOS}; }
  std::string message(int osMajorVersion = 26) const;
  // "timedOut", "unavailable(modelNotReady)".
  std::string caseName() const;
};

// Runs `operation` against a time limit. The operation gets a cancel check that turns true when
// the race is decided against it; its late answer is dropped. Nothing when the limit ran out.
template <class T>
std::optional<T> withSummaryTimeout(double seconds, std::function<T(const std::function<bool()>&)> operation);

}  // namespace dorvu::ai

#include "ai/internal/summary_race.h"
