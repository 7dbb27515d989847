#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace dorvu::app {

// The one-shot commands the program answers instead of starting the application, in the order
// they are looked for. `Version` and `Help` are ours and come after the rest.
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
};

struct CommandChoice {
  Command command;
  std::string name;                      // the switch as written
  std::vector<std::string> positional;   // the fixed arguments after it (possibly none)
  // The switch stands without its fixed arguments: a usage error (status 64) saying `usage`.
  bool missingArguments = false;
  std::string usage;
};

// `argv` is the whole command line, the program path included. The first switch that applies
// wins wherever it stands; a switch lacking its fixed arguments is passed over for a later one,
// and chosen with `missingArguments` when no other applies. Nothing means the application starts.
std::optional<CommandChoice> chooseCommand(const std::vector<std::string>& argv);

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
