/*
 * Builds the Notes page and ties it to the store, the commitments and the undo list. Input reaches
 * a handler, the handler changes the store or the page state, mostly through NotesActions, and
 * refresh() then computes the content and has rebuild() make new widgets from it. Changes reported
 * by the store or the commitments queue a refresh on the event loop, so the handler that caused
 * them can finish first. Since the list is remade each time, the composer, selection, draft,
 * scroll position and focus are kept by the page and carried over by hand.
 */
#include "ui/quicknotes/notes_page.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <cmath>

#include "meeting/notes_sharing.h"
#include "platform/atomic_file.h"
#include "storage/notes_markdown.h"
#include "ui/home/home_widgets.h"
#include "ui/kit/interface_text.h"
#include "ui/kit/layout_clearing.h"
#include "ui/kit/page_shortcut.h"
#include "ui/kit/widgets.h"
#include "ui/main/navigation.h"
#include "ui/notes/commitments_views.h"
#include "ui/notes/notes_widgets.h"
#include "ui/quicknotes/note_row.h"

namespace dorvu::ui::quicknotes {

using notes::qs;

namespace {

// A confirmation stays this long unless a newer one replaces it or its Undo is pressed.
constexpr int kConfirmationMs = 4000;

Label* sectionHeading(const std::string& text, QWidget* parent) {
  auto* l = new Label(qs(text), Swatch::inkSecondary, Typeface::semibold11, parent);
  l->setTracking(0.8);
  return l;
}

// The bar along the page's bottom edge: a hairline on top of the raised fill. It comes in from
// the bottom edge while it fades in, and leaves the same way; its place in the page stays the
// same meanwhile, so the list above does not jump.
class ConfirmationBar final : public QWidget {
 public:
  static constexpr int kInMs = 150;
  static constexpr int kOutMs = 200;

  // The content sits in no layout of the bar: place() sets its geometry by hand, which lets it
  // slide inside the bar while the bar itself stays put. The opacity effect covers the bar with
  // its children, so text and button fade together with the fill.
  explicit ConfirmationBar(QWidget* parent) : QWidget(parent), m_content(new QWidget(this)) {
    m_content->setObjectName(QStringLiteral("notesConfirmationContent"));
    m_fade = new QGraphicsOpacityEffect(this);
    m_fade->setOpacity(1);
    setGraphicsEffect(m_fade);
  }
  QWidget* content() const { return m_content; }
  // With no layout on the bar, Qt could not work out a size for it; both hints are passed on from
  // the content.
  QSize sizeHint() const override { return m_content->sizeHint(); }
  QSize minimumSizeHint() const override { return m_content->minimumSizeHint(); }

  // Shows the bar, moving in unless motion is reduced.
  void present(bool reducedMotion) {
    // Ends a move still running, in either direction, so that two animations don't both drive
    // setShown(). A bar already on view starts again from 0, which makes a newer message visibly
    // come in.
    stop();
    show();
    if (reducedMotion) {
      setShown(1);
      return;
    }
    animate(0, 1, kInMs, QEasingCurve::OutQuad, false);
  }
  // Takes the bar away, moving out unless motion is reduced.
  void dismiss(bool reducedMotion) {
    stop();
    // A bar on a hidden page isn't visible either. Hiding it outright marks it hidden, so it
    // doesn't come back when the page is shown again.
    if (reducedMotion || !isVisible()) {
      hide();
      return;
    }
    // Starts from the current value: a bar caught at 0.4 on its way in leaves from 0.4, without
    // first jumping to full.
    animate(m_shown, 0, kOutMs, QEasingCurve::InQuad, true);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const auto& t = Theme::shared();
    const QRect drawn = rect().translated(0, offset());
    p.fillRect(drawn, t.color(Swatch::raised));
    p.fillRect(QRect(drawn.left(), drawn.top(), width(), Space::hair), t.color(Swatch::hairline));
  }
  void resizeEvent(QResizeEvent* e) override {
    QWidget::resizeEvent(e);
    place();
  }
  void hideEvent(QHideEvent* e) override {
    QWidget::hideEvent(e);
    // Hidden at once (its Undo, a change undone elsewhere): the next time starts afresh.
    stop();
    setShown(1);
  }

 private:
  // How far down the fill and the content are drawn. At a height of 40 and m_shown 0.25 this is
  // 0.75 * 40 = 30 pixels; at m_shown 1 it is 0.
  int offset() const { return static_cast<int>(std::lround((1 - m_shown) * height())); }
  void place() { m_content->setGeometry(0, offset(), width(), height()); }
  void setShown(double shown) {
    m_shown = shown;
    m_fade->setOpacity(shown);
    place();
    update();
  }
  void stop() {
    if (m_animation) m_animation->stop();
  }
  void animate(double from, double to, int ms, QEasingCurve::Type curve, bool hideAtEnd) {
    auto* a = new QVariantAnimation(this);
    a->setStartValue(from);
    a->setEndValue(to);
    a->setDuration(ms);
    a->setEasingCurve(curve);
    connect(a, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { setShown(v.toDouble()); });
    // Connected for the way out alone. Stopping an animation before its end doesn't emit finished,
    // so a present() that interrupts a dismissal keeps the bar on view.
    if (hideAtEnd) connect(a, &QVariantAnimation::finished, this, [this] { hide(); });
    m_animation = a;
    // Applied before the start, so the first paint already has the starting value and not the 1
    // that hideEvent() leaves behind.
    setShown(from);
    a->start(QAbstractAnimation::DeleteWhenStopped);
  }

  QWidget* m_content;
  QGraphicsOpacityEffect* m_fade = nullptr;
  // The animation deletes itself once stopped; the QPointer then turns null, so stop() doesn't
  // call into a deleted object.
  QPointer<QVariantAnimation> m_animation;
  double m_shown = 1;
};

// The first of its layouts that fits its width: the voice-note line with the reminder and the
// compact footer, then with the lock alone, then without the reminder.
class BottomLine final : public QWidget {
 public:
  explicit BottomLine(std::vector<QWidget*> layouts, QWidget* parent) : QWidget(parent), m_layouts(std::move(layouts)) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    for (auto* l : m_layouts) stack->addWidget(l);
    choose();
  }
  // A minimum width of 0 lets the surrounding layout squeeze this line below the width of its
  // wider variants; choose() depends on getting those narrow widths. The height comes from the
  // last variant, the one used when space is shortest.
  QSize minimumSizeHint() const override { return {0, m_layouts.empty() ? 0 : m_layouts.back()->sizeHint().height()}; }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QWidget::resizeEvent(e);
    choose();
  }

 private:
  void choose() {
    bool chosen = false;
    for (size_t i = 0; i < m_layouts.size(); ++i) {
      // The first variant that fits wins and the last is shown whatever the width. With hints of
      // 600, 480 and 300, a width of 500 shows the second, and 200 still shows the third. The list
      // must therefore run from widest to narrowest.
      const bool fits = !chosen && (i + 1 == m_layouts.size() || m_layouts[i]->sizeHint().width() <= width());
      m_layouts[i]->setVisible(fits);
      chosen = chosen || fits;
    }
  }
  std::vector<QWidget*> m_layouts;
};

// The page's main action in the kit's header-button look: the plus and the title in the canvas
// colour on the accent fill.
QAbstractButton* newNoteAction(QWidget* parent) {
  auto* button = new PaneActionButton(qi18nc("Button", "New Note"), "plus", parent);
  button->setToolTip(qi18nc("Notes page", "Write a note (Ctrl + N)"));
  return button;
}

