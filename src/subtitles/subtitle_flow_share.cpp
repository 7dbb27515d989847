/*
 * Builds the folder the user sends out, with the subtitles and, when the source has a picture, the
 * films. Control hops between two executors: makeFolder() sets the state on the interface thread,
 * the film is inspected in the background, makeFolderWithPicture() gathers the input back on the
 * interface thread, and the packaging runs in the background again. Model fields are written only
 * on the interface side, after a check that the model still lives. Each run has its own stop flag,
 * shared by its callbacks, so a stopped or replaced run can't report into a newer one.
 */
#include <atomic>
#include <regex>
#include <system_error>

#include "platform/film/film.h"
#include "platform/interface_text.h"
#include "platform/serial_queue.h"
#include "platform/user_defaults.h"
#include "storage/transcript_store.h"
#include "subtitles/setting_keys.h"
#include "subtitles/subtitle_flow_internal.h"
#include "subtitles/subtitle_flow_model.h"

namespace dorvu::subtitles {

namespace fs = std::filesystem;

// Opens the picker at the film's own folder when a file is chosen. Without a picker, or when the
// user cancels it, nothing changes, not even the step.
void SubtitleFlowModel::chooseFolderAgain() {
  std::optional<fs::path> start;
  if (choices.file) start = choices.file->parent_path();
  if (!pickFolder) return;
  const auto parent = pickFolder(start);
  if (!parent) return;
  makeFolder(*parent);
}

// The chosen file wins while it still exists on disk. After that the audio file kept with the
// transcript stands in, so a folder can still be made once the film has been moved.
std::optional<fs::path> SubtitleFlowModel::filmForFolder() const {
  std::error_code ec;
  if (choices.file && fs::exists(*choices.file, ec)) return choices.file;
  if (const auto record = transcript(); record && record->audioFile)
    return m_services.store.root() / record->id.str() / *record->audioFile;
  return std::nullopt;
}

std::vector<SharePackage::Language> SubtitleFlowModel::shareLanguages() const {
  std::vector<SharePackage::Language> out;
  for (const auto& code : choices.languages()) {
    auto list = cues(code);
    // A chosen language without cues is left out, so the package gets no empty subtitle file.
    if (!list.empty()) out.push_back({code, std::move(list)});
  }
  return out;
}

std::string SubtitleFlowModel::shareTitle(const Transcript& transcript) {
  // An automatic meeting title with a date and a time is cut to its first words.
  static const std::regex dated(R"(^((?:\S+ )?[Mm]eeting) .*\d{4}.*\d{1,2}[:.]\d{2}(?:\s?[AaPp][Mm])?$)");
  // Both conditions count: a title the user typed stays whole even if it looks like a date. "Zoom
  // meeting 2024-05-03 14:30" matches, with "Zoom meeting" as the leading words.
  if (transcript.titleSource == TitleSource::Automatic && std::regex_match(transcript.title, dated))
    return Transcript::shortMeetingTitle(transcript.title);
  return transcript.title;
}

void SubtitleFlowModel::makeFolder(const fs::path& parent) {
  const auto film = filmForFolder();
  const auto record = transcript();
  if (!film || !record) {
    problem = i18nc("Subtitle flow: problem", "The film can't be found. Put it back where it was and try again.");
    changed();
    return;
  }
  problem.reset();
  step = Step::Share;
  folder.reset();
  packaging = 0.0;
  // An earlier run still holds its own flag. It has to be raised before m_making is pointed at the
  // new one, or nothing could stop that run any more.
  if (m_making) *m_making = true;
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  m_making = stopped;
  changed();
  // Whether the film has a picture is read off the interface thread, then the making goes on.
  std::weak_ptr<bool> self = m_alive;
  Executor& main = m_services.main;
  m_services.background.post([this, self, &main, film = *film, parent, record = *record, stopped] {
    auto facts = film::inspect(film);
    // A film that can't be inspected counts as having no picture, so only subtitle files are asked
    // for.
    const bool picture = facts && facts->videoTracks > 0;
    main.post([this, self, film, parent, record, picture, stopped] {
      // isAlive() comes first because the other names are captured copies but the call itself goes
      // through this.
      if (isAlive(self) && !*stopped) makeFolderWithPicture(parent, film, record, picture, stopped);
    });
  });
}

// Doesn't wait for the background work. It raises the flag, which the making reads at its next
// question, and the wizard goes back to Review at once.
void SubtitleFlowModel::stopMaking() {
  if (m_making) *m_making = true;
  m_making.reset();
  packaging.reset();
  step = Step::Review;
  log("SubtitleFlow: making the folder stopped");
  changed();
}

void SubtitleFlowModel::makeFolderWithPicture(const fs::path& parent, const fs::path& film, const Transcript& record,
                                              bool films, std::shared_ptr<std::atomic<bool>> stopped) {
  const std::vector<SharePackage::Language> languages = shareLanguages();
  const std::string title = shareTitle(record);
  // A single language still counts as translated when the original is switched off, since that one
  // language must then be a translation.
  const bool translated = languages.size() >= 2 || !choices.original;
  std::vector<std::string> codes;
  // Taken from the languages that really have cues, so the items listed at the end agree with what
  // was handed to the packaging.
  for (const auto& l : languages) codes.push_back(l.code);

  std::weak_ptr<bool> self = m_alive;
  Executor& main = m_services.main;
  UserDefaults* defaults = m_services.defaults;
  SharePackage::Options options;
  options.films = films;
  options.language = "en";
  options.translated = translated;
  options.threads = m_services.shareThreads;
  // The making asks whether the wizard is still there and the user let it go on; once either
  // is gone the folder is given up and removed.
  std::shared_ptr<const std::atomic<bool>> gone = m_gone;
  // Answers true to give up and false to go on. It may run off the interface thread, so the
  // fraction is posted to main rather than written here.
  options.progress = [this, self, gone, stopped, &main](double fraction) {
    if (*gone || *stopped) return true;
    main.post([this, self, fraction, stopped] {
      if (!isAlive(self) || *stopped) return;
      packaging = fraction;
      changed();
    });
    return false;
  };
  options.cancelled = [gone, stopped] { return gone->load() || stopped->load(); };
  Executor& background = m_services.background;
  m_services.background.post([=, this, &main, &background] {
    auto made = SharePackage::make(film, title, languages, parent, options);
    main.post([this, self, made = std::move(made), title, codes, films, defaults, stopped, &background] {
      if (!isAlive(self)) return;
      if (*stopped) {
        // Stopped after the last file was written: what was made goes all the same.
        if (made)
          background.post([folder = *made] {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
          });
        return;
      }
      // From here the run is over, and a later stopMaking() has no flag of it left to raise.
      m_making.reset();
      SubtitleFlowModel& m = *this;
      m.packaging.reset();
      if (!made) {
        // The step stays at Share with folder empty, so the problem shows there.
        m.problem = made.error().message;
        m.changed();
        return;
      }
      m.items = SharePackage::items(title, codes, films, "en");
      m.folder = *made;
      if (defaults) {
        defaults->put(settings::kTranscribeGuideExported, true);
        defaults->put(settings::kTranscribeGuideSubtitlesSaved, true);
      }
      m.log("SubtitleFlow: the folder is ready with " + std::to_string(m.items.size()) + " files");
      m.changed();
    });
  });
}

}  // namespace dorvu::subtitles
