/*
 * Builds the notes pane of a transcript as a column of cards inside a scroll area and rebuilds
 * that column when the data behind it changes. The pane reads its content from the
 * TranscriptDetail it was given, and its buttons mostly call back into that object instead of
 * changing cards themselves. A change shows up at the next refresh(), which condenses what the
 * cards depend on into one string, compares it with the string of the last build and replaces the
 * cards if the two differ. The question card is the exception: one instance is kept and put back
 * into each new column. Callbacks that can run late, such as timers and the naming popover, hold
 * guarded pointers because a rebuild or teardown may come first.
 */
#include "ui/detail/summary_pane_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/unicode_text.h"
#include "storage/transcript_exporter.h"
#include "transcripts/transcript_player.h"
#include "ui/detail/detail_widgets.h"
#include "ui/engines/notes_offer_views.h"
#include "ui/kit/components.h"
#include "ui/kit/widgets.h"
#include "ui/meeting/voice_namer.h"
#include "ui/meeting/voice_naming_controller.h"
#include "ui/notes/meeting_ask_view.h"
#include "ui/notes/notes_view.h"
#include "storage/project_library.h"
#include "meeting/commitments.h"
#include "ui/transcript/transcript_document.h"
#include "ui/transcript/transcript_pane_view.h"
#include "ui/transcript/transcript_widgets.h"
#include "ui/kit/interface_text.h"

