#include "dictionary/spelling_corrections.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <bit>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "dictionary/internal/unicode_text.h"
#include "dictionary/word_range_spelling.h"
#include "text/word_similarity.h"

namespace dorvu::SpellingCorrections {

namespace ut = dorvu::dictionary::text;
using ReplacementEngine::PassResult;

namespace {

bool isLetterOrNumber(char32_t c) {
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}
bool isUpper(char32_t c) { return u_isUUppercase(static_cast<UChar32>(c)); }
bool isLower(char32_t c) { return u_isULowercase(static_cast<UChar32>(c)); }

std::u32string toU32(std::string_view s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) out += ut::nextCodePoint(s, i);
  return out;
}

std::string toU8(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) ut::appendUtf8(out, c);
  return out;
}

struct Token {
  size_t start, end;  // byte range
  std::string text;
  bool joined = false;  // only white space (or nothing) since the previous token
};

// Tokens begin and end with a letter or digit and may hold the given marks inside.
std::vector<Token> tokens(const std::string& s, std::u32string_view innerMarks) {
  std::vector<Token> out;
  size_t i = 0;
  while (i < s.size()) {
    size_t at = i;
    char32_t c = ut::nextCodePoint(s, i);
    if (!isLetterOrNumber(c)) continue;
    size_t lastGood = i;  // end of the last letter or digit
    size_t j = i;
    while (j < s.size()) {
      size_t k = j;
      char32_t d = ut::nextCodePoint(s, k);
      if (isLetterOrNumber(d)) {
        lastGood = k;
      } else if (innerMarks.find(d) == std::u32string_view::npos) {
        break;
      }
      j = k;
    }
    Token t{at, lastGood, s.substr(at, lastGood - at), false};
    if (!out.empty()) {
      bool white = true;
      const std::string gap = s.substr(out.back().end, at - out.back().end);
      for (size_t g = 0; g < gap.size() && white;) white = ut::isWhite(ut::nextCodePoint(gap, g));
      t.joined = white;
    }
    out.push_back(std::move(t));
    i = lastGood;
  }
  return out;
}

bool joinedRun(const std::vector<Token>& t, size_t from, size_t to) {
  for (size_t k = from + 1; k < to; ++k)
    if (!t[k].joined) return false;
  return true;
}

std::string compactKey(std::string_view s) {
  std::string out;
  const std::string lower = ut::lower(s);
  for (size_t i = 0; i < lower.size();) {
    char32_t c = ut::nextCodePoint(lower, i);
    if (isLetterOrNumber(c)) ut::appendUtf8(out, c);
  }
  return out;
}

std::u32string soundLetters(std::string_view s) {
  std::u32string out;
  for (char32_t c : toU32(text::SoundAlikeKeys::key(s)))
    if (isLetterOrNumber(c)) out += c;
  return out;
}

// The letters a text holds, each as one of 64 bits; letters that share a bit look alike here, so
// a letter whose bit one text lacks is surely missing from it.
uint64_t letterMask(std::u32string_view s) {
  uint64_t mask = 0;
  for (char32_t c : s) mask |= uint64_t(1) << (c & 63);
  return mask;
}

std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  for (size_t i = 0; i < s.size();) {
    size_t at = i;
    char32_t c = ut::nextCodePoint(s, i);
    if (u_isUWhiteSpace(static_cast<UChar32>(c))) {
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.append(s.substr(at, i - at));
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

std::string writtenForm(const DictionaryEntry& e) {
  return ut::trimWhite(e.replacement && !e.replacement->empty() ? *e.replacement : e.term);
}

std::vector<const DictionaryEntry*> spellingEntries(const std::vector<DictionaryEntry>& entries,
                                                    const std::string& language) {
  std::vector<const DictionaryEntry*> out;
  for (const auto& e : entries)
    if (e.enabled && e.effectivePurpose() == DictionaryEntry::Purpose::Spelling &&
        (!e.language || *e.language == language))
      out.push_back(&e);
  return out;
}

// A capital that only marks a sentence start is not a misspelling of a lower-case form.
bool capitalAtSentenceStart(const std::string& text, size_t start, const std::string& matched,
                            const std::string& written) {
  auto m = toU32(matched), w = toU32(written);
  if (m.empty() || w.empty() || m.substr(1) != w.substr(1)) return false;
  return isUpper(m[0]) && isLower(w[0]) && isSentenceStart(text, start);
}

struct Edit {
  size_t start, end;
  std::string text;
};

PassResult applyEdits(const std::string& input, std::vector<Edit> edits, std::set<Uuid> used) {
  if (edits.empty()) return {input, {}};
  std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.start < b.start; });
  // The steps never give two edits over one token, so the text can be written in one pass
  // from the front; replacing in place from the back would move the tail once per edit.
  bool apart = true;
  for (size_t i = 1; i < edits.size() && apart; ++i) apart = edits[i - 1].end <= edits[i].start;
  std::string out;
  if (apart) {
    out.reserve(input.size());
    size_t at = 0;
    for (const auto& e : edits) {
      out.append(input, at, e.start - at);
      out += e.text;
      at = e.end;
    }
    out.append(input, at, std::string::npos);
  } else {
    std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.start > b.start; });
    out = input;
    for (const auto& e : edits) out.replace(e.start, e.end - e.start, e.text);
  }
  return {std::move(out), std::move(used)};
}

