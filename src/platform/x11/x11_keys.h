#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/result.h"
#include "platform/x11/key_sender.h"
#include "platform/x11/key_watcher.h"
#include "platform/x11/x11_error.h"

namespace dorvu::x11 {

// Types editing shortcuts through XTest, with the key code that gives the letter in the active
// XKB group, so that Control+V works on any layout. Every key typed is noted in the ledger.
class XTestKeySender final : public KeySender {
 public:
  static Result<std::unique_ptr<XTestKeySender>> open(std::shared_ptr<OwnKeyLedger> ledger,
                                                      std::optional<std::string> display = {});
  ~XTestKeySender() override;
  bool post(EditKey key, bool terminal = false) override;
  bool postPaste(PasteChord chord) override;
  // Each character by its key in the active group (with Shift when it sits there), else by a
  // spare key code borrowed for it and given back afterwards.
  bool typeText(const std::string& text) override;

  struct Impl;

 private:
  explicit XTestKeySender(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

// Watches every key through XInput2 raw events (they also come for keys other programs have
// grabbed, and for lone modifiers) on a thread of its own; swallows combinations through
// XGrabKey on a second connection, so that the keys let go during one of our grabs are heard too.
// A key counts as ours when it comes from the XTEST device and the ledger knows it. Asked to, it
// hears the mouse's button presses the same way.
class XInputKeyWatcher final : public KeyWatcher {
 public:
  static Result<std::unique_ptr<XInputKeyWatcher>> open(std::shared_ptr<OwnKeyLedger> ledger,
                                                        std::optional<std::string> display = {});
  ~XInputKeyWatcher() override;
  void setHandler(std::function<void(const KeyEvent&)> handler) override;
  bool grab(int code, unsigned modifiers) override;
  void ungrab(int code, unsigned modifiers) override;
  void watchClicks(bool on) override;

  struct Impl;

 private:
  explicit XInputKeyWatcher(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

}  // namespace dorvu::x11
