/*
 * Sorts evdev key codes into the eight left and right modifier keys and everything else, keeping
 * no state.
 */
#include "platform/x11/key_watcher.h"

namespace dorvu::x11::keys {

bool isModifier(int code) {
  switch (code) {
    case kLeftCtrl:
    case kRightCtrl:
    case kLeftShift:
    case kRightShift:
    case kLeftAlt:
    case kRightAlt:
    case kLeftMeta:
    case kRightMeta: return true;
    default: return false;
  }
}

}  // namespace dorvu::x11::keys
