/*
 * Builds a title button, a hidden text field and a project menu in one column, then keeps them in
 * step with the transcript store and the project library. The row holds no copy of the title or
 * the memberships: observers and its own actions lead to refresh(), which reads both again.
 * Editing starts in beginEditing() and leaves through endEditing(), reached from commitName(),
 * cancelEditing() or the row being hidden. The m_editing flag ties these together, so late focus
 * events and repeated calls do nothing once editing is over.
 */
#include "ui/meeting/meeting_filing_row.h"

#include <QFocusEvent>
#include <QFontMetrics>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/unicode_text.h"
#include "platform/user_defaults.h"
#include "storage/transcript_store.h"
#include "ui/kit/theme.h"
#include "ui/kit/tokens.h"
#include "ui/kit/widgets.h"
#include "ui/setting_keys.h"
#include "ui/kit/interface_text.h"

namespace dorvu::ui {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The pencil is drawn as a small semibold symbol of its own, not as a letter of the title.
QIcon pencilIcon(const QColor& ink, QSize size) {
  constexpr qreal scale = 2;  // sharp on a doubled screen too
  QPixmap pixmap(size * scale);
  // Set before the painter opens, so that drawing is in logical units: a size of 10 by 14 fills
  // all 20 by 28 pixels.
  pixmap.setDevicePixelRatio(scale);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setFont(Theme::shared().font(Typeface::semibold9));
  p.setPen(ink);
  p.drawText(QRect(QPoint(0, 0), size), Qt::AlignCenter, QString(QChar(0x270E)));
  return QIcon(pixmap);
}

}  // namespace

MeetingFilingRow::MeetingFilingRow(Uuid id, MeetingFilingContext context, std::function<void()> onResize,
                                   QWidget* parent)
    : QWidget(parent), m_id(id), m_context(std::move(context)), m_onResize(std::move(onResize)) {
  auto& theme = Theme::shared();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);

  m_name = new QPushButton(this);
  m_name->setFlat(true);
  m_name->setFont(theme.font(Typeface::regular13));
  m_name->setCursor(Qt::PointingHandCursor);
  m_name->setToolTip(qi18n("Name this meeting"));
  drawKeyboardFocusOver(m_name, Radius::chip);
  m_name->setStyleSheet(QStringLiteral("QPushButton { border: none; text-align: left; padding: 0; color: %1; }")
                            .arg(theme.color(Swatch::ink).name()));
  {
    // Measured in the same font that pencilIcon() draws with, so the symbol fits its icon.
    const QFontMetrics symbol(theme.font(Typeface::semibold9));
    const QSize size(symbol.horizontalAdvance(QChar(0x270E)), symbol.height());
    m_name->setIcon(pencilIcon(theme.color(Swatch::ink), size));
    m_name->setIconSize(size);
  }
  QObject::connect(m_name, &QPushButton::clicked, this, [this] { beginEditing(); });
  column->addWidget(m_name);

  m_field = new QLineEdit(this);
  m_field->setPlaceholderText(qi18n("Name this meeting"));
  m_field->setToolTip(qi18n("Name this meeting"));
  m_field->setFont(theme.font(Typeface::regular13));
  m_field->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid %1; border-radius: 5px; padding: 2px 5px;"
                                        " background: %2; color: %3; }")
                             .arg(theme.color(Swatch::hairline).name(), theme.color(Swatch::raised).name(),
                                  theme.color(Swatch::ink).name()));
  m_field->hide();
  // Escape and the loss of focus have no signal used here; eventFilter() picks them out of the
  // field's events.
  m_field->installEventFilter(this);
  QObject::connect(m_field, &QLineEdit::returnPressed, this, [this] { commitName(); });
  column->addWidget(m_field);

  m_menu = new QToolButton(this);
  m_menu->setPopupMode(QToolButton::InstantPopup);
  m_menu->setAutoRaise(true);
  m_menu->setFont(theme.font(Typeface::regular13));
  m_menu->setToolTip(qi18n("The project this meeting belongs to"));
  drawKeyboardFocusOver(m_menu, Radius::chip);
  m_menu->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; color: %1; }"
                                       " QToolButton::menu-indicator { image: none; }")
                            .arg(theme.color(Swatch::inkSecondary).name()));
  m_menu->setMenu(new QMenu(m_menu));
  // Filled each time it opens, so the ticks show the memberships of that moment.
  QObject::connect(m_menu->menu(), &QMenu::aboutToShow, this, [this] { rebuildMenu(); });
  column->addWidget(m_menu, 0, Qt::AlignLeft);

  if (m_context.store) {
    // Before each change of the store; the row reads it once the change is in.
    QPointer<MeetingFilingRow> self(this);
    // The pointer is tested inside the timer because the row can be deleted between the notice and
    // the next turn.
    m_observer = m_context.store->addObserver([self] {
      QTimer::singleShot(0, [self] {
        if (self) self->refresh();
      });
    });
  }
  if (m_context.library) {
    // After each change of the library: memberships and names changed elsewhere show at once.
    QPointer<MeetingFilingRow> self(this);
    m_libraryObserver = m_context.library->addObserver([self] {
      if (self) self->refresh();
    });
  }
  refresh();
}

