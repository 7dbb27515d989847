// The pinyin dictionary files and the jieba HMM tables and segmentation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "speech/tts/kokoro/frontends/mandarin/mandarin_dictionary.h"

namespace sonvexa::tts {
namespace {

// Binary dictionary records are built by hand, parsed, then damaged at chosen byte offsets to see
// which check refuses them; the jieba HMM tables get the same treatment before they segment text.
// Both builders write integers in the host's byte order and lengths in one byte, so a reading may
// have at most 255 bytes. The parsers take whole files as strings, and their results move into the
// dictionary or the HMM that answers the queries.
std::string single(uint32_t cp, const std::vector<std::string>& readings) {
  std::string out(reinterpret_cast<const char*>(&cp), 4);
  out += static_cast<char>(readings.size());
  for (const auto& r : readings) out += static_cast<char>(r.size()) + r;
  return out;
}
// A record is a two-byte key length in bytes, not characters, the key, a one-byte reading count,
// then a length byte and the text for every reading.
std::string phrase(const std::string& key, const std::vector<std::string>& readings) {
  const auto k = static_cast<uint16_t>(key.size());
  std::string out(reinterpret_cast<const char*>(&k), 2);
  out += key;
  out += static_cast<char>(readings.size());
  // Adding a char to a std::string prepends that byte; it is no integer sum.
  for (const auto& r : readings) out += static_cast<char>(r.size()) + r;
  return out;
}

TEST(MandarinPinyinDict, ParsesRecords) {
  // A count of zero and a count of one with an empty reading are both valid and must stay apart:
  // the first gives an empty list, the second a list holding "".
  auto singles = MandarinPinyinDict::parseSingles(single(0x4E2D, {"zhōng", "zhòng"}) + single(0x7684, {}) +
                                                  single(0x4E2D, {"zhōng"}) + single(0x55EF, {""}));
  ASSERT_TRUE(singles) << singles.error().message;
  EXPECT_EQ(singles->at(0x4E2D), std::vector<std::string>{"zhōng"});  // the later record wins
  EXPECT_TRUE(singles->at(0x7684).empty());
  EXPECT_EQ(singles->at(0x55EF), std::vector<std::string>{""});
  auto phrases =
      MandarinPinyinDict::parsePhrases(phrase("中国人民", {"zhōng", "guó", "rén", "mín"}) + phrase("中", {"zhōng"}));
  ASSERT_TRUE(phrases);
  MandarinPinyinDict dict(std::move(*phrases), std::move(*singles));
  EXPECT_EQ(dict.maxPhraseCharCount(), 4);  // four characters in 12 bytes
  // The longest phrase never counts as less than one character, even with no phrases at all.
  EXPECT_EQ(MandarinPinyinDict({}, {}).maxPhraseCharCount(), 1);
  EXPECT_EQ(MandarinPinyinDict({{"中", {"zhōng"}}}, {}).maxPhraseCharCount(), 1);
}

TEST(MandarinPinyinDict, RefusesDamagedFiles) {
  // This record has 12 bytes: four for the code point, one for the count, one for the length and
  // six for "zhōng", where ō takes two. The cuts below rely on that layout: five bytes end before
  // the length, and eleven end inside the reading.
  const std::string ok = single(0x4E2D, {"zhōng"});
  const std::string okPhrase = phrase("中国", {"zhōng", "guó"});
  struct Case {
    bool singles;
    std::string bytes;
    std::string message;
  };
  // For phrases the offsets are 2 for the key length and 6 for 中国, so 8 bytes lack the count and 9
  // lack the first reading's length. The bad texts are a byte UTF-8 never uses, the first two
  // bytes of 中, and an overlong form of NUL; a lenient decoder might let the last one through.
  const std::vector<Case> cases = {
      {true, ok + "abcd", "Mandarin G2P dict singles is truncated"},
      {true, ok.substr(0, 5), "Mandarin G2P dict singles pinyin is truncated"},
      {true, ok.substr(0, ok.size() - 1), "Mandarin G2P dict singles pinyin payload is truncated"},
      {true, single(1, {"\xff"}), "Mandarin G2P dict singles pinyin utf8 is truncated"},
      {false, okPhrase + "ab", "Mandarin G2P dict phrases is truncated"},
      {false, okPhrase.substr(0, 2 + 6), "Mandarin G2P dict phrases payload is truncated"},
      {false, phrase("\xe4\xb8", {"a"}), "Mandarin G2P dict phrases utf8 is truncated"},
      {false, okPhrase.substr(0, 2 + 6 + 1), "Mandarin G2P dict phrases pinyin is truncated"},
      {false, okPhrase.substr(0, okPhrase.size() - 1), "Mandarin G2P dict phrases pinyin payload is truncated"},
      {false, phrase("中", {"\xc0\x80"}), "Mandarin G2P dict phrases pinyin utf8 is truncated"},
  };
  for (const auto& c : cases) {
    const Error e = c.singles ? MandarinPinyinDict::parseSingles(c.bytes).error()
                              : MandarinPinyinDict::parsePhrases(c.bytes).error();
    EXPECT_EQ(e.message, c.message);
  }
  // An empty file is a file with no records, not a truncated one.
  EXPECT_TRUE(MandarinPinyinDict::parseSingles(""));
  EXPECT_TRUE(MandarinPinyinDict::parsePhrases(""));
}

// The four columns are begin, middle, end and single. -1e10 marks a step that must not happen,
// such as starting in the middle of a word: scores are added along a path, so one such step loses
// to any path without it.
MandarinJiebaHmmTables tables() {
  MandarinJiebaHmmTables t;
  t.start = {-0.5, -1e10, -1e10, -1.0};
  // From begin: to middle or end; from middle: middle or end; from end and single: begin or single.
  t.trans = {
      {{-1e10, -2.0, -0.2, -1e10}, {-1e10, -1.0, -0.5, -1e10}, {-0.6, -1e10, -1e10, -0.8}, {-0.7, -1e10, -1e10, -0.7}}};
  // 中 and 国 like to form a word; 的 stands alone.
  t.emit[U'中'] = {-1.0, -10.0, -10.0, -8.0};
  t.emit[U'国'] = {-10.0, -10.0, -1.0, -8.0};
  t.emit[U'的'] = {-9.0, -9.0, -9.0, -0.5};
  return t;
}

TEST(MandarinJieba, TablesRoundTripAndChecks) {
  // The three files are start, trans and emit, in the order parse() takes them.
  const auto files = tables().encoded();
  auto back = MandarinJiebaHmmTables::parse(files[0], files[1], files[2]);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_FLOAT_EQ(static_cast<float>(back->emit.at(U'国')[2]), -1.0f);
  EXPECT_FLOAT_EQ(static_cast<float>(back->trans[1][2]), -0.5f);
  // Zero bytes is a multiple of 20, so an emit table with no characters is accepted.
  EXPECT_TRUE(MandarinJiebaHmmTables::parse(files[0], files[1], ""));

  // Values are stored as 32-bit floats: 4 of them make 16 bytes, and 4 by 4 make 64.
  EXPECT_EQ(MandarinJiebaHmmTables::parse(files[0].substr(0, 12), files[1], files[2]).error().message,
            "Jieba HMM table start has size 12 bytes, expected 16");
  EXPECT_EQ(MandarinJiebaHmmTables::parse(files[0], "", files[2]).error().message,
            "Jieba HMM table trans has size 0 bytes, expected 64");
  EXPECT_EQ(MandarinJiebaHmmTables::parse(files[0], files[1], std::string(21, '\0')).error().message,
            "Jieba HMM table emit (size not a multiple of 20) is truncated");
  // These are the first surrogate and the first value past U+10FFFF, neither of which is a
  // character. The rest of the record is zeros, so the code point alone causes the refusal.
  for (uint32_t bad : {0xD800u, 0x110000u}) {
    std::string rec(20, '\0');
    std::memcpy(rec.data(), &bad, 4);
    EXPECT_EQ(MandarinJiebaHmmTables::parse(files[0], files[1], rec).error().message,
              bad == 0xD800 ? "Jieba HMM table emit codepoint U+d800 is truncated"
                            : "Jieba HMM table emit codepoint U+110000 is truncated");
  }
  // A later record for the same character wins.
  std::string twice = files[2];
  std::string rec(20, '\0');
  const uint32_t cp = U'的';
  const float v[4] = {-1, -2, -3, -4};
  std::memcpy(rec.data(), &cp, 4);
  std::memcpy(rec.data() + 4, v, 16);
  // tables() already holds 的, so its single score of -0.5 must give way to the appended -4.
  auto later = MandarinJiebaHmmTables::parse(files[0], files[1], twice + rec);
  ASSERT_TRUE(later);
  EXPECT_EQ(later->emit.at(U'的')[3], -4.0);
}

TEST(MandarinJieba, Segments) {
  MandarinJiebaHmm hmm(tables());
  EXPECT_TRUE(hmm.segment("").empty());
  EXPECT_EQ(hmm.segment("x"), std::vector<std::string>{"x"});
  // The first 中国 as begin then end scores -0.5 - 1 - 0.2 - 1 = -2.7, against -1 - 8 - 0.7 - 8 =
  // -17.7 as two singles. 的 then joins as a single with -0.8 - 0.5, and the second 中国 begins from
  // there.
  EXPECT_EQ(hmm.segment("中国的中国"), (std::vector<std::string>{"中国", "的", "中国"}));
  // None of these characters has emission scores, so where the text is cut is left open; what must
  // hold is that no character is lost, repeated or moved.
  const auto unknown = hmm.segment("甲乙丙");
  std::string joined;
  for (const auto& w : unknown) joined += w;
  EXPECT_EQ(joined, "甲乙丙");
}

}  // namespace
}  // namespace sonvexa::tts
