#pragma once

#include <filesystem>
#include <string>

namespace dorvu::app {

// The desktop entry that makes Dorvu the handler of dorvu:// links and of the media files it
// imports, installed for this user only.
namespace DesktopEntry {

constexpr const char* kFileName = "dorvu.desktop";

// The program path as one Exec argument: quoted, with the characters the desktop-entry format
// reserves escaped, so that no path can add an argument or a field code.
std::string execArgument(const std::string& program);
std::string contents(const std::string& program);

// Writes "<dataHome>/applications/dorvu.desktop" when it differs, and names it the default
// handler of x-scheme-handler/dorvu in "<configHome>/mimeapps.list" unless the user chose
// another. False when a file could not be written.
bool install(const std::string& program, const std::filesystem::path& dataHome,
             const std::filesystem::path& configHome);

// Adds "x-scheme-handler/dorvu=dorvu.desktop" under [Default Applications] of a mimeapps.list
// text, keeping every other line; unchanged when the scheme already has a handler.
std::string withSchemeHandler(const std::string& mimeapps);

}  // namespace DesktopEntry

}  // namespace dorvu::app
