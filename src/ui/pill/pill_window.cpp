#include "ui/pill/pill_window.h"

#include "ui/pill/pill_chip.h"

#include "ui/pill/live_words_panel.h"

#include <algorithm>
#include <utility>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTextLayout>
#include <QTimer>
#include <QToolTip>
#include <QVariantAnimation>
#include <xcb/xcb.h>

#include "platform/user_defaults.h"
#include "platform/windowing/window_manager.h"
#include "ui/kit/app_icon.h"
#include "ui/kit/interface_text.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets.h"
#include "ui/main/shortcut.h"
#include "ui/pill/live_words_panel.h"
#include "ui/setting_keys.h"

namespace dorvu::ui {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

QString processedByAIText() { return qi18nc("Floating pill: tooltip", "Processed by AI"); }
QString resumeReadingText() { return qi18nc("Floating pill: reading aloud button", "Resume reading"); }
QString pauseReadingText() { return qi18nc("Floating pill: reading aloud button", "Pause reading"); }
QString stopReadingText() { return qi18nc("Floating pill: reading aloud button", "Stop reading"); }
std::string transcribingText() { return i18nc("Floating pill: processing text", "Transcribing…"); }
QString dictateTail() {
  // TRANSLATORS: drawn right after the record shortcut's keys; keep the leading blank.
  return qi18nc("Floating pill: hint after the shortcut, 'Alt + Space to dictate'", " to dictate");
}

const QColor kCapsule = QColor::fromRgbF(0.1f, 0.09f, 0.09f, 0.88f);
const QColor kAccentBlue = QColor::fromRgbF(0.48f, 0.76f, 0.96f);
const QColor kSystemRed(255, 59, 48);

QColor white(double alpha) { return QColor::fromRgbF(1, 1, 1, static_cast<float>(alpha)); }

QFont systemFont(double size, QFont::Weight weight, bool mono = false) {
  QFont f = mono ? QFont(QStringLiteral("DejaVu Sans Mono")) : QApplication::font();
  f.setPixelSize(static_cast<int>(size + 0.5));
  f.setWeight(weight);
  return f;
}

void paintDots(QPainter& painter, const DotWaveformModel& dots, QRectF frame, QColor color) {
  painter.save();
  painter.setPen(Qt::NoPen);
  for (const auto& bar : dots.bars(frame.width(), frame.height())) {
    QColor c = color;
    c.setAlphaF(static_cast<float>(bar.alpha * color.alphaF()));
    QPainterPath capsule;
    capsule.addRoundedRect(QRectF(frame.x() + bar.x, frame.y() + bar.y, bar.width, bar.height), 1.75, 1.75);
    painter.fillPath(capsule, c);
  }
  painter.restore();
}

// The program's mark at pill size: a small waveform of four bars.
void paintLogo(QPainter& painter, QRectF frame) {
  painter.save();
  painter.setPen(Qt::NoPen);
  const double heights[] = {0.45, 1.0, 0.7, 0.35};
  double w = frame.width() / 4;
  for (int i = 0; i < 4; ++i) {
    double h = frame.height() * heights[i];
    QPainterPath bar;
    bar.addRoundedRect(QRectF(frame.x() + i * w + w * 0.25, frame.center().y() - h / 2, w * 0.5, h), w * 0.25,
                       w * 0.25);
    painter.fillPath(bar, Qt::white);
  }
  painter.restore();
}

// The cloud mark of a step the cloud AI takes: a flat base with a small bump and a big one,
// as wide as `box` and two thirds as tall, standing on its bottom.
void paintCloud(QPainter& painter, QRectF box, QColor color) {
  const double w = std::min(box.width(), box.height() / 0.66);
  const double x = box.center().x() - w / 2, y = box.bottom() - 0.66 * w;
  QPainterPath cloud;
  cloud.setFillRule(Qt::WindingFill);
  cloud.addRoundedRect(QRectF(x, y + 0.30 * w, w, 0.36 * w), 0.18 * w, 0.18 * w);
  cloud.addEllipse(QPointF(x + 0.30 * w, y + 0.34 * w), 0.2 * w, 0.2 * w);
  cloud.addEllipse(QPointF(x + 0.60 * w, y + 0.28 * w), 0.28 * w, 0.28 * w);
  painter.save();
  painter.setPen(Qt::NoPen);
  painter.fillPath(cloud.simplified(), color);
  painter.restore();
}

// Room for the application's icon before the recording row and the processing line, at the top
// centre, where the pill stands in for the notch whose wing carries it.
constexpr int kSlotWidth = 16;
// The top-centre pill's distance from the top of its screen.
constexpr int kTopCentreGap = 6;
// The cloud mark before a processing line, and the widest the processing face grows for its line.
constexpr double kMarkWidth = 12;
constexpr double kWidestProcessing = 200;
// The hover face's chips start right of its drag handle (192 to 208) with a little air.
constexpr int kHoverChipsLeft = 212;

// Words a face or a toast draws, as a screen reader reads them (whole, where they are drawn): the
// owner paints them itself, so this shows nothing and leaves the clicks to the owner.
class DrawnText : public QLabel {
 public:
  DrawnText(const QString& text, QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setText(text);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {}
};

// The dots of a level: a picture to a screen reader, named by what it shows.
QLabel* levelPicture(const QString& name, QWidget* parent) {
  auto* picture = new DrawnText(QString(), parent);
  picture->setAccessibleName(name);
  markAsDecoration(picture);
  return picture;
}

}  // namespace

PillWindow::PillWindow(UserDefaults* defaults, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                          Qt::NoDropShadowWindowHint),
      m_defaults(defaults) {
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_X11DoNotAcceptFocus);
  setFocusPolicy(Qt::NoFocus);
  setMouseTracking(true);
  setObjectName(QStringLiteral("recordingPill"));
  setWindowTitle(qi18nc("Window title of the recording pill", "Dorvu pill"));
  m_modeLabel = i18nc("Built-in mode name", "Cleanup");
  m_processingLabel = transcribingText();
  m_readingLanguageLabel = i18nc("Floating pill: reading aloud language", "Read each text in its own language");
  m_frameTimer = new QTimer(this);
  m_frameTimer->setInterval(16);
  connect(m_frameTimer, &QTimer::timeout, this, [this] { tick(); });
  m_clockTimer = new QTimer(this);
  m_clockTimer->setInterval(1000);
  connect(m_clockTimer, &QTimer::timeout, this, [this] {
    placeFaceTexts();
    update();
  });
  m_processingDots.mode = DotWaveformModel::Mode::Thinking;
  appIconFor = [](const std::string& app) { return iconOfApp(app); };
  m_modeChip = new PillChip(this);
  m_languageChip = new PillChip(this);
  m_languageChip->setToolTip(qi18nc("Floating pill: tooltip", "The language Dorvu listens for"));
  connect(m_modeChip, &QAbstractButton::clicked, this, [this] {
    if (onModeClicked) onModeClicked(m_modeChip->geometry().translated(mapToGlobal(QPoint(0, 0))));
  });
  connect(m_languageChip, &QAbstractButton::clicked, this, [this] {
    if (onLanguageClicked) onLanguageClicked(m_languageChip->geometry().translated(mapToGlobal(QPoint(0, 0))));
  });
  m_stopButton = new PillChip(this);
  m_stopButton->setText(qi18nc("Floating pill: button", "Stop recording"));
  connect(m_stopButton, &QAbstractButton::clicked, this, [this] {
    if (onStop) onStop();
  });
  m_hintText = new DrawnText(QString(), this);
  m_audioLevel = levelPicture(qi18nc("Floating pill: accessibility label", "Audio level"), this);
  m_clockText = new DrawnText(QString(), this);
  m_recordingModeText = new DrawnText(QString(), this);
  m_processingText = new DrawnText(QString(), this);
  m_voiceLevel = levelPicture(qi18nc("Floating pill: accessibility label", "Voice level"), this);
  for (auto& button : m_readingButtons) button = new PillChip(this);
  connect(m_readingButtons[0], &QAbstractButton::clicked, this, [this] {
    if (onReadingLanguage) onReadingLanguage(readingButtonRect(0).translated(mapToGlobal(QPoint(0, 0))));
  });
  connect(m_readingButtons[1], &QAbstractButton::clicked, this, [this] {
    if (onReadingPause) onReadingPause();
  });
  connect(m_readingButtons[2], &QAbstractButton::clicked, this, [this] {
    if (onReadingStop) onReadingStop();
  });
  PillSize size = floatingPillSize(PillState::Idle);
  resize(static_cast<int>(size.width), static_cast<int>(size.height));
}

