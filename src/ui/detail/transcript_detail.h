#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/alive_token.h"
#include "platform/uuid.h"
#include "storage/transcript.h"
#include "ai/local_notes_engine.h"
#include "meeting/auto_notes.h"
#include "meeting/last_time.h"
#include "storage/transcript_exporter.h"
#include "subtitles/subtitle_builder.h"
#include "subtitles/subtitle_translation.h"
#include "ui/detail/detail_services.h"
#include "ui/detail/detail_types.h"
#include "ui/kit/tokens.h"
#include "ui/transcript/transcript_pane.h"
#include "platform/interface_text.h"

namespace dorvu {
enum class ProjectColour;
}
namespace dorvu::transcripts {
class TranscriptPlayer;
}
namespace dorvu::media {
class MediaPlayer;
}

// The detail screen of one transcript as plain state and operations: what it shows (panes, rows,
// header, menus, the live meeting, the playback bar) worked out from the stored record and the
// services' published state, and what the user's actions do. It owns no record: the shown
// transcript follows the store, and every change fetches the stored copy by id, changes only its
// own fields and saves it, so that a change made after the transcript was deleted saves nothing.
// Main thread only; no Qt.
namespace dorvu::ui::detail {

class TranscriptDetail {
 public:
  // What the showing page hands in.
  struct Inputs {
    Uuid transcript;
    std::function<void(const std::string& tab)> onGuide;  // "howTo" or "subtitles"
    std::function<void()> onDeleted;
    std::function<void(const Uuid&)> onOpenTranscript;
    std::optional<PendingFix> previewFix;
    std::optional<Pane> previewPane;
    std::optional<SearchJump> jump;
  };

  static constexpr double kCopiedSeconds = 1.5;
  static constexpr double kJustAddedSeconds = 2.0;
  static constexpr double kSkipSeconds = 5;
  static constexpr size_t kNotesSourceLimit = 600000;

  TranscriptDetail(DetailServices services, Inputs inputs, std::unique_ptr<media::MediaPlayer> player);
  ~TranscriptDetail();
  TranscriptDetail(const TranscriptDetail&) = delete;
  TranscriptDetail& operator=(const TranscriptDetail&) = delete;

  // Told after every change of what the screen shows.
  std::function<void()> changed;

  const Transcript& transcript() const { return m_pane->transcript(); }
  bool exists() const { return m_pane->exists(); }
  TranscriptPane& pane() { return *m_pane; }
  const TranscriptPane& pane() const { return *m_pane; }
  transcripts::TranscriptPlayer& player() { return *m_player; }
  const transcripts::TranscriptPlayer& player() const { return *m_player; }
  DetailServices& services() { return m_s; }
  const Inputs& inputs() const { return m_in; }

  // ---- Lifecycle ----
  void appear();
  void disappear();
  // A service's published state changed.
  void servicesChanged();
  void setJump(std::optional<SearchJump> jump);
  LiveMeeting meeting() const;

  // ---- Derived values ----
  bool isMeeting() const { return transcript().source.isMeeting(); }
  bool isLiveHere() const;  // the recorder is busy with this very transcript
  bool canAddNote() const;
  bool hasNotes() const;
  bool showsPaneTabs() const;
  Pane currentPane() const;
  const std::optional<Pane>& chosenPane() const { return m_chosenPane; }
  void choosePane(Pane pane);
  std::vector<Uuid> matchIDs() const;
  std::optional<Uuid> currentMatch() const;
  // What the pane area shows.
  enum class Face { Summary, Status, Text, List };
  Face face() const;
  enum class Bottom { LivePanel, Playback, None };
  Bottom bottom() const;
  // The transcript pane's message while it has neither paragraphs nor notes.
  struct StatusFace {
    std::string symbol;  // "waveform" while listening, else empty
    bool spinner = false;
    std::string text;
  };
  StatusFace statusFace() const;
  bool canAsk() const;
  bool notesRunning() const;
  bool draftingFollowUp() const;
  bool writesOnThisComputer() const;

  // ---- Keyboard ----
  void askShortcut();   // Command+J
  void findShortcut();  // Command+F
  bool askShortcutPresent() const { return canAsk(); }
  bool findShortcutPresent() const { return !transcript().paragraphs.empty(); }
  // Asked by the view once the find field exists after the shortcut.
  bool takeSearchFocusRequest();

