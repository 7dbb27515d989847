#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/alive_token.h"
#include "platform/uuid.h"
#include "storage/project_library.h"
#include "storage/transcript.h"
#include "storage/transcript_search.h"
#include "transcripts/project_filing.h"
#include "transcripts/transcribe_intake.h"
#include "transcripts/transcript_days.h"
#include "transcripts/transcription_progress.h"
#include "ui/main/navigation.h"
#include "ui/transcribe/menu_entry.h"
#include "ui/transcribe/transcript_list_row.h"
#include "platform/interface_text.h"

namespace dorvu {
class ProjectExporter;
class TranscriptStore;
class UserDefaults;
namespace transcripts {
class TranscriptionQueue;
}
}  // namespace dorvu

// The Transcribe page as plain state and rules: what it lists (by day, on the calendar or as
// search hits), which transcript is selected and how the selection stays valid, intake and its
// alert, the dialogs that rename and delete, the short recordings, the project filter, the
// search as the user types, the page's settings and languages, and the header's controls. The
// view draws it and forwards what the user does. Main thread only; no Qt.
namespace dorvu::ui {

// How a language pair can be translated on this computer.
enum class TranslationStatus { Ready, NeedsDownload, PairUnsupported, UnsupportedOS };

// The transcription queue as the page sees it.
class TranscribeQueue {
 public:
  virtual ~TranscribeQueue() = default;
  virtual transcripts::QueueProgress progress() const = 0;
  virtual std::optional<std::string> modelFor(const std::string& language) const = 0;
  virtual std::vector<Uuid> enqueue(const std::vector<std::filesystem::path>& files, const std::string& language,
                                    const std::string& modelID, const std::vector<std::string>& names) = 0;
  virtual void cancel(const Uuid& id) = 0;
  virtual int addObserver(std::function<void()> changed) = 0;
  virtual void removeObserver(int token) = 0;
};

// The application's queue, with the selected model read at each question.
std::unique_ptr<TranscribeQueue> queueOf(transcripts::TranscriptionQueue& queue,
                                         std::function<std::string()> selectedModel);

struct TranscribePaneDeps {
  TranscriptStore& store;
  TranscribeQueue& queue;
  UserDefaults& defaults;
  NavigationState& nav;
  ProjectLibrary* projects = nullptr;
  // Files a transcript under a project with the quiet look-up of a meeting's calendar event;
  // absent: only the membership is recorded.
  std::function<void(const Uuid& transcript, const Project& project)> fileTranscript;
  ProjectExporter* exporter = nullptr;
  // Runs work on the main thread after `seconds`; answers what cancels it.
  std::function<std::function<void()>(double seconds, std::function<void()> work)> after;
  // Runs `work` off the interface thread, then what it answers back on the interface thread: the
  // search of all transcripts. None: the search runs in place (the page's pictures).
  std::function<void(std::function<std::function<void()>()> work)> offInterface;
  std::function<Date()> now;
  transcripts::DayCalendar calendar;
  std::function<bool()> meetingIdle;    // no meeting is starting, recording or stopping
  std::function<void()> toggleMeeting;  // starts a meeting, or stops the one under way
  std::function<void(const std::string& code)> offerForChosenLanguage;
  // Intake's ports besides the queue's (which the page fills from `queue`).
  transcripts::TranscribeIntake::Ports intake;
  // Installs the example meeting; nothing when it cannot be read.
  std::function<std::optional<Transcript>()> installExample;
  std::function<void(const std::string& source, const std::string& target, std::function<void(TranslationStatus)>)>
      translationStatus;
  // Makes a pair ready to translate (its language files, its model); `done` runs once, on the
  // main thread, with whether it is.
  std::function<void(const std::string& source, const std::string& target, std::function<void(bool ready)> done)>
      prepareTranslation;
  // Why meetings cannot be translated here; nothing when they can.
  std::function<std::optional<std::string>()> translationNotOfferedReason;
  std::function<std::optional<std::string>(const std::string& modelID)> modelShortName;
  std::function<void(const std::filesystem::path& folder)> revealFolder;
  // Where "Show in Files" shows a transcript's Markdown copies.
  transcripts::ShowMeetingFile::Desktop fileManager;
  // Refreshes a meeting's own calendar entry after a rename.
  std::function<void(const Transcript&)> calendarEntryUpdate;
};

class TranscribePane {
 public:
  struct PreparePair {
    std::string source, target;
    bool operator==(const PreparePair&) const = default;
  };

