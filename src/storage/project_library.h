#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/crypto/aes_gcm.h"
#include "platform/result.h"
#include "platform/unsaved_changes.h"
#include "platform/uuid.h"
#include "storage/record_values.h"

namespace dorvu {

struct Transcript;

// The eight project colours, in palette order; stored by their names.
enum class ProjectColour { Blue, Teal, Green, Amber, Orange, Red, Pink, Purple };
inline constexpr std::array<ProjectColour, 8> kAllProjectColours = {
    ProjectColour::Blue,   ProjectColour::Teal, ProjectColour::Green, ProjectColour::Amber,
    ProjectColour::Orange, ProjectColour::Red,  ProjectColour::Pink,  ProjectColour::Purple};
std::string_view rawValue(ProjectColour c);
std::optional<ProjectColour> projectColourFromRaw(std::string_view raw);
// The colour's display value as "#RRGGBB", one for light and one for dark appearance.
std::string_view displayColour(ProjectColour c, bool dark);
// "Blue", "Teal", ...: the case name with a capital, never translated.
std::string_view displayName(ProjectColour c);

// A project that meetings and file transcripts are filed in.
struct Project {
  struct Series {
    std::string key;    // the calendar's key of a recurring meeting
    std::string title;  // the meeting title when the series was assigned
    bool operator==(const Series&) const = default;
  };
  Uuid id;
  std::string name;
  ProjectColour colour = ProjectColour::Blue;
  Date createdAt;
  std::vector<Series> series;
  std::vector<std::string> declinedSeries;
  std::optional<std::string> exportFolder;  // where this project's Markdown copies go
  bool operator==(const Project&) const = default;

  // Lenient per key: a missing or wrong value takes its default, never failing the project.
  static Project fromJson(const nlohmann::json& j);
  nlohmann::json toJson() const;
};

// One project's transcripts, or those in no project.
struct ProjectFilter {
  struct Unfiled {
    bool operator==(const Unfiled&) const = default;
  };
  std::variant<Uuid, Unfiled> value;
  static ProjectFilter project(const Uuid& id) { return {id}; }
  static ProjectFilter unfiled() { return {Unfiled{}}; }
  bool operator==(const ProjectFilter&) const = default;
};

// The project library remembers what the Markdown exporter wrote, so that an edited copy is
// never written over.
struct ExportRecord {
  std::string file;    // relative to the destination folder
  std::string sha256;  // of what was last written
  std::optional<int> format;
  std::optional<std::string> produced;  // of the document last made, written or not
  std::optional<std::string> folder;
  bool operator==(const ExportRecord&) const = default;
  // The digest a copy untouched by the user has.
  const std::string& expected() const { return produced ? *produced : sha256; }
};

// The projects in library order, which transcripts each holds (a transcript may be in several)
// and what the program remembers about them, sealed in one file under the store key. A file that
// cannot be read, or that a later version wrote, leaves the library read-only, so that it is
// never replaced: changes then live in memory only. Main thread only.
class ProjectLibrary {
 public:
  using KeyProvider = std::function<std::optional<crypto::SymmetricKey>()>;
  static constexpr size_t kMaxNameLength = 60;

  ProjectLibrary(std::filesystem::path file, KeyProvider key, UnsavedChanges& unsaved = UnsavedChanges::shared());

  // Told after every change, so that views drawing the library follow it.
  std::function<void()> onChange;
  // Further listeners (the Markdown exporter); answers a token for removeObserver.
  int addObserver(std::function<void()> changed);
  void removeObserver(int token);

  bool writable() const { return m_writable; }
  // What went wrong reading the file, in words for the user: the library is read-only (no key,
  // a later version's file, a file that could not be moved), or a damaged file was set aside
  // and a new library started. Nothing when the file read whole or there was none.
  struct LoadProblem {
    bool readOnly = false;
    std::string title;
    std::string detail;
    bool operator==(const LoadProblem&) const = default;
  };
  const std::optional<LoadProblem>& loadProblem() const { return m_problem; }
  // True while the file could not be opened for want of the key: read-only and empty meanwhile.
  bool waitsForKey() const { return m_waitsForKey; }
  // Once the store key has come: a file that waited for it is read and the observers are told.
  // True when it was read now.
  bool keyArrived();
  int version() const { return m_version; }
  const std::vector<Project>& projects() const { return m_projects; }
  const std::vector<std::string>& ownDomains() const { return m_ownDomains; }
  const std::map<std::string, std::vector<std::string>>& members() const { return m_members; }
  const std::map<std::string, ExportRecord>& exported() const { return m_exported; }
  const std::map<std::string, bool>& triage() const { return m_triage; }

