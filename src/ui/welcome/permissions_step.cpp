// The permissions step: the microphone, the keyboard (the record key and the paste), the
// optional notifications and the speech model's download, checked again every 1.5 s while the
// page shows. Both required ones granted, it tells its host once, 0.7 s later.
#include <QApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "storage/setting_keys.h"
#include "ui/kit/interface_text.h"
#include "ui/kit/layout_clearing.h"
#include "ui/welcome/guide_probe.h"
#include "ui/welcome/guide_widgets.h"
#include "ui/welcome/welcome_steps.h"

namespace dorvu::ui {

namespace {

using Progress = engines::ModelDownloadProgress;

// A thin bar of the download's fraction, at most 220 points wide.
class ProgressLine : public QWidget {
 public:
  // Clamping here keeps the fill inside the track: 1.2 draws a full bar and -0.1 an empty one.
  ProgressLine(double fraction, QWidget* parent) : QWidget(parent), m_fraction(std::clamp(fraction, 0.0, 1.0)) {
    setFixedHeight(6);
    setMaximumWidth(220);
    setMinimumWidth(120);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::shared().color(Swatch::track));
    p.drawRoundedRect(QRectF(rect()), 3, 3);
    p.setBrush(Theme::shared().color(Swatch::highlight));
    // Drawn after the track so that it lies on top. At a width of 200 and a fraction of 0.25 the
    // fill is 50 wide; the radius of 3 is half the fixed height, which rounds the ends fully.
    p.drawRoundedRect(QRectF(0, 0, width() * m_fraction, height()), 3, 3);
  }

 private:
  double m_fraction;
};

// The cards are never updated in place. Each check stores its results in the members, and
// `rebuild` makes all the cards again from them. `tick` starts a check and draws at once with what
// is known; the desktop's answer arrives later in `apply`, which draws a second time. In a preview
// the members are filled once in the constructor and no check runs.
class PermissionsPage : public QWidget {
 public:
  explicit PermissionsPage(StepContext& c) : m_c(c) {
    QVBoxLayout* column = scrollingPageColumn(this, 48, 24);
    if (m_c.showsTitle) {
      column->addWidget(new GuideStepHeader(qi18n(PermissionsTexts::title), qi18n(PermissionsTexts::subtitle), this));
    } else {
      column->addSpacing(32);
      auto* heading =
          wrapped(qi18n(PermissionsTexts::onlyTitle), Swatch::ink, Typeface::serif22, Qt::AlignHCenter, this);
      column->addWidget(heading);
      column->addWidget(wrapped(qi18n(PermissionsTexts::onlySubtitle), Swatch::inkSecondary, Typeface::regular13,
                                Qt::AlignHCenter, this));
    }
    // Holds just the cards that `rebuild` throws away and makes again. Whatever must survive a
    // check goes straight into `column` instead.
    m_cards = new QVBoxLayout;
    m_cards->setSpacing(8);
    column->addLayout(m_cards);
    if (!m_c.showsTitle) {
      auto* closing = wrapped(qi18n(PermissionsTexts::onlyClosing), Swatch::inkTertiary, Typeface::regular13,
                              Qt::AlignHCenter, this);
      column->addWidget(closing);
      // A widget placed below the cards has to be listed here in its visual order, or `rebuild`
      // leaves it ahead of the new cards for a screen reader.
      m_belowCards.push_back(closing);
    }
    auto* privacy = privacyCard();
    column->addWidget(privacy);
    m_belowCards.push_back(privacy);
    m_allSet = new QWidget(this);
    auto* allSet = new QHBoxLayout(m_allSet);
    allSet->setContentsMargins(0, 0, 0, 0);
    allSet->setSpacing(4);
    allSet->addStretch(1);
    allSet->addWidget(new SymbolLabel("checkmark.circle.fill", Swatch::success, 13, 16, m_allSet));
    allSet->addWidget(new Label(qi18n(PermissionsTexts::allSet), Swatch::success, Typeface::regular13, m_allSet));
    allSet->addStretch(1);
    m_allSet->setVisible(false);
    column->addWidget(m_allSet);
    m_belowCards.push_back(m_allSet);
    column->addStretch(1);
    m_poll = new QTimer(this);
    m_poll->setInterval(1500);
    connect(m_poll, &QTimer::timeout, this, [this] { tick(); });
    // A preview stands in for the first check, so no state stays at unknown. These values must be
    // set before the `rebuild` below, the only one a preview gets.
    if (const auto& p = m_c.preview()) {
      m_mic = p->micGranted ? GuidePermission::Granted : GuidePermission::Denied;
      m_keys = p->accGranted ? GuidePermission::Granted : GuidePermission::Denied;
      m_notifications = GuidePermission::Denied;
      m_probe.accessibilityBus = p->accessibilityBus;
      // Both flags follow the one keyboard value, so a denied preview shows the hint that names
      // both extensions.
      m_probe.keyHook = m_probe.keySender = p->accGranted;
      m_installed = p->modelReady;
      m_loading = p->modelLoading;
    }
    rebuild();
  }

