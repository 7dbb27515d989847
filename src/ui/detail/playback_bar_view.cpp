/*
 * Draws the playback strip with its timeline and turns clicks, drags, keys and screen reader
 * actions into calls on TranscriptDetail. The widgets keep no playback state of their own:
 * refresh() reads it back from the detail object and its player, so it has to run after a change
 * for the strip to show it. Pixels and seconds are converted through effectiveLength(). The
 * pointer's time takes the same path: the timeline stores it in the detail object, and the bar's
 * refresh() turns it into a floating label.
 */
#include "ui/detail/playback_bar_view.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "transcripts/transcript_player.h"
#include "ui/detail/detail_widgets.h"
#include "ui/kit/widgets.h"
#include "ui/transcript/transcript_widgets.h"
#include "ui/kit/interface_text.h"

namespace dorvu::ui::detail {

namespace {
constexpr double kUnplayedOpacity = 0.38;
// The least width of a segment in pixels, so that a short remark stays visible: 0.2 seconds of an
// hour on a 600 pixel track would be only 0.03 pixels wide.
constexpr double kNarrowest = 1.5;
// The room kept for the hover label at the right end of the track. The label's real width follows
// its text.
constexpr int kHoverWidth = 120;

// A screen reader meets the timeline as one adjustable control: its value is the time played, and
// raising or lowering it steps 5 seconds, as the arrow keys do.
class TimelineAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit TimelineAccessible(TimelineView* timeline) : QAccessibleWidget(timeline, QAccessible::Slider) {}

  // The result is an untyped pointer, so the cast to the exact interface is needed: with two base
  // classes, the address of that part can differ from the address of the object.
  void* interface_cast(QAccessible::InterfaceType t) override {
    if (t == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
  }
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return QString::fromStdString(TranscriptExporter::clock(played()));
    return QAccessibleWidget::text(t);
  }
  QStringList actionNames() const override {
    return QAccessibleWidget::actionNames() << increaseAction() << decreaseAction();
  }
  void doAction(const QString& name) override {
    if (name == increaseAction()) detail().skip(TranscriptDetail::kSkipSeconds);
    else if (name == decreaseAction()) detail().skip(-TranscriptDetail::kSkipSeconds);
    else QAccessibleWidget::doAction(name);
  }

  QVariant currentValue() const override { return played(); }
  // The reader sends seconds and the seek takes a fraction: with a length of 120, 30 becomes 0.25
  // and 150 is held at 1. A length of zero is left out, as it cannot be divided by.
  void setCurrentValue(const QVariant& value) override {
    const double d = detail().effectiveLength();
    if (d > 0) detail().seekTimeline(std::clamp(value.toDouble() / d, 0.0, 1.0));
  }
  QVariant maximumValue() const override { return detail().effectiveLength(); }
  QVariant minimumValue() const override { return 0.0; }
  QVariant minimumStepSize() const override { return TranscriptDetail::kSkipSeconds; }

 private:
  // The cast holds because timelineFactory makes this object for a TimelineView only.
  TranscriptDetail& detail() const { return static_cast<TimelineView*>(widget())->detail(); }
  // Capped so that the value reported never passes maximumValue(), even if the player's clock runs
  // past the length.
  double played() const { return std::min(detail().player().time(), detail().effectiveLength()); }
};

// Goes by the object and not by the class name, because TimelineView declares no Q_OBJECT and Qt
// would name it as its base class. A null result leaves other widgets to Qt's own handling.
QAccessibleInterface* timelineFactory(const QString&, QObject* object) {
  if (auto* timeline = dynamic_cast<TimelineView*>(object)) return new TimelineAccessible(timeline);
  return nullptr;
}
}  // namespace

