#include "ui/kit/command_palette.h"

#include <algorithm>

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "storage/dorvu_logger.h"
#include "ui/kit/interface_text.h"
#include "ui/kit/painted_items.h"
#include "ui/kit/screen_reader.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets.h"

namespace dorvu::ui {

namespace {

QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

constexpr int kRowHeight = 44;
constexpr int kRowHeightPlain = 32;
constexpr int kHeadingHeight = 34;

// The result rows, drawn in one widget: headings before each new section, the selected row on a
// light highlight. A screen reader meets them as a list of its own: the headings, and the rows
// by their titles, the highlighted one selected, each chosen by its press.
class ResultList : public QWidget, public PaintedItems {
 public:
  // The list keeps its own copy of the rows it shows: the palette makes a new one at every change
  // of the query or the selection, and a closed card may still lay itself out after its
  // controller has gone.
  ResultList(const std::vector<PaletteItem>& items, const PaletteSelection& selection,
             std::function<void(const PaletteItem&)> choose)
      : m_selected(selection.selected()), m_choose(std::move(choose)) {
    setObjectName(QStringLiteral("paletteResults"));
    for (size_t i : selection.filtered()) m_shown.push_back(items[i]);
    installAccessibility(this);
  }
  int paintedItemCount() const override { return static_cast<int>(layoutSlots().size()); }
  Item paintedItem(int index) const override {
    const auto entries = layoutSlots();
    const Slot& s = entries[static_cast<size_t>(index)];
    const auto& item = m_shown[s.index];
    Item out;
    out.rect = QRect(0, s.y, width(), s.height);
    if (s.heading) {
      out.name = qs(sectionTitle(item.section));
      out.role = QAccessible::Heading;
      return out;
    }
    out.name = qs(item.title);
    QStringList after;
    if (!item.subtitle.empty()) after << qs(item.subtitle);
    if (item.shortcut) after << qs(*item.shortcut);
    out.value = after.join(QStringLiteral(", "));
    out.pressable = true;
    out.selectable = true;
    out.selected = s.index == m_selected;
    out.selectionChecks = false;
    out.role = QAccessible::ListItem;
    return out;
  }
  void pressPaintedItem(int index) override {
    const auto entries = layoutSlots();
    if (index < 0 || static_cast<size_t>(index) >= entries.size() || entries[static_cast<size_t>(index)].heading)
      return;
    m_choose(m_shown[entries[static_cast<size_t>(index)].index]);
  }
  QAccessible::Role paintedItemsRole() const override { return QAccessible::List; }
  struct Slot {
    int y, height;
    bool heading;
    size_t index;  // position in the filtered list
  };
  std::vector<Slot> layoutSlots() const {
    std::vector<Slot> entries;
    int y = 0;
    for (size_t i = 0; i < m_shown.size(); ++i) {
      const auto& item = m_shown[i];
      if (i == 0 || m_shown[i - 1].section != item.section) {
        entries.push_back({y, kHeadingHeight, true, i});
        y += kHeadingHeight;
      }
      int h = item.subtitle.empty() ? kRowHeightPlain : kRowHeight;
      entries.push_back({y, h, false, i});
      y += h;
    }
    return entries;
  }
  QSize sizeHint() const override {
    auto s = layoutSlots();
    return {560, s.empty() ? 0 : s.back().y + s.back().height + 4};
  }
  QRect rowRect(size_t index) const {
    for (const auto& s : layoutSlots())
      if (!s.heading && s.index == index) return QRect(0, s.y, width(), s.height);
    return {};
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    const auto& theme = Theme::shared();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    for (const auto& s : layoutSlots()) {
      if (s.y > event->rect().bottom() || s.y + s.height < event->rect().top()) continue;
      const auto& item = m_shown[s.index];
      if (s.heading) {
        QFont font = theme.font(Typeface::semibold11);
        font.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
        painter.setFont(font);
        painter.setPen(theme.color(Swatch::inkSecondary));
        painter.drawText(QRect(16, s.y + 12, width() - 32, s.height - 16), Qt::AlignLeft | Qt::AlignVCenter,
                         qs(sectionTitle(item.section)));
        continue;
      }
      bool selected = s.index == m_selected;
      QRect row(0, s.y, width(), s.height);
      if (selected) painter.fillRect(row, theme.color(Swatch::highlight, 0.12));
      QPixmap icon =
          symbolPixmap(item.icon, selected ? theme.color(Swatch::highlight) : theme.color(Swatch::inkTertiary), 13,
                       devicePixelRatioF());
      QSizeF is = icon.deviceIndependentSize();
      painter.drawPixmap(QPointF(16 + (20 - is.width()) / 2, row.center().y() - is.height() / 2), icon);
      int right = width() - 16;
      if (item.shortcut) {
        QFont font = theme.font(Typeface::digits11);
        painter.setFont(font);
        painter.setPen(theme.color(Swatch::inkTertiary));
        QString text = qs(*item.shortcut);
        int w = QFontMetrics(font).horizontalAdvance(text);
        painter.drawText(QRect(right - w, row.y(), w, row.height()), Qt::AlignVCenter, text);
        right -= w + 12;
      }
      int x = 16 + 20 + 12;
      QFont titleFont = theme.font(Typeface::medium13);
      painter.setFont(titleFont);
      painter.setPen(theme.color(Swatch::ink));
      QString title = QFontMetrics(titleFont).elidedText(qs(item.title), Qt::ElideRight, right - x);
      if (item.subtitle.empty()) {
        painter.drawText(QRect(x, row.y(), right - x, row.height()), Qt::AlignVCenter, title);
      } else {
        painter.drawText(QRect(x, row.y() + 7, right - x, 16), Qt::AlignVCenter, title);
        QFont sub = theme.font(Typeface::digits11);
        painter.setFont(sub);
        painter.setPen(theme.color(Swatch::inkTertiary));
        painter.drawText(QRect(x, row.y() + 24, right - x, 14), Qt::AlignVCenter,
                         QFontMetrics(sub).elidedText(qs(item.subtitle), Qt::ElideRight, right - x));
      }
    }
  }
  void mousePressEvent(QMouseEvent* event) override {
    int y = static_cast<int>(event->position().y());
    for (const auto& s : layoutSlots()) {
      if (!s.heading && y >= s.y && y < s.y + s.height) {
        m_choose(m_shown[s.index]);
        return;
      }
    }
  }

