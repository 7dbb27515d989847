/*
 * Keeps a fixed table of speech models and finds the engine that can run one. A model's family
 * decides its provider, and the registry uses that provider as the key to a live engine. The table
 * is built on first use and not changed afterwards; lookups by id hand out copies of its entries.
 */
#include "transcripts/transcription_engine.h"

#include <algorithm>
#include <cctype>

namespace dorvu::transcripts {

namespace {

// Works byte by byte, which suits plain language codes. The cast matters: std::tolower is
// undefined for a negative char.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// A family not named here falls to WhisperLocal, so a new CoreML family must be added to this
// test.
EngineProvider SpeechModel::provider() const {
  return family == ModelFamily::Revovuvavo || family == ModelFamily::Ultra
             ? EngineProvider::CoreML
             : EngineProvider::WhisperLocal;
}

// Only the argument is lowered, and whole codes are compared: "SV" matches "sv", but "sv-SE"
// matches nothing.
bool SpeechModel::covers(std::string_view language) const {
  return std::ranges::find(languages, lower(language)) != languages.end();
}

const std::vector<SpeechModel>& speechModelCatalogue() {
  static const std::vector<SpeechModel> catalogue = [] {
    const std::vector<std::string> nordic = {"no", "nb", "nn"};
    const std::vector<std::string> ultra = {"en", "de", "fr", "es", "it", "pt", "nl", "pl", "uk", "ru"};
    return std::vector<SpeechModel>{
        {"kb-medium", ModelFamily::Kb, std::nullopt, {"sv"}},
        {"kb-large", ModelFamily::Kb, std::nullopt, {"sv"}},
        {"nb-small", ModelFamily::Nb, "no", nordic},
        {"nb-medium", ModelFamily::Nb, "no", nordic},
        {"nb-large", ModelFamily::Nb, "no", nordic},
        {"revovuvavo", ModelFamily::Revovuvavo, "sv", {"sv"}},
        {"revovuvavo-da", ModelFamily::Revovuvavo, "da", {"da"}},
        {"parakeet-ultra", ModelFamily::Ultra, std::nullopt, ultra},
    };
  }();
  return catalogue;
}

std::optional<SpeechModel> findSpeechModel(std::string_view id) {
  for (const auto& m : speechModelCatalogue())
    if (m.id == id) return m;
  return std::nullopt;
}

std::string_view providerName(EngineProvider p) {
  return p == EngineProvider::CoreML ? "coreML" : "whisperLocal";
}

void TranscriptionEngineRegistry::set(EngineProvider provider,
                                      std::shared_ptr<TimedTranscriptionEngine> engine) {
  m_engines[provider] = std::move(engine);
}

std::shared_ptr<TimedTranscriptionEngine> TranscriptionEngineRegistry::timedEngine(
    const SpeechModel& model) const {
  auto it = m_engines.find(model.provider());
  // Null covers three cases: no engine set for the provider, a null one stored, or one that
  // refuses this model. Callers must test for it.
  if (it == m_engines.end() || !it->second || !it->second->accepts(model)) return nullptr;
  return it->second;
}

}  // namespace dorvu::transcripts