 protected:
  void showEvent(QShowEvent* e) override {
    QWidget::showEvent(e);
    if (m_c.preview()) return;
    // Checks at once, since the timer's first timeout comes only after 1.5 s. Showing the page
    // again repeats this, so changes made while it was hidden are picked up.
    tick();
    m_poll->start();
  }
  void hideEvent(QHideEvent* e) override {
    QWidget::hideEvent(e);
    if (m_c.preview()) return;
    m_poll->stop();
    // A finished report has been seen; other screens start from a clean one. A failure stays:
    // read as idle, the next steps would call the download under way.
    if (Progress* d = m_c.services.download) {
      // Kept in a local because `get_if` returns a pointer into it, which must stay valid for the
      // test below.
      const Progress::Phase phase = d->phase();
      const auto* simple = std::get_if<Progress::Simple>(&phase);
      // The card loses nothing by this: `speechModelCard` reads an idle phase with an installed
      // model as done.
      if (simple && *simple == Progress::Simple::Done) d->reset();
    }
  }

 private:
  // The model's state is read first because the `rebuild` here already shows it. The permissions
  // drawn at this point are usually those of the previous check. There is no test for a preview in
  // here, so callers must keep previews out, or the shown model state would be overwritten.
  void tick() {
    updateModelState();
    probeDesktop();
    rebuild();
  }

  // Both services are optional: without its callback a flag is false, and the card then goes by
  // the download's phase alone.
  void updateModelState() {
    m_installed = m_c.services.modelInstalled && m_c.services.modelInstalled();
    m_loading =
        m_c.services.readiness && m_c.services.readiness().kind == DictationModelReadiness::Kind::InstalledNotLoaded;
  }

  // The desktop is asked off the interface thread (opening the microphone and the X server may
  // take a moment); one question at a time, the newest answer wins.
  void probeDesktop() {
    // Without a probe the permissions stay unknown and their badges keep saying that they are
    // being checked. While a question is open, further ticks skip this part: if an answer takes 4
    // s, the ticks at 1.5 s and 3 s ask nothing and the one at 4.5 s asks again.
    if (!m_c.services.probe || m_probing) return;
    // Set before the call, so that `apply` is what clears it, however soon the answer comes.
    m_probing = true;
    probeOffInterface(m_c.services.probe, this, [this](const GuideProbe& answer) { apply(answer); });
  }

  // From the first answer on, no permission is unknown any more: each is granted or denied. The
  // whole answer is kept as well, because the rows choose their hints from its details.
  void apply(const GuideProbe& answer) {
    m_probing = false;
    m_probe = answer;
    m_mic = answer.microphone ? GuidePermission::Granted : GuidePermission::Denied;
    // `keysReady` needs both extensions and no Wayland session, so a Wayland desktop counts as
    // denied even when both extensions answer.
    m_keys = answer.keysReady() ? GuidePermission::Granted : GuidePermission::Denied;
    m_notifications = answer.notifications ? GuidePermission::Granted : GuidePermission::Denied;
    // Notifications are left out on purpose: they are optional and must not hold back the
    // completion.
    m_completion.apply(m_mic, m_keys);
    if (m_completion.takeFire()) {
      // Copied now and carried by the timer's callback, so the value belongs to this completion.
      // `takeFire` has cleared the pending flag, so later checks during the 0.7 s start no second
      // timer.
      const bool sawMissing = m_completion.sawMissing();
      QPointer<PermissionsPage> self(this);
      QTimer::singleShot(700, this, [self, sawMissing] {
        if (!self) return;
        if (self->m_c.allGranted) self->m_c.allGranted();
        if (sawMissing && self->m_c.grantedHere) self->m_c.grantedHere();
      });
    }
    rebuild();
  }

