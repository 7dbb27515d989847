#include "ui/meeting/meeting_panel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>
#include <utility>

#include "platform/user_defaults.h"
#include "ui/interface.h"
#include "ui/kit/floating_cover.h"
#include "ui/kit/ring_dot.h"
#include "ui/kit/theme.h"
#include "ui/kit/tokens.h"
#include "ui/pill/mark.h"
#include "ui/setting_keys.h"
#include "ui/kit/interface_text.h"

namespace dorvu::ui {

namespace {

constexpr int kInsetX = 10, kInsetY = 8, kSpacing = 6, kButton = 20, kMark = 52, kRow = 16;
constexpr int kDotSide = 22;    // the 8-point dot with room for its ring grown to 2.2 times
constexpr double kStillAt = 4;  // the mark's clock in a frozen frame
constexpr int kLabelWidth = 52, kSegmentWidth = 7, kSegmentHeight = 8, kSegmentSpacing = 2;

// The panel's small symbols, drawn as strokes so that they stay sharp at 9 pt.
void drawChevron(QPainter& p, QPointF c, bool up, const QColor& color) {
  p.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  const double d = up ? -1 : 1;
  const QPointF pts[] = {{c.x() - 4, c.y() - 2 * d}, {c.x(), c.y() + 2 * d}, {c.x() + 4, c.y() - 2 * d}};
  p.drawPolyline(pts, 3);
}

void drawCross(QPainter& p, QPointF c, const QColor& color) {
  p.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(c.x() - 3.5, c.y() - 3.5), QPointF(c.x() + 3.5, c.y() + 3.5));
  p.drawLine(QPointF(c.x() + 3.5, c.y() - 3.5), QPointF(c.x() - 3.5, c.y() + 3.5));
}

void drawSpeakerSlash(QPainter& p, QPointF c, const QColor& color) {
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  const QPointF body[] = {{c.x() - 6, c.y() - 2},   {c.x() - 3, c.y() - 2}, {c.x() + 1, c.y() - 5.5},
                          {c.x() + 1, c.y() + 5.5}, {c.x() - 3, c.y() + 2}, {c.x() - 6, c.y() + 2}};
  p.drawPolygon(body, 6);
  p.setPen(QPen(color, 1.4, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(c.x() - 6, c.y() - 6), QPointF(c.x() + 6, c.y() + 6));
}

}  // namespace

MeetingPanelView::MeetingPanelView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  setToolTip(qi18n("Open the live transcript"));
  m_model = buildMeetingPanelModel(m_inputs);
  // A fixed dot whose ring grows and fades over and over; centred where the status row's dot
  // stands.
  m_dot = new RingDotView(kDotSide, this);
  m_dot->move(kInsetX + 4 - kDotSide / 2, kInsetY + kButton / 2 - kDotSide / 2);
  // The mark in its meeting look, beside the meters of the normal form; it takes no clicks.
  MarkView::Options mark;
  mark.state = MarkState::Meeting;
  mark.size = kMark;
  mark.levels = [this] { return m_liveLevels ? m_liveLevels() : MarkVoices{}; };
  mark.still = MarkStill{kStillAt, {}};
  m_mark = new MarkView(mark, this);
  m_mark->setAttribute(Qt::WA_TransparentForMouseEvents);
  m_mark->move(kInsetX, kInsetY + kButton + kSpacing);
  m_mark->hide();
  installAccessibility(this);
}

void MeetingPanelView::setLiveLevels(std::function<MarkVoices()> levels) {
  m_liveLevels = std::move(levels);
  if (m_liveLevels) m_mark->setStill(std::nullopt);
  else m_mark->setStill(MarkStill{kStillAt, {m_inputs.youLevel, m_inputs.othersLevel}});
}

int MeetingPanelView::paintedItemCount() const { return 4 + int(m_model.meters.size()); }

