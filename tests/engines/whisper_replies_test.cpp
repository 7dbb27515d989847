/*
 * Checks the work around a whisper request without starting a server: building the request body,
 * choosing its timeout, reading text and segment replies, and turning segments into timed words.
 * Replies are literal strings passed straight to the parsers together with a status and a content
 * type. Most cases sit in tables whose row names appear in a failure through SCOPED_TRACE. A
 * failed ASSERT ends its whole test, so the rows after it do not run.
 */
#include <gtest/gtest.h>

#include "engines/whisper_server.h"
#include "engines/whisper_words.h"

namespace dorvu::engines {
namespace {

using Segment = WhisperServer::Segment;

// The whole body is compared because order and line ends are part of the format. Extra fields come
// after the file and before language and prompt. An empty prompt is still sent: of its three line
// ends, two close the header and the third ends the empty value.
TEST(WhisperRequestBodyTest, FieldsInOrderWithAnEmptyPromptBeforeTheClosingBoundary) {
  const std::string body = WhisperServer::multipartBody("B", "RIFFxx", "sv", "", {{"response_format", "json"}});
  EXPECT_EQ(body,
            "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"audio.wav\"\r\n"
            "Content-Type: audio/wav\r\n\r\nRIFFxx\r\n"
            "--B\r\nContent-Disposition: form-data; name=\"response_format\"\r\n\r\njson\r\n"
            "--B\r\nContent-Disposition: form-data; name=\"language\"\r\n\r\nsv\r\n"
            "--B\r\nContent-Disposition: form-data; name=\"prompt\"\r\n\r\n\r\n"
            "--B--\r\n");
}

TEST(WhisperRequestBodyTest, TimeoutFollowsTheAudioLength) {
  EXPECT_EQ(WhisperServer::requestTimeout(0), 60);
  // NaN compares false with every number, so a range check can let it slip through; it has to give
  // the same 60 as no audio at all.
  EXPECT_EQ(WhisperServer::requestTimeout(std::nan("")), 60);
  EXPECT_EQ(WhisperServer::requestTimeout(300), 150);
  EXPECT_EQ(WhisperServer::requestTimeout(5000), 600);
}

TEST(WhisperTextReplyTest, ReadsTextOrReportsTheFailure) {
  struct Case {
    const char* name;
    std::optional<std::string> data;
    std::optional<long> status;
    std::optional<std::string> text;  // nothing: a failure
    // Read only for rows without a text. A failing HTTP status is carried as it is, while -1 marks
    // a reply that failed although its status was 200.
    int failureStatus = 0;
  };
  // The last row pins the narrowing from long to int: 5000000000 does not fit and must become
  // 2147483647, the largest int, rather than wrap to an unrelated status.
  const Case cases[] = {
      {"text trimmed", R"({"text":" hej du \n"})", 200, "hej du"},
      {"transcription list joined as sent", R"({"transcription":[{"text":" ett"},{"x":1},{"text":" två"}]})", 200,
       "ett två"},
      {"status 500", R"({"text":"x"})", 500, std::nullopt, 500},
      {"error key wins", R"({"error":"boom","text":"x"})", 200, std::nullopt, -1},
      {"not an object", "[1,2]", 200, std::nullopt, -1},
      {"object without text", R"({"language":"sv"})", 200, std::nullopt, -1},
      {"plain text when JSON was asked", "  hello\n", 200, "hello"},
      {"an HTML page when JSON was asked", "<html><body>502 Bad Gateway</body></html>", 200, std::nullopt, -1},
      {"no bytes", std::nullopt, 200, std::nullopt, -1},
      {"empty body", "", 200, std::nullopt, -1},
      {"not UTF-8", std::string("\xff\xfe"), 200, std::nullopt, -1},
      {"huge status kept in range", "x", 5000000000L, std::nullopt, 2147483647},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = WhisperServer::parseText(c.data, std::nullopt, c.status);
    if (c.text) {
      // Stops before the dereference below, which is valid only for a result that holds a text.
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(*r, *c.text);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(transcriptionFailedStatus(r.error()), c.failureStatus);
    }
  }
  // The content type must be the one of the asked format; plain text only when it was asked.
  struct Typed {
    const char* name;
    std::string data, contentType;
    WhisperServer::ReplyFormat format;
    std::optional<std::string> text;
  };
  using RF = WhisperServer::ReplyFormat;
  // White space and no bytes differ: " \n " trims to an empty transcription, which is a success,
  // while "" is a failure. A markup page fails in either format, even with white space before its
  // doctype. The type text/html alone does not decide, since valid JSON or plain text sent under
  // it is still read.
  const Typed typed[] = {
      {"JSON with its type and parameters", R"({"text":"a"})", "Application/JSON; charset=utf-8", RF::Json, "a"},
      {"JSON without a type", R"({"text":"a"})", "", RF::Json, "a"},
      {"JSON sent as HTML", R"({"text":"a"})", "text/html", RF::Json, "a"},
      // The server's plain text where JSON was asked for is the transcription, trimmed.
      {"plain text for JSON", "  Hej där\n", "text/plain", RF::Json, "Hej där"},
      {"plain text for JSON without a type", "Hej", "", RF::Json, "Hej"},
      {"a bracketed word for JSON", "[BLANK_AUDIO]", "text/plain", RF::Json, "[BLANK_AUDIO]"},
      {"only white space for JSON", " \n ", "application/json", RF::Json, ""},
      {"an empty body for JSON", "", "application/json", RF::Json, std::nullopt},
      {"an HTML page for JSON", "<!DOCTYPE html><p>busy</p>", "text/html", RF::Json, std::nullopt},
      {"JSON cut short", "{\"text\": \"Hej", "application/json", RF::Json, std::nullopt},
      {"not UTF-8 for JSON", "\xff\xfe", "", RF::Json, std::nullopt},
      {"plain text asked and sent", "  hello\n", "text/plain; charset=utf-8", RF::Text, "hello"},
      {"the server's text format under text/html", " hello", "text/html; charset=utf-8", RF::Text, "hello"},
      {"only white space is an empty result", " \n\t ", "text/plain", RF::Text, ""},
      {"an HTML page in place of text", "\n <!DOCTYPE html><title>502</title>", "text/html", RF::Text, std::nullopt},
      {"text under a binary type", "hello", "application/octet-stream", RF::Text, std::nullopt},
      {"text that is not UTF-8", "\xff\xfe", "text/plain", RF::Text, std::nullopt},
      {"nesting deeper than any answer", std::string(100, '[') + std::string(100, ']'), "application/json", RF::Json,
       std::nullopt},
  };
  for (const Typed& c : typed) {
    SCOPED_TRACE(c.name);
    auto r = WhisperServer::parseText(c.data, std::nullopt, 200, c.contentType, c.format);
    if (c.text) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(*r, *c.text);
    } else {
      ASSERT_FALSE(r);
      // All these rows are sent under status 200, so no failure here has an HTTP status to carry.
      EXPECT_EQ(transcriptionFailedStatus(r.error()), -1);
    }
  }
  const Error transport{"http", 2, "Could not connect", "", ""};
  // A transport error wins over a readable body: the text "x" is ignored and the error's own
  // message comes through unchanged.
  auto r = WhisperServer::parseText(R"({"text":"x"})", transport, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Could not connect");
  EXPECT_EQ(transcriptionFailedError(500).message, "whisper-cli exited with code 500");
}

// A reply without a transcription is the server's failure, told with what it sent, never as the
// command-line program's exit.
TEST(WhisperTextReplyTest, AFailedReplyNamesTheServerItsStatusAndContentType) {
  struct Case {
    const char* name;
    std::optional<std::string> data;
    std::optional<long> status;
    std::string contentType;
    std::string message;
    // The status kept inside the error, apart from its message: the first row's message says 200,
    // yet the error carries -1, and only the 503 row carries its real status.
    int carried;
  };
  const Case cases[] = {
      {"HTML under 200", "<html>busy</html>", 200, "text/html; charset=utf-8",
       "whisper-server answered with status 200 (text/html): not JSON", -1},
      {"JSON that does not parse", "{\"text\":", 200, "application/json",
       "whisper-server answered with status 200 (application/json): not JSON", -1},
      {"a failing status", R"({"error":"x"})", 503, "application/json",
       "whisper-server answered with status 503 (application/json)", 503},
      {"no content type", "[1]", 200, "",
       "whisper-server answered with status 200 and no content type: JSON that is not an object", -1},
      {"no status at all", std::nullopt, std::nullopt, "",
       "whisper-server answered without a status and no content type: no body", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = WhisperServer::parseText(c.data, std::nullopt, c.status, c.contentType);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_EQ(r.error().message.find("whisper-cli"), std::string::npos);
    EXPECT_EQ(transcriptionFailedStatus(r.error()), c.carried);
  }
  // Segment replies go through another parser but must word the same failure the same way.
  auto segments = WhisperServer::parseSegments("<html/>", 200, "text/html");
  ASSERT_FALSE(segments);
  EXPECT_EQ(segments.error().message, "whisper-server answered with status 200 (text/html): not JSON");
}

// One reply covers several repairs. The entry whose start is the string "1" is dropped, so four
// entries give three segments. "[_BEG_]" is left out of the words while "[x]" stays, and "bad"
// goes because it has no probability.
TEST(WhisperSegmentReplyTest, ReadsSegmentsTokensAndWordContinuation) {
  const std::string reply = R"({"segments":[
      {"start":0.0,"end":1.0,"text":"Hej","words":[{"word":"[_BEG_]","probability":1},{"word":"Hej","probability":0.5}]},
      {"start":1.0,"end":0.5,"text":"san ","words":[{"word":"san","probability":0.25},{"word":"[x]","probability":0.75},
                                                    {"word":"bad"}]},
      {"start":"1","end":2,"text":"dropped"},
      {"start":2.0,"end":3.0,"text":" där"}]})";
  auto segments = WhisperServer::parseSegments(reply, 200);
  ASSERT_TRUE(segments) << segments.error().message;
  ASSERT_EQ(segments->size(), 3u);
  EXPECT_EQ((*segments)[0], (Segment{0, 1, "Hej", false, {{"Hej", 0.5f}}}));
  // The end 0.5 lies before the start 1.0 and is raised to it, so no segment runs backwards. The
  // flag is true because "san " has no leading space and so continues "Hej"; " där" has one and
  // starts a new word.
  EXPECT_EQ((*segments)[1], (Segment{1, 1, "san", true, {{"san", 0.25f}, {"[x]", 0.75f}}}));
  EXPECT_EQ((*segments)[2], (Segment{2, 3, "där", false, {}}));

