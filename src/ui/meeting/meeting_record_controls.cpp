/*
 * Draws the round meeting control and builds three buttons around that same face: the circle
 * alone, one with a title, and a row with title and subtitle. The recording flag goes from a
 * button's setRecording to its face, and both take their texts, symbol and colours from
 * MeetingRecordLook::of. A click only runs the callback; the look changes when setRecording is
 * called. Each button's constructor ends with that call, once the children it fills exist. A
 * separate wrapper puts a given button above a caption that it paints itself.
 */
#include "ui/meeting/meeting_record_controls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSpacerItem>
#include <QVariantAnimation>
#include <QVBoxLayout>
#include <cmath>

#include "ui/kit/widgets.h"
#include "platform/interface_text.h"

namespace dorvu::ui::record {

namespace {

// Kit labels: inside a button a plain label would draw with the button-text role and stay dark
// in the dark appearance.
constexpr int kCaptionGap = 4;  // between a start button and its caption

QLabel* textLabel(const QString& text, AdaptiveColor color, FontToken font, QWidget* parent) {
  auto* l = new Label(text, color, font, parent);
  // The label lies on top of its button, so mouse events must pass through to the button.
  l->setAttribute(Qt::WA_TransparentForMouseEvents);
  return l;
}

}  // namespace

// Builds the look anew on each call, so nothing here holds on to translated texts. The values are
// given by position and must keep the order of the struct's fields.
MeetingRecordLook MeetingRecordLook::of(bool recording) {
  if (recording)
    return {i18n("Stop Meeting"),
            i18n("Stop and write out the meeting"),
            i18n("Stop and write out the meeting."),
            "stop.fill",
            0.32,
            Swatch::danger,
            kMeetingSymbolOnFace};
  return {i18n("Record Meeting"),
          i18n("Record you and the others in a meeting"),
          i18n("Record you and the others in a meeting."),
          "person.2.wave.2.fill",
          0.34,
          Swatch::highlight,
          kMeetingSymbolOnFace};
}

MeetingRoundFace::MeetingRoundFace(bool recording, double diameter, QWidget* parent)
    : QWidget(parent), m_recording(recording), m_diameter(diameter) {
  // Rounded up so that a fractional diameter fits whole pixels: 28.5 gives a side of 29, and
  // painting centres the circle with 0.25 free on each side.
  const int side = int(std::ceil(diameter));
  setFixedSize(side, side);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

// The size does not depend on the state, so a repaint is enough and no layout has to run.
void MeetingRoundFace::setRecording(bool recording) {
  m_recording = recording;
  update();
}

// The face keeps a plain pointer and reads it in every paint, so the spring must live as long as
// the face uses it. Each animation step asks for a repaint; without that the press would not be
// seen moving. Null leaves the face still.
void MeetingRoundFace::followPress(const PressSpring* press) {
  m_press = press;
  if (press) connect(press->animation(), &QVariantAnimation::valueChanged, this, [this] { update(); });
  update();
}

QSize MeetingRoundFace::sizeHint() const {
  const int side = int(std::ceil(m_diameter));
  return {side, side};
}

void MeetingRoundFace::paintEvent(QPaintEvent*) {
  const auto& theme = Theme::shared();
  const auto look = MeetingRecordLook::of(m_recording);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Applied before any drawing, so circle and symbol move together.
  if (m_press) m_press->apply(p, QRectF(rect()));
  const QRectF r((width() - m_diameter) / 2, (height() - m_diameter) / 2, m_diameter, m_diameter);
  p.setPen(Qt::NoPen);
  p.setBrush(theme.color(look.circle, 0.85));
  p.drawEllipse(r);
  QFont f = theme.font(FontToken{symbolSize(), FontWeight::Semibold});
  // Replaces the size the theme gave the font with one in pixels, keeping its family and weight.
  // Qt rejects a pixel size of 0, hence the lower limit of 1.
  f.setPixelSize(std::max(1, int(std::lround(symbolSize()))));
  p.setFont(f);
  p.setPen(theme.color(look.symbolColour));
  p.drawText(r, Qt::AlignCenter, symbolGlyph(look.symbol));
  // The face is the button's picture, so the button's keyboard ring goes on it.
  if (QWidget* button = parentWidget()) {
    // Drops the press transform, so the ring stays in place while the face moves. The parent is
    // taken to be the button, so a face has to sit directly on the one whose focus it shows.
    p.resetTransform();
    paintKeyboardFocus(p, *button, r, r.width() / 2);
  }
}

MeetingRoundButton::MeetingRoundButton(bool recording, double diameter, std::function<void()> onTap, QWidget* parent)
    : QAbstractButton(parent), m_face(new MeetingRoundFace(recording, diameter, this)), m_press(new PressSpring(this)) {
  setCursor(Qt::PointingHandCursor);
  m_face->followPress(m_press);
  // The clicked signal also comes from the keyboard, so every way of pressing ends in the one
  // callback, which may be empty.
  connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] {
    if (onTap) onTap();
  });
  setRecording(recording);
}

