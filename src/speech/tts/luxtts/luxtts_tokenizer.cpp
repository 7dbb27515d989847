/*
 * Reads the symbol table into a map and turns phonemes into model ids by lookup. load checks that
 * the file is readable UTF-8 and hands its text to parse, which returns either a complete table or
 * an error. Lookups only read the map.
 */
#include "speech/tts/luxtts/luxtts_tokenizer.h"

#include <charconv>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

#include "speech/foundation/app_logger.h"
#include "speech/tts/frontend/unicode_text.h"
#include "speech/tts/luxtts/luxtts_constants.h"

namespace sonvexa::tts {

namespace {

const AppLogger& logger() {
  static const AppLogger log("LuxTtsTokenizer");
  return log;
}

// A whole decimal integer with an optional sign that fits an int.
bool parseId(std::string_view s, int& out) {
  if (s.empty()) return false;
  // std::from_chars accepts a minus sign but no plus sign, so a leading plus is stepped over. A
  // lone "+" is refused.
  size_t start = s.front() == '+' ? 1 : 0;
  if (start == s.size()) return false;
  const auto* end = s.data() + s.size();
  auto [ptr, ec] = std::from_chars(s.data() + start, end, out);
  return ec == std::errc() && ptr == end;
}

}  // namespace

Result<LuxTtsTokenizer> LuxTtsTokenizer::load(const std::filesystem::path& tokensFile) {
  std::ifstream in(tokensFile, std::ios::binary);
  if (!in) return luxTtsFailure(LuxTtsError::tokenizerFailed, "cannot read " + tokensFile.string() + ": no such file");
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad())
    return luxTtsFailure(LuxTtsError::tokenizerFailed, "cannot read " + tokensFile.string() + ": read error");
  const std::string text = bytes.str();
  // Checked here only; text given straight to parse is not tested for valid UTF-8.
  if (!text::isValidUtf8(text)) {
    return luxTtsFailure(LuxTtsError::tokenizerFailed, "cannot read " + tokensFile.string() + ": not UTF-8 text");
  }
  return parse(text);
}

Result<LuxTtsTokenizer> LuxTtsTokenizer::parse(std::string_view text) {
  LuxTtsTokenizer t;
  size_t start = 0;
  // The bound includes text.size(), so text ending in LF takes one more turn with an empty line,
  // which is skipped, and then stops.
  while (start <= text.size()) {
    // Only a lone LF ends a line: CR LF is one character of the line, so a file with CR LF
    // line ends is a single (malformed) line.
    size_t lf = text.find('\n', start);
    while (lf != std::string_view::npos && lf > 0 && text[lf - 1] == '\r') lf = text.find('\n', lf + 1);
    if (lf == std::string_view::npos) lf = text.size();
    const std::string_view line = text.substr(start, lf - start);
    start = lf + 1;
    if (line.empty()) continue;
    // Splits at the first tab. A second tab ends up in the id and makes the line malformed.
    const size_t tab = line.find('\t');
    int id = 0;
    if (tab == std::string_view::npos || tab + 1 == line.size() || !parseId(line.substr(tab + 1), id)) {
      return luxTtsFailure(LuxTtsError::tokenizerFailed, "malformed tokens.txt line: " + std::string(line));
    }
    std::string symbol(line.substr(0, tab));
    if (!t.m_tokenToId.emplace(symbol, id).second) {
      return luxTtsFailure(LuxTtsError::tokenizerFailed, "duplicate token: " + symbol);
    }
  }
  // Looked up once the whole table is read, so "_" may stand on any line.
  auto pad = t.m_tokenToId.find("_");
  if (pad == t.m_tokenToId.end()) return luxTtsFailure(LuxTtsError::tokenizerFailed, "tokens.txt has no pad token '_'");
  t.m_padId = pad->second;
  return t;
}

std::vector<int> LuxTtsTokenizer::tokenIds(std::string_view phonemes) const {
  std::vector<int> ids;
  // The set names each unknown symbol once and in sorted order, however often it occurs.
  std::set<std::string> skipped;
  for (char32_t c : text::scalars(phonemes)) {
    const std::string symbol = text::utf8(c);
    auto it = m_tokenToId.find(symbol);
    if (it == m_tokenToId.end()) skipped.insert(symbol);
    else ids.push_back(it->second);
  }
  if (!skipped.empty()) {
    std::string names;
    for (const auto& s : skipped) names += (names.empty() ? "" : " ") + s;
    logger().warning("Skipped OOV phoneme tokens: " + names);
  }
  return ids;
}

// Looks up each string whole, so symbols of several characters can match here, unlike in the
// phoneme overload.
std::vector<int> LuxTtsTokenizer::tokenIds(const std::vector<std::string>& tokens) const {
  std::vector<int> ids;
  for (const auto& token : tokens) {
    auto it = m_tokenToId.find(token);
    if (it != m_tokenToId.end()) ids.push_back(it->second);
  }
  return ids;
}

}  // namespace sonvexa::tts
