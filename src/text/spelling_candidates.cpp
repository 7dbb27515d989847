/*
 * Finds words in past texts that look or sound close to a target word. Index::build splits the
 * texts with occurrences and records how often each form appears, where it was first seen and
 * whether it was capitalised inside a sentence. Then candidates compares the skeleton of each form
 * with that of the target by edit distance, drops known and everyday words, ranks the rest with
 * ordersBefore and adds a passage cut by example.
 */
#include "text/spelling_candidates.h"

#include <algorithm>
#include <set>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "platform/unicode_text.h"
#include "text/internal/unicode.h"

namespace dorvu::text::SpellingCandidates {
namespace {

namespace u = unicode;

// The second test also takes a character that isUpper rejects but that has a separate lower-case
// form and is its own upper case.
bool isUpperCase(char32_t c) { return u::isUpper(c) || (u::upper(c) == c && u::lower(c) != c); }

std::u32string trimSpacesTabs(std::u32string_view s) {
  return dorvu::unicode::trimIf(s, [](char32_t c) { return c == U' ' || c == U'\t'; });
}

std::u32string trimFully(std::u32string_view s) { return dorvu::unicode::trimIf(s, u::isWhitespace); }

// Falls back to the text as given when ICU reports a failure, so callers still get something to
// compare.
std::u32string composed(const std::string& s) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  const std::u32string s32 = u::fromUtf8(s);
  if (U_FAILURE(status)) return s32;
  const std::u16string s16 = u::toUtf16(s32);
  const icu::UnicodeString out =
      nfc->normalize(icu::UnicodeString(s16.data(), static_cast<int32_t>(s16.size())), status);
  if (U_FAILURE(status)) return s32;
  return u::fromUtf16(
      std::u16string_view(reinterpret_cast<const char16_t*>(out.getBuffer()), static_cast<size_t>(out.length())));
}

// One element per user-perceived character, composed, so that a letter with its combining mark
// equals the precomposed letter and counts once.
std::vector<std::string> characters(std::string_view s) {
  const std::vector<size_t> bounds = dorvu::unicode::graphemeBoundaries(s);
  std::vector<std::string> out;
  out.reserve(bounds.size());
  for (size_t k = 0; k + 1 < bounds.size(); ++k) {
    const std::string_view c = s.substr(bounds[k], bounds[k + 1] - bounds[k]);
    // One ASCII byte is composed already; the search visits every form, so it skips the work.
    out.push_back(c.size() == 1 && static_cast<unsigned char>(c[0]) < 0x80 ? std::string(c) : dorvu::unicode::nfc(c));
  }
  return out;
}

}  // namespace

std::vector<Occurrence> occurrences(std::string_view text) {
  std::vector<Occurrence> out;
  const std::u32string t = u::fromUtf8(text);
  bool sentenceStart = true;
  std::u32string word;
  bool wordStarts = false;
  auto emit = [&] {
    // Combining marks are left out of the count, so a single letter with a separate accent is
    // still one character and is dropped.
    const auto characters = std::count_if(word.begin(), word.end(), [](char32_t c) { return !u::extendsCharacter(c); });
    if (characters >= 2) out.push_back({u::toUtf8(word), wordStarts});
    word.clear();
  };
  for (char32_t c : t) {
    if (u::isLetter(c) || c == U'-' || c == U'\'' || (!word.empty() && u::extendsCharacter(c))) {
      // Remembered at the first character, because the first letter of the word clears
      // sentenceStart before emit runs.
      if (word.empty()) wordStarts = sentenceStart;
      word.push_back(c);
      // Only a letter uses up the sentence start: in "- Anna" the hyphen leaves it set, so "Anna"
      // still counts as starting the sentence.
      if (u::isLetter(c)) sentenceStart = false;
      continue;
    }
    emit();
    if (c == U'.' || c == U'!' || c == U'?' || c == U'\n') {
      sentenceStart = true;
    } else if (!u::isWhitespace(c)) {
      // A digit, comma or quotation mark ends the sentence start as well; whitespace leaves it as
      // it is.
      sentenceStart = false;
    }
  }
  emit();
  return out;
}

