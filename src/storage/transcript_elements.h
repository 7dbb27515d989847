#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"
#include "storage/record_values.h"
#include "storage/timed_word.h"
#include "storage/word_list.h"

namespace dorvu {

// The track a paragraph came from; stored as "you" or "others".
enum class TranscriptSpeaker { You, Others };
std::string_view textValue(TranscriptSpeaker s);
std::optional<TranscriptSpeaker> speakerFromText(std::string_view text);

// The subtitle review's choice for a paragraph; stored as "keep" or "remove".
enum class SubtitleChoice { Keep, Remove };
std::string_view textValue(SubtitleChoice c);
std::optional<SubtitleChoice> subtitleChoiceFromText(std::string_view text);

// One stretch of text as shown and exported.
struct TranscriptParagraph {
  Uuid id = Uuid::random();
  double start = 0;
  double end = 0;
  std::optional<TranscriptSpeaker> speaker;
  std::string text;
  WordList words;
  std::optional<std::string> voice;  // id of a TranscriptVoice
  std::optional<SubtitleChoice> subtitles;

  // From the words: first start, last end (as they are), texts joined by one space; the word
  // list is kept even when empty.
  static TranscriptParagraph fromWords(std::vector<TimedWord> words, std::optional<TranscriptSpeaker> speaker);

  bool operator==(const TranscriptParagraph&) const = default;
};

// A note the user pinned to a moment.
struct TranscriptUserNote {
  Uuid id = Uuid::random();
  double time = 0;
  std::string text;

  bool operator==(const TranscriptUserNote&) const = default;
};

// A question asked about a meeting, with its answer.
struct TranscriptAskedQuestion {
  Uuid id = Uuid::random();
  std::string question;
  std::string text;
  std::vector<std::string> flagged;
  bool fromNotes = false;
  Date createdAt = Date::now();

  bool operator==(const TranscriptAskedQuestion&) const = default;
};

// The settings of an earlier run of the same transcript.
struct TranscriptRunSettings {
  std::string language;
  std::string modelID;
  TimingQuality timing = TimingQuality::Approximate;

  bool operator==(const TranscriptRunSettings&) const = default;
};

// The calendar event a meeting was matched to.
struct CalendarRef {
  std::optional<std::string> seriesKey;
  std::optional<std::string> seriesTitle;
  std::vector<std::string> domains;

  bool operator==(const CalendarRef&) const = default;
};

// Size and modification time (seconds since 1970) of a source file.
struct SourceStamp {
  int64_t size = 0;
  double modified = 0;

  // Nothing when the item cannot be examined.
  static std::optional<SourceStamp> ofFile(const std::filesystem::path& path);

  bool operator==(const SourceStamp&) const = default;
};

nlohmann::ordered_json toJson(const TranscriptParagraph& p);
nlohmann::ordered_json toJson(const TranscriptUserNote& n);
nlohmann::ordered_json toJson(const TranscriptAskedQuestion& q);
nlohmann::ordered_json toJson(const TranscriptRunSettings& r);
nlohmann::ordered_json toJson(const CalendarRef& c);
nlohmann::ordered_json toJson(const SourceStamp& s);

// Strict readers: a missing required key or any value of the wrong kind fails.
Result<TranscriptParagraph> paragraphFromJson(const nlohmann::json& j);
Result<TranscriptUserNote> userNoteFromJson(const nlohmann::json& j);
Result<TranscriptAskedQuestion> askedQuestionFromJson(const nlohmann::json& j);
Result<TranscriptRunSettings> runSettingsFromJson(const nlohmann::json& j);
// Lenient key by key; fails only when the value is not an object.
Result<CalendarRef> calendarRefFromJson(const nlohmann::json& j);
Result<SourceStamp> sourceStampFromJson(const nlohmann::json& j);

}  // namespace dorvu
