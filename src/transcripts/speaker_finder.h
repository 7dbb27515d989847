#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "meeting/meeting_voices.h"
#include "platform/interface_text.h"

namespace sonvexa::diarizer {
struct DiarizationResult;
}

namespace dorvu::transcripts {

enum class SpeakerFinderError { LocalModeWithoutModels, ModelsUnavailable, DiarizerFailed };

// Tells the others' voices apart with the speech package's offline diariser: the track's long
// quiet stretches are squeezed out first, the diariser's times mapped back onto the track, and
// one voice made per speaker. Each call prepares its own diariser, so calls are independent.
class SpeakerFinder final : public meeting::OfflineDiarizer {
 public:
  // Speaker segments and per-speaker embeddings for a 16 kHz mono file.
  using Diarize = std::function<Result<sonvexa::diarizer::DiarizationResult>(const std::filesystem::path&)>;

  struct Options {
    std::filesystem::path modelsFolder;  // the diariser keeps its files in "speaker-diarization" below
    std::function<bool()> localMode;     // Local Mode forbids fetching models
    // Used as it is when given; else each call prepares the offline diariser's models in
    // `modelsFolder` before the track is touched.
    Diarize diarize;
  };

  explicit SpeakerFinder(Options options);

  // The five entries the diariser needs, in the order they are looked for.
  static bool modelsPresent(const std::filesystem::path& modelsFolder);
  // The segments sorted by start (stable) and one voice per id in code-point order, with its
  // summed seconds and its embedding (empty when the diariser gave none).
  static meeting::FoundVoices voices(std::vector<meeting::VoiceSegment> segments,
                                     const std::map<std::string, std::vector<float>>& embeddings);

  Result<meeting::FoundVoices> diarize(const std::filesystem::path& workTrack) override;

 private:
  Options m_options;
};

// The refusal's text, for the callers that show or log it.
inline constexpr LazyText kLocalModeWithoutSpeakerModels =
    i18ncLazy("Find who spoke: why the others stay Others",
              "Local Mode is on, so Dorvu doesn't download the speaker models. The others stay \"Others\".");
// What the user reads when the models are not here and could not be fetched (no network, say);
// the fetch's own reason goes with the error as its detail, for the log.
inline constexpr LazyText kSpeakerModelsUnavailable =
    i18ncLazy("Find who spoke: why the others stay Others",
              "The speaker models aren't on this computer and couldn't be downloaded, so the others stay "
              "\"Others\". Find Who Spoke tries again.");

}  // namespace dorvu::transcripts
