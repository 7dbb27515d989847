#pragma once

#include <memory>

namespace dorvu {

// "This object is still alive", for work that may run after its object is gone (a callback that
// a loop, a queue or a timer holds). The object keeps a token; the work holds `weak()` (or the
// token converted to a weak pointer) and does nothing once it no longer locks. Work on a queue
// that the object waits for in its destructor may hold `flag()` instead: the destructor ends the
// token first, and the work reads false. A held flag shares the token, so weak holders of the
// same token lock for as long as any flag is held.
class AliveToken {
 public:
  AliveToken() = default;
  AliveToken(const AliveToken&) = delete;
  AliveToken& operator=(const AliveToken&) = delete;

  std::weak_ptr<bool> weak() const { return m_flag; }
  operator std::weak_ptr<bool>() const { return m_flag; }
  std::shared_ptr<const bool> flag() const { return m_flag; }
  // Called first in the owner's destructor; weak pointers lock until the token itself is gone.
  void end() { *m_flag = false; }

 private:
  std::shared_ptr<bool> m_flag = std::make_shared<bool>(true);
};

}  // namespace dorvu
