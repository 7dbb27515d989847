/*
 * Turns the stored choice and the desktop's locale variables into the one language the interface
 * shows, and restarts the program when that has to change. The list from preferredLanguages feeds
 * shownLanguage, which settles on "sv" or "en" by prefix. After a new choice, needsRelaunch
 * compares what a fresh start would show with what is shown now, and startRelaunch spawns the
 * shell that brings the program back.
 */
#include "app/interface_language.h"

#include <cctype>

#include <spawn.h>
#include <unistd.h>

#include <cstdlib>

#include "app/setting_keys.h"
#include "platform/user_defaults.h"

extern char** environ;

namespace dorvu::app::AppLanguage {

InterfaceLanguage current(const UserDefaults& defaults) {
  const std::string v = defaults.get(settings::kInterfaceLanguage);
  // Only the start of the text is compared, so "sv" and "sv_SE" both give Swedish; other text,
  // empty included, falls through to System.
  if (v.rfind("sv", 0) == 0) return InterfaceLanguage::Swedish;
  if (v.rfind("en", 0) == 0) return InterfaceLanguage::English;
  return InterfaceLanguage::System;
}

void save(UserDefaults& defaults, InterfaceLanguage choice) {
  switch (choice) {
    case InterfaceLanguage::Swedish: defaults.put(settings::kInterfaceLanguage, "sv"); break;
    case InterfaceLanguage::English: defaults.put(settings::kInterfaceLanguage, "en"); break;
    case InterfaceLanguage::System: defaults.remove(settings::kInterfaceLanguage); break;
  }
}

std::vector<std::string> desktopLanguages() {
  std::vector<std::string> list;
  // The language alone: "sv_SE.UTF-8" is "sv".
  auto add = [&](std::string code) {
    code = code.substr(0, code.find_first_of("._@"));
    if (!code.empty() && code != "C" && code != "POSIX") list.push_back(code);
  };
  if (const char* language = std::getenv("LANGUAGE"); language && *language) {
    std::string all = language;
    // LANGUAGE is a colon-separated list in order of preference: "sv_SE::de" adds "sv", then "de",
    // as add drops the empty part between the colons.
    for (size_t from = 0;;) {
      const size_t colon = all.find(':', from);
      add(all.substr(from, colon == std::string::npos ? std::string::npos : colon - from));
      if (colon == std::string::npos) break;
      from = colon + 1;
    }
  }
  // As the C library reads the language of messages: the first of these that is set decides.
  if (list.empty())
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
      if (const char* locale = std::getenv(name); locale && *locale) {
        add(locale);
        // Stops at the first variable that is set even when add dropped its value: LC_ALL=C with
        // LANG=sv_SE gives an empty list, not "sv".
        break;
      }
  return list;
}

std::vector<std::string> preferredLanguages(const UserDefaults& defaults) {
  std::vector<std::string> list;
  if (auto chosen = defaults.get(settings::kInterfaceLanguage); !chosen.empty()) list.push_back(chosen);
  for (auto& language : desktopLanguages()) list.push_back(std::move(language));
  return list;
}

std::vector<std::string> systemPreferredLanguages() {
  auto list = desktopLanguages();
  if (list.empty()) list.push_back("en");
  return list;
}

std::string shownLanguage(const std::vector<std::string>& preferred) {
  // The interface has Swedish and English texts: the first language of the list that is one of
  // them is shown, English when none is.
  for (const auto& l : preferred) {
    if (l.rfind("sv", 0) == 0) return "sv";
    if (l.rfind("en", 0) == 0) return "en";
  }
  return "en";
}

std::vector<std::string> preferredLocalizations(const std::vector<std::string>& preferred) {
  // Swedish and English share no language family, so a list picks exactly one of them.
  return {shownLanguage(preferred)};
}

std::string launchLanguageLine(const std::vector<std::string>& preferred) {
  const auto localizations = preferredLocalizations(preferred);
  std::string list = "[";
  for (size_t i = 0; i < localizations.size(); ++i) list += (i ? ", \"" : "\"") + localizations[i] + "\"";
  list += "]";
  return "AppLanguage: showing " + localizations.front() + " at launch, preferred " + list;
}

std::string restartAnswerLine(bool restartNow) {
  return std::string("AppLanguage: restart question answered ") + (restartNow ? "restart (1000)" : "later (1001)");
}

bool needsRelaunch(InterfaceLanguage choice, const std::string& shown,
                   const std::vector<std::string>& systemLanguages) {
  std::string target = "en";
  if (choice == InterfaceLanguage::Swedish) {
    target = "sv";
  } else if (choice == InterfaceLanguage::System) {
    // Keeps to the order rule of shownLanguage: ["de", "sv", "en"] gives "sv", since "de" is
    // passed over.
    for (const auto& l : systemLanguages) {
      if (l.rfind("sv", 0) == 0) {
        target = "sv";
        break;
      }
      if (l.rfind("en", 0) == 0) break;
    }
  }
  return target != shown;
}

std::vector<std::string> relaunchCommand(pid_t pid, const std::string& program) {
  // kill -0 sends no signal and only tests for the process, so the loop polls every 0.2 seconds
  // until it is gone; exec then puts the program in the shell's place.
  return {"/bin/sh", "-c", "while kill -0 " + std::to_string(pid) + " 2>/dev/null; do sleep 0.2; done; exec \"$0\"",
          program};
}

bool startRelaunch(pid_t pid, const std::string& program) {
  auto command = relaunchCommand(pid, program);
  std::vector<char*> argv;
  // argv points into the strings of command, which must stay alive and unchanged until posix_spawn
  // returns.
  for (auto& a : command) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  // posix_spawn returns an error number, 0 for success. That covers starting the shell, not the
  // program it starts later.
  return posix_spawn(&child, "/bin/sh", nullptr, nullptr, argv.data(), environ) == 0;
}

}  // namespace dorvu::app::AppLanguage
