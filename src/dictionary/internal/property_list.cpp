/*
 * Reads property lists in three forms, binary, XML and old-style text, into the same `PlistValue`
 * tree. `readPropertyList` looks at the first bytes and hands the input to one reader; each reader
 * walks its input recursively from a single top value. A malformed part makes the whole read give
 * nothing, so callers never see half a tree. The readers keep only views of the input, which must
 * stay alive during the call, while the resulting tree owns its contents.
 */
#include "dictionary/internal/property_list.h"

#include <cstring>
#include <string_view>

#include "dictionary/internal/unicode_text.h"

namespace dorvu::dictionary {
namespace {

// Deep enough for any real list; keeps hostile nesting from exhausting the stack.
constexpr int kMaxDepth = 64;
// A binary list may refer to one object many times, and every reference becomes a copy: a few
// kilobytes can expand to millions of objects. The copies are bounded in number and in the
// bytes they hold (text and data, plus a fixed cost per object).
constexpr uint64_t kMaxVisits = 1'000'000;
// 64 MiB, that is 67,108,864 bytes.
constexpr uint64_t kMaxExpandedBytes = uint64_t(64) << 20;
constexpr uint64_t kObjectCost = sizeof(PlistValue);

// ---- binary form ------------------------------------------------------------------------

class BinaryReader {
 public:
  explicit BinaryReader(std::span<const uint8_t> b) : m_b(b) {}

  std::optional<PlistValue> read() {
    // Header and trailer must both fit without overlapping, so anything under 40 bytes is refused
    // before the trailer is read.
    if (m_b.size() < 8 + 32 || std::memcmp(m_b.data(), "bplist00", 8) != 0) return std::nullopt;
    const uint8_t* t = m_b.data() + m_b.size() - 32;
    m_offsetSize = t[6];
    m_refSize = t[7];
    m_count = be(t + 8, 8);
    const uint64_t top = be(t + 16, 8);
    m_tableOffset = be(t + 24, 8);
    if (m_offsetSize < 1 || m_offsetSize > 8 || m_refSize < 1 || m_refSize > 8) return std::nullopt;
    const uint64_t trailerStart = m_b.size() - 32;
    // Dividing instead of multiplying keeps a huge count from wrapping. With 10 bytes between
    // table and trailer and 2-byte offsets, at most 5 objects are accepted. After this check
    // `offsetOf` can index the table for any reference below `m_count`.
    if (m_count == 0 || top >= m_count || m_tableOffset < 8 || m_tableOffset > trailerStart ||
        m_count > (trailerStart - m_tableOffset) / m_offsetSize)
      return std::nullopt;
    return object(top, 0);
  }

 private:
  // Big-endian: the bytes 01 02 give 258. Callers pass at most 8 bytes, the width of the result.
  static uint64_t be(const uint8_t* p, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
  }

  std::optional<uint64_t> offsetOf(uint64_t ref) const {
    if (ref >= m_count) return std::nullopt;
    const uint64_t off = be(m_b.data() + m_tableOffset + ref * m_offsetSize, m_offsetSize);
    // Objects lie between the 8-byte header and the offset table, so the marker byte at an
    // accepted offset can be read without another check.
    if (off < 8 || off >= m_tableOffset) return std::nullopt;
    return off;
  }

  // Whether `n` bytes from `at` lie before the offset table. The first test keeps the subtraction
  // from going below zero, and no sum is formed that a large `n` could wrap.
  bool has(uint64_t at, uint64_t n) const { return at <= m_tableOffset && n <= m_tableOffset - at; }

  // The length of an object: the low nibble, or 0xF followed by an integer object.
  std::optional<uint64_t> length(uint8_t marker, uint64_t& at) const {
    // The marker 0x5F followed by 0x10 0x14 gives a length of 20 and moves `at` on by two, to the
    // first content byte. With a short length `at` already stands there and stays.
    uint64_t n = marker & 0x0F;
    if (n != 0x0F) return n;
    if (!has(at, 1)) return std::nullopt;
    const uint8_t intMarker = m_b[at];
    if ((intMarker & 0xF0) != 0x10) return std::nullopt;
    const uint64_t size = uint64_t(1) << (intMarker & 0x0F);
    if (size > 8 || !has(at + 1, size)) return std::nullopt;
    n = be(m_b.data() + at + 1, size);
    at += 1 + size;
    return n;
  }

