/*
 * Builds the widgets of the notes-model offer: the scan's step-by-step reveal, the reasons for a
 * local model, the card that downloads or adopts a model, and the one-line offer. What to show is
 * decided by the plain functions of notes_offer_model, and the code here turns their results into
 * labels and buttons. The card and the offer poll the shared model store on a 250 ms timer rather
 * than being told of changes, so a button acts on the store and a later refresh shows the outcome.
 * The card compares new content with what it shows and rebuilds its whole column when they differ.
 * Text from the engine is std::string and is turned into QString at the moment it is shown.
 */
#include "ui/engines/notes_offer_views.h"

#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <thread>

#include "platform/atomic_file.h"
#include "ui/kit/file_manager.h"
#include "ui/kit/interface_text.h"
#include "ui/kit/widgets.h"

namespace dorvu::ui {

namespace {

// Reads the bytes as UTF-8, which the texts need for characters such as the middle dot between a
// model's name and its size.
QString qs(const std::string& s) { return QString::fromStdString(s); }

// Decides whether the scan is revealed in steps at all. It is asked once per showing, in
// showEvent(), while the fade of a step asks reducesNow(), so a plan of several steps can still
// run without fades.
bool desktopReduces() { return Theme::desktopReducesMotion(); }

// "debugReduceMotion" when set, else the desktop, read at each step.
bool reducesNow() { return Theme::shared().reducesMotion(); }

// With a parent the layout is installed on that widget at once; without one the caller has to add
// it to another layout. The margins are zeroed because Qt would otherwise take them from the
// style; callers that want some set them afterwards.
QHBoxLayout* row(int spacing, QWidget* parent = nullptr) {
  auto* layout = new QHBoxLayout(parent);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  return layout;
}

QVBoxLayout* column(int spacing, QWidget* parent = nullptr) {
  auto* layout = new QVBoxLayout(parent);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  return layout;
}

// Gives back the label it was handed, so that a label can be made, wrapped and added in one
// expression.
Label* wrapping(Label* label) {
  label->setWordWrap(true);
  // A new policy keeps the height-for-width that word wrap asked for: without it the column
  // gives a long text the height of its narrowest layout, as a gap above and below it.
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  policy.setHeightForWidth(true);
  label->setSizePolicy(policy);
  return label;
}

// Empties a layout for rebuild(). Widgets go through deleteLater() because a rebuild can start
// inside the click of a button that stands in this layout, and that button must live until its
// signal has returned. Deleting the item frees a nested layout itself but not a widget, hence the
// separate step for widgets.
void clear(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) w->deleteLater();
    if (QLayout* inner = item->layout()) clear(inner);
    delete item;
  }
}

// A thin bar of the download's fraction in the accent colour over the track.
class ProgressBar : public QWidget {
 public:
  // The fraction is fixed for the widget's life: a new one changes the card's content, and the
  // rebuild makes a new bar. Clamping keeps the fill inside the track and the spoken percentage
  // between 0 and 100.
  ProgressBar(double fraction, QWidget* parent) : QWidget(parent), m_fraction(std::clamp(fraction, 0.0, 1.0)) {
    setFixedHeight(6);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The cast cuts off rather than rounds, so 0.999 is read out as 99 % and 100 % appears only
    // for a full bar.
    setAccessibleName(QString::number(static_cast<int>(m_fraction * 100)) + " %");
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto& theme = Theme::shared();
    // One pixel is left free above and below, so the 6 pixel widget draws a bar 4 pixels high.
    const QRectF r = QRectF(rect()).adjusted(0, 1, 0, -1);
    QPainterPath track;
    track.addRoundedRect(r, r.height() / 2, r.height() / 2);
    p.fillPath(track, theme.color(Swatch::track));
    if (m_fraction > 0) {
      QPainterPath fill;
      QRectF f = r;
      // The fill is at least as wide as it is high, so its round ends keep their shape. At 0.01 of
      // a 300 pixel bar the width would be 3, and it is raised to 4.
      f.setWidth(std::max(r.height(), r.width() * m_fraction));
      fill.addRoundedRect(f, r.height() / 2, r.height() / 2);
      p.fillPath(fill, theme.color(Swatch::accent));
    }
  }

