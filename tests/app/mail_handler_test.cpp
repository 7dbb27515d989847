/*
 * Runs the lookup of the desktop's mail handler against a shell script in place of xdg-mime and
 * desktop entries written to a temporary folder. Each test first writes the script, whose case
 * table maps a scheme to a desktop id, then passes its path to the lookup. The ids that come back
 * are matched to entry files, and the mail handler is compared with the browsers found the same
 * way.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "app/mail_handler.h"
#include "support/temp_dir.h"

using namespace dorvu;
namespace fs = std::filesystem;

namespace {
// A stand-in for xdg-mime that answers from a table and fails for what it does not know.
fs::path fakeXdgMime(const test::TempDir& dir, const std::string& table) {
  const fs::path script = dir / "xdg-mime";
  // The table's arms come before the catch-all, so a scheme it lacks exits 1. The stream is a
  // temporary, closed at the end of this statement, so the script is complete before it is run.
  std::ofstream(script) << "#!/bin/sh\n[ \"$1 $2\" = \"query default\" ] || exit 2\ncase \"$3\" in\n"
                        << table << "*) exit 1;;\nesac\n";
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

void entry(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}
}  // namespace

TEST(MailHandlerTest, AsksTheDesktopsDefaultsAndFindsTheEntries) {
  test::TempDir dir;
  const fs::path xdg = fakeXdgMime(dir,
                                   "x-scheme-handler/mailto) echo kde-kmail2.desktop;;\n"
                                   "x-scheme-handler/https) echo firefox.desktop;;\n"
                                   "x-scheme-handler/http) echo '../../etc/passwd';;\n");
  const std::vector<fs::path> folders = {dir / "home/applications", dir / "usr/applications"};
  // The dash in kde-kmail2.desktop stands for a subfolder, so the entry lies at
  // kde/kmail2.desktop.
  entry(dir / "usr/applications/kde/kmail2.desktop", "[Desktop Entry]\nName[sv]=KPost\nName=KMail\n");
  entry(dir / "home/applications/firefox.desktop",
        "[Desktop Action new]\nName=New Window\n[Desktop Entry]\nExec=firefox\n");

  EXPECT_EQ(app::defaultHandlerId("mailto", xdg.string()), std::optional<std::string>("kde-kmail2.desktop"));
  // The script exits 0 here, so it is the form of the answer that rules it out.
  EXPECT_FALSE(app::defaultHandlerId("http", xdg.string())) << "an answer that is no desktop id is not followed";
  EXPECT_FALSE(app::defaultHandlerId("ftp", xdg.string())) << "a failing query names nothing";
  EXPECT_FALSE(app::defaultHandlerId("mailto", (dir / "missing").string()));

  const auto found = app::lookUpMailHandlers(folders, xdg.string());
  ASSERT_TRUE(found.mail);
  EXPECT_EQ(found.mail->path, (dir / "usr/applications/kde/kmail2.desktop").string());
  EXPECT_EQ(app::applicationDisplayName(found.mail->path), "KMail");
  ASSERT_EQ(found.browsers.size(), 1u);
  EXPECT_EQ(app::applicationDisplayName(found.browsers[0].path), "firefox") << "no Name in the main group";
  EXPECT_EQ(ui::MailHandlerPolicy::handlerIsBrowser(found.mail, found.browsers), std::optional<bool>(false));
}

TEST(MailHandlerTest, ABrowserAsMailHandlerIsToldApart) {
  test::TempDir dir;
  const fs::path xdg = fakeXdgMime(dir,
                                   "x-scheme-handler/mailto) echo chromium.desktop;;\n"
                                   "x-scheme-handler/https) echo chromium.desktop;;\n");
  // The folder does not exist, yet the handler is still reported and recognised as a browser.
  const auto found = app::lookUpMailHandlers({dir / "none"}, xdg.string());
  ASSERT_TRUE(found.mail);
  EXPECT_EQ(ui::MailHandlerPolicy::handlerIsBrowser(found.mail, found.browsers), std::optional<bool>(true));
  // This overwrites the same script file, so the first table is gone from here on.
  const fs::path silent = fakeXdgMime(dir, "");
  EXPECT_FALSE(app::lookUpMailHandlers({}, silent.string()).mail);
}
