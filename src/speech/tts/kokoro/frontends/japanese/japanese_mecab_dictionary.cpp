/*
 * Reads a compiled MeCab dictionary and uses it to split Japanese text into words along the
 * cheapest path. The open step checks each file's size against its own header, and the later
 * readers index into the raw bytes relying on that. For every reachable position, the tokenizer
 * asks the system lexicon for words starting there, adds unknown-word candidates built from the
 * character table, and links each to its cheapest predecessor using the connection matrix.
 * Positions and lengths are UTF-8 byte counts throughout, not characters. Once opened, the
 * dictionary is shared as const.
 */
#include "speech/tts/kokoro/frontends/japanese/japanese_mecab_dictionary.h"

#include <unicode/uchar.h>

#include <cstring>
#include <limits>
#include <map>
#include <set>

#include "speech/tts/kokoro/kokoro_types.h"
#include "speech/tts/kokoro/kokoro_vocab.h"

namespace sonvexa::tts {

namespace {

// Copies through memcpy because fields need not be aligned, and takes the bytes in host order.
// There is no bounds check here: callers must know that four bytes exist at this offset.
uint32_t u32At(std::string_view d, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, d.data() + at, 4);
  return v;
}
uint16_t u16At(std::string_view d, size_t at) {
  uint16_t v = 0;
  std::memcpy(&v, d.data() + at, 2);
  return v;
}
int16_t i16At(std::string_view d, size_t at) {
  int16_t v = 0;
  std::memcpy(&v, d.data() + at, 2);
  return v;
}
int32_t i32At(std::string_view d, size_t at) {
  int32_t v = 0;
  std::memcpy(&v, d.data() + at, 4);
  return v;
}

Unexpected formatError(const std::string& message) { return fail(KokoroErrors::modelNotLoaded(message)); }

// UTF-8 with invalid sequences replaced by U+FFFD.
std::string cleanUtf8(std::string_view bytes) {
  std::string out;
  for (char32_t c : utf8Scalars(bytes)) appendUtf8(out, c);
  return out;
}

// The file is a 72-byte header followed by three sections of D, T and F bytes. D must divide into
// 8-byte trie units and T into 16-byte tokens, and the sizes must add up exactly, which the
// offsets set in fromBytes depend on. The sum is 64-bit, so three large 32-bit sizes cannot wrap.
Result<void> checkLexiconHeader(std::string_view d, const std::string& name) {
  if (d.size() < 72) return formatError("MeCab dictionary " + name + " is truncated");
  const uint32_t version = u32At(d, 4);
  if (version != 102)
    return formatError("MeCab dictionary " + name + " has version " + std::to_string(version) + ", expected 102");
  for (size_t at : {12, 16, 20, 24, 28, 32})
    if (u32At(d, at) == 0) return formatError("MeCab dictionary " + name + " has an empty section");
  const uint64_t D = u32At(d, 24), T = u32At(d, 28), F = u32At(d, 32);
  if (D % 8 != 0 || T % 16 != 0) return formatError("MeCab dictionary " + name + " has an empty section");
  const uint64_t implied = 72 + D + T + F;
  if (d.size() != implied)
    return formatError("MeCab dictionary " + name + " is " + std::to_string(d.size()) + " bytes, header implies " +
                       std::to_string(implied));
  return {};
}

// A 4-byte count, 32 bytes for each category name and 65535 four-byte entries: 4 + 4 * 65535 is
// the 262144 added here. charInfo relies on that number of entries.
Result<void> checkCharTable(std::string_view d) {
  if (d.size() <= 3) return formatError("MeCab char.bin is truncated");
  const uint64_t c = u32At(d, 0);
  if (c == 0 || d.size() != 32 * c + 262144)
    return formatError("MeCab char.bin is " + std::to_string(d.size()) + " bytes with " + std::to_string(c) +
                       " categories");
  return {};
}

// Two 16-bit dimensions come first, then one 16-bit cost for each pair, so 3 by 2 contexts need 16
// bytes.
Result<void> checkMatrix(std::string_view d) {
  if (d.size() <= 3) return formatError("MeCab matrix.bin is truncated");
  const uint64_t l = u16At(d, 0), r = u16At(d, 2);
  if (l == 0 || r == 0 || d.size() != 2 * l * r + 4)
    return formatError("MeCab matrix.bin is " + std::to_string(d.size()) + " bytes for " + std::to_string(l) +
                       "\u00d7" + std::to_string(r) + " contexts");
  return {};
}

}  // namespace