 private:
  double m_fraction;
};

}  // namespace

// One scan row, drawn whole so that it can fade as one: the check, the label in a column 104
// points wide and the value.
class ScanRow : public QWidget {
 public:
  ScanRow(QString label, QString value, QWidget* parent)
      : QWidget(parent), m_label(std::move(label)), m_value(std::move(value)) {
    setAccessibleName(m_label + ": " + m_value);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  }
  // Called by the fade for every animation value. It asks for a repaint only, not a new layout,
  // since the row's size doesn't depend on its opacity.
  void setOpacity(double opacity) {
    m_opacity = opacity;
    update();
  }
  double opacity() const { return m_opacity; }
  QSize sizeHint() const override {
    const QFontMetrics value(Theme::shared().font(Typeface::digits12));
    const QFontMetrics label(Theme::shared().font(Typeface::regular13));
    // The width runs from the left edge to the end of the value; the check and the label lie
    // within kValueX. The height is that of the taller font, but at least 17.
    return {kValueX + value.horizontalAdvance(m_value), std::max({label.height(), value.height(), 17})};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (m_opacity <= 0) return;
    QPainter p(this);
    p.setOpacity(m_opacity);
    const auto& theme = Theme::shared();
    const QPixmap check = symbolPixmap("checkmark.circle.fill", theme.color(Swatch::sage), 12, devicePixelRatioF());
    // The pixmap's size is in device pixels, the drawing position in logical ones. At a ratio of 2
    // a pixmap 24 pixels high counts as 12, and without the division it would sit too high.
    const QSizeF checkSize = QSizeF(check.size()) / check.devicePixelRatio();
    p.drawPixmap(QPointF(0, (height() - checkSize.height()) / 2), check);
    p.setFont(theme.font(Typeface::regular13));
    p.setPen(theme.color(Swatch::inkSecondary));
    p.drawText(QRect(kLabelX, 0, kLabelWidth, height()), Qt::AlignLeft | Qt::AlignVCenter, m_label);
    p.setFont(theme.font(Typeface::digits12));
    p.setPen(theme.color(Swatch::ink));
    p.drawText(QRect(kValueX, 0, width() - kValueX, height()), Qt::AlignLeft | Qt::AlignVCenter, m_value);
  }

 private:
  // The value column follows from the label column: with the label starting at 20 and 104 wide,
  // the values start at 128 in every row, so they line up whatever the label says.
  static constexpr int kLabelX = 16 + 4, kLabelWidth = HardwareScanView::kLabelColumn,
                       kValueX = kLabelX + kLabelWidth + 4;
  QString m_label, m_value;
  // Rows start out invisible but keep their place in the layout, so revealing them moves nothing.
  double m_opacity = 0;
};

namespace {

// A text button in the link colour.
QPushButton* linkButton(const QString& title, QWidget* parent) {
  auto* b = new QPushButton(title, parent);
  b->setFlat(true);
  b->setCursor(Qt::PointingHandCursor);
  b->setFont(Theme::shared().font(Typeface::caption11));
  drawKeyboardFocusOver(b, Radius::chip);
  b->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; color: %1; }")
                       .arg(Theme::shared().color(Swatch::link).name()));
  return b;
}

}  // namespace

// ---- Machine scan ----

