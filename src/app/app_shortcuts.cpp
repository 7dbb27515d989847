#include "app/app_shortcuts.h"

#include <algorithm>

#include "app/main_loop.h"
#include "app/setting_keys.h"
#include "app/shortcut_slots.h"
#include "platform/user_defaults.h"
#include "modes/setting_keys.h"

namespace dorvu::app {

namespace {

namespace K = x11::keys;

unsigned x11Mask(uint32_t flags) {
  unsigned mask = 0;
  if (flags & ui::ModifierFlag::Shift) mask |= x11::kShiftMask;
  if (flags & ui::ModifierFlag::Control) mask |= x11::kControlMask;
  if (flags & ui::ModifierFlag::Option) mask |= x11::kAltMask;
  if (flags & ui::ModifierFlag::Command) mask |= x11::kSuperMask;
  return mask;
}

}  // namespace

std::vector<AppShortcuts::Binding> AppShortcuts::bindings(const UserDefaults& defaults, bool reading) {
  std::vector<Binding> list;
  // Ctrl+1 … Ctrl+9 belong to the dictation's own key handling, which picks the mode and starts
  // the dictation in one stroke; grabbing them here too would act on each press twice.
  if (!defaults.get(settings::kCommandPaletteShortcutOff))
    list.push_back({37, x11::kSuperMask, {Kind::CommandPalette}});
  const std::pair<ui::ShortcutSlot, Kind> slots[] = {
      {ui::ShortcutSlot::Rewrite, Kind::Rewrite},       {ui::ShortcutSlot::Home, Kind::Home},
      {ui::ShortcutSlot::Meeting, Kind::Meeting},       {ui::ShortcutSlot::ReadAloud, Kind::ReadAloud},
      {ui::ShortcutSlot::Dictionary, Kind::Dictionary}, {ui::ShortcutSlot::Session, Kind::Session},
      {ui::ShortcutSlot::PasteLast, Kind::PasteLast}};
  const ui::Shortcut record = ShortcutSlots::load(ui::ShortcutSlot::Record, defaults);
  for (const auto& [slot, kind] : slots) {
    const ui::Shortcut s = ShortcutSlots::load(slot, defaults);
    if (kind == Kind::PasteLast && !record.isDisabled && !record.isFnKey && !record.isDoubleTapFn &&
        record.keyCode == s.keyCode &&
        (record.modifiers & ui::ModifierFlag::Held) == (s.modifiers & ui::ModifierFlag::Held))
      continue;
    // Only a key with modifiers can be grabbed without taking it from typing.
    if (s.isDisabled || s.isFnKey || s.isDoubleTapFn || (s.modifiers & ui::ModifierFlag::Held) == 0) continue;
    // Keys stored before reserved keys were refused (Ctrl+C for Home) stay with their holder: a
    // grab would take copying from every program. The dictation tells the user.
    if (ShortcutSlots::reservedHolder(s, defaults)) continue;
    auto code = ui::evdevCode(s.keyCode);
    if (!code || K::isModifier(*code)) continue;
    list.push_back({*code, x11Mask(s.modifiers), {kind}});
  }
  if (reading) list.push_back({K::kEsc, 0, {Kind::StopReading}});
  return list;
}

const char* AppShortcuts::kindName(Kind kind) {
  switch (kind) {
    case Kind::CommandPalette: return "command palette";
    case Kind::Home: return "Home";
    case Kind::Meeting: return "meeting";
    case Kind::ReadAloud: return "Read Aloud";
    case Kind::StopReading: return "Escape";
    case Kind::Dictionary: return "Dictionary";
    case Kind::PasteLast: return "Paste Last";
    case Kind::Rewrite: return "Rewrite";
    case Kind::Session: return "Session";
  }
  return "unknown";
}

AppShortcuts::AppShortcuts(Scheduler& main, x11::KeyWatcher& watcher, std::function<void(const Action&)> act,
                           std::function<bool()> recorderOpen)
    : m_main(main), m_watcher(watcher), m_act(std::move(act)), m_recorderKeys(std::move(recorderOpen)) {}

AppShortcuts::~AppShortcuts() {
  m_alive.end();
  std::lock_guard lock(m_lock);
  for (const Binding& b : m_bindings) m_watcher.ungrab(b.code, b.mask);
}

size_t AppShortcuts::apply(const std::vector<Binding>& bindings) {
  std::lock_guard lock(m_lock);
  for (const Binding& b : m_bindings) m_watcher.ungrab(b.code, b.mask);
  m_bindings.clear();
  for (const Binding& b : bindings)
    if (m_watcher.grab(b.code, b.mask)) m_bindings.push_back(b);
  return m_bindings.size();
}

bool AppShortcuts::setHeld(const Binding& binding, bool held) {
  std::lock_guard lock(m_lock);
  auto it = std::find(m_bindings.begin(), m_bindings.end(), binding);
  if (!held) {
    if (it == m_bindings.end()) return false;
    m_watcher.ungrab(binding.code, binding.mask);
    m_bindings.erase(it);
    return true;
  }
  if (it != m_bindings.end()) return true;
  if (!m_watcher.grab(binding.code, binding.mask)) return false;
  m_bindings.push_back(binding);
  return true;
}

bool AppShortcuts::actsWhenLetGo(Kind kind) {
  return kind == Kind::PasteLast || kind == Kind::Dictionary || kind == Kind::Rewrite || kind == Kind::ReadAloud;
}

unsigned AppShortcuts::heldMask() const {
  unsigned mask = 0;
  for (int code : m_down) {
    if (code == K::kLeftCtrl || code == K::kRightCtrl) mask |= x11::kControlMask;
    if (code == K::kLeftShift || code == K::kRightShift) mask |= x11::kShiftMask;
    if (code == K::kLeftAlt || code == K::kRightAlt) mask |= x11::kAltMask;
    if (code == K::kLeftMeta || code == K::kRightMeta) mask |= x11::kSuperMask;
  }
  return mask;
}

void AppShortcuts::onKey(const x11::KeyEvent& e) {
  if (e.own) return;
  std::optional<Action> action;
  {
    std::lock_guard lock(m_lock);
    const bool modifier = K::isModifier(e.code);
    if (modifier) {
      if (e.press) m_down.insert(e.code);
      else m_down.erase(e.code);
    }
    if (m_recorderKeys.takes(e)) {
      m_waitingKey = 0;
      return;
    }
    if (!modifier && !e.press && m_waitingKey == e.code) {
      m_waitingKeyUp = true;
    } else if (!modifier && e.press && !e.repeat) {
      const unsigned held = heldMask();
      for (const Binding& b : m_bindings)
        // Escape stops a reading whatever else is held: only its grab decides who else sees it.
        if (b.code == e.code && (b.mask == held || b.action.kind == Kind::StopReading)) action = b.action;
      // These act once the combination is let go. The paste: typed while Ctrl and Alt are still
      // down it would arrive as Ctrl+Alt+V, which no field pastes on. The keys that read the
      // selection: while our grab holds the keys, toolkits (GTK) tell the accessibility bus that
      // their field has lost the focus.
      if (action && actsWhenLetGo(action->kind)) {
        m_waitingKey = e.code;
        m_waitingKeyUp = false;
        m_waiting = *action;
        action.reset();
      }
    }
    if (m_waitingKey && m_waitingKeyUp && m_down.empty()) {
      m_waitingKey = 0;
      action = m_waiting;
    }
  }
  if (!action) return;
  std::weak_ptr<bool> alive = m_alive;
  m_main.post([this, alive, action = *action] {
    if (alive.lock() && m_act) m_act(action);
  });
}

}  // namespace dorvu::app

