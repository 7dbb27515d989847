/*
 * Shows MenuEntry lists as Qt menus, picks the local files out of a drop, and paints the progress
 * row and the borderless menu button. MenuButton asks its entries function at each opening and
 * passes the result to fillMenu(), which recurses into submenus and queues a chosen action on the
 * application. ProgressRowView is fed through show() and reports a click on Stop through onStop.
 * Colours come from the shared Theme, either while painting or through applyTheme().
 */
#include "ui/transcribe/transcribe_widgets.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QUrl>
#include <QVBoxLayout>

#include "transcripts/transcribe_intake.h"
#include "ui/kit/widgets.h"
#include "ui/projects/project_menus.h"
#include "ui/transcript/transcript_widgets.h"
#include "ui/kit/interface_text.h"

namespace dorvu::ui {

namespace fs = std::filesystem;

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// Appends to whatever the menu already holds, so a caller wanting a fresh menu passes an empty
// one.
void fillMenu(QMenu* menu, const std::vector<MenuEntry>& entries) {
  for (const MenuEntry& e : entries) {
    switch (e.kind) {
      case MenuEntry::Kind::Separator: menu->addSeparator(); break;
      case MenuEntry::Kind::Header: menu->addSection(qs(e.title)); break;
      case MenuEntry::Kind::Submenu: {
        // A checked submenu is marked in its title: "Work" becomes "✓ Work".
        QMenu* sub = menu->addMenu(qs(e.checked ? "✓ " + e.title : e.title));
        if (e.dot) sub->setIcon(menuDotImage(*e.dot));
        fillMenu(sub, e.children);
        break;
      }
      case MenuEntry::Kind::Action: {
        QAction* a = menu->addAction(qs(e.title));
        a->setEnabled(e.enabled);
        // Unchecked entries are not made checkable, so they show no empty box.
        if (e.checked) {
          a->setCheckable(true);
          a->setChecked(true);
        }
        if (e.dot) a->setIcon(menuDotImage(*e.dot));
        if (e.destructive) a->setProperty("destructive", true);
        // Run once the menu has closed: an action may rebuild the view the menu came from.
        auto action = e.action;
        // The connection keeps its own copy of the action, as the entries may be gone by then. The
        // receiver of the queued call is qApp and not the menu: Qt discards calls queued for a
        // deleted object, and the menu may be deleted before this one runs.
        QObject::connect(a, &QAction::triggered, menu, [action] {
          if (action) QMetaObject::invokeMethod(qApp, action, Qt::QueuedConnection);
        });
        break;
      }
    }
  }
}

std::vector<fs::path> droppedFiles(const QMimeData* data) {
  std::vector<fs::path> files;
  if (!data) return files;
  for (const QUrl& url : data->urls())
    if (url.isLocalFile()) files.emplace_back(url.toLocalFile().toStdString());
  return files;
}

// True only if at least one local file is carried; a drop of text or web links alone gives false.
bool carriesFiles(const QMimeData* data) { return data && !droppedFiles(data).empty(); }

// ---- Progress row ----

ProgressRowView::ProgressRowView(QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(24, 8, 24, 8);
  row->setSpacing(16);
  m_bar = new QProgressBar(this);
  // Thousandths let the bar move in finer steps than whole percents.
  m_bar->setRange(0, 1000);
  m_bar->setTextVisible(false);
  m_bar->setFixedWidth(160);
  m_bar->setFixedHeight(6);
  // Needs m_bar, so it must come after the bar is made.
  applyTheme();
  m_status = new Label(QString(), Swatch::inkSecondary, Typeface::regular13, this);
  // A status containing something like "<b>" is shown literally instead of being read as markup.
  m_status->setTextFormat(Qt::PlainText);
  m_stop = new FlatButton(qi18nc("Button: stop transcribing", "Stop"), Swatch::highlight, Typeface::medium13, this);
  m_stop->setAccessibleName(qi18nc("Button: stop transcribing", "Stop"));
  connect(m_stop, &QAbstractButton::clicked, this, [this] {
    // Looked up at each click, so onStop can be set or replaced after construction.
    if (onStop) onStop();
  });
  row->addWidget(m_bar);
  // The status takes the spare width, which keeps Stop at the right edge.
  row->addWidget(m_status, 1);
  row->addWidget(m_stop);
}

// Updates the contents without making the row visible. It also hides QWidget::show() for calls
// through this class, so use setVisible(true) for that.
void ProgressRowView::show(double fraction, const QString& status, bool stoppable) {
  // The clamp keeps the value within the bar's range: 0.4567 becomes 457, and 1.2 becomes 1000.
  m_bar->setValue(int(std::lround(std::clamp(fraction, 0.0, 1.0) * 1000)));
  m_status->setText(status);
  m_stop->setVisible(stoppable);
}

// The bar's colours are baked into its style sheet, which has to be rebuilt when the theme
// changes. The row's own background is read from the theme in paintEvent(), so update() is enough
// for it.
void ProgressRowView::applyTheme() {
  m_bar->setStyleSheet(
      QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 3px; }"
                     "QProgressBar::chunk { background: %2; border-radius: 3px; }")
          .arg(Theme::shared().color(Swatch::track).name(), Theme::shared().color(Swatch::highlight).name()));
  update();
}