HardwareScanView::HardwareScanView(engines::HardwareScan scan, bool still, QWidget* parent)
    : QWidget(parent), m_scan(std::move(scan)), m_still(still) {
  auto* layout = column(4, this);
  m_heading = new Label(qi18n(HardwareScanTexts::checkingHeading), Swatch::ink, Typeface::emphasis13, this);
  layout->addWidget(m_heading);
  // m_rows keeps the order of the scan's rows; apply() relies on it when it shows the first
  // `shown` of them.
  for (const auto& [label, value] : m_scan.rows()) {
    auto* line = new ScanRow(qs(label), qs(value), this);
    m_rows.push_back(line);
    layout->addWidget(line);
  }
  auto* note = new Label(qi18n(HardwareScanTexts::privacyNote), Swatch::inkTertiary, Typeface::caption11, this);
  note->setContentsMargins(0, 2, 0, 0);
  wrapping(note);
  m_note = note;
  layout->addWidget(note);
  // Single shot, because the waits differ from step to step: next() starts it again with the delay
  // of the step that follows.
  m_timer = new QTimer(this);
  m_timer->setSingleShot(true);
  connect(m_timer, &QTimer::timeout, this, [this] { next(); });
  apply(0, false, false);
}

// Brings the whole view to one state, not just the change since the last step, so it serves a
// reset, a normal step and a jump to the end alike. What already stands at its target is left
// alone by the fade.
void HardwareScanView::apply(int shown, bool finished, bool animated) {
  m_shown = shown;
  m_finished = finished;
  m_heading->setText(qi18n(finished ? HardwareScanTexts::foundHeading : HardwareScanTexts::checkingHeading));
  // Fades from where the widget stands now, so a step during a running fade carries on from it.
  auto fade = [&](QObject* owner, double from, double to, std::function<void(double)> set) {
    // Without this each step would start a pointless animation on every row revealed before it.
    if (from == to) return;
    if (!animated) {
      set(to);
      return;
    }
    // The animation belongs to the widget it fades and the connection has that widget as context,
    // so both end with it. The setter is captured by copy because the ticks come after this call
    // has returned.
    auto* a = new QVariantAnimation(owner);
    a->setDuration(200);
    a->setEasingCurve(QEasingCurve::OutCubic);
    a->setStartValue(from);
    a->setEndValue(to);
    connect(a, &QVariantAnimation::valueChanged, owner, [set](const QVariant& v) { set(v.toDouble()); });
    a->start(QAbstractAnimation::DeleteWhenStopped);
  };
  for (std::size_t i = 0; i < m_rows.size(); ++i) {
    auto* row = m_rows[i];
    // `shown` is a count: 2 reveals the rows at index 0 and 1.
    const bool visible = static_cast<int>(i) < shown;
    fade(row, row->opacity(), visible ? 1 : 0, [row](double v) { row->setOpacity(v); });
    // Rows not yet revealed are not read out either.
    row->setAccessibleDescription(visible ? QString() : qi18nc("Screen reader: a row that is not shown", "hidden"));
  }
  auto* note = m_note;
  // The note is a plain label without an opacity of its own, so it fades through its colour.
  // m_noteOpacity remembers where it stands, as the start of the next fade.
  fade(note, m_noteOpacity, finished ? 1 : 0, [this, note](double v) {
    m_noteOpacity = v;
    note->setColor(Swatch::inkTertiary, v);
  });
}

// An index past the last row gives 0, the same as a hidden row.
double HardwareScanView::rowOpacity(std::size_t i) const { return i < m_rows.size() ? m_rows[i]->opacity() : 0; }

void HardwareScanView::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // A view put on screen anew starts from the first row.
  m_steps = hardwareScanReveal(static_cast<int>(m_rows.size()), m_still, desktopReduces());
  m_step = 0;
  apply(0, false, false);
  // A single step means there is nothing to play, so it is applied without its delay. That is the
  // plan for a still view or reduced motion, and also for a scan without rows, where only the note
  // would follow. The plan has at least one step, so reading index 0 is in range.
  if (m_steps.size() == 1) {
    apply(m_steps[0].shown, m_steps[0].finished, false);
    return;
  }
  // For three rows the waits are 350, 350, 350 and 250 ms, so the note begins to appear after 1300
  // ms.
  m_timer->start(m_steps[0].delayMs);
}

