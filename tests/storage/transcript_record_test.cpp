/*
 * Pins down how transcript records are read from JSON, written back and turned into derived values
 * such as titles, labels and translation keys. Reading is strict for some keys, where a wrong type
 * fails the whole record, and lenient for others, where it costs the key or one list element,
 * sometimes with an entry in the losses. Small builders supply the documents and records, and many
 * tests run tables that alter one detail per row. Round trips check that writing and reading
 * agree, while fixed strings check the written form itself, since a round trip alone would accept
 * a change made on both sides.
 */
#include "storage/transcript.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace dorvu {
namespace {

using nlohmann::json;

const char* kId = "6F9619FF-8B86-D011-B42D-00C04FC964FF";

// The parse result is dereferenced unchecked, so this is only for literals known to be valid
// UUIDs.
Uuid id(const char* text) { return *Uuid::parse(text); }

// The id is the one key a transcript cannot do without; tests add the keys they care about to this
// object.
json minimal() { return json{{"id", kId}}; }

// A failed read is recorded but does not stop the test: the caller gets a default Transcript, so
// later expectations may fail as well. The conditional keeps error() from being called on a result
// that holds a value.
Transcript read(const json& j, ReadLosses* losses = nullptr) {
  auto t = transcriptFromJson(j, losses);
  EXPECT_TRUE(t.has_value()) << (t ? "" : t.error().detail);
  return t ? *t : Transcript{};
}

// MARK: timed words

TEST(TimedWordTest, WritingLeavesOutAbsentConfidenceAndReadsBackEqual) {
  TimedWord w{"hej", 1.5, 2.25, std::nullopt};
  auto j = toJson(w);
  EXPECT_EQ(j.size(), 3u);
  EXPECT_FALSE(j.contains("confidence"));
  EXPECT_EQ(*timedWordFromJson(json::parse(j.dump())), w);

  TimedWord withConfidence{"då", 3, 2, 0.9f};  // end before start is kept as it is
  auto j2 = toJson(withConfidence);
  // The confidence is written with the short digits of a float. Widened to double first, 0.9f
  // would come out as 0.8999999761581421.
  EXPECT_EQ(j2.dump(), R"({"text":"då","start":3.0,"end":2.0,"confidence":0.9})");
  EXPECT_EQ(*timedWordFromJson(json::parse(j2.dump())), withConfidence);
}

TEST(TimedWordTest, ReadingTable) {
  struct Case {
    const char* doc;
    bool ok;
    std::optional<float> confidence;
  };
  for (const Case& c : {
           // For confidence, null means the same as absent, while a null text fails the word.
           // Unknown keys are ignored. A confidence of the wrong type fails the word instead of
           // being dropped.
           Case{R"({"text":"a","start":0,"end":1,"confidence":null})", true, std::nullopt},
           Case{R"({"text":"a","start":0,"end":1,"confidence":0.5,"extra":true})", true, 0.5f},
           Case{R"({"text":"a","start":0})", false, {}},
           Case{R"({"text":"a","start":"0","end":1})", false, {}},
           Case{R"({"text":null,"start":0,"end":1})", false, {}},
           Case{R"({"text":"a","start":0,"end":1,"confidence":"high"})", false, {}},
           Case{R"(["a",0,1])", false, {}},
       }) {
    SCOPED_TRACE(c.doc);
    auto w = timedWordFromJson(json::parse(c.doc));
    ASSERT_EQ(w.has_value(), c.ok);
    // The expected confidence means something only in rows that read; failing rows leave it empty,
    // and their result must not be dereferenced.
    if (c.ok) {
      EXPECT_EQ(w->confidence, c.confidence);
    }
  }
}

TEST(TimedWordTest, EqualityAndTimingQuality) {
  EXPECT_NE((TimedWord{"a", 0, 1, 0.5f}), (TimedWord{"a", 0, 1, std::nullopt}));
  EXPECT_EQ(timingQualityFromText("exact"), TimingQuality::Exact);
  EXPECT_EQ(timingQualityFromText("approximate"), TimingQuality::Approximate);
  // Matching is case-sensitive, so a capitalised value is unknown.
  EXPECT_EQ(timingQualityFromText("Exact"), std::nullopt);
  TimedTranscript a{{{"x", 0, 1, {}}}, TimingQuality::Exact};
  TimedTranscript b{{{"x", 0, 1, {}}}, TimingQuality::Approximate};
  // The words are equal here, so the timing quality alone makes the two differ.
  EXPECT_NE(a, b);
  EXPECT_EQ((TimedTranscript{{}, TimingQuality::Exact}), (TimedTranscript{{}, TimingQuality::Exact}));
}

// MARK: element records

TEST(TranscriptElementsTest, ParagraphFromWords) {
  auto empty = TranscriptParagraph::fromWords({}, std::nullopt);
  EXPECT_EQ(empty.start, 0);
  EXPECT_EQ(empty.end, 0);
  EXPECT_EQ(empty.text, "");
  // A paragraph built from no words still has a word list, an empty one, and so writes "words":[]
  // where a paragraph without a list would omit the key.
  ASSERT_TRUE(empty.words.has_value());
  EXPECT_TRUE(empty.words->empty());
  EXPECT_EQ(toJson(empty)["words"], nlohmann::ordered_json::array());

  auto p = TranscriptParagraph::fromWords({{"two", 5, 6, {}}, {"one", 1, 2, {}}}, TranscriptSpeaker::You);
  EXPECT_EQ(p.start, 5);  // first word's start and last word's end, whatever their order
  EXPECT_EQ(p.end, 2);
  EXPECT_EQ(p.text, "two one");
  EXPECT_EQ(p.speaker, TranscriptSpeaker::You);
  EXPECT_FALSE(p.voice || p.subtitles);
}

TEST(TranscriptRecordTest, LiveWordsAddOneParagraphEachInStartOrderWhileNothingIsTranscribed) {
  using S = TranscriptSpeaker;
  // Reduces a transcript to a line such as "Y:hi there O:well", which shows order, track and
  // joined text at once. A speaker other than You, or none, prints as O.
  auto shape = [](const Transcript& t) {
    std::string out;
    for (const auto& p : t.paragraphs)
      out += (out.empty() ? "" : " ") + std::string(p.speaker == S::You ? "Y:" : "O:") + p.text;
    return out;
  };
  struct Case {
    const char* name;
    TranscriptStatus status;
    int64_t piecesDone;
    const char* expected;
  };
  // Live words are taken while recording or queued with no finished piece. One finished piece, or
  // the Done status, makes the calls leave the transcript empty.
  const Case cases[] = {
      {"while recording", TranscriptStatus{TranscriptStatus::Kind::Recording}, 0, "Y:hi there O:well O:so"},
      {"while queued", TranscriptStatus{TranscriptStatus::Kind::Queued}, 0, "Y:hi there O:well O:so"},
      {"once the queue has a piece", TranscriptStatus{TranscriptStatus::Kind::Queued}, 1, ""},
      {"once done", TranscriptStatus{TranscriptStatus::Kind::Done}, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Transcript t;
    t.status = c.status;
    t.piecesDone = c.piecesDone;
    // The calls come out of time order. "well" at 12.0 goes in first, the words from 8.5 must land
    // before it, and "so", also at 12.0, must land after it. The empty call adds no paragraph.
    t.appendLiveWords({{"well", 12.0, 12.4, {}}}, S::Others);
    t.appendLiveWords({{"hi", 8.5, 8.8, {}}, {"there", 8.9, 9.2, {}}}, S::You);
    t.appendLiveWords({{"so", 12.0, 12.3, {}}}, S::Others);  // the same start: after the first
    t.appendLiveWords({}, S::You);
    EXPECT_EQ(shape(t), c.expected);
  }
}

TEST(TranscriptElementsTest, ParagraphJsonKeysAndReading) {
  TranscriptParagraph p;
  p.id = id(kId);
  p.start = 1;
  p.end = 2;
  p.text = "hej";
  auto j = toJson(p);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  // Speaker, words, voice and subtitles were left unset and must not appear, not even as null. The
  // written object keeps its insertion order, which is why the sequence can be compared.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "start", "end", "text"}));

  struct Case {
    const char* extra;
    bool ok;
  };
  // Within a paragraph read on its own, null counts as absent, but an unknown speaker or subtitles
  // value, a wrong type, or a single incomplete word fails the whole paragraph.
  for (const Case& c :
       {Case{R"("speaker":null)", true}, Case{R"("speaker":"others")", true}, Case{R"("speaker":"them")", false},
        Case{R"("subtitles":"keep")", true}, Case{R"("subtitles":"drop")", false}, Case{R"("voice":3)", false},
        Case{R"("words":[{"text":"a","start":0}])", false},
        Case{R"("words":[{"text":"a","start":0,"end":1}])", true}}) {
    SCOPED_TRACE(c.extra);
    std::string doc = std::string(R"({"id":")") + kId + R"(","start":1,"end":2,"text":"x",)" + c.extra + "}";
    EXPECT_EQ(paragraphFromJson(json::parse(doc)).has_value(), c.ok);
  }
  auto withNullSpeaker = paragraphFromJson(
      json::parse(std::string(R"({"id":")") + kId + R"(","start":1,"end":2,"text":"x","speaker":null})"));
  EXPECT_FALSE(withNullSpeaker->speaker.has_value());
  EXPECT_FALSE(paragraphFromJson(json::parse(R"({"id":"nope","start":1,"end":2,"text":"x"})")));

  TranscriptParagraph other = p;
  // Only the id changes, so identity takes part in equality even when all the content is the same.
  other.id = Uuid::random();
  EXPECT_NE(p, other);
}

TEST(TranscriptElementsTest, CalendarRefIsLenientKeyByKey) {
  // A key of the wrong type reads as absent and the rest is kept, so this gives an empty
  // reference. Only a value that is not an object fails.
  auto c = calendarRefFromJson(json::parse(R"({"seriesKey":5})"));
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, CalendarRef{});
  EXPECT_FALSE(calendarRefFromJson(json::parse("[]")));
  auto mixed = calendarRefFromJson(json::parse(R"({"seriesTitle":"Standup","domains":["a.se",3]})"));
  EXPECT_EQ(mixed->seriesTitle, "Standup");
  // One element that is not a string empties the whole domains list; "a.se" is not kept. Attendees
  // on a transcript behave differently and lose just the bad element.
  EXPECT_TRUE(mixed->domains.empty());

  CalendarRef oneOff{std::nullopt, std::nullopt, {"dorvu.se"}};
  EXPECT_EQ(toJson(oneOff).dump(), R"({"domains":["dorvu.se"]})");
}

TEST(TranscriptElementsTest, StrictRecordsFailOnMissingKeys) {
  // The object is left open so that each use can close it, with or without the missing key.
  const std::string q =
      std::string(R"({"id":")") + kId + R"(","question":"Who?","text":"Anna","flagged":[],"createdAt":10.5)";
  EXPECT_FALSE(askedQuestionFromJson(json::parse(q + "}")));  // no fromNotes
  auto full = askedQuestionFromJson(json::parse(q + R"(,"fromNotes":true})"));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->createdAt.sinceReference, 10.5);
  EXPECT_EQ(*askedQuestionFromJson(json::parse(toJson(*full).dump())), *full);

  // "Exact" is not a known timing, and unlike in the transcript itself it fails the settings
  // instead of falling back to approximate.
  EXPECT_FALSE(runSettingsFromJson(json::parse(R"({"language":"sv","modelID":"m","timing":"Exact"})")));
  EXPECT_FALSE(sourceStampFromJson(json::parse(R"({"size":1.5,"modified":3})")));
  // The size must be a whole number that fits: 1.5 is fractional, and 18446744073709551615 is 2^64
  // - 1, beyond a signed 64-bit integer.
  EXPECT_FALSE(sourceStampFromJson(json::parse(R"({"size":18446744073709551615,"modified":3})")));
  EXPECT_TRUE(sourceStampFromJson(json::parse(R"({"size":12,"modified":3})")));
  EXPECT_FALSE(userNoteFromJson(json::parse(std::string(R"({"id":")") + kId + R"(","time":1})")));
}

TEST(TranscriptElementsTest, SourceStampOfFile) {
  EXPECT_FALSE(SourceStamp::ofFile("/nonexistent/dorvu/file.wav"));
  // Relies on this file being present on the machine that runs the test, and on it staying
  // unchanged between the two calls.
  auto a = SourceStamp::ofFile("/etc/hostname");
  auto b = SourceStamp::ofFile("/etc/hostname");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  // 1e9 seconds is about 31.7 years. Counted from 1970 that point was passed in 2001, while a
  // count from 2001 reaches it only in 2032, so the bound tells the two epochs apart.
  EXPECT_GT(a->modified, 1e9);  // seconds since 1970, not since 2001
}

// MARK: transcript

TEST(TranscriptRecordTest, SmallestDocumentGetsTheDefaults) {
  // Taken before reading, because a missing createdAt is filled with the current time and can then
  // only be equal or later.
  const double before = Date::now().sinceReference;
  Transcript t = read(minimal());
  EXPECT_EQ(t.id.str(), kId);
  EXPECT_EQ(t.title, "Transcript");
  EXPECT_GE(t.createdAt.sinceReference, before);
  EXPECT_TRUE(t.source.isMeeting());
  EXPECT_EQ(t.duration, 0);
  EXPECT_EQ(t.language, "sv");
  EXPECT_EQ(t.modelID, "");
  EXPECT_EQ(t.timing, TimingQuality::Approximate);
  // A missing status does not read as done or queued; it becomes a failure with this fixed text,
  // the same one that unreadable statuses get.
  EXPECT_EQ(t.status, TranscriptStatus::failed("Unknown state"));
  EXPECT_TRUE(t.paragraphs.empty() && t.pieces.empty() && t.skipped.empty() && t.summaries.empty() && t.notes.empty() &&
              t.attendees.empty() && t.voices.empty() && t.vocabulary.empty() && t.asked.empty());
  EXPECT_EQ(t.context, "");
  EXPECT_FALSE(t.audioFile || t.previous || t.failureCode || t.languageHint || t.event || t.autoNotes ||
               t.translation || t.liveLanguage || t.localSummary || t.sourceStamp || t.purposeRaw || t.exampleRaw);
  EXPECT_EQ(t.titleSource, TitleSource::User);
}

TEST(TranscriptRecordTest, DocumentsThatFailTheWholeRecord) {
  // These keys are strict. Note the pieces row: one malformed pair fails the whole document, where
  // a malformed paragraph would only be left out.
  for (const char* doc : {R"([])", R"({"title":"x"})", R"({"id":"not-a-uuid"})",
                          R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","duration":"long"})",
                          R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","title":7})",
                          R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","edited":"yes"})",
                          R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","pieces":[[0,"a"]]})",
                          R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","piecesDone":1.5})", R"({"id":)"}) {
    SCOPED_TRACE(doc);
    EXPECT_FALSE(decodeTranscript(doc));
  }
  auto nullDuration = decodeTranscript(R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","duration":null})");
  ASSERT_TRUE(nullDuration);
  // Null is treated like a missing key even for a strict one, so the default of 0 applies.
  EXPECT_EQ(nullDuration->duration, 0);
}

TEST(TranscriptRecordTest, StatusReadingTable) {
  using K = TranscriptStatus::Kind;
  struct Case {
    const char* status;
    TranscriptStatus expected;
  };
  const auto unknown = TranscriptStatus::failed("Unknown state");
  // A status is an object with one known kind whose value is an object holding what that kind
  // needs. An unknown extra key is ignored, but two known kinds are ambiguous and read as unknown,
  // as do a bare string, an array as value, or a missing "of".
  for (const Case& c : {
           Case{R"({"queued":{}})", {K::Queued, 0, 0, {}}},
           Case{R"({"transcribing":{"done":3,"of":10}})", TranscriptStatus::transcribing(3, 10)},
           Case{R"({"failed":{"_0":"x"}})", TranscriptStatus::failed("x")},
           Case{R"({"finished":{}})", unknown},
           Case{R"({"queued":{},"done":{}})", unknown},
           Case{R"({"queued":{},"later":1})", {K::Queued, 0, 0, {}}},
           Case{R"("done")", unknown},
           Case{R"({"transcribing":{"done":3}})", unknown},
           Case{R"({"failed":{}})", unknown},
           Case{R"({"done":[]})", unknown},
           Case{"null", unknown},
       }) {
    SCOPED_TRACE(c.status);
    auto doc = minimal();
    doc["status"] = json::parse(c.status);
    doc["title"] = "Kept";
    Transcript t = read(doc);
    EXPECT_EQ(t.status, c.expected);
    EXPECT_EQ(t.title, "Kept");  // the rest of the record is read normally
  }
}

TEST(TranscriptRecordTest, SourceAndLenientKeysFallBack) {
  struct Case {
    const char* source;
    bool meeting;
  };
  // A file source that is incomplete, has an undecodable bookmark, or stands beside "meeting"
  // falls back to a meeting, and the record is still read.
  for (const Case& c :
       {Case{R"({"meeting":{}})", true}, Case{R"({"file":{"path":"/a.mp4","isVideo":true,"bookmark":"AAEC"}})", false},
        Case{R"({"file":{"path":"/a.mp4"}})", true}, Case{R"({"file":{},"meeting":{}})", true},
        Case{R"({"file":{"path":"/a","isVideo":false,"bookmark":"%%"}})", true}}) {
    SCOPED_TRACE(c.source);
    auto doc = minimal();
    doc["source"] = json::parse(c.source);
    EXPECT_EQ(read(doc).source.isMeeting(), c.meeting);
  }
  auto doc = minimal();
  doc["source"] = json::parse(R"({"file":{"path":"/a.mp4","isVideo":true,"bookmark":"AAEC"}})");
  // "AAEC" is base64 for three bytes: its six-bit groups 0, 0, 4 and 2 join into 0, 1 and 2.
  EXPECT_EQ(read(doc).source.file->bookmark, (std::vector<uint8_t>{0, 1, 2}));

  // Each of these keys carries something unusable, yet the record must read. `previous` lacks the
  // other run settings, and `autoNotes` names two states at once, so both become absent rather
  // than half filled.
  auto lenient = minimal();
  lenient["timing"] = "precise";
  lenient["previous"] = json{{"language", "sv"}};
  lenient["skipped"] = "x";
  lenient["failureCode"] = 4;
  lenient["event"] = 3;
  lenient["context"] = 9;
  lenient["example"] = "yes";
  lenient["autoNotes"] = json{{"pending", {}}, {"done", {}}};
  Transcript t = read(lenient);
  EXPECT_EQ(t.timing, TimingQuality::Approximate);
  EXPECT_FALSE(t.previous || t.failureCode || t.event || t.exampleRaw || t.autoNotes);
  EXPECT_TRUE(t.skipped.empty());
  EXPECT_EQ(t.context, "");
}

TEST(TranscriptRecordTest, TitleSourceWorkedOutFromOldTitles) {
  struct Case {
    const char* title;
    TitleSource source;
    const char* shortTitle;
  };
  // A title counts as automatic when it ends in a date or weekday and a clock time. A comma before
  // the weekday, or a word after the time, makes it the user's. The short title drops the stamp
  // from automatic titles and leaves user titles whole.
  for (const Case& c : {
           Case{"Meeting 2026-03-01 14:30", TitleSource::Automatic, "Meeting"},
           Case{"Team meeting Tuesday 2026 9.05 pm", TitleSource::Automatic, "Team meeting"},
           Case{"Team meeting, Tuesday 2026 9.05 pm", TitleSource::User, "Team meeting, Tuesday 2026 9.05 pm"},
           Case{"Meeting 2026-03-01 14:30 notes", TitleSource::User, "Meeting 2026-03-01 14:30 notes"},
           Case{"meeting 2026 9:05AM", TitleSource::Automatic, "meeting"},
           Case{"Transcript", TitleSource::User, "Transcript"},
       }) {
    SCOPED_TRACE(c.title);
    auto doc = minimal();
    doc["title"] = c.title;
    Transcript t = read(doc);
    EXPECT_EQ(t.titleSource, c.source);
    EXPECT_EQ(t.shortTitle(), c.shortTitle);
  }
  auto userGiven = minimal();
  userGiven["title"] = "Meeting 2026-03-01 14:30";
  // A stored source outranks the look of the title, so a user who typed such a title keeps it in
  // full.
  userGiven["titleSource"] = "user";
  EXPECT_EQ(read(userGiven).shortTitle(), "Meeting 2026-03-01 14:30");
  userGiven["titleSource"] = "Calendar";  // unknown text: worked out again
  EXPECT_EQ(read(userGiven).titleSource, TitleSource::Automatic);
}

TEST(TranscriptRecordTest, BadListElementsAreLeftOutOneByOne) {
  auto doc = minimal();
  // The middle entry lacks its text. It is dropped alone, and the third moves up to index 1 in the
  // result.
  doc["paragraphs"] = json::array({
      {{"id", kId}, {"start", 0}, {"end", 1}, {"text", "first"}},
      {{"id", kId}, {"start", 1}, {"end", 2}},  // no text
      {{"id", kId}, {"start", 2}, {"end", 3}, {"text", "third"}},
  });
  doc["attendees"] = json::array({"Anna", 7, "Bo"});
  doc["notes"] = "not a list";
  doc["asked"] = json::array({
      {{"id", kId},
       {"question", "q1"},
       {"text", "a"},
       {"flagged", json::array()},
       {"fromNotes", false},
       {"createdAt", 1}},
      {{"id", kId}, {"question", "q2"}},
      {{"id", kId},
       {"question", "q3"},
       {"text", "c"},
       {"flagged", json::array()},
       {"fromNotes", true},
       {"createdAt", 2}},
  });
  ReadLosses losses;
  Transcript t = read(doc, &losses);
  ASSERT_EQ(t.paragraphs.size(), 2u);
  EXPECT_EQ(t.paragraphs[0].text, "first");
  EXPECT_EQ(t.paragraphs[1].text, "third");
  EXPECT_EQ(t.attendees, (std::vector<std::string>{"Anna", "Bo"}));
  ASSERT_EQ(t.asked.size(), 2u);
  EXPECT_EQ(t.asked[1].question, "q3");
  // Indexes name positions in the document, not in the result. A value that is no list at all is
  // named without an index. The incomplete `asked` entry is left out too, but adds no loss here.
  EXPECT_EQ(losses, (ReadLosses{"paragraphs[1]", "notes", "attendees[1]"}));

  // The reader clears the caller's list first, so one list can be reused without carrying over
  // earlier losses.
  ReadLosses none{"stale"};
  read(minimal(), &none);
  EXPECT_TRUE(none.empty());
}

// Fills nearly every field with a value that differs from its default, so a key dropped in writing
// or reading breaks the round trip. A new field on the record should be given a value here too, or
// that test will not notice when it is lost.
Transcript fullTranscript() {
  Transcript t;
  t.id = id(kId);
  t.title = "Budget \"Q3\"";
  // The fraction .125 is exact in binary, which lets the date be compared with plain equality
  // after the trip through text.
  t.createdAt = Date{794000000.125};
  t.source = TranscriptSource{TranscriptSource::File{"/tmp/a b.mov", std::vector<uint8_t>{1, 2, 3, 250}, true}};
  t.duration = 3725.5;
  t.language = "en";
  t.modelID = "parakeet-v3";
  t.timing = TimingQuality::Exact;
  t.status = TranscriptStatus::transcribing(2, 5);
  TranscriptParagraph p =
      TranscriptParagraph::fromWords({{"Hello", 0.5, 0.9, 0.75f}, {"there.", 1, 1.4, {}}}, TranscriptSpeaker::Others);
  p.voice = "v1";
  p.subtitles = SubtitleChoice::Remove;
  t.paragraphs = {p, TranscriptParagraph{}};
  t.pieces = {{0, 600}, {600, 1200}};
  t.piecesDone = 1;
  t.audioFile = "audio.m4a";
  t.edited = true;
  t.previous = TranscriptRunSettings{"sv", "kb-medium", TimingQuality::Approximate};
  // Out of ascending order, so sorting on the way in or out would show up.
  t.skipped = {30, 10};
  t.failureCode = "DV-READ";
  t.languageHint = "da";
  t.summaries = {TranscriptSummary{Uuid::random(),
                                   Date{5},
                                   "## Notes\n- a",
                                   {"Bo"},
                                   true,
                                   "standard",
                                   FollowUpEmail{Date{5.5}, "Hi", {"Bo"}},
                                   "en",
                                   true}};
  t.notes = {TranscriptUserNote{Uuid::random(), 12.5, "remember"}};
  t.attendees = {"Anna"};
  t.voices = {TranscriptVoice{"v1", "Anna", {0.1f, -0.25f}, 42, Uuid::random(), std::nullopt, 2}};
  t.event = CalendarRef{"series-1", "Weekly", {"dorvu.se"}};
  t.titleSource = TitleSource::Calendar;
  t.autoNotes = AutoNotesState{AutoNotesState::Kind::Failed, 2, "offline"};
  // The key here is the paragraph's id, not the digest that key() computes. The round trip only
  // has to carry the key text unchanged.
  t.translation = TranscriptTranslation{"sv", {{p.id.str(), "Hej där."}}};
  t.liveLanguage = "en";
  t.localSummary = LocalSummary{"Budget agreed", {"one", "two"}, "en", Date{6}};
  t.vocabulary = {"Dorvu"};
  t.sourceStamp = SourceStamp{1234, 1.7e9};
  t.context = "board meeting";
  t.asked = {TranscriptAskedQuestion{Uuid::random(), "Who?", "Anna", {}, false, Date{7}}};
  t.purposeRaw = "subtitles";
  // A stored false has to come back as false and not as absent.
  t.exampleRaw = false;
  return t;
}

TEST(TranscriptRecordTest, WrittenAndReadBackIsEqual) {
  // The default transcript runs as well, because its empty lists and unset options take the other
  // branch of the optional keys.
  for (const Transcript& t : {fullTranscript(), Transcript{}}) {
    auto text = encodeTranscript(t);
    ASSERT_TRUE(text);
    auto back = decodeTranscript(*text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, t);
  }
}

TEST(TranscriptRecordTest, WrittenFormMatchesHandWrittenFixture) {
  Transcript t;
  t.id = id(kId);
  t.title = "Intro";
  t.createdAt = Date{100.5};
  t.status = TranscriptStatus::failed("x");
  t.titleSource = TitleSource::User;
  t.paragraphs = {TranscriptParagraph{id(kId), 0, 1.5, TranscriptSpeaker::You, "Hi", std::nullopt, {}, {}}};
  t.purposeRaw = "p";
  t.exampleRaw = true;
  const char* fixture =
      R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","title":"Intro","createdAt":100.5,)"
      R"("source":{"meeting":{}},"duration":0.0,"language":"sv","modelID":"","timing":"approximate",)"
      R"("status":{"failed":{"_0":"x"}},)"
      R"("paragraphs":[{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","start":0.0,"end":1.5,"speaker":"you","text":"Hi"}],)"
      R"("pieces":[],"piecesDone":0,"edited":false,"skipped":[],"summaries":[],"notes":[],"attendees":[],)"
      R"("voices":[],"titleSource":"user","vocabulary":[],"context":"","asked":[],"purpose":"p","example":true})";
  // Both sides are parsed, so key order and spacing do not count, only keys and values. The next
  // check reads the fixture on its own, which keeps older documents readable even if the writer
  // changes.
  EXPECT_EQ(json::parse(*encodeTranscript(t)), json::parse(fixture));
  EXPECT_EQ(*decodeTranscript(fixture), t);

  auto sourced = fullTranscript();
  auto j = toJson(sourced);
  // The bytes 1, 2, 3 become AQID, and the lone 250 becomes "+g==", which fixes both the standard
  // alphabet, with its plus sign, and the padding.
  EXPECT_EQ(j["source"].dump(), R"({"file":{"path":"/tmp/a b.mov","bookmark":"AQID+g==","isVideo":true}})");
  EXPECT_EQ(j["status"].dump(), R"({"transcribing":{"done":2,"of":5}})");
  // The member's name must not leak into the file; the key is "purpose".
  EXPECT_FALSE(j.contains("purposeRaw"));
}

TEST(TranscriptRecordTest, NonFiniteNumberRefusesToWrite) {
  Transcript t;
  // JSON has no infinity, and the library would write null in its place. Null reads back as a
  // duration of 0, so without the refusal the value would be lost silently.
  t.duration = std::numeric_limits<double>::infinity();
  auto r = encodeTranscript(t);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(TranscriptRecordError::NotFinite));
}

