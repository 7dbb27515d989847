#include "ui/main/main_window.h"

#include "platform/log_sink.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QTimer>
#include <QVariantAnimation>
#include <QWindow>
#include <memory>
#include <utility>

#include "platform/focus/x11_focused_app.h"
#include "platform/user_defaults.h"
#include "ui/home/home_state.h"
#include "ui/kit/accessible_actions.h"
#include "ui/kit/interface_text.h"
#include "ui/projects/setting_keys.h"
#include "ui/projects/sidebar_project_rows.h"
#include "ui/setting_keys.h"

namespace dorvu::ui {

namespace {

constexpr int kSidebarWide = 212;
constexpr int kSidebarCompact = 56;

QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

// A small borderless symbol button of the sidebar (collapse, appearance).
class SymbolButton : public QAbstractButton, public Themed {
 public:
  SymbolButton(std::string_view symbol, QWidget* parent) : QAbstractButton(parent), m_symbol(symbol) {
    setFixedSize(22, 22);
    setCursor(Qt::PointingHandCursor);
  }
  void setSymbol(std::string_view symbol) {
    m_symbol = symbol;
    update();
  }
  void applyTheme() override { update(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    QPixmap p = symbolPixmap(m_symbol, Theme::shared().color(Swatch::inkSecondary), 13, devicePixelRatioF());
    QSizeF s = p.deviceIndependentSize();
    painter.drawPixmap(QPointF((width() - s.width()) / 2, (height() - s.height()) / 2), p);
    paintKeyboardFocus(painter, *this, QRectF(rect()), Radius::button);
  }

 private:
  std::string m_symbol;
};

class SidebarCardBackground : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    paintSidebarCard(painter, QRectF(rect()).adjusted(8, 4, -8, -10));
  }
};

}  // namespace

// The status line at the foot of the sidebar.
class StatusRow : public QWidget, public Themed {
 public:
  StatusRow(QWidget* accessory, std::function<void(SidebarItem)> onOpen, QWidget* parent)
      : QWidget(parent), m_onOpen(std::move(onOpen)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 7, 4, 7);
    row->setSpacing(8);
    m_text = new Label({}, Swatch::inkSecondary, Typeface::digits11, this);
    m_text->setObjectName(QStringLiteral("sidebarStatus"));
    m_text->setWordWrap(true);
    m_text->setMinimumWidth(0);
    m_text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The row itself says the status; its label would say it twice.
    markAsDecoration(m_text);
    setProperty(kStatusRowProperty, true);
    installAccessibility();
    row->addSpacing(18);
    row->addWidget(m_text, 1);
    if (accessory) row->addWidget(accessory);
  }
  void set(const SidebarStatus& status, QColor modeTint, bool compact) {
    m_status = status;
    m_modeTint = modeTint;
    m_compact = compact;
    m_text->setVisible(!compact);
    fitText();
    setToolTip(qs(status.text));
    setAccessibleName(qs(status.text));
    setCursor(status.opens ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
  }
  void applyTheme() override { update(); }
  bool opensAPage() const { return m_status.opens.has_value(); }
  void open() {
    if (m_status.opens && m_onOpen) m_onOpen(*m_status.opens);
  }
  static constexpr const char* kStatusRowProperty = "dorvuSidebarStatusRow";

 protected:
  // Fitted to the width the row has once laid out, not the one it had when the text came. A line
  // longer than the row goes on to a second one: "Download stopped. Open Speech Models" says
  // what to do, and cut after its first words it says nothing. Only a third line is cut.
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    fitText();
  }
  void fitText() {
    const int room = m_text->width() > 0 ? m_text->width() : std::max(0, width() - 18 - 8 - 14);
    const QString full = qs(m_status.text);
    const QString shown = room > 0 ? inTwoLines(full, m_text->font(), room) : full;
    if (m_text->text() != shown) m_text->setText(shown);
  }
  static QString inTwoLines(const QString& text, const QFont& font, int width) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    QTextLine first = layout.createLine();
    if (first.isValid()) first.setLineWidth(width);
    QTextLine second = layout.createLine();
    if (second.isValid()) second.setLineWidth(width);
    const bool third = layout.createLine().isValid();
    layout.endLayout();
    if (!third) return text;
    const QString rest = text.mid(first.textLength());
    return text.left(first.textLength()).trimmed() + QLatin1Char('\n') +
           QFontMetrics(font).elidedText(rest.trimmed(), Qt::ElideRight, width);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor dot = m_status.dot == SidebarStatus::Dot::Danger      ? Theme::shared().color(Swatch::danger)
                 : m_status.dot == SidebarStatus::Dot::Highlight ? Theme::shared().color(Swatch::highlight)
                                                                 : m_modeTint;
    painter.setBrush(dot);
    painter.setPen(Qt::NoPen);
    double cx = (m_compact ? 8 : 10) + 9;
    painter.drawEllipse(QPointF(cx, height() / 2.0), 3.5, 3.5);
  }
  void mousePressEvent(QMouseEvent*) override { open(); }

 private:
  static void installAccessibility();
  std::function<void(SidebarItem)> m_onOpen;
  Label* m_text = nullptr;
  SidebarStatus m_status;
  QColor m_modeTint;
  bool m_compact = false;
};

