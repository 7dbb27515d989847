/*
 * Shows one note as a row with a completion toggle, its words or an editor for them, a caption,
 * and buttons that appear under the pointer. The row does not change the note itself: input is
 * turned into calls of the Actions it was given, and empty ones are skipped. Whether it edits is
 * fixed at construction, so going into or out of editing takes a new row. Presses on the words and
 * keys in the editor reach child widgets first, which is why eventFilter() handles them here.
 */
#include "ui/quicknotes/note_row.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/kit/interface_text.h"
#include "ui/kit/theme.h"
#include "ui/notes/notes_widgets.h"
#include "ui/quicknotes/notes_page_model.h"

namespace dorvu::ui::quicknotes {

using notes::qs;

NoteRow::NoteRow(DorvuNote note, bool editing, const std::string& draft, bool selected, InterfaceLocale locale,
                 Actions actions, QWidget* parent)
    : QWidget(parent), m_note(std::move(note)), m_actions(std::move(actions)), m_selected(selected) {
  setObjectName(QStringLiteral("noteRow"));
  setAttribute(Qt::WA_Hover);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(Space::m, Space::xs, Space::m, Space::xs);
  row->setSpacing(Space::m);
  const bool done = m_note.isDone();
  auto* toggle = notes::symbolButton(done ? "checkmark.circle.fill" : "circle",
                                     done ? Swatch::highlight : Swatch::inkTertiary, Typeface::regular16.size, this);
  const QString help = done ? qi18nc("Note row", "Move back to Open") : qi18nc("Note row", "Mark as completed");
  toggle->setToolTip(help);
  toggle->setAccessibleName(help);
  connect(toggle, &QAbstractButton::clicked, this, [this] {
    if (m_actions.onToggle) m_actions.onToggle();
  });
  m_toggle = toggle;
  row->addWidget(toggle, 0, Qt::AlignTop);

  auto* column = new QVBoxLayout;
  column->setSpacing(Space::xxs);
  if (editing) {
    m_editor = new QPlainTextEdit(this);
    m_editor->setObjectName(QStringLiteral("noteEditor"));
    m_editor->setPlainText(qs(draft));
    m_editor->setFont(Theme::shared().font(Typeface::regular16));
    m_editor->setPalette(Theme::shared().palette());
    // Tab moves the focus on instead of typing a tab character, and losing the focus commits the
    // draft.
    m_editor->setTabChangesFocus(true);
    m_editor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_editor->installEventFilter(this);
    // Connected after the draft is set, so the first fit needs the direct call below.
    connect(m_editor->document(), &QTextDocument::contentsChanged, this, [this] { fitEditor(); });
    column->addWidget(m_editor);
    fitEditor();
  } else {
    m_text = notes::text(m_note.text, done ? Swatch::inkTertiary : Swatch::ink, Typeface::regular16, this);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont f = m_text->font();
    f.setStrikeOut(done);
    m_text->setFont(f);
    m_text->setAccessibleName(qs(m_note.text));
    // The words stay selectable with the mouse, but a click on them still selects the row, a
    // double-click edits the note and a right-click offers the note's menu, as anywhere on the row.
    m_text->setContextMenuPolicy(Qt::NoContextMenu);
    m_text->installEventFilter(this);
    column->addWidget(m_text);
  }
  m_caption = notes::text(noteCaption(m_note, locale), Swatch::inkTertiary, Typeface::digits11, this, false);
  column->addWidget(m_caption);
  row->addLayout(column, 1);

  m_hoverActions = new QWidget(this);
  auto* actionsRow = new QHBoxLayout(m_hoverActions);
  actionsRow->setContentsMargins(0, 0, 0, 0);
  actionsRow->setSpacing(Space::m);
  // The buttons get the address of a function inside m_actions, not of the constructor's argument,
  // so it stays valid for the life of the row and is read at the click.
  auto add = [&](std::string_view symbol, AdaptiveColor color, const QString& tip, std::function<void()>* run) {
    auto* b = notes::symbolButton(symbol, color, Typeface::medium13.size, m_hoverActions);
    b->setToolTip(tip);
    b->setAccessibleName(b->toolTip());
    connect(b, &QAbstractButton::clicked, this, [run] {
      if (*run) (*run)();
    });
    actionsRow->addWidget(b);
    return b;
  };
  m_copy = add("doc.on.doc", Swatch::inkSecondary, qi18nc("Note row", "Copy"), &m_actions.onCopy);
  m_share = add("square.and.arrow.up", Swatch::inkSecondary, qi18nc("Note row", "Share"), &m_actions.onShare);
  m_delete = add("trash", Swatch::danger, qi18nc("Note row", "Delete"), &m_actions.onDelete);
  row->addWidget(m_hoverActions, 0, Qt::AlignTop);
  // Hidden, the actions take no place: the text has the row's whole width.
  m_hoverActions->setVisible(false);
}

void NoteRow::fitEditor() {
  if (!m_editor) return;
  // The height follows the text, as the editor shows no scroll bar. Three lines of 20 with a
  // margin of 4 and a frame of 1 give 3 * 20 + 2 * 5 = 70; an empty draft still gets one line.
  const int lines = std::max(1, m_editor->document()->lineCount());
  const int line = m_editor->fontMetrics().lineSpacing();
  m_editor->setFixedHeight(lines * line + 2 * (int(m_editor->document()->documentMargin()) + m_editor->frameWidth()));
}

void NoteRow::setHovering(bool hovering) {
  // Kept while editing too, so the hover fill is painted although the buttons stay hidden.
  m_hovering = hovering;
  // No actions over the row while it is being edited.
  m_hoverActions->setVisible(hovering && !m_editor);
  update();
}

void NoteRow::enterEvent(QEnterEvent*) { setHovering(true); }
void NoteRow::leaveEvent(QEvent*) { setHovering(false); }

void NoteRow::mousePressEvent(QMouseEvent* event) {
  // The modifiers go along so the receiver can tell a plain click from one with Shift or Ctrl
  // held.
  if (event->button() == Qt::LeftButton && m_actions.onClick) m_actions.onClick(event->modifiers());
  QWidget::mousePressEvent(event);
}

// QWidget's own handler would call mousePressEvent() and run onClick a second time; the first
// press of the double-click has already run it.
void NoteRow::mouseDoubleClickEvent(QMouseEvent*) {
  if (m_actions.onDoubleClick) m_actions.onDoubleClick();
}

void NoteRow::contextMenuEvent(QContextMenuEvent* event) {
  if (m_actions.onContextMenu) m_actions.onContextMenu(event->globalPos());
}

bool NoteRow::eventFilter(QObject* watched, QEvent* event) {
  // Not consumed, so the label still gets the press and can start a selection.
  if (watched == m_text && event->type() == QEvent::MouseButtonPress) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() == Qt::LeftButton && m_actions.onClick) m_actions.onClick(mouse->modifiers());
  }
  if (watched == m_text && event->type() == QEvent::MouseButtonDblClick &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    if (m_actions.onDoubleClick) m_actions.onDoubleClick();
    // Consumed, so the label does not select the word under the pointer.
    return true;
  }
  if (watched == m_editor && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Return and the keypad's Enter commit; with Shift held the key goes on to the editor and
    // makes a line break, which fitEditor() then makes room for.
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !(key->modifiers() & Qt::ShiftModifier)) {
      if (m_actions.onCommitEdit) m_actions.onCommitEdit(m_editor->toPlainText().toStdString());
      return true;
    }
    if (key->key() == Qt::Key_Escape) {
      if (m_actions.onCancelEdit) m_actions.onCancelEdit();
      return true;
    }
  }
  if (watched == m_editor && event->type() == QEvent::FocusOut && m_actions.onCommitEdit) {
    // Leaving the editor keeps what was typed, as Return does.
    const std::string draft = m_editor->toPlainText().toStdString();
    auto commit = m_actions.onCommitEdit;
    // Queued so that the focus change ends before the commit runs. The draft and the function are
    // copies, so neither the editor nor m_actions is read then, and with the row as context Qt
    // drops the call if the row is deleted first.
    QMetaObject::invokeMethod(
        this, [commit, draft] { commit(draft); }, Qt::QueuedConnection);
  }
  return QWidget::eventFilter(watched, event);
}

void NoteRow::paintEvent(QPaintEvent*) {
  if (!m_selected && !m_hovering) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  const auto& theme = Theme::shared();
  // Selection wins over hover: a selected row keeps its highlight under the pointer, denser in the
  // dark theme.
  painter.setBrush(m_selected ? theme.color(Swatch::highlight, theme.isDark() ? 0.22 : 0.14)
                              : theme.color(Swatch::well, 0.6));
  painter.drawRoundedRect(QRectF(rect()), Radius::button, Radius::button);
}

}  // namespace dorvu::ui::quicknotes
