/*
 * Reads word lists and dictionaries of several formats into entries. The strict formats are tried
 * first, each reader answering nullopt when the data does not have its shape, so that the next can
 * try; what remains is decoded to UTF-8 and read as a header-marked line format or as delimited
 * rows. Readers share makeEntry for building entries, and report rows they could not use and lists
 * over kMaxEntries in the Parsed result. Nothing is stored here: the caller gets new entries with
 * fresh random ids and the time it passed in.
 */
#include "dictionary/dictionary_import.h"

#include <algorithm>
#include <array>
#include <functional>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "dictionary/internal/property_list.h"
#include "dictionary/internal/unicode_text.h"
#include "platform/json_depth.h"

namespace dorvu::DictionaryImport {

namespace text = dorvu::dictionary::text;

// Drops a replacement that is empty or equals the term byte for byte, which leaves a plain word:
// "Foo" to "Foo" becomes the word "Foo", while "foo" to "Foo" keeps its replacement. The purpose
// is judged after that, on what is left.
DictionaryEntry makeEntry(const std::string& term, const std::optional<std::string>& replacement,
                          DictionaryEntry::Time now) {
  DictionaryEntry e;
  e.id = Uuid::random();
  e.term = term;
  if (replacement && !replacement->empty() && *replacement != term) e.replacement = replacement;
  e.purpose = e.replacement && DictionaryEntry::looksLikeShortcut(term, e.replacement)
                  ? DictionaryEntry::Purpose::Shortcut
                  : DictionaryEntry::Purpose::Spelling;
  e.createdAt = now;
  return e;
}

namespace {

// Strict check that decides whether decodeText takes the bytes as they are. It reads the lead byte
// for the number of continuation bytes n, then gathers the code point in cp to test its range: E2
// 82 AC starts with 2, becomes 0x82 and ends as 0x20AC.
bool validUtf8(const std::vector<uint8_t>& b) {
  size_t i = 0;
  while (i < b.size()) {
    const uint8_t c = b[i];
    size_t n;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    }
    // Starting at C2 rules out C0 and C1, which could only begin overlong forms of ASCII.
    if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      cp = c & 0x07;
    } else return false;
    // i + n is the index of the last byte of the sequence, so reaching the size means the text is
    // cut off in the middle of a character.
    if (i + n >= b.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      if ((b[i + k] >> 6) != 2) return false;
      cp = cp << 6 | (b[i + k] & 0x3F);
    }
    // No overlong forms, no surrogates, nothing past U+10FFFF.
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

// Windows-1252 for 0x80..0x9F; 0 marks the five bytes it leaves undefined.
constexpr std::array<char16_t, 32> kCp1252 = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                              0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                              0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                              0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

}  // namespace

// Tries UTF-16 when a byte order mark announces it, then strict UTF-8, then Windows-1252, then
// Latin-1. Only UTF-16 can fail, on an odd size or an unpaired surrogate; the others end in a
// result for whatever bytes come in. A UTF-8 byte order mark stays in the text, and parse removes
// it.
std::optional<std::string> decodeText(const std::vector<uint8_t>& bytes) {
  std::string out;
  if (bytes.size() >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF))) {
    const bool little = bytes[0] == 0xFF;
    if (bytes.size() % 2 != 0) return std::nullopt;
    for (size_t i = 2; i < bytes.size(); i += 2) {
      char32_t u = little ? char32_t(bytes[i] | bytes[i + 1] << 8) : char32_t(bytes[i] << 8 | bytes[i + 1]);
      if (u >= 0xD800 && u <= 0xDBFF) {
        if (i + 3 >= bytes.size()) return std::nullopt;
        char32_t lo = little ? char32_t(bytes[i + 2] | bytes[i + 3] << 8) : char32_t(bytes[i + 2] << 8 | bytes[i + 3]);
        if (lo < 0xDC00 || lo > 0xDFFF) return std::nullopt;
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of two then
        // skips the low half, which the loop would otherwise take for an unpaired surrogate.
        u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
        i += 2;
      } else if (u >= 0xDC00 && u <= 0xDFFF) {
        return std::nullopt;
      }
      text::appendUtf8(out, u);
    }
    return out;
  }
  if (validUtf8(bytes)) return std::string(bytes.begin(), bytes.end());
  bool cp1252 = true;
  for (uint8_t b : bytes) {
    if (b >= 0x80 && b <= 0x9F) {
      char16_t u = kCp1252[b - 0x80];
      if (u == 0) {
        cp1252 = false;
        break;
      }
      text::appendUtf8(out, u);
    } else {
      text::appendUtf8(out, b);
    }
  }
  if (cp1252) return out;
  // The attempt above may have filled part of out before it met an undefined byte, so the text is
  // started again.
  out.clear();
  for (uint8_t b : bytes) text::appendUtf8(out, b);  // Latin-1 takes every byte
  return out;
}

