#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"
#include "storage/record_values.h"
#include "storage/timed_word.h"
#include "storage/transcript_attachments.h"
#include "storage/transcript_elements.h"

namespace dorvu {

// What was transcribed: a file the user chose, or a meeting the application recorded.
struct TranscriptSource {
  struct File {
    std::string path;
    std::optional<std::vector<uint8_t>> bookmark;
    bool isVideo = false;
    bool operator==(const File&) const = default;
  };
  std::optional<File> file;  // nothing for a meeting

  static TranscriptSource meeting() { return {}; }
  bool isMeeting() const { return !file.has_value(); }
  bool operator==(const TranscriptSource&) const = default;
};

// Where a transcript stands.
struct TranscriptStatus {
  enum class Kind { Recording, Queued, Extracting, Transcribing, Done, Failed, Cancelled };
  Kind kind = Kind::Queued;
  int64_t done = 0;         // with Transcribing
  int64_t of = 0;           // with Transcribing
  std::string failureText;  // with Failed

  static TranscriptStatus failed(std::string text) { return {Kind::Failed, 0, 0, std::move(text)}; }
  static TranscriptStatus transcribing(int64_t done, int64_t of) { return {Kind::Transcribing, done, of, {}}; }
  bool operator==(const TranscriptStatus&) const = default;
};

enum class TitleSource { Automatic, Calendar, Notes, User };
std::string_view textValue(TitleSource s);
std::optional<TitleSource> titleSourceFromText(std::string_view text);

// A calendar event as the meeting session hands it over.
struct CalendarEvent {
  std::string title;
  std::vector<std::string> attendees;
  std::optional<std::string> seriesKey;
  std::vector<std::string> domains;
};

// Interface locales the day text knows.
enum class AppLocale { EnglishUS, SwedishSweden };

// The one record of a transcribed file or recorded meeting. A plain value: every change is made
// on a copy that its owner then saves.
struct Transcript {
  using Paragraph = TranscriptParagraph;
  using Speaker = TranscriptSpeaker;
  using UserNote = TranscriptUserNote;
  using AskedQuestion = TranscriptAskedQuestion;
  using RunSettings = TranscriptRunSettings;
  using Voice = TranscriptVoice;
  using Source = TranscriptSource;
  using Status = TranscriptStatus;

  Uuid id = Uuid::random();
  std::string title = "Transcript";
  Date createdAt = Date::now();
  Source source;
  double duration = 0;
  std::string language = "sv";
  std::string modelID;
  TimingQuality timing = TimingQuality::Approximate;
  Status status = Status::failed("Unknown state");
  std::vector<Paragraph> paragraphs;
  std::vector<std::vector<double>> pieces;
  int64_t piecesDone = 0;
  std::optional<std::string> audioFile;
  bool edited = false;
  std::optional<RunSettings> previous;
  std::vector<double> skipped;
  std::optional<std::string> failureCode;
  std::optional<std::string> languageHint;
  std::vector<TranscriptSummary> summaries;
  std::vector<UserNote> notes;
  std::vector<std::string> attendees;
  std::vector<Voice> voices;
  std::optional<CalendarRef> event;
  TitleSource titleSource = TitleSource::User;
  std::optional<AutoNotesState> autoNotes;
  std::optional<TranscriptTranslation> translation;
  std::optional<std::string> liveLanguage;
  std::optional<LocalSummary> localSummary;
  std::vector<std::string> vocabulary;
  std::optional<SourceStamp> sourceStamp;
  std::string context;
  std::vector<AskedQuestion> asked;
  std::optional<std::string> purposeRaw;  // stored under "purpose"
  std::optional<bool> exampleRaw;         // stored under "example"

  bool operator==(const Transcript&) const = default;

  // Derived values, computed afresh on every call.
  int64_t wordCount() const;
  std::string fullText() const;
  std::vector<TimedWord> allWords() const;
  std::string shortTitle() const;
  std::optional<std::string> openingLine() const;
  bool canRerun() const;
  int64_t speakerCount() const;
  double yourSpeakingSeconds() const;

  // More than one voice, or one with a name or a number: then the others are told apart.
  bool hasSpeakers() const;
  // One label per voice, in voice order (its name, else "Speaker <n>"); empty without speakers.
  std::vector<std::string> voiceLabels() const;
  // The names of the named voices, in voice order.
  std::vector<std::string> voiceNames() const;
  // "You", "Others", a voice's name, "Speaker <n>"; nothing for a paragraph without a track.
  std::optional<std::string> speakerLabel(const Paragraph& p) const;
  // The voice's stored number, else its 1-based position; nothing for an unknown id.
  std::optional<int64_t> voiceNumber(const std::string& voiceID) const;
  // A copy with each paragraph's text replaced by its stored translation, where there is one.
  Transcript translatedCopy() const;
  // The stored translation of one paragraph; nothing without a translation or a text for it.
  std::optional<std::string> translatedText(const Paragraph& p) const;

  void attach(const CalendarEvent& event);
  // One live paragraph of a meeting's track, placed by its start among the others (equal starts
  // keep their order). Only while the meeting records or waits and no piece of it is transcribed:
  // live words never mix with the queue's text.
  void appendLiveWords(std::vector<TimedWord> words, Speaker speaker);

  static bool matchesAutomaticTitle(std::string_view title);
  static std::string shortMeetingTitle(std::string_view title);
  // "EEE d MMM" in the interface locale and the device time zone.
  static std::string shortDay(Date date, AppLocale locale);
};

// Names of what a lenient read had to leave out, such as "paragraphs[3]"; empty when nothing.
using ReadLosses = std::vector<std::string>;

// The stored JSON form. Fails only for non-finite numbers. Word lists still held as stored bytes
// are written as those bytes.
Result<std::string> encodeTranscript(const Transcript& t);
nlohmann::ordered_json toJson(const Transcript& t);
// Fails for a document that is not an object, a missing or bad "id", or a value of the wrong
// kind under one of the strict keys; everything else falls back to its default. Elements of a
// list that cannot be read are left out one by one and named in `losses`.
Result<Transcript> decodeTranscript(std::string_view json, ReadLosses* losses = nullptr);
Result<Transcript> transcriptFromJson(const nlohmann::json& j, ReadLosses* losses = nullptr);
// The same reading, except that each paragraph's word list stays the stored bytes until it is
// first accessed (see WordList): a word that cannot be read then costs that word, not the
// paragraph. `json` must lie inside the buffer `owner` keeps alive; the lists refer into it.
Result<Transcript> decodeTranscriptLeavingWords(std::shared_ptr<const void> owner, std::string_view json,
                                                ReadLosses* losses = nullptr);

nlohmann::ordered_json toJson(const TranscriptSource& s);
nlohmann::ordered_json toJson(const TranscriptStatus& s);
// Anything unreadable gives a meeting.
TranscriptSource sourceFromJson(const nlohmann::json* j);
// Anything unreadable gives failed("Unknown state").
TranscriptStatus statusFromJson(const nlohmann::json* j);

}  // namespace dorvu