void PillWindow::placeFaceButtons() {
  const bool recording = m_state == PillState::Recording, reading = m_state == PillState::Reading;
  m_stopButton->setGeometry(stopButtonRect());
  m_stopButton->setVisible(recording);
  m_readingButtons[0]->setText(qs(m_readingLanguageLabel));
  m_readingButtons[1]->setText(m_readingPaused ? resumeReadingText() : pauseReadingText());
  m_readingButtons[2]->setText(stopReadingText());
  for (int i = 0; i < 3; ++i) {
    m_readingButtons[i]->setGeometry(readingButtonRect(i));
    m_readingButtons[i]->setVisible(reading);
  }
  placeFaceTexts();
}

// Only the texts of the face on show stand on the accessibility bus, each where it is drawn.
void PillWindow::placeFaceTexts() {
  if (!m_clockText) return;  // still being built
  const bool hover = m_state == PillState::Hover, recording = m_state == PillState::Recording,
             processing = m_state == PillState::Processing, reading = m_state == PillState::Reading;
  m_hintText->setText(hover ? shortcutHint() : QString());
  m_hintText->setGeometry(34, 7, 150, 16);
  m_hintText->setVisible(hover);
  const int rowX = recordingRowX(), rowY = recordingRowTop();
  m_audioLevel->setGeometry(rowX, rowY + 3, 110, 16);
  m_audioLevel->setVisible(recording);
  const double elapsed =
      m_recordingStart ? std::chrono::duration<double>(std::chrono::steady_clock::now() - *m_recordingStart).count()
                       : 0;
  m_clockText->setText(recording ? qs(clockText(elapsed)) : QString());
  m_clockText->setGeometry(rowX + 114, rowY + 4, 32, 14);
  m_clockText->setVisible(recording);
  m_recordingModeText->setText(qs(m_modeLabel));
  m_recordingModeText->setGeometry(0, height() - 4 - 10, width(), 10);
  m_recordingModeText->setVisible(recording && !m_modeLabel.empty());
  const int margin = std::max(0, (height() - 30) / 2);
  m_processingText->setText(qs(m_processingLabel));
  m_processingText->setGeometry(0, height() - margin - 16, width(), 16);
  m_processingText->setVisible(processing && !m_processingLabel.empty());
  m_voiceLevel->setGeometry(static_cast<int>(roundHalfAway((width() - 150) / 2.0)),
                            static_cast<int>(roundHalfAway((height() - 14) / 2.0)), 64, 14);
  m_voiceLevel->setVisible(reading);
}

PillWindow::~PillWindow() {
  m_waiting.clear();
  dismissCurrentToast();
  delete m_liveWords;
}

void PillWindow::showLiveText(const engines::LiveText& text) {
  if (m_state != PillState::Recording) return;  // words that come late belong to no recording
  if (!m_liveWords) m_liveWords = new LiveWordsPanel(this);
  m_liveWords->showText(text);
}

void PillWindow::hideLiveText() {
  m_liveTextAwaited = false;
  if (m_liveWords) m_liveWords->hideText();
}

QRect PillWindow::occupiedGeometry() const {
  return m_liveWords && m_liveWords->isVisible() ? geometry().united(m_liveWords->geometry()) : geometry();
}

void PillWindow::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  if (m_remadeAt) {
    const bool late = std::chrono::steady_clock::now() - m_remadeSince > std::chrono::seconds(2);
    if (pos() == *m_remadeAt || late) m_remadeAt.reset();
    else move(*m_remadeAt);
  }
  if (m_liveWords && m_liveWords->isVisible()) m_liveWords->place();
  if (m_toast) m_toast->place();
}

void PillWindow::present() {
  PillSize size = floatingPillSize(PillState::Idle);
  QScreen* screen = QGuiApplication::primaryScreen();
  QRect visible = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
  QPoint origin(visible.center().x() - static_cast<int>(size.width / 2),
                visible.bottom() + 1 - 48 - static_cast<int>(size.height));
  if (m_animation) m_animation->stop();
  m_remadeAt.reset();
  m_placedOn.reset();
  if (m_wantsNotch) {
    origin.setY(visible.top() + kTopCentreGap);
    m_placedOn = visible;
  } else if (m_defaults && m_defaults->contains(settings::kPillCenterX) &&
             m_defaults->contains(settings::kPillCenterY)) {
    double u = m_defaults->get(settings::kPillCenterX), v = m_defaults->get(settings::kPillCenterY);
    for (QScreen* s : QGuiApplication::screens()) {
      QRect f = s->geometry();
      if (f.contains(QPoint(static_cast<int>(u), static_cast<int>(v)))) {
        origin = QPoint(static_cast<int>(std::min(f.right() + 1 - size.width, std::max<double>(f.left(), u - 22))),
                        static_cast<int>(std::min(f.bottom() + 1 - size.height, std::max<double>(f.top(), v - 13))));
        break;
      }
    }
  }
  m_state = PillState::Idle;
  setGeometry(QRect(origin, QSize(static_cast<int>(size.width), static_cast<int>(size.height))));
  showOnEveryWorkspace();
}

void PillWindow::bringForward() {
  showOnEveryWorkspace();
  raise();
}

void PillWindow::setAboveFullScreen(bool above) {
  if (above == aboveFullScreen()) return;
  const bool shown = isVisible();
  const QRect at = geometry();
  // The window is made anew for its new kind, where it stood. Kept, the manager would leave it
  // where it let go of it (the screen's corner), while the toolkit, still thinking it at `at`,
  // would never tell the server otherwise.
  hide();
  destroy(true, false);
  setWindowFlag(Qt::X11BypassWindowManagerHint, above);
  setGeometry(at);
  if (!shown) return;
  showOnEveryWorkspace();
  raise();
}

void PillWindow::showOnEveryWorkspace() {
  if (isVisible()) return;
  // The workspace goes on the window before it is mapped, so the manager takes it on that way.
  if (QGuiApplication::platformName() == QStringLiteral("xcb")) {
    const auto id = static_cast<uint32_t>(winId());
    // The window is made on the toolkit's connection; the hint's own connection must find it.
    if (auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>()) xcb_flush(x11->connection());
    windowing::setOnAllWorkspaces(id);
  }
  show();
  // A managed window, made anew or only hidden (over a full-screen window), is placed by the
  // manager as it likes once it is mapped, or told to the toolkit at the screen's corner; it goes
  // back where it stood when it is moved elsewhere before it has stood there.
  m_remadeAt = pos();
  m_remadeSince = std::chrono::steady_clock::now();
}

bool PillWindow::placeAgainForScreens() {
  if (!isVisible()) return false;
  if (m_wantsNotch) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (m_placedOn && screen && screen->availableGeometry() == *m_placedOn) return false;
  } else {
    for (QScreen* screen : QGuiApplication::screens())
      if (screen->availableGeometry().intersects(geometry())) return false;
  }
  // The recording's clock goes on from its start once the owner gives the face back.
  const auto start = m_state == PillState::Recording ? m_recordingStart : std::nullopt;
  setState(PillState::Idle);
  present();
  m_recordingStart = start;
  return true;
}

bool PillWindow::iconSlot() const { return m_wantsNotch && (m_appIcon || m_cloudInSlot); }

PillSize PillWindow::faceSize(PillState state) const {
  PillSize size = floatingPillSize(state);
  if (state == PillState::Processing) {
    // A step's line is read whole ("Writing as Slack replies…"): the face widens for it, up to
    // a limit past which the line is cut.
    const QFontMetricsF metrics(systemFont(11, QFont::Medium));
    const bool mark = m_processingTint && !m_cloudInSlot;
    const double line = (mark ? kMarkWidth + metrics.horizontalAdvance(QLatin1Char(' ')) : 0) +
                        metrics.horizontalAdvance(qs(m_processingLabel));
    size.width = std::clamp(std::ceil(line) + 24, size.width, kWidestProcessing);
  }
  if (iconSlot() && (state == PillState::Recording || state == PillState::Processing)) size.width += 2 * kSlotWidth;
  return size;
}

