#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace dorvu {

enum class RecordError { MissingField, WrongType, BadDate };

// One finished dictation in the history.
struct HistoryEntry {
  std::string id;
  std::chrono::system_clock::time_point timestamp;
  double durationSeconds = 0;
  std::string rawText;    // as recognised
  std::string cleanText;  // as delivered
  std::optional<std::string> languageDetected;
  std::optional<std::string> sessionID;
  std::optional<bool> localOnly;
  std::optional<std::string> appBundleID;
  std::optional<bool> rewrite;
  std::optional<std::string> modeName;
  // The space its paste put around the text: "leading" or "trailing"; absent when none (and in
  // entries stored before it was kept), so that a later paste of it is spaced the same.
  std::optional<std::string> pasteSpacing;

  bool operator==(const HistoryEntry&) const = default;
};

// Fields in their stored order; absent optionals are left out; the date is ISO 8601 in UTC
// with whole seconds.
nlohmann::ordered_json toJson(const HistoryEntry& e);
// Fails when one of the five required keys is missing or of the wrong type; unknown keys are
// ignored.
Result<HistoryEntry> historyEntryFromJson(const nlohmann::json& j);

// What each known key of one stored entry held, as a decoder read it, for the checks of
// historyEntryFromJson (which fills it from a parsed object; the history file's own reader
// fills it as it reads, without building the object).
struct HistoryEntryFields {
  struct Value {
    enum class Kind { Absent, Null, String, Bool, Number, Other } kind = Kind::Absent;
    std::string text;
    bool flag = false;
    double number = 0;
  };
  Value id, timestamp, durationSeconds, rawText, cleanText, languageDetected, sessionID, localOnly, appBundleID,
      rewrite, modeName, pasteSpacing;
  // The value a key stands for, or null for a key entries do not have.
  Value* field(std::string_view key);
  // Every field absent again, for the next entry; texts keep their buffers.
  void reset();
};
Result<HistoryEntry> historyEntryFromFields(HistoryEntryFields&& f);

// "2026-03-01T09:15:42Z"; fractions of a second are dropped (not rounded).
std::string iso8601Seconds(std::chrono::system_clock::time_point t);
// Reads the form above, also with a fraction or a numeric offset.
std::optional<std::chrono::system_clock::time_point> parseIso8601(const std::string& text);

// Words as maximal runs of characters that are not Unicode white space.
size_t countWords(const std::string& utf8);

}  // namespace dorvu
