#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "storage/transcript.h"

namespace dorvu::transcripts {

// The mail a user may send about a failed transcription: the problem code, the job's settings,
// a one-line description of the source file and the application's diagnostics, but never the
// file's name, its folder or the transcript's text.
struct ProblemReport {
  // "Dorvu transcription problem (<version>[, <code>])"
  static std::string subject(const std::string& version, const std::optional<std::string>& failureCode);
  static std::string body(const Transcript& t, const std::vector<std::string>& sourceLines,
                          const std::string& diagnostics, const std::optional<std::filesystem::path>& source);
  // The message with the file's path, name, stem and folder, quoted texts, file links and
  // folder paths replaced by "<file>".
  static std::string anonymous(std::string message, const std::vector<std::filesystem::path>& files);
  // "File: not found", else "File: .<ext>, <size> MB" followed by what its container holds:
  // ", video", the number of sound tracks, the first one's format, rate and channels, and the
  // length, each where it can be read.
  static std::vector<std::string> describeSource(const std::optional<std::filesystem::path>& file);
};

}  // namespace dorvu::transcripts
