/*
 * Holds projects, the transcripts filed in them and related marks in memory, and mirrors them to
 * one sealed JSON file. The constructor loads that file, and load() decides whether the library
 * may write: a file it cannot look at, decrypt yet or move aside, or one from a later version,
 * leaves it read-only. Mutators edit the lists and end in changed(), which saves the whole library
 * and then tells the listeners. Queries hand out copies. Marks about a transcript and a project
 * share one text key, "transcript|project", which is how remove() and forget() find what to clear.
 */
#include "storage/project_library.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "platform/atomic_file.h"
#include "platform/interface_text.h"
#include "platform/json_depth.h"
#include "platform/unicode_text.h"
#include "storage/dorvu_logger.h"
#include "storage/regular_expression.h"
#include "storage/sealed_store.h"
#include "storage/transcript.h"

namespace dorvu {

using nlohmann::json;

namespace {

// A library is a few hundred short records; anything larger is not our file.
constexpr uint64_t kMaxFileBytes = 32 * 1024 * 1024;

// Indexed by the numeric value of ProjectColour, as are kColourValues and the names in
// displayName(); projectColourFromRaw() also expects kAllProjectColours in this order. These
// strings go into the projects file, so changing one makes stored projects fall back to blue.
constexpr std::array<std::string_view, 8> kColourNames = {"blue",   "teal", "green", "amber",
                                                          "orange", "red",  "pink",  "purple"};
// Light, then dark appearance.
// Muted shades, so that a small dot reads on a row: a deeper one for light appearances, a
// lighter one for dark ones.
constexpr std::array<std::array<std::string_view, 2>, 8> kColourValues = {{{"#4F7CAC", "#84ABD6"},
                                                                           {"#3E8A86", "#72BDB6"},
                                                                           {"#5B8A4A", "#90BF7B"},
                                                                           {"#A8842C", "#D9B865"},
                                                                           {"#C26A3A", "#E59A6B"},
                                                                           {"#B04A4A", "#E08A8A"},
                                                                           {"#AD5080", "#DF8BB6"},
                                                                           {"#7A5BA6", "#AE93D8"}}};

// A list of strings, or nothing when the value is not an array of strings as a whole.
std::optional<std::vector<std::string>> strings(const json& j) {
  if (!j.is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& s : j) {
    // One element of another type discards the whole list: ["a", 5] gives nothing, not ["a"].
    if (!s.is_string()) return std::nullopt;
    out.push_back(s.get<std::string>());
  }
  return out;
}

// Treats a key that is absent and a key set to null alike, so callers test one pointer. The
// pointer leads into doc and lasts only as long as doc does.
const json* member(const json& doc, const char* key) {
  auto it = doc.find(key);
  return it == doc.end() || it->is_null() ? nullptr : &*it;
}

// The order matters: forget() clears by the prefix "transcript|" and remove() by the suffix
// "|project".
std::string pairKey(const Uuid& transcript, const Uuid& project) { return transcript.str() + "|" + project.str(); }

bool startsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// The file name and digest are required, since a record without either cannot tell whether a copy
// was edited. The other three fields are optional, and one of the wrong type is read as absent
// rather than costing the record.
std::optional<ExportRecord> exportRecord(const json& j) {
  if (!j.is_object() || !j.contains("file") || !j["file"].is_string() || !j.contains("sha256") ||
      !j["sha256"].is_string())
    return std::nullopt;
  ExportRecord r{j["file"].get<std::string>(), j["sha256"].get<std::string>(), {}, {}, {}};
  if (auto* f = member(j, "format"); f && f->is_number_integer()) r.format = f->get<int>();
  if (auto* p = member(j, "produced"); p && p->is_string()) r.produced = p->get<std::string>();
  if (auto* f = member(j, "folder"); f && f->is_string()) r.folder = f->get<std::string>();
  return r;
}

// Unset fields are left out instead of written as null; exportRecord() reads them back as unset.
json toJson(const ExportRecord& r) {
  json j = {{"file", r.file}, {"sha256", r.sha256}};
  if (r.format) j["format"] = *r.format;
  if (r.produced) j["produced"] = *r.produced;
  if (r.folder) j["folder"] = *r.folder;
  return j;
}

// Trimmed and cut to the first 60 characters, never halving one.
std::string storedName(const std::string& trimmed) {
  // Expects a name that is already trimmed and not empty, as create() and rename() ensure before
  // they call it.
  return unicode::prefixCharacters(trimmed, ProjectLibrary::kMaxNameLength);
}

}  // namespace

std::string_view rawValue(ProjectColour c) { return kColourNames[static_cast<size_t>(c)]; }

// Gives nothing for an unknown name and leaves the fallback to the caller; Project::fromJson()
// takes blue.
std::optional<ProjectColour> projectColourFromRaw(std::string_view raw) {
  for (size_t i = 0; i < kColourNames.size(); ++i)
    if (kColourNames[i] == raw) return kAllProjectColours[i];
  return std::nullopt;
}

std::string_view displayColour(ProjectColour c, bool dark) {
  return kColourValues[static_cast<size_t>(c)][dark ? 1 : 0];
}

std::string_view displayName(ProjectColour c) {
  static constexpr std::array<std::string_view, 8> kNames = {"Blue",   "Teal", "Green", "Amber",
                                                             "Orange", "Red",  "Pink",  "Purple"};
  return kNames[static_cast<size_t>(c)];
}

// Sets usable defaults first and then replaces each one whose stored value has the right type, so
// a damaged field costs only itself. With {"name": "Garden"} the result is a project called Garden
// with a fresh random id and the present time as its creation date.
Project Project::fromJson(const json& j) {
  Project p;
  p.id = Uuid::random();
  p.name = "Project";
  p.createdAt = Date::now();
  if (!j.is_object()) return p;
  // An id that does not parse keeps the random one set above. Memberships stored under the old id
  // then no longer lead to this project.
  if (auto* v = member(j, "id"); v && v->is_string())
    if (auto id = Uuid::parse(v->get<std::string>())) p.id = *id;
  if (auto* v = member(j, "name"); v && v->is_string()) p.name = v->get<std::string>();
  if (auto* v = member(j, "colour"); v && v->is_string())
    p.colour = projectColourFromRaw(v->get<std::string>()).value_or(ProjectColour::Blue);
  if (auto* v = member(j, "createdAt"); v && v->is_number()) p.createdAt = Date{v->get<double>()};
  // The list is built apart and moved in only when every entry was readable. If the second of
  // three entries lacks its title, the loop stops there and the project keeps no series, not just
  // the first one.
  if (auto* v = member(j, "series"); v && v->is_array()) {
    // One broken series makes the project's whole series list unreadable.
    std::vector<Series> series;
    bool ok = true;
    for (const auto& s : *v) {
      // Files of the first version of this library held bare series keys.
      if (s.is_string()) {
        // A bare key has no title to go with it, so the title stays empty; toJson() then writes
        // the entry in the object form.
        series.push_back({s.get<std::string>(), ""});
        continue;
      }
      if (!s.is_object() || !s.contains("key") || !s["key"].is_string() || !s.contains("title") ||
          !s["title"].is_string()) {
        ok = false;
        break;
      }
      series.push_back({s["key"].get<std::string>(), s["title"].get<std::string>()});
    }
    if (ok) p.series = std::move(series);
  }
  if (auto* v = member(j, "declinedSeries")) p.declinedSeries = strings(*v).value_or(std::vector<std::string>{});
  if (auto* v = member(j, "exportFolder"); v && v->is_string()) p.exportFolder = v->get<std::string>();
  return p;
}

// Must write the same keys and types that fromJson() reads, because fromJson() replaces a mismatch
// with a default without reporting it.
json Project::toJson() const {
  json s = json::array();
  for (const auto& x : series) s.push_back({{"key", x.key}, {"title", x.title}});
  json j = {{"id", id.str()},
            {"name", name},
            {"colour", rawValue(colour)},
            {"createdAt", createdAt.sinceReference},
            {"series", s},
            {"declinedSeries", declinedSeries}};
  if (exportFolder) j["exportFolder"] = *exportFolder;
  return j;
}

// The callback handed to m_unsaved lets a failed save be tried again later. load() runs in the
// body, once every member is built, because it may itself call save() and so use m_unsaved.
ProjectLibrary::ProjectLibrary(std::filesystem::path file, KeyProvider key, UnsavedChanges& unsaved)
    : m_file(std::move(file)),
      m_key(std::move(key)),
      m_unsaved(unsaved, i18ncLazy("Records not yet saved", "your projects").text, [this] { save(); }) {
  load();
}

// Runs at construction and again from keyArrived(). It adds to the lists without clearing them, so
// it must start from an empty library. It ends in one of three states: writable, read-only with
// m_problem saying why, or waiting for the key, which is also read-only.
void ProjectLibrary::load() {
  std::error_code ec;
  // A link counts as there even when it leads nowhere: it is set aside, not written through.
  const auto type = std::filesystem::symlink_status(m_file, ec).type();
  // A missing file can come with an error code too. Clearing it keeps a first start from being
  // taken for a failed look, which would make the library read-only.
  if (type == std::filesystem::file_type::not_found) ec.clear();
  const bool exists = type != std::filesystem::file_type::not_found && type != std::filesystem::file_type::none;
  if (!exists) {
    // Only a first start may write; a file we could not even look at is left alone.
    m_writable = !ec;
    if (ec) {
      DorvuLogger::shared().error("ProjectLibrary: could not look at " + m_file.string() + ": " + ec.message());
      m_problem = LoadProblem{true, i18nc("Projects file problem", "Read-only"),
                              i18n("Dorvu couldn't look at its projects file (%1).", ec.message())};
    }
    return;
  }
  // From here on a failure leaves the library read-only with nothing in it, unless the file is
  // set aside: then a new one starts in its place.
  m_writable = false;
  auto bytes = readWholeFile(m_file, kMaxFileBytes);
  if (!bytes) return setDamagedFileAside(bytes.error().detail);
  // Tested before the key is asked for, so an empty file is set aside even while the keyring does
  // not answer.
  if (bytes->empty()) return setDamagedFileAside("0 bytes");
  auto k = m_key ? m_key() : std::nullopt;
  if (!k) {
    // Not damage: the file comes back once the keyring answers (keyArrived), so it stays where
    // it is.
    DorvuLogger::shared().warn("ProjectLibrary: no key for the projects file yet; projects are read once it comes");
    // Lets keyArrived() load again. m_writable is still false here, so no save() can replace the
    // unread file with an empty library meanwhile.
    m_waitsForKey = true;
    m_problem = LoadProblem{true, "Read-only",
                            "Dorvu couldn't get its key from the keyring yet, so your projects can't be read "
                            "or changed. They come back once the keyring answers."};
    return;
  }
  m_waitsForKey = false;
  auto box = crypto::makeSealedBox(*bytes);
  if (!box) return setDamagedFileAside(std::to_string(bytes->size()) + " bytes, not a sealed file");
  auto plain = box->open(*k);
  // A key that does not fit ends here just like altered content, so the file is moved away rather
  // than deleted.
  if (!plain) return setDamagedFileAside(std::to_string(bytes->size()) + " bytes that do not open");
  // The envelope's records are a few levels deep: anything deeper is damage.
  json doc = parseUntrustedJson(std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()), 16);
  if (!doc.is_object()) return setDamagedFileAside("the content is not a projects envelope");

