/*
 * Translates between text, speaker samples and the token ids of the language model. On the way in,
 * a sample file is read and checked, its transcript and the text to speak are normalized alike,
 * and build joins them with the marker tokens and the reference codes. On the way out, speechCodes
 * undoes the offset that build applied to the codes. Both directions take that offset from the
 * tokenizer's id for speechZero, so a code is always token id minus that id.
 */
#include "speech/tts/neutts/neutts_prompt.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>

#include <nlohmann/json.hpp>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "speech/tts/neutts/neutts_constants.h"

namespace sonvexa::tts::NeuTtsPrompt {

namespace {

using nlohmann::json;

// The search resumes after the inserted text, so a replacement that contains the searched string
// is not replaced again. `from` must not be empty: an empty string matches at every position and
// the loop would not end.
void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

bool contains(std::string_view name, const auto& list) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

Result<SpeakerReference> parseSpeakerReference(std::string_view text) {
  json root;
  try {
    root = json::parse(text);
  } catch (const json::exception& e) {
    return neuTtsFailure(NeuTtsError::InvalidSpeakerSample, std::string("not JSON: ") + e.what());
  }
  if (!root.is_object()) return neuTtsFailure(NeuTtsError::InvalidSpeakerSample, "root is not an object");
  const auto codes = root.find("codes");
  const auto transcript = root.find("text");
  if (codes == root.end() || !codes->is_array())
    return neuTtsFailure(NeuTtsError::InvalidSpeakerSample, "missing \"codes\" array");
  if (transcript == root.end() || !transcript->is_string())
    return neuTtsFailure(NeuTtsError::InvalidSpeakerSample, "missing \"text\" string");
  SpeakerReference r;
  r.text = transcript->get<std::string>();
  r.codes.reserve(codes->size());
  for (const auto& c : *codes) {
    // Codes become token ids by an offset: one outside the codebook would name another token.
    if (!c.is_number_integer())
      return neuTtsFailure(NeuTtsError::InvalidSpeakerSample, "\"codes\" holds a value that is not an integer");
    // Values above the signed 64-bit range are clamped to its maximum instead of wrapping to a
    // negative number. 18446744073709551615 becomes 9223372036854775807 and then fails the range
    // check as too large.
    const std::int64_t v = c.is_number_unsigned()
                               ? static_cast<std::int64_t>(std::min<std::uint64_t>(
                                     c.get<std::uint64_t>(), std::numeric_limits<std::int64_t>::max()))
                               : c.get<std::int64_t>();
    if (v < 0 || v >= NeuTtsConstants::codebookSize)
      return neuTtsFailure(NeuTtsError::InvalidSpeakerSample, "code " + std::to_string(v) + " outside the codebook");
    r.codes.push_back(static_cast<int>(v));
  }
  return r;
}

Result<SpeakerReference> loadSpeakerReference(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return neuTtsFailure(NeuTtsError::FileError, "cannot open " + file.string());
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // An empty file is not caught here: it yields an empty string, which parseSpeakerReference then
  // reports as not JSON.
  if (in.bad()) return neuTtsFailure(NeuTtsError::FileError, "cannot read " + file.string());
  return parseSpeakerReference(bytes.str());
}

// Writes the same two keys parseSpeakerReference requires. The text must be valid UTF-8, since
// dump throws otherwise.
std::string encodeSpeakerReference(const SpeakerReference& reference) {
  return json{{"codes", reference.codes}, {"text", reference.text}}.dump();
}

std::string normalize(std::string_view text) {
  std::string s(text);
  // NFKC leaves curly quotes as they are, so they are replaced by hand before it runs.
  replaceAll(s, "\u2018", "'");
  replaceAll(s, "\u2019", "'");
  replaceAll(s, "\u201C", "\"");
  replaceAll(s, "\u201D", "\"");
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  // When ICU has no normalizer or reports an error, the text goes on with only its quotes
  // straightened rather than failing the synthesis.
  if (U_FAILURE(status) || !nfkc) return s;
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  const icu::UnicodeString n = nfkc->normalize(u, status);
  if (U_FAILURE(status)) return s;
  std::string out;
  n.toUTF8String(out);
  return out;
}

Result<std::vector<int>> build(const NeuTtsBpeTokenizer& tokenizer, std::string_view text,
                               const SpeakerReference& reference, std::string_view emotion) {
  // The comparison is exact and case-sensitive, and it runs before any token work.
  if (!contains(emotion, NeuTtsConstants::emotions))
    return neuTtsFailure(NeuTtsError::UnknownEmotion, std::string(emotion));
  const std::string transcript = normalize(reference.text);
  const std::string spoken = normalize(text);

  std::vector<int> textTokens;
  if (emotion == "neutral") {
    // Transcript and text are encoded as one string, so tokens may form across the joining space.
    // In the other branch they are encoded apart, with the emotion token in place of the space.
    textTokens = tokenizer.encode(transcript + " " + spoken);
  } else {
    std::string upper(emotion);
    // Uppercases ASCII letters only, independent of the locale: "sad" would be looked up as
    // "<|SAD|>".
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(c - 32 * (c >= 'a' && c <= 'z')); });
    auto emotionId = tokenizer.tokenId("<|" + upper + "|>");
    if (!emotionId) return fail(emotionId.error());
    textTokens = tokenizer.encode(transcript);
    textTokens.push_back(*emotionId);
    const auto rest = tokenizer.encode(spoken);
    textTokens.insert(textTokens.end(), rest.begin(), rest.end());
  }

