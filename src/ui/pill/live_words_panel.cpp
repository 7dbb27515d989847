/*
 * Positions, fills and times out a click-through strip whose words are drawn by a child view.
 * showText() and hideText() both bump one counter, and settleAndHide() compares it when its timer
 * fires, which is how a delayed hide gives way to newer text. The pill's geometry is read only in
 * place(), so a pill that moves needs another call to it.
 */
#include "ui/pill/live_words_panel.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTimer>

#include "ui/engines/live_words_view.h"
#include "ui/kit/interface_text.h"
#include "ui/kit/theme.h"

namespace dorvu::ui {

namespace {
constexpr int kInsetX = 12;
}

LiveWordsPanel::LiveWordsPanel(QWidget* pill)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                           Qt::NoDropShadowWindowHint | Qt::WindowTransparentForInput),
      m_pill(pill),
      m_view(new LiveWordsView(this)) {
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_X11DoNotAcceptFocus);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  setObjectName(QStringLiteral("liveWords"));
  setWindowTitle(qi18nc("Window title of the live words under the pill", "Dorvu live words"));
  resize(kWidth, kHeight);
  m_view->setGeometry(kInsetX, (kHeight - 18) / 2, kWidth - 2 * kInsetX, 18);
}

void LiveWordsPanel::place() {
  if (!m_pill) return;
  const QRect p = m_pill->geometry();
  // QRect::center() rounds down: a pill 190 wide at x 0 has its centre at 94, and the added 1
  // gives the true middle, 95.
  const int x = p.center().x() + 1 - width() / 2;
  int y = p.top() - kGap - height();
  QScreen* screen = QGuiApplication::screenAt(p.center());
  if (screen && y < screen->geometry().top()) y = p.bottom() + 1 + kGap;
  move(x, y);
}

void LiveWordsPanel::showText(const engines::LiveText& text) {
  // The strip opens with the first words; the empty texts before them leave it closed.
  if (!isVisible() && engines::splitWords(text.stable).empty() && engines::splitWords(text.tentative).empty()) return;
  place();
  if (!isVisible()) {
    show();
    prepareFloatingWindow(this, kHeight / 2.0);
  }
  ++m_shown;
  m_view->showText(text);
}

void LiveWordsPanel::hideText() {
  ++m_shown;
  m_view->clear();
  hide();
}

void LiveWordsPanel::settleAndHide(double seconds) {
  if (!isVisible()) return hideText();
  m_view->settleTentative(seconds);
  // The count is taken by value now; any showText() or hideText() before the timeout makes the two
  // differ. With this as the timer's context, the callback is dropped if the panel is destroyed
  // first.
  const int shown = m_shown;
  QTimer::singleShot(static_cast<int>(seconds * 1000), this, [this, shown] {
    if (m_shown == shown) hideText();
  });
}

void LiveWordsPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath capsule;
  const QRectF r = rect();
  capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
  painter.fillPath(capsule, QColor::fromRgbF(0.1f, 0.09f, 0.09f, 0.88f));  // the capsule's own
}

}  // namespace dorvu::ui
