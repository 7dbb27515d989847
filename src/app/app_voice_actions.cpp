/*
 * Carries out voice actions on an X11 desktop. A hit comes from the dispatch after a dictation or
 * from the command palette, and both meet in handleVoiceActionHit, which adds a dictated reminder,
 * asks the Spotify controller, or hands the action to the runner; the result then goes to the
 * outcomes object. The runner reaches the desktop through DesktopWorkspace, whose window queries
 * each open an X connection of their own and whose launches are detached child processes. Listing
 * and quitting applications both rely on the id appIdOf makes from a window's class. Answers may
 * arrive after the object is gone, so late callbacks check m_alive first.
 */
#include "app/app_voice_actions.h"

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>
#include <variant>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "engines/model_locations.h"
#include "platform/desktop_apps.h"
#include "modes/installed_apps.h"
#include "platform/focus/app_ids.h"
#include "platform/focus/window_identity.h"
#include "platform/interface_text.h"
#include "platform/mpris/music_control.h"
#include "platform/reminders/reminder_service.h"
#include "platform/setting_keys.h"
#include "platform/unicode_text.h"
#include "platform/user_defaults.h"
#include "storage/notes_store.h"
#include "storage/setting_keys.h"
#include "storage/stats_store.h"
#include "storage/voice_action_store.h"
#include "text/reminder_time_parser.h"
#include "voiceactions/reminder_intent.h"
#include "voiceactions/spoken_notes.h"

// Handed to the children, so a started program gets the same display, session bus and locale
// settings as this process.
extern char** environ;

