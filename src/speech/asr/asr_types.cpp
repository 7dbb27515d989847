/*
 * Holds the behaviour of the recogniser's plain data types: error texts, config clamping, the JSON
 * form of a result and the grouping of tokens into words. Writing and reading JSON are a pair that
 * must agree on key names and on which keys may be absent. The reader checks each value's kind and
 * returns the first problem as a ProcessingFailed error. Word building depends on token order and
 * on word markers, and it leaves the tokens untouched.
 */
#include "speech/asr/asr_types.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "speech/asr/text_utils.h"

namespace sonvexa::asr {

// `cause` is used by FileAccessFailed alone. The kinds with a fixed sentence leave `text` out of
// the message, yet it still reaches Error::of as a separate argument.
Error asrError(AsrError code, const std::string& text, const std::string& cause) {
  std::string message;
  switch (code) {
    case AsrError::ProcessingFailed: message = "ASR processing failed: " + text; break;
    case AsrError::UnsupportedPlatform: message = text; break;
    case AsrError::StreamingConversionFailed: message = "Streaming audio conversion failed: " + text; break;
    case AsrError::FileAccessFailed: message = "Failed to access audio file at " + text + ": " + cause; break;
    case AsrError::EncoderInstantiationFailed: message = "Encoder program failed to instantiate: " + text; break;
    case AsrError::NotInitialized: message = "AsrManager not initialized. Call initialize() first."; break;
    case AsrError::InvalidAudioData:
      message = "Invalid audio data provided. Must be at least 300ms of 16kHz audio.";
      break;
    case AsrError::ModelLoadFailed: message = "Failed to load Parakeet models."; break;
    case AsrError::ModelCompilationFailed: message = "Model compilation failed after recovery attempts."; break;
    case AsrError::Cancelled: message = "The transcription was cancelled."; break;
  }
  return Error::of(code, std::move(message), text);
}

AsrConfig AsrConfig::normalized() const {
  AsrConfig c = *this;
  // Zero and negative values become 1 as well, so later code can rely on at least one worker.
  if (c.parallelChunkConcurrency < 2) c.parallelChunkConcurrency = 1;
  // NaN needs its own test because NaN < 0.5 is false and it would slip through. A gap of 0.2
  // becomes 0.5, while 3.0 stays as it is.
  if (std::isnan(c.seamGapRepairMinGapSeconds) || c.seamGapRepairMinGapSeconds < 0.5) {
    c.seamGapRepairMinGapSeconds = 0.5;
  }
  return c;
}

AsrConfig AsrConfig::withBlankId1024() const {
  // A config that already has this blank id is returned as it stands, without normalizing; only
  // the changed copy goes through normalized().
  if (tdtConfig.blankId == 1024) return *this;
  AsrConfig c = *this;
  c.tdtConfig.blankId = 1024;
  return c.normalized();
}

// Only the text and the two term lists are replaced, and passing nullopt clears a list. Token
// timings and confidence stay those of the original decode, so the timings may no longer spell the
// new text.
AsrResult AsrResult::withRescoring(std::string newText, std::optional<std::vector<std::string>> detected,
                                   std::optional<std::vector<std::string>> applied) const {
  AsrResult r = *this;
  r.text = std::move(newText);
  r.ctcDetectedTerms = std::move(detected);
  r.ctcAppliedTerms = std::move(applied);
  return r;
}

namespace {

using nlohmann::ordered_json;

// ordered_json keeps insertion order, so the order of these assignments is the order of the keys
// in the output.
ordered_json timingJson(const TokenTiming& t) {
  ordered_json j;
  j["token"] = t.token;
  j["tokenId"] = t.tokenId;
  j["startTime"] = t.startTime;
  j["endTime"] = t.endTime;
  j["confidence"] = t.confidence;
  return j;
}

ordered_json metricsJson(const PerformanceMetrics& m) {
  ordered_json j;
  j["preprocessorTime"] = m.preprocessorTime;
  j["encoderTime"] = m.encoderTime;
  j["decoderTime"] = m.decoderTime;
  j["totalProcessingTime"] = m.totalProcessingTime;
  j["rtfx"] = m.rtfx;
  j["peakMemoryMB"] = m.peakMemoryMB;
  // Left out when unset rather than written as null, because the reader takes a present key as a
  // value and would reject null.
  if (m.gpuUtilization) j["gpuUtilization"] = *m.gpuUtilization;
  return j;
}

// Reads a required key of the given kind; a wrong kind or a missing key names the key.
template <class T>
Result<T> required(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end()) return failAsr(AsrError::ProcessingFailed, std::string("missing key ") + key);
  try {
    if constexpr (std::is_same_v<T, std::string>) {
      if (!it->is_string()) throw std::invalid_argument(key);
    } else {
      // The explicit test matters because the library would convert true to 1 for an int or float.
      // A fraction still passes as a number and is cut for an int: 3.7 becomes 3.
      if (!it->is_number()) throw std::invalid_argument(key);
    }
    return it->get<T>();
  } catch (const std::exception&) {
    // Both the throws above and a failing conversion end here, so no exception leaves the function
    // and each case names the key.
    return failAsr(AsrError::ProcessingFailed, std::string("wrong type for key ") + key);
  }
}

Result<std::vector<std::string>> stringList(const nlohmann::json& j, const char* key) {
  // at() throws for a missing key, so callers check contains() first.
  const auto& a = j.at(key);
  if (!a.is_array()) return failAsr(AsrError::ProcessingFailed, std::string("wrong type for key ") + key);
  std::vector<std::string> out;
  for (const auto& e : a) {
    if (!e.is_string()) return failAsr(AsrError::ProcessingFailed, std::string("wrong type for key ") + key);
    out.push_back(e.get<std::string>());
  }
  return out;
}

}  // namespace

