/*
 * Builds the notes screen from a model as a tree of widgets: a header with a fold button, then one
 * row for each line of the notes, then a closing line of actions. TranscriptNotesView throws that
 * tree away and builds it again on folding, unfolding or a click on a done mark, so widget
 * pointers last only until the next rebuild. Rows report hover and focus through callbacks, and
 * the view decides from them and from the open quote which clock chips show. A chip click opens a
 * NotesQuote, whose Play button seeks through the host's callback. AutoNotesLine is a separate
 * card that passes its button clicks straight to its caller.
 */
#include "ui/notes/notes_view.h"

#include <QDesktopServices>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidgetItem>
#include <algorithm>
#include <sstream>

#include "meeting/notes_layout.h"
#include "ui/kit/components.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets.h"
#include "ui/notes/notes_widgets.h"
#include "ui/stats/stats_card.h"
#include "ui/kit/interface_text.h"

namespace dorvu::ui {

using namespace notes;

namespace {

std::string chipKey(int line, double seconds) {
  std::ostringstream s;
  s << line << ":" << seconds;
  std::string out = s.str();
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

// A box layout asks a child for its height at the whole width it has, even where the child's
// maximum width keeps it narrower; wrapped lines then get the height of fewer lines than they
// wrap into and are cut off at the bottom. This item asks at the width the child really gets.
class CappedWidthItem final : public QWidgetItem {
 public:
  using QWidgetItem::QWidgetItem;
  // With a maximum of 680 and an offered width of 900 the height is asked for at 680; at 500 the
  // offered width is used as it is.
  int heightForWidth(int width) const override {
    return QWidgetItem::heightForWidth(std::min(width, widget()->maximumWidth()));
  }
};

// The point's bullet, painted rather than a label of its own: a screen reader reads the point's
// words, not a "•" before each of them.
class NotesBullet final : public QWidget {
 public:
  using QWidget::QWidget;
  // Measured in the font that paintEvent draws with. The two have to stay the same, or the glyph
  // no longer fits the space the row gives it.
  QSize sizeHint() const override {
    const QFontMetrics metrics(Theme::shared().font(Typeface::notes14));
    return {metrics.horizontalAdvance(kBullet), metrics.height()};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setFont(Theme::shared().font(Typeface::notes14));
    p.setPen(Theme::shared().color(Swatch::inkTertiary));
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignTop, kBullet);
  }

 private:
  static inline const QString kBullet = QStringLiteral("•");
};

}  // namespace

// One point of the notes: its mark, its text and its clock chips, which show while the pointer
// is over the row or while one of them has its quote open.
class NotesPointRow final : public QWidget {
 public:
  // The parts are added from left to right: mark or bullet, text, chips. Only the text has a
  // stretch factor, so it takes the spare width and wraps, while the others stay at the top beside
  // its first line.
  NotesPointRow(const NotesRow& row, QWidget* parent) : QWidget(parent), m_row(row) {
    auto& theme = Theme::shared();
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    if (row.tick) {
      auto* mark = symbolButton(row.done ? "checkmark.square.fill" : "square",
                                row.done ? Swatch::highlight : Swatch::inkSecondary, 14, this);
      mark->setToolTip(qs(row.markHelp));
      mark->setAccessibleName(qs(row.markAccessibility));
      m_mark = mark;
      line->addWidget(mark, 0, Qt::AlignTop);
    } else {
      line->addWidget(new NotesBullet(this), 0, Qt::AlignTop);
    }
    m_text = new QLabel(richText(row.spans, Typeface::notes14, row.done), this);
    m_text->setTextFormat(Qt::RichText);
    m_text->setWordWrap(true);
    m_text->setFont(theme.font(Typeface::notes14));
    // Without the links flag linkActivated would not fire on a click; the selection flag lets the
    // reader copy words from the row.
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
    line->addWidget(m_text, 1);
    line->addSpacing(8);
    m_chips = new QWidget(this);
    auto* chips = new QHBoxLayout(m_chips);
    chips->setContentsMargins(0, 0, 0, 0);
    chips->setSpacing(6);
    for (const auto& time : row.chips) {
      auto* chip = new QToolButton(m_chips);
      chip->setText(qs(time.label));
      chip->setAutoRaise(true);
      chip->setCursor(Qt::PointingHandCursor);
      chip->setFont(theme.font(Typeface::digits11));
      // TRANSLATORS: %1 is a moment of the meeting ("12:30").
      chip->setToolTip(qi18n("Show what was said at %1", time.label));
      chip->setAccessibleName(chip->toolTip());
      // The row watches its chips' events, since focus arriving at a chip is not reported to the
      // row itself.
      chip->installEventFilter(this);
      m_chipButtons.push_back(chip);
      chips->addWidget(chip);
    }
    // Opacity rather than hide(): a transparent chip keeps its place in the layout, so the text
    // does not wrap anew when the pointer enters, and it can still be reached with the Tab key.
    // The widget owns the effect once it is set.
    m_opacity = new QGraphicsOpacityEffect(m_chips);
    m_chips->setGraphicsEffect(m_opacity);
    line->addWidget(m_chips, 0, Qt::AlignTop);
    // Has to follow the creation of the effect, which setChipsShown uses without a check.
    setChipsShown(false);
    paintChips(std::nullopt);
  }

