/*
 * Connects the main window's pages to the running application. The parts are looked up through the
 * context's functions at each call, so a page copes with one that isn't there yet. The history
 * mirror and its actions are built on the first request that finds both stores, and live in a
 * state that all copies of a context share. They form a chain, store, source, bridge, actions, in
 * which each refers to the one before, so they are taken down from the far end. end() has to run
 * while the store still exists.
 */
#include "app/page_context.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

#include "app/app_delegate.h"
#include "app/file_panel.h"
#include "dictionary/dictionary_store.h"
#include "storage/history_store.h"
#include "ui/engines/notes_offer_views.h"
#include "ui/kit/file_manager.h"
#include "ui/home/history_bridge.h"
#include "ui/home/history_list_model.h"
#include "ui/home/locale_text.h"
#include "ui/interface.h"
#include "ui/kit/components.h"
#include "ui/kit/interface_text.h"
#include "ui/kit/theme.h"

namespace dorvu::app {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The application's history store as the pages see it.
class StoreHistorySource final : public ui::HistorySource {
 public:
  explicit StoreHistorySource(HistoryStore& store) : m_store(store) {}
  const std::vector<HistoryEntry>& entries() const override { return m_store.entries(); }
  void removeEntries(const std::string& id) override { m_store.removeEntries(id); }
  void restore(const HistoryEntry& entry) override { m_store.restore(entry); }
  void clearAll() override { m_store.clear(); }
  // The folder that holds the history file, worked out from the store's own path.
  std::filesystem::path supportFolder() const override { return m_store.fileURL().parent_path(); }
  std::optional<std::string> unsavedCause() const override { return m_store.unsavedCause(); }

 private:
  HistoryStore& m_store;
};

// Asked each time a dialog opens, so it belongs to the window in use then; null when no window of
// the program is active, which gives a dialog without a parent.
QWidget* dialogParent() { return QApplication::activeWindow(); }

// Blocks until answered. Only a click on Clear, or Enter since it is the default button, returns
// true; Cancel and closing the box return false.
bool askToClear(const std::string& title, const std::string& message) {
  QMessageBox box(dialogParent());
  box.setIcon(QMessageBox::Warning);
  box.setText(qs(title));
  box.setInformativeText(qs(message));
  QPushButton* clear = box.addButton(ui::qi18nc("Alert button", "Clear"), QMessageBox::AcceptRole);
  box.addButton(ui::qi18nc("Alert button", "Cancel"), QMessageBox::RejectRole);
  box.setDefaultButton(clear);
  box.exec();
  return box.clickedButton() == clear;
}

// The save panel of the export: not modal, the answer comes later.
void exportPanel(const ui::HistoryExportPanel& panel, std::function<void(std::optional<std::filesystem::path>)> done) {
  // Made on the heap because the function returns while the panel is still open.
  auto* dialog = new QFileDialog(dialogParent(), qs(panel.title));
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setLabelText(QFileDialog::FileName, ui::qi18nc("Save panel: label of the file name", "Save as:"));
  const QString markdown = ui::qi18nc("File dialog: file type", "Markdown (*.md)");
  dialog->setNameFilters({ui::qi18nc("File dialog: file type", "Comma-separated text (*.csv)"), markdown});
  // Markdown stands second in the list but is chosen at first. The same string serves both calls,
  // since selectNameFilter needs a filter that is in the list.
  dialog->selectNameFilter(markdown);
  dialog->setDirectory(QDir::homePath());
  dialog->selectFile(qs(panel.proposedName));
  dialog->setToolTip(qs(panel.message));
  openFilePanel(dialog, std::move(done));
}

}  // namespace

// The order of the fields counts: members are destroyed from the last to the first, so the actions
// go before the bridge and the bridge before its source.
struct PageContext::Shared {
  HistoryStore* store = nullptr;
  std::unique_ptr<StoreHistorySource> source;
  std::unique_ptr<ui::HistoryBridge> bridge;
  std::unique_ptr<ui::HistoryListActions> actions;
};

// Defined here, where Shared is complete; the header only declares it. Copying a context copies
// the pointer, so the pages meet the same mirror.
std::shared_ptr<PageContext::Shared> PageContext::makeShared() { return std::make_shared<Shared>(); }

void PageContext::perform(const std::string& action) const {
  // Does nothing when the function isn't set or gives null.
  if (auto* k = kit ? kit() : nullptr) k->perform(action);
}

ui::InterfaceLocale PageContext::locale() const {
  AppDelegate* d = delegate ? delegate() : nullptr;
  // US English stands in while there is no delegate to ask.
  return d ? d->pageLocale() : ui::InterfaceLocale::EnglishUS;
}

void PageContext::openURL(const std::string& url) const {
  // The result is not checked: a link that cannot be opened is not reported.
  QDesktopServices::openUrl(QUrl(qs(url), QUrl::StrictMode));
}

// Returns null until both stores are there, so callers must check. The pointer stays owned by the
// shared state and is void after end() or after a change of store.
ui::HistoryBridge* PageContext::bridge() const {
  AppDelegate* d = delegate ? delegate() : nullptr;
  HistoryStore* store = d ? d->history() : nullptr;
  DictionaryStore* dictionary = d ? d->dictionary() : nullptr;
  if (!store || !dictionary) return nullptr;
  // The usual way out: the mirror is reused as long as the delegate gives the same store.
  if (shared->bridge && shared->store == store) return shared->bridge.get();
  // A different store needs a new chain. The old actions and bridge go first, because replacing
  // the source below destroys the object the old bridge refers to.
  shared->actions.reset();
  shared->bridge.reset();
  shared->store = store;
  shared->source = std::make_unique<StoreHistorySource>(*store);
  shared->bridge = std::make_unique<ui::HistoryBridge>(
      ui::HistoryBridge::Deps{*shared->source, *dictionary, NotificationCenter::defaultCenter(), main,
                              [] { return ui::Theme::shared().reducesMotion(); }});
  // The actions ask, save and alert through these functions, which keeps the dialogs here.
  ui::HistoryListActions::Services s;
  s.confirmDeletion = [](const std::string& title, const std::string& message) {
    return ui::confirmDeletion(qs(title), qs(message), dialogParent());
  };
  s.confirmClear = askToClear;
  s.savePanel = exportPanel;
  s.alert = [](const std::string& title, const std::string& message) {
    QMessageBox box(dialogParent());
    box.setText(qs(title));
    box.setInformativeText(qs(message));
    box.exec();
  };
  s.reveal = [](const std::filesystem::path& folder) { ui::revealInFileManager(folder.string()); };
  s.copyText = [](const std::string& text) { QGuiApplication::clipboard()->setText(qs(text)); };
  // Captures a copy of the context, so the page's own one may be gone when it is called. The copy
  // also holds the shared state, which owns the actions; end() lets go of both by dropping the
  // actions.
  s.locale = [context = *this] { return context.locale(); };
  shared->actions = std::make_unique<ui::HistoryListActions>(*shared->bridge, std::move(s));
  return shared->bridge.get();
}

// Resets what uses before what is used. A second call does no harm, and clearing the store pointer
// keeps bridge() from taking a later store for the old one.
void PageContext::end() const {
  shared->actions.reset();
  shared->bridge.reset();
  shared->source.reset();
  shared->store = nullptr;
}

// bridge() must run first, since it is what makes the actions; they are null exactly when it is.
ui::HistoryListActions* PageContext::historyActions() const { return bridge() ? shared->actions.get() : nullptr; }

}  // namespace dorvu::app
