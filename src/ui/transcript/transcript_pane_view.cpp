/*
 * Shows a TranscriptPane as widgets and turns clicks and keystrokes into calls on it. The pane
 * holds the state: when it changes, or when the player reports, refresh() reads it again and feeds
 * one of two views, the text view for a settled transcript or the live rows otherwise. The text
 * view gets a complete Input with highlights, actions and accessory factories, while the rows view
 * compares what it last built with what the pane shows now and makes its widgets again when they
 * differ. Callbacks keep a plain pointer to the pane, so the pane has to outlive these widgets.
 * Popovers, menus and row buttons end in pane operations, whose changes come back through the same
 * refresh.
 */
#include "ui/transcript/transcript_pane_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <cmath>
#include <utility>
#include <map>

#include "storage/transcript_exporter.h"
#include "transcripts/transcript_player.h"
#include "ui/kit/floating_cover.h"
#include "ui/kit/widgets.h"
#include "ui/meeting/voice_namer.h"
#include "ui/transcript/transcript_tokens.h"
#include "ui/subtitles/uncertain_rows.h"
#include "ui/transcript/transcript_widgets.h"
#include "ui/transcript/selection_translation.h"
#include "ui/kit/interface_text.h"

namespace dorvu::ui {

using namespace transcript;

namespace {

// Font and colour are looked up once and stored in the label, so a label keeps the look it was
// made with until someone sets its palette again.
QLabel* plainLabel(const QString& text, AdaptiveColor color, FontToken font, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setFont(Theme::shared().font(font));
  QPalette p = l->palette();
  p.setColor(QPalette::WindowText, Theme::shared().color(color));
  l->setPalette(p);
  return l;
}

// A bar across the pane on a faint accent wash.
class Bar final : public QWidget {
 public:
  explicit Bar(QWidget* parent) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Theme::shared().color(Swatch::highlight, 0.06));
  }
};

TranscriptTextView::Place place(AccessoryPlace p) {
  switch (p) {
    case AccessoryPlace::BelowText: return TranscriptTextView::Place::BelowText;
    case AccessoryPlace::BelowSpeaker: return TranscriptTextView::Place::BelowSpeaker;
    case AccessoryPlace::Trailing: return TranscriptTextView::Place::Trailing;
  }
  // The switch has no default, which lets the compiler point out a place added later without a
  // case; this return covers a value outside the enum.
  return TranscriptTextView::Place::BelowText;
}

}  // namespace

// Both bars and both views are built once here. Later refreshes just fill them and show or hide
// them, so signal connections made here stay valid for the life of the view.
TranscriptPaneView::TranscriptPaneView(TranscriptPane& pane, transcripts::TranscriptPlayer* player, QWidget* parent)
    : QWidget(parent), m_pane(pane), m_player(player) {
  m_layout = new QVBoxLayout(this);
  m_layout->setContentsMargins(0, 0, 0, 0);
  m_layout->setSpacing(0);

  m_reviewBar = new Bar(this);
  auto* review = new QHBoxLayout(m_reviewBar);
  review->setContentsMargins(24, 6, 24, 6);
  review->setSpacing(8);
  auto* glass = plainLabel(symbolGlyph("text.magnifyingglass"), Swatch::highlight, Typeface::digits11, m_reviewBar);
  markAsDecoration(glass);
  review->addWidget(glass);
  m_reviewCount = plainLabel("", Swatch::ink, Typeface::medium13, m_reviewBar);
  m_reviewLine = new ElidedLabel(Swatch::inkSecondary, Typeface::regular13, Qt::ElideRight, m_reviewBar);
  auto* previous =
      new FlatButton(symbolGlyph("chevron.up") + " " + qi18nc("Button: the place to review before", "Previous"),
                     Swatch::accent, Typeface::medium13, m_reviewBar);
  previous->setToolTip(qi18n("Previous place to review"));
  auto* next = new FlatButton(symbolGlyph("chevron.down") + " " + qi18nc("Button: the next place to review", "Next"),
                              Swatch::accent, Typeface::medium13, m_reviewBar);
  next->setToolTip(qi18n("Next place to review"));
  // Read by their words: the arrows beside them are pictures.
  previous->setAccessibleName(qi18nc("Button: the place to review before", "Previous"));
  next->setAccessibleName(qi18nc("Button: the next place to review", "Next"));
  connect(previous, &QAbstractButton::clicked, this, [this] { m_pane.stepReview(false); });
  connect(next, &QAbstractButton::clicked, this, [this] { m_pane.stepReview(true); });
  review->addWidget(m_reviewCount);
  // The stretch gives the line all the width the count and the buttons leave, so a long line is
  // cut with an ellipsis instead of pushing the buttons out.
  review->addWidget(m_reviewLine, 1);
  review->addSpacing(8);
  review->addWidget(previous);
  review->addWidget(next);
  m_reviewBar->setAccessibleName(qi18nc("Accessibility label of the places to review", "Review"));
  m_layout->addWidget(m_reviewBar);

  m_undoBar = new Bar(this);
  auto* undo = new QHBoxLayout(m_undoBar);
  undo->setContentsMargins(24, 6, 24, 6);
  undo->setSpacing(8);
  undo->addWidget(plainLabel(symbolGlyph("arrow.uturn.backward"), Swatch::highlight, Typeface::regular10, m_undoBar));
  m_undoLine = plainLabel("", Swatch::ink, Typeface::regular13, m_undoBar);
  // Unlike the review line, this one wraps, so the bar grows in height and a long text stays
  // readable in full.
  m_undoLine->setWordWrap(true);
  m_undo = new FlatButton(qi18n("Undo"), Swatch::highlight, Typeface::medium13, m_undoBar);
  m_undo->setUnderlined(true);
  auto* close = FlatButton::symbol("xmark", Swatch::inkTertiary, Typeface::symbol9, qi18n("Close"), m_undoBar);
  connect(m_undo, &QAbstractButton::clicked, this, [this] { m_pane.undoVoices(); });
  connect(close, &QAbstractButton::clicked, this, [this] { m_pane.closeVoicesUndo(); });
  undo->addWidget(m_undoLine, 1);
  undo->addWidget(m_undo);
  undo->addWidget(close);
  m_layout->addWidget(m_undoBar);

  m_text = new TranscriptTextView(this);
  m_rows = new TranscriptRowsView(m_pane, this);
  // The rows use the same popover as the text view, so naming a speaker runs through the same pane
  // calls in either view.
  m_rows->namer = [this](const Uuid& p, std::function<void()> close) { return namingPopover(p, std::move(close)); };
  // Both views have stretch 1, but refresh() shows one at a time, so the visible one takes all the
  // height below the bars.
  m_layout->addWidget(m_text, 1);
  m_layout->addWidget(m_rows, 1);

  // `changed` is a single slot, not a list: a second view on the same pane would replace this one.
  // It is set after all the widgets exist, because refresh() touches every one of them.
  m_pane.changed = [this] { refresh(); };
  if (m_player)
    m_playerToken = m_player->observe([this] {
      // The pane follows the player first, so the refresh after it reads the scroll request and
      // active paragraph of the new position.
      m_pane.playerMoved();
      refresh();
    });
  refresh();
  // The text view asks for the place to show once it is first shown.
  m_pane.requestScroll(m_pane.scrollTarget());
}

