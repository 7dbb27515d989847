#include "ui/welcome/try_field.h"

#include <QEvent>
#include <QPointer>
#include <QTimer>

#include "ui/kit/interface_text.h"
#include "ui/kit/theme.h"
#include "ui/welcome/try_step_texts.h"

namespace dorvu::ui {

TryField::TryField(QWidget* parent) : QPlainTextEdit(parent) {
  setObjectName(QStringLiteral("tryField"));
  setAccessibleName(qi18nc("Welcome guide", "Try it here"));
  setPlaceholderText(qi18n(TryStepTexts::placeholder));
  setFrameShape(QFrame::NoFrame);
  setFont(Theme::shared().font(FontToken{15, FontWeight::Regular}));
  setUndoRedoEnabled(true);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // The text stands 6 points in from the sides and 8 from the top and bottom: the document's
  // margin is the same on every side, the field's padding adds the rest above and below.
  document()->setDocumentMargin(kTextInsetWidth);
  viewport()->setAutoFillBackground(false);
  setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; color: %1; padding: %2px 0px; }")
                    .arg(Theme::shared().color(Swatch::ink).name())
                    .arg(kTextInsetHeight - kTextInsetWidth));
  QPalette p = palette();
  p.setColor(QPalette::PlaceholderText, Theme::shared().color(Swatch::inkTertiary));
  setPalette(p);
}

void TryField::showText(const QString& text) {
  if (toPlainText() != text) setPlainText(text);
}

void TryField::takeFocus() {
  if (!window()) return;
  if (window()->focusWidget() != this || !hasFocus()) setFocus(Qt::OtherFocusReason);
}

void TryField::showEvent(QShowEvent* e) {
  QPlainTextEdit::showEvent(e);
  if (QWidget* w = window(); w != m_watched) {
    if (m_watched) m_watched->removeEventFilter(this);
    m_watched = w;
    if (w) w->installEventFilter(this);
  }
  QPointer<TryField> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self) self->takeFocus();
  });
}

bool TryField::eventFilter(QObject* watched, QEvent* event) {
  // Back from another application: the focus comes back here.
  if (watched == m_watched && event->type() == QEvent::WindowActivate) takeFocus();
  return QPlainTextEdit::eventFilter(watched, event);
}

}  // namespace dorvu::ui
