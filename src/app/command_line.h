#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dorvu::app {

// The one-shot commands the program answers instead of starting the application, in the order
// they are looked for. `Version`, `Help` and `Dictate` are ours and come after the rest.
enum class Command {
  SelfCheck,
  AutoModeProbe,
  RewriteProbe,
  LocalSummary,
  RenderMeetingViews,
  RenderSubtitleReview,
  NotesRequest,
  NotesCheck,
  EmailCheck,
  EmailRequest,
  FactGuard,
  Diarize,
  ModeRequests,
  MicProbe,
  MeetingProbe,
  Version,
  Help,
  Dictate,
};

// One switch of the command line: how it is found, what its usage line says after "usage: dorvu"
// and what --help says of it. The one table of them drives the dispatch, the usage lines and the
// help, so the three cannot drift apart.
struct CommandSwitch {
  std::string_view name;
  Command command;
  int fixedArguments;          // -1: applies wherever it stands and reads its own arguments
  std::string_view arguments;  // what follows the switch, as the usage line and --help show it
  std::string_view summary;    // what it does, for --help
  std::string_view details;    // further lines of --help (options), each ending in a line feed
};
std::span<const CommandSwitch> commandSwitches();
const CommandSwitch& commandSwitch(Command command);

// Switches of the running application (developer hooks), not commands: main passes over them.
struct ApplicationSwitch {
  std::string_view name;
  bool takesValue;
  std::string_view arguments;
  std::string_view summary;
};
std::span<const ApplicationSwitch> applicationSwitches();

// "usage: dorvu --switch <arguments>" and a line feed.
std::string usageLine(Command command);
// The whole --help text; the three folders are named at its end.
std::string helpText(const std::filesystem::path& data, const std::filesystem::path& settings,
                     const std::filesystem::path& logs);

struct CommandChoice {
  Command command;
  std::string name;                     // the switch as written
  std::vector<std::string> positional;  // the fixed arguments after it (possibly none)
};

// `argv` is the whole command line, the program path included. The first switch that applies
// wins wherever it stands; a switch lacking its fixed arguments is passed over as if it were not
// there. Nothing means the application starts.
std::optional<CommandChoice> chooseCommand(const std::vector<std::string>& argv);
// The command line the application starts with when no command applies: cut before a switch
// that was passed over for lacking its arguments, whose elements are neither options nor files.
std::vector<std::string> applicationArguments(const std::vector<std::string>& argv);

// The renderers and the probes switch the application log off before anything else.
bool silencesLog(Command command);

// Named options: the element right after the first occurrence, anywhere on the line.
std::optional<std::string> optionValue(const std::vector<std::string>& argv, const std::string& name);
// A decimal number from the whole element; anything else counts as absent.
std::optional<double> numberOption(const std::vector<std::string>& argv, const std::string& name);
// "--attendees" split at every comma; empty pieces kept, nothing trimmed.
std::vector<std::string> attendees(const std::vector<std::string>& argv);

struct DiarizeOptions {
  std::filesystem::path audio;
  std::filesystem::path output;
  std::filesystem::path models;  // "dorvu-diarize-models" in the temporary folder by default
  std::optional<double> threshold, fa, fb;
  bool squeeze = true;
};
DiarizeOptions diarizeOptions(const std::vector<std::string>& argv, const CommandChoice& choice);

// Relative paths are taken against the current folder.
std::filesystem::path absolutePath(const std::string& text);

}  // namespace dorvu::app
