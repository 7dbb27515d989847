/*
 * Builds and paints the transcript's text and symbol buttons, popover frame, paragraph editor, fix
 * offer and note controls. Content comes in through constructors, setText and show, and what the
 * user does goes out through std::function callbacks, so the owner decides what a save, fix or
 * dismissal means. FlatButton and ElidedLabel are the building blocks of the larger widgets.
 * Colours and fonts are looked up in the shared Theme. FixPanel also runs an arrival and a
 * departure animation, which share its single graphics effect slot and therefore have to hand over
 * to each other.
 */
#include "ui/transcript/transcript_widgets.h"

#include <QFrame>
#include <algorithm>
#include <QGraphicsEffect>
#include <QPointer>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTextBlock>
#include <QTimer>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include "ui/kit/motion.h"
#include "ui/kit/reachable_popup.h"
#include "ui/kit/widgets.h"
#include "ui/transcript/transcript_tokens.h"
#include "ui/kit/interface_text.h"

namespace dorvu::ui {

using namespace transcript;

namespace {

// A plain label in the transcript's colours.
QLabel* label(const QString& text, AdaptiveColor color, FontToken font, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setFont(Theme::shared().font(font));
  QPalette p = l->palette();
  p.setColor(QPalette::WindowText, Theme::shared().color(color));
  l->setPalette(p);
  return l;
}

// The colours are resolved to fixed values at the time of the call, so applyTheme has to call this
// again for the field to follow a change of appearance.
void styleField(QWidget* field, FontToken font) {
  auto& theme = Theme::shared();
  field->setFont(theme.font(font));
  QPalette p = field->palette();
  p.setColor(QPalette::Text, theme.color(Swatch::ink));
  // With a transparent base the field shows the rounded plate that ParagraphEditBox::paintEvent
  // draws behind it; an opaque one would cover it with a rectangle.
  p.setColor(QPalette::Base, Qt::transparent);
  p.setColor(QPalette::Window, Qt::transparent);
  p.setColor(QPalette::PlaceholderText, theme.color(Swatch::inkTertiary));
  field->setPalette(p);
}

}  // namespace

// ---- FlatButton ----

FlatButton::FlatButton(const QString& text, AdaptiveColor color, FontToken font, QWidget* parent)
    : QAbstractButton(parent), m_color(color), m_font(font) {
  setText(text);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAccessibleName(text);
  applyTheme();
}

// The result is stored in the widget's palette and font, and paintEvent reads them from there, so
// a changed colour or tint has no effect until this runs. A tint, when set, wins over the colour
// token.
void FlatButton::applyTheme() {
  auto& theme = Theme::shared();
  QPalette p = palette();
  p.setColor(QPalette::ButtonText, m_tint ? theme.color(*m_tint) : theme.color(m_color));
  setPalette(p);
  setFont(theme.font(m_font));
  update();
}

FlatButton* FlatButton::symbol(std::string_view name, AdaptiveColor color, FontToken font, const QString& help,
                               QWidget* parent) {
  // A symbol takes one of two routes: a drawn one leaves the text empty and puts its name in
  // m_shape, any other becomes a glyph in the text. sizeHint and paintEvent tell the two apart by
  // whether m_shape is empty.
  const bool shape = isDrawnSymbol(name);
  auto* b = new FlatButton(shape ? QString() : symbolGlyph(name), color, font, parent);
  if (shape) b->m_shape = std::string(name);
  b->setToolTip(help);
  // This replaces the accessible name the constructor took from the text, which here is a bare
  // glyph or empty and would tell a screen reader nothing.
  b->setAccessibleName(help);
  return b;
}

QSize FlatButton::sizeHint() const {
  QFontMetrics m(Theme::shared().font(m_font));
  const int padX = m_fill ? 6 : 2;
  const int padY = m_fill ? 1 : 0;
  // A drawn shape has no text to measure and gets a square of the font's height. With a height of
  // 16, a 40 wide text is 44 by 16 plain and 52 by 18 with a capsule, and a shape without a
  // capsule is 20 by 16.
  const int content = m_shape.empty() ? m.horizontalAdvance(text()) : m.height();
  return {content + 2 * padX, m.height() + 2 * padY};
}

void FlatButton::paintEvent(QPaintEvent*) {
  auto& theme = Theme::shared();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Even a see-through button shows where the keyboard is.
  const double ringRadius = m_fill ? height() / 2.0 : Radius::chip;
  if (m_transparent) return paintKeyboardFocus(p, *this, QRectF(rect()), ringRadius);
  // Disabled is tested first, so a disabled button stays at 0.4 even while it is held down. The
  // opacity applies to everything painted below.
  p.setOpacity(!isEnabled() ? 0.4 : isDown() ? 0.7 : 1.0);
  if (m_fill) {
    QPainterPath capsule;
    // The half-pixel inset keeps the smoothed edge inside the widget. A button 18 high gets a
    // capsule 17 high with a radius of 8.5, so its ends are full half circles.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
    p.fillPath(capsule, theme.color(*m_fill));
  }
  if (!m_shape.empty()) {
    const double em = QFontMetricsF(font()).height() * 0.85;
    paintSymbol(p, QRectF(rect()), m_shape, palette().color(QPalette::ButtonText), em);
  } else {
    QFont f = font();
    f.setUnderline(m_underlined);
    p.setFont(f);
    p.setPen(palette().color(QPalette::ButtonText));
    p.drawText(rect(), m_alignment, text());
  }
  paintKeyboardFocus(p, *this, QRectF(rect()), ringRadius);
}

// ---- Popovers ----

QWidget* showPopover(QWidget* owner, QWidget* content, const QRect& anchor) {
  // Callers may pass on a null from a content factory: no frame is made and null comes back.
  if (!content) return nullptr;
  auto* frame = new ReachablePopup(owner);
  // Closing deletes the frame and, as its child, the content. The returned pointer is dead from
  // then on, so whoever keeps it needs a QPointer.
  frame->setAttribute(Qt::WA_DeleteOnClose);
  // A plain widget draws its style sheet's background only when asked to.
  frame->setAttribute(Qt::WA_StyledBackground);
  // The style sheet below selects by this name, so the border and background stay on the frame and
  // are not inherited by the widgets in the content.
  frame->setObjectName("transcriptPopover");
  auto& theme = Theme::shared();
  frame->setStyleSheet(QString("#transcriptPopover { background: %1; border: 1px solid %2; border-radius: 8px; }")
                           .arg(theme.color(Swatch::card).name(), theme.color(Swatch::hairline).name()));
  auto* layout = new QVBoxLayout(frame);
  layout->setContentsMargins(10, 10, 10, 10);
  content->setParent(frame);
  layout->addWidget(content);
  // The frame has not been shown yet, so it must be sized here for the width and height used in
  // the placement below to be real.
  frame->adjustSize();
  QPoint at = anchor.bottomLeft();
  if (QScreen* screen = owner->screen()) {
    const QRect avail = screen->availableGeometry();
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp
    // requires. On a screen spanning 0 to 799, a frame 900 wide would give an upper bound of -101;
    // it becomes 0 and the frame starts at the left edge.
    at.setX(std::clamp(at.x(), avail.left(), std::max(avail.left(), avail.right() - frame->width())));
    // Without room below, the popover goes above the anchor. With the screen's bottom at 799, an
    // anchor from 700 to 720 and a frame 200 high, 720 + 200 is too low, so the top moves to 700 -
    // 200 = 500.
    if (at.y() + frame->height() > avail.bottom()) at.setY(anchor.top() - frame->height());
  }
  frame->move(at);
  frame->show();
  return frame;
}

// ---- ElidedLabel ----

ElidedLabel::ElidedLabel(AdaptiveColor color, FontToken font, Qt::TextElideMode mode, QWidget* parent)
    : QWidget(parent), m_color(color), m_font(font), m_mode(mode) {
  // Together with the minimum width of 0 from minimumSizeHint, this lets a layout stretch the
  // label or squeeze it below its text's width, which is when the text is shortened.
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void ElidedLabel::setText(const QString& text) {
  if (text == m_text) return;
  m_text = text;
  // The tooltip and accessible name carry the full text, since the painted one may be cut.
  setToolTip(text);
  setAccessibleName(text);
  updateGeometry();
  update();
}

QSize ElidedLabel::sizeHint() const {
  QFontMetrics m(Theme::shared().font(m_font));
  return {m.horizontalAdvance(m_text), m.height()};
}

QString ElidedLabel::shownText() const {
  // Shortened afresh from the full text on each call, so the label follows a resize without
  // keeping a second string.
  return QFontMetrics(Theme::shared().font(m_font)).elidedText(m_text, m_mode, width());
}

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setFont(Theme::shared().font(m_font));
  p.setPen(Theme::shared().color(m_color));
  p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
}

// ---- ParagraphEditBox ----

ParagraphEditBox::ParagraphEditBox(bool singleLine, QWidget* parent) : QWidget(parent), m_singleLine(singleLine) {
  // Exactly one of m_line and m_text is created, and the other stays null for the life of the box.
  // The other methods use that to tell the two forms apart.
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  if (singleLine) {
    m_line = new QLineEdit(this);
    m_line->setFrame(false);
    m_line->setPlaceholderText(qi18nc("Placeholder of a note's field", "Note"));
    m_line->setTextMargins(6, 6, 6, 6);
    styleField(m_line, Typeface::medium16);
    m_line->installEventFilter(this);
    // textEdited reports typing but not setText, so filling the one-line field from the draft does
    // not come back through onText.
    connect(m_line, &QLineEdit::textEdited, this, [this](const QString& t) {
      if (onText) onText(t.toStdString());
    });
    connect(m_line, &QLineEdit::returnPressed, this, [this] {
      if (onSave) onSave();
    });
    column->addWidget(m_line);
  } else {
    m_text = new QPlainTextEdit(this);
    m_text->setFrameShape(QFrame::NoFrame);
    m_text->document()->setDocumentMargin(4);
    m_text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_text->viewport()->setAutoFillBackground(false);
    styleField(m_text, Typeface::regular16);
    m_text->installEventFilter(this);
    // Unlike textEdited above, textChanged also fires when setText replaces the content, so onText
    // can be called with text the owner has just supplied. The comparison in setText ends that
    // round trip.
    connect(m_text, &QPlainTextEdit::textChanged, this, [this] {
      if (onText) onText(m_text->toPlainText().toStdString());
      // The preferred height depends on the text, so the surrounding layout is told to ask for it
      // again.
      updateGeometry();
    });
    // The editor keeps its 60 to 160 points and sits inset on its plate.
    auto* inset = new QVBoxLayout();
    inset->setContentsMargins(kEditorInset, kEditorInset, kEditorInset, kEditorInset);
    inset->addWidget(m_text);
    column->addLayout(inset);
  }
  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(12);
  m_save = new FlatButton(qi18n("Save"), Swatch::accent, Typeface::medium13, this);
  m_cancel = new FlatButton(qi18n("Cancel"), Swatch::inkSecondary, Typeface::medium13, this);
  connect(m_save, &QAbstractButton::clicked, this, [this] {
    if (onSave) onSave();
  });
  connect(m_cancel, &QAbstractButton::clicked, this, [this] {
    if (onCancel) onCancel();
  });
  buttons->addWidget(m_save);
  buttons->addWidget(m_cancel);
  buttons->addStretch();
  column->addLayout(buttons);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

QWidget* ParagraphEditBox::field() const { return m_singleLine ? static_cast<QWidget*>(m_line) : m_text; }

void ParagraphEditBox::setText(const std::string& text) {
  const QString q = QString::fromStdString(text);
  if (m_line) {
    // Typing reaches the owner through onText and may come straight back here. Setting equal text
    // again would move the caret and clear the undo history in the middle of typing.
    if (m_line->text() != q) m_line->setText(q);
  } else if (m_text->toPlainText() != q) {
    m_text->setPlainText(q);
    // setPlainText leaves the caret at the start, while QLineEdit::setText already puts it at the
    // end.
    m_text->moveCursor(QTextCursor::End);
  }
}

// Measures the wrapped text and limits the result, after which the editor scrolls. At a box width
// of 400 the text wraps at 400 - 8 - 16 = 376. A measured height of 30 gives 46, raised to 60; 100
// gives 116; 200 gives 216, cut to 160.
int ParagraphEditBox::editorHeight(int width) const {
  if (m_line) return m_line->sizeHint().height();
  QFontMetrics m(m_text->font());
  const int inner = std::max(40, width - 2 * kEditorInset - 8 - 8);
  const QRect bound = m.boundingRect(QRect(0, 0, inner, 100000), Qt::TextWordWrap, m_text->toPlainText() + "\n");
  return std::clamp(bound.height() + 8 + 8, kMinEditorHeight, kMaxEditorHeight);
}

int ParagraphEditBox::heightForWidth(int width) const {
  // This sum mirrors the layout built in the constructor: the editor, its inset above and below,
  // the column's spacing of 4 and the button row. Change both together. An editor height of 116
  // with buttons 16 high makes 116 + 8 + 4 + 16 = 144.
  return editorHeight(width) + (m_text ? 2 * kEditorInset : 0) + 4 + m_save->sizeHint().height();
}

QSize ParagraphEditBox::sizeHint() const { return {400, heightForWidth(400)}; }

void ParagraphEditBox::applyTheme() {
  styleField(field(), m_singleLine ? Typeface::medium16 : Typeface::regular16);
  update();
}

void ParagraphEditBox::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Show events come again whenever the box is hidden and shown, and taking the focus each time
  // would pull it away from wherever the user has gone since.
  if (m_focusedOnce) return;
  m_focusedOnce = true;
  // Typing can start at once.
  QTimer::singleShot(0, this, [this] {
    field()->setFocus(Qt::OtherFocusReason);
    if (onFocus) onFocus(true);
  });
}

void ParagraphEditBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  // The plate lies behind the editor and not behind the buttons. For several lines it is the
  // editor's rectangle grown by the layout inset; the one-line field has text margins of its own,
  // so its rectangle serves as it is.
  const QRect r =
      m_text ? m_text->geometry().marginsAdded(QMargins(kEditorInset, kEditorInset, kEditorInset, kEditorInset))
             : field()->geometry();
  shape.addRoundedRect(QRectF(r), Metrics::plateRadius, Metrics::plateRadius);
  p.fillPath(shape, Theme::shared().color(Swatch::raised));
}

