/*
 * Recognises a hand edit as a small word correction, finds the other places it applies to,
 * rewrites them and weighs it against the personal dictionary. from() cuts away the words both
 * texts share at either end and keeps what differs. count() and applied() both rest on matches(),
 * so the count equals the number of replacements. The dictionary checks only read the entries they
 * are given.
 */
#include "storage/transcript_correction.h"

#include <algorithm>

#include "platform/unicode_text.h"
#include "storage/transcript_words.h"

namespace dorvu {

namespace {

// Joins the half-open range [from, to); an empty range gives empty text.
std::string joined(const std::vector<std::string>& words, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) {
    if (i > from) out += ' ';
    out += words[i];
  }
  return out;
}

// Reduces a text to bare words: "e-mail,  now" becomes "email now". Punctuation is dropped, not
// turned into a space, so hyphenated parts merge.
std::string normalisedWords(std::string_view text) {
  const auto words = unicode::splitWhitespace(strippingPunctuation(text));
  return joined(words, 0, words.size());
}

// Look-arounds consume nothing, so two matches may share the one space between them. Hyphen and
// underscore count as part of a word: "art" is found in neither "smart" nor "art-house". Escaping
// makes a "." in the text match only itself.
std::string wholeWordPattern(std::string_view s) {
  return "(?<![\\p{L}\\p{N}_-])" + RegularExpression::escapedPattern(s) + "(?![\\p{L}\\p{N}_-])";
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  return unicode::lowercased(a) == unicode::lowercased(b);
}

}  // namespace

std::string strippingPunctuation(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    // decode() moves i past one character, so the bytes from at to i are copied unchanged.
    const size_t at = i;
    if (!unicode::isPunctuation(unicode::decode(text, i))) out.append(text.substr(at, i - at));
  }
  return out;
}

// From "a whole sale offer" to "a wholesale offer", one word is shared at each end, which leaves
// "whole sale" as heard and "wholesale" as written.
std::optional<TranscriptCorrection> TranscriptCorrection::from(std::string_view before, std::string_view after) {
  const auto a = unicode::splitWhitespace(before), b = unicode::splitWhitespace(after);
  const size_t shorter = std::min(a.size(), b.size());
  size_t prefix = 0;
  while (prefix < shorter && a[prefix] == b[prefix]) ++prefix;
  // The suffix must not reach into the prefix. From "very good" to "very very good" the prefix is
  // 1; an unbounded suffix would reach 2, and the unsigned subtraction below would wrap.
  size_t suffix = 0;
  while (suffix < shorter - prefix && a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix]) ++suffix;
  const size_t changedA = a.size() - prefix - suffix, changedB = b.size() - prefix - suffix;
  // A pure insertion or deletion leaves one side with no words, so it is no correction.
  if (changedA < 1 || changedA > 3 || changedB < 1 || changedB > 3) return std::nullopt;
  auto edge = [](char32_t c) { return unicode::isPunctuation(c) || unicode::isSymbol(c); };
  // Only the ends are trimmed: "(re-use)," becomes "re-use" with its hyphen intact.
  TranscriptCorrection c{unicode::trimIf(joined(a, prefix, a.size() - suffix), edge),
                         unicode::trimIf(joined(b, prefix, b.size() - suffix), edge)};
  if (c.heard.empty() || c.written.empty() || c.heard == c.written) return std::nullopt;
  const std::string plainHeard = normalisedWords(c.heard), plainWritten = normalisedWords(c.written);
  if (plainHeard == plainWritten) return std::nullopt;  // only punctuation changed
  if (!equalIgnoringCase(plainHeard, plainWritten)) return c;
  // Same words but for case and punctuation: only a pure change of case counts.
  if (equalIgnoringCase(c.heard, c.written)) return c;
  // Reached when case and punctuation both changed but the letters did not, as from "e-mail" to
  // "Email".
  return std::nullopt;
}

