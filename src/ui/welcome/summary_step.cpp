// The summary: what is ready, the six things Dorvu does with their keys, what is still missing
// with a way to each fix, the crash-report opt-in and the Local Mode note.
#include <QHBoxLayout>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/setting_keys.h"
#include "platform/user_defaults.h"
#include "ui/kit/interface_text.h"
#include "ui/kit/layout_clearing.h"
#include "ui/settings/settings_kit.h"
#include "ui/welcome/guide_widgets.h"
#include "ui/welcome/summary_model.h"
#include "ui/welcome/try_step_model.h"
#include "ui/welcome/welcome_steps.h"

namespace dorvu::ui {

namespace {

// Keeps no copy of what it shows. Every change in the try-it model leads to rebuild, which reads
// the inputs afresh and makes all the widgets again; only the crash-report choice is held here
// across rebuilds.
class SummaryPage : public QWidget {
 public:
  explicit SummaryPage(StepContext& c) : m_c(c) {
    // The action may be unset, so it is tested before the call. A preview does not read the user's
    // choice and starts with the switch off.
    if (auto& a = m_c.services.settings.actions; a.crashReportingEnabled && !m_c.preview())
      m_crashOn = a.crashReportingEnabled();
    m_column = scrollingPageColumn(this, 48, 16);
    // The changing content has a layout of its own, so that a rebuild can empty it and leave the
    // column and its closing stretch alone.
    m_body = new QVBoxLayout;
    m_body->setSpacing(16);
    m_column->addLayout(m_body);
    m_column->addStretch(1);
    // Registered before the first refresh below, so a change found by that refresh is not missed.
    // The body layout must exist by now, because rebuild fills it.
    m_observer = m_c.tryModel.observe([this] { rebuild(); });
    // The speech model may turn ready while the page shows: the header and the list follow.
    if (!m_c.preview()) {
      // Read now: the try-it step may have been skipped, and its last line may be old.
      m_c.tryModel.refreshModelState();
      // The page is the timer's parent, so the polling every 1.5 seconds ends with the page.
      auto* refresh = new QTimer(this);
      connect(refresh, &QTimer::timeout, this, [this] { m_c.tryModel.refreshModelState(); });
      refresh->start(1500);
    }
    // The first filling does not depend on the observer, which may have had nothing to report.
    rebuild();
  }
  // The callback holds a pointer to this page, so it must be gone before the page is. The context,
  // and the model in it, must therefore outlive the page.
  ~SummaryPage() override { m_c.tryModel.removeObserver(m_observer); }

 private:
  SummaryInputs inputs() {
    SummaryInputs in;
    in.language = m_c.flow.dictationLanguage;
    in.micGranted = m_c.flow.micGranted;
    in.keysGranted = m_c.flow.accGranted;
    in.style = m_c.flow.style;
    in.modelReady = m_c.tryModel.modelReady();
    in.downloadLine = m_c.tryModel.downloadLine();
    // A preview asks neither the notes store nor for the server. The fields keep their defaults,
    // so the server then counts as found.
    if (m_c.services.notesStore && !m_c.preview()) in.notesModel = m_c.services.notesStore->state();
    if (m_c.services.notesServerFound && !m_c.preview()) in.notesServerFound = m_c.services.notesServerFound();
    // Without a scan the route stays empty, and notesLine speaks as for a download.
    if (const auto* scan = m_c.machineScan()) in.notesRoute = notesModelRoute(*scan);
    in.localMode =
        m_c.preview() ? m_c.preview()->localMode : (m_c.defaults() && m_c.defaults()->get(settings::kLocalModeEnabled));
    in.recordKey = m_c.recordKeyText();
    in.standInKey = m_c.standInKey();
    in.rewriteKey = m_c.rewriteKeyText();
    return in;
  }

  // One card row: the symbol, then the title with its keys above the description. The stretch
  // after the title keeps the caps close to it instead of at the far edge.
  QWidget* feature(const SummaryFeature& f) {
    auto* w = new QWidget(this);
    auto* row = new QHBoxLayout(w);
    row->setContentsMargins(0, 6, 0, 6);
    row->setSpacing(16);
    row->addWidget(new IconDisc(f.symbol, Swatch::highlight, 28, 13, w), 0, Qt::AlignTop);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    auto* title = new QHBoxLayout;
    title->setSpacing(4);
    title->addWidget(new Label(qs(f.title), Swatch::ink, Typeface::medium13, w));
    if (f.keys) title->addWidget(new KeyCaps(qs(*f.keys), KeyCaps::Size::Small, w));
    title->addStretch(1);
    text->addLayout(title);
    text->addWidget(wrapped(qs(f.description), Swatch::inkSecondary, Typeface::regular13, Qt::AlignLeft, w));
    row->addLayout(text, 1);
    // Read as one phrase, such as "Rewrite. Select text and say how to change it."
    w->setAccessibleName(qs(f.title + ". " + f.description));
    return w;
  }

