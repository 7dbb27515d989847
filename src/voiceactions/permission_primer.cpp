#include "voiceactions/permission_primer.h"

#include "platform/interface_text.h"

#include <algorithm>
#include <memory>

namespace dorvu::PermissionPrimer {

std::vector<PermissionKind> neededKinds(const std::vector<VoiceAction>& actions) {
  bool reminders = false, spotify = false;
  for (const auto& a : actions) {
    if (!a.enabled) continue;
    if (auto kind = neededPermission(a.typedTargets()))
      (*kind == PermissionKind::Reminders ? reminders : spotify) = true;
  }
  std::vector<PermissionKind> out;
  if (reminders) out.push_back(PermissionKind::Reminders);
  if (spotify) out.push_back(PermissionKind::Spotify);
  return out;
}

Step step(PermissionKind kind, const Facts& facts) {
  if (kind == PermissionKind::Reminders) {
    switch (facts.reminders) {
      case reminders::ReminderAccess::Full: return Step::Nothing;
      case reminders::ReminderAccess::NotDetermined: return Step::Primer;
      // A refusal is the user's answer, and the phrase says so when it is said: no alert here.
      case reminders::ReminderAccess::Denied: return Step::Nothing;
    }
    return Step::Nothing;
  }
  // The player is driven over the session bus, which asks nobody; without the bus nothing can
  // reach it, and a player that is not running can only be reached once it runs.
  if (!facts.sessionBus) return Step::Unavailable;
  return facts.spotifyRunning ? Step::Nothing : Step::Wait;
}

Alert alert(PermissionKind kind, Step s) {
  const bool reminders = kind == PermissionKind::Reminders;
  switch (s) {
    case Step::Nothing: return {};
    case Step::Primer:
      return {reminders ? i18nc("Alert title", "Dorvu needs access to your task lists")
                        : i18nc("Alert title", "Dorvu needs to reach Spotify"),
              reminders ? i18nc("Alert text",
                                "Your desktop will ask next. Dorvu adds the reminder you dictate and reads nothing "
                                "else from your lists.\n\nIf you say no, this phrase stops working until you "
                                "allow it yourself.")
                        : i18nc("Alert text",
                                "Dorvu sends play, pause and skip to Spotify on this computer, and nothing goes "
                                "through Spotify's servers."),
              {i18nc("Alert button", "Continue"), i18nc("Alert button", "Not Now")}};
    case Step::Wait:
      return {i18nc("Alert title", "Dorvu will reach Spotify once it is open"),
              i18nc("Alert text",
                    "Spotify answers only while it runs. Open Spotify and say one of these phrases. The phrase "
                    "stays on in the meantime."),
              {i18nc("Alert button", "OK")}};
    case Step::Unavailable:
      // Only the player has this step: without the session bus nothing can reach it.
      return {i18nc("Alert title", "Dorvu can't reach Spotify"),
              i18nc("Alert text",
                    "Spotify is controlled over the desktop's session bus, which does not answer. This cannot be "
                    "granted from Dorvu: log in to a desktop session with D-Bus running."),
              {i18nc("Alert button", "OK")}};
  }
  return {};
}

namespace {

void primeNext(std::shared_ptr<std::vector<PermissionKind>> kinds, size_t index, const Host& host,
               std::function<void()> done) {
  if (index >= kinds->size()) {
    if (done) done();
    return;
  }
  const PermissionKind kind = (*kinds)[index];
  auto next = [kinds, index, host, done] { primeNext(kinds, index + 1, host, done); };
  const Step s = step(kind, host.facts ? host.facts() : Facts{});
  if (s == Step::Nothing) return next();
  const int pressed = host.run ? host.run(alert(kind, s)) : -1;
  // Only "Continue" of a primer asks; the wait and the refusal are told and the chain goes on.
  if (s == Step::Primer && pressed == 0 && kind == PermissionKind::Reminders && host.requestReminders)
    return host.requestReminders([next](bool) { next(); });
  next();
}

}  // namespace

void prime(std::vector<PermissionKind> kinds, const Host& host, std::function<void()> done) {
  primeNext(std::make_shared<std::vector<PermissionKind>>(std::move(kinds)), 0, host, std::move(done));
}

}  // namespace dorvu::PermissionPrimer