bool ParagraphEditBox::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field()) {
    if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      if (key->key() == Qt::Key_Escape) {
        if (onCancel) onCancel();
        // Returning true consumes the key, so Escape does not travel on to the field or the
        // widgets around it.
        return true;
      }
      // Qt reports the Command key as ControlModifier on macOS. Consuming the event also keeps the
      // one-line field from emitting returnPressed, which would save a second time; a plain Return
      // passes through and reaches onSave that way.
      if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && (key->modifiers() & Qt::ControlModifier)) {
        if (onSave) onSave();
        return true;
      }
    } else if (event->type() == QEvent::FocusOut) {
      if (onFocus) onFocus(false);
    } else if (event->type() == QEvent::Resize && m_text) {
      // The height follows from the width of the whole box, not of the field. Fixing it can cause
      // another resize event, but that one computes the same height and the exchange ends.
      m_text->setFixedHeight(editorHeight(width()));
    }
  }
  return QWidget::eventFilter(watched, event);
}

// ---- FixPanel ----

FixPanel::FixPanel(QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  // The extra 4 at the top is the gap paintEvent leaves above the plate, so the row has 5 above
  // and below it within the plate.
  row->setContentsMargins(8, 5 + 4, 8, 5);
  row->setSpacing(8);
  m_correction = new ElidedLabel(Swatch::ink, Typeface::regular13, Qt::ElideMiddle, this);
  m_fixMore = new FlatButton("", Swatch::accent, Typeface::medium13, this);
  m_fixed = label("", Swatch::inkSecondary, Typeface::regular13, this);
  m_add = new FlatButton(qi18n("Add to Dictionary"), Swatch::accent, Typeface::medium13, this);
  m_added =
      label(symbolGlyph("checkmark") + " " + qi18n("In your dictionary"), Swatch::success, Typeface::regular13, this);
  m_dismiss = FlatButton::symbol("xmark", Swatch::inkTertiary, Typeface::symbol9, qi18n("Dismiss"), this);
  connect(m_fixMore, &QAbstractButton::clicked, this, [this] {
    // Passes on the count from the latest show, the same number the button's text names.
    if (onFixMore) onFixMore(m_count);
  });
  connect(m_add, &QAbstractButton::clicked, this, [this] {
    if (onAdd) onAdd();
  });
  connect(m_dismiss, &QAbstractButton::clicked, this, [this] { dismiss(); });
  // The correction alone has a stretch factor, so it takes the width the other items leave and is
  // shortened in the middle when that is too little.
  row->addWidget(m_correction, 1);
  row->addWidget(m_fixMore);
  row->addWidget(m_fixed);
  row->addWidget(m_add);
  row->addWidget(m_added);
  row->addStretch(0);
  row->addWidget(m_dismiss);
}

