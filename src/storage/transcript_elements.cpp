/*
 * Converts a transcript's smaller parts to and from their stored JSON, and builds paragraphs from
 * words and stamps from files. Writers leave out the key of an empty optional. Readers hand the
 * work to the shared record readers inside one guard, so a failed read comes back as a Result.
 * Paragraphs have a single writer with two modes, which differ only in how they treat word lists
 * still held as stored bytes.
 */
#include "storage/transcript_elements.h"

#include <sys/stat.h>

#include "storage/internal/record_json.h"

namespace dorvu {

using OJson = nlohmann::ordered_json;

// Everything but You is written as "others", so a new enumerator needs a change here as well as in
// the reader below.
std::string_view textValue(TranscriptSpeaker s) { return s == TranscriptSpeaker::You ? "you" : "others"; }

// The match is exact, case included; unknown text gives nothing and leaves the fallback to the
// caller.
std::optional<TranscriptSpeaker> speakerFromText(std::string_view text) {
  if (text == "you") return TranscriptSpeaker::You;
  if (text == "others") return TranscriptSpeaker::Others;
  return std::nullopt;
}

std::string_view textValue(SubtitleChoice c) { return c == SubtitleChoice::Keep ? "keep" : "remove"; }

std::optional<SubtitleChoice> subtitleChoiceFromText(std::string_view text) {
  if (text == "keep") return SubtitleChoice::Keep;
  if (text == "remove") return SubtitleChoice::Remove;
  return std::nullopt;
}

TranscriptParagraph TranscriptParagraph::fromWords(std::vector<TimedWord> words,
                                                   std::optional<TranscriptSpeaker> speaker) {
  TranscriptParagraph p;
  // front() and back() are undefined on an empty list, so without words both times stay 0.
  if (!words.empty()) {
    p.start = words.front().start;
    p.end = words.back().end;
  }
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) p.text += ' ';
    p.text += words[i].text;
  }
  p.speaker = speaker;
  // Moved last, because the loop above still reads the words.
  p.words = std::move(words);
  return p;
}

std::optional<SourceStamp> SourceStamp::ofFile(const std::filesystem::path& path) {
  struct stat st {};
  // stat() follows symbolic links, so the stamp describes the file a link points to.
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  SourceStamp s;
  s.size = static_cast<int64_t>(st.st_size);
  // 1700000000 s and 250000000 ns give 1700000000.25. A double of this size has steps of about a
  // quarter of a microsecond, so finer differences are lost.
  s.modified = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
  return s;
}

// Writes the words out in full even when they are still stored bytes, which means they are read
// first.
OJson toJson(const TranscriptParagraph& p) { return recordjson::paragraphJson(p, false); }

OJson recordjson::paragraphJson(const TranscriptParagraph& p, bool storedWordsAsNull) {
  OJson j;
  j["id"] = p.id.str();
  j["start"] = p.start;
  j["end"] = p.end;
  if (p.speaker) j["speaker"] = textValue(*p.speaker);
  j["text"] = p.text;
  // Tested before the list is walked, because walking it would make it read its stored bytes. The
  // null holds the key's place among the others.
  if (storedWordsAsNull && p.words.storedJson()) {
    j["words"] = nullptr;
  } else if (p.words) {
    // A list that exists but is empty is stored as []; a paragraph without a list gets no key, so
    // the two stay distinct.
    OJson words = OJson::array();
    for (const auto& w : *p.words) words.push_back(toJson(w));
    j["words"] = std::move(words);
  }
  if (p.voice) j["voice"] = *p.voice;
  if (p.subtitles) j["subtitles"] = textValue(*p.subtitles);
  return j;
}

OJson toJson(const TranscriptUserNote& n) {
  OJson j;
  j["id"] = n.id.str();
  j["time"] = n.time;
  j["text"] = n.text;
  return j;
}

OJson toJson(const TranscriptAskedQuestion& q) {
  OJson j;
  j["id"] = q.id.str();
  j["question"] = q.question;
  j["text"] = q.text;
  j["flagged"] = q.flagged;
  j["fromNotes"] = q.fromNotes;
  j["createdAt"] = q.createdAt.sinceReference;
  return j;
}

OJson toJson(const TranscriptRunSettings& r) {
  OJson j;
  j["language"] = r.language;
  j["modelID"] = r.modelID;
  j["timing"] = textValue(r.timing);
  return j;
}

OJson toJson(const CalendarRef& c) {
  OJson j;
  if (c.seriesKey) j["seriesKey"] = *c.seriesKey;
  if (c.seriesTitle) j["seriesTitle"] = *c.seriesTitle;
  // Written even when empty, as [], unlike the two optional keys above.
  j["domains"] = c.domains;
  return j;
}

OJson toJson(const SourceStamp& s) {
  OJson j;
  j["size"] = s.size;
  j["modified"] = s.modified;
  return j;
}

Result<TranscriptParagraph> paragraphFromJson(const nlohmann::json& j) {
  return recordjson::guarded([&] { return recordjson::readParagraph(j); });
}
Result<TranscriptUserNote> userNoteFromJson(const nlohmann::json& j) {
  return recordjson::guarded([&] { return recordjson::readUserNote(j); });
}
Result<TranscriptAskedQuestion> askedQuestionFromJson(const nlohmann::json& j) {
  return recordjson::guarded([&] { return recordjson::readAskedQuestion(j); });
}
Result<TranscriptRunSettings> runSettingsFromJson(const nlohmann::json& j) {
  return recordjson::guarded([&] { return recordjson::readRunSettings(j); });
}
// The wrapper is the same as for the strict readers; the tolerance for bad keys lies in the reader
// it calls.
Result<CalendarRef> calendarRefFromJson(const nlohmann::json& j) {
  return recordjson::guarded([&] { return recordjson::readCalendarRef(j); });
}
Result<SourceStamp> sourceStampFromJson(const nlohmann::json& j) {
  return recordjson::guarded([&] { return recordjson::readSourceStamp(j); });
}

}  // namespace dorvu