// An active timer means that steps are outstanding. Running them here leaves the view in its
// finished state; once the view counts as invisible, next() neither fades nor starts the timer
// again.
void HardwareScanView::hideEvent(QHideEvent* e) {
  QWidget::hideEvent(e);
  // Leaving the screen cuts the waits short; the remaining steps run straight on.
  if (!m_timer->isActive()) return;
  m_timer->stop();
  while (m_step < m_steps.size()) next();
}

// Plays one step, for the timer and for hideEvent(). m_step is moved on before the step is
// applied, so afterwards it names the step whose delay has to be waited for, or equals the size
// when the reveal is over.
void HardwareScanView::next() {
  if (m_step >= m_steps.size()) return;
  const RevealStep s = m_steps[m_step++];
  apply(s.shown, s.finished, isVisible() && !reducesNow());
  if (m_step < m_steps.size() && isVisible()) m_timer->start(m_steps[m_step].delayMs);
}

// ---- Benefits ----

WhyLocalModelView::WhyLocalModelView(double sizeGB, bool compact, QWidget* parent) : QWidget(parent) {
  // Compact gives a grid of titles with the explanations as tooltips; otherwise each benefit has a
  // line with its full text. Both end with the cost line for the given size.
  auto* layout = column(4, this);
  layout->setContentsMargins(0, 4, 0, 4);
  layout->addWidget(new Label(qi18n("Why a model on this computer?"), Swatch::ink, Typeface::emphasis13, this));
  if (compact) {
    auto* grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(4);
    int r = 0;
    // benefitRows() puts two benefits in a row, so five would give rows of 2, 2 and 1, and the
    // last cell on the right stays empty.
    for (const auto& cells : benefitRows()) {
      int c = 0;
      for (const auto& b : cells) {
        auto* cell = new QWidget(this);
        auto* h = row(4, cell);
        h->addWidget(new SymbolLabel(b.symbol, Swatch::accent, 11, 16, cell));
        h->addWidget(wrapping(new Label(qs(b.title), Swatch::inkSecondary, Typeface::regular13, cell)), 1);
        cell->setToolTip(qs(b.text));
        grid->addWidget(cell, r, c++);
      }
      ++r;
    }
    // Equal stretch keeps both columns the same width, however long the titles are.
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);
  } else {
    for (const auto& b : engines::WhyLocalModel::benefits()) {
      auto* line = new QWidget(this);
      auto* h = row(8, line);
      auto* symbol = new SymbolLabel(b.symbol, Swatch::accent, 11, 16, line);
      symbol->setAccessibleName({});
      h->addWidget(symbol, 0, Qt::AlignTop);
      auto* text = wrapping(new Label({}, Swatch::inkSecondary, Typeface::regular13, line));
      text->setTextFormat(Qt::RichText);
      // The label reads rich text, so title and text are escaped; a "<" or "&" in them would
      // otherwise be taken as markup. Both go into one arg() call, which fills the places
      // together, so a "%2" inside the title is not replaced by the text.
      text->setText(QStringLiteral("<span style=\"font-weight:500\">%1. </span>%2")
                        .arg(qs(b.title).toHtmlEscaped(), qs(b.text).toHtmlEscaped()));
      h->addWidget(text, 1);
      layout->addWidget(line);
    }
  }
  layout->addWidget(wrapping(
      new Label(qs(engines::WhyLocalModel::costText(sizeGB)), Swatch::inkTertiary, Typeface::caption11, this)));
}

// ---- Card ----