  // ---- Find ----
  const std::string& query() const { return m_query; }
  size_t matchIndex() const { return m_matchIndex; }
  void setQuery(std::string query);
  void showNextMatch();
  std::optional<std::string> matchCounter() const;  // "2/7"
  void applyJump(const SearchJump& jump);

  // ---- Notes of the user's own ----
  double noteTime() const;
  const std::string& noteDraft() const { return m_noteDraft; }
  void setNoteDraft(std::string draft) { m_noteDraft = std::move(draft); }
  std::string notePlaceholder() const;
  void addNote();
  bool noteOpen() const { return m_noteOpen; }
  void toggleNoteOpen();

  // ---- Copying ----
  bool copied() const { return m_copied; }
  void copyAll();
  void copyTranscript();
  Menu copySoFarMenu();
  void copySoFar(std::optional<double> last, bool translated);

  // ---- The live meeting ----
  struct LivePanel {
    std::optional<std::string> problem;
    bool problemIsAlert = true;
    bool problemOffersSettings = false;
    enum class Label { Recording, Starting, Stopping, Interrupted };
    Label label = Label::Interrupted;
    std::string labelText;  // the clock with "Recording · " while recording
    bool languageMenu = false;
    std::string languageTitle;
    bool noteField = false;
    bool copyMenu = false;
    bool notesBox = false;
    bool notesBoxOn = false;
    bool stopButton = false;
    std::optional<std::string> modelNote;
  };
  LivePanel livePanel() const;
  static std::string problemText(MeetingProblem p);
  static std::string recordingClockText(Date now, Date since);
  std::optional<std::string> meetingTranslationBlocker() const;
  // Why nothing here translates: the port's reason, else that the notes model is needed.
  std::string cannotTranslateReason() const;
  Menu meetingLanguageMenu();
  void setWriteNotesWhenEnded(bool on);
  void stopMeeting();
  void openSoundRecordingSettings();

  // ---- Translation on this computer ----
  struct TranslationMenu {
    std::string title;  // "Translate" or "In <language>"
    bool enabled = true;
    std::string tooltip;
    std::optional<std::string> status;
    enum class Tone { Tertiary, Secondary, Alert };
    Tone tone = Tone::Secondary;
    bool statusLock = false;  // the status stands with a lock
    std::string statusHelp;
  };
  TranslationMenu translationMenu() const;
  Menu translationMenuItems();
  void chooseTranslationTarget(const std::string& code);

  // ---- The playback bar ----
  struct Segment {
    double start = 0, end = 0;
    Tint color;
  };
  double effectiveLength() const;
  std::vector<Segment> timelineSegments() const;
  std::string timelineHoverText(double at) const;
  static std::string speedText(float rate);
  const std::optional<double>& timelineHover() const { return m_timelineHover; }
  void setTimelineHover(std::optional<double> at);
  void seekTimeline(double fraction);
  void skip(double seconds);
  void togglePlayback();
  void setRate(float rate);
  Menu speedMenu();
  static Tint speakerTint(const Transcript& t, const Transcript::Paragraph& p);

  // ---- Export ----
  Menu exportMenu();
  void exportAs(TranscriptExporter::Format format);
  void exportTranslated(TranscriptExporter::Format format);
  void goToFirstReviewPlace();
  void stepReview(bool forward);
  void makeSubtitlesPackage();
  bool sharing() const { return m_sharing; }

  // ---- Deleting ----
  void askToDelete();
  void deleteTranscript(bool removeFiles);
  bool offersSoundDeletion() const;
  void confirmDeleteSound();

