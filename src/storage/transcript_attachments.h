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

// One stored version of a transcript's meeting notes (Markdown, "## " section headings).
struct TranscriptSummary {
  Uuid id = Uuid::random();
  Date createdAt;
  std::string text;
  std::vector<std::string> flagged;
  bool withUserNotes = false;
  std::optional<std::string> templateName;
  std::optional<std::string> followUp;
  std::optional<std::string> language;
  std::optional<bool> writtenOnMac;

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

// The paragraphs' translation: target language and paragraph key (the paragraph's upper-case
// id) to translated text.
struct TranscriptTranslation {
  std::string target;
  std::map<std::string, std::string> texts;

  bool operator==(const TranscriptTranslation&) const = default;
};

// Short notes written on this computer.
struct LocalSummary {
  std::string headline;
  std::vector<std::string> points;
  std::string language;
  Date createdAt;

  bool operator==(const LocalSummary&) const = default;
};

nlohmann::ordered_json toJson(const TranscriptVoice& v);
nlohmann::ordered_json toJson(const TranscriptSummary& s);
nlohmann::ordered_json toJson(const AutoNotesState& s);
nlohmann::ordered_json toJson(const TranscriptTranslation& t);
nlohmann::ordered_json toJson(const LocalSummary& s);

Result<TranscriptVoice> voiceFromJson(const nlohmann::json& j);
Result<TranscriptSummary> summaryFromJson(const nlohmann::json& j);
Result<AutoNotesState> autoNotesFromJson(const nlohmann::json& j);
Result<TranscriptTranslation> translationFromJson(const nlohmann::json& j);
Result<LocalSummary> localSummaryFromJson(const nlohmann::json& j);

}  // namespace dorvu
