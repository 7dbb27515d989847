#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/uuid.h"
#include "storage/transcript.h"
#include "ui/main/navigation.h"

class QWidget;

namespace dorvu {
class TranscriptStore;
class UserDefaults;
}  // namespace dorvu

namespace dorvu::ui {

class TranscribeGuidePanel;

// What the Transcribe guide works with where it is shown away from the Transcribe page.
struct TranscribeGuideServices {
  TranscriptStore& store;
  UserDefaults& defaults;
  // "Transcribe a File…" and "Show it"; each runs once the guide has closed.
  std::function<void()> openFile;
  std::function<void(const Uuid&)> show;
  // The short name of the model new files in a language use; nothing without one.
  std::function<std::optional<std::string>(const std::string& language)> modelName;
  // Saves the transcript's subtitles through the save panel; the file written, or nothing.
  std::function<std::optional<std::filesystem::path>(QWidget* parent, const Transcript&)> saveSubtitles;
  std::function<bool(const std::string& desktopId)> playerInstalled;
  std::function<void(const std::string& desktopId, const std::filesystem::path& video)> openWith;
  std::function<void(const std::string& url)> openLink;
  // The transcript whose window the guide comes over: the subtitles tab is about it alone.
  std::optional<Uuid> about;
};

// Shows the Transcribe guide on `tab` over the window `over` stands in (the Subtitles page's main
// window, a transcript's own window), at once; a guide open there already turns to `tab`. It
// keeps its tab itself and closes with its close button, Escape or a click beside it, leaving
// nothing for a page shown later. Answers the panel.
TranscribeGuidePanel* showTranscribeGuide(QWidget* over, TranscribeGuideTab tab, TranscribeGuideServices services);

}  // namespace dorvu::ui
