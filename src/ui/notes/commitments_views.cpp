/*
 * Builds the rows and headers of a to-do list made from meeting commitments, and the jump from a
 * commitment back to its meeting. The widgets decide nothing themselves: buttons, double clicks
 * and context menus run the callbacks given at construction, and each callback is tested before
 * the call, so an empty one does nothing. What a widget shows is fixed in its constructor, so a
 * changed item, filter or fold state needs a new widget. CommitmentTexts supplies most of the
 * wording, and openMeeting leaves its request in the shared NavigationState.
 */
#include "ui/notes/commitments_views.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include "meeting/notes_sharing.h"
#include "storage/transcript_store.h"
#include "ui/kit/project_dot.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets.h"
#include "ui/main/navigation.h"
#include "ui/notes/notes_widgets.h"
#include "ui/kit/interface_text.h"

namespace dorvu::ui {

using namespace notes;
using Item = meeting::CommitmentIndex::Item;

std::string CommitmentTexts::day(Date date, InterfaceLocale locale) {
  return dueDateText(date.timePoint(), false, locale);
}

// Collects the parts that apply, then joins them, so a missing part leaves no stray separator. An
// item with when "by Friday", shared, titled "Weekly sync" and dated Mar 4, 2025 gives "by Friday
// · with others · Weekly sync · Mar 4, 2025"; with withWhen false it starts at "with others". The
// title and the day are always added.
std::string CommitmentTexts::detail(const Item& item, bool withWhen, InterfaceLocale locale) {
  std::vector<std::string> parts;
  if (withWhen && item.commitment.when) parts.push_back(*item.commitment.when);
  if (item.commitment.shared) parts.push_back(i18nc("To-do row: a commitment shared with others", "with others"));
  parts.push_back(item.title);
  parts.push_back(day(item.date, locale));
  std::string out;
  // The separator goes before every part but the first, where i is 0.
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? " · " : "") + parts[i];
  return out;
}

std::string CommitmentTexts::filterLabel(const std::vector<Project>& projects, const std::optional<Uuid>& project) {
  // An empty optional never equals an id, so no filter runs through the loop to "All Projects". An
  // id that is not in the list ends there too.
  for (const auto& p : projects)
    if (project == p.id) return p.name;
  return i18n("All Projects");
}

// TRANSLATORS: a section title in capitals; %1 is the number of suggestions.
std::string CommitmentTexts::suggestionsTitle(int count) { return i18n("MAYBE YOURS (%1)", count); }
// TRANSLATORS: %1 is the number of suggestions.
std::string CommitmentTexts::suggestionsAccessibility(int count) { return i18n("Maybe yours, %1", count); }

std::string CommitmentTexts::explanation() {
  return i18n("From meeting notes, but not clearly yours. Add the ones you'll do.");
}

// The paragraph is optional: without a time, a stored transcript or a paragraph that starts early
// enough, target stays empty and the jump names the meeting alone. The store is asked only when
// the commitment has a time.
void openMeeting(const meeting::Commitments::Commitment& c, NavigationState& navigation, const TranscriptStore& store) {
  std::optional<std::string> target;
  if (c.time)
    if (auto t = store.transcript(c.transcriptID))
      for (auto p = t->paragraphs.rbegin(); p != t->paragraphs.rend(); ++p)
        if (p->start <= *c.time + 0.5) {
          // Walking from the end, the first match is the last paragraph that started by then,
          // provided paragraphs are in order of start. The half second lets a paragraph match that
          // starts just after the noted time: with starts 0, 10 and 20.3 and time 20, the limit is
          // 20.5 and the third one is taken; with time 19 it is the second.
          target = p->id.str();
          break;
        }
  SearchJump jump;
  // A fresh id for each request keeps two jumps to the same paragraph distinct.
  jump.id = Uuid::random().str();
  jump.transcriptId = c.transcriptID.str();
  jump.paragraphId = target;
  jump.inSummary = false;
  // The pending jump and transcript are in place, and the project filter is cleared, before the
  // selected page changes, so whatever reacts to the selection finds the whole request. Keep
  // setSelected last.
  navigation.pendingJump = jump;
  navigation.pendingTranscript = c.transcriptID.str();
  navigation.resetProjectFilter();
  navigation.setSelected(SidebarItem::Transcribe);
}

