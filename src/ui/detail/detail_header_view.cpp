/*
 * Builds the top of a transcript's screen as two Qt widgets: a header with the title, actions, an
 * information row and status cards, and a row with the pane tabs, the translation menu and the
 * find field. Their fixed parts are created in the constructors, and refresh() then copies the
 * current state of the shared TranscriptDetail into them; the project chips and the last-time card
 * are rebuilt when their data changes. Clicks and typing go the other way, as calls on the detail
 * or its title pane. Nothing here subscribes to the detail, so the screen shows what the last
 * refresh() read.
 */
#include "ui/detail/detail_header_view.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "storage/project_library.h"
#include "ui/detail/detail_widgets.h"
#include "ui/kit/components.h"
#include "ui/kit/project_dot.h"
#include "ui/kit/widgets.h"
#include "ui/modes/mode_widgets.h"
#include "ui/notes/last_time_card.h"
#include "ui/transcript/transcript_widgets.h"
#include "ui/kit/interface_text.h"

namespace dorvu::ui::detail {

namespace {

// Shared by the title's label and its edit field, so that the text keeps its size and face when
// one replaces the other.
constexpr FontToken kTitleFont = Typeface::serif19;

// The title; a click starts renaming it.
class ClickTitle final : public QLabel {
 public:
  using QLabel::QLabel;
  // A plain callback instead of a signal, so the class needs no Q_OBJECT. It may be left unset.
  std::function<void()> clicked;

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    // Calling an empty std::function throws std::bad_function_call, hence the second check. Other
    // mouse buttons do nothing here.
    if (e->button() == Qt::LeftButton && clicked) clicked();
  }
};

// A card in a row that keeps the gap above it, so that the gap leaves with the card.
QWidget* withGapAbove(QWidget* card, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* column = new QVBoxLayout(row);
  // The margin adds to the spacing of the header's column, which is 4 as well: a shown card stands
  // 4 + 4 = 8 below what is above it. Box layouts give hidden widgets neither room nor spacing, so
  // a hidden row takes up nothing.
  column->setContentsMargins(0, 4, 0, 0);
  // Adding the card to the row's layout also makes the row its parent, whatever parent it was
  // created with. showCard() relies on that.
  column->addWidget(card);
  return row;
}

// Shows or hides a card together with the row that carries its gap.
void showCard(QWidget* card, bool shown) {
  card->setVisible(shown);
  // Valid just for cards wrapped by withGapAbove(). For a card placed straight in the header's
  // column, the parent would be the header itself, and hiding the card would hide everything.
  card->parentWidget()->setVisible(shown);
}

// Sets both text roles because the widgets passed in read different ones: a QLabel paints with
// WindowText, a QLineEdit with Text. The colour is resolved from the theme at the time of the
// call, so it has to be applied again after the theme changes; refreshTitle() does so on each run.
void color(QWidget* w, AdaptiveColor c) {
  QPalette p = w->palette();
  p.setColor(QPalette::WindowText, Theme::shared().color(c));
  p.setColor(QPalette::Text, Theme::shared().color(c));
  w->setPalette(p);
}

}  // namespace

