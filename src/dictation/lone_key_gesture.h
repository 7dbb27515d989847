#pragma once

#include <cstdint>

namespace dorvu::dictation {

// A single key used on its own as the record key (by default Right Ctrl): a tap toggles the
// dictation, a hold of a quarter second records while held, and any other input while it is
// down makes it an ordinary modifier again.
struct LoneKeyGesture {
  enum class Phase { Idle, Pressed, Holding, Chorded };
  enum class Input { PressedAlone, PressedWithModifiers, Released, OtherInput, AutoRepeat };
  enum class Action { None, HoldStart, HoldEnd, Toggle, HoldAbort, ArmHold };

  static constexpr double kHoldDelay = 0.25;
  static constexpr double kKeepAfter = 30;  // a hold longer than this is not aborted by other input

  Phase phase = Phase::Idle;
  uint64_t press = 0;

  // The action the input asks for. `holdRecordingSeconds` is how long the dictation a hold
  // started has recorded (nothing when no such dictation runs).
  Action input(Input in, double holdRecordingSeconds = -1);
  // The hold check armed by press `pressNumber`: HoldStart when the key is still down alone.
  Action holdCheck(uint64_t pressNumber);
};

}  // namespace dorvu::dictation