// The pane and the player are not owned here and may live on. Their callbacks hold `this`, so both
// are taken back before the child widgets go.
TranscriptPaneView::~TranscriptPaneView() {
  m_pane.changed = nullptr;
  if (m_player) m_player->removeObserver(m_playerToken);
}

// Brings all widgets in line with the pane. A call that arrives while a pass is running does not
// nest: it sets m_again and returns, and the loop makes one more pass. Three such calls during one
// pass still cost one extra pass. A pass must therefore not cause a change every time, or the loop
// would not end.
void TranscriptPaneView::refresh() {
  // A change made while drawing is drawn right after.
  if (m_refreshing) {
    m_again = true;
    return;
  }
  m_refreshing = true;
  do {
    // Cleared at the start of the pass, not at its end, so a request that comes in while the
    // widgets are updated survives until the loop condition reads it.
    m_again = false;
    const bool text = m_pane.showsText();
    m_text->setVisible(text);
    m_rows->setVisible(!text);
    // The review bar belongs to the settled text and stays hidden over the live rows, even when
    // there are places to review. The undo bar below has no such condition.
    const bool reviewing = text && !m_pane.reviewPlaces().empty();
    m_reviewBar->setVisible(reviewing);
    if (reviewing) {
      m_reviewCount->setText(QString::fromStdString(m_pane.reviewCountText().value_or("")));
      m_reviewLine->setText(QString::fromStdString(m_pane.reviewLine()));
    }
    m_undoBar->setVisible(m_pane.voicesUndo().has_value());
    if (m_pane.voicesUndo()) m_undoLine->setText(QString::fromStdString(m_pane.voicesUndo()->line));
    // Just the visible view is updated. The hidden one may be out of date, but the refresh that
    // makes it visible also feeds it.
    if (text) m_text->apply(input());
    else m_rows->refresh();
  } while (m_again);
  m_refreshing = false;
}

// Collects everything the text view needs from the pane's present state. It is built anew for each
// refresh, so nothing here has to be kept in step by hand.
TranscriptTextView::Input TranscriptPaneView::input() {
  TranscriptTextView::Input in;
  in.transcript = m_pane.shared();
  in.highlights.active = m_pane.activeParagraph();
  in.highlights.matches = m_pane.matches();
  in.highlights.current = m_pane.currentMatch();
  in.highlights.flash = m_pane.flash();
  if (const auto& s = m_pane.docScroll()) in.scroll = TranscriptTextView::ScrollRequest{s->id, s->serial};
  // Accessories are grouped by the paragraph or note they belong to. Those with the same id keep
  // the order in which the pane listed them.
  for (const auto& spec : m_pane.transcriptAccessories()) in.accessories[spec.id].push_back(accessory(spec));
  auto shown = in.transcript;
  // The function holds its own reference to the transcript of this input. A colour asked for later
  // is thus worked out from the version the paragraph came from, even if the pane has moved on to
  // a newer one.
  in.speakerColor = [shown](const Transcript::Paragraph& p) { return speakerColor(*shown, p); };
  in.canPlay = m_pane.canPlay();
  in.canEdit = m_pane.canEdit();
  in.actions.play = [this](double s) { m_pane.play(s); };
  in.actions.hover = [this](std::optional<Uuid> id) { m_pane.hover(id); };
  in.actions.edit = [this](const Uuid& id) { m_pane.editParagraph(id); };
  in.actions.speakerPopover = [this](const Uuid& p, std::function<void()> close) { return namingPopover(p, close); };
  in.actions.word = [this](const Uuid& p, int64_t w, std::function<void()> close) { return wordPopover(p, w, close); };
  in.actions.played = [this] { m_pane.guidePlayed(); };
  if (auto* backend = m_pane.deps().selectionBackend)
    in.actions.translate = [this, backend](const std::string& text) -> QWidget* {
      // Text language and target are read when a selection is translated, not when the input is
      // made. The system's interface languages go in with the most preferred first.
      const Transcript& t = m_pane.transcript();
      std::vector<std::string> preferred;
      for (const QString& l : QLocale::system().uiLanguages()) preferred.push_back(l.toStdString());
      // Made without a parent, so whoever shows the popover has to take it over.
      return new SelectionTranslationView(
          std::make_unique<SelectionTranslation>(text, t.language, TranscriptDocument::translationTarget(t, preferred),
                                                 backend, m_pane.deps().defaults, nullptr));
    };
  return in;
}