PaintedItems::Item MeetingPanelView::paintedItem(int index) const {
  switch (index) {
    case 0:
      return {QString::fromStdString(m_model.status),
              {},
              {},
              QRect(kInsetX, kInsetY, chevronRect().left() - kInsetX, kButton)};
    case 1:
      return {QString::fromStdString(m_model.chevronAccessibility),
              {},
              QString::fromStdString(m_model.chevronTooltip),
              chevronRect(),
              true};
    case 2:
      return {qi18nc("Accessibility label of the meeting panel's hide button", "Hide"),
              {},
              qi18n("Hide for this meeting. The tray still shows it records."),
              hideRect(),
              true};
    case 3: return {qi18n("Stop Meeting"), {}, qi18n("Stop and write out the meeting"), stopRect(), true};
    default: break;
  }
  const size_t meter = size_t(index - 4);
  if (meter >= m_model.meters.size()) return {};
  // The meters' rows as they are painted: under the status row, beside the mark.
  int y = kInsetY + kButton + kSpacing;
  y += (kMark - (2 * kRow + kSpacing)) / 2 + int(meter) * (kRow + kSpacing);
  return {QString::fromStdString(m_model.meters[meter].accessibility),
          {},
          {},
          QRect(kInsetX + kMark + 8, y, width() - (kInsetX + kMark + 8) - kInsetX, kRow)};
}

void MeetingPanelView::pressPaintedItem(int index) {
  const std::function<void()>* action = index == 1   ? &onToggleCompact
                                        : index == 2 ? &onHide
                                        : index == 3 ? &onStop
                                                     : nullptr;
  if (action && *action) (*action)();
}

void MeetingPanelView::setInputs(const MeetingPanelInputs& inputs) {
  const bool resized =
      inputs.compact != m_inputs.compact || (inputs.compact && (inputs.youNotHeard || inputs.othersNotHeard) !=
                                                                   (m_inputs.youNotHeard || m_inputs.othersNotHeard));
  m_inputs = inputs;
  m_model = buildMeetingPanelModel(inputs);
  m_mark->setVisible(!m_model.meters.empty());
  // Fixed levels (a picture, the guide's demonstration) freeze the mark at a frame of their own.
  if (!m_liveLevels) m_mark->setStill(MarkStill{kStillAt, {inputs.youLevel, inputs.othersLevel}});
  // Looked at again on every evaluation, so that reduced motion turned on or off takes effect.
  m_dot->follow();
  if (resized) updateGeometry();
  update();
}

void MeetingPanelView::setContinues(bool continues) {
  if (m_continues == continues) return;
  m_continues = continues;
  updateGeometry();
  update();
}

QSize MeetingPanelView::sizeHint() const {
  // Continued below, the column's spacing takes the place of the bottom inset.
  int height = kInsetY + kButton + (m_continues ? kSpacing : kInsetY);
  if (m_model.warning) height += kSpacing + kRow;
  if (!m_model.meters.empty()) height += kSpacing + kMark;
  return {m_model.width, height};
}

QRect MeetingPanelView::stopRect() const { return {m_model.width - kInsetX - kButton, kInsetY, kButton, kButton}; }
QRect MeetingPanelView::hideRect() const { return stopRect().translated(-(kButton + kSpacing), 0); }
QRect MeetingPanelView::chevronRect() const { return hideRect().translated(-(kButton + kSpacing), 0); }

namespace {

void paintPanelSurface(QPainter& p, QRect area) {
  auto& theme = Theme::shared();
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(area).adjusted(0.25, 0.25, -0.25, -0.25), Radius::surface, Radius::surface);
  p.fillPath(shape, theme.color(Swatch::raised));
  p.setPen(QPen(theme.color(Swatch::hairline), 0.5));
  p.drawPath(shape);
}

}  // namespace

