/*
 * Shows one transcript on screen and keeps the widgets in step with the model they are built on. A
 * change reported by the model or its pane ends in refresh(), which picks the pane, the rows at
 * the foot, the ask bar and the follow-up dialog; what the user does goes into the model and comes
 * back as another refresh. Calls that arrive while a refresh runs are folded into a further pass.
 * Showing and hiding the widget also switches the model's appear() and disappear() and the
 * application-wide key filter. The destructor cuts the callbacks before it takes the panes down.
 */
#include "ui/detail/transcript_detail_view.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QShortcut>
#include <QStackedWidget>
#include <QTextEdit>
#include <QVBoxLayout>

#include "transcripts/transcript_player.h"
#include "ui/detail/detail_header_view.h"
#include "ui/detail/detail_widgets.h"
#include "ui/detail/live_panel_view.h"
#include "ui/detail/playback_bar_view.h"
#include "ui/detail/summary_pane_view.h"
#include "ui/kit/components.h"
#include "ui/kit/widgets.h"
#include "ui/transcript/transcript_pane_view.h"
#include "ui/notes/follow_up_sheet.h"
#include "ui/notes/meeting_ask_view.h"
#include "ui/kit/interface_text.h"
#include <QDialog>
#include <QMouseEvent>

namespace dorvu::ui::detail {

namespace {

// What has the keyboard, as the space bar asks it.
TranscriptPane::FocusKind focusKind(QWidget* w) {
  using F = TranscriptPane::FocusKind;
  if (!w) return F::Other;
  // A read-only line counts as a control, while the two multi-line editors below count as Other
  // when read-only. QTextEdit and QPlainTextEdit do not derive from each other, so each needs its
  // own test.
  if (auto* line = qobject_cast<QLineEdit*>(w)) return line->isReadOnly() ? F::Control : F::EditableText;
  if (auto* text = qobject_cast<QPlainTextEdit*>(w)) return text->isReadOnly() ? F::Other : F::EditableText;
  if (auto* text = qobject_cast<QTextEdit*>(w)) return text->isReadOnly() ? F::Other : F::EditableText;
  if (qobject_cast<QAbstractButton*>(w)) return F::Control;
  return F::Other;
}

}  // namespace

// The detail must not be null: the child views are built from references into it, and it is
// dereferenced for the first of them.
TranscriptDetailView::TranscriptDetailView(std::unique_ptr<TranscriptDetail> detail, QWidget* parent)
    : QWidget(parent), m_detail(std::move(detail)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  m_header = new DetailHeaderView(*m_detail, this);
  column->addWidget(m_header);
  m_tabs = new TabRowView(*m_detail, this);
  column->addWidget(m_tabs);
  m_divider = new Divider(this);
  column->addWidget(m_divider);

  m_panes = new QStackedWidget(this);
  m_summary = new SummaryPaneView(*m_detail, m_panes);
  m_transcript = new TranscriptPaneView(m_detail->pane(), &m_detail->player(), m_panes);
  m_status = new QWidget(m_panes);
  auto* status = new QVBoxLayout(m_status);
  status->setSpacing(8);
  status->addStretch();
  m_statusSymbol = new SymbolLabel("waveform", Swatch::inkTertiary, 22, 30, m_status);
  status->addWidget(m_statusSymbol, 0, Qt::AlignHCenter);
  auto* spinner = new ProcessingSpinner(m_status);
  // Started once and left running; refresh() only shows or hides it.
  spinner->startSpinning();
  m_statusSpinner = spinner;
  status->addWidget(spinner, 0, Qt::AlignHCenter);
  m_statusText = new TextLabel(Swatch::inkSecondary, Typeface::regular13, true, m_status);
  m_statusText->label()->setAlignment(Qt::AlignHCenter);
  status->addWidget(m_statusText);
  status->addStretch();
  m_panes->addWidget(m_summary);
  m_panes->addWidget(m_transcript);
  m_panes->addWidget(m_status);
  // The stretch of 1 gives the panes all the spare height, so the rows above and below keep their
  // own.
  column->addWidget(m_panes, 1);

  m_bottomDivider = new Divider(this);
  column->addWidget(m_bottomDivider);
  m_live = new LivePanelView(*m_detail, this);
  column->addWidget(m_live);
  m_noteRow = new QWidget(this);
  auto* noteRow = new QVBoxLayout(m_noteRow);
  noteRow->setContentsMargins(24, 8, 24, 0);
  m_note = new NoteBox(*m_detail, m_noteRow);
  noteRow->addWidget(m_note);
  column->addWidget(m_noteRow);
  m_playback = new PlaybackBarView(*m_detail, this);
  column->addWidget(m_playback);

  // The pane view redraws the pane; the rest of the screen follows its changes too.
  auto paneChanged = m_detail->pane().changed;
  // The callback found here is kept and called first, so this wrapper has to be installed after
  // the pane view is built. Replacing it without the call would leave the pane itself undrawn.
  m_detail->pane().changed = [this, paneChanged] {
    if (paneChanged) paneChanged();
    refresh();
  };
  // The transcript pane is refreshed here by name because refresh() only brings it to the front
  // and does not redraw it, unlike the summary.
  m_detail->changed = [this] {
    m_transcript->refresh();
    refresh();
  };

  auto* ask = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_J), this);
  // The keys work only while this widget or one of its children has the focus, so they stay free
  // elsewhere in the window.
  ask->setContext(Qt::WidgetWithChildrenShortcut);
  connect(ask, &QShortcut::activated, this, [this] { m_detail->askShortcut(); });
  auto* find = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), this);
  find->setContext(Qt::WidgetWithChildrenShortcut);
  connect(find, &QShortcut::activated, this, [this] { m_detail->findShortcut(); });
  refresh();
}

