/*
 * Corrects transcribed words with the user's spelling entries, either in one pass over a finished
 * list or step by step while live text still changes. The live path stores the words as heard
 * under their absolute index, corrects the stretch that is still open together with a few settled
 * words before it, and then settles what lies far enough from the edge. Settled words are not
 * corrected again, so text already shown as stable stays as it is. Each update depends on the
 * state left by the one before, so updates must be applied in order.
 */
#include "engines/live_dictionary_text.h"

#include <algorithm>
#include <cmath>

#include "dictionary/replacement_engine.h"
#include "dictionary/spelling_corrections.h"
#include "storage/transcript_words.h"
#include "text/word_similarity.h"

namespace dorvu::engines {

namespace {

// Live texts join their words with single spaces; a double space is an empty piece, not a word.
std::vector<std::string> splitAtSpaces(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= text.size()) {
    const auto space = text.find(' ', at);
    const auto end = space == std::string::npos ? text.size() : space;
    if (end > at) out.push_back(text.substr(at, end - at));
    if (space == std::string::npos) break;
    at = space + 1;
  }
  return out;
}

// One corrected word and the open words it replaces, as an inclusive range counted from the first
// open word.
struct Mapped {
  std::string text;
  int start = 0;
  int end = 0;
};

int position(double v) { return static_cast<int>(std::floor(v)); }

}  // namespace

// An entry without a stated purpose is judged by its look, and one without a language applies to
// every language.
bool LiveDictionaryText::applies(const DictionaryEntry& e, const std::string& language) {
  if (!e.enabled) return false;
  const bool spelling = e.purpose ? *e.purpose == DictionaryEntry::Purpose::Spelling
                                  : !DictionaryEntry::looksLikeShortcut(e.term, e.replacement);
  return spelling && (!e.language || *e.language == language);
}

std::vector<TimedWord> applyingReplacements(const std::vector<TimedWord>& words,
                                            const std::vector<DictionaryEntry>& entries, const std::string& language,
                                            platform::SpellChecker* spelling) {
  LiveDictionaryText::Lexicon lexicon;
  // Without a spell checker the lexicon stays an empty function.
  if (spelling)
    lexicon = [spelling](const std::string& word, const std::string& lang) {
      return text::isKnownWord(word, lang, *spelling);
    };
  return LiveDictionaryText::applyDictionary(words, entries, language, lexicon);
}

std::vector<TimedWord> LiveDictionaryText::applyDictionary(const std::vector<TimedWord>& words,
                                                           const std::vector<DictionaryEntry>& entries,
                                                           const std::string& language, const Lexicon& lexicon) {
  // Filtered here too, as one-pass callers hand over the full dictionary.
  std::vector<DictionaryEntry> kept;
  for (const auto& e : entries)
    if (applies(e, language)) kept.push_back(e);
  if (kept.empty() || words.empty()) return words;
  // The spelling corrections (spoken multi-word terms, compact forms, sound-alikes), then the
  // replacements of the entries that have one. Only spelling entries come here, so the rest of the
  // engine's work on pasted text (product-name rule, shielded addresses, shortcuts) is left out.
  return TranscriptWords::applyingReplacements(words, [&](const std::string& joined) {
    std::string text = SpellingCorrections::correctSpokenPhrases(joined, language, kept).text;
    text = SpellingCorrections::joinCompactForms(text, language, kept, lexicon).text;
    text = SpellingCorrections::correctSoundAlikes(text, language, kept, lexicon).text;
    return ReplacementEngine::replacePhrases(text, kept).text;
  });
}

// An empty Correct falls back to applyDictionary. The body compares with m_language because the
// parameter has already been moved from.
LiveDictionaryText::LiveDictionaryText(const std::vector<DictionaryEntry>& entries, std::string language,
                                       Lexicon lexicon, Correct correct)
    : m_language(std::move(language)),
      m_lexicon(std::move(lexicon)),
      m_correct(correct ? std::move(correct) : Correct(&LiveDictionaryText::applyDictionary)) {
  for (const auto& e : entries)
    if (applies(e, m_language)) m_entries.push_back(e);
}

// The last argument counts all corrected words ever settled, including those trimmed from the
// front. It can differ from the count of words heard, since a correction may merge several into
// one.
LiveText LiveDictionaryText::text(const std::vector<std::string>& tentative) const {
  return LiveText::compose(tentative, m_committed, m_dropped + static_cast<int>(m_committed.size()));
}

