#include "storage/internal/history_envelope.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/utf8.h"

namespace dorvu {
namespace {

using Value = HistoryEntryFields::Value;
using Kind = Value::Kind;

// A strict JSON reader over the bytes, moving forward only; every function returns false on
// anything JSON does not allow, leaving the reader where it stopped.
class Reader {
 public:
  Reader(const char* p, const char* end) : m_p(p), m_end(end) {
    // A byte-order mark may open the text, as parsers of the document allow.
    if (m_end - m_p >= 3 && static_cast<uint8_t>(m_p[0]) == 0xEF && static_cast<uint8_t>(m_p[1]) == 0xBB &&
        static_cast<uint8_t>(m_p[2]) == 0xBF)
      m_p += 3;
  }

  void ws() {
    while (m_p < m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r')) ++m_p;
  }
  bool atEnd() const { return m_p == m_end; }
  char peek() const { return m_p < m_end ? *m_p : '\0'; }
  bool consume(char c) {
    if (m_p >= m_end || *m_p != c) return false;
    ++m_p;
    return true;
  }

  // A string at the reader, decoded into `out` (or only checked when out is null).
  bool string(std::string* out) {
    if (!consume('"')) return false;
    for (;;) {
      const char* run = m_p;
      skipPlain();
      if (out) out->append(run, m_p);
      if (m_p >= m_end) return false;
      const auto c = static_cast<uint8_t>(*m_p);
      if (c == '"') {
        ++m_p;
        return true;
      }
      if (c < 0x20) return false;  // control characters must be escaped
      if (c == '\\') {
        if (!escape(out)) return false;
        continue;
      }
      const int n = sequenceLength();
      if (n == 0) return false;
      if (out) out->append(m_p, static_cast<size_t>(n));
      m_p += n;
    }
  }

  // A number: its value, and whether it is an integer (no fraction or exponent, and within
  // the 64-bit ranges), as parsers of the document tell integers from other numbers.
  bool number(double& value, bool& integer) {
    const char* start = m_p;
    consume('-');
    if (m_p >= m_end) return false;
    if (*m_p == '0') {
      ++m_p;
    } else if (*m_p >= '1' && *m_p <= '9') {
      while (m_p < m_end && *m_p >= '0' && *m_p <= '9') ++m_p;
    } else {
      return false;
    }
    integer = true;
    if (consume('.')) {
      integer = false;
      if (!digits()) return false;
    }
    if (m_p < m_end && (*m_p == 'e' || *m_p == 'E')) {
      integer = false;
      ++m_p;
      if (!consume('+')) consume('-');
      if (!digits()) return false;
    }
    if (integer) {
      int64_t i;
      uint64_t u;
      integer = std::from_chars(start, m_p, i).ec == std::errc() || std::from_chars(start, m_p, u).ec == std::errc();
    }
    auto r = std::from_chars(start, m_p, value);
    if (r.ec == std::errc::result_out_of_range) {
      // Too small comes back as zero or a denormal from strtod; too large stays refused. Read
      // in the C locale: the process's own may have a decimal comma, which would stop at the
      // point.
      static const locale_t plain = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
      const std::string text(start, m_p);
      value = strtod_l(text.c_str(), nullptr, plain);
    } else if (r.ec != std::errc()) {
      return false;
    }
    return std::isfinite(value);
  }

  bool literal(std::string_view word) {
    if (static_cast<size_t>(m_end - m_p) < word.size() || std::string_view(m_p, word.size()) != word) return false;
    m_p += word.size();
    return true;
  }

  // One value of any kind, nested ones included (without recursion: depth is the file's to choose).
  bool skipValue() {
    std::string closers;  // '}' or ']' of each open container, innermost last
    for (;;) {
      ws();
      const char c = peek();
      if (c == '{' || c == '[') {
        ++m_p;
        ws();
        if (!consume(c == '{' ? '}' : ']')) {  // not empty: its first value comes next
          closers.push_back(c == '{' ? '}' : ']');
          if (c == '{' && !key()) return false;
          continue;
        }
      } else if (!scalar()) {
        return false;
      }
      // After a value: the next one of its container, or the container's end.
      for (;;) {
        if (closers.empty()) return true;
        ws();
        if (consume(',')) {
          if (closers.back() == '}' && !key()) return false;
          break;
        }
        if (!consume(closers.back())) return false;
        closers.pop_back();
      }
    }
  }

  // A value into one of an entry's known fields (or checked and dropped when v is null).
  bool fieldValue(Value* v) {
    const char c = peek();
    if (!v) return skipValue();
    if (c == '"') {
      v->kind = Kind::String;
      v->text.clear();
      return string(&v->text);
    }
    if (c == '{' || c == '[') {
      v->kind = Kind::Other;
      return skipValue();
    }
    if (c == 't' || c == 'f') {
      v->kind = Kind::Bool;
      v->flag = c == 't';
      return literal(c == 't' ? "true" : "false");
    }
    if (c == 'n') {
      v->kind = Kind::Null;
      return literal("null");
    }
    bool integer = false;
    v->kind = Kind::Number;
    return number(v->number, integer);
  }

  // A key and its colon, the reader then at the value.
  bool key(std::string* out = nullptr) {
    ws();
    if (!string(out)) return false;
    ws();
    if (!consume(':')) return false;
    ws();
    return true;
  }

 private:
  bool digits() {
    const char* start = m_p;
    while (m_p < m_end && *m_p >= '0' && *m_p <= '9') ++m_p;
    return m_p > start;
  }

  bool scalar() {
    const char c = peek();
    if (c == '"') return string(nullptr);
    if (c == 't') return literal("true");
    if (c == 'f') return literal("false");
    if (c == 'n') return literal("null");
    double v;
    bool integer;
    return number(v, integer);
  }

  int hex(uint32_t& v) {
    if (m_end - m_p < 4) return 0;
    v = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = m_p[i];
      const int d = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
      if (d < 0) return 0;
      v = v * 16 + static_cast<uint32_t>(d);
    }
    m_p += 4;
    return 1;
  }

