#include "ai/local_summary.h"

#include <cmath>

namespace dorvu::ai {

using json = nlohmann::json;
namespace {
// Seconds from 1970-01-01 to 2001-01-01, the reference date of transcript files.
constexpr double kReferenceOffset = 978307200.0;
}  // namespace

std::string LocalSummary::plainText() const {
  std::string out = headline + "\n";
  for (const auto& p : points) out += "\n- " + p;
  return out;
}

json LocalSummary::toJson() const {
  const double unix = std::chrono::duration<double>(createdAt.time_since_epoch()).count();
  return json{
      {"headline", headline}, {"points", points}, {"createdAt", unix - kReferenceOffset}, {"language", language}};
}

std::optional<LocalSummary> LocalSummary::fromJson(const json& j) {
  if (!j.is_object()) return std::nullopt;
  for (const char* key : {"headline", "language"})
    if (!j.contains(key) || !j[key].is_string()) return std::nullopt;
  if (!j.contains("points") || !j["points"].is_array()) return std::nullopt;
  if (!j.contains("createdAt") || !j["createdAt"].is_number()) return std::nullopt;
  const double seconds = j["createdAt"].get<double>();
  if (!std::isfinite(seconds) || std::fabs(seconds) > 1e11) return std::nullopt;
  LocalSummary s;
  s.headline = j["headline"].get<std::string>();
  for (const auto& p : j["points"]) {
    if (!p.is_string()) return std::nullopt;
    s.points.push_back(p.get<std::string>());
  }
  s.createdAt = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::duration<double>(seconds + kReferenceOffset)));
  s.language = j["language"].get<std::string>();
  return s;
}

LocalSummaryOffer LocalSummaryOffer::choose(bool notesModelMissing, bool running, TranscriptStatus status,
                                            bool hasParagraphs, LocalCleanupAvailability availability) {
  if (notesModelMissing) return {Kind::Hidden};
  if (running) return {Kind::Running};
  if (status == TranscriptStatus::Transcribing || status == TranscriptStatus::Queued ||
      status == TranscriptStatus::Extracting || !hasParagraphs)
    return {Kind::Hidden};
  if (status == TranscriptStatus::Done) {
    if (availability != LocalCleanupAvailability::Available) return {Kind::Unavailable, availability};
    return {Kind::Ready};
  }
  return {Kind::Hidden};
}

std::string LocalSummaryError::message(int osMajorVersion) const {
  switch (kind) {
    case Kind::Unavailable: return statusText(availability, "this language", osMajorVersion);
    case Kind::Empty: return "There is no text to summarize yet.";
    case Kind::Declined: return "The local model declined to summarize this text.";
    case Kind::Busy: return "The local model is busy. Try again in a moment.";
    case Kind::TimedOut: return "Summarizing on this computer took too long.";
    case Kind::Failed: return "Summarizing on this computer couldn't finish.";
    case Kind::OnlyActions:
      return "The short notes only listed tasks for people, which short notes on this computer leave out. Try "
             "Again, or write full notes.";
    case Kind::Changed: return "The text changed while it was summarized. Try Again.";
  }
  return {};
}

std::string LocalSummaryError::caseName() const {
  switch (kind) {
    case Kind::Unavailable: return "unavailable(" + rawValue(availability) + ")";
    case Kind::Empty: return "empty";
    case Kind::Declined: return "declined";
    case Kind::Busy: return "busy";
    case Kind::TimedOut: return "timedOut";
    case Kind::Failed: return "failed";
    case Kind::OnlyActions: return "onlyActions";
    case Kind::Changed: return "changed";
  }
  return "failed";
}

}  // namespace dorvu::ai