// Used where the footer's words have no room: the tooltip and the accessible name carry what the
// bare symbol leaves out.
QWidget* lockIcon(QWidget* parent) {
  auto* lock = new SymbolLabel("lock", Swatch::inkTertiary, Typeface::semibold10.size, Size::iconButton, parent);
  lock->setToolTip(qi18n(kFooterFull));
  lock->setAccessibleName(qi18nc("Notes page footer", "Stored encrypted on this computer only"));
  return lock;
}

QWidget* footer(bool compact, QWidget* parent) {
  auto* w = new QWidget(parent);
  auto* row = new QHBoxLayout(w);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(Space::xs);
  row->addWidget(new SymbolLabel("lock", Swatch::inkTertiary, Typeface::semibold10.size, Size::symbolFrame, w));
  row->addWidget(new Label(qi18n(compact ? kFooterCompact : kFooterFull), Swatch::inkTertiary, Typeface::digits11, w));
  // The compact form shortens the label but keeps the full wording within reach here.
  w->setToolTip(qi18n(kFooterFull));
  return w;
}

}  // namespace

// An empty result means the file was written. Otherwise it holds the text to show the user: the
// error's detail, or its message when there is no detail. Mode 0644 lets the owner write and
// others read.
std::optional<std::string> writeNotesMarkdown(const std::vector<DorvuNote>& notes, const std::filesystem::path& path) {
  auto written = writeFileAtomically(path, std::string_view(notesMarkdown(notes)), 0644);
  if (!written) return written.error().detail.empty() ? written.error().message : written.error().detail;
  return std::nullopt;
}

NotesPane::NotesPane(Services services, NavigationState* nav, QWidget* parent)
    : QWidget(parent), m_services(std::move(services)), m_nav(nav) {
  setObjectName(QStringLiteral("notesPage"));
  // Filled by position, so the order must follow the fields of NotesActions::Services. The empty
  // braces stand for confirm, which is set next because it needs this page.
  NotesActions::Services a{m_services.store,     m_services.undo, m_services.copy, {},
                           m_services.askDelete, m_services.now};
  a.confirm = [this](const std::string& message, std::function<void()> revert, uint64_t step) {
    showConfirmation(message, std::move(revert), step);
  };
  if (!a.askDelete)
    a.askDelete = [this](size_t count) {
      // exec() runs its own event loop and returns after the choice, so the caller gets a plain
      // yes or no. Escape counts as Cancel, the button with the reject role, and Return presses
      // Delete, the default button.
      QMessageBox box(this);
      box.setIcon(QMessageBox::Warning);
      box.setText(qs(deleteQuestion(count)));
      box.setInformativeText(qi18n(kDeleteQuestionDetail));
      QPushButton* del = box.addButton(qi18n("Delete"), QMessageBox::AcceptRole);
      box.addButton(qi18n("Cancel"), QMessageBox::RejectRole);
      box.setDefaultButton(del);
      box.exec();
      return box.clickedButton() == del;
    };
  if (!a.now) a.now = [] { return std::chrono::system_clock::now(); };
  // The actions and the page share one clock. refresh() calls now without testing it, so it must
  // be set before the first refresh at the end of this constructor.
  if (!m_services.now) m_services.now = a.now;
  // m_state goes in by reference: the actions change the same selection, draft and edited id that
  // the page draws from. The defaults above have to be in place by now, because `a` is moved away.
  m_actions = std::make_unique<NotesActions>(std::move(a), m_state);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* pane =
      new Pane({qi18nc("Notes page: heading", "Things to remember."),
                qi18nc("Notes page: subtitle", "Said or typed in a second. Mark them completed when they're done."),
                Size::historyColumn, false, false},
               this);
  // The two titles start empty; refresh() fills them in, since they depend on the notes and
  // commitments.
  m_tabs = new TabStrip(
      {QString(), QString()}, 0, [this](int i) { setTab(i == 1 ? NotesTab::Completed : NotesTab::Open); }, pane);
  m_tabs->setObjectName(QStringLiteral("notesTabs"));
  pane->setTabStrip(m_tabs);
  m_pane = pane;
  pane->setTabShortcuts({[this] { setTab(NotesTab::Open); }, [this] { setTab(NotesTab::Completed); }});
  // Ctrl+N writes a note wherever the focus is in the window, the sidebar included, as the tabs'
  // keys do; a hidden page never answers.
  addPageShortcut(this, QKeySequence(QStringLiteral("Ctrl+N")), [this] {
    startComposing();
  })->setContext(Qt::WindowShortcut);

  auto* toolbar = new QWidget(pane);
  auto* tools = new QHBoxLayout(toolbar);
  tools->setContentsMargins(0, 0, 0, 0);
  tools->setSpacing(Space::m);
  m_newNote = newNoteAction(toolbar);
  m_newNote->setObjectName(QStringLiteral("notesNewNote"));
  connect(m_newNote, &QAbstractButton::clicked, this, [this] { startComposing(); });
  tools->addWidget(m_newNote);
  m_search = new SearchField(qi18nc("Notes page", "Search notes"), Size::searchField, Swatch::raised, true, toolbar);
  // Each change of the text rebuilds the list. The field stands in the toolbar, outside m_body, so
  // the rebuild leaves its focus and cursor alone.
  connect(m_search->edit(), &QLineEdit::textChanged, this, [this](const QString& text) {
    m_query = text.toStdString();
    refresh();
  });
  tools->addWidget(m_search);
  ChipButton::Look menuLook;
  menuLook.symbol = "ellipsis.circle";
  menuLook.ink = Swatch::inkSecondary;
  menuLook.padX = Space::xs;
  m_menuButton = new ChipButton(QString(), menuLook, toolbar);
  m_menuButton->setObjectName(QStringLiteral("notesMenu"));
  m_menuButton->setToolTip(qi18nc("Notes page: the menu's tooltip", "More"));
  m_menuButton->setAccessibleName(qi18nc("Notes page", "More note actions"));
  connect(m_menuButton, &QAbstractButton::clicked, this, [this] {
    // Made anew at each click, so titles and enabled states match the store at that moment. It can
    // live on the stack because exec() returns once the menu is closed.
    QMenu menu(this);
    for (const auto& item : menuItems()) {
      if (item.action == MenuItem::Action::Divider) {
        menu.addSeparator();
        continue;
      }
      QAction* a = menu.addAction(qs(item.title));
      a->setEnabled(item.enabled);
      const auto action = item.action;
      connect(a, &QAction::triggered, this, [this, action] { runMenu(action); });
    }
    menu.exec(m_menuButton->mapToGlobal(QPoint(0, m_menuButton->height())));
  });
  tools->addWidget(m_menuButton);
  pane->addTrailing(toolbar);

  // The composer lives as long as the page and moves between the first-note card and its own card.
  m_composer = new QWidget;
  auto* composerRow = new QHBoxLayout(m_composer);
  composerRow->setContentsMargins(0, 0, 0, 0);
  composerRow->setSpacing(Space::m);
  composerRow->addWidget(
      new SymbolLabel("circle", Swatch::inkTertiary, Typeface::medium15.size, Size::symbolFrame, m_composer));
  m_composerField = new QLineEdit(m_composer);
  m_composerField->setObjectName(QStringLiteral("noteComposer"));
  m_composerField->setFrame(false);
  m_composerField->setPlaceholderText(qi18nc("Notes page: the note composer", "What do you want to remember?"));
  m_composerField->setFont(Theme::shared().font(Typeface::regular16));
  QPalette fieldPalette = Theme::shared().palette();
  // A transparent base lets the card's own fill show behind the text.
  fieldPalette.setColor(QPalette::Base, Qt::transparent);
  m_composerField->setPalette(fieldPalette);
  composerRow->addWidget(m_composerField, 1);
  m_addButton =
      new KitButton(qi18nc("Notes page: the note composer", "Add"), KitButton::Kind::Primary, true, m_composer);
  m_addButton->setObjectName(QStringLiteral("noteComposerAdd"));
  composerRow->addWidget(m_addButton);
  // Follows the trimmed text, so three spaces leave Add disabled. The signal comes with a change
  // of the text, which is why the button is also disabled by hand below for the empty start.
  connect(m_composerField, &QLineEdit::textChanged, this,
          [this](const QString& t) { m_addButton->setEnabled(!t.trimmed().isEmpty()); });
  connect(m_composerField, &QLineEdit::returnPressed, this, [this] { saveComposedNote(); });
  connect(m_addButton, &QAbstractButton::clicked, this, [this] { saveComposedNote(); });
  // Lets eventFilter() catch Escape in the field and close the composer.
  m_composerField->installEventFilter(this);
  m_addButton->setEnabled(false);

  auto* content = new QWidget(pane);
  auto* contentLayout = new QVBoxLayout(content);
  contentLayout->setContentsMargins(0, 0, 0, 0);
  contentLayout->setSpacing(0);
  m_body = new QWidget(content);
  m_bodyLayout = new QVBoxLayout(m_body);
  m_bodyLayout->setContentsMargins(0, 0, 0, 0);
  m_bodyLayout->setSpacing(0);
  contentLayout->addWidget(m_body, 1);

  auto* confirmationBar = new ConfirmationBar(content);
  m_confirmationBar = confirmationBar;
  m_confirmationBar->setObjectName(QStringLiteral("notesConfirmation"));
  auto* bar = new QHBoxLayout(confirmationBar->content());
  bar->setContentsMargins(Space::xxl, Space::m, Space::xxl, Space::m);
  bar->setSpacing(Space::xl);
  bar->addWidget(new SymbolLabel("checkmark.circle.fill", Swatch::highlight, Typeface::medium13.size, Size::symbolFrame,
                                 m_confirmationBar));
  m_confirmation = new Label(QString(), Swatch::ink, Typeface::medium13, m_confirmationBar);
  bar->addWidget(m_confirmation, 1);
  auto* undoButton = new KitButton(qi18nc("Button in a confirmation toast", "Undo"), KitButton::Kind::Secondary, false,
                                   m_confirmationBar);
  undoButton->setObjectName(QStringLiteral("notesConfirmationUndo"));
  m_confirmationUndo = undoButton;
  connect(undoButton, &QAbstractButton::clicked, this, [this] {
    // The revert is taken out before it runs, so a second click finds nothing to repeat. A
    // moved-from std::function may hold anything, hence the explicit clearing.
    auto revert = std::move(m_revert);
    m_revert = nullptr;
    if (revert) revert();
    m_confirmationBar->hide();
  });
  bar->addWidget(undoButton);
  m_confirmationBar->hide();
  contentLayout->addWidget(m_confirmationBar);
  pane->addFillingContent(content);
  outer->addWidget(pane);

  // Two guards for callbacks that come late. The QPointer turns null only once the QWidget part is
  // being destroyed; m_alive ends at the start of this class's destructor and so covers the time
  // between.
  std::weak_ptr<bool> alive = m_alive;
  QPointer<NotesPane> self(this);
  // A change may be reported from inside a row's own click handler. Waiting for the next turn of
  // the event loop lets that handler return before refresh() replaces the row.
  auto queueRefresh = [self, alive] {
    if (!isAlive(alive) || !self) return;
    QTimer::singleShot(0, self, [self] {
      if (self) self->refresh();
    });
  };
  m_storeObserver = m_services.store.observe(queueRefresh);
  if (m_services.commitments) {
    // onChange has room for one callback. The one found here is kept, called before this page's
    // own, and put back by the destructor.
    m_indexChanged = m_services.commitments->onChange;
    m_services.commitments->onChange = [queueRefresh, previous = m_indexChanged] {
      if (previous) previous();
      queueRefresh();
    };
  }
  if (m_nav)
    m_nav->onChange([self, alive] {
      // A hidden page leaves the requests pending; showEvent() picks them up later.
      if (isAlive(alive) && self && self->isVisible()) self->applyPendingRequests();
    });
  refresh();
}

