/*
 * Runs two developer aids when the hooks are allowed: a seeding plan that fills the mode store at
 * launch, and scripts that drive the mode editor. Seeding waits until the store exists and has
 * loaded, then hands its plan over once. Scripts arrive through a settings key, whose changes are
 * posted to the run loop and passed to the launcher. Both reach the program through callbacks that
 * use the Impl, so delayed work first checks a shared alive token, and the destructor removes the
 * observers before it ends that token.
 */
#include "app/mode_debug_hooks.h"

#include <QApplication>
#include <QWidget>

#include "ai/claude_cleanup.h"
#include "ai/cloud_consent.h"
#include "ai/mode_author.h"
#include "app/app_delegate.h"
#include "app/app_dictation.h"
#include "app/app_parts.h"
#include "app/main_loop.h"
#include "engines/model_locations.h"
#include "modes/debug_mode_capture_file.h"
#include "modes/debug_mode_seed.h"
#include "modes/developer_hooks.h"
#include "modes/mode_editor_script.h"
#include "modes/mode_store.h"
#include "modes/modes_bridge.h"
#include "modes/setting_keys.h"
#include "platform/alive_token.h"
#include "platform/user_defaults.h"
#include "storage/dorvu_logger.h"
#include "storage/keychain_helper.h"
#include "ui/interface.h"
#include "ui/modes/mode_editor_page.h"
#include "ui/modes/modes_pane.h"

namespace dorvu::app {

// Members are initialised in the order they are declared, and that order matters: the cleanup
// client reads `defaults`, and the author is built on the client, so neither may move above what
// it uses.
struct ModeDebugHooks::Impl {
  AppDelegate& delegate;
  InterfaceParts& ui;
  AppDictation& dictation;
  RunLoop& loop;
  UserDefaults& defaults;
  bool hooksAllowed = DeveloperHooks::allowed();
  // The preset requests of a seeding plan.
  ai::ClaudeCleanup client{ai::ClaudeCleanup::configuredEndpoint(defaults),
                           ai::ClaudeCleanup::Services{defaults, KeychainHelper::shared(), ai::CloudConsent::shared()}};
  ai::ModeAuthor author{client};
  // Holds the plan from launch until the store has loaded. It is emptied just before the plan
  // runs, which keeps a later call from running it twice.
  std::optional<DebugModeSeed::Pending> seed;
  // Kept as a member because the seeding run gets it by reference along with the run loop, so it
  // must not end with the function that makes it.
  std::unique_ptr<ModeStoreSeedTarget> seedTarget;
  // Below zero means that no store observer is registered; the destructor and the seeding code
  // both test for that.
  int storeToken = -1;
  std::unique_ptr<ModeEditorScript::Launcher> launcher;
  std::optional<NotificationCenter::Token> settingsToken;
  AliveToken alive;

  Impl(AppDelegate& d, InterfaceParts& u, AppDictation& a, RunLoop& l, UserDefaults& s)
      : delegate(d), ui(u), dictation(a), loop(l), defaults(s) {}

  // The store is looked up again and may be null by now. With the observers gone no new work is
  // queued, and ending the token makes work still waiting in the loop do nothing.
  ~Impl() {
    if (settingsToken) defaults.removeObserver(*settingsToken);
    if (ModeStore* store = delegate.modes(); store && storeToken >= 0) store->removeObserver(storeToken);
    alive.end();
  }

  // The work usually captures `this`, so the token is checked when the delay is over, not when the
  // work is queued. Callers can thus leave a delayed call behind when the Impl is destroyed.
  void after(double seconds, std::function<void()> work) {
    std::weak_ptr<bool> weak = alive;
    loop.after(seconds, [weak, work = std::move(work)] {
      if (isAlive(weak)) work();
    });
  }

  static void logLine(DorvuLogger::Level level, const std::string& line) { DorvuLogger::shared().log(level, line); }

  // ---- seeding ----

  void startSeeding() {
    // The plan is taken from the settings once, at launch. Without one, no waiting starts.
    seed = DebugModeSeed::takeAtLaunch(defaults, hooksAllowed, logLine);
    if (seed) seedWhenLoaded();
  }

  // The modes file is read after the launch has begun: the plan waits for it.
  void seedWhenLoaded() {
    ModeStore* store = delegate.modes();
    // The delegate may not have its mode store yet, and there is nothing to observe until it does,
    // so this looks again every quarter of a second.
    if (!store) return after(0.25, [this] { seedWhenLoaded(); });
    if (!store->isLoaded()) {
      // One observer is enough, so the token guards against registering another if this is reached
      // again before the load.
      if (storeToken < 0)
        storeToken = store->observe([this] {
          // A delay of zero moves the next attempt to the run loop, so seeding does not change the
          // store from inside the store's own notification.
          if (seed && delegate.modes() && delegate.modes()->isLoaded()) after(0, [this] { seedWhenLoaded(); });
        });
      return;
    }
    // Several notifications can queue several attempts. The first to find the store loaded takes
    // the plan, and the others stop here.
    if (!seed) return;
    const auto pending = std::move(*seed);
    seed.reset();
    seedTarget = std::make_unique<ModeStoreSeedTarget>(*store);
    ModesBridge& bridge = ModesBridge::shared();
    // Read once, so the preset requests and the seeding environment work with the same language.
    const std::string language = engines::dictationLanguage(defaults);
    DebugModeSeed::Environment env{loop,
                                   [this](bool on) { defaults.put(settings::kAutoModeEnabled, on); },
                                   [&bridge](ai::CleanupMode mode) {
                                     // The bridge's callbacks may be unset, and calling an empty
                                     // std::function throws, so they are tested first, here and
                                     // for modesChanged.
                                     if (bridge.choseBuiltInMode) bridge.choseBuiltInMode(mode);
                                   },
                                   DebugModeSeed::cloudFetcher(author, language),
                                   [] { return std::chrono::system_clock::now(); },
                                   language,
                                   logLine,
                                   [&bridge] {
                                     if (bridge.modesChanged) bridge.modesChanged();
                                   }};
    // Whether the modes file was unreadable is passed along with the plan, so the seeding code can
    // take it into account.
    DebugModeSeed::runWhenLoaded(pending, store->hasUnreadableFile(), defaults, *seedTarget, std::move(env));
  }