  // Builds one card from a row that is already decided; texts, tone and hint come from
  // `guidePermissionRows`. The object names are made from the row's title, so changing a title
  // changes them too.
  QWidget* row(const GuidePermissionRow& r) {
    auto* card = new GuideCard(
        {Swatch::raised, 1, r.granted ? Swatch::success : Swatch::hairline, r.granted ? 0.5 : 1, 12}, false, this);
    card->setObjectName(qs("permission-" + r.title));
    card->column()->setContentsMargins(12, 12, 12, 12);
    auto* line = new QHBoxLayout;
    line->setSpacing(12);
    line->addWidget(new SymbolLabel(r.symbol, Swatch::ink, 16, 22, card), 0, Qt::AlignTop);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    auto* title = new QHBoxLayout;
    title->setSpacing(4);
    title->addWidget(new Label(qs(r.title), Swatch::ink, Typeface::medium13, card));
    auto* badge = new StatusBadge(qs(r.badge), r.tone, card);
    badge->setObjectName(qs("badge-" + r.title));
    title->addWidget(badge);
    title->addStretch(1);
    text->addLayout(title);
    text->addWidget(wrapped(qs(r.description), Swatch::inkSecondary, Typeface::regular13, Qt::AlignLeft, card));
    if (r.hint) {
      auto* hint = wrapped(qs(*r.hint), Swatch::highlight, Typeface::regular13, Qt::AlignLeft, card);
      hint->setObjectName(qs("hint-" + r.title));
      text->addWidget(hint);
    }
    line->addLayout(text, 1);
    // No button in a preview, since a click would run `tick` and replace the preview's state.
    // Otherwise the button appears only for a row with an action, which means a denied required
    // permission. While a probe is still out, a click reads the model's state and redraws, but
    // asks the desktop nothing new.
    if (!r.action.empty() && !m_c.preview()) {
      auto* again = new KitButton(qs(r.action), KitButton::Kind::Secondary, true, card);
      again->setObjectName(qs("again-" + r.title));
      connect(again, &QAbstractButton::clicked, this, [this] { tick(); });
      line->addWidget(again, 0, Qt::AlignTop);
    }
    card->column()->addLayout(line);
    return card;
  }

  // Takes the phase from the preview or from the shared download. With neither, it stays idle with
  // an empty status, which gives "Waiting", or "Ready" when the model is installed and loaded.
  QWidget* modelCard() {
    Progress::Phase phase = Progress::Simple::Idle;
    std::string status;
    if (m_c.preview()) {
      phase = m_c.preview()->download.value_or(Progress::Phase{Progress::Simple::Idle});
      // A throwaway progress object turns the preview's phase into its status text, so the wording
      // comes from the same `rowStatus` as for a real download.
      Progress shown;
      shown.set(phase);
      status = shown.rowStatus();
    } else if (Progress* d = m_c.services.download) {
      phase = d->phase();
      status = d->rowStatus();
    }
    const SpeechModelCardContent m = speechModelCard(phase, m_installed, m_loading, status);
    auto* card = new GuideCard({Swatch::raised, 1, m.ready ? Swatch::success : Swatch::hairline, m.ready ? 0.5 : 1, 12},
                               false, this);
    card->setObjectName(QStringLiteral("speechModelCard"));
    card->column()->setContentsMargins(12, 12, 12, 12);
    auto* line = new QHBoxLayout;
    line->setSpacing(12);
    line->addWidget(new SymbolLabel("waveform", Swatch::ink, 16, 22, card), 0, Qt::AlignTop);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    auto* title = new QHBoxLayout;
    title->setSpacing(4);
    title->addWidget(new Label(qi18n(PermissionsTexts::modelTitle), Swatch::ink, Typeface::medium13, card));
    auto* badge = new StatusBadge(qs(m.badge), m.tone, card);
    badge->setObjectName(QStringLiteral("badge-model"));
    title->addWidget(badge);
    title->addStretch(1);
    text->addLayout(title);
    text->addWidget(wrapped(qi18n(PermissionsTexts::modelDescription), Swatch::inkSecondary, Typeface::regular13,
                            Qt::AlignLeft, card));
    // The bar and the detail share one line and either may be missing. While the model is being
    // prepared there is a detail but no bar; a download has both.
    if (m.progress || m.detail) {
      auto* detail = new QHBoxLayout;
      detail->setSpacing(8);
      if (m.progress) detail->addWidget(new ProgressLine(*m.progress, card), 0, Qt::AlignVCenter);
      if (m.detail) {
        auto* l = new Label(qs(*m.detail), Swatch::inkSecondary, Typeface::caption11, card);
        l->setObjectName(QStringLiteral("modelDetail"));
        l->setWordWrap(true);
        detail->addWidget(l, 1);
      }
      if (m.progress) text->addSpacing(2);
      text->addLayout(detail);
    }
    line->addLayout(text, 1);
    card->column()->addLayout(line);
    return card;
  }

