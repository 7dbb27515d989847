/*
 * Chooses, fetches and keeps the local model that writes notes. LocalModelPick ranks candidates by
 * what the computer's memory and speed allow, and LocalModelStore brings a model's file into its
 * folder, by download or by accepting one put there by hand. A download goes from Downloading
 * through Verifying to Ready or Failed, and its file gets the model's name only after its digest
 * has matched. The stored model id together with the file on disk says what is installed; m_state
 * and m_transfer, guarded by m_mutex, are what callers see of the progress.
 */
#include "engines/notes_model.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>

#include "platform/atomic_file.h"
#include "engines/internal/engine_support.h"
#include "engines/setting_keys.h"
#include "platform/http/http_download.h"
#include "platform/interface_text.h"
#include "platform/paths.h"
#include "platform/user_defaults.h"
#include "platform/uuid.h"
#include "speech/models/model_hub.h"

namespace dorvu::engines {

namespace fs = std::filesystem;

namespace {

// The scale sets the decimals: 10 keeps one, so 13.204 becomes 13.2, and 100 keeps two.
double roundTo(double v, double scale) { return std::round(v * scale) / scale; }

constexpr LazyText kStopped =
    i18ncLazy("Local model download error", "The download stopped. Check your connection and try again.");

}  // namespace

const std::vector<LocalModel>& LocalModel::catalogue() {
  static const std::vector<LocalModel> list{
      {"qwen3.5-9b",
       "Qwen3.5 9B",
       "Apache-2.0",
       9,
       262144,
       "Qwen3.5-9B-Q4_K_M.gguf",
       {"Q4_K_M", "", "", 5.68, 9.0, 9.0}},
  };
  return list;
}

std::optional<LocalModel> LocalModel::find(const std::string& id) {
  for (const auto& m : catalogue())
    if (m.id == id) return m;
  return std::nullopt;
}

double memoryBandwidthGBps(const std::string& chip) {
  static const std::vector<std::pair<std::string, double>> table = [] {
    std::vector<std::pair<std::string, double>> t{
        {"Apple M1", 68},  {"Apple M1 Pro", 200}, {"Apple M1 Max", 400}, {"Apple M1 Ultra", 800},
        {"Apple M2", 100}, {"Apple M2 Pro", 200}, {"Apple M2 Max", 400}, {"Apple M2 Ultra", 800},
        {"Apple M3", 100}, {"Apple M3 Pro", 150}, {"Apple M3 Max", 400}, {"Apple M3 Ultra", 819},
        {"Apple M4", 120}, {"Apple M4 Pro", 273}, {"Apple M4 Max", 546}, {"Apple M5", 153}};
    // The names are matched as substrings, so longer ones must come first: "Apple M1" is also
    // found in "Apple M1 Max" and would give 68 instead of 400.
    std::stable_sort(t.begin(), t.end(), [](auto& a, auto& b) { return a.first.size() > b.first.size(); });
    return t;
  }();
  for (const auto& [key, value] : table)
    if (chip.find(key) != std::string::npos) return value;
  // An assumed middle value for a chip the table does not know, so that a speed can still be
  // estimated.
  return 100;
}

LocalModelPick LocalModelPick::pick(const LocalHardware& hw, const std::vector<LocalModel>& candidates) {
  LocalModelPick result;
  // Only 70% of the memory counts, less what the speech model takes: 16 GB with a 1 GB speech
  // model leaves 10.2 GB.
  const double usable = hw.totalRAMGB * 0.7 - hw.speechModelGB;
  const double bandwidth = hw.memoryBandwidthGBps.value_or(memoryBandwidthGBps(hw.chip));
  for (const auto& m : candidates) {
    int context = 0;
    for (int c : {65536, 32768, 16384, 8192}) {
      if (c > m.contextMax) continue;
      // Takes the largest context that fits, counting 0.08 GB per 1024 tokens and a fixed 1.5 GB.
      // With 10.2 GB usable and a 5.68 GB model, 65536 tokens need 12.3 GB and fail, while 32768
      // need 9.74 GB and are chosen.
      if (m.build.sizeGB + c * 0.08 / 1024 + 1.5 <= usable) {
        context = c;
        break;
      }
    }
    if (context == 0) {
      result.unavailable.emplace_back(m, Unavailable::Memory);
      continue;
    }
    // The estimate divides the bandwidth by the gigabytes read per token, which is the file's size
    // scaled by the share of active parameters, and keeps 75% of that. At 100 GB/s, a 5.68 GB
    // model with all parameters active gives 13.2 tokens a second. The rounded value is what the
    // limit of 8 below is tested against.
    const double speed = roundTo(bandwidth / (m.build.sizeGB * m.build.activeParamsB / m.build.paramsB) * 0.75, 10);
    // The disk space still to be freed, with 10 GB left over after the download: a 5.68 GB model
    // with 12 GB free is short by 3.68. A shortage is reported with the choice and does not rule
    // the model out.
    double disk = roundTo(m.build.sizeGB + 10 - hw.freeDiskGB, 100);
    if (!(disk > 0)) disk = 0;
    if (speed >= 8) result.all.push_back({m, context, speed, disk});
    else result.unavailable.emplace_back(m, Unavailable::Slow);
  }
  // The model's score outranks context, and context outranks speed. The sort is stable, so full
  // ties keep the order of the candidates, and the first entry becomes the recommendation.
  std::stable_sort(result.all.begin(), result.all.end(), [](const Choice& a, const Choice& b) {
    if (a.model.score != b.model.score) return a.model.score > b.model.score;
    if (a.contextSize != b.contextSize) return a.contextSize > b.contextSize;
    return a.estTokPerSec > b.estTokPerSec;
  });
  if (!result.all.empty()) result.recommended = result.all.front();
  return result;
}

std::string downloadProgressText(std::int64_t written, std::int64_t expected, double elapsed) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%.1f of %.1f GB", static_cast<double>(written) / 1e9,
                static_cast<double>(expected) / 1e9);
  std::string line = buf;
  // No time is given in the first five seconds, when the rate says little, nor without bytes to
  // divide by or once the expected size is reached.
  if (elapsed >= 5 && written >= 1 && expected > written) {
    // Uses the average rate since the start: 1.42 of 5.68 GB after 100 seconds leaves 300 seconds,
    // shown as "about 5 min left". From 90 seconds up the minutes round to at least 2, so "1 min"
    // never appears.
    const double remaining = static_cast<double>(expected - written) / (static_cast<double>(written) / elapsed);
    if (remaining < 90) line += " · about a minute left";
    else line += " · about " + std::to_string(static_cast<long long>(std::round(remaining / 60))) + " min left";
  }
  return line;
}

