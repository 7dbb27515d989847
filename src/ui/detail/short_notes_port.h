#pragma once

#include <functional>
#include <string>

#include "ai/local_cleanup_engine.h"
#include "ui/detail/detail_services.h"

namespace dorvu {
class TranscriptStore;
}
namespace dorvu::ai {
class LocalSummaryRunner;
}

namespace dorvu::ui::detail {

// What the short-notes card needs of the program: the runner that writes them, the store they go
// into, whether this computer serves a language, and whether a notes model is still to be
// downloaded (the download offer then speaks instead of the card).
struct ShortNotesParts {
  ai::LocalSummaryRunner& runner;
  TranscriptStore& store;
  std::function<ai::LocalCleanupAvailability(const std::string& language)> availability;
  std::function<bool()> notesModelMissing;
};

ShortNotesPort shortNotesPort(ShortNotesParts parts);

}  // namespace dorvu::ui::detail
