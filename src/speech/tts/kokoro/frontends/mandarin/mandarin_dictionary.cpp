/*
 * Decodes length-prefixed pinyin records and fixed-size probability tables from raw bytes, and
 * uses the tables to cut text into words. Loading stops at the first file that can't be read or
 * parsed and hands that error back. Numbers wider than a byte are copied out in the host's byte
 * order. The segmenter runs a Viterbi search over four tags per character and only reads the
 * tables.
 */
#include "speech/tts/kokoro/frontends/mandarin/mandarin_dictionary.h"

#include <cstdio>
#include <cstring>
#include <limits>

#include "speech/tts/kokoro/frontends/common/kokoro_lexicon.h"
#include "speech/tts/kokoro/kokoro_types.h"
#include "speech/tts/kokoro/kokoro_vocab.h"

namespace sonvexa::tts {

namespace {

// Faults of content use this wording too: a reading with bad UTF-8 in the singles comes out as
// "Mandarin G2P dict singles pinyin utf8 is truncated".
Unexpected truncated(const std::string& part) {
  return fail(MandarinAssetError::Truncated, "Mandarin G2P dict " + part + " is truncated");
}

bool validUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the sequence length. A stray continuation byte such as 0x80
    // fits no pattern, gets 0 and is rejected.
    size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (size_t k = 1; k < len; ++k) {
      const auto cb = static_cast<unsigned char>(s[i + k]);
      if ((cb & 0xC0) != 0x80) return false;
      c = (c << 6) | (cb & 0x3F);
    }
    // Smallest code point allowed for each length, indexed by len. It turns away overlong forms:
    // C0 80 decodes to 0, below the 0x80 that two bytes must reach. Surrogates and values above
    // 0x10FFFF fail on the same line.
    const char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < minimum[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

// Reads n readings at pos; part names the record kind in messages.
Result<std::vector<std::string>> readReadings(std::string_view d, size_t& pos, size_t n, const std::string& part) {
  // Each reading is one length byte followed by that many bytes of text. pos belongs to the caller
  // and ends just past the last reading, where the next record starts. With n at 0 the result is
  // an empty list, so callers can't assume a first reading.
  std::vector<std::string> out;
  for (size_t k = 0; k < n; ++k) {
    if (pos >= d.size()) return truncated(part + " pinyin");
    const size_t len = static_cast<unsigned char>(d[pos++]);
    // Subtracting from the size can't wrap, because pos is at most d.size() here.
    if (d.size() - pos < len) return truncated(part + " pinyin payload");
    const std::string_view text = d.substr(pos, len);
    if (!validUtf8(text)) return truncated(part + " pinyin utf8");
    out.emplace_back(text);
    pos += len;
  }
  return out;
}

float f32At(std::string_view d, size_t at) {
  float v;
  // memcpy because records put no alignment on the offset; a pointer cast would need one.
  std::memcpy(&v, d.data() + at, 4);
  return v;
}

}  // namespace

MandarinPinyinDict::MandarinPinyinDict(std::map<std::string, std::vector<std::string>> phrases,
                                       std::map<uint32_t, std::vector<std::string>> singles)
    : m_phrases(std::move(phrases)), m_singles(std::move(singles)) {
  // Walks the member, since the phrases parameter has already been moved from. The length is in
  // graphemes, the unit in which phonemize counts its search window, and stays at 1 when there are
  // no phrases.
  for (const auto& [key, _] : m_phrases)
    m_maxPhraseCharCount =
        std::max<int64_t>(m_maxPhraseCharCount, static_cast<int64_t>(unicode_text::graphemes(key).size()));
}

// A record is a 4-byte code point, a count byte and the readings. One 3-byte reading makes 4 + 1 +
// 1 + 3 = 9 bytes. Empty input gives an empty map, and a repeated code point keeps its last
// record.
Result<std::map<uint32_t, std::vector<std::string>>> MandarinPinyinDict::parseSingles(std::string_view d) {
  std::map<uint32_t, std::vector<std::string>> out;
  size_t pos = 0;
  while (pos < d.size()) {
    if (d.size() - pos < 5) return truncated("singles");
    uint32_t cp;
    std::memcpy(&cp, d.data() + pos, 4);
    const size_t n = static_cast<unsigned char>(d[pos + 4]);
    pos += 5;
    auto readings = readReadings(d, pos, n, "singles");
    if (!readings) return fail(readings.error());
    out[cp] = std::move(*readings);
  }
  return out;
}

Result<std::map<std::string, std::vector<std::string>>> MandarinPinyinDict::parsePhrases(std::string_view d) {
  std::map<std::string, std::vector<std::string>> out;
  size_t pos = 0;
  while (pos < d.size()) {
    if (d.size() - pos < 3) return truncated("phrases");
    uint16_t k;
    std::memcpy(&k, d.data() + pos, 2);
    // The 3 covers the 2-byte length and the count byte behind the phrase. With k = 6 the record
    // needs 9 bytes before its readings, the count sits at pos + 8, and pos then moves on by 9.
    if (d.size() - pos < static_cast<size_t>(k) + 3) return truncated("phrases payload");
    const std::string_view phrase = d.substr(pos + 2, k);
    if (!validUtf8(phrase)) return truncated("phrases utf8");
    const size_t n = static_cast<unsigned char>(d[pos + 2 + k]);
    pos += 3 + static_cast<size_t>(k);
    auto readings = readReadings(d, pos, n, "phrases");
    if (!readings) return fail(readings.error());
    out[std::string(phrase)] = std::move(*readings);
  }
  return out;
}

Result<MandarinPinyinDict> MandarinPinyinDict::load(const std::filesystem::path& singlesFile,
                                                    const std::filesystem::path& phrasesFile) {
  auto s = readWholeFile(singlesFile);
  if (!s) return fail(s.error());
  auto singles = parseSingles(*s);
  if (!singles) return fail(singles.error());
  auto p = readWholeFile(phrasesFile);
  if (!p) return fail(p.error());
  auto phrases = parsePhrases(*p);
  if (!phrases) return fail(phrases.error());
  return MandarinPinyinDict(std::move(*phrases), std::move(*singles));
}

Result<MandarinJiebaHmmTables> MandarinJiebaHmmTables::parse(std::string_view start, std::string_view trans,
                                                             std::string_view emit) {
  const auto wrongSize = [](const std::string& name, size_t expected, size_t actual) {
    return fail(MandarinAssetError::WrongSize, "Jieba HMM table " + name + " has size " + std::to_string(actual) +
                                                   " bytes, expected " + std::to_string(expected));
  };
  if (start.size() != 16) return wrongSize("start", 16, start.size());
  if (trans.size() != 64) return wrongSize("trans", 64, trans.size());
  // A record is a 4-byte code point and four 4-byte floats. Zero records pass, which checkFile
  // relies on when it hands in an empty emit table.
  if (emit.size() % 20 != 0)
    return fail(MandarinAssetError::Truncated, "Jieba HMM table emit (size not a multiple of 20) is truncated");
  MandarinJiebaHmmTables t;
  for (size_t i = 0; i < 4; ++i) t.start[i] = f32At(start, 4 * i);
  // Rows are the state being left, columns the state being entered. Row 2, column 1 is read from
  // byte 4 * (4 * 2 + 1) = 36.
  for (size_t r = 0; r < 4; ++r)
    for (size_t c = 0; c < 4; ++c) t.trans[r][c] = f32At(trans, 4 * (4 * r + c));
  for (size_t at = 0; at < emit.size(); at += 20) {
    uint32_t cp;
    std::memcpy(&cp, emit.data() + at, 4);
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "%x", cp);
      return fail(MandarinAssetError::Truncated,
                  std::string("Jieba HMM table emit codepoint U+") + hex + " is truncated");
    }
    std::array<double, 4> v{};
    for (size_t i = 0; i < 4; ++i) v[i] = f32At(emit, at + 4 + 4 * i);
    t.emit[cp] = v;
  }
  return t;
}