namespace {

// A panel coming or going: drawn at an opacity and moved up by the share of its height it has
// not yet come down from the top edge.
class ShownEffect final : public QGraphicsEffect {
 public:
  explicit ShownEffect(QObject* parent) : QGraphicsEffect(parent) {}
  void setShown(double shown) {
    m_shown = std::clamp(shown, 0.0, 1.0);
    update();
  }
  double shown() const { return m_shown; }
  // Zero or negative, since the panel slides in from above. For a panel 40 high, a share of 0.25
  // gives -30 and a share of 1 gives 0.
  double offset() const { return -(1 - m_shown) * sourceBoundingRect(Qt::LogicalCoordinates).height(); }

 protected:
  void draw(QPainter* painter) override {
    QPoint at;
    const QPixmap picture = sourcePixmap(Qt::LogicalCoordinates, &at);
    if (picture.isNull()) return;
    painter->save();
    // Multiplied into the painter's opacity rather than replacing it, so a fade applied further
    // out still counts.
    painter->setOpacity(painter->opacity() * m_shown);
    painter->drawPixmap(QPointF(at) + QPointF(0, offset()), picture);
    painter->restore();
  }

 private:
  double m_shown = 1;
};

// The panel's share shown from `from` to `to` over 0.15 s, eased at both ends: its opacity, and
// its move from the top edge.
QVariantAnimation* fadePanel(QWidget* panel, double from, double to) {
  auto* effect = new ShownEffect(panel);
  // Set before the animation starts, so an arriving panel is not painted once in full before its
  // first step.
  effect->setShown(from);
  // The panel takes ownership of the effect and deletes the one it had. An animation can therefore
  // outlive its effect, which is why the value handler goes through a QPointer.
  panel->setGraphicsEffect(effect);
  auto* fade = new QVariantAnimation(panel);
  fade->setDuration(DorvuMotion::valueChangeMs);
  fade->setEasingCurve(QEasingCurve::InOutQuad);
  fade->setStartValue(from);
  fade->setEndValue(to);
  QPointer<ShownEffect> target(effect);
  QObject::connect(fade, &QVariantAnimation::valueChanged, panel, [target](const QVariant& v) {
    if (target) target->setShown(v.toDouble());
  });
  // Returned without being started, so that the caller can connect to finished first.
  return fade;
}

}  // namespace

