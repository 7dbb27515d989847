/*
 * Shows a transcript in a window of its own and keeps the title row and the playback bar in step
 * with the pane and the player. A user's action goes to the pane (title) or the player (sound);
 * refreshTitle() and refreshBar() then set the widgets from the state found there, called through
 * the pane's changed callback and the player's observer. The window owns both objects, and the
 * pane and its view hold raw pointers to the player, so they are built in the order player, pane,
 * view and taken down in reverse. The event filter handles the space bar, and Escape and lost
 * focus in the title field.
 */
#include "ui/transcript/transcript_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTextEdit>
#include <QVBoxLayout>

#include "platform/media/media_player.h"
#include "storage/transcript_exporter.h"
#include "storage/transcript_store.h"
#include "transcripts/transcript_player.h"
#include "ui/transcript/transcript_pane.h"
#include "ui/transcript/transcript_pane_view.h"
#include "ui/transcript/transcript_tokens.h"
#include "ui/transcript/transcript_widgets.h"
#include "ui/kit/interface_text.h"

namespace dorvu::ui {

using namespace transcript;

namespace {

constexpr FontToken kTitleFont{19, FontWeight::Bold, FontDesign::Serif};
// The same 5 is spelled out in the symbols and tooltips of the two skip buttons, so a new value
// has to be entered there too.
constexpr double kSkipSeconds = 5;
// Entry i belongs to button i of m_speeds, an index refreshBar() relies on. 1, 1.5 and 2 are exact
// in binary, which is what lets it compare them with ==.
constexpr float kSpeeds[] = {1.0f, 1.5f, 2.0f};

QLabel* plainLabel(const QString& text, AdaptiveColor color, FontToken font, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setFont(Theme::shared().font(font));
  QPalette p = l->palette();
  p.setColor(QPalette::WindowText, Theme::shared().color(color));
  l->setPalette(p);
  return l;
}

// A title that starts a rename when clicked.
class ClickTitle final : public QLabel {
 public:
  using QLabel::QLabel;
  // Left empty, a click does nothing.
  std::function<void()> clicked;

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && clicked) clicked();
  }
};

// What has the keyboard, as the space bar asks it.
TranscriptPane::FocusKind focusKind(QWidget* w) {
  // Without a focus widget the answer is the same as for a widget that has no use for the key.
  if (!w) return TranscriptPane::FocusKind::Other;
  // A read-only line edit counts as a control, while the read-only multi-line texts below count as
  // Other, the kind reported when nothing has the keyboard.
  if (auto* line = qobject_cast<QLineEdit*>(w))
    return line->isReadOnly() ? TranscriptPane::FocusKind::Control : TranscriptPane::FocusKind::EditableText;
  if (auto* text = qobject_cast<QPlainTextEdit*>(w))
    return text->isReadOnly() ? TranscriptPane::FocusKind::Other : TranscriptPane::FocusKind::EditableText;
  if (auto* text = qobject_cast<QTextEdit*>(w))
    return text->isReadOnly() ? TranscriptPane::FocusKind::Other : TranscriptPane::FocusKind::EditableText;
  if (qobject_cast<QAbstractButton*>(w)) return TranscriptPane::FocusKind::Control;
  return TranscriptPane::FocusKind::Other;
}

// Whole speeds are cut to an integer, so 2.0 gives "2×". 1.5 has a branch of its own because
// int(1.5) would label it "1×"; another fractional speed in kSpeeds would need the same.
QString speedLabel(float s) {
  return s == 1.5f ? QString::fromUtf8("1.5\u00D7") : QString::number(int(s)) + QString::fromUtf8("\u00D7");
}

}  // namespace

