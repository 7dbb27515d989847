#include "dictation/field_watch.h"

namespace dorvu::dictation {

FieldWatch::FieldWatch(Services services) : m_s(std::move(services)) {}

void FieldWatch::restart() {
  m_pending = 0;
  m_latestLook.reset();
  m_sawSecureField = false;
  m_waiters.clear();
  ++m_generation;
}

FieldWatch::AtPaste FieldWatch::takeAtPaste() {
  AtPaste at{m_latestLook, m_sawSecureField, std::move(m_caretAtStop)};
  restart();
  m_caretAtStop.reset();
  ++m_caretProbeToken;
  return at;
}

void FieldWatch::probe(bool atStop) {
  const auto front = m_s.frontApp();
  if (atStop) {
    m_caretAtStop.reset();
    ++m_caretProbeToken;
  }
  if (!front || front->pid == m_s.ownPid) return;
  ++m_pending;
  const uint64_t generation = m_generation;
  const uint64_t token = m_caretProbeToken;
  const int pid = front->pid;
  m_s.background.post([this, post = m_s.post, pid, atStop, generation, token] {
    if (!post.alive()) return;
    auto look = m_s.field.look(pid);
    post([this, look, pid, atStop, generation, token] {
      if (generation != m_generation) return;
      if (look) {
        m_latestLook = look;
        m_sawSecureField = m_sawSecureField || look->password;
      }
      if (atStop && token == m_caretProbeToken) {
        DictationSpacing::CaretAnswer answer;
        if (look && look->password) answer.passwordField = true;
        else if (look && look->before) answer.caret = DictationSpacing::Caret::after(*look->before);
        else if (look && look->caretOffset == 0) answer.caret = DictationSpacing::Caret::atStart();
        m_caretAtStop = std::make_pair(pid, answer);
      }
      if (--m_pending == 0) {
        if (m_onAnswered) m_onAnswered();
        auto waiters = std::move(m_waiters);
        for (auto& w : waiters) w();
      }
    });
  });
}

}  // namespace dorvu::dictation