void ProgressRowView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Theme::shared().color(Swatch::sidebar));
  p.fillRect(QRect(0, 0, width(), 1), Theme::shared().color(Swatch::hairline));
}

// ---- Menu button ----

MenuButton::MenuButton(const QString& text, AdaptiveColor color, FontToken font,
                       std::function<std::vector<MenuEntry>()> entries, QWidget* parent)
    : QAbstractButton(parent), m_label(text), m_color(color), m_font(font), m_entries(std::move(entries)) {
  setCursor(Qt::PointingHandCursor);
  setAccessibleName(text);
  // The widget carries the font its label is drawn in.
  setFont(Theme::shared().font(m_font));
  connect(this, &QAbstractButton::clicked, this, [this] { openMenu(); });
}

// Without a colour the present one is kept. The size hint depends on the label, so the layout is
// told as well.
void MenuButton::setText2(const QString& text, std::optional<AdaptiveColor> color) {
  m_label = text;
  if (color) m_color = *color;
  setAccessibleName(text);
  updateGeometry();
  update();
}

QMenu* MenuButton::openMenu() {
  // Deleted later rather than at once, since the old menu may still be handling an event.
  if (m_menu) m_menu->deleteLater();
  m_menu = new QMenu(this);
  fillMenu(m_menu, m_entries ? m_entries() : std::vector<MenuEntry>{});
  // Deferred deletion leaves the menu alive long enough to deliver the chosen action's signal
  // after hiding.
  QObject::connect(m_menu, &QMenu::aboutToHide, m_menu, [menu = m_menu] { menu->deleteLater(); });
  QObject::connect(m_menu, &QObject::destroyed, this, [this, menu = m_menu] {
    // An old menu can be destroyed after a new one has opened; the comparison keeps it from
    // clearing the pointer to the new one.
    if (m_menu == menu) m_menu = nullptr;
  });
  // popup() returns at once, unlike exec(), so the caller gets a menu that is still open.
  m_menu->popup(mapToGlobal(QPoint(0, height())));
  return m_menu;
}

QSize MenuButton::sizeHint() const {
  const QFontMetricsF m(Theme::shared().font(m_font));
  // The 8 is the 4 pixels of padding on each side that paintEvent() leaves. A label 50.2 wide asks
  // for 59 pixels, or 73 with the chevron's 14.
  double w = m.horizontalAdvance(m_label) + 8;
  if (m_chevron) w += 14;
  return {int(std::ceil(w)), int(std::ceil(m.height() + 8))};
}

void MenuButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (underMouse() || isDown()) {
    QPainterPath plate;
    plate.addRoundedRect(QRectF(rect()), Radius::button, Radius::button);
    p.fillPath(plate, Theme::shared().color(Swatch::well, 0.6));
  }
  p.setFont(font());
  p.setPen(Theme::shared().color(m_color));
  // These insets must match sizeHint(), or a label would be elided at its preferred width.
  const QRectF text = QRectF(rect()).adjusted(4, 0, m_chevron ? -14 : -4, 0);
  p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
             QFontMetricsF(p.font()).elidedText(m_label, Qt::ElideRight, text.width()));
  if (m_chevron) {
    p.setFont(Theme::shared().font(FontToken{9, FontWeight::Semibold}));
    p.setPen(Theme::shared().color(Swatch::inkSecondary));
    p.drawText(QRectF(width() - 14, 0, 12, height()), Qt::AlignCenter, symbolGlyph("chevron.down"));
  }
  paintKeyboardFocus(p, *this, QRectF(rect()), Radius::button);
}

}  // namespace dorvu::ui
