// The rewrite step: a twelve-second loop of one real run of Rewrite, drawn from the frame of
// the moment, with the user's own rewrite keys.
#include <QDateTime>
#include <QElapsedTimer>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "platform/setting_keys.h"
#include "platform/unicode_text.h"
#include "platform/user_defaults.h"
#include "storage/setting_keys.h"
#include "ui/kit/interface_text.h"
#include "ui/kit/key_caps.h"
#include "ui/kit/theme.h"
#include "ui/welcome/guide_widgets.h"
#include "ui/welcome/rewrite_demo.h"
#include "ui/welcome/welcome_steps.h"

namespace dorvu::ui {

namespace {

// The whole demonstration in one view: the message field, the keys and the pill, and the
// spoken instruction.
class RewriteDemoView : public QWidget {
 public:
  // The words are split from m_texts, so m_texts must stay declared before m_words: members are
  // initialised in the order of declaration. The accessible name holds the whole example at once,
  // so it need not change as the loop plays.
  RewriteDemoView(std::optional<std::string> keys, const std::optional<std::string>& language, QWidget* parent)
      : QWidget(parent),
        m_keys(std::move(keys)),
        m_texts(RewriteDemoTexts::shared(language)),
        m_words(m_texts.instructionWords()) {
    setMinimumHeight(kHeight);
    setAccessibleName(qs(rewriteDemoAccessibleText(m_texts)));
  }
  void setFrame(const RewriteDemoFrame& frame) {
    // Many ticks fall within a stretch where nothing in the frame changes, and an equal frame asks
    // for no repaint here.
    if (frame == m_frame) return;
    m_frame = frame;
    update();
  }
  int wordCount() const { return int(m_words.size()); }
  QSize sizeHint() const override { return {504, kHeight}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The field is laid out first because its height depends on how the text wraps; the two rows
    // below are placed from it.
    const double fieldHeight = drawField(p);
    const double rowTop = fieldHeight + 16;
    drawKeysAndPill(p, rowTop);
    drawSaid(p, rowTop + 36 + 16);
  }

 private:
  // The sum is 252. With the field's least text height of 64, the field takes 118, the keys start
  // at 134 and the spoken line's block runs from 186 to 232.
  static constexpr int kHeight = 16 + 8 + 8 + 96 + 16 + 36 + 16 + 48 + 8;

  // Draws the message field and returns its height. The text is laid out before anything is
  // painted, since the box behind it must be painted first and needs the measured height.
  double drawField(QPainter& p) {
    auto& t = Theme::shared();
    const QFont font = t.font(FontToken{17, FontWeight::Regular});
    const QString text = qs(m_frame.replaced ? m_texts.result : m_texts.sample);
    const double inner = width() - 32;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    if (!m_frame.replaced) {
      // The share selected is turned into whole characters, so the highlight does not end inside
      // one.
      const size_t characters = unicode::graphemeCount(m_texts.sample);
      const std::string prefix = unicode::prefixCharacters(m_texts.sample, m_frame.selectedCharacters(characters));
      QTextLayout::FormatRange range;
      range.start = 0;
      // Format ranges count the UTF-16 units of a QString, not characters or UTF-8 bytes, so the
      // prefix is converted and then measured.
      range.length = qs(prefix).size();
      range.format.setBackground(t.color(Swatch::highlight, 0.28));
      layout.setFormats({range});
    }
    // Lines can only be created between beginLayout and endLayout, and an invalid line marks the
    // end of the text. Each line gets its width before its height is read, because the width
    // decides what fits on it.
    layout.beginLayout();
    double y = 0;
    const double lineSpacing = 4;
    while (true) {
      QTextLine line = layout.createLine();
      if (!line.isValid()) break;
      line.setLineWidth(inner);
      line.setPosition(QPointF(0, y));
      y += line.height() + lineSpacing;
    }
    layout.endLayout();
    // The minimum keeps the rows below in place when a short sample gives way to a short result.
    // The value y includes the spacing after the last line.
    const double textHeight = std::max(64.0, y);
    // Top padding, title bar, gap, text and bottom padding. The first three, 38 together, are also
    // the text's top offset in layout.draw below, so the two must change together.
    const double height = 16 + 14 + 8 + textHeight + 16;
    // The half-pixel offset centres the one-pixel outline on a row of pixels, which keeps it
    // sharp.
    const QRectF box(0.5, 0.5, width() - 1, height);
    p.setPen(QPen(m_frame.replaced ? t.color(Swatch::highlight, 0.45) : t.color(Swatch::hairline), 1));
    p.setBrush(t.color(Swatch::raised));
    p.drawRoundedRect(box, 12, 12);
    p.setPen(Qt::NoPen);
    p.setBrush(t.color(Swatch::hairline));
    for (int i = 0; i < 3; ++i) p.drawEllipse(QRectF(16 + i * 13, 16 + 3, 8, 8));
    p.setPen(t.color(Swatch::inkTertiary));
    p.setFont(t.font(Typeface::medium11));
    p.drawText(QRectF(16 + 3 * 13, 16, inner - 3 * 13, 14), Qt::AlignCenter,
               qi18nc("Welcome guide: title bar of the example's message field", "Message"));
    p.setPen(t.color(Swatch::ink));
    layout.draw(&p, QPointF(16, 16 + 14 + 8));
    return height;
  }

