/*
 * Splits the files a user hands over into recording packages and media files, and takes each group
 * down its own path. Media files are checked, given a model and queued within the call, and their
 * report is the return value; packages are imported one by one through callbacks, and their report
 * goes to `then`. The outside work goes through the ports, and most of those may be empty, in
 * which case that step is skipped or counts as refused.
 */
#include "transcripts/transcribe_intake.h"

#include <algorithm>
#include <array>
#include <memory>

#include "engines/model_offer.h"
#include "platform/interface_text.h"
#include "platform/unicode_text.h"
#include "storage/transcript_exporter.h"
#include "transcripts/audio_importer.h"

namespace dorvu::transcripts {

namespace fs = std::filesystem;

namespace {

// The extensions the desktop's shared MIME database files under audio/* and video/*: on Linux
// this table stands for the type lookup by extension, which reads no file content either.
constexpr std::array<std::string_view, 47> kMediaExtensions = {
    "wav",  "wave", "mp3", "m4a",  "m4b",  "m4r",  "aac", "adts", "aif", "aiff", "aifc", "caf",
    "flac", "ogg",  "oga", "opus", "spx",  "mpga", "mp2", "mpa",  "ac3", "eac3", "amr",  "au",
    "snd",  "wma",  "mka", "mp4",  "m4v",  "mov",  "qt",  "mpeg", "mpg", "mpe",  "m2v",  "m2ts",
    "mts",  "ts",   "avi", "mkv",  "webm", "wmv",  "3gp", "3g2",  "flv", "ogv",  "dv"};

// Wording for messages only: a name added here does not make the intake accept the format, which
// the extension table above decides.
constexpr std::array<std::string_view, 13> kFormatNames = {"MP3", "M4A",  "WAV",  "AAC", "FLAC", "AIFF", "CAF",
                                                           "OGG", "OPUS", "MPEG", "MP4", "MOV",  "M4V"};

std::string lowerExtension(const fs::path& file) { return AudioImporter::extensionOf(file); }

std::string fileName(const fs::path& file) {
  std::string name = file.filename().string();
  // A path that ends in a separator still names its last component.
  if (name.empty()) name = file.parent_path().filename().string();
  return name;
}

}  // namespace

bool TranscribeIntake::isMediaExtension(std::string_view extension) {
  return std::find(kMediaExtensions.begin(), kMediaExtensions.end(), extension) != kMediaExtensions.end();
}

std::string TranscribeIntake::openPanelFilter() {
  std::string patterns;
  // Each pattern brings its own trailing blank, so the package pattern can be appended directly:
  // "*.wav *.wave … *.dv *.dorvurec".
  for (std::string_view extension : kMediaExtensions) patterns += "*." + std::string(extension) + " ";
  return i18nc("Open panel: file type filter", "Audio, video and recordings (%1)", patterns + "*.dorvurec");
}

std::string TranscribeIntake::formatsHint() {
  std::string list;
  // Stops one short of the end, since the last name goes in after the "and".
  for (size_t i = 0; i + 1 < kFormatNames.size(); ++i) list += (i ? ", " : "") + std::string(kFormatNames[i]);
  return i18nc("Transcribe: why files were not taken", "Dorvu opens %1 and %2.", list, kFormatNames.back());
}

// Expects at least one name; with several, only their number is shown.
std::string TranscribeIntake::refusedMessage(const std::vector<std::string>& names) {
  if (names.size() == 1)
    return i18nc("Transcribe: why files were not taken", "%1 isn't an audio or video file. %2", names.front(),
                 formatsHint());
  return i18nc("Transcribe: why files were not taken", "%1 of the files aren't audio or video files. %2",
               static_cast<std::int64_t>(names.size()), formatsHint());
}

std::vector<std::string> TranscribeIntake::namesFrom(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  // Goes one step past the last character so that the end of the text closes the final piece; the
  // size test comes first to keep that step from reading text[i]. "tea, milk;tea" gives "tea" and
  // "milk".
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != ',' && text[i] != ';' && text[i] != '\n') continue;
    std::string piece = unicode::trimWhitespace(text.substr(start, i - start));
    if (!piece.empty() && std::find(out.begin(), out.end(), piece) == out.end()) out.push_back(std::move(piece));
    start = i + 1;
  }
  return out;
}