void MeetingPanelView::paintEvent(QPaintEvent*) {
  auto& theme = Theme::shared();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (!m_continues) paintPanelSurface(p, rect());

  // The status beside the recording dot (a view of its own).
  p.setFont(theme.font(Typeface::digits12));
  p.setPen(theme.color(Swatch::ink));
  const QRect statusRect(kInsetX + 8 + kSpacing, kInsetY, chevronRect().left() - 4 - (kInsetX + 8 + kSpacing), kButton);
  p.drawText(statusRect, Qt::AlignVCenter | Qt::AlignLeft, QString::fromStdString(m_model.status));

  const QColor quiet = theme.color(underMouse() ? Swatch::inkSecondary : Swatch::inkTertiary);
  drawChevron(p, QRectF(chevronRect()).center(), m_model.chevronSymbol == "chevron.up", quiet);
  drawCross(p, QRectF(hideRect()).center(), quiet);
  p.setPen(Qt::NoPen);
  p.setBrush(theme.color(Swatch::danger));
  p.drawEllipse(stopRect());
  p.setBrush(Qt::white);
  const QPointF stop = QRectF(stopRect()).center();
  p.drawRoundedRect(QRectF(stop.x() - 3.5, stop.y() - 3.5, 7, 7), 1.2, 1.2);

  int y = kInsetY + kButton + kSpacing;
  p.setFont(theme.font(Typeface::regular13));
  if (m_model.warning) {
    p.setPen(theme.color(Swatch::danger));
    drawSpeakerSlash(p, QPointF(kInsetX + 7, y + kRow / 2.0), theme.color(Swatch::danger));
    p.drawText(QRect(kInsetX + 18, y, width() - 2 * kInsetX - 18, kRow), Qt::AlignVCenter | Qt::AlignLeft,
               QString::fromStdString(*m_model.warning));
  }
  if (m_model.meters.empty()) return;
  const int x0 = kInsetX + kMark + 8;
  int rowY = y + (kMark - (2 * kRow + kSpacing)) / 2;
  for (size_t i = 0; i < m_model.meters.size(); ++i, rowY += kRow + kSpacing) {
    const auto& meter = m_model.meters[i];
    p.setPen(theme.color(meter.notHeard ? Swatch::danger : Swatch::inkSecondary));
    p.drawText(QRect(x0, rowY, kLabelWidth, kRow), Qt::AlignVCenter | Qt::AlignLeft,
               QString::fromStdString(meter.label));
    const int sx = x0 + kLabelWidth + kSpacing;
    if (meter.notHeard) {
      drawSpeakerSlash(p, QPointF(sx + 7, rowY + kRow / 2.0), theme.color(Swatch::danger));
      p.setPen(theme.color(Swatch::danger));
      p.drawText(QRect(sx + 18, rowY, width() - sx - 18 - kInsetX, kRow), Qt::AlignVCenter | Qt::AlignLeft,
                 qi18n("Not heard"));
      continue;
    }
    const QColor lit = theme.color(i == 0 ? Swatch::highlight : Swatch::clay);
    p.setPen(Qt::NoPen);
    for (int s = 0; s < MeetingPanelModel::kSegments; ++s) {
      p.setBrush(s < meter.lit ? lit : theme.color(Swatch::hairline));
      p.drawRoundedRect(QRectF(sx + s * (kSegmentWidth + kSegmentSpacing), rowY + (kRow - kSegmentHeight) / 2.0,
                               kSegmentWidth, kSegmentHeight),
                        1, 1);
    }
  }
}

void MeetingPanelView::mousePressEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  m_pressed = chevronRect().contains(at) ? Pressed::Chevron
              : hideRect().contains(at)  ? Pressed::Hide
              : stopRect().contains(at)  ? Pressed::Stop
                                         : Pressed::Panel;
  if (m_pressed == Pressed::Panel && onPress) onPress(event->globalPosition().toPoint(), false);
}

void MeetingPanelView::mouseMoveEvent(QMouseEvent* event) {
  if (m_pressed == Pressed::Panel && onPress) onPress(event->globalPosition().toPoint(), false);
}

void MeetingPanelView::mouseReleaseEvent(QMouseEvent* event) {
  const Pressed pressed = std::exchange(m_pressed, Pressed::None);
  const QPoint at = event->position().toPoint();
  // A button runs only when the press also ends on it; it never moves the panel.
  switch (pressed) {
    case Pressed::Chevron:
      if (chevronRect().contains(at) && onToggleCompact) onToggleCompact();
      return;
    case Pressed::Hide:
      if (hideRect().contains(at) && onHide) onHide();
      return;
    case Pressed::Stop:
      if (stopRect().contains(at) && onStop) onStop();
      return;
    case Pressed::Panel:
      if (onPress && onPress(event->globalPosition().toPoint(), true) && onOpen) onOpen();
      return;
    case Pressed::None: return;
  }
}

namespace {

// The filing row's place in the panel's column: its margins are the panel's insets, and a press
// on them moves or opens the panel like a press anywhere else on it.
class FilingCard final : public QWidget {
 public:
  FilingCard(MeetingPanelView* view, QWidget* parent) : QWidget(parent), m_view(view) {}

 protected:
  void mousePressEvent(QMouseEvent* e) override { forward(e); }
  void mouseMoveEvent(QMouseEvent* e) override { forward(e); }
  void mouseReleaseEvent(QMouseEvent* e) override { forward(e); }

 private:
  void forward(QMouseEvent* e) {
    const QPointF at = m_view->mapFromGlobal(e->globalPosition());
    QMouseEvent copy(e->type(), at, e->globalPosition(), e->button(), e->buttons(), e->modifiers());
    QApplication::sendEvent(m_view, &copy);
  }
  MeetingPanelView* m_view;
};

}  // namespace

