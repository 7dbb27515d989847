/*
 * Recognises whisper.cpp model files by name and content and turns them into models that can be
 * run. The name is screened first, then the file itself is examined; a file that fails the second
 * step is still listed, with the problem to show. Ids that WhisperModel::find knows take
 * precedence over files of the same id. HandPlacedList repeats the folder scan only when its time
 * and size stamps differ, and usableHandPlacedIDs shares one such list between threads.
 */
#include "engines/hand_placed_models.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <mutex>
#include <set>
#include <system_error>

#include "engines/transcription_engine.h"
#include "platform/interface_text.h"

namespace dorvu::engines {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "ggml-";
constexpr std::string_view kSuffix = ".bin";
// whisper.cpp writes its files' magic 0x67676d6c as a little-endian 32-bit word.
constexpr std::array<char, 4> kGgmlMagic{'l', 'm', 'g', 'g'};

bool idCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
}

// whisper.cpp names its English-only models "<size>.en", quantised ones "<size>.en-<type>".
bool englishOnly(std::string_view id) {
  // Later matches count too: in "x.enc.en" the first ".en" runs on into "c", but the second ends
  // the id.
  for (std::size_t at = id.find(".en"); at != std::string_view::npos; at = id.find(".en", at + 1)) {
    const std::size_t after = at + 3;
    if (after == id.size() || id[after] == '-' || id[after] == '_' || id[after] == '.') return true;
  }
  return false;
}

bool inside(const fs::path& file, const fs::path& folder) {
  // Compares the paths as text after normalising them; symbolic links are not resolved.
  const std::string f = file.lexically_normal().string();
  std::string d = folder.lexically_normal().string();
  // The closing slash keeps "/data/models-old/a.bin" from counting as inside "/data/models".
  if (!d.empty() && d.back() != '/') d += '/';
  return f.size() > d.size() && f.compare(0, d.size(), d) == 0;
}

}  // namespace

WhisperModel HandPlacedModel::model() const {
  WhisperModel m{id, fileName(), WhisperModel::ModelFamily::WhisperCpp, "", std::nullopt};
  if (englishOnly(id)) m.forcedLanguage = "en";
  return m;
}

std::optional<std::string> handPlacedID(std::string_view name, const HandPlacedLimits& limits) {
  // The length test demands at least one character of id and keeps the subtraction below from
  // wrapping. "ggml-base.bin" has 13 characters, less 5 and 4, which leaves "base".
  if (name.size() <= kPrefix.size() + kSuffix.size() || !name.starts_with(kPrefix) || !name.ends_with(kSuffix))
    return std::nullopt;
  const std::string_view id = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  // idCharacter admits no slash, so an id can't bring further path components into the file name
  // built from it.
  if (id.size() > limits.maxIDBytes || !std::all_of(id.begin(), id.end(), idCharacter)) return std::nullopt;
  // Names such as "ggml-.bin" or "ggml-...bin" say nothing a user could pick by.
  if (std::all_of(id.begin(), id.end(), [](char c) { return c == '.'; })) return std::nullopt;
  return std::string(id);
}

std::optional<std::string> handPlacedProblem(const fs::path& file, std::uintmax_t* bytes,
                                             const HandPlacedLimits& limits) {
  std::error_code ec;
  // status follows symbolic links: a link to a regular file is accepted, while a folder or a
  // dangling link is refused.
  const auto status = fs::status(file, ec);
  if (ec || !fs::is_regular_file(status))
    return i18nc("Speech model added by hand: problem", "This is not a file Dorvu can read as a speech model.");
  const std::uintmax_t size = fs::file_size(file, ec);
  if (ec) return i18nc("Speech model added by hand: problem", "Dorvu can't read this file: %1.", ec.message());
  // Set before the size limits are tested, so the caller learns the size of a refused file as
  // well.
  if (bytes) *bytes = size;
  if (size < limits.minBytes)
    return i18nc("Speech model added by hand: problem",
                 "This file is too small to be a whisper.cpp model; it may be an unfinished copy.");
  if (size > limits.maxBytes)
    return i18nc("Speech model added by hand: problem", "This file is larger than any whisper.cpp model.");
  // The content is opened only after the cheaper checks, and just four bytes are read, however
  // large the model is.
  std::ifstream in(file, std::ios::binary);
  std::array<char, 4> head{};
  if (!in || !in.read(head.data(), head.size()))
    return i18nc("Speech model added by hand: problem", "Dorvu can't read this file.");
  if (head != kGgmlMagic)
    return i18nc("Speech model added by hand: problem",
                 "This file is not a whisper.cpp model: it does not begin the way a ggml model file does.");
  return std::nullopt;
}

