/*
 * Transcribes live audio by decoding overlapping windows on a background thread. Buffers pushed by
 * callers wait in a queue; the loop converts them to samples, appends these to a buffer and
 * decodes a window whenever a chunk and its right context are complete. Each decoded window
 * extends the token lists and the volatile and confirmed transcripts, and is offered to the update
 * stream. One mutex guards this state and a second guards the thread handle; where both are held,
 * the handle's is taken first. Models must be loaded before streaming starts, and finish closes
 * the queue, waits for the loop to drain it and returns the text.
 */
#include "speech/streaming/sliding_window_asr_manager.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>

#include "speech/asr/model_version.h"
#include "speech/asr/text_utils.h"
#include "speech/asr/vocabulary/context_biasing_constants.h"
#include "speech/foundation/string_utils.h"

namespace sonvexa::streaming {
namespace {

// Converts a window's first sample into a position in encoder frames.
constexpr int kFrameSamples = asr::kSamplesPerEncoderFrame;

std::string joinNonEmpty(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return a + " " + b;
}

// Runs of spaces yield no empty words. Only the space character separates, so a tab or line break
// stays inside its word.
std::vector<std::string> splitAtSpaces(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (c == ' ') {
      if (!word.empty()) words.push_back(std::move(word));
      // A moved-from string has no specified content, so it must be cleared before the next word
      // is built.
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// Punctuation of any script, space separators and tab; not line breaks.
bool isTrimmable(UChar32 c) { return u_ispunct(c) || u_isblank(c); }

// Lower case, punctuation, spaces and tabs trimmed from both ends.
std::string normalizedWord(const std::string& word) {
  // Both offsets count bytes and move by whole characters. "Hello," becomes "hello", and a word
  // made only of punctuation becomes empty.
  const auto* s = reinterpret_cast<const uint8_t*>(word.data());
  const auto length = static_cast<int32_t>(word.size());
  int32_t b = 0, e = length;
  while (b < e) {
    int32_t next = b;
    UChar32 c = 0;
    U8_NEXT(s, next, e, c);
    if (!isTrimmable(c)) break;
    b = next;
  }
  while (e > b) {
    int32_t prev = e;
    UChar32 c = 0;
    // Bounded by b, so the backward scan cannot enter what the first loop trimmed.
    U8_PREV(s, b, prev, c);
    if (!isTrimmable(c)) break;
    e = prev;
  }
  return lowercased(std::string_view(word).substr(static_cast<std::size_t>(b), static_cast<std::size_t>(e - b)));
}

std::string oneDecimal(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

}  // namespace

// The input queue: audio capture pushes without waiting; the recognition thread takes.
class SlidingWindowAsrManager::Input {
 public:
  void push(PcmBuffer buffer) {
    {
      std::lock_guard lock(m_mutex);
      // A buffer that arrives after closing is dropped without notice to the caller.
      if (m_closed) return;
      m_queue.push_back(std::move(buffer));
    }
    // Notified after the lock is released, so the woken reader does not at once block on it.
    m_changed.notify_all();
  }
  // Ends input but keeps what is queued: the reader still receives those buffers before pop
  // returns nothing.
  void close() {
    {
      std::lock_guard lock(m_mutex);
      m_closed = true;
    }
    m_changed.notify_all();
  }
  // Nothing once the input is closed and drained, or the wait is stopped.
  std::optional<PcmBuffer> pop(std::stop_token stop) {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, stop, [&] { return m_closed || !m_queue.empty(); });
    // A stop request wins over queued audio, whereas closing alone lets the queue drain. This is
    // the difference between cancelling and finishing.
    if (stop.stop_requested() || m_queue.empty()) return std::nullopt;
    PcmBuffer b = std::move(m_queue.front());
    m_queue.pop_front();
    return b;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable_any m_changed;
  std::deque<PcmBuffer> m_queue;
  bool m_closed = false;
};

// Blocks until there is an update or the stream is finished. Updates queued before the finish are
// still delivered; nothing is returned once they are used up.
std::optional<SlidingWindowTranscriptionUpdate> TranscriptionUpdateStream::next() {
  std::unique_lock lock(m_mutex);
  m_changed.wait(lock, [&] { return m_finished || !m_queue.empty(); });
  if (m_queue.empty()) return std::nullopt;
  auto u = std::move(m_queue.front());
  m_queue.pop_front();
  return u;
}

// An empty result does not tell a quiet stream from a finished one; isFinished does.
std::optional<SlidingWindowTranscriptionUpdate> TranscriptionUpdateStream::tryNext() {
  std::lock_guard lock(m_mutex);
  if (m_queue.empty()) return std::nullopt;
  auto u = std::move(m_queue.front());
  m_queue.pop_front();
  return u;
}

bool TranscriptionUpdateStream::isFinished() const {
  std::lock_guard lock(m_mutex);
  return m_finished;
}

void TranscriptionUpdateStream::yield(SlidingWindowTranscriptionUpdate update) {
  {
    std::lock_guard lock(m_mutex);
    // Updates from a window that was still decoding when the stream was finished are discarded
    // here.
    if (m_finished) return;
    m_queue.push_back(std::move(update));
  }
  m_changed.notify_all();
}

void TranscriptionUpdateStream::finish() {
  {
    std::lock_guard lock(m_mutex);
    m_finished = true;
  }
  m_changed.notify_all();
}

// Finds how the window's last word reads after replacements, so that the next window can take it
// back. If "jon" in "call jon" became "John Smith", this returns "John Smith", while splitting the
// final text would give only "Smith".
std::optional<std::string> renderedLastWord(
    const std::string& windowText, const std::string& finalText,
    const std::vector<vocabulary::VocabularyRescorer::RescoringResult>& applied) {
  const auto words = splitAtSpaces(windowText);
  if (words.empty()) return std::nullopt;
  const std::string last = normalizedWord(words.back());
  // Searched from the back, because for a word that occurs twice the later replacement belongs to
  // the end of the window.
  for (auto it = applied.rbegin(); it != applied.rend(); ++it) {
    if (normalizedWord(it->originalWord) != last) continue;
    if (it->replacementWord && !it->replacementWord->empty()) return *it->replacementWord;
    // The latest match carries no replacement, so the final text's own last word is used and
    // earlier matches are ignored.
    break;
  }
  const auto finalWords = splitAtSpaces(finalText);
  if (finalWords.empty()) return std::nullopt;
  return finalWords.back();
}

// Times before the offset are clamped, and an end is kept at or after its start: with offset 10.0,
// a token from 9.5 to 10.25 becomes 0.0 to 0.25, and one from 9.0 to 9.5 becomes 0.0 to 0.0.
std::vector<asr::TokenTiming> timingsRelativeTo(std::vector<asr::TokenTiming> timings, double offsetSeconds) {
  for (auto& t : timings) {
    t.startTime = std::max(0.0, t.startTime - offsetSeconds);
    t.endTime = std::max(t.startTime, t.endTime - offsetSeconds);
  }
  return timings;
}

SlidingWindowAsrManager::SlidingWindowAsrManager(SlidingWindowAsrConfig config)
    : m_config(std::move(config)), m_input(std::make_shared<Input>()) {
  m_logger.info("Initialized SlidingWindowAsrManager with config: chunk=" + shortestDecimal(m_config.chunkSeconds) +
                "s left=" + shortestDecimal(m_config.leftContextSeconds) +
                "s right=" + shortestDecimal(m_config.rightContextSeconds) + "s");
}

SlidingWindowAsrManager::~SlidingWindowAsrManager() {
  m_input->close();
  // Declared outside the lock's scope: the jthread joins in its own destructor at the end of this
  // body, after the task mutex is released and while the members the loop uses still exist.
  std::jthread task;
  {
    std::lock_guard lock(m_taskMutex);
    task = std::move(m_recognizer);
  }
  task.request_stop();
}

std::string SlidingWindowAsrManager::volatileTranscript() const {
  std::lock_guard lock(m_mutex);
  return m_volatileTranscript;
}

std::string SlidingWindowAsrManager::confirmedTranscript() const {
  std::lock_guard lock(m_mutex);
  return m_confirmedTranscript;
}

AudioSource SlidingWindowAsrManager::source() const {
  std::lock_guard lock(m_mutex);
  return m_audioSource;
}

int SlidingWindowAsrManager::processedChunks() const {
  std::lock_guard lock(m_mutex);
  return m_processedChunks;
}

int SlidingWindowAsrManager::failedWindowCount() const {
  std::lock_guard lock(m_mutex);
  return m_failedWindowCount;
}

Result<void> SlidingWindowAsrManager::configureVocabularyBoosting(
    const vocabulary::CustomVocabularyContext& vocabulary, const vocabulary::CtcModels& ctcModels,
    std::optional<vocabulary::VocabularyRescorer::Config> config,
    std::optional<std::filesystem::path> tokenizerFolder) {
  // Built before the lock is taken, so a slow load does not hold up decoding. A failure leaves the
  // session in use untouched.
  auto session = vocabulary::VocabularyBoostingSession::create(vocabulary, ctcModels, std::move(config),
                                                               std::move(tokenizerFolder));
  if (!session) return fail(session.error());
  {
    std::lock_guard lock(m_mutex);
    // Windows are decoded under the same mutex, so the switch falls between two windows.
    m_vocabularyBoosting = std::make_shared<const vocabulary::VocabularyBoostingSession>(std::move(*session));
  }
  const std::size_t terms = vocabulary.terms.size();
  const bool large = static_cast<std::int64_t>(terms) > vocabulary::ContextBiasingConstants::largeVocabThreshold;
  m_logger.info("Vocabulary boosting configured with " + std::to_string(terms) +
                " terms (isLargeVocab: " + (large ? "true" : "false") + ")");
  return {};
}

Result<void> SlidingWindowAsrManager::loadModels(std::optional<std::filesystem::path> to,
                                                 asr::ModelRepository& repository) {
  m_logger.info("Loading ASR models...");
  // Download and load must ask for the same version and precision, as the second reads the folder
  // the first returns. A failure in either leaves the current manager in place.
  auto folder =
      asr::AsrModels::download(std::move(to), false, asr::AsrModelVersion::V3, asr::EncoderPrecision::Int8, repository);
  if (!folder) return fail(folder.error());
  auto models = asr::AsrModels::load(*folder, std::nullopt, asr::AsrModelVersion::V3, asr::EncoderPrecision::Int8,
                                     std::nullopt, repository);
  if (!models) return fail(models.error());
  loadModels(std::move(*models));
  return {};
}

void SlidingWindowAsrManager::loadModels(asr::AsrModels models) {
  m_logger.info("Loading SlidingWindowAsrManager with provided models");
  asr::AsrConfig settings;
  settings.tdtConfig = m_config.tdtConfig.value_or(asr::TdtConfig{});
  auto manager = std::make_shared<asr::AsrManager>(settings);
  {
    std::lock_guard lock(m_mutex);
    m_asrManager = manager;
  }
  manager->loadModels(std::move(models));
  m_logger.info("SlidingWindowAsrManager loaded successfully");
}

// Starts a fresh decode with new decoder state and empty token lists. Transcripts, buffered
// samples and the count of processed windows carry over; reset clears those.
Result<void> SlidingWindowAsrManager::startStreaming(AudioSource source) {
  if (auto valid = m_config.validate(); !valid) return valid;
  std::lock_guard taskLock(m_taskMutex);
  std::lock_guard lock(m_mutex);
  if (!m_asrManager) return asr::failAsr(asr::AsrError::NotInitialized);
  // The input has one reader; a second loop would split the audio between two decoders.
  if (m_loopRunning)
    return fail(slidingWindowError(SlidingWindowAsrError::StreamAlreadyExists, std::string(sourceName(source))));
  // Made before any member changes, so a failed allocation leaves the manager as it was.
  auto state = asr::TdtDecoderState::make(m_asrManager->decoderLayerCount());
  if (!state) return fail(state.error());
  m_logger.info("Starting sliding-window ASR engine for source: " + std::string(sourceName(source)) + "...");
  m_audioSource = source;
  m_decoderState = std::move(*state);
  m_segmentIndex = 0;
  m_lastProcessedFrame = 0;
  m_accumulatedTokens.clear();
  m_accumulatedTokenTimestamps.clear();
  m_lastWindowRenderedLastWord.reset();
  m_failedWindowCount = 0;
  m_lastWindowError.reset();
  // Set before the thread exists and under the mutex, so a second call arriving now already sees a
  // running loop.
  m_loopRunning = true;
  // Joining with the mutex held cannot deadlock: the loop clears m_loopRunning in its last locked
  // section and needs no lock of this class afterwards.
  if (m_recognizer.joinable()) m_recognizer.join();  // an earlier loop that has ended
  m_recognizer = std::jthread([this](std::stop_token stop) { recognitionLoop(stop); });
  m_logger.info("Sliding-window ASR engine started successfully");
  return {};
}

void SlidingWindowAsrManager::streamAudio(PcmBuffer buffer) { m_input->push(std::move(buffer)); }

// A new stream replaces the earlier one, which then receives nothing more. The manager does not
// keep the stream alive, so the caller must hold the returned pointer for as long as it wants
// updates.
std::shared_ptr<TranscriptionUpdateStream> SlidingWindowAsrManager::transcriptionUpdates() {
  auto stream = std::make_shared<TranscriptionUpdateStream>();
  std::lock_guard lock(m_mutex);
  m_updates = stream;
  return stream;
}

// Conversion runs without the mutex and decoding with it, so the getters may wait for a window in
// progress but not for resampling.
void SlidingWindowAsrManager::recognitionLoop(std::stop_token stop) {
  m_logger.info("Recognition task started, waiting for audio...");
  while (auto buffer = m_input->pop(stop)) {
    auto samples = m_convertForTesting ? m_convertForTesting(*buffer) : m_audioConverter.resampleBuffer(*buffer);
    if (!samples) {
      // A conversion cut short by cancellation ends the loop without decoding what is left.
      if (stop.stop_requested()) {
        std::lock_guard lock(m_mutex);
        m_loopRunning = false;
        return;
      }
      const Error wrapped = slidingWindowError(SlidingWindowAsrError::AudioBufferProcessingFailed, samples.error());
      m_logger.error("Audio buffer processing error: " + wrapped.message);
      std::lock_guard lock(m_mutex);
      attemptErrorRecovery(wrapped);
      // One unreadable buffer is skipped and the loop goes on; its audio leaves no gap in the
      // sample count, so later times move forward by its length.
      continue;
    }
    std::lock_guard lock(m_mutex);
    appendSamplesAndProcess(*samples, stop);
  }
  {
    std::lock_guard lock(m_mutex);
    // Reached after a close or a stop. The flag is cleared in the same locked section, so a new
    // loop cannot start between the flush and the end of this one.
    flushRemainingAudio(stop);
    m_loopRunning = false;
  }
  m_logger.info("Recognition task completed");
}

// Takes positions counted from the start of the stream and maps them onto the trimmed buffer: with
// the buffer starting at 1000, 1200 to 5000 reads indices 200 to 4000. Returns nothing if the
// range is empty or ends beyond the audio received.
std::optional<std::vector<float>> SlidingWindowAsrManager::takeWindow(std::int64_t begin, std::int64_t end) const {
  const std::int64_t from = std::max<std::int64_t>(begin - m_bufferStartIndex, 0);
  const std::int64_t to = end - m_bufferStartIndex;
  if (to > static_cast<std::int64_t>(m_sampleBuffer.size()) || to <= from) return std::nullopt;
  return std::vector<float>(m_sampleBuffer.begin() + from, m_sampleBuffer.begin() + to);
}

// Keeps a full chunk plus the left context before the next centre, because the final window in
// flushRemainingAudio may reach back that far. With a 10 s chunk, 2 s of left context and the next
// centre at 30 s, audio before 18 s goes.
void SlidingWindowAsrManager::trimBuffer() {
  const std::int64_t c = SlidingWindowAsrConfig::samples(m_config.chunkSeconds);
  const std::int64_t l = SlidingWindowAsrConfig::samples(m_config.leftContextSeconds);
  const std::int64_t t = std::max<std::int64_t>(0, m_nextWindowCenterStart - l - c);
  const std::int64_t drop = t - m_bufferStartIndex;
  if (drop > 0 && drop <= static_cast<std::int64_t>(m_sampleBuffer.size())) {
    m_sampleBuffer.erase(m_sampleBuffer.begin(), m_sampleBuffer.begin() + drop);
    // Moves with the erase, so that stream positions still point at the same samples.
    m_bufferStartIndex += drop;
  }
}

// The start index counts the samples already trimmed, so this is the audio received since the last
// reset and not the buffer's length.
double SlidingWindowAsrManager::receivedSeconds() const {
  return static_cast<double>(m_bufferStartIndex + static_cast<std::int64_t>(m_sampleBuffer.size())) /
         kStreamingSampleRate;
}

// With a 10 s chunk and 2 s of context on either side, the first window covers 0 to 12 s and the
// second 8 to 22 s: centres adjoin while windows overlap. Needs the mutex held.
void SlidingWindowAsrManager::appendSamplesAndProcess(const std::vector<float>& samples, std::stop_token stop) {
  const std::int64_t c = SlidingWindowAsrConfig::samples(m_config.chunkSeconds);
  const std::int64_t l = SlidingWindowAsrConfig::samples(m_config.leftContextSeconds);
  const std::int64_t r = SlidingWindowAsrConfig::samples(m_config.rightContextSeconds);
  m_sampleBuffer.insert(m_sampleBuffer.end(), samples.begin(), samples.end());
  // One large buffer can complete several windows, so this repeats until the audio falls short of
  // the next centre plus its right context.
  while (true) {
    const std::int64_t end = m_bufferStartIndex + static_cast<std::int64_t>(m_sampleBuffer.size());
    const std::int64_t s = m_nextWindowCenterStart;
    if (end < s + c + r) return;
    const std::int64_t w = std::max<std::int64_t>(0, s - l);
    auto window = takeWindow(w, s + c + r);
    if (!window) return;
    processWindow(*window, w, false, stop);
    // Advances whether or not the window decoded, so a failing window is passed over and not
    // retried for ever.
    m_nextWindowCenterStart += c;
    trimBuffer();
  }
}

// Decodes what is left without waiting for right context. With a 10 s chunk, 2 s of left context,
// the centre at 20 s and audio ending at 25 s, the last window runs from 13 to 25 s.
void SlidingWindowAsrManager::flushRemainingAudio(std::stop_token stop) {
  const std::int64_t c = SlidingWindowAsrConfig::samples(m_config.chunkSeconds);
  const std::int64_t l = SlidingWindowAsrConfig::samples(m_config.leftContextSeconds);
  while (true) {
    const std::int64_t end = m_bufferStartIndex + static_cast<std::int64_t>(m_sampleBuffer.size());
    const std::int64_t s = m_nextWindowCenterStart;
    if (s >= end) return;
    // What remains can exceed one chunk, because streaming also waited for right context; then a
    // full chunk goes first and the rest follows as the last window.
    const std::int64_t k = std::min(end - s, c);
    std::int64_t w = std::max<std::int64_t>(0, s - l);
    const bool last = s + k >= end;
    // The last window reaches back a full chunk plus left context where the audio allows.
    if (last) w = std::min(w, std::max<std::int64_t>(0, s + k - c - l));
    auto window = takeWindow(w, s + k);
    if (!window) return;
    processWindow(*window, w, last, stop);
    // Brings the centre up to the end of the audio after the last window, which ends the loop.
    m_nextWindowCenterStart += k;
    trimBuffer();
  }
}

// Needs the mutex held. Decodes one window, takes back the tokens it replaces, appends the new
// ones and publishes the text; the order matters, since the retraction must see the transcripts as
// the previous window left them.
void SlidingWindowAsrManager::processWindow(const std::vector<float>& window, std::int64_t windowStart,
                                            bool isLastChunk, std::stop_token stop) {
  const auto began = std::chrono::steady_clock::now();
  if (!m_decoderState) {
    m_logger.error("Decoder state not initialized");
    return;
  }
  if (!m_asrManager) return;
  // Rounded down to whole frames; every frame number of this window is shifted by it to count from
  // the start of the stream.
  const int frameOffset = static_cast<int>(windowStart / kFrameSamples);
  // Decoding works on a copy that replaces the real state only on success, so a cancelled or
  // failed window cannot leave it half advanced.
  auto state = m_decoderState->copy();
  Result<asr::WindowTranscription> decoded =
      state ? m_asrManager->transcribeWindow(window, *state, m_accumulatedTokens, m_accumulatedTokenTimestamps,
                                             frameOffset, isLastChunk, m_config.language, {}, stop)
            : Result<asr::WindowTranscription>(fail(state.error()));
  if (!decoded) {
    // Cancellation is no failure: it is not counted, not kept for finish to return, and triggers
    // no recovery.
    if (decoded.error().is(asr::AsrError::Cancelled) || stop.stop_requested()) return;
    ++m_failedWindowCount;
    const Error wrapped = slidingWindowError(SlidingWindowAsrError::ModelProcessingFailed, decoded.error());
    m_lastWindowError = wrapped;
    m_logger.error("Model processing error (window failure #" + std::to_string(m_failedWindowCount) +
                   "): " + wrapped.message);
    attemptErrorRecovery(wrapped);
    return;
  }
  m_decoderState = std::move(*state);
  const asr::WindowTranscription& result = *decoded;

  // Tokens the window decoded again are taken back, from the token lists and from the text.
  const auto d = static_cast<std::size_t>(std::max(result.droppedPreviousCount, 0));
  if (d > 0 && d < m_accumulatedTokens.size()) {
    // Copied and turned into text before the list is shortened, because the transcripts hold words
    // and have to be cut by words.
    const std::vector<int> tail(m_accumulatedTokens.end() - static_cast<std::ptrdiff_t>(d), m_accumulatedTokens.end());
    const std::string retracted = m_asrManager->convertTokensToText(tail);
    m_accumulatedTokens.resize(m_accumulatedTokens.size() - d);
    m_accumulatedTokenTimestamps.resize(m_accumulatedTokenTimestamps.size() -
                                        std::min(d, m_accumulatedTokenTimestamps.size()));
    if (!retracted.empty()) {
      // The tokens' own text is tried first. After a vocabulary replacement the transcript no
      // longer ends in it, so the word as it was rendered then is the second try.
      std::vector<std::string> candidates{retracted};
      if (m_lastWindowRenderedLastWord) candidates.push_back(*m_lastWindowRenderedLastWord);
      auto cut = [](std::string& transcript, const std::string& c) {
        if (transcript == c) {
          transcript.clear();
          return true;
        }
        // The leading space confines the cut to whole words: "art" is removed from "modern art"
        // but not from "start".
        const std::string suffix = " " + c;
        if (transcript.size() >= suffix.size() &&
            transcript.compare(transcript.size() - suffix.size(), suffix.size(), suffix) == 0) {
          transcript.resize(transcript.size() - suffix.size());
          return true;
        }
        return false;
      };
      for (const auto& c : candidates) {
        // The volatile text holds the newest words, so it is tried before the confirmed one. The
        // first cut ends the search, so one retraction is not applied twice.
        if (cut(m_volatileTranscript, c) || cut(m_confirmedTranscript, c)) break;
      }
    }
  }

  std::vector<int> frames;
  frames.reserve(result.timestamps.size());
  // With a frame offset of 125, frame 10 of the window becomes frame 135 of the stream.
  for (int f : result.timestamps) frames.push_back(f + frameOffset);
  const std::string text = m_asrManager->convertTokensToText(result.tokens);
  const auto timings = m_asrManager->makeTokenTimings(result.tokens, frames, result.confidences, {});
  const float confidence = m_asrManager->averageTokenConfidence(
      result.tokens.size(), asr::trimWhitespaceAndNewlines(text).empty(), result.confidences);

  m_accumulatedTokens.insert(m_accumulatedTokens.end(), result.tokens.begin(), result.tokens.end());
  // A token without a timestamp gets -1, so the entries appended to both lists match in number.
  for (std::size_t i = 0; i < result.tokens.size(); ++i)
    m_accumulatedTokenTimestamps.push_back(i < frames.size() ? frames[i] : -1);
  m_lastProcessedFrame = std::max<std::int64_t>(m_lastProcessedFrame, frames.empty() ? 0 : frames.back());
  ++m_segmentIndex;
  ++m_processedChunks;
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
  m_logger.debug("Window " + std::to_string(m_processedChunks) + ": '" + text + "' decoded in " + seconds + "s");

  std::string finalText = text;
  std::optional<std::vector<std::string>> detected, appliedTerms;
  std::vector<vocabulary::VocabularyRescorer::RescoringResult> applied;
  if (m_vocabularyBoosting) {
    // Present but empty means that boosting is on and found nothing; absent means that it is off.
    detected.emplace();
    // The rescorer reads the timings against the audio it is given: this window's.
    const double windowStartSeconds = static_cast<double>(windowStart) / kStreamingSampleRate;
    // Without a result from the rescorer the decoded text stands unchanged.
    if (auto out = m_vocabularyBoosting->rescore(text, timingsRelativeTo(timings, windowStartSeconds), window)) {
      finalText = out->text;
      detected = out->detectedTerms;
      for (const auto& r : out->replacements)
        if (r.shouldReplace) applied.push_back(r);
    }
    std::vector<std::string> terms;
    for (const auto& r : applied)
      if (r.replacementWord) terms.push_back(*r.replacementWord);
    // Set only when there is a replacement to report, so receivers need not expect an empty list.
    if (!terms.empty()) appliedTerms = std::move(terms);
  }

  const double received = receivedSeconds();
  // Both limits are inclusive and both must hold: enough audio received in total, and enough
  // confidence in this window.
  const bool confirm = m_config.minContextForConfirmation <= received && m_config.confirmationThreshold <= confidence;
  updateTranscriptState(finalText, confidence, confirm);
  // Kept for the next window, whose retraction may have to remove this word in its replaced form.
  m_lastWindowRenderedLastWord = renderedLastWord(text, finalText, applied);

  // The timings here count from the start of the stream; only the rescorer was given
  // window-relative ones.
  SlidingWindowTranscriptionUpdate update{finalText,     confirm, confidence, std::chrono::system_clock::now(),
                                          result.tokens, timings, detected,   appliedTerms};
  // If no caller holds the stream any more, the update is dropped and the transcripts alone keep
  // the text.
  if (auto sink = m_updates.lock()) sink->yield(std::move(update));
}

// Confirming promotes the earlier volatile text, not the new one, which the next window may still
// correct. With volatile "hello", a confirmed "world" moves "hello" to the confirmed text and
// leaves "world" volatile; an unconfirmed "again" then makes it "world again".
void SlidingWindowAsrManager::updateTranscriptState(const std::string& text, float confidence, bool shouldConfirm) {
  const double received = receivedSeconds();
  if (shouldConfirm) {
    if (!m_volatileTranscript.empty())
      m_confirmedTranscript = joinNonEmpty(m_confirmedTranscript, m_volatileTranscript);
    m_volatileTranscript = text;
    m_logger.debug("CONFIRMED (" + shortestDecimal(confidence) + ", " + oneDecimal(received) +
                   "s context): promoted to confirmed; new volatile '" + text + "'");
  } else {
    m_volatileTranscript = joinNonEmpty(m_volatileTranscript, text);
    const std::string reason = received < m_config.minContextForConfirmation
                                   ? "insufficient context (" + oneDecimal(received) + "s)"
                                   : std::string("low confidence");
    m_logger.debug("VOLATILE (" + shortestDecimal(confidence) + "): " + reason + " - updated volatile '" + text + "'");
  }
}

// Chooses by error kind whether the decoder has to start afresh. Nothing is decoded again, and the
// samples, tokens and transcripts stay.
void SlidingWindowAsrManager::attemptErrorRecovery(const Error& error) {
  m_logger.warning("Attempting error recovery for: " + defaultDescription(error));
  // Codes are only meaningful within their own domain, so an error of another type must not reach
  // the switch; it gets the cautious treatment, a reset.
  if (error.domain != typeid(SlidingWindowAsrError).name()) {
    resetDecoderState();
    return;
  }
  switch (static_cast<SlidingWindowAsrError>(error.code)) {
    case SlidingWindowAsrError::StreamAlreadyExists:
      m_logger.error("Stream already exists - cannot recover automatically");
      break;
    // The decoder has not seen the audio that failed, so its state still fits the text so far and
    // is kept.
    case SlidingWindowAsrError::AudioBufferProcessingFailed: m_logger.info("Recovering from audio buffer error"); break;
    case SlidingWindowAsrError::AudioConversionFailed: m_logger.info("Recovering from audio conversion error"); break;
    case SlidingWindowAsrError::ModelProcessingFailed:
      m_logger.info("Recovering from model processing error - resetting decoder state");
      resetDecoderState();
      break;
    case SlidingWindowAsrError::InvalidConfiguration:
      m_logger.error("Configuration error cannot be recovered automatically");
      break;
    case SlidingWindowAsrError::ModelsNotLoaded:
      m_logger.error("Models not loaded - cannot recover automatically");
      break;
    case SlidingWindowAsrError::BufferOverflow: m_logger.info("Buffer overflow handled automatically"); break;
  }
}

// Makes the new state first, so a failed allocation keeps the old one in use.
void SlidingWindowAsrManager::resetDecoderState() {
  if (!m_asrManager) return;
  auto state = asr::TdtDecoderState::make(m_asrManager->decoderLayerCount());
  if (!state) {
    m_logger.error("Failed to allocate decoder state: " + state.error().message);
    return;
  }
  m_decoderState = std::move(*state);
  m_logger.info("Successfully reset decoder state during error recovery");
}

Result<std::string> SlidingWindowAsrManager::finish() {
  m_logger.info("Finishing sliding-window ASR...");
  m_input->close();
  {
    std::lock_guard taskLock(m_taskMutex);
    // Joined without holding m_mutex, which the loop needs for decoding the queued audio and
    // flushing the rest.
    if (m_recognizer.joinable()) m_recognizer.join();
  }
  std::lock_guard lock(m_mutex);
  // An error is returned only when no window succeeded. After a partial success the text is
  // returned and the failures are just logged.
  if (m_processedChunks == 0 && m_lastWindowError) {
    m_logger.error("All " + std::to_string(m_failedWindowCount) +
                   " window(s) failed to process; throwing last error instead of returning an empty transcript");
    return fail(*m_lastWindowError);
  }
  if (m_failedWindowCount > 0)
    m_logger.warning(std::to_string(m_failedWindowCount) +
                     " window(s) failed during streaming; transcript may be missing segments");
  std::string result;
  // Rendering the whole token list at once joins pieces that fell into different windows. With
  // boosting the tokens know nothing of the replacements, so the transcripts are used instead.
  if (!m_vocabularyBoosting && !m_accumulatedTokens.empty() && m_asrManager)
    result = m_asrManager->convertTokensToText(m_accumulatedTokens);
  else result = joinNonEmpty(m_confirmedTranscript, m_volatileTranscript);
  m_logger.info("Final transcription: " + std::to_string(StringUtils::graphemes(result).size()) + " characters");
  return result;
}

// Sets positions, counters and texts back so that the next sample counts as the stream's first. It
// does not stop a running loop or empty the input queue, and it keeps models and vocabulary.
void SlidingWindowAsrManager::reset() {
  std::lock_guard lock(m_mutex);
  m_volatileTranscript.clear();
  m_confirmedTranscript.clear();
  m_processedChunks = 0;
  m_failedWindowCount = 0;
  m_lastWindowError.reset();
  m_sampleBuffer.clear();
  m_bufferStartIndex = 0;
  m_nextWindowCenterStart = 0;
  if (m_asrManager) {
    auto state = asr::TdtDecoderState::make(m_asrManager->decoderLayerCount());
    if (state) m_decoderState = std::move(*state);
    else m_logger.error("Failed to allocate decoder state: " + state.error().message);
  }
  m_segmentIndex = 0;
  m_lastProcessedFrame = 0;
  m_accumulatedTokens.clear();
  m_accumulatedTokenTimestamps.clear();
  m_lastWindowRenderedLastWord.reset();
  m_logger.info("SlidingWindowAsrManager reset for source: " + std::string(sourceName(m_audioSource)));
}

// Asks the loop to stop but does not wait for it; finish, the destructor or the next start joins
// the thread.
void SlidingWindowAsrManager::cancel() {
  m_input->close();
  {
    std::lock_guard taskLock(m_taskMutex);
    // Requested before m_mutex is taken below, so a window in progress can be cut short instead of
    // being waited for in full.
    if (m_recognizer.joinable()) m_recognizer.request_stop();
  }
  {
    std::lock_guard lock(m_mutex);
    if (auto sink = m_updates.lock()) sink->finish();
  }
  m_logger.info("SlidingWindowAsrManager cancelled");
}

void SlidingWindowAsrManager::cleanup() {
  cancel();
  std::shared_ptr<asr::AsrManager> manager;
  {
    std::lock_guard lock(m_mutex);
    // Taken out under the lock, so a later window finds no manager and returns. The cleanup then
    // runs unlocked and does not hold up the getters.
    manager = std::move(m_asrManager);
    m_asrManager.reset();
  }
  if (manager) manager->cleanup();
  m_logger.info("SlidingWindowAsrManager resources cleaned up");
}

}  // namespace sonvexa::streaming
