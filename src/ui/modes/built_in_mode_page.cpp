/*
 * Shows one built-in mode and lets the user choose the apps that use it. The top bar and scroll
 * area are built once, while the content below is thrown away and built anew by refresh() from the
 * store, the services and three pieces of page state: an app awaiting consent, the last move and
 * the last switch to Raw. A click changes the store or that state, tells the bridge when bindings
 * changed, and refreshes. Changes made elsewhere arrive through the store's observer and end in
 * the same refresh.
 */
#include "ui/modes/built_in_mode_page.h"

#include <QGridLayout>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "modes/mode_display.h"
#include "modes/mode_store.h"
#include "modes/modes_bridge.h"
#include "modes/modes_page_text.h"
#include "modes/setting_keys.h"
#include "platform/setting_keys.h"
#include "platform/user_defaults.h"
#include "ui/kit/interface_text.h"
#include "ui/kit/components.h"
#include "ui/kit/page_shortcut.h"
#include "ui/modes/mode_editor_page.h"
#include "ui/modes/mode_widgets.h"

namespace dorvu::ui::modes {

// The services are optional throughout: a null store, bridge or callback switches its part off, so
// each use is tested first.
BuiltInModePageView::BuiltInModePageView(const ModesPageServices& services, NavigationState& nav, ai::CleanupMode mode,
                                         QWidget* parent)
    : QWidget(parent), m_s(services), m_nav(nav), m_mode(mode) {
  setObjectName(QStringLiteral("modes.builtInPage"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* top = new QWidget(this);
  auto* bar = hbox(top, Gap::row);
  bar->setContentsMargins(Gap::page, Gap::page, Gap::page, Gap::row);
  auto* back = new ModeButton(qi18n("Modes"), ModeButton::Style::Plain, top);
  back->setObjectName(QStringLiteral("modes.back"));
  back->setSymbol("chevron.left");
  back->setTextColor(Swatch::highlight);
  back->setAccessibleName(qi18n("Back to Modes"));
  connect(back, &QAbstractButton::clicked, this, [this] { backToModes(); });
  bar->addWidget(back);
  bar->addWidget(new Label(qs(builtInName(mode)), Swatch::inkSecondary, Typeface::medium13, top));
  bar->addStretch(1);
  outer->addWidget(top);
  outer->addWidget(new Divider(this));
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  // Created without a parent because setWidget() below hands it to the scroll area, which then
  // owns it.
  auto* body = new QWidget;
  m_host = new QVBoxLayout(body);
  m_host->setContentsMargins(Gap::page, Gap::page, Gap::page, Gap::page);
  // Keeps a short page at the top instead of spreading it over the height of the view.
  m_host->setAlignment(Qt::AlignTop);
  scroll->setWidget(body);
  makeQuietScrollArea(scroll);
  // The page holds controls: its scroll area is no stop of the Tab key, where the focus stood
  // with no ring and no name.
  scroll->setFocusPolicy(Qt::NoFocus);
  outer->addWidget(scroll, 1);
  addPageShortcut(this, QKeySequence(Qt::Key_Escape), [this] { backToModes(); });
  if (m_s.store) {
    std::weak_ptr<bool> alive = m_alive;
    m_storeToken = m_s.store->observe([this, alive] {
      // One action may change the store several times, as toggle() does when it unbinds. The zero
      // timer puts the rebuild off until control is back in the event loop, so the content is not
      // replaced in the middle of such a change. The weak pointer keeps a late call from touching
      // a page that has ended.
      QTimer::singleShot(0, this, [this, alive] {
        if (alive.lock()) refresh();
      });
    });
  }
  refresh();
}

// The page is marked as ended first, then the observer goes. The store is used here, so it must
// outlive the page.
BuiltInModePageView::~BuiltInModePageView() {
  m_alive.end();
  if (m_s.store) m_s.store->removeObserver(m_storeToken);
}

// Collects a fresh snapshot for each build, so the page rules in BuiltInPage work on plain values.
// Where a service is missing, the struct's own defaults stand.
BuiltInPageInputs BuiltInModePageView::inputs() const {
  BuiltInPageInputs in;
  in.mode = m_mode;
  if (m_s.store) {
    in.modes = m_s.store->modes();
    in.builtInBindings = m_s.store->builtInBindings();
  }
  if (m_s.appCounts) in.appCounts = m_s.appCounts();
  in.ownApp = m_s.ownApp;
  in.isInstalled = m_s.isInstalled;
  if (m_s.bridge) {
    in.autoModeEnabled = m_s.bridge->autoModeEnabled();
    in.autoModeGuess = m_s.bridge->autoModeGuess;
    in.autoAsksFirst = m_s.bridge->autoAsksFirst;
  }
  in.cleanupRunsHere = m_s.cleanupRunsHere && m_s.cleanupRunsHere();
  return in;
}

// Whether cleanup runs on this computer matters for the Cleanup mode alone; for the other modes
// the second argument is false whatever the service says.
bool BuiltInModePageView::usesCloud() const {
  return BuiltInPage::usesCloud(m_mode,
                                m_mode == ai::CleanupMode::Cleanup && m_s.cleanupRunsHere && m_s.cleanupRunsHere());
}

// Binding and unbinding share toggle(), which picks the direction from the store's present binding
// and not from the click. A click of kind Nothing falls through without effect.
void BuiltInModePageView::handle(BuiltInAppChoice::Click click, const std::string& app) {
  using Click = BuiltInAppChoice::Click;
  if (click == Click::BindHere || click == Click::Unbind) toggle(app);
  else if (click == Click::BindRaw) bindRaw(app);
}

// Unbinds an app that uses this mode, otherwise binds it here. Binding may stop halfway to ask for
// consent, and acceptConsent() then calls this again to finish.
void BuiltInModePageView::toggle(const std::string& app) {
  if (!m_s.store) return;
  // A click on another app drops the question still open for the first one.
  m_pendingApp.reset();
  const auto& bindings = m_s.store->builtInBindings();
  const auto it = bindings.find(app);
  if (it != bindings.end() && it->second == m_mode) {
    m_s.store->noteRawBinding(app, false);
    m_s.store->unbind(app);
    // Withdraws the undo offer for this app, which would otherwise bind it to its earlier mode
    // after the user had just unticked it.
    if (m_moved && m_moved->first == app) m_moved.reset();
  } else {
    // Missing settings count as no consent. Nothing is bound at this point: the app is only noted,
    // and build() shows the question for it. Modes that do not use the cloud skip this.
    if (!(m_s.defaults && m_s.defaults->get(settings::kModeAppsAIConsented)) && usesCloud()) {
      m_pendingApp = app;
      return refresh();
    }
    if (m_s.bridge) m_s.bridge->choseBuiltInMode(m_mode);
    // bind() hands back the binding it replaced, if there was one. An app that used Email until
    // now leaves the pair of app and Email for the undo banner; an app without a binding clears
    // any older banner.
    const auto previous = m_s.store->bind(app, ModeRef::builtIn(m_mode));
    if (previous) m_moved = std::make_pair(app, *previous);
    else m_moved.reset();
  }
  if (m_s.bridge) m_s.bridge->modesChanged();
  refresh();
}

// Asks for no consent, unlike toggle(), since Raw pastes the words as dictated. The record of an
// earlier move is dropped, so its undo cannot override this choice.
void BuiltInModePageView::bindRaw(const std::string& app) {
  if (!m_s.store) return;
  m_s.store->bind(app, ModeRef::builtIn(ai::CleanupMode::Raw));
  m_movedToRaw = app;
  m_moved.reset();
  if (m_s.bridge) m_s.bridge->modesChanged();
  refresh();
}

void BuiltInModePageView::undoMove() {
  if (!m_moved || !m_s.store) return;
  // Taking the pair out empties m_moved before the refresh, so the banner does not come back, and
  // leaves local copies to work with.
  const auto [app, from] = *std::exchange(m_moved, std::nullopt);
  m_s.store->bind(app, from);
  if (m_s.bridge) m_s.bridge->modesChanged();
  refresh();
}

// The app must not be a reference into m_movedToRaw, which is emptied first; build() passes the
// copy held by its lambda. Just the app was recorded, not an earlier mode, so undoing means
// unbinding.
void BuiltInModePageView::undoRaw(const std::string& app) {
  m_movedToRaw.reset();
  if (m_s.store) {
    m_s.store->noteRawBinding(app, false);
    m_s.store->unbind(app);
  }
  if (m_s.bridge) m_s.bridge->modesChanged();
  refresh();
}

// The consent must be stored before toggle() runs, or toggle() would ask again. As in undoRaw(),
// the app must be a copy, because m_pendingApp is emptied here.
void BuiltInModePageView::acceptConsent(const std::string& app) {
  if (m_s.defaults) m_s.defaults->put(settings::kModeAppsAIConsented, true);
  m_pendingApp.reset();
  toggle(app);
}

// Stores no refusal, so the next click on an app asks again.
void BuiltInModePageView::declineConsent() {
  m_pendingApp.reset();
  refresh();
}

// A missing picker, a cancelled choice, an empty id and this program itself all end here without a
// change.
void BuiltInModePageView::pickOtherApp() {
  const auto picked = m_s.pickApplication ? m_s.pickApplication() : std::nullopt;
  if (!picked || picked->empty() || *picked == m_s.ownApp || !m_s.store) return;
  const auto& bindings = m_s.store->builtInBindings();
  const auto it = bindings.find(*picked);
  // toggle() would untick an app that already uses this mode, whereas picking it means the user
  // wants it here.
  if (it != bindings.end() && it->second == m_mode) return;
  toggle(*picked);
}

void BuiltInModePageView::backToModes() { m_nav.showModes(ModesRoute::list()); }

void BuiltInModePageView::refresh() {
  QWidget* next = build();
  if (m_content) {
    m_host->removeWidget(m_content);
    // A refresh often runs inside the click handler of a button within the old content, so that
    // content is handed over here instead of being deleted on the spot.
    m_retired.retire(m_content);
  }
  m_content = next;
  m_host->addWidget(next);
  next->show();
}

// The undo action is called without a test, so callers must pass a real one. The card has no
// parent until the caller adds it to a layout.
QWidget* BuiltInModePageView::banner(const std::string& symbol, const QString& sentence, std::function<void()> undo) {
  auto* card = new ModeCard(Tint::of(Swatch::highlight));
  auto* row = hbox(card, Gap::row, Gap::card);
  row->addWidget(new SymbolLabel(symbol, Swatch::highlight, 10, 14, card));
  row->addWidget(wrapped(sentence, Swatch::ink, Typeface::regular13, card), 1);
  auto* button = new ModeButton(qi18nc("Button", "Undo"), ModeButton::Style::Link, card);
  button->setObjectName(QStringLiteral("modes.undo"));
  connect(button, &QAbstractButton::clicked, this, [undo] { undo(); });
  row->addWidget(button);
  return card;
}

// Only reads the page's state and returns a widget without a parent, which refresh() places in the
// page.
QWidget* BuiltInModePageView::build() {
  auto* content = new QWidget;
  auto* l = new QVBoxLayout(content);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(Gap::page);
  const BuiltInPageInputs in = inputs();
  const bool cloud = usesCloud();
  const bool localMode = m_s.defaults && m_s.defaults->get(settings::kLocalModeEnabled);
  // Falls back to the app's id when no service supplies names.
  auto appName = [this](const std::string& app) { return m_s.appName ? m_s.appName(app) : app; };

  // The header: monogram, name, "Built in" and what the mode does.
  auto* header = hbox(nullptr, Gap::row);
  std::string monogram = monogramText(m_mode);
  header->addWidget(new CardMonogram(qs(monogram), builtInTint(m_mode), false, content), 0, Qt::AlignTop);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  auto* nameRow = new QHBoxLayout;
  nameRow->setSpacing(Gap::tight);
  nameRow->addWidget(
      new Label(qs(builtInName(m_mode)), Swatch::ink, {19, FontWeight::Bold, FontDesign::Serif}, content));
  nameRow->addWidget(
      new Label(qi18nc("Modes page: a built-in mode", "Built in"), Swatch::inkTertiary, Typeface::caption11, content),
      0, Qt::AlignBottom);
  nameRow->addStretch(1);
  titles->addLayout(nameRow);
  titles->addWidget(wrapped(qs(blurb(m_mode)), Swatch::inkSecondary, Typeface::regular13, content));
  header->addLayout(titles, 1);
  l->addLayout(header);

  // Both must hold: without Local Mode the cloud may be used, and a mode that runs here is not
  // affected by it.
  if (localMode && cloud) {
    // The handler captures the bridge itself and not the page; it may be null, hence the test
    // inside.
    ModesBridge* bridge = m_s.bridge;
    l->addWidget(new ModeNoticeBox(
        "hand.raised.fill",
        qi18nc("Modes page notice",
               // TRANSLATORS: %1 is the built-in mode's name ("Email").
               "Local Mode is on, so nothing leaves this computer. %1 uses the cloud, so dictations in its apps are "
               "pasted as dictated.",
               builtInName(m_mode)),
        Tint::of(Swatch::clay), qi18nc("Button", "Open Privacy"),
        [bridge] {
          if (bridge) bridge->openPrivacy();
        },
        true, content));
  }

  auto* apps = new QWidget(content);
  auto* a = new QVBoxLayout(apps);
  a->setContentsMargins(0, 0, 0, 0);
  a->setSpacing(Gap::row);
  a->addWidget(new SectionHeader(qi18nc("Section header", "USE IT IN"),
                                 qi18nc("Mode editor", "Your most-dictated apps. Pick any."), nullptr, apps));
  // The consent question and the general privacy note exclude each other. The note appears once a
  // cloud mode has at least one app.
  if (m_pendingApp) {
    // Copied because the lambda needs the id after acceptConsent() has emptied m_pendingApp.
    const std::string app = *m_pendingApp;
    a->addWidget(new ModeAppsConsentCard(
        {qs(appName(app))}, [this] { declineConsent(); }, [this, app] { acceptConsent(app); }, apps));
  } else if (cloud && !AppModeBindings::apps(m_mode, in.builtInBindings).empty()) {
    auto* note = new QWidget(apps);
    auto* row = hbox(note, Gap::tight);
    row->addWidget(new SymbolLabel("cloud", Swatch::inkTertiary, 10, 14, note), 0, Qt::AlignTop);
    row->addWidget(wrapped(qs(ModesPageText::privacyApps), Swatch::inkSecondary, Typeface::footnote12, note), 1);
    a->addWidget(note);
  }
  if (m_moved) {
    // The copy keeps the pair steady while the banner is built; undoMove() reads the member
    // itself, so its lambda needs just the page.
    const auto [app, from] = *m_moved;
    a->addWidget(
        banner("arrow.right.arrow.left",
               // TRANSLATORS: %1 is an app's name, %2 the mode it used until now.
               qi18nc("Mode editor", "%1 moves here from %2.", appName(app), ModeDisplay::of(from, in.modes).name),
               [this] { undoMove(); }));
  }
  if (m_movedToRaw) {
    const std::string app = *m_movedToRaw;
    a->addWidget(
        banner("lock.shield",
               // TRANSLATORS: %1 is an app's name; Raw is the built-in mode that pastes the words as dictated.
               qi18nc("Modes page: a built-in mode", "%1 uses Raw now and stays on this computer.", appName(app)),
               [this, app] { undoRaw(app); }));
  }
  const auto pageApps = BuiltInPage::pageApps(in);
  if (pageApps.empty()) {
    a->addWidget(new Label(qi18nc("Modes page: a built-in mode", "Dictate in an app, or pick one with Other app\u2026"),
                           Swatch::inkTertiary, Typeface::regular13, apps));
  } else {
    auto* grid = new QGridLayout;
    grid->setSpacing(Gap::row);
    // Equal stretch keeps the three columns the same width, even when the last row holds a single
    // chip.
    for (int c = 0; c < 3; ++c) grid->setColumnStretch(c, 1);
    for (size_t i = 0; i < pageApps.size(); ++i) {
      const std::string app = pageApps[i];
      const BuiltInAppChoice c = BuiltInPage::choice(in, app);
      ModeAppChip::Look look;
      look.app = app;
      look.name = qs(appName(app));
      look.bound = c.checked;
      // Without a service to ask, every app counts as installed.
      look.installed = !m_s.isInstalled || m_s.isInstalled(app);
      look.subtitle = qs(c.subtitle);
      look.accent = builtInTint(m_mode);
      look.disabled = c.click == BuiltInAppChoice::Click::Nothing;
      if (m_s.appIcon) look.icon = m_s.appIcon(app);
      auto* chip = new ModeAppChip(look, apps);
      chip->setObjectName(QStringLiteral("modes.app.") + qs(app));
      // Tells a screen reader what the click will do, which the chip's name and tick do not say.
      if (c.click == BuiltInAppChoice::Click::BindRaw)
        chip->setAccessibleDescription(qi18nc("Mode app chip", "Unticked, it uses Raw and stays on this computer"));
      if (c.click == BuiltInAppChoice::Click::Nothing)
        chip->setAccessibleDescription(qi18nc("Mode app chip", "Tick it on another mode to move it there"));
      // Captured by value, since the choice and the app id are local to this turn of the loop.
      const auto click = c.click;
      connect(chip, &QAbstractButton::clicked, this, [this, click, app] { handle(click, app); });
      // Fills row by row: the fifth app, index 4, lands in row 1, column 1, counting from zero.
      grid->addWidget(chip, int(i / 3), int(i % 3));
    }
    a->addLayout(grid);
  }
  // Stands outside the branch above, so an app can be picked even when the page has none to list.
  auto* other = new ModeButton(qi18nc("Mode editor", "Other app\u2026"), ModeButton::Style::Small, apps);
  other->setObjectName(QStringLiteral("modes.otherApp"));
  other->setSymbol("plus");
  connect(other, &QAbstractButton::clicked, this, [this] { pickOtherApp(); });
  a->addWidget(other, 0, Qt::AlignLeft);
  l->addWidget(apps);
  return content;
}

}  // namespace dorvu::ui::modes