namespace {

// A status that opens the page that mends it is a button a screen reader can press; the ready
// summary is one line of text.
class StatusRowAccessible final : public QAccessibleWidget {
 public:
  explicit StatusRowAccessible(StatusRow* row) : QAccessibleWidget(row, QAccessible::Grouping) {}
  QAccessible::Role role() const override {
    return row()->opensAPage() ? QAccessible::Button : QAccessible::StaticText;
  }
  QStringList actionNames() const override { return row()->opensAPage() ? QStringList{pressAction()} : QStringList{}; }
  void doAction(const QString& name) override {
    if (name == pressAction()) row()->open();
  }

 private:
  StatusRow* row() const { return static_cast<StatusRow*>(widget()); }
};

QAccessibleInterface* statusRowFactory(const QString& className, QObject* object) {
  if (className != QLatin1String("QWidget") || !object || !object->isWidgetType() ||
      !object->property(StatusRow::kStatusRowProperty).toBool())
    return nullptr;
  return new StatusRowAccessible(static_cast<StatusRow*>(object));
}

}  // namespace

void StatusRow::installAccessibility() {
  static const bool installed = [] {
    QAccessible::installFactory(statusRowFactory);
    return true;
  }();
  (void)installed;
}

SidebarRow::SidebarRow(SidebarItem item, QWidget* parent) : QAbstractButton(parent), m_item(item) {
  setText(qs(title(item)));
  setAccessibleName(text());
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setObjectName(QStringLiteral("sidebarRow-") + qs(rawValue(item)));
  m_press = new PressSpring(this);
  setSelected(false);
}

void SidebarRow::setSelected(bool selected) {
  const bool changed = m_selected != selected;
  m_selected = selected;
  AccessibleButtonExtras extras;
  extras.selected = selected;
  setAccessibleExtras(this, std::move(extras));
  if (changed) {
    QAccessible::State state;
    state.selected = true;
    QAccessibleStateChangeEvent event(this, state);
    QAccessible::updateAccessibility(&event);
  }
  update();
}

void SidebarRow::setCompact(bool compact) {
  m_compact = compact;
  setToolTip(compact ? text() : QString());
  setSizePolicy(compact ? QSizePolicy::Fixed : QSizePolicy::Expanding, QSizePolicy::Fixed);
  updateGeometry();
  update();
}

void SidebarRow::setBadge(std::optional<QString> badge) {
  m_badge = std::move(badge);
  // The count is only drawn; a screen reader hears it with what it counts, as the tooltip says.
  setAccessibleDescription(
      m_badge ? qi18nc("Sidebar: the To-Do row's count, read by a screen reader", "Open notes: %1", *m_badge)
              : QString());
  update();
}

QRectF SidebarRow::textRect() const {
  const double left = m_compact ? 8 : 10;
  return QRectF(left + 18 + 10, 0, width() - left - 28 - 10, height());
}

QString SidebarRow::toolTipAt(QPoint at) const {
  if (!m_compact && m_badge) {
    const QRectF text = textRect();
    const double width = QFontMetricsF(Theme::shared().font(Typeface::digits11)).horizontalAdvance(*m_badge);
    if (QRectF(text.right() - width - 4, 0, width + 8, height()).contains(at)) return qi18nc("Tooltip", "Open notes");
  }
  return toolTip();
}

bool SidebarRow::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const QString tip = toolTipAt(help->pos());
    if (tip.isEmpty()) {
      QToolTip::hideText();
      event->ignore();
    } else {
      QToolTip::showText(help->globalPos(), tip, this);
    }
    return true;
  }
  return QAbstractButton::event(event);
}

QSize SidebarRow::sizeHint() const {
  if (m_compact) return {34, 30};
  QFontMetrics m(Theme::shared().font(Typeface::regular13));
  return {10 + 18 + 10 + m.horizontalAdvance(text()) + 10, 7 + std::max(m.height(), 17) + 7};
}

