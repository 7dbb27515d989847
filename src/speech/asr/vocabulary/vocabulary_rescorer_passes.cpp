/*
 * Implements both candidate searches and the spotter rescue, from the timed words up to the call
 * of applyReplacements. The term-centric pass turns characters into integers, rejects hopeless
 * pairs by cheap upper bounds and computes edit distances only for the rest. The word-centric pass
 * collects matches through the BK-tree or a plain scan and then filters them. Both refuse spans
 * that already spell the term or belong to another one, tighten thresholds for short words, glued
 * words and stopwords, and pass survivors to judge. Within a run, everything indexed by word runs
 * parallel to the word list, so words that normalise to nothing keep their place.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <unordered_map>

#include "speech/asr/vocabulary/internal/decimal_text.h"
#include "speech/asr/vocabulary/internal/unicode_text.h"
#include "speech/asr/vocabulary/vocabulary_rescorer.h"
#include "speech/foundation/string_utils.h"

namespace sonvexa::vocabulary {
namespace {

using text::fixed;
using text::shortest;

// Puts one space between parts and none at the ends; an empty list gives an empty string.
std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? " " : "") + parts[i];
  return out;
}

// Counts characters rather than bytes, and signed, so that the result compares directly with the
// signed length limits.
std::int64_t chars(const std::string& s) { return static_cast<std::int64_t>(text::characterCount(s)); }

// Consecutive indices: first 4 and count 3 give 4, 5, 6. A count of 0 or less gives an empty list.
std::vector<std::int64_t> indices(std::int64_t first, std::int64_t count) {
  std::vector<std::int64_t> out;
  for (std::int64_t k = 0; k < count; ++k) out.push_back(first + k);
  return out;
}

// Characters as small integers, interned once per run: the pass compares every word with every
// term, so the comparison must not touch strings.
using Ids = std::vector<std::uint32_t>;

// The characters and their counts in 32 buckets, for a cheap upper bound of the similarity.
struct Chars {
  Ids ids;
  std::array<std::uint8_t, 32> counts{};
  std::size_t size() const { return ids.size(); }
};

// The one place where the buckets are filled, so ids and counts cannot drift apart. Ids 0 and 32
// share a bucket, which can hide a difference but not invent one.
Chars makeChars(Ids ids) {
  Chars c;
  c.ids = std::move(ids);
  for (auto id : c.ids) {
    auto& n = c.counts[id & 31];
    // Stops at 255 instead of wrapping to 0. Capped counts can only shrink the difference between
    // two texts, so similarityBound stays an upper bound for very long ones too.
    if (n < 255) ++n;
  }
  return c;
}

// Gives each distinct character the next free number. Ids are comparable only if they come from
// the same interner, so one instance must serve all words, phrases and forms of a run.
class CharInterner {
 public:
  Chars operator()(const std::string& normalized) {
    Ids out;
    for (auto& ch : text::characters(text::lowercase(normalized))) {
      // For a known character emplace keeps the old entry and returns it, so the proposed number
      // is dropped. For a new one the proposed number is the map size before insertion: 0, 1, 2
      // and so on.
      auto [it, added] = m_ids.emplace(std::move(ch), static_cast<std::uint32_t>(m_ids.size()));
      out.push_back(it->second);
    }
    return makeChars(std::move(out));
  }

 private:
  std::unordered_map<std::string, std::uint32_t> m_ids;
};

std::size_t editDistance(const Ids& a, const Ids& b) {
  // Short texts (all words and terms in practice) use rows on the stack.
  constexpr std::size_t kMax = 64;
  // The rows have b.size() + 1 entries, so 63 characters is the longest `b` that fits. The length
  // of `a` is not limited, as it only sets the number of rounds.
  if (a.empty() || b.empty() || b.size() >= kMax) return StringUtils::levenshteinDistance(a, b);
  std::size_t row[kMax], next[kMax];
  // Turning an empty prefix of `a` into j characters of `b` takes j insertions.
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    next[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // Deletion, insertion, and replacement, which is free when the characters agree. For "cat"
      // and "cart" the cheapest path is one insertion, so the result is 1.
      next[j] = std::min({row[j] + 1, next[j - 1] + 1, row[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
    }
    std::copy(next, next + b.size() + 1, row);
  }
  return row[b.size()];
}

// One minus the edit distance over the longer length: distance 2 with 7 characters gives about
// 0.71. Two empty texts count as equal, which also avoids a division by zero.
float similarity(const Chars& a, const Chars& b) {
  const std::size_t m = std::max(a.size(), b.size());
  if (m == 0) return 1.0f;
  return 1.0f - static_cast<float>(editDistance(a.ids, b.ids)) / static_cast<float>(m);
}

// An upper bound of the similarity: the edit distance is at least the length difference, and at
// least the larger of what either text has in surplus (counted in buckets, which only lowers it).
float similarityBound(const Chars& a, const Chars& b) {
  const std::size_t m = std::max(a.size(), b.size());
  if (m == 0) return 1.0f;
  // For "abc" and "abd" each side has one character too many, so the bound is 1 - 1/3, the true
  // similarity. For "abc" and "cba" nothing is in surplus and the bound is 1, although the
  // similarity is only 0.33; order is invisible here.
  int surplusA = 0, surplusB = 0;
  for (std::size_t k = 0; k < 32; ++k) {
    const int d = static_cast<int>(a.counts[k]) - static_cast<int>(b.counts[k]);
    surplusA += d > 0 ? d : 0;
    surplusB += d < 0 ? -d : 0;
  }
  return 1.0f - static_cast<float>(std::max(surplusA, surplusB)) / static_cast<float>(m);
}

// Uses the lengths alone and is therefore tested before similarityBound: 4 against 10 characters
// cannot exceed 0.4, whatever the letters are.
float lengthBound(const Chars& a, const Chars& b) {
  const std::size_t m = std::max(a.size(), b.size());
  if (m == 0) return 1.0f;
  const std::size_t diff = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
  return 1.0f - static_cast<float>(diff) / static_cast<float>(m);
}

// Glues without a space, so "so" and "nata" can equal "sonata". The counts are rebuilt by
// makeChars rather than added, which keeps the cap at 255.
Chars concat(const Chars& a, const Chars& b) {
  Ids out = a.ids;
  out.insert(out.end(), b.ids.begin(), b.ids.end());
  return makeChars(std::move(out));
}

std::string runSettingsLine(float cbw, double marginSeconds, float minSimilarity) {
  return "CBW: " + shortest(cbw) + ", Margin: " + shortest(marginSeconds) +
         "s, MinSimilarity: " + shortest(minSimilarity);
}

// Tells whether a normalised text is one of the term's own forms. The passes need this because the
// set of all vocabulary forms does not say whose form it is.
bool contains(const std::vector<VocabularyRescorer::NormalizedForm>& forms, const std::string& n) {
  return std::any_of(forms.begin(), forms.end(), [&](const auto& f) { return f.normalized == n; });
}

}  // namespace

// ---- term-centric pass ----

VocabularyRescorer::RescoreOutput VocabularyRescorer::rescoreTermCentric(
    const std::string& transcript, const std::vector<WordTiming>& words, const LogProbMatrix& logProbs,
    EvidenceCollector* evidence, double frameDuration, float cbw, double marginSeconds, float minSimilarity) const {
  // Without words or frames there is nothing to compare, and the transcript goes back as it came.
  if (words.empty() || logProbs.empty()) return unchanged(transcript);
  if (m_debugMode) {
    debug("=== VocabularyRescorer (Constrained CTC - Term-Centric) ===");
    debug("Words: " + std::to_string(words.size()) + ", Frames: " + std::to_string(logProbs.size()));
    debug("Frame duration: " + fixed(frameDuration, 4) + "s");
    debug(runSettingsLine(cbw, marginSeconds, minSimilarity));
  }
  // A separate copy for applyReplacements to edit; `words` remains the reference for indices and
  // times.
  auto working = workingWords(words);
  const auto vocabularyForms = normalizedVocabularyForms();
  const auto W = static_cast<std::int64_t>(words.size());
  std::vector<std::string> normalizedWords;
  std::vector<Chars> wordChars;
  std::vector<bool> isVocabularyForm;
  CharInterner intern;
  for (const auto& w : words) {
    // The three lists get one entry per word even if the normalised text is empty, because the
    // loops below read them with the same index.
    normalizedWords.push_back(normalizeForMatching(w.word));
    wordChars.push_back(intern(normalizedWords.back()));
    isVocabularyForm.push_back(vocabularyForms.count(normalizedWords.back()) > 0);
  }
  // Each word glued to the next one and two words, the same for every term.
  std::vector<Chars> fused2(static_cast<std::size_t>(W)), fused3(static_cast<std::size_t>(W));
  // The last entry of fused2 and the last two of fused3 stay empty. The single-word search checks
  // hasU and hasT before it reads them.
  for (std::int64_t i = 0; i + 1 < W; ++i) {
    fused2[static_cast<std::size_t>(i)] =
        concat(wordChars[static_cast<std::size_t>(i)], wordChars[static_cast<std::size_t>(i + 1)]);
    if (i + 2 < W)
      fused3[static_cast<std::size_t>(i)] =
          concat(fused2[static_cast<std::size_t>(i)], wordChars[static_cast<std::size_t>(i + 2)]);
  }
  // Normalised phrases of 2 to 4 words, built on first use and shared by every term.
  std::vector<std::vector<std::optional<std::pair<std::string, Chars>>>> spanCache(5);
  // Requires L from 2 to 4 and i + L no larger than W. A row is sized once and the outer list does
  // not grow, so the returned reference stays valid while later phrases are added.
  auto spanPhrase = [&](std::int64_t i, std::int64_t L) -> const std::pair<std::string, Chars>& {
    auto& row = spanCache[static_cast<std::size_t>(L)];
    if (row.empty()) row.resize(static_cast<std::size_t>(W));
    auto& slot = row[static_cast<std::size_t>(i)];
    if (!slot) {
      std::vector<std::string> span;
      for (std::int64_t k = i; k < i + L; ++k) span.push_back(words[static_cast<std::size_t>(k)].word);
      // Normalises the joined phrase as a whole, not word by word, the way a form of several words
      // is compared.
      std::string norm = normalizeForMatching(join(span));
      Chars c = intern(norm);
      slot = std::make_pair(std::move(norm), std::move(c));
    }
    return *slot;
  };
  std::vector<PendingReplacement> pending;

  for (const auto& term : m_vocabulary.terms) {
    if (chars(term.text()) < m_vocabulary.minTermLength) {
      debug("  Skipping '" + term.text() + "': too short (" + std::to_string(chars(term.text())) + " < " +
            std::to_string(m_vocabulary.minTermLength) + " chars)");
      continue;
    }
    // Without search tokens the term has nothing to be scored with against the frames, so looking
    // for it in the text would be wasted.
    const auto& tokens = term.searchTokens();
    const auto forms = normalizedForms(term);
    if (!tokens || tokens->empty() || forms.empty()) continue;
    const std::string termNorm = normalizeForMatching(term.text());
    // The term's own minimum replaces the general one in either direction, so it can be looser as
    // well as stricter.
    const float base = term.minSimilarity().value_or(minSimilarity);
    std::vector<NormalizedForm> multi, single;
    for (const auto& f : forms) (f.wordCount > 1 ? multi : single).push_back(f);
    std::vector<Chars> multiChars, singleChars;
    for (const auto& f : multi) multiChars.push_back(intern(f.normalized));
    for (const auto& f : single) singleChars.push_back(intern(f.normalized));
    // No candidate can pass below the term's base threshold, so similarities that cannot reach
    // it need not be computed exactly. With debug on they are: a compound below it still becomes
    // the span, and the stopword lines name that span.
    // Forms below this floor are passed over: the base threshold, or with debug on only what
    // cannot beat the best so far.
    const bool exactBelowBase = m_debugMode;
    // Updates `best` and `alias` in place when a form beats the value already there, so successive
    // calls for one word, two glued and three glued words compete with each other. `g` takes
    // `gValue` only on a win and so ends as the length of the winning span.
    auto bestOver = [&, exactBelowBase, base](const Chars& c, const std::vector<Chars>& formChars, float& best,
                                              std::optional<std::string>& alias, const std::vector<NormalizedForm>& fs,
                                              std::int64_t* g = nullptr, std::int64_t gValue = 1) {
      for (std::size_t k = 0; k < formChars.size(); ++k) {
        const float floor = exactBelowBase ? best : base;
        // The bounds run from cheap to dearer, and the edit distance is computed only if both
        // leave the floor within reach. With a floor of 0.7, a form of 10 characters is dropped
        // for a word of 6, since at most 0.6 is possible.
        if (lengthBound(c, formChars[k]) < floor || similarityBound(c, formChars[k]) < floor) continue;
        const float sim = similarity(c, formChars[k]);
        // Strictly greater, so on a tie the earlier form and the shorter span win and no extra
        // word is swallowed without gain.
        if (sim > best) {
          best = sim;
          alias = fs[k].matchedAlias;
          if (g) *g = gValue;
        }
      }
    };

    // Requires len of at least 1 and i + len no larger than W, as it reads the times of the first
    // and last word. The replacement is the term's own text even if an alias matched.
    auto candidateFor = [&](CandidateOrigin origin, std::string phrase, float s,
                            const std::optional<std::string>& alias, std::int64_t i, std::int64_t len) {
      CTCMatchCandidate c;
      c.origin = origin;
      c.originalPhrase = std::move(phrase);
      c.vocabTerm = term.text();
      c.matchedAlias = alias;
      c.vocabTokens = *tokens;
      c.similarity = s;
      c.spanLength = len;
      c.spanIndices = indices(i, len);
      c.tokenRange = tokenRange(c.spanIndices, words);
      c.spanStartTime = words[static_cast<std::size_t>(i)].startTime;
      c.spanEndTime = words[static_cast<std::size_t>(i + len - 1)].endTime;
      return c;
    };

    if (!multi.empty()) {
      std::int64_t minWords = multi.front().wordCount, maxWords = multi.front().wordCount;
      for (const auto& f : multi) {
        minWords = std::min(minWords, f.wordCount);
        maxWords = std::max(maxWords, f.wordCount);
      }
      const std::int64_t lo = std::max<std::int64_t>(2, minWords);
      // Allows one word more than the longest form, since a misheard phrase may be split further.
      // Forms of two words give spans of 2 and 3. The limit of 4 also keeps L inside spanCache; if
      // the shortest form here has five words, the loop does not run.
      const std::int64_t hi = std::min<std::int64_t>(maxWords + 1, 4);
      for (std::int64_t L = lo; L <= hi && L <= W; ++L) {
        for (std::int64_t i = 0; i + L <= W; ++i) {
          const auto& [norm, normChars] = spanPhrase(i, L);
          if (norm.empty()) continue;
          float s = 0;
          std::optional<std::string> alias;
          bestOver(normChars, multiChars, s, alias, multi);
          // The phrase already reads as the term. A phrase equal to an alias is not stopped here,
          // so it can still be turned into the term's own spelling.
          if (norm == termNorm) continue;
          auto phraseOf = [&] {
            std::vector<std::string> span;
            for (std::int64_t k = i; k < i + L; ++k) span.push_back(words[static_cast<std::size_t>(k)].word);
            return join(span);
          };
          // The words spell a different vocabulary entry. Offering them to this term could
          // overwrite a correct hit, however similar the two are.
          if (vocabularyForms.count(norm) && !contains(forms, norm)) {
            const std::string phrase = phraseOf();
            debug("  [MULTI] Skipping '" + term.text() + "': phrase '" + phrase + "' matches another vocab term");
            continue;
          }
          // Phrases need at least 0.55 even if the base is looser: a base of 0.4 becomes 0.55, one
          // of 0.7 stays.
          const float threshold = base <= 0.55f ? 0.55f : base;
          if (s < threshold) continue;
          const std::string phrase = phraseOf();
          judge(candidateFor(CandidateOrigin::TermCentricMultiWord, phrase, s, alias, i, L), s, logProbs, frameDuration,
                cbw, marginSeconds, evidence, pending);
        }
      }
    }

    if (!single.empty()) {
      // True if a word by itself nearly spells the term. Such a word must not be glued to its
      // predecessor, which would then be replaced along with it. One edit in 11 characters gives
      // 0.91 and counts as close, one in 9 gives 0.89 and does not.
      auto closeToAnyForm = [&](const Chars& w) {
        return std::any_of(singleChars.begin(), singleChars.end(), [&](const Chars& f) {
          return lengthBound(w, f) >= 0.9f && similarityBound(w, f) >= 0.9f && similarity(w, f) >= 0.9f;
        });
      };
      const std::int64_t termChars = chars(term.text());
      for (std::int64_t i = 0; i < W; ++i) {
        const std::string& o = normalizedWords[static_cast<std::size_t>(i)];
        if (o.empty() || o == termNorm) continue;
        // Same protection as for phrases, with the answer looked up per word beforehand because
        // this line runs for each pair of word and term.
        if (isVocabularyForm[static_cast<std::size_t>(i)] && !contains(forms, o)) {
          debug("  Skipping '" + term.text() + "': word '" + words[static_cast<std::size_t>(i)].word +
                "' matches another vocab term");
          continue;
        }
        const Chars& oc = wordChars[static_cast<std::size_t>(i)];
        float s = 0;
        std::optional<std::string> alias;
        bestOver(oc, singleChars, s, alias, single);
        std::int64_t g = 1;
        // An empty neighbour cannot be glued: it would add a word to the span without adding a
        // character to compare.
        const bool hasU = i + 1 < W && !normalizedWords[static_cast<std::size_t>(i + 1)].empty();
        const bool hasT = i + 2 < W && !normalizedWords[static_cast<std::size_t>(i + 2)].empty();
        const Chars* uc = hasU ? &wordChars[static_cast<std::size_t>(i + 1)] : nullptr;
        const Chars* tc = hasT ? &wordChars[static_cast<std::size_t>(i + 2)] : nullptr;
        const bool uClose = hasU && closeToAnyForm(*uc);
        // Shorter terms are too easily hit by two random words. For "sonata" and the words "so
        // nata", "so" alone reaches 0.33 and the glued pair 1.0, so g becomes 2; "nata" alone
        // reaches 0.67 and does not block the gluing.
        if (hasU && termChars >= 4 && !uClose) {
          bestOver(fused2[static_cast<std::size_t>(i)], singleChars, s, alias, single, &g, 2);
        }
        // Three words need a term of at least 8 characters, and neither the second nor the third
        // may nearly be the term. The null pointer `tc` is not touched, because hasT is tested
        // first.
        if (hasU && hasT && termChars >= 8 && !uClose && !closeToAnyForm(*tc)) {
          bestOver(fused3[static_cast<std::size_t>(i)], singleChars, s, alias, single, &g, 3);
        }
        float w = base;
        // Glued words are weaker evidence than one whole word, so they get the same lower limit as
        // phrases.
        if (g > 1 && w <= 0.55f) w = 0.55f;
        if (g == 1) {
          // Below the base threshold nothing can pass and the short-word rule would log nothing.
          if (s < w) {
            if (m_debugMode && singleWordStopwords().count(o)) {
              debug("    [STOPWORD] '" + o + "' is a stopword, skipping replacement with '" + term.text() + "'");
            }
            continue;
          }
          // Only tightens the outcome: similarities under the base have already left the loop
          // above.
          w = lengthAdjustedThreshold(o, term.text(), s, w);
          if (singleWordStopwords().count(o)) {
            debug("    [STOPWORD] '" + o + "' is a stopword, skipping replacement with '" + term.text() + "'");
            continue;
          }
          if (s < w) continue;
        } else {
          std::vector<std::string> spanNorm;
          bool hasStop = false;
          for (std::int64_t k = i; k < i + g; ++k) {
            spanNorm.push_back(normalizedWords[static_cast<std::size_t>(k)]);
            // Collects the whole span before deciding, because the message below prints all its
            // words.
            hasStop = hasStop || spanStopwords().count(spanNorm.back()) > 0;
          }
          if (hasStop) {
            // The larger value wins, so a term with a stricter minimum of its own keeps it.
            w = std::max(w, ContextBiasingConstants::stopwordSpanSimilarity);
            debug(stopwordSpanMessage(spanNorm, w));
          }
          if (s < w) continue;
        }
        std::vector<std::string> phraseWords;
        // Takes the words as written, not their normalised texts, since the phrase stands for what
        // is in the transcript.
        for (std::int64_t k = i; k < i + g; ++k) phraseWords.push_back(words[static_cast<std::size_t>(k)].word);
        judge(candidateFor(CandidateOrigin::TermCentricSingleWord, join(phraseWords), s, alias, i, g), s, logProbs,
              frameDuration, cbw, marginSeconds, evidence, pending);
      }
    }
  }

  // The spotter runs over all frames for the whole vocabulary, so it is left out for large ones.
  // It must come before applyReplacements, as its finds go into the same list.
  if (m_config.spotterRescueEnabled &&
      static_cast<std::int64_t>(m_vocabulary.terms.size()) <= ContextBiasingConstants::largeVocabThreshold) {
    spotterRescue(words, logProbs, vocabularyForms, pending, evidence, frameDuration, cbw, marginSeconds);
  }
  // Starts empty: no word has been claimed yet when the collected candidates are applied.
  std::set<std::int64_t> used;
  std::vector<RescoringResult> replacements;
  return applyReplacements(pending, working, used, replacements, evidence);
}

// ---- spotter rescue ----

std::vector<std::int64_t> VocabularyRescorer::wordIndicesCovering(const std::vector<WordTiming>& words, double start,
                                                                  double end, double limit, const AppLogger* log) {
  // The negated test also rejects times that are NaN, which a plain start >= end would let
  // through.
  if (words.empty() || !(start < end)) return {};
  std::vector<std::int64_t> covered;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // Words that merely touch the range count as covered. With words at 0.0-0.4, 0.5-0.9 and
    // 1.0-1.4, a range of 0.6-1.1 gives the second and third. The early exit on the next line
    // relies on words in time order.
    if (words[i].endTime < start) continue;
    if (words[i].startTime > end) break;
    const auto idx = static_cast<std::int64_t>(i);
    if (!covered.empty() && covered.back() + 1 != idx) break;  // only the first run counts
    covered.push_back(idx);
  }
  if (!covered.empty()) return covered;
  // A range in a gap between words is represented by its midpoint: 0.42-0.48 looks for the word
  // nearest to 0.45.
  auto nearest = nearestWordIndex(words, (start + end) / 2);
  if (!nearest) return {};
  const auto& word = words[static_cast<std::size_t>(nearest->first)].word;
  char buf[512];
  if (nearest->second <= limit) {
    if (log) {
      // snprintf cuts the message at the buffer size, so a very long word shortens the log line
      // and cannot write past the end.
      std::snprintf(buf, sizeof buf,
                    "  [SPOTTER-RESCUE] detection %.2f\u2013%.2fs overlaps no word; using nearest '%s' (%.2fs away)",
                    start, end, word.c_str(), nearest->second);
      log->debug(buf);
    }
    return {nearest->first};
  }
  if (log) {
    std::snprintf(
        buf, sizeof buf,
        "  [SPOTTER-RESCUE] detection %.2f\u2013%.2fs overlaps no word; nearest '%s' is %.2fs away (> %.2fs), skipped",
        start, end, word.c_str(), nearest->second, limit);
    log->debug(buf);
  }
  return {};
}

// Starts from where the spotter hears a term rather than from similar spelling, so it can reach
// words the text searches miss. The detection's time range is mapped to words, and that span
// passes the vocabulary, stopword and similarity checks before judge compares it.
void VocabularyRescorer::spotterRescue(const std::vector<WordTiming>& words, const LogProbMatrix& logProbs,
                                       const std::unordered_set<std::string>& vocabularyForms,
                                       std::vector<PendingReplacement>& pending, EvidenceCollector* evidence,
                                       double frameDuration, float cbw, double marginSeconds) const {
  auto detections = m_spotter.spotKeywordsFromLogProbs(logProbs, frameDuration, m_vocabulary, -10.0f).detections;
  if (detections.empty()) return;
  // Best score first, so that the duplicate check below keeps the strongest detection of a term
  // over the same words. Equal scores keep the spotter's order.
  std::stable_sort(detections.begin(), detections.end(),
                   [](const auto& a, const auto& b) { return a.score > b.score; });
  std::unordered_set<std::string> seen;
  for (const auto& d : detections) {
    const auto& term = d.term;
    if (chars(term.text()) < m_vocabulary.minTermLength) continue;
    const auto covered = wordIndicesCovering(words, d.startTime, d.endTime, 0.5, m_debugMode ? &m_logger : nullptr);
    // Beyond four words a detection would replace too much text at once; four is also the longest
    // span of the other searches.
    if (covered.empty() || covered.size() > 4) continue;
    // Built from term, first word and number of words, for example "sonata:3:2". Detections with
    // slightly different times but the same words fall together, while the same term elsewhere
    // gets another key.
    const std::string key =
        term.textLowercased() + ":" + std::to_string(covered.front()) + ":" + std::to_string(covered.size());
    if (!seen.insert(key).second) continue;
    std::vector<std::string> phraseWords;
    for (std::int64_t i : covered) phraseWords.push_back(words[static_cast<std::size_t>(i)].word);
    const std::string phrase = join(phraseWords);
    const std::string norm = normalizeForMatching(phrase);
    const auto forms = normalizedForms(term);
    if (vocabularyForms.count(norm) && !contains(forms, norm)) continue;
    // Stricter than the term-centric pass: here a span that equals an alias is left alone too, not
    // only one that equals the term.
    if (norm == normalizeForMatching(term.text()) || contains(forms, norm)) continue;
    const auto& tokens = term.searchTokens();
    if (!tokens || tokens->empty()) continue;
    // One word outside the list is enough to keep the span; only spans made up wholly of stopwords
    // are dropped.
    const bool allStop = std::all_of(phraseWords.begin(), phraseWords.end(), [](const std::string& w) {
      return singleWordStopwords().count(normalizeForMatching(w)) > 0;
    });
    if (allStop) continue;
    float s = 0;
    std::optional<std::string> alias;
    // If no form has any similarity, s stays 0 and no alias is set. With floors of 0 such a span
    // still goes on to judge.
    for (const auto& f : forms) {
      const float sim = stringSimilarity(norm, f.normalized);
      if (sim > s) {
        s = sim;
        alias = f.matchedAlias;
      }
    }
    float floor =
        covered.size() == 1 ? m_config.spotterRescueMinSimilarity : m_config.spotterRescueMultiWordMinSimilarity;
    // A term can only demand more than the configured floor. With a floor of 0.3, a term minimum
    // of 0.5 gives 0.5 and one of 0.2 leaves 0.3.
    if (term.minSimilarity() && *term.minSimilarity() > floor) floor = *term.minSimilarity();
    if (s < floor) {
      debug("  [SPOTTER-RESCUE] Skipping '" + term.text() + "' over '" + phrase + "': similarity " + fixed(s) +
            " < floor " + fixed(floor) + " (span=" + std::to_string(covered.size()) + ")");
      continue;
    }
    CTCMatchCandidate c;
    c.origin = CandidateOrigin::SpotterRescue;
    c.originalPhrase = phrase;
    c.vocabTerm = term.text();
    c.matchedAlias = alias;
    c.vocabTokens = *tokens;
    c.similarity = s;
    c.spanLength = static_cast<std::int64_t>(covered.size());
    c.spanIndices = covered;
    c.tokenRange = tokenRange(covered, words);
    c.spanStartTime = words[static_cast<std::size_t>(covered.front())].startTime;
    c.spanEndTime = words[static_cast<std::size_t>(covered.back())].endTime;
    // judge returns nothing, so the growth of the list shows whether the candidate was accepted
    // and should be logged.
    const std::size_t before = pending.size();
    judge(std::move(c), s, logProbs, frameDuration, cbw, marginSeconds, evidence, pending);
    if (pending.size() > before) {
      debug("  [SPOTTER-RESCUE] '" + phrase + "' \u2192 '" + term.text() + "' spotter=" + fixed(d.score) +
            ", sim=" + fixed(s));
    }
  }
}

// ---- word-centric pass ----

std::vector<VocabularyRescorer::CandidateMatch> VocabularyRescorer::findCandidateMatches(
    const std::string& word, const std::vector<std::string>& following, std::optional<float> loosest,
    float minSimilarity) const {
  // Expects `word` and `following` already normalised, as the word-centric pass supplies them. A
  // term may appear several times with different spans; choosing between them is left to the later
  // steps.
  std::vector<CandidateMatch> out;
  if (word.empty()) return out;
  auto threshold = [&](const CustomVocabularyTerm& t) { return t.minSimilarity().value_or(minSimilarity); };
  auto penalty = [](const std::string& a, const std::string& b) {
    const auto la = static_cast<float>(text::characterCount(a)), lb = static_cast<float>(text::characterCount(b));
    const float longer = std::max(la, lb);
    // Lowers glued matches whose lengths differ: 8 against 10 characters gives sqrt(0.8), about
    // 0.89. Equal lengths keep the full similarity, and two empty texts avoid the division by
    // zero.
    return longer == 0 ? 1.0f : std::sqrt(std::min(la, lb) / longer);
  };
  // Checks the term's own threshold, which the tree cannot know: its radius is chosen for the
  // loosest term, so it also returns hits that are too weak for stricter ones.
  auto accept = [&](const CustomVocabularyTerm& t, float s, std::int64_t span) {
    if (s >= threshold(t)) out.push_back(CandidateMatch{t, s, span});
  };
  const std::string fused2 = !following.empty() ? word + following[0] : std::string();
  const bool hasFused3 = following.size() >= 2 && !following[0].empty() && !following[1].empty();
  const std::string fused3 = hasFused3 ? word + following[0] + following[1] : std::string();
  auto phrase = [&](std::size_t k) {
    // Joins with spaces, unlike fused2 and fused3; k counts the following words and must not
    // exceed their number.
    std::string p = word;
    for (std::size_t i = 0; i < k; ++i) p += " " + following[i];
    return p;
  };
  // At most three following words, so spaced phrases have two to four words in total.
  const std::size_t maxPhrase = std::min<std::size_t>(3, following.size());

  if (m_useBKTree && m_bkTree) {
    // The share of characters that may differ, taken from the loosest threshold of the vocabulary.
    // Using minSimilarity alone would make the tree miss terms that allow less.
    const float u = 1.0f - std::min(minSimilarity, loosest.value_or(minSimilarity));
    const std::int64_t D = m_bkTreeMaxDistance;
    // A threshold far outside [0, 1] could make the radius meaningless; clamp it to the tree's reach.
    auto radiusOf = [&](float r) -> std::int64_t {
      if (!std::isfinite(r) || r < 0) return 0;
      return r > 1e6f ? 1000000 : static_cast<std::int64_t>(r);
    };
    auto radius = [&](const std::string& t) {
      // Texts shorter than 3 characters are treated as having 3. With u = 0.4 a two-letter word
      // gets 1.2, cut to 1, where its real length would give 0.8 and thus only exact hits.
      return radiusOf(u * static_cast<float>(std::max<std::size_t>(3, text::characterCount(t))));
    };
    for (const auto& r : m_bkTree->search(word, std::min(D, radius(word)))) {
      accept(r.term, stringSimilarity(word, r.normalizedText), 1);
    }
    if (!following.empty()) {
      if (!following[0].empty()) {
        // The radius ignores the penalty, which is fine because the penalty only lowers a
        // similarity; accept applies the final limit.
        for (const auto& r : m_bkTree->search(fused2, std::min(D, radius(fused2)))) {
          accept(r.term, stringSimilarity(fused2, r.normalizedText) * penalty(fused2, r.normalizedText), 2);
        }
      }
      if (hasFused3 && text::characterCount(fused3) > 5) {
        const std::int64_t rad = radiusOf(u * static_cast<float>(text::characterCount(fused3)));
        for (const auto& r : m_bkTree->search(fused3, std::min(D, rad))) {
          accept(r.term, stringSimilarity(fused3, r.normalizedText) * penalty(fused3, r.normalizedText), 3);
        }
      }
      for (std::size_t span = 2; span <= maxPhrase + 1; ++span) {
        const std::string p = phrase(span - 1);
        // Spaced phrases may differ by one edit more than the cap, since their texts are longer
        // and contain the spaces.
        for (const auto& r : m_bkTree->search(p, std::min(D + 1, radius(p)))) {
          accept(r.term, stringSimilarity(p, r.normalizedText), static_cast<std::int64_t>(span));
        }
      }
    }
  } else {
    // Without a tree every term is compared directly, by its own text and not its aliases.
    // One-word forms are tried on the word and on glued words, longer forms on spaced phrases
    // only.
    for (const auto& t : m_vocabulary.terms) {
      const std::string form = normalizeForMatching(t.text());
      if (form.empty()) continue;
      const std::size_t formWords = text::splitOnSpaces(form).size();
      if (formWords == 1) {
        accept(t, stringSimilarity(word, form), 1);
        if (!following.empty() && !following[0].empty()) {
          accept(t, stringSimilarity(fused2, form) * penalty(fused2, form), 2);
        }
        if (hasFused3 && text::characterCount(fused3) >= 6) {
          accept(t, stringSimilarity(fused3, form) * penalty(fused3, form), 3);
        }
      } else {
        // Starts at one following word because a form of several words is not compared with a
        // single word.
        for (std::size_t k = 1; k <= maxPhrase; ++k) {
          accept(t, stringSimilarity(phrase(k), form), static_cast<std::int64_t>(k + 1));
        }
      }
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const CandidateMatch& a, const CandidateMatch& b) {
    if (a.similarity != b.similarity) return a.similarity > b.similarity;
    // Of equally similar matches the one that explains more words comes first. The stable sort
    // leaves full ties in the order they were found.
    return a.spanLength > b.spanLength;
  });
  return out;
}

VocabularyRescorer::RescoreOutput VocabularyRescorer::rescoreWordCentric(
    const std::string& transcript, const std::vector<WordTiming>& words, const LogProbMatrix& logProbs,
    EvidenceCollector* evidence, double frameDuration, float cbw, double marginSeconds, float minSimilarity) const {
  if (words.empty() || logProbs.empty()) return unchanged(transcript);
  if (m_debugMode) {
    debug("=== VocabularyRescorer (Constrained CTC - Word-Centric) ===");
    debug("Words: " + std::to_string(words.size()) + ", Frames: " + std::to_string(logProbs.size()) +
          ", Vocab: " + std::to_string(m_vocabulary.terms.size()));
    debug("Frame duration: " + fixed(frameDuration, 4) + "s");
    debug(runSettingsLine(cbw, marginSeconds, minSimilarity));
    debug("Mode: BK-tree O(W \u00D7 log V)");
  }
  auto working = workingWords(words);
  const auto vocabularyForms = normalizedVocabularyForms();
  std::vector<std::string> norm;
  for (const auto& w : words) norm.push_back(normalizeForMatching(w.word));
  float loosest = minSimilarity;
  // Passed to the search only to size the tree radius. Each match is still tested against the
  // threshold of its own term.
  for (const auto& t : m_vocabulary.terms) loosest = std::min(loosest, t.minSimilarity().value_or(minSimilarity));
  const auto W = static_cast<std::int64_t>(words.size());
  std::vector<PendingReplacement> pending;

  for (std::int64_t i = 0; i < W; ++i) {
    if (norm[static_cast<std::size_t>(i)].empty()) continue;
    std::vector<std::string> following;
    // Ends at the first word that normalises to nothing instead of skipping it. Skipping would
    // shift the entries, and a span of L words would no longer be words i to i + L - 1.
    for (std::int64_t k = i + 1; k <= i + 3 && k < W && !norm[static_cast<std::size_t>(k)].empty(); ++k) {
      following.push_back(norm[static_cast<std::size_t>(k)]);
    }
    const auto matches = findCandidateMatches(norm[static_cast<std::size_t>(i)], following, loosest, minSimilarity);
    if (matches.empty()) continue;
    if (m_debugMode) {
      std::string shown;
      // Only the log is cut to five entries; the loop below goes through all matches.
      for (std::size_t k = 0; k < matches.size() && k < 5; ++k) {
        shown += (k ? ", " : "") + matches[k].term.text() + "(sim=" + fixed(matches[k].similarity) +
                 ", span=" + std::to_string(matches[k].spanLength) + ")";
      }
      debug("  '" + words[static_cast<std::size_t>(i)].word + "' -> " + std::to_string(matches.size()) +
            " candidates: " + shown);
    }
    for (const auto& m : matches) {
      const auto& term = m.term;
      const std::int64_t L = m.spanLength;
      // The search does not look at term length, so the minimum is enforced here before any text
      // is built.
      if (chars(term.text()) < m_vocabulary.minTermLength) continue;
      const auto& tokens = term.searchTokens();
      if (!tokens || tokens->empty()) continue;
      if (i + L > W) continue;
      std::vector<std::string> spanWords, spanNorm;
      for (std::int64_t k = i; k < i + L; ++k) {
        spanWords.push_back(words[static_cast<std::size_t>(k)].word);
        spanNorm.push_back(norm[static_cast<std::size_t>(k)]);
      }
      const std::string phrase = join(spanWords);
      // Joined from the normalised words with spaces, also for glued matches. Two words that
      // together spell a term without a space therefore still differ from it and can be replaced.
      const std::string normPhrase = join(spanNorm);
      if (normPhrase == normalizeForMatching(term.text())) continue;
      const auto forms = normalizedForms(term);
      // Compared as a spaced phrase, so only words that spell another entry with its spaces
      // protect the span.
      if (vocabularyForms.count(normPhrase) && !contains(forms, normPhrase)) {
        debug("  Skipping '" + term.text() + "': phrase '" + phrase + "' matches another vocab term");
        continue;
      }
      float threshold = term.minSimilarity().value_or(minSimilarity);
      // Same lower limit of 0.55 for more than one word as in the term-centric pass; single words
      // keep the looser value.
      if (threshold <= 0.55f && L > 1) threshold = 0.55f;
      if (L == 1) {
        threshold = lengthAdjustedThreshold(spanNorm[0], term.text(), m.similarity, threshold);
        if (singleWordStopwords().count(spanNorm[0])) {
          debug("    [STOPWORD] '" + spanNorm[0] + "' is a stopword, skipping replacement with '" + term.text() + "'");
          continue;
        }
      } else if (std::any_of(spanNorm.begin(), spanNorm.end(),
                             [](const auto& w) { return spanStopwords().count(w) > 0; })) {
        // The stopword rule must come before the similarity test below, because it changes the
        // threshold used there.
        threshold = std::max(threshold, ContextBiasingConstants::stopwordSpanSimilarity);
        debug(stopwordSpanMessage(spanNorm, threshold));
      }
      if (m.similarity < threshold) continue;
      // matchedAlias stays unset, since a CandidateMatch does not carry the alias.
      CTCMatchCandidate c;
      c.origin = CandidateOrigin::WordCentric;
      c.originalPhrase = phrase;
      c.vocabTerm = term.text();
      c.vocabTokens = *tokens;
      c.similarity = m.similarity;
      c.spanLength = L;
      c.spanIndices = indices(i, L);
      c.tokenRange = tokenRange(c.spanIndices, words);
      c.spanStartTime = words[static_cast<std::size_t>(i)].startTime;
      c.spanEndTime = words[static_cast<std::size_t>(i + L - 1)].endTime;
      // The loop goes on after an accepted match, so one word can have several pending candidates
      // with different terms or spans; applyReplacements receives them all.
      judge(std::move(c), m.similarity, logProbs, frameDuration, cbw, marginSeconds, evidence, pending);
    }
  }
  std::set<std::int64_t> used;
  std::vector<RescoringResult> replacements;
  return applyReplacements(pending, working, used, replacements, evidence);
}

}  // namespace sonvexa::vocabulary
