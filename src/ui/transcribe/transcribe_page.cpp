/*
 * Shows the transcripts and their state as held by the TranscribePane model, and turns clicks,
 * keys, drops and dialog answers into calls on that model. A change in the model queues one
 * refresh, which rebuilds the body when needed and then brings the header, list, detail, progress,
 * dialogs and guide into line with the model. The body is either the start page, shown while there
 * are no transcripts, or the list beside the detail. The widgets keep little state of their own
 * beyond keys of what they last showed, and these decide whether a view is filled again or a
 * change is animated. Progress reports take a shorter path that leaves the rest of the page alone.
 * Two free functions, choosing files and exporting a transcript, run their own dialogs and return
 * nothing when the user cancels.
 */
#include "ui/transcribe/transcribe_page.h"

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "platform/user_defaults.h"
#include "storage/transcript_store.h"
#include "transcripts/transcribe_intake.h"
#include "ui/home/file_intake_card.h"
#include "ui/home/home_widgets.h"
#include "ui/kit/file_dialog_folder.h"
#include "ui/kit/page_shortcut.h"
#include "ui/kit/widgets.h"
#include "ui/meeting/meeting_record_controls.h"
#include "ui/transcribe/meetings_calendar_view.h"
#include "ui/transcribe/search_results_view.h"
#include "ui/transcribe/transcribe_guide_panel.h"
#include "ui/transcribe/transcribe_widgets.h"
#include "ui/transcribe/transcript_export.h"
#include "ui/transcribe/transcript_list_view.h"
#include "ui/transcript/transcript_widgets.h"
#include "ui/kit/interface_text.h"

namespace dorvu::ui {

namespace fs = std::filesystem;
using Mode = TranscribePane::ListArea::Mode;

namespace {

// The bytes are read as UTF-8, so the texts passed in must be UTF-8.
QString qs(const std::string& s) { return QString::fromStdString(s); }

constexpr int kListWidth = 270;
constexpr int kRailWidth = 36;
// The start column's outer width: its layout takes 24 on the left and on the right, which leaves
// 680 for the cards.
constexpr int kEmptyWidth = 728;

// The panel colour behind the list column and the rail, at half strength.
class PanelBackground final : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  // The fill is half transparent, so the final colour depends on the canvas the page paints
  // beneath it. ListFade paints the same two layers to match.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Theme::shared().color(Swatch::sidebar, 0.5));
  }
};

// The list area changing between the day list, the calendar and the search results: pictures of
// the old and the new content cross over it, the old fading out fast and the new coming up from a
// quarter, while the new content underneath already takes the clicks. The modes have no order, so
// nothing slides.
class ListFade final : public QWidget {
 public:
  // Lies over the area as a child outside its layout, at the size the area has at this moment.
  // Both pictures must be of that same rectangle, or they would be drawn shifted.
  ListFade(QWidget* area, QPixmap leaving, QPixmap arriving)
      : QWidget(area), m_leaving(std::move(leaving)), m_arriving(std::move(arriving)) {
    // refreshListColumn() looks for a running fade by this name.
    setObjectName(QStringLiteral("listFade"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(area->rect());
  }
  // Takes the linear time from 0 to 1; the curves are applied while painting.
  void setProgress(double t) {
    m_t = t;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // The two fills hide the real content underneath, which would otherwise show through the half
    // faded pictures. They repeat the page's canvas and the column's panel colour.
    p.fillRect(rect(), Theme::shared().color(Swatch::canvas));
    p.fillRect(rect(), Theme::shared().color(Swatch::sidebar, 0.5));
    p.setOpacity(1 - DorvuMotion::pageLeaving(m_t));
    p.drawPixmap(0, 0, m_leaving);
    const auto in = pageMoveFrame(PageDirection::None, PageAxis::Horizontal, true, false);
    // The opacity starts at the frame's value and covers the rest along the arrival curve.
    // Starting from 0.25, with the curve at 0.5, this gives 0.25 + 0.75 * 0.5 = 0.625.
    p.setOpacity(in.opacity + (1 - in.opacity) * DorvuMotion::pageArrival(m_t));
    p.drawPixmap(0, 0, m_arriving);
  }

 private:
  QPixmap m_leaving, m_arriving;
  double m_t = 0;
};

// The hairline between the list side and the detail. The width is fixed at 1 and the row's layout
// gives it the height.
class VerticalRule final : public QWidget {
 public:
  explicit VerticalRule(QWidget* parent) : QWidget(parent) { setFixedWidth(1); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Theme::shared().color(Swatch::hairline));
  }
};

// The dashed frame over the page while files are dragged over it; clicks and drops pass through.
class DropHighlight final : public QWidget {
 public:
  explicit DropHighlight(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setObjectName(QStringLiteral("dropHighlight"));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The frame's outer edge, 8 in from the page on every side; both the wash and the dashed line
    // start from it.
    const QRectF r = QRectF(rect()).adjusted(8, 8, -8, -8);
    QPainterPath path;
    path.addRoundedRect(r, 12, 12);
    p.fillPath(path, Theme::shared().color(Swatch::highlight, 0.06));
    QPen pen(Theme::shared().color(Swatch::highlight), 2);
    pen.setDashPattern({4, 3});  // 8 and 6 points at the pen's width
    p.setPen(pen);
    // The line lies inside the frame, which keeps its 8 points from the page's edges: a pen
    // strokes across its path, so the path runs half a line further in.
    QPainterPath line;
    // With the frame's edge at 8, the path runs at 9 and the pen of width 2 covers 8 to 10. The
    // radius shrinks with the inset, from 12 to 11, so the corners stay concentric with the wash.
    line.addRoundedRect(r.adjusted(1, 1, -1, -1), 11, 11);
    p.drawPath(line);
  }
};

// The surface behind the start page's controls; the rows are laid out on it by startColumn().
class StartCard final : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a point is taken off each side, so a line of width 1 along this rectangle stays within
    // the widget.
    paintSurface(p, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), false, std::nullopt);
  }
};

// The header's accent-tinted bordered buttons at the regular size: the tint's wash under its
// text and symbol, in the button font.
ChipButton* headerButton(const char* symbol, const QString& title, QWidget* parent) {
  ChipButton::Look look;
  look.symbol = symbol;
  look.font = Typeface::medium13;
  look.ink = Swatch::highlight;
  look.fill = Swatch::highlight;
  look.fillOpacity = 0.15;
  look.padX = 10;
  look.padY = 5;
  // The parent owns the button. The header's buttons are replaced on the next refresh, so a caller
  // must not hold on to the pointer.
  return new ChipButton(title, look, parent);
}

// The guide button's "new" dot: 10 across in the attention colour, ringed by 2 in the page's
// colour, 4 right of and 4 above the button's top trailing corner. It lies on the header, not in
// the button, so that what stands out past the button is drawn, and it follows the button.
class GuideMarker final : public QWidget {
 public:
  static constexpr double kDot = 10;
  static constexpr double kRing = 2;
  static constexpr int kOffset = 4;

  // The marker's parent is the button's parent, so the button must already have one, and the
  // button's geometry can be used without converting coordinates.
  explicit GuideMarker(QWidget* button) : QWidget(button->parentWidget()), m_button(button) {
    setObjectName(QStringLiteral("guideMarker"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The ring's pen is centred on the dot's edge and reaches 1 past it on both sides: 1 + 10 + 1
    // = 12.
    const int side = int(kDot + kRing);
    setFixedSize(side, side);
    // At this point the header's layout may not have placed the button yet. The filter catches the
    // later move and resize, without which the dot would stay at the first position.
    button->installEventFilter(this);
    // The header's controls are made anew on every refresh: the dot goes with its button.
    connect(button, &QObject::destroyed, this, [this] {
      // The deletion waits for the event loop, so the dot is hidden at once and does not linger
      // without its button.
      hide();
      deleteLater();
    });
    follow();
    raise();
    show();  // no layout shows it, and the header may be on screen already
  }

 protected:
  // The event is only watched: the base class's answer is returned, so the button still handles
  // its own move and resize.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == m_button && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) follow();
    return QWidget::eventFilter(watched, event);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Moved in by half the ring, which leaves room for the pen's outer half inside the widget.
    const QRectF dot(kRing / 2, kRing / 2, kDot, kDot);
    p.setPen(QPen(Theme::shared().color(Swatch::canvas), kRing));
    p.setBrush(Theme::shared().color(Swatch::clay));
    p.drawEllipse(dot);
  }

 private:
  void follow() {
    // The dot's 10-point frame, its ring reaching a point past it on every side.
    const QRect b = m_button->geometry();
    // For a button at x 100, y 12 and 80 wide, the widget goes to x = 100 + 80 - 10 + 4 - 1 = 173
    // and y = 12 - 4 - 1 = 7. The dot itself then spans 174 to 184, 4 past the button's right edge
    // at 180, and starts at 8, 4 above its top.
    move(int(b.x() + b.width() - kDot + kOffset - kRing / 2), int(b.y() - kOffset - kRing / 2));
  }
  // Not owned; the destroyed signal takes the marker away before this could be used after the
  // button is gone.
  QWidget* m_button;
};

}  // namespace

