/*
 * Turns dictionary entries into comma-separated text for export. Enabled entries are first
 * flattened into rows: one per spoken form when there is a replacement, otherwise a single cell
 * with the term. Each cell is then quoted where needed and the rows are joined into one string.
 * Nothing is kept between calls.
 */
#include "dictionary/dictionary_csv.h"

#include <unicode/uchar.h>

#include "dictionary/dictation_rules.h"
#include "dictionary/dictionary_store.h"
#include "dictionary/internal/unicode_text.h"

namespace dorvu::DictionaryCSV {

namespace utext = dorvu::dictionary::text;

std::vector<std::vector<std::string>> rows(const std::vector<DictionaryEntry>& entries,
                                           const std::unordered_set<std::string>& brandSoundalikes) {
  std::vector<std::vector<std::string>> out;
  for (const auto& e : entries) {
    if (!e.enabled) continue;
    if (e.replacement && !e.replacement->empty()) {
      const bool brand = e.seedID && *e.seedID == kBrandNameSeedID;
      // Term "a" with alias "b" and replacement "C" gives two rows, a,C and b,C.
      for (const auto& spoken : e.allTerms()) {
        // The spoken form is lowered before the lookup, so the set has to hold lower-case words to
        // match.
        if (brand && brandSoundalikes.contains(utext::lower(spoken))) continue;
        out.push_back({spoken, *e.replacement});
      }
    } else {
      // An empty replacement counts as none here, and aliases are not written.
      out.push_back({e.term});
    }
  }
  return out;
}

std::string text(const std::vector<DictionaryEntry>& entries) { return text(entries, brandSoundalikeWords()); }

std::string field(const std::string& cell) {
  bool quote = false;
  char32_t first = 0, last = 0;
  bool any = false;
  for (size_t i = 0; i < cell.size();) {
    char32_t c = utext::nextCodePoint(cell, i);
    if (!any) first = c;
    any = true;
    last = c;
    if (c == ',' || c == '"' || (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029) quote = true;
  }
  if (any && (u_isUWhiteSpace(static_cast<UChar32>(first)) || u_isUWhiteSpace(static_cast<UChar32>(last))))
    quote = true;
  // Every other cell is written as it stands, so that other dictation programs import the words
  // the user wrote.
  if (!quote) return cell;
  std::string out = "\"";
  // Copying single bytes works because an ASCII quote never occurs inside a multi-byte UTF-8
  // character.
  for (char c : cell) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string text(const std::vector<DictionaryEntry>& entries, const std::unordered_set<std::string>& brandSoundalikes) {
  std::string out;
  bool firstRow = true;
  for (const auto& row : rows(entries, brandSoundalikes)) {
    if (!firstRow) out += '\n';
    firstRow = false;
    for (size_t i = 0; i < row.size(); ++i) {
      if (i) out += ',';
      out += field(row[i]);
    }
  }
  // With no rows the result is a single line feed.
  out += '\n';
  return out;
}

}  // namespace dorvu::DictionaryCSV
