/*
 * Builds the sets of names, relative to a repository's folder, that a model needs on disk. The
 * requiredModels function that takes a Repo switches on it and passes the variant to the namespace
 * of that model family. Many fixed sets are function-local statics returned by reference, while
 * sets that depend on a precision, placement or variant are built for each call. A variant is free
 * text: some families fall back to a default when they do not know it, others use it as part of a
 * file name. The Sortformer presets at the end also serve its compatibility check.
 */
#include "speech/models/model_names.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace sonvexa::models::ModelNames {
namespace {

// Copies the views into owned strings, so the set does not depend on the lifetime of its
// arguments. A name given twice is kept once.
NameSet setOf(std::initializer_list<std::string_view> names) {
  NameSet out;
  for (auto n : names) out.emplace(n);
  return out;
}

// Takes the first set by value: a static set passed here is copied, and the insertion leaves the
// original unchanged.
NameSet unite(NameSet a, const NameSet& b) {
  a.insert(b.begin(), b.end());
  return a;
}

// substr clamps to the text's length, so a text shorter than the prefix compares unequal instead
// of failing.
bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool endsWith(std::string_view s, std::string_view suffix) {
  // The size test must come first, because the subtraction is unsigned and would wrap for a text
  // shorter than the suffix.
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

namespace ASR {
// The repository does not matter here; each gets the same vocabulary name.
std::string vocabulary(Repo) { return std::string(vocabularyFile); }
const NameSet& requiredModels() {
  static const NameSet s = setOf({preprocessorFile, encoderFile, decoderFile, jointFile});
  return s;
}
// Differs from requiredModels by leaving out encoderFile. The 110m TDT-CTC repository uses this
// set.
const NameSet& requiredModelsFused() {
  static const NameSet s = setOf({preprocessorFile, decoderFile, jointFile});
  return s;
}
// Returned by value because the encoder's name changes with the precision. The joint is
// jointV3File, not the jointFile of the other two sets.
NameSet requiredModelsV3(ParakeetEncoderPrecision precision) {
  NameSet s = setOf({preprocessorFile, decoderFile, jointV3File});
  s.insert(encoderFileName(precision));
  return s;
}
}  // namespace ASR

namespace CTC {
const NameSet& requiredModels() {
  static const NameSet s = setOf({melSpectrogramPath, audioEncoderPath});
  return s;
}
}  // namespace CTC

namespace TDTJa {
const NameSet& requiredModels() {
  static const NameSet s = setOf({preprocessorFile, encoderFile, decoderFile, jointFile});
  return s;
}
}  // namespace TDTJa

namespace ParakeetEOU {
const NameSet& requiredModels() {
  static const NameSet s = setOf({encoderFile, decoderFile, jointFile, vocab});
  return s;
}
}  // namespace ParakeetEOU

namespace NemotronStreaming {
const NameSet& requiredModels() {
  static const NameSet s =
      setOf({preprocessorFile, encoderInt8File, decoderFile, jointFile, decoderJointFile, tokenizer, metadata});
  return s;
}
}  // namespace NemotronStreaming

namespace ParakeetUnified {
std::string streamingEncoderFile(UnifiedEncoderPrecision precision, std::string_view contextSuffix) {
  // The suffix goes between the fixed stem and the precision mark. With int8 and a suffix "x" the
  // name is "parakeet_unified_encoder_streaming_x_int8.mlmodelc"; the other precision ends in
  // "_x.mlmodelc".
  return "parakeet_unified_encoder_streaming_" + std::string(contextSuffix) +
         (precision == UnifiedEncoderPrecision::int8 ? "_int8.mlmodelc" : ".mlmodelc");
}
std::string offlineEncoderFile(UnifiedEncoderPrecision precision) {
  return std::string(precision == UnifiedEncoderPrecision::int8 ? offlineEncoderInt8File : offlineEncoderFp16File);
}
NameSet requiredModels(const std::optional<std::string>& variant) {
  // These four names are needed in each mode. Unless the variant starts with "offline", no encoder
  // is part of the result, so a streaming encoder has to be asked for by its own name.
  NameSet s = setOf({decoderFile, jointDecisionFile, vocab, metadata});
  if (variant && startsWith(*variant, "offline")) {
    s.insert(
        offlineEncoderFile(endsWith(*variant, "fp16") ? UnifiedEncoderPrecision::fp16 : UnifiedEncoderPrecision::int8));
  }
  return s;
}
}  // namespace ParakeetUnified

namespace SenseVoice {
const NameSet& requiredModels() {
  static const NameSet s = setOf({preprocessorFile, encoderFile});
  return s;
}
NameSet requiredModels(const std::optional<std::string>& precision) {
  // The default encoder stays in place for an absent precision and for a text other than "int8" or
  // "fp32"; an unknown precision is not reported.
  std::string_view enc = encoderFile;
  if (precision && *precision == "int8") enc = encoderInt8File;
  if (precision && *precision == "fp32") enc = encoderFp32File;
  return setOf({preprocessorFile, enc});
}
}  // namespace SenseVoice

namespace ParaformerZh {
// Holds both the plain and the int8 files of encoder and decoder, so a check against this set
// wants both precisions on disk.
const NameSet& requiredModels() {
  static const NameSet s =
      setOf({preprocessorFile, encoderFile, encoderInt8File, cifAlphasFile, decoderFile, decoderInt8File});
  return s;
}
}  // namespace ParaformerZh

namespace Canary {
NameSet requiredModels(CanaryPrecision precision) {
  // Encoder and decoder change together so that their precisions match; int4 is what remains when
  // neither test applies.
  std::string_view enc = encoderInt4, dec = decoderInt4;
  if (precision == CanaryPrecision::fp16) enc = encoder, dec = decoder;
  if (precision == CanaryPrecision::int8) enc = encoderInt8, dec = decoderInt8;
  NameSet s = setOf({preprocessorFile, projectionFile, vocabularyFile});
  // These constants carry no extension, unlike the three file names above, so it is added here.
  s.insert(std::string(enc) + ".mlmodelc");
  s.insert(std::string(dec) + ".mlmodelc");
  return s;
}
}  // namespace Canary

namespace CohereTranscribe {
const NameSet& requiredModels() {
  static const NameSet s = setOf({encoderCompiledFile, decoderCacheExternalV2CompiledFile, vocab});
  return s;
}
// Same encoder and vocabulary as requiredModels, but with the decoder file that is not the V2 one.
// The switch on Repo does not use this set.
const NameSet& requiredModelsLegacy() {
  static const NameSet s = setOf({encoderCompiledFile, decoderCacheExternalCompiledFile, vocab});
  return s;
}
}  // namespace CohereTranscribe

namespace CuaS1Forms {
const NameSet& requiredModels() {
  static const NameSet s = setOf({modelFile});
  return s;
}
}  // namespace CuaS1Forms

namespace Diarizer {
const NameSet& requiredModels() {
  static const NameSet s = setOf({segmentationFile, embeddingFile});
  return s;
}
}  // namespace Diarizer

namespace OfflineDiarizer {
const NameSet& requiredModels() {
  static const NameSet s = setOf({segmentationFile, fbankFile, embeddingFile, pldaRhoFile, pldaParameters});
  return s;
}
}  // namespace OfflineDiarizer

namespace VAD {
const NameSet& requiredModels() {
  static const NameSet s = setOf({sileroVadFile});
  return s;
}
}  // namespace VAD

namespace FsmnVad {
const NameSet& requiredModels() {
  static const NameSet s = setOf({preprocessorFile, scorerFile});
  return s;
}
}  // namespace FsmnVad

namespace CampPlus {
const NameSet& requiredModels() {
  static const NameSet s = setOf({preprocessorFile, modelFile});
  return s;
}
}  // namespace CampPlus

namespace Nemotron3 {
const NameSet& requiredAssets() {
  static const NameSet s = setOf({silenceEmbeddingFile, preEncodeProjectionFile});
  return s;
}
}  // namespace Nemotron3

namespace LSEEND {
const std::vector<Variant>& allVariants() {
  static const std::vector<Variant> v{Variant::ami, Variant::callhome, Variant::dihard2, Variant::dihard3};
  return v;
}
std::string name(Variant v) {
  switch (v) {
    case Variant::ami: return "ls_eend_ami";
    case Variant::callhome: return "ls_eend_ch";
    case Variant::dihard2: return "ls_eend_dih2";
    case Variant::dihard3: return "ls_eend_dih3";
  }
  // Reached only when the value is none of the enumerators; name and repo then both fall back to
  // dihard3 and so still agree.
  return "ls_eend_dih3";
}
std::string description(Variant v) { return name(v); }
Repo repo(Variant v) {
  switch (v) {
    case Variant::ami: return Repo::lseendAmi;
    case Variant::callhome: return Repo::lseendCallHome;
    case Variant::dihard2: return Repo::lseendDihard2;
    case Variant::dihard3: return Repo::lseendDihard3;
  }
  return Repo::lseendDihard3;
}
std::optional<StepSize> stepSizeFromRawValue(int raw) {
  // The range has to be checked before the cast, since the other functions turn the number
  // straight into a file name. 0 and 6 give nothing.
  if (raw < 1 || raw > 5) return std::nullopt;
  return static_cast<StepSize>(raw);
}
// The enumerator's number counts steps of 100 ms, so 3 gives "300ms".
std::string description(StepSize s) { return std::to_string(static_cast<int>(s) * 100) + "ms"; }
std::string name(Variant v, StepSize forStep) { return name(v) + "_" + description(forStep); }
std::string fileName(Variant v, StepSize forStep) {
  // The step appears twice, as folder and in the name: ami with step 1 gives
  // "100ms/ls_eend_ami_100ms.mlmodelc".
  return description(forStep) + "/" + name(v, forStep) + ".mlmodelc";
}
std::vector<std::string> bundle(Variant v, StepSize withStep) { return {fileName(v, withStep)}; }
std::vector<std::string> defaultBundle() { return bundle(defaultVariant, defaultStep); }
// Four variants with five steps each make 20 files. The loop bounds must match the range accepted
// by stepSizeFromRawValue, or a valid step would be left out.
NameSet requiredModels() {
  NameSet s;
  for (Variant v : allVariants()) {
    for (int step = 1; step <= 5; ++step) s.insert(fileName(v, static_cast<StepSize>(step)));
  }
  return s;
}
}  // namespace LSEEND

namespace Sortformer {
std::string rawValue(ModelPrecision p) { return p == ModelPrecision::fp16 ? "fp16" : "palettized"; }
// Inverse of rawValue. The match is exact and case-sensitive, so "FP16" gives nothing.
std::optional<ModelPrecision> modelPrecisionFromRawValue(std::string_view raw) {
  if (raw == "fp16") return ModelPrecision::fp16;
  if (raw == "palettized") return ModelPrecision::palettized;
  return std::nullopt;
}
// rawValue doubles as a folder name, as in "v3/fp16", so changing its text also changes where the
// files are looked for.
std::string subdirectory(ModelPrecision p) { return "v3/" + rawValue(p); }
const std::vector<Variant>& allVariants() {
  static const std::vector<Variant> v{Variant::fastV2,       Variant::fastV2_1,      Variant::balancedV2,
                                      Variant::balancedV2_1, Variant::highContextV2, Variant::highContextV2_1,
                                      Variant::efficientV2_1};
  return v;
}
std::string name(Variant v) {
  switch (v) {
    case Variant::fastV2: return "Sortformer_v2";
    case Variant::fastV2_1: return "Sortformer_v2.1";
    case Variant::balancedV2: return "SortformerDazoviLow_v2";
    case Variant::balancedV2_1: return "SortformerDazoviLow_v2.1";
    case Variant::highContextV2: return "SortformerDazoviHigh_v2";
    case Variant::highContextV2_1: return "SortformerDazoviHigh_v2.1";
    case Variant::efficientV2_1: return "SortformerEfficient_v2.1";
  }
  // A value outside the enumerators gets the same name as fastV2_1.
  return "Sortformer_v2.1";
}
std::string fileName(Variant v, ModelPrecision precision) {
  return subdirectory(precision) + "/" + name(v) + ".mlmodelc";
}
std::string bundle(Variant v, ModelPrecision precision) { return fileName(v, precision); }
std::string offlineBundle(ModelPrecision precision) {
  return subdirectory(precision) + "/" + std::string(offlineModelName) + ".mlmodelc";
}
NameSet requiredModels() {
  NameSet s;
  // Uses the default precision of fileName, so the set has one file for each variant, not one for
  // each precision.
  for (Variant v : allVariants()) s.insert(fileName(v));
  return s;
}
const SortformerConfig& defaultConfiguration(Variant v) { return SortformerConfig::preset(v); }
bool isCompatible(Variant v, const SortformerConfig& c) {
  const SortformerConfig& p = defaultConfiguration(v);
  auto frames = [](const SortformerConfig& x) {
    // Only the sum of the three chunk parts counts, not how it is divided. For fastV2 it is 6 + 1
    // + 7 = 14, and a configuration with 7 + 1 + 6 has the same length at an equal subsampling
    // factor.
    return (x.chunkLen + x.chunkLeftContext + x.chunkRightContext) * x.subsamplingFactor;
  };
  // The queue and cache lengths must match as well: fastV2 and balancedV2 have equal frames but
  // differ in fifoLen, 40 against 188.
  return frames(p) == frames(c) && p.fifoLen == c.fifoLen && p.spkcacheLen == c.spkcacheLen;
}
std::optional<std::string> bundle(const SortformerConfig& config) {
  // Without a variant no file can be named, and the caller has to handle the empty result.
  if (!config.modelVariant) return std::nullopt;
  return fileName(*config.modelVariant, config.precision);
}
}  // namespace Sortformer

// ---- speech synthesis ----

namespace PocketTTS {
std::string flowlmStepFile(PocketTtsPrecision precision) {
  return std::string(precision == PocketTtsPrecision::int8 ? flowlmStepV2File : flowlmStepFileName);
}
// The set for callers that choose neither precision nor placement, and the fallback of the
// overload below for an unknown placement.
const NameSet& requiredModels() {
  static const NameSet s =
      setOf({condPrefillFile, flowlmStepFileName, flowDecoderFusedFile, mimiDecoderFile, constantsBinDir});
  return s;
}
NameSet requiredModels(PocketTtsPrecision precision, PocketTtsModelPlacement placement) {
  // The precision has an effect only for the gpu placement; the other two have fixed files and
  // ignore it.
  switch (placement) {
    case PocketTtsModelPlacement::gpu: {
      NameSet s = setOf({condPrefillFile, flowDecoderFusedFile, mimiDecoderFile, constantsBinDir});
      s.insert(flowlmStepFile(precision));
      return s;
    }
    case PocketTtsModelPlacement::accelerator:
      return setOf({condPrefillAneFile, flowlmStepAneFile, flowDecoderFusedFile, mimiDecoderFile, constantsBinDir});
    // pocketStateFile takes the place of the prefill, step and flow decoder files that the
    // accelerator placement lists.
    case PocketTtsModelPlacement::acceleratorState: return setOf({pocketStateFile, mimiDecoderFile, constantsBinDir});
  }
  return requiredModels();
}
}  // namespace PocketTTS

namespace StyleTTS2 {
const NameSet& requiredModels() {
  static const NameSet s = setOf({textEncoderFile, bertFile, refEncoderFile, fusedDiffusionSamplerFile,
                                  durationPredictorFile, fusedF0nHarSourceFile, decoderPreFile, decoderUpsampleFile});
  return s;
}
// Adds the T64, T128 and T256 files of the BERT model and the diffusion sampler to the base set,
// which already has one file of each.
const NameSet& allModels() {
  static const NameSet s =
      unite(requiredModels(), setOf({bertT64File, bertT128File, bertT256File, fusedDiffusionSamplerT64File,
                                     fusedDiffusionSamplerT128File, fusedDiffusionSamplerT256File}));
  return s;
}
// Gives just the two files of one length, without the base set. A length other than 64, 128 or 256
// gives an empty set, not the nearest length.
NameSet bucketModels(int forT) {
  switch (forT) {
    case 64: return setOf({bertT64File, fusedDiffusionSamplerT64File});
    case 128: return setOf({bertT128File, fusedDiffusionSamplerT128File});
    case 256: return setOf({bertT256File, fusedDiffusionSamplerT256File});
    default: return {};
  }
}
}  // namespace StyleTTS2

namespace Supertonic3 {
const NameSet& requiredModels() {
  static const NameSet s = setOf({textEncoderFile, durationPredictorFile, vectorEstimatorFileName, vocoderFile});
  return s;
}
// Building this static calls two others, which is sound because each is constructed inside its own
// function on first use.
const NameSet& requiredFiles() {
  static const NameSet s = unite(requiredModels(), companionFiles());
  return s;
}
// The models that do not change with the variant. The vector estimator is missing because the
// overload of requiredFiles with a variant picks its file.
const NameSet& sharedModelFiles() {
  static const NameSet s = setOf({textEncoderFile, durationPredictorFile, vocoderFile});
  return s;
}
const NameSet& companionFiles() {
  static const NameSet s = setOf({configFile, unicodeIndexerFile});
  return s;
}
const std::vector<int>& vectorEstimatorBuckets() {
  static const std::vector<int> b{128, 256, 512};
  return b;
}
std::string vectorEstimatorName(const std::optional<std::string>& precisionSuffix, std::optional<int> bucket) {
  std::string out(vectorEstimator);
  // The length goes before the precision: bucket 128 with suffix "int8" appends "_L128_int8".
  if (bucket) out += "_L" + std::to_string(*bucket);
  if (precisionSuffix) out += "_" + *precisionSuffix;
  return out;
}
std::string vectorEstimatorFile(const std::optional<std::string>& precisionSuffix, std::optional<int> bucket) {
  std::string file = vectorEstimatorName(precisionSuffix, bucket) + ".mlmodelc";
  // Only the plain name without suffix and bucket lies at the top; any other lies in the variants
  // folder.
  if (precisionSuffix || bucket) return std::string(variantsSubdir) + "/" + file;
  return file;
}
NameSet requiredFiles(const std::optional<std::string>& veVariant) {
  NameSet s = unite(sharedModelFiles(), companionFiles());
  // Both prefixes are four characters long, which is why substr(4) leaves the bare precision.
  // "dyn-int8" adds one file ending in "_int8.mlmodelc".
  if (veVariant && startsWith(*veVariant, "dyn-")) {
    s.insert(vectorEstimatorFile(veVariant->substr(4), std::nullopt));
  } else if (veVariant && startsWith(*veVariant, "ane-")) {
    // An "ane-" variant needs a file for each bucket: "ane-int8" adds three, with "_L128_int8",
    // "_L256_int8" and "_L512_int8".
    for (int b : vectorEstimatorBuckets()) s.insert(vectorEstimatorFile(veVariant->substr(4), b));
  } else {
    // An absent variant or one with another prefix gives the same names as requiredFiles without
    // arguments.
    s.insert(std::string(vectorEstimatorFileName));
  }
  return s;
}
}  // namespace Supertonic3

namespace Inflect {
std::string synthesizerFile(int frames) { return "synthesizer_f" + std::to_string(frames) + ".mlmodelc"; }
const NameSet& requiredModels() {
  static const NameSet s = [] {
    NameSet out = setOf({encoderFile});
    // One synthesizer is needed for each frame count, so the set has these eight and the encoder.
    // 256 gives "synthesizer_f256.mlmodelc".
    for (int f : {256, 384, 512, 640, 768, 896, 1024, 2048}) out.insert(synthesizerFile(f));
    return out;
  }();
  return s;
}
}  // namespace Inflect

namespace LuxTts {
// Reads the environment on each call, so a later change of the variable takes effect. Only the
// accelerator's name selects it, after trimming and lower-casing; an unset, blank or unknown value
// gives the GPU variant.
std::string defaultVariant() {
  const char* raw = std::getenv("SONVEXA_LUXTTS_VARIANT");
  if (!raw) return std::string(gpuVariant);
  std::string v(raw);
  // The unsigned char parameter matters: isspace is undefined for a negative value other than EOF,
  // which a plain char above 0x7F can become.
  auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  v.erase(v.begin(), std::find_if_not(v.begin(), v.end(), blank));
  // base() of the reverse iterator points just past the last non-blank, so only the tail is
  // erased. For a text of blanks alone the string is already empty here.
  v.erase(std::find_if_not(v.rbegin(), v.rend(), blank).base(), v.end());
  std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return std::tolower(c); });
  return v == acceleratorVariant ? std::string(acceleratorVariant) : std::string(gpuVariant);
}
std::string textEncoderFile(std::string_view variant) { return std::string(variant) + "/TextEncoder.mlmodelc"; }
std::string fmDecoderFile(std::string_view variant) { return std::string(variant) + "/FmDecoder.mlmodelc"; }
NameSet requiredFiles(const std::optional<std::string>& variant) {
  // A variant passed in is used as given, without the trimming and fallback of defaultVariant, and
  // becomes the folder of the two files below.
  const std::string v = variant ? *variant : defaultVariant();
  NameSet s = setOf({vocoder282File, vocoder555File, tokensFile, configFile});
  s.insert(textEncoderFile(v));
  s.insert(fmDecoderFile(v));
  return s;
}
}  // namespace LuxTts