// Runs a modal file dialog and returns the chosen files with the text of the names field. A
// cancelled dialog gives nullopt, which the caller can tell apart from an accepted one with an
// empty names field.
std::optional<std::pair<std::vector<fs::path>, std::string>> chooseFilesToTranscribe(QWidget* parent) {
  QFileDialog dialog(parent, QString::fromUtf8(transcripts::TranscribeIntake::kPanelMessage));
  dialog.setFileMode(QFileDialog::ExistingFiles);
  dialog.setDirectory(qs(fileDialogFolder().string()));
  // The names field sits under the file list, which only the dialog of Qt itself lets in.
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setNameFilters({QString::fromStdString(transcripts::TranscribeIntake::openPanelFilter()),
                         qi18nc("File dialog filter", "All files (*)")});
  // A child of the dialog, so it goes with it. Its text is read below while the dialog is still in
  // scope.
  auto* field = new QLineEdit(&dialog);
  field->setPlaceholderText(QString::fromUtf8(transcripts::TranscribeIntake::kNamesPlaceholder));
  field->setMinimumWidth(360);
  if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
    // Read before anything is added: the count of rows is the index of the first free row below
    // the dialog's own.
    const int row = grid->rowCount();
    grid->addWidget(new QLabel(QString::fromUtf8(transcripts::TranscribeIntake::kNamesLabel), &dialog), row, 0);
    // Spans from the second column to the last. In a grid of three columns that is a span of two.
    grid->addWidget(field, row, 1, 1, grid->columnCount() - 1);
  }
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  std::vector<fs::path> files;
  for (const QString& f : dialog.selectedFiles()) files.emplace_back(f.toStdString());
  // The first file stands for the whole selection, and a cancelled dialog leaves the remembered
  // folder as it was.
  if (!files.empty()) rememberFileDialogChoice(files.front());
  // The names go back as typed; TranscribePage::chooseFiles() splits them with namesFrom().
  return std::pair{files, field->text().toStdString()};
}

namespace {

// The save dialog exportTranscript() uses when the caller brings none. An empty message falls back
// to the title "Export".
std::optional<fs::path> defaultSaveTo(QWidget* parent, const fs::path& proposed, const std::string& message) {
  QFileDialog dialog(parent, message.empty() ? qi18nc("Save dialog title", "Export") : qs(message));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  // A bare file name such as "talk.srt" has no parent path, so the dialog then opens in the common
  // file dialog folder.
  dialog.setDirectory(qs(proposed.has_parent_path() ? proposed.parent_path().string() : fileDialogFolder().string()));
  dialog.selectFile(qs(proposed.filename().string()));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return fs::path(dialog.selectedFiles().front().toStdString());
}

}  // namespace

// Proposes a place, asks for the final one, renders the transcript and writes it. The result is
// nullopt both when the user cancels and when the write fails; a failed write has already been
// reported here, so the caller need not show it again.
std::optional<fs::path> exportTranscript(
    QWidget* parent, const Transcript& t, TranscriptExporter::Format format, bool translated, UserDefaults& defaults,
    const std::vector<std::string>& projects, const ExportServices& services,
    const std::function<std::optional<fs::path>(QWidget*, const fs::path&, const std::string&)>& saveTo) {
  const auto place = TranscriptExport::proposedPlace(t, format, translated);
  // Without a proposed folder the path is the name alone, and the save dialog picks the folder.
  const fs::path proposed = place.folder ? *place.folder / place.name : fs::path(place.name);
  const auto chosen = saveTo ? saveTo(parent, proposed, {}) : defaultSaveTo(parent, proposed, {});
  if (!chosen) return std::nullopt;
  // Rendered after the place is chosen, so a cancelled dialog costs no rendering.
  const std::string content =
      TranscriptExport::content(t, format, translated, TranscriptExport::userFirstName(defaults), projects, services);
  if (auto written = TranscriptExport::write(*chosen, content); !written) {
    // The alert is the write's own error: what was not saved, and why.
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Dorvu"), qs(written.error().message), QMessageBox::Ok,
                    parent);
    // The short form comes without its closing full stop, which is added here.
    if (!written.error().shortForm.empty()) box.setInformativeText(qs(written.error().shortForm + "."));
    box.exec();
    return std::nullopt;
  }
  // Reached after a successful write alone: a cancelled or failed export does not count as saved.
  TranscriptExport::markSaved(defaults, format);
  return chosen;
}

// ---- The page ----

TranscribePage::TranscribePage(TranscribePageDeps deps, QWidget* parent) : QWidget(parent), m_deps(std::move(deps)) {
  setObjectName(QStringLiteral("transcribePage"));
  setAcceptDrops(true);
  // Made before any widget, since the building and refreshing below read the model throughout.
  m_model = std::make_unique<TranscribePane>(m_deps.pane);
  // The callbacks hold this weak token and do nothing once the destructor has ended it, so a late
  // call from the model cannot touch a destroyed page.
  std::weak_ptr<bool> alive = m_alive;
  m_model->onChange = [this, alive] {
    if (alive.lock()) scheduleRefresh();
  };
  // Progress skips the queue and the full refresh: it updates the progress widgets directly and
  // leaves the header, list and dialogs as they are.
  m_model->onProgress = [this, alive] {
    if (alive.lock()) refreshProgress();
  };
  m_root = new QVBoxLayout(this);
  m_root->setContentsMargins(0, 0, 0, 0);
  m_root->setSpacing(0);
  m_header = new QWidget(this);
  m_headerRow = new QHBoxLayout(m_header);
  m_headerRow->setContentsMargins(24, 12, 24, 12);
  m_headerRow->setSpacing(8);
  m_root->addWidget(m_header);
  // Belongs to the page rather than to the body, so it survives a rebuild. buildBody() puts it
  // into the layout.
  m_progress = new ProgressRowView(this);
  m_progress->onStop = [this] { m_model->stopCurrent(); };
  // Lies over the page outside any layout: resizeEvent() gives it its size and refresh() shows and
  // raises it.
  m_dropHighlight = new DropHighlight(this);
  m_dropHighlight->hide();

  // The list button's key, in the whole window while the page is shown (a hidden page answers
  // no window shortcut), wherever the focus is.
  auto* listKey = new QShortcut(QKeySequence(QStringLiteral("Ctrl+Alt+L")), this);
  listKey->setContext(Qt::WindowShortcut);
  connect(listKey, &QShortcut::activated, this, [this] {
    // Without transcripts the start page is shown, which has no list to fold.
    if (m_model->hasTranscripts()) m_model->toggleList();
  });
  // Comes last, because it fills the header, the progress row and the drop frame made above. As no
  // body has been recorded yet, it also builds the first one.
  refresh();
}

TranscribePage::~TranscribePage() {
  // Ended first, so queued refreshes and callbacks from the model find the page gone.
  m_alive.end();
  if (m_dialog) m_dialog->deleteLater();
  // The guide lies over the whole window, not inside the page: it goes with the page.
  if (m_guideBackdrop) m_guideBackdrop->deleteLater();
}

void TranscribePage::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // A page may be shown many times, as when the user navigates back to it, but the model hears of
  // its appearance once.
  if (m_appeared) return;
  m_appeared = true;
  m_model->pageAppeared();
  // Refreshed at once rather than through the queue, so the changes made by pageAppeared() are in
  // place without waiting for the event loop.
  refreshNow();
}

void TranscribePage::applyTheme() {
  // Forgetting what the body was built for forces buildBody(). Some colours, such as the search
  // field's palette, are copied while building and would otherwise stay those of the old theme.
  m_builtWithTranscripts.reset();
  refreshNow();
}

