#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "transcripts/transcribe_intake.h"

namespace dorvu::app {

class InterfaceShell;

// How the outcome of files handed to the application is shown.
class FileImport {
 public:
  // The phone app's recording package, by its extension.
  static bool isRecordingPackage(const std::filesystem::path& file);

  // The Transcribe page on the first transcript (without one, the page as it was), then the toast
  // "Already imported" when the files had all been imported before and nothing went wrong, else
  // the problem in a dialog under the report's title.
  static void present(const transcripts::TranscribeIntake::Report& report, bool alreadyImported, InterfaceShell& ui,
                      const std::function<void(const std::string& message, double seconds)>& toast);
};

}  // namespace dorvu::app