NotesPane::~NotesPane() {
  // Comes first, so that callbacks holding the weak pointer stop before the members they would use
  // are torn down.
  m_alive.end();
  m_services.store.removeObserver(m_storeObserver);
  if (m_services.commitments) m_services.commitments->onChange = m_indexChanged;
  if (m_filterInstalled) qApp->removeEventFilter(this);
  // Outside a card the composer has no parent, so Qt's object tree would not delete it; inside one
  // it goes with its parent.
  if (m_composer && !m_composer->parent()) delete m_composer;
}

std::vector<CommitmentItem> NotesPane::items() const {
  return m_services.commitments ? m_services.commitments->items() : std::vector<CommitmentItem>{};
}

std::vector<CommitmentItem> NotesPane::suggestions() const {
  return m_services.commitments ? m_services.commitments->suggestions() : std::vector<CommitmentItem>{};
}

// Looks at the whole store and not at the filtered list. A search without hits therefore keeps the
// list page, and the first-note card appears only when notes, commitments and suggestions are all
// missing.
bool NotesPane::hasContent() const {
  return !m_services.store.notes().empty() || !items().empty() || !suggestions().empty();
}

QAbstractButton* NotesPane::newNoteButton() const { return m_newNote; }

std::vector<MenuItem> NotesPane::menuItems() const {
  return pageMenu(m_services.store.notes(), m_services.hintDismissed && m_services.hintDismissed());
}

void NotesPane::setTab(NotesTab tab) {
  if (tab == m_tab) return;
  // Must come before the tab changes: it reads the unsaved text from the editor in the list now
  // shown.
  endEditIfNeeded();
  m_tab = tab;
  m_state.selection.clear();
  m_anchor.reset();
  // The refresh is handed over as a callback, so tab, selection and anchor have to be final before
  // this call.
  m_pane->showTab(tab == NotesTab::Completed ? 1 : 0, [this] { refresh(); });
}

// Changes the highlight on the existing rows without a rebuild, so scroll position and focus stay
// and the second click of a double click still lands on the same row. A selection that leaves out
// the edited note ends the edit and saves its text.
void NotesPane::select(std::set<Uuid> ids) {
  if (m_state.editingID && !ids.contains(*m_state.editingID)) endEditIfNeeded();
  m_state.selection = std::move(ids);
  for (auto* row : rows()) row->setSelected(m_state.selection.contains(row->note().id));
}

void NotesPane::setProject(std::optional<Uuid> project) {
  m_project = project;
  refresh();
}