NotesModelCard::NotesModelCard(engines::HardwareScan scan, engines::LocalModelStore& store,
                               std::function<void()> onLater, bool inGuide, NotesModelActions actions, QWidget* parent)
    : QWidget(parent),
      m_scan(std::move(scan)),
      m_store(store),
      m_onLater(std::move(onLater)),
      m_inGuide(inGuide),
      m_actions(std::move(actions)) {
  // A default goes in only where the caller gave no action, so a caller can replace single ones.
  // serverFound gets none here: refresh() deals with its absence.
  if (!m_actions.download)
    m_actions.download = [this](const engines::LocalModel& m) {
      // The store's download blocks until the file is in; it runs beside the interface.
      auto* s = &m_store;
      // The thread holds the store's address and its own copy of the model, nothing of the card,
      // so the card may go away during a download. The store has to stay until the download
      // returns.
      std::thread([s, m] { s->download(m); }).detach();
    };
  if (!m_actions.cancel) m_actions.cancel = [this] { m_store.cancel(); };
  if (!m_actions.showInFiles)
    m_actions.showInFiles = [this](const engines::LocalModel& m) {
      revealInFileManager(m_store.modelFile(m).string());
    };
  if (!m_actions.usePlacedFile)
    m_actions.usePlacedFile = [this](const engines::LocalModel& m) { m_store.usePlacedFile(m); };
  if (!m_actions.openFolder)
    m_actions.openFolder = [this] {
      // The folder is taken as the parent of the path the store gives for a default model, just as
      // refresh() does for the text, so the button opens the folder that the card names.
      const auto folder = m_store.modelFile(engines::LocalModel{}).parent_path();
      (void)createPrivateFolder(folder);  // the file manager says so when it cannot open it
      openFolder(folder);
    };
  auto* surface = new Surface(this);
  surface->setTint(Swatch::accent);
  auto* outer = column(0, this);
  outer->addWidget(surface);
  // The column must exist before the first refresh(), which fills it. Its parent widget, the
  // surface, is what rebuild() uses as the host of the new widgets.
  m_layout = column(8, surface);
  m_layout->setContentsMargins(16, 16, 16, 16);
  m_timer = new QTimer(this);
  connect(m_timer, &QTimer::timeout, this, [this] { refresh(); });
  m_timer->start(250);
  // Fills the card right away, so that it isn't empty until the first tick.
  refresh();
}

// Takes a snapshot of the store, has notesCardContent() work out the content, and rebuilds only
// when it differs from what is shown. Without the comparison the buttons would be replaced four
// times a second, even under a press or the keyboard focus.
void NotesModelCard::refresh() {
  NotesCardInputs in;
  in.scan = m_scan;
  in.state = m_store.state();
  in.transfer = m_store.transfer();
  in.installed = m_store.installedModel();
  in.installedBytes = m_store.installedFileBytes();
  in.catalogue = engines::LocalModel::catalogue();
  in.inGuide = m_inGuide;
  in.hasLater = static_cast<bool>(m_onLater);
  in.now = std::chrono::system_clock::now();
  // With the home folder "/home/me", "/home/me/.local/share/dorvu/models" becomes
  // "~/.local/share/dorvu/models".
  in.modelsFolder =
      homeRelative(m_store.modelFile(engines::LocalModel{}).parent_path().string(), QDir::homePath().toStdString());
  // Looked up at each tick, so a file that is put into the folder by hand enables "Use the File"
  // without a further click. The first half guards the access to the recommendation, which may be
  // missing.
  in.recommendedFileThere = m_scan.pick.recommended && m_store.hasFile(m_scan.pick.recommended->model);
  // Without a callback the server counts as found, and the card shows no warning about it.
  in.serverFound = !m_actions.serverFound || m_actions.serverFound();
  auto content = notesCardContent(in);
  // m_built makes the first call build the card even if its content equals a default
  // NotesCardContent.
  if (m_built && content == m_content) return;
  m_content = std::move(content);
  m_built = true;
  rebuild();
}