std::vector<HandPlacedModel> findHandPlacedModels(const ModelLocations& locations, const HandPlacedLimits& limits) {
  // The folders in the order filePath searches them, so that the file listed is the one run.
  std::vector<fs::path> folders;
  // The models folder comes second: system folders A and B with models folder M are searched as A,
  // M, B.
  for (std::size_t i = 0; i < locations.systemWhisperFolders.size(); ++i) {
    folders.push_back(locations.systemWhisperFolders[i]);
    if (i == 0) folders.push_back(locations.modelsFolder);
  }
  if (folders.empty()) folders.push_back(locations.modelsFolder);

  std::vector<HandPlacedModel> found;
  std::set<std::string> seen;
  for (const auto& folder : folders) {
    std::error_code ec;
    // A folder that can't be opened sets ec, which skips its loop and leaves the other folders to
    // be scanned.
    fs::directory_iterator it(folder, ec), end;
    // The limit counts every entry looked at in a folder, not just the models, so a huge folder
    // can't hold up the scan.
    for (std::size_t looked = 0; !ec && it != end && looked < limits.maxEntries; it.increment(ec), ++looked) {
      if (found.size() >= limits.maxModels) break;
      const auto id = handPlacedID(it->path().filename().string(), limits);
      // The insertion comes last, so only ids that pass the other tests are remembered. The first
      // folder to offer an id wins, even if its file turns out to have a problem.
      if (!id || WhisperModel::find(*id) || !seen.insert(*id).second) continue;
      HandPlacedModel m;
      m.id = *id;
      m.file = it->path();
      m.inModelsFolder = inside(m.file, locations.modelsFolder);
      m.problem = handPlacedProblem(m.file, &m.bytes, limits);
      found.push_back(std::move(m));
    }
  }
  // Directory iteration has no set order; sorting by file name keeps the list steady between
  // scans.
  std::sort(found.begin(), found.end(),
            [](const HandPlacedModel& a, const HandPlacedModel& b) { return a.fileName() < b.fileName(); });
  return found;
}

HandPlacedList::HandPlacedList(ModelLocations locations, HandPlacedLimits limits)
    : m_locations(std::move(locations)), m_limits(limits) {}

std::vector<HandPlacedList::Stamp> HandPlacedList::stamps() const {
  std::vector<Stamp> out;
  auto add = [&out](const fs::path& path) {
    // A missing path is stamped too, without a time, so its later appearance makes the stamps
    // differ.
    Stamp s{path, std::nullopt, 0};
    std::error_code ec;
    const auto time = fs::last_write_time(path, ec);
    if (!ec) s.time = time;
    const auto status = fs::status(path, ec);
    // Only regular files get a size; for a folder it stays 0 and the time alone shows a change.
    if (!ec && fs::is_regular_file(status)) s.size = fs::file_size(path, ec);
    out.push_back(std::move(s));
  };
  add(m_locations.modelsFolder);
  for (const auto& folder : m_locations.systemWhisperFolders) add(folder);
  // A file copied over one of the same name leaves its folder's time as it was.
  for (const auto& m : m_models) add(m.file);
  return out;
}

const std::vector<HandPlacedModel>& HandPlacedList::current() {
  auto now = stamps();
  if (m_stamps && *m_stamps == now) return m_models;
  m_models = findHandPlacedModels(m_locations, m_limits);
  // Taken again because the stamps also cover the files in m_models, which the scan has just
  // replaced; the ones in `now` belong to the old list.
  m_stamps = stamps();
  // The reference is to the member itself, so a later call that rescans changes what the caller
  // sees.
  return m_models;
}

std::vector<std::string> usableHandPlacedIDs() {
  static std::mutex mutex;
  static std::unique_ptr<HandPlacedList> list;
  static ModelLocations listed;
  const ModelLocations now = ModelLocations::standard();
  std::lock_guard lock(mutex);
  // The data folder moves with DORVU_ROOT and XDG_DATA_HOME: another folder, another list.
  if (!list || listed.modelsFolder != now.modelsFolder || listed.systemWhisperFolders != now.systemWhisperFolders) {
    list = std::make_unique<HandPlacedList>(now);
    listed = now;
  }
  std::vector<std::string> ids;
  // current() returns a reference into the shared list, so the ids are copied out while the lock
  // is still held.
  for (const auto& m : list->current())
    if (m.usable()) ids.push_back(m.id);
  return ids;
}

std::optional<HandPlacedModel> handPlacedModel(const ModelLocations& locations, std::string_view id,
                                               const HandPlacedLimits& limits) {
  if (WhisperModel::find(id)) return std::nullopt;
  const std::string name = std::string(kPrefix) + std::string(id) + std::string(kSuffix);
  // Building the name and parsing it back puts an id through the same rules as a scanned file; a
  // rejected name gives no value, which never equals the id.
  if (handPlacedID(name, limits) != std::string(id)) return std::nullopt;
  const fs::path file = locations.filePath(id);
  std::error_code ec;
  // No file means no model, while a file that exists but can't be used is returned with its
  // problem set.
  if (!fs::exists(file, ec)) return std::nullopt;
  HandPlacedModel m;
  m.id = std::string(id);
  m.file = file;
  m.inModelsFolder = inside(file, locations.modelsFolder);
  m.problem = handPlacedProblem(file, &m.bytes, limits);
  return m;
}

// Answers from the id alone without looking at the disk, so a well-formed id gets a model whether
// or not its file exists; the path holds just the file name.
std::optional<WhisperModel> namedModel(std::string_view id) {
  if (auto m = WhisperModel::find(id)) return m;
  const std::string name = std::string(kPrefix) + std::string(id) + std::string(kSuffix);
  if (handPlacedID(name) != std::string(id)) return std::nullopt;
  HandPlacedModel placed;
  placed.id = std::string(id);
  placed.file = name;
  return placed.model();
}

Result<WhisperModel> speechModel(std::string_view id, const std::optional<ModelLocations>& locations) {
  if (auto m = WhisperModel::find(id)) return *m;
  // Without locations only the ids WhisperModel::find knows can succeed. Otherwise an absent file
  // is reported as an unknown model and a faulty one as refused, with its reason.
  const auto placed = locations ? handPlacedModel(*locations, id) : std::nullopt;
  if (!placed) return fail(unknownModelError(std::string(id)));
  if (placed->problem) return fail(handPlacedRefusedError(placed->fileName(), *placed->problem));
  return placed->model();
}

}  // namespace dorvu::engines
