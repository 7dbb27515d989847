#pragma once

#include <functional>
#include <optional>

#include "app/shortcut_slots.h"

namespace dorvu {
class UserDefaults;
}

namespace dorvu::app {

class InterfaceShell;

// The shortcut changes the settings, the shortcuts page and the menus ask for: the key recorder
// with its refusal of keys another function holds, switching a slot off and on again, and the two
// fixed shortcuts. Refusals are alerts and change nothing. Main thread.
class ShortcutDialogs {
 public:
  using Slot = ShortcutSlots::Slot;
  using Fixed = ShortcutSlots::Fixed;

  struct Services {
    UserDefaults& defaults;
    std::function<InterfaceShell*()> ui;
    // After every stored change: the status panel, the pill's label and the key watch follow.
    std::function<void(std::optional<Slot> slot)> changed;
    // Whether another program (the desktop) holds these keys, so that this one would never hear
    // them; none where no display can tell.
    std::function<bool(const ui::Shortcut&)> desktopHolds = {};
  };

  explicit ShortcutDialogs(Services services) : m_s(std::move(services)) {}

  // Opens the recorder for the slot; keys that pass the checks are stored.
  void change(Slot slot);
  // The slot's default keys again, unless another slot holds them ("Choose Keys…" then records).
  void turnOn(Slot slot);
  // Switches a slot off; the record slot stays on.
  void turnOff(Slot slot);
  bool isOff(Slot slot) const;
  // Switching on refuses while a slot holds the keys it needs. True when the setting changed.
  bool setFixed(Fixed fixed, bool enabled);
  std::string display(Slot slot) const;

 private:
  // The recorder from `current`; keys that pass the conflict test are stored.
  void openRecorder(Slot slot, const ui::Shortcut& current);
  void apply(Slot slot, const ui::Shortcut& shortcut);
  // The recorder's word for keys the desktop keeps for itself, or nothing.
  std::optional<std::string> desktopRefusal(Slot slot, const ui::Shortcut& pressed) const;
  void alert(const std::string& title, const std::string& text);

  Services m_s;
};

// The main window's shortcut actions, answered by `dialogs`, which must outlive the window.
void wireShortcutActions(ui::MainWindowActions& actions, ShortcutDialogs& dialogs);

}  // namespace dorvu::app
