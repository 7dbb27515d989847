/*
 * Turns Japanese text into a phoneme string in stages, each working on the output of the one
 * before. JapaneseG2P::phonemize trims the text and passes it to JapaneseCutlet::phonemize, where
 * normalize spells digits as kana before the tokenizer splits the text into words. Readings are
 * folded to hiragana, buildTokens joins neighbouring words found in the word list, and
 * wordPhonemes produces the sounds. Blanks and brackets are settled last, because their rules look
 * at finished phonemes. The tokenizer and word list belong to the instance and are used under its
 * mutex.
 */
#include "speech/tts/kokoro/frontends/japanese/japanese_g2p.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <map>

#include "speech/tts/kokoro/frontends/common/kokoro_lexicon.h"
#include "speech/tts/kokoro/kokoro_types.h"
#include "speech/tts/kokoro/kokoro_vocab.h"

namespace sonvexa::tts {

namespace JapaneseCutlet {

namespace {

// Whether a pair such as きゃ is a key also decides how kanaPhoneme groups characters, so adding or
// removing one changes how both of its kana are read. ヷ to ヺ stay in katakana because toHiragana
// does not convert them.
const std::map<std::string, std::string>& kanaPhonemes() {
  static const std::map<std::string, std::string> m = {
      {"ぁ", "a"},     {"あ", "a"},     {"ぃ", "i"},     {"い", "i"},     {"ぅ", "ɯ"},     {"う", "ɯ"},
      {"ぇ", "e"},     {"え", "e"},     {"ぉ", "o"},     {"お", "o"},     {"か", "ka"},    {"が", "ɡa"},
      {"き", "kʲi"},   {"ぎ", "ɡʲi"},   {"く", "kɯ"},    {"ぐ", "ɡɯ"},    {"け", "ke"},    {"げ", "ɡe"},
      {"こ", "ko"},    {"ご", "ɡo"},    {"さ", "sa"},    {"ざ", "ʣa"},    {"し", "ɕi"},    {"じ", "ʥi"},
      {"す", "sɨ"},    {"ず", "zɨ"},    {"せ", "se"},    {"ぜ", "ʣe"},    {"そ", "so"},    {"ぞ", "ʣo"},
      {"た", "ta"},    {"だ", "da"},    {"ち", "ʨi"},    {"ぢ", "ʥi"},    {"つ", "ʦɨ"},    {"づ", "zɨ"},
      {"て", "te"},    {"で", "de"},    {"と", "to"},    {"ど", "do"},    {"な", "na"},    {"に", "ɲi"},
      {"ぬ", "nɯ"},    {"ね", "ne"},    {"の", "no"},    {"は", "ha"},    {"ば", "ba"},    {"ぱ", "pa"},
      {"ひ", "çi"},    {"び", "bʲi"},   {"ぴ", "pʲi"},   {"ふ", "ɸɯ"},    {"ぶ", "bɯ"},    {"ぷ", "pɯ"},
      {"へ", "he"},    {"べ", "be"},    {"ぺ", "pe"},    {"ほ", "ho"},    {"ぼ", "bo"},    {"ぽ", "po"},
      {"ま", "ma"},    {"み", "mʲi"},   {"む", "mɯ"},    {"め", "me"},    {"も", "mo"},    {"ゃ", "ja"},
      {"や", "ja"},    {"ゅ", "jɯ"},    {"ゆ", "jɯ"},    {"ょ", "jo"},    {"よ", "jo"},    {"ら", "ɾa"},
      {"り", "ɾʲi"},   {"る", "ɾɯ"},    {"れ", "ɾe"},    {"ろ", "ɾo"},    {"ゎ", "βa"},    {"わ", "βa"},
      {"ゐ", "i"},     {"ゑ", "e"},     {"を", "o"},     {"ゔ", "vɯ"},    {"ゕ", "ka"},    {"ゖ", "ke"},
      {"ヷ", "va"},    {"ヸ", "vʲi"},   {"ヹ", "ve"},    {"ヺ", "vo"},    {"いぇ", "je"},  {"うぃ", "βi"},
      {"うぇ", "βe"},  {"うぉ", "βo"},  {"きぇ", "kʲe"}, {"きゃ", "kʲa"}, {"きゅ", "kʲɨ"}, {"きょ", "kʲo"},
      {"ぎゃ", "ɡʲa"}, {"ぎゅ", "ɡʲɨ"}, {"ぎょ", "ɡʲo"}, {"くぁ", "kᵝa"}, {"くぃ", "kᵝi"}, {"くぇ", "kᵝe"},
      {"くぉ", "kᵝo"}, {"ぐぁ", "ɡᵝa"}, {"ぐぃ", "ɡᵝi"}, {"ぐぇ", "ɡᵝe"}, {"ぐぉ", "ɡᵝo"}, {"しぇ", "ɕe"},
      {"しゃ", "ɕa"},  {"しゅ", "ɕɨ"},  {"しょ", "ɕo"},  {"じぇ", "ʥe"},  {"じゃ", "ʥa"},  {"じゅ", "ʥɨ"},
      {"じょ", "ʥo"},  {"ちぇ", "ʨe"},  {"ちゃ", "ʨa"},  {"ちゅ", "ʨɨ"},  {"ちょ", "ʨo"},  {"ぢゃ", "ʥa"},
      {"ぢゅ", "ʥɨ"},  {"ぢょ", "ʥo"},  {"つぁ", "ʦa"},  {"つぃ", "ʦʲi"}, {"つぇ", "ʦe"},  {"つぉ", "ʦo"},
      {"てぃ", "tʲi"}, {"てゅ", "tʲɨ"}, {"でぃ", "dʲi"}, {"でゅ", "dʲɨ"}, {"とぅ", "tɯ"},  {"どぅ", "dɯ"},
      {"にぇ", "ɲe"},  {"にゃ", "ɲa"},  {"にゅ", "ɲɨ"},  {"にょ", "ɲo"},  {"ひぇ", "çe"},  {"ひゃ", "ça"},
      {"ひゅ", "çɨ"},  {"ひょ", "ço"},  {"びゃ", "bʲa"}, {"びゅ", "bʲɨ"}, {"びょ", "bʲo"}, {"ぴゃ", "pʲa"},
      {"ぴゅ", "pʲɨ"}, {"ぴょ", "pʲo"}, {"ふぁ", "ɸa"},  {"ふぃ", "ɸʲi"}, {"ふぇ", "ɸe"},  {"ふぉ", "ɸo"},
      {"ふゅ", "ɸʲɨ"}, {"ふょ", "ɸʲo"}, {"みゃ", "mʲa"}, {"みゅ", "mʲɨ"}, {"みょ", "mʲo"}, {"りゃ", "ɾʲa"},
      {"りゅ", "ɾʲɨ"}, {"りょ", "ɾʲo"}, {"ゔぁ", "va"},  {"ゔぃ", "vʲi"}, {"ゔぇ", "ve"},  {"ゔぉ", "vo"},
      {"ゔゅ", "bʲɨ"}, {"ゔょ", "bʲo"}, {"。", "."},     {"、", ","},     {"？", "?"},     {"！", "!"},
      {"「", "“"},     {"」", "”"},     {"『", "“"},     {"』", "”"},     {"：", ":"},     {"；", ";"},
      {"（", "("},     {"）", ")"},     {"《", "("},     {"》", ")"},     {"【", "["},     {"】", "]"},
      {"・", " "},     {"，", ","},     {"～", "—"},     {"〜", "—"},     {"—", "—"},      {"«", "“"},
      {"»", "”"},      {"\u309A", ""},  {"\u3099", ""}};
  return m;
}

// Irregular compounds have their own keys: 300 is さんびゃく, not さん plus ひゃく. The key "01000" is a
// second reading of 1000, いっせん, which readThousands picks when the thousand belongs to a larger
// number.
const std::map<std::string, std::string>& numberReadings() {
  static const std::map<std::string, std::string> m = {
      {".", "てん"},         {"0", "ゼロ"},         {"1", "いち"},         {"2", "に"},           {"3", "さん"},
      {"4", "よん"},         {"5", "ご"},           {"6", "ろく"},         {"7", "なな"},         {"8", "はち"},
      {"9", "きゅう"},       {"10", "じゅう"},      {"100", "ひゃく"},     {"1000", "せん"},      {"10000", "まん"},
      {"100000000", "おく"}, {"300", "さんびゃく"}, {"600", "ろっぴゃく"}, {"800", "はっぴゃく"}, {"3000", "さんぜん"},
      {"8000", "はっせん"},  {"01000", "いっせん"}};
  return m;
}

std::string reading(const std::string& key) {
  auto it = numberReadings().find(key);
  return it == numberReadings().end() ? std::string() : it->second;
}

// Empty parts are skipped, so a silent group such as the 0000 in 20000 leaves no stray blank.
std::string joined(std::initializer_list<std::string> parts) {
  std::string out;
  for (const auto& p : parts) {
    if (p.empty()) continue;
    if (!out.empty()) out += " ";
    out += p;
  }
  return out;
}

using Digits = std::string;  // ASCII digits

// Takes exactly two digits. 05 reads as ご alone, 15 as じゅう ご without a word for the one, and 25 as
// に じゅう ご.
std::string readTens(const Digits& d) {
  const std::string d0(1, d[0]), d1(1, d[1]);
  if (d[0] == '0') return reading(d1);
  if (d == "10") return reading("10");
  if (d[0] == '1') return joined({reading("10"), reading(d1)});
  if (d[1] == '0') return joined({reading(d0), reading("10")});
  return joined({reading(d0), reading("10"), reading(d1)});
}

// Takes three digits, the first not zero. 305 gives さんびゃく ご; the test for two zeros comes before
// readTens, which would read 00 as ゼロ.
std::string readHundreds(const Digits& d) {
  std::string first;
  switch (d[0]) {
    case '1': first = reading("100"); break;
    case '3': first = reading("300"); break;
    case '6': first = reading("600"); break;
    case '8': first = reading("800"); break;
    default: first = joined({reading(std::string(1, d[0])), reading("100")});
  }
  if (d[1] == '0' && d[2] == '0') return first;
  if (d[1] == '0') return joined({first, reading(std::string(1, d[2]))});
  return joined({first, readTens(d.substr(1))});
}

// Takes up to four digits, possibly zero-padded: 0305 is cut to 305 and read as hundreds. 0000
// must return nothing before the zeros are stripped, or it would end as ゼロ. A standalone 1000 is
// せん, one inside a larger number いっせん.
std::string readThousands(const Digits& digits, bool standalone) {
  if (digits == "0000") return {};
  Digits d = digits;
  while (d.size() > 1 && d[0] == '0') d.erase(0, 1);
  if (d.size() == 3) return readHundreds(d);
  if (d.size() == 2) return readTens(d);
  if (d.size() == 1) return reading(d);
  std::string first;
  switch (d[0]) {
    case '1': first = standalone ? reading("1000") : reading("01000"); break;
    case '3': first = reading("3000"); break;
    case '8': first = reading("8000"); break;
    default: first = joined({reading(std::string(1, d[0])), reading("1000")});
  }
  if (d.substr(1) == "000") return first;
  if (d[1] == '0') return joined({first, readTens(d.substr(2))});
  return joined({first, readHundreds(d.substr(1))});
}

// Takes five to nine digits and splits off the last four, since Japanese counts in ten thousands.
// 12000 is high 1 and low 2000: いち まん に せん.
std::string readLarge(const Digits& d) {
  const Digits high = d.substr(0, d.size() - 4), low = d.substr(d.size() - 4);
  std::string out;
  switch (high.size()) {
    case 1: out = joined({reading(high), reading("10000")}); break;
    case 2: out = joined({readTens(high), reading("10000")}); break;
    case 3: out = joined({readHundreds(high), reading("10000")}); break;
    case 4: out = joined({readThousands(high, false), reading("10000")}); break;
    default: {
      // Nine digits in all: the first counts おく, the next four count まん. If those four are 0000,
      // まん is dropped too, so 100000000 is いち おく.
      const Digits rest = high.substr(1);
      out = joined({reading(high.substr(0, 1)), reading("100000000"), readThousands(rest, false),
                    rest == "0000" ? std::string() : reading("10000")});
    }
  }
  return joined({out, readThousands(low, false)});
}

std::string readNumber(const Digits& d) {
  switch (d.size()) {
    case 1: return reading(d);
    case 2: return readTens(d);
    case 3: return readHundreds(d);
    case 4: return readThousands(d, true);
    default: return readLarge(d);
  }
}

std::vector<std::string> characters(std::string_view s) { return unicode_text::graphemes(s); }

bool isDecimalDigitCharacter(const std::string& c) {
  const auto s = utf8Scalars(c);
  return s.size() == 1 && u_charType(static_cast<UChar32>(s[0])) == U_DECIMAL_DIGIT_NUMBER;
}

std::string nfkc(std::string_view s) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFKCInstance(status);
  if (U_FAILURE(status)) return std::string(s);
  icu::UnicodeString out =
      n->normalize(icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size()))), status);
  std::string r;
  out.toUTF8String(r);
  return r;
}

