/*
 * Turns a snapshot of the program's stores into the flat row list of the command palette, then
 * narrows that list by a query. Rows are appended section by section, from modes through actions,
 * voice actions, dictionary and notes to history, so the order of the blocks in the builder is the
 * order of the list. Each row's id joins a prefix for its kind to the record's own id or name,
 * while the payload holds that value bare. Filtering copies no rows: it returns indices, which fit
 * only the list they were computed from.
 */
#include "ui/kit/palette_items.h"

#include <string_view>

#include "ui/main/unfinished_items.h"

#include <algorithm>
#include <cctype>

#include "platform/interface_text.h"
#include "ui/kit/text.h"

namespace dorvu::ui {

std::string sectionTitle(PaletteSection section) {
  switch (section) {
    case PaletteSection::Modes: return i18nc("Command palette: section heading", "MODES");
    case PaletteSection::Actions: return i18nc("Command palette: section heading", "QUICK ACTIONS");
    case PaletteSection::VoiceActions: return i18nc("Command palette: section heading", "VOICE ACTIONS");
    case PaletteSection::Dictionary: return i18nc("Command palette: section heading", "DICTIONARY");
    case PaletteSection::Notes: return i18nc("Command palette: section heading", "NOTES");
    case PaletteSection::History: return i18nc("Command palette: section heading", "RECENT");
  }
  // The switch has no default, so a compiler can warn about a section without a heading; only a
  // value outside the enum gets here.
  return "";
}

namespace {

std::string oneLine(std::string_view text) {
  std::string line(text);
  std::replace(line.begin(), line.end(), '\n', ' ');
  // The limit counts characters, not bytes: a text of 60 stays whole, one of 61 becomes its first
  // 60 and the ellipsis.
  if (characterCount(line) > 60) return std::string(characterPrefix(line, 60)) + "…";
  return line;
}

// Lower-casing first makes the placeholder match in any letter case, so "Note {TEXT}" counts too.
bool takesSpokenText(std::string_view phrase) {
  return lowered(trimmed(phrase, " \t\n\r")).find("{text}") != std::string::npos;
}

// Any byte from 0x80 up counts as part of a word, so a phrase in a non-Latin script passes, while
// "?!" does not. The unsigned type matters: std::isalnum is undefined for negative values.
bool hasWord(std::string_view phrase) {
  for (unsigned char c : phrase)
    if (c >= 0x80 || std::isalnum(c) || c == '-' || c == '_') return true;
  return false;
}

}  // namespace

std::string timeLabel(std::chrono::system_clock::time_point date, std::chrono::system_clock::time_point now,
                      InterfaceLocale locale) {
  // A future date gives a negative difference and so lands here too; at exactly 60 seconds the
  // relative text takes over.
  if (now - date < std::chrono::seconds(60)) return i18nc("Command palette: time label", "just now");
  return relativeTimeText(date, now, locale);
}

std::vector<PaletteItem> buildPaletteItems(const PaletteSources& s) {
  using K = PaletteItem::Kind;
  std::vector<PaletteItem> items;
  int position = 1;
  for (const auto& m : s.builtInModes) {
    PaletteItem item{"mode-" + m.name, m.displayName,         m.blurb,     "waveform", K::Mode,
                     m.name,           PaletteSection::Modes, std::nullopt};
    // Numbers follow the order of the list, starting at 1. Custom modes start at 7, so the two
    // ranges stay apart only up to six built-in modes.
    if (!s.modeShortcutsOff) item.shortcut = i18nc("Keyboard shortcut for a built-in mode", "Control + %1", position);
    ++position;
    items.push_back(std::move(item));
  }
  for (size_t p = 0; p < s.customModes.size(); ++p) {
    const auto& m = s.customModes[p];
    // Local Mode keeps the row in the list and only prefixes its subtitle.
    PaletteItem item{"custom-" + m.id,
                     i18nc("Command palette: row for the user's own mode, name follows", "Mode: %1", m.name),
                     s.localModeEnabled ? i18nc("Command palette: prefix for a mode that Local Mode turns off",
                                                "(off in Local Mode) %1", m.description)
                                        : m.description,
                     m.symbol,
                     K::CustomMode,
                     m.id,
                     PaletteSection::Modes,
                     std::nullopt};
    // The first three custom modes get Control + 7, 8 and 9 (p = 0, 1, 2); later ones have no
    // shortcut.
    if (!s.modeShortcutsOff && p < 3)
      item.shortcut = i18nc("Keyboard shortcut for a custom mode", "Control + %1", static_cast<int>(p + 7));
    items.push_back(std::move(item));
  }
  // This row and the next are actions by kind but sit in the modes section, and they appear even
  // when there are no modes.
  items.push_back({"action-newMode", i18nc("Command palette: row", "New mode…"),
                   i18nc("Command palette: row subtitle", "Describe it in a sentence"), "plus", K::Action, "newMode",
                   PaletteSection::Modes, std::nullopt});
  items.push_back({"action-manageModes", i18nc("Command palette: row", "Manage modes"), "", "wand.and.stars", K::Action,
                   "manageModes", PaletteSection::Modes, std::nullopt});
  struct QuickAction {
    const char* id;
    LazyText title;
    const char* icon;
  };
  static constexpr QuickAction kQuick[] = {
      {"settings", i18ncLazy("Command palette: row", "Open Settings"), "gearshape"},
      {"dictionary", i18ncLazy("Command palette: row", "Open Dictionary"), "text.book.closed"},
      {"history", i18ncLazy("Command palette: row", "Open Home"), "house"},
      {"historyPane", i18ncLazy("Command palette: row", "Open History"), "clock.arrow.circlepath"},
      {"notes", i18ncLazy("Command palette: row", "Open Notes"), "checklist"},
      {"voiceActions", i18ncLazy("Command palette: row", "Open Voice Actions"), "bolt"},
      {"welcome", i18ncLazy("Command palette: row", "Welcome Guide"), "book.pages"},
      {"updates", i18ncLazy("Command palette: row", "Check for Updates"), "arrow.down.circle"}};
  for (const auto& q : kQuick) {
    // Compared as a string_view, because == on two const char* would compare addresses.
    if (std::string_view(q.id) == "welcome" && !shown::kWelcomeGuide) continue;
    items.push_back({std::string("action-") + q.id, q.title.str(), "", q.icon, K::Action, q.id, PaletteSection::Actions,
                     std::nullopt});
  }
  for (const auto& v : s.voiceActions) {
    // A row here has no spoken words to fill a placeholder with, and a phrase of mere punctuation
    // would make no readable title.
    if (takesSpokenText(v.phrase) || !hasWord(v.phrase)) continue;
    std::string subtitle;
    for (const auto& summary : v.targetSummaries) {
      // Two targets "A" and "B" read "A · B"; no targets leave the subtitle empty.
      if (!subtitle.empty()) subtitle += " · ";
      subtitle += summary;
    }
    items.push_back({"voice-" + v.id, v.phrase, subtitle, v.firstSymbol.empty() ? "bolt" : v.firstSymbol,
                     K::VoiceAction, v.id, PaletteSection::VoiceActions, std::nullopt});
  }
  for (const auto& d : s.dictionary) {
    if (!d.enabled) continue;
    items.push_back({"dict-" + d.id, d.term,
                     d.replacement ? "→ " + *d.replacement
                                   : i18nc("Command palette: subtitle of a dictionary entry without a replacement",
                                           "recognition hint"),
                     d.replacement ? "arrow.right.square" : "text.book.closed", K::DictionaryEntry, d.id,
                     PaletteSection::Dictionary, std::nullopt});
  }
  // The first five in the order given; nothing is sorted here.
  for (size_t i = 0; i < s.openNotes.size() && i < 5; ++i) {
    const auto& n = s.openNotes[i];
    items.push_back({"note-" + n.id, oneLine(n.text), timeLabel(n.at, s.now, s.locale), "checklist", K::Note, n.id,
                     PaletteSection::Notes, std::nullopt});
  }
  for (size_t i = 0; i < s.history.size() && i < 8; ++i) {
    const auto& h = s.history[i];
    items.push_back({"hist-" + h.id, oneLine(h.text), timeLabel(h.at, s.now, s.locale), "doc.text", K::History, h.id,
                     PaletteSection::History, std::nullopt});
  }
  return items;
}

std::vector<size_t> filterPaletteIndices(const std::vector<PaletteItem>& items, std::string_view query) {
  // Only the ends are trimmed, and inner spaces must match: " Open H " becomes "open h" and finds
  // "Open Home" and "Open History". A blank query keeps every row.
  std::string q = lowered(trimmed(query, " \t"));
  std::vector<size_t> out;
  out.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    if (q.empty() || lowered(items[i].title).find(q) != std::string::npos ||
        lowered(items[i].subtitle).find(q) != std::string::npos)
      out.push_back(i);
  }
  return out;
}

}  // namespace dorvu::ui
