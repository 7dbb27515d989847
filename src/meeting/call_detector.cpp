/*
 * Turns the streams recording from an input into two signals: an offer to record a call that has
 * begun, and a sign that a recorded meeting may be over. microphoneApps reduces the streams to a
 * map, which both observe methods take with the caller's time; keys that callApp doesn't find are
 * skipped there. First and last sightings are kept between calls, so an instance needs repeated
 * calls with times from one clock.
 */
#include "meeting/call_detector.h"

#include <array>
#include <cmath>

#include "platform/pulse/pulse_client.h"

namespace dorvu::meeting {

namespace {

struct Row {
  CallApp app;
  std::array<std::string_view, 4> names;  // binaries and application names seen for it
};

// Linux desktop clients of the usual call services, and browsers (web calls).
constexpr std::array<Row, 16> kCallApps = {{
    {{"zoom", false, "Zoom"}, {"zoom", "zoom.real", "ZoomLauncher", "ZOOM VoiceEngine"}},
    {{"teams-for-linux", false, "Teams"}, {"teams-for-linux", "teams", "Microsoft Teams", ""}},
    {{"slack", false, "Slack"}, {"slack", "Slack", "", ""}},
    {{"webex", false, "Webex"}, {"webex", "CiscoCollabHost", "Webex", ""}},
    {{"discord", false, "Discord"}, {"discord", "Discord", "DiscordCanary", ""}},
    {{"telegram-desktop", false, "Telegram"}, {"telegram-desktop", "Telegram", "telegram", ""}},
    {{"skype", false, "Skype"}, {"skypeforlinux", "Skype", "", ""}},
    {{"whatsapp", false, "WhatsApp"}, {"whatsapp-for-linux", "whatsie", "WhatsApp", ""}},
    {{"signal", false, "Signal"}, {"signal-desktop", "Signal", "", ""}},
    {{"firefox", true, ""}, {"firefox", "firefox-esr", "firefox-bin", "Firefox"}},
    {{"chromium", true, ""}, {"chromium", "chromium-browser", "Chromium", ""}},
    {{"google-chrome", true, ""}, {"chrome", "google-chrome", "Google Chrome", ""}},
    {{"microsoft-edge", true, ""}, {"msedge", "microsoft-edge", "Microsoft Edge", ""}},
    {{"brave", true, ""}, {"brave", "brave-browser", "Brave", ""}},
    {{"vivaldi", true, ""}, {"vivaldi-bin", "vivaldi", "Vivaldi", ""}},
    {{"opera", true, ""}, {"opera", "Opera", "", ""}},
}};

}  // namespace

std::optional<CallApp> callAppFor(std::string_view binaryOrName) {
  // Unused name slots in the table are empty, so an empty name must match nothing.
  if (binaryOrName.empty()) return std::nullopt;
  for (const auto& row : kCallApps)
    for (auto n : row.names)
      if (!n.empty() && n == binaryOrName) return row.app;
  return std::nullopt;
}

std::optional<CallApp> callApp(std::string_view id) {
  for (const auto& row : kCallApps)
    if (row.app.id == id) return row.app;
  return std::nullopt;
}

MicrophoneApps microphoneApps(pulse::PulseClient& client, int ownPid) {
  MicrophoneApps out;
  auto users = client.soundUsers();
  if (!users) return out;
  for (const auto& u : *users) {
    if (!u.recording || u.fromModule || u.ownSound || (u.pid > 0 && u.pid == ownPid)) continue;
    // The binary is tried first: "electron" is in no row, but with the application name "Slack"
    // the stream becomes "slack".
    auto app = callAppFor(u.binary);
    if (!app) app = callAppFor(u.applicationName);
    std::string name = !u.applicationName.empty() ? u.applicationName : u.binary;
    if (app) {
      out[std::string(app->id)] = app->browser ? name : std::string(app->title);
      continue;
    }
    std::string key = !u.binary.empty() ? u.binary : u.applicationName;
    if (!key.empty()) out[key] = name;
  }
  return out;
}

std::optional<CallDetector::Offer> CallDetector::observe(double now, const MicrophoneApps& apps, bool busy) {
  for (const auto& [id, name] : apps) {
    if (!callApp(id)) continue;
    // The first sighting stays while the last one moves, so a gap shorter than kForget doesn't
    // restart the count: seen at 0, absent at 1 and back at 4, Zoom has 4 s and passes kDedicated.
    firstSeen.try_emplace(id, now);
    lastSeen[id] = now;
  }
  // Runs after the sightings above, so an application present now has age 0 and stays. lastSeen is
  // erased last because the other two erases read its key.
  for (auto it = lastSeen.begin(); it != lastSeen.end();) {
    if (now - it->second >= kForget) {
      firstSeen.erase(it->first);
      asked.erase(it->first);
      it = lastSeen.erase(it);
    } else {
      ++it;
    }
  }
  if (busy) {
    for (const auto& [id, name] : apps)
      if (callApp(id)) asked.insert(id);
    return std::nullopt;
  }
  for (const auto& [id, name] : apps) {  // a map: ascending identifiers
    auto app = callApp(id);
    if (!app || asked.count(id)) continue;
    double threshold = app->browser ? kBrowser : kDedicated;
    auto first = firstSeen.find(id);
    if (first != firstSeen.end() && now - first->second >= threshold) return Offer{id, name};
  }
  return std::nullopt;
}

std::optional<std::string> CallDetector::appTitle(const std::string& app, const std::string& name) {
  auto row = callApp(app);
  if (row && row->browser) return std::nullopt;
  if (row) return std::string(row->title);
  return name;
}

std::optional<MeetingEndWatcher::Reason> MeetingEndWatcher::observe(double now, const MicrophoneApps& apps) {
  for (const auto& [id, name] : apps) {
    if (!callApp(id)) continue;
    auto it = seen.find(id);
    if (it != seen.end()) it->second.last = now;
    else seen[id] = Seen{now, now, name};
  }
  // Sightings are recorded before this check, so a call that starts in the quiet time keeps its
  // true length.
  if (now < quietUntil) return std::nullopt;
  for (auto it = seen.begin(); it != seen.end(); ++it) {
    // First seen at 0, last at 90, now 105: used for 90 s and gone for 15, so the call has ended.
    if (it->second.last - it->second.first >= kCallLength && now - it->second.last >= kGone) {
      Reason r{Reason::Kind::CallEnded, it->first, it->second.name, 0};
      seen.erase(it);
      quietUntil = now + kQuiet;
      asked = r;
      return r;
    }
  }
  // What is gone by now was in use too briefly to report; dropping it makes a return start a new
  // count. Placed before the loop, this would drop ended calls unreported.
  std::erase_if(seen, [&](const auto& e) { return now - e.second.last >= kGone; });
  double silent = now - lastSpeech;
  if (silent >= kSilence) {
    // Whole minutes, cut off: 659 s gives 10.
    Reason r{Reason::Kind::Silence, "", "", int(std::trunc(silent / 60))};
    quietUntil = now + kQuiet;
    asked = r;
    return r;
  }
  return std::nullopt;
}

void MeetingEndWatcher::keepRecording(double now) {
  quietUntil = now + kKeepRecordingQuiet;
  lastSpeech = now;
  asked.reset();
}

bool MeetingEndWatcher::withdrawIfStale(double now, const MicrophoneApps& apps) {
  if (!asked) return false;
  // Withdrawing leaves quietUntil as it was, so the next question still waits.
  bool stale = asked->kind == Reason::Kind::Silence ? now - lastSpeech < kSilence : apps.count(asked->app) > 0;
  if (stale) asked.reset();
  return stale;
}

}  // namespace dorvu::meeting