// MARK: derived values

TEST(TranscriptDerivedTest, CountsTextAndWords) {
  Transcript t;
  EXPECT_EQ(t.fullText(), "");
  TranscriptParagraph a, b, c;
  // Runs of blanks and line breaks separate words once, giving three here. The em space in the
  // last paragraph separates too, so the total is 3 + 0 + 2 = 5, counted from the text and not
  // from the single timed word.
  a.text = "one  two\nthree";
  b.text = "";
  c.text = "four\u2003five";
  c.words = std::vector<TimedWord>{{"four", 1, 2, {}}};
  t.paragraphs = {a, b, c};
  EXPECT_EQ(t.wordCount(), 5);
  // Paragraphs are joined by an empty line, and an empty paragraph is not skipped, which leaves
  // four line breaks in a row.
  EXPECT_EQ(t.fullText(), "one  two\nthree\n\n\n\nfour\u2003five");
  EXPECT_EQ(t.allWords().size(), 1u);
}

TEST(TranscriptDerivedTest, OpeningLine) {
  Transcript t;
  // An opening line is offered only for a finished transcript whose title is automatic; the last
  // checks of this test take away one condition at a time.
  t.titleSource = TitleSource::Automatic;
  t.status = TranscriptStatus{TranscriptStatus::Kind::Done, 0, 0, {}};
  TranscriptParagraph blank, p;
  blank.text = "  \n ";
  const std::string eighty(80, 'x');
  // Exactly 80 characters remain once the blanks around them are trimmed, so nothing is cut and no
  // ellipsis is added. The blank first paragraph is passed over.
  p.text = "  " + eighty + "\n";
  t.paragraphs = {blank, p};
  EXPECT_EQ(t.openingLine(), eighty);

  t.paragraphs[1].text = std::string(81, 'y');
  // With no space to cut at, the line is broken hard after 80 characters.
  EXPECT_EQ(t.openingLine(), std::string(80, 'y') + "…");

  t.paragraphs[1].text =
      "Hello there,\nwe are starting now and this line is long enough to be cut somewhere "
      "after the eightieth character.";
  // The line break becomes a space. "cut" ends at character 71 and "somewhere" would end at 81, so
  // the line stops at the last whole word within 80.
  EXPECT_EQ(t.openingLine(), "Hello there, we are starting now and this line is long enough to be cut…");

  t.paragraphs[1].text = "... " + std::string(90, '.');
  // Trailing full stops are trimmed before the ellipsis is added, and here that leaves nothing but
  // the ellipsis.
  EXPECT_EQ(t.openingLine(), "…");

  // Characters are user-perceived: 80 accented letters written with combining marks fit.
  std::string combining;
  // Each letter is an e followed by a combining accent, so the string is 160 code points and 240
  // bytes but counts as 80 characters. Cutting by bytes or code points would shorten it.
  for (int i = 0; i < 80; ++i) combining += "e\u0301";
  t.paragraphs[1].text = combining;
  EXPECT_EQ(t.openingLine(), combining);

  // A paragraph of megabytes, after a long run of blanks: the same line from its start.
  std::string huge(20000, ' ');
  while (huge.size() < 2'000'000) huge += "Hello there, we are starting now and this line goes on. ";
  t.paragraphs[1].text = huge;
  // "are" ends at character 75 and the next word would pass 80. The 20000 leading blanks do not
  // count towards the limit.
  EXPECT_EQ(t.openingLine(), "Hello there, we are starting now and this line goes on. Hello there, we are…");
  t.paragraphs[1].text = std::string(10, ' ') + combining + std::string(5000, 'z');
  EXPECT_EQ(t.openingLine(), combining + "…");

  Transcript userTitled = t;
  userTitled.titleSource = TitleSource::User;
  EXPECT_FALSE(userTitled.openingLine());
  Transcript running = t;
  running.status = TranscriptStatus::transcribing(1, 2);
  EXPECT_FALSE(running.openingLine());
}

