#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dorvu::x11 {

using Bytes = std::vector<uint8_t>;
// One format of the clipboard: its target name ("UTF8_STRING", "text/html", "image/png"...) and data.
using Format = std::pair<std::string, Bytes>;

enum class Selection : uint8_t { Clipboard, Primary };

// The CLIPBOARD selection as the dictation sees it: one item offered in several formats.
class Clipboard {
 public:
  using Deadline = std::chrono::steady_clock::time_point;
  // How long a read without a deadline of its own waits for the owner.
  static constexpr std::chrono::milliseconds kOwnerWait{1000};

  virtual ~Clipboard() = default;
  // The data formats the owner offers (meta targets such as TARGETS left out); empty when nobody
  // owns the clipboard; nothing when the owner did not answer by `by`.
  virtual std::optional<std::vector<std::string>> targets(Deadline by) = 0;
  // Nothing when the owner has no data for the target or did not answer by `by`.
  virtual std::optional<Bytes> read(const std::string& target, Deadline by) = 0;
  std::optional<std::vector<std::string>> targets() { return targets(std::chrono::steady_clock::now() + kOwnerWait); }
  std::optional<Bytes> read(const std::string& target) {
    return read(target, std::chrono::steady_clock::now() + kOwnerWait);
  }
  // Takes the clipboard and offers exactly these formats; an empty list leaves it empty.
  virtual bool write(std::vector<Format> formats) = 0;
  // Grows by one at every change of the clipboard, ours or another program's.
  virtual uint64_t changeCount() = 0;
  // How many times other programs have read the data we offer on a selection: a paste that
  // happened reads it. Nothing when this clipboard cannot tell.
  virtual std::optional<uint64_t> readsServed(Selection) { return std::nullopt; }
  // Of those reads, the ones made by the program whose window `window` is: a clipboard manager
  // reads every new clipboard at once, which is no paste. Every read where this clipboard cannot
  // tell the readers apart.
  virtual std::optional<uint64_t> readsServedTo(Selection selection, unsigned long /*window*/) {
    return readsServed(selection);
  }
  // Takes the PRIMARY selection offering `text`, which terminals paste with Shift+Insert.
  virtual bool offerPrimary(const std::string&) { return false; }
  // Refuses other programs' reads of what we offer on a selection until `until`, or until it is
  // written or offered anew: a paste given up on cannot arrive after all, once the text went
  // another way. With `from`, only the reads by the program whose window that is are refused.
  virtual void withhold(Selection, std::chrono::steady_clock::time_point /*until*/,
                        std::optional<unsigned long> /*from*/) {}
};

// The marker password managers put on a copied secret (KDE's convention, read by clipboard
// histories); we put it on dictations that clipboard histories should not record.
inline constexpr const char* kConcealedTarget = "x-kde-passwordManagerHint";
inline constexpr const char* kConcealedValue = "secret";
// Put beside that marker on a clipboard given back to the user: the marker keeps the give-back
// out of clipboard histories, and this one says it is ours, not a password manager's.
inline constexpr const char* kGivenBackTarget = "application/x-dorvu-given-back";
// The plain-text targets a dictation is offered under.
inline const std::vector<std::string>& textTargets() {
  static const std::vector<std::string> t{"UTF8_STRING", "text/plain;charset=utf-8", "STRING", "TEXT", "text/plain"};
  return t;
}

}  // namespace dorvu::x11