// Turns a description from the pane into factories that the text view can run later. By then the
// spec may be gone and the transcript replaced, so the functions capture the pane pointer, ids and
// copied values, and no reference to `spec`.
TranscriptTextView::Accessory TranscriptPaneView::accessory(const AccessorySpec& spec) {
  TranscriptTextView::Accessory a;
  a.place = place(spec.place);
  a.key = spec.key;
  TranscriptPane* pane = &m_pane;
  const Uuid id = spec.id;
  // Looks the paragraph up at the moment of use and returns a copy. If it has been removed
  // meanwhile the result is empty, and the button that asked does nothing.
  auto paragraph = [pane, id]() -> std::optional<Transcript::Paragraph> {
    for (const auto& p : pane->transcript().paragraphs)
      if (p.id == id) return p;
    return std::nullopt;
  };
  auto note = [pane, id]() -> std::optional<Transcript::UserNote> {
    for (const auto& n : pane->transcript().notes)
      if (n.id == id) return n;
    return std::nullopt;
  };
  switch (spec.kind) {
    case AccessorySpec::Kind::EditButton:
      a.make = [pane, paragraph] {
        auto* b = FlatButton::symbol("pencil", Swatch::inkTertiary, Typeface::medium13, qi18n("Edit this paragraph"));
        if (auto p = paragraph())
          // TRANSLATORS: %1 is the paragraph's time ("12:30").
          b->setAccessibleName(qi18n("Edit paragraph at %1", TranscriptExporter::clock(p->start)));
        QObject::connect(b, &QAbstractButton::clicked, b, [pane, paragraph] {
          if (auto p = paragraph()) pane->beginEdit(*p);
        });
        return b;
      };
      break;
    case AccessorySpec::Kind::NoteButtons:
      a.make = [pane, note] {
        const auto n = note();
        // A note that is gone by the time its buttons are made gets the clock text for 0; its two
        // actions look the note up again and do nothing without it.
        return new NoteButtons(
            TranscriptExporter::clock(n ? n->time : 0),
            [pane, note] {
              if (auto x = note()) pane->beginNoteEdit(*x);
            },
            [pane, note] {
              if (auto x = note()) pane->deleteNote(*x);
            });
      };
      break;
    case AccessorySpec::Kind::EditBox:
    case AccessorySpec::Kind::NoteEditBox: {
      // One box serves both kinds. The flag goes to the box itself and also picks the save: a note
      // goes through saveNoteEdit, a paragraph through saveEdit.
      const bool single = spec.kind == AccessorySpec::Kind::NoteEditBox;
      a.make = [pane, paragraph, note, single] {
        auto* box = new ParagraphEditBox(single);
        // The text comes from the pane's draft and not from the stored paragraph, so a box that is
        // made again in the middle of an edit shows what was typed so far.
        box->setText(pane->draft());
        // Keeps the draft equal to the box. setDraft reports no change, so typing does not by
        // itself start a refresh.
        box->onText = [pane](const std::string& t) { pane->setDraft(t); };
        box->onCancel = [pane] { pane->cancelEdit(); };
        box->onSave = [pane, paragraph, note, single] {
          if (single) {
            if (auto n = note()) pane->saveNoteEdit(*n);
          } else if (auto p = paragraph()) {
            pane->saveEdit(*p);
          }
        };
        return box;
      };
      // `w` must be a widget that the make function above returned, since the cast is not checked.
      // The draft already follows the typing, so this matters when the pane itself has changed the
      // draft.
      a.update = [pane](QWidget* w) { static_cast<ParagraphEditBox*>(w)->setText(pane->draft()); };
      break;
    }
    case AccessorySpec::Kind::FixPanel: {
      a.make = [pane] {
        auto* panel = new FixPanel();
        panel->onFixMore = [pane](int64_t count) { pane->fixMoreHere(count); };
        panel->onAdd = [pane] { pane->addToDictionary(); };
        panel->onDismiss = [pane] { pane->dismissFix(); };
        panel->reducedMotion = [pane] { return pane->reducesMotion(); };
        // Asking for the arrival also clears it, so it has to stand first: with reduced motion the
        // flag is still used up. The other way round it would stay set, and a later panel would
        // fade in for a correction that is no longer new.
        if (pane->takeFixArrival() && !pane->reducesMotion()) panel->arrive();
        return panel;
      };
      // The make function leaves the panel without content; this fills it. The correction comes
      // from the copied spec, which for this kind has to carry one, while the count and the
      // dictionary state are asked from the pane at the time of the update.
      a.update = [pane, spec](QWidget* w) {
        static_cast<FixPanel*>(w)->show(*spec.fix, pane->moreHere(), pane->dictionaryHasIt(),
                                        pane->dictionaryTakesIt());
      };
      break;
    }
    case AccessorySpec::Kind::PassageBar:
      a.make = [pane, id, paragraph] {
        // Whether editing is offered is decided when the row is made. Keep and Remove go by the
        // paragraph's id alone; the edit action needs the paragraph itself and looks it up on the
        // click.
        return new subtitles::UncertainPassageRow(
            pane->canEdit(), [pane, id] { pane->setSubtitleChoice(SubtitleChoice::Keep, id); },
            [pane, paragraph] {
              if (auto p = paragraph()) pane->beginEdit(*p);
            },
            [pane, id] { pane->setSubtitleChoice(SubtitleChoice::Remove, id); });
      };
      break;
    case AccessorySpec::Kind::VoiceSuggestion: {
      // Copied out one by one so the two buttons hold just the strings they need and no longer
      // depend on the spec.
      const std::string voice = spec.voice, profile = spec.profileID, name = spec.profileName;
      a.make = [pane, voice, profile, name] {
        return new VoiceSuggestion(
            name, [pane, voice, profile] { pane->acceptSuggestion(voice, profile); },
            [pane, voice] { pane->dismissSuggestion(voice); });
      };
      break;
    }
  }
  return a;
}

