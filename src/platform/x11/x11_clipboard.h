#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/result.h"
#include "platform/x11/clipboard.h"
#include "platform/x11/x11_error.h"

namespace dorvu::x11 {

// The CLIPBOARD selection of an X display, and PRIMARY for the pastes that read it. A thread of its own owns a
// connection and an invisible window: it answers other programs' paste requests while we own the clipboard, and counts
// owner changes through XFixes. Calls may come from any thread; each waits for the clipboard thread, a read until its
// deadline at most, and taking the clipboard at most `timeoutMs` for the X server's time stamp.
class X11Clipboard final : public Clipboard {
 public:
  // The most target and property pairs one MULTIPLE request is answered for: each is another copy
  // of the data written to the server, and clipboard managers ask for each format once.
  static constexpr size_t kMostMultiplePairs = 100;

  static Result<std::unique_ptr<X11Clipboard>> open(std::optional<std::string> display = {}, int timeoutMs = 1000);
  ~X11Clipboard() override;

  using Clipboard::read;
  using Clipboard::targets;
  std::optional<std::vector<std::string>> targets(Deadline by) override;
  std::optional<Bytes> read(const std::string& target, Deadline by) override;
  bool write(std::vector<Format> formats) override;
  uint64_t changeCount() override;
  std::optional<uint64_t> readsServed(Selection selection) override;
  std::optional<uint64_t> readsServedTo(Selection selection, unsigned long window) override;
  bool offerPrimary(const std::string& text) override;
  void withhold(Selection selection, std::chrono::steady_clock::time_point until,
                std::optional<unsigned long> from) override;

  struct Impl;

 private:
  explicit X11Clipboard(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

}  // namespace dorvu::x11