void PillWindow::faceChanged() {
  placeFaceTexts();
  if (m_state == PillState::Recording || m_state == PillState::Processing) {
    const QRect target = targetGeometry(m_state);
    if (target.size() != size()) animateTo(target, pillTransition(m_state, m_state));
  }
  update();
}

QRect PillWindow::targetGeometry(PillState state) const {
  PillSize size = faceSize(state);
  QPointF centre = QRectF(geometry()).center();
  // At the top of the screen each face hangs from the same edge, as from a notch: grown about its
  // centre, a taller face would reach above the screen.
  const double top = m_wantsNotch && m_placedOn ? m_placedOn->top() + kTopCentreGap : centre.y() - size.height / 2;
  return QRect(static_cast<int>(std::round(centre.x() - size.width / 2)), static_cast<int>(std::round(top)),
               static_cast<int>(size.width), static_cast<int>(size.height));
}

void PillWindow::animateTo(QRect target, PillTransition timing) {
  if (m_animation) m_animation->stop();
  m_remadeAt.reset();  // the pill's own move from here on
  if (Theme::shared().reducesMotion() || !isVisible()) {
    setGeometry(target);
    return;
  }
  auto* animation = new QVariantAnimation(this);
  animation->setStartValue(geometry());
  animation->setEndValue(target);
  animation->setDuration(timing.durationMs);
  QEasingCurve curve(QEasingCurve::BezierSpline);
  curve.addCubicBezierSegment(QPointF(timing.x1, timing.y1), QPointF(timing.x2, timing.y2), QPointF(1, 1));
  animation->setEasingCurve(curve);
  connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { setGeometry(v.toRect()); });
  m_animation = animation;
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void PillWindow::setState(PillState state) {
  if (state == PillState::Hover) update();  // the hint is read afresh
  if (state == m_state) return;
  PillState old = m_state;
  m_state = state;
  // Each face starts its own motion; the others stop and flatten.
  if (state != PillState::Recording) {
    // The words of the recording that ended settle before they go; none is awaited any more.
    if (m_liveWords) m_liveWords->settleAndHide(kLiveWordsSettleSeconds);
    m_liveTextAwaited = false;
    m_recordingDots.reset();
    m_clockTimer->stop();
    if (old == PillState::Recording) m_recordingStart.reset();
  }
  if (state != PillState::Processing) m_processingDots.reset();
  if (state != PillState::Reading) {
    m_readingDots.reset();
    m_readingPaused = false;
  }
  if (state == PillState::Recording) {
    if (!m_recordingStart) m_recordingStart = std::chrono::steady_clock::now();
    m_clockTimer->start();
  }
  setToolTip(state == PillState::Recording                        ? qs(m_microphoneTooltip)
             : state == PillState::Reading                        ? qs(m_readingLanguageLabel)
             : state == PillState::Processing && m_processingTint ? processedByAIText()
                                                                  : QString());
  bool live = state == PillState::Recording || state == PillState::Processing || state == PillState::Reading;
  if (live) m_frameTimer->start();
  else m_frameTimer->stop();
  animateTo(targetGeometry(state), pillTransition(old, state));
  enterFace(old, state);
  placeChips();
  update();
}

void PillWindow::enterFace(PillState old, PillState state) {
  const int generation = ++m_transitionGeneration;
  if (m_enterSpring) m_enterSpring->stop();
  if (m_faceFade) m_faceFade->stop();
  m_faceScale = 1;
  m_faceOpacity = 1;
  if (Theme::shared().reducesMotion()) return;
  if (const auto from = pillEnterScale(state)) {
    auto* spring = new QVariantAnimation(this);
    spring->setStartValue(0.0);
    spring->setEndValue(1.0);
    spring->setDuration(kPillEnterSpringMs);
    QEasingCurve curve;
    curve.setCustomType(&pillEnterSpring);
    spring->setEasingCurve(curve);
    const double start = *from;
    connect(spring, &QVariantAnimation::valueChanged, this, [this, start](const QVariant& v) {
      m_faceScale = start + (1 - start) * v.toDouble();
      update();
    });
    // Its own size exactly once it has settled.
    connect(spring, &QVariantAnimation::finished, this, [this] {
      m_faceScale = 1;
      update();
    });
    m_faceScale = start;
    m_enterSpring = spring;
    spring->start(QAbstractAnimation::DeleteWhenStopped);
  }
  // At the top centre a working face that follows a resting one waits, hidden, while the pill
  // grows out of its resting size, so that it is not seen squeezed.
  const bool working = state == PillState::Recording || state == PillState::Processing || state == PillState::Reading;
  const bool fromRest = old == PillState::Idle || old == PillState::Hover;
  if (!m_wantsNotch || !working || !fromRest) return;
  m_faceOpacity = 0;
  QTimer::singleShot(kPillFaceFadeDelayMs, this, [this, generation, state] {
    if (generation != m_transitionGeneration || m_state != state) return;
    auto* fade = new QVariantAnimation(this);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    fade->setDuration(kPillFaceFadeMs);
    fade->setEasingCurve(QEasingCurve::OutCubic);
    connect(fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
      m_faceOpacity = v.toDouble();
      update();
    });
    m_faceFade = fade;
    fade->start(QAbstractAnimation::DeleteWhenStopped);
  });
}

void PillWindow::tick() {
  stepAnimation();
  update();
}

void PillWindow::stepAnimation() {
  switch (m_state) {
    case PillState::Recording: m_recordingDots.step(); break;
    case PillState::Processing: m_processingDots.step(); break;
    case PillState::Reading:
      if (!m_readingPaused) m_readingDots.step();
      break;
    default: break;
  }
}

void PillWindow::setLevel(double level) {
  double shaped = shapedLevel(level);
  if (m_state == PillState::Reading) m_readingDots.targetLevel = shaped;
  else m_recordingDots.targetLevel = shaped;
}

void PillWindow::setMode(const std::string& label, const std::string& tooltip) {
  m_modeLabel = label;
  m_modeTooltip = tooltip;
  placeChips();
  update();
}

// The chips take the hover row's presses and stand for it on the accessibility bus; the face
// paints them.
void PillWindow::placeChips() {
  m_modeChip->setGeometry(modeChipRect());
  m_modeChip->setText(qs(m_modeLabel));
  m_languageChip->setGeometry(languageChipRect());
  m_languageChip->setText(
      m_language == "auto"
          ? qi18nc("Floating pill: the language chip while the language is found by itself", "Auto-detect")
          : qs(m_language).toUpper());
  const bool shown = m_state == PillState::Hover;
  m_modeChip->setVisible(shown);
  m_languageChip->setVisible(shown);
  placeFaceButtons();
}

namespace {
const QColor kMismatchAmber = QColor::fromRgbF(0.85f, 0.6f, 0.25f);
}  // namespace

void PillWindow::setMicrophone(const std::string& name, bool mismatch) {
  m_microphoneTooltip = microphoneTooltip(name, mismatch);
  m_microphoneMismatch = mismatch;
  if (m_state == PillState::Recording) setToolTip(qs(m_microphoneTooltip));
  update();
}

void PillWindow::setReadingLanguage(const std::optional<std::string>& code, const std::string& label) {
  m_readingLanguage = code && !code->empty() ? code : std::nullopt;
  m_readingLanguageLabel = label;
  if (m_state == PillState::Reading) setToolTip(qs(label));
  placeFaceButtons();
  update();
}

void PillWindow::setModeAccent(std::optional<Tint> accent) {
  m_modeAccent = accent;
  update();
}

void PillWindow::setLanguage(const std::string& code) {
  m_language = code;
  placeChips();
  update();
}

void PillWindow::setSessionCount(std::optional<int> count) {
  m_sessionCount = count;
  update();
}