// The callbacks are kept as members because both the buttons and the context menu run them. The
// row does not redraw itself after a toggle: the circle, its help text and the text style follow
// the done state the item had here.
CommitmentRow::CommitmentRow(Item item, InterfaceLocale locale, std::function<void()> onToggle,
                             std::function<void()> onOpen, std::function<void()> onRemind, QWidget* parent)
    : QWidget(parent),
      m_item(std::move(item)),
      m_onToggle(std::move(onToggle)),
      m_onOpen(std::move(onOpen)),
      m_onRemind(std::move(onRemind)) {
  setAttribute(Qt::WA_Hover);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 4, 0, 4);
  row->setSpacing(8);
  // Read from m_item, since the parameter has been moved from by now. The same holds for every use
  // of the item below.
  const bool done = m_item.done.has_value();
  auto* toggle =
      symbolButton(done ? "checkmark.circle.fill" : "circle", done ? Swatch::highlight : Swatch::inkTertiary, 16, this);
  const QString help = done ? qi18n("Move back to Open") : qi18n("Mark as completed");
  toggle->setToolTip(help);
  toggle->setAccessibleName(help);
  // The row is the context object of the connection, so the connection ends with the row and the
  // captured this is not used after it.
  QObject::connect(toggle, &QAbstractButton::clicked, this, [this] {
    if (m_onToggle) m_onToggle();
  });
  m_toggle = toggle;
  row->addWidget(toggle, 0, Qt::AlignTop);
  auto* column = new QVBoxLayout;
  column->setSpacing(2);
  auto* what = new QLabel(this);
  what->setTextFormat(Qt::RichText);
  what->setWordWrap(true);
  what->setTextInteractionFlags(Qt::TextSelectableByMouse);
  what->setText(richText({{m_item.commitment.what, NotesSpan::Tone::Primary, false, {}}}, Typeface::regular16, done));
  column->addWidget(what);
  auto* detailRow = new QHBoxLayout;
  detailRow->setSpacing(4);
  // At most three dots: an item in five projects shows the first three colours.
  for (size_t i = 0; i < m_item.projects.size() && i < 3; ++i)
    detailRow->addWidget(new ProjectDot(m_item.projects[i].colour, 6, this), 0, Qt::AlignVCenter);
  m_detail = text(CommitmentTexts::detail(m_item, true, locale), Swatch::inkTertiary, Typeface::digits11, this, false);
  detailRow->addWidget(m_detail, 1);
  column->addLayout(detailRow);
  row->addLayout(column, 1);
  auto* bell = symbolButton("bell", Swatch::inkSecondary, 13, this);
  bell->setToolTip(qi18n("Add to Reminders"));
  bell->setAccessibleName(bell->toolTip());
  QObject::connect(bell, &QAbstractButton::clicked, this, [this] {
    if (m_onRemind) m_onRemind();
  });
  auto* open = symbolButton("arrow.up.right.square", Swatch::inkSecondary, 13, this);
  open->setToolTip(qi18n("Open the meeting where it was said"));
  open->setAccessibleName(open->toolTip());
  QObject::connect(open, &QAbstractButton::clicked, this, [this] {
    if (m_onOpen) m_onOpen();
  });
  // Both pointers must be set before setHovering below, which uses them without a test.
  m_remind = bell;
  m_open = open;
  row->addWidget(bell, 0, Qt::AlignTop);
  row->addWidget(open, 0, Qt::AlignTop);
  // Hides the bell and the arrow explicitly. Without this they would appear together with the row
  // when it is first shown, and stay until the pointer had come and gone.
  setHovering(false);
}

// The single place that changes the hover state, so that m_hovering and the two buttons agree. The
// toggle stays visible throughout, and the context menu offers the hidden actions without
// hovering.
void CommitmentRow::setHovering(bool hovering) {
  m_hovering = hovering;
  m_remind->setVisible(hovering);
  m_open->setVisible(hovering);
}

