/*
 * Builds the example meeting from the resource folder and puts it into the user's store.
 * loadTranscript reads the JSON, gives it a new id and date, turns its ISO 8601 dates into the
 * stored number form and only then parses it as a transcript. install saves that transcript first
 * and copies the sound tracks into its folder afterwards, so a track that fails costs the sound
 * but not the meeting.
 */
#include "meeting/example_meeting.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include <nlohmann/json.hpp>

#include "meeting/setting_keys.h"
#include "platform/atomic_file.h"
#include "platform/json_depth.h"
#include "platform/user_defaults.h"
#include "storage/dorvu_logger.h"
#include "storage/transcript_store.h"

#ifndef DORVU_MEETING_RESOURCE_DIR
#define DORVU_MEETING_RESOURCE_DIR "."
#endif

namespace dorvu::meeting {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The example is a few kilobytes; a larger file is not ours.
constexpr uint64_t kMaxExampleBytes = 8 * 1024 * 1024;
// Each name makes both ends of a copy: "you" reads "example-meeting-you.m4a" and writes "you.m4a".
constexpr const char* kTracks[] = {"you", "others"};

// Checks the length itself, so callers may ask past the end. `out` may hold a partial number after
// a failure.
bool digits(std::string_view s, size_t at, size_t count, int& out) {
  if (at + count > s.size()) return false;
  out = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// Dates in the resource are ISO 8601 text; the stored form counts seconds. Every "createdAt"
// is a date, wherever it sits in the record.
bool convertDates(json& j) {
  // Stops at the first date that does not read, leaving the record partly converted; the caller
  // must then drop it. A "createdAt" that is already a number stays as it is.
  if (j.is_object()) {
    for (auto& [key, value] : j.items()) {
      if (key == "createdAt" && value.is_string()) {
        auto unix = parseIso8601(value.get<std::string>());
        if (!unix) return false;
        value = Date::fromUnix(*unix).sinceReference;
      } else if (!convertDates(value)) {
        return false;
      }
    }
  } else if (j.is_array()) {
    for (auto& e : j)
      if (!convertDates(e)) return false;
  }
  return true;
}

}  // namespace

std::optional<double> parseIso8601(std::string_view s) {
  int y, mo, d, h, mi, sec;
  // The length test comes before the first direct index. 20 is the shortest form: 19 characters up
  // to the seconds, then "Z".
  if (!digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || s[10] != 'T' || !digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) ||
      s[16] != ':' || !digits(s, 17, 2, sec))
    return std::nullopt;
  // Second 60 is let through for leap seconds; timegm carries it into the next minute.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  size_t at = 19;
  double fraction = 0;
  if (s[at] == '.') {
    double scale = 0.1;
    size_t from = ++at;
    while (at < s.size() && std::isdigit(static_cast<unsigned char>(s[at]))) {
      // Each digit weighs a tenth of the one before: ".250" adds 0.2, 0.05 and 0.
      fraction += (s[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (at == from) return std::nullopt;
  }
  int offset = 0;
  if (at < s.size() && s[at] == 'Z' && at + 1 == s.size()) {
    offset = 0;
  } else if (at + 6 == s.size() && (s[at] == '+' || s[at] == '-') && s[at + 3] == ':') {
    int oh, om;
    if (!digits(s, at + 1, 2, oh) || !digits(s, at + 4, 2, om) || oh > 23 || om > 59) return std::nullopt;
    // The offset is how far local time is ahead of UTC, so it is subtracted below: 10:30 at
    // "+01:00" is 09:30 UTC.
    offset = (oh * 3600 + om * 60) * (s[at] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = sec;
  // timegm reads the fields as UTC; mktime would apply the machine's time zone.
  time_t t = timegm(&tm);
  return double(t) - offset + fraction;
}

std::string formatIso8601(Date date) {
  // Rounds down also before 1970, where a plain cast would round towards zero and give the
  // following second.
  time_t t = time_t(std::floor(date.unixSeconds()));
  std::tm tm{};
  gmtime_r(&t, &tm);
  char out[32];
  std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return out;
}

fs::path applicationResourceFolder() {
  // A non-empty variable wins without a look at what the folder holds.
  if (const char* env = std::getenv("DORVU_RESOURCES"); env && *env) return env;
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    // Two steps up from the program file: "/usr/bin/dorvu" leads to "/usr/share/dorvu".
    fs::path installed = exe.parent_path().parent_path() / "share" / "dorvu";
    // The folder alone is not enough: other examples (the subtitles film) may live there too.
    if (fs::is_regular_file(installed / "Examples" / "example-meeting.json", ec)) return installed;
  }
  return DORVU_MEETING_RESOURCE_DIR;
}

std::optional<Transcript> ExampleMeeting::loadTranscript(const fs::path& resources, Date now) {
  auto bytes = readWholeFile(resources / "Examples" / "example-meeting.json", kMaxExampleBytes);
  if (!bytes) return std::nullopt;
  json doc = parseUntrustedJson(*bytes);
  // Must come before the assignments below: indexing a JSON array or string by key throws.
  if (!doc.is_object()) return std::nullopt;
  doc["id"] = Uuid::random().str();
  // Written as text because convertDates runs over the whole record next and turns it into the
  // stored number with the rest.
  doc["createdAt"] = formatIso8601(now);
  if (!convertDates(doc)) return std::nullopt;
  auto t = transcriptFromJson(doc);
  if (!t) return std::nullopt;
  t->exampleRaw = true;
  for (auto& s : t->summaries) s.createdAt = t->createdAt;
  return *t;
}

std::optional<Transcript> ExampleMeeting::install(TranscriptStore& store, UserDefaults& settings,
                                                  const fs::path& resources, DorvuLogger& log, Date now) {
  auto t = loadTranscript(resources, now);
  if (!t) {
    log.warn("ExampleMeeting: the example could not be read from the app");
    return std::nullopt;
  }
  // Set only once the example has been read, so a failed read leaves the setting untouched.
  settings.put(settings::kExampleMeetingAdded, true);
  store.save(*t);
  fs::path folder = store.folder(t->id);
  std::error_code ec;
  (void)createPrivateFolder(folder);  // a failed copy below says so
  for (const char* name : kTracks) {
    fs::path from = resources / "Examples" / (std::string("example-meeting-") + name + ".m4a");
    if (!fs::is_regular_file(from, ec)) {
      log.warn(std::string("ExampleMeeting: the ") + name + " track is missing from the app; the example has no sound");
      // Goes on to the other track; one missing file does not keep the other from being copied.
      continue;
    }
    const fs::path to = folder / (std::string(name) + ".m4a");
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    // The copy takes the installed file's mode; the data folder's files are the user's alone.
    if (!ec) fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
    if (ec) log.warn(std::string("ExampleMeeting: could not copy the ") + name + " track: " + ec.message());
  }
  return t;
}

std::optional<Transcript> ExampleMeeting::install(TranscriptStore& store, UserDefaults& settings) {
  return install(store, settings, applicationResourceFolder(), DorvuLogger::shared());
}

}  // namespace dorvu::meeting