void PillWindow::setProcessingLabel(const std::string& text, std::optional<Tint> tint) {
  m_processingLabel = text;
  m_processingTint = tint;
  if (!tint) m_processingDotsColor.reset();
  // At the top centre the tinted mark stands where the application's icon was.
  m_cloudInSlot = tint && m_wantsNotch;
  setToolTip(m_state == PillState::Processing && tint ? processedByAIText() : QString());
  faceChanged();
}

void PillWindow::setProcessingWaveformColor(std::optional<Tint> color) {
  m_processingDotsColor = color;
  update();
}

void PillWindow::setRecordingApp(const std::optional<std::string>& app) {
  m_recordingApp = app;
  m_appIcon = app && appIconFor ? appIconFor(*app) : std::nullopt;
  if (m_appIcon && m_appIcon->isNull()) m_appIcon.reset();
  m_cloudInSlot = false;
  faceChanged();
}

bool PillWindow::showsCloudMark() const { return m_state == PillState::Processing && m_processingTint.has_value(); }

bool PillWindow::showsAppIcon() const {
  return m_wantsNotch && m_appIcon &&
         (m_state == PillState::Recording || (m_state == PillState::Processing && !m_cloudInSlot));
}

void PillWindow::setReadingPaused(bool paused) {
  m_readingPaused = paused;
  placeFaceButtons();
  update();
}

void PillWindow::setRecordingStart(std::chrono::steady_clock::time_point start) {
  m_recordingStart = start;
  placeFaceTexts();
  update();
}

void PillWindow::flash(const std::string& message, const std::optional<std::string>& detail, double seconds) {
  int generation = ++m_flashGeneration;
  const QFontMetrics metrics(systemFont(11, QFont::Medium));
  // Measured against the processing face, where a message shows, not the window as it is now
  // (the recording face is wider, and the window may be between the two).
  const bool fits = metrics.horizontalAdvance(qs(message)) <= floatingPillSize(PillState::Processing).width - 16;
  // At the top centre a message is a toast whatever the face; the floating pill at work shows it
  // on its face alone, unless it would show there cut.
  if (auto toast = flashToast(message, detail, presentation(), m_state, fits)) {
    showToast(toast->title, toast->message, std::max(seconds, 1.5) + 0.5);
    // The toast says it whole: the face does not show it cut, and a processing face has ended.
    if (!fits) {
      if (m_state == PillState::Processing) setState(PillState::Idle);
      return;
    }
  }
  // A message is the pill's own word: no cloud mark or tint of a step the cloud took before it.
  m_processingLabel = message;
  m_processingTint.reset();
  m_processingDotsColor.reset();
  m_cloudInSlot = false;
  setToolTip(QString());
  faceChanged();
  QTimer::singleShot(static_cast<int>(seconds * 1000), this, [this, generation] {
    if (m_state == PillState::Processing && m_flashGeneration == generation) {
      m_processingLabel = transcribingText();
      setState(PillState::Idle);
    }
  });
}

void PillWindow::showUndoHint(const std::string& shortcut, double seconds) {
  flash("✓", std::nullopt, seconds);
  // At the top centre the check mark comes alone, as at a notch.
  if (m_wantsNotch || m_toast || shortcut.empty()) return;
  PillToastOptions options;
  options.title = i18nc("Floating pill: undo hint with the shortcut", "Undo: %1", shortcut);
  // A long key does not fit on one line beside the mark: it moves to the message.
  if (QFontMetrics(systemFont(11, QFont::DemiBold)).horizontalAdvance(qs(options.title)) > 224) {
    options.title = i18nc("Floating pill: undo hint", "Undo the paste");
    options.message = i18nc("Floating pill: undo hint", "Press %1.", shortcut);
  }
  options.duration = 2;
  showToast(std::move(options));
}

void PillWindow::showToast(const std::string& title, const std::string& message, double seconds) {
  PillToastOptions options;
  options.title = title;
  options.message = message;
  options.duration = seconds;
  options.showsSymbol = toastConfirms(title);
  showToast(std::move(options));
}

namespace {
// A line of work under way ("Translating to English…"), which its owner ends when the work does.
bool tellsOfWorkUnderWay(const PillToastOptions& o) {
  auto under = [](std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text.ends_with("…");
  };
  return under(o.title) || under(o.message);
}
}  // namespace

bool PillWindow::showToast(PillToastOptions options) {
  const bool question = !options.actions.empty();
  if (!options.tag.empty()) {
    auto older = std::find_if(m_waiting.begin(), m_waiting.end(),
                              [&](const Waiting& w) { return w.options.tag == options.tag; });
    if (older != m_waiting.end()) {
      older->options = std::move(options);
      return true;
    }
    if (m_toast && m_toastTag == options.tag) {
      dismissCurrentToast();
      present(std::move(options));
      return true;
    }
  }
  if (m_toast && (m_toastAwaitsAnswer || m_toastHolds)) {
    // Whoever asks a question with a time of its own expects it on screen now; a question behind
    // a notice was never asked to wait either.
    if (question && (m_toastHolds || options.duration)) return false;
    if (m_toastAwaitsAnswer && tellsOfWorkUnderWay(options)) return false;
    // A burst of toasts behind one keeps the newest few.
    constexpr size_t kMostWaiting = 4;
    dropStaleWaiting();
    if (m_waiting.size() == kMostWaiting) {
      auto plain = std::find_if(m_waiting.begin(), m_waiting.end(), [](const Waiting& w) { return !w.options.holds; });
      if (plain == m_waiting.end() && !options.holds) return false;
      m_waiting.erase(plain == m_waiting.end() ? m_waiting.begin() : plain);
    }
    std::optional<std::chrono::steady_clock::time_point> showBy;
    if (!options.holds && !question && options.duration)
      showBy = now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(*options.duration));
    m_waiting.push_back({std::move(options), showBy});
    return true;
  }
  dismissCurrentToast();
  present(std::move(options));
  return true;
}

void PillWindow::present(PillToastOptions options) {
  bool question = !options.actions.empty();
  const bool liveTextShown = m_liveWords && m_liveWords->isVisible();
  if (m_wantsNotch && m_state == PillState::Recording && m_liveTextAwaited && !liveTextShown)
    options.belowGap = kLiveTextRoom;
  m_toastHolds = options.holds;
  m_toastTag = options.tag;
  m_toast = new PillToast(std::move(options), this);
  m_toast->onDismiss = [this] {
    m_toast = nullptr;
    m_toastAwaitsAnswer = false;
    m_toastHolds = false;
    m_toastTag.clear();
    // Not inside the closing toast's own handler.
    QTimer::singleShot(0, this, [this] { showNextWaiting(); });
  };
  m_toastAwaitsAnswer = question;
  m_toast->present();
}

void PillWindow::dropStaleWaiting() {
  const auto at = now();
  std::erase_if(m_waiting, [at](const Waiting& w) { return w.showBy && *w.showBy <= at; });
}

void PillWindow::showNextWaiting() {
  if (m_toast) return;
  dropStaleWaiting();
  if (m_waiting.empty()) return;
  PillToastOptions next = std::move(m_waiting.front().options);
  m_waiting.pop_front();
  present(std::move(next));
}

void PillWindow::dismissCurrentToast() {
  if (m_toast) {
    PillToast* toast = m_toast;
    m_toast = nullptr;
    m_toastAwaitsAnswer = false;
    m_toastHolds = false;
    m_toastTag.clear();
    toast->onDismiss = nullptr;
    toast->dismiss();
  }
}

void PillWindow::dismissToast() {
  dismissCurrentToast();
  showNextWaiting();
}

void PillWindow::dismissToast(const std::string& title) {
  std::erase_if(m_waiting, [&title](const Waiting& w) { return w.options.title == title; });
  if (m_toast && m_toast->title().toStdString() == title) dismissToast();
}