void TranscribePage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The ground for the half transparent list column and rail, which do not paint an opaque colour
  // themselves.
  p.fillRect(rect(), Theme::shared().color(Swatch::canvas));
}

void TranscribePage::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  m_dropHighlight->setGeometry(rect());
}

// Gathers any number of changes within one turn of the event loop into a single refresh. The delay
// also keeps the header from being torn down while one of its buttons is still handling the click
// that caused the change.
void TranscribePage::scheduleRefresh() {
  if (m_refreshQueued) return;
  m_refreshQueued = true;
  std::weak_ptr<bool> alive = m_alive;
  QTimer::singleShot(0, this, [this, alive] {
    // The flag is checked again because a direct refresh may have run in the meantime; it clears
    // the flag, and this call then has nothing left to do.
    if (alive.lock() && m_refreshQueued) refresh();
  });
}

void TranscribePage::refreshNow() {
  m_refreshQueued = false;
  refresh();
}

// Brings the whole page into line with the model. The body comes first, since the later steps
// write into its widgets, and the parts that lie over the page come last.
void TranscribePage::refresh() {
  m_refreshQueued = false;
  const bool has = m_model->hasTranscripts();
  // On the first run and after applyTheme() the record is empty and differs from both true and
  // false, so the body is built. The start page is also rebuilt when its printed texts change,
  // because its labels are not updated in place.
  if (m_builtWithTranscripts != has || (!has && startShows() != m_startShows)) {
    m_builtWithTranscripts = has;
    buildBody();
  }
  refreshHeader();
  // The list column and the detail exist in the main body alone; on the start page their pointers
  // are null.
  if (has) {
    refreshListColumn();
    refreshDetail();
  }
  refreshProgress();
  m_dropHighlight->setVisible(m_model->dropTargeted());
  // A body built after the frame would lie above it, so the frame is raised whenever it is shown.
  if (m_model->dropTargeted()) m_dropHighlight->raise();
  refreshDialogs();
  refreshGuide();
}

// Serves both places that tell of progress: the texts above the detail and the row at the page's
// foot. It runs directly from the model's progress callback as well as in a full refresh.
void TranscribePage::refreshProgress() {
  refreshDetailProgress();
  const bool shows = m_model->showsProgressRow();
  m_progress->setVisible(shows);
  if (shows)
    m_progress->show(m_model->progressFraction(), qs(m_model->progressStatus()),
                     m_model->progressCurrent().has_value());
}

// ---- Body ----

void TranscribePage::buildBody() {
  // The old body is deleted from the event loop, so a handler still running in one of its controls
  // can finish.
  if (m_body) {
    m_root->removeWidget(m_body);
    m_body->deleteLater();
  }
  // These point into the old body. They are cleared even when the start page follows, which does
  // not set them again; refreshDetailProgress() relies on the null.
  m_listColumn = m_rail = nullptr;
  m_filterButton = nullptr;
  m_searchField = nullptr;
  m_clearSearch = m_calendarButton = nullptr;
  m_listStack = nullptr;
  m_listView = nullptr;
  m_results = nullptr;
  m_calendar = nullptr;
  m_emptyList = nullptr;
  // The keys of what was shown go with the views, or the new, empty views would be taken for up to
  // date. An empty m_listMode and m_shownListHidden also keep the first refresh of a new body from
  // animating.
  m_shownResults.clear();
  m_calendarKey.clear();
  m_listMode.clear();
  m_shownListHidden.reset();
  m_detailHost = nullptr;
  m_detail = {};
  m_detailFor.reset();
  m_detailJump.reset();
  m_placeholder = nullptr;
  m_detailProgress = nullptr;
  m_detailProgressTitle = m_detailProgressText = nullptr;
  // Both builders leave their result in m_body, which is inserted below.
  if (*m_builtWithTranscripts) buildMain();
  else buildEmpty();
  // Index 1 is the place under the header, and the stretch gives the body all the height left
  // over.
  m_root->insertWidget(1, m_body, 1);
  // On the first build the row is not in the layout yet and the removal does nothing. Adding it
  // again afterwards keeps it last, below the body.
  m_root->removeWidget(m_progress);
  m_root->addWidget(m_progress);
}

void TranscribePage::buildEmpty() {
  auto* scroll = new QScrollArea(this);
  makeQuietScrollArea(scroll);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Tab goes from control to control: the area around them is no stop of its own.
  scroll->setFocusPolicy(Qt::NoFocus);
  auto* holder = new QWidget(scroll);
  auto* centre = new QHBoxLayout(holder);
  centre->setContentsMargins(0, 0, 0, 0);
  auto* column = new QWidget(holder);
  column->setMaximumWidth(kEmptyWidth);
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(24, 8, 24, 24);
  layout->setSpacing(16);
  layout->addWidget(
      new PaneHero(qi18n(TranscribePane::kEmptyHeading), qi18n(TranscribePane::kEmptySubtitle), nullptr, column));
  layout->addWidget(startColumn(column));
  layout->addStretch();
  centre->addStretch();
  // The column takes the width first, up to its maximum, and what is left goes to the stretches on
  // both sides. In a view 1000 wide, 1000 - 728 = 272 remains, so the column stands 136 from each
  // edge.
  centre->addWidget(column, 100);
  centre->addStretch();
  scroll->setWidget(holder);
  makeQuietScrollArea(scroll);
  // It holds controls: as a stop of the Tab key it would take the focus with no ring and no name.
  scroll->setFocusPolicy(Qt::NoFocus);
  m_body = scroll;
}

// A key of the start column's changing parts, which refresh() compares with the one kept at the
// last build. The labels enter as text, the translation row and the model as present or absent. A
// new part of the column that depends on the model's state has to be added here, or it will not be
// redrawn.
std::string TranscribePage::startShows() const {
  return m_model->languageLabel() + "|" + m_model->translationMenuLabel() + "|" +
         (m_model->showsTranslationRow() ? "row" : "") + "|" + (m_model->modelName() ? "model" : "");
}

QWidget* TranscribePage::startColumn(QWidget* parent) {
  // Taken as the column is built, so the next comparison is against what is really on screen.
  m_startShows = startShows();
  auto* column = new QWidget(parent);
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(16);

  auto* card = new StartCard(column);
  card->setObjectName(QStringLiteral("startCard"));
  auto* rows = new QVBoxLayout(card);
  rows->setContentsMargins(24, 24, 24, 24);
  rows->setSpacing(16);
  auto* meetingRow = new record::MeetingStartRow(
      m_model->meetingRecording(), [this] { m_model->toggleMeeting(); }, card);
  meetingRow->setObjectName(QStringLiteral("meetingStart"));
  rows->addWidget(meetingRow);
  rows->addWidget(new Divider(card, 0.6));
  auto* language = new QHBoxLayout;
  language->setSpacing(8);
  language->addWidget(new Label(qi18n("Spoken language"), Swatch::ink, Typeface::medium13, card));
  // The label is fixed at build time, while the menu asks the model for its items through the
  // callback.
  auto* languageMenu = new MenuButton(
      qs(m_model->languageLabel()), Swatch::ink, Typeface::medium13, [this] { return m_model->spokenLanguageItems(); },
      card);
  languageMenu->setObjectName(QStringLiteral("spokenLanguage"));
  languageMenu->setChevron(true);
  language->addWidget(languageMenu);
  // The model's name is optional; without one the row ends after the language menu.
  if (auto model = m_model->modelName())
    // TRANSLATORS: %1 is the speech model's name.
    language->addWidget(new Label(qi18n("uses %1", *model), Swatch::inkSecondary, Typeface::footnote12, card));
  language->addStretch();
  rows->addLayout(language);
  // Needs both the model's wish and a factory from the page's deps, and the factory may still
  // return null, in which case no row is added.
  if (m_model->showsModelOffer() && m_deps.modelOffer)
    if (QWidget* offer = m_deps.modelOffer(m_model->language(), card)) rows->addWidget(offer);
  if (m_model->showsTranslationRow()) {
    auto* translation = new QHBoxLayout;
    translation->setSpacing(8);
    translation->addWidget(new Label(qi18n("Also show in"), Swatch::ink, Typeface::medium13, card));
    auto* menu = new MenuButton(
        qs(m_model->translationMenuLabel()), Swatch::ink, Typeface::medium13,
        [this] { return m_model->translationItems(); }, card);
    menu->setObjectName(QStringLiteral("translationLanguage"));
    menu->setChevron(true);
    menu->setToolTip(qs(m_model->translationTooltip()));
    translation->addWidget(menu);
    // The note about this computer stands beside the menu when a target is saved for the spoken
    // language.
    if (m_model->savedTarget(m_model->language()))
      translation->addWidget(new Label(symbolGlyph("lock") + " " + qi18n("on this computer"), Swatch::inkSecondary,
                                       Typeface::footnote12, card));
    translation->addStretch();
    rows->addLayout(translation);
  }
  rows->addWidget(new Label(qi18n("Tell the others you're recording. The sound and the text stay on your computer."),
                            Swatch::inkSecondary, Typeface::footnote12, card));
  layout->addWidget(card);

  // Two ways in: a click opens the page's own dialog with its names field, while files dropped on
  // the card go straight to the model without names.
  auto* intake = new FileIntakeCard(
      [this] { chooseFiles(); }, [this](std::vector<fs::path> files) { m_model->submitFiles(files); }, false, column);
  intake->setObjectName(QStringLiteral("fileIntake"));
  layout->addWidget(intake);

  if (m_model->showsExampleOffer()) {
    auto* offer = new QWidget(column);
    auto* row = new QHBoxLayout(offer);
    row->setContentsMargins(4, 0, 4, 0);
    row->setSpacing(8);
    row->addWidget(new Label(qi18n("Not ready to record? See what a meeting becomes."), Swatch::inkSecondary,
                             Typeface::regular13, offer));
    row->addStretch();
    auto* button = new KitButton(symbolGlyph("sparkles.rectangle.stack") + " " + qi18n("Try an Example Meeting"),
                                 KitButton::Kind::Secondary, true, offer);
    button->setObjectName(QStringLiteral("tryExampleMeeting"));
    // The visible text begins with a symbol glyph, so the spoken name is given without it.
    button->setAccessibleName(qi18n("Try an Example Meeting"));
    connect(button, &QAbstractButton::clicked, this, [this] { m_model->installExample(); });
    row->addWidget(button);
    layout->addWidget(offer);
  }
  return column;
}

