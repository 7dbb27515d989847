/*
 * Builds transcripts in memory from fixed text. paragraph() makes one paragraph, timeWords() cuts
 * its text into words and spreads them between its start and end, and sampleMeeting() and
 * longMeeting() assemble such paragraphs into a whole meeting. Text and times have to be set
 * before timeWords() runs, since it reads all three. Tests address the sample's paragraphs, voices
 * and words by index and compare its texts and times literally, so a change here moves what they
 * expect.
 */
#pragma once
// Transcripts for the transcript view's tests, pictures and benchmarks: a sample meeting with two
// voices, a note, a translation and unsure words; and a long generated meeting.
#include <string>
#include <vector>

#include "storage/transcript.h"
#include "storage/transcript_words.h"

namespace dorvu::ui::test {

inline Transcript::Paragraph paragraph(double start, double end, std::optional<Transcript::Speaker> speaker,
                                       std::string text, std::optional<std::string> voice = std::nullopt) {
  Transcript::Paragraph p;
  p.start = start;
  p.end = end;
  p.speaker = speaker;
  p.text = std::move(text);
  p.voice = std::move(voice);
  return p;
}

// Words spread over the paragraph with the given confidences (1 for the rest).
inline void timeWords(Transcript::Paragraph& p, const std::vector<float>& confidences = {}) {
  // The list is built afresh and replaces p.words whole, so a second call on the same paragraph
  // forgets the confidences of the first.
  auto words = TranscriptWords::spreadByLength(TranscriptWords::splitWords(p.text), p.start, p.end);
  for (size_t i = 0; i < words.size(); ++i) words[i].confidence = i < confidences.size() ? confidences[i] : 0.98f;
  p.words = std::move(words);
}

inline Transcript sampleMeeting() {
  using S = Transcript::Speaker;
  Transcript t;
  t.title = "Weekly planning";
  t.language = "en";
  t.status.kind = Transcript::Status::Kind::Done;
  // The timing quality decides how low confidence shows: here single words are marked, while under
  // Exact a weak paragraph counts as one passage.
  t.timing = TimingQuality::Approximate;
  t.duration = 96;
  Transcript::Voice anna;
  anna.id = "S1";
  anna.name = "Anna Berg";
  anna.seconds = 40;
  anna.number = 1;
  Transcript::Voice two;
  two.id = "S2";
  two.seconds = 22;
  two.number = 2;
  t.voices = {anna, two};
  t.paragraphs = {
      paragraph(2, 14, S::You,
                "Good morning, everyone. Let's go through the plan for the release and see where we stand."),
      paragraph(15, 24, S::You, "I moved the design review to Thursday so that the new icons are in."),
      paragraph(25, 41, S::Others,
                "That works for me. The translations for Swedish and Norwegian came back yesterday, "
                "and only the help page is still missing.",
                "S1"),
      paragraph(42, 53, S::Others, "Do we ship the subtitles feature in this release or the next one?", "S2"),
      paragraph(54, 70, S::You,
                "This one, if the review of uncertain places is done by Friday. Cem said the "
                "export already works."),
      paragraph(71, 88, S::Others, "Then I'll write the release notes tonight and send them around tomorrow morning.",
                "S1"),
  };
  for (auto& p : t.paragraphs) timeWords(p);
  // Two words the recogniser was unsure of.
  std::vector<float> unsure(15, 0.98f);
  // The text has fifteen words up to "Cem said the", so these two land on indexes 15 and 16.
  unsure.push_back(0.4f);  // "export"
  unsure.push_back(0.5f);  // "already"
  timeWords(t.paragraphs[4], unsure);
  Transcript::UserNote note;
  note.time = 44;
  note.text = "Ask Cem about the export";
  t.notes = {note};
  TranscriptTranslation tr;
  tr.target = "sv";
  tr.texts[TranscriptTranslation::key(t.paragraphs[3])] =
      "Skickar vi undertextfunktionen i den här versionen eller nästa?";
  t.translation = tr;
  return t;
}

// A meeting of `hours` with two speakers taking turns, about 10,000 words an hour (a brisk
// meeting), in paragraphs of 24 words; every paragraph has timed words.
inline Transcript longMeeting(double hours) {
  static const char* kWords[] = {"the",       "release", "plan",      "we",  "should",  "look",   "at",
                                 "numbers",   "before",  "Friday",    "and", "then",    "decide", "whether",
                                 "customers", "want",    "subtitles", "in",  "Swedish", "or",     "English",
                                 "because",   "that",    "changes",   "the", "order",   "of",     "work"};
  Transcript t;
  t.title = "Long meeting";
  t.status.kind = Transcript::Status::Kind::Done;
  t.language = "en";
  Transcript::Voice v;
  v.id = "S1";
  v.name = "Björn";
  v.number = 1;
  t.voices = {v};
  const double seconds = hours * 3600;
  size_t word = 0;
  int turn = 0;
  // Each paragraph lasts 8 s with 0.6 s of silence after it. For one hour the loop makes 418
  // paragraphs, 10,032 words; a meeting of 8.6 s or less gets none.
  for (double at = 0; at + 8.6 < seconds; at += 8.6, ++turn) {
    std::string text;
    for (int i = 0; i < 24; ++i) {
      // The index runs on across paragraphs, so with 24 words drawn from 28 the texts differ from
      // one to the next and repeat after seven.
      text += (i ? " " : "") + std::string(kWords[word++ % (sizeof kWords / sizeof *kWords)]);
      if (i == 23) text += ".";
    }
    // Turns last two paragraphs: 0 and 1 are the user's, 2 and 3 the other voice's, 4 and 5 the
    // user's again.
    const bool you = (turn / 2) % 2 == 0;
    auto p = paragraph(at, at + 8, you ? Transcript::Speaker::You : Transcript::Speaker::Others, text,
                       you ? std::nullopt : std::optional<std::string>("S1"));
    timeWords(p);
    t.paragraphs.push_back(std::move(p));
  }
  t.duration = seconds;
  return t;
}

}  // namespace dorvu::ui::test
