#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/local_cleanup_engine.h"

namespace dorvu::ai {

// A transcript's short notes written on this machine, stored in the transcript under
// "localSummary".
struct LocalSummary {
  std::string headline;
  std::vector<std::string> points;
  std::chrono::system_clock::time_point createdAt;
  std::string language;

  bool operator==(const LocalSummary&) const = default;
  // The headline, an empty line, then "- " + point per line; no final line feed.
  std::string plainText() const;
  // createdAt is a number of seconds since 2001-01-01 00:00:00 UTC, the transcript file's form.
  nlohmann::json toJson() const;
  // Nothing when a key is missing or of the wrong type; the transcript then loads without notes.
  static std::optional<LocalSummary> fromJson(const nlohmann::json& j);
};

enum class TranscriptStatus { Transcribing, Failed, Recording, Queued, Extracting, Done, Cancelled };

// What the short-notes card offers for a transcript.
struct LocalSummaryOffer {
  enum class Kind { Unavailable, Hidden, Ready, Running };
  Kind kind = Kind::Hidden;
  LocalCleanupAvailability availability = LocalCleanupAvailability::Available;  // with Unavailable
  bool operator==(const LocalSummaryOffer& o) const {
    return kind == o.kind && (kind != Kind::Unavailable || availability == o.availability);
  }
  static LocalSummaryOffer choose(bool notesModelMissing, bool running, TranscriptStatus status, bool hasParagraphs,
                                  LocalCleanupAvailability availability);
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
