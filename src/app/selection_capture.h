#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/alive_token.h"
#include "platform/log_sink.h"
#include "platform/x11/primary_selection.h"

namespace dorvu {
class Executor;
}

namespace dorvu::app {

// The text selected in the program in front, for the actions that work on it (the dictionary
// key, rewriting). The desktop offers it without a copy keystroke: the focused element's
// accessible selection, else the X11 PRIMARY selection, so the user's clipboard is never
// touched. Reading asks another program and may wait for it, so it runs off the main thread;
// the answer comes back on the main executor. One capture at a time.
class SelectionCapture {
 public:
  using Reader = std::function<x11::SelectionRead()>;
  // `read`: nothing for the desktop's own reading.
  SelectionCapture(Executor& main, Executor& background, LogSink log, Reader read = {});
  ~SelectionCapture();
  SelectionCapture(const SelectionCapture&) = delete;
  SelectionCapture& operator=(const SelectionCapture&) = delete;

  // Starts a capture; `done` gets what was read, exactly once on the main executor. False, and
  // `done` never called, while another capture runs.
  bool capture(std::function<void(const x11::SelectionRead&)> done);
  // The same for the actions that need the text only: nothing unless text was selected.
  bool capture(std::function<void(std::optional<std::string>)> done);
  bool isCapturing() const { return m_capturing; }

 private:
  Executor& m_main;
  Executor& m_background;
  LogSink m_log;
  Reader m_read;
  bool m_capturing = false;
  AliveToken m_alive;
};

// What Rewrite Selection says instead of recording an instruction for what was read: nothing
// for a selection it can rewrite. `hint` tells how to start it again.
struct SelectionNotice {
  std::string title;
  std::string message;
  double seconds = 2;
};
std::optional<SelectionNotice> rewriteNotice(const x11::SelectionRead& read, const std::string& hint);

}  // namespace dorvu::app
