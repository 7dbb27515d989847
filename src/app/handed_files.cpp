#include "app/handed_files.h"

#include <algorithm>
#include <set>

#include "app/app_delegate.h"
#include "app/file_import.h"
#include "app/file_intake.h"
#include "app/meeting_services.h"
#include "platform/serial_queue.h"
#include "storage/transcript_store.h"
#include "transcripts/transcribe_intake.h"

namespace dorvu::app {

namespace fs = std::filesystem;
using transcripts::TranscribeIntake;

namespace {

bool allPackages(const std::vector<fs::path>& files) {
  return std::all_of(files.begin(), files.end(), [](const fs::path& f) { return FileImport::isRecordingPackage(f); });
}

using Found = std::shared_ptr<std::set<Uuid>>;
using Imported = Result<std::pair<bool, Uuid>>;

// The import of packages, noting in `found` each one that was imported before.
void noteFound(TranscribeIntake::Ports& ports, const Found& found) {
  if (!ports.importPackage) return;
  auto importOne = ports.importPackage;
  ports.importPackage = [found, importOne](const fs::path& package, TranscribeIntake::Ports::PackageDone done) {
    importOne(package, [found, done = std::move(done)](Imported imported) {
      if (imported && imported->first) found->insert(imported->second);
      done(std::move(imported));
    });
  };
}

bool allFound(const Found& found, const TranscribeIntake::Report& report) {
  return !report.ids.empty() &&
         std::all_of(report.ids.begin(), report.ids.end(), [&found](const Uuid& id) { return found->count(id) > 0; });
}

void present(AppDelegate& delegate, const TranscribeIntake::Report& report, bool alreadyImported) {
  if (!delegate.interfaceShell()) {
    // Without a window the desktop's notifications say it; the log has every refusal either way.
    if (report.problem) delegate.postUserNotification(report.problemTitle, *report.problem);
    return;
  }
  FileImport::present(
      report, alreadyImported, *delegate.interfaceShell(),
      [&delegate](const std::string& message, double seconds) { delegate.showToast(message, std::nullopt, seconds); });
}

}  // namespace

SingleInstance::Handler handOverTo(Executor& main, AppDelegate& delegate) {
  return [&main, &delegate](std::vector<std::string> items) {
    main.post([&delegate, items = std::move(items)] {
      if (items.empty()) delegate.handleReopen();
      else delegate.openURLs(items);
    });
  };
}

void wireFileImport(AppDelegate& delegate, const std::unique_ptr<MeetingServices>& meetings, UserDefaults& defaults,
                    Executor& main, std::function<SpeechModels*()> models) {
  delegate.importFiles = [&delegate, &meetings, &defaults, &main, models](const std::vector<fs::path>& files) {
    TranscriptStore* store = delegate.transcripts();
    if (!store || files.empty()) return;
    // Until the store has loaded neither the queue nor an earlier import can be known.
    store->whenLoaded([&delegate, &meetings, &defaults, &main, models, store, files] {
      transcripts::TranscriptionQueue* queue = meetings ? meetings->queue() : nullptr;
      TranscribeIntake::Ports ports = intakePorts(main, defaults, *store, queue, models ? models() : nullptr);
      ports.warn = [&delegate](const std::string& line) { delegate.logWarning(line); };
      // A package imported before is found as such: when that is all the packages came to, they
      // count as imported before.
      auto found = std::make_shared<std::set<Uuid>>();
      noteFound(ports, found);
      const TranscribeIntake::Report report = TranscribeIntake::submit(
          files, spokenLanguage(defaults), {}, ports, [&delegate, found](const TranscribeIntake::Report& packages) {
            present(delegate, packages, allFound(found, packages));
          });
      if (report.problem) delegate.logWarning("FileImport: " + *report.problem);
      // Recording packages alone are shown once their import has ended.
      if (allPackages(files)) return;
      present(delegate, report, allFound(found, report));
    });
  };
}

}  // namespace dorvu::app