MeetingFilingRow::~MeetingFilingRow() {
  // An id of -1 means no observer was registered. Store and library are plain pointers used here,
  // so both must outlive the row.
  if (m_context.store && m_observer >= 0) m_context.store->removeObserver(m_observer);
  if (m_context.library && m_libraryObserver >= 0) m_context.library->removeObserver(m_libraryObserver);
}

std::string MeetingFilingRow::currentTitle() const {
  if (m_context.store)
    if (auto t = m_context.store->transcript(m_id)) return t->title;
  return i18nc("Title of a meeting without a record", "Meeting");
}

// The remembered id is looked up in the library again. If it does not parse, or its project is
// gone, the library's order stands. With A, B, C in the library and C chosen last, the result is
// C, A, B.
std::vector<Project> MeetingFilingRow::menuProjects() const {
  if (!m_context.library) return {};
  const auto& all = m_context.library->projects();
  std::optional<Project> last;
  if (m_context.defaults)
    if (auto id = Uuid::parse(m_context.defaults->get(settings::kMeetingLastProject)))
      last = m_context.library->project(*id);
  if (!last) return all;
  std::vector<Project> out{*last};
  for (const auto& p : all)
    if (p.id != last->id) out.push_back(p);
  return out;
}

// Joins the names of the meeting's projects, as in "Alpha, Beta"; the prompt to choose stands in
// when there are none.
std::string MeetingFilingRow::menuLabel() const {
  if (!m_context.library) return i18nc("Meeting window: project menu label", "Choose a project");
  std::string label;
  for (const auto& p : m_context.library->projects(m_id))
    label += (label.empty() ? "" : i18nc("Meeting window: project menu label", ", ")) + p.name;
  return label.empty() ? i18nc("Meeting window: project menu label", "Choose a project") : label;
}

void MeetingFilingRow::refresh() {
  const std::string title = currentTitle();
  // A row 200 wide gives the title 184 pixels; one 50 wide would give 34, so the floor of 40
  // applies. Only the button's text is cut: the accessible name below gets the whole title.
  const QString elided = m_name->fontMetrics().elidedText(qs(title), Qt::ElideRight, std::max(40, width() - 16));
  m_name->setText(elided);
  m_name->setAccessibleName(qi18n("Meeting name: %1. Click to change.", title));
  // The style sheet removes the button's own menu indicator, so the arrow is part of the text.
  m_menu->setText(qs(menuLabel()) + QStringLiteral(" \u25BE"));
}