  // Counts `n` more bytes of expanded copies; false past the bound.
  bool spend(uint64_t n) {
    // `m_bytes` never exceeds the bound, so the subtraction cannot wrap, as adding `n` first
    // could.
    if (n > kMaxExpandedBytes - m_bytes) return false;
    m_bytes += n;
    return true;
  }

  std::optional<PlistValue> object(uint64_t ref, int depth) {
    // The depth limit also ends cycles: an array that refers to itself fails once it has been
    // entered past the limit. Visits and bytes are counted over the whole read and never given
    // back, so an object reached by two references is paid for twice.
    if (depth > kMaxDepth || ++m_visits > kMaxVisits || !spend(kObjectCost)) return std::nullopt;
    auto off = offsetOf(ref);
    if (!off) return std::nullopt;
    uint64_t at = *off;
    const uint8_t marker = m_b[at++];
    const uint8_t kind = marker >> 4;
    PlistValue out;
    switch (kind) {
      case 0x0:
        if (marker == 0x08) out.v = false;
        else if (marker == 0x09) out.v = true;
        else if (marker != 0x00) return std::nullopt;
        return out;
      case 0x1: {
        // The low nibble is a power of two: 0x10 has 1 byte, 0x13 has 8. Shorter integers are
        // filled with zeros, so a single 0xFF is 255; only the 8-byte form can give a negative
        // number.
        const uint64_t size = uint64_t(1) << (marker & 0x0F);
        if (size > 8 || !has(at, size)) return std::nullopt;
        out.v = static_cast<int64_t>(be(m_b.data() + at, size));
        return out;
      }
      case 0x2: {
        const uint64_t size = uint64_t(1) << (marker & 0x0F);
        if ((size != 4 && size != 8) || !has(at, size)) return std::nullopt;
        uint64_t bits = be(m_b.data() + at, size);
        // The bits are already in host order after `be`; copying them into a float of the same
        // width keeps the value, which is then widened to double.
        if (size == 4) {
          uint32_t b32 = static_cast<uint32_t>(bits);
          float f;
          std::memcpy(&f, &b32, 4);
          out.v = static_cast<double>(f);
        } else {
          double d;
          std::memcpy(&d, &bits, 8);
          out.v = d;
        }
        return out;
      }
      case 0x3: {
        // A date becomes a plain double, indistinguishable from a real in the result; the XML
        // reader keeps dates as text instead.
        if (marker != 0x33 || !has(at, 8)) return std::nullopt;
        uint64_t bits = be(m_b.data() + at, 8);
        double d;
        std::memcpy(&d, &bits, 8);
        out.v = d;
        return out;
      }
      case 0x4: {
        auto n = length(marker, at);
        // Bounds and budget are checked before the copy is allocated, so a false length costs no
        // memory.
        if (!n || !has(at, *n) || !spend(*n)) return std::nullopt;
        out.v = std::vector<uint8_t>(m_b.begin() + at, m_b.begin() + at + *n);
        return out;
      }
      case 0x5: {  // ASCII text
        auto n = length(marker, at);
        if (!n || !has(at, *n) || !spend(*n)) return std::nullopt;
        out.v = std::string(reinterpret_cast<const char*>(m_b.data() + at), *n);
        return out;
      }
      case 0x6: {  // UTF-16 big-endian text, n code units
        auto n = length(marker, at);
        // Comparing with half the table offset first keeps `*n * 2` from wrapping.
        if (!n || *n > m_tableOffset / 2 || !has(at, *n * 2) || !spend(*n * 2)) return std::nullopt;
        std::string s;
        for (uint64_t i = 0; i < *n; ++i) {
          char32_t u = static_cast<char32_t>(be(m_b.data() + at + 2 * i, 2));
          // A surrogate pair joins into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) +
          // 0x200 = 0x1F600. A high half without its low half becomes U+FFFD, and the unit after
          // it is read again on its own.
          if (u >= 0xD800 && u <= 0xDBFF && i + 1 < *n) {
            char32_t lo = static_cast<char32_t>(be(m_b.data() + at + 2 * (i + 1), 2));
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
              u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
              ++i;
            } else {
              u = 0xFFFD;
            }
          } else if (u >= 0xD800 && u <= 0xDFFF) {
            u = 0xFFFD;
          }
          text::appendUtf8(s, u);
        }
        out.v = std::move(s);
        return out;
      }
      case 0x8: {  // UID: not used by the lists we read
        return std::nullopt;
      }
      case 0xA:
      case 0xC: {  // array, set
        auto n = length(marker, at);
        // More items than the file has objects is refused, even if they would repeat; with
        // `m_count` bounded by the file's size this also keeps the products small. The slots are
        // charged before `reserve` allocates them, and `object` charges each item again when it is
        // read.
        if (!n || *n > m_count || !has(at, *n * m_refSize) || !spend(*n * kObjectCost)) return std::nullopt;
        PlistValue::Array items;
        items.reserve(*n);
        for (uint64_t i = 0; i < *n; ++i) {
          auto item = object(be(m_b.data() + at + i * m_refSize, m_refSize), depth + 1);
          if (!item) return std::nullopt;
          items.push_back(std::move(*item));
        }
        out.v = std::move(items);
        return out;
      }
      case 0xD: {  // dictionary: n key refs, then n value refs
        auto n = length(marker, at);
        if (!n || *n > m_count || !has(at, 2 * *n * m_refSize) || !spend(*n * kObjectCost)) return std::nullopt;
        PlistValue::Dict dict;
        dict.reserve(*n);
        for (uint64_t i = 0; i < *n; ++i) {
          auto key = object(be(m_b.data() + at + i * m_refSize, m_refSize), depth + 1);
          // Only text can be a key; any other kind of object fails the whole list.
          if (!key || !key->asString()) return std::nullopt;
          // With three pairs, key 0 is reference 0 and its value is reference 3.
          auto value = object(be(m_b.data() + at + (*n + i) * m_refSize, m_refSize), depth + 1);
          if (!value) return std::nullopt;
          // `object` has charged the key's text once; the copy stored in the dictionary is charged
          // here as well. Repeated keys are all kept, in file order.
          if (!spend(key->asString()->size())) return std::nullopt;
          dict.emplace_back(*key->asString(), std::move(*value));
        }
        out.v = std::move(dict);
        return out;
      }
      default: return std::nullopt;
    }
  }

