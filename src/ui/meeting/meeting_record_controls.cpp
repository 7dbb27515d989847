#include "ui/meeting/meeting_record_controls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

#include "ui/kit/widgets.h"

namespace dorvu::ui::record {

namespace {

// Kit labels: inside a button a plain label would draw with the button-text role and stay dark
// in the dark appearance.
QLabel* textLabel(const QString& text, AdaptiveColor color, FontToken font, QWidget* parent) {
  auto* l = new Label(text, color, font, parent);
  l->setAttribute(Qt::WA_TransparentForMouseEvents);
  return l;
}

}  // namespace

MeetingRecordLook MeetingRecordLook::of(bool recording) {
  if (recording)
    return {"Stop Meeting",
            "Stop and write out the meeting",
            "Stop and write out the meeting.",
            "stop.fill",
            0.32,
            Swatch::danger,
            kMeetingSymbolOnFace};
  return {"Record Meeting",
          "Record you and the others in a meeting",
          "Record you and the others in a meeting.",
          "person.2.wave.2.fill",
          0.34,
          Swatch::highlight,
          kMeetingSymbolOnFace};
}

MeetingRoundFace::MeetingRoundFace(bool recording, double diameter, QWidget* parent)
    : QWidget(parent), m_recording(recording), m_diameter(diameter) {
  const int side = int(std::ceil(diameter));
  setFixedSize(side, side);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void MeetingRoundFace::setRecording(bool recording) {
  m_recording = recording;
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
  const QRectF r((width() - m_diameter) / 2, (height() - m_diameter) / 2, m_diameter, m_diameter);
  p.setPen(Qt::NoPen);
  p.setBrush(theme.color(look.circle, 0.85));
  p.drawEllipse(r);
  QFont f = theme.font(FontToken{symbolSize(), FontWeight::Semibold});
  f.setPixelSize(std::max(1, int(std::lround(symbolSize()))));
  p.setFont(f);
  p.setPen(theme.color(look.symbolColour));
  p.drawText(r, Qt::AlignCenter, symbolGlyph(look.symbol));
}

MeetingRoundButton::MeetingRoundButton(bool recording, double diameter, std::function<void()> onTap, QWidget* parent)
    : QAbstractButton(parent), m_face(new MeetingRoundFace(recording, diameter, this)) {
  setCursor(Qt::PointingHandCursor);
  connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] {
    if (onTap) onTap();
  });
  setRecording(recording);
}

void MeetingRoundButton::setRecording(bool recording) {
  m_face->setRecording(recording);
  const auto look = MeetingRecordLook::of(recording);
  setToolTip(QString::fromStdString(look.help));
  setAccessibleName(QString::fromStdString(look.title));
}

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

int MeetingStartRow::heightForWidth(int width) const { return layout()->heightForWidth(width); }

LabeledStartButton::LabeledStartButton(const QString& label, QWidget* button, QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  button->setParent(this);
  column->addWidget(button, 0, Qt::AlignHCenter);
  auto* caption = textLabel(label, Swatch::inkSecondary, Typeface::digits12, this);
  caption->setAccessibleName(QString());
  caption->setAttribute(Qt::WA_TransparentForMouseEvents);
  caption->setFocusPolicy(Qt::NoFocus);
  column->addWidget(caption, 0, Qt::AlignHCenter);
}

}  // namespace dorvu::ui::record
