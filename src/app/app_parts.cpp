/*
 * Builds the desktop's services and the interface of the running application and joins them
 * through callbacks. DesktopParts and InterfaceParts own their objects and hand out raw pointers
 * and lambdas in fillPorts, so the filled ports must not be used once the part has ended.
 * InterfaceRoutes stands between the interface and the areas made later: the interface puts a
 * question to it, and it goes through the registered answers in order, stopping at one area or
 * visiting them all depending on the question. Several callbacks look up members when they are
 * called, which lets them refer to objects the constructor makes further down.
 */
#include "app/app_parts.h"

#include <QApplication>
#include <cstdlib>

#include "ai/local_llm_server.h"
#include "app/app_shortcuts.h"
#include "app/notes_services.h"
#include "app/palette_sources.h"
#include "app/qt_shell.h"
#include "app/setting_keys.h"
#include "app/shortcut_dialogs.h"
#include "audio/recorder.h"
#include "audio/setting_keys.h"
#include "engines/model_downloader.h"
#include "modes/mode_display.h"
#include "modes/developer_hooks.h"
#include "platform/dbus/desktop_contrast.h"
#include "platform/dbus/desktop_motion.h"
#include "platform/focus/x11_focused_app.h"
#include "platform/x11/x11_extensions.h"
#include "platform/user_defaults.h"
#include "storage/dorvu_logger.h"
#include "storage/notes_store.h"
#include "storage/setting_keys.h"
#include "ui/home/home_state.h"
#include "ui/interface.h"
#include "ui/kit/theme.h"
#include "ui/main/login_item.h"

namespace dorvu::app {

namespace fs = std::filesystem;

namespace {

// The error_code overload keeps a failed read from throwing. The caller then gets an empty path,
// whose parent_path() is empty as well.
fs::path executablePath() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe;
}

}  // namespace

void LocalLanguageModel::stopStrays() {
  const fs::path exe = executablePath();
  ai::LocalLLMServer::stopStrays(ai::LocalLLMServer::shared().serverPath(), exe.parent_path().string(),
                                 ai::applicationLog());
}

void LocalLanguageModel::shutDown() {
  auto& server = ai::LocalLLMServer::shared();
  server.shutDown();
  server.stop();
}

// What the dictation needs of this desktop, read as the guide's keyboard row reads it: the X
// server's XInput2 and XTest. The accessibility bus only improves the field detection and the
// sound server lends the microphone to every program, so neither opens the permissions form.
bool DesktopPermissions::coreGranted() {
  // The session type is tested before the probe because a Wayland session usually runs an X server
  // for older programs, which could answer the probe although it does not see the whole desktop's
  // input. An unset variable is no refusal: the probe decides.
  const char* session = std::getenv("XDG_SESSION_TYPE");
  if (session && std::string_view(session) == "wayland") return false;
  const auto x = x11::probeInputExtensions();
  return x.xinput2 && x.xtest;
}

// ---- the desktop ----

DesktopParts::DesktopParts(RunLoop& loop, UserDefaults& defaults, DorvuLogger& log, const fs::path& program)
    : loop(loop),
      defaults(defaults),
      log(log),
      updates(defaults, DeveloperHooks::allowed()),
      updater(Updater::Services{
          loop, utility, defaults, updates,
          [&log](LogLevel level, const std::string& line) { log.log(static_cast<DorvuLogger::Level>(level), line); },
          DORVU_VERSION}) {
  // The login item keeps to this order because it is built on *autostart. The queue it also
  // receives is declared after both, but every member already exists when the constructor's body
  // runs.
  autostart = std::make_unique<ui::AutostartLoginItem>(ui::AutostartLoginItem::defaultEntry(), program.string());
  loginItem = std::make_unique<ui::LoginItem>(*autostart, utility, loop);
  // An unset and an empty DISPLAY both count as no display. When opening fails, `screen` stays
  // null, just as without a display, and fillPorts goes by that.
  if (const char* display = std::getenv("DISPLAY"); display && *display) {
    focus::X11FocusConfig config;
    config.readAccessibility = false;
    if (auto opened = focus::X11FocusedAppSource::open(config)) screen = std::move(*opened);
  }
}