  // Each entry on its own: one that cannot be read costs only itself, and the file as it was
  // is kept aside for it below.
  size_t dropped = 0;
  // Passes each entry to take and counts the refused ones. An absent value counts as nothing lost,
  // while a bare number or string in place of a list counts as one. For members {"a": [], "": [],
  // "b": 5} the first is kept and dropped grows by 2. Array entries get an empty key, because the
  // JSON library throws when asked for the key of an array element.
  auto keepEach = [&dropped](const json* v, auto&& take) {
    if (!v) return;
    if (!v->is_object() && !v->is_array()) {
      ++dropped;
      return;
    }
    for (auto it = v->begin(); it != v->end(); ++it)
      if (!take(v->is_object() ? it.key() : std::string(), *it)) ++dropped;
  };
  // Kept in m_version because save() writes the same number back.
  if (auto* v = member(doc, "version"); v && v->is_number_integer()) m_version = v->get<int>();
  keepEach(member(doc, "projects"), [this](const std::string&, const json& p) {
    if (!p.is_object()) return false;
    m_projects.push_back(Project::fromJson(p));
    return true;
  });
  // Refusing an empty key also refuses every entry when "members" is an array instead of an
  // object, since array entries arrive without a key. The same holds for the three keyed maps
  // further down.
  keepEach(member(doc, "members"), [this](const std::string& transcript, const json& ids) {
    auto list = strings(ids);
    if (!list || transcript.empty()) return false;
    m_members[transcript] = std::move(*list);
    return true;
  });
  for (const auto& list : {std::pair{"filed", &m_filed}, {"dismissed", &m_dismissed}, {"ownDomains", &m_ownDomains}}) {
    auto* into = list.second;  // a named pointer, as older compilers cannot capture a structured binding
    keepEach(member(doc, list.first), [into](const std::string&, const json& s) {
      if (!s.is_string()) return false;
      into->push_back(s.get<std::string>());
      return true;
    });
  }
  keepEach(member(doc, "done"), [this](const std::string& key, const json& d) {
    if (key.empty() || !d.is_number()) return false;
    m_done[key] = Date{d.get<double>()};
    return true;
  });
  keepEach(member(doc, "triage"), [this](const std::string& key, const json& d) {
    if (key.empty() || !d.is_boolean()) return false;
    m_triage[key] = d.get<bool>();
    return true;
  });
  keepEach(member(doc, "exported"), [this](const std::string& key, const json& r) {
    auto record = exportRecord(r);
    if (key.empty() || !record) return false;
    m_exported[key] = std::move(*record);
    return true;
  });
  // A later version's file is shown but never written.
  m_writable = m_version < 2;
  // Comes before the dropped entries are dealt with, so a later version's file stays in place even
  // when some of its entries mean nothing here.
  if (!m_writable) {
    DorvuLogger::shared().warn("ProjectLibrary: the projects file is from a later version; projects are read-only");
    m_problem = LoadProblem{true, i18nc("Projects file problem", "Read-only"),
                            i18n("Your projects file was written by a later version of Dorvu. Projects are shown "
                                 "but not changed, so that version's file stays as it is.")};
    return;
  }
  // A file that was read in full is not rewritten at start.
  if (dropped == 0) return;
  // Must come before the save() at the end, which writes to this same path and would replace the
  // only copy of the entries that were refused.
  const auto aside = UnreadableFileQuarantine::setAside(m_file, std::chrono::system_clock::now());
  if (!aside) {
    // Leaves the file in place: a save would drop the entries that could not be read.
    m_writable = false;
    m_problem = LoadProblem{true, i18nc("Projects file problem", "Read-only"),
                            i18n("Part of your projects file couldn't be read, and the file couldn't be set aside.")};
    return;
  }
  DorvuLogger::shared().error("ProjectLibrary: " + std::to_string(dropped) +
                              " entries of the projects file could not be read; the file is set aside as " +
                              aside->filename().string());
  m_problem = LoadProblem{false, i18nc("Projects file problem", "File set aside"),
                          i18n("Part of your projects file couldn't be read. What could be read is kept; the file as "
                               "it was is in Dorvu's data folder as %1.",
                               aside->filename().string())};
  // Writes the kept entries to the place just freed; without this a restart before the next change
  // would find no file and begin empty. It calls save() and not changed(), as keyArrived() tells
  // the listeners itself after a load.
  save();
}

