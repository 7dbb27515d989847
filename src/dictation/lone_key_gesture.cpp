/*
 * Turns the key's events into actions by way of one phase: ArmHold asks the caller to run
 * holdCheck later with the current press number, and a release means Toggle before that check and
 * HoldEnd after it.
 */
#include "dictation/lone_key_gesture.h"

namespace dorvu::dictation {

LoneKeyGesture::Action LoneKeyGesture::input(Input in, double holdRecordingSeconds) {
  switch (in) {
    case Input::Released: {
      const Phase old = phase;
      phase = Phase::Idle;
      if (old == Phase::Pressed) return Action::Toggle;
      if (old == Phase::Holding) return Action::HoldEnd;
      return Action::None;
    }
    case Input::OtherInput:
      if (phase == Phase::Pressed) {
        phase = Phase::Chorded;
      } else if (phase == Phase::Holding) {
        // The limit is exclusive: at exactly 30 s other input still aborts, as does the default of
        // -1.
        if (holdRecordingSeconds > kKeepAfter) return Action::None;
        phase = Phase::Chorded;
        return Action::HoldAbort;
      }
      return Action::None;
    case Input::AutoRepeat: return Action::None;
    case Input::PressedAlone:
    case Input::PressedWithModifiers:
      ++press;
      if (in == Input::PressedWithModifiers) {
        phase = Phase::Chorded;
        return Action::None;
      }
      phase = Phase::Pressed;
      return Action::ArmHold;
  }
  return Action::None;
}

// Tap, then press again within the delay: press is 2, so the late holdCheck(1) does nothing.
LoneKeyGesture::Action LoneKeyGesture::holdCheck(uint64_t pressNumber) {
  if (phase != Phase::Pressed || press != pressNumber) return Action::None;
  phase = Phase::Holding;
  return Action::HoldStart;
}

}  // namespace dorvu::dictation
