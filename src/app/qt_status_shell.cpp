// The Qt shell's tray icon, status panel and window activation.
#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QSplitter>
#include <QTimer>
#include <QWidget>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_delegate.h"
#include "app/mail_handler.h"
#include "app/menu_bar.h"
#include "app/qt_shell.h"
#include "app/status_item.h"
#include "platform/desktop_apps.h"
#include "platform/interface_text.h"
#include "ui/interface.h"
#include "ui/kit/editing_commands.h"
#include "ui/kit/file_manager.h"
#include "ui/kit/interface_text.h"
#include "ui/main/login_item.h"
#include "ui/main/main_window.h"

namespace dorvu::app {

void QtInterfaceShell::setStatusIcon(StatusIconLook look) {
  switch (look) {
    case StatusIconLook::Plain: m_interface.setTrayLook(ui::TrayLook::Plain); break;
    case StatusIconLook::Blocked: m_interface.setTrayLook(ui::TrayLook::Blocked); break;
    case StatusIconLook::Recording: m_interface.setTrayLook(ui::TrayLook::Recording); break;
    case StatusIconLook::Pulsing: m_interface.setTrayLook(ui::TrayLook::Pulsing); break;
  }
}

void QtInterfaceShell::toggleStatusPanel() { m_interface.toggleStatusPanelAtTray(); }

bool QtInterfaceShell::statusPanelOpen() const { return m_interface.statusPanel().isOpen(); }

void QtInterfaceShell::refreshStatusPanel() { m_interface.refreshStatusPanel(); }

void QtInterfaceShell::refreshSidebarBadges() { m_interface.refreshSidebarBadges(); }

bool QtInterfaceShell::hasModalWindow() const { return QApplication::activeModalWidget() != nullptr; }

void QtInterfaceShell::bringModalWindowForward() {
  if (QWidget* modal = QApplication::activeModalWidget()) {
    modal->raise();
    modal->activateWindow();
  }
}

bool QtInterfaceShell::isActive() const { return QApplication::activeWindow() != nullptr; }

// The window manager decides over focus; raising and asking for activation is all a program
// may do (the pill and panels never take focus, so only real windows are asked).
void QtInterfaceShell::bringToFront() {
  if (QWidget* modal = QApplication::activeModalWidget()) {
    modal->raise();
    modal->activateWindow();
    return;
  }
  m_interface.mainWindow().bringToFront();
}

// The click log names keys as the stored shortcuts do: Super is Command, Alt is Option.
std::string QtInterfaceShell::heldModifierKeys() const {
  const Qt::KeyboardModifiers held = QGuiApplication::queryKeyboardModifiers();
  return heldKeysText(held & Qt::MetaModifier, held & Qt::AltModifier, held & Qt::ControlModifier,
                      held & Qt::ShiftModifier, false);
}

}  // namespace dorvu::app

namespace dorvu::app {

// The pill at the top centre follows the top of its screen; a floating pill stays where it is
// unless no screen shows it any more.
bool QtInterfaceShell::screenConfigurationChanged() { return m_hasPill && m_interface.pill().placeAgainForScreens(); }

void QtInterfaceShell::showPillState(const std::string& name, const std::optional<std::string>& app) {
  if (!m_hasPill) return;
  ui::PillWindow& pill = m_interface.pill();
  pill.present();
  const bool reading = name == "reading" || name == "reading-revealed" || name == "reading-paused";
  if (reading) {
    pill.setState(ui::PillState::Reading);
    pill.setReadingPaused(name == "reading-paused");
  } else if (name == "recording" || name == "session") {
    pill.setRecordingStart(std::chrono::steady_clock::now());
    if (app) pill.setRecordingApp(app);
    pill.setSessionCount(name == "session" ? std::optional<int>(3) : std::nullopt);
    pill.setState(ui::PillState::Recording);
  } else if (name == "processing") {
    pill.setProcessingLabel(i18nc("Pill: label while a dictation is transcribed", "Transcribing…"));
    pill.setState(ui::PillState::Processing);
  } else if (name == "revealed" || name == "revealed-menu") {
    // These reveal the tab of a notch; no screen here has one, so the pill keeps its face.
    return;
  } else {
    pill.setState(ui::PillState::Hover);
    return;
  }
  // A made-up voice, so that the mark moves as it would; it stops after two minutes.
  const double speed = reading ? 7 : 3, depth = reading ? 0.25 : 0.3;
  auto* timer = new QTimer(&pill);
  auto t = std::make_shared<double>(0);
  QObject::connect(timer, &QTimer::timeout, &pill, [timer, t, speed, depth, &pill] {
    *t += 0.05;
    pill.setLevel(0.35 + depth * std::sin(speed * *t));
    if (*t > 120) timer->deleteLater();
  });
  timer->start(50);
}

std::optional<std::pair<double, double>> QtInterfaceShell::measureLayout() {
  QWidget* window = m_interface.mainWindow().window();
  if (!window || !window->isVisible()) return std::nullopt;
  // Layouts squeeze what does not fit, so what the page needs is its minimum height, not its
  // frame: the split view's, else the first child's.
  QWidget* content = window->findChild<QSplitter*>();
  if (!content) content = window->findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
  if (!content) return std::nullopt;
  const int laidOut = std::max(content->height(), content->minimumSizeHint().height());
  return std::pair<double, double>(laidOut, window->height());
}

}  // namespace dorvu::app

