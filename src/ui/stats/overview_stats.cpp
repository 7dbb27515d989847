#include "ui/stats/overview_stats.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "dictionary/duration_text.h"
#include "ui/kit/components.h"
#include "ui/kit/widgets.h"

namespace dorvu::ui {

namespace {
QString qs(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

std::vector<KeyFigure> overviewFigures(const StatsSnapshot& s, InterfaceLocale locale) {
  std::vector<KeyFigure> figures;
  const auto saved = s.timeSavedSeconds();
  const std::string savedText = saved ? formatDurationShort(*saved) : "\u2013";
  figures.push_back({"time saved", savedText, saved ? savedText : "not available",
                     "Time you would have spent typing the same words at " + wholeNumberText(s.typingWPM(), locale) +
                         " wpm, minus the time you spent speaking them.",
                     true});
  figures.push_back({"words dictated", groupedInteger(s.totalWords, locale), groupedInteger(s.totalWords, locale),
                     std::nullopt, false});
  figures.push_back({"dictations", groupedInteger(s.dictationCount, locale), groupedInteger(s.dictationCount, locale),
                     std::nullopt, false});
  const auto rate = s.speakingWPM();
  figures.push_back({"wpm speaking", rate ? wholeNumberText(*rate, locale) : "\u2013",
                     rate ? wholeNumberText(*rate, locale) + " words per minute" : "not available yet",
                     "Words per minute while you speak, on average.", false});
  return figures;
}

std::string speedTestLine(const StatsSnapshot& s, InterfaceLocale locale) {
  if (s.measuredTypingWPM) return "Measured against your " + wholeNumberText(*s.measuredTypingWPM, locale) + " wpm typing.";
  return "Time saved assumes you type ~" + wholeNumberText(StatsSnapshot::kAverageTypistWPM, locale) + " wpm.";
}

namespace {

class FigureCard : public QWidget {
 public:
  FigureCard(const KeyFigure& figure, QWidget* parent) : QWidget(parent), m_tinted(figure.tinted) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(Space::figure, Space::l, Space::figure, Space::l);
    column->setSpacing(Space::s);
    auto* top = new QHBoxLayout;
    top->setSpacing(Space::xs);
    top->addWidget(new Label(qs(figure.label), DorvuPalette::textSecondary, DorvuFont::caption, this));
    if (figure.info) top->addWidget(new InfoButton(qs(*figure.info), this));
    top->addStretch(1);
    column->addLayout(top);
    auto* value = new Label(qs(figure.value), DorvuPalette::textPrimary, Typeface::figure30, this);
    value->setAccessibleName(qs(figure.label + ": " + figure.spokenValue));
    column->addWidget(value);
    setMinimumWidth(Size::figureCardMinimum);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    paintSurface(painter, rect(), false,
                 m_tinted ? std::optional<QColor>(Theme::shared().color(Swatch::highlight)) : std::nullopt, false);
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
    texts->addWidget(new Label(QStringLiteral("Your numbers start with your first dictation"), DorvuPalette::textPrimary,
                               Typeface::serif17, first));
    auto* more = new Label(QStringLiteral("Time saved, words, dictations and how fast you speak show up here."),
                           DorvuPalette::textSecondary, DorvuFont::body, first);
    more->setWordWrap(true);
    texts->addWidget(more);
    column->addWidget(first);
  }
  column->addWidget(new Label(qs(speedTestLine(snapshot, locale)), DorvuPalette::textSecondary, DorvuFont::body, this));
}

}  // namespace dorvu::ui