// Builds the list column, the rail and the detail side once and leaves most texts empty.
// refreshListColumn() and refreshDetail() fill them, and decide which of the column and the rail
// is visible.
void TranscribePage::buildMain() {
  auto* main = new QWidget(this);
  auto* row = new QHBoxLayout(main);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);

  // The list column: filter, search row, list area.
  m_listColumn = new PanelBackground(main);
  m_listColumn->setObjectName(QStringLiteral("listColumn"));
  // The column and the rail have fixed widths, so folding the list hands the difference, 270 - 36
  // = 234, to the detail.
  m_listColumn->setFixedWidth(kListWidth);
  auto* column = new QVBoxLayout(m_listColumn);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* filterRow = new QHBoxLayout;
  filterRow->setContentsMargins(8, 8, 8, 0);
  // Without text until refreshListColumn() sets the title, ink and tooltip of the current filter.
  m_filterButton = new MenuButton(
      QString(), Swatch::ink, Typeface::medium13, [this] { return m_model->projectFilterItems(); }, m_listColumn);
  m_filterButton->setObjectName(QStringLiteral("projectFilter"));
  m_filterButton->setChevron(true);
  filterRow->addWidget(m_filterButton);
  filterRow->addStretch();
  column->addLayout(filterRow);

  auto* searchRow = new QHBoxLayout;
  searchRow->setContentsMargins(8, 8, 8, 0);
  searchRow->setSpacing(4);
  // The search box: the magnifier, the field and its clear button on a rounded fill.
  auto* box = new FilledShape(Swatch::well, 1.0, 6, m_listColumn);
  auto* boxRow = new QHBoxLayout(box);
  boxRow->setContentsMargins(8, 4, 8, 4);
  boxRow->setSpacing(4);
  boxRow->addWidget(new SymbolLabel("magnifyingglass", Swatch::inkTertiary, 12, 14, box));
  m_searchField = new QLineEdit(box);
  m_searchField->setFrame(false);
  m_searchField->setPlaceholderText(qi18n("Search all"));
  m_searchField->setAccessibleName(qi18n("Search all transcripts"));
  m_searchField->setFont(Theme::shared().font(Typeface::regular13));
  {
    QPalette pal = m_searchField->palette();
    // The field's own ground is transparent so that the rounded fill of the box shows through.
    pal.setColor(QPalette::Base, Qt::transparent);
    pal.setColor(QPalette::Text, Theme::shared().color(Swatch::ink));
    pal.setColor(QPalette::PlaceholderText, Theme::shared().color(Swatch::inkTertiary));
    m_searchField->setPalette(pal);
  }
  // A rebuild, as after a change of theme, must not lose a search in progress.
  m_searchField->setText(qs(m_model->search()));
  // textEdited comes from the user's typing alone. Text set by code does not emit it, so the
  // refresh can write into the field without calling the model back.
  connect(m_searchField, &QLineEdit::textEdited, this,
          [this](const QString& t) { m_model->setSearch(t.toStdString()); });
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), m_searchField);
  // Escape clears the search while the field itself has the focus; elsewhere the key keeps its
  // other uses.
  escape->setContext(Qt::WidgetShortcut);
  connect(escape, &QShortcut::activated, this, [this] {
    // clear() does not emit textEdited, so the model has to be told separately. The clear button
    // below does the same.
    m_searchField->clear();
    m_model->clearSearch();
  });
  boxRow->addWidget(m_searchField, 1);
  m_clearSearch =
      FlatButton::symbol("xmark.circle.fill", Swatch::inkTertiary, Typeface::regular13, qi18n("Clear Search"), box);
  m_clearSearch->setAccessibleName(qi18n("Clear Search"));
  connect(m_clearSearch, &QAbstractButton::clicked, this, [this] {
    m_searchField->clear();
    m_model->clearSearch();
  });
  boxRow->addWidget(m_clearSearch);
  searchRow->addWidget(box, 1);
  // Its symbol, tooltip and accessible name depend on the mode and are set on each refresh that
  // finds the list shown.
  m_calendarButton = FlatButton::symbol("calendar", Swatch::inkSecondary, Typeface::medium15, QString(), m_listColumn);
  m_calendarButton->setObjectName(QStringLiteral("calendarToggle"));
  connect(m_calendarButton, &QAbstractButton::clicked, this, [this] { m_model->toggleCalendar(); });
  searchRow->addWidget(m_calendarButton);
  auto* hide = FlatButton::symbol("sidebar.left", Swatch::inkSecondary, Typeface::medium15, QString(), m_listColumn);
  // refreshListColumn() finds the button by this name to set its tooltip, as it does with
  // "railToggle" on the rail.
  hide->setObjectName(QStringLiteral("listToggle"));
  connect(hide, &QAbstractButton::clicked, this, [this] { m_model->toggleList(); });
  searchRow->addWidget(hide);
  column->addLayout(searchRow);

  m_listStack = new QStackedWidget(m_listColumn);
  m_listView = new TranscriptListView(*m_model, m_listStack);
  m_results = new SearchResultsView(
      m_deps.pane.calendar,
      [this](const Uuid& id, const TranscriptSearch::Snippet* s) { m_model->openSearchHit(id, s); }, m_listStack);
  // The values are matched to the struct's members by position, so their order here has to follow
  // the declaration.
  MeetingsCalendarView::Deps calendarDeps{m_deps.pane.defaults,
                                          m_deps.pane.calendar,
                                          m_deps.pane.now,
                                          m_deps.fetchEvents,
                                          m_deps.pane.meetingIdle,
                                          m_deps.pane.toggleMeeting,
                                          [this](const Uuid& id) { m_model->openTranscript(id); },
                                          [this](const Uuid& id) { return m_model->rowMenu(id); }};
  m_calendar = new MeetingsCalendarView(std::move(calendarDeps), m_listStack);
  // The fourth page of the stack, for a list with nothing in it. The message comes from the model,
  // since the reason varies.
  m_emptyList = new Label(QString(), Swatch::inkTertiary, Typeface::regular13, m_listStack);
  m_emptyList->setWordWrap(true);
  m_emptyList->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  // A label's own margin: a frame sets its contents margins anew whenever the style changes.
  m_emptyList->setMargin(16);
  // The order on the stack has no meaning: pages are selected by widget, not by index.
  m_listStack->addWidget(m_listView);
  m_listStack->addWidget(m_results);
  m_listStack->addWidget(m_calendar);
  m_listStack->addWidget(m_emptyList);
  column->addWidget(m_listStack, 1);
  row->addWidget(m_listColumn);

  // The rail that stands for the folded list.
  m_rail = new PanelBackground(main);
  m_rail->setFixedWidth(kRailWidth);
  auto* railColumn = new QVBoxLayout(m_rail);
  railColumn->setContentsMargins(0, 8, 0, 0);
  auto* show = FlatButton::symbol("sidebar.left", Swatch::inkSecondary, Typeface::medium15, QString(), m_rail);
  show->setObjectName(QStringLiteral("railToggle"));
  connect(show, &QAbstractButton::clicked, this, [this] { m_model->toggleList(); });
  railColumn->addWidget(show, 0, Qt::AlignHCenter);
  railColumn->addStretch();
  row->addWidget(m_rail);
  // Stands outside both the column and the rail, so it stays in place whichever of them is shown.
  row->addWidget(new VerticalRule(main));

  auto* detailColumn = new QWidget(main);
  auto* detailLayout = new QVBoxLayout(detailColumn);
  detailLayout->setContentsMargins(0, 0, 0, 0);
  detailLayout->setSpacing(0);
  // Kept apart from the detail's host, so progress can appear and vanish without touching the
  // transcript shown below it.
  m_detailProgress = new QWidget(detailColumn);
  m_detailProgress->setObjectName(QStringLiteral("detailProgress"));
  auto* progress = new QVBoxLayout(m_detailProgress);
  progress->setContentsMargins(24, 16, 24, 0);
  progress->setSpacing(2);
  m_detailProgressTitle = new Label(QString(), Swatch::ink, Typeface::medium13, m_detailProgress);
  m_detailProgressText = new Label(QString(), Swatch::inkSecondary, Typeface::regular13, m_detailProgress);
  m_detailProgressText->setWordWrap(true);
  progress->addWidget(m_detailProgressTitle);
  progress->addWidget(m_detailProgressText);
  m_detailProgress->hide();
  detailLayout->addWidget(m_detailProgress);
  // A fixed place with a layout of its own: refreshDetail() swaps the transcript's view or the
  // placeholder inside it.
  m_detailHost = new QWidget(detailColumn);
  m_detailLayout = new QVBoxLayout(m_detailHost);
  m_detailLayout->setContentsMargins(0, 0, 0, 0);
  detailLayout->addWidget(m_detailHost, 1);
  row->addWidget(detailColumn, 1);
  m_body = main;
}