// Builds the title row and the information row, then the cards. The order at the end matters:
// refresh() writes to widgets from all of these parts without checking for null, so buildCards()
// has to run before it.
DetailHeaderView::DetailHeaderView(TranscriptDetail& detail, QWidget* parent) : QWidget(parent), m_detail(detail) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 16, 24, 8);
  column->setSpacing(4);

  // The title row: the title and the action row.
  auto* titleRow = new QHBoxLayout;
  titleRow->setSpacing(8);
  // Holds the label and the edit field in one place. Which of them shows is decided in
  // refreshTitle() from the pane's titleEditing(), not by the click handlers themselves.
  m_titleStack = new QStackedWidget(this);
  auto* label = new ClickTitle(this);
  label->setFont(Theme::shared().font(kTitleFont));
  // A title is free text. With the default automatic format, a title such as "<b>Plan</b>" would
  // be taken as markup and lose its tags on screen.
  label->setTextFormat(Qt::PlainText);
  label->clicked = [this] {
    // Starts the edit in the pane first; refreshTitle() then reads that state and swaps in the
    // field. In the other order, the swap would wait for a later refresh.
    m_detail.pane().beginTitleEdit();
    refreshTitle();
  };
  m_titleLabel = label;
  m_titleField = new QLineEdit(this);
  m_titleField->setFrame(false);
  m_titleField->setPlaceholderText(qi18nc("Placeholder of a transcript's title", "Title"));
  m_titleField->setFont(Theme::shared().font(kTitleFont));
  // Escape and the loss of focus are handled in eventFilter().
  m_titleField->installEventFilter(this);
  // textEdited is sent for the user's changes and not for setText(), so loading the title into the
  // field in refreshTitle() does not write it back to the pane.
  connect(m_titleField, &QLineEdit::textEdited, this,
          [this](const QString& t) { m_detail.pane().setTitle(t.toStdString()); });
  // Return does not commit by itself. Giving up the focus sends FocusOut, and eventFilter()
  // commits there, so Return and a click elsewhere share one path.
  connect(m_titleField, &QLineEdit::returnPressed, this, [this] { m_titleField->clearFocus(); });
  m_titleStack->addWidget(m_titleLabel);
  m_titleStack->addWidget(m_titleField);
  m_titleStack->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  auto* rename = FlatButton::symbol("pencil", Swatch::inkTertiary, Typeface::medium11, qi18n("Rename"), this);
  connect(rename, &QAbstractButton::clicked, this, [this] {
    m_detail.pane().beginTitleEdit();
    refreshTitle();
  });
  m_suggested = new TextLabel(Swatch::inkTertiary, Typeface::digits11, false, this);
  m_suggested->setText(qi18nc("Beside a title the program suggested", "Suggested"));
  m_keep = new FlatButton(qi18nc("Button: keep the suggested title", "Keep"), Swatch::accent, Typeface::digits11, this);
  m_keep->setToolTip(qi18n("Keep this name"));
  m_keep->setAccessibleName(qi18n("Keep the suggested name"));
  // No refresh follows here, unlike in the rename handlers. The button and the "Suggested" label
  // leave with the next refreshTitle() that finds offersSuggestedTitle() false.
  connect(m_keep, &QAbstractButton::clicked, this, [this] { m_detail.pane().keepSuggestedTitle(); });
  titleRow->addWidget(m_titleStack);
  titleRow->addWidget(rename);
  titleRow->addWidget(m_suggested);
  titleRow->addWidget(m_keep);
  titleRow->addStretch(1);

  m_shortNotes = new FlatButton(qi18n("Write Short Notes"), Swatch::accent, Typeface::medium13, this);
  m_shortNotes->setToolTip(qi18n("A short overview, written on this computer. Free, and nothing leaves it."));
  connect(m_shortNotes, &QAbstractButton::clicked, this, [this] { m_detail.writeShortNotes(); });
  m_share = new MenuButton(
      qi18nc("Button: share the meeting", "Share") + " " + symbolGlyph("square.and.arrow.up"), Swatch::accent,
      Typeface::medium13, [this] { return m_detail.shareMenu(); }, this);
  m_share->setToolTip(qi18n("Copy, email or share the notes, or export the meeting"));
  // The symbols beside the words are pictures: a screen reader reads the words alone.
  m_share->setAccessibleName(qi18nc("Button: share the meeting", "Share"));
  // Created without a text: the label, the tooltip and the primary action depend on the detail's
  // state and are filled in by refresh().
  m_writeNotes = new MenuButton(
      "", Swatch::accent, Typeface::medium13, [this] { return m_detail.notesTemplateMenu(true); }, this);
  m_copyAll = new FlatButton(qi18n("Copy All"), Swatch::accent, Typeface::medium13, this);
  connect(m_copyAll, &QAbstractButton::clicked, this, [this] { m_detail.copyAll(); });
  m_export = new MenuButton(
      qi18nc("Button: export menu", "Export"), Swatch::accent, Typeface::medium13,
      [this] { return m_detail.exportMenu(); }, this);
  m_exportSubtitles = new MenuButton(
      qi18n("Export Subtitles") + " " + symbolGlyph("square.and.arrow.up"), Swatch::accent, Typeface::medium13,
      [this] { return m_detail.exportMenu(); }, this);
  m_exportSubtitles->setAccessibleName(qi18n("Export Subtitles"));
  m_more = new MenuButton(
      symbolGlyph("ellipsis.circle"), Swatch::inkSecondary, FontToken{15, FontWeight::Regular},
      [this] { return m_detail.moreMenu(); }, this);
  m_more->setAccessibleName(qi18nc("Button: more actions", "More"));
  m_more->setToolTip(qi18nc("Button: more actions", "More"));
  for (QWidget* w : std::initializer_list<QWidget*>{m_shortNotes, m_share, m_writeNotes, m_copyAll, m_export,
                                                    m_exportSubtitles, m_more})
    titleRow->addWidget(w);
  column->addLayout(titleRow);

  // The information row.
  auto* infoRow = new QHBoxLayout;
  infoRow->setSpacing(8);
  m_removeExample = new FlatButton(qi18n("Remove Example"), Swatch::accent, Typeface::regular13, this);
  m_removeExample->setObjectName("removeExampleMeeting");
  connect(m_removeExample, &QAbstractButton::clicked, this, [this] { m_detail.removeExample(); });
  m_info = new TextLabel(Swatch::inkSecondary, Typeface::regular13, false, this);
  m_info->setObjectName(QStringLiteral("infoLine"));
  // Starts empty; refresh() fills it with one chip for each project and rebuilds it when the names
  // change.
  m_chips = new QHBoxLayout;
  m_chips->setSpacing(8);
  m_calendar = new FlatButton("", Swatch::accent, Typeface::regular13, this);
  connect(m_calendar, &QAbstractButton::clicked, this, [this] { m_detail.calendarButtonTapped(); });
  infoRow->addWidget(m_removeExample);
  infoRow->addWidget(m_info);
  infoRow->addLayout(m_chips);
  infoRow->addWidget(m_calendar);
  infoRow->addStretch(1);
  column->addLayout(infoRow);
  m_speakersNote = new TextLabel(Swatch::inkSecondary, Typeface::regular13, true, this);
  m_speakersNote->setObjectName("speakersNote");
  // A wrapping text line without words would still take up height, so it is hidden until refresh()
  // finds a note.
  m_speakersNote->hide();
  column->addWidget(m_speakersNote);

  buildCards(column);
  refresh();
}

