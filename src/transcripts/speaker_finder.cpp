#include "transcripts/speaker_finder.h"

#include <algorithm>
#include <memory>

#include "platform/interface_text.h"
#include "speech/diarizer/offline/offline_diarizer_manager.h"
#include "transcripts/quiet_squeeze.h"

namespace dorvu::transcripts {

namespace fs = std::filesystem;

namespace {

// The default: a fresh diariser with the default configuration, its models prepared from the
// folder (fetched when missing); the run it gives processes a file with it.
Result<SpeakerFinder::Diarize> offlineDiariser(const fs::path& modelsFolder) {
  auto manager = std::make_shared<sonvexa::diarizer::OfflineDiarizerManager>();
  if (auto prepared = manager->prepareModels(modelsFolder); !prepared) {
    // Models that are not here at all could not be fetched: said as such, not as the
    // resolver's or the server's words.
    if (!SpeakerFinder::modelsPresent(modelsFolder))
      return fail(SpeakerFinderError::ModelsUnavailable, i18n(kSpeakerModelsUnavailable),
                  prepared.error().message + (prepared.error().detail.empty() ? "" : ": " + prepared.error().detail));
    return fail(prepared.error());
  }
  return SpeakerFinder::Diarize([manager](const fs::path& file) -> Result<sonvexa::diarizer::DiarizationResult> {
    auto result = manager->process(file);
    if (!result) return fail(result.error());
    return std::move(*result);
  });
}

}  // namespace

SpeakerFinder::SpeakerFinder(Options options) : m_options(std::move(options)) {}

bool SpeakerFinder::modelsPresent(const fs::path& modelsFolder) {
  const fs::path dir = modelsFolder / "speaker-diarization";
  std::error_code ec;
  for (const char* entry :
       {"Segmentation.mlmodelc", "FBank.mlmodelc", "Embedding.mlmodelc", "PldaRho.mlmodelc", "plda-parameters.json"})
    if (!fs::exists(dir / entry, ec)) return false;
  return true;
}

meeting::FoundVoices SpeakerFinder::voices(std::vector<meeting::VoiceSegment> segments,
                                           const std::map<std::string, std::vector<float>>& embeddings) {
  std::stable_sort(segments.begin(), segments.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
  std::map<std::string, double> seconds;  // ordered by code point, as the voices are listed
  for (const auto& s : segments) seconds[s.voice] += s.end - s.start;
  meeting::FoundVoices found;
  for (const auto& [id, total] : seconds) {
    Transcript::Voice v;
    v.id = id;
    v.seconds = total;
    if (auto it = embeddings.find(id); it != embeddings.end()) v.embedding = it->second;
    found.voices.push_back(std::move(v));
  }
  found.segments = std::move(segments);
  return found;
}

Result<meeting::FoundVoices> SpeakerFinder::diarize(const fs::path& workTrack) {
  if (m_options.localMode && m_options.localMode() && !modelsPresent(m_options.modelsFolder))
    return fail(SpeakerFinderError::LocalModeWithoutModels, i18n(kLocalModeWithoutSpeakerModels));
  // Prepared first: a diariser that cannot be had is not worth squeezing the track for.
  Diarize run = m_options.diarize;
  if (!run) {
    auto prepared = offlineDiariser(m_options.modelsFolder);
    if (!prepared) return fail(prepared.error());
    run = std::move(*prepared);
  }
  fs::path squeezedFile = workTrack;
  squeezedFile.replace_extension("squeezed.wav");
  std::error_code ec;
  // The squeezed copy lives only for this call, whatever its outcome.
  struct Cleanup {
    fs::path file;
    ~Cleanup() {
      std::error_code e;
      fs::remove(file, e);
    }
  } cleanup{squeezedFile};

  auto squeezed = QuietSqueeze::squeeze(workTrack, squeezedFile);
  if (!squeezed) return fail(squeezed.error());
  const bool cut = squeezed->has_value();
  auto result = run(cut ? squeezedFile : workTrack);
  if (!result) return fail(result.error());

  std::vector<meeting::VoiceSegment> segments;
  for (const auto& s : result->segments) {
    double start = s.startTimeSeconds, end = s.endTimeSeconds;
    if (cut) {
      start = QuietSqueeze::originalTime(start, **squeezed);
      end = QuietSqueeze::originalTime(end, **squeezed);
    }
    segments.push_back({s.speakerId, start, end});
  }
  static const std::map<std::string, std::vector<float>> none;
  return voices(std::move(segments), result->speakerDatabase ? *result->speakerDatabase : none);
}

}  // namespace dorvu::transcripts