namespace MultilingualG2P {
const NameSet& requiredModels() {
  static const NameSet s = setOf({encoderFile, decoderFile});
  return s;
}
}  // namespace MultilingualG2P

namespace G2P {
const NameSet& requiredModels() {
  static const NameSet s = setOf({encoderFile, decoderFile, vocabularyFile});
  return s;
}
}  // namespace G2P

namespace Kokoro {
// The seven stages are common to the three languages; the functions below add a vocabulary and the
// language's default voice.
const NameSet& requiredStageModels() {
  static const NameSet s = setOf({albert, postAlbert, alignment, prosody, noise, vocoder, tail});
  return s;
}
NameSet requiredModels() { return unite(requiredStageModels(), setOf({vocab, defaultVoiceFile})); }
// Chinese needs one model more than the other two, g2pwModelZh.
NameSet requiredModelsZh() { return unite(requiredStageModels(), setOf({vocab, defaultVoiceFileZh, g2pwModelZh})); }
NameSet requiredModelsJa() { return unite(requiredStageModels(), setOf({vocab, defaultVoiceFileJa})); }
}  // namespace Kokoro

namespace NeuTts {
const NameSet& requiredModels() {
  static const NameSet s = setOf({prefillFile, decodeFile, codecFile});
  return s;
}
}  // namespace NeuTts

