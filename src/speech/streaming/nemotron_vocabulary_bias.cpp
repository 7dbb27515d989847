/*
 * Nudges token choice towards custom vocabulary by adding a bonus to the logits of tokens that
 * start or continue a listed term. Terms and vocabulary pieces are brought to the same normalised
 * spelling, and the terms go into a trie. As tokens are reported through advance(), a bounded tail
 * of recent text is kept; matching its endings against the trie shows which terms are under way
 * and what may come next. biasedArgmax() reads those candidates but does not advance the state, so
 * the caller must report the token it accepts, and call reset() to forget the context.
 */
#include "speech/streaming/nemotron_vocabulary_bias.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>

namespace sonvexa::streaming {
namespace {

// U+2581, the mark SentencePiece vocabularies put where a word begins.
constexpr char32_t kWordStart = 0x2581;

std::u16string toUtf16(const std::string& s) {
  std::u16string out;
  std::int32_t i = 0;
  const auto n = static_cast<std::int32_t>(s.size());
  while (i < n) {
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data()), i, n, c);
    // Malformed UTF-8 becomes the replacement character, so bad input shortens no string and
    // raises no error.
    if (c < 0) c = 0xFFFD;
    if (c > 0xFFFF) {
      out.push_back(static_cast<char16_t>(U16_LEAD(c)));
      out.push_back(static_cast<char16_t>(U16_TRAIL(c)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

// Lower-cased (root locale), then composed.
std::u32string normalise(const std::string& text) {
  const std::u16string in = toUtf16(text);
  UErrorCode status = U_ZERO_ERROR;
  // Lower-casing and composing can lengthen text, hence the generous buffers here and below, which
  // are cut to the real length afterwards.
  std::u16string lowered(in.size() * 3 + 4, u'\0');
  const std::int32_t n =
      u_strToLower(reinterpret_cast<UChar*>(lowered.data()), static_cast<std::int32_t>(lowered.size()),
                   reinterpret_cast<const UChar*>(in.data()), static_cast<std::int32_t>(in.size()), "", &status);
  if (U_FAILURE(status)) lowered = in;
  else lowered.resize(static_cast<std::size_t>(n));
  // ICU calls return at once when handed a failed status, so a lower-casing failure has to be
  // cleared before normalising.
  status = U_ZERO_ERROR;
  const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
  std::u16string composed(lowered.size() * 3 + 4, u'\0');
  if (U_SUCCESS(status)) {
    const std::int32_t m = unorm2_normalize(
        nfc, reinterpret_cast<const UChar*>(lowered.data()), static_cast<std::int32_t>(lowered.size()),
        reinterpret_cast<UChar*>(composed.data()), static_cast<std::int32_t>(composed.size()), &status);
    if (U_SUCCESS(status)) composed.resize(static_cast<std::size_t>(m));
  }
  // Each step falls back to its input, so the worst case is text left less normalised, never lost.
  if (U_FAILURE(status)) composed = lowered;
  std::u32string out;
  for (std::size_t i = 0; i < composed.size();) {
    UChar32 c = 0;
    U16_NEXT(composed.data(), i, composed.size(), c);
    out.push_back(static_cast<char32_t>(c));
  }
  return out;
}

bool isCJK(char32_t c) {
  // Kana, CJK ideographs with extension A, Hangul syllables and compatibility ideographs.
  // Ideographs above U+FFFF are not included.
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF);
}

// Grapheme clusters that are not white space.
std::size_t visibleCharacters(const std::string& text) {
  const std::u16string s = toUtf16(text);
  UErrorCode status = U_ZERO_ERROR;
  UBreakIterator* it = ubrk_open(UBRK_CHARACTER, "", reinterpret_cast<const UChar*>(s.data()),
                                 static_cast<std::int32_t>(s.size()), &status);
  std::size_t count = 0;
  // A count of zero makes surfaceForms() drop the form.
  if (U_FAILURE(status)) return 0;
  std::int32_t start = ubrk_first(it);
  for (std::int32_t end = ubrk_next(it); end != UBRK_DONE; start = end, end = ubrk_next(it)) {
    UChar32 c = 0;
    std::int32_t i = start;
    // The first code point decides for its whole cluster, so a letter with a combining accent
    // counts once.
    U16_NEXT(s.data(), i, end, c);
    if (!u_isUWhiteSpace(c)) ++count;
  }
  ubrk_close(it);
  return count;
}

}  // namespace

bool NemotronVocabularyBias::containsCJK(const std::string& text) {
  for (char32_t c : normalise(text))
    if (isCJK(c)) return true;
  return false;
}

// Spells a term the way pieces spell it: "New York" becomes "▁new▁york". Runs of white space yield
// a single mark, and leading or trailing blanks add none. A form that begins with a CJK character
// gets no marks at all, even after inner blanks.
std::vector<char32_t> NemotronVocabularyBias::pieceForm(const std::string& form) {
  const std::u32string n = normalise(form);
  std::vector<char32_t> out;
  const bool cjkStart = !n.empty() && isCJK(n.front());
  bool atWordStart = true;
  for (char32_t c : n) {
    if (u_isUWhiteSpace(static_cast<UChar32>(c))) {
      atWordStart = true;
      continue;
    }
    if (atWordStart && !cjkStart) out.push_back(kWordStart);
    atWordStart = false;
    out.push_back(c);
  }
  return out;
}

std::pair<std::vector<std::string>, float> NemotronVocabularyBias::surfaceForms(
    const vocabulary::CustomVocabularyTerm& term, float defaultBoost) {
  const auto& w = term.weight();
  // A larger weight is a rescoring value, not a logit bonus.
  const float boost = (w && !std::isnan(*w) && *w <= kMaxWeightAsBoost) ? *w : defaultBoost;
  // A weight of zero or below switches the term off, whereas a NaN weight has already been
  // replaced by the default.
  if (!(boost > 0)) return {{}, boost};
  std::vector<std::string> candidates{term.text()};
  if (term.aliases()) candidates.insert(candidates.end(), term.aliases()->begin(), term.aliases()->end());
  std::vector<std::string> forms;
  for (const auto& c : candidates) {
    // Very short forms would match too much ordinary speech: "AI" is dropped, while "東京" is long
    // enough.
    const std::size_t needed = containsCJK(c) ? 2 : 3;
    if (visibleCharacters(c) >= needed) forms.push_back(c);
  }
  return {forms, boost};
}

std::optional<NemotronVocabularyBias> NemotronVocabularyBias::make(
    const std::vector<vocabulary::CustomVocabularyTerm>& terms, const std::map<std::int64_t, std::string>& vocabulary,
    float defaultBoost) {
  NemotronVocabularyBias b;
  for (const auto& term : terms) {
    auto [forms, boost] = surfaceForms(term, defaultBoost);
    for (const auto& f : forms) {
      b.m_entries.push_back({pieceForm(f), boost});
      // No match can be longer than the longest form, so this bounds the text advance() has to
      // remember.
      b.m_tailCap = std::max(b.m_tailCap, b.m_entries.back().pieceForm.size());
    }
  }
  if (b.m_entries.empty()) return std::nullopt;
  for (const auto& [id, piece] : vocabulary) {
    // Bracketed control pieces are left out of both maps, so they are never boosted and never
    // disturb the tail.
    if (piece.size() >= 2 && piece.front() == '<' && piece.back() == '>') continue;
    std::u32string key = normalise(piece);
    // Pieces that differ only in case share a key, so "The" and "the" are both boosted.
    b.m_idsByPiece[key].push_back(id);
    b.m_pieceById[id] = std::move(key);
  }
  for (std::size_t e = 0; e < b.m_entries.size(); ++e) {
    TrieNode* node = b.m_root.get();
    for (char32_t c : b.m_entries[e].pieceForm) {
      auto& child = node->children[c];
      if (!child) child = std::make_unique<TrieNode>();
      node = child.get();
      // Each node lists the entries that begin with the path to it, so reaching a node gives all
      // terms still possible without a further search.
      node->entryIndices.push_back(e);
    }
  }
  // Must follow the filling of m_idsByPiece, which addCandidates() searches.
  for (const auto& e : b.m_entries) b.addCandidates(e.pieceForm, 0, e.boost, b.m_freshStart);
  return b;
}

// Adds the pieces that spell the form onward from offset, at every length: "tron" left over offers
// "t", "tr", "tro" and "tron" where the vocabulary has them. A form already complete adds nothing.
void NemotronVocabularyBias::addCandidates(const std::vector<char32_t>& form, std::size_t offset, float boost,
                                           std::map<std::int64_t, float>& into) const {
  if (offset >= form.size()) return;
  std::u32string s;
  std::size_t letters = 0;
  for (std::size_t i = offset; i < form.size(); ++i) {
    s.push_back(form[i]);
    if (form[i] != kWordStart) ++letters;
    if (s.size() == 1 && s[0] == kWordStart) continue;
    auto it = m_idsByPiece.find(s);
    if (it == m_idsByPiece.end()) continue;
    // A one-letter word start would boost far too many words.
    if (offset == 0 && form[0] == kWordStart && letters < 2) continue;
    for (std::int64_t id : it->second) {
      auto [slot, inserted] = into.try_emplace(id, boost);
      // When several terms propose the same token, the largest boost counts; boosts are not
      // summed.
      if (!inserted && slot->second < boost) slot->second = boost;
    }
  }
}

void NemotronVocabularyBias::advance(std::int64_t tokenId) {
  auto it = m_pieceById.find(tokenId);
  if (it == m_pieceById.end()) return;
  m_tail.insert(m_tail.end(), it->second.begin(), it->second.end());
  // Keeps the newest m_tailCap characters, dropping from the front.
  if (m_tail.size() > m_tailCap) m_tail.erase(m_tail.begin(), m_tail.end() - static_cast<std::ptrdiff_t>(m_tailCap));
  m_cached.reset();
}

void NemotronVocabularyBias::reset() {
  m_tail.clear();
  m_cached.reset();
}

const std::vector<NemotronVocabularyBias::Candidate>& NemotronVocabularyBias::currentCandidates() {
  // The list is rebuilt only after advance() or reset() has cleared it; the returned reference
  // refers to this cache, so it must not be kept across those calls.
  if (m_cached) return *m_cached;
  std::map<std::int64_t, float> map = m_freshStart;
  const std::size_t n = m_tail.size();
  // Tries each ending of the tail. After "▁the▁nemo", the ending "▁nemo" follows the trie into
  // "▁nemotron", and n - i = 5 is the offset where "tron" starts. An ending that leaves the trie
  // proposes nothing.
  for (std::size_t i = n - std::min(m_tailCap, n); i < n; ++i) {
    const TrieNode* node = m_root.get();
    for (std::size_t k = i; k < n && node; ++k) {
      auto it = node->children.find(m_tail[k]);
      node = it == node->children.end() ? nullptr : it->second.get();
    }
    if (!node) continue;
    for (std::size_t e : node->entryIndices) addCandidates(m_entries[e].pieceForm, n - i, m_entries[e].boost, map);
  }
  std::vector<Candidate> list;
  list.reserve(map.size());
  for (const auto& [id, boost] : map) list.push_back({id, boost});
  m_cached = std::move(list);
  return *m_cached;
}

std::int64_t biasedArgmax(const float* logits, std::int64_t count, NemotronVocabularyBias* bias,
                          const std::function<void(std::int64_t, std::int64_t)>& flip) {
  // An empty logit row yields index 0 without calling flip.
  if (count <= 0) return 0;
  std::int64_t best = 0;
  for (std::int64_t i = 1; i < count; ++i)
    if (logits[i] > logits[best]) best = i;
  if (!bias) return best;
  const auto& candidates = bias->currentCandidates();
  std::int64_t winner = best;
  float score = logits[best];
  for (const auto& c : candidates) {
    // Vocabulary ids may lie outside this logit row and must not index it.
    if (c.tokenId < 0 || c.tokenId >= count) continue;
    const float value = logits[c.tokenId] + c.boost;
    // Strictly greater, so a tie keeps the earlier choice. With logits 2.0 and 1.5, a boost of 1.0
    // on the second gives 2.5 and flips the result, while 0.5 only ties and does not.
    if (score < value) {
      winner = c.tokenId;
      score = value;
    }
  }
  if (winner != best && flip) flip(best, winner);
  return winner;
}

}  // namespace sonvexa::streaming