  // One line of the day list.
  struct ListItem {
    enum class Kind { Heading, Row, ShortRecordings };
    Kind kind = Kind::Row;
    std::string title;                       // Heading: the day as shown (upper case); ShortRecordings: the day
    bool first = false;                      // Heading of the first day
    const Transcript* transcript = nullptr;  // Row
    bool selected = false;
    std::vector<ProjectColour> colours;  // Row
    bool open = false;                   // ShortRecordings
    std::vector<Uuid> shortIds;          // ShortRecordings, in list order
  };

  struct ListArea {
    enum class Mode { Search, Calendar, List, Empty };
    Mode mode = Mode::List;
    std::vector<ListItem> items;
    std::string emptyMessage;
    std::vector<TranscriptSearch::Result> results;       // Search: those passing the filter
    std::vector<const Transcript*> calendarTranscripts;  // Calendar: the filtered transcripts
  };

  struct Header {
    bool guideButton = false;
    bool guideMarker = false;
    std::string guideAccessibility;
    bool projectMenu = false;
    bool fileControls = false;  // open button, language menu, meeting button
    std::string languageTooltip;
    bool meetingRecording = false;
    std::string listToggleTooltip;
    std::string listToggleAccessibility;
  };

  struct DeleteConfirmation {
    std::string title;
    std::string message;
    bool hasCopies = false;
  };

  static constexpr LazyText kDefaultProblemTitle = i18nLazy("Can't transcribe");
  static constexpr LazyText kEmptyHeading = i18nLazy("Turn a recording into text.");
  static constexpr LazyText kEmptySubtitle =
      i18nLazy("Dorvu writes out what was said, with the times, so you can read it, search it or make subtitles.");
  static constexpr LazyText kChoosePlaceholder = i18nLazy("Choose a transcript");
  static constexpr LazyText kTranscribeFile = i18nLazy("Transcribe a File…");
  static constexpr double kSearchWait = 0.15;
  static constexpr double kRefreshWait = 0.4;

  explicit TranscribePane(TranscribePaneDeps deps, std::string search = {},
                          std::optional<Uuid> selection = std::nullopt);
  ~TranscribePane();
  TranscribePane(const TranscribePane&) = delete;
  TranscribePane& operator=(const TranscribePane&) = delete;

  // After every change of what the page shows.
  std::function<void()> onChange;
  // After the queue's progress changed, when only the progress row and the header follow it.
  std::function<void()> onProgress;

  // ---- Lists ----
  // A transcript the subtitle wizard made: the Subtitles page lists it, this page does not.
  static bool isSubtitleFilm(const Transcript& t);
  std::vector<const Transcript*> listableTranscripts() const;
  std::vector<const Transcript*> filteredTranscripts() const;
  bool hasTranscripts() const;
  std::optional<Uuid> newestTranscriptID(const std::vector<const Transcript*>& list) const;
  ListArea listArea() const;
  std::string listModeKey() const;  // "search", "calendar" or "list"
  TranscriptListRow row(const ListItem& item) const;

