/*
 * Joins the Modes page to the rest of the program. registerModesPage first has wireModesBridge
 * fill the shared ModesBridge with hooks over the dictation, the settings and the main window,
 * then adds a factory that builds the pane when the page is asked for. The hooks and the factory
 * hold plain references and pointers to the delegate, the interface parts, the dictation, the
 * defaults and the loop, so these must outlive both. The mode store is looked up when the factory
 * runs, while the cloud client, the application folders and the developer hooks are made once at
 * registration and shared by what needs them.
 */
#include "app/modes_page.h"

#include <QApplication>
#include <QFileDialog>
#include <QTimer>

#include "ai/claude_cleanup.h"
#include "ai/cloud_consent.h"
#include "ai/mode_author.h"
#include "app/app_delegate.h"
#include "app/app_dictation.h"
#include "app/app_parts.h"
#include "dictation/cleanup_route.h"
#include "app/main_loop.h"
#include "app/mode_debug_hooks.h"
#include "app/qt_shell.h"
#include "dictionary/dictionary_store.h"
#include "engines/model_locations.h"
#include "modes/auto_cloud_ask.h"
#include "modes/auto_mode_install.h"
#include "modes/auto_mode_policy.h"
#include "modes/installed_apps.h"
#include "modes/mode_preview_cache.h"
#include "modes/mode_store.h"
#include "modes/modes_bridge.h"
#include "modes/setting_keys.h"
#include "platform/desktop_apps.h"
#include "platform/interface_text.h"
#include "platform/media/media_player.h"
#include "platform/paths.h"
#include "platform/setting_keys.h"
#include "platform/user_defaults.h"
#include "storage/dorvu_logger.h"
#include "storage/history_store.h"
#include "storage/keychain_helper.h"
#include "storage/stats_store.h"
#include "ui/interface.h"
#include "ui/kit/app_icon.h"
#include "ui/kit/interface_text.h"
#include "ui/kit/screen_reader.h"
#include "ui/main/page_registry.h"
#include "ui/modes/modes_pane.h"
#include "ui/modes/network_monitor.h"

