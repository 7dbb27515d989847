#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace dorvu::x11 {

// The editing shortcuts the dictation types into other applications.
enum class EditKey : uint8_t { Paste, Undo, Copy };

// The chords that paste in different kinds of program: most take Control+V, most terminals
// Control+Shift+V (from CLIPBOARD), xterm and its kin Shift+Insert (from PRIMARY).
enum class PasteChord : uint8_t { ControlV, ControlShiftV, ShiftInsert };

// One synthetic key event: an X key code pressed or released.
struct KeyStep {
  unsigned keycode = 0;
  bool press = false;
  bool operator==(const KeyStep&) const = default;
};

// The modifier keys the user still holds when a shortcut is typed, by their key codes: the Shift
// keys and the others (Alt, Super, AltGr and the like; never Control).
struct HeldModifiers {
  std::vector<unsigned> shift;
  std::vector<unsigned> others;
};

// The events that type Control+letter (Control+Shift+letter with `shift`) as a real press would:
// when the user still holds Control, only the letter goes down and up; otherwise Control (and
// Shift) frame it. Any other modifier still held is let go first and pressed again last, so that
// the letter arrives with Control (and Shift) alone: Ctrl+Alt+V is no paste.
std::vector<KeyStep> shortcutSteps(unsigned letter, unsigned control, unsigned shift, bool controlHeld, bool withShift,
                                   const HeldModifiers& held = {});

// What puts every key back as it was before `steps` when only the first `posted` of them went
// out: a key pressed there is let go (Control is never left down), a held key let go is pressed
// again; the latest change first.
std::vector<KeyStep> stepsUndoing(const std::vector<KeyStep>& steps, size_t posted);

// Types editing shortcuts into the focused window. `terminal` asks for the terminal form
// (Control+Shift+V), since terminals keep Control+V for themselves.
class KeySender {
 public:
  virtual ~KeySender() = default;
  virtual bool post(EditKey key, bool terminal = false) = 0;
  // The Control forms go through post(); Shift+Insert needs a sender that knows the key.
  virtual bool postPaste(PasteChord chord) {
    if (chord == PasteChord::ShiftInsert) return false;
    return post(EditKey::Paste, chord == PasteChord::ControlShiftV);
  }
  // Types `text` key by key, for a target that pastes nothing we offer. False when nothing
  // could be typed or a character has no key.
  virtual bool typeText(const std::string&) { return false; }
};

// The events of Shift+Insert: Shift frames the key unless the user still holds it; the other
// modifiers still held (`othersHeld`, Control among them) are let go around it.
std::vector<KeyStep> shiftInsertSteps(unsigned insert, unsigned shift, bool shiftHeld,
                                      const std::vector<unsigned>& othersHeld = {});

// The key codes we typed ourselves, so that the shortcut watcher can tell them from the user's:
// an event counts as ours only when it comes from the XTEST device and matches a key posted a
// moment ago. A key typed by another program through XTEST with another key code, or a real
// key press, is never mistaken for ours.
class OwnKeyLedger {
 public:
  static constexpr std::chrono::milliseconds kWindow{500};
  void posted(unsigned keycode);
  bool isOwn(unsigned keycode);

 private:
  std::mutex m_lock;
  std::vector<std::pair<unsigned, std::chrono::steady_clock::time_point>> m_posted;
};

}  // namespace dorvu::x11