// Unset optionals produce no key, while an empty list is written as [] and is read back as a set
// but empty list. The strings must be valid UTF-8, since dump() throws otherwise.
std::string toJson(const AsrResult& r) {
  ordered_json j;
  j["text"] = r.text;
  j["confidence"] = r.confidence;
  j["duration"] = r.duration;
  j["processingTime"] = r.processingTime;
  if (r.tokenTimings) {
    ordered_json a = ordered_json::array();
    for (const auto& t : *r.tokenTimings) a.push_back(timingJson(t));
    j["tokenTimings"] = std::move(a);
  }
  if (r.performanceMetrics) j["performanceMetrics"] = metricsJson(*r.performanceMetrics);
  if (r.ctcDetectedTerms) j["ctcDetectedTerms"] = *r.ctcDetectedTerms;
  if (r.ctcAppliedTerms) j["ctcAppliedTerms"] = *r.ctcAppliedTerms;
  return j.dump();
}

// The first four keys are required and the rest optional; unknown keys are ignored. The first
// failure returns at once, so a half-filled result never leaves the function.
Result<AsrResult> asrResultFromJson(const std::string& text) {
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return failAsr(AsrError::ProcessingFailed, "not a JSON object");
  AsrResult r;
  auto t = required<std::string>(j, "text");
  if (!t) return fail(t.error());
  r.text = *t;
  auto c = required<float>(j, "confidence");
  if (!c) return fail(c.error());
  r.confidence = *c;
  auto d = required<double>(j, "duration");
  if (!d) return fail(d.error());
  r.duration = *d;
  auto p = required<double>(j, "processingTime");
  if (!p) return fail(p.error());
  r.processingTime = *p;
  if (j.contains("tokenTimings")) {
    const auto& a = j["tokenTimings"];
    if (!a.is_array()) return failAsr(AsrError::ProcessingFailed, "wrong type for key tokenTimings");
    std::vector<TokenTiming> list;
    for (const auto& e : a) {
      // One bad entry rejects the whole document instead of being dropped, which would leave a gap
      // in the timings.
      if (!e.is_object()) return failAsr(AsrError::ProcessingFailed, "wrong type for key tokenTimings");
      TokenTiming tt;
      auto tok = required<std::string>(e, "token");
      if (!tok) return fail(tok.error());
      auto id = required<int>(e, "tokenId");
      if (!id) return fail(id.error());
      auto s = required<double>(e, "startTime");
      if (!s) return fail(s.error());
      auto en = required<double>(e, "endTime");
      if (!en) return fail(en.error());
      auto cf = required<float>(e, "confidence");
      if (!cf) return fail(cf.error());
      list.push_back({*tok, *id, *s, *en, *cf});
    }
    r.tokenTimings = std::move(list);
  }
  if (j.contains("performanceMetrics")) {
    const auto& m = j["performanceMetrics"];
    if (!m.is_object()) return failAsr(AsrError::ProcessingFailed, "wrong type for key performanceMetrics");
    PerformanceMetrics pm;
    // Each key is paired with a pointer to its member, so the loop writes straight into `pm`. The
    // two float members are read separately because the pairs share one pointer type.
    for (auto [key, field] : {std::pair{"preprocessorTime", &pm.preprocessorTime},
                              {"encoderTime", &pm.encoderTime},
                              {"decoderTime", &pm.decoderTime},
                              {"totalProcessingTime", &pm.totalProcessingTime}}) {
      auto v = required<double>(m, key);
      if (!v) return fail(v.error());
      *field = *v;
    }
    auto rt = required<float>(m, "rtfx");
    if (!rt) return fail(rt.error());
    pm.rtfx = *rt;
    auto pk = required<float>(m, "peakMemoryMB");
    if (!pk) return fail(pk.error());
    pm.peakMemoryMB = *pk;
    if (m.contains("gpuUtilization")) {
      auto g = required<float>(m, "gpuUtilization");
      if (!g) return fail(g.error());
      pm.gpuUtilization = *g;
    }
    r.performanceMetrics = pm;
  }
  for (auto [key, field] :
       {std::pair{"ctcDetectedTerms", &r.ctcDetectedTerms}, {"ctcAppliedTerms", &r.ctcAppliedTerms}}) {
    if (!j.contains(key)) continue;
    auto list = stringList(j, key);
    if (!list) return fail(list.error());
    *field = std::move(*list);
  }
  return r;
}

