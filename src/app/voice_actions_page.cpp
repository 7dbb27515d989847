// The Voice Actions page of the main window.
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>

#include "app/app_delegate.h"
#include "app/app_dictation.h"
#include "app/app_voice_actions.h"
#include "app/meeting_services.h"
#include "app/notes_services.h"
#include "app/page_context.h"
#include "app/permission_primers.h"
#include "app/shortcut_slots.h"
#include "dictionary/dictionary_store.h"
#include "platform/desktop_apps.h"
#include "platform/focus/app_ids.h"
#include "platform/interface_text.h"
#include "platform/user_defaults.h"
#include "storage/setting_keys.h"
#include "storage/spoken_languages.h"
#include "storage/voice_action_store.h"
#include "ui/kit/folder_panel.h"
#include "ui/kit/app_icon.h"
#include "ui/kit/interface_text.h"
#include "ui/main/page_registry.h"
#include "ui/settings/setting_keys.h"
#include "ui/voiceactions/voice_actions_pane.h"

namespace dorvu::app {

namespace {

// The check before a run needs no notes: only what it looks at on the desktop.
class NoNotes final : public VoiceActionNotes {
 public:
  // Both overrides do nothing because the page's checks ask only whether a target could run; no
  // note is added or shown while problems are being looked for.
  void add(const std::string&, double, std::optional<std::string>) override {}
  void show() override {}
};

// It looks only at whether Spotify is installed, as the program's Spotify controller does, and sends
// nothing; it may run on any thread.
VoiceActionRunner::Context checkContext(DesktopWorkspace& workspace, NoNotes& notes) {
  VoiceActionRunner::Context c{workspace, notes, nullptr, nullptr};
  if (spotifyInstalled())
    c.spotify = [](const SpotifyCommand&, std::function<void(std::optional<VoiceActionRunner::SpotifyFailure>)>) {};
  return c;
}

// An application is picked from its desktop entry; the id is the one the rest of the program
// knows it by.
std::optional<std::pair<std::string, std::string>> chooseApplication(bool toQuit, QWidget* parent) {
  const auto folders = desktop::applicationFolders();
  // With no application folder known, the empty string leaves the starting place to Qt.
  const QString start = folders.empty() ? QString() : QString::fromStdString(folders.front().string());
  const QString chosen =
      QFileDialog::getOpenFileName(parent,
                                   toQuit ? ui::qi18nc("Open panel title", "Choose an app to quit")
                                          : ui::qi18nc("Open panel title", "Choose an app to open"),
                                   start, ui::qi18nc("File dialog: file type", "Applications (*.desktop)"));
  // A cancelled dialog gives an empty path, which is passed on as no choice rather than as an
  // error.
  if (chosen.isEmpty()) return std::nullopt;
  const std::filesystem::path entry = chosen.toStdString();
  // Only the last extension is dropped, so "/usr/share/applications/org.example.Editor.desktop"
  // gives "org.example.Editor".
  const std::string desktopID = entry.stem().string();
  if (desktopID.empty()) return std::nullopt;
  // Both lookups fall back to the desktop id: an application without a known bundle id is stored
  // under its desktop id, and an entry without a Name shows that id as its label. The pair is the
  // id first, then the name.
  const std::string id = focus::bundleIdForDesktopId(desktopID).value_or(desktopID);
  return std::pair{id, desktop::desktopEntryValue(entry, "Name").value_or(desktopID)};
}

std::optional<std::string> chooseFolder(QWidget* parent) {
  const auto chosen = ui::chooseFolder(parent, i18nc("Folder panel message", "Choose a folder to open"), std::nullopt);
  if (!chosen) return std::nullopt;
  return chosen->string();
}

std::optional<std::string> chooseNotesFile(QWidget* parent) {
  QFileDialog dialog(parent, ui::qi18nc("Save panel title", "Choose where notes are written"));
  // Save mode lets the user name a file that does not exist yet. The dialog only yields a path;
  // nothing is created or written here.
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setNameFilter(ui::qi18nc("File dialog: file type", "Markdown (*.md)"));
  // A name typed without an extension gets this one, so "ideas" comes back as "ideas.md".
  dialog.setDefaultSuffix(QStringLiteral("md"));
  dialog.selectFile(QStringLiteral("Dorvu-notes.md"));
  dialog.setLabelText(QFileDialog::Accept, ui::qi18nc("Open panel: confirm button", "Choose"));
  dialog.setToolTip(
      ui::qi18nc("Save panel message",
                 "Each note is added to the end of this Markdown file. Pick an existing file or name a new one."));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().front().toStdString();
}

// Answers null when the context has no getter for the meeting services, when the getter yields
// none, or when they hold no notes. The service stays owned by the notes services, so the caller
// must not keep or delete it.
reminders::ReminderService* reminderService(const PageContext& context) {
  MeetingServices* meetings = context.meetings ? context.meetings() : nullptr;
  return meetings && meetings->notes() ? &meetings->notes()->reminders() : nullptr;
}

}  // namespace

// Registers a factory for the page instead of building it. The context is captured by copy, since
// the factory can run after this call has returned, and the delegate is asked for only then;
// without a delegate or its action store the factory gives null. Everything the page does goes
// through the callbacks set here, so the page itself never sees the store.
void registerVoiceActionsPage(ui::PageRegistry& pages, const PageContext& context) {
  pages.add(ui::SidebarItem::VoiceActions, [context](ui::NavigationState&) -> QWidget* {
    AppDelegate* delegate = context.delegate ? context.delegate() : nullptr;
    VoiceActionStore* store = delegate ? delegate->voiceActions() : nullptr;
    if (!store) return nullptr;
    ui::VoiceActionsServices s;
    // The callbacks hold the store as a plain pointer, so they may be called only while the
    // delegate that owns it lives.
    s.actions = [store] { return store->actions(); };
    s.toggle = [store](const Uuid& id) { store->toggle(id); };
    s.remove = [store](const Uuid& id) { store->remove(id); };
    s.appIcon = [](const std::string& app) { return ui::iconOfApp(app); };
    s.add = [store](const VoiceAction& a) { store->add(a); };
    s.update = [store](const VoiceAction& a) { store->update(a); };
    s.conflict = [store](const std::string& phrase, const std::optional<Uuid>& excluding) {
      return store->conflict(phrase, excluding);
    };
    DictionaryStore* dictionary = delegate->dictionary();
    s.textShortcutConflict = [dictionary](const std::string& phrase) -> std::optional<std::string> {
      // Without a dictionary there is nothing to collide with, so each phrase is free.
      if (!dictionary) return std::nullopt;
      std::vector<TextShortcut> shortcuts;
      // Read anew at each call, so edits to the dictionary count at once. Disabled entries and
      // those without a replacement are not text shortcuts and cannot conflict.
      for (const auto& e : dictionary->entries())
        if (e.enabled && e.replacement) shortcuts.push_back({e.term, e.allTerms()});
      return textShortcutConflict(phrase, shortcuts);
    };
    UserDefaults* defaults = &context.defaults;
    s.recordShortcut = [defaults] {
      const auto stored = ShortcutSlots::load(ShortcutSlots::Slot::Record, *defaults);
      const bool plainFn = stored.isFnKey && !stored.isDisabled;
      // The gesture is a double tap of Fn, or holding Fn while that setting is on and the stored
      // shortcut is not an active plain Fn key. With holding on, a stored Fn key gives false,
      // while another key, or a disabled Fn slot, gives true.
      const bool gesture =
          stored.isDoubleTapFn || (defaults->get(settings::kHoldFnEnabled) && !stored.isDoubleTapFn && !plainFn);
      return ui::VoiceActionsServices::RecordShortcut{recordShortcutText(*defaults), gesture};
    };
    s.problems = [](const std::vector<VoiceAction>& actions) {
      // The workspace and the notes are declared before the context built from them, so they
      // outlive it. One context serves the whole list.
      DesktopWorkspace workspace;
      NoNotes notes;
      const auto check = checkContext(workspace, notes);
      VoiceActionsPage::Problems out;
      // Each action gets an entry under its id, also when nothing is wrong with it.
      for (const auto& a : actions) out[a.id] = VoiceActionRunner::problems(a, check);
      return out;
    };
    s.observe = [context, store](std::function<void()> changed) -> std::function<void()> {
      // The id returned by the store is kept in the closure handed back, which the page calls to
      // stop observing.
      const uint64_t id = store->observe(std::move(changed));
      return [context, store, id] {
        // The store goes with the delegate; the page may outlive neither.
        AppDelegate* d = context.delegate ? context.delegate() : nullptr;
        // The captured store is only compared as an address until the living delegate is shown to
        // own it; calling it first would touch freed memory once the delegate is gone.
        if (d && d->voiceActions() == store) store->removeObserver(id);
      };
    };
    // Examples the user can say: in the dictation's phrases, and the interface's when it reads in another.
    s.exampleLanguages = [defaults, delegate] {
      // The dictation language is read at each call, so a changed setting shows in the next
      // examples.
      return exampleTables(defaults->get(settings::kWhisperLanguage), delegate->launchLanguage());
    };
    // This copies the function set just above, so it has to come after that assignment.
    s.sheet.exampleLanguages = s.exampleLanguages;
    s.sheet.chooseApp = chooseApplication;
    s.sheet.chooseFolder = chooseFolder;
    s.sheet.chooseNotesFile = chooseNotesFile;
    // Checks a single target while it is being edited, with the same context as the list's check,
    // so the sheet and the list judge alike.
    s.sheet.targetProblem = [](const VoiceActionTarget& t) -> std::optional<std::string> {
      DesktopWorkspace workspace;
      NoNotes notes;
      const auto problem = VoiceActionRunner::problem(t, checkContext(workspace, notes));
      if (!problem) return std::nullopt;
      return problem->message();
    };
    // The alert belongs to the page, which exists only once its services are handed over.
    auto host = std::make_shared<QPointer<QWidget>>();
    // Switching an action on primes the one kind its first reminder or Spotify target needs.
    s.permissionNeeded = [context, host](PermissionKind kind) {
      AppVoiceActions* voice = context.voiceActions ? context.voiceActions() : nullptr;
      // `*host` is read when the callback runs, not when it is made: by then it holds the page, or
      // null if the page has been destroyed, because QPointer clears itself.
      primePermissions({kind}, reminderService(context), voice ? voice->spotify() : nullptr, *host);
    };
    // The services are moved into the page, so every callback must be set before this line. The
    // shared `host` is filled right after, which reaches the copy already inside
    // `permissionNeeded`.
    auto* page = new ui::VoiceActionsPane(std::move(s));
    *host = page;
    return page;
  });
}

}  // namespace dorvu::app
