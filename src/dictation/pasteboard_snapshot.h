#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/x11/clipboard.h"

namespace dorvu::dictation {

// A full copy of the clipboard, every format as bytes, taken before a dictation borrows it so
// that it can be put back. It records the facts the keeper decides on; it decides nothing.
struct PasteboardSnapshot {
  static constexpr size_t kPlainLimit = 4'194'304;     // per plain datum
  static constexpr size_t kSharedBudget = 50'331'648;  // rich and other data together

  std::vector<std::map<std::string, x11::Bytes>> items;
  bool sourceWasEmpty = false;
  bool isSecret = false;
  bool leftSomethingOut = false;

  static PasteboardSnapshot empty();
  // Everything the owner answers by `by`: a format it has not answered by then leaves the copy
  // incomplete (`leftSomethingOut`), however many formats it offers.
  static PasteboardSnapshot capture(x11::Clipboard& clipboard, x11::Clipboard::Deadline by);
  // True when the clipboard now holds the snapshot (or was emptied for an empty source), marked
  // so that clipboard histories do not record it again.
  bool restore(x11::Clipboard& clipboard, const std::function<void(const std::string&)>& warn = {}) const;
  // The write order of one item's formats: plain, then rich, then the rest by name.
  static std::vector<std::string> orderedTypes(const std::map<std::string, x11::Bytes>& item);

  enum class Group { Plain, Rich, Other };
  static Group groupOf(const std::string& target);
};

}  // namespace dorvu::dictation