// Adds the actions for one voice to a menu owned by the caller. The menu is the context of every
// connection, so they end with it. The voice is captured by id and by the name shown now, so its
// entry in the transcript may be replaced while the menu is open.
void TranscriptPaneView::fillSpeakerMenu(QMenu* menu, const Transcript::Voice& voice) {
  TranscriptPane* pane = &m_pane;
  const std::string id = voice.id;
  const std::string name = m_pane.displayName(voice);
  menu->setToolTipsVisible(true);
  // TRANSLATORS: %1 is the voice's name.
  menu->setToolTip(qi18n("Not a speaker of their own? Fold %1 into you or someone else.", name));
  QObject::connect(menu->addAction(qi18nc("Menu item", "It Was Me")), &QAction::triggered, menu,
                   [pane, id, name] { pane->markAsYou(id, name); });
  std::vector<Transcript::Voice> others;
  // The voice itself is left out: with A, B and C, the menu of B offers A and C. With a single
  // voice the list is empty and the submenu is not added at all.
  for (const auto& v : m_pane.transcript().voices)
    if (v.id != id) others.push_back(v);
  if (!others.empty()) {
    QMenu* same = menu->addMenu(qi18nc("Menu item", "Same Person As"));
    for (const auto& other : others) {
      const std::string target = other.id;
      QObject::connect(same->addAction(QString::fromStdString(m_pane.displayName(other))), &QAction::triggered, menu,
                       [pane, id, name, target] { pane->mergeSpeaker(id, name, target); });
    }
  }
  menu->addSeparator();
  QObject::connect(menu->addAction(qi18nc("Menu item", "Remove from Speakers")), &QAction::triggered, menu,
                   [pane, id, name] { pane->removeSpeaker(id, name); });
}

// Returns null when the pane has no naming sheet for this paragraph, and does so before
// beginNaming, so no naming is left open without a popover. Otherwise the naming begun here is
// ended by one of the two callbacks, with nameVoice or with cancelNaming.
QWidget* TranscriptPaneView::namingPopover(const Uuid& paragraph, std::function<void()> close) {
  auto sheet = m_pane.speakerNamer(paragraph);
  if (!sheet) return nullptr;
  const std::string voice = sheet->voice.id;
  m_pane.beginNaming(voice, paragraph);
  TranscriptPane* pane = &m_pane;
  return new VoiceNamer(
      sheet->voice, sheet->label, sheet->isSaved, sheet->offers,
      [pane, voice, close](const std::string& name, bool remember) {
        // The pane acts first and the popover closes last, because closing may take down the
        // widget that holds this very callback. The other callbacks that close a popover keep the
        // same order.
        pane->nameVoice(voice, name, remember);
        close();
      },
      [pane, close] {
        pane->cancelNaming();
        close();
      });
}

QWidget* TranscriptPaneView::wordPopover(const Uuid& paragraph, int64_t word, std::function<void()> close) {
  auto sheet = m_pane.uncertainWordFixer(paragraph, word);
  if (!sheet) return nullptr;
  TranscriptPane* pane = &m_pane;
  // Each callback gets its own copy of the sheet. Playing, confirming and fixing thus refer to the
  // paragraph and range the popover was opened with, which may span more than the one word that
  // was clicked. Playing does not close the popover, so the stretch can be heard again.
  const WordFixSheet s = *sheet;
  return new subtitles::UncertainWordFix(
      s.heard, s.canPlay, s.canEdit, [pane, s] { pane->playStretch(s.from, s.to); },
      [pane, s, close] {
        pane->markWordsRight(s.paragraph, s.range);
        close();
      },
      [pane, s, close](const std::string& text) {
        pane->fixWords(text, s.paragraph, s.range);
        close();
      });
}

// ---- The live rows ----

namespace {

// The margin on all four sides of the rows. rightRoom() subtracts it again to find the extra space
// on the right, so both have to use this constant.
constexpr int kRowsMargin = 24;
// As long as the text view takes to glide to a paragraph.
constexpr int kRowsScrollMs = 250;

// A text that answers a single and a double click. Its height is measured once for each width:
// one layout pass asks it several times, and each answer lays out the whole paragraph (its text,
// wrapping and font are set before it is first measured; a change of font measures again).
class ClickText final : public QLabel {
 public:
  using QLabel::QLabel;
  std::function<void()> clicked;
  std::function<void()> doubleClicked;

  int heightForWidth(int width) const override {
    // Layouts call this const function repeatedly with the same few widths, which is why the map
    // is mutable and is asked first.
    if (auto it = m_heights.find(width); it != m_heights.end()) return it->second;
    // Keeps the map small while the window is being resized. With 8 widths stored, a ninth empties
    // the map and is then stored alone; the others are measured again if they come back.
    if (m_heights.size() >= 8) m_heights.clear();
    return m_heights[width] = QLabel::heightForWidth(width);
  }

 protected:
  void changeEvent(QEvent* e) override {
    // The heights go before the base class handles the change, so a measurement it sets off cannot
    // get an old value.
    if (e->type() == QEvent::FontChange || e->type() == QEvent::StyleChange) m_heights.clear();
    QLabel::changeEvent(e);
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    QLabel::mouseReleaseEvent(e);
    // Dragging over the text to select it also ends in a release. The selection left by the drag
    // tells the two apart, so selecting text does not count as a click.
    if (e->button() == Qt::LeftButton && clicked && !hasSelectedText()) clicked();
  }
  void mouseDoubleClickEvent(QMouseEvent* e) override {
    QLabel::mouseDoubleClickEvent(e);
    if (doubleClicked) doubleClicked();
  }

 private:
  mutable std::map<int, int> m_heights;
};

// A row that reports the pointer entering and leaving it.
class HoverRow final : public QWidget {
 public:
  // The function is called without a check when the pointer enters or leaves, so it must not be
  // empty.
  HoverRow(std::function<void(bool)> hovering, QWidget* parent) : QWidget(parent), m_hovering(std::move(hovering)) {}

 protected:
  void enterEvent(QEnterEvent*) override { m_hovering(true); }
  void leaveEvent(QEvent*) override { m_hovering(false); }

 private:
  std::function<void(bool)> m_hovering;
};

// A rounded plate behind a text, in one colour.
class Plate final : public QWidget {
 public:
  Plate(QColor color, double radius, QWidget* parent) : QWidget(parent), m_color(color), m_radius(radius) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), m_radius, m_radius);
    p.fillPath(path, m_color);
  }

 private:
  QColor m_color;
  double m_radius;
};

}  // namespace