// Called by load() before any entry is read, so the library is empty and m_writable is false. If
// the file cannot be moved, it stays that way and the file is left untouched.
void ProjectLibrary::setDamagedFileAside(const std::string& why) {
  const auto aside = UnreadableFileQuarantine::setAside(m_file, std::chrono::system_clock::now());
  if (!aside) {
    DorvuLogger::shared().error("ProjectLibrary: the projects file could not be read (" + why +
                                ") nor set aside; projects are read-only");
    m_problem = LoadProblem{true, i18nc("Projects file problem", "Read-only"),
                            i18n("Your projects file couldn't be read, and Dorvu couldn't move it out of the way.")};
    return;
  }
  // The place is free again: a new library starts there, and the copy is never overwritten.
  DorvuLogger::shared().error("ProjectLibrary: the projects file could not be read (" + why + "); set aside as " +
                              aside->filename().string());
  // Nothing is written here; the new file comes with the next save().
  m_writable = true;
  m_problem = LoadProblem{false, i18nc("Projects file problem", "File set aside"),
                          i18n("Your projects file couldn't be read. It was set aside as %1 in Dorvu's data folder, "
                               "and a new, empty one was started.",
                               aside->filename().string())};
}

// Returns the token the callback was stored under and then counts up, so a removed observer's
// token is not handed out again.
int ProjectLibrary::addObserver(std::function<void()> changed) {
  m_observers[m_nextToken] = std::move(changed);
  return m_nextToken++;
}

