// The transcript text's input: a click that plays after the double-click interval, selection,
// hover, the transcript's own links and their popovers, copy and the context menu.
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFrame>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QTextBoundaryFinder>
#include <QToolTip>
#include <QVBoxLayout>
#include <charconv>

#include "ui/transcript/transcript_text_view.h"
#include "ui/transcript/transcript_tokens.h"
#include "ui/transcript/transcript_widgets.h"
#include "ui/kit/interface_text.h"

namespace dorvu::ui {

using Doc = TranscriptDocument;

namespace {

std::string tooltip(TranscriptTextView::Link::Kind kind) {
  switch (kind) {
    case TranscriptTextView::Link::Kind::Play: return i18n("Play from here");
    case TranscriptTextView::Link::Kind::Speaker: return i18n("Name this speaker");
    case TranscriptTextView::Link::Kind::Word: return i18n("Dorvu wasn't sure of this. Click to hear it and fix it.");
  }
  return "";
}

// A whole decimal integer with an optional sign that fits 64 bits.
std::optional<int64_t> wholeNumber(std::string_view text) {
  // Only an optional sign followed by digits gets through: "-5" gives -5 and "+12" gives 12, while
  // "", "+", "+-5" and "7a" give nothing.
  if (text.empty()) return std::nullopt;
  size_t at = text[0] == '+' || text[0] == '-' ? 1 : 0;
  if (at == text.size()) return std::nullopt;
  for (size_t i = at; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  int64_t value = 0;
  // std::from_chars takes a leading minus but rejects a plus, so only the plus is cut off here.
  const std::string_view digits = text[0] == '+' ? text.substr(1) : text;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // A number too large for 64 bits passes the digit check above and is turned away here, through
  // the error code.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// Splits a path at its slashes and keeps a leading slash as a component of its own, so "/7//ab"
// gives "/", "7" and "ab". clickedOnLink counts on that extra first entry when it indexes the
// result. The views point into the caller's text, which must outlive them.
std::vector<std::string_view> pathComponents(std::string_view path) {
  std::vector<std::string_view> out;
  if (!path.empty() && path[0] == '/') out.push_back("/");
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    size_t j = i;
    while (j < path.size() && path[j] != '/') ++j;
    if (j > i) out.push_back(path.substr(i, j - i));
    i = j;
  }
  return out;
}

// Marks the widgets that transcriptTextFactory may treat as a DocumentTextView. The factory casts
// on the strength of this property alone, so no other kind of widget may carry it.
constexpr const char* kTranscriptTextProperty = "dorvuTranscriptText";

// The painted transcript is text to a screen reader as a text view's is: read-only, with its
// characters, the selection and where each character lies.
class TranscriptTextAccessible final : public QAccessibleWidget, public QAccessibleTextInterface {
 public:
  explicit TranscriptTextAccessible(DocumentTextView* w)
      : QAccessibleWidget(w, QAccessible::EditableText), m_view(w), m_owner(w->owner()) {}

  void* interface_cast(QAccessible::InterfaceType t) override {
    // With two base classes the text interface lies at its own address inside the object. The cast
    // has to come before the conversion to void*, or the caller would read the wrong base.
    if (t == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.readOnly = true;
    s.selectableText = true;
    s.multiLine = true;
    return s;
  }
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return m_owner->accessibleName();
    if (t == QAccessible::Value) return whole();
    return QAccessibleWidget::text(t);
  }

  // Offsets are UTF-16 units of the document's string, the same units TextRange uses, so they pass
  // through unconverted. With no selection, or an index other than 0, both ends are reported as 0.
  void selection(int index, int* start, int* end) const override {
    const TextRange r = m_owner->selectedRange();
    *start = *end = 0;
    if (index == 0 && r.length > 0) {
      *start = r.location;
      *end = r.end();
    }
  }
  int selectionCount() const override { return m_owner->selectedRange().length > 0 ? 1 : 0; }
  void addSelection(int start, int end) override { setSelection(0, start, end); }
  // There is one selection at most, so the index is ignored. The selection collapses to an empty
  // range at its start, which is also what cursorPosition reports.
  void removeSelection(int) override { m_owner->setSelectedRange({m_owner->selectedRange().location, 0}); }
  // Takes the ends in either order and beyond the text: with 20 characters, (25, 4) is clamped to
  // (20, 4) and becomes location 4, length 16. Equal ends just place the cursor, which
  // setCursorPosition relies on.
  void setSelection(int, int start, int end) override {
    const int n = characterCount();
    start = std::clamp(start, 0, n);
    end = std::clamp(end, 0, n);
    m_owner->setSelectedRange({std::min(start, end), std::abs(end - start)});
  }
  int cursorPosition() const override { return m_owner->selectedRange().location; }
  void setCursorPosition(int position) override { setSelection(0, position, position); }
  QString text(int start, int end) const override {
    const QString all = whole();
    start = std::clamp(start, 0, int(all.size()));
    // The end is clamped against the start already clamped, so the range never turns negative: on
    // ten characters, 8 to 3 becomes 8 to 8 and gives an empty text.
    end = std::clamp(end, start, int(all.size()));
    return all.mid(start, end - start);
  }
  int characterCount() const override { return int(m_owner->document().string.size()); }
  // The owner answers in the coordinates of the text widget, while accessibility works in screen
  // coordinates, hence the mapping. A character without a place gives an empty rectangle.
  QRect characterRect(int offset) const override {
    const auto r = m_owner->rect(TextRange{offset, 1});
    if (!r) return {};
    return QRect(m_view->mapToGlobal(r->topLeft().toPoint()), r->size().toSize());
  }
  int offsetAtPoint(const QPoint& point) const override {
    return m_view->characterAt(QPointF(m_view->mapFromGlobal(point)));
  }
  void scrollToSubstring(int, int) override {}
  QString attributes(int offset, int* start, int* end) const override {
    *start = offset;
    *end = offset;
    return {};
  }

 private:
  QString whole() const {
    const auto& string = m_owner->document().string;
    return QString::fromUtf16(string.data(), qsizetype(string.size()));
  }
  DocumentTextView* m_view;
  TranscriptTextView* m_owner;
};

QAccessibleInterface* transcriptTextFactory(const QString&, QObject* object) {
  // Qt offers objects of other kinds to this factory too. Returning null leaves them to the other
  // factories and to Qt's own defaults.
  if (!object || !object->isWidgetType() || !object->property(kTranscriptTextProperty).toBool()) return nullptr;
  return new TranscriptTextAccessible(static_cast<DocumentTextView*>(object));
}

}  // namespace

// ---- The document widget ----

int DocumentTextView::characterAt(QPointF point) const { return m_owner->indexAt(point, false).value_or(-1); }

DocumentTextView::DocumentTextView(TranscriptTextView* owner) : QWidget(owner), m_owner(owner) {
  // A function-local static is initialised once, so the factory is installed with the first view
  // and not again for each later one.
  static const bool installed = (QAccessible::installFactory(transcriptTextFactory), true);
  (void)installed;
  setProperty(kTranscriptTextProperty, true);
  // Without tracking, move events arrive only while a button is held, and neither the hover nor
  // the link cursor would follow the pointer.
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  m_pendingPlay.setSingleShot(true);
  connect(&m_pendingPlay, &QTimer::timeout, this, [this] {
    // The interval gives time for the widget to be hidden or for a selection to appear, for
    // instance through Select All in a screen reader, so both are checked again when the timer
    // fires.
    if (!isVisible() || !window() || m_owner->selectedRange().length > 0) return;
    m_owner->clicked(m_pendingPoint);
  });
}

void DocumentTextView::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  m_owner->paint(p, event->rect());
}

void DocumentTextView::mousePressEvent(QMouseEvent* event) {
  m_linkClicked = false;
  // A press of any button calls off the play still waiting from an earlier click, before the
  // button is even looked at.
  m_pendingPlay.stop();
  setFocus(Qt::MouseFocusReason);
  if (event->button() != Qt::LeftButton) return;
  const QPointF at = event->position();
  if (auto link = m_owner->linkAt(at)) {
    // Set before the link is looked at, so that even an unhandled link plays nothing later.
    m_linkClicked = true;
    m_owner->clickedOnLink(link->url(), link->range.location);
    return;
  }
  auto index = m_owner->indexAt(at, true);
  if (!index) return;
  // Shift keeps the anchor and moves only the caret, which extends the selection. A plain press
  // puts both on one spot; the selection is then empty, and that is what lets the release count as
  // a click.
  if (event->modifiers() & Qt::ShiftModifier) {
    m_owner->m_caret = *index;
  } else {
    m_owner->m_anchor = m_owner->m_caret = *index;
  }
  // Set only once the press has found a place in the text. The release does nothing without it, so
  // a press that found none starts no play.
  m_selecting = true;
  update();
}

void DocumentTextView::mouseMoveEvent(QMouseEvent* event) {
  const QPointF at = event->position();
  // While a selection is dragged, the pointer moves the caret only; the cursor shape and the
  // hovered entry stay as they were until the button is let go.
  if (m_selecting && (event->buttons() & Qt::LeftButton)) {
    if (auto index = m_owner->indexAt(at, true)) {
      m_owner->m_caret = *index;
      update();
    }
    return;
  }
  setCursor(m_owner->linkAt(at) ? Qt::PointingHandCursor : Qt::IBeamCursor);
  m_owner->hover(at);
}

void DocumentTextView::mouseReleaseEvent(QMouseEvent* event) {
  const bool wasSelecting = m_selecting;
  m_selecting = false;
  if (event->button() != Qt::LeftButton || m_linkClicked || !wasSelecting) return;
  if (m_clicks > 0) {
    m_clicks = 0;  // the end of a double click
    return;
  }
  // A drag that selected something is no click. Otherwise the point is kept and play waits one
  // double-click interval, so that a second click can still stop the timer and select a word
  // instead.
  if (m_owner->selectedRange().length > 0) return;
  m_pendingPoint = event->position();
  m_pendingPlay.start(QApplication::doubleClickInterval());
}

void DocumentTextView::mouseDoubleClickEvent(QMouseEvent* event) {
  m_pendingPlay.stop();
  m_linkClicked = false;
  if (event->button() != Qt::LeftButton) return;
  m_clicks = 1;
  m_selecting = true;
  const QPointF at = event->position();
  if (m_owner->linkAt(at)) {
    m_linkClicked = true;
    return;
  }
  auto index = m_owner->indexAt(at, true);
  if (!index) return;
  // The word under the pointer.
  const auto& s = m_owner->m_doc.string;
  auto entry = Doc::entryIndex(*index, m_owner->m_doc.entries);
  if (!entry) return;
  const auto& e = m_owner->m_doc.entries[*entry];
  // The place just after the last character still counts as the entry's text. Anywhere else in the
  // entry, the word is looked for in the whole line.
  const TextRange scope = e.text.contains(*index) || *index == e.text.end() ? e.text : e.line;
  const QString text(reinterpret_cast<const QChar*>(s.data() + scope.location), scope.length);
  QTextBoundaryFinder words(QTextBoundaryFinder::Word, text);
  const int local = std::clamp(*index - scope.location, 0, int(text.size()));
  words.setPosition(local);
  // At the start of a word the position itself is used, since stepping back would land on the item
  // before it. In "go home" with local 5, the step back gives 3 and the next boundary is 7; with
  // the scope at 100, anchor and caret become 103 and 107. The finder returns -1 when no boundary
  // is left, hence the max with 0 and the check on the end below.
  int from = words.isAtBoundary() && (words.boundaryReasons() & QTextBoundaryFinder::StartOfItem)
                 ? local
                 : std::max(0, int(words.toPreviousBoundary()));
  words.setPosition(from);
  int to = int(words.toNextBoundary());
  if (to < 0) to = int(text.size());
  m_owner->m_anchor = scope.location + from;
  m_owner->m_caret = scope.location + to;
  update();
}

void DocumentTextView::copySelection() { m_owner->copyPlain(); }

void DocumentTextView::selectEverything() { m_owner->setSelectedRange({0, int(m_owner->m_doc.string.size())}); }

void DocumentTextView::keyPressEvent(QKeyEvent* event) {
  // Any key calls off a waiting play, including keys that are not handled here.
  m_pendingPlay.stop();
  if (event->matches(QKeySequence::Copy)) {
    copySelection();
    return;
  }
  if (event->matches(QKeySequence::SelectAll)) {
    selectEverything();
    return;
  }
  // The arrows and the paging keys scroll the owner's view; they leave the caret and the selection
  // alone.
  auto* bar = m_owner->verticalScrollBar();
  switch (event->key()) {
    case Qt::Key_Down: bar->triggerAction(QAbstractSlider::SliderSingleStepAdd); return;
    case Qt::Key_Up: bar->triggerAction(QAbstractSlider::SliderSingleStepSub); return;
    case Qt::Key_PageDown: bar->triggerAction(QAbstractSlider::SliderPageStepAdd); return;
    case Qt::Key_PageUp: bar->triggerAction(QAbstractSlider::SliderPageStepSub); return;
    case Qt::Key_Home: bar->triggerAction(QAbstractSlider::SliderToMinimum); return;
    case Qt::Key_End: bar->triggerAction(QAbstractSlider::SliderToMaximum); return;
    default: break;
  }
  QWidget::keyPressEvent(event);
}

void DocumentTextView::contextMenuEvent(QContextMenuEvent* event) {
  m_pendingPlay.stop();
  QMenu* menu = m_owner->menu(event->pos());
  // popup() returns at once, so no code here is left to delete the menu; it frees itself on
  // closing.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

void DocumentTextView::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  // No move event arrives once the pointer is outside, so the hovered entry has to be cleared here
  // or it would stay marked.
  m_owner->hover(std::nullopt);
}

bool DocumentTextView::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    // One widget paints all the links, so the tooltip is chosen by position at each request. Away
    // from a link, a tooltip still showing is hidden.
    if (auto link = m_owner->linkAt(help->pos())) {
      QToolTip::showText(help->globalPos(), QString::fromStdString(tooltip(link->kind)), this);
    } else {
      QToolTip::hideText();
      event->ignore();
    }
    return true;
  }
  return QWidget::event(event);
}