TEST(TranscriptDerivedTest, CanRerunTable) {
  using K = TranscriptStatus::Kind;
  struct Case {
    const char* name;
    K status;
    bool paragraphs;
    int pieces, done;
    bool previous;
    bool expected;
  };
  // A rerun needs paragraphs, a run that has ended, and no earlier result still held in
  // `previous`. A cancelled run must also have finished its pieces, so 3 of 4 is refused and 4 of
  // 4 allowed, while a done run may be rerun with pieces open.
  for (const Case& c : {
           Case{"done without paragraphs", K::Done, false, 0, 0, false, false},
           Case{"cancelled 3 of 4", K::Cancelled, true, 4, 3, false, false},
           Case{"cancelled 4 of 4", K::Cancelled, true, 4, 4, false, true},
           Case{"failed, no pieces", K::Failed, true, 0, 0, false, true},
           Case{"failed with previous", K::Failed, true, 0, 0, true, false},
           Case{"done with open pieces", K::Done, true, 4, 1, false, true},
           Case{"transcribing", K::Transcribing, true, 0, 0, false, false},
       }) {
    SCOPED_TRACE(c.name);
    Transcript t;
    t.status = TranscriptStatus{c.status, 0, 0, {}};
    if (c.paragraphs) t.paragraphs.emplace_back();
    // Only the number of pieces matters for this table, so they all get the same range.
    t.pieces.assign(c.pieces, {0, 1});
    t.piecesDone = c.done;
    if (c.previous) t.previous = TranscriptRunSettings{};
    EXPECT_EQ(t.canRerun(), c.expected);
  }
}

