// Which programs open mailto links, read from tables of desktop entries and association files.
#include "platform/mime_apps.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

namespace dorvu::desktop {
namespace {

namespace fs = std::filesystem;
constexpr const char* kMailto = "x-scheme-handler/mailto";

// A desktop made of three folders in a temporary directory. sources() names the user's places
// before the system's, and that order is the precedence the lookups have to follow. Nothing here
// writes the mimeapps.list in the user's applications folder, so each lookup also meets an
// association file that does not exist.
struct Desktop {
  test::TempDir dir;
  fs::path user = dir / "home-apps";   // $XDG_DATA_HOME/applications
  fs::path system = dir / "sys-apps";  // one of $XDG_DATA_DIRS
  fs::path config = dir / "config";    // $XDG_CONFIG_HOME

  Desktop() {
    fs::create_directories(user);
    fs::create_directories(system);
    fs::create_directories(config);
  }
  void entry(const fs::path& folder, const std::string& id, const std::string& body) const {
    // An id may contain a folder, as in "org/kde/kmail2.desktop", and a stream does not create
    // missing folders.
    fs::create_directories((folder / id).parent_path());
    std::ofstream(folder / id) << "[Desktop Entry]\n" << body;
  }
  void app(const fs::path& folder, const std::string& id, const std::string& name, const std::string& types) const {
    // Each program also gets a Swedish name, so a reader that mistook Name[sv] for Name would
    // report "Lokal".
    entry(folder, id,
          "Type=Application\nName=" + name + "\nName[sv]=Lokal\nExec=" + name + " %u\nMimeType=" + types + "\n");
  }
  // Replaces the whole file, so a case has to put all its groups into one call.
  void list(const std::string& text) const { std::ofstream(config / "mimeapps.list") << text; }
  MimeSources sources() const { return {{config / "mimeapps.list", user / "mimeapps.list"}, {user, system}}; }
};

std::vector<std::string> ids(const std::vector<Handler>& handlers) {
  std::vector<std::string> out;
  for (const auto& h : handlers) out.push_back(h.id);
  return out;
}

TEST(MimeAppsTest, TheProgramsThatOpenMailtoFromEntriesAndAssociations) {
  struct Case {
    const char* what;
    std::function<void(const Desktop&)> setUp;
    std::vector<std::string> handlers;
    std::optional<std::string> defaultId;
  };
  const std::vector<Case> cases = {
      {"none", [](const Desktop& d) { d.app(d.system, "gedit.desktop", "Gedit", "text/plain;"); }, {}, std::nullopt},
      {"one, by its MimeType list",
       [](const Desktop& d) {
         d.app(d.system, "thunderbird.desktop", "Thunderbird", "x-scheme-handler/mailto;text/calendar;");
       },
       {"thunderbird.desktop"},
       std::nullopt},
      {"several: the default first, then the added ones, then the entries in id order",
       [](const Desktop& d) {
         d.app(d.system, "thunderbird.desktop", "Thunderbird", "x-scheme-handler/mailto;");
         d.app(d.system, "claws-mail.desktop", "Claws Mail", "x-scheme-handler/mailto;");
         // This entry names no types, so only the added association makes it a handler.
         d.app(d.system, "org.gnome.Evolution.desktop", "Evolution", "");
         // An entry in subfolders has the id "org-kde-kmail2.desktop", with dashes for the
         // slashes. That also decides its place in the order, before "thunderbird.desktop". The
         // default is listed once, although its own entry names the type too.
         d.app(d.user, "org/kde/kmail2.desktop", "KMail", "x-scheme-handler/mailto;");
         d.list(
             "[Added Associations]\nx-scheme-handler/mailto=org.gnome.Evolution.desktop;\n"
             "[Default Applications]\nx-scheme-handler/mailto=claws-mail.desktop\n");
       },
       {"claws-mail.desktop", "org.gnome.Evolution.desktop", "org-kde-kmail2.desktop", "thunderbird.desktop"},
       "claws-mail.desktop"},
      {"a broken one is passed over: a missing entry, a hidden one, one without a command",
       [](const Desktop& d) {
         d.app(d.system, "thunderbird.desktop", "Thunderbird", "x-scheme-handler/mailto;");
         // Hidden=true counts as if the entry had been deleted.
         d.entry(d.system, "hidden.desktop",
                 "Type=Application\nName=H\nExec=h %u\nHidden=true\nMimeType=x-scheme-handler/mailto;\n");
         d.entry(d.system, "noexec.desktop", "Type=Application\nName=N\nMimeType=x-scheme-handler/mailto;\n");
         // It has a command and the type, but only entries of Type=Application are programs.
         d.entry(d.system, "link.desktop", "Type=Link\nName=L\nExec=l %u\nMimeType=x-scheme-handler/mailto;\n");
         // The quote in Exec is never closed, so no command can be made from it.
         d.entry(d.system, "unclosed.desktop",
                 "Type=Application\nName=U\nExec=\"u %u\nMimeType=x-scheme-handler/mailto;\n");
         // The default may be a list, and its first usable entry wins: gone.desktop does not
         // exist, hidden.desktop is hidden, so it is thunderbird.desktop.
         d.list("[Default Applications]\nx-scheme-handler/mailto=gone.desktop;hidden.desktop;thunderbird.desktop;\n");
       },
       {"thunderbird.desktop"},
       "thunderbird.desktop"},
      {"a removed association is left out, also from the entries",
       [](const Desktop& d) {
         d.app(d.system, "thunderbird.desktop", "Thunderbird", "x-scheme-handler/mailto;");
         d.app(d.system, "geary.desktop", "Geary", "x-scheme-handler/mailto;");
         // Geary's own entry still names the type; the removal has to win over it. Thunderbird is
         // the only handler left, yet it does not become the default, since none was set.
         d.list("[Removed Associations]\nx-scheme-handler/mailto=geary.desktop;\n");
       },
       {"thunderbird.desktop"},
       std::nullopt},
      {"a user's entry hides the system's entry of the same id",
       [](const Desktop& d) {
         d.app(d.system, "thunderbird.desktop", "Thunderbird", "x-scheme-handler/mailto;");
         // The user's entry is found first and settles the id, even though it is hidden. Falling
         // through to the system's entry would bring back a program the user has removed.
         d.entry(d.user, "thunderbird.desktop", "Type=Application\nName=Thunderbird\nExec=t\nHidden=true\n");
       },
       {},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Desktop d;
    c.setUp(d);
    EXPECT_EQ(ids(handlersOf(kMailto, d.sources())), c.handlers);
    const auto def = defaultHandlerOf(kMailto, d.sources());
    // Only the ids are compared, so that a missing default and an expected nullopt are equal.
    EXPECT_EQ(def ? std::optional(def->id) : std::nullopt, c.defaultId);
  }
}

TEST(MimeAppsTest, AHandlerIsNamedByItsUnlocalisedName) {
  Desktop d;
  d.app(d.system, "thunderbird.desktop", "Thunderbird Mail", "x-scheme-handler/mailto;");
  // Without a Name the program is called by its id without the ".desktop" ending. "nameless" sorts
  // before "thunderbird", hence the order of the checks below.
  d.entry(d.system, "nameless.desktop", "Type=Application\nExec=n %u\nMimeType=x-scheme-handler/mailto;\n");
  const auto handlers = handlersOf(kMailto, d.sources());
  ASSERT_EQ(handlers.size(), 2u);
  EXPECT_EQ(handlers[0].name, "nameless");
  EXPECT_EQ(handlers[1].name, "Thunderbird Mail");
  EXPECT_EQ(handlers[1].entry, d.system / "thunderbird.desktop");
}

TEST(MimeAppsTest, TheCommandTakesTheLinkAsOneArgument) {
  // The link itself holds percent signs and an ampersand, so a command that expanded or split it a
  // second time would not match.
  const std::string url = "mailto:?subject=A%20%26%20B&body=x";
  struct Case {
    std::string exec;
    std::optional<std::vector<std::string>> argv;
  };
  // %u and %U are replaced by the link, also inside a longer argument. %i, %c and %k vanish
  // without leaving empty arguments, and %% becomes one percent sign. A command with no place for
  // the link gets it as its last argument, as geary and sh show. An open quote, an empty command
  // or a lone % at the end gives no command at all.
  const Case cases[] = {
      {"thunderbird %u", std::vector<std::string>{"thunderbird", url}},
      {"/usr/bin/claws-mail --compose %U", std::vector<std::string>{"/usr/bin/claws-mail", "--compose", url}},
      {"geary --icon %i %c %k", std::vector<std::string>{"geary", "--icon", url}},
      {"\"/opt/My Mail/mail\" --compose=%u", std::vector<std::string>{"/opt/My Mail/mail", "--compose=" + url}},
      {"sh -c \"echo \\\"$1\\\" 100%%\"", std::vector<std::string>{"sh", "-c", "echo \"$1\" 100%", url}},
      {"\"unclosed %u", std::nullopt},
      {"", std::nullopt},
      {"trailing %", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exec);
    EXPECT_EQ(splitExec(c.exec, url), c.argv);
  }
}

}  // namespace
}  // namespace dorvu::desktop
