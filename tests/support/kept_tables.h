#pragma once

// The entries of the program's own tables that show as they are written in every interface
// (support/unwrapped_texts.h says why each table is kept), and the release notes, which are
// written in each language on their own.
#include <filesystem>
#include <fstream>
#include <string>

#include "engines/speech_model.h"
#include "modes/mode_presets.h"
#include "storage/project_library.h"
#include "storage/voice_action_store.h"
#include "support/unwrapped_texts.h"
#include "ui/kit/offered_languages.h"
#include "ui/kit/theme.h"

namespace dorvu::test::pseudo {

inline void addKeptTables(UnwrappedTexts& check) {
  for (const auto& language : ui::offeredLanguages()) {
    check.addName(language.label, std::string(kLanguageNames));
    // The lists that mark no language as new show the label without its " (new)".
    if (const auto mark = language.label.find(" (new)"); mark != std::string::npos)
      check.addName(language.label.substr(0, mark), std::string(kLanguageNames));
  }
  for (const ProjectColour colour : kAllProjectColours)
    check.addName(std::string(displayName(colour)), std::string(kProjectColourNames));
  for (const std::string_view name : ui::symbolNames())
    check.addName(ui::symbolGlyph(name).toStdString(), std::string(kSymbolGlyphs));
  for (const auto preset : ModePresets::all())
    for (const char* language : {"sv", "nb", "en"})
      check.addName(ModePresets::description(preset, language), std::string(kModePresetDescriptions));
  for (const std::string& phrase : VoiceActionStore::builtInPhrases()) {
    // Shown as the phrase, with "…" where the words said after it go, and on its own.
    std::string shown = phrase;
    if (const auto slot = shown.find("{text}"); slot != std::string::npos) shown.replace(slot, 6, "\u2026");
    check.addName(shown, std::string(kSpokenPhrases));
    check.addName(phrase.substr(0, phrase.find(" {text}")), std::string(kSpokenPhrases));
  }
  for (const engines::WhisperModel& model : engines::WhisperModel::catalogue())
    if (model.id != "revovuvavo-da") check.addName(model.shortName(), std::string(kModelNames));
}

// Each line of the release notes in `folder` (CHANGELOG.md, CHANGELOG.sv.md), without its
// Markdown marks, as the Help page shows it.
inline void addReleaseNotes(UnwrappedTexts& check, const std::filesystem::path& folder) {
  for (const char* name : {"CHANGELOG.md", "CHANGELOG.sv.md"}) {
    std::ifstream in(folder / name);
    for (std::string line; std::getline(in, line);) {
      const auto text = line.find_first_not_of("#-*> \t");
      if (text == std::string::npos) continue;
      // Shown with its emphasis ("**notes**", "`code`") drawn, not written.
      std::string shown;
      for (const char c : line.substr(text))
        if (c != '*' && c != '`') shown += c;
      check.addUserText(shown);
    }
  }
}

}  // namespace dorvu::test::pseudo
