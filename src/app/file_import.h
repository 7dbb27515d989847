#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.h"
#include "platform/uuid.h"

namespace dorvu {
class UserDefaults;
}

namespace dorvu::app {

class InterfaceShell;

// What an import of files for transcription came to.
struct ImportOutcome {
  std::vector<Uuid> ids;               // created or found, in the order of the files
  std::optional<std::string> message;  // a problem or a notice to show
  std::string title;                   // the title of that message
  bool alreadyImported = false;
};

// Files handed to the application (opened with it, dropped on it, chosen in the file menu) become
// queued transcripts; recording packages bring their finished transcript with them.
class FileImport {
 public:
  struct Services {
    // Queues new transcripts for sound or video files; answers their ids in order.
    std::function<std::vector<Uuid>(const std::vector<std::filesystem::path>&, const std::string& language)> enqueue;
    // Stores a recording package's transcript: true with the id when it was stored before.
    std::function<Result<std::pair<bool, Uuid>>(const std::filesystem::path&)> importPackage;
    // The transcript already made from this file, if any.
    std::function<std::optional<Uuid>(const std::filesystem::path&)> transcriptOf;
    // Why a sound or video file holds no sound that can be read; nothing when it holds some.
    std::function<std::optional<std::string>(const std::filesystem::path&)> soundProblem;
    // Told each refused file with its reason.
    std::function<void(const std::string&)> log;
  };

  // Sound and video files by extension, and the recording package.
  static bool isRecordingPackage(const std::filesystem::path& file);
  static bool isTranscribable(const std::filesystem::path& file);
  // The language of new transcripts: "transcribeLanguage", else "whisperLanguage", else "sv".
  static std::string language(const UserDefaults& defaults);

  // Checks each file, queues the accepted ones and stores the packages. A file that is missing,
  // a folder or of another kind is named in the message and nothing of it is stored.
  static ImportOutcome run(const std::vector<std::filesystem::path>& files, const std::string& language,
                           const Services& services);

  // Shows an outcome: the Transcribe page on the first transcript, then the toast "Already
  // imported" or the message in a dialog.
  static void present(const ImportOutcome& outcome, InterfaceShell& ui,
                      const std::function<void(const std::string& message, double seconds)>& toast);
};

}  // namespace dorvu::app
