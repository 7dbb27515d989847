#pragma once

#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/alive_token.h"
#include "storage/transcript_exporter.h"
#include "ui/kit/theme.h"
#include "ui/projects/project_sheet_model.h"
#include "ui/transcribe/meetings_calendar.h"
#include "ui/transcribe/transcribe_pane.h"
#include "ui/transcribe/transcript_detail_seam.h"

class QAbstractButton;
class QLineEdit;
class QMessageBox;
class QStackedWidget;
class QVBoxLayout;
class QHBoxLayout;
class QDialog;

namespace dorvu::ui {

class FlatButton;
class Label;
class MenuButton;
class MeetingsCalendarView;
class ModalBackdrop;
class ProgressRowView;
class SearchResultsView;
class TranscribeGuidePanel;
class TranscriptListView;

struct TranscribePageDeps {
  TranscribePaneDeps pane;
  // What the deps refer to and the page keeps alive (the queue's adapter).
  std::shared_ptr<void> keepAlive;
  TranscriptDetailFactory detail;
  // The row that offers the speech model a language lacks; nothing when none can be made.
  std::function<QWidget*(const std::string& language, QWidget* parent)> modelOffer;
  std::function<void(double from, double to, std::function<void(std::vector<CalendarEvent>)>)> fetchEvents;
  ExportServices exportServices;
  std::function<bool(const std::string& desktopId)> playerInstalled;
  std::function<void(const std::string& desktopId, const std::filesystem::path& video)> openWith;
  std::function<void(const std::string& url)> openLink;
  // The open panel: the files and the names text; nothing when cancelled. Default: a file
  // dialog with the names field.
  std::function<std::optional<std::pair<std::vector<std::filesystem::path>, std::string>>(QWidget* parent)> chooseFiles;
  // The project sheet of the sidebar, for "New Project…" and "Edit Project…" of the page's menus;
  // none: a name field of the page's own.
  std::function<void(const ProjectEdit& edit, QWidget* parent)> openProjectSheet;
  // Where an export goes; nothing when cancelled. Default: a save dialog.
  std::function<std::optional<std::filesystem::path>(QWidget* parent, const std::filesystem::path& proposed,
                                                     const std::string& message)>
      saveTo;
};

// The Transcribe page of the main window: the list of meetings and files (by day, on the month
// calendar or as search hits) beside the selected transcript, or the start of an empty page;
// the progress row while the queue works; files dropped on it or opened are transcribed.
class TranscribePage final : public QWidget, public Themed {
 public:
  explicit TranscribePage(TranscribePageDeps deps, QWidget* parent = nullptr);
  ~TranscribePage() override;

  TranscribePane& model() { return *m_model; }
  void applyTheme() override;
  // Runs the pending redraw now (tests and pictures).
  void refreshNow();
  // The open panel, as the header's button runs it.
  void chooseFiles();