// Fills the column anew in one of three forms: the model installed although none was recommended,
// the reason why no model fits, or the recommended model with its status and the other options.
void NotesModelCard::rebuild() {
  clear(m_layout);
  QWidget* host = m_layout->parentWidget();
  const auto& c = m_content;
  // Asked before `recommended`, which is false in this case too; the other way round an installed
  // model would be shown as if there were none.
  if (c.installedOnly) {
    auto* head = new QWidget(host);
    auto* h = row(4, head);
    h->addWidget(new SymbolLabel("laptopcomputer", Swatch::accent, 12, 16, head));
    h->addWidget(new Label(qi18nc("Notes model card", "On this computer"), Swatch::accent, Typeface::emphasis13, head),
                 1);
    m_layout->addWidget(head);
    m_layout->addWidget(new Label(qs(c.title), Swatch::ink, Typeface::medium16, host));
    m_layout->addWidget(wrapping(new Label(qs(c.body), Swatch::inkSecondary, Typeface::regular13, host)));
    m_layout->addWidget(statusArea());
    return;
  }
  if (!c.recommended) {
    auto* head = new QWidget(host);
    auto* h = row(4, head);
    h->addWidget(new SymbolLabel("info.circle", Swatch::inkSecondary, 12, 16, head));
    h->addWidget(new Label(qs(c.title), Swatch::ink, Typeface::emphasis13, head), 1);
    m_layout->addWidget(head);
    m_layout->addWidget(wrapping(new Label(qs(c.body), Swatch::inkSecondary, Typeface::regular13, host)));
    return;
  }
  auto* head = new QWidget(host);
  auto* h = row(4, head);
  h->addWidget(new SymbolLabel("sparkles", Swatch::accent, 12, 16, head));
  h->addWidget(
      new Label(qi18nc("Notes model fit", "Best fit for this computer"), Swatch::accent, Typeface::emphasis13, head),
      1);
  m_layout->addWidget(head);
  m_layout->addWidget(new Label(qs(c.title), Swatch::ink, Typeface::medium16, host));
  m_layout->addWidget(wrapping(new Label(qs(c.body), Swatch::inkSecondary, Typeface::regular13, host)));
  // The size is set only while there is no model yet or the last try failed, so the reasons
  // disappear once a download begins.
  if (c.whySizeGB) m_layout->addWidget(new WhyLocalModelView(*c.whySizeGB, m_inGuide, host));
  if (c.handRoute && c.status == NotesCardContent::Status::Controls) {
    // Where the file goes, in the card's own column so that it wraps at the card's width.
    auto* route = wrapping(new Label(qs(c.handRoute->text), Swatch::ink, Typeface::regular13, host));
    route->setObjectName(QStringLiteral("notesHandRoute"));
    route->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    route->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_layout->addWidget(route);
  }
  m_layout->addWidget(statusArea());
  if (!c.others.empty()) m_layout->addWidget(otherOptions());
}

