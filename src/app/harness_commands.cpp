#include "app/harness_commands.h"

#include <cctype>
#include <fstream>
#include <sstream>

#include "ai/cloud_task_bodies.h"
#include "app/command_line.h"
#include "text/fact_guard.h"

namespace dorvu::app {

namespace {

// The whole file, or nothing when it cannot be read.
std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(absolutePath(path), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

bool digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// The length of a stamp "[d:dd]", "[dd:dd]", "[d:dd:dd]" or "[dd:dd:dd]" at `at`, else 0.
size_t stampLength(const std::string& s, size_t at) {
  if (s[at] != '[') return 0;
  size_t i = at + 1;
  size_t lead = 0;
  while (i < s.size() && digit(s[i]) && lead < 2) ++i, ++lead;
  if (lead == 0) return 0;
  for (int group = 0; group < 2; ++group) {
    if (i + 2 < s.size() && s[i] == ':' && digit(s[i + 1]) && digit(s[i + 2])) {
      i += 3;
    } else if (group == 0) {
      return 0;
    } else {
      break;
    }
  }
  return i < s.size() && s[i] == ']' ? i + 1 - at : 0;
}

}  // namespace

std::string withoutTimeStamps(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (size_t n = stampLength(text, i)) {
      i += n;
      while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
      continue;
    }
    out.push_back(text[i++]);
  }
  return out;
}

int runFactGuardCommand(const std::vector<std::string>& argv, const std::vector<std::string>& positional,
                        std::ostream& out) {
  const std::string source = readFile(positional.at(0)).value_or("");
  const std::string generated = withoutTimeStamps(readFile(positional.at(1)).value_or(""));
  const std::string& language = positional.at(2);
  const std::string writtenIn = optionValue(argv, "--write-in").value_or(language);
  const auto flagged = text::FactGuard::namesNotSaid(generated, source, language, writtenIn);
  std::string joined;
  for (const auto& word : flagged) joined += (joined.empty() ? "" : "\n") + word;
  out << joined << "\n";
  out.flush();
  return 0;
}

int runEmailRequestCommand(const std::vector<std::string>& argv, const std::vector<std::string>& positional,
                           std::ostream& err) {
  const auto text = readFile(positional.at(0));
  if (!text) {
    err << "can't read " << absolutePath(positional.at(0)).string() << "\n";
    return 1;
  }
  ai::TranscriptView view;
  view.title = absolutePath(positional.at(0)).stem().string();
  view.language = optionValue(argv, "--lang").value_or("sv");
  view.isMeeting = true;
  view.attendees = attendees(argv);
  view.paragraphs.push_back({std::nullopt, *text, std::nullopt});
  const auto body = ai::task_bodies::followUp(view, *text, view.language);
  const auto output = absolutePath(positional.at(1));
  std::ofstream file(output, std::ios::binary | std::ios::trunc);
  if (!(file << body.dump(2) << "\n") || !(file.flush())) {
    err << "can't write " << output.string() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace dorvu::app
