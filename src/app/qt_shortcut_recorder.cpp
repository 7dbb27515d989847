// The key recorder and the two-button question of the shortcut dialogs.
#include "app/qt_shortcut_recorder.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWindow>

#include "app/qt_shell.h"
#include "ui/main/shortcut.h"

namespace dorvu::app {

namespace {

// The stored key code of an X11 key event (evdev code + 8), or none for a key the table lacks.
std::optional<int> storedKeyCode(quint32 nativeScanCode) {
  if (nativeScanCode < 8) return std::nullopt;
  const int evdev = int(nativeScanCode) - 8;
  for (int code = 0; code < 128; ++code)
    if (ui::evdevCode(code) == evdev) return code;
  return std::nullopt;
}

uint32_t storedModifiers(Qt::KeyboardModifiers m) {
  uint32_t flags = 0;
  if (m & Qt::ShiftModifier) flags |= ui::ModifierFlag::Shift;
  if (m & Qt::ControlModifier) flags |= ui::ModifierFlag::Control;
  if (m & Qt::AltModifier) flags |= ui::ModifierFlag::Option;
  if (m & Qt::MetaModifier) flags |= ui::ModifierFlag::Command;
  return flags;
}

}  // namespace

ShortcutRecorderWindow::ShortcutRecorderWindow(ShortcutRecording recording) : m_recording(std::move(recording)) {
  const QString title = QString::fromStdString(m_recording.title);
  setWindowTitle(QStringLiteral("Shortcut for ") + title);
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  auto* prompt = new QLabel(QStringLiteral("Press the new keys for ") + title + QStringLiteral(".\nNow: ") +
                            QString::fromStdString(m_recording.current));
  layout->addWidget(prompt);
  m_message = new QLabel;
  m_message->setObjectName(QStringLiteral("recorderMessage"));
  m_message->setWordWrap(true);
  layout->addWidget(m_message);
  auto* buttons = new QHBoxLayout;
  if (m_recording.fnKey) {
    // Fn is the key that stands in for it here, and is named so.
    const QString key = QString::fromStdString(*m_recording.fnKey);
    auto* hold = new QPushButton(QStringLiteral("Hold ") + key);
    auto* twice = new QPushButton(QStringLiteral("Double-tap ") + key);
    hold->setFocusPolicy(Qt::NoFocus);
    twice->setFocusPolicy(Qt::NoFocus);
    connect(hold, &QPushButton::clicked, this, [this] { take({ui::kFnKeyCode, 0, true, false, false}); });
    connect(twice, &QPushButton::clicked, this, [this] { take({ui::kFnKeyCode, 0, false, true, false}); });
    buttons->addWidget(hold);
    buttons->addWidget(twice);
  }
  buttons->addStretch();
  auto* cancel = new QPushButton(QStringLiteral("Cancel"));
  cancel->setFocusPolicy(Qt::NoFocus);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  setMinimumWidth(360);
}

QString ShortcutRecorderWindow::message() const { return m_message->text(); }

// The keyboard can be held only once the window is on screen; it is tried again each time the
// window is drawn or made active until the display grants it.
void ShortcutRecorderWindow::holdKeyboard() {
  if (m_holdsKeyboard || !isVisible() || !windowHandle()) return;
  m_holdsKeyboard = windowHandle()->setKeyboardGrabEnabled(true);
}

bool ShortcutRecorderWindow::event(QEvent* e) {
  const bool handled = QDialog::event(e);
  if (e->type() == QEvent::Paint || e->type() == QEvent::WindowActivate) holdKeyboard();
  return handled;
}

void ShortcutRecorderWindow::hideEvent(QHideEvent* e) {
  if (m_holdsKeyboard && windowHandle()) windowHandle()->setKeyboardGrabEnabled(false);
  m_holdsKeyboard = false;
  QDialog::hideEvent(e);
}

void ShortcutRecorderWindow::keyPressEvent(QKeyEvent* e) {
  if (e->isAutoRepeat()) return;
  auto code = storedKeyCode(e->nativeScanCode());
  if (!code) {
    say(QStringLiteral("That key cannot be used for a shortcut here."));
    return;
  }
  if (ui::findModifierKey(*code)) {
    // A modifier counts on its own only if it is let go before any other key.
    m_loneModifier = code;
    return;
  }
  m_loneModifier.reset();
  judge(ui::LoneKeyGesture::comboVerdict(*code, storedModifiers(e->modifiers())));
}

void ShortcutRecorderWindow::keyReleaseEvent(QKeyEvent* e) {
  if (e->isAutoRepeat() || !m_loneModifier) return;
  auto code = storedKeyCode(e->nativeScanCode());
  if (code != m_loneModifier) return;
  m_loneModifier.reset();
  if (auto verdict = ui::LoneKeyGesture::loneKeyVerdict(*code, m_recording.fnKey.has_value())) judge(*verdict);
}

void ShortcutRecorderWindow::judge(const ui::ShortcutVerdict& verdict) {
  if (!verdict.accepted()) return say(QString::fromStdString(verdict.message()));
  if (m_recording.refusal)
    if (auto why = m_recording.refusal(verdict.shortcut())) return say(QString::fromStdString(*why));
  take(verdict.shortcut());
}

void ShortcutRecorderWindow::say(const QString& text) {
  m_message->setText(text);
  // The window grows to the lines of the message, so that none is cut.
  adjustSize();
}

void ShortcutRecorderWindow::take(const ui::Shortcut& shortcut) {
  result = shortcut;
  accept();
}

bool QtInterfaceShell::recordShortcut(const ShortcutRecording& recording,
                                      std::function<void(const ui::Shortcut&)> recorded) {
  ShortcutRecorderWindow recorder(recording);
  bringToFront();
  ++m_recordersOpen;
  recorder.exec();
  --m_recordersOpen;
  // The answer comes after the window has gone, so that a refusal's alert stands alone.
  if (recorder.result && recorded) recorded(*recorder.result);
  return true;
}

bool QtInterfaceShell::confirm(const std::string& title, const std::string& text, const std::string& accept,
                               const std::string& cancel) {
  QMessageBox box(QMessageBox::Warning, QStringLiteral("Dorvu"), QString::fromStdString(title));
  box.setInformativeText(QString::fromStdString(text));
  QPushButton* yes = box.addButton(QString::fromStdString(accept), QMessageBox::AcceptRole);
  box.addButton(QString::fromStdString(cancel), QMessageBox::RejectRole);
  box.setDefaultButton(yes);
  box.exec();
  return box.clickedButton() == yes;
}

bool QtInterfaceShell::offer(const std::string& title, const std::string& text, const std::string& accept,
                             const std::string& cancel) {
  QMessageBox box(QMessageBox::Information, QStringLiteral("Dorvu"), QString::fromStdString(title));
  box.setInformativeText(QString::fromStdString(text));
  box.setTextInteractionFlags(Qt::TextSelectableByMouse);
  // Wide enough that an address in the text stays on one line.
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
    grid->addItem(new QSpacerItem(520, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), grid->rowCount(), 0, 1,
                  grid->columnCount());
  QPushButton* yes = box.addButton(QString::fromStdString(accept), QMessageBox::AcceptRole);
  box.addButton(QString::fromStdString(cancel), QMessageBox::RejectRole);
  box.setDefaultButton(yes);
  box.exec();
  return box.clickedButton() == yes;
}

}  // namespace dorvu::app
