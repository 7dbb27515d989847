/*
 * Builds and paints the Home page's record button, menu chip and cards. The cards fill their
 * layouts in the constructor from the values handed in and report clicks through the owner's
 * callbacks, without changing their own state on a click. The record button runs a looping pulse
 * that starts when it is shown and stops when it is hidden. The recent dictations can refill in
 * place: old rows are dropped and new ones made from the stored entries and the expanded and
 * hovered ids.
 */
#include "ui/home/home_cards.h"

#include <qrencode.h>

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <cmath>
#include <memory>

#include "ui/home/history_row.h"
#include "ui/home/home_widgets.h"
#include "ui/kit/interface_text.h"
#include "ui/kit/components.h"
#include "ui/kit/key_caps.h"
#include "ui/kit/motion.h"
#include "ui/kit/turn_animation.h"
#include "ui/kit/widgets.h"
#include "ui/modes/mode_widgets.h"

namespace dorvu::ui {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The ring ends at this multiple of the disc, and the button's fixed size is derived from it: a
// disc of 44 gives 81.4, cut to 81, plus Space::xs. A larger value therefore makes the button take
// more room in its layout.
constexpr double kPulseScale = 1.85;
constexpr int kPulseMs = 1400;

// A plain symbol button: the dismiss crosses and the fold's chevron.
class SymbolButton : public QAbstractButton {
 public:
  // The button has no text, so the label is what a screen reader speaks; a tooltip is left to the
  // caller to set.
  SymbolButton(std::string_view symbol, AdaptiveColor color, FontToken font, const QString& label, QWidget* parent)
      : QAbstractButton(parent), m_symbol(symbol), m_color(color), m_font(font) {
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(Size::iconButton, Size::iconButton);
  }
  void setRotation(double degrees) {
    m_rotation = degrees;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(Theme::shared().font(m_font));
    painter.setPen(Theme::shared().color(m_color, isDown() ? 0.6 : 1));
    // With the origin moved to the centre, the glyph turns about its own middle; the text
    // rectangle therefore starts at minus half the width and height.
    painter.translate(width() / 2.0, height() / 2.0);
    painter.rotate(m_rotation);
    painter.drawText(QRectF(-width() / 2.0, -height() / 2.0, width(), height()), Qt::AlignCenter,
                     symbolGlyph(m_symbol));
    // Without the reset the focus frame would be shifted and turned along with the glyph.
    painter.resetTransform();
    paintKeyboardFocus(painter, *this, QRectF(rect()), Radius::button);
  }

 private:
  std::string m_symbol;
  AdaptiveColor m_color;
  FontToken m_font;
  double m_rotation = 0;
};

// The code on its paper, drawn without smoothing so that the modules stay sharp.
class QrCodeView : public QWidget {
 public:
  // The widget is larger than the code by Space::s on each side, which leaves a margin of paper
  // around the modules. paintEvent() relies on the same margin for the image's position.
  QrCodeView(QImage code, QWidget* parent) : QWidget(parent), m_code(std::move(code)) {
    setFixedSize(Size::qrCode + 2 * Space::s, Size::qrCode + 2 * Space::s);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath paper;
    paper.addRoundedRect(QRectF(rect()), Radius::surface, Radius::surface);
    painter.fillPath(paper, Theme::shared().color(Swatch::qrPaper));
    // The image is scaled to Size::qrCode here, and smoothing would blur the edges between dark
    // and light modules. Antialiasing stays on for the rounded paper, which is drawn before.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(QRect(Space::s, Space::s, Size::qrCode, Size::qrCode), m_code);
  }

 private:
  QImage m_code;
};

}  // namespace

// ---- Start buttons ----

RecordInviteButton::RecordInviteButton(bool pulsing, int diameter, const QString& tooltip, QWidget* parent)
    : QAbstractButton(parent), m_wanted(pulsing), m_diameter(diameter) {
  // m_wanted records the wish for a pulse; whether one runs is decided in restartPulse(), which
  // showEvent() calls, so nothing is started during construction.
  setObjectName(QStringLiteral("recordInvite"));
  m_press = new PressSpring(this);
  setToolTip(tooltip);
  setAccessibleName(qi18nc("Home: the record button, read by a screen reader", "Start Dictating"));
  setCursor(Qt::PointingHandCursor);
  // Room for the ring's growth beyond the disc.
  const int side = static_cast<int>(diameter * kPulseScale) + Space::xs;
  setFixedSize(side, side);
}

