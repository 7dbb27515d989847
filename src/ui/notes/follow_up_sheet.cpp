/*
 * Lets the user edit a drafted follow-up mail and then copy it, open it in a mail program, have it
 * drafted again or close the sheet. The editor holds the working text; save() hands it to onSave,
 * and every one of those four ways out calls save(). The send button depends on m_target:
 * refresh() looks the targets up, chooseTarget() replaces the current one, and updateSend() brings
 * the button and its menu in line. Return is handled in two places, depending on whether the
 * editor has the focus.
 */
#include "ui/notes/follow_up_sheet.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/kit/theme.h"
#include "ui/kit/widgets.h"
#include "ui/notes/notes_widgets.h"
#include "ui/kit/interface_text.h"

namespace dorvu::ui {

using namespace notes;

// Joins the names with commas, so the names A and B give "A, B". No names gives nullopt, and the
// sheet then has no warning label and flaggedLabel() is null.
std::optional<std::string> FollowUpSheetModel::flaggedLine(const FollowUpEmail& email) {
  if (email.flagged.empty()) return std::nullopt;
  std::string names;
  for (const auto& n : email.flagged) names += (names.empty() ? "" : ", ") + n;
  // TRANSLATORS: %1 lists the names the mail gives that the meeting never said.
  return i18n("Not found in the meeting, check before you send: %1", names);
}

// Without a value the button gets no tooltip.
std::optional<std::string> FollowUpSheetModel::draftAgainHelp(bool onThisComputer) {
  if (onThisComputer) return i18n("Drafts it again on this computer.");
  return std::nullopt;
}

// TRANSLATORS: %1 is a mail program or service ("Thunderbird", "Gmail").
std::string FollowUpSheetModel::sendLabel(const MailTarget& target) { return i18n("Open in %1", target.name()); }

namespace {

// The editor draws only its text; the sheet draws the field behind it, whose half-point hairline
// a style sheet's whole-pixel border cannot give.
QString editorStyle(int pixelSize) {
  return QStringLiteral(
             "QPlainTextEdit { background: transparent; color: %1; border: none; padding: 6px;"
             " font-size: %2px; }")
      .arg(Theme::shared().color(Swatch::ink).name())
      .arg(pixelSize);
}

}  // namespace

// refresh() has to come last: it fills the editor and sets up the send button, so both must exist
// by then.
FollowUpSheet::FollowUpSheet(Inputs inputs, QWidget* parent) : QWidget(parent), m_in(std::move(inputs)) {
  auto& theme = Theme::shared();
  setFixedSize(kWidth, kHeight);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(16);
  // Qualified because inside this class the member text(), which returns the editor's content,
  // hides the function of the same name.
  column->addWidget(notes::text(i18n("Follow-up Email"), Swatch::accent, Typeface::sheetTitle20, this, false));
  column->addWidget(notes::text(i18n("Drafted from the notes. Read it before you send it."), Swatch::inkSecondary,
                                Typeface::regular13, this));
  m_editor = new QPlainTextEdit(this);
  m_editor->setFont(theme.font(Typeface::regular16));
  // The size in the style sheet is taken from the same theme font. QFont::pixelSize() gives -1 for
  // a font sized in points, so this relies on the theme sizing its fonts in pixels.
  m_editor->setStyleSheet(editorStyle(theme.font(Typeface::regular16).pixelSize()));
  quietScrollBars(m_editor);
  column->addWidget(m_editor, 1);
  if (auto line = FollowUpSheetModel::flaggedLine(m_in.email)) {
    m_flagged = notes::text(*line, Swatch::clay, Typeface::regular13, this);
    column->addWidget(m_flagged);
  }
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  auto* again = compactButton(i18n("Draft Again"), this);
  if (auto help = FollowUpSheetModel::draftAgainHelp(m_in.onThisComputer)) again->setToolTip(qs(*help));
  QObject::connect(again, &QAbstractButton::clicked, this, [this] {
    // Saved first, so that onSave has the user's edits before a new draft is requested.
    save();
    if (m_in.onDraftAgain) m_in.onDraftAgain();
  });
  m_draftAgain = again;
  row->addWidget(again);
  row->addStretch(1);
  auto* close = compactButton(i18n("Close"), this);
  QObject::connect(close, &QAbstractButton::clicked, this, [this] {
    save();
    if (m_in.onClose) m_in.onClose();
  });
  m_close = close;
  row->addWidget(close);
  m_send = new QToolButton(this);
  // The button has two parts: a click on the label sends to the current target, the arrow opens
  // the menu of the others.
  m_send->setPopupMode(QToolButton::MenuButtonPopup);
  m_send->setFont(theme.font(Typeface::medium13));
  m_send->setCursor(Qt::PointingHandCursor);
  m_send->setToolTip(
      qi18n("A new email with this text. You choose who gets it. The arrow picks another mail app, kept for "
            "this project."));
  m_send->setStyleSheet(
      QStringLiteral("QToolButton { border: 1px solid %1; border-radius: 6px; padding: 2px 8px; color: %2;"
                     " background: %3; }")
          .arg(theme.color(Swatch::hairline).name(), theme.color(Swatch::inkSecondary).name(),
               theme.color(Swatch::raised).name()));
  QObject::connect(m_send, &QToolButton::clicked, this, [this] {
    if (m_target) send(*m_target);
  });
  row->addWidget(m_send);
  auto* copyB = primaryButton(i18n("Copy"), this);
  QObject::connect(copyB, &QAbstractButton::clicked, this, [this] { copy(); });
  m_copy = copyB;
  row->addWidget(copyB);
  column->addLayout(row);
  // The editor takes a plain Return for itself, so the sheet's own keyPressEvent would not see it;
  // the filter looks at the editor's keys before the editor does.
  m_editor->installEventFilter(this);
  refresh();
}

// Replaces whatever is in the editor with the mail the sheet was built with, as save() does not
// write back to m_in. The targets are cleared first, so without a transcript or a target list none
// remain from an earlier call.
void FollowUpSheet::refresh() {
  m_editor->setPlainText(qs(m_in.email.text));
  m_options.clear();
  m_target.reset();
  if (m_in.transcriptID && m_in.targets) {
    m_options = m_in.targets->options();
    m_target = m_in.targets->remembered(*m_in.transcriptID);
  }
  updateSend();
}

void FollowUpSheet::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Done on each show, so that typing goes straight into the text.
  m_editor->setFocus();
}