void ProjectLibrary::removeObserver(int token) { m_observers.erase(token); }

// Writes the whole library each time, sealed with a key asked for anew. Each early return leaves
// the lists in memory as they are, and the file too.
void ProjectLibrary::save() {
  // This test is what protects a file that could not be read or that a later version wrote: every
  // write of the projects file passes through here.
  if (!m_writable) {
    DorvuLogger::shared().warn(
        "ProjectLibrary: not saved, the projects file couldn't be read or is from a later version");
    return;
  }
  auto k = m_key ? m_key() : std::nullopt;
  if (!k) {
    DorvuLogger::shared().warn("ProjectLibrary: not saved, no key");
    return;
  }
  json projects = json::array();
  for (const auto& p : m_projects) projects.push_back(p.toJson());
  json done = json::object();
  // Stored as a plain number, which load() turns back into a Date.
  for (const auto& [key, d] : m_done) done[key] = d.sinceReference;
  json exported = json::object();
  for (const auto& [key, r] : m_exported) exported[key] = toJson(r);
  json doc = {{"version", m_version},     {"projects", projects},     {"members", json(m_members)},
              {"filed", m_filed},         {"dismissed", m_dismissed}, {"done", done},
              {"triage", json(m_triage)}, {"exported", exported},     {"ownDomains", m_ownDomains}};
  const std::string text = doc.dump();
  auto sealed =
      crypto::sealCombined(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()), *k);
  if (!sealed) {
    DorvuLogger::shared().warn("ProjectLibrary: not saved, no key");
    return;
  }
  // The folder is made first, and its failure takes the place of the write's result, so both kinds
  // of failure reach m_unsaved below. Mode 0600 lets only the owner read and write the file.
  auto written = createPrivateFolder(m_file.parent_path());
  if (written) written = writeFileAtomically(m_file, *sealed, 0600);
  if (written) {
    m_unsaved.saved();
    return;
  }
  // The library stays in memory and is written again, at the next change or by the board.
  if (m_unsaved.failed(written.error()))
    DorvuLogger::shared().warn("ProjectLibrary: not saved: " + written.error().detail);
}

