/*
 * Shows the typing test as a modal dialog with two panels, the attempt and its result, of which
 * one is visible at a time. An edit by the user goes to typed(), which hands it to the test state,
 * starts or stops the timer and calls redraw(); redraw() sets panels, texts and height from that
 * state. Between edits the timer refreshes only the elapsed time. Text put into the field by code
 * does not come back through typed(), so such a change has to be followed by redraw().
 */
#include "ui/stats/typing_speed_test_view.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/kit/interface_text.h"
#include "ui/kit/theme.h"
#include "ui/kit/tokens.h"
#include "ui/kit/widgets.h"

namespace dorvu::ui {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// One tick for each step of the single decimal that elapsedText() shows.
constexpr int kTickMs = 100;

// The sentence as rich text: each character in the colour of its mark, wrong ones underlined.
QString sentenceHtml(const std::string& target, const std::string& typed) {
  const auto& theme = Theme::shared();
  QString html;
  for (const auto& piece : TypingSpeedTest::sentencePieces(target, typed)) {
    using Mark = TypingSpeedTest::Mark;
    const QColor color = theme.color(piece.mark == Mark::Right   ? Swatch::success
                                     : piece.mark == Mark::Wrong ? Swatch::danger
                                                                 : Swatch::inkTertiary);
    // The label reads this as HTML, and what was typed beyond the sentence ends up here too, so a
    // typed "<" has to be escaped or it would be taken for markup. The three-argument arg() fills
    // its places in one pass, so a typed "%1" stays as it is.
    html += QStringLiteral("<span style=\"color:%1;%2\">%3</span>")
                .arg(color.name(QColor::HexRgb),
                     piece.mark == Mark::Wrong ? QStringLiteral("text-decoration:underline") : QString(),
                     qs(piece.text).toHtmlEscaped());
  }
  return html;
}

}  // namespace

// Constructing m_test already picks a sentence, so the redraw() at the end has one to show.
TypingSpeedTestView::TypingSpeedTestView(TypingSpeedTest::Services services, InterfaceLocale locale, QWidget* parent)
    : QDialog(parent), m_test(std::move(services)), m_locale(locale) {
  setObjectName(QStringLiteral("typingSpeedTest"));
  setWindowTitle(qi18nc("Typing speed test: title", "Typing speed test"));
  setModal(true);
  // The width is fixed so that redraw() can work out the height the wrapped texts need at it.
  setFixedWidth(Size::typingSheet);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(Space::xxl, Space::xxl, Space::xxl, Space::xxl);
  column->setSpacing(Space::xl);
  column->addWidget(
      new Label(qi18nc("Typing speed test: title", "Typing speed test"), Swatch::ink, Typeface::serif18, this));
  auto* intro = new Label(qi18n("Type the sentence below exactly as shown, punctuation included. Timing starts on your "
                                "first keystroke."),
                          Swatch::inkSecondary, Typeface::regular13, this);
  intro->setWordWrap(true);
  column->addWidget(intro);

  // Everything that belongs to the attempt sits under this one parent, so redraw() can hide or
  // show it with a single call.
  m_attempt = new QWidget(this);
  auto* attempt = new QVBoxLayout(m_attempt);
  attempt->setContentsMargins(0, 0, 0, 0);
  attempt->setSpacing(Space::xl);
  auto* sentenceCard = new Surface(m_attempt);
  auto* sentenceLayout = new QVBoxLayout(sentenceCard);
  sentenceLayout->setContentsMargins(Space::xxl, Space::xxl, Space::xxl, Space::xxl);
  m_sentence = new Label(QString(), Swatch::inkTertiary, Typeface::footnote12, sentenceCard);
  m_sentence->setObjectName(QStringLiteral("typingSentence"));
  // Set explicitly, so that the spans are read as markup without depending on the label's own
  // detection of rich text.
  m_sentence->setTextFormat(Qt::RichText);
  m_sentence->setWordWrap(true);
  sentenceLayout->addWidget(m_sentence);
  attempt->addWidget(sentenceCard);
  m_field = new QLineEdit(m_attempt);
  m_field->setObjectName(QStringLiteral("typingField"));
  m_field->setPlaceholderText(qi18n("Start typing here…"));
  m_field->setFont(Theme::shared().font(Typeface::regular13));
  m_field->setPalette(Theme::shared().palette());
  attempt->addWidget(m_field);
  m_error = new Label(QString(), Swatch::danger, Typeface::regular13, m_attempt);
  m_error->setWordWrap(true);
  attempt->addWidget(m_error);
  auto* row = new QHBoxLayout;
  m_elapsed = new Label(QString(), Swatch::inkTertiary, Typeface::digits11, m_attempt);
  row->addWidget(m_elapsed);
  row->addStretch(1);
  m_cancel = new KitButton(qi18n("Cancel"), KitButton::Kind::Secondary, false, m_attempt);
  row->addWidget(m_cancel);
  attempt->addLayout(row);
  column->addWidget(m_attempt);

  m_resultCard = new Surface(this);
  m_resultCard->setObjectName(QStringLiteral("typingResult"));
  m_resultCard->setTint(StatsColor::accent);
  auto* result = new QVBoxLayout(m_resultCard);
  result->setContentsMargins(Space::l, Space::l, Space::l, Space::l);
  result->setSpacing(Space::m);
  m_result = new Label(QString(), StatsColor::accent, Typeface::figure28, m_resultCard);
  result->addWidget(m_result);
  result->addWidget(
      new Label(qi18n("words per minute, typed"), Swatch::inkTertiary, Typeface::caption11, m_resultCard));
  m_comparison = new Label(QString(), Swatch::inkSecondary, Typeface::regular13, m_resultCard);
  m_comparison->setWordWrap(true);
  result->addWidget(m_comparison);
  auto* used = new Label(qi18n("Used everywhere Dorvu compares dictation to typing."), Swatch::inkTertiary,
                         Typeface::regular13, m_resultCard);
  used->setWordWrap(true);
  result->addWidget(used);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  m_retake =
      new KitButton(qi18nc("Statistics: typing speed test", "Retake"), KitButton::Kind::Secondary, false, m_resultCard);
  m_done = new KitButton(qi18n("Done"), KitButton::Kind::Primary, false, m_resultCard);
  buttons->addWidget(m_retake);
  buttons->addWidget(m_done);
  result->addLayout(buttons);
  column->addWidget(m_resultCard);

  m_timer = new QTimer(this);
  m_timer->setInterval(kTickMs);
  // Only the time changes with a tick. A full redraw() would rebuild the sentence and refit the
  // height ten times a second.
  connect(m_timer, &QTimer::timeout, this, [this] {
    m_test.tick();
    m_elapsed->setText(qs(TypingSpeedTest::elapsedText(m_test.elapsedSeconds(), m_locale)));
  });
  // textEdited reports the user's edits but not setText() or clear(), so emptying the field from
  // code does not run typed() again.
  connect(m_field, &QLineEdit::textEdited, this, &TypingSpeedTestView::typed);
  connect(m_cancel, &QAbstractButton::clicked, this, &QDialog::reject);  // Escape rejects too
  connect(m_done, &QAbstractButton::clicked, this, &QDialog::accept);
  // The order matters: the state is reset before redraw() reads it, and redraw() brings the field
  // back into view before it is given the focus.
  connect(m_retake, &QAbstractButton::clicked, this, [this] {
    m_timer->stop();
    m_test.retake();
    m_field->clear();
    redraw();
    m_field->setFocus();
  });
  // Sets the panels, the sentence and the height before the dialog is first shown.
  redraw();
}

