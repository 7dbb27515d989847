/*
 * Sends a text to the translation backend one paragraph at a time and shows the progress and the
 * result in a small widget. start() first rules out what cannot be translated, then next() chains
 * the requests: each answer is stored and asks for the next paragraph, so the results stay in
 * order. The phase is the one state both classes share: set() stores it and reports it, and the
 * view's refresh() draws itself from it anew. A cancel flag and a token for the object's lifetime
 * stop answers that arrive late.
 */
#include "ui/transcript/selection_translation.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "engines/model_offer.h"
#include "platform/unicode_text.h"
#include "ui/kit/components.h"
#include "ui/kit/theme.h"
#include "ui/kit/tokens.h"
#include "ui/kit/widgets.h"
#include "ui/kit/interface_text.h"

namespace dorvu::ui {

using transcripts::TranslationAvailability;

// The backend and the defaults are borrowed pointers and must outlive this object.
SelectionTranslation::SelectionTranslation(std::string text, std::string from, std::string to,
                                           transcripts::TranslationBackend* backend, const UserDefaults* defaults,
                                           std::function<std::string(const std::string&)> languageName)
    : m_text(std::move(text)),
      m_from(std::move(from)),
      m_to(std::move(to)),
      m_backend(backend),
      m_defaults(defaults),
      m_languageName(std::move(languageName)) {
  // Calling an empty std::function throws, so a default is put in place before title() or a
  // message needs a name.
  if (!m_languageName) m_languageName = [](const std::string& code) { return engines::languageName(code); };
}

SelectionTranslation::~SelectionTranslation() {
  // An answer that arrives later sees the ended token and returns before it touches a member; the
  // flag tells the backend to stop.
  m_alive.end();
  m_cancel->store(true);
}

// For "a", four line feeds and "b" the pieces are "a", an empty one that is dropped, and "b".
std::vector<std::string> SelectionTranslation::paragraphs(const std::string& text) {
  std::vector<std::string> out;
  size_t from = 0;
  while (from <= text.size()) {
    size_t at = text.find("\n\n", from);
    // Without a further separator the piece runs to the end, and `from` then becomes size + 2,
    // which ends the loop.
    if (at == std::string::npos) at = text.size();
    std::string piece = unicode::trimWhitespace(std::string_view(text).substr(from, at - from));
    if (!piece.empty()) out.push_back(std::move(piece));
    from = at + 2;
  }
  return out;
}

// TRANSLATORS: %1 is the language translated to.
std::string SelectionTranslation::title() const {
  return i18nc("Title of a selection's translation", "To %1", m_languageName(m_to));
}

std::string SelectionTranslation::progressText() const {
  const auto* w = std::get_if<Working>(&m_phase);
  // With one paragraph, or before their number is known, a count would tell the user nothing.
  if (!w || w->count < 2) return i18n("Translating on this computer\u2026");
  // TRANSLATORS: %1 is the paragraph being translated, %2 the number of paragraphs.
  return i18n("Translating on this computer, %1 of %2\u2026", int64_t(w->index + 1), int64_t(w->count));
}

std::optional<std::string> SelectionTranslation::resultNote() const {
  const auto* d = std::get_if<Done>(&m_phase);
  if (!d || d->missed < 1) return std::nullopt;
  return i18np("%1 paragraph couldn't be translated and is in its own words.",
               "%1 paragraphs couldn't be translated and are in their own words.", int64_t(d->missed));
}

void SelectionTranslation::set(Phase phase) {
  // Stored before the report, because the listener reads phase() from inside the callback.
  m_phase = std::move(phase);
  if (m_changed) m_changed();
}

void SelectionTranslation::cancel() {
  m_cancel->store(true);
  // Dropping the callback matters as much as the flag: it captures the view, which cancels from
  // its destructor.
  m_changed = nullptr;
}

void SelectionTranslation::start(std::function<void()> changed) {
  // Must be set before the checks below, since each refusal is reported through it, possibly
  // before start() returns.
  m_changed = std::move(changed);
  // The length decides before anything is asked of the backend.
  if (unicode::graphemeCount(m_text) > kMaxCharacters)
    return set(Failed{
        i18n("That's a lot to translate here. Choose Translate above the text to translate the whole meeting.")});
  switch (TranslationAvailability::effective(m_backend, m_defaults, m_from, m_to)) {
    case TranslationAvailability::NeedsDownload:
      // TRANSLATORS: %1 is the language translated to.
      return set(
          Failed{i18n("The files for %1 aren't on this computer yet. Choose Translate above the text once to get "
                      "them.",
                      m_languageName(m_to))});
    case TranslationAvailability::PairUnsupported:
      // TRANSLATORS: %1 is the language translated from, %2 the one translated to.
      return set(
          Failed{i18n("This computer can't translate from %1 to %2.", m_languageName(m_from), m_languageName(m_to))});
    case TranslationAvailability::UnsupportedOS: {
      // Nothing here translates at all: what is missing is what the user can change.
      const auto reason = m_backend ? m_backend->unavailableReason() : std::nullopt;
      if (!reason)
        return set(
            Failed{i18n("This computer can't translate from %1 to %2.", m_languageName(m_from), m_languageName(m_to))});
      // TRANSLATORS: %1 is the language translated from, %2 the one translated to, %3 why not.
      return set(Failed{i18n("This computer can't translate from %1 to %2. %3.", m_languageName(m_from),
                             m_languageName(m_to), *reason)});
    }
    // The one answer that goes on. next() uses m_backend without a check, so it relies on a
    // backend being there in this case.
    case TranslationAvailability::Installed: break;
  }
  m_paragraphs = paragraphs(m_text);
  if (m_paragraphs.empty()) return set(Failed{i18n("Nothing to translate.")});
  next(0);
}

// At each call m_results holds exactly `index` entries, as every answer adds one, translated or
// not.
void SelectionTranslation::next(size_t index) {
  if (transcripts::isCancelled(m_cancel)) return;
  // Past the last paragraph: the results are joined with an empty line between them, the separator
  // paragraphs() splits at.
  if (index == m_paragraphs.size()) {
    std::string joined;
    for (size_t i = 0; i < m_results.size(); ++i) joined += (i ? "\n\n" : "") + m_results[i];
    return set(Done{joined, m_missed});
  }
  set(Working{int(index), int(m_paragraphs.size())});
  // The callback keeps a weak pointer of its own, so it can test whether this object still exists
  // without using `this`.
  std::weak_ptr<bool> alive = m_alive;
  m_backend->translate(
      m_paragraphs[index], m_from, m_to,
      [this, alive, index](Result<std::string> r) {
        // The order counts: m_cancel is a member and may be read only once the token shows that
        // the object is alive.
        if (!alive.lock() || transcripts::isCancelled(m_cancel)) return;
        if (r) {
          m_results.push_back(r.value());
        } else {
          // A refused paragraph keeps its place in its own words. With the second of three
          // refused, the result has three paragraphs and m_missed is 1.
          m_results.push_back(m_paragraphs[index]);
          ++m_missed;
        }
        next(index + 1);
      },
      m_cancel);
}

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

SelectionTranslationView::SelectionTranslationView(std::unique_ptr<SelectionTranslation> translation, QWidget* parent,
                                                   std::function<void(const std::string&)> copyText)
    : QWidget(parent), m_translation(std::move(translation)), m_copyText(std::move(copyText)) {
  if (!m_copyText)
    m_copyText = [](const std::string& text) {
      QApplication::clipboard()->clear();
      QApplication::clipboard()->setText(qs(text));
    };
  setFixedWidth(kWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(8);
  m_title = new Label(qs(m_translation->title()), Swatch::inkSecondary, Typeface::medium13, this);
  column->addWidget(m_title);
  auto* statusRow = new QHBoxLayout;
  statusRow->setSpacing(8);
  m_spinner = new ProcessingSpinner(this);
  statusRow->addWidget(m_spinner, 0, Qt::AlignVCenter);
  m_status = new Label(QString(), Swatch::inkSecondary, Typeface::regular13, this);
  m_status->setWordWrap(true);
  statusRow->addWidget(m_status, 1);
  column->addLayout(statusRow);
  auto* scroll = new QScrollArea(this);
  // The label follows the width of the area, so long text wraps instead of needing the horizontal
  // bar that is switched off below.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setMaximumHeight(320);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  makeQuietScrollArea(scroll);
  // The popover's own surface shows through: the area draws no background of its own.
  scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
  scroll->viewport()->setAutoFillBackground(false);
  m_text = new Label(QString(), Swatch::ink, Typeface::regular16, scroll);
  m_text->setAutoFillBackground(false);
  m_text->setAttribute(Qt::WA_TranslucentBackground);
  m_text->setWordWrap(true);
  m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
  m_text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // The scroll area takes ownership of the label.
  scroll->setWidget(m_text);
  m_scroll = scroll;
  column->addWidget(scroll);
  auto* row = new QHBoxLayout;
  m_note = new Label(QString(), Swatch::inkSecondary, Typeface::regular13, this);
  m_note->setWordWrap(true);
  row->addWidget(m_note, 1);
  m_copy = new KitButton(qi18n("Copy"), KitButton::Kind::Secondary, true, this);
  QObject::connect(m_copy, &QAbstractButton::clicked, this, [this] { copy(); });
  row->addWidget(m_copy);
  column->addLayout(row);
  // Comes after all the widgets are made, because refresh() uses them and can be called before
  // start() returns.
  m_translation->start([this] { refresh(); });
  refresh();
}

// Runs while the labels still exist, and cuts the callback that captures this view before they are
// destroyed.
SelectionTranslationView::~SelectionTranslationView() { m_translation->cancel(); }

void SelectionTranslationView::copy() {
  const auto* done = std::get_if<SelectionTranslation::Done>(&m_translation->phase());
  // Outside the finished phase there is no text to copy, so a direct call does nothing.
  if (!done) return;
  m_copyText(done->text);
  m_copied = true;
  m_copy->setText(qi18n("Copied"));
  // The new caption may need another width, so the layout is told to ask for the size again.
  m_copy->updateGeometry();
}

QWidget* SelectionTranslationView::progressIndicator() const { return m_spinner; }

// Every visibility and text follows from the phase alone, so it can be called at any time and any
// number of times.
void SelectionTranslationView::refresh() {
  const auto& phase = m_translation->phase();
  const auto* done = std::get_if<SelectionTranslation::Done>(&phase);
  const auto* failed = std::get_if<SelectionTranslation::Failed>(&phase);
  // The status label carries both the progress and the failure message, and gives way only to a
  // result.
  m_status->setVisible(!done);
  const bool working = !done && !failed;
  m_spinner->setVisible(working);
  if (working) m_spinner->startSpinning();
  if (failed) m_status->setText(qs(failed->message));
  else if (!done) m_status->setText(qs(m_translation->progressText()));
  m_scroll->setVisible(done != nullptr);
  m_copy->setVisible(done != nullptr);
  const auto note = m_translation->resultNote();
  // Shown with a result even when the note is empty: its stretch in the row keeps the Copy button
  // at the right edge.
  m_note->setVisible(done != nullptr);
  m_note->setText(note ? qs(*note) : QString());
  if (done) m_text->setText(qs(done->text));
  // The width is fixed, so this fits the height to what is now shown.
  adjustSize();
}

void SelectionTranslationView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Theme::shared().color(Swatch::raised));
}

}  // namespace dorvu::ui
