/*
 * Builds and runs the status panel: a pop-up card of painted rows, tiles, pickers and a footer
 * made from a StatusPanelModel. The controller owns the model, the panel's focus and the current
 * window, and it rebuilds the whole view whenever the model or the expanded picker changes. A
 * click, a key or a screen reader's press ends in the controller's close(), which fades the window
 * out and then runs the chosen action once the window the panel opened over is in front again; the
 * picker chips are the exception and just rebuild the view. Rows and tiles share one running index
 * with StatusPanelFocus, so the order in which the view creates them must match the counts the
 * focus is configured with. The panel's focus is separate from Qt's keyboard focus: the window
 * takes the keys and moves it.
 */
#include "ui/main/status_panel.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCursor>
#include <QGraphicsEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWindow>

#include "platform/x11/primary_selection.h"
#include "ui/kit/interface_text.h"
#include "ui/kit/reachable_popup.h"
#include "ui/kit/turn_animation.h"
#include "ui/kit/widgets.h"
#include "ui/pill/pill_model.h"

namespace dorvu::ui {

namespace {

// Passes the length along because a string_view need not end in a zero byte.
QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

// Read both where the button's width is measured and where its text is painted, so the two agree
// in any interface language.
QString stopText() { return qi18nc("Status panel: the button that stops what runs", "Stop"); }
QString quitText() { return qi18nc("Status panel: the quit button", "Quit"); }

class PanelDivider : public QWidget {
 public:
  // At 13 high with the line at y = 6, the hairline has 6 points free on either side.
  explicit PanelDivider(QWidget* parent) : QWidget(parent) { setFixedHeight(13); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(QRect(10, 6, width() - 20, 1), Theme::shared().color(Swatch::hairline));
  }
};

// A focusable row or tile: stands on the accent plate while it holds the panel's focus.
class Plate : public QWidget {
 public:
  // The index is the item's place in the panel's shared focus order, not its place within its own
  // section. Accessibility is installed last, since setting the name above may already have made
  // an accessible object of the plain kind, which installAccessibility() then replaces.
  Plate(int index, StatusPanelFocus& focus, PanelAction action, int height, const QString& tooltip, const QString& name,
        const QString& objectName, QWidget* parent)
      : QWidget(parent), m_index(index), m_focus(focus), m_action(std::move(action)) {
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setFixedHeight(height);
    setToolTip(tooltip);
    setAccessibleName(name);
    setObjectName(objectName);
    installAccessibility();
  }
  // No copy of the state is kept in the item: it compares its index with the shared focus at each
  // paint, so a change of focus needs a repaint of the items but no bookkeeping in them.
  bool hot() const { return m_focus.index() == m_index; }
  void describe(QAccessible::State& s) const { s.focused = hot(); }
  void activate() {
    if (m_action) m_action();
  }
  // The hot item is the panel's focus; a screen reader follows it as it would the keyboard's.
  void tellIfHot() {
    if (!hot()) return;
    QAccessibleEvent event(this, QAccessible::Focus);
    QAccessible::updateAccessibility(&event);
  }
  // Marks a widget as a Plate for code that holds just a QWidget pointer. Both pressableFactory()
  // and the controller's focus callback do a static_cast on the strength of it, so it must not be
  // set on any other kind of widget.
  static constexpr const char* kPressableProperty = "dorvuPanelPlate";

 protected:
  // The item's own drawing over the plate; `hot` turns its text and symbol to the canvas colour.
  virtual void paintContent(QPainter& painter, const Theme& theme, bool hot) = 0;
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    if (hot()) {
      painter.setRenderHint(QPainter::Antialiasing);
      QPainterPath plate;
      plate.addRoundedRect(rect(), 10, 10);
      painter.fillPath(plate, Theme::shared().color(Swatch::accent));
    }
    paintContent(painter, Theme::shared(), hot());
  }
  // Hovering moves the panel's focus instead of painting a hover state of its own, so the pointer
  // and the arrow keys act on the same highlighted item.
  void enterEvent(QEnterEvent*) override { m_focus.hoverEntered(m_index); }
  void leaveEvent(QEvent*) override { m_focus.hoverLeft(m_index); }
  // Qt sends the release to the widget that got the press, even when the pointer has left it. The
  // test lets the user back out of a click by dragging off the item before letting go.
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (rect().contains(event->position().toPoint()) && m_action) m_action();
  }

  int m_index;
  StatusPanelFocus& m_focus;
  PanelAction m_action;

 private:
  void installAccessibility();
};

// The panel's painted controls are buttons a screen reader can press, or it could neither pick a
// mode nor stop a recording from the panel; `W::describe` adds what the control's state says (the
// plate the panel's focus is on, the chosen value of a list).
template <class W>
class PressableAccessible final : public QAccessibleWidget {
 public:
  explicit PressableAccessible(W* control) : QAccessibleWidget(control, QAccessible::Button) {}
  // The painted controls do not take Qt's keyboard focus, so the base state would not call them
  // focusable. describe() runs last and can therefore override what the base class reported, such
  // as the focused flag of a Plate.
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.focusable = true;
    control()->describe(s);
    return s;
  }
  QStringList actionNames() const override { return {pressAction()}; }
  // Goes through the same activate() and so the same stored action as a mouse click; an action
  // name other than press is ignored.
  void doAction(const QString& name) override {
    if (name == pressAction()) control()->activate();
  }

 private:
  W* control() const { return static_cast<W*>(widget()); }
};

// Qt asks the factories by class name, walking up the meta-object chain. These controls declare no
// Q_OBJECT and so appear as plain "QWidget"; the dynamic property tells them apart. Plate and
// Clickable use different property names, which keeps each instance of this template to its own
// class and makes the static_cast below valid. Returning null leaves the widget to the other
// factories.
template <class W>
QAccessibleInterface* pressableFactory(const QString& className, QObject* object) {
  if (className != QLatin1String("QWidget") || !object || !object->isWidgetType() ||
      !object->property(W::kPressableProperty).toBool())
    return nullptr;
  return new PressableAccessible<W>(static_cast<W*>(object));
}

// The factory is registered once per process through the static local, while the property is set
// on each item. The property has to be there before the query below, or the factory would turn
// this widget down.
void Plate::installAccessibility() {
  static const bool installed = [] {
    QAccessible::installFactory(pressableFactory<Plate>);
    return true;
  }();
  (void)installed;
  setProperty(kPressableProperty, true);
  // One made for the plain widget while it was named is dropped, so the next question gets this.
  if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(this);
      made && !dynamic_cast<PressableAccessible<Plate>*>(made))
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

// The colours swap when `lit`, because the plate of a hot item is itself in the accent colour and
// an accent badge would vanish on it. The radius is half the height of 16, so a badge of the least
// width is a circle.
void drawBadge(QPainter& painter, QPointF topLeft, const QString& text, bool lit) {
  const auto& theme = Theme::shared();
  QFont f = theme.font(Typeface::semibold10);
  QFontMetricsF m(f);
  double w = std::max(m.horizontalAdvance(text) + 10, 16.0);
  QRectF r(topLeft, QSizeF(w, 16));
  QPainterPath capsule;
  capsule.addRoundedRect(r, 8, 8);
  painter.fillPath(capsule, lit ? theme.color(Swatch::canvas) : theme.color(Swatch::accent));
  painter.setFont(f);
  painter.setPen(lit ? theme.color(Swatch::accent) : QColor(Qt::white));
  painter.drawText(r, Qt::AlignCenter, text);
}

// Must give the same width as drawBadge(), since the row layout reserves this much and drawBadge()
// then measures for itself. A text 4 points wide gives 14 and is raised to 16; one 12 wide gives
// 22.
double badgeWidth(const QString& text) {
  QFontMetricsF m(Theme::shared().font(Typeface::semibold10));
  return std::max(m.horizontalAdvance(text) + 10, 16.0);
}