void SidebarRow::keyPressEvent(QKeyEvent* event) {
  // The arrows go to the window, which moves the selection, rather than moving the focus.
  if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) {
    event->ignore();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

void SidebarRow::enterEvent(QEnterEvent*) {
  m_hovering = true;
  update();
}

void SidebarRow::leaveEvent(QEvent*) {
  m_hovering = false;
  update();
}

void SidebarRow::paintEvent(QPaintEvent*) {
  const auto& theme = Theme::shared();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  m_press->apply(painter, rect());
  bool meetingsCompact = m_item == SidebarItem::Transcribe && m_compact;
  if (!m_selected) {
    std::optional<QColor> fill;
    if (meetingsCompact) fill = theme.color(Swatch::highlight, m_hovering ? 0.14 : 0.08);
    else if (m_hovering) fill = theme.color(Swatch::well, 0.7);
    if (fill) {
      QPainterPath bg;
      bg.addRoundedRect(rect(), Radius::sidebarRow, Radius::sidebarRow);
      painter.fillPath(bg, *fill);
    }
  }
  QColor iconColor = m_selected        ? theme.color(Swatch::canvas)
                     : meetingsCompact ? theme.color(Swatch::highlight)
                                       : theme.color(Swatch::inkSecondary);
  double left = m_compact ? 8 : 10;
  QPixmap icon = symbolPixmap(m_symbol ? std::string_view(*m_symbol) : symbol(m_item), iconColor, m_compact ? 15 : 14,
                              devicePixelRatioF());
  QSizeF is = icon.deviceIndependentSize();
  painter.drawPixmap(QPointF(left + (18 - is.width()) / 2, (height() - is.height()) / 2), icon);
  if (!m_compact) {
    QFont f = theme.font(m_selected ? FontToken{13, FontWeight::Semibold} : Typeface::regular13);
    painter.setFont(f);
    painter.setPen(m_selected ? theme.color(Swatch::canvas) : theme.color(Swatch::ink));
    const QRectF textRect = this->textRect();
    painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, text());
    if (m_badge) {
      painter.setFont(theme.font(Typeface::digits11));
      painter.setPen(m_selected ? theme.color(Swatch::canvas) : theme.color(Swatch::inkSecondary));
      painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignRight, *m_badge);
    }
  } else if (m_badge) {
    painter.setBrush(theme.color(Swatch::highlight));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QRectF(width() - 6 + 2, -1, 6, 6));
  }
  // The ring shows only while the keyboard is in use.
  paintKeyboardFocus(painter, *this, QRectF(rect()), 6);
}

MainView::MainView(NavigationState& nav, MainWindowServices services, QWidget* parent)
    : QWidget(parent), m_nav(nav), m_services(std::move(services)) {
  if (m_services.defaults) m_collapsed = m_services.defaults->get(settings::kSidebarCollapsed);
  // A click on the window's background gives it the keys (Up and Down walk the sidebar), but Tab
  // passes it by: it draws no ring, and the sidebar rows are the keyboard's stops.
  setFocusPolicy(Qt::ClickFocus);
  KeyboardNavigation::shared();
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 34, 0, 0);
  row->setSpacing(0);
  m_sidebar = new SidebarCardBackground(this);
  row->addWidget(m_sidebar);
  m_pages = new PageStack(PageAxis::Vertical, this);
  auto* pageHost = new QVBoxLayout;
  pageHost->setContentsMargins(0, 20 - 34 + 10, 0, 0);
  pageHost->addWidget(m_pages);
  row->addLayout(pageHost, 1);
  // The projects as they are now do not open the rows; only a later growth does.
  if (m_services.projectCount) m_projectCount = m_services.projectCount();
  m_projectFilter = m_nav.projectFilter;
  buildSidebar();
  showPage();
  // The navigation outlives the window (a closed window leaves it to the next one, and its
  // pages' timers may still change it): a change after the window has gone reaches nothing of it.
  m_nav.onChange([this, alive = m_alive.weak()] {
    if (!isAlive(alive)) return;
    refresh();
    followProjects();
  });
  // Downloads, installs and settings change from many places; none of them knows the sidebar.
  // The projects grow from the meetings' filing and the project sheets alike.
  auto* statusTimer = new QTimer(this);
  statusTimer->setInterval(1000);
  connect(statusTimer, &QTimer::timeout, this, [this] {
    if (!isVisible()) return;
    refreshStatus();
    followProjects();
  });
  statusTimer->start();
  // The mirror may change on another thread: the status line is asked on this one.
  m_permissionsWatch = PermissionMirror::shared().observe([this] {
    QMetaObject::invokeMethod(
        this, [this] { refreshStatus(); }, Qt::QueuedConnection);
  });
}

MainView::~MainView() {
  m_alive.end();
  PermissionMirror::shared().removeObserver(m_permissionsWatch);
}

