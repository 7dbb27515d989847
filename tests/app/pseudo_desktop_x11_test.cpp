// The running program in the pseudo-localised interface, as a screen reader reads it: on a private
// desktop (Xvfb, openbox, a tray, a session bus with its accessibility bus, a sound server) `dorvu`
// starts from a fresh home with Svenska chosen and the test catalogue of scripts/pseudo-catalogue
// in place of the Swedish one (DORVU_CATALOGUES), in which every text that goes through the
// catalogue reads "⟦…⟧". A new user's way through the program is walked: the welcome guide step by
// step, every page of the main window (the sidebar by its arrow keys), Settings' sections, the
// command palette, the status panel the tray opens, the example meeting and the question its
// removal asks, answered with Cancel. Every accessible name and description the accessibility bus
// carries is read; a text outside the brackets that is not kept as it is in every language
// (support/unwrapped_texts.h) or the example meeting's own words never reached the catalogue.
#include <gtest/gtest.h>

#include <atspi/atspi.h>

#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <span>

#include <nlohmann/json.hpp>

#include "support/kept_tables.h"
#include "support/temp_dir.h"
#include "support/unwrapped_texts.h"
#include "ui/main/navigation.h"

// Last: it brings the X11 headers, whose macros clash with names in ours.
#include "dictation/desktop_session.h"

#include <X11/Xutil.h>

#ifndef DORVU_PSEUDO_CATALOGUE_FOLDER
#define DORVU_PSEUDO_CATALOGUE_FOLDER ""
#endif

namespace dorvu::dictation::test {
namespace {

namespace fs = std::filesystem;
namespace pseudo = dorvu::test::pseudo;
using dorvu::test::ShownText;

// The text as the walk finds it on the bus: the catalogue's "⟦text⟧", or the text itself while it
// is not yet marked (the walk goes on, and lists it).
bool reads(const std::string& name, std::string_view english) {
  return name == english || name == std::string(pseudo::kOpen) + std::string(english) + std::string(pseudo::kClose);
}

std::string owned(gchar* s) {
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

bool hasState(AtspiAccessible* node, AtspiStateType state) {
  AtspiStateSet* states = atspi_accessible_get_state_set(node);
  const bool has = states && atspi_state_set_contains(states, state);
  if (states) g_object_unref(states);
  return has;
}

// The program's application object on the bus, or null; the caller unrefs it.
AtspiAccessible* application(pid_t pid) {
  AtspiAccessible* desktop = atspi_get_desktop(0);
  if (!desktop) return nullptr;
  AtspiAccessible* found = nullptr;
  const int apps = atspi_accessible_get_child_count(desktop, nullptr);
  for (int i = 0; i < apps && !found; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
    if (!app) continue;
    if (atspi_accessible_get_process_id(app, nullptr) == guint(pid)) {
      atspi_accessible_clear_cache(app);
      found = app;
    } else {
      g_object_unref(app);
    }
  }
  g_object_unref(desktop);
  return found;
}

// Walks what the program shows, depth first; `visit` answers false to stop the walk.
void walk(pid_t pid, const std::function<bool(AtspiAccessible*, const std::vector<std::string>& path)>& visit) {
  AtspiAccessible* app = application(pid);
  if (!app) return;
  int visited = 0;
  bool stopped = false;
  std::vector<std::string> path;
  std::function<void(AtspiAccessible*, int)> down = [&](AtspiAccessible* node, int depth) {
    if (stopped || depth > 50 || ++visited > 30000) return;
    // A closed menu of the menu bar still holds its items, as a screen reader reads them.
    const bool inMenuBar = std::find(path.begin(), path.end(), "menu bar") != path.end();
    if (depth > 0 && !inMenuBar && !hasState(node, ATSPI_STATE_SHOWING)) return;
    path.push_back(owned(atspi_accessible_get_role_name(node, nullptr)));
    if (!visit(node, path)) {
      stopped = true;
      path.pop_back();
      return;
    }
    const int count = atspi_accessible_get_child_count(node, nullptr);
    for (int i = 0; i < count && !stopped; ++i)
      if (AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr)) {
        down(child, depth + 1);
        g_object_unref(child);
      }
    path.pop_back();
  };
  down(app, 0);
  g_object_unref(app);
}

// The first shown object of `role` (any when empty) whose name reads `english`; the caller unrefs.
AtspiAccessible* find(pid_t pid, std::string_view english, std::string_view role = {}) {
  AtspiAccessible* found = nullptr;
  walk(pid, [&](AtspiAccessible* node, const std::vector<std::string>& path) {
    if ((role.empty() || path.back() == role) && reads(owned(atspi_accessible_get_name(node, nullptr)), english)) {
      found = node;
      g_object_ref(found);
      return false;
    }
    return true;
  });
  return found;
}

AtspiAccessible* waitForNode(pid_t pid, std::string_view english, std::string_view role = {}, int ms = 30000) {
  const auto found = waitUntil<AtspiAccessible*>(
      [&]() -> std::optional<AtspiAccessible*> {
        if (AtspiAccessible* n = find(pid, english, role)) return n;
        return std::nullopt;
      },
      ms);
  return found ? *found : nullptr;
}

bool press(AtspiAccessible* node) {
  AtspiAction* action = atspi_accessible_get_action_iface(node);
  if (!action) return false;
  // An action that opens a modal question answers once the question is gone: the press counts as
  // made, and the caller waits for what it opens.
  atspi_set_timeout(2000, -1);
  atspi_action_do_action(action, 0, nullptr);
  atspi_set_timeout(800, 15000);  // the library's own defaults
  g_object_unref(action);
  return true;
}

bool focus(AtspiAccessible* node) {
  AtspiComponent* c = atspi_accessible_get_component_iface(node);
  if (!c) return false;
  const bool done = atspi_component_grab_focus(c, nullptr);
  g_object_unref(c);
  return done;
}

// The windows the program shows now, by role and name.
std::set<std::string> windows(pid_t pid) {
  std::set<std::string> names;
  AtspiAccessible* app = application(pid);
  if (!app) return names;
  const int count = atspi_accessible_get_child_count(app, nullptr);
  for (int i = 0; i < count; ++i)
    if (AtspiAccessible* w = atspi_accessible_get_child_at_index(app, i, nullptr)) {
      if (hasState(w, ATSPI_STATE_SHOWING))
        names.insert(owned(atspi_accessible_get_role_name(w, nullptr)) + " " +
                     owned(atspi_accessible_get_name(w, nullptr)));
      g_object_unref(w);
    }
  g_object_unref(app);
  return names;
}

// Every name and description the program's shown objects carry, with where they stand.
std::vector<ShownText> texts(pid_t pid, const std::string& origin) {
  std::vector<ShownText> out;
  walk(pid, [&](AtspiAccessible* node, const std::vector<std::string>& path) {
    std::string where = origin + ":";
    for (size_t i = 1; i < path.size(); ++i) where += (i == 1 ? " " : "/") + path[i];
    const std::string name = owned(atspi_accessible_get_name(node, nullptr));
    const std::string description = owned(atspi_accessible_get_description(node, nullptr));
    if (!pseudo::trimmed(name).empty()) out.push_back({where + " name", name});
    if (!pseudo::trimmed(description).empty() && description != name)
      out.push_back({where + " description", description});
    return true;
  });
  return out;
}

// How many pop-ups (menus) the program shows: its mapped windows that the window manager does not
// manage.
int popups(Display* x) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &n)) return 0;
  int count = 0;
  for (unsigned i = 0; i < n; ++i) {
    XWindowAttributes a{};
    if (XGetWindowAttributes(x, children[i], &a) && a.map_state == IsViewable && a.override_redirect &&
        windowClass(x, children[i]) == "Dorvu")
      ++count;
  }
  if (children) XFree(children);
  return count;
}