class PanelRow : public Plate {
 public:
  PanelRow(const StatusPanelModel::Row& row, int index, StatusPanelFocus& focus, PanelAction action, QWidget* parent)
      : Plate(index, focus, std::move(action), 32, row.help ? qs(*row.help) : QString(), qs(row.title),
              QStringLiteral("panelRow-") + qs(row.id), parent),
        m_row(row) {}

 protected:
  void paintContent(QPainter& painter, const Theme& theme, bool isHot) override {
    QColor symbolColor = isHot           ? theme.color(Swatch::canvas)
                         : m_row.primary ? theme.color(Swatch::accent)
                                         : theme.color(Swatch::inkSecondary);
    const QFont shortcutFont = theme.font(Typeface::digits12);
    const QString shortcut = m_row.shortcut ? qs(*m_row.shortcut) : QString();
    const QString badge = m_row.badge ? qs(*m_row.badge) : QString();
    const QFont f = theme.font(Typeface::regular13);
    const QString title = qs(m_row.title);
    // Measures the parts first and leaves their placing to panelRowLayout(). An absent badge or
    // shortcut is passed as none, not as width 0, because a part of width 0 would still cost its
    // gap.
    const PanelRowLayout at = panelRowLayout(
        QSizeF(size()), m_row.badge ? std::optional(badgeWidth(badge)) : std::nullopt,
        m_row.shortcut ? std::optional(QFontMetricsF(shortcutFont).horizontalAdvance(shortcut)) : std::nullopt,
        QFontMetricsF(f).horizontalAdvance(title));
    QPixmap icon = symbolPixmap(m_row.symbol, symbolColor, 14, devicePixelRatioF());
    QSizeF is = icon.deviceIndependentSize();
    painter.drawPixmap(QPointF(at.symbol.center().x() - is.width() / 2, (height() - is.height()) / 2), icon);
    // Empty when the row has no shortcut, but also when the title needed the room, so the test is
    // on the layout and not on the row.
    if (at.shortcut) {
      painter.setFont(shortcutFont);
      painter.setPen(isHot ? theme.color(Swatch::canvas, 0.75) : theme.color(Swatch::inkTertiary));
      painter.drawText(at.shortcut->adjusted(0, 0, 1, 0), Qt::AlignVCenter | Qt::AlignRight, shortcut);
    }
    if (at.badge) {
      painter.setRenderHint(QPainter::Antialiasing);
      drawBadge(painter, at.badge->topLeft(), badge, isHot);
    }
    painter.setFont(f);
    painter.setPen(isHot ? theme.color(Swatch::canvas) : theme.color(Swatch::ink));
    painter.drawText(at.title, Qt::AlignVCenter | Qt::AlignLeft,
                     QFontMetrics(f).elidedText(title, Qt::ElideRight, static_cast<int>(at.title.width())));
  }

 private:
  StatusPanelModel::Row m_row;
};

class DoorTile : public Plate {
 public:
  DoorTile(const StatusPanelModel::Row& row, int index, StatusPanelFocus& focus, PanelAction action, QWidget* parent)
      : Plate(index, focus, std::move(action), 46, qs(doorTooltip(row)), qs(doorAccessibilityLabel(row)),
              QStringLiteral("doorTile-") + qs(row.id), parent),
        m_row(row) {}

 protected:
  void paintContent(QPainter& painter, const Theme& theme, bool isHot) override {
    QPixmap icon = symbolPixmap(m_row.symbol, isHot ? theme.color(Swatch::canvas) : theme.color(Swatch::inkSecondary),
                                14, devicePixelRatioF());
    QSizeF is = icon.deviceIndependentSize();
    // Symbol (16), gap (4) and title (14) are centred as one block: in the tile's height of 46 the
    // block starts at y = 6, the symbol ends at 22 and the title runs from 26 to 40.
    double top = (height() - 16 - 4 - 14) / 2.0;
    QRectF frame((width() - 18) / 2.0, top, 18, 16);
    painter.drawPixmap(QPointF(frame.center().x() - is.width() / 2, frame.center().y() - is.height() / 2), icon);
    if (m_row.badge) {
      painter.setRenderHint(QPainter::Antialiasing);
      drawBadge(painter, QPointF(frame.x() + 17, frame.y() - 9 + 4), qs(*m_row.badge), isHot);
    }
    QFont f = theme.font(FontToken{11, FontWeight::Regular});
    QString title = qs(m_row.title);
    QFontMetricsF m(f);
    double available = width() - 4;
    // A title too wide at 11 is drawn smaller before anything is cut: 11 * 0.85 + 0.5 is 9.85,
    // which truncates to 9. The elision below measures with the reduced font, so "…" appears only
    // when even that does not fit.
    if (m.horizontalAdvance(title) > available) f.setPixelSize(std::max(9, static_cast<int>(11 * 0.85 + 0.5)));
    painter.setFont(f);
    painter.setPen(isHot ? theme.color(Swatch::canvas) : theme.color(Swatch::ink));
    painter.drawText(QRectF(2, frame.bottom() + 4, available, 14), Qt::AlignCenter,
                     QFontMetrics(f).elidedText(title, Qt::ElideRight, static_cast<int>(available)));
  }

 private:
  StatusPanelModel::Row m_row;
};

// A clickable area that calls its action; the status panel's small buttons.
class Clickable : public QWidget {
 public:
  // The property and the factory are in place before a subclass constructor sets its accessible
  // name. An accessible object asked for at that moment is then already the pressable kind, and
  // nothing has to be replaced as it is for a Plate.
  Clickable(std::function<void()> action, QWidget* parent) : QWidget(parent), m_action(std::move(action)) {
    setProperty(kPressableProperty, true);
    installClickableAccessibility();
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
  }
  void activate() {
    if (m_action) m_action();
  }
  // Whether a screen reader hears this one as the chosen value of its list.
  virtual bool chosen() const { return false; }
  // An ordinary button leaves both flags alone. Setting them together matters: a control reported
  // as selected but not selectable would contradict itself.
  void describe(QAccessible::State& s) const {
    if (chosen()) s.selectable = s.selected = true;
  }
  static constexpr const char* kPressableProperty = "dorvuPanelClickable";

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (rect().contains(event->position().toPoint()) && m_action) m_action();
  }
  bool hovering() const { return underMouse(); }
  std::function<void()> m_action;

 private:
  static void installClickableAccessibility();
};

void Clickable::installClickableAccessibility() {
  static const bool installed = [] {
    QAccessible::installFactory(pressableFactory<Clickable>);
    return true;
  }();
  (void)installed;
}