  // ---- Selection ----
  const std::optional<Uuid>& selection() const { return m_selection; }
  const std::optional<SearchJump>& jump() const { return m_jump; }
  // The jump the detail receives: only one for the selected transcript.
  std::optional<SearchJump> detailJump() const;
  // The transcript the detail shows: the selected one unless it is gone or made for subtitles.
  std::optional<Transcript> detailTranscript() const;
  // While the selected transcript waits or is being made: what the queue is doing with it.
  std::optional<transcripts::ProgressTexts> detailProgress() const;
  void pageAppeared();
  void keepSelectionInFilter();
  void selectRow(const Uuid& id);
  bool moveSelection(int step);
  void openTranscript(const Uuid& id);
  void openSearchHit(const Uuid& transcript, const TranscriptSearch::Snippet* snippet);
  void showNewestAfterDelete();
  bool listFocused() const { return m_listFocused; }
  void setListFocused(bool focused) { m_listFocused = focused; }

  // ---- Header and settings ----
  Header header() const;
  // `transcribeLanguage`, else the default taken when the page was made.
  std::string language() const;
  std::string languageLabel() const;
  bool listHidden() const;
  void toggleList();
  bool showsCalendar() const;
  void toggleCalendar();
  std::string calendarToggleSymbol() const { return showsCalendar() ? "list.bullet" : "calendar"; }
  std::string calendarToggleTooltip() const { return showsCalendar() ? i18n("Show as a list") : i18n("Show by day"); }
  std::string calendarToggleAccessibility() const {
    return showsCalendar() ? i18n("Show as List") : i18n("Show by Day");
  }
  std::vector<MenuEntry> settingsMenuItems();
  void openGuide(TranscribeGuideTab tab);
  void toggleMeeting();
  bool meetingRecording() const;

  // ---- Languages ----
  std::vector<MenuEntry> spokenLanguageItems();
  void chooseSpokenLanguage(const std::string& code);
  std::optional<std::string> modelName() const;  // the short name of the model new files use
  bool showsModelOffer() const;
  bool showsTranslationRow() const;
  std::string translationMenuLabel() const;
  std::string translationTooltip() const;
  std::optional<std::string> savedTarget(const std::string& source) const;
  std::vector<MenuEntry> translationItems();
  void chooseTranslationLanguage(const std::string& target);
  void clearTranslationLanguage();
  void prepareFinished(bool ok, const std::string& source, const std::string& target);
  const std::optional<PreparePair>& preparing() const { return m_preparing; }
  int64_t translateTick() const { return m_translateTick; }

  // ---- Intake ----
  void submitFiles(const std::vector<std::filesystem::path>& files, const std::vector<std::string>& names = {});
  void applyReport(const transcripts::TranscribeIntake::Report& report);
  bool dropTargeted() const { return m_dropTargeted; }
  void setDropTargeted(bool targeted);
  const std::optional<std::string>& problem() const { return m_problem; }
  const std::string& problemTitle() const { return m_problemTitle; }
  void dismissProblem();

  // ---- Example meeting ----
  bool showsExampleOffer() const;
  void installExample();

  // ---- Progress ----
  bool showsProgressRow() const;
  double progressFraction() const;
  std::string progressStatus() const;
  std::optional<Uuid> progressCurrent() const;
  void stopCurrent();

  // ---- Search ----
  const std::string& search() const { return m_search; }
  void setSearch(std::string text);
  void clearSearch() { setSearch({}); }
  const std::vector<TranscriptSearch::Result>& results() const { return m_results; }
  const std::string& searched() const { return m_searched; }

  // ---- Project filter ----
  std::optional<dorvu::ProjectFilter> projectFilter() const;
  void setProjectFilter(std::optional<dorvu::ProjectFilter> filter);
  std::string projectFilterTitle() const;
  std::string projectFilterHelp() const;
  std::vector<MenuEntry> projectFilterItems();
  void projectWasDeleted(const Uuid& project);
  // The project sheet and the project delete confirmation.
  struct ProjectEdit {
    std::optional<Uuid> project;        // rename this one; none: a new project
    std::optional<Uuid> forTranscript;  // a new project made for this transcript
  };
  const std::optional<ProjectEdit>& projectEdit() const { return m_projectEdit; }
  void finishProjectEdit(const std::optional<std::string>& name);
  const std::optional<Project>& deletingProject() const { return m_deletingProject; }
  void confirmProjectDelete(bool confirmed);

