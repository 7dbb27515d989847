#include "engines/model_offer.h"

#include <array>

#include "engines/hand_placed_models.h"
#include "engines/model_locations.h"
#include "engines/speech_model.h"

namespace dorvu::engines {

namespace {

bool serves(const WhisperModel& model, const std::string& language) { return model.serves(language); }

}  // namespace

std::string languageName(std::string_view code) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kNames{{
      {"sv", "Svenska"},
      {"no", "Norsk"},
      {"da", "Dansk (new)"},
      {"en", "English"},
      {"de", "Deutsch"},
      {"fr", "Français"},
      {"es", "Español"},
      {"it", "Italiano"},
      {"pt", "Português"},
      {"nl", "Nederlands"},
      {"pl", "Polski"},
      {"uk", "Українська"},
      {"ru", "Русский"},
  }};
  for (const auto& [c, name] : kNames)
    if (c == code) return std::string(name);
  return std::string(code);
}

std::optional<std::string> installedModelFor(const std::string& language, const std::string& preferred,
                                             const ModelOffer::IsInstalled& isInstalled,
                                             const std::optional<std::vector<std::string>>& handPlaced) {
  auto usable = [&](const std::string& id) {
    const auto model = WhisperModel::find(id);
    return model && isInstalled(id) && serves(*model, language);
  };
  // The chosen model may be a whisper.cpp file put in place by hand, which serves files and
  // meetings as it serves dictation.
  if (const auto chosen = namedModel(preferred); chosen && isInstalled(preferred) && serves(*chosen, language))
    return preferred;
  if (const auto fallback = defaultModelID(language); usable(fallback)) return fallback;
  for (const auto& model : WhisperModel::catalogue())
    if (usable(model.id)) return model.id;
  // A file put in place by hand serves the languages it knows even when another model is chosen.
  for (const auto& id : handPlaced ? *handPlaced : usableHandPlacedIDs())
    if (const auto placed = namedModel(id);
        placed && !WhisperModel::find(id) && isInstalled(id) && serves(*placed, language))
      return id;
  return std::nullopt;
}

ModelOffer::Value ModelOffer::forLanguage(const std::string& language, const std::string& preferred,
                                          const IsInstalled& isInstalled,
                                          const std::optional<std::vector<std::string>>& handPlaced) {
  if (auto id = installedModelFor(language, preferred, isInstalled, handPlaced)) return Ready{*id};
  const auto model = WhisperModel::find(defaultModelID(language));
  if (model && serves(*model, language)) return Download{model->id, model->sizeText()};
  return std::monostate{};
}

OfferRowContent offerRowContent(const std::string& language, const std::string& preferred,
                                const ModelOffer::IsInstalled& isInstalled, bool downloading) {
  const auto offer = ModelOffer::forLanguage(language, preferred, isInstalled);
  const auto* download = std::get_if<ModelOffer::Download>(&offer);
  if (!download) return {};
  const auto model = WhisperModel::find(download->modelId);
  const std::string name = model ? model->shortName() : download->modelId;
  OfferRowContent row;
  row.shown = true;
  row.modelId = download->modelId;
  if (downloading) {
    row.text = "Downloading " + name + " for " + languageName(language) + "\u2026";
  } else {
    row.text = languageName(language) + " needs its own speech model.";
    row.button = "Download " + name + " (" + download->size + ")";
  }
  return row;
}

std::pair<std::string, std::string> ModelOffer::alertText(const std::string& language, const std::string& modelId,
                                                          const std::string& size, bool forMeeting) {
  const std::string name = languageName(language);
  const auto model = WhisperModel::find(modelId);
  const std::string shortName = model ? model->shortName() : modelId;
  std::string message = "Dorvu needs " + shortName + " (" + size + ") to write down " + name +
                        ". After the download you can transcribe files and meetings in " + name + " too.";
  if (forMeeting) message += "\n\nDorvu records while it downloads, and writes the text when the model is ready.";
  return {"Download the " + name + " speech model?", message};
}

}  // namespace dorvu::engines