TypingSpeedTestView::~TypingSpeedTestView() = default;

void TypingSpeedTestView::hideEvent(QHideEvent* event) {
  // Cancel, Done, Escape and closing the window all end in a hide, so this one place covers them.
  m_timer->stop();
  QDialog::hideEvent(event);
}

void TypingSpeedTestView::keyPressEvent(QKeyEvent* event) {
  // Return is Done once there is a result; while typing it does nothing of its own.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    if (m_test.result()) accept();
    // QDialog's own handler would click a default button on Return, so the key stops here even
    // without a result.
    return;
  }
  QDialog::keyPressEvent(event);
}

void TypingSpeedTestView::typed(const QString& text) {
  // The return value is not needed: both outcomes are read back from the test below.
  m_test.typedChanged(text.toStdString());
  // The first key sets timing(), which starts the timer. An accepted attempt still reports
  // timing(), so result() has to be checked too; a refused one has already dropped timing(), and
  // the next line stops the timer in both cases.
  if (m_test.timing() && !m_test.result() && !m_timer->isActive()) m_timer->start();
  if (!m_test.timing() || m_test.result()) m_timer->stop();
  // A refused attempt empties the field for the next one.
  if (m_test.typed() != text.toStdString()) m_field->setText(qs(m_test.typed()));
  redraw();
}

void TypingSpeedTestView::redraw() {
  const bool done = m_test.result().has_value();
  m_attempt->setVisible(!done);
  m_resultCard->setVisible(done);
  m_sentence->setText(sentenceHtml(m_test.targetSentence(), m_test.typed()));
  m_error->setText(qs(m_test.errorMessage().value_or("")));
  // A hidden label takes no room in the layout, where an empty one would leave a gap.
  m_error->setVisible(m_test.errorMessage().has_value());
  m_elapsed->setText(qs(TypingSpeedTest::elapsedText(m_test.elapsedSeconds(), m_locale)));
  if (done) {
    // TRANSLATORS: %1 is the typing speed; wpm is words per minute.
    m_result->setText(qi18nc("Typing speed test: the result", "%1 wpm", wholeNumberText(*m_test.result(), m_locale)));
    m_comparison->setText(qs(TypingSpeedTest::comparisonText(*m_test.result(), m_locale)));
    // The field that held the focus is hidden by now, so the focus is handed to Done.
    m_done->setFocus();
  }
  // The layout's own guess for the wrapped texts is taller than they are at the sheet's width,
  // and the spare height went into the texts and buttons: the sheet takes what it shows.
  const auto fit = [this] {
    // Makes the layout take in the texts and the panel switched above, so that the height asked
    // for next belongs to what is now visible.
    layout()->activate();
    setFixedHeight(heightForWidth(width()));
  };
  // The first fit gives the right size at once. The later one has the dialog as its context
  // object, so it is dropped if the dialog is destroyed before it runs.
  fit();
  // Once more after the card just shown has been polished, which can move it by a point.
  QTimer::singleShot(0, this, fit);
}

}  // namespace dorvu::ui