void NotesPane::startComposing() {
  m_composerField->clear();
  m_composing = true;
  if (m_tab != NotesTab::Open) {
    // Set directly and not through setTab(): the one refresh below brings the strip, the list and
    // the composer up to date together.
    m_tab = NotesTab::Open;
    m_state.selection.clear();
  }
  refresh();
  // The refresh has just moved the field into a new card, so focus is asked for one turn later.
  // The field may be gone by then, hence the QPointer.
  QPointer<QLineEdit> field(m_composerField);
  QTimer::singleShot(0, this, [field] {
    if (field) field->setFocus();
  });
}

void NotesPane::cancelComposing() {
  m_composing = false;
  m_composerField->clear();
  refresh();
}

void NotesPane::saveComposedNote() {
  // Read before clear() empties the field. Text of spaces alone trims to nothing: the composer
  // closes and no note is added.
  const std::string text = m_composerField->text().trimmed().toStdString();
  m_composing = false;
  m_composerField->clear();
  if (!text.empty()) m_actions->addNote(text);
  refresh();
  // addNote() has selected the new note; with the list focused, Space or Delete can act on it
  // straight away.
  focusList();
}

// Looks up m_scroll when the timer fires and not now, because a refresh in between replaces the
// list. With the first-note card on view there is no list and nothing takes the focus.
void NotesPane::focusList() {
  QPointer<NotesPane> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self && self->m_scroll) self->m_scroll->setFocus();
  });
}

// Answers false when there was nothing to undo. A confirmation whose step is 0, such as the one
// after copying, belongs to no step in the list and stays up when an older change is undone.
bool NotesPane::undo() {
  if (!m_services.undo || !m_services.undo->canUndo()) return false;
  m_services.undo->undo();
  // The change the confirmation offers to undo is undone: the offer goes with it.
  if (m_confirmationStep && !m_services.undo->contains(m_confirmationStep)) {
    m_confirmationBar->hide();
    m_revert = nullptr;
    m_confirmationStep = 0;
  }
  return true;
}

std::optional<std::string> NotesPane::undoActionName() const {
  return m_services.undo ? m_services.undo->nextName() : std::nullopt;
}

void NotesPane::exportNotes() {
  if (!m_services.exportPath) return;
  // The notes as they are now: one added while the save panel is open is not in this export.
  const std::vector<DorvuNote> notes = m_services.store.notes();
  const auto path = m_services.exportPath();
  // No path means no export, and nothing is reported. A successful export is silent too; only a
  // failure raises an alert.
  if (!path) return;
  if (auto failure = writeNotesMarkdown(notes, *path); failure && m_services.alert)
    m_services.alert(i18nc("Alert title", "Couldn't export notes"), *failure);
}

// Serves both menus. `ids` matters to the entries for single notes; the page menu's entries work
// on the sets gathered here from the whole store, so the search and the tab don't narrow Delete
// All or Copy All Open.
void NotesPane::runMenu(MenuItem::Action action, const std::set<Uuid>& ids) {
  using A = MenuItem::Action;
  std::set<Uuid> all, open;
  for (const auto& n : m_services.store.notes()) {
    all.insert(n.id);
    if (!n.isDone()) open.insert(n.id);
  }
  switch (action) {
    case A::Export: exportNotes(); break;
    case A::CopyAllOpen: m_actions->copyNotes(open); break;
    case A::DeleteCompleted: m_actions->deleteAllCompleted(); break;
    case A::DeleteAll: m_actions->confirmDelete(all); break;
    case A::ShowTips:
      if (m_services.setHintDismissed) m_services.setHintDismissed(false);
      break;
    case A::Copy: m_actions->copyNotes(ids); break;
    case A::Edit:
      // One editor can be open at a time, so this asks for exactly one id; with two selected notes
      // nothing happens.
      if (ids.size() == 1) m_actions->beginEdit(*ids.begin());
      break;
    case A::Share:
      if (ids.size() == 1 && m_services.share)
        for (const auto& n : m_services.store.notes())
          if (n.id == *ids.begin()) m_services.share(n.text);
      break;
    case A::ToggleDone: m_actions->toggleDone(ids); break;
    case A::Delete: m_actions->requestDelete(ids); break;
    case A::Divider: break;
  }
  // Needed even where the store stays as it was: beginEdit() and the tips setting change nothing
  // that the store's observer would report.
  refresh();
}

void NotesPane::showConfirmation(const std::string& message, std::function<void()> revert, uint64_t undoStep) {
  m_confirmation->setText(qs(message));
  // Text, revert and step are replaced together. undo() compares the step with the undo list to
  // decide whether this offer has run out.
  m_revert = std::move(revert);
  m_confirmationStep = undoStep;
  // Messages without a revert, such as the one after copying, show no Undo button.
  m_confirmationUndo->setVisible(bool(m_revert));
  static_cast<ConfirmationBar*>(m_confirmationBar)->present(Theme::shared().reducesMotion());
  // Tells a timer whether its message is still the newest. Message 1 comes at 0 s and message 2 at
  // 3 s: the timer due at 4 s finds generation 2 instead of 1 and does nothing, and the one due at
  // 7 s takes the bar away.
  const uint64_t generation = ++m_confirmationGeneration;
  QPointer<NotesPane> self(this);
  QTimer::singleShot(kConfirmationMs, this, [self, generation] {
    // A newer confirmation keeps its own four seconds.
    if (!self || self->m_confirmationGeneration != generation) return;
    static_cast<ConfirmationBar*>(self->m_confirmationBar)->dismiss(Theme::shared().reducesMotion());
    // The offer ends as the bar starts to leave, which also frees the notes the revert was
    // holding.
    self->m_revert = nullptr;
  });
}

// Return or Escape in the editor hands the keys back to the list, so that Space and Delete act
// on the note just edited; an edit ended by a click elsewhere leaves the focus where it went.
bool NotesPane::editorHasFocus() const {
  // The editor is known by its object name, which has to match the one the row gives it. The
  // ancestor test keeps out an editor of that name elsewhere in the application.
  auto* focus = QApplication::focusWidget();
  return focus && focus->objectName() == QStringLiteral("noteEditor") && isAncestorOf(focus);
}

void NotesPane::commitEdit(const std::string& draft) {
  // A commit that arrives after the edit has ended is ignored.
  if (!m_state.editingID) return;
  // Asked before refresh(), which removes the editor and with it the answer.
  const bool fromEditor = editorHasFocus();
  m_state.draft = draft;
  m_actions->commitEdit();
  refresh();
  if (fromEditor) focusList();
}

// Saves an edit that is ended from outside the editor. m_state.draft still holds the text the edit
// began with, so what was typed since is first read from the row's editor; otherwise commitEdit()
// would write the old text back. The rebuild is left to the caller or to the store's observer.
void NotesPane::endEditIfNeeded() {
  if (!m_state.editingID) return;
  for (auto* row : rows())
    if (row->editor() && row->note().id == *m_state.editingID)
      m_state.draft = row->editor()->toPlainText().toStdString();
  m_actions->commitEdit();
}

void NotesPane::refresh() {
  const auto& notes = m_services.store.notes();
  m_tabs->setTitles({qs(tabTitle(NotesTab::Open, notes, items())), qs(tabTitle(NotesTab::Completed, notes, items()))});
  m_tabs->setSelected(m_tab == NotesTab::Completed ? 1 : 0);
  // Without content the first-note card offers its own New Note button, so the toolbar's is
  // hidden.
  m_newNote->setVisible(hasContent());
  m_search->setEnabled(!notes.empty());
  // Replaced before rebuild(), which reads it through buildList(). clickRow() later uses the same
  // groups to work out a range, so m_content must keep matching the rows on screen.
  m_content =
      listContent(notes, items(), suggestions(), m_tab, m_query, m_project, m_services.now(), m_services.locale);
  rebuild();
}

