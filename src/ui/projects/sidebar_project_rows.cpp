/*
 * Draws the sidebar's project list and keeps it in step with the library and the navigation. Both
 * report changes to SidebarProjectRows, whose rebuild() throws the row widgets away and makes new
 * ones from the plain values SidebarProjects works out. A click on a project changes the
 * navigation state, and that change comes back as another rebuild, so a row can be replaced while
 * its own click is still being handled. The chevron stands apart: it paints and animates its own
 * turn and holds no link to the rows.
 */
#include "ui/projects/sidebar_project_rows.h"

#include <QAccessibleWidget>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "ui/kit/tokens.h"
#include "ui/kit/widgets.h"
#include "ui/projects/project_menus.h"
#include "ui/kit/interface_text.h"

namespace dorvu::ui {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// One row: the dot (or a plus) in a 10-point frame, the title, and a rounded hover fill.
class ProjectRow final : public QAbstractButton {
 public:
  ProjectRow(SidebarProjects::Row row, QWidget* parent) : QAbstractButton(parent), m_row(std::move(row)) {
    // Before the text: naming the button may already make the interface a screen reader gets.
    installAccessibility();
    setText(qs(m_row.title));
    setToolTip(qs(m_row.help));
    setAccessibleName(qs(m_row.title));
    setFixedHeight(SidebarProjects::kRowHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    // Hover events make Qt repaint the row as the pointer enters and leaves, which the fill in
    // paintEvent needs.
    setAttribute(Qt::WA_Hover);
  }
  std::function<void(QMenu*)> menu;
  bool shown() const { return m_row.shown; }

 protected:
  // The arrows go to the window, which moves the page, as from the sidebar's other rows.
  void keyPressEvent(QKeyEvent* event) override {
    // The base class would use these keys to move the focus among the buttons; ignored, the event
    // goes on to the parent widget.
    if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) return event->ignore();
    QAbstractButton::keyPressEvent(event);
  }
  void paintEvent(QPaintEvent*) override {
    auto& theme = Theme::shared();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (underMouse()) {
      QPainterPath path;
      path.addRoundedRect(QRectF(rect()), 8, 8);
      p.fillPath(path, theme.color(Swatch::well, 0.7));
    }
    const double mid = height() / 2.0;
    // The mark is centred at x = 43 and the title starts at 56. With 10 points kept free at the
    // right, a row 220 wide leaves 154 for the title, and a longer one is cut with an ellipsis.
    const double markLeft = 38;
    // Project rows carry a colour; the rows without one are the load notice, drawn as a triangle,
    // and New Project, drawn as a plus.
    if (m_row.colour) {
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(QString::fromUtf8(displayColour(*m_row.colour, theme.isDark()).data())));
      p.drawEllipse(QPointF(markLeft + 5, mid), 4, 4);
    } else {
      const QPixmap plus = symbolPixmap(m_row.notice ? "exclamationmark.triangle" : "plus",
                                        theme.color(Swatch::inkSecondary), 10, devicePixelRatioF());
      const QSizeF s = plus.deviceIndependentSize();
      p.drawPixmap(QPointF(markLeft + 5 - s.width() / 2, mid - s.height() / 2), plus);
    }
    QFont font = theme.font(m_row.shown ? FontToken{13, FontWeight::Semibold} : Typeface::regular13);
    p.setFont(font);
    p.setPen(theme.color(m_row.shown ? Swatch::ink : Swatch::inkSecondary));
    const double left = markLeft + 10 + 8;
    const int room = int(width() - left - 10);
    p.drawText(QRectF(left, 0, room, height()), Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetrics(font).elidedText(text(), Qt::ElideRight, room));
    paintKeyboardFocus(p, *this, QRectF(rect()), 6);
  }
  void contextMenuEvent(QContextMenuEvent* event) override {
    // Set on project rows alone, so New Project and the notice offer no menu.
    if (!menu) return;
    QMenu m(this);
    menu(&m);
    m.exec(event->globalPos());
  }

 private:
  void installAccessibility();
  SidebarProjects::Row m_row;
};

// A row is a button, not a switch: pressing it shows the project, and the row of the project
// shown says so as the chosen one, as a sidebar row does.
class ProjectRowAccessible final : public QAccessibleWidget {
 public:
  explicit ProjectRowAccessible(ProjectRow* row) : QAccessibleWidget(row, QAccessible::Button) {
    addControllingSignal(QStringLiteral("clicked(bool)"));
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.selectable = true;
    s.selected = static_cast<ProjectRow*>(widget())->shown();
    return s;
  }
  // Press first: it is the action a screen reader runs when the element is activated.
  QStringList actionNames() const override { return QStringList{pressAction()} << QAccessibleWidget::actionNames(); }
  void doAction(const QString& name) override {
    // Goes through click(), so a screen reader's press runs the same clicked handlers as the
    // mouse.
    if (name == pressAction()) static_cast<ProjectRow*>(widget())->click();
    else QAccessibleWidget::doAction(name);
  }
};