#include "platform/x11/x11_keys.h"

namespace dorvu::app {

std::unique_ptr<DesktopShortcuts> DesktopShortcuts::open(Scheduler& main, UserDefaults& defaults,
                                                         NotificationCenter& center,
                                                         std::function<void(const AppShortcuts::Action&)> act,
                                                         LogSink log, std::function<bool()> recorderOpen) {
  auto watcher = x11::XInputKeyWatcher::open(std::make_shared<x11::OwnKeyLedger>());
  if (!watcher) {
    if (log) log(LogLevel::Warn, "Shortcuts: the display's keys cannot be watched: " + watcher.error().message);
    return nullptr;
  }
  std::unique_ptr<DesktopShortcuts> d(new DesktopShortcuts);
  d->m_watcher = std::move(*watcher);
  // Every key heard is in the log, so that a press with no visible effect can be told from one
  // that never arrived.
  auto logged = [act = std::move(act), log](const AppShortcuts::Action& a) {
    if (log) log(LogLevel::Info, std::string("Shortcuts: the ") + AppShortcuts::kindName(a.kind) + " key");
    if (act) act(a);
  };
  d->m_shortcuts = std::make_unique<AppShortcuts>(main, *d->m_watcher, std::move(logged), std::move(recorderOpen));
  AppShortcuts* shortcuts = d->m_shortcuts.get();
  d->m_log = std::move(log);
  d->m_defaults = &defaults;
  d->m_watcher->setHandler([shortcuts](const x11::KeyEvent& e) { shortcuts->onKey(e); });
  d->grab(defaults);
  DesktopShortcuts* self = d.get();
  d->m_changed = ObserverToken(
      center,
      center.addObserver("DorvuShortcutsDidChange", [self, &defaults](const Notification&) { self->grab(defaults); }));
  return d;
}

void DesktopShortcuts::setReading(bool reading) {
  if (reading == m_reading || !m_defaults) return;
  m_reading = reading;
  // Only Escape changes: grabbing the others again while the read-aloud key is still held would
  // cut that key's grab short and lose the releases of its modifiers.
  m_shortcuts->setHeld({K::kEsc, 0, {AppShortcuts::Kind::StopReading}}, reading);
}

void DesktopShortcuts::grab(const UserDefaults& defaults) {
  const auto wanted = AppShortcuts::bindings(defaults, m_reading);
  const size_t held = m_shortcuts->apply(wanted);
  // Another program holds the rest; they stay with it.
  if (held < wanted.size() && m_log)
    m_log(LogLevel::Warn, "Shortcuts: " + std::to_string(wanted.size() - held) + " of " +
                              std::to_string(wanted.size()) + " keys are held by another program");
}

DesktopShortcuts::~DesktopShortcuts() {
  m_changed.reset();
  // The watch's thread hears of nothing more before the shortcuts let go of their keys.
  m_watcher->setHandler({});
  m_shortcuts.reset();
  m_watcher.reset();
}

}  // namespace dorvu::app
