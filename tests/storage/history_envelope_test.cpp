// The history file's own reader against parsing the envelope whole and decoding each entry, on a
// table of texts that probe JSON's corners and on every damaged form of a valid file: both
// must accept the same texts and give the same entries.
#include "storage/internal/history_envelope.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace dorvu {
namespace {

// The decoding the history store did before it had a reader of its own.
std::optional<std::vector<HistoryEntry>> parsedWhole(const std::string& text) {
  auto doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  auto version = doc.find("version");
  auto list = doc.find("entries");
  if (version == doc.end() || !version->is_number_integer() || list == doc.end() || !list->is_array())
    return std::nullopt;
  std::vector<HistoryEntry> out;
  for (const auto& item : *list) {
    auto e = historyEntryFromJson(item);
    if (!e) return std::nullopt;
    out.push_back(std::move(*e));
  }
  return out;
}

std::optional<std::vector<HistoryEntry>> read(const std::string& text) {
  return readHistoryEnvelope(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

void expectSame(const std::string& text) {
  const auto want = parsedWhole(text), got = read(text);
  ASSERT_EQ(got.has_value(), want.has_value()) << text;
  if (want) {
    EXPECT_EQ(*got, *want) << text;
  }
}

const std::string kEntry =
    R"({"id": "A1", "timestamp": "2026-03-01T09:15:42Z", "durationSeconds": 4.25, "rawText": "so i think", "cleanText": "So I think."})";

std::string envelope(const std::string& entries, const std::string& version = "1") {
  return R"({"version": )" + version + R"(, "entries": [)" + entries + "]}";
}

std::string entryWith(const std::string& extra) { return kEntry.substr(0, kEntry.size() - 1) + ", " + extra + "}"; }

TEST(HistoryEnvelopeTest, JsonCorners_ReadAsTheWholeDocumentParses) {
  const std::string cases[] = {
      envelope(kEntry),
      envelope(""),
      envelope(kEntry + ", " + kEntry),
      "\xEF\xBB\xBF" + envelope(kEntry),  // byte-order mark
      " \t\r\n" + envelope(kEntry) + " \n",
      envelope(kEntry) + " x",  // text after the document
      envelope(kEntry, "1.0"),
      envelope(kEntry, "-3"),
      envelope(kEntry, "18446744073709551615"),
      envelope(kEntry, "18446744073709551616"),
      envelope(kEntry, "\"1\""),
      R"({"entries": [], "version": 2})",
      R"({"version": 1})",
      R"({"version": 1, "entries": {}})",
      R"({"version": 1, "entries": [1]})",
      R"({"version": 1, "entries": [], "entries": [)" + kEntry + "]}",
      R"({"version": 1, "entries": [)" + kEntry + R"(], "entries": 3})",
      R"({"version": "x", "version": 1, "entries": []})",
      R"({"version": 1, "entries": [], "other": {"a": [1, {"b": null}, "c"], "d": true}})",
      R"([)" + kEntry + "]",
      "{}",
      "",
      "{",
      R"({"version": 1, "entries": [],})",
      R"({"version": 1 "entries": []})",
      envelope(entryWith(
          R"("languageDetected": "en", "sessionID": null, "localOnly": true, "appBundleID": "org.x", "rewrite": false, "modeName": "Mail")")),
      envelope(entryWith(R"("localOnly": "yes")")),
      envelope(entryWith(R"("modeName": 3)")),
      envelope(entryWith(R"("pasteSpacing": "leading")")),
      envelope(entryWith(R"("pasteSpacing": 3)")),
      envelope(entryWith(R"("unknown": [[[[{}]]]], "more": {"x": "\u00e9"})")),
      envelope(entryWith(R"("rawText": "second value wins")")),
      envelope(entryWith(R"("rawText": null)")),
      envelope(entryWith(R"("durationSeconds": 7)")),
      envelope(entryWith(R"("durationSeconds": -0.0e+2)")),
      envelope(entryWith(R"("durationSeconds": 1E400)")),
      envelope(entryWith(R"("durationSeconds": 1e-400)")),
      envelope(entryWith(R"("durationSeconds": 01)")),
      envelope(entryWith(R"("durationSeconds": 1.)")),
      envelope(entryWith(R"("durationSeconds": .5)")),
      envelope(entryWith(R"("durationSeconds": "4")")),
      envelope(entryWith(R"("timestamp": "yesterday")")),
      envelope(R"({"id": "A1", "durationSeconds": 1, "rawText": "a", "cleanText": "b"})"),
      envelope(entryWith(R"("cleanText": "tab\tquote\"slash\/back\\\b\f\n\r")")),
      envelope(entryWith(R"("cleanText": "\u0041\u00e9\u20ac\ud83d\ude00\u0000")")),
      envelope(entryWith(R"("cleanText": "\ud83d")")),
      envelope(entryWith(R"("cleanText": "\ude00")")),
      envelope(entryWith(R"("cleanText": "\ud83d\u0041")")),
      envelope(entryWith(R"("cleanText": "\x")")),
      envelope(entryWith(R"("cleanText": "\u12G4")")),
      envelope(entryWith("\"cleanText\": \"raw\ttab\"")),
      envelope(entryWith("\"cleanText\": \"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"")),
      envelope(entryWith("\"cleanText\": \"\xC0\xAF\"")),          // overlong
      envelope(entryWith("\"cleanText\": \"\xED\xA0\x80\"")),      // a surrogate in UTF-8
      envelope(entryWith("\"cleanText\": \"\xF4\x90\x80\x80\"")),  // past U+10FFFF
      envelope(entryWith("\"cleanText\": \"\xE2\x82\"")),          // cut short
      envelope(entryWith("\"cleanText\": \"\x80\"")),
      envelope(entryWith(R"("x": tru)")),
      envelope(entryWith(R"("x": nul, "y": 1)")),
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    expectSame(text);
  }
  EXPECT_EQ(read(envelope(kEntry + ", " + kEntry))->size(), 2u);
}

// Every prefix of a valid file and many with a byte changed, dropped or doubled: the reader
// accepts exactly what the whole-document parse accepts.
TEST(HistoryEnvelopeTest, LongTexts_StopAtEveryKindOfByteWhereverItFalls) {
  // Texts are read many bytes at a time; each byte that ends a plain run (quote, escape, control
  // byte, the start of a multi-byte sequence, a byte no sequence starts with) at every offset
  // of a long text, in a value and in a key.
  const std::string stops[] = {R"(\")",
                               R"(\\)",
                               R"(\n)",
                               R"(\u00e9)",
                               R"(\ud83d\ude00)",
                               "\x01",
                               "\x1f",
                               "\x7f",
                               "\xC3\xA9",
                               "\xE2\x82\xAC",
                               "\xF0\x9F\x98\x80",
                               "\xC3",
                               "\xFF",
                               "\x80",
                               "\"",
                               ""};
  for (const auto& stop : stops) {
    for (size_t at = 0; at <= 40; ++at) {
      const std::string text = std::string(at, 'a') + stop + std::string(40 - at, 'b');
      expectSame(envelope(entryWith(R"("modeName": ")" + text + "\"")));
      expectSame(envelope(entryWith("\"" + text + R"(": 1)")));
    }
  }
}

TEST(HistoryEnvelopeTest, DamagedFiles_AreRefusedOrReadAsTheWholeDocumentParses) {
  const std::string valid = envelope(entryWith(R"("languageDetected": "de", "extra": [1, 2.5e3, "\u00fc"])") + ", " +
                                     entryWith(R"("rewrite": true, "cleanText": "Gr\u00fc\u00dfe \ud83d\ude00")"));
  ASSERT_TRUE(read(valid));
  for (size_t n = 0; n <= valid.size(); ++n) expectSame(valid.substr(0, n));
  std::mt19937 rng(17);
  const std::string bytes = "{}[]\",:\\u0123456789eE+-.tfn \x80\xC3\xE2\xF0\xED";
  for (int k = 0; k < 4000; ++k) {
    std::string t = valid;
    const size_t at = rng() % t.size();
    switch (rng() % 3) {
      case 0: t[at] = bytes[rng() % bytes.size()]; break;
      case 1: t.erase(at, 1); break;
      default: t.insert(at, 1, t[at]); break;
    }
    expectSame(t);
  }
}

}  // namespace
}  // namespace dorvu