double FixPanel::shownOffset() const {
  // At rest the panel has no effect, and it then counts as fully shown: offset 0 here and opacity
  // 1 in shownOpacity.
  const auto* effect = dynamic_cast<const ShownEffect*>(graphicsEffect());
  return effect ? effect->offset() : 0;
}

double FixPanel::shownOpacity() const {
  const auto* effect = dynamic_cast<const ShownEffect*>(graphicsEffect());
  return effect ? effect->shown() : 1;
}

void FixPanel::arrive() {
  // A panel on its way out is not brought back, because its dismissal is already due to follow.
  if (m_leaving) return;
  m_arriving = fadePanel(this, 0, 1);
  // Shown in full, the panel is drawn without the effect again.
  connect(m_arriving, &QAbstractAnimation::finished, this, [this] {
    // This runs inside the animation's own finished signal, so deletion has to wait for the event
    // loop.
    m_arriving->deleteLater();
    m_arriving = nullptr;
    setGraphicsEffect(nullptr);
  });
  m_arriving->start();
}

void FixPanel::dismiss() {
  if (m_leaving) return;  // already going
  // A fade nobody would see, or that the user does not want, is skipped and the owner is told at
  // once. An unset reducedMotion means the panel animates.
  if (!isVisible() || (reducedMotion && reducedMotion())) {
    if (onDismiss) onDismiss();
    return;
  }
  // From where a fade-in got to.
  double shown = 1;
  if (m_arriving) {
    shown = m_arriving->currentValue().toDouble();
    // Stopping partway does not emit finished, so the cleanup arrive connected to it has to be
    // done here. A panel dismissed at 0.4 fades from 0.4 to 0 instead of jumping to full first.
    m_arriving->stop();
    m_arriving->deleteLater();
    m_arriving = nullptr;
  }
  // m_leaving is not reset afterwards, so further clicks on the dismiss button cannot call
  // onDismiss a second time.
  m_leaving = fadePanel(this, shown, 0);
  // The dismissal removes this panel: it is made once the animation has let go of it.
  connect(m_leaving, &QAbstractAnimation::finished, this, [this] {
    QMetaObject::invokeMethod(
        this,
        [this] {
          if (onDismiss) onDismiss();
        },
        Qt::QueuedConnection);
  });
  m_leaving->start();
}