  // ---- Header ----
  std::string infoLine() const;
  // Under the information line of a finished meeting: why its others stay one voice.
  std::optional<std::string> speakersNote() const;
  struct Chip {
    std::string name;
    ProjectColour colour;
  };
  std::vector<Chip> projectChips() const;
  bool showsRemoveExample() const;
  void removeExample();
  struct CalendarButton {
    std::string label, symbol, help;
    enum class Tone { Green, Grey, Accent };
    Tone tone = Tone::Accent;
  };
  std::optional<CalendarButton> calendarButton() const;
  void calendarButtonTapped();
  bool inCalendar() const { return m_inCalendar; }
  void removeFromCalendar();
  void commitTitle();
  struct ProgressCard {
    std::string headline, detail;
    double value = 0;
  };
  std::optional<ProgressCard> progressCard() const;
  // Where the previous meeting of the same kind left off: only while this one records, until
  // the user hides it for the life of the screen.
  std::optional<meeting::LastTime> lastTime() const;
  void hideLastTime();
  // The cloud translation of the subtitles while it runs, with its Stop.
  struct SubtitleTranslationCard {
    std::string title;   // "Translating the subtitles to <language>"
    std::string status;  // the part being done, "Finishing…", or that it stops after this part
    int done = 0;
    int total = 1;  // at least 1, so that the bar has a length
    bool canStop = true;
    bool operator==(const SubtitleTranslationCard&) const = default;
  };
  std::optional<SubtitleTranslationCard> subtitleTranslationCard() const;
  void stopSubtitleTranslation();
  // The failure block of a failed transcript.
  struct FailureBlock {
    std::string message;
    std::string firstButton;  // "Try Again", or "Download <model> (<size>)"
    std::optional<std::string> downloadModel;
    bool openSettings = false;
    std::string reportHelp;
    // "Error DV-…" under the block, for the user to quote to support; none without a code.
    std::optional<std::string> codeLine;
  };
  std::optional<FailureBlock> failureBlock() const;
  void failureFirstButton();
  void openFilesSettings();
  void report();
  struct LanguageHint {
    std::string text;
    std::optional<std::string> button;
    std::string dismissLabel;
  };
  std::optional<LanguageHint> languageHintCard() const;
  void languageHintButton();
  void dismissLanguageHint();

  // ---- Transcribing again ----
  Menu transcribeAgainMenu();
  void transcribeAgain(const std::string& language, const std::string& modelID);
  void downloadAndTranscribeAgain(const std::string& language, const std::string& modelID, const std::string& size);

  // ---- The action row and the More menu ----
  struct ActionRow {
    bool shortNotes = false;
    bool share = false;
    bool writeNotes = false;
    bool writeNotesEnabled = true;
    std::string writeNotesLabel;
    bool copyAll = false;
    bool exportSubtitles = false;
  };
  ActionRow actionRow() const;
  Menu moreMenu();
  std::string runInfoText() const;
  void toggleSubtitlesPurpose();
  void findSpeakers();
  void stopJob();

  // ---- Writing notes ----
  bool canWriteNotes() const;
  // Why Write Notes cannot run now: it writes on this computer, whose model server is missing
  // or cannot take the transcript's language, or in the cloud while this computer is offline.
  // None when it can run.
  std::optional<std::string> writeNotesBlocked() const;
  // What the invitation says under Write Notes before the first click: why it cannot run, or,
  // when the cloud writes the notes, that they need the internet and what would write them here.
  std::optional<std::string> writeNotesCaveat() const;
  // What "What this computer lacks" says for the notes model server, the model and the setting.
  static std::optional<std::string> notesOnComputerLacks(bool serverFound, bool modelInstalled, bool settingOn);
  // The text of the alert after cloud notes failed: the error's short text and, when the cloud
  // could not be reached, what would make the notes work (the internet, or what this computer
  // `lacks` to write them itself).
  static std::string cloudNotesFailureText(const ai::CleanupError& error, const std::optional<std::string>& lacks);
  std::string notesLanguageCode() const;
  std::optional<std::string> notesLanguageName() const;
  std::string writeNotesMenuLabel() const;
  std::string writeNotesHelp() const;
  // The template rows (they write at once when `writes`, else only select), "Edit Templates…" and
  // the "Write In" section.
  Menu notesTemplateMenu(bool writes);
  std::string selectedTemplateName() const;
  std::string templateAndLanguageText() const;
  void selectTemplate(const std::string& id);
  void writeNotes(const std::string& templateID);
  void writeSelectedNotes();

  // The Share menu of a meeting with notes, for its newest notes.
  Menu shareMenu();
  void copyNotes(const TranscriptSummary& notes);
  void shareNotes(const TranscriptSummary& notes);
  // Plays from a time named in the notes and shows the transcript there.
  void seekFromNotes(double seconds);
  bool askBarOpen() const { return m_askBarOpen && canAsk(); }
  void closeAskBar() {
    m_askBarOpen = false;
    notify();
  }

