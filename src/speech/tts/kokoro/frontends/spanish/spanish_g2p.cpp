/*
 * Turns Spanish text into a phoneme string with spaces between words and the punctuation kept.
 * Each word token gets its phonemes from letter names, the lexicon or the spelling rules. The
 * rules turn letters into segments, group segment indices into syllables and place the stress
 * mark, so the segment vector must keep its size and order while its syllables are in use. A last
 * step adapts consonants to their neighbours, carrying the final sound of one word to the next
 * until punctuation marks a pause.
 */
#include "speech/tts/kokoro/frontends/spanish/spanish_g2p.h"

#include <unicode/uchar.h>

#include <map>
#include <set>

#include "speech/tts/kokoro/kokoro_types.h"

namespace sonvexa::tts::SpanishG2P {

namespace {

std::u32string u32(std::string_view s) {
  const auto v = utf8Scalars(s);
  return std::u32string(v.begin(), v.end());
}
std::string u8(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) appendUtf8(out, c);
  return out;
}

// Lower case only. normalizeLetters drops whatever can't be reduced to these, so the default
// branch of letterSegments receives plain consonants from it.
const std::u32string kLetters = U"abcdefghijklmnopqrstuvwxyzáéíóúüñ";
const std::u32string kVowelLetters = U"aeiouáéíóúü";
bool isIn(char32_t c, std::u32string_view set) { return set.find(c) != std::u32string_view::npos; }
bool isFrontVowelLetter(char32_t c) { return c == U'e' || c == U'i' || c == U'é' || c == U'í'; }

const std::map<char32_t, std::string>& letterNames() {
  static const std::map<char32_t, std::string> m = {
      {U'a', "a"},     {U'b', "be"},      {U'c', "ce"},  {U'd', "de"},   {U'e', "e"},   {U'f', "efe"},
      {U'g', "ge"},    {U'h', "ache"},    {U'i', "i"},   {U'j', "jota"}, {U'k', "ka"},  {U'l', "ele"},
      {U'm', "eme"},   {U'n', "ene"},     {U'ñ', "eñe"}, {U'o', "o"},    {U'p', "pe"},  {U'q', "cu"},
      {U'r', "ere"},   {U's', "ese"},     {U't', "te"},  {U'u', "u"},    {U'v', "uve"}, {U'w', "uvedoble"},
      {U'x', "equis"}, {U'y', "igriega"}, {U'z', "zeta"}};
  return m;
}

const std::map<std::string, std::string>& diphthongs() {
  static const std::map<std::string, std::string> m = {{"ai", "I"},  {"au", "W"},  {"ei", "A"}, {"oi", "oɪ"},
                                                       {"eu", "eʊ"}, {"ui", "uj"}, {"ou", "oʊ"}};
  return m;
}

// Pairs of phones, not letters, that move to the next syllable together.
const std::set<std::string>& onsetClusters() {
  static const std::set<std::string> s = {"pɾ", "bɾ", "tɾ", "dɾ", "kɾ", "ɡɾ", "fɾ", "pl", "bl", "kl", "ɡl", "fl", "tl"};
  return s;
}

// Matched against the lower-cased word with its accents, so "tu" is weak while "tú" misses the set
// and gets primary stress.
const std::set<std::string>& unstressedWords() {
  static const std::set<std::string> s = {
      "de", "la", "el", "en",  "que",  "y", "los",   "a", "las", "se",  "del", "con", "su", "por", "o",   "al",  "sus",
      "si", "lo", "le", "sin", "tras", "e", "quien", "u", "nos", "mis", "me",  "te",  "mi", "tu",  "tus", "les", "os"};
  return s;
}
const std::set<std::string>& secondaryStressWords() {
  static const std::set<std::string> s = {"para",   "como",     "entre",   "pero",    "cuando",   "sobre", "desde",
                                          "hacia",  "hasta",    "quienes", "bajo",    "aunque",   "donde", "mientras",
                                          "porque", "nuestros", "nuestra", "nuestro", "nuestras", "ante",  "cuanto"};
  return s;
}
// These end the sound context between words and give a weak word right before them full stress.
// Opening ¿ and ¡ are absent and do neither.
const std::set<std::string>& boundaryPunctuation() {
  static const std::set<std::string> s = {",", ".", "!", "?", ";", ":", "—", "…", "(", ")", "«", "»", "\"", "“", "”"};
  return s;
}
const std::set<std::string>& closingPunctuation() {
  static const std::set<std::string> s = {",", ".", "!", "?", ";", ":", "…", ")", "»", "”"};
  return s;
}
const std::set<std::string>& openingPunctuation() {
  static const std::set<std::string> s = {"¿", "¡", "(", "«", "“"};
  return s;
}
bool isNasal(char32_t c) { return c == U'm' || c == U'n' || c == U'ɲ' || c == U'ŋ'; }
bool isVowelPhone(char32_t c) { return isIn(c, U"aeiouɛIAWOɪʊ"); }
bool isStressMark(char32_t c) { return c == U'ˈ' || c == U'ˌ'; }

char32_t baseVowel(char32_t c) {
  switch (c) {
    case U'á': return U'a';
    case U'é': return U'e';
    case U'í': return U'i';
    case U'ó': return U'o';
    case U'ú':
    case U'ü': return U'u';
    default: return c;
  }
}

// Rendering of one nucleus: what stands before the stress mark and the vowel part.
std::pair<std::string, std::string> splitNucleus(const std::vector<size_t>& nucleus, const std::vector<Segment>& seg) {
  const auto written = [&](size_t idx) {
    const Segment& s = seg[idx];
    if (s.kind == SegmentKind::glide) return std::string(s.phone == "i" ? "j" : "w");
    return s.phone;
  };
  const size_t n = nucleus.size();
  // A vowel with a closing glide becomes one diphthong symbol if listed, and earlier glides go to
  // the prefix: u-e-i in "buey" gives prefix "w" and vowel "A".
  if (n >= 2 && seg[nucleus[n - 1]].kind == SegmentKind::glide && seg[nucleus[n - 2]].kind == SegmentKind::vowel) {
    auto it = diphthongs().find(seg[nucleus[n - 2]].phone + seg[nucleus[n - 1]].phone);
    if (it != diphthongs().end()) {
      std::string prefix;
      for (size_t i = 0; i + 2 < n; ++i) prefix += written(nucleus[i]);
      return {prefix, it->second};
    }
  }
  // Otherwise everything before the first full vowel is prefix, like the j in "bien". A nucleus
  // without a full vowel falls back to its last segment.
  size_t v = n - 1;
  for (size_t i = 0; i < n; ++i)
    if (seg[nucleus[i]].kind == SegmentKind::vowel) {
      v = i;
      break;
    }
  std::string prefix, vowel;
  for (size_t i = 0; i < n; ++i) (i < v ? prefix : vowel) += written(nucleus[i]);
  return {prefix, vowel};
}

// A written accent decides first. Without one, a word ending in a plain vowel, n or s is stressed
// on its next-to-last syllable, others on the last. The one-syllable test must come before size()
// - 2, which would wrap; the syllable list must not be empty.
size_t stressedSyllable(std::u32string_view word, const std::vector<Segment>& seg, const std::vector<Syllable>& syl) {
  for (size_t k = 0; k < syl.size(); ++k)
    for (size_t i : syl[k].nucleus)
      if (seg[i].accented) return k;
  if (syl.size() == 1) return 0;
  if (!word.empty() && isIn(word.back(), U"aeiouns")) return syl.size() - 2;
  return syl.size() - 1;
}

bool endsWith(const std::u32string& s, std::u32string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

// Letters outside the alphabet are decomposed and lose their diacritics, so "ç" becomes "c". What
// still isn't in kLetters disappears, capitals too, so the word has to be lower-cased first.
std::u32string normalizeLetters(std::u32string_view word) {
  std::u32string out;
  for (char32_t c : word) {
    if (isIn(c, kLetters)) {
      out += c;
      continue;
    }
    std::u32string stripped;
    for (char32_t d : u32(unicode_text::nfd(u8(std::u32string(1, c)))))
      if (!u_hasBinaryProperty(static_cast<UChar32>(d), UCHAR_DIACRITIC)) stripped += d;
    bool ok = !stripped.empty();
    for (char32_t d : stripped) ok = ok && isIn(d, kLetters);
    if (ok) out += stripped;
  }
  return out;
}

// Digraphs consume their second letter with an extra ++i. Unaccented i, u and ü are entered as
// glides for syllabify to settle, whereas í and ú are full vowels from the start, which keeps
// "día" at two syllables.
std::vector<Segment> letterSegments(std::u32string_view L) {
  std::vector<Segment> s;
  const auto C = [&](std::string phone) { s.push_back({std::move(phone), SegmentKind::consonant, false}); };
  for (size_t i = 0; i < L.size(); ++i) {
    const char32_t c = L[i];
    const bool last = i + 1 == L.size();
    // Zero stands for the end of the word and matches none of the letters tested below.
    const char32_t next = last ? 0 : L[i + 1];
    switch (c) {
      case U'a':
      case U'e':
      case U'o':
      case U'á':
      case U'é':
      case U'ó':
        s.push_back({u8(std::u32string(1, baseVowel(c))), SegmentKind::vowel, c == U'á' || c == U'é' || c == U'ó'});
        break;
      case U'i':
      case U'u':
      case U'ü': s.push_back({c == U'i' ? "i" : "u", SegmentKind::glide, false}); break;
      case U'í':
      case U'ú': s.push_back({c == U'í' ? "i" : "u", SegmentKind::vowel, true}); break;
      case U'y':
        // In "muy" the u carries the syllable and the y closes it as a consonant: m-u-j.
        if (last && !s.empty() && s.back().phone == "u") {
          s.back().kind = SegmentKind::vowel;
          C("j");
        } else if (last) {
          s.push_back({"i", SegmentKind::glide, false});
        } else if (isIn(next, kVowelLetters)) {
          C("ʝ");
        } else {
          s.push_back({"i", SegmentKind::glide, false});
        }
        break;
      case U'c':
        if (next == U'h') {
          C("ʧ");
          ++i;
        } else if (isFrontVowelLetter(next)) {
          C("θ");
        } else {
          C("k");
        }
        break;
      case U'q':
        C("k");
        if (next == U'u') ++i;
        break;
      case U'g':
        // Final ng is one sound, so the stored n is rewritten and nothing is added.
        if (last && !s.empty() && s.back().phone == "n") {
          s.back().phone = "ŋ";
        } else if (isFrontVowelLetter(next)) {
          // The u of "gue" and "gui" is silent and skipped. ü doesn't match, so it survives as a
          // glide in "güe", as does the u of "gua".
          C("x");
        } else if (next == U'u' && i + 2 < L.size() && isFrontVowelLetter(L[i + 2])) {
          C("ɡ");
          ++i;
        } else {
          C("ɡ");
        }
        break;
      case U'j': C("x"); break;
      case U'h':
        // An inner h has no sound but leaves an empty consonant that holds its neighbours apart:
        // "ahumar" is a-u-mar, where a and u would otherwise form a diphthong.
        if (i != 0 && !last) C("");
        break;
      case U'l':
        if (next == U'l') {
          C("ʎ");
          ++i;
        } else {
          C("l");
        }
        break;
      case U'r':
        if (next == U'r') {
          C("r");
          // A single r is trilled at the start of the word and after n, l or s, as in "honra".
          ++i;
        } else if (i == 0 ||
                   (!s.empty() && (s.back().phone == "n" || s.back().phone == "l" || s.back().phone == "s"))) {
          C("r");
        } else {
          C("ɾ");
        }
        break;
      case U'ñ': C("ɲ"); break;
      case U'v': C("b"); break;
      case U'z': C("θ"); break;
      // Two segments let a syllable break fall between them: "taxi" is tak-si.
      case U'x':
        C("k");
        C("s");
        break;
      default: C(u8(std::u32string(1, c))); break;
    }
  }
  return s;
}

// Decides which glides act as vowels by rewriting kinds in seg, then collects nuclei and shares
// out the consonants. splitNucleus reads the rewritten kinds, so it needs this same vector. An
// empty word, or one without a vowel such as "pst", gives nothing.
std::optional<std::vector<Syllable>> syllabify(std::vector<Segment>& seg) {
  using K = SegmentKind;
  const size_t n = seg.size();
  const auto k = [&](size_t i) { return seg[i].kind; };
  if (n == 0) return std::nullopt;
  // Here and in the next loop, a glide without a vowel beside it carries the syllable itself: at
  // the start of "isla", inside "tinta", at the end of "casi".
  if (k(0) == K::glide && (n == 1 || k(1) == K::consonant)) seg[0].kind = K::vowel;
  for (size_t j = 1; j < n; ++j) {
    if (k(j) != K::glide) continue;
    if ((j < n - 1 && k(j - 1) == K::consonant && k(j + 1) == K::consonant) || (j == n - 1 && k(j - 1) == K::consonant))
      seg[j].kind = K::vowel;
  }
  // After l or r, a glide before a vowel becomes a syllable of its own if a consonant comes before
  // that l or r: "cliente" is cli-en-te, while "familia" keeps its ending as one syllable.
  for (size_t i = 1; i + 1 < n; ++i) {
    if (k(i) != K::glide || k(i + 1) != K::vowel) continue;
    const std::string& p = seg[i - 1].phone;
    if (p != "l" && p != "r" && p != "ɾ") continue;
    // i == 1 is tested first, so i - 2 can't wrap. A word-initial l or r and any trilled r also
    // split.
    if (i == 1 || k(i - 2) == K::consonant || p == "r") seg[i].kind = K::vowel;
  }
  // Of two glides in a row the second becomes the vowel: the u in "ciudad", with i left as a glide
  // before it.
  for (size_t i = 1; i < n; ++i)
    if (k(i) == K::glide && k(i - 1) == K::glide) seg[i].kind = K::vowel;

  std::vector<std::vector<size_t>> nuclei;
  bool open = false, hasVowel = false;
  for (size_t i = 0; i < n; ++i) {
    if (k(i) == K::consonant) {
      open = false;
      continue;
    }
    // A second full vowel opens a new nucleus, as in ca-os, while a glide joins the open one.
    if (!open || (k(i) == K::vowel && hasVowel)) {
      nuclei.push_back({});
      open = true;
      hasVowel = false;
    }
    nuclei.back().push_back(i);
    if (k(i) == K::vowel) hasVowel = true;
  }
  if (nuclei.empty()) return std::nullopt;
  std::vector<Syllable> syl(nuclei.size());
  for (size_t i = 0; i < nuclei.front().front(); ++i) syl[0].onset.push_back(i);
  for (size_t s = 0; s < nuclei.size(); ++s) {
    syl[s].nucleus = nuclei[s];
    const size_t from = nuclei[s].back() + 1;
    const size_t to = s + 1 < nuclei.size() ? nuclei[s + 1].front() : n;
    std::vector<size_t> cluster;
    for (size_t i = from; i < to; ++i) cluster.push_back(i);
    if (s + 1 == nuclei.size()) {
      syl[s].coda = cluster;
      continue;
    }
    // A lone consonant goes to the next syllable. Of several, the last two go if they form an
    // onset cluster, otherwise just the last: "hombre" splits as om-bre, "instante" as ins-tan-te.
    size_t toNext = cluster.size();
    if (cluster.size() >= 2)
      toNext = onsetClusters().count(seg[cluster[cluster.size() - 2]].phone + seg[cluster.back()].phone) ? 2 : 1;
    for (size_t i = 0; i < cluster.size(); ++i)
      (i + toNext < cluster.size() ? syl[s].coda : syl[s + 1].onset).push_back(cluster[i]);
  }
  return syl;
}

// The stress mark goes directly before the vowel part, after onset and prefix: "cuenta" gives
// "kwˈɛnta".
std::string phonemizeWord(std::string_view word, Stress stress) {
  const std::u32string w = u32(unicode_text::lower(unicode_text::nfc(word)));
  // Stem and ending each get primary stress: "claramente" is "klˈaɾa" plus "mˈente". The length
  // bound leaves a stem of at least two letters and keeps "mente" itself out.
  if (stress == Stress::primary && w.size() >= 7 && endsWith(w, U"mente"))
    return phonemizeWord(u8(w.substr(0, w.size() - 5)), Stress::primary) + "mˈente";
  auto segments = letterSegments(normalizeLetters(w));
  auto syllables = syllabify(segments);
  // Without a vowel the phones are joined with no stress mark.
  if (!syllables) {
    std::string out;
    for (const auto& s : segments) out += s.phone;
    return out;
  }
  const auto& syl = *syllables;
  const size_t st = stressedSyllable(w, segments, syl);
  std::string out;
  for (size_t k = 0; k < syl.size(); ++k) {
    for (size_t i : syl[k].onset) out += segments[i].phone;
    auto [prefix, vowel] = splitNucleus(syl[k].nucleus, segments);
    out += prefix;
    if (k == st) {
      if (stress == Stress::primary) out += "ˈ";
      if (stress == Stress::secondary) out += "ˌ";
      const auto& coda = syl[k].coda;
      // Stressed e becomes ɛ before an n that is followed by another consonant segment in the
      // word, so "cuenta" changes and "bien" doesn't.
      if (stress == Stress::primary && vowel == "e" && !coda.empty() && segments[coda[0]].phone == "n" &&
          (coda.size() >= 2 || (coda.size() == 1 && k + 1 < syl.size() && !syl[k + 1].onset.empty())))
        vowel = "ɛ";
    } else if (stress == Stress::primary && k % 2 == 0 && k + 1 < st) {
      // Even syllables, counted from 0, get a secondary mark unless they directly precede the
      // stressed one: "universidad", stressed on syllable 4, has marks on 0 and 2.
      out += "ˌ";
    }
    out += vowel;
    for (size_t i : syl[k].coda) out += segments[i].phone;
  }
  return out;
}

// The word must be all capitals, and accented letters rule it out because they have no letter
// name. One letter qualifies unless it is a vowel or y, two to five if none of them is: "DVD" is
// spelled out, "ONU" is read as a word.
bool isAcronym(std::string_view word) {
  const std::string lw = unicode_text::lower(word);
  if (unicode_text::upper(word) != word || lw == word) return false;
  const std::u32string l = u32(lw);
  for (char32_t c : l)
    if (!letterNames().count(c)) return false;
  if (l.size() == 1) return !isIn(l[0], U"aeiouy");
  if (l.size() <= 5) {
    for (char32_t c : l)
      if (isIn(c, kVowelLetters) || c == U'y') return false;
    return true;
  }
  return false;
}

// Primary marks in all names but the last become secondary, leaving one main stress: "DVD" gives
// "dˌeˌubedˈe".
std::string spellAcronym(std::string_view word) {
  std::vector<std::string> parts;
  for (char32_t c : u32(unicode_text::lower(word)))
    if (auto it = letterNames().find(c); it != letterNames().end())
      parts.push_back(phonemizeWord(it->second, Stress::primary));
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string p = parts[i];
    if (i + 1 < parts.size())
      for (size_t at = p.find("ˈ"); at != std::string::npos; at = p.find("ˈ", at))
        p.replace(at, std::string("ˈ").size(), "ˌ");
    out += p;
  }
  return out;
}

// A grapheme is judged by its first scalar, so combining marks stay with their letter. Whitespace,
// underscores and numeric characters end a word but leave no token, so digits are not spoken.
std::vector<Token> tokenize(std::string_view text) {
  std::vector<Token> tokens;
  std::string word;
  for (const std::string& g : unicode_text::graphemes(text)) {
    const char32_t c = utf8Scalars(g).front();
    if (u_isalpha(static_cast<UChar32>(c))) {
      word += g;
      continue;
    }
    if (!word.empty()) tokens.push_back({std::move(word), true});
    // A moved-from string has unspecified content, so it is cleared before being filled again.
    word.clear();
    const bool numeric = u_getNumericValue(static_cast<UChar32>(c)) != U_NO_NUMERIC_VALUE;
    if (u_isUWhiteSpace(static_cast<UChar32>(c)) || numeric || c == U'_') continue;
    tokens.push_back({g, false});
  }
  if (!word.empty()) tokens.push_back({std::move(word), true});
  return tokens;
}

std::string removeStressMarks(std::string_view s) {
  std::string out;
  for (char32_t c : utf8Scalars(s))
    if (!isStressMark(c)) appendUtf8(out, c);
  return out;
}

// previous is the sound before this string, empty after a pause. With firstOnly just the first
// sound is adapted and the rest copied, which is how phonemize treats lexicon entries.
std::string applyAllophones(std::string_view phonemes, std::optional<char32_t> previous, bool firstOnly) {
  const std::u32string s = u32(phonemes);
  std::u32string out;
  std::optional<char32_t> prev = previous;
  bool handled = false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char32_t c = s[i];
    if (isStressMark(c)) {
      out += c;
      continue;
    }
    if (firstOnly && handled) {
      out += c;
      continue;
    }
    handled = true;
    std::optional<char32_t> next;
    // Stress marks don't separate neighbours, so the next sound is looked for past them.
    for (size_t j = i + 1; j < s.size(); ++j)
      if (!isStressMark(s[j])) {
        next = s[j];
        break;
      }
    // soft is true after a pause or a nasal, where b, d and ɡ stay as they are. Elsewhere d and ɡ
    // change only before a vowel or ɾ, l, w, j, r, so "nada" gets ð and "verdad" keeps its last d;
    // b changes everywhere except before t.
    const bool soft = !prev || isNasal(*prev);
    const bool voicedContext = next && !soft && (isVowelPhone(*next) || isIn(*next, U"ɾlwjr"));
    std::u32string r(1, c);
    if (c == U'b' && !soft && next != U't') r = U"β";
    else if (c == U'd' && voicedContext) r = U"ð";
    else if (c == U'ɡ' && voicedContext) r = U"ɣ";
    else if (c == U'n' && next && (*next == U'b' || *next == U'p' || *next == U'f')) r = U"m";
    else if (c == U'n' && next && (*next == U'ɡ' || *next == U'x')) r = U"ŋ";
    else if (c == U'p' && next == U't') r = U"pː";
    out += r;
    prev = r.back();
  }
  return u8(out);
}

