#include "app/qt_shell.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <deque>
#include <mutex>

#include "ui/interface.h"
#include "ui/kit/interface_text.h"
#include "ui/transcribe/transcribe_page.h"

namespace dorvu::app {

namespace {

// The work handed to the main thread waits in a queue under a lock of ours, and Qt's event only
// wakes the main thread to take the next: the thread sanitizer cannot see the lock of Qt's event
// queue, and would take every handed closure for a race with the thread that made it.
class HandedWork final : public QObject {
 public:
  // Queues the work and wakes the main thread; once closed, the work is dropped instead, on the
  // caller's thread and outside the lock, since what it holds may hand work over as it goes.
  void hand(std::function<void()> work) {
    std::function<void()> dropped;
    {
      std::lock_guard lock(m_mutex);
      if (m_closed) {
        dropped = std::move(work);
      } else {
        m_work.push_back(std::move(work));
        // Inside the lock: close() cannot take the toolkit down between the check and the wake.
        QCoreApplication::postEvent(this, QEvent(QEvent::User).clone());
      }
    }
  }
  void close() {
    std::deque<std::function<void()>> left;
    {
      std::lock_guard lock(m_mutex);
      m_closed = true;
      left.swap(m_work);
    }
  }

 protected:
  bool event(QEvent* event) override {
    // Only the wake events take work: another event Qt sends the object must not run it early.
    if (event->type() != QEvent::User) return QObject::event(event);
    std::function<void()> next;
    {
      std::lock_guard lock(m_mutex);
      if (m_work.empty()) return QObject::event(event);
      next = std::move(m_work.front());
      m_work.pop_front();
    }
    next();
    return true;
  }

 private:
  std::mutex m_mutex;
  std::deque<std::function<void()>> m_work;
  bool m_closed = false;
};

HandedWork& handedWork() {
  // Never deleted: a worker may hand work over while the program quits.
  static HandedWork* const work = [] {
    auto* made = new HandedWork;
    made->moveToThread(qApp->thread());
    return made;
  }();
  return *work;
}

}  // namespace

// The queue is made here, on the main thread, before any worker can hand work over.
QtMainLoop::QtMainLoop() { handedWork(); }

void QtMainLoop::post(std::function<void()> work) {
  // One event for each piece of work, in the order they came: safe from any thread. The event is
  // made inside Qt, as Qt's own are, since the application's event filters read it before the
  // queue's lock is taken.
  handedWork().hand(std::move(work));
}

void QtMainLoop::closeForQuit() { handedWork().close(); }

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
  box.setText(ui::qi18nc("Alert title", "A meeting is being recorded"));
  box.setInformativeText(ui::qi18nc(
      "Alert text",
      "Quitting stops the recording. What was said is kept, and Dorvu writes it out the next time it opens."));
  QPushButton* stop = box.addButton(ui::qi18nc("Alert button", "Stop and Quit"), QMessageBox::DestructiveRole);
  box.addButton(QMessageBox::Cancel);
  box.exec();
  return box.clickedButton() == stop;
}

}  // namespace dorvu::app
