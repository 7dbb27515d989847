/*
 * Records crashes and a few chosen events as JSON files in a local folder. A crash takes two runs:
 * installCrashHandler fills static buffers and sets the signal handler, the handler writes a plain
 * text file while the process is dying, and collectPendingCrash later turns that file into an
 * event. Events from all sources then take the same path, through scrub and on to writeReport. The
 * handler must be installed before a crash can be recorded, and the text it writes must keep the
 * line prefixes that the collector looks for.
 */
#include "app/crash_reports.h"

#include <atomic>

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

#include "app/setting_keys.h"
#include "platform/atomic_file.h"
#include "platform/interface_text.h"
#include "platform/unicode_text.h"
#include "platform/user_defaults.h"
#include "platform/tied_child.h"

namespace dorvu::app::CrashReporting {

namespace fs = std::filesystem;

namespace {

// Counted in graphemes, as a reader sees characters: a string of 199 is kept, one of 200 is
// dropped.
constexpr size_t kLongExtraCharacters = 200;
// Limits both the frames the handler writes and the frames the collector reads back.
constexpr int kMaxFrames = 64;

// Filled before any crash, so the handler only copies bytes.
char g_pendingPath[4096];
char g_release[128];

// Uses nothing but strlen and write, because it runs inside the signal handler, where allocating
// or buffered output could deadlock. A short write is continued from where it stopped; an error
// ends the attempt silently.
void writeText(int fd, const char* text) {
  size_t n = std::strlen(text);
  while (n > 0) {
    ssize_t w = ::write(fd, text, n);
    if (w <= 0) return;
    text += w;
    n -= size_t(w);
  }
}

// Builds the line backwards from the end of the buffer, since the lowest digit comes out first:
// 0x1f stores 'f', then '1', then the prefix. With 8-byte addresses the buffer is 20 bytes,
// exactly "0x", 16 digits, the newline and the terminator.
void writeHex(int fd, uintptr_t value) {
  char buf[2 + 2 * sizeof value + 2];
  char* p = buf + sizeof buf;
  *--p = '\0';
  *--p = '\n';
  // The test comes after the digit, so zero is written as "0x0" and not as a bare prefix.
  do {
    *--p = "0123456789abcdef"[value & 0xF];
    value >>= 4;
  } while (value);
  *--p = 'x';
  *--p = '0';
  writeText(fd, p);
}

// Runs in a process whose heap may be broken, so it works from the static buffers and its own
// stack. When the file cannot be opened, the children are still ended and the signal is still
// raised again.
void onFatalSignal(int sig) {
  // Truncating means a new crash replaces one not yet collected. Mode 0600 leaves the file to its
  // owner.
  int fd = ::open(g_pendingPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) {
    char number[16];
    int k = 0;
    // Digits are stored last first, so 31 is held as '1', '3' and the loop below writes them from
    // the end.
    for (int s = sig; s > 0 && k < 15; s /= 10) number[k++] = char('0' + s % 10);
    writeText(fd, "signal ");
    while (k > 0) {
      char c[2] = {number[--k], '\0'};
      writeText(fd, c);
    }
    writeText(fd, "\nrelease ");
    writeText(fd, g_release);
    writeText(fd, "\n");
    void* frames[kMaxFrames];
    const int n = ::backtrace(frames, kMaxFrames);
    for (int i = 0; i < n; ++i) writeHex(fd, reinterpret_cast<uintptr_t>(frames[i]));
    ::close(fd);
  }
  // The servers we started end with us, before the report is even read: a whisper-server left
  // behind would hold its port and its memory until the next start.
  killTiedChildren();
  ::raise(sig);  // the handler was reset, so the crash ends the process as it would have
}

// Milliseconds since the epoch, used to tell report files apart.
std::string stamp() {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return std::to_string(ms);
}

}  // namespace

std::string releaseName(const std::string& version, const std::string& build) {
  return "dorvu@" + (version.empty() ? "?" : version) + "+" + (build.empty() ? "?" : build);
}

std::string buildNumber() {
  const std::string build = DORVU_BUILD;
  return build.empty() ? "?" : build;
}

std::string programReleaseName() { return releaseName(DORVU_VERSION, buildNumber()); }

std::string scrubText(const std::string& text, const std::string& homeFolder) {
  std::string out = text;
  // A home of "/" or an empty one is passed over, since replacing it would rewrite every path.
  if (homeFolder.size() > 1) {
    const std::string home = homeFolder.back() == '/' ? homeFolder.substr(0, homeFolder.size() - 1) : homeFolder;
    // With the home "/home/ann/", the trailing slash is dropped first and "/home/ann/x" becomes
    // "~/x". The search goes on one character after each match, replaced or not, so it cannot loop
    // on the same place.
    for (size_t at = out.find(home); at != std::string::npos; at = out.find(home, at + 1)) {
      const size_t end = at + home.size();
      // Only the folder itself or a path inside it, not "/home/ann" inside "/home/anna".
      if (end == out.size() || out[end] == '/') out.replace(at, home.size(), "~");
    }
  }
  // Vendor keys and bearer tokens.
  static const std::regex keys(R"((sk-[A-Za-z0-9_\-]{8,})|(Bearer\s+[A-Za-z0-9._\-]{8,}))");
  // The whole match goes, the word "Bearer" included. Both patterns ask for at least eight
  // characters after the prefix, so "sk-abc" stays.
  return std::regex_replace(out, keys, "[removed]");
}

// Takes the event by value, so the caller's own copy keeps its contents.
Event scrub(Event event, const std::string& homeFolder) {
  event.breadcrumbs.reset();
  event.request.reset();
  if (event.extra && event.extra->is_object()) {
    nlohmann::json kept = nlohmann::json::object();
    for (auto it = event.extra->begin(); it != event.extra->end(); ++it) {
      if (it.value().is_string()) {
        const std::string s = it.value().get<std::string>();
        // The length is tested on the text as it came, before scrubbing could shorten it below the
        // limit.
        if (unicode::graphemeCount(s) >= kLongExtraCharacters) continue;
        kept[it.key()] = scrubText(s, homeFolder);
      } else {
        kept[it.key()] = it.value();
      }
    }
    event.extra = kept;
  }
  event.message = scrubText(event.message, homeFolder);
  for (auto& frame : event.stack) frame = scrubText(frame, homeFolder);
  return event;
}

std::optional<fs::path> writeReport(const Event& event, const fs::path& folder, const std::string& release) {
  // The release is a parameter because a collected crash belongs to the run that ended, which may
  // have been another build.
  nlohmann::json j = {{"message", event.message}, {"level", event.level}, {"release", release},
                      {"environment", "release"}, {"tags", event.tags},   {"stack", event.stack}};
  if (event.extra) j["extra"] = *event.extra;
  (void)createPrivateFolder(folder);  // the write below reports a failure
  const fs::path file = folder / ("report-" + stamp() + ".json");
  // Invalid UTF-8 is replaced during the dump; the library's default would throw and lose the
  // report.
  if (!writeFileAtomically(file, j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace))) return std::nullopt;
  return file;
}