// The rows are linked by position: the kana at index i here is voiced as index i of kVoicedRow, so
// both need the same length and order.
const std::string kVoicelessRow = "かきくけこさしすせそたちつてとはひふへほ";
const std::string kVoicedRow = "がぎぐげござじずぜぞだぢづでどばびぶべぼ";

std::optional<std::string> voiced(const std::string& kana) {
  const auto from = utf8Scalars(kVoicelessRow), to = utf8Scalars(kVoicedRow);
  const auto k = utf8Scalars(kana);
  if (k.size() != 1) return std::nullopt;
  for (size_t i = 0; i < from.size(); ++i)
    if (from[i] == k[0]) {
      std::string out;
      appendUtf8(out, to[i]);
      return out;
    }
  return std::nullopt;
}

bool isSmallKana(const std::string& c) {
  static const std::set<std::string> s = {"ゃ", "ゅ", "ょ", "ぁ", "ぃ", "ぅ", "ぇ", "ぉ"};
  return s.count(c) > 0;
}

std::string phonemeOf(const std::string& key) {
  auto it = kanaPhonemes().find(key);
  return it == kanaPhonemes().end() ? std::string() : it->second;
}

std::string dropLastCharacter(const std::string& s) {
  auto g = characters(s);
  if (!g.empty()) g.pop_back();
  std::string out;
  for (const auto& c : g) out += c;
  return out;
}