 private:
  std::vector<PaletteItem> m_shown;  // in the filtered list's order
  size_t m_selected;
  std::function<void(const PaletteItem&)> m_choose;
};

// The card: rounded canvas with a hairline edge.
class PaletteCard : public QWidget {
 public:
  PaletteCard() : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setAttribute(Qt::WA_TranslucentBackground);
    setObjectName(QStringLiteral("commandPalette"));
  }
  std::function<void(int key)> onKey;
  std::function<void()> onFocusLost;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    painter.fillPath(card, Theme::shared().color(Swatch::canvas));
    const auto& theme = Theme::shared();
    painter.strokePath(card, QPen(theme.color(theme.increasedContrast() ? Swatch::ink : Swatch::hairline), 1));
  }
  void showEvent(QShowEvent* event) override {
    QWidget::showEvent(event);
    prepareFloatingWindow(this, 14);
  }
  // The card grows and shrinks with its results; its rounded outline follows.
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    if (isVisible()) prepareFloatingWindow(this, 14);
  }
  bool event(QEvent* e) override {
    // A card being hidden loses the focus by that, not to another window. (Hidden is marked
    // before the window goes, and the focus with it.)
    if (e->type() == QEvent::WindowDeactivate && !isHidden() && onFocusLost) {
      // A copy: the call may close the palette, which drops the handler.
      auto lost = onFocusLost;
      lost();
    }
    return QWidget::event(e);
  }
};

// The clear mark at the end of the search row: a plain button without a plate.
class ClearButton : public QAbstractButton {
 public:
  explicit ClearButton(QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("paletteClear"));
    setAccessibleName(qi18nc("Command palette: button that empties the search field", "Clear Search"));
    setToolTip(accessibleName());
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(20, 20);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QPixmap mark =
        symbolPixmap("xmark.circle.fill", Theme::shared().color(Swatch::inkTertiary), 14, devicePixelRatioF());
    const QSizeF size = mark.deviceIndependentSize();
    painter.drawPixmap(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), mark);
  }
};

}  // namespace

void PaletteSelection::setQuery(std::string query) {
  m_query = std::move(query);
  m_filtered = m_items ? filterPaletteIndices(*m_items, m_query) : std::vector<size_t>{};
  m_selected = 0;
}

void PaletteSelection::moveUp() {
  if (m_filtered.empty()) return;
  m_selected = m_selected == 0 ? m_filtered.size() - 1 : m_selected - 1;
}

void PaletteSelection::moveDown() {
  if (m_filtered.empty()) return;
  m_selected = (m_selected + 1) % m_filtered.size();
}

const PaletteItem* PaletteSelection::current() const {
  if (!m_items || m_selected >= m_filtered.size()) return nullptr;
  return &(*m_items)[m_filtered[m_selected]];
}

std::string resultCount(size_t count) {
  return i18ncp("Command palette footer: number of matching items", "%1 result", "%1 results",
                static_cast<std::int64_t>(count));
}

QRect commandPaletteFrame(QRect available) {
  int bottom = available.center().y() - static_cast<int>(available.height() * 0.1);
  // On a screen too short for the rule the card would start above its top: it moves down to
  // stay whole, a little below the top edge.
  const int top = std::max(bottom - 420, available.top() + std::min(24, std::max(0, available.height() - 420)));
  return QRect(available.center().x() + 1 - 280, top, 560, 420);
}