void NotesPane::rebuild() {
  // Read while the old list still exists; it is put back on the new list at the end.
  const int scrolled = m_scroll ? m_scroll->verticalScrollBar()->value() : 0;
  // The list is made anew: one that had the keys (an undo from the Edit menu gives them back to
  // it) has them again, so Space and Delete still reach the notes.
  QWidget* focus = QApplication::focusWidget();
  const bool listHadFocus = m_scroll && focus && (focus == m_scroll || m_scroll->isAncestorOf(focus));
  // Taken out before the layout is cleared, or the composer would be deleted with its old card.
  // Losing its parent also hides it, which is why the places that use it call show().
  m_composer->setParent(nullptr);
  // Cleared before the widgets go, so that rows() and focusList() find no list instead of one
  // being removed. It stays null when the first-note card is shown.
  m_scroll = nullptr;
  clearLayout(m_bodyLayout);
  auto* column = new QWidget;
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  if (hasContent()) {
    if (m_composing) {
      auto* card = new Surface(column);
      card->setObjectName(QStringLiteral("noteComposerCard"));
      auto* inside = new QHBoxLayout(card);
      inside->setContentsMargins(Space::xxl, Space::xxl, Space::xxl, Space::xxl);
      inside->addWidget(m_composer);
      m_composer->show();
      auto* spaced = new QWidget(column);
      auto* s = new QVBoxLayout(spaced);
      s->setContentsMargins(0, Space::m, 0, Space::m);
      s->addWidget(card);
      layout->addWidget(spaced);
    }
    // Tips belong to the Open tab. Without a hintDismissed service they count as not dismissed and
    // are shown.
    if (m_tab == NotesTab::Open && !(m_services.hintDismissed && m_services.hintDismissed()))
      layout->addWidget(tipCard());
    m_scroll = new QScrollArea(column);
    m_scroll->setObjectName(QStringLiteral("notesList"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    // Lets the list hold the focus itself, so that keys reach the page's filter without a text
    // field being focused.
    m_scroll->setFocusPolicy(Qt::StrongFocus);
    auto* list = new QWidget;
    auto* listLayout = new QVBoxLayout(list);
    listLayout->setContentsMargins(0, 0, 0, Space::m);
    listLayout->setSpacing(Space::xxs);
    buildList(listLayout);
    listLayout->addStretch(1);
    m_scroll->setWidget(list);
    makeQuietScrollArea(m_scroll);
    layout->addWidget(m_scroll, 1);
  } else {
    auto* card = firstNoteCard();
    auto* spaced = new QWidget(column);
    auto* s = new QVBoxLayout(spaced);
    s->setContentsMargins(0, Space::xxl, 0, 0);
    s->addWidget(card);
    s->addStretch(1);
    layout->addWidget(spaced, 1);
  }
  auto* bottom = bottomLine();
  auto* bottomPad = new QWidget(column);
  auto* b = new QVBoxLayout(bottomPad);
  b->setContentsMargins(0, Space::m, 0, Space::m);
  b->addWidget(bottom);
  layout->addWidget(bottomPad);
  m_bodyLayout->addWidget(readableColumn(column, Size::historyColumn, Space::xxl, false, false, m_body), 1);
  if (m_scroll) m_scroll->verticalScrollBar()->setValue(scrolled);
  // Not while a note's editor or the composer is to take them.
  if (listHadFocus && !m_state.editingID && !m_composing) focusList();
}

QWidget* NotesPane::makeRow(const DorvuNote& note, QWidget* parent) {
  NoteRow::Actions a;
  // The callbacks keep a copy of the id, not a reference to the note: the content they were built
  // from is replaced at the next refresh.
  const Uuid id = note.id;
  // No refresh here. The store's observer queues one, which leaves this row in place until its
  // click handler has returned.
  a.onToggle = [this, id] { m_actions->toggleDone({id}); };
  a.onCopy = [this, id] { m_actions->copyNotes({id}); };
  a.onShare = [this, text = note.text] {
    if (m_services.share) m_services.share(text);
  };
  a.onDelete = [this, id] { m_actions->deleteNotes({id}); };
  a.onCommitEdit = [this](const std::string& draft) { commitEdit(draft); };
  a.onCancelEdit = [this] {
    // As in commitEdit(), the focus has to be checked before the refresh takes the editor away.
    const bool fromEditor = editorHasFocus();
    m_actions->cancelEdit();
    refresh();
    if (fromEditor) focusList();
  };
  a.onClick = [this, id](Qt::KeyboardModifiers m) { clickRow(id, m); };
  a.onDoubleClick = [this, id] {
    // Acts on the selection when the row is part of it, else on the row; only one note is edited.
    if (m_state.selection.contains(id) && m_state.selection.size() > 1) return;
    // Copies the note's text into the draft and marks the note as edited; the refresh then makes
    // the row again with an editor in it.
    m_actions->beginEdit(id);
    refresh();
  };
  a.onContextMenu = [this, id](QPoint global) { showContextMenu(id, global); };
  const bool editing = m_state.editingID == note.id;
  auto* row = new NoteRow(note, editing, m_state.draft, m_state.selection.contains(note.id), m_services.locale,
                          std::move(a), parent);
  if (editing) {
    // The row is not in a layout yet, so the focus waits one turn. Another rebuild may have
    // removed the editor by then. The cursor goes to the end so that typing continues the note.
    QPointer<QPlainTextEdit> editor(row->editor());
    QTimer::singleShot(0, this, [editor] {
      if (!editor) return;
      editor->setFocus();
      editor->moveCursor(QTextCursor::End);
    });
  }
  return row;
}

// Draws what listContent() has decided, from top to bottom: commitments, suggestions, the empty
// text, the delete row, then the note groups. The flags in m_content choose the sections; apart
// from whether the suggestions are unfolded, nothing is decided here.
void NotesPane::buildList(QVBoxLayout* column) {
  QWidget* parent = column->parentWidget();
  const auto& c = m_content;
  if (c.commitmentsSection) {
    ProjectLibrary* library = m_services.commitments ? m_services.commitments->library() : nullptr;
    column->addWidget(new CommitmentsHeader(
        library ? library->projects() : std::vector<Project>{}, m_project,
        [this](std::optional<Uuid> p) { setProject(p); }, parent));
    // The header stays even when the chosen project has no rows, so the choice can be set back to
    // another project.
    if (c.commitments.empty())
      column->addWidget(new Label(qi18nc("Notes page", "Nothing from this project's meetings here."),
                                  Swatch::inkTertiary, Typeface::regular13, parent));
    // The item is copied into the callbacks because m_content, where it comes from, is replaced by
    // the next refresh.
    for (const auto& item : c.commitments)
      column->addWidget(new CommitmentRow(
          item, m_services.locale, [this, item] { toggleCommitment(item); }, [this, item] { openCommitment(item); },
          [this, item] { remindCommitment(item); }, parent));
    column->addSpacing(Space::xl);
  }
  if (c.suggestionsSection) {
    column->addWidget(new SuggestionsHeader(
        int(c.suggestions.size()), m_suggestionsOpen,
        [this](bool open) {
          // Kept in the page and not in the header, since the header is made anew by the refresh
          // that follows.
          m_suggestionsOpen = open;
          refresh();
        },
        parent));
    if (m_suggestionsOpen) {
      auto* why = new Label(qs(CommitmentTexts::explanation()), Swatch::inkTertiary, Typeface::regular13, parent);
      why->setWordWrap(true);
      column->addWidget(why);
      for (const auto& item : c.suggestions)
        column->addWidget(new SuggestedCommitmentRow(
            item, m_services.locale, [this, item] { triageSuggestion(item, true); },
            [this, item] { triageSuggestion(item, false); }, [this, item] { openCommitment(item); }, parent));
    }
    column->addSpacing(Space::xl);
  }
  if (c.emptyState) {
    auto* empty = new Label(qs(*c.emptyState), Swatch::inkTertiary, Typeface::regular13, parent);
    empty->setObjectName(QStringLiteral("notesEmptyState"));
    empty->setContentsMargins(0, Space::m, 0, Space::m);
    column->addWidget(empty);
  }
  if (c.deleteAllCompletedRow) {
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    ChipButton::Look look;
    look.font = Typeface::regular13;
    look.ink = Swatch::danger;
    auto* deleteAll = new ChipButton(qi18nc("Notes page", "Delete All Completed\u2026"), look, parent);
    deleteAll->setObjectName(QStringLiteral("notesDeleteAllCompleted"));
    // Takes the same way as the menu entry, including the question before deleting.
    connect(deleteAll, &QAbstractButton::clicked, this, [this] { runMenu(MenuItem::Action::DeleteCompleted); });
    row->addWidget(deleteAll);
    column->addLayout(row);
  }
  for (const auto& group : c.groups) {
    // Goes through QString because its upper-casing handles Unicode: "für" becomes "FÜR", which a
    // byte-by-byte conversion of UTF-8 would miss.
    auto* heading = sectionHeading(QString::fromStdString(group.heading).toUpper().toStdString(), parent);
    heading->setContentsMargins(Space::m, Space::l, 0, Space::xxs);
    column->addWidget(heading);
    for (const auto& n : group.notes) column->addWidget(makeRow(n, parent));
  }
}

std::vector<NoteRow*> NotesPane::rows() const {
  std::vector<NoteRow*> out;
  if (!m_scroll) return out;
  // NoteRow declares no Q_OBJECT, so findChildren() cannot look for it by type. The plain widgets
  // are fetched and sorted out with dynamic_cast.
  for (auto* w : m_scroll->widget()->findChildren<QWidget*>())
    if (auto* r = dynamic_cast<NoteRow*>(w); r && !w->isHidden()) out.push_back(r);
  return out;
}

// Works out the new selection: a plain click takes this row alone, Ctrl adds or removes it, Shift
// takes a range from the anchor. Ctrl is tested first, so Ctrl+Shift acts as Ctrl. Shift without
// an anchor acts as a plain click.
void NotesPane::clickRow(const Uuid& id, Qt::KeyboardModifiers modifiers) {
  std::set<Uuid> next;
  if (modifiers & Qt::ControlModifier) {
    next = m_state.selection;
    // erase() answers 0 when the id was not selected, and then it is added: one line for both
    // directions.
    if (!next.erase(id)) next.insert(id);
  } else if ((modifiers & Qt::ShiftModifier) && m_anchor) {
    // The shown notes from the anchor to this one, in list order.
    std::vector<Uuid> order;
    for (const auto& g : m_content.groups)
      for (const auto& n : g.notes) order.push_back(n.id);
    auto a = std::find(order.begin(), order.end(), *m_anchor);
    auto b = std::find(order.begin(), order.end(), id);
    if (a != order.end() && b != order.end()) {
      // The anchor may lie below the clicked row. With A, B, C, D in the list, the anchor at D and
      // a Shift click on B, the ends are swapped and B, C and D are selected; b + 1 is there
      // because the end of a range is left out.
      if (a > b) std::swap(a, b);
      next.insert(a, b + 1);
    } else {
      next = {id};
    }
  } else {
    next = {id};
  }
  // Shift leaves the anchor where it is, so a second Shift click measures from the same note:
  // after D and Shift on B, Shift on A selects A to D.
  if (!(modifiers & Qt::ShiftModifier)) m_anchor = id;
  select(std::move(next));
  // Takes the keys away from a text field, so that Space, Return and Delete reach the selected
  // notes.
  if (m_scroll) m_scroll->setFocus();
}

void NotesPane::showContextMenu(const Uuid& id, QPoint global) {
  // The selection when the row is part of it, else the row alone.
  const std::set<Uuid> ids = m_state.selection.contains(id) ? m_state.selection : std::set<Uuid>{id};
  QMenu menu(this);
  for (const auto& item : noteContextMenu(ids, m_services.store.notes())) {
    if (item.action == MenuItem::Action::Divider) {
      menu.addSeparator();
      continue;
    }
    QAction* a = menu.addAction(qs(item.title));
    const auto action = item.action;
    // The ids are copied into the action, so the choice applies to the notes the menu was opened
    // for even if the selection changes while it is open.
    connect(a, &QAction::triggered, this, [this, action, ids] { runMenu(action, ids); });
  }
  menu.exec(global);
}

// Flips one commitment in the project library and offers to flip it back. No step goes into the
// notes' undo list, so Ctrl+Z doesn't reach this change; the message's Undo is the way back.
void NotesPane::toggleCommitment(const CommitmentItem& item) {
  ProjectLibrary* library = m_services.commitments ? m_services.commitments->library() : nullptr;
  if (!library) return;
  const bool wasOpen = !item.done;
  const std::string key = item.commitment.key;
  // A date marks the commitment as done, no date reopens it. The revert below passes the opposite
  // choice under the same key.
  library->setDone(wasOpen ? std::optional<Date>(Date::now()) : std::nullopt, key);
  m_services.commitments->rebuild();
  // The undo of a reopening completes it again at the time of the undo.
  auto* index = m_services.commitments;
  showConfirmation(wasOpen ? i18nc("Confirmation toast", "Marked as completed.")
                           : i18nc("Confirmation toast", "Moved back to Open."),
                   [index, key, wasOpen] {
                     if (ProjectLibrary* lib = index->library())
                       lib->setDone(wasOpen ? std::nullopt : std::optional<Date>(Date::now()), key);
                     index->rebuild();
                   });
}

void NotesPane::remindCommitment(const CommitmentItem& item) {
  if (!m_services.reminders) return;
  // The report can arrive after the page is closed; the weak pointer is tested before anything of
  // the page is touched.
  std::weak_ptr<bool> alive = m_alive;
  meeting::addToReminders(
      item.commitment, item.date.unixSeconds(), item.language, *m_services.reminders,
      [this, alive](std::string report) {
        if (isAlive(alive)) showConfirmation(report, nullptr);
      },
      [locale = m_services.locale](const meeting::DueTime::Due& due) {
        // due.at counts seconds since 1970 as a floating-point number. chrono doesn't turn that
        // into the clock's whole ticks by itself, so the cast is spelled out; a fraction finer
        // than a tick is cut off.
        const auto at = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(due.at)));
        return dueDateText(at, due.hasTime, locale);
      });
}

