/*
 * Runs the recogniser on recordings, sample buffers and live audio, and groups its token timings
 * into word spans. The file route works on a detached thread and reports through a completion, the
 * timed route works on the caller's thread, and the live route hands back a closure that can be
 * called again and again. Each run asks for its own decoder state and the phrases to boost. The
 * word spans feed both the timed words and the percent pass, which reads the audio at those times,
 * so times and samples have to share the same zero point.
 */
#include <thread>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "engines/internal/engine_support.h"
#include "engines/parakeet_engine.h"
#include "engines/percent_signs.h"
#include "speech/asr/asr_manager.h"
#include "speech/asr/file_audio_reader.h"
#include "speech/asr/tdt_state.h"
#include "speech/asr/vocabulary/phrase_boost.h"
#include "speech/foundation/audio_converter.h"
#include "speech/foundation/language.h"
#include "storage/transcript_words.h"
#include "text/silence_trim.h"

namespace dorvu::engines {

namespace asr = sonvexa::asr;

namespace {

constexpr double kSampleRate = 16000;
// Recordings up to this length are decoded from memory with their silent lead-in cut.
constexpr double kInMemorySeconds = 60;

// What one token adds to the word it belongs to. A token such as "," has text without being wordy.
struct TokenText {
  bool hasText = false;
  bool wordy = false;  // holds something besides punctuation
  bool beginsWord = false;
};

// Leading whitespace is the word boundary: " hej" begins a word and "san" carries on the one
// before. It is read before the trimming below, which skips that mark.
TokenText classify(const std::string& raw) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(raw);
  TokenText t;
  t.beginsWord = u.length() > 0 && u_isUWhiteSpace(u.char32At(0));
  int32_t b = 0, e = u.length();
  while (b < e && (u.charAt(b) == ' ' || u.charAt(b) == '\t')) ++b;
  while (e > b && (u.charAt(e - 1) == ' ' || u.charAt(e - 1) == '\t')) --e;
  t.hasText = e > b;
  for (int32_t i = b; i < e;) {
    const UChar32 c = u.char32At(i);
    // ICU counts "%" as punctuation but not "$" or "+", so a token with only a currency or maths
    // sign is still wordy.
    if (!u_ispunct(c)) t.wordy = true;
    // Steps by one or two UTF-16 units, so a surrogate pair is read as one character.
    i += U16_LENGTH(c);
  }
  return t;
}

// The offset moves times back onto the full audio when its start was cut before decoding: a token
// at 0.4 s after 1.5 s was removed is reported at 1.9 s. A result without timings gives an empty
// list.
std::vector<TokenSpan> tokenSpans(const asr::AsrResult& result, double offset = 0) {
  std::vector<TokenSpan> out;
  if (!result.tokenTimings) return out;
  for (const auto& t : *result.tokenTimings)
    out.push_back({t.token, t.startTime + offset, t.endTime + offset, t.confidence});
  return out;
}

std::optional<sonvexa::Language> speechLanguage(const std::string& code) { return sonvexa::languageFromCode(code); }

Result<asr::TdtDecoderState> freshState() {
  auto state = asr::TdtDecoderState::make(2);
  if (!state) return fail(state.error());
  return *std::move(state);
}

}  // namespace

// Merges tokens into words and returns their times in seconds. For example " Hej" 0.0–0.3, ","
// 0.3–0.5 and " du" 0.6–0.8 give (0.0, 0.3) and (0.6, 0.8): the comma joins the first word but
// leaves its end alone, so the pause after it is measured from the speech.
std::vector<std::pair<double, double>> wordSpans(const std::vector<TokenSpan>& tokens) {
  struct Word {
    double start, end;
    bool hasText;
  };
  std::vector<Word> words;
  for (const auto& token : tokens) {
    const TokenText t = classify(token.text);
    // The first token opens a word even without leading whitespace, so words.back() below has
    // something to refer to.
    if (t.beginsWord || words.empty()) {
      double end = token.end;
      // A word opened by punctuation alone, such as a quote mark, takes the previous word's end
      // until a wordy token in the same word sets a new one.
      if (!t.wordy && !words.empty()) end = words.back().end;
      words.push_back({token.start, end, t.hasText});
    } else {
      if (t.wordy) words.back().end = token.end;  // punctuation does not stretch a word
      if (t.hasText) words.back().hasText = true;
    }
  }
  // Words made of whitespace alone are dropped here, since they match no word in the text and
  // would upset the counts that callers compare.
  std::vector<std::pair<double, double>> spans;
  for (const auto& w : words)
    if (w.hasText) spans.emplace_back(w.start, w.end);
  return spans;
}

