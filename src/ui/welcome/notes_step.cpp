// The notes step: the machine scan's pick of the notes model, offered through the notes-model
// card, and the Local Mode switch with one line on what the choice means. The first appearance
// in the first-run guide turns Local Mode on when the user never set it.
#include <QHBoxLayout>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/setting_keys.h"
#include "platform/user_defaults.h"
#include "ui/kit/interface_text.h"
#include "ui/engines/notes_offer_views.h"
#include "ui/settings/settings_kit.h"
#include "ui/welcome/guide_widgets.h"
#include "ui/welcome/notes_step_model.h"
#include "ui/welcome/welcome_steps.h"

namespace dorvu::ui {

namespace {

// Keeps its widgets in step through refresh(), which reads the current facts through the small
// accessors, turns them into card content and writes that into the switch, icon and text. The
// constructor, the first showing, a tap on the switch and the one-second poll all end there.
// showScan adds the scan and model cards separately, once. In a preview the switch works on
// m_previewLocalMode and leaves the stored setting alone.
class NotesPage : public QWidget {
 public:
  explicit NotesPage(StepContext& c) : m_c(c) {
    if (m_c.preview()) m_previewLocalMode = m_c.preview()->localMode;
    m_column = scrollingPageColumn(this, 24, 16);
    // Starts with the wording for a computer that a model fits, matching m_modelFits; showScan
    // replaces it once the verdict is known.
    m_header = new GuideStepHeader(qi18n(NotesStepTexts::title), QString::fromStdString(notesStepSubtitle(true)), this);
    m_column->addWidget(m_header);
    // An empty layout that holds the place above the Local Mode card, because showScan may fill it
    // long after the rest is built.
    m_cardSlot = new QVBoxLayout;
    m_cardSlot->setContentsMargins(0, 0, 0, 0);
    m_column->addLayout(m_cardSlot);
    m_column->addWidget(localModeCard());
    m_column->addStretch(1);
    // A preview gets its scan here, since showEvent returns early for it.
    if (m_c.preview()) {
      if (const auto* scan = m_c.machineScan()) showScan(*scan);
    }
    // Needs the widgets made by localModeCard(), and follows showScan so that the text uses the
    // scan's verdict.
    refresh();
    m_poll = new QTimer(this);
    m_poll->setInterval(1000);
    // Picks up what changes outside this page, such as a model that has become installed or a
    // server that was found, within about a second.
    connect(m_poll, &QTimer::timeout, this, [this] { refresh(); });
  }

 protected:
  void showEvent(QShowEvent* e) override {
    QWidget::showEvent(e);
    if (m_c.preview()) return;
    // Started before the m_appeared check, because hideEvent stops the poll and each later showing
    // has to start it again.
    m_poll->start();
    if (m_appeared) return;
    m_appeared = true;
    // contains() tells a setting that was never stored from one stored as off, which get() alone
    // would not show.
    if (UserDefaults* d = m_c.defaults();
        d && turnsLocalModeOnAtFirstSight(m_c.services.seenBefore, d->contains(settings::kLocalModeEnabled),
                                          d->isManaged(settings::kLocalModeEnabled)))
      d->put(settings::kLocalModeEnabled, true);
    refresh();
    // After the first drawing: the scan reads the hardware and may take a moment.
    QPointer<NotesPage> self(this);
    // A zero delay runs this once the event loop has control again. If the page has been destroyed
    // by then, nothing happens.
    QTimer::singleShot(0, this, [self] {
      if (!self) return;
      if (const auto* scan = self->m_c.machineScan()) self->showScan(*scan);
      self->refresh();
    });
  }
  void hideEvent(QHideEvent* e) override {
    QWidget::hideEvent(e);
    m_poll->stop();
  }

 private:
  void showScan(const engines::HardwareScan& scan) {
    // m_card doubles as the mark that the cards are built, so a second call adds no duplicates.
    // Without a store it stays null, and a repeated call only sets the subtitle again.
    if (m_card) return;
    // The texts follow the verdict: with no model for this computer none is offered.
    m_modelFits = scan.pick.recommended.has_value();
    m_header->setSubtitle(QString::fromStdString(notesStepSubtitle(m_modelFits)));
    engines::LocalModelStore* store = m_c.services.notesStore;
    if (!store) return;
    // What the scan found, then the model it picked.
    auto* found = new HardwareScanView(scan, m_c.preview().has_value(), this);
    found->setObjectName(QStringLiteral("hardwareScan"));
    m_cardSlot->addWidget(found);
    NotesModelActions actions;
    actions.serverFound = m_c.services.notesServerFound;
    m_card = new NotesModelCard(scan, *store, {}, true, std::move(actions), this);
    m_card->setObjectName(QStringLiteral("notesModelCard"));
    m_cardSlot->addWidget(m_card);
  }

