/*
 * Computes and paints an animated mark from a clock and two voice levels. Levels arrive through
 * the locked MarkLevels, are smoothed by MarkEnvelope, become a MarkInput in
 * MarkView::nextInput(), and markFrame() turns that into dots and a tile in units of the mark's
 * width, which drawMark() scales to pixels. markFrame() depends on its input alone, so equal
 * inputs give equal frames. Two clocks are in play: level ages and the hold deadline use the
 * monotonic uptime(), while frames run on the view's own clock.
 */
#include "ui/pill/mark.h"

#include <QDateTime>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "ui/kit/theme.h"

namespace dorvu::ui {

namespace {

struct Ring {
  int n;
  // r is a fraction of the mark's width, lag is in seconds, and spin is in radians per second, its
  // sign giving the direction. floor is the opacity a dot keeps in silence.
  double r, lag, weight, spin, floor;
};
constexpr std::array<Ring, 3> kRings{
    {{48, 0.27, 0, 1.0, 0.06, 0.5}, {64, 0.36, 0.1, 0.8, -0.04, 0.38}, {80, 0.45, 0.2, 0.5, 0.028, 0.26}}};

struct Palette {
  const char *neutral, *warm, *cool;
};
constexpr Palette kLight{"#8C8379", "#A65D45", "#5B7B94"};
constexpr Palette kDark{"#A39A90", "#C28167", "#7BA3C4"};

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// Reads two digits starting at `at`. One bad digit voids the pair, so "4G" gives 0 rather than 4.
int hexGroup(std::string_view s, size_t at) {
  if (s.size() < at + 2) return 0;
  int value = 0;
  for (size_t i = at; i < at + 2; ++i) {
    char c = s[i];
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (d < 0) return 0;
    value = value * 16 + d;
  }
  return value;
}

}  // namespace

std::array<int, 3> hexComponents(std::string_view color) {
  return {hexGroup(color, 1), hexGroup(color, 3), hexGroup(color, 5)};
}

std::string blendMarkColor(std::string_view a, std::string_view b, double k) {
  auto ca = hexComponents(a), cb = hexComponents(b);
  char out[8];
  int v[3];
  // Adding 0.5 before floor rounds to the nearest value. From 140 to 255 at k 0.5 the sum is 197.5
  // + 0.5, so the channel becomes 198, written c6.
  for (int i = 0; i < 3; ++i) v[i] = static_cast<int>(std::floor(k * (cb[i] - ca[i]) + ca[i] + 0.5));
  // The masks hold each channel to two digits, so the text with its "#" and terminator exactly
  // fills the 8 characters.
  std::snprintf(out, sizeof out, "#%02x%02x%02x", v[0] & 0xFF, v[1] & 0xFF, v[2] & 0xFF);
  return out;
}

// For each ring, picks a colour and a loudness e from the state, then places its dots twice, on
// the circle and on a horizontal row at the notch, and blends the two places by fold. Fold 0 is
// the full ring mark; fold 1 is the row alone, with the tile fully transparent.
MarkFrame markFrame(const MarkInput& in) {
  const double pi = std::numbers::pi;
  double F = clamp01(in.fold), Y = clamp01(in.you);
  double O = in.state == MarkState::Meeting ? clamp01(in.others) : 0;
  double M = std::max(Y, O);
  // The fold's effects are staggered: whitening runs from fold 0.5 to 1 and the change of dot size
  // from 0.8 to 1. At fold 0.9, whiten is 0.8 and shrink 0.5.
  double shrink = clamp01((F - 0.8) / 0.2), whiten = clamp01((F - 0.5) * 2);
  const Palette& pal = in.theme == MarkTheme::Dark ? kDark : kLight;
  std::string accent = in.accent.value_or(pal.cool);
  MarkFrame frame;
  // 192 is the sum of the ring counts, 48 + 64 + 80; keep it in step with kRings.
  frame.dots.reserve(192);
  for (int i = 0; i < 3; ++i) {
    const Ring& ring = kRings[static_cast<size_t>(i)];
    std::string c;
    double e = 0;
    switch (in.state) {
      case MarkState::Rest:
        c = pal.neutral;
        e = 0;
        break;
      case MarkState::Dictation:
        c = accent;
        e = Y;
        break;
      case MarkState::Meeting:
        if (i == 0) {
          c = pal.cool;
          e = Y;
        } else if (i == 1) {
          c = pal.warm;
          e = O;
        } else {
          // The outer ring takes the louder side's colour outright, with no mixing; a tie goes to
          // cool.
          c = blendMarkColor(pal.cool, pal.warm, Y < O ? 1 : 0);
          e = 0.8 * M;
        }
        break;
    }
    double E = ring.weight * e;
    // Outer rings read the clock slightly late, so a ripple appears to travel outwards.
    double tl = in.t - ring.lag;
    double breath =
        in.state == MarkState::Rest ? ring.weight * 0.045 * (0.5 + 0.5 * std::sin(1.4 * in.t - 0.7 * i)) : 0;
    // Opacity climbs from the ring's floor and is full once E reaches about 0.59. For the inner
    // ring at E 0.3 it is 0.5 + 0.5 * 0.51 = 0.755.
    double A = ring.floor + (1 - ring.floor) * clamp01(1.7 * E);
    double q = clamp01(in.theme == MarkTheme::Dark ? A * 1.35 : A);
    std::string whitened = F > 0.5 ? blendMarkColor(c, "#FFFFFF", whiten) : c;
    for (int j = 0; j < ring.n; ++j) {
      // Subtracting pi / 2 puts dot 0 at the top at t 0. The ripple below uses whole multiples of
      // G, so the wave meets itself without a seam after a full turn.
      double G = in.t * ring.spin + 2 * pi * j / ring.n - pi / 2;
      double ripple =
          0.55 * std::sin(1.7 * tl + 3 * G + i) + 0.3 * std::sin(5 * G - 2.6 * tl) + 0.15 * std::sin(4.1 * tl + 8 * G);
      double flicker = 0.75 + 0.25 * std::sin(9 * tl + 1.3 * j);
      double s = E * flicker < 1 ? 0.011 + 0.024 * std::max(E * flicker, 0.0) : 0.035;
      // The ripple's weights add up to 1, so it stays within -1 and 1 and the bracket within 0.1
      // and 1. Voices therefore only push dots outwards, never inside the ring's own radius.
      double R = ring.r + 0.16 * (breath + flicker * E * (0.55 + 0.45 * ripple));
      double x0 = 0.5 + R * std::cos(G), y0 = 0.5 + R * std::sin(G);
      double w0 = (1 - 0.1 * i) * s;
      double xN = in.notch.cx + (1 - 0.03 * i) * in.notch.w * 0.46 * std::cos(G);
      double hN = 0.012 + 0.07 * E * (0.5 + 0.5 * std::abs(std::sin(6 * tl + 0.7 * j)));
      double w = w0 + shrink * (0.006 - w0);
      double h = w + shrink * (hN - w);
      frame.dots.push_back({x0 + F * (xN - x0), y0 + F * (in.notch.cy - y0), w, h, whitened, q + F * (0.9 - q)});
    }
  }
  frame.tile.size = 0.3 * (1 - 0.6 * F);
  frame.tile.scale = in.state == MarkState::Rest ? 1 + 0.012 * std::sin(1.4 * in.t) : 1 + 0.05 * M;
  frame.tile.opacity = 1 - F;
  return frame;
}

void drawMark(QPainter& painter, const MarkFrame& frame, bool dark, double W) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  // Small marks get a minimum dot size in pixels: at width 64 a silent dot would be 0.011 * 64 =
  // 0.7 wide, and is drawn 1.5 wide instead.
  double m = W < 200 ? 1.5 : 0;
  for (const auto& dot : frame.dots) {
    double w = std::max(dot.w * W, m), h = std::max(dot.h * W, m);
    QPainterPath path;
    double r = std::min(w, h) / 2;
    path.addRoundedRect(QRectF(dot.x * W - w / 2, dot.y * W - h / 2, w, h), r, r);
    QColor c = Theme::qcolor(colorFromHex(dot.color), dot.opacity);
    painter.fillPath(path, c);
  }
  double e = frame.tile.scale * frame.tile.size * W;
  QRectF square((W - e) / 2, (W - e) / 2, e, e);
  painter.setOpacity(frame.tile.opacity);
  QPainterPath tile;
  tile.addRoundedRect(square, 0.23 * e, 0.23 * e);
  if (dark) {
    painter.fillPath(tile, Theme::qcolor(colorFromHex("1E1E1C")));
    QPainterPath edge;
    // The one-unit stroke is centred on its path, so the half-unit inset keeps it inside the tile.
    edge.addRoundedRect(square.adjusted(0.5, 0.5, -0.5, -0.5), 0.23 * e, 0.23 * e);
    painter.strokePath(edge, QPen(Theme::qcolor(colorFromHex("3A3A38")), 1));
  } else {
    // A soft shadow below the tile, then the tile.
    for (int k = 4; k >= 1; --k) {
      // Four faint layers, widest first, overlap most near the tile, which makes the shadow fade
      // towards its rim.
      QPainterPath shadow;
      double spread = 0.035 * W * k / 4;
      shadow.addRoundedRect(square.translated(0, 0.025 * W).adjusted(-spread, -spread, spread, spread),
                            0.23 * e + spread, 0.23 * e + spread);
      painter.fillPath(shadow, QColor(17, 17, 17, static_cast<int>(0.2 * 255 / 4)));
    }
    painter.fillPath(tile, Theme::qcolor(colorFromHex("151515")));
  }
  QFont font = Theme::shared().font(FontToken{0.62 * e, FontWeight::Bold, FontDesign::Serif});
  // QFont needs a pixel size above 0, so a tiny tile still asks for 1.
  font.setPixelSize(std::max(1, static_cast<int>(0.62 * e + 0.5)));
  painter.setFont(font);
  painter.setPen(Qt::white);
  QRectF letter(W / 2 - e / 2, W / 2 - 0.05 * e - e / 2, e, e);
  painter.drawText(letter, Qt::AlignCenter, QString::fromUtf8("ð"));
  painter.restore();
}

