#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "dictation/dictation_services.h"
#include "dictation/dictation_spacing.h"
#include "dictation/internal/flow_post.h"
#include "platform/log_sink.h"
#include "platform/serial_queue.h"
#include "platform/x11/field_probe.h"

namespace dorvu::dictation {

// What the probes of one dictation found out about the focused field: whether it is a password
// field, what it was, and where the caret stood at the stop. The capture starts the probes (they
// block, so they run on the background queue); the transcription and the text steps wait for
// their answers, and the delivery reads them at the paste. Runs on the scheduler's thread.
class FieldWatch {
 public:
  struct Services {
    x11::FieldProbe& field;
    std::function<std::optional<FrontApp>()> frontApp;
    int ownPid = 0;
    Executor& background;
    internal::FlowPost post;
    // Where the caret line of each dictation is written.
    LogSink log;
  };

  // What the delivery takes at the paste.
  struct AtPaste {
    std::optional<x11::FieldLook> look;  // the latest answer
    bool sawSecureField = false;
    std::optional<std::pair<int, DictationSpacing::CaretAnswer>> caretAtStop;  // pid probed, answer
    uint64_t probeToken = 0;                                                   // the stop's probe, for the caret line
  };
  // The paste's spacing decision goes into the caret line of the stop it belongs to.
  void recordDecision(const DictationSpacing::Decision& decision, const std::string& text, uint64_t probeToken) {
    m_caretLog.recordDecision(decision, text, probeToken);
  }

  // How long a probe may take before its phase is answered without it: the paste waits on it.
  static constexpr double kDeadline = 0.6;

  explicit FieldWatch(Services services);

  // A new dictation: the answers of earlier probes, and whoever waited on them, no longer count.
  void restart();
  // Asks the field of the application in front (not this program's own); `atStop` also keeps
  // where the caret stood, for the spacing. A probe that has not answered within kDeadline counts
  // as answered: at the start with nothing, at the stop with a look at the application without
  // an element (with what the start found when it was the same application). An application the
  // bus cannot read is answered the same way. Its answer, when it comes before the paste, still
  // gives the caret (and a password field it finds still counts).
  void probe(bool atStop);
  // Probes are out that have not answered.
  bool waiting() const { return m_pending > 0; }
  bool sawSecureField() const { return m_sawSecureField; }
  // Runs `work` once the probes out have answered, or at once when one found a password field;
  // dropped by a restart. Only while waiting().
  void whenAnswered(std::function<void()> work) { m_waiters.push_back(std::move(work)); }
  // Told each time the last probe out answers, or one finds a password field, before the
  // waiters run.
  void onAnswered(std::function<void()> f) { m_onAnswered = std::move(f); }
  // Hands the answers to the paste and starts over; a caret probe still out no longer counts.
  AtPaste takeAtPaste();

 private:
  // A probe's answer, or its deadline's, for the probe `id`; one that is no longer out is ignored.
  void answered(uint64_t id, const std::optional<x11::FieldLook>& look, bool atStop);
  void runWaiters();
  // The look at an application whose focused element could not be read: its pid alone.
  static x11::FieldLook unreadLook(int pid);

  Services m_s;
  int m_pending = 0;  // probes still out
  std::set<uint64_t> m_out;
  uint64_t m_probes = 0;
  std::optional<x11::FieldLook> m_startLook;
  std::optional<x11::FieldLook> m_latestLook;
  bool m_sawSecureField = false;
  std::vector<std::function<void()>> m_waiters;
  uint64_t m_generation = 0;
  std::optional<std::pair<int, DictationSpacing::CaretAnswer>> m_caretAtStop;
  uint64_t m_caretProbeToken = 0;
  std::function<void()> m_onAnswered;
  DictationSpacing::CaretProbeLog m_caretLog;
};

}  // namespace dorvu::dictation
