/*
 * Builds the rows of two popup menus, one of modes and one of languages. Each row carries its own
 * action, which holds copies of the callback and of the identifier it reports, so the rows stay
 * usable after the inputs are gone.
 */
#include "ui/pill/pill_menus.h"

#include "ai/cleanup_mode.h"
#include "modes/mode_display.h"
#include "platform/interface_text.h"

namespace dorvu::ui {

std::vector<PillMenuItem> pillModeMenuItems(const StatusPanelInputs& in, bool shortcutsOff,
                                            std::function<void(const std::string&)> choose,
                                            std::function<void()> newMode) {
  std::vector<PillMenuItem> items;
  // With no explicit choice, the mode currently in effect is the one marked.
  const std::string& chosen = in.chosenModeId.empty() ? in.currentModeId : in.chosenModeId;
  int builtIn = 0, custom = 0;
  for (const auto& mode : in.modes) {
    PillMenuItem item;
    std::optional<int> slot;
    if (mode.builtIn) {
      // The mode's name and its one-line description, not the second half of its menu line.
      if (const auto builtInMode = ai::cleanupModeFromRaw(mode.id)) {
        item.title = ModeDisplay::of(ModeRef::builtIn(*builtInMode), {}).name;
        item.subtitle = dorvu::blurb(*builtInMode);
      } else {
        item.title = mode.id;
        item.subtitle = splitChoiceTitle(mode.title).description;
      }
      slot = ++builtIn;
    } else {
      item.title = mode.title;
      if (!mode.description.empty()) item.subtitle = mode.description;
      // Custom slots start at 7 however many built-in modes there are: the first gets 7, the third
      // 9, and the fourth has no slot and so no hint.
      if (++custom <= 3) slot = 6 + custom;
    }
    if (slot && !shortcutsOff) item.title += "  Ctrl+" + std::to_string(*slot);
    // Runs after the shortcut hint is added, so the hint stands before the note. The row is still
    // listed and its action still works.
    if (!mode.builtIn && in.localModeEnabled)
      item.title = i18nc("Pill menu: a custom mode that Local Mode turns off, its name first",
                         "%1  (off in Local Mode)", item.title);
    item.isSelected = mode.id == chosen;
    item.action = [choose, id = mode.id] {
      if (choose) choose(id);
    };
    items.push_back(std::move(item));
  }
  items.push_back({i18nc("Pill menu: row", "New mode…"), i18nc("Pill menu: row subtitle", "Describe it in a sentence."),
                   false, std::move(newMode)});
  return items;
}

std::vector<PillMenuItem> pillLanguageMenuItems(const std::string& currentCode,
                                                std::function<void(const std::string&)> choose) {
  std::vector<PillMenuItem> items;
  for (const auto& language : dictationLanguages()) {
    const std::string code(language.code);
    items.push_back({std::string(language.name), std::nullopt, code == currentCode, [choose, code] {
                       if (choose) choose(code);
                     }});
  }
  return items;
}

}  // namespace dorvu::ui
