// The meeting being recorded as the screen shows it, the meeting language menu and the menu that
// shows the text in a second language too.
#include <algorithm>

#include "engines/speech_model.h"
#include "platform/user_defaults.h"
#include "storage/setting_keys.h"
#include "storage/transcript_store.h"
#include "ui/detail/setting_keys.h"
#include "ui/detail/transcript_detail.h"
#include "platform/interface_text.h"

namespace dorvu::ui::detail {

using engines::WhisperModel;

namespace {

// An id that WhisperModel doesn't know is returned as it stands, so the notes in livePanel() name
// something even for a model that is not in the list.
std::string modelLabel(const std::string& id) {
  if (auto m = WhisperModel::find(id)) return m->shortName();
  return id;
}

// The developer's forced answer, 4 when none.
int translationOverride(const UserDefaults* defaults) {
  if (!defaults) return 4;
  const std::string forced = defaults->get(settings::kDebugTranslationAvailability);
  if (forced == "needsDownload") return 1;
  if (forced == "pairUnsupported") return 2;
  if (forced == "unsupportedOS") return 3;
  // Any other text, an empty one included, counts as nothing forced. The numbers are those
  // chooseTranslationTarget() works with: 1 means language files must be fetched first, 2 that the
  // pair isn't offered, 3 that translation can't run here. The ready answer, 0, can't be forced.
  return 4;
}

// Why translation is not offered for an answer; nothing while it is.
std::optional<std::string> availabilityMessage(int status) {
  if (status == 2) return i18n("Not available for this language");
  // Here translation runs on the notes model of this computer, so that is what it needs.
  if (status == 3) return i18n("Needs the notes model on this computer");
  // Statuses 0 and 1 end here: 0 goes ahead and 1 leads to a download, so neither is a refusal.
  // Status 3 must keep its text, because cannotTranslateReason() dereferences the result for it
  // without a test.
  return std::nullopt;
}

}  // namespace

// The functions in m_s are optional and are tested before they are called. One that is not set
// reads as "not running" here.
bool TranscriptDetail::notesRunning() const { return m_s.notes.isRunning && m_s.notes.isRunning(m_in.transcript); }

bool TranscriptDetail::draftingFollowUp() const {
  return m_s.notes.isDrafting && m_s.notes.isDrafting(m_in.transcript);
}

// When the function is not set the answer is false, and writeNotesBlocked() and writeNotes() then
// take the cloud path.
bool TranscriptDetail::writesOnThisComputer() const {
  return m_s.notes.writesOnThisComputer && m_s.notes.writesOnThisComputer();
}

// writeNotesBlocked() returns a reason, so its negation means that nothing stands in the way.
// Since writesOnThisComputer() has to hold first, the reason asked for here is about the local
// model and not about the network.
bool TranscriptDetail::canAsk() const {
  const Transcript& t = transcript();
  // Answers come from the notes model through llama-server: offered only where both can run.
  return t.source.isMeeting() && !isBusy(t) && !t.paragraphs.empty() && !notesRunning() && writesOnThisComputer() &&
         !writeNotesBlocked();
}

std::string TranscriptDetail::problemText(MeetingProblem p) {
  // There is no default case, so a compiler that warns about unhandled enumerators points here
  // when a MeetingProblem is added.
  switch (p) {
    case MeetingProblem::OthersStopped: return i18n("The others stopped being recorded. Your microphone still is.");
    case MeetingProblem::YouStopped: return i18n("Your microphone stopped being recorded. The others still are.");
    case MeetingProblem::CannotWrite: return i18n("The recording stopped: the sound couldn't be saved.");
    case MeetingProblem::WaitingForPermission:
      return i18n("Waiting for you to allow recording the computer's sound. Your microphone is being recorded.");
    case MeetingProblem::OthersNeedPermission:
    case MeetingProblem::NoAudioFromOthers:
      return i18n("Dorvu can't hear the others. Only your microphone is being recorded.");
    case MeetingProblem::AudioSystemBusy:
      return i18n("The computer's sound system isn't answering. What was recorded is kept.");
  }
  // Reached just by a value that none of the cases name; the caller then gets an empty text.
  return {};
}

// Both dates are in seconds from the same reference. With since at 1000 and now at 1724 the
// difference is 724 seconds, shown as 12:04. If the system clock is set back during the meeting
// the difference turns negative, and the maximum holds it at zero.
std::string TranscriptDetail::recordingClockText(Date now, Date since) {
  // TRANSLATORS: %1 is how long the meeting has been recorded ("12:04").
  return i18n("Recording \u00B7 %1",
              TranscriptExporter::clock(std::max(0.0, now.sinceReference - since.sinceReference)));
}

// Answers for translation as a whole, before a language is picked. Forced answers 1 and 2 don't
// block here, since they concern a language pair and are met in chooseTranslationTarget(). An
// unset canTranslate doesn't block either, while an unset availability does.
std::optional<std::string> TranscriptDetail::meetingTranslationBlocker() const {
  if (translationOverride(m_s.defaults) == 3 || !m_s.translation.availability ||
      (m_s.translation.canTranslate && !m_s.translation.canTranslate()))
    return cannotTranslateReason();
  return std::nullopt;
}

std::string TranscriptDetail::cannotTranslateReason() const {
  // A reason given by the translation port wins over the general text, because it can say what is
  // lacking at the moment.
  if (m_s.translation.unavailableReason)
    if (auto reason = m_s.translation.unavailableReason()) return *reason;
  return *availabilityMessage(3);
}

TranscriptDetail::LivePanel TranscriptDetail::livePanel() const {
  LivePanel panel;
  const Transcript& t = transcript();
  const LiveMeeting m = meeting();
  // The running meeting may belong to another transcript, so what is read from m below depends on
  // this flag. Without it, one meeting's problem or clock would appear on another transcript's
  // screen.
  const bool live = m.isFor(t.id);
  using Phase = LiveMeeting::Phase;
  if (live && m.problem) {
    panel.problem = problemText(*m.problem);
    // Waiting for permission is the one problem not shown as an alert: the user can still answer,
    // and the microphone is being recorded meanwhile.
    panel.problemIsAlert = *m.problem != MeetingProblem::WaitingForPermission;
    // Settings are offered for the two problems that share the text about not hearing the others.
    // The remaining ones show their text alone.
    panel.problemOffersSettings =
        *m.problem == MeetingProblem::OthersNeedPermission || *m.problem == MeetingProblem::NoAudioFromOthers;
  }
  // The branches are ordered: a live meeting that is neither Recording nor Starting reads as
  // Stopping, and a transcript with no live meeting reads as interrupted. A label is set in every
  // case, so whether the panel belongs on the screen at all is for the caller to decide.
  if (live && m.phase == Phase::Recording) {
    panel.label = LivePanel::Label::Recording;
    panel.labelText = recordingClockText(now(), m.since);
    panel.languageMenu = true;
    // The menu's title is the language of the final text. The live text may be in another one,
    // which the note further down explains.
    panel.languageTitle = languageName(t.language);
  } else if (live && m.phase == Phase::Starting) {
    panel.label = LivePanel::Label::Starting;
    panel.labelText = i18nc("Meeting panel status", "Starting\u2026");
  } else if (live) {
    panel.label = LivePanel::Label::Stopping;
    panel.labelText = i18nc("Meeting panel status", "Stopping\u2026");
  } else {
    panel.label = LivePanel::Label::Interrupted;
    panel.labelText = i18n("Recording was interrupted");
  }
  panel.noteField = canAddNote();
  const bool recording = live && m.phase == Phase::Recording;
  panel.copyMenu = recording && !t.paragraphs.empty();
  // The box needs both the user's setting and writing on this computer. Cloud notes ask for
  // confirmation before anything is sent, which can't be settled by a box ticked in advance.
  panel.notesBox = recording && m_s.notes.autoNotesEnabled && m_s.notes.autoNotesEnabled() && writesOnThisComputer();
  // A transcript with no stored state counts as on; only a stored Skipped turns the box off.
  // setWriteNotesWhenEnded() relies on this when it clears the state to switch the box on.
  panel.notesBoxOn = !(t.autoNotes && t.autoNotes->kind == AutoNotesState::Kind::Skipped);
  // Stopping is possible from Starting on, so a meeting that is slow to start can be given up.
  panel.stopButton = live && (m.phase == Phase::Recording || m.phase == Phase::Starting);
  if (live) {
    // Just one note is shown, and the order is the priority: a failed download, a download under
    // way, live text in another language, then the translation hint. A meeting whose model failed
    // and whose live language also differs shows the failure alone.
    if (m.modelFailed) {
      // TRANSLATORS: %1 is the speech model's name.
      panel.modelNote =
          i18n("%1 didn't download. Everything is recorded: after the meeting, choose Transcribe Again to try again.",
               modelLabel(*m.modelFailed));
    } else if (m.waitingForModel) {
      // TRANSLATORS: %1 is the speech model's name.
      panel.modelNote = i18n("Downloading %1. Everything is recorded, and the text appears when the model is ready.",
                             modelLabel(*m.waitingForModel));
    } else if (t.liveLanguage && *t.liveLanguage != t.language) {
      // TRANSLATORS: %1 is the language of the live text, %2 that of the final text.
      panel.modelNote = i18n("Live text in %1. The final text will be in %2.", languageName(*t.liveLanguage),
                             languageName(t.language));
    } else {
      // The hint needs a language of the user's own to compare with. With "sv" here and a meeting
      // in "en" it appears, unless a translation is already set or something blocks translating.
      const std::string mine = m_s.defaults ? m_s.defaults->get(settings::kWhisperLanguage) : "sv";
      if (!t.translation && t.language != mine && !meetingTranslationBlocker())
        // TRANSLATORS: %1 is the user's own language.
        panel.modelNote = i18n("Follow it in %1? Choose Translate above the text. It's translated on this computer.",
                               languageName(mine));
    }
  }
  return panel;
}

Menu TranscriptDetail::meetingLanguageMenu() {
  Menu menu;
  for (const auto& code : offeredLanguageCodes()) {
    // The code is captured by value, because the loop variable is gone by the time an item is
    // chosen. The capture of this means that the menu must not be used after the detail is
    // destroyed.
    auto item = MenuItem::button(languageName(code), [this, code] {
      if (m_s.chooseMeetingLanguage) m_s.chooseMeetingLanguage(code);
    });
    item.checked = code == transcript().language;
    menu.push_back(std::move(item));
  }
  return menu;
}

// Off prefers the notes port, which can keep its own record of the skip; without it, Skipped is
// stored on the transcript directly. On is stored as the absence of any state, which is also what
// a new transcript has.
void TranscriptDetail::setWriteNotesWhenEnded(bool on) {
  if (on) {
    changeStored([](Transcript& t) { t.autoNotes.reset(); });
  } else if (m_s.notes.skipAutoNotes) {
    m_s.notes.skipAutoNotes(m_in.transcript);
  } else {
    changeStored([](Transcript& t) { t.autoNotes = AutoNotesState{AutoNotesState::Kind::Skipped}; });
  }
  notify();
}

void TranscriptDetail::stopMeeting() {
  // The port is a toggle and not a stop, so this relies on being called while a meeting is under
  // way. livePanel() offers the button just in the Recording and Starting phases.
  if (m_s.toggleMeeting) m_s.toggleMeeting();
}

void TranscriptDetail::openSoundRecordingSettings() {
  if (m_s.openSoundSettings) m_s.openSoundSettings();
}

// ---- Translation on this computer ----

TranscriptDetail::TranslationMenu TranscriptDetail::translationMenu() const {
  TranslationMenu menu;
  const Transcript& t = transcript();
  const auto target = t.translation ? std::optional<std::string>(t.translation->target) : std::nullopt;
  // TRANSLATORS: the translation menu's title; %1 is the language translated to.
  menu.title =
      target ? i18nc("Translation menu", "In %1", languageName(*target)) : i18nc("Translation menu", "Translate");
  // Asked once and used for the enabled state, the tooltip and the status, so the three can't
  // disagree.
  const auto blocker = meetingTranslationBlocker();
  menu.enabled = !blocker;
  menu.tooltip = blocker
                     ? *blocker
                     : i18n("Show the text in another language too, translated on this computer. Nothing leaves it.");
  const auto progress = m_s.translation.progress ? m_s.translation.progress(t.id) : std::nullopt;
  const auto failure = m_s.translation.failure ? m_s.translation.failure(t.id) : std::nullopt;
  // The first match wins: a blocker hides progress, progress hides an earlier failure, and a
  // failure hides the fetching of language files. "Translated on this computer" is the resting
  // state, reached when a target is set and nothing else is going on.
  if (blocker) {
    menu.status = *blocker;
    menu.tone = TranslationMenu::Tone::Tertiary;
  } else if (progress) {
    // TRANSLATORS: %1 is the number of passages translated, %2 of all passages.
    menu.status = i18n("Translating on this computer \u00B7 %1 of %2", progress->first, progress->second);
  } else if (failure) {
    menu.status = *failure;
    menu.tone = TranslationMenu::Tone::Alert;
  } else if (m_preparingTarget) {
    // Set by chooseTranslationTarget() while it waits for language files. The transcript has no
    // new target yet, so this member is the one trace of the choice.
    menu.status = i18n("Getting the language files\u2026");
  } else if (target) {
    // Where the translation is made: on this computer, whatever it has translated so far.
    menu.status = i18n("Translated on this computer");
    menu.statusLock = true;
    menu.statusHelp = i18n("The translation runs on this computer. The text never leaves it.");
  }
  return menu;
}

Menu TranscriptDetail::translationMenuItems() {
  Menu menu;
  const Transcript& t = transcript();
  const auto target = t.translation ? std::optional<std::string>(t.translation->target) : std::nullopt;
  menu.push_back(MenuItem::header(i18n("Translated on this computer. Nothing leaves it.")));
  // TRANSLATORS: a menu item; %1 is the transcript's language.
  auto only = MenuItem::button(i18nc("Menu item", "%1 Only", languageName(t.language)), [this] {
    if (m_s.translation.setTarget) m_s.translation.setTarget(std::nullopt, transcript());
  });
  only.checked = !target;
  menu.push_back(std::move(only));
  menu.push_back(MenuItem::divider());
  std::vector<std::string> choices;
  if (m_s.translation.targetChoices) {
    choices = m_s.translation.targetChoices(t);
  } else {
    // The text to translate is in the live language when there is one, so that is the one left
    // out. A meeting declared as "sv" but recognised as "en" offers "sv" and not "en".
    const std::string source = t.liveLanguage.value_or(t.language);
    for (const auto& code : offeredLanguageCodes())
      if (code != source) choices.push_back(code);
  }
  for (const auto& code : choices) {
    // TRANSLATORS: a menu item; %1 is a language to translate to.
    auto item = MenuItem::button(i18nc("Menu item", "Also in %1", languageName(code)),
                                 [this, code] { chooseTranslationTarget(code); });
    // With no target the optional is empty and compares unequal to every code, so "Only" is then
    // the one checked item.
    item.checked = target == code;
    menu.push_back(std::move(item));
  }
  return menu;
}

void TranscriptDetail::chooseTranslationTarget(const std::string& code) {
  const Transcript& t = transcript();
  // The language the latest text is recognised in when that is sure, else the declared one.
  const std::string source = m_s.translation.source ? m_s.translation.source(t) : t.liveLanguage.value_or(t.language);
  // A missing availability function counts as 3, the same verdict that meetingTranslationBlocker()
  // gives for it.
  int status = m_s.translation.availability ? m_s.translation.availability(source, code) : 3;
  if (int forced = translationOverride(m_s.defaults); forced != 4) status = forced;
  if (status == 0) {
    if (m_s.translation.setTarget) m_s.translation.setTarget(code, t);
  } else if (status == 1) {
    // The language files come first; the target is set once they are there.
    if (!m_s.translation.prepare) {
      // TRANSLATORS: %1 is a language.
      showProblem(i18n("The language files for %1 can't be fetched here.", languageName(code)));
      return;
    }
    // Set before prepare() is called, so that a callback that comes at once, inside the call,
    // finds its own code here and isn't dropped as outdated.
    m_preparingTarget = code;
    notify();
    // The download can outlast this object. The weak pointer lets the callback find that out
    // before it touches a member.
    std::weak_ptr<bool> alive = m_alive;
    m_s.translation.prepare(source, code, [this, alive, code](bool ready) {
      // The order matters: the member may be read only once the object is known to exist. The
      // second test drops outdated answers: if "de" is chosen and then "fr" before the files
      // arrive, the answer for "de" is ignored and the one for "fr" sets the target.
      if (!alive.lock() || m_preparingTarget != code) return;
      m_preparingTarget.reset();
      if (ready && m_s.translation.setTarget) m_s.translation.setTarget(code, transcript());
      // TRANSLATORS: %1 is a language.
      else if (!ready) showProblem(i18n("The language files for %1 didn't download.", languageName(code)));
      notify();
    });
  } else if (status == 3) {
    // Handled apart from the other refusals, so that the port's own reason is used when it has
    // one.
    showProblem(cannotTranslateReason());
  } else if (auto message = availabilityMessage(status)) {
    showProblem(*message);
  }
}

// Without a dialog function the message is dropped, and the callers carry on the same way.
void TranscriptDetail::showProblem(const std::string& text) {
  if (m_s.dialogs.alert) m_s.dialogs.alert(problemAlertTitle(), text);
}

}  // namespace dorvu::ui::detail