void MainView::setCollapsed(bool collapsed) {
  if (m_collapseMotion) {
    m_collapseMotion->stop();  // deleted later; it no longer holds the width
    m_collapseMotion = nullptr;
  }
  const int from = m_sidebar->width();
  m_collapsed = collapsed;
  if (m_services.defaults) m_services.defaults->put(settings::kSidebarCollapsed, collapsed);
  buildSidebar();
  const int to = m_sidebar->width();
  if (Theme::shared().reducesMotion() || !isVisible() || from == to) return;
  // The width eases to its new measure; the page beside it follows through the layout.
  auto* motion = new QVariantAnimation(this);
  motion->setObjectName(QStringLiteral("sidebarCollapse"));
  motion->setDuration(DorvuMotion::valueChangeMs);
  motion->setEasingCurve(QEasingCurve::InOutQuad);
  motion->setStartValue(from);
  motion->setEndValue(to);
  m_sidebar->setFixedWidth(from);
  connect(motion, &QVariantAnimation::valueChanged, this, [this](const QVariant& width) {
    m_sidebar->setFixedWidth(width.toInt());
    moveSelectionPlate(false);
  });
  m_collapseMotion = motion;
  motion->start(QAbstractAnimation::DeleteWhenStopped);
}

bool MainView::modalShown() const {
  for (QObject* child : children())
    if (auto* backdrop = dynamic_cast<ModalBackdrop*>(child); backdrop && backdrop->presented()) return true;
  return false;
}

void MainView::choose(SidebarItem item) {
  if (item == SidebarItem::Transcribe) {
    m_nav.projectFilter.reset();
    m_nav.setSelected(item);
  } else if (item == SidebarItem::Modes) {
    m_nav.openModes();
  } else if (item == SidebarItem::Settings) {
    m_nav.select(SidebarItem::Settings);
  } else {
    m_nav.setSelected(item);
  }
}

namespace {

// The projects' rows fading in or out with the chevron's turn.
QPropertyAnimation* fadeProjects(QWidget* section, double from, double to) {
  auto* effect = new QGraphicsOpacityEffect(section);
  effect->setOpacity(from);
  section->setGraphicsEffect(effect);
  auto* fade = new QPropertyAnimation(effect, "opacity", section);
  fade->setObjectName(QStringLiteral("sidebarProjectsFade"));
  fade->setDuration(SidebarProjectsChevron::kTurnMs);
  fade->setEasingCurve(QEasingCurve::InOutQuad);
  fade->setStartValue(from);
  fade->setEndValue(to);
  // Shown in full, the rows are drawn without the effect again.
  if (to >= 1)
    QObject::connect(fade, &QAbstractAnimation::finished, section, [section] { section->setGraphicsEffect(nullptr); });
  fade->start(QAbstractAnimation::DeleteWhenStopped);
  return fade;
}

}  // namespace

void MainView::addProjects(QAbstractButton* transcribeRow, QVBoxLayout* into) {
  const bool open = m_services.defaults && m_services.defaults->get(settings::kSidebarProjectsOpen);
  const bool unfolding = std::exchange(m_unfolding, false) && open;
  auto* chevron =
      new SidebarProjectsChevron(open && !unfolding, m_nav.selected() == SidebarItem::Transcribe, transcribeRow);
  chevron->setObjectName(QStringLiteral("projectsChevron"));
  if (unfolding) chevron->turnTo(true, true);
  auto* overlay = new QHBoxLayout(transcribeRow);
  overlay->setContentsMargins(0, 0, 2, 0);
  overlay->addStretch(1);
  overlay->addWidget(chevron, 0, Qt::AlignVCenter);
  connect(chevron, &QAbstractButton::clicked, this, [this, open, chevron] {
    if (m_folding) return;  // the rows are already on their way out
    if (m_services.defaults) m_services.defaults->put(settings::kSidebarProjectsOpen, !open);
    auto* section = open ? m_sidebar->findChild<QWidget*>(QStringLiteral("sidebarProjects")) : nullptr;
    if (Theme::shared().reducesMotion() || (open && !section)) {
      // Not from inside the chevron's own click: the rebuild deletes it.
      QTimer::singleShot(0, this, [this] { buildSidebar(); });
      return;
    }
    if (!open) {
      m_unfolding = true;
      QTimer::singleShot(0, this, [this] { buildSidebar(); });
      return;
    }
    // Folding: the chevron turns and the rows fade where they stand; the rebuild takes them away.
    chevron->turnTo(false, true);
    QPropertyAnimation* fade = fadeProjects(section, 1, 0);
    m_folding = fade;
    connect(fade, &QAbstractAnimation::finished, this,
            [this] { QTimer::singleShot(0, this, [this] { buildSidebar(); }); });
  });
  m_projectsMissing = false;
  if (!open) {
    // Folded, the rows are only asked whether the projects are there yet: their count, 0 until
    // then, must not read as new projects when they come.
    if (QWidget* probe = m_services.projectRows(m_sidebar, m_nav)) delete probe;
    else m_projectsMissing = true;
    return;
  }
  if (QWidget* section = m_services.projectRows(m_sidebar, m_nav)) {
    section->setObjectName(QStringLiteral("sidebarProjects"));
    into->addWidget(section);
    if (unfolding) fadeProjects(section, 0, 1);
  } else {
    m_projectsMissing = true;
  }
}