class LiveLine : public QWidget {
 public:
  LiveLine(const StatusPanelModel::Live& live, std::function<void()> stop, QWidget* parent)
      : QWidget(parent), m_live(live) {
    setFixedHeight(36);
    setObjectName(QStringLiteral("liveLine"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 0, 10, 0);
    row->setSpacing(10);
    // Room for the dot, which is painted and not a widget: the left margin of 10 plus half of 18
    // is the x = 19 that paintEvent() uses as its centre.
    row->addSpacing(18);
    auto* title = new Label(qs(live.title), Swatch::ink, FontToken{13, FontWeight::Semibold}, this);
    row->addWidget(title);
    if (live.since) {
      m_timer = new Label({}, Swatch::inkSecondary, Typeface::digits12, this);
      row->addWidget(m_timer);
      auto* tick = new QTimer(this);
      connect(tick, &QTimer::timeout, this, [this] { updateTimer(); });
      tick->start(1000);
      // Fills in the time at once; the timer's first tick comes a second later and the label would
      // stay blank until then. Both timer and label exist only when the model says since when the
      // activity runs.
      updateTimer();
    }
    row->addStretch(1);
    auto* button = new StopCapsule(live.tint, std::move(stop), this);
    button->setAccessibleName(
        qi18nc("Status panel: stop button, what runs follows in lower case", "Stop %1", qs(live.title).toLower()));
    row->addWidget(button);
    if (!Theme::shared().reducesMotion()) {
      auto* pulse = new QVariantAnimation(this);
      pulse->setStartValue(1.0);
      pulse->setEndValue(0.4);
      pulse->setDuration(900);
      pulse->setEasingCurve(QEasingCurve::InOutSine);
      pulse->setLoopCount(-1);
      connect(pulse, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_dotOpacity = v.toDouble();
        // Repaints just the strip from x = 10 to 28 that holds the dot, which spans 15 to 23.
        // Moving the dot means changing this rectangle too.
        update(QRect(10, 0, 18, height()));
      });
      // Reverses at each loop, so the opacity falls from 1 to 0.4 in 900 ms and climbs back in the
      // next 900. Without it each loop would start with a jump from 0.4 to 1. Under reduced motion
      // no animation is made and the dot stays at full opacity.
      connect(pulse, &QVariantAnimation::currentLoopChanged, pulse, [pulse](int loop) {
        pulse->setDirection(loop % 2 ? QAbstractAnimation::Backward : QAbstractAnimation::Forward);
      });
      pulse->start();
    }
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::shared().color(m_live.tint, m_dotOpacity));
    painter.drawEllipse(QPointF(19, height() / 2.0), 4, 4);
  }

 private:
  class StopCapsule : public Clickable {
   public:
    StopCapsule(Tint tint, std::function<void()> stop, QWidget* parent)
        : Clickable(std::move(stop), parent), m_tint(tint) {
      // "Stop" in its own 12-point face, 12 points either side.
      QFontMetrics m(Theme::shared().font(FontToken{12, FontWeight::Medium}));
      // Measured with the same font that paintEvent() draws with; the two tokens must change
      // together. The height of 24 fits the corner radius of 12 used there.
      setFixedSize(m.horizontalAdvance(stopText()) + 24, 24);
      setObjectName(QStringLiteral("liveStop"));
    }

   protected:
    void paintEvent(QPaintEvent*) override {
      QPainter painter(this);
      painter.setRenderHint(QPainter::Antialiasing);
      QPainterPath capsule;
      capsule.addRoundedRect(rect(), 12, 12);
      painter.fillPath(capsule, Theme::shared().color(m_tint));
      painter.setPen(Qt::white);
      painter.setFont(Theme::shared().font(FontToken{12, FontWeight::Medium}));
      painter.drawText(rect(), Qt::AlignCenter, stopText());
    }

   private:
    Tint m_tint;
  };

  void updateTimer() {
    // Without a start time no label was made, so both are tested. The elapsed time is worked out
    // afresh from the start at each tick, so late or lost ticks do not add up to an error.
    if (!m_timer || !m_live.since) return;
    double elapsed = std::chrono::duration<double>(std::chrono::system_clock::now() - *m_live.since).count();
    m_timer->setText(qs(clockText(elapsed)));
  }

  StatusPanelModel::Live m_live;
  Label* m_timer = nullptr;
  double m_dotOpacity = 1;
};

class NoticeLine : public Clickable {
 public:
  NoticeLine(const StatusPanelModel::Notice& notice, std::function<void()> action, QWidget* parent)
      : Clickable(std::move(action), parent), m_warning(notice.warning) {
    setObjectName(QStringLiteral("noticeLine"));
    // The accessible name carries the full notice, since the visible text is cut to two lines.
    setAccessibleName(qs(notice.text));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 8, 10, 8);
    row->setSpacing(10);
    auto* symbol =
        new SymbolLabel(notice.warning ? "exclamationmark.triangle.fill" : "info.circle", Swatch::accent, 13, 18, this);
    if (notice.warning) symbol->setTint(Tint::fixed(Rgba{255, 149, 0, 255}));
    row->addWidget(symbol, 0, Qt::AlignTop);
    // The card is 300 wide: its 8-point inset, the line's 10 either side, the symbol's 18 and the
    // 10 between the text and the symbol and between the text and the space after it.
    constexpr double kTextWidth = StatusPanelView::kCardWidth - 2 * 8 - 2 * 10 - 18 - 2 * 10;
    const FontToken font{12, FontWeight::Regular};
    // The width comes to 300 - 16 - 20 - 18 - 20 = 226. The line breaks are put into the text
    // here, so the label gets at most two lines whatever the notice's length.
    auto* text =
        new Label(noticeLines(qs(notice.text), Theme::shared().font(font), kTextWidth), Swatch::ink, font, this);
    text->setObjectName(QStringLiteral("noticeText"));
    row->addWidget(text, 1);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath bg;
    bg.addRoundedRect(rect(), 10, 10);
    QColor tint = m_warning ? QColor(255, 149, 0) : Theme::shared().color(Swatch::accent);
    tint.setAlphaF(0.1);
    painter.fillPath(bg, tint);
  }

 private:
  bool m_warning;
};

class PickerRow : public QWidget {
 public:
  // wasOpen: whether the row built before this one showed its list; the chevron turns from there.
  PickerRow(const StatusPanelModel::Picker& picker, std::optional<std::string_view> symbol, bool open, bool wasOpen,
            std::function<void()> toggle, QWidget* parent)
      : QWidget(parent) {
    setFixedHeight(32);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 0, 10, 0);
    row->setSpacing(10);
    // A picker without a symbol gets a small filled circle, which then takes the colour of the
    // chosen value where the model gives one.
    auto* mark = new SymbolLabel(symbol.value_or("circle.fill"), Swatch::inkSecondary, symbol ? 14 : 9, 18, this);
    if (picker.color) mark->setTint(picker.color);
    row->addWidget(mark);
    row->addWidget(new Label(qs(picker.label), Swatch::ink, Typeface::regular13, this));
    row->addStretch(1);
    // The chip shows a shortened value to keep its width in bounds; the accessible name below uses
    // the whole value, so a screen reader does not read the cut text.
    auto* chip = new Chip(qs(panelShortened(picker.value, 20)), open, wasOpen, std::move(toggle), this);
    chip->setAccessibleName(
        qi18nc("Status panel: a picker's label, then its value", "%1: %2", qs(picker.label), qs(picker.value)));
    chip->setAccessibleDescription(open ? qi18nc("Status panel: accessibility hint", "Closes the list")
                                        : qi18nc("Status panel: accessibility hint", "Opens the list"));
    chip->setObjectName(QStringLiteral("pickerChip-") + qs(picker.label));
    row->addWidget(chip);
  }

 private:
  class Chip : public Clickable {
   public:
    Chip(QString value, bool open, bool wasOpen, std::function<void()> toggle, QWidget* parent)
        : Clickable(std::move(toggle), parent), m_value(std::move(value)), m_turn(open ? 180 : 0) {
      QFontMetrics m(Theme::shared().font(Typeface::digits11));
      // 8 points of padding, the text, a gap of 4, a chevron 10 wide and 8 more. For a text 50
      // wide the chip is 80 and the chevron takes 62 to 72, centred on 67, which is the width() -
      // 8 - 5 that paintEvent() translates to.
      setFixedSize(m.horizontalAdvance(m_value) + 4 + 10 + 16, 20);
      // The chevron turns with the picker's own animation, none under reduced motion.
      animateTurn(this, m_turn, wasOpen ? 180.0 : 0.0, m_turn, DorvuMotion::pickerMs, QEasingCurve::OutCubic);
    }

   protected:
    void paintEvent(QPaintEvent*) override {
      const auto& theme = Theme::shared();
      QPainter painter(this);
      painter.setRenderHint(QPainter::Antialiasing);
      QPainterPath shape;
      // Half a point in from the edge, so a pen 1 wide, drawn centred on the path, stays inside
      // the widget and is not clipped.
      shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
      painter.fillPath(shape, theme.color(Swatch::inkSecondary, 0.14));
      painter.strokePath(shape, QPen(theme.color(Swatch::inkSecondary, 0.38), 1));
      painter.setFont(theme.font(Typeface::digits11));
      painter.setPen(theme.color(Swatch::ink));
      painter.drawText(QRectF(8, 0, width() - 24, height()), Qt::AlignVCenter | Qt::AlignLeft, m_value);
      // "chevron.down" in 8-point semibold, turned about its centre.
      painter.translate(width() - 8 - 5, height() / 2.0);
      painter.rotate(m_turn);
      painter.setFont(theme.font(FontToken{8, FontWeight::Semibold}));
      painter.setPen(theme.color(Swatch::inkSecondary));
      painter.drawText(QRectF(-5, -height() / 2.0, 10, height()), Qt::AlignCenter, symbolGlyph("chevron.down"));
    }

   private:
    QString m_value;
    double m_turn;
  };
};

