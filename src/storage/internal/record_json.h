#pragma once

#include <utility>

#include "platform/interface_text.h"
#include "platform/result.h"
#include "storage/internal/json_read.h"
#include "storage/timed_word.h"
#include "storage/transcript_attachments.h"
#include "storage/transcript_elements.h"

// Throwing readers of the element records; `guarded` turns their failure into a Result.
namespace dorvu::recordjson {

TimedWord readTimedWord(const jsonread::Json& j);
TranscriptParagraph readParagraph(const jsonread::Json& j);
TranscriptUserNote readUserNote(const jsonread::Json& j);
TranscriptAskedQuestion readAskedQuestion(const jsonread::Json& j);
TranscriptRunSettings readRunSettings(const jsonread::Json& j);
CalendarRef readCalendarRef(const jsonread::Json& j);
SourceStamp readSourceStamp(const jsonread::Json& j);
TranscriptVoice readVoice(const jsonread::Json& j);
FollowUpEmail readFollowUp(const jsonread::Json& j);
TranscriptSummary readSummary(const jsonread::Json& j);
AutoNotesState readAutoNotes(const jsonread::Json& j);
TranscriptTranslation readTranslation(const jsonread::Json& j);
LocalSummary readLocalSummary(const jsonread::Json& j);

// The stored form of a paragraph; with `storedWordsAsNull`, a word list still held as stored
// bytes is written as null instead of being read.
nlohmann::ordered_json paragraphJson(const TranscriptParagraph& p, bool storedWordsAsNull);

template <class F>
auto guarded(F&& read) -> Result<decltype(read())> {
  try {
    return read();
  } catch (const jsonread::ReadFailure& f) {
    return fail(TranscriptRecordError::Malformed, i18n("The transcript data could not be read."), f.what);
  } catch (const nlohmann::json::exception& e) {
    return fail(TranscriptRecordError::Malformed, i18n("The transcript data could not be read."), e.what());
  }
}

}  // namespace dorvu::recordjson
