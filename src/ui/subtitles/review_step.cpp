/*
 * Builds the page where subtitles are checked against the film: the picture with the subtitle over
 * it, the position bar, a correction field and a list of places to look at. The clock leads: each
 * time it publishes runs timeChanged, which copies it into m_state, moves the field to the cue of
 * the moment and calls refresh. refresh gets the content from reviewStepContent and writes it into
 * the widgets, so handlers change m_model or m_state first and refresh afterwards. While
 * m_state.typing is set, the field stays on its cue though the film runs on.
 */
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "storage/transcript_exporter.h"
#include "ui/kit/layout_clearing.h"
#include "ui/kit/widgets.h"
#include "ui/subtitles/flow_pieces.h"
#include "ui/subtitles/subtitle_flow_steps.h"
#include "ui/kit/interface_text.h"

namespace dorvu::ui::subtitles {

namespace {

// The card of review places: 300 wide where there is room, less only when the wizard is narrow.
class PlacesCard : public Surface {
 public:
  using Surface::Surface;
  QSize sizeHint() const override { return {300, Surface::sizeHint().height()}; }
};

// A review place in the list: its time and text, on an accent plate while it is open.
class PlaceButton : public QAbstractButton {
 public:
  PlaceButton(const PlaceRow& row, QWidget* parent) : QAbstractButton(parent), m_row(row) {
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(qs(row.time + " " + row.text));
    setAccessibleDescription(qi18n("Plays the film from there"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  }
  QSize sizeHint() const override {
    // Before it is laid out the row takes the width of the card's list (300 less its padding).
    return {260, heightFor(width() > 100 ? width() : 268)};
  }
  // The wrapped text makes the height depend on the width, so the layout has to ask again once it
  // knows the row's width.
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return heightFor(width); }

 protected:
  void paintEvent(QPaintEvent*) override {
    const auto& theme = Theme::shared();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (m_row.selected) {
      QPainterPath plate;
      plate.addRoundedRect(QRectF(rect()), 6, 6);
      p.fillPath(plate, theme.color(FlowColor::accent, 0.14));
    }
    p.setFont(theme.font(FlowFont::detailDigits));
    p.setPen(theme.color(FlowColor::secondaryText));
    const QRect timeRect(8, 5, timeWidth(), height() - 10);
    p.drawText(timeRect, Qt::AlignLeft | Qt::AlignTop, qs(m_row.time));
    p.setFont(theme.font(FlowFont::bodyRegular));
    p.setPen(theme.color(FlowColor::primaryText));
    // In a row 268 wide with a time 40 wide the text gets 205, one more than heightFor measures
    // with, so its lines break no earlier than measured.
    p.drawText(QRect(timeRect.right() + 8, 4, width() - timeRect.right() - 16, height() - 8),
               Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, qs(m_row.text));
    paintKeyboardFocus(p, *this, QRectF(rect()), 6);
  }

 private:
  // The text wraps onto at most two lines beside the time.
  int heightFor(int rowWidth) const {
    // With a line spacing of 18, a text measured at 54 is cut to 36 and the row becomes 46 high;
    // paintEvent takes 8 of that as the text's margin.
    QFontMetrics body(Theme::shared().font(FlowFont::bodyRegular));
    const int textWidth = std::max(60, rowWidth - 16 - timeWidth() - 8);
    const QRect r = body.boundingRect(QRect(0, 0, textWidth, body.lineSpacing() * 2), Qt::TextWordWrap, qs(m_row.text));
    return std::min(r.height(), body.lineSpacing() * 2) + 10;
  }
  int timeWidth() const {
    // The column is as wide as 00:00 whatever the row's own time, so the texts of the list start
    // at the same x.
    return QFontMetrics(Theme::shared().font(FlowFont::detailDigits)).horizontalAdvance(QStringLiteral("00:00"));
  }
  PlaceRow m_row;
};

}  // namespace

PlayerBox::PlayerBox(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("player"));
  setAccessibleName(qi18n("The film with the subtitles"));
  // The height is 280 * 9 / 16 = 157.5 rounded up, so the smallest box still holds a whole 16:9
  // frame.
  setMinimumSize(280, 158);
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void PlayerBox::setPicture(const QImage& image) {
  m_picture = image;
  update();
}

void PlayerBox::setOverlay(const std::optional<std::string>& text) {
  // The step hands over the overlay at each refresh; an equal text stops here, without a repaint
  // or a new description for screen readers.
  if (text == m_overlay) return;
  m_overlay = text;
  std::string flat = text.value_or("");
  std::replace(flat.begin(), flat.end(), '\n', ' ');
  // TRANSLATORS: %1 is the subtitle on screen.
  setAccessibleDescription(text ? qi18n("Subtitle: %1", flat) : QString());
  update();
}

void PlayerBox::paintEvent(QPaintEvent*) {
  const auto& theme = Theme::shared();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  // The 16:9 box, fitted and centred, on black with rounded corners.
  QSizeF box(width(), width() * 9.0 / 16);
  // A flat widget limits the box by its height. At 640 by 300 the full width would need 360, so
  // the box becomes about 533 by 300 with 53 free on each side.
  if (box.height() > height()) box = QSizeF(height() * 16.0 / 9, height());
  const QRectF frame((width() - box.width()) / 2, (height() - box.height()) / 2, box.width(), box.height());
  QPainterPath clip;
  clip.addRoundedRect(frame, 12, 12);
  p.setClipPath(clip);
  p.fillRect(frame, theme.color(FlowColor::filmBlack));
  if (!m_picture.isNull()) {
    // The film keeps its own shape: a 4:3 picture in a 640 by 360 box is drawn 480 by 360, and the
    // black shows 80 wide on each side.
    QSizeF picture = m_picture.size();
    picture.scale(frame.size(), Qt::KeepAspectRatio);
    const QRectF target(frame.center().x() - picture.width() / 2, frame.center().y() - picture.height() / 2,
                        picture.width(), picture.height());
    p.drawImage(target, m_picture);
  }
  if (!m_overlay) return;
  QFont font = theme.font(FlowFont::overlay17);
  p.setFont(font);
  QFontMetricsF metrics(font);
  const QString text = qs(*m_overlay);
  // The text wraps at the frame's width less 60. In a frame 640 wide that is 580, and a full line
  // makes the plate 600 wide with its 10 of padding on each side. The plate ends 44 above the
  // frame's lower edge.
  const QRectF measured =
      metrics.boundingRect(QRectF(0, 0, frame.width() - 60, 1000), Qt::AlignCenter | Qt::TextWordWrap, text);
  const QRectF plate(frame.center().x() - measured.width() / 2 - 10, frame.bottom() - 44 - measured.height() - 8,
                     measured.width() + 20, measured.height() + 8);
  QPainterPath back;
  back.addRoundedRect(plate, 4, 4);
  p.fillPath(back, theme.color(FlowColor::filmBlack, 0.45));
  const QRectF textRect = plate.adjusted(10, 4, -10, -4);
  p.setPen(theme.color(FlowColor::filmBlack, 0.9));
  // The dark copy goes first, 1.5 lower, so that the light text lies over its own shadow and
  // stands out on a bright picture.
  p.drawText(textRect.translated(0, 1.5), Qt::AlignCenter | Qt::TextWordWrap, text);
  p.setPen(theme.color(FlowColor::overText));
  p.drawText(textRect, Qt::AlignCenter | Qt::TextWordWrap, text);
}

PlayerControls::PlayerControls(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("player-controls"));
  // Tab reaches the bar but a click does not focus it, so seeking with the mouse leaves the
  // keyboard in the correction field.
  setFocusPolicy(Qt::TabFocus);
  setAccessibleName(qi18n("Position in the film"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(32);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  auto* play = new KitButton(symbolGlyph("play.fill"), KitButton::Kind::Secondary, true, this);
  play->setObjectName(QStringLiteral("play"));
  play->setAccessibleName(qi18nc("Button: play the sound", "Play"));
  connect(play, &QAbstractButton::clicked, this, [this] {
    if (onPlayPause) onPlayPause();
  });
  m_play = play;
  row->addWidget(play, 0, Qt::AlignVCenter);
  row->addStretch(1);
}

void PlayerControls::set(double time, double duration, bool playing) {
  if (playing != m_playing) {
    m_play->setText(symbolGlyph(playing ? "pause.fill" : "play.fill"));
    m_play->setAccessibleName(playing ? qi18n("Pause") : qi18nc("Button: play the sound", "Play"));
  }
  m_time = time;
  m_duration = duration;
  m_playing = playing;
  // TRANSLATORS: %1 is the time in the film, %2 its length.
  setAccessibleDescription(
      qi18nc("Position in the film", "%1 of %2", TranscriptExporter::clock(time), TranscriptExporter::clock(duration)));
  update();
}

QRect PlayerControls::track() const {
  const QFontMetrics digits(Theme::shared().font(FlowFont::detailDigits));
  // The room for the times is measured on a fixed pattern, not on the present text, so the track
  // keeps its length as the time counts up.
  const int timeWidth = digits.horizontalAdvance(QStringLiteral("00:00 / 00:00")) + 12;
  const int left = m_play->geometry().right() + 12;
  // In a bar 600 wide, with the button ending at 31 and 112 kept for the times, the track starts
  // at 43 and is 445 wide. A bar too narrow gives width 0, which timeAt checks before it divides.
  return {left, height() / 2 - 2, std::max(0, width() - left - timeWidth), 4};
}

double PlayerControls::timeAt(int x) const {
  const QRect t = track();
  if (t.width() <= 0 || m_duration <= 0) return 0;
  // Left of the track gives 0 and past its end the full length; halfway along a film of 90 seconds
  // gives 45.
  return std::clamp(double(x - t.left()) / t.width(), 0.0, 1.0) * m_duration;
}

void PlayerControls::paintEvent(QPaintEvent*) {
  const auto& theme = Theme::shared();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRect t = track();
  QPainterPath groove;
  groove.addRoundedRect(QRectF(t), 2, 2);
  p.fillPath(groove, theme.color(FlowColor::hairline));
  const double done = m_duration > 0 ? std::clamp(m_time / m_duration, 0.0, 1.0) : 0;
  QPainterPath played;
  played.addRoundedRect(QRectF(t.left(), t.top(), t.width() * done, t.height()), 2, 2);
  p.fillPath(played, theme.color(FlowColor::accent));
  p.setPen(Qt::NoPen);
  p.setBrush(theme.color(FlowColor::accent));
  p.drawEllipse(QPointF(t.left() + t.width() * done, t.center().y() + 0.5), 6, 6);
  if (hasFocus()) {
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(theme.color(FlowColor::accent, 0.5), 2));
    p.drawEllipse(QPointF(t.left() + t.width() * done, t.center().y() + 0.5), 9, 9);
  }
  p.setFont(theme.font(FlowFont::detailDigits));
  p.setPen(theme.color(FlowColor::secondaryText));
  p.drawText(QRect(t.right() + 12, 0, width() - t.right() - 12, height()), Qt::AlignRight | Qt::AlignVCenter,
             qs(TranscriptExporter::clock(m_time) + " / " + TranscriptExporter::clock(m_duration)));
}

void PlayerControls::mousePressEvent(QMouseEvent* e) {
  // The bar answers a little above and below its thin line.
  if (!track().adjusted(-8, -12, 8, 12).contains(e->position().toPoint())) return QWidget::mousePressEvent(e);
  if (onSeek) onSeek(timeAt(e->position().toPoint().x()));
}

void PlayerControls::mouseMoveEvent(QMouseEvent* e) {
  // A drag is not tested against the track, since timeAt clamps it: pulling past either end holds
  // the film's start or end.
  if (!(e->buttons() & Qt::LeftButton)) return;
  if (onSeek) onSeek(timeAt(e->position().toPoint().x()));
}

void PlayerControls::keyPressEvent(QKeyEvent* e) {
  // The arrows move five seconds, as film players do.
  const double step = e->key() == Qt::Key_Left ? -5 : e->key() == Qt::Key_Right ? 5 : 0;
  if (step == 0 || !onSeek) return QWidget::keyPressEvent(e);
  // From 3 seconds, Left goes to 0 and not to -2. The inner max keeps the upper bound from falling
  // below the lower one, which std::clamp requires.
  onSeek(std::clamp(m_time + step, 0.0, std::max(0.0, m_duration)));
}

// Builds the widgets once and leaves their contents to refresh. The options bring the starting
// language, the open place and the player factory, but no player is made before the step is first
// shown.
SubtitleFlowReviewStep::SubtitleFlowReviewStep(SubtitleFlowModel& model, Options options, QWidget* parent)
    : FlowStep(model, parent), m_options(std::move(options)), m_clock(m_options.player) {
  setObjectName(QStringLiteral("subtitle-review-step"));
  m_state.language = m_options.language;
  m_state.selectedPlace = m_options.place;
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(24, 24, 24, 24);
  row->setSpacing(24);

  auto* left = new QWidget(this);
  m_left = new QVBoxLayout(left);
  m_left->setContentsMargins(0, 0, 0, 0);
  m_left->setSpacing(16);
  m_player = new PlayerBox(left);
  if (m_options.still) m_player->setPicture(*m_options.still);
  m_left->addWidget(m_player);
  m_controls = new PlayerControls(left);
  m_controls->hide();  // until there is a player to drive
  m_controls->onPlayPause = [this] {
    ReviewPlayer* player = m_clock.player();
    if (!player) return;
    if (player->playing()) {
      player->pause();
    } else {
      player->play();
    }
    // Playing or pausing need not move the position, and MediaReviewPlayer tells its observers
    // nothing while the position stays the same, so the button is brought up to date here.
    showControls();
  };
  m_controls->onSeek = [this](double seconds) {
    ReviewPlayer* player = m_clock.player();
    if (!player) return;
    player->seek(seconds);
    // The clock moves at once and does not wait for the player: while the film is opening,
    // MediaReviewPlayer only notes the seek and reports nothing until it is loaded.
    m_clock.setTime(seconds);
  };
  m_left->addWidget(m_controls);

  m_pickerRow = new QWidget(left);
  auto* pickerLayout = new QHBoxLayout(m_pickerRow);
  pickerLayout->setContentsMargins(0, 0, 0, 0);
  pickerLayout->setSpacing(8);
  pickerLayout->addWidget(
      new Label(qi18n("Subtitles shown"), FlowColor::secondaryText, FlowFont::bodyRegular, m_pickerRow));
  m_left->addWidget(m_pickerRow);

  auto* stack = new QVBoxLayout;
  stack->setSpacing(4);
  auto* which = new QHBoxLayout;
  which->setSpacing(8);
  m_which = new Label({}, FlowColor::secondaryText, FlowFont::detailDigits, left);
  m_which->setObjectName(QStringLiteral("which-subtitle"));
  which->addWidget(m_which);
  which->addStretch(1);
  m_ownFile = new Label({}, FlowColor::secondaryText, FlowFont::detailDigits, left);
  which->addWidget(m_ownFile);
  m_ownButton = new KitButton({}, KitButton::Kind::Secondary, true, left);
  m_ownButton->setObjectName(QStringLiteral("own-subtitles"));
  connect(m_ownButton, &QAbstractButton::clicked, this, [this] {
    const std::string language = shownLanguage(m_model, m_state.language);
    if (m_model.ownSubtitles.count(language)) {
      m_model.removeOwnSubtitles(language);
    } else {
      m_model.chooseOwnSubtitles(language);
    }
    // The index counts in a cue list that may just have been exchanged, so a later save must not
    // use it.
    m_state.editingIndex.reset();
    refresh();
  });
  which->addWidget(m_ownButton);
  stack->addLayout(which);

  auto* correction = new QHBoxLayout;
  correction->setSpacing(8);
  m_field = new FlowField(left);
  m_field->setObjectName(QStringLiteral("correction"));
  m_field->setPlaceholderText(qi18n("The subtitle on screen"));
  m_field->setAccessibleName(qi18n("Correct the subtitle on screen"));
  m_field->onReturn = [this] { saveEdit(); };
  // textEdited comes from the user's own typing and not from setText, so the texts that refresh
  // and cueChanged write do not set typing.
  connect(m_field, &QLineEdit::textEdited, this, [this](const QString& t) {
    m_state.editing = t.toStdString();
    m_state.typing = true;
    refresh();
  });
  // Going into the field holds it on the subtitle to correct while the film plays on.
  m_field->onFocusIn = [this](Qt::FocusReason) {
    if (!m_state.editingIndex || m_state.typing) return;
    m_state.typing = true;
    refresh();
  };
  // Leaving it lets it follow the film again from the next subtitle on, unless it holds a correction not saved yet: a
  // click on a button here takes the focus, and the next subtitle would write over the words.
  m_field->onFocusOut = [this](Qt::FocusReason why) {
    // Changing to another window or opening a menu does not count as leaving the field, so the
    // hold on the cue stays for when the focus returns.
    if (!m_state.typing || why == Qt::ActiveWindowFocusReason || why == Qt::PopupFocusReason) return;
    const auto cues = m_model.cues(shownLanguage(m_model, m_state.language));
    // With no index, or one past the end of the present cues, there is no subtitle to compare
    // with, so the hold is dropped as well.
    const bool unchanged = !m_state.editingIndex || *m_state.editingIndex >= cues.size() ||
                           m_state.editing == joinedLines(cues[*m_state.editingIndex]);
    if (!unchanged) return;
    m_state.typing = false;
    refresh();
  };
  correction->addWidget(m_field, 1);
  m_fix = new KitButton(qi18nc("Button: correct the subtitle", "Fix"), KitButton::Kind::Secondary, true, left);
  m_fix->setObjectName(QStringLiteral("fix"));
  connect(m_fix, &QAbstractButton::clicked, this, [this] { saveEdit(); });
  correction->addWidget(m_fix);
  stack->addLayout(correction);
  stack->addWidget(new Label(qi18n("Type while the film plays; Return saves. Times stay as they are."),
                             FlowColor::tertiaryText, FlowFont::detailDigits, left));
  m_fileNote = wrapping({}, FlowColor::secondaryText, FlowFont::detailDigits, left);
  stack->addWidget(m_fileNote);
  m_left->addLayout(stack);
  m_left->addStretch(1);
  row->addWidget(left, 1);

  auto* card = new PlacesCard(this);
  card->setObjectName(QStringLiteral("review-places"));
  // The places give way first when the wizard is narrow; the film keeps the most room.
  card->setMinimumWidth(220);
  card->setMaximumWidth(300);
  auto* cardColumn = new QVBoxLayout(card);
  cardColumn->setContentsMargins(16, 16, 16, 16);
  cardColumn->setSpacing(8);
  m_count = new Label({}, FlowColor::primaryText, FlowFont::headlineMedium, card);
  m_count->setObjectName(QStringLiteral("place-count"));
  cardColumn->addWidget(m_count);
  m_placesHint = wrapping({}, FlowColor::secondaryText, FlowFont::detailDigits, card);
  cardColumn->addWidget(m_placesHint);
  auto* scroll = new QScrollArea(card);
  // The list takes the width of the viewport, so its rows wrap anew when the card gets narrower;
  // there is no sideways scrolling to reach text beyond the edge.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  makeQuietScrollArea(scroll);
  auto* list = new QWidget(scroll);
  list->setAutoFillBackground(false);
  m_places = new QVBoxLayout(list);
  m_places->setContentsMargins(0, 0, 0, 0);
  m_places->setSpacing(2);
  scroll->setWidget(list);
  // setWidget switches the fill on, so it is switched off again here for the card's surface to
  // show through.
  list->setAutoFillBackground(false);
  cardColumn->addWidget(scroll, 1);
  row->addWidget(card);

  // Set once the widgets exist, since a published time ends in refresh, which writes to nearly all
  // of them.
  m_clock.onTime = [this] { timeChanged(); };
  m_clock.onFrame = [this](const QImage& image) { m_player->setPicture(image); };
  refresh();
}

// The clock is silenced first: a time or picture arriving while the members are destroyed would
// otherwise reach a step that is half gone.
SubtitleFlowReviewStep::~SubtitleFlowReviewStep() {
  m_clock.onTime = nullptr;
  m_clock.onFrame = nullptr;
}

void SubtitleFlowReviewStep::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // Only the first showing opens the clock; on coming back, the player is still where hideEvent
  // paused it. With a still picture no player is made, yet the time is set and the subtitle of
  // that moment drawn.
  if (!m_opened) {
    m_opened = true;
    m_clock.open(m_model.filmForFolder(), m_options.still.has_value(), m_options.startAt);
    showControls();
  }
}

void SubtitleFlowReviewStep::hideEvent(QHideEvent* e) {
  QWidget::hideEvent(e);
  if (m_clock.player()) m_clock.player()->pause();
}

void SubtitleFlowReviewStep::showControls() {
  ReviewPlayer* player = m_clock.player();
  m_controls->setVisible(player != nullptr);
  if (!player) return;
  // The player says 0 until the film is open, so the model's length stands in; with neither, the
  // bar gets 0 and draws no progress.
  const double duration = player->duration() > 0 ? player->duration() : m_model.duration.value_or(0);
  m_controls->set(m_clock.time(), duration, player->playing());
}

// Runs for each time the clock publishes. The cue is compared with the last one, so the field is
// moved only when the subtitle changes and not at every tick. Going from a cue into a gap is a
// change too.
void SubtitleFlowReviewStep::timeChanged() {
  m_state.time = m_clock.time();
  showControls();
  const auto cues = m_model.cues(shownLanguage(m_model, m_state.language));
  const auto now = cueOnScreen(cues, m_state.time);
  if (m_lastCue && *m_lastCue != now) cueChanged(now);
  m_lastCue = now;
  refresh();
}

// Moves the field to another cue, or empties it when there is none. While typing is set it does
// nothing: if the film goes from cue 4 to cue 5 during a correction, the index stays 4 and the
// words are saved to cue 4.
void SubtitleFlowReviewStep::cueChanged(std::optional<size_t> now) {
  if (now == m_state.editingIndex || m_state.typing) return;
  m_state.editingIndex = now;
  const auto cues = m_model.cues(shownLanguage(m_model, m_state.language));
  m_state.editing = now && *now < cues.size() ? joinedLines(cues[*now]) : std::string();
  m_field->setText(qs(m_state.editing));
}

void SubtitleFlowReviewStep::saveEdit() {
  if (!m_state.editingIndex) return;
  m_model.editCue(shownLanguage(m_model, m_state.language), *m_state.editingIndex, m_state.editing);
  // typing is cleared before the focus goes, so onFocusOut returns at once and does not refresh on
  // its own. The index stays on the saved cue until cueChanged next moves it.
  m_state.typing = false;
  m_field->clearFocus();
  refresh();
}

void SubtitleFlowReviewStep::playPlace(size_t position) {
  const auto places = m_model.reviewPlaces();
  // The position comes from a button made for an earlier list, so it may lie past the end by now.
  if (position >= places.size()) return;
  const ReviewPlace& place = places[position];
  m_state.selectedPlace = position;
  // The language is set before the clock moves, because setTime runs timeChanged at once and that
  // looks up the cues of the shown language. Other kinds of place leave the language as it is.
  if (const auto* t = std::get_if<ReviewPlace::Translation>(&place.kind)) m_state.language = t->language;
  if (const auto* r = std::get_if<ReviewPlace::Readability>(&place.kind)) m_state.language = r->language;
  const double from = playFrom(place);
  m_clock.setTime(from);
  if (auto* player = m_clock.player()) {
    player->seek(from);
    player->play();
  }
  refresh();
}

void SubtitleFlowReviewStep::rebuildPlaces(const ReviewStepContent& c) {
  // Time, text, selection and the number of actions make up the key: an open row at 00:12 with the
  // text Hi and two actions gives 00:12|Hi|*2. Opening another row moves the star and so changes
  // the key.
  std::string key;
  for (const auto& row : c.places) {
    key += row.time + "|" + row.text + (row.selected ? "|*" : "|") + std::to_string(row.actions.size()) + "\n";
  }
  // The clock redraws the step many times a second; the list is made again only when it changed,
  // so that a click on a row is never lost to a redraw.
  if (key == m_placesKey && m_places->count() > 0) return;
  // An empty list has an empty key, yet its first build gets here because the layout holds no
  // item; afterwards the closing stretch counts as one.
  m_placesKey = key;
  clearLayout(m_places);
  QWidget* list = m_places->parentWidget();
  const auto places = m_model.reviewPlaces();
  for (size_t i = 0; i < c.places.size(); ++i) {
    const PlaceRow& row = c.places[i];
    auto* button = new PlaceButton(row, list);
    button->setObjectName(qs("place-" + std::to_string(i)));
    connect(button, &QAbstractButton::clicked, this, [this, i] { playPlace(i); });
    m_places->addWidget(button);
    if (!row.selected || i >= places.size()) continue;
    auto* actions = new QWidget(list);
    auto* layout = new QHBoxLayout(actions);
    layout->setContentsMargins(8, 4, 0, 8);
    layout->setSpacing(8);
    // places ends with this function, so each handler carries its own copy of the place and does
    // not depend on positions that may shift before the click.
    const ReviewPlace place = places[i];
    for (const auto& a : row.actions) {
      auto* b =
          new KitButton(qs(a.title), a.primary ? KitButton::Kind::Primary : KitButton::Kind::Secondary, true, actions);
      b->setToolTip(qs(a.help));
      connect(b, &QAbstractButton::clicked, this, [this, a, place] {
        // The selection is a position; once this place is gone the same number could mean its
        // neighbour, so no row stays open.
        m_state.selectedPlace.reset();
        switch (a.kind) {
          case PlaceAction::Kind::Keep: m_model.keep(place); break;
          case PlaceAction::Kind::Remove: m_model.remove(place); break;
          case PlaceAction::Kind::Lengthen: {
            // std::get throws for any other kind of place, so Lengthen may be offered for
            // readability places alone.
            const auto& r = std::get<ReviewPlace::Readability>(place.kind);
            m_model.extendCue(r.language, r.line);
            break;
          }
        }
        refresh();
      });
      layout->addWidget(b);
    }
    layout->addStretch(1);
    m_places->addWidget(actions);
  }
  // Takes the space left over, so a short list stays at the top.
  m_places->addStretch(1);
}

void SubtitleFlowReviewStep::refresh() {
  const ReviewStepContent c = reviewStepContent(m_model, m_state);
  m_player->setOverlay(c.overlay);
  if (!m_lastCue) {
    // The value at first display is no change, but the field and its label start on the cue
    // drawn on the frame: "No subtitle at this moment" under a subtitle said the opposite.
    m_lastCue = c.cueOnScreen;
    if (c.cueOnScreen && !m_state.editingIndex && !m_state.typing) {
      // cueChanged alters the state that c was made from, so the page is worked out again. The
      // second pass finds m_lastCue set and does not come back here.
      cueChanged(c.cueOnScreen);
      return refresh();
    }
  }
  // The language picker, only for two or more languages.
  if (c.languages != m_pickerCodes) {
    m_pickerCodes = c.languages;
    if (m_picker) {
      // refresh also runs from this strip's own callback, where deleting it at once would pull it
      // away in the middle of the call. Until the event loop deletes it, it is hidden beside its
      // successor.
      m_picker->hide();
      m_picker->deleteLater();
      m_picker = nullptr;
    }
    if (c.languages.size() >= 2) {
      QStringList titles;
      for (const auto& t : c.languageTitles) titles << qs(t);
      m_picker = new TabStrip(
          titles, 0,
          [this](int index) {
            // The index is looked up in the codes of the moment and not in a captured copy, hence
            // the check of its range.
            if (index >= 0 && static_cast<size_t>(index) < m_pickerCodes.size())
              m_state.language = m_pickerCodes[index];
            refresh();
          },
          m_pickerRow);
      m_picker->setObjectName(QStringLiteral("language-picker"));
      m_picker->setAccessibleName(qi18n("Subtitles shown"));
      static_cast<QHBoxLayout*>(m_pickerRow->layout())->addWidget(m_picker);
      static_cast<QHBoxLayout*>(m_pickerRow->layout())->addStretch(1);
    }
  }
  m_pickerRow->setVisible(c.languages.size() >= 2);
  if (m_picker) {
    const auto at = std::find(m_pickerCodes.begin(), m_pickerCodes.end(), c.shownLanguage);
    // A new strip is made with tab 0 selected, so the shown language is set here; this also
    // follows a language that playPlace has changed.
    if (at != m_pickerCodes.end()) m_picker->setSelected(static_cast<int>(at - m_pickerCodes.begin()));
  }
  m_which->setText(qs(c.whichSubtitle));
  m_ownFile->setVisible(c.ownFile.has_value());
  if (c.ownFile) {
    m_ownFile->setText(qs(*c.ownFile));
    m_ownFile->setToolTip(qs(c.ownHelp));
  }
  m_ownButton->setText(qs(c.ownButton));
  m_ownButton->setToolTip(qs(c.ownButtonHelp));
  m_ownButton->updateGeometry();
  m_field->setEnabled(c.fieldEnabled);
  // setText moves the cursor to the end, so writing an equal text at every tick would disturb
  // someone correcting the middle of a line.
  if (m_field->text().toStdString() != m_state.editing) m_field->setText(qs(m_state.editing));
  m_fix->setEnabled(c.fixEnabled);
  m_fileNote->setVisible(c.fileNote.has_value());
  m_fileNote->setText(qs(c.fileNote.value_or("")));
  retire(m_problem);
  if (c.problem) {
    m_problem = new ProblemBanner(qs(*c.problem), m_left->parentWidget());
    // The column's last item is the stretch, so count - 1 puts the banner just above it and below
    // the file note: with five items it goes in at 4.
    m_left->insertWidget(m_left->count() - 1, m_problem);
  }
  m_count->setText(qs(c.count));
  m_placesHint->setText(qs(c.placesHint));
  rebuildPlaces(c);
}

}  // namespace dorvu::ui::subtitles
