#include "ai/local_summary.h"

#include "platform/interface_text.h"

#include <cmath>

namespace dorvu::ai {

std::string LocalSummaryError::message(int osMajorVersion) const {
  switch (kind) {
    case Kind::Unavailable:
      return statusText(availability,
                        i18nc("Short notes on this computer: in place of a language's name", "this language"),
                        osMajorVersion);
    case Kind::Empty:
      return i18nc("Short notes on this computer: why they were not written", "There is no text to summarize yet.");
    case Kind::Declined:
      return i18nc("Short notes on this computer: why they were not written",
                   "The local model declined to summarize this text.");
    case Kind::Busy:
      return i18nc("Short notes on this computer: why they were not written",
                   "The local model is busy. Try again in a moment.");
    case Kind::TimedOut:
      return i18nc("Short notes on this computer: why they were not written",
                   "Summarizing on this computer took too long.");
    case Kind::Failed:
      return i18nc("Short notes on this computer: why they were not written",
                   "Summarizing on this computer couldn't finish.");
    case Kind::OnlyActions:
      return i18nc("Short notes on this computer: why they were not written",
                   "The short notes only listed tasks for people, which short notes on this computer leave out. Try "
                   "Again, or write full notes.");
    case Kind::Changed:
      return i18nc("Short notes on this computer: why they were not written",
                   "The text changed while it was summarized. Try Again.");
  }
  return {};
}

std::string LocalSummaryError::caseName() const {
  switch (kind) {
    case Kind::Unavailable: return "unavailable(" + rawValue(availability) + ")";
    case Kind::Empty: return "empty";
    case Kind::Declined: return "declined";
    case Kind::Busy: return "busy";
    case Kind::TimedOut: return "timedOut";
    case Kind::Failed: return "failed";
    case Kind::OnlyActions: return "onlyActions";
    case Kind::Changed: return "changed";
  }
  return "failed";
}

}  // namespace dorvu::ai