  // ---- The follow-up mail ----
  void followUp(bool again, std::optional<Uuid> summaryID);
  // The notes whose mail sheet is open.
  const std::optional<Uuid>& emailFor() const { return m_emailFor; }
  void closeFollowUp();
  void saveFollowUp(const std::string& text, const Uuid& summaryID);
  void draftFollowUpAgain(const Uuid& summaryID);
  std::string followUpLanguage(const TranscriptSummary& notes) const;

  // ---- Tasks to the reminders ----
  bool hasPendingTasks(const TranscriptSummary& notes) const;
  void remindMyTasks(const TranscriptSummary& notes);
  // The last result line of that, for this transcript only.
  std::optional<std::string> tasksLine() const;

  // ---- Questions about the meeting ----
  // The ask bar's question goes to the question card of this meeting; the bar closes either way.
  void sendQuestion(const std::string& question);
  void saveAskedQuestion(const Transcript::AskedQuestion& question);
  void deleteAskedQuestion(const Uuid& id);

  // ---- Automatic notes ----
  struct AutoNotesLineState {
    std::optional<meeting::AutoNotes::Wait> wait;
    std::optional<ai::LocalNotesFailure> failure;
    bool canWriteNow = false;
  };
  std::optional<AutoNotesLineState> autoNotesLine() const;
  void declineAutoNotes();
  void writeAutoNotesNow();
  void retryAutoNotes();

  // ---- Projects ----
  Menu projectMenuItems();
  // The one card under the information line about filing the transcript: the series question,
  // the note that it was filed with its series, or a suggested project; worked out afresh on
  // every draw from the record, the store's list and the library.
  struct ProjectCard {
    enum class Kind { Series, Filed, Suggestion };
    Kind kind = Kind::Suggestion;
    std::string headline;
    std::optional<std::string> detail;
    std::string primary;  // the button's title
    std::string dismiss;  // the dismiss button's help and label
    ProjectColour colour;
  };
  std::optional<ProjectCard> projectSuggestion() const;
  void projectCardPrimary();
  // Files through the program's filing (the calendar look-up included) when it has one.
  void fileInto(const Uuid& id, const Project& project);
  void projectCardDismiss();

  // ---- Short notes ----
  struct ShortNotesOffer {
    enum class Kind { Unavailable, Hidden, Ready, Running };
    Kind kind = Kind::Hidden;
    // Why this computer can't write them; with Unavailable only.
    ai::LocalCleanupAvailability availability = ai::LocalCleanupAvailability::Available;
    static ShortNotesOffer unavailable(ai::LocalCleanupAvailability why) { return {Kind::Unavailable, why}; }
    static const ShortNotesOffer Hidden, Ready, Running;
    bool operator==(const ShortNotesOffer&) const = default;
  };
  ShortNotesOffer shortNotesOffer() const;
  // The offer of the notes model stands on the Notes pane of a finished transcript without notes.
  bool offersNotesModel() const;
  std::optional<std::string> shortNotesUnavailable() const;
  void writeShortNotes();

  // ---- Speakers ----
  struct VoiceRow {
    Transcript::Voice voice;
    std::string name;  // the display name
    Tint color;
    bool named = false;
    std::string time;
    std::optional<std::pair<double, double>> sample;
    bool playing = false;
    std::optional<std::pair<std::string, std::string>> suggestion;  // profile id and name
  };
  struct SpeakersPanel {
    bool open = false;
    int unnamed = 0;
    std::string names;  // the summary line's joined names
    std::optional<std::string> countText;
    bool done = false;  // the open form's Done
    std::optional<std::string> youTime;
    std::vector<VoiceRow> voices;
    bool atTop = true;
  };
  std::optional<SpeakersPanel> speakersPanel() const;
  void setSpeakersOpen(bool open);
  void toggleVoiceSample(const std::string& voice);
  const std::optional<std::string>& sampling() const { return m_sampling; }
  Menu voiceMoreMenu(const std::string& voice);
  void startListNaming(const std::string& voice) {
    m_listNaming = voice;
    notify();
  }
  void cancelListNaming() {
    m_listNaming.reset();
    notify();
  }
  const std::optional<std::string>& listNaming() const { return m_listNaming; }
  void saveVoiceName(const std::string& voice, const std::string& name, bool remember);
  void acceptVoiceSuggestion(const std::string& voice, const std::string& profile);
  void dismissVoiceSuggestion(const std::string& voice);
  // The undo line of the last speaker change, from the speakers' menu or their naming.
  std::optional<std::string> voicesUndoLine() const;
  void undoVoices();
  void closeVoicesUndo();

