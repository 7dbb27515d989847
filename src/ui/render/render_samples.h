#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/calendar.h"
#include "platform/result.h"
#include "storage/transcript.h"

namespace dorvu {
class TranscriptStore;
}

// The pieces the render command builds its sample meetings from: the transcript file that may
// replace the built-in paragraphs, the meeting builders and the fixed paragraphs, and the
// recording package it makes to show an import from the phone. Main thread; no state.
namespace dorvu::ui::render {

// A paragraph of a sample transcript.
Transcript::Paragraph said(double start, double end, std::optional<Transcript::Speaker> speaker, std::string text,
                           std::optional<std::string> voice = std::nullopt);

// A finished meeting with the fields every sample shares.
Transcript meetingRecord(std::string title, Date createdAt, double duration);

// The "paragraphs" of a JSON transcript file; nothing when the file cannot be read, is not a
// non-empty object or its "paragraphs" is not an array of objects (then `why` says which). An
// empty array is an empty list.
std::optional<std::vector<Transcript::Paragraph>> readParagraphs(const std::filesystem::path& file,
                                                                 std::string* why = nullptr);
// The "voices" of the same file, in order: objects with an "id" (others are passed over), a
// "name" and "seconds"; none when the file has no such list.
std::vector<Transcript::Voice> readVoices(const std::filesystem::path& file);
// One paragraph object: "start" and "end" (0 when not numbers), "speaker" ("you" or "others"
// exactly), "text", "voice" (none when empty).
Transcript::Paragraph paragraphFromJson(const nlohmann::json& object);

// Two short paragraphs of a weekly meeting, made once.
const std::vector<Transcript::Paragraph>& weeklyParagraphs();
// Paragraph i of a long meeting in which every third one mentions "avtalet".
Transcript::Paragraph agendaParagraph(int index);

// The n-th (1…5) of the past meetings, 2n days old and 10n minutes long; not stored.
Transcript pastMeeting(int n, const Calendar& calendar, Date now = Date::now());
// A finished 60-second meeting of a calendar event, half an hour old, with at most the first two
// of the paragraphs; saved into the store.
Transcript sampleMeeting(const std::string& title, const std::optional<CalendarRef>& event,
                         const std::vector<Transcript::Paragraph>& paragraphs, TranscriptStore& store,
                         Date now = Date::now());

// "Møte med Oslo" while it is being recorded: a Norwegian meeting of three paragraphs whose
// stored translation holds the English of the two the others said; not stored.
Transcript norwegianLiveMeeting(Date now = Date::now());
// The same meeting finished, 1312 s long: a record of its own with the live form's paragraphs
// (ids and all) and translation, so the stored keys still find their texts; not stored.
Transcript norwegianDoneMeeting(const Transcript& live, Date now = Date::now());

// A paragraph object of a package's transcript.json: the words spread evenly over the time.
nlohmann::json packageParagraph(const std::string& text, double start, double end);

// One entry of a ZIP archive, stored uncompressed.
struct ArchiveEntry {
  std::string name;
  std::string data;
};
// The archive's bytes: the entries at its top level, in order.
std::string storedZip(const std::vector<ArchiveEntry>& entries);

// Writes `seconds` of a quiet 220 Hz tone as AAC at 16 kHz mono.
Result<void> writeTone(const std::filesystem::path& file, double seconds);

// The phone app's recording package "Veckoplanering" made, opened with the program's own reader
// and stored with its sound, as an import stores it. Nothing when any step fails; the work
// folder is removed on every path. `failure` gets the reason of a failure.
std::optional<Transcript> importedSample(TranscriptStore& store, std::string* failure = nullptr,
                                         const std::filesystem::path& workRoot = {}, Date now = Date::now());

}  // namespace dorvu::ui::render
