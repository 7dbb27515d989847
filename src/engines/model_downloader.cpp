/*
 * Fetches a speech model, checks it and puts it in place, reporting to a shared progress object
 * and to optional callbacks. A download first passes the installed and free-space checks, then
 * goes to a temporary file beside its destination, and moves on only after its status, size and
 * any listed digest are accepted. Progress reports carry the number handed out when the download
 * began, so those of a superseded download are dropped. The small text and check functions hold no
 * state, and the progress object guards its own with a mutex.
 */
#include "engines/model_downloader.h"

#include <cerrno>

#include <sys/statvfs.h>

#include <cmath>
#include <cstdio>
#include <fstream>

#include "engines/internal/engine_support.h"
#include "engines/model_download_address.h"
#include "platform/atomic_file.h"
#include "platform/http/http_download.h"
#include "platform/interface_text.h"
#include "platform/uuid.h"
#include "speech/models/model_hub.h"

namespace dorvu::engines {

namespace fs = std::filesystem;

// Decimal units. Megabytes are cut, not rounded, so 999,999,999 bytes read as 999 MB, while
// 1,620,000,000 read as 1.6 GB.
std::string byteSizeText(std::int64_t bytes) {
  char buf[64];
  if (bytes < 1'000'000'000) return i18nc("A size in megabytes", "%1 MB", static_cast<long long>(bytes / 1'000'000));
  std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(bytes) / 1e9);
  return i18nc("A size in gigabytes", "%1 GB", buf);
}

// A dash stands for a time that makes no sense, such as the negative one that results when more
// has arrived than was promised. Minutes are rounded, so 90 s reads as 2m.
std::string durationText(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) return "-";
  if (seconds < 60)
    return i18nc("Time left of a download, in seconds", "%1s", static_cast<long long>(std::round(seconds)));
  return i18nc("Time left of a download, in minutes", "%1m", static_cast<long long>(std::round(seconds / 60)));
}

std::string downloadStatusLine(std::int64_t written, std::int64_t expected, double secondsSinceFirstBytes) {
  char a[64], b[64];
  // Without a length from the server there is no total to show, only what has arrived.
  std::snprintf(a, sizeof a, "%.0f", static_cast<double>(written) / 1e6);
  std::snprintf(b, sizeof b, "%.0f", static_cast<double>(expected) / 1e6);
  std::string line = expected < 1 ? i18nc("Model download status", "Downloading model\u2026 %1 MB", a)
                                  : i18nc("Model download status", "Downloading model\u2026 %1 / %2 MB", a, b);
  // Speed and time left wait until more than a second has passed, since a rate over a shorter span
  // jumps about. With 50 of 150 MB after 10 s, the line adds 5.0 MB/s and 20s.
  if (expected >= 1 && written >= 1 && secondsSinceFirstBytes > 1) {
    const double speed = static_cast<double>(written) / secondsSinceFirstBytes;
    std::snprintf(a, sizeof a, "%.1f", speed / 1e6);
    line += i18nc("Model download status: the speed, then the time left", "  \u00B7  %1 MB/s  \u00B7  ~%2 left", a,
                  durationText(static_cast<double>(expected - written) / speed));
  }
  return line;
}

// What `first` and `second` mean depends on the kind: the HTTP status for a bad status, received
// and promised bytes for an early stop, required and free bytes for lack of space.
std::string DownloadProblem::message() const {
  switch (kind) {
    case Kind::BadStatus:
      if (first == 404) return i18nc("Model download problem", "The model is not where Dorvu expected it (404).");
      return i18nc("Model download problem", "The download server answered %1.", first);
    case Kind::StoppedEarly:
      return i18nc("Model download problem", "The download stopped early: %1 of %2.", byteSizeText(first),
                   byteSizeText(second));
    case Kind::NotEnoughSpace:
      return i18nc("Model download problem", "Not enough free space: the model needs %1, %2 free.", byteSizeText(first),
                   byteSizeText(second));
    case Kind::NoFile: return i18nc("Model download problem", "The download did not produce a file.");
    case Kind::DigestMismatch:
      return i18nc("Model download problem",
                   "The downloaded model did not match its checksum. The download is corrupt.");
  }
  return "";
}