  std::span<const uint8_t> m_b;
  uint8_t m_offsetSize = 0, m_refSize = 0;
  uint64_t m_count = 0, m_tableOffset = 0;
  uint64_t m_visits = 0;
  uint64_t m_bytes = 0;
};

// ---- XML form -----------------------------------------------------------------------------

class XmlReader {
 public:
  explicit XmlReader(std::string_view s) : m_s(s) {}

  // Attributes of the plist tag are skipped, and whatever follows the closing tag is not looked
  // at.
  std::optional<PlistValue> read() {
    // Prolog, doctype and comments, then <plist ...>, one value, </plist>.
    for (;;) {
      skipSpace();
      if (starts("<?")) {
        if (!skipPast("?>")) return std::nullopt;
      } else if (starts("<!--")) {
        // Tested before the plain "<!" below, which a comment also starts with; a comment may hold
        // ">" and ends only at "-->".
        if (!skipPast("-->")) return std::nullopt;
      } else if (starts("<!")) {
        if (!skipPast(">")) return std::nullopt;
      } else {
        break;
      }
    }
    if (!starts("<plist")) return std::nullopt;
    if (!skipPast(">")) return std::nullopt;
    auto v = value(0);
    if (!v) return std::nullopt;
    skipSpaceAndComments();
    if (!starts("</plist>")) return std::nullopt;
    return v;
  }

