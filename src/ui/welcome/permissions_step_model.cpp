/*
 * Turns raw states into what the permissions step shows and decides when the step is complete.
 * `guidePermissionRows` and `speechModelCard` are plain functions of their arguments, so they can
 * be called again at every check. `PermissionsCompletion` is the one part with memory: it takes
 * each check's pair of required permissions through `apply` and holds a single pending signal
 * until `takeFire` collects it. Of the probe, the functions read only the details that choose a
 * hint; whether a permission is granted comes in separately.
 */
#include "ui/welcome/permissions_step_model.h"

#include "platform/interface_text.h"
#include "ui/home/home_state.h"

namespace dorvu::ui {

using Progress = engines::ModelDownloadProgress;

namespace {

// Fills the fields that depend on the state and leaves the hint alone. The action is written only
// for a denied state, so the row must arrive with an empty one. Denied and optional gives a
// neutral "Optional" badge instead of the alert.
void badge(GuidePermissionRow& row, GuidePermission state, bool optional) {
  row.granted = state == GuidePermission::Granted;
  switch (state) {
    case GuidePermission::Unknown:
      row.badge = i18nc("Permission status badge", "Checking…");
      row.tone = BadgeTone::Neutral;
      break;
    case GuidePermission::Granted:
      row.badge = i18nc("Permission status badge", "Allowed");
      row.tone = BadgeTone::Good;
      break;
    case GuidePermission::Denied:
      row.badge = optional ? i18nc("Permission status badge", "Optional") : i18nc("Permission status badge", "Needed");
      row.tone = optional ? BadgeTone::Neutral : BadgeTone::Alert;
      break;
  }
  if (state == GuidePermission::Denied) row.action = i18nc("Welcome guide: permission row button", "Check Again");
}

}  // namespace

std::vector<GuidePermissionRow> guidePermissionRows(GuidePermission mic, GuidePermission keys,
                                                    GuidePermission notifications, const GuideProbe& probe) {
  using K = GuidePermissionRow::Kind;
  // The order is fixed: microphone, keyboard, notifications. The page draws the rows in this
  // order.
  std::vector<GuidePermissionRow> rows(3);
  rows[0] = {K::Microphone, "mic", i18nc("Permission name", "Microphone"),
             i18nc("Permission description",
                   "Required. For local transcription on this computer. Audio never leaves your device."),
             std::nullopt};
  // Must follow the assignment above, which replaces the whole row and would reset the badge, tone
  // and action to their defaults.
  badge(rows[0], mic, false);
  if (mic == GuidePermission::Denied)
    rows[0].hint = probe.soundServerSilent
                       ? kSoundServerNotAnsweringRemedy.str()
                       : i18nc("Permission troubleshooting hint",
                               "No microphone could be opened. Check that one is plugged in and not muted in the sound "
                               "settings, and that the sound server (PulseAudio or PipeWire) is running.");

  rows[1] = {K::Keyboard, "keyboard", i18nc("Permission name", "Keyboard"),
             i18nc("Permission description",
                   "Required. Lets your record key work in any app (Slack, email, your editor) and pastes where you "
                   "type. Dorvu watches nothing else."),
             std::nullopt};
  badge(rows[1], keys, false);
  if (keys == GuidePermission::Denied) {
    // Wayland is tested first because it rules out the keyboard whatever the extensions say: with
    // both answering, the X server hints would mislead. Outside Wayland the hint names just what
    // is missing: `keyHook` false and `keySender` true gives the XInput2 text.
    if (probe.wayland)
      rows[1].hint = i18nc("Permission troubleshooting hint",
                           "Wayland sessions do not let an app watch the keyboard. Log in to an X11 session to use the "
                           "record key; the tray menu still records.");
    else if (!probe.keyHook || !probe.keySender)
      rows[1].hint =
          !probe.keyHook && !probe.keySender
              ? i18nc("Permission troubleshooting hint",
                      "The X server does not offer the XInput2 and XTest extensions, which the record key and pasting "
                      "need. Start the X server with them (most do by default).")
          : !probe.keyHook ? i18nc("Permission troubleshooting hint",
                                   "The X server does not offer the XInput2 extension, which the record key and "
                                   "pasting need. Start the X server with it (most do by default).")
                           : i18nc("Permission troubleshooting hint",
                                   "The X server does not offer the XTest extension, which the record key and pasting "
                                   "need. Start the X server with it (most do by default).");
  } else if (keys == GuidePermission::Granted && !probe.accessibilityBus) {
    // The one hint on a granted row: the badge stays "Allowed" and no button appears.
    rows[1].hint = i18nc("Permission troubleshooting hint",
                         "Works. Without the accessibility bus Dorvu cannot see password fields or the caret, so it "
                         "pastes with a space after each sentence. Turn on assistive technologies in your desktop's "
                         "settings to improve this.");
  }

  rows[2] = {K::Notifications, "bell", i18nc("Permission name", "Notifications"),
             i18nc("Permission description", "Only used to alert you if transcription fails."), std::nullopt};
  // Writes "Check Again" when notifications are denied, so the action can be cleared only after
  // this call.
  badge(rows[2], notifications, true);
  rows[2].action.clear();  // optional: nothing to fix
  return rows;
}

SpeechModelCardContent speechModelCard(const Progress::Phase& phase, bool installed, bool loading,
                                       const std::string& status) {
  // The badge's words stand as they are in every language; the detail is the interface's.
  SpeechModelCardContent c;
  // A copy, so that an idle phase can be replaced by done. Only idle is replaced: a download
  // running while a model is already installed still shows as downloading.
  Progress::Phase shown = phase;
  if (auto s = std::get_if<Progress::Simple>(&phase); s && *s == Progress::Simple::Idle && installed)
    shown = Progress::Simple::Done;
  if (auto d = std::get_if<Progress::Downloading>(&shown)) {
    c.badge = "Downloading";
    // Passed on as it comes; the bar clamps it to its range when drawn.
    c.progress = d->fraction;
    c.detail = status;
  } else if (std::holds_alternative<Progress::Failed>(shown)) {
    // The try-it step says what comes of it; the card only marks it.
    c.badge = "Failed";
    c.tone = BadgeTone::Alert;
  } else {
    // `std::get` throws for any other alternative, so a new kind of phase needs its own branch
    // above this one.
    switch (std::get<Progress::Simple>(shown)) {
      case Progress::Simple::Idle: c.badge = "Waiting"; break;
      case Progress::Simple::Preparing:
        c.badge = "Preparing";
        c.detail = status;
        break;
      case Progress::Simple::Done:
        // On disk but not loaded yet: `ready` stays false and the border plain. For example, idle,
        // installed and loading is read as done and ends here as "Preparing", not "Ready". The
        // detail is a text of its own because `status` describes the download.
        if (loading) {
          c.badge = "Preparing";
          c.detail = i18nc("Welcome guide", "Getting it ready for this computer. The first time can take a minute.");
        } else {
          c.badge = "Ready";
          c.tone = BadgeTone::Good;
          c.ready = true;
        }
        break;
    }
  }
  return c;
}

// Unknown counts neither as missing nor as granted. Example: denied and granted, then both
// granted, fires with `sawMissing` true. If the very first check finds both granted, the empty
// `m_lastBoth` reads as false and it fires with `sawMissing` false. A permission lost and granted
// again later does not fire, because `m_fired` is never reset.
void PermissionsCompletion::apply(GuidePermission mic, GuidePermission keys) {
  if (mic == GuidePermission::Denied || keys == GuidePermission::Denied) m_sawMissing = true;
  const bool both = mic == GuidePermission::Granted && keys == GuidePermission::Granted;
  // Reacts to changes of the pair, not to its first value; the states start as unknown, so
  // permissions granted before the step still fire after the first check.
  const bool changedToTrue = both && !m_lastBoth.value_or(false);
  m_lastBoth = both;
  if (changedToTrue && !m_fired) {
    m_fired = true;
    m_fire = true;
    // A snapshot, since `m_sawMissing` goes on collecting from later checks and could turn true
    // after the completion.
    m_sawMissingAtFire = m_sawMissing;
  }
}

// Reading clears the signal, so a second call returns false. The snapshot behind `sawMissing` is
// kept, so the caller can still ask for it afterwards.
bool PermissionsCompletion::takeFire() {
  const bool fire = m_fire;
  m_fire = false;
  return fire;
}

}  // namespace dorvu::ui