QString PillWindow::shortcutHint() const {
  QString keys = recordShortcutText ? qs(recordShortcutText()) : qs(Shortcut{62}.displayText());  // Right Ctrl
  QString compact = recordShortcutCompactText ? qs(recordShortcutCompactText()) : keys;
  if (m_sessionCount)
    return qi18nc("Floating pill: session count, then the record shortcut", "● Session: %1  ·  %2", *m_sessionCount,
                  compact);
  // The longest candidate that fits the 150-point label.
  QFontMetrics keyMetrics(systemFont(10, QFont::DemiBold, true));
  QFontMetrics hintMetrics(systemFont(11, QFont::Normal));
  const QString tail = dictateTail();
  for (const auto& [k, t] : {std::pair{keys, tail}, std::pair{keys, QString()}, std::pair{compact, tail}}) {
    if (keyMetrics.horizontalAdvance(k) + hintMetrics.horizontalAdvance(t) <= 150) return k + t;
  }
  return compact;
}

QRectF PillWindow::dragHandleRect() const { return QRectF(192, 7, 16, 16); }

QString PillWindow::toolTipAt(QPointF at) const {
  if (isOverGrip(at)) return qi18nc("Floating pill: tooltip", "Drag to move (or drag anywhere on the pill)");
  return toolTip();
}

bool PillWindow::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    if (isOverGrip(help->pos())) {
      QToolTip::showText(help->globalPos(), toolTipAt(help->pos()), this, dragHandleRect().toAlignedRect());
      return true;
    }
  }
  return QWidget::event(event);
}

QRect PillWindow::languageChipRect() const {
  bool globe = m_language == "auto";
  QFontMetricsF m(systemFont(10, QFont::Medium));
  int w = static_cast<int>(languageChipWidth(globe, m.horizontalAdvance(qs(m_language).toUpper())));
  return QRect(308 - w, 6, w, 18);
}

QRect PillWindow::modeChipRect() const {
  QRect lang = languageChipRect();
  QFontMetricsF m(systemFont(10, QFont::Medium));
  int separatorX = lang.x() - 2 - 8;
  // A long mode name is cut in its chip rather than laid over the drag handle.
  int w =
      std::min(static_cast<int>(modeChipWidth(m.horizontalAdvance(qs(m_modeLabel)))), separatorX - 2 - kHoverChipsLeft);
  return QRect(separatorX - 2 - w, 6, w, 18);
}

// The row of dots, clock and stop button; at the top centre after the application's icon.
int PillWindow::recordingRowX() const {
  const int slot = iconSlot() ? kSlotWidth : 0;
  return (width() - 168 - slot) / 2 + slot;
}

// The row stands 2 points above the middle, over the mode's name.
int PillWindow::recordingRowTop() const { return height() - ((height() - 22) / 2 + 2) - 22; }

QRect PillWindow::stopButtonRect() const {
  int rowX = recordingRowX(), rowY = recordingRowTop();
  return QRect(rowX + 150, rowY + 2, 18, 18);
}

QRectF PillWindow::iconSlotRect() const {
  if (m_state == PillState::Recording) {
    const double rowY = recordingRowTop();
    return QRectF(recordingRowX() - kSlotWidth, rowY + 5, 12, 12);
  }
  return QRectF(kSlotWidth + 2, roundHalfAway((height() - 14) / 2.0), 14, 14);
}

// The application's icon, with the corners the notch's wing gives it; or the cloud mark in the
// mode's colour while the cloud AI works on the text.
void PillWindow::paintIconSlot(QPainter& painter) {
  const QRectF slot = iconSlotRect();
  if (m_state == PillState::Processing && m_cloudInSlot && m_processingTint) {
    paintCloud(painter, slot.adjusted(0, 1, 0, -3), Theme::shared().color(*m_processingTint));
    return;
  }
  if (!showsAppIcon()) return;
  const qreal ratio = devicePixelRatioF();
  const QPixmap pixmap = m_appIcon->pixmap(slot.size().toSize(), ratio);
  QPainterPath corners;
  corners.addRoundedRect(slot, 3, 3);
  painter.save();
  painter.setClipPath(corners);
  painter.drawPixmap(slot, pixmap, QRectF(QPointF(0, 0), QSizeF(pixmap.size())));
  painter.restore();
}

QRect PillWindow::readingButtonRect(int which) const {
  int x0 = static_cast<int>(roundHalfAway((width() - 150) / 2.0));
  int y = static_cast<int>(roundHalfAway((height() - 22) / 2.0));
  return QRect(x0 + 72 + which * 28, y, 22, 22);
}

QStringList PillWindow::visibleTexts() const {
  switch (m_state) {
    case PillState::Idle: return {};
    case PillState::Hover:
      return {shortcutHint(), qs(m_modeLabel), m_language == "auto" ? QString() : qs(m_language).toUpper()};
    case PillState::Recording: {
      double elapsed = m_recordingStart
                           ? std::chrono::duration<double>(std::chrono::steady_clock::now() - *m_recordingStart).count()
                           : 0;
      return {qs(clockText(elapsed)), qs(m_modeLabel)};
    }
    case PillState::Processing: return {qs(m_processingLabel)};
    case PillState::Reading: {
      QStringList texts{m_readingPaused ? resumeReadingText() : pauseReadingText(), stopReadingText()};
      if (m_readingLanguage) texts << qs(*m_readingLanguage).toUpper();
      return texts;
    }
  }
  return {};
}

void PillWindow::paintEvent(QPaintEvent*) {
  if (m_hintsAfterExpose) {
    m_hintsAfterExpose = false;
    QTimer::singleShot(0, this, [this] { prepareFloatingWindow(this, height() / 2.0); });
    keepOnEveryWorkspace(200, 0);
  }
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QRectF r = rect();
  QPainterPath capsule;
  capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
  painter.setOpacity(m_state == PillState::Idle ? 0.9 : 1.0);
  painter.fillPath(capsule, kCapsule);
  if (m_state == PillState::Recording && m_modeAccent) {
    painter.fillPath(capsule, Theme::shared().color(*m_modeAccent, 0.6));
  }
  // The face springs in about the capsule's middle and fades in over it; the capsule stays as it is.
  painter.setOpacity(painter.opacity() * m_faceOpacity);
  if (m_faceScale != 1) {
    const QPointF mid = r.center();
    painter.translate(mid);
    painter.scale(m_faceScale, m_faceScale);
    painter.translate(-mid);
  }
  switch (m_state) {
    case PillState::Idle: paintIdle(painter); break;
    case PillState::Hover: paintHover(painter); break;
    case PillState::Recording: paintRecording(painter); break;
    case PillState::Processing: paintProcessing(painter); break;
    case PillState::Reading: paintReading(painter); break;
  }
}

void PillWindow::paintIdle(QPainter& painter) {
  paintLogo(painter, QRectF((width() - 18) / 2.0, (height() - 12) / 2.0, 18, 12));
}

void PillWindow::paintHover(QPainter& painter) {
  if (width() < 300) return;  // still growing into the face
  paintLogo(painter, QRectF(12, 9, 16, 12));
  QString hint = shortcutHint();
  QFont keyFont = systemFont(10, QFont::DemiBold, true);
  QFont hintFont = systemFont(11, QFont::Normal);
  QString tail = dictateTail();
  QString keys = hint.endsWith(tail) ? hint.left(hint.size() - tail.size()) : hint;
  QString rest = hint.endsWith(tail) ? tail : QString();
  if (m_sessionCount) {
    keys.clear();
    rest = hint;
  }
  double x = 34;
  painter.setFont(keyFont);
  painter.setPen(kAccentBlue);
  painter.drawText(QRectF(x, 7, 150, 16), Qt::AlignVCenter | Qt::AlignLeft, keys);
  x += QFontMetricsF(keyFont).horizontalAdvance(keys);
  painter.setFont(hintFont);
  painter.setPen(white(0.75));
  painter.drawText(QRectF(x, 7, std::max(0.0, 184 - x), 16), Qt::AlignVCenter | Qt::AlignLeft,
                   QFontMetrics(hintFont).elidedText(rest, Qt::ElideRight, static_cast<int>(184 - x)));
  // Drag handle: two columns of three dots, brighter under the pointer. The pill at the top
  // centre keeps its place.
  painter.setPen(Qt::NoPen);
  painter.setBrush(white(m_gripHovered ? 0.5 : 0.28));
  if (!m_wantsNotch) {
    const QRectF grip = dragHandleRect();
    const double x0 = grip.x() + (grip.width() - 7.6) / 2, y0 = grip.y() + (grip.height() - 12.6) / 2;
    for (int c = 0; c < 2; ++c)
      for (int row = 0; row < 3; ++row) painter.drawEllipse(QRectF(x0 + c * 5.4, y0 + row * 5.2, 2.2, 2.2));
  }
  QFont chipFont = systemFont(10, QFont::Medium);
  painter.setFont(chipFont);
  // Under the pointer a chip's letters brighten; its plate stays.
  for (const PillChip* chip : {m_modeChip, m_languageChip}) {
    QPainterPath path;
    path.addRoundedRect(chip->geometry(), 4, 4);
    painter.fillPath(path, white(0.1));
  }
  painter.setPen(white(m_modeChip->hovered() ? 0.95 : 0.78));
  QRect mode = modeChipRect();
  painter.drawText(mode, Qt::AlignCenter,
                   QFontMetrics(chipFont).elidedText(qs(m_modeLabel), Qt::ElideRight, mode.width()));
  painter.setPen(white(0.45));
  painter.setFont(systemFont(11, QFont::Light));
  QRect lang = languageChipRect();
  painter.drawText(QRect(lang.x() - 2 - 8, 7, 8, 16), Qt::AlignCenter, QStringLiteral("·"));
  painter.setPen(white(m_languageChip->hovered() ? 0.95 : 0.78));
  painter.setFont(chipFont);
  if (m_language == "auto") painter.drawText(lang, Qt::AlignCenter, symbolGlyph("globe"));
  else painter.drawText(lang, Qt::AlignCenter, qs(m_language).toUpper());
}