// Creates the cards and blocks in the order they stand from top to bottom and adds them to the
// header's column. Each button is connected once, here; the refresh methods change labels and
// visibility but never connect, so repeated refreshes cannot make one click act twice. Buttons
// created with an empty text get it in refreshCards().
void DetailHeaderView::buildCards(QVBoxLayout* column) {
  // Filing the transcript into a project.
  m_project = new Card(std::nullopt, 12, this);
  auto* project = new QHBoxLayout;
  project->setSpacing(8);
  m_projectDot = new ProjectDot(std::nullopt, 9, m_project);
  auto* projectTexts = new QVBoxLayout;
  projectTexts->setSpacing(1);
  m_projectHeadline = new TextLabel(Swatch::ink, Typeface::medium13, true, m_project);
  m_projectDetail = new TextLabel(Swatch::inkSecondary, Typeface::regular13, true, m_project);
  projectTexts->addWidget(m_projectHeadline);
  projectTexts->addWidget(m_projectDetail);
  // The small bordered button of the modes pages: the card's one action, beside its dismiss cross.
  m_projectPrimary = new modes::ModeButton("", modes::ModeButton::Style::Small, m_project);
  connect(m_projectPrimary, &QAbstractButton::clicked, this, [this] { m_detail.projectCardPrimary(); });
  m_projectDismiss =
      FlatButton::symbol("xmark", Swatch::inkSecondary, FontToken{9, FontWeight::Semibold}, "", m_project);
  connect(m_projectDismiss, &QAbstractButton::clicked, this, [this] { m_detail.projectCardDismiss(); });
  project->addWidget(m_projectDot, 0, Qt::AlignVCenter);
  project->addLayout(projectTexts, 1);
  project->addWidget(m_projectPrimary);
  project->addWidget(m_projectDismiss);
  m_project->column()->addLayout(project);
  column->addWidget(withGapAbove(m_project, this));

  // The previous meeting of the same kind, while this one records.
  m_lastTimeSlot = new QWidget(this);
  m_lastTimeSlot->setObjectName(QStringLiteral("lastTimeSlot"));
  auto* slot = new QVBoxLayout(m_lastTimeSlot);
  slot->setContentsMargins(0, 4, 0, 0);
  // The slot has to start hidden: refreshLastTime() returns early when its value has not changed,
  // and then leaves the visibility as it is.
  m_lastTimeSlot->setVisible(false);
  column->addWidget(m_lastTimeSlot);

  // The queue's progress.
  m_progress = new Card(Swatch::highlight, 12, this);
  m_progress->setObjectName(QStringLiteral("progressCard"));
  // Heard as one, as it is seen: the headline, how far, then the detail.
  markAsWholeText(m_progress);
  auto* top = new QHBoxLayout;
  top->setSpacing(8);
  auto* spinner = new ProcessingSpinner(m_progress);
  spinner->startSpinning();
  m_progressHeadline = new TextLabel(Swatch::ink, Typeface::medium13, false, m_progress);
  top->addWidget(spinner);
  top->addWidget(m_progressHeadline, 1);
  m_progress->column()->setSpacing(4);
  m_progress->column()->addLayout(top);
  m_progressBar = new QProgressBar(m_progress);
  // The card's value is a fraction, shown in thousandths so that the bar moves in finer steps than
  // whole percents. refreshCards() does the scaling.
  m_progressBar->setRange(0, 1000);
  m_progressBar->setTextVisible(false);
  m_progressBar->setFixedHeight(6);
  m_progress->column()->addWidget(m_progressBar);
  m_progressDetail = new TextLabel(Swatch::inkSecondary, Typeface::digits12, true, m_progress);
  m_progress->column()->addWidget(m_progressDetail);
  column->addWidget(withGapAbove(m_progress, this));

  // The subtitles being translated by the cloud, with their Stop.
  m_subtitles = new Card(Swatch::accent, 12, this);
  auto* subtitlesTop = new QHBoxLayout;
  subtitlesTop->setSpacing(8);
  auto* subtitlesSpinner = new ProcessingSpinner(m_subtitles);
  subtitlesSpinner->startSpinning();
  m_subtitlesTitle = new TextLabel(Swatch::ink, Typeface::medium13, false, m_subtitles);
  m_subtitlesStop =
      new FlatButton(qi18nc("Button: stop translating", "Stop"), Swatch::accent, Typeface::medium13, m_subtitles);
  connect(m_subtitlesStop, &QAbstractButton::clicked, this, [this] { m_detail.stopSubtitleTranslation(); });
  subtitlesTop->addWidget(subtitlesSpinner);
  subtitlesTop->addWidget(m_subtitlesTitle, 1);
  subtitlesTop->addWidget(m_subtitlesStop);
  m_subtitles->column()->setSpacing(4);
  m_subtitles->column()->addLayout(subtitlesTop);
  m_subtitlesBar = new QProgressBar(m_subtitles);
  m_subtitlesBar->setTextVisible(false);
  m_subtitlesBar->setFixedHeight(6);
  m_subtitles->column()->addWidget(m_subtitlesBar);
  m_subtitlesStatus = new TextLabel(Swatch::inkSecondary, Typeface::regular13, true, m_subtitles);
  m_subtitles->column()->addWidget(m_subtitlesStatus);
  // The card brings its gap with it, so the header keeps its height while no subtitles translate.
  m_subtitlesRow = new QWidget(this);
  auto* subtitlesRow = new QVBoxLayout(m_subtitlesRow);
  subtitlesRow->setContentsMargins(0, 4, 0, 0);
  subtitlesRow->addWidget(m_subtitles);
  column->addWidget(m_subtitlesRow);

  // The language hint.
  m_hint = new Card(Swatch::highlight, 12, this);
  m_hint->setObjectName(QStringLiteral("languageHintCard"));
  auto* hint = new QHBoxLayout;
  hint->setSpacing(8);
  hint->addWidget(new SymbolLabel("globe", Swatch::highlight, 13, 16, m_hint));
  m_hintText = new TextLabel(Swatch::ink, Typeface::medium13, true, m_hint);
  m_hintButton = new FlatButton("", Swatch::accent, Typeface::medium13, m_hint);
  connect(m_hintButton, &QAbstractButton::clicked, this, [this] { m_detail.languageHintButton(); });
  m_hintDismiss = FlatButton::symbol("xmark", Swatch::inkTertiary, FontToken{9, FontWeight::Semibold}, "", m_hint);
  connect(m_hintDismiss, &QAbstractButton::clicked, this, [this] { m_detail.dismissLanguageHint(); });
  hint->addWidget(m_hintText, 1);
  hint->addWidget(m_hintButton);
  hint->addWidget(m_hintDismiss);
  m_hint->column()->addLayout(hint);
  column->addWidget(withGapAbove(m_hint, this));

  // The failure block, with its problem code.
  m_failure = new QWidget(this);
  auto* failure = new QVBoxLayout(m_failure);
  failure->setContentsMargins(0, 4, 0, 0);
  failure->setSpacing(4);
  m_failureMessage = new TextLabel(Swatch::danger, Typeface::regular13, true, m_failure);
  failure->addWidget(m_failureMessage);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(12);
  m_failureFirst = new FlatButton("", Swatch::accent, Typeface::medium13, m_failure);
  // One handler serves whatever label the button carries. The label comes from the failure block
  // and the choice of action is left to the detail, so the two have to agree there.
  connect(m_failureFirst, &QAbstractButton::clicked, this, [this] { m_detail.failureFirstButton(); });
  m_failureSettings = new FlatButton(qi18n("Open Settings"), Swatch::accent, Typeface::medium13, m_failure);
  connect(m_failureSettings, &QAbstractButton::clicked, this, [this] { m_detail.openFilesSettings(); });
  m_failureReport =
      new FlatButton(qi18nc("Button: report a failure", "Report"), Swatch::accent, Typeface::medium13, m_failure);
  connect(m_failureReport, &QAbstractButton::clicked, this, [this] { m_detail.report(); });
  buttons->addWidget(m_failureFirst);
  buttons->addWidget(m_failureSettings);
  buttons->addWidget(m_failureReport);
  buttons->addStretch();
  failure->addLayout(buttons);
  m_failureCode = new TextLabel(Swatch::inkSecondary, Typeface::regular13, false, m_failure);
  m_failureCode->setObjectName(QStringLiteral("failureCode"));
  // Lets the user select the code with the mouse and copy it.
  m_failureCode->setSelectable(true);
  failure->addWidget(m_failureCode);
  column->addWidget(m_failure);

  // The sound kept for an unfinished meeting.
  m_keptSound = new QWidget(this);
  auto* kept = new QHBoxLayout(m_keptSound);
  kept->setContentsMargins(0, 4, 0, 0);
  kept->setSpacing(8);
  kept->addWidget(new SymbolLabel("waveform", Swatch::inkTertiary, 11, 14, m_keptSound));
  auto* keptText = new TextLabel(Swatch::inkSecondary, Typeface::regular13, false, m_keptSound);
  keptText->setText(qi18n("Sound kept until the transcript is done, so it can still be finished."));
  kept->addWidget(keptText);
  auto* deleteSound = new FlatButton(qi18n("Delete Sound"), Swatch::accent, Typeface::medium13, m_keptSound);
  connect(deleteSound, &QAbstractButton::clicked, this, [this] { m_detail.confirmDeleteSound(); });
  kept->addWidget(deleteSound);
  kept->addStretch();
  column->addWidget(m_keptSound);
}