namespace dorvu::app {

namespace {

// The cloud client the editors write and preview modes with, for the whole run: its requests
// finish on threads of their own, which it waits for when it goes.
struct ModesCloud {
  // The endpoint is worked out from the defaults once, when this object is made at registration;
  // the client also gets the defaults, the keychain and the consent themselves.
  explicit ModesCloud(UserDefaults& defaults)
      : client(ai::ClaudeCleanup::configuredEndpoint(defaults),
               ai::ClaudeCleanup::Services{defaults, KeychainHelper::shared(), ai::CloudConsent::shared()}),
        author(client) {}
  // Must stay declared before author: members are built in this order and destroyed in reverse, so
  // author is handed a finished client and is gone before the client goes.
  ai::ClaudeCleanup client;
  ai::ModeAuthor author;
};

// Translates the dictation's route into the bridge's own enum, one value for one value. Only the
// kind crosses over. The switch has no default, so a compiler can warn when a new kind is not
// handled; a value outside the list falls through to the last return and reads as Cloud.
BuiltInRoute routeFor(const dictation::CleanupRoute& r) {
  switch (r.kind) {
    case dictation::CleanupRoute::Kind::Local: return BuiltInRoute::Local;
    case dictation::CleanupRoute::Kind::Raw: return BuiltInRoute::Raw;
    case dictation::CleanupRoute::Kind::RawLocalMode: return BuiltInRoute::RawLocalMode;
    case dictation::CleanupRoute::Kind::RawLocalUnavailable: return BuiltInRoute::RawLocalUnavailable;
    case dictation::CleanupRoute::Kind::Cloud: return BuiltInRoute::Cloud;
  }
  return BuiltInRoute::Cloud;
}

// The films are made at build time beside the program, in "share/dorvu".
std::optional<std::filesystem::path> filmFolder() {
  // The error_code form keeps a failed read from throwing; the page then simply has no film
  // folder.
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  // Goes up two levels from the program file: /opt/dorvu/bin/dorvu gives /opt/dorvu/share/dorvu.
  // The folder is not checked for existence here.
  return exe.parent_path().parent_path() / "share" / "dorvu";
}

// Asks for a desktop entry in a modal dialog and turns the chosen file into the app it stands for.
// Nothing comes back when the user cancels.
std::optional<std::string> pickApplication(QWidget* parent) {
  const auto folders = desktop::applicationFolders();
  QString start = QStringLiteral("/usr/share/applications");
  // The dialog opens in the first application folder that exists on disk. When none of them does,
  // the fixed system path above stays as the start.
  for (const auto& f : folders)
    if (std::error_code ec; std::filesystem::is_directory(f, ec)) {
      start = QString::fromStdString(f.string());
      break;
    }
  QFileDialog dialog(parent, ui::qi18nc("Open panel title", "Choose an app"), start,
                     ui::qi18nc("File dialog: file type", "Applications (*.desktop)"));
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setLabelText(QFileDialog::Accept, ui::qi18nc("Open panel: confirm button", "Use in this app"));
  // exec runs an event loop of its own until the dialog closes, so other work of the program can
  // run in the meantime. ExistingFile limits the choice to one file, which is why front() below is
  // the whole selection.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return InstalledApps::appForDesktopEntry(dialog.selectedFiles().front().toStdString());
}

}  // namespace

// Fills the hooks of the bridge and two callbacks of the dictation's side, so calls run both ways:
// the pages ask through the bridge, and the dictation reports its captures back to it. Calling it
// again replaces the assigned hooks.
void wireModesBridge(ModesBridge& bridge, AppDelegate& delegate, InterfaceParts& ui, AppDictation& appDictation,
                     UserDefaults& defaults) {
  // The pointer is held by value, so the hooks that copy this getter do not depend on the local
  // variables of this function. The AppDictation itself must live for as long as a hook can be
  // called.
  auto dictation = [d = &appDictation]() -> AppDictation* { return d; };
  bridge.showToast = [dictation](const std::string& title, const std::string& message,
                                 std::vector<ModeToastAction> actions, std::optional<double> seconds) {
    AppDictation* d = dictation();
    if (!d) return;
    std::vector<ui::PillToastAction> buttons;
    // The actions came by value, so each handler can be moved out instead of copied.
    for (auto& a : actions) buttons.push_back({a.title, a.isPrimary, std::move(a.handler)});
    d->modesPageNotice(title, message, std::move(buttons), seconds);
  };
  bridge.startCapture = [dictation](dorvu::ModeCapture capture) {
    AppDictation* d = dictation();
    if (!d) return false;
    // Two types share the name ModeCapture: the bridge's, in dorvu, and the dictation's, in
    // dorvu::app. The fields are carried over by hand, and a kind other than Test becomes
    // Description.
    app::ModeCapture c;
    c.kind = capture.kind.type == ModeCaptureKind::Type::Test ? app::ModeCapture::Kind::Test
                                                              : app::ModeCapture::Kind::Description;
    c.name = capture.kind.modeName;
    c.accent = capture.kind.accent;
    c.finished = std::move(capture.finished);
    // The answer tells the page whether the capture began.
    return d->captures().start(std::move(c));
  };
  bridge.stopCapture = [dictation] {
    if (AppDictation* d = dictation()) d->captures().stop();
  };
  bridge.dictionaryApplied = [dictation](const std::string& text, const std::string& language) {
    AppDictation* d = dictation();
    // Without a dictation the sample comes back unchanged.
    return d ? d->sampleAsDictated(text, language) : text;
  };
  bridge.dictationLanguage = [&defaults] { return engines::dictationLanguage(defaults); };
  bridge.vocabulary = [dictation] {
    AppDictation* d = dictation();
    return d ? d->vocabularyTerms() : std::vector<std::string>{};
  };
  bridge.autoModeGuess = [dictation, &defaults](const std::string& app) -> std::optional<ai::CleanupMode> {
    const AppDictation* d = dictation();
    // The built-in mode for the app is only the starting point. The policy then weighs whether
    // this is a new installation with no cloud choice yet, and whether cleanup can run on this
    // computer.
    return AutoModePolicy::effectiveMode(AutoModePolicy::builtInModeForApp(app),
                                         InstallState::isNewWithoutCloudChoice(defaults),
                                         d && const_cast<AppDictation*>(d)->localCleanupAvailable());
  };
  // Tells which mode a dictation in the app would get, without starting one. The resolution is
  // passed through the same hold decision that autoAsksFirst reads.
  bridge.resolveInApp = [dictation](const std::string& app) -> std::optional<ModeResolution> {
    AppDictation* d = dictation();
    if (!d) return std::nullopt;
    ModeResolution r = d->modes().resolve(app, std::nullopt, false);
    // With any decision but Proceed the mode is shown as Raw. Only the ref is replaced; the other
    // fields of the resolution stay as resolve left them.
    if (d->modes().holdDecision(r, app, std::nullopt) != DictationModes::Hold::Proceed)
      r.ref = ModeRef::builtIn(ai::CleanupMode::Raw);
    return r;
  };
  bridge.autoAsksFirst = [dictation](const std::string& app) {
    AppDictation* d = dictation();
    if (!d) return false;
    const ModeResolution r = d->modes().resolve(app, std::nullopt, false);
    // Narrower than resolveInApp: that one turns to Raw for everything except Proceed, this one is
    // true for HoldAndAsk alone.
    return d->modes().holdDecision(r, app, std::nullopt) == DictationModes::Hold::HoldAndAsk;
  };
  bridge.manualMode = [&defaults] { return ModeRef::loadCurrent(defaults); };
  bridge.routeOf = [dictation, &defaults](ai::CleanupMode mode) {
    AppDictation* d = dictation();
    // Only yes or no is known here, so whatever keeps local cleanup from running is passed on as
    // ModelNotReady.
    const auto availability = d && d->localCleanupAvailable() ? ai::LocalCleanupAvailability::Available
                                                              : ai::LocalCleanupAvailability::ModelNotReady;
    return routeFor(dictation::resolveCleanupRoute(mode, availability, defaults));
  };
  bridge.overrideRunning = [dictation](const std::string& app) -> std::optional<ModeRef> {
    AppDictation* d = dictation();
    if (!d) return std::nullopt;
    const auto& o = d->modes().tracker().override;
    // The tracker holds at most one override, and it counts only for the app it was started in.
    // With an override for one app, a question about another gets no answer.
    if (!o || o->app != app) return std::nullopt;
    // The last argument is true here, while resolveInApp and autoAsksFirst pass false.
    return d->modes().resolve(app, std::nullopt, true).ref;
  };
  bridge.autoModeEnabled = [&defaults] { return defaults.get(settings::kAutoModeEnabled); };
  bridge.localModeEnabled = [&defaults] { return defaults.get(settings::kLocalModeEnabled); };
  bridge.choseBuiltInMode = [dictation, &defaults](ai::CleanupMode mode) {
    AppDictation* d = dictation();
    // Built-in modes other than Cleanup need nothing further here.
    if (!d || mode != ai::CleanupMode::Cleanup) return;
    // The policy records the choice with the time it was made, and the notice is shown only when
    // it answers true.
    if (AutoModePolicy::noteCleanupChoice(mode, d->localCleanupAvailable(), defaults, std::chrono::system_clock::now()))
      d->modes().announceAutoModeWidening();
  };
  // Shows the notice with no question to the policy, unlike choseBuiltInMode: the caller has
  // already settled that the widening took place.
  bridge.autoModeWidened = [dictation] {
    if (AppDictation* d = dictation()) d->modes().announceAutoModeWidening();
  };
  bridge.openPrivacy = [&ui] {
    if (ui.kit) ui.kit->mainWindow().showSettings(ui::SidebarItem::Privacy);
  };
  bridge.modeDeleted = [dictation](const Uuid& id) {
    AppDictation* d = dictation();
    return d && d->customModes().modeDeleted(id);
  };
  bridge.restoreManualMode = [dictation](const Uuid& id) {
    if (AppDictation* d = dictation()) d->customModes().restoreManualMode(id);
  };
  bridge.openModes = [&ui](const ModesRoute& route) {
    if (!ui.kit) return;
    auto& window = ui.kit->mainWindow();
    // The page is brought up first, then the route is handed to the window's navigation. With no
    // navigation the window still ends on the Modes page, without going further into it.
    window.show(ui::SidebarItem::Modes);
    if (auto* nav = window.navigation()) nav->showModes(route);
  };
  // The dictation's own refresh redraws the status panel too.
  bridge.modesChanged = [dictation, &delegate] {
    if (AppDictation* d = dictation()) d->modes().modesDidChange();
    else delegate.refreshStatusPanel();
  };
  if (AppDictation* d = dictation()) {
    d->captures().onActiveChanged = [&bridge](const app::ModeCapture* c) {
      // A null capture means that none is active any more, so the bridge's kind is cleared.
      // Otherwise the capture is read only during this call, and its name and accent are passed
      // on.
      if (!c) return bridge.setCaptureKind(std::nullopt);
      bridge.setCaptureKind(c->kind == app::ModeCapture::Kind::Test ? ModeCaptureKind::test(c->name, c->accent)
                                                                    : ModeCaptureKind::description());
    };
    // Lets a dictation started by the hotkey become a test or a description for the open page. No
    // value means the dictation goes on as an ordinary one.
    d->hotkeyCapture = [&bridge]() -> std::optional<app::ModeCapture> {
      // Only over the main window: a dictation started elsewhere is an ordinary one.
      QWidget* active = QApplication::activeWindow();
      // An unset hotkeyTest is checked first, because calling an empty std::function throws.
      // activeWindow is null while no window of this program has the focus. The main window is
      // recognised by its object name, so renaming it there without changing this string would end
      // hotkey tests.
      if (!bridge.hotkeyTest || !active || active->objectName() != QStringLiteral("app.dorvu.main"))
        return std::nullopt;
      auto test = bridge.hotkeyTest();
      if (!test) return std::nullopt;
      app::ModeCapture c;
      c.kind = test->kind.type == ModeCaptureKind::Type::Test ? app::ModeCapture::Kind::Test
                                                              : app::ModeCapture::Kind::Description;
      c.name = test->kind.modeName;
      c.accent = test->kind.accent;
      c.finished = std::move(test->finished);
      return c;
    };
  }
}

void registerModesPage(ui::PageRegistry& pages, AppDelegate& delegate, InterfaceParts& ui, AppDictation& dictation,
                       RunLoop& loop) {
  UserDefaults& defaults = ui.defaults;
  ModesBridge& bridge = ModesBridge::shared();
  // The bridge is wired before the page is added, so a pane built by the factory finds its hooks
  // in place.
  wireModesBridge(bridge, delegate, ui, dictation, defaults);
  ui::modes::startNetworkMonitor();
  // Shared, so that the factory and the editor services it hands out keep one client alive between
  // them.
  auto cloud = std::make_shared<ModesCloud>(defaults);
  // The list of folders is read once, at registration. The lookups below search this same list
  // each time they are asked.
  auto folders = std::make_shared<std::vector<std::filesystem::path>>(desktop::applicationFolders());

  ui::modes::ModesPageServices s;
  s.defaults = &defaults;
  s.bridge = &bridge;
  // The stores are fetched from the delegate at each call, so the page can be registered before
  // they exist; until then the counts and the history are empty.
  s.appCounts = [&delegate] {
    StatsStore* stats = delegate.stats();
    return stats ? stats->counts(StatsStore::kAppCountsKey) : std::map<std::string, int64_t>{};
  };
  s.history = [&delegate] {
    HistoryStore* history = delegate.history();
    return history ? history->entries() : std::vector<HistoryEntry>{};
  };
  s.appName = [folders](const std::string& app) { return InstalledApps::displayName(app, *folders); };
  s.isInstalled = [folders](const std::string& app) { return InstalledApps::isInstalled(app, *folders); };
  s.appIcon = [folders](const std::string& app) -> std::optional<QIcon> {
    // The kit knows an entry by its file's name.
    if (const auto id = InstalledApps::installedDesktopId(app, *folders)) return ui::appIcon(*id + ".desktop");
    return std::nullopt;
  };
  // The parent is looked up when the dialog is opened, and without an interface the dialog has
  // none.
  s.pickApplication = [&ui]() { return pickApplication(ui.kit ? ui.kit->mainWindow().window() : nullptr); };
  s.filmFolder = filmFolder();
  s.makePlayer = [&loop]() { return media::makeMediaPlayer(loop); };
  s.cleanupRunsHere = [&dictation] { return dictation.localCleanupAvailable(); };
  s.ownApp = InstalledApps::kOwnApp;
  // A plain value, unlike the hooks around it: it is read once here, and panes made later get the
  // same answer.
  s.reduceMotion = ui::Theme::shared().reducesMotion();

  // The developer's seeding plan and editor script; kept as long as the page's factory.
  auto hooks = std::make_shared<ModeDebugHooks>(delegate, ui, dictation, loop, defaults);
  // The factory owns its copy of s and is mutable because it fills in the store and the editor
  // services at each call.
  pages.add(
      ui::SidebarItem::Modes,
      [s, cloud, folders, hooks, &delegate, &defaults, &loop, &bridge](ui::NavigationState& nav) mutable -> QWidget* {
        ModeStore* store = delegate.modes();
        // Without a mode store no pane can be made, and the caller gets a null widget.
        if (!store) return nullptr;
        s.store = store;
        s.editorServices = [store, cloud, folders, &delegate, &defaults, &loop, &bridge,
                            s]() -> std::optional<ModeEditorModel::Services> {
          // The samples' days are named in the language the interface shows, the desktop's
          // when no language was chosen.
          ModeEditorModel::Services e{*store,
                                      bridge,
                                      defaults,
                                      ModePreviewCache::shared(),
                                      {},
                                      {},
                                      {},
                                      {},
                                      {},
                                      {},
                                      {},
                                      {},
                                      {},
                                      InstalledApps::kOwnApp,
                                      delegate.swedishInterface()};
          // The empty braces above only hold places, since the list is matched to the fields of
          // Services by position; these hooks are then set by name. A field added in the middle of
          // Services needs a place in that list too.
          e.author = cloudAuthorRequest(cloud->author, defaults,
                                        [](const std::string& line) { DorvuLogger::shared().info(line); });
          e.preview = cloudPreviewRequest(cloud->author);
          // The cloud client finishes its requests on threads of its own; post and after give the
          // editor a way to run work on the main loop.
          e.post = [&loop](std::function<void()> work) { loop.post(std::move(work)); };
          e.after = [&loop](double seconds, std::function<void()> work) { loop.after(seconds, std::move(work)); };
          e.isInstalled = s.isInstalled;
          e.appName = s.appName;
          e.pickApplication = s.pickApplication;
          e.announce = [](const std::string& line) { ui::announceToScreenReader(line); };
          return e;
        };
        // The pane is given no parent widget here, so whoever called the factory takes charge of
        // it.
        return new ui::modes::ModesPane(s, nav);
      });
}

}  // namespace dorvu::app
