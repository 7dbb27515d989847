#include "dictation/recorder_keys.h"

namespace dorvu::dictation {

bool RecorderKeys::takes(const x11::KeyEvent& e) {
  // Escape still cancels a recording or stops a reading; the recorder closes on it as well.
  if (e.click || e.code == x11::keys::kEsc) return false;
  const bool open = m_recorderOpen && m_recorderOpen();
  // Closed with every key already up (Cancel clicked after a refused key): nothing is left to take.
  if (m_taking && !open && m_down.empty()) m_taking = false;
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
