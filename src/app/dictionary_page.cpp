// The Dictionary page of the main window, with the application's dictionary actions behind its
// export and import.
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>

#include "app/app_delegate.h"
#include "app/file_panel.h"
#include "app/page_context.h"
#include "app/setting_keys.h"
#include "dictionary/dictation_rules.h"
#include "dictionary/dictionary_actions.h"
#include "dictionary/dictionary_csv.h"
#include "dictionary/dictionary_store.h"
#include "dictionary/everyday_words.h"
#include "dictionary/ledger_suggestions.h"
#include "dictionary/setting_keys.h"
#include "dictionary/vocabulary_spelling.h"
#include "engines/model_locations.h"
#include "engines/speech_model.h"
#include "engines/transcriber.h"
#include "modes/developer_hooks.h"
#include "platform/atomic_file.h"
#include "platform/interface_text.h"
#include "platform/serial_queue.h"
#include "platform/spelling/spell_checker.h"
#include "platform/user_defaults.h"
#include "storage/dorvu_logger.h"
#include "storage/history_store.h"
#include "storage/setting_keys.h"
#include "transcripts/dictionary_export.h"
#include "ui/dictionary/dictionary_pane.h"
#include "ui/interface.h"
#include "ui/kit/file_dialog_message.h"
#include "ui/kit/interface_text.h"
#include "ui/main/page_registry.h"

namespace dorvu::app {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Made at the first call and kept until the program ends, so every page shares one checker and its
// address stays valid for the services that hold it.
platform::SpellChecker& spellChecker() {
  static platform::HunspellSpellChecker checker;
  return checker;
}

// The patterns in parentheses are what the dialog filters by, so a translation has to keep them
// unchanged.
QString filterOf(DictionaryFileKind kind) {
  switch (kind) {
    case DictionaryFileKind::Json: return ui::qi18nc("File dialog: file type", "JSON (*.json)");
    case DictionaryFileKind::CommaSeparatedText:
      return ui::qi18nc("File dialog: file type", "Comma-separated text (*.csv)");
    case DictionaryFileKind::TabSeparatedText:
      return ui::qi18nc("File dialog: file type", "Tab-separated text (*.tsv *.tab)");
    case DictionaryFileKind::PlainText: return ui::qi18nc("File dialog: file type", "Text (*.txt)");
    case DictionaryFileKind::PropertyList: return ui::qi18nc("File dialog: file type", "Property list (*.plist)");
  }
  return {};
}

// Opens a file panel without blocking; the completion gets the file or none.
void beginPanel(bool save, const QString& title, const QString& name, const std::vector<DictionaryFileKind>& kinds,
                std::function<void(std::optional<std::filesystem::path>)> done, const QString& message = {}) {
  // On the heap, because this function returns while the panel is still open. Without an active
  // window the parent is null and the panel stands alone.
  auto* dialog = new QFileDialog(QApplication::activeWindow(), title);
  ui::setFileDialogMessage(dialog, message);
  dialog->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog->setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  QStringList filters;
  for (auto kind : kinds) filters << filterOf(kind);
  // For opening, one filter with all the supported types comes first, so a file of any kind is
  // visible without changing the type. A save panel offers only the kinds it was given.
  if (!save)
    filters.prepend(ui::qi18nc("File dialog: file type", "Dictionary files (*.json *.csv *.tsv *.tab *.txt *.plist)"));
  dialog->setNameFilters(filters);
  dialog->setDirectory(QDir::homePath());
  if (!name.isEmpty()) dialog->selectFile(name);
  openFilePanel(dialog, std::move(done));
}

void showAlert(const std::string& title, const std::string& text, bool warning) {
  QMessageBox box(QApplication::activeWindow());
  box.setIcon(warning ? QMessageBox::Warning : QMessageBox::Information);
  box.setText(qs(title));
  box.setInformativeText(qs(text));
  // Blocks the caller until the box is closed, while the event loop keeps running; that is why the
  // box can live on the stack.
  box.exec();
}

// The actions of the whole dictionary: export and import, kept for the run.
struct DictionaryWiring {
  // Declared before `actions`, which is handed this queue: members are destroyed in reverse order,
  // so the queue outlasts its user.
  SerialQueue worker{"app.dorvu.dictionary.import"};
  std::unique_ptr<DictionaryActions> actions;
  // Not owned. It records which store `actions` was made for, so that dictionaryActions notices
  // another one.
  DictionaryStore* store = nullptr;
};

}  // namespace

