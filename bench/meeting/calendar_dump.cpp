// The events the program lists for a calendar file or folder over a stretch, one JSON object a
// line: for measuring one read under /usr/bin/time -v and for scripts/calendar-differential,
// which compares them with another calendar library's reading. The read is the program's own,
// with its 5 s deadline; what it logs goes to the standard error.
//   calendar_dump PATH FROM TO [OWN-ADDRESS]   (FROM and TO in seconds since 1970)
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "meeting/meeting_calendar.h"

using dorvu::meeting::MeetingCalendar;

namespace {

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') out += '\\', out += char(c);
    else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else out += char(c);
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: calendar_dump PATH FROM TO [OWN-ADDRESS]\n";
    return 2;
  }
  const std::filesystem::path path = argv[1];
  const double from = std::stod(argv[2]), to = std::stod(argv[3]);
  const std::vector<std::string> own = argc > 4 ? std::vector<std::string>{argv[4]} : std::vector<std::string>{};
  MeetingCalendar::Limits limits;
  limits.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  limits.log = [](const std::string& line) { std::cerr << line << "\n"; };
  const auto started = std::chrono::steady_clock::now();
  std::vector<MeetingCalendar::Event> events;
  if (std::filesystem::is_directory(path)) {
    events = MeetingCalendar::events({path}, from, to, own, limits);
  } else {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    events = MeetingCalendar::eventsFromText(text.str(), from, to, own, limits);
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  for (const auto& e : events) {
    const std::string uid = e.id.substr(0, e.id.rfind('|'));
    std::cout << "{\"uid\":" << quoted(uid) << ",\"title\":" << quoted(e.title) << ",\"start\":" << std::fixed
              << e.start << ",\"end\":" << e.end << ",\"allDay\":" << (e.isAllDay ? "true" : "false") << "}\n";
  }
  std::cerr << "calendar_dump: " << events.size() << " event(s) in " << ms << " ms\n";
  return 0;
}
