#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"
#include "storage/transcript.h"
#include "storage/transcript_exporter.h"
#include "subtitles/subtitle_builder.h"

namespace dorvu {
class UserDefaults;
}

// A transcript saved to a file the user places: the proposed folder and name (beside the video
// for subtitles), the content of each format, the atomic write and the guide's marks. The save
// panel itself is the view's; everything here is plain and runs on the main thread.
namespace dorvu::ui {

struct TranscriptExport {
  using Format = TranscriptExporter::Format;

  struct Place {
    std::optional<std::filesystem::path> folder;  // none: the panel's own choice
    std::string name;
    bool operator==(const Place&) const = default;
  };

  // "<title, / and : made ->" + " – " + "yyyy-MM-dd".
  static std::string titleStem(const Transcript& t);
  // Subtitles of a video whose file still exists go beside it under its name; everything else
  // is named after the title and the day. A translated text names the translation's code.
  static Place proposedPlace(const Transcript& t, Format format, bool translated);

  // What is written for each format. `projects` are the names of the projects holding it.
  static std::string content(const Transcript& t, Format format, bool translated,
                             const std::optional<std::string>& firstName, const std::vector<std::string>& projects,
                             const ExportServices& services = {});
  // The WebVTT text with the note about damaged stretches after its header.
  static std::string vttWithNote(const Transcript& t, const std::string& vtt);

  // UTF-8, through a temporary file that then replaces the target.
  static Result<void> write(const std::filesystem::path& file, const std::string& content);
  // After a successful write: exported, and for subtitles also subtitles saved.
  static void markSaved(UserDefaults& defaults, Format format);

  // The setting "userFirstName" trimmed, else the first word of the account's full name.
  static std::optional<std::string> userFirstName(const UserDefaults& defaults);
};

}  // namespace dorvu::ui