TEST(TranscriptDerivedTest, SpeakersAndSpeakingTime) {
  Transcript t;
  t.voices = {TranscriptVoice{"a"}, TranscriptVoice{"b"}};
  TranscriptParagraph others;
  others.speaker = TranscriptSpeaker::Others;
  others.start = 0;
  others.end = 10;
  t.paragraphs = {others};
  // The two come from the found voices, although the single paragraph names neither of them.
  EXPECT_EQ(t.speakerCount(), 2);
  TranscriptParagraph you1, you2;
  you1.speaker = you2.speaker = TranscriptSpeaker::You;
  you1.start = 10;
  you1.end = 12.5;
  you2.start = 20;
  you2.end = 19;  // negative span counts as nothing
  t.paragraphs.push_back(you1);
  t.paragraphs.push_back(you2);
  // Both of your paragraphs together add one speaker to the two voices.
  EXPECT_EQ(t.speakerCount(), 3);
  // 12.5 - 10 gives 2.5, and the span from 20 to 19 is clamped to 0. Summed as it is, it would
  // pull the total down to 1.5.
  EXPECT_DOUBLE_EQ(t.yourSpeakingSeconds(), 2.5);
}

TEST(TranscriptDerivedTest, SpeakerLabels) {
  Transcript t;
  TranscriptParagraph p;
  EXPECT_EQ(t.speakerLabel(p), std::nullopt);
  p.speaker = TranscriptSpeaker::You;
  EXPECT_EQ(t.speakerLabel(p), "You");
  p.speaker = TranscriptSpeaker::Others;
  p.voice = "b";
  t.voices = {TranscriptVoice{"a"}};
  EXPECT_EQ(t.speakerLabel(p), "Others");  // one unnamed, unnumbered voice: no speakers found
  t.voices = {TranscriptVoice{"a"}, TranscriptVoice{"b"}};
  // Without a name or number the label comes from the position in the list: "b" is at index 1, so
  // it is speaker 2. The steps below show the precedence, where a number replaces the position and
  // a name replaces both.
  EXPECT_EQ(t.speakerLabel(p), "Speaker 2");
  t.voices[1].number = 7;
  EXPECT_EQ(t.speakerLabel(p), "Speaker 7");
  t.voices[1].name = "Bo";
  EXPECT_EQ(t.speakerLabel(p), "Bo");
  p.voice = "zz";
  // A voice id that matches no entry falls back to the label of the track.
  EXPECT_EQ(t.speakerLabel(p), "Others");
}

