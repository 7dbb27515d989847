#pragma once

#include <filesystem>
#include <optional>

#include "meeting/setting_keys.h"
#include "storage/record_values.h"
#include "storage/transcript.h"

namespace dorvu {
class DorvuLogger;
class TranscriptStore;
class UserDefaults;
}  // namespace dorvu

namespace dorvu::meeting {

// The folder of the program's own resources: $DORVU_RESOURCES when set, else "share/dorvu" next
// to the program when it holds the example meeting (installed, or the build's copy), else the
// resources of the source tree.
std::filesystem::path applicationResourceFolder();

// A finished example meeting (transcript, notes and both tracks) for a user who has not
// recorded one yet, read from "Examples" in the resource folder.
class ExampleMeeting {
 public:
  static constexpr const char* kAddedKey = settings::kExampleMeetingAdded.name.data();

  // The example as a new transcript dated `now` (to the second) with a new id, marked as the
  // example, every note dated like the transcript. Nothing when "example-meeting.json" is
  // missing, unreadable, not a JSON object or not a transcript.
  static std::optional<Transcript> loadTranscript(const std::filesystem::path& resources, Date now = Date::now());

  // Saves a new example transcript in `store` (main executor) and copies the tracks
  // "example-meeting-you.m4a" and "example-meeting-others.m4a" into its folder as "you.m4a" and
  // "others.m4a", and sets "exampleMeetingAdded" in `settings`. A missing or uncopyable track
  // is logged and leaves the transcript without that sound. Nothing, and nothing changed, when
  // the transcript cannot be read. The transcript is dated `now`.
  static std::optional<Transcript> install(TranscriptStore& store, UserDefaults& settings,
                                           const std::filesystem::path& resources, DorvuLogger& log,
                                           Date now = Date::now());
  static std::optional<Transcript> install(TranscriptStore& store, UserDefaults& settings);
};

// "2026-03-14T10:30:00Z", "…T10:30:00.250+01:00": seconds since 1970; nothing for other text.
std::optional<double> parseIso8601(std::string_view text);
// UTC to the second with the designator Z.
std::string formatIso8601(Date date);

}  // namespace dorvu::meeting
