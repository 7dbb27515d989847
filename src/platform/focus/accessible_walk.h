#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dorvu::focus {

// One element of an application's accessibility tree, as the tab reader needs it.
class AccessibleNode {
 public:
  virtual ~AccessibleNode() = default;
  // Nothing when the element does not answer.
  virtual std::optional<bool> isWebDocument() = 0;
  // The document's address; nothing when it has none.
  virtual std::optional<std::string> documentAddress() = 0;
  virtual std::vector<std::unique_ptr<AccessibleNode>> children() = 0;
  // The first web document below this element, found by the application itself in one request
  // that may take up to `wait`; an empty pointer when it has none, and nothing when it cannot
  // search or did not answer in time (the walk then asks).
  virtual std::optional<std::unique_ptr<AccessibleNode>> firstWebDocument(std::chrono::milliseconds /*wait*/) {
    return std::nullopt;
  }
};

struct WalkLimits {
  int maxElements = 400;
  std::chrono::milliseconds maxTime{500};
  std::function<std::chrono::steady_clock::time_point()> clock = [] { return std::chrono::steady_clock::now(); };
};

struct WalkResult {
  bool addressFound = false;        // a web document with an address was reached
  std::optional<std::string> host;  // its host; nothing when the address has none
  bool operator==(const WalkResult&) const = default;
};

// The document the application's own search gives when it has an address; otherwise breadth
// first from `root`: stops at the first web document that has an address, or when the element
// budget or the time (counted from the search's start) is used up. A web document without an
// address is passed over together with its children.
WalkResult findDocumentHost(std::unique_ptr<AccessibleNode> root, const WalkLimits& limits = {});

// The accessibility tree of the application with this process id, through AT-SPI. Nothing when
// the accessibility bus cannot be reached (no session bus) or the application is not on it.
// Every request has a 250 ms time-out.
std::unique_ptr<AccessibleNode> atspiApplication(int pid);

}  // namespace dorvu::focus