Result<void> MandarinJiebaHmmTables::checkFile(std::string_view fileName, std::string_view bytes) {
  // The other two tables stand in at their right sizes.
  const std::string start(16, '\0'), trans(64, '\0');
  // A name other than the first two is checked as the emit table.
  Result<MandarinJiebaHmmTables> r = fileName == "jieba_hmm_start.bin"   ? parse(bytes, trans, {})
                                     : fileName == "jieba_hmm_trans.bin" ? parse(start, bytes, {})
                                                                         : parse(start, trans, bytes);
  if (!r) return fail(r.error());
  return {};
}

Result<MandarinJiebaHmmTables> MandarinJiebaHmmTables::load(const std::filesystem::path& dir) {
  auto s = readWholeFile(dir / "jieba_hmm_start.bin");
  if (!s) return fail(s.error());
  auto t = readWholeFile(dir / "jieba_hmm_trans.bin");
  if (!t) return fail(t.error());
  auto e = readWholeFile(dir / "jieba_hmm_emit.bin");
  if (!e) return fail(e.error());
  return parse(*s, *t, *e);
}

// Narrowing to float loses nothing for tables that came from parse, as their values were floats in
// the file. Code points repeated in a file come back once, with the last values.
std::array<std::string, 3> MandarinJiebaHmmTables::encoded() const {
  const auto put = [](std::string& out, double v) {
    const auto f = static_cast<float>(v);
    out.append(reinterpret_cast<const char*>(&f), 4);
  };
  std::array<std::string, 3> out;
  for (double v : start) put(out[0], v);
  for (const auto& row : trans)
    for (double v : row) put(out[1], v);
  for (const auto& [cp, v] : emit) {
    const auto c = static_cast<uint32_t>(cp);
    out[2].append(reinterpret_cast<const char*>(&c), 4);
    for (double x : v) put(out[2], x);
  }
  return out;
}