TimelineView::TimelineView(TranscriptDetail& detail, QWidget* parent) : QWidget(parent), m_detail(detail) {
  // Before the name is set: naming it may already make the interface a screen reader is given.
  static const bool installed = [] {
    QAccessible::installFactory(timelineFactory);
    return true;
  }();
  (void)installed;
  // Without tracking, moves arrive only while a button is held, and hovering would show no time.
  setMouseTracking(true);
  setFixedHeight(kHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Focus comes by Tab alone, so a click on the track seeks without taking the keyboard focus from
  // elsewhere.
  setFocusPolicy(Qt::TabFocus);
  setAccessibleName(qi18n("Playback position"));
}

// Gives the left edge of a head 3 pixels wide, centred on the current time but kept inside the
// track. At 50 of 100 seconds on 300 pixels it is 148.5; at the end, 298.5 is held at 297.
double TimelineView::playheadX() const {
  const double w = width();
  const double d = m_detail.effectiveLength();
  const double t = std::min(m_detail.player().time(), d);
  return std::clamp(t * w / d - 1.5, 0.0, std::max(0.0, w - 3));
}

void TimelineView::paintEvent(QPaintEvent*) {
  const auto& theme = Theme::shared();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(m_detail.player().isAvailable() ? 1 : 0.5);
  const double w = width();
  const double h = kTrack;
  const double top = (kHeight - kTrack) / 2.0;
  const double d = m_detail.effectiveLength();
  const double t = std::min(m_detail.player().time(), d);
  QPainterPath track;
  track.addRoundedRect(QRectF(0, top, w, h), h / 2, h / 2);
  p.fillPath(track, theme.color(Swatch::well));
  p.save();
  // The clip rounds the outer ends of the plain rectangles below. It is lifted again before the
  // playhead, which is taller than the track and would be cut.
  p.setClipPath(track);
  const double played = w * t / d;
  const auto segments = m_detail.timelineSegments();
  if (segments.empty()) {
    p.fillRect(QRectF(0, top, played, h), theme.color(Swatch::accent));
  } else {
    for (const auto& s : segments) {
      // A segment is split at the played position. With x 100, width 50 and played 120, 100 to 120
      // is drawn solid and 120 to 150 faint; with played 170 it is all solid, with played 80 all
      // faint.
      const double x = w * s.start / d;
      const double width = std::max(w * (s.end - s.start) / d, kNarrowest);
      if (played > x) p.fillRect(QRectF(x, top, std::min(played - x, width), h), theme.color(s.color));
      if (played < x + width) {
        const double a = std::max(played, x);
        p.fillRect(QRectF(a, top, x + width - a, h), theme.color(s.color, kUnplayedOpacity));
      }
    }
  }
  p.restore();
  QPainterPath head;
  head.addRoundedRect(QRectF(playheadX(), 0, 3, kHeight), 1.5, 1.5);
  p.fillPath(head, theme.color(Swatch::ink));
  paintKeyboardFocus(p, *this, QRectF(rect()), height() / 2.0);
}

// Turns pixels into a fraction of the length, so 75 on a 300 pixel track is 0.25. A widget with no
// width yet is skipped to avoid dividing by zero.
void TimelineView::seekTo(double x) {
  if (width() <= 0) return;
  m_detail.seekTimeline(x / width());
}

void TimelineView::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) seekTo(e->position().x());
}

void TimelineView::mouseMoveEvent(QMouseEvent* e) {
  const double w = width();
  // Clamped because a drag keeps sending moves after the pointer has left the widget.
  if (w > 0) m_detail.setTimelineHover(m_detail.effectiveLength() * std::clamp(e->position().x() / w, 0.0, 1.0));
  // The held buttons are tested, since a move event carries no single button of its own.
  if (e->buttons() & Qt::LeftButton) seekTo(e->position().x());
}

// An empty hover time is what makes the bar's refresh() hide the label.
void TimelineView::leaveEvent(QEvent*) { m_detail.setTimelineHover(std::nullopt); }

void TimelineView::keyPressEvent(QKeyEvent* e) {
  // Assistive adjustment in steps of 5 seconds.
  if (e->key() == Qt::Key_Right || e->key() == Qt::Key_Up) m_detail.skip(TranscriptDetail::kSkipSeconds);
  else if (e->key() == Qt::Key_Left || e->key() == Qt::Key_Down) m_detail.skip(-TranscriptDetail::kSkipSeconds);
  else QWidget::keyPressEvent(e);
}

