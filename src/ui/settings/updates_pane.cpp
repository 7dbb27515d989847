/*
 * Builds the updates page and keeps it current along two separate paths. refresh() rewrites the
 * header: it asks for the pending version and swaps between the plain check button and the accent
 * one, which both run the same callback. rebuild() discards the list and lays the release cards
 * out again from the stored notes, m_expanded and m_showsOlder; toggle() and showOlder() change
 * that state and then call it. m_shownExpanded holds the fold state drawn last, so that a new
 * chevron can turn from where its predecessor stood.
 */
#include "ui/settings/updates_pane.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>

#include "ui/kit/interface_text.h"
#include "ui/kit/motion.h"
#include "ui/kit/theme.h"
#include "ui/kit/turn_animation.h"
#include "ui/kit/tokens.h"
#include "ui/kit/widgets.h"

namespace dorvu::ui {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

constexpr int kSectionIndent = 18;

// "chevron.right" in 9-point semibold in a box 10 wide, turned a quarter down while its release is
// open; the turn from the card shown before is animated unless motion is reduced.
class ReleaseChevron : public QWidget {
 public:
  // m_turn starts at the final angle, so a chevron with no earlier state is drawn at rest without
  // a turn.
  ReleaseChevron(bool open, std::optional<bool> wasOpen, QWidget* parent) : QWidget(parent), m_turn(open ? 90 : 0) {
    setFixedWidth(Space::ml);
    setMinimumHeight(Space::l);
    if (wasOpen)
      animateTurn(this, m_turn, *wasOpen ? 90.0 : 0.0, m_turn, DorvuMotion::releaseToggleMs, QEasingCurve::InOutQuad);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The origin moves to the middle first, so the rotation turns the glyph about its own centre;
    // the text rectangle below is centred on that origin.
    painter.translate(width() / 2.0, height() / 2.0);
    painter.rotate(m_turn);
    painter.setFont(Theme::shared().font(FontToken{9, FontWeight::Semibold}));
    painter.setPen(Theme::shared().color(Swatch::inkTertiary));
    painter.drawText(QRectF(-width() / 2.0, -height() / 2.0, width(), height()), Qt::AlignCenter,
                     symbolGlyph("chevron.right"));
  }

 private:
  double m_turn;
};

}  // namespace

// Eight releases give 5 until the older ones are asked for and 8 after that; five or fewer are
// shown whole either way.
size_t shownReleaseCount(size_t releases, bool showsOlder) {
  return showsOlder || releases <= kReleasesShownAtFirst ? releases : kReleasesShownAtFirst;
}

std::string updatesVersionLine(const std::optional<std::string>& pending, const std::string& current) {
  // TRANSLATORS: %1 is a version number ("2.4.1").
  if (pending) return i18nc("Settings", "%1 available", *pending);
  // TRANSLATORS: %1 is the running version number ("2.4.1").
  return i18nc("Settings", "You're on %1", current);
}

UpdatesPane::UpdatesPane(UpdatesServices services, QWidget* parent) : QWidget(parent), m_s(std::move(services)) {
  setObjectName(QStringLiteral("app.dorvu.settings.updates"));
  // Opens the newest release at the start, which relies on the notes arriving newest first. The
  // check is needed because front() on an empty vector is undefined.
  if (!m_s.releases.empty()) m_expanded.insert(m_s.releases.front().version);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  Pane::Options o;
  o.title = qi18nc("Settings", "What's new in Dorvu.");
  o.subtitle = qi18nc("Settings",
                      "Recent releases, newest first. Updates come from a signed feed: Dorvu checks it against its "
                      "publisher's key and offers the download it names, which you install as you installed Dorvu.");
  o.width = Size::homeColumn;
  auto* pane = new Pane(o, this);
  m_version = new Label({}, Swatch::inkTertiary, Typeface::caption11, pane);
  pane->addTrailing(m_version);
  m_check = new KitButton({}, KitButton::Kind::Secondary, true, pane);
  m_check->setObjectName(QStringLiteral("checkForUpdates"));
  connect(m_check, &QAbstractButton::clicked, this, [this] {
    // The callback may be unset; the button then does nothing.
    if (m_s.checkForUpdates) m_s.checkForUpdates();
  });
  pane->addTrailing(m_check);
  m_update = new PaneActionButton(qi18nc("Settings", "Update\u2026"), "arrow.down.circle", pane);
  m_update->setObjectName(QStringLiteral("updateButton"));
  connect(m_update, &QAbstractButton::clicked, this, [this] {
    if (m_s.checkForUpdates) m_s.checkForUpdates();
  });
  pane->addTrailing(m_update);
  m_list = new QWidget(pane);
  auto* list = new QVBoxLayout(m_list);
  list->setContentsMargins(0, 0, 0, 0);
  list->setSpacing(Space::l);
  pane->addContent(m_list);
  layout->addWidget(pane);
  // Both calls come last: refresh() writes to the label and the two buttons, and rebuild() fills
  // the layout of m_list.
  refresh();
  rebuild();
}

