#include "app/qt_shell.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include "ui/interface.h"
#include "ui/transcribe/transcribe_page.h"

namespace dorvu::app {

void QtMainLoop::post(std::function<void()> work) {
  // Queued to the application object, which lives on the main thread: safe from any thread.
  QMetaObject::invokeMethod(
      qApp, [work = std::move(work)] { work(); }, Qt::QueuedConnection);
}

void QtMainLoop::after(double seconds, std::function<void()> work) {
  if (seconds <= 0) return post(std::move(work));
  // Timers belong to the thread that starts them, so the timer itself is started on the main one.
  const int ms = static_cast<int>(seconds * 1000 + 0.5);
  post([ms, work = std::move(work)]() mutable { QTimer::singleShot(ms, qApp, std::move(work)); });
}

bool QtMainLoop::isCurrent() const { return qApp && QThread::currentThread() == qApp->thread(); }

int QtMainLoop::run() { return QApplication::exec(); }

void QtMainLoop::quit(int status) {
  post([status] { QCoreApplication::exit(status); });
}

// The menu bar goes on each main window as it is made.
void QtInterfaceShell::installMainMenu() {
  m_interface.mainWindow().setWindowDecorator([this](QWidget* window) { addMenuBar(window); });
}

void QtInterfaceShell::setUpStatusItem() {
  if (m_started) return;
  m_started = true;
  m_interface.start(/*showTray=*/true, /*showPill=*/false);
}

void QtInterfaceShell::makeFloatingPill() {
  setUpStatusItem();
  m_hasPill = true;
  m_interface.pill().present();
  // At rest it shows a reading aloud that goes on; the delegate gives it a dictation's face.
  syncPillToState(false, false);
}

void QtInterfaceShell::dropFloatingPill() {
  if (!m_hasPill) return;
  m_hasPill = false;
  m_interface.pill().dismissToast();
  m_interface.pill().hide();
}

void QtInterfaceShell::setPillAtTop(bool top) {
  m_interface.pill().setPresentation(top ? ui::PillPresentation::Notch : ui::PillPresentation::Floating);
}

void QtInterfaceShell::showPill() {
  if (m_hasPill) m_interface.pill().present();
}

void QtInterfaceShell::setPillHiddenForFullScreen(bool hidden) {
  if (!m_hasPill) return;
  m_fullScreenInFront = hidden;
  ui::PillWindow& pill = m_interface.pill();
  // At the top centre it stands where a notch pill would, which a full-screen window leaves in
  // sight.
  if (pill.presentation() == ui::PillPresentation::Notch) {
    pill.setAboveFullScreen(hidden);
    pill.bringForward();
    return;
  }
  if (hidden) return pill.hide();
  pill.setAboveFullScreen(false);
  pill.present();
}

void QtInterfaceShell::bringPillForward() {
  if (!m_hasPill) return;
  // A dictation's pill stays in sight over a full-screen window too.
  if (m_fullScreenInFront) m_interface.pill().setAboveFullScreen(true);
  m_interface.pill().bringForward();
}

void QtInterfaceShell::showToast(const Toast& toast) {
  if (!m_hasPill) return;
  if (toast.buttons.empty() && !toast.warning && !toast.notice && toast.symbol.empty() && toast.tag.empty()) {
    m_interface.pill().showToast(toast.title, toast.subtitle, toast.seconds);
    return;
  }
  ui::PillToastOptions options;
  options.title = toast.title;
  options.message = toast.subtitle;
  options.duration = toast.seconds;
  options.holds = toast.notice;
  options.tag = toast.tag;
  if (toast.notice) options.showsSymbol = false;
  if (toast.warning) options.tint = ui::Tint::of(ui::Swatch::clay);
  options.symbol = toast.symbol;
  for (const auto& b : toast.buttons) options.actions.push_back({b.title, b.isPrimary, b.run});
  m_interface.pill().showToast(std::move(options));
}

void QtInterfaceShell::dismissToast() {
  if (m_hasPill) m_interface.pill().dismissToast();
}

// Without the guide's wiring the home page stands in for it and counts as seen.
void QtInterfaceShell::showWelcomeGuide(bool permissionsOnly, std::function<void()> dismissed) {
  if (welcomeGuide) {
    welcomeGuide(permissionsOnly, std::move(dismissed));
    return;
  }
  m_interface.mainWindow().show(ui::SidebarItem::Home);
  if (dismissed) dismissed();
}

void QtInterfaceShell::openMainWindow(const std::string& page) {
  m_interface.mainWindow().show(ui::sidebarItemFromRaw(page).value_or(ui::SidebarItem::Home));
}

void QtInterfaceShell::openDictionary(const std::optional<std::string>& term) {
  m_interface.mainWindow().show(ui::SidebarItem::Dictionary, term);
}

// A transcript opens in its detail screen; without one, on the Transcribe page, which takes the
// pending one as its selection (a project filter that could hide it is cleared).
void QtInterfaceShell::showTranscript(const Uuid& id) {
  if (openTranscript) {
    openTranscript(id);
    return;
  }
  auto& window = m_interface.mainWindow();
  window.show(ui::SidebarItem::Transcribe);
  if (ui::NavigationState* nav = window.navigation()) {
    nav->pendingTranscript = id.str();
    nav->resetProjectFilter();
    nav->changed();
  }
}

void QtInterfaceShell::showNote(const std::string& id) {
  auto& window = m_interface.mainWindow();
  window.show(ui::SidebarItem::Notes);
  if (ui::NavigationState* nav = window.navigation()) {
    nav->pendingNoteHighlight = id;
    nav->changed();
  }
}

// The title is the alert's message and the text under it, as the other questions show theirs: a
// window title is cut short or hidden by many window managers.
void QtInterfaceShell::showAlert(const std::string& title, const std::string& text) {
  QMessageBox box(QMessageBox::Information, QStringLiteral("Dorvu"), QString::fromStdString(title));
  box.setInformativeText(QString::fromStdString(text));
  box.exec();
}

std::optional<InterfaceShell::ChosenFiles> QtInterfaceShell::chooseFilesToTranscribe() {
  // The Transcribe page's open panel, with its field for the names and words in the files.
  auto chosen = ui::chooseFilesToTranscribe(nullptr);
  if (!chosen) return std::nullopt;
  return ChosenFiles{std::move(chosen->first), std::move(chosen->second)};
}

bool QtInterfaceShell::confirmQuitDuringMeeting() {
  bringToFront();
  QMessageBox box;
  box.setIcon(QMessageBox::Warning);
  box.setText(QStringLiteral("A meeting is being recorded"));
  box.setInformativeText(QStringLiteral(
      "Quitting stops the recording. What was said is kept, and Dorvu writes it out the next time it opens."));
  QPushButton* stop = box.addButton(QStringLiteral("Stop and Quit"), QMessageBox::DestructiveRole);
  box.addButton(QMessageBox::Cancel);
  box.exec();
  return box.clickedButton() == stop;
}

}  // namespace dorvu::app