void addStrings(pseudo::UnwrappedTexts& check, const nlohmann::json& j) {
  if (j.is_string()) check.addUserTextShownInPieces(j.get<std::string>());
  else if (j.is_array() || j.is_object())
    for (const auto& item : j) addStrings(check, item);
}

class PseudoLocalisedProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* p : {"Xvfb", "openbox", "dbus-daemon", "pulseaudio", "trayer"})
      if (std::system((std::string("command -v ") + p + " >/dev/null").c_str()) != 0)
        GTEST_SKIP() << p << " is not installed (scripts/setup installs it)";
    ASSERT_TRUE(fs::exists(fs::path(DORVU_PSEUDO_CATALOGUE_FOLDER) / "sv" / "LC_MESSAGES" / "dorvu.mo"))
        << "no pseudo catalogue (the PseudoCatalogue test writes it: scripts/pseudo-catalogue)";
    session = std::make_unique<DesktopSession>();
    ASSERT_TRUE(session->ready()) << "the private desktop did not start";
    x = XOpenDisplay(session->display().c_str());
    ASSERT_TRUE(x);
    ASSERT_TRUE(session->openTray()) << "the tray did not start";
    atspi_init();

    // A new user's home: Svenska chosen, a dictation language and a way of starting it already
    // set, so that the guide lets each step go on; no model to download (offline).
    const fs::path data = home / ".local" / "share" / "Dorvu";
    for (const auto& folder : {home, data, home / ".config" / "Dorvu", home / "run"}) {
      fs::create_directories(folder);
      fs::permissions(folder, fs::perms::owner_all);
    }
    std::ofstream(data / "keyring-backend") << "file";
    const nlohmann::json settings{
        {"interfaceLanguage", "sv"},
        {"whisperLanguage", "sv"},
        {"holdFnEnabled", false},
        {"soundsEnabled", false},
        {"debugModelBaseURL", "http://127.0.0.1:" + std::to_string(closedPort()) + "/models"}};
    std::ofstream(home / ".config" / "Dorvu" / "settings.json") << settings.dump();

    pseudo::addKeptTables(check);
    pseudo::addReleaseNotes(check, DORVU_SHARE);
    // The example meeting's texts are fixed samples, kept as they are.
    std::ifstream example(fs::path(DORVU_SHARE) / "Examples" / "example-meeting.json");
    const auto meeting = nlohmann::json::parse(example, nullptr, false);
    ASSERT_FALSE(meeting.is_discarded()) << "the example meeting is not beside the program";
    addStrings(check, meeting);
  }

  void TearDown() override {
    if (app.pid > 0) {
      ::kill(app.pid, SIGTERM);
      ::waitpid(app.pid, nullptr, 0);
    }
    if (x) XCloseDisplay(x);
    session.reset();
  }

  std::string log() const { return slurp(home / ".local" / "state" / "Dorvu" / "Logs" / "dorvu.log"); }

  void read(const std::string& origin) {
    for (auto& t : texts(app.pid, origin)) {
      // One text at one place is listed once, under the first walk that met it.
      const std::string place = t.where.substr(t.where.find(':'));
      if (seen.insert({place, t.text}).second) shown.push_back(std::move(t));
    }
  }

  std::unique_ptr<DesktopSession> session;
  Display* x = nullptr;
  dorvu::test::TempDir dir;
  fs::path home = dir / "home";
  Child app;
  pseudo::UnwrappedTexts check;
  std::vector<ShownText> shown;
  std::set<std::pair<std::string, std::string>> seen;
};