  QAbstractButton* mark() const { return m_mark; }
  QLabel* label() const { return m_text; }
  const std::vector<QToolButton*>& chips() const { return m_chipButtons; }
  // Under the pointer, or one of its chips reached with the keyboard: the chips show.
  bool wantsChips() const { return m_hovered || m_chipFocused; }
  void setChipsShown(bool shown) { m_opacity->setOpacity(shown ? 1.0 : 0.0); }
  bool chipsShown() const { return m_opacity->opacity() > 0.5; }
  // The chip whose quote is open takes the accent colour.
  void paintChips(std::optional<size_t> quoted) {
    // An empty optional equals no index, so paintChips(std::nullopt) puts every chip of the row
    // back to the quiet colour.
    for (size_t i = 0; i < m_chipButtons.size(); ++i)
      setTextColor(m_chipButtons[i], quoted == i ? Swatch::highlight : Swatch::inkTertiary);
  }
  // The pointer entered or left the row, or a chip took or lost the focus: show or hide the chips.
  std::function<void(bool)> onHover;

 protected:
  // A chip that takes the focus while hidden would leave the keyboard on an unseen button.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
      // The flag is set before the callback runs, because the callback ignores its argument and
      // asks wantsChips() instead. When focus moves from one chip to the next in a row, the out
      // event clears the flag and the in event sets it again.
      m_chipFocused = event->type() == QEvent::FocusIn;
      if (onHover) onHover(m_hovered);
    }
    return QWidget::eventFilter(watched, event);
  }
  void enterEvent(QEnterEvent*) override {
    m_hovered = true;
    if (onHover) onHover(true);
  }
  void leaveEvent(QEvent*) override {
    m_hovered = false;
    if (onHover) onHover(false);
  }

 private:
  NotesRow m_row;
  QAbstractButton* m_mark = nullptr;
  QLabel* m_text = nullptr;
  QWidget* m_chips = nullptr;
  QGraphicsOpacityEffect* m_opacity = nullptr;
  // In the order of the row's times, one button for each, so an index into one is an index into
  // the other. The buttons belong to m_chips.
  std::vector<QToolButton*> m_chipButtons;
  bool m_hovered = false;
  bool m_chipFocused = false;
};

// An absent speaker leaves the name out of the head line, and an empty quote still gives a popup
// with its time and Play button. The callback is copied into the connection, so it lives as long
// as the button does.
NotesQuote::NotesQuote(const std::string& key, std::optional<std::string> speaker, const std::string& label,
                       const std::string& quote, std::function<void()> onPlay, QWidget* parent)
    : ReachablePopup(parent), m_key(key) {
  setAccessibleName(QString::fromStdString(label));
  // 360 for the content and 16 for the margin on each side, which makes 392. With the width fixed,
  // only the height follows the length of the quote.
  setFixedWidth(360 + 32);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(8);
  auto* head = new QHBoxLayout;
  head->setSpacing(8);
  if (speaker) head->addWidget(text(*speaker, Swatch::ink, Typeface::medium13, this, false));
  head->addWidget(text(label, Swatch::inkTertiary, Typeface::digits11, this, false));
  head->addStretch(1);
  head->addSpacing(16);
  auto* play = compactButton(i18nc("Button: play the moment quoted", "▶ Play"), this);
  m_play = play;
  QObject::connect(play, &QAbstractButton::clicked, this, [onPlay] {
    if (onPlay) onPlay();
  });
  head->addWidget(play);
  column->addLayout(head);
  auto* said = text(quote, Swatch::ink, Typeface::notes14, this);
  said->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(said);
}