 private:
  // False when fewer characters are left than `p` has. `substr` needs `m_i` to be at most the
  // text's length, and each move of `m_i` keeps it so.
  bool starts(std::string_view p) const { return m_s.substr(m_i, p.size()) == p; }
  void skipSpace() {
    while (m_i < m_s.size() && (m_s[m_i] == ' ' || m_s[m_i] == '\t' || m_s[m_i] == '\n' || m_s[m_i] == '\r')) ++m_i;
  }
  void skipSpaceAndComments() {
    for (;;) {
      skipSpace();
      if (starts("<!--")) {
        // A comment that never ends leaves the position on its "<!--", so the caller's next tag
        // test fails.
        if (!skipPast("-->")) return;
      } else {
        return;
      }
    }
  }
  // Moves behind the next `p`, or leaves the position alone when there is none.
  bool skipPast(std::string_view p) {
    auto at = m_s.find(p, m_i);
    if (at == std::string_view::npos) return false;
    m_i = at + p.size();
    return true;
  }
  // Reads "<name>" or "<name/>"; gives the name and whether it was empty.
  std::optional<std::pair<std::string, bool>> openTag() {
    skipSpaceAndComments();
    if (m_i >= m_s.size() || m_s[m_i] != '<' || starts("</")) return std::nullopt;
    auto end = m_s.find('>', m_i);
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view inner = m_s.substr(m_i + 1, end - m_i - 1);
    bool empty = !inner.empty() && inner.back() == '/';
    if (empty) inner.remove_suffix(1);
    // Attributes are dropped: the name ends at the first blank, or takes all of `inner` when there
    // is none. "<true/>" gives "true" and empty.
    auto sp = inner.find_first_of(" \t\r\n");
    std::string name(inner.substr(0, sp));
    m_i = end + 1;
    return std::make_pair(name, empty);
  }
  bool closeTag(const std::string& name) {
    skipSpaceAndComments();
    std::string want = "</" + name + ">";
    if (!starts(want)) return false;
    m_i += want.size();
    return true;
  }
  // Takes everything up to the first matching close tag as text, blanks included; other tags or
  // comments inside are not interpreted.
  std::optional<std::string> textUntilClose(const std::string& name) {
    std::string want = "</" + name + ">";
    auto end = m_s.find(want, m_i);
    if (end == std::string_view::npos) return std::nullopt;
    auto raw = unescape(m_s.substr(m_i, end - m_i));
    m_i = end + want.size();
    return raw;
  }
  // Works in one pass, so "&amp;lt;" gives "&lt;" and is not decoded a second time. An "&" without
  // a ";" or with an unknown name fails the text.
  static std::optional<std::string> unescape(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] != '&') {
        out += s[i];
        continue;
      }
      auto semi = s.find(';', i);
      if (semi == std::string_view::npos) return std::nullopt;
      std::string_view ent = s.substr(i + 1, semi - i - 1);
      if (ent == "amp") out += '&';
      else if (ent == "lt") out += '<';
      else if (ent == "gt") out += '>';
      else if (ent == "quot") out += '"';
      else if (ent == "apos") out += '\'';
      else if (ent.size() > 1 && ent[0] == '#') {
        char* endp = nullptr;
        std::string num(ent.substr(1));
        unsigned long cp =
            num[0] == 'x' ? std::strtoul(num.c_str() + 1, &endp, 16) : std::strtoul(num.c_str(), &endp, 10);
        // "&#x;" has no digits and reads as 0, so the zero test refuses it; trailing characters
        // that are not digits are caught by `endp`.
        if (endp == nullptr || *endp != '\0' || cp == 0 || cp > 0x10FFFF) return std::nullopt;
        text::appendUtf8(out, static_cast<char32_t>(cp));
      } else {
        return std::nullopt;
      }
      // The loop's own step then moves past the semicolon.
      i = semi;
    }
    return out;
  }

  std::optional<PlistValue> value(int depth) {
    if (depth > kMaxDepth) return std::nullopt;
    auto tag = openTag();
    if (!tag) return std::nullopt;
    const auto& [name, empty] = *tag;
    PlistValue out;
    if (name == "true" || name == "false") {
      // "<true></true>" is taken like "<true/>", but content between the tags is not.
      if (!empty && !closeTag(name)) return std::nullopt;
      out.v = name == "true";
      return out;
    }
    // Keys and strings give the same kind of value, which is what lets the dictionary branch read
    // its keys through `value`.
    if (name == "string" || name == "key" || name == "date") {
      if (empty) {
        out.v = std::string();
        return out;
      }
      auto t = textUntilClose(name);
      if (!t) return std::nullopt;
      out.v = std::move(*t);
      return out;
    }
    if (name == "integer" || name == "real") {
      if (empty) return std::nullopt;
      auto t = textUntilClose(name);
      if (!t) return std::nullopt;
      char* endp = nullptr;
      if (name == "integer") {
        long long v = std::strtoll(t->c_str(), &endp, 10);
        // No number at the start of the text fails; blanks before it are skipped and reading stops
        // behind it, so " 12 " gives 12.
        if (endp == t->c_str()) return std::nullopt;
        out.v = static_cast<int64_t>(v);
      } else {
        double v = std::strtod(t->c_str(), &endp);
        if (endp == t->c_str()) return std::nullopt;
        out.v = v;
      }
      return out;
    }
    if (name == "data") {
      // The element must still be closed, so that reading goes on behind it.
      if (!empty && !textUntilClose(name)) return std::nullopt;
      out.v = std::vector<uint8_t>{};  // the import never reads data values
      return out;
    }
    if (name == "array") {
      PlistValue::Array items;
      if (!empty) {
        for (;;) {
          skipSpaceAndComments();
          // Tested before an item is read, so that an empty array, or blanks before the close tag,
          // does not fail as a missing value.
          if (starts("</array>")) {
            m_i += 8;
            break;
          }
          auto item = value(depth + 1);
          if (!item) return std::nullopt;
          items.push_back(std::move(*item));
        }
      }
      out.v = std::move(items);
      return out;
    }
    if (name == "dict") {
      PlistValue::Dict dict;
      if (!empty) {
        for (;;) {
          skipSpaceAndComments();
          if (starts("</dict>")) {
            m_i += 7;
            break;
          }
          auto key = value(depth + 1);
          // A key without a value fails too, because `value` refuses the closing tag it then
          // meets.
          if (!key || !key->asString()) return std::nullopt;
          auto v = value(depth + 1);
          if (!v) return std::nullopt;
          dict.emplace_back(*key->asString(), std::move(*v));
        }
      }
      out.v = std::move(dict);
      return out;
    }
    return std::nullopt;
  }

  std::string_view m_s;
  size_t m_i = 0;
};