  for (const char* bad :
       {"nope", "[]", "{}", R"({"error":"x","segments":[]})", R"({"text":"x"})", R"({"segments":[1]})"}) {
    SCOPED_TRACE(bad);
    auto r = WhisperServer::parseSegments(bad, 200);
    ASSERT_FALSE(r);
    EXPECT_EQ(transcriptionFailedStatus(r.error()), -1);
  }
  // The body is the valid one from above, so the failure comes from the status alone.
  EXPECT_EQ(transcriptionFailedStatus(WhisperServer::parseSegments(reply, 404).error()), 404);
}

TEST(WhisperWordsTest, HtmlEntitiesDecodeOnce) {
  // "&amp;lt;" must stop at "&lt;": decoding the result again would give "<" and change what was
  // said. "&amp b" shows that the semicolon may be missing.
  for (auto [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"plain", "plain"},
           {"&amp;lt;", "&lt;"},
           {"a &amp b", "a & b"},
           {"&quot;hi&quot; it&#39;s &lt;3&gt;&nbsp;x", "\"hi\" it's <3> x"}}) {
    EXPECT_EQ(decodeHTMLEntities(in), out);
  }
}

TEST(WhisperWordsTest, SegmentsBecomeWordsAndSplitWordsJoin) {
  const std::vector<Segment> segments{
      {0, 1, "so beauti", false, {{" so", 0.9f}, {" beauti", 0.8f}}},
      {1, 2, "ful day", true, {{"ful", 0.6f}, {" day", 0.7f}}},
      {2, 3, "odd &amp; end", false, {{" odd", 0.5f}}},  // token count differs: no confidences
  };
  // The six words are so, beautiful, day, odd, & and end. "beauti" and "ful" join because the
  // second segment is marked as a continuation.
  const auto t = timedWords(segments);
  EXPECT_EQ(t.timing, TimingQuality::Approximate);
  ASSERT_EQ(t.words.size(), 6u);
  EXPECT_EQ(t.words[1].text, "beautiful");
  // The joined word takes the lower confidence of its two parts, 0.6 out of 0.8 and 0.6.
  EXPECT_EQ(t.words[1].confidence, 0.6f);
  // The word starts in the first segment, which ends at 1.0, so its end must come from the part in
  // the second.
  EXPECT_GT(t.words[1].end, 1.0);
  EXPECT_EQ(t.words[2].text, "day");
  EXPECT_EQ(t.words[4].text, "&");
  // The third segment has three words but one token, so confidences cannot be paired with words
  // and are left empty.
  EXPECT_EQ(t.words[4].confidence, std::nullopt);
  EXPECT_DOUBLE_EQ(t.words[5].end, 3.0);
}

TEST(WhisperWordsTest, LevelTrackIsFrameRms) {
  // 650 samples make two frames of 320 and a last one of 10. Sample 640 is the first of that short
  // frame, so the louder value must not show in the others.
  std::vector<float> samples(650, 0.5f);
  samples[640] = 1.0f;
  const auto track = levelTrack(samples);
  ASSERT_EQ(track.size(), 3u);
  EXPECT_FLOAT_EQ(track[0], 0.5f);
  // The short frame is divided by its own 10 samples: (1 + 9 × 0.25) / 10 is 0.325, whose root is
  // about 0.57. Dividing by 320 would make the end of a recording look almost silent.
  EXPECT_NEAR(track[2], std::sqrt((1.0 + 9 * 0.25) / 10), 1e-6);
  EXPECT_TRUE(levelTrack({}).empty());
}

}  // namespace
}  // namespace dorvu::engines
