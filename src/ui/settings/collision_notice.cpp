#include "ui/settings/collision_notice.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QVBoxLayout>

#include "ui/kit/interface_text.h"
#include "ui/kit/tokens.h"
#include "ui/kit/widgets.h"

namespace dorvu::ui {

namespace {
constexpr int kNoticeWidth = 440;
}

DictationCollisionNotice::DictationCollisionNotice(const QString& keyName, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("app.dorvu.collision-notice"));
  setWindowTitle(qi18nc("Settings", "Hold %1 to talk", keyName));
  setFixedWidth(kNoticeWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(Space::xxl, Space::xxl, Space::xxl, Space::xxl);
  column->setSpacing(Space::xl);
  column->addWidget(new Label(qi18n("One thing before you use this"), Swatch::ink, Typeface::serif18, this));
  // TRANSLATORS: %1 is the key that stands in for Fn ("Right Ctrl").
  auto* body = new Label(qi18n("Dorvu's Hold %1 listens to %1 on its own. A program that also reacts to that key "
                               "alone, such as a push-to-talk or a desktop dictation tool, hears it too: give that "
                               "program another key so they don't compete.",
                               keyName),
                         Swatch::inkSecondary, Typeface::regular16, this);
  body->setObjectName(QStringLiteral("noticeBody"));
  body->setWordWrap(true);
  column->addWidget(body);
  auto* path = new Label(qi18n("The other program's settings \u2192 Shortcuts \u2192 another key"), Swatch::inkTertiary,
                         Typeface::caption11, this);
  path->setWordWrap(true);
  path->setContentsMargins(0, 0, 0, Space::xs);
  column->addWidget(path);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* gotIt = new KitButton(qi18n("Got it"), KitButton::Kind::Primary, false, this);
  gotIt->setObjectName(QStringLiteral("gotIt"));
  connect(gotIt, &QAbstractButton::clicked, this, &QDialog::accept);
  buttons->addWidget(gotIt);
  column->addLayout(buttons);
  auto& t = Theme::shared();
  setStyleSheet(QStringLiteral("QDialog { background: %1; }").arg(t.color(Swatch::raised).name()));
  // As tall as the wrapped texts need at the notice's width: a label guesses its height for a
  // width of its own choosing, a line or two short of a longer sentence.
  setFixedHeight(column->totalHeightForWidth(kNoticeWidth));
}

void DictationCollisionNotice::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

DictationCollisionNotice* DictationCollisionNotice::present(QWidget* parent, const QString& keyName) {
  auto* notice = new DictationCollisionNotice(keyName, parent);
  notice->setAttribute(Qt::WA_DeleteOnClose);
  notice->setWindowModality(Qt::WindowModal);
  // Tall enough for the wrapped text at the notice's width before the window is mapped.
  notice->adjustSize();
  notice->open();
  return notice;
}

}  // namespace dorvu::ui
