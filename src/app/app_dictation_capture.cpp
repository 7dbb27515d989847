#include "app/app_dictation.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <nlohmann/json.hpp>

#include "app/app_dictation_shared.h"
#include "app/setting_keys.h"
#include "app/shell_helpers.h"
#include "app/shortcut_slots.h"
#include "dictation/audio_ducker.h"
#include "dictation/paste_again.h"
#include "modes/mode_store.h"
#include "modes/setting_keys.h"
#include "platform/interface_text.h"
#include "platform/json_depth.h"
#include "platform/pulse/pulse_client.h"
#include "platform/serial_queue.h"
#include "platform/setting_keys.h"
#include "ui/pill/mark.h"
#include "ui/pill/pill_window.h"
#include "ui/setting_keys.h"

// The capture: the record keys from the settings, the pill as the recording drives it, the
// output volume lowered meanwhile, and the selection a rewrite records an instruction for.
namespace dorvu::app {

namespace {

constexpr int kFnStandInDefault = static_cast<int>(settings::kFnStandInKey.fallback);

std::optional<ui::Shortcut> parseShortcut(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  auto kc = j.find("keyCode");
  auto mods = j.find("modifiers");
  if (kc == j.end() || mods == j.end() || !kc->is_number_integer() || !mods->is_number_integer()) return std::nullopt;
  if (mods->get<int64_t>() < 0) return std::nullopt;
  ui::Shortcut s;
  s.keyCode = static_cast<int>(kc->get<int64_t>());
  s.modifiers = static_cast<uint32_t>(mods->get<int64_t>());
  for (auto [key, field] : {std::pair{"isFnKey", &s.isFnKey}, std::pair{"isDoubleTapFn", &s.isDoubleTapFn},
                            std::pair{"isDisabled", &s.isDisabled}}) {
    auto it = j.find(key);
    if (it == j.end()) continue;
    if (!it->is_boolean()) return std::nullopt;
    *field = it->get<bool>();
  }
  return s;
}

unsigned x11Mask(uint32_t modifiers) {
  unsigned mask = 0;
  if (modifiers & ui::ModifierFlag::Control) mask |= x11::kControlMask;
  if (modifiers & ui::ModifierFlag::Option) mask |= x11::kAltMask;
  if (modifiers & ui::ModifierFlag::Shift) mask |= x11::kShiftMask;
  if (modifiers & ui::ModifierFlag::Command) mask |= x11::kSuperMask;
  return mask;
}

// The lead word and the key, as the key caps take the text apart.
std::string doubleTapped(const std::string& key) {
  return i18nc("Keyboard shortcut text: verb before a key, as in Double-tap Fn", "Double-tap") + " " + key;
}

// In the interface's language ("Höger Ctrl"): every text that names it is one the user reads.
std::string fnStandInName(const UserDefaults& defaults) { return ui::keyName(fnStandInKey(defaults)); }

}  // namespace

// ---- the record keys ----

ui::Shortcut recordShortcut(const UserDefaults& defaults) {
  std::optional<ui::Shortcut> stored;
  if (auto bytes = defaults.data(settings::kShortcut)) {
    auto j = parseUntrustedJson(*bytes);
    if (!j.is_discarded()) stored = parseShortcut(j);
  } else if (auto value = defaults.value(settings::kShortcut)) {
    stored = parseShortcut(*value);
  }
  const ui::Shortcut fn{ui::kFnKeyCode, 0, true, false, false};
  if (!stored) return fn;
  // The record slot cannot be switched off: a stored "off" reads as Alt+Space.
  if (stored->isDisabled) return ui::Shortcut{49, ui::ModifierFlag::Option, false, false, false};
  // The key that stands in for Fn, recorded on its own, is Fn, with Fn's rules (no hold beside it).
  if (!stored->isFnKey && !stored->isDoubleTapFn && stored->keyCode == fnStandInKey(defaults) &&
      (stored->modifiers & ui::ModifierFlag::Held) == 0)
    return fn;
  return *stored;
}

int fnStandInKey(const UserDefaults& defaults) {
  const auto code = static_cast<int>(defaults.get(settings::kFnStandInKey));
  auto key = ui::findModifierKey(code);
  return key && key->isRightHand ? code : kFnStandInDefault;
}

std::optional<dictation::RecordKeys> recordKeysFor(const ui::Shortcut& s, const UserDefaults& defaults) {
  if (s.isDisabled) return std::nullopt;
  const int standIn = ui::findModifierKey(fnStandInKey(defaults))->evdev;
  dictation::RecordKeys keys;
  keys.loneKey = 0;
  if (s.isDoubleTapFn) {
    keys.loneKey = standIn;
    keys.doubleTap = true;
    return keys;
  }
  if (s.isFnKey) {
    keys.loneKey = standIn;
    return keys;
  }
  const uint32_t held = s.modifiers & ui::ModifierFlag::Held;
  if (held == 0) {
    if (auto m = ui::findModifierKey(s.keyCode); m && m->isRightHand) {
      keys.loneKey = m->evdev;
      return keys;
    }
    if (s.isFunctionKey()) {
      auto code = ui::evdevCode(s.keyCode);
      if (!code) return std::nullopt;
      keys.loneKey = *code;
      keys.swallowLoneKey = true;
      return keys;
    }
    return std::nullopt;  // a plain key alone would take that key from every application
  }
  auto code = ui::evdevCode(s.keyCode);
  if (!code) return std::nullopt;
  keys.combination = std::pair{*code, x11Mask(held)};
  // Holding Fn records as well, besides the combination; only while it is held.
  if (defaults.get(settings::kHoldFnEnabled)) {
    keys.loneKey = standIn;
    keys.holdOnly = true;
  }
  return keys;
}

std::string standInKeyName(const UserDefaults& defaults) { return fnStandInName(defaults); }

std::string recordKeyText(const ui::Shortcut& s, const UserDefaults& defaults) {
  const std::string standIn = fnStandInName(defaults);
  if (s.isDisabled) return s.displayText();
  if (s.isDoubleTapFn) return doubleTapped(standIn);
  if (s.isFnKey) return standIn;
  return s.displayText();
}

std::string recordShortcutText(const UserDefaults& defaults) {
  const auto s = recordShortcut(defaults);
  const std::string standIn = fnStandInName(defaults);
  if (s.isDoubleTapFn) return doubleTapped(standIn);
  if (s.isFnKey) return standIn;
  // The lead word and the key, as the key caps take the text apart.
  if (defaults.get(settings::kHoldFnEnabled))
    return i18nc("Keyboard shortcut text: verb before a key, as in Hold Fn", "Hold") + " " + standIn;
  return s.displayText();
}

std::string recordShortcutLogText(const UserDefaults& defaults) {
  const auto s = recordShortcut(defaults);
  const std::string standIn = ui::englishKeyName(fnStandInKey(defaults));
  if (s.isDoubleTapFn) return "Double-tap " + standIn;
  if (s.isFnKey) return standIn;
  if (defaults.get(settings::kHoldFnEnabled)) return "Hold " + standIn;
  return s.englishText();
}

std::string recordKeyLogText(const ui::Shortcut& s, const UserDefaults& defaults) {
  const std::string standIn = ui::englishKeyName(fnStandInKey(defaults));
  if (s.isDisabled) return s.englishText();
  if (s.isDoubleTapFn) return "Double-tap " + standIn;
  if (s.isFnKey) return standIn;
  return s.englishText();
}

// The record keys of the settings, with the mode shortcuts unless they are switched off.
// Record or undo keys stored before reserved keys were refused (Ctrl+C, Super+K, a mode key)
// are left to their holder: the stand-in key's hold still records.
std::optional<dictation::RecordKeys> AppDictation::keysToWatch() {
  const ui::Shortcut record = recordShortcut(m_d.defaults);
  auto keys = recordKeysFor(record, m_d.defaults);
  if (!keys) return keys;
  if (ShortcutSlots::reservedHolder(record, m_d.defaults)) keys->combination.reset();
  keys->modeKeys = !m_d.defaults.get(settings::kModeShortcutsOff);
  const ModeStore* store = m_d.modes ? m_d.modes() : nullptr;
  keys->customModeKeys = store ? int(std::min<size_t>(store->modes().size(), 3)) : 0;
  const ui::Shortcut undo = ShortcutSlots::load(ShortcutSlots::Slot::Undo, m_d.defaults);
  keys->undo = ShortcutSlots::reservedHolder(undo, m_d.defaults) ? std::nullopt : undoCombination(undo);
  keys->undoText = undo.displayText();
  return keys;
}

bool AppDictation::desktopHolds(const ui::Shortcut& s) {
  if (!running()) return false;
  const uint32_t held = s.modifiers & ui::ModifierFlag::Held;
  auto code = ui::evdevCode(s.keyCode);
  if (s.isDisabled || s.isFnKey || s.isDoubleTapFn || held == 0 || !code) return false;
  return m_running->x11->desktopHolds(*code, x11Mask(held));
}

// The undo slot's keys as the display grabs them: only a key with modifiers, since a key alone
// would be taken from typing; nothing while the slot is off.
std::optional<std::pair<int, unsigned>> undoCombination(const ui::Shortcut& s) {
  const uint32_t held = s.modifiers & ui::ModifierFlag::Held;
  if (s.isDisabled || s.isFnKey || s.isDoubleTapFn || held == 0) return std::nullopt;
  auto code = ui::evdevCode(s.keyCode);
  if (!code || x11::keys::isModifier(*code)) return std::nullopt;
  return std::pair{*code, x11Mask(held)};
}

// Ctrl+1 to Ctrl+6 pick a built-in mode, Ctrl+7 to Ctrl+9 the first custom modes; each starts a
// dictation in that mode a moment later, over Dorvu's own window as over any other (the keys are
// grabbed on the whole desktop).
void AppDictation::modeShortcut(int digit) {
  if (state() != dictation::AppState::Idle) return;
  static constexpr ai::CleanupMode kBuiltIn[] = {ai::CleanupMode::Cleanup,       ai::CleanupMode::Raw,
                                                 ai::CleanupMode::Email,         ai::CleanupMode::AiPrompt,
                                                 ai::CleanupMode::TranslateToEn, ai::CleanupMode::TranslateToSv};
  bool picked = false;
  if (digit >= 1 && digit <= 6) {
    picked = m_modes.selectBuiltIn(kBuiltIn[digit - 1], false);
  } else {
    const ModeStore* store = m_d.modes ? m_d.modes() : nullptr;
    const size_t index = size_t(digit - 7);
    if (store && digit >= 7 && index < store->modes().size())
      picked = m_modes.selectCustom(store->modes()[index].id, false);
  }
  if (!picked) return;
  std::weak_ptr<bool> alive = m_alive;
  m_d.main.after(0.3, [this, alive] {
    if (alive.lock() && running()) m_running->x11->flow().recordKeyDown();
  });
}

// The tray's and the menus' start and stop: the flow's own, which a second tap and the pill's stop
// button reach too, so a stop ends a tapped, a held and a mode key's dictation alike.
void AppDictation::recordKeyDown() {
  if (running()) m_running->x11->flow().recordKeyDown();
}

void AppDictation::recordKeyUp() {
  if (running()) m_running->x11->flow().recordKeyUp();
}

// ---- the pill ----

PillBridge::PillBridge(ui::PillWindow* pill, std::function<bool()> hasPill,
                       std::function<void(const std::string&, const std::string&)> notify)
    : m_pill(pill), m_hasPill(std::move(hasPill)), m_notify(std::move(notify)) {}

bool PillBridge::shown() const { return m_pill && (!m_hasPill || m_hasPill()); }

void PillBridge::setState(State state) {
  if (!shown()) return;
  switch (state) {
    case State::Idle: m_pill->setState(ui::PillState::Idle); break;
    case State::Recording:
      m_pill->setRecordingStart(std::chrono::steady_clock::now());
      m_pill->setState(ui::PillState::Recording);
      break;
    case State::Processing: m_pill->setState(ui::PillState::Processing); break;
  }
}

void PillBridge::setProcessingLabel(const std::string& label) {
  if (shown()) m_pill->setProcessingLabel(label);
}

void PillBridge::setCloudProcessingLabel(const std::string& label, const AccentColor& tint) {
  if (shown()) m_pill->setProcessingLabel(label, accentTint(tint));
}

void PillBridge::setProcessingWaveformColor(const AccentColor& color) {
  if (shown()) m_pill->setProcessingWaveformColor(accentTint(color));
}

void PillBridge::setLevel(float level) {
  // Every mark follows the dictation's levels, shown pill or not (the welcome guide's among them).
  ui::MarkLevels::shared().setYou(level);
  if (shown()) m_pill->setLevel(level);
}

bool PillBridge::worthNotifying(const std::string& title, const std::string& detail) {
  auto trim = [](std::string s) {
    const auto b = s.find_first_not_of(" \t\n");
    if (b == std::string::npos) return std::string();
    return s.substr(b, s.find_last_not_of(" \t\n") - b + 1);
  };
  const std::string t = trim(title), d = trim(detail);
  if (t.ends_with("…") || d.ends_with("…")) return false;
  const std::string text = t.empty() ? d : t;
  return !text.empty() && !text.starts_with("✓");
}

// The dictation's messages are the pill's flashes: the message takes the processing face and
// the pill rests again after `seconds`; a detail, or a message at rest, also gets a toast card.
void PillBridge::showToast(const std::string& title, const std::string& detail, double seconds) {
  if (shown()) {
    m_pill->flash(title, detail.empty() ? std::nullopt : std::optional<std::string>(detail), seconds);
    return;
  }
  if (m_notify && worthNotifying(title, detail)) m_notify(title, detail);
}

void PillBridge::showMarkedToast(const std::string& title, const std::string& detail, double seconds,
                                 const std::string& symbol, const std::optional<AccentColor>& tint) {
  if (!shown()) return showToast(title, detail, seconds);
  ui::PillToastOptions o;
  o.title = title;
  o.message = detail;
  o.duration = seconds;
  o.symbol = symbol;
  const auto channel = [](double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
  if (tint) o.tint = ui::Tint::fixed({channel(tint->red), channel(tint->green), channel(tint->blue)});
  m_pill->showToast(std::move(o));
}

void PillBridge::showStandingNotice(const std::string& title, const std::string& detail) {
  if (!shown()) return showToast(title, detail, 0);
  ui::PillToastOptions o;
  o.title = title;
  o.message = detail;
  o.duration = std::nullopt;  // until the user closes it, or what it tells of is over
  o.showsSymbol = false;      // no check mark: nothing was done
  m_pill->showToast(std::move(o));
}

void PillBridge::showNotice(const std::string& title, const std::string& detail, std::optional<double> seconds,
                            const std::string& symbol) {
  if (!shown()) return showToast(title, detail, seconds.value_or(0));
  ui::PillToastOptions o;
  o.title = title;
  o.message = detail;
  o.duration = seconds;
  o.symbol = symbol;
  o.showsSymbol = !symbol.empty();
  m_pill->showToast(std::move(o));
}

void PillBridge::dismissToast() {
  if (shown()) m_pill->dismissToast();
}

void PillBridge::dismissToastTitled(const std::string& title) {
  if (shown()) m_pill->dismissToast(title);
}

void PillBridge::showLiveText(const engines::LiveText& text) {
  if (shown()) m_pill->showLiveText(text);
}

void PillBridge::hideLiveText() {
  if (m_pill) m_pill->hideLiveText();
}

void PillBridge::awaitLiveText() {
  if (shown()) m_pill->awaitLiveText();
}

void PillBridge::showCheckWithUndoHint(const std::string& undoShortcut, double seconds) {
  if (shown()) m_pill->showUndoHint(undoShortcut, seconds);
}

bool PillBridge::toastShowing() const { return shown() && m_pill->toast(); }

void PillBridge::setMicrophone(const std::string& name, bool mismatch) {
  if (shown()) m_pill->setMicrophone(name, mismatch);
}

// ---- the output volume while recording ----

void AppDictation::restoreLeftLowered() {
  if (running()) return;  // the running dictation gave the leftover back when it started
  // On a queue of its own: a sound server that does not answer holds that, not the launch.
  if (!m_leftoverQueue) m_leftoverQueue = std::make_unique<SerialQueue>("app.dorvu.volume-leftover");
  m_leftoverQueue->post([&defaults = m_d.defaults, log = m_d.log] {
    auto pulse = pulse::sharedPulseClient();
    if (!pulse) return;
    auto volume = dictation::pulseOutputVolume(*pulse);
    dictation::AudioDucker ducker(*volume, defaults, log);
    ducker.restoreLeftover();
    ducker.waitIdle();
  });
}

void AppDictation::restore(double waitSeconds) {
  if (!running()) return;
  m_running->x11->ducker().restoreAndWait(waitSeconds);
}

// ---- rewriting a selection ----

void AppDictation::toggleRewrite() {
  if (!running()) return;
  auto& flow = m_running->x11->flow();
  if (flow.isCommandMode() && flow.state() == dictation::AppState::Recording) {
    flow.recordKeyUp();
    return;
  }
  startRewriteSelection();
}

void AppDictation::captureForDictionary(std::function<void(std::optional<std::string>)> quickAdd) {
  if (state() != dictation::AppState::Idle || m_selection->isCapturing()) {
    withPasteAgain([](dictation::PasteAgain& p, const std::vector<HistoryEntry>&) { p.showBusyNotice(true); });
    return;
  }
  m_selection->capture(std::move(quickAdd));
}

void AppDictation::startRewriteSelection() {
  // A reading's translation still on its way is given up, as at a press of the record key.
  if (recordKeyPressed) recordKeyPressed();
  if (!running() || state() != dictation::AppState::Idle || m_selection->isCapturing()) return;
  if (m_d.defaults.get(settings::kLocalModeEnabled)) {
    m_pill->showToast(i18nc("Pill message", "Rewrite needs cloud (off in Local Mode)"), "", 2);
    return;
  }
  // Asked before the selection is copied: without a model the instruction could not be heard. A
  // model still loading is warmed while the instruction records.
  switch (const auto ready = dictationReadiness()) {
    case dictation::ModelReadiness::NotDownloaded:
    case dictation::ModelReadiness::Downloading: {
      const int percent = downloadPercent ? downloadPercent().value_or(0) : 0;
      m_pill->showToast(
          dictation::readinessMessage(ready, percent).value_or(i18nc("Pill message", "Speech model not ready")), "", 2);
      return;
    }
    case dictation::ModelReadiness::Loading:
    case dictation::ModelReadiness::Ready: break;
  }
  // "…" keeps this off the desktop's notifications when there is no pill.
  m_pill->showToast(i18nc("Pill toast title", "Rewrite"), i18nc("Pill toast subtitle", "Capturing selected text\u2026"),
                    2);
  std::weak_ptr<bool> alive = m_alive;
  m_selection->capture([this, alive](const x11::SelectionRead& read) {
    if (!alive.lock() || !running()) return;
    const ui::Shortcut key = ShortcutSlots::load(ui::ShortcutSlot::Rewrite, m_d.defaults);
    if (const auto notice = rewriteNotice(read, commandModeHint(key.isDisabled ? "" : key.displayText()))) {
      if (!m_d.pill || !m_d.hasPill || !m_d.hasPill())
        return m_pill->showToast(notice->title, notice->message, notice->seconds);
      // A toast of its own for its seconds (the pill's message line would keep it longer), never
      // over a question still waiting for its answer.
      if (m_d.pill->toastAwaitsAnswer()) return;
      ui::PillToastOptions o;
      o.title = notice->title;
      o.message = notice->message;
      o.duration = notice->seconds;
      o.showsSymbol = false;
      m_d.pill->showToast(std::move(o));
      return;
    }
    // The pill names what the recording is for; the mode comes back when the flow is idle.
    if (m_running->x11->flow().beginCommandMode(read.text) && m_d.pill) {
      m_d.pill->setMode(i18nc("Pill: mode label while a rewrite is recorded", "Rewrite"),
                        i18nc("Pill: tooltip of the mode while a rewrite is recorded", "Rewrite Selection"));
      m_rewriteShown = true;
    }
  });
}

}  // namespace dorvu::app