// Loads again if the earlier load stopped for want of a key. True means that the wait is over, not
// that projects were read: a file found damaged now is set aside and still counts.
bool ProjectLibrary::keyArrived() {
  if (!m_waitsForKey) return false;
  // Nothing was changed meanwhile: the library was read-only.
  m_problem.reset();
  load();
  if (m_waitsForKey) return false;
  if (onChange) onChange();
  auto observers = m_observers;
  for (auto& [token, f] : observers)
    if (f) f();
  return true;
}

// The last step of every mutator. Saving comes first, so listeners run after the write was tried,
// and they are told even when it failed. An observer removed during the round is still called once
// more, from the copy.
void ProjectLibrary::changed() {
  save();
  if (onChange) onChange();
  // A copy: an observer may remove itself.
  auto observers = m_observers;
  for (auto& [token, f] : observers)
    if (f) f();
}

// The pointer leads into m_projects, so adding or removing a project makes it invalid. Use it
// before changed(), whose listeners may do either.
Project* ProjectLibrary::find(const Uuid& id) {
  auto it = std::ranges::find(m_projects, id, &Project::id);
  return it == m_projects.end() ? nullptr : &*it;
}

std::optional<Project> ProjectLibrary::project(const Uuid& id) const {
  for (const auto& p : m_projects)
    if (p.id == id) return p;
  return std::nullopt;
}

