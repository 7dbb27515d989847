#include "dictation/recorder_keys.h"

namespace dorvu::dictation {

bool RecorderKeys::takes(const x11::KeyEvent& e) {
  if (e.click) return false;
  const bool open = m_recorderOpen && m_recorderOpen();
  if (!m_taking && !open) return false;
  if (!m_taking) {
    m_taking = true;
    m_down.clear();
  }
  if (e.press) m_down.insert(e.code);
  else m_down.erase(e.code);
  if (!e.press && m_down.empty() && !open) m_taking = false;
  return true;
}

}  // namespace dorvu::dictation
