/*
 * Builds transcripts in memory with fixed titles, times and states, and files a list of them into
 * projects. fileTranscript makes the base record; meetingTranscript calls it and swaps the source,
 * and sampleLibrary calls one of the two for each index and then overwrites some fields. What an
 * entry becomes depends on its index and the count, so tests can rely on which positions are
 * meetings, short or failed. Nothing is saved to a store here: the caller does that, and hands the
 * same list to fileSome, which files by transcript id.
 */
#pragma once
// Transcripts for the Transcribe page's tests, pictures, benchmark and the developer's seeding
// tool: single files and meetings, and a library of two months.
#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "storage/project_library.h"
#include "storage/transcript.h"

namespace dorvu::ui::test {

inline Transcript fileTranscript(std::string title, Date at, double seconds = 300,
                                 TranscriptStatus::Kind status = TranscriptStatus::Kind::Done, bool video = false) {
  Transcript t;
  t.title = std::move(title);
  t.createdAt = at;
  t.duration = seconds;
  t.status.kind = status;
  t.titleSource = TitleSource::Automatic;
  // Uses t.title because the parameter was moved from above. "Talk" with video set gives
  // "/recordings/Talk.mp4".
  t.source.file = TranscriptSource::File{"/recordings/" + t.title + (video ? ".mp4" : ".m4a"), std::nullopt, video};
  Transcript::Paragraph p;
  p.start = 0;
  p.end = seconds;
  p.text = "We talked about " + t.title + " and what comes next.";
  p.speaker = Transcript::Speaker::Others;
  t.paragraphs.push_back(p);
  return t;
}

inline Transcript meetingTranscript(std::string title, Date at, double seconds,
                                    TranscriptStatus::Kind status = TranscriptStatus::Kind::Done) {
  Transcript t = fileTranscript(std::move(title), at, seconds, status);
  // Replaces the whole source, so the file path made by fileTranscript goes, while its one
  // paragraph stays.
  t.source = TranscriptSource::meeting();
  t.titleSource = TitleSource::User;
  return t;
}

// A library the way a person builds one over two months: interviews, lectures and calls from
// files, recorded meetings (some under a minute), a few in projects, one still recording and
// one being transcribed. Made oldest first, so the store lists the newest first.
inline std::vector<Transcript> sampleLibrary(size_t count, Date now) {
  static const char* kFiles[] = {"Interview with Maja Lind",
                                 "Lecture: Nordic history",
                                 "Customer call Acme",
                                 "Podcast episode 14",
                                 "Town hall Q1",
                                 "User test session",
                                 "Board meeting March",
                                 "Webinar recording",
                                 "Voice memo",
                                 "Thesis defence"};
  static const char* kMeetings[] = {"Weekly planning", "Design review", "1:1 with Jonas",
                                    "Sprint retro",    "Budget sync",   "Hiring panel"};
  static const char* kLines[] = {
      "Thanks for joining, let's start with what changed since last week and then go through the open points.",
      "The pilot in Malmö went well; the customers asked mostly about exports and subtitles.",
      "We agreed to move the launch to the first week of May so the translations are in.",
      "Can you send me the numbers before Friday? Then I'll prepare the slides for the board.",
  };
  std::vector<Transcript> out;
  // Sixty days in seconds shared by the entries: 60 entries stand 86400 apart. The max keeps a
  // count of 0 from dividing by zero.
  const double step = 60.0 * 86400.0 / double(std::max<size_t>(count, 1));
  for (size_t i = 0; i < count; ++i) {
    const Date at = Date::fromUnix(now.unixSeconds() - double(count - i) * step + 1800);
    const bool meeting = i % 3 == 0;
    // Dividing by 3 walks the meeting titles in turn: i = 0, 3, 6 give the first, second and
    // third. For i = 3 the length is 600 + 3 * 420 = 1860 seconds.
    Transcript t = meeting ? meetingTranscript(kMeetings[(i / 3) % std::size(kMeetings)], at, 600 + double(i % 7) * 420)
                           : fileTranscript(kFiles[i % std::size(kFiles)], at, 300 + double(i % 5) * 900,
                                            TranscriptStatus::Kind::Done, i % 4 == 1);
    if (meeting) t.titleSource = i % 2 ? TitleSource::Calendar : TitleSource::Automatic;
    if (meeting && i % 9 == 0) t.duration = 20;  // a start by mistake
    t.paragraphs[0].text = kLines[i % std::size(kLines)];
    for (int k = 1; k < 4; ++k) {
      Transcript::Paragraph p = t.paragraphs[0];
      // The copy carries the first paragraph's id, so each added one needs its own.
      p.id = Uuid::random();
      p.start = k * 30;
      p.text = kLines[(i + size_t(k)) % std::size(kLines)];
      t.paragraphs.push_back(p);
    }
    // With a count of 1 the subtraction wraps to a huge value that no index reaches.
    if (i == count - 2) t.status = TranscriptStatus::transcribing(5, 12);
    if (i == count - 1) {
      t = meetingTranscript("Meeting 14 March 2025 14:30", now, 420, TranscriptStatus::Kind::Recording);
      t.titleSource = TitleSource::Automatic;
    }
    // Hits i = 5, 22, 39 and so on. It runs last, so its state wins over the ones set above.
    if (i % 17 == 5) t.status = TranscriptStatus::failed("The file could not be read.");
    out.push_back(std::move(t));
  }
  return out;
}

// Files some of the library into three projects.
inline void fileSome(ProjectLibrary& projects, const std::vector<Transcript>& list) {
  const auto a = projects.create("Acme", ProjectColour::Teal);
  const auto b = projects.create("Research", ProjectColour::Amber);
  const auto c = projects.create("Board", ProjectColour::Purple);
  // An index can meet two conditions: 16 is filed under both Acme and Research, 12 under both Acme
  // and Board.
  for (size_t i = 0; i < list.size(); ++i) {
    if (a && i % 4 == 0) projects.file(list[i].id, a->id);
    if (b && i % 5 == 1) projects.file(list[i].id, b->id);
    if (c && i % 10 == 2) projects.file(list[i].id, c->id);
  }
}

}  // namespace dorvu::ui::test