QWidget* DetailHeaderView::subtitleTranslationCard() const { return m_subtitles; }
QWidget* DetailHeaderView::projectCard() const { return m_project; }

// Reads the whole state of the detail again and applies it from top to bottom, ending with the
// cards. It can be called at any time after construction and as often as needed: the parts that
// would lose focus or flicker when rebuilt, namely the title field, the chips and the last-time
// card, are left alone while their data stays the same.
void DetailHeaderView::refresh() {
  refreshTitle();
  const auto row = m_detail.actionRow();
  m_shortNotes->setVisible(row.shortNotes);
  m_share->setVisible(row.share);
  m_writeNotes->setVisible(row.writeNotes);
  // The label, help and action are brought up to date just while the button shows; while it is
  // hidden, the old ones stay in place unseen.
  if (row.writeNotes) {
    m_writeNotes->setText(QString::fromStdString(row.writeNotesLabel) + " " + symbolGlyph("chevron.down"));
    m_writeNotes->setAccessibleName(QString::fromStdString(row.writeNotesLabel));
    m_writeNotes->setEnabled(row.writeNotesEnabled);
    m_writeNotes->setToolTip(QString::fromStdString(m_detail.writeNotesHelp()));
    m_writeNotes->setPrimary([this] { m_detail.writeSelectedNotes(); });
    // The new label may need another width. updateGeometry() tells the layout to ask for the size
    // hint again; the other buttons with changing labels do the same.
    m_writeNotes->updateGeometry();
  }
  m_copyAll->setVisible(row.copyAll);
  // The button doubles as its own confirmation: it reads "Copied" for as long as the detail
  // reports copied(), and the next refresh after that brings "Copy All" back.
  m_copyAll->setText(m_detail.copied() ? qi18n("Copied") : qi18n("Copy All"));
  // The name follows the title, so a screen reader hears the copy was made.
  m_copyAll->setAccessibleName(m_copyAll->text());
  m_copyAll->updateGeometry();
  // Export has no flag of its own: it shows and hides together with Copy All.
  m_export->setVisible(row.copyAll);
  m_exportSubtitles->setVisible(row.exportSubtitles);

  m_removeExample->setVisible(m_detail.showsRemoveExample());
  m_info->setText(QString::fromStdString(m_detail.infoLine()));
  const auto speakersNote = m_detail.speakersNote();
  // Without a note the text is cleared as well as hidden, so no old note stays behind in the
  // label.
  m_speakersNote->setText(QString::fromStdString(speakersNote.value_or("")));
  m_speakersNote->setVisible(speakersNote.has_value());
  const auto chips = m_detail.projectChips();
  std::vector<std::string> names;
  for (const auto& c : chips) names.push_back(c.name);
  // Compares names and their order with those last shown. An ordinary refresh thus keeps the
  // existing chips instead of deleting and creating them each time.
  if (names != m_chipNames) {
    m_chipNames = names;
    // takeAt() hands the layout item to the caller and returns null once the layout is empty,
    // which ends the loop. The item does not own its widget, so both have to be disposed of: the
    // item at once, the widget when control is back in the event loop.
    while (auto* item = m_chips->takeAt(0)) {
      if (item->widget()) item->widget()->deleteLater();
      delete item;
    }
    for (const auto& c : chips) {
      auto* chip = new QWidget(this);
      auto* layout = new QHBoxLayout(chip);
      layout->setContentsMargins(0, 0, 0, 0);
      layout->setSpacing(4);
      layout->addWidget(new ProjectDot(c.colour, 7, chip));
      auto* name = new TextLabel(Swatch::inkSecondary, Typeface::regular13, false, chip);
      name->setText(QString::fromStdString(c.name));
      layout->addWidget(name);
      // TRANSLATORS: read by a screen reader; %1 is a project's name.
      chip->setAccessibleName(qi18nc("The project a transcript is in", "In %1", c.name));
      // Heard once, as "In" and the name, not again in its dot and its label.
      markAsWholeText(chip);
      m_chips->addWidget(chip);
    }
  }
  if (auto b = m_detail.calendarButton()) {
    m_calendar->setVisible(true);
    m_calendar->setText(symbolGlyph(b->symbol) + " " + QString::fromStdString(b->label));
    // The symbol in front of the label is left out of the name, so a screen reader reads the words
    // alone.
    m_calendar->setAccessibleName(QString::fromStdString(b->label));
    m_calendar->setToolTip(QString::fromStdString(b->help));
    m_calendar->setColor(b->tone == TranscriptDetail::CalendarButton::Tone::Green  ? Swatch::success
                         : b->tone == TranscriptDetail::CalendarButton::Tone::Grey ? Swatch::inkSecondary
                                                                                   : Swatch::accent);
    m_calendar->updateGeometry();
  } else {
    m_calendar->setVisible(false);
  }
  refreshCards();
}