// Null while the start page is shown, and a different button after the body is rebuilt.
QAbstractButton* TranscribePage::calendarToggle() const { return m_calendarButton; }

// ---- Header ----

void TranscribePage::refreshHeader() {
  // The row is emptied and filled anew on each refresh, so nothing set on a control here lasts
  // longer than that; all of its state has to come from the model.
  clearLayout(m_headerRow);
  const auto h = m_model->header();
  // The controls sit at the trailing end; with the list folded away the project menu takes the
  // width left between the guide button and the settings menu.
  if (!h.projectMenu) m_headerRow->addStretch();
  if (h.guideButton) {
    auto* guide = headerButton("questionmark.circle", qi18nc("Button: open the guide", "How to"), m_header);
    guide->setObjectName(QStringLiteral("guideButton"));
    guide->setToolTip(qi18n("How to use Meetings, and how to work with subtitles"));
    guide->setAccessibleName(qs(h.guideAccessibility));
    connect(guide, &QAbstractButton::clicked, this, [this] { m_model->openGuide(TranscribeGuideTab::HowTo); });
    m_headerRow->addWidget(guide);
    if (h.guideMarker) new GuideMarker(guide);
  }
  if (h.projectMenu) {
    // The highlight ink marks an active filter, as it does on the button in the list column.
    auto* filter = new MenuButton(
        qs(m_model->projectFilterTitle()), m_model->projectFilter() ? Swatch::highlight : Swatch::ink,
        Typeface::medium13, [this] { return m_model->projectFilterItems(); }, m_header);
    filter->setObjectName(QStringLiteral("headerProjectMenu"));
    filter->setChevron(true);
    filter->setToolTip(qs(m_model->projectFilterHelp()));
    filter->setAccessibleName(qs(m_model->projectFilterHelp()));
    // The stretch goes to the menu's cell, not to the menu, which stays at the left in its own
    // size. The cell thereby pushes the controls after it to the trailing end.
    m_headerRow->addWidget(filter, 1, Qt::AlignLeft | Qt::AlignVCenter);
  }
  auto* settingsMenu = new MenuButton(
      symbolGlyph("slider.horizontal.3"), Swatch::inkSecondary, FontToken{15, FontWeight::Regular},
      [this] { return m_model->settingsMenuItems(); }, m_header);
  settingsMenu->setObjectName(QStringLiteral("settingsMenu"));
  settingsMenu->setToolTip(qi18n("Transcription settings"));
  settingsMenu->setAccessibleName(qi18n("Transcription settings"));
  m_headerRow->addWidget(settingsMenu);
  // The file button, language menu and meeting button appear together or not at all, as the
  // model's header says.
  if (h.fileControls) {
    auto* open = headerButton("doc.badge.plus", qi18n(TranscribePane::kTranscribeFile), m_header);
    open->setObjectName(QStringLiteral("openButton"));
    open->setToolTip(qi18n("Transcribe an audio or video file (Ctrl + O)"));
    connect(open, &QAbstractButton::clicked, this, [this] { chooseFiles(); });
    m_headerRow->addWidget(open);
    auto* language = new MenuButton(
        qs(m_model->languageLabel()), Swatch::ink, Typeface::medium13,
        [this] { return m_model->spokenLanguageItems(); }, m_header);
    language->setObjectName(QStringLiteral("languageMenu"));
    language->setChevron(true);
    language->setToolTip(qs(h.languageTooltip));
    m_headerRow->addWidget(language);
    auto* meeting = new record::MeetingHeaderButton(
        h.meetingRecording, [this] { m_model->toggleMeeting(); }, m_header);
    meeting->setObjectName(QStringLiteral("meetingButton"));
    m_headerRow->addWidget(meeting);
  }
}

// ---- List column ----

