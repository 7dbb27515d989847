#include "ui/transcribe/search_results_view.h"

#include <QAbstractButton>

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>

#include "storage/transcript_exporter.h"
#include "ui/kit/accessible_actions.h"
#include "ui/kit/layout_clearing.h"
#include "ui/kit/widgets.h"
#include "ui/transcribe/transcribe_widgets.h"
#include "ui/kit/interface_text.h"

namespace dorvu::ui {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// A part of a card that opens what it stands for. A button, so that Tab reaches it, Space opens
// it and a screen reader presses it; it draws only its focus ring, its labels draw the rest.
class ClickArea final : public QAbstractButton {
 public:
  explicit ClickArea(std::function<void()> onClick, QWidget* parent = nullptr) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    actsByClickForScreenReaders(this);
    connect(this, &QAbstractButton::clicked, this, [onClick = std::move(onClick)] {
      if (onClick) onClick();
    });
  }
  // What it holds only draws: a click anywhere on it is the area's.
  void finish() {
    for (QWidget* child : findChildren<QWidget*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QAbstractButton::sizeHint(); }
  QSize minimumSizeHint() const override {
    return layout() ? layout()->minimumSize() : QAbstractButton::minimumSizeHint();
  }
  bool hasHeightForWidth() const override { return layout() && layout()->hasHeightForWidth(); }
  int heightForWidth(int w) const override { return layout() ? layout()->totalHeightForWidth(w) : -1; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    paintKeyboardFocus(p, *this, QRectF(rect()), 4);
  }
};

class Card final : public QWidget {
 public:
  Card(bool selected, std::function<void(QWidget*)> resized, QWidget* parent)
      : QWidget(parent), m_selected(selected), m_resized(std::move(resized)) {}
  void setSelected(bool selected) {
    if (selected == m_selected) return;
    m_selected = selected;
    update();
  }

 protected:
  // The view places the cards itself: a card whose content wants another size tells it.
  bool event(QEvent* e) override {
    const bool handled = QWidget::event(e);
    if (e->type() == QEvent::LayoutRequest && m_resized) m_resized(this);
    return handled;
  }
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
  std::function<void(QWidget*)> m_resized;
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
  if (results >= TranscriptSearch::kMaxResults) return i18n("The newest %1 transcripts", int64_t(results));
  return i18np("%1 transcript", "%1 transcripts", int64_t(results));
}

std::string TranscriptSearchResults::placeLabel(const TranscriptSearch::Snippet& s) {
  using K = TranscriptSearch::Place::Kind;
  switch (s.place.kind) {
    case K::Paragraph: return s.time ? TranscriptExporter::clock(*s.time) : "";
    case K::Note:
      return s.time ? TranscriptExporter::clock(*s.time) : i18nc("Search hit in the user's own note", "Note");
    case K::Notes: return i18nc("Search hit in a meeting's notes", "Notes");
    case K::Summary: return i18nc("Search hit in the short notes", "Summary");
    case K::Title: return i18nc("Search hit in the title", "Title");
  }
  return "";
}

std::optional<std::string> TranscriptSearchResults::moreLine(int64_t more) {
  if (more < 1) return std::nullopt;
  return i18np("%1 more", "%1 more", more);
}

namespace {

constexpr int kMargin = 8;   // around the column
constexpr int kSpacing = 8;  // between the count line and the cards, and between cards
// What a card not made yet counts as before any card is made to measure.
constexpr int kFirstGuess = 96;

}  // namespace

SearchResultsView::SearchResultsView(transcripts::DayCalendar calendar, Open onOpen, QWidget* parent)
    : QAbstractScrollArea(parent), m_calendar(calendar), m_onOpen(std::move(onOpen)) {
  makeQuietScrollArea(this);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_column = new QWidget(viewport());
  m_column->setAutoFillBackground(false);
  verticalScrollBar()->setSingleStep(20);
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { fill(); });
}

void SearchResultsView::show(const std::vector<TranscriptSearch::Result>& results,
                             const std::optional<Uuid>& selection) {
  // Another selection among the same hits keeps the cards and the place in the list.
  if (results == m_results && m_head) {
    m_selection = selection;
    for (size_t r = 0; r < m_slots.size(); ++r)
      if (auto* card = dynamic_cast<Card*>(m_slots[r].card))
        card->setSelected(m_selection == m_results[r].transcriptID);
    return;
  }
  m_results = results;
  m_selection = selection;
  for (auto& slot : m_slots)
    if (slot.card) retire(slot.card);
  if (m_head) retire(m_head);
  m_slots.assign(m_results.size(), Slot{});
  m_meanHeight = 0;
  if (auto count = TranscriptSearchResults::countLine(m_results.size())) {
    auto* line = new Label(qs(*count), Swatch::inkTertiary, Typeface::digits11, m_column);
    line->setContentsMargins(10, 0, 10, 0);
    m_head = line;
  } else {
    auto* none =
        new Label(qi18n(TranscriptSearchResults::kNoResults), Swatch::inkTertiary, Typeface::regular13, m_column);
    none->setWordWrap(true);
    none->setContentsMargins(8, 8, 8, 8);
    m_head = none;
  }
  m_head->show();
  m_cardWidth = 0;  // the head is measured with the rest
  {
    const QSignalBlocker quiet(verticalScrollBar());
    verticalScrollBar()->setValue(0);
  }
  fill();
}

