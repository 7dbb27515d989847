/*
 * Loads a word bigram model from ARPA text and scores words with it. The reader hands out trimmed
 * lines from a chunked buffer, and load sorts them into the unigram and bigram maps according to
 * the last section header seen. Base-10 logarithms are converted to natural ones while loading, so
 * score only has to add. Scoring tries the bigram first and otherwise backs off to the unigram.
 */
#include "speech/asr/vocabulary/ctc/arpa_language_model.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <vector>

#include <unicode/utf8.h>

#include "speech/asr/vocabulary/internal/unicode_text.h"
#include "speech/foundation/app_logger.h"

namespace sonvexa::vocabulary {
namespace {

const AppLogger& logger() {
  static const AppLogger instance("ARPALanguageModel");
  return instance;
}

bool validUtf8(const std::string& s) {
  int32_t i = 0;
  const auto len = static_cast<int32_t>(s.size());
  while (i < len) {
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, len, c);
    if (c < 0) return false;
  }
  return true;
}

// Accepts a field only if strtod consumes it to its last byte, so "1.5x" or a field with an
// embedded NUL gives nothing. The isspace test covers white space that fields does not split on,
// such as a vertical tab, which strtod would skip.
std::optional<float> wholeNumber(const std::string& field) {
  if (field.empty()) return std::nullopt;
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
  char* end = nullptr;
  const double v = strtod_l(field.c_str(), &end, cLocale);
  if (end != field.c_str() + field.size() || std::isspace(static_cast<unsigned char>(field[0]))) return std::nullopt;
  return static_cast<float>(v);
}

std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

}  // namespace

// ln(10), about 2.3026. Since ln p = log10 p × ln 10, a file value of -2 becomes about -4.605.
const float ARPALanguageModel::log10ToNat = static_cast<float>(std::log(10.0));

std::optional<ARPALineReader> ARPALineReader::open(const std::filesystem::path& file) {
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) return std::nullopt;
  return ARPALineReader(f);
}

// open moves the reader into its optional, so the source must give up the handle; otherwise its
// destructor would close the file still in use.
ARPALineReader::ARPALineReader(ARPALineReader&& o) noexcept
    : m_file(o.m_file), m_buffer(std::move(o.m_buffer)), m_eof(o.m_eof) {
  o.m_file = nullptr;
}

ARPALineReader::~ARPALineReader() {
  if (m_file) std::fclose(m_file);
}

// Serves lines from the buffer and reads another chunk only when it holds no newline, so a line
// may span several chunks. A blank line comes back as an empty string, which differs from the
// empty optional that stops the caller's loop.
std::optional<std::string> ARPALineReader::readLine() {
  std::string line;
  for (;;) {
    if (auto nl = m_buffer.find('\n'); nl != std::string::npos) {
      line = m_buffer.substr(0, nl);
      m_buffer.erase(0, nl + 1);
      break;
    }
    // A last line without a newline is still delivered; the call after it finds the buffer empty
    // and reports the end.
    if (m_eof) {
      if (m_buffer.empty()) return std::nullopt;
      line = std::move(m_buffer);
      m_buffer.clear();
      break;
    }
    char chunk[chunkSize];
    const std::size_t n = std::fread(chunk, 1, chunkSize, m_file);
    if (n == 0) m_eof = true;
    else m_buffer.append(chunk, n);
  }
  // Checked on the complete line, because a chunk border can fall inside a multi-byte character.
  if (!validUtf8(line)) return std::nullopt;
  return text::trimWhitespace(line);
}

Result<ARPALanguageModel> ARPALanguageModel::load(const std::filesystem::path& file) {
  auto reader = ARPALineReader::open(file);
  if (!reader) return fail(ARPAError::CannotOpen, "Cannot open ARPA file: " + file.string(), file.string());
  ARPALanguageModel m;
  std::string section;
  while (auto line = reader->readLine()) {
    const std::string& l = *line;
    if (l.empty() || l.rfind("\\data\\", 0) == 0) continue;
    if (l == "\\end\\") break;
    // Must come after the tests for the data and end markers, which also begin with a backslash.
    // Entries under a header other than the two matched below are parsed but not stored.
    if (l.front() == '\\') {
      section = l;
      continue;
    }
    if (l.rfind("ngram ", 0) == 0) continue;
    const auto f = fields(l);
    const auto p = wholeNumber(f.empty() ? std::string() : f[0]);
    if (!p) {
      logger().warning("Skipping malformed ARPA line: " + l);
      continue;
    }
    // The backoff column is optional; a missing or unreadable one becomes 0, which leaves a sum of
    // logarithms unchanged.
    auto backoffAt = [&](std::size_t i) {
      if (i >= f.size()) return 0.0f;
      auto b = wholeNumber(f[i]);
      return b ? *b * log10ToNat : 0.0f;
    };
    if (section == "\\1-grams:" && f.size() >= 2) {
      // For "-1.0 hello -0.5" this stores about -2.303 and -1.151. A repeated word overwrites its
      // earlier entry.
      m.m_unigrams[f[1]] = Entry{*p * log10ToNat, backoffAt(2)};
    } else if (section == "\\2-grams:" && f.size() >= 3) {
      m.m_bigrams[f[1]][f[2]] = Entry{*p * log10ToNat, backoffAt(3)};
    }
  }
  return m;
}

// A known bigram is returned as it stands, without backoff. Otherwise the previous word's backoff
// is added to the unigram: -0.7 and -5.0 give -5.7. An unknown previous word adds 0, and an
// unknown word takes unkLogProb in place of its unigram.
float ARPALanguageModel::score(const std::string& word, const std::optional<std::string>& prev) const {
  float b = 0;
  if (prev) {
    if (auto it = m_bigrams.find(*prev); it != m_bigrams.end()) {
      if (auto jt = it->second.find(word); jt != it->second.end()) return jt->second.logProb;
    }
    if (auto u = m_unigrams.find(*prev); u != m_unigrams.end()) b = u->second.backoff;
  }
  if (auto u = m_unigrams.find(word); u != m_unigrams.end()) return b + u->second.logProb;
  return b + unkLogProb;
}

}  // namespace sonvexa::vocabulary