// Follows the order of m_projects, not the order of filing. An id in the member list that no
// project has is skipped.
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

// Looks for the name as whole words in the title, both folded first. For a project "blue sky" the
// title "plan: blue sky review" matches, while "blue skyline" does not, because a letter follows
// "sky".
bool ProjectLibrary::titleMentions(const std::string& title, const std::string& name) {
  const std::string folded = unicode::fold(unicode::trimBlanks(name));
  // A shorter name would turn up in too many titles: a project called "go" is never matched by
  // title. A blank name ends here too, before it could make an empty pattern.
  if (unicode::graphemeCount(folded) < 3) return false;
  std::string pattern;
  for (const auto& word : unicode::splitWhitespace(folded)) {
    // Any run of white space may stand between two words, so two spaces in the title still match
    // one in the name. Each word is escaped, so "c++" is sought as written.
    if (!pattern.empty()) pattern += "\\s+";
    pattern += RegularExpression::escapedPattern(word);
  }
  // Neither a letter nor a digit may stand right before or after the name.
  auto re = cachedRegularExpression("(?<![\\p{L}\\p{N}])" + pattern + "(?![\\p{L}\\p{N}])", RegularExpression::None);
  return re && re->firstMatch(unicode::fold(title)).has_value();
}

// Without a filter every event passes. A filter with a project id passes what that project claims,
// and nothing once the project is gone. The remaining kind of filter passes events that no project
// claims.
bool ProjectLibrary::eventMatches(const std::string& title, const std::optional<std::string>& seriesKey,
                                  const std::optional<ProjectFilter>& filter) const {
  auto claims = [&](const Project& p) {
    // An assigned series is enough by itself, whatever the title says.
    if (seriesKey && std::ranges::find(p.series, *seriesKey, &Project::Series::key) != p.series.end()) return true;
    return titleMentions(title, p.name);
  };
  if (!filter) return true;
  if (auto* id = std::get_if<Uuid>(&filter->value)) {
    auto p = project(*id);
    return p && claims(*p);
  }
  return std::ranges::none_of(m_projects, claims);
}

// assignSeries() keeps a key with one project at a time; should a file hold it twice, the first
// project wins.
std::optional<Project> ProjectLibrary::seriesOwner(const std::string& key) const {
  for (const auto& p : m_projects)
    if (std::ranges::find(p.series, key, &Project::Series::key) != p.series.end()) return p;
  return std::nullopt;
}

// Needs both the membership and the mark that autoFile() sets. Transcripts filed through file()
// alone, or confirmed with keepFiled(), do not appear.
std::vector<Project> ProjectLibrary::filedWithSeries(const Uuid& transcript) const {
  std::vector<Project> out;
  for (const auto& p : m_projects)
    if (isFiled(transcript, p.id) && std::ranges::find(m_filed, pairKey(transcript, p.id)) != m_filed.end())
      out.push_back(p);
  return out;
}

bool ProjectLibrary::isDismissed(const Uuid& transcript, const Uuid& project) const {
  return std::ranges::find(m_dismissed, pairKey(transcript, project)) != m_dismissed.end();
}

std::optional<Date> ProjectLibrary::doneDate(const std::string& key) const {
  auto it = m_done.find(key);
  return it == m_done.end() ? std::nullopt : std::optional(it->second);
}

// Compares folded names, so two that differ only in what folding removes count as the same.
// rename() passes its own project as the exception, or changing just the capitals of a name would
// be refused.
bool ProjectLibrary::nameTaken(const std::string& trimmed, const std::optional<Uuid>& except) const {
  const std::string folded = unicode::fold(trimmed);
  return std::ranges::any_of(
      m_projects, [&](const Project& p) { return (!except || p.id != *except) && unicode::fold(p.name) == folded; });
}

