#pragma once

namespace dorvu {
class ModesBridge;
class UserDefaults;
namespace ui {
class PageRegistry;
}
}  // namespace dorvu

namespace dorvu::app {

class AppDelegate;
class RunLoop;
struct InterfaceParts;

// The Modes page (the list, the built-in mode pages and the custom-mode editor), and the bridge
// through which the modes pages reach the dictation, the pill, the menus and the main window:
// its hooks are filled here, once, and find the application's parts at each call.
void registerModesPage(ui::PageRegistry& pages, AppDelegate& delegate, InterfaceParts& ui, RunLoop& loop);
void wireModesBridge(ModesBridge& bridge, AppDelegate& delegate, InterfaceParts& ui, UserDefaults& defaults);

}  // namespace dorvu::app