  // Measures first and paints second, because the keys and the pill are centred as one group.
  void drawKeysAndPill(QPainter& p, double top) {
    auto& t = Theme::shared();
    const QFont capFont = t.font(Typeface::medium12);
    const QFontMetricsF fm(capFont);
    // The keys' plate, then the pill, side by side in the middle.
    std::vector<QString> caps;
    QString offLabel;
    if (m_keys) {
      for (const auto& key : keyCapParts(*m_keys).keys) caps.push_back(qs(key));
    } else {
      offLabel = qi18nc("Welcome guide: the example's keys while the rewrite shortcut is off", "Rewrite Selection");
    }
    // Six pixels of margin on each side, then each cap with a gap of 4. The cap width here must
    // match the one in the painting loop below, or the caps will not fit their plate. One key 10
    // wide takes the minimum cap of 22, so the plate is 38.
    double keysWidth = 12;
    if (m_keys)
      for (const auto& c : caps) keysWidth += std::max(22.0, fm.horizontalAdvance(c) + 12) + 4;
    else keysWidth += fm.horizontalAdvance(offLabel) + 4;
    const double pillWidth = 132;
    // The pill's width counts even while it is hidden, so the keys do not shift sideways when it
    // appears.
    const double total = keysWidth + 24 + pillWidth;
    double x = (width() - total) / 2;
    const bool down = m_frame.keysDown;
    // The condition is the whole of "down or lit". The keys are therefore dim before the selection
    // is complete at 2.0 seconds and again after the replacement at 7.4.
    const double opacity = down || m_frame.keysLit() ? 1 : 0.45;
    // Opacity and scaling apply to the keys only; the restore below ends both before the pill is
    // painted.
    p.save();
    p.setOpacity(opacity);
    QRectF plate(x, top + 4 + (down ? 1.5 : 0), keysWidth, 28);
    if (down) {
      const QPointF c = plate.center();
      // Moving the origin to the plate's centre and back makes the keys shrink towards their
      // middle rather than towards the view's corner.
      p.translate(c);
      p.scale(0.94, 0.94);
      p.translate(-c);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(t.color(Swatch::highlight, down ? 0.18 : 0));
    p.drawRoundedRect(plate, 6, 6);
    double cx = plate.left() + 6;
    p.setFont(capFont);
    if (m_keys) {
      for (const auto& c : caps) {
        const double w = std::max(22.0, fm.horizontalAdvance(c) + 12);
        const QRectF cap(cx, plate.top() + 3, w, 22);
        p.setPen(QPen(t.color(Swatch::hairline), 1));
        p.setBrush(t.color(Swatch::raised));
        p.drawRoundedRect(cap, 5, 5);
        p.setPen(t.color(Swatch::ink));
        p.drawText(cap, Qt::AlignCenter, c);
        cx += w + 4;
      }
    } else {
      p.setPen(t.color(Swatch::highlight));
      p.drawText(QRectF(cx, plate.top(), keysWidth - 12, 28), Qt::AlignVCenter | Qt::AlignLeft, offLabel);
    }
    p.restore();
    // The pill.
    const bool shown = m_frame.pill != RewriteDemoFrame::Pill::Hidden;
    if (!shown) return;
    const QRectF pill(x + keysWidth + 24, top + 2, pillWidth, 32);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, int(0.88 * 255)));
    p.drawRoundedRect(pill, 16, 16);
    const QColor tint = QColor::fromRgbF(0.357f, 0.482f, 0.58f);
    if (m_frame.pill == RewriteDemoFrame::Pill::Recording) {
      // Taken from the system clock, not from the frame, so the bars move while the frame stays
      // equal. They rely on the page asking for a repaint at each tick.
      const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
      // Nine bars of 4 and eight gaps of 4 make 68, and so each bar starts 8 after the one before.
      const double span = 9 * 4 + 8 * 4;
      for (int i = 0; i < 9; ++i) {
        // A bell curve over the bars: 1 for the middle one and about 0.17 for the outermost. The
        // middle bar thus swings between 4 and 18 in height, the outer ones between 4 and about
        // 6.4.
        const double c = std::exp(-std::pow((i - 4) / 3.0, 2));
        const double h = (std::sin(7 * now + 0.9 * i) * 0.5 + 0.5) * 14 * c + 4;
        QColor bar = tint;
        bar.setAlphaF(float(0.6 + 0.4 * c));
        p.setBrush(bar);
        const double bx = pill.center().x() - span / 2 + i * 8;
        p.drawRoundedRect(QRectF(bx, pill.center().y() - h / 2, 4, h), 2, 2);
      }
    } else {
      const QString label = qi18nc("Welcome guide: the example's pill while rewriting", "Rewriting…");
      p.setFont(t.font(Typeface::medium12));
      const double lw = QFontMetricsF(p.font()).horizontalAdvance(label);
      // Dot, gap and label are centred as one piece; the label starts 13 further on, past the 7 of
      // the dot and the 6 of the gap.
      const double start = pill.center().x() - (7 + 6 + lw) / 2;
      p.setBrush(tint);
      p.drawEllipse(QRectF(start, pill.center().y() - 3.5, 7, 7));
      p.setPen(Qt::white);
      p.drawText(QRectF(start + 13, pill.top(), lw + 2, pill.height()), Qt::AlignVCenter | Qt::AlignLeft, label);
    }
  }