namespace dorvu::app {

MailRoute QtInterfaceShell::chooseMailRoute(const std::string& title, const std::string& text,
                                            const std::optional<std::string>& handlerName) {
  QWidget* window = m_interface.mainWindow().window();
  QMessageBox box(window && window->isVisible() ? window : nullptr);
  box.setText(QString::fromStdString(title));
  box.setInformativeText(QString::fromStdString(text));
  QPushButton* gmail = box.addButton(ui::qi18nc("Alert button", "Open Gmail"), QMessageBox::AcceptRole);
  QPushButton* copy = box.addButton(ui::qi18nc("Alert button", "Copy Address"), QMessageBox::ActionRole);
  QPushButton* handler = nullptr;
  if (handlerName)
    // TRANSLATORS: %1 is the program that opens mail links ("Firefox").
    handler = box.addButton(ui::qi18nc("Alert button", "Open in %1", *handlerName), QMessageBox::ActionRole);
  box.addButton(QMessageBox::Cancel);
  box.exec();
  QAbstractButton* clicked = box.clickedButton();
  if (clicked == gmail) return MailRoute::Gmail;
  if (clicked == copy) return MailRoute::CopyAddress;
  if (handler && clicked == handler) return MailRoute::Handler;
  return MailRoute::Cancel;
}

void wireDesktopPorts(ShellPorts& ports) {
  ports.mailHandlers = [] { return lookUpMailHandlers(desktop::applicationFolders()); };
  ports.openURL = [](const std::string& url) {
    return QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode));
  };
  ports.copyText = [](const std::string& text) { QGuiApplication::clipboard()->setText(QString::fromStdString(text)); };
  ports.revealFile = [](const std::filesystem::path& file) { ui::revealInFileManager(file.string()); };
  ports.openLoginItemSettings = [] { return ui::openLoginItemsSettings(); };
}

}  // namespace dorvu::app

namespace dorvu::app {

namespace {

// The page in front with a step waiting, when Undo goes to it: the focused field's own typing
// comes first, as the field's undo would in a shared undo list.
ui::WindowUndo* pageUndo(QWidget* window) {
  if (ui::hasTypingToUndo(QApplication::focusWidget())) return nullptr;
  auto* view = dynamic_cast<ui::MainView*>(window);
  auto* page = view && view->pages() ? dynamic_cast<ui::WindowUndo*>(view->pages()->current()) : nullptr;
  return page && page->undoActionName() ? page : nullptr;
}

// A press on the menu bar would hand the focus to the window (which takes click focus for the
// sidebar's keys), and the field being typed in would lose its selection with it. While the
// pointer is over the bar the window takes no click focus, so that the Edit menu's commands reach
// the field as it was; a press that still moves the focus (one without the pointer's entry, as a
// synthetic click) gives it back.
class MenuBarFocusKeeper : public QObject {
 public:
  MenuBarFocusKeeper(QMenuBar* bar, QWidget* window) : QObject(bar), m_window(window) {
    bar->installEventFilter(this);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
      if (!m_window || now != m_window || !old || old->window() != m_window) return;
      m_takenFrom = old;
      // Only the press being delivered now gives it back.
      QTimer::singleShot(0, this, [this] { m_takenFrom = nullptr; });
    });
  }

  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Enter:
        if (m_window && !m_policy && (m_window->focusPolicy() & Qt::ClickFocus)) {
          m_policy = m_window->focusPolicy();
          m_window->setFocusPolicy(Qt::FocusPolicy(*m_policy & ~Qt::ClickFocus));
        }
        break;
      case QEvent::Leave:
      case QEvent::Hide:
        if (m_window && m_policy) m_window->setFocusPolicy(*m_policy);
        m_policy.reset();
        break;
      case QEvent::MouseButtonPress:
        if (m_takenFrom && QApplication::focusWidget() == m_window) m_takenFrom->setFocus(Qt::PopupFocusReason);
        m_takenFrom = nullptr;
        break;
      default: break;
    }
    return false;
  }

 private:
  QPointer<QWidget> m_window;
  QPointer<QWidget> m_takenFrom;
  std::optional<Qt::FocusPolicy> m_policy;
};

}  // namespace