// A capsule with a time (and the speaker) over the timeline.
class HoverLabel final : public QWidget {
 public:
  // The label lets the mouse through; otherwise it could take the pointer from the timeline, whose
  // leave event would then clear the hover.
  explicit HoverLabel(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }
  void setText(const QString& text) {
    m_text = text;
    // Measured in the font that paintEvent draws with. The size is set at once, because the caller
    // places the label by its height.
    const QFontMetrics m(Theme::shared().font(Typeface::digits11));
    resize(m.horizontalAdvance(m_text) + 12, m.height() + 4);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const auto& theme = Theme::shared();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half pixel inset keeps the one pixel outline whole instead of cut at the widget's edge.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath capsule;
    capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
    p.fillPath(capsule, theme.color(Swatch::raised));
    p.setPen(QPen(theme.color(Swatch::well), 1));
    p.drawPath(capsule);
    p.setFont(theme.font(Typeface::digits11));
    p.setPen(theme.color(Swatch::ink));
    p.drawText(rect(), Qt::AlignCenter, m_text);
  }

 private:
  QString m_text;
};

PlaybackBarView::PlaybackBarView(TranscriptDetail& detail, QWidget* parent) : QWidget(parent), m_detail(detail) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(24, 8, 24, 8);
  row->setSpacing(8);
  constexpr FontToken kBar = Typeface::regular13;
  m_back = FlatButton::symbol("gobackward.5", Swatch::inkSecondary, kBar, qi18n("Back 5 seconds"), this);
  m_back->setToolTip(qi18n("Back 5 seconds"));
  m_play = FlatButton::symbol("play.fill", Swatch::ink, kBar, qi18nc("Button: play the sound", "Play"), this);
  // A fixed width keeps the neighbours still when refresh() swaps the play and pause glyphs. The
  // time label below is fixed for the same reason.
  m_play->setFixedWidth(16);
  m_forward = FlatButton::symbol("goforward.5", Swatch::inkSecondary, kBar, qi18n("Forward 5 seconds"), this);
  connect(m_back, &QAbstractButton::clicked, this, [this] { m_detail.skip(-TranscriptDetail::kSkipSeconds); });
  connect(m_play, &QAbstractButton::clicked, this, [this] { m_detail.togglePlayback(); });
  connect(m_forward, &QAbstractButton::clicked, this, [this] { m_detail.skip(TranscriptDetail::kSkipSeconds); });
  m_time = new TextLabel(Swatch::inkSecondary, Typeface::digits11, false, this);
  m_time->setFixedWidth(52);
  m_time->label()->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  m_timeline = new TimelineView(detail, this);
  m_total = new TextLabel(Swatch::inkSecondary, Typeface::digits11, false, this);
  m_speed = new MenuButton(
      "1\u00D7", Swatch::inkSecondary, kBar, [this] { return m_detail.speedMenu(); }, this);
  m_speed->setToolTip(qi18n("Playback speed"));
  m_note = FlatButton::symbol("square.and.pencil", Swatch::inkSecondary, kBar, qi18n("Add a Note"), this);
  m_note->setAccessibleName(qi18n("Add a Note"));
  connect(m_note, &QAbstractButton::clicked, this, [this] { m_detail.toggleNoteOpen(); });
  row->addWidget(m_back);
  row->addWidget(m_play);
  row->addWidget(m_forward);
  row->addWidget(m_time);
  row->addWidget(m_timeline, 1);
  row->addWidget(m_total);
  row->addWidget(m_speed);
  row->addWidget(m_note);

  // The message that covers the bar while there is no sound.
  m_missing = new QWidget(this);
  auto* cover = new QHBoxLayout(m_missing);
  cover->setContentsMargins(24, 0, 24, 0);
  m_missingText = new TextLabel(Swatch::inkTertiary, Typeface::regular13, false, m_missing);
  m_missingText->setText(QString::fromStdString(m_detail.player().unavailableText()));
  cover->addWidget(m_missingText);
  cover->addStretch();
  // A plain child widget paints no background, and the controls would show through the message.
  m_missing->setAutoFillBackground(true);
  // Comes last, since it touches all the widgets made above.
  refresh();
}