namespace Chatterbox {
const NameSet& requiredModels() {
  static const NameSet s = setOf({prefillFile, decodeFile, flowFile, vocoderFile});
  return s;
}
// Kept apart from requiredModels, so a check against that set does not notice when one of these
// files is absent.
const std::vector<std::string>& auxFiles() {
  static const std::vector<std::string> f{std::string(tablesFile), std::string(defaultVoiceFile),
                                          std::string(tokenizerFile)};
  return f;
}
}  // namespace Chatterbox

namespace ChatterboxNano {
const NameSet& requiredModels() {
  static const NameSet s = setOf({prefillFile, decodeFile, flowFile, vocoderFile});
  return s;
}
NameSet requiredModels(ChatterboxNanoOutputCapacity capacity) {
  if (capacity == ChatterboxNanoOutputCapacity::standard) return requiredModels();
  // The extended capacity replaces only the flow and vocoder files; prefill and decode are the
  // same for both.
  return setOf({prefillFile, decodeFile, flowFileExtended, vocoderFileExtended});
}
const std::vector<std::string>& auxFiles() {
  static const std::vector<std::string> f{std::string(tablesFile), std::string(defaultVoiceFile),
                                          std::string(vocabFile), std::string(mergesFile),
                                          std::string(addedTokensFile)};
  return f;
}
}  // namespace ChatterboxNano