// Asks for the expected size times `factor`, plus a tenth of that or 200 MB, whichever is more. A
// 1 GB model at factor 1.0 needs 1.2 GB; at 2.2 it needs 2.42 GB. An unknown size or unknown free
// space raises no objection, and the problem reports the amount with the reserve included.
std::optional<DownloadProblem> spaceProblem(std::int64_t expected, std::optional<std::int64_t> freeBytes,
                                            double factor) {
  if (expected <= 0 || !freeBytes) return std::nullopt;
  const auto needed = static_cast<std::int64_t>(static_cast<double>(expected) * factor);
  const std::int64_t required = needed + std::max<std::int64_t>(needed / 10, 200'000'000);
  if (*freeBytes < required) return DownloadProblem{DownloadProblem::Kind::NotEnoughSpace, required, *freeBytes};
  return std::nullopt;
}

std::optional<DownloadProblem> checkTransfer(std::optional<long> status, std::optional<std::int64_t> fileBytes,
                                             std::int64_t promised) {
  // The status is judged before the file, because an error reply can leave a file behind too and
  // the status tells more. A transfer without a status goes on to the size checks.
  if (status && (*status < 200 || *status > 299)) return DownloadProblem{DownloadProblem::Kind::BadStatus, *status, 0};
  if (!fileBytes) return DownloadProblem{DownloadProblem::Kind::NoFile, 0, 0};
  // Up to a hundredth short of the promised length passes (the listed digest, where there is one,
  // still decides); more is a transfer that stopped early.
  if (promised >= 1 && *fileBytes < promised - promised / 100)
    return DownloadProblem{DownloadProblem::Kind::StoppedEarly, *fileBytes, promised};
  // No speech model is this small, whatever the server says: an error page or an empty file.
  if (*fileBytes < 1'000'000) return DownloadProblem{DownloadProblem::Kind::StoppedEarly, *fileBytes, 1'000'000};
  return std::nullopt;
}

// ---- shared progress ----

ModelDownloadProgress::Phase ModelDownloadProgress::phase() const {
  std::lock_guard lock(m_mutex);
  return m_phase;
}

std::string ModelDownloadProgress::modelName() const {
  std::lock_guard lock(m_mutex);
  return m_modelName;
}

// Starts a new download and returns its number. Whoever reports on it must pass that number back,
// since raising the counter here is what makes the reports of an earlier download stale.
std::uint64_t ModelDownloadProgress::begin(const std::string& modelID) {
  auto m = WhisperModel::find(modelID);
  std::lock_guard lock(m_mutex);
  m_modelName = m ? m->label : modelID;
  m_phase = Downloading{};
  return ++m_download;
}

void ModelDownloadProgress::downloading(std::int64_t written, std::int64_t expected, std::uint64_t download) {
  // Without a total there is no fraction to work out, so the phase stays as `begin` left it.
  if (expected < 1) return;
  const double fraction = static_cast<double>(written) / static_cast<double>(expected);
  std::lock_guard lock(m_mutex);
  if (!isCurrent(download)) return;
  // Steps of less than one percent are skipped to spare readers needless changes: after 0.42, a
  // report of 0.425 is dropped and 0.44 is stored. The last report, with everything written, is
  // kept however small its step.
  if (auto* d = std::get_if<Downloading>(&m_phase); d && written < expected && fraction - d->fraction < 0.01) return;
  m_phase = Downloading{fraction, written, expected};
}

void ModelDownloadProgress::set(Phase phase, std::uint64_t download) {
  std::lock_guard lock(m_mutex);
  if (!isCurrent(download)) return;
  m_phase = std::move(phase);
}

// Returns to idle and forgets the name, but only for the current download, so cancelling an old
// one cannot wipe the row of its successor.
void ModelDownloadProgress::reset(std::uint64_t download) {
  std::lock_guard lock(m_mutex);
  if (!isCurrent(download)) return;
  m_phase = Simple::Idle;
  m_modelName.clear();
}

std::string ModelDownloadProgress::rowStatus() const {
  // Works on a copy, so the mutex is not held while texts are put together and the phase cannot
  // change between the checks.
  const Phase p = phase();
  if (auto* f = std::get_if<Failed>(&p)) return f->reason;
  if (auto* d = std::get_if<Downloading>(&p)) {
    if (d->totalBytes < 1) return i18nc("Download row status", "Starting…");
    return i18nc("Download row status: percent, then megabytes received of total", "%1 % · %2 of %3",
                 static_cast<int>(d->fraction * 100), byteSizeText(d->receivedBytes), byteSizeText(d->totalBytes));
  }
  // Failed and Downloading have returned by now. std::get throws on a variant that holds another
  // alternative, so a new phase type needs its own branch above.
  switch (std::get<Simple>(p)) {
    case Simple::Idle: return i18nc("Download row status", "Waiting to start");
    case Simple::Preparing: return i18nc("Download row status", "Preparing it for this computer…");
    case Simple::Done: return i18nc("Download row status", "Ready");
  }
  return "";
}