TranscriptRowsView::TranscriptRowsView(TranscriptPane& pane, QWidget* parent) : QWidget(parent), m_pane(pane) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  m_scroll = new QScrollArea(this);
  m_scroll->setWidgetResizable(true);
  m_scroll->setFrameShape(QFrame::NoFrame);
  makeQuietScrollArea(m_scroll);
  // The rows take the keyboard so the arrow keys can scroll them; a screen reader names them then.
  m_scroll->setAccessibleName(qi18nc("Accessibility label of the transcript pane", "Transcript"));
  // Made without a parent because setWidget() below hands it to the scroll area.
  m_column = new QWidget();
  m_rows = new QVBoxLayout(m_column);
  m_rows->setContentsMargins(kRowsMargin, kRowsMargin, kRowsMargin, kRowsMargin);
  m_rows->setSpacing(4);
  // The stretch stays the last item of the column for good. It keeps a short list at the top, and
  // refresh() relies on it both when it clears the rows and when it inserts new ones.
  m_rows->addStretch();
  m_scroll->setWidget(m_column);
  // Has to come after setWidget(), which turns the background filling of its widget on.
  m_column->setAutoFillBackground(false);
  outer->addWidget(m_scroll);
  // The panel moves by itself (it keeps clear of controls) and may be dragged: looked at often.
  m_clearTimer = new QTimer(this);
  // Not started here: keepTextClear() runs it during a recording and stops it again.
  m_clearTimer->setInterval(500);
  connect(m_clearTimer, &QTimer::timeout, this, [this] { keepTextClear(); });
}

// Derived from the margin in use, so there is no second value to keep in step. A right margin of
// 204 means 180 of extra room.
int TranscriptRowsView::rightRoom() const { return m_rows->contentsMargins().right() - kRowsMargin; }

// Widens the right margin while floating windows cover the right part of the rows during a
// recording, and puts it back otherwise. It runs on the timer and at the end of each refresh. When
// the view is hidden the next tick stops the timer, and a later refresh with the view visible
// starts it again.
void TranscriptRowsView::keepTextClear() {
  const auto shown = m_pane.shared();
  const bool recording = shown && shown->status.kind == Transcript::Status::Kind::Recording && isVisible();
  // Acts on a transition and not on each call. Starting a running QTimer begins its interval anew,
  // so refreshes coming faster than every 500 ms would keep it from ever firing.
  if (recording != m_clearTimer->isActive()) recording ? m_clearTimer->start() : m_clearTimer->stop();
  int room = 0;
  if (recording) {
    QWidget* viewport = m_scroll->viewport();
    // The viewport is put in screen coordinates to compare it with the windows, whose positions
    // have nothing to do with this widget.
    const QRect area(viewport->mapToGlobal(QPoint(0, 0)), viewport->size());
    room = coveredRightEdge(area, floatingWindowRects(), kRowsMargin);
  }
  // Setting the margins lays all the rows out again, so it is done just when the room has changed.
  // With 180 covered the right margin becomes 24 + 180 = 204.
  if (room != rightRoom()) m_rows->setContentsMargins(kRowsMargin, kRowsMargin, kRowsMargin + room, kRowsMargin);
}

// Gives null for an id that has no row at present, which callers have to expect.
QWidget* TranscriptRowsView::row(const Uuid& id) const {
  auto it = m_byID.find(id);
  return it == m_byID.end() ? nullptr : it->second;
}

void TranscriptRowsView::refresh() {
  const auto shown = m_pane.shared();
  // The rows are made again when the transcript or the editor changes; hover only repaints.
  if (shown != m_built || m_pane.editing() != m_builtEditing) {
    // There is one object per version of the transcript, so comparing pointers is enough to notice
    // a change. Keeping the pointer also keeps the old object alive, so a new version cannot turn
    // up at the same address and pass for the old one.
    m_built = shown;
    m_builtEditing = m_pane.editing();
    // Later: the click that changed the rows may come from one of them.
    while (m_rows->count() > 1) {
      // Items are taken from the front until the stretch alone remains.
      QLayoutItem* item = m_rows->takeAt(0);
      if (QWidget* w = item->widget()) {
        // Hidden at once, because deleteLater() leaves the widget a child of the column until the
        // event loop runs. Out of the layout but still visible, it would be drawn over the new
        // rows.
        w->hide();
        w->deleteLater();
      }
      delete item;
    }
    // Both maps hold plain pointers to the widgets just given up, so they are emptied before new
    // rows are entered.
    m_byID.clear();
    m_hoverButtons.clear();
    const Transcript& t = *shown;
    // Decided once for the whole list: a single paragraph with a speaker gives every row the
    // speaker column, so that the texts line up.
    const bool showsSpeaker =
        std::any_of(t.paragraphs.begin(), t.paragraphs.end(), [](const auto& p) { return p.speaker.has_value(); });
    const auto active = m_pane.activeParagraph();
    // Two levels of empty: the outer one means no paragraph came directly before, at the top or
    // after a note; the inner one means the paragraph before had no label. With the labels A, A,
    // then a note, then A, the turn starts are true, false and, after the note, true again.
    std::optional<std::optional<std::string>> previous;
    int at = 0;
    for (const auto& r : transcriptRows(t.paragraphs, t.notes)) {
      QWidget* w;
      if (r.note) {
        previous.reset();
        w = noteRow(*r.note, showsSpeaker);
        m_byID[r.note->id] = w;
      } else {
        const auto label = localizedSpeakerLabel(t, *r.paragraph);
        const bool turnStart = !previous || *previous != label;
        previous = label;
        w = paragraphRow(*r.paragraph, active == r.paragraph->id, showsSpeaker, turnStart,
                         m_pane.currentMatch() == r.paragraph->id, m_pane.matches().count(r.paragraph->id) > 0);
        m_byID[r.paragraph->id] = w;
      }
      // Inserting at a counted position instead of appending keeps the stretch at the end.
      m_rows->insertWidget(at++, w);
    }
  }
  // Runs on every refresh, so moving the pointer changes the buttons without making rows again. It
  // also sets the first state of buttons just built. A transparent button keeps its place in the
  // layout, so the text beside it does not wrap anew.
  for (auto& [id, button] : m_hoverButtons) button->setTransparent(m_pane.hovered() != id);
  // Scrolls: to a requested row, or to the newest paragraph while recording. The list shown for
  // the first time opens at its place; later it glides there.
  const Transcript& t = *shown;
  const bool recording = t.status.kind == Transcript::Status::Kind::Recording;
  // False on the first refresh and true from then on.
  const bool glide = std::exchange(m_refreshed, true);
  // The serial is part of the comparison: after {A, 1} a request {A, 2} scrolls to the same row
  // again, while repeated refreshes with {A, 2} leave the user's own scrolling alone. A request
  // comes before following the newest paragraph.
  if (m_pane.docScroll() && m_pane.docScroll() != m_lastScroll) {
    m_lastScroll = m_pane.docScroll();
    scrollTo(m_lastScroll->id, recording && m_pane.addedNote() == m_lastScroll->id, glide);
  } else if (recording && t.paragraphs.size() != m_lastCount && !t.paragraphs.empty()) {
    scrollTo(t.paragraphs.back().id, true, glide);
  }
  // Updated even when a requested scroll was served instead, so the next refresh does not jump to
  // a paragraph that arrived along with that request.
  m_lastCount = t.paragraphs.size();
  keepTextClear();
}