// The checks still on the utility queue ask the screen and the permissions, which go before the
// queue does: they finish first.
DesktopParts::~DesktopParts() { utility.waitIdle(); }

// Each lambda here captures `this` or nothing, and the pointers lead to members, so this object
// has to stay where it is while the ports are in use; its deleted copy operations help to keep
// that so.
void DesktopParts::fillPorts(ShellPorts& ports) {
  ports.languageModel = &languageModel;
  ports.meetings = &meetings;
  ports.permissions = &permissions;
  ports.catalogue = &catalogue;
  ports.freeBytes = engines::ModelDownloader::statvfsFreeBytes;
  ports.background = [this](std::function<void()> work) { utility.post(std::move(work)); };
  // The flag passed by the caller is ignored: the login item gets the defaults and works from
  // them. Of its result only the error is passed on, the state is dropped, and an empty optional
  // means there was no error to report.
  ports.applyLaunchAtLogin = [this](bool, std::function<void(std::optional<std::string>)> done) {
    loginItem->adoptLegacySetting(defaults,
                                  [done](ui::LoginItemState, std::optional<std::string> error) { done(error); });
  };
  ports.removeLeftoverRecordings = [](fs::file_time_type before) {
    audio::Recorder::removeRecordings({audio::Recorder::recordingsFolder(), audio::Recorder::spareRecordingsFolder()},
                                      before);
  };
  ports.updatesConfigured = [this] { return updater.configured(); };
  ports.startUpdater = [this] { updater.start(); };
  ports.silentUpdateProbe = [this] { updater.checkIfDue(); };
  ports.userUpdateCheck = [this](auto done) { updater.userCheck(std::move(done)); };
  // Translates between the port's plain types and those of the notification service. The (key,
  // label) pairs become its actions, and the optional id in its answer becomes a bool: an id of 7
  // gives shown(true), no id gives shown(false). `shown` may be empty, hence the test before the
  // call.
  ports.systemNotification = [this](const std::string& title, const std::string& body,
                                    const std::vector<std::pair<std::string, std::string>>& actions,
                                    std::function<void(const std::string&)> onAction, const std::string& tag,
                                    std::function<void(bool)> shown) {
    std::vector<platform::dbus::DesktopNotifications::Action> list;
    for (const auto& [key, label] : actions) list.push_back({key, label});
    notifications.post(title, body, list, std::move(onAction), tag,
                       [shown = std::move(shown)](std::optional<uint32_t> id) {
                         if (shown) shown(id.has_value());
                       });
  };
  ports.notificationServer = [this](std::function<void(bool)> answered) {
    notifications.checkServer(std::move(answered));
  };
  ports.pendingUpdate = [this] { return updates.pendingVersion(); };
  ports.pendingUpdateDownload = [this] { return updates.pendingDownload(); };
  // Left unset without a screen source, so a caller has to test the port first: calling an empty
  // std::function throws.
  if (screen) ports.frontIsFullScreen = [this] { return screen->frontIsFullScreen(); };
}

// ---- what the interface asks of the later areas ----

InterfaceRoutes::Handle InterfaceRoutes::add(Answers answers) {
  // Ids count up from 1 and are not reused, so a handle finds its own entry wherever it has moved
  // to. With areas 1 and 2 registered, dropping the first handle moves the second entry from index
  // 0+1 to index 0, and its handle still removes id 2.
  const uint64_t id = m_next++;
  m_answers.emplace_back(id, std::move(answers));
  // The handle holds a null pointer on purpose; what matters is the deleter, which a shared_ptr
  // runs even for null when its last copy goes. A live handle therefore tests as false. The
  // deleter uses `this`, so handles must be released before the routes end.
  return Handle(static_cast<void*>(nullptr),
                [this, id](void*) { std::erase_if(m_answers, [id](const auto& entry) { return entry.first == id; }); });
}