void TranscribePage::refreshListColumn() {
  const bool hidden = m_model->listHidden();
  // The fold is animated when an earlier state is known and differs, the page is on screen and
  // motion is not reduced. A newly built body has no earlier state and takes its form at once.
  const bool folds =
      m_shownListHidden && *m_shownListHidden != hidden && isVisible() && !Theme::shared().reducesMotion();
  m_shownListHidden = hidden;
  QWidget* going = hidden ? m_listColumn : m_rail;
  QPixmap goingPicture;
  QRect goingFrom;
  if (folds && going->isVisible()) {
    // The picture and its place must be taken before the widget is hidden and the layout closes
    // the gap.
    goingPicture = going->grab();
    goingFrom = going->geometry();
  }
  m_listColumn->setVisible(!hidden);
  m_rail->setVisible(hidden);
  if (folds) foldList(hidden ? m_rail : m_listColumn, std::move(goingPicture), goingFrom);
  const auto h = m_model->header();
  for (auto* toggle : {m_listColumn->findChild<QWidget*>(QStringLiteral("listToggle")),
                       m_rail->findChild<QWidget*>(QStringLiteral("railToggle"))}) {
    // Both buttons get the same text, although one of them is hidden, so the one shown after a
    // fold is already right.
    if (!toggle) continue;
    toggle->setToolTip(qs(h.listToggleTooltip));
    toggle->setAccessibleName(qs(h.listToggleAccessibility));
  }
  // With the list folded away its views are left as they are; they catch up in the refresh that
  // shows the column again.
  if (hidden) return;
  m_filterButton->setText2(qs(m_model->projectFilterTitle()),
                           m_model->projectFilter() ? Swatch::highlight : Swatch::ink);
  m_filterButton->setToolTip(qs(m_model->projectFilterHelp()));
  m_filterButton->setAccessibleName(qs(m_model->projectFilterHelp()));
  // Written only when it differs: setting the text moves the cursor to the end, which would
  // disturb someone typing in the middle of a word.
  if (m_searchField->text().toStdString() != m_model->search()) m_searchField->setText(qs(m_model->search()));
  m_clearSearch->setVisible(!m_model->search().empty());
  m_calendarButton->setText(symbolGlyph(m_model->calendarToggleSymbol()));
  m_calendarButton->setToolTip(qs(m_model->calendarToggleTooltip()));
  m_calendarButton->setAccessibleName(qs(m_model->calendarToggleAccessibility()));
  m_calendarButton->updateGeometry();

  // A change between list, calendar and search results is a change of page.
  const std::string mode = m_model->listModeKey();
  // A fade needs an earlier mode to come from, so the first refresh of a new body switches without
  // one.
  const bool fades =
      !m_listMode.empty() && mode != m_listMode && m_listStack->isVisible() && !Theme::shared().reducesMotion();
  QPixmap leaving;
  if (fades) {
    // A change still running gives way (found by name: the class has no meta-object of its own).
    for (auto* old : m_listStack->findChildren<QWidget*>(QStringLiteral("listFade"), Qt::FindDirectChildrenOnly))
      if (dynamic_cast<ListFade*>(old)) delete old;
    // Taken after any running fade is gone, or its half faded frame would be in the picture. The
    // grab is from the column, not the stack, so the panel colour behind the list is included.
    leaving = m_listColumn->grab(m_listStack->geometry());
  }
  m_listMode = mode;
  const auto area = m_model->listArea();
  switch (area.mode) {
    case Mode::Search:
      // The results are handed over again when they, the selection or the visible page changed. A
      // refresh for some other reason leaves the view untouched.
      if (area.results != m_shownResults || m_model->selection() != m_shownResultsSelection ||
          m_listStack->currentWidget() != m_results) {
        m_shownResults = area.results;
        m_shownResultsSelection = m_model->selection();
        m_results->show(area.results, m_model->selection());
      }
      m_listStack->setCurrentWidget(m_results);
      break;
    case Mode::Calendar: {
      const auto filter = m_model->projectFilter();
      // Stands for all the calendar's input: the store's revision, the selected transcript and the
      // filter's title. At revision 12 with nothing selected the key begins "12||", and any change
      // to the store makes a new key.
      const std::string key = std::to_string(m_deps.pane.store.revision()) + "|" +
                              (m_model->selection() ? m_model->selection()->str() : "") + "|" +
                              m_model->projectFilterTitle();
      if (key != m_calendarKey || m_listStack->currentWidget() != m_calendar) {
        m_calendarKey = key;
        m_calendar->show(area.calendarTranscripts, m_model->selection(), filter, m_deps.pane.projects);
      }
      m_listStack->setCurrentWidget(m_calendar);
      break;
    }
    case Mode::List:
      // The day list has no key here and is rebuilt on every refresh that shows it.
      m_listView->rebuild();
      m_listStack->setCurrentWidget(m_listView);
      break;
    case Mode::Empty:
      m_emptyList->setText(qs(area.emptyMessage));
      m_listStack->setCurrentWidget(m_emptyList);
      break;
  }
  // Once the calendar is left its key no longer counts, so it is filled anew on return.
  if (area.mode != Mode::Calendar) m_calendarKey.clear();
  // Comes after the switch, since the second picture is taken of the new content.
  if (fades) fadeListArea(std::move(leaving));
}

