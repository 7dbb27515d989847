/*
 * Builds the two small widgets that ask about doubtful words: a row for a whole passage and a
 * fixer for a few words. Neither changes a transcript or closes itself; each click or submitted
 * text ends in a callback given at construction, and an empty callback makes that action do
 * nothing. In the fixer, typed text runs through refresh(), which enables the Fix button, and then
 * through submit(), which picks the callback to run.
 */
#include "ui/subtitles/uncertain_rows.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "ui/kit/widgets.h"
#include "ui/subtitles/flow_pieces.h"
#include "ui/subtitles/subtitle_flow_content.h"
#include "ui/kit/interface_text.h"

namespace dorvu::ui::subtitles {

namespace {

// The font and colour are read from the theme once, when the button is made. The style sheet takes
// the border away, so keyboard focus is drawn by a separate call.
QPushButton* borderless(const QString& title, const QString& help, QWidget* parent) {
  auto* b = new QPushButton(title, parent);
  b->setFlat(true);
  b->setCursor(Qt::PointingHandCursor);
  b->setToolTip(help);
  b->setFont(Theme::shared().font(FlowFont::labelMedium));
  drawKeyboardFocusOver(b, Radius::chip);
  b->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0 2px; color: %1; }")
                       .arg(Theme::shared().color(FlowColor::accent).name()));
  return b;
}

}  // namespace

UncertainPassageRow::UncertainPassageRow(bool canEdit, std::function<void()> onKeep, std::function<void()> onFix,
                                         std::function<void()> onRemove, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("uncertain-passage"));
  setAccessibleName(qi18n("Uncertain passage"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 6, 8, 6);
  row->setSpacing(8);
  row->addWidget(new SymbolLabel("waveform.badge.exclamationmark", FlowColor::accent, 11, 16, this), 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(1);
  texts->addWidget(new Label(qi18n("Uncertain passage"), FlowColor::primaryText, FlowFont::bodyMedium, this));
  texts->addWidget(wrapping(qi18n("Sounds like background talk, radio or music. The dimmed words get no "
                                  "subtitle unless you keep them."),
                            FlowColor::secondaryText, FlowFont::bodyRegular, this));
  row->addLayout(texts, 1);
  row->addSpacing(8);
  auto* keep = borderless(qi18nc("Button: keep the passage", "Keep"), qi18n("Subtitle it as written"), this);
  // The lambda keeps its own copy of the callback, so the row needs no member for it.
  connect(keep, &QPushButton::clicked, this, [onKeep] {
    if (onKeep) onKeep();
  });
  row->addWidget(keep, 0, Qt::AlignVCenter);
  // Without edit rights there is no Fix button at all, and onFix is then never called.
  if (canEdit) {
    auto* fix =
        borderless(qi18nc("Button: correct the passage", "Fix"), qi18n("Correct the words, then keep them"), this);
    connect(fix, &QPushButton::clicked, this, [onFix] {
      if (onFix) onFix();
    });
    row->addWidget(fix, 0, Qt::AlignVCenter);
  }
  auto* remove =
      borderless(qi18n("Remove from Subtitles"), qi18n("Leave it out of the subtitles and stop asking"), this);
  connect(remove, &QPushButton::clicked, this, [onRemove] {
    if (onRemove) onRemove();
  });
  row->addWidget(remove, 0, Qt::AlignVCenter);
}

// Fills the whole row with a faint accent tint. Qt paints a parent before its children, so the
// texts and buttons lie on top of it.
void UncertainPassageRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath plate;
  plate.addRoundedRect(QRectF(rect()), 6, 6);
  p.fillPath(plate, Theme::shared().color(FlowColor::accent, 0.07));
}