// Fills in the panel's content; despite the name it does not make the panel visible, and it hides
// QWidget::show for callers using this type.
void FixPanel::show(const PendingFix& fix, int64_t moreHere, bool inDictionary, bool addable) {
  const QString heard = QString::fromStdString(fix.correction.heard);
  const QString written = QString::fromStdString(fix.correction.written);
  // TRANSLATORS: a fix in the transcript: %1 is the word as heard, %2 as it is written now.
  m_correction->setText(qi18nc("Transcript fix", "\u201C%1\u201D \u2192 \u201C%2\u201D", heard, written));
  m_count = moreHere;
  m_fixMore->setVisible(moreHere >= 1);
  m_fixMore->setText(qi18np("Fix %1 More Here", "Fix %1 More Here", moreHere));
  m_fixMore->updateGeometry();
  // The offer and the result exclude each other. With 3 more here the button shows; with 0 left
  // and 3 fixed the label reads "Fixed 3 more"; with 0 and 0 neither appears.
  m_fixed->setVisible(moreHere < 1 && fix.fixedHere >= 1);
  m_fixed->setText(qi18np("Fixed %1 more", "Fixed %1 more", int64_t(fix.fixedHere)));
  m_added->setVisible(fix.added);
  // The button and the "In your dictionary" label do not mirror each other: a fix already in the
  // dictionary but not added from here shows neither of them.
  m_add->setVisible(!fix.added && !inDictionary && addable);
  // TRANSLATORS: %1 is the word as heard, %2 as it is written now.
  m_add->setToolTip(
      qi18n("Adds \u201C%1 \u2192 %2\u201D to your dictionary: later dictations, files and meetings "
            "write it this way, and the speech model listens for it.",
            heard, written));
}

