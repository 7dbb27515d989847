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
class AppDictation;
class RunLoop;
struct InterfaceParts;

// The Modes page (the list, the built-in mode pages and the custom-mode editor), and the bridge
// through which the modes pages reach the dictation, the pill, the menus and the main window:
// its hooks are filled here, once, over the interface and the dictation made before the pages.
void registerModesPage(ui::PageRegistry& pages, AppDelegate& delegate, InterfaceParts& ui, AppDictation& dictation,
                       RunLoop& loop);
void wireModesBridge(ModesBridge& bridge, AppDelegate& delegate, InterfaceParts& ui, AppDictation& dictation,
                     UserDefaults& defaults);

}  // namespace dorvu::app
