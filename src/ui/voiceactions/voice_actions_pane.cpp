/*
 * Shows the voice actions as cards in sections, with a search field, and starts adding, editing,
 * switching and deleting them. Each change comes down to refresh(), which fetches the actions
 * again, posts a check for problems to a background queue and has build() throw away the page's
 * widgets and make new ones from m_actions, m_search and m_problems. The check's result returns to
 * the interface thread and builds once more. Since a rebuild removes the widget that was clicked,
 * handlers pass their work through later(), while store notices and check results go through
 * outsideMenus(), which also waits for open popups.
 */
#include "ui/voiceactions/voice_actions_pane.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/home/home_widgets.h"
#include "ui/kit/components.h"
#include "ui/kit/interface_text.h"
#include "ui/kit/layout_clearing.h"
#include "ui/kit/tokens.h"
#include "ui/voiceactions/voice_action_examples.h"
#include "ui/voiceactions/voice_action_sizes.h"
#include "ui/kit/widgets.h"

namespace dorvu::ui {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The YOURS section's wide "New voice action": a dashed outline around the accent text.
class DashedAddButton final : public QAbstractButton {
 public:
  // The text set here is what sizeHint() measures and paintEvent() draws. The button widens with
  // its section, while its height stays at the hint's.
  explicit DashedAddButton(QWidget* parent) : QAbstractButton(parent) {
    setText(qi18nc("Button", "New voice action"));
    setAccessibleName(text());
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  // Has to measure with the same font that paintEvent() sets, or the label and its padding no
  // longer fit the height.
  QSize sizeHint() const override {
    const QFontMetrics fm(Theme::shared().font(Typeface::medium16));
    return {fm.horizontalAdvance(text()) + 2 * Space::xxl, fm.height() + 2 * (Space::l + Space::s)};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(Theme::shared().color(Swatch::hairline), 1);
    // Dash lengths count in pen widths: at width 1 this is 4 points of line and 3 of gap.
    pen.setDashPattern({4, 3});
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // A stroke is centred on its path, so the half-point inset keeps a 1-point line inside the
    // widget. In a 100-point width the path runs from 0.5 to 99.5 and the ink from 0 to 100;
    // without the inset the outer half would be clipped.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), Radius::surface, Radius::surface);
    const QColor ink = Theme::shared().color(Swatch::highlight);
    p.setPen(ink);
    p.setFont(Theme::shared().font(Typeface::medium16));
    p.drawText(rect(), Qt::AlignCenter, symbolGlyph("plus") + QStringLiteral(" ") + text());
    paintKeyboardFocus(p, *this, QRectF(rect()), Radius::surface);
  }
};

}  // namespace

VoiceActionsPane::VoiceActionsPane(VoiceActionsServices services, QWidget* parent)
    : QWidget(parent), m_services(std::move(services)) {
  setObjectName(QStringLiteral("voiceActionsPage"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  // Several notices in a row give one refresh: the first sets m_refreshPosted and posts the work,
  // and later ones return while the flag is still set.
  if (m_services.observe)
    m_endObserving = m_services.observe([this] {
      // Once, after the change that called, whatever card started it.
      if (std::exchange(m_refreshPosted, true)) return;
      outsideMenus([](VoiceActionsPane& p) {
        // Cleared before refresh(), so that a change announced during the refresh posts another
        // one instead of being dropped.
        p.m_refreshPosted = false;
        p.refresh();
      });
    });
  refresh();
}

// Notices stop first, because the observer holds a bare `this`. A check result still on its way
// does no harm: it holds a QPointer and returns when the page is gone.
VoiceActionsPane::~VoiceActionsPane() {
  if (m_endObserving) m_endObserving();
  m_checks.reset();
}

void VoiceActionsPane::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Apps come and go while the page is away: what is missing is looked at again.
  refresh();
}

// `work` gets the page as an argument and should capture by value, since it runs after the caller
// has returned. If the page is destroyed before the timer fires, the work is dropped.
void VoiceActionsPane::later(std::function<void(VoiceActionsPane&)> work) {
  // Cards are rebuilt by what they start; the work runs once the card's own event is over.
  QPointer<VoiceActionsPane> self(this);
  QTimer::singleShot(0, this, [self, work] {
    if (self) work(*self);
  });
}

void VoiceActionsPane::outsideMenus(std::function<void(VoiceActionsPane&)> work) {
  // A card's menu runs its own event loop; its card is not rebuilt under it.
  QPointer<VoiceActionsPane> self(this);
  // With a popup open it looks again every 200 ms, otherwise on the next turn of the event loop.
  // For a menu closed after 500 ms, the looks at 200 and 400 ms wait and the one at about 600 ms
  // runs the work. The second test in the callback catches a popup opened between posting and
  // firing.
  QTimer::singleShot(QApplication::activePopupWidget() ? 200 : 0, this, [self, work = std::move(work)]() mutable {
    if (!self) return;
    if (QApplication::activePopupWidget()) return self->outsideMenus(std::move(work));
    work(*self);
  });
}

// Does not wait for the check: build() draws with the problems found last time, and the page is
// built again when the new ones arrive. Clearing the query matters because content() would
// otherwise go on filtering by text whose field is no longer shown.
void VoiceActionsPane::refresh() {
  m_actions = m_services.actions ? m_services.actions() : std::vector<VoiceAction>{};
  checkProblems();
  // The field goes from twelve actions down, and takes its query with it.
  if (m_actions.size() < VoiceActionsPage::kSearchFrom) m_search.clear();
  build();
}

void VoiceActionsPane::checkProblems() {
  if (!m_services.problems) return;
  if (!m_checks) m_checks = std::make_unique<SerialQueue>("app.dorvu.voice-actions-page");
  QPointer<VoiceActionsPane> self(this);
  // The job takes copies of the function and of the actions, so it reads no member of the page
  // from the queue's thread. `problems` therefore has to be callable away from the interface
  // thread. Jobs run one after another, so the result of the latest refresh is also the last to be
  // stored.
  m_checks->post([self = std::move(self), problems = m_services.problems, actions = m_actions]() mutable {
    auto found = problems(actions);
    // Back on the interface thread; the page may be gone by then.
    QMetaObject::invokeMethod(
        qApp,
        [self = std::move(self), found = std::move(found)]() mutable {
          if (!self) return;
          self->m_problems = std::move(found);
          // Calls build() and not refresh(), which would post another check and so go round
          // without end.
          self->outsideMenus([](VoiceActionsPane& p) { p.build(); });
        },
        Qt::QueuedConnection);
  });
}

// Needs no refresh(): the query changes which cards show, not the actions or their problems.
void VoiceActionsPane::setSearch(const std::string& text) {
  m_search = text;
  build();
}

QWidget* VoiceActionsPane::introduction(bool oneLine, QWidget* parent) {
  const auto shortcut =
      m_services.recordShortcut ? m_services.recordShortcut() : VoiceActionsServices::RecordShortcut{};
  // One sentence around the key caps: its words before and after the keys, in the order the
  // language puts them ("%1" stands for the keys).
  auto line = [&](QWidget* host, const QString& sentence, AdaptiveColor color, FontToken font, KeyCaps::Size size) {
    auto* row = new QHBoxLayout;
    row->setSpacing(Space::xs);
    // "Press %1 and say the phrase." splits at 6 into "Press" and "and say the phrase.", trimmed
    // because the row's spacing makes the gaps. A gesture's sentence starts with the mark, so
    // `before` is empty and gets no label. A translation without the mark is shown whole, after
    // the keys.
    const qsizetype at = sentence.indexOf(QStringLiteral("%1"));
    const QString before = (at < 0 ? QString() : sentence.left(at)).trimmed();
    const QString after = (at < 0 ? sentence : sentence.mid(at + 2)).trimmed();
    if (!before.isEmpty()) row->addWidget(new Label(before, color, font, host));
    if (!shortcut.text.empty()) row->addWidget(new KeyCaps(qs(shortcut.text), size, host));
    if (!after.isEmpty()) row->addWidget(new Label(after, color, font, host));
    row->addStretch(1);
    // The row has no parent yet; the caller puts it into a widget or another layout. The labels
    // already belong to `host`, which has to be the widget that row ends up in.
    return row;
  };
  // A gesture ("Hold Right Ctrl") is said without "Press" before it.
  const QString oneLineText = shortcut.gesture
                                  // TRANSLATORS: %1 stands for the record shortcut's gesture, drawn as key caps.
                                  ? qi18nc("Voice actions page", "%1 and say one of these on its own.")
                                  // TRANSLATORS: %1 stands for the record shortcut's keys, drawn as key caps.
                                  : qi18nc("Voice actions page", "Press %1 and say one of these on its own.");
  const QString cardText = shortcut.gesture
                               // TRANSLATORS: %1 stands for the record shortcut's gesture, drawn as key caps.
                               ? qi18nc("Voice actions page", "%1 and say the phrase.")
                               // TRANSLATORS: %1 stands for the record shortcut's keys, drawn as key caps.
                               : qi18nc("Voice actions page", "Press %1 and say the phrase.");
  if (oneLine) {
    auto* box = new QWidget(parent);
    auto* row = line(box, oneLineText, Swatch::inkSecondary, Typeface::regular13, KeyCaps::Size::Small);
    row->setContentsMargins(0, 0, 0, 0);
    box->setLayout(row);
    return box;
  }
  auto* intro = new Surface(parent);
  intro->setObjectName(QStringLiteral("voiceActionsIntro"));
  auto* v = new QVBoxLayout(intro);
  v->setContentsMargins(Space::xl, Space::xl, Space::xl, Space::xl);
  v->setSpacing(Space::xs);
  v->addLayout(line(intro, cardText, Swatch::ink, Typeface::serif19, KeyCaps::Size::Regular));
  auto* text = new Label(qs(VoiceActionExamples::introduction(exampleLanguages())), Swatch::inkSecondary,
                         Typeface::regular13, intro);
  text->setObjectName(QStringLiteral("voiceActionsIntroText"));
  text->setWordWrap(true);
  v->addWidget(text);
  return intro;
}

void VoiceActionsPane::build() {
  // Read before the old field goes. Typing rebuilds the page at each edit, so without this the
  // field would lose the focus after one letter.
  const bool searchFocused = m_field && m_field->edit()->hasFocus();
  m_field = nullptr;
  clearLayout(layout());
  const auto content = VoiceActionsPage::content(m_actions, m_search, m_problems);

  auto* pane = new Pane(
      Pane::Options{
          qi18nc("Voice actions page: heading", "Say a phrase, and it happens."), {}, Size::historyColumn, true, true},
      this);
  layout()->addWidget(pane);
  auto* add = new PaneActionButton(qi18nc("Button", "New voice action"), "plus", pane);
  add->setObjectName(QStringLiteral("voiceActionsNew"));
  connect(add, &QAbstractButton::clicked, this,
          [this] { later([](VoiceActionsPane& p) { p.openSheet(std::nullopt); }); });
  pane->addTrailing(add);

  // The full introduction stays until an action has been used; from then on a single line replaces
  // it.
  pane->addContent(introduction(content.anyActionUsed, pane));

  if (content.empty) {
    pane->addContent(new PaneEmptyState("bolt", qi18nc("Empty state title", "No voice actions yet"),
                                        qs(VoiceActionExamples::emptyPage(exampleLanguages())), {}, {}, pane));
  } else {
    if (content.showsSearch) {
      m_field = new SearchField(qi18nc("Voice actions page", "Search phrases"), 0, Swatch::raised, true, pane);
      m_field->setObjectName(QStringLiteral("voiceActionsSearch"));
      m_field->edit()->setText(qs(m_search));
      // textEdited fires for the user's typing only, so the setText() above does not start another
      // search and rebuild.
      connect(m_field->edit(), &QLineEdit::textEdited, this,
              [this](const QString& t) { later([t](VoiceActionsPane& p) { p.setSearch(t.toStdString()); }); });
      pane->addContent(m_field);
      if (searchFocused) m_field->edit()->setFocus();
    }
    for (const auto& section : content.sections) {
      auto* box = new QWidget(pane);
      auto* v = new QVBoxLayout(box);
      v->setContentsMargins(0, 0, 0, 0);
      v->setSpacing(Space::m);
      QWidget* count = section.count
                           ? new Label(QString::number(*section.count), Swatch::inkSecondary, Typeface::digits11, box)
                           : nullptr;
      v->addWidget(new SectionHeader(qs(section.title), qs(section.note), count, box));
      // Only the section without a group gets the wide add button, which does the same as the one
      // in the heading.
      if (!section.group) {
        auto* dashed = new DashedAddButton(box);
        dashed->setObjectName(QStringLiteral("voiceActionsNewInSection"));
        connect(dashed, &QAbstractButton::clicked, this,
                [this] { later([](VoiceActionsPane& p) { p.openSheet(std::nullopt); }); });
        v->addWidget(dashed);
      }
      auto* grid = new CardGrid(CardDensity::Phrase, box);
      grid->setObjectName(qs("voiceActionSection-" + section.title));
      for (const auto& c : section.cards) {
        // A card holds what is displayed, while its menu, switch and sheet need the whole action,
        // so it is found again by id. A card whose id is not in m_actions is left out.
        const auto it =
            std::find_if(m_actions.begin(), m_actions.end(), [&c](const VoiceAction& a) { return a.id == c.id; });
        if (it != m_actions.end()) grid->addCard(card(c, *it));
      }
      v->addWidget(grid);
      if (section.hint) {
        auto* row = new QHBoxLayout;
        row->setSpacing(Space::m);
        row->setContentsMargins(0, Space::xs, 0, 0);
        row->addWidget(new SymbolLabel("arrow.uturn.backward", Swatch::inkSecondary, Typeface::digits11.size,
                                       VoiceActionSize::symbolColumn, box),
                       0, Qt::AlignTop);
        auto* hint = new Label(qs(*section.hint), Swatch::inkTertiary, Typeface::regular13, box);
        hint->setWordWrap(true);
        row->addWidget(hint, 1);
        v->addLayout(row);
      }
      pane->addContent(box);
    }
    if (content.noMatches) {
      pane->addContent(new PaneEmptyState(
          "magnifyingglass", qi18nc("Empty search result title", "No matches"),
          // TRANSLATORS: %1 is what the user searched for, as typed.
          qi18nc("Empty search result message", "Nothing here matches \"%1\".", content.activeQuery), {}, {}, pane));
    }
  }
  auto* footer = new QWidget(pane);
  auto* fh = new QHBoxLayout(footer);
  fh->setContentsMargins(0, 0, 0, 0);
  fh->setSpacing(Space::m);
  fh->addWidget(new SymbolLabel("lock.shield", Swatch::inkSecondary, Typeface::caption11.size,
                                VoiceActionSize::symbolColumn, footer));
  fh->addWidget(
      new Label(qi18nc("Voice actions page", "Matched on this computer \u00B7 no network, no AI. Works in Local Mode."),
                Swatch::inkSecondary, Typeface::caption11, footer));
  fh->addStretch(1);
  pane->addContent(footer);
}

// With no action given the sheet adds a new one; with one given it edits that.
void VoiceActionsPane::openSheet(const std::optional<VoiceAction>& editing) {
  if (m_sheet) return;  // one sheet at a time
  VoiceActionEditor::Inputs in;
  in.editing = editing;
  in.conflict = m_services.conflict;
  in.textShortcutConflict = m_services.textShortcutConflict;
  EditVoiceActionSheet::Callbacks cb;
  // Kept as a value for onSave, because `editing` is a reference that may be gone by the time the
  // user saves.
  const bool adding = !editing.has_value();
  cb.onSave = [this, adding](const VoiceAction& action) {
    if (adding && m_services.add) m_services.add(action);
    if (!adding && m_services.update) m_services.update(action);
    later([](VoiceActionsPane& p) { p.refresh(); });
  };
  cb.onDelete = [this](const Uuid& id) {
    // The sheet's own Delete button asks nothing.
    if (m_services.remove) m_services.remove(id);
    later([](VoiceActionsPane& p) { p.refresh(); });
  };
  m_sheet = new EditVoiceActionSheet(std::move(in), std::move(cb), m_services.sheet, this);
  // The sheet is destroyed when it closes, so m_sheet has to read as null from then on, or the
  // guard at the top would refuse the next sheet.
  m_sheet->setAttribute(Qt::WA_DeleteOnClose);
  m_sheet->setWindowModality(Qt::WindowModal);
  m_sheet->show();
  m_sheet->phraseField()->setFocus();
}

// `action` is a copy from before the switch, so `!action.enabled` means it has just been turned
// on. It has to stay a copy: refresh() replaces m_actions, and a reference into it would dangle.
void VoiceActionsPane::toggle(const VoiceAction& action) {
  if (m_services.toggle) m_services.toggle(action.id);
  // Switching off asks nothing; switching on may need a word about what it takes.
  if (!action.enabled && m_services.permissionNeeded)
    if (const auto kind = neededPermission(action.typedTargets())) m_services.permissionNeeded(*kind);
  refresh();
}

QWidget* VoiceActionsPane::card(const VoiceActionsPage::Card& c, const VoiceAction& action) {
  DorvuCard::Options o;
  o.title = qs(c.title);
  o.subtitle = qs(c.subtitle);
  o.compact = true;
  o.subtitleIsProblem = c.subtitleIsProblem;
  o.dimmed = c.dimmed;
  o.help = qs(c.help);
  const Uuid id = c.id;
  const std::string question = VoiceActionsPage::deleteQuestion(action);
  // These three serve both the card's own controls and its menu. They capture copies, as the card
  // and m_actions may be replaced before the work runs.
  auto toggle = [this, action] { later([action](VoiceActionsPane& p) { p.toggle(action); }); };
  auto edit = [this, action] { later([action](VoiceActionsPane& p) { p.openSheet(action); }); };
  auto remove = [this, id, question] {
    later([id, question](VoiceActionsPane& p) {
      const std::string detail =
          i18nc("Confirmation detail", "Built-in commands don't come back once deleted. This can't be undone.");
      // A `confirm` service, when set, takes the place of the built-in dialog.
      const bool yes =
          p.m_services.confirm ? p.m_services.confirm(question, detail) : confirmDeletion(qs(question), qs(detail), &p);
      if (!yes) return;
      if (p.m_services.remove) p.m_services.remove(id);
      p.refresh();
    });
  };
  o.onDelete = remove;
  o.onEdit = edit;
  // The symbol is used when the action has no application, when there is no icon service, or when
  // the service finds no icon.
  QWidget* icon = nullptr;
  // An action that opens an application shows that application's icon, dimmed when it is off.
  if (const auto appIcon = c.applicationID && m_services.appIcon ? m_services.appIcon(*c.applicationID) : std::nullopt)
    icon = new CardAppIcon(*appIcon, c.dimmed);
  else
    icon = new SymbolLabel(c.symbol, c.dimmed ? Swatch::inkSecondary : Swatch::highlight, Typeface::regular16.size,
                           Size::iconButton);
  // The state the pill passes is ignored: toggle() flips the stored action by id, and the rebuilt
  // card shows the outcome.
  auto* pill = new StatePill(qs(c.toggleLabel), qi18nc("Toggle state label", "On"), qi18nc("Toggle state label", "Off"),
                             c.enabled, [toggle](bool) { toggle(); });
  auto* view = new DorvuCard(o, icon, pill);
  view->setObjectName(qs("voiceActionCard-" + action.phrase));
  view->setContextMenuPolicy(Qt::CustomContextMenu);
  const QString toggleTitle = qs(c.toggleMenuTitle);
  connect(view, &QWidget::customContextMenuRequested, this,
          [this, view, toggle, edit, remove, toggleTitle](const QPoint& at) {
            QMenu menu(this);
            menu.addAction(toggleTitle, toggle);
            menu.addAction(qi18nc("Voice action card menu", "Edit\u2026"), edit);
            menu.addSeparator();
            menu.addAction(qi18nc("Voice action card menu", "Delete"), remove);
            // Blocks until the menu closes, with `view` still in use by this handler. That is why
            // notices and check results wait in outsideMenus() and the entries only post their
            // work.
            menu.exec(view->mapToGlobal(at));
          });
  return view;
}

}  // namespace dorvu::ui