void UpdatesPane::refresh() {
  // An unset callback counts as no version waiting.
  const auto pending = m_s.pendingVersion ? m_s.pendingVersion() : std::nullopt;
  m_version->setText(qs(updatesVersionLine(pending, m_s.currentVersion)));
  m_version->setColor(pending ? Swatch::ink : Swatch::inkTertiary);
  m_check->setText(qi18n("Check for Updates\u2026"));
  // One of the two buttons is hidden whenever the other shows. updateButton() depends on that, so
  // change both lines together.
  m_check->setVisible(!pending);
  m_update->setVisible(pending.has_value());
}

QString UpdatesPane::versionLine() const { return m_version->text(); }
QString UpdatesPane::buttonTitle() const { return updateButton()->text(); }
// Asks isHidden(), which reflects the button's own flag, and not isVisible(), which is false for
// both buttons while the page itself is not on screen. The cast gives both branches one common
// type.
QAbstractButton* UpdatesPane::updateButton() const {
  return m_update->isHidden() ? static_cast<QAbstractButton*>(m_check) : m_update;
}

void UpdatesPane::toggle(const std::string& version) {
  // erase() returns how many entries it removed: 1 for an open release, which is thereby closed,
  // and 0 for a closed one, which is then inserted.
  if (!m_expanded.erase(version)) m_expanded.insert(version);
  rebuild();
}

void UpdatesPane::showOlder() {
  m_showsOlder = true;
  rebuild();
}