// Gives the sound of one kana within its word; a neighbour is null at the word's edge. The order
// of the tests matters: repetition marks, then two-kana combinations, then single kana. A
// combination is emitted on its second kana: in きゃ, き returns nothing and ゃ returns kʲa.
std::string kanaPhoneme(const std::string* previous, const std::string& current, const std::string* next) {
  if (current == "ゝ" || current == "ヽ") return previous ? phonemeOf(*previous) : std::string();
  if (current == "ゞ" || current == "ヾ") {
    if (previous)
      if (auto v = voiced(*previous)) return phonemeOf(*v);
    return {};
  }
  if (current == "〃" || current == "々") return {};
  if (previous && kanaPhonemes().count(*previous + current)) return phonemeOf(*previous + current);
  if (next) {
    if (kanaPhonemes().count(current + *next)) return {};
    // No table entry covers this pair, so the small kana's sound replaces the last sound of the
    // current one: ま before ぃ gives m plus i.
    if (isSmallKana(*next))
      return current == "っ" ? std::string() : dropLastCharacter(phonemeOf(current)) + phonemeOf(*next);
  }
  if (isSmallKana(current)) return {};
  if (current == "ー") return "ː";
  if (current == "っ") return "ʔ";
  // ん adapts to the first sound of the next kana in the same word: さんぽ gets m, げんき gets ŋ, a final
  // ん gets ɴ. The empty test must precede front(), as the next kana may have no phoneme.
  if (current == "ん") {
    const std::string p = next ? phonemeOf(*next) : std::string();
    if (p.empty()) return "ɴ";
    const char32_t f = utf8Scalars(p).front();
    if (f == U'm' || f == U'p' || f == U'b') return "m";
    if (f == U'k' || f == U'ɡ') return "ŋ";
    if (f == U'ɲ' || f == U'ʨ' || f == U'ʥ') return "ɲ";
    if (f == U'n' || f == U't' || f == U'd' || f == U'ɾ' || f == U'z') return "n";
    return "ɴ";
  }
  return phonemeOf(current);
}