  // Made once in the constructor and never rebuilt, as nothing in it depends on a check.
  QWidget* privacyCard() {
    auto* card = new GuideCard({Swatch::success, 0.08, Swatch::success, 0.25, 12}, false, this);
    card->column()->setContentsMargins(12, 12, 12, 12);
    auto* line = new QHBoxLayout;
    line->setSpacing(16);
    line->addWidget(new SymbolLabel("lock.shield", Swatch::success, 26, 36, card), 0, Qt::AlignVCenter);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    text->addWidget(new Label(qi18n(PermissionsTexts::privacyTitle), Swatch::ink, Typeface::medium13, card));
    text->addWidget(
        wrapped(qi18n(PermissionsTexts::privacyText), Swatch::inkSecondary, Typeface::regular13, Qt::AlignLeft, card));
    line->addLayout(text, 1);
    card->column()->addLayout(line);
    return card;
  }

  void rebuild() {
    // Made again at every check: the keys stay on Check Again.
    const KeepFocusOverRebuild keys(this);
    // Must come after the focus keeper above, which needs the old cards still in place. The keeper
    // is a named local, so it lives until the new cards are made.
    clearLayout(m_cards);
    for (const auto& r : guidePermissionRows(m_mic, m_keys, m_notifications, m_probe)) m_cards->addWidget(row(r));
    m_cards->addWidget(modelCard());
    // Cards made anew come last among their siblings; what is drawn under them is moved after
    // them again, so that a screen reader meets everything in the order it is drawn.
    for (QWidget* below : m_belowCards) below->raise();
    // Shown only in the variant without the guide's title. Notifications and the speech model do
    // not count here, so the line can appear while the model is still downloading.
    m_allSet->setVisible(!m_c.showsTitle && m_mic == GuidePermission::Granted && m_keys == GuidePermission::Granted);
  }

  // Held by reference: the context must outlive the page, including the 0.7 s wait before the
  // completion's callbacks.
  StepContext& m_c;
  QVBoxLayout* m_cards = nullptr;
  QWidget* m_allSet = nullptr;
  // `raise` moves a widget to the end of its siblings, so raising these from first to last leaves
  // them in this same order.
  std::vector<QWidget*> m_belowCards;  // in the order they stand under the cards
  QTimer* m_poll = nullptr;
  GuidePermission m_mic = GuidePermission::Unknown;
  GuidePermission m_keys = GuidePermission::Unknown;
  GuidePermission m_notifications = GuidePermission::Unknown;
  GuideProbe m_probe{false, false, false, false, true, false};
  bool m_installed = false;
  bool m_loading = false;
  bool m_probing = false;
  PermissionsCompletion m_completion;
};

}  // namespace

// The page is made without a parent, so the caller takes ownership or puts it into a layout that
// does.
QWidget* makePermissionsStep(StepContext& c) { return new PermissionsPage(c); }

}  // namespace dorvu::ui
