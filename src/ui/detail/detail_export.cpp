// The export menu: the four formats and the translated text, the places to review before
// subtitles go out, subtitles translated by the cloud, and the subtitles package with its films.
#include <algorithm>

#include "ai/cloud_consent.h"
#include "platform/user_defaults.h"
#include "storage/project_library.h"
#include "platform/setting_keys.h"
#include "subtitles/setting_keys.h"
#include "storage/transcript_store.h"
#include "subtitles/subtitle_builder.h"
#include "subtitles/subtitle_formats.h"
#include "subtitles/subtitle_review.h"
#include "subtitles/subtitle_translation.h"
#include "subtitles/subtitle_translator.h"
#include "ui/detail/export_file.h"
#include "ui/detail/transcript_detail.h"
#include "platform/interface_text.h"

namespace dorvu::ui::detail {

namespace {
using Format = TranscriptExporter::Format;
}

// Builds the menu afresh from the present state: review places, translation, running work and
// packaging decide which entries appear and which can be chosen. Nothing is exported until an
// entry's action runs.
Menu TranscriptDetail::exportMenu() {
  Menu menu;
  const Transcript& t = transcript();
  const auto& places = m_pane->reviewPlaces();
  if (!places.empty()) {
    // TRANSLATORS: %1 counts the places to check ("3 places to check").
    menu.push_back(
        MenuItem::button(i18n("%1: Go to the First", subtitles::ReviewPlace::countText(places.size()).value_or("")),
                         [this] { goToFirstReviewPlace(); }));
    // This divider follows its section, the later ones precede theirs, so the menu does not open
    // with a divider when there is nothing to review.
    menu.push_back(MenuItem::divider());
  }
  for (Format f : TranscriptExporter::allFormats())
    menu.push_back(MenuItem::button(TranscriptExporter::label(f), [this, f] { exportAs(f); }));
  // The translated transcript is offered as text and Markdown only; translated subtitles have
  // their own submenu below.
  if (t.translation) {
    const std::string name = languageName(t.translation->target);
    menu.push_back(MenuItem::divider());
    menu.push_back(
        // TRANSLATORS: %1 is the language the transcript is translated to.
        MenuItem::button(i18n("Transcript in %1 (.txt)\u2026", name), [this] { exportTranslated(Format::Txt); }));
    menu.push_back(
        // TRANSLATORS: %1 is the language the transcript is translated to.
        MenuItem::button(i18n("Transcript in %1 (.md)\u2026", name), [this] { exportTranslated(Format::Md); }));
  }
  if (m_s.subtitleTranslator) {
    const auto targets = subtitles::SubtitleTranslation::targets(t.language);
    if (!targets.empty()) {
      Menu items;
      for (const auto& target : targets)
        items.push_back(
            // TRANSLATORS: %1 is a language to translate the subtitles to.
            MenuItem::button(i18n("%1 (.srt)\u2026", target.name), [this, target] { translateSubtitles(target); }));
      // Running work is looked up by transcript, so a translation of another transcript leaves
      // this submenu enabled.
      const bool running = m_s.subtitleTranslator->running().count(t.id) > 0;
      menu.push_back(MenuItem::divider());
      menu.push_back(
          MenuItem::submenu(i18nc("Menu item", "Translated Subtitles"), std::move(items), !running && isDone(t)));
    }
  }
  menu.push_back(MenuItem::divider());
  // While a package is being made the entry changes its label and is disabled, which keeps a
  // second one from being started here.
  auto package = MenuItem::button(
      m_sharing ? i18nc("Menu item", "Making the Package\u2026") : i18nc("Menu item", "For Sharing\u2026"),
      [this] { makeSubtitlesPackage(); }, !m_sharing && isDone(t));
  package.help = i18n(
      "A folder with subtitles for every language, a film per language with the text burned in, one film with "
      "every language to pick, and a note on which file goes where");
  menu.push_back(std::move(package));
  menu.push_back(MenuItem::divider());
  menu.push_back(MenuItem::button(i18nc("Menu item", "How Subtitles Work\u2026"), [this] {
    if (m_in.onGuide) m_in.onGuide("subtitles");
  }));
  return menu;
}

// Subtitle formats first warn about passages that would be left out; the other formats go straight
// to saving. Without a way to ask, the export goes ahead without the warning.
void TranscriptDetail::exportAs(Format format) {
  if (format == Format::Srt || format == Format::Vtt) {
    const auto banner =
        subtitles::ReviewPlace::leftOutBanner(subtitles::ReviewPlace::leftOutPassageCount(transcript()));
    if (banner && m_s.dialogs.ask) {
      const int answer =
          m_s.dialogs.ask(banner->title, banner->explanation,
                          {i18nc("Alert button", "Review First"), i18nc("Alert button", "Export Without Them")});
      // The answer is the index of the button: 0 reviews, 1 exports, and anything else ends
      // without a file.
      if (answer == 0) {
        goToFirstReviewPlace();
        return;
      }
      if (answer != 1) return;
    }
  }
  saveExport(format, false);
}

void TranscriptDetail::exportTranslated(Format format) { saveExport(format, true); }

// Proposes a place, lets the user choose, then writes. The result is empty when there is no save
// dialog, when the user cancels and when writing fails; only the failure shows an alert.
std::optional<std::filesystem::path> TranscriptDetail::saveExport(Format format, bool translated) {
  // A copy, so the proposed name and the written content come from the same state of the
  // transcript even if it changes while the dialog is open.
  const Transcript t = transcript();
  if (!m_s.dialogs.save) return std::nullopt;
  const auto place = TranscriptFileExport::proposed(t, format, translated);
  const auto path = m_s.dialogs.save({place.folder, place.name, ""});
  if (!path) return std::nullopt;
  std::vector<std::string> projects;
  if (m_s.projects)
    for (const auto& p : m_s.projects->projects(t.id)) projects.push_back(p.name);
  const auto firstName = m_s.firstName ? m_s.firstName() : std::nullopt;
  auto written = TranscriptFileExport::write(
      *path, TranscriptFileExport::content(t, format, translated, firstName, projects, m_s.exportServices));
  if (!written) {
    if (m_s.dialogs.alert)
      m_s.dialogs.alert(i18nc("Alert title", "The transcript wasn't saved"), written.error().message);
    return std::nullopt;
  }
  // Reached only after the file was written, so a cancelled or failed export does not tick the
  // guide's steps.
  if (m_s.defaults) {
    m_s.defaults->put(settings::kTranscribeGuideExported, true);
    if (format == Format::Srt || format == Format::Vtt)
      m_s.defaults->put(settings::kTranscribeGuideSubtitlesSaved, true);
  }
  return path;
}

// The review is reset before the step forward, so the step starts from the beginning instead of
// from the place last visited. stepReview also notifies, which covers the change of pane.
void TranscriptDetail::goToFirstReviewPlace() {
  m_chosenPane = Pane::Transcript;
  m_pane->resetReview();
  stepReview(true);
}

void TranscriptDetail::stepReview(bool forward) {
  m_pane->stepReview(forward);
  notify();
}

// Prefers the original file and falls back to the audio kept in the transcript's folder, so the
// result may have no picture. The fallback is returned without a check that it exists.
std::optional<std::filesystem::path> TranscriptDetail::film() const {
  const Transcript& t = transcript();
  std::error_code ec;
  // With the error code, a file system error counts as a missing file instead of throwing.
  if (t.source.file && std::filesystem::exists(t.source.file->path, ec))
    return std::filesystem::path(t.source.file->path);
  if (t.audioFile) return m_s.store.folder(t.id) / *t.audioFile;
  return std::nullopt;
}

// Goes through its conditions in order: timed text, review, a source file, a folder. Each can end
// the call, and m_sharing is set only after the last, so no early return leaves the menu entry
// disabled.
void TranscriptDetail::makeSubtitlesPackage() {
  const Transcript t = transcript();
  auto alert = [this](const std::string& title, const std::string& text) {
    if (m_s.dialogs.alert) m_s.dialogs.alert(title, text);
  };
  const auto cues = subtitles::SubtitleBuilder::cues(t);
  if (cues.empty()) {
    alert(i18nc("Alert title", "There are no subtitles to share"),
          i18nc("Alert text", "This transcript has no timed text to make subtitles from."));
    return;
  }
  // Unlike a plain subtitle export, this asks about every open review place, not just about
  // passages left out.
  if (const auto& places = m_pane->reviewPlaces(); !places.empty() && m_s.dialogs.ask) {
    const int answer = m_s.dialogs.ask(
        subtitles::ReviewPlace::countText(places.size()).value_or(""),
        i18nc("Alert text",
              "Dorvu wasn't sure of some words or passages. They go into the package as they are unless you check them "
              "first."),
        {i18nc("Alert button", "Review First"), i18nc("Alert button", "Make the Package")});
    if (answer == 0) {
      goToFirstReviewPlace();
      return;
    }
    if (answer != 1) return;
  }
  const auto filmPath = film();
  if (!filmPath) {
    alert(i18nc("Alert title", "The original file can't be found"),
          i18nc("Alert text",
                "The package needs the film the subtitles belong to. Put it back where it was, or use Export for the "
                "subtitles alone."));
    return;
  }
  std::error_code ec;
  // film() may have returned the stored audio, so the original is checked again: only an existing
  // original marked as video gives films with burned-in text.
  const bool original = t.source.file && std::filesystem::exists(t.source.file->path, ec);
  const bool picture = original && t.source.file->isVideo;
  // The transcript's own language comes first. Other languages join only when their translation is
  // already finished; none is started here.
  std::vector<subtitles::SharePackage::Language> languages{{t.language, cues}};
  if (m_s.subtitleTranslator)
    for (const auto& target : subtitles::SubtitleTranslation::targets(t.language))
      if (auto done = m_s.subtitleTranslator->finished(t, target.code)) languages.push_back({target.code, *done});
  std::string names;
  for (const auto& l : languages)
    names += (names.empty() ? "" : ", ") + subtitles::SubtitleTranslation::languageName(l.code);
  const std::string message =
      // TRANSLATORS: %1 lists the languages.
      picture ? i18n(
                    "Dorvu makes a folder here: subtitles and a film with the text burned in for each language (%1), "
                    "one film with them all, and a note on which file goes where.",
                    names)
              // TRANSLATORS: %1 lists the languages.
              : i18n(
                    "Dorvu makes a folder here with subtitles for each language (%1) and a note on which file goes "
                    "where.",
                    names);
  if (!m_s.dialogs.chooseFolder || !m_s.package.make) return;
  std::optional<std::filesystem::path> start;
  // The chooser opens beside the original. With only the stored audio no start folder is given, so
  // the user is not led into the app's own storage.
  if (original) start = std::filesystem::path(t.source.file->path).parent_path();
  const auto parent = m_s.dialogs.chooseFolder({start, i18nc("Folder dialog button", "Make the Package"), message});
  if (!parent) return;
  // Set before the work starts, so that a callback arriving before `make` returns can still clear
  // it.
  m_sharing = true;
  notify();
  // Lets the callback find out whether this object still exists. The settings and the reveal
  // function are captured as separate copies because they are used even when it does not.
  std::weak_ptr<bool> alive = m_alive;
  m_s.package.make(*filmPath, t.shortTitle(), std::move(languages), *parent, picture,
                   [this, alive, defaults = m_s.defaults, reveal = m_s.reveal](
                       std::optional<std::filesystem::path> made, std::string error) {
                     // The package is finished whether or not its screen is still shown: the
                     // guide ticks its steps and the folder opens; only the screen's own state
                     // and an alert over it need the screen.
                     if (made) {
                       if (defaults) {
                         defaults->put(settings::kTranscribeGuideExported, true);
                         defaults->put(settings::kTranscribeGuideSubtitlesSaved, true);
                       }
                       if (reveal) reveal(*made);
                     }
                     // Everything after this line uses `this`, so the check has to come first.
                     if (!alive.lock()) return;
                     m_sharing = false;
                     // The error text serves as the alert's title, with no explanation under it.
                     if (!made && m_s.dialogs.alert) m_s.dialogs.alert(error, "");
                     notify();
                   });
}

// ---- Subtitles translated by the cloud ----

std::optional<TranscriptDetail::SubtitleTranslationCard> TranscriptDetail::subtitleTranslationCard() const {
  // There is a card only while this transcript's subtitles are being translated; otherwise the
  // result is empty.
  if (!m_s.subtitleTranslator) return std::nullopt;
  const auto running = m_s.subtitleTranslator->running();
  const auto it = running.find(m_in.transcript);
  if (it == running.end()) return std::nullopt;
  const auto& p = it->second;
  SubtitleTranslationCard card;
  // TRANSLATORS: %1 is the language the subtitles are translated to.
  card.title = i18n("Translating the subtitles to %1", p.target.name);
  card.done = std::max(p.done, 0);
  // At least 1, so a progress share of done over total has no zero below the line.
  card.total = std::max(p.total, 1);
  card.canStop = !p.stopping;
  // Stopping wins over the count. The part shown is the one in progress: with 2 of 5 done it reads
  // "Part 3 of 5", and with 5 of 5 "Finishing".
  if (p.stopping) card.status = i18n("Stopping after this part. What is done is kept for next time.");
  else if (p.done < p.total)
    // TRANSLATORS: %1 is the part being translated, %2 the number of parts.
    card.status = i18n("Part %1 of %2. The sound stays on your computer.", p.done + 1, p.total);
  else card.status = i18n("Finishing\u2026");
  return card;
}

void TranscriptDetail::stopSubtitleTranslation() {
  if (m_s.subtitleTranslator) m_s.subtitleTranslator->stop(m_in.transcript);
}

// A cloud failure reads as its short text, as the notes and the follow-up mail tell theirs.
std::string TranscriptDetail::subtitleFailureText(const Error& error) {
  // The domain is compared with the type's runtime name, so it matches only errors whose domain
  // was set from that same type. A cloud error without a short text falls back to its full
  // message.
  const bool cloud = error.domain == typeid(ai::CleanupErrorKind).name();
  return cloud && !error.shortForm.empty() ? error.shortForm : error.message;
}

// Starts a cloud translation once the user has agreed, or saves one that is already finished. In
// local mode two agreements are needed: the permission for the task and then the question about
// this language.
void TranscriptDetail::translateSubtitles(const subtitles::SubtitleTranslation::Target& target) {
  auto* translator = m_s.subtitleTranslator;
  if (!translator) return;
  const Transcript t = transcript();
  // A finished translation needs no further cloud work, so it is saved without either question.
  if (auto done = translator->finished(t, target.code)) {
    saveTranslatedSubtitles(*done, target);
    return;
  }
  const auto cues = subtitles::SubtitleBuilder::cues(t);
  if (cues.empty()) {
    if (m_s.dialogs.alert)
      m_s.dialogs.alert(i18nc("Alert title", "There are no subtitles to translate"),
                        i18nc("Alert text", "This transcript has no timed text to make subtitles from."));
    return;
  }
  using Consent = ai::CloudConsent;
  // Remembers whether the permission was given during this call, so that a later Cancel takes back
  // only that one and not an earlier grant.
  bool grantedHere = false;
  if (m_s.defaults && m_s.defaults->get(settings::kLocalModeEnabled)) {
    auto& consent = Consent::shared();
    if (!consent.isTaskAllowed(Consent::Task::Subtitles, std::chrono::system_clock::now())) {
      // Without a dialog no consent can be given, so nothing is sent.
      if (!m_s.dialogs.ask) return;
      auto present = [this](const Consent::Alert& a) {
        return m_s.dialogs.ask(a.message, a.informativeText, a.buttons);
      };
      if (!consent.ask(Consent::Task::Subtitles, std::nullopt, *m_s.defaults, present,
                       std::chrono::system_clock::now()))
        return;
      grantedHere = true;
    }
  }
  if (!m_s.dialogs.ask) return;
  // TRANSLATORS: %1 is the language to translate to.
  const int answer = m_s.dialogs.ask(i18nc("Alert title", "Translate the subtitles to %1?", target.name),
                                     subtitles::SubtitleTranslation::consentText(target.name),
                                     {i18nc("Alert button", "Translate"), i18nc("Alert button", "Cancel")});
  if (answer != 0) {
    // The user allowed the task but then declined this translation, so the new permission does not
    // outlive the refusal.
    if (grantedHere) Consent::shared().revoke(Consent::Task::Subtitles);
    return;
  }
  std::weak_ptr<bool> alive = m_alive;
  translator->translate(
      t, target.code, target.name,
      [this, alive, target, language = t.language](Result<std::vector<subtitles::SubtitleBuilder::Cue>> r) {
        // The translation can end after this object is gone; then nothing is saved or shown from
        // here.
        if (!alive.lock()) return;
        // A cancelled run is recognised by its message text and passes without an alert, since the
        // user asked for it. Changing how that text is made must keep both sides equal.
        if (r) {
          saveTranslatedSubtitles(*r, target);
        } else if (r.error().message !=
                   subtitles::SubtitleTranslator::failureText(subtitles::SubtitleTranslator::Failure::Cancelled)) {
          if (m_s.dialogs.alert)
            m_s.dialogs.alert(i18nc("Alert title", "The subtitles weren't translated"), subtitleFailureText(r.error()));
        }
        notify();
      });
  // Tells the listeners that work has begun, so that the progress card can appear and the submenu
  // can be disabled.
  notify();
}

// Serves both a translation that was already finished and one that has just arrived. Cancelling
// the dialog writes nothing; a failed write shows an alert and leaves the guide's steps unticked.
void TranscriptDetail::saveTranslatedSubtitles(const std::vector<subtitles::SubtitleBuilder::Cue>& cues,
                                               const subtitles::SubtitleTranslation::Target& target) {
  if (!m_s.dialogs.save) return;
  // Beside the video under its name, where players find it as a second language.
  const auto [folder, name] = subtitles::SubtitleTranslation::subtitleFileLocation(transcript(), target.code);
  const auto path =
      m_s.dialogs.save({folder, name,
                        // TRANSLATORS: %1 is the subtitles' language.
                        i18n("Subtitles in %1. Saved beside the video under its name, players list them as a second "
                             "language.",
                             target.name)});
  if (!path) return;
  auto written = TranscriptFileExport::write(*path, subtitles::SubtitleText::srt(cues));
  if (!written) {
    if (m_s.dialogs.alert)
      m_s.dialogs.alert(i18nc("Alert title", "The subtitles weren't saved"), written.error().message);
    return;
  }
  if (m_s.defaults) {
    m_s.defaults->put(settings::kTranscribeGuideExported, true);
    m_s.defaults->put(settings::kTranscribeGuideSubtitlesSaved, true);
  }
}

}  // namespace dorvu::ui::detail
