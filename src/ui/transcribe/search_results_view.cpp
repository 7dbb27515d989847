#include "ui/transcribe/search_results_view.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QVBoxLayout>

#include "storage/transcript_exporter.h"
#include "ui/kit/widgets.h"
#include "ui/transcribe/transcribe_widgets.h"

namespace dorvu::ui {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// A part of a card that opens what it stands for.
class ClickArea final : public QWidget {
 public:
  explicit ClickArea(std::function<void()> onClick, QWidget* parent = nullptr)
      : QWidget(parent), m_onClick(std::move(onClick)) {
    setCursor(Qt::PointingHandCursor);
  }
  // What it holds only draws: a click anywhere on it is the area's.
  void finish() {
    for (QWidget* child : findChildren<QWidget*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && rect().contains(e->pos()) && m_onClick) m_onClick();
  }

 private:
  std::function<void()> m_onClick;
};

class Card final : public QWidget {
 public:
  Card(bool selected, QWidget* parent) : QWidget(parent), m_selected(selected) {}
  void setSelected(bool selected) {
    if (selected == m_selected) return;
    m_selected = selected;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!m_selected) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath plate;
    plate.addRoundedRect(QRectF(rect()), 6, 6);
    p.fillPath(plate, Theme::shared().color(Swatch::well));
  }

 private:
  bool m_selected;
};

// The snippet with its matched words in the primary ink and the medium weight.
QString highlighted(const TranscriptSearch::Snippet& s) {
  const QString primary = Theme::shared().color(Swatch::ink).name();
  QString html;
  size_t at = 0;
  auto plain = [](std::string_view part) {
    return QString::fromUtf8(part.data(), qsizetype(part.size())).toHtmlEscaped();
  };
  for (const auto& hit : s.hits) {
    if (hit.start < at || hit.end > s.text.size() || hit.start >= hit.end) continue;
    html += plain(std::string_view(s.text).substr(at, hit.start - at));
    html += "<span style=\"color:" + primary + "; font-weight:500\">" +
            plain(std::string_view(s.text).substr(hit.start, hit.end - hit.start)) + "</span>";
    at = hit.end;
  }
  html += plain(std::string_view(s.text).substr(at));
  return html;
}

}  // namespace

std::optional<std::string> TranscriptSearchResults::countLine(size_t results) {
  if (results == 0) return std::nullopt;
  if (results == 1) return "1 transcript";
  if (results >= TranscriptSearch::kMaxResults) return "The newest " + std::to_string(results) + " transcripts";
  return std::to_string(results) + " transcripts";
}

std::string TranscriptSearchResults::placeLabel(const TranscriptSearch::Snippet& s) {
  using K = TranscriptSearch::Place::Kind;
  switch (s.place.kind) {
    case K::Paragraph: return s.time ? TranscriptExporter::clock(*s.time) : "";
    case K::Note: return s.time ? TranscriptExporter::clock(*s.time) : "Note";
    case K::Notes: return "Notes";
    case K::Summary: return "Summary";
    case K::Title: return "Title";
  }
  return "";
}

std::optional<std::string> TranscriptSearchResults::moreLine(int64_t more) {
  if (more < 1) return std::nullopt;
  return std::to_string(more) + " more";
}

SearchResultsView::SearchResultsView(transcripts::DayCalendar calendar, Open onOpen, QWidget* parent)
    : QAbstractScrollArea(parent), m_calendar(calendar), m_onOpen(std::move(onOpen)) {
  makeQuietScrollArea(this);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_column = new QWidget(viewport());
  m_column->setAutoFillBackground(false);
  m_layout = new QVBoxLayout(m_column);
  m_layout->setContentsMargins(8, 8, 8, 8);
  m_layout->setSpacing(8);
  verticalScrollBar()->setSingleStep(20);
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { fill(); });
}

void SearchResultsView::show(const std::vector<TranscriptSearch::Result>& results,
                             const std::optional<Uuid>& selection) {
  // Another selection among the same hits keeps the cards and the place in the list.
  if (results == m_results && m_layout->count() > 0) {
    m_selection = selection;
    for (size_t r = 0; r < m_made; ++r)
      if (auto* card = dynamic_cast<Card*>(m_layout->itemAt(int(r) + 1)->widget()))
        card->setSelected(m_selection == m_results[r].transcriptID);
    return;
  }
  m_results = results;
  m_selection = selection;
  m_made = 0;
  clearLayout(m_layout);
  if (auto count = TranscriptSearchResults::countLine(m_results.size())) {
    auto* line = new Label(qs(*count), Swatch::inkTertiary, Typeface::digits11, m_column);
    line->setContentsMargins(10, 0, 10, 0);
    m_layout->addWidget(line);
  } else {
    auto* none = new Label(QString::fromUtf8(TranscriptSearchResults::kNoResults), Swatch::inkTertiary,
                           Typeface::regular13, m_column);
    none->setWordWrap(true);
    none->setContentsMargins(8, 8, 8, 8);
    m_layout->addWidget(none);
  }
  m_layout->addStretch();
  verticalScrollBar()->setValue(0);
  fill();
}