class ChoiceRow : public Clickable {
 public:
  ChoiceRow(const StatusPanelModel::Choice& choice, std::function<void()> pick, QWidget* parent)
      : Clickable(std::move(pick), parent), m_choice(choice), m_title(splitChoiceTitle(choice.title)) {
    // The taller row makes room for the two text lines that paintEvent() places at y = 4 to 19 and
    // 19 to 32.
    setMinimumHeight(m_title.description ? 36 : 26);
    setAccessibleName(qs(choice.title));
    setObjectName(QStringLiteral("choice-") + qs(choice.id));
  }
  bool chosen() const override { return m_choice.selected; }

 protected:
  // No hover flag is stored; entering and leaving just ask for a repaint, which reads underMouse()
  // itself.
  void enterEvent(QEnterEvent*) override { update(); }
  void leaveEvent(QEvent*) override { update(); }
  void paintEvent(QPaintEvent*) override {
    const auto& theme = Theme::shared();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    bool hover = underMouse();
    if (hover) {
      QPainterPath plate;
      plate.addRoundedRect(rect(), 7, 7);
      painter.fillPath(plate, theme.color(Swatch::accent));
    }
    if (m_choice.color) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(theme.color(*m_choice.color));
      painter.drawEllipse(QPointF(8 + 6, height() / 2.0), 3.5, 3.5);
    }
    QFont nameFont = theme.font(FontToken{12, m_choice.selected ? FontWeight::Semibold : FontWeight::Regular});
    // Left padding of 8, a column of 12 for the colour dot and a gap of 8. The column is kept for
    // choices without a colour too, so names line up at x = 28.
    double x = 8 + 12 + 8;
    // A selected row gives up 14 more points on the right for the checkmark, which is 12 wide; a
    // long description is cut before it instead of running underneath.
    double right = width() - 8 - (m_choice.selected ? 14 : 0);
    painter.setFont(nameFont);
    painter.setPen(hover ? theme.color(Swatch::canvas) : theme.color(Swatch::ink));
    if (m_title.description) {
      painter.drawText(QRectF(x, 4, right - x, 15), Qt::AlignLeft | Qt::AlignVCenter, qs(m_title.name));
      QFont small = theme.font(FontToken{10.5, FontWeight::Regular});
      small.setPixelSize(10);
      painter.setFont(small);
      painter.setPen(hover ? theme.color(Swatch::canvas, 0.8) : theme.color(Swatch::inkTertiary));
      painter.drawText(
          QRectF(x, 19, right - x, 13), Qt::AlignLeft | Qt::AlignVCenter,
          QFontMetrics(small).elidedText(qs(*m_title.description), Qt::ElideRight, static_cast<int>(right - x)));
    } else {
      painter.drawText(QRectF(x, 0, right - x, height()), Qt::AlignLeft | Qt::AlignVCenter, qs(m_title.name));
    }
    if (m_choice.selected) {
      painter.setFont(theme.font(FontToken{10, FontWeight::Semibold}));
      painter.setPen(hover ? theme.color(Swatch::canvas) : theme.color(Swatch::accent));
      painter.drawText(QRectF(width() - 8 - 12, 0, 12, height()), Qt::AlignCenter, symbolGlyph("checkmark"));
    }
  }

 private:
  StatusPanelModel::Choice m_choice;
  ChoiceTitle m_title;
};

class PickerList : public QWidget {
 public:
  // opening: the list was not shown before this one; it then fades in with the picker animation.
  PickerList(const StatusPanelModel::Picker& picker, std::function<void(PanelAction)> pick, bool opening,
             QWidget* parent)
      : QWidget(parent) {
    setObjectName(QStringLiteral("pickerList-") + qs(picker.label));
    // A list that was already showing before a rebuild appears at once. Fading it again would make
    // it blink each time the model is refreshed. The effect starts at opacity 0, so the first
    // paint does not show the finished list.
    if (opening && !Theme::shared().reducesMotion()) {
      auto* fade = new QGraphicsOpacityEffect(this);
      fade->setOpacity(0);
      setGraphicsEffect(fade);
      auto* motion = new QVariantAnimation(this);
      motion->setObjectName(QStringLiteral("listFade"));
      motion->setStartValue(0.0);
      motion->setEndValue(1.0);
      motion->setDuration(DorvuMotion::pickerMs);
      motion->setEasingCurve(QEasingCurve::OutCubic);
      connect(motion, &QVariantAnimation::valueChanged, fade,
              [fade](const QVariant& v) { fade->setOpacity(v.toDouble()); });
      // The settled list draws as it is.
      connect(motion, &QVariantAnimation::finished, this, [this] { setGraphicsEffect(nullptr); });
      motion->start();
    }
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(2, 0, 2, 4);
    // Has no parent yet because its owner depends on the length of the list: the scroll area takes
    // it through setWidget(), or the background through setParent(). Each branch below must do one
    // of the two.
    auto* inner = new QWidget;
    auto* list = new QVBoxLayout(inner);
    list->setContentsMargins(4, 4, 4, 4);
    list->setSpacing(1);
    auto add = [&](const StatusPanelModel::Choice& c) {
      // The lambda takes its own copy of the action and of `pick`, since `c` refers into the
      // model, which can be replaced before the row is clicked.
      auto action = c.action;
      list->addWidget(new ChoiceRow(
          c, [pick, action] { pick(action); }, inner));
    };
    for (const auto& c : picker.choices) add(c);
    if (!picker.extras.empty()) {
      list->addWidget(new PanelDivider(inner));
      for (const auto& c : picker.extras) add(c);
    }
    auto* background = new FilledShape(Swatch::well, 0.45, 10, this);
    auto* bgLayout = new QVBoxLayout(background);
    bgLayout->setContentsMargins(0, 0, 0, 0);
    // Counts choices and extras together, without the divider. At the threshold or above, the list
    // gets a fixed height and scrolls; below it, the panel grows with the list.
    if (picker.choices.size() + picker.extras.size() >= kPickerScrollThreshold) {
      auto* scroll = new QScrollArea(background);
      scroll->setFrameShape(QFrame::NoFrame);
      scroll->setWidgetResizable(true);
      scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      scroll->setWidget(inner);
      scroll->setFixedHeight(270);
      makeQuietScrollArea(scroll);
      bgLayout->addWidget(scroll);
    } else {
      inner->setParent(background);
      bgLayout->addWidget(inner);
    }
    outer->addWidget(background);
  }
};

