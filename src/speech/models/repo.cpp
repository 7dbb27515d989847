/*
 * Holds the catalogue of model repositories and answers every question about a Repo from one
 * constant table indexed by the enum value. A download combines remotePath(), subPath() and
 * revision() to locate files on the hub, while folderName() gives their place in the local cache.
 * The second half maps Parakeet encoder precisions to their texts and file names.
 */
#include "speech/models/repo.h"

namespace sonvexa::models {
namespace {

constexpr std::string_view kOwner = "Morvane/";

// A row's position is its only link to the enum, so enumerators and rows must be inserted, removed
// or moved together. A row too few would still compile and leave the last entry with an empty
// name.
struct RepoInfo {
  std::string_view name;
  // Stored apart from the name because the two can differ: the name ending in "/2240ms" has its
  // files in "nemotron_coreml_2240ms".
  std::string_view subPath;     // empty: none
  std::string_view folderName;  // empty: derived from the name
};

// Indexed by the enum; the order is the catalogue's.
constexpr std::array<RepoInfo, kRepoCount> kRepos{{
    {"cua-s1-forms-coreml", "", ""},
    {"silero-vad-coreml", "", ""},
    {"parakeet-tdt-0.6b-v3-coreml", "", ""},
    {"parakeet-redux-coreml", "", ""},
    {"parakeet-ultra-coreml", "", ""},
    {"parakeet-tdt-0.6b-v2-coreml", "", ""},
    {"parakeet-ctc-110m-coreml", "", "parakeet-ctc-110m-coreml"},
    {"parakeet-ctc-0.6b-coreml", "", "parakeet-ctc-0.6b-coreml"},
    {"sensevoice-small-coreml", "", ""},
    {"campplus-coreml", "", ""},
    {"fsmn-vad-coreml", "", ""},
    {"paraformer-large-zh-coreml", "", ""},
    {"parakeet-0.6b-ja-coreml", "", "parakeet-ja"},
    {"parakeet-realtime-eou-120m-coreml/160ms", "160ms", "parakeet-eou-streaming/160ms"},
    {"parakeet-realtime-eou-120m-coreml/320ms", "320ms", "parakeet-eou-streaming/320ms"},
    {"parakeet-realtime-eou-120m-coreml/1280ms", "1280ms", "parakeet-eou-streaming/1280ms"},
    {"nemotron-speech-streaming-en-0.6b-coreml/2240ms", "nemotron_coreml_2240ms", "nemotron-streaming/2240ms"},
    {"nemotron-speech-streaming-en-0.6b-coreml/1120ms", "nemotron_coreml_1120ms", "nemotron-streaming/1120ms"},
    {"nemotron-speech-streaming-en-0.6b-coreml/560ms", "nemotron_coreml_560ms", "nemotron-streaming/560ms"},
    {"parakeet-unified-en-0.6b-coreml", "", ""},
    {"Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML", "", "nemotron-multilingual"},
    {"speaker-diarization-coreml", "", ""},
    {"kokoro-82m-coreml", "", "kokoro"},
    {"kokoro-82m-coreml/ANE", "ANE", "kokoro-82m-coreml/ANE"},
    {"kokoro-82m-coreml/ANE-zh", "ANE-zh", "kokoro-82m-coreml/ANE-zh"},
    {"kokoro-82m-coreml/ANE-ja", "ANE-ja", "kokoro-82m-coreml/ANE-ja"},
    {"diar-streaming-sortformer-coreml", "", "sortformer"},
    {"nemotron-3-diarization-coreml", "", ""},
    {"ls-eend-coreml/optimized/ami", "optimized/ami", "ls-eend/ami"},
    {"ls-eend-coreml/optimized/ch", "optimized/ch", "ls-eend/ch"},
    {"ls-eend-coreml/optimized/dih2", "optimized/dih2", "ls-eend/dih2"},
    {"ls-eend-coreml/optimized/dih3", "optimized/dih3", "ls-eend/dih3"},
    {"pocket-tts-coreml", "", ""},
    {"charsiu-g2p-byt5-coreml", "", ""},
    {"parakeet-tdt-ctc-110m-coreml", "", "parakeet-tdt-ctc-110m"},
    {"cohere-transcribe-03-2026-coreml/q8", "q8", "cohere-transcribe/q8"},
    {"canary-1b-v2-coreml", "", ""},
    {"StyleTTS-2-coreml/iteration_3/compiled", "iteration_3/compiled", "styletts2"},
    {"supertonic-3-coreml", "", "supertonic-3"},
    {"neutts-2e-coreml", "", ""},
    {"luxtts-coreml", "", ""},
    {"inflect-v2-coreml/micro", "micro", "inflect-v2-coreml/micro"},
    {"inflect-v2-coreml/nano", "nano", "inflect-v2-coreml/nano"},
    {"chatterbox-multilingual-coreml", "", ""},
    {"chatterbox-nano-coreml", "", ""},
}};

// Does no range check, so the value must be a real enumerator. The reference stays valid because
// the table is static.
const RepoInfo& info(Repo repo) { return kRepos[static_cast<size_t>(repo)]; }

}  // namespace

const std::array<Repo, kRepoCount>& allRepos() {
  // Built once, by casting 0 to kRepoCount - 1, which relies on the enumerators having no explicit
  // values.
  static const std::array<Repo, kRepoCount> all = [] {
    std::array<Repo, kRepoCount> a{};
    for (size_t i = 0; i < kRepoCount; ++i) a[i] = static_cast<Repo>(i);
    return a;
  }();
  return all;
}

std::string rawValue(Repo repo) { return std::string(kOwner) + std::string(info(repo).name); }

// The folder part counts in the match: a raw value ending in "ls-eend-coreml" finds nothing, while
// "ls-eend-coreml/optimized/ami" after the owner finds its case.
std::optional<Repo> repoFromRawValue(std::string_view raw) {
  for (Repo r : allRepos()) {
    if (rawValue(r) == raw) return r;
  }
  return std::nullopt;
}

std::string name(Repo repo) { return std::string(info(repo).name); }

// Cuts the name at its first "/", so "ls-eend-coreml/optimized/ami" gives "ls-eend-coreml" after
// the owner. Without a "/" find() returns npos and the whole name stays. Several cases can
// therefore share one hub id, and only subPath() tells them apart.
std::string remotePath(Repo repo) {
  std::string_view n = info(repo).name;
  return std::string(kOwner) + std::string(n.substr(0, n.find('/')));
}

std::optional<std::string> subPath(Repo repo) {
  if (info(repo).subPath.empty()) return std::nullopt;
  return std::string(info(repo).subPath);
}

// An explicit folder wins; otherwise "silero-vad-coreml" becomes "silero-vad". Rows that must keep
// the suffix, such as "parakeet-ctc-110m-coreml", spell out their folder. Changing a result moves
// the place where the cached files are looked for.
std::string folderName(Repo repo) {
  if (!info(repo).folderName.empty()) return std::string(info(repo).folderName);
  std::string out(info(repo).name);
  static constexpr std::string_view kSuffix = "-coreml";
  // The search resumes at the same position, since erasing shifts the rest of the text down to it.
  for (size_t at = out.find(kSuffix); at != std::string::npos; at = out.find(kSuffix, at)) {
    out.erase(at, kSuffix.size());
  }
  return out;
}

// Gives the catalogue's own choice; the registry's revision overrides are not consulted here.
std::string revision(Repo repo) {
  // The diariser's weights are pinned: later commits of that repository changed its outputs.
  if (repo == Repo::diarizer) return "df2625ac79a7ac6b65ad868fee6d80f320da4232";
  return "main";
}

const std::array<ParakeetEncoderPrecision, 3>& allParakeetEncoderPrecisions() {
  // Parsing walks this list, so a precision left out of it cannot be read back from its text.
  static constexpr std::array<ParakeetEncoderPrecision, 3> all{
      ParakeetEncoderPrecision::int8, ParakeetEncoderPrecision::int8V2, ParakeetEncoderPrecision::int4};
  return all;
}

std::string rawValue(ParakeetEncoderPrecision precision) {
  switch (precision) {
    case ParakeetEncoderPrecision::int8: return "int8";
    case ParakeetEncoderPrecision::int8V2: return "int8-v2";
    case ParakeetEncoderPrecision::int4: return "int4";
  }
  return "int8";
}

std::optional<ParakeetEncoderPrecision> parakeetEncoderPrecisionFromRawValue(std::string_view raw) {
  for (auto p : allParakeetEncoderPrecisions()) {
    if (rawValue(p) == raw) return p;
  }
  return std::nullopt;
}

// File names do not follow from rawValue(): int8 has the plain "Encoder" name with no precision in
// it.
std::string encoderFileName(ParakeetEncoderPrecision precision) {
  switch (precision) {
    case ParakeetEncoderPrecision::int8: return "Encoder.mlmodelc";
    case ParakeetEncoderPrecision::int8V2: return "Encoder_v2.mlmodelc";
    case ParakeetEncoderPrecision::int4: return "EncoderInt4.mlmodelc";
  }
  return "Encoder.mlmodelc";
}

}  // namespace sonvexa::models