size_t SearchResultsView::cardsMade() const {
  return size_t(std::count_if(m_slots.begin(), m_slots.end(), [](const Slot& s) { return s.card != nullptr; }));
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

int SearchResultsView::measured(QWidget* w) const {
  const int h = w->hasHeightForWidth() ? w->heightForWidth(m_cardWidth) : -1;
  return std::max(1, h >= 0 ? h : w->sizeHint().height());
}

int SearchResultsView::slotHeight(size_t r) const {
  if (m_slots[r].card) return m_slots[r].height;
  return m_meanHeight > 0 ? m_meanHeight : kFirstGuess;
}

std::vector<int> SearchResultsView::tops() const {
  std::vector<int> out(m_slots.size() + 1);
  int y = kMargin + (m_head ? measured(m_head) + kSpacing : 0);
  for (size_t r = 0; r < m_slots.size(); ++r) {
    out[r] = y;
    y += slotHeight(r) + kSpacing;
  }
  out[m_slots.size()] = y - kSpacing + kMargin;
  return out;
}

void SearchResultsView::remeasure(QWidget* card) {
  if (m_placing || m_cardWidth <= 0) return;
  for (auto& slot : m_slots)
    if (slot.card == card) {
      if (measured(card) != slot.height) fill();
      return;
    }
}

void SearchResultsView::fill() {
  if (m_placing || !m_head) return;
  m_placing = true;
  QScrollBar* bar = verticalScrollBar();
  const int viewHeight = std::max(1, viewport()->height());
  const int width = std::max(1, viewport()->width());
  // What is at the top of the visible part stays there, whatever the cards above it turn out to
  // measure; at the end of the list the view stays at its end.
  std::vector<int> at = tops();
  int value = bar->value();
  const bool atEnd = value > 0 && value >= bar->maximum();
  size_t anchor = 0;
  while (anchor + 1 < m_slots.size() && at[anchor + 1] <= value) ++anchor;
  const int offset = m_slots.empty() ? 0 : value - at[anchor];

  const int cardWidth = std::max(1, width - 2 * kMargin);
  if (cardWidth != m_cardWidth) {
    m_cardWidth = cardWidth;
    for (auto& slot : m_slots)
      if (slot.card) slot.height = measured(slot.card);
  }
  // Made one at a time until the visible part and a screen either side of it hold only made
  // cards: each card made changes the mean that the others count with, and so where the
  // visible part falls.
  for (size_t rounds = 0; rounds <= m_slots.size(); ++rounds) {
    at = tops();
    if (!m_slots.empty()) value = atEnd ? at.back() - viewHeight : at[anchor] + offset;
    value = std::clamp(value, 0, std::max(0, at.back() - viewHeight));
    const int from = value - viewHeight, to = value + 2 * viewHeight;
    size_t r = 0;
    while (r < m_slots.size() && (m_slots[r].card || at[r] >= to || at[r] + slotHeight(r) <= from)) ++r;
    if (r == m_slots.size()) break;
    m_slots[r].card = makeCard(r);
    // Shown now, not when the column is: a hidden card has no size to measure.
    m_slots[r].card->show();
    m_slots[r].height = measured(m_slots[r].card);
    int total = 0, count = 0;
    for (const auto& slot : m_slots)
      if (slot.card) {
        total += slot.height;
        ++count;
      }
    m_meanHeight = total / count;
  }
  at = tops();
  m_column->resize(width, std::max(at.back(), viewHeight));
  m_head->setGeometry(kMargin, kMargin, cardWidth, measured(m_head));
  for (size_t r = 0; r < m_slots.size(); ++r)
    if (m_slots[r].card) m_slots[r].card->setGeometry(kMargin, at[r], cardWidth, m_slots[r].height);
  bar->setPageStep(viewHeight);
  bar->setRange(0, std::max(0, at.back() - viewHeight));
  bar->setValue(value);
  m_column->move(0, -bar->value());
  m_placing = false;
}

QWidget* SearchResultsView::makeCard(size_t r) {
  const auto& result = m_results[r];
  auto* card = new Card(
      m_selection == result.transcriptID, [this](QWidget* resized) { remeasure(resized); }, m_column);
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
  // Read as it is seen: the title, then the date.
  head->setAccessibleName(qs(result.title + ", " + transcripts::abbreviatedDate(result.date, m_calendar) + " " +
                             transcripts::clockTime(result.date, m_calendar)));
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
    // Read as it is seen: where the hit is, then its words.
    const std::string where = TranscriptSearchResults::placeLabel(result.snippets[s]);
    hit->setAccessibleName(qs(where.empty() ? result.snippets[s].text : where + ", " + result.snippets[s].text));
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
  // Looked up among this list's cards: those of an earlier list may still wait to be deleted.
  for (size_t r = 0; r < m_slots.size(); ++r)
    if (m_slots[r].card && m_results[r].transcriptID == transcript)
      for (QWidget* w : m_slots[r].card->findChildren<QWidget*>(QStringLiteral("hit"), Qt::FindDirectChildrenOnly))
        out.push_back(w);
  return out;
}

}  // namespace dorvu::ui