  bool escape(std::string* out) {
    ++m_p;  // the backslash
    if (m_p >= m_end) return false;
    const char c = *m_p++;
    char plain = 0;
    switch (c) {
      case '"': plain = '"'; break;
      case '\\': plain = '\\'; break;
      case '/': plain = '/'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': break;
      default: return false;
    }
    if (c != 'u') {
      if (out) out->push_back(plain);
      return true;
    }
    uint32_t cp;
    if (!hex(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a second half alone
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      uint32_t low;
      if (!consume('\\') || !consume('u') || !hex(low) || low < 0xDC00 || low > 0xDFFF) return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    if (out) dorvu::appendUtf8(*out, static_cast<char32_t>(cp));
    return true;
  }

  // The length of the well-formed UTF-8 sequence at the reader (no overlong forms, surrogates
  // or values past U+10FFFF), or 0.
  int sequenceLength() const {
    const auto at = [&](int i) { return m_p + i < m_end ? static_cast<uint8_t>(m_p[i]) : 0; };
    const auto cont = [&](int i, uint8_t lo = 0x80, uint8_t hi = 0xBF) { return at(i) >= lo && at(i) <= hi; };
    const uint8_t c = at(0);
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
    if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(1) && cont(2) ? 3 : 0;
    if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
    if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
    if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
    if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
    return 0;
  }

  // Steps over bytes that stand for themselves in a string: not a control byte, quote,
  // backslash or part of a multi-byte sequence. Texts are most of a history file; sixteen bytes
  // at a time where the processor allows.
  void skipPlain() {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), space = _mm_set1_epi8(0x20);
    while (m_end - m_p >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m_p));
      // Signed, bytes from 0x80 up are negative: below 0x20 catches them and the control bytes.
      const __m128i stop =
          _mm_or_si128(_mm_cmplt_epi8(v, space), _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
      const int mask = _mm_movemask_epi8(stop);
      if (mask) {
        m_p += __builtin_ctz(static_cast<unsigned>(mask));
        return;
      }
      m_p += 16;
    }
#endif
    while (m_p < m_end) {
      const auto c = static_cast<uint8_t>(*m_p);
      if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
      ++m_p;
    }
  }

  const char* m_p;
  const char* m_end;
};

// The "entries" array: its entries, or nothing when one is not an object or does not decode
// (the text is still read to its end, so that a syntax error anywhere is found). With
// `unreadable`, such entries are counted there and the others kept.
bool readEntries(Reader& r, std::optional<std::vector<HistoryEntry>>& result, size_t* unreadable) {
  std::vector<HistoryEntry> entries;
  bool whole = true;
  // Kept from entry to entry, so that keys and texts not handed on reuse their buffers.
  HistoryEntryFields fields;
  std::string key;
  r.consume('[');
  r.ws();
  if (!r.consume(']')) {
    for (;;) {
      r.ws();
      if (r.peek() != '{') {
        // An entry must be an object.
        if (unreadable) ++*unreadable;
        else whole = false;
        if (!r.skipValue()) return false;
      } else {
        r.consume('{');
        r.ws();
        fields.reset();
        if (!r.consume('}')) {
          for (;;) {
            key.clear();
            if (!r.key(&key) || !r.fieldValue(fields.field(key))) return false;
            r.ws();
            if (r.consume(',')) continue;
            if (r.consume('}')) break;
            return false;
          }
        }
        if (whole) {
          auto e = historyEntryFromFields(std::move(fields));
          if (e) entries.push_back(std::move(*e));
          else if (unreadable) ++*unreadable;
          else whole = false;
        }
      }
      r.ws();
      if (r.consume(',')) continue;
      if (r.consume(']')) break;
      return false;
    }
  }
  if (whole) result = std::move(entries);
  else result.reset();
  return true;
}

}  // namespace

std::optional<std::vector<HistoryEntry>> readHistoryEnvelope(std::span<const uint8_t> bytes,
                                                             size_t* unreadableEntries) {
  const char* begin = reinterpret_cast<const char*>(bytes.data());
  Reader r(begin, begin + bytes.size());
  r.ws();
  if (!r.consume('{')) return std::nullopt;
  // Of keys given more than once, the last counts.
  bool version = false, haveEntries = false;
  std::optional<std::vector<HistoryEntry>> entries;
  size_t unreadable = 0;  // of the entries array that counts
  r.ws();
  if (!r.consume('}')) {
    for (;;) {
      std::string key;
      if (!r.key(&key)) return std::nullopt;
      if (key == "version") {
        const char c = r.peek();
        if (c == '-' || (c >= '0' && c <= '9')) {
          double v;
          if (!r.number(v, version)) return std::nullopt;
        } else {
          version = false;
          if (!r.skipValue()) return std::nullopt;
        }
      } else if (key == "entries") {
        haveEntries = true;
        unreadable = 0;
        if (r.peek() == '[') {
          if (!readEntries(r, entries, unreadableEntries ? &unreadable : nullptr)) return std::nullopt;
        } else {
          entries.reset();
          if (!r.skipValue()) return std::nullopt;
        }
      } else if (!r.skipValue()) {
        return std::nullopt;
      }
      r.ws();
      if (r.consume(',')) continue;
      if (r.consume('}')) break;
      return std::nullopt;
    }
  }
  r.ws();
  if (!r.atEnd() || !version || !haveEntries) return std::nullopt;
  if (unreadableEntries && entries) *unreadableEntries = unreadable;
  return entries;
}

}  // namespace dorvu