std::vector<RegularExpression::Range> TranscriptCorrection::matches(std::string_view text) const {
  // Heard ignores case while written must match exactly, so correcting "paris" to "Paris" finds
  // "PARIS" but leaves "Paris" alone.
  const auto heardRe = cachedRegularExpression(wholeWordPattern(heard), RegularExpression::CaseInsensitive);
  const auto writtenRe = cachedRegularExpression(wholeWordPattern(written), RegularExpression::None);
  if (!heardRe || !writtenRe) return {};
  std::vector<RegularExpression::Range> already;
  for (const auto& w : writtenRe->matches(text))
    if (w.start != w.end) already.push_back(w);
  // The written form's matches follow one another without overlapping, so the first one that
  // ends after a heard match starts is the only one that can overlap it.
  std::vector<RegularExpression::Range> out;
  for (const auto& m : heardRe->matches(text)) {
    // With heard "sale" and written "whole sale", the text "whole sale and sale" has the written
    // form at 0 to 10. The heard match at 6 overlaps it and is skipped; the one at 15 is kept.
    const auto w = std::upper_bound(already.begin(), already.end(), m.start,
                                    [](size_t start, const RegularExpression::Range& r) { return start < r.end; });
    const bool overlaps = m.start != m.end && w != already.end() && w->start < m.end;
    if (!overlaps) out.push_back(m);
  }
  return out;
}

size_t TranscriptCorrection::count(const std::vector<TranscriptParagraph>& paragraphs) const {
  size_t n = 0;
  for (const auto& p : paragraphs) n += matches(p.text).size();
  return n;
}

std::vector<TranscriptParagraph> TranscriptCorrection::applied(
    const std::vector<TranscriptParagraph>& paragraphs) const {
  std::vector<TranscriptParagraph> out = paragraphs;
  for (auto& p : out) {
    const auto found = matches(p.text);
    if (found.empty()) continue;
    // One pass: replacing from the end would move the rest of the text once per match.
    std::string text;
    text.reserve(p.text.size());
    size_t from = 0;
    // Relies on matches in ascending order without overlap; their offsets refer to the old text,
    // which stays intact until the loop ends.
    for (const auto& m : found) {
      text.append(p.text, from, m.start - from);
      text += written;
      from = m.end;
    }
    text.append(p.text, from, std::string::npos);
    p.text = std::move(text);
    // Must follow the new text: the old words are fitted to it. Paragraphs without a match never
    // get here and keep their list.
    if (p.words) p.words = TranscriptWords::realigned(*p.words, p.text);
  }
  return out;
}

// Refuses a mere change of case, a heard form under four visible characters, and a written form
// that contains the heard one, such as "sale" to "wholesale".
bool TranscriptCorrection::isWorthAdding(const std::vector<DictionaryTermsView>& entries) const {
  if (equalIgnoringCase(heard, written)) return false;
  if (unicode::graphemeCount(heard) < 4) return false;
  if (unicode::lowercased(written).find(unicode::lowercased(heard)) != std::string::npos) return false;
  for (const auto& e : entries) {
    // An entry with the same replacement is no conflict. One with another replacement, or with
    // none, blocks the correction if it already claims the heard form.
    if (!e.enabled || e.replacement == written) continue;
    for (const auto& term : e.allTerms)
      if (equalIgnoringCase(term, heard)) return false;
  }
  return true;
}

bool TranscriptCorrection::isInDictionary(const std::vector<DictionaryTermsView>& entries) const {
  return std::any_of(entries.begin(), entries.end(), [&](const DictionaryTermsView& e) {
    return e.enabled && e.replacement == written &&
           std::any_of(e.allTerms.begin(), e.allTerms.end(),
                       [&](const std::string& term) { return equalIgnoringCase(term, heard); });
  });
}

// The draft's id and creation time come from its defaults, so two calls give drafts that differ.
DictionaryEntryDraft TranscriptCorrection::dictionaryEntry(const std::optional<std::string>& language) const {
  DictionaryEntryDraft d;
  d.term = heard;
  if (!written.empty()) d.replacement = written;
  d.language = language;
  return d;
}

}  // namespace dorvu
