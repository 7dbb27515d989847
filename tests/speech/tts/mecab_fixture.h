/*
 * Builds the binary files of a MeCab dictionary as byte strings and writes them into a directory.
 * Each lexicon is a header, a trie that finds surfaces, a token table and a block of feature
 * strings, and the trie values point into the token table. Context ids and counts in the lexicons
 * must agree with the sides of matrix.bin, and the entry names in unk.dic must match category
 * names in char.bin. Two writers share these builders and differ in words, categories and costs.
 */
#pragma once
// Small MeCab dictionaries in the compiled format (version 102), written for tests with a
// double-array trie of our own.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sonvexa::tts::testing::mecab {

namespace fs = std::filesystem;

// Copies the integer as it lies in memory, so the files have the byte order of the machine running
// the tests.
inline void putU32(std::string& s, uint32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); }
inline void putU16(std::string& s, uint16_t v) { s.append(reinterpret_cast<const char*>(&v), 2); }

// Double-array trie in the layout the reader walks: a state is its base b; the child for byte c
// sits at b + c + 1 with check b; a key ends at unit b with check b and base -value - 1.
class TrieBuilder {
 public:
  std::string build(const std::map<std::string, int32_t>& keys) {
    m_base.assign(1, 0);
    m_check.assign(1, 0);
    m_used.assign(1, true);
    // place() can reallocate m_base. This works because C++17 evaluates the right side of an
    // assignment before the left, so the element is looked up after the growth.
    m_base[0] = place(keys, 0);
    std::string out;
    for (size_t i = 0; i < m_base.size(); ++i) {
      putU32(out, static_cast<uint32_t>(m_base[i]));
      putU32(out, m_check[i]);
    }
    return out;
  }

 private:
  // Keeps the three arrays the same length, so one index is valid in all of them.
  void grow(size_t n) {
    if (m_base.size() < n) {
      m_base.resize(n, 0);
      m_check.resize(n, 0);
      m_used.resize(n, false);
    }
  }
  // Places the node for the keys sharing the first `depth` bytes; returns its base.
  int32_t place(const std::map<std::string, int32_t>& keys, size_t depth) {
    // Codes are the byte plus one, 1 to 256, which leaves offset 0 free for the unit that ends a
    // key.
    std::map<int, std::map<std::string, int32_t>> children;  // code → keys below it
    std::optional<int32_t> terminal;
    for (const auto& [k, v] : keys) {
      if (k.size() == depth) terminal = v;
      else children[static_cast<unsigned char>(k[depth]) + 1][k] = v;
    }
    int32_t b = 1;
    for (;; ++b) {
      // The highest unit touched for this base is b + 256, so after growing, the unchecked
      // indexing below stays in range.
      grow(static_cast<size_t>(b) + 258);
      // A base may belong to one node only. The check value is the parent's base, so with a shared
      // base a reader would take one node's children for the other's.
      if (m_bases.count(b)) continue;
      bool ok = !(terminal && m_used[static_cast<size_t>(b)]);
      for (const auto& [code, _] : children) ok = ok && !m_used[static_cast<size_t>(b + code)];
      if (ok) break;
    }
    m_bases.insert(b);
    if (terminal) {
      m_used[static_cast<size_t>(b)] = true;
      m_check[static_cast<size_t>(b)] = static_cast<uint32_t>(b);
      // The shift by one makes even value 0 negative (-1), so a stored value can't be confused
      // with a base, which is at least 1.
      m_base[static_cast<size_t>(b)] = -*terminal - 1;
    }
    // All child units are claimed before any subtree is placed, otherwise the recursion below
    // could settle a deeper node on a sibling's unit.
    for (const auto& [code, _] : children) {
      m_used[static_cast<size_t>(b + code)] = true;
      m_check[static_cast<size_t>(b + code)] = static_cast<uint32_t>(b);
    }
    for (const auto& [code, sub] : children) m_base[static_cast<size_t>(b + code)] = place(sub, depth + 1);
    return b;
  }
  std::vector<int32_t> m_base;
  std::vector<uint32_t> m_check;
  std::vector<bool> m_used;
  std::set<int32_t> m_bases;
};

// The context ids select a cell of matrix.bin and must stay below the context count given to
// lexiconBytes. A lower cost is preferred.
struct Word {
  std::string surface;
  uint16_t left, right;
  int16_t cost;
  std::string features;
};