class BrandFooter : public QWidget {
 public:
  BrandFooter(std::function<void()> quit, QWidget* parent) : QWidget(parent) {
    setFixedHeight(32);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 0, 2, 0);
    row->setSpacing(6);
    auto* mark = new Label(qi18nc("Status panel: the product's name at its foot", "Dorvu"), Swatch::ink,
                           Typeface::wordmark13, this);
    mark->setObjectName(QStringLiteral("footerWordmark"));
    row->addWidget(new MarkIcon(this));
    row->addWidget(mark);
    row->addStretch(1);
    auto* button = new QuitButton(std::move(quit), this);
    button->setAccessibleName(qi18nc("Status panel: accessibility label", "Quit Dorvu"));
    row->addWidget(button);
  }

  // The program's icon at 18 points in a rounded tile; before the program has set one, the dark
  // tile with its letter.
  class MarkIcon : public QWidget {
   public:
    explicit MarkIcon(QWidget* parent) : QWidget(parent) {
      setFixedSize(18, 18);
      setObjectName(QStringLiteral("footerIcon"));
    }

   protected:
    void paintEvent(QPaintEvent*) override {
      QPainter painter(this);
      painter.setRenderHint(QPainter::Antialiasing);
      painter.setRenderHint(QPainter::SmoothPixmapTransform);
      QPainterPath tile;
      tile.addRoundedRect(rect(), 4, 4);
      // Asked at each paint, so the real icon takes over as soon as a repaint follows its being
      // set. The clip rounds the corners of the pixmap, which would otherwise cover the tile's
      // shape.
      if (ProgramIcon::available()) {
        painter.setClipPath(tile);
        painter.drawPixmap(rect(), QApplication::windowIcon().pixmap(size(), devicePixelRatioF()));
        return;
      }
      painter.fillPath(tile, QColor(0x1C, 0x1C, 0x1E));
      painter.setPen(QColor(0xF5, 0xF5, 0xF7));
      painter.setFont(Theme::shared().font(FontToken{12, FontWeight::Bold, FontDesign::Serif}));
      painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("D"));
    }
  };

 private:
  class QuitButton : public Clickable {
   public:
    QuitButton(std::function<void()> quit, QWidget* parent) : Clickable(std::move(quit), parent) {
      QFontMetrics m(Theme::shared().font(FontToken{12, FontWeight::Regular}));
      // The sum follows the drawing below: 8, the word, 6, the key hint, 8. The hint is only
      // painted here; the key itself is handled in PanelWindow::keyPressEvent().
      setFixedSize(8 + m.horizontalAdvance(quitText()) + 6 + m.horizontalAdvance(QStringLiteral("Ctrl+Q")) + 8, 24);
      setObjectName(QStringLiteral("quitButton"));
    }

   protected:
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }
    void paintEvent(QPaintEvent*) override {
      const auto& theme = Theme::shared();
      QPainter painter(this);
      painter.setRenderHint(QPainter::Antialiasing);
      if (underMouse()) {
        QPainterPath bg;
        bg.addRoundedRect(rect(), 6, 6);
        painter.fillPath(bg, theme.color(Swatch::well, 0.75));
      }
      QFont f = theme.font(FontToken{12, FontWeight::Regular});
      painter.setFont(f);
      QFontMetrics m(f);
      painter.setPen(theme.color(Swatch::ink));
      painter.drawText(QRect(8, 0, width(), height()), Qt::AlignVCenter | Qt::AlignLeft, quitText());
      painter.setPen(theme.color(Swatch::inkTertiary));
      painter.drawText(QRect(8 + m.horizontalAdvance(quitText()) + 6, 0, width(), height()),
                       Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Ctrl+Q"));
    }
  };
};

// The window the panel lives in: closes on a click anywhere else, as a pop-up, yet stays in the
// accessibility tree so a screen reader can walk its rows and tiles.
class PanelWindow : public ReachablePopup {
 public:
  explicit PanelWindow(StatusPanelController& controller)
      : ReachablePopup(nullptr, Qt::NoDropShadowWindowHint), m_controller(controller) {
    setClosesOnDeactivation(false);
    setAccessibleName(qi18nc("Status panel: the window's name for a screen reader", "Status"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("statusPanel"));
    // The panel holds the keyboard and the pointer while open, so that Escape and clicks in other
    // programs reach it; when another program holds them at the instant it asks (a key of the
    // paste or of a shortcut still down), it would be left with neither. It asks again until it
    // closes: asking while they are ours already changes nothing.
    m_regrab.setInterval(kRegrabMs);
    connect(&m_regrab, &QTimer::timeout, this, [this] {
      if (!isVisible() || !windowHandle()) return;
      // The fading panel is still visible, so it gives both grabs back at the next tick instead of
      // keeping the user's keys until it has disappeared.
      if (lettingGo()) {
        windowHandle()->setKeyboardGrabEnabled(false);
        windowHandle()->setMouseGrabEnabled(false);
        m_regrab.stop();
        return;
      }
      // Not in the middle of a click: a grab taken between a press and its release would take
      // the release from the button it belongs to.
      if (m_pressing || QApplication::mouseButtons() != Qt::NoButton) return;
      windowHandle()->setKeyboardGrabEnabled(true);
      windowHandle()->setMouseGrabEnabled(true);
    });
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    // A key during the fade is dropped, which also stops a second Return from starting the action
    // again.
    if (lettingGo()) return;
    auto* focus = m_controller.focus();
    switch (event->key()) {
      case Qt::Key_Left:
        // The arrow keys are used up even when there is no focus object, so they do not go on to
        // the base class.
        if (focus) focus->move(KeyLeft);
        return;
      case Qt::Key_Right:
        if (focus) focus->move(KeyRight);
        return;
      case Qt::Key_Down:
        if (focus) focus->move(KeyDown);
        return;
      case Qt::Key_Up:
        if (focus) focus->move(KeyUp);
        return;
      case Qt::Key_Return:
      case Qt::Key_Enter: m_controller.activateFocused(); return;
      case Qt::Key_Escape: m_controller.close(); return;
      case Qt::Key_Q:
        if (event->modifiers() & Qt::ControlModifier) {
          m_controller.quit();
          return;
        }
        break;
      // The hints the panel shows beside Search and Settings work here too.
      case Qt::Key_K:
        if (event->modifiers() & Qt::ControlModifier) {
          // The id has to match a row of the model; activateRow() does nothing for one it does not
          // find.
          m_controller.activateRow("search");
          return;
        }
        break;
      case Qt::Key_Comma:
        if (event->modifiers() & Qt::ControlModifier) {
          m_controller.activateRow("settings");
          return;
        }
        break;
      default: break;
    }
    ReachablePopup::keyPressEvent(event);
  }
  void showEvent(QShowEvent* event) override {
    ReachablePopup::showEvent(event);
    prepareFloatingWindow(this, 18, StatusPanelView::kMargin);
    // The native window exists only once the window is being shown, so the first grab is asked for
    // here and not in the constructor. The timer started below repeats the request if this one is
    // refused.
    if (windowHandle()) {
      windowHandle()->setKeyboardGrabEnabled(true);
      windowHandle()->setMouseGrabEnabled(true);
    }
    m_regrab.start();
  }
  void hideEvent(QHideEvent* event) override {
    m_regrab.stop();
    ReachablePopup::hideEvent(event);
  }
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    // A mask keeps its shape when the window changes size, so a window that has one is prepared
    // again for its new size, for instance after a picker list opens.
    if (!mask().isEmpty()) prepareFloatingWindow(this, 18, StatusPanelView::kMargin);
  }
  // A press outside the panel closes it, as any pop-up; while the pointer is held, presses in
  // other programs arrive here too.
  void mousePressEvent(QMouseEvent* event) override {
    if (lettingGo()) return;
    if (!rect().contains(event->position().toPoint())) {
      pressedOutside(event->globalPosition().toPoint(), event->button());
      return;
    }
    // Marks the press for as long as the base class handles it, so that a close it brings about is
    // not turned down by closeEvent() and the regrab timer leaves the click alone.
    m_pressing = true;
    QWidget::mousePressEvent(event);
    m_pressing = false;
  }
  bool pressedOutside(QPoint global, Qt::MouseButton button) override {
    // The controller takes the press if it fell on the tray icon. Otherwise the flag goes up
    // around close(), because a click in another program can leave this application inactive, and
    // closeEvent() would then refuse. WA_DeleteOnClose deletes later, not inside close(), so the
    // flag can still be cleared.
    if (m_controller.pressedOutside(global, button)) return true;
    m_pressing = true;
    close();
    m_pressing = false;
    return true;
  }
  void closeEvent(QCloseEvent* event) override {
    if (lettingGo()) {
      QWidget::closeEvent(event);
      return;
    }
    // Another window taking the focus (the window manager giving it back to the field a paste
    // went into) does not close the panel: it stays until the user closes it.
    if (!m_pressing && QGuiApplication::applicationState() != Qt::ApplicationActive) {
      event->ignore();
      return;
    }
    // Reached when a press outside closes the window. The controller's own close() hides the
    // window instead, so windowClosed() tells the controller just about closings it did not start.
    ReachablePopup::closeEvent(event);
    m_controller.windowClosed();
  }