bool spelledCorrectly(const Lexicon& lexicon, const std::string& word, const std::string& language) {
  if (!lexicon) return false;
  auto v = lexicon(ut::lower(word), language);
  return v.value_or(false);
}

}  // namespace

bool isSentenceStart(const std::string& text, size_t position) {
  size_t i = std::min(position, text.size());
  while (i > 0) {
    if (text[i - 1] == '\t' || text[i - 1] == ' ') {
      --i;
      continue;
    }
    if (i >= 2 && static_cast<unsigned char>(text[i - 2]) == 0xC2 && static_cast<unsigned char>(text[i - 1]) == 0xA0) {
      i -= 2;
      continue;
    }
    const char c = text[i - 1];
    if (c == '.' || c == '!' || c == '?' || c == ':' || c == '\n') return true;
    return i >= 3 && text.compare(i - 3, 3, "\xE2\x80\xA6") == 0;
  }
  return true;
}

PassResult correctSpokenPhrases(const std::string& input, const std::string& language,
                                const std::vector<DictionaryEntry>& entries) {
  struct Target {
    Uuid id;
    std::vector<std::string> parts;
    std::string key;
    size_t length;
  };
  std::vector<Target> targets;
  for (const auto* e : spellingEntries(entries, language)) {
    auto parts = words(writtenForm(*e));
    if (parts.size() < 2) continue;
    std::string joined, spaced;
    for (size_t i = 0; i < parts.size(); ++i) {
      joined += parts[i];
      spaced += (i ? " " : "") + parts[i];
    }
    targets.push_back({e->id, parts, text::SoundAlikeKeys::key(spaced), ut::characterCount(joined)});
  }
  if (targets.empty()) return {input, {}};
  std::stable_sort(targets.begin(), targets.end(),
                   [](const Target& a, const Target& b) { return a.length > b.length; });
  auto toks = tokens(input, U"'\u2019.-");
  std::vector<std::string> keys;
  for (const auto& t : toks) keys.push_back(text::SoundAlikeKeys::key(t.text));
  // The positions of each token key, so that a target visits only the tokens its first word
  // can stand on, not the whole text.
  std::unordered_map<std::string_view, std::vector<size_t>> positions;
  for (size_t p = 0; p < keys.size(); ++p) positions[keys[p]].push_back(p);
  std::vector<bool> used(toks.size(), false);
  std::vector<Edit> edits;
  std::set<Uuid> ids;
  for (const auto& target : targets) {
    const size_t n = target.parts.size();
    if (toks.size() < n) continue;
    const std::string lead = text::SoundAlikeKeys::key(target.parts[0]);
    const auto at = positions.find(lead);
    if (at == positions.end()) continue;
    size_t next = 0;  // a match takes its tokens: the next run starts after them
    for (size_t p : at->second) {
      if (p < next) continue;
      if (p + n > toks.size()) break;
      bool fits = joinedRun(toks, p, p + n);
      std::string runKey;
      for (size_t k = p; fits && k < p + n; ++k) {
        if (used[k]) fits = false;
        runKey += (k > p ? " " : "") + keys[k];
      }
      if (!fits || runKey != target.key) continue;
      for (size_t k = p; k < p + n; ++k) used[k] = true;
      bool same = true;
      std::string tokenText, partText;
      for (size_t k = 0; k < n; ++k) {
        same = same && toks[p + k].text == target.parts[k];
        tokenText += (k ? " " : "") + toks[p + k].text;
        partText += (k ? " " : "") + target.parts[k];
      }
      if (!same && !capitalAtSentenceStart(input, toks[p].start, tokenText, partText)) {
        for (size_t k = 0; k < n; ++k) edits.push_back({toks[p + k].start, toks[p + k].end, target.parts[k]});
        ids.insert(target.id);
      }
      next = p + n;
    }
  }
  return applyEdits(input, std::move(edits), std::move(ids));
}

