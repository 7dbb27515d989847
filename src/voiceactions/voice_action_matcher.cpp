/*
 * Finds the voice action that a dictated text triggers. match() cuts the text into words, turns
 * the phrases of each enabled action that has targets into Triggers, sorts these by precedence and
 * returns the first that fits. A trigger without a slot must account for the whole text, while one
 * with a slot goes to matchSlot, which cuts the spoken words out of the original text. Words are
 * compared in lower case and NFC, and byte ranges lead back from them to the text as dictated.
 */
#include "voiceactions/voice_action_matcher.h"

#include <algorithm>

#include "platform/unicode_text.h"

namespace dorvu {

namespace {

// Hyphens and underscores join, so "e-mail" is one word, while an apostrophe splits "what's" into
// "what" and "s". A hyphen standing alone counts as a word too.
bool isWordCharacter(char32_t c) { return unicode::isLetterMarkOrNumber(c) || c == U'-' || c == U'_'; }

bool isSlotSeparator(char32_t c) {
  return c == U',' || c == U'.' || c == U':' || c == U';' || c == U'-' || c == U'\u2013' || c == U'\u2014';
}

// Words compare as canonically equivalent text.
std::string comparable(std::string_view word) { return unicode::nfc(unicode::lowercased(word)); }

// Only normalises: Trigger::of has lower-cased these words already.
std::vector<std::string> comparableWords(const std::vector<std::string>& words) {
  std::vector<std::string> out;
  out.reserve(words.size());
  for (const auto& w : words) out.push_back(unicode::nfc(w));
  return out;
}

bool sameWords(const std::vector<std::string>& words, size_t at, const std::vector<std::string>& pattern) {
  if (at + pattern.size() > words.size()) return false;
  return std::equal(pattern.begin(), pattern.end(), words.begin() + long(at));
}

// The code point that ends just before byte `end`.
std::pair<char32_t, size_t> lastCodePoint(std::string_view s, size_t end) {
  // `end` must be at least 1. The loop steps back over UTF-8 continuation bytes to the byte that
  // starts the code point.
  size_t start = end - 1;
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  size_t i = start;
  const char32_t c = unicode::decode(s.substr(0, end), i);
  return {c, start};
}

}  // namespace

std::vector<VoiceActionPhrase::Range> VoiceActionPhrase::wordRanges(std::string_view text) {
  std::vector<Range> out;
  // A plain offset rather than an optional one: the optimiser cannot follow an optional's flag
  // through the decoding loop and took its value for unset.
  constexpr size_t kNoWord = std::string_view::npos;
  size_t start = kNoWord;
  for (size_t i = 0; i < text.size();) {
    const size_t at = i;
    const char32_t c = unicode::decode(text, i);
    if (isWordCharacter(c)) {
      if (start == kNoWord) start = at;
    } else if (start != kNoWord) {
      out.emplace_back(start, at);
      start = kNoWord;
    }
  }
  // Closes a word that runs to the end of the text, which no following character has ended.
  if (start != kNoWord) out.emplace_back(start, text.size());
  return out;
}

std::vector<std::string> VoiceActionPhrase::lowercasedWords(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& [s, e] : wordRanges(text)) out.push_back(unicode::lowercased(text.substr(s, e - s)));
  return out;
}

