#include "app/shortcut_dialogs.h"

#include "app/app_dictation.h"
#include "app/shell_ports.h"
#include "platform/interface_text.h"
#include "platform/user_defaults.h"

namespace dorvu::app {

namespace S = ShortcutSlots;

void ShortcutDialogs::alert(const std::string& title, const std::string& text) {
  InterfaceShell* ui = m_s.ui ? m_s.ui() : nullptr;
  if (!ui) return;
  ui->bringToFront();
  ui->showAlert(title, text);
}

void ShortcutDialogs::apply(Slot slot, const ui::Shortcut& shortcut) {
  S::save(slot, shortcut, m_s.defaults);
  if (m_s.changed) m_s.changed(slot);
}

std::optional<std::string> ShortcutDialogs::desktopRefusal(Slot slot, const ui::Shortcut& pressed) const {
  // Keys this program holds itself are not the desktop's: the conflict test tells another
  // slot's, and a slot's own keys are simply kept.
  if (!m_s.desktopHolds || S::heldHere(pressed, m_s.defaults) || !m_s.desktopHolds(pressed)) return std::nullopt;
  // TRANSLATORS: %1 is the keys ("Ctrl + Alt + V"), %2 a shortcut's name.
  return i18nc("Shortcut recorder: refusal", "%1 is taken: your desktop keeps it for itself. Press other keys for %2.",
               pressed.displayText(), S::name(slot));
}

void ShortcutDialogs::openRecorder(Slot slot, const ui::Shortcut& current) {
  InterfaceShell* ui = m_s.ui ? m_s.ui() : nullptr;
  if (!ui) return;
  ShortcutRecording recording;
  recording.title = S::name(slot);
  // The record key is named as the dictation uses it: Fn by the key that stands in for it.
  recording.current = slot == Slot::Record ? recordKeyText(current, m_s.defaults) : current.displayText();
  recording.standInKey = standInKeyName(m_s.defaults);
  if (slot == Slot::Record) recording.fnKey = recording.standInKey;
  recording.refusal = [this, slot](const ui::Shortcut& pressed) { return desktopRefusal(slot, pressed); };
  ui->recordShortcut(recording, [this, slot](const ui::Shortcut& pressed) {
    // The other slots are read when the keys arrive: the recorder may have been open a while.
    if (auto why = S::conflict(pressed, slot, m_s.defaults)) {
      // Named as pressed: Fn by the key that stands in for it.
      // TRANSLATORS: %1 is the keys ("Ctrl + Alt + V"), %2 a shortcut's name.
      alert(i18nc("Alert title", "%1 can't be used for %2", recordKeyText(pressed, m_s.defaults), S::name(slot)), *why);
      return;
    }
    apply(slot, pressed);
  });
}

void ShortcutDialogs::change(Slot slot) { openRecorder(slot, S::load(slot, m_s.defaults)); }

void ShortcutDialogs::turnOn(Slot slot) {
  // Switched on again, a slot has its default keys; a slot that starts without keys gets them
  // chosen now.
  const ui::Shortcut wanted = S::defaultShortcut(slot);
  if (wanted.isDisabled) return openRecorder(slot, wanted);
  auto why = S::conflict(wanted, slot, m_s.defaults);
  if (!why) return apply(slot, wanted);
  InterfaceShell* ui = m_s.ui ? m_s.ui() : nullptr;
  if (!ui) return;
  ui->bringToFront();
  // TRANSLATORS: %1 is the keys ("Ctrl + Alt + V").
  if (ui->confirm(i18nc("Alert title", "%1 is taken", wanted.displayText()), *why,
                  i18nc("Alert button", "Choose Keys…"), i18nc("Alert button", "Cancel")))
    openRecorder(slot, ui::Shortcut{-1, 0, false, false, true});
}

void ShortcutDialogs::turnOff(Slot slot) {
  if (slot == Slot::Record) return;
  // The keys stay in the stored record, switched off.
  ui::Shortcut off = S::load(slot, m_s.defaults);
  off.isDisabled = true;
  apply(slot, off);
}

bool ShortcutDialogs::isOff(Slot slot) const { return S::load(slot, m_s.defaults).isDisabled; }

bool ShortcutDialogs::setFixed(Fixed fixed, bool enabled) {
  if (enabled) {
    if (auto holder = S::fixedConflict(fixed, m_s.defaults)) {
      const std::string slotName = S::name(holder->first);
      // TRANSLATORS: %1 is "Switch Mode" or "Command Palette".
      alert(i18nc("Alert title", "%1 can't be turned on yet", S::name(fixed)),
            // TRANSLATORS: %1 is the keys ("Ctrl + 1"), %2 a shortcut's name.
            i18nc("Alert text", "%1 is used by %2 now. Change %2 first.", holder->second.displayText(), slotName));
      return false;
    }
    m_s.defaults.remove(S::offKey(fixed));
  } else {
    m_s.defaults.put(S::offKey(fixed), true);
  }
  if (m_s.changed) m_s.changed(std::nullopt);
  return true;
}

}  // namespace dorvu::app

namespace dorvu::app {

// The record key is named as the dictation uses it: without a stored shortcut that is the key
// that stands in for Fn, and Fn is named by that key.
std::string ShortcutDialogs::display(Slot slot) const {
  if (slot == Slot::Record) return recordKeyText(recordShortcut(m_s.defaults), m_s.defaults);
  return ShortcutSlots::load(slot, m_s.defaults).displayText();
}

void wireShortcutActions(ui::MainWindowActions& actions, ShortcutDialogs& dialogs) {
  actions.changeShortcut = [&dialogs](ui::ShortcutSlot slot) { dialogs.change(slot); };
  actions.turnOnShortcut = [&dialogs](ui::ShortcutSlot slot) { dialogs.turnOn(slot); };
  actions.turnOffShortcut = [&dialogs](ui::ShortcutSlot slot) { dialogs.turnOff(slot); };
  actions.shortcutIsOff = [&dialogs](ui::ShortcutSlot slot) { return dialogs.isOff(slot); };
  actions.setFixedShortcut = [&dialogs](ui::FixedShortcut fixed, bool on) { dialogs.setFixed(fixed, on); };
  actions.shortcutDisplay = [&dialogs](ui::ShortcutSlot slot) { return dialogs.display(slot); };
}

}  // namespace dorvu::app