  // ---- Row menu, rename and delete ----
  std::vector<MenuEntry> rowMenu(const Uuid& id);
  void startRename(const Uuid& id);
  const std::optional<Uuid>& renaming() const { return m_renaming; }
  std::string& newName() { return m_newName; }
  void renameConfirmed();
  void cancelRename();
  void askToDelete(const Uuid& id);
  const std::optional<Uuid>& deleting() const { return m_deleting; }
  DeleteConfirmation deleteConfirmation() const;
  void confirmDelete(bool removeFiles);
  void cancelDelete();

  // ---- Short recordings ----
  static std::string shortRecordingsLabel(bool open, size_t count);
  static std::string shortRecordingsDeleteTooltip(size_t count);
  void toggleShortRecordings(const std::string& day, bool open);
  void askToDeleteShortRecordings(const std::vector<Uuid>& ids);
  const std::vector<Uuid>& deletingShort() const { return m_deletingShort; }
  std::string shortConfirmationTitle() const;
  static constexpr LazyText kShortConfirmationMessage = i18nLazy(
      "Their text and sound are deleted from this computer and can't be brought back. Copies saved to a folder stay.");
  void deleteShortRecordings();
  void cancelShortDelete();

  const TranscribePaneDeps& deps() const { return m_d; }
  Date now() const;

 private:
  void notify();
  void storeChanged();
  void navChanged();
  void setSelection(std::optional<Uuid> id);
  std::optional<Uuid> firstFiltered() const;
  bool passesFilter(const Uuid& id, const std::optional<dorvu::ProjectFilter>& filter) const;
  std::optional<bool> selectedIsSubtitles() const;
  void restartSearch();
  void runSearch();
  bool searchRuns() const;
  transcripts::TranscribeIntake::Ports intakePorts();
  std::vector<Uuid> shortRecordingIds() const;

  TranscribePaneDeps m_d;
  int m_storeToken = -1;
  int m_queueToken = -1;
  int m_navToken = -1;
  int m_projectsToken = -1;
  AliveToken m_alive;
  bool m_refreshQueued = false;

  std::string m_language;  // the spoken language's default, taken when the page is made
  std::optional<Uuid> m_selection;
  bool m_dropTargeted = false;
  std::optional<std::string> m_problem;
  std::string m_problemTitle = kDefaultProblemTitle.str();
  std::string m_search;
  std::vector<TranscriptSearch::Result> m_results;
  std::string m_searched;
  int64_t m_searchedRevision = -1;
  std::function<void()> m_cancelSearch;
  std::optional<SearchJump> m_jump;
  std::optional<ProjectEdit> m_projectEdit;
  std::optional<Project> m_deletingProject;
  std::optional<Uuid> m_renaming;
  std::optional<Uuid> m_deleting;
  std::vector<Uuid> m_deletingShort;
  std::string m_newName;
  bool m_listFocused = false;
  std::set<std::string> m_openShortDays;
  int64_t m_translateTick = 0;
  std::optional<PreparePair> m_preparing;
  // What the handlers compare with to run only on a change.
  std::optional<dorvu::ProjectFilter> m_lastFilter;
  std::optional<std::string> m_lastPending;
  std::optional<bool> m_lastSubtitles;
  // The meetings being recorded when the store last changed: one that starts becomes the
  // selection, so that the user's meeting stays in view, also once it is done and under a minute.
  std::set<Uuid> m_recording;
};

// The page filter of the navigation state in the library's terms, and back.
std::optional<dorvu::ProjectFilter> libraryFilter(const std::optional<ui::ProjectFilter>& navFilter);
std::optional<ui::ProjectFilter> navigationFilter(const std::optional<dorvu::ProjectFilter>& filter);

}  // namespace dorvu::ui
