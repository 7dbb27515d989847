/*
 * Asks for a meeting's name in a small sheet and hands the trimmed answer to a callback. The
 * button and the Return key meet in one method that ignores a blank name, and each edit of the
 * field updates whether the button can be pressed. Cancel and Escape meet in the other callback.
 * The last function wraps the sheet in a modal dialog, whose callbacks store the name and end the
 * dialog's event loop.
 */
#include "ui/detail/calendar_name_prompt.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/unicode_text.h"
#include "ui/kit/widgets.h"
#include "ui/kit/interface_text.h"

namespace dorvu::ui::detail {

namespace {

// The colours are written into the string as fixed values, so a theme change needs a new string;
// applyTheme sets it.
QString fieldStyle() {
  auto& theme = Theme::shared();
  return QStringLiteral(
             "QLineEdit { background: %1; color: %2; border: 1px solid %3; border-radius: 6px;"
             " padding: 4px 6px; }")
      .arg(theme.color(Swatch::raised).name(), theme.color(Swatch::ink).name(), theme.color(Swatch::hairline).name());
}

}  // namespace

CalendarNamePrompt::CalendarNamePrompt(std::function<void(const std::string& name)> onAdd,
                                       std::function<void()> onCancel, QWidget* parent)
    : QWidget(parent), m_onAdd(std::move(onAdd)), m_onCancel(std::move(onCancel)) {
  setObjectName(QStringLiteral("calendarNamePrompt"));
  setFixedWidth(kWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(16);
  column->addWidget(new Label(qi18n("What was the meeting about?"), Swatch::ink, Typeface::medium16, this));
  auto* explanation =
      new Label(qi18n("The name goes into Calendar and makes the meeting easy to find again, there and in Dorvu."),
                Swatch::inkSecondary, Typeface::regular13, this);
  explanation->setWordWrap(true);
  column->addWidget(explanation);
  m_field = new QLineEdit(this);
  m_field->setPlaceholderText(qi18n("Meeting name"));
  m_field->setAccessibleName(qi18n("Meeting name"));
  m_field->setFont(Theme::shared().font(Typeface::regular13));
  m_field->setStyleSheet(fieldStyle());
  connect(m_field, &QLineEdit::textChanged, this, [this] { refresh(); });
  connect(m_field, &QLineEdit::returnPressed, this, [this] { add(); });
  column->addWidget(m_field);
  // Made without a parent; addLayout below hands it to the column.
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  buttons->addStretch(1);
  auto* cancel = new KitButton(qi18n("Cancel"), KitButton::Kind::Secondary, false, this);
  connect(cancel, &QAbstractButton::clicked, this, [this] {
    if (m_onCancel) m_onCancel();
  });
  buttons->addWidget(cancel);
  auto* addButton = new KitButton(qi18n("Add to Calendar"), KitButton::Kind::Primary, false, this);
  connect(addButton, &QAbstractButton::clicked, this, [this] { add(); });
  buttons->addWidget(addButton);
  column->addLayout(buttons);
  m_add = addButton;
  m_cancel = cancel;
  // Comes after m_add is set, since refresh uses that pointer. The field is empty here, so the
  // button starts disabled.
  refresh();
}

std::string CalendarNamePrompt::trimmedName() const { return unicode::trimWhitespace(m_field->text().toStdString()); }

void CalendarNamePrompt::add() {
  const std::string name = trimmedName();
  // Return in the field does not pass through the button, so its disabled state alone would not
  // stop a blank name.
  if (name.empty() || !m_onAdd) return;
  m_onAdd(name);
}

void CalendarNamePrompt::refresh() { m_add->setEnabled(!trimmedName().empty()); }

void CalendarNamePrompt::applyTheme() {
  m_field->setStyleSheet(fieldStyle());
  update();
}

// The colour is read at each paint, so after a theme change a repaint is enough for the
// background.
void CalendarNamePrompt::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Theme::shared().color(Swatch::canvas));
}

void CalendarNamePrompt::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    // The key ends here and does not travel on to the dialog around the sheet, so closing is left
    // to the callback.
    if (m_onCancel) m_onCancel();
    return;
  }
  // The field answers Return itself and lets the key through: it must not add a second time.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !m_field->hasFocus()) {
    add();
    return;
  }
  QWidget::keyPressEvent(event);
}

void CalendarNamePrompt::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The field takes the keyboard as the sheet opens.
  m_field->setFocus(Qt::OtherFocusReason);
}

// Blocks until the dialog closes, which is why the callbacks may hold references to locals.
// Closing the window in any way other than adding a name leaves `chosen` empty.
std::optional<std::string> askCalendarName(QWidget* parent) {
  QDialog dialog(parent ? parent->window() : nullptr);
  dialog.setWindowTitle(qi18n("Add to Calendar"));
  std::optional<std::string> chosen;
  // Owned by the dialog, which deletes it when this function returns.
  auto* prompt = new CalendarNamePrompt(
      [&dialog, &chosen](const std::string& name) {
        // Stored before accept, so the name is in place when exec returns.
        chosen = name;
        dialog.accept();
      },
      [&dialog] { dialog.reject(); }, &dialog);
  auto* layout = new QVBoxLayout(&dialog);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(prompt);
  dialog.setFixedWidth(CalendarNamePrompt::kWidth);
  dialog.exec();
  return chosen;
}

}  // namespace dorvu::ui::detail