  // Looked up in this order so that the first missing one is the one reported.
  auto speech0 = tokenizer.tokenId(speechZero);
  if (!speech0) return fail(speech0.error());
  auto start = tokenizer.tokenId(textPromptStart);
  if (!start) return fail(start.error());
  auto end = tokenizer.tokenId(textPromptEnd);
  if (!end) return fail(end.error());
  auto generationStart = tokenizer.tokenId(speechGenerationStart);
  if (!generationStart) return fail(generationStart.error());

  std::vector<int> prompt;
  // The 3 stands for the start, end and generation-start markers.
  prompt.reserve(textTokens.size() + reference.codes.size() + 3);
  prompt.push_back(*start);
  prompt.insert(prompt.end(), textTokens.begin(), textTokens.end());
  prompt.push_back(*end);
  prompt.push_back(*generationStart);
  for (int c : reference.codes) {
    // Codes are checked against the codebook when the sample is read; the id must still fit.
    if (c < 0 || c > std::numeric_limits<int>::max() - *speech0)
      return neuTtsFailure(NeuTtsError::InvalidSpeakerSample, "code " + std::to_string(c) + " outside the codebook");
    prompt.push_back(*speech0 + c);
  }
  const int limit = NeuTtsConstants::prefillLength;
  // Transcript, codes and markers share the window with the text. With 50 transcript tokens, 300
  // codes and 3 markers, 415 of 768 tokens are left. A longer prompt is refused rather than cut,
  // and one of exactly the limit passes.
  if (prompt.size() > static_cast<size_t>(limit))
    return neuTtsFailure(NeuTtsError::PromptTooLong, "Prompt is " + std::to_string(prompt.size()) +
                                                         " tokens; prefill window is " + std::to_string(limit) +
                                                         ". Use shorter text.");
  return prompt;
}

Result<std::vector<int>> speechCodes(const std::vector<int>& tokens, const NeuTtsBpeTokenizer& tokenizer) {
  const auto speech0 = tokenizer.lookup(speechZero);
  if (!speech0) return neuTtsFailure(NeuTtsError::MissingSpecialToken, std::string(speechZero));
  std::vector<int> codes;
  codes.reserve(tokens.size());
  for (int t : tokens) {
    // If speech_0 had id 1000, token 1005 would give code 5, and token 999 would give -1 and be
    // dropped. Other tokens, such as markers, vanish without leaving a gap, so the result may be
    // shorter than the input or empty. The 64-bit difference cannot overflow.
    const std::int64_t d = static_cast<std::int64_t>(t) - *speech0;
    if (d >= 0 && d < NeuTtsConstants::codebookSize) codes.push_back(static_cast<int>(d));
  }
  return codes;
}

}  // namespace sonvexa::tts::NeuTtsPrompt