MarkLevels& MarkLevels::shared() {
  static MarkLevels levels;
  return levels;
}

double MarkLevels::uptime() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void MarkLevels::setYou(float level) { setYou(level, uptime()); }

void MarkLevels::setYou(float level, double at) {
  std::lock_guard lock(m_lock);
  m_you = level;
  m_youAt = at;
}

MarkVoices MarkLevels::voices(double at) const {
  std::lock_guard lock(m_lock);
  // A level older than a quarter second counts as silence, so a writer that stops without sending
  // 0 cannot leave the mark lit. The initial stamps of -1e300 read as stale from the start.
  return {at - m_youAt <= 0.25 ? m_you : 0, at - m_othersAt <= 0.25 ? m_others : 0};
}

MarkVoices MarkLevels::current() const { return voices(uptime()); }

double MarkLevels::youAt() const {
  std::lock_guard lock(m_lock);
  return m_youAt;
}

bool MarkLevels::youIsFresh(double at) const {
  std::lock_guard lock(m_lock);
  return at - m_youAt <= 0.25;
}

// Scales the smoothing to the time elapsed, so the result does not hang on the frame rate. The
// first call, or a clock that stands still or goes back, gives 0 frames and leaves the levels as
// they are.
MarkVoices MarkEnvelope::step(MarkVoices target, double now) {
  double frames = 0;
  if (last) {
    double d = now - *last;
    frames = d <= 0 ? 0 : std::min(d, 0.25) * 30;
  }
  last = now;
  // One thirtieth of a second gives an attack of 0.6: a level at 0 with target 1 goes to 0.6, then
  // 0.84. A release from 1 goes to 0.86.
  double attack = 1 - std::pow(0.4, frames), release = std::pow(0.86, frames);
  auto follow = [&](double x, double& v) { v = x > v ? v + (x - v) * attack : v * release; };
  follow(target.you, voices.you);
  follow(target.others, voices.others);
  return voices;
}

