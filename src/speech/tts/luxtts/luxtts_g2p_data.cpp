// Loading the LuxTTS pronunciation data: a zlib-compressed lexicon and a JSON side file.
#include <zlib.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "speech/foundation/package_resources.h"
#include "speech/tts/frontend/unicode_text.h"
#include "speech/tts/luxtts/luxtts_constants.h"
#include "speech/tts/luxtts/luxtts_g2p.h"

namespace sonvexa::tts {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Binary mode keeps the compressed bytes as they are on disk, where text mode may translate line
// ends on some platforms. An empty file gives an empty string and no error here; decompression or
// JSON parsing then rejects it.
Result<std::string> readWhole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    return fail(std::errc::no_such_file_or_directory, "cannot read " + file.string() + ": cannot open the file");
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return fail(std::errc::io_error, "cannot read " + file.string() + ": read error");
  return bytes.str();
}

// The lexicon ships with a zlib header; a bare deflate stream (no header) is read as well.
Result<std::string> inflateAll(std::string_view bytes) {
  // In a zlib header the low four bits of the first byte are 8 for deflate, and the first two
  // bytes read as a big-endian number divide by 31. Bytes 0x78 0x9C give 30876 = 31 × 996 and
  // pass. Input shorter than two bytes counts as a bare stream.
  const bool zlibHeader =
      bytes.size() >= 2 && (static_cast<unsigned char>(bytes[0]) & 0x0f) == 8 &&
      ((static_cast<unsigned char>(bytes[0]) << 8) | static_cast<unsigned char>(bytes[1])) % 31 == 0;
  z_stream z{};
  // 15 expects the zlib wrapper and its checksum; the negative value selects raw deflate with the
  // same 32 KB window.
  if (inflateInit2(&z, zlibHeader ? 15 : -15) != Z_OK)
    return fail(std::errc::not_enough_memory, "inflate setup failed");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  std::string out;
  char buffer[1 << 16];
  int status = Z_OK;
  // The status ends the loop, not the remaining input, because zlib may still hold output after it
  // has consumed the last byte. Cut-off input returns Z_OK while it still yields progress, then
  // Z_BUF_ERROR on a call that makes none.
  while (status == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    status = inflate(&z, Z_NO_FLUSH);
    if (status == Z_BUF_ERROR && z.avail_in == 0) break;  // the input ended before the stream did
    out.append(buffer, sizeof buffer - z.avail_out);
  }
  const std::string message = z.msg ? z.msg : "truncated or damaged data";
  inflateEnd(&z);
  // Reaching the end marker is the one proof that the stream was whole, so partial output is
  // dropped instead of becoming a shortened lexicon.
  if (status != Z_STREAM_END) return fail(std::errc::illegal_byte_sequence, message);
  return out;
}

// A key that is missing or holds another JSON type reads as absent, so one odd value costs a
// single variant and not the whole load.
std::optional<std::string> member(const json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Merges the named lists into one set. A missing list adds nothing and raises no error, and
// non-string elements are skipped.
std::unordered_set<std::string> wordSet(const json& sets, std::initializer_list<const char*> names) {
  std::unordered_set<std::string> out;
  for (const char* name : names) {
    auto it = sets.find(name);
    if (it == sets.end() || !it->is_array()) continue;
    for (const auto& w : *it) {
      if (w.is_string()) out.insert(w.get<std::string>());
    }
  }
  return out;
}

}  // namespace

// Splits the text into lines and tabs through views, copying just the fields it stores. Empty
// lines and lines without a second field are skipped, and the last line needs no line feed. Rows
// are added to whatever `into` already holds.
void LuxTtsG2p::parseLexicon(std::string_view text, std::unordered_map<std::string, Row>& into) {
  size_t start = 0;
  while (start < text.size()) {
    size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) lf = text.size();
    const std::string_view line = text.substr(start, lf - start);
    start = lf + 1;
    if (line.empty()) continue;
    std::vector<std::string_view> fields;
    size_t from = 0;
    while (true) {
      const size_t tab = line.find('\t', from);
      // Empty fields are kept, since a field's position decides which variant it fills.
      fields.push_back(line.substr(from, tab == std::string_view::npos ? std::string_view::npos : tab - from));
      if (tab == std::string_view::npos) break;
      from = tab + 1;
    }
    if (fields.size() < 2) continue;
    Row row;
    row.mid = std::string(fields[1]);
    // This order must match the file's columns from the third on. With the fields "w", "a", "",
    // "b", mid becomes "a", final stays unset and unstr becomes "b". Short lines leave the later
    // variants unset, and fields past the eighth are ignored.
    std::optional<std::string>* variants[] = {&row.final, &row.unstr, &row.vowel, &row.pause, &row.start, &row.rvar};
    for (size_t i = 0; i < 6 && i + 2 < fields.size(); ++i) {
      if (!fields[i + 2].empty()) *variants[i] = std::string(fields[i + 2]);
    }
    // A repeated word replaces the whole earlier row; variants of the two lines are not merged.
    into.insert_or_assign(std::string(fields[0]), std::move(row));
  }
}

