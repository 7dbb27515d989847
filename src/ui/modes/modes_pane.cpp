/*
 * Draws the Modes list and switches between it, the editor and a built-in mode's page. ModesPane
 * follows the navigation state and swaps screens when the route changes. ModesListView rebuilds
 * its header and content from a fresh ModesListModel on each refresh(); notices from the store and
 * the settings are gathered into one refresh per turn of the event loop, and clicks write to
 * settings, store or route rather than to the widgets. A card drag is the exception: rows move in
 * place and rebuilding waits until the drag is over. Services may be absent, so pointers are
 * tested before use.
 */
#include "ui/modes/modes_pane.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QTimer>
#include <QShortcut>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "modes/mode_names.h"
#include "modes/mode_presets.h"
#include "modes/mode_store.h"
#include "modes/modes_bridge.h"
#include "modes/modes_page_text.h"
#include "modes/setting_keys.h"
#include "platform/setting_keys.h"
#include "platform/user_defaults.h"
#include "ui/kit/interface_text.h"
#include "ui/kit/accessible_actions.h"
#include "ui/kit/components.h"
#include "ui/kit/flow_layout.h"
#include "ui/kit/page_shortcut.h"
#include "ui/kit/widgets.h"
#include "ui/modes/built_in_mode_page.h"
#include "ui/modes/mode_editor_page.h"
#include "ui/modes/mode_widgets.h"
#include "ui/modes/modes_intro_sheet.h"

namespace dorvu::ui::modes {

namespace {

// Tells "never answered" apart from a stored false, which a plain get() can't do. A value of
// another type counts as never answered, so the fold defaults apply.
std::optional<bool> storedBool(const UserDefaults& d, const Setting<bool>& key) {
  const auto v = d.value(key);
  if (v && v->is_boolean()) return v->get<bool>();
  return std::nullopt;
}

// Counts the stored list, but one entry that isn't a string voids it: two strings give 2, a string
// and a number give 0, as does a missing value.
int heldSites(const UserDefaults& d) {
  const auto v = d.value(settings::kAutoModeCloudHeldSites);
  if (!v || !v->is_array()) return 0;
  for (const auto& e : *v)
    if (!e.is_string()) return 0;
  return int(v->size());
}

QWidget* column(QWidget* parent, int spacing, int margins = 0) {
  auto* w = new QWidget(parent);
  auto* l = new QVBoxLayout(w);
  l->setContentsMargins(margins, margins, margins, margins);
  l->setSpacing(spacing);
  return w;
}

// The cast is unchecked and holds for widgets made by column(), which always get a QVBoxLayout;
// don't pass a widget with another layout.
QVBoxLayout* vbox(QWidget* w) { return static_cast<QVBoxLayout*>(w->layout()); }

// A fold heading: the upper-case title and a chevron, the whole row one button. A screen reader
// hears the title, whether it is open ("Expanded") and what a press does (`hint`).
ModeButton* foldHeading(const QString& title, bool expanded, const QString& hint, QWidget* parent) {
  // The capitals are for the eye; the accessible name set below keeps the title as it was written.
  auto* b = new ModeButton(title.toUpper(), ModeButton::Style::Plain, parent);
  b->setTextColor(Swatch::inkSecondary);
  b->setTextFont(Typeface::semibold11);
  b->setSymbol(expanded ? "chevron.down" : "chevron.right");
  b->setAccessibleName(title);
  b->setAccessibleDescription(hint);
  setAccessibleExtras(b, {{}, qs(ModesPageText::foldState(expanded)), expanded});
  return b;
}

// One custom mode's card: a button that opens it, a drag source and a drop target.
class CustomModeCard : public ModeRowButton {
 public:
  CustomModeCard(ModesListView& list, const ModeCardRow& row, bool first, bool last, bool localMode, QWidget* parent)
      : ModeRowButton(parent), m_list(list), m_id(row.id), m_first(first), m_last(last) {
    // dragEntered() finds the card again by this name, so the prefix and the id must be built the
    // same way in both places.
    setObjectName(QStringLiteral("modeCard.") + qs(row.id.str()));
    setAcceptDrops(true);
    setAccessibleName(qs(row.spoken));
    if (row.highlighted) setWash(accentTint(row.accent));
    auto* l = hbox(this, Gap::row);
    l->setContentsMargins(Gap::card, Gap::row, Gap::card, Gap::row);
    l->addWidget(new ModeSymbolTile(row.symbol, accentTint(row.accent), 22, false, this));
    auto* text = new QVBoxLayout;
    text->setSpacing(1);
    text->addWidget(new Label(qs(row.name), Swatch::ink, Typeface::medium15, this));
    text->addWidget(new Label(qs(row.caption), Swatch::inkSecondary, Typeface::regular13, this));
    l->addLayout(text, 1);
    l->addWidget(new RunsTag(row.runs, this));
    if (row.badge)
      l->addWidget(new ModeCornerBadge(
          qs(*row.badge), row.badgeWords ? std::optional<QString>(qs(*row.badgeWords)) : std::nullopt, this));
    (void)localMode;
    // A screen reader's actions on the card; the moves are always offered and do nothing at the ends.
    QPointer<ModesListView> view(&m_list);
    const Uuid id = m_id;
    // Called with a step, it returns the action for that step: -1 moves the card up by one, 1
    // moves it down.
    auto move = [view, id](int by) {
      return [view, id, by] {
        if (view) view->moveMode(id, by);
      };
    };
    setAccessibleExtras(this, {{{qi18nc("Modes page: a mode card's action", "Move up"), move(-1)},
                                {qi18nc("Modes page: a mode card's action", "Move down"), move(1)},
                                {qi18nc("Modes page: a mode card's action", "Edit"), [this] { click(); }}}});
  }
  const Uuid& id() const { return m_id; }

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    // Remembers where a left press began; it is the start that the drag distance is measured from.
    if (e->button() == Qt::LeftButton) m_pressAt = e->pos();
    ModeRowButton::mousePressEvent(e);
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    // Until the pointer has gone the platform's drag distance this is still an ordinary press, and
    // the button handles the move, so a shaky click still opens the mode.
    if (!(e->buttons() & Qt::LeftButton) || !m_pressAt ||
        (e->pos() - *m_pressAt).manhattanLength() < QApplication::startDragDistance())
      return ModeRowButton::mouseMoveEvent(e);
    // One press starts one drag: with the point cleared, later moves fall back to the button.
    m_pressAt.reset();
    // The release that ends a drag doesn't reach the button, so its pressed state is taken off by
    // hand.
    setDown(false);
    auto* drag = new QDrag(this);
    auto* mime = new QMimeData;
    mime->setText(qs(m_id.str()));
    drag->setMimeData(mime);
    drag->setPixmap(grab());
    drag->setHotSpot(e->pos());
    QPointer<ModesListView> list(&m_list);
    // Must come before exec(), which runs its own event loop until the drag ends: the cards
    // entered meanwhile ask the list which mode is being dragged, and a refresh in that time must
    // be held back.
    m_list.beginDrag(m_id);
    drag->exec(Qt::MoveAction);
    // Nothing of this card is touched from here on: the list may have rebuilt it.
    if (list) list->endDrag();
  }
  void dragEnterEvent(QDragEnterEvent* e) override {
    if (!e->mimeData()->hasText()) return;
    e->acceptProposedAction();
    // The mode to move comes from the list's own drag state, not from the dragged text, so text
    // brought in from elsewhere moves nothing when it enters a card.
    if (m_list.dragging()) m_list.dragEntered(*m_list.dragging(), m_id);
  }
  void dragMoveEvent(QDragMoveEvent* e) override {
    if (!e->mimeData()->hasText()) return;
    e->setDropAction(Qt::MoveAction);
    e->accept();
  }
  void dropEvent(QDropEvent* e) override {
    e->setDropAction(Qt::MoveAction);
    e->accept();
    m_list.dropped();
  }
  void contextMenuEvent(QContextMenuEvent* e) override {
    QMenu menu(this);
    // The menu runs an event loop of its own, in which the list can be rebuilt or go away. The
    // moves therefore use a guarded pointer and a copied id.
    QPointer<ModesListView> list(&m_list);
    const Uuid id = m_id;
    auto* up = menu.addAction(qi18nc("Modes page: a mode card's action", "Move up"), [list, id] {
      if (list) list->moveMode(id, -1);
    });
    // Here the moves are greyed at the ends, unlike the screen reader's actions, which stay on
    // offer.
    up->setEnabled(!m_first);
    auto* down = menu.addAction(qi18nc("Modes page: a mode card's action", "Move down"), [list, id] {
      if (list) list->moveMode(id, 1);
    });
    down->setEnabled(!m_last);
    menu.addSeparator();
    menu.addAction(qi18nc("Modes page: a mode card's action", "Edit"), [this] { click(); });
    menu.exec(e->globalPos());
  }