// The size was fixed in the constructor with room for the ring, so the hint is simply that size.
QSize RecordInviteButton::sizeHint() const { return size(); }

// Tells whether the ring is moving now, which can be false although a pulse was asked for, as with
// reduced motion or while hidden.
bool RecordInviteButton::pulsing() const { return m_pulse && m_pulse->state() == QAbstractAnimation::Running; }

// Drops a former animation, returns the phase to 0 and starts anew if the conditions hold. Because
// the old one is removed first, two animations never drive m_phase at once, and a call that ends
// at the check below leaves the button at rest without a ring.
void RecordInviteButton::restartPulse() {
  if (m_pulse) {
    m_pulse->stop();
    m_pulse->deleteLater();
    m_pulse = nullptr;
  }
  m_phase = 0;
  update();
  // Checked anew on each call, so a change of the motion setting takes effect the next time the
  // pulse is restarted. A hidden button gets its pulse from showEvent() later.
  if (!m_wanted || Theme::shared().reducesMotion() || !isVisible() || width() <= 0) return;
  m_pulse = new QVariantAnimation(this);
  m_pulse->setStartValue(0.0);
  m_pulse->setEndValue(1.0);
  m_pulse->setDuration(kPulseMs);
  m_pulse->setEasingCurve(QEasingCurve::OutCubic);
  // A count of -1 repeats without end, which is why hideEvent() has to stop the animation;
  // otherwise it would go on asking for repaints of a hidden button.
  m_pulse->setLoopCount(-1);
  // The eased value from 0 to 1 is the single input of the ring: paintEvent() derives both its
  // radius and its opacity from m_phase.
  connect(m_pulse, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    m_phase = v.toDouble();
    update();
  });
  m_pulse->start();
}

void RecordInviteButton::showEvent(QShowEvent* event) {
  QAbstractButton::showEvent(event);
  restartPulse();
}

// Stops the animation but keeps the object; the next showEvent() replaces it through
// restartPulse().
void RecordInviteButton::hideEvent(QHideEvent* event) {
  QAbstractButton::hideEvent(event);
  if (m_pulse) m_pulse->stop();
}

// Paints from back to front: ring, disc, microphone, focus frame. The order matters, because the
// disc has to cover the inner part of the ring.
void RecordInviteButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QPointF centre = QRectF(rect()).center();
  const double radius = m_diameter / 2.0;
  // The press style shrinks the whole button, ring, disc and microphone.
  m_press->apply(painter, rect());
  const QColor danger = Theme::shared().color(Swatch::danger);
  // The ring beneath the disc; only its growing part shows outside it.
  if (pulsing()) {
    // Halfway, at a phase of 0.5, the scale is 1 + 0.85 * 0.5 = 1.425, so a disc of radius 22 has
    // a ring reaching 31.35.
    const double scale = 1 + (kPulseScale - 1) * m_phase;
    QColor ring = danger;
    // The opacity starts at 0.45 and falls evenly with the phase, to 0.225 halfway and to 0 at the
    // end, so the jump back to the start of the next round is not seen.
    ring.setAlphaF(static_cast<float>(0.6 * 0.75 * (1 - m_phase)));
    painter.setPen(QPen(ring, 1.5));
    painter.setBrush(Qt::NoBrush);
    // Taking off half the pen width of 1.5 puts the ring's outer edge exactly at radius * scale,
    // which keeps it within the button's fixed size.
    painter.drawEllipse(centre, radius * scale - 0.75, radius * scale - 0.75);
  }
  QColor disc = danger;
  disc.setAlphaF(0.85f);
  painter.setPen(Qt::NoPen);
  painter.setBrush(disc);
  painter.drawEllipse(centre, radius, radius);
  // The microphone: a capsule on a stand, in the canvas colour.
  const QColor ink = Theme::shared().color(Swatch::canvas);
  // The microphone's measures are given for a disc of 44 and scale with it: a disc of 66 makes u
  // 1.5 and the capsule 10.5 wide instead of 7.
  const double u = m_diameter / 44.0;
  painter.setBrush(ink);
  painter.drawRoundedRect(QRectF(centre.x() - 3.5 * u, centre.y() - 9 * u, 7 * u, 12 * u), 3.5 * u, 3.5 * u);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(ink, 1.8 * u, Qt::SolidLine, Qt::RoundCap));
  // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock. The arc
  // runs from 200 to 340 degrees through the bottom and so forms the cup under the capsule; the
  // line after it starts at the arc's lowest point, 6 units below the centre.
  painter.drawArc(QRectF(centre.x() - 6 * u, centre.y() - 4 * u, 12 * u, 10 * u), 200 * 16, 140 * 16);
  painter.drawLine(QPointF(centre.x(), centre.y() + 6 * u), QPointF(centre.x(), centre.y() + 9 * u));
  // Around the disc, clear of it, where the pulse leaves room.
  painter.resetTransform();
  // The frame is a circle 4 pixels outside the disc. It is drawn after the reset, so it keeps its
  // size while the press shrinks the rest.
  const double around = radius + 4;
  paintKeyboardFocus(painter, *this, QRectF(centre.x() - around, centre.y() - around, 2 * around, 2 * around), around);
}

