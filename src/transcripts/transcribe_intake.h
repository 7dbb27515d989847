#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engines/model_offer.h"
#include "platform/interface_text.h"
#include "platform/result.h"
#include "platform/uuid.h"

// The road of sound and video files from the user into the transcription queue, and of the
// phone app's recording packages into the store: sorting, checks, the model a language needs,
// and the report each caller turns into a selection and an alert. Main thread only.
namespace dorvu::transcripts {

struct TranscribeIntake {
  struct Report {
    std::vector<Uuid> ids;  // made, imported or found, in the order of the files
    std::optional<std::string> problem;
    std::string problemTitle;
    bool alreadyImported = false;  // a recording package was in the store already
    bool operator==(const Report&) const = default;
  };

  static constexpr LazyText kIntakeTitle = i18ncLazy("Alert title", "Can't transcribe");
  static constexpr LazyText kPackageTitle = i18ncLazy("Alert title", "Can't open the recording");
  static constexpr LazyText kDownloadNote =
      i18ncLazy("Model download panel: hint", "Your files are transcribed when this finishes.");
  static constexpr const char* kPackageExtension = "dorvurec";
  static constexpr LazyText kPanelMessage =
      i18ncLazy("Open panel message", "Choose audio or video files to transcribe");
  static constexpr LazyText kNamesLabel =
      i18ncLazy("Open panel: field label", "Names and words in the file (optional):");
  static constexpr LazyText kNamesPlaceholder =
      i18ncLazy("Open panel: placeholder", "e.g. people, companies, products, separated by commas");

  // What intake asks of the queue, the speech models and the store.
  struct Ports {
    // The installed model new files in a language use, if any.
    std::function<std::optional<std::string>(const std::string& language)> modelFor;
    std::function<std::vector<Uuid>(const std::vector<std::filesystem::path>& files, const std::string& language,
                                    const std::string& modelID, const std::vector<std::string>& names)>
        enqueue;
    // What a language without an installed model can be given.
    std::function<engines::ModelOffer::Value(const std::string& language)> offer;
    // The model is being downloaded already, for files or for dictation.
    std::function<bool(const std::string& modelID)> downloadUnderWay;
    // The modal question before a download; true to download.
    std::function<bool(const std::string& language, const std::string& modelID, const std::string& size)> askToDownload;
    std::function<void(const std::string& modelID, const std::string& note)> fetch;
    // One package into the store: `done` takes (already imported, id), or why it was refused, on
    // the main thread once the import has ended.
    using PackageDone = std::function<void(Result<std::pair<bool, Uuid>>)>;
    std::function<void(const std::filesystem::path& package, PackageDone done)> importPackage;
    // Runs work on the main thread after the current call has returned.
    std::function<void(std::function<void()>)> later;
    std::function<void(const std::string& line)> warn;
  };

  // Sorts the files: packages are imported afterwards (their report goes to `then`), sound and
  // video files are queued now and reported at once, each as given: a file given twice, or one
  // transcribed before, gets a new transcript each time.
  static Report submit(const std::vector<std::filesystem::path>& files, const std::string& language,
                       const std::vector<std::string>& names, const Ports& ports, std::function<void(Report)> then);
  // The packages one after another, each once the one before has ended; never stops at a refused
  // one. `then` takes the report after the last.
  static void importPackages(const std::vector<std::filesystem::path>& packages, const Ports& ports,
                             std::function<void(Report)> then);

  // "x isn't an audio or video file. …" for one name, "n of the files aren't …" for more.
  static std::string refusedMessage(const std::vector<std::string>& names);
  // "Dorvu opens MP3, M4A, …, MOV and M4V."
  static std::string formatsHint();
  // The open panel's names field: pieces between commas, semicolons and line feeds, trimmed,
  // empty ones and repeats dropped, first order kept.
  static std::vector<std::string> namesFrom(std::string_view text);
  // Whether a lower-case extension (no dot) names a sound or video type. The type decides, not
  // the file's content.
  static bool isMediaExtension(std::string_view extension);
  // The open panel's filter: every sound and video extension above, then the recording package,
  // so that no file the intake takes is hidden from the list.
  static std::string openPanelFilter();
};

}  // namespace dorvu::transcripts