bool isOpeningSurface(const std::string& s) { return s == "「" || s == "『" || s == "«"; }
bool isOpeningPhoneme(const std::string& s) { return s == "(" || s == "["; }
bool isClosingSurface(const std::string& s) { return s == "」" || s == "』" || s == "»"; }
bool isClosingPhoneme(const std::string& s) {
  return s == "]" || s == ")" || s == "." || s == "," || s == "?" || s == "!" || s == ":";
}

// The search resumes behind the inserted text, so a replacement is not matched again. The pattern
// must not be empty, since it would match without end.
void replaceAll(std::string& s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

}  // namespace

// Commas go first. More than nine characters are read one by one with their zeros, since readLarge
// goes no higher. Shorter input loses leading zeros but keeps one digit: 007 is なな and 000 is ゼロ.
std::string numberToKana(std::string_view input) {
  std::string d;
  for (char c : input)
    if (c != ',') d += c;
  if (d.empty()) return {};
  std::string out;
  if (utf8Scalars(d).size() > 9) {
    for (const auto& c : characters(d)) out += reading(c);
  } else {
    while (d.size() > 1 && d[0] == '0') d.erase(0, 1);
    out = readNumber(d);
  }
  // The blanks set by joined are taken out, so the tokenizer sees 25 as にじゅうご.
  std::string noBlanks;
  for (char c : out)
    if (c != ' ') noBlanks += c;
  return noBlanks;
}

