/*
 * Supplies the fixed tables and wording for speech synthesis: voice lists, language variants,
 * stage names, error texts and two UTF-8 helpers. The lookups from text search an array of all
 * cases and compare against the forward mapping, so each name is spelled in one place and both
 * directions agree. The voice lists are built on first use and handed out by reference, and the
 * variant functions choose among them. Each error function pairs one error code with a finished
 * message, so callers pass only the varying parts.
 */
#include "speech/tts/kokoro/kokoro_types.h"

#include <cstdio>

#include "speech/tts/frontend/unicode_text.h"

namespace sonvexa::tts {

namespace KokoroConstants {

// Built once, on the first call, and then shared, so the returned reference stays valid for the
// rest of the run. The list reaches beyond the af, am, bf and bm names: it also holds every
// Japanese, Spanish and French voice listed below, so a voice name alone does not tell which
// variant is meant.
const std::vector<std::string>& englishVoices() {
  static const std::vector<std::string> v = {
      "af_alloy",    "af_aoede",    "af_bella",   "af_heart", "af_jessica", "af_kore",   "af_nicole",   "af_nova",
      "af_river",    "af_sarah",    "af_sky",     "am_adam",  "am_echo",    "am_eric",   "am_fenrir",   "am_liam",
      "am_michael",  "am_onyx",     "am_puck",    "am_santa", "bf_alice",   "bf_emma",   "bf_isabella", "bf_lily",
      "bm_daniel",   "bm_fable",    "bm_george",  "bm_lewis", "ef_dora",    "em_alex",   "em_santa",    "ff_siwis",
      "hf_alpha",    "hf_beta",     "hm_omega",   "hm_psi",   "if_sara",    "im_nicola", "jf_alpha",    "jf_gongitsune",
      "jf_nezumi",   "jf_tebukuro", "jm_kumo",    "pf_dora",  "pm_alex",    "pm_santa",  "zf_xiaobei",  "zf_xiaoni",
      "zf_xiaoxiao", "zf_xiaoyi",   "zm_yunjian", "zm_yunxi", "zm_yunxia",  "zm_yunyang"};
  return v;
}

// Shares no name with englishVoices, whose zf and zm voices carry words instead of numbers. The
// two number lists together cover 1 to 100 with each number in exactly one of them, which makes
// 103 names with the three fixed ones. A number moved from one list to the other changes the
// voice's name.
const std::vector<std::string>& mandarinVoices() {
  static const std::vector<std::string> v = [] {
    std::vector<std::string> out = {"af_maple", "af_sol", "bf_vale"};
    const int female[] = {1,  2,  3,  4,  5,  6,  7,  8,  17, 18, 19, 21, 22, 23, 24, 26, 27, 28, 32,
                          36, 38, 39, 40, 42, 43, 44, 46, 47, 48, 49, 51, 59, 60, 67, 70, 71, 72, 73,
                          74, 75, 76, 77, 78, 79, 83, 84, 85, 86, 87, 88, 90, 92, 93, 94, 99};
    const int male[] = {9,  10, 11, 12, 13, 14, 15, 16, 20, 25, 29, 30, 31, 33, 34, 35, 37, 41, 45, 50, 52, 53, 54,
                        55, 56, 57, 58, 61, 62, 63, 64, 65, 66, 68, 69, 80, 81, 82, 89, 91, 95, 96, 97, 98, 100};
    char buf[16];
    for (int n : female) {
      // Padded to three digits, so 1 gives zf_001 and 99 gives zf_099. The result is six
      // characters, well within the buffer.
      std::snprintf(buf, sizeof buf, "zf_%03d", n);
      out.emplace_back(buf);
    }
    for (int n : male) {
      std::snprintf(buf, sizeof buf, "zm_%03d", n);
      out.emplace_back(buf);
    }
    return out;
  }();
  return v;
}

const std::vector<std::string>& japaneseVoices() {
  static const std::vector<std::string> v = {"jf_alpha", "jf_gongitsune", "jf_nezumi", "jf_tebukuro", "jm_kumo"};
  return v;
}
const std::vector<std::string>& spanishVoices() {
  static const std::vector<std::string> v = {"ef_dora", "em_alex", "em_santa"};
  return v;
}
const std::vector<std::string>& frenchVoices() {
  static const std::vector<std::string> v = {"ff_siwis"};
  return v;
}

}  // namespace KokoroConstants

namespace KokoroVariants {

// fromRawValue and forLanguage search this array. A variant added to the enum but not here, with
// the array size raised, could never be found by name or language.
const std::array<KokoroVariant, 5>& allCases() {
  static const std::array<KokoroVariant, 5> all = {KokoroVariant::english, KokoroVariant::mandarin,
                                                   KokoroVariant::japanese, KokoroVariant::spanish,
                                                   KokoroVariant::french};
  return all;
}

// Returns views of string literals, which stay valid for the whole run. The return after the
// switch covers a value outside the enum, which is treated as English here and in the sibling
// functions.
std::string_view rawValue(KokoroVariant variant) {
  switch (variant) {
    case KokoroVariant::english: return "english";
    case KokoroVariant::mandarin: return "mandarin";
    case KokoroVariant::japanese: return "japanese";
    case KokoroVariant::spanish: return "spanish";
    case KokoroVariant::french: return "french";
  }
  return "english";
}

// The match is exact, including case: "english" is found, while "English" and an empty string give
// nothing.
std::optional<KokoroVariant> fromRawValue(std::string_view raw) {
  for (KokoroVariant v : allCases())
    if (rawValue(v) == raw) return v;
  return std::nullopt;
}

// Accepts locale-style codes in either case. "ES_es.UTF-8" is cut at the first separator to "ES",
// lowered to "es" and found as Spanish. "pt-BR" becomes "pt" and gives nothing, and so do an empty
// code and a three-letter one such as "eng". A code without a separator is used whole.
std::optional<KokoroVariant> forLanguage(std::string_view code) {
  // The primary subtag: what comes before a region, a script or an encoding.
  const std::string_view primary = code.substr(0, code.find_first_of("-_.@"));
  std::string lower;
  // Only A to Z are lowered, by arithmetic, so the result does not depend on the process locale.
  for (char c : primary) lower.push_back(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
  if (lower == "cmn") lower = "zh";  // Mandarin by its own code
  for (KokoroVariant v : allCases())
    if (languageCode(v) == lower) return v;
  return std::nullopt;
}

// forLanguage compares its lowered input with these codes, so they have to stay in lower case.
std::string_view languageCode(KokoroVariant variant) {
  switch (variant) {
    case KokoroVariant::english: return "en";
    case KokoroVariant::mandarin: return "zh";
    case KokoroVariant::japanese: return "ja";
    case KokoroVariant::spanish: return "es";
    case KokoroVariant::french: return "fr";
  }
  return "en";
}

std::string_view defaultVoice(KokoroVariant variant) {
  switch (variant) {
    case KokoroVariant::english: return KokoroConstants::defaultVoice;
    case KokoroVariant::mandarin: return KokoroConstants::defaultVoiceMandarin;
    case KokoroVariant::japanese: return KokoroConstants::defaultVoiceJapanese;
    case KokoroVariant::spanish: return KokoroConstants::defaultVoiceSpanish;
    case KokoroVariant::french: return KokoroConstants::defaultVoiceFrench;
  }
  return KokoroConstants::defaultVoice;
}

// A new variant gets false unless it is named here; no compiler warning about an unhandled case
// would point to this function, as it has no switch.
bool useVoicesSubdir(KokoroVariant variant) {
  return variant == KokoroVariant::mandarin || variant == KokoroVariant::japanese;
}

// Returns a reference to the shared list, not a copy, so it is cheap to call repeatedly.
const std::vector<std::string>& knownVoices(KokoroVariant variant) {
  switch (variant) {
    case KokoroVariant::english: return KokoroConstants::englishVoices();
    case KokoroVariant::mandarin: return KokoroConstants::mandarinVoices();
    case KokoroVariant::japanese: return KokoroConstants::japaneseVoices();
    case KokoroVariant::spanish: return KokoroConstants::spanishVoices();
    case KokoroVariant::french: return KokoroConstants::frenchVoices();
  }
  return KokoroConstants::englishVoices();
}

}  // namespace KokoroVariants

namespace KokoroErrors {

namespace {
// The one place where the errors below are built. The detail stays empty except for
// predictionFailed, which passes one on.
Error make(KokoroError code, std::string message, std::string detail = {}) {
  return Error::of(code, std::move(message), std::move(detail));
}
}  // namespace

Error modelNotLoaded(const std::string& what) {
  return make(KokoroError::modelNotLoaded, "Kokoro model '" + what + "' not loaded. Call initialize() first.");
}
Error downloadFailed(const std::string& why) {
  return make(KokoroError::downloadFailed, "Kokoro download failed: " + why);
}
Error vocabMissing(const std::filesystem::path& file) {
  return make(KokoroError::vocabMissing, "Kokoro vocab.json not found at " + file.string() + ".");
}
Error vocabParseFailed(const std::filesystem::path& file, const std::string& reason) {
  return make(KokoroError::vocabParseFailed, "Kokoro vocab.json at " + file.string() + " is malformed: " + reason);
}
Error voicePackMissing(const std::filesystem::path& file) {
  return make(KokoroError::voicePackMissing, "Kokoro voice pack not found at " + file.string() + ".");
}
// The list of voices comes from the caller and is joined with commas, so for French the message
// would end in "Available: ff_siwis". An empty list leaves nothing after the colon.
Error voiceNotFound(const std::string& voice, KokoroVariant variant, const std::vector<std::string>& available) {
  std::string list;
  for (size_t i = 0; i < available.size(); ++i) list += (i ? ", " : "") + available[i];
  return make(KokoroError::voiceNotFound, "Kokoro voice '" + voice + "' is not available for the " +
                                              std::string(KokoroVariants::rawValue(variant)) +
                                              " variant. Available: " + list);
}
Error invalidVoicePack(const std::string& why) {
  return make(KokoroError::invalidVoicePack, "Kokoro voice pack is invalid: " + why);
}
// The limit of 510 is written into the text and not passed in, so it has to be changed here as
// well if the limit itself changes.
Error phonemeSequenceTooLong(int64_t count) {
  return make(KokoroError::phonemeSequenceTooLong,
              "Kokoro phoneme sequence has " + std::to_string(count) + " characters (max 510).");
}
Error inputProcessingFailed(const std::string& why) {
  return make(KokoroError::inputProcessingFailed, "Kokoro input processing failed: " + why);
}
// Both numbers come from the caller, so the message follows the cap in force: 3000 and 2000 give
// "T_a=3000 frames > MAX_FRAMES=2000".
Error acousticFramesExceedCap(int64_t have, int64_t cap) {
  return make(KokoroError::acousticFramesExceedCap, "Kokoro PostAlbert produced T_a=" + std::to_string(have) +
                                                        " frames > MAX_FRAMES=" + std::to_string(cap) +
                                                        ". Chunk the input.");
}
// Puts the underlying message into the new one and carries its detail over unchanged. The
// underlying error code is not kept, so callers see predictionFailed whatever went wrong inside
// the model.
Error predictionFailed(const std::string& stage, const Error& underlying) {
  return make(KokoroError::predictionFailed, "Kokoro stage '" + stage + "' failed: " + underlying.message,
              underlying.detail);
}
// Also used by the synthesizer when an output is absent altogether, with "none" as what it got.
Error unexpectedOutputShape(const std::string& stage, const std::string& expected, const std::string& got) {
  return make(KokoroError::unexpectedOutputShape,
              "Kokoro stage '" + stage + "' returned unexpected shape (expected " + expected + ", got " + got + ").");
}
Error nonFiniteModelOutput(const std::string& stage, const std::string& output) {
  return make(KokoroError::nonFiniteModelOutput,
              "Kokoro stage '" + stage + "' returned non-finite values in '" + output + "'.");
}
Error audioConversionFailed(const std::string& why) {
  return make(KokoroError::audioConversionFailed, "Kokoro audio conversion failed: " + why);
}

}  // namespace KokoroErrors

namespace KokoroStages {

// Listed in the order in which the synthesizer runs the stages. As with the variants, fromRawValue
// finds only what is listed here.
const std::array<KokoroStage, 7>& allCases() {
  static const std::array<KokoroStage, 7> all = {KokoroStage::albert,  KokoroStage::postAlbert, KokoroStage::alignment,
                                                 KokoroStage::prosody, KokoroStage::noise,      KokoroStage::vocoder,
                                                 KokoroStage::tail};
  return all;
}

// These names also appear in the messages for failed stages and absent outputs.
std::string_view rawValue(KokoroStage stage) {
  switch (stage) {
    case KokoroStage::albert: return "albert";
    case KokoroStage::postAlbert: return "postAlbert";
    case KokoroStage::alignment: return "alignment";
    case KokoroStage::prosody: return "prosody";
    case KokoroStage::noise: return "noise";
    case KokoroStage::vocoder: return "vocoder";
    case KokoroStage::tail: return "tail";
  }
  return "albert";
}

std::optional<KokoroStage> fromRawValue(std::string_view raw) {
  for (KokoroStage s : allCases())
    if (rawValue(s) == raw) return s;
  return std::nullopt;
}

// Written out in full because the names do not follow from rawValue: the noise and tail bundles
// end in "_v2" and the other five do not.
std::string_view bundleName(KokoroStage stage) {
  switch (stage) {
    case KokoroStage::albert: return "KokoroAlbert.mlmodelc";
    case KokoroStage::postAlbert: return "KokoroPostAlbert.mlmodelc";
    case KokoroStage::alignment: return "KokoroAlignment.mlmodelc";
    case KokoroStage::prosody: return "KokoroProsody.mlmodelc";
    case KokoroStage::noise: return "KokoroNoise_v2.mlmodelc";
    case KokoroStage::vocoder: return "KokoroVocoder.mlmodelc";
    case KokoroStage::tail: return "KokoroTail_v2.mlmodelc";
  }
  return "KokoroAlbert.mlmodelc";
}

}  // namespace KokoroStages

// Returns a reference, so the caller can read or set the time of a stage chosen at run time. A
// value outside the enum refers to the albert time, so writing through it would overwrite that
// one.
double& KokoroStageTimings::of(KokoroStage stage) {
  switch (stage) {
    case KokoroStage::albert: return albert;
    case KokoroStage::postAlbert: return postAlbert;
    case KokoroStage::alignment: return alignment;
    case KokoroStage::prosody: return prosody;
    case KokoroStage::noise: return noise;
    case KokoroStage::vocoder: return vocoder;
    case KokoroStage::tail: return tail;
  }
  return albert;
}

// One UTF-8 reading for the whole synthesis package: the front end's.
std::vector<char32_t> utf8Scalars(std::string_view s) {
  // Gives one element for each code point, not for each byte: "é" as a single code point takes two
  // bytes in UTF-8 and yields one element. The copy only changes the container from a string to a
  // vector.
  const std::u32string scalars = text::scalars(s);
  return {scalars.begin(), scalars.end()};
}

// Adds to the end of the string and keeps what is already there, so text can be rebuilt one code
// point at a time.
void appendUtf8(std::string& out, char32_t c) { out += text::utf8(c); }

}  // namespace sonvexa::tts
