#include "storage/internal/word_array_cut.h"

#include <cstdint>
#include <optional>

namespace dorvu::wordcut {

namespace {

// The nesting the scanner follows; a stored transcript goes about five levels deep.
constexpr int kMaxDepth = 256;

class Scanner {
 public:
  explicit Scanner(std::string_view doc) : m_p(doc.data()), m_end(doc.data() + doc.size()) {}

  const char* pos() const { return m_p; }
  bool atEnd() {
    skipSpace();
    return m_p == m_end;
  }

  void skipSpace() {
    while (m_p < m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t')) ++m_p;
  }

  bool take(char c) {
    skipSpace();
    if (m_p < m_end && *m_p == c) {
      ++m_p;
      return true;
    }
    return false;
  }

  char peek() {
    skipSpace();
    return m_p < m_end ? *m_p : '\0';
  }

  // A string at the cursor; gives its raw contents (between the quotes, escapes unresolved).
  bool string(std::string_view* raw = nullptr) {
    if (!take('"')) return false;
    const char* from = m_p;
    while (m_p < m_end) {
      const unsigned char c = static_cast<unsigned char>(*m_p);
      if (c == '"') {
        if (raw) *raw = std::string_view(from, static_cast<size_t>(m_p - from));
        ++m_p;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (++m_p == m_end) return false;
        switch (*m_p) {
          case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': ++m_p; break;
          case 'u':
            if (m_end - m_p < 5) return false;
            for (int k = 1; k <= 4; ++k)
              if (!isHex(m_p[k])) return false;
            m_p += 5;
            break;
          default: return false;
        }
        continue;
      }
      ++m_p;
    }
    return false;
  }

  // Any value, checked but not kept.
  bool value(int depth = 0) {
    switch (peek()) {
      case '"': return string();
      case '{': {
        if (depth >= kMaxDepth) return false;
        ++m_p;
        if (take('}')) return true;
        do {
          if (!string() || !take(':') || !value(depth + 1)) return false;
        } while (take(','));
        return take('}');
      }
      case '[': {
        if (depth >= kMaxDepth) return false;
        ++m_p;
        if (take(']')) return true;
        do {
          if (!value(depth + 1)) return false;
        } while (take(','));
        return take(']');
      }
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: return number();
    }
  }

 private:
  static bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
  static bool isDigit(char c) { return c >= '0' && c <= '9'; }

  bool literal(std::string_view word) {
    if (static_cast<size_t>(m_end - m_p) < word.size() || std::string_view(m_p, word.size()) != word) return false;
    m_p += word.size();
    return true;
  }

  bool number() {
    if (m_p < m_end && *m_p == '-') ++m_p;
    if (m_p == m_end || !isDigit(*m_p)) return false;
    if (*m_p == '0') {
      ++m_p;
    } else {
      while (m_p < m_end && isDigit(*m_p)) ++m_p;
    }
    if (m_p < m_end && *m_p == '.') {
      ++m_p;
      if (m_p == m_end || !isDigit(*m_p)) return false;
      while (m_p < m_end && isDigit(*m_p)) ++m_p;
    }
    if (m_p < m_end && (*m_p == 'e' || *m_p == 'E')) {
      ++m_p;
      if (m_p < m_end && (*m_p == '+' || *m_p == '-')) ++m_p;
      if (m_p == m_end || !isDigit(*m_p)) return false;
      while (m_p < m_end && isDigit(*m_p)) ++m_p;
    }
    return true;
  }

  const char* m_p;
  const char* m_end;
};

struct Lifting {
  Result& out;
  const char* copiedUpTo;
  std::vector<Cut> pending;  // cuts of the "paragraphs" value being read

  void replaceWithNull(std::string_view span) {
    out.rest.append(copiedUpTo, static_cast<size_t>(span.data() - copiedUpTo));
    out.rest += "null";
    copiedUpTo = span.data() + span.size();
  }
};

// One element of "paragraphs": its last "words" key decides, as it would for a tree reader.
bool paragraph(Scanner& s, Lifting& l, size_t index) {
  if (s.peek() != '{') return s.value(2);
  s.take('{');
  if (s.take('}')) return true;
  std::optional<std::string_view> words;
  do {
    std::string_view key;
    if (!s.string(&key) || !s.take(':')) return false;
    const bool isWords = key == "words";
    if (isWords && s.peek() == '[') {
      const char* from = s.pos();
      if (!s.value(3)) return false;
      words = std::string_view(from, static_cast<size_t>(s.pos() - from));
      l.replaceWithNull(*words);
    } else {
      if (isWords) words.reset();
      if (!s.value(3)) return false;
    }
  } while (s.take(','));
  if (!s.take('}')) return false;
  if (words) l.pending.push_back({index, *words});
  return true;
}

bool paragraphs(Scanner& s, Lifting& l) {
  l.pending.clear();
  if (s.peek() != '[') return s.value(1);
  s.take('[');
  if (s.take(']')) return true;
  size_t index = 0;
  do {
    if (!paragraph(s, l, index++)) return false;
  } while (s.take(','));
  return s.take(']');
}

}  // namespace

bool liftWordArrays(std::string_view doc, Result& out) {
  out.rest.clear();
  out.cuts.clear();
  out.rest.reserve(doc.size() / 8);
  Scanner s(doc);
  Lifting l{out, doc.data(), {}};
  if (s.peek() != '{') return false;
  s.take('{');
  if (!s.take('}')) {
    do {
      std::string_view key;
      if (!s.string(&key) || !s.take(':')) return false;
      if (key == "paragraphs") {
        if (!paragraphs(s, l)) return false;
        out.cuts = std::move(l.pending);
        l.pending.clear();
      } else if (!s.value(1)) {
        return false;
      }
    } while (s.take(','));
    if (!s.take('}')) return false;
  }
  if (!s.atEnd()) return false;
  out.rest.append(l.copiedUpTo, static_cast<size_t>(doc.data() + doc.size() - l.copiedUpTo));
  return true;
}

}  // namespace dorvu::wordcut