bool SearchResultsView::viewportEvent(QEvent* e) {
  const bool handled = QAbstractScrollArea::viewportEvent(e);
  if (e->type() == QEvent::Resize) fill();
  return handled;
}

void SearchResultsView::showEvent(QShowEvent* e) {
  QAbstractScrollArea::showEvent(e);
  fill();
}

void SearchResultsView::scrollContentsBy(int, int) { m_column->move(0, -verticalScrollBar()->value()); }

int SearchResultsView::columnHeight(int width) const {
  const int h = m_layout->totalHeightForWidth(width);
  return h >= 0 ? h : m_layout->totalSizeHint().height();
}

void SearchResultsView::fill() {
  const int width = std::max(1, viewport()->width());
  // A screen below the visible part, so that a scroll of a screen never meets the end early.
  const int wanted = verticalScrollBar()->value() + 2 * std::max(viewport()->height(), 1);
  int height = columnHeight(width);
  while (m_made < m_results.size() && height < wanted) {
    QWidget* card = makeCard(m_made++);
    m_layout->insertWidget(m_layout->count() - 1, card);  // before the closing stretch
    // Shown now, not when the layout would: a card still hidden has no height to measure.
    card->show();
    height = columnHeight(width);
  }
  // The column is sized here rather than by the scroll area, which would ask every card's
  // labels to lay their text out again for its minimum size each time a card is added; the
  // layout keeps each card's height for its width.
  const QSize size(width, std::max(height, viewport()->height()));
  if (m_column->size() != size) m_column->resize(size);
  QScrollBar* bar = verticalScrollBar();
  bar->setPageStep(viewport()->height());
  bar->setRange(0, std::max(0, height - viewport()->height()));
  m_column->move(0, -bar->value());
}

QWidget* SearchResultsView::makeCard(size_t r) {
  const auto& result = m_results[r];
  auto* card = new Card(m_selection == result.transcriptID, m_column);
  card->setObjectName(qs("result-" + result.transcriptID.str()));
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(10, 7, 10, 7);
  column->setSpacing(4);
  const Uuid id = result.transcriptID;
  auto* head = new ClickArea(
      [this, id] {
        if (m_onOpen) m_onOpen(id, nullptr);
      },
      card);
  head->setObjectName(QStringLiteral("heading"));
  head->setAccessibleName(qs(result.title));
  auto* headColumn = new QVBoxLayout(head);
  headColumn->setContentsMargins(0, 0, 0, 0);
  headColumn->setSpacing(2);
  auto* title = new Label(qs(result.title), Swatch::ink, Typeface::medium13, head);
  headColumn->addWidget(title);
  auto* meta = new QHBoxLayout;
  meta->setSpacing(4);
  meta->addWidget(new SymbolLabel(result.isMeeting ? "person.2" : "waveform", Swatch::inkSecondary, 11, 14, head));
  meta->addWidget(new Label(
      qs(transcripts::abbreviatedDate(result.date, m_calendar) + " " + transcripts::clockTime(result.date, m_calendar)),
      Swatch::inkSecondary, Typeface::digits11, head));
  meta->addStretch();
  headColumn->addLayout(meta);
  head->finish();
  column->addWidget(head);
  for (size_t s = 0; s < result.snippets.size(); ++s) {
    auto* hit = new ClickArea(
        [this, r, s] {
          if (m_onOpen && r < m_results.size() && s < m_results[r].snippets.size())
            m_onOpen(m_results[r].transcriptID, &m_results[r].snippets[s]);
        },
        card);
    hit->setObjectName(QStringLiteral("hit"));
    auto* row = new QHBoxLayout(hit);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* place = new Label(qs(TranscriptSearchResults::placeLabel(result.snippets[s])), Swatch::highlight,
                            Typeface::digits11, hit);
    place->setFixedWidth(44);
    place->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* text = new Label(QString(), Swatch::inkSecondary, Typeface::regular13, hit);
    text->setTextFormat(Qt::RichText);
    text->setText(highlighted(result.snippets[s]));
    text->setWordWrap(true);
    text->setMaximumHeight(int(std::ceil(QFontMetricsF(text->font()).lineSpacing() * 3)));
    text->setAccessibleName(qs(result.snippets[s].text));
    row->addWidget(place, 0, Qt::AlignTop);
    row->addWidget(text, 1);
    hit->finish();
    column->addWidget(hit);
  }
  if (auto more = TranscriptSearchResults::moreLine(result.more))
    column->addWidget(new Label(qs(*more), Swatch::inkTertiary, Typeface::digits11, card));
  return card;
}

std::vector<QWidget*> SearchResultsView::hits(const Uuid& transcript) const {
  std::vector<QWidget*> out;
  auto* card = m_column->findChild<QWidget*>(qs("result-" + transcript.str()));
  if (!card) return out;
  for (QWidget* w : card->findChildren<QWidget*>(QStringLiteral("hit"), Qt::FindDirectChildrenOnly)) out.push_back(w);
  return out;
}

}  // namespace dorvu::ui