 private:
  static constexpr int kRegrabMs = 100;
  StatusPanelController& m_controller;
  bool m_pressing = false;
  QTimer m_regrab;
};

// Draws the panel's card at its appearing size and opacity.
class AppearEffect : public QGraphicsEffect {
 public:
  explicit AppearEffect(QObject* parent) : QGraphicsEffect(parent) {}
  void setProgress(double progress) {
    m_progress = progress;
    update();
  }

 protected:
  void draw(QPainter* painter) override {
    QPoint offset;
    const QPixmap picture = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
    const QRectF source(offset, picture.deviceIndependentSize());
    const double m = StatusPanelView::kMargin;
    // The source picture covers the whole view; the card is what remains inside the margin. The
    // frame is worked out for the card alone, so the scale and the fixed top edge refer to what
    // the user sees.
    const QRectF card = source.adjusted(m, m, -m, -m);
    const QRectF shown = statusPanelAppearFrame(card, m_progress);
    // The whole picture, margins included, takes the card's scale about the same point.
    const double scale = shown.width() / card.width();
    // Translating to this point, scaling and translating back keeps the middle of the card's top
    // edge where it is while the rest grows away from it.
    const QPointF anchor(card.center().x(), card.top());
    painter->save();
    painter->setOpacity(std::clamp(m_progress, 0.0, 1.0));
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->translate(anchor);
    painter->scale(scale, scale);
    painter->translate(-anchor);
    painter->drawPixmap(source.topLeft(), picture);
    painter->restore();
  }

 private:
  // Starts at 0, so a paint that comes before the animation's first step draws nothing instead of
  // a full card that then disappears.
  double m_progress = 0;
};

}  // namespace

// At progress 0 a card 300 wide is 294 wide and stands 3 points in from each side; at 0.5 it is
// 297. The top stays put, so all the growth in height goes downwards. Progress outside 0 to 1 is
// clamped.
QRectF statusPanelAppearFrame(const QRectF& card, double progress) {
  const double scale = 0.98 + 0.02 * std::clamp(progress, 0.0, 1.0);
  const QSizeF size = card.size() * scale;
  return {QPointF(card.center().x() - size.width() / 2, card.top()), size};
}

PanelRowLayout panelRowLayout(QSizeF size, std::optional<double> badgeWidth, std::optional<double> shortcutWidth,
                              std::optional<double> titleWidth) {
  // With both widths known, the layout is tried with the shortcut first and the shortcut is
  // dropped if the title would be cut. In a row 284 wide with a shortcut of 40 the title gets 164,
  // without it 214, so a title of 180 costs the row its shortcut. The inner calls pass no title
  // width, which ends the recursion.
  if (shortcutWidth && titleWidth) {
    const PanelRowLayout beside = panelRowLayout(size, badgeWidth, shortcutWidth);
    return *titleWidth <= beside.title.width() ? beside : panelRowLayout(size, badgeWidth, std::nullopt);
  }
  constexpr double kPad = 10, kGap = 10, kSymbol = 18, kMinSpace = 12, kBadgeHeight = 16;
  const double h = size.height();
  PanelRowLayout at;
  at.symbol = QRectF(kPad, 0, kSymbol, h);
  // `right` walks leftwards over the trailing parts; it ends where the flexible space ends.
  double right = size.width() - kPad;
  if (shortcutWidth) {
    at.shortcut = QRectF(right - *shortcutWidth, 0, *shortcutWidth, h);
    // The first trailing part takes 40 + 10 from `right` in that row, moving it from 274 to 224. A
    // badge, when there is one, is then placed to the left of the shortcut.
    right -= *shortcutWidth + kGap;
  }
  if (badgeWidth) {
    at.badge = QRectF(right - *badgeWidth, (h - kBadgeHeight) / 2, *badgeWidth, kBadgeHeight);
    right -= *badgeWidth + kGap;
  }
  const double titleLeft = at.symbol.right() + kGap;
  // The title starts at 10 + 18 + 10 = 38 and gives up 12 + 10 before the trailing parts: 224 - 22
  // - 38 = 164. In a row too narrow the width stops at 0 and does not go negative.
  at.title = QRectF(titleLeft, 0, std::max(right - kMinSpace - kGap - titleLeft, 0.0), h);
  return at;
}

QString noticeLines(const QString& text, const QFont& font, double width) {
  QTextLayout layout(text, font);
  layout.beginLayout();
  QStringList lines;
  for (QTextLine line = layout.createLine(); line.isValid() && lines.size() < 2; line = layout.createLine()) {
    // The line has no length until its width is set, so this must come before textLength() is
    // read.
    line.setLineWidth(width);
    // The second line takes the rest, cut with "…" when it does not fit.
    const int length = lines.isEmpty() ? line.textLength() : static_cast<int>(text.size()) - line.textStart();
    lines << text.mid(line.textStart(), length).trimmed();
  }
  layout.endLayout();
  // Only a second line can hold more than fits, since it took all the remaining text; the first
  // was broken at the width by the layout.
  if (lines.size() == 2) lines[1] = QFontMetricsF(font).elidedText(lines[1], Qt::ElideRight, width);
  return lines.isEmpty() ? text : lines.join(QLatin1Char('\n'));
}

StatusPanelView::StatusPanelView(const StatusPanelModel& model, StatusPanelFocus& focus,
                                 std::function<void(PanelAction)> perform, std::optional<std::string> expanded,
                                 std::function<void(std::optional<std::string>)> expandedChanged,
                                 std::optional<std::string> shownExpanded, QWidget* parent)
    : QWidget(parent),
      m_model(model),
      m_focus(focus),
      m_perform(std::move(perform)),
      m_expanded(std::move(expanded)),
      m_expandedChanged(std::move(expandedChanged)),
      m_shownExpanded(std::move(shownExpanded)) {
  build();
}

