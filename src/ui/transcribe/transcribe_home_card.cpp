/*
 * Fills a card with the newest transcripts, a button to open files and the last problem met, and
 * hides it when there is nothing to tell. refresh() rebuilds all of it from the store, the queue
 * and m_problem; changes in the store or the queue reach it by way of the event loop. Rows, "See
 * All" and newly added files lead to the Transcribe page through openTranscribePage().
 */
#include "ui/transcribe/transcribe_home_card.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "storage/transcript_store.h"
#include "ui/kit/widgets.h"
#include "ui/transcribe/transcribe_pane.h"
#include "ui/transcribe/transcribe_widgets.h"
#include "ui/transcribe/transcript_list_row_view.h"
#include "ui/transcript/transcript_widgets.h"
#include "ui/kit/interface_text.h"

namespace dorvu::ui {

namespace {
QString qs(const std::string& s) { return QString::fromStdString(s); }
constexpr FontToken kHeadingFont{19, FontWeight::Bold, FontDesign::Serif};
}  // namespace

// One reason is enough. A problem alone also shows the card, as a first file that fails would
// otherwise leave its message unseen.
bool TranscribeHomeCard::showsCard(bool hasTranscripts, bool meetingIdle, bool queueWorking, bool hasProblem) {
  return hasTranscripts || !meetingIdle || queueWorking || hasProblem;
}

// The result points into the list passed in, so it is good only until that list changes. Cutting
// comes after sorting, or newer transcripts late in the list would be lost; those with equal dates
// keep their order.
std::vector<const Transcript*> TranscribeHomeCard::recentTranscripts(const std::vector<Transcript>& transcripts) {
  std::vector<const Transcript*> sorted;
  for (const auto& t : transcripts)
    if (!TranscribePane::isSubtitleFilm(t)) sorted.push_back(&t);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Transcript* a, const Transcript* b) { return a->createdAt > b->createdAt; });
  if (sorted.size() > kRecent) sorted.resize(kRecent);
  return sorted;
}

void TranscribeHomeCard::openTranscribePage(NavigationState& nav, const std::optional<Uuid>& id) {
  // Written the way a binding writes it: the selection change follows with the item before.
  nav.setSelected(SidebarItem::Transcribe);
  if (!id) return;
  nav.pendingTranscript = id->str();
  nav.resetProjectFilter();
  // Comes last, so that whoever it tells finds both the pending id and the reset filter.
  nav.changed();
}

TranscribeHomeCard::TranscribeHomeCard(Deps deps, QWidget* parent) : QWidget(parent), m_d(std::move(deps)) {
  setObjectName(QStringLiteral("transcribeHomeCard"));
  m_layout = new QVBoxLayout(this);
  m_layout->setContentsMargins(24, 24, 24, 24);
  m_layout->setSpacing(16);
  std::weak_ptr<bool> alive = m_alive;
  auto later = [this, alive] {
    // Puts the rebuild off until the notification has returned. The token is tested again then, as
    // the card may be on its way out.
    QTimer::singleShot(0, this, [this, alive] {
      if (alive.lock()) refresh();
    });
  };
  m_storeToken = m_d.store.addObserver(later);
  m_queueToken = m_d.queue.addObserver(later);
  refresh();
}

TranscribeHomeCard::~TranscribeHomeCard() {
  m_alive.end();
  m_d.store.removeObserver(m_storeToken);
  m_d.queue.removeObserver(m_queueToken);
}

void TranscribeHomeCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  paintSurface(p, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), false, std::nullopt);
}

void TranscribeHomeCard::refresh() {
  clearLayout(m_layout);
  // Without the callback the meeting counts as idle and so gives no reason to show the card.
  const bool idle = !m_d.meetingIdle || m_d.meetingIdle();
  const auto& all = m_d.store.transcripts();
  // Leaves out the same transcripts as recentTranscripts(), so subtitle films alone do not bring
  // up a card with no rows.
  const bool listed =
      std::any_of(all.begin(), all.end(), [](const Transcript& t) { return !TranscribePane::isSubtitleFilm(t); });
  const bool shows = showsCard(listed, idle, m_d.queue.progress().current.has_value(), m_problem.has_value());
  setVisible(shows);
  if (!shows) return;
  auto* heading = new QHBoxLayout;
  heading->setSpacing(8);
  heading->addWidget(new Label(qi18n("Meetings and files"), Swatch::accent, kHeadingFont, this));
  heading->addStretch();
  auto* choose = new KitButton(qi18n(TranscribePane::kTranscribeFile), KitButton::Kind::Secondary, true, this);
  choose->setObjectName(QStringLiteral("homeChoose"));
  connect(choose, &QAbstractButton::clicked, this, [this] { chooseFiles(); });
  heading->addWidget(choose);
  m_layout->addLayout(heading);
  if (m_problem) {
    auto* problem = new Label(qs(*m_problem), Swatch::danger, Typeface::regular13, this);
    problem->setWordWrap(true);
    m_layout->addWidget(problem);
  }
  const auto recent = recentTranscripts(m_d.store.transcripts());
  // Until the store has loaded, the hint below stands in for the list.
  if (m_d.store.isLoaded() && !recent.empty()) {
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    auto* all = new FlatButton(qi18n("See All"), Swatch::highlight, Typeface::medium13, this);
    connect(all, &QAbstractButton::clicked, this, [this] { openTranscribePage(m_d.nav, std::nullopt); });
    column->addWidget(new SectionHeader(qi18nc("Section title in capitals", "RECENT"), QString(), all, this));
    const Date now = m_d.now ? m_d.now() : Date::now();
    for (const Transcript* t : recent) {
      auto* row =
          new TranscriptListRowView(TranscriptListRow::make(*t, false, false, true, {}, now, m_d.calendar), this);
      // TRANSLATORS: %1 is the transcript's title.
      row->setToolTip(qi18nc("Tooltip of a transcript row", "Open %1", t->shortTitle()));
      row->setFocusPolicy(Qt::StrongFocus);  // a button of the card, as "See All" is
      // Copied, because t points into the store's list, which may have changed by the time of the
      // click.
      const Uuid id = t->id;
      row->onClick = [this, id] { openTranscribePage(m_d.nav, id); };
      column->addWidget(row);
    }
    m_layout->addLayout(column);
  } else {
    auto* empty = new Label(qi18n("Record a meeting or open a file, and it is written down here."),
                            Swatch::inkSecondary, Typeface::regular13, this);
    empty->setWordWrap(true);
    m_layout->addWidget(empty);
  }
}

// Files can be reported twice: in the return value, and later through the callback, which may come
// after the card is gone and so tests the token first. A later report without a problem leaves the
// shown message alone. Of several new transcripts, the first one is opened.
void TranscribeHomeCard::chooseFiles() {
  if (!m_d.chooseFiles) return;
  std::weak_ptr<bool> alive = m_alive;
  const auto report = m_d.chooseFiles([this, alive](transcripts::TranscribeIntake::Report later) {
    if (!alive.lock()) return;
    if (later.problem) m_problem = later.problem;
    if (!later.ids.empty()) openTranscribePage(m_d.nav, later.ids.front());
    refresh();
  });
  // The immediate answer replaces the message, also with none.
  m_problem = report.problem;
  if (!report.ids.empty()) openTranscribePage(m_d.nav, report.ids.front());
  refresh();
}

}  // namespace dorvu::ui