LiveText LiveDictionaryText::apply(const LiveText& t) {
  if (m_entries.empty()) return t;

  const auto stable = splitAtSpaces(t.stable);
  // A word sent again under the same index replaces the earlier one, so overlapping updates add no
  // duplicates.
  for (std::size_t i = 0; i < stable.size(); ++i) m_raw[t.firstStableIndex + static_cast<int>(i)] = stable[i];
  m_rawCount = std::max(m_rawCount, t.firstStableIndex + static_cast<int>(stable.size()));

  // The open stretch reaches back over consecutive stored words; a gap below it was never shown
  // and is given up for good.
  int f = m_rawCount;
  while (f > m_committedRaw && m_raw.count(f - 1)) --f;
  // With 10 words settled, 20 counted and index 13 missing, f stops at 14 and words 10 to 12 are
  // skipped. It is stored now because the return for an empty stretch below comes before the later
  // update.
  if (f > m_committedRaw) m_committedRaw = f;

  std::vector<std::string> open;
  for (int p = f; p < m_rawCount; ++p) open.push_back(m_raw.at(p));
  // Counts only the stable words. The tentative ones appended next take part in the correction but
  // not in this count.
  const int frozenOpen = static_cast<int>(open.size());
  for (auto& w : splitAtSpaces(t.tentative)) open.push_back(std::move(w));
  if (open.empty()) return text({});

  std::vector<TimedWord> sequence;
  // Settled words go in as heard, not as corrected, so that a phrase crossing the border can be
  // recognised. Fewer are used near the start or where some are missing.
  for (int p = std::max(f - kContextWords, 0); p < f; ++p)
    if (auto it = m_raw.find(p); it != m_raw.end()) sequence.push_back({it->second, 0, 0, {}});
  const int context = static_cast<int>(sequence.size());
  for (const auto& w : open) sequence.push_back({w, 0, 0, {}});
  // The position serves as the time, which lets a corrected word be traced to its sources. With
  // two context words, a correction spanning positions 3 and 4 covers open words 1 and 2.
  for (std::size_t i = 0; i < sequence.size(); ++i) sequence[i].start = sequence[i].end = static_cast<double>(i);

  std::vector<Mapped> mapped;
  for (const auto& word : m_correct(sequence, m_entries, m_language, m_lexicon)) {
    const int s = position(word.start) - context, e = position(word.end) - context;
    if (e < 0) continue;  // wholly in the settled context
    if (s < 0) {
      // A correction reaching into settled words would change them: show the open words as heard.
      for (int j = 0; j <= e && j < static_cast<int>(open.size()); ++j) mapped.push_back({open[j], j, j});
      continue;
    }
    mapped.push_back({word.text, s, e});
  }

  std::size_t settled = 0;
  int g = 0;
  if (frozenOpen >= kSettleFrom) {
    const int limit = frozenOpen - kOpenAtEdge;
    while (settled < mapped.size()) {
      // Corrected words whose source ranges overlap form a group and settle together. If one heard
      // word became two, settling only the first would count the source as done and lose the
      // second.
      std::size_t next = settled + 1;
      int groupEnd = mapped[settled].end;
      while (next < mapped.size() && mapped[next].start <= groupEnd) groupEnd = std::max(groupEnd, mapped[next++].end);
      // If kOpenAtEdge were 4, 12 stable open words would give a limit of 8: a group ending at 7
      // settles, one ending at 8 stays open, as later words may still change it.
      if (groupEnd >= limit) break;
      for (std::size_t i = settled; i < next; ++i) m_committed.push_back(mapped[i].text);
      g = std::max(g, groupEnd + 1);
      settled = next;
    }
  }
  // g is the number of open source words used up, so the next update starts right after them.
  m_committedRaw = f + g;

  if (m_committed.size() > kKeptSettled) {
    const auto surplus = m_committed.size() - kKeptSettled;
    // The count of removed words keeps the index of the remaining ones unchanged.
    m_dropped += static_cast<int>(surplus);
    m_committed.erase(m_committed.begin(), m_committed.begin() + static_cast<std::ptrdiff_t>(surplus));
  }
  // Some words behind the border are kept as context for the next update. The full context needs
  // kRawBehind to be at least kContextWords.
  m_raw.erase(m_raw.begin(), m_raw.lower_bound(m_committedRaw - kRawBehind));

  std::vector<std::string> unsettled;
  for (std::size_t i = settled; i < mapped.size(); ++i) unsettled.push_back(mapped[i].text);
  // Words that arrived as stable but are not settled yet go out as tentative, since their
  // correction may still change.
  return text(unsettled);
}

}  // namespace dorvu::engines