void exportDictionaryCSV(const std::vector<DictionaryEntry>& entries, DorvuLogger& log) {
  // The file is made before the panel opens, from the entries as they are now.
  const std::string text = DictionaryCSV::text(entries);
  // Counted only for the log line, from the same entries as the text, so the number matches the
  // file even if the dictionary changes while the panel is open.
  const size_t rows = DictionaryCSV::rows(entries, brandSoundalikeWords()).size();
  beginPanel(
      true, ui::qi18nc("Save panel title", "Export Dictionary as CSV"), QStringLiteral("Dorvu dictionary.csv"),
      {DictionaryFileKind::CommaSeparatedText},
      [text, rows, &log](std::optional<std::filesystem::path> file) {
        // A dismissed panel is no failure: nothing is written, logged or shown.
        if (!file) return;
        if (auto written = writeFileAtomically(*file, text); !written) {
          log.error("Dictionary CSV export failed: " + written.error().message);
          showAlert(i18nc("Alert title", "Couldn't export"), written.error().message, true);
          return;
        }
        log.info("Dictionary exported as CSV (" + std::to_string(rows) + " rows)");
      },
      ui::qi18nc("Save panel message",
                 "Opens in LibreOffice Calc or another spreadsheet, and other dictation apps can import it."));
}

void exportDictionaryForPhone(const std::vector<DictionaryEntry>& entries, const std::string& version) {
  // The file is fixed when the panel opens: what is written is the dictionary the user chose to export.
  const auto exportedAt = std::chrono::system_clock::now();
  auto* dialog =
      new QFileDialog(QApplication::activeWindow(), ui::qi18nc("Save panel title", "Export Dictionary for iPhone"));
  ui::setFileDialogMessage(
      dialog, ui::qi18nc("Save panel message", "Open the file on your phone to use the same words in Dorvu there."));
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  dialog->setNameFilters({ui::qi18nc("File dialog: file type", "Dorvu dictionary (*.dorvudict)")});
  // Completes a name typed without an ending: "words" is saved as "words.dorvudict".
  dialog->setDefaultSuffix(QStringLiteral("dorvudict"));
  dialog->setDirectory(QDir::homePath());
  dialog->selectFile(QString::fromUtf8(transcripts::DictionaryExport::kFileName));
  openFilePanel(dialog, [entries, version, exportedAt](std::optional<std::filesystem::path> file) {
    if (!file) return;
    // The export logs its outcome; the user hears of a failure.
    if (auto written = transcripts::DictionaryExport::write(*file, entries, version, exportedAt); !written)
      showAlert(i18nc("Alert title", "Couldn't export"), written.error().message, true);
  });
}

namespace {

// Gives the actions kept in `w`, making them at the first call and again when the store is a
// different object. The result belongs to `w`, so callers must keep the wiring alive for as long
// as they use the pointer.
DictionaryActions* dictionaryActions(const PageContext& c, DictionaryWiring& w, DictionaryStore& store) {
  if (w.actions && w.store == &store) return w.actions.get();
  DictionaryActions::Services s;
  s.beginSavePanel = [](const DictionarySavePanel& p, DictionaryActions::PanelCompletion done) {
    beginPanel(true, qs(p.title), qs(p.suggestedFileName), p.allowedKinds, std::move(done));
  };
  s.beginOpenPanel = [](const DictionaryOpenPanel& p, DictionaryActions::PanelCompletion done) {
    beginPanel(false, qs(p.title), {}, p.allowedKinds, std::move(done));
  };
  s.runAlert = [](const DictionaryAlert& a) {
    showAlert(a.title, a.informativeText, a.style == DictionaryAlert::Style::Warning);
  };
  // The context is captured by value, because these callbacks outlive the call that made them. The
  // interface is looked up at each toast; while there is none, the toast is dropped.
  s.showToast = [c](const std::string& title, const std::optional<std::string>& detail, double seconds) {
    if (ui::Interface* kit = c.kit ? c.kit() : nullptr) kit->pill().showToast(title, detail.value_or(""), seconds);
  };
  s.showNotice = [c](const std::string& title, const std::string& detail) {
    if (AppDelegate* d = c.delegate ? c.delegate() : nullptr) d->showNotice(title, detail);
  };
  s.openDictionary = [c](const std::optional<std::string>& term) {
    // The delegate is preferred; the main window is opened directly only when there is no
    // delegate.
    if (AppDelegate* d = c.delegate ? c.delegate() : nullptr) d->openDictionary(term);
    else if (ui::Interface* kit = c.kit ? c.kit() : nullptr) kit->mainWindow().show(ui::SidebarItem::Dictionary, term);
  };
  w.store = &store;
  // Replaces any actions made for an earlier store, and pointers handed out for those are invalid
  // from here on.
  w.actions =
      std::make_unique<DictionaryActions>(store, c.log, std::move(s), DictionaryActions::Queues{c.main, w.worker});
  return w.actions.get();
}

// Joins the dictation language with the system's preferred languages. Both are read at each call,
// so a changed setting counts at the next check.
std::vector<std::string> checkLanguages(const UserDefaults& defaults) {
  return VocabularySpelling::checkLanguages(engines::dictationLanguage(defaults), systemPreferredLanguages());
}

}  // namespace