void PillWindow::paintRecording(QPainter& painter) {
  if (height() < 36) return;
  int rowX = recordingRowX(), rowY = recordingRowTop();
  if (iconSlot()) paintIconSlot(painter);
  paintDots(painter, m_recordingDots, QRectF(rowX, rowY + 3, 110, 16), Qt::white);
  painter.setFont(systemFont(10, QFont::Medium, true));
  painter.setPen(m_microphoneMismatch ? kMismatchAmber : white(0.62));
  double elapsed = m_recordingStart
                       ? std::chrono::duration<double>(std::chrono::steady_clock::now() - *m_recordingStart).count()
                       : 0;
  painter.drawText(QRectF(rowX + 114, rowY + 4, 32, 14), Qt::AlignVCenter | Qt::AlignLeft, qs(clockText(elapsed)));
  QRectF stop = stopButtonRect();
  QColor red = kSystemRed;
  red.setAlphaF(0.85f);
  painter.setPen(Qt::NoPen);
  painter.setBrush(red);
  painter.drawEllipse(stop);
  painter.setBrush(Qt::white);
  painter.drawRoundedRect(QRectF(stop.center().x() - 3.5, stop.center().y() - 3.5, 7, 7), 1.5, 1.5);
  painter.setFont(systemFont(8.5, QFont::Medium));
  painter.setPen(white(0.58));
  painter.drawText(QRectF(0, height() - 4 - 10, width(), 10), Qt::AlignCenter, qs(m_modeLabel));
}

void PillWindow::paintProcessing(QPainter& painter) {
  if (height() < 34) return;
  // The dots stand over the line, both kept off the edges by the same margin.
  const double margin = std::max(0.0, (height() - 30) / 2.0);
  const double y = height() - margin - 16, dotsTop = height() - (margin + 20) - 10;
  // At the top centre the line and the dots stand after the application's place.
  const double left = iconSlot() ? 2 * kSlotWidth : 0;
  const double room = width() - left;
  if (iconSlot()) paintIconSlot(painter);
  painter.setFont(systemFont(11, QFont::Medium));
  const QFontMetricsF metrics(painter.font());
  const QColor text = white(0.7);
  // A step of the cloud AI begins with its mark, unless the mark stands in the icon's place.
  const bool mark = m_processingTint && !m_cloudInSlot;
  const double markWidth = mark ? kMarkWidth + metrics.horizontalAdvance(QLatin1Char(' ')) : 0;
  const QString line = metrics.elidedText(qs(m_processingLabel), Qt::ElideRight, room - 16 - markWidth);
  const double lineWidth = markWidth + metrics.horizontalAdvance(line);
  const double x = left + (room - lineWidth) / 2;
  if (mark) paintCloud(painter, QRectF(x, y + 3, kMarkWidth, 9.5), text);
  painter.setPen(text);
  painter.drawText(QRectF(x + markWidth, y, lineWidth - markWidth + 1, 16), Qt::AlignVCenter | Qt::AlignLeft, line);
  const QColor dots = m_processingDotsColor ? Theme::shared().color(*m_processingDotsColor) : QColor(Qt::white);
  paintDots(painter, m_processingDots, QRectF(left + (room - 80) / 2.0, dotsTop, 80, 10), dots);
}

void PillWindow::paintReading(QPainter& painter) {
  if (height() < 34 || width() < 160) return;
  double x0 = roundHalfAway((width() - 150) / 2.0);
  paintDots(painter, m_readingDots, QRectF(x0, roundHalfAway((height() - 14) / 2.0), 64, 14), Qt::white);
  const char* symbols[] = {"globe", m_readingPaused ? "play.fill" : "pause.fill", "stop.fill"};
  for (int i = 0; i < 3; ++i) {
    QRectF b = readingButtonRect(i);
    painter.setPen(Qt::NoPen);
    painter.setBrush(white(0.16));
    painter.drawEllipse(b);
    painter.setPen(Qt::white);
    if (i == 0 && m_readingLanguage) {
      painter.setFont(systemFont(9, QFont::Bold));
      painter.drawText(b, Qt::AlignCenter, qs(*m_readingLanguage).toUpper());
      continue;
    }
    painter.setFont(systemFont(i == 0 ? 11 : 8, QFont::Normal));
    painter.drawText(b, Qt::AlignCenter, symbolGlyph(symbols[i]));
  }
}

void PillWindow::handleClick() {
  switch (m_state) {
    case PillState::Idle:
    case PillState::Hover:
      if (onClick) onClick();
      break;
    case PillState::Recording:
      if (onStop) onStop();
      break;
    case PillState::Processing: break;
    case PillState::Reading:
      if (onReadingPause) onReadingPause();
      break;
  }
}

bool PillWindow::isOverGrip(QPointF at) const {
  return m_state == PillState::Hover && !m_wantsNotch && dragHandleRect().contains(at);
}

void PillWindow::mousePressEvent(QMouseEvent* event) {
  m_pressed = true;
  m_dragging = false;
  m_pressOnGrip = isOverGrip(event->position());
  m_pressGlobal = event->globalPosition().toPoint();
  m_pressOrigin = pos();
}

void PillWindow::mouseMoveEvent(QMouseEvent* event) {
  if (!m_pressed) {
    const bool overGrip = isOverGrip(event->position());
    if (std::exchange(m_gripHovered, overGrip) != overGrip) {
      if (overGrip) setCursor(Qt::OpenHandCursor);
      else unsetCursor();
      update();
    }
    return;
  }
  QPoint delta = event->globalPosition().toPoint() - m_pressGlobal;
  // The grip is there to be dragged: it moves the pill from the first point.
  if (m_pressOnGrip) m_dragging = true;
  if (!m_dragging && delta.manhattanLength() >= 3) {
    // The pill at the top centre keeps its place: a drag there neither moves it nor clicks it.
    if (m_wantsNotch) {
      m_pressed = false;
      return;
    }
    m_dragging = true;
  }
  if (m_dragging) {
    m_remadeAt.reset();
    move(m_pressOrigin + delta);
  }
}

