#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace sonvexa::models {

// Every model repository of the package on the model hub, in catalogue order.
enum class Repo {
  cuaS1Forms,
  vad,
  parakeetV3,
  parakeetRedux,
  parakeetUltra,
  parakeetV2,
  parakeetCtc110m,
  parakeetCtc06b,
  senseVoiceSmall,
  campPlus,
  fsmnVad,
  paraformerLargeZh,
  parakeetJa,
  parakeetEou160,
  parakeetEou320,
  parakeetEou1280,
  nemotronStreaming2240,
  nemotronStreaming1120,
  nemotronStreaming560,
  parakeetUnified,
  nemotronMultilingual,
  diarizer,
  kokoro,
  kokoroStages,
  kokoroStagesZh,
  kokoroStagesJa,
  sortformer,
  nemotron3Diarization,
  lseendAmi,
  lseendCallHome,
  lseendDihard2,
  lseendDihard3,
  pocketTts,
  multilingualG2p,
  parakeetTdtCtc110m,
  cohereTranscribeCoreml,
  canary1bV2,
  styletts2,
  supertonic3,
  neuTts,
  luxtts,
  inflectMicro,
  inflectNano,
  chatterbox,
  chatterboxNano,
};

inline constexpr size_t kRepoCount = 45;

const std::array<Repo, kRepoCount>& allRepos();

// "Morvane/" + name.
std::string rawValue(Repo repo);
// Exact, case-sensitive match of a raw value; anything else gives no case.
std::optional<Repo> repoFromRawValue(std::string_view raw);
// The repository name with its folder inside the repository ("ls-eend-coreml/optimized/ami").
std::string name(Repo repo);
// The hub repository id, never including the folder.
std::string remotePath(Repo repo);
// The folder inside the hub repository, when only that folder belongs to the case.
std::optional<std::string> subPath(Repo repo);
// The local cache folder below the models root; may hold one "/".
std::string folderName(Repo repo);
// The revision to fetch: "main", or a pinned commit.
std::string revision(Repo repo);

enum class ParakeetEncoderPrecision { int8, int8V2, int4 };

const std::array<ParakeetEncoderPrecision, 3>& allParakeetEncoderPrecisions();
std::string rawValue(ParakeetEncoderPrecision precision);
std::optional<ParakeetEncoderPrecision> parakeetEncoderPrecisionFromRawValue(std::string_view raw);
std::string encoderFileName(ParakeetEncoderPrecision precision);

}  // namespace sonvexa::models