// Runs for every way the quote can disappear, whether through Play, the view or the popup's own
// closing. An owner that hides the quote itself and does not want the callback has to clear
// onClosed first.
void NotesQuote::hideEvent(QHideEvent* event) {
  ReachablePopup::hideEvent(event);
  if (onClosed) onClosed();
}

// Play is the quote's default button; a plain button takes only Space, so Return and Enter,
// which reach the quote from whatever inside it has the focus, press it here.
void NotesQuote::keyPressEvent(QKeyEvent* event) {
  // When Play is disabled the key goes on to the base class instead of being swallowed.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && m_play && m_play->isEnabled()) {
    m_play->click();
    return;
  }
  ReachablePopup::keyPressEvent(event);
}

void NotesQuote::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(Theme::shared().color(Swatch::hairline), 1));
  p.setBrush(Theme::shared().color(Swatch::raised));
  // A pen one unit wide is centred on its path, so the path is moved in by half a unit. Over the
  // width of 392 it runs from 0.5 to 391.5 and the stroke stays wholly inside the widget.
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), Radius::button, Radius::button);
}

TranscriptNotesView::TranscriptNotesView(TranscriptNotesInputs inputs, Actions actions, QWidget* parent)
    : QWidget(parent), m_inputs(std::move(inputs)), m_actions(std::move(actions)) {
  rebuild();
}

void TranscriptNotesView::setExpanded(bool expanded) {
  m_expanded = expanded;
  rebuild();
}

// Gives nullptr for a line that is no point, for a point without a tick, and for any line while
// the notes are folded. A pointer obtained here must not be kept across a rebuild.
QAbstractButton* TranscriptNotesView::markButton(int line) const {
  auto it = m_points.find(line);
  return it == m_points.end() ? nullptr : it->second->mark();
}

// An index outside the row's chips gives nullptr; the negative case is tested before the cast to
// an unsigned type.
QAbstractButton* TranscriptNotesView::chipButton(int line, int index) const {
  auto it = m_points.find(line);
  if (it == m_points.end() || index < 0 || size_t(index) >= it->second->chips().size()) return nullptr;
  return it->second->chips()[size_t(index)];
}

// Unlike the two lookups above, this one knows headings and paragraphs as well as points.
QLabel* TranscriptNotesView::rowLabel(int line) const {
  auto it = m_labels.find(line);
  return it == m_labels.end() ? nullptr : it->second;
}

// A seek link ends here even when the host set no onSeek: it is then dropped and not handed to the
// desktop, which would get a link meant only for this view.
void TranscriptNotesView::openLink(const QString& url) {
  if (auto seconds = meeting::NotesLayout::seekSeconds(url.toStdString())) {
    if (m_actions.onSeek) m_actions.onSeek(*seconds);
    return;
  }
  if (m_actions.openOtherLink) m_actions.openOtherLink(url.toStdString());
  else QDesktopServices::openUrl(QUrl(url));
}