namespace {

Result<void> readLexicon(std::string_view compressedLexicon, LuxTtsG2p& g) {
  auto text = inflateAll(compressedLexicon);
  if (!text) return luxTtsFailure(LuxTtsError::tokenizerFailed, "cannot decompress lexicon: " + text.error().message);
  if (!text::isValidUtf8(*text)) return luxTtsFailure(LuxTtsError::tokenizerFailed, "lexicon is not UTF-8");
  // Room set aside up front spares repeated rehashing while the lexicon fills the table.
  g.entries.reserve(140000);
  LuxTtsG2p::parseLexicon(*text, g.entries);
  return {};
}

// Checks that all four sections are objects before writing anything to `g`. Past that point the
// reading is lenient: values of the wrong type are skipped or leave defaults.
Result<void> readAux(std::string_view auxJson, LuxTtsG2p& g) {
  using PhraseEntry = LuxTtsG2p::PhraseEntry;
  json aux;
  try {
    aux = json::parse(auxJson);
  } catch (const json::exception& e) {
    return fail(std::errc::invalid_argument, "The data couldn't be read because it isn't in the correct format.",
                e.what());
  }
  const auto malformed = [] { return luxTtsFailure(LuxTtsError::tokenizerFailed, "malformed G2P aux JSON"); };
  if (!aux.is_object()) return malformed();
  const auto phrases = aux.find("phrases");
  if (phrases == aux.end() || !phrases->is_object()) return malformed();
  const auto homographs = aux.find("homographs");
  if (homographs == aux.end() || !homographs->is_object()) return malformed();
  const auto sets = aux.find("flag_sets");
  if (sets == aux.end() || !sets->is_object()) return malformed();
  const auto letters = aux.find("letters");
  if (letters == aux.end() || !letters->is_object()) return malformed();

  for (const auto& [key, value] : phrases->items()) {
    PhraseEntry p;
    if (value.is_object()) {
      p.mid = member(value, "mid");
      p.midcap = member(value, "midcap");
      p.final = member(value, "final");
      p.vowel = member(value, "vowel");
      p.start = member(value, "start");
      p.startcap = member(value, "startcap");
      p.rvar = member(value, "r");
      auto flags = value.find("flags");
      // One non-string element makes the whole flag list ignored, so atEndOnly stays false.
      if (flags != value.end() && flags->is_array() &&
          std::all_of(flags->begin(), flags->end(), [](const json& f) { return f.is_string(); })) {
        for (const auto& f : *flags) p.atEndOnly = p.atEndOnly || f.get<std::string>() == "$atend";
      }
    }
    // Counts the words in the key by the steps from space to non-space, so "as well  as" gives 3
    // despite the double space. The largest count becomes maxPhraseLength, which starts at 1 and
    // so never falls below it.
    int words = 0;
    bool inWord = false;
    for (char c : key) {
      if (c != ' ' && !inWord) ++words;
      inWord = c != ' ';
    }
    g.maxPhraseLength = std::max(g.maxPhraseLength, words);
    g.phrases.insert_or_assign(key, std::move(p));
  }
  for (const auto& [word, tags] : homographs->items()) {
    if (!tags.is_object()) continue;
    auto& readings = g.homographs[word];
    for (const auto& [tag, reading] : tags.items()) {
      if (reading.is_string()) readings[tag] = reading.get<std::string>();
    }
  }
  g.verbf = wordSet(*sets, {"verbf"});
  g.verbsf = wordSet(*sets, {"verbsf"});
  g.nounf = wordSet(*sets, {"nounf"});
  g.pastf = wordSet(*sets, {"pastf"});
  g.verbextend = wordSet(*sets, {"verbextend"});
  // Two lists feed one set here and in the next line, so the converter can't tell afterwards which
  // list a word came from.
  g.pauseWords = wordSet(*sets, {"pause", "brk"});
  g.allcapsWords = wordSet(*sets, {"allcaps", "abbrev"});
  for (const auto& [letter, reading] : letters->items()) {
    if (reading.is_string()) g.letters[letter] = reading.get<std::string>();
  }
  return {};
}

}  // namespace

// The converter is built in a local and returned after both parts succeed, so a caller never
// receives a half-filled one.
Result<LuxTtsG2p> LuxTtsG2p::fromBytes(std::string_view compressedLexicon, std::string_view auxJson) {
  LuxTtsG2p g;
  if (auto r = readLexicon(compressedLexicon, g); !r) return fail(r.error());
  if (auto r = readAux(auxJson, g); !r) return fail(r.error());
  return g;
}

// The side file is opened after the lexicon has been parsed, so when both are bad the lexicon's
// error is the one reported.
Result<LuxTtsG2p> LuxTtsG2p::loadResources(const fs::path& lexiconFile, const fs::path& auxFile) {
  auto lexicon = readWhole(lexiconFile);
  if (!lexicon) return fail(lexicon.error());
  LuxTtsG2p g;
  if (auto r = readLexicon(*lexicon, g); !r) return fail(r.error());
  auto aux = readWhole(auxFile);
  if (!aux) return fail(aux.error());
  if (auto r = readAux(*aux, g); !r) return fail(r.error());
  return g;
}

Result<LuxTtsG2p> LuxTtsG2p::load() {
  auto lexicon = PackageResources::resource("luxtts_en_us_lexicon.tsv", "zz");
  auto aux = PackageResources::resource("luxtts_en_us_g2p_aux", "json");
  if (!lexicon || !aux) return luxTtsFailure(LuxTtsError::tokenizerFailed, "bundled G2P resources missing");
  return loadResources(*lexicon, *aux);
}

}  // namespace sonvexa::tts