// ---- The view's side of input ----

bool TranscriptTextView::hasPendingPlay() const { return m_text->pendingPlay().isActive(); }

void TranscriptTextView::cancelPendingPlay() {
  if (m_text) m_text->pendingPlay().stop();
}

// Reached when the play timer fires. Only paragraphs play from a click on their text; notes play
// through links or the menu, which call play directly and so do not report played.
void TranscriptTextView::clicked(QPointF point) {
  if (!m_input.canPlay) return;
  auto i = entryIndex(point);
  if (!i) return;
  const auto& e = m_doc.entries[*i];
  if (e.part.kind != Doc::PartKind::Paragraph) return;
  play(e.part.id);
  if (m_input.actions.played) m_input.actions.played();
}

// The id is looked up among the paragraphs first and then the notes, and playback starts at the
// time found there. An id in neither list does nothing.
void TranscriptTextView::play(const Uuid& id) {
  if (!m_input.actions.play) return;
  for (const auto& p : m_input.transcript->paragraphs)
    if (p.id == id) return m_input.actions.play(p.start);
  for (const auto& n : m_input.transcript->notes)
    if (n.id == id) return m_input.actions.play(n.time);
}

void TranscriptTextView::hover(std::optional<QPointF> point) {
  std::optional<Uuid> id;
  if (point)
    if (auto i = entryIndex(*point)) id = m_doc.entries[*i].part.id;
  // Moves within one entry end here, so the repaint and the callback happen only when the entry
  // changes. A point over no entry and a pointer that has left both give an empty id.
  if (id == m_hovered) return;
  m_hovered = id;
  m_text->update();
  if (m_input.actions.hover) m_input.actions.hover(id);
}

