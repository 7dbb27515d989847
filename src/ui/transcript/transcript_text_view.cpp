// The transcript text view: its update cycle, the lazy layout of its lines, geometry, drawing,
// accessories and scrolling. Input, copy and the menu are in document_text_view.cpp.
#include "ui/transcript/transcript_text_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextLayout>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "subtitles/subtitle_builder.h"
#include "subtitles/subtitle_review.h"
#include "ui/transcript/transcript_tokens.h"
#include "ui/kit/interface_text.h"

namespace dorvu::ui {

using namespace transcript;
using Doc = TranscriptDocument;

namespace {

// Idle layout works in slices this long, so that scrolling and typing stay smooth meanwhile.
constexpr int kIdleSliceMs = 6;
constexpr int kScrollAnimationMs = 250;

// Copies `r.length` UTF-16 units starting at `r.location`. The range is not checked, so it must
// lie inside `s`. The cast works because a QChar is one 16-bit unit, like char16_t.
QString qstring(const std::u16string& s, TextRange r) {
  return QString(reinterpret_cast<const QChar*>(s.data() + r.location), r.length);
}

QTextLayout::FormatRange formatRange(int start, int length, const QTextCharFormat& format) {
  QTextLayout::FormatRange f;
  f.start = start;
  f.length = length;
  f.format = format;
  return f;
}

// The formats of [from, to) of a line, counted from `from`.
QList<QTextLayout::FormatRange> formatsWithin(const QList<QTextLayout::FormatRange>& formats, int from, int to) {
  // Each format is clipped to the window and moved to its origin: a format over [5, 15) seen
  // through the window [8, 20) becomes start 0, length 7. One that merely touches the window's
  // edge clips to nothing and is dropped.
  QList<QTextLayout::FormatRange> out;
  for (const auto& f : formats) {
    const int a = std::max(f.start, from), b = std::min(f.start + f.length, to);
    if (a < b) out.append(formatRange(a - from, b - a, f.format));
  }
  return out;
}

}  // namespace

// Where a line's text is cut into pieces laid out on their own: after the last white space
// before `kMaxPieceLength` characters, else (one long word) at that length, never inside a
// surrogate pair. Qt shapes a run of one script as a whole for every line it draws or measures,
// so a paragraph of a megabyte in one layout costs most of a second for each paint.
std::vector<int> TranscriptTextView::pieceStarts(const QString& text) {
  // The list starts with 0, so even an empty text gives one piece and `layOut` has a layout to
  // work with.
  std::vector<int> starts{0};
  const int size = int(text.size());
  int from = 0;
  while (size - from > kMaxPieceLength) {
    int cut = from + kMaxPieceLength;
    // The search goes back over at most half a piece, so no cut leaves a tiny piece. With a limit
    // of 100 and the last space at index 95, the cut falls at 96 and the space stays at the end of
    // the earlier piece; with no space after index 50 the cut stays at 100.
    int space = cut;
    while (space > from + kMaxPieceLength / 2 && !text[space - 1].isSpace()) --space;
    if (space > from + kMaxPieceLength / 2) cut = space;
    else if (text[cut - 1].isHighSurrogate()) --cut;
    starts.push_back(cut);
    from = cut;
  }
  return starts;
}

std::string TranscriptTextView::Link::url() const {
  switch (kind) {
    case Kind::Play: return "dorvu-doc://play/" + id.str();
    case Kind::Speaker: return "dorvu-doc://speaker/" + id.str();
    case Kind::Word: return "dorvu-doc://word/" + std::to_string(word) + "/" + id.str();
  }
  // Reached only if `kind` holds a value outside the enumerators, since each case returns.
  return {};
}

// What the text was built from: a change of any of these rebuilds it.
struct TranscriptTextView::Source {
  std::shared_ptr<const Transcript> transcript;
  bool canPlay = false;
  bool operator==(const Source& o) const {
    if (canPlay != o.canPlay) return false;
    // The same shared transcript needs no comparison; a different object with equal contents
    // counts as unchanged too, so a fresh copy of the model does not throw the layouts away. Both
    // pointers must be non-null here, which `apply` sees to before it makes a Source.
    if (transcript == o.transcript) return true;
    const Transcript& a = *transcript;
    const Transcript& b = *o.transcript;
    return a.paragraphs == b.paragraphs && a.notes == b.notes && a.translation == b.translation && a.voices == b.voices;
  }
};

// A stretch of a line's text with a layout of its own; its lines are placed in the line's
// coordinates, one after the other.
struct TranscriptTextView::Piece {
  std::unique_ptr<QTextLayout> layout;
  int start = 0;  // index in the line's layout text
  int length = 0;
  // Measured from the top of the entry, not of the piece: the second piece's top is the first
  // one's bottom. Drawing and hit testing can therefore use one origin for the whole entry.
  double top = 0, bottom = 0;
};

// One line of the document, laid out or estimated.
struct TranscriptTextView::Box {
  std::vector<Piece> pieces;
  int start = 0;  // document index of the layout's first character: the name, else the text
  // An estimate while `laidOut` is false, or the height of the last layout if the width has
  // changed since. Positions are computed from it either way.
  double height = 0;
  bool laidOut = false;
  std::vector<Link> links;
  // Places the time on the baseline of the entry's first line.
  double firstAscent = 0;
  double firstHeight = 0;
};

TranscriptTextView::TranscriptTextView(QWidget* parent) : QScrollArea(parent) {
  setFrameShape(QFrame::NoFrame);
  // The text widget is sized by hand: `fitWidth` sets its width and `updatePositions` its height.
  setWidgetResizable(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  viewport()->setAutoFillBackground(false);
  setAutoFillBackground(false);
  setStyleSheet("QScrollArea { background: transparent; }");
  m_text = new DocumentTextView(this);
  setWidget(m_text);
  // The scroll area fills its widget with the window colour; the text lies on the page's own.
  m_text->setAutoFillBackground(false);
  m_text->resize(600, 400);
  setAccessibleName(qi18nc("Accessibility label of the transcript pane", "Transcript"));
  // The text inside is the keyboard's stop; a stop on the scroll area too would be an unnamed
  // pane before it. The keys the text leaves still reach the area and scroll it.
  setFocusPolicy(Qt::NoFocus);
  // A zero interval fires whenever the event loop has no other events waiting, so idle layout
  // gives way to input and painting.
  m_idle.setInterval(0);
  connect(&m_idle, &QTimer::timeout, this, [this] { layoutSomeInIdle(); });
  m_appearance = Theme::shared().appearance();
}

TranscriptTextView::~TranscriptTextView() {
  // A delayed play or an open popover must not outlive the view it belongs to.
  cancelPendingPlay();
  if (m_popover) m_popover->close();
}

// ---- The update cycle ----

void TranscriptTextView::apply(const Input& input) {
  // Stored first, because rebuilding, layout and accessories read from `m_input` rather than from
  // the argument. The width is fitted next, so that whatever is laid out below uses the current
  // one.
  m_input = input;
  fitWidth();
  if (!m_input.transcript) m_input.transcript = std::make_shared<const Transcript>();
  Source source{m_input.transcript, input.canPlay};
  // Rebuilding discards the layouts, so it happens only when the text or the play links would
  // differ. Highlights, accessories and scrolling are handled below without it.
  if (!m_built || !(*m_built == source)) {
    m_built = std::make_unique<Source>(std::move(source));
    rebuild();
  }
  // A rebuild clears `m_shownHighlights`, so the plates are made again after it even when the
  // highlights are the same; this also picks up the colours of a new theme.
  if (!m_shownHighlights || !(*m_shownHighlights == input.highlights)) {
    applyHighlights(input.highlights);
    m_shownHighlights = input.highlights;
  }
  placeAccessories();
  // A request equal to the last one is not repeated, so later updates that still carry it do not
  // pull the user back to the same line.
  if (input.scroll && input.scroll != m_lastScroll) {
    m_lastScroll = input.scroll;
    // After the current update, as the view's own layout may still move.
    QPointer<TranscriptTextView> self(this);
    // Copied, because another `apply` may have replaced the input by the time the timer fires.
    const ScrollRequest request = *input.scroll;
    QTimer::singleShot(0, this, [self, request] {
      if (self) self->scrollTo(request);
    });
  }
}

void TranscriptTextView::rebuild() {
  const Transcript& t = *m_input.transcript;
  m_doc = Doc::build(
      t, [&t](const Transcript::Paragraph& p) { return Doc::speakerName(p, t); },
      i18nc("Label of the user's own note", "Your note"));
  // The selection is kept by its character offsets, not by its text. It is remembered as a
  // normalized range, so one dragged backwards from 20 to 10 comes back with the anchor at 10 and
  // the caret at 20.
  const TextRange remembered = selectedRange();
  // The room is keyed by entry index, and the indices may mean other entries now.
  // `placeAccessories` works it out again.
  m_room.clear();
  cancelPendingPlay();
  // Keeps `placeAccessories` from running while the boxes and the positions do not yet fit the new
  // document.
  m_placing = true;
  m_boxes.clear();
  // The new slots are null; `box` fills one with an estimate when it is first asked for.
  m_boxes.resize(m_doc.entries.size());
  m_positionsDirty = true;
  m_idleNext = 0;
  m_placing = false;
  if (remembered.end() <= int(m_doc.string.size())) {
    m_anchor = remembered.location;
    m_caret = remembered.end();
  } else {
    // A selection reaching past the end of the new text is dropped, not shortened.
    m_anchor = m_caret = 0;
  }
  m_shownHighlights.reset();
  updatePositions();
  layoutVisible();
  if (!m_idle.isActive()) m_idle.start();
  m_text->update();
}

void TranscriptTextView::applyHighlights(const Highlights& h) {
  auto& theme = Theme::shared();
  // The order is the drawing order: a later plate lies over an earlier one. A paragraph that is
  // both a match and the current one gets both tints, one upon the other.
  m_plates.clear();
  if (h.active) m_plates.emplace_back(*h.active, theme.color(Swatch::well));
  for (const auto& id : h.matches) m_plates.emplace_back(id, theme.color(Swatch::highlight, 0.1));
  if (h.current) m_plates.emplace_back(*h.current, theme.color(Swatch::highlight, 0.22));
  if (h.flash) m_plates.emplace_back(*h.flash, theme.color(Swatch::highlight, 0.35));
  m_text->update();
}

void TranscriptTextView::applyTheme() {
  const Appearance now = Theme::shared().appearance();
  if (m_appearance == now) return;
  m_appearance = now;
  // The colours are baked into the text formats, so the text is built again although the
  // transcript is the same. Without the reset `apply` would find the source unchanged and keep the
  // old colours.
  m_built.reset();
  apply(m_input);
}

void TranscriptTextView::fitWidth() {
  const double w = viewport()->width();
  // The viewport's width is a whole number, so the tolerance ignores rounding and still catches a
  // change of one pixel.
  if (std::abs(m_text->width() - w) > 0.5) {
    m_text->resize(int(w), m_text->height());
    // Compared with the width the lines were last laid out for, not with the previous widget
    // width, so returning to that width costs no new layout.
    if (containerWidth() != m_layoutWidth) invalidateLayouts();
    placeAccessories();
  }
}

void TranscriptTextView::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  fitWidth();
  layoutVisible();
}

void TranscriptTextView::showEvent(QShowEvent* event) {
  QScrollArea::showEvent(event);
  fitWidth();
  layoutVisible();
  // Idle layout stops itself while the view is hidden; this takes it up again where it left off.
  if (m_idleNext < m_doc.entries.size() && !m_idle.isActive()) m_idle.start();
}

void TranscriptTextView::scrollContentsBy(int dx, int dy) {
  QScrollArea::scrollContentsBy(dx, dy);
  // `keepingVisible` moves the bar itself to hold the text still. Laying out in answer to that
  // move would start the same work again from inside it.
  if (!m_anchoring) layoutVisible();
}

// ---- Layout ----

double TranscriptTextView::containerWidth() const {
  // Includes the time column; the lines themselves get this width less `textIndent`.
  return std::max(0.0, double(m_text->width()) - 2 * Metrics::inset);
}

double TranscriptTextView::spacingBefore(size_t i) const {
  // The first entry gets no extra space even if it starts a turn, as the inset already separates
  // it from the top.
  return i > 0 && m_doc.entries[i].turnStart ? Metrics::turnSpacing : 0;
}

double TranscriptTextView::spacingAfter(size_t i) const {
  // Adds the height that `placeAccessories` reserved for widgets below this entry's text, which
  // pushes the following entries down.
  auto it = m_room.find(int(i));
  return Metrics::entrySpacing + (it == m_room.end() ? 0 : it->second);
}

// Creates the entry's box on first use, with an estimated height and no pieces. `i` must be a
// valid index, and code that needs the lines must call `layOut` or `ensureLaidOut` first.
TranscriptTextView::Box& TranscriptTextView::box(size_t i) {
  if (!m_boxes[i]) {
    auto b = std::make_unique<Box>();
    const auto& e = m_doc.entries[i];
    b->start = e.speaker && e.speaker->length > 0 ? e.speaker->location : e.text.location;
    // An estimate until the line is laid out: the text's length over the column's width.
    static thread_local double charWidth = 0, lineHeight = 0;
    // Measured once per thread and then kept, as it is needed for each estimated entry.
    if (charWidth == 0) {
      QFontMetricsF m(Theme::shared().font(Typeface::regular16));
      charWidth = m.averageCharWidth() * 1.05;
      lineHeight = m.height();
    }
    const double width = std::max(40.0, containerWidth() - Metrics::textIndent);
    // A line separator (U+2028) forces a new line that the length alone does not show.
    int breaks = 0;
    for (int k = e.text.location; k < e.text.end(); ++k)
      if (m_doc.string[size_t(k)] == u'\u2028') ++breaks;
    // With 500 characters of 8 pixels in a width of 600, 4000 / 600 rounds up to 7 lines; two
    // separators and a name make it 10. Empty text still counts as one line.
    const double lines = std::max(1.0, std::ceil(e.text.length * charWidth / width)) + breaks +
                         (e.speaker && e.speaker->length > 0 ? 1 : 0);
    b->height = lines * lineHeight;
    m_boxes[i] = std::move(b);
  }
  return *m_boxes[i];
}

void TranscriptTextView::invalidateLayouts() {
  m_layoutWidth = containerWidth();
  // Heights are left as they are and serve as estimates until the entry is laid out for the new
  // width, so the scroll position does not jump by much meanwhile.
  for (auto& b : m_boxes)
    if (b && b->laidOut) {
      b->laidOut = false;
      b->pieces.clear();
    }
  m_positionsDirty = true;
  m_idleNext = 0;
  if (!m_boxes.empty() && !m_idle.isActive()) m_idle.start();
}

// Ignores an index past the end. It may leave the positions out of date, so read tops through
// `topOf`, which renews them.
void TranscriptTextView::ensureLaidOut(size_t i) {
  if (i >= m_boxes.size()) return;
  if (!box(i).laidOut) layOut(i);
}

// Lays out one entry in three steps: it collects formats and links over the name and text, cuts
// the string into pieces, and stacks their lines. It changes the box and may mark the positions
// dirty, but moves nothing itself; callers that must hold the view still wrap it in
// `keepingVisible`.
void TranscriptTextView::layOut(size_t i) {
  Box& b = box(i);
  const auto& e = m_doc.entries[i];
  const Transcript& t = *m_input.transcript;
  auto& theme = Theme::shared();
  m_layoutWidth = containerWidth();
  const TextRange span{b.start, e.text.end() - b.start};
  const QString whole = qstring(m_doc.string, span);
  b.links.clear();

  QList<QTextLayout::FormatRange> formats;
  QTextCharFormat base;
  base.setFont(theme.font(Typeface::regular16));
  base.setForeground(theme.color(Swatch::ink));
  // Two origins are in use here: formats count from `b.start`, links from the start of the
  // document. With the box at 110 and the text at 120, `textAt` is 10; a word 4 characters into
  // the text has its format at 14 and its link at 124.
  const int textAt = e.text.location - b.start;
  const bool named = e.speaker && e.speaker->length > 0;
  if (named) {
    QTextCharFormat name;
    name.setFont(theme.font(Typeface::medium13));
    // This colour stays for a named entry that is not a paragraph; a paragraph takes the colour
    // from the input's `speakerColor`, or the highlight colour if none is set.
    QColor color = theme.color(Swatch::sage);
    if (e.part.kind == Doc::PartKind::Paragraph) {
      for (const auto& p : t.paragraphs)
        if (p.id == e.part.id) {
          color = m_input.speakerColor ? theme.color(m_input.speakerColor(p)) : theme.color(Swatch::highlight);
          // Only a voice among the others can be clicked to name it; a paragraph without a voice
          // has nothing to attach a name to.
          if (p.speaker == Transcript::Speaker::Others && p.voice)
            b.links.push_back({Link::Kind::Speaker, *e.speaker, e.part.id, 0});
          break;
        }
    }
    name.setForeground(color);
    // One character more than the name, so the separator between name and text takes the name's
    // format as well.
    formats.append(formatRange(0, e.speaker->length + 1, name));
  }
  QTextCharFormat text = base;
  if (e.part.kind == Doc::PartKind::Translation) text.setForeground(theme.color(Swatch::inkSecondary));
  if (e.part.kind == Doc::PartKind::Note) {
    text.setFont(theme.font(Typeface::medium16));
    text.setBackground(theme.color(Swatch::sage, 0.1));
  }
  formats.append(formatRange(textAt, e.text.length, text));
  // Depends on `canPlay`, which is why that flag is part of the Source and a change of it rebuilds
  // the text.
  if (m_input.canPlay && e.time.length > 0) b.links.push_back({Link::Kind::Play, e.time, e.part.id, 0});

  // Unsure words and uncertain passages of a paragraph whose words match its shown text.
  if (e.part.kind == Doc::PartKind::Paragraph) {
    const Transcript::Paragraph* paragraph = nullptr;
    for (const auto& p : t.paragraphs)
      if (p.id == e.part.id) {
        paragraph = &p;
        break;
      }
    if (paragraph && paragraph->words) {
      const auto& words = *paragraph->words;
      const auto tokens =
          wordRanges(std::u16string_view(m_doc.string).substr(size_t(e.text.location), size_t(e.text.length)));
      using subtitles::ReviewPlace;
      // Word data belongs to the shown text by position: token j is word j. If an edit has changed
      // the number of words, the match is lost and the entry gets no marks or word links.
      if (tokens.size() == words.size()) {
        if (!paragraph->subtitles && ReviewPlace::hasUncertainPassage(*paragraph, t.timing)) {
          QTextCharFormat grey = text;
          grey.setForeground(theme.color(Swatch::inkTertiary));
          // Index of the run's first word. For runs of 3 and 4 words, the first covers tokens 0 to
          // 2 and the second 3 to 6.
          size_t at = 0;
          for (const auto& run : subtitles::SubtitleBuilder::phrases(words)) {
            const size_t last = at + run.size() - 1;
            // The phrases are counted separately from the tokens, so the last index is checked
            // before it is used.
            if (ReviewPlace::isUncertainRun(run) && last < tokens.size()) {
              const int from = tokens[at].location, to = tokens[last].end();
              formats.append(formatRange(textAt + from, to - from, grey));
            }
            at += run.size();
          }
        }
        for (const auto& r : ReviewPlace::unsureRanges(*paragraph, t.timing, t.vocabulary)) {
          // The range is half open. Each word gets its own format and link, and the link carries
          // the word's index so that a click can tell which word was meant.
          for (size_t j = r.lower; j < r.upper; ++j) {
            QTextCharFormat unsure = text;
            unsure.setUnderlineStyle(QTextCharFormat::DotLine);
            unsure.setUnderlineColor(theme.color(Swatch::highlight, 0.85));
            formats.append(formatRange(textAt + tokens[j].location, tokens[j].length, unsure));
            b.links.push_back(
                {Link::Kind::Word, {e.text.location + tokens[j].location, tokens[j].length}, e.part.id, int64_t(j)});
          }
        }
      }
    }
  }
  // At least one pixel, so that lines can still be made while the view is narrower than its
  // margins.
  const double width = std::max(1.0, containerWidth() - Metrics::textIndent);
  QTextOption option;
  // Breaks inside a word that is wider than the column; the horizontal scroll bar is off, so its
  // end could not be reached otherwise.
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  const QFont font = theme.font(Typeface::regular16);
  b.pieces.clear();
  // Runs on through the pieces, which is what puts the lines of later pieces in the entry's
  // coordinates.
  double y = 0;
  bool first = true;
  const std::vector<int> starts = pieceStarts(whole);
  for (size_t k = 0; k < starts.size(); ++k) {
    Piece piece;
    piece.start = starts[k];
    piece.length = (k + 1 < starts.size() ? starts[k + 1] : int(whole.size())) - piece.start;
    piece.top = y;
    piece.layout = std::make_unique<QTextLayout>(whole.mid(piece.start, piece.length), font);
    piece.layout->setTextOption(option);
    // Formats are cut down to the piece and counted from its start, since each layout knows just
    // its own text. A format crossing a cut is split between both pieces.
    piece.layout->setFormats(formatsWithin(formats, piece.start, piece.start + piece.length));
    piece.layout->beginLayout();
    while (true) {
      QTextLine line = piece.layout->createLine();
      if (!line.isValid()) break;
      line.setLineWidth(width);
      line.setPosition(QPointF(0, y));
      if (first) {
        b.firstAscent = line.ascent();
        b.firstHeight = line.height();
        first = false;
      }
      y += line.height();
    }
    piece.layout->endLayout();
    piece.bottom = y;
    b.pieces.push_back(std::move(piece));
  }
  // If the height equals the one already assumed, nothing below moves and the positions stay
  // valid.
  if (b.height != y) m_positionsDirty = true;
  b.height = y;
  b.laidOut = true;
}

// Turns the heights, real or estimated, into tops by adding them up. With an inset of 20, heights
// of 40 and 60, an entry spacing of 10 and a turn spacing of 12 before the second entry, the tops
// are 20 and 82 and the content is 172 high.
void TranscriptTextView::updatePositions() {
  if (!m_positionsDirty && m_tops.size() == m_doc.entries.size()) return;
  m_tops.resize(m_doc.entries.size());
  double y = Metrics::inset;
  for (size_t i = 0; i < m_doc.entries.size(); ++i) {
    y += spacingBefore(i);
    m_tops[i] = y;
    y += box(i).height + spacingAfter(i);
  }
  m_contentHeight = y + Metrics::inset;
  // Cleared before the resize below: a new height can move the scroll bar and lead back here
  // through `scrollContentsBy`, and that call must find the positions finished.
  m_positionsDirty = false;
  const int height = int(std::ceil(m_contentHeight));
  if (m_text->height() != height) m_text->resize(m_text->width(), height);
}

double TranscriptTextView::topOf(size_t i) {
  updatePositions();
  return m_tops[i];
}

double TranscriptTextView::bottomOf(size_t i) { return topOf(i) + box(i).height; }

double TranscriptTextView::contentHeight() {
  updatePositions();
  return m_contentHeight;
}

std::pair<size_t, size_t> TranscriptTextView::visibleEntries() {
  updatePositions();
  if (m_doc.entries.empty()) return {0, 0};
  const double top = verticalScrollBar()->value();
  const double bottom = top + viewport()->height();
  // `upper_bound` finds the first entry that starts below the view's top; the one before it
  // reaches into the view. With tops 20, 82 and 150, a scroll value of 100 and a height of 100 the
  // result is {1, 3}, the end being exclusive.
  auto first = std::upper_bound(m_tops.begin(), m_tops.end(), top) - m_tops.begin();
  if (first > 0) --first;
  auto last = std::upper_bound(m_tops.begin(), m_tops.end(), bottom) - m_tops.begin();
  return {size_t(first), size_t(last)};
}

// Holds the first visible entry at its place on screen while `work` changes heights. If its top is
// 500 and the bar is at 530, the offset is 30; when entries above grow by 40, the top becomes 540
// and the bar 570. `work` returns whether it changed something; if not, the bar is left alone.
void TranscriptTextView::keepingVisible(const std::function<bool()>& work) {
  if (m_doc.entries.empty()) return;
  auto [first, last] = visibleEntries();
  (void)last;
  const double offset = verticalScrollBar()->value() - m_tops[first];
  if (!work()) return;
  updatePositions();
  // The earlier value is put back rather than false, so that a nested call does not end the outer
  // one's protection.
  const bool was = m_anchoring;
  m_anchoring = true;
  verticalScrollBar()->setValue(int(std::lround(m_tops[first] + offset)));
  m_anchoring = was;
}

void TranscriptTextView::layoutVisible() {
  // Until it is shown the view's width is a guess: lines laid out for it would be laid out again.
  if (m_doc.entries.empty() || m_anchoring || !isVisible()) return;
  // Lines laid out above the first visible one would move it: it stays where it is shown.
  for (int pass = 0; pass < 3; ++pass) {
    // Real heights can differ from the estimates and bring other entries into view, so the visible
    // range is taken again until a pass changes nothing, at most three times.
    bool changed = false;
    keepingVisible([&] {
      auto [first, last] = visibleEntries();
      // Goes one entry past the visible ones, so that a small scroll down finds its line ready.
      for (size_t i = first; i < std::min(last + 1, m_doc.entries.size()); ++i)
        if (!box(i).laidOut) {
          layOut(i);
          changed = true;
        }
      return changed;
    });
    if (!changed) break;
  }
  // Placing accessories can itself move the bar and come back here; the outer call then finishes
  // the placing.
  if (!m_placing) placeAccessories();
}

void TranscriptTextView::layoutSomeInIdle() {
  if (m_doc.entries.empty() || !isVisible()) {
    m_idle.stop();  // showing starts it again
    return;
  }
  QElapsedTimer clock;
  clock.start();
  bool changed = false;
  keepingVisible([&] {
    // The clock is read between entries, so at least one is usually handled per slice, and a
    // single long entry can take longer than the slice.
    while (m_idleNext < m_doc.entries.size() && clock.elapsed() < kIdleSliceMs) {
      if (!box(m_idleNext).laidOut) {
        layOut(m_idleNext);
        changed = true;
      }
      ++m_idleNext;
    }
    return changed;
  });
  if (changed) {
    placeAccessories();
    m_text->update();
  }
  if (m_idleNext >= m_doc.entries.size()) m_idle.stop();
}

void TranscriptTextView::layoutAll() {
  for (size_t i = 0; i < m_doc.entries.size(); ++i) ensureLaidOut(i);
  updatePositions();
  // With the index at the end, a later `showEvent` does not start the idle timer for nothing.
  m_idleNext = m_doc.entries.size();
  m_idle.stop();
  placeAccessories();
}

size_t TranscriptTextView::laidOutCount() const {
  return size_t(std::count_if(m_boxes.begin(), m_boxes.end(), [](const auto& b) { return b && b->laidOut; }));
}

std::vector<TranscriptTextView::Link> TranscriptTextView::links(size_t entry) {
  if (entry >= m_doc.entries.size()) return {};
  // Links are collected during layout, so the entry must be laid out before they are read.
  ensureLaidOut(entry);
  return box(entry).links;
}

// ---- Geometry ----

std::optional<QRectF> TranscriptTextView::timeRect(size_t i) {
  const auto& e = m_doc.entries[i];
  ensureLaidOut(i);
  const Box& b = box(i);
  QFontMetricsF m(Theme::shared().font(Typeface::digits11));
  const double width = m.horizontalAdvance(qstring(m_doc.string, e.time));
  const double right = Metrics::inset + Metrics::timeColumn;
  const double top = topOf(i);
  // On the first line's baseline.
  const double baseline = top + b.firstAscent;
  // Right-aligned in the time column. This returns a rectangle for each valid index, which is why
  // `paint` uses it without a check.
  return QRectF(right - width, baseline - m.ascent(), width, m.height());
}

// The bounding rectangle of a range in the text widget's coordinates; a range over several lines
// or entries gives one rectangle around them. An empty range gives a caret of zero width. Entries
// it touches are laid out on the way, so the result does not rest on estimates of their own
// heights.
std::optional<QRectF> TranscriptTextView::rect(TextRange range) {
  if (range.location < 0 || range.end() > int(m_doc.string.size())) return std::nullopt;
  auto firstEntry = Doc::entryIndex(range.location, m_doc.entries);
  if (!firstEntry) return std::nullopt;
  std::optional<QRectF> out;
  auto unite = [&](const QRectF& r) { out = out ? out->united(r) : r; };
  for (size_t i = *firstEntry; i < m_doc.entries.size(); ++i) {
    const auto& e = m_doc.entries[i];
    // A range ending exactly where an entry starts does not include it, but a caret standing there
    // does.
    if (e.line.location > range.end() || (e.line.location == range.end() && range.length > 0)) break;
    ensureLaidOut(i);
    Box& b = box(i);
    const QPointF origin(Metrics::inset + Metrics::textIndent, topOf(i));
    const TextRange layoutPart = intersection(range, {b.start, e.text.end() - b.start});
    const bool caret = range.length == 0;
    if (layoutPart.length > 0 || (caret && range.location >= b.start && range.location <= e.text.end())) {
      bool placed = false;
      for (const Piece& piece : b.pieces) {
        const int from = layoutPart.location - b.start - piece.start;
        const int to = layoutPart.end() - b.start - piece.start;
        // A caret may stand at either end of a piece, while a range must overlap it by at least
        // one character.
        if (caret ? (from < 0 || from > piece.length) : (to <= 0 || from >= piece.length)) continue;
        for (int l = 0; l < piece.layout->lineCount(); ++l) {
          QTextLine line = piece.layout->lineAt(l);
          const int ls = line.textStart(), le = ls + line.textLength();
          if (caret) {
            if (from < ls || from > le) continue;
          } else if (to <= ls || from >= le) {
            continue;
          }
          const double x1 = line.cursorToX(std::max(from, ls));
          const double x2 = caret ? x1 : line.cursorToX(std::min(to, le));
          // In right-to-left text the later character lies further left, hence the minimum and the
          // absolute width.
          unite(QRectF(origin.x() + std::min(x1, x2), origin.y() + line.y(), std::abs(x2 - x1), line.height()));
          placed = true;
          if (caret) break;
        }
        if (caret && placed) break;
      }
    }
    const TextRange timePart = intersection(range, e.time);
    if (timePart.length > 0 || (caret && e.time.contains(range.location))) {
      // Even one selected character of the time gives the rectangle of the whole time.
      if (auto r = timeRect(i)) unite(caret ? QRectF(r->left(), r->top(), 0, r->height()) : *r);
    }
    if (caret && out) break;
  }
  return out;
}

// Lays out the entries from the first up to this one, so the first call far down a long transcript
// is costly. `keepingVisible` hides the resulting shifts from the reader.
std::optional<QRectF> TranscriptTextView::entryRect(const Doc::Entry& entry) {
  if (entry.line.length == 0) return std::nullopt;
  auto i = Doc::entryIndex(entry.line.location, m_doc.entries);
  if (!i) return std::nullopt;
  // Everything before it is laid out, so that the rectangle is where the line will stay.
  keepingVisible([&] {
    bool changed = false;
    for (size_t k = 0; k <= *i; ++k)
      if (!box(k).laidOut) {
        layOut(k);
        changed = true;
      }
    return changed;
  });
  return QRectF(Metrics::inset, topOf(*i), containerWidth(), box(*i).height);
}

std::optional<int> TranscriptTextView::indexAt(QPointF point, bool nearest) {
  if (m_doc.entries.empty()) return std::nullopt;
  updatePositions();
  // The line whose slot (with the spacing around it) holds the point.
  size_t i = size_t(std::upper_bound(m_tops.begin(), m_tops.end(), point.y()) - m_tops.begin());
  if (i > 0) --i;
  // The spacing after an entry belongs to it; the extra space before a turn belongs to the entry
  // that starts the turn.
  if (i + 1 < m_tops.size() && point.y() >= bottomOf(i) + spacingAfter(i)) ++i;
  ensureLaidOut(i);
  updatePositions();
  Box& b = box(i);
  const auto& e = m_doc.entries[i];
  const double y = point.y() - topOf(i);
  const double x = point.x() - (Metrics::inset + Metrics::textIndent);
  if (!nearest && (y < 0 || y > b.height)) return std::nullopt;
  // The first line whose bottom is below the point, else the last line.
  const Piece* piece = nullptr;
  int l = -1;
  for (const Piece& candidate : b.pieces) {
    if (candidate.layout->lineCount() == 0) continue;
    piece = &candidate;
    l = candidate.layout->lineCount() - 1;
    // The point is below this piece: its last line is kept as the answer in case no further piece
    // follows.
    if (y >= candidate.bottom) continue;
    for (int k = 0; k < candidate.layout->lineCount(); ++k)
      if (y < candidate.layout->lineAt(k).y() + candidate.layout->lineAt(k).height()) {
        l = k;
        break;
      }
    break;
  }
  if (!piece) return e.text.location;
  QTextLine line = piece->layout->lineAt(l);
  const bool firstLine = piece == &b.pieces.front() && l == 0;
  // Applies just to entries without a name, where the time stands beside the first line of the
  // text itself.
  if (x < 0 && firstLine && e.time.length > 0 && b.start == e.text.location) {
    // Left of the text on the first line: the time.
    auto tr = timeRect(i);
    // The nearer end of the time is chosen, so a drag can take the time in or leave it out;
    // further left, the whole line's start is meant.
    if (tr && point.x() >= tr->left()) return point.x() > tr->center().x() ? e.time.end() : e.time.location;
    return e.line.location;
  }
  if (!nearest && (x < 0 || x > line.naturalTextWidth() + 1)) return std::nullopt;
  // A point left of the line counts as its left edge. The result counts from the piece's start, so
  // an entry start of 110, a piece start of 2000 and a cursor of 35 give document index 2145.
  int cursor = line.xToCursor(std::max(0.0, x), QTextLine::CursorBetweenCharacters);
  return b.start + piece->start + cursor;
}

std::optional<size_t> TranscriptTextView::entryIndex(QPointF point) {
  auto at = indexAt(point, true);
  if (!at) return std::nullopt;
  // The character at the position: the one before it at a line's end.
  auto i = Doc::entryIndex(*at, m_doc.entries);
  // The nearest position can be just past an entry's last character, where the lookup may find no
  // entry.
  if (!i && *at > 0) i = Doc::entryIndex(*at - 1, m_doc.entries);
  if (!i) return std::nullopt;
  auto r = entryRect(m_doc.entries[*i]);
  if (!r) return std::nullopt;
  // `indexAt` finds the nearest entry however far the point is, so points in the gaps are turned
  // away here.
  if (point.y() < r->top() - Metrics::hitSlop || point.y() > r->bottom() + Metrics::hitSlop) return std::nullopt;
  return i;
}

std::optional<TranscriptTextView::Link> TranscriptTextView::linkAt(QPointF point) {
  auto i = entryIndex(point);
  if (!i) return std::nullopt;
  for (const auto& link : links(*i)) {
    // The time is placed in its own column rather than in the text layout, so its rectangle comes
    // from `timeRect`.
    auto r = link.kind == Link::Kind::Play ? timeRect(*i) : rect(link.range);
    if (r && r->adjusted(-1, 0, 1, 0).contains(point)) return link;
  }
  return std::nullopt;
}

// ---- Selection ----

TextRange TranscriptTextView::selectedRange() const {
  // The anchor may lie after the caret when the selection was made backwards; callers get an
  // ordered range.
  const int a = std::min(m_anchor, m_caret), b = std::max(m_anchor, m_caret);
  return {a, b - a};
}

void TranscriptTextView::setSelectedRange(TextRange range) {
  const int size = int(m_doc.string.size());
  // Both ends are clamped: in a document of 100 characters, a range at 90 of length 20 selects 90
  // to 100.
  m_anchor = std::clamp(range.location, 0, size);
  m_caret = std::clamp(range.end(), 0, size);
  m_text->update();
}

// ---- Drawing ----

void TranscriptTextView::paint(QPainter& p, const QRect& dirty) {
  auto& theme = Theme::shared();
  // Limits the work to what shows, as the dirty rectangle may cover more of the tall text widget
  // than the viewport.
  const QRectF area =
      QRectF(dirty).intersected(QRectF(0, verticalScrollBar()->value(), m_text->width(), viewport()->height()));
  drawBackground(p, area);
  if (m_doc.entries.empty()) return;
  updatePositions();
  size_t i = size_t(std::upper_bound(m_tops.begin(), m_tops.end(), area.top()) - m_tops.begin());
  if (i > 0) --i;
  const TextRange selection = selectedRange();
  const QFont clock = theme.font(Typeface::digits11);
  const QColor selectionColor = theme.color(Swatch::highlight, 0.32);
  // `topOf` is asked again at each step, because laying out an entry in this loop can move the
  // ones after it.
  for (; i < m_doc.entries.size() && topOf(i) <= area.bottom(); ++i) {
    ensureLaidOut(i);
    Box& b = box(i);
    const auto& e = m_doc.entries[i];
    const double top = topOf(i);
    if (top + b.height < area.top()) continue;
    // The time of a line without a name, where the text shows it.
    const bool named = e.speaker && e.speaker->length > 0;
    // Named entries have their time drawn by `drawTimeLabels`, level with the text rather than the
    // name.
    if (!named && e.time.length > 0) {
      auto tr = timeRect(i);
      const bool tinted = m_input.canPlay && e.part.kind == Doc::PartKind::Paragraph && m_hovered == e.part.id;
      if (intersection(selection, e.time).length > 0) p.fillRect(*tr, selectionColor);
      p.setFont(clock);
      p.setPen(theme.color(tinted ? Swatch::accent : Swatch::inkTertiary));
      QFontMetricsF m(clock);
      p.drawText(QPointF(tr->left(), top + b.firstAscent), qstring(m_doc.string, e.time));
    }
    const TextRange cut = intersection(selection, {b.start, e.text.end() - b.start});
    QTextCharFormat selected;
    selected.setBackground(selectionColor);
    for (const Piece& piece : b.pieces) {
      if (top + piece.bottom < area.top() || top + piece.top > area.bottom()) continue;
      QList<QTextLayout::FormatRange> selections;
      // Brings the selection from document to layout positions and clips it to the piece; the
      // format below then counts from the piece's start. A selection over two pieces is drawn as
      // one part in each.
      const int from = std::max(cut.location - b.start, piece.start);
      const int to = std::min(cut.end() - b.start, piece.start + piece.length);
      if (cut.length > 0 && from < to) selections.append(formatRange(from - piece.start, to - from, selected));
      // Each piece is drawn from the entry's top, since its lines already carry their offset
      // within the entry.
      piece.layout->draw(&p, QPointF(Metrics::inset + Metrics::textIndent, top), selections);
    }
  }
}

void TranscriptTextView::drawBackground(QPainter& p, const QRectF& area) {
  p.setRenderHint(QPainter::Antialiasing);
  const double x = Metrics::inset + Metrics::textIndent - Metrics::plateOutset;
  const double width = std::max(0.0, (m_text->width() - Metrics::inset + Metrics::plateOutset) - x);
  for (const auto& [id, color] : m_plates) {
    for (size_t i = 0; i < m_doc.entries.size(); ++i) {
      const auto& e = m_doc.entries[i];
      if (e.part.kind != Doc::PartKind::Paragraph || e.part.id != id) continue;
      // The plate covers the paragraph's text without the name above it. Computing it lays out the
      // entry if needed, even when it is outside `area`.
      auto r = rect(e.text);
      if (r && r->height() > 0) {
        QPainterPath path;
        path.addRoundedRect(QRectF(x, r->top() - Metrics::plateRise, width, r->height() + 2 * Metrics::plateRise),
                            Metrics::plateRadius, Metrics::plateRadius);
        p.fillPath(path, color);
      }
      break;
    }
  }
  drawTimeLabels(p, area);
}

void TranscriptTextView::drawTimeLabels(QPainter& p, const QRectF& area) {
  if (m_doc.entries.empty()) return;
  auto& theme = Theme::shared();
  updatePositions();
  size_t i = size_t(std::upper_bound(m_tops.begin(), m_tops.end(), area.top()) - m_tops.begin());
  if (i > 0) --i;
  const QFont clock = theme.font(Typeface::digits11);
  QFontMetricsF m(clock);
  for (; i < m_doc.entries.size() && topOf(i) <= area.bottom(); ++i) {
    const auto& e = m_doc.entries[i];
    if (e.part.kind != Doc::PartKind::Paragraph || e.time.length < 1) continue;
    const bool hovered = m_input.canPlay && m_hovered == e.part.id;
    const bool named = e.speaker && e.speaker->length >= 1;
    std::optional<QRectF> anchor;
    // The first character gives the height of the first text line; empty text uses the caret's
    // rectangle instead.
    if (named) anchor = rect({e.text.location, e.text.length > 0 ? 1 : 0});
    else if (hovered) anchor = rect(e.time);
    else continue;
    if (!anchor) continue;
    const QString label = qstring(m_doc.string, e.time);
    const QSizeF size(m.horizontalAdvance(label), m.height());
    const QRectF l(Metrics::inset + Metrics::timeColumn - size.width(), anchor->center().y() - size.height() / 2,
                   size.width(), size.height());
    // The time of an unnamed entry is drawn by `paint`, so here it gets just the play symbol when
    // hovered.
    if (named) {
      p.setFont(clock);
      p.setPen(theme.color(hovered ? Swatch::accent : Swatch::inkTertiary));
      p.drawText(l, Qt::AlignRight | Qt::AlignVCenter, label);
    }
    if (hovered) {
      const QPixmap play = symbolPixmap("play.fill", theme.color(Swatch::accent), Metrics::playSymbolSize,
                                        p.device() ? p.device()->devicePixelRatioF() : 1);
      // The pixmap is made at the device's pixel ratio; its size in logical pixels keeps the
      // symbol in place on high-density screens.
      const QSizeF s = play.deviceIndependentSize();
      p.drawPixmap(QPointF(l.left() - s.width() - Metrics::playGap, l.center().y() - s.height() / 2), play);
    }
  }
}

// ---- Accessories ----

QWidget* TranscriptTextView::host(const std::string& hostKey) const {
  auto it = m_hosts.find(hostKey);
  // Null both for an unknown key and for a host widget that has since been destroyed, as the map
  // holds guarded pointers.
  return it == m_hosts.end() ? nullptr : it->second.data();
}

void TranscriptTextView::placeAccessories() {
  // The calls below can scroll or lay out lines and so lead back here; the nested call returns at
  // once.
  if (m_placing) return;
  m_placing = true;
  struct Wanted {
    Uuid id;
    const Accessory* accessory;
  };
  auto placeName = [](Place p) {
    switch (p) {
      case Place::BelowText: return "belowText";
      case Place::BelowSpeaker: return "belowSpeaker";
      case Place::Trailing: return "trailing";
    }
    return "";
  };
  // Keyed by id, place and key, so a host widget is reused across updates as long as these stay
  // the same. The map's key order is also the stacking order of several widgets below one text,
  // whatever their order in the input.
  std::map<std::string, Wanted> wanted;
  for (const auto& [id, list] : m_input.accessories)
    for (const auto& a : list) wanted[id.str() + "|" + placeName(a.place) + "|" + a.key] = {id, &a};
  for (auto it = m_hosts.begin(); it != m_hosts.end();) {
    if (!wanted.count(it->first)) {
      // Deleted later rather than at once, as a signal from this very widget may have led here;
      // hiding takes it off the screen meanwhile.
      if (it->second) it->second->deleteLater();
      if (it->second) it->second->hide();
      m_hostKeys.erase(it->first);
      it = m_hosts.erase(it);
    } else {
      ++it;
    }
  }
  // An anchor: the entry of the id, or its translation's right after it.
  auto anchorIndex = [&](const Uuid& id) -> std::optional<size_t> {
    for (size_t i = 0; i < m_doc.entries.size(); ++i) {
      const auto& part = m_doc.entries[i].part;
      if ((part.kind == Doc::PartKind::Paragraph || part.kind == Doc::PartKind::Note) && part.id == id) {
        // Widgets below a paragraph go under its translation when one follows it.
        if (i + 1 < m_doc.entries.size() && m_doc.entries[i + 1].part.kind == Doc::PartKind::Translation &&
            m_doc.entries[i + 1].part.id == id)
          return i + 1;
        return i;
      }
    }
    return std::nullopt;
  };
  auto firstEntry = [&](const Uuid& id) -> std::optional<size_t> {
    for (size_t i = 0; i < m_doc.entries.size(); ++i) {
      const auto& part = m_doc.entries[i].part;
      if ((part.kind == Doc::PartKind::Paragraph || part.kind == Doc::PartKind::Note) && part.id == id) return i;
    }
    return std::nullopt;
  };
  struct Placed {
    std::string key;
    Uuid id;
    size_t anchor;
    Place place;
    QSize size;
  };
  // The work is done in two rounds: first the sizes, which decide the room below each entry, then
  // the positions, which depend on that room.
  std::vector<Placed> placed;
  const double w = m_text->width();
  const int column = int(std::max(w - Metrics::accessoryMargin, Metrics::accessoryMinWidth));
  for (const auto& [key, want] : wanted) {
    auto anchor = anchorIndex(want.id);
    if (!anchor) continue;
    QPointer<QWidget>& host = m_hosts[key];
    // Also true when the widget was destroyed elsewhere, in which case it is made again.
    if (!host) {
      host = want.accessory->make ? want.accessory->make() : new QWidget();
      host->setParent(m_text);
      host->show();
    }
    if (want.accessory->update) want.accessory->update(host);
    m_hostKeys[key] = want.accessory->key;
    QSize size;
    if (want.accessory->place == Place::BelowText) {
      // The width of this place is fixed to the column, so widgets with wrapping text must be
      // asked for their height at that width.
      const int h = host->hasHeightForWidth() ? host->heightForWidth(column) : host->sizeHint().height();
      size = QSize(column, h);
    } else {
      size = host->sizeHint();
    }
    placed.push_back({key, want.id, *anchor, want.accessory->place, size});
  }
  std::map<int, double> room;
  for (const auto& r : placed)
    if (r.place == Place::BelowText) room[int(r.anchor)] += r.size.height() + Metrics::accessoryGap;
  // Positions are renewed only if the room differs, so repeated updates with the same accessories
  // leave the text where it is. Two widgets of 30 and 50 with a gap of 8 reserve 96 pixels.
  if (room != m_room) {
    m_room = std::move(room);
    m_positionsDirty = true;
  }
  std::map<size_t, double> running;
  for (const auto& r : placed) {
    QWidget* host = m_hosts[r.key];
    auto entry = firstEntry(r.id);
    if (!host || !entry) continue;
    QRectF frame;
    if (r.place == Place::BelowText) {
      auto er = entryRect(m_doc.entries[r.anchor]);
      if (!er) continue;
      frame = QRectF(Metrics::accessoryX, er->bottom() + Metrics::accessoryLead + running[r.anchor], r.size.width(),
                     r.size.height());
      // Starts the next widget below the one just placed: after a height of 30 and a gap of 8 it
      // lies 38 lower.
      running[r.anchor] += r.size.height() + Metrics::accessoryGap;
    } else if (r.place == Place::BelowSpeaker) {
      const auto& e = m_doc.entries[*entry];
      if (!e.speaker) continue;
      auto s = rect(*e.speaker);
      if (!s || s->width() <= 0) continue;
      // Despite the place's name the widget goes to the right of the speaker's name, centred on it
      // vertically.
      frame = QRectF(s->right() + Metrics::accessoryGap, s->center().y() - r.size.height() / 2.0, r.size.width(),
                     r.size.height());
    } else {
      const auto& e = m_doc.entries[*entry];
      auto er = entryRect(e);
      if (!er) continue;
      auto c = rect({e.text.location, e.text.length > 0 ? 1 : 0});
      const double h = c ? c->height() : Metrics::trailingFallbackHeight;
      // Right-aligned at the inset, and centred in a height of one text line measured from the
      // entry's top.
      frame = QRectF(w - Metrics::inset - r.size.width(), er->top() + (h - r.size.height()) / 2.0, r.size.width(),
                     r.size.height());
    }
    host->setGeometry(frame.toAlignedRect());
    host->raise();
  }
  m_placing = false;
}

// ---- Scrolling ----

void TranscriptTextView::scrollTo(const ScrollRequest& r) {
  std::optional<size_t> target;
  for (size_t i = 0; i < m_doc.entries.size(); ++i) {
    const auto& part = m_doc.entries[i].part;
    if ((part.kind == Doc::PartKind::Paragraph || part.kind == Doc::PartKind::Note) && part.id == r.id) {
      target = i;
      break;
    }
  }
  if (!target) return;
  // This lays out what comes before the target, so the goal computed below is not based on
  // estimates that would shift during the animation.
  auto rect = entryRect(m_doc.entries[*target]);
  if (!rect) return;
  const double visible = viewport()->height();
  double y = rect->center().y() - visible / 2;
  // The lower limit is applied first and zero last: with content of 300 in a viewport of 500 the
  // first step gives -200, which then becomes 0.
  y = std::min(y, contentHeight() - visible);
  if (y < 0) y = 0;
  // Stopped before either way of scrolling, or the running animation would go on moving the bar.
  if (m_scrollAnimation) m_scrollAnimation->stop();
  if (Theme::shared().reducesMotion()) {
    verticalScrollBar()->setValue(int(std::lround(y)));
    return;
  }
  if (!m_scrollAnimation) {
    m_scrollAnimation = new QVariantAnimation(this);
    m_scrollAnimation->setEasingCurve(QEasingCurve::InOutQuad);
    // Connected once, when the animation is made; later requests reuse it. Each step moves the
    // bar, and `scrollContentsBy` lays out the lines that come into view.
    connect(m_scrollAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { verticalScrollBar()->setValue(v.toInt()); });
  }
  m_scrollAnimation->setDuration(kScrollAnimationMs);
  // Starts from where the bar is now, so a request that interrupts an earlier one goes on without
  // a jump.
  m_scrollAnimation->setStartValue(verticalScrollBar()->value());
  m_scrollAnimation->setEndValue(int(std::lround(y)));
  m_scrollAnimation->start();
}

}  // namespace dorvu::ui
