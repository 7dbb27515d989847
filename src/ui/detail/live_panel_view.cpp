/*
 * Shows the controls of a meeting being recorded: its problems, its state and language, a field
 * for notes, copying, and the stop button. The widgets hold no facts about the meeting. Each
 * refresh reads a new panel from the TranscriptDetail and sets every text and visibility from it,
 * while clicks and typing go the other way as calls on the same object. A timer repeats the
 * refresh each second while the panel is visible. All child widgets have to exist before the first
 * refresh, which is why it ends the constructors.
 */
#include "ui/detail/live_panel_view.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/detail/detail_widgets.h"
#include "ui/kit/recording_dot.h"
#include "ui/kit/widgets.h"
#include "ui/transcript/transcript_widgets.h"
#include "ui/kit/interface_text.h"

namespace dorvu::ui::detail {

NoteBox::NoteBox(TranscriptDetail& detail, QWidget* parent) : QWidget(parent), m_detail(detail) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 6, 8, 6);
  row->setSpacing(8);
  auto* symbol = new SymbolLabel("square.and.pencil", Swatch::sage, 13, 16, this);
  m_field = new QLineEdit(this);
  m_field->setFrame(false);
  m_field->setAttribute(Qt::WA_MacShowFocusRect, false);
  m_field->setFont(Theme::shared().font(Typeface::regular16));
  // textEdited reports only what the user types, not setText, so a refresh does not send the draft
  // back to where it came from.
  connect(m_field, &QLineEdit::textEdited, this, [this](const QString& t) { m_detail.setNoteDraft(t.toStdString()); });
  // The draft is read again after the note is added, so the field shows whatever the draft then
  // holds.
  connect(m_field, &QLineEdit::returnPressed, this, [this] {
    m_detail.addNote();
    refresh();
  });
  row->addWidget(symbol);
  row->addWidget(m_field, 1);
  setToolTip(qi18n("Your own notes sit in the text where you wrote them, and Summarize builds the notes around them."));
  refresh();
}

void NoteBox::refresh() {
  const QString draft = QString::fromStdString(m_detail.noteDraft());
  // Set only when it differs: setText moves the cursor to the end, and with a refresh every second
  // that would disturb someone typing in the middle of a note.
  if (m_field->text() != draft) m_field->setText(draft);
  const QString placeholder = QString::fromStdString(m_detail.notePlaceholder());
  m_field->setPlaceholderText(placeholder);
  // A field named only by its placeholder reaches a screen reader without a name.
  m_field->setAccessibleName(placeholder);
  // Colours are taken from the theme at each refresh, so the field follows a change of theme. The
  // transparent base lets the rounded shape painted by the box show through.
  QPalette p = m_field->palette();
  p.setColor(QPalette::Base, Qt::transparent);
  p.setColor(QPalette::Text, Theme::shared().color(Swatch::ink));
  p.setColor(QPalette::PlaceholderText, Theme::shared().color(Swatch::inkTertiary));
  m_field->setPalette(p);
}

// Draws the background of the whole box, so the symbol and the frameless field look like one
// control.
void NoteBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), 6, 6);
  p.fillPath(shape, Theme::shared().color(Swatch::well));
}

