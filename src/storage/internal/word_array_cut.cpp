/*
 * Walks a stored JSON transcript once and splits it into a shortened text and the parts taken out
 * of it. Scanner checks the syntax as it moves, while Lifting copies the stretches between
 * replaced spans into the result. Each element of "paragraphs" is first tried as a direct read,
 * which leaves 0 in its place; when that fails, the element is scanned again and just its "words"
 * arrays become null. Cuts and directly read paragraphs carry their element index, so they can be
 * matched to the shortened text. A false from any step ends the whole run.
 */
#include "storage/internal/word_array_cut.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>

#include "platform/utf8.h"
#include "storage/record_values.h"

namespace dorvu::wordcut {

namespace {

// Length of the well-formed UTF-8 sequence that starts at s[i] (not ASCII), or 0.
size_t utf8Length(std::string_view s, size_t i) {
  // True when byte k of the sequence exists and lies in the given range, so a sequence cut off by
  // the end of the text gives 0 rather than reading past it.
  auto cont = [&](size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) {
    if (i + k >= s.size()) return false;
    const auto c = static_cast<unsigned char>(s[i + k]);
    return c >= lo && c <= hi;
  };
  const auto c = static_cast<unsigned char>(s[i]);
  // Lead bytes 0xC0 and 0xC1 could only begin overlong forms, so they fall through to 0.
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(1) && cont(2) ? 3 : 0;
  // After 0xED the second byte stops at 0x9F, which shuts out the surrogates: ED A0 80 would be
  // U+D800 and gives 0. The narrowed ranges after 0xE0 and 0xF0 refuse overlong forms, and the one
  // after 0xF4 refuses anything above U+10FFFF.
  if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

// Bytes that need no look inside a string: not a quote, not a backslash, not a control character.
constexpr auto kPlain = [] {
  std::array<bool, 256> t{};
  // Bytes from 0x80 up count as plain, so string() passes over them without checking UTF-8;
  // stringValue does that check when the text is really needed.
  for (int c = 0x20; c < 256; ++c) t[c] = c != '"' && c != '\\';
  return t;
}();

// The nesting the scanner follows; a stored transcript goes about five levels deep.
constexpr int kMaxDepth = 256;

// A cursor over text it does not own. A failed read may leave the cursor partway through a value,
// so a caller that wants to try again works on a copy.
class Scanner {
 public:
  explicit Scanner(std::string_view doc) : m_p(doc.data()), m_end(doc.data() + doc.size()) {}

  // Does not skip whitespace, so callers peek() first to make a span start at the value itself.
  const char* pos() const { return m_p; }
  bool atEnd() {
    skipSpace();
    return m_p == m_end;
  }

  void skipSpace() {
    while (m_p < m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t')) ++m_p;
  }

  // On false nothing but whitespace has been passed, so it also serves as a test for an optional
  // comma or closing bracket.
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
    // The '\0' given at the end begins no JSON value, so value() falls to number(), which fails
    // there.
    return m_p < m_end ? *m_p : '\0';
  }

  // A string at the cursor; gives its raw contents (between the quotes, escapes unresolved).
  bool string(std::string_view* raw = nullptr) {
    if (!take('"')) return false;
    const char* from = m_p;
    while (m_p < m_end) {
      while (m_p < m_end && kPlain[static_cast<unsigned char>(*m_p)]) ++m_p;
      if (m_p == m_end) break;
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
          case '"':
          case '\\':
          case '/':
          case 'b':
          case 'f':
          case 'n':
          case 'r':
          case 't': ++m_p; break;
          case 'u':
            // The cursor is on the 'u', so five bytes are needed: the 'u' and its four hex digits.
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

  // Any value, checked but not kept. Iterative, with its own small stack: this is the loop that
  // passes over every stored word at start.
  bool value(int depth = 0) {
    char open[kMaxDepth];  // '{' or '[' of each container entered here
    int top = 0;
    for (;;) {
      // A value.
      switch (peek()) {
        case '"':
          if (!string()) return false;
          break;
        case '{':
        case '[': {
          const char kind = *m_p++;
          // Checked before the push, which also keeps `top` inside `open`: with depth 3, the
          // container met at top = 253 is refused.
          if (depth + top >= kMaxDepth) return false;
          // An empty container is a finished value and is never pushed. In [1,[]] the inner pair
          // ends here, and the loop below then closes the outer one.
          if (take(kind == '{' ? '}' : ']')) break;
          open[top++] = kind;
          if (kind == '{' && (!string() || !take(':'))) return false;
          // The first member's value comes next. For an object its key and colon have just been
          // read.
          continue;
        }
        case 't':
          if (!literal("true")) return false;
          break;
        case 'f':
          if (!literal("false")) return false;
          break;
        case 'n':
          if (!literal("null")) return false;
          break;
        default:
          if (!number()) return false;
      }
      // What follows a value: closing brackets, or a comma and the next member.
      for (;;) {
        if (top == 0) return true;
        const char c = peek();
        if (c == ',') {
          ++m_p;
          if (open[top - 1] == '{' && (!string() || !take(':'))) return false;
          // Leaves only the inner loop, so a value must follow the comma; [1,] fails because ']'
          // starts none.
          break;
        }
        if (c != (open[top - 1] == '{' ? '}' : ']')) return false;
        ++m_p;
        --top;
      }
    }
  }

  static bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
  static bool isDigit(char c) { return c >= '0' && c <= '9'; }

  bool literal(std::string_view word) {
    if (static_cast<size_t>(m_end - m_p) < word.size() || std::string_view(m_p, word.size()) != word) return false;
    m_p += word.size();
    return true;
  }

  // A number at the cursor as the tree reader would give it to a double field.
  bool numberValue(double& out) {
    // number() does not skip whitespace itself, and from_chars accepts none in front, so `from`
    // has to be the number's first character.
    skipSpace();
    const char* from = m_p;
    if (!number()) return false;
    bool integral = true;
    for (const char* c = from; c < m_p; ++c) integral = integral && *c != '.' && *c != 'e' && *c != 'E';
    const auto [end, ec] = std::from_chars(from, m_p, out);
    // A number outside the range of a double, such as 1e999, is valid JSON but fails here.
    if (ec != std::errc() || end != m_p) return false;
    if (integral && out == 0) out = 0;  // "-0" is the integer 0, not negative zero
    return true;
  }

  // A string at the cursor, unescaped into `out`; fails (for the ordinary reader to decide) on
  // invalid UTF-8 and on surrogate escapes.
  bool stringValue(std::string& out) {
    std::string_view raw;
    if (!string(&raw)) return false;
    out.clear();
    out.reserve(raw.size());
    size_t i = 0;
    while (i < raw.size()) {
      const size_t plain = i;
      while (i < raw.size() && raw[i] != '\\' && static_cast<unsigned char>(raw[i]) < 0x80) ++i;
      out.append(raw.data() + plain, i - plain);
      if (i == raw.size()) break;
      if (raw[i] != '\\') {
        const size_t n = utf8Length(raw, i);
        if (n == 0) return false;
        out.append(raw.data() + i, n);
        i += n;
        continue;
      }
      // string() has already accepted every escape in `raw`, so a character always follows the
      // backslash, and four hex digits follow a 'u'.
      const char e = raw[i + 1];
      i += 2;
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        default: {  // 'u', four hex digits already checked
          unsigned v = 0;
          std::from_chars(raw.data() + i, raw.data() + i + 4, v, 16);
          i += 4;
          // Even a proper surrogate pair stops here, as the two halves are not joined.
          if (v >= 0xD800 && v <= 0xDFFF) return false;
          appendUtf8(out, static_cast<char32_t>(v));
        }
      }
    }
    return true;
  }

  bool null() {
    if (peek() != 'n') return false;
    return literal("null");
  }

 private:
  bool number() {
    if (m_p < m_end && *m_p == '-') ++m_p;
    if (m_p == m_end || !isDigit(*m_p)) return false;
    // A leading zero stands alone. In 012 the number ends after the 0, and the caller fails on the
    // 1 where it expects a comma or a bracket.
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
  // Everything in the document before this point has been copied to `out.rest` or replaced.
  const char* copiedUpTo;
  std::vector<Cut> pending;         // cuts of the "paragraphs" value being read
  std::vector<ReadParagraph> read;  // paragraphs of that value read directly
  TranscriptParagraph blank;        // copied rather than made: a new one draws a random id

  // `span` must lie in the document at or after `copiedUpTo`, so replacements have to be made in
  // document order.
  void replace(std::string_view span, std::string_view with) {
    out.rest.append(copiedUpTo, static_cast<size_t>(span.data() - copiedUpTo));
    out.rest += with;
    copiedUpTo = span.data() + span.size();
  }
};

// A plainly well-formed paragraph read straight into the record; anything else fails, for the
// ordinary reader to handle. `words` gets the last "words" array.
bool readDirectly(Scanner& s, TranscriptParagraph& p, std::optional<std::string_view>& words) {
  if (!s.take('{')) return false;
  // These four keys must be present. The others are optional, and a key given twice keeps its last
  // value.
  bool id = false, start = false, end = false, text = false;
  std::string scratch;
  do {
    std::string_view key;
    // A key with an escape is refused, since the comparisons below are made on raw text and would
    // miss a known name spelled that way.
    if (!s.string(&key) || key.find('\\') != std::string_view::npos || !s.take(':')) return false;
    if (key == "id") {
      std::string_view raw;
      if (s.peek() != '"' || !s.string(&raw)) return false;
      auto u = Uuid::parse(raw);
      if (!u) return false;
      p.id = *u;
      id = true;
    } else if (key == "start") {
      if (!s.numberValue(p.start)) return false;
      start = true;
    } else if (key == "end") {
      if (!s.numberValue(p.end)) return false;
      end = true;
    } else if (key == "text") {
      if (s.peek() != '"' || !s.stringValue(p.text)) return false;
      text = true;
    } else if (key == "speaker") {
      if (s.null()) {
        p.speaker.reset();
      } else {
        if (s.peek() != '"' || !s.stringValue(scratch)) return false;
        p.speaker = speakerFromText(scratch);
        if (!p.speaker) return false;
      }
    } else if (key == "subtitles") {
      if (s.null()) {
        p.subtitles.reset();
      } else {
        if (s.peek() != '"' || !s.stringValue(scratch)) return false;
        p.subtitles = subtitleChoiceFromText(scratch);
        if (!p.subtitles) return false;
      }
    } else if (key == "voice") {
      if (s.null()) {
        p.voice.reset();
      } else {
        if (s.peek() != '"' || !s.stringValue(scratch)) return false;
        p.voice = scratch;
      }
    } else if (key == "words") {
      if (s.null()) {
        words.reset();
      } else {
        if (s.peek() != '[') return false;
        const char* from = s.pos();
        // Three containers are open here: the document, the "paragraphs" array and this paragraph.
        if (!s.value(3)) return false;
        words = std::string_view(from, static_cast<size_t>(s.pos() - from));
      }
    } else if (!s.value(3)) {
      return false;
    }
  } while (s.take(','));
  return s.take('}') && id && start && end && text;
}

// One element of "paragraphs": its last "words" key decides, as it would for a tree reader.
bool paragraph(Scanner& s, Lifting& l, size_t index) {
  if (s.peek() != '{') return s.value(2);
  {
    // The attempt runs on a copy, so that after a failure `s` still stands at the opening brace
    // for the second pass.
    Scanner direct = s;
    ReadParagraph read{index, l.blank};
    std::optional<std::string_view> words;
    if (readDirectly(direct, read.paragraph, words)) {
      const char* from = s.pos();
      // The 0 keeps the element's place in the array, so the indexes of later paragraphs still
      // match.
      l.replace(std::string_view(from, static_cast<size_t>(direct.pos() - from)), "0");
      s = direct;
      if (words) l.pending.push_back({index, *words});
      l.read.push_back(std::move(read));
      return true;
    }
  }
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
      // Replaced at once, even if a later "words" key overrides it. Each such array leaves `rest`,
      // but only the last can become a cut.
      l.replace(*words, "null");
    } else {
      // A later "words" that is not an array stays in the text and cancels the cut of an earlier
      // one.
      if (isWords) words.reset();
      if (!s.value(3)) return false;
    }
  } while (s.take(','));
  if (!s.take('}')) return false;
  if (words) l.pending.push_back({index, *words});
  return true;
}

// Starts with empty lists, so a repeated "paragraphs" key discards what the earlier one gave, even
// when the later value is not an array.
bool paragraphs(Scanner& s, Lifting& l) {
  l.pending.clear();
  l.read.clear();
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

// For {"paragraphs":[{"words":[1],"x":2}]} the direct read fails for want of an id, so `rest`
// becomes {"paragraphs":[{"words":null,"x":2}]} with one cut, [1] at index 0. On false, `out` may
// hold a partial result and must not be used.
bool liftWordArrays(std::string_view doc, Result& out) {
  out.rest.clear();
  out.cuts.clear();
  out.paragraphs.clear();
  out.rest.reserve(doc.size() / 8);
  Scanner s(doc);
  Lifting l{out, doc.data(), {}, {}};
  if (s.peek() != '{') return false;
  s.take('{');
  if (!s.take('}')) {
    do {
      std::string_view key;
      if (!s.string(&key) || !s.take(':')) return false;
      if (key == "paragraphs") {
        if (!paragraphs(s, l)) return false;
        out.cuts = std::move(l.pending);
        out.paragraphs = std::move(l.read);
        l.pending.clear();
        l.read.clear();
      } else if (!s.value(1)) {
        return false;
      }
    } while (s.take(','));
    if (!s.take('}')) return false;
  }
  // Only whitespace may follow the closing brace.
  if (!s.atEnd()) return false;
  // Copies what follows the last replacement; with none made, `rest` equals the whole document.
  out.rest.append(l.copiedUpTo, static_cast<size_t>(doc.data() + doc.size() - l.copiedUpTo));
  return true;
}

}  // namespace dorvu::wordcut
