/*
 * Decides from the command line whether a one-shot command runs or the application starts, and
 * writes the usage and help texts. chooseCommand walks kSwitches and copies the fixed arguments of
 * the row that applies; named options are read separately from the whole line, as diarizeOptions
 * does. When no row applies, applicationArguments trims the line for the application, and it
 * relies on chooseCommand having found nothing. The functions keep no state: all of them work from
 * constant tables and their arguments.
 */
#include "app/command_line.h"

#include <algorithm>
#include <iterator>

#include "audio/probe_options.h"

namespace dorvu::app {

namespace fs = std::filesystem;

namespace {

// In the order they are looked for: the first that applies wins, wherever it stands.
constexpr CommandSwitch kSwitches[] = {
    {"--self-check", Command::SelfCheck, -1, "", "check the installation", ""},
    {"--auto-mode-probe", Command::AutoModeProbe, -1, "", "what auto-mode would pick for the window in front", ""},
    {"--rewrite-probe", Command::RewriteProbe, -1, "<selected> <instruction>", "one rewrite through the cloud, as JSON",
     ""},
    {"--local-summary", Command::LocalSummary, -1, "<text file> <language> <out.json>", "short notes on this machine",
     ""},
    {"--render-meeting-views", Command::RenderMeetingViews, 1, "<folder> [--transcript FILE] [--language sv|en]",
     "the meeting, project and transcript views as pictures, light and dark", ""},
    {"--render-subtitle-review", Command::RenderSubtitleReview, 1, "<folder> [--language sv|en]",
     "the subtitle review step as pictures, light and dark", ""},
    {"--notes-request", Command::NotesRequest, 2, "<transcript.json> <out.json>", "the cloud request of meeting notes",
     "        [--template ID] [--lang L] [--write-in L] [--attendees A,B] [--user-notes 'SECONDS=TEXT|...']\n"},
    {"--notes-check", Command::NotesCheck, 2, "<transcript.json> <reply.txt>",
     "a notes reply as it is kept (options as --notes-request)", ""},
    {"--email-check", Command::EmailCheck, 3, "<transcript.json> <notes.txt> <mail.txt>",
     "names a mail can't vouch for (options as --notes-request)", ""},
    {"--email-request", Command::EmailRequest, 2, "<text file> <out.json> [--lang L] [--attendees A,B]",
     "a follow-up mail's request", ""},
    {"--factguard", Command::FactGuard, 3, "<source> <generated> <language> [--write-in L]",
     "numbers and names never said", ""},
    {"--diarize", Command::Diarize, 2, "<audio> <out.json> [--models DIR] [--threshold T] [--no-squeeze]",
     "who spoke when", "        [--fa A] [--fb B]   the diariser's own weights\n"},
    {"--mode-requests", Command::ModeRequests, 2, "<modes.json> <folder>", "the cloud bodies of test modes", ""},
    {"--mic-probe", Command::MicProbe, -1, "--out DIR [--cycles N] [--seconds S] [--picked SOURCE]",
     "repeated dictation recordings with a summary", ""},
    {"--meeting-probe", Command::MeetingProbe, -1, "--out DIR", "a test meeting recorded into DIR",
     "      [--session | --recover]  a whole meeting session, or recovery of a killed one\n"
     "      [--from-files YOU OTHERS]  a whole meeting fed from two track files\n"
     "      [--stand-in]             speech stretches instead of the speech models\n"
     "      [--speaker-models FOLDER]  where the speaker models are\n"
     "      [--file-as 'TITLE|PROJECT'] [--every-folder FOLDER]   filing, and Markdown copies\n"},
    {"--version", Command::Version, -1, "", "show the version and exit", ""},
    {"--help", Command::Help, -1, "", "show this text and exit (also -h)", ""},
    {"--dictate", Command::Dictate, -1, "", "dictate into any X11 window: hold Right Ctrl and speak", ""},
};

// Kept apart from kSwitches so that chooseCommand doesn't match them; here they only feed the help
// text.
constexpr ApplicationSwitch kApplicationSwitches[] = {
    {"--status-panel", false, "", "open the status panel at start (with the developer hooks on)"},
    {"--pill-state", true, "<state>", "show the pill in a state (with the developer hooks on)"},
};

std::string switchLine(std::string_view name, std::string_view arguments, std::string_view summary) {
  std::string line = "  " + std::string(name);
  if (!arguments.empty()) line += " " + std::string(arguments);
  // Short switches line their words up; after a long one they go on the next line.
  constexpr size_t kColumn = 31;
  // The name and arguments are padded to column 31: "  --version" is 11 characters and gets 20
  // spaces. A line of 31 or more would leave no gap, or a negative count that wraps to a huge
  // size, so it breaks and indents by 8 instead.
  line += line.size() < kColumn ? std::string(kColumn - line.size(), ' ') : "\n" + std::string(8, ' ');
  return line + std::string(summary) + "\n";
}

}  // namespace

// The span points into a constant table that lives as long as the program, so callers may keep it.
std::span<const CommandSwitch> commandSwitches() { return kSwitches; }

const CommandSwitch& commandSwitch(Command command) {
  for (const auto& s : kSwitches)
    if (s.command == command) return s;
  return kSwitches[0];  // every command has its row; the table test holds it to that
}

std::span<const ApplicationSwitch> applicationSwitches() { return kApplicationSwitches; }

std::string usageLine(Command command) {
  const CommandSwitch& s = commandSwitch(command);
  std::string line = "usage: dorvu " + std::string(s.name);
  if (!s.arguments.empty()) line += " " + std::string(s.arguments);
  return line + "\n";
}

std::string helpText(const fs::path& data, const fs::path& settings, const fs::path& logs) {
  std::string text =
      "Usage: dorvu [option]\n"
      "\n"
      "Dorvu: dictation and transcription on this machine. Without an option it starts in the\n"
      "tray; a second start hands dorvu:// links and files to the running one.\n"
      "\n"
      "Options:\n";
  // The details go in as they stand, since they carry their own indentation and line feeds.
  for (const auto& s : kSwitches) text += switchLine(s.name, s.arguments, s.summary) + std::string(s.details);
  text += "\nDeveloper switches of the application:\n";
  for (const auto& s : kApplicationSwitches) text += switchLine(s.name, s.arguments, s.summary);
  text += "\nFiles:\n";
  text += "  data      " + data.string() + "\n";
  text += "  settings  " + settings.string() + "\n";
  text += "  logs      " + logs.string() + "\n";
  return text;
}

std::optional<CommandChoice> chooseCommand(const std::vector<std::string>& argv) {
  // The outer loop goes over the table, not the line, so the row order settles conflicts: "--help
  // --version" gives Version, whose row comes first. Moving a row changes which command wins.
  for (const CommandSwitch& row : kSwitches) {
    // Looking at the first occurrence is enough: a later one has fewer elements after it, so it
    // couldn't apply where the first doesn't.
    auto it = std::find(argv.begin(), argv.end(), row.name);
    // "-h" is looked for only when "--help" is absent, and the choice is still named "--help",
    // from the row.
    if (row.command == Command::Help && it == argv.end()) it = std::find(argv.begin(), argv.end(), "-h");
    if (it == argv.end()) continue;
    CommandChoice choice{row.command, std::string(row.name), {}};
    if (row.fixedArguments >= 0) {
      // Too few elements after it: the switch is passed over, as if it were not there.
      if (argv.end() - (it + 1) < row.fixedArguments) continue;
      // The elements are taken as they are, even ones that look like switches: "--diarize
      // --no-squeeze a" makes "--no-squeeze" the audio path. The count was checked above, so the
      // range stays inside the line.
      choice.positional.assign(it + 1, it + 1 + row.fixedArguments);
    }
    return choice;
  }
  return std::nullopt;
}

std::vector<std::string> applicationArguments(const std::vector<std::string>& argv) {
  // Only a switch lacking its arguments can be left when no command applies; what follows it is
  // all it would have taken, not files to open.
  auto ignored = std::find_if(argv.begin() + (argv.empty() ? 0 : 1), argv.end(), [](const std::string& arg) {
    // Rows with -1 need no test, because chooseCommand would have picked them. For "dorvu a.wav
    // --diarize b.wav" the switch lacks its second argument, so the application gets "dorvu
    // a.wav". The search starts after the program path, which is therefore kept.
    return std::any_of(std::begin(kSwitches), std::end(kSwitches),
                       [&](const CommandSwitch& row) { return row.fixedArguments >= 0 && row.name == arg; });
  });
  return {argv.begin(), ignored};
}

bool silencesLog(Command command) {
  switch (command) {
    case Command::RenderMeetingViews:
    case Command::RenderSubtitleReview:
    case Command::MicProbe:
    case Command::MeetingProbe: return true;
    // A new command keeps its log unless it is added to the cases above.
    default: return false;
  }
}

std::optional<std::string> optionValue(const std::vector<std::string>& argv, const std::string& name) {
  // The probe's reader takes the name first, the other way round from this function.
  return audio::probe::optionValue(name, argv);
}

std::optional<double> numberOption(const std::vector<std::string>& argv, const std::string& name) {
  auto v = optionValue(argv, name);
  // An absent option and one that doesn't parse both come back empty, so callers can't tell them
  // apart.
  return v ? audio::probe::parseNumber(*v) : std::nullopt;
}

std::vector<std::string> attendees(const std::vector<std::string>& argv) {
  std::vector<std::string> names;
  auto value = optionValue(argv, "--attendees");
  if (!value) return names;
  size_t from = 0;
  for (;;) {
    size_t comma = value->find(',', from);
    // "A,,B" gives "A", "" and "B", and an empty value gives one empty name. After a trailing
    // comma `from` equals the length, which substr accepts, giving a last empty piece.
    names.push_back(value->substr(from, comma == std::string::npos ? std::string::npos : comma - from));
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  return names;
}

fs::path absolutePath(const std::string& text) {
  // The error_code form keeps a failing lookup of the current folder from throwing; the path is
  // then used as written.
  std::error_code ec;
  fs::path p = fs::absolute(fs::path(text), ec);
  return ec ? fs::path(text) : p;
}

DiarizeOptions diarizeOptions(const std::vector<std::string>& argv, const CommandChoice& choice) {
  DiarizeOptions o;
  // A choice from chooseCommand for Diarize has both elements; with fewer, the two paths stay
  // empty instead of being read out of range.
  if (choice.positional.size() >= 2) {
    o.audio = absolutePath(choice.positional[0]);
    o.output = absolutePath(choice.positional[1]);
  }
  if (auto models = optionValue(argv, "--models")) {
    o.models = absolutePath(*models);
  } else {
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    // If the system names no usable temporary folder, "/tmp" stands in, so the models path is
    // never empty.
    o.models = (ec ? fs::path("/tmp") : tmp) / "dorvu-diarize-models";
  }
  // These three stay unset when not given, which leaves the choice of a default to whoever reads
  // the options.
  o.threshold = numberOption(argv, "--threshold");
  o.fa = numberOption(argv, "--fa");
  o.fb = numberOption(argv, "--fb");
  // A bare flag, found anywhere on the line; it takes no value, so its presence alone turns
  // squeezing off.
  o.squeeze = std::find(argv.begin(), argv.end(), "--no-squeeze") == argv.end();
  return o;
}

}  // namespace dorvu::app