// Covers the list area with pictures of the old and new content and runs the cross fade. The stack
// must already show the new page, and the leaving picture must have been taken from the same
// rectangle.
void TranscribePage::fadeListArea(QPixmap leaving) {
  // The new content is laid out before its picture is taken.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  QPixmap arriving = m_listColumn->grab(m_listStack->geometry());
  // A child of the stack but not one of its pages, so it lies over the current page without
  // changing which one is current.
  auto* fade = new ListFade(m_listStack, std::move(leaving), std::move(arriving));
  fade->show();
  fade->raise();
  // Owned by the fade: when a newer change deletes the fade midway, the animation goes with it and
  // cannot call into a dead widget.
  auto* animation = new QVariantAnimation(fade);
  animation->setStartValue(0.0);
  animation->setEndValue(1.0);
  // Linear in time: each picture puts its own curve on it.
  animation->setDuration(DorvuMotion::pageInsertMs);
  connect(animation, &QVariantAnimation::valueChanged, fade,
          [fade](const QVariant& v) { fade->setProgress(v.toDouble()); });
  connect(animation, &QVariantAnimation::finished, fade, [fade] { fade->deleteLater(); });
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

namespace {

// A picture of what the list fold took away, fading out where it stood.
class FoldingPicture final : public QWidget {
 public:
  // The rectangle is in the parent's coordinates, as the hidden widget's geometry was, so the
  // picture stands exactly where the widget did.
  FoldingPicture(QWidget* parent, QPixmap picture, QRect at) : QWidget(parent), m_picture(std::move(picture)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(at);
  }
  void setOpacity(double opacity) {
    m_opacity = opacity;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setOpacity(m_opacity);
    p.drawPixmap(0, 0, m_picture);
  }

 private:
  QPixmap m_picture;
  double m_opacity = 1;
};

}  // namespace

// Fades in the part that takes over and fades out a picture of the part that left. The two need
// different means, because the one that left is already hidden and cannot be painted live.
void TranscribePage::foldList(QWidget* arriving, QPixmap leaving, QRect leftFrom) {
  auto* effect = new QGraphicsOpacityEffect(arriving);
  effect->setOpacity(0);
  // The widget takes ownership of the effect and drops an earlier one, so folding again during a
  // running fade starts afresh from transparent.
  arriving->setGraphicsEffect(effect);
  auto* fadeIn = new QPropertyAnimation(effect, "opacity", arriving);
  fadeIn->setObjectName(QStringLiteral("listFoldFade"));
  fadeIn->setDuration(DorvuMotion::valueChangeMs);
  fadeIn->setEasingCurve(QEasingCurve::InOutQuad);
  fadeIn->setStartValue(0.0);
  fadeIn->setEndValue(1.0);
  // Shown in full, the column is drawn without the effect again.
  connect(fadeIn, &QAbstractAnimation::finished, arriving, [arriving] { arriving->setGraphicsEffect(nullptr); });
  fadeIn->start(QAbstractAnimation::DeleteWhenStopped);
  // There is no picture when the part that left was not visible; the new part then fades in alone.
  if (leaving.isNull() || !arriving->parentWidget()) return;
  // Its parent is the row that holds both the column and the rail, the widget in whose coordinates
  // leftFrom was taken.
  auto* picture = new FoldingPicture(arriving->parentWidget(), std::move(leaving), leftFrom);
  picture->show();
  picture->raise();
  auto* fadeOut = new QVariantAnimation(picture);
  fadeOut->setObjectName(QStringLiteral("listFoldFade"));
  fadeOut->setDuration(DorvuMotion::valueChangeMs);
  fadeOut->setEasingCurve(QEasingCurve::InOutQuad);
  fadeOut->setStartValue(1.0);
  fadeOut->setEndValue(0.0);
  connect(fadeOut, &QVariantAnimation::valueChanged, picture,
          [picture](const QVariant& v) { picture->setOpacity(v.toDouble()); });
  connect(fadeOut, &QVariantAnimation::finished, picture, [picture] { picture->deleteLater(); });
  fadeOut->start(QAbstractAnimation::DeleteWhenStopped);
}

// ---- Detail ----

void TranscribePage::refreshDetailProgress() {
  // The progress callback can arrive while the start page is shown, which has no such widgets.
  if (!m_detailProgress) return;
  const auto texts = m_model->detailProgress();
  m_detailProgress->setVisible(texts.has_value());
  if (!texts) return;
  m_detailProgressTitle->setText(qs(texts->title));
  m_detailProgressText->setText(qs(texts->text));
}

// Keeps the view of the shown transcript as long as its id stays the same and passes on just a new
// jump. Another id, or none, replaces the view, so a view's own state does not outlive a change of
// transcript.
void TranscribePage::refreshDetail() {
  refreshDetailProgress();
  const auto shown = m_model->detailTranscript();
  const std::optional<Uuid> id = shown ? std::optional(shown->id) : std::nullopt;
  const auto jump = m_model->detailJump();
  const std::optional<std::string> jumpID = jump ? std::optional(jump->id) : std::nullopt;
  // Equal ids are not enough: right after a rebuild both may be empty while nothing has been
  // drawn. Either a view or the placeholder must exist before the work can be skipped.
  if (id == m_detailFor && (m_detail.widget || m_placeholder)) {
    if (jumpID != m_detailJump) {
      m_detailJump = jumpID;
      // A jump is recognised by its id, so the same one is not sent again on later refreshes. An
      // empty jump is passed on too.
      if (m_detail.setJump) m_detail.setJump(jump);
    }
    return;
  }
  // Deleted later rather than now, in case a handler of the old view is still running.
  if (m_detail.widget) m_detail.widget->deleteLater();
  if (m_placeholder) m_placeholder->deleteLater();
  m_detail = {};
  m_placeholder = nullptr;
  m_detailFor = id;
  m_detailJump = jumpID;
  if (id && m_deps.detail) {
    DetailRequest request;
    request.transcript = *id;
    // A new view gets its jump with the request, and m_detailJump already holds the id, so the
    // next refresh does not repeat it.
    request.jump = jump;
    request.onGuide = [this](TranscribeGuideTab tab) { m_model->openGuide(tab); };
    request.onDeleted = [this] { m_model->showNewestAfterDelete(); };
    request.onOpenTranscript = [this](const Uuid& other) { m_model->openTranscript(other); };
    // The factory may return no widget; the placeholder then takes its place, as it does when
    // nothing is selected.
    m_detail = m_deps.detail(request, m_detailHost);
  }
  if (m_detail.widget) {
    m_detailLayout->addWidget(m_detail.widget);
    m_detail.widget->show();
  } else {
    auto* placeholder =
        new Label(qi18n(TranscribePane::kChoosePlaceholder), Swatch::inkTertiary, Typeface::regular13, m_detailHost);
    placeholder->setAlignment(Qt::AlignCenter);
    m_placeholder = placeholder;
    m_detailLayout->addWidget(placeholder);
  }
}

// ---- Intake ----

namespace {
// The modifiers must be exactly Control, so Ctrl+Shift+O and other combinations pass on to whoever
// else wants them.
bool isOpenKey(const QKeyEvent& key) { return key.key() == Qt::Key_O && key.modifiers() == Qt::ControlModifier; }
}  // namespace

// Ctrl+O is the open button's key: the page takes it from the window's File menu while the
// focus is on the page (and does nothing with it while a modal stands in front of the page).
bool TranscribePage::event(QEvent* e) {
  // Accepting the override tells Qt to deliver the key as an ordinary key press instead of
  // triggering a shortcut. keyPressEvent() then does the work.
  if (e->type() == QEvent::ShortcutOverride && isOpenKey(*static_cast<QKeyEvent*>(e))) {
    e->accept();
    return true;
  }
  return QWidget::event(e);
}

void TranscribePage::keyPressEvent(QKeyEvent* e) {
  if (!isOpenKey(*e)) return QWidget::keyPressEvent(e);
  e->accept();
  chooseFiles();
}

// The common way in for the open button, the key, the intake card and the guide. An injected
// chooser takes the place of the built-in dialog; a cancelled one submits nothing.
void TranscribePage::chooseFiles() {
  if (isBehindModal(this)) return;
  auto chosen = m_deps.chooseFiles ? m_deps.chooseFiles(this) : chooseFilesToTranscribe(this);
  if (!chosen) return;
  m_model->submitFiles(chosen->first, transcripts::TranscribeIntake::namesFrom(chosen->second));
}

void TranscribePage::dragEnterEvent(QDragEnterEvent* e) {
  // A drag without files is left unaccepted, so the frame does not appear for it.
  if (!carriesFiles(e->mimeData())) return;
  e->acceptProposedAction();
  m_model->setDropTargeted(true);
}

void TranscribePage::dragMoveEvent(QDragMoveEvent* e) {
  if (carriesFiles(e->mimeData())) e->acceptProposedAction();
}

void TranscribePage::dragLeaveEvent(QDragLeaveEvent*) { m_model->setDropTargeted(false); }

void TranscribePage::dropEvent(QDropEvent* e) {
  // A drop ends the drag without a leave event, so the frame is taken down here, before the check
  // that may return early.
  m_model->setDropTargeted(false);
  const auto files = droppedFiles(e->mimeData());
  if (files.empty()) return;
  e->acceptProposedAction();
  m_model->submitFiles(files);
}

// ---- Dialogs ----

void TranscribePage::refreshDialogs() {
  // What wants a dialog now, in the order the page attaches them.
  std::string wanted;
  // The order is the priority: one dialog is up at a time, and a lower request waits in the model
  // until a later refresh finds those above it gone.
  if (m_model->deletingProject()) wanted = "deleteProject";
  else if (m_model->projectEdit()) wanted = "projectEdit";
  else if (!m_model->deletingShort().empty()) wanted = "deleteShort";
  else if (m_model->deleting()) wanted = "delete";
  else if (m_model->renaming()) wanted = "rename";
  else if (m_model->problem()) wanted = "problem";
  // The right dialog is already open, or none is wanted. If one is wanted but no longer exists, it
  // falls through and is made again.
  if (wanted == m_dialogFor && (m_dialog || wanted.empty())) return;
  if (m_dialog) {
    // Its state was cleared elsewhere: it closes without acting.
    QDialog* old = m_dialog;
    m_dialog = nullptr;
    // All of the dialog's connections name the page as receiver, so this cuts them together and
    // closing cannot run a cancel or a confirmation.
    old->disconnect(this);
    old->deleteLater();
  }
  m_dialogFor = wanted;
  if (wanted.empty()) return;
  // A project is made or edited in the same sheet as from the sidebar, which files and exports
  // on its own: the page's edit ends as it opens.
  if (wanted == "projectEdit" && m_deps.openProjectSheet) {
    // Copied, because ending the edit below clears it in the model while its contents are still
    // needed for the sheet.
    const auto edit = *m_model->projectEdit();
    const auto project =
        edit.project && m_deps.pane.projects ? m_deps.pane.projects->project(*edit.project) : std::nullopt;
    // The sheet is not tracked as the page's dialog, so nothing may be recorded here; otherwise
    // the next edit would be compared with a stale name.
    m_dialogFor.clear();
    m_model->finishProjectEdit(std::nullopt);
    m_deps.openProjectSheet(project ? ProjectEdit::rename(*project) : ProjectEdit::newProject(edit.forTranscript),
                            this);
    return;
  }
  QPointer<TranscribePage> self = this;
  // Wraps a dialog's answer. It first forgets the dialog and then acts, so a refresh caused by the
  // action finds no dialog recorded and is free to open the next one. The guarded pointer covers a
  // page that went away in the meantime.
  auto done = [self](auto action) {
    return [self, action] {
      if (!self) return;
      self->m_dialog = nullptr;
      self->m_dialogFor.clear();
      action();
    };
  };
  // The typed name is written to the model with every change, and read once more from the field on
  // acceptance before the rename is confirmed.
  if (wanted == "rename") {
    auto* dialog = new QInputDialog(this);
    dialog->setWindowTitle(qi18nc("Title of the rename dialog", "Rename"));
    dialog->setLabelText(QString());
    dialog->setTextValue(qs(m_model->newName()));
    dialog->setOkButtonText(qi18nc("Button: rename", "Rename"));
    dialog->setCancelButtonText(qi18nc("Alert button", "Cancel"));
    if (auto* field = dialog->findChild<QLineEdit*>())
      field->setPlaceholderText(qi18nc("Placeholder of a transcript's name field", "Name"));
    connect(dialog, &QInputDialog::textValueChanged, this,
            [this](const QString& t) { m_model->newName() = t.toStdString(); });
    connect(dialog, &QDialog::accepted, this, done([this, dialog] {
              m_model->newName() = dialog->textValue().toStdString();
              m_model->renameConfirmed();
            }));
    connect(dialog, &QDialog::rejected, this, done([this] { m_model->cancelRename(); }));
    m_dialog = dialog;
  } else if (wanted == "delete") {
    const auto c = m_model->deleteConfirmation();
    auto* box =
        new QMessageBox(QMessageBox::Warning, QStringLiteral("Dorvu"), qs(c.title), QMessageBox::NoButton, this);
    box->setInformativeText(qs(c.message));
    QAbstractButton* removeFiles = nullptr;
    QAbstractButton* keepFiles = nullptr;
    // With copies on disk the user chooses between two ways of deleting. Without them there is one
    // button, and it takes the keepFiles role, so the answer below asks for no files to be
    // removed.
    if (c.hasCopies) {
      removeFiles = box->addButton(qi18nc("Alert button", "Delete and Remove Its Files"), QMessageBox::DestructiveRole);
      keepFiles = box->addButton(qi18nc("Alert button", "Delete, Keep the Files"), QMessageBox::AcceptRole);
    } else {
      keepFiles = box->addButton(qi18nc("Alert button", "Delete"), QMessageBox::DestructiveRole);
    }
    box->addButton(QMessageBox::Cancel);
    connect(box, &QMessageBox::buttonClicked, this, done([this, box, removeFiles, keepFiles] {
              QAbstractButton* clicked = box->clickedButton();
              // The test for a clicked button comes first because removeFiles is null when there
              // are no copies, and two null pointers would compare equal.
              if (clicked && clicked == removeFiles) m_model->confirmDelete(true);
              else if (clicked && clicked == keepFiles) m_model->confirmDelete(false);
              else m_model->cancelDelete();
            }));
    connect(box, &QDialog::rejected, this, [this, box] {
      // For a rejection that came without a click. If the click handler ran first, it has cleared
      // m_dialog and this does nothing, so the answer is not given twice.
      if (m_dialog == box && !box->clickedButton()) {
        m_dialog = nullptr;
        m_dialogFor.clear();
        m_model->cancelDelete();
      }
    });
    m_dialog = box;
  } else if (wanted == "deleteShort") {
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Dorvu"), qs(m_model->shortConfirmationTitle()),
                                QMessageBox::NoButton, this);
    box->setInformativeText(qi18n(TranscribePane::kShortConfirmationMessage));
    QAbstractButton* del = box->addButton(qi18nc("Alert button", "Delete"), QMessageBox::DestructiveRole);
    box->addButton(QMessageBox::Cancel);
    connect(box, &QMessageBox::buttonClicked, this, done([this, box, del] {
              // Deletes on the one destructive button; a click on any other cancels and clears the
              // request in the model.
              if (box->clickedButton() == del) m_model->deleteShortRecordings();
              else m_model->cancelShortDelete();
            }));
    m_dialog = box;
  } else if (wanted == "problem") {
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Dorvu"), qs(m_model->problemTitle()),
                                QMessageBox::NoButton, this);
    box->setInformativeText(qs(*m_model->problem()));
    box->addButton(QMessageBox::Ok);
    // finished comes however the box is closed, which suits a message with nothing to decide.
    connect(box, &QDialog::finished, this, done([this] { m_model->dismissProblem(); }));
    m_dialog = box;
  } else if (wanted == "projectEdit") {
    // The plain name field, for a page without openProjectSheet; with it the branch above has
    // returned already.
    auto* dialog = new QInputDialog(this);
    const auto edit = *m_model->projectEdit();
    const auto project =
        edit.project && m_deps.pane.projects ? m_deps.pane.projects->project(*edit.project) : std::nullopt;
    dialog->setWindowTitle(project ? qi18n("Edit Project") : qi18nc("Title of the new project's sheet", "New Project"));
    dialog->setLabelText(qi18nc("Label of a project's name field", "Name"));
    dialog->setTextValue(project ? qs(project->name) : QString());
    dialog->setOkButtonText(project ? qi18n("Save") : qi18nc("Button: make the project", "Create"));
    connect(dialog, &QDialog::accepted, this,
            done([this, dialog] { m_model->finishProjectEdit(dialog->textValue().toStdString()); }));
    // nullopt means the edit was given up, as distinct from an accepted dialog with an empty name.
    connect(dialog, &QDialog::rejected, this, done([this] { m_model->finishProjectEdit(std::nullopt); }));
    m_dialog = dialog;
  } else if (wanted == "deleteProject") {
    // A copy, so the title does not depend on the request staying in the model.
    const auto project = *m_model->deletingProject();
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Dorvu"),
                                // TRANSLATORS: %1 is the project's name.
                                qi18n("Delete \u201C%1\u201D?", project.name), QMessageBox::NoButton, this);
    box->setInformativeText(qi18n("The meetings and files in it are kept."));
    QAbstractButton* del = box->addButton(qi18n("Delete Project"), QMessageBox::DestructiveRole);
    box->addButton(QMessageBox::Cancel);
    // Both answers go through one call: true for the delete button, false for any other, and the
    // model ends the request either way.
    connect(box, &QMessageBox::buttonClicked, this,
            done([this, box, del] { m_model->confirmProjectDelete(box->clickedButton() == del); }));
    m_dialog = box;
  }
  if (m_dialog) {
    m_dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_dialog->setObjectName(qs(wanted));
    // open() returns at once and blocks just the page's window. The answer comes through the
    // signals connected above, so the refresh does not wait for it.
    m_dialog->open();
  }
}