void StatusPanelView::build() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(kMargin + 8, kMargin + 8, kMargin + 8, kMargin + 8);
  outer->setSpacing(0);
  // The contents get kCardWidth less 8 on either side, 284 for a card of 300, whatever the margin
  // is.
  setFixedWidth(kCardWidth + 2 * kMargin);
  auto perform = m_perform;
  // Turns a model action into a callable without arguments for the widgets. It copies both
  // `perform` and the action, so a click does not depend on the model still holding that row.
  auto wrap = [perform](PanelAction action) { return [perform, action] { perform(action); }; };

  // What is running takes the top line and hides a notice until it ends.
  if (m_model.live) {
    outer->addWidget(new LiveLine(*m_model.live, wrap(m_model.live->stop), this));
    outer->addWidget(new PanelDivider(this));
  } else if (m_model.notice) {
    outer->addWidget(new NoticeLine(*m_model.notice, wrap(m_model.notice->action), this));
    outer->addSpacing(4);
  }
  // One index runs through actions, doors and footer in this order, the same order in which
  // rebuild() passes their counts to the focus. A section moved or added here without the other
  // would highlight one item and activate another.
  int index = 0;
  for (const auto& row : m_model.actions) outer->addWidget(new PanelRow(row, index++, m_focus, wrap(row.action), this));
  outer->addWidget(new PanelDivider(this));
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(4);
  grid->setVerticalSpacing(4);
  for (size_t i = 0; i < m_model.doors.size(); ++i) {
    const auto& row = m_model.doors[i];
    // Three tiles to a row: door 4 lands in row 1, column 1, counted from zero.
    grid->addWidget(new DoorTile(row, index++, m_focus, wrap(row.action), this), static_cast<int>(i / 3),
                    static_cast<int>(i % 3));
  }
  for (int c = 0; c < 3; ++c) grid->setColumnStretch(c, 1);
  outer->addLayout(grid);
  outer->addWidget(new PanelDivider(this));
  // A click on the open picker asks for none and closes it; a click on the other replaces the id,
  // so at most one list is open. The view does not change itself: it reports the wish and is
  // replaced by a new view.
  auto toggle = [this](std::string id) {
    return [this, id] {
      std::optional<std::string> next = m_expanded == id ? std::nullopt : std::optional<std::string>(id);
      if (m_expandedChanged) m_expandedChanged(next);
    };
  };
  auto pick = [perform](PanelAction action) { perform(action); };
  outer->addWidget(
      new PickerRow(m_model.mode, std::nullopt, m_expanded == "mode", m_shownExpanded == "mode", toggle("mode"), this));
  if (m_expanded == "mode") outer->addWidget(new PickerList(m_model.mode, pick, m_shownExpanded != "mode", this));
  outer->addWidget(new PickerRow(m_model.language, "globe", m_expanded == "language", m_shownExpanded == "language",
                                 toggle("language"), this));
  if (m_expanded == "language")
    outer->addWidget(new PickerList(m_model.language, pick, m_shownExpanded != "language", this));
  outer->addWidget(new PanelDivider(this));
  for (const auto& row : m_model.footer) outer->addWidget(new PanelRow(row, index++, m_focus, wrap(row.action), this));
  outer->addWidget(new PanelDivider(this));
  outer->addWidget(new BrandFooter(wrap(m_model.quit), this));
}

void StatusPanelView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintSidebarCard(painter, QRectF(rect()).adjusted(kMargin, kMargin, -kMargin, -kMargin));
}

// Works in window coordinates, where the card lies `margin` inside the window on each side. An
// empty anchor, as when the icon's place is not known, is replaced by a single point at the
// pointer.
QPoint statusPanelOrigin(QRect anchor, QPoint pointer, QSize size, QRect available) {
  if (anchor.isEmpty()) anchor = QRect(pointer, QSize(1, 1));
  int margin = StatusPanelView::kMargin;
  // Puts the card's left edge 8 to the left of the icon, then keeps the window within the
  // available area. QRect::right() is the last column inside the rectangle, hence the + 1. If the
  // window is wider than the area, the right-hand limit wins.
  int x = std::min(available.right() + 1 - size.width(), std::max(available.left(), anchor.left() - 8 - margin));
  // Under the icon when the tray is at the top; above it when the tray is at the bottom.
  int below = anchor.bottom() + 1 + 6 - margin;
  // Both candidates leave 6 points between icon and card. An icon covering y = 0 to 23 puts the
  // card's top at 30; one whose top is at 1056 puts the card's bottom edge at 1050.
  int above = anchor.top() - 6 + margin - size.height();
  // Allows the window to hang over the bottom by its margin, since the card is what must fit. The
  // next line does the same at the top, and wins if the card is too tall for either place.
  int y = below + size.height() <= available.bottom() + 1 + margin ? below : above;
  y = std::max(y, available.top() - margin);
  return {x, y};
}

namespace {

constexpr int kFrontLookMs = 10;

// Runs `action` once `window` is in front again, or when `within` has passed: the window manager
// gives the window back its focus a moment after the panel has gone.
void runWhenBackInFront(PanelAction action, unsigned long window, const std::function<unsigned long()>& front,
                        std::chrono::milliseconds within) {
  // With no window to wait for, or no way to ask which is in front, the action still waits for the
  // next turn of the event loop, so the caller has returned before it runs.
  if (!window || !front) {
    QTimer::singleShot(0, qApp, action);
    return;
  }
  auto* looks = new QTimer(qApp);
  looks->setInterval(kFrontLookMs);
  // A steady clock, so setting the system's time cannot shorten or prolong the wait.
  const auto deadline = std::chrono::steady_clock::now() + within;
  QObject::connect(looks, &QTimer::timeout, qApp, [looks, action, window, front, deadline] {
    // Goes on looking while another window is in front and time remains. At the deadline the
    // action runs anyway: the wait delays it but does not cancel it.
    if (front() != window && std::chrono::steady_clock::now() < deadline) return;
    // Stopped before the action runs, because an action that opens its own event loop would
    // otherwise let the timer fire again and run it twice. Deleting later keeps this lambda and
    // its captured action alive until it returns.
    looks->stop();
    looks->deleteLater();
    action();
  });
  looks->start();
}

}  // namespace

StatusPanelController::StatusPanelController() : frontWindow([] { return x11::activeWindow().window; }) {}

// Deleted at once, without the fade, because the window refers back to this controller. A window
// that close() has already let go is no longer held here and finishes by itself.
StatusPanelController::~StatusPanelController() {
  if (m_window) delete m_window;
}

void StatusPanelController::show(StatusPanelModel model, QRect anchor) {
  // Opened again over itself, the panel still stands for the window it first opened over.
  const unsigned long previous = m_window ? static_cast<unsigned long>(m_window->winId()) : 0;
  // While a panel is open and in front, the front window is the panel itself, so the earlier value
  // stays. In other cases, including a panel open behind another window, the window now in front
  // is the one to return to.
  if (const unsigned long front = frontWindow ? frontWindow() : 0; !previous || front != previous) m_openedOver = front;
  // Lets an open panel go, with the model and focus its views use, before new ones take their
  // place. rebuild() below needs window, model and focus all set.
  close();
  m_model = std::make_unique<StatusPanelModel>(std::move(model));
  m_focus = std::make_unique<StatusPanelFocus>();
  m_expanded.reset();
  m_shownExpanded.reset();
  auto* window = new PanelWindow(*this);
  m_window = window;
  rebuild();
  // Asked for after rebuild(), as the size comes from the view. Position and size are set before
  // show(), so the window does not appear elsewhere first.
  QSize size = window->sizeHint();
  QScreen* screen = QApplication::screenAt(anchor.isEmpty() ? QCursor::pos() : anchor.center());
  if (!screen) screen = QApplication::primaryScreen();
  QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
  window->move(statusPanelOrigin(anchor, QCursor::pos(), size, available));
  window->resize(size);
  window->show();
  window->activateWindow();
  // The card fades in while it grows from 98 % out of its top edge; at once under reduced motion.
  if (!Theme::shared().reducesMotion() && m_view) {
    auto* appear = new AppearEffect(m_view);
    m_view->setGraphicsEffect(appear);
    // Owned by the view, as the effect is: a rebuild during the animation deletes both along with
    // the old view, and the new one is drawn at full size.
    auto* motion = new QVariantAnimation(m_view);
    motion->setObjectName(QStringLiteral("panelAppear"));
    motion->setStartValue(0.0);
    motion->setEndValue(1.0);
    motion->setDuration(DorvuMotion::panelAppearMs);
    motion->setEasingCurve(QEasingCurve::OutCubic);
    QObject::connect(motion, &QVariantAnimation::valueChanged, appear,
                     [appear](const QVariant& v) { appear->setProgress(v.toDouble()); });
    QPointer<StatusPanelView> view = m_view;
    QObject::connect(motion, &QVariantAnimation::finished, m_view, [view] {
      if (view) view->setGraphicsEffect(nullptr);  // the settled card draws as it is
    });
    motion->start(QAbstractAnimation::DeleteWhenStopped);
  }
}