void MainView::buildSidebar() {
  // Rebuilt when the sidebar switches between its page and settings views or collapses.
  m_rows.clear();
  m_plate = nullptr;
  delete m_sidebar->layout();
  for (QWidget* child : m_sidebar->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete child;
  m_showingSettings = isSettingsItem(m_nav.selected());
  // A rebuild while the width eases leaves it to the motion.
  if (!m_collapseMotion) m_sidebar->setFixedWidth((m_collapsed ? kSidebarCompact : kSidebarWide) + 16);
  // The plate that glides behind the selected row.
  m_plate = new FilledShape(Swatch::accent, 1, Radius::sidebarRow, m_sidebar);
  m_plate->setObjectName(QStringLiteral("sidebarSelectionPlate"));
  auto* column = new QVBoxLayout(m_sidebar);
  int side = m_collapsed ? 6 : 8;
  column->setContentsMargins(8 + side, 4, 8 + side, 10 + 4);
  column->setSpacing(0);

  // Header: the wordmark and the collapse button.
  auto* header = new QHBoxLayout;
  header->setContentsMargins(m_collapsed ? 0 : 10, 16, m_collapsed ? 0 : 4, 16);
  header->setSpacing(4);
  auto* collapse = new SymbolButton("sidebar.leading", m_sidebar);
  collapse->setToolTip(m_collapsed ? qi18nc("Tooltip", "Expand the sidebar (Ctrl + Super + S)")
                                   : qi18nc("Tooltip", "Collapse to icons (Ctrl + Super + S)"));
  collapse->setAccessibleName(m_collapsed ? qi18nc("Accessibility label", "Expand sidebar")
                                          : qi18nc("Accessibility label", "Collapse sidebar"));
  connect(collapse, &QAbstractButton::clicked, this, [this] { setCollapsed(!m_collapsed); });
  if (!m_collapsed) {
    // The program's icon before the wordmark, when the program has one.
    if (ProgramIcon::available()) {
      auto* icon = new ProgramIcon(22, 5, m_sidebar);
      icon->setObjectName(QStringLiteral("sidebarIcon"));
      header->addWidget(icon);
    }
    auto* mark = new Label(QStringLiteral("Dorvu"), Swatch::ink, Typeface::wordmark16, m_sidebar);
    mark->setObjectName(QStringLiteral("wordmark"));
    header->addWidget(mark);
    header->addStretch(1);
    header->addWidget(collapse);
  } else {
    header->addWidget(collapse, 0, Qt::AlignHCenter);
  }
  column->addLayout(header);

  auto addRow = [&](SidebarItem item, QVBoxLayout* into) {
    auto* r = new SidebarRow(item, m_sidebar);
    r->setCompact(m_collapsed);
    r->setSelected(m_nav.selected() == item);
    connect(r, &QAbstractButton::clicked, this, [this, item] { choose(item); });
    // The plate follows the selected row when rows come or go above it (projects, a late keyring).
    r->installEventFilter(this);
    into->addWidget(r, 0, m_collapsed ? Qt::AlignHCenter : Qt::Alignment{});
    m_rows[item] = r;
    if (item == SidebarItem::Transcribe && !m_collapsed && m_services.projectRows) addProjects(r, into);
  };
  auto group = [&] {
    auto* g = new QVBoxLayout;
    g->setSpacing(2);
    column->addLayout(g);
    return g;
  };

  if (m_showingSettings) {
    auto* backRow = new SidebarRow(SidebarItem::Home, m_sidebar);
    backRow->setText(qi18nc("Sidebar: back from the settings", "Back"));
    backRow->setSymbol("chevron.left");
    backRow->setObjectName(QStringLiteral("sidebarBack"));
    backRow->setToolTip(qi18nc("Tooltip", "Back (Escape)"));
    backRow->setAccessibleName(backRow->text());
    backRow->setCompact(m_collapsed);
    connect(backRow, &QAbstractButton::clicked, this, [this] { m_nav.returnFromSettings(); });
    column->addWidget(backRow);
    column->addSpacing(8);
    auto* g = group();
    for (auto item : settingsItems()) addRow(item, g);
  } else {
    auto* main = group();
    for (auto item : mainItems()) addRow(item, main);
    if (m_collapsed) {
      column->addSpacing(16);
      column->addWidget(new Divider(m_sidebar));
      column->addSpacing(4);
    } else {
      column->addSpacing(16);
      auto* heading = eyebrow(qi18nc("Sidebar group heading", "Dictation"), Swatch::inkTertiary, m_sidebar);
      markAsHeading(heading);
      heading->setContentsMargins(10, 0, 0, 0);
      column->addWidget(heading);
      column->addSpacing(4);
    }
    auto* dictation = group();
    for (auto item : dictationItems()) addRow(item, dictation);
    column->addSpacing(8);
    auto* settings = group();
    addRow(SidebarItem::Settings, settings);
  }
  column->addStretch(1);

  auto* divider = new Divider(m_sidebar);
  column->addSpacing(8);
  auto* dividerRow = new QHBoxLayout;
  dividerRow->setContentsMargins(m_collapsed ? 4 : 10, 0, m_collapsed ? 4 : 10, 0);
  dividerRow->addWidget(divider);
  column->addLayout(dividerRow);
  column->addSpacing(4);

  bool dark = Theme::shared().isDark();
  auto* toggle = new SymbolButton(dark ? "sun.max" : "moon", m_sidebar);
  toggle->setObjectName(QStringLiteral("appearanceToggle"));
  toggle->setToolTip(dark ? qi18nc("Tooltip", "Switch to light") : qi18nc("Tooltip", "Switch to dark"));
  toggle->setAccessibleName(dark ? qi18nc("Accessibility label", "Switch to light appearance")
                                 : qi18nc("Accessibility label", "Switch to dark appearance"));
  // Queued: the change rebuilds the sidebar, and with it this button, which must not be deleted
  // inside its own click.
  connect(
      toggle, &QAbstractButton::clicked, this,
      [this] {
        bool toLight = Theme::shared().isDark();
        if (m_services.defaults) {
          m_services.defaults->put(settings::kAppearancePreference, toLight ? "light" : "dark");
          Theme::shared().applyAppearancePreference();
        } else {
          Theme::shared().setAppearance(toLight ? Appearance::Light : Appearance::Dark);
        }
      },
      Qt::QueuedConnection);
  auto* status = new StatusRow(
      toggle, [this](SidebarItem item) { m_nav.select(item); }, m_sidebar);
  column->addWidget(status);
  m_status = status;
  refreshStatus();

  refreshBadges();
  m_plate->lower();
  m_sidebar->show();
  QMetaObject::invokeMethod(
      this, [this] { moveSelectionPlate(false); }, Qt::QueuedConnection);
}

void MainView::moveSelectionPlate(bool animated) {
  auto it = m_rows.find(m_nav.selected());
  if (it == m_rows.end() || !m_plate) {
    if (m_plate) m_plate->hide();
    return;
  }
  m_placingPlate = true;
  m_sidebar->layout()->activate();
  m_placingPlate = false;
  QRect target = it->second->geometry();
  m_plate->show();
  if (m_plateMotion) m_plateMotion->stop();
  if (!animated || Theme::shared().reducesMotion() || !m_plate->isVisible() || m_plate->geometry().isEmpty()) {
    m_plate->setGeometry(target);
    return;
  }
  auto* animation = new QVariantAnimation(m_plate);
  m_plateMotion = animation;
  animation->setStartValue(m_plate->geometry());
  animation->setEndValue(target);
  // The plate's own spring, which barely passes the row before it settles on it.
  animation->setDuration(DorvuMotion::selectionPlateSettleMs);
  QEasingCurve spring;
  spring.setCustomType(&DorvuMotion::selectionPlateSpring);
  animation->setEasingCurve(spring);
  QPointer<QWidget> plate = m_plate;
  connect(animation, &QVariantAnimation::valueChanged, m_plate, [plate](const QVariant& v) {
    if (plate) plate->setGeometry(v.toRect());
  });
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

bool MainView::eventFilter(QObject* watched, QEvent* event) {
  if ((event->type() == QEvent::Move || event->type() == QEvent::Resize) && !m_placingPlate && m_plate) {
    auto it = m_rows.find(m_nav.selected());
    if (it != m_rows.end() && it->second == watched && m_plate->isVisible()) {
      // Not the selection's spring: the plate stays on its row at once, or glides on to where the
      // row now is.
      const QRect row = it->second->geometry();
      if (m_plateMotion && m_plateMotion->state() == QAbstractAnimation::Running) m_plateMotion->setEndValue(row);
      else m_plate->setGeometry(row);
    }
  }
  return QWidget::eventFilter(watched, event);
}

void MainView::refreshStatus() {
  if (!m_status) return;
  SidebarStatusInputs inputs = m_services.sidebarStatus ? m_services.sidebarStatus() : SidebarStatusInputs{};
  Tint tint = m_services.actions.activeMode ? m_services.actions.activeMode().tint : Tint::of(Swatch::highlight);
  m_status->set(sidebarStatus(inputs), Theme::shared().color(tint), m_collapsed);
}

void MainView::followProjects() {
  bool open = false;
  if (m_services.projectCount) {
    const int count = m_services.projectCount();
    // While the library is missing its count reads 0: the projects it brings are no new ones.
    open = !m_projectsMissing && m_projectCount && count > *m_projectCount;
    m_projectCount = count;
  }
  // The projects came after the sidebar was built (a keyring that answered late): their section
  // is made now, with its New Project row even when there are no projects yet.
  bool rebuild = false;
  if (m_projectsMissing && m_services.projectRows) {
    if (QWidget* probe = m_services.projectRows(m_sidebar, m_nav)) {
      delete probe;
      rebuild = true;
    }
  }
  if (m_nav.projectFilter != m_projectFilter) {
    m_projectFilter = m_nav.projectFilter;
    // A project's filter, not the unfiled transcripts' nor none.
    open = open || (m_projectFilter && m_projectFilter->project);
  }
  if (open) openProjects();
  if (!rebuild) return;
  m_projectsMissing = false;
  // Not inside the event that changed the projects: a click in the sidebar may be on its way.
  QPointer<MainView> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self) self->buildSidebar();
  });
}

