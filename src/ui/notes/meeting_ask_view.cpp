/*
 * Shows a meeting's questions and answers in a card, and offers a floating bar that hands a
 * question to a callback. In the card, state changes end in rebuild(), which derives a
 * MeetingAskModel from the members and replaces the child widgets with new ones. A question runs
 * through ask(), the asker's callback and record(), then either to the host through onSave or into
 * m_answers. One question runs at a time, marked by m_asking. The asker, defaults and requests are
 * plain pointers, so they must outlive the card wherever they are used.
 */
#include "ui/notes/meeting_ask_view.h"

#include <cmath>

#include <QDesktopServices>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "meeting/setting_keys.h"
#include "platform/unicode_text.h"
#include "platform/user_defaults.h"
#include "ui/kit/components.h"
#include "ui/kit/flow_layout.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets.h"
#include "ui/notes/notes_widgets.h"
#include "ui/kit/interface_text.h"

namespace dorvu::ui {

using namespace notes;
namespace MeetingAsk = meeting::MeetingAsk;

namespace {

// Splits at newlines and drops empty lines, so "a\n\nb\n" gives "a" and "b". The loop condition
// includes at == size, which lets an empty text or a trailing newline end without adding a line.
std::vector<std::string> answerLines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at <= text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    if (nl > at) out.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

// The colours are written into the string as they are now, so a later theme change reaches a field
// only when its style is built again. The three-colour arg() call fills %1 to %3 together, which
// leaves %4 for the size.
QString fieldStyle(int pixelSize, bool plain) {
  auto& theme = Theme::shared();
  if (plain)
    return QStringLiteral("QLineEdit { border: none; background: transparent; color: %1; font-size: %2px; }")
        .arg(theme.color(Swatch::ink).name())
        .arg(pixelSize);
  return QStringLiteral(
             "QLineEdit { border: 1px solid %1; border-radius: 5px; padding: 3px 6px; background: %2;"
             " color: %3; font-size: %4px; }")
      .arg(theme.color(Swatch::hairline).name(), theme.color(Swatch::raised).name(), theme.color(Swatch::ink).name())
      .arg(pixelSize);
}

}  // namespace

// Needs a transcript, as it is dereferenced without a check; answers may be null. The result holds
// its own strings, so it doesn't depend on the pointers in the inputs afterwards.
MeetingAskModel MeetingAskModel::make(const Inputs& in) {
  MeetingAskModel m;
  m.foldLabel = in.folded ? i18n("Show Suggestions") : i18n("Hide Suggestions");
  m.foldTooltip =
      in.folded ? i18n("Show the suggested questions") : i18n("Hide the suggested questions in every meeting");
  // Collects the questions of both saved and unsaved answers, so it must be filled before the
  // suggestions are worked out from it.
  std::vector<std::string> asked;
  auto add = [&](std::optional<Uuid> id, const std::string& question, const MeetingAsk::Answer& answer) {
    Item item;
    item.id = id;
    item.question = question;
    for (const auto& line : answerLines(answer.text))
      item.lines.push_back(TranscriptNotesModel::spans(line, {}, in.transcript->paragraphs));
    if (answer.fromNotes)
      item.fromNotesLine = i18n("The meeting is too long to read whole on this computer, so this is from its notes.");
    if (!answer.flagged.empty()) {
      std::string names;
      for (const auto& n : answer.flagged) names += (names.empty() ? "" : ", ") + n;
      // TRANSLATORS: %1 lists the names the answer gives that the meeting never said.
      item.flaggedLine = i18n("Not found in the meeting, check before you use them: %1", names);
    }
    item.isQuickPick = MeetingAsk::isQuickPick(question, in.quickPicks);
    // The bookmark also shows for a question that isn't a quick pick yet but can become one. If
    // neither holds, the row has no bookmark.
    item.showsQuickPick = item.isQuickPick || MeetingAsk::canKeep(question, in.quickPicks);
    item.quickPickTooltip =
        item.isQuickPick ? i18n("Remove from quick picks") : i18n("Keep as a quick pick for every meeting");
    // TRANSLATORS: %1 is the question.
    item.quickPickAccessibility = item.isQuickPick ? i18n("Remove %1 from quick picks", question)
                                                   // TRANSLATORS: %1 is the question.
                                                   : i18n("Keep %1 as a quick pick", question);
    // An answer kept only in the card has no id, so there is nothing to pass to onDelete and it
    // gets no delete button.
    item.deletable = id.has_value() && in.deletes;
    asked.push_back(question);
    m.items.push_back(std::move(item));
  };
  // Saved questions come first and unsaved ones after them, each group in its stored order.
  for (const auto& q : in.transcript->asked) add(q.id, q.question, MeetingAsk::Answer{q.text, q.flagged, q.fromNotes});
  if (in.answers)
    for (const auto& [question, answer] : *in.answers) add(std::nullopt, question, answer);
  // Existing answers don't hide the suggestions; a running question or the fold does.
  if (!in.asking && !in.folded) m.suggestions = MeetingAsk::suggestions(in.quickPicks, asked);
  if (!in.folded)
    m.footnote =
        in.saves ? i18n("Ctrl + J to ask. Answered on this computer and kept with the meeting. Nothing is sent.")
                 : i18n("Ctrl + J to ask. Answered on this computer. Nothing is sent, and the answers aren't saved.");
  return m;
}

MeetingAskView::MeetingAskView(Inputs inputs, QWidget* parent) : QWidget(parent), m_in(std::move(inputs)) {
  // Preview answers are taken over once, here. They go away with the other unsaved answers when
  // setTranscript() brings another meeting.
  if (m_answers.empty() && !m_in.preview.empty()) m_answers = m_in.preview;
  if (m_in.requests) {
    // The observer captures this, so it checks the weak token before touching the card.
    std::weak_ptr<bool> alive = m_alive;
    m_requestsObserver = m_in.requests->observe([this, alive] {
      if (isAlive(alive)) takePendingRequest();
    });
  }
  // The first build creates m_field before a waiting request is looked for. The explicit call
  // picks up a question posted before this card began observing.
  rebuild();
  takePendingRequest();
}

MeetingAskView::~MeetingAskView() {
  if (m_job) m_job->cancel();
  if (m_in.requests) m_in.requests->stopObserving(m_requestsObserver);
}

// Read from the defaults on every call rather than cached, so a change made elsewhere counts at
// the next rebuild or click. Without defaults the list is empty and storing has no effect beyond
// the rebuild.
std::vector<std::string> MeetingAskView::quickPicks() const {
  return m_in.defaults ? MeetingAsk::savedQuickPicks(*m_in.defaults) : std::vector<std::string>{};
}

void MeetingAskView::storeQuickPicks(const std::vector<std::string>& picks) {
  if (m_in.defaults) MeetingAsk::saveQuickPicks(*m_in.defaults, picks);
  rebuild();
}

bool MeetingAskView::folded() const {
  return m_in.defaults && m_in.defaults->get(settings::kMeetingAskSuggestionsFolded);
}

void MeetingAskView::setTranscript(Transcript transcript) {
  // The running job and the unsaved state belong to the old meeting, so they are dropped before
  // the transcript is replaced. A newer copy with the same id keeps the job, the typed text and
  // the unsaved answers, which lets the host hand back a saved answer while the user is typing.
  if (transcript.id != m_in.transcript.id) {
    if (m_job) m_job->cancel();
    m_job.reset();
    m_asking.reset();
    m_answers.clear();
    m_problem.reset();
    m_question.clear();
  }
  m_in.transcript = std::move(transcript);
  rebuild();
}

void MeetingAskView::takePendingRequest() {
  if (!m_in.requests) return;
  // The request is taken by meeting id, so the card asks for questions meant for its own meeting.
  // While another question is running, the new one replaces the text in the field and waits there
  // for the user to send it.
  auto question = m_in.requests->take(m_in.transcript.id);
  if (!question) return;
  if (!m_asking) {
    ask(*question);
  } else {
    m_question = *question;
    if (m_field) m_field->setText(qs(m_question));
  }
}

void MeetingAskView::openLink(const QString& url) {
  // Time marks in an answer are links as well. One that parses as a seek link never reaches the
  // desktop, even if no onSeek is set.
  if (auto seconds = meeting::NotesLayout::seekSeconds(url.toStdString())) {
    if (m_in.onSeek) m_in.onSeek(*seconds);
    return;
  }
  QDesktopServices::openUrl(QUrl(url));
}

void MeetingAskView::ask(const std::string& raw) {
  // The trimmed copy is made before any state changes, because raw can refer to m_question itself.
  // Blank text is ignored, and so is a question that comes while another is running.
  const std::string question = unicode::trimWhitespace(raw);
  if (question.empty() || m_asking) return;
  m_asking = i18n("Reading the meeting…");
  m_problem.reset();
  // Redraws before the asker starts, so the spinner shows and the field and button are disabled
  // while the answer is being made.
  rebuild();
  if (!m_in.asker) return;
  std::weak_ptr<bool> alive = m_alive;
  m_job = m_in.asker->answer(question, m_in.transcript, [this, alive, question](MeetingAsk::Result result) {
    if (!isAlive(alive)) return;
    // Cleared before either outcome redraws the card; otherwise rebuild() would still show the
    // spinner and keep the field disabled.
    m_asking.reset();
    m_job.reset();
    if (auto* failure = std::get_if<ai::LocalNotesFailure>(&result)) {
      // A failure leaves m_question alone, so a typed question is still in the field for another
      // try.
      m_problem = ai::message(*failure);
      rebuild();
      return;
    }
    record(question, std::get<MeetingAsk::Answer>(result));
    // The field is disabled while waiting, but takePendingRequest() can still put a new question
    // in it. Comparing with the answered question keeps that one.
    if (unicode::trimWhitespace(m_question) == question) m_question.clear();  // text typed meanwhile stays
    rebuild();
  });
}

void MeetingAskView::record(const std::string& question, const MeetingAsk::Answer& answer) {
  // With a host that saves, the answer isn't added to m_answers. It appears once the host passes
  // the updated transcript to setTranscript(); keeping it in both places would list it twice.
  if (m_in.onSave) {
    Transcript::AskedQuestion q;
    q.id = Uuid::random();
    q.question = question;
    q.text = answer.text;
    q.flagged = answer.flagged;
    q.fromNotes = answer.fromNotes;
    q.createdAt = Date::now();
    m_in.onSave(q);
    return;
  }
  m_answers.emplace_back(question, answer);
}

void MeetingAskView::rebuild() {
  auto& theme = Theme::shared();
  const auto picks = quickPicks();
  MeetingAskModel::Inputs mi;
  mi.transcript = &m_in.transcript;
  mi.answers = &m_answers;
  mi.quickPicks = picks;
  mi.folded = folded();
  mi.asking = m_asking.has_value();
  mi.saves = bool(m_in.onSave);
  mi.deletes = bool(m_in.onDelete);
  m_model = MeetingAskModel::make(mi);

  // Has to be read before the loop below detaches the old field. The new field gets the focus back
  // at the end if it is enabled.
  const bool hadFocus = m_field && m_field->hasFocus();
  // A rebuild is often started by a click on one of these children, so they are deleted later,
  // once their signal handler has returned. Detaching them at once keeps the next rebuild from
  // finding them again. Direct children are enough, since nested widgets go with their parents.
  for (auto* w : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    w->hide();
    w->setParent(nullptr);
    w->deleteLater();
  }
  // A widget holds one layout at a time, so the old one must go before the new column can be
  // installed. On the first build this deletes a null pointer, which does nothing.
  delete layout();
  m_suggestionButtons.clear();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(8);

  auto* header = new QHBoxLayout;
  header->addWidget(text(i18n("Ask about this meeting"), Swatch::ink, Typeface::medium13, this, false));
  header->addStretch(1);
  auto* fold = inkedFoldButton(mi.folded ? "chevron.down" : "chevron.up", Swatch::inkTertiary, 11, this);
  fold->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  fold->setText(qs(m_model.foldLabel));
  fold->setToolTip(qs(m_model.foldTooltip));
  fold->setFont(theme.font(Typeface::digits11));
  drawKeyboardFocusOver(fold, Radius::chip);
  fold->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
  QObject::connect(fold, &QToolButton::clicked, this, [this] {
    // The fold is stored in the defaults and not in the card, so it holds for other meetings too.
    // Without defaults the button changes nothing.
    if (m_in.defaults) m_in.defaults->put(settings::kMeetingAskSuggestionsFolded, !folded());
    rebuild();
  });
  m_fold = fold;
  header->addWidget(fold);
  column->addLayout(header);

  for (const auto& item : m_model.items) {
    auto* block = new QVBoxLayout;
    block->setSpacing(4);
    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    line->addWidget(text(item.question, Swatch::inkSecondary, Typeface::medium13, this), 1);
    if (item.showsQuickPick) {
      auto* pick = symbolButton(item.isQuickPick ? "bookmark.fill" : "bookmark",
                                item.isQuickPick ? Swatch::highlight : Swatch::inkTertiary, 11, this);
      pick->setToolTip(qs(item.quickPickTooltip));
      pick->setAccessibleName(qs(item.quickPickAccessibility));
      // The question is copied because item belongs to m_model, which the rebuild after the click
      // replaces. The direction of the toggle is fixed when the button is made, while the list it
      // changes is read again at the click.
      const std::string question = item.question;
      const bool wasPick = item.isQuickPick;
      QObject::connect(pick, &QAbstractButton::clicked, this, [this, question, wasPick] {
        const auto current = quickPicks();
        storeQuickPicks(wasPick ? MeetingAsk::removing(question, current) : MeetingAsk::keeping(question, current));
      });
      line->addWidget(pick, 0, Qt::AlignTop);
    }
    if (item.deletable) {
      auto* del = symbolButton("trash", Swatch::inkTertiary, 11, this);
      del->setToolTip(qi18n("Delete this question"));
      // TRANSLATORS: %1 is the question.
      del->setAccessibleName(qi18n("Delete the question %1", item.question));
      const Uuid id = *item.id;
      QObject::connect(del, &QAbstractButton::clicked, this, [this, id] {
        // The card doesn't remove the row itself. The row goes when the host passes a transcript
        // without that question.
        if (m_in.onDelete) m_in.onDelete(id);
      });
      line->addWidget(del, 0, Qt::AlignTop);
    }
    block->addLayout(line);
    for (const auto& spans : item.lines) {
      auto* l = new QLabel(richText(spans, Typeface::regular13), this);
      l->setTextFormat(Qt::RichText);
      l->setWordWrap(true);
      l->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
      QObject::connect(l, &QLabel::linkActivated, this, [this](const QString& url) { openLink(url); });
      block->addWidget(l);
    }
    if (item.fromNotesLine) block->addWidget(text(*item.fromNotesLine, Swatch::inkTertiary, Typeface::digits11, this));
    if (item.flaggedLine) block->addWidget(text(*item.flaggedLine, Swatch::clay, Typeface::regular13, this));
    column->addLayout(block);
  }
  if (m_asking) {
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    auto* spinner = new ProcessingSpinner(this);
    spinner->setFixedSize(12, 12);
    row->addWidget(spinner);
    row->addWidget(text(*m_asking, Swatch::inkSecondary, Typeface::regular13, this, false));
    row->addStretch(1);
    column->addLayout(row);
  }
  if (m_problem) column->addWidget(text(*m_problem, Swatch::inkSecondary, Typeface::regular13, this));
  if (!m_model.suggestions.empty()) {
    auto* flowHost = new QWidget(this);
    auto* flow = new FlowLayout(8, flowHost);
    for (const auto& s : m_model.suggestions) {
      auto* b = compactButton(s, flowHost);
      QObject::connect(b, &QAbstractButton::clicked, this, [this, s] { ask(s); });
      // Suggestions also include questions that aren't quick picks; those get no menu, as there is
      // nothing to remove.
      if (MeetingAsk::isQuickPick(s, picks)) {
        b->setContextMenuPolicy(Qt::CustomContextMenu);
        QObject::connect(b, &QWidget::customContextMenuRequested, this, [this, b, s](const QPoint& at) {
          QMenu menu(b);
          auto* remove = menu.addAction(qi18nc("Menu item", "Remove from Quick Picks"));
          QObject::connect(remove, &QAction::triggered, this,
                           [this, s] { storeQuickPicks(MeetingAsk::removing(s, quickPicks())); });
          menu.exec(b->mapToGlobal(at));
        });
      }
      m_suggestionButtons.push_back(b);
      flow->addWidget(b);
    }
    column->addWidget(flowHost);
  }
  auto* askRow = new QHBoxLayout;
  askRow->setSpacing(8);
  // The text is set by the constructor, before textChanged is connected, so restoring it isn't
  // handled as typing. Until m_askButton is reassigned below, it still points to the former
  // button.
  m_field = new QLineEdit(qs(m_question), this);
  m_field->setPlaceholderText(qi18n("Ask a question about the meeting"));
  m_field->setAccessibleName(qi18n("Question about the meeting"));
  m_field->setToolTip(qi18nc("Keyboard shortcut of the question field", "Ctrl + J"));
  m_field->setFont(theme.font(Typeface::regular13));
  m_field->setStyleSheet(fieldStyle(theme.font(Typeface::regular13).pixelSize(), false));
  m_field->setEnabled(!m_asking);
  QObject::connect(m_field, &QLineEdit::textChanged, this, [this](const QString& t) {
    m_question = t.toStdString();
    if (m_askButton) m_askButton->setEnabled(!m_asking && !unicode::trimSpacesTabs(m_question).empty());
  });
  QObject::connect(m_field, &QLineEdit::returnPressed, this, [this] { this->ask(m_question); });
  askRow->addWidget(m_field, 1);
  auto* askButton = compactButton(i18nc("Button: ask the question", "Ask"), this);
  askButton->setEnabled(!m_asking && !unicode::trimSpacesTabs(m_question).empty());
  QObject::connect(askButton, &QAbstractButton::clicked, this, [this] { this->ask(m_question); });
  m_askButton = askButton;
  askRow->addWidget(askButton);
  column->addLayout(askRow);
  if (m_model.footnote) column->addWidget(text(*m_model.footnote, Swatch::inkTertiary, Typeface::digits11, this));
  // While a question is running the field is disabled and can't take the focus.
  if (hadFocus && m_field->isEnabled()) m_field->setFocus();
}

void MeetingAskView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  paintSurface(p, QRectF(rect()), false, Theme::shared().color(Swatch::highlight, 0.08));
}

