/*
 * Builds the menus as plain values and checks the names of pages that can be opened by name. An
 * item is tied to its work by an action string; where several entries share one action, such as
 * pages, modes or recent texts, representedObject carries the choice. No menu is kept between
 * calls: the dictation and mode menus take the state they show as arguments, so a change of state
 * appears when the caller builds them again. modeMenu fills in the built-in modes itself, then has
 * addCustomModeItems append to the same list.
 */
#include "app/menu_bar.h"

#include <array>

#include "dictation/paste_again.h"
#include "platform/interface_text.h"
#include "ui/main/navigation.h"
#include "ui/main/unfinished_items.h"

namespace dorvu::app {

namespace {
// A default-made item has an empty title, which is the test MenuItem::separator() uses.
MenuItem separator() { return {}; }
}  // namespace

// Compares the whole name, case included: "aiCleanup" comes back unchanged, while "AICleanup", an
// empty name or an unknown one gives nullopt. A page that callers are to open by name has to be
// listed here.
std::optional<std::string> sidebarItem(const std::string& caseName) {
  // The size is written out and must match the list. A size too large would leave null pointers at
  // the end, and comparing a std::string with a null pointer is undefined.
  static const std::array<const char*, 19> pages = {
      "home",         "history",     "transcribe", "subtitles", "notes",   "modes",     "dictionary",
      "voiceActions", "general",     "recording",  "shortcuts", "models",  "aiCleanup", "readAloud",
      "privacy",      "permissions", "updates",    "help",      "settings"};
  for (const char* p : pages)
    if (caseName == p) return caseName;
  return std::nullopt;
}

std::vector<Menu> mainMenuBar() {
  std::vector<Menu> bar;
  // The values in braces go by position: title, action, key, shift, tooltip, representedObject. A
  // tooltip therefore needs a key and a shift value before it, even when the item has no shortcut.
  bar.push_back({"",
                 {{i18nc("Menu item", "About Dorvu"), "orderFrontStandardAboutPanel:"},
                  {i18nc("Menu item", "Check for Updates…"), "checkForUpdatesFromMenu"},
                  separator(),
                  {i18nc("Menu item", "Settings…"), "openSettings", ","},
                  separator(),
                  {i18nc("Menu item", "Services"), "services"},
                  separator(),
                  {i18nc("Menu item", "Hide Dorvu"), "hide:", "h"},
                  {i18nc("Menu item", "Quit Dorvu"), "terminate:", "q"}}});
  Menu file{i18nc("Menu item", "File"),
            {{i18nc("Menu item", "Record Meeting"), "toggleMeetingFromWindow"},
             {i18nc("Menu item", "Transcribe a File…"), "transcribeFileFromMenu", "o", false,
              i18nc("Tooltip", "Transcribe an audio or video file")}}};
  // Added between the fixed items and the separator, so Close Window stays last whether or not
  // this item is shown.
  if (ui::shown::kAddVideoForSubtitles)
    file.items.push_back({i18nc("Menu item", "Add a Video for Subtitles…"), "addVideoFromMenu"});
  file.items.push_back(separator());
  file.items.push_back({i18nc("Menu item", "Close Window"), "performClose:", "w"});
  bar.push_back(std::move(file));
  bar.push_back({i18nc("Menu item", "Edit"),
                 {{i18nc("Menu item", "Undo"), "undo:", "z"},
                  {i18nc("Menu item", "Redo"), "redo:", "z", true},
                  separator(),
                  {i18nc("Menu item", "Cut"), "cut:", "x"},
                  {i18nc("Menu item", "Copy"), "copy:", "c"},
                  {i18nc("Menu item", "Paste"), "paste:", "v"},
                  {i18nc("Menu item", "Select All"), "selectAll:", "a"}}});
  // Each page under the name the sidebar gives it.
  Menu go{i18nc("Menu item", "Go"), {}};
  // This array sets the order in the menu, which differs from the order in sidebarItem.
  const ui::SidebarItem pages[] = {ui::SidebarItem::Home,       ui::SidebarItem::Transcribe,
                                   ui::SidebarItem::Subtitles,  ui::SidebarItem::Notes,
                                   ui::SidebarItem::History,    ui::SidebarItem::Modes,
                                   ui::SidebarItem::Dictionary, ui::SidebarItem::VoiceActions};
  for (size_t i = 0; i < std::size(pages); ++i) {
    // Index 4 is History, so the separator falls between Notes and History. The number has to
    // follow if a page is added or moved ahead of it.
    if (i == 4) go.items.push_back(separator());
    // The title is what the user reads; the raw value goes into representedObject and tells the
    // shared action which page was picked.
    go.items.push_back(
        {std::string(ui::title(pages[i])), "goToPage:", "", false, "", std::string(ui::rawValue(pages[i]))});
  }
  bar.push_back(go);
  Menu help{i18nc("Menu item", "Help"), {}};
  if (ui::shown::kWelcomeGuide) help.items.push_back({i18nc("Menu item", "Welcome Guide"), "showWelcomeGuideFromMenu"});
  help.items.push_back({i18nc("Menu item", "Send Feedback…"), "sendFeedback"});
  // This item and its tooltip stay in English in every language.
  help.items.push_back({"What's Coming…", "openRoadmap", "", false, "See what's planned and what just shipped."});
  help.items.push_back({i18nc("Menu item", "Share a Testimonial…"), "shareTestimonial"});
  bar.push_back(std::move(help));
  return bar;
}

Menu dictationMenu(const DictationMenuInputs& in) {
  Menu menu{i18nc("Menu item", "Dictation"), {}};
  // Sets enabled by name, since it stands behind several other fields that a braced list would
  // have to fill first.
  auto item = [](std::string title, std::string action, bool enabled) {
    MenuItem i{std::move(title), std::move(action)};
    i.enabled = enabled;
    return i;
  };
  MenuItem paste = item(i18nc("Menu item", "Paste Last Dictation"), "pasteLastDictationFromMenu", in.hasLastDictation);
  paste.shortcutText = in.pasteLastKeys;
  menu.items.push_back(std::move(paste));
  menu.items.push_back(item(i18nc("Menu item", "Copy Last Dictation"), "copyLastDictation", in.hasLastDictation));
  menu.items.push_back(
      item(i18nc("Menu item", "Paste Before Cleanup"), "pasteLastRawDictationFromMenu", in.hasBeforeCleanup));
  menu.items.push_back(item(i18nc("Menu item", "Copy Before Cleanup"), "copyLastRawDictation", in.hasBeforeCleanup));
  // The parent item has no action of its own, only a submenu, and is disabled when there is
  // nothing to put in it.
  MenuItem recent = item(i18nc("Menu item", "Paste a Recent Dictation"), "", !in.recent.empty());
  // Both bounds matter: with eight texts the first five are listed, with two texts just those two.
  for (size_t i = 0; i < in.recent.size() && i < kRecentDictationItems; ++i) {
    MenuItem entry{dictation::notePreview(in.recent[i]), "copyRecentEntry:"};
    // The title is only a preview, so the full text travels with the item for the paste.
    entry.representedObject = in.recent[i];
    recent.submenu.push_back(std::move(entry));
  }
  menu.items.push_back(std::move(recent));
  menu.items.push_back(separator());
  // An active session offers save, summarize and end; otherwise there is one start item. Ending
  // stays enabled even if nothing was captured, and the session shortcut is shown beside the start
  // item alone.
  if (in.sessionActive) {
    menu.items.push_back(item(i18nc("Menu item", "Save Session…"), "saveSessionMenuAction", in.sessionCaptured));
    menu.items.push_back(
        item(i18nc("Menu item", "Summarize Session…"), "summarizeSessionMenuAction", in.sessionCaptured));
    menu.items.push_back(item(i18nc("Menu item", "End Session…"), "endSessionMenuAction", true));
  } else {
    MenuItem start = item(i18nc("Menu item", "Start Session"), "startSessionMenuAction", true);
    start.shortcutText = in.sessionKeys;
    menu.items.push_back(std::move(start));
  }
  return menu;
}

void addCustomModeItems(std::vector<MenuItem>& items, const std::vector<CustomMode>& modes, const ModeRef& current,
                        bool localMode) {
  // Without custom modes the heading and its separator are left out, but the two commands at the
  // end are still added.
  if (!modes.empty()) {
    items.push_back(separator());
    MenuItem heading{i18nc("Menu item", "Your modes"), ""};
    heading.enabled = false;
    items.push_back(heading);
    for (const auto& m : modes) {
      // Kept enabled in Local Mode: the pick goes through the same selection, which says why.
      // TRANSLATORS: %1 is the name of a custom mode; two blanks stand between it and the note.
      MenuItem item{localMode ? i18nc("Menu item", "%1  (off in Local Mode)", m.name) : m.name, "setCustomMode:"};
      item.representedObject = m.id.str();
      // In Local Mode the entry loses its colour dot and gains the note in its title. Its id and
      // check mark stay, so a custom mode that is current is still shown as such.
      if (!localMode) item.dot = accentColor(m.accent);
      item.checked = current == ModeRef::custom(m.id);
      items.push_back(std::move(item));
    }
  }
  items.push_back(separator());
  items.push_back({i18nc("Menu item", "New mode…"), "newModeFromMenu"});
  items.push_back({i18nc("Menu item", "Manage modes…"), "manageModesFromMenu"});
}

Menu modeMenu(const std::vector<CustomMode>& modes, const ModeRef& current, bool localMode) {
  Menu menu{i18nc("Menu item", "Mode"), {}};
  // The list order is the menu order. Each entry carries the mode's raw value for the shared
  // action, and the one equal to `current` is checked; if a custom mode is current, the check
  // falls in the part added below.
  for (const auto mode : {ai::CleanupMode::Cleanup, ai::CleanupMode::Raw, ai::CleanupMode::Email,
                          ai::CleanupMode::AiPrompt, ai::CleanupMode::TranslateToEn, ai::CleanupMode::TranslateToSv}) {
    const ModeRef ref = ModeRef::builtIn(mode);
    MenuItem item{ModeDisplay::of(ref, modes).name, "setBuiltInMode:"};
    item.representedObject = ai::rawValue(mode);
    item.checked = current == ref;
    menu.items.push_back(std::move(item));
  }
  addCustomModeItems(menu.items, modes, current, localMode);
  return menu;
}

}  // namespace dorvu::app