// Builds the part that depends on the download state. The caller adds the returned widget to the
// column, and the host owns it until the next rebuild.
QWidget* NotesModelCard::statusArea() {
  QWidget* host = m_layout->parentWidget();
  auto* area = new QWidget(host);
  auto* v = column(4, area);
  const auto& c = m_content;
  // Only the card of a recommended model has controls; an installed one alone shows its ready line.
  const auto recommended = m_scan.pick.recommended;
  switch (c.status) {
    case NotesCardContent::Status::Progress: {
      v->addWidget(new ProgressBar(c.fraction, area));
      auto* line = new QWidget(area);
      auto* h = row(8, line);
      h->addWidget(new Label(qs(c.progressText), Swatch::inkTertiary, Typeface::caption11, line));
      h->addStretch(1);
      auto* cancel = new KitButton(qi18n("Cancel"), KitButton::Kind::Secondary, true, line);
      connect(cancel, &QAbstractButton::clicked, this, [this] { m_actions.cancel(); });
      h->addWidget(cancel);
      v->addWidget(line);
      v->addWidget(
          wrapping(new Label(qi18n("You can record and transcribe now. Notes are written here when this finishes."),
                             Swatch::inkTertiary, Typeface::caption11, area)));
      break;
    }
    case NotesCardContent::Status::Verifying:
      v->addWidget(new Label(qi18n("Checking the download…"), Swatch::inkTertiary, Typeface::caption11, area));
      break;
    case NotesCardContent::Status::Ready: {
      auto* line = new QWidget(area);
      auto* h = row(4, line);
      if (c.serverMissing) h->addWidget(new SymbolLabel("exclamationmark.triangle.fill", Swatch::clay, 12, 16, line));
      else h->addWidget(new SymbolLabel("checkmark.circle.fill", Swatch::success, 12, 16, line));
      h->addWidget(wrapping(new Label(qs(c.readyText), Swatch::ink, Typeface::regular13, line)), 1);
      v->addWidget(line);
      if (c.locationText) {
        const auto id = std::get<engines::LocalModelStore::Ready>(m_store.state()).id;
        auto* place = new QWidget(area);
        auto* p = row(8, place);
        auto* text = new Label(qs(*c.locationText), Swatch::inkTertiary, Typeface::caption11, place);
        // Together with the ignored width hint this lets a long folder path be cut short instead
        // of widening the card. The tooltip has the whole text.
        text->setMinimumWidth(40);
        text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        text->setToolTip(qs(*c.locationText));
        p->addWidget(text, 1);
        auto* show = linkButton(qi18n("Show in Files"), place);
        // The id is captured and looked up on the click; if the catalogue doesn't know it, nothing
        // happens.
        connect(show, &QPushButton::clicked, this, [this, id] {
          if (auto m = engines::LocalModel::find(id)) m_actions.showInFiles(*m);
        });
        p->addWidget(show);
        v->addWidget(place);
      }
      break;
    }
    case NotesCardContent::Status::Controls: {
      if (!recommended) break;
      if (c.failure) v->addWidget(wrapping(new Label(qs(*c.failure), Swatch::inkSecondary, Typeface::caption11, area)));
      // With a hand route the line about the file takes the place of the disk note, even when both
      // are set, since no download is on offer there.
      if (c.handRoute) {
        v->addWidget(new Label(
            c.handRoute->fileThere ? qi18n("The file is in the folder.") : qi18n("The file isn't in the folder yet."),
            Swatch::inkTertiary, Typeface::caption11, area));
      } else if (c.diskNote) {
        v->addWidget(wrapping(new Label(qs(*c.diskNote), Swatch::inkSecondary, Typeface::caption11, area)));
      }
      auto* line = new QWidget(area);
      auto* h = row(8, line);
      auto* main = new KitButton(qs(c.mainButton), KitButton::Kind::Primary, true, line);
      main->setObjectName(QStringLiteral("notesMainButton"));
      main->setEnabled(c.mainEnabled);
      const bool byHand = c.handRoute.has_value();
      // Copied because the click comes long after the local `recommended` is gone.
      const engines::LocalModel model = recommended->model;
      connect(main, &QAbstractButton::clicked, this, [this, model, byHand] {
        if (byHand) {
          m_actions.usePlacedFile(model);
          // Shows the result at once instead of at the next tick. This may rebuild the card and
          // drop the very button that was clicked, which the delayed deletion in clear() allows.
          refresh();
        } else {
          m_actions.download(model);
        }
      });
      h->addWidget(main);
      if (byHand) {
        auto* open = new KitButton(qi18n("Open Folder"), KitButton::Kind::Secondary, true, line);
        open->setObjectName(QStringLiteral("notesOpenFolder"));
        connect(open, &QAbstractButton::clicked, this, [this] { m_actions.openFolder(); });
        h->addWidget(open);
      }
      // True only when the card was given an onLater callback, so the click can call it unchecked.
      if (c.showLater) {
        auto* later = new KitButton(qi18n("Not Now"), KitButton::Kind::Secondary, true, line);
        connect(later, &QAbstractButton::clicked, this, [this] { m_onLater(); });
        h->addWidget(later);
      }
      h->addStretch(1);
      v->addWidget(line);
      break;
    }
  }
  return area;
}