  void drawSaid(QPainter& p, double top) {
    // The label goes too while no word is said, so this part of the view stays blank for the
    // loop's first 3.2 seconds.
    if (m_frame.saidWords == 0) return;
    auto& t = Theme::shared();
    QFont eyebrowFont = t.font(Typeface::semibold11);
    eyebrowFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    p.setFont(eyebrowFont);
    p.setPen(t.color(Swatch::highlight));
    p.drawText(QRectF(0, top, width(), 14), Qt::AlignHCenter | Qt::AlignVCenter,
               qi18nc("Welcome guide: label above the spoken words", "YOU SAY"));
    QFont quote = t.font(FontToken{19, FontWeight::Bold, FontDesign::Serif});
    const QString line = qs(saidLine(m_words, m_frame.saidWords));
    // One line, shrinking to 80 % before it is cut.
    const double advance = QFontMetricsF(quote).horizontalAdvance(line);
    if (advance > width() && width() > 0) {
      // At a width of 504, a line of 560 is scaled by 0.9. A line of 800 would need 0.63, so it
      // stops at 0.8 and is cut with an ellipsis below.
      const double scale = std::max(0.8, width() / advance);
      // A font is sized in pixels or in points, and pixelSize() is -1 for the latter, so the unit
      // in use is the one scaled. Pixels are rounded down, which keeps the line from growing past
      // the width, and never below 1.
      if (quote.pixelSize() > 0) quote.setPixelSize(std::max(1, int(quote.pixelSize() * scale)));
      else quote.setPointSizeF(quote.pointSizeF() * scale);
    }
    p.setFont(quote);
    p.setPen(t.color(Swatch::ink));
    const QString shown = QFontMetricsF(quote).elidedText(line, Qt::ElideRight, width());
    p.drawText(QRectF(0, top + 16, width(), 30), Qt::AlignHCenter | Qt::AlignVCenter, shown);
  }

