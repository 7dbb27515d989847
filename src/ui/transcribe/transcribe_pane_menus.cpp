/*
 * Turns the page's state into plain MenuEntry lists, header values and labels, and holds the
 * actions those entries run. The builders copy ids, language codes and project values into the
 * closures, because an action runs long after its builder has returned. An action either writes a
 * setting or the project store, moves the navigation state, or parks a question in a member such
 * as m_projectEdit, m_deletingProject or m_preparing. A later call (finishProjectEdit,
 * confirmProjectDelete, prepareFinished) settles that question and clears the member. Page changes
 * are announced with notify(), navigation changes with m_d.nav.changed(). Several collaborators in
 * m_d are optional and are tested before use.
 */
#include "ui/transcribe/transcribe_pane.h"

#include <cctype>

#include "engines/model_offer.h"
#include "platform/user_defaults.h"
#include "storage/project_exporter.h"
#include "storage/setting_keys.h"
#include "storage/transcript_store.h"
#include "transcripts/setting_keys.h"
#include "ui/projects/project_filing.h"
#include "ui/kit/offered_languages.h"
#include "ui/transcribe/setting_keys.h"
#include "ui/transcribe/transcribe_guide.h"
#include "platform/interface_text.h"

// The page's menus, header and settings: what each offers is decided here, from the page state.
namespace dorvu::ui {

using Kind = TranscriptStatus::Kind;
using transcripts::TranscriptDays;

// ---- Header and settings ----

bool TranscribePane::listHidden() const { return m_d.defaults.get(settings::kTranscribeListHidden); }

void TranscribePane::toggleList() {
  // Written first, so that whatever reads listHidden() from here on sees the new state.
  m_d.defaults.put(settings::kTranscribeListHidden, !listHidden());
  // The search lives with the list column: it stops while the column is folded away.
  if (searchRuns()) {
    restartSearch();
  } else if (m_cancelSearch) {
    m_cancelSearch();
    // Emptied after the call, so that folding the list again does not cancel the same search
    // twice.
    m_cancelSearch = {};
  }
  notify();
}

bool TranscribePane::showsCalendar() const { return m_d.defaults.get(settings::kTranscribeShowsCalendar); }

void TranscribePane::toggleCalendar() {
  m_d.defaults.put(settings::kTranscribeShowsCalendar, !showsCalendar());
  notify();
}

// Without a meetingIdle function the answer is false, and the page behaves as if no meeting were
// running.
bool TranscribePane::meetingRecording() const { return m_d.meetingIdle && !m_d.meetingIdle(); }

TranscribePane::Header TranscribePane::header() const {
  Header h;
  const bool has = hasTranscripts();
  // The page asks for its header at every change: the transcripts are looked at where they lie.
  h.guideButton = !has || TranscribeGuide::shouldSuggest(listableTranscripts(), m_d.defaults);
  h.guideMarker = TranscribeGuide::shouldSuggest(m_d.store.transcripts(), m_d.defaults);
  h.guideAccessibility = h.guideMarker ? i18nc("Button: open the guide, which has news", "How to, new")
                                       : i18nc("Button: open the guide", "How to");
  // The header takes a project menu only while the list column is folded and there are transcripts
  // to filter.
  h.projectMenu = listHidden() && has;
  h.fileControls = has;
  h.languageTooltip = i18n("The language spoken in new files.");
  // Both a model and a short name for it are needed; if either is missing, the plain tooltip set
  // above stays.
  if (auto model = m_d.queue.modelFor(language()))
    if (auto name = m_d.modelShortName ? m_d.modelShortName(*model) : std::nullopt)
      // TRANSLATORS: %1 is the spoken language, %2 the speech model that writes it.
      h.languageTooltip = i18n("The language spoken in new files. %1 uses %2.", languageLabel(), *name);
  h.meetingRecording = meetingRecording();
  h.listToggleTooltip = listHidden() ? i18n("Show the list (Ctrl + Alt + L)") : i18n("Hide the list (Ctrl + Alt + L)");
  h.listToggleAccessibility = listHidden() ? i18n("Show the List") : i18n("Hide the List");
  return h;
}

// The split works on pointers into the store's transcripts, so only copied ids leave this method.
// They stay usable after the store has changed.
std::vector<Uuid> TranscribePane::shortRecordingIds() const {
  std::vector<const Transcript*> all;
  for (const Transcript& t : m_d.store.transcripts()) all.push_back(&t);
  std::vector<Uuid> ids;
  for (const Transcript* t : TranscriptDays::splitShortRecordings(all, std::nullopt).shortRecordings)
    ids.push_back(t->id);
  return ids;
}

std::vector<MenuEntry> TranscribePane::settingsMenuItems() {
  std::vector<MenuEntry> items;
  items.push_back(MenuEntry::item(i18nc("Menu item", "How Meetings and Files Work…"),
                                  [this] { openGuide(TranscribeGuideTab::HowTo); }));
  items.push_back(MenuEntry::item(i18nc("Menu item", "Show Transcripts in Files"), [this] {
    if (m_d.revealFolder) m_d.revealFolder(m_d.store.root());
  }));
  // Taken once per menu, so the number in the title and the recordings handed to the delete
  // question are the same set, even if the store changes while the menu is open.
  const auto ids = shortRecordingIds();
  if (ids.empty()) {
    // With nothing to delete the row stays as a disabled line without an action: the two flags are
    // checked and enabled.
    items.push_back(MenuEntry::item(i18nc("Menu item", "No Recordings Under a Minute"), {}, false, false));
  } else {
    items.push_back(MenuEntry::item(i18ncp("Menu item", "Delete %1 Recording Under a Minute…",
                                           "Delete %1 Recordings Under a Minute…", int64_t(ids.size())),
                                    [this, ids] { askToDeleteShortRecordings(ids); }));
  }
  items.push_back(MenuEntry::separator());
  items.push_back(MenuEntry::header(i18nc("Menu header", "Keep the sound after transcribing")));
  const std::string keep = m_d.defaults.get(settings::kTranscriptKeepAudio);
  // A missing value is the default "always"; an unknown one checks nothing until a choice repairs it.
  const std::string stored = m_d.defaults.contains(settings::kTranscriptKeepAudio) ? keep : "always";
  for (const auto& [raw, label] : {std::pair{"always", i18nc("Keep the sound", "Always")},
                                   {"month", i18nc("Keep the sound", "For 30 days")},
                                   {"never", i18nc("Keep the sound", "Never")}}) {
    // The closure outlives the list of pairs, so it takes its own string.
    std::string value = raw;
    items.push_back(MenuEntry::item(
        label,
        [this, value] {
          // The raw word is stored, not the translated label, so the setting still matches after
          // the interface language changes.
          m_d.defaults.put(settings::kTranscriptKeepAudio, value);
          notify();
        },
        stored == value));
  }
  return items;
}

// Opens nothing itself: the guide tab is navigation state, so the change goes out through
// nav.changed() and not notify().
void TranscribePane::openGuide(TranscribeGuideTab tab) {
  m_d.nav.transcribeGuide = tab;
  m_d.nav.changed();
}

void TranscribePane::toggleMeeting() {
  if (m_d.toggleMeeting) m_d.toggleMeeting();
}

// ---- Languages ----

std::string TranscribePane::languageLabel() const { return ui::languageLabel(language()); }

// The check follows language(), so a fallback language is checked too. If the current code is not
// among the offered ones, no row is checked.
std::vector<MenuEntry> TranscribePane::spokenLanguageItems() {
  std::vector<MenuEntry> items;
  const std::string current = language();
  for (const auto& l : offeredLanguages()) {
    std::string code = l.code;
    items.push_back(MenuEntry::item(
        l.label, [this, code] { chooseSpokenLanguage(code); }, current == code));
  }
  return items;
}

// The stored choice wins and m_language is the fallback for an empty one: with nothing stored and
// m_language "de" the answer is "de", and once "fr" is stored it is "fr". The header, the model
// lookup and the translation keys all go through here, so they agree on the language.
std::string TranscribePane::language() const {
  std::string stored = m_d.defaults.get(settings::kTranscribeLanguage);
  return stored.empty() ? m_language : stored;
}

void TranscribePane::chooseSpokenLanguage(const std::string& code) {
  // During a meeting the meeting changes language; the page keeps its own.
  if (!meetingRecording()) m_d.defaults.put(settings::kTranscribeLanguage, code);
  // Called whether or not the code was stored, so a choice made during a meeting is passed on as
  // well.
  if (m_d.offerForChosenLanguage) m_d.offerForChosenLanguage(code);
  notify();
}

// Empty in three cases: the queue has no model for the language, there is no function to name it,
// or that function knows no name. showsModelOffer() treats the three alike and shows the offer.
std::optional<std::string> TranscribePane::modelName() const {
  auto model = m_d.queue.modelFor(language());
  if (!model || !m_d.modelShortName) return std::nullopt;
  return m_d.modelShortName(*model);
}

bool TranscribePane::showsModelOffer() const { return !modelName(); }

// The function returns a reason for not offering translation, so the row shows when it returns
// none. Without the function the row stays hidden.
bool TranscribePane::showsTranslationRow() const {
  return m_d.translationNotOfferedReason && !m_d.translationNotOfferedReason();
}

// Targets are kept per spoken language, so switching the language brings back the target chosen
// for it. A target equal to its source counts as none: for "de", a stored "en" gives "en", while a
// stored "de" or an empty string gives nothing.
std::optional<std::string> TranscribePane::savedTarget(const std::string& source) const {
  const std::string target = m_d.defaults.string(settings::translateToKey(source));
  if (target.empty() || target == source) return std::nullopt;
  return target;
}

std::string TranscribePane::translationMenuLabel() const {
  if (auto t = savedTarget(language())) return engines::languageName(*t);
  return i18nc("Translation: no other language", "Nothing else");
}

std::string TranscribePane::translationTooltip() const {
  // TRANSLATORS: %1 is the spoken language.
  return i18n("Meetings in %1 also show each paragraph in this language, translated on this computer.",
              languageLabel());
}

std::vector<MenuEntry> TranscribePane::translationItems() {
  std::vector<MenuEntry> items;
  items.push_back(MenuEntry::header(i18n("Translated on this computer. Nothing leaves it.")));
  items.push_back(
      MenuEntry::item(i18nc("Menu item: no other language", "Nothing Else"), [this] { clearTranslationLanguage(); }));
  items.push_back(MenuEntry::separator());
  const std::string spoken = language();
  for (const auto& l : offeredLanguages()) {
    // The spoken language is left out because savedTarget() would read it as no target at all.
    if (spoken == l.code) continue;
    std::string code = l.code;
    items.push_back(MenuEntry::item(l.label, [this, code] { chooseTranslationLanguage(code); }));
  }
  return items;
}

void TranscribePane::clearTranslationLanguage() {
  // Forgetting the pair makes prepareFinished() ignore a download that ends later, which would
  // otherwise bring the cleared target back.
  m_preparing.reset();
  // The empty string is what savedTarget() reads as no translation.
  m_d.defaults.set(settings::translateToKey(language()), "");
  ++m_translateTick;
  notify();
}

// Asks for the pair's status and acts when the answer comes: a ready pair is saved, one that needs
// a download is saved only after prepareFinished() hears of success, and the others set m_problem.
// The source is fixed here, at the time of asking. If "de" to "en" is asked for and the user then
// switches to "fr", the answer is still stored under the key for "de".
void TranscribePane::chooseTranslationLanguage(const std::string& target) {
  const std::string source = language();
  if (!m_d.translationStatus) return;
  // Lets the callbacks find out whether the page still exists before they touch its members.
  std::weak_ptr<bool> alive = m_alive;
  // The answer may arrive after the page has gone, when m_d can no longer be read. The defaults
  // are therefore reached through their own pointer and must outlive the request.
  UserDefaults* defaults = &m_d.defaults;
  m_d.translationStatus(source, target, [this, alive, defaults, source, target](TranslationStatus status) {
    // The developer setting stands in for the answer.
    const std::string debug = defaults->get(settings::kDebugTranslationAvailability);
    // Only these three words replace the status; with another value, or none, the real answer
    // stands.
    if (debug == "needsDownload") status = TranslationStatus::NeedsDownload;
    else if (debug == "pairUnsupported") status = TranslationStatus::PairUnsupported;
    else if (debug == "unsupportedOS") status = TranslationStatus::UnsupportedOS;
    if (status == TranslationStatus::Ready) {
      // Stored even when the page has gone meanwhile: the choice was made.
      defaults->set(settings::translateToKey(source), target);
      if (!alive.lock()) return;
      ++m_translateTick;
      notify();
      return;
    }
    if (!alive.lock()) return;
    if (status == TranslationStatus::NeedsDownload) {
      // Set before the download is started, because prepareFinished() compares against it and the
      // callback could come at once.
      m_preparing = PreparePair{source, target};
      if (!m_d.prepareTranslation) {
        // With nothing to prepare the pair it counts as failed. prepareFinished() clears it and
        // notifies, hence the return past the notify() below.
        prepareFinished(false, source, target);
        return;
      }
      m_d.prepareTranslation(source, target, [this, alive, source, target](bool ready) {
        if (alive.lock()) prepareFinished(ready, source, target);
      });
    } else {
      m_problem = status == TranslationStatus::PairUnsupported ? i18n("Not available for this language")
                                                               : i18n("Not available on this computer");
    }
    notify();
  });
}

void TranscribePane::prepareFinished(bool ok, const std::string& source, const std::string& target) {
  // Drops answers that are no longer wanted. If "de" to "en" is downloading and the user picks
  // "de" to "fr", which needs a download too, m_preparing holds the second pair and the first
  // answer ends here. An empty m_preparing differs from any pair, so a cleared choice is dropped
  // as well.
  if (m_preparing != PreparePair{source, target}) return;
  m_preparing.reset();
  // After a failure nothing is written, so the target saved earlier for this source stays in
  // force.
  if (ok) {
    m_d.defaults.set(settings::translateToKey(source), target);
    ++m_translateTick;
  }
  notify();
}

// ---- Project filter ----

std::optional<dorvu::ProjectFilter> TranscribePane::projectFilter() const {
  return libraryFilter(m_d.nav.projectFilter);
}

// The filter lives in the navigation state in that state's own form; projectFilter() converts it
// back. An empty filter means all meetings and files, which is different from the filter for items
// in no project.
void TranscribePane::setProjectFilter(std::optional<dorvu::ProjectFilter> filter) {
  m_d.nav.projectFilter = navigationFilter(filter);
  m_d.nav.changed();
}

std::string TranscribePane::projectFilterTitle() const {
  const auto filter = projectFilter();
  if (!filter) return i18n("All Meetings and Files");
  if (const auto* id = std::get_if<Uuid>(&filter->value)) {
    auto p = m_d.projects ? m_d.projects->project(*id) : std::nullopt;
    // A filter can name a project that cannot be looked up; a neutral title then stands in for its
    // name.
    return p ? p->name : i18n("A Project");
  }
  return i18n("No Project");
}

std::string TranscribePane::projectFilterHelp() const {
  const auto filter = projectFilter();
  if (!filter)
    return m_d.projects && !m_d.projects->projects().empty() ? i18n("Show a project")
                                                             : i18nc("Tooltip of the project filter", "Projects");
  if (const auto* id = std::get_if<Uuid>(&filter->value)) {
    auto p = m_d.projects ? m_d.projects->project(*id) : std::nullopt;
    if (!p) return i18n("Showing a project");
    // TRANSLATORS: %1 is the project's name.
    return i18n("Showing %1", p->name);
  }
  return i18n("Showing what is in no project");
}

std::vector<MenuEntry> TranscribePane::projectFilterItems() {
  std::vector<MenuEntry> items;
  const auto filter = projectFilter();
  items.push_back(MenuEntry::item(
      i18n("All Meetings and Files"), [this] { setProjectFilter(std::nullopt); }, !filter));
  items.push_back(MenuEntry::separator());
  // Without a project store the list is empty, and the menu shrinks to the unfiltered view and New
  // Project.
  const std::vector<Project> projects = m_d.projects ? m_d.projects->projects() : std::vector<Project>{};
  for (const Project& p : projects) {
    const Uuid id = p.id;
    std::vector<MenuEntry> inner;
    inner.push_back(
        // TRANSLATORS: a menu item; %1 is the project's name.
        MenuEntry::item(i18nc("Menu item", "Show %1", p.name),
                        [this, id] { setProjectFilter(dorvu::ProjectFilter::project(id)); }));
    inner.push_back(MenuEntry::separator());
    inner.push_back(MenuEntry::item(i18n("Edit Project…"), [this, id] {
      // Only notes which project is being edited; finishProjectEdit() does the renaming once a
      // name is given.
      m_projectEdit = ProjectEdit{id, std::nullopt};
      notify();
    }));
    // The same items as the sidebar's project menu: the checked colour is no change.
    std::vector<MenuEntry> colours;
    for (ProjectColour c : kAllProjectColours) {
      const ProjectColour current = p.colour;
      MenuEntry e = MenuEntry::item(
          std::string(displayName(c)),
          [this, id, c, current] {
            // The colour is compared with the one the project had when the menu was built.
            if (c == current || !m_d.projects) return;
            m_d.projects->setColour(c, id);
            notify();
          },
          current == c);
      e.dot = c;
      colours.push_back(std::move(e));
    }
    inner.push_back(MenuEntry::submenu(i18nc("Menu of a project's colours", "Colour"), std::move(colours)));
    if (p.exportFolder) {
      std::string folder = *p.exportFolder;
      inner.push_back(MenuEntry::item(i18nc("Menu item", "Show in Files"), [this, folder] {
        if (m_d.revealFolder) m_d.revealFolder(folder);
      }));
    }
    MenuEntry del = MenuEntry::item(i18n("Delete Project…"), [this, p] {
      // Keeps a copy of the project and asks; nothing is removed until confirmProjectDelete(true).
      m_deletingProject = p;
      notify();
    });
    del.destructive = true;
    inner.push_back(std::move(del));
    MenuEntry sub = MenuEntry::submenu(p.name, std::move(inner), filter == dorvu::ProjectFilter::project(id));
    sub.dot = p.colour;
    items.push_back(std::move(sub));
  }
  // Without projects everything is unfiled, so this choice would show the same as the first entry.
  if (!projects.empty()) {
    items.push_back(MenuEntry::separator());
    items.push_back(MenuEntry::item(
        i18n("No Project"), [this] { setProjectFilter(dorvu::ProjectFilter::unfiled()); },
        filter == dorvu::ProjectFilter::unfiled()));
  }
  items.push_back(MenuEntry::separator());
  items.push_back(MenuEntry::item(i18nc("Menu item", "New Project\u2026"), [this] {
    // Neither a project nor a transcript: finishProjectEdit() then creates a project and files
    // nothing in it.
    m_projectEdit = ProjectEdit{};
    notify();
  }));
  return items;
}

// The fields of the pending edit pick the outcome. With a project set it is renamed; otherwise a
// new one is created, and if a transcript is set it is filed there. Without a name the edit is
// just dropped.
void TranscribePane::finishProjectEdit(const std::optional<std::string>& name) {
  const auto edit = m_projectEdit;
  m_projectEdit.reset();
  if (edit && name && m_d.projects) {
    if (edit->project) {
      m_d.projects->rename(*edit->project, *name);
    } else if (auto made = m_d.projects->create(*name)) {
      if (edit->forTranscript) {
        // A supplied fileTranscript function takes precedence; the store is called directly only
        // when there is none.
        if (m_d.fileTranscript) m_d.fileTranscript(*edit->forTranscript, *made);
        else m_d.projects->file(*edit->forTranscript, made->id);
      }
    }
  }
  notify();
}

void TranscribePane::projectWasDeleted(const Uuid& project) {
  if (projectFilter() == dorvu::ProjectFilter::project(project)) setProjectFilter(std::nullopt);
}

void TranscribePane::confirmProjectDelete(bool confirmed) {
  const auto project = m_deletingProject;
  m_deletingProject.reset();
  if (confirmed && project && m_d.projects) {
    // The filter is released before the project is removed, so those told by nav.changed() do not
    // meet a filter for a project already gone.
    projectWasDeleted(project->id);
    m_d.projects->remove(project->id);
  }
  notify();
}

// ---- Row menu ----

std::vector<MenuEntry> TranscribePane::rowMenu(const Uuid& id) {
  std::vector<MenuEntry> items;
  items.push_back(MenuEntry::item(i18nc("Menu item", "Rename…"), [this, id] { startRename(id); }));
  std::vector<MenuEntry> projects;
  if (m_d.projects) {
    for (const auto& f : projectFilingEntries(*m_d.projects, id)) {
      using K = ProjectFilingEntry::Kind;
      if (f.kind == K::Divider) {
        projects.push_back(MenuEntry::separator());
      } else if (f.kind == K::NewProject) {
        projects.push_back(MenuEntry::item(
            i18nc("Menu item", "New Project\u2026"),
            [this, id] {
              // Remembers the row's transcript, so finishProjectEdit() files it in the project it
              // creates.
              m_projectEdit = ProjectEdit{std::nullopt, id};
              notify();
            },
            false, f.enabled));
      } else {
        MenuEntry e = MenuEntry::item(
            f.project.name,
            [this, id, p = f.project] {
              // The same entry files and unfiles; the check shows the state at the time the menu
              // was built.
              toggleProjectFiling(*m_d.projects, id, p, m_d.fileTranscript);
              notify();
            },
            f.filed);
        e.dot = f.project.colour;
        projects.push_back(std::move(e));
      }
    }
  } else {
    projects.push_back(MenuEntry::item(i18nc("Menu item", "New Project\u2026"), [this, id] {
      m_projectEdit = ProjectEdit{std::nullopt, id};
      notify();
    }));
  }
  items.push_back(MenuEntry::submenu(i18nc("Menu item", "Add to Project"), std::move(projects)));
  if (m_d.exporter && transcripts::ShowMeetingFile::offered(*m_d.exporter, id)) {
    items.push_back(MenuEntry::item(i18nc("Menu item", "Show in Files"), [this, id] {
      // Tested again because the action runs later than the check that added the entry.
      if (m_d.exporter) transcripts::ShowMeetingFile::show(*m_d.exporter, id, m_d.fileManager);
    }));
  }
  items.push_back(MenuEntry::separator());
  const auto t = m_d.store.transcript(id);
  // Delete is disabled while the transcript is still being recorded. The state is read when the
  // menu is built, and an id the store does not know leaves the entry enabled.
  MenuEntry del = MenuEntry::item(
      i18nc("Menu item", "Delete\u2026"), [this, id] { askToDelete(id); }, false,
      !(t && t->status.kind == Kind::Recording));
  del.destructive = true;
  items.push_back(std::move(del));
  return items;
}

}  // namespace dorvu::ui