// Brings a row to the lower edge of the view with `bottom`, else to its middle. The work waits for
// the event loop because rows inserted just now have no final geometry yet. The row is looked up
// by id at that time, since another refresh may have replaced or removed it.
void TranscriptRowsView::scrollTo(const Uuid& id, bool bottom, bool glide) {
  QPointer<TranscriptRowsView> self(this);
  QTimer::singleShot(0, this, [self, id, bottom, glide] {
    if (!self) return;
    QWidget* w = self->row(id);
    if (!w) return;
    QScrollBar* bar = self->m_scroll->verticalScrollBar();
    const int visible = self->m_scroll->viewport()->height();
    // For a view 600 high and a row at 1000 with height 100, QRect gives 1099 as bottom and 1049
    // as centre, so the bar goes to 499 or to 749. The clamp keeps rows near either end within the
    // bar's range.
    const int y = std::clamp(bottom ? w->geometry().bottom() - visible : w->geometry().center().y() - visible / 2, 0,
                             bar->maximum());
    // A glide still running has to stop first, or its next step would move the bar away from the
    // position set directly below.
    if (self->m_scrollAnimation) self->m_scrollAnimation->stop();
    if (!glide || self->m_pane.reducesMotion()) {
      bar->setValue(y);
      return;
    }
    if (!self->m_scrollAnimation) {
      // One animation is made on first need and used again, so its signal is connected once. It
      // belongs to the view and goes with it.
      self->m_scrollAnimation = new QVariantAnimation(self);
      self->m_scrollAnimation->setObjectName(QStringLiteral("rowsScroll"));
      self->m_scrollAnimation->setEasingCurve(QEasingCurve::InOutQuad);
      self->m_scrollAnimation->setDuration(kRowsScrollMs);
      QScrollBar* target = bar;
      connect(self->m_scrollAnimation, &QVariantAnimation::valueChanged, self,
              [target](const QVariant& v) { target->setValue(v.toInt()); });
    }
    // Starts from where the bar is now, so a glide that replaces an unfinished one goes on from
    // there without a jump.
    self->m_scrollAnimation->setStartValue(bar->value());
    self->m_scrollAnimation->setEndValue(y);
    self->m_scrollAnimation->start();
  });
}

namespace {
// How far a smaller text must move down to stand on the first line of the transcript's text.
int baselineOffset(FontToken small) {
  auto& theme = Theme::shared();
  // The tops of both texts are level, so the difference of the ascents is the distance between the
  // baselines. With ascents of 15.4 and 10.6 it is 4.8, rounded to 5.
  return int(
      std::lround(QFontMetricsF(theme.font(Typeface::regular16)).ascent() - QFontMetricsF(theme.font(small)).ascent()));
}

// A speaker name button takes the voice's own colour.
void nameButtonColor(FlatButton* b, const Transcript& t, const Transcript::Paragraph& p) {
  const Tint tint = speakerColor(t, p);
  b->setTint(tint);
}

// Shifts the content down by its top margin and returns the same widget, so the call can stand
// inside addWidget().
QWidget* lowered(QWidget* w, FontToken font) {
  w->setContentsMargins(0, baselineOffset(font), 0, 0);
  return w;
}
}  // namespace