void UpdatesPane::rebuild() {
  auto* list = static_cast<QVBoxLayout*>(m_list->layout());
  // takeAt() hands over the layout item but does not delete its widget, so the two are disposed of
  // separately. deleteLater() leaves the old widgets alive until control is back in the event
  // loop.
  while (QLayoutItem* item = list->takeAt(0)) {
    if (item->widget()) item->widget()->deleteLater();
    delete item;
  }
  // Reset before the early return, so that cardCount() answers 0 when there are no notes.
  m_cards = 0;
  if (m_s.releases.empty()) {
    list->addWidget(new Label(qi18n("No release notes available."), Swatch::inkSecondary, Typeface::regular16, m_list));
    return;
  }
  const size_t shown = shownReleaseCount(m_s.releases.size(), m_showsOlder);
  for (size_t i = 0; i < shown; ++i) {
    const ReleaseNotes& r = m_s.releases[i];
    const bool open = isExpanded(r.version);
    auto* card = new Surface(m_list);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(Space::xxl, Space::xxl, Space::xxl, Space::xxl);
    column->setSpacing(Space::m);
    auto* header = new QPushButton(card);
    header->setFlat(true);
    header->setCursor(Qt::PointingHandCursor);
    header->setObjectName(QStringLiteral("release-") + qs(r.version));
    // Read as the words it shows, as the projects' fold button is, with whether it is open.
    // TRANSLATORS: read by a screen reader; %1 is the version number, %2 the release's date.
    header->setAccessibleName(qi18n("Version %1, %2", r.version, r.date));
    header->setAccessibleDescription(open ? qi18nc("Fold state, read by a screen reader", "Expanded")
                                          : qi18nc("Fold state, read by a screen reader", "Collapsed"));
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(Space::xs);
    // Empty on the first build, when no chevron should turn. Later, a release just opened is
    // missing from m_shownExpanded but present in m_expanded, so its chevron turns from 0 to 90
    // degrees, while the others start where they end.
    const std::optional<bool> wasOpen =
        m_shownExpanded ? std::optional(m_shownExpanded->count(r.version) != 0) : std::nullopt;
    auto* chevron = new ReleaseChevron(open, wasOpen, header);
    chevron->setObjectName(QStringLiteral("releaseChevron-") + qs(r.version));
    headerRow->addWidget(chevron);
    // TRANSLATORS: %1 is the version number ("2.4.1").
    headerRow->addWidget(new Label(qi18n("Version %1", r.version), Swatch::ink, Typeface::notesHeading14, header));
    headerRow->addWidget(new Label(qs(r.date), Swatch::inkTertiary, Typeface::caption11, header));
    headerRow->addStretch(1);
    // QPushButton takes its size hint from its own text and icon and not from a layout placed
    // inside it. This header has no text of its own, so room for the row is set explicitly.
    header->setMinimumHeight(header->sizeHint().height() + Space::s);
    drawKeyboardFocusOver(header, Radius::chip);
    header->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; text-align: left; }"));
    // Copied into the click handler, so the queued call has its own string and does not depend on
    // the loop's reference.
    const std::string version = r.version;
    // Queued: toggling rebuilds the list, this header with it.
    connect(
        header, &QAbstractButton::clicked, this, [this, version] { toggle(version); }, Qt::QueuedConnection);
    column->addWidget(header);
    if (open) {
      for (const auto& section : r.sections) {
        auto* block = new QWidget(card);
        auto* lines = new QVBoxLayout(block);
        lines->setContentsMargins(kSectionIndent, 0, 0, 0);
        lines->setSpacing(Space::xs);
        lines->addWidget(new Label(qs(section.heading), Swatch::inkSecondary, Typeface::medium13, block));
        for (const auto& bullet : section.bullets) {
          auto* row = new QHBoxLayout;
          row->setSpacing(Space::xs);
          row->addWidget(new Label(QStringLiteral("\u2022"), Swatch::inkTertiary, Typeface::regular13, block), 0,
                         Qt::AlignTop);
          auto* text = new Label({}, Swatch::ink, Typeface::regular13, block);
          // Bold, code and links in the notes show as such; Qt falls back to the plain text.
          text->setTextFormat(Qt::MarkdownText);
          text->setText(qs(bullet));
          // Read as its words: a screen reader would otherwise say the Markdown's marks too.
          QTextDocument plain;
          plain.setMarkdown(qs(bullet));
          text->setAccessibleName(plain.toPlainText().trimmed());
          text->setWordWrap(true);
          text->setOpenExternalLinks(true);
          // The link colour comes from the palette and not from the label's text colour. palette()
          // returns a const reference, so a copy is changed and set back.
          QPalette palette = text->palette();
          palette.setColor(QPalette::Link, Theme::shared().color(Swatch::link));
          text->setPalette(palette);
          row->addWidget(text, 1);
          lines->addLayout(row);
        }
        column->addWidget(block);
      }
    }
    list->addWidget(card);
    ++m_cards;
  }
  // Recorded after the loop, because the chevrons above read the previous state. Set earlier, it
  // would make each turn start at its end.
  m_shownExpanded = m_expanded;
  // With eight releases and five shown, the button reads (3). After showOlder() the two numbers
  // are equal and no button is made.
  if (shown < m_s.releases.size()) {
    // TRANSLATORS: %1 is the number of older releases.
    auto* older = new KitButton(qi18n("Show older releases (%1)", m_s.releases.size() - shown),
                                KitButton::Kind::Secondary, false, m_list);
    older->setObjectName(QStringLiteral("showOlder"));
    // Queued as the headers are, since showOlder() rebuilds the list that holds this button.
    connect(
        older, &QAbstractButton::clicked, this, [this] { showOlder(); }, Qt::QueuedConnection);
    list->addWidget(older, 0, Qt::AlignLeft);
  }
}

}  // namespace dorvu::ui