TEST(TranscriptDerivedTest, AttachEvent) {
  Transcript t;
  t.title = "Meeting 2026-01-01 10:00";
  t.titleSource = TitleSource::Automatic;
  t.attendees = {"old"};
  // A title of blanks is no title, so the transcript keeps its own, but the attendees are still
  // replaced. Without a series key, the reference stores no series title either.
  t.attach(CalendarEvent{"   ", {"Anna"}, std::nullopt, {"a.se"}});
  EXPECT_EQ(t.title, "Meeting 2026-01-01 10:00");
  EXPECT_EQ(t.titleSource, TitleSource::Automatic);
  EXPECT_EQ(t.attendees, (std::vector<std::string>{"Anna"}));
  EXPECT_EQ(t.event, (CalendarRef{std::nullopt, std::nullopt, {"a.se"}}));

  // The blanks around the title only matter for the emptiness check; it is stored untrimmed. The
  // series title is filled in because this event has a series key.
  t.attach(CalendarEvent{" Weekly ", {}, "s1", {}});
  EXPECT_EQ(t.title, " Weekly ");
  EXPECT_EQ(t.titleSource, TitleSource::Calendar);
  EXPECT_EQ(t.event, (CalendarRef{"s1", " Weekly ", {}}));

  // Once the user has set a title, attaching an event no longer changes it.
  t.titleSource = TitleSource::User;
  t.attach(CalendarEvent{"Other", {}, std::nullopt, {}});
  EXPECT_EQ(t.title, " Weekly ");
}

