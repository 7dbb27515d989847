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
  // The program is ending: no new scope is admitted from now on.
  static void close();
  // Admits scopes again: for tests, which end the program's calls more than once in a process.
  static void reopen();

  // Work a caller runs on a thread it owns (a queue's), counted as a call out while the scope
  // lives, so that the end waits for it too. After close() nothing is counted and the caller gives
  // the work up: what it would reach may already be going.
  class Scope {
   public:
    Scope();
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    bool admitted() const { return m_admitted; }

   private:
    bool m_admitted = false;
  };
};

}  // namespace dorvu