// Works in two passes with NFKC between them. A wave dash before a digit must be replaced first,
// because NFKC turns the full-width ～ into an ASCII tilde; digits are gathered afterwards, when
// full-width ones have become ASCII. 10～20 becomes 10から20, then じゅうから にじゅう with a blank before
// each number.
std::string normalize(std::string_view text) {
  static const std::map<std::string, std::string> smallExt = {
      {"ㇰ", "ク"}, {"ㇱ", "シ"}, {"ㇲ", "ス"}, {"ㇳ", "ト"}, {"ㇴ", "ヌ"}, {"ㇵ", "ハ"}, {"ㇶ", "ヒ"}, {"ㇷ", "フ"},
      {"ㇸ", "ヘ"}, {"ㇹ", "ホ"}, {"ㇺ", "ム"}, {"ㇻ", "ラ"}, {"ㇼ", "リ"}, {"ㇽ", "ル"}, {"ㇾ", "レ"}, {"ㇿ", "ロ"}};
  const auto chars = characters(text);
  std::string first;
  for (size_t i = 0; i < chars.size(); ++i) {
    const std::string& c = chars[i];
    if ((c == "〜" || c == "～") && i + 1 < chars.size() && isDecimalDigitCharacter(chars[i + 1])) {
      first += "から";
    } else if (auto it = smallExt.find(c); it != smallExt.end()) {
      first += it->second;
    } else {
      first += c;
    }
  }
  std::string out, digits;
  const auto flush = [&] {
    if (digits.empty()) return;
    out += " " + numberToKana(digits);
    digits.clear();
  };
  for (const auto& c : characters(nfkc(first))) {
    if (c.size() == 1 && c[0] >= '0' && c[0] <= '9') {
      digits += c;
      continue;
    }
    flush();
    out += c;
  }
  flush();
  return out;
}

// Katakana ァ to ヶ lie 0x60 above their hiragana: カ is 0x30AB, か 0x304B. ー, ヽ and ヾ pass through
// unchanged, and kanaPhoneme handles them in that form.
std::string toHiragana(std::string_view text) {
  std::string out;
  for (char32_t c : utf8Scalars(text)) appendUtf8(out, c >= 0x30A1 && c <= 0x30F6 ? c - 0x60 : c);
  return out;
}

// The ASCII test outranks the type and returns the surface untouched. Type 3 is mapped character
// by character, keeping unlisted ones; type 6 is read from the hiragana with each kana's
// neighbours. Other types yield an empty string, so such a word is silent.
std::string wordPhonemes(const Word& w) {
  const auto chars = characters(w.surface);
  bool ascii = true;
  for (const auto& c : chars)
    ascii = ascii && (c == "\r\n" || (c.size() == 1 && static_cast<unsigned char>(c[0]) < 0x80));
  if (ascii) return w.surface;
  if (w.charType == 3) {
    std::string out;
    for (const auto& c : chars) {
      auto it = kanaPhonemes().find(c);
      out += it == kanaPhonemes().end() ? c : it->second;
    }
    return out;
  }
  if (w.charType == 6) {
    const auto h = characters(w.hira);
    std::string out;
    for (size_t i = 0; i < h.size(); ++i)
      out += kanaPhoneme(i > 0 ? &h[i - 1] : nullptr, h[i], i + 1 < h.size() ? &h[i + 1] : nullptr);
    return out;
  }
  return {};
}

