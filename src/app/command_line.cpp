#include "app/command_line.h"

#include <algorithm>
#include <array>

#include "audio/probe_options.h"

namespace dorvu::app {

namespace fs = std::filesystem;

namespace {

struct Row {
  const char* name;
  Command command;
  int fixedArguments;  // -1: applies wherever it stands and finds its own arguments
  const char* arguments = "";  // what follows it, for the usage line
};

constexpr std::array<Row, 17> kRows{{
    {"--self-check", Command::SelfCheck, -1},
    {"--auto-mode-probe", Command::AutoModeProbe, -1},
    {"--rewrite-probe", Command::RewriteProbe, -1},
    {"--local-summary", Command::LocalSummary, -1},
    {"--render-meeting-views", Command::RenderMeetingViews, 1, "<folder>"},
    {"--render-subtitle-review", Command::RenderSubtitleReview, 1, "<folder>"},
    {"--notes-request", Command::NotesRequest, 2, "<text file> <out.json>"},
    {"--notes-check", Command::NotesCheck, 2, "<text file> <notes file>"},
    {"--email-check", Command::EmailCheck, 3, "<text file> <mail file> <language>"},
    {"--email-request", Command::EmailRequest, 2, "<text file> <out.json> [--lang L] [--attendees A,B]"},
    {"--factguard", Command::FactGuard, 3, "<source> <generated> <language> [--write-in L]"},
    {"--diarize", Command::Diarize, 2, "<audio> <out.json> [--models DIR] [--threshold T] [--no-squeeze]"},
    {"--mode-requests", Command::ModeRequests, 2, "<modes.json> <folder>"},
    {"--mic-probe", Command::MicProbe, -1},
    {"--meeting-probe", Command::MeetingProbe, -1},
    {"--version", Command::Version, -1},
    {"--help", Command::Help, -1},
}};

}  // namespace

std::optional<CommandChoice> chooseCommand(const std::vector<std::string>& argv) {
  std::optional<CommandChoice> lacking;
  for (const Row& row : kRows) {
    auto it = std::find(argv.begin(), argv.end(), row.name);
    if (row.command == Command::Help && it == argv.end())
      it = std::find(argv.begin(), argv.end(), "-h");
    if (it == argv.end()) continue;
    CommandChoice choice{row.command, row.name, {}};
    if (row.fixedArguments >= 0) {
      const auto following = argv.end() - (it + 1);
      if (following < row.fixedArguments) {
        if (!lacking) {
          choice.missingArguments = true;
          choice.usage = std::string(row.name) + " " + row.arguments;
          lacking = std::move(choice);
        }
        continue;
      }
      choice.positional.assign(it + 1, it + 1 + row.fixedArguments);
    }
    return choice;
  }
  return lacking;
}

bool silencesLog(Command command) {
  switch (command) {
    case Command::RenderMeetingViews:
    case Command::RenderSubtitleReview:
    case Command::MicProbe:
    case Command::MeetingProbe:
      return true;
    default:
      return false;
  }
}

std::optional<std::string> optionValue(const std::vector<std::string>& argv, const std::string& name) {
  return audio::probe::optionValue(name, argv);
}

std::optional<double> numberOption(const std::vector<std::string>& argv, const std::string& name) {
  auto v = optionValue(argv, name);
  return v ? audio::probe::parseNumber(*v) : std::nullopt;
}

std::vector<std::string> attendees(const std::vector<std::string>& argv) {
  std::vector<std::string> names;
  auto value = optionValue(argv, "--attendees");
  if (!value) return names;
  size_t from = 0;
  for (;;) {
    size_t comma = value->find(',', from);
    names.push_back(value->substr(from, comma == std::string::npos ? std::string::npos : comma - from));
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  return names;
}

fs::path absolutePath(const std::string& text) {
  std::error_code ec;
  fs::path p = fs::absolute(fs::path(text), ec);
  return ec ? fs::path(text) : p;
}

DiarizeOptions diarizeOptions(const std::vector<std::string>& argv, const CommandChoice& choice) {
  DiarizeOptions o;
  if (choice.positional.size() >= 2) {
    o.audio = absolutePath(choice.positional[0]);
    o.output = absolutePath(choice.positional[1]);
  }
  if (auto models = optionValue(argv, "--models")) {
    o.models = absolutePath(*models);
  } else {
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    o.models = (ec ? fs::path("/tmp") : tmp) / "dorvu-diarize-models";
  }
  o.threshold = numberOption(argv, "--threshold");
  o.fa = numberOption(argv, "--fa");
  o.fb = numberOption(argv, "--fb");
  o.squeeze = std::find(argv.begin(), argv.end(), "--no-squeeze") == argv.end();
  return o;
}

}  // namespace dorvu::app