namespace {
bool isReturn(QEvent* event, bool needsControl) {
  if (event->type() != QEvent::KeyPress) return false;
  // The cast is valid only after the type test above. Both the main Return key and the keypad's
  // Enter count, and other modifiers beside Ctrl do not matter.
  auto* key = static_cast<QKeyEvent*>(event);
  const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
  return enter && (!needsControl || (key->modifiers() & Qt::ControlModifier));
}
}  // namespace

// Return copies: the copy button is the sheet's default one. Inside the text Return makes a new
// line, so there it takes Ctrl+Return.
void FollowUpSheet::keyPressEvent(QKeyEvent* event) {
  if (isReturn(event, false)) return copy();
  QWidget::keyPressEvent(event);
}

bool FollowUpSheet::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_editor && isReturn(event, true)) {
    copy();
    // True stops the event here, so the editor does not get the key as well.
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

// Run after every change of m_target or m_options. Without a transcript or a target the button is
// hidden and its old text and menu are left as they are.
void FollowUpSheet::updateSend() {
  const bool shown = m_in.transcriptID && m_target;
  m_send->setVisible(shown);
  if (!shown) return;
  m_send->setText(qs(FollowUpSheetModel::sendLabel(*m_target)));
  auto* menu = new QMenu(m_send);
  for (const auto& option : m_options) {
    auto* action = menu->addAction(qs(option.name()));
    // The option is captured by value, since refresh() may clear m_options while the menu still
    // exists.
    QObject::connect(action, &QAction::triggered, this, [this, option] { chooseTarget(option); });
  }
  // Deleted later, not at once: a pick in the old menu leads here through chooseTarget(), so its
  // action is still running and owns the target being passed along.
  if (auto* old = m_send->menu()) old->deleteLater();
  m_send->setMenu(menu);
}

std::string FollowUpSheet::text() const { return m_editor->toPlainText().toStdString(); }

void FollowUpSheet::save() {
  if (m_in.onSave) m_in.onSave(text());
}

// A pick in the menu both switches the button to that target and sends right away.
void FollowUpSheet::chooseTarget(const MailTarget& target) {
  m_target = target;
  updateSend();
  send(target);
}

void FollowUpSheet::send(const MailTarget& target) {
  save();
  // The sheet does not own targets, so the list has to outlive it.
  if (m_in.targets && m_in.transcriptID)
    (void)m_in.targets->openDraft(target, m_in.subject, text(), *m_in.transcriptID);
}

void FollowUpSheet::copy() {
  const std::string t = text();
  // A copyText callback replaces the clipboard entirely; the clipboard is used only when there is
  // none.
  if (m_in.copyText) m_in.copyText(t);
  else if (auto* clipboard = QGuiApplication::clipboard()) {
    clipboard->clear();
    clipboard->setText(qs(t));
  }
  save();
  // The flag and the label change together and go back together after 1.5 seconds. The sheet is
  // the timer's context, so one deleted before then gets no call.
  m_copied = true;
  m_copy->setText(qi18n("Copied"));
  // A second copy schedules a second reset; the first one already clears the label.
  QTimer::singleShot(1500, this, [this] {
    m_copied = false;
    m_copy->setText(qi18n("Copy"));
  });
}

void FollowUpSheet::paintEvent(QPaintEvent*) {
  const auto& theme = Theme::shared();
  QPainter p(this);
  p.fillRect(rect(), theme.color(Swatch::canvas));
  // The editor's field: the field background with a half-point hairline, 6 points round.
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath field;
  // The pen is 0.5 wide and centred on the path, so an inset of 0.25 keeps the whole line within
  // the editor's rectangle. The transparent editor is painted on top afterwards.
  field.addRoundedRect(QRectF(m_editor->geometry()).adjusted(0.25, 0.25, -0.25, -0.25), 6, 6);
  p.fillPath(field, theme.color(Swatch::raised));
  p.setPen(QPen(theme.color(Swatch::hairline), 0.5));
  p.drawPath(field);
}

}  // namespace dorvu::ui
