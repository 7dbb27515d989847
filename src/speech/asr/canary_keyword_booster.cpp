/*
 * Turns keyword detections from the audio into edits of a transcript. boost fills in token ids for
 * the vocabulary, has the spotter score the terms against the samples and hands the detections to
 * apply, which works on text alone and needs no spotter. apply keeps the best detection of a term,
 * orders the terms, then edits one shared list of words, so an edit changes what later terms are
 * compared with.
 */
#include "speech/asr/canary_keyword_booster.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "speech/asr/model_sources.h"
#include "speech/asr/vocabulary/ctc/ctc_models.h"
#include "speech/asr/vocabulary/internal/unicode_text.h"
#include "speech/asr/vocabulary/vocabulary_rescorer.h"

namespace sonvexa::asr {

namespace {

namespace text = vocabulary::text;
using Detection = vocabulary::CtcKeywordSpotter::KeywordDetection;

// Splits on the space character only. Runs of spaces give no empty words, and tabs or newlines
// stay inside a word.
std::vector<std::string> words(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= s.size()) {
    const std::size_t space = s.find(' ', start);
    const std::size_t end = space == std::string::npos ? s.size() : space;
    if (end > start) out.push_back(s.substr(start, end - start));
    if (space == std::string::npos) break;
    start = space + 1;
  }
  return out;
}

std::string joined(const std::vector<std::string>& w, std::size_t from, std::size_t count) {
  std::string s;
  for (std::size_t i = from; i < from + count; ++i) s += (i > from ? " " : "") + w[i];
  return s;
}

// Unicode punctuation: every general category P*. ASCII symbols such as "+" are not punctuation.
bool isPunctuation(char32_t c) { return u_ispunct(static_cast<UChar32>(c)); }

}  // namespace

CanaryKeywordBooster::CanaryKeywordBooster(std::shared_ptr<const vocabulary::CtcKeywordSpotter> spotter,
                                           std::shared_ptr<const vocabulary::CtcTokenizer> tokenizer, float minScore,
                                           float minSimilarity, float maxSimilarity, bool insertOnMiss,
                                           float insertScoreFloor)
    : m_spotter(std::move(spotter)),
      m_tokenizer(std::move(tokenizer)),
      m_minScore(minScore),
      m_minSimilarity(minSimilarity),
      m_maxSimilarity(maxSimilarity),
      m_insertOnMiss(insertOnMiss),
      m_insertScoreFloor(insertScoreFloor) {}

sonvexa::Result<CanaryKeywordBooster> CanaryKeywordBooster::load(float minScore, float minSimilarity, bool insertOnMiss,
                                                                 float insertScoreFloor) {
  HubModelRepository repository;
  auto folder = vocabulary::CtcModels::download(std::nullopt, vocabulary::CtcModelVariant::Ctc110m, false, repository);
  if (!folder) return fail(folder.error());
  auto models = vocabulary::CtcModels::load(*folder, vocabulary::CtcModelVariant::Ctc110m, repository);
  if (!models) return fail(models.error());
  auto tokenizer = vocabulary::CtcTokenizer::load(
      vocabulary::CtcModels::defaultCacheDirectory(vocabulary::CtcModelVariant::Ctc110m));
  if (!tokenizer) return fail(tokenizer.error());
  return CanaryKeywordBooster(std::make_shared<const vocabulary::CtcKeywordSpotter>(std::move(*models), 1024),
                              std::make_shared<const vocabulary::CtcTokenizer>(std::move(*tokenizer)), minScore,
                              minSimilarity, 0.97f, insertOnMiss, insertScoreFloor);
}

// Spaces are not punctuation and stay, so a window of several words keeps its word breaks: "New
// York," becomes "new york".
std::string CanaryKeywordBooster::normalizeForSimilarity(const std::string& s) {
  std::u32string kept;
  for (char32_t c : text::toScalars(text::lowercase(s)))
    if (!isPunctuation(c)) kept.push_back(c);
  return text::fromScalars(kept);
}

vocabulary::CustomVocabularyContext CanaryKeywordBooster::prepareVocabulary(
    const vocabulary::CustomVocabularyContext& context) const {
  vocabulary::CustomVocabularyContext out = context;
  for (auto& term : out.terms) {
    if (term.ctcTokenIds() && !term.ctcTokenIds()->empty()) continue;
    std::optional<std::vector<std::int64_t>> ids;
    if (m_tokenizer) ids = m_tokenizer->encode(term.text());
    // The whole term is rebuilt to add the ids, so its other fields are passed through. Without a
    // tokenizer the ids stay unset.
    term = vocabulary::CustomVocabularyTerm(term.text(), term.weight(), term.aliases(), term.tokenIds(), ids,
                                            term.minSimilarity());
  }
  return out;
}

