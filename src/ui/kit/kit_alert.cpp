#include "ui/kit/kit_alert.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QVBoxLayout>

#include "ui/kit/widgets.h"

namespace dorvu::ui {

KitAlert::KitAlert(const QString& symbol, const QString& title, const QString& text,
                   const std::vector<QString>& buttons, QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("kitAlert"));
  setWindowTitle(QStringLiteral("Dorvu"));
  setModal(true);
  setFixedWidth(420);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 16);
  column->setSpacing(16);
  auto* top = new QHBoxLayout;
  top->setSpacing(12);
  top->addWidget(new SymbolLabel(symbol.toStdString(), Swatch::highlight, 22, 28, this), 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(6);
  auto* heading = new Label(title, Swatch::ink, Typeface::medium15, this);
  heading->setObjectName(QStringLiteral("kitAlertTitle"));
  heading->setWordWrap(true);
  texts->addWidget(heading);
  if (!text.isEmpty()) {
    auto* body = new Label(text, Swatch::inkSecondary, Typeface::regular13, this);
    body->setObjectName(QStringLiteral("kitAlertText"));
    body->setWordWrap(true);
    body->setTextInteractionFlags(Qt::TextSelectableByMouse);
    texts->addWidget(body);
  }
  // Room the wrapped lines leave over goes below the text, not between the title and it.
  texts->addStretch(1);
  top->addLayout(texts, 1);
  column->addLayout(top);
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  row->addStretch(1);
  // Right to left as the desktop's dialogs place them: the default button at the far right.
  for (size_t i = buttons.size(); i-- > 0;) {
    auto* b = new KitButton(buttons[i], i == 0 ? KitButton::Kind::Primary : KitButton::Kind::Secondary, true, this);
    connect(b, &QAbstractButton::clicked, this, [this, i] {
      m_chosen = int(i);
      done(i == 0 ? QDialog::Accepted : QDialog::Rejected);
    });
    if (buttons[i] == QStringLiteral("Cancel") || buttons[i] == QStringLiteral("Not Now")) m_cancel = int(i);
    row->addWidget(b);
  }
  for (size_t i = 0; i < buttons.size(); ++i)
    m_buttons.push_back(static_cast<QAbstractButton*>(row->itemAt(int(buttons.size() - i))->widget()));
  if (!m_buttons.empty()) m_buttons.front()->setFocus(Qt::OtherFocusReason);
  column->addLayout(row);
  applyTheme();
}

void KitAlert::applyTheme() {
  QPalette p = palette();
  p.setColor(QPalette::Window, Theme::shared().color(Swatch::raised));
  setPalette(p);
  setAutoFillBackground(true);
}

void KitAlert::reject() {
  m_chosen = m_cancel;
  QDialog::reject();
}

void KitAlert::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !m_buttons.empty()) {
    // The button in focus answers; with none in focus the default one does.
    QWidget* focus = focusWidget();
    for (auto* b : m_buttons)
      if (b == focus) return b->click();
    return m_buttons.front()->click();
  }
  QDialog::keyPressEvent(event);
}

int KitAlert::ask(QWidget* parent, const QString& symbol, const QString& title, const QString& text,
                  const std::vector<QString>& buttons) {
  KitAlert alert(symbol, title, text, buttons, parent);
  alert.exec();
  return alert.chosen();
}

}  // namespace dorvu::ui
