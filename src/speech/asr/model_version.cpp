/*
 * Holds the fixed tables that turn a model version and an encoder precision into names, sizes and
 * file lists. The functions keep no state and build on one another, so that the list of required
 * files follows from the file names and from whether the encoder is fused. A new version needs an
 * entry in the switches here and a look at the plain comparisons, which give an unlisted version
 * the common answer.
 */
#include "speech/asr/model_version.h"

namespace sonvexa::asr {

std::string_view versionName(AsrModelVersion v) {
  switch (v) {
    case AsrModelVersion::V2: return "v2";
    case AsrModelVersion::V3: return "v3";
    case AsrModelVersion::Redux: return "redux";
    case AsrModelVersion::Ultra: return "ultra";
    case AsrModelVersion::TdtCtc110m: return "tdtCtc110m";
    case AsrModelVersion::TdtJa: return "tdtJa";
  }
  // Reached only by a value outside the listed enumerators, which is then treated as V3.
  return "v3";
}

std::string_view precisionRawValue(EncoderPrecision p) {
  switch (p) {
    case EncoderPrecision::Int8: return "int8";
    case EncoderPrecision::Int8V2: return "int8-v2";
    case EncoderPrecision::Int4: return "int4";
  }
  return "int8";
}

std::string_view encoderFileName(EncoderPrecision p) {
  switch (p) {
    case EncoderPrecision::Int8: return "Encoder.mlmodelc";
    case EncoderPrecision::Int8V2: return "Encoder_v2.mlmodelc";
    case EncoderPrecision::Int4: return "EncoderInt4.mlmodelc";
  }
  return "Encoder.mlmodelc";
}

bool isV3Family(AsrModelVersion v) {
  return v == AsrModelVersion::V3 || v == AsrModelVersion::Redux || v == AsrModelVersion::Ultra;
}

bool hasFusedEncoder(AsrModelVersion v) { return v == AsrModelVersion::TdtCtc110m; }

int decoderLayers(AsrModelVersion v) { return v == AsrModelVersion::TdtCtc110m ? 1 : 2; }

int blankId(AsrModelVersion v) {
  switch (v) {
    case AsrModelVersion::V2:
    case AsrModelVersion::TdtCtc110m: return 1024;
    case AsrModelVersion::TdtJa: return 3072;
    // Covers V3, Redux and Ultra. A version added later would also get 8192 without any notice
    // from the compiler.
    default: return 8192;
  }
}

int encoderHiddenSize(AsrModelVersion v) { return v == AsrModelVersion::TdtCtc110m ? 512 : 1024; }

// repoOfFolder compares these strings exactly with the catalogue's folder names. A name that
// differs in one character makes HubModelRepository report an unknown repository.
std::string_view cacheFolderName(AsrModelVersion v) {
  switch (v) {
    case AsrModelVersion::V2: return "parakeet-tdt-0.6b-v2";
    case AsrModelVersion::V3: return "parakeet-tdt-0.6b-v3";
    case AsrModelVersion::Redux: return "parakeet-redux";
    case AsrModelVersion::Ultra: return "parakeet-ultra";
    case AsrModelVersion::TdtCtc110m: return "parakeet-tdt-ctc-110m";
    case AsrModelVersion::TdtJa: return "parakeet-ja";
  }
  return "parakeet-tdt-0.6b-v3";
}

// The precision matters only for V3: with Int4 it gives EncoderInt4.mlmodelc, while V2 with Int4
// still gives Encoder.mlmodelc.
ModelFileNames modelFileNames(AsrModelVersion v, EncoderPrecision p) {
  switch (v) {
    case AsrModelVersion::V2:
    case AsrModelVersion::TdtCtc110m:
      return {"Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc", "parakeet_vocab.json"};
    case AsrModelVersion::V3:
      return {std::string(encoderFileName(p)), "Decoder.mlmodelc", "JointDecisionv3.mlmodelc", "parakeet_vocab.json"};
    case AsrModelVersion::Redux:
    case AsrModelVersion::Ultra:
      return {"Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc", "parakeet_vocab.json"};
    case AsrModelVersion::TdtJa: return {"Encoder.mlmodelc", "Decoderv2.mlmodelc", "Jointerv2.mlmodelc", "vocab.json"};
  }
  return {};
}

std::set<std::string> requiredModelFiles(AsrModelVersion v, EncoderPrecision p) {
  const ModelFileNames n = modelFileNames(v, p);
  std::set<std::string> s{std::string(kPreprocessorFile), n.decoder, n.joint};
  // modelFileNames names an encoder even for a fused version, so it has to be left out here;
  // otherwise a complete folder would seem to lack a file. The vocabulary is not part of this set.
  if (!hasFusedEncoder(v)) s.insert(n.encoder);
  return s;
}

std::optional<std::string> modelVariant(AsrModelVersion v, EncoderPrecision p) {
  // V3 is the one version whose encoder file depends on the precision, so it alone has a variant:
  // Int8V2 gives "int8-v2".
  if (v != AsrModelVersion::V3) return std::nullopt;
  return std::string(precisionRawValue(p));
}

}  // namespace sonvexa::asr
