/*
 * Turns a snapshot of the meeting, queue, permissions and model into one HomeState, and that state
 * into the words and buttons shown on Home. deriveHomeState makes the choice; headline and
 * homeStatusContent then read the resulting variant, so both describe the same situation. The
 * ready state gets no title from homeStatusContent, and todayNumbers supplies its text from the
 * words and seconds dictated. PermissionMirror holds the permission values for the whole process
 * and posts one notification after each setter call.
 */
#include "ui/home/home_state.h"

#include <cmath>

#include "dictionary/duration_text.h"
#include "platform/interface_text.h"
#include "platform/unicode_text.h"
#include "storage/stats_snapshot.h"

namespace dorvu::ui {

// Cleans the name first, then picks the sentence by state. The comparison uses the trimmed,
// lowercased form while the greeting keeps the user's own capitals: " Root " is trimmed to "Root",
// matches "root", and the greeting goes out without a name.
std::string HomeState::headline(const std::optional<std::string>& name) const {
  std::optional<std::string> usable;
  if (name) {
    const std::string trimmed = unicode::trimWhitespace(*name);
    const std::string lower = unicode::lowercased(trimmed);
    static const char* kAccounts[] = {"admin", "administrator", "user", "guest", "root", "mac"};
    bool account = false;
    for (const char* a : kAccounts) account = account || lower == a;
    // A name of nothing but whitespace trims to empty and leaves `usable` unset, which avoids a
    // greeting that ends in a comma and a blank.
    if (!trimmed.empty() && !account) usable = trimmed;
  }
  if (is<RecordingMeeting>()) return i18nc("Home headline", "Writing down your meeting.");
  if (is<Finishing>()) return i18nc("Home headline", "Finishing your meeting.");
  if (is<ModelDownloading>()) return i18nc("Home headline", "Your speech model is on its way.");
  if (is<Ready>())
    return usable ? i18nc("Home headline, the user's first name follows", "Ready when you are, %1.", *usable)
                  : i18nc("Home headline", "Ready when you are.");
  // Reached by the three states in which something is missing: microphone, shortcuts or model. A
  // new state added to the variant would also land here unless it gets its own test above.
  return usable ? i18nc("Home headline, the user's first name follows", "One thing left, %1.", *usable)
                : i18nc("Home headline", "One thing left.");
}

// Each return hides the conditions below it, so the order of the tests is the behaviour.
// Meeting::Starting matches none of the meeting tests and is treated like Idle.
HomeState deriveHomeState(const HomeStateInputs& in) {
  using Q = HomeStateInputs::QueueStage;
  // Tested before the queue, so a meeting being recorded now is shown even while the queue still
  // works on a meeting transcript.
  if (in.meeting == HomeStateInputs::Meeting::Recording) return {HomeState::RecordingMeeting{in.meetingSince}};
  if (in.queueOnMeeting && in.queueStage != Q::Idle) {
    // Counts are passed on in the transcribing stage alone. The other active stages leave both
    // numbers absent, and homeStatusContent then shows its general sentence.
    if (in.queueStage == Q::Transcribing) return {HomeState::Finishing{in.queueDone, in.queueOf}};
    return {HomeState::Finishing{}};
  }
  // Shows the same state as the queue does, so the page does not drop back to Ready when a meeting
  // is stopping and the queue is not yet working on it.
  if (in.meeting == HomeStateInputs::Meeting::Stopping) return {HomeState::Finishing{}};
  // The comparison with false is deliberate for an optional: an absent value is not equal to
  // false, so an unknown permission passes. Writing `!in.micAuthorized` would test for absence
  // instead, stopping the unknown case and letting a known refusal through.
  if (in.micAuthorized == false) return {HomeState::NeedsMicrophone{in.soundServer}};
  if (in.shortcutsReady == false) return {HomeState::NeedsAccessibility{}};
  // Comes before the download tests, so a download that runs while the selected model is installed
  // does not take Ready away.
  if (in.selectedModelInstalled) return {HomeState::Ready{}};
  if (in.download == HomeStateInputs::Download::Downloading) return {HomeState::ModelDownloading{in.downloadFraction}};
  if (in.download == HomeStateInputs::Download::Preparing) return {HomeState::ModelDownloading{}};
  // Download::Done and Download::Failed end here too; a finished download leads to Ready only once
  // selectedModelInstalled is true.
  return {HomeState::NeedsModel{}};
}

PermissionMirror& PermissionMirror::shared() {
  static PermissionMirror mirror;
  return mirror;
}

// Stores the value before posting, so an observer that reads the getters sees the new one. The
// post goes out even when the value is unchanged, and it does not say which of the three values
// was set.
void PermissionMirror::setMicAuthorized(std::optional<bool> value) {
  m_micAuthorized = value;
  m_observers.post("changed");
}

void PermissionMirror::setSoundServer(SoundServerState value) {
  m_soundServer = value;
  m_observers.post("changed");
}

void PermissionMirror::setShortcutsReady(std::optional<bool> value) {
  m_shortcutsReady = value;
  m_observers.post("changed");
}

NotificationCenter::Token PermissionMirror::observe(std::function<void()> observer) {
  // The name must match the string the setters post. The notification itself is dropped, so
  // observers read what they need from the getters; the returned token is what removeObserver
  // takes.
  return m_observers.addObserver("changed", [observer = std::move(observer)](const Notification&) { observer(); });
}

void PermissionMirror::removeObserver(NotificationCenter::Token token) { m_observers.removeObserver(token); }

std::string downloadPercentText(double fraction, InterfaceLocale locale) {
  const double p = fraction * 100;
  // Keeps a download that has begun from reading as zero: 0.004 becomes 0.4 and gives "<1%".
  // Exactly 0 is left to the line below.
  if (p > 0 && p < 1) return "<1%";
  return i18nc("A percentage", "%1%", wholeNumberText(p, locale));
}

// Fills only the fields that differ from the defaults of HomeStatusContent, so a branch that sets
// no flag shows neither start buttons nor the meeting mark.
HomeStatusContent homeStatusContent(const HomeState& state, InterfaceLocale locale) {
  using A = HomeStatusButton::Action;
  HomeStatusContent c;
  if (auto* m = std::get_if<HomeState::RecordingMeeting>(&state.value)) {
    c.title = i18nc("Home status title", "Recording a meeting");
    c.explanation = i18nc("Home status, a time of day follows", "Started at %1.", shortTime(m->since, locale));
    c.buttons = {{i18nc("Home status button", "Open"), false, A::OpenTranscribe},
                 {i18nc("Home status button", "Stop Meeting"), true, A::StopMeeting}};
    c.meetingMark = true;
  } else if (auto* f = std::get_if<HomeState::Finishing>(&state.value)) {
    c.title = i18nc("Home status title", "Writing it down");
    // Tests that both numbers are present, not that they are nonzero: 0 done of 5 reads "Part 0 of
    // 5."
    c.explanation = f->done && f->of ? i18nc("Home status: pieces of the recording written down", "Part %1 of %2.",
                                             groupedInteger(*f->done, locale), groupedInteger(*f->of, locale))
                                     : i18n("This takes a moment after the recording.");
    c.buttons = {{i18nc("Home status button", "Open"), false, A::OpenTranscribe}};
    c.showsStartButtons = true;
  } else if (auto* d = std::get_if<HomeState::ModelDownloading>(&state.value)) {
    // Presence of the fraction separates downloading from preparing, so a download at 0 still
    // counts as downloading.
    if (d->fraction) {
      c.title = i18nc("Home status title", "Downloading your speech model");
      c.explanation = i18nc("Home status, a percentage comes first", "%1. You can dictate once it's here.",
                            downloadPercentText(*d->fraction, locale));
    } else {
      c.title = i18nc("Home status title", "Preparing your speech model");
      c.explanation = i18n("A moment after the download. You can dictate once it's done.");
    }
    c.buttons = {{i18nc("Home status button", "Speech Models"), false, A::OpenSpeechModels}};
  } else if (auto* m = std::get_if<HomeState::NeedsMicrophone>(&state.value)) {
    // Here the microphone counts as allowed once a recording stream opened on it; the sound
    // server is named when it is to blame, as the pill and Settings name it.
    c.title = i18nc("Home status title", "Dorvu can't hear you yet");
    c.explanation = m->soundServer == SoundServerState::NotAnswering ? kSoundServerNotAnsweringRemedy.str()
                    : m->soundServer == SoundServerState::Gone
                        ? kNoSoundServerRemedy.str()
                        : i18n(
                              "No recording could be opened on the microphone. Check that it is connected and not "
                              "muted in the sound settings.");
    c.buttons = {{i18nc("Home status button", "Open Permissions"), true, A::OpenPermissions}};
  } else if (state.is<HomeState::NeedsAccessibility>()) {
    // The shortcuts work once the global key hook of the display is in place.
    c.title = i18nc("Home status title", "Your shortcut can't reach Dorvu yet");
    c.explanation = i18n(
        "Dorvu could not listen for its shortcut on this display. It needs an X11 session "
        "(or Xwayland apps under Wayland).");
    c.buttons = {{i18nc("Home status button", "Open Permissions"), true, A::OpenPermissions}};
  } else if (state.is<HomeState::NeedsModel>()) {
    c.title = i18nc("Home status title", "Dorvu needs a speech model");
    c.explanation = i18n("It runs on this computer and turns your voice into text.");
    // The button opens the speech models; its action does not itself start a download.
    c.buttons = {{i18nc("Home status button", "Download"), true, A::OpenSpeechModels}};
  } else {
    // Ready: title, explanation and buttons stay empty.
    c.showsStartButtons = true;
  }
  return c;
}

// For 400 words spoken in 150 seconds with no measured speed, typing would take 400 / 40 × 60 =
// 600 seconds, so 450 are saved.
double savedSeconds(int64_t words, double seconds, std::optional<double> measuredWPM) {
  const double wpm = measuredWPM.value_or(kAverageTypistWPM);
  const double saved = static_cast<double>(words) / wpm * 60 - seconds;
  // NaN arises from 0 words at a measured speed of 0, and needs its own test because it compares
  // false with everything, including `< 0`.
  if (std::isnan(saved) || saved < 0) return 0;
  return saved;
}

std::string wordCountText(int64_t count, InterfaceLocale locale) {
  // The raw count selects the plural form, and the grouped text is what gets displayed.
  return i18np("%1 word", "%1 words", count, groupedInteger(count, locale));
}

// Zero words are handled first, then an implausible rate, and both return with `saved` still
// false. The rate is words per minute, hence seconds / 60, and it is computed only for seconds
// above 0 to keep the division defined.
TodayNumbers todayNumbers(int64_t words, double seconds, std::optional<double> measuredWPM, InterfaceLocale locale) {
  TodayNumbers t;
  if (words == 0) {
    t.headline = i18n("No time saved yet today");
    t.detail = i18n("Dictate in any app, and the minutes add up here.");
    return t;
  }
  // Faster than anyone speaks: the seconds were not all counted, and the statistics below give
  // no time saved for such a rate either, so neither does the headline.
  if (seconds > 0 && static_cast<double>(words) / (seconds / 60) > StatsSnapshot::kImplausibleWPM) {
    t.headline = i18n("Not counted today");
    t.detail = i18nc("Home numbers, a count of words comes first", "%1 today, faster than anyone speaks",
                     wordCountText(words, locale));
    return t;
  }
  // Words with 0 seconds skip the rate test and arrive here, where the whole typing time counts:
  // 80 words at 40 a minute give 120 seconds.
  const double saved = savedSeconds(words, seconds, measuredWPM);
  // Set even when the saved time is 0. At the default speed, 20 words in 60 seconds give 30 − 60,
  // which is raised to 0, and the headline reads "Under a minute".
  t.saved = true;
  t.large = saved >= 60;
  t.headline = t.large ? formatDurationShort(saved) : i18n("Under a minute");
  // Shown in this form in every interface language.
  t.detail = "saved today · " + wordCountText(words, locale);
  return t;
}

std::string openNotesText(int64_t count, InterfaceLocale locale) {
  // The one form stays as it is in every language.
  if (count == 1) return "1 to-do →";
  // A count of 0 takes this form as well.
  return i18nc("Home: open to-dos, a grouped count comes first", "%1 to-dos →", groupedInteger(count, locale));
}

}  // namespace dorvu::ui
