#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

namespace dorvu {
class TranscriptStore;
class UserDefaults;
}  // namespace dorvu

// Once per launch, after the transcripts have loaded: audio that is no longer needed beside a
// transcript goes; the records stay, without their audio reference.
namespace dorvu::app {

// Removes "audio.m4a" when compressed tracks stand in for it and no WAV track is left; true
// when it was removed.
bool removeRedundantCombinedAudio(const std::filesystem::path& folder);
// Removes the meeting's five audio files; failures are ignored.
void removeMeetingAudio(const std::filesystem::path& folder);

using CreationTime = std::function<std::optional<std::chrono::system_clock::time_point>(const std::filesystem::path&)>;
// The file's birth time where the file system keeps one.
std::optional<std::chrono::system_clock::time_point> fileCreationTime(const std::filesystem::path& path);

// Combined audio made redundant by tracks, and, with "transcriptKeepAudio" set to "month", the
// audio of finished transcripts older than 30 days (a file's audio by its own creation time
// when that can be read).
void upkeepStoredTranscripts(TranscriptStore& store, const UserDefaults& defaults,
                             std::chrono::system_clock::time_point now,
                             const CreationTime& creationTime = fileCreationTime);

}  // namespace dorvu::app