  // What tests drive.
  TranscriptListView* listView() const { return m_listView; }
  SearchResultsView* results() const { return m_results; }
  MeetingsCalendarView* calendar() const { return m_calendar; }
  QLineEdit* searchField() const { return m_searchField; }
  QWidget* detail() const { return m_detail.widget ? m_detail.widget : m_placeholder; }
  ProgressRowView* progressRow() const { return m_progress; }
  QWidget* header() const { return m_header; }
  QWidget* listColumn() const { return m_listColumn; }
  QAbstractButton* calendarToggle() const;
  QDialog* openDialog() const { return m_dialog; }
  TranscribeGuidePanel* guide() const { return m_guidePanel; }
  QWidget* dropHighlight() const { return m_dropHighlight; }
  QWidget* detailProgress() const { return m_detailProgress; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void dragEnterEvent(QDragEnterEvent*) override;
  void dragMoveEvent(QDragMoveEvent*) override;
  void dragLeaveEvent(QDragLeaveEvent*) override;
  void dropEvent(QDropEvent*) override;
  void showEvent(QShowEvent*) override;
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void scheduleRefresh();
  void refresh();
  void refreshProgress();
  void buildBody();
  void buildEmpty();
  void buildMain();
  QWidget* startColumn(QWidget* parent);
  void refreshHeader();
  void refreshListColumn();
  // Plays the change of the list area from the picture of what it showed before.
  void fadeListArea(QPixmap leaving);
  // The list folding into the rail or unfolding from it: the one fades in where it stands while
  // a picture of the other fades out where it stood.
  void foldList(QWidget* arriving, QPixmap leaving, QRect leftFrom);
  void refreshDetail();
  void refreshDetailProgress();
  void refreshDialogs();
  void refreshGuide();
  std::optional<std::filesystem::path> exportSubtitles(const Transcript& t);

  TranscribePageDeps m_deps;
  std::unique_ptr<TranscribePane> m_model;
  bool m_refreshQueued = false;
  // What the start card was built with (languages and the translation row); it is built again
  // when that changes.
  std::string m_startShows;
  std::string startShows() const;
  bool m_appeared = false;
  AliveToken m_alive;
  std::optional<bool> m_builtWithTranscripts;

  QVBoxLayout* m_root = nullptr;
  QWidget* m_header = nullptr;
  QHBoxLayout* m_headerRow = nullptr;
  QWidget* m_body = nullptr;
  ProgressRowView* m_progress = nullptr;
  QWidget* m_dropHighlight = nullptr;

  // The list column and its rail.
  QWidget* m_listColumn = nullptr;
  QWidget* m_rail = nullptr;
  MenuButton* m_filterButton = nullptr;
  QLineEdit* m_searchField = nullptr;
  FlatButton* m_clearSearch = nullptr;
  FlatButton* m_calendarButton = nullptr;
  QStackedWidget* m_listStack = nullptr;
  TranscriptListView* m_listView = nullptr;
  SearchResultsView* m_results = nullptr;
  MeetingsCalendarView* m_calendar = nullptr;
  Label* m_emptyList = nullptr;
  std::vector<TranscriptSearch::Result> m_shownResults;
  std::optional<Uuid> m_shownResultsSelection;
  std::string m_calendarKey;
  std::optional<bool> m_shownListHidden;  // whether the rail stood in for the list at the last refresh
  std::string m_listMode;                 // what the list area shows: "search", "calendar" or "list"

  // The detail.
  QWidget* m_detailHost = nullptr;
  QVBoxLayout* m_detailLayout = nullptr;
  DetailView m_detail;
  std::optional<Uuid> m_detailFor;
  std::optional<std::string> m_detailJump;
  QWidget* m_placeholder = nullptr;
  // Over the detail while its transcript waits or is transcribed.
  QWidget* m_detailProgress = nullptr;
  Label* m_detailProgressTitle = nullptr;
  Label* m_detailProgressText = nullptr;

  // The one dialog open at a time, and what opened it.
  QPointer<QDialog> m_dialog;
  std::string m_dialogFor;
  QPointer<ModalBackdrop> m_guideBackdrop;
  TranscribeGuidePanel* m_guidePanel = nullptr;
};

// The open panel for sound and video files with its names field: the files and the names text;
// nothing when cancelled.
std::optional<std::pair<std::vector<std::filesystem::path>, std::string>> chooseFilesToTranscribe(QWidget* parent);

// Saves a transcript in a format through the save panel: the place proposed, the content
// written atomically, the guide's marks set. A failed write is shown in an alert; the file written,
// or nothing.
std::optional<std::filesystem::path> exportTranscript(
    QWidget* parent, const Transcript& t, TranscriptExporter::Format format, bool translated, UserDefaults& defaults,
    const std::vector<std::string>& projects, const ExportServices& services,
    const std::function<std::optional<std::filesystem::path>(QWidget*, const std::filesystem::path&,
                                                             const std::string&)>& saveTo);

}  // namespace dorvu::ui
