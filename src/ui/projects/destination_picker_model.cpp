/*
 * Keeps the choice of where transcripts are written as plain files: nowhere, in a synced cloud
 * folder, or in another folder. The host's folder is the one source of truth: the selected row,
 * the shown path and the footer are worked out from it on each call, so none of them can go stale.
 * The two choosing methods return true once they have set a new folder; on false the old one
 * stands.
 */
#include "ui/projects/destination_picker_model.h"

#include "storage/project_exporter.h"

namespace dorvu::ui {

namespace fs = std::filesystem;
using Cloud = transcripts::CloudDestination;

namespace {

// Purely textual, so the folder need not exist and links are not followed: "/a/b/../c/" becomes
// "/a/c". Paths are compared in this form, and a lone "/" is kept.
std::string standard(const std::string& path) {
  std::string s = fs::path(path).lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// The rest of `path` below `prefix`, or nothing when it does not lie below it.
std::optional<std::string> below(const std::string& path, const std::string& prefix) {
  // The added slash stops "/a/Drive2" from counting as below "/a/Drive". Equal paths give nothing
  // too, so callers test for equality themselves.
  const std::string p = prefix + "/";
  if (path.rfind(p, 0) != 0) return std::nullopt;
  return path.substr(p.size());
}

}  // namespace

DestinationPickerModel::DestinationPickerModel(Host host, std::vector<Cloud> clouds, OpenPanel openPanel,
                                               CanWrite canWrite, fs::path home)
    : m_host(std::move(host)),
      m_clouds(std::move(clouds)),
      m_openPanel(std::move(openPanel)),
      m_canWrite(std::move(canWrite)),
      m_home(std::move(home)) {
  // Calling an empty std::function throws, so this one gets a default here, while the open panel
  // is tested before each call.
  if (!m_canWrite) m_canWrite = [](const fs::path& folder) { return Cloud::canWrite(folder); };
}

std::optional<Cloud> DestinationPickerModel::currentCloud() const {
  if (!m_host.folder) return std::nullopt;
  const std::string p = standard(*m_host.folder);
  // The first match in list order wins when one cloud's folder lies inside another's.
  for (const auto& c : m_clouds) {
    const std::string f = standard(c.folder.string());
    if (p == f || below(p, f)) return c;
  }
  return std::nullopt;
}

std::string DestinationPickerModel::displayPath(const std::string& folder) const {
  const auto cloud = currentCloud();
  const std::string p = standard(folder);
  if (!cloud) {
    if (!m_home.empty()) {
      const std::string h = standard(m_home.string());
      if (p == h) return "~";
      if (auto rest = below(p, h)) return "~/" + *rest;
    }
    return folder;
  }
  std::string rest;
  // The root is tried first; a path that is the root or folder itself leaves the rest empty when
  // neither holds the other, and the name then stands alone.
  if (auto r = below(p, standard(cloud->root.string()))) rest = *r;
  else if (auto r2 = below(p, standard(cloud->folder.string()))) rest = *r2;
  const std::string name = Cloud::kindName(cloud->kind).value_or(cloud->label);
  return rest.empty() ? name : name + "/" + rest;
}

std::vector<DestinationPickerModel::Row> DestinationPickerModel::rows() const {
  std::vector<Row> out;
  out.push_back({Row::Kind::Off, m_host.offLabel, !m_host.folder, false, std::nullopt, "minus.circle"});
  const auto current = currentCloud();
  for (const auto& c : m_clouds) {
    const bool selected = current && standard(current->folder.string()) == standard(c.folder.string());
    // Compared as stored, without tidying, because chooseCloud saves this same string.
    const bool failed = m_failed && *m_failed == c.folder.string();
    out.push_back({Row::Kind::Cloud, c.label, selected, failed, c, c.kind == Cloud::Kind::ICloud ? "icloud" : "cloud"});
  }
  out.push_back(
      {Row::Kind::Other, kOtherFolder.str(), m_host.folder.has_value() && !current, false, std::nullopt, "folder"});
  return out;
}

DestinationPickerModel::Footer DestinationPickerModel::footer() const {
  Footer f;
  if (!m_host.folder) {
    f.guide = m_clouds.empty();
    return f;
  }
  f.plainFiles = true;
  if (m_host.missing) {
    f.missing = true;
    return f;
  }
  f.path = displayPath(*m_host.folder);
  if (const auto c = currentCloud()) f.kind = c->kind;
  else f.kind = Cloud::kindForPath(*m_host.folder);
  return f;
}

void DestinationPickerModel::turnOff() {
  m_host.folder.reset();
  m_host.picked.reset();
  m_failed.reset();
}

namespace {

std::optional<fs::path> startFolder(const std::optional<std::string>& path, const fs::path& home) {
  // With an error code the check returns false instead of throwing on a folder that cannot be
  // read.
  std::error_code ec;
  if (path && fs::is_directory(*path, ec)) return fs::path(*path);
  if (home.empty()) return std::nullopt;
  const auto candidates = Cloud::candidateFolders(home);
  if (!candidates.empty()) return candidates.front();
  return std::nullopt;
}

}  // namespace

bool DestinationPickerModel::chooseCloud(const Cloud& cloud) {
  // Cleared before anything else, so a cancelled panel also removes an earlier failure mark.
  m_failed.reset();
  if (cloud.kind == Cloud::Kind::SharePoint) {
    const auto chosen = m_openPanel
                            ? m_openPanel(startFolder(cloud.folder.string(), m_home),
                                          i18n("Pick the library or folder the files go to. They are not encrypted."))
                            : std::nullopt;
    if (!chosen) return false;
    m_host.folder = *chosen;
    m_host.picked.reset();
    return true;
  }
  const fs::path base = cloud.root / "Dorvu";
  // The base is tested, not the project's subfolder; on failure the host is left untouched and
  // only the row is marked.
  if (!m_canWrite(base)) {
    m_failed = cloud.folder.string();
    return false;
  }
  m_host.picked = cloud;
  m_host.folder =
      (m_host.project && !m_host.project->empty() ? base / ProjectExporter::safeName(*m_host.project) : base).string();
  return true;
}

bool DestinationPickerModel::chooseOtherFolder() {
  m_failed.reset();
  const std::string message =
      m_host.project
          ? i18n(
                "Pick your OneDrive, Google Drive or other synced folder, or any folder. This project's "
                "transcripts go here as Markdown files.")
          : i18n(
                "Pick your OneDrive, Google Drive or other synced folder, or any folder. Every transcript is "
                "written here as a Markdown file.");
  // A folder inside a cloud is not passed on, so the panel then opens at the first candidate under
  // home, if there is one.
  const std::optional<std::string> start = currentCloud() ? std::nullopt : m_host.folder;
  const auto chosen = m_openPanel ? m_openPanel(startFolder(start, m_home), message) : std::nullopt;
  if (!chosen) return false;
  m_host.folder = *chosen;
  m_host.picked.reset();
  return true;
}

}  // namespace dorvu::ui