QString FixPanel::statusText() const {
  QStringList parts{m_correction->text()};
  // isVisibleTo asks whether the item is hidden within the panel, so the text is right even while
  // the panel itself is not on screen. The parts come out as in "“teh” → “the” | Fix 3 More Here |
  // Add to Dictionary".
  if (m_fixMore->isVisibleTo(this)) parts << m_fixMore->text();
  if (m_fixed->isVisibleTo(this)) parts << m_fixed->text();
  if (m_add->isVisibleTo(this)) parts << m_add->text();
  // The label's own text begins with a checkmark glyph, so the plain words are used instead.
  if (m_added->isVisibleTo(this)) parts << qi18n("In your dictionary");
  return parts.join(" | ");
}

void FixPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  // The top 4 points stay unpainted and separate the plate from the text above; the constructor's
  // top margin allows for them.
  shape.addRoundedRect(QRectF(rect()).adjusted(0, 4, 0, 0), Metrics::plateRadius, Metrics::plateRadius);
  p.fillPath(shape, Theme::shared().color(Swatch::well));
}

// ---- VoiceSuggestion ----

VoiceSuggestion::VoiceSuggestion(const std::string& name, std::function<void()> onAccept,
                                 std::function<void()> onDismiss, QWidget* parent)
    : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  const QString n = QString::fromStdString(name);
  auto* accept = new FlatButton(n + "?", Swatch::ink, Typeface::regular13, this);
  accept->setCapsule(Swatch::well);
  // TRANSLATORS: %1 is the name of a remembered voice.
  accept->setToolTip(qi18n("Sounds like %1. Click if it is.", n));
  // TRANSLATORS: %1 is the name of a remembered voice.
  auto* dismiss = FlatButton::symbol("xmark", Swatch::inkTertiary, Typeface::semibold8, qi18n("Not %1", n), this);
  // The callback is copied into the connection and called without a check, so both must be set:
  // calling an empty std::function throws.
  connect(accept, &QAbstractButton::clicked, this, [onAccept] { onAccept(); });
  connect(dismiss, &QAbstractButton::clicked, this, [onDismiss] { onDismiss(); });
  row->addWidget(accept);
  row->addWidget(dismiss);
}

// ---- NoteButtons ----

NoteButtons::NoteButtons(const std::string& clock, std::function<void()> onEdit, std::function<void()> onDelete,
                         QWidget* parent)
    : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  auto* edit = FlatButton::symbol("pencil", Swatch::inkTertiary, Typeface::medium13, qi18n("Edit this note"), this);
  // TRANSLATORS: %1 is the note's time ("12:30").
  edit->setAccessibleName(qi18n("Edit note at %1", clock));
  auto* remove = FlatButton::symbol("trash", Swatch::inkTertiary, Typeface::medium13, qi18n("Delete this note"), this);
  // TRANSLATORS: %1 is the note's time ("12:30").
  remove->setAccessibleName(qi18n("Delete note at %1", clock));
  // As in VoiceSuggestion, both callbacks are called unchecked and must not be empty.
  connect(edit, &QAbstractButton::clicked, this, [onEdit] { onEdit(); });
  connect(remove, &QAbstractButton::clicked, this, [onDelete] { onDelete(); });
  row->addWidget(edit);
  row->addWidget(remove);
}

}  // namespace dorvu::ui
