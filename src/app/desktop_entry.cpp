/*
 * Builds the text of a desktop entry and of a mimeapps.list default, and writes both under the
 * given data and config directories. install() drives the rest: contents() puts the escaped
 * program path into the entry, withSchemeHandler() edits the old list text, and each result is
 * compared with what is on disk so that an unchanged file is not rewritten. The text functions
 * touch no files and keep no state.
 */
#include "app/desktop_entry.h"

#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/atomic_file.h"

namespace dorvu::app::DesktopEntry {

namespace fs = std::filesystem;

namespace {
constexpr const char* kMediaTypes =
    "x-scheme-handler/dorvu;audio/wav;audio/x-wav;audio/mpeg;audio/mp4;audio/x-m4a;audio/aac;"
    "audio/flac;audio/ogg;audio/webm;video/mp4;video/quicktime;video/webm;video/x-matroska;";

// A file that cannot be opened gives nullopt and an empty one gives an empty string, so install()
// can tell a missing entry from any text.
std::optional<std::string> readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}
}  // namespace

std::string execArgument(const std::string& program) {
  // Inside the quotes `"`, `` ` ``, `$` and `\` take a backslash; then the value as a whole
  // doubles every backslash, and `%` is doubled so it is no field code.
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  // This pass runs over the finished quoted text, so the backslashes added above are doubled too:
  // $ becomes \$ and then \\$, and one backslash in the path ends up as four.
  for (char c : quoted) {
    if (c == '\\') out += "\\\\";
    else if (c == '%') out += "%%";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

std::string contents(const std::string& program) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Dorvu\n"
         "Comment=Dictation and transcription on this machine\n"
         // The desktop's menus show the comment in the language of the desktop.
         "Comment[sv]=Diktering och transkribering på den här datorn\n"
         "Exec=" +
         execArgument(program) +
         " %U\n"
         "Icon=dorvu\n"
         "Terminal=false\n"
         "Categories=AudioVideo;Audio;Utility;\n"
         "MimeType=" +
         std::string(kMediaTypes) +
         "\n"
         "StartupNotify=false\n";
}

std::string withSchemeHandler(const std::string& mimeapps) {
  std::vector<std::string> lines;
  std::istringstream in(mimeapps);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const std::string key = "x-scheme-handler/dorvu=";
  int section = -1;
  bool inDefaults = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (!l.empty() && l[0] == '[') {
      inDefaults = l == "[Default Applications]";
      if (inDefaults) section = int(i);
      continue;
    }
    // A line for the scheme wins whatever it names, and the input goes back byte for byte, so
    // install() sees no difference and skips the write.
    if (inDefaults && l.rfind(key, 0) == 0) return mimeapps;
  }
  const std::string entry = key + kFileName;
  if (section < 0) {
    if (!lines.empty() && !lines.back().empty()) lines.push_back("");
    lines.push_back("[Default Applications]");
    lines.push_back(entry);
  } else {
    // With the heading at index 3 the entry lands at index 4, ahead of the section's other lines.
    lines.insert(lines.begin() + section + 1, entry);
  }
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

bool install(const std::string& program, const fs::path& dataHome, const fs::path& configHome) {
  std::error_code ec;
  const fs::path entry = dataHome / "applications" / kFileName;
  const std::string text = contents(program);
  bool ok = true;
  if (readText(entry) != text) {
    fs::create_directories(entry.parent_path(), ec);
    ok = bool(writeFileAtomically(entry, text));
  }
  const fs::path mimeapps = configHome / "mimeapps.list";
  const std::string before = readText(mimeapps).value_or("");
  const std::string after = withSchemeHandler(before);
  if (after != before) {
    fs::create_directories(configHome, ec);
    // The write stands before "&& ok" so that it runs even when the entry failed, while that
    // earlier failure still makes the result false.
    ok = bool(writeFileAtomically(mimeapps, after)) && ok;
  }
  return ok;
}

}  // namespace dorvu::app::DesktopEntry