// ---- store ----

fs::path LocalModelStore::standardFolder() { return paths::dataFolder() / "LocalModels"; }

LocalModelStore::LocalModelStore(fs::path folder, UserDefaults& defaults, Log log, std::function<void()> onInstalled)
    : m_folder(std::move(folder)), m_defaults(defaults), m_log(std::move(log)), m_onInstalled(std::move(onInstalled)) {
  if (!m_log) m_log = internal::applicationLog;
  std::error_code ec;
  std::vector<fs::path> partial;
  // Collects the leftovers of interrupted downloads first and deletes them afterwards, because
  // changing a folder while iterating over it has no guaranteed result. A missing folder sets `ec`
  // and ends the loop at once.
  for (fs::directory_iterator it(m_folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().ends_with(".partial")) partial.push_back(it->path());
  for (const auto& p : partial) fs::remove(p, ec);
  if (auto m = installedModel()) m_state = Ready{m->id};
}

// Needs both the stored id and the file, so a model deleted outside the program counts as not
// installed. It reads the settings and the disk, not m_state, and takes no lock.
std::optional<LocalModel> LocalModelStore::installedModel() const {
  const std::string id = m_defaults.get(settings::kLocalNotesModelID);
  auto m = LocalModel::find(id);
  std::error_code ec;
  if (!m || !fs::exists(modelFile(*m), ec)) return std::nullopt;
  return m;
}

std::optional<std::int64_t> LocalModelStore::installedFileBytes() const {
  const auto model = installedModel();
  if (!model) return std::nullopt;
  std::error_code ec;
  const auto bytes = fs::file_size(modelFile(*model), ec);
  if (ec) return std::nullopt;
  return std::int64_t(bytes);
}

LocalModelStore::State LocalModelStore::state() const {
  std::lock_guard lock(m_mutex);
  return m_state;
}

std::optional<LocalModelStore::Transfer> LocalModelStore::transfer() const {
  std::lock_guard lock(m_mutex);
  return m_transfer;
}

// Takes m_mutex itself, so the callers here release their own lock first.
void LocalModelStore::setState(State s) {
  std::lock_guard lock(m_mutex);
  m_state = std::move(s);
  // Only a download has bytes in flight; every other state ends the transfer.
  if (!std::holds_alternative<Downloading>(m_state)) m_transfer.reset();
}

// Runs the whole transfer, the check and the installation before it returns. A call while another
// download is running or being verified does nothing.
void LocalModelStore::download(const LocalModel& model) {
  // This download is the store's until it is cancelled or another one starts; a cancelled
  // transfer that has not yet noticed must not come back to life with the next download.
  std::uint64_t mine = 0;
  {
    std::lock_guard lock(m_mutex);
    if (std::holds_alternative<Downloading>(m_state) || std::holds_alternative<Verifying>(m_state)) return;
    // Set under the same lock as the test above, so two callers at once cannot both start.
    m_state = Downloading{model.id, 0};
    m_transfer.reset();
    mine = ++m_current;
  }
  // Compares m_current without taking the lock, so it can be asked both by the transfer and by the
  // code below that already holds m_mutex.
  auto current = [this, mine] { return m_current.load() == mine; };
  // Never fetch what cannot be checked: a model without a published digest is not downloaded.
  if (!model.downloadable()) {
    setState(Failed{model.id,
                    i18nc("Local model download error",
                          "This model has no checksum to check the download against, so Dorvu won't download it.")});
    m_log(LogLevel::Warn, "LocalModelStore: no address or sha256 for " + model.id);
    return;
  }
  std::error_code ec;
  (void)createPrivateFolder(m_folder);  // the download says so when it cannot write there
  char size[32];
  std::snprintf(size, sizeof size, "%g", model.build.sizeGB);
  m_log(LogLevel::Info, "LocalModelStore: downloading " + model.id + " (" + size + " GB)");

  // A random name keeps a cancelled transfer that is still winding down from sharing a file with
  // its successor. The constructor's cleanup goes by the ".partial" ending.
  const fs::path partial = m_folder / (Uuid::random().uppercased() + ".partial");
  http::Request request;
  request.url = model.build.url;
  request.timeoutSeconds = 24 * 3600;
  request.isCancelled = [current] { return !current(); };
  const auto started = std::chrono::system_clock::now();
  // The catalogue's size stands for the expected bytes until the server says, and where it never
  // does, so that the line reads "… of 5.7 GB" from the start.
  const auto catalogueBytes = static_cast<std::int64_t>(std::llround(model.build.sizeGB * 1e9));
  {
    std::lock_guard lock(m_mutex);
    // A cancel may have come in since the state was set; then no transfer must appear beside the
    // newer state.
    if (std::holds_alternative<Downloading>(m_state)) m_transfer = Transfer{0, catalogueBytes, started};
  }
  auto transfer = http::download(request, partial, [&](std::int64_t written, std::int64_t expected) {
    std::lock_guard lock(m_mutex);
    // A cancelled download says nothing more. A removal of the installed model while this one runs
    // does not stop it: the next report shows it downloading again, so it is not started twice.
    if (!current()) return;
    m_state = Downloading{model.id, expected >= 1 ? static_cast<double>(written) / static_cast<double>(expected) : 0};
    // Without a size from the server, the last known total is kept, and the fraction above stays
    // 0.
    const std::int64_t known = expected >= 1 ? expected : (m_transfer ? m_transfer->expected : catalogueBytes);
    // Keeps the first start time, so that the average rate covers the whole transfer.
    m_transfer = Transfer{written, known, m_transfer ? m_transfer->started : started};
  });
  // The end of the transfer as the store's state, unless this download was cancelled or replaced
  // by a newer one meanwhile: then what it got is thrown away, and the state is the other's.
  auto claim = [&](State next) {
    std::lock_guard lock(m_mutex);
    if (!current()) return false;
    m_state = std::move(next);
    m_transfer.reset();
    return true;
  };
  const bool received = transfer && transfer->status == 200;
  // Failure is claimed as well as success, so a cancelled download cannot put its error over the
  // newer state. Once the state is Verifying, cancel() leaves this download alone.
  if (!claim(received ? State(Verifying{model.id}) : State(Failed{model.id, i18n(kStopped)}))) {
    fs::remove(partial, ec);
    return;
  }
  // The state is already Failed here; this branch and the next only remove the partial file and
  // log the cause.
  if (!transfer) {
    fs::remove(partial, ec);
    m_log(LogLevel::Warn, "LocalModelStore: download failed: " + transfer.error().message);
    return;
  }
  if (!received) {
    fs::remove(partial, ec);
    m_log(LogLevel::Warn, "LocalModelStore: download ended with HTTP " + std::to_string(transfer->status));
    return;
  }
  // Checked before install() renames the file, so a damaged download never replaces a working
  // model.
  if (sonvexa::models::ModelHub::sha256OfFile(partial) != model.build.sha256) {
    fs::remove(partial, ec);
    setState(Failed{model.id,
                    i18nc("Local model download error",
                          "The download didn't check out, so Dorvu removed it. Try again to download a fresh copy.")});
    m_log(LogLevel::Warn, "LocalModelStore: sha256 mismatch for " + model.id);
    return;
  }
  install(model, partial);
}

void LocalModelStore::install(const LocalModel& model, const fs::path& partial) {
  // Read before the new id is stored, since installedModel() would otherwise answer with the new
  // model and the old file would stay behind.
  const auto previous = installedModel();
  std::error_code ec;
  fs::rename(partial, modelFile(model), ec);  // replaces an old file in one step
  if (ec) {
    // A second error code, so that the removal does not overwrite the rename's error, which the
    // message below shows.
    std::error_code ignored;
    fs::remove(partial, ignored);
    setState(Failed{model.id, i18nc("Local model download error", "The model couldn't be saved: %1", ec.message())});
    return;
  }
  // Stored only once the file is in place; a failed rename leaves the earlier id and its file as
  // they were.
  m_defaults.put(settings::kLocalNotesModelID, model.id);
  // With the same id the rename has already replaced the old file, and removing it here would
  // delete the new one.
  if (previous && previous->id != model.id) fs::remove(modelFile(*previous), ec);
  setState(Ready{model.id});
  m_log(LogLevel::Info, "LocalModelStore: " + model.id + " ready");
  // Called last and without the lock, so the callback can read state() and finds Ready.
  if (m_onInstalled) m_onInstalled();
}

bool LocalModelStore::hasFile(const LocalModel& model) const {
  std::error_code ec;
  // A folder with the model's file name does not count, though a link to a regular file does.
  return !model.fileName.empty() && fs::is_regular_file(modelFile(model), ec);
}

// Accepts a file already in the folder under the model's own name. Only its first four bytes are
// checked, not its digest, and unlike install() it leaves the previously used model's file on
// disk.
void LocalModelStore::usePlacedFile(const LocalModel& model) {
  {
    std::lock_guard lock(m_mutex);
    if (std::holds_alternative<Downloading>(m_state) || std::holds_alternative<Verifying>(m_state)) return;
  }
  const fs::path file = modelFile(model);
  if (!hasFile(model)) {
    setState(Failed{model.id, i18nc("Local model download error", "Dorvu can't find %1 in %2.", model.fileName,
                                    m_folder.string())});
    return;
  }
  // A GGUF file begins with its name; anything else would only fail when notes are written.
  char magic[4] = {};
  std::ifstream in(file, std::ios::binary);
  // A file shorter than four bytes fails the read and is refused like one with other contents.
  if (!in.read(magic, sizeof magic) || std::memcmp(magic, "GGUF", 4) != 0) {
    setState(Failed{model.id, i18nc("Local model download error",
                                    "%1 isn't a GGUF model file. Put the model's own file there, then try again.",
                                    model.fileName)});
    m_log(LogLevel::Warn, "LocalModelStore: " + file.string() + " is not a GGUF file");
    return;
  }
  m_defaults.put(settings::kLocalNotesModelID, model.id);
  setState(Ready{model.id});
  m_log(LogLevel::Info, "LocalModelStore: " + model.id + " ready, put in place by hand");
  if (m_onInstalled) m_onInstalled();
}

void LocalModelStore::cancel() {
  {
    std::lock_guard lock(m_mutex);
    if (!std::holds_alternative<Downloading>(m_state)) return;
    // Makes current() false for the running transfer, which then stops and deletes its own partial
    // file in download(). This function does not wait for that.
    ++m_current;
  }
  // A cancelled replacement leaves the earlier model usable, so the state returns to it.
  if (auto m = installedModel()) setState(Ready{m->id});
  else setState(std::monostate{});
}

void LocalModelStore::remove() {
  auto m = installedModel();
  if (!m) return;
  std::error_code ec;
  // The setting is cleared whether or not the file could be deleted, so the model counts as not
  // installed either way.
  fs::remove(modelFile(*m), ec);
  m_defaults.remove(settings::kLocalNotesModelID);
  setState(std::monostate{});
  m_log(LogLevel::Info, "LocalModelStore: removed " + m->id);
}

}  // namespace dorvu::engines
