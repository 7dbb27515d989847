#pragma once

namespace dorvu::notifications {

// Events that cross between windows and services holding no reference to each other. Posted on
// the main thread through NotificationCenter::defaultCenter(); compared letter for letter.
inline constexpr const char* dorvuReportTranscription = "dorvuReportTranscription";  // object: transcript id
inline constexpr const char* dorvuToggleMeeting = "dorvuToggleMeeting";
inline constexpr const char* dorvuModelsChanged = "dorvuModelsChanged";                  // object: optional model id
inline constexpr const char* dorvuChangeMeetingLanguage = "dorvuChangeMeetingLanguage";  // "language"
inline constexpr const char* dorvuModelDownloadFailed = "dorvuModelDownloadFailed";      // "modelId", "reason"
// A subtitle wizard is asked for without a film (the File menu, the status panel): the Subtitles
// page starts one, or keeps the one that runs.
inline constexpr const char* dorvuAddVideoForSubtitles = "dorvuAddVideoForSubtitles";

}  // namespace dorvu::notifications