void CommitmentRow::enterEvent(QEnterEvent*) { setHovering(true); }
void CommitmentRow::leaveEvent(QEvent*) { setHovering(false); }

void CommitmentRow::mouseDoubleClickEvent(QMouseEvent*) {
  if (m_onOpen) m_onOpen();
}

// The order is a contract with contextMenuEvent, which pairs these titles with its callbacks by
// index.
std::vector<std::string> CommitmentRow::menuTitles() const {
  return {m_item.done ? i18nc("Menu item", "Move Back to Open") : i18nc("Menu item", "Mark as Completed"),
          i18nc("Menu item", "Open Meeting"), i18nc("Menu item", "Add to Reminders")};
}

void CommitmentRow::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  const auto titles = menuTitles();
  // Same order and same length as menuTitles(): index 0 toggles, 1 opens, 2 reminds. A title added
  // there needs its callback here, as the loop runs over the titles.
  const std::function<void()>* actions[] = {&m_onToggle, &m_onOpen, &m_onRemind};
  for (size_t i = 0; i < titles.size(); ++i) {
    auto* a = menu.addAction(qs(titles[i]));
    // Points at the member, not at a copy of the function. That is valid as long as the row lives,
    // and the connection is bound to the row.
    const auto* run = actions[i];
    QObject::connect(a, &QAction::triggered, this, [run] {
      if (*run) (*run)();
    });
  }
  // exec returns only when the menu has closed, which is why the menu can live on the stack.
  menu.exec(event->globalPos());
}

// Unlike CommitmentRow this one does not keep the item: it is read for the two texts and then
// dropped. The when-words are left out of the detail line, and the buttons are visible without
// hovering.
SuggestedCommitmentRow::SuggestedCommitmentRow(Item item, InterfaceLocale locale, std::function<void()> onTake,
                                               std::function<void()> onDismiss, std::function<void()> onOpen,
                                               QWidget* parent)
    : QWidget(parent), m_onTake(std::move(onTake)), m_onDismiss(std::move(onDismiss)), m_onOpen(std::move(onOpen)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 4, 0, 4);
  row->setSpacing(8);
  auto* column = new QVBoxLayout;
  column->setSpacing(2);
  column->addWidget(text(item.commitment.what, Swatch::inkSecondary, Typeface::regular16, this));
  column->addWidget(
      text(CommitmentTexts::detail(item, false, locale), Swatch::inkTertiary, Typeface::digits11, this, false));
  row->addLayout(column, 1);
  auto* take = compactButton(i18nc("Button: take a suggested commitment", "Add"), this);
  take->setToolTip(qi18n("Add to To-Do"));
  QObject::connect(take, &QAbstractButton::clicked, this, [this] {
    if (m_onTake) m_onTake();
  });
  auto* dismiss = symbolButton("xmark", Swatch::inkTertiary, 13, this);  // row icons are 13 pt
  dismiss->setToolTip(qi18n("Not mine"));
  dismiss->setAccessibleName(dismiss->toolTip());
  QObject::connect(dismiss, &QAbstractButton::clicked, this, [this] {
    if (m_onDismiss) m_onDismiss();
  });
  m_take = take;
  m_dismiss = dismiss;
  row->addWidget(take, 0, Qt::AlignVCenter);
  row->addWidget(dismiss, 0, Qt::AlignVCenter);
}

void SuggestedCommitmentRow::mouseDoubleClickEvent(QMouseEvent*) {
  if (m_onOpen) m_onOpen();
}