Index Index::build(std::vector<std::string> texts) {
  Index index;
  for (size_t p = 0; p < texts.size(); ++p) {
    for (const auto& o : occurrences(texts[p])) {
      ++index.counts[o.form];
      // emplace does nothing for a form already present, so the earliest text is kept.
      index.firstSeenIn.emplace(o.form, static_cast<int>(p));
      const std::u32string f = u::fromUtf8(o.form);
      // A capital at the start of a sentence says nothing about the word, so only capitals
      // elsewhere are recorded.
      if (!o.startsSentence && !f.empty() && isUpperCase(f[0])) index.midSentenceCapital.insert(o.form);
    }
  }
  // Moved only after the loop has read them; firstSeenIn holds positions in this vector.
  index.texts = std::move(texts);
  return index;
}

// Reduces a word to a rough sound key by lower-casing, folding similar vowels, dropping "h" and
// collapsing repeats. "Johanna" becomes "ioana": j turns into i, h goes and the second n is a
// repeat.
std::string skeleton(std::string_view word) {
  static const std::set<std::string> toA = {"æ", "ä", "å", "à", "á"};
  static const std::set<std::string> toO = {"ö", "ø", "ó", "ò"};
  static const std::set<std::string> toE = {"é", "è", "ë"};
  std::string out;
  std::string last;
  for (std::string c : characters(u::toUtf8(u::lower(u::fromUtf8(word))))) {
    if (toA.count(c) > 0) {
      c = "a";
    } else if (toO.count(c) > 0) {
      c = "o";
    } else if (toE.count(c) > 0) {
      c = "e";
    } else if (c == "y" || c == "j") {
      c = "i";
    }
    // Skipped without touching last, so letters on either side of an "h" still collapse: "aha"
    // gives "a".
    if (c == "h") continue;
    if (!out.empty() && last == c) continue;
    out += c;
    last = std::move(c);
  }
  return out;
}

// Levenshtein distance over user-perceived characters, keeping two rows of the table instead of
// all of it.
int editDistance(std::string_view a8, std::string_view b8) {
  const std::vector<std::string> a = characters(a8);
  const std::vector<std::string> b = characters(b8);
  if (a == b) return 0;
  if (a.empty()) return static_cast<int>(b.size());
  if (b.empty()) return static_cast<int>(a.size());
  // The distance is at least the difference in length, so the table need not be filled for words
  // this far apart.
  if ((a.size() > b.size() ? a.size() - b.size() : b.size() - a.size()) >= 3) return 3;
  std::vector<int> previous(b.size() + 1);
  std::vector<int> current(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) previous[j] = static_cast<int>(j);
  for (size_t i = 1; i <= a.size(); ++i) {
    current[0] = static_cast<int>(i);
    for (size_t j = 1; j <= b.size(); ++j) {
      current[j] = std::min({previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1), previous[j] + 1, current[j - 1] + 1});
    }
    // After the swap, previous holds the row just filled, which is why the result is read from it.
    std::swap(previous, current);
  }
  return previous[b.size()];
}

