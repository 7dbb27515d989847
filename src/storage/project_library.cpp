#include "storage/project_library.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "platform/atomic_file.h"
#include "platform/unicode_text.h"
#include "storage/dorvu_logger.h"
#include "storage/transcript.h"

namespace dorvu {

using nlohmann::json;

namespace {

// A library is a few hundred short records; anything larger is not our file.
constexpr uint64_t kMaxFileBytes = 32 * 1024 * 1024;

std::vector<std::string> strings(const json& j) {
  std::vector<std::string> out;
  if (!j.is_array()) return out;
  for (const auto& s : j)
    if (s.is_string()) out.push_back(s.get<std::string>());
  return out;
}

}  // namespace

ProjectLibrary::ProjectLibrary(std::filesystem::path file, KeyProvider key)
    : m_file(std::move(file)), m_key(std::move(key)) {
  std::error_code ec;
  if (!std::filesystem::exists(m_file, ec)) {
    m_writable = !ec;
    return;
  }
  auto bytes = readWholeFile(m_file, kMaxFileBytes);
  auto k = m_key ? m_key() : std::nullopt;
  auto box = bytes && k ? crypto::makeSealedBox(*bytes) : Result<crypto::SealedBox>(fail(Error{}));
  auto plain = box && k ? box->open(*k) : Result<std::vector<uint8_t>>(fail(Error{}));
  json doc = plain ? json::parse(plain->begin(), plain->end(), nullptr, false) : json();
  if (!doc.is_object() || !doc.contains("projects") || !doc["projects"].is_array()) {
    DorvuLogger::shared().warn("ProjectLibrary: " + m_file.filename().string() + " could not be read");
    return;
  }
  for (const auto& p : doc["projects"]) {
    auto id = p.is_object() && p.contains("id") && p["id"].is_string() ? Uuid::parse(p["id"].get<std::string>())
                                                                         : std::nullopt;
    if (!id || !p.contains("name") || !p["name"].is_string()) continue;
    m_projects.push_back({*id, p["name"].get<std::string>(), p.contains("series") ? strings(p["series"]) : std::vector<std::string>{}});
  }
  if (doc.contains("members") && doc["members"].is_object())
    for (const auto& [transcript, ids] : doc["members"].items()) {
      auto list = strings(ids);
      if (!list.empty()) m_members[transcript] = std::move(list);
    }
  if (doc.contains("filed")) m_filed = strings(doc["filed"]);
  if (doc.contains("ownDomains")) m_ownDomains = strings(doc["ownDomains"]);
  m_writable = true;
}

void ProjectLibrary::changed() {
  if (!m_writable) {
    DorvuLogger::shared().warn("ProjectLibrary: not saved, the library couldn't be read");
  } else if (auto k = m_key ? m_key() : std::nullopt; !k) {
    DorvuLogger::shared().warn("ProjectLibrary: not saved, no key");
  } else {
    json projects = json::array();
    for (const auto& p : m_projects) projects.push_back({{"id", p.id.str()}, {"name", p.name}, {"series", p.series}});
    json doc = {{"projects", projects}, {"members", m_members}, {"filed", m_filed}, {"ownDomains", m_ownDomains}};
    const std::string text = doc.dump();
    auto sealed = crypto::sealCombined(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()), *k);
    auto written = sealed ? writeFileAtomically(m_file, *sealed, 0600) : Result<void>(fail(sealed.error()));
    if (!written) DorvuLogger::shared().warn("ProjectLibrary: not saved: " + written.error().detail);
  }
  if (onChange) onChange();
}

std::optional<Project> ProjectLibrary::project(const Uuid& id) const {
  for (const auto& p : m_projects)
    if (p.id == id) return p;
  return std::nullopt;
}

std::vector<Project> ProjectLibrary::projects(const Uuid& containing) const {
  std::vector<Project> out;
  auto it = m_members.find(containing.str());
  if (it == m_members.end()) return out;
  for (const auto& p : m_projects)
    if (std::ranges::find(it->second, p.id.str()) != it->second.end()) out.push_back(p);
  return out;
}

bool ProjectLibrary::isFiled(const Uuid& transcript, const Uuid& project) const {
  auto it = m_members.find(transcript.str());
  return it != m_members.end() && std::ranges::find(it->second, project.str()) != it->second.end();
}

std::optional<Project> ProjectLibrary::create(const std::string& name, std::vector<std::string> series) {
  std::string trimmed = unicode::trimWhitespace(name);
  if (!m_writable || trimmed.empty()) return std::nullopt;
  const std::string folded = unicode::caseFolded(trimmed);
  for (const auto& p : m_projects)
    if (unicode::caseFolded(p.name) == folded) return std::nullopt;
  // At most 60 characters, never cutting one in half.
  size_t at = 0;
  for (size_t n = 0; n < kMaxNameLength && at < trimmed.size(); ++n) unicode::decode(trimmed, at);
  trimmed.resize(at);
  Project p{Uuid::random(), trimmed, std::move(series)};
  m_projects.push_back(p);
  changed();
  return p;
}

void ProjectLibrary::file(const Uuid& transcript, const Uuid& project) {
  if (!this->project(project) || isFiled(transcript, project)) return;
  m_members[transcript.str()].push_back(project.str());
  changed();
}

void ProjectLibrary::unfile(const Uuid& transcript, const Uuid& project) {
  if (!isFiled(transcript, project)) return;
  auto& list = m_members[transcript.str()];
  std::erase(list, project.str());
  if (list.empty()) m_members.erase(transcript.str());
  std::erase(m_filed, transcript.str() + "|" + project.str());
  changed();
}

void ProjectLibrary::autoFile(const Uuid& transcript, const Uuid& project) {
  if (!this->project(project)) return;
  auto& list = m_members[transcript.str()];
  if (std::ranges::find(list, project.str()) == list.end()) list.push_back(project.str());
  const std::string pair = transcript.str() + "|" + project.str();
  if (std::ranges::find(m_filed, pair) == m_filed.end()) m_filed.push_back(pair);
  changed();
}

void ProjectLibrary::addOwnDomains(const std::vector<std::string>& domains) {
  bool added = false;
  for (const auto& d : domains)
    if (std::ranges::find(m_ownDomains, d) == m_ownDomains.end()) {
      m_ownDomains.push_back(d);
      added = true;
    }
  if (added) changed();
}

std::optional<Uuid> ProjectLibrary::seriesProject(const Transcript& t) const {
  if (!t.event || !t.event->seriesKey) return std::nullopt;
  for (const auto& p : m_projects)
    if (std::ranges::find(p.series, *t.event->seriesKey) != p.series.end())
      return isFiled(t.id, p.id) ? std::nullopt : std::optional<Uuid>(p.id);
  return std::nullopt;
}

}  // namespace dorvu