void PillWindow::mouseReleaseEvent(QMouseEvent* event) {
  if (!m_pressed) return;
  // A press on the grip is never a click: it keeps the place, also when nothing moved.
  bool wasDragging = m_dragging || std::exchange(m_pressOnGrip, false);
  m_pressed = m_dragging = false;
  if (wasDragging) {
    if (m_defaults) {
      QPointF centre = QRectF(geometry()).center();
      m_defaults->put(settings::kPillCenterX, centre.x());
      m_defaults->put(settings::kPillCenterY, centre.y());
    }
    return;
  }
  QPoint at = event->position().toPoint();
  QRect global(mapToGlobal(QPoint(0, 0)), size());
  if (m_state == PillState::Recording && stopButtonRect().contains(at)) {
    if (onStop) onStop();
    return;
  }
  if (m_state == PillState::Reading) {
    if (readingButtonRect(0).contains(at)) {
      if (onReadingLanguage) onReadingLanguage(readingButtonRect(0).translated(global.topLeft()));
      return;
    }
    if (readingButtonRect(1).contains(at)) {
      if (onReadingPause) onReadingPause();
      return;
    }
    if (readingButtonRect(2).contains(at)) {
      if (onReadingStop) onReadingStop();
      return;
    }
  }
  handleClick();
}

void PillWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The window manager ignores the hints for a window it has not taken on yet, and on a busy
  // desktop that can take longer than any wait: they go out with the first drawing, which comes
  // only once the manager has mapped the window.
  m_hintsAfterExpose = true;
}

// Asked again while the manager's answer is not every workspace (it can drop a request that
// crossed its taking the window on); the looks end after about 25 s.
void PillWindow::keepOnEveryWorkspace(int delayMs, int tries) {
  if (QGuiApplication::platformName() != QStringLiteral("xcb")) return;
  QTimer::singleShot(delayMs, this, [this, delayMs, tries] {
    if (!isVisible() || windowing::onAllWorkspaces(static_cast<uint32_t>(winId()))) return;
    windowing::setOnAllWorkspaces(static_cast<uint32_t>(winId()));
    if (tries < 6) keepOnEveryWorkspace(delayMs * 2, tries + 1);
  });
}

void PillWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeFaceButtons();
  if (m_liveWords && m_liveWords->isVisible()) m_liveWords->place();
  // The toast keeps its distance from a face that grows or shrinks.
  if (m_toast) m_toast->place();
  if (!mask().isEmpty()) prepareFloatingWindow(this, height() / 2.0);
}

void PillWindow::enterEvent(QEnterEvent*) {
  if (m_state == PillState::Idle) setState(PillState::Hover);
}

void PillWindow::leaveEvent(QEvent*) {
  if (std::exchange(m_gripHovered, false)) {
    unsetCursor();
    update();
  }
  QTimer::singleShot(150, this, [this] {
    if (m_state == PillState::Hover && !geometry().contains(QCursor::pos())) setState(PillState::Idle);
  });
}

PillToastMark pillToastMark(const PillToastOptions& o) {
  if (!o.showsSymbol) return {};
  // Both stand on the foot of the title's first line, which starts 9 from the top; the image
  // reaches 1 below it.
  const int line = std::max(static_cast<int>(std::ceil(o.titleSize)) + 4, 15);
  const int top = 9 + line - 15;
  if (!o.symbol.empty() && knowsSymbol(o.symbol))
    return {PillToastMark::Kind::Symbol, o.symbol, QRect(11, top, 16, 16)};
  return {PillToastMark::Kind::Check, {}, QRect(12, top, 14, 15)};
}

int pillToastWidth(const PillToastOptions& o, int titleAdvance) {
  if (!o.actions.empty() || o.holds) return 320;
  // A title a little too long for the narrow card, such as one that ends in what to do, widens it
  // (by up to 80 points, with 2 to spare) rather than lose its end.
  return std::clamp(titleAdvance + 56 + 2, 280, 360);
}

int pillToastTitleWidth(const PillToastOptions& o, int titleAdvance) {
  const int width = pillToastWidth(o, titleAdvance);
  // A notice's title wraps, up to the close button's 18 points and its inset of 6, with 2 points
  // to spare; any other title runs on one line, clear of the close button.
  if (o.holds) return width - (o.showsSymbol ? 30 : 14) - 26;
  return width - 56;
}

int pillToastMessageMostLines(const PillToastOptions& o) { return o.holds ? 16 : 4; }

PillToastLayout pillToastLayout(const PillToastOptions& o, int fitted, int line, int titleFitted, int titleAdvance) {
  PillToastLayout l{};
  // A notice carries what a desktop notification would have: wider, and its whole text.
  l.width = pillToastWidth(o, titleAdvance);
  l.textX = o.showsSymbol ? 30 : 14;
  l.titleWidth = pillToastTitleWidth(o, titleAdvance);
  l.messageWidth = l.width - l.textX - 14;
  int gap = 0;
  if (!o.message.empty()) {
    const double mostLines = o.holds ? 16.0 : 6.0;
    l.messageHeight = static_cast<int>(std::ceil(std::min(mostLines * line, std::max<double>(line, fitted))));
    gap = 3;
  }
  l.buttonRow = o.actions.empty() ? 0 : 34;
  l.titleHeight = std::max({static_cast<int>(std::ceil(o.titleSize)) + 4, 15, o.holds ? titleFitted : 0});
  l.height = l.buttonRow + 9 + l.messageHeight + gap + l.titleHeight + 9;
  return l;
}

QStringList pillToastMessageLines(const QString& message, const QFont& font, int width, int mostLines) {
  QStringList lines;
  if (message.isEmpty() || mostLines <= 0) return lines;
  // A line break the caller wrote stays one, as in the painter's own drawing of text.
  QString text = message;
  text.replace(QLatin1Char('\n'), QChar::LineSeparator);
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    if (lines.size() == mostLines - 1) {
      // The last line shown takes the rest of the text, cut at its end.
      const QString rest = text.mid(line.textStart()).simplified();
      lines << QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
      break;
    }
    lines << text.mid(line.textStart(), line.textLength()).trimmed();
  }
  layout.endLayout();
  return lines;
}

QFont pillToastMessageFont() { return systemFont(10.5, QFont::Normal); }

namespace {
QFont messageFont() { return pillToastMessageFont(); }

// The close mark: the cross in white, brighter while the pointer is over it ("inkAlpha").
class ToastCloseMark : public QAbstractButton {
 public:
  explicit ToastCloseMark(QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("pillToastClose"));
    setAccessibleName(qi18nc("Floating pill: the toast's close button", "Dismiss"));
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setInk(0.45);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(white(property("inkAlpha").toDouble()));
    painter.setFont(systemFont(9, QFont::DemiBold));
    painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("✕"));
  }
  void enterEvent(QEnterEvent* event) override {
    QAbstractButton::enterEvent(event);
    setInk(0.95);
  }
  void leaveEvent(QEvent* event) override {
    QAbstractButton::leaveEvent(event);
    setInk(0.45);
  }

 private:
  void setInk(double alpha) {
    setProperty("inkAlpha", alpha);
    update();
  }
};
// An answer of a question toast: the card draws it; this takes its clicks and stands for it on
// the accessibility bus, a button named by its words.
class ToastActionButton : public QAbstractButton {
 public:
  ToastActionButton(const QString& title, QWidget* parent) : QAbstractButton(parent) {
    setText(title);
    setAccessibleName(title);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
  }

 protected:
  void paintEvent(QPaintEvent*) override {}
  void enterEvent(QEnterEvent* event) override {
    QAbstractButton::enterEvent(event);
    parentWidget()->update();
  }
  void leaveEvent(QEvent* event) override {
    QAbstractButton::leaveEvent(event);
    parentWidget()->update();
  }
};
constexpr const char* kToastName = "pillToast";

// Read as a notification: the role a screen reader speaks when it appears, by the texts in it.
class ToastAccessible final : public QAccessibleWidget {
 public:
  explicit ToastAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Notification) {}
};

QAccessibleInterface* toastFactory(const QString& key, QObject* object) {
  // The toast has no meta-object of its own: it is asked for as a plain widget.
  if (key == QLatin1String("QWidget") && object && object->isWidgetType() &&
      object->objectName() == QLatin1String(kToastName))
    return new ToastAccessible(static_cast<QWidget*>(object));
  return nullptr;
}
}  // namespace

QFont pillToastTitleFont(const PillToastOptions& o) { return systemFont(o.titleSize, QFont::DemiBold); }