  // ---- the mode editor script ----

  // The mode editor the main window shows now, if any.
  ui::modes::ModeEditorPage* editorPage() const {
    // Looks the page up anew on each call, because the editor can close or be replaced between two
    // steps of a script. Null means there is no interface, no visible window or no visible editor.
    if (!ui.kit) return nullptr;
    QWidget* window = ui.kit->mainWindow().window();
    if (!window || !window->isVisible()) return nullptr;
    // findChildren searches the whole widget tree below the window, so the pane is found however
    // deep it sits. Hidden panes and hidden editor pages are skipped.
    for (QWidget* w : window->findChildren<QWidget*>())
      if (auto* pane = dynamic_cast<ui::modes::ModesPane*>(w); pane && pane->isVisible())
        if (auto* page = pane->editor(); page && page->isVisible()) return page;
    return nullptr;
  }

  // The callbacks look up the window, the editor and the bridge when they are called, not when the
  // environment is made, so one environment can serve a script across page changes.
  ModeEditorScript::Environment environment() {
    ModeEditorScript::Environment env;
    env.openHome = [this] {
      if (ui.kit) ui.kit->mainWindow().show(ui::SidebarItem::Home);
    };
    env.openModesList = [] { ModesBridge::shared().openModes(ModesRoute::list()); };
    // As "New mode…" does: Local Mode and the limit of modes say why instead.
    env.openCreate = [this] { dictation.customModes().newMode(); };
    env.editor = [this]() -> std::shared_ptr<ModeEditorScriptTarget> {
      auto* page = editorPage();
      return page ? page->scriptTarget() : nullptr;
    };
    env.captureKind = [] { return ModesBridge::shared().captureKind(); };
    env.queueFile = [this](const std::string& path) { DebugModeCaptureFile::queue(path, defaults); };
    env.withdrawFile = [this](const std::string& path) { DebugModeCaptureFile::withdraw(path, defaults); };
    env.fileIsWaiting = [this](const std::string& path) { return DebugModeCaptureFile::isWaiting(path, defaults); };
    env.save = [this](ModeEditorScriptTarget& target) -> std::optional<CustomMode> {
      auto* page = editorPage();
      // Saves only if the script's target still belongs to the editor on screen. If the user has
      // opened another editor meanwhile, the result is nullopt and that other page is left
      // unsaved.
      if (!page || page->scriptTarget().get() != &target) return std::nullopt;
      return page->saveForScript();
    };
    env.after = [this](double seconds, std::function<void()> work) { after(seconds, std::move(work)); };
    env.log = [](const std::string& line) { DorvuLogger::shared().info(line); };
    env.logError = [](const std::string& line) { DorvuLogger::shared().error(line); };
    return env;
  }

  void startScripts() {
    // Without permission neither the launcher nor the settings observer is made, so writing the
    // script key has no effect here.
    if (!hooksAllowed) return;
    ModeEditorScript::Launcher::Deps deps{
        defaults,
        hooksAllowed,
        [this] {
          // Tells the launcher whether the store is ready: it has to exist, be loaded and have had
          // a readable file.
          ModeStore* store = delegate.modes();
          return store && store->isLoaded() && !store->hasUnreadableFile();
        },
        [this] { return environment(); },
        [this](double seconds, std::function<void()> work) { after(seconds, std::move(work)); },
        [](const std::string& line) { DorvuLogger::shared().error(line); }};
    // Made before the observer is registered, because the posted work uses the launcher without
    // testing it for null.
    launcher = std::make_unique<ModeEditorScript::Launcher>(std::move(deps));
    // A script given before the start, and every one written while the program runs.
    std::weak_ptr<bool> weak = alive;
    settingsToken = defaults.observe([this, weak](const std::string& key) {
      if (key != settings::kDebugModeEditorScript.key()) return;
      // Handled in the run loop instead of inside the write that changed the setting. The token is
      // checked there, since the hooks may be gone by then.
      loop.post([this, weak] {
        if (isAlive(weak)) launcher->settingChanged();
      });
    });
    // The observer reports later changes only, so a script already stored has to be picked up by
    // this direct call.
    launcher->settingChanged();
  }
};

ModeDebugHooks::ModeDebugHooks(AppDelegate& delegate, InterfaceParts& ui, AppDictation& dictation, RunLoop& loop,
                               UserDefaults& defaults)
    : m_impl(std::make_unique<Impl>(delegate, ui, dictation, loop, defaults)) {
  m_impl->startSeeding();
  m_impl->startScripts();
}

// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
ModeDebugHooks::~ModeDebugHooks() = default;

}  // namespace dorvu::app