std::string commandPaletteShownLine(QRect frame) {
  const auto n = [](int v) { return QString::number(double(v), 'f', 1).toStdString(); };
  return "CommandPalette: showing panel at (" + n(frame.x()) + ", " + n(frame.y()) + ", " + n(frame.width()) + ", " +
         n(frame.height()) + ")";
}

CommandPaletteController::CommandPaletteController() = default;

CommandPaletteController::~CommandPaletteController() { close(); }

void CommandPaletteController::perform(const PaletteItem& item) {
  using K = PaletteItem::Kind;
  auto call = [&](const std::function<void(const PaletteItem&)>& f) {
    if (f) f(item);
  };
  switch (item.kind) {
    case K::Mode: call(onMode); break;
    case K::CustomMode: call(onCustomMode); break;
    case K::DictionaryEntry:
      if (onAction) onAction("dictionary");
      break;
    case K::Action:
      if (onAction) onAction(item.payload);
      break;
    case K::History: call(onHistory); break;
    case K::Note: call(onNote); break;
    case K::VoiceAction: call(onVoiceAction); break;
  }
}

void CommandPaletteController::close() {
  if (m_window) {
    // The card outlives this call until its deletion: a focus change meanwhile (or after this
    // controller is gone) must not call back into the controller.
    if (auto* card = dynamic_cast<PaletteCard*>(m_window.data())) card->onFocusLost = nullptr;
    m_window->hide();
    m_window->deleteLater();
  }
  m_window = nullptr;
  m_field = nullptr;
  m_clear = nullptr;
  m_scroll = nullptr;
  m_count = nullptr;
  m_openedAt.reset();
}

void CommandPaletteController::show(const PaletteSources& sources) {
  m_items = buildPaletteItems(sources);
  m_selection.setItems(&m_items);
  if (m_window) {
    m_field->clear();
    rebuildList();
    m_window->raise();
    m_window->activateWindow();
    return;
  }
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  auto* card = new PaletteCard;
  m_window = card;
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* search = new QHBoxLayout;
  search->setContentsMargins(16, 12, 16, 12);
  search->setSpacing(10);
  search->addWidget(new SymbolLabel("magnifyingglass", Swatch::inkTertiary, 14, 20, card));
  m_field = new QLineEdit(card);
  m_field->setObjectName(QStringLiteral("paletteSearch"));
  m_field->setFrame(false);
  m_field->setPlaceholderText(
      qi18nc("Command palette: search field placeholder", "Search modes, dictionary, history…"));
  // A screen reader names the field by what it searches; the placeholder alone is gone once typed over.
  m_field->setAccessibleName(m_field->placeholderText());
  m_field->setFont(Theme::shared().font(FontToken{14, FontWeight::Regular}));
  QPalette p = m_field->palette();
  p.setColor(QPalette::Base, Qt::transparent);
  p.setColor(QPalette::Text, Theme::shared().color(Swatch::ink));
  p.setColor(QPalette::PlaceholderText, Theme::shared().color(Swatch::inkTertiary));
  m_field->setPalette(p);
  search->addWidget(m_field, 1);
  auto* clear = new ClearButton(card);
  m_clear = clear;
  clear->hide();  // shown from the first character on
  search->addWidget(clear);
  column->addLayout(search);
  column->addWidget(new Divider(card));
  m_scroll = new QScrollArea(card);
  m_scroll->setFrameShape(QFrame::NoFrame);
  m_scroll->setWidgetResizable(true);
  m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The keys stay in the field, which moves the selection; the list would be a Tab stop with no ring.
  m_scroll->setFocusPolicy(Qt::NoFocus);
  column->addWidget(m_scroll, 1);
  column->addWidget(new Divider(card));
  auto* footer = new QHBoxLayout;
  footer->setContentsMargins(16, 8, 16, 8);
  footer->setSpacing(16);
  static constexpr std::pair<LazyText, LazyText> kLegend[] = {
      {i18ncLazy("Command palette footer: key and what it does", "Up, Down"),
       i18ncLazy("Command palette footer: key and what it does", "move")},
      {i18ncLazy("Command palette footer: key and what it does", "Return"),
       i18ncLazy("Command palette footer: key and what it does", "select")},
      {i18ncLazy("Command palette footer: key and what it does", "Esc"),
       i18ncLazy("Command palette footer: key and what it does", "close")}};
  for (const auto& [key, what] : kLegend) {
    auto* hint = new QHBoxLayout;
    hint->setSpacing(4);
    hint->addWidget(new KeyCaps(qi18n(key), KeyCaps::Size::Small, card));
    hint->addWidget(new Label(qi18n(what), Swatch::inkTertiary, Typeface::digits11, card));
    footer->addLayout(hint);
  }
  footer->addStretch(1);
  auto* count = new Label({}, Swatch::inkTertiary, Typeface::digits11, card);
  count->setObjectName(QStringLiteral("paletteCount"));
  m_count = count;
  footer->addWidget(count);
  column->addLayout(footer);

  QObject::connect(m_field, &QLineEdit::textChanged, card, [this](const QString& text) {
    if (!m_window) return;  // closed: the card only waits for its deletion
    m_clear->setVisible(!text.isEmpty());
    m_selection.setQuery(text.toStdString());
    rebuildList();
  });
  QObject::connect(clear, &QAbstractButton::clicked, card, [this] {
    if (!m_window) return;
    m_field->clear();
    m_field->setFocus();
  });
  card->onFocusLost = [this] {
    // The card may lose the focus for a moment while it is being shown and made active; later a
    // loss closes it.
    if (m_openedAt && std::chrono::steady_clock::now() - *m_openedAt < kFocusLossGrace) return;
    close();
  };
  const QRect frame = commandPaletteFrame(screen->availableGeometry());
  card->setProperty("panelFrame", frame);
  card->setGeometry(frame);
  DorvuLogger::shared().info(commandPaletteShownLine(card->geometry()));
  rebuildList();
  m_openedAt = std::chrono::steady_clock::now();
  card->show();
  card->activateWindow();
  m_field->setFocus();
  // Up, Down, Return and Escape steer the list and never reach the field.
  class Keys : public QObject {
   public:
    Keys(CommandPaletteController& c, QObject* parent) : QObject(parent), m_c(c) {}
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() != QEvent::KeyPress) return false;
      auto* k = static_cast<QKeyEvent*>(e);
      switch (k->key()) {
        case Qt::Key_Up:
          m_c.selection().moveUp();
          m_c.rebuildList();
          tellCurrent();
          return true;
        case Qt::Key_Down:
          m_c.selection().moveDown();
          m_c.rebuildList();
          tellCurrent();
          return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
          if (const PaletteItem* item = m_c.selection().current()) {
            PaletteItem chosen = *item;
            m_c.close();
            m_c.perform(chosen);
          }
          return true;
        case Qt::Key_Escape: m_c.close(); return true;
        default: return false;
      }
    }

   private:
    // The focus stays in the field, so a screen reader hears of the row the arrow reached only
    // when it is told.
    void tellCurrent() {
      if (const PaletteItem* item = m_c.selection().current()) announceToScreenReader(item->title, m_c.window());
    }
    CommandPaletteController& m_c;
  };
  m_field->installEventFilter(new Keys(*this, m_field));
}