void MainView::openProjects() {
  if (!m_services.defaults || m_services.defaults->get(settings::kSidebarProjectsOpen)) return;
  m_services.defaults->put(settings::kSidebarProjectsOpen, true);
  // Not inside the event that changed the projects: a click in the sidebar may be on its way.
  QPointer<MainView> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self) self->buildSidebar();
  });
}

void MainView::refresh() {
  if (isSettingsItem(m_nav.selected()) != m_showingSettings) {
    buildSidebar();
  } else {
    for (auto& [item, row] : m_rows) row->setSelected(item == m_nav.selected());
    if (auto* chevron = m_sidebar->findChild<SidebarProjectsChevron*>(QStringLiteral("projectsChevron")))
      chevron->setOnSelectedRow(m_nav.selected() == SidebarItem::Transcribe);
    moveSelectionPlate(true);
  }
  if (m_shownPage != m_nav.selected()) showPage();
}

void MainView::refreshBadges() {
  const auto row = m_rows.find(SidebarItem::Notes);
  if (row == m_rows.end()) return;
  const int open = !m_collapsed && m_services.openNotes ? m_services.openNotes() : 0;
  row->second->setBadge(open > 0 ? std::optional<QString>(QString::number(open)) : std::nullopt);
}

void MainView::applyTheme() { buildSidebar(); }