// Looks for the first sentence containing the form, ignoring case, and shortens it around the
// match.
std::string example(std::string_view form8, std::string_view text8, size_t m) {
  const std::u32string text = u::fromUtf8(text8);
  const std::u32string form = u::lower(u::fromUtf8(form8));
  std::u32string passage;
  bool found = false;
  std::u32string piece;
  // Runs one step past the end so that a last sentence without closing punctuation is tested too.
  for (size_t i = 0; i <= text.size() && !found; ++i) {
    if (i < text.size() && text[i] != U'.' && text[i] != U'!' && text[i] != U'?' && text[i] != U'\n') {
      piece.push_back(text[i]);
      continue;
    }
    if (!piece.empty() && u::lower(piece).find(form) != std::u32string::npos) {
      passage = piece;
      found = true;
    }
    piece.clear();
  }
  if (!found) passage = text;
  passage = trimFully(passage);
  if (passage.size() <= m) return u::toUtf8(passage);
  // Searched again because trimming and the fallback to the whole text change the position.
  const size_t at = form.empty() ? std::u32string::npos : u::lower(passage).find(form);
  if (at == std::u32string::npos) return u::toUtf8(passage.substr(0, m)) + "\u2026";
  const size_t half = m / 2;
  const size_t start = at > half ? at - half : 0;
  // m bounds the context, not the result: with m = 120 and a form of 6 characters at position 200,
  // the cut runs from 140 to 266, which is 126 characters plus the ellipses.
  const size_t end = std::min(passage.size(), at + form.size() + half);
  std::string out = start > 0 ? "\u2026" : "";
  out += u::toUtf8(trimSpacesTabs(std::u32string_view(passage).substr(start, end - start)));
  if (end < passage.size()) out += "\u2026";
  return out;
}

// Capitals inside a sentence come first, then higher counts; the composed text breaks ties so the
// order does not depend on how accents were stored.
bool ordersBefore(const std::string& a, const std::string& b, const Index& index) {
  const bool ca = index.midSentenceCapital.count(a) > 0;
  const bool cb = index.midSentenceCapital.count(b) > 0;
  if (ca != cb) return ca;
  const int na = index.counts.count(a) ? index.counts.at(a) : 0;
  const int nb = index.counts.count(b) ? index.counts.at(b) : 0;
  if (na != nb) return na > nb;
  return composed(a) < composed(b);
}

std::vector<Candidate> candidates(std::string_view target, const Index& index, const std::set<std::string>& known,
                                  size_t limit, const std::vector<std::string>& languages,
                                  const EverydayWordTest& isEverydayWord) {
  const std::u32string t = trimSpacesTabs(u::fromUtf8(target));
  const std::string t8 = u::toUtf8(t);
  if (dorvu::unicode::graphemeCount(t8) <= 2) return {};
  const std::string k = skeleton(t8);
  // A target made only of "h" passes the length test but has an empty skeleton, which would lie
  // close to every short form.
  if (k.empty()) return {};
  const std::string lt = dorvu::unicode::nfc(u::toUtf8(u::lower(t)));
  const bool targetCapital = isUpperCase(t[0]);
  std::vector<std::string> found;
  for (const auto& [form, count] : index.counts) {
    const std::string lf = u::toUtf8(u::lower(u::fromUtf8(form)));
    const std::string composedLf = dorvu::unicode::nfc(lf);
    // Skips the target itself in another case, and known words whether the caller stored them
    // composed or not.
    if (composedLf == lt || known.count(lf) > 0 || known.count(composedLf) > 0) continue;
    const int d = editDistance(skeleton(form), k);
    if (d > 2) continue;
    const bool capital = index.midSentenceCapital.count(form) > 0;
    // An everyday word is kept only when it and the target are both capitalised and at most one
    // edit apart, as a name can also be an ordinary word. An empty test function turns this filter
    // off.
    if (isEverydayWord && isEverydayWord(lf, languages) && !(capital && targetCapital && d <= 1)) continue;
    found.push_back(form);
  }
  std::sort(found.begin(), found.end(), [&](const auto& a, const auto& b) { return ordersBefore(a, b, index); });
  // Cut after sorting, so the limit drops the lowest ranked.
  if (found.size() > limit) found.resize(limit);
  std::vector<Candidate> out;
  for (const auto& form : found) {
    const auto seen = index.firstSeenIn.find(form);
    std::string passage;
    if (seen != index.firstSeenIn.end() && seen->second >= 0 &&
        static_cast<size_t>(seen->second) < index.texts.size()) {
      passage = example(form, index.texts[static_cast<size_t>(seen->second)], 120);
    }
    out.push_back({form, index.counts.at(form), passage});
  }
  return out;
}

}  // namespace dorvu::text::SpellingCandidates