std::vector<std::string> MeetingAskBar::suggestions(const Transcript& transcript,
                                                    const std::vector<std::string>& picks) {
  // Leaves out the questions saved in the transcript; answers held only in a card are unknown
  // here. A list of six is cut to its first four, a shorter one stays whole.
  std::vector<std::string> asked;
  for (const auto& q : transcript.asked) asked.push_back(q.question);
  auto all = MeetingAsk::suggestions(picks, asked);
  if (all.size() > 4) all.resize(4);
  return all;
}

// The transcript and defaults are read during construction and not kept, so the suggestions stay
// as they were when the bar was made.
MeetingAskBar::MeetingAskBar(const Transcript& transcript, const UserDefaults* defaults,
                             std::function<void(std::string)> onSend, std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), m_onSend(std::move(onSend)) {
  auto& theme = Theme::shared();
  setFixedWidth(kWidth);
  // It floats over the screen: a soft shadow below lifts it off the dimmed page.
  auto* shadow = new QGraphicsDropShadowEffect(this);
  // An opacity of 0.22 becomes an alpha of 56, from 56.1 rounded.
  shadow->setColor(QColor(0, 0, 0, int(std::lround(0.22 * 255))));
  shadow->setBlurRadius(kShadowRadius);
  shadow->setOffset(0, kShadowDrop);
  setGraphicsEffect(shadow);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(8);
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  // The glass is painted by the bar, not shown by a label: a screen reader meets no unnamed
  // picture before the field, which has a name of its own.
  m_glass = symbolPixmap("magnifyingglass", theme.color(Swatch::highlight), 18, 2);
  // Measured in logical pixels, so the slot has the right size on a scaled screen: a pixmap 36
  // pixels wide with a ratio of 2 reserves 18.
  const QSize glassSize = m_glass.deviceIndependentSize().toSize();
  m_glassSlot = new QSpacerItem(glassSize.width(), glassSize.height(), QSizePolicy::Fixed, QSizePolicy::Fixed);
  row->addItem(m_glassSlot);
  m_field = new QLineEdit(this);
  m_field->setPlaceholderText(qi18n("Ask about this meeting"));
  m_field->setAccessibleName(qi18n("Question about the meeting"));
  m_field->setFont(theme.font(Typeface::regular20));
  m_field->setStyleSheet(fieldStyle(theme.font(Typeface::regular20).pixelSize(), true));
  QObject::connect(m_field, &QLineEdit::returnPressed, this, [this] { send(m_field->text().toStdString()); });
  row->addWidget(m_field, 1);
  column->addLayout(row);
  column->addWidget(new Divider(this));
  const auto picks = defaults ? MeetingAsk::savedQuickPicks(*defaults) : std::vector<std::string>{};
  const auto shown = suggestions(transcript, picks);
  if (!shown.empty()) {
    auto* host = new QWidget(this);
    auto* flow = new FlowLayout(8, host);
    for (const auto& s : shown) {
      auto* b = compactButton(s, host);
      QObject::connect(b, &QAbstractButton::clicked, this, [this, s] { send(s); });
      m_buttons.push_back(b);
      flow->addWidget(b);
    }
    column->addWidget(host);
  }
  column->addWidget(text(i18n("Return to ask · Escape to close. Answered on this computer. Nothing is sent."),
                         Swatch::inkTertiary, Typeface::digits11, this));
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  // Escape works while the focus is in the bar or one of its children, and stays free for the rest
  // of the window.
  escape->setContext(Qt::WidgetWithChildrenShortcut);
  // onClose is copied into the handler, since the bar keeps no member for it.
  QObject::connect(escape, &QShortcut::activated, this, [onClose] {
    if (onClose) onClose();
  });
}