TranscribeIntake::Report TranscribeIntake::submit(const std::vector<fs::path>& files, const std::string& language,
                                                  const std::vector<std::string>& names, const Ports& ports,
                                                  std::function<void(Report)> then) {
  // 1. Recording packages go to the import, which runs once this call has returned.
  std::vector<fs::path> packages, rest;
  for (const fs::path& f : files) (lowerExtension(f) == kPackageExtension ? packages : rest).push_back(f);
  if (!packages.empty()) {
    // Captures copies, because the work may run after the caller's files and ports are gone.
    // Without packages `then` is never called.
    auto run = [packages, ports, then = std::move(then)] { importPackages(packages, ports, then); };
    // Without a `later` port the import starts right here, so `then` may be called before this
    // function returns.
    if (ports.later) ports.later(std::move(run));
    else run();
  }

  Report report;
  report.problemTitle = i18n(kIntakeTitle);
  std::vector<std::string> refused;
  std::optional<std::string> cantRead;
  std::vector<fs::path> accepted;
  for (const fs::path& f : rest) {
    std::error_code ec;
    const auto status = fs::status(f, ec);
    // Checked before the extension, so a folder called "clip.mp4" is refused too, with the same
    // message as a missing file.
    if (ec || !fs::exists(status) || fs::is_directory(status)) {
      refused.push_back(fileName(f));
      continue;
    }
    const std::string ext = lowerExtension(f);
    // Comes before the media check so that such a file gets the advice to export it rather than
    // being called no media file.
    if (AudioImporter::unsupportedExtensions().count(ext)) {
      cantRead = i18nc("Error shown when a file can't be transcribed",
                       "Dorvu can't read .%1 files yet. Export it as MP4 or M4A and try again.", ext);
      continue;
    }
    if (!isMediaExtension(ext)) {
      refused.push_back(fileName(f));
      continue;
    }
    accepted.push_back(f);
  }
  // The report holds one problem: an unreadable format outranks refused files, and among several
  // unreadable ones the last is named. Accepted files are still queued beside it.
  if (cantRead) report.problem = cantRead;
  else if (!refused.empty()) report.problem = refusedMessage(refused);

  // Leaves before the model is looked up, so nobody is asked to download one for files that were
  // all turned down.
  if (accepted.empty()) return report;
  if (auto model = ports.modelFor ? ports.modelFor(language) : std::nullopt) {
    if (ports.enqueue) report.ids = ports.enqueue(accepted, language, *model, names);
    return report;
  }
  const auto offer = ports.offer ? ports.offer(language) : engines::ModelOffer::Value{};
  const auto* download = std::get_if<engines::ModelOffer::Download>(&offer);
  if (!download) {
    // Replaces a problem noted above, since without a model none of the accepted files can be
    // queued.
    report.problem = i18nc("Transcribe: why files were not taken",
                           "No speech model for %1 is downloaded. Download one under Speech Models.",
                           languageNameInSentence(language));
    return report;
  }
  const bool underWay = ports.downloadUnderWay && ports.downloadUnderWay(download->modelId);
  // A download under way needs no second question. A refusal, or no port to ask with, queues
  // nothing and leaves the report as it stands.
  if (!underWay && !(ports.askToDownload && ports.askToDownload(language, download->modelId, download->size)))
    return report;
  // Also called when the download is already running, so the note about the waiting files reaches
  // it in that case too.
  if (ports.fetch) ports.fetch(download->modelId, i18n(kDownloadNote));
  if (ports.enqueue) report.ids = ports.enqueue(accepted, language, download->modelId, names);
  return report;
}

namespace {

// The state of one import run, shared by its callbacks: it lives as long as one of them is held,
// and one package is in progress at a time.
struct PackageRun {
  std::vector<fs::path> packages;
  TranscribeIntake::Ports ports;
  std::function<void(TranscribeIntake::Report)> then;
  // Index of the package to start next; equal to the number of packages once the last has been
  // started.
  size_t next = 0;
  TranscribeIntake::Report report;
  std::vector<std::pair<std::string, std::string>> failures;
};

// Starts one package, whose callback calls this function again; when none is left it writes the
// summary and reports. With one failure the problem names the file, with more it gives the count
// and the first reason. The ids of imported packages are reported either way.
void importNext(const std::shared_ptr<PackageRun>& run) {
  if (run->next == run->packages.size()) {
    const auto& failures = run->failures;
    if (failures.size() == 1) run->report.problem = failures[0].first + ": " + failures[0].second;
    else if (failures.size() > 1)
      run->report.problem = i18nc("Error message: count, then the first reason", "%1 recordings couldn't be opened. %2",
                                  static_cast<std::int64_t>(failures.size()), failures[0].second);
    if (run->then) run->then(run->report);
    return;
  }
  const fs::path package = run->packages[run->next++];
  // Has to be called exactly once per package: without the call the run stops and `then` is never
  // reached, while a second call would start another package out of turn.
  auto take = [run, package](Result<std::pair<bool, Uuid>> imported) {
    if (imported) {
      run->report.ids.push_back(imported->second);
      if (imported->first) run->report.alreadyImported = true;
    } else {
      const std::string name = fileName(package);
      // The log gets the technical detail where there is one; the user's report keeps the readable
      // message.
      if (run->ports.warn)
        run->ports.warn("DorvuRecImport: " + name + " refused: " +
                        (imported.error().detail.empty() ? imported.error().message : imported.error().detail));
      run->failures.emplace_back(name, imported.error().message);
    }
    importNext(run);
  };
  if (run->ports.importPackage) return run->ports.importPackage(package, std::move(take));
  // Without an import port every package fails through the same callback, so the run still reaches
  // its end and reports.
  take(fail(Error{"import",
                  0,
                  i18nc("Error when opening a recording from the iPhone",
                        "Dorvu can't save transcripts right now. Try again after restarting Dorvu."),
                  {},
                  "no import"}));
}

}  // namespace

void TranscribeIntake::importPackages(const std::vector<fs::path>& packages, const Ports& ports,
                                      std::function<void(Report)> then) {
  auto run = std::make_shared<PackageRun>(PackageRun{packages, ports, std::move(then)});
  run->report.problemTitle = i18n(kPackageTitle);
  // An empty list goes straight to `then`, with a report that holds only the title.
  importNext(run);
}

}  // namespace dorvu::transcripts