double MarkEnvelope::advanceClock(double now) {
  double dt = 0;
  // The clock keeps its own timestamp because step() is skipped for levels that come already
  // enveloped.
  if (clockLast) {
    dt = now - *clockLast;
    if (dt <= 0) dt = 0;
    if (dt > 0.25) dt = 0.25;
  }
  clock += dt;
  clockLast = now;
  return clock;
}

MarkView::MarkView(Options options, QWidget* parent) : QWidget(parent), m_options(std::move(options)) {
  setFixedSize(m_options.size, m_options.size);
  setAttribute(Qt::WA_TranslucentBackground);
  m_frames = new QTimer(this);
  m_frames->setInterval(33);
  connect(m_frames, &QTimer::timeout, this, [this] { update(); });
  m_holdCheck = new QTimer(this);
  m_holdCheck->setInterval(250);
  connect(m_holdCheck, &QTimer::timeout, this, [this] { holdStillCheck(); });
}

void MarkView::setState(MarkState state) {
  m_options.state = state;
  update();
}

void MarkView::setStill(std::optional<MarkStill> still) {
  if (still == m_options.still) return;
  m_options.still = still;
  holdStillCheck();
  update();
}

bool MarkView::animating() const { return m_frames->isActive(); }

void MarkView::showEvent(QShowEvent*) {
  m_visible = true;
  if (m_options.holdsStillAtRest) {
    // 2 * pi / 1.4 is about 4.5 s, one full breath at the rest animation's rate, so a shown mark
    // breathes once before it may hold still.
    m_deadline = MarkLevels::uptime() + 2 * std::numbers::pi / 1.4;
    m_holdCheck->start();
  }
  holdStillCheck();
}