// Only a strictly smaller count replaces the best so far, so a tie goes to the earlier colour.
// With two blue projects and no others the answer is teal, and with no projects at all it is blue.
ProjectColour ProjectLibrary::leastUsedColour(const std::vector<Project>& projects) {
  auto count = [&](ProjectColour c) { return std::ranges::count(projects, c, &Project::colour); };
  ProjectColour best = ProjectColour::Blue;
  for (auto c : kAllProjectColours)
    if (count(c) < count(best)) best = c;
  return best;
}

// Refuses in a read-only library, where the new project could not be saved, and for a blank or
// taken name.
std::optional<Project> ProjectLibrary::create(const std::string& name, std::optional<ProjectColour> colour) {
  const std::string trimmed = unicode::trimWhitespace(name);
  if (!m_writable || trimmed.empty() || nameTaken(trimmed, std::nullopt)) return std::nullopt;
  Project p{Uuid::random(), storedName(trimmed), colour.value_or(leastUsedColour(m_projects)), Date::now(), {}, {}, {}};
  m_projects.push_back(p);
  changed();
  // The local copy is returned, which stays valid even if a listener changed m_projects during
  // changed().
  return p;
}

void ProjectLibrary::rename(const Uuid& project, const std::string& name) {
  const std::string trimmed = unicode::trimWhitespace(name);
  auto* p = find(project);
  if (!p || trimmed.empty() || nameTaken(trimmed, project)) return;
  p->name = storedName(trimmed);
  changed();
}

void ProjectLibrary::setColour(ProjectColour colour, const Uuid& project) {
  auto* p = find(project);
  if (!p) return;
  p->colour = colour;
  changed();
}

void ProjectLibrary::setExportFolder(const std::optional<std::string>& folder, const Uuid& project) {
  auto* p = find(project);
  if (!p) return;
  p->exportFolder = folder;
  changed();
}

// Clears the memberships and marks along with the project, so no key with its id lingers in those
// lists.
void ProjectLibrary::remove(const Uuid& project) {
  std::erase_if(m_projects, [&](const Project& p) { return p.id == project; });
  for (auto it = m_members.begin(); it != m_members.end();) {
    std::erase(it->second, project.str());
    // A transcript left without projects loses its entry, so m_members holds no empty lists after
    // this. erase() returns the next position, which keeps the loop valid.
    it = it->second.empty() ? m_members.erase(it) : std::next(it);
  }
  const std::string suffix = "|" + project.str();
  auto endsInProject = [&](const std::string& key) { return key.ends_with(suffix); };
  std::erase_if(m_filed, endsInProject);
  std::erase_if(m_dismissed, endsInProject);
  changed();
}

// Sets no mark in m_filed, which is what tells this from autoFile(). The parameter hides the
// method of the same name, hence this->.
void ProjectLibrary::file(const Uuid& transcript, const Uuid& project) {
  if (!this->project(project) || isFiled(transcript, project)) return;
  m_members[transcript.str()].push_back(project.str());
  changed();
}

void ProjectLibrary::unfile(const Uuid& transcript, const Uuid& project) {
  if (!isFiled(transcript, project)) return;
  // isFiled() has shown that the entry exists, so the brackets do not create one here.
  auto& list = m_members[transcript.str()];
  std::erase(list, project.str());
  if (list.empty()) m_members.erase(transcript.str());
  std::erase(m_filed, pairKey(transcript, project));
  changed();
}

// Files the transcript if needed and marks the pair as filed by its series. One already filed by
// hand gets the mark as well.
void ProjectLibrary::autoFile(const Uuid& transcript, const Uuid& project) {
  if (!this->project(project)) return;
  // The brackets create an empty list for a new transcript and the next step fills it. The project
  // is checked before that, or an unknown id would leave an entry behind.
  auto& list = m_members[transcript.str()];
  if (std::ranges::find(list, project.str()) == list.end()) list.push_back(project.str());
  const std::string pair = pairKey(transcript, project);
  if (std::ranges::find(m_filed, pair) == m_filed.end()) m_filed.push_back(pair);
  changed();
}

// Drops only the mark: the transcript stays in the project and filedWithSeries() stops listing it.
void ProjectLibrary::keepFiled(const Uuid& transcript, const Uuid& project) {
  std::erase(m_filed, pairKey(transcript, project));
  changed();
}