// The callbacks are cleared before disappear(), so a change the model reports while it winds down
// cannot reach widgets that are going away. The model hears disappear() here even if hideEvent()
// has already sent it.
TranscriptDetailView::~TranscriptDetailView() {
  qApp->removeEventFilter(this);
  m_detail->changed = nullptr;
  m_detail->pane().changed = nullptr;
  m_detail->disappear();
  // The views hold the model, which goes before the children would.
  delete m_transcript;
  m_transcript = nullptr;
  delete m_summary;
  m_summary = nullptr;
}

// The model is told first, so the refresh at the end draws whatever appear() changed.
void TranscriptDetailView::showEvent(QShowEvent*) {
  m_detail->appear();
  // The space bar, application-wide while the screen is shown.
  qApp->installEventFilter(this);
  refresh();
}

void TranscriptDetailView::hideEvent(QHideEvent*) {
  qApp->removeEventFilter(this);
  m_detail->disappear();
}

void TranscriptDetailView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Theme::shared().color(Swatch::canvas));
}

QWidget* TranscriptDetailView::currentPaneWidget() const { return m_panes->currentWidget(); }

// Loops instead of recursing. If a child changes the model while it is being refreshed, the
// callback comes back here, sets m_again and returns, and the outer call runs every step once
// more. A change made by the tabs therefore still reaches the header, which was drawn before them.
// The loop ends after a pass without a change, so no child may change the model on every refresh.
void TranscriptDetailView::refresh() {
  // A change made while drawing is drawn right after.
  if (m_refreshing) {
    m_again = true;
    return;
  }
  m_refreshing = true;
  do {
    // Cleared at the start of the pass, so that a change made anywhere during it still counts.
    m_again = false;
    m_header->refresh();
    m_tabs->refresh();
    const auto face = m_detail->face();
    using Face = TranscriptDetail::Face;
    switch (face) {
      case Face::Summary:
        m_panes->setCurrentWidget(m_summary);
        m_summary->refresh();
        break;
      case Face::Status: {
        const auto s = m_detail->statusFace();
        m_statusSymbol->setVisible(!s.symbol.empty());
        m_statusSpinner->setVisible(s.spinner);
        m_statusText->setText(QString::fromStdString(s.text));
        m_panes->setCurrentWidget(m_status);
        break;
      }
      case Face::Text:
      case Face::List: m_panes->setCurrentWidget(m_transcript); break;
    }
    const auto bottom = m_detail->bottom();
    using Bottom = TranscriptDetail::Bottom;
    m_bottomDivider->setVisible(bottom != Bottom::None);
    m_live->setVisible(bottom == Bottom::LivePanel);
    if (bottom == Bottom::LivePanel) m_live->refresh();
    // The note field belongs to the playback bar: it shows only above it, when the note is open
    // and may be added.
    m_noteRow->setVisible(bottom == Bottom::Playback && m_detail->noteOpen() && m_detail->canAddNote());
    // isVisible() is also false while the whole screen is hidden, so the note box is left alone
    // until showEvent() refreshes again.
    if (m_noteRow->isVisible()) m_note->refresh();
    m_playback->setVisible(bottom == Bottom::Playback);
    if (bottom == Bottom::Playback) m_playback->refresh();
    refreshAskBar();
    refreshFollowUp();
  } while (m_again);
  m_refreshing = false;
}

