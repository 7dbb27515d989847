#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>

#include "app/interface_language.h"
#include "platform/user_defaults.h"
#include "support/temp_dir.h"

using namespace dorvu;
using namespace dorvu::app;
using dorvu::test::TempDir;

TEST(InterfaceLanguageTest, RelaunchNeededOnlyWhenTheShownLanguageChanges) {
  using L = InterfaceLanguage;
  struct Case {
    L choice;
    std::string shown;
    std::vector<std::string> system;
    bool relaunch;
  };
  const std::vector<Case> cases = {
      {L::Swedish, "sv", {"en"}, false},
      {L::Swedish, "en", {"sv"}, true},
      {L::English, "en", {"sv"}, false},
      {L::System, "en", {"de", "sv-SE", "en"}, true},
      {L::System, "sv", {"de", "en-GB", "sv"}, true},
      {L::System, "en", {"fr"}, false},
      {L::System, "sv", {}, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(AppLanguage::needsRelaunch(c.choice, c.shown, c.system), c.relaunch)
        << int(c.choice) << " " << c.shown << " " << (c.system.empty() ? "" : c.system[0]);

  TempDir dir;
  UserDefaults defaults(dir / "s.json", dir / "m.json");
  EXPECT_EQ(AppLanguage::current(defaults), L::System);
  // A stored language is read by its beginning; one the interface does not have is the system's.
  for (const auto& [stored, read] :
       {std::pair{"sv-SE", L::Swedish}, {"en_GB", L::English}, {"de", L::System}, {"", L::System}}) {
    defaults.set("interfaceLanguage", std::string(stored));
    EXPECT_EQ(AppLanguage::current(defaults), read) << stored;
  }
  AppLanguage::save(defaults, L::Swedish);
  EXPECT_EQ(AppLanguage::current(defaults), L::Swedish);
  AppLanguage::save(defaults, L::System);
  EXPECT_FALSE(defaults.contains("interfaceLanguage"));
}

// The interface is shown in Swedish or English only. A desktop in another language shows English,
// so following the desktop there asks for no restart, before one or after it.
TEST(InterfaceLanguageTest, ADesktopInAnotherLanguageShowsEnglishAndAsksForNoRestart) {
  using L = InterfaceLanguage;
  struct Case {
    std::vector<std::string> preferred;  // the setting's choice first, then the desktop's list
    std::string shown;
  };
  const std::vector<Case> cases = {
      {{"de-DE"}, "en"},       {{"fr", "sv-SE"}, "sv"}, {{"nb-NO", "en-GB", "sv"}, "en"},
      {{"sv", "de-DE"}, "sv"}, {{"en", "sv-SE"}, "en"}, {{}, "en"},
  };
  for (const auto& c : cases) {
    const std::string shown = AppLanguage::shownLanguage(c.preferred);
    EXPECT_EQ(shown, c.shown) << (c.preferred.empty() ? "" : c.preferred[0]);
  }
  // German desktop: following it shows English, which is what runs.
  const std::vector<std::string> german{"de-DE", "de"};
  EXPECT_FALSE(AppLanguage::needsRelaunch(L::System, AppLanguage::shownLanguage(german), german));
  // Swedish chosen on it: one restart, after which Swedish is shown and nothing more is asked.
  EXPECT_TRUE(AppLanguage::needsRelaunch(L::Swedish, AppLanguage::shownLanguage(german), german));
  std::vector<std::string> afterRestart{"sv"};
  afterRestart.insert(afterRestart.end(), german.begin(), german.end());
  EXPECT_FALSE(AppLanguage::needsRelaunch(L::Swedish, AppLanguage::shownLanguage(afterRestart), german));
}

// The launch names the localisation the preferred languages picked, not the languages themselves.
TEST(InterfaceLanguageTest, TheLaunchLineNamesThePickedLocalisation) {
  struct Case {
    std::vector<std::string> preferred;
    std::string line;
  };
  const std::vector<Case> cases = {
      {{"sv", "de-DE", "sv-SE", "en"}, "AppLanguage: showing sv at launch, preferred [\"sv\"]"},
      {{"de-DE", "en-GB", "sv"}, "AppLanguage: showing en at launch, preferred [\"en\"]"},
      {{"fr"}, "AppLanguage: showing en at launch, preferred [\"en\"]"},
      {{}, "AppLanguage: showing en at launch, preferred [\"en\"]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.preferred.empty() ? "nothing preferred" : c.preferred[0]);
    EXPECT_EQ(AppLanguage::launchLanguageLine(c.preferred), c.line);
    EXPECT_EQ(AppLanguage::preferredLocalizations(c.preferred).front(), AppLanguage::shownLanguage(c.preferred));
  }
}

TEST(InterfaceLanguageTest, TheRestartAnswerIsLoggedWithItsNumber) {
  EXPECT_EQ(AppLanguage::restartAnswerLine(true), "AppLanguage: restart question answered restart (1000)");
  EXPECT_EQ(AppLanguage::restartAnswerLine(false), "AppLanguage: restart question answered later (1001)");
}

TEST(InterfaceLanguageTest, RelaunchStartsTheProgramAgainOnceTheOldOneHasEnded) {
  TempDir dir;
  // A program path with blanks and shell syntax: it must arrive as one path, run as nothing else.
  const auto folder = dir / "my apps; touch injected $(touch injected2)";
  std::filesystem::create_directories(folder);
  const auto program = folder / "dorvu";
  const auto marker = dir / "relaunched";
  std::ofstream(program) << "#!/bin/sh\necho again > '" << marker.string() << "'\n";
  ::chmod(program.c_str(), 0700);

  const pid_t old = ::fork();
  if (old == 0) {
    ::usleep(300'000);
    ::_exit(0);
  }
  const auto command = AppLanguage::relaunchCommand(old, program.string());
  EXPECT_EQ(command.back(), program.string());
  EXPECT_EQ(command[2].find(program.string()), std::string::npos) << "the path is never part of the script";
  ASSERT_TRUE(AppLanguage::startRelaunch(old, program.string()));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(std::filesystem::exists(marker)) << "not while the old process runs";
  int status = 0;
  ::waitpid(old, &status, 0);
  for (int i = 0; i < 50 && !std::filesystem::exists(marker); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(std::filesystem::exists(marker));
  EXPECT_FALSE(std::filesystem::exists("injected"));
  EXPECT_FALSE(std::filesystem::exists("injected2"));
  EXPECT_FALSE(std::filesystem::exists(folder / "injected"));
}

// The desktop's languages are read as the C library reads the language of its messages:
// $LANGUAGE's list, else the first of $LC_ALL, $LC_MESSAGES and $LANG that is set; each by its
// language alone.
TEST(InterfaceLanguageTest, TheDesktopsLanguagesComeFromItsVariablesInTheirOrder) {
  struct Case {
    const char *language, *lcAll, *lcMessages, *lang;
    std::vector<std::string> languages;
  };
  const std::vector<Case> cases = {
      {"sv:en_GB", "de_DE.UTF-8", nullptr, "fr_FR.UTF-8", {"sv", "en"}},
      {"", "de_DE.UTF-8", "sv_SE.UTF-8", "fr_FR.UTF-8", {"de"}},
      {nullptr, nullptr, "sv_SE.UTF-8", "en_US.UTF-8", {"sv"}},
      {nullptr, "", "", "sv_SE.UTF-8", {"sv"}},
      {nullptr, nullptr, nullptr, "nb_NO.UTF-8@euro", {"nb"}},
      // A C locale names no language, and the variables after it are not read.
      {nullptr, "C", nullptr, "sv_SE.UTF-8", {}},
      {nullptr, nullptr, nullptr, "POSIX", {}},
      {nullptr, nullptr, nullptr, nullptr, {}},
  };
  const char* names[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  std::vector<std::optional<std::string>> saved;
  for (const char* name : names)
    saved.push_back(std::getenv(name) ? std::optional<std::string>(std::getenv(name)) : std::nullopt);
  for (const Case& c : cases) {
    const char* values[] = {c.language, c.lcAll, c.lcMessages, c.lang};
    for (int i = 0; i < 4; ++i) values[i] ? ::setenv(names[i], values[i], 1) : ::unsetenv(names[i]);
    SCOPED_TRACE(std::string(c.language ? c.language : "-") + " " + (c.lcAll ? c.lcAll : "-") + " " +
                 (c.lcMessages ? c.lcMessages : "-") + " " + (c.lang ? c.lang : "-"));
    EXPECT_EQ(AppLanguage::desktopLanguages(), c.languages);
  }
  for (int i = 0; i < 4; ++i) saved[i] ? ::setenv(names[i], saved[i]->c_str(), 1) : ::unsetenv(names[i]);
}

// The interface follows the stored choice before the desktop, and the desktop without one.
TEST(InterfaceLanguageTest, TheChoiceComesBeforeTheDesktopsLanguages) {
  TempDir dir;
  UserDefaults defaults(dir / "s.json", dir / "m.json");
  const char* saved = std::getenv("LANGUAGE");
  const std::string before = saved ? saved : "";
  ::setenv("LANGUAGE", "sv_SE", 1);
  EXPECT_EQ(AppLanguage::shownLanguage(AppLanguage::preferredLanguages(defaults)), "sv");
  AppLanguage::save(defaults, InterfaceLanguage::English);
  EXPECT_EQ(AppLanguage::preferredLanguages(defaults), (std::vector<std::string>{"en", "sv"}));
  EXPECT_EQ(AppLanguage::shownLanguage(AppLanguage::preferredLanguages(defaults)), "en");
  saved ? ::setenv("LANGUAGE", before.c_str(), 1) : ::unsetenv("LANGUAGE");
}