namespace VoiceActionMatcher {

std::optional<Trigger> Trigger::of(std::string_view phrase) {
  constexpr std::string_view kSlot = "{text}";
  std::string rest = unicode::trimWhitespace(phrase);
  Trigger t;
  if (unicode::lowercased(rest).ends_with(kSlot)) {
    rest.resize(rest.size() - kSlot.size());
    t.takesText = true;
  }
  // A slot is allowed only at the end; a phrase with one elsewhere, or with a second one, gives no
  // trigger.
  if (unicode::lowercased(rest).find(kSlot) != std::string::npos) return std::nullopt;
  t.words = VoiceActionPhrase::lowercasedWords(rest);
  if (t.words.empty()) return std::nullopt;
  return t;
}

// Takes off one pair of quotes that encloses the whole text. If either mark occurs inside, as in
// "a" and "b", the outer marks need not belong together and the text is returned unchanged.
std::string unquote(std::string_view text) {
  if (unicode::graphemeCount(text) < 2) return std::string(text);
  static const std::pair<char32_t, char32_t> kPairs[] = {
      {U'"', U'"'}, {U'\u201D', U'\u201D'}, {U'\u201C', U'\u201D'}, {U'\u00AB', U'\u00BB'}, {U'\'', U'\''}};
  size_t afterFirst = 0;
  const char32_t first = unicode::decode(text, afterFirst);
  const auto [last, lastStart] = lastCodePoint(text, text.size());
  for (const auto& [open, close] : kPairs) {
    if (first != open || last != close) continue;
    if (lastStart < afterFirst) return std::string(text);
    const std::string_view inner = text.substr(afterFirst, lastStart - afterFirst);
    for (size_t i = 0; i < inner.size();) {
      const char32_t c = unicode::decode(inner, i);
      if (c == open || c == close) return std::string(text);
    }
    return unicode::trimIf(inner, [](char32_t c) { return unicode::isBlank(c); });
  }
  return std::string(text);
}

std::optional<SlotMatch> matchSlot(const std::vector<std::string>& triggerWords, const std::vector<std::string>& words,
                                   const std::vector<VoiceActionPhrase::Range>& ranges, std::string_view text) {
  const size_t o = triggerWords.size(), t = words.size();
  if (o == 0 || o >= t || !sameWords(words, 0, triggerWords)) return std::nullopt;
  // The whole utterance said m times in a row: the text comes from the first block.
  size_t m = 1, b = t;
  // Tries the highest count first and leaves each block room for the trigger and at least one more
  // word. With the trigger "note", "note milk note milk" has t = 4 and o = 1: cand = 2 gives equal
  // blocks of two words, so the text is "milk" and the repetitions are 2.
  for (size_t cand = t / (o + 1); cand >= 2; --cand) {
    if (t % cand != 0) continue;
    const size_t block = t / cand;
    bool all = true;
    for (size_t k = 1; k < cand && all; ++k)
      all = std::equal(words.begin(), words.begin() + long(block), words.begin() + long(k * block));
    if (all) {
      m = cand;
      b = block;
      break;
    }
  }
  // The phrase said twice before its text stays out of the text; the block's last word never does.
  size_t w = o;
  while (w + o < b && sameWords(words, w, triggerWords)) w += o;
  const size_t regionStart = ranges[w - 1].second;
  // For a repeated utterance the region ends where the second block's first word begins.
  const size_t regionEnd = b < t ? ranges[b].first : text.size();
  std::string_view region = text.substr(regionStart, regionEnd - regionStart);

  SlotMatch out;
  out.repetitions = int(m);
  for (size_t i = 0; i < region.size();) {
    const size_t at = i;
    const char32_t c = unicode::decode(region, i);
    if (unicode::isWhiteSpace(c)) continue;
    if (unicode::isPunctuation(c)) out.punctuation = unicode::prefixCharacters(region.substr(at), 1);
    break;
  }
  const std::string trimmed =
      unicode::trimIf(region, [](char32_t c) { return unicode::isWhiteSpace(c) || isSlotSeparator(c); });
  out.slotText = unquote(trimmed);
  // Reached by "note -": the lone hyphen counts as a word, but is trimmed away as a separator.
  if (out.slotText.empty()) return std::nullopt;
  return out;
}

std::optional<Hit> match(std::string_view text, const std::vector<VoiceAction>& actions) {
  const auto ranges = VoiceActionPhrase::wordRanges(text);
  if (ranges.empty()) return std::nullopt;
  std::vector<std::string> words;
  words.reserve(ranges.size());
  for (const auto& [s, e] : ranges) words.push_back(comparable(text.substr(s, e - s)));

  struct Entry {
    const VoiceAction* action;
    std::string phrase;
    Trigger trigger;
  };
  std::vector<Entry> entries;
  for (const auto& action : actions) {
    const auto phrases = action.allPhrases();
    if (!action.enabled || phrases.empty() || action.typedTargets().empty()) continue;
    for (const auto& p : phrases)
      if (auto trigger = Trigger::of(p)) {
        trigger->words = comparableWords(trigger->words);
        entries.push_back({&action, p, std::move(*trigger)});
      }
  }
  // Triggers without a slot come first, then those with more words, so "note for work {text}" is
  // tried before "note {text}". The stable sort leaves ties in the order of the actions and their
  // phrases.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.trigger.takesText != b.trigger.takesText) return !a.trigger.takesText;
    return a.trigger.words.size() > b.trigger.words.size();
  });

  for (const auto& e : entries) {
    const size_t c = e.trigger.words.size();
    if (!e.trigger.takesText) {
      // The text must be the trigger said a whole number of times: "pause pause" gives 2
      // repetitions, while "pause now" does not fit "pause".
      if (words.size() % c != 0) continue;
      bool all = true;
      for (size_t at = 0; at < words.size() && all; at += c) all = sameWords(words, at, e.trigger.words);
      if (!all) continue;
      return Hit{*e.action, e.phrase, int(words.size() / c), std::nullopt, std::nullopt};
    }
    if (auto slot = matchSlot(e.trigger.words, words, ranges, text))
      return Hit{*e.action, e.phrase, slot->repetitions, std::move(slot->slotText), std::move(slot->punctuation)};
  }
  return std::nullopt;
}

}  // namespace VoiceActionMatcher

}  // namespace dorvu
