#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dictionary/dictionary_entry.h"
#include "engines/engine_registry.h"
#include "meeting/live_meeting_transcriber.h"

namespace dorvu::platform {
class SpellChecker;
}

namespace dorvu::transcripts {

// The live words of a meeting from the registry's timed engine for the model, spelt as the
// user's dictionary spells them; nothing when no engine serves the model, and the meeting then
// records without live text. The dictionary is asked once per window, so entries added during
// the meeting count at once; `spelling` keeps the words it knows as they stand (nothing: every
// word may be a misspelling of an entry).
std::optional<meeting::LiveMeetingTranscriber::Recognise> liveRecogniser(
    const engines::TranscriptionEngineRegistry& registry, const engines::WhisperModel& model,
    const std::string& language, std::function<std::vector<DictionaryEntry>()> dictionary,
    platform::SpellChecker* spelling);

}  // namespace dorvu::transcripts