PassResult joinCompactForms(const std::string& input, const std::string& language,
                            const std::vector<DictionaryEntry>& entries, const Lexicon& lexicon) {
  struct Value {
    Uuid id;
    std::string written;
  };
  std::unordered_map<std::string, Value> table;
  auto store = [&](const std::string& key, const DictionaryEntry& e, const std::string& w) {
    if (ut::characterCount(key) < 2) return;
    auto it = table.find(key);
    if (it == table.end()) table.emplace(key, Value{e.id, w});
    else if (ut::characterCount(it->second.written) < ut::characterCount(w)) it->second = Value{e.id, w};
  };
  for (const auto* e : spellingEntries(entries, language)) {
    const std::string w = writtenForm(*e);
    store(compactKey(w), *e, w);
    if (w.find('&') != std::string::npos) {
      for (const std::string& word : {text::andWord(language), std::string("and")}) {
        std::string replaced;
        for (char c : w) replaced += c == '&' ? word : std::string(1, c);
        store(compactKey(replaced), *e, w);
      }
    }
  }
  if (table.empty()) return {input, {}};
  auto toks = tokens(input, U"'\u2019./&-");
  std::vector<std::string> keys;
  for (const auto& t : toks) keys.push_back(compactKey(t.text));
  std::vector<bool> used(toks.size(), false);
  std::vector<Edit> edits;
  std::set<Uuid> ids;
  // No run whose joined key is longer than every key of the table can be found in it.
  size_t longestKey = 0;
  for (const auto& [key, value] : table) longestKey = std::max(longestKey, key.size());
  for (size_t n = std::min<size_t>(4, toks.size()); n >= 1; --n) {
    for (size_t j = 0; j + n <= toks.size(); ++j) {
      size_t length = 0;
      for (size_t k = j; k < j + n; ++k) length += keys[k].size();
      if (length > longestKey) continue;
      bool free = joinedRun(toks, j, j + n);
      std::string key;
      for (size_t k = j; free && k < j + n; ++k) {
        if (used[k]) free = false;
        key += keys[k];
      }
      if (!free) continue;
      auto it = table.find(key);
      if (it == table.end()) continue;
      for (size_t k = j; k < j + n; ++k) used[k] = true;
      const std::string span = input.substr(toks[j].start, toks[j + n - 1].end - toks[j].start);
      const std::string& w = it->second.written;
      if (span == w || capitalAtSentenceStart(input, toks[j].start, span, w)) continue;
      if (n == 1) {
        const auto t = toU32(span);
        bool lettersOnly = true, innerCapital = false;
        for (size_t k = 0; k < t.size(); ++k) {
          lettersOnly = lettersOnly && u_isalpha(static_cast<UChar32>(t[k]));
          if (k > 0 && isUpper(t[k])) innerCapital = true;
        }
        if (lettersOnly && (ut::lower(span) == ut::lower(w) || !innerCapital) &&
            spelledCorrectly(lexicon, span, language))
          continue;
      }
      edits.push_back({toks[j].start, toks[j + n - 1].end, w});
      ids.insert(it->second.id);
    }
    if (n == 1) break;
  }
  return applyEdits(input, std::move(edits), std::move(ids));
}