TranscriptWindow::TranscriptWindow(Deps deps, Uuid transcript, QWidget* parent) : QWidget(parent), m_store(deps.store) {
  // The player comes first because the pane is handed its raw pointer. m_pane is declared after
  // m_player and is therefore destroyed before it.
  m_player = std::make_unique<transcripts::TranscriptPlayer>(std::move(deps.player));
  m_pane = std::make_unique<TranscriptPane>(
      TranscriptPaneDeps{deps.store, m_player.get(), deps.dictionary, deps.voices, deps.defaults, deps.after,
                         deps.reducedMotion, deps.selectionBackend},
      transcript);
  setWindowTitle(QString::fromStdString(m_pane->transcript().title));
  resize(900, 760);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // The title row.
  auto* header = new QWidget(this);
  auto* title = new QHBoxLayout(header);
  title->setContentsMargins(24, 18, 24, 8);
  title->setSpacing(4);
  m_titleStack = new QStackedWidget(header);
  auto* label = new ClickTitle(header);
  label->setFont(Theme::shared().font(kTitleFont));
  // The pane holds the editing state; refreshTitle() reads it back and swaps the label for the
  // field.
  label->clicked = [this] {
    m_pane->beginTitleEdit();
    refreshTitle();
  };
  m_titleLabel = label;
  m_titleField = new QLineEdit(header);
  m_titleField->setFrame(false);
  m_titleField->setPlaceholderText(qi18nc("Placeholder of a transcript's title", "Title"));
  m_titleField->setFont(Theme::shared().font(kTitleFont));
  // eventFilter() turns Escape into a cancel and lost focus into a commit.
  m_titleField->installEventFilter(this);
  // textEdited fires for the user's typing only, so the setText() in refreshTitle() doesn't come
  // back here as an edit.
  connect(m_titleField, &QLineEdit::textEdited, this, [this](const QString& t) { m_pane->setTitle(t.toStdString()); });
  // Return commits by way of the focus: clearing it sends FocusOut, which eventFilter() answers
  // with commitTitle().
  connect(m_titleField, &QLineEdit::returnPressed, this, [this] { m_titleField->clearFocus(); });
  m_titleStack->addWidget(m_titleLabel);
  m_titleStack->addWidget(m_titleField);
  auto* rename = FlatButton::symbol("pencil", Swatch::inkTertiary, Typeface::medium11, qi18n("Rename"), header);
  connect(rename, &QAbstractButton::clicked, this, [this] {
    m_pane->beginTitleEdit();
    refreshTitle();
  });
  m_suggested = plainLabel(qi18nc("Beside a title the program suggested", "Suggested"), Swatch::inkTertiary,
                           Typeface::digits11, header);
  m_keep =
      new FlatButton(qi18nc("Button: keep the suggested title", "Keep"), Swatch::accent, Typeface::digits11, header);
  m_keep->setToolTip(qi18n("Keep this name"));
  m_keep->setAccessibleName(qi18n("Keep the suggested name"));
  connect(m_keep, &QAbstractButton::clicked, this, [this] { m_pane->keepSuggestedTitle(); });
  m_speakers = new FlatButton(qi18nc("Title of the speakers card", "Speakers") + " " + symbolGlyph("chevron.down"),
                              Swatch::inkSecondary, Typeface::medium13, header);
  m_speakers->setToolTip(qi18n("Name, fold or remove the speakers of this meeting"));
  connect(m_speakers, &QAbstractButton::clicked, this, [this] {
    // Built anew for each click, so it lists the voices and names of that moment.
    QMenu* menu = speakersMenu();
    menu->popup(m_speakers->mapToGlobal(QPoint(0, m_speakers->height())));
  });
  title->addWidget(m_titleStack, 1);
  title->addWidget(rename);
  title->addWidget(m_suggested);
  title->addWidget(m_keep);
  title->addSpacing(12);
  title->addWidget(m_speakers);
  column->addWidget(header);

  // The playback bar.
  auto* bar = new QWidget(this);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(24, 4, 24, 8);
  row->setSpacing(10);
  auto* back =
      FlatButton::symbol("gobackward.5", Swatch::inkSecondary, Typeface::medium16, qi18n("Back 5 seconds"), bar);
  m_play = FlatButton::symbol("play.fill", Swatch::accent, Typeface::medium16, qi18nc("Button: play the sound", "Play"),
                              bar);
  auto* forward =
      FlatButton::symbol("goforward.5", Swatch::inkSecondary, Typeface::medium16, qi18n("Forward 5 seconds"), bar);
  // The argument is an offset from the current position, hence the negative value for going back.
  connect(back, &QAbstractButton::clicked, this, [this] { m_player->seek(-kSkipSeconds); });
  connect(m_play, &QAbstractButton::clicked, this, [this] { m_player->togglePlay(); });
  connect(forward, &QAbstractButton::clicked, this, [this] { m_player->seek(kSkipSeconds); });
  m_clock = plainLabel("0:00", Swatch::inkSecondary, Typeface::digits11, bar);
  row->addWidget(back);
  row->addWidget(m_play);
  row->addWidget(forward);
  row->addWidget(m_clock);
  m_noSound = plainLabel(qi18n("The sound can't be found, so it can't be played."), Swatch::inkTertiary,
                         Typeface::regular13, bar);
  row->addWidget(m_noSound);
  row->addStretch();
  for (float s : kSpeeds) {
    auto* b = new FlatButton(speedLabel(s), Swatch::inkSecondary, Typeface::medium13, bar);
    // TRANSLATORS: %1 is a playback speed ("1.5×").
    b->setToolTip(qi18n("Speed %1", speedLabel(s)));
    connect(b, &QAbstractButton::clicked, this, [this, s] { m_player->setRate(s); });
    m_speeds.push_back(b);
    row->addWidget(b);
  }
  column->addWidget(bar);

  m_paneView = new TranscriptPaneView(*m_pane, m_player.get(), this);
  column->addWidget(m_paneView, 1);

  auto chained = m_pane->changed;
  // Wraps the callback that is already set instead of replacing it. Code that assigns changed
  // later has to chain in the same way, or the title row stops following the pane.
  m_pane->changed = [this, chained] {
    if (chained) chained();
    refreshTitle();
  };
  // refreshBar() touches the bar's widgets, so they have to exist before the player is observed.
  // The token is what the destructor detaches with.
  m_playerToken = m_player->observe([this] { refreshBar(); });
  m_player->load(m_pane->transcript(), m_store.root());
  // Set before the first refresh(): otherwise a transcript that was settled from the start would
  // look newly settled to refreshTitle(), which would load it again if its sound is unavailable.
  m_wasSettled = m_pane->showsText();
  // The space bar, application-wide while this window is open.
  qApp->installEventFilter(this);
  refresh();
}

