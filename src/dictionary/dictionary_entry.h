#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"
#include "platform/uuid.h"

namespace dorvu {

enum class DictionaryError { UnreadableEntry };

// One entry of the personal dictionary: a word the recogniser should know (no replacement), or
// spoken forms (term and aliases) that are written as the replacement.
struct DictionaryEntry {
  enum class Purpose { Spelling, Shortcut };
  enum class SpacingRule { KeepSpaces, Opens, Closes };
  using Time = std::chrono::system_clock::time_point;

  Uuid id;
  std::string term;
  std::vector<std::string> aliases;
  std::optional<std::string> replacement;
  SpacingRule spacing = SpacingRule::KeepSpaces;
  bool matchCase = false;
  std::optional<std::string> note;
  std::optional<std::string> language;
  bool enabled = true;
  Time createdAt;
  std::optional<Time> lastUsedAt;
  int64_t useCount = 0;
  std::optional<std::string> seedID;
  std::optional<Purpose> purpose;

  bool operator==(const DictionaryEntry&) const = default;

  // The spoken forms: the term, then the aliases, without empty texts.
  std::vector<std::string> allTerms() const;
  Purpose effectivePurpose() const;
  // Whether `other` already does everything this entry does.
  bool isCovered(const DictionaryEntry& other) const;

  static bool looksLikeShortcut(const std::string& term, const std::optional<std::string>& replacement);
  static std::optional<Purpose> storedPurpose(Purpose chosen, const std::string& term,
                                              const std::optional<std::string>& replacement);
};

const char* toString(DictionaryEntry::Purpose p);
const char* toString(DictionaryEntry::SpacingRule s);

// The two stored forms differ only in their dates: the settings record writes seconds since
// 2001-01-01 as numbers, the export file ISO 8601 text with whole seconds.
enum class DateForm { ReferenceSeconds, Iso8601 };

nlohmann::ordered_json toJson(const DictionaryEntry& e, DateForm dates);
Result<DictionaryEntry> dictionaryEntryFromJson(const nlohmann::json& j, DateForm dates);
// A date of the export file: ISO 8601 in whole seconds; text with a fraction does not read.
std::optional<DictionaryEntry::Time> parseExportDate(const std::string& text);

// Seconds since 2001-01-01 00:00:00 UTC, the reference date of stored records.
double referenceSeconds(DictionaryEntry::Time t);
DictionaryEntry::Time fromReferenceSeconds(double s);

// Combines all fields in declaration order; an absent optional hashes apart from every present value.
size_t hashValue(const DictionaryEntry& e) noexcept;

}  // namespace dorvu

template <>
struct std::hash<dorvu::DictionaryEntry> {
  size_t operator()(const dorvu::DictionaryEntry& e) const noexcept { return dorvu::hashValue(e); }
};
