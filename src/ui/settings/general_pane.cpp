/*
 * Builds the General settings page and keeps its controls in step with three sources. Sounds and
 * appearance live in the defaults: an observer queues refresh after a change there. The login
 * state and automatic updates come from service callbacks, which are asked when the page is shown,
 * and the login state again when the application becomes active. The language is read once, while
 * the page is built. Answers may come after the pane is gone, so those callbacks hold it through a
 * QPointer.
 */
#include <QGuiApplication>
#include <QMetaObject>
#include <QPointer>
#include <memory>
#include <QVBoxLayout>

#include "dictation/setting_keys.h"
#include "platform/user_defaults.h"
#include "ui/kit/interface_text.h"
#include "ui/kit/theme.h"
#include "ui/setting_keys.h"
#include "ui/settings/settings_kit.h"
#include "ui/settings/settings_panes.h"

namespace dorvu::ui {

GeneralPane::GeneralPane(SettingsServices services, bool showTitle, QWidget* parent)
    : QWidget(parent), m_s(std::move(services)) {
  setObjectName(QStringLiteral("app.dorvu.settings.general"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // Without showTitle the page gets no heading at all, rather than an empty one.
  auto* page = new SettingsPage(
      showTitle ? std::optional(qi18nc("Settings", "How Dorvu starts and sounds.")) : std::nullopt, this);
  layout->addWidget(page);
  UserDefaults* d = m_s.defaults;

  auto* startup = new SettingSectionBox(qi18nc("Settings", "Startup & updates"), page);
  m_login = new SettingToggleRow(qi18nc("Settings", "Launch at Login"), launchAtLoginSubtitle(m_loginState), false,
                                 false, [this](bool on) {
                                   // Shown at once; the registration's answer corrects it.
                                   setLoginState(on ? LoginItemState::On : LoginItemState::Off);
                                   if (m_s.actions.onLaunchAtLoginChanged) {
                                     // The registration may answer after the pane was destroyed;
                                     // the guarded pointer is null by then and the answer is
                                     // dropped.
                                     QPointer<GeneralPane> self(this);
                                     m_s.actions.onLaunchAtLoginChanged(on, [self](LoginItemState s) {
                                       if (self) self->setLoginState(s);
                                     });
                                   }
                                 });
  startup->addRow(m_login);
  // Shown only while the login item needs approval; setLoginState decides that on each change.
  m_openLoginItems = new KitButton(qi18n("Open Login Items"), KitButton::Kind::Secondary, true);
  connect(m_openLoginItems, &QAbstractButton::clicked, this, [this] {
    if (m_s.actions.openLoginItemSettings) m_s.actions.openLoginItemSettings();
  });
  startup->addRow(m_openLoginItems);
  startup->addDivider();
  m_autoUpdates =
      new SettingToggleRow(qi18nc("Settings", "Automatic Updates"),
                           i18nc("Settings", "Dorvu looks for a new version once a day and offers its download."),
                           false, false, [this](bool on) {
                             if (m_s.actions.onAutoUpdatesChanged) m_s.actions.onAutoUpdatesChanged(on);
                           });
  startup->addRow(m_autoUpdates);
  page->add(startup);

  auto* language = new SettingSectionBox(qi18nc("Settings: section heading", "Language"), page);
  // Without the service the strip starts on the segment for "system".
  const std::string stored = m_s.interfaceLanguage ? m_s.interfaceLanguage() : "system";
  // The two languages are named in their own words, whatever the interface shows.
  m_language =
      new TabStrip({qi18nc("Language choice in Settings: follow the desktop's language", "System"),
                    QStringLiteral("Svenska"), QStringLiteral("English")},
                   languageSegment(stored), [this, shown = std::make_shared<int>(languageSegment(stored))](int index) {
                     // Only a new choice counts; a click on the chosen segment asks nothing.
                     if (index == *shown) return;
                     *shown = index;
                     // The index was remembered before this call, so a second click on the same
                     // segment does nothing. It sits behind a shared_ptr because the lambda is not
                     // mutable and could not change a plain captured int; copies of the callback
                     // share it too.
                     if (m_s.chooseInterfaceLanguage) m_s.chooseInterfaceLanguage(std::string(languageChoice(index)));
                   });
  m_language->setAccessibleName(qi18nc("Settings", "Dorvu's language"));
  language->addRow(new SettingRowWidget(
      qi18nc("Settings", "Dorvu's language"),
      qi18nc("Settings",
             "Menus, windows and messages. System follows your desktop. Dictation and transcription have their own "
             "language."),
      m_language));
  page->add(language);

  auto* appearance = new SettingSectionBox(qi18nc("Settings", "Appearance"), page);
  m_appearance =
      new TabStrip({qi18nc("Appearance option", "System"), qi18nc("Appearance option", "Light"),
                    qi18nc("Appearance option", "Dark")},
                   appearanceSegment(d ? d->get(settings::kAppearancePreference) : "system"), [this](int index) {
                     if (m_s.defaults)
                       m_s.defaults->put(settings::kAppearancePreference, std::string(appearanceChoice(index)));
                     // applyAppearance takes no argument, so the choice is put in the defaults
                     // before it runs.
                     if (m_s.applyAppearance) m_s.applyAppearance();
                   });
  m_appearance->setAccessibleName(qi18nc("Settings", "Appearance"));
  appearance->addRow(new SettingRowWidget(
      qi18nc("Settings", "Light or dark"),
      qi18nc("Settings", "System follows your desktop. The moon at the foot of the sidebar switches too."),
      m_appearance));
  page->add(appearance);

  auto* sound = new SettingSectionBox(qi18nc("Settings", "Sound"), page);
  m_sounds = new SettingToggleRow(qi18nc("Settings", "Play sounds"),
                                  i18nc("Settings", "Start and stop tones, and the occasional heads-up chime."), false,
                                  false, [this](bool on) {
                                    // Storing the value also wakes the observer below, whose
                                    // queued refresh sets the switch to what was stored.
                                    if (m_s.defaults) m_s.defaults->put(settings::kSoundsEnabled, on);
                                  });
  sound->addRow(m_sounds);
  sound->addDivider();
  m_doneSound =
      new SettingToggleRow(qi18nc("Settings", "Done sound"),
                           i18nc("Settings", "A soft chime when a dictation finishes pasting, on top of Play sounds."),
                           false, false, [this](bool on) {
                             if (m_s.defaults) m_s.defaults->put(settings::kDoneSoundEnabled, on);
                           });
  sound->addRow(m_doneSound);
  page->add(sound);

  if (d) {
    QPointer<GeneralPane> self(this);
    // The changed key is ignored: any change in the defaults leads to a full refresh. The refresh
    // is queued to the pane's own thread and runs after the write has returned. The pointer is
    // tested twice because the pane can go between the notice and the queued call.
    m_watch = d->observe([self](const std::string&) {
      if (self)
        QMetaObject::invokeMethod(
            self,
            [self] {
              if (self) self->refresh();
            },
            Qt::QueuedConnection);
    });
    // This flag, not the token's value, tells the destructor that there is an observer to remove.
    m_watching = true;
  }
  // Coming back from the desktop's settings shows what they changed at login.
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    // A hidden pane does not ask here, since showEvent asks when it comes on screen.
    if (state == Qt::ApplicationActive && isVisible()) askLoginState();
  });
  // Off stands in until the first showEvent asks for the real state. Both calls use controls made
  // above, so they stay at the end of the constructor.
  setLoginState(LoginItemState::Off);
  refresh();
}

void GeneralPane::askLoginState() {
  // Without the service the state already shown stays.
  if (!m_s.actions.launchAtLoginState) return;
  QPointer<GeneralPane> self(this);
  m_s.actions.launchAtLoginState([self](LoginItemState s) {
    if (self) self->setLoginState(s);
  });
}

GeneralPane::~GeneralPane() {
  // The defaults are used here for the last time, so they have to outlive the pane.
  if (m_watching && m_s.defaults) m_s.defaults->removeObserver(m_watch);
}

void GeneralPane::setLoginState(LoginItemState state) {
  m_loginState = state;
  // The switch, the subtitle and the button all follow from the one state, so each login change
  // goes through this method to keep them in agreement. The second argument is the managed flag,
  // which refresh fills for the sound switches; the login item is not treated as managed.
  m_login->set(launchAtLoginShowsOn(state), false);
  m_login->setBaseSubtitle(launchAtLoginSubtitle(state));
  m_openLoginItems->setVisible(state == LoginItemState::NeedsApproval);
}

void GeneralPane::refresh() {
  // Covers only what is stored in the defaults. The login and update switches are not touched, as
  // their values come from the services.
  if (!m_s.defaults) return;
  const UserDefaults& d = *m_s.defaults;
  // A managed setting is passed on as such together with its value, so the row knows about both at
  // once.
  m_sounds->set(d.get(settings::kSoundsEnabled), d.isManaged(settings::kSoundsEnabled));
  m_doneSound->set(d.get(settings::kDoneSoundEnabled), d.isManaged(settings::kDoneSoundEnabled));
  const int appearance = appearanceSegment(d.get(settings::kAppearancePreference));
  // Set only when it differs, so the refresh that follows a click on this strip leaves the
  // selection alone.
  if (m_appearance->selected() != appearance) m_appearance->setSelected(appearance);
}

void GeneralPane::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // Filling in the stored value must not count as a click: with the toggle's signals blocked, the
  // set below cannot reach onAutoUpdatesChanged through them. The block lasts until the method
  // returns.
  const QSignalBlocker quiet(m_autoUpdates->toggle());
  // Read again at each showing, and off when the service is absent.
  m_autoUpdates->set(m_s.actions.autoUpdatesEnabled && m_s.actions.autoUpdatesEnabled(), false);
  askLoginState();
}

}  // namespace dorvu::ui