// Applies the pane's title state: the text, which of the label and the field shows, and the offer
// to keep a suggested title. It is called from refresh(), from the rename handlers and from
// eventFilter(), each time after the pane's state has changed.
void DetailHeaderView::refreshTitle() {
  auto& pane = m_detail.pane();
  const QString text = QString::fromStdString(pane.title());
  // The cast holds because the constructor stores a ClickTitle here, which is a QLabel.
  auto* label = static_cast<QLabel*>(m_titleLabel);
  // An untitled transcript shows the placeholder word in a paler ink. That word stays in the
  // label: the field is loaded with the real, empty text, so the placeholder can never be saved as
  // a title.
  label->setText(text.isEmpty() ? qi18nc("Placeholder of a transcript's title", "Title") : text);
  color(label, text.isEmpty() ? Swatch::inkTertiary : Swatch::ink);
  color(m_titleField, Swatch::ink);
  const bool editing = pane.titleEditing();
  // Loads the text just at the moment editing starts. On a refresh during the edit the field is
  // already current and is left alone; otherwise setText() and selectAll() would move the cursor
  // and select everything while the user types.
  if (editing && m_titleStack->currentWidget() != m_titleField) {
    m_titleField->setText(text);
    m_titleStack->setCurrentWidget(m_titleField);
    // The field is made the current page first, since a hidden widget cannot take the focus.
    m_titleField->setFocus(Qt::OtherFocusReason);
    m_titleField->selectAll();
  } else if (!editing) {
    m_titleStack->setCurrentWidget(m_titleLabel);
  }
  const bool suggested = pane.offersSuggestedTitle();
  m_suggested->setVisible(suggested);
  m_keep->setVisible(suggested);
}