NameSet requiredModels(Repo repo, const std::optional<std::string>& variant) {
  // False when there is no variant, so each use below then takes its default branch. The
  // comparison is exact.
  auto is = [&](std::string_view v) { return variant && *variant == v; };
  switch (repo) {
    case Repo::cuaS1Forms: return CuaS1Forms::requiredModels();
    case Repo::vad: return VAD::requiredModels();
    case Repo::parakeetV3: {
      auto p = variant ? parakeetEncoderPrecisionFromRawValue(*variant) : std::nullopt;
      // An absent variant and one that names no known precision both end at int8.
      return ASR::requiredModelsV3(p.value_or(ParakeetEncoderPrecision::int8));
    }
    case Repo::parakeetRedux:
    case Repo::parakeetUltra:
      // Combines the plain encoder with the V3 joint, a pairing that neither ASR::requiredModels
      // nor requiredModelsV3 states directly.
      return setOf({ASR::preprocessorFile, ASR::encoderFile, ASR::decoderFile, ASR::jointV3File});
    case Repo::parakeetV2: return ASR::requiredModels();
    case Repo::parakeetCtc110m:
    case Repo::parakeetCtc06b: return CTC::requiredModels();
    case Repo::senseVoiceSmall: return SenseVoice::requiredModels(variant);
    case Repo::campPlus: return CampPlus::requiredModels();
    case Repo::fsmnVad: return FsmnVad::requiredModels();
    case Repo::paraformerLargeZh: return ParaformerZh::requiredModels();
    case Repo::parakeetJa: return TDTJa::requiredModels();
    case Repo::parakeetEou160:
    case Repo::parakeetEou320:
    case Repo::parakeetEou1280: return ParakeetEOU::requiredModels();
    case Repo::nemotronStreaming2240:
    case Repo::nemotronStreaming1120:
    case Repo::nemotronStreaming560: return NemotronStreaming::requiredModels();
    case Repo::parakeetUnified: return ParakeetUnified::requiredModels(variant);
    case Repo::nemotronMultilingual:
      return setOf({"preprocessor.mlmodelc", "encoder.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc",
                    "decoder_joint.mlmodelc", "decoder_joint_noencproj.mlmodelc", "joint_noencproj_batched.mlmodelc"});
    // Only the exact text "offline" selects the offline set, unlike parakeetUnified, where a
    // prefix is enough.
    case Repo::diarizer: return is("offline") ? OfflineDiarizer::requiredModels() : Diarizer::requiredModels();
    case Repo::kokoro: return G2P::requiredModels();
    case Repo::kokoroStages: return Kokoro::requiredModels();
    case Repo::kokoroStagesZh: return Kokoro::requiredModelsZh();
    case Repo::kokoroStagesJa: return Kokoro::requiredModelsJa();
    // The variant is the complete path with its extension, as Sortformer::fileName returns it, for
    // example "v3/fp16/Sortformer_v2.1.mlmodelc". It replaces the whole set.
    case Repo::sortformer: return variant ? NameSet{*variant} : Sortformer::requiredModels();
    case Repo::nemotron3Diarization: return variant ? NameSet{*variant} : Nemotron3::requiredAssets();
    case Repo::lseendAmi:
    case Repo::lseendCallHome:
    case Repo::lseendDihard2:
    // Here the extension is added, so the variant must come without it, as in
    // "100ms/ls_eend_ami_100ms". A result of LSEEND::fileName would end in ".mlmodelc" twice.
    case Repo::lseendDihard3: return variant ? NameSet{*variant + ".mlmodelc"} : LSEEND::requiredModels();
    case Repo::pocketTts: return PocketTTS::requiredModels();
    case Repo::multilingualG2p: return MultilingualG2P::requiredModels();
    case Repo::parakeetTdtCtc110m: return ASR::requiredModelsFused();
    case Repo::cohereTranscribeCoreml: return CohereTranscribe::requiredModels();
    case Repo::canary1bV2: {
      auto p = variant ? canaryPrecisionFromRawValue(*variant) : std::nullopt;
      // Falls back to int4 when the variant is absent or not recognised.
      return Canary::requiredModels(p.value_or(CanaryPrecision::int4));
    }
    case Repo::styletts2:
      if (is("all")) return StyleTTS2::allModels();
      // The three length variants return only their own two files; a caller that also needs the
      // base models has to ask for them separately.
      if (is("t64")) return StyleTTS2::bucketModels(64);
      if (is("t128")) return StyleTTS2::bucketModels(128);
      if (is("t256")) return StyleTTS2::bucketModels(256);
      return StyleTTS2::requiredModels();
    case Repo::supertonic3: return Supertonic3::requiredFiles(variant);
    case Repo::neuTts: return NeuTts::requiredModels();
    case Repo::luxtts: return LuxTts::requiredFiles(variant);
    case Repo::inflectMicro:
    case Repo::inflectNano: return Inflect::requiredModels();
    case Repo::chatterbox: return Chatterbox::requiredModels();
    case Repo::chatterboxNano:
      return is("extended") ? ChatterboxNano::requiredModels(ChatterboxNanoOutputCapacity::extended)
                            : ChatterboxNano::requiredModels();
  }
  // A value without a case gets an empty set, and missingModelFiles then reports nothing missing,
  // so a new repository needs a case above.
  return {};
}

}  // namespace sonvexa::models::ModelNames