sonvexa::Result<CanaryKeywordBooster::Result> CanaryKeywordBooster::boost(
    const std::string& transcript, const std::vector<float>& audioSamples,
    const vocabulary::CustomVocabularyContext& vocabulary) const {
  if (!m_spotter) return fail(asrError(AsrError::NotInitialized));
  auto spotted = m_spotter->spotKeywordsWithLogProbs(audioSamples, prepareVocabulary(vocabulary), m_minScore);
  if (!spotted) return fail(spotted.error());
  // apply filters by the same minimum score again, since it also accepts detections that did not
  // come from this call.
  return apply(transcript, audioSamples.size(), spotted->detections);
}

CanaryKeywordBooster::Result CanaryKeywordBooster::apply(const std::string& transcript, std::size_t sampleCount,
                                                         const std::vector<Detection>& detections) const {
  std::map<std::string, const Detection*> best;  // by lower-cased text
  std::vector<std::string> order;
  for (const auto& d : detections) {
    // Written as a negation so that a NaN score is dropped too; the sort below relies on
    // comparable scores.
    if (!(d.score >= m_minScore)) continue;
    // Among detections of one term the highest score wins, and on a tie the first.
    auto [it, inserted] = best.try_emplace(d.term.textLowercased(), &d);
    if (inserted) order.push_back(d.term.textLowercased());
    else if (d.score > it->second->score) it->second = &d;
  }
  Result result{transcript, {}, {}};
  if (best.empty()) return result;
  for (const auto& [key, d] : best) result.detected.push_back(d->term.text());
  std::sort(result.detected.begin(), result.detected.end());

  std::vector<const Detection*> entries;
  for (const auto& key : order) entries.push_back(best[key]);
  // Longer terms first, so a two-word term is not pre-empted by one of its words.
  std::stable_sort(entries.begin(), entries.end(), [](const Detection* a, const Detection* b) {
    // The score orders terms of equal word count, and full ties keep the order of first detection.
    const auto wa = words(a->term.text()).size(), wb = words(b->term.text()).size();
    if (wa != wb) return wa > wb;
    return a->score > b->score;
  });

  std::vector<std::string> current = words(transcript);
  // The floor keeps the division below defined when there are no samples.
  const double duration = std::max(static_cast<double>(sampleCount) / 16000.0, 0.001);
  for (const Detection* d : entries) {
    // Taken anew for each term, because earlier insertions lengthen the list.
    const std::size_t W = current.size();
    // A plain substring test on the text as edited so far: a term already there, or contained in a
    // longer term written before it, needs no edit.
    if (text::lowercase(joined(current, 0, W)).find(d->term.textLowercased()) != std::string::npos) continue;
    const std::vector<std::string> termWords = words(d->term.text());
    const std::size_t J = std::max<std::size_t>(termWords.size(), 1);
    std::optional<std::size_t> bestAt;
    float bestSimilarity = 0;
    if (W >= J) {
      // Slides a window of the term's word count over the transcript: 5 words and a 2-word term
      // give starts 0 to 3. The strict comparison keeps the earliest of equal windows.
      for (std::size_t at = 0; at + J <= W; ++at) {
        const float s = vocabulary::VocabularyRescorer::stringSimilarity(normalizeForSimilarity(joined(current, at, J)),
                                                                         d->term.textLowercased());
        if (s > 0 && s > bestSimilarity) {
          bestSimilarity = s;
          bestAt = at;
        }
      }
    }
    // The lower bound is included and the upper one is not: with bounds 0.6 and 0.97, a similarity
    // of 0.6 leads to a replacement and 0.97 does not.
    if (bestAt && bestSimilarity >= m_minSimilarity && bestSimilarity < m_maxSimilarity) {
      current.erase(current.begin() + static_cast<std::ptrdiff_t>(*bestAt),
                    current.begin() + static_cast<std::ptrdiff_t>(*bestAt + J));
      current.insert(current.begin() + static_cast<std::ptrdiff_t>(*bestAt), termWords.begin(), termWords.end());
      result.applied.push_back(d->term.text());
      continue;
    }
    if (m_insertOnMiss && d->score >= m_insertScoreFloor && W > 0) {
      // Places the term by time, as if the words were spread evenly: heard at 6 s of 10 s in a
      // 12-word transcript, 0.6 * 12 = 7.2 rounds to 7, so it goes in after seven words.
      double r = d->startTime / duration;
      if (!(r >= 0)) r = 0;  // negative or undefined
      r = std::min(r, 1.0);
      const auto p = std::min<std::size_t>(W, static_cast<std::size_t>(std::llround(r * static_cast<double>(W))));
      current.insert(current.begin() + static_cast<std::ptrdiff_t>(p), termWords.begin(), termWords.end());
      result.applied.push_back(d->term.text());
    }
  }
  // Words are rejoined with single spaces, even when no term was applied; only the early return
  // above keeps the original spacing.
  result.text = joined(current, 0, current.size());
  return result;
}

}  // namespace sonvexa::asr