namespace {

// The page dimmed behind the ask bar; a click on it closes the bar. It lies over the panes, a
// sibling of theirs, and keeps to them as the screen resizes or its bottom rows come and go.
class AskOverlay final : public QWidget {
 public:
  AskOverlay(QWidget* parent, QWidget* over, std::function<void()> close)
      : QWidget(parent), m_over(over), m_close(std::move(close)) {
    // The watched widget shares this overlay's parent, so its geometry can be copied without
    // mapping coordinates.
    m_over->installEventFilter(this);
    setGeometry(m_over->geometry());
  }
  void setBar(QWidget* bar) {
    m_bar = bar;
    placeBar();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (m_over && watched == m_over && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
      setGeometry(m_over->geometry());
    // Returning false leaves the watched widget to handle its own events as usual.
    return false;
  }
  void resizeEvent(QResizeEvent*) override { placeBar(); }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Theme::shared().color(Swatch::canvas, 0.82));
  }
  void mousePressEvent(QMouseEvent*) override {
    // Closing can reach refreshAskBar() while this handler is still running, which is one reason
    // the overlay is removed with deleteLater() there.
    if (m_close) m_close();
  }

 private:
  void placeBar() {
    if (!m_bar) return;
    // Leaves 24 pixels at each side: an overlay 500 wide gives 452, unless kWidth is smaller. One
    // 220 wide gives 172, which is raised to 200. The width is fixed first because the height is
    // worked out from it.
    m_bar->setFixedWidth(std::min(MeetingAskBar::kWidth, std::max(200, width() - 48)));
    // As tall as its suggestions wrap at this width, not as their one-per-line size hint.
    const int height = m_bar->heightForWidth(m_bar->width());
    m_bar->resize(m_bar->width(), height > 0 ? height : m_bar->sizeHint().height());
    m_bar->move((width() - m_bar->width()) / 2, MeetingAskBar::kTop);
  }

  QPointer<QWidget> m_over;
  QPointer<QWidget> m_bar;
  std::function<void()> m_close;
};

// The bar and its backdrop appear and go with an opacity transition, none with reduced motion.
constexpr int kAskFadeMs = 150;

