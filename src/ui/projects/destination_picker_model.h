#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "transcripts/cloud_destination.h"
#include "platform/interface_text.h"

namespace dorvu::ui {

// The list in which the user chooses where Markdown copies go: off, each synced cloud folder
// found here, or any other folder. It stores nothing itself: the choice goes to the host's folder
// path (absent: off) and the picked cloud destination. A destination is tested for writing
// before it is taken.
class DestinationPickerModel {
 public:
  using Cloud = transcripts::CloudDestination;
  // The folder chooser: a start folder (or none) and the message; the chosen folder or nothing.
  using OpenPanel = std::function<std::optional<std::string>(const std::optional<std::filesystem::path>& start,
                                                             const std::string& message)>;
  using CanWrite = std::function<bool(const std::filesystem::path& folder)>;

  struct Row {
    enum class Kind { Off, Cloud, Other };
    Kind kind = Kind::Off;
    std::string title;
    bool selected = false;
    bool failed = false;  // "Can't write here"
    std::optional<Cloud> cloud;
    std::string symbol;  // drawn at the row's trailing edge
    bool operator==(const Row&) const = default;
  };

  // The text under the rows.
  struct Footer {
    bool guide = false;               // "Sync with OneDrive or Google Drive"
    bool missing = false;             // "Folder not found. Pick it again."
    std::string path;                 // the short path, when a folder is set and there
    std::optional<Cloud::Kind> kind;  // the guide shown beside the path
    bool plainFiles = false;          // "Plain files, not encrypted. Dorvu never uploads them."
    bool operator==(const Footer&) const = default;
  };

  struct Host {
    std::optional<std::string> project;  // none: the folder of every transcript
    std::optional<std::string> folder;
    std::optional<Cloud> picked;
    std::string offLabel = i18nc("Folder choice: no folder", "Off");
    bool missing = false;
  };

  DestinationPickerModel(Host host, std::vector<Cloud> clouds, OpenPanel openPanel, CanWrite canWrite = {},
                         std::filesystem::path home = {});

  const std::optional<std::string>& folder() const { return m_host.folder; }
  const std::optional<Cloud>& picked() const { return m_host.picked; }
  const std::vector<Cloud>& clouds() const { return m_clouds; }
  void setClouds(std::vector<Cloud> clouds) { m_clouds = std::move(clouds); }
  void setProject(std::optional<std::string> project) { m_host.project = std::move(project); }
  void setFolder(std::optional<std::string> folder) { m_host.folder = std::move(folder); }
  void setMissing(bool missing) { m_host.missing = missing; }

  std::vector<Row> rows() const;
  Footer footer() const;
  // The first destination whose folder is the chosen folder or holds it.
  std::optional<Cloud> currentCloud() const;
  // "OneDrive/Dorvu/Acme" inside a destination, else the path with the home folder as "~".
  std::string displayPath(const std::string& folder) const;

  void turnOff();
  // True when the choice was taken (false: a failed write check, or a cancelled chooser).
  bool chooseCloud(const Cloud& cloud);
  bool chooseOtherFolder();

  static constexpr LazyText kOtherFolder = i18nLazy("Another folder\u2026");
  static constexpr LazyText kCantWrite = i18nLazy("Can't write here");
  static constexpr LazyText kGuide = i18nLazy("Sync with OneDrive or Google Drive");
  static constexpr LazyText kMissing = i18nLazy("Folder not found. Pick it again.");
  static constexpr LazyText kPlainFiles = i18nLazy("Plain files, not encrypted. Dorvu never uploads them.");

 private:
  Host m_host;
  std::vector<Cloud> m_clouds;
  OpenPanel m_openPanel;
  CanWrite m_canWrite;
  std::filesystem::path m_home;
  std::optional<std::string> m_failed;  // the folder of the destination whose check failed last
};

}  // namespace dorvu::ui