namespace {

// The project's own colour, as the card's tint.
AdaptiveColor projectTint(ProjectColour c) {
  // Drops a leading '#', so "#3A7BD5" becomes "3A7BD5"; a value without it passes through
  // unchanged. The two calls ask for the project's colour in both of its variants, one for each
  // half of the adaptive colour.
  auto hex = [](std::string_view v) { return v.starts_with('#') ? v.substr(1) : v; };
  return {hex(displayColour(c, true)), hex(displayColour(c, false))};
}

}  // namespace

// Keeps the slot in step with the previous meeting the detail offers. The card is replaced as a
// whole when that value changes, never updated in place.
void DetailHeaderView::refreshLastTime() {
  auto last = m_detail.lastTime();
  // refresh() may run often while a meeting records. Rebuilding an unchanged card each time would
  // take the focus from its buttons and move them in the tab order again.
  if (last == m_lastTimeShown) return;
  m_lastTimeShown = last;
  QLayout* slot = m_lastTimeSlot->layout();
  while (QLayoutItem* item = slot->takeAt(0)) {
    // Deleted later rather than at once, because this may run from a click on one of the card's
    // own buttons, whose handler has to return first.
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
  // The old card is on its way out, so the pointer is cleared before the early return below can
  // leave it dangling.
  m_lastTimeCard = nullptr;
  m_lastTimeSlot->setVisible(last.has_value());
  if (!last) return;
  // The id is copied into the handler, because the local value it comes from is gone by the time
  // the user clicks.
  const Uuid previous = last->transcript.id;
  m_lastTimeCard = new LastTimeCard(
      *last,
      [this, previous] {
        // The callback is optional and is looked up at the click, so one set after the card was
        // made still works.
        if (m_detail.inputs().onOpenTranscript) m_detail.inputs().onOpenTranscript(previous);
      },
      [this] { m_detail.hideLastTime(); }, 3, m_lastTimeSlot);
  slot->addWidget(m_lastTimeCard);
  // Made after the rest of the screen, the card's buttons would come last on Tab, after the
  // bottom bar; they belong where the card stands, after the filing card above it.
  QWidget* after = m_projectDismiss;
  for (QWidget* button :
       {static_cast<QWidget*>(m_lastTimeCard->openButton()), static_cast<QWidget*>(m_lastTimeCard->closeButton())}) {
    if (button == nullptr) continue;
    QWidget::setTabOrder(after, button);
    after = button;
  }
}

// Goes through the cards in the order they stand on screen. Each query returns an optional value:
// with a value, the card is shown and filled; without one, it is hidden and keeps its old texts
// unseen. The cards are independent, so several can show at once.
void DetailHeaderView::refreshCards() {
  if (auto card = m_detail.projectSuggestion()) {
    showCard(m_project, true);
    m_project->setTint(projectTint(card->colour));
    m_projectDot->setColour(card->colour);
    m_projectHeadline->setText(QString::fromStdString(card->headline));
    // The second line is optional. Hiding the label when there is no detail closes the gap under
    // the headline and keeps an earlier card's text from showing.
    m_projectDetail->setVisible(card->detail.has_value());
    if (card->detail) m_projectDetail->setText(QString::fromStdString(*card->detail));
    m_projectPrimary->setText(QString::fromStdString(card->primary));
    m_projectPrimary->setAccessibleName(QString::fromStdString(card->primary));
    m_projectPrimary->updateGeometry();
    m_projectDismiss->setToolTip(QString::fromStdString(card->dismiss));
    m_projectDismiss->setAccessibleName(QString::fromStdString(card->dismiss));
  } else {
    showCard(m_project, false);
  }
  refreshLastTime();
  if (auto card = m_detail.progressCard()) {
    showCard(m_progress, true);
    m_progressHeadline->setText(QString::fromStdString(card->headline));
    m_progressDetail->setText(QString::fromStdString(card->detail));
    // The conversion cuts off rather than rounds: a value of 0.4567 puts the bar at 456 of 1000,
    // and the spoken name below says 45%.
    m_progressBar->setValue(int(card->value * 1000));
    // TRANSLATORS: read by a screen reader: %1 is what is under way, %2 the percent done, %3 the detail.
    m_progress->setAccessibleName(qi18nc("Accessibility label of a progress card", "%1, %2%, %3", card->headline,
                                         int(card->value * 100), card->detail));
  } else {
    showCard(m_progress, false);
  }
  if (auto card = m_detail.subtitleTranslationCard()) {
    m_subtitlesRow->setVisible(true);
    // Inside its row, the card has a visibility of its own, so both are set here. Hiding needs the
    // row alone, as a hidden parent hides its children.
    m_subtitles->setVisible(true);
    m_subtitlesTitle->setText(QString::fromStdString(card->title));
    m_subtitlesStatus->setText(QString::fromStdString(card->status));
    // A screen reader meets the card as one, as it is seen: what is translated, then how far.
    // TRANSLATORS: read by a screen reader: %1 is what is translated, %2 how far it got.
    m_subtitles->setAccessibleName(
        qi18nc("Accessibility label of a progress card", "%1, %2", card->title, card->status));
    // The range goes first, because QProgressBar ignores a value outside its current range: with
    // an old total of 10, a done count of 40 would be dropped. A total of 0 makes the bar show a
    // busy indicator instead of a fraction.
    m_subtitlesBar->setRange(0, card->total);
    m_subtitlesBar->setValue(card->done);
    m_subtitlesStop->setEnabled(card->canStop);
  } else {
    m_subtitlesRow->setVisible(false);
  }
  if (auto hint = m_detail.languageHintCard()) {
    showCard(m_hint, true);
    m_hintText->setText(QString::fromStdString(hint->text));
    // A hint may come without an action. The button is then hidden, and the text and the dismiss
    // cross remain.
    m_hintButton->setVisible(hint->button.has_value());
    if (hint->button) {
      m_hintButton->setText(QString::fromStdString(*hint->button));
      m_hintButton->updateGeometry();
    }
    m_hintDismiss->setAccessibleName(QString::fromStdString(hint->dismissLabel));
    m_hintDismiss->setToolTip(QString::fromStdString(hint->dismissLabel));
  } else {
    showCard(m_hint, false);
  }
  if (auto block = m_detail.failureBlock()) {
    m_failure->setVisible(true);
    m_failureMessage->setText(QString::fromStdString(block->message));
    m_failureFirst->setText(QString::fromStdString(block->firstButton));
    m_failureFirst->updateGeometry();
    m_failureSettings->setVisible(block->openSettings);
    m_failureReport->setToolTip(QString::fromStdString(block->reportHelp));
    m_failureCode->setVisible(block->codeLine.has_value());
    // The code line is cleared when the new failure has none, so an earlier problem's code does
    // not stay in the label.
    m_failureCode->setText(QString::fromStdString(block->codeLine.value_or("")));
  } else {
    m_failure->setVisible(false);
  }
  m_keptSound->setVisible(m_detail.offersSoundDeletion());
}

// Watches the title field for the two ways an edit ends besides Return: Escape gives it up, losing
// the focus commits it. Return joins the second way through clearFocus().
bool DetailHeaderView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_titleField) {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
      // The edit is cancelled before the field is swapped out. Hiding a focused field makes it
      // send FocusOut, and the branch below would commit the title if the pane still counted as
      // being edited.
      m_detail.pane().cancelTitleEdit();
      refreshTitle();
      // The key is used up here, so it does not travel on to the field or its parents.
      return true;
    }
    // The check keeps a FocusOut that arrives after the edit has ended from committing again. The
    // event is then passed on, since the field needs it to stop its cursor and repaint.
    if (event->type() == QEvent::FocusOut && m_detail.pane().titleEditing()) {
      m_detail.commitTitle();
      refreshTitle();
    }
  }
  return false;
}