inline std::string lexiconBytes(const std::vector<Word>& words, uint32_t contexts) {
  // Words with the same surface must lie next to each other in the token table, since a key can
  // name only one range.
  std::map<std::string, std::vector<const Word*>> bySurface;
  for (const auto& w : words) bySurface[w.surface].push_back(&w);
  std::map<std::string, int32_t> keys;
  std::string tokens, features;
  int32_t index = 0;
  for (const auto& [surface, ws] : bySurface) {
    // Packs the first token index above a count in the low 8 bits, so a surface can have at most
    // 255 words. The second surface, after one with a single word, gets (1 << 8) | 1 = 257.
    keys[surface] = (index << 8) | static_cast<int32_t>(ws.size());
    for (const Word* w : ws) {
      putU16(tokens, w->left);
      putU16(tokens, w->right);
      putU16(tokens, 0);
      putU16(tokens, static_cast<uint16_t>(w->cost));
      // The offset is taken before this word's features are appended, so it marks where they
      // begin; the zero byte added below ends them. Each token is 16 bytes.
      putU32(tokens, static_cast<uint32_t>(features.size()));
      putU32(tokens, 0);
      features += w->features + '\0';
      ++index;
    }
  }
  const std::string trie = TrieBuilder().build(keys);
  std::string out;
  // Ten 32-bit fields and the 32 bytes after them make a 72-byte header. The three section sizes
  // stand in the order in which the sections follow.
  for (uint32_t v : {0xEF718F77u, 102u, 0u, static_cast<uint32_t>(words.size()), contexts, contexts,
                     static_cast<uint32_t>(trie.size()), static_cast<uint32_t>(tokens.size()),
                     static_cast<uint32_t>(features.size()), 0u})
    putU32(out, v);
  out += std::string(32, '\0');
  return out + trie + tokens + features;
}

// The fields take 18, 8, 4, 1 and 1 bits and are not masked, so a length above 15 would spill into
// the flags. Kanji with (4, 2, 2, false, false) give 0x08080004.
inline uint32_t charEntry(uint32_t typeBits, uint32_t defaultType, uint32_t length, bool group, bool invoke) {
  return typeBits | (defaultType << 18) | (length << 26) | (static_cast<uint32_t>(group) << 30) |
         (static_cast<uint32_t>(invoke) << 31);
}

// Categories: DEFAULT 0, SPACE 1, KANJI 2, HIRAGANA 3, NUMERIC 4, SYMBOL 5 (no unknown template).
inline std::string charBytes() {
  // The position of a name is its category number: KANJI at 2 has type bit 1 << 2 = 4 and default
  // type 2 below. Reordering the names means changing the entries too.
  const std::vector<std::string> names = {"DEFAULT", "SPACE", "KANJI", "HIRAGANA", "NUMERIC", "SYMBOL"};
  std::string out;
  putU32(out, static_cast<uint32_t>(names.size()));
  for (const auto& n : names) out += n + std::string(32 - n.size(), '\0');
  // The table has 65535 entries, for code points 0 to 0xFFFE. Later conditions overwrite the
  // default entry.
  for (uint32_t cp = 0; cp < 0xFFFF; ++cp) {
    uint32_t e = charEntry(1, 0, 1, false, false);
    if (cp == 0x20 || cp == 0x3000) e = charEntry(2, 1, 0, false, false);
    if (cp >= 0x4E00 && cp <= 0x9FFF) e = charEntry(4, 2, 2, false, false);
    if (cp >= 0x3041 && cp <= 0x309F) e = charEntry(8, 3, 2, true, false);
    // Length 0 with grouping makes a run of digits one unknown word, and invoke proposes it even
    // where the lexicon has a match.
    if (cp >= '0' && cp <= '9') e = charEntry(16, 4, 0, true, true);
    if (cp == '#') e = charEntry(32, 5, 1, false, false);
    putU32(out, e);
  }
  return out;
}

// The first id varies fastest, so cell {1, 1} of a 3 by 3 matrix is value number 1 + 3 * 1 = 4.
// Cells not listed cost 0.
inline std::string matrixBytes(uint16_t l, uint16_t r, const std::map<std::pair<int, int>, int16_t>& cells = {}) {
  std::string out;
  putU16(out, l);
  putU16(out, r);
  for (int rr = 0; rr < r; ++rr)
    for (int ll = 0; ll < l; ++ll) {
      auto it = cells.find({ll, rr});
      putU16(out, static_cast<uint16_t>(it == cells.end() ? 0 : it->second));
    }
  return out;
}

