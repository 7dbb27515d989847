// Qt sets the C library's locale to the user's when the application starts, so a Swedish or
// German user's program runs with a decimal comma in printf and strtod. What the program
// stores and exports must read the same for them as for anyone.

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <unistd.h>

#include "storage/history_export.h"
#include "storage/internal/history_envelope.h"
#include "storage/internal/json_read.h"
#include "storage/timed_word.h"
#include "storage/transcript_attachments.h"

namespace dorvu {
namespace {

bool commaNow() { return std::localeconv()->decimal_point[0] == ','; }

bool trySet(const char* name) { return std::setlocale(LC_NUMERIC, name) != nullptr && commaNow(); }

// Numbers as a Swedish or German user's program has them. An installed locale is used when
// there is one; otherwise one is compiled into the test's temporary folder.
class DecimalCommaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_saved = std::setlocale(LC_NUMERIC, nullptr);
    if (const char* p = std::getenv("LOCPATH")) m_savedPath = p;
    for (const char* name : {"sv_SE.UTF-8", "sv_SE.utf8", "de_DE.UTF-8", "de_DE.utf8"})
      if (trySet(name)) return;
    // A folder of this process's own: test cases run as processes side by side.
    m_made = ::testing::TempDir() + "dorvu-comma-locale-" + std::to_string(::getpid());
    std::filesystem::create_directories(m_made);
    const std::string make = "localedef -i de_DE -f UTF-8 '" + m_made.string() + "/de_DE.UTF-8' >/dev/null 2>&1";
    (void)std::system(make.c_str());
    setenv("LOCPATH", m_made.c_str(), 1);
    if (!trySet("de_DE.UTF-8")) GTEST_SKIP() << "no locale with a decimal comma can be had here";
  }
  void TearDown() override {
    std::setlocale(LC_NUMERIC, m_saved.c_str());
    if (m_savedPath) setenv("LOCPATH", m_savedPath->c_str(), 1);
    else unsetenv("LOCPATH");
    std::error_code ec;
    if (!m_made.empty()) std::filesystem::remove_all(m_made, ec);
  }

 private:
  std::string m_saved;
  std::optional<std::string> m_savedPath;
  std::filesystem::path m_made;
};

TEST_F(DecimalCommaTest, StoredFractionsKeepTheirValue) {
  ASSERT_TRUE(commaNow());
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
  ASSERT_TRUE(commaNow());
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
  ASSERT_TRUE(commaNow());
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
