#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dorvu {
class UserDefaults;
}

namespace dorvu::transcripts {

// A folder that a cloud-storage client keeps in sync with its service, found below the home
// folder, so that Markdown copies reach the service without the program ever talking to it. The
// clients of this desktop: Dropbox (~/Dropbox), the OneDrive client (~/OneDrive, or the folder in
// its configuration), Nextcloud (~/Nextcloud), pCloud (~/pCloudDrive), Google Drive mounted by the
// desktop (GVFS, under $XDG_RUNTIME_DIR/gvfs) and Insync's account folders (~/Insync/<account>/…).
// iCloud Drive has no client here and is never listed. Found afresh on every call; nothing is
// kept.
struct CloudDestination {
  // Ordered: OneDrive first, iCloud last.
  enum class Kind { OneDrive = 0, SharePoint = 1, GoogleDrive = 2, Dropbox = 3, Box = 4, Other = 5, ICloud = 6 };

  Kind kind = Kind::Other;
  std::string label;             // what the picker shows, e.g. "OneDrive · Contoso"
  std::filesystem::path folder;  // the synced folder as found
  std::filesystem::path root;    // where the program's own folder goes; the drive inside a Google Drive mount

  std::string id() const { return folder.string(); }
  bool operator==(const CloudDestination&) const = default;

  // "OneDrive", "SharePoint", "Google Drive", "Dropbox", "Box", nothing for Other, "iCloud Drive".
  static std::optional<std::string> kindName(Kind kind);

  // The user's home, or the developer hook "debugCloudHome" when it is set.
  static std::filesystem::path homeFolder(const UserDefaults* defaults);
  // $XDG_RUNTIME_DIR, where the desktop mounts remote drives; empty when unset.
  static std::filesystem::path runtimeFolder();

  // Every destination found, sorted by kind, then label (stable).
  static std::vector<CloudDestination> detect(const std::filesystem::path& home,
                                              const std::filesystem::path& runtime = {});
  // The folders that may be synced folders, in the order they are looked at.
  static std::vector<std::filesystem::path> candidateFolders(const std::filesystem::path& home,
                                                             const std::filesystem::path& runtime = {});
  // Standardised target path of each symbolic link in the home folder → the link's name.
  static std::map<std::string, std::string> homeLinkNames(const std::filesystem::path& home);
  static CloudDestination classify(const std::filesystem::path& folder);
  // "My Drive" inside a Google Drive folder when there, else its first other folder, else "My Drive".
  static std::filesystem::path googleDriveRoot(const std::filesystem::path& folder);
  // The destination of one candidate: nothing for a Google Drive whose drive is missing; a home
  // link named "<Name> - <Account>" gives the label "<Name> · <Account>".
  static std::optional<CloudDestination> make(const std::filesystem::path& folder,
                                              const std::map<std::string, std::string>& linkNames);
  // The kind a path names by its components; nothing when none.
  static std::optional<Kind> kindForPath(const std::string& path);
  // Creates the folder and writes and removes an empty probe file in it; false (with a warning in
  // the log) when any step fails.
  static bool canWrite(const std::filesystem::path& folder, const std::function<void(const std::string&)>& log = {});
  // The folder the OneDrive client syncs, from its configuration's "sync_dir"; nothing when unset.
  static std::optional<std::filesystem::path> oneDriveClientFolder(const std::filesystem::path& home);
};

}  // namespace dorvu::transcripts