std::string sendTestEvent(const UserDefaults& defaults, const fs::path& folder, const std::string& release,
                          const std::string& homeFolder, const LogSink& log) {
  if (!defaults.get(settings::kCrashReportingEnabled)) {
    if (log) log(LogLevel::Warn, "Test event requested but crash reporting is disabled");
    return i18nc("Settings: answer to the test crash report", "Crash reporting is off, so no test report was written.");
  }
  Event e;
  e.message = "Dorvu test event from Settings → About";
  e.level = "info";
  e.tags["trigger"] = "manual-test";
  auto file = writeReport(scrub(e, homeFolder), folder, release);
  if (!file) {
    if (log) log(LogLevel::Warn, "CrashReporting: test event not written to " + scrubText(folder.string(), homeFolder));
    // TRANSLATORS: %1 is a folder.
    return i18nc("Settings: answer to the test crash report", "The test report couldn't be written to %1.",
                 scrubText(folder.string(), homeFolder));
  }
  const std::string where = scrubText(file->string(), homeFolder);
  if (log) log(LogLevel::Info, "CrashReporting: test event written to " + where);
  // TRANSLATORS: %1 is the report's file.
  return i18nc("Settings: answer to the test crash report", "Test report written to %1. It stays on this computer.",
               where);
}

bool reportStuckMicrophone(const UserDefaults& defaults, const fs::path& folder, const std::string& release,
                           const std::string& homeFolder, const LogSink& log) {
  static std::atomic<bool> s_sent{false};
  // The setting is tested first, so a call made while reporting is off does not use up the one
  // report of this run. A failed write does use it up.
  if (!defaults.get(settings::kCrashReportingEnabled) || s_sent.exchange(true)) return false;
  Event e;
  e.message = "Microphone input stuck in the sound server";
  e.level = "warning";
  e.tags["trigger"] = "audio-input-stuck";
  auto file = writeReport(scrub(e, homeFolder), folder, release);
  if (log && file)
    log(LogLevel::Info, "CrashReporting: stuck-microphone event written to " + scrubText(file->string(), homeFolder));
  return file.has_value();
}

