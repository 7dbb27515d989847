#include "ui/stats/overview_stats.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "dictionary/duration_text.h"
#include "ui/kit/components.h"
#include "ui/kit/widgets.h"
#include "platform/notification_center.h"
#include "ui/home/home_widgets.h"

namespace dorvu::ui {

namespace {
QString qs(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

std::vector<KeyFigure> overviewFigures(const StatsSnapshot& s, InterfaceLocale locale) {
  std::vector<KeyFigure> figures;
  const StatsSnapshot::Totals week = s.lastSevenDays();

  KeyFigure saved{"time saved", "\u2013", "not available", std::nullopt, false, std::nullopt, true};
  if (const auto seconds = s.timeSavedSeconds()) saved.value = *saved.spokenValue = formatDurationShort(*seconds);
  if (const auto weekSaved = s.savedLastSevenDays()) saved.delta = "+" + formatDurationShort(*weekSaved);
  saved.info = "Time you would have spent typing the same words at " + wholeNumberText(s.typingWPM(), locale) +
               " wpm, minus the time you spent speaking them.";
  figures.push_back(std::move(saved));

  // A change that covers everything counted says nothing new: the figure itself is the change.
  KeyFigure words{"words dictated", groupedInteger(s.totalWords, locale)};
  if (s.lastSevenDaysComplete() && week.words >= 1 && week.words < s.totalWords)
    words.delta = signedCountText(week.words, locale);
  figures.push_back(std::move(words));

  // Dictations were counted per day from the start, so their change needs no complete totals.
  KeyFigure dictations{"dictations", groupedInteger(s.dictationCount, locale)};
  if (week.dictations >= 1 && week.dictations < s.dictationCount)
    dictations.delta = signedCountText(week.dictations, locale);
  figures.push_back(std::move(dictations));

  KeyFigure pace{"wpm speaking", "\u2013", "not available yet"};
  if (const auto rate = s.speakingWPM()) {
    pace.value = wholeNumberText(*rate, locale);
    pace.spokenValue = pace.value + " words per minute";
  }
  if (const auto change = s.paceChangeLastSevenDays()) {
    pace.delta = signedCountText(*change, locale);
    pace.deltaIsDown = *change < 0;
  }
  pace.info =
      "Words per minute while you speak, on average. The line below compares the last 7 days with everything "
      "before.";
  figures.push_back(std::move(pace));
  return figures;
}

std::string spokenFigure(const KeyFigure& figure) {
  std::string text = figure.label + ": " + figure.spokenValue.value_or(figure.value);
  if (figure.delta) text += ", " + *figure.delta + " in the last 7 days";
  return text;
}

std::string speedTestLine(const StatsSnapshot& s, InterfaceLocale locale) {
  if (s.measuredTypingWPM)
    return "Measured against your " + wholeNumberText(*s.measuredTypingWPM, locale) + " wpm typing.";
  return "Time saved assumes you type ~" + wholeNumberText(StatsSnapshot::kAverageTypistWPM, locale) + " wpm.";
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
    top->addWidget(new Label(qs(figure.label), Swatch::inkTertiary, Typeface::digits11, this));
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
                            figure.deltaIsDown ? Swatch::inkTertiary : Swatch::highlight, Typeface::medium11, this);
    delta->setObjectName(QStringLiteral("keyFigureDelta"));
    deltaRow->addWidget(delta);
    if (figure.delta) {
      delta->setAccessibleName(qs(*figure.delta + " in the last 7 days"));
      auto* window = new Label(QStringLiteral(" in 7 days"), Swatch::inkSecondary, Typeface::digits11, this);
      window->setAccessibleName(QString());
      deltaRow->addWidget(window);
    }
    deltaRow->addStretch(1);
    column->addLayout(deltaRow);
    // One element for a screen reader, reading the whole card.
    setAccessibleName(qs(spokenFigure(figure)));
    setMinimumWidth(Size::figureCardMinimum);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    paintSurface(painter, rect(), false,
                 m_tinted ? std::optional<QColor>(Theme::shared().color(Swatch::highlight)) : std::nullopt);
  }

 private:
  bool m_tinted;
};

}  // namespace

OverviewStats::OverviewStats(const StatsSnapshot& snapshot, InterfaceLocale locale, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("overviewStats"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(Space::ml);
  if (snapshot.hasData()) {
    auto* row = new QHBoxLayout;
    row->setSpacing(Space::m);
    for (const auto& figure : overviewFigures(snapshot, locale)) row->addWidget(new FigureCard(figure, this), 1);
    column->addLayout(row);
  } else {
    auto* first = new Surface(this);
    auto* texts = new QVBoxLayout(first);
    texts->setContentsMargins(Space::figure, Space::figure, Space::figure, Space::figure);
    texts->addWidget(new Label(QStringLiteral("Your numbers start with your first dictation"), Swatch::ink,
                               Typeface::serif17, first));
    auto* more = new Label(QStringLiteral("Time saved, words, dictations and how fast you speak show up here."),
                           Swatch::inkTertiary, Typeface::regular13, first);
    more->setWordWrap(true);
    texts->addWidget(more);
    column->addWidget(first);
  }
  auto* line = new QHBoxLayout;
  line->setSpacing(Space::s);
  line->addWidget(new Label(qs(speedTestLine(snapshot, locale)), Swatch::inkTertiary, Typeface::regular13, this));
  ChipButton::Look look;
  look.ink = Swatch::link;
  look.padX = 0;
  look.padY = 0;
  const bool measured = snapshot.measuredTypingWPM.has_value();
  auto* test =
      new ChipButton(measured ? QStringLiteral("Retake") : QStringLiteral("Take the 1-minute test"), look, this);
  test->setObjectName(QStringLiteral("speedTestButton"));
  test->setAccessibleName(measured ? QStringLiteral("Retake the typing speed test")
                                   : QStringLiteral("Take the typing speed test"));
  connect(test, &QAbstractButton::clicked, this, [] { requestTypingSpeedTest(); });
  line->addWidget(test);
  line->addStretch(1);
  column->addLayout(line);
}

void requestTypingSpeedTest() { NotificationCenter::defaultCenter().post(kStartTypingSpeedTest); }

}  // namespace dorvu::ui
