#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"
#include "storage/transcript.h"
#include "storage/transcript_exporter.h"

// Saving a transcript to a file the user places: where the save panel proposes to put it, what
// goes into it per format, and writing it. Pure apart from `write`; no Qt.
namespace dorvu::ui::detail {

struct TranscriptFileExport {
  struct Place {
    std::optional<std::filesystem::path> folder;
    std::string name;
  };
  // Subtitles of a video that still exists go beside it under its name; everything else is
  // named after the title ("/" and ":" made "-") and the day, with the translation's code before
  // the extension when the translated text is asked for.
  static Place proposed(const Transcript& t, TranscriptExporter::Format format, bool translated);

  // The file's text: the short notes and the timed text; Markdown; or subtitles with speaker
  // names (WebVTT with the damaged moments as a note).
  static std::string content(const Transcript& t, TranscriptExporter::Format format, bool translated,
                             const std::optional<std::string>& firstName, const std::vector<std::string>& projects,
                             const ExportServices& services);

  // Writes the text as UTF-8, atomically, readable by others like any document of the user.
  static Result<void> write(const std::filesystem::path& path, const std::string& text);
};

}  // namespace dorvu::ui::detail