// ---- The tab row ----

TabRowView::TabRowView(TranscriptDetail& detail, QWidget* parent) : QWidget(parent), m_detail(detail) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(24, 0, 24, 8);
  row->setSpacing(8);
  m_tabs = new TabStrip(
      {qi18nc("Tab of the transcript screen", "Notes"), qi18nc("Tab of the transcript screen", "Transcript")}, 1,
      [this](int index) { m_detail.choosePane(index == 0 ? Pane::Summary : Pane::Transcript); }, this);
  row->addWidget(m_tabs);

  m_translation = new QWidget(this);
  auto* translation = new QHBoxLayout(m_translation);
  translation->setContentsMargins(0, 0, 0, 0);
  translation->setSpacing(4);
  m_translate = new MenuButton(
      "", Swatch::accent, Typeface::medium13, [this] { return m_detail.translationMenuItems(); }, m_translation);
  m_translationStatus = new TextLabel(Swatch::inkSecondary, Typeface::digits12, false, m_translation);
  // In a narrow row the status gives way before the menu and the find field; a line it cannot show
  // whole is hidden rather than cut, keeping its place so the row does not jump.
  m_translationStatus->setMinimumWidth(1);
  QSizePolicy kept = m_translationStatus->label()->sizePolicy();
  kept.setRetainSizeWhenHidden(true);
  m_translationStatus->label()->setSizePolicy(kept);
  // The filter sits on the outer widget, whose size the row decides. Its inner label is what gets
  // hidden, so the outer one keeps reporting resizes and the text can come back.
  m_translationStatus->installEventFilter(this);
  translation->addWidget(m_translate);
  translation->addWidget(m_translationStatus);
  row->addWidget(m_translation);
  row->addStretch(1);

  // The rounded well behind the find field.
  m_findBox = new FilledShape(Swatch::well, 1.0, 6, this);
  m_findBox->setObjectName(QStringLiteral("findBox"));
  auto* find = new QHBoxLayout(m_findBox);
  find->setContentsMargins(8, 4, 8, 4);
  find->setSpacing(4);
  find->addWidget(new SymbolLabel("magnifyingglass", Swatch::inkTertiary, 13, 14, m_findBox));
  m_find = new QLineEdit(m_findBox);
  m_find->setFrame(false);
  m_find->setPlaceholderText(qi18nc("Find field of a transcript", "Search"));
  // A field named only by its placeholder reaches a screen reader without a name.
  m_find->setAccessibleName(qi18nc("Find field of a transcript", "Search"));
  m_find->setFixedWidth(120);
  m_find->installEventFilter(this);
  connect(m_find, &QLineEdit::textEdited, this, [this](const QString& t) { m_detail.setQuery(t.toStdString()); });
  // Return moves on to the next match and leaves the focus in the field, so pressing it repeatedly
  // steps through the matches.
  connect(m_find, &QLineEdit::returnPressed, this, [this] { m_detail.showNextMatch(); });
  m_counter = new TextLabel(Swatch::inkSecondary, Typeface::digits11, false, m_findBox);
  find->addWidget(m_find);
  find->addWidget(m_counter);
  // The well is as tall as its field and margins, not the row's height.
  row->addWidget(m_findBox, 0, Qt::AlignVCenter);
  refresh();
}

