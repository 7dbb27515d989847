/*
 * Builds the table of polyphonic characters and their bopomofo readings from text lines, and
 * answers lookups on it. parse gathers all readings first, because a label's number is its place
 * in the sorted set of distinct readings and is known only at the end. The g2pW model uses these
 * numbers as positions in its score list, so adding or removing a distinct reading shifts the
 * labels sorted after it.
 */
#include "speech/tts/kokoro/frontends/mandarin/mandarin_polyphones.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <set>

#include "speech/tts/kokoro/frontends/common/kokoro_lexicon.h"
#include "speech/tts/kokoro/kokoro_types.h"
#include "speech/tts/kokoro/kokoro_vocab.h"

namespace sonvexa::tts {

namespace {

bool isBlank(char32_t c) { return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR; }

// Trims whole code points, so Unicode spaces such as the ideographic one go as well as ASCII
// blanks.
std::string trimBlanks(std::string_view s) {
  const auto v = utf8Scalars(s);
  size_t a = 0, b = v.size();
  while (a < b && isBlank(v[a])) ++a;
  while (b > a && isBlank(v[b - 1])) --b;
  std::string out;
  for (size_t i = a; i < b; ++i) appendUtf8(out, v[i]);
  return out;
}

Unexpected malformed(const std::string& message) {
  return fail(MandarinPolyphoneError::Malformed, "POLYPHONIC_CHARS.txt parse error: " + message);
}

}  // namespace

Result<MandarinPolyphoneCatalog> MandarinPolyphoneCatalog::parse(std::string_view text) {
  MandarinPolyphoneCatalog cat;
  std::set<std::string> labelSet;
  std::map<std::string, std::vector<std::string>> readings;
  size_t from = 0;
  while (from < text.size()) {
    // Either character ends a line, so CRLF produces an extra empty line, which is skipped below.
    const size_t end = text.find_first_of("\r\n", from);
    const std::string line =
        trimBlanks(text.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from));
    from = end == std::string_view::npos ? text.size() : end + 1;
    if (line.empty() || line[0] == '#') continue;
    // Columns are split at an ASCII space or tab only; a line with neither is an error.
    const size_t sep = line.find_first_of(" \t");
    if (sep == std::string::npos) return malformed("expected '<hanzi><sep><bopomofo>', got '" + line + "'");
    const std::string first = line.substr(0, sep);
    const size_t rest = line.find_first_not_of(" \t", sep);
    if (rest == std::string::npos) return malformed("expected '<hanzi><sep><bopomofo>', got '" + line + "'");
    if (unicode_text::graphemes(first).size() != 1)
      return malformed("expected single hanzi in column 1, got '" + first + "'");
    const std::string reading = trimBlanks(line.substr(rest));
    if (reading.empty()) return malformed("empty bopomofo for '" + first + "'");
    // Tested before the reading is stored, so m_chars holds each character once, in order of first
    // appearance.
    if (!readings.count(first)) cat.m_chars.push_back(first);
    labelSet.insert(reading);
    readings[first].push_back(reading);
  }
  cat.m_labels.assign(labelSet.begin(), labelSet.end());  // std::set orders UTF-8 bytes, which is code-point order
  for (const auto& [ch, rs] : readings) {
    std::vector<int64_t> idx;
    for (const auto& r : rs) {
      // Each reading was put into labelSet, so the search lands on an exact match.
      const auto k =
          static_cast<int64_t>(std::lower_bound(cat.m_labels.begin(), cat.m_labels.end(), r) - cat.m_labels.begin());
      // Repeated rows collapse, and the order of the text is kept: readings B then A with labels
      // A, B give 1, 0. That order decides which candidate disambiguate falls back to.
      if (std::find(idx.begin(), idx.end(), k) == idx.end()) idx.push_back(k);
    }
    cat.m_candidates[ch] = std::move(idx);
  }
  for (size_t i = 0; i < cat.m_chars.size(); ++i) cat.m_charIndex[cat.m_chars[i]] = static_cast<int64_t>(i);
  return cat;
}

Result<MandarinPolyphoneCatalog> MandarinPolyphoneCatalog::load(const std::filesystem::path& file) {
  auto text = readUtf8File(file);
  if (!text) return fail(text.error());
  return parse(*text);
}

// Replaces a trailing tone mark with its digit: ㄏㄠˇ becomes ㄏㄠ3. Without a mark the syllable is
// first tone, so ㄓㄨㄥ becomes ㄓㄨㄥ1, and the neutral dot ˙ becomes 5 only when it comes last.
std::string MandarinPolyphoneCatalog::toneDigitForm(std::string_view s) {
  if (s.empty()) return {};
  auto v = utf8Scalars(s);
  const char32_t last = v.back();
  std::string out;
  const char* digit = last == 0x2CA ? "2" : last == 0x2C7 ? "3" : last == 0x2CB ? "4" : last == 0x2D9 ? "5" : nullptr;
  if (digit) v.pop_back();
  for (char32_t c : v) appendUtf8(out, c);
  return out + (digit ? digit : "1");
}

std::optional<std::vector<int64_t>> MandarinPolyphoneCatalog::candidates(const std::string& character) const {
  auto it = m_candidates.find(character);
  if (it == m_candidates.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> MandarinPolyphoneCatalog::bopomofo(int64_t label) const {
  if (label < 0 || label >= static_cast<int64_t>(m_labels.size())) return std::nullopt;
  return m_labels[static_cast<size_t>(label)];
}

std::optional<std::string> MandarinPolyphoneCatalog::bopomofoDigitForm(int64_t label) const {
  auto b = bopomofo(label);
  if (!b) return std::nullopt;
  return toneDigitForm(*b);
}

}  // namespace sonvexa::tts