  std::optional<std::string> m_keys;
  // Refers to the map that RewriteDemoTexts::shared keeps for the whole run, so it cannot dangle.
  const RewriteDemoTexts& m_texts;
  std::vector<std::string> m_words;
  RewriteDemoFrame m_frame;
};

// Holds the clock and the timer, and turns the moment into a frame for the view. The view knows
// nothing of time except for its recording bars.
class RewritePage : public QWidget {
 public:
  explicit RewritePage(StepContext& c) : m_c(c) {
    const auto keys = m_c.rewriteKeyText();
    QVBoxLayout* column = pageColumn(this, 48, 16);
    column->addWidget(new GuideStepHeader(qi18n(RewriteStepTexts::title), qs(rewriteHintText(keys)), this));
    // The example in the phrases of the language chosen: an English speaker reads an English one.
    std::optional<std::string> language = m_c.flow.dictationLanguage;
    // Each source is asked only while those before it gave no language: the guide's choice, the
    // preview, then the stored setting. If none has one, shared falls to the Swedish table.
    if (const auto& p = m_c.preview(); !language && p) language = p->language;
    if (UserDefaults* d = m_c.defaults(); !language && d && d->contains(settings::kWhisperLanguage))
      language = d->get(settings::kWhisperLanguage);
    m_demo = new RewriteDemoView(keys, language, this);
    m_demo->setObjectName(QStringLiteral("rewriteDemo"));
    column->addWidget(m_demo);
    column->addWidget(
        wrapped(qi18n(RewriteStepTexts::caption), Swatch::inkTertiary, Typeface::footnote12, Qt::AlignHCenter, this));
    // A preview decides this alone, without reading the user's settings. Without settings to read,
    // Local Mode counts as off.
    const bool localMode =
        m_c.preview() ? m_c.preview()->localMode : (m_c.defaults() && m_c.defaults()->get(settings::kLocalModeEnabled));
    // The label is created even when it has nothing to say; its text is then empty.
    auto* note = wrapped(localMode ? qi18n(RewriteStepTexts::localModeNote) : QString(), Swatch::inkSecondary,
                         Typeface::regular13, Qt::AlignHCenter, this);
    note->setObjectName(QStringLiteral("rewriteNote"));
    column->addWidget(note);
    column->addStretch(1);
    m_frames = new QTimer(this);
    // About thirty pictures a second. The timer is only started in showEvent.
    m_frames->setInterval(33);
    connect(m_frames, &QTimer::timeout, this, [this] { draw(); });
    // The clock has not been started yet, so this sets the still picture at nine seconds, with the
    // sentence already replaced.
    draw();
  }

 protected:
  void showEvent(QShowEvent* e) override {
    QWidget::showEvent(e);
    m_clock.restart();  // each showing starts the loop at its beginning
    // A still page needs no ticks; the draw below gives it its one picture. For a moving page that
    // draw shows the loop's start without waiting for the first tick.
    if (!still()) m_frames->start();
    draw();
  }
  void hideEvent(QHideEvent* e) override {
    QWidget::hideEvent(e);
    // No ticks run while the page is hidden; showEvent starts them again with a fresh clock.
    m_frames->stop();
  }

 private:
  // Asked at each draw rather than stored, so the answer is that of the moment.
  bool still() const { return m_c.preview().has_value() || Theme::shared().reducesMotion(); }

  void draw() {
    // Nine seconds is the fallback for reduced motion, for a clock not yet started and for a
    // preview that names no time of its own.
    double t = RewriteDemoFrame::kStillSeconds;
    if (m_c.preview()) t = m_c.preview()->rewriteT.value_or(RewriteDemoFrame::kStillSeconds);
    else if (!still() && m_clock.isValid()) t = double(m_clock.elapsed()) / 1000.0;
    m_demo->setFrame(RewriteDemoFrame::at(t, m_demo->wordCount()));
    // The recording bars move on their own clock while the pill records.
    if (m_demo->isVisible()) m_demo->update();
  }

  // Kept by reference and read at every tick, so the context must outlive the page.
  StepContext& m_c;
  RewriteDemoView* m_demo = nullptr;
  QTimer* m_frames = nullptr;
  QElapsedTimer m_clock;
};

}  // namespace

// The page has no parent yet; the caller has to place it in a widget tree or delete it.
QWidget* makeRewriteStep(StepContext& c) { return new RewritePage(c); }

}  // namespace dorvu::ui