QAccessibleInterface* projectRowFactory(const QString&, QObject* object) {
  // Qt asks the factory about other objects too; null leaves them to the other factories.
  if (auto* row = dynamic_cast<ProjectRow*>(object)) return new ProjectRowAccessible(row);
  return nullptr;
}

void ProjectRow::installAccessibility() {
  static const bool installed = [] {
    QAccessible::installFactory(projectRowFactory);
    return true;
  }();
  (void)installed;
}

}  // namespace

std::vector<SidebarProjects::Row> SidebarProjects::rows(const std::vector<Project>& projects,
                                                        const NavigationState& nav,
                                                        const std::optional<ProjectLibrary::LoadProblem>& problem) {
  std::vector<Row> out;
  for (const auto& p : projects) {
    // Both must hold: with the filter still set but another page selected, no row is marked.
    const bool shown = nav.selected() == SidebarItem::Transcribe && nav.projectFilter &&
                       nav.projectFilter->project == std::optional<std::string>(p.id.str());
    // TRANSLATORS: %1 is the project's name.
    out.push_back({p.name, p.colour, p.id, shown, i18nc("Sidebar: project row's tooltip", "Show %1", p.name)});
  }
  // Two projects and a file set aside give four rows: both projects, the notice and New Project.
  // With a read-only library the last one is left out, giving three.
  if (problem) out.push_back({problem->title, std::nullopt, std::nullopt, false, problem->detail, true});
  if (!problem || !problem->readOnly)
    out.push_back({i18nc("Sidebar: row that makes a project", "New Project"), std::nullopt, std::nullopt, false,
                   i18n("Make a project for meetings and files")});
  return out;
}

void SidebarProjects::select(const Uuid& project, NavigationState& nav) {
  nav.setSelected(SidebarItem::Transcribe);
  nav.projectFilter = ProjectFilter{project.str()};
  // The filter is a plain member, so writing it tells no observer; changed() does that.
  nav.changed();
}

void SidebarProjects::deleted(const Project& project, NavigationState& nav) {
  if (nav.projectFilter && nav.projectFilter->project == std::optional<std::string>(project.id.str())) {
    nav.projectFilter.reset();
    nav.changed();
  }
}

SidebarProjectsChevron::SidebarProjectsChevron(bool open, bool onSelectedRow, QWidget* parent)
    : QAbstractButton(parent), m_open(open), m_onSelectedRow(onSelectedRow) {
  setFixedSize(24, 24);
  setCursor(Qt::PointingHandCursor);
  setAccessibleName(qi18nc("Sidebar: the projects' chevron", "Projects"));
  setOpen(open);
}

void SidebarProjectsChevron::setOpen(bool open) { turnTo(open, false); }

void SidebarProjectsChevron::setOnSelectedRow(bool onSelectedRow) {
  if (m_onSelectedRow == onSelectedRow) return;
  m_onSelectedRow = onSelectedRow;
  update();
}

// The state, tooltip and accessible description change at once, and the animation just carries the
// drawn turn after them. open() therefore gives the new state while the chevron is still turning.
void SidebarProjectsChevron::turnTo(bool open, bool animated) {
  m_open = open;
  setToolTip(open ? qi18n("Hide projects") : qi18n("Show projects"));
  setAccessibleDescription(open ? qi18nc("Accessibility: a list's state", "Expanded")
                                : qi18nc("Accessibility: a list's state", "Collapsed"));
  const double target = open ? 1 : 0;
  // A running turn would go on writing m_turn after the jump below.
  if (m_turning) m_turning->stop();
  if (!animated) {
    m_turn = target;
    update();
    return;
  }
  if (!m_turning) {
    m_turning = new QVariantAnimation(this);
    m_turning->setEasingCurve(QEasingCurve::InOutQuad);
    connect(m_turning, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
      m_turn = v.toDouble();
      update();
    });
  }
  m_turning->setDuration(kTurnMs);
  // Starts from where the chevron stands: closed again at 0.4 of the way up, it turns back from
  // 0.4 to 0 without a jump, over the full kTurnMs.
  m_turning->setStartValue(m_turn);
  m_turning->setEndValue(target);
  m_turning->start();
}

void SidebarProjectsChevron::paintEvent(QPaintEvent*) {
  auto& theme = Theme::shared();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor colour = theme.color(m_onSelectedRow ? Swatch::canvas : Swatch::inkSecondary);
  p.setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  // A chevron pointing down, turned about its centre by half a turn while the section is open.
  p.translate(width() / 2.0, height() / 2.0);
  p.rotate(180.0 * m_turn);
  const QPointF points[3] = {{-4, -1.5}, {0, 1.5}, {4, -1.5}};
  p.drawPolyline(points, 3);
  p.resetTransform();
  paintKeyboardFocus(p, *this, QRectF(rect()), 6);
}