// A word is as certain as its least certain wordy token: 0.9 and 0.6 give 0.6. The grouping and
// the dropping of empty words must stay the same as in wordSpans, because transcribeTimed pairs
// the two lists by position.
std::vector<float> wordConfidences(const std::vector<TokenSpan>& tokens) {
  struct Word {
    float confidence;
    bool hasText;
  };
  std::vector<Word> words;
  for (const auto& token : tokens) {
    const TokenText t = classify(token.text);
    if (t.beginsWord || words.empty()) {
      // Punctuation starts at 1.0 so that it cannot pull the minimum down; a word of punctuation
      // alone keeps that value.
      words.push_back({t.wordy ? token.confidence : 1.0f, t.hasText});
    } else {
      if (t.hasText && t.wordy) words.back().confidence = std::min(words.back().confidence, token.confidence);
      if (t.hasText) words.back().hasText = true;
    }
  }
  std::vector<float> out;
  for (const auto& w : words)
    if (w.hasText) out.push_back(w.confidence);
  return out;
}

// The length comes from an estimated sample count at 16 kHz, so 960000 samples make 60 s. An empty
// result means the length is unknown, not zero.
std::optional<double> audioFileSeconds(const std::filesystem::path& file) {
  asr::ConvertingAudioFileReader reader;
  auto count = reader.estimatedSampleCount(file, static_cast<int>(kSampleRate));
  if (!count) return std::nullopt;
  return static_cast<double>(*count) / kSampleRate;
}

// Uses the boosted phrases instead of the raw entries, so dictionaries that lead to the same
// phrases give equal signatures for the same model and language.
DecodeSignature ParakeetEngine::decodeSignature(const WhisperModel& model, const std::string& language,
                                                const std::vector<DictionaryEntry>& entries) const {
  return DecodeSignature{model.id, language, boostPhrases(entries, language)};
}

// The completion runs on the calling thread when the model is refused and on the worker thread
// otherwise. The audio file is removed only after a successful transcription.
void ParakeetEngine::transcribe(const std::filesystem::path& audio, const WhisperModel& model,
                                const std::string& language, const std::vector<DictionaryEntry>& dictionary,
                                TranscriptionCompletion completion) {
  if (!accepts(model)) {
    log(LogLevel::Warn,
        "ParakeetEngine: cannot run " + model.id + " — kept audio for recovery: " + internal::fileName(audio));
    completion(fail(wrongEngineError(model.id)));
    return;
  }
  auto phrases = boostPhrases(dictionary, language);
  // The thread is detached, so it holds a shared pointer to the engine and its own copies of the
  // arguments; the caller's references may be gone before it finishes.
  std::thread([self = shared_from_this(), audio, model, language, phrases = std::move(phrases),
               completion = std::move(completion)] {
    // The inner lambda lets each step return early while logging, file removal and the completion
    // call stay in one place after it.
    auto text = [&]() -> Result<std::string> {
      auto models = self->load(model, false);
      if (!models) return fail(models.error());
      asr::AsrManager manager(asr::AsrConfig{}, *models);
      asr::TranscribeOptions options;
      options.language = speechLanguage(language);
      options.phraseBoost = self->phraseBoost(model, phrases);
      auto state = freshState();
      if (!state) return fail(state.error());

      const bool percentPass = percentPassApplies(model.id, language);
      const auto seconds = audioFileSeconds(audio);
      sonvexa::Result<asr::AsrResult> result = asr::AsrResult{};
      std::vector<float> decoded;  // what the recogniser heard, for the percent pass
      // A file of unknown length also takes this route. Exactly 60 s is still decoded from memory.
      if (!seconds || *seconds > kInMemorySeconds) {
        asr::ConvertingAudioFileReader reader;  // long files go to the recogniser's chunked path
        result = manager.transcribe(audio, *state, reader, options);
        // The recogniser read the file itself, so the samples have to be loaded separately for the
        // percent pass. If that fails, the buffer stays empty, no hiss is found and the text is
        // returned unmarked.
        if (result && percentPass)
          if (auto samples = sonvexa::AudioConverter().resampleAudioFile(audio)) decoded = *std::move(samples);
      } else {
        auto samples = sonvexa::AudioConverter().resampleAudioFile(audio);
        if (!samples) return fail(samples.error());
        auto trimmed = text::trimLeadingSilence(*std::move(samples), kSampleRate);
        // Copied before the move below empties the buffer. The trimmed samples are the right ones
        // here, as the token times count from the trimmed start.
        if (percentPass) decoded = trimmed.samples;
        result = manager.transcribe(std::move(trimmed.samples), *state, options);
      }
      if (!result) return fail(result.error());
      if (!percentPass) return result->text;
      return appendPercentSigns(result->text, wordSpans(tokenSpans(*result)), decoded, kSampleRate);
    }();
    if (!text) {
      self->log(LogLevel::Warn,
                "ParakeetEngine: " + text.error().message + " — kept audio for recovery: " + internal::fileName(audio));
      completion(std::move(text));
      return;
    }
    // Removal comes before the completion, so its receiver cannot rely on the file still being
    // there.
    std::error_code ec;
    std::filesystem::remove(audio, ec);  // a recording that cannot be deleted still delivers its text
    completion(std::move(text));
  }).detach();
}