void SuggestedCommitmentRow::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  // Title and callback stand side by side, so entries can be added or reordered here without a
  // second list to match. The titles are translated when the menu is built, in the loop below.
  const std::pair<LazyText, std::function<void()>*> items[] = {{i18ncLazy("Menu item", "Add to To-Do"), &m_onTake},
                                                               {i18ncLazy("Menu item", "Not Mine"), &m_onDismiss},
                                                               {i18ncLazy("Menu item", "Open Meeting"), &m_onOpen}};
  for (const auto& [title, run] : items) {
    auto* a = menu.addAction(qi18n(title));
    // A structured binding cannot be captured by name in C++17, hence the init capture, which
    // copies the pointer to the member.
    QObject::connect(a, &QAction::triggered, this, [run = run] {
      if (*run) (*run)();
    });
  }
  menu.exec(event->globalPos());
}

namespace {
// The 0.8 of extra letter spacing matches the one SuggestionsHeader sets on its own title, so the
// two section titles look alike.
Label* sectionTitle(const std::string& title, QWidget* parent) {
  auto* l = new Label(qs(title), Swatch::inkSecondary, Typeface::semibold11, parent);
  l->setTracking(0.8);
  return l;
}
}  // namespace

// The button's text and the check marks are set once from project. A pick only reports the id
// through onProject, or nullopt for all projects, so showing the new choice takes a new header.
CommitmentsHeader::CommitmentsHeader(std::vector<Project> projects, std::optional<Uuid> project,
                                     std::function<void(std::optional<Uuid>)> onProject, QWidget* parent)
    : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  // TRANSLATORS: a section title in capitals.
  row->addWidget(sectionTitle(i18n("FROM MEETINGS"), this));
  // With no projects there is nothing to filter by: no button is made and filter() returns null.
  if (!projects.empty()) {
    m_filter = new QToolButton(this);
    m_filter->setPopupMode(QToolButton::InstantPopup);
    m_filter->setAutoRaise(true);
    m_filter->setFont(Theme::shared().font(Typeface::medium13));
    setTextColor(m_filter, Swatch::inkSecondary);
    m_filter->setText(qs(CommitmentTexts::filterLabel(projects, project)));
    auto* menu = new QMenu(m_filter);
    auto* all = menu->addAction(qi18n("All Projects"));
    all->setCheckable(true);
    all->setChecked(!project);
    QObject::connect(all, &QAction::triggered, this, [onProject] {
      if (onProject) onProject(std::nullopt);
    });
    menu->addSeparator();
    for (const auto& p : projects) {
      auto* a = menu->addAction(qs(p.name));
      a->setCheckable(true);
      a->setChecked(project == p.id);
      // The id is copied because p refers into the constructor's own parameter, which is gone by
      // the time the action is triggered.
      const Uuid id = p.id;
      QObject::connect(a, &QAction::triggered, this, [onProject, id] {
        if (onProject) onProject(id);
      });
    }
    // The tool button does not take ownership of a menu set on it; the menu is deleted with the
    // button because it was created as its child.
    m_filter->setMenu(menu);
    row->addWidget(m_filter);
  }
  row->addStretch(1);
}

// The arrow and the click both follow the value of expanded given here: a header built with false
// reports true on each click. After a change the section therefore needs a header built with the
// new value.
SuggestionsHeader::SuggestionsHeader(int count, bool expanded, std::function<void(bool)> onExpanded, QWidget* parent)
    : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  auto* button = inkedFoldButton(expanded ? "chevron.down" : "chevron.right", Swatch::inkSecondary, 9, this);
  button->setCursor(Qt::PointingHandCursor);
  button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  button->setText(qs(CommitmentTexts::suggestionsTitle(count)));
  QFont f = Theme::shared().font(Typeface::semibold11);
  f.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
  button->setFont(f);
  drawKeyboardFocusOver(button, Radius::chip);
  button->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
  // A screen reader gets the wording without capitals and brackets: "Maybe yours, 3" for the
  // visible "MAYBE YOURS (3)".
  button->setAccessibleName(qs(CommitmentTexts::suggestionsAccessibility(count)));
  QObject::connect(button, &QToolButton::clicked, this, [onExpanded, expanded] {
    if (onExpanded) onExpanded(!expanded);
  });
  // The whole row is the button: a click beside the title opens the section too. Beside its
  // icon the title stays at the leading side.
  button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  m_button = button;
  row->addWidget(button);
}

}  // namespace dorvu::ui