// ---- Chips ----

MenuChip::MenuChip(const QString& text, Tint tint, AdaptiveColor ink, QWidget* parent)
    : QAbstractButton(parent), m_tint(tint), m_ink(ink) {
  // The text doubles as the spoken name. The fixed size policy holds the chip to sizeHint(), and a
  // click, from the pointer or the keyboard, opens the menu.
  setText(text);
  setAccessibleName(text);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  connect(this, &QAbstractButton::clicked, this, [this] { openMenu(); });
}

// Measures with the same font that paintEvent() draws with, and adds Space::m on the left and
// right and 3 pixels above and below.
QSize MenuChip::sizeHint() const {
  const QFontMetrics metrics(Theme::shared().font(Typeface::digits11));
  return {metrics.horizontalAdvance(text()) + 2 * Space::m, metrics.height() + 2 * 3};
}

// A tint set in m_inkTint wins over the plain ink given to the constructor.
QColor MenuChip::inkColor() const {
  return m_inkTint ? Theme::shared().color(*m_inkTint) : Theme::shared().color(m_ink);
}

// The menu is filled by m_build at each opening, so its entries reflect the state at that moment.
// exec() returns once the menu is closed, which lets the menu live on the stack. The point (0,
// height()) places it at the chip's lower left corner. Without a builder a click does nothing.
void MenuChip::openMenu() {
  if (!m_build) return;
  QMenu menu(this);
  m_build(menu);
  menu.exec(mapToGlobal(QPoint(0, height())));
}

void MenuChip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath shape;
  shape.addRoundedRect(box, Radius::chip, Radius::chip);
  painter.fillPath(shape, Theme::shared().color(m_tint, 0.14));
  painter.setPen(QPen(Theme::shared().color(m_tint, 0.38), 1));
  painter.drawPath(shape);
  painter.setFont(Theme::shared().font(Typeface::digits11));
  QColor ink = inkColor();
  // Multiplies the alpha instead of setting it, so an ink that is already translucent dims too:
  // 0.5 becomes 0.3.
  if (isDown()) ink.setAlphaF(ink.alphaF() * 0.6);
  painter.setPen(ink);
  painter.drawText(rect(), Qt::AlignCenter, text());
  paintKeyboardFocus(painter, *this, QRectF(rect()), Radius::chip);
}

// ---- Update line ----

namespace {

// "Dorvu <version> is ready." and the teaser, two colours in one run, drawn again in the colours
// of a new appearance.
class UpdateSentence final : public Label {
 public:
  // The text holds markup for its two colours, so the format is set to rich text outright and not
  // left to Qt's guess from the content.
  UpdateSentence(const std::string& version, const std::optional<std::string>& teaser, QWidget* parent)
      : Label({}, Swatch::ink, Typeface::regular13, parent), m_version(version), m_teaser(teaser) {
    setTextFormat(Qt::RichText);
    compose();
  }
  // The colours are written into the markup as names, so repainting alone would keep the old ones;
  // the sentence has to be composed again after the base class has taken the new theme.
  void applyTheme() override {
    Label::applyTheme();
    compose();
  }

