/*
 * Supplies the wizard's fixed wording: step titles, button labels, hints, reasons for a disabled
 * button and the purpose of each packaged file. The functions only compute text from their
 * arguments and the choices, and change no state. Choices::languages() decides which languages
 * count as chosen, and both the check behind the main button and the packaging rely on it.
 */
#include <algorithm>
#include <cmath>

#include "platform/interface_text.h"
#include "subtitles/subtitle_flow.h"
#include "subtitles/subtitle_flow_model.h"
#include "subtitles/subtitle_translation.h"

namespace dorvu::subtitles {

std::string SubtitleFlow::title(Step step) {
  switch (step) {
    case Step::File: return "File";
    case Step::What: return "What you want";
    case Step::Working: return "Writing it out";
    case Step::Review: return "Review";
    case Step::Share: return "Share";
  }
  // Reached only by a value the switch doesn't list; the empty string then shows as no title.
  return {};
}

// The spoken language comes first, then the translations in their chosen order. A translation into
// the spoken language itself is skipped: with language "en" and translations "en" and "de", the
// result is "en", "de", or just "de" when original is off.
std::vector<std::string> SubtitleFlow::Choices::languages() const {
  std::vector<std::string> out;
  if (original) out.push_back(language);
  for (const auto& code : translations)
    if (code != language) out.push_back(code);
  return out;
}

std::string SubtitleFlowModel::mainButtonTitle(Step step) {
  switch (step) {
    case Step::File: return "Continue";
    case Step::What: return "Make Subtitles";
    case Step::Working: return "Review";
    case Step::Review: return "Make the Folder\u2026";
    case Step::Share: return "Done";
  }
  return {};
}

// No value means the button is on. Only the first two steps can hold the user back here.
std::optional<std::string> SubtitleFlowModel::whyContinueIsOff(Step step, const Choices& choices) {
  if (step == Step::File && !choices.file) return std::string("Choose a film first, or drop one here.");
  if (step == Step::What && choices.languages().empty()) return std::string("Choose at least one kind of subtitles.");
  return std::nullopt;
}

// Starts with a space because hint() appends it straight onto a sentence.
std::string SubtitleFlowModel::timeEstimate(int minutes) {
  if (minutes <= 1) return " (about a minute)";
  return " (about " + std::to_string(minutes) + " minutes)";
}

// Commas between all but the last two names, which are joined by "and": three names give "German,
// French and Spanish", two give "German and French".
std::string SubtitleFlowModel::languageList(const std::vector<std::string>& names) {
  if (names.empty()) return {};
  if (names.size() == 1) return names[0];
  std::string first;
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    if (i) first += ", ";
    first += names[i];
  }
  return first + " and " + names.back();
}

std::string SubtitleFlowModel::hint(Step step, const Choices& choices, std::optional<int> minutes) {
  switch (step) {
    case Step::File: return "Next: choose the subtitles you want.";
    case Step::What: {
      std::string line = "Next: Dorvu writes out what is said, on this computer";
      // Without a known duration there is no estimate, and the sentence simply goes on.
      if (minutes) line += timeEstimate(*minutes);
      std::vector<std::string> names;
      // The same filter as in Choices::languages(), so the hint never promises a translation into
      // the language that is spoken.
      for (const auto& code : choices.translations)
        if (code != choices.language) names.push_back(SubtitleTranslation::englishLanguageName(code));
      if (!names.empty()) line += ", then translates the subtitles to " + languageList(names);
      return line + ". Then you check them while the film plays.";
    }
    case Step::Working:
      // TRANSLATORS: while the film is written out; "Subtitles" names the sidebar's page that lists the film.
      return i18nc("Subtitle flow: hint under the button",
                   "Next: you check the subtitles while the film plays. You can close this window; the file is kept "
                   "under Subtitles.");
    case Step::Review:
      return choices.isVideo
                 ? "Next: Dorvu makes a folder with the subtitle files and the films, in the place you choose."
                 : "Next: Dorvu makes a folder with the subtitle files, in the place you choose.";
    case Step::Share: return "Done. Send the whole folder, or pick the file for where the film goes.";
  }
  return {};
}

std::string SubtitleFlowModel::translationNote() {
  return "The text of the subtitles goes through Cloud AI to be translated. The sound stays on your computer.";
}

// The code in kind matters only for the cases made per language; the film with all languages and
// the read-me don't use it.
std::string SubtitleFlowModel::purpose(const SharePackage::Item::Kind& kind) {
  using Case = SharePackage::Item::Kind::Case;
  switch (kind.which) {
    case Case::Srt:
      return SubtitleTranslation::languageName(kind.code) +
             " subtitles as a file, for YouTube, Vimeo and LinkedIn: add it to the film you upload.";
    case Case::Film:
      return "The film with the " + SubtitleTranslation::languageName(kind.code) +
             " text in the picture, for Instagram, TikTok, the LinkedIn feed and email.";
    case Case::AllLanguages:
      return "One film with every language as a track to switch on, for QuickTime, VLC and your own player.";
    case Case::ReadMe: return "Says which file goes where, for whoever gets the folder.";
  }
  return {};
}

// Takes a fifth of the running time plus 30 seconds, rounded to whole minutes. An hour gives 3600
// / 5 + 30 = 750 seconds, or 12.5 minutes, and so 13. An unknown duration gives no estimate.
std::optional<int> SubtitleFlowModel::estimatedMinutes(std::optional<double> duration) {
  if (!duration) return std::nullopt;
  const int m = static_cast<int>(std::floor((*duration / 5 + 30) / 60 + 0.5));
  // Keeps the result at one minute or more, whatever duration comes in.
  return std::max(m, 1);
}

}  // namespace dorvu::subtitles
