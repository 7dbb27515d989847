/*
 * Shows what an earlier meeting left behind: decisions, open questions and promises, each group
 * cut to a set number of items. LastTimeCardModel::make turns the meeting data into plain texts
 * and settles what is shown or left out; LastTimeCard then lays out that model once, in its
 * constructor, and draws the surface behind it. The card keeps its own model, so the meeting data
 * is needed only while it is being built.
 */
#include "ui/notes/last_time_card.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/unicode_text.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets.h"
#include "ui/modes/mode_widgets.h"
#include "ui/notes/notes_widgets.h"
#include "ui/transcript/transcript_widgets.h"
#include "ui/kit/interface_text.h"

namespace dorvu::ui {

using namespace notes;

namespace {

// One line that ends in "…" where the card is too narrow for it; a screen reader still reads it
// whole.
class EndCutLine final : public QLabel {
 public:
  EndCutLine(const QString& text, QWidget* parent) : QLabel(parent), m_full(text) {
    setAccessibleName(text);
    QLabel::setText(text);
  }
  // Measured from the full text, not from the cut one on screen. Otherwise a line once cut would
  // ask only for its cut width and not grow back: a text of 300 pixels in a label of 200 still
  // asks for 300.
  QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(m_full), QLabel::sizeHint().height()}; }
  // A minimum width of 0 lets the layout make the line narrower than its text; the height stays
  // that of a normal label.
  QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    // Always cut anew from m_full, so a wider card brings words back. elidedText returns the text
    // unchanged when it fits.
    QLabel::setText(fontMetrics().elidedText(m_full, Qt::ElideRight, width()));
    QLabel::resizeEvent(event);
  }

 private:
  QString m_full;
};

}  // namespace

// Groups appear in the order of the calls below, and shown limits each of them separately, not the
// card as a whole.
LastTimeCardModel LastTimeCardModel::make(const meeting::LastTime& last, int shown) {
  LastTimeCardModel m;
  m.subtitle = meeting::LastTime::subtitle(last.transcript);
  // The group titles show in capitals.
  auto group = [&](const std::string& title, const std::string& symbol, const std::vector<std::string>& items) {
    // An empty group is left out altogether, title included, which is what makes the test for the
    // empty line further down work.
    if (items.empty()) return;
    // Upper-cased through QString because the title is UTF-8 and may be translated; working byte
    // by byte would miss letters outside ASCII.
    Group g{QString::fromStdString(title).toUpper().toStdString(), symbol, {}, std::nullopt};
    // With five items and shown at 3, three are listed and the extra line counts the other two.
    // With exactly three there is no extra line, and with shown at 0 the group has its title and
    // the count only.
    for (size_t i = 0; i < items.size() && int(i) < shown; ++i) g.items.push_back(items[i]);
    if (int(items.size()) > shown)
      g.more = i18np("and %1 more in its notes", "and %1 more in its notes", int64_t(items.size() - size_t(shown)));
    m.groups.push_back(std::move(g));
  };
  group(i18nc("Last time card: group title", "Decided"), "checkmark.circle", last.decisions);
  group(i18nc("Last time card: group title", "Open questions"), "questionmark.circle", last.questions);
  std::vector<std::string> promised;
  for (const auto& c : last.commitments) promised.push_back(meeting::LastTime::itemText(c));
  group(i18nc("Last time card: group title", "You promised"), "circle", promised);
  // Only when all three groups are empty. The wording tells a meeting without any summary from one
  // whose summaries left nothing to list.
  if (m.groups.empty())
    m.emptyLine = last.transcript.summaries.empty() ? i18n("No notes were written for it.")
                                                    : i18n("Nothing left open in its notes.");
  return m;
}

// Without onClose the card has no close button, while the Open button is there in any case and
// does nothing if onOpen is empty.
LastTimeCard::LastTimeCard(const meeting::LastTime& last, std::function<void()> onOpen, std::function<void()> onClose,
                           int shown, QWidget* parent)
    : QWidget(parent), m_model(LastTimeCardModel::make(last, shown)) {
  auto& theme = Theme::shared();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(4);
  auto* header = new QHBoxLayout;
  header->setSpacing(8);
  auto* symbol = new QLabel(this);
  markAsDecoration(symbol);
  symbol->setPixmap(symbolPixmap("clock.arrow.circlepath", theme.color(Swatch::highlight), 12, 2));
  header->addWidget(symbol);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(1);
  titles->addWidget(text(m_model.title, Swatch::ink, Typeface::medium13, this, false));
  auto* subtitle = new EndCutLine(QString::fromStdString(m_model.subtitle), this);
  subtitle->setTextFormat(Qt::PlainText);
  subtitle->setFont(theme.font(Typeface::digits11));
  setTextColor(subtitle, Swatch::inkSecondary);
  titles->addWidget(subtitle);
  header->addLayout(titles, 1);
  header->addSpacing(8);
  auto* open =
      new modes::ModeButton(qi18nc("Button: open the meeting before", "Open"), modes::ModeButton::Style::Small, this);
  QObject::connect(open, &QAbstractButton::clicked, this, [onOpen] {
    if (onOpen) onOpen();
  });
  m_open = open;
  header->addWidget(open);
  // Tested once here, so the handler below can call it without a test of its own.
  if (onClose) {
    auto* close = FlatButton::symbol("xmark", Swatch::inkTertiary, FontToken{9, FontWeight::Semibold},
                                     qi18nc("Accessibility label of the card's close button", "Hide"), this);
    close->setToolTip({});  // named for a screen reader only
    QObject::connect(close, &QAbstractButton::clicked, this, [onClose] { onClose(); });
    m_close = close;
    header->addWidget(close);
  }
  column->addLayout(header);
  for (const auto& g : m_model.groups) {
    column->addSpacing(2);
    auto* title = text(g.title, Swatch::inkSecondary, Typeface::semibold10, this, false);
    // The font is copied, spaced and set again, as a label's font cannot be changed in place.
    QFont f = title->font();
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    title->setFont(f);
    column->addWidget(title);
    for (const auto& item : g.items) {
      auto* row = new QHBoxLayout;
      row->setSpacing(6);
      auto* words = text(item, Swatch::ink, Typeface::regular13, this);
      words->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      // The sign stands on the item's first baseline: it sits lower by what its smaller font
      // lacks in ascent.
      auto* mark = text(symbolGlyph(g.symbol).toStdString(), Swatch::inkTertiary, FontToken{9, FontWeight::Regular},
                        this, false);
      markAsDecoration(mark);
      mark->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      // If the words have an ascent of 12 pixels and the sign one of 8, the sign gets a top margin
      // of 4. The max below keeps the margin from going negative when the sign's ascent is the
      // larger one.
      const int drop = QFontMetrics(words->font()).ascent() - QFontMetrics(mark->font()).ascent();
      mark->setContentsMargins(0, std::max(0, drop), 0, 0);
      row->addWidget(mark, 0, Qt::AlignTop);
      row->addWidget(words, 1);
      column->addLayout(row);
    }
    if (g.more) column->addWidget(text(*g.more, Swatch::inkSecondary, Typeface::regular13, this));
  }
  // Set only when there are no groups, so it then stands alone under the header.
  if (m_model.emptyLine) column->addWidget(text(*m_model.emptyLine, Swatch::inkSecondary, Typeface::regular13, this));
}

// A parent is painted before its children, so the surface lies behind the labels and buttons. It
// fills the whole widget; the layout's margins of 12 keep the content off its edge.
void LastTimeCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  paintSurface(p, QRectF(rect()), false, Theme::shared().color(Swatch::highlight, 0.08));
}

}  // namespace dorvu::ui
