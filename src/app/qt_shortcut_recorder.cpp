// The key recorder and the two-button question of the shortcut dialogs.
#include "app/qt_shortcut_recorder.h"

#include <algorithm>

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include "app/qt_shell.h"
#include "app/shortcut_slots.h"
#include "ui/kit/interface_text.h"
#include "ui/kit/theme.h"
#include "ui/main/shortcut.h"
#include "platform/interface_text.h"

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

namespace {

// The keycaps of a shortcut's text ("Ctrl + Alt + Z") side by side, an en space apart.
QString capsLine(const std::string& text) {
  return QString::fromStdString(text).replace(QStringLiteral(" + "), QStringLiteral("\u2002"));
}

void paint(QLabel* label, const QColor& color) {
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, color);
  label->setPalette(p);
}

QFont fontOf(double size, ui::FontWeight weight) { return ui::Theme::shared().font(ui::FontToken{size, weight}); }

// The lead word and the key, as the key caps take the text apart.
QString doubleTapped(const QString& key) {
  return ui::qi18nc("Keyboard shortcut text: verb before a key, as in Double-tap Fn", "Double-tap") +
         QStringLiteral(" ") + key;
}

}  // namespace

QString ShortcutRecorderWindow::rulesText(bool allowsLoneKeys) {
  return allowsLoneKeys ? ui::qi18nc("Shortcut recorder: which keys it takes",
                                     "Super, Alt or Ctrl with a key, a function key, or Right Alt, Super, Ctrl or "
                                     "Shift on its own.")
                        : ui::qi18nc("Shortcut recorder: which keys it takes",
                                     "Super, Alt or Ctrl with a key, or a function key.");
}

ShortcutRecorderWindow::ShortcutRecorderWindow(ShortcutRecording recording) : m_recording(std::move(recording)) {
  const auto& theme = ui::Theme::shared();
  const bool lone = m_recording.fnKey.has_value();
  const QString standIn = QString::fromStdString(m_recording.standInKey);
  setWindowTitle(ui::qi18nc("Window title", "Set Shortcut"));
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  // The window is as big as its lines: 214 high, taller only for a refusal of more lines than the
  // rules'; at least 360 wide, wider when this desktop's key names make the presets so.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  layout->setContentsMargins(20, 14, 20, 12);
  layout->setSpacing(0);
  layout->addStrut(320);

  auto* presets = new QHBoxLayout;
  presets->setSpacing(6);
  auto* presetsLabel = new QLabel(ui::qi18nc("Shortcut recorder: label before the preset keys", "Presets:"));
  presetsLabel->setFont(fontOf(11, ui::FontWeight::Medium));
  presetsLabel->setFixedSize(54, 18);
  paint(presetsLabel, theme.color(ui::Swatch::inkSecondary));
  presets->addWidget(presetsLabel);
  struct Preset {
    QString text, tip;
    ui::Shortcut shortcut;
  };
  namespace M = ui::ModifierFlag;
  const Preset choices[] = {
      {standIn,
       // TRANSLATORS: %1 is the key that stands in for Fn ("Right Ctrl").
       ui::qi18nc("Tooltip", "%1: tap to start and stop, or hold while you talk", standIn),
       {ui::kFnKeyCode, 0, true, false, false}},
      {QStringLiteral("2\u00d7 ") + standIn, doubleTapped(standIn), {-1, 0, false, true, false}},
      {QString::fromStdString(ShortcutSlots::keyCapsText({49, M::Option})), {}, {49, M::Option}},
      {QString::fromStdString(ShortcutSlots::keyCapsText({2, M::Option})), {}, {2, M::Option}},
  };
  for (const Preset& preset : choices) {
    auto* button = new QPushButton(preset.text);
    button->setObjectName(QStringLiteral("recorderPreset"));
    button->setFont(fontOf(12, ui::FontWeight::Medium));
    button->setFixedHeight(24);
    button->setFocusPolicy(Qt::NoFocus);
    if (!preset.tip.isEmpty()) button->setToolTip(preset.tip);
    // Keys the desktop keeps for itself are refused here as typed ones are; the slot's own rules
    // judge the others once the window has closed.
    connect(button, &QPushButton::clicked, this, [this, s = preset.shortcut] {
      if (m_taking) return;
      if (m_recording.refusal)
        if (auto why = m_recording.refusal(s)) return refuse(QString::fromStdString(*why));
      take(s, kPresetShowMs);
    });
    presets->addWidget(button);
  }
  presets->addStretch();
  layout->addLayout(presets);
  layout->addSpacing(11);

  auto* line = new QFrame;
  line->setObjectName(QStringLiteral("recorderSeparator"));
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  line->setFixedHeight(1);
  layout->addWidget(line);
  layout->addSpacing(5);

  auto* instruction =
      new QLabel(lone ? ui::qi18nc("Shortcut recorder: instruction", "Or press your own keys")
                      : ui::qi18nc("Shortcut recorder: instruction", "Or press your own key combination"));
  instruction->setFont(fontOf(13, ui::FontWeight::Medium));
  instruction->setAlignment(Qt::AlignCenter);
  instruction->setFixedHeight(20);
  layout->addWidget(instruction);
  layout->addSpacing(35);

  const bool none = m_recording.current.empty() || m_recording.current == "Off" ||
                    m_recording.current == i18nc("Keyboard shortcut text: shortcut is off", "Off");
  m_label = new QLabel(none ? QStringLiteral("...") : capsLine(m_recording.current));
  m_label->setObjectName(QStringLiteral("recorderKeycaps"));
  m_label->setFont(fontOf(22, ui::FontWeight::Bold));
  m_label->setAlignment(Qt::AlignCenter);
  m_label->setFixedHeight(30);
  paint(m_label, theme.color(ui::Swatch::accent));
  layout->addWidget(m_label);
  layout->addSpacing(6);

  m_hintText = rulesText(lone);
  m_hint = new QLabel;
  m_hint->setObjectName(QStringLiteral("recorderMessage"));
  m_hint->setFont(fontOf(11, ui::FontWeight::Regular));
  m_hint->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  m_hint->setWordWrap(true);
  m_hint->setMinimumHeight(56);
  layout->addWidget(m_hint);
  showHint(m_hintText, false);
}