// This button shows no text, so the title becomes its accessible name and the help its tooltip.
void MeetingRoundButton::setRecording(bool recording) {
  m_face->setRecording(recording);
  const auto look = MeetingRecordLook::of(recording);
  setToolTip(QString::fromStdString(look.help));
  setAccessibleName(QString::fromStdString(look.title));
}

// No layout places the face here; it stays at the top left and gives the button its size.
QSize MeetingRoundButton::sizeHint() const { return m_face->sizeHint(); }

MeetingHeaderButton::MeetingHeaderButton(bool recording, std::function<void()> onTap, QWidget* parent)
    : QAbstractButton(parent), m_face(new MeetingRoundFace(recording, 28, this)) {
  setCursor(Qt::PointingHandCursor);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  m_title = textLabel("", Swatch::ink, Typeface::medium13, this);
  row->addWidget(m_face);
  row->addWidget(m_title);
  // Holds the button to its hint, so a wide header does not stretch the clickable area.
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] {
    if (onTap) onTap();
  });
  setRecording(recording);
}

void MeetingHeaderButton::setRecording(bool recording) {
  m_face->setRecording(recording);
  const auto look = MeetingRecordLook::of(recording);
  m_title->setText(QString::fromStdString(look.title));
  setToolTip(QString::fromStdString(look.help));
  setAccessibleName(QString::fromStdString(look.title));
  // The two titles differ in width, and the size hint follows the title, so the surrounding layout
  // has to ask again.
  updateGeometry();
}

QSize MeetingHeaderButton::sizeHint() const { return layout()->sizeHint(); }

MeetingStartRow::MeetingStartRow(bool recording, std::function<void()> onTap, QWidget* parent)
    : QAbstractButton(parent), m_face(new MeetingRoundFace(recording, 44, this)) {
  setCursor(Qt::PointingHandCursor);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(16);
  auto* column = new QVBoxLayout;
  column->setSpacing(2);
  m_title = textLabel("", Swatch::ink, Typeface::medium13, this);
  m_subtitle = textLabel("", Swatch::inkSecondary, Typeface::regular13, this);
  m_subtitle->setWordWrap(true);
  column->addWidget(m_title);
  column->addWidget(m_subtitle);
  row->addWidget(m_face);
  // The texts take all the width that the face and the spacing leave.
  row->addLayout(column, 1);
  connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] {
    if (onTap) onTap();
  });
  setRecording(recording);
}

void MeetingStartRow::setRecording(bool recording) {
  m_face->setRecording(recording);
  const auto look = MeetingRecordLook::of(recording);
  m_title->setText(QString::fromStdString(look.title));
  m_subtitle->setText(QString::fromStdString(look.subtitle));
  setToolTip(QString::fromStdString(look.help));
  setAccessibleName(QString::fromStdString(look.title));
  updateGeometry();
}

QSize MeetingStartRow::sizeHint() const { return layout()->sizeHint(); }

// The subtitle wraps, so the height depends on the width: 300 leaves 300 − 44 − 16 = 240 for the
// texts, and the row is as high as the taller of face and texts.
int MeetingStartRow::heightForWidth(int width) const { return layout()->heightForWidth(width); }

LabeledStartButton::LabeledStartButton(const QString& label, QWidget* button, QWidget* parent)
    : QWidget(parent), m_caption(label) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // Takes ownership: the button is deleted with this widget. It must not be null.
  button->setParent(this);
  column->addWidget(button, 0, Qt::AlignHCenter);
  m_captionSpace = new QSpacerItem(0, 0, QSizePolicy::Fixed, QSizePolicy::Fixed);
  column->addItem(m_captionSpace);
  fitCaptionSpace();
}

// Kept free for the caption painted into it: the gap under the button, then one line at its
// natural size. A layout puts no spacing next to a spacer, so the gap is the spacer's own.
void LabeledStartButton::fitCaptionSpace() {
  const QFontMetricsF metrics(Theme::shared().font(Typeface::digits12));
  // Both measures are rounded up so the caption is not cut: a text 41.2 wide and 14.3 high gets a
  // space of 42 by 4 + 15 = 19.
  m_captionSpace->changeSize(int(std::ceil(metrics.horizontalAdvance(m_caption))),
                             kCaptionGap + int(std::ceil(metrics.height())), QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Changing a spacer's size does not tell its layout, which would go on using the old one.
  layout()->invalidate();
}

void LabeledStartButton::applyTheme() {
  // The theme's font may have changed, so the space is measured again before the repaint.
  fitCaptionSpace();
  update();
}

void LabeledStartButton::paintEvent(QPaintEvent*) {
  const auto& theme = Theme::shared();
  QPainter p(this);
  p.setFont(theme.font(Typeface::digits12));
  p.setPen(theme.color(Swatch::inkSecondary));
  // Follows the place the layout gave the spacer, less the gap at the top. The font must be the
  // one fitCaptionSpace measured with, or the caption no longer fits.
  p.drawText(m_captionSpace->geometry().adjusted(0, kCaptionGap, 0, 0), Qt::AlignCenter | Qt::TextSingleLine,
             m_caption);
}

}  // namespace dorvu::ui::record