// For "▁hel" (0.0 to 0.1), "lo" (0.1 to 0.3) and "▁you" (0.5 to 0.6) the result is "hello" from
// 0.0 to 0.3 and "you" from 0.5 to 0.6. Tokens must come in time order, since a word takes its
// start from its first token and its end from its last.
std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& tokens) {
  std::vector<WordTiming> words;
  std::string current;
  double start = 0;
  double end = 0;
  // Stores the word gathered so far unless it is blank once trimmed. It does not clear `current`;
  // the caller assigns a new word right after, or is done.
  auto close = [&] {
    if (current.empty()) return;
    std::string trimmed = trimBlanks(current);
    if (!trimmed.empty()) words.push_back({trimmed, start, end});
  };
  for (const TokenTiming& t : tokens) {
    // Skipped before any state changes, so such a token neither splits a word nor moves its end
    // time.
    if (t.token.empty() || t.token == "<blank>" || t.token == "<pad>") continue;
    const bool marked = hasWordMarker(t.token);
    // An unmarked token with nothing gathered falls through and opens a word itself, so a sequence
    // that begins in the middle of a word is still kept.
    if (!marked && !current.empty()) {
      current += t.token;
      end = t.endTime;
      continue;
    }
    close();
    // If stripping leaves nothing, `current` is empty and the next unmarked token starts the word
    // with its own start time.
    current = marked ? stripOneMarker(t.token) : t.token;
    start = t.startTime;
    end = t.endTime;
  }
  // The last word has no following marker to close it, so without this call it would be lost.
  close();
  return words;
}

}  // namespace sonvexa::asr