void QtInterfaceShell::addMenuBar(QWidget* window) {
  if (!window->layout() || window->layout()->menuBar()) return;
  auto* bar = new QMenuBar(window);
  new MenuBarFocusKeeper(bar, window);
  // The menus of the last dictations and of modes go before Help and are built anew each time
  // they open.
  auto addLiveMenu = [this, bar, window](const QString& title, const std::function<Menu()>& build) {
    QMenu* list = bar->addMenu(title);
    QObject::connect(list, &QMenu::aboutToShow, window, [this, window, list, build] {
      // The last opening's submenus are children of the menu, which clearing does not end.
      for (QMenu* sub : list->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly)) sub->deleteLater();
      list->clear();
      fillQtMenu(list, build(), [this, window](const std::string& action, const std::string& object) {
        menuAction(window, action, object);
      });
    });
  };
  for (const Menu& menu : mainMenuBar()) {
    if (menu.title == i18nc("Menu item", "Help")) {
      if (dictationMenu) addLiveMenu(ui::qi18nc("Menu item", "Dictation"), dictationMenu);
      if (modeMenu) addLiveMenu(ui::qi18nc("Menu item", "Mode"), modeMenu);
    }
    QMenu* list = bar->addMenu(QString::fromStdString(menu.title.empty() ? "Dorvu" : menu.title));
    fillQtMenu(list, menu, [this, window](const std::string& action, const std::string& object) {
      menuAction(window, action, object);
    });
    // Undo says what it would undo ("Undo Delete Note"), and Redo is offered only while the
    // field in focus has typing to bring back; both are asked each time the menu opens.
    for (QAction* undo : list->actions()) {
      if (undo->data().toString() != QStringLiteral("undo:")) continue;
      QObject::connect(list, &QMenu::aboutToShow, undo, [window, undo, title = undo->text()] {
        const ui::WindowUndo* page = pageUndo(window);
        // TRANSLATORS: %1 is what the undo takes back ("Delete Note").
        undo->setText(page ? ui::qi18nc("Menu item", "Undo %1", *page->undoActionName()) : title);
      });
    }
    for (QAction* redo : list->actions()) {
      if (redo->data().toString() != QStringLiteral("redo:")) continue;
      QObject::connect(list, &QMenu::aboutToShow, redo,
                       [redo] { redo->setEnabled(ui::hasTypingToRedo(QApplication::focusWidget())); });
      // Closed, the menu leaves Ctrl+Shift+Z to reach whatever has the focus next.
      QObject::connect(list, &QMenu::aboutToHide, redo, [redo] { redo->setEnabled(true); });
    }
  }
  window->layout()->setMenuBar(bar);
}

