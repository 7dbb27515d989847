#include "app/file_import.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include "app/shell_ports.h"
#include "meeting/setting_keys.h"
#include "platform/unicode_text.h"
#include "platform/user_defaults.h"
#include "storage/setting_keys.h"

namespace dorvu::app {

namespace fs = std::filesystem;

namespace {

std::string lowerExtension(const fs::path& file) { return unicode::asciiLowercased(file.extension().string()); }

constexpr std::array<std::string_view, 20> kMediaExtensions = {
    ".wav", ".mp3", ".m4a", ".aac", ".flac", ".ogg", ".oga", ".opus", ".aif", ".aiff",
    ".caf", ".wma", ".mp4", ".m4v", ".mov",  ".mkv", ".avi", ".webm", ".mpg", ".mpeg"};

struct Problem {
  std::string name;
  std::string reason;
};

}  // namespace

bool FileImport::isRecordingPackage(const fs::path& file) { return lowerExtension(file) == ".dorvurec"; }

bool FileImport::isTranscribable(const fs::path& file) {
  const std::string ext = lowerExtension(file);
  return std::ranges::find(kMediaExtensions, ext) != kMediaExtensions.end() || isRecordingPackage(file);
}

std::string FileImport::language(const UserDefaults& defaults) {
  if (auto value = defaults.get(settings::kTranscribeLanguage); !value.empty()) return value;
  if (auto value = defaults.get(settings::kWhisperLanguage); !value.empty()) return value;
  return "sv";
}

ImportOutcome FileImport::run(const std::vector<fs::path>& files, const std::string& language,
                              const Services& services) {
  ImportOutcome outcome;
  std::vector<Problem> problems;
  size_t found = 0;
  // Queued one at a time so that the ids keep the order of the files.
  for (const fs::path& file : files) {
    const std::string name = file.filename().string();
    std::error_code ec;
    const auto status = fs::status(file, ec);
    if (ec || !fs::exists(status)) {
      problems.push_back({name, "the file could not be found"});
      continue;
    }
    if (!fs::is_regular_file(status)) {
      problems.push_back({name, "this is not a file"});
      continue;
    }
    if (!isTranscribable(file)) {
      problems.push_back({name, "not an audio or video file"});
      continue;
    }
    if (isRecordingPackage(file)) {
      if (!services.importPackage) {
        problems.push_back({name, "recordings cannot be imported here"});
        continue;
      }
      auto imported = services.importPackage(file);
      if (!imported) {
        problems.push_back({name, imported.error().message});
        continue;
      }
      if (imported->first) ++found;
      outcome.ids.push_back(imported->second);
      continue;
    }
    if (services.transcriptOf) {
      if (auto id = services.transcriptOf(file)) {
        ++found;
        outcome.ids.push_back(*id);
        continue;
      }
    }
    // A file that is not sound at all is refused for that, before any model is asked for.
    if (services.soundProblem) {
      if (auto why = services.soundProblem(file)) {
        problems.push_back({name, *why});
        continue;
      }
    }
    auto queued = services.enqueue ? services.enqueue({file}, language) : std::vector<Uuid>{};
    if (queued.empty()) {
      problems.push_back(
          {name, "no speech model is ready for " + language + "; download one in Settings, under Speech Models"});
      continue;
    }
    outcome.ids.push_back(queued.front());
  }
  outcome.alreadyImported = found > 0 && found == outcome.ids.size();
  if (services.log)
    for (const Problem& p : problems) services.log("FileImport: refused " + p.name + ": " + p.reason);
  if (!problems.empty()) {
    outcome.title = outcome.ids.empty() ? "Nothing to transcribe" : "Some files were skipped";
    std::string text;
    for (const Problem& p : problems) text += (text.empty() ? "" : "\n") + p.name + ": " + p.reason;
    outcome.message = text;
  }
  return outcome;
}

void FileImport::present(const ImportOutcome& outcome, InterfaceShell& ui,
                         const std::function<void(const std::string&, double)>& toast) {
  if (outcome.ids.empty()) ui.openMainWindow("transcribe");
  else ui.showTranscript(outcome.ids.front());
  ui.bringToFront();
  if (outcome.alreadyImported && !outcome.message) {
    if (toast) toast("Already imported", 2.5);
    return;
  }
  if (outcome.message) ui.showAlert(outcome.title, *outcome.message);
}

}  // namespace dorvu::app

#include "app/app_delegate.h"

namespace dorvu::app {

void AppDelegate::chooseFilesToTranscribe() {
  if (!m_ports.ui) return;
  m_ports.ui->bringToFront();
  auto chosen = m_ports.ui->chooseFilesToTranscribe();
  if (chosen && !chosen->files.empty() && transcribeChosenFiles) transcribeChosenFiles(chosen->files, chosen->names);
}

}  // namespace dorvu::app