 private:
  // Version and teaser are escaped, so that "R&D" or a "<" shows as text and is not read as
  // markup. Colour and text go into one arg() call, which fills both places in a single pass, so a
  // "%1" inside the text is not taken for a placeholder. Without a teaser the second span is left
  // out.
  void compose() {
    QString text =
        QStringLiteral("<span style='color:%1'>%2</span>")
            .arg(Theme::shared().color(Swatch::ink).name(),
                 qi18nc("Home: update line, the version follows", "Dorvu %1 is ready.", m_version).toHtmlEscaped());
    if (m_teaser)
      text += QStringLiteral(" <span style='color:%1'>%2</span>")
                  .arg(Theme::shared().color(Swatch::inkSecondary).name(), qs(*m_teaser).toHtmlEscaped());
    setText(text);
  }
  std::string m_version;
  std::optional<std::string> m_teaser;
};

}  // namespace

// Lays out symbol, sentence, install button and cross in one line. The two callbacks are copied
// into the click handlers, because the constructor's parameters are gone by the time of a click;
// an empty callback makes its button do nothing.
UpdateHomeLine::UpdateHomeLine(const std::string& version, const std::optional<std::string>& teaser,
                               std::function<void()> install, std::function<void()> dismiss, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("updateHomeLine"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(Space::xs, 0, Space::xs, 0);
  row->setSpacing(Space::m);
  auto* symbol = new Label(symbolGlyph("arrow.down.circle"), Swatch::highlight, Typeface::digits12, this);
  symbol->setObjectName(QStringLiteral("updateSymbol"));
  // The sentence beside it says it all.
  markAsDecoration(symbol);
  row->addWidget(symbol);
  // At its own width, "Install Update" right after it; cut at its end when the row is too narrow.
  auto* sentence = new UpdateSentence(version, teaser, this);
  sentence->setObjectName(QStringLiteral("updateSentence"));
  // Maximum makes the sentence's own width the upper limit while still letting it shrink. With a
  // growing policy the install button would be pushed away from the end of the sentence.
  sentence->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
  sentence->setMinimumWidth(0);
  row->addWidget(sentence);
  ChipButton::Look look;
  look.ink = Swatch::highlight;
  look.padX = 0;
  auto* installButton = new ChipButton(qi18nc("Home: update line button", "Install Update"), look, this);
  connect(installButton, &QAbstractButton::clicked, this, [install] {
    if (install) install();
  });
  installButton->setObjectName(QStringLiteral("updateInstall"));
  row->addWidget(installButton);
  // The stretch takes the spare width and moves the cross to the far end of the line.
  row->addStretch(1);
  auto* close = new SymbolButton("xmark", Swatch::inkSecondary, FontToken{10, FontWeight::Medium},
                                 qi18nc("Home: update line, accessibility label", "Hide the update for now"), this);
  close->setObjectName(QStringLiteral("updateHide"));
  close->setToolTip(qi18nc("Home: update line, tooltip", "Hide until the next version"));
  connect(close, &QAbstractButton::clicked, this, [dismiss] {
    if (dismiss) dismiss();
  });
  row->addWidget(close);
}

// ---- Get started ----

GetStartedCard::GetStartedCard(const GetStartedProgress& progress, const Shortcut& recordShortcut, bool holdFnEnabled,
                               const std::string& recordShortcutText, Services services, bool speedTestAvailable,
                               QWidget* parent, const std::vector<std::string>& notePhrases)
    : QWidget(parent) {
  setObjectName(QStringLiteral("getStartedCard"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(Space::l, Space::l, Space::l, Space::l);
  column->setSpacing(Space::ml);
  auto* header = new QHBoxLayout;
  header->addWidget(
      new Label(qi18nc("Home: get started card title", "Get started"), Swatch::ink, Typeface::serif15, this));
  header->addWidget(new Label(qs(progress.progressText()), Swatch::inkSecondary, Typeface::digits12, this));
  header->addStretch(1);
  auto* hide =
      new SymbolButton("xmark", Swatch::inkTertiary, Typeface::medium11,
                       qi18nc("Home: get started card, accessibility label", "Hide the get started list"), this);
  hide->setToolTip(qi18nc("Home: get started card, tooltip", "Hide this. You can bring it back from Help."));
  // Copies the one callback it needs, since services is a parameter and is not kept by the card.
  connect(hide, &QAbstractButton::clicked, this, [hideAction = services.hide] {
    if (hideAction) hideAction();
  });
  header->addWidget(hide);
  column->addLayout(header);

  auto* list = new QVBoxLayout;
  list->setSpacing(Space::m);
  // Finished steps get no row, so the list shortens as the user goes on. The current step is
  // optional: when there is none, the remaining steps appear as plain titles without detail or
  // button.
  const auto done = progress.doneSteps();
  const auto current = progress.currentStep();
  for (GetStartedStep step : kGetStartedSteps) {
    if (done.count(step)) continue;
    const bool isCurrent = current && *current == step;
    const auto texts = getStartedTexts(step, recordShortcut, holdFnEnabled, notePhrases);
    auto* rowHost = new QWidget(this);
    // The step's raw value in the object name makes each row findable by its step.
    rowHost->setObjectName(QStringLiteral("getStarted-") + qs(rawValue(step)));
    rowHost->setAccessibleName(qs(getStartedSpokenLabel(texts)));
    auto* row = new QHBoxLayout(rowHost);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(Space::m);
    auto* symbol = new SymbolLabel(texts.symbol, isCurrent ? Swatch::accent : Swatch::inkSecondary, 13,
                                   Size::symbolFrame, rowHost);
    // The current row has a detail text below its title, so its symbol stays level with the title
    // at the top; the other rows are one title high and centre it.
    row->addWidget(symbol, 0, isCurrent ? Qt::AlignTop : Qt::AlignVCenter);
    auto* textColumn = new QVBoxLayout;
    textColumn->setSpacing(Space::hair);
    textColumn->addWidget(
        new Label(qs(texts.title), Swatch::ink, isCurrent ? Typeface::medium13 : Typeface::regular13, rowHost));
    if (isCurrent) {
      auto* detail = new Label(qs(texts.detail), Swatch::inkSecondary, Typeface::digits12, rowHost);
      detail->setWordWrap(true);
      textColumn->addWidget(detail);
    }
    row->addLayout(textColumn, 1);
    row->addSpacing(Space::m);
    // A step has a button if its texts name an action. The speed test needs in addition that the
    // test is available; without that, its current row shows title and detail alone.
    const bool hasButton = texts.actionTitle && (step != GetStartedStep::SpeedTest || speedTestAvailable);
    if (isCurrent && hasButton) {
      ChipButton::Look look;
      look.ink = Swatch::highlight;
      look.underline = true;
      look.padX = 0;
      auto* button = new ChipButton(qs(*texts.actionTitle), look, rowHost);
      button->setObjectName(QStringLiteral("getStartedAction"));
      // Both values are captured by copy: step belongs to the loop and services to the
      // constructor, and the click comes after both are gone.
      connect(button, &QAbstractButton::clicked, this, [run = services.run, step] {
        if (run) run(step);
      });
      row->addWidget(button, 0, Qt::AlignTop);
    } else if (isCurrent && step == GetStartedStep::Dictate) {
      // Reached when the current row has no button: the dictation step then shows the shortcut's
      // key caps in the button's place.
      row->addWidget(new KeyCaps(qs(recordShortcutText), KeyCaps::Size::Small, rowHost), 0, Qt::AlignTop);
    }
    list->addWidget(rowHost);
  }
  column->addLayout(list);
}

void GetStartedCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintSurface(painter, rect(), false, std::nullopt);
}

// ---- Numbers ----

namespace {

// "Your numbers" as an eyebrow with the chevron after it, pointing down while open and to the
// trailing side while folded; the turn between the two is animated unless motion is reduced.
class NumbersFold : public QAbstractButton {
 public:
  // The glyph points down at 0 degrees and to the right at -90. wasFolded holds the state before
  // the page was rebuilt: with true and a block now open, the chevron turns from -90 to 0. No
  // value means there is nothing to turn from, and the chevron stands still.
  NumbersFold(bool folded, std::optional<bool> wasFolded, QWidget* parent)
      : QAbstractButton(parent), m_turn(folded ? -90 : 0) {
    setText(qi18nc("Home: heading of the statistics block", "YOUR NUMBERS"));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    if (wasFolded)
      animateTurn(this, m_turn, *wasFolded ? -90.0 : 0.0, m_turn, DorvuMotion::valueChangeMs, QEasingCurve::InOutQuad);
  }
  // Text, gap and chevron box side by side; paintEvent() places the chevron by the same sum, so
  // the two have to change together.
  QSize sizeHint() const override {
    const QFontMetricsF metrics(textFont());
    return {static_cast<int>(std::ceil(metrics.horizontalAdvance(text()))) + Space::xs + kChevronBox,
            static_cast<int>(std::ceil(metrics.height())) + 2 * Space::xxs};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink = Theme::shared().color(Swatch::inkSecondary, isDown() ? 0.6 : 1);
    const QFont font = textFont();
    const double textWidth = QFontMetricsF(font).horizontalAdvance(text());
    painter.setFont(font);
    painter.setPen(ink);
    // One pixel wider than measured, so that rounding does not clip the last letter.
    painter.drawText(QRectF(0, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    // Moves the origin to the middle of the chevron's box, so that the turn does not shift it
    // along the line.
    painter.translate(textWidth + Space::xs + kChevronBox / 2.0, height() / 2.0);
    painter.rotate(m_turn);
    painter.setFont(Theme::shared().font(FontToken{9, FontWeight::Semibold}));
    painter.drawText(QRectF(-kChevronBox / 2.0, -height() / 2.0, kChevronBox, height()), Qt::AlignCenter,
                     symbolGlyph("chevron.down"));
    painter.resetTransform();
    paintKeyboardFocus(painter, *this, QRectF(rect()), Radius::chip);
  }

 private:
  static constexpr int kChevronBox = 10;
  // The letter spacing has to be part of the font for measuring as well as for drawing; left out
  // of sizeHint(), it would make the heading too narrow.
  static QFont textFont() {
    QFont font = Theme::shared().font(Typeface::semibold11);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    return font;
  }
  double m_turn;
};

}  // namespace

// The block does not fold itself. A click passes the opposite of the folded value it was built
// with, and the owner brings the new state about. The overview may be null, which leaves the
// heading alone.
HomeNumbers::HomeNumbers(QWidget* overview, bool folded, std::function<void(bool)> setFolded,
                         std::optional<bool> wasFolded, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("homeNumbers"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(Space::m);
  auto* fold = new NumbersFold(folded, wasFolded, this);
  fold->setObjectName(QStringLiteral("homeNumbersFold"));
  // Replaces the capitals of the painted heading with normal spelling for the screen reader; the
  // description adds whether the block is open.
  fold->setAccessibleName(qi18nc("Home: the statistics block, read by a screen reader", "Your numbers"));
  fold->setAccessibleDescription(folded ? qi18nc("Accessibility value of a folding heading", "Collapsed")
                                        : qi18nc("Accessibility value of a folding heading", "Expanded"));
  connect(fold, &QAbstractButton::clicked, this, [setFolded, folded] {
    if (setFolded) setFolded(!folded);
  });
  column->addWidget(fold, 0, Qt::AlignLeft);
  if (overview) {
    // The block takes over the overview as its child. Qt hides a widget when its parent changes,
    // so setVisible() has to come after this and is needed for the open state too.
    overview->setParent(this);
    column->addWidget(overview);
    overview->setVisible(!folded);
  }
}

// ---- Recent dictations ----

RecentDictationsCard::RecentDictationsCard(const std::vector<HistoryEntry>& entries, Services services, QWidget* parent)
    : QWidget(parent), m_entries(entries), m_services(std::move(services)) {
  // The entries are a copy, cut to the first kRecentDictations. They are not sorted here, so the
  // caller's order decides which ones stay and how they are listed.
  setObjectName(QStringLiteral("recentDictations"));
  if (m_entries.size() > kRecentDictations) m_entries.resize(kRecentDictations);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* header = new QWidget(this);
  header->setMinimumHeight(30);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(Space::xl, Space::m, Space::xl, Space::m);
  row->setSpacing(Space::m);
  row->addWidget(new Label(qi18nc("Home: recent dictations card title", "Recent"), Swatch::inkSecondary,
                           Typeface::medium13, header));
  row->addStretch(1);
  // The small bordered button of the modes pages.
  auto* paste = new modes::ModeButton(qi18nc("Home: recent dictations card button", "Paste Last Again"),
                                      modes::ModeButton::Style::Small, header);
  paste->setObjectName(QStringLiteral("pasteLastAgain"));
  paste->setToolTip(qi18nc("Home: recent dictations card, tooltip",
                           "Pastes the newest dictation into the app you were in before Dorvu"));
  connect(paste, &QAbstractButton::clicked, this, [this] {
    if (m_services.pasteAgain) m_services.pasteAgain();
  });
  row->addWidget(paste);
  // Without a callback the button is left out altogether, which is why its click handler can call
  // seeAll without a check.
  if (m_services.seeAll) {
    ChipButton::Look look;
    look.ink = Swatch::highlight;
    look.padX = 0;
    auto* seeAll = new ChipButton(qi18nc("Home: recent dictations card button", "See All in History"), look, header);
    seeAll->setObjectName(QStringLiteral("seeAllInHistory"));
    connect(seeAll, &QAbstractButton::clicked, this, [this] { m_services.seeAll(); });
    row->addWidget(seeAll);
  }
  column->addWidget(header);
  // The rows have a host of their own, so rebuild() can clear them without touching the header.
  m_rows = new QWidget(this);
  auto* rows = new QVBoxLayout(m_rows);
  // Room below the last row for the card's rounded corners.
  rows->setContentsMargins(0, 0, 0, Space::s);
  rows->setSpacing(0);
  column->addWidget(m_rows);
  column->addStretch(1);
  rebuild();
}

// Needs the host and its vertical layout from the constructor, which therefore calls it last. New
// rows are given their expanded and hovered state when made, so both survive a rebuild.
void RecentDictationsCard::rebuild() {
  auto* rows = static_cast<QVBoxLayout*>(m_rows->layout());
  while (QLayoutItem* item = rows->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // Deletion waits for the event loop, so that a row may ask for the rebuild from its own
      // event handler. Hiding it first takes it off the screen at once and lets rows() tell it
      // from the new ones.
      w->hide();
      w->deleteLater();
    }
    // takeAt() hands over the layout item, which has to be deleted here; this does not delete the
    // widget it held.
    delete item;
  }
  for (const auto& e : m_entries) {
    // A divider goes above each entry, the first included, where it separates the list from the
    // header.
    rows->addWidget(new Divider(m_rows));
    if (!m_services.makeRow) continue;
    auto* row = m_services.makeRow(e, expandedID && *expandedID == e.id, hoveredID && *hoveredID == e.id, m_rows);
    rows->addWidget(row);
  }
}

// Direct children of the host are dividers and rows: the cast drops the dividers, and isHidden()
// drops old rows that still wait for deletion.
std::vector<HistoryRow*> RecentDictationsCard::rows() const {
  std::vector<HistoryRow*> out;
  for (auto* w : m_rows->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (auto* r = dynamic_cast<HistoryRow*>(w); r && !r->isHidden()) out.push_back(r);
  return out;
}

void RecentDictationsCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintSurface(painter, rect(), false, std::nullopt);
}

// ---- Phone card ----

QImage qrCodeImage(const std::string& text, int scale) {
  // Version 0 lets the library choose the smallest code that holds the text at error correction
  // level M. The final 1 keeps upper and lower case apart, which matters for a web address. The
  // unique_ptr hands the result to QRcode_free on each way out.
  std::unique_ptr<QRcode, void (*)(QRcode*)> code(QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1),
                                                  QRcode_free);
  // A failed encoding or a scale of zero or less gives a null image, which the caller has to test
  // with isNull().
  if (!code || code->width <= 0 || scale <= 0) return {};
  // The width counts modules, not pixels: 21 modules at a scale of 6 make an image of 126 by 126.
  const int modules = code->width;
  QImage image(modules * scale, modules * scale, QImage::Format_RGB32);
  // Paper and ink are taken from the light appearance whatever the current one is, so an image
  // kept for later use does not depend on when it was made.
  image.fill(Theme::qcolor(Swatch::qrPaper.resolve(Appearance::Light)));
  QPainter painter(&image);
  const QColor ink = Theme::qcolor(Swatch::qrInk.resolve(Appearance::Light));
  // The modules are stored row by row, and the lowest bit of each byte tells dark from light; the
  // other bits have to be masked off. With 21 modules, x = 2 and y = 1 is byte 23 and fills the
  // square at (12, 6).
  for (int y = 0; y < modules; ++y)
    for (int x = 0; x < modules; ++x)
      if (code->data[y * modules + x] & 1) painter.fillRect(x * scale, y * scale, scale, scale, ink);
  return image;
}

// The address goes into the code alone; the link button runs openStore. As the code is kept in a
// static, the address of the first card made is the one it holds.
PhoneHomeCard::PhoneHomeCard(const std::string& storeURL, std::function<void()> openStore,
                             std::function<void()> dismiss, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("phoneHomeCard"));
  // Made once per run: the page is rebuilt often, the code never changes.
  static const QImage code = qrCodeImage(storeURL, 6);
  // Without a code the card still works as text and link: the picture and the hint about scanning
  // are both left out.
  m_showsCode = !code.isNull();
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(Space::xl, Space::xl, Space::xl, Space::xl);
  row->setSpacing(Space::xl);
  if (m_showsCode) {
    auto* image = new QrCodeView(code, this);
    image->setObjectName(QStringLiteral("phoneQRCode"));
    image->setAccessibleName(qi18nc("A home card", "Code that opens Dorvu in the App Store"));
    row->addWidget(image, 0, Qt::AlignTop);
  }
  auto* texts = new QVBoxLayout;
  texts->setSpacing(Space::m);
  auto* top = new QVBoxLayout;
  top->setSpacing(Space::xxs);
  top->addWidget(new Label(qi18nc("A home card", "Dorvu is on your iPhone too"), Swatch::ink, Typeface::serif17, this));
  auto* body = new Label(qi18nc("A home card",
                                "Dictate and record on the phone, free, with your voice staying on it. Send "
                                "recordings to your computer and bring your dictionary along."),
                         Swatch::inkSecondary, Typeface::regular13, this);
  body->setWordWrap(true);
  top->addWidget(body);
  texts->addLayout(top);
  auto* links = new QHBoxLayout;
  links->setSpacing(Space::m);
  ChipButton::Look look;
  look.font = Typeface::regular13;
  look.ink = Swatch::link;
  look.padX = 0;
  look.padY = 0;
  auto* open = new ChipButton(qi18nc("A home card button", "Open in App Store"), look, this);
  open->setObjectName(QStringLiteral("phoneOpenStore"));
  connect(open, &QAbstractButton::clicked, this, [openStore] {
    if (openStore) openStore();
  });
  links->addWidget(open);
  if (m_showsCode) {
    links->addWidget(new Label(QStringLiteral("·"), Swatch::inkTertiary, Typeface::regular13, this));
    links->addWidget(new Label(qi18nc("A home card", "Scan with the iPhone's camera"), Swatch::inkTertiary,
                               Typeface::regular13, this));
  }
  links->addStretch(1);
  texts->addLayout(links);
  // The texts take the width left over by the code and the cross, so the wrapped paragraph follows
  // the card's width.
  row->addLayout(texts, 1);
  auto* close = new SymbolButton("xmark", Swatch::inkTertiary, Typeface::medium11,
                                 qi18nc("A home card", "Hide the iPhone card. Help keeps the link."), this);
  close->setObjectName(QStringLiteral("phoneDismiss"));
  connect(close, &QAbstractButton::clicked, this, [dismiss] {
    if (dismiss) dismiss();
  });
  row->addWidget(close, 0, Qt::AlignTop);
}

// Fills and outlines the card in two strengths of the highlight colour. The half-pixel inset keeps
// the outline whole at the edges.
void PhoneHomeCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath shape;
  shape.addRoundedRect(box, Radius::surface, Radius::surface);
  painter.fillPath(shape, Theme::shared().color(Swatch::highlight, 0.06));
  painter.setPen(QPen(Theme::shared().color(Swatch::highlight, 0.3), 1));
  painter.drawPath(shape);
}

}  // namespace dorvu::ui
