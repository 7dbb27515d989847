#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "storage/transcript.h"
#include "ui/kit/tokens.h"
#include "ui/render/render_scenes.h"

// The developer command that draws the application's meeting, transcript, project and home
// views with sample data into PNG files, offscreen, all of them in light and then in dark.
namespace dorvu::ui::render {

struct RenderOptions {
  // A JSON file whose "paragraphs" replace the built-in sample paragraphs.
  std::optional<std::filesystem::path> transcript;
  // Where the run's data folder goes; the system's temporary directory when empty.
  std::filesystem::path tempRoot;
  std::vector<Appearance> appearances{Appearance::Light, Appearance::Dark};
  SnapshotOptions snapshot;
  // Removes the data folder at the end (the pictures stay).
  bool removeData = false;
  // The interface's language the views are drawn in, "en" or "sv", with the pages' locale to
  // match; "sv" reads its catalogue from `catalogues` (see interface_text::use).
  std::string language = "en";
  std::filesystem::path catalogues;
  // Handed to every pass (Pass::inspect).
  std::function<void(const Pass&, const std::string& file, const QWidget& shown)> inspect;
};

struct RenderReport {
  std::vector<Picture> pictures;  // in the order they were drawn
  std::optional<std::string> importFailure;
  std::filesystem::path dataFolder;
  // The language the texts were shown in: "en" when the Swedish catalogue could not be read.
  std::string language = "en";
};

// The paragraphs a run shows: the file's, or the built-in sample when there is no file, it
// cannot be read or it holds no paragraphs.
std::vector<Transcript::Paragraph> runParagraphs(const std::optional<std::filesystem::path>& transcript);

// Runs every scene in every appearance into `folder` (made when missing), in the options'
// language, and puts the language the texts were shown in back as it was. Needs a QApplication.
RenderReport renderScenes(const std::filesystem::path& folder, const RenderOptions& options);

// The file beside the pictures that lists each picture's shown texts, in the order drawn:
// {"language": "sv", "pictures": [{"file": "...png", "texts": ["...", ...]}, ...]}.
inline constexpr const char* kTextsFile = "texts.json";
bool writeTexts(const std::filesystem::path& file, const std::string& language, const std::vector<Picture>& pictures);

// "--render-meeting-views <folder> [--transcript <file>] [--language sv|en]": renders in the
// language (English by default) with the program's catalogue, writes texts.json beside the
// pictures, reports "rendered to <folder>" (and a failed imported sample) on `err` and answers 0;
// a language other than sv or en answers 64. Makes an offscreen QApplication when there is none.
int renderMeetingViews(const std::filesystem::path& folder, const std::optional<std::filesystem::path>& transcript,
                       const std::string& language, std::ostream& err);

}  // namespace dorvu::ui::render