std::vector<std::string> MandarinJiebaHmm::segment(std::string_view text) const {
  const auto chars = unicode_text::graphemes(text);
  const size_t n = chars.size();
  if (n == 0) return {};
  if (n == 1) return {chars[0]};
  constexpr double kNegInf = -std::numeric_limits<double>::infinity();
  // Log probability of character t under state s. A grapheme made of several scalars has no table
  // row of its own, so it gets the unknown value, as does a scalar missing from the table.
  const auto e = [&](size_t t, int s) {
    const auto scalars = utf8Scalars(chars[t]);
    if (scalars.size() != 1) return MandarinJiebaHmmTables::unknownCharLogProb;
    auto it = m_tables.emit.find(scalars[0]);
    return it == m_tables.emit.end() ? MandarinJiebaHmmTables::unknownCharLogProb : it->second[static_cast<size_t>(s)];
  };
  // The two states that may come before each state: begin follows end or single, middle follows
  // middle or begin, end follows begin or middle, single follows single or end.
  static const int prev[4][2] = {{2, 3}, {1, 0}, {0, 1}, {3, 2}};
  std::vector<std::array<double, 4>> V(n);
  std::vector<std::array<int, 4>> back(n);
  // Text can't open inside a word, so middle and end start at minus infinity and no path grows
  // from them.
  for (int s = 0; s < 4; ++s)
    V[0][static_cast<size_t>(s)] = (s == 0 || s == 3) ? m_tables.start[static_cast<size_t>(s)] + e(0, s) : kNegInf;
  for (size_t t = 1; t < n; ++t)
    for (int s = 0; s < 4; ++s) {
      // If neither predecessor scores above minus infinity, from still names a permitted one, so
      // the trace back stays within the table.
      double best = kNegInf;
      int from = prev[s][0];
      for (int p : prev[s]) {
        // Sums are kept in double on purpose of range: two unknown characters already add up to
        // -6.28e38, which a float can't hold.
        const double score = e(t, s) + (V[t - 1][static_cast<size_t>(p)] +
                                        m_tables.trans[static_cast<size_t>(p)][static_cast<size_t>(s)]);
        if (score > best) {
          best = score;
          from = p;
        }
      }
      V[t][static_cast<size_t>(s)] = best;
      back[t][static_cast<size_t>(s)] = from;
    }
  std::vector<int> states(n);
  // The last character must close a word, so only end and single compete, and a tie goes to end.
  states[n - 1] = V[n - 1][2] >= V[n - 1][3] ? 2 : 3;
  // back[t] holds the best state at t - 1, so the path is recovered from the last character to the
  // first.
  for (size_t t = n - 1; t > 0; --t) states[t - 1] = back[t][static_cast<size_t>(states[t])];
  std::vector<std::string> words;
  std::string cur;
  for (size_t t = 0; t < n; ++t) {
    cur += chars[t];
    // A word closes at end or single: tags 0, 2, 3 give a two-character word and a one-character
    // word.
    if (states[t] == 2 || states[t] == 3) {
      words.push_back(std::move(cur));
      cur.clear();
    }
  }
  if (!cur.empty()) words.push_back(std::move(cur));
  return words;
}

}  // namespace sonvexa::tts
