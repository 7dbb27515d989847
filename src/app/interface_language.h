#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace dorvu {
class UserDefaults;
}

namespace dorvu::app {

// The interface language: Swedish, English, or the system's. It is read once at start (setting
// "interfaceLanguage"), so a change shows after a relaunch.
enum class InterfaceLanguage { System, Swedish, English };

namespace AppLanguage {

InterfaceLanguage current(const UserDefaults& defaults);
void save(UserDefaults& defaults, InterfaceLanguage choice);
// The languages the desktop names in $LANGUAGE, else the first of $LC_ALL, $LC_MESSAGES and $LANG
// that is set; none for an unset, C or POSIX locale. The program never changes these variables, so
// a later reading, and every program it starts, sees the desktop's own.
std::vector<std::string> desktopLanguages();
// The interface's languages in order: the choice stored in the settings, then the desktop's.
std::vector<std::string> preferredLanguages(const UserDefaults& defaults);
// The desktop's languages; ["en"] when it names none.
std::vector<std::string> systemPreferredLanguages();
// The language the interface shows for a list of preferred languages: "sv" or "en".
std::string shownLanguage(const std::vector<std::string>& preferred);
// The interface's own localisations that a list of preferred languages picks, best first; the
// first is the one shown.
std::vector<std::string> preferredLocalizations(const std::vector<std::string>& preferred);
// The launch's log line: the language shown and the localisations picked.
std::string launchLanguageLine(const std::vector<std::string>& preferred);
// Whether the language the choice gives differs from the one shown.
bool needsRelaunch(InterfaceLanguage choice, const std::string& shown, const std::vector<std::string>& systemLanguages);
// The log line of the answer to the restart question, with the answer's number as the desktop
// question's buttons are counted (1000 for "Restart Now", 1001 for "Later").
std::string restartAnswerLine(bool restartNow);

// The relaunch: a shell that waits for `pid` to end, then starts the program again. The
// program's path is the script's $0, never part of the script text.
std::vector<std::string> relaunchCommand(pid_t pid, const std::string& program);
// Starts it without waiting; false when it could not be started.
bool startRelaunch(pid_t pid, const std::string& program);

}  // namespace AppLanguage

}  // namespace dorvu::app