// ---- downloader ----

std::optional<std::int64_t> ModelDownloader::statvfsFreeBytes(const fs::path& path) {
  struct statvfs s {};
  std::error_code ec;
  // Before the first download the model's file does not exist and statvfs would fail on it, so its
  // folder is asked instead.
  const fs::path probe = fs::exists(path, ec) ? path : path.parent_path();
  if (::statvfs(probe.c_str(), &s) != 0) return std::nullopt;
  // Counts the blocks open to ordinary users, leaving out those the file system reserves.
  return static_cast<std::int64_t>(s.f_bavail) * static_cast<std::int64_t>(s.f_frsize);
}

ModelDownloader::ModelDownloader(Options options) : m_options(std::move(options)) {
  if (!m_options.freeBytes) m_options.freeBytes = statvfsFreeBytes;
  if (!m_options.loadTest) m_options.loadTest = runtimeLoadTest();
  if (!m_options.log) m_options.log = internal::applicationLog;
}

void ModelDownloader::log(LogLevel level, const std::string& message) const { m_options.log(level, message); }

// The common exit for failures: it sets the progress row, tells the callback and returns the
// error. Cancellation does not come through here, so that it is not shown as a failure.
Result<void> ModelDownloader::failWith(const std::string& modelID, const std::string& reason, std::uint64_t download) {
  if (m_options.progress) m_options.progress->set(ModelDownloadProgress::Failed{reason}, download);
  if (m_options.onFailure) m_options.onFailure(modelID, reason);
  return fail(DownloadError::Rejected, reason, modelID);
}

// An unknown id gives no refusal here; `download` has already rejected it for want of an address.
// The larger factor is for models that pass through the installer, where the downloaded file is on
// disk along with what is made from it.
std::optional<DownloadProblem> ModelDownloader::spaceRefusal(const std::string& id) const {
  const auto model = WhisperModel::find(id);
  if (!model) return std::nullopt;
  return spaceProblem(model->downloadBytes(), m_options.freeBytes(m_options.locations.filePath(id)),
                      model->isParakeet() ? 2.2 : 1.0);
}