// With canEdit false, m_field and m_fix both stay null and the heard words appear as a plain
// label; the other methods test these pointers for that reason. The initialiser list moves from
// heard, so the body must read m_heard instead.
UncertainWordFix::UncertainWordFix(std::string heard, bool canPlay, bool canEdit, std::function<void()> onPlay,
                                   std::function<void()> onRight, std::function<void(const std::string&)> onFix,
                                   QWidget* parent)
    : QWidget(parent), m_heard(std::move(heard)), m_onRight(std::move(onRight)), m_onFix(std::move(onFix)) {
  setObjectName(QStringLiteral("uncertain-word-fix"));
  setFixedWidth(280);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(8);
  auto* top = new QHBoxLayout;
  top->setSpacing(4);
  top->addWidget(new Label(qi18n("Dorvu wasn't sure of this"), FlowColor::secondaryText, FlowFont::bodyMedium, this));
  top->addStretch(1);
  if (canPlay) {
    auto* play = borderless(symbolGlyph("play.fill"), qi18n("Play it again"), this);
    play->setAccessibleName(qi18n("Play it again"));
    connect(play, &QPushButton::clicked, this, [onPlay] {
      if (onPlay) onPlay();
    });
    top->addWidget(play);
  }
  column->addLayout(top);
  if (canEdit) {
    m_field = new FlowField(this);
    m_field->setObjectName(QStringLiteral("word-fix-field"));
    m_field->setFont(Theme::shared().font(FlowFont::largeRegular));
    m_field->setMinimumWidth(220);
    m_field->setAccessibleName(qi18n("Correct text"));
    // Return in the field and a click on Fix share submit(), so both give the same answer for the
    // same text.
    m_field->onReturn = [this] { submit(); };
    // Connected before prepare() fills the field, so putting in the heard words also updates the
    // Fix button.
    connect(m_field, &QLineEdit::textChanged, this, [this] { refresh(); });
    column->addWidget(m_field);
  } else {
    column->addWidget(new Label(qs(m_heard), FlowColor::primaryText, FlowFont::largeRegular, this));
  }
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  buttons->addStretch(1);
  auto* right = new KitButton(qi18n("It's Right"), KitButton::Kind::Secondary, true, this);
  right->setToolTip(qi18n("Keep it as written and stop marking it"));
  connect(right, &QAbstractButton::clicked, this, [this] {
    if (m_onRight) m_onRight();
  });
  buttons->addWidget(right);
  if (canEdit) {
    m_fix = new KitButton(qi18nc("Button: correct the word", "Fix"), KitButton::Kind::Primary, true, this);
    m_fix->setObjectName(QStringLiteral("word-fix"));
    connect(m_fix, &QAbstractButton::clicked, this, [this] { submit(); });
    buttons->addWidget(m_fix);
  }
  column->addLayout(buttons);
  // The field is still empty here, so this sets the button's state for empty text until prepare()
  // or typing changes it.
  refresh();
}

// The flag limits the filling to the first showing. Without it, hiding and showing the widget
// again would replace whatever the user had typed.
void UncertainWordFix::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!m_prepared) prepare();
}

// A direct call does not look at the flag, so calling it again puts the heard words back over any
// typing.
void UncertainWordFix::prepare() {
  m_prepared = true;
  if (!m_field) return;
  m_field->setText(qs(m_heard));
  m_field->setFocus(Qt::OtherFocusReason);
}

void UncertainWordFix::refresh() {
  if (m_fix && m_field) m_fix->setEnabled(!wordFixDisabled(m_field->text().toStdString(), m_heard));
}

// The field's Return arrives here without passing the Fix button, so a disabled button does not
// hold it back; wordFixSubmit alone decides the outcome. Without a field the heard words are
// compared with themselves.
void UncertainWordFix::submit() {
  const auto answer = wordFixSubmit(m_field ? m_field->text().toStdString() : m_heard, m_heard);
  if (answer.kind == WordFixAnswer::Kind::Right) {
    if (m_onRight) m_onRight();
  } else if (m_onFix) {
    m_onFix(answer.text);
  }
}

}  // namespace dorvu::ui::subtitles