// Builds one row from left to right: time, speaker column if the list has one, then the text with
// its pencil or, during an edit, the edit box. The caller works out the highlights and turn
// starts, as they depend on the neighbouring rows.
QWidget* TranscriptRowsView::paragraphRow(const Transcript::Paragraph& p, bool active, bool showsSpeaker,
                                          bool turnStart, bool current, bool match) {
  auto& theme = Theme::shared();
  TranscriptPane* pane = &m_pane;
  const Uuid id = p.id;
  auto* row = new HoverRow([pane, id](bool on) { pane->hoverRow(id, on); }, m_column);
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, turnStart && showsSpeaker ? 12 : 0, 0, 0);
  h->setSpacing(8);
  // The callbacks run long after this call, when `p` may refer to a version that is gone. They
  // keep this copy, which also hands saveEdit the paragraph as it was when the row was made.
  const Transcript::Paragraph copy = p;
  const std::string clock = TranscriptExporter::clock(p.start);
  auto* time = new FlatButton(QString::fromStdString(clock), active ? Swatch::highlight : Swatch::inkTertiary,
                              Typeface::digits11, row);
  time->setFixedWidth(int(Metrics::timeColumn));
  time->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  time->setEnabled(pane->canPlay());
  time->setToolTip(qi18n("Play from here"));
  // TRANSLATORS: %1 is the paragraph's time ("12:30").
  time->setAccessibleName(qi18n("Play from %1", clock));
  connect(time, &QAbstractButton::clicked, row, [pane, copy] { pane->playParagraph(copy); });
  auto* timeCell = new QWidget(row);
  auto* timeLayout = new QVBoxLayout(timeCell);
  timeLayout->setContentsMargins(0, baselineOffset(Typeface::digits11), 0, 0);
  timeLayout->addWidget(time);
  h->addWidget(timeCell, 0, Qt::AlignTop);
  // Stays null for the user's own paragraphs, for those without a voice and for a voice id missing
  // from the list; these get a plain label instead of the name button. It points into the pane's
  // transcript, so the callbacks below copy ids and do not keep it.
  const Transcript::Voice* voice = nullptr;
  if (p.speaker == Transcript::Speaker::Others && p.voice)
    for (const auto& v : pane->transcript().voices)
      if (v.id == *p.voice) voice = &v;
  if (showsSpeaker && turnStart && voice) {
    // The voice's name control: naming it, and the remembered voice it may be.
    auto* cell = new QWidget(row);
    // The same width as the plain label further down and the label of a note, so the texts of all
    // rows begin at the same place.
    cell->setFixedWidth(96);
    auto* stack = new QVBoxLayout(cell);
    stack->setContentsMargins(0, baselineOffset(Typeface::medium13), 0, 0);
    stack->setSpacing(2);
    const std::string label = localizedSpeakerLabel(pane->transcript(), p).value_or("");
    auto* name = new FlatButton(QString::fromStdString(label), Swatch::ink, Typeface::medium13, cell);
    name->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    name->setToolTip(voice->name ? qi18n("Rename, or recognise in later meetings") : qi18n("Name this speaker"));
    // TRANSLATORS: read by a screen reader; %1 is the speaker's label.
    name->setAccessibleName(voice->name ? qi18n("%1, rename", label) : qi18n("%1, name this speaker", label));
    connect(name, &QAbstractButton::clicked, row, [this, name, copy] {
      if (!namer) return;
      // The close callback is needed to make the content, before the popover around it exists.
      // Both share this holder, which is filled once the popover is shown; its QPointer turns null
      // when the popover is gone, and closing then does nothing.
      auto shown = std::make_shared<QPointer<QWidget>>();
      QWidget* content = namer(copy.id, [shown] {
        if (*shown) (*shown)->close();
      });
      if (m_popover) m_popover->close();
      // Owned by the rows view, not the row: the row is made again when the name changes.
      *shown = m_popover = showPopover(this, content, QRect(name->mapToGlobal(QPoint(0, 0)), name->size()));
    });
    stack->addWidget(name, 0, Qt::AlignLeft);
    // An unnamed voice that sounds like a remembered one offers that name under the button.
    if (const auto suggested = pane->suggestion(*voice)) {
      const std::string voiceID = voice->id, profileID = suggested->profileID;
      auto* offer = new VoiceSuggestion(
          suggested->name, [pane, voiceID, profileID] { pane->acceptSuggestion(voiceID, profileID); },
          [pane, voiceID] { pane->dismissSuggestion(voiceID); }, cell);
      offer->setObjectName(QStringLiteral("speakerSuggestion"));
      stack->addWidget(offer, 0, Qt::AlignLeft);
    }
    h->addWidget(cell, 0, Qt::AlignTop);
    nameButtonColor(name, pane->transcript(), p);
  } else if (showsSpeaker) {
    // Within a turn the label is left out, but the cell stays as a blank of the same width to keep
    // the column.
    const auto label = turnStart && p.speaker ? localizedSpeakerLabel(pane->transcript(), p) : std::nullopt;
    auto* cell = plainLabel(label ? QString::fromStdString(*label) : " ", Swatch::ink, Typeface::medium13, row);
    if (label) {
      QPalette pal = cell->palette();
      pal.setColor(QPalette::WindowText, theme.color(speakerColor(pane->transcript(), p)));
      cell->setPalette(pal);
      cell->setToolTip(QString::fromStdString(*label));
    }
    cell->setFixedWidth(96);
    h->addWidget(lowered(cell, Typeface::medium13), 0, Qt::AlignTop);
  }
  if (pane->editing() == p.id) {
    auto* box = new ParagraphEditBox(false, row);
    box->setText(pane->draft());
    box->onText = [pane](const std::string& t) { pane->setDraft(t); };
    box->onSave = [pane, copy] { pane->saveEdit(copy); };
    box->onCancel = [pane] { pane->cancelEdit(); };
    h->addWidget(box, 1);
  } else {
    auto* body = new QWidget(row);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    // The checks go from strongest to weakest: a paragraph that is both the current match and
    // being played gets the colour of the match. A flash is tested last and overrides whatever was
    // chosen.
    std::optional<QColor> fill;
    if (current) fill = theme.color(Swatch::highlight, 0.22);
    else if (match) fill = theme.color(Swatch::highlight, 0.1);
    else if (active) fill = theme.color(Swatch::well);
    if (pane->flash() == p.id) fill = theme.color(Swatch::highlight, 0.35);
    // With or without a fill the text sits in a holder with the same margins, so it stands at the
    // same place on a plate and off it.
    QWidget* holder = fill ? static_cast<QWidget*>(new Plate(*fill, 4, body)) : new QWidget(body);
    auto* holderLayout = new QVBoxLayout(holder);
    holderLayout->setContentsMargins(4, 0, 4, 0);
    auto* text = new ClickText(QString::fromStdString(p.text), holder);
    text->setWordWrap(true);
    text->setFont(theme.font(Typeface::regular16));
    QPalette pal = text->palette();
    pal.setColor(QPalette::WindowText, theme.color(Swatch::ink));
    text->setPalette(pal);
    // During a recording the rows are made again whenever the transcript changes, which would drop
    // a selection, so the text can be selected only in the other states.
    if (pane->transcript().status.kind != Transcript::Status::Kind::Recording)
      text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->clicked = [pane, copy] { pane->playParagraph(copy); };
    text->doubleClicked = [pane, copy] { pane->beginEdit(copy); };
    holderLayout->addWidget(text);
    column->addWidget(holder);
    if (auto translated = translatedText(pane->transcript(), p)) {
      auto* tr = plainLabel(QString::fromStdString(*translated), Swatch::inkSecondary, Typeface::regular16, body);
      tr->setWordWrap(true);
      // Matches the side margins of the holder above, so the translation lines up with the
      // original although it lies outside the plate.
      tr->setContentsMargins(4, 0, 4, 0);
      column->addWidget(tr);
    }
    h->addWidget(body, 1);
    if (pane->canEdit()) {
      auto* edit = FlatButton::symbol("pencil", Swatch::inkTertiary, Typeface::medium13,
                                      qi18n("Edit this paragraph (or double-click it)"), row);
      // TRANSLATORS: %1 is the paragraph's time ("12:30").
      edit->setAccessibleName(qi18n("Edit paragraph at %1", clock));
      connect(edit, &QAbstractButton::clicked, row, [pane, copy] { pane->beginEdit(copy); });
      // Entered here so that refresh() can show the pencil when the pointer is over this row.
      m_hoverButtons[p.id] = edit;
      h->addWidget(edit, 0, Qt::AlignTop);
    }
  }
  return row;
}

