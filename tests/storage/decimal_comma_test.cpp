// What the program stores and exports must read the same for a user whose numbers have a
// decimal comma as for anyone.

#include <gtest/gtest.h>

#include <span>
#include <string>

#include "storage/history_export.h"
#include "storage/internal/history_envelope.h"
#include "storage/internal/json_read.h"
#include "storage/timed_word.h"
#include "storage/transcript_attachments.h"
#include "support/decimal_comma.h"

namespace dorvu {
namespace {

using test::decimalCommaNow;
using test::DecimalCommaTest;

TEST_F(DecimalCommaTest, StoredFractionsKeepTheirValue) {
  ASSERT_TRUE(decimalCommaNow());
  struct Case {
    float value;
    double stored;
  };
  for (const Case& c : {Case{0.85f, 0.85}, Case{-0.53f, -0.53}, Case{0.0123f, 0.0123}, Case{12.5f, 12.5}}) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(jsonread::floatForJson(c.value), c.stored);
  }
  // A word's confidence and a voice's embedding are written through it.
  const auto word = toJson(TimedWord{"hej", 1, 2, 0.85f});
  EXPECT_EQ(word["confidence"].get<double>(), 0.85);
  TranscriptVoice voice;
  voice.id = "v1";
  voice.embedding = {0.25f, -0.125f, 0.7f};
  const auto written = toJson(voice);
  ASSERT_EQ(written["embedding"].size(), 3u);
  EXPECT_EQ(written["embedding"][0].get<double>(), 0.25);
  EXPECT_EQ(written["embedding"][1].get<double>(), -0.125);
  EXPECT_EQ(written["embedding"][2].get<double>(), 0.7);
}

TEST_F(DecimalCommaTest, HistoryExportsWriteADecimalPoint) {
  ASSERT_TRUE(decimalCommaNow());
  HistoryEntry e;
  e.id = "x";
  e.timestamp = std::chrono::system_clock::time_point(std::chrono::seconds(1772356542));
  e.durationSeconds = 2.5;
  e.rawText = "a";
  e.cleanText = "b";
  e.languageDetected = "sv";
  EXPECT_EQ(HistoryExport::csvRow(e), "2026-03-01T09:15:42Z,2.50,sv,a,b");
  const auto md = HistoryExport::markdown({e}, e.timestamp, {});
  EXPECT_NE(md.find("- Duration: 2.5s\n"), std::string::npos) << md;
}

TEST_F(DecimalCommaTest, HistoryFileNumbersReadAsWritten) {
  ASSERT_TRUE(decimalCommaNow());
  struct Case {
    const char* duration;
    double read;
  };
  // The last is too small for a double: it reads as zero, never as the 1 before its point.
  for (const Case& c : {Case{"2.5", 2.5}, Case{"0.125e1", 1.25}, Case{"1.5e-400", 0.0}}) {
    SCOPED_TRACE(c.duration);
    const std::string text = std::string(R"({"version":1,"entries":[{"id":"x","timestamp":"2026-03-01T09:15:42Z",)") +
                             R"("durationSeconds":)" + c.duration + R"(,"rawText":"a","cleanText":"b"}]})";
    const auto entries = readHistoryEnvelope(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    ASSERT_TRUE(entries.has_value());
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ((*entries)[0].durationSeconds, c.read);
  }
}

}  // namespace
}  // namespace dorvu