namespace sonvexa::models {

// Returns a reference into a static table built on first use; a caller that wants to change a
// value has to copy the configuration.
const SortformerConfig& SortformerConfig::preset(ModelNames::Sortformer::Variant variant) {
  using V = ModelNames::Sortformer::Variant;
  // The arguments are chunk length, right context, queue length and speaker cache length. The left
  // context is 1 and the precision fp16 in each preset.
  auto make = [](V v, int chunkLen, int right, int fifo, int spkcache) {
    SortformerConfig c;
    c.modelVariant = v;
    c.precision = ModelNames::Sortformer::ModelPrecision::fp16;
    c.chunkLen = chunkLen;
    c.chunkLeftContext = 1;
    c.chunkRightContext = right;
    c.fifoLen = fifo;
    c.spkcacheLen = spkcache;
    return c;
  };
  // The rows must follow the order of the enumerators, because the variant's number is the index.
  // A variant added in the middle of the enum needs its row at the same place.
  static const SortformerConfig presets[] = {
      make(V::fastV2, 6, 7, 40, 188),           make(V::fastV2_1, 6, 7, 40, 188),
      make(V::balancedV2, 6, 7, 188, 188),      make(V::balancedV2_1, 6, 7, 188, 188),
      make(V::highContextV2, 340, 40, 40, 188), make(V::highContextV2_1, 340, 40, 40, 188),
      make(V::efficientV2_1, 25, 7, 40, 188),
  };
  // No range check is made, so the value must be one of the seven variants in the table.
  return presets[static_cast<size_t>(variant)];
}

}  // namespace sonvexa::models