Result<std::shared_ptr<const JapaneseMecabDictionary::Lexicon>> JapaneseMecabDictionary::Lexicon::open(
    const std::filesystem::path& file) {
  auto bytes = readWholeFile(file);
  if (!bytes) return fail(bytes.error());
  return fromBytes(std::move(*bytes), file.filename().string());
}

Result<std::shared_ptr<const JapaneseMecabDictionary::Lexicon>> JapaneseMecabDictionary::Lexicon::fromBytes(
    std::string data, const std::string& name) {
  if (auto r = checkLexiconHeader(data, name); !r) return fail(r.error());
  auto lex = std::make_shared<Lexicon>();
  const int64_t D = u32At(data, 24), T = u32At(data, 28), F = u32At(data, 32);
  lex->m_leftSize = u32At(data, 16);
  lex->m_rightSize = u32At(data, 20);
  lex->m_dartsUnits = D / 8;
  lex->m_tokensOffset = 72 + D;
  lex->m_tokenCount = T / 16;
  lex->m_featuresOffset = 72 + D + T;
  lex->m_featuresLength = F;
  // Moved last, because the header fields above are still read from data.
  lex->m_data = std::move(data);
  return std::shared_ptr<const Lexicon>(std::move(lex));
}

// Walks a double-array trie. Each 8-byte unit holds a signed base and an unsigned check; from a
// node, byte b leads to unit node + b + 1, which is a child only if its check equals node. The
// added 1 keeps the unit at node itself free to mark a word's end: a negative base there stores
// the value as -base - 1, so -1284 means 1283. Pairs of value and byte length come out shortest
// first.
std::vector<std::pair<int64_t, int64_t>> JapaneseMecabDictionary::Lexicon::commonPrefixSearch(std::string_view bytes,
                                                                                              size_t start,
                                                                                              size_t end) const {
  std::vector<std::pair<int64_t, int64_t>> out;
  if (m_dartsUnits == 0) return out;
  const auto base = [&](int64_t n) { return static_cast<int64_t>(i32At(m_data, 72 + static_cast<size_t>(n) * 8)); };
  const auto check = [&](int64_t n) {
    return static_cast<int64_t>(u32At(m_data, 72 + static_cast<size_t>(n) * 8 + 4));
  };
  const auto emit = [&](int64_t node, size_t i) {
    if (node >= 0 && node < m_dartsUnits && check(node) == node && base(node) < 0)
      out.emplace_back(-base(node) - 1, static_cast<int64_t>(i - start));
  };
  int64_t node = base(0);
  size_t i = start;
  end = std::min(end, bytes.size());
  for (; i < end; ++i) {
    emit(node, i);
    const int64_t p = node + static_cast<unsigned char>(bytes[i]) + 1;
    if (p < 0 || p >= m_dartsUnits) return out;
    if (check(p) != node) return out;
    node = base(p);
  }
  emit(node, i);
  return out;
}

// Decodes one 16-byte token. The index must be in range, which lookup checks, and byteLength is
// left for lookup to set, as the record does not supply it.
JapaneseMecabDictionary::Entry JapaneseMecabDictionary::Lexicon::entry(int64_t index) const {
  const size_t at = static_cast<size_t>(m_tokensOffset + 16 * index);
  Entry e;
  e.leftID = u16At(m_data, at);
  e.rightID = u16At(m_data, at + 2);
  e.cost = i16At(m_data, at + 6);
  e.featureOffset = u32At(m_data, at + 8);
  return e;
}

std::vector<JapaneseMecabDictionary::Entry> JapaneseMecabDictionary::Lexicon::lookup(std::string_view bytes,
                                                                                     size_t start) const {
  std::vector<Entry> out;
  for (const auto& [value, length] : commonPrefixSearch(bytes, start, bytes.size())) {
    // One trie value covers all tokens with the same spelling: the low 8 bits are their count, the
    // rest the first index. 1283 is 5 * 256 + 3, so tokens 5, 6 and 7.
    const int64_t first = value >> 8, count = value & 0xFF;
    for (int64_t k = 0; k < count; ++k) {
      const int64_t index = first + k;
      if (index >= m_tokenCount) continue;
      Entry e = entry(index);
      e.byteLength = length;
      out.push_back(e);
    }
  }
  return out;
}