void CommandPaletteController::rebuildList() {
  if (!m_scroll) return;
  int scroll = m_scroll->verticalScrollBar()->value();
  if (m_selection.filtered().empty()) {
    auto* empty = new Label(
        qi18nc("Command palette: empty list, the query follows", "No results for \"%1\"", m_selection.query()),
        Swatch::inkSecondary, Typeface::medium13);
    empty->setAlignment(Qt::AlignCenter);
    empty->setObjectName(QStringLiteral("paletteEmpty"));
    empty->setFixedHeight(200);
    m_scroll->setWidget(empty);
    makeQuietScrollArea(m_scroll);
    m_scroll->setFixedHeight(200);
  } else {
    m_scroll->setMinimumHeight(0);
    m_scroll->setMaximumHeight(QWIDGETSIZE_MAX);
    auto* list = new ResultList(m_items, m_selection, [this](const PaletteItem& item) {
      PaletteItem chosen = item;
      close();
      perform(chosen);
    });
    list->setMinimumHeight(list->sizeHint().height());
    m_scroll->setWidget(list);
    makeQuietScrollArea(m_scroll);
    m_scroll->verticalScrollBar()->setValue(scroll);
    // The first row keeps its heading in view; others are brought into view as they are chosen.
    if (m_selection.selected() == 0) {
      m_scroll->verticalScrollBar()->setValue(0);
    } else {
      QRect row = list->rowRect(m_selection.selected());
      m_scroll->ensureVisible(row.center().x(), row.center().y(), 0, row.height());
    }
  }
  static_cast<QLabel*>(m_count)->setText(QString::fromStdString(resultCount(m_selection.filtered().size())));
  // The list fills the panel's place; the empty state does not stretch, so the card is then only
  // as tall as its rows and stands in the middle of that place.
  if (const QRect frame = m_window->property("panelFrame").toRect(); frame.isValid()) {
    const int height = m_selection.filtered().empty()
                           ? std::min(frame.height(), m_window->layout()->sizeHint().height())
                           : frame.height();
    m_window->setGeometry(frame.x(), frame.y() + (frame.height() - height) / 2, frame.width(), height);
  }
}

}  // namespace dorvu::ui