void MainView::showPage() {
  SidebarItem item = m_nav.selected();
  m_shownPage = item;
  QWidget* page = m_services.page ? m_services.page(item, m_nav) : nullptr;
  if (!page) {
    auto* pane = new Pane(Pane::Options{qs(title(item)), QString(), 728, true, true});
    pane->addContent(new PaneEmptyState(symbol(item), qi18nc("Empty page", "Nothing to show yet"),
                                        qi18nc("Empty page", "This page fills in as you use Dorvu.")));
    page = pane;
  }
  page->setObjectName(QStringLiteral("page-") + qs(rawValue(item)));
  m_pages->show(page, position(item));
}

void MainView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Theme::shared().color(Swatch::canvas));
}

void MainView::keyPressEvent(QKeyEvent* event) {
  const bool collapseKeys = event->key() == Qt::Key_S && (event->modifiers() & Qt::ControlModifier) &&
                            (event->modifiers() & Qt::MetaModifier);
  // Behind a card the sidebar takes no keys: it is under the dimming.
  if ((collapseKeys || event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) && modalShown()) return;
  if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) {
    if (auto next = adjacent(m_nav.selected(), event->key() == Qt::Key_Up)) choose(*next);
    return;
  }
  if (event->key() == Qt::Key_Escape && isSettingsItem(m_nav.selected())) {
    m_nav.returnFromSettings();
    return;
  }
  if (collapseKeys) {
    setCollapsed(!m_collapsed);
    return;
  }
  QWidget::keyPressEvent(event);
}

MainWindowController::MainWindowController(MainWindowServices services) : m_services(std::move(services)) {}

MainWindowController::~MainWindowController() { close(); }

void MainWindowController::close() {
  if (!m_window) return;
  // Hidden first, while the window is whole: a window deleted while shown hides its pages from
  // inside its own destructor, and a page that draws itself again as it is hidden (a meeting's
  // notes, when its sound stops) would then build widgets into a window half taken down.
  m_window->hide();
  delete m_window;
}

void MainWindowController::refreshBadges() {
  if (auto* view = dynamic_cast<MainView*>(m_window.data())) view->refreshBadges();
}