// Joins words first, then marks on each token whether a blank follows it. Joining affects sound as
// well as spacing, because ん and two-kana combinations see only neighbours inside one word.
std::vector<Token> buildTokens(const std::vector<Word>& words, const std::set<std::string>& dictionaryWords) {
  std::vector<Word> merged;
  for (size_t i = 0; i < words.size();) {
    size_t runEnd = i + 1;
    while (runEnd < words.size() && words[runEnd].charType == words[i].charType) ++runEnd;
    size_t groupEnd = i + 1;
    // Tries the longest stretch of equal type first, so for A, B and C the list is asked for ABC
    // before AB. Without a hit the word stands alone.
    for (size_t k = runEnd; k > i + 1; --k) {
      std::string joinedSurface;
      for (size_t j = i; j < k; ++j) joinedSurface += words[j].surface;
      if (dictionaryWords.count(joinedSurface)) {
        groupEnd = k;
        break;
      }
    }
    Word m{{}, {}, words[i].charType};
    for (size_t j = i; j < groupEnd; ++j) {
      m.surface += words[j].surface;
      m.hira += words[j].hira;
    }
    merged.push_back(std::move(m));
    i = groupEnd;
  }
  std::vector<Token> tokens;
  for (const Word& m : merged) {
    const std::string phon = wordPhonemes(m);
    Token t{phon, true};
    // An opening mark puts the blank before itself; a closing mark takes back the blank of the
    // token before it. Quotes are recognised by surface, round and square brackets by phoneme,
    // since several bracket shapes share one phoneme.
    if (isOpeningSurface(m.surface) || isOpeningPhoneme(phon)) {
      if (!tokens.empty()) tokens.back().space = true;
      t.space = false;
    } else if (isClosingSurface(m.surface) || isClosingPhoneme(phon)) {
      if (!tokens.empty()) tokens.back().space = false;
      t.space = true;
    } else {
      t.space = phon != " ";
    }
    tokens.push_back(std::move(t));
  }
  for (auto& t : tokens) replaceAll(t.surface, "っ", "");
  return tokens;
}

// Drops the blank on either side of ʔ, except after closing or before opening punctuation: "a ʔo"
// becomes "aʔo", while ", ʔo" keeps its blank. Neighbours are read from the input, so earlier
// removals do not affect later decisions.
std::string fixSpacing(std::string_view text) {
  static const std::set<std::string> closers = {"!", "\"", ",", ".", ":", ";", "?", "»", "—", "…", "”"};
  static const std::set<std::string> openers = {"\"", "«", "“"};
  const auto chars = characters(text);
  std::string out;
  for (size_t i = 0; i < chars.size(); ++i) {
    if (chars[i] != " ") {
      out += chars[i];
      continue;
    }
    if (i == 0) {
      out += " ";
      continue;
    }
    const std::string& prev = chars[i - 1];
    const std::string* next = i + 1 < chars.size() ? &chars[i + 1] : nullptr;
    if (next && *next == "ʔ") {
      if (closers.count(prev)) out += " ";
    } else if (prev == "ʔ") {
      if (next && openers.count(*next)) out += " ";
    } else {
      out += " ";
    }
  }
  return out;
}

std::string phonemize(std::string_view text, const JapaneseTokenizer& tokenizer,
                      const std::set<std::string>& dictionaryWords) {
  if (text.empty()) return {};
  const std::string n = normalize(text);
  std::vector<Word> words;
  for (const auto& w : tokenizer.tokenize(n)) {
    // Pronunciation is preferred, then kana, then the written form. Unknown words end at the
    // written form, since the tokenizer fills in no reading for them.
    const std::string& r = !w.pron.empty() ? w.pron : !w.kana.empty() ? w.kana : w.surface;
    words.push_back({w.surface, toHiragana(r), (!w.isUnknown || w.charType == 7) ? 6 : w.charType});
  }
  std::string joinedText;
  for (const auto& t : buildTokens(words, dictionaryWords)) joinedText += t.surface + (t.space ? " " : "");
  // Runs of blanks shrink to one and outer ones vanish; tokens without phonemes still carry a
  // blank, so runs do occur.
  std::string collapsed;
  size_t from = 0;
  while (from <= joinedText.size()) {
    const size_t blank = joinedText.find(' ', from);
    const std::string piece = joinedText.substr(from, blank == std::string::npos ? std::string::npos : blank - from);
    if (!piece.empty()) collapsed += (collapsed.empty() ? "" : " ") + piece;
    if (blank == std::string::npos) break;
    from = blank + 1;
  }
  // Must follow buildTokens, which spaces brackets by their ( and ) form, and precede fixSpacing,
  // which lists « and » but no round brackets.
  replaceAll(collapsed, "(", "«");
  replaceAll(collapsed, ")", "»");
  return fixSpacing(collapsed);
}