  bool localModeOn() const {
    if (m_c.preview()) return m_previewLocalMode;
    UserDefaults* d = m_c.defaults();
    return d && d->get(settings::kLocalModeEnabled);
  }
  // True only for a managed setting that is on; refresh() then locks the switch.
  bool enforced() const {
    UserDefaults* d = m_c.defaults();
    return d && d->isManaged(settings::kLocalModeEnabled) && d->get(settings::kLocalModeEnabled);
  }
  bool modelReady() const {
    if (m_c.preview()) return m_c.preview()->notesModelReady;
    return m_c.services.notesStore && m_c.services.notesStore->installedModel().has_value();
  }

  // Without a function to ask, the server counts as found.
  bool serverFound() const {
    if (m_c.preview()) return true;
    return !m_c.services.notesServerFound || m_c.services.notesServerFound();
  }

  QWidget* localModeCard() {
    auto* card = new GuideCard({Swatch::surface, 1, Swatch::hairline, 1, 12}, false, this);
    card->column()->setContentsMargins(16, 16, 16, 16);
    auto* row = new QHBoxLayout;
    row->setSpacing(16);
    m_icon = new IconDisc("lock.fill", Swatch::success, 28, 14, card);
    row->addWidget(m_icon, 0, Qt::AlignTop);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    text->addWidget(new Label(qi18nc("Settings", "Local Mode"), Swatch::ink, Typeface::medium13, card));
    m_detail = wrapped({}, Swatch::inkSecondary, Typeface::regular13, Qt::AlignLeft, card);
    m_detail->setObjectName(QStringLiteral("localModeDetail"));
    text->addWidget(m_detail);
    row->addLayout(text, 1);
    row->addSpacing(8);
    m_switch = new SettingSwitch(card);
    m_switch->setObjectName(QStringLiteral("localModeSwitch"));
    m_switch->setAccessibleName(qi18nc("Settings", "Local Mode"));
    connect(m_switch, &QAbstractButton::toggled, this, [this](bool on) {
      if (m_refreshing) return;
      if (m_c.preview()) m_previewLocalMode = on;
      else if (UserDefaults* d = m_c.defaults()) d->put(settings::kLocalModeEnabled, on);
      // Updates the icon and text right away instead of at the next poll.
      refresh();
    });
    row->addWidget(m_switch, 0, Qt::AlignTop);
    card->column()->addLayout(row);
    return card;
  }

  void refresh() {
    // The ui:: prefix is needed: inside the class, the member localModeCard() hides the free
    // function of the same name.
    const LocalModeCardContent content =
        ui::localModeCard(localModeOn(), modelReady(), enforced(), m_modelFits, serverFound());
    // setChecked emits toggled when the value changes. The flag makes the handler ignore that, so
    // a value just read is not written back as the user's choice and refresh() does not call
    // itself.
    m_refreshing = true;
    m_switch->setChecked(content.on);
    m_switch->setEnabled(!content.enforced);
    m_refreshing = false;
    m_icon->set(content.symbol, content.on ? Swatch::success : Swatch::highlight);
    m_detail->setText(qs(content.detail));
  }

  StepContext& m_c;
  QVBoxLayout* m_column = nullptr;
  QVBoxLayout* m_cardSlot = nullptr;
  NotesModelCard* m_card = nullptr;
  GuideStepHeader* m_header = nullptr;
  bool m_modelFits = true;
  IconDisc* m_icon = nullptr;
  Label* m_detail = nullptr;
  SettingSwitch* m_switch = nullptr;
  QTimer* m_poll = nullptr;
  bool m_previewLocalMode = true;
  bool m_appeared = false;
  bool m_refreshing = false;
};

}  // namespace

QWidget* makeNotesStep(StepContext& c) { return new NotesPage(c); }

}  // namespace dorvu::ui