void MainWindowController::show(SidebarItem item, std::optional<std::string> term) {
  if (m_window && m_nav) {
    m_nav->select(item);
    if (term) {
      m_nav->pendingDictionaryTerm = term;
      m_nav->changed();
    }
    bringToFront();
    if (m_services.opened) m_services.opened();
    return;
  }
  if (item == SidebarItem::Settings) item = m_pendingSettingsSection.value_or(SidebarItem::General);
  m_pendingSettingsSection.reset();
  m_endedNav.reset();
  m_nav = std::make_unique<NavigationState>(
      item, [](int delayMs, std::function<void()> task) { QTimer::singleShot(delayMs, qApp, std::move(task)); });
  m_nav->pendingDictionaryTerm = term;
  auto* window = new MainView(*m_nav, m_services);
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setWindowTitle(QStringLiteral("Dorvu"));
  window->setObjectName(QStringLiteral("app.dorvu.main"));
  // The main window closes and resizes but is not minimized: it goes away by closing, and the
  // program stays in the tray.
  window->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
  window->setMinimumSize(1080, 700);
  window->resize(1180, 760);
  if (QScreen* screen = QApplication::primaryScreen()) {
    QRect available = screen->availableGeometry();
    window->move(available.center() - QPoint(590, 380));
  }
  m_window = window;
  if (m_decorate) m_decorate(window);
  QObject::connect(window, &QObject::destroyed, qApp, [this] {
    if (m_nav && m_nav->editor) {
      if (m_nav->editor->dismiss) m_nav->editor->dismiss();
      m_nav->editor.reset();
    }
    // The window says it is destroyed before its pages are: they still stop observing the
    // navigation after this, so it stays until the next window or the controller's end.
    m_endedNav = std::move(m_nav);
  });
  bringToFront();
  if (m_services.opened) m_services.opened();
}

void MainWindowController::setWindowDecorator(std::function<void(QWidget*)> decorate) {
  m_decorate = std::move(decorate);
  if (m_window && m_decorate) m_decorate(m_window);
}

namespace {

// The program whose window is active, as its desktop-entry id; nothing without an X server or
// an active window.
std::optional<std::string> activeProgram() {
  focus::X11FocusConfig config;
  config.readAccessibility = false;
  auto source = focus::X11FocusedAppSource::open(std::move(config));
  if (!source) return std::nullopt;
  return (*source)->frontApp();
}

}  // namespace

void MainWindowController::bringToFront() {
  if (!m_window) return;
  bringWindowForward(m_window);
  // Window managers may refuse a first request that comes while another program has the focus;
  // asking once more shortly after usually wins, and a window that still is not in front is
  // reported, not fought for. A window that came forward is not asked for again: the user may
  // have gone on to another program (or been handed back to one) meanwhile.
  QPointer<QWidget> window = m_window.data();
  std::function<std::optional<std::string>()> frontmost = m_services.frontmostProgram;
  if (!frontmost) frontmost = [] { return activeProgram(); };
  auto cameForward = std::make_shared<bool>(m_window->isActiveWindow());
  auto watch = std::make_shared<QMetaObject::Connection>(QObject::connect(
      qApp, &QGuiApplication::focusWindowChanged, m_window.data(), [window, cameForward](QWindow* focus) {
        if (window && focus && focus == window->windowHandle()) *cameForward = true;
      }));
  QTimer::singleShot(150, qApp, [window, cameForward, watch, frontmost] {
    QObject::disconnect(*watch);
    if (!window || *cameForward) return;
    window->raise();
    window->activateWindow();
    QTimer::singleShot(350, qApp, [window, frontmost] {
      if (!window) return;
      // A dialog of ours in front of the window counts as the window being in front.
      const bool key = window->isActiveWindow() || QApplication::activeModalWidget() != nullptr;
      const bool visible = window->isVisible(), appActive = QApplication::activeWindow() != nullptr;
      if (visible && key && appActive) return;
      platformLog(LogLevel::Warn, frontCheckLine(visible, key, appActive, frontmost()));
    });
  });
}

std::string frontCheckLine(bool visible, bool key, bool appActive, const std::optional<std::string>& frontmost) {
  if (visible && key && appActive) return {};
  auto flag = [](bool b) { return b ? std::string("true") : std::string("false"); };
  return "Home did not come to the front: visible " + flag(visible) + ", key " + flag(key) + ", app active " +
         flag(appActive) + ", policy 0, frontmost " + (frontmost && !frontmost->empty() ? *frontmost : "none");
}

void MainWindowController::showSettings(SidebarItem section) {
  if (!m_nav) {
    m_pendingSettingsSection = section;
  } else {
    m_nav->setSelected(section);
  }
  show(SidebarItem::Settings);
}

}  // namespace dorvu::ui