// The event filter, the observer and the changed callback all lead back to this window, so they
// are detached before anything they use is destroyed.
TranscriptWindow::~TranscriptWindow() {
  qApp->removeEventFilter(this);
  m_player->removeObserver(m_playerToken);
  m_pane->changed = nullptr;
  // The pane view holds the pane and the player, which go before the window's children would.
  delete m_paneView;
  m_paneView = nullptr;
}

// The menu deletes itself when it closes. One that is never shown lives as long as the window, its
// parent.
QMenu* TranscriptWindow::speakersMenu() {
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  for (const auto& v : m_pane->transcript().voices)
    m_paneView->fillSpeakerMenu(menu->addMenu(QString::fromStdString(m_pane->displayName(v))), v);
  return menu;
}

void TranscriptWindow::refresh() {
  refreshTitle();
  refreshBar();
  m_paneView->refresh();
}

// A repaint is enough for the background, as paintEvent() asks the theme for its colour each time.
void TranscriptWindow::applyTheme() { update(); }

void TranscriptWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Theme::shared().color(Swatch::canvas));
}

// Safe to call at any change: the widgets are set from the pane's state, and a title being typed
// isn't overwritten.
void TranscriptWindow::refreshTitle() {
  const auto& t = m_pane->transcript();
  // A transcript that settles while open gets its sound now.
  const bool settled = m_pane->showsText();
  // Reloads only on the step from unsettled to settled, and only while there is no sound. The next
  // call finds m_wasSettled true, so a sound that is still unavailable isn't loaded again at every
  // change.
  if (settled && !m_wasSettled && !m_player->isAvailable()) {
    m_player->unload();
    m_player->load(t, m_store.root());
  }
  m_wasSettled = settled;
  const QString text = QString::fromStdString(m_pane->title());
  m_titleLabel->setText(text.isEmpty() ? qi18nc("Placeholder of a transcript's title", "Title") : text);
  QPalette pal = m_titleLabel->palette();
  pal.setColor(QPalette::WindowText, Theme::shared().color(Swatch::ink));
  m_titleLabel->setPalette(pal);
  const bool editing = m_pane->titleEditing();
  // The field is filled only on entering the edit. Doing it on each call would move the cursor
  // while the user types. It becomes the current page before it gets the focus, so that it is
  // visible by then.
  if (editing && m_titleStack->currentWidget() != m_titleField) {
    m_titleField->setText(text);
    m_titleStack->setCurrentWidget(m_titleField);
    m_titleField->setFocus(Qt::OtherFocusReason);
  } else if (!editing) {
    m_titleStack->setCurrentWidget(m_titleLabel);
  }
  m_speakers->setVisible(!t.voices.empty());
  m_suggested->setVisible(m_pane->offersSuggestedTitle());
  m_keep->setVisible(m_pane->offersSuggestedTitle());
  setWindowTitle(QString::fromStdString(t.title));
}