TEST_F(PseudoLocalisedProgram, EveryTextAScreenReaderReadsWentThroughTheCatalogue) {
  std::vector<std::string> env{"HOME=" + home.string(), "XDG_RUNTIME_DIR=" + (home / "run").string(),
                               "XDG_CONFIG_HOME=" + (home / ".config").string(),
                               "XDG_DATA_HOME=" + (home / ".local" / "share").string(),
                               "XDG_STATE_HOME=" + (home / ".local" / "state").string(),
                               "DORVU_ROOT=", "DORVU_TEST_HOST=", "DORVU_CATALOGUES=" DORVU_PSEUDO_CATALOGUE_FOLDER,
                               // A desktop without Swedish: the choice alone gives the catalogue.
                               "LANGUAGE=", "LC_ALL=", "LC_MESSAGES=", "LANG=en_US.UTF-8"};
  for (auto& e : session->env()) env.push_back(e);
  app = dorvu::test::spawn({DORVU_BINARY}, env);

  // The welcome guide, step by step to its end: its progress names the step shown.
  constexpr int kSteps = 8;
  for (int step = 1; step <= kSteps; ++step) {
    const std::string progress = "Step " + std::to_string(step) + " of " + std::to_string(kSteps);
    AtspiAccessible* at = waitForNode(app.pid, progress, {}, step == 1 ? 60000 : 30000);
    ASSERT_TRUE(at) << "the welcome guide did not show step " << step << "\n" << log();
    g_object_unref(at);
    read("welcome guide, step " + std::to_string(step));
    AtspiAccessible* next = find(app.pid, step == kSteps ? "Get Started" : "Continue", "push button");
    ASSERT_TRUE(next) << "the guide's step " << step << " has no way forward\n" << log();
    const bool enabled = waitUntil<bool>(
                             [&]() -> std::optional<bool> {
                               return hasState(next, ATSPI_STATE_SENSITIVE) ? std::optional(true) : std::nullopt;
                             },
                             30000)
                             .has_value();
    if (enabled) press(next);
    g_object_unref(next);
    ASSERT_TRUE(enabled) << "the guide's step " << step << " does not let the user go on\n" << log();
  }

  // The main window opens on Home; the arrow keys walk its sidebar.
  AtspiAccessible* row = waitForNode(app.pid, ui::title(ui::SidebarItem::Home), "push button");
  ASSERT_TRUE(row) << "the main window did not open on Home\n" << log();
  ASSERT_TRUE(focus(row));
  g_object_unref(row);
  read("page home");
  auto walkSidebar = [&](std::span<const ui::SidebarItem> items) {
    for (size_t i = 1; i < items.size(); ++i) {
      pressKeys(x, {XK_Down});
      const std::string title(ui::title(items[i]));
      const auto selected = waitUntil<bool>(
          [&]() -> std::optional<bool> {
            AtspiAccessible* r = find(app.pid, title, "push button");
            const bool is = r && hasState(r, ATSPI_STATE_SELECTED);
            if (r) g_object_unref(r);
            return is ? std::optional(true) : std::nullopt;
          },
          20000);
      ASSERT_TRUE(selected) << "the Down key did not reach " << title << "\n" << log();
      read("page " + std::string(ui::rawValue(items[i])));
    }
  };
  walkSidebar(ui::pageItems());

  // Settings, from its row, and its sections by the arrow keys.
  AtspiAccessible* settingsRow = waitForNode(app.pid, ui::title(ui::SidebarItem::Settings), "push button");
  ASSERT_TRUE(settingsRow) << "the sidebar has no Settings row\n" << log();
  press(settingsRow);
  g_object_unref(settingsRow);
  AtspiAccessible* general = waitForNode(app.pid, ui::title(ui::SidebarItem::General), "push button");
  ASSERT_TRUE(general) << "Settings did not open on General\n" << log();
  ASSERT_TRUE(focus(general));
  g_object_unref(general);
  read("settings general");
  walkSidebar(ui::settingsItems());
  pressKeys(x, {XK_Escape});

  // The command palette, by its keys.
  const auto before = windows(app.pid);
  pressKeys(x, {XK_Super_L, XK_k});
  const auto palette = waitUntil<bool>(
      [&]() -> std::optional<bool> { return windows(app.pid) != before ? std::optional(true) : std::nullopt; }, 20000);
  EXPECT_TRUE(palette) << "Super+K opened no palette\n" << log();
  read("command palette");
  pressKeys(x, {XK_Escape});

  // The status panel, from the tray.
  const auto icon = waitUntil<Box>([&] { return trayIcon(x); }, 30000);
  ASSERT_TRUE(icon) << "the program's icon is not in the tray\n" << log();
  const auto beforePanel = windows(app.pid);
  click(x, *icon, 3);
  const auto panel = waitUntil<bool>(
      [&]() -> std::optional<bool> { return windows(app.pid) != beforePanel ? std::optional(true) : std::nullopt; },
      20000);
  EXPECT_TRUE(panel) << "the tray opened no status panel\n" << log();
  read("status panel");
  pressKeys(x, {XK_Escape});

  // The example meeting, and the question its deletion asks, answered with Cancel.
  AtspiAccessible* meetings = waitForNode(app.pid, ui::title(ui::SidebarItem::Transcribe), "push button");
  ASSERT_TRUE(meetings) << "the sidebar has no Meetings row\n" << log();
  press(meetings);
  g_object_unref(meetings);
  AtspiAccessible* example = waitForNode(app.pid, "Try an Example Meeting");
  ASSERT_TRUE(example) << "the Meetings page offers no example\n" << log();
  press(example);
  g_object_unref(example);
  AtspiAccessible* removal = waitForNode(app.pid, "Remove Example");
  ASSERT_TRUE(removal) << "the example meeting did not open\n" << log();
  g_object_unref(removal);
  read("example meeting");
  AtspiAccessible* more = waitForNode(app.pid, "More", "push button");
  ASSERT_TRUE(more) << "the example meeting has no More menu\n" << log();
  // The menu is a pop-up, which the bus does not list under the program: the keys choose in it,
  // as they do for a screen reader's user. Its last item deletes.
  const int shownBefore = popups(x);
  press(more);
  g_object_unref(more);
  ASSERT_TRUE(waitUntil<bool>(
      [&]() -> std::optional<bool> { return popups(x) > shownBefore ? std::optional(true) : std::nullopt; }, 20000))
      << "the More menu did not open\n"
      << log();
  pressKeys(x, {XK_Up});
  pressKeys(x, {XK_Return});
  AtspiAccessible* cancel = waitForNode(app.pid, "Cancel", "push button");
  ASSERT_TRUE(cancel) << "deleting the example asked nothing\n" << log();
  read("question");
  press(cancel);
  g_object_unref(cancel);

  ::kill(app.pid, SIGTERM);
  ::waitpid(app.pid, nullptr, 0);
  app.pid = -1;

  ASSERT_GT(shown.size(), 100u) << "the walk read almost nothing";
  const auto found = pseudo::unwrappedOf(check, shown);
  pseudo::keep("program", found);
  if (pseudo::onlyListing()) std::cout << found.size() << " texts not from the catalogue:\n" << pseudo::listing(found);
  else EXPECT_TRUE(found.empty()) << found.size() << " texts not from the catalogue:\n" << pseudo::listing(found);
}

}  // namespace
}  // namespace dorvu::dictation::test