void MeetingAskBar::send(const std::string& question) {
  // Trimming serves just the check for blank text; the question is passed on as typed.
  if (unicode::trimWhitespace(question).empty()) return;
  if (m_onSend) m_onSend(question);
}

void MeetingAskBar::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The focus is set from the event loop, after the show event has been handled. With the field as
  // context, the call is dropped if the field is destroyed first.
  QTimer::singleShot(0, m_field, [f = m_field] { f->setFocus(); });
}

void MeetingAskBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  // The half-pixel inset keeps the one-pixel outline inside the widget; on the bare edge its outer
  // half would be cut off.
  shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
  p.fillPath(shape, Theme::shared().color(Swatch::raised));
  p.strokePath(shape, QPen(Theme::shared().color(Swatch::hairline), 1));
  if (m_glassSlot && !m_glass.isNull()) {
    // The slot's place comes from the layout, so it is read at each paint. The glass is centred
    // vertically: in a slot 28 high, one of 18 starts 5 lower.
    const QRect slot = m_glassSlot->geometry();
    const QSize size = m_glass.deviceIndependentSize().toSize();
    p.drawPixmap(QRect(QPoint(slot.x(), slot.y() + (slot.height() - size.height()) / 2), size), m_glass);
  }
}

}  // namespace dorvu::ui