void installCrashHandler(const fs::path& folder, const std::string& release) {
  (void)createPrivateFolder(folder);  // without it no crash is recorded
  const std::string path = (folder / "crash-pending.txt").string();
  // The terminator has to fit too, so the longest path is 4095 bytes. Past that no handler is
  // installed and crashes end the process as usual.
  if (path.size() >= sizeof g_pendingPath) return;
  std::memcpy(g_pendingPath, path.c_str(), path.size() + 1);
  // Copies at most 127 bytes; the last byte of the static buffer is never written and stays zero,
  // so a long release is cut but still terminated.
  std::strncpy(g_release, release.c_str(), sizeof g_release - 1);
  // backtrace() loads its unwinder on first use; do that now rather than inside the handler.
  void* warm[1];
  ::backtrace(warm, 1);
  struct sigaction action {};
  action.sa_handler = onFatalSignal;
  // SA_RESETHAND restores the default action on entry, so the raise at the handler's end does not
  // run it again. SA_NODEFER leaves the signal unblocked, so that raise takes effect at once.
  action.sa_flags = SA_RESETHAND | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::sigaction(sig, &action, nullptr);
}

std::optional<fs::path> collectPendingCrash(const fs::path& folder, const std::string& homeFolder) {
  const fs::path pending = folder / "crash-pending.txt";
  std::ifstream in(pending);
  if (!in) return std::nullopt;
  Event e;
  e.level = "fatal";
  e.tags["trigger"] = "crash";
  std::string release = "?";
  // Unknown lines are skipped and a file cut short still gives a report with what was read.
  // "signal 11" becomes "Dorvu ended on signal 11"; an address line may have 18 characters, the
  // longest writeHex makes for 8-byte addresses.
  for (std::string line; std::getline(in, line) && e.stack.size() < size_t(kMaxFrames);) {
    if (line.rfind("signal ", 0) == 0) e.message = "Dorvu ended on signal " + line.substr(7, 4);
    else if (line.rfind("release ", 0) == 0) release = line.substr(8, 120);
    else if (line.rfind("0x", 0) == 0 && line.size() <= 18) e.stack.push_back(line);
  }
  in.close();
  auto file = writeReport(scrub(e, homeFolder), folder, release);
  std::error_code ec;
  // Removed only once the report exists, so a failed write leaves the crash to be collected by a
  // later call.
  if (file) fs::remove(pending, ec);
  return file;
}

}  // namespace dorvu::app::CrashReporting