void MarkView::hideEvent(QHideEvent*) {
  m_visible = false;
  m_frames->stop();
  m_holdCheck->stop();
}

// Decides whether the frame timer should run. m_holdCheck keeps calling this while the frames are
// stopped, which is how a held mark notices a new voice and starts again.
void MarkView::holdStillCheck() {
  double now = MarkLevels::uptime();
  if (m_options.holdsStillAtRest) {
    // Each fresh report moves the deadline, so motion lasts about 2 s beyond the last one.
    if (MarkLevels::shared().youIsFresh(now)) m_deadline = now + 2;
    m_moving = now < m_deadline;
  }
  bool live =
      !m_options.still && !Theme::shared().reducesMotion() && m_visible && (!m_options.holdsStillAtRest || m_moving);
  if (live && !m_frames->isActive()) m_frames->start();
  if (!live && m_frames->isActive()) m_frames->stop();
}

// Advances the envelope and the clock when animating, so a call is not a mere read. A still or
// reduced motion returns before either is touched.
MarkInput MarkView::nextInput(double now) {
  MarkInput in;
  in.theme = Theme::shared().isDark() ? MarkTheme::Dark : MarkTheme::Light;
  in.accent = m_options.accent;
  if (m_options.still) {
    in.t = m_options.still->t;
    in.you = m_options.still->voices.you;
    in.others = m_options.still->voices.others;
    in.state = m_options.wakesOnDictation && in.you > 0.02 ? MarkState::Dictation : m_options.state;
    return in;
  }
  if (Theme::shared().reducesMotion()) return in;  // the rest look at clock 0
  MarkVoices target = m_options.levels ? m_options.levels() : MarkVoices{};
  MarkVoices v = m_options.enveloped ? target : m_envelope.step(target, now);
  in.you = v.you;
  in.others = v.others;
  in.state = m_options.state;
  // Freshness is asked on uptime(), not `now`, because levels are stamped on that clock. A fresh
  // report wakes the mark even at level 0.
  if (m_options.wakesOnDictation && (MarkLevels::shared().youIsFresh(MarkLevels::uptime()) || v.you > 0.02))
    in.state = MarkState::Dictation;
  in.t = m_envelope.advanceClock(now);
  return in;
}

void MarkView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const double now = m_options.now ? m_options.now() : QDateTime::currentMSecsSinceEpoch() / 1000.0;
  // A paused timeline draws again at the moment it stopped: a repaint (an expose, a state change)
  // neither runs its clock nor moves its levels on.
  if (m_frames->isActive() || !m_lastTick) m_lastTick = now;
  // Passing the same moment again yields zero elapsed time in both step() and advanceClock().
  MarkInput in = nextInput(*m_lastTick);
  drawMark(painter, markFrame(in), in.theme == MarkTheme::Dark, width());
}

}  // namespace dorvu::ui