// Stops at the first area that returns true, so an area added earlier wins when two would take the
// same action. The callbacks must not add or drop a route while the loop runs, as that changes the
// vector being walked.
bool InterfaceRoutes::perform(std::string_view action) const {
  for (const auto& [id, a] : m_answers)
    if (a.perform && a.perform(action)) return true;
  return false;
}

bool InterfaceRoutes::answers(std::string_view action) const {
  for (const auto& [id, a] : m_answers)
    if (a.answers && a.answers(action)) return true;
  return false;
}

// Every area writes into the same inputs in turn, so a later one sees, and can overwrite, what the
// earlier ones set.
void InterfaceRoutes::fillStatusPanel(ui::StatusPanelInputs& inputs) const {
  for (const auto& [id, a] : m_answers)
    if (a.fillStatusPanel) a.fillStatusPanel(inputs);
}

// The first area that has this callback settles the answer, and later ones are not asked. The
// dictation registers without it and is skipped, which lets the speech models answer; with no such
// area the inputs keep their default values.
ui::SidebarStatusInputs InterfaceRoutes::sidebarStatus() const {
  for (const auto& [id, a] : m_answers)
    if (a.sidebarStatus) return a.sidebarStatus();
  return {};
}

Menu InterfaceRoutes::modeMenu() const {
  for (const auto& [id, a] : m_answers)
    if (a.modeMenu) return a.modeMenu();
  return {};
}

Menu InterfaceRoutes::dictationMenu() const {
  for (const auto& [id, a] : m_answers)
    if (a.dictationMenu) return a.dictationMenu();
  return {};
}

// Goes to all areas rather than stopping at one, because the callback returns nothing that would
// tell whether an area took the page.
void InterfaceRoutes::missingPage(ui::SidebarItem item, ui::NavigationState& nav) const {
  for (const auto& [id, a] : m_answers)
    if (a.missingPage) a.missingPage(item, nav);
}

QWidget* InterfaceRoutes::projectRows(QWidget* parent, ui::NavigationState& nav) const {
  for (const auto& [id, a] : m_answers)
    if (a.projectRows) return a.projectRows(parent, nav);
  return nullptr;
}

// An empty result means that no area counts projects, which differs from a count of 0. The
// interface's service folds both into 0.
std::optional<int> InterfaceRoutes::projectCount() const {
  for (const auto& [id, a] : m_answers)
    if (a.projectCount) return a.projectCount();
  return std::nullopt;
}

std::optional<ui::ActiveMode> InterfaceRoutes::activeMode() const {
  for (const auto& [id, a] : m_answers)
    if (a.activeMode) return a.activeMode();
  return std::nullopt;
}

void InterfaceRoutes::openTranscript(const Uuid& transcript) const {
  for (const auto& [id, a] : m_answers)
    if (a.openTranscript) return a.openTranscript(transcript);
}

// Every area hears of the change and judges for itself whether the slot concerns it; an empty slot
// is passed on as it is.
void InterfaceRoutes::shortcutsChanged(std::optional<ui::ShortcutSlot> slot) const {
  for (const auto& [id, a] : m_answers)
    if (a.shortcutsChanged) a.shortcutsChanged(slot);
}

// The first area with this callback has the last word: its false ends the search as much as its
// true.
bool InterfaceRoutes::desktopHolds(const ui::Shortcut& shortcut) const {
  for (const auto& [id, a] : m_answers)
    if (a.desktopHolds) return a.desktopHolds(shortcut);
  return false;
}

// ---- the interface ----