  QWidget* missingLine(const SummaryMissing& m) {
    auto* w = new QWidget(this);
    auto* row = new QHBoxLayout(w);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(new SymbolLabel("circle", Swatch::inkTertiary, 14, 18, w), 0, Qt::AlignTop);
    row->addWidget(wrapped(qs(m.text), Swatch::inkSecondary, Typeface::regular13, Qt::AlignLeft, w), 1);
    // A button needs both a fix to offer and a way to open the permissions. Both kinds of fix lead
    // to the same call, so the kind itself makes no difference here.
    if (m.fix != SummaryMissing::Fix::None && m_c.services.openPermissions) {
      row->addSpacing(8);
      auto* open = new KitButton(qi18n(SummaryTexts::openSettings), KitButton::Kind::Secondary, true, w);
      // Two of these buttons can stand on the page with the same visible text; the spoken name
      // tells them apart, as in "Open Settings for Microphone".
      open->setAccessibleName(
          qi18nc("Welcome guide: accessibility, what is missing follows", "Open Settings for %1", m.text));
      connect(open, &QAbstractButton::clicked, this, [this] { m_c.services.openPermissions(); });
      row->addWidget(open, 0, Qt::AlignTop);
    }
    return w;
  }

  QWidget* crashCard() {
    auto* card = new GuideCard({Swatch::well, 1, Swatch::hairline, 1, 12}, false, this);
    card->column()->setContentsMargins(12, 12, 12, 12);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    text->addWidget(wrapped(qi18n(SummaryTexts::crashTitle), Swatch::ink, Typeface::medium13, Qt::AlignLeft, card));
    text->addWidget(
        wrapped(qi18n(SummaryTexts::crashDetail), Swatch::inkSecondary, Typeface::regular13, Qt::AlignLeft, card));
    row->addLayout(text, 1);
    row->addSpacing(8);
    auto* toggle = new SettingSwitch(card);
    toggle->setObjectName(QStringLiteral("crashReports"));
    toggle->setAccessibleName(qi18n("Keep anonymous crash reports"));
    // Set before the signal is connected, so restoring the choice on a rebuild does not report it
    // as a change by the user.
    toggle->setChecked(m_crashOn);
    connect(toggle, &QAbstractButton::toggled, this, [this](bool on) {
      // Remembered first, since the next rebuild makes a new switch from this value. In a preview
      // the choice goes no further than this.
      m_crashOn = on;
      // Read by the program when it starts: turning it on counts from the next start.
      if (auto& a = m_c.services.settings.actions; !m_c.preview() && a.onCrashReportingChanged)
        a.onCrashReportingChanged(on);
    });
    row->addWidget(toggle, 0, Qt::AlignTop);
    card->column()->addLayout(row);
    return card;
  }

  // Clears before it fills, or each call would add a second summary below the first. The widgets
  // do not last from one call to the next, so a pointer to one must not be kept.
  void rebuild() {
    clearLayout(m_body);
    const SummaryContent s = summaryContent(inputs());
    auto* header =
        new GuideStepHeader(qs(s.title), s.subtitle ? std::optional<QString>(qs(*s.subtitle)) : std::nullopt, this);
    header->setObjectName(QStringLiteral("summaryHeader"));
    m_body->addWidget(header);
    auto* features = new GuideCard({Swatch::surface, 1, Swatch::hairline, 1, 12}, false, this);
    features->column()->setContentsMargins(16, 4, 16, 4);
    features->column()->setSpacing(0);
    for (size_t i = 0; i < s.features.size(); ++i) {
      if (i > 0) {
        auto* rule = new QHBoxLayout;
        // The 28 of the icon and the row's spacing of 16 make 44, so the line starts under the
        // text. It is drawn before each row except the first.
        rule->setContentsMargins(44, 0, 0, 0);
        rule->addWidget(new Divider(features));
        features->column()->addLayout(rule);
      }
      features->column()->addWidget(feature(s.features[i]));
    }
    m_body->addWidget(features);
    // With nothing missing no widget is added, so the body's spacing leaves no double gap here.
    if (!s.missing.empty()) {
      auto* missing = new QWidget(this);
      missing->setObjectName(QStringLiteral("summaryMissing"));
      auto* lines = new QVBoxLayout(missing);
      lines->setContentsMargins(0, 0, 0, 0);
      lines->setSpacing(8);
      for (const auto& m : s.missing) lines->addWidget(missingLine(m));
      m_body->addWidget(missing);
    }
    m_body->addWidget(crashCard());
    if (s.localModeNote)
      m_body->addWidget(wrapped(qs(*s.localModeNote), Swatch::inkTertiary, Typeface::regular13, Qt::AlignLeft, this));
  }

  StepContext& m_c;
  // The handle from observe, needed by the destructor to remove this page's callback.
  int m_observer = 0;
  QVBoxLayout* m_column = nullptr;
  QVBoxLayout* m_body = nullptr;
  // Outlives the switch that shows it, which is made anew on each rebuild.
  bool m_crashOn = false;
};

}  // namespace

// Created without a parent, so ownership passes to the caller.
QWidget* makeSummaryStep(StepContext& c) { return new SummaryPage(c); }

}  // namespace dorvu::ui