PassResult correctSoundAlikes(const std::string& input, const std::string& language,
                              const std::vector<DictionaryEntry>& entries, const Lexicon& lexicon) {
  struct Value {
    Uuid id;
    std::string written;
    size_t words;
  };
  std::map<std::u32string, std::optional<Value>> table;
  std::unordered_set<std::string> writtenForms;
  for (const auto* e : spellingEntries(entries, language)) {
    const std::string w = writtenForm(*e);
    const std::u32string k = soundLetters(w);
    if (k.size() < 3) continue;
    writtenForms.insert(ut::lower(w));
    auto it = table.find(k);
    if (it == table.end()) table.emplace(k, Value{e->id, w, words(w).size()});
    else if (it->second && it->second->written != w) it->second.reset();  // ambiguous for good
  }
  struct Target {
    std::u32string key;
    Value value;
  };
  std::vector<Target> targets;
  for (const auto& [k, v] : table)
    if (v) targets.push_back({k, *v});
  if (targets.empty()) return {input, {}};
  std::stable_sort(targets.begin(), targets.end(), [](const Target& a, const Target& b) {
    if (a.key.size() != b.key.size()) return a.key.size() > b.key.size();
    return toU8(a.key) < toU8(b.key);
  });

  auto toks = tokens(input, U"'\u2019./&-");
  const size_t count = toks.size();
  std::vector<std::string> lower(count);
  std::vector<std::u32string> letters(count);
  std::unordered_map<std::string_view, std::pair<std::string, std::u32string>> seen;
  std::vector<size_t> running(count + 1, 0);
  std::u32string allLetters;  // every token's sound letters in a row: a run is a slice of it
  std::vector<uint64_t> masks(count);
  for (size_t i = 0; i < count; ++i) {
    // Words come again and again: each is lowered and keyed once per call.
    auto [known, fresh] = seen.try_emplace(toks[i].text);
    if (fresh) known->second = {ut::lower(toks[i].text), soundLetters(toks[i].text)};
    lower[i] = known->second.first;
    letters[i] = known->second.second;
    running[i + 1] = running[i] + letters[i].size();
    allLetters += letters[i];
    masks[i] = letterMask(letters[i]);
  }
  std::unordered_set<std::string> firstWords;
  for (const auto& w : writtenForms)
    if (auto ws = words(w); !ws.empty()) firstWords.insert(ws[0]);
  // Per start position, the furthest end of an exact span that begins there or before: a run
  // [s, e) lies inside one exactly when that end reaches e.
  std::vector<size_t> exactReach(count, 0);
  for (size_t l = 0; l < count; ++l) {
    if (l > 0) exactReach[l] = exactReach[l - 1];
    if (!firstWords.contains(lower[l])) continue;
    for (size_t m = 1; m <= std::min<size_t>(5, count - l); ++m) {
      if (!joinedRun(toks, l, l + m)) continue;
      if (writtenForms.contains(ut::lower(input.substr(toks[l].start, toks[l + m - 1].end - toks[l].start))))
        exactReach[l] = std::max(exactReach[l], l + m);
    }
  }
  // A run within `limit` edits of a key holds one of `limit` + 1 pieces of the key unchanged,
  // shifted by at most `limit` letters: the places of the pieces in the text give the only
  // starts worth trying, where the first letters also agree.
  std::vector<int32_t> tokenAt(allLetters.size() + 1, -1);  // the token whose letters begin there
  for (size_t i = count; i-- > 0;)
    if (!letters[i].empty()) tokenAt[running[i]] = static_cast<int32_t>(i);
  auto pieces = [](size_t keyLen, size_t limit) {
    std::vector<std::pair<size_t, size_t>> out;  // start and end in the key
    for (size_t i = 0; i <= limit; ++i) out.emplace_back(i * keyLen / (limit + 1), (i + 1) * keyLen / (limit + 1));
    return out;
  };
  // The places of every piece in the text, found with a rolling hash per piece length.
  constexpr uint64_t kBase = 0x100000001B3ULL;
  auto hashOf = [](std::u32string_view s) {
    uint64_t h = 0;
    for (char32_t c : s) h = h * kBase + c;
    return h;
  };
  std::map<size_t, std::unordered_map<uint64_t, std::vector<uint32_t>>> piecePlaces;  // by length, by hash
  for (const auto& target : targets)
    for (const auto& [from, to] : pieces(target.key.size(), target.key.size() <= 5 ? 0 : target.key.size() / 5))
      piecePlaces[to - from].try_emplace(hashOf(std::u32string_view(target.key).substr(from, to - from)));
  for (auto& [length, places] : piecePlaces) {
    if (allLetters.size() < length) continue;
    // A bit per hash's top bits: most places hold no piece and are passed over at one look.
    std::vector<uint64_t> maybe(size_t(1) << 14, 0);
    for (const auto& [h, list] : places) maybe[h >> 50] |= uint64_t(1) << ((h >> 44) & 63);
    uint64_t top = 1;  // kBase to the power length - 1
    for (size_t i = 1; i < length; ++i) top *= kBase;
    uint64_t h = hashOf(std::u32string_view(allLetters).substr(0, length));
    for (size_t o = 0;; ++o) {
      if ((maybe[h >> 50] >> ((h >> 44) & 63)) & 1)
        if (auto it = places.find(h); it != places.end()) it->second.push_back(static_cast<uint32_t>(o));
      if (o + length >= allLetters.size()) break;
      h = (h - allLetters[o] * top) * kBase + allLetters[o + length];
    }
  }
  auto startsFor = [&](const std::u32string& key, size_t limit) {
    std::vector<size_t> out;
    for (const auto& [from, to] : pieces(key.size(), limit)) {
      const std::u32string_view piece = std::u32string_view(key).substr(from, to - from);
      // A place whose hash only collides adds a start that the distance then rules out.
      for (uint32_t o : piecePlaces[piece.size()][hashOf(piece)]) {
        for (size_t shift = 0; shift <= 2 * limit; ++shift) {
          // The piece stands `from` + `shift` - `limit` letters into the run.
          if (from + shift < limit || o + limit < from + shift) continue;
          // A token that begins there begins with the letter there: ask the table only then.
          const size_t at = o + limit - from - shift;
          if (at >= allLetters.size() || allLetters[at] != key[0]) continue;
          if (const int32_t t = tokenAt[at]; t >= 0) out.push_back(static_cast<size_t>(t));
        }
      }
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  };
  std::vector<bool> used(count, false);
  std::unordered_map<size_t, bool> shortCorrect;
  std::vector<Edit> edits;
  std::set<Uuid> ids;
  for (const auto& target : targets) {
    const size_t keyLen = target.key.size();
    const size_t limit = keyLen <= 5 ? 0 : keyLen / 5;
    const uint64_t keyMask = letterMask(target.key);
    bool lowerOnly = true;
    for (char32_t c : toU32(target.value.written)) lowerOnly = lowerOnly && !isUpper(c);
    const std::vector<size_t> starts = startsFor(target.key, limit);
    if (starts.empty()) continue;
    const size_t wordsN = target.value.words;
    const size_t maxN = std::min<size_t>(wordsN + 1, 5);
    const size_t minN = std::max<size_t>(wordsN > 0 ? wordsN - 1 : 0, 1);
    for (size_t n = maxN; n >= minN; --n) {
      if (n > count) {
        if (n == minN) break;
        continue;
      }
      for (size_t s : starts) {
        const size_t e = s + n;
        if (e > count) continue;
        const size_t total = running[e] - running[s];
        if ((total > keyLen ? total - keyLen : keyLen - total) > limit) continue;
        bool ok = joinedRun(toks, s, e);
        for (size_t k = s; ok && k < e; ++k) ok = !used[k];
        if (!ok) continue;
        if (exactReach[s] >= e) continue;
        const std::u32string_view run(allLetters.data() + running[s], total);
        // Each letter of one that the other lacks takes an edit of its own: more of them than the
        // limit allows rule the run out before the distance is worked out.
        uint64_t runMask = 0;
        for (size_t k = s; k < e; ++k) runMask |= masks[k];
        if (static_cast<size_t>(std::popcount(keyMask & ~runMask)) > limit ||
            static_cast<size_t>(std::popcount(runMask & ~keyMask)) > limit)
          continue;
        const auto d = limit == 0 ? (run == target.key ? std::optional<size_t>(0) : std::nullopt)
                                  : text::boundedEditDistance(run, target.key, limit);
        if (!d) continue;
        if (run != target.key && run.substr(0, keyLen) == target.key) continue;
        if (n == 1) {
          if (spelledCorrectly(lexicon, lower[s], language)) continue;
        } else {
          const std::u32string_view withoutFirst(allLetters.data() + running[s + 1], running[e] - running[s + 1]);
          const std::u32string_view withoutLast(allLetters.data() + running[s], running[e - 1] - running[s]);
          const std::string key8 = toU8(target.key);
          if (text::editDistance(key8, toU8(withoutFirst)) <= *d || text::editDistance(key8, toU8(withoutLast)) <= *d)
            continue;
        }
        if (n > wordsN) {
          if (wordsN == 1) {
            bool shortWord = false;
            for (size_t k = s; k < e && !shortWord; ++k) {
              auto it = shortCorrect.find(k);
              if (it == shortCorrect.end())
                it = shortCorrect.emplace(k, letters[k].size() <= 2 && spelledCorrectly(lexicon, lower[k], language))
                         .first;
              shortWord = it->second;
            }
            if (shortWord) continue;
          }
          if (lowerOnly) {
            if (allWords(lower, s, e, [&](const std::string& w) { return spelledCorrectly(lexicon, w, language); }))
              continue;
          }
        }
        for (size_t k = s; k < e; ++k) used[k] = true;
        std::string write = target.value.written;
        auto w32 = toU32(write);
        auto first = toU32(toks[s].text);
        if (!w32.empty() && isLower(w32[0]) && !first.empty() && isUpper(first[0]) &&
            isSentenceStart(input, toks[s].start)) {
          w32[0] = static_cast<char32_t>(u_toupper(static_cast<UChar32>(w32[0])));
          write = toU8(w32);
        }
        const std::string span = input.substr(toks[s].start, toks[e - 1].end - toks[s].start);
        if (span != write) {
          edits.push_back({toks[s].start, toks[e - 1].end, write});
          ids.insert(target.value.id);
        }
      }
      if (n == minN) break;
    }
  }
  return applyEdits(input, std::move(edits), std::move(ids));
}

}  // namespace dorvu::SpellingCorrections
