/*
 * Registers the program to start at login by writing or removing one XDG desktop entry, and finds
 * the place where the user can see such entries. The entry file is the only record of the state:
 * nothing is cached, so each status query reads the file again. LoginItem wraps that service for
 * the interface. It posts the blocking file work to one executor, checks there that a change
 * really took hold, and posts the answer to the other executor. A generation counter, touched only
 * on the main side, lets refresh and setEnabled drop answers that a later setEnabled has outdated.
 */
#include "ui/main/login_item.h"

#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/atomic_file.h"
#include "platform/interface_text.h"
#include "platform/user_defaults.h"
#include "ui/setting_keys.h"

namespace dorvu::ui {

AutostartLoginItem::AutostartLoginItem(std::filesystem::path entry, std::string exec)
    : m_entry(std::move(entry)), m_exec(std::move(exec)) {}

std::filesystem::path AutostartLoginItem::defaultEntry() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::filesystem::path base;
  // An empty XDG_CONFIG_HOME counts as unset, so the path falls back to ".config" under HOME.
  if (config && *config) base = config;
  else if (const char* home = std::getenv("HOME")) base = std::filesystem::path(home) / ".config";
  return base / "autostart" / "app.dorvu.Dorvu.desktop";
}

// A missing or unreadable file is Off. Lines are compared whole, and one disabling line is enough
// whatever the others say.
LoginItemState AutostartLoginItem::status() {
  std::ifstream in(m_entry);
  if (!in) return LoginItemState::Off;
  std::string line;
  while (std::getline(in, line)) {
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return LoginItemState::Off;
  }
  return LoginItemState::On;
}

namespace {

// The program as one argument of a desktop entry's Exec key: quoted when it holds a reserved
// character, with the escapes the quoting and the string value each ask for, and "%" doubled so
// it is not read as a field code. A path with a space would otherwise start another program.
std::string execArgument(std::string_view program) {
  constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
  const bool quote = program.find_first_of(reserved) != std::string_view::npos;
  std::string argument;
  for (char c : program) {
    // First layer, the quoting: a backslash goes before the four characters that stay special
    // inside double quotes.
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) argument += '\\';
    argument += c;
  }
  if (quote) argument = '"' + argument + '"';
  // Second layer, the string value, applied after the quoting so that its backslashes are doubled
  // too. The path /opt/My $App becomes "/opt/My \$App" in the first layer and "/opt/My \\$App"
  // here; a literal backslash ends up as four.
  std::string value;
  for (char c : argument) {
    switch (c) {
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      case '%': value += "%%"; break;
      default: value += c;
    }
  }
  return value;
}

}  // namespace

// Replaces whatever entry is there, so registering again also turns on one that was hidden or
// disabled.
std::optional<std::string> AutostartLoginItem::registerItem() {
  std::error_code ec;
  std::filesystem::create_directories(m_entry.parent_path(), ec);
  if (ec) return i18n("Could not make the autostart folder: %1", ec.message());
  std::ostringstream text;
  text << "[Desktop Entry]\nType=Application\nName=Dorvu\nExec=" << execArgument(m_exec)
       << "\nIcon=dorvu\nX-GNOME-Autostart-enabled=true\n";
  auto written = writeFileAtomically(m_entry, text.str());
  if (!written) return written.error().message;
  return std::nullopt;
}

std::optional<std::string> AutostartLoginItem::unregisterItem() {
  std::error_code ec;
  // Removing an entry that does not exist sets no error, so unregistering twice still succeeds.
  std::filesystem::remove(m_entry, ec);
  if (ec) return i18n("Could not remove the autostart entry: %1", ec.message());
  return std::nullopt;
}