// ---- Guide ----

std::optional<fs::path> TranscribePage::exportSubtitles(const Transcript& t) {
  // Exports the original text, not the translation, as SRT for the guide, with the names of the
  // projects the transcript belongs to. Without a project store the list stays empty.
  std::vector<std::string> projects;
  if (m_deps.pane.projects)
    for (const auto& p : m_deps.pane.projects->projects(t.id)) projects.push_back(p.name);
  return exportTranscript(this, t, TranscriptExporter::Format::Srt, false, m_deps.pane.defaults, projects,
                          m_deps.exportServices, m_deps.saveTo);
}

void TranscribePage::refreshGuide() {
  // nav.transcribeGuide is the single record of whether the guide is open and on which tab. The
  // buttons change it, and this method then makes the overlay match. The callbacks below hold nav
  // by reference, so it has to outlive the guide.
  NavigationState& nav = m_deps.pane.nav;
  if (!nav.transcribeGuide) {
    if (m_guideBackdrop) {
      m_guideBackdrop->dismissAndDelete();
      m_guideBackdrop = nullptr;
      m_guidePanel = nullptr;
      // Undoes the blocking set when the guide was opened, or the body would stay out of reach
      // after it closes.
      setBehindModal(m_body, false);
    }
    return;
  }
  // Made before the page stood in its window, it covered the page alone: it is made again.
  if (m_guideBackdrop && m_guideBackdrop->parentWidget() != window()) {
    // Deleted at once, so the new backdrop can be made on the right window in this same pass.
    delete m_guideBackdrop;
    m_guidePanel = nullptr;
  }
  if (m_guideBackdrop) {
    // An open guide is updated in place and keeps its backdrop.
    m_guidePanel->refresh();
    return;
  }
  TranscribeGuidePanel::Deps deps{m_deps.pane.store,
                                  m_deps.pane.defaults,
                                  [&nav] { return nav.transcribeGuide.value_or(TranscribeGuideTab::HowTo); },
                                  [&nav](TranscribeGuideTab tab) { nav.transcribeGuide = tab; },
                                  [this, &nav] {
                                    // The guide is closed first, because chooseFiles() does
                                    // nothing while a modal stands in front of the page. The
                                    // dialog is then opened from the event loop, after this
                                    // callback has returned to the panel.
                                    nav.transcribeGuide.reset();
                                    nav.changed();
                                    QTimer::singleShot(0, this, [this] { chooseFiles(); });
                                  },
                                  [this, &nav](const Uuid& id) {
                                    nav.transcribeGuide.reset();
                                    // The transcript is left as a request in the navigation state,
                                    // and the project filter is reset because it could hide that
                                    // transcript.
                                    nav.pendingTranscript = id.str();
                                    nav.resetProjectFilter();
                                    nav.changed();
                                  },
                                  [&nav] {
                                    nav.transcribeGuide.reset();
                                    nav.changed();
                                  },
                                  [this](const std::string& language) -> std::optional<std::string> {
                                    auto model = m_deps.pane.queue.modelFor(language);
                                    // Either the queue knows no model for the language or nobody
                                    // supplied short names; the guide then gets no name.
                                    if (!model || !m_deps.pane.modelShortName) return std::nullopt;
                                    return m_deps.pane.modelShortName(*model);
                                  },
                                  [this](const Transcript& t) { return exportSubtitles(t); },
                                  m_deps.playerInstalled,
                                  m_deps.openWith,
                                  m_deps.openLink};
  m_guidePanel = new TranscribeGuidePanel(std::move(deps));
  // Laid over the whole window rather than the page. The window is its parent, which is why the
  // page's destructor has to remove it itself.
  m_guideBackdrop = new ModalBackdrop(
      m_guidePanel,
      [&nav] {
        // Dismissing through the backdrop clears the same record as the panel's own close
        // callback, so both ways end in the branch at the top.
        nav.transcribeGuide.reset();
        nav.changed();
      },
      window());
  // Marks the body as covered while the guide is up, in step with the call that lifts this when it
  // closes.
  setBehindModal(m_body, true);
  m_guideBackdrop->present(true);
  m_guideBackdrop->raise();
}

}  // namespace dorvu::ui