void TranscriptNotesView::buildHeader(QVBoxLayout* column) {
  auto& theme = Theme::shared();
  auto* header = new QHBoxLayout;
  header->setSpacing(8);
  const std::string chevron = m_expanded ? "chevron.down" : "chevron.right";
  auto* fold = inkedFoldButton(chevron, Swatch::ink, 13, this);
  fold->setCursor(Qt::PointingHandCursor);
  fold->setFont(theme.font(Typeface::medium13));
  drawKeyboardFocusOver(fold, Radius::chip);
  fold->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
  // With only the icon showing, the button has no text for a screen reader to speak, so it gets a
  // name that follows the fold state.
  if (m_inputs.actionsInHeader) {
    fold->setToolButtonStyle(Qt::ToolButtonIconOnly);
    fold->setAccessibleName(m_expanded ? qi18n("Fold the notes") : qi18n("Show the notes"));
  } else {
    fold->setText(qi18nc("Title of a meeting's notes", "Notes"));
    fold->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  }
  // The click leads to a rebuild that discards this very button, which is why old widgets are
  // removed with deleteLater and not deleted at once.
  QObject::connect(fold, &QToolButton::clicked, this, [this] { setExpanded(!m_expanded); });
  m_fold = fold;
  header->addWidget(fold);
  header->addWidget(text(m_model.factsLine, Swatch::inkTertiary, Typeface::digits11, this, false));
  header->addStretch(1);
  // The old button is already on its way out; the pointer is cleared so that the accessor returns
  // nullptr when this build adds none. The same holds for m_copy, m_remind and m_lines.
  m_followUp = nullptr;
  if (m_model.showsDrafting) {
    auto* spinner = new ProcessingSpinner(this);
    spinner->setFixedSize(12, 12);
    header->addWidget(spinner);
    header->addWidget(text(i18n("Drafting email…"), Swatch::inkSecondary, Typeface::regular13, this, false));
  } else if (m_model.followUpButton) {
    auto* b = textButton(*m_model.followUpButton, Swatch::ink, Typeface::medium13, this);
    b->setToolTip(qs(m_model.followUpHelp));
    QObject::connect(b, &QPushButton::clicked, this, [this] {
      if (m_actions.onFollowUp) m_actions.onFollowUp();
    });
    m_followUp = b;
    header->addWidget(b);
  }
  m_copy = nullptr;
  if (m_model.showsCopy) {
    auto* b = textButton(i18n("Copy Notes"), Swatch::ink, Typeface::medium13, this);
    QObject::connect(b, &QPushButton::clicked, this, [this] {
      if (m_actions.onCopy) m_actions.onCopy();
    });
    m_copy = b;
    header->addWidget(b);
  }
  column->addLayout(header);
}

