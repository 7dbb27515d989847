#include "ui/kit/kit_alert.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QVBoxLayout>

#include "ui/kit/interface_text.h"
#include "ui/kit/widgets.h"

namespace dorvu::ui {

namespace {
// A button that answers as Escape does: by its English title, or by the catalogue's, which says
// each of these words one way wherever it stands.
bool isCancelTitle(const QString& title) {
  return title == QStringLiteral("Cancel") || title == QStringLiteral("Not Now") ||
         title == qi18nc("Alert button", "Cancel") || title == qi18nc("Alert button", "Not Now");
}
}  // namespace

KitAlert::ButtonLayout KitAlert::buttonLayout(const std::vector<QAbstractButton*>& buttons, int room, int spacing) {
  int widest = 0, side = 0;
  for (size_t i = 0; i < buttons.size(); ++i) {
    const int w = buttons[i]->sizeHint().width();
    widest = std::max(widest, w);
    side += w + (i ? spacing : 0);
  }
  if (side <= room) return {false, room};
  return {true, std::max(room, widest)};
}

KitAlert::KitAlert(const QString& symbol, const QString& title, const QString& text, const std::vector<QString>& given,
                   QWidget* parent)
    : QDialog(parent) {
  const std::vector<QString> buttons = given.empty() ? std::vector<QString>{qi18nc("Alert button", "OK")} : given;
  setObjectName(QStringLiteral("kitAlert"));
  setWindowTitle(QStringLiteral("Dorvu"));
  setModal(true);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kMargin, 20, kMargin, 16);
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
  for (size_t i = 0; i < buttons.size(); ++i) {
    auto* b = new KitButton(buttons[i], i == 0 ? KitButton::Kind::Primary : KitButton::Kind::Secondary, true, this);
    connect(b, &QAbstractButton::clicked, this, [this, i] {
      m_chosen = int(i);
      done(i == 0 ? QDialog::Accepted : QDialog::Rejected);
    });
    if (isCancelTitle(buttons[i])) m_cancel = int(i);
    m_buttons.push_back(b);
  }
  // A button's title is never cut: buttons that do not fit side by side stand one above the
  // other, the default on top, each the width of the alert; one wider than the alert widens it.
  const auto layout = buttonLayout(m_buttons, kWidth - kMargin * 2, kSpacing);
  setFixedWidth(layout.width + kMargin * 2);
  if (layout.stacked) {
    auto* stack = new QVBoxLayout;
    stack->setSpacing(kSpacing);
    for (auto* b : m_buttons) {
      b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
      stack->addWidget(b);
    }
    column->addLayout(stack);
  } else {
    auto* row = new QHBoxLayout;
    row->setSpacing(kSpacing);
    row->addStretch(1);
    // Right to left as the desktop's dialogs place them: the default button at the far right.
    for (size_t i = m_buttons.size(); i-- > 0;) row->addWidget(m_buttons[i]);
    column->addLayout(row);
  }
  if (!m_buttons.empty()) m_buttons.front()->setFocus(Qt::OtherFocusReason);
  // The wrapped text at the alert's own width decides its height: measured at a guessed width, a
  // gap opened between the text and the buttons.
  if (column->hasHeightForWidth()) setFixedHeight(column->totalHeightForWidth(width()));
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