InterfaceParts::InterfaceParts(RunLoop& loop, UserDefaults& defaults, DorvuLogger& log, AppDelegate& delegate,
                               DesktopParts& desktop)
    : defaults(defaults), loginItem(desktop.loginItem.get()) {
  ui::InterfaceServices services;
  // The routes' answer comes first because it is a whole structure; the fields set after it
  // replace whatever the area put there.
  services.sidebarStatus = [this, &desktop] {
    ui::SidebarStatusInputs in = routes.sidebarStatus();
    // What the Home page knows of the microphone and the key hook.
    in.micAuthorized = ui::PermissionMirror::shared().micAuthorized();
    // Two separate flags for two states of one value, so at most one of them is true.
    in.soundServerSilent = ui::PermissionMirror::shared().soundServer() == ui::SoundServerState::NotAnswering;
    in.soundServerGone = ui::PermissionMirror::shared().soundServer() == ui::SoundServerState::Gone;
    in.shortcutsReady = ui::PermissionMirror::shared().shortcutsReady();
    // An update found by any check, the user's included, shows at the foot of the sidebar.
    in.updatesConfigured = desktop.updater.configured();
    in.pendingVersion = desktop.updates.pendingVersion();
    return in;
  };
  services.mainWindowOpened = [&desktop] { desktop.updater.checkIfDue(); };
  services.projectCount = [this] { return routes.projectCount().value_or(0); };
  services.paletteSources = [&delegate, &defaults] { return paletteSources(delegate, defaults); };
  // The areas are told about a page without a factory before make runs, and make runs in either
  // case, so anything they register in that call is already there for it.
  services.page = [this](ui::SidebarItem item, ui::NavigationState& nav) {
    if (!pages.has(item)) routes.missingPage(item, nav);
    return pages.make(item, nav);
  };
  services.openNotes = [&delegate] { return delegate.notes() ? static_cast<int>(delegate.notes()->openCount()) : 0; };
  services.defaults = &defaults;
  services.developerHooks = DeveloperHooks::allowed();
  // Quitting goes through the delegate: the loop ends when the delegate calls the function it was
  // handed, not when quit is called. The same closure serves the quit service and the menu actions
  // below.
  auto quit = [&loop, &delegate] { delegate.shouldTerminate([&loop] { loop.quit(0); }); };
  services.quit = quit;
  services.trayClicked = [&delegate](bool rightClick) { delegate.statusItemClicked(rightClick); };
  // The delegate's values form the base and the areas then correct them. In the opposite order the
  // delegate's structure would wipe out the areas' answers.
  services.statusPanelInputs = [this, &delegate] {
    ui::StatusPanelInputs in = delegate.statusPanelInputs();
    routes.fillStatusPanel(in);
    return in;
  };
  // An action is offered to the areas, then to the delegate, and is logged when neither takes it,
  // so an area can take over an action the delegate also knows.
  services.run = [this, &log, &delegate, quit](std::string_view action) {
    if (routes.perform(action)) return;
    if (delegate.performMenuAction(std::string(action), "", quit)) return;
    log.info("Interface: no service answers " + std::string(action) + " yet");
  };
  // Has to ask the same two parties as `run`; otherwise an action could be offered that nothing
  // runs, or the reverse.
  services.answers = [this, &delegate](std::string_view action) {
    return routes.answers(action) || delegate.answersMenuAction(action);
  };
  services.projectRows = [this](QWidget* parent, ui::NavigationState& nav) { return routes.projectRows(parent, nav); };
  // The shell is passed as a function because it does not exist yet: it is made from the kit,
  // which in turn needs the actions wired to these dialogs. A pointer taken here would be null for
  // good.
  shortcutDialogs = std::make_unique<ShortcutDialogs>(
      ShortcutDialogs::Services{defaults, [this]() -> InterfaceShell* { return shell.get(); },
                                [this, &delegate](std::optional<ui::ShortcutSlot> slot) {
                                  delegate.refreshStatusPanel();
                                  routes.shortcutsChanged(slot);
                                  NotificationCenter::defaultCenter().post("DorvuShortcutsDidChange");
                                },
                                [this](const ui::Shortcut& s) { return routes.desktopHolds(s); }});
  wireShortcutActions(services.actions, *shortcutDialogs);
  services.actions.activeMode = [this] {
    // Until the dictation answers, the built-in Raw mode, as for a record whose delegate is gone.
    if (auto mode = routes.activeMode()) return *mode;
    const AccentColor c = accentColor(builtInAccent(ai::CleanupMode::Raw));
    // Adding 0.5 before the cut to a byte rounds to the nearest value: a component of 0.5 gives
    // 128.0 and so 128, and 1.0 gives 255.5 and so 255. Components must lie between 0 and 1, or
    // the byte cannot hold the result.
    return ui::ActiveMode{ModeDisplay::of(ModeRef::builtIn(ai::CleanupMode::Raw), {}).name,
                          {},
                          ui::Tint::fixed(ui::Rgba{uint8_t(c.red * 255 + 0.5), uint8_t(c.green * 255 + 0.5),
                                                   uint8_t(c.blue * 255 + 0.5), 255})};
  };
  services.actions.onMicChanged = [&defaults, &delegate](std::optional<std::string> id) {
    // No identifier is the desktop's default input.
    if (id) defaults.put(settings::kSelectedMicID, *id);
    else defaults.remove(settings::kSelectedMicID);
    delegate.refreshStatusPanel();
  };
  // The services are moved away here, so everything in them must be set before this line.
  kit = std::make_unique<ui::Interface>(std::move(services));
  shell = std::make_unique<QtInterfaceShell>(*kit);
  shell->modeMenu = [this] { return routes.modeMenu(); };
  shell->dictationMenu = [this] { return routes.dictationMenu(); };
  shell->openTranscript = [this](const Uuid& id) { routes.openTranscript(id); };
  watchContrast(loop, log);
  watchMotion(loop, log);
}