// ---- old-style text form --------------------------------------------------------------------

class TextReader {
 public:
  explicit TextReader(std::string_view s) : m_s(s) {}

  std::optional<PlistValue> read() {
    auto v = value(0);
    if (!v) return std::nullopt;
    skip();
    // Only blanks and comments may follow the value.
    if (m_i != m_s.size()) return std::nullopt;
    return v;
  }

 private:
  void skip() {
    // Goes round until neither blanks nor a comment come next, since they may alternate. `strchr`
    // also finds the terminating zero of its string, hence the separate test for '\0'.
    for (;;) {
      while (m_i < m_s.size() && std::strchr(" \t\r\n", m_s[m_i]) != nullptr && m_s[m_i] != '\0') ++m_i;
      if (m_s.substr(m_i, 2) == "//") {
        while (m_i < m_s.size() && m_s[m_i] != '\n') ++m_i;
      } else if (m_s.substr(m_i, 2) == "/*") {
        auto end = m_s.find("*/", m_i + 2);
        // An unclosed block comment runs to the end of the text.
        m_i = end == std::string_view::npos ? m_s.size() : end + 2;
      } else {
        return;
      }
    }
  }
  static bool bare(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("_$+/:.-", c) != nullptr;
  }
  std::optional<std::string> string() {
    skip();
    if (m_i >= m_s.size()) return std::nullopt;
    if (m_s[m_i] == '"') {
      ++m_i;
      std::string out;
      while (m_i < m_s.size() && m_s[m_i] != '"') {
        if (m_s[m_i] == '\\' && m_i + 1 < m_s.size()) {
          char e = m_s[++m_i];
          // After a backslash, n and t give a line feed and a tab; any other character stands for
          // itself, so \" puts a quote into the text without ending it.
          out += e == 'n' ? '\n' : e == 't' ? '\t' : e;
        } else {
          out += m_s[m_i];
        }
        ++m_i;
      }
      if (m_i >= m_s.size()) return std::nullopt;
      ++m_i;
      return out;
    }
    size_t start = m_i;
    while (m_i < m_s.size() && bare(m_s[m_i])) ++m_i;
    // Nothing was read, as at a ")" or ";". An empty text must be written as "".
    if (m_i == start) return std::nullopt;
    return std::string(m_s.substr(start, m_i - start));
  }
  // Numbers are not told apart here: 42 becomes the text "42".
  std::optional<PlistValue> value(int depth) {
    if (depth > kMaxDepth) return std::nullopt;
    skip();
    if (m_i >= m_s.size()) return std::nullopt;
    PlistValue out;
    if (m_s[m_i] == '(') {
      ++m_i;
      PlistValue::Array items;
      for (;;) {
        skip();
        if (m_i < m_s.size() && m_s[m_i] == ')') {
          ++m_i;
          break;
        }
        auto item = value(depth + 1);
        if (!item) return std::nullopt;
        items.push_back(std::move(*item));
        skip();
        // A comma may also follow the last item, so "(a, b,)" has two items, while "(a b)" fails.
        // A ")" is left for the top of the loop to take.
        if (m_i < m_s.size() && m_s[m_i] == ',') ++m_i;
        else if (m_i >= m_s.size() || m_s[m_i] != ')') return std::nullopt;
      }
      out.v = std::move(items);
      return out;
    }
    if (m_s[m_i] == '{') {
      ++m_i;
      PlistValue::Dict dict;
      for (;;) {
        skip();
        if (m_i < m_s.size() && m_s[m_i] == '}') {
          ++m_i;
          break;
        }
        auto key = string();
        if (!key) return std::nullopt;
        skip();
        if (m_i >= m_s.size() || m_s[m_i] != '=') return std::nullopt;
        ++m_i;
        auto v = value(depth + 1);
        if (!v) return std::nullopt;
        skip();
        // The semicolon is needed after the last pair too: "{a = 1;}" is read, "{a = 1}" is not.
        if (m_i >= m_s.size() || m_s[m_i] != ';') return std::nullopt;
        ++m_i;
        dict.emplace_back(std::move(*key), std::move(*v));
      }
      out.v = std::move(dict);
      return out;
    }
    auto s = string();
    if (!s) return std::nullopt;
    out.v = std::move(*s);
    return out;
  }

