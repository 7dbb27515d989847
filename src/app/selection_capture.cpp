#include "app/selection_capture.h"

#include "platform/serial_queue.h"
#include "platform/x11/primary_selection.h"

namespace dorvu::app {

SelectionCapture::SelectionCapture(Executor& main, Executor& background, LogSink log, Reader read)
    : m_main(main),
      m_background(background),
      m_log(std::move(log)),
      m_read(read ? std::move(read) : Reader([] { return x11::selectedText(); })) {}

SelectionCapture::~SelectionCapture() { m_alive.end(); }

bool SelectionCapture::capture(std::function<void(std::optional<std::string>)> done) {
  if (m_capturing) return false;
  m_capturing = true;
  std::weak_ptr<bool> weak = m_alive;
  m_background.post([this, weak, read = m_read, &main = m_main, done = std::move(done)]() mutable {
    auto text = read();
    main.post([this, weak, text = std::move(text), done = std::move(done)] {
      SelectionCapture* self = isAlive(weak) ? this : nullptr;
      // The flag is down before the caller hears, so it may start another capture at once.
      if (self) {
        self->m_capturing = false;
        if (!text && self->m_log)
          self->m_log(LogLevel::Warn, "captureSelectedText: no selection could be read from the program in front");
      }
      if (done) done(text);
    });
  });
  return true;
}

}  // namespace dorvu::app