// Remembered until the project is removed or the transcript forgotten; the membership itself is
// not touched.
void ProjectLibrary::dismiss(const Uuid& transcript, const Uuid& project) {
  const std::string pair = pairKey(transcript, project);
  if (std::ranges::find(m_dismissed, pair) != m_dismissed.end()) return;
  m_dismissed.push_back(pair);
  changed();
}

// m_members is keyed by the transcript id alone, the other lists by text that begins with the id
// and "|". That is why one is erased by key and the rest by prefix.
void ProjectLibrary::forget(const Uuid& transcript) {
  const std::string key = transcript.str();
  const std::string prefix = key + "|";
  m_members.erase(key);
  auto ofTranscript = [&](const std::string& k) { return startsWith(k, prefix); };
  std::erase_if(m_filed, ofTranscript);
  std::erase_if(m_dismissed, ofTranscript);
  std::erase_if(m_done, [&](const auto& e) { return ofTranscript(e.first); });
  std::erase_if(m_exported, [&](const auto& e) { return ofTranscript(e.first); });
  changed();
}

// Moves the series to this project. The target is looked up first, so an unknown id does not take
// the series from its present owner.
void ProjectLibrary::assignSeries(const std::string& key, const std::string& title, const Uuid& project) {
  auto* target = find(project);
  if (!target) return;
  // Includes the target itself, so assigning a series again replaces its title instead of adding a
  // second entry. Only the series lists change, not m_projects, so target stays valid.
  for (auto& p : m_projects) std::erase_if(p.series, [&](const Project::Series& s) { return s.key == key; });
  target->series.push_back({key, title});
  // Assigning overrides an earlier refusal by the same project.
  std::erase(target->declinedSeries, key);
  changed();
}

void ProjectLibrary::declineSeries(const std::string& key, const Uuid& project) {
  auto* p = find(project);
  if (!p || std::ranges::find(p->declinedSeries, key) != p->declinedSeries.end()) return;
  p->declinedSeries.push_back(key);
  changed();
}

void ProjectLibrary::addOwnDomains(const std::vector<std::string>& domains) {
  bool added = false;
  // The test runs against the growing list, so a domain given twice is added once. However many
  // are new, there is one save and one round of listeners.
  for (const auto& d : domains)
    if (std::ranges::find(m_ownDomains, d) == m_ownDomains.end()) {
      m_ownDomains.push_back(d);
      added = true;
    }
  if (added) changed();
}

// Gives the project that owns the transcript's series, or nothing if the transcript has no series,
// no project owns it, or it is filed there already.
std::optional<Uuid> ProjectLibrary::seriesProject(const Transcript& t) const {
  if (!t.event || !t.event->seriesKey) return std::nullopt;
  auto owner = seriesOwner(*t.event->seriesKey);
  if (!owner || isFiled(t.id, owner->id)) return std::nullopt;
  return owner->id;
}

void ProjectLibrary::setExportRecords(const std::vector<std::pair<std::string, ExportRecord>>& records) {
  bool any = false;
  for (const auto& [key, record] : records) {
    auto it = m_exported.find(key);
    // Skipping equal records matters because the exporter can sync after a library change: telling
    // listeners about nothing new could bring on one sync after another.
    if (it != m_exported.end() && it->second == record) continue;
    m_exported[key] = record;
    any = true;
  }
  if (any) changed();
}

// There are three states: true, false and no entry, which an empty value restores.
void ProjectLibrary::setTriage(std::optional<bool> value, const std::string& key) {
  auto it = m_triage.find(key);
  // Returns when nothing would change. With no entry stored, that means no value was given; with
  // true stored, it means true was given. Given false it goes on to overwrite, and given no value
  // it goes on to erase.
  if (it == m_triage.end() ? !value : value && it->second == *value) return;
  if (value) m_triage[key] = *value;
  else m_triage.erase(key);
  changed();
}

// Clearing a key that has no date returns without a save. Setting a date saves and tells the
// listeners even if it equals the stored one.
void ProjectLibrary::setDone(std::optional<Date> date, const std::string& key) {
  if (date) m_done[key] = *date;
  else if (!m_done.erase(key)) return;
  changed();
}

}  // namespace dorvu
