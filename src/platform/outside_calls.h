#pragma once

#include <chrono>
#include <functional>

namespace dorvu {

// Calls to services outside the program that may block for long (the keyring, the session and
// system buses, the sound server), each made on a thread of its own so that no caller waits on
// it. The program's end waits for those still out, for a bounded moment: their threads report to
// the log, the settings and the toolkit, which go with the program.
class OutsideCalls {
 public:
  // Runs `call` on a thread of its own, counted until it returns.
  static void start(std::function<void()> call);
  // Waits until no call is out, or `bound` has passed; answers how many are still out.
  static int waitForAll(std::chrono::milliseconds bound);
};

}  // namespace dorvu