TEST(TranscriptDerivedTest, ShortDayInBothLocales) {
  // The day is worked out in local time. This changes the zone for the whole process and is not
  // undone, so later tests in the same run see UTC as well.
  setenv("TZ", "UTC", 1);
  tzset();
  // This is 08:00 UTC; in a zone more than eight hours behind, the local day would still be Friday
  // the 27th.
  const Date d = Date::fromUnix(1772265600);  // 2026-02-28, a Saturday
  EXPECT_EQ(Transcript::shortDay(d, AppLocale::EnglishUS), "Sat 28 Feb");
  EXPECT_EQ(Transcript::shortDay(d, AppLocale::SwedishSweden), "lör 28 feb.");
}

}  // namespace
}  // namespace dorvu

namespace dorvu {
namespace {

// MARK: meeting notes

TEST(LocalSummaryTest, PlainTextPutsAnEmptyLineAfterTheHeadline) {
  EXPECT_EQ((LocalSummary{"Budget", {"Approved.", "Hiring paused."}, "sv", Date{1000}}).plainText(),
            "Budget\n\n- Approved.\n- Hiring paused.");
  // With no points the headline keeps a single line break, not the empty line.
  EXPECT_EQ((LocalSummary{"Only", {}, "en", Date{}}).plainText(), "Only\n");
}

TEST(LocalSummaryTest, KeysAreWrittenHeadlinePointsTimeLanguage) {
  const auto j = toJson(LocalSummary{"Budget", {"Approved."}, "sv", Date{1000}});
  std::vector<std::string> keys;
  for (const auto& item : j.items()) keys.push_back(item.key());
  // createdAt is written before language although the struct is initialised the other way round,
  // so reordering the writer to follow the members would fail here.
  EXPECT_EQ(keys, (std::vector<std::string>{"headline", "points", "createdAt", "language"}));
}

TEST(TranscriptSummaryTest, ReadingKeyByKey) {
  const json mail = {{"createdAt", 3.0}, {"text", "Hi all"}, {"flagged", {"Bo"}}};
  // Two keys differ from their members: "template" fills templateName and "writtenOnMac" fills
  // writtenOnThisComputer.
  const json full = {{"id", kId},           {"createdAt", 2.0},      {"text", "## A"},
                     {"flagged", {"Anna"}}, {"withUserNotes", true}, {"template", "Mine"},
                     {"followUp", mail},    {"language", "en"},      {"writtenOnMac", false}};
  struct Case {
    const char* what;
    json object;
    bool readable;
    std::function<void(const TranscriptSummary&)> check;
  };
  // The key stays in the object with another value in place of its own, so these rows test wrong
  // values and not missing keys. Each call works on its own copy of `full`.
  auto without = [&](const char* key, json value) {
    json j = full;
    j[key] = std::move(value);
    return j;
  };
  // id, createdAt and text are strict when present, and a wrong kind makes the notes unreadable.
  // The other keys fall back to empty, false or absent; an incomplete mail is dropped whole,
  // without taking the language after it along.
  const Case cases[] = {
      {"everything", full, true,
       [](const TranscriptSummary& s) {
         EXPECT_EQ(s.id.str(), kId);
         EXPECT_EQ(s.createdAt, Date{2.0});
         EXPECT_EQ(s.flagged, std::vector<std::string>{"Anna"});
         EXPECT_TRUE(s.withUserNotes);
         EXPECT_EQ(s.templateName, "Mine");
         EXPECT_EQ(s.followUp, (FollowUpEmail{Date{3.0}, "Hi all", {"Bo"}}));
         EXPECT_EQ(s.language, "en");
         EXPECT_EQ(s.writtenOnThisComputer, false);  // false stays false, not absent
       }},
      {"id of the wrong kind", without("id", 12), false, {}},
      {"id that is no UUID", without("id", "nope"), false, {}},
      {"createdAt of the wrong kind", without("createdAt", "Monday"), false, {}},
      {"text of the wrong kind", without("text", json::array()), false, {}},
      {"flagged as a string", without("flagged", "Anna"), true,
       [](const TranscriptSummary& s) {
         EXPECT_TRUE(s.flagged.empty());
         EXPECT_EQ(s.text, "## A");
       }},
      {"withUserNotes as a number", without("withUserNotes", 1), true,
       [](const TranscriptSummary& s) { EXPECT_FALSE(s.withUserNotes); }},
      {"template as a number", without("template", 4), true,
       [](const TranscriptSummary& s) { EXPECT_FALSE(s.templateName); }},
      {"a mail without flagged", without("followUp", json{{"createdAt", 3.0}, {"text", "Hi"}}), true,
       [](const TranscriptSummary& s) {
         EXPECT_FALSE(s.followUp);
         EXPECT_EQ(s.language, "en");
       }},
      {"a mail that is a string", without("followUp", "Hi"), true,
       [](const TranscriptSummary& s) { EXPECT_FALSE(s.followUp); }},
      {"language as null", without("language", nullptr), true,
       [](const TranscriptSummary& s) { EXPECT_FALSE(s.language); }},
      {"writtenOnMac as text", without("writtenOnMac", "yes"), true,
       [](const TranscriptSummary& s) { EXPECT_FALSE(s.writtenOnThisComputer); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = summaryFromJson(c.object);
    ASSERT_EQ(s.has_value(), c.readable);
    // Rows that must not read have no check, which also keeps `s` from being dereferenced when it
    // holds an error.
    if (c.check) c.check(*s);
  }
}

TEST(TranscriptSummaryTest, OnlyTextGetsFreshIdAndNow) {
  const double before = Date::now().sinceReference;
  // Leaving out id and createdAt is allowed, unlike giving them with a wrong type: the id is made
  // anew on each read and the time becomes now. Reading the same text twice therefore gives two
  // different records.
  auto a = summaryFromJson(json{{"text", "notes"}});
  auto b = summaryFromJson(json{{"text", "notes"}});
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->id, b->id);
  EXPECT_GE(a->createdAt.sinceReference, before);
  EXPECT_TRUE(a->flagged.empty());
  EXPECT_FALSE(a->withUserNotes || a->templateName || a->followUp || a->language || a->writtenOnThisComputer);
}

TEST(TranscriptSummaryTest, WrittenFormLeavesOutAbsentKeys) {
  TranscriptSummary s{*Uuid::parse(kId), Date{1},      "## A",       {},          false,
                      std::nullopt,      std::nullopt, std::nullopt, std::nullopt};
  // An empty flagged list and a false withUserNotes are still written, since they are plain
  // values; only the unset optionals leave their keys out.
  EXPECT_EQ(toJson(s).dump(),
            std::string(R"({"id":")") + kId + R"(","createdAt":1.0,"text":"## A","flagged":[],"withUserNotes":false})");
  s.followUp = FollowUpEmail{Date{2}, "Hi", {"Bo"}};
  s.writtenOnThisComputer = false;
  EXPECT_EQ(toJson(s)["followUp"].dump(), R"({"createdAt":2.0,"text":"Hi","flagged":["Bo"]})");
  EXPECT_EQ(*summaryFromJson(json::parse(toJson(s).dump())), s);
}

TEST(TranscriptSummaryTest, OneBadNotesEntryCostsOnlyThatEntry) {
  json j = minimal();
  // The bad entry sits between two good ones, so the reader must go on after it and must name its
  // stored index, 1, in the losses.
  j["summaries"] = json::array({json{{"text", "first"}}, json{{"text", 5}}, json{{"text", "third"}}});
  ReadLosses losses;
  Transcript t = read(j, &losses);
  ASSERT_EQ(t.summaries.size(), 2u);
  EXPECT_EQ(t.summaries[0].text, "first");
  EXPECT_EQ(t.summaries[1].text, "third");
  EXPECT_EQ(losses, ReadLosses{"summaries[1]"});
}

TEST(TranscriptSummaryTest, EqualityKeepsTheOrderOfFlaggedNames) {
  TranscriptSummary a;
  a.flagged = {"Anna", "Bo"};
  TranscriptSummary b = a;
  b.flagged = {"Bo", "Anna"};
  // The names are compared as a sequence, so the same two in another order make a different
  // record.
  EXPECT_NE(a, b);
}

TEST(TranscriptDerivedTest, VoiceLabelsAndNames) {
  Transcript t;
  // Neither voice has a number, so the second is labelled by its position. voiceNames lists only
  // voices that were given a name.
  t.voices = {TranscriptVoice{"v1", "Anna", {}, 5, {}, {}, {}}, TranscriptVoice{"v2", {}, {}, 5, {}, {}, {}}};
  EXPECT_EQ(t.voiceLabels(), (std::vector<std::string>{"Anna", "Speaker 2"}));
  EXPECT_EQ(t.voiceNames(), std::vector<std::string>{"Anna"});
  t.voices = {TranscriptVoice{"v1", {}, {}, 5, {}, {}, {}}};
  EXPECT_TRUE(t.voiceLabels().empty());  // one unnamed voice: the others are not told apart
}

}  // namespace
}  // namespace dorvu

namespace dorvu {
namespace {

// Sets just the fields that the key is built from and leaves the rest, such as the end, at their
// defaults.
TranscriptParagraph keyed(double start, std::optional<TranscriptSpeaker> speaker, std::optional<std::string> voice,
                          std::string text) {
  TranscriptParagraph p;
  p.start = start;
  p.speaker = speaker;
  p.voice = std::move(voice);
  p.text = std::move(text);
  return p;
}

TEST(TranscriptTranslationTest, ParagraphKeysFollowStartTrackVoiceAndWording) {
  using S = TranscriptSpeaker;
  // 1.26 s is 12.6 tenths, rounded to 13. The empty part between the two bars is the absent voice,
  // and 12 bytes in hex give the 24 characters checked below.
  const std::string hej = TranscriptTranslation::key(keyed(1.26, S::You, std::nullopt, "Hej"));
  EXPECT_EQ(hej, "b19287885587dc890c4edb68") << "sha-256 of 13|you||Hej, first 12 bytes";
  struct Case {
    const char* what;
    TranscriptParagraph p;
    bool same;
  };
  // 1.25 s is 12.5 tenths and rounds up to 13, so it shares the key, while 1.35 s gives 14. Each
  // other row changes one more part of the hashed text.
  for (const Case& c : {Case{"1.25 s rounds half away from zero to 13", keyed(1.25, S::You, std::nullopt, "Hej"), true},
                        Case{"another tenth", keyed(1.35, S::You, std::nullopt, "Hej"), false},
                        Case{"the other track", keyed(1.26, S::Others, std::nullopt, "Hej"), false},
                        Case{"no track", keyed(1.26, std::nullopt, std::nullopt, "Hej"), false},
                        Case{"a voice", keyed(1.26, S::You, "v1", "Hej"), false},
                        Case{"an edited word", keyed(1.26, S::You, std::nullopt, "Hej!"), false}}) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(TranscriptTranslation::key(c.p) == hej, c.same);
    EXPECT_EQ(TranscriptTranslation::key(c.p).size(), 24u);
  }
  // Negative starts keep their sign: -1.25 s is -13, not 13.
  EXPECT_NE(TranscriptTranslation::key(keyed(-1.25, S::You, std::nullopt, "Hej")), hej);
}

TEST(TranscriptTranslationTest, CopiesAndTextsFindTheTranslationByKey) {
  Transcript t;
  t.paragraphs = {keyed(0, TranscriptSpeaker::You, std::nullopt, "Hej"),
                  keyed(2, TranscriptSpeaker::Others, std::nullopt, "Hur mår du?")};
  EXPECT_EQ(t.translatedCopy(), t) << "without a translation the copy is the transcript";
  // Only the second paragraph has a translation. The first must report none, and must keep its own
  // text in the copy.
  t.translation = TranscriptTranslation{"en", {{TranscriptTranslation::key(t.paragraphs[1]), "How are you?"}}};
  EXPECT_EQ(t.translatedText(t.paragraphs[0]), std::nullopt);
  EXPECT_EQ(t.translatedText(t.paragraphs[1]), "How are you?");
  const Transcript copy = t.translatedCopy();
  EXPECT_EQ(copy.paragraphs[0].text, "Hej");
  EXPECT_EQ(copy.paragraphs[1].text, "How are you?");
  // An edit makes the stored text inapplicable.
  t.paragraphs[1].text = "Hur mår ni?";
  // The new wording gives another key, so the old entry is still stored but no longer found. An
  // edited paragraph thus never shows the translation of its earlier text.
  EXPECT_EQ(t.translatedText(t.paragraphs[1]), std::nullopt);
}

}  // namespace
}  // namespace dorvu
