/*
 * Reads the selection on the background executor and carries the answer to the main one, where the
 * busy flag drops, failed reads are logged and the caller is told. The text-only form wraps the
 * full one. A separate function turns a finished read into the notice to show, or into nothing
 * when there is text to rewrite.
 */
#include "app/selection_capture.h"

#include "dictation/dictation_takes.h"
#include "platform/interface_text.h"
#include "platform/serial_queue.h"
#include "platform/unicode_text.h"
#include "platform/x11/primary_selection.h"

namespace dorvu::app {

SelectionCapture::SelectionCapture(Executor& main, Executor& background, LogSink log, Reader read)
    : m_main(main),
      m_background(background),
      m_log(std::move(log)),
      m_read(read ? std::move(read) : Reader([] { return x11::readSelection(); })) {}

// Answers still on their way then find the token ended and leave the members alone.
SelectionCapture::~SelectionCapture() { m_alive.end(); }

bool SelectionCapture::capture(std::function<void(std::optional<std::string>)> done) {
  return capture(
      std::function<void(const x11::SelectionRead&)>([done = std::move(done)](const x11::SelectionRead& read) {
        if (done) done(read.selected());
      }));
}

bool SelectionCapture::capture(std::function<void(const x11::SelectionRead&)> done) {
  // A plain bool that is cleared on the main executor, so captures must be started there too.
  if (m_capturing) return false;
  m_capturing = true;
  std::weak_ptr<bool> weak = m_alive;
  // The reader is copied and the main executor captured by reference, so the background part never
  // goes through `this`, which may be gone by then. The executor itself must outlive the task.
  m_background.post([this, weak, read = m_read, &main = m_main, done = std::move(done)]() mutable {
    auto text = read();
    main.post([this, weak, text = std::move(text), done = std::move(done)] {
      SelectionCapture* self = isAlive(weak) ? this : nullptr;
      // The flag is down before the caller hears, so it may start another capture at once.
      if (self) {
        self->m_capturing = false;
        if (text.state == x11::SelectionRead::State::NotRead && self->m_log)
          self->m_log(LogLevel::Warn, "captureSelectedText: the field in front did not answer in time");
        else if (text.state != x11::SelectionRead::State::Selected && self->m_log)
          self->m_log(LogLevel::Warn, "captureSelectedText: no selection could be read from the program in front");
      }
      // Runs even when this object has been destroyed, so the callback must not rely on it.
      if (done) done(text);
    });
  });
  return true;
}

std::optional<SelectionNotice> rewriteNotice(const x11::SelectionRead& read, const std::string& hint) {
  using State = x11::SelectionRead::State;
  switch (read.state) {
    case State::Selected:
      // A selection of blanks or line breaks only is treated like no selection.
      if (!unicode::trimWhitespace(read.text).empty()) return std::nullopt;
      break;
    case State::Password:
      return SelectionNotice{i18n(dictation::kRewritePasswordTitle), i18n(dictation::kRewritePasswordDetail), 3};
    case State::NotRead:
      return SelectionNotice{i18nc("Pill toast title", "Couldn't read the selection"),
                             i18nc("Pill toast subtitle", "The program in front didn't answer in time. Try again."), 3};
    case State::NothingSelected: break;
  }
  return SelectionNotice{i18nc("Pill toast title", "No text selected"), hint, 2};
}

}  // namespace dorvu::app
