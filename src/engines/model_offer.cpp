/*
 * Decides whether a language can be transcribed now or needs a download, and words the offer.
 * installedModelFor() looks for a model already present; ModelOffer::forLanguage() turns a hit
 * into Ready and otherwise offers the language's default model. offerRowContent() puts that
 * decision into a row, while alertText() words the question for a model its caller names. Nothing
 * here starts a download or keeps state: the caller's callback says what is installed, and a flag
 * says whether a download is running.
 */
#include "engines/model_offer.h"

#include <array>

#include "engines/hand_placed_models.h"
#include "engines/model_locations.h"
#include "engines/speech_model.h"
#include "platform/interface_text.h"
#include "storage/transcript_exporter.h"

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
  // "sv" gives "Svenska", while "nb" and "SV" are not in the table and come back unchanged.
  for (const auto& [c, name] : kNames)
    if (c == code) return std::string(name);
  return std::string(code);
}

std::optional<std::string> installedModelFor(const std::string& language, const std::string& preferred,
                                             const ModelOffer::IsInstalled& isInstalled,
                                             const std::optional<std::vector<std::string>>& handPlaced) {
  // The lookup comes first because serves() needs the model it finds. An id that
  // WhisperModel::find does not know is never usable here, so hand-placed files have their own
  // steps before and after.
  auto usable = [&](const std::string& id) {
    const auto model = WhisperModel::find(id);
    return model && isInstalled(id) && serves(*model, language);
  };
  // The chosen model may be a whisper.cpp file put in place by hand, which serves files and
  // meetings as it serves dictation.
  if (const auto chosen = namedModel(preferred); chosen && isInstalled(preferred) && serves(*chosen, language))
    return preferred;
  if (const auto fallback = defaultModelID(language); usable(fallback)) return fallback;
  // When several installed models serve the language, the catalogue's order decides. The default
  // is met again here and simply fails the same test, so it needs no exception.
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
  // One installed model that serves the language settles the matter, even if it is not the
  // default, so a download is offered only when nothing present will do.
  if (auto id = installedModelFor(language, preferred, isInstalled, handPlaced)) return Ready{*id};
  const auto model = WhisperModel::find(defaultModelID(language));
  // defaultModelID() answers for every code, with "revovuvavo" as its last resort, so the default
  // still has to be asked whether it serves this language. Without the test, a language it does
  // not cover would be offered a download that cannot help.
  if (model && serves(*model, language)) return Download{model->id, model->sizeText()};
  return std::monostate{};
}

OfferRowContent offerRowContent(const std::string& language, const std::string& preferred,
                                const ModelOffer::IsInstalled& isInstalled, bool downloading) {
  // No hand-placed list is passed, so the files in the standard folders count.
  const auto offer = ModelOffer::forLanguage(language, preferred, isInstalled);
  const auto* download = std::get_if<ModelOffer::Download>(&offer);
  // Ready and "no model at all" both end here, as a row with shown left false.
  if (!download) return {};
  const auto model = WhisperModel::find(download->modelId);
  const std::string name = model ? model->shortName() : download->modelId;
  OfferRowContent row;
  row.shown = true;
  row.modelId = download->modelId;
  if (downloading) {
    // The button stays unset in this branch, so the row gives no way to start the same download
    // twice.
    row.text = i18nc("Speech model offer row", "Downloading %1 for %2\u2026", name, languageNameInSentence(language));
  } else {
    row.text = i18nc("Speech model offer row", "%1 needs its own speech model.", languageNameInSentence(language));
    row.button = i18nc("Speech model offer row: button", "Download %1 (%2)", name, download->size);
  }
  return row;
}

std::pair<std::string, std::string> ModelOffer::alertText(const std::string& language, const std::string& modelId,
                                                          const std::string& size, bool forMeeting) {
  const std::string name = languageNameInSentence(language);
  const auto model = WhisperModel::find(modelId);
  const std::string shortName = model ? model->shortName() : modelId;
  // TRANSLATORS: %1 is the model, %2 its size, %3 the language's name.
  std::string message = i18nc("Alert text: offer to download a speech model",
                              "Dorvu needs %1 (%2) to write down %3. After the download you can transcribe files and "
                              "meetings in %3 too.",
                              shortName, size, name);
  // The added text begins with two line breaks, which makes it a paragraph of its own after the
  // message above.
  if (forMeeting)
    message += i18nc("Alert: appended when a meeting is about to start",
                     "\n\nDorvu records while it downloads, and writes the text when the model is ready.");
  return {i18nc("Alert title: offer to download a speech model", "Download the %1 speech model?", name), message};
}

}  // namespace dorvu::engines