void NotesPane::openCommitment(const CommitmentItem& item) {
  if (m_nav && m_services.transcripts) openMeeting(item.commitment, *m_nav, *m_services.transcripts);
}

// Records whether the suggestion is the user's own, under the commitment's key, and has the index
// rebuilt. The page follows through the index's onChange, so there is no refresh here.
void NotesPane::triageSuggestion(const CommitmentItem& item, bool mine) {
  if (!m_services.commitments) return;
  if (ProjectLibrary* library = m_services.commitments->library()) library->setTriage(mine, item.commitment.key);
  m_services.commitments->rebuild();
}

QWidget* NotesPane::tipCard() {
  auto* spaced = new QWidget;
  auto* pad = new QVBoxLayout(spaced);
  pad->setContentsMargins(0, Space::xl, 0, Space::xl);
  auto* card = new Surface(spaced);
  card->setObjectName(QStringLiteral("notesTips"));
  auto* row = new QHBoxLayout(card);
  row->setContentsMargins(Space::m, Space::m, Space::m, Space::m);
  row->setSpacing(Space::m);
  row->addWidget(new SymbolLabel("lightbulb", Swatch::highlight, Typeface::digits12.size, Size::symbolFrame, card), 0,
                 Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(Space::xxs);
  auto* first = new Label(qi18n(kTipFirst), Swatch::inkSecondary, Typeface::regular13, card);
  first->setWordWrap(true);
  auto* second = new Label(qi18n(kTipSecond), Swatch::inkTertiary, Typeface::regular13, card);
  second->setWordWrap(true);
  texts->addWidget(first);
  texts->addWidget(second);
  row->addLayout(texts, 1);
  auto* hide = notes::symbolButton("xmark", Swatch::inkTertiary, Typeface::semibold10.size, card);
  hide->setObjectName(QStringLiteral("notesHideTips"));
  hide->setToolTip(qi18nc("Notes page tip", "Hide tips"));
  hide->setAccessibleName(hide->toolTip());
  connect(hide, &QAbstractButton::clicked, this, [this] {
    if (m_services.setHintDismissed) m_services.setHintDismissed(true);
    // The button clicked is part of the card that the refresh removes, so the refresh waits until
    // the click has been dealt with. The setting is stored first, because the refresh reads it.
    QTimer::singleShot(0, this, [this] { refresh(); });
  });
  row->addWidget(hide, 0, Qt::AlignTop);
  pad->addWidget(card);
  return spaced;
}

// Explains how to add a note by voice. Without a phrase for notes there is nothing to explain, so
// the widget holds advice and a button to Voice Actions and returns early; the reminder line is
// added only when there is a phrase for reminders as well.
QWidget* NotesPane::voiceHint(QWidget* parent) {
  const auto actions = m_services.voiceActions ? m_services.voiceActions() : std::vector<VoiceAction>{};
  const auto phrase = notePhrase(actions);
  auto* w = new QWidget(parent);
  auto* column = new QVBoxLayout(w);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(Space::xs);
  if (!phrase) {
    auto* advice = new Label(qi18nc("Notes page", "Turn on the note phrase in Voice Actions to add notes by speaking."),
                             Swatch::inkSecondary, Typeface::regular13, w);
    advice->setWordWrap(true);
    column->addWidget(advice);
    ChipButton::Look look;
    look.font = Typeface::medium13;
    look.ink = Swatch::highlight;
    look.padX = 0;
    look.padY = 0;
    auto* open = new ChipButton(qi18nc("Notes page", "Open Voice Actions"), look, w);
    open->setObjectName(QStringLiteral("notesOpenVoiceActions"));
    connect(open, &QAbstractButton::clicked, this, [this] {
      if (m_nav) m_nav->setSelected(SidebarItem::VoiceActions);
    });
    column->addWidget(open, 0, Qt::AlignLeft);
    return w;
  }
  const HintInputs in = m_services.hints ? m_services.hints() : HintInputs{};
  const std::string instruction =
      recordingInstruction(in.holdEnabled, in.holdKeyShortcut, in.doubleTap, in.shortcutText);
  // The examples are in the dictation language.
  const SpokenExamples examples = spokenExamples(in.whisperLanguage);
  auto* hint =
      new Label(qs(hintSentence(*phrase, examples.note, instruction)), Swatch::inkSecondary, Typeface::regular13, w);
  hint->setObjectName(QStringLiteral("notesVoiceHint"));
  hint->setWordWrap(true);
  column->addWidget(hint);
  if (const auto reminder = reminderPhrase(actions)) {
    auto* line =
        new Label(qs(reminderHintSentence(*reminder, examples.reminder)), Swatch::inkSecondary, Typeface::regular13, w);
    line->setObjectName(QStringLiteral("notesReminderHint"));
    line->setWordWrap(true);
    column->addWidget(line);
  }
  return w;
}

QWidget* NotesPane::firstNoteCard() {
  auto* card = new Surface;
  card->setObjectName(QStringLiteral("firstNoteCard"));
  auto* row = new QHBoxLayout(card);
  row->setContentsMargins(Space::xxl, Space::xxl, Space::xxl, Space::xxl);
  row->setSpacing(Space::xl);
  // While a note is being written, the composer takes the place of the symbol, the hint and the
  // button. show() is needed because rebuild() hid the composer by removing its parent.
  if (m_composing) {
    row->addWidget(m_composer);
    m_composer->show();
    return card;
  }
  // The symbol's frame is 24 wide, the words beside it 16 after that.
  constexpr int kSymbolFrame = 24;
  auto* symbol = new SymbolLabel("checklist", Swatch::highlight, Typeface::medium18.size, kSymbolFrame, card);
  symbol->setObjectName(QStringLiteral("firstNoteSymbol"));
  row->addWidget(symbol, 0, Qt::AlignTop);
  auto* column = new QVBoxLayout;
  column->setSpacing(Space::xs);
  column->addWidget(
      new Label(qi18nc("Notes page: the first-note card", "No notes yet"), Swatch::ink, Typeface::medium13, card));
  column->addWidget(voiceHint(card));
  auto* add = newNoteAction(card);
  add->setObjectName(QStringLiteral("firstNoteNewNote"));
  connect(add, &QAbstractButton::clicked, this, [this] { startComposing(); });
  column->addSpacing(Space::xs);
  column->addWidget(add, 0, Qt::AlignLeft);
  row->addLayout(column, 1);
  return card;
}

QWidget* NotesPane::bottomLine() {
  // With no notes the voice hint stands in the first-note card, or the composer does, so the
  // bottom holds the footer in its full wording and nothing else.
  if (m_services.store.notes().empty()) {
    auto* w = new QWidget;
    auto* row = new QHBoxLayout(w);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(footer(false, w));
    row->addStretch(1);
    return w;
  }
  const auto actions = m_services.voiceActions ? m_services.voiceActions() : std::vector<VoiceAction>{};
  const auto note = notePhrase(actions);
  const auto reminder = reminderPhrase(actions);
  // Builds one variant of the line, without a parent; BottomLine's layout adopts it. All three are
  // made at each rebuild, so a later resize only has to switch their visibility.
  auto layout = [&](bool includeReminder, bool compactFooter) {
    auto* w = new QWidget;
    auto* row = new QHBoxLayout(w);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(Space::xs);
    row->addWidget(new SymbolLabel("mic", Swatch::highlight, Typeface::semibold10.size, Size::symbolFrame, w));
    auto* sentence =
        new Label(qs(voiceNoteSentence(note, reminder, includeReminder)), Swatch::inkSecondary, Typeface::regular13, w);
    sentence->setObjectName(QStringLiteral("notesVoiceLine"));
    row->addWidget(sentence);
    ChipButton::Look look;
    look.font = Typeface::medium13;
    look.ink = Swatch::highlight;
    look.padX = Space::xs;
    look.padY = 0;
    auto* open = new ChipButton(qs(voiceActionsButtonTitle(note)), look, w);
    connect(open, &QAbstractButton::clicked, this, [this] {
      if (m_nav) m_nav->setSelected(SidebarItem::VoiceActions);
    });
    row->addWidget(open);
    row->addSpacing(Space::m);
    row->addStretch(1);
    row->addWidget(compactFooter ? footer(true, w) : lockIcon(w));
    return w;
  };
  // From widest to narrowest, as BottomLine::choose() requires; the last one is shown even when it
  // doesn't fit.
  return new BottomLine({layout(true, true), layout(true, false), layout(false, false)}, nullptr);
}

// Carries out what other parts of the window have asked of this page through the navigation state.
// Both the navigation callback and showEvent() call it, so a request is cleared when it is taken
// and runs once.
void NotesPane::applyPendingRequests() {
  if (!m_nav) return;
  if (m_nav->pendingNoteHighlight) {
    // Text that is no valid id still uses up the request: the page goes to the Open tab and
    // nothing is selected.
    const auto id = Uuid::parse(*m_nav->pendingNoteHighlight);
    m_nav->pendingNoteHighlight.reset();
    bool completed = false;
    if (id)
      for (const auto& n : m_services.store.notes())
        if (n.id == *id) completed = n.isDone();
    const NotesTab tab = completed ? NotesTab::Completed : NotesTab::Open;
    // The tab comes before the selection, because setTab() clears the selection.
    if (tab != m_tab) setTab(tab);
    if (id) {
      select({*id});
      for (auto* row : rows())
        if (row->note().id == *id && m_scroll) m_scroll->ensureWidgetVisible(row, 0, m_scroll->height() / 2);
    }
  }
  // Handled after the highlight, so when both are pending the page ends on the Open tab with the
  // composer ready.
  if (m_nav->pendingNewNote) {
    m_nav->pendingNewNote = false;
    startComposing();
  }
}

void NotesPane::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  if (!m_filterInstalled) {
    // Set on the application, because the keys go to whichever widget has the focus, often outside
    // this page. It is in place only while the page is shown; the flag tells the destructor
    // whether it still has to be removed.
    qApp->installEventFilter(this);
    m_filterInstalled = true;
  }
  QPointer<NotesPane> self(this);
  // Waits until the show event is over, since a request may change the tab, select a note and
  // scroll to it.
  QTimer::singleShot(0, this, [self] {
    if (self) self->applyPendingRequests();
  });
}