void StatusPanelController::rebuild() {
  if (!m_window || !m_model) return;
  // Removes the old view with all its rows and any animation they own. The window, its layout and
  // the focus object stay, so the panel does not flicker or lose its grabs.
  if (m_view) delete m_view;
  auto* layout = m_window->layout();
  if (!layout) {
    layout = new QVBoxLayout(m_window);
    layout->setContentsMargins(0, 0, 0, 0);
    // Ties the window's size to the layout's hint, so it can shrink as well as grow when a list
    // closes or opens.
    layout->setSizeConstraint(QLayout::SetFixedSize);
  }
  m_focus->configure(static_cast<int>(m_model->actions.size()), static_cast<int>(m_model->doors.size()),
                     static_cast<int>(m_model->footer.size()));
  // The path for actions chosen in the view: the panel closes first and the action follows, so no
  // action runs with the panel still holding the keyboard.
  auto perform = [this](PanelAction action) { close(std::move(action)); };
  auto expandedChanged = [this](std::optional<std::string> id) {
    m_expanded = std::move(id);
    // Put off to the next turn of the event loop, because this is called from a chip's mouse
    // release and rebuild() deletes that chip. With the window as context, the call is dropped if
    // the window goes first.
    QTimer::singleShot(0, m_window, [this] {
      rebuild();
      fitToContent(true);
    });
  };
  m_view = new StatusPanelView(*m_model, *m_focus, perform, m_expanded, expandedChanged, m_shownExpanded, m_window);
  // Recorded after the view was built with the old value. The next rebuild then compares with what
  // is on screen now, so a refresh with the same list open repeats neither the fade nor the
  // chevron's turn.
  m_shownExpanded = m_expanded;
  layout->addWidget(m_view);
  QPointer<QWidget> window = m_window;
  // Holds the window through a QPointer, since close() can keep the focus object alive past the
  // window. Any item may have gained or lost the highlight, so all are repainted; then the hot one
  // reports itself to the screen reader.
  m_focus->changed = [window] {
    if (window) {
      for (QWidget* w : window->findChildren<QWidget*>()) w->update();
      for (QWidget* w : window->findChildren<QWidget*>()) {
        if (w->property(Plate::kPressableProperty).toBool()) static_cast<Plate*>(w)->tellIfHot();
      }
    }
  };
}

void StatusPanelController::fitToContent(bool keepTop) {
  if (!m_window) return;
  int top = m_window->y();
  m_window->adjustSize();
  // adjustSize() may move the window as it changes its size; putting the top back makes the panel
  // grow downwards from where it stands.
  if (keepTop) m_window->move(m_window->x(), top);
}

// Assigns into the existing model object instead of making a new one, because the view was given a
// reference to it. The expanded picker is kept; with no panel open the new model is dropped.
void StatusPanelController::refresh(StatusPanelModel model) {
  if (!m_window || !m_model) return;
  *m_model = std::move(model);
  rebuild();
  fitToContent(true);
}

void StatusPanelController::activateFocused() {
  if (!m_model || !m_focus) return;
  if (auto action = focusedAction(*m_model, *m_focus)) close(std::move(action));
}

void StatusPanelController::activateRow(std::string_view id) {
  if (!m_model) return;
  for (const auto* rows : {&m_model->actions, &m_model->doors, &m_model->footer})
    for (const auto& row : *rows)
      if (row.id == id && row.action) return close(row.action);
}

void StatusPanelController::quit() {
  if (m_model) close(m_model->quit);
}

// Called by a window that is closing by itself and will be deleted by Qt, so the pointers are just
// forgotten. Model and focus stay until the next close() or show(), as the views may still refer
// to them.
void StatusPanelController::windowClosed() {
  m_window = nullptr;
  m_view = nullptr;
}

// The area is a function and not a rectangle, so the icon's place is asked for at the moment of a
// press.
void StatusPanelController::setTrayIcon(std::function<QRect()> area, std::function<void(bool)> clicked) {
  m_trayArea = std::move(area);
  m_trayClicked = std::move(clicked);
}

bool StatusPanelController::pressedOutside(QPoint global, Qt::MouseButton button) {
  if (button != Qt::LeftButton && button != Qt::RightButton) return false;
  // False hands the press back to the window, which then closes as any pop-up would. That covers
  // other buttons, presses away from the icon and a controller that was given no icon.
  if (!m_trayArea || !m_trayClicked || !m_trayArea().contains(global)) return false;
  // A right click closes the open panel through the icon's toggle; a left one does what it does
  // with no panel (Home, or the stop of a recording), and the panel goes as with any press.
  const auto clicked = m_trayClicked;
  clicked(button == Qt::RightButton);
  // The handler may already have closed the panel, so it is closed here only if it is still open.
  if (isOpen()) close();
  return true;
}

void StatusPanelController::close(PanelAction then) {
  QPointer<QWidget> window = m_window;
  // Cleared before anything else happens, so a call that comes back in during the fade finds no
  // open panel and cannot start a second fade of the same window.
  m_window = nullptr;
  m_view = nullptr;
  // The model stays alive until the window is gone: the views hold references to it.
  std::shared_ptr<StatusPanelModel> keep(m_model.release());
  std::shared_ptr<StatusPanelFocus> keepFocus(m_focus.release());
  // The window may outlive this controller while it fades; from here on it must not call back.
  if (auto* panel = dynamic_cast<ReachablePopup*>(window.data())) panel->letGo();
  // Captures copies of all it needs and not the controller, which may be gone when the fade ends.
  // The window is hidden before the wait for the earlier window starts, since that one gets the
  // focus back only after the panel has left the screen.
  auto finish = [window, then, keep, keepFocus, over = m_openedOver, front = frontWindow] {
    if (window) {
      window->hide();
      window->deleteLater();
    }
    if (then) runWhenBackInFront(then, over, front, std::chrono::milliseconds(kBackInFrontWithinMs));
  };
  if (!window) {
    // With no panel open the action is still carried out, just without a fade or a wait for
    // another window.
    if (then) QTimer::singleShot(0, qApp, then);
    return;
  }
  if (Theme::shared().reducesMotion()) {
    finish();
    return;
  }
  auto* fade = new QVariantAnimation(window);
  // Starts from the present opacity, so a window that is not fully opaque does not flash up before
  // it fades.
  fade->setStartValue(window->windowOpacity());
  fade->setEndValue(0.0);
  fade->setDuration(DorvuMotion::panelFadeOutMs);
  QObject::connect(fade, &QVariantAnimation::valueChanged, window, [window](const QVariant& v) {
    if (window) window->setWindowOpacity(v.toDouble());
  });
  // Bound to the application and not to the window or the controller, so the action still runs if
  // either is destroyed as the fade ends.
  QObject::connect(fade, &QVariantAnimation::finished, qApp, finish);
  fade->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace dorvu::ui