// Apart from one dash, only half-width katakana change. They are normalized as a run because the
// voicing mark is a separate character: ｶ and ﾞ become ガ only when NFKC sees them together.
std::string preNormalize(std::string_view text) {
  const auto s = utf8Scalars(text);
  std::string out, run;
  const auto flush = [&] {
    if (!run.empty()) out += nfkc(run);
    run.clear();
  };
  for (size_t i = 0; i < s.size(); ++i) {
    const char32_t c = s[i];
    if (c >= 0xFF61 && c <= 0xFF9F) {
      appendUtf8(run, c);
      continue;
    }
    flush();
    // NFKC leaves 0x301C alone but changes 0xFF5E, so the dash before a digit can still be read as
    // から afterwards.
    if (c == 0xFF5E && i + 1 < s.size() && u_charType(static_cast<UChar32>(s[i + 1])) == U_DECIMAL_DIGIT_NUMBER)
      appendUtf8(out, 0x301C);
    else appendUtf8(out, c);
  }
  flush();
  return out;
}

}  // namespace JapaneseCutlet

Result<std::shared_ptr<JapaneseG2P>> JapaneseG2P::open(const std::filesystem::path& directory) {
  auto dict = JapaneseMecabDictionary::open(directory);
  if (!dict) return fail(dict.error());
  auto text = readUtf8File(directory / "ja_words.txt");
  if (!text) return fail(text.error());
  std::set<std::string> words;
  const auto scalars = utf8Scalars(*text);
  std::u32string line;
  // Blank lines are dropped, which also absorbs the empty line between CR and LF. The set ignores
  // repeated words.
  const auto addLine = [&] {
    size_t a = 0, b = line.size();
    while (a < b && u_isUWhiteSpace(static_cast<UChar32>(line[a]))) ++a;
    while (b > a && u_isUWhiteSpace(static_cast<UChar32>(line[b - 1]))) --b;
    if (b > a) {
      std::string w;
      for (size_t i = a; i < b; ++i) appendUtf8(w, line[i]);
      words.insert(std::move(w));
    }
    line.clear();
  };
  for (char32_t c : scalars) {
    if (c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029) {
      addLine();
      continue;
    }
    line += c;
  }
  addLine();
  return std::shared_ptr<JapaneseG2P>(new JapaneseG2P(JapaneseTokenizer(*dict), std::move(words)));
}

// Holds the lock for the whole conversion, so calls on one instance run one after another. Blank
// text and text that yields no phonemes are both reported as errors, not as an empty result.
Result<std::string> JapaneseG2P::phonemize(std::string_view text) {
  std::lock_guard lock(m_mutex);
  const auto scalars = utf8Scalars(text);
  size_t a = 0, b = scalars.size();
  while (a < b && u_isUWhiteSpace(static_cast<UChar32>(scalars[a]))) ++a;
  while (b > a && u_isUWhiteSpace(static_cast<UChar32>(scalars[b - 1]))) --b;
  std::string t;
  for (size_t i = a; i < b; ++i) appendUtf8(t, scalars[i]);
  if (t.empty()) return fail(KokoroErrors::inputProcessingFailed("Japanese G2P received empty text."));
  std::string result = JapaneseCutlet::phonemize(t, m_tokenizer, m_words);
  if (result.empty())
    return fail(
        KokoroErrors::inputProcessingFailed("Japanese G2P produced no phonemes for '" + std::string(text) + "'."));
  return result;
}

}  // namespace sonvexa::tts
