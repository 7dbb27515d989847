/*
 * Builds the rows that offer a word or spelling to add: one for the entry editor, one for the
 * Dictionary page. Both lay their labels out once in the constructor and keep no copy of the
 * candidate or term, so changed data needs a new row. The editor's row is itself a button whose
 * clicks the owner connects, while the page's row holds an inner button that runs the callback it
 * was given. Hovering is the page row's one changing state, and it drives both the button's
 * visibility and the painted fill.
 */
#include "ui/dictionary/suggestion_rows.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "dictionary/dictionary_page.h"
#include "ui/home/home_widgets.h"
#include "ui/kit/interface_text.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets.h"

namespace dorvu::ui {

namespace {
QString qs(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

SpellingSuggestionButton::SpellingSuggestionButton(const text::SpellingCandidates::Candidate& candidate,
                                                   QWidget* parent)
    : QAbstractButton(parent) {
  setCursor(Qt::PointingHandCursor);
  // TRANSLATORS: %1 is a spelling found in the history.
  setToolTip(qi18nc("Dictionary entry editor", "Add \u201C%1\u201D as another spelling", candidate.form));
  // TRANSLATORS: read by a screen reader; %1 is the spelling, %2 how often it was written ("3×").
  setAccessibleName(qi18nc("Dictionary entry editor", "%1, %2", candidate.form, countText(candidate.count)));
  // Minimum makes the layout's height hint the least height, so the row may grow but is not
  // squeezed below its text.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, Space::xxs, 0, Space::xxs);
  row->setSpacing(Space::m);
  auto* plus = new Label(symbolGlyph("plus.circle"), Swatch::highlight, Typeface::digits11, this);
  markAsDecoration(plus);
  row->addWidget(plus, 0, Qt::AlignTop);
  auto* column = new QVBoxLayout;
  column->setSpacing(Space::hair);
  auto* line = new QHBoxLayout;
  line->setSpacing(Space::xs);
  auto* form = new Label(qs(candidate.form), Swatch::ink, Typeface::medium16, this);
  form->setObjectName(QStringLiteral("suggestionForm"));
  line->addWidget(form);
  auto* count = new Label(qs(countText(candidate.count)), Swatch::inkTertiary, Typeface::digits11, this);
  count->setObjectName(QStringLiteral("suggestionCount"));
  line->addWidget(count);
  line->addStretch(1);
  column->addLayout(line);
  // Without an example no label is added, and the row stays one line high.
  if (!candidate.example.empty()) {
    auto* example = new Label(qs(candidate.example), Swatch::inkSecondary, Typeface::regular13, this);
    example->setObjectName(QStringLiteral("suggestionExample"));
    example->setWordWrap(true);
    // Two lines at most; the passage is short already, so only a narrow sheet cuts it.
    example->setMaximumHeight(2 * example->fontMetrics().lineSpacing() + 2);
    column->addWidget(example);
  }
  row->addLayout(column, 1);
}

// QAbstractButton leaves painting to its subclasses. The child labels draw the content, so
// keyboard focus is all that is painted here.
void SpellingSuggestionButton::paintEvent(QPaintEvent*) { paintKeyboardFocus(*this, Radius::button); }

// Only exactly 1 gives the word; 3 reads "3×" and 0 would read "0×".
std::string SpellingSuggestionButton::countText(int count) {
  // TRANSLATORS: how often a spelling was written: once, or a count followed by ×.
  return count == 1 ? i18nc("Dictionary entry editor: how often", "once")
                    : i18nc("Dictionary entry editor: how often", "%1\u00D7", count);
}

SuggestionRow::SuggestionRow(const std::string& term, int64_t count, std::function<void()> onAdd, QWidget* parent)
    : QWidget(parent) {
  setObjectName(qs("dictionarySuggestion-" + term));
  auto* h = new QHBoxLayout(this);
  h->setContentsMargins(Space::xl, Space::ml, Space::xl, Space::ml);
  h->setSpacing(Space::m);
  auto* wand = new Label(symbolGlyph("wand.and.sparkles"), Swatch::highlight, Typeface::digits11, this);
  markAsDecoration(wand);
  wand->setFixedWidth(18);
  wand->setAlignment(Qt::AlignCenter);
  h->addWidget(wand);
  h->addWidget(new Label(qs(term), Swatch::ink, Typeface::medium16, this));
  // A count for which the page has no wording gets no label.
  if (auto said = DictionaryPage::suggestionCountText(count))
    h->addWidget(new Label(qs(*said), Swatch::inkTertiary, Typeface::digits11, this));
  h->addStretch(1);
  ChipButton::Look addLook;
  addLook.symbol = "plus.circle.fill";
  addLook.ink = Swatch::highlight;
  addLook.font = Typeface::digits11;
  addLook.padX = 0;
  m_add = new ChipButton(qi18nc("Dictionary: suggestions", "Add to Spelling"), addLook, this);
  m_add->setObjectName(QStringLiteral("dictionarySuggestionAdd"));
  // The lambda owns the callback, and the row is the connection's context, so destroying the row
  // also ends the connection. An empty callback makes a click do nothing.
  connect(m_add, &QAbstractButton::clicked, this, [onAdd = std::move(onAdd)] {
    if (onAdd) onAdd();
  });
  // Keeps the row's height when the button comes and goes.
  QSizePolicy keep = m_add->sizePolicy();
  // sizePolicy() returns a copy, so the change takes effect only once it is set back on the
  // button.
  keep.setRetainSizeWhenHidden(true);
  m_add->setSizePolicy(keep);
  // Must agree with m_hovering, which starts false: setHovering() ignores an unchanged state, so a
  // button left visible here would stay until the pointer had come and gone.
  m_add->hide();
  h->addWidget(m_add);
}

void SuggestionRow::setHovering(bool hovering) {
  if (hovering == m_hovering) return;
  m_hovering = hovering;
  m_add->setVisible(hovering);
  update();
}

void SuggestionRow::enterEvent(QEnterEvent*) { setHovering(true); }

void SuggestionRow::leaveEvent(QEvent*) { setHovering(false); }

void SuggestionRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (!m_hovering) {
    painter.fillRect(rect(), Theme::shared().color(Swatch::raised));
    return;
  }
  // Hovered, the light fill lets the list's surface through.
  QColor fill = Theme::shared().color(Swatch::well);
  // Halves the swatch's own alpha: 1.0 becomes 0.5, and 0.6 becomes 0.3.
  fill.setAlphaF(fill.alphaF() * 0.5);
  painter.fillRect(rect(), fill);
}

}  // namespace dorvu::ui
