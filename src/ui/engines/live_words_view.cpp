/*
 * Draws the live words and plays the animations that LiveWordsStrip asks for. showText() and
 * settleTentative() pass the strip's changes to apply(), which turns them into tweens; starting a
 * tween starts the timer, and tick() repaints until nothing runs. The tweens in m_words are keyed
 * by the same positions as the strip's slots, and painting takes the text from the slot and the
 * momentary place and opacity from the tweens. A withdrawn word has no slot any more, so it lives
 * on as a ghost until it has faded.
 */
#include "ui/engines/live_words_view.h"

#include <QFontMetricsF>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QTimer>

#include "ui/kit/motion.h"
#include "ui/kit/theme.h"

namespace dorvu::ui {

namespace {
using M = LiveWordsMeasures;
using Kind = LiveWordsStrip::Kind;

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Measuring and painting both take their font from here, so the slot widths fit the drawn glyphs.
QFont stripFont() { return Theme::shared().font(FontToken{M::kFontSize, FontWeight::Medium}); }

double lineHeightOf(const QFont& font) {
  QFontMetricsF m(font);
  return std::ceil(m.ascent() + m.descent() + m.leading());
}
}  // namespace

// A tween that is not running rests at `to`. Halfway through an OutCubic move from 0 to 40 the
// curve gives 0.875, so the value is 35.
double LiveWordsView::Tween::value(qint64 now) const {
  if (!running(now)) return to;
  const double t = std::clamp(static_cast<double>(now - start) / (seconds * 1000), 0.0, 1.0);
  return from + (to - from) * curve.valueForProgress(t);
}

LiveWordsView::LiveWordsView(QWidget* parent)
    : QWidget(parent),
      m_strip(
          [font = stripFont()](std::string_view text) {
            // The length is passed because a string_view need not end in a null. The lambda holds
            // its own copy of the font, since m_strip may not rely on m_font being built yet.
            return QFontMetricsF(font).horizontalAdvance(QString::fromUtf8(text.data(), static_cast<int>(text.size())));
          },
          lineHeightOf(stripFont())),
      m_font(stripFont()) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // The pill reads its own status out; the moving words would only repeat it.
  setAccessibleName({});
  m_clock.start();
  m_timer = new QTimer(this);
  // About 60 frames a second. The timer is not started here; animate() does that when there is
  // something to play.
  m_timer->setInterval(16);
  connect(m_timer, &QTimer::timeout, this, [this] { tick(); });
  m_stripX.set(0);
  m_ellipsis.set(0);
}

bool LiveWordsView::reducesMotion() const { return Theme::shared().reducesMotion(); }

bool LiveWordsView::increasesContrast() const { return Theme::shared().increasedContrast(); }

// Only records the size. The words are not laid out again until the next text is shown.
void LiveWordsView::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  m_strip.setViewSize(width(), height());
}

// Replaces whatever the tween was doing. The arguments are evaluated before the call, so a caller
// may pass the tween's own current value as `from`.
void LiveWordsView::animate(Tween& t, double from, double to, double seconds, bool linear) {
  t.from = from;
  t.to = to;
  t.start = now();
  t.seconds = seconds;
  t.curve = QEasingCurve(linear ? QEasingCurve::Linear : QEasingCurve::OutCubic);
  if (!m_timer->isActive()) m_timer->start();
}

void LiveWordsView::showText(const engines::LiveText& text) {
  m_strip.setViewSize(width(), height());
  // Read once, so the strip and apply() work out their alphas from the same contrast setting.
  const bool reduced = reducesMotion(), contrast = increasesContrast();
  apply(m_strip.show(text, reduced, contrast), contrast);
}

void LiveWordsView::settleTentative(double seconds) {
  const bool contrast = increasesContrast();
  apply(m_strip.settleTentative(seconds, contrast), contrast);
}

// Everything goes without a fade. The timer is left alone; its next tick finds nothing running and
// stops it.
void LiveWordsView::clear() {
  m_strip.clear();
  m_words.clear();
  m_ghosts.clear();
  m_stripX.set(0);
  m_ellipsis.set(0);
  update();
}

