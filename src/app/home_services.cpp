/*
 * Gathers the state the Home page shows and binds the page's actions to the rest of the
 * application. homeInputs builds a new snapshot from the stores, settings, meeting and downloads;
 * homeServices returns a bundle of callbacks, one of which runs homeInputs again whenever it is
 * called. Callbacks that need the delegate or a store look it up when they run, since it may be
 * missing at any one moment. Actions leave as named commands through perform, as navigation or as
 * a notification, while dismissals are written straight to the user defaults. The History page
 * takes the same bundle, so a change here reaches both pages.
 */
#include "app/home_services.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>

#include "app/app_delegate.h"
#include "app/app_dictation.h"
#include "app/setting_keys.h"
#include "app/meeting_services.h"
#include "app/app_voice_actions.h"
#include "app/notes_services.h"
#include "app/permission_primers.h"
#include "app/shortcut_slots.h"
#include "app/speech_models.h"
#include "app/updates.h"
#include "dictation/setting_keys.h"
#include "dictionary/dictionary_store.h"
#include "engines/model_downloader.h"
#include "engines/model_locations.h"
#include "meeting/commitments.h"
#include "meeting/meeting_session.h"
#include "meeting/setting_keys.h"
#include "modes/developer_hooks.h"
#include "modes/installed_apps.h"
#include "modes/mode_store.h"
#include "modes/setting_keys.h"
#include "platform/desktop_apps.h"
#include "platform/setting_keys.h"
#include "platform/unicode_text.h"
#include "platform/user_defaults.h"
#include "storage/notes_store.h"
#include "storage/notification_names.h"
#include "storage/setting_keys.h"
#include "storage/stats_store.h"
#include "app/transcribe_page.h"
#include "storage/stats_snapshot.h"
#include "storage/transcript_store.h"
#include "storage/voice_action_store.h"
#include "transcripts/transcription_queue.h"
#include "ui/kit/interface_text.h"
#include "ui/settings/ai_settings_model.h"
#include "ui/settings/setting_keys.h"
#include "ui/engines/revovuvavo_offer.h"
#include "ui/home/history_row_model.h"
#include "ui/main/helpers.h"
#include "ui/home/home_state.h"
#include "ui/stats/stats_menu.h"
#include "ui/stats/overview_stats.h"
#include "ui/interface.h"
#include "ui/kit/links.h"
#include "ui/modes/modes_home_card.h"
#include "ui/quicknotes/notes_page_model.h"
#include "ui/setting_keys.h"
#include "ui/voiceactions/voice_commands_intro_card.h"
#include "voiceactions/permission_primer.h"