void NotesPane::hideEvent(QHideEvent* e) {
  QWidget::hideEvent(e);
  if (m_filterInstalled) {
    qApp->removeEventFilter(this);
    m_filterInstalled = false;
  }
}

// Sees key events before their target does; true means the key stops here. Escape in the composer
// comes first, then Undo, which has to be claimed early, then Copy, and last the keys that
// keyEffect() turns into note actions.
bool NotesPane::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_composerField && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    cancelComposing();
    return true;
  }
  const bool press = event->type() == QEvent::KeyPress;
  if ((!press && event->type() != QEvent::ShortcutOverride) || !watched->isWidgetType())
    return QWidget::eventFilter(watched, event);
  auto* target = static_cast<QWidget*>(watched);
  // A key press that a widget ignores is passed on to its parents, and this filter sees it each
  // time. Without the next test one Space could toggle the notes twice.
  QWidget* focus = QApplication::focusWidget();
  // Each key once: where it is first delivered (the focused widget, or the window without one).
  if (target->window() != window() || (focus ? target != focus : target != window()))
    return QWidget::eventFilter(watched, event);
  auto* key = static_cast<QKeyEvent*>(event);
  KeyContext c;
  c.controlOptionOrCommand = key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  // Without a navigation state the page counts as chosen whenever it is visible.
  c.pageShown = isVisible() && (!m_nav || m_nav->selected() == SidebarItem::Notes);
  c.modalInFront = QApplication::activeModalWidget() != nullptr || isBehindModal(this);
  // Buttons, spin boxes and combo boxes count as well as text fields: they use Space, Return or
  // Delete themselves. With no focused widget the casts give null and the answer is false.
  c.textFieldFocused = qobject_cast<QLineEdit*>(focus) || qobject_cast<QTextEdit*>(focus) ||
                       qobject_cast<QPlainTextEdit*>(focus) || qobject_cast<QAbstractButton*>(focus) ||
                       qobject_cast<QAbstractSpinBox*>(focus) || qobject_cast<QComboBox*>(focus);
  // Ctrl+Z undoes the newest note change while the focused field has no typing of its own to
  // undo, as Edit › Undo does. A field would take the keys before the Edit menu's shortcut, so
  // the page claims them first.
  if (key->matches(QKeySequence::Undo) && c.pageShown && !c.modalInFront && !hasTypingToUndo(focus) &&
      m_services.undo && m_services.undo->canUndo()) {
    // Qt first sends a ShortcutOverride; accepting it makes the key arrive as an ordinary press
    // instead of setting off a shortcut. The undo runs on that press alone, so one stroke takes
    // back one change.
    if (press) undo();
    event->accept();
    return true;
  }
  if (!press) return QWidget::eventFilter(watched, event);
  c.editing = m_state.editingID.has_value();
  // A copy, which stays whole when toggleDone() takes ids out of m_state.selection.
  c.selection = m_state.selection;
  // Ctrl+C copies the selected notes, without a confirmation, when no field takes it.
  if (key->matches(QKeySequence::Copy) && c.pageShown && !c.modalInFront && !c.textFieldFocused &&
      !c.selection.empty()) {
    const std::string text = copiedText(c.selection, m_services.store.notes());
    if (!text.empty() && m_services.copy) m_services.copy(text);
    return true;
  }
  Key k = Key::Other;
  switch (key->key()) {
    case Qt::Key_Return: k = Key::Return; break;
    case Qt::Key_Enter: k = Key::Enter; break;
    case Qt::Key_Space: k = Key::Space; break;
    // The names differ from Qt's: Backspace is Key::Delete here, and Qt's Delete is
    // Key::ForwardDelete.
    case Qt::Key_Backspace: k = Key::Delete; break;
    case Qt::Key_Delete: k = Key::ForwardDelete; break;
    default: break;
  }
  switch (keyEffect(k, c, m_services.store.notes())) {
    case KeyEffect::PassOn: return QWidget::eventFilter(watched, event);
    case KeyEffect::Swallow: return true;
    case KeyEffect::BeginEdit:
      // Relies on keyEffect() answering BeginEdit with a note selected; begin() of an empty set
      // must not be dereferenced.
      m_actions->beginEdit(*c.selection.begin());
      refresh();
      return true;
    case KeyEffect::ToggleDone:
      m_actions->toggleDone(c.selection);
      refresh();
      return true;
    case KeyEffect::DeleteSelection:
      // One selected note goes at once, two or more after the question; a No leaves the selection
      // as it was.
      m_actions->deleteSelection();
      refresh();
      return true;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace dorvu::ui::quicknotes