namespace {

constexpr const char* kShownKeysProperty = "dorvuShownKeys";
constexpr const char* kHelpTagProperty = "dorvuHelpTag";

// A menu item that shows a global shortcut's keys after a tab, in the shortcut column: the
// toolkit's face of a menu item would give a screen reader the title and the keys run together
// as its name. Here the title is the name and the keys are its shortcut. (A real key sequence on
// the item would have the open menu answer the keys too, beside the desktop's key hook.) An item's
// help tag is its description here: the toolkit's face of a menu item gives a screen reader none.
class KeyedMenuItemAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
 public:
  KeyedMenuItemAccessible(QMenu* menu, QAction* action) : m_menu(menu), m_action(action) {}
  bool isValid() const override { return m_menu && m_action; }
  QObject* object() const override { return m_action; }
  QWindow* window() const override { return m_menu ? m_menu->windowHandle() : nullptr; }
  QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(m_menu.data()); }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QString text(QAccessible::Text t) const override {
    if (!isValid()) return {};
    const QString full = m_action->text();
    const qsizetype tab = full.indexOf(QLatin1Char('\t'));
    if (t == QAccessible::Name) {
      QString title = tab < 0 ? full : full.left(tab);
      return title.replace(QStringLiteral("&&"), QStringLiteral("&"));
    }
    if (t == QAccessible::Accelerator) return tab < 0 ? m_action->shortcut().toString() : full.mid(tab + 1);
    if (t == QAccessible::Description && m_action->property(kHelpTagProperty).toBool()) return m_action->toolTip();
    return {};
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override {
    if (!isValid()) return {};
    const QRect r = m_menu->actionGeometry(m_action);
    return QRect(m_menu->mapToGlobal(r.topLeft()), r.size());
  }
  QAccessible::Role role() const override { return QAccessible::MenuItem; }
  QAccessible::State state() const override {
    QAccessible::State s;
    if (!isValid()) return s;
    s.focusable = true;
    if (!m_action->isEnabled()) s.disabled = true;
    if (!m_action->isVisible() || !m_menu->isVisible()) s.invisible = true;
    if (m_menu->activeAction() == m_action) s.focused = true;
    if (m_action->isCheckable()) {
      s.checkable = true;
      s.checked = m_action->isChecked();
    }
    return s;
  }
  void* interface_cast(QAccessible::InterfaceType t) override {
    return t == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
  }
  QStringList actionNames() const override { return {pressAction()}; }
  void doAction(const QString& name) override {
    if (name != pressAction() || !isValid() || !m_action->isEnabled()) return;
    m_menu->setActiveAction(m_action);
    m_action->activate(QAction::Trigger);
  }
  QStringList keyBindingsForAction(const QString& name) const override {
    const QString keys = text(QAccessible::Accelerator);
    return name == pressAction() && !keys.isEmpty() ? QStringList{keys} : QStringList{};
  }

 private:
  QPointer<QMenu> m_menu;
  QPointer<QAction> m_action;
};

QAccessibleInterface* keyedMenuItemFactory(const QString& className, QObject* object) {
  if (className != QLatin1String("QAction") || !object ||
      !(object->property(kShownKeysProperty).toBool() || object->property(kHelpTagProperty).toBool()))
    return nullptr;
  auto* action = static_cast<QAction*>(object);
  auto* menu = qobject_cast<QMenu*>(action->parent());
  return menu ? new KeyedMenuItemAccessible(menu, action) : nullptr;
}

}  // namespace