// Builds the row of a note. With `labelColumn` its label stands in the speaker column, else above
// the text inside the tinted box. `hoverButton` may be null; it is written only when a delete
// button is made, so the caller has to set its variable to null beforehand.
QWidget* noteRowWidget(TranscriptPane& notes, const Transcript::UserNote& n, bool labelColumn, QWidget* parent,
                       FlatButton** hoverButton) {
  auto& theme = Theme::shared();
  TranscriptPane* pane = &notes;
  const Uuid id = n.id;
  const Transcript::UserNote copy = n;
  auto* row = new HoverRow([pane, id](bool on) { pane->hoverRow(id, on); }, parent);
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(8);
  const std::string clock = TranscriptExporter::clock(n.time);
  auto* time = new FlatButton(QString::fromStdString(clock), Swatch::inkTertiary, Typeface::digits11, row);
  time->setFixedWidth(int(Metrics::timeColumn));
  time->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  time->setEnabled(pane->canPlay());
  time->setToolTip(qi18n("Play from here"));
  QObject::connect(time, &QAbstractButton::clicked, row, [pane, copy] { pane->playFromNote(copy); });
  auto* timeCell = new QWidget(row);
  auto* timeLayout = new QVBoxLayout(timeCell);
  // The note's text sits 6 points down in its tinted box.
  timeLayout->setContentsMargins(0, baselineOffset(Typeface::digits11) + 6, 0, 0);
  timeLayout->addWidget(time);
  h->addWidget(timeCell, 0, Qt::AlignTop);
  const QString labelText =
      symbolGlyph("square.and.pencil") + " " + qi18nc("Label of the user's own note", "Your note");
  if (labelColumn) {
    auto* l = plainLabel(labelText, Swatch::sage, Typeface::medium13, row);
    l->setFixedWidth(96);
    // The label is lowered by the same 6 as the time, the top margin of the tinted box, so all
    // three stand on one line.
    l->setContentsMargins(0, baselineOffset(Typeface::medium13) + 6, 0, 0);
    h->addWidget(l, 0, Qt::AlignTop);
  }
  auto* body = new Plate(theme.color(Swatch::sage, 0.1), 6, row);
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(8, 6, 8, 6);
  column->setSpacing(2);
  if (!labelColumn) column->addWidget(plainLabel(labelText, Swatch::sage, Typeface::medium13, body));
  if (pane->editing() == n.id) {
    auto* box = new ParagraphEditBox(true, body);
    box->setText(pane->draft());
    box->onText = [pane](const std::string& t) { pane->setDraft(t); };
    box->onSave = [pane, copy] { pane->saveNoteEdit(copy); };
    box->onCancel = [pane] { pane->cancelEdit(); };
    // Besides text, save and cancel, the box of a note also reports its focus, which the pane uses
    // to handle leaving the editor.
    box->onFocus = [pane, copy](bool focused) { pane->noteFocusChanged(focused, copy); };
    column->addWidget(box);
  } else {
    auto* text = new ClickText(QString::fromStdString(n.text), body);
    text->setWordWrap(true);
    text->setFont(theme.font(Typeface::medium16));
    QPalette pal = text->palette();
    pal.setColor(QPalette::WindowText, theme.color(Swatch::ink));
    text->setPalette(pal);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->doubleClicked = [pane, copy] { pane->editNoteFromRow(copy); };
    column->addWidget(text);
  }
  h->addWidget(body, 1);
  // The delete button is left out while the note is edited, so a click beside the box cannot
  // delete the note being written.
  if (pane->editing() != n.id) {
    auto* remove = FlatButton::symbol("trash", Swatch::inkTertiary, Typeface::medium13, qi18n("Delete this note"), row);
    // TRANSLATORS: %1 is the note's time ("12:30").
    remove->setAccessibleName(qi18n("Delete note at %1", clock));
    QObject::connect(remove, &QAbstractButton::clicked, row, [pane, copy] { pane->deleteNote(copy); });
    // The first state is set here, so the row looks right even for a caller that passes no
    // `hoverButton`.
    remove->setTransparent(pane->hovered() != n.id);
    if (hoverButton) *hoverButton = remove;
    h->addWidget(remove, 0, Qt::AlignTop);
  }
  return row;
}

QWidget* TranscriptRowsView::noteRow(const Transcript::UserNote& n, bool labelColumn) {
  FlatButton* remove = nullptr;
  QWidget* row = noteRowWidget(m_pane, n, labelColumn, m_column, &remove);
  // No button exists while the note is edited. A null must not get into the map, since refresh()
  // uses each entry without a check.
  if (remove) m_hoverButtons[n.id] = remove;
  return row;
}

}  // namespace dorvu::ui