MeetingPanelWindow::MeetingPanelWindow(UserDefaults* defaults)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      m_defaults(defaults),
      m_view(new MeetingPanelView(this)) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_ShowWithoutActivating);
  // The live transcript under the panel keeps its lines out from beneath it.
  setProperty(kFloatsOverText, true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->setSizeConstraint(QLayout::SetNoConstraint);
  layout->addWidget(m_view);
  m_view->onOpen = [this] {
    if (onOpen) onOpen();
  };
  m_view->onStop = [this] {
    if (onStop) onStop();
  };
  m_view->onHide = [this] {
    // Faded out like a dismissed panel, unless motion is reduced.
    if (Theme::shared().reducesMotion() || !isVisible()) hide();
    else fade(0, [this] { hide(); });
    if (onHide) onHide();
  };
  m_view->onToggleCompact = [this] { toggleCompact(); };
  m_view->onPress = [this](QPoint pointer, bool ended) {
    if (ended) return m_drag.ended(pointer.x(), pointer.y());
    if (auto to = m_drag.moved(pointer.x(), pointer.y(), x(), y())) {
      move(int(to->first), int(to->second));
      if (m_defaults) m_defaults->put(settings::kMeetingPanelOrigin, MeetingPanelPlacement::originText(x(), y()));
    }
    return false;
  };
}

void MeetingPanelWindow::paintEvent(QPaintEvent*) {
  // One rounded surface lies behind the whole column when the filing row continues it.
  if (!m_card) return;
  QPainter p(this);
  paintPanelSurface(p, rect());
}

void MeetingPanelWindow::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  // Every move of the shown panel, by the user or by the window system, is where the next one
  // opens; the opening place itself is no choice of the user's.
  if (!isVisible() || !m_defaults) return;
  if (m_opening && pos() == *m_opening) return;
  m_opening.reset();
  m_defaults->put(settings::kMeetingPanelOrigin, MeetingPanelPlacement::originText(x(), y()));
}

bool MeetingPanelWindow::compact() const { return m_defaults && m_defaults->get(settings::kMeetingPanelCompact); }

void MeetingPanelWindow::open(MeetingPanelInputs inputs) {
  inputs.compact = compact();
  m_inputs = inputs;
  m_view->setInputs(inputs);
  updateFilingRow();
  const QSize size = contentSize();
  std::vector<PanelRect> screens;
  for (QScreen* s : QGuiApplication::screens()) {
    const QRect r = s->availableGeometry();
    screens.push_back({double(r.x()), double(r.y()), double(r.width()), double(r.height())});
  }
  std::optional<PanelRect> main;
  if (QScreen* s = QGuiApplication::primaryScreen()) {
    const QRect r = s->availableGeometry();
    main = PanelRect{double(r.x()), double(r.y()), double(r.width()), double(r.height())};
  }
  const auto stored =
      m_defaults ? MeetingPanelPlacement::originFromText(m_defaults->get(settings::kMeetingPanelOrigin)) : std::nullopt;
  const PanelRect home = MeetingPanelPlacement::opening(stored, size.width(), size.height(), screens, main);
  setGeometry(int(home.x), int(home.y), size.width(), size.height());
  m_opening = QPoint(int(home.x), int(home.y));
  // It fades in over a fifth of a second, unless motion is reduced.
  const bool fades = !Theme::shared().reducesMotion();
  setWindowOpacity(fades ? 0 : 1);
  show();
  prepareFloatingWindow(this, Radius::surface);
  if (fades) fade(1, {});
}

