#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// Quitting applications by voice: which running applications the spoken names denote. Closing
// is always polite (the application's windows are asked to close, so anything unsaved is still
// asked about); nothing is ever killed.
namespace dorvu::AppQuitter {

struct App {
  std::string name;
  std::string bundleID;  // the desktop-entry id on this system
  std::vector<std::string> otherNames;
  bool operator==(const App&) const = default;
};

// This program and the file manager are never quit by voice.
const std::set<std::string>& neverQuit();

// The form names are compared in: case and diacritics folded, the words joined by single blanks
// ("Visual-Studio  Code" is "visual studio code").
std::string nameKey(std::string_view text);

// The text split into names at "och", "og", "and", commas and ampersands; each name must denote
// exactly one running application: the one whose name it is, else the one whose name it begins or
// ends with as whole words. None when any name denotes none or several.
std::optional<std::vector<App>> apps(std::string_view spoken, const std::vector<App>& running);

// "Mail", "Mail and Notes", "Mail, Notes and Music".
std::string appNameList(const std::vector<std::string>& names);

}  // namespace dorvu::AppQuitter
