// Writing notes: the template and language menu, the label of the write-notes menu, where the
// notes are written and what is asked before a transcript goes to the cloud; and filing the
// transcript into projects.
#include <algorithm>

#include "ai/cloud_consent.h"
#include "platform/setting_keys.h"
#include "platform/unicode_text.h"
#include "platform/user_defaults.h"
#include "storage/project_library.h"
#include "storage/transcript_store.h"
#include "transcripts/transcript_player.h"
#include "ui/detail/transcript_detail.h"
#include "ui/projects/project_filing.h"
#include "platform/interface_text.h"

namespace dorvu::ui::detail {

namespace {
// The id of the template that is assumed when nothing is selected or the selected one is gone.
constexpr const char* kStandard = "standard";
}

// Either way of writing is enough. Templates and isRunning are required as well, because the menus
// and the labels are built from them.
bool TranscriptDetail::canWriteNotes() const {
  return m_s.notes.templates && m_s.notes.isRunning && (m_s.notes.writeOnThisComputer || m_s.notes.writeInCloud);
}

std::optional<std::string> TranscriptDetail::writeNotesBlocked() const {
  // The two ways fail for different reasons, so each has its own test: the cloud needs the
  // network, and writing here needs a usable model. An unset online function counts as connected,
  // and a failure is then explained afterwards by cloudNotesFailureText().
  if (!writesOnThisComputer()) {
    // The cloud answers nothing while the desktop knows there is no network: said before the
    // consent and the confirmation rather than as "Network error" after them.
    if (!m_s.notes.online || m_s.notes.online()) return std::nullopt;
    // What is lacking is asked for only when offline, to offer a way out that needs no network.
    // Nothing lacking, or no function to ask, gives the shorter text.
    const auto lacks = m_s.notes.onComputerLacks ? m_s.notes.onComputerLacks() : std::nullopt;
    if (!lacks) return i18n("This computer is offline, and Cloud AI writes these notes. Connect to the internet.");
    // TRANSLATORS: %1 is what writing on this computer lacks ("install llama-server").
    return i18n(
        "This computer is offline, and Cloud AI writes these notes. Connect to the internet, or %1 to write "
        "them on this computer.",
        *lacks);
  }
  // Asks about the language the notes will be written in, which may differ from the one spoken.
  // shortNotesUnavailable() asks about the transcript's own language instead.
  return shortNotesUnavailableText(m_s.shortNotes, notesLanguageCode());
}

std::optional<std::string> TranscriptDetail::writeNotesCaveat() const {
  // A reason that blocks writing goes first, so the milder remark about needing the internet is
  // made only when writing is possible.
  if (auto blocked = writeNotesBlocked()) return blocked;
  if (writesOnThisComputer() || !m_s.notes.writeInCloud) return std::nullopt;
  const auto lacks = m_s.notes.onComputerLacks ? m_s.notes.onComputerLacks() : std::nullopt;
  if (!lacks) return i18n("Cloud AI writes these notes, so they need the internet.");
  // TRANSLATORS: %1 is what writing on this computer lacks ("install llama-server").
  return i18n("Cloud AI writes these notes, so they need the internet. To write them on this computer, %1.", *lacks);
}

std::string TranscriptDetail::cloudNotesFailureText(const ai::CleanupError& error,
                                                    const std::optional<std::string>& lacks) {
  using Kind = ai::CleanupErrorKind;
  // Other kinds of error keep this short text unchanged. The advice to connect is added just for
  // the two kinds that mean the cloud wasn't reached.
  std::string text = error.pillText();
  // Without the desktop's network information the program cannot tell beforehand that the cloud
  // is out of reach; the last word then says what would have worked.
  if (error.kind == Kind::Network || error.kind == Kind::ServerUnavailable)
    // TRANSLATORS: %1 is the cloud's short error ("Network error").
    text = lacks ? i18n(
                       "%1. Cloud AI couldn't be reached: connect to the internet and try again, or %2 to write the "
                       "notes on this computer.",
                       text, *lacks)
                 // TRANSLATORS: %1 is the cloud's short error ("Network error").
                 : i18n("%1. Cloud AI couldn't be reached: connect to the internet and try again.", text);
  return text;
}

// The results are phrases and not sentences, because they are put into the middle of other texts,
// as in "or install llama-server to write the notes on this computer". They keep a small first
// letter and no full stop for that reason.
std::optional<std::string> TranscriptDetail::notesOnComputerLacks(bool serverFound, bool modelInstalled,
                                                                  bool settingOn) {
  // The first obstacle found is named, in the order in which the user has to deal with them. A
  // missing server and a missing model are named together. With the server found, the model
  // installed and the setting off, the answer is to turn the setting on; when all three hold there
  // is nothing to name.
  if (!serverFound)
    return modelInstalled ? i18nc("What writing notes on this computer lacks", "install llama-server")
                          : i18nc("What writing notes on this computer lacks",
                                  "install llama-server and add a notes model in AI \u203A Notes");
  if (!modelInstalled)
    return i18nc("What writing notes on this computer lacks", "add a notes model in AI \u203A Notes");
  if (!settingOn)
    return i18nc("What writing notes on this computer lacks",
                 "turn on \"Write notes on this computer\" in AI \u203A Notes");
  return std::nullopt;
}

// An explicit choice wins, then the language the transcript is translated to, then its own. An
// empty choice means that none was made. A meeting in "en" that is also shown in "sv" gets notes
// in "sv" until another language is chosen.
std::string TranscriptDetail::notesLanguageCode() const {
  const std::string chosen = m_s.notes.notesLanguage ? m_s.notes.notesLanguage() : "";
  if (!chosen.empty()) return chosen;
  const Transcript& t = transcript();
  if (t.translation) return t.translation->target;
  return t.language;
}

// Empty means the notes are in the language of the meeting and the language needn't be mentioned.
// The labels, the help and the confirmation all rest on this.
std::optional<std::string> TranscriptDetail::notesLanguageName() const {
  const std::string code = notesLanguageCode();
  if (sameLanguage(code, transcript().language)) return std::nullopt;
  return spokenName(code);
}

std::string TranscriptDetail::selectedTemplateName() const {
  const std::string id = m_s.notes.selectedTemplate ? m_s.notes.selectedTemplate() : kStandard;
  if (m_s.notes.templates) {
    // Fetched once and kept, so both searches run over the same list.
    const auto all = m_s.notes.templates();
    for (const auto& t : all)
      if (t.id == id) return t.name;
    // The selected template may have been deleted; Standard then takes its place, as it does with
    // the check mark in notesTemplateMenu(). The translated word at the end covers a list that
    // lacks Standard too.
    for (const auto& t : all)
      if (t.id == kStandard) return t.name;
  }
  return i18nc("Name of the standard notes template", "Standard");
}

std::string TranscriptDetail::templateAndLanguageText() const {
  const auto language = notesLanguageName();
  return selectedTemplateName() + (language ? " \u00B7 " + *language : "");
}

std::string TranscriptDetail::writeNotesMenuLabel() const {
  if (notesRunning()) return i18n("Writing Notes\u2026");
  std::string label = transcript().summaries.empty() ? i18n("Write Notes") : i18n("Write Notes Again");
  const std::string id = m_s.notes.selectedTemplate ? m_s.notes.selectedTemplate() : kStandard;
  // A selected id that is no longer in the list must not add a name, because
  // selectedTemplateName() would return Standard's. Existing notes, a known template called Weekly
  // and Swedish as the language give "Write Notes Again · Weekly · Swedish"; a deleted template
  // gives the same without Weekly.
  const bool known =
      m_s.notes.templates && std::ranges::any_of(m_s.notes.templates(), [&](const auto& t) { return t.id == id; });
  if (known && id != kStandard) label += " \u00B7 " + selectedTemplateName();
  if (auto language = notesLanguageName()) label += " \u00B7 " + *language;
  return label;
}

std::string TranscriptDetail::writeNotesHelp() const {
  // When writing is blocked the reason replaces the help altogether, since a disabled menu has to
  // explain itself.
  if (auto blocked = writeNotesBlocked()) return *blocked;
  const auto language = notesLanguageName();
  if (!language)
    // TRANSLATORS: %1 is the notes template's name.
    return i18n(
        "Notes as %1, each point with the time it was said. Pick another template or language in the menu. "
        "Uses Cloud AI.",
        selectedTemplateName());
  // TRANSLATORS: %1 is the notes template's name, %2 the language the notes are written in.
  return i18n(
      "Notes as %1 in %2, each point with the time it was said. Pick another template or language in the menu. "
      "Uses Cloud AI.",
      selectedTemplateName(), *language);
}

void TranscriptDetail::selectTemplate(const std::string& id) {
  if (m_s.notes.selectTemplate) m_s.notes.selectTemplate(id);
  // The label and the help contain the template's name, so the views are told to read them again.
  notify();
}

// One menu serves two uses. With writes set, choosing a template starts writing at once, as under
// Write Notes Again; without it the choice is merely remembered.
Menu TranscriptDetail::notesTemplateMenu(bool writes) {
  Menu menu;
  const std::string selected = m_s.notes.selectedTemplate ? m_s.notes.selectedTemplate() : kStandard;
  const auto all = m_s.notes.templates ? m_s.notes.templates() : std::vector<NotesPort::Template>{};
  const bool selectedExists = std::ranges::any_of(all, [&](const auto& t) { return t.id == selected; });
  for (const auto& t : all) {
    // The id is copied into the item, because the list of templates is local and is gone when the
    // menu is used.
    auto item = MenuItem::button(t.name, [this, id = t.id, writes] {
      if (writes) writeNotes(id);
      else selectTemplate(id);
    });
    // A selection that names a deleted template falls back to Standard.
    item.checked = selectedExists ? t.id == selected : t.id == kStandard;
    menu.push_back(std::move(item));
  }
  menu.push_back(MenuItem::divider());
  menu.push_back(MenuItem::button(i18nc("Menu item", "Edit Templates\u2026"), [this] {
    if (m_s.notes.editTemplates) m_s.notes.editTemplates(transcript().language);
  }));
  menu.push_back(MenuItem::divider());
  menu.push_back(MenuItem::header(i18nc("Menu header: the notes' language", "Write In")));
  const std::string language = transcript().language;
  const auto name = notesLanguageName();
  // TRANSLATORS: a menu item; %1 is the language of the meeting.
  auto meeting = MenuItem::button(i18nc("Menu item", "The Meeting's Language (%1)", spokenName(language)), [this] {
    // The empty text clears the choice, which notesLanguageCode() reads as none made. Storing the
    // meeting's own code instead would carry that language over as an explicit choice.
    if (m_s.notes.setNotesLanguage) m_s.notes.setNotesLanguage("");
    notify();
  });
  meeting.checked = !name;
  menu.push_back(std::move(meeting));
  for (const auto& code : offeredLanguageCodes()) {
    // The meeting's language already has its own item above.
    if (sameLanguage(code, language)) continue;
    auto item = MenuItem::button(languageName(code), [this, code] {
      if (m_s.notes.setNotesLanguage) m_s.notes.setNotesLanguage(code);
      notify();
    });
    // Compared by spoken name, because that is what notesLanguageName() returns. With no name the
    // notes follow the meeting, and none of these items is checked.
    item.checked = name && spokenName(code) == *name;
    menu.push_back(std::move(item));
  }
  return menu;
}

void TranscriptDetail::writeSelectedNotes() {
  writeNotes(m_s.notes.selectedTemplate ? m_s.notes.selectedTemplate() : kStandard);
}

// Two ways lead out of here. On this computer the writing starts at once. For the cloud the steps
// are the length, the consent needed in local mode, then the confirmation, and a refusal at any of
// them ends the method before anything is sent or the template selection is changed.
void TranscriptDetail::writeNotes(const std::string& templateID) {
  // Settled before any dialog opens, so the notes are written in the language that was in force
  // when the user asked for them.
  const std::string language = notesLanguageCode();
  // A copy, so the length test and the wording of the confirmation rest on the same state even if
  // the stored transcript changes while a dialog is open.
  const Transcript t = transcript();
  std::weak_ptr<bool> alive = m_alive;
  // Shared by both ways of writing. It may be called long after this method has returned, hence
  // the test that the detail still exists.
  auto failed = [this, alive](const std::string& text) {
    if (alive.lock() && m_s.dialogs.alert) m_s.dialogs.alert(i18nc("Alert title", "The notes weren't written"), text);
  };
  if (writesOnThisComputer() && m_s.notes.writeOnThisComputer) {
    // On this computer nothing is asked: nothing leaves it.
    selectTemplate(templateID);
    m_s.notes.writeOnThisComputer(t, templateID, language, failed);
    notify();
    return;
  }
  // Without a way to ask there is no confirmation, and so nothing is sent.
  if (!m_s.notes.writeInCloud || !m_s.dialogs.ask) return;
  // Comes before the consent, so the user isn't asked to allow something that would be refused
  // anyway. A length exactly at the limit passes, and so does a transcript when there is no
  // function to measure it.
  if (m_s.notes.sourceLength && m_s.notes.sourceLength(t) > kNotesSourceLimit) {
    if (m_s.dialogs.alert)
      m_s.dialogs.alert(i18nc("Alert title", "This transcript is too long for notes"),
                        i18nc("Alert text", "Notes can be written for transcripts up to about five hours."));
    return;
  }
  using Consent = ai::CloudConsent;
  // False when there are no defaults. The consent step below dereferences the defaults and relies
  // on being entered only when this is true.
  const bool localMode = m_s.defaults && m_s.defaults->get(settings::kLocalModeEnabled);
  bool consentAsked = false;
  // An allowance that still holds skips the question, and consentAsked then stays false.
  if (localMode && !Consent::shared().isTaskAllowed(Consent::Task::Notes, std::chrono::system_clock::now())) {
    std::optional<Consent::OnThisComputer> offer;
    if (m_s.notes.onThisComputerOffer)
      if (auto o = m_s.notes.onThisComputerOffer())
        offer = Consent::OnThisComputer{o->first, o->second, [this] {
                                          if (m_s.notes.openNotesSettings) m_s.notes.openNotesSettings();
                                        }};
    auto present = [this](const Consent::Alert& a) { return m_s.dialogs.ask(a.message, a.informativeText, a.buttons); };
    if (!Consent::shared().ask(Consent::Task::Notes, offer, *m_s.defaults, present, std::chrono::system_clock::now()))
      return;
    // Remembers that the allowance was given for this request, so that cancelling the confirmation
    // can take it back.
    consentAsked = true;
  }
  const auto name = notesLanguageName();
  // TRANSLATORS: %1 is the language the notes are written in.
  const std::string title = name ? i18nc("Alert title", "Write notes in %1 from this transcript?", *name)
                                 : i18nc("Alert title", "Write notes from this transcript?");
  // The text has to say what is sent. Attendee names from the calendar event are mentioned just
  // when the transcript has some.
  const std::string text =
      t.attendees.empty()
          ? i18nc("Alert text",
                  "The transcript, your own notes and the speakers' names are sent to Claude to write the notes. The "
                  "sound stays on your computer.")
          : i18nc("Alert text",
                  "The transcript, your own notes and the speakers' names are sent to Claude to write the notes. The "
                  "sound stays on your computer. The names of the people in the calendar event go with it, for "
                  "spelling.");
  // The answer is the index of the button, so Write Notes must stay first in the list. Any other
  // value counts as a cancel.
  if (m_s.dialogs.ask(title, text, {i18nc("Alert button", "Write Notes"), i18nc("Alert button", "Cancel")}) != 0) {
    // The allowance given just for these notes is not left open unused; one from before stays.
    if (consentAsked) Consent::shared().revoke(Consent::Task::Notes);
    return;
  }
  // Selected after the confirmation, so a cancelled request leaves the earlier choice of template
  // as it was.
  selectTemplate(templateID);
  // The transcript is read again here instead of using the copy from above, so that changes made
  // while the dialogs were open are included.
  m_s.notes.writeInCloud(transcript(), templateID, language, [this, alive, failed](const ai::CleanupError& e) {
    // This test is needed although failed() makes one of its own: the text passed to it is worked
    // out first, and that reads m_s.
    if (!alive.lock()) return;
    failed(cloudNotesFailureText(e, m_s.notes.onComputerLacks ? m_s.notes.onComputerLacks() : std::nullopt));
  });
  notify();
}

// ---- Sharing the notes ----

Menu TranscriptDetail::shareMenu() {
  Menu menu;
  const Transcript& t = transcript();
  // Everything in this menu builds on the notes, so without them the menu is empty.
  if (t.summaries.empty()) return menu;
  // The latest notes, copied. The items act on what the menu was opened for, even if new notes are
  // added before one is chosen.
  const TranscriptSummary notes = t.summaries.back();
  menu.push_back(MenuItem::button(i18nc("Menu item", "Copy Notes"), [this, notes] { copyNotes(notes); }));
  menu.push_back(MenuItem::button(
      notes.followUp ? i18nc("Menu item", "Show Follow-up Email") : i18nc("Menu item", "Follow-up Email\u2026"),
      [this] { followUp(false, std::nullopt); }, !draftingFollowUp()));
  // Tasks are offered only while some are pending, so notes without any don't get an item that
  // would do nothing.
  if (hasPendingTasks(notes))
    menu.push_back(
        MenuItem::button(i18nc("Menu item", "Add My Tasks to Reminders"), [this, notes] { remindMyTasks(notes); }));
  menu.push_back(MenuItem::divider());
  menu.push_back(MenuItem::button(i18nc("Menu item", "Copy Transcript"), [this] { copyTranscript(); }));
  menu.push_back(MenuItem::submenu(i18nc("Menu item", "Export"), exportMenu()));
  menu.push_back(MenuItem::divider());
  menu.push_back(MenuItem::button(i18nc("Menu item", "Share Notes\u2026"), [this, notes] { shareNotes(notes); }));
  return menu;
}

void TranscriptDetail::copyNotes(const TranscriptSummary& notes) {
  // The port gets the whole summary and can copy more than text; the fallback copies the text
  // alone.
  if (m_s.copyNotes) m_s.copyNotes(notes);
  else if (m_s.copyText) m_s.copyText(notes.text);
}

void TranscriptDetail::shareNotes(const TranscriptSummary& notes) {
  if (!m_s.share) return;
  const auto name = m_s.firstName ? m_s.firstName() : std::nullopt;
  // The text passes through nameOwnActions when that is set. The first name may be absent, and the
  // function is called all the same with an empty optional.
  m_s.share(m_s.nameOwnActions ? m_s.nameOwnActions(notes.text, name) : notes.text);
}

void TranscriptDetail::seekFromNotes(double seconds) {
  m_player->play(seconds);
  // The transcript pane is chosen first, because the scroll target is one of its paragraphs.
  m_chosenPane = Pane::Transcript;
  m_pane->setScrollTarget(std::nullopt);
  notify();
  // Cleared first and set on the next turn, so that the same paragraph scrolls into view again.
  const auto target = transcripts::TranscriptPlayer::paragraphID(seconds, transcript().paragraphs);
  later(0, [this, target] {
    m_pane->setScrollTarget(target);
    notify();
  });
}

// ---- Projects ----

Menu TranscriptDetail::projectMenuItems() {
  Menu menu;
  if (!m_s.projects) return menu;
  const Uuid id = m_in.transcript;
  // The order of the menu, its dividers and what is enabled come from projectFilingEntries(); this
  // loop just turns each entry into an item.
  for (const auto& f : projectFilingEntries(*m_s.projects, id)) {
    using K = ProjectFilingEntry::Kind;
    if (f.kind == K::Divider) {
      menu.push_back(MenuItem::divider());
    } else if (f.kind == K::NewProject) {
      menu.push_back(MenuItem::button(
          i18nc("Menu item", "New Project\u2026"),
          [this, id] {
            // A newProject function takes over the whole task, so the name prompt and the filing
            // below are skipped.
            if (m_s.newProject) return m_s.newProject(id);
            if (!m_s.dialogs.askName) return;
            auto name = m_s.dialogs.askName(i18nc("Title of the new project's sheet", "New Project"),
                                            i18n("The transcript goes into the new project."),
                                            i18nc("Placeholder of a project's name field", "Name"));
            if (!name) return;
            // The name is trimmed before the project is made. If create() returns nothing, nothing
            // is filed, and the views are still told to refresh.
            if (auto made = m_s.projects->create(unicode::trimWhitespace(*name))) fileInto(id, *made);
            notify();
          },
          f.enabled));
    } else {
      // The project is captured as a copy, since the entries exist only while the menu is being
      // built.
      auto item = MenuItem::button(f.project.name, [this, id, p = f.project] {
        toggleProjectFiling(*m_s.projects, id, p, m_s.fileTranscript);
        notify();
      });
      item.checked = f.filed;
      item.dot = f.project.colour;
      menu.push_back(std::move(item));
    }
  }
  return menu;
}

void TranscriptDetail::fileInto(const Uuid& id, const Project& project) {
  // The port goes first so that filing can do more than the library does alone;
  // toggleProjectFiling() is handed the same function. Without it the library is used directly.
  if (m_s.fileTranscript) m_s.fileTranscript(id, project);
  else if (m_s.projects) m_s.projects->file(id, project.id);
}

}  // namespace dorvu::ui::detail