void TranscriptNotesView::rebuild() {
  // A copy is adjusted, not m_inputs: what the host offers is narrowed to what it also gave a
  // callback for. If canRemindMine is true but onRemindMine is empty, the model shows no reminder
  // button.
  TranscriptNotesInputs in = m_inputs;
  in.hasFollowUpAction = bool(m_actions.onFollowUp);
  in.canRemindMine = in.canRemindMine && bool(m_actions.onRemindMine);
  m_model = TranscriptNotesModel::make(in);
  if (m_quote) {
    // The handler goes first, so that hiding or destroying the old quote cannot run it in the
    // middle of the rebuild.
    m_quote->onClosed = nullptr;
    m_quote->deleteLater();
    m_quote = nullptr;
  }
  m_quoted.reset();
  // Emptied before the old widgets are hidden. Hiding a row can make a chip lose the focus and
  // call onHover, which then finds no entry and stops.
  m_points.clear();
  m_labels.clear();
  // A mark's click rebuilds the view: the old widgets go once their events are done.
  for (auto* w : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    w->hide();
    // Taken out of the view at once, although deletion waits for the event loop; otherwise the old
    // widgets would still be children of the view beside the new ones. Their own children go with
    // them.
    w->setParent(nullptr);
    w->deleteLater();
  }
  // A widget accepts a new layout only when it has none, so the old one is deleted here. On the
  // first build this deletes a null pointer, which does nothing.
  delete layout();

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 4, 0, 4);
  column->setSpacing(8);
  buildHeader(column);
  m_remind = nullptr;
  m_lines = nullptr;
  // Folded, the view is its header alone: both maps stay empty and linesArea() gives nullptr.
  if (!m_expanded) return;

  m_lines = new QWidget(this);
  m_lines->setMaximumWidth(kMaxWidth);
  auto* lines = new QVBoxLayout(m_lines);
  lines->setContentsMargins(0, 0, 0, 0);
  lines->setSpacing(6);
  for (const auto& row : m_model.rows) {
    if (row.kind == NotesRow::Kind::Point) {
      auto* point = new NotesPointRow(row, m_lines);
      m_points[row.line] = point;
      m_labels[row.line] = point->label();
      QObject::connect(point->label(), &QLabel::linkActivated, this, [this](const QString& url) { openLink(url); });
      if (auto* mark = point->mark()) {
        // Key and state are copied, since the rebuild replaces the model the row came from. The
        // host gets the state from before the click: true means that the line was done and is now
        // to be opened again.
        const auto key = row.tick->key;
        const bool done = row.done;
        QObject::connect(mark, &QAbstractButton::clicked, this, [this, key, done] {
          if (m_actions.setDone) m_actions.setDone(key, done);
          rebuild();
        });
      }
      const int line = row.line;
      point->onHover = [this, line](bool) {
        auto it = m_points.find(line);
        if (it == m_points.end()) return;
        const bool quotedHere = m_quoted && m_quoted->starts_with(std::to_string(line) + ":");
        it->second->setChipsShown(it->second->wantsChips() || quotedHere);
      };
      for (size_t i = 0; i < row.chips.size(); ++i) {
        auto* chip = point->chips()[i];
        const auto time = row.chips[i];
        QObject::connect(chip, &QToolButton::clicked, this,
                         [this, line, time, chip] { toggleQuote(line, time, chip); });
      }
      lines->addWidget(point);
      continue;
    }
    const bool heading = row.kind == NotesRow::Kind::Heading;
    // A heading is one for a screen reader too: its role says so, and its name is its text.
    QLabel* label =
        heading ? new HeadingLabel(QString(), Swatch::ink, Typeface::notesHeading14, m_lines) : new QLabel(m_lines);
    label->setWordWrap(true);
    if (heading) {
      // Plain text shows characters such as "<" in a heading as they are, instead of reading them
      // as markup.
      label->setTextFormat(Qt::PlainText);
      label->setText(qs(row.spans.empty() ? std::string() : row.spans[0].text));
      lines->addSpacing(8);
    } else {
      label->setTextFormat(Qt::RichText);
      label->setText(richText(row.spans, Typeface::notes14));
      label->setFont(Theme::shared().font(Typeface::notes14));
      label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
      QObject::connect(label, &QLabel::linkActivated, this, [this](const QString& url) { openLink(url); });
    }
    m_labels[row.line] = label;
    lines->addWidget(label);
  }
  // The item is added by hand, as addWidget would make an ordinary one. The layout owns the item,
  // while m_lines remains a child of the view.
  column->addItem(new CappedWidthItem(m_lines));

  if (m_model.flaggedLine) {
    column->addSpacing(4);
    column->addWidget(text(*m_model.flaggedLine, Swatch::clay, Typeface::regular13, this));
  }
  column->addSpacing(4);
  // In this mode the tasks line is the last thing shown, and neither the reminder nor the share
  // button is built.
  if (m_inputs.actionsInHeader) {
    if (m_model.tasksLine) column->addWidget(text(*m_model.tasksLine, Swatch::inkTertiary, Typeface::digits11, this));
    return;
  }
  auto* bottom = new QHBoxLayout;
  bottom->setSpacing(16);
  if (m_model.showsRemindMine) {
    auto* b = textButton(i18n("Add My Tasks to Reminders"), Swatch::ink, Typeface::medium13, this);
    b->setToolTip(qi18n("Your own action items, each with its date when the notes give one"));
    QObject::connect(b, &QPushButton::clicked, this, [this] {
      if (m_actions.onRemindMine) m_actions.onRemindMine();
    });
    m_remind = b;
    bottom->addWidget(b);
  }
  if (m_actions.onShare) {
    auto* share = textButton(i18nc("Button: share the notes", "⇪ Share"), Swatch::ink, Typeface::medium13, this);
    const std::string shareText = m_model.shareText;
    // The callback is not tested here as it is in the other buttons: this button exists only when
    // onShare is set, and m_actions does not change after construction.
    QObject::connect(share, &QPushButton::clicked, this, [this, shareText] { m_actions.onShare(shareText); });
    bottom->addWidget(share);
  }
  if (m_model.tasksLine)
    bottom->addWidget(text(*m_model.tasksLine, Swatch::inkTertiary, Typeface::digits11, this, false));
  bottom->addStretch(1);
  column->addLayout(bottom);
}

