#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "dictionary/dictionary_entry.h"
#include "platform/result.h"

namespace dorvu::transcripts {

// The personal dictionary for the companion phone app: one ".dorvudict" JSON file of the enabled
// entries that the phone reads. Nothing is read back here.
struct DictionaryExport {
  static constexpr const char* kFileName = "Dorvu dictionary.dorvudict";

  // "Dorvu 2.4", or "Dorvu" without a version.
  static std::string appLabel(const std::string& version);
  // The file: pretty-printed, keys sorted at every level, slashes as they are; the two optional
  // texts of an entry are written as null when missing.
  static std::string encode(const std::vector<DictionaryEntry>& entries, const std::string& app,
                            std::chrono::system_clock::time_point exportedAt);
  // Writes the file in one step (an earlier file stays whole when this fails) and logs the
  // outcome; the error is the caller's to show.
  static Result<void> write(const std::filesystem::path& destination, const std::vector<DictionaryEntry>& entries,
                            const std::string& version,
                            std::chrono::system_clock::time_point exportedAt = std::chrono::system_clock::now());
};

}  // namespace dorvu::transcripts