// Runs whenever the player notifies, so it sets each state outright and doesn't track what has
// changed.
void TranscriptWindow::refreshBar() {
  const bool available = m_player->isAvailable();
  m_noSound->setText(QString::fromStdString(m_player->unavailableText()));
  m_noSound->setVisible(!available);
  m_play->setEnabled(available);
  m_play->setText(symbolGlyph(m_player->isPlaying() ? "pause.fill" : "play.fill"));
  m_play->setToolTip(m_player->isPlaying() ? qi18n("Pause") : qi18nc("Button: play the sound", "Play"));
  m_play->setAccessibleName(m_player->isPlaying() ? qi18n("Pause") : qi18nc("Button: play the sound", "Play"));
  // A duration of 0 means there is no total to show, and the clock then holds the current time
  // alone.
  const double duration = m_pane->transcript().duration;
  m_clock->setText(QString::fromStdString(TranscriptExporter::clock(m_player->time()) +
                                          (duration > 0 ? " / " + TranscriptExporter::clock(duration) : "")));
  for (size_t i = 0; i < m_speeds.size(); ++i)
    m_speeds[i]->setColor(m_player->rate() == kSpeeds[i] ? Swatch::accent : Swatch::inkSecondary);
}

// Installed on the title field and on the application, so it sees events of other windows and of
// objects that aren't widgets. Returning true swallows the event.
bool TranscriptWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_titleField) {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
      // The cancel has to precede refreshTitle(): swapping the page hides the field, which takes
      // its focus away, and the FocusOut branch below commits if the pane is still editing by
      // then.
      m_pane->cancelTitleEdit();
      refreshTitle();
      return true;
    }
    if (event->type() == QEvent::FocusOut && m_pane->titleEditing()) {
      m_pane->commitTitle();
      refreshTitle();
    }
    // The field's other events go on to it untouched, so a space typed in a title stays a space.
    return false;
  }
  if (event->type() == QEvent::KeyPress && isVisible()) {
    auto* key = static_cast<QKeyEvent*>(event);
    // A held space bar sends repeats; without this check playback would flip on and off while it
    // is down.
    if (key->key() != Qt::Key_Space || key->isAutoRepeat()) return false;
    auto* target = qobject_cast<QWidget*>(watched);
    // Leaves the key to other windows, open menus included, since a popup is a window of its own.
    if (!target || target->window() != this) return false;
    const bool modifiers =
        key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    // With no active window in the application, this one counts as the active one.
    const bool keyWindow = QApplication::activeWindow() == this || !QApplication::activeWindow();
    // The pane decides, and its answer says whether the key was used up or goes on to the focused
    // widget.
    return m_pane->handleSpaceKey(modifiers, focusKind(QApplication::focusWidget()), keyWindow);
  }
  return false;
}

}  // namespace dorvu::ui