namespace {

bool isLineBreak(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

// The lines of `s` that are not empty, one at a time (never all at once: a file of a million
// one-letter lines would take thirty times its size as strings); `take` returns false to stop.
void forEachLine(const std::string& s, const std::function<bool(const std::string& line)>& take) {
  std::string cur;
  for (size_t i = 0; i < s.size();) {
    // Remembers where the character began, so that its original bytes are copied and not encoded
    // anew.
    size_t at = i;
    char32_t c = text::nextCodePoint(s, i);
    if (isLineBreak(c)) {
      // CR LF counts as one break.
      if (c == 0x0D && i < s.size() && s[i] == '\n') ++i;
      // The callback gets a reference to a buffer that is cleared and reused, so it has to copy a
      // line it wants to keep.
      if (!cur.empty() && !take(cur)) return;
      cur.clear();
    } else {
      cur.append(s, at, i - at);
    }
  }
  if (!cur.empty()) take(cur);
}

}  // namespace

// Judges by the first line that is not blank. Any comma outside quotes wins over semicolons, and
// those over tabs, however many there are: a;b;c,d is read as comma-separated. A line with none of
// them, or no line at all, gives Comma, which suits a one-column list.
Delimiter detectDelimiter(const std::string& t) {
  std::string line;
  forEachLine(t, [&](const std::string& l) {
    if (text::trimBlanks(l).empty()) return true;
    line = l;
    return false;
  });
  bool quoted = false;
  int commas = 0, semicolons = 0, tabs = 0;
  for (char c : line) {
    // A doubled quote flips the state twice and so leaves it as it was.
    if (c == '"') quoted = !quoted;
    else if (quoted) continue;
    else if (c == ',') ++commas;
    else if (c == ';') ++semicolons;
    else if (c == '\t') ++tabs;
  }
  if (commas > 0) return Delimiter::Comma;
  if (semicolons > 0) return Delimiter::Semicolon;
  if (tabs > 0) return Delimiter::Tab;
  return Delimiter::Comma;
}

// Hands each row to take as soon as it is complete, and skips rows that hold one blank cell.
// Returns false only when the text ends inside a quoted cell; that row is not delivered, and
// openRowAt, if given, receives the offset where it starts. A stop requested by take returns true.
// The row is passed as non-const and cleared afterwards, so take may move from it.
bool forEachCSVRow(std::string_view s, Delimiter delimiter,
                   const std::function<bool(std::vector<std::string>& row)>& take, size_t* openRowAt) {
  const char d = static_cast<char>(delimiter);
  std::vector<std::string> row;
  std::string cell;
  bool quoted = false, atCellStart = true;
  size_t rowStart = 0;
  // The text read as if it ended with a line break.
  for (size_t i = 0; i <= s.size(); ++i) {
    const char c = i < s.size() ? s[i] : '\n';  // the syntax characters are ASCII; other bytes pass whole
    if (quoted) {
      // Inside quotes, delimiters and line breaks are plain text, so a cell can span lines.
      if (c != '"') {
        // This also takes the added final line break when a quote is still open, so no row ends
        // there and quoted stays true.
        cell += c;
      } else if (i + 1 < s.size() && s[i + 1] == '"') {
        // A doubled quote stands for one: "a,""b""" reads as a,"b".
        cell += '"';
        ++i;
      } else {
        quoted = false;
      }
      continue;
    }
    // A quote opens a quoted cell only as its first character; in 5" pipe it is kept as text.
    if (c == '"' && atCellStart) {
      quoted = true;
      atCellStart = false;
    } else if (c == d) {
      row.push_back(std::move(cell));
      // A moved-from string has an unspecified value, so it is emptied before it is reused.
      cell.clear();
      atCellStart = true;
    } else if (c == '\n' || c == '\r') {
      if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
      row.push_back(std::move(cell));
      // A row of several empty cells, such as a lone delimiter gives, is not blank in this sense
      // and is still delivered.
      const bool blank = row.size() == 1 && text::trimBlanks(row[0]).empty();
      if (!blank && !take(row)) return true;
      cell.clear();
      row.clear();
      atCellStart = true;
      rowStart = i + 1;
    } else {
      cell += c;
      atCellStart = false;
    }
  }
  if (quoted && openRowAt) *openRowAt = std::min(rowStart, s.size());
  return !quoted;
}

// True when at least two cells are filled and each filled cell is a known column name, so "Word,
// Replacement" is a header and "word, hello" is an entry. Case and outer blanks do not matter.
bool isHeaderRow(const std::vector<std::string>& row) {
  static const std::set<std::string> headerWords = [] {
    // Both these words and the cells are brought to NFC, so that a letter with a separate
    // combining mark matches its composed form.
    std::set<std::string> words;
    for (const char* w : {"word", "words",       "term",       "terms",    "phrase", "said",   "spoken",  "misspelling",
                          "from", "replacement", "correction", "written",  "to",     "text",   "snippet", "ord",
                          "fras", "sagt",        "ersättning", "rättning", "skrivs", "skrivet"})
      words.insert(text::nfc(w));
    return words;
  }();
  int kept = 0;
  for (const auto& cell : row) {
    std::string c = text::nfc(text::trimBlanks(text::lower(cell)));
    if (c.empty()) continue;
    if (!headerWords.contains(c)) return false;
    ++kept;
  }
  // One cell alone never names columns: a one-column list's first line is a word like any other
  // ("word", "term" and "terms" may all be meant as entries).
  return kept >= 2;
}

namespace {

// The lines of `s` that are not blank, ended as the word list's rows end (LF, CR or CR LF).
size_t nonBlankLines(std::string_view s) {
  size_t count = 0;
  for (size_t from = 0; from < s.size();) {
    size_t end = s.find_first_of("\r\n", from);
    if (end == std::string_view::npos) end = s.size();
    if (!text::trimBlanks(std::string(s.substr(from, end - from))).empty()) ++count;
    // At the end of the text this moves from past the size, which ends the loop.
    from = end + (end + 1 < s.size() && s[end] == '\r' && s[end + 1] == '\n' ? 2 : 1);
  }
  return count;
}

}  // namespace

// The first cell becomes the term and the second the replacement; further cells have no effect on
// an entry. Entries read before a limit or an open quote are kept in the result, with the fields
// of Parsed telling that it is incomplete.
Parsed parseWordList(const std::string& t, DictionaryEntry::Time now) {
  Parsed out;
  bool firstRow = true;
  size_t rows = 0;
  size_t openRowAt = 0;
  // Row by row: a list of millions of words is never held as rows and entries at once.
  const bool closed = forEachCSVRow(
      t, detectDelimiter(t),
      [&](std::vector<std::string>& row) {
        // Counts delivered rows, the header among them; blank lines never get here.
        ++rows;
        // Only the first delivered row can be a header, so the same words further down are
        // imported as an entry.
        const bool header = firstRow && isHeaderRow(row);
        firstRow = false;
        if (header) return true;
        // Checked before an entry is added, so exactly kMaxEntries rows still fit and one further
        // row sets the flag.
        if (out.entries.size() >= kMaxEntries) {
          out.tooLarge = true;
          return false;
        }
        std::vector<std::string> cells;
        // Only blanks are trimmed: a leading apostrophe is part of what the user wrote.
        for (const auto& c : row) cells.push_back(text::trimBlanks(c));
        // A row has at least one cell, because its end pushes the last one, so index 0 exists.
        if (!cells[0].empty()) {
          std::optional<std::string> replacement;
          if (cells.size() >= 2) replacement = cells[1];
          out.entries.push_back(makeEntry(cells[0], replacement, now));
        } else {
          // A row without a term counts as skipped only if another cell has text; a row of empty
          // cells passes silently.
          bool any = false;
          for (const auto& c : cells) any = any || !c.empty();
          if (any) ++out.skipped;
        }
        return true;
      },
      &openRowAt);
  if (!closed && !out.tooLarge) {
    // The open row was never delivered and so is not yet in rows: after two complete rows, the
    // quote was opened in row 3.
    out.unclosedQuoteRow = rows + 1;
    // Every line the open quote swallowed was meant as a row of its own.
    out.rowsLeftOut = std::max<size_t>(1, nonBlankLines(std::string_view(t).substr(openRowAt)));
  }
  return out;
}

// Reads lines of the form written, two backslashes, spoken. The text must come in trimmed, since
// the first line is dropped as the header, and a line of blanks before it would be dropped in its
// place.
Parsed parseDragon(const std::string& trimmed, DictionaryEntry::Time now) {
  Parsed out;
  bool first = true;  // the header
  forEachLine(trimmed, [&](const std::string& l) {
    if (std::exchange(first, false)) return true;
    if (out.entries.size() >= kMaxEntries) {
      out.tooLarge = true;
      return false;
    }
    std::string line = text::trimBlanks(l);
    // Lines that begin with @ are directives, not words.
    if (line.empty() || line[0] == '@') return true;
    std::vector<std::string> parts;
    size_t start = 0;
    // The literal is two backslash characters; the loop steps over both after each part.
    for (size_t at; (at = line.find("\\\\", start)) != std::string::npos; start = at + 2)
      parts.push_back(line.substr(start, at - start));
    parts.push_back(line.substr(start));
    // The spoken form comes second in the line but is the term of the entry. With an empty written
    // form, makeEntry drops the replacement and the spoken form becomes a plain word.
    if (parts.size() >= 2 && !parts[1].empty()) {
      out.entries.push_back(makeEntry(parts[1], parts[0], now));
    } else if (!parts[0].empty()) {
      out.entries.push_back(makeEntry(parts[0], std::nullopt, now));
    }
    return true;
  });
  return out;
}

namespace {

// Parses JSON without letting hostile input crash us: nlohmann parses iteratively, and a depth
// check keeps its recursive destructor and our walkers safe.
std::optional<nlohmann::json> parseJson(const std::vector<uint8_t>& bytes) {
  if (jsonNestingDepth(bytes) > 256) return std::nullopt;
  auto doc = parseUntrustedJson(bytes);
  if (doc.is_discarded()) return std::nullopt;
  return doc;
}

// A present key must hold a string (null counts as absent).
bool optionalString(const nlohmann::json& obj, const char* key, std::optional<std::string>& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

}  // namespace

// Accepts a non-empty JSON array of objects with name and text. The whole array is checked before
// an entry is built, so one item of the wrong type means nullopt and leaves the data to the other
// readers.
std::optional<Parsed> parseSnippets(const std::vector<uint8_t>& bytes, DictionaryEntry::Time now) {
  auto doc = parseJson(bytes);
  if (!doc || !doc->is_array() || doc->empty()) return std::nullopt;
  struct Snippet {
    std::optional<std::string> name, text;
  };
  std::vector<Snippet> items;
  bool anyNamed = false;
  for (const auto& item : *doc) {
    if (!item.is_object()) return std::nullopt;
    Snippet s;
    if (!optionalString(item, "name", s.name) || !optionalString(item, "text", s.text)) return std::nullopt;
    anyNamed = anyNamed || s.name || s.text;
    items.push_back(std::move(s));
  }
  // An array of objects that carry neither key is some other format, not a list of unusable
  // snippets.
  if (!anyNamed) return std::nullopt;
  Parsed out;
  for (const auto& s : items) {
    if (out.entries.size() >= kMaxEntries) {
      out.tooLarge = true;
      break;
    }
    std::string name = text::trimWhite(s.name.value_or(""));
    // The trimmed body only serves to find blank texts; the entry gets the original.
    std::string body = text::trimWhite(s.text.value_or(""));
    if (name.empty() || body.empty()) {
      ++out.skipped;
      continue;
    }
    // The replacement is set after makeEntry, which would drop a text equal to the name and might
    // judge a short one to be a spelling.
    DictionaryEntry e = makeEntry(name, std::nullopt, now);
    e.replacement = *s.text;  // as written, line breaks and outer spaces kept
    e.purpose = DictionaryEntry::Purpose::Shortcut;
    out.entries.push_back(std::move(e));
  }
  return out;
}

// Accepts only an object with the expected format value. Both lists may be missing or null, but an
// item of the wrong shape in either refuses the document as a whole.
std::optional<Parsed> parseVoiceInk(const std::vector<uint8_t>& bytes, DictionaryEntry::Time now) {
  auto doc = parseJson(bytes);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto format = doc->find("format");
  if (format == doc->end() || !format->is_string() || format->get<std::string>() != "voiceink.dictionary")
    return std::nullopt;
  struct Replacement {
    std::vector<std::string> sources;
    std::string replacement;
  };
  std::vector<std::string> words;
  std::vector<Replacement> replacements;
  if (auto v = doc->find("vocabulary"); v != doc->end() && !v->is_null()) {
    if (!v->is_array()) return std::nullopt;
    for (const auto& w : *v) {
      if (!w.is_object() || !w.contains("term") || !w["term"].is_string()) return std::nullopt;
      words.push_back(w["term"].get<std::string>());
    }
  }
  if (auto r = doc->find("replacements"); r != doc->end() && !r->is_null()) {
    if (!r->is_array()) return std::nullopt;
    for (const auto& item : *r) {
      if (!item.is_object() || !item.contains("sources") || !item["sources"].is_array() ||
          !item.contains("replacement") || !item["replacement"].is_string())
        return std::nullopt;
      Replacement rep;
      for (const auto& s : item["sources"]) {
        if (!s.is_string()) return std::nullopt;
        rep.sources.push_back(s.get<std::string>());
      }
      rep.replacement = item["replacement"].get<std::string>();
      replacements.push_back(std::move(rep));
    }
  }
  Parsed out;
  // Unlike the other readers, this one returns no entries at all when the limit is passed. Items
  // that would be skipped later count towards it too.
  if (words.size() + replacements.size() > kMaxEntries) {
    out.tooLarge = true;
    return out;
  }
  for (const auto& w : words) {
    std::string term = text::trimWhite(w);
    if (term.empty()) {
      ++out.skipped;
      continue;
    }
    DictionaryEntry e = makeEntry(term, std::nullopt, now);
    e.purpose = DictionaryEntry::Purpose::Spelling;
    out.entries.push_back(std::move(e));
  }
  for (const auto& r : replacements) {
    std::vector<std::string> sources;
    for (const auto& s : r.sources)
      if (auto t = text::trimWhite(s); !t.empty()) sources.push_back(std::move(t));
    if (sources.empty() || r.replacement.empty()) {
      ++out.skipped;
      continue;
    }
    // The first source that is not blank becomes the term and the others its aliases; the purpose
    // is judged from that first source alone.
    DictionaryEntry e = makeEntry(sources[0], r.replacement, now);
    e.aliases.assign(sources.begin() + 1, sources.end());
    out.entries.push_back(std::move(e));
  }
  return out;
}

// Reads a property list that is an array of dictionaries, each with a shortcut and the phrase it
// stands for. At least one item must have both keys, otherwise the list is taken for another kind
// of file.
std::optional<Parsed> parseTextReplacements(const std::vector<uint8_t>& bytes, DictionaryEntry::Time now) {
  auto plist = dictionary::readPropertyList(bytes);
  if (!plist || !plist->asArray()) return std::nullopt;
  bool anyPair = false;
  for (const auto& item : *plist->asArray()) {
    if (!item.asDict()) return std::nullopt;
    anyPair = anyPair || (item.find("shortcut") && item.find("phrase"));
  }
  if (!anyPair) return std::nullopt;
  Parsed out;
  for (const auto& item : *plist->asArray()) {
    if (out.entries.size() >= kMaxEntries) {
      out.tooLarge = true;
      break;
    }
    const auto* s = item.find("shortcut");
    const auto* p = item.find("phrase");
    // A value that is not a string is treated like an empty one, so it costs only its own item and
    // not the import.
    std::string shortcut = s && s->asString() ? text::trimWhite(*s->asString()) : "";
    std::string phrase = p && p->asString() ? *p->asString() : "";
    if (shortcut.empty() || phrase.empty()) {
      ++out.skipped;
      continue;
    }
    out.entries.push_back(makeEntry(shortcut, phrase, now));
  }
  return out;
}

// The order matters: the structured readers refuse data that is not theirs, whereas the word list
// would accept almost any text. nullopt means that no reader recognised the bytes.
std::optional<Parsed> parse(const std::vector<uint8_t>& bytes, DictionaryEntry::Time now) {
  if (auto p = parseSnippets(bytes, now)) return p;
  if (auto p = parseVoiceInk(bytes, now)) return p;
  if (auto p = parseTextReplacements(bytes, now)) return p;
  auto decoded = decodeText(bytes);
  if (!decoded) return std::nullopt;
  std::string t = std::move(*decoded);
  // Left in place, the byte order mark would become part of the first word and hide the markers
  // tested below.
  if (t.rfind("\xEF\xBB\xBF", 0) == 0) t.erase(0, 3);
  // Every byte decodes as Latin-1, so a binary file (an archive, a picture) would otherwise come in
  // as a flood of nonsense words. Control characters other than line and column breaks never
  // occur in a text word list.
  const bool binary = std::any_of(t.begin(), t.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 && b != '\t' && b != '\n' && b != '\r' && b != '\f' && b != '\v';
  });
  if (binary) return std::nullopt;
  const std::string trimmed = text::trimWhite(t);
  // Data that still looks like JSON or XML here was refused by the structured readers, and its
  // markup would otherwise be imported as words.
  if (trimmed.empty() || trimmed[0] == '{' || trimmed[0] == '[' || trimmed.rfind("<?xml", 0) == 0) return std::nullopt;
  // Lowering only the first 16 bytes is enough for the nine-byte marker and avoids a lowered copy
  // of the whole text.
  if (text::lower(trimmed.substr(0, 16)).rfind("@version=", 0) == 0) return parseDragon(trimmed, now);
  // Gets the untrimmed text, because a leading tab can stand for an empty first column.
  return parseWordList(t, now);
}

}  // namespace dorvu::DictionaryImport