// Fades from the present opacity to the one given. Without an effect yet it starts at the opposite
// end, 0 for a fade to 1; with one it goes on from where it stands, so a bar closed at 0.5 fades
// from 0.5 to 0. The overlay is the context of done, which is not called once the overlay is gone.
void fadeAskOverlay(QWidget* overlay, double to, std::function<void()> done) {
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(overlay->graphicsEffect());
  if (!effect) {
    effect = new QGraphicsOpacityEffect(overlay);
    effect->setOpacity(1 - to);
    overlay->setGraphicsEffect(effect);
  }
  auto* fade = new QPropertyAnimation(effect, "opacity", overlay);
  fade->setObjectName(QStringLiteral("askFade"));
  fade->setDuration(kAskFadeMs);
  fade->setEasingCurve(QEasingCurve::InOutQuad);
  fade->setStartValue(effect->opacity());
  fade->setEndValue(to);
  if (done) QObject::connect(fade, &QPropertyAnimation::finished, overlay, std::move(done));
  fade->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace

// Compares what the model wants with m_askOverlay and acts only on a difference. The bar needs the
// summary face as well, so moving to another face takes it down, and coming back builds a new one
// if the model still has it open.
void TranscriptDetailView::refreshAskBar() {
  const bool open = m_detail->askBarOpen() && m_detail->face() == TranscriptDetail::Face::Summary;
  const auto& reduced = m_detail->services().reducedMotion;
  const bool fades = !(reduced && reduced());
  if (!open) {
    if (m_askOverlay) {
      QWidget* leaving = m_askOverlay;
      // Cleared before anything else, so a bar opened during the fade gets an overlay of its own.
      m_askOverlay = nullptr;
      // The keys leave with the bar, before it fades: typing goes where it went before it opened.
      QWidget* focus = QApplication::focusWidget();
      // The focus is moved only if it is nowhere or inside the bar; if the user has already gone
      // to another field, it stays there.
      if (!focus || leaving->isAncestorOf(focus)) {
        QWidget* back = m_focusBeforeAsk;
        if (back && back->isVisible() && back->isEnabled() && !leaving->isAncestorOf(back))
          back->setFocus(Qt::OtherFocusReason);
        else setFocus(Qt::OtherFocusReason);
      }
      m_focusBeforeAsk = nullptr;
      // A hidden overlay has nothing to fade.
      if (!fades || !leaving->isVisible()) {
        leaving->deleteLater();
      } else {
        // Fading out it takes no more clicks; the page under it is back at once.
        leaving->setAttribute(Qt::WA_TransparentForMouseEvents);
        fadeAskOverlay(leaving, 0, [leaving] { leaving->deleteLater(); });
      }
    }
    return;
  }
  // Already open: the bar stays as it is, with whatever has been typed in it.
  if (m_askOverlay) return;
  // Read before the bar's own field takes the focus further down.
  m_focusBeforeAsk = QApplication::focusWidget();
  // Over the panes but not inside their stack, which tells a screen reader only of the pane
  // shown: as the screen's own child the bar is among its elements.
  auto* overlay = new AskOverlay(this, m_panes, [this] { m_detail->closeAskBar(); });
  overlay->setObjectName(QStringLiteral("askOverlay"));
  auto* bar = new MeetingAskBar(
      m_detail->transcript(), m_detail->services().defaults,
      [this](std::string question) {
        m_detail->sendQuestion(question);
        if (m_summary) m_summary->revealAsk();
      },
      [this] { m_detail->closeAskBar(); }, overlay);
  overlay->setBar(bar);
  overlay->show();
  overlay->raise();
  bar->show();
  bar->field()->setFocus(Qt::ShortcutFocusReason);
  m_askOverlay = overlay;
  if (fades) fadeAskOverlay(overlay, 1, {});
}

// Acts only when the wanted summary differs from the one on show, so the many other refreshes
// leave an open dialog and its text alone. Going from one summary to another removes the first
// dialog and builds the second.
void TranscriptDetailView::refreshFollowUp() {
  const auto& wanted = m_detail->emailFor();
  if (wanted == m_sheetFor) return;
  if (m_sheetDialog) {
    // Hidden at once: its deletion waits for the event loop, which a question asked next holds up.
    m_sheetDialog->hide();
    m_sheetDialog->deleteLater();
    m_sheetDialog = m_sheet = nullptr;
  }
  // Stored even when empty, so that the same summary can be asked for again after closing.
  m_sheetFor = wanted;
  if (!wanted) return;
  const Transcript& t = m_detail->transcript();
  const TranscriptSummary* notes = nullptr;
  for (const auto& s : t.summaries)
    if (s.id == *wanted) notes = &s;
  auto* dialog = new QDialog(window());
  dialog->setWindowTitle(qi18n("Follow-up Email"));
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(0, 0, 0, 0);
  // The callbacks hold the id and not the pointer, since the summaries may be replaced while the
  // dialog is open.
  const Uuid id = *wanted;
  if (notes && notes->followUp) {
    FollowUpSheet::Inputs in;
    in.email = *notes->followUp;
    in.subject = t.shortTitle();
    in.onThisComputer = m_detail->writesOnThisComputer();
    in.transcriptID = t.id;
    in.onSave = [this, id](const std::string& text) { m_detail->saveFollowUp(text, id); };
    in.onDraftAgain = [this, id] { m_detail->draftFollowUpAgain(id); };
    in.onClose = [this] { m_detail->closeFollowUp(); };
    in.targets = m_detail->services().notes.mailTargets;
    if (m_detail->services().copyText) in.copyText = m_detail->services().copyText;
    m_sheet = new FollowUpSheet(std::move(in), dialog);
    layout->addWidget(m_sheet);
  } else {
    // The notes or their mail were replaced meanwhile.
    auto* gone = new QWidget(dialog);
    auto* column = new QVBoxLayout(gone);
    column->setContentsMargins(24, 24, 24, 24);
    auto* text = new TextLabel(Swatch::inkSecondary, Typeface::regular13, false, gone);
    text->setText(qi18n("This email is no longer here."));
    column->addWidget(text, 0, Qt::AlignHCenter);
    auto* close = new KitButton(qi18n("Close"), KitButton::Kind::Secondary, true, gone);
    close->setShortcut(QKeySequence(Qt::Key_Return));
    connect(close, &QAbstractButton::clicked, this, [this] { m_detail->closeFollowUp(); });
    column->addWidget(close, 0, Qt::AlignHCenter);
    m_sheet = gone;
    layout->addWidget(gone);
  }
  // Escape and the window's close button end here. They go through the model like the other ways
  // to close.
  connect(dialog, &QDialog::rejected, this, [this] { m_detail->closeFollowUp(); });
  m_sheetDialog = dialog;
  dialog->setModal(true);
  // show() returns at once, where exec() would hold up the refresh that called this.
  dialog->show();
}

// Sees the events of every object in the application, so the cheap tests come first. A true result
// keeps the space from the widget that would have got it.
bool TranscriptDetailView::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress || !isVisible()) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  // Holding the key down counts as one press.
  if (key->key() != Qt::Key_Space || key->isAutoRepeat()) return false;
  auto* target = qobject_cast<QWidget*>(watched);
  // Qt sends a key to the window object as well as to the widget; the cast drops the first. The
  // window test leaves out keys typed in other windows, such as the follow-up dialog.
  if (!target || target->window() != window()) return false;
  const bool modifiers =
      key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  const bool keyWindow = QApplication::activeWindow() == window() || !QApplication::activeWindow();
  return m_detail->pane().handleSpaceKey(modifiers, focusKind(QApplication::focusWidget()), keyWindow);
}

}  // namespace dorvu::ui::detail