 private:
  ModesListView& m_list;
  // A copy, since the row it came from lives in a model that is gone once refresh() returns.
  Uuid m_id;
  bool m_first, m_last;
  std::optional<QPoint> m_pressAt;
};

}  // namespace

// ---- the list page ----

ModesListView::ModesListView(const ModesPageServices& services, NavigationState& nav, QWidget* parent)
    : QWidget(parent), m_s(services), m_nav(nav) {
  setObjectName(QStringLiteral("modesList"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* pane =
      new Pane(Pane::Options{qs(ModesPageText::headline), qs(ModesPageText::subheading), 728, true, true}, this);
  outer->addWidget(pane);
  m_trailing = new QWidget(pane);
  m_trailingLayout = new QVBoxLayout(m_trailing);
  m_trailingLayout->setContentsMargins(0, 0, 0, 0);
  m_trailingLayout->setSpacing(Gap::tight);
  m_trailingLayout->setAlignment(Qt::AlignRight | Qt::AlignTop);
  pane->addTrailing(m_trailing);
  auto* host = new QWidget(pane);
  m_host = new QVBoxLayout(host);
  m_host->setContentsMargins(0, 0, 0, 0);
  pane->addContent(host);
  // The shortcut doesn't pass through the button, so the button's disabled state can't stop it;
  // Local Mode is tested again when the keys are pressed.
  QShortcut* newMode = addPageShortcut(this, QKeySequence(QStringLiteral("Ctrl+N")), [this] {
    if (!m_s.defaults || !m_s.defaults->get(settings::kLocalModeEnabled)) startNewMode();
  });
  // Wherever the focus is in the window: the sidebar item that opened the page keeps none.
  newMode->setContext(Qt::WindowShortcut);
  if (m_s.defaults) {
    // Counted once, when the list is made. model() reads this copy, and askAgain() sets it to
    // zero.
    m_sitesAnswered = heldSites(*m_s.defaults);
    // Taken before the first refresh(), which would otherwise see a change from the members'
    // initial values and tell the bridge about it.
    m_lastAutoMode = m_s.defaults->get(settings::kAutoModeEnabled);
    m_lastReadsTabs = m_s.defaults->get(settings::kAutoModeReadsBrowserTabs);
    std::weak_ptr<bool> alive = m_alive;
    QPointer<ModesListView> self(this);
    // The notice is posted to the application's event loop and not handled in place, whatever
    // thread or call it comes from. The view may be gone by the time it runs, hence the check of
    // both the token and the pointer.
    m_settingsToken = m_s.defaults->observe([self, alive](const std::string&) {
      QMetaObject::invokeMethod(
          qApp,
          [self, alive] {
            if (alive.lock() && self) self->scheduleRefresh();
          },
          Qt::QueuedConnection);
    });
    m_s.defaults->put(settings::kModesPaneSeen, true);
  }
  if (m_s.store) {
    // Done before the first refresh(), so the first model already reflects what the retry brought.
    m_s.store->retryRecovery();
    m_storeToken = m_s.store->observe([this] { scheduleRefresh(); });
  }
  refresh();
}

ModesListView::~ModesListView() {
  // Ended first, so that settings notices still waiting in the event loop find the token dead and
  // do nothing.
  m_alive.end();
  // The store's callback captures this and has no guard of its own, so it must be removed before
  // the view goes.
  if (m_s.store) m_s.store->removeObserver(m_storeToken);
  if (m_s.defaults) m_s.defaults->removeObserver(m_settingsToken);
  // The saved banner belongs to one visit to the list; once the list is gone, the notice is
  // dropped with it.
  m_nav.savedNotice.reset();
}

// Joins bursts: three changes in one turn of the event loop start one timer and lead to one
// rebuild. Running later also lets the handler that reported the change finish before its widgets
// are replaced.
void ModesListView::scheduleRefresh() {
  if (m_refreshPending) return;
  m_refreshPending = true;
  QPointer<ModesListView> self(this);
  QTimer::singleShot(0, this, [self] {
    if (!self) return;
    // Cleared before refresh(), so a change that happens during the rebuild can schedule another
    // one instead of being lost.
    self->m_refreshPending = false;
    self->refresh();
  });
}

// Collects the inputs from whichever services exist; for a missing one the defaults of
// ModesListInputs stand. Without a bridge, for example, the manual mode is Cleanup and there is no
// routing callback, so built-in rows are tagged as cloud.
ModesListModel ModesListView::model() const {
  ModesListInputs in;
  if (m_s.store) {
    in.modes = m_s.store->modes();
    in.builtInBindings = m_s.store->builtInBindings();
    in.unreadableFile = m_s.store->hasUnreadableFile();
  }
  if (m_s.appCounts) in.appCounts = m_s.appCounts();
  in.ownApp = m_s.ownApp;
  if (m_s.bridge) {
    in.resolve = m_s.bridge->resolveInApp;
    in.manual = m_s.bridge->manualMode();
    in.routeOf = m_s.bridge->routeOf;
  }
  in.appName = m_s.appName;
  if (m_s.defaults) {
    const auto& d = *m_s.defaults;
    in.localMode = d.get(settings::kLocalModeEnabled);
    in.autoMode = d.get(settings::kAutoModeEnabled);
    in.readsTabs = d.get(settings::kAutoModeReadsBrowserTabs);
    in.shortcutsOff = d.get(settings::kModeShortcutsOff);
    in.autoInstall = d.get(settings::kAutoModeInstall);
    in.claudeChosen = d.get(settings::kClaudeCleanupChosen);
    // Passed on as optionals, because the model treats "no answer yet" differently from a stored
    // false.
    in.guideCollapsed = storedBool(d, settings::kModesGuideCollapsed);
    in.builtInCollapsed = storedBool(d, settings::kModesBuiltInCollapsed);
  }
  in.sitesAnswered = m_sitesAnswered;
  if (m_nav.highlightedMode) in.highlighted = Uuid::parse(*m_nav.highlightedMode);
  in.hasFilm = m_s.filmFolder && ModesPageText::introFilm(*m_s.filmFolder, false).has_value();
  return ModesListModel::make(in);
}

void ModesListView::refresh() {
  if (m_inDrag) {
    // A card being dragged is the drag's source: the list is rebuilt once the drag ends.
    m_deferred = true;
    return;
  }
  if (m_s.defaults && m_s.bridge) {
    // A change of Auto-mode or of reading browser tabs, from here or anywhere, changes which
    // mode runs: the application refreshes once per change.
    const bool autoMode = m_s.defaults->get(settings::kAutoModeEnabled);
    const bool tabs = m_s.defaults->get(settings::kAutoModeReadsBrowserTabs);
    // Reading tabs matters only while Auto-mode is on. With it off, changing that setting tells
    // the bridge nothing, yet the new value is remembered below, so it isn't reported late as a
    // change.
    if (autoMode != m_lastAutoMode || (autoMode && tabs != m_lastReadsTabs)) m_s.bridge->modesChanged();
    m_lastAutoMode = autoMode;
    m_lastReadsTabs = tabs;
  }
  const ModesListModel m = model();
  // takeAt() gives up the layout item but not its widget, so the item is deleted here and the
  // widget is handled apart. Widgets are retired rather than deleted because refresh() can run
  // inside a click on one of them, as in toggleGuide().
  while (auto* item = m_trailingLayout->takeAt(0)) {
    m_retired.retire(item->widget());
    delete item;
  }
  // Shown at once: a layout shows a widget added to a showing page only a turn of the loop later.
  QWidget* header = headerColumn(m);
  m_trailingLayout->addWidget(header, 0, Qt::AlignRight);
  header->show();
  // The new content is complete before the old one is taken out, so the page is never left empty
  // between the two.
  QWidget* next = buildContent(m);
  if (m_content) {
    m_host->removeWidget(m_content);
    m_retired.retire(m_content);
  }
  m_content = next;
  m_host->addWidget(m_content);
  m_content->show();
}

QWidget* ModesListView::headerColumn(const ModesListModel& m) {
  auto* col = column(m_trailing, Gap::tight);
  vbox(col)->setAlignment(Qt::AlignRight);
  auto* newMode = new PaneActionButton(qi18nc("Button", "New mode"), "plus", col);
  newMode->setObjectName(QStringLiteral("modes.newMode"));
  newMode->setEnabled(m.newModeEnabled);
  // The text is empty unless Local Mode is on, so an enabled button has no tooltip.
  newMode->setToolTip(qs(m.newModeHelp));
  connect(newMode, &QAbstractButton::clicked, this, [this] { startNewMode(); });
  vbox(col)->addWidget(newMode, 0, Qt::AlignRight);
  if (m.showLocalCaption)
    vbox(col)->addWidget(new Label(qi18nc("Modes page", "Creating a mode uses the cloud."), Swatch::inkSecondary,
                                   Typeface::caption11, col),
                         0, Qt::AlignRight);
  if (m.showFilmButton) {
    auto* film = new ModeButton(qs(ModesPageText::filmButton), ModeButton::Style::Plain, col);
    film->setObjectName(QStringLiteral("modes.film"));
    film->setSymbol("play.circle");
    film->setTextColor(Swatch::link);
    film->setAccessibleName(qs(ModesPageText::filmButtonSpoken));
    connect(film, &QAbstractButton::clicked, this, [this] { openFilm(); });
    vbox(col)->addWidget(film, 0, Qt::AlignRight);
  }
  return col;
}

QWidget* ModesListView::buildContent(const ModesListModel& m) {
  // Made without a parent; refresh() puts it into the host layout, which adopts it. The cards
  // below that are made with a null parent are adopted by this column in the same way.
  auto* content = column(nullptr, Gap::page);
  auto* l = vbox(content);
  if (m.showGuide) l->addWidget(guideCard(m));
  // Read from the navigation state, not from the model, so follow() has to refresh a list that is
  // already showing for a new notice to appear.
  if (m_nav.savedNotice) {
    auto* banner = new ModeCard(Tint::of(Swatch::sage), content);
    banner->setObjectName(QStringLiteral("modes.savedBanner"));
    auto* row = hbox(banner, Gap::row, Gap::card);
    row->addWidget(new SymbolLabel("checkmark.circle.fill", Swatch::sage, 14, 18, banner), 0, Qt::AlignTop);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    text->addWidget(new Label(qs(m_nav.savedNotice->title), Swatch::ink, Typeface::medium13, banner));
    text->addWidget(wrapped(qs(m_nav.savedNotice->subtitle), Swatch::inkSecondary, Typeface::regular13, banner));
    row->addLayout(text, 1);
    auto* close = new ModeButton(QString(), ModeButton::Style::Plain, banner);
    close->setSymbol("xmark");
    close->setTextColor(Swatch::inkTertiary);
    close->setAccessibleName(qi18n("Close"));
    // The pressed button sits inside the banner that is about to go, so the rebuild is scheduled
    // for the next turn and not run here.
    connect(close, &QAbstractButton::clicked, this, [this] {
      m_nav.savedNotice.reset();
      scheduleRefresh();
    });
    row->addWidget(close, 0, Qt::AlignTop);
    l->addWidget(banner);
  }
  if (m.showUnreadableNotice)
    l->addWidget(new ModeNoticeBox("lock.fill",
                                   qi18nc("Modes page notice",
                                          "Your modes couldn't be read right now. They're set aside safely and come "
                                          "back when your keyring unlocks."),
                                   Tint::of(Swatch::link), std::nullopt, {}, true, content));
  if (m.showLocalNotice) {
    // The callback gets a copy of the pointer and so doesn't depend on this view.
    ModesBridge* bridge = m_s.bridge;
    l->addWidget(new ModeNoticeBox(
        "hand.raised.fill",
        qi18nc("Modes page notice",
               "Local Mode is on, so nothing leaves this computer. Custom modes use the cloud, so dictations in their "
               "apps are pasted as dictated. Your modes are kept."),
        Tint::of(Swatch::clay), qi18nc("Button", "Open Privacy"),
        [bridge] {
          if (bridge) bridge->openPrivacy();
        },
        true, content));
  }
  l->addWidget(autoModeCard(m));
  l->addWidget(customSection(m));
  l->addWidget(builtInSection(m));
  return content;
}

QWidget* ModesListView::guideCard(const ModesListModel& m) {
  auto* card = new ModeCard(std::nullopt, nullptr);
  card->setObjectName(QStringLiteral("modes.guide"));
  auto* l = new QVBoxLayout(card);
  l->setContentsMargins(Gap::section, Gap::section, Gap::section, Gap::section);
  l->setSpacing(Gap::row);
  auto* heading = foldHeading(
      qs(ModesPageText::guideHeading), m.guideExpanded,
      m.guideExpanded ? qi18nc("Modes page", "Hides the three steps") : qi18nc("Modes page", "Shows the three steps"),
      card);
  heading->setObjectName(QStringLiteral("modes.guideHeading"));
  connect(heading, &QAbstractButton::clicked, this, [this] { toggleGuide(); });
  l->addWidget(heading, 0, Qt::AlignLeft);
  // Folded, the card is its heading alone; a click on it goes through toggleGuide(), which
  // rebuilds the card with the steps.
  if (!m.guideExpanded) return card;
  auto* steps = new QHBoxLayout;
  steps->setSpacing(Gap::section);
  for (const auto& step : ModesPageText::steps()) {
    auto* s = new QWidget(card);
    auto* row = hbox(s, Gap::row);
    auto* number = new QLabel(QString::number(step.number), s);
    number->setFixedSize(22, 22);
    number->setAlignment(Qt::AlignCenter);
    // A radius of 11 on a 22 by 22 label makes a circle. The colours are written into the style
    // sheet as text when the card is built, so a change of theme shows here after a rebuild.
    number->setStyleSheet(
        QStringLiteral("background:%1;color:%2;border-radius:11px;font-weight:600;font-size:12px;")
            .arg(Theme::shared().color(Swatch::highlight).name(), Theme::shared().color(Swatch::canvas).name()));
    row->addWidget(number, 0, Qt::AlignTop);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    auto* title = new QHBoxLayout;
    title->setSpacing(Gap::tight);
    title->addWidget(new SymbolLabel(step.symbol, Swatch::link, 11, 14, s));
    title->addWidget(wrapped(qs(step.title), Swatch::ink, Typeface::medium13, s), 1);
    text->addLayout(title);
    text->addWidget(wrapped(qs(step.detail), Swatch::inkSecondary, Typeface::regular13, s));
    row->addLayout(text, 1);
    s->setAccessibleName(
        // TRANSLATORS: read by a screen reader; %1 is the step's number, %2 its title, %3 its sentence.
        qi18nc("Modes page: how-it-works step", "Step %1: %2 %3", step.number, qs(step.title), qs(step.detail)));
    steps->addWidget(s, 1, Qt::AlignTop);
  }
  l->addLayout(steps);
  return card;
}

QWidget* ModesListView::autoModeCard(const ModesListModel& m) {
  auto* card = new ModeCard(std::nullopt, nullptr);
  card->setObjectName(QStringLiteral("modes.autoMode"));
  auto* l = new QVBoxLayout(card);
  l->setContentsMargins(Gap::card, 10, Gap::card, 10);
  l->setSpacing(Gap::row);
  // The model fills autoInfo when Auto-mode is on and leaves it unset otherwise; the text layout
  // and the switch both follow this one test.
  const bool on = m.autoInfo.has_value();
  auto* row = hbox(nullptr, Gap::row);
  row->addWidget(new SymbolLabel("wand.and.stars", on ? Swatch::sage : Swatch::inkTertiary, 14, 22, card), 0,
                 Qt::AlignTop);
  auto* text = new QVBoxLayout;
  text->setSpacing(2);
  if (on) {
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(Gap::tight);
    // The label is read as rich text, so the translated words are escaped: a "<" or "&" in them
    // would otherwise be taken as markup. The accessible name set below is plain text without the
    // tags.
    auto* title = wrapped(QStringLiteral("<b>%1</b><span style='color:%2'>&nbsp;&nbsp;·&nbsp;&nbsp;</span>%3")
                              .arg(qi18nc("Modes page", "Auto-mode").toHtmlEscaped(),
                                   Theme::shared().color(Swatch::inkTertiary).name(), qs(m.autoTitle).toHtmlEscaped()),
                          Swatch::ink, Typeface::regular13, card);
    title->setTextFormat(Qt::RichText);
    // TRANSLATORS: read by a screen reader; %1 is what Auto-mode does now.
    title->setAccessibleName(qi18nc("Modes page", "Auto-mode, %1", m.autoTitle));
    titleRow->addWidget(title, 1);
    auto* info = new InfoButton(qs(*m.autoInfo), card);
    info->setAccessibleName(qi18n("More about Auto-mode"));
    titleRow->addWidget(info, 0, Qt::AlignTop);
    text->addLayout(titleRow);
  } else {
    // One text over two lines, so that a screen reader reads the name and what it does together.
    auto* title = wrapped(QStringLiteral("<span style='font-weight:500'>%1</span><br>%2")
                              .arg(qi18nc("Modes page", "Auto-mode").toHtmlEscaped(), qs(m.autoTitle).toHtmlEscaped()),
                          Swatch::ink, Typeface::regular13, card);
    title->setTextFormat(Qt::RichText);
    title->setAccessibleName(qi18nc("Modes page", "Auto-mode, %1", m.autoTitle));
    text->addWidget(title);
  }
  if (m.autoLocalLine) text->addWidget(wrapped(qs(*m.autoLocalLine), Swatch::inkSecondary, Typeface::regular13, card));
  row->addLayout(text, 1);
  auto* toggle = new ModeSwitch(on, card);
  toggle->setObjectName(QStringLiteral("modes.autoModeSwitch"));
  toggle->setAccessibleName(qi18nc("Modes page", "Auto-mode"));
  toggle->setAccessibleDescription(qs(ModesPageText::autoModeTitle));
  UserDefaults* defaults = m_s.defaults;
  // Writes the setting and nothing else. The settings observer from the constructor then schedules
  // the refresh, and refresh() sees the new value and tells the bridge, so a change made elsewhere
  // takes the same path.
  connect(toggle, &QAbstractButton::toggled, this, [defaults](bool value) {
    if (defaults) defaults->put(settings::kAutoModeEnabled, value);
  });
  row->addWidget(toggle, 0, Qt::AlignVCenter);
  l->addLayout(row);
  // With Auto-mode off the card ends here; the row about browser tabs has no effect then.
  if (!m.showSiteRow) return card;
  auto* divider = new Divider(card, 0.5);
  auto* dividerRow = new QHBoxLayout;
  dividerRow->setContentsMargins(30, 0, 0, 0);
  dividerRow->addWidget(divider);
  l->addLayout(dividerRow);
  auto* site = hbox(nullptr, Gap::row);
  site->setContentsMargins(30, 0, 0, 0);
  // Read straight from the settings, since the model has no field for this switch. The model's
  // answered line depends on the same setting.
  const bool tabs = m_s.defaults && m_s.defaults->get(settings::kAutoModeReadsBrowserTabs);
  site->addWidget(new SymbolLabel("safari", tabs ? Swatch::sage : Swatch::inkTertiary, 13, 22, card), 0, Qt::AlignTop);
  auto* siteText = new QVBoxLayout;
  siteText->setSpacing(2);
  siteText->addWidget(new Label(qs(ModesPageText::siteRowTitle), Swatch::ink, Typeface::medium13, card));
  siteText->addWidget(wrapped(qs(ModesPageText::siteRowSubtitle), Swatch::inkSecondary, Typeface::regular13, card));
  if (m.answeredLine) {
    auto* answered = new QHBoxLayout;
    answered->setSpacing(Gap::tight);
    answered->addWidget(new Label(qs(*m.answeredLine), Swatch::inkSecondary, Typeface::regular13, card));
    auto* again = new ModeButton(qi18nc("Modes page", "Ask again"), ModeButton::Style::Plain, card);
    again->setTextColor(Swatch::link);
    connect(again, &QAbstractButton::clicked, this, [this] { askAgain(); });
    answered->addWidget(again);
    answered->addStretch(1);
    siteText->addLayout(answered);
  }
  site->addLayout(siteText, 1);
  auto* tabsSwitch = new ModeSwitch(tabs, card);
  tabsSwitch->setObjectName(QStringLiteral("modes.browserTabsSwitch"));
  tabsSwitch->setAccessibleName(qs(ModesPageText::siteRowTitle));
  tabsSwitch->setAccessibleDescription(qs(ModesPageText::siteRowSubtitle));
  connect(tabsSwitch, &QAbstractButton::toggled, this, [defaults](bool value) {
    if (defaults) defaults->put(settings::kAutoModeReadsBrowserTabs, value);
  });
  site->addWidget(tabsSwitch, 0, Qt::AlignVCenter);
  l->addLayout(site);
  return card;
}

QWidget* ModesListView::customSection(const ModesListModel& m) {
  auto* section = column(nullptr, Gap::row);
  vbox(section)->addWidget(new SectionHeader(qi18nc("Section header", "YOUR MODES"), QString(), nullptr, section));
  // Empty state and cards exclude each other: with no modes the section offers the presets and
  // returns before the card list is made.
  if (m.showEmptyState) {
    auto* card = new ModeCard(std::nullopt, section);
    card->setObjectName(QStringLiteral("modes.emptyState"));
    auto* l = new QVBoxLayout(card);
    l->setContentsMargins(Gap::section, Gap::page, Gap::section, Gap::page);
    l->setSpacing(Gap::row);
    auto* title = new Label(qs(ModesPageText::emptyTitle), Swatch::ink, Typeface::medium15, card);
    title->setAlignment(Qt::AlignCenter);
    l->addWidget(title);
    auto* text = wrapped(qs(ModesPageText::emptyText), Swatch::inkSecondary, Typeface::regular13, card);
    text->setAlignment(Qt::AlignCenter);
    l->addWidget(text);
    auto* chips = new QWidget(card);
    auto* flow = new FlowLayout(Gap::row, chips);
    for (auto preset : ModePresets::all()) {
      const auto hint = ModePresets::hint(preset);
      auto* chip =
          new ModePresetChip(qs(ModePresets::title(preset)), hint ? std::optional<QString>(qs(*hint)) : std::nullopt,
                             true, ModePresets::symbol(preset), ModePresets::accent(preset), chips);
      chip->setObjectName(QStringLiteral("modes.preset.") + qs(ModePresets::rawValue(preset)));
      chip->setEnabled(m.presetsEnabled);
      // No check of the mode limit as in startNewMode(): these chips appear only while there are
      // no modes.
      connect(chip, &QAbstractButton::clicked, this, [this, preset] { m_nav.showModes(ModesRoute::create(preset)); });
      flow->addWidget(chip);
    }
    // The card's width, not the chips' own: a centred flow gets only its widest chip's width
    // and wraps every chip onto a line of its own.
    chips->setMaximumWidth(620);
    l->addWidget(chips);
    if (m.showPresetPrivacy) {
      auto* privacy = new QHBoxLayout;
      privacy->setSpacing(Gap::tight);
      auto* line = wrapped(qs(ModesPageText::privacyPresetShort), Swatch::inkTertiary, Typeface::regular13, card);
      line->setAlignment(Qt::AlignCenter);
      privacy->addWidget(line, 1);
      auto* info = new InfoButton(qs(ModesPageText::privacyPreset), card);
      info->setAccessibleName(qi18nc("Modes page", "More about what is sent"));
      privacy->addWidget(info, 0, Qt::AlignVCenter);
      l->addLayout(privacy);
    }
    vbox(section)->addWidget(card);
    return section;
  }
  auto* card = new ModeCard(std::nullopt, section);
  // dragEntered() looks the card container up by this name and takes its layout to be a
  // QVBoxLayout.
  card->setObjectName(QStringLiteral("modes.customCards"));
  auto* l = new QVBoxLayout(card);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(0);
  for (size_t i = 0; i < m.cards.size(); ++i) {
    // A divider goes before every card but the first, so card i stands at layout position 2 * i:
    // three cards make five items. dragEntered() counts on this spacing when it reorders the rows.
    if (i > 0) {
      auto* row = new QHBoxLayout;
      row->setContentsMargins(46, 0, 0, 0);
      row->addWidget(new Divider(card, 0.5));
      l->addLayout(row);
    }
    auto* button = new CustomModeCard(*this, m.cards[i], i == 0, i + 1 == m.cards.size(), false, card);
    // Copied for the click handler, which outlives the model that the rows belong to.
    const Uuid id = m.cards[i].id;
    connect(button, &QAbstractButton::clicked, this, [this, id] { m_nav.showModes(ModesRoute::detail(id)); });
    l->addWidget(button);
  }
  vbox(section)->addWidget(card);
  return section;
}

QWidget* ModesListView::builtInSection(const ModesListModel& m) {
  auto* section = column(nullptr, Gap::row);
  auto* heading = column(section, Gap::tight);
  auto* fold = foldHeading(qs(ModesPageText::builtInHeading), m.builtInExpanded,
                           m.builtInExpanded ? qi18nc("Modes page", "Folds the six built-in modes into one row")
                                             : qi18nc("Modes page", "Shows the six built-in modes as cards"),
                           heading);
  fold->setObjectName(QStringLiteral("modes.builtInHeading"));
  connect(fold, &QAbstractButton::clicked, this, [this] { toggleBuiltIn(); });
  vbox(heading)->addWidget(fold, 0, Qt::AlignLeft);
  vbox(heading)->addWidget(new Divider(heading, 0.6));
  vbox(section)->addWidget(heading);
  // Folded, the same modes appear as chips that open the same pages; where they are used and where
  // they run is then left to the spoken name.
  if (!m.builtInExpanded) {
    auto* chips = new QWidget(section);
    auto* flow = new FlowLayout(Gap::row, chips);
    for (const auto& b : m.builtIns) {
      auto* chip = new BuiltInModeChip(qs(b.name), qs(b.monogram), builtInTint(b.mode), chips);
      chip->setObjectName(QStringLiteral("modes.builtInChip.") + qs(ai::rawValue(b.mode)));
      chip->setToolTip(qs(b.blurb));
      chip->setAccessibleName(qs(b.spoken));
      // The handler keeps the mode by value: b refers into a model that is gone by the time of a
      // click.
      const auto mode = b.mode;
      connect(chip, &QAbstractButton::clicked, this, [this, mode] { m_nav.showModes(ModesRoute::builtInMode(mode)); });
      flow->addWidget(chip);
    }
    vbox(section)->addWidget(chips);
    return section;
  }
  auto* card = new ModeCard(std::nullopt, section);
  auto* l = new QVBoxLayout(card);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(0);
  for (size_t i = 0; i < m.builtIns.size(); ++i) {
    const BuiltInRow& b = m.builtIns[i];
    if (i > 0) {
      auto* row = new QHBoxLayout;
      row->setContentsMargins(46, 0, 0, 0);
      row->addWidget(new Divider(card, 0.5));
      l->addLayout(row);
    }
    auto* button = new ModeRowButton(card);
    button->setObjectName(QStringLiteral("modes.builtIn.") + qs(ai::rawValue(b.mode)));
    button->setToolTip(qs(b.blurb));
    button->setAccessibleName(qs(b.spoken));
    auto* row = hbox(button, Gap::row);
    row->setContentsMargins(Gap::card, Gap::row, Gap::card, Gap::row);
    row->addWidget(new CardMonogram(qs(b.monogram), builtInTint(b.mode), false, button));
    auto* text = new QVBoxLayout;
    text->setSpacing(1);
    text->addWidget(new Label(qs(b.name), Swatch::ink, Typeface::medium15, button));
    text->addWidget(new Label(qs(b.caption), Swatch::inkSecondary, Typeface::regular13, button));
    row->addLayout(text, 1);
    row->addWidget(new RunsTag(b.runs, button));
    // With shortcuts off the row may carry no badge, and then the space is simply left out.
    if (b.badge)
      row->addWidget(new ModeCornerBadge(
          qs(*b.badge), b.badgeWords ? std::optional<QString>(qs(*b.badgeWords)) : std::nullopt, button));
    const auto mode = b.mode;
    connect(button, &QAbstractButton::clicked, this, [this, mode] { m_nav.showModes(ModesRoute::builtInMode(mode)); });
    // Its page is where a built-in mode's apps are chosen.
    setAccessibleExtras(button, {{{qi18nc("Modes page: a built-in mode's action", "Choose apps"),
                                   [this, mode] { m_nav.showModes(ModesRoute::builtInMode(mode)); }}}});
    l->addWidget(button);
  }
  vbox(section)->addWidget(card);
  return section;
}

// The one way in for the button and the shortcut. At the limit it shows a message and stays on the
// list; below it, the route changes and ModesPane puts up the editor.
void ModesListView::startNewMode() {
  // Stands in for the modes when there is no store, so that the limit is tested against an empty
  // list.
  const std::vector<CustomMode> none;
  if (ModeLimits::decision(m_s.store ? m_s.store->modes() : none) == ModeLimits::Decision::Cap) {
    if (m_s.bridge)
      m_s.bridge->showToast(i18nc("Toast title when the mode limit is reached", "50 modes"), ModeLimits::capMessage(),
                            {}, 4);
    return;
  }
  m_nav.showModes(ModesRoute::create());
}

void ModesListView::moveMode(const Uuid& id, int by) {
  if (m_s.store) m_s.store->updateModes([id, by](std::vector<CustomMode>& modes) { CustomMode::move(id, by, modes); });
  // The order counts beyond this page: a custom mode's shortcut label is made from its index, so
  // moving a card changes which keys belong to it.
  if (m_s.bridge) m_s.bridge->modesChanged();
}

void ModesListView::toggleGuide() {
  if (!m_s.defaults) return;
  const bool empty = !m_s.store || m_s.store->modes().empty();
  // The default must match the model's: collapsed unless there are no modes. With no modes and no
  // stored answer the guide is open, the default passed is false, and the first click stores true,
  // which folds it.
  m_s.defaults->put(settings::kModesGuideCollapsed,
                    toggledFold(storedBool(*m_s.defaults, settings::kModesGuideCollapsed), !empty));
  refresh();
}

void ModesListView::toggleBuiltIn() {
  if (!m_s.defaults) return;
  // Open by default, as in the model, so the first click stores true and folds the section.
  m_s.defaults->put(settings::kModesBuiltInCollapsed,
                    toggledFold(storedBool(*m_s.defaults, settings::kModesBuiltInCollapsed), false));
  refresh();
}

void ModesListView::askAgain() {
  if (m_s.defaults) {
    // Both lists of answers go, the held sites and the allowed ones, so that neither kind of
    // answer is left behind.
    m_s.defaults->remove(settings::kAutoModeCloudHeldSites);
    m_s.defaults->remove(settings::kAutoModeCloudAllowedSites);
  }
  // Must be zeroed before refresh(): the model takes the count from this member and doesn't read
  // the settings again, so the answered line would stay.
  m_sitesAnswered = 0;
  if (m_s.bridge) m_s.bridge->modesChanged();
  refresh();
}

void ModesListView::openFilm() {
  if (!m_s.filmFolder) return;
  // Chosen at the click, so that it fits the theme of that moment and not the one in use when the
  // button was built.
  const auto film = ModesPageText::introFilm(*m_s.filmFolder, Theme::shared().isDark());
  if (!film) return;
  showIntroFilm(this, *film, m_s.makePlayer, m_s.reduceMotion);
}

void ModesListView::beginDrag(const Uuid& dragged) {
  // Two separate states: this one holds back rebuilding until exec() returns, while m_dragging
  // names the mode that cards may move and is already cleared by a drop.
  m_inDrag = true;
  m_dragging = dragged;
}

void ModesListView::endDrag() {
  m_inDrag = false;
  // The drag is over wherever it ended: a later drop of text from elsewhere must not move this
  // mode again. The order stays as the drag left it; it was stored card by card.
  m_dragging.reset();
  // Rebuilds only if a refresh was held back during the drag. m_inDrag is already false at this
  // point; otherwise the refresh would just be put off again.
  if (std::exchange(m_deferred, false)) scheduleRefresh();
}

void ModesListView::dragEntered(const Uuid& dragged, const Uuid& target) {
  // Nothing moves unless the drag began in this list with this very mode. A card entered by itself
  // is skipped too, as happens when its own row slides under the pointer.
  if (!m_dragging || *m_dragging != dragged || dragged == target || !m_s.store) return;
  // Stored at each card passed, so leaving the list in mid-drag keeps the order reached so far.
  m_s.store->updateModes(
      [dragged, target](std::vector<CustomMode>& modes) { CustomMode::move(dragged, target, modes); });
  // The cards follow the pointer: their rows are put in the stored order, nothing is rebuilt
  // while the dragged card is the drag's source.
  auto* cards = m_content ? m_content->findChild<QWidget*>(QStringLiteral("modes.customCards")) : nullptr;
  if (!cards) return;
  auto* l = static_cast<QVBoxLayout*>(cards->layout());
  std::vector<QWidget*> rows;
  for (const auto& mode : m_s.store->modes())
    if (auto* w = cards->findChild<QWidget*>(QStringLiteral("modeCard.") + qs(mode.id.str()))) rows.push_back(w);
  // Each card is taken out and put back at twice its index, which lets the dividers fall between.
  // From A | B | C to the order C, A, B: C goes to 0, giving C A | B |, then A to 2, giving C | A
  // B |, then B to 4, giving C | A | B.
  for (int k = 0; k < int(rows.size()); ++k) {
    // Every other item of the layout is a divider row; cards stand at even places.
    l->removeWidget(rows[size_t(k)]);
    l->insertWidget(2 * k, rows[size_t(k)]);
  }
}

void ModesListView::dropped() {
  // The order was stored while the card moved over the others; the drop only ends the drag.
  m_dragging.reset();
  // The bridge is told once, at the drop, and not for every card passed on the way.
  if (m_s.bridge) m_s.bridge->modesChanged();
  // The drag's own loop may still be running, with m_inDrag set. If the refresh comes round in
  // that time it is marked as deferred, and endDrag() schedules it again.
  scheduleRefresh();
}

// ---- the router ----

ModesPane::ModesPane(ModesPageServices services, NavigationState& nav, QWidget* parent)
    : QWidget(parent), m_s(std::move(services)), m_nav(nav) {
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  std::weak_ptr<bool> alive = m_alive;
  // The registration is not taken back when the pane goes; the token, ended in the destructor, is
  // what keeps a later navigation change from reaching a dead pane.
  m_nav.onChange([this, alive] {
    if (alive.lock()) follow();
  });
  // The route may have been set before this pane existed, so it is followed at once without
  // waiting for a change.
  follow();
}

ModesPane::~ModesPane() { m_alive.end(); }

// These three answer null unless the current screen is of the type asked for, so a caller can use
// them to ask which screen is showing.
ModesListView* ModesPane::list() const { return dynamic_cast<ModesListView*>(m_current.data()); }
ModeEditorPage* ModesPane::editor() const { return dynamic_cast<ModeEditorPage*>(m_current.data()); }
BuiltInModePageView* ModesPane::builtInPage() const { return dynamic_cast<BuiltInModePageView*>(m_current.data()); }

// Gives the editor its model, or null when there are no editor services. For any route but Create,
// stored must not be null, because it is dereferenced; follow() sees to that.
std::shared_ptr<ModeEditorModel> ModesPane::editorModel(const ModesRoute& route, const CustomMode* stored) {
  // While the route's generation is unchanged the model in the navigation slot is used again, so a
  // pane built anew on the same route gets the same unsaved edits back. The slot holds it without
  // its type; the cast relies on this function having filled it.
  if (m_nav.editor && m_nav.editor->generation == m_nav.modesRouteGeneration && m_nav.editor->model)
    return std::static_pointer_cast<ModeEditorModel>(m_nav.editor->model);
  const auto services = m_s.editorServices ? m_s.editorServices() : std::nullopt;
  if (!services) return nullptr;
  const auto history = m_s.history ? m_s.history() : std::vector<HistoryEntry>{};
  auto model = route.kind == ModesRoute::Kind::Create ? ModeEditorModel::makeNew(route.preset, *services, history)
                                                      : ModeEditorModel::makeExisting(*stored, *services, history);
  // Ownership stays with the slot's model member. The callbacks hold it weakly, so they don't keep
  // the model alive, and once it is gone they do nothing and report it as not showing.
  std::weak_ptr<ModeEditorModel> weak = model;
  m_nav.editor = ModeEditorSlot{m_nav.modesRouteGeneration,
                                [weak] {
                                  if (auto m = weak.lock()) m->editorClosed();
                                },
                                [weak] {
                                  auto m = weak.lock();
                                  return m && m->isShowing();
                                },
                                model};
  return model;
}

void ModesPane::follow() {
  // Another sidebar item is selected: the current screen is left untouched.
  if (m_nav.selected() != SidebarItem::Modes) return;
  const ModesRoute route = m_nav.modesRoute;
  QString identity;
  switch (route.kind) {
    case ModesRoute::Kind::List: identity = QStringLiteral("list"); break;
    case ModesRoute::Kind::BuiltIn: identity = QStringLiteral("builtin-") + qs(ai::rawValue(route.builtIn)); break;
    case ModesRoute::Kind::Detail: identity = QStringLiteral("detail-") + qs(route.id.str()); break;
    case ModesRoute::Kind::Create:
      identity =
          QStringLiteral("create-") + (route.preset ? qs(ModePresets::rawValue(*route.preset)) : QStringLiteral("own"));
      break;
  }
  // Both must match. The identity tells screens apart, and the generation tells two visits to the
  // same one apart, so opening the same mode again under a new generation builds a new page.
  if (m_current && m_generation == m_nav.modesRouteGeneration && identity == m_identity) {
    // The same screen: the list follows the saved notice and the highlight.
    if (auto* l = list()) l->refresh();
    return;
  }
  m_generation = m_nav.modesRouteGeneration;
  if (route.kind == ModesRoute::Kind::BuiltIn)
    return showScreen(new BuiltInModePageView(m_s, m_nav, route.builtIn, this), identity);
  if (route.kind == ModesRoute::Kind::Detail || route.kind == ModesRoute::Kind::Create) {
    // Points into the store and is used at once to make the model; don't keep it across a change
    // of the modes.
    const CustomMode* stored =
        route.kind == ModesRoute::Kind::Detail && m_s.store ? m_s.store->mode(route.id) : nullptr;
    // Without editor services the model is null, and this too falls through to the list.
    if (route.kind == ModesRoute::Kind::Create || stored)
      if (auto model = editorModel(route, stored))
        return showScreen(new ModeEditorPage(model, m_s, m_nav, this), identity);
    // A mode that is gone shows the list; the route stays as it is.
  }
  showScreen(new ModesListView(m_s, m_nav, this), QStringLiteral("list"));
}

void ModesPane::showScreen(QWidget* screen, const QString& identity) {
  if (m_current) {
    layout()->removeWidget(m_current);
    // Retired rather than deleted on the spot: a click on a card changes the route, which leads
    // here while that card's handler is still running.
    m_retired.retire(m_current);
  }
  m_current = screen;
  // Recorded so that the next follow() can tell whether this screen already fits the route.
  m_identity = identity;
  layout()->addWidget(screen);
  screen->show();
}

}  // namespace dorvu::ui::modes