namespace {

// Closing marks remove the space before them and opening marks add none after. Outer blanks are
// trimmed, and no pieces give an empty string.
std::string joinPieces(const std::vector<std::pair<bool, std::string>>& pieces) {
  std::string out;
  for (const auto& [isWord, text] : pieces) {
    if (isWord) {
      out += text + " ";
    } else if (closingPunctuation().count(text)) {
      while (!out.empty() && out.back() == ' ') out.pop_back();
      out += text + " ";
    } else if (openingPunctuation().count(text)) {
      out += text;
    } else {
      out += text + " ";
    }
  }
  const auto a = out.find_first_not_of(" \t");
  if (a == std::string::npos) return {};
  const auto b = out.find_last_not_of(" \t");
  return out.substr(a, b - a + 1);
}

}  // namespace

std::string phonemize(std::string_view input, const KokoroLexicon& lexicon) {
  std::string text = unicode_text::nfc(input);
  const auto replaceAll = [&](const std::string& from, const std::string& to) {
    // Searching on from the end of the inserted text keeps a replacement from being scanned again.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  };
  replaceAll("«", "“");
  replaceAll("»", "”");
  replaceAll("'", " ");
  const auto tokens = tokenize(text);

  std::vector<std::pair<bool, std::string>> pieces;
  std::optional<char32_t> context;
  for (size_t t = 0; t < tokens.size(); ++t) {
    const Token& tok = tokens[t];
    if (!tok.isWord) {
      pieces.emplace_back(false, tok.text);
      // After a pause the next word starts with an unchanged b, d or ɡ. Other tokens leave the
      // context in place.
      if (boundaryPunctuation().count(tok.text)) context.reset();
      continue;
    }
    const std::string lw = unicode_text::lower(tok.text);
    Stress stress = unstressedWords().count(lw)        ? Stress::none
                    : secondaryStressWords().count(lw) ? Stress::secondary
                                                       : Stress::primary;
    // The end of the text counts as a full stop, so a closing "de" gets primary stress.
    const std::string nextText = t + 1 < tokens.size() ? tokens[t + 1].text : ".";
    if (stress != Stress::primary && boundaryPunctuation().count(nextText)) stress = Stress::primary;
    std::string phonemes;
    bool fromLexicon = false;
    // The order sets the priority. The lexicon is asked only for words with primary stress; weak
    // ones go on to the fixed "y" or the rules.
    if (isAcronym(tok.text)) {
      phonemes = spellAcronym(lw);
    } else if (auto entry = stress == Stress::primary ? lexicon.lookup(lw) : std::nullopt) {
      phonemes = *entry;
      fromLexicon = true;
    } else if (lw == "y") {
      phonemes = "i";
    } else {
      phonemes = phonemizeWord(lw, stress);
    }
    const std::string adjusted = applyAllophones(phonemes, context, fromLexicon);
    const std::u32string bare = u32(removeStressMarks(adjusted));
    // The earlier word was written before its right neighbour was known, so its last sound is
    // corrected now: "un beso" turns "un" into "um". A token in between, even ¿, prevents this
    // because the last piece is then no word.
    if (context && !pieces.empty() && pieces.back().first && !bare.empty()) {
      std::u32string last = u32(pieces.back().second);
      const char32_t f = bare.front();
      if (!last.empty()) {
        if (last.back() == U'n' && (f == U'p' || f == U'b')) last.back() = U'm';
        else if (last.back() == U'n' && (f == U'ɡ' || f == U'x')) last.back() = U'ŋ';
        else if (last.back() == U'd' && isIn(f, U"aeiou")) last.back() = U'ð';
        pieces.back().second = u8(last);
      }
    }
    pieces.emplace_back(true, adjusted);
    // A word that yields no sounds leaves the earlier context standing.
    if (!bare.empty()) context = bare.back();
  }
  return joinPieces(pieces);
}

}  // namespace sonvexa::tts::SpanishG2P
