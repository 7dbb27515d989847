/*
 * Turns a model family, and where it matters a precision, bucket, step size or placement, into
 * file names. Each family sits in its own namespace because short names such as encoder recur with
 * different values, for example "Encoder" in ASR and "encoder" in NemotronStreaming. Fixed names
 * are compile-time views of string literals, while names that depend on an argument come from
 * functions that return owned strings or sets. A caller that knows its family uses that namespace
 * directly; one that holds only a Repo value goes through the requiredModels overload at the end.
 * No name includes the root folder, so the caller has to join the two.
 */
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "speech/models/model_variants.h"
#include "speech/models/repo.h"

// The model file names of every family, relative to the family's repository folder. A
// "required" set names what must all exist for the family to be present and loadable.
namespace sonvexa::models::ModelNames {

using NameSet = std::set<std::string>;
using sv = std::string_view;

namespace ASR {
// Constants come in pairs here: a bare name, and the same name with the .mlmodelc extension of a
// compiled Core ML model. They are string_view, but NameSet holds std::string, and that conversion
// is explicit. Inserting or looking up a constant therefore needs std::string(preprocessorFile),
// not the constant itself.
inline constexpr sv preprocessor = "Preprocessor", preprocessorFile = "Preprocessor.mlmodelc";
inline constexpr sv encoder = "Encoder", encoderFile = "Encoder.mlmodelc";
// Alternative encoders with no bare-name partner. Their spelling follows no single pattern
// ("Encoder_v2" has an underscore, "EncoderInt4" has none), so a file name can't be built by
// adding a suffix to encoder.
inline constexpr sv encoderV2File = "Encoder_v2.mlmodelc", encoderInt4File = "EncoderInt4.mlmodelc";
inline constexpr sv decoder = "Decoder", decoderFile = "Decoder.mlmodelc";
inline constexpr sv joint = "JointDecision", jointFile = "JointDecision.mlmodelc";
// The v is lower case in the value though upper case in the identifier, which matters on a
// case-sensitive file system.
inline constexpr sv jointV3File = "JointDecisionv3.mlmodelc";
inline constexpr sv ctcHead = "CtcHead", ctcHeadFile = "CtcHead.mlmodelc";
// ASR's vocabulary name can depend on the repository, so code that holds a Repo should ask
// vocabulary(repo) rather than assume this constant.
inline constexpr sv vocabularyFile = "parakeet_vocab.json";
std::string vocabulary(Repo repo);
// Returns a reference to a const set, so a caller that wants to add names must copy it first.
// Inside this namespace an unqualified requiredModels finds this function and hides the overload
// that takes a Repo, which then needs the ModelNames:: qualifier.
const NameSet& requiredModels();
const NameSet& requiredModelsFused();
// The result depends on the encoder precision and is returned by value, so the caller owns the set
// and may change it.
NameSet requiredModelsV3(ParakeetEncoderPrecision precision);
}  // namespace ASR

namespace CTC {
// The Path suffix means the same here as File does in ASR: a name relative to the repository
// folder, not an absolute path.
inline constexpr sv melSpectrogram = "MelSpectrogram", melSpectrogramPath = "MelSpectrogram.mlmodelc";
inline constexpr sv audioEncoder = "AudioEncoder", audioEncoderPath = "AudioEncoder.mlmodelc";
inline constexpr sv vocabularyPath = "vocab.json";
const NameSet& requiredModels();
}  // namespace CTC

namespace TDTJa {
inline constexpr sv preprocessor = "Preprocessor", preprocessorFile = "Preprocessor.mlmodelc";
inline constexpr sv encoder = "Encoder", encoderFile = "Encoder.mlmodelc";
// The v2 is part of the value but not of the identifier. Code that builds "Decoder.mlmodelc" from
// the word decoder would look for a different file; the same goes for joint, whose value is
// "Jointerv2".
inline constexpr sv decoder = "Decoderv2", decoderFile = "Decoderv2.mlmodelc";
inline constexpr sv joint = "Jointerv2", jointFile = "Jointerv2.mlmodelc";
inline constexpr sv vocabularyFile = "vocab.json";
const NameSet& requiredModels();
}  // namespace TDTJa

namespace ParakeetEOU {
inline constexpr sv encoder = "streaming_encoder", encoderFile = "streaming_encoder.mlmodelc";
inline constexpr sv decoder = "decoder", decoderFile = "decoder.mlmodelc";
inline constexpr sv joint = "joint_decision", jointFile = "joint_decision.mlmodelc";
inline constexpr sv vocab = "vocab.json";
const NameSet& requiredModels();
}  // namespace ParakeetEOU

namespace NemotronStreaming {
inline constexpr sv preprocessor = "preprocessor", preprocessorFile = "preprocessor.mlmodelc";
inline constexpr sv encoder = "encoder", encoderFile = "encoder.mlmodelc";
// This encoder lies one folder down, in encoder/, while encoderFile is at the top level. A scan
// that lists only the top of the repository folder would not find it, and its parent folder must
// exist before the model is written there.
inline constexpr sv encoderInt8File = "encoder/encoder_int8.mlmodelc";
inline constexpr sv decoder = "decoder", decoderFile = "decoder.mlmodelc";
inline constexpr sv joint = "joint", jointFile = "joint.mlmodelc";
// Names a single model alongside the separate decoderFile and jointFile; it has no bare-name
// partner.
inline constexpr sv decoderJointFile = "decoder_joint.mlmodelc";
inline constexpr sv tokenizer = "tokenizer.json", metadata = "metadata.json";
const NameSet& requiredModels();
}  // namespace NemotronStreaming

namespace NemotronMultilingualStreaming {
// Each model has two forms here. An .mlpackage is Core ML's source form and must be compiled
// before it can be loaded, while an .mlmodelc is already compiled. This namespace declares no
// required set of its own, so the names alone don't tell which form has to be present.
inline constexpr sv preprocessor = "preprocessor", preprocessorFile = "preprocessor.mlmodelc",
                    preprocessorPackage = "preprocessor.mlpackage";
inline constexpr sv encoder = "encoder", encoderFile = "encoder.mlmodelc", encoderPackage = "encoder.mlpackage";
inline constexpr sv decoder = "decoder", decoderFile = "decoder.mlmodelc", decoderPackage = "decoder.mlpackage";
inline constexpr sv joint = "joint", jointFile = "joint.mlmodelc", jointPackage = "joint.mlpackage";
inline constexpr sv tokenizer = "tokenizer.json", metadata = "metadata.json";
}  // namespace NemotronMultilingualStreaming

namespace ParakeetUnified {
inline constexpr sv decoderFile = "parakeet_unified_decoder.mlmodelc";
inline constexpr sv jointDecisionFile = "parakeet_unified_joint_decision_single_step.mlmodelc";
inline constexpr sv vocab = "vocab.json", metadata = "metadata.json";
// The int8 name is the fp16 name with "_int8" before the extension, and the fp16 name carries no
// precision marker. The offline pair below follows the same pattern, so a name without a marker
// means fp16 here, not an unknown precision.
inline constexpr sv streamingEncoderInt8File = "parakeet_unified_encoder_streaming_70_13_13_int8.mlmodelc";
inline constexpr sv streamingEncoderFp16File = "parakeet_unified_encoder_streaming_70_13_13.mlmodelc";
inline constexpr sv offlineEncoderInt8File = "parakeet_unified_encoder_int8.mlmodelc";
inline constexpr sv offlineEncoderFp16File = "parakeet_unified_encoder.mlmodelc";
// The context suffix is a separate argument because the streaming file name varies with it as well
// as with the precision; the offline name below varies with the precision alone.
std::string streamingEncoderFile(UnifiedEncoderPrecision precision, std::string_view contextSuffix);
std::string offlineEncoderFile(UnifiedEncoderPrecision precision);
NameSet requiredModels(const std::optional<std::string>& variant);
}  // namespace ParakeetUnified

namespace SenseVoice {
inline constexpr sv preprocessor = "SenseVoicePreprocessor", preprocessorFile = "SenseVoicePreprocessor.mlmodelc";
inline constexpr sv encoder = "SenseVoiceSmall", encoderFile = "SenseVoiceSmall.mlmodelc";
// The int8 and fp32 encoders have names of their own, so they can sit in one folder beside the
// unsuffixed encoder without overwriting it.
inline constexpr sv encoderInt8 = "SenseVoiceSmall_int8", encoderInt8File = "SenseVoiceSmall_int8.mlmodelc";
inline constexpr sv encoderFp32 = "SenseVoiceSmall_fp32", encoderFp32File = "SenseVoiceSmall_fp32.mlmodelc";
inline constexpr sv vocabularyFile = "vocab.json";
const NameSet& requiredModels();
// Has no default argument on purpose of overload resolution: with one, a plain requiredModels()
// would be ambiguous with the overload above. A literal such as "int8" converts to the optional
// implicitly, but a string_view must first be made into a std::string.
NameSet requiredModels(const std::optional<std::string>& precision);
}  // namespace SenseVoice

namespace ParaformerZh {
inline constexpr sv preprocessor = "ParaformerPreprocessor", preprocessorFile = "ParaformerPreprocessor.mlmodelc";
inline constexpr sv encoder = "ParaformerEncoder", encoderFile = "ParaformerEncoder.mlmodelc";
inline constexpr sv encoderInt8 = "ParaformerEncoder_int8", encoderInt8File = "ParaformerEncoder_int8.mlmodelc";
inline constexpr sv cifAlphas = "ParaformerCifAlphas", cifAlphasFile = "ParaformerCifAlphas.mlmodelc";
inline constexpr sv decoder = "ParaformerDecoder", decoderFile = "ParaformerDecoder.mlmodelc";
inline constexpr sv decoderInt8 = "ParaformerDecoder_int8", decoderInt8File = "ParaformerDecoder_int8.mlmodelc";
inline constexpr sv vocabularyFile = "vocab.json";
const NameSet& requiredModels();
}  // namespace ParaformerZh

namespace Canary {
inline constexpr sv preprocessor = "Preprocessor", preprocessorFile = "Preprocessor.mlmodelc";
inline constexpr sv projection = "Projection", projectionFile = "Projection.mlmodelc";
// Encoder and decoder are declared as bare names only, unlike the preprocessor and projection
// above. A caller that needs a file name has to supply the extension, and passing encoderInt4 as
// it stands gives "EncoderInt4".
inline constexpr sv encoder = "Encoder", encoderInt4 = "EncoderInt4", encoderInt8 = "EncoderInt8";
inline constexpr sv decoder = "Decoder", decoderInt4 = "DecoderInt4", decoderInt8 = "DecoderInt8";
inline constexpr sv vocabularyFile = "vocab.json";
NameSet requiredModels(CanaryPrecision precision);
}  // namespace Canary

namespace CohereTranscribe {
inline constexpr sv encoder = "cohere_encoder", encoderCompiledFile = "cohere_encoder.mlmodelc";
inline constexpr sv decoderCacheExternal = "cohere_decoder_cache_external",
                    decoderCacheExternalCompiledFile = "cohere_decoder_cache_external.mlmodelc";
// The v2 decoder has its own name, so both decoders can be present at once. The two required sets
// below are separate functions, and the caller must choose the one that matches the decoder it
// will load.
inline constexpr sv decoderCacheExternalV2 = "cohere_decoder_cache_external_v2",
                    decoderCacheExternalV2CompiledFile = "cohere_decoder_cache_external_v2.mlmodelc";
inline constexpr sv vocab = "vocab.json";
const NameSet& requiredModels();
const NameSet& requiredModelsLegacy();
}  // namespace CohereTranscribe

namespace CuaS1Forms {
inline constexpr sv model = "cua_s1_forms_fp16_options32", modelFile = "cua_s1_forms_fp16_options32.mlmodelc";
const NameSet& requiredModels();
}  // namespace CuaS1Forms

namespace Diarizer {
inline constexpr sv segmentation = "pyannote_segmentation", segmentationFile = "pyannote_segmentation.mlmodelc";
inline constexpr sv embedding = "wespeaker_v2", embeddingFile = "wespeaker_v2.mlmodelc";
const NameSet& requiredModels();
}  // namespace Diarizer

namespace OfflineDiarizer {
// The File and Path constants hold the same text, "Segmentation.mlmodelc", as separate literals.
// Changing one does not change the other, so a rename has to touch both; this holds for the three
// models below too.
inline constexpr sv segmentation = "Segmentation", segmentationFile = "Segmentation.mlmodelc",
                    segmentationPath = "Segmentation.mlmodelc";
inline constexpr sv fbank = "FBank", fbankFile = "FBank.mlmodelc", fbankPath = "FBank.mlmodelc";
inline constexpr sv embedding = "Embedding", embeddingFile = "Embedding.mlmodelc", embeddingPath = "Embedding.mlmodelc";
inline constexpr sv pldaRho = "PldaRho", pldaRhoFile = "PldaRho.mlmodelc", pldaRhoPath = "PldaRho.mlmodelc";
inline constexpr sv pldaParameters = "plda-parameters.json";
const NameSet& requiredModels();
}  // namespace OfflineDiarizer

namespace VAD {
// The bare name itself contains dots. std::filesystem::path would take ".1" as its extension, so
// replace_extension on sileroVad would turn "v6.2.1" into "v6.2" plus the new extension. Append to
// the bare name, or use sileroVadFile.
inline constexpr sv sileroVad = "silero-vad-unified-256ms-v6.2.1",
                    sileroVadFile = "silero-vad-unified-256ms-v6.2.1.mlmodelc";
const NameSet& requiredModels();
}  // namespace VAD

namespace FsmnVad {
inline constexpr sv preprocessor = "FsmnVadPreprocessor", preprocessorFile = "FsmnVadPreprocessor.mlmodelc";
inline constexpr sv scorer = "FsmnVad", scorerFile = "FsmnVad.mlmodelc";
const NameSet& requiredModels();
}  // namespace FsmnVad

namespace CampPlus {
// The values are spelled "CamPlus", with one p fewer than the namespace, so file names can't be
// derived from the namespace name.
inline constexpr sv preprocessor = "CamPlusPreprocessor", preprocessorFile = "CamPlusPreprocessor.mlmodelc";
inline constexpr sv model = "CamPlusPlus", modelFile = "CamPlusPlus.mlmodelc";
const NameSet& requiredModels();
}  // namespace CampPlus

namespace Nemotron3 {
// These assets are raw .bin files rather than Core ML models, so they can't be handed to a model
// loader.
inline constexpr sv silenceEmbeddingFile = "learnable_sil_emb.bin";
inline constexpr sv preEncodeProjectionFile = "pre_encode_proj_t.bin";
inline constexpr sv weightsVersion = "ga-2026-09-23";
// The leading dot makes this a hidden file on Unix-like systems, so a listing or copy that skips
// hidden files will leave it out.
inline constexpr sv weightsVersionFile = ".sonvexa-nemotron3-weights";
const NameSet& requiredAssets();
}  // namespace Nemotron3

namespace LSEEND {
enum class Variant { ami, callhome, dihard2, dihard3 };
// Values start at 1 and rise by one, so the raw value times 100 is the step in milliseconds:
// step300ms is 3. Zero matches no enumerator, which means a value-initialised StepSize{} is not a
// usable step. A new entry placed anywhere but at the end would shift the raw values after it.
enum class StepSize { step100ms = 1, step200ms, step300ms, step400ms, step500ms };
const std::vector<Variant>& allVariants();
std::string name(Variant v);
std::string description(Variant v);
Repo repo(Variant v);
// An arbitrary int may match no step, so the result is optional and must be checked before use.
// The raw value is the enumerator's number, not milliseconds: 2 stands for step200ms, and 200
// matches nothing.
std::optional<StepSize> stepSizeFromRawValue(int raw);
std::string description(StepSize s);
// Overloads name(Variant): the one-argument form identifies the variant alone, and this one also
// takes the step. There is no default step, so leaving it out silently picks the other overload
// instead of defaultStep.
std::string name(Variant v, StepSize forStep);
std::string fileName(Variant v, StepSize forStep);
inline constexpr Variant defaultVariant = Variant::dihard3;
inline constexpr StepSize defaultStep = StepSize::step100ms;
// Returns a list of names, whereas the bundle functions in Sortformer return one string, so the
// two can't be used interchangeably.
std::vector<std::string> bundle(Variant v, StepSize withStep);
std::vector<std::string> defaultBundle();
NameSet requiredModels();
}  // namespace LSEEND

namespace Sortformer {
enum class ModelPrecision { fp16, palettized };
// The efficient variant exists only as V2_1, while the other three come in V2 and V2_1. That makes
// seven values, so code can't step from a V2 entry to its V2_1 partner by assuming pairs
// throughout.
enum class Variant { fastV2, fastV2_1, balancedV2, balancedV2_1, highContextV2, highContextV2_1, efficientV2_1 };
std::string rawValue(ModelPrecision p);
// Takes text that may name no precision, hence the optional result; rawValue goes the other way
// and always has a string to return.
std::optional<ModelPrecision> modelPrecisionFromRawValue(std::string_view raw);
std::string subdirectory(ModelPrecision p);
const std::vector<Variant>& allVariants();
std::string name(Variant v);
// Leaving out the precision means fp16. A caller working with palettized models must pass the
// precision here and to bundle alike, or the names will refer to different models.
std::string fileName(Variant v, ModelPrecision precision = ModelPrecision::fp16);
inline constexpr sv modelsSubdirectory = "v3/fp16";
inline constexpr Variant defaultVariant = Variant::fastV2_1;
// A literal of its own, not built from the two constants above. It starts with modelsSubdirectory,
// so a change of folder or of default variant has to be repeated here. The "v3" of the folder and
// the "v2.1" of the file are independent numbers.
inline constexpr sv defaultBundle = "v3/fp16/Sortformer_v2.1.mlmodelc";
std::string bundle(Variant v, ModelPrecision precision = ModelPrecision::fp16);
// Another bare name with a dot in it: replacing its extension would drop ".1" and leave
// "SortformerOffline_v2", so an extension must be appended instead.
inline constexpr sv offlineModelName = "SortformerOffline_v2.1";
std::string offlineBundle(ModelPrecision precision);
NameSet requiredModels();
const SortformerConfig& defaultConfiguration(Variant v);
bool isCompatible(Variant v, const SortformerConfig& config);
// Works from a configuration instead of a variant. Its result is optional, so the caller must
// handle having no bundle, which the overload taking a Variant never asks of it.
std::optional<std::string> bundle(const SortformerConfig& config);
}  // namespace Sortformer

// ---- speech synthesis ----

namespace PocketTTS {
inline constexpr sv condStep = "cond_step", condStepFile = "cond_step.mlmodelc";
inline constexpr sv condPrefill = "cond_prefill", condPrefillFile = "cond_prefill.mlmodelc";
// Named FileName rather than File because flowlmStepFile is the function declared below, and a
// namespace can't hold a variable and a function of the same name. Code that knows the precision
// should call the function.
inline constexpr sv flowlmStep = "flowlm_step", flowlmStepFileName = "flowlm_step.mlmodelc";
inline constexpr sv flowlmStepV2 = "flowlm_stepv2", flowlmStepV2File = "flowlm_stepv2.mlmodelc";
inline constexpr sv flowDecoder = "flow_decoder", flowDecoderFile = "flow_decoder.mlmodelc";
inline constexpr sv flowDecoderFused = "flow_decoder_fused", flowDecoderFusedFile = "flow_decoder_fused.mlmodelc";
inline constexpr sv flowlmStepAne = "flowlm_step_ane", flowlmStepAneFile = "flowlm_step_ane.mlmodelc";
inline constexpr sv condPrefillAne = "cond_prefill_ane", condPrefillAneFile = "cond_prefill_ane.mlmodelc";
inline constexpr sv pocketState = "pocket_state", pocketStateFile = "pocket_state.mlmodelc";
inline constexpr sv mimiDecoder = "mimi_decoder", mimiDecoderFile = "mimi_decoder.mlmodelc";
// The identifier has no version but the value does: mimiEncoder is "mimi_encoderv2", and the v3
// encoder is a separate constant.
inline constexpr sv mimiEncoder = "mimi_encoderv2", mimiEncoderFile = "mimi_encoderv2.mlmodelc";
inline constexpr sv mimiEncoderV3 = "mimi_encoderv3", mimiEncoderV3File = "mimi_encoderv3.mlmodelc";
inline constexpr sv constantsBinDir = "constants_bin";
inline constexpr sv speakerProjWeightFile = "speaker_proj_weight.bin";
inline constexpr sv encoderRecoverPinvFile = "encoder_recover_pinv.bin";
namespace StateFunction {
inline constexpr sv writeState = "write_state", prefill = "prefill", generate = "generate";
}
std::string flowlmStepFile(PocketTtsPrecision precision);
const NameSet& requiredModels();
// With one argument the placement is gpu, so a caller using another placement must pass it
// explicitly. The precision has no default, which keeps requiredModels() bound to the overload
// above.
NameSet requiredModels(PocketTtsPrecision precision, PocketTtsModelPlacement placement = PocketTtsModelPlacement::gpu);
}  // namespace PocketTTS

namespace StyleTTS2 {
inline constexpr sv textEncoder = "text_encoder_fp16", textEncoderFile = "text_encoder_fp16.mlmodelc";
inline constexpr sv bert = "bert_fp16", bertFile = "bert_fp16.mlmodelc";
// The length is appended after the precision: "bert_fp16" becomes "bert_fp16_t64". The diffusion
// sampler below has the same three lengths, 64, 128 and 256, so the two can be chosen by one
// length.
inline constexpr sv bertT64File = "bert_fp16_t64.mlmodelc", bertT128File = "bert_fp16_t128.mlmodelc",
                    bertT256File = "bert_fp16_t256.mlmodelc";
inline constexpr sv refEncoder = "ref_encoder_fp16", refEncoderFile = "ref_encoder_fp16.mlmodelc";
inline constexpr sv fusedDiffusionSampler = "fused_diffusion_sampler_fp16",
                    fusedDiffusionSamplerFile = "fused_diffusion_sampler_fp16.mlmodelc";
inline constexpr sv fusedDiffusionSamplerT64File = "fused_diffusion_sampler_fp16_t64.mlmodelc",
                    fusedDiffusionSamplerT128File = "fused_diffusion_sampler_fp16_t128.mlmodelc",
                    fusedDiffusionSamplerT256File = "fused_diffusion_sampler_fp16_t256.mlmodelc";
inline constexpr sv durationPredictor = "duration_predictor_fp16",
                    durationPredictorFile = "duration_predictor_fp16.mlmodelc";
// The one model in this namespace without "_fp16" in its name, so adding that suffix by rule would
// produce a file name that doesn't match.
inline constexpr sv fusedF0nHarSource = "fused_f0n_har_source", fusedF0nHarSourceFile = "fused_f0n_har_source.mlmodelc";
inline constexpr sv decoderPre = "decoder_pre_fp16", decoderPreFile = "decoder_pre_fp16.mlmodelc";
inline constexpr sv decoderUpsample = "decoder_upsample_fp16", decoderUpsampleFile = "decoder_upsample_fp16.mlmodelc";
const NameSet& requiredModels();
const NameSet& allModels();
// Takes a plain int, so the compiler accepts any length, but bucketed names are declared above
// only for 64, 128 and 256.
NameSet bucketModels(int forT);
}  // namespace StyleTTS2

namespace Supertonic3 {
inline constexpr sv textEncoder = "TextEncoder", textEncoderFile = "TextEncoder.mlmodelc";
inline constexpr sv durationPredictor = "DurationPredictor", durationPredictorFile = "DurationPredictor.mlmodelc";
// Called FileName because vectorEstimatorFile is the function below, which takes the precision
// suffix and the bucket into account.
inline constexpr sv vectorEstimator = "VectorEstimator", vectorEstimatorFileName = "VectorEstimator.mlmodelc";
inline constexpr sv vocoder = "Vocoder", vocoderFile = "Vocoder.mlmodelc";
inline constexpr sv configFile = "tts.json", unicodeIndexerFile = "unicode_indexer.json";
inline constexpr sv variantsSubdir = "VectorEstimatorVariants";
const NameSet& requiredModels();
const NameSet& requiredFiles();
const NameSet& sharedModelFiles();
const NameSet& companionFiles();
const std::vector<int>& vectorEstimatorBuckets();
// The suffix and the bucket are independent optionals, so either can be absent without the other.
// An absent bucket is std::nullopt, not 0, which would count as a given bucket.
std::string vectorEstimatorName(const std::optional<std::string>& precisionSuffix, std::optional<int> bucket);
std::string vectorEstimatorFile(const std::optional<std::string>& precisionSuffix, std::optional<int> bucket);
// Kept without a default argument so that requiredFiles() still selects the fixed set above.
NameSet requiredFiles(const std::optional<std::string>& veVariant);
}  // namespace Supertonic3

namespace Inflect {
inline constexpr sv encoderFile = "encoder.mlmodelc";
// The file name depends on the frame count, so there is a fixed constant for the encoder but none
// for the synthesizer.
std::string synthesizerFile(int frames);
const NameSet& requiredModels();
}  // namespace Inflect

namespace LuxTts {
// The accelerator variant is spelled "ane" in text, so compare against the constant, not against
// the word accelerator.
inline constexpr sv gpuVariant = "gpu", acceleratorVariant = "ane";
inline constexpr sv tokensFile = "tokens.txt", configFile = "config.json";
inline constexpr sv vocoder282File = "vocoder/Vocoder282.mlmodelc";
inline constexpr sv vocoder555File = "vocoder/Vocoder555.mlmodelc";
// Reads SONVEXA_LUXTTS_VARIANT on every call.
std::string defaultVariant();
// Accepts a view, so a constant or the temporary returned by defaultVariant() can be passed
// directly. Don't keep that temporary in a string_view, which would dangle after the statement.
// Since the environment is read on each call, fetch the variant once and pass the same value to
// all three functions, so that their names agree.
std::string textEncoderFile(std::string_view variant);
std::string fmDecoderFile(std::string_view variant);
NameSet requiredFiles(const std::optional<std::string>& variant);
}  // namespace LuxTts

namespace MultilingualG2P {
inline constexpr sv encoder = "MultilingualG2PEncoder", encoderFile = "MultilingualG2PEncoder.mlmodelc";
inline constexpr sv decoder = "MultilingualG2PDecoder", decoderFile = "MultilingualG2PDecoder.mlmodelc";
const NameSet& requiredModels();
}  // namespace MultilingualG2P

namespace G2P {
inline constexpr sv encoder = "G2PEncoder", encoderFile = "G2PEncoder.mlmodelc";
inline constexpr sv decoder = "G2PDecoder", decoderFile = "G2PDecoder.mlmodelc";
inline constexpr sv vocabulary = "g2p_vocab", vocabularyFile = "g2p_vocab.json";
const NameSet& requiredModels();
}  // namespace G2P

namespace Kokoro {
// These identifiers hold full file names including the extension, where other namespaces use an
// unsuffixed identifier for the bare name. Appending .mlmodelc again would be wrong. Only noise
// and tail carry "_v2".
inline constexpr sv albert = "KokoroAlbert.mlmodelc", postAlbert = "KokoroPostAlbert.mlmodelc",
                    alignment = "KokoroAlignment.mlmodelc", prosody = "KokoroProsody.mlmodelc",
                    noise = "KokoroNoise_v2.mlmodelc", vocoder = "KokoroVocoder.mlmodelc",
                    tail = "KokoroTail_v2.mlmodelc";
// The default voice lies at the top level, while the Zh and Ja ones lie under voices/, so a voice
// path can't be formed by adding one fixed folder.
inline constexpr sv vocab = "vocab.json", defaultVoiceFile = "af_heart.bin", defaultVoiceFileZh = "voices/zf_001.bin",
                    defaultVoiceFileJa = "voices/jf_alpha.bin", g2pwModelZh = "g2pw/g2pw.mlmodelc";
const NameSet& requiredStageModels();
// The three language sets are returned by value, unlike the stage set above, so each caller gets
// its own copy to extend.
NameSet requiredModels();
NameSet requiredModelsZh();
NameSet requiredModelsJa();
}  // namespace Kokoro

namespace NeuTts {
// Prefill and decode both carry M2048 in their names; replacing one model alone would leave the
// two figures out of step.
inline constexpr sv prefillFile = "LM-Prefill-T768-M2048-fp16.mlmodelc";
inline constexpr sv decodeFile = "LM-Decode-M2048-fp16-stateful.mlmodelc";
inline constexpr sv codecFile = "NeuCodec-Decoder-fp16.mlmodelc";
inline constexpr sv tokenizerFile = "tokenizer.json";
const NameSet& requiredModels();
}  // namespace NeuTts

namespace Chatterbox {
inline constexpr sv prefillFile = "T3-Prefill-T256-M1024-fp16.mlmodelc";
inline constexpr sv decodeFile = "T3-Decode-M1024-fp16-stateful.mlmodelc";
inline constexpr sv flowFile = "Flow-N500-fp16.mlmodelc", vocoderFile = "HiFT-T1000-fp16.mlmodelc";
inline constexpr sv tablesFile = "tables/tables.safetensors";
inline constexpr sv defaultVoiceFile = "tables/voice-default.safetensors";
inline constexpr sv tokenizerFile = "tokenizer/grapheme_mtl_merged_expanded_v1.json";
const NameSet& requiredModels();
// A vector rather than a NameSet, so it keeps its order and would keep duplicates; merging it into
// a required set removes both properties.
const std::vector<std::string>& auxFiles();
}  // namespace Chatterbox

namespace ChatterboxNano {
inline constexpr sv prefillFile = "T3Nano-Prefill-T512-M1536-fp16.mlmodelc";
inline constexpr sv decodeFile = "T3Nano-Decode-M1536-fp16-stateful.mlmodelc";
// The vocoder, tables and default voice have the same relative names as in Chatterbox, so the two
// families need separate root folders or their files would collide.
inline constexpr sv flowFile = "FlowMean-N500-fp16.mlmodelc", vocoderFile = "HiFT-T1000-fp16.mlmodelc";
// The extended names double the figures of the standard ones: N500 becomes N1000 for the flow, and
// T1000 becomes T2000 for the vocoder. Choose both from the same size, so that the figures keep
// their ratio.
inline constexpr sv flowFileExtended = "FlowMean-N1000-fp16.mlmodelc";
inline constexpr sv vocoderFileExtended = "HiFT-T2000-fp16.mlmodelc";
inline constexpr sv tablesFile = "tables/tables.safetensors";
inline constexpr sv defaultVoiceFile = "tables/voice-default.safetensors";
inline constexpr sv vocabFile = "tokenizer/vocab.json", mergesFile = "tokenizer/merges.txt",
                    addedTokensFile = "tokenizer/added_tokens.json";
const NameSet& requiredModels();
// The capacity must be passed explicitly; requiredModels() without arguments is a different
// overload and knows nothing of the capacity chosen.
NameSet requiredModels(ChatterboxNanoOutputCapacity capacity);
const std::vector<std::string>& auxFiles();
}  // namespace ChatterboxNano

// The files that make up one repository case; the variant narrows the set where the
// repository offers precisions, buckets or bundles, and is ignored elsewhere.
NameSet requiredModels(Repo repo, const std::optional<std::string>& variant = std::nullopt);

}  // namespace sonvexa::models::ModelNames
