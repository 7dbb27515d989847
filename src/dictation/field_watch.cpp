#include "dictation/field_watch.h"

namespace dorvu::dictation {

FieldWatch::FieldWatch(Services services)
    : m_s(std::move(services)),
      m_caretLog(
          [log = m_s.log](const std::string& line) {
            if (log) log(LogLevel::Info, line);
          },
          [post = m_s.post] { return post.main().now(); }) {}

namespace {
// How the probe of the focused field ended, in the caret line's words.
DictationSpacing::ProbePath pathOf(const std::optional<x11::FieldLook>& look) {
  using P = DictationSpacing::ProbePath;
  if (!look) return P::NotTrusted;
  if (look->element.empty()) return P::NoFocusedElement;
  if (look->password) return P::PasswordField;
  if (!look->text) return P::NotATextField;
  if (!look->caretOffset) return P::NoSelectedRange;
  if (*look->caretOffset == 0) return P::SelectionAtStart;
  return look->before ? P::StringForRange : P::NoCharacter;
}
}  // namespace

x11::FieldLook FieldWatch::unreadLook(int pid) {
  x11::FieldLook look;
  look.pid = pid;
  return look;
}

void FieldWatch::restart() {
  m_pending = 0;
  m_out.clear();
  m_startLook.reset();
  m_latestLook.reset();
  m_sawSecureField = false;
  m_waiters.clear();
  ++m_generation;
}

FieldWatch::AtPaste FieldWatch::takeAtPaste() {
  AtPaste at{m_latestLook, m_sawSecureField, std::move(m_caretAtStop), m_caretProbeToken};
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
    // Every dictation gets its line, also one with nothing in front to probe.
    m_caretLog.begin(m_caretProbeToken, front && !front->name.empty() ? std::optional(front->name) : std::nullopt);
  }
  // This program's own windows are looked at too: its key field is a password field. With nothing
  // in front there is nothing to wait for, and whoever waits is told so.
  if (!front) {
    if (m_pending > 0 && !m_sawSecureField) return;
    if (m_onAnswered) m_onAnswered();
    runWaiters();
    return;
  }
  ++m_pending;
  const uint64_t id = ++m_probes;
  m_out.insert(id);
  const uint64_t generation = m_generation;
  const uint64_t token = m_caretProbeToken;
  const int pid = front->pid;
  m_s.background.post([this, post = m_s.post, id, pid, atStop, generation, token] {
    if (!post.alive()) return;
    auto look = m_s.field.look(pid);
    post([this, look, id, pid, atStop, generation, token] {
      if (atStop) {
        DictationSpacing::CaretAnswer answer;
        answer.path = pathOf(look);
        if (look && look->password) answer.passwordField = true;
        else if (look && look->before) answer.caret = DictationSpacing::Caret::after(*look->before);
        else if (look && look->caretOffset == 0) answer.caret = DictationSpacing::Caret::atStart();
        // Its stop's line takes it also after the paste; the caret counts until the paste has
        // taken it, past the deadline too (the paste took the token along).
        m_caretLog.recordAnswer(answer, token);
        if (token == m_caretProbeToken) m_caretAtStop = std::make_pair(pid, answer);
      }
      if (generation != m_generation) return;
      // Past its deadline the dictation went on without it; a password field it found still
      // keeps the dictation out of the history.
      if (!m_out.count(id)) {
        if (look && look->password) m_sawSecureField = true;
        return;
      }
      // A program the bus cannot read (a terminal without an accessibility bridge) is still the
      // one in front: its look names it without an element, and the paste compares programs.
      answered(id, look ? look : unreadLook(pid), atStop);
    });
  });
  // Past the deadline the stop's look names the application in front, with what the start saw
  // in it: a password field found then still counts.
  m_s.post(
      [this, id, pid, atStop, generation] {
        if (generation != m_generation || !m_out.count(id)) return;
        std::optional<x11::FieldLook> look;
        if (atStop) {
          look = unreadLook(pid);
          if (m_startLook && m_startLook->pid == pid) {
            look->password = m_startLook->password;
            look->text = m_startLook->text;
          }
        }
        internal::logTo(m_s.log, LogLevel::Info,
                        std::string("Secure field: the probe at the ") + (atStop ? "stop" : "start") +
                            " gave no answer within " + std::to_string(int(kDeadline * 1000)) + " ms");
        answered(id, look, atStop);
      },
      kDeadline);
}

void FieldWatch::answered(uint64_t id, const std::optional<x11::FieldLook>& look, bool atStop) {
  if (!m_out.erase(id)) return;
  --m_pending;
  if (look) {
    m_latestLook = look;
    if (!atStop) m_startLook = look;
    m_sawSecureField = m_sawSecureField || look->password;
  }
  // A password field is known as soon as one probe saw it: nothing needs to wait for the rest.
  if (m_pending > 0 && !m_sawSecureField) return;
  if (m_onAnswered) m_onAnswered();
  runWaiters();
}

void FieldWatch::runWaiters() {
  auto waiters = std::move(m_waiters);
  m_waiters.clear();
  for (auto& w : waiters) w();
}

}  // namespace dorvu::dictation