namespace dorvu::app {

namespace {

// Folds meeting, queue, permissions and model state into one plain struct. A service that is
// missing isn't an error: the fields it would have filled keep their defaults.
ui::HomeStateInputs stateInputs(const PageContext& c, const std::string& model) {
  ui::HomeStateInputs in;
  // The accessor may be unset and may also return null, so both are tested. The delegate, the
  // speech models and the dictation are reached in the same way.
  if (MeetingServices* meetings = c.meetings ? c.meetings() : nullptr) {
    if (auto session = meetings->session()) {
      using K = meeting::MeetingSession::State::Kind;
      const auto& state = session->state();
      // A kind other than the three named counts as Idle.
      in.meeting = state.kind == K::Recording  ? ui::HomeStateInputs::Meeting::Recording
                   : state.kind == K::Starting ? ui::HomeStateInputs::Meeting::Starting
                   : state.kind == K::Stopping ? ui::HomeStateInputs::Meeting::Stopping
                                               : ui::HomeStateInputs::Meeting::Idle;
      // The start time is copied in each state, Idle included, so it means something only together
      // with in.meeting.
      in.meetingSince = state.since.timePoint();
    }
    AppDelegate* d = c.delegate ? c.delegate() : nullptr;
    // The queue's current item counts only when its transcript is found and came from a meeting. A
    // plain file being transcribed leaves queueOnMeeting and the stage fields at their defaults.
    if (auto* queue = meetings->queue(); queue && queue->current() && d && d->transcripts())
      if (auto transcript = d->transcripts()->transcript(*queue->current());
          transcript && transcript->source.isMeeting()) {
        using S = transcripts::TranscriptionQueue::Stage::Kind;
        using Q = ui::HomeStateInputs::QueueStage;
        const auto stage = queue->stage();
        in.queueOnMeeting = true;
        // A stage not named here becomes Idle, though queueOnMeeting is already true.
        in.queueStage = stage.kind == S::Extracting        ? Q::Extracting
                        : stage.kind == S::Transcribing    ? Q::Transcribing
                        : stage.kind == S::FindingSpeakers ? Q::FindingSpeakers
                        : stage.kind == S::Finishing       ? Q::Finishing
                                                           : Q::Idle;
        in.queueDone = stage.done;
        in.queueOf = stage.of;
      }
  }
  in.micAuthorized = ui::PermissionMirror::shared().micAuthorized();
  in.soundServer = ui::PermissionMirror::shared().soundServer();
  in.shortcutsReady = ui::PermissionMirror::shared().shortcutsReady();
  // The speech models know both what is installed and how a download goes. Without them the
  // dictation can still answer for the installed model, and the download fields keep their
  // defaults.
  if (SpeechModels* models = c.speechModels ? c.speechModels() : nullptr) {
    in.selectedModelInstalled = models->isInstalled(model);
    using P = engines::ModelDownloadProgress;
    // A local copy, so the pointer from get_if stays valid through the branch. Downloading and
    // Failed must be ruled out before std::get<P::Simple>, which throws std::bad_variant_access on
    // any other alternative; a new alternative would need its own branch ahead of it. Simple
    // values other than Preparing and Done change nothing.
    const P::Phase phase = models->progress().phase();
    if (auto* d = std::get_if<P::Downloading>(&phase)) {
      in.download = ui::HomeStateInputs::Download::Downloading;
      in.downloadFraction = d->fraction;
    } else if (std::holds_alternative<P::Failed>(phase)) {
      in.download = ui::HomeStateInputs::Download::Failed;
    } else if (std::get<P::Simple>(phase) == P::Simple::Preparing) {
      in.download = ui::HomeStateInputs::Download::Preparing;
    } else if (std::get<P::Simple>(phase) == P::Simple::Done) {
      in.download = ui::HomeStateInputs::Download::Done;
    }
  } else if (AppDictation* dictation = c.dictation ? c.dictation() : nullptr) {
    in.selectedModelInstalled = dictation->isModelInstalled(model);
  }
  return in;
}

}  // namespace

// Can be called before the stores exist: without a delegate the store-backed fields keep their
// defaults or become zero or false. c.locale is called without a test, so it must be set.
ui::HomePageInputs homeInputs(const PageContext& c) {
  ui::HomePageInputs in;
  const UserDefaults& defaults = c.defaults;
  AppDelegate* d = c.delegate ? c.delegate() : nullptr;
  in.locale = c.locale();
  // Read once, so the install state above the fold and the announcements further down speak of the
  // same model.
  const std::string model = defaults.get(settings::kWhisperModel);
  in.state = stateInputs(c, model);
  // The same name the notes use: a system account's login in its passwd comment is none.
  in.firstName = meeting::Commitments::userFirstName(defaults);
  StatsStore* stats = d ? d->stats() : nullptr;
  if (stats) {
    const std::string today = StatsStore::dayKey(std::chrono::system_clock::now());
    const auto words = stats->counts(StatsStore::kDailyWordsKey);
    const auto seconds = stats->doubleCounts(StatsStore::kDailySecondsKey);
    // The maps are keyed by day, and a day without an entry leaves the field at its default.
    if (auto it = words.find(today); it != words.end()) in.todayWords = it->second;
    if (auto it = seconds.find(today); it != seconds.end()) in.todaySeconds = it->second;
    in.stats = StatsSnapshot::current(*stats, defaults, std::chrono::system_clock::now());
    // The speed test depends on the stats store, which is also asked below for the measured typing
    // speed.
    in.speedTestAvailable = true;
  }
  if (NotesStore* notes = d ? d->notes() : nullptr; notes && notes->isLoaded()) {
    // Zero open notes leaves openNotes at its default instead of storing a 0, and a store that
    // hasn't loaded isn't counted at all.
    if (const size_t open = notes->openCount()) in.openNotes = static_cast<int64_t>(open);
  }
  ModeStore* modes = d ? d->modes() : nullptr;
  if (AppDictation* dictation = c.dictation ? c.dictation() : nullptr) {
    const ui::StatusPanelInputs panel = dictation->statusPanelInputs();
    in.mode.id = panel.currentModeId;
    in.mode.label = panel.currentModeLabel;
    // The highlight tint stands when no entry of the panel matches. Either the id or the title is
    // enough for a match, and as the loop doesn't stop, the last match decides.
    in.mode.tint = ui::Tint::of(ui::Swatch::highlight);
    for (const auto& m : panel.modes)
      if (m.id == panel.currentModeId || m.title == panel.currentModeLabel) in.mode.tint = m.color;
  }
  if (modes)
    for (const auto& m : modes->modes()) in.customModes.push_back({m.id.str(), m.name});
  in.localMode = defaults.get(settings::kLocalModeEnabled);
  in.language = defaults.get(settings::kWhisperLanguage);
  in.alsoSpeak = defaults.get(settings::kDictationAlsoSpeak);

  // The get-started list, from what the application keeps anyway.
  if (!(DeveloperHooks::allowed() && defaults.get(settings::kDebugForceGetStarted))) {
    // With the developer setting on this block is skipped, so the counts and both flags keep their
    // defaults, whatever the stores and settings hold.
    auto& p = in.getStarted;
    p.dictationCount = stats ? stats->dictationCount() : 0;
    // An entry that carries a seedID doesn't count as the user's own.
    if (DictionaryStore* dictionary = d ? d->dictionary() : nullptr)
      p.ownDictionaryEntries = std::count_if(dictionary->entries().begin(), dictionary->entries().end(),
                                             [](const DictionaryEntry& e) { return !e.seedID; });
    if (modes)
      p.modesWithApps = std::count_if(modes->modes().begin(), modes->modes().end(),
                                      [](const CustomMode& m) { return !m.appBindings.empty(); });
    if (VoiceActionStore* voice = d ? d->voiceActions() : nullptr)
      for (const auto& a : voice->actions()) {
        // A seeded example isn't an own action, but its uses still count: one seeded action used 3
        // times and one own action used 2 times give ownVoiceActions 1 and voiceActionUses 5.
        if (!a.isSeededExample) ++p.ownVoiceActions;
        p.voiceActionUses += a.useCount;
      }
    p.typingSpeedMeasured = stats && stats->measuredTypingWPM().has_value();
    p.dismissed = defaults.get(settings::kGetStartedDismissed);
    p.revealed = defaults.get(settings::kGetStartedRevealed);
  }
  in.recordShortcut = recordShortcut(defaults);  // the one the dictation records with
  in.holdFnEnabled = defaults.get(settings::kHoldFnEnabled);
  in.recordShortcutText = recordShortcutText(defaults);
  if (VoiceActionStore* voice = d ? d->voiceActions() : nullptr)
    for (const auto& p : ui::quicknotes::notePhrases(voice->actions())) in.notePhrases.push_back(p.words);

  auto& a = in.announcements;
  in.pendingVersion = c.updates.pendingVersion();
  in.pendingTeaser = c.updates.pendingTeaser();
  // Takes in.pendingVersion, so it has to come after the line that sets it.
  a.updateLineShows = shouldShowUpdateLine(defaults, in.pendingVersion);
  a.phoneCardDismissed = defaults.get(settings::kIPhoneHomeCardDismissed);
  a.revovuvavoOfferPending = defaults.get(settings::kRevovuvavoOfferPending);
  a.selectedModel = model;
  a.voiceCommandsIntroPending = defaults.get(settings::kVoiceCommandsIntroPending);
  if (VoiceActionStore* voice = d ? d->voiceActions() : nullptr)
    a.untouchedOffVoiceExamples = !voice->untouchedOffExamples().empty();
  // Passed beside the count below, because a count of 0 from a store that hasn't loaded says
  // nothing about the user's modes.
  a.modeStoreLoaded = modes && modes->isLoaded();
  a.localMode = in.localMode;
  a.customModeCount = modes ? modes->modes().size() : 0;
  a.modesCardDismissed = defaults.get(settings::kModesHomeCardDismissed);
  a.settingsMovedShows = ui::pagesMovedTipShown(defaults.get(settings::kHomeGuidedFromStart),
                                                defaults.get(settings::kPagesMoved192TipDismissed),
                                                defaults.get(settings::kOnboardingComplete));
  in.numbersFolded = defaults.get(settings::kHomeNumbersFolded);
  // Tells whether the meeting services exist, not whether a meeting is running.
  in.meetingsAvailable = c.meetings && c.meetings();
  return in;
}

// `nav` and the defaults are captured by address, so both must outlive the returned bundle.
ui::HomeServices homeServices(const PageContext& c, ui::NavigationState& nav) {
  ui::HomeServices s;
  // `c` is only borrowed for this call, so the callbacks capture copies of this one.
  PageContext context = c;
  s.inputs = [context] { return homeInputs(context); };
  // The bridge and the history actions are fetched once, here, not at each use. The Home and
  // History factories return no page while the bridge is null, so it has been tested before this
  // runs.
  s.bridge = c.bridge();
  s.historyActions = c.historyActions();
  s.now = [] { return std::chrono::system_clock::now(); };
  s.modeLabel = [context](const HistoryEntry& e) {
    AppDelegate* d = context.delegate ? context.delegate() : nullptr;
    // An empty list to look in while the mode store is missing; being static, it isn't built anew
    // for each entry.
    static const std::vector<CustomMode> kNone;
    return ui::historyModeLabel(e.modeName, d && d->modes() ? d->modes()->modes() : kNone);
  };
  s.addToDictionary = [context](const HistoryEntry& e) {
    // Without a suggested term the Dictionary page is still opened, with an empty one.
    const std::string term = ui::suggestedDictionaryTerm(e.rawText, e.cleanText).value_or("");
    if (ui::Interface* kit = context.kit ? context.kit() : nullptr)
      kit->mainWindow().show(ui::SidebarItem::Dictionary, term);
  };
  s.toggleRecording = [context] { context.perform("toggleRecording"); };
  s.toggleMeeting = [] { NotificationCenter::defaultCenter().post(notifications::dorvuToggleMeeting); };
  // Clicked in our own window: the text goes back into the window the user was in before.
  s.pasteLastAgain = [context] { context.perform("pasteLastDictationFromMenu"); };
  // The argument travels behind a colon in the command itself: the raw value "x" is sent as
  // "setBuiltInMode:x". setCustomMode, setLanguage and setModel use the same form, so the prefix
  // must match what perform expects.
  s.setMode = [context](const std::string& raw) { context.perform("setBuiltInMode:" + raw); };
  s.setCustomMode = [context](const std::string& id) { context.perform("setCustomMode:" + id); };
  s.requestNewMode = [context] { context.perform("newModeFromMenu"); };
  s.onLanguageChanged = [context](const std::string& code) { context.perform("setLanguage:" + code); };
  s.installUpdate = [context] { context.perform("installUpdate"); };
  UserDefaults* defaults = &c.defaults;
  // Stores the version, not a flag, so the setting tells which update was hidden.
  s.dismissUpdate = [defaults](const std::string& version) {
    defaults->put(settings::kUpdateBannerDismissedVersion, version);
  };
  // The counterpart of revealGetStarted on the Help page, which writes the opposite values to the
  // same two keys.
  s.hideGetStarted = [defaults] {
    defaults->put(settings::kGetStartedDismissed, true);
    defaults->put(settings::kGetStartedRevealed, false);
  };
  s.setNumbersFolded = [defaults](bool folded) { defaults->put(settings::kHomeNumbersFolded, folded); };
  s.dismissPhoneCard = [defaults] { defaults->put(settings::kIPhoneHomeCardDismissed, true); };
  s.dismissSettingsMoved = [defaults] { defaults->put(settings::kPagesMoved192TipDismissed, true); };
  s.phoneStoreURL = ui::Links::phoneApp;
  s.openPhoneStore = [context] { context.openURL(ui::Links::phoneApp); };
  ui::NavigationState* navigation = &nav;
  s.runStep = [context, navigation](ui::GetStartedStep step) {
    switch (step) {
      case ui::GetStartedStep::Dictate: break;
      case ui::GetStartedStep::Dictionary: navigation->setSelected(ui::SidebarItem::Dictionary); break;
      case ui::GetStartedStep::VoiceAction: navigation->setSelected(ui::SidebarItem::VoiceActions); break;
      case ui::GetStartedStep::CustomMode: {
        AppDelegate* d = context.delegate ? context.delegate() : nullptr;
        ModeStore* modes = d ? d->modes() : nullptr;
        // front() on an empty list is undefined, so the test must stay ahead of it. With no mode,
        // or no store yet, the step leads to creating one.
        if (modes && !modes->modes().empty()) navigation->showModes(ModesRoute::detail(modes->modes().front().id));
        else navigation->showModes(ModesRoute::create());
        break;
      }
      case ui::GetStartedStep::SpeedTest: ui::requestTypingSpeedTest(); break;
    }
  };
  // The parameter `nav` hides the outer one: the card works with the navigation handed in when it
  // is made.
  s.makeTranscribeCard = [context](ui::NavigationState& nav) { return makeTranscribeHomeCard(context, nav); };
  s.customModeList = [context] {
    AppDelegate* d = context.delegate ? context.delegate() : nullptr;
    ModeStore* modes = d ? d->modes() : nullptr;
    return modes ? modes->modes() : std::vector<CustomMode>{};
  };
  // The locale is fixed when the bundle is made, whereas homeInputs asks for it at each call.
  s.confirmResetStatistics = [locale = c.locale()](bool hasMeasuredSpeed) {
    QMessageBox box(QApplication::activeWindow());
    box.setIcon(QMessageBox::Warning);
    box.setText(ui::qi18n(ui::kResetStatisticsQuestion));
    box.setInformativeText(QString::fromStdString(ui::resetStatisticsMessage(hasMeasuredSpeed, locale)));
    QPushButton* reset = box.addButton(ui::qi18nc("Alert button", "Reset"), QMessageBox::AcceptRole);
    box.addButton(ui::qi18nc("Alert button", "Cancel"), QMessageBox::RejectRole);
    // Return therefore confirms the reset, while Escape picks Cancel, the one button with the
    // reject role.
    box.setDefaultButton(reset);
    box.exec();
    // exec() blocks until the box closes. The comparison has to happen while `box` is alive, as it
    // owns the button.
    return box.clickedButton() == reset;
  };
  s.resetStatistics = [context] {
    AppDelegate* d = context.delegate ? context.delegate() : nullptr;
    // Resets without asking, so confirmResetStatistics has to be called first and its answer
    // respected.
    if (StatsStore* stats = d ? d->stats() : nullptr) stats->reset(std::chrono::system_clock::now());
  };
  s.makeModesCard = [context, navigation](std::function<void()> hidden) -> QWidget* {
    AppDelegate* d = context.delegate ? context.delegate() : nullptr;
    ModeStore* modes = d ? d->modes() : nullptr;
    StatsStore* stats = d ? d->stats() : nullptr;
    ui::modes::ModesHomeCardInputs in;
    // A missing store is reported as not loaded, and the model decides from these plain values
    // whether the card is shown.
    in.storeLoaded = modes && modes->isLoaded();
    in.localMode = context.defaults.get(settings::kLocalModeEnabled);
    in.hasModes = modes && !modes->modes().empty();
    in.dismissed = context.defaults.get(settings::kModesHomeCardDismissed);
    in.dictationCount = stats ? stats->dictationCount() : 0;
    if (stats) in.appCounts = stats->counts(StatsStore::kAppCountsKey);
    in.ownApp = InstalledApps::kOwnApp;
    in.appName = [](const std::string& app) { return InstalledApps::displayName(app, desktop::applicationFolders()); };
    const auto model = ui::modes::ModesHomeCardModel::make(in);
    // Null means there is no card to show, so the caller must be ready for it; the voice commands
    // card below does the same when its store is missing.
    if (!model.shown) return nullptr;
    return new ui::modes::ModesHomeCard(model, *navigation, &context.defaults, std::move(hidden));
  };
  s.makeVoiceCommandsCard = [context, navigation](std::function<void()> hidden) -> QWidget* {
    AppDelegate* d = context.delegate ? context.delegate() : nullptr;
    VoiceActionStore* voice = d ? d->voiceActions() : nullptr;
    if (!voice) return nullptr;
    // The commands switched on together are primed together, reminders first.
    auto prime = [context](const std::vector<VoiceAction>& actions) {
      // Looked up when the commands are switched on, not when the card is made. Reminders need
      // both the meeting services and their notes services; if either is missing, primePermissions
      // gets a null, as it does for Spotify without the voice actions.
      MeetingServices* meetings = context.meetings ? context.meetings() : nullptr;
      reminders::ReminderService* reminders = meetings && meetings->notes() ? &meetings->notes()->reminders() : nullptr;
      AppVoiceActions* voiceActions = context.voiceActions ? context.voiceActions() : nullptr;
      primePermissions(PermissionPrimer::neededKinds(actions), reminders,
                       voiceActions ? voiceActions->spotify() : nullptr, QApplication::activeWindow());
    };
    return ui::makeVoiceCommandsIntroCard(*voice, context.defaults, *navigation, std::move(hidden), prime);
  };
  s.makeRevovuvavoCard = [context]() -> QWidget* {
    // Looked up once, when the card is made, and then kept as a plain pointer in its callback, so
    // the models must outlive the card. If null, no model counts as installed.
    SpeechModels* models = context.speechModels ? context.speechModels() : nullptr;
    return new ui::RevovuvavoOfferCard(
        context.defaults, [models](std::string_view id) { return models && models->isInstalled(id); },
        [context](const std::string& id) { context.perform("setModel:" + id); });
  };
  return s;
}

}  // namespace dorvu::app