inline void writeFile(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  // The temporary stream closes at the end of the statement, so the file is complete when the
  // function returns.
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

inline void writeDictionary(const fs::path& dir) {
  // For "東京に行く" the whole words cost 100 + 50 + 100 = 250, far below any split into 東 or 行. The
  // entries 行 and く carry no reading, one through "*" and one through missing fields.
  writeFile(dir / "sys.dic", lexiconBytes({{"東京", 1, 1, 100, "名詞,トーキョー,トウキョウ"},
                                           {"東", 1, 1, 800, "名詞,ヒガシ,ヒガシ"},
                                           {"京都", 1, 1, 100, "名詞,キョート,キョウト"},
                                           {"に", 2, 2, 50, "助詞,ニ,ニ"},
                                           {"行く", 1, 1, 100, "動詞,イク,イク"},
                                           {"行", 1, 1, 900, "名詞,*,*"},
                                           {"く", 2, 2, 900, "助詞"}},
                                          3));
  writeFile(dir / "unk.dic", lexiconBytes({{"DEFAULT", 1, 1, 3000, "記号,ナニ,ナニ"},
                                           {"KANJI", 1, 1, 5000, "名詞"},
                                           {"HIRAGANA", 1, 1, 4000, "名詞"},
                                           {"NUMERIC", 1, 1, 1000, "名詞,スウ,スウ"}},
                                          3));
  writeFile(dir / "char.bin", charBytes());
  // A noun after a noun costs extra, so "東京" beats "東" + "京…".
  writeFile(dir / "matrix.bin", matrixBytes(3, 3, {{{1, 1}, 200}}));
}

// The category order the front end reads: 3 symbols, 6 kana-read words, 7 read like 6.
inline std::string frontEndCharBytes() {
  const std::vector<std::string> names = {"DEFAULT", "SPACE", "ALPHA",    "SYMBOL",
                                          "NUMERIC", "KANJI", "HIRAGANA", "KATAKANA"};
  std::string out;
  putU32(out, static_cast<uint32_t>(names.size()));
  for (const auto& n : names) out += n + std::string(32 - n.size(), '\0');
  for (uint32_t cp = 0; cp < 0xFFFF; ++cp) {
    uint32_t e = charEntry(1, 0, 1, false, false);
    if (cp == 0x20 || cp == 0x3000) e = charEntry(2, 1, 0, false, false);
    if ((cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z')) e = charEntry(4, 2, 0, true, false);
    // The ideographic full stop and the two corner brackets.
    if (cp == 0x3002 || cp == 0x300C || cp == 0x300D) e = charEntry(8, 3, 1, false, false);
    if (cp >= 0x4E00 && cp <= 0x9FFF) e = charEntry(32, 5, 2, false, false);
    if (cp >= 0x3041 && cp <= 0x309F) e = charEntry(64, 6, 2, true, false);
    // The range runs up to the long vowel mark ー (0x30FC), so a word such as "トーキョー" stays in one
    // category.
    if (cp >= 0x30A1 && cp <= 0x30FC) e = charEntry(128, 7, 2, true, false);
    putU32(out, e);
  }
  return out;
}

// With a matrix of zeros, word costs alone choose the path. Digits get the DEFAULT entry, as no
// code point is assigned to NUMERIC here. The word list is written unchanged.
inline void writeFrontEndDictionary(const fs::path& dir, const std::string& wordList) {
  writeFile(dir / "sys.dic", lexiconBytes({{"東京", 1, 1, 100, "名詞,トーキョー,トウキョウ"},
                                           {"に", 2, 2, 50, "助詞,ニ,ニ"},
                                           {"行く", 1, 1, 100, "動詞,イク,イク"},
                                           {"。", 2, 2, 10, "記号,*,*"}},
                                          3));
  writeFile(dir / "unk.dic", lexiconBytes({{"DEFAULT", 1, 1, 3000, "x"},
                                           {"ALPHA", 1, 1, 1000, "x"},
                                           {"SYMBOL", 1, 1, 1000, "x"},
                                           {"KANJI", 1, 1, 5000, "x"},
                                           {"HIRAGANA", 1, 1, 4000, "x"},
                                           {"KATAKANA", 1, 1, 4000, "x"}},
                                          3));
  writeFile(dir / "char.bin", frontEndCharBytes());
  writeFile(dir / "matrix.bin", matrixBytes(3, 3));
  writeFile(dir / "ja_words.txt", wordList);
}

}  // namespace sonvexa::tts::testing::mecab