QWidget* NotesModelCard::otherOptions() {
  QWidget* host = m_layout->parentWidget();
  auto* group = new QWidget(host);
  auto* v = column(4, group);
  auto* toggle =
      new QPushButton(QString::fromUtf8(m_showOthers ? "\u25BE  " : "\u25B8  ") + qi18n("Other options"), group);
  toggle->setFlat(true);
  toggle->setCursor(Qt::PointingHandCursor);
  toggle->setFont(Theme::shared().font(Typeface::regular13));
  drawKeyboardFocusOver(toggle, Radius::chip);
  toggle->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; text-align: left; color: %1; }")
                            .arg(Theme::shared().color(Swatch::inkSecondary).name()));
  // m_showOthers is not part of the content, so refresh() would not notice the change and the
  // rebuild is asked for here. Being a member, it also keeps the list open when a rebuild comes
  // from a new download state.
  connect(toggle, &QPushButton::clicked, this, [this] {
    m_showOthers = !m_showOthers;
    rebuild();
  });
  v->addWidget(toggle, 0, Qt::AlignLeft);
  if (!m_showOthers) return group;
  auto* list = new QWidget(group);
  auto* rows = column(4, list);
  rows->setContentsMargins(0, 4, 0, 0);
  for (const auto& other : m_content.others) {
    auto* line = new QWidget(list);
    auto* h = row(4, line);
    h->addWidget(new Label(qs(other.name), Swatch::ink, Typeface::regular13, line));
    h->addWidget(new Label(qs(other.detail), Swatch::inkTertiary, Typeface::caption11, line));
    h->addStretch(1);
    // The button appears for a model that also runs well here, can be downloaded and isn't the
    // installed one, and only while no download or check is running. Other rows are there for
    // information.
    if (other.canUse) {
      auto* use = new KitButton(qi18n("Use This"), KitButton::Kind::Secondary, true, line);
      const std::string id = other.id;
      connect(use, &QAbstractButton::clicked, this, [this, id] {
        // Starts the download by the same action as the main button; the card then follows the
        // store's state at its next ticks.
        if (auto m = engines::LocalModel::find(id)) m_actions.download(*m);
      });
      h->addWidget(use);
    }
    rows->addWidget(line);
  }
  v->addWidget(list);
  return group;
}

// ---- One-line offer ----

NotesModelOffer::NotesModelOffer(engines::LocalModelStore& store, std::function<void()> openNotesTab, QWidget* parent)
    : QWidget(parent), m_store(store), m_openNotesTab(std::move(openNotesTab)) {
  auto* surface = new Surface(this);
  surface->setTint(Swatch::highlight);
  auto* outer = column(0, this);
  outer->addWidget(surface);
  auto* h = row(16, surface);
  h->setContentsMargins(12, 12, 12, 12);
  auto* symbol = new SymbolLabel("laptopcomputer", Swatch::accent, 16, 22, surface);
  symbol->setAccessibleName({});
  h->addWidget(symbol);
  auto* texts = new QWidget(surface);
  auto* v = column(2, texts);
  v->addWidget(new Label(qi18n("Full notes on this computer"), Swatch::ink, Typeface::emphasis13, texts));
  // Left empty here; refresh() sets the text, at the latest at the end of this constructor.
  m_body = wrapping(new Label({}, Swatch::inkSecondary, Typeface::regular13, texts));
  v->addWidget(m_body);
  h->addWidget(texts, 1);
  h->addSpacing(8);
  auto* button = new KitButton(qi18n("Get the Notes Model"), KitButton::Kind::Secondary, true, surface);
  button->setToolTip(qi18n("Opens the Notes tab of the AI page in Settings"));
  connect(button, &QAbstractButton::clicked, this, [this] {
    // The callback may be empty, and the button then does nothing.
    if (m_openNotesTab) m_openNotesTab();
  });
  m_button = button;
  h->addWidget(button);
  auto* timer = new QTimer(this);
  connect(timer, &QTimer::timeout, this, [this] { refresh(); });
  timer->start(250);
  refresh();
}

// Updates the two widgets in place, so unlike the card it needs no comparison and loses no focus.
// While a download or its check runs, the button is hidden and the text says so; in other states
// both invite to download.
void NotesModelOffer::refresh() {
  m_content = notesOfferContent(m_store.state());
  m_body->setText(qs(m_content.body));
  m_button->setVisible(m_content.showButton);
}

}  // namespace dorvu::ui