QString ShortcutRecorderWindow::message() const { return m_refusal; }

QString ShortcutRecorderWindow::keycaps() const { return m_label->text(); }

QString ShortcutRecorderWindow::hint() const { return m_hint->text(); }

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
  if (e->isAutoRepeat() || m_taking) return;
  auto code = storedKeyCode(e->nativeScanCode());
  if (!code) {
    refuse(ui::qi18nc("Shortcut recorder: refusal", "That key cannot be used for a shortcut here."));
    return;
  }
  if (auto key = ui::findModifierKey(*code)) {
    // A modifier counts on its own only if it is pressed while no other is held, and let go
    // before any other key.
    const bool otherHeld = std::ranges::any_of(m_heldModifiers, [&](int held) { return held != *code; }) ||
                           (storedModifiers(e->modifiers()) & ui::ModifierFlag::Held & ~key->family) != 0;
    if (std::ranges::find(m_heldModifiers, *code) == m_heldModifiers.end()) m_heldModifiers.push_back(*code);
    if (otherHeld) m_loneModifier.reset();
    else m_loneModifier = code;
    return;
  }
  m_loneModifier.reset();
  judge(ui::LoneKeyGesture::comboVerdict(*code, storedModifiers(e->modifiers())));
}

void ShortcutRecorderWindow::keyReleaseEvent(QKeyEvent* e) {
  if (e->isAutoRepeat()) return;
  auto code = storedKeyCode(e->nativeScanCode());
  if (!code || !ui::findModifierKey(*code)) return;
  std::erase(m_heldModifiers, *code);
  // Any modifier let go ends the tracking; only the tracked one's own release is a tap.
  const bool tap = m_loneModifier == code;
  m_loneModifier.reset();
  if (!tap || m_taking) return;
  if (auto verdict = ui::LoneKeyGesture::loneKeyVerdict(*code, m_recording.fnKey.has_value())) judge(*verdict);
}

void ShortcutRecorderWindow::judge(const ui::ShortcutVerdict& verdict) {
  if (!verdict.accepted()) return refuse(QString::fromStdString(verdict.message()));
  if (m_recording.refusal)
    if (auto why = m_recording.refusal(verdict.shortcut())) return refuse(QString::fromStdString(*why));
  take(verdict.shortcut(), kAcceptShowMs);
}

void ShortcutRecorderWindow::showHint(const QString& text, bool refusal) {
  m_hint->setText(text);
  paint(m_hint, ui::Theme::shared().color(refusal ? ui::Swatch::danger : ui::Swatch::inkSecondary));
  // The window grows to the lines of a long refusal, so that none is cut.
  adjustSize();
}

// A refusal stands in place of the rules for a while; a later one has its own full while.
void ShortcutRecorderWindow::refuse(const QString& text) {
  const int generation = ++m_refusalGeneration;
  m_refusal = text;
  showHint(text, true);
  QTimer::singleShot(kRefusalMs, this, [this, generation] {
    if (generation != m_refusalGeneration) return;
    m_refusal.clear();
    showHint(m_hintText, false);
  });
}

QString ShortcutRecorderWindow::capsOf(const ui::Shortcut& shortcut) const {
  if (shortcut.isDoubleTapFn) return doubleTapped(QString::fromStdString(m_recording.standInKey));
  if (shortcut.isFnKey) return QString::fromStdString(m_recording.standInKey);
  return capsLine(shortcut.displayText());
}

// The keycaps show a moment before the window closes with them.
void ShortcutRecorderWindow::take(const ui::Shortcut& shortcut, int showMs) {
  if (m_taking) return;
  m_taking = true;
  m_label->setText(capsOf(shortcut));
  paint(m_label, ui::Theme::shared().color(ui::Swatch::accent));
  QTimer::singleShot(showMs, this, [this, shortcut] {
    result = shortcut;
    accept();
  });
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