PillToast::PillToast(PillToastOptions options, QWidget* pill)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                           Qt::NoDropShadowWindowHint),
      m_options(std::move(options)),
      m_pill(pill) {
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_DeleteOnClose);
  static const bool readable = [] {
    QAccessible::installFactory(toastFactory);
    return true;
  }();
  (void)readable;
  setObjectName(QString::fromLatin1(kToastName));
  setAccessibleName(qs(m_options.title));
  setAccessibleDescription(qs(m_options.message));
  // A window of its own, so nothing owns it but its close; one still fading out when the pill
  // goes (the program ending) goes with it.
  if (pill) connect(pill, &QObject::destroyed, this, [this] { delete this; });
  QFontMetrics m(messageFont());
  const QFontMetrics t(pillToastTitleFont(m_options));
  const int titleAdvance = t.horizontalAdvance(qs(m_options.title));
  int probeWidth = pillToastWidth(m_options, titleAdvance) - (m_options.showsSymbol ? 30 : 14) - 14;
  int fitted = m.boundingRect(QRect(0, 0, probeWidth, 10000), Qt::TextWordWrap, qs(m_options.message)).height();
  const int titleFitted = t.boundingRect(QRect(0, 0, pillToastTitleWidth(m_options, titleAdvance), 10000),
                                         Qt::TextWordWrap, qs(m_options.title))
                              .height();
  m_layout = pillToastLayout(m_options, fitted, m.lineSpacing(), titleFitted, titleAdvance);
  resize(m_layout.width, m_layout.height);
  (new DrawnText(title(), this))->setGeometry(m_layout.textX, 9, m_layout.titleWidth, m_layout.titleHeight);
  if (m_layout.messageHeight > 0)
    (new DrawnText(message(), this))
        ->setGeometry(m_layout.textX, 9 + m_layout.titleHeight + 3, m_layout.messageWidth, m_layout.messageHeight);
  auto* close = new ToastCloseMark(this);
  close->setGeometry(closeRect());
  connect(close, &QAbstractButton::clicked, this, [this] { dismiss(); });
  m_close = close;
  for (size_t i = 0; i < m_options.actions.size(); ++i) {
    auto* button = new ToastActionButton(qs(m_options.actions[i].title), this);
    button->setObjectName(QStringLiteral("pillToastAction-%1").arg(i));
    button->setGeometry(buttonRect(i));
    connect(button, &QAbstractButton::clicked, this, [this, i] {
      if (m_dismissed) return;
      auto handler = m_options.actions[i].handler;
      dismiss();
      if (handler) handler();
    });
    m_actionButtons.push_back(button);
  }
}

QString PillToast::shownTitle() const {
  if (m_options.holds) return title();
  return QFontMetrics(pillToastTitleFont(m_options)).elidedText(title(), Qt::ElideRight, m_layout.titleWidth);
}

QStringList PillToast::shownMessage() const {
  return pillToastMessageLines(message(), messageFont(), m_layout.messageWidth, pillToastMessageMostLines(m_options));
}

void PillToast::present() {
  place();
  const bool still = Theme::shared().reducesMotion();
  setWindowOpacity(still ? 1.0 : 0.0);
  show();
  prepareFloatingWindow(this, 12);
  if (!still) {
    m_fade = new QPropertyAnimation(this, "windowOpacity", this);
    m_fade->setDuration(180);
    m_fade->setStartValue(0.0);
    m_fade->setEndValue(1.0);
    m_fade->start();
  }
  if (m_options.duration) {
    QPointer<PillToast> self = this;
    QTimer::singleShot(static_cast<int>(*m_options.duration * 1000), qApp, [self] {
      if (self) self->dismiss();
    });
  }
}

void PillToast::place() {
  if (m_pill) {
    auto* pill = dynamic_cast<PillWindow*>(m_pill.data());
    QRect p = pill ? pill->occupiedGeometry() : m_pill->geometry();
    int x = p.center().x() + 1 - width() / 2;
    int y = p.top() - 8 - height();
    QScreen* screen = nullptr;
    for (QScreen* s : QGuiApplication::screens())
      if (s->geometry().intersects(p)) {
        screen = s;
        break;
      }
    if (screen && y < screen->geometry().top()) y = p.bottom() + 1 + static_cast<int>(m_options.belowGap) + 8;
    move(x, y);
  }
}

void PillToast::dismiss() {
  if (m_dismissed) return;
  m_dismissed = true;
  if (onDismiss) {
    auto callback = std::move(onDismiss);
    onDismiss = nullptr;
    callback();
  }
  if (m_fade) m_fade->stop();
  if (Theme::shared().reducesMotion() || !isVisible()) {
    close();
    return;
  }
  // Fades out from wherever the fade in got to, and takes no clicks meanwhile.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  if (!m_fade) m_fade = new QPropertyAnimation(this, "windowOpacity", this);
  m_fade->setDuration(300);
  m_fade->setStartValue(windowOpacity());
  m_fade->setEndValue(0.0);
  connect(m_fade, &QPropertyAnimation::finished, this, &QWidget::close);
  m_fade->start();
}

QRect PillToast::buttonRect(size_t index) const {
  // Right-aligned from x 308, the last action at the right edge, 6 points apart.
  QFont f = systemFont(11, QFont::Medium);
  QFontMetrics m(f);
  int right = 308;
  QRect rect;
  for (size_t i = m_options.actions.size(); i-- > 0;) {
    int b = m.horizontalAdvance(qs(m_options.actions[i].title)) + 22;
    if (i == index) rect = QRect(right - b, height() - 9 - 24, b, 24);
    right -= b + 6;
  }
  return rect;
}

void PillToast::mousePressEvent(QMouseEvent*) {
  if (m_dismissed) return;
  // The answers take their own clicks; a toast with answers ignores its background.
  if (m_options.actions.empty()) dismiss();
}

void PillToast::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath card;
  card.addRoundedRect(QRectF(rect()), 12, 12);
  painter.fillPath(card, Qt::black);
  QColor tint = m_options.tint ? Theme::shared().color(*m_options.tint) : QColor::fromRgbF(0.35f, 0.78f, 0.48f);
  const auto& l = m_layout;
  int titleY = 9;
  switch (const PillToastMark mark = this->mark(); mark.kind) {
    case PillToastMark::Kind::Symbol:
      paintSymbol(painter, QRectF(mark.box), mark.symbol, tint, 11, QFont::DemiBold);
      break;
    case PillToastMark::Kind::Check:
      painter.setPen(tint);
      painter.setFont(systemFont(12, QFont::DemiBold));
      painter.drawText(mark.box, Qt::AlignCenter, QStringLiteral("✓"));
      break;
    case PillToastMark::Kind::None: break;
  }
  painter.setFont(pillToastTitleFont(m_options));
  painter.setPen(Qt::white);
  painter.drawText(QRect(l.textX, titleY, l.titleWidth, l.titleHeight),
                   Qt::AlignLeft | Qt::AlignVCenter | (m_options.holds ? Qt::TextWordWrap : 0), shownTitle());
  if (l.messageHeight > 0) {
    painter.setFont(messageFont());
    painter.setPen(white(0.65));
    const QFontMetrics metrics(messageFont());
    int y = titleY + l.titleHeight + 3;
    for (const QString& line : shownMessage()) {
      painter.drawText(QRect(l.textX, y, l.messageWidth, metrics.lineSpacing()), Qt::AlignLeft | Qt::AlignTop, line);
      y += metrics.lineSpacing();
    }
  }
  for (size_t i = 0; i < m_options.actions.size(); ++i) {
    const auto& action = m_options.actions[i];
    QRect b = buttonRect(i);
    QPainterPath shape;
    shape.addRoundedRect(b, 6, 6);
    QColor fill = action.isPrimary ? tint : white(0.12);
    if (action.isPrimary) fill.setAlphaF(0.9f);
    // Under the pointer the plate turns light, primary or not.
    if (i < m_actionButtons.size() && m_actionButtons[i]->underMouse()) fill = white(0.18);
    painter.fillPath(shape, fill);
    painter.setFont(systemFont(11, QFont::Medium));
    painter.setPen(action.isPrimary ? QColor(Qt::black) : white(0.85));
    painter.drawText(b, Qt::AlignCenter, qs(action.title));
  }
}

}  // namespace dorvu::ui