LivePanelView::LivePanelView(TranscriptDetail& detail, QWidget* parent) : QWidget(parent), m_detail(detail) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 8, 24, 8);
  column->setSpacing(4);

  m_problemRow = new QWidget(this);
  auto* problem = new QHBoxLayout(m_problemRow);
  problem->setContentsMargins(0, 0, 0, 0);
  problem->setSpacing(8);
  m_problem = new TextLabel(Swatch::danger, Typeface::regular13, true, m_problemRow);
  m_settings = new FlatButton(qi18n("Open Settings"), Swatch::accent, Typeface::medium13, m_problemRow);
  connect(m_settings, &QAbstractButton::clicked, this, [this] { m_detail.openSoundRecordingSettings(); });
  problem->addWidget(m_problem);
  problem->addWidget(m_settings);
  problem->addStretch(1);
  column->addWidget(m_problemRow);

  auto* liveRow = new QWidget(this);
  auto* row = new QHBoxLayout(liveRow);
  row->setContentsMargins(0, 4, 0, 4);
  row->setSpacing(8);
  // The dot breathes while the meeting records (see refresh).
  m_dot = new RecordingDotView(12, liveRow);
  row->addWidget(m_dot);
  m_state = new TextLabel(Swatch::ink, Typeface::digits12, false, liveRow);
  row->addWidget(m_state);
  m_language = new MenuButton(
      "", Swatch::inkSecondary, Typeface::digits12, [this] { return m_detail.meetingLanguageMenu(); }, liveRow);
  m_language->setToolTip(qi18n("The language spoken in this meeting. Change it and the final text follows."));
  row->addWidget(m_language);
  m_note = new NoteBox(detail, liveRow);
  row->addWidget(m_note, 1);
  // Stands in for the note field when that is hidden. Both have the same stretch and one of the
  // two is visible at a time, so the buttons after them stay at the right edge.
  m_spacer = new QWidget(liveRow);
  m_spacer->setMinimumWidth(8);
  m_spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  row->addWidget(m_spacer, 1);
  m_copy = new MenuButton(
      qi18n("Copy"), Swatch::accent, Typeface::medium13, [this] { return m_detail.copySoFarMenu(); }, liveRow);
  m_copy->setToolTip(qi18n("Copy what has been said, with times and speakers"));
  row->addWidget(m_copy);
  m_notes = new QCheckBox(qi18nc("Box: write notes when the meeting ends", "Notes"), liveRow);
  m_notes->setFont(Theme::shared().font(Typeface::medium13));
  m_notes->setToolTip(qi18n("Write notes on this computer when the meeting ends"));
  // clicked comes from the user alone; setChecked in refresh does not send it, so showing the
  // stored choice does not store it again.
  connect(m_notes, &QCheckBox::clicked, this, [this](bool on) { m_detail.setWriteNotesWhenEnded(on); });
  row->addWidget(m_notes);
  auto* stop = new RecordingStopButton(qi18n("Stop Meeting"), liveRow);
  stop->setToolTip(qi18n("Stop and write out the meeting"));
  connect(stop, &QAbstractButton::clicked, this, [this] { m_detail.stopMeeting(); });
  m_stop = stop;
  row->addWidget(stop);
  column->addWidget(liveRow);

  m_model = new TextLabel(Swatch::inkSecondary, Typeface::regular13, true, this);
  column->addWidget(m_model);

  // The clock counts once a second while the panel is shown.
  m_clock = new QTimer(this);
  // Only prepared here; the timer starts when the panel is shown.
  m_clock->setInterval(1000);
  connect(m_clock, &QTimer::timeout, this, [this] { refresh(); });
  refresh();
}

LivePanelView::~LivePanelView() = default;

// Starting a timer that already runs merely begins its second anew, so repeated show events do not
// add ticks.
void LivePanelView::showEvent(QShowEvent*) { m_clock->start(); }
void LivePanelView::hideEvent(QHideEvent*) { m_clock->stop(); }

// Sets every part both ways, shown or hidden, because the same widgets serve all states of the
// meeting. It can be called at any time and as often as needed.
void LivePanelView::refresh() {
  const auto panel = m_detail.livePanel();
  m_problemRow->setVisible(panel.problem.has_value());
  if (panel.problem) {
    m_problem->setText(QString::fromStdString(*panel.problem));
    // Set each time, as the label may still have the colour of an earlier problem.
    m_problem->setColor(panel.problemIsAlert ? Swatch::danger : Swatch::inkSecondary);
  }
  // The button sits inside the problem row, so it is seen only while a problem is shown as well.
  m_settings->setVisible(panel.problemOffersSettings);
  m_state->setText(QString::fromStdString(panel.labelText));
  const bool recording = panel.label == TranscriptDetail::LivePanel::Label::Recording;
  m_state->setColor(recording ? Swatch::ink : Swatch::inkSecondary);
  // Called again at each refresh during a recording, so start() has to bear being called on a dot
  // that is already moving.
  if (recording) m_dot->start();
  else m_dot->stop();
  m_language->setVisible(panel.languageMenu);
  if (panel.languageMenu) {
    m_language->setText(QString::fromStdString(panel.languageTitle) + " " + symbolGlyph("chevron.down"));
    // Read as the language alone, without the chevron's glyph.
    m_language->setAccessibleName(QString::fromStdString(panel.languageTitle));
    m_language->updateGeometry();
  }
  m_note->setVisible(panel.noteField);
  if (panel.noteField) m_note->refresh();
  m_spacer->setVisible(!panel.noteField);
  m_copy->setVisible(panel.copyMenu);
  // The title returns to "Copy" at the first refresh after copied() turns false, within about a
  // second while the clock runs.
  m_copy->setText(m_detail.copied() ? qi18n("Copied") : qi18n("Copy"));
  // The name follows the title, so a screen reader hears the copy was made.
  m_copy->setAccessibleName(m_copy->text());
  m_copy->updateGeometry();
  m_notes->setVisible(panel.notesBox);
  m_notes->setChecked(panel.notesBoxOn);
  m_stop->setVisible(panel.stopButton);
  // The line about the model is hidden when there is nothing to say, so it leaves no gap below the
  // row.
  m_model->setVisible(panel.modelNote.has_value());
  if (panel.modelNote) m_model->setText(QString::fromStdString(*panel.modelNote));
}

}  // namespace dorvu::ui::detail
