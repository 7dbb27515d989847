#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "dictionary/dictionary_entry.h"

namespace dorvu::DictionaryImport {

// What a reader gives for a file it recognises.
struct Parsed {
  std::vector<DictionaryEntry> entries;
  int skipped = 0;        // rows or items found but unusable
  bool tooLarge = false;  // reading stopped at kMaxEntries
  // A word list whose last quote is never closed: the rest of the file from that row on is one
  // cell, so those rows are left out and the complete rows before it are kept. The row the open
  // quote starts in, counted from 1, and the rows it swallowed: the lines from it to the end
  // that are not blank, itself included.
  std::optional<size_t> unclosedQuoteRow;
  size_t rowsLeftOut = 0;
};

// More entries than this never fit the stored dictionary (each takes more than 90 bytes of its
// 9 MiB): the readers stop there, rather than build entries that cannot be kept.
inline constexpr size_t kMaxEntries = 100000;

enum class Delimiter : char { Comma = ',', Semicolon = ';', Tab = '\t' };

// Finds the kind of file and reads it: snippet list, VoiceInk dictionary, Text Replacements
// property list, Dragon vocabulary, word list. Nothing when no reader recognises the bytes.
std::optional<Parsed> parse(const std::vector<uint8_t>& bytes, DictionaryEntry::Time now);

DictionaryEntry makeEntry(const std::string& term, const std::optional<std::string>& replacement,
                          DictionaryEntry::Time now);
// UTF-16 with a byte-order mark, else UTF-8, else Windows-1252, else Latin-1.
std::optional<std::string> decodeText(const std::vector<uint8_t>& bytes);
Parsed parseWordList(const std::string& text, DictionaryEntry::Time now);
Delimiter detectDelimiter(const std::string& text);
// The rows of CSV text one at a time, blank rows left out; `row` returns false to stop. False
// when the text ends inside a quoted cell (that last row is not handed over); `openRowAt` then
// gets the offset in the text where that row begins.
bool forEachCSVRow(std::string_view text, Delimiter delimiter,
                   const std::function<bool(std::vector<std::string>& row)>& row, size_t* openRowAt = nullptr);
bool isHeaderRow(const std::vector<std::string>& row);
Parsed parseDragon(const std::string& trimmedText, DictionaryEntry::Time now);
std::optional<Parsed> parseSnippets(const std::vector<uint8_t>& bytes, DictionaryEntry::Time now);
std::optional<Parsed> parseVoiceInk(const std::vector<uint8_t>& bytes, DictionaryEntry::Time now);
std::optional<Parsed> parseTextReplacements(const std::vector<uint8_t>& bytes, DictionaryEntry::Time now);

}  // namespace dorvu::DictionaryImport