bool TranscriptTextView::clickedOnLink(const std::string& url, int characterIndex) {
  constexpr std::string_view scheme = "dorvu-doc://";
  if (url.rfind(scheme, 0) != 0) return false;
  const std::string_view rest = std::string_view(url).substr(scheme.size());
  const size_t slash = rest.find('/');
  const std::string_view host = rest.substr(0, slash);
  const std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  const auto components = pathComponents(path);
  if (components.empty()) return false;
  auto id = Uuid::parse(std::string(components.back()));
  if (!id) return false;
  if (host == "play") {
    play(*id);  // the guide counts a click on the text, not on its time
    return true;
  }
  if (host == "speaker") {
    showSpeakerPopover(*id);
    return true;
  }
  if (host == "word") {
    if (components.size() <= 2) return false;
    auto index = wholeNumber(components[1]);
    if (!index) return false;
    showWordPopover(*id, *index, characterIndex);
    return true;
  }
  return false;
}

void TranscriptTextView::showPopover(QWidget* content, const QRectF& anchor) {
  // One popover is open at a time. The old one is closed even when there is no new content to
  // show.
  if (m_popover) m_popover->close();
  if (!content) return;
  // Below the anchor (the text view's y grows downwards).
  const QPoint topLeft = m_text->mapToGlobal(anchor.topLeft().toPoint());
  m_popover = ui::showPopover(this, content, QRect(topLeft, anchor.size().toSize()));
}