SidebarProjectRows::SidebarProjectRows(Services services, QWidget* parent) : QWidget(parent), m_s(std::move(services)) {
  if (!m_s.confirmDelete)
    m_s.confirmDelete = [this](const Project& project) { return ProjectDeletion::ask(project, this); };
  m_column = new QVBoxLayout(this);
  m_column->setContentsMargins(0, 0, 0, 0);
  m_column->setSpacing(0);
  // The number is kept for the destructor, which must remove the observer: the callback holds a
  // bare this.
  m_observer = m_s.library.addObserver([this] { rebuild(); });
  // The navigation keeps its observers for its life: the row set may be gone when it calls.
  QPointer<SidebarProjectRows> self(this);
  m_s.nav.onChange([self] {
    if (self) self->rebuild();
  });
  rebuild();
}

SidebarProjectRows::~SidebarProjectRows() { m_s.library.removeObserver(m_observer); }

void SidebarProjectRows::requestDelete(const Project& project) {
  if (!m_s.confirmDelete(project)) return;
  ProjectDeletion::confirmed(project, m_s.library, [this](const Project& p) { SidebarProjects::deleted(p, m_s.nav); });
}

// The actions capture the project by value, so they do not depend on the row, which a rebuild may
// replace while the menu is open.
void SidebarProjectRows::fillMenu(QMenu* menu, const Project& project) {
  addProjectActionItems(
      menu, project, m_s.library,
      [this, project] {
        if (m_s.openSheet) m_s.openSheet(ProjectEdit::rename(project));
      },
      [this, project] { requestDelete(project); });
}

void SidebarProjectRows::rebuild() {
  while (QLayoutItem* item = m_column->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // Hidden at once but deleted later: a rebuild may come from the click of one of these very
      // buttons, which must live until its handler returns. Rows inside a scroll area go with it,
      // as its descendants.
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  m_buttons.clear();
  m_scroll = nullptr;
  const auto& projects = m_s.library.projects();
  auto problem = m_s.library.loadProblem();
  // Once read, a set-aside notice is dropped. A read-only problem stays, because its row explains
  // why New Project is absent.
  if (problem && !problem->readOnly && m_problemRead) problem.reset();
  const auto rows = SidebarProjects::rows(projects, m_s.nav, problem);
  QWidget* holder = this;
  QVBoxLayout* into = m_column;
  // Nine projects need 234 points at 26 each and get a 208-point window. The notice and New
  // Project go into the outer column, so they stay in view below it.
  if (SidebarProjects::scrolls(projects.size())) {
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setFixedHeight(SidebarProjects::kScrollHeight);
    auto* inner = new QWidget(scroll);
    into = new QVBoxLayout(inner);
    into->setContentsMargins(0, 0, 0, 0);
    into->setSpacing(0);
    scroll->setWidget(inner);
    // After the rows are in: taking them fills their background, which would hide the sidebar's.
    makeQuietScrollArea(scroll);
    m_column->addWidget(scroll);
    m_scroll = scroll;
    holder = inner;
  }
  for (const auto& row : rows) {
    // True for the notice as well, which has no project either; that is why row.notice is tested
    // first.
    const bool isNew = !row.project;
    auto* button = new ProjectRow(row, isNew ? this : holder);
    if (row.notice) {
      // A notice row is made only when problem is set, so there is a value to copy; the handler
      // needs its own, as the local one ends with this rebuild.
      QObject::connect(button, &QAbstractButton::clicked, this, [this, problem = *problem] {
        if (m_s.explain) m_s.explain(problem);
        else QMessageBox::information(this, qs(problem.title), qs(problem.detail));
        m_problemRead = true;
        // Later: the clicked button is deleted by the rebuild.
        QMetaObject::invokeMethod(
            this, [this] { rebuild(); }, Qt::QueuedConnection);
      });
      m_column->addWidget(button);
    } else if (isNew) {
      QObject::connect(button, &QAbstractButton::clicked, this, [this] {
        if (m_s.openSheet) m_s.openSheet(ProjectEdit::newProject());
      });
      m_column->addWidget(button);
    } else {
      const Uuid id = *row.project;
      QObject::connect(button, &QAbstractButton::clicked, this, [this, id] { SidebarProjects::select(id, m_s.nav); });
      button->menu = [this, id](QMenu* menu) {
        // Looked up when the menu opens, so the items get the project's current values, and a
        // project gone by then adds none.
        if (auto p = m_s.library.project(id)) fillMenu(menu, *p);
      };
      into->addWidget(button);
    }
    // A child made after its parent was shown starts hidden, as happens when a visible section is
    // rebuilt.
    button->show();
    m_buttons.push_back(button);
  }
}

}  // namespace dorvu::ui