void LiveWordsView::apply(const LiveWordsStrip::Changes& changes, bool contrast) {
  const qint64 t = now();
  for (int position : changes.removedAtOnce) m_words.erase(position);
  // Has to come before the strip gets its new target: the ghost's x includes the strip's present
  // offset, so it fades where the word was last seen and does not scroll with the rest. Its alpha
  // is frozen too, and only the opacity runs down to 0.
  for (const auto& [position, slot] : changes.withdrawn) {
    auto it = m_words.find(position);
    if (it == m_words.end()) continue;
    Ghost g{qs(slot.text), it->second.x.value(t) + m_stripX.value(t), it->second.alpha.value(t), {}};
    animate(g.opacity, it->second.opacity.value(t), 0, M::kWithdraw);
    m_ghosts.push_back(g);
    m_words.erase(it);
  }
  for (const auto& [position, old] : changes.retexted) m_words[position].oldText = qs(old);

  // Values without an animation jump to where the strip put them; the animations below start
  // from the presented value, so a change during a running animation does not jump back.
  for (const auto& [position, slot] : m_strip.wordSlots()) {
    // Creates tweens only for a position not seen before; a known word keeps its running ones.
    auto [it, added] = m_words.try_emplace(position);
    Word& w = it->second;
    if (added) {
      w.opacity.set(0);
      w.alpha.set(liveWordAlpha(slot.tentative, contrast));
      w.rise.set(0);
      // At 1 the current text is drawn in full, with no old text beside it.
      w.textFade.set(1);
    }
    if (!w.x.running(t)) w.x.set(slot.x);
    else w.x.to = slot.x;
    if (!w.alpha.running(t)) w.alpha.set(liveWordAlpha(slot.tentative, contrast));
    if (!w.opacity.running(t)) w.opacity.set(slot.hidden ? 0 : (added ? 0 : 1));
  }
  double stripTo = m_strip.stripX();
  if (!m_stripX.running(t)) m_stripX.set(stripTo);
  else m_stripX.to = stripTo;

  for (const auto& a : changes.animations) {
    if (a.kind == Kind::Scroll) {
      animate(m_stripX, m_stripX.value(t), a.to, a.duration);
      continue;
    }
    if (a.kind == Kind::Ellipsis) {
      // Starting from the present value lets an ellipsis that is called back halfway through its
      // fade turn round without a jump.
      animate(m_ellipsis, m_ellipsis.value(t), a.to, a.duration);
      continue;
    }
    auto it = m_words.find(a.position);
    // Withdraw entries end here, as their words have already become ghosts above.
    if (it == m_words.end()) continue;
    Word& w = it->second;
    switch (a.kind) {
      // Shares the opacity tween with HideOrShow. The strip lists FadeIn first, so for a new word
      // that is hidden in the same change the later entry wins and the word ends at 0.
      case Kind::FadeIn: animate(w.opacity, 0, 1, a.duration); break;
      case Kind::Rise: animate(w.rise, a.from, 0, a.duration); break;
      case Kind::Move: animate(w.x, w.x.value(t), a.to, a.duration); break;
      // Linear, so the old text fades at the same even rate as the new one appears.
      case Kind::TextFade: animate(w.textFade, 0, 1, a.duration, true); break;
      case Kind::Colour: animate(w.alpha, w.alpha.value(t), a.to, a.duration); break;
      case Kind::HideOrShow: animate(w.opacity, w.opacity.value(t), a.to, a.duration); break;
      default: break;
    }
  }
  // Without animations, hidden words and the ellipsis change at once.
  for (const auto& [position, slot] : m_strip.wordSlots()) {
    Word& w = m_words[position];
    const double target = slot.hidden ? 0 : 1;
    if (!w.opacity.running(t) && w.opacity.to != target) w.opacity.set(target);
  }
  // With reduced motion the strip sends no ellipsis animation, and this line alone switches it.
  if (!m_ellipsis.running(t)) m_ellipsis.set(m_strip.ellipsisShown() ? 1 : 0);
  m_ellipsisAlpha = liveWordAlpha(true, contrast);
  update();
}

// Cuts the durations to zero but keeps each `to`, the value a tween gives once it no longer runs.
// Ghosts are dropped, as they would end invisible. Stopping the timer is left to tick().
void LiveWordsView::finishAnimations() {
  auto end = [](Tween& t) { t.seconds = 0; };
  for (auto& [p, w] : m_words) {
    end(w.x), end(w.rise), end(w.opacity), end(w.alpha), end(w.textFade);
  }
  m_ghosts.clear();
  end(m_stripX);
  end(m_ellipsis);
  update();
}

