#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/home/locale_text.h"

// The command palette's items: one flat list, built from the program's stores at each opening
// and narrowed by a query.
namespace dorvu::ui {

enum class PaletteSection { Modes, Actions, VoiceActions, Dictionary, Notes, History };
std::string sectionTitle(PaletteSection section);

struct PaletteItem {
  enum class Kind { Mode, CustomMode, DictionaryEntry, Action, History, Note, VoiceAction };
  std::string id;
  std::string title;
  std::string subtitle;
  std::string icon;
  Kind kind = Kind::Action;
  std::string payload;  // the mode, action id or record id the choice hands back
  PaletteSection section = PaletteSection::Actions;
  std::optional<std::string> shortcut;
};

struct PaletteSources {
  struct BuiltInMode {
    std::string name, displayName, blurb;
  };
  struct CustomMode {
    std::string id, name, description, symbol;
  };
  struct VoiceAction {
    std::string id, phrase;
    std::vector<std::string> targetSummaries;
    std::string firstSymbol;
  };
  struct DictionaryEntry {
    std::string id, term;
    std::optional<std::string> replacement;
    bool enabled = true;
  };
  struct Dated {
    std::string id, text;
    std::chrono::system_clock::time_point at;
  };

  std::vector<BuiltInMode> builtInModes;
  std::vector<CustomMode> customModes;
  std::vector<VoiceAction> voiceActions;  // runnable ones, in stored order
  std::vector<DictionaryEntry> dictionary;
  std::vector<Dated> openNotes;
  std::vector<Dated> history;  // newest first
  bool modeShortcutsOff = false;
  bool localModeEnabled = false;
  std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
  // Writes the notes' and dictations' times, as the History rows do.
  InterfaceLocale locale = InterfaceLocale::EnglishUS;
};

std::vector<PaletteItem> buildPaletteItems(const PaletteSources& sources);

// "just now" under a minute (and for the future), else the locale's short relative text
// ("5 min. ago").
std::string timeLabel(std::chrono::system_clock::time_point date, std::chrono::system_clock::time_point now,
                      InterfaceLocale locale);

// The indices of the items whose lower-cased title or subtitle holds the trimmed, lower-cased
// query, in list order.
std::vector<size_t> filterPaletteIndices(const std::vector<PaletteItem>& items, std::string_view query);

}  // namespace dorvu::ui