void TranscriptTextView::showSpeakerPopover(const Uuid& paragraph) {
  for (const auto& e : m_doc.entries) {
    if (e.part.kind != Doc::PartKind::Paragraph || e.part.id != paragraph) continue;
    if (!e.speaker) return;
    auto anchor = rect(*e.speaker);
    if (!anchor || !m_input.actions.speakerPopover) return;
    if (m_popover) m_popover->close();
    // The content keeps the close callback and may call it after the view is gone, so it holds a
    // QPointer and not a bare this. It closes whichever popover is open at the time of the call.
    QPointer<TranscriptTextView> self(this);
    auto close = [self] {
      if (self && self->m_popover) self->m_popover->close();
    };
    showPopover(m_input.actions.speakerPopover(paragraph, close), *anchor);
    return;
  }
}

void TranscriptTextView::showWordPopover(const Uuid& paragraph, int64_t word, int characterIndex) {
  if (!m_input.actions.word) return;
  if (m_popover) m_popover->close();
  QPointer<TranscriptTextView> self(this);
  auto close = [self] {
    if (self && self->m_popover) self->m_popover->close();
  };
  QWidget* content = m_input.actions.word(paragraph, word, close);
  // At the end of the text there is no character to cover, so the range is empty: in a string of
  // 40, index 40 gives {40, 0}. If no rectangle is found the popover is still shown, anchored to
  // an empty one.
  auto anchor = rect({characterIndex, characterIndex < int(m_doc.string.size()) ? 1 : 0});
  showPopover(content, anchor.value_or(QRectF()));
}