std::vector<JapaneseMecabDictionary::Entry> JapaneseMecabDictionary::Lexicon::exactMatch(std::string_view key) const {
  std::vector<Entry> out;
  for (const Entry& e : lookup(key, 0))
    if (e.byteLength == static_cast<int64_t>(key.size())) out.push_back(e);
  return out;
}

// The text at an offset ends at a NUL, and just its first three comma-separated fields are used.
// Missing fields and "*" become empty strings, which lets JapaneseCutlet::phonemize fall back from
// pronunciation to kana to surface. An offset outside the section gives empty features.
JapaneseMecabDictionary::Features JapaneseMecabDictionary::Lexicon::features(int64_t offset) const {
  if (offset < 0 || offset >= m_featuresLength) return {};
  const std::string_view section(m_data.data() + m_featuresOffset, static_cast<size_t>(m_featuresLength));
  std::string_view s = section.substr(static_cast<size_t>(offset));
  if (const auto nul = s.find('\0'); nul != std::string_view::npos) s = s.substr(0, nul);
  const std::string text = cleanUtf8(s);
  std::vector<std::string> fields;
  size_t from = 0;
  while (fields.size() < 3) {
    const size_t comma = text.find(',', from);
    fields.push_back(text.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  fields.resize(3);
  for (auto& f : fields)
    if (f == "*") f.clear();
  return {fields[0], fields[1], fields[2]};
}

Result<std::shared_ptr<const JapaneseMecabDictionary>> JapaneseMecabDictionary::open(const std::filesystem::path& dir) {
  auto dict = std::make_shared<JapaneseMecabDictionary>();
  auto sys = Lexicon::open(dir / "sys.dic");
  if (!sys) return fail(sys.error());
  auto unk = Lexicon::open(dir / "unk.dic");
  if (!unk) return fail(unk.error());
  auto chars = readWholeFile(dir / "char.bin");
  if (!chars) return fail(chars.error());
  if (auto r = checkCharTable(*chars); !r) return fail(r.error());
  auto matrix = readWholeFile(dir / "matrix.bin");
  if (!matrix) return fail(matrix.error());
  if (auto r = checkMatrix(*matrix); !r) return fail(r.error());
  dict->m_system = *sys;
  dict->m_unknown = *unk;
  const uint32_t c = u32At(*chars, 0);
  for (uint32_t k = 0; k < c; ++k) {
    // Names are padded with NULs to 32 bytes. Their order matters, since defaultType is an index
    // into this list.
    std::string_view name(chars->data() + 4 + 32 * static_cast<size_t>(k), 32);
    if (const auto nul = name.find('\0'); nul != std::string_view::npos) name = name.substr(0, nul);
    dict->m_categoryNames.push_back(cleanUtf8(name));
  }
  dict->m_charMapOffset = 4 + 32 * static_cast<int64_t>(c);
  dict->m_charData = std::move(*chars);
  dict->m_leftSize = u16At(*matrix, 0);
  dict->m_rightSize = u16At(*matrix, 2);
  dict->m_matrix = std::move(*matrix);
  // Word context IDs index the matrix, so both lexicons must have been built for the same
  // dimensions.
  for (const Lexicon* lex : {dict->m_system.get(), dict->m_unknown.get()})
    if (lex->leftSize() != dict->m_leftSize || lex->rightSize() != dict->m_rightSize)
      return formatError("MeCab dictionary contexts " + std::to_string(lex->leftSize()) + "\u00d7" +
                         std::to_string(lex->rightSize()) + " do not match matrix.bin " +
                         std::to_string(dict->m_leftSize) + "\u00d7" + std::to_string(dict->m_rightSize));
  return std::shared_ptr<const JapaneseMecabDictionary>(std::move(dict));
}

// Applies the single-file checks of open by file name. Whether the contexts of the lexicons and
// the matrix agree is tested in open alone, as it takes several files.
Result<void> JapaneseMecabDictionary::validateAsset(const std::string& name, const std::filesystem::path& file) {
  auto bytes = readWholeFile(file);
  if (!bytes) return fail(bytes.error());
  if (name == "sys.dic" || name == "unk.dic") return checkLexiconHeader(*bytes, name);
  if (name == "char.bin") return checkCharTable(*bytes);
  if (name == "matrix.bin") return checkMatrix(*bytes);
  if (bytes->empty()) return formatError("Japanese G2P asset " + name + " is empty");
  return {};
}

// The table ends at 0xFFFE, so higher code points share entry 0. The 32 bits hold, from the
// lowest, 18 type flags, 8 for the default type, 4 for the length, then group and invoke:
// 0xC8180040 gives type 0x40, default type 6, length 2 and both flags set.
CharInfo JapaneseMecabDictionary::charInfo(uint32_t codePoint) const {
  const size_t index = codePoint < 0xFFFF ? codePoint : 0;
  const uint32_t w = u32At(m_charData, static_cast<size_t>(m_charMapOffset) + 4 * index);
  CharInfo info;
  info.type = w & 0x3FFFF;
  info.defaultType = (w >> 18) & 0xFF;
  info.length = (w >> 26) & 0xF;
  info.group = (w >> 30) & 1;
  info.invoke = (w >> 31) & 1;
  return info;
}

// Here left is the preceding word's right ID and right is the following word's left ID. Both must
// be within the matrix. With a left size of 3, the pair 1 and 2 is cell 7, at byte 18.
int64_t JapaneseMecabDictionary::connectionCost(int64_t left, int64_t right) const {
  return i16At(m_matrix, static_cast<size_t>(4 + 2 * (left + m_leftSize * right)));
}

std::vector<JapaneseTokenizer::Word> JapaneseTokenizer::tokenize(std::string_view text) const {
  const JapaneseMecabDictionary& dict = *m_dict;
  if (text.empty()) return {};
  struct Char {
    size_t offset, length;
    char32_t code;
  };
  std::vector<Char> chars;
  {
    size_t at = 0;
    for (char32_t c : utf8Scalars(text)) {
      std::string enc;
      appendUtf8(enc, c);
      // An invalid byte counts one byte, as the scalar reader took it.
      const size_t len = c == 0xFFFD && text.compare(at, 3, "\xEF\xBF\xBD") != 0 ? 1 : enc.size();
      chars.push_back({at, len, c});
      at += len;
    }
  }
  struct Node {
    int64_t start, end, cost, rightID, featureOffset;
    bool isUnknown;
    int64_t charType, previous;
  };
  // Node 0 is the start of the text, with context 0 and no predecessor. The map ends lists, for
  // each byte offset, the nodes a word starting there may follow.
  std::vector<Node> nodes = {{0, 0, 0, 0, -1, false, 0, -1}};
  std::map<int64_t, std::vector<size_t>> ends = {{0, {0}}};
  // IDs outside the matrix cost nothing, which also keeps connectionCost within bounds.
  const auto stepCost = [&](int64_t rightID, int64_t leftID) -> int64_t {
    if (rightID < dict.leftSize() && leftID < dict.rightSize()) return dict.connectionCost(rightID, leftID);
    return 0;
  };
  for (size_t ci = 0; ci < chars.size(); ++ci) {
    const Char& ch = chars[ci];
    const auto V = static_cast<int64_t>(ch.offset);
    auto here = ends.find(V);
    if (here == ends.end() || here->second.empty()) continue;
    const std::vector<size_t> preds = here->second;
    // White space yields no word. Its predecessors are carried over to the offset behind it, so
    // the words on either side connect as direct neighbours, and trailing blanks still let the
    // path reach the end.
    if (u_hasBinaryProperty(static_cast<UChar32>(ch.code), UCHAR_WHITE_SPACE)) {
      auto& next = ends[V + static_cast<int64_t>(ch.length)];
      next.insert(next.end(), preds.begin(), preds.end());
      continue;
    }
    struct Candidate {
      int64_t byteLength, leftID, rightID, cost, featureOffset;
      bool isUnknown;
    };
    std::vector<Candidate> cands;
    for (const auto& e : dict.system().lookup(text, ch.offset))
      cands.push_back({e.byteLength, e.leftID, e.rightID, e.cost, e.featureOffset, false});
    const CharInfo info = dict.charInfo(static_cast<uint32_t>(ch.code));
    // Unknown-word candidates are needed where the dictionary has nothing, and the invoke flag
    // requests them even beside known words.
    if (cands.empty() || info.invoke) {
      const int64_t mask = info.defaultType > 31 ? 0 : (int64_t{1} << info.defaultType);
      // Collects distinct byte lengths: the whole run of characters sharing the type if group is
      // set, and each prefix of up to info.length characters. Three matching 3-byte characters
      // with length 2 give 3, 6 and 9. If none match, the single character is used.
      std::set<int64_t> lengths;
      if (info.group) {
        int64_t sum = 0;
        for (size_t k = ci; k < chars.size() && (dict.charInfo(static_cast<uint32_t>(chars[k].code)).type & mask); ++k)
          sum += static_cast<int64_t>(chars[k].length);
        if (sum > 0) lengths.insert(sum);
      }
      int64_t sum = 0;
      for (int64_t k = 0; k < info.length; ++k) {
        const size_t idx = ci + static_cast<size_t>(k);
        if (idx >= chars.size() || !(dict.charInfo(static_cast<uint32_t>(chars[idx].code)).type & mask)) break;
        sum += static_cast<int64_t>(chars[idx].length);
        lengths.insert(sum);
      }
      if (lengths.empty()) lengths.insert(static_cast<int64_t>(ch.length));
      const auto& names = dict.categoryNames();
      const std::string name = info.defaultType < static_cast<int64_t>(names.size())
                                   ? names[static_cast<size_t>(info.defaultType)]
                                   : "DEFAULT";
      const auto templates = dict.unknown().exactMatch(name);
      for (int64_t len : lengths)
        for (const auto& t : templates) cands.push_back({len, t.leftID, t.rightID, t.cost, t.featureOffset, true});
    }
    // Predecessors end at or before this offset, so their costs are final. With predecessors at
    // 100 and 120 and connections of 50 and 10, the second wins, 130 against 150 before the word's
    // own cost. On a tie the earlier one stays.
    for (const auto& c : cands) {
      int64_t best = std::numeric_limits<int64_t>::max();
      int64_t bestNode = -1;
      for (size_t p : preds) {
        const int64_t total = nodes[p].cost + c.cost + stepCost(nodes[p].rightID, c.leftID);
        if (total < best) {
          best = total;
          bestNode = static_cast<int64_t>(p);
        }
      }
      nodes.push_back({V, V + c.byteLength, best, c.rightID, c.featureOffset, c.isUnknown, info.defaultType, bestNode});
      ends[V + c.byteLength].push_back(nodes.size() - 1);
    }
  }
  auto last = ends.find(static_cast<int64_t>(text.size()));
  if (last == ends.end()) return {};
  // The end of the text counts as context 0, so its connection cost is added before the last word
  // is chosen. Node 0 gets here when the text is all white space; it is no word, and the result is
  // then empty.
  int64_t chosen = -1, bestScore = std::numeric_limits<int64_t>::max();
  for (size_t p : last->second) {
    if (p == 0) continue;
    const Node& n = nodes[p];
    const int64_t score =
        n.cost + (n.rightID < dict.leftSize() && dict.rightSize() > 0 ? dict.connectionCost(n.rightID, 0) : 0);
    if (score < bestScore) {
      bestScore = score;
      chosen = static_cast<int64_t>(p);
    }
  }
  if (chosen < 0) return {};
  std::vector<size_t> path;
  for (int64_t i = chosen; i >= 1; i = nodes[static_cast<size_t>(i)].previous) path.push_back(static_cast<size_t>(i));
  std::vector<Word> words;
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    const Node& n = nodes[*it];
    Word w;
    w.surface = cleanUtf8(text.substr(static_cast<size_t>(n.start), static_cast<size_t>(n.end - n.start)));
    // An unknown word's feature offset comes from the other lexicon, so looking it up in the
    // system one would return unrelated text.
    if (!n.isUnknown) {
      const auto f = dict.system().features(n.featureOffset);
      w.pron = f.f1;
      w.kana = f.f2;
    }
    w.charType = n.charType;
    w.isUnknown = n.isUnknown;
    words.push_back(std::move(w));
  }
  return words;
}

}  // namespace sonvexa::tts
