#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/crypto/aes_gcm.h"
#include "platform/result.h"
#include "platform/uuid.h"

namespace dorvu {

struct Transcript;

// A project that meetings and file transcripts are filed in.
struct Project {
  Uuid id;
  std::string name;
  std::vector<std::string> series;  // calendar series keys whose meetings belong here
  bool operator==(const Project&) const = default;
};

enum class ProjectLibraryError { NoKey, CannotWrite };

// The projects in library order and which transcripts each holds (a transcript may be in
// several), sealed in one file under the store key. A file that cannot be read leaves the
// library empty and unwritable, so that it is never replaced by an empty one. Main thread only.
class ProjectLibrary {
 public:
  using KeyProvider = std::function<std::optional<crypto::SymmetricKey>()>;
  static constexpr size_t kMaxNameLength = 60;

  ProjectLibrary(std::filesystem::path file, KeyProvider key);

  // Told after every change, so that views drawing the library follow it.
  std::function<void()> onChange;

  bool writable() const { return m_writable; }
  const std::vector<Project>& projects() const { return m_projects; }
  const std::vector<std::string>& ownDomains() const { return m_ownDomains; }

  std::optional<Project> project(const Uuid& id) const;
  // In library order.
  std::vector<Project> projects(const Uuid& containing) const;
  bool isFiled(const Uuid& transcript, const Uuid& project) const;
  // A new project named by the trimmed name (its first 60 characters); nothing when the library
  // cannot be written or the name is empty or taken (in any case).
  std::optional<Project> create(const std::string& name, std::vector<std::string> series = {});
  void file(const Uuid& transcript, const Uuid& project);
  void unfile(const Uuid& transcript, const Uuid& project);
  // Filed by the program (a calendar series), remembered as such.
  void autoFile(const Uuid& transcript, const Uuid& project);
  void addOwnDomains(const std::vector<std::string>& domains);
  // The project holding the transcript's calendar series, when the transcript is not in it yet.
  std::optional<Uuid> seriesProject(const Transcript& t) const;

 private:
  void changed();

  std::filesystem::path m_file;
  KeyProvider m_key;
  bool m_writable = false;
  std::vector<Project> m_projects;
  std::map<std::string, std::vector<std::string>> m_members;  // transcript id → project ids
  std::vector<std::string> m_filed;                           // "<transcript>|<project>"
  std::vector<std::string> m_ownDomains;
};

}  // namespace dorvu