// Defined here and not in the header, where the types behind the unique_ptr members are only
// declared; deleting them needs their full definitions.
InterfaceParts::~InterfaceParts() = default;

void InterfaceParts::watchMotion(RunLoop& loop, DorvuLogger& log) {
  motion = std::make_unique<platform::dbus::ReducedMotionWatch>(
      [&loop, &log](const platform::dbus::DesktopSettingReading& reading) {
        // A desktop that says nothing keeps its motion.
        const bool reduced = reading.on.value_or(false);
        // The theme is changed from the run loop, not from within the watch's callback. The source
        // is copied because `reading` is a reference that need not last until the posted work
        // runs.
        loop.post([&log, reduced, source = reading.source] {
          ui::Theme::shared().setDesktopReducesMotion(reduced);
          if (!source.empty())
            log.info(std::string("Appearance: reduced motion ") + (reduced ? "on" : "off") + ", from " + source);
        });
      });
}

void InterfaceParts::watchContrast(RunLoop& loop, DorvuLogger& log) {
  // Shared by the callback and the work it posts, both of which run after this function has
  // returned, so a local variable would not do.
  auto told = std::make_shared<bool>(false);
  contrast = std::make_unique<platform::dbus::ContrastWatch>([&loop, &log,
                                                              told](const platform::dbus::ContrastReading& reading) {
    loop.post([&log, told, reading] {
      // An empty reading leaves the theme as it is, unlike the motion watch, which then sets
      // false. The flag is set in both cases: after one reading with a value, a later empty one is
      // not logged either.
      if (reading.on) {
        ui::Theme::shared().setDesktopIncreasesContrast(*reading.on);
        log.info(std::string("Appearance: high contrast ") + (*reading.on ? "on" : "off") + ", from " + reading.source);
      } else if (!*told) {
        // Said once: a desktop without the portal stays without it.
        log.info(
            "Appearance: the desktop gives no high-contrast setting (no desktop portal answered); "
            "surfaces keep their usual borders");
      }
      *told = true;
    });
  });
}

void InterfaceParts::fillPorts(ShellPorts& ports) {
  ports.copyNotes = [this](const TranscriptSummary& notes) { copyNotesToClipboard(notes, defaults); };
  wireDesktopPorts(ports);
  ports.ui = shell.get();
}

void InterfaceParts::closeWindows() {
  // The hook may be unset, so it is tested first.
  if (shell->closeWelcomeGuide) shell->closeWelcomeGuide();
  kit->mainWindow().close();
}

}  // namespace dorvu::app
