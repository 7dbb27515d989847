// Writes the diariser's test models into FOLDER/speaker-diarization, where the program's speaker
// finder looks for them ("models/speakers" of its data folder, or a probe's --speaker-models).
// They tell apart the three espeak-ng voices of make_meeting.sh; recorded fixtures and walks of
// the program use them where the real speaker models cannot be had.
#include <cstdio>
#include <fstream>
#include <string>

#include "diarizer_test_models.h"
#include "speech/models/model_hub.h"
#include "speech/models/repo.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 64;
  }
  const std::filesystem::path folder = std::filesystem::path(argv[1]) / "speaker-diarization";
  sonvexa::diarizer::testing::writeOfflineTestModels(
      folder, sonvexa::diarizer::testing::loadVoiceProfiles(std::string(DIARIZER_FIXTURES) + "/voice_profiles.json"));
  // Marked as the pinned revision, so that the speaker finder takes them as they are.
  namespace models = sonvexa::models;
  std::ofstream(folder / std::string(models::ModelHub::kRevisionMarker))
      << models::revision(models::Repo::diarizer) << "\n";
  std::printf("%s\n", folder.c_str());
  return 0;
}