  std::string_view m_s;
  size_t m_i = 0;
};

}  // namespace

// Searches in order, so the first of several equal keys wins; null when this is no dictionary or
// lacks the key. The pointer leads into this value and lasts only as long as its dictionary is
// left unchanged.
const PlistValue* PlistValue::find(const std::string& key) const {
  const auto* d = asDict();
  if (d == nullptr) return nullptr;
  for (const auto& [k, v] : *d)
    if (k == key) return &v;
  return nullptr;
}

std::optional<PlistValue> readBinaryPropertyList(std::span<const uint8_t> bytes) { return BinaryReader(bytes).read(); }

std::optional<PlistValue> readXmlPropertyList(std::string_view text) { return XmlReader(text).read(); }

// Takes a lone word or quoted text as a list as well; `readPropertyList` comes here only for "("
// or "{".
std::optional<PlistValue> readTextPropertyList(std::string_view text) { return TextReader(text).read(); }

std::optional<PlistValue> readPropertyList(std::span<const uint8_t> bytes) {
  // Six bytes choose the binary reader, which then insists on "bplist00"; another version gives
  // nothing and is not tried as text.
  if (bytes.size() >= 8 && std::memcmp(bytes.data(), "bplist", 6) == 0) return readBinaryPropertyList(bytes);
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // A UTF-8 byte order mark is not a blank and would otherwise hide the first character from the
  // tests below.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return std::nullopt;
  if (text.substr(first, 5) == "<?xml" || text.substr(first, 6) == "<plist" || text.substr(first, 9) == "<!DOCTYPE")
    return readXmlPropertyList(text);
  if (text[first] == '(' || text[first] == '{') return readTextPropertyList(text);
  return std::nullopt;
}

}  // namespace dorvu::dictionary