// Works on the calling thread and leaves the lead-in silence in place, so the word times count
// from the start of the caller's samples.
Result<std::vector<TimedWord>> ParakeetEngine::transcribeTimed(const std::vector<float>& samples,
                                                               const WhisperModel& model, const std::string& language,
                                                               const std::vector<DictionaryEntry>& dictionary) {
  if (!accepts(model)) return fail(wrongEngineError(model.id));
  auto models = modelsFor(model);
  if (!models) return fail(models.error());
  const auto phrases = boostPhrases(dictionary, language);
  asr::AsrManager manager(asr::AsrConfig{}, *models);
  auto state = freshState();
  if (!state) return fail(state.error());
  asr::TranscribeOptions options;
  options.language = speechLanguage(language);
  options.phraseBoost = phraseBoost(model, phrases);
  auto result = manager.transcribe(samples, *state, options);
  if (!result) return fail(result.error());

  const auto tokens = tokenSpans(*result);
  std::vector<TranscriptWords::TimePair> times;
  for (const auto& [start, end] : wordSpans(tokens)) times.push_back({start, end});
  std::vector<std::optional<float>> confidences;
  // Confidences are passed on only when there is one for each span; otherwise the list stays
  // empty.
  if (const auto c = wordConfidences(tokens); c.size() == times.size()) confidences.assign(c.begin(), c.end());
  auto words = TranscriptWords::timedWords(result->text, times, confidences);
  // The percent pass looks up audio by each word's times, so it runs only when there are as many
  // words as spans.
  if (percentPassApplies(model.id, language) && times.size() == words.size())
    words = appendPercentSigns(std::move(words), samples, kSampleRate);
  return words;
}

// Does not load anything: it returns nothing unless this very model is already loaded.
std::optional<LiveDecoder> ParakeetEngine::liveDecoder(const WhisperModel& model, const std::string& language,
                                                       const std::vector<DictionaryEntry>& entries) {
  std::optional<asr::AsrModels> models;
  {
    // The lock covers only the check and the copy, so decoding later never holds it.
    std::lock_guard lock(m_stateLock);
    if (!m_loaded || m_loaded->first != model.id) return std::nullopt;
    models = m_loaded->second;
  }
  auto manager = std::make_shared<asr::AsrManager>(asr::AsrConfig{}, *models);
  auto phrases = boostPhrases(entries, language);
  // The closure shares ownership of the manager but holds the engine weakly, so a live decoder
  // does not keep the engine alive. Once the engine is gone, decoding goes on without phrase
  // boost.
  return LiveDecoder([weak = weak_from_this(), model, phrases = std::move(phrases), manager,
                      speech = speechLanguage(language), percentPass = percentPassApplies(model.id, language)](
                         const std::vector<float>& samples, std::stop_token stop) -> Result<LiveDecoded> {
    asr::TranscribeOptions options;
    options.language = speech;
    options.stop = std::move(stop);
    if (auto self = weak.lock()) options.phraseBoost = self->phraseBoost(model, phrases);
    auto state = freshState();
    if (!state) return fail(state.error());
    auto trimmed = text::trimLeadingSilence(samples, kSampleRate);
    auto result = manager->transcribe(std::move(trimmed.samples), *state, options);
    if (!result) return fail(result.error());
    // Adding the removed seconds puts the spans back on the untrimmed samples, which the percent
    // pass reads below and the reported word times refer to.
    const auto spans = wordSpans(tokenSpans(*result, trimmed.removedSeconds));
    LiveDecoded decoded;
    decoded.text = percentPass ? appendPercentSigns(result->text, spans, samples, kSampleRate) : result->text;
    for (const auto& [start, end] : spans) {
      decoded.wordStarts.push_back(start);
      decoded.wordEnds.push_back(end);
    }
    return decoded;
  });
}

}  // namespace dorvu::engines