// Blocks until the model is in place or has failed. Every failure after the transfer starts, up to
// the install step, deletes the partial file, and an existing model is left alone until then. The
// random part of the temporary name keeps two downloads of one model from writing to the same
// file.
Result<void> ModelDownloader::download(const std::string& id) {
  auto* progress = m_options.progress;
  const auto known = WhisperModel::find(id);
  // Replacing applies only to models stored as a single file, which a rename can swap; an
  // installed model of the other sort counts as done.
  const bool replacing = m_options.replaceInstalled && known && !known->isParakeet();
  if (!replacing && m_options.locations.isInstalled(id)) {
    if (progress) progress->set(ModelDownloadProgress::Simple::Done);
    return {};
  }
  auto url = modelDownloadURL(id, m_options.baseURL);
  if (!url) return failWith(id, i18nc("Model download problem", "No download URL"));
  // The lookup cannot come back empty here, because an id without a catalogue entry got no address
  // above.
  const auto model = *WhisperModel::find(id);
  const fs::path destination = m_options.locations.filePath(id);

  if (auto space = spaceRefusal(id)) {
    log(LogLevel::Error, "ModelDownloader: refusing " + id + " — " + space->message());
    if (m_options.onRefused) m_options.onRefused(space->message());
    return failWith(id, space->message());
  }
  // Begun only after the space check, so a refused download does not take over the number of one
  // that is running.
  const std::uint64_t mine = progress ? progress->begin(id) : 0;

  // The transfer lands beside the destination, so that the final move is a rename.
  const fs::path part =
      destination.parent_path() / ("." + destination.filename().string() + "-" + Uuid::random().uppercased() + ".part");
  http::Request request;
  request.url = *url;
  // Allows for a mean speed of 400,000 bytes a second: 1.6 GB gets 4,000 s. The floor keeps small
  // models from getting too short a limit.
  request.timeoutSeconds =
      std::max(static_cast<double>(model.downloadBytes()) / 400'000.0, m_options.resourceTimeoutFloorSeconds);
  request.isCancelled = [this] { return m_cancelled.load(); };
  auto transfer = http::download(request, part, [this, progress, mine](std::int64_t written, std::int64_t expected) {
    if (progress) progress->downloading(written, expected, mine);
    if (m_options.onProgress) m_options.onProgress(written, expected);
  });
  std::error_code ec;
  if (!transfer) {
    fs::remove(part, ec);
    if (transfer.error().is(http::TransportError::Cancelled)) {
      // The user asked for this, so the row goes back to idle and `onFailure` is not called.
      if (progress) progress->reset(mine);
      return fail(DownloadError::Cancelled, i18n("Download cancelled."), id);
    }
    if (transfer.error().is(http::TransportError::CannotWrite)) {
      log(LogLevel::Error, "ModelDownloader: " + id + " could not be written — " + transfer.error().detail);
      // The disk filled during the transfer: told as the space check before it tells it, in a
      // dialog that stays, not in a panel that goes after two seconds.
      if (transfer.error().shortForm == writeFailureCause(ENOSPC) && m_options.onRefused)
        m_options.onRefused(transfer.error().message);
    }
    return failWith(id, transfer.error().message, mine);
  }
  const auto size = fs::file_size(part, ec);
  // A file whose size cannot be read is passed on as no file at all.
  auto problem =
      checkTransfer(transfer->status, ec ? std::nullopt : std::optional<std::int64_t>(size), transfer->promised);
  if (!problem) {
    // The download folder may list a digest beside the file; when it does, it must match.
    http::Request listing;
    listing.url = *url + ".sha256";
    listing.timeoutSeconds = 30;
    listing.maxResponseBytes = 4096;
    // A listing that cannot be fetched, or that answers with another status, leaves the decision
    // to the size checks. One that answers 200 is binding.
    if (auto digest = http::perform(listing); digest && digest->status == 200) {
      // A listing often has the file name after the digest, so the text is cut at the first blank
      // or line end. Lower case makes the comparison ignore how the digest was written.
      const std::string expected = lowerAscii(digest->body.substr(0, digest->body.find_first_of(" \t\r\n")));
      // A SHA-256 digest has 64 hex digits. Testing the length first spares hashing a large file
      // against text that cannot match.
      if (expected.size() != 64 || sonvexa::models::ModelHub::sha256OfFile(part) != expected)
        problem = DownloadProblem{DownloadProblem::Kind::DigestMismatch, 0, 0};
    }
  }
  if (problem) {
    fs::remove(part, ec);
    log(LogLevel::Error, "ModelDownloader: rejected " + id + " — " + problem->message());
    return failWith(id, problem->message(), mine);
  }
  log(LogLevel::Info, "ModelDownloader: accepted " + id + " — " + std::to_string(size) + " bytes, server promised " +
                          std::to_string(transfer->promised));
  // Acceptance means that the transfer passed its checks; installing or moving the model can still
  // fail after this call.
  if (m_options.onAccepted) m_options.onAccepted();

  if (model.isParakeet()) {
    if (progress) progress->set(ModelDownloadProgress::Simple::Preparing, mine);
    if (m_options.onPreparing) m_options.onPreparing();
    auto installed = ModelInstaller::install(part, destination, m_options.loadTest, m_options.log);
    if (!installed) {
      log(LogLevel::Error, "ModelDownloader: installing " + id + " failed — " + installed.error().message);
      return failWith(id, installed.error().message, mine);
    }
  } else {
    // A rename over the old file: the old model goes only once the new one is in place.
    fs::rename(part, destination, ec);
    if (ec) {
      fs::remove(part, ec);
      return failWith(id, i18nc("Model download problem", "The model could not be moved into place."), mine);
    }
  }
  if (progress) progress->set(ModelDownloadProgress::Simple::Done, mine);
  return {};
}

// Compares sizes only, so a new model of nearly the same length goes unnoticed. Nothing means
// there is nothing to compare: no file, no address, or a model whose installed form is not the
// downloaded file. A server that names no length counts as no update.
std::optional<bool> checkForUpdate(const std::string& id, const ModelLocations& locations, const std::string& baseURL) {
  auto model = WhisperModel::find(id);
  if (model && model->isParakeet()) return std::nullopt;
  const fs::path path = locations.filePath(id);
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::nullopt;
  auto url = modelDownloadURL(id, baseURL);
  if (!url) return std::nullopt;
  const auto local = fs::file_size(path, ec);
  // An unreadable local size becomes 0, so a server length above 1 MB then reads as an update.
  const std::int64_t localBytes = ec ? 0 : static_cast<std::int64_t>(local);
  http::Request request;
  request.url = *url;
  request.timeoutSeconds = 10;
  auto reply = http::head(request);
  if (!reply || reply->promised <= 0) return false;
  // The difference counts in both directions. Against a local 574,000,000 bytes, 574,500,000 is no
  // update, while 577,000,000 or 571,000,000 is one.
  return std::llabs(reply->promised - localBytes) > 1'000'000;
}

}  // namespace dorvu::engines