void MeetingFilingRow::rebuildMenu() {
  QMenu* menu = m_menu->menu();
  menu->clear();
  const auto projects = menuProjects();
  // A missing library also gives an empty list, so the loop below can use the library without a
  // check.
  if (projects.empty()) {
    menu->addAction(qi18n("No projects yet. Make one in Meetings."))->setEnabled(false);
    return;
  }
  for (const auto& p : projects) {
    QAction* action = menu->addAction(qs(p.name));
    action->setCheckable(true);
    action->setChecked(m_context.library->isFiled(m_id, p.id));
    // The project is captured by value, since the list is local and gone when the action fires.
    QObject::connect(action, &QAction::triggered, this, [this, p] { toggle(p); });
  }
}

void MeetingFilingRow::beginEditing() {
  // The field gets the full title, not the shortened text on the button.
  m_field->setText(qs(currentTitle()));
  m_editing = true;
  m_name->hide();
  m_field->show();
  if (m_context.onEditing) m_context.onEditing(true);
  if (m_onResize) m_onResize();
  // On the next turn: by then the panel can take the keyboard.
  QPointer<QLineEdit> field(m_field);
  QTimer::singleShot(0, [field] {
    if (field) {
      field->setFocus(Qt::OtherFocusReason);
      field->selectAll();
    }
  });
}

void MeetingFilingRow::commitName() {
  if (!m_editing) return;
  const std::string trimmed = unicode::trimWhitespace(m_field->text().toStdString());
  // "  Budget " is stored as "Budget". A blank or unchanged name is not saved, which also leaves
  // the title's source as it was.
  if (trimmed != currentTitle() && !trimmed.empty() && m_context.store) {
    // Read afresh at this point, so changes made to the record during typing are kept. Without a
    // record the typed name is dropped.
    if (auto t = m_context.store->transcript(m_id)) {
      t->title = trimmed;
      t->titleSource = TitleSource::User;
      m_context.store->save(*t);
    }
  }
  endEditing(true);
}

void MeetingFilingRow::cancelEditing() {
  if (m_editing) endEditing(true);
}

void MeetingFilingRow::endEditing(bool resize) {
  // Cleared before anything is hidden or called: hiding the field takes its focus, and the panel's
  // onEditing handler can hide the whole window. With the flag down, eventFilter() and hideEvent()
  // ignore both.
  m_editing = false;
  m_field->hide();
  m_name->show();
  refresh();
  if (m_context.onEditing) m_context.onEditing(false);
  if (resize && m_onResize) m_onResize();
}

// The library decides the direction, not the action's tick. A project removed while the menu was
// open is not filed, and only filing, not taking out, changes the project remembered as last.
void MeetingFilingRow::toggle(const Project& project) {
  if (!m_context.library) return;
  if (m_context.library->isFiled(m_id, project.id)) {
    m_context.library->unfile(m_id, project.id);
  } else if (m_context.library->project(project.id)) {
    m_context.library->file(m_id, project.id);
    if (m_context.defaults) m_context.defaults->put(settings::kMeetingLastProject, project.id.str());
  }
  refresh();
}

// A spontaneous hide comes from the window system, such as minimising, and leaves the editing
// open.
void MeetingFilingRow::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Leaving the screen ends editing quietly: nothing stored, no resize.
  if (m_editing && !event->spontaneous()) endEditing(false);
}

void MeetingFilingRow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The title is cut to the width: the row is made narrow inside the panel and laid out after.
  if (event->size().width() != event->oldSize().width()) refresh();
}

bool MeetingFilingRow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_field && m_editing) {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
      cancelEditing();
      // Consumed here, so Escape goes no further than ending the editing.
      return true;
    }
    // Clicking elsewhere stores the name as Return does; the row leaving the screen does not.
    // Looked at on the next turn: a hide that took the focus away has ended editing by then.
    if (event->type() == QEvent::FocusOut) {
      QPointer<MeetingFilingRow> self(this);
      QTimer::singleShot(0, [self] {
        // If the field has the focus again by now, editing simply goes on.
        if (self && self->m_editing && self->isVisible() && !self->m_field->hasFocus()) self->commitName();
      });
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace dorvu::ui