namespace dorvu::ui::detail {

namespace {

constexpr FontToken kHeadline{17, FontWeight::Bold, FontDesign::Serif};
// The limit handed to openingExcerpt for each opening paragraph. The label is cut to three lines
// by its height, so this bounds how much text has to be laid out for a very long paragraph.
constexpr size_t kStartExcerptGraphemes = 1000;

// The label belongs to the parent passed in, so callers may drop the pointer once it is in a
// layout. Pass wraps for text that may run over the width of the card.
TextLabel* text(const std::string& s, AdaptiveColor color, FontToken font, QWidget* parent, bool wraps = false) {
  auto* l = new TextLabel(color, font, wraps, parent);
  l->setText(QString::fromStdString(s));
  return l;
}

// The layout has no parent when it is returned. It must be given to another layout with addLayout,
// which takes ownership of it and places its widgets.
QHBoxLayout* row(int spacing = 8) {
  auto* r = new QHBoxLayout;
  r->setContentsMargins(0, 0, 0, 0);
  r->setSpacing(spacing);
  return r;
}

}  // namespace

// ---- Short notes ----

ShortNotesCard::ShortNotesCard(const std::optional<LocalSummary>& summary, TranscriptDetail::ShortNotesOffer offer,
                               const std::optional<std::string>& unavailable, const std::string&,
                               std::function<void()> onSummarize, std::function<void(const std::string&)> copy,
                               std::function<std::string(Date)> timeText, QWidget* parent)
    : QWidget(parent) {
  using Offer = TranscriptDetail::ShortNotesOffer;
  // One of four forms is built: finished notes, an offer, a spinner or a line with the reason. If
  // none of them applies, m_shows stays false and the widget is empty, so the caller has to check
  // shows() before placing it.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // Finished notes win over every offer except a running one. While they are being written again,
  // the old text gives way to the spinner below.
  if (summary && offer != Offer::Running) {
    auto* card = new Card(Swatch::highlight, 12, this);
    auto* header = row();
    header->addWidget(text(i18n("Short notes"), Swatch::ink, Typeface::medium13, card));
    // TRANSLATORS: %1 is the time the short notes were written ("14:05").
    header->addWidget(
        text(i18n("on your computer \u00B7 written %1", timeText ? timeText(summary->createdAt) : std::string()),
             Swatch::inkTertiary, Typeface::digits11, card));
    header->addStretch();
    // Writing again is offered just when the computer can do it now. In other states the finished
    // notes can still be read and copied.
    if (offer == Offer::Ready) {
      auto* again = new FlatButton(qi18n("Write Again"), Swatch::accent, Typeface::medium13, card);
      again->setToolTip(qi18n("Writes the short notes again on this computer"));
      connect(again, &QAbstractButton::clicked, this, [onSummarize] { onSummarize(); });
      header->addWidget(again);
    }
    auto* copyButton = new FlatButton(qi18n("Copy Short Notes"), Swatch::accent, Typeface::medium13, card);
    // The text is taken out here and captured by value. The summary is a reference owned by the
    // caller and may be gone by the time the button is clicked.
    const std::string plain = summary->plainText();
    connect(copyButton, &QAbstractButton::clicked, this, [copyButton, copy, plain] {
      if (copy) copy(plain);
      // The name follows the title, so a screen reader hears the copy was made.
      copyButton->setText(qi18n("Copied"));
      copyButton->setAccessibleName(qi18n("Copied"));
      // The title has changed length, so the row must ask the button for its size again.
      copyButton->updateGeometry();
      QPointer<FlatButton> guard(copyButton);
      // The button is also the timer's context object, so Qt drops the call if the button is
      // destroyed within the 1.5 seconds, for example by a rebuild of the pane.
      QTimer::singleShot(1500, copyButton, [guard] {
        if (!guard) return;
        guard->setText(qi18n("Copy Short Notes"));
        guard->setAccessibleName(qi18n("Copy Short Notes"));
      });
    });
    header->addWidget(copyButton);
    card->column()->addLayout(header);
    card->column()->addWidget(text(summary->headline, Swatch::link, kHeadline, card, true));
    for (const auto& p : summary->points) {
      auto* point = row(6);
      // The bullet is aligned to the top so that it stays beside the first line when the point
      // wraps.
      point->addWidget(text("\u2022", Swatch::inkTertiary, Typeface::regular13, card), 0, Qt::AlignTop);
      auto* line = text(p, Swatch::ink, Typeface::regular13, card, true);
      line->setSelectable(true);
      point->addWidget(line, 1);
      card->column()->addLayout(point);
    }
    card->column()->addWidget(
        text(i18n("A short overview from this computer. It can miss decisions and never says who does what."),
             Swatch::inkSecondary, Typeface::regular13, card, true));
    layout->addWidget(card);
    m_shows = true;
  } else if (offer == Offer::Ready) {
    auto* card = new Card(Swatch::highlight, 12, this);
    auto* r = row(16);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(text(i18n("Short notes on your computer"), Swatch::ink, Typeface::medium13, card));
    texts->addWidget(text(i18n("A short overview, written on this computer. Free, and nothing leaves it."),
                          Swatch::inkSecondary, Typeface::regular13, card, true));
    r->addLayout(texts, 1);
    // The least the flexible space between the texts and the button shrinks to (8), with the
    // row's gap after it, which a box layout leaves out beside a spacer.
    r->addSpacing(8 + 16);
    auto* write = new KitButton(qi18n("Write Short Notes"), KitButton::Kind::Secondary, true, card);
    connect(write, &QAbstractButton::clicked, this, [onSummarize] { onSummarize(); });
    r->addWidget(write);
    card->column()->addLayout(r);
    layout->addWidget(card);
    m_shows = true;
  } else if (offer == Offer::Running) {
    auto* card = new Card(Swatch::highlight, 12, this);
    auto* r = row();
    auto* spinner = new ProcessingSpinner(card);
    spinner->startSpinning();
    r->addWidget(spinner);
    r->addWidget(text(i18n("Summarizing on your computer\u2026"), Swatch::inkSecondary, Typeface::regular13, card));
    r->addStretch();
    card->column()->addLayout(r);
    layout->addWidget(card);
    m_shows = true;
  } else if (offer.kind == Offer::Kind::Unavailable && unavailable) {
    // A plain line without a card. It needs a reason text: an unavailable offer without one leaves
    // the widget empty.
    layout->addWidget(
        // TRANSLATORS: %1 says why short notes cannot be written here.
        text(i18n("Short notes on your computer: %1", *unavailable), Swatch::inkSecondary, Typeface::regular13, this,
             true));
    m_shows = true;
  }
}

// ---- The pane ----

SummaryPaneView::SummaryPaneView(TranscriptDetail& detail, QWidget* parent) : QWidget(parent), m_detail(detail) {
  // The scroll area, the column and its layout must all exist before refresh() at the end, since
  // that empties and fills m_cards at once.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  m_scroll = new QScrollArea(this);
  // The column follows the width of the viewport, which lets the texts wrap instead of scrolling
  // sideways.
  m_scroll->setWidgetResizable(true);
  m_scroll->setFrameShape(QFrame::NoFrame);
  makeQuietScrollArea(m_scroll);
  // The pane takes the keyboard so the arrow keys can scroll it; a screen reader names it then.
  m_scroll->setAccessibleName(qi18nc("Accessibility label of the notes pane", "Notes"));
  m_column = new QWidget(m_scroll);
  m_cards = new QVBoxLayout(m_column);
  m_cards->setContentsMargins(24, 16, 24, 24);
  m_cards->setSpacing(12);
  m_scroll->setWidget(m_column);
  // The page's background shows through the column.
  m_column->setAutoFillBackground(false);
  layout->addWidget(m_scroll);
  refresh();
}

// Empties the column before a rebuild. Widgets go through deleteLater because a rebuild can start
// inside a callback of one of these cards, as setting a task done does, and deleting the card at
// once would destroy the object whose code is still running.
void SummaryPaneView::clear() {
  while (auto* item = m_cards->takeAt(0)) {
    // The question card lives on, with a question being answered. A card going is hidden at
    // once: a dialog opened before it is deleted must not show it over the new cards.
    if (item->widget() && item->widget() != m_ask) {
      item->widget()->hide();
      item->widget()->deleteLater();
    }
    // takeAt hands the layout item to the caller, so it is freed here. Deleting the item does not
    // delete its widget. The stretch at the end has no widget and is dealt with by this line
    // alone.
    delete item;
  }
}

void SummaryPaneView::revealAsk() {
  // On the next turn, once the card has taken the question and the column is laid out anew.
  QPointer<SummaryPaneView> self(this);
  QTimer::singleShot(0, this, [self] {
    if (!self || !self->m_ask) return;
    QScrollBar* bar = self->m_scroll->verticalScrollBar();
    // The lower edge of the card is measured in the column's coordinates, which are the units the
    // scroll bar counts in.
    const int foot = self->m_ask->mapTo(self->m_column, QPoint(0, self->m_ask->height())).y();
    // Puts that edge at the bottom of the viewport. With the foot at 1400 and a viewport of 600
    // the target is 800; a foot at 300 gives -300, which is clamped to the top of the range.
    const int y = std::clamp(foot - self->m_scroll->viewport()->height(), bar->minimum(), bar->maximum());
    // A glide still under way would go on setting the bar and undo the position chosen below.
    if (self->m_askScroll) self->m_askScroll->stop();
    // The setting is a function that may be empty, in which case motion is allowed. A bar already
    // at its target also skips the animation.
    const auto& reduced = self->m_detail.services().reducedMotion;
    if ((reduced && reduced()) || bar->value() == y) {
      bar->setValue(y);
      return;
    }
    // Made at the first glide and reused after that, so the connection to the bar exists once and
    // a later call can stop the earlier movement.
    if (!self->m_askScroll) {
      self->m_askScroll = new QVariantAnimation(self);
      self->m_askScroll->setObjectName(QStringLiteral("askScroll"));
      self->m_askScroll->setEasingCurve(QEasingCurve::InOutQuad);
      self->m_askScroll->setDuration(kRevealAskMs);
      connect(self->m_askScroll, &QVariantAnimation::valueChanged, self,
              [bar](const QVariant& v) { bar->setValue(v.toInt()); });
    }
    // Start and end are set for each run. After an interrupted glide the new one continues from
    // wherever the bar stopped, without a jump.
    self->m_askScroll->setStartValue(bar->value());
    self->m_askScroll->setEndValue(y);
    self->m_askScroll->start();
  });
}

// Works in two stages: it gathers a key from the state the cards show, then tears down and
// rebuilds if the key is new. When a card starts to show something more, that value has to go into
// the key too, or a change of it will leave the old card standing.
void SummaryPaneView::refresh() {
  const Transcript& t = m_detail.transcript();
  // Built again only when what the cards show changed, not with every step of the player.
  std::string key = t.id.str() + "|" + std::to_string(t.summaries.size()) + "|" +
                    (t.summaries.empty() ? "" : t.summaries.back().id.str()) + "|" + std::to_string(t.notes.size());
  // The full text and time go in, so an edit that leaves the number of notes unchanged still
  // causes a rebuild.
  for (const auto& n : t.notes) key += "|" + n.text + std::to_string(n.time);
  for (const auto& v : t.voices)
    key += "|" + v.id + "=" + v.name.value_or("") + (v.suggestion ? v.suggestion->str() : "");
  // The playing voices count because their button switches between play and stop. An open panel
  // with three voices, the second one playing, adds "|open010".
  if (auto panel = m_detail.speakersPanel()) {
    key += panel->open ? "|open" : "|closed";
    for (const auto& r : panel->voices) key += r.playing ? "1" : "0";
  }
  key += "|" + m_detail.voicesUndoLine().value_or("");
  const auto offer = m_detail.shortNotesOffer();
  key += "|" + std::to_string(int(offer.kind)) + "." + std::to_string(int(offer.availability)) +
         (t.localSummary ? t.localSummary->headline : "");
  key += m_detail.notesRunning() ? "|writing" : "|";
  key += "|" + m_detail.templateAndLanguageText() + std::to_string(int(t.status.kind)) +
         std::to_string(t.paragraphs.size());
  // applyTheme() does nothing but call refresh(). Without the theme in the key, switching between
  // light and dark would match the last build and leave the cards as they were.
  key += Theme::shared().isDark() ? "|dark" : "|light";
  key += m_detail.player().isAvailable() ? "|sound" : "|silent";
  key += m_detail.listNaming().value_or("");
  key += m_detail.draftingFollowUp() ? "|drafting" : "|";
  key += m_detail.tasksLine().value_or("") +
         (t.summaries.empty() ? "" : std::to_string(m_detail.hasPendingTasks(t.summaries.back())));
  key += m_detail.canAsk() ? "|ask" : "|";
  key += m_detail.offersNotesModel() ? "|offer" : "|";
  for (const auto& q : t.asked) key += "|" + q.id.str();
  // A line without a wait is written as -1. When a wait is present its whole part is used, so the
  // line is redrawn as that number changes.
  if (auto line = m_detail.autoNotesLine()) key += "|auto" + std::to_string(line->wait ? int(*line->wait) : -1);
  if (t.autoNotes) key += "|an" + std::to_string(int(t.autoNotes->kind));
  if (const auto& editing = m_detail.pane().editing()) key += "|editing" + editing->str();
  // The tasks' done marks, which may be set anywhere (the Notes page): a mark made elsewhere
  // redraws the notes here.
  if (!t.summaries.empty()) {
    // Without a library every task counts as open here. Three tasks with the second one done add
    // "|done010".
    const auto& services = m_detail.services();
    const auto firstName = services.firstName ? services.firstName() : std::nullopt;
    key += "|done";
    for (const auto& [line, tick] :
         meeting::Commitments::lineTicks(t.summaries.back().text, t.id, meeting::Commitments::ownNames(firstName)))
      key += services.projects && services.projects->doneDate(tick.key) ? "1" : "0";
  }
  // The hovered note is left out of the key on purpose. Moving the pointer over the notes then
  // updates the delete buttons in place and does not rebuild the pane.
  if (key == m_built) {
    showHoveredNote();
    return;
  }
  m_built = key;
  clear();
  // The old buttons stay alive until their deferred deletion, so their guarded pointers are not
  // null yet. Emptying the map drops them before emptyState() registers the new rows.
  m_noteButtons.clear();

  if (auto line = m_detail.voicesUndoLine()) m_cards->addWidget(undoCard(*line));
  // The panel's atTop flag picks one of two places for the same card: here, or after the question
  // card at the end. The two tests exclude each other, so it is added at most once.
  const auto panel = m_detail.speakersPanel();
  if (panel && panel->atTop) m_cards->addWidget(speakersCard());
  // Short notes and the automatic notes line stand in for full notes. Both are left out as soon as
  // a summary exists or one is being written.
  const bool notesWriting = m_detail.notesRunning();
  if (t.summaries.empty() && !notesWriting &&
      (t.localSummary || m_detail.shortNotesOffer() != TranscriptDetail::ShortNotesOffer::Hidden)) {
    auto* card = new ShortNotesCard(
        t.localSummary, m_detail.shortNotesOffer(), m_detail.shortNotesUnavailable(),
        spokenName(t.languageHint.value_or(t.language)), [this] { m_detail.writeShortNotes(); },
        [this](const std::string& s) {
          // Copying depends on a service that may not be set; the click then copies nothing.
          if (m_detail.services().copyText) m_detail.services().copyText(s);
        },
        m_detail.services().timeText, m_column);
    // An empty card would still take up the column's spacing, so it is not added. It is already a
    // child of the column and has to be deleted explicitly.
    if (card->shows()) m_cards->addWidget(card);
    else card->deleteLater();
  }
  // Three conditions have to hold: no full notes, a line from the detail object, and a model made
  // from it. make() may decide that there is nothing to show.
  if (t.summaries.empty() && !notesWriting)
    if (auto line = m_detail.autoNotesLine())
      if (auto model = AutoNotesLineModel::make(line->wait, line->failure, line->canWriteNow))
        m_cards->addWidget(new AutoNotesLine(
            *model,
            [this](AutoNotesLineModel::Button b) {
              using B = AutoNotesLineModel::Button;
              if (b == B::WriteNow) m_detail.writeAutoNotesNow();
              else if (b == B::DontWrite) m_detail.declineAutoNotes();
              else m_detail.retryAutoNotes();
            },
            m_column));
  // Where the short notes give way to it: the offer of the notes model that writes full notes here.
  if (m_detail.offersNotesModel())
    m_cards->addWidget(new NotesModelOffer(
        *m_detail.services().shortNotes.notesModels,
        [this] {
          if (m_detail.services().notes.openNotesSettings) m_detail.services().notes.openNotesSettings();
        },
        m_column));
  m_cards->addWidget(notesSection());
  // The card is created once and afterwards only given the current transcript, so a question being
  // answered survives a rebuild. Its callbacks and services are fixed at creation; a later change
  // to those would not reach a card that already exists.
  if (m_detail.canAsk() && m_detail.services().notes.asker) {
    if (!m_ask) {
      MeetingAskView::Inputs ask;
      ask.transcript = t;
      ask.onSeek = [this](double at) { m_detail.seekFromNotes(at); };
      ask.onSave = [this](const Transcript::AskedQuestion& q) { m_detail.saveAskedQuestion(q); };
      ask.onDelete = [this](const Uuid& id) { m_detail.deleteAskedQuestion(id); };
      ask.asker = m_detail.services().notes.asker;
      ask.defaults = m_detail.services().defaults;
      ask.requests = m_detail.services().notes.askRequests;
      m_ask = new MeetingAskView(std::move(ask), m_column);
      m_ask->setObjectName("meetingAsk");
    } else {
      // The cast holds because this function is the only place that sets m_ask, and it stores
      // nothing but a MeetingAskView there.
      static_cast<MeetingAskView*>(m_ask)->setTranscript(t);
    }
    // clear() took the card out of the layout without deleting it, so it must be added again at
    // its place in the order.
    m_cards->addWidget(m_ask);
  } else if (m_ask) {
    // By now the card is no longer in the layout. The pointer is reset at once because revealAsk()
    // tests it and the deletion itself comes later.
    m_ask->deleteLater();
    m_ask = nullptr;
  }
  if (panel && !panel->atTop) m_cards->addWidget(speakersCard());
  // Takes up the spare height when the cards are shorter than the viewport, so they stay together
  // at the top.
  m_cards->addStretch();
}

// Every delete button except that of the hovered note is made transparent. Entries whose button
// has been destroyed are skipped.
void SummaryPaneView::showHoveredNote() {
  for (auto& [id, button] : m_noteButtons)
    if (button) button->setTransparent(m_detail.pane().hovered() != id);
}

// Neither button removes the card directly. The undo line is part of the refresh key, so the card
// goes at the refresh after that line is gone.
QWidget* SummaryPaneView::undoCard(const std::string& line) {
  auto* card = new Card(Swatch::accent, 10, m_column);
  auto* r = row();
  r->addWidget(new SymbolLabel("arrow.uturn.backward", Swatch::highlight, 10, 14, card));
  r->addWidget(text(line, Swatch::ink, Typeface::regular13, card, true), 1);
  auto* undo = new FlatButton(qi18n("Undo"), Swatch::accent, Typeface::medium13, card);
  undo->setUnderlined(true);
  connect(undo, &QAbstractButton::clicked, this, [this] { m_detail.undoVoices(); });
  auto* close =
      FlatButton::symbol("xmark", Swatch::inkTertiary, FontToken{9, FontWeight::Semibold}, qi18n("Close"), card);
  connect(close, &QAbstractButton::clicked, this, [this] { m_detail.closeVoicesUndo(); });
  r->addWidget(undo);
  r->addWidget(close);
  card->column()->addLayout(r);
  return card;
}

// Must be called only while speakersPanel() has a value, as it is read without a test. refresh()
// checks this at both places where it adds the card.
QWidget* SummaryPaneView::speakersCard() {
  const auto panel = *m_detail.speakersPanel();
  auto* card = new Card(Swatch::highlight, 12, m_column);
  // The closed form is a single row. The names take the free width and are cut with an ellipsis,
  // so the count and the button stay visible.
  if (!panel.open) {
    auto* r = row();
    r->addWidget(text(i18nc("Title of the speakers card", "Speakers"), Swatch::inkSecondary, Typeface::medium13, card));
    auto* names = new ElidedLabel(Swatch::ink, Typeface::regular13, Qt::ElideRight, card);
    names->setText(QString::fromStdString(panel.names));
    r->addWidget(names, 1);
    if (panel.countText) r->addWidget(text(*panel.countText, Swatch::inkSecondary, Typeface::regular13, card));
    // The title follows what is left to do: with two unnamed voices it reads "Name…", with none it
    // reads "Edit". Both open the same list.
    auto* open = new FlatButton(panel.unnamed > 0 ? qi18nc("Button: name the voices", "Name\u2026")
                                                  : qi18nc("Button: edit the speakers", "Edit"),
                                Swatch::accent, Typeface::medium13, card);
    connect(open, &QAbstractButton::clicked, this, [this] { m_detail.setSpeakersOpen(true); });
    r->addWidget(open);
    card->column()->addLayout(r);
    return card;
  }
  auto* header = row();
  header->addWidget(text(i18nc("Title of the speakers card", "Speakers"), Swatch::ink, Typeface::medium16, card));
  if (panel.countText) header->addWidget(text(*panel.countText, Swatch::inkSecondary, Typeface::regular13, card));
  header->addStretch();
  if (panel.done) {
    auto* done = new FlatButton(qi18n("Done"), Swatch::accent, Typeface::medium13, card);
    connect(done, &QAbstractButton::clicked, this, [this] { m_detail.setSpeakersOpen(false); });
    header->addWidget(done);
  }
  card->column()->addLayout(header);
  card->column()->addWidget(text(i18n("Play a voice to hear who it is. The names go into the notes and the email."),
                                 Swatch::inkSecondary, Typeface::regular13, card, true));
  if (panel.youTime) {
    auto* you = row();
    you->addSpacing(14);
    you->addWidget(new Dot(8, Swatch::highlight, card));
    you->addWidget(text(i18nc("Meeting speaker: the person recording", "You"), Swatch::ink, Typeface::medium13, card));
    auto* time = text(*panel.youTime, Swatch::inkTertiary, Typeface::digits11, card);
    time->setToolTip(qi18n("Time speaking"));
    you->addWidget(time);
    you->addStretch();
    card->column()->addLayout(you);
  }
  const bool sound = m_detail.player().isAvailable();
  for (const auto& v : panel.voices) {
    auto* r = row();
    auto* play = FlatButton::symbol(v.playing ? "stop.fill" : "play.fill", Swatch::accent, Typeface::regular13,
                                    // TRANSLATORS: %1 is the voice's name.
                                    v.playing ? qi18nc("Button: stop the voice's sample", "Stop")
                                              : qi18nc("Button: play a voice's sample", "Play %1", v.name),
                                    card);
    play->setFixedWidth(14);
    // Playing needs a sample of this voice as well as a working player. If there is no player, the
    // tooltip below gives the reason instead of the invitation to listen.
    play->setEnabled(v.sample.has_value() && sound);
    // TRANSLATORS: %1 is the voice's name.
    play->setToolTip(sound ? qi18n("Hear %1", v.name) : QString::fromStdString(m_detail.player().unavailableText()));
    // The id is captured by value, here and in the buttons below, because the panel is a local
    // copy that ends with this function.
    connect(play, &QAbstractButton::clicked, this, [this, id = v.voice.id] { m_detail.toggleVoiceSample(id); });
    r->addWidget(play);
    auto* dot = new Dot(8, Swatch::clay, card);
    dot->setTint(v.color);
    r->addWidget(dot);
    r->addWidget(text(v.name, v.named ? Swatch::ink : Swatch::inkSecondary, Typeface::medium13, card));
    auto* time = text(v.time, Swatch::inkTertiary, Typeface::digits11, card);
    time->setToolTip(qi18n("Time speaking"));
    r->addWidget(time);
    if (v.suggestion) {
      // The suggestion pairs the remembered profile with its name. The name becomes a question on
      // the chip, "Anna" showing as "Anna?", while accepting it passes on the profile.
      const auto [profile, name] = *v.suggestion;
      auto* chip = new FlatButton(QString::fromStdString(name + "?"), Swatch::ink, Typeface::regular13, card);
      chip->setCapsule(Swatch::well);
      // TRANSLATORS: %1 is the name of a remembered voice.
      chip->setToolTip(qi18n("Sounds like %1. Click if it is.", name));
      connect(chip, &QAbstractButton::clicked, this,
              [this, id = v.voice.id, profile] { m_detail.acceptVoiceSuggestion(id, profile); });
      auto* no = FlatButton::symbol("xmark", Swatch::inkTertiary, FontToken{8, FontWeight::Semibold},
                                    // TRANSLATORS: %1 is the name of a remembered voice.
                                    qi18n("Not %1", name), card);
      connect(no, &QAbstractButton::clicked, this, [this, id = v.voice.id] { m_detail.dismissVoiceSuggestion(id); });
      r->addWidget(chip);
      r->addWidget(no);
    }
    r->addStretch();
    auto* name = new FlatButton(
        v.named ? qi18nc("Button: rename a voice", "Rename\u2026") : qi18nc("Button: name a voice", "Name\u2026"),
        Swatch::accent, Typeface::medium13, card);
    name->setObjectName(QString::fromStdString("name-" + v.voice.id));
    // The naming state is part of the refresh key, so the first call may lead to a rebuild that
    // removes this button. Because removal is deferred, the button can still serve as the anchor
    // in the second call.
    connect(name, &QAbstractButton::clicked, this, [this, id = v.voice.id, name] {
      m_detail.startListNaming(id);
      openNaming(id, name);
    });
    r->addWidget(name);
    auto* more = new MenuButton(
        symbolGlyph("ellipsis"), Swatch::inkSecondary, Typeface::medium13,
        [this, id = v.voice.id] { return m_detail.voiceMoreMenu(id); }, card);
    more->setObjectName(QString::fromStdString("more-" + v.voice.id));
    more->setToolTip(
        // TRANSLATORS: %1 is the voice's name.
        qi18n("Not a speaker of their own? Fold %1 into you or someone else.", v.name));
    // TRANSLATORS: %1 is the voice's name.
    more->setAccessibleName(qi18n("More for %1", v.name));
    r->addWidget(more);
    card->column()->addLayout(r);
  }
  return card;
}

// Opens the naming popover beside the given button. The voice is looked up again by id, and if it
// has left the transcript meanwhile, nothing opens.
void SummaryPaneView::openNaming(const std::string& voice, QWidget* anchor) {
  const Transcript& t = m_detail.transcript();
  auto it = std::ranges::find(t.voices, voice, &Transcript::Voice::id);
  if (it == t.voices.end()) return;
  std::optional<VoiceNamingController::Sheet> sheet;
  // The naming controller is asked first. If there is none, or it has no sheet for this voice, one
  // is put together from the transcript, marked as not saved and with the pane's own name offers.
  if (auto* naming = m_detail.services().voiceNaming) sheet = naming->sheet(t.id, voice);
  if (!sheet)
    sheet =
        VoiceNamingController::Sheet{*it, VoiceNamingController::label(t, *it), false, m_detail.pane().nameOffers()};
  // The popover's callbacks may run after the pane has gone, so they check this pointer before
  // touching anything.
  QPointer<SummaryPaneView> self(this);
  auto* namer = new VoiceNamer(
      sheet->voice, sheet->label, sheet->isSaved, sheet->offers,
      [self, voice](const std::string& name, bool remember) {
        if (!self) return;
        // The popover is closed before the name is saved. Voice names are part of the refresh key,
        // so saving can replace the cards, including the button the popover was opened from.
        if (self->m_popover) self->m_popover->close();
        self->m_detail.saveVoiceName(voice, name, remember);
      },
      [self] {
        if (!self) return;
        if (self->m_popover) self->m_popover->close();
        self->m_detail.cancelListNaming();
      });
  // The button's place is worked out in screen coordinates and passed as a plain rectangle, so the
  // popover is not given the button itself.
  const QRect r(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
  // A guarded pointer: the popover may go while this pane is itself being taken down, when a
  // slot of the pane's must no longer run.
  m_popover = showPopover(this, namer, r);
}

// The order of the tests matters: writing in progress comes before finished notes, so the earlier
// notes are replaced by the spinner while new ones are written. Of several summaries the last is
// shown, the same one the refresh key follows.
QWidget* SummaryPaneView::notesSection() {
  const Transcript& t = m_detail.transcript();
  if (m_detail.notesRunning()) {
    auto* card = new Card(Swatch::accent, 12, m_column);
    auto* r = row();
    auto* spinner = new ProcessingSpinner(card);
    spinner->startSpinning();
    r->addWidget(spinner);
    r->addWidget(text(i18n("Writing notes\u2026"), Swatch::inkSecondary, Typeface::regular13, card));
    r->addStretch();
    card->column()->addLayout(r);
    return card;
  }
  if (!t.summaries.empty()) return notesCard(t.summaries.back());
  return emptyState();
}

// Turns the summary into the inputs and actions of the notes view. An action whose service is
// missing is left unset. The summary is a reference into the transcript, so the callbacks that
// need it capture a copy and stay valid if the transcript changes.
QWidget* SummaryPaneView::notesCard(const TranscriptSummary& notes) {
  const Transcript& t = m_detail.transcript();
  auto& services = m_detail.services();
  TranscriptNotesInputs in;
  in.summary = notes;
  in.paragraphs = t.paragraphs;
  // The user's own notes are passed along only when this summary was written with them.
  if (notes.withUserNotes) in.userNotes = t.notes;
  in.transcriptID = t.id;
  in.firstName = services.firstName ? services.firstName() : std::nullopt;
  in.drafting = m_detail.draftingFollowUp();
  in.hasFollowUpAction = bool(services.notes.draftFollowUp);
  in.followUpOnThisComputer = m_detail.writesOnThisComputer();
  in.canRemindMine = m_detail.hasPendingTasks(notes);
  in.tasksLine = m_detail.tasksLine();
  in.actionsInHeader = true;
  ProjectLibrary* library = services.projects;
  in.isDone = [library](const std::string& key) { return library && library->doneDate(key).has_value(); };
  TranscriptNotesView::Actions actions;
  actions.onSeek = [this](double at) { m_detail.seekFromNotes(at); };
  actions.onCopy = [this, notes] { m_detail.copyNotes(notes); };
  if (services.notes.draftFollowUp) actions.onFollowUp = [this] { m_detail.followUp(false, std::nullopt); };
  if (in.canRemindMine) actions.onRemindMine = [this, notes] { m_detail.remindMyTasks(notes); };
  if (services.share) actions.onShare = [this, notes](const std::string&) { m_detail.shareNotes(notes); };
  // The flag tells the state before the click: a done task has its date removed, an open one gets
  // the current time. Without a library the click has no effect.
  actions.setDone = [this, library](const std::string& key, bool wasDone) {
    if (!library) return;
    library->setDone(wasDone ? std::nullopt : std::optional<Date>(Date::now()), key);
    // The built key is never empty, so an empty m_built forces the rebuild below whatever the
    // marks now say. That rebuild removes the view this callback came from, which is one reason
    // clear() defers deletion.
    m_built.clear();
    refresh();
  };
  // The label function keeps its own copy of the transcript, so it goes on naming speakers as they
  // were when the view was built.
  const Transcript shown = t;
  actions.speakerLabel = [shown](const Transcript::Paragraph& p) { return localizedSpeakerLabel(shown, p); };
  if (services.openURL) actions.openOtherLink = services.openURL;
  return new TranscriptNotesView(std::move(in), std::move(actions), m_column);
}

// Shown while there is no summary and none is being written. It stacks up to three parts: the
// user's own notes by time, the invitation to write notes, and the opening of the conversation.
QWidget* SummaryPaneView::emptyState() {
  const Transcript& t = m_detail.transcript();
  auto* section = new QWidget(m_column);
  auto* column = new QVBoxLayout(section);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  if (!t.notes.empty()) {
    column->addWidget(text(i18n("Your notes"), Swatch::inkSecondary, Typeface::medium13, section));
    auto sorted = t.notes;
    // Sorts a copy and leaves the transcript's order alone. The sort is stable, so two notes taken
    // at the same second keep the order they are stored in.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.time < b.time; });
    // The rows the transcript pane shows its notes in: played, edited and deleted from here too.
    for (const auto& n : sorted) {
      FlatButton* remove = nullptr;
      column->addWidget(noteRowWidget(m_detail.pane(), n, false, section, &remove));
      // Not every row needs to have a delete button. Those that do are registered by note id,
      // which is how showHoveredNote() finds them.
      if (remove) m_noteButtons[n.id] = remove;
    }
  }
  const bool busy = isBusy(t);
  auto* invitation = new Card(Swatch::highlight, 12, section);
  auto* r = row(12);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  texts->addWidget(text(i18n("No notes yet"), Swatch::ink, Typeface::medium13, invitation));
  const std::string description =
      t.notes.empty() ? i18n("Notes from the meeting, each point with the time it was said.")
                      : i18n(
                            "Notes from the meeting, each point with the time it was said. Your own notes are kept "
                            "word for word.");
  texts->addWidget(text(description, Swatch::inkSecondary, Typeface::regular13, invitation, true));
  r->addLayout(texts, 1);
  auto* choice = new MenuButton(
      QString::fromStdString(m_detail.templateAndLanguageText()) + " " + symbolGlyph("chevron.down"), Swatch::accent,
      Typeface::medium13, [this] { return m_detail.notesTemplateMenu(false); }, invitation);
  choice->setToolTip(qi18n("The template and language for the notes"));
  choice->setAccessibleName(qi18n("Notes template and language"));
  choice->setAccessibleDescription(QString::fromStdString(m_detail.templateAndLanguageText()));
  r->addWidget(choice);
  auto* write = new KitButton(qi18n("Write Notes"), KitButton::Kind::Primary, true, invitation);
  write->setObjectName("writeNotes");
  connect(write, &QAbstractButton::clicked, this, [this] { m_detail.writeSelectedNotes(); });
  r->addWidget(write);
  invitation->column()->addLayout(r);
  // Decides over the whole card: it is inactive while the transcript is busy, has no paragraphs,
  // or notes cannot be written.
  const bool active = !busy && !t.paragraphs.empty() && m_detail.canWriteNotes();
  // An invitation that cannot be taken says why instead of offering the button; one the cloud
  // takes says what it needs and what would write the notes here.
  if (const auto caveat = m_detail.writeNotesCaveat())
    texts->addWidget(text(*caveat, Swatch::inkSecondary, Typeface::regular13, invitation, true));
  // Works together with the card's own state, since Qt also disables the children of a disabled
  // widget. If writing is blocked but the card is active, the button is off while the template
  // menu can still be used.
  write->setEnabled(!m_detail.writeNotesBlocked());
  write->setToolTip(QString::fromStdString(m_detail.writeNotesHelp()));
  invitation->setEnabled(active);
  column->addWidget(invitation);

  if (!busy && !t.paragraphs.empty()) {
    auto* start = new QWidget(section);
    auto* lines = new QVBoxLayout(start);
    lines->setContentsMargins(4, 4, 4, 0);
    lines->setSpacing(10);
    // TRANSLATORS: a section title in capitals.
    lines->addWidget(text(i18n("HOW IT STARTED"), Swatch::inkTertiary, Typeface::semibold11, start));
    // Counts the paragraphs shown, up to four. Blank ones are passed over without counting: with
    // six paragraphs and the second one blank, the first, third, fourth and fifth appear.
    size_t shown = 0;
    for (const auto& p : t.paragraphs) {
      if (shown == 4) break;
      if (unicode::trimSpacesTabs(p.text).empty()) continue;
      ++shown;
      auto* entry = new QVBoxLayout;
      entry->setSpacing(2);
      auto* top = row();
      // A paragraph without a speaker label starts with its time alone.
      if (auto label = localizedSpeakerLabel(t, p)) {
        auto* who = new TextLabel(Swatch::ink, Typeface::medium13, false, start);
        who->setText(QString::fromStdString(*label));
        who->setTint(TranscriptDetail::speakerTint(t, p));
        top->addWidget(who);
      }
      auto* time = new FlatButton(QString::fromStdString(TranscriptExporter::clock(p.start)), Swatch::inkTertiary,
                                  Typeface::digits11, start);
      time->setToolTip(qi18n("Play from here"));
      connect(time, &QAbstractButton::clicked, this, [this, at = p.start] { m_detail.seekFromNotes(at); });
      top->addWidget(time);
      top->addStretch();
      entry->addLayout(top);
      // Three lines show: the label gets only as much as fills them in the widest window.
      auto* body = text(openingExcerpt(p.text, kStartExcerptGraphemes), Swatch::ink, Typeface::regular13, start, true);
      body->setSelectable(true);
      // Room for three lines plus two pixels: a line spacing of 17 gives 53. The rest of the
      // excerpt is cut off.
      body->label()->setMaximumHeight(body->label()->fontMetrics().lineSpacing() * 3 + 2);
      entry->addWidget(body);
      lines->addLayout(entry);
    }
    // The link appears when the transcript has more paragraphs than were shown: 6 against 4 adds
    // it, 2 against 2 does not.
    if (t.paragraphs.size() > shown) {
      auto* whole = new FlatButton(qi18n("Read the whole transcript"), Swatch::link, Typeface::medium13, start);
      connect(whole, &QAbstractButton::clicked, this, [this] { m_detail.choosePane(Pane::Transcript); });
      lines->addWidget(whole, 0, Qt::AlignLeft);
    }
    column->addWidget(start);
  }
  return section;
}

}  // namespace dorvu::ui::detail