  // Whether a menu or view is enabled while a sample is playing, the player is stopped, etc.
  void playerChanged();

 private:
  void notify();
  void onStoreChange();
  void handleChanges(const Transcript& before, const Transcript& now);
  // The flagged lines of the transcript's subtitle translations, by target.
  std::map<std::string, std::vector<size_t>> translationFlags(const Uuid& id) const;
  bool changeStored(const std::function<void(Transcript&)>& change);
  void flashCopied();
  void queryDidChange();
  void scrollAndFlash(std::optional<Uuid> id);
  void checkCalendarEntry();
  void addToCalendar(const Transcript& t, bool allowSync = false);
  // Whether the program's calendar may be made in the account that syncs.
  bool askSync(const std::string& account);
  void handleCalendarResult(std::optional<std::string> failure, const Transcript& t);
  void later(double seconds, std::function<void()> work);
  Date now() const;
  std::string problemAlertTitle() const { return i18nc("Alert title", "Can't transcribe again"); }
  void showProblem(const std::string& text);
  std::optional<std::filesystem::path> film() const;
  std::optional<std::filesystem::path> saveExport(TranscriptExporter::Format format, bool translated);
  void translateSubtitles(const dorvu::subtitles::SubtitleTranslation::Target& target);
  // The text of the alert after a subtitle translation failed.
  static std::string subtitleFailureText(const Error& error);
  void saveTranslatedSubtitles(const std::vector<dorvu::subtitles::SubtitleBuilder::Cue>& cues,
                               const dorvu::subtitles::SubtitleTranslation::Target& target);

  DetailServices m_s;
  Inputs m_in;
  std::unique_ptr<transcripts::TranscriptPlayer> m_player;
  std::unique_ptr<TranscriptPane> m_pane;
  AliveToken m_alive;
  int m_playerToken = -1;
  int m_storeToken = -1;
  int m_projectsToken = -1;
  bool m_projectsQueued = false;
  bool m_appeared = false;
  bool m_refreshQueued = false;
  Transcript m_seen;  // the record the change handlers last saw
  std::map<std::string, std::vector<size_t>> m_seenFlags;

  std::optional<Pane> m_chosenPane;
  std::string m_query;
  size_t m_matchIndex = 0;
  bool m_keepMatch = false;
  bool m_searchFocusRequest = false;
  bool m_copied = false;
  int m_soundDeleted = 0;
  std::string m_noteDraft;
  bool m_noteOpen = false;
  bool m_askBarOpen = false;
  std::optional<double> m_timelineHover;
  std::optional<std::string> m_preparingTarget;
  bool m_lastTimeHidden = false;
  bool m_inCalendar = false;
  bool m_justAdded = false;
  int m_calendarGeneration = 0;
  bool m_sharing = false;
  std::optional<std::string> m_listNaming;
  std::optional<std::string> m_sampling;
  bool m_speakersOpen = false;
  bool m_wasPlaying = false;
  std::optional<Uuid> m_emailFor;
  std::optional<std::pair<Uuid, std::string>> m_tasksLine;
};

inline const TranscriptDetail::ShortNotesOffer TranscriptDetail::ShortNotesOffer::Hidden{
    Kind::Hidden, ai::LocalCleanupAvailability::Available};
inline const TranscriptDetail::ShortNotesOffer TranscriptDetail::ShortNotesOffer::Ready{
    Kind::Ready, ai::LocalCleanupAvailability::Available};
inline const TranscriptDetail::ShortNotesOffer TranscriptDetail::ShortNotesOffer::Running{
    Kind::Running, ai::LocalCleanupAvailability::Available};

}  // namespace dorvu::ui::detail
