#pragma once

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"
#include "storage/record_values.h"

// Records that other subsystems keep inside a transcript. Only what the transcript's own
// reading, writing, search and export need is here; their owners add behaviour around them.
namespace dorvu {

// A voice found among the others in a meeting.
struct TranscriptVoice {
  std::string id;
  std::optional<std::string> name;
  std::vector<float> embedding;
  double seconds = 0;
  std::optional<Uuid> profile;     // the saved voice profile it was matched to
  std::optional<Uuid> suggestion;  // the profile suggested for it
  std::optional<int64_t> number;

  bool operator==(const TranscriptVoice&) const = default;
};

// The follow-up mail drafted from one version of the notes.
struct FollowUpEmail {
  Date createdAt;  // drafted or drafted again; an edit of the text leaves it
  std::string text;
  std::vector<std::string> flagged;  // names the meeting cannot vouch for, as drafted

  bool operator==(const FollowUpEmail&) const = default;
};

// One stored version of a transcript's meeting notes (Markdown, "## " section headings).
struct TranscriptSummary {
  Uuid id = Uuid::random();
  Date createdAt;
  std::string text;
  std::vector<std::string> flagged;
  bool withUserNotes = false;
  std::optional<std::string> templateName;  // stored as "template"; none for the standard one
  std::optional<FollowUpEmail> followUp;
  std::optional<std::string> language;        // only when it differs from the transcript's
  std::optional<bool> writtenOnThisComputer;  // true for notes written on this computer

  bool operator==(const TranscriptSummary&) const = default;
};

// State of the automatic notes of one transcript.
struct AutoNotesState {
  enum class Kind { Pending, Failed, OverCap, Skipped, Done };
  Kind kind = Kind::Pending;
  int64_t failedCount = 0;   // with Failed
  std::string failedReason;  // with Failed

  bool operator==(const AutoNotesState&) const = default;
};

struct TranscriptParagraph;

// The paragraphs' translation: target language and paragraph key to translated text.
struct TranscriptTranslation {
  std::string target;
  std::map<std::string, std::string> texts;

  // A translation belongs to the exact start, track, voice and wording of a paragraph, so the
  // key changes with any of them: the first 12 bytes of SHA-256 over
  // "<start in tenths>|<you, others or ->|<voice>|<text>", as 24 lower-case hex digits.
  static std::string key(const TranscriptParagraph& p);

  bool operator==(const TranscriptTranslation&) const = default;
};

// Short notes written on this computer.
struct LocalSummary {
  std::string headline;
  std::vector<std::string> points;
  std::string language;
  Date createdAt;

  bool operator==(const LocalSummary&) const = default;
  // What is copied: the headline, an empty line, then "- " + point per line; no final line feed.
  std::string plainText() const;
};

nlohmann::ordered_json toJson(const TranscriptVoice& v);
nlohmann::ordered_json toJson(const FollowUpEmail& m);
nlohmann::ordered_json toJson(const TranscriptSummary& s);
nlohmann::ordered_json toJson(const AutoNotesState& s);
nlohmann::ordered_json toJson(const TranscriptTranslation& t);
nlohmann::ordered_json toJson(const LocalSummary& s);

// Lenient: only an "id", "createdAt" or "text" of the wrong kind fails; a missing one takes a
// fresh id, the time of reading or empty text; any other bad value is left out.
Result<TranscriptSummary> summaryFromJson(const nlohmann::json& j);

}  // namespace dorvu
