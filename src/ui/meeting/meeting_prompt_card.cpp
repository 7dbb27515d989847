#include "ui/meeting/meeting_prompt_card.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QAbstractButton>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>

#include "ui/interface.h"
#include "ui/kit/theme.h"
#include "ui/kit/tokens.h"
#include "ui/kit/widgets.h"
#include "ui/pill/mark.h"
#include "ui/transcript/transcript_widgets.h"
#include "ui/kit/interface_text.h"

namespace dorvu::ui {

namespace {

QLabel* label(const std::string& text, const FontToken& font, const AdaptiveColor& color, QWidget* parent) {
  auto* l = new QLabel(QString::fromStdString(text), parent);
  l->setFont(Theme::shared().font(font));
  QPalette p = l->palette();
  p.setColor(QPalette::WindowText, Theme::shared().color(color));
  l->setPalette(p);
  return l;
}

// A compact answer of the kit: filled accent for the first, outlined for the second. The card
// never takes the focus, so neither does a button on it.
KitButton* button(const std::string& text, bool primary, QWidget* parent) {
  auto* b = new KitButton(QString::fromStdString(text), primary ? KitButton::Kind::Primary : KitButton::Kind::Secondary,
                          true, parent);
  b->setFocusPolicy(Qt::NoFocus);
  return b;
}

// The card's icon: an accent-coloured sign for the problem and end prompts.
class Icon final : public QWidget {
 public:
  Icon(std::string symbol, QWidget* parent) : QWidget(parent), m_symbol(std::move(symbol)) { setFixedSize(34, 34); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor accent = Theme::shared().color(Swatch::clay);
    p.setPen(QPen(accent, 2));
    p.setBrush(Qt::NoBrush);
    if (m_symbol == "stop.circle") {
      p.drawEllipse(QRectF(7, 7, 20, 20));
      p.setPen(Qt::NoPen);
      p.setBrush(accent);
      p.drawRoundedRect(QRectF(13, 13, 8, 8), 1.5, 1.5);
    } else if (m_symbol == "speaker.slash") {
      p.setPen(Qt::NoPen);
      p.setBrush(accent);
      const QPointF body[] = {{8, 14}, {12, 14}, {18, 9}, {18, 25}, {12, 20}, {8, 20}};
      p.drawPolygon(body, 6);
      p.setPen(QPen(accent, 2, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(7, 7), QPointF(27, 27));
    } else {
      const QPointF triangle[] = {{17, 7}, {28, 26}, {6, 26}};
      p.setPen(QPen(accent, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.drawPolygon(triangle, 3);
      p.drawLine(QPointF(17, 13), QPointF(17, 19));
      p.drawPoint(QPointF(17, 23));
    }
  }

 private:
  std::string m_symbol;
};

// A prompt without a sign of its own carries the mark at rest, breathing for a moment when it
// comes, and with the user's voice while a dictation is heard.
QWidget* promptIcon(const std::optional<std::string>& symbol, QWidget* parent) {
  if (symbol) return new Icon(*symbol, parent);
  MarkView::Options mark;
  mark.state = MarkState::Rest;
  mark.size = 34;
  mark.holdsStillAtRest = true;
  return new MarkView(mark, parent);
}

}  // namespace

MeetingPromptCard::MeetingPromptCard(const MeetingPromptCardText& text, std::function<void()> primary,
                                     std::function<void()> secondary)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setFixedWidth(kWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(10);

  auto* top = new QHBoxLayout();
  top->setSpacing(10);
  // The sign only stands beside the title: a screen reader passes over it.
  QWidget* icon = promptIcon(text.symbol, this);
  markAsDecoration(icon);
  top->addWidget(icon, 0, Qt::AlignVCenter);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(2);
  texts->addWidget(label(text.title, Typeface::medium16, Swatch::ink, this));
  auto* message = label(text.message, Typeface::regular13, Swatch::inkSecondary, this);
  // Wrapped text gets the height of its lines at the width it will have.
  const int textWidth = kWidth - 2 * 16 - 34 - 10 - 22 - 10;
  message->setWordWrap(true);
  message->setMinimumHeight(message->heightForWidth(textWidth));
  texts->addWidget(message);
  top->addLayout(texts, 1);
  auto* close =
      FlatButton::symbol("xmark", Swatch::inkSecondary, FontToken{10, FontWeight::Semibold}, qi18n("Close"), this);
  close->setFixedSize(22, 22);
  close->setFocusPolicy(Qt::NoFocus);
  // TRANSLATORS: %1 is the prompt's second answer, which the close button does too.
  close->setAccessibleDescription(qi18n("The same as %1", text.secondary));
  top->addWidget(close, 0, Qt::AlignVCenter);
  column->addLayout(top);

  auto* answers = new QHBoxLayout();
  answers->setSpacing(8);
  auto* first = button(text.primary, true, this);
  auto* second = button(text.secondary, false, this);
  answers->addWidget(first);
  answers->addWidget(second);
  answers->addStretch(1);
  column->addLayout(answers);
  if (text.footnote) {
    auto* footnote = label(*text.footnote, Typeface::digits12, Swatch::inkSecondary, this);
    footnote->setWordWrap(true);
    footnote->setMinimumHeight(footnote->heightForWidth(kWidth - 2 * 16));
    column->addWidget(footnote);
  }

  QObject::connect(first, &QAbstractButton::clicked, [primary] {
    if (primary) primary();
  });
  QObject::connect(second, &QAbstractButton::clicked, [secondary] {
    if (secondary) secondary();
  });
  QObject::connect(close, &QAbstractButton::clicked, [secondary] {
    if (secondary) secondary();
  });
  adjustSize();
}

void MeetingPromptCard::place() {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect free = screen->availableGeometry();
  move(free.right() + 1 - width() - 16, free.top() + 12);
}

void MeetingPromptCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 18, 18);
  p.fillPath(shape, Theme::shared().color(Swatch::card));
  p.setPen(QPen(Theme::shared().color(Swatch::hairline), 1));
  p.drawPath(shape);
}

}  // namespace dorvu::ui
