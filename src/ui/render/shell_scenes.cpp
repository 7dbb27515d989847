/*
 * Draws the command palette, the status panel and the main window with its sidebar, each in normal
 * and in high contrast. The data comes from the two sample functions and small lambdas here, not
 * from the stores of the render world. Contrast is a switch on the one shared theme, so each pass
 * sets it before building its widgets and turns it off afterwards.
 */
#include "ui/render/shell_scenes.h"

#include <QLineEdit>

#include <chrono>

#include "ui/interface.h"
#include "ui/kit/command_palette.h"
#include "ui/kit/theme.h"
#include "ui/main/main_window.h"
#include "ui/main/status_panel.h"
#include "ui/main/status_panel_model.h"
#include "ui/render/render_scenes.h"

namespace dorvu::ui::render {

namespace {

using namespace std::chrono_literals;

PaletteSources paletteSample() {
  PaletteSources s;
  // Every time below is counted back from this one reading, so the ages, such as 40 seconds or 26
  // hours, are the same in each run although the times aren't. It must be set first.
  s.now = std::chrono::system_clock::now();
  for (const auto& m : builtInModes()) {
    // A title may have no description part; the row then gets an empty text.
    const auto title = splitChoiceTitle(m.title);
    s.builtInModes.push_back({m.id, m.id, title.description.value_or("")});
  }
  s.customModes = {{"C1", "Standup", "Yesterday, today, blockers", "text.bubble"},
                   {"C2", "Legal", "Formal, numbered clauses", "doc.text"}};
  s.voiceActions = {{"V1", "open the writer", {"Opens Writer"}, "app"},
                    {"V2", "next song", {"Skips to the next track"}, "forward.fill"}};
  s.dictionary = {{"D1", "Kubernetes", std::nullopt, true},
                  {"D2", "min mejl", std::string("anna.lind@example.se"), true}};
  s.openNotes = {{"N1", "Call the plumber about the sink", s.now - 2h},
                 {"N2", "Book the train to Göteborg for Thursday", s.now - 26h}};
  s.history = {{"H1", "The quarterly numbers are in, and they look better than last year.", s.now - 40s},
               {"H2", "Vi ses på torsdag klockan tre.", s.now - 3h}};
  return s;
}

StatusPanelInputs panelSample() {
  StatusPanelInputs in;
  in.modes = builtInModes();
  in.modes.push_back({"C1", "Standup", Tint::of(Swatch::clay), false, "Yesterday, today, blockers"});
  in.currentModeId = "Cleanup";
  in.currentModeLabel = "Cleanup";
  in.languageCode = "sv";
  in.hasLastDictation = true;
  in.hasBeforeCleanup = true;
  in.openNotes = 2;
  in.dictionarySuggestions = 3;
  in.meeting = StatusPanelInputs::MeetingPhase::Idle;
  // A slot not listed here gets an empty list, meaning no keys.
  in.keyCaps = [](std::string_view slot) -> std::vector<std::string> {
    if (slot == "record") return {"Right Ctrl"};
    if (slot == "rewrite") return {"Alt+Shift+Space"};
    if (slot == "readAloud") return {"Alt+Shift+R"};
    if (slot == "meeting") return {"Ctrl+Alt+M"};
    if (slot == "session") return {"Ctrl+Alt+S"};
    if (slot == "dictionary") return {"Shift+Super+D"};
    if (slot == "home") return {"Shift+Super+H"};
    return {};
  };
  in.shortcutText = [](std::string_view slot) { return slot == "record" ? std::string("Right Ctrl") : std::string(); };
  in.pasteLastShortcut = "Ctrl+Alt+V";
  // Does nothing, but is set all the same: calling an empty std::function would throw.
  in.run = [](std::string_view) {};
  return in;
}

// The same pictures with the desktop asking for high contrast, under their own names.
void withContrast(bool high, const std::function<void(const std::string& suffix)>& shoot) {
  Theme::shared().setDesktopIncreasesContrast(high);
  // The suffix ends the picture's name, so "palette-" stays as it is in the normal pass and
  // becomes "palette-contrast-" in the other.
  shoot(high ? "contrast-" : "");
  Theme::shared().setDesktopIncreasesContrast(false);
}

}  // namespace

void shellScenes(Pass& p) {
  for (bool high : {false, true}) {
    withContrast(high, [&](const std::string& suffix) {
      CommandPaletteController palette;
      palette.show(paletteSample());
      // Without a window both palette pictures are left out and the scene goes on.
      if (QWidget* window = palette.window()) {
        p.shoot("palette-" + suffix, *window, {560, 420});
        // Narrowed as the user types: notes and recent dictations under their headings.
        p.shoot("palette-search-" + suffix, *window, {560, 420}, [](QWidget& w) {
          // The field is found by its object name. If that name changes, the picture is still
          // taken, but without the search.
          if (auto* field = w.findChild<QLineEdit*>(QStringLiteral("paletteSearch")))
            field->setText(QStringLiteral("th"));
        });
      }
      palette.close();

      const StatusPanelModel model = buildStatusPanelModel(panelSample());
      StatusPanelFocus focus;
      // The model and the focus are declared before the panel, so they are destroyed after it.
      StatusPanelView panel(
          model, focus, [](PanelAction) {}, std::nullopt, [](std::optional<std::string>) {});
      p.shoot("status-panel-" + suffix, panel, {});

      // The sidebar as the window shows it: the status line in the next dictation's mode colour,
      // and once more while the microphone did not open.
      for (bool micOff : {false, true}) {
        // New for each picture, so no page or state carries over from the one before. Like the
        // services, it is declared before the view and outlives it.
        NavigationState nav(SidebarItem::Home);
        MainWindowServices services;
        services.sidebarStatus = [micOff] {
          SidebarStatusInputs in;
          in.modelShortName = "Revovuvavo";
          // Set only for the second picture; the first keeps the default of the inputs.
          if (micOff) in.micAuthorized = false;
          return in;
        };
        services.actions.activeMode = [] { return ActiveMode{"Email", "Email", Tint::of(Swatch::clay)}; };
        services.openNotes = [] { return 2; };
        MainView view(nav, services);
        p.shoot(std::string(micOff ? "sidebar-window-mic-off-" : "sidebar-window-") + suffix, view, {760, 620});
      }
    });
  }
}

}  // namespace dorvu::ui::render
