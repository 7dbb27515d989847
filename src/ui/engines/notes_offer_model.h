#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "engines/hardware_scan.h"
#include "engines/notes_model.h"
#include "platform/interface_text.h"

// What the notes-model offer views show, worked out without Qt: the machine-scan reveal, the
// card's content for each download state, the benefits, and the one-line offer.
namespace dorvu::ui {

namespace HardwareScanTexts {
inline constexpr LazyText checkingHeading =
    i18ncLazy("Local notes model: scan status", "Checking what this computer can run…");
inline constexpr LazyText foundHeading =
    i18ncLazy("Local notes model: scan heading", "What Dorvu found on this computer");
inline constexpr LazyText privacyNote =
    i18ncLazy("Local notes model: scan note", "This check ran on this computer. Nothing was sent anywhere.");
}  // namespace HardwareScanTexts

// One step of the scan's reveal: after the delay, `shown` rows are visible and the note shows
// once `finished`.
struct RevealStep {
  int delayMs = 0;
  int shown = 0;
  bool finished = false;
  bool operator==(const RevealStep&) const = default;
};
// Rows one by one at 350 ms, the note 250 ms later; everything at once for a still view or when
// the desktop reduces motion.
std::vector<RevealStep> hardwareScanReveal(int rows, bool still, bool systemReducesMotion);

struct NotesCardInputs {
  engines::HardwareScan scan;
  engines::LocalModelStore::State state;
  std::optional<engines::LocalModelStore::Transfer> transfer;
  std::optional<engines::LocalModel> installed;
  std::vector<engines::LocalModel> catalogue;
  bool inGuide = false;
  bool hasLater = false;
  std::chrono::system_clock::time_point now;
  std::string modelsFolder;  // where the model files lie, home written as "~"
  // The recommended model's file is in that folder (put there by hand, or left by a download).
  bool recommendedFileThere = false;
  // llama-server, which writes the notes with the model, is on this computer.
  bool serverFound = true;
  // The installed model's file as it lies on disk; none: the catalogue's size is shown.
  std::optional<std::int64_t> installedBytes;
};

struct NotesCardContent {
  enum class Status { Progress, Verifying, Ready, Controls };
  struct Other {
    std::string id;
    std::string name;
    std::string detail;  // "· 5.7 GB · Also runs well here"
    bool canUse = false;
    bool operator==(const Other&) const = default;
  };

  // A model that cannot be downloaded yet is put in place by hand: where its file goes, and
  // whether it is there for "Use the File".
  struct HandRoute {
    std::string text;
    bool fileThere = false;
    bool operator==(const HandRoute&) const = default;
  };

  bool recommended = false;
  // No model fits, yet one is installed (by hand): the card shows that one, as it stands here.
  bool installedOnly = false;
  std::string title;                // the no-fit title, or the download line of the recommended model
  std::string body;                 // the no-fit reason, or why this model
  std::optional<double> whySizeGB;  // shows the benefits and cost with this size
  Status status = Status::Controls;
  double fraction = 0;
  std::string progressText;
  std::string readyText;
  // The model is here but nothing runs it: the ready line says what is missing instead.
  bool serverMissing = false;
  std::optional<std::string> locationText;  // with a "Show in Files" button
  std::optional<std::string> failure;
  std::optional<std::string> diskNote;
  std::optional<HandRoute> handRoute;  // instead of the download, with "Open Folder"
  std::string mainButton;
  bool mainEnabled = true;
  bool showLater = false;
  std::vector<Other> others;
  bool operator==(const NotesCardContent&) const = default;
};

NotesCardContent notesCardContent(const NotesCardInputs& in);

// A catalogue size with one decimal: "5.7 GB".
std::string gigabytesText(double sizeGB);
// "Stored in ~/… · 5.7 GB", with the catalogue's size of the model.
std::string storedLocationText(const std::string& folder, double sizeGB);
// An installed model's size: its file's ("3 MB", "5.7 GB", "12 kB") when known, else the
// catalogue's.
std::string installedSizeText(const engines::LocalModel& model, std::optional<std::int64_t> fileBytes);
// The folder's path with the home folder written as "~".
std::string homeRelative(const std::string& path, const std::string& home);

// The benefits as the compact grid lays them out: two to a row.
std::vector<std::vector<engines::WhyLocalModel::Benefit>> benefitRows();

struct NotesOfferContent {
  std::string body;
  bool showButton = false;
  bool operator==(const NotesOfferContent&) const = default;
};
NotesOfferContent notesOfferContent(const engines::LocalModelStore::State& state);
// Offered only where a model fits and none is installed.
inline bool shouldOfferNotesModel(bool notesModelFits, bool modelInstalled) {
  return notesModelFits && !modelInstalled;
}

}  // namespace dorvu::ui