// At most one quote is open. A click on the chip whose quote is open closes it; a click on another
// chip closes the old quote and opens the new one.
void TranscriptNotesView::toggleQuote(int line, const meeting::NotesLayout::Time& time, QAbstractButton* chip) {
  const std::string key = chipKey(line, time.seconds);
  // Decided before m_quoted is reset below. With no quote open the comparison is false, so the
  // click opens one.
  const bool closing = m_quoted == key;
  if (m_quote) {
    m_quote->onClosed = nullptr;
    m_quote->hide();
    m_quote->deleteLater();
    m_quote = nullptr;
  }
  const auto previous = m_quoted;
  m_quoted.reset();
  // Every row is put back, not just the one that was quoted; rows under the pointer or with a
  // focused chip keep their chips.
  for (auto& [l, point] : m_points) {
    point->paintChips(std::nullopt);
    point->setChipsShown(point->wantsChips());
  }
  if (closing) return;
  m_quoted = key;
  auto& point = m_points.at(line);
  // The chip is found by its pointer and not by its time, so two chips with equal times in one row
  // are still told apart.
  for (size_t i = 0; i < point->chips().size(); ++i)
    if (point->chips()[i] == chip) point->paintChips(i);
  point->setChipsShown(true);
  // Without paragraphs there is no match, and the quote opens with empty text and no speaker.
  const auto paragraph = TranscriptNotesModel::paragraphAt(time.seconds, m_inputs.paragraphs);
  std::optional<std::string> speaker;
  if (paragraph && m_actions.speakerLabel) speaker = m_actions.speakerLabel(*paragraph);
  const double seconds = time.seconds;
  m_quote = new NotesQuote(
      key, speaker, time.label, paragraph ? paragraph->text : std::string(),
      [this, seconds] {
        if (m_actions.onSeek) m_actions.onSeek(seconds);
        // Checked after the seek, because the host's callback may have led to a rebuild that set
        // m_quote to nullptr. Hiding runs onClosed, which puts the chips back.
        if (m_quote) m_quote->hide();
      },
      this);
  m_quote->onClosed = [this, key] {
    // Only the quote that still counts as open may clear the state. m_quote itself is left alone:
    // a closed quote stays there, hidden, until the next chip click or rebuild deletes it.
    if (m_quoted != key) return;
    m_quoted.reset();
    for (auto& [l, p] : m_points) {
      p->paintChips(std::nullopt);
      p->setChipsShown(p->wantsChips());
    }
  };
  m_quote->adjustSize();
  // The popup's top left corner meets the chip's top right one: a chip 40 wide at (500, 300) on
  // the screen puts it at (540, 300).
  const QPoint at = chip->mapToGlobal(QPoint(chip->width(), 0));
  m_quote->move(at);
  m_quote->show();
  // With the focus on Play, the keyboard can start playback or leave the quote without first
  // having to find it.
  if (auto* play = m_quote->playButton()) play->setFocus();
}

AutoNotesLine::AutoNotesLine(AutoNotesLineModel model, std::function<void(AutoNotesLineModel::Button)> onButton,
                             QWidget* parent)
    : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 12, 12, 12);
  row->setSpacing(8);
  if (model.symbol) {
    auto* s = new QLabel(this);
    markAsDecoration(s);
    s->setPixmap(symbolPixmap(*model.symbol, Theme::shared().color(Swatch::inkTertiary), 13, 2));
    row->addWidget(s);
  }
  // "20 %" stays on one line.
  std::string sentence = model.text;
  // The space is replaced by a no-break space, so the line cannot wrap between number and sign.
  // This is done for the first " %" in the sentence only.
  if (auto at = sentence.find(" %"); at != std::string::npos) sentence.replace(at, 1, "\u00A0");
  row->addWidget(text(sentence, Swatch::inkSecondary, Typeface::regular13, this), 1);
  row->addSpacing(8);
  for (auto b : model.buttons) {
    auto* button = compactButton(AutoNotesLineModel::title(b), this);
    button->setToolTip(qs(AutoNotesLineModel::help(b)));
    // Each connection holds its own copy of the callback and of its button value, so neither
    // depends on the constructor's arguments afterwards.
    QObject::connect(button, &QAbstractButton::clicked, this, [onButton, b] {
      if (onButton) onButton(b);
    });
    row->addWidget(button);
  }
}

void AutoNotesLine::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  paintSurface(p, QRectF(rect()), false, Theme::shared().color(Swatch::highlight, 0.08));
}

}  // namespace dorvu::ui
