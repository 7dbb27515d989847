#include "app/menu_bar.h"

#include <array>

#include "dictation/paste_again.h"
#include "ui/main/unfinished_items.h"

namespace dorvu::app {

namespace {
MenuItem separator() { return {}; }
}  // namespace

std::optional<std::string> sidebarItem(const std::string& caseName) {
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
  bar.push_back({"",
                 {{"About Dorvu", "orderFrontStandardAboutPanel:"},
                  {"Check for Updates…", "checkForUpdatesFromMenu"},
                  separator(),
                  {"Settings…", "openSettings", ","},
                  separator(),
                  {"Services", "services"},
                  separator(),
                  {"Hide Dorvu", "hide:", "h"},
                  {"Quit Dorvu", "terminate:", "q"}}});
  Menu file{"File",
            {{"Record Meeting", "toggleMeetingFromWindow"},
             {"Transcribe a File…", "transcribeFileFromMenu", "o", false, "Transcribe an audio or video file"}}};
  if (ui::shown::kAddVideoForSubtitles) file.items.push_back({"Add a Video for Subtitles…", "addVideoFromMenu"});
  file.items.push_back(separator());
  file.items.push_back({"Close Window", "performClose:", "w"});
  bar.push_back(std::move(file));
  bar.push_back({"Edit",
                 {{"Undo", "undo:", "z"},
                  {"Redo", "redo:", "z", true},
                  separator(),
                  {"Cut", "cut:", "x"},
                  {"Copy", "copy:", "c"},
                  {"Paste", "paste:", "v"},
                  {"Select All", "selectAll:", "a"}}});
  Menu go{"Go", {}};
  const std::vector<std::pair<const char*, const char*>> pages = {{"home", "Home"},
                                                                  {"transcribe", "Meetings"},
                                                                  {"subtitles", "Subtitles"},
                                                                  {"notes", "To-Do"},
                                                                  {"history", "History"},
                                                                  {"modes", "Modes"},
                                                                  {"dictionary", "Dictionary"},
                                                                  {"voiceActions", "Voice Actions"}};
  for (size_t i = 0; i < pages.size(); ++i) {
    if (i == 4) go.items.push_back(separator());
    go.items.push_back({pages[i].second, "goToPage:", "", false, "", pages[i].first});
  }
  bar.push_back(go);
  Menu help{"Help", {}};
  if (ui::shown::kWelcomeGuide) help.items.push_back({"Welcome Guide", "showWelcomeGuideFromMenu"});
  help.items.push_back({"Send Feedback…", "sendFeedback"});
  help.items.push_back({"What's Coming…", "openRoadmap", "", false, "See what's planned and what just shipped."});
  help.items.push_back({"Share a Testimonial…", "shareTestimonial"});
  bar.push_back(std::move(help));
  return bar;
}

Menu dictationMenu(const DictationMenuInputs& in) {
  Menu menu{"Dictation", {}};
  auto item = [](std::string title, std::string action, bool enabled) {
    MenuItem i{std::move(title), std::move(action)};
    i.enabled = enabled;
    return i;
  };
  MenuItem paste = item("Paste Last Dictation", "pasteLastDictationFromMenu", in.hasLastDictation);
  paste.shortcutText = in.pasteLastKeys;
  menu.items.push_back(std::move(paste));
  menu.items.push_back(item("Copy Last Dictation", "copyLastDictation", in.hasLastDictation));
  menu.items.push_back(item("Paste Before Cleanup", "pasteLastRawDictationFromMenu", in.hasBeforeCleanup));
  menu.items.push_back(item("Copy Before Cleanup", "copyLastRawDictation", in.hasBeforeCleanup));
  MenuItem recent = item("Paste a Recent Dictation", "", !in.recent.empty());
  for (size_t i = 0; i < in.recent.size() && i < kRecentDictationItems; ++i) {
    MenuItem entry{dictation::notePreview(in.recent[i]), "copyRecentEntry:"};
    entry.representedObject = in.recent[i];
    recent.submenu.push_back(std::move(entry));
  }
  menu.items.push_back(std::move(recent));
  menu.items.push_back(separator());
  if (in.sessionActive) {
    menu.items.push_back(item("Save Session…", "saveSessionMenuAction", in.sessionCaptured));
    menu.items.push_back(item("Summarize Session…", "summarizeSessionMenuAction", in.sessionCaptured));
    menu.items.push_back(item("End Session…", "endSessionMenuAction", true));
  } else {
    MenuItem start = item("Start Session", "startSessionMenuAction", true);
    start.shortcutText = in.sessionKeys;
    menu.items.push_back(std::move(start));
  }
  return menu;
}

void addCustomModeItems(std::vector<MenuItem>& items, const std::vector<CustomMode>& modes, const ModeRef& current,
                        bool localMode) {
  if (!modes.empty()) {
    items.push_back(separator());
    MenuItem heading{"Your modes", ""};
    heading.enabled = false;
    items.push_back(heading);
    for (const auto& m : modes) {
      // Kept enabled in Local Mode: the pick goes through the same selection, which says why.
      MenuItem item{localMode ? m.name + "  (off in Local Mode)" : m.name, "setCustomMode:"};
      item.representedObject = m.id.str();
      if (!localMode) item.dot = accentColor(m.accent);
      item.checked = current == ModeRef::custom(m.id);
      items.push_back(std::move(item));
    }
  }
  items.push_back(separator());
  items.push_back({"New mode…", "newModeFromMenu"});
  items.push_back({"Manage modes…", "manageModesFromMenu"});
}

Menu modeMenu(const std::vector<CustomMode>& modes, const ModeRef& current, bool localMode) {
  Menu menu{"Mode", {}};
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
