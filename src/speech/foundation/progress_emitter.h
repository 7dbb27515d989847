#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "speech/foundation/result.h"

namespace sonvexa {

// The reading end of one transcription's progress: values from 0 to 1, then the end, normal or
// with an error. Unbounded; readers may wait for the next event.
class ProgressStream {
 public:
  struct Event {
    enum class Kind { Value, Finished, Failed } kind;
    double value = 0;
    std::optional<Error> error;
  };
  // The next event without waiting; nothing when none is queued yet.
  std::optional<Event> tryNext();
  // Waits for the next event; after the end, keeps giving the end.
  Event next();

 private:
  friend class ProgressEmitter;
  void push(Event e);
  std::mutex m_mutex;
  std::condition_variable m_ready;
  std::deque<Event> m_events;
  std::optional<Event> m_end;
};

// Reports a transcription's progress as one stream per run. Operations run one at a time.
class ProgressEmitter {
 public:
  // The stored stream, or a new one (writing 0.0) when none is stored.
  std::shared_ptr<ProgressStream> start();
  // While active: writes the value clamped to 0 … 1.
  void report(double value);
  // While active: writes 1.0 and ends the stream normally.
  void finish();
  // Ends the stream with the error (when there is one) and goes idle either way.
  void fail(Error error);
  bool isActive() const;

 private:
  mutable std::mutex m_mutex;
  std::shared_ptr<ProgressStream> m_stream;
  bool m_active = false;
};

}  // namespace sonvexa
