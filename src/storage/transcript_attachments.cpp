/*
 * Writes the records attached to a transcript as JSON with keys in the order they are assigned,
 * and reads one of them, the summary, back. Optional members get a key only when they hold a
 * value, so absence is a missing key and not null. A summary nests its follow-up mail through the
 * mail's own overload, and its reader runs inside the shared guard that yields a Result.
 */
#include "storage/transcript_attachments.h"

#include "storage/internal/record_json.h"

namespace dorvu {

using OJson = nlohmann::ordered_json;

OJson toJson(const TranscriptVoice& v) {
  OJson j;
  j["id"] = v.id;
  if (v.name) j["name"] = *v.name;
  // Made an array at once, so that a voice without an embedding still stores [] and not null.
  OJson embedding = OJson::array();
  for (float f : v.embedding) embedding.push_back(jsonread::floatForJson(f));
  j["embedding"] = std::move(embedding);
  j["seconds"] = v.seconds;
  if (v.profile) j["profile"] = v.profile->str();
  if (v.suggestion) j["suggestion"] = v.suggestion->str();
  if (v.number) j["number"] = *v.number;
  return j;
}

OJson toJson(const FollowUpEmail& m) {
  OJson j;
  j["createdAt"] = m.createdAt.sinceReference;
  j["text"] = m.text;
  j["flagged"] = m.flagged;
  return j;
}

OJson toJson(const TranscriptSummary& s) {
  OJson j;
  j["id"] = s.id.str();
  j["createdAt"] = s.createdAt.sinceReference;
  j["text"] = s.text;
  j["flagged"] = s.flagged;
  j["withUserNotes"] = s.withUserNotes;
  if (s.templateName) j["template"] = *s.templateName;
  if (s.followUp) j["followUp"] = toJson(*s.followUp);
  if (s.language) j["language"] = *s.language;
  // This key is part of the stored form and differs from the member's name; renaming the member
  // must leave it alone.
  if (s.writtenOnThisComputer) j["writtenOnMac"] = *s.writtenOnThisComputer;
  return j;
}

OJson toJson(const AutoNotesState& s) {
  // The state is stored as an object with one key, the name of its kind: a second failure gives
  // {"failed":{"count":2,"reason":...}}, while Done gives {"done":{}}, not null.
  OJson payload = OJson::object();
  const char* name = "pending";
  switch (s.kind) {
    case AutoNotesState::Kind::Pending: name = "pending"; break;
    case AutoNotesState::Kind::Failed:
      name = "failed";
      payload["count"] = s.failedCount;
      payload["reason"] = s.failedReason;
      break;
    case AutoNotesState::Kind::OverCap: name = "overCap"; break;
    case AutoNotesState::Kind::Skipped: name = "skipped"; break;
    case AutoNotesState::Kind::Done: name = "done"; break;
  }
  OJson j;
  j[name] = std::move(payload);
  return j;
}

OJson toJson(const TranscriptTranslation& t) {
  OJson j;
  j["target"] = t.target;
  OJson texts = OJson::object();
  for (const auto& [k, v] : t.texts) texts[k] = v;
  j["texts"] = std::move(texts);
  return j;
}

std::string LocalSummary::plainText() const {
  // Each point brings its own leading line feed, so headline H with points a and b gives "H\n\n-
  // a\n- b".
  std::string out = headline + "\n";
  for (const auto& p : points) out += "\n- " + p;
  return out;
}

OJson toJson(const LocalSummary& s) {
  OJson j;
  j["headline"] = s.headline;
  j["points"] = s.points;
  j["createdAt"] = s.createdAt.sinceReference;
  j["language"] = s.language;
  return j;
}

Result<TranscriptSummary> summaryFromJson(const nlohmann::json& j) {
  return recordjson::guarded([&] { return recordjson::readSummary(j); });
}

}  // namespace dorvu