// Decides which parts fit the current pane. Without pane tabs the transcript is the one thing on
// screen, so translation and search are offered; with tabs, they belong to the Transcript pane.
// The row as a whole disappears when there are neither tabs nor paragraphs.
void TabRowView::refresh() {
  const bool tabs = m_detail.showsPaneTabs();
  setVisible(tabs || !m_detail.transcript().paragraphs.empty());
  const bool transcriptPane = m_detail.currentPane() == Pane::Transcript;
  m_tabs->setVisible(tabs);
  m_tabs->setSelected(transcriptPane ? 1 : 0);
  m_translation->setVisible(!tabs || transcriptPane);
  const auto menu = m_detail.translationMenu();
  m_translate->setText(symbolGlyph("globe") + " " + QString::fromStdString(menu.title));
  m_translate->setAccessibleName(QString::fromStdString(menu.title));
  m_translate->setEnabled(menu.enabled);
  m_translate->setToolTip(QString::fromStdString(menu.tooltip));
  m_translate->updateGeometry();
  m_translationStatus->setVisible(menu.status.has_value());
  if (menu.status) {
    const QString status = QString::fromStdString(*menu.status);
    m_translationStatus->setText(menu.statusLock ? symbolGlyph("lock") + " " + status : status);
    // The lock is a picture: a screen reader reads the words alone.
    m_translationStatus->label()->setAccessibleName(status);
    m_translationStatus->label()->setToolTip(QString::fromStdString(menu.statusHelp));
    // Has to follow setText(): the fit depends on the new text's width, and a changed text need
    // not cause a resize that would trigger the check by itself.
    fitTranslationStatus();
    using Tone = TranscriptDetail::TranslationMenu::Tone;
    m_translationStatus->setColor(menu.tone == Tone::Alert      ? Swatch::danger
                                  : menu.tone == Tone::Tertiary ? Swatch::inkTertiary
                                                                : Swatch::inkSecondary);
  }
  // Search also needs something to search in, so a transcript without paragraphs has no find field
  // even while its pane is selected.
  m_findBox->setVisible(!m_detail.transcript().paragraphs.empty() && (!tabs || transcriptPane));
  const QString query = QString::fromStdString(m_detail.query());
  // Written just when it differs, because setText() moves the cursor to the end. A refresh after
  // each keystroke would otherwise throw the user out of the middle of a word.
  if (m_find->text() != query) m_find->setText(query);
  QPalette p = m_find->palette();
  // The field paints no background of its own, so the rounded well behind it shows through.
  p.setColor(QPalette::Base, Qt::transparent);
  p.setColor(QPalette::Text, Theme::shared().color(Swatch::ink));
  p.setColor(QPalette::PlaceholderText, Theme::shared().color(Swatch::inkTertiary));
  m_find->setPalette(p);
  const auto counter = m_detail.matchCounter();
  m_counter->setVisible(counter.has_value());
  if (counter) m_counter->setText(QString::fromStdString(*counter));
  // isVisible() is true when the box and all its parents are shown, so during construction it is
  // false. The request is not even asked for until then, and so is not taken while the field could
  // not receive the focus.
  if (m_findBox->isVisible() && m_detail.takeSearchFocusRequest()) m_find->setFocus(Qt::ShortcutFocusReason);
}

// Compares the room the row gave the outer widget with the width the whole line needs. With 90
// pixels for a line of 120 the label is hidden; once the widget grows to 120 or more, it shows
// again. The hidden label keeps its space, so the check does not change the layout it measures.
void TabRowView::fitTranslationStatus() {
  QLabel* line = m_translationStatus->label();
  line->setVisible(m_translationStatus->width() >= line->sizeHint().width());
}

bool TabRowView::eventFilter(QObject* watched, QEvent* event) {
  // Checked after each resize but never swallowed: the widget still has to lay out its contents
  // for the new size.
  if (watched == m_translationStatus && event->type() == QEvent::Resize) fitTranslationStatus();
  if (watched == m_find && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    // Escape leaves the field but keeps the query, so the text and the matches stay as they were.
    m_find->clearFocus();
    return true;
  }
  return false;
}

}  // namespace dorvu::ui::detail