QLabel* PlaybackBarView::timeLabel() const { return m_time->label(); }

// The cover belongs to no layout, so it is sized by hand here. It leaves the lowest 8 pixels of
// the bar free.
void PlaybackBarView::resizeEvent(QResizeEvent*) { m_missing->setGeometry(rect().adjusted(0, 0, 0, -8)); }

void PlaybackBarView::refresh() {
  const auto& player = m_detail.player();
  const bool playing = player.isPlaying();
  m_play->setText(symbolGlyph(playing ? "pause.fill" : "play.fill"));
  m_play->setAccessibleName(playing ? qi18n("Pause") : qi18nc("Button: play the sound", "Play"));
  m_play->setToolTip(playing ? qi18n("Pause") : qi18nc("Button: play the sound", "Play"));
  m_time->setText(QString::fromStdString(TranscriptExporter::clock(player.time())));
  m_total->setText(QString::fromStdString(TranscriptExporter::clock(m_detail.transcript().duration)));
  const QString speed = QString::fromStdString(TranscriptDetail::speedText(player.rate()) + "\u00D7");
  m_speed->setText(speed);
  // The button was named with its first text; a screen reader reads the speed shown.
  m_speed->setAccessibleName(speed);
  m_speed->setEnabled(player.isAvailable());
  m_speed->updateGeometry();
  const bool note = m_detail.canAddNote();
  m_note->setVisible(note);
  if (note)
    // TRANSLATORS: %1 is a moment of the recording ("12:30").
    m_note->setToolTip(qi18n("Add a note at %1", TranscriptExporter::clock(m_detail.noteTime())));
  // The colour is read again on each refresh, which applyTheme() also calls, so the cover follows
  // a change of theme.
  QPalette pal = m_missing->palette();
  pal.setColor(QPalette::Window, Theme::shared().color(Swatch::canvas));
  m_missing->setPalette(pal);
  m_missingText->setText(QString::fromStdString(player.unavailableText()));
  m_missing->setVisible(!player.isAvailable());
  m_missing->raise();
  if (QAccessible::isActive()) {
    // Sends the same capped value that currentValue() reports, and only while assistive technology
    // is listening.
    QAccessibleValueChangeEvent moved(m_timeline, std::min(player.time(), m_detail.effectiveLength()));
    QAccessible::updateAccessibility(&moved);
  }
  m_timeline->update();

  // The hover label floats over whatever is above the bar.
  QWidget* host = window();
  // If the bar has moved to another window, the old label is dropped. Deleting it clears the
  // QPointer, so the next line reads null and a new label is made in the right window.
  if (m_hover && m_hover->parentWidget() != host) delete m_hover;
  auto* hover = static_cast<HoverLabel*>(m_hover.data());
  if (const auto& at = m_detail.timelineHover(); at && m_timeline->width() > 0) {
    if (!hover) m_hover = hover = new HoverLabel(host);
    hover->setText(QString::fromStdString(m_detail.timelineHoverText(*at)));
    const double w = m_timeline->width();
    // The left edge sits 30 pixels before the pointer's time, within the track. On 600 pixels and
    // 100 seconds, second 50 gives 270, second 2 is held at 0 and second 98 at 480.
    const double x = std::clamp(w * *at / m_detail.effectiveLength() - 30, 0.0, std::max(0.0, w - kHoverWidth));
    // Mapped to the window, the label's parent. The point lies 12 pixels above the timeline (8 -
    // 20); x is the label's left edge, and only y is its middle.
    const QPoint centre = m_timeline->mapTo(host, QPoint(int(x), TimelineView::kHeight / 2 - 20));
    hover->move(centre.x(), centre.y() - hover->height() / 2);
    hover->show();
    hover->raise();
  } else if (hover) {
    // Hidden rather than deleted, so the next hover can use it again.
    hover->hide();
  }
}

}  // namespace dorvu::ui::detail
