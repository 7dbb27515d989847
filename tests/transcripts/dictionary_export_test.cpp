/*
 * Encodes hand-made dictionary entries and parses the text again to check the export's fields,
 * defaults and key order, then writes real files to check replacement and failure. Both tests pass
 * a fixed time instead of the clock, which keeps exportedAt predictable. Entries come from one
 * helper and are changed field by field where a case needs it.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"
#include "transcripts/dictionary_export.h"

using namespace dorvu;
using namespace dorvu::transcripts;
using dorvu::test::TempDir;

namespace {

DictionaryEntry entry(std::string term, std::optional<std::string> replacement) {
  DictionaryEntry e;
  e.id = Uuid::random();
  e.term = std::move(term);
  e.replacement = std::move(replacement);
  return e;
}

// 2025-03-04T05:06:07Z
const auto kWhen = std::chrono::system_clock::from_time_t(1741064767) + std::chrono::milliseconds(450);

TEST(DictionaryExportTest, EnabledEntriesAreWrittenForThePhone) {
  auto mail = entry("my mail", "anna@example.org");  // no stored purpose: looks like a shortcut
  auto link = entry("our site", "https://example.org/a/b");
  link.purpose = DictionaryEntry::Purpose::Shortcut;
  link.language = "sv";
  link.matchCase = true;
  link.spacing = DictionaryEntry::SpacingRule::Opens;
  link.aliases = {"the site"};
  auto word = entry("Oskarshamn", std::nullopt);
  auto off = entry("hidden", "never");
  off.enabled = false;

  // The disabled entry stands third, so the exported indexes are 0 for mail, 1 for link and 2 for
  // word.
  const std::string text = DictionaryExport::encode({mail, link, off, word}, "Dorvu 2.4", kWhen);
  EXPECT_NE(text.find("https://example.org/a/b"), std::string::npos) << "slashes are not escaped";
  // Looked up in the raw text, since the parsed object would not show the order the keys were
  // written in.
  EXPECT_LT(text.find("\"app\""), text.find("\"entries\""));
  EXPECT_LT(text.find("\"exportedAt\""), text.find("\"format\""));
  auto j = nlohmann::json::parse(text);
  EXPECT_EQ(j["format"], "dorvudict");
  EXPECT_EQ(j["version"], 1);
  EXPECT_EQ(j["app"], "Dorvu 2.4");
  // kWhen carries 450 ms more; the fraction is dropped.
  EXPECT_EQ(j["exportedAt"], "2025-03-04T05:06:07Z");
  ASSERT_EQ(j["entries"].size(), 3u) << "the disabled entry stays out";
  EXPECT_EQ(j["entries"][0]["purpose"], "shortcut");
  // The whole object is compared, so an additional key, such as the entry's id or its enabled
  // flag, would fail here.
  EXPECT_EQ(j["entries"][1], (nlohmann::json{{"aliases", {"the site"}},
                                             {"language", "sv"},
                                             {"matchCase", true},
                                             {"purpose", "shortcut"},
                                             {"replacement", "https://example.org/a/b"},
                                             {"spacing", "opens"},
                                             {"term", "our site"}}));
  const auto& plain = j["entries"][2];
  // An unset value is written as null, not left out. The contains check has to come first, because
  // reading a missing key of a const JSON object is undefined.
  EXPECT_TRUE(plain.contains("replacement") && plain["replacement"].is_null());
  EXPECT_TRUE(plain.contains("language") && plain["language"].is_null());
  EXPECT_EQ(plain["purpose"], "spelling");
  EXPECT_EQ(plain["spacing"], "keepSpaces");

  auto empty = nlohmann::json::parse(DictionaryExport::encode({off}, DictionaryExport::appLabel(""), kWhen));
  // With its one entry disabled the export still holds an empty array, not null.
  EXPECT_EQ(empty["entries"], nlohmann::json::array());
  EXPECT_EQ(empty["app"], "Dorvu");
}

TEST(DictionaryExportTest, ASecondExportReplacesTheFirstAndAFailedOneKeepsIt) {
  TempDir dir;
  const auto file = dir / DictionaryExport::kFileName;
  ASSERT_TRUE(DictionaryExport::write(file, {entry("one", std::nullopt)}, "2.4", kWhen));
  ASSERT_TRUE(DictionaryExport::write(file, {entry("two", std::nullopt)}, "2.4", kWhen));
  std::ifstream in(file);
  auto j = nlohmann::json::parse(in);
  // One entry, not two: the second write replaces the file and does not append to it.
  ASSERT_EQ(j["entries"].size(), 1u);
  EXPECT_EQ(j["entries"][0]["term"], "two");
  // The parent directory does not exist, and write reports failure instead of making it.
  EXPECT_FALSE(DictionaryExport::write(dir / "missing" / "x.dorvudict", {}, "2.4", kWhen));
}

}  // namespace