// ---- Copy and the menu ----

void TranscriptTextView::copyPlain() {
  const std::string text = Doc::plainText(m_doc.string, m_doc.entries, selectedRange(), true);
  // With nothing to copy, the clipboard keeps what it held.
  if (text.empty()) return;
  QApplication::clipboard()->setText(QString::fromStdString(text));
}

void TranscriptTextView::copyWithTimes() {
  const std::string text = Doc::timedText(m_doc.string, m_doc.entries, *m_input.transcript, selectedRange());
  if (text.empty()) return;
  QApplication::clipboard()->setText(QString::fromStdString(text));
}

QMenu* TranscriptTextView::menu(QPointF point) {
  // The entry under the pointer is remembered for the actions, which run later, when the pointer
  // has moved on to the menu.
  m_menuEntry = entryIndex(point);
  const bool selection = selectedRange().length > 0;
  auto* menu = new QMenu(m_text);
  auto item = [menu](const QString& title, bool enabled, std::function<void()> action) {
    QAction* a = menu->addAction(title);
    a->setEnabled(enabled);
    QObject::connect(a, &QAction::triggered, menu, [action] { action(); });
    return a;
  };
  item(qi18nc("Menu item", "Copy"), selection, [this] { copyPlain(); });
  item(qi18nc("Menu item", "Copy with Times and Speakers"), selection, [this] { copyWithTimes(); });
  if (m_input.actions.translate)
    item(qi18nc("Menu item", "Translate Selection"), selection, [this] { translateFromMenu(); });
  menu->addSeparator();
  item(qi18nc("Menu item", "Play from Here"), m_menuEntry.has_value() && m_input.canPlay, [this] { playFromMenu(); });
  if (m_input.canEdit) {
    // Notes can be played from the menu but not edited, so the item is disabled over them as well
    // as over empty space.
    const bool editable = m_menuEntry && m_doc.entries[*m_menuEntry].part.kind != Doc::PartKind::Note;
    item(qi18nc("Menu item", "Edit Paragraph"), editable, [this] { editFromMenu(); });
  }
  menu->addSeparator();
  item(qi18nc("Menu item", "Select All"), true, [this] { setSelectedRange({0, int(m_doc.string.size())}); });
  return menu;
}

void TranscriptTextView::playFromMenu() {
  // The menu does not block, so the document may have become shorter while it was open; the
  // remembered index is checked again before use.
  if (!m_menuEntry || *m_menuEntry >= m_doc.entries.size()) return;
  play(m_doc.entries[*m_menuEntry].part.id);
}

void TranscriptTextView::editFromMenu() {
  if (!m_menuEntry || *m_menuEntry >= m_doc.entries.size()) return;
  const auto& part = m_doc.entries[*m_menuEntry].part;
  if (part.kind == Doc::PartKind::Note || !m_input.actions.edit) return;
  m_input.actions.edit(part.id);
}

void TranscriptTextView::translateFromMenu() {
  if (!m_input.actions.translate) return;
  const TextRange selection = selectedRange();
  const std::string text = Doc::plainText(m_doc.string, m_doc.entries, selection, false);
  if (text.empty()) return;
  // The popover hangs on the first character of the selection, not on its whole extent: 12
  // characters at 30 give the range {30, 1}.
  auto anchor = rect({selection.location, std::min(selection.length, 1)});
  showPopover(m_input.actions.translate(text), anchor.value_or(QRectF()));
}

}  // namespace dorvu::ui
