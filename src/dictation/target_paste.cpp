#include "dictation/target_paste.h"

#include <array>
#include <string_view>
#include <thread>

#include "dictation/clipboard_keeper.h"
#include "platform/unicode_text.h"

namespace dorvu::dictation {
namespace {

// Desktop ids (Debian names xterm's entries "debian-xterm" and "debian-uxterm") and window
// classes of the terminals built on xterm's translations.
constexpr std::array<std::string_view, 10> kPrimaryTerminals{"xterm", "uxterm",     "debian-xterm", "debian-uxterm",
                                                             "urxvt", "rxvt",       "rxvt-unicode", "urxvt-256color",
                                                             "st",    "st-256color"};

constexpr std::chrono::milliseconds kLookEvery{10};
// Until the selection is written or offered anew.
constexpr auto kForGood = std::chrono::steady_clock::time_point::max();

// The reads of `selection` that may be the target's: those by the program of its window where it
// is known, since a clipboard manager reads every new clipboard at once; else every read.
std::optional<uint64_t> readsBy(x11::Clipboard& clipboard, x11::Selection selection,
                                std::optional<unsigned long> target) {
  return target ? clipboard.readsServedTo(selection, *target) : clipboard.readsServed(selection);
}

// A chord given up on may still be read seconds later: its selection is refused while the way
// is decided, and for good once the text went another way (typed), so it arrives once however
// late the target wakes.
bool stillUnread(x11::Clipboard& clipboard, x11::Selection selection, std::optional<unsigned long> target,
                 std::optional<uint64_t> before) {
  clipboard.withhold(
      selection,
      std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                             std::chrono::duration<double>(ClipboardKeeper::kLateReadWithin)),
      target);
  const auto now = readsBy(clipboard, selection, target);
  return !(before && now && *now > *before);
}

// Waits until the target has read `selection` past `before`; true at once when the clipboard
// cannot count reads, since then nothing better is known than that the keys went out.
bool readWithin(x11::Clipboard& clipboard, x11::Selection selection, std::optional<unsigned long> target,
                std::optional<uint64_t> before, std::chrono::milliseconds within,
                const std::function<void(std::chrono::milliseconds)>& wait) {
  if (!before) return true;
  for (std::chrono::milliseconds waited{0};; waited += kLookEvery) {
    const auto now = readsBy(clipboard, selection, target);
    if (now && *now > *before) return true;
    if (waited >= within) return false;
    if (wait) wait(kLookEvery);
    else std::this_thread::sleep_for(kLookEvery);
  }
}

}  // namespace

bool pastesFromPrimary(const std::string& appID) {
  const std::string id = unicode::asciiLowercased(appID);
  for (auto t : kPrimaryTerminals)
    if (id == t) return true;
  return false;
}

PasteWay pasteWay(const std::optional<std::string>& appID) {
  if (!appID) return PasteWay::ControlV;
  if (pastesFromPrimary(*appID)) return PasteWay::PrimaryShiftInsert;
  if (ClipboardKeeper::isTerminal(*appID)) return PasteWay::ControlShiftV;
  return PasteWay::ControlV;
}

PasteWay pasteWay(const std::optional<FrontApp>& app) {
  if (app && pastesFromPrimary(app->name)) return PasteWay::PrimaryShiftInsert;
  return pasteWay(app ? app->bundleID : std::nullopt);
}

std::string pasteWayName(PasteWay way) {
  switch (way) {
    case PasteWay::ControlV: return "Control+V";
    case PasteWay::ControlShiftV: return "Control+Shift+V";
    case PasteWay::PrimaryShiftInsert: return "Shift+Insert";
  }
  return "Control+V";
}

OwnWindow ownWindow(bool inFront, const std::function<bool()>& takesText) {
  if (!inFront) return OwnWindow::No;
  return !takesText || takesText() ? OwnWindow::TextField : OwnWindow::NoTextField;
}

PasteOutcome pasteInto(PasteWay way, const std::string& text, x11::KeySender& keys, x11::Clipboard& clipboard,
                       std::chrono::milliseconds readWait, const std::function<void(std::chrono::milliseconds)>& wait,
                       OwnWindow own, std::optional<unsigned long> target) {
  const std::string name = pasteWayName(way);
  if (own == OwnWindow::NoTextField) return {false, "this program's window has no text field in focus"};
  if (own == OwnWindow::TextField) {
    const auto chord = way == PasteWay::ControlV ? x11::PasteChord::ControlV : x11::PasteChord::ControlShiftV;
    if (!keys.postPaste(chord)) return {false, name + " could not be sent"};
    return {true, name + ", sent to this program's own window"};
  }
  if (way == PasteWay::PrimaryShiftInsert) {
    if (clipboard.offerPrimary(text)) {
      const auto before = readsBy(clipboard, x11::Selection::Primary, target);
      if (keys.postPaste(x11::PasteChord::ShiftInsert) &&
          (readWithin(clipboard, x11::Selection::Primary, target, before, readWait, wait) ||
           !stillUnread(clipboard, x11::Selection::Primary, target, before)))
        return {true, name + ", read by the target"};
    }
    if (keys.typeText(text)) {
      clipboard.withhold(x11::Selection::Primary, kForGood, target);
      return {true, "typed key by key (" + name + " pasted nothing)"};
    }
    // Nothing typed: a late read is welcome again.
    clipboard.withhold(x11::Selection::Primary, {}, std::nullopt);
    return {false, name + " pasted nothing and the text could not be typed"};
  }
  const auto before = readsBy(clipboard, x11::Selection::Clipboard, target);
  const auto chord = way == PasteWay::ControlShiftV ? x11::PasteChord::ControlShiftV : x11::PasteChord::ControlV;
  if (!keys.postPaste(chord)) return {false, name + " could not be sent"};
  if (!readWithin(clipboard, x11::Selection::Clipboard, target, before, readWait, wait)) {
    // A terminal that ignored its chord still takes typed keys; another program may have
    // pasted something else into a field we cannot see, so it is not typed into blindly.
    if (way == PasteWay::ControlShiftV) {
      if (!stillUnread(clipboard, x11::Selection::Clipboard, target, before))
        return {true, name + ", read by the target"};
      if (keys.typeText(text)) {
        clipboard.withhold(x11::Selection::Clipboard, kForGood, target);
        return {true, "typed key by key (" + name + " pasted nothing)"};
      }
      clipboard.withhold(x11::Selection::Clipboard, {}, std::nullopt);
    }
    return {false, name + " was sent but the target read nothing", [&clipboard, target, since = *before] {
              const auto now = readsBy(clipboard, x11::Selection::Clipboard, target);
              return now && *now > since;
            }};
  }
  return {true, name + (before ? ", read by the target" : ", sent")};
}

}  // namespace dorvu::dictation
