#include "ui/stats/overview_stats.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "dictionary/duration_text.h"
#include "ui/kit/components.h"
#include "ui/kit/interface_text.h"
#include "ui/kit/widgets.h"
#include "platform/notification_center.h"
#include "ui/home/home_widgets.h"
#include "ui/kit/tokens.h"
#include "ui/stats/stats_card.h"

namespace dorvu::ui {

namespace {
QString qs(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

std::vector<KeyFigure> overviewFigures(const StatsSnapshot& s, InterfaceLocale locale) {
  std::vector<KeyFigure> figures;
  const StatsSnapshot::Totals week = s.lastSevenDays();

  KeyFigure saved{i18nc("Statistics: key figure", "time saved"),
                  "\u2013",
                  i18nc("Statistics: key figure, read by a screen reader", "not available"),
                  std::nullopt,
                  false,
                  std::nullopt,
                  true};
  if (const auto seconds = s.timeSavedSeconds()) saved.value = *saved.spokenValue = formatDurationShort(*seconds);
  if (const auto weekSaved = s.savedLastSevenDays()) saved.delta = "+" + formatDurationShort(*weekSaved);
  saved.info = i18nc("Statistics: key figure",
                     // TRANSLATORS: %1 is the typing speed in words per minute.
                     "Time you would have spent typing the same words at %1 wpm, minus the time you spent speaking "
                     "them.",
                     wholeNumberText(s.typingWPM(), locale));
  figures.push_back(std::move(saved));

  // A change that covers everything counted says nothing new: the figure itself is the change.
  KeyFigure words{i18nc("Statistics: key figure", "words dictated"), groupedInteger(s.totalWords, locale)};
  if (s.lastSevenDaysComplete() && week.words >= 1 && week.words < s.totalWords)
    words.delta = signedCountText(week.words, locale);
  figures.push_back(std::move(words));

  // Dictations were counted per day from the start, so their change needs no complete totals.
  KeyFigure dictations{i18nc("Statistics: key figure", "dictations"), groupedInteger(s.dictationCount, locale)};
  if (week.dictations >= 1 && week.dictations < s.dictationCount)
    dictations.delta = signedCountText(week.dictations, locale);
  figures.push_back(std::move(dictations));

  KeyFigure pace{i18nc("Statistics: key figure", "wpm speaking"), "\u2013",
                 i18nc("Statistics: key figure, read by a screen reader", "not available yet")};
  if (const auto rate = s.speakingWPM()) {
    pace.value = wholeNumberText(*rate, locale);
    // TRANSLATORS: read by a screen reader; %1 is the speaking speed.
    pace.spokenValue = i18ncp("Statistics: key figure, read by a screen reader", "%1 word per minute",
                              "%1 words per minute", std::llround(*rate), pace.value);
  }
  if (const auto change = s.paceChangeLastSevenDays()) {
    pace.delta = signedCountText(*change, locale);
    pace.deltaIsDown = *change < 0;
  }
  pace.info = i18nc("Statistics: key figure",
                    "Words per minute while you speak, on average. The line below compares the last 7 days with "
                    "everything before.");
  figures.push_back(std::move(pace));
  return figures;
}

std::string spokenFigure(const KeyFigure& figure) {
  // TRANSLATORS: read by a screen reader; %1 is the figure's name, %2 its value.
  std::string text = i18nc("Statistics: key figure, read by a screen reader", "%1: %2", figure.label,
                           figure.spokenValue.value_or(figure.value));
  if (figure.delta)
    // TRANSLATORS: read by a screen reader after the figure; %1 is its change ("+1,200").
    text += ", " + i18nc("Statistics: key figure, read by a screen reader", "%1 in the last 7 days", *figure.delta);
  return text;
}

std::string speedTestLine(const StatsSnapshot& s, InterfaceLocale locale) {
  if (s.measuredTypingWPM)
    // TRANSLATORS: %1 is the measured typing speed in words per minute.
    return i18nc("Statistics", "Measured against your %1 wpm typing.", wholeNumberText(*s.measuredTypingWPM, locale));
  // TRANSLATORS: %1 is the assumed typing speed in words per minute.
  return i18nc("Statistics", "Time saved assumes you type ~%1 wpm.",
               wholeNumberText(StatsSnapshot::kAverageTypistWPM, locale));
}

namespace {

class FigureCard : public QWidget {
 public:
  FigureCard(const KeyFigure& figure, QWidget* parent) : QWidget(parent), m_tinted(figure.tinted) {
    setObjectName(QStringLiteral("keyFigure"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(Space::figure, Space::l, Space::figure, Space::l);
    column->setSpacing(Space::s);
    auto* top = new QHBoxLayout;
    top->setSpacing(Space::xs);
    auto* label = new Label(qs(figure.label), Swatch::inkSecondary, Typeface::digits11, this);
    label->setObjectName(QStringLiteral("keyFigureLabel"));
    top->addWidget(label);
    if (figure.info) top->addWidget(new InfoButton(qs(*figure.info), this));
    top->addStretch(1);
    column->addLayout(top);
    auto* value = new Label(qs(figure.value), Swatch::ink, Typeface::figure30, this);
    value->setAccessibleName(qs(figure.spokenValue.value_or(figure.value)));
    column->addWidget(value);
    // The change under the figure; without one a blank line keeps the cards level.
    auto* deltaRow = new QHBoxLayout;
    deltaRow->setSpacing(0);
    auto* delta = new Label(qs(figure.delta.value_or(" ")),
                            figure.deltaIsDown ? Swatch::inkSecondary : StatsColor::accent, Typeface::medium11, this);
    delta->setObjectName(QStringLiteral("keyFigureDelta"));
    deltaRow->addWidget(delta);
    if (figure.delta) {
      delta->setAccessibleName(
          qi18nc("Statistics: key figure, read by a screen reader", "%1 in the last 7 days", *figure.delta));
      // One text around the change, which is drawn in its own colour: what follows it is the
      // window's words.
      // TRANSLATORS: %1 is the change over the last 7 days ("+1,200"), drawn in its own colour.
      const QString pattern = qi18nc("Statistics: key figure", "%1 in 7 days", QStringLiteral("\x01"));
      const qsizetype at = std::max<qsizetype>(0, pattern.indexOf(QChar(1)));
      if (at > 0) {
        auto* before = new Label(pattern.left(at), Swatch::inkTertiary, Typeface::digits11, this);
        before->setAccessibleName(QString());
        deltaRow->insertWidget(0, before);
      }
      auto* window = new Label(pattern.mid(at + 1), Swatch::inkTertiary, Typeface::digits11, this);
      window->setObjectName(QStringLiteral("keyFigureWindow"));
      window->setAccessibleName(QString());
      deltaRow->addWidget(window);
    }
    deltaRow->addStretch(1);
    column->addLayout(deltaRow);
    // A card made taller by its row keeps its lines at the top, level with its neighbours'.
    column->addStretch(1);
    // One element for a screen reader, reading the whole card.
    setAccessibleName(qs(spokenFigure(figure)));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    paintSurface(painter, rect(), false,
                 m_tinted ? std::optional<QColor>(Theme::shared().color(StatsColor::accent)) : std::nullopt);
  }

 private:
  bool m_tinted;
};

// The cards side by side while each gets its minimum width, else two by two (an odd last card
// alone in its row), where they keep no minimum of their own.
class KeyFigureRow final : public QWidget {
 public:
  KeyFigureRow(std::vector<QWidget*> cards, int minCard, QWidget* parent)
      : QWidget(parent), m_cards(std::move(cards)), m_minCard(minCard), m_grid(new QGridLayout(this)) {
    setObjectName(QStringLiteral("keyFigureRow"));
    // As tall as its cards need, however much height the page offers.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setSpacing(Space::m);
    arrange(true);
  }
  bool isOneRow() const { return m_oneRow; }
  QSize minimumSizeHint() const override {
    int widest = 0, height = 0;
    for (auto* c : m_cards) {
      widest = std::max(widest, c->minimumSizeHint().width());
      height = std::max(height, c->minimumSizeHint().height());
    }
    // As narrow as the two-by-two form allows, so a narrow window gets there; as tall as the
    // form shown.
    const int rows = m_oneRow ? 1 : static_cast<int>((m_cards.size() + 1) / 2);
    return {m_cards.size() > 1 ? 2 * widest + Space::m : widest, rows * height + std::max(0, rows - 1) * Space::m};
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    const int n = static_cast<int>(m_cards.size());
    arrange(event->size().width() >= n * m_minCard + std::max(0, n - 1) * Space::m);
  }

 private:
  void arrange(bool oneRow) {
    if (m_arranged && oneRow == m_oneRow) return;
    m_arranged = true;
    m_oneRow = oneRow;
    for (auto* c : m_cards) m_grid->removeWidget(c);
    const int columns = oneRow ? std::max<int>(1, static_cast<int>(m_cards.size())) : 2;
    for (int c = 0; c < std::max<int>(columns, static_cast<int>(m_cards.size())); ++c)
      m_grid->setColumnStretch(c, c < columns ? 1 : 0);
    for (size_t i = 0; i < m_cards.size(); ++i)
      m_grid->addWidget(m_cards[i], static_cast<int>(i) / columns, static_cast<int>(i) % columns);
    updateGeometry();
  }

  std::vector<QWidget*> m_cards;
  int m_minCard;
  QGridLayout* m_grid;
  bool m_oneRow = true;
  bool m_arranged = false;
};

}  // namespace

OverviewStats::OverviewStats(const StatsSnapshot& snapshot, InterfaceLocale locale, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("overviewStats"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(Space::ml);
  if (snapshot.hasData()) {
    std::vector<QWidget*> cards;
    for (const auto& figure : overviewFigures(snapshot, locale)) cards.push_back(new FigureCard(figure, this));
    column->addWidget(new KeyFigureRow(std::move(cards), Size::figureCardMinimum, this));
  } else {
    auto* first = new Surface(this);
    first->setObjectName(QStringLiteral("firstNumbers"));
    auto* row = new QHBoxLayout(first);
    row->setContentsMargins(Space::figure, Space::figure, Space::figure, Space::figure);
    row->setSpacing(Space::ml);
    auto* tileColumn = new QVBoxLayout;
    tileColumn->addWidget(new IconTile("chart.bar", Tint::of(StatsColor::accent), first));
    tileColumn->addStretch(1);
    row->addLayout(tileColumn);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    const QString heading = qi18n("Your numbers start with your first dictation");
    const QString body = qi18n("Time saved, words, dictations and how fast you speak show up here.");
    texts->addWidget(new Label(heading, Swatch::ink, Typeface::serif17, first));
    auto* more = new Label(body, Swatch::inkSecondary, Typeface::regular13, first);
    more->setObjectName(QStringLiteral("firstNumbersLine"));
    more->setWordWrap(true);
    texts->addWidget(more);
    row->addLayout(texts, 1);
    first->setAccessibleName(heading + QStringLiteral(". ") + body);
    column->addWidget(first);
  }
  auto* line = new QHBoxLayout;
  line->setSpacing(Space::s);
  const bool hasSpeed = snapshot.measuredTypingWPM.has_value();
  auto* mark = new SymbolLabel(hasSpeed ? "checkmark.circle" : "keyboard",
                               hasSpeed ? StatsColor::accent : StatsColor::chartBlue, 11, Size::symbolFrame, this);
  mark->setObjectName(QStringLiteral("speedTestMark"));
  mark->setAccessibleName(QString());
  line->addWidget(mark);
  auto* said = new Label(qs(speedTestLine(snapshot, locale)), Swatch::inkSecondary, Typeface::regular13, this);
  said->setObjectName(QStringLiteral("speedTestText"));
  line->addWidget(said);
  ChipButton::Look look;
  look.ink = StatsColor::chartBlue;
  look.padX = 0;
  look.padY = 0;
  const bool measured = snapshot.measuredTypingWPM.has_value();
  auto* test = new ChipButton(
      measured ? qi18nc("Statistics: typing speed test", "Retake") : qi18n("Take the 1-minute test"), look, this);
  test->setObjectName(QStringLiteral("speedTestButton"));
  test->setAccessibleName(measured ? qi18n("Retake the typing speed test") : qi18n("Take the typing speed test"));
  connect(test, &QAbstractButton::clicked, this, [] { requestTypingSpeedTest(); });
  line->addWidget(test);
  line->addStretch(1);
  column->addLayout(line);
}

void requestTypingSpeedTest() { NotificationCenter::defaultCenter().post(kStartTypingSpeedTest); }

}  // namespace dorvu::ui