  std::optional<Project> project(const Uuid& id) const;
  // In library order; ids of projects that no longer exist are skipped.
  std::vector<Project> projects(const Uuid& containing) const;
  bool isFiled(const Uuid& transcript, const Uuid& project) const;
  // Whether a calendar event with this title and series belongs under the filter: a project
  // claims it by its series or by its name standing in the title as whole words.
  bool eventMatches(const std::string& title, const std::optional<std::string>& seriesKey,
                    const std::optional<ProjectFilter>& filter) const;
  std::optional<Project> seriesOwner(const std::string& key) const;
  // The projects the transcript was filed in with its series and the user has not yet confirmed.
  std::vector<Project> filedWithSeries(const Uuid& transcript) const;
  bool isDismissed(const Uuid& transcript, const Uuid& project) const;
  std::optional<Date> doneDate(const std::string& key) const;

  // A new project named by the trimmed name (its first 60 characters), in the given colour or the
  // least used one; nothing when the library is read-only or the name is empty or taken
  // (ignoring case and diacritics).
  std::optional<Project> create(const std::string& name, std::optional<ProjectColour> colour = std::nullopt);
  void rename(const Uuid& project, const std::string& name);
  void setColour(ProjectColour colour, const Uuid& project);
  // Sets or clears the folder that receives the project's Markdown copies.
  void setExportFolder(const std::optional<std::string>& folder, const Uuid& project);
  // Removes the project and its memberships and marks; transcripts and copies stay.
  void remove(const Uuid& project);

  void file(const Uuid& transcript, const Uuid& project);
  void unfile(const Uuid& transcript, const Uuid& project);
  // Filed by the program (a calendar series), remembered as such until the user keeps it.
  void autoFile(const Uuid& transcript, const Uuid& project);
  void keepFiled(const Uuid& transcript, const Uuid& project);
  void dismiss(const Uuid& transcript, const Uuid& project);
  // A deleted transcript leaves no memberships, marks, done dates or copy records behind.
  void forget(const Uuid& transcript);
  // The series moves to the project (from any other) and is no longer declined there.
  void assignSeries(const std::string& key, const std::string& title, const Uuid& project);
  void declineSeries(const std::string& key, const Uuid& project);
  void addOwnDomains(const std::vector<std::string>& domains);
  // The project holding the transcript's calendar series, when the transcript is not in it yet.
  std::optional<Uuid> seriesProject(const Transcript& t) const;

  // The records of copies written, saved once for all of them.
  void setExportRecords(const std::vector<std::pair<std::string, ExportRecord>>& records);
  void setTriage(std::optional<bool> value, const std::string& key);
  void setDone(std::optional<Date> date, const std::string& key);

  // The colour the fewest of the projects have, the earlier one on a tie.
  static ProjectColour leastUsedColour(const std::vector<Project>& projects);
  // Whether the title names the project as whole words, ignoring case and diacritics.
  static bool titleMentions(const std::string& title, const std::string& name);

 private:
  void changed();
  void save();
  void load();
  void setDamagedFileAside(const std::string& why);
  bool nameTaken(const std::string& trimmed, const std::optional<Uuid>& except) const;
  Project* find(const Uuid& id);

  std::filesystem::path m_file;
  KeyProvider m_key;
  bool m_writable = true;
  bool m_waitsForKey = false;
  std::optional<LoadProblem> m_problem;
  int m_version = 1;
  std::vector<Project> m_projects;
  std::map<std::string, std::vector<std::string>> m_members;  // transcript id → project ids
  std::vector<std::string> m_filed;                           // "<transcript>|<project>"
  std::vector<std::string> m_dismissed;
  std::map<std::string, Date> m_done;
  std::map<std::string, bool> m_triage;
  std::map<std::string, ExportRecord> m_exported;
  std::vector<std::string> m_ownDomains;
  std::map<int, std::function<void()>> m_observers;
  int m_nextToken = 1;
  // A save the disk did not take is written again by the board, on the main thread.
  UnsavedChanges::Entry m_unsaved;
};

}  // namespace dorvu