// Finished ghosts are removed first, so any that remain are still fading and keep the timer going.
// The update after a stop paints the final state.
void LiveWordsView::tick() {
  const qint64 t = now();
  std::erase_if(m_ghosts, [t](const Ghost& g) { return !g.opacity.running(t); });
  bool running = !m_ghosts.empty() || m_stripX.running(t) || m_ellipsis.running(t);
  for (const auto& [p, w] : m_words)
    running = running || w.x.running(t) || w.rise.running(t) || w.opacity.running(t) || w.alpha.running(t) ||
              w.textFade.running(t);
  if (!running) m_timer->stop();
  update();
}

void LiveWordsView::paintEvent(QPaintEvent*) {
  const qint64 t = now();
  const double dpr = devicePixelRatioF();
  const double y = m_strip.wordY();
  const double lineHeight = m_strip.lineHeight();

  // The words are drawn on their own layer so that the left edge can fade them out.
  QImage layer(size() * dpr, QImage::Format_ARGB32_Premultiplied);
  // The image is sized in device pixels, and the ratio lets it be painted in the widget's units:
  // 300 by 32 at ratio 2 is an image of 600 by 64.
  layer.setDevicePixelRatio(dpr);
  layer.fill(Qt::transparent);
  {
    QPainter p(&layer);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(m_font);
    const double strip = m_stripX.value(t);
    auto draw = [&](const QString& text, double x, double dy, double alpha) {
      if (alpha <= 0) return;
      QColor c(Qt::white);
      c.setAlphaF(std::clamp(alpha, 0.0, 1.0));
      p.setPen(c);
      p.drawText(QRectF(x, y + dy, 1000, lineHeight), Qt::AlignLeft | Qt::AlignVCenter, text);
    };
    // A ghost's x already holds the strip offset, so none is added here.
    for (const auto& g : m_ghosts) draw(g.text, g.x, 0, g.alpha * g.opacity.value(t));
    // Walks the slots rather than m_words, so the text drawn is the strip's current one. Hidden
    // words have opacity 0 once faded, and draw() skips them.
    for (const auto& [position, slot] : m_strip.wordSlots()) {
      const auto it = m_words.find(position);
      if (it == m_words.end()) continue;
      const Word& w = it->second;
      const double x = w.x.value(t) + strip, dy = w.rise.value(t);
      const double alpha = w.alpha.value(t) * w.opacity.value(t);
      const double fade = w.textFade.value(t);
      // At a fade of 0.25 the old text has three quarters of the word's alpha and the new text one
      // quarter. Once the fade reaches 1 the old text is no longer drawn, though it stays stored.
      if (fade < 1 && !w.oldText.isEmpty()) draw(w.oldText, x, dy, alpha * (1 - fade));
      draw(qs(slot.text), x, dy, alpha * fade);
    }
    // DestinationIn keeps the words already drawn and multiplies them by the mask's alpha, so the
    // gradient's black serves only as opacity.
    p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    QLinearGradient mask(0, 0, width(), 0);
    mask.setColorAt(0, Qt::transparent);
    // At width 240 the fade ends at 0.1. The limits avoid a division by zero and keep the stop
    // within 1 for a view narrower than the fade zone.
    mask.setColorAt(std::min(1.0, M::kFadeZone / std::max(1, width())), Qt::black);
    mask.setColorAt(1, Qt::black);
    p.fillRect(rect(), mask);
  }
  QPainter painter(this);
  painter.drawImage(QPointF(0, 0), layer);
  // Painted on the widget after the layer, so the left-edge mask does not dim the ellipsis, which
  // may stand inside the fade zone.
  if (const double e = m_ellipsis.value(t); e > 0) {
    QColor c(Qt::white);
    c.setAlphaF(std::clamp(m_ellipsisAlpha * e, 0.0, 1.0));
    painter.setPen(c);
    painter.setFont(m_font);
    const auto [x, w] = m_strip.ellipsisFrame();
    painter.drawText(QRectF(x, y, w + 4, lineHeight), Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8("\u2026"));
  }
}

}  // namespace dorvu::ui
