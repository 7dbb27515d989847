/*
 * Joins consecutive sliding windows so that text decoded twice appears once. A window with timed
 * history is decoded from a fresh decoder state, with output held back until just before the last
 * word already emitted. The word-level seam then decides how many trailing previous tokens to
 * withdraw and how many leading new ones to drop. A token-level comparison against the trimmed
 * history runs last, and is the only check when there are no usable frames. History and seam
 * comparisons use global frames, while returned timestamps stay relative to the window.
 */
#include "speech/asr/window_seam.h"

#include <algorithm>
#include <cstdlib>

#include "speech/asr/asr_manager.h"
#include "speech/asr/piece_rules.h"
#include "speech/asr/text_utils.h"

namespace sonvexa::asr {

namespace {

constexpr int kContextMarginFrames = 5;
constexpr int kSeamMarginFrames = 5;
constexpr int kSeamToleranceFrames = 10;
constexpr int kMaxOverlapTokens = 12;
constexpr int kMaxDuplicateLookback = 15;

// A piece without a word marker that carries on a word (or is blank).
bool continuesWord(const std::string& piece) {
  // A marked piece starts a new word, so it is ruled out before its text is looked at.
  if (hasWordMarker(piece)) return false;
  const std::string t = trimWhitespaceAndNewlines(piece);
  return t.empty() || pieces::containsNonPunctuation(t);
}

bool isJoiner(const std::string& piece) { return piece == "'" || piece == "\xE2\x80\x99" || piece == "-"; }

// Punctuation that trails a word (not itself the start of one).
bool isTrailingPunctuation(std::span<const std::string> p, std::size_t i) {
  return pieces::isPunctuationPiece(p[i]) && !pieces::startsWord(p, i);
}

void dropLeading(WindowTranscription& w, std::size_t k) {
  // The count is clamped to each vector's own size, so a timestamp or confidence list shorter than
  // the token list is emptied rather than erased past its end.
  auto drop = [k](auto& v) { v.erase(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(std::min(k, v.size()))); };
  drop(w.tokens);
  drop(w.timestamps);
  drop(w.confidences);
}

}  // namespace

std::vector<TimedToken> makeTimedTokens(std::span<const int> ids, const std::optional<std::vector<int>>& timestamps) {
  std::vector<TimedToken> out;
  out.reserve(ids.size());
  // On a count mismatch every frame becomes -1, which timedTokensMatch accepts, so later
  // comparisons rest on ids alone.
  const bool timed = timestamps && timestamps->size() == ids.size();
  for (std::size_t i = 0; i < ids.size(); ++i) out.push_back({ids[i], timed ? (*timestamps)[i] : -1});
  return out;
}

bool timedTokensMatch(const TimedToken& a, const TimedToken& b, int tolerance) {
  if (a.id != b.id) return false;
  // The limit is inclusive: with tolerance 10, frames 100 and 110 match but 100 and 111 do not.
  return a.timestamp < 0 || b.timestamp < 0 || std::abs(a.timestamp - b.timestamp) <= tolerance;
}

std::optional<SequenceMatch> findSuffixPrefixOverlap(const std::vector<TimedToken>& previous,
                                                     const std::vector<TimedToken>& current, int maxLength,
                                                     int tolerance) {
  const int p = static_cast<int>(previous.size());
  const int c = static_cast<int>(current.size());
  // A single equal token is too common to count as an overlap, so two are needed on each side.
  if (p < 2 || c < 2) return std::nullopt;
  // Longest first, so the first hit is the answer. Previous ids 7 8 9 and current ids 8 9 4 fail
  // at k = 3, then match at k = 2 and give {1, 0, 2}.
  for (int k = std::min({maxLength, p, c}); k >= 2; --k) {
    bool all = true;
    for (int i = 0; i < k && all; ++i) all = timedTokensMatch(previous[p - k + i], current[i], tolerance);
    if (all) return SequenceMatch{p - k, 0, k};
  }
  return std::nullopt;
}

std::optional<SequenceMatch> findDuplicateSequence(const std::vector<TimedToken>& previous,
                                                   const std::vector<TimedToken>& current, int maxLength,
                                                   int maxCurrentStart, int tolerance) {
  const int p = static_cast<int>(previous.size());
  const int c = static_cast<int>(current.size());
  if (p < 2 || c < 2) return std::nullopt;
  // Length is the outermost loop so that a longer run beats an earlier one. With previous 5 8 9 3,
  // current 2 8 9, maxLength 4 and maxCurrentStart 3, no run of three matches, and the run 8 9
  // gives {1, 1, 2}. A maxCurrentStart of zero or less finds nothing.
  for (int i = std::min(c, maxLength); i >= 2; --i) {
    for (int j = std::max(0, p - maxLength); j <= p - i; ++j) {
      for (int k = 0; k < std::min(c - i + 1, maxCurrentStart); ++k) {
        bool all = true;
        for (int n = 0; n < i && all; ++n) all = timedTokensMatch(previous[j + n], current[k + n], tolerance);
        if (all) return SequenceMatch{j, k, i};
      }
    }
  }
  return std::nullopt;
}

// Works as a cursor: o counts the leading current tokens to drop and only moves forward through
// word remainders, repeated earlier words, the repeated last word and finally repeated tokens.
// Withdrawal is decided midway, because the last step may compare only with previous tokens that
// stay.
std::pair<int, int> reconcileWindowSeam(const WindowSeamInput& in) {
  const std::size_t n = in.previousTokens.size();
  const std::size_t L = in.lastWordStart;
  const auto& CP = in.currentPieces;
  const auto& CT = in.currentFrames;
  const auto& PP = in.previousPieces;
  const std::size_t count = in.currentTokens.size();
  // L must be above 0 so that withdrawing the last word still leaves history. The count checks
  // also make the reads of the first and last frames below valid.
  if (!(0 < L && L < n) || in.previousTimestamps.size() != n || PP.size() != n || CT.size() != count ||
      CP.size() != count || count == 0) {
    return {0, 0};
  }
  const int boundaryFrame = in.previousTimestamps[L];
  const int previousEnd = in.previousTimestamps[n - 1];

  // Pieces that finish a word the previous window left open.
  std::size_t o = 0;
  // Pieces "ing", "'", "s" ahead of a new word give o = 3. A joiner is skipped only together with
  // the continuation after it; a lone one stops the loop.
  while (o < count) {
    if (continuesWord(CP[o])) {
      ++o;
    } else if (isJoiner(CP[o]) && o + 1 < count && continuesWord(CP[o + 1])) {
      o += 2;
    } else {
      break;
    }
  }
  const bool skippedOrphans = o > 0;

  // Words the transcript already holds before its last word, decoded again near their frames.
  const auto previousWords = pieces::timedWords(PP, in.previousTimestamps, L);
  while (o < count) {
    // Punctuation no later than the last word's start belongs to text already emitted, so it goes
    // without needing a match.
    if (isTrailingPunctuation(CP, o) && CT[o] <= boundaryFrame) {
      ++o;
      continue;
    }
    if (!pieces::startsWord(CP, o)) break;
    const std::size_t end = pieces::wordEnd(CP, o);
    const std::string word = pieces::normalizedWord(CP.subspan(o, end - o));
    // Both text and time must agree, so a word genuinely spoken again later survives. With
    // boundary 100 and margin 5, a word starting at frame 106 is never treated as a repeat here.
    const bool repeated = CT[o] <= boundaryFrame + in.margin && !word.empty() &&
                          std::any_of(previousWords.begin(), previousWords.end(), [&](const auto& w) {
                            return w.first == word && std::abs(w.second - CT[o]) <= in.tolerance;
                          });
    if (!repeated) break;
    o = end;
  }

  const std::string lastPreviousWord = pieces::normalizedWord(PP.subspan(L));
  const auto firstPieces = pieces::firstWordPieces(CP.subspan(o));
  const std::string firstCurrentWord = pieces::normalizedWord(firstPieces);
  // Asks whether the new window heard anything clearly past the old transcript. With previousEnd
  // 120 and margin 5, its last token must lie at frame 126 or later.
  const bool reachesBeyond = CT.back() > previousEnd + in.margin;
  // First word start not yet dropped. When there is none, the last word is neither withdrawn nor
  // matched as a repeat.
  std::optional<std::size_t> m;
  for (std::size_t i = o; i < count && !m; ++i) {
    if (pieces::startsWord(CP, i)) m = i;
  }
  // The new word must also begin inside the stretch the previous window covered; a word starting
  // later is simply the next one and says nothing about the old last word.
  const bool near = reachesBeyond && m && CT[*m] <= previousEnd + in.margin;

  // Replaces a last word that the new window heard differently, such as "trans" followed by
  // "transcribe". If word remainders were skipped, the old word was probably being completed and
  // the new one follows it, so withdrawal then needs either that prefix relation or a first token
  // earlier than the old word's start.
  const bool withdraw = !lastPreviousWord.empty() && !firstCurrentWord.empty() &&
                        lastPreviousWord != firstCurrentWord && near &&
                        (firstCurrentWord.starts_with(lastPreviousWord) || !skippedOrphans || CT[0] < boundaryFrame);
  const int withdrawn = withdraw ? static_cast<int>(n - L) : 0;
  const std::size_t keptCount = withdraw ? L : n;
  const int lastKeptFrame = keptCount > 0 ? in.previousTimestamps[keptCount - 1] : -1;

  // Suppressed tokens were decoded before the emission point. If the last previous word is among
  // them at its own place, the same word in the current tokens is a second utterance and must not
  // be dropped as a repeat.
  bool seenInContext = false;
  if (in.suppressedPieces.size() == in.suppressedFrames.size()) {
    for (const auto& [word, frame] :
         pieces::timedWords(in.suppressedPieces, in.suppressedFrames, in.suppressedPieces.size())) {
      if (word == lastPreviousWord && std::abs(frame - boundaryFrame) <= in.tolerance) seenInContext = true;
    }
  }

  // The last previous word decoded again at its own place.
  if (withdrawn == 0 && !seenInContext && m && firstCurrentWord == lastPreviousWord &&
      std::abs(CT[*m] - boundaryFrame) <= in.tolerance) {
    // Jumping to the end of the word at m also discards anything between the cursor and m.
    o = pieces::wordEnd(CP, *m);
    // Following punctuation is a repeat only if the transcript already ends in punctuation;
    // otherwise it is new and stays.
    if (pieces::isPunctuationPiece(PP[n - 1])) {
      while (o < count && isTrailingPunctuation(CP, o)) ++o;
    }
  }

  // Tokens (whole words where they start one) already present among the kept previous tokens.
  while (o < count) {
    if (isTrailingPunctuation(CP, o) && CT[o] <= boundaryFrame) {
      ++o;
      continue;
    }
    // Tokens beyond the kept history cannot repeat it: with lastKeptFrame 120 and margin 5, frame
    // 126 ends the scan.
    if (CT[o] > lastKeptFrame + in.margin) break;
    // A word is dropped whole or not at all, so no fragment of it is left at the front. A token
    // that does not start a word is judged alone.
    const std::size_t end = pieces::startsWord(CP, o) ? pieces::wordEnd(CP, o) : o + 1;
    if (keptCount == 0) break;
    bool all = true;
    // Each token needs the same id near the same frame somewhere in the kept history; the order of
    // the matches is not compared.
    for (std::size_t k = o; k < end && all; ++k) {
      bool found = false;
      for (std::size_t i = 0; i < keptCount && !found; ++i) {
        found =
            in.previousTokens[i] == in.currentTokens[k] && std::abs(in.previousTimestamps[i] - CT[k]) <= in.tolerance;
      }
      all = found;
    }
    if (!all) break;
    o = end;
  }
  return {withdrawn, static_cast<int>(o)};
}

std::size_t AsrManager::leadingRepeatCount(const std::vector<int>& previous,
                                           const std::optional<std::vector<int>>& previousFrames,
                                           const WindowTranscription& window, int windowStartFrame,
                                           const std::set<int>& punctuation) const {
  if (previous.empty() || window.tokens.empty()) return 0;
  // One punctuation token repeated across the seam is dropped whatever the searches find, and is
  // set aside first so it cannot shift their alignment.
  const std::size_t extra =
      previous.back() == window.tokens.front() && punctuation.contains(window.tokens.front()) ? 1 : 0;
  const std::vector<int> current(window.tokens.begin() + static_cast<std::ptrdiff_t>(extra), window.tokens.end());
  // Frames stay paired with their tokens, so the repeated punctuation takes its frame along.
  std::optional<std::vector<int>> currentFrames;
  if (previousFrames) {
    currentFrames.emplace();
    for (std::size_t i = extra; i < window.timestamps.size(); ++i) {
      currentFrames->push_back(window.timestamps[i] + windowStartFrame);
    }
  }
  const auto prevTimed = makeTimedTokens(previous, previousFrames);
  const auto currTimed = makeTimedTokens(current, currentFrames);
  // The exact overlap is tried first because it ties the end of the history to the start of the
  // window; the looser search below may also skip unmatched tokens.
  if (auto k = findSuffixPrefixOverlap(prevTimed, currTimed, kMaxOverlapTokens, kSeamToleranceFrames)) {
    m_logger.debug("Found exact suffix-prefix overlap of length " + std::to_string(k->length));
    return extra + static_cast<std::size_t>(k->length);
  }
  const int search = m_config.tdtConfig.boundarySearchFrames;
  const int lookback = std::min(static_cast<int>(prevTimed.size()), kMaxDuplicateLookback);
  if (auto d = findDuplicateSequence(prevTimed, currTimed, lookback, search, kSeamToleranceFrames)) {
    m_logger.debug("Found duplicate sequence length=" + std::to_string(d->length) + " at currStart=" +
                   std::to_string(d->rightStartIndex) + " (boundarySearch=" + std::to_string(search) + ")");
    // Everything before the run goes too: a run of length 2 at current position 1 drops three
    // tokens, plus the punctuation if any.
    return extra + static_cast<std::size_t>(d->rightStartIndex + d->length);
  }
  return extra;
}

Result<WindowTranscription> AsrManager::transcribeWindow(std::vector<float> samples, TdtDecoderState& state,
                                                         const std::vector<int>& previousTokens,
                                                         const std::optional<std::vector<int>>& previousTimestamps,
                                                         int windowStartFrame, bool isLastChunk,
                                                         std::optional<Language> language,
                                                         std::shared_ptr<const vocabulary::PhraseBoost> phraseBoost,
                                                         std::stop_token stop) {
  if (samples.size() > static_cast<std::size_t>(kModelInputSamples)) {
    return failAsr(AsrError::ProcessingFailed, "Window exceeds the model input: " + std::to_string(samples.size()));
  }
  auto [window, validSampleCount] = padToEncoderFrames(std::move(samples), previousTokens.empty());
  window.resize(kModelInputSamples, 0.0f);

  // Vocabulary, models and punctuation all come from this one snapshot, so the whole call works
  // with a single set.
  const Snapshot snap = snapshot();
  auto pieceOf = [&](int id) -> std::string {
    auto it = snap.vocabulary->find(id);
    return it == snap.vocabulary->end() ? std::string() : it->second;
  };
  auto piecesOf = [&](const std::vector<int>& ids) {
    std::vector<std::string> out;
    out.reserve(ids.size());
    for (int id : ids) out.push_back(pieceOf(id));
    return out;
  };

  // Left context: decode the whole window, but let tokens count only from just before the last
  // word already emitted, so a word cut by the previous window is heard whole.
  std::optional<int> contextFrame;
  std::optional<std::size_t> lastWordStart;
  int boundaryFrame = 0;
  if (!previousTokens.empty() && previousTimestamps) {
    const auto& pt = *previousTimestamps;
    // Without one frame per token the last word cannot be located, so the last known frame serves
    // as the boundary and the word-level seam is skipped.
    if (pt.size() == previousTokens.size()) {
      lastWordStart = pieces::lastWordStartIndex(piecesOf(previousTokens));
      boundaryFrame = lastWordStart ? pt[*lastWordStart] : pt.back();
    } else {
      boundaryFrame = pt.empty() ? 0 : pt.back();
    }
    // Converts the global boundary to a window frame. Boundary 100 with a window starting at 80
    // gives 15; a window starting at 98 would give -3, clamped to 0.
    contextFrame = std::max(0, boundaryFrame - windowStartFrame - kContextMarginFrames);
    const int layers = snap.models ? decoderLayers(snap.models->version) : 2;
    auto fresh = TdtDecoderState::make(layers);
    if (!fresh) return fail(fresh.error());
    // The caller's state is replaced because decoding restarts at frame 0 over audio the old state
    // had already consumed. If creation fails, the state is left as it was.
    state = std::move(*fresh);
  }

  DecodeContext ctx;
  ctx.isFinal = isLastChunk;
  ctx.language = language;
  ctx.phraseBoost = std::move(phraseBoost);
  ctx.stop = stop;
  if (contextFrame) {
    ctx.startFrame = 0;
    ctx.emitFromFrame = *contextFrame;
  }
  auto pass = executeWindowWithRecovery(window, validSampleCount, std::nullopt, state, ctx);
  if (!pass) return fail(pass.error());
  TdtHypothesis& h = pass->hypothesis;

  WindowTranscription out;
  // Only these three sequences are moved out; the suppressed tokens and frames in h are still read
  // below.
  out.tokens = std::move(h.ySequence);
  out.timestamps = std::move(h.timestamps);
  out.confidences = std::move(h.tokenConfidences);
  out.encoderFrameCount = pass->encoderSequenceLength;

  std::vector<int> previous = previousTokens;
  std::optional<std::vector<int>> previousFrames = previousTimestamps;
  // Both being set implies that previousTimestamps exists and has one frame per previous token.
  if (contextFrame && lastWordStart) {
    std::vector<int> globalFrames, suppressedFrames;
    for (int t : out.timestamps) globalFrames.push_back(t + windowStartFrame);
    // The decoder's frames count from the window start; the seam compares global frames.
    for (int t : h.suppressedTimestamps) suppressedFrames.push_back(t + windowStartFrame);
    const auto currentPieces = piecesOf(out.tokens);
    const auto previousPieces = piecesOf(previousTokens);
    const auto suppressedPieces = piecesOf(h.suppressedTokens);
    WindowSeamInput seam{previousTokens,   *previousTimestamps, *lastWordStart,      out.tokens,
                         globalFrames,     currentPieces,       previousPieces,      suppressedPieces,
                         suppressedFrames, kSeamMarginFrames,   kSeamToleranceFrames};
    // The seam input holds views of out.tokens and the local lists, so the decision must be
    // complete before dropLeading edits them.
    const auto [withdraw, drop] = reconcileWindowSeam(seam);
    dropLeading(out, static_cast<std::size_t>(drop));
    // Trimming the local copies makes the next comparison see the history as it will stand once
    // the caller has removed droppedPreviousCount tokens.
    previous.resize(previous.size() - static_cast<std::size_t>(withdraw));
    previousFrames->resize(previousFrames->size() - static_cast<std::size_t>(withdraw));
    out.droppedPreviousCount = withdraw;
    if (withdraw > 0 || drop > 0) {
      m_logger.debug("Window seam: dropped " + std::to_string(withdraw) + " trailing previous token(s), " +
                     std::to_string(drop) + " leading current token(s)");
    }
  }

  dropLeading(out, leadingRepeatCount(previous, previousFrames, out, windowStartFrame, *snap.punctuation));
  return out;
}

}  // namespace sonvexa::asr