void fillQtMenu(QMenu* list, const Menu& menu, std::function<void(const std::string&, const std::string&)> chosen) {
  list->setToolTipsVisible(true);
  for (const MenuItem& item : menu.items) {
    // The system's services menu has no counterpart here.
    if (item.action == "services") continue;
    if (item.separator()) {
      // With the services menu left out, its two separators would stand side by side; a
      // screen reader names each.
      if (!list->actions().isEmpty() && !list->actions().back()->isSeparator()) list->addSeparator();
      continue;
    }
    // A title is shown as written (a dictation's "&" is no mnemonic); after a tab, the keys of
    // the global shortcut that does the same.
    QString title = QString::fromStdString(item.title).replace(QLatin1Char('&'), QStringLiteral("&&"));
    if (!item.shortcutText.empty()) title += QLatin1Char('\t') + QString::fromStdString(item.shortcutText);
    if (!item.submenu.empty()) {
      QMenu* sub = list->addMenu(title);
      sub->setEnabled(item.enabled);
      fillQtMenu(sub, Menu{item.title, item.submenu}, chosen);
      continue;
    }
    // Marked before it joins the menu, whose screen-reader face may be asked for at once.
    auto* entry = new QAction(title, list);
    if (!item.shortcutText.empty() || !item.tooltip.empty()) {
      static const bool installed = [] {
        QAccessible::installFactory(keyedMenuItemFactory);
        return true;
      }();
      (void)installed;
      if (!item.shortcutText.empty()) entry->setProperty(kShownKeysProperty, true);
      if (!item.tooltip.empty()) entry->setProperty(kHelpTagProperty, true);
    }
    list->addAction(entry);
    entry->setData(QString::fromStdString(item.action));
    entry->setEnabled(item.enabled);
    if (item.checked) {
      entry->setCheckable(true);
      entry->setChecked(true);
    }
    if (item.dot) {
      // A white ring around the mode's colour, so the dot reads on light and dark menus alike.
      QPixmap dot(24, 24);
      dot.setDevicePixelRatio(2);
      dot.fill(Qt::transparent);
      QPainter p(&dot);
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(Qt::NoPen);
      p.setBrush(Qt::white);
      p.drawEllipse(QRectF(0.5, 0.5, 11, 11));
      // A pale accent is darkened on a light menu, a dark one lightened on a dark menu.
      const bool dark = list->palette().color(QPalette::Window).lightnessF() < 0.5;
      const AccentColor c = legibleDotColor(*item.dot, dark);
      p.setBrush(QColor::fromRgbF(float(c.red), float(c.green), float(c.blue)));
      p.drawEllipse(QRectF(2, 2, 8, 8));
      p.end();
      entry->setIcon(QIcon(dot));
    }
    if (!item.key.empty())
      entry->setShortcut(QKeySequence(QStringLiteral("Ctrl+") + (item.shift ? QStringLiteral("Shift+") : QString()) +
                                      QString::fromStdString(item.key).toUpper()));
    if (!item.tooltip.empty()) entry->setToolTip(QString::fromStdString(item.tooltip));
    QObject::connect(entry, &QAction::triggered, list, [chosen, action = item.action, object = item.representedObject] {
      if (chosen) chosen(action, object);
    });
  }
}

void QtInterfaceShell::addMenuWords() {
  // The editing commands go to the focused text field, as a responder chain would send them.
  static const std::pair<const char*, const char*> kEditing[] = {{"undo:", "undo"},   {"redo:", "redo"},
                                                                 {"cut:", "cut"},     {"copy:", "copy"},
                                                                 {"paste:", "paste"}, {"selectAll:", "selectAll"}};
  for (const auto& [name, command] : kEditing)
    m_menuWords.on({name}, [undo = std::string_view(name) == "undo:", command](QWidget* window) {
      // Undo takes back the page's own step when the focused field has no typing of its own.
      if (ui::WindowUndo* page = undo ? pageUndo(window) : nullptr) return void(page->undo());
      ui::performEditingCommand(QApplication::focusWidget(), command);
    });
  m_menuWords.on({"performClose:"}, [](QWidget* window) { window->close(); });
  m_menuWords.on({"hide:"}, [](QWidget* window) { window->hide(); });
  m_menuWords.on({"orderFrontStandardAboutPanel:"}, [](QWidget* window) {
    QMessageBox::about(
        // TRANSLATORS: %1 is the version number.
        window, ui::qi18nc("Window title", "About Dorvu"),
        ui::qi18nc("About box", "Dorvu %1\nDictation and transcription on this computer.", DORVU_VERSION));
  });
}

std::string interfaceAction(const std::string& action, const std::string& object) {
  if (action == "goToPage:") return "open:" + object;
  if (action == "terminate:") return "quit";
  // The modes' items name their mode after the action ("setCustomMode:<id>"), a recent
  // dictation's item its text.
  if (action == "setCustomMode:" || action == "setBuiltInMode:" || action == "copyRecentEntry:") return action + object;
  return action;
}

void QtInterfaceShell::menuAction(QWidget* window, const std::string& action, const std::string& object) {
  if (m_menuWords.perform(action, window)) return;
  m_interface.perform(interfaceAction(action, object));
}

}  // namespace dorvu::app

namespace dorvu::app {

void QtInterfaceShell::syncPillToState(bool recording, bool processing) {
  if (!m_hasPill) return;
  ui::PillWindow& pill = m_interface.pill();
  if (recording) pill.setState(ui::PillState::Recording);
  else if (processing) pill.setState(ui::PillState::Processing);
  else if (const auto paused = readingAloud ? readingAloud() : std::nullopt) {
    // At rest the pill keeps the controls of a reading that goes on.
    pill.setState(ui::PillState::Reading);
    pill.setReadingPaused(*paused);
  }
}

}  // namespace dorvu::app