namespace {

bool sameWord(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The cast matters: tolower is undefined for negative values, which a plain char can
           // hold for non-ASCII bytes.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

LoginItemsSettings loginItemsSettings(std::string_view currentDesktop,
                                      const std::function<bool(const std::string&)>& installed,
                                      const std::filesystem::path& autostartFolder) {
  // Each desktop's own page of startup programs, in the order its versions name it.
  struct Tool {
    std::string_view desktop;
    std::vector<std::string> command;
  };
  // The first element of a command is the program that is looked up; the rest are its arguments.
  // Where a desktop has several rows, the first installed one wins.
  static const std::vector<Tool> tools = {
      {"KDE", {"systemsettings", "kcm_autostart"}},
      {"KDE", {"systemsettings5", "autostart"}},
      {"XFCE", {"xfce4-session-settings"}},
      {"MATE", {"mate-session-properties"}},
      {"X-Cinnamon", {"cinnamon-settings", "startup"}},
      {"Cinnamon", {"cinnamon-settings", "startup"}},
      {"LXQt", {"lxqt-config-session"}},
      {"GNOME", {"gnome-session-properties"}},
      {"GNOME", {"gnome-tweaks"}},
      {"Unity", {"gnome-session-properties"}},
      {"Budgie", {"gnome-session-properties"}},
  };
  std::vector<std::string_view> names;
  // "ubuntu:GNOME" gives "ubuntu" and "GNOME"; empty parts are skipped. The names are views into
  // currentDesktop and are used only within this call.
  for (size_t start = 0; start <= currentDesktop.size();) {
    const size_t colon = std::min(currentDesktop.find(':', start), currentDesktop.size());
    if (colon > start) names.push_back(currentDesktop.substr(start, colon - start));
    start = colon + 1;
  }
  // The desktop's own order of names comes before the table's order: a later name is tried only
  // when no tool of the earlier ones is installed.
  for (const auto name : names)
    for (const auto& tool : tools)
      if (sameWord(name, tool.desktop) && installed && installed(tool.command.front())) return {tool.command, {}};
  return {{}, autostartFolder};
}

std::optional<std::string> openLoginItemsSettings() {
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  const auto settings = loginItemsSettings(
      desktop ? desktop : "",
      [](const std::string& program) {
        return !QStandardPaths::findExecutable(QString::fromStdString(program)).isEmpty();
      },
      AutostartLoginItem::defaultEntry().parent_path());
  if (!settings.command.empty()) {
    QStringList arguments;
    for (size_t i = 1; i < settings.command.size(); ++i) arguments << QString::fromStdString(settings.command[i]);
    if (QProcess::startDetached(QString::fromStdString(settings.command.front()), arguments))
      return settings.command.front();
  }
  std::error_code ec;
  // The folder is empty when a command was chosen but did not start, so the default one is worked
  // out again here.
  const std::filesystem::path folder =
      settings.folder.empty() ? AutostartLoginItem::defaultEntry().parent_path() : settings.folder;
  std::filesystem::create_directories(folder, ec);
  if (QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())))) return folder.string();
  return std::nullopt;
}

LoginItem::LoginItem(LoginItemService& service, Executor& work, Executor& main, std::chrono::milliseconds recheck)
    : m_service(service), m_work(work), m_main(main), m_recheck(recheck) {}

// Runs on the work executor, since it may sleep. The state read back decides, not the call's own
// result: an error is reported only if the wanted state is still not reached after the second
// look. NeedsApproval counts as reached when turning on, but not when turning off.
std::pair<LoginItemState, std::optional<std::string>> LoginItem::apply(bool wanted) {
  std::optional<std::string> candidate = wanted ? m_service.registerItem() : m_service.unregisterItem();
  auto reached = [wanted](LoginItemState s) { return wanted ? s != LoginItemState::Off : s == LoginItemState::Off; };
  LoginItemState state = m_service.status();
  if (reached(state)) return {state, std::nullopt};
  // Gives the desktop time to settle before the second look; work queued behind this waits as
  // well.
  std::this_thread::sleep_for(m_recheck);
  state = m_service.status();
  if (reached(state)) return {state, std::nullopt};
  if (candidate) return {state, candidate};
  return {state, state == LoginItemState::Off ? i18n("The desktop kept the login item off")
                                              : i18n("The desktop kept the login item on")};
}

void LoginItem::refresh(std::function<void(LoginItemState)> completion) {
  // Reads the counter without raising it: a refresh never cancels another answer, but a later
  // setEnabled cancels this one.
  int generation = m_generation;
  m_work.post([this, generation, completion = std::move(completion)] {
    LoginItemState state = m_service.status();
    m_main.post([this, generation, state, completion] {
      if (m_generation == generation && completion) completion(state);
    });
  });
}

void LoginItem::setEnabled(bool enabled, Completion completion) {
  // Raised before posting, so of several quick toggles only the last one answers, though each
  // change is still carried out in order.
  int generation = ++m_generation;
  m_work.post([this, enabled, generation, completion = std::move(completion)] {
    auto [state, message] = apply(enabled);
    m_main.post([this, generation, state, message, completion] {
      if (m_generation == generation && completion) completion(state, message);
    });
  });
}

// The defaults are held by reference through both posted steps and must outlive them.
void LoginItem::adoptLegacySetting(UserDefaults& defaults, Completion completion) {
  if (!defaults.contains(settings::kLaunchAtLogin)) return;
  const bool wanted = defaults.get(settings::kLaunchAtLogin);
  m_work.post([this, wanted, &defaults, completion = std::move(completion)] {
    LoginItemState status = m_service.status();
    std::pair<LoginItemState, std::optional<std::string>> result;
    if (status == LoginItemState::On || status == LoginItemState::NeedsApproval) {
      // A state that already matches the old setting is left alone, so an entry awaiting approval
      // is not registered again.
      result = wanted ? std::pair{status, std::optional<std::string>{}} : apply(false);
    } else {
      result = wanted ? apply(true) : std::pair{LoginItemState::Off, std::optional<std::string>{}};
    }
    m_main.post([result, &defaults, completion] {
      // The old setting goes only after success; after a failure it stays, and the next call tries
      // again.
      if (!result.second) defaults.remove(settings::kLaunchAtLogin);
      if (completion) completion(result.first, result.second);
    });
  });
}

}  // namespace dorvu::ui