void MeetingPanelWindow::fade(double to, std::function<void()> done) {
  if (m_fade) m_fade->stop();
  m_fade = new QPropertyAnimation(this, "windowOpacity", this);
  m_fade->setDuration(kFadeMs);
  m_fade->setStartValue(windowOpacity());
  m_fade->setEndValue(to);
  connect(m_fade, &QPropertyAnimation::finished, this, [done = std::move(done)] {
    if (done) done();
  });
  m_fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void MeetingPanelWindow::dismiss() {
  if (m_dismissed) return;
  m_dismissed = true;
  // Gone at once with reduced motion; else faded out first.
  if (Theme::shared().reducesMotion() || !isVisible()) return void(deleteLater());
  fade(0, [this] {
    hide();
    deleteLater();
  });
}

void MeetingPanelWindow::setInputs(MeetingPanelInputs inputs) {
  inputs.compact = compact();
  const QRect before = geometry();
  const QSize oldSize = m_view->sizeHint();
  m_inputs = inputs;
  m_view->setInputs(inputs);
  const bool rowChanged = updateFilingRow();
  if (m_row) m_row->refresh();
  if (rowChanged || m_view->sizeHint() != oldSize) refit(before);
}

void MeetingPanelWindow::setFiling(std::optional<Uuid> meeting, MeetingFilingContext context) {
  m_meeting = meeting;
  m_filing = std::move(context);
  const QRect before = geometry();
  if (updateFilingRow() && isVisible()) refit(before);
}

QSize MeetingPanelWindow::contentSize() const {
  QSize size = m_view->sizeHint();
  if (m_card) size.setHeight(size.height() + m_card->sizeHint().height());
  return size;
}

bool MeetingPanelWindow::updateFilingRow() {
  const bool wanted =
      m_meeting && m_filing.store && m_inputs.phase == MeetingPanelInputs::Phase::Recording && !m_inputs.compact;
  if (wanted == (m_card != nullptr)) return false;
  if (!wanted) {
    // Deleted later: the row may be ending its editing from inside one of its own events.
    m_card->hide();
    m_card->deleteLater();
    m_card = nullptr;
    m_row = nullptr;
    m_view->setContinues(false);
    takeKeyboard(false);
    return true;
  }
  m_view->setContinues(true);
  m_card = new FilingCard(m_view, this);
  m_card->setFixedWidth(m_view->sizeHint().width());
  auto* inner = new QVBoxLayout(m_card);
  inner->setContentsMargins(kInsetX, 0, kInsetX, kInsetY);
  MeetingFilingContext context = m_filing;
  context.onEditing = [this, outer = m_filing.onEditing](bool editing) {
    takeKeyboard(editing);
    if (outer) outer(editing);
  };
  m_row = new MeetingFilingRow(
      *m_meeting, context, [this] { refit(geometry()); }, m_card);
  inner->addWidget(m_row);
  static_cast<QVBoxLayout*>(layout())->addWidget(m_card);
  m_card->show();
  return true;
}

void MeetingPanelWindow::takeKeyboard(bool editing) {
  // The panel never takes the focus, except while the meeting's name is typed.
  if (testAttribute(Qt::WA_ShowWithoutActivating) == !editing) return;
  setAttribute(Qt::WA_ShowWithoutActivating, !editing);
  if (editing) {
    // Told to the shown window in place: hiding it to change its flags would take the row off
    // the screen, which ends the very editing the keyboard is wanted for.
    Qt::WindowFlags flags = windowFlags();
    flags.setFlag(Qt::WindowDoesNotAcceptFocus, false);
    overrideWindowFlags(flags);
    if (QWindow* shown = windowHandle()) shown->setFlags(flags);
    if (isVisible()) {
      raise();
      activateWindow();
    }
    return;
  }
  // Given back: nothing in the panel keeps the focus, and shown anew it is no longer the active
  // window, so typed keys go where they went before.
  if (QWidget* focused = focusWidget()) focused->clearFocus();
  const bool shown = isVisible();
  setWindowFlag(Qt::WindowDoesNotAcceptFocus, true);
  if (!shown) return;
  show();
  prepareFloatingWindow(this, Radius::surface);
}

void MeetingPanelWindow::toggleCompact() {
  if (m_defaults) m_defaults->put(settings::kMeetingPanelCompact, !compact());
  setInputs(m_inputs);
}

void MeetingPanelWindow::refit(QRect anchor) {
  const QSize size = contentSize();
  std::optional<PanelRect> screenFrame;
  if (QScreen* s = screen()) {
    const QRect r = s->availableGeometry();
    screenFrame = PanelRect{double(r.x()), double(r.y()), double(r.width()), double(r.height())};
  }
  const PanelRect a{double(anchor.x()), double(anchor.y()), double(anchor.width()), double(anchor.height())};
  const PanelRect to = MeetingPanelPlacement::fitted(a, size.width(), size.height(), screenFrame);
  setGeometry(int(to.x), int(to.y), size.width(), size.height());
  if (m_defaults && isVisible())
    m_defaults->put(settings::kMeetingPanelOrigin, MeetingPanelPlacement::originText(x(), y()));
}

}  // namespace dorvu::ui