namespace dorvu::app {

namespace {

// Starts a helper program without a shell, so no spoken or stored text is ever read as a
// command line; a thread of its own reaps it, so it leaves no zombie behind.
void spawnDetached(const std::vector<std::string>& argv) {
  // The pointers borrow from argv, which outlives the spawn call. argv must hold at least the
  // program's name, since args[0] is what is looked up in PATH.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp returns an error number instead of -1. On failure there is no child to wait for,
  // and the caller is not told.
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return;
  // The pid is captured by value because the detached thread outlives this call.
  std::thread([pid] {
    int status = 0;
    waitpid(pid, &status, 0);
  }).detach();
}

// Falls back to the bundle id itself when no desktop id is known for it, so the list is never
// empty.
std::vector<std::string> desktopIdsOf(const std::string& bundleID) {
  auto ids = focus::desktopIdsForBundleId(bundleID);
  if (ids.empty()) ids.push_back(bundleID);
  return ids;
}

// The first candidate id with a desktop entry wins, so the order of desktopIdsOf matters. The
// suffix is added just where it is missing: "firefox" and "firefox.desktop" both look for
// "firefox.desktop".
std::optional<std::filesystem::path> entryOf(const std::string& bundleID) {
  const auto folders = desktop::applicationFolders();
  for (const auto& id : desktopIdsOf(bundleID))
    if (auto p = desktop::desktopEntryPath(id.ends_with(".desktop") ? id : id + ".desktop", folders)) return p;
  return std::nullopt;
}

// Closes the connection on every way out of a method. `d` is null when no X server can be reached,
// so callers test it first. Inside this namespace the name hides Xlib's own type, which is
// therefore written ::Display.
struct Display {
  ::Display* d = XOpenDisplay(nullptr);
  ~Display() {
    if (d) XCloseDisplay(d);
  }
};

// Reads the list of managed windows that the window manager keeps on the root window; empty when
// the property is absent or unreadable.
std::vector<Window> clientWindows(::Display* d) {
  std::vector<Window> out;
  const Atom list = XInternAtom(d, "_NET_CLIENT_LIST", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // The length is counted in 32-bit units, so at most 4096 windows are read.
  if (XGetWindowProperty(d, DefaultRootWindow(d), list, 0, 4096, False, XA_WINDOW, &type, &format, &count, &after,
                         &data) == Success &&
      data && format == 32) {
    // Xlib hands back format 32 items as C longs, 8 bytes each on 64-bit Linux, so reading them as
    // 32-bit integers would split each window id in two.
    const auto* windows = reinterpret_cast<const unsigned long*>(data);
    out.assign(windows, windows + count);
  }
  // Outside the condition above, since Xlib may have allocated a buffer even when the format was
  // not the expected one.
  if (data) XFree(data);
  return out;
}

// The window's class as the desktop id it names, and its instance name.
std::optional<std::pair<std::string, std::string>> classOf(::Display* d, Window w) {
  XClassHint hint{};
  if (!XGetClassHint(d, w, &hint)) return std::nullopt;
  // Either string may be null, and both belong to Xlib: they are copied here, then freed.
  std::pair<std::string, std::string> out{hint.res_class ? hint.res_class : "", hint.res_name ? hint.res_name : ""};
  if (hint.res_class) XFree(hint.res_class);
  if (hint.res_name) XFree(hint.res_name);
  return out;
}

// None when the property is missing, empty or not of type UTF8_STRING. The length of 256 is in
// 32-bit units, so up to 1024 bytes are read.
std::optional<std::string> gtkApplicationId(::Display* d, Window w) {
  const Atom name = XInternAtom(d, "_GTK_APPLICATION_ID", False);
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<std::string> id;
  if (XGetWindowProperty(d, w, name, 0, 256, False, utf8, &type, &format, &count, &after, &data) == Success && data &&
      format == 8 && count > 0)
    id = std::string(reinterpret_cast<const char*>(data), count);
  if (data) XFree(data);
  return id;
}

// A class with a known bundle id gives that id; an unknown one gives itself in lower case, so
// "Foo" becomes "foo". runningApps hands out these ids and quit compares against them, so both
// must keep using this function.
std::string appIdOf(const std::string& windowClass) {
  if (auto bundle = focus::bundleIdForDesktopId(windowClass)) return *bundle;
  const std::string id = unicode::lowercased(windowClass);
  // Our own windows (the main window, the pill) are never among the apps to quit.
  return id == "dorvu" ? "app.dorvu.app" : id;
}

// Seconds since the Unix epoch, with the fraction kept.
double nowSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

bool spotifyInstalled() {
  const auto folders = desktop::applicationFolders();
  return desktop::desktopEntryPath("spotify.desktop", folders) ||
         desktop::desktopEntryPath("com.spotify.Client.desktop", folders);
}

bool DesktopWorkspace::hasApplication(const std::string& bundleID) const { return entryOf(bundleID).has_value(); }

void DesktopWorkspace::openApplication(const std::string& bundleID) {
  // gtk-launch takes the entry's name without its suffix, and stem() drops just the last one:
  // "com.spotify.Client.desktop" gives "com.spotify.Client". Without an entry nothing is started.
  if (auto entry = entryOf(bundleID)) spawnDetached({"gtk-launch", entry->stem().string()});
}

void DesktopWorkspace::openLink(const std::string& link) { spawnDetached({"xdg-open", link}); }

bool DesktopWorkspace::canOpenScheme(const std::string& scheme) const {
  // No program of this desktop runs the other platform's Shortcuts.
  return scheme != "shortcuts" && !scheme.empty();
}

// Built from open windows, so a program without one is not listed, and one with several windows
// appears once.
std::vector<AppQuitter::App> DesktopWorkspace::runningApps() const {
  Display x;
  std::vector<AppQuitter::App> out;
  if (!x.d) return out;
  std::set<std::string> seen;
  for (Window w : clientWindows(x.d)) {
    const auto cls = classOf(x.d, w);
    if (!cls || cls->first.empty()) continue;
    const std::string id = appIdOf(cls->first);
    // insert reports false for an id seen before, which skips an application's second and later
    // windows.
    if (AppQuitter::neverQuit().count(id) || !seen.insert(id).second) continue;
    // The window class stands in when there is no entry or it has no Name. When the entry gives
    // another name, the class is kept in otherNames, so the application can still be found by it.
    std::string name = cls->first;
    if (auto entry = entryOf(id))
      if (auto n = desktop::desktopEntryValue(*entry, "Name")) name = *n;
    AppQuitter::App app{name, id, {}};
    if (cls->first != name) app.otherNames.push_back(cls->first);
    out.push_back(std::move(app));
  }
  return out;
}

// Returns how many windows were asked to close, not how many closed: three matching windows give 3
// even if one stays open over an unsaved document. Zero means no display or no matching window.
int DesktopWorkspace::quit(const std::string& bundleID) {
  Display x;
  if (!x.d) return 0;
  const Atom close = XInternAtom(x.d, "_NET_CLOSE_WINDOW", False);
  int asked = 0;
  for (Window w : clientWindows(x.d)) {
    const auto cls = classOf(x.d, w);
    if (!cls || appIdOf(cls->first) != bundleID) continue;
    XEvent e{};
    // The request goes to the root window, with the two substructure masks, so that the window
    // manager receives it; the window field names the one to close.
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = close;
    e.xclient.format = 32;
    e.xclient.data.l[0] = CurrentTime;
    e.xclient.data.l[1] = 2;  // from a pager or similar: the user's own request
    XSendEvent(x.d, DefaultRootWindow(x.d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    ++asked;
  }
  XFlush(x.d);
  return asked;
}

// None without a display, an active window or a readable class, and also when the active window is
// Dorvu's own.
std::optional<std::string> DesktopWorkspace::frontmostAppName() const {
  Display x;
  if (!x.d) return std::nullopt;
  const Atom active = XInternAtom(x.d, "_NET_ACTIVE_WINDOW", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<std::string> name;
  if (XGetWindowProperty(x.d, DefaultRootWindow(x.d), active, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                         &data) == Success &&
      data && count == 1) {
    const Window w = Window(*reinterpret_cast<const unsigned long*>(data));
    if (auto cls = classOf(x.d, w); cls && appIdOf(cls->first) != "app.dorvu.app") {
      focus::WindowIdentity identity;
      identity.windowClass = cls->first;
      identity.instance = cls->second;
      identity.gtkApplicationId = gtkApplicationId(x.d, w);
      name = programName(identity, focus::desktopEntryDirs());
    }
  }
  if (data) XFree(data);
  return name;
}

std::optional<std::string> programName(const focus::WindowIdentity& window,
                                       const std::vector<std::filesystem::path>& entryDirs) {
  const auto id = focus::desktopIdFor(window, entryDirs);
  if (!id || *id == InstalledApps::kOwnApp) return std::nullopt;
  return StatsStore::appName(*id);
}

// The members are built from m_d, since `deps` has been moved from by then; m_d must stay declared
// before them. The stores are asked for through callbacks at each use, so they may be made after
// this object.
AppVoiceActions::AppVoiceActions(Deps deps)
    : m_d(std::move(deps)),
      m_notes(std::make_unique<SpokenNotes>(
          SpokenNotes::Deps{[this] { return m_d.notes ? m_d.notes() : nullptr; },
                            [this] {
                              if (m_d.openPage) m_d.openPage("notes");
                            },
                            [this](const DorvuNote& note) { m_lastNoteID = note.id.str(); }, m_d.log})),
      m_outcomes(std::make_unique<VoiceActionOutcomes>(m_d.outcomes)),
      m_dispatch(
          {[this] {
             auto* store = m_d.store ? m_d.store() : nullptr;
             // Without a store there are no actions to match.
             return store ? store->runnableActions() : std::vector<VoiceAction>{};
           },
           [this] { return dictationLanguage(); }, [this] { return m_workspace.runningApps(); },
           [this](const VoiceActionMatcher::Hit& hit, const std::string& text) { handleVoiceActionHit(hit, text); },
           nowSeconds, [] { return Calendar::current(); }, m_d.log}) {
  // Without a main executor m_spotify stays null, and a command for Spotify alone is answered as
  // if it were not installed.
  if (m_d.main)
    m_spotify = std::make_unique<SpotifyController>(
        [this] {
          // A closed Spotify is started through its desktop entry when a command means to play.
          mpris::SpotifyLaunch launch;
          // True means that the start was asked for, not that the player is already running.
          launch.launch = [this] {
            if (!m_workspace.hasApplication("com.spotify.client")) return false;
            m_workspace.openApplication("com.spotify.client");
            return true;
          };
          launch.log = m_d.log;
          return mpris::spotifyMusicControl(std::move(launch));
        },
        *m_d.main, [] { return spotifyInstalled(); });
}

AppVoiceActions::~AppVoiceActions() = default;

bool AppVoiceActions::tryVoiceAction(const std::string& text) { return m_dispatch.tryVoiceAction(text); }

// The language the words were said in: a model that hears only one language decides it.
std::string AppVoiceActions::dictationLanguage() const { return engines::dictationLanguage(m_d.defaults); }

void AppVoiceActions::runFromPalette(const std::string& actionID, bool idle) {
  if (!idle) {
    if (m_d.toast) m_d.toast(i18nc("Pill message", "Finish the current dictation first"), std::nullopt, 2);
    return;
  }
  auto* store = m_d.store ? m_d.store() : nullptr;
  // An id that does not parse ends the run silently, while a well-formed one no longer in the
  // store is logged below.
  const auto id = Uuid::parse(actionID);
  if (!store || !id) return;
  for (const auto& action : store->actions())
    if (action.id == *id) return handleVoiceActionHit({action, action.phrase, 1, std::nullopt, std::nullopt}, {});
  if (m_d.log) m_d.log(LogLevel::Info, "Command palette: the voice action " + actionID + " is gone");
}

// `text` is the whole dictation and is empty for a palette run, which therefore leaves the
// clipboard alone. Each of the three routes marks the action as used when there is a store.
void AppVoiceActions::handleVoiceActionHit(const VoiceActionMatcher::Hit& hit, const std::optional<std::string>& text) {
  auto* store = m_d.store ? m_d.store() : nullptr;
  const double now = nowSeconds();
  // Usage times are stored on VoiceAction's reference scale, while the reminder parser and the
  // runner take Unix seconds; the two must not be swapped.
  const double referenceNow = VoiceAction::referenceSeconds(std::chrono::system_clock::now());
  const auto targets = hit.action.typedTargets();
  const std::string fired =
      "Voice action '" + hit.matchedPhrase + "' fired (\u00D7" + std::to_string(hit.repetitions) + ") \u2014 ";
  const std::string language = dictationLanguage();
  // True just for an action with that single target. One with Spotify and a reminder fails both
  // tests and goes to the runner whole.
  auto only = [&targets](VoiceActionTarget::Kind kind) { return targets.size() == 1 && targets.front().kind == kind; };

  if (hit.slotText && only(VoiceActionTarget::Kind::Reminder)) {
    // The matched phrase may have taken a linking word that the time parser needs, so the words
    // are restored before parsing.
    const std::string words = ReminderIntent::restoringLinkWord(*hit.slotText, hit.matchedPhrase);
    const std::string code = ReminderIntent::language(hit.matchedPhrase, hit.action.allPhrases(), language);
    const auto result = text::ReminderTimeParser::parse(words, code, now, Calendar::current());
    if (store) store->markUsed(hit.action.id, referenceNow);
    m_outcomes->addDictatedReminder(result, text.value_or(*hit.slotText));
    if (m_d.log) m_d.log(LogLevel::Info, fired + "adding a reminder");
    return;
  }

  // The words that a target only reads are kept on the clipboard, so nothing said is lost; a
  // note said with its words keeps them in the note.
  if (text && !(hit.slotText && only(VoiceActionTarget::Kind::DorvuNote)) && m_d.putOnClipboard)
    m_d.putOnClipboard(*text);
  // Cleared before the run, because the notes callback fills it during one; a leftover id would
  // tie this run's undo to an earlier note.
  m_lastNoteID.reset();
  std::weak_ptr<bool> alive = m_alive;
  // A command said to Spotify alone answers with what it did and what plays now, or that there is
  // no Spotify to do it.
  if (only(VoiceActionTarget::Kind::Spotify)) {
    if (store) store->markUsed(hit.action.id, referenceNow);
    // Copied, since `targets` is local and the answer may come after this method has returned.
    const SpotifyCommand command = targets.front().spotify;
    m_outcomes->commandSent();
    // Through the outcomes' toast, so the answer carries its symbol and a failure its tint.
    auto show = [this](const SpotifyToast& t) {
      if (m_d.outcomes.toast) m_d.outcomes.toast({t.title, t.message, t.symbol, t.warning, t.seconds, {}});
    };
    // The failure is made here and takes the same route to the toast as a real answer, without
    // asking the player.
    if (!m_spotify || !m_spotify->isInstalled()) {
      show(spotifyToast(command,
                        {VoiceActionRunner::SpotifyFailure{VoiceActionRunner::SpotifyFailure::kNotInstalled}, {}},
                        hit.action.displayPhrase()));
      if (m_d.log) m_d.log(LogLevel::Info, fired + "Spotify");
      return;
    }
    m_spotify->ask(command,
                   [this, alive, command, show, label = hit.action.displayPhrase()](const SpotifyAnswer& answer) {
                     // `show` and m_outcomes both need this object, so the check comes before
                     // either is used.
                     if (!alive.lock()) return;
                     show(spotifyToast(command, answer, label));
                     m_outcomes->commandAnswered(!answer.failure);
                   });
    if (m_d.log) m_d.log(LogLevel::Info, fired + "Spotify");
    return;
  }

  // The reminder service and the Spotify hook may be null here.
  VoiceActionRunner::Context context{m_workspace,
                                     *m_notes,
                                     m_d.reminders ? m_d.reminders() : nullptr,
                                     m_spotify ? m_spotify->runnerHook() : nullptr,
                                     Calendar::current(),
                                     language,
                                     m_d.log};
  // The summary covers what is known when run returns; later failures come through the callback,
  // guarded like the Spotify answer.
  const auto summary = VoiceActionRunner::run(hit.action, hit.slotText, hit.matchedPhrase, now,
                                              m_d.defaults.get(settings::kLocalModeEnabled), context,
                                              [this, alive](VoiceActionRunner::AsyncFailure failure) {
                                                if (alive.lock()) m_outcomes->showVoiceActionFailure(failure);
                                              });
  if (store) store->markUsed(hit.action.id, referenceNow);
  // A single target is named by what it does, several by the action's phrase.
  const std::string label = targets.size() == 1 ? targets.front().summary() : hit.action.displayPhrase();
  m_outcomes->runFinished(summary, m_lastNoteID, targets.size(), label, fired);
}

}  // namespace dorvu::app