std::function<void(std::optional<std::string> selection)> dictionaryQuickAdd(const PageContext& context) {
  // Shared by all copies of the returned function, so the actions are made once and not for every
  // selection. The Dictionary page has a wiring of its own.
  auto wiring = std::make_shared<DictionaryWiring>();
  return [context, wiring](std::optional<std::string> selection) {
    // Looked up when the function is used, so it can be created before the dictionary exists.
    // Without a delegate or a store the call does nothing.
    AppDelegate* d = context.delegate ? context.delegate() : nullptr;
    DictionaryStore* store = d ? d->dictionary() : nullptr;
    if (!store) return;
    dictionaryActions(context, *wiring, *store)->quickAddSelectionToDictionary(selection);
  };
}

void registerDictionaryPage(ui::PageRegistry& pages, const PageContext& context) {
  auto wiring = std::make_shared<DictionaryWiring>();
  // The function given here builds the page when the registry calls it, not at registration, and
  // returns null while there is no dictionary to show.
  pages.add(ui::SidebarItem::Dictionary, [context, wiring](ui::NavigationState& nav) -> QWidget* {
    AppDelegate* d = context.delegate ? context.delegate() : nullptr;
    DictionaryStore* store = d ? d->dictionary() : nullptr;
    if (!store) return nullptr;
    // The callbacks below keep this reference, so the settings have to outlive the page.
    UserDefaults& defaults = context.defaults;
    ui::DictionaryServices s;
    s.store = store;
    s.checker = &spellChecker();
    // The page's window on the vocabulary ledger lives as long as the page.
    std::shared_ptr<LedgerSuggestions> ledger;
    if (VocabularyCandidates* vocabulary = d->vocabulary()) {
      ledger = std::make_shared<LedgerSuggestions>(*vocabulary);
      // The services hold only a plain pointer; `ledger` is the owner and has to stay alive until
      // the page is gone. Without a vocabulary the pointer is left as it was.
      s.ledger = ledger.get();
    }
    // Built anew at each call, so that new terms and a changed language are taken into account.
    s.suggestionContext = [store, &defaults] {
      SuggestionContext c;
      const std::string language = engines::dictationLanguage(defaults);
      c.knownTerms = store->knownTerms(language);
      c.languages = checkLanguages(defaults);
      for (const auto& l : c.languages) {
        // Probe words go by the two-letter language code: "en-US" and "en-GB" both fill the entry
        // "en". A language without a probe word simply gets no entry.
        const std::string prefix = l.substr(0, 2);
        if (auto word = VocabularySpelling::probeWord(prefix)) c.probeWords[prefix] = std::string(*word);
      }
      return c;
    };
    // Reads the chosen model at each call, so the page follows a change in the settings. A name
    // that matches no known model gives nothing, and both callbacks that use this pass that on.
    auto family = [&defaults]() -> std::optional<engines::WhisperModel::ModelFamily> {
      const auto model = engines::WhisperModel::find(defaults.get(settings::kWhisperModel));
      if (!model) return std::nullopt;
      return model->family;
    };
    // Translates the engine's families into the dictionary's own type. A family added to the
    // engine needs a case here, or the page gets none for it.
    s.modelFamily = [family]() -> std::optional<DictionaryHearingNote::ModelFamily> {
      using F = engines::WhisperModel::ModelFamily;
      using H = DictionaryHearingNote::ModelFamily;
      const auto f = family();
      if (!f) return std::nullopt;
      switch (*f) {
        case F::Kb: return H::Kb;
        // A whisper.cpp file put in by hand hears the dictionary's hint as the KB models do.
        case F::WhisperCpp: return H::Kb;
        case F::Nb: return H::Nb;
        case F::Revovuvavo: return H::Revovuvavo;
        case F::Ultra: return H::Ultra;
      }
      return std::nullopt;
    };
    s.termsLeftOutOfHint = [family, store, &defaults]() -> std::optional<int> {
      const auto f = family();
      using F = engines::WhisperModel::ModelFamily;
      // Only these three families get a number. The others return nothing rather than 0, since 0
      // would say that every term found room in the hint.
      if (!f || (*f != F::Kb && *f != F::Nb && *f != F::WhisperCpp)) return std::nullopt;
      return engines::Transcriber::hintTerms(store->entries(), engines::dictationLanguage(defaults)).second;
    };
    // The buttons below keep this plain pointer. The wiring that owns the actions is held by the
    // registered function, not by the page, so it also serves a page made later for the same
    // store.
    DictionaryActions* actions = dictionaryActions(context, *wiring, *store);
    s.exportJSON = [actions] { actions->exportDictionary(); };
    s.importFile = [actions] { actions->importDictionary(); };
    // The entries are read at the click, not when the page is built, so the export has the latest
    // changes.
    s.exportCSV = [store, log = &context.log] { exportDictionaryCSV(store->entries(), *log); };
    s.exportForPhone = [store] { exportDictionaryForPhone(store->entries(), DORVU_VERSION); };
    s.bundledTermsEnabled = [&defaults] { return bundledITDictionaryEnabled(defaults); };
    s.setBundledTermsEnabled = [&defaults](bool on) { defaults.put(settings::kBundledITDictionaryEnabled, on); };
    s.editorDeps = [&defaults] {
      EntryEditor::Deps deps;
      deps.isEverydayWord = [](const std::string& lower, const std::vector<std::string>& languages) {
        return isEverydayWord(lower, languages);
      };
      deps.spellCheckLanguages = [&defaults] { return checkLanguages(defaults); };
      return deps;
    };
    // Without a history the callback stays unset, so the page has no source for these suggestions.
    if (HistoryStore* history = d->history())
      s.historySuggestions = [history, &defaults]() -> std::unique_ptr<HistorySpellingSuggestions> {
        // The suggestions get a function for the languages, not a finished list, so they can ask
        // again later.
        return std::make_unique<HistorySpellingSuggestions>(
            HistorySpellingSuggestions::Deps{HistorySpellingSuggestions::viewOf(*history),
                                             [&defaults] { return checkLanguages(defaults); }, everydayWords().test()});
      };
    s.takeDebugEditTerm = [&defaults]() -> std::optional<std::string> {
      // Permission is tested first, so without it the setting is neither read nor removed.
      if (!DeveloperHooks::allowed() || !defaults.contains(settings::kDebugEditDictionaryTerm)) return std::nullopt;
      std::string term = defaults.get(settings::kDebugEditDictionaryTerm);
      // Removed as soon as it is read, so the term is handed out once and the editor does not open
      // again with the next page.
      defaults.remove(settings::kDebugEditDictionaryTerm);
      return term;
    };
    s.reducedMotion = [] { return ui::Theme::shared().reducesMotion(); };
    s.now = [] { return std::chrono::system_clock::now(); };
    s.notifications = &NotificationCenter::defaultCenter();
    auto* page = new ui::DictionaryPane(std::move(s), &nav);
    // The ledger's window goes with the page.
    QObject::connect(page, &QObject::destroyed, [ledger] {});
    return page;
  });
}

}  // namespace dorvu::app
