#include "ai/local_summary.h"

#include <cmath>

namespace dorvu::ai {

std::string LocalSummaryError::message(int osMajorVersion) const {
  switch (kind) {
    case Kind::Unavailable: return statusText(availability, "this language", osMajorVersion);
    case Kind::Empty: return "There is no text to summarize yet.";
    case Kind::Declined: return "The local model declined to summarize this text.";
    case Kind::Busy: return "The local model is busy. Try again in a moment.";
    case Kind::TimedOut: return "Summarizing on this computer took too long.";
    case Kind::Failed: return "Summarizing on this computer couldn't finish.";
    case Kind::OnlyActions:
      return "The short notes only listed tasks for people, which short notes on this computer leave out. Try "
             "Again, or write full notes.";
    case Kind::Changed: return "The text changed while it was summarized. Try Again.";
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
