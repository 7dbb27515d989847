#include <algorithm>
#include <cmath>

#include "platform/interface_text.h"
#include "subtitles/subtitle_flow.h"
#include "subtitles/subtitle_flow_model.h"
#include "subtitles/subtitle_translation.h"

namespace dorvu::subtitles {

std::string SubtitleFlow::title(Step step) {
  switch (step) {
    case Step::File: return i18nc("Subtitle flow: step title", "File");
    case Step::What: return i18nc("Subtitle flow: step title", "What you want");
    case Step::Working: return i18nc("Subtitle flow: step title", "Writing it out");
    case Step::Review: return i18nc("Subtitle flow: step title", "Review");
    case Step::Share: return i18nc("Subtitle flow: step title", "Share");
  }
  return {};
}

std::vector<std::string> SubtitleFlow::Choices::languages() const {
  std::vector<std::string> out;
  if (original) out.push_back(language);
  for (const auto& code : translations)
    if (code != language) out.push_back(code);
  return out;
}

std::string SubtitleFlowModel::mainButtonTitle(Step step) {
  switch (step) {
    case Step::File: return i18nc("Subtitle flow: main button", "Continue");
    case Step::What: return i18nc("Subtitle flow: main button", "Make Subtitles");
    case Step::Working: return i18nc("Subtitle flow: main button", "Review");
    case Step::Review: return i18nc("Subtitle flow: main button", "Make the Folder\u2026");
    case Step::Share: return i18nc("Subtitle flow: main button", "Done");
  }
  return {};
}

std::optional<std::string> SubtitleFlowModel::whyContinueIsOff(Step step, const Choices& choices) {
  if (step == Step::File && !choices.file)
    return i18nc("Subtitle flow: why Continue is off", "Choose a film first, or drop one here.");
  if (step == Step::What && choices.languages().empty())
    return i18nc("Subtitle flow: why Continue is off", "Choose at least one kind of subtitles.");
  return std::nullopt;
}

std::string SubtitleFlowModel::timeEstimate(int minutes) {
  if (minutes <= 1) return i18nc("Subtitle flow: hint under the button: time estimate", " (about a minute)");
  return i18nc("Subtitle flow: hint under the button: time estimate", " (about %1 minutes)", minutes);
}

std::string SubtitleFlowModel::languageList(const std::vector<std::string>& names) {
  if (names.empty()) return {};
  if (names.size() == 1) return names[0];
  std::string first;
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    if (i) first += ", ";
    first += names[i];
  }
  return i18nc("List of language names: the last one joined with and", "%1 and %2", first, names.back());
}

std::string SubtitleFlowModel::hint(Step step, const Choices& choices, std::optional<int> minutes) {
  switch (step) {
    case Step::File: return i18nc("Subtitle flow: hint under the button", "Next: choose the subtitles you want.");
    case Step::What: {
      const std::string estimate = minutes ? timeEstimate(*minutes) : std::string();
      std::vector<std::string> names;
      for (const auto& code : choices.translations)
        if (code != choices.language) names.push_back(SubtitleTranslation::languageName(code));
      if (names.empty()) {
        // TRANSLATORS: %1 is a time estimate, such as " (about 3 minutes)", or nothing.
        return i18nc("Subtitle flow: hint under the button",
                     "Next: Dorvu writes out what is said, on this computer%1. Then you check them while the film "
                     "plays.",
                     estimate);
      }
      // TRANSLATORS: %1 is a time estimate, such as " (about 3 minutes)", or nothing; %2 the languages
      // translated to, such as "English and German".
      return i18nc("Subtitle flow: hint under the button",
                   "Next: Dorvu writes out what is said, on this computer%1, then translates the subtitles to %2. "
                   "Then you check them while the film plays.",
                   estimate, languageList(names));
    }
    case Step::Working:
      // TRANSLATORS: while the film is written out; "Subtitles" names the sidebar's page that lists the film.
      return i18nc("Subtitle flow: hint under the button",
                   "Next: you check the subtitles while the film plays. You can close this window; the file is kept "
                   "under Subtitles.");
    case Step::Review:
      return choices.isVideo
                 ? i18nc("Subtitle flow: hint under the button",
                         "Next: Dorvu makes a folder with the subtitle files and the films, in the place you choose.")
                 : i18nc("Subtitle flow: hint under the button",
                         "Next: Dorvu makes a folder with the subtitle files, in the place you choose.");
    case Step::Share:
      return i18nc("Subtitle flow: hint under the button",
                   "Done. Send the whole folder, or pick the file for where the film goes.");
  }
  return {};
}

std::string SubtitleFlowModel::translationNote() {
  return i18nc("Subtitle flow: note under the translation choice",
               "The text of the subtitles goes through Cloud AI to be translated. The sound stays on your computer.");
}

std::string SubtitleFlowModel::purpose(const SharePackage::Item::Kind& kind) {
  using Case = SharePackage::Item::Kind::Case;
  switch (kind.which) {
    case Case::Srt:
      return i18nc("Subtitle flow: what a file in the folder is for",
                   "%1 subtitles as a file, for YouTube, Vimeo and LinkedIn: add it to the film you upload.",
                   SubtitleTranslation::languageName(kind.code));
    case Case::Film:
      return i18nc("Subtitle flow: what a file in the folder is for",
                   "The film with the %1 text in the picture, for Instagram, TikTok, the LinkedIn feed and email.",
                   SubtitleTranslation::languageName(kind.code));
    case Case::AllLanguages:
      return i18nc("Subtitle flow: what a file in the folder is for",
                   "One film with every language as a track to switch on, for QuickTime, VLC and your own player.");
    case Case::ReadMe:
      return i18nc("Subtitle flow: what a file in the folder is for",
                   "Says which file goes where, for whoever gets the folder.");
  }
  return {};
}

std::optional<int> SubtitleFlowModel::estimatedMinutes(std::optional<double> duration) {
  if (!duration) return std::nullopt;
  const int m = static_cast<int>(std::floor((*duration / 5 + 30) / 60 + 0.5));
  return std::max(m, 1);
}

}  // namespace dorvu::subtitles
