/*
 * Builds the privacy page, the permissions page or both in one, and makes the pane for a given
 * settings section. The constructor creates only the parts asked for, and the refresh methods
 * return early when their widgets were not made. Stored settings flow in through a defaults
 * observer that queues refresh(), while permissions come from a probe that answers through a
 * callback and has showPermissions() rebuild the rows. Crash reporting and the notes button are
 * also read again each time the pane is shown. The destructor ends both the defaults and the notes
 * subscriptions.
 */
#include <QApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QMetaObject>
#include <QPointer>
#include <QVBoxLayout>
#include <optional>
#include <utility>

#include "platform/setting_keys.h"
#include "platform/user_defaults.h"
#include "ui/kit/interface_text.h"
#include "ui/kit/widgets.h"
#include "ui/settings/settings_kit.h"
#include "ui/settings/settings_panes.h"

namespace dorvu::ui {

namespace {

QString qs(std::string_view s) { return QString::fromUtf8(s.data(), int(s.size())); }

constexpr double kStateSymbolPoints = 14;

// The fold over the privacy details: read as its word with whether it is open (the triangle is
// only drawn), and coloured again when the appearance changes, as a style sheet would not be.
class DetailsFold final : public QPushButton, public Themed {
 public:
  explicit DetailsFold(QWidget* parent) : QPushButton(parent) {
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setFont(Theme::shared().font(Typeface::medium13));
    setAccessibleName(qi18n("Details"));
    setOpen(false);
    applyTheme();
    drawKeyboardFocusOver(this, Radius::chip);
  }
  // Changes only the label and what a screen reader hears. Showing or hiding the paragraphs is
  // left to the caller, which has to keep the two in step.
  void setOpen(bool open) {
    setText((open ? QStringLiteral("\u25BE ") : QStringLiteral("\u25B8 ")) + qi18n("Details"));
    setAccessibleDescription(open ? qi18nc("Fold state, read by a screen reader", "Expanded")
                                  : qi18nc("Fold state, read by a screen reader", "Collapsed"));
  }
  // The colour is written into the style sheet as text, so the whole sheet is made again for each
  // theme. QColor::name() gives the form #rrggbb, which drops any transparency.
  void applyTheme() override {
    setStyleSheet(QStringLiteral("QPushButton { border: none; text-align: left; color: %1; padding: 0; }")
                      .arg(Theme::shared().color(Swatch::ink).name()));
  }
};

// Looked up when the pane is made, in the language the interface shows.
std::vector<QString> detailParagraphs() {
  // The two entries about custom modes and the Anthropic key are each joined from two separately
  // translated strings, a lead-in and its text, with a space between them.
  return {
      qi18nc("Settings, Privacy details",
             "Local Mode turns off the AI modes, Rewrite and reading aloud with ElevenLabs or in another language. "
             "Cloud notes, follow-up emails and translated subtitles ask first. Cleanup and notes still run on this "
             "computer where it can."),
      qi18nc("Settings, Privacy details",
             "Without your words, Dorvu only sends its update checks and the downloads of the speech models you pick. "
             "Crash reports go out only when you switch them on."),
      qi18nc("Custom modes: privacy text", "Custom modes.") + QLatin1Char(' ') +
          qi18nc("Custom modes: privacy text",
                 "Writing a mode always goes through Dorvu's server, even if you use your own Anthropic key. Your "
                 "description, a recent dictation and any others you try the mode on are sent to Claude, sometimes "
                 "with your dictionary words. When you use a mode, the text you dictated and the mode's rules are "
                 "sent the same way as other AI texts. Dorvu's server keeps none of it; Anthropic doesn't train on "
                 "it and deletes it after its standard retention. Audio never leaves your computer. Local Mode turns "
                 "custom modes off."),
      qi18nc("Custom modes: privacy text", "Your own Anthropic key.") + QLatin1Char(' ') +
          qi18nc("Custom modes: privacy text",
                 "With your own key, AI texts also go through Dorvu's server, which writes the request and passes "
                 "your key on to Anthropic. The server never stores or logs your key."),
      qi18nc("Settings, Privacy", "Dictations into password fields are never saved."),
  };
}

// The switch has no default, so a compiler that checks enum switches can point out a state added
// later. A value outside the listed ones gets the same dashed circle as NotAsked.
std::string_view stateSymbol(PermissionState s) {
  switch (s) {
    case PermissionState::Granted: return "checkmark.circle.fill";
    case PermissionState::Missing: return "exclamationmark.circle.fill";
    case PermissionState::Off: return "minus.circle";
    case PermissionState::NotAsked: return "circle.dashed";
  }
  return "circle.dashed";
}

// Off and NotAsked share the muted colour, so only their symbols tell them apart.
AdaptiveColor stateColor(PermissionState s) {
  if (s == PermissionState::Granted) return Swatch::success;
  if (s == PermissionState::Missing) return Swatch::danger;
  return Swatch::inkTertiary;
}

}  // namespace

// The include argument decides which halves exist: Permissions makes the first, Settings the
// second, and All both with a divider between. Members of a half that is not made have to stay
// null, since refresh(), refreshPermissions(), refreshExportNotes() and showEvent() test them to
// know what is there.
PrivacyPane::PrivacyPane(SettingsServices services, bool showTitle, PrivacyPart include, QWidget* parent)
    : QWidget(parent), m_s(std::move(services)), m_include(include) {
  setObjectName(include == PrivacyPart::Permissions ? QStringLiteral("app.dorvu.settings.permissions")
                                                    : QStringLiteral("app.dorvu.settings.privacy"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* page = new SettingsPage(showTitle ? std::optional(qs(privacyTitle(include))) : std::nullopt, this);
  layout->addWidget(page);

  // Written as an exclusion so that All passes both this test and the one for the settings half.
  if (include != PrivacyPart::Settings) {
    page->addFootnote(qi18nc("Settings, Privacy",
                             "What Dorvu may use on this computer, and what for. You can change each one in your "
                             "desktop's settings."));
    m_permissions = new Surface(page);
    auto* list = new QVBoxLayout(m_permissions);
    list->setContentsMargins(Space::xxl, Space::xxl, Space::xxl, Space::xxl);
    list->setSpacing(0);
    page->add(m_permissions);
    if (include == PrivacyPart::All) page->add(new Divider(page));
  }
  if (include != PrivacyPart::Permissions) {
    page->addFootnote(qi18nc("Settings, Privacy",
                             "Your audio never leaves your computer. Only AI features send text: to Claude, or "
                             "ElevenLabs to read aloud."));
    auto* leaves = new SettingSectionBox(qi18nc("Settings, Privacy", "What leaves your computer"), page);
    // Starts as off and unlocked; the refresh() at the end of the constructor puts in the stored
    // value and the lock.
    m_localMode = new SettingToggleRow(
        qi18nc("Settings, Privacy", "Local Mode"),
        i18nc("Settings, Privacy",
              "Your words stay on this computer. When notes or subtitles need Cloud AI, Dorvu asks first."),
        false, false, [this](bool on) {
          if (m_s.defaults) m_s.defaults->put(settings::kLocalModeEnabled, on);
          // Sets the row from what the defaults now hold and not from the value just clicked, so
          // the switch ends up showing the stored state.
          refresh();
        });
    leaves->addRow(m_localMode);
    auto* details = new QWidget;
    auto* detailsColumn = new QVBoxLayout(details);
    detailsColumn->setContentsMargins(0, 0, 0, 0);
    detailsColumn->setSpacing(Space::m);
    auto* disclosure = new DetailsFold(details);
    m_detailsButton = disclosure;
    detailsColumn->addWidget(disclosure, 0, Qt::AlignLeft);
    m_details = new QWidget(details);
    auto* paragraphs = new QVBoxLayout(m_details);
    paragraphs->setContentsMargins(0, Space::xs, 0, 0);
    paragraphs->setSpacing(Space::m);
    for (const QString& text : detailParagraphs()) paragraphs->addWidget(settingsNote(text, m_details));
    // Has to match the fold, which also starts closed.
    m_details->hide();
    detailsColumn->addWidget(m_details);
    connect(disclosure, &QAbstractButton::clicked, this, [this, disclosure] {
      // Read before the change, so it is the new state: hidden paragraphs give true, which shows
      // them and turns the triangle down; the next click gives false.
      const bool open = m_details->isHidden();
      m_details->setVisible(open);
      disclosure->setOpen(open);
    });
    leaves->addRow(details);
    page->add(leaves);

    auto* diagnostics = new SettingSectionBox(qi18nc("Settings, Privacy", "Diagnostics"), page);
    // The callback uses the test button and its note, which are made only below, so the row must
    // not call it while it is being constructed. The pane stores nothing itself: the choice goes
    // out through the action. Any earlier test result is hidden on each change.
    m_crash = new SettingToggleRow(
        qi18nc("Settings, Privacy", "Crash reporting"),
        i18nc("Settings, Privacy", "Anonymous, from the next launch. No audio, text, keys or IP addresses."), false,
        false, [this](bool on) {
          if (m_s.actions.onCrashReportingChanged) m_s.actions.onCrashReportingChanged(on);
          m_testEvent->setVisible(on);
          m_testEventNote->hide();
        });
    diagnostics->addRow(m_crash);
    m_testEvent = new KitButton(qi18n("Send Test Event"), KitButton::Kind::Secondary, true);
    m_testEventNote = settingsNote(QString());
    connect(m_testEvent, &QAbstractButton::clicked, this, [this] {
      if (!m_s.actions.sendTestCrashEvent) return;
      // Said where the button is: the report is a file on this computer, nothing pops up.
      m_testEventNote->setText(QString::fromStdString(m_s.actions.sendTestCrashEvent()));
      m_testEventNote->show();
    });
    diagnostics->addRow(m_testEvent);
    diagnostics->addRow(m_testEventNote);
    // The button waits for showEvent() or the switch to find crash reporting on, and the note
    // waits for a test to be sent.
    m_testEvent->hide();
    m_testEventNote->hide();
    page->add(diagnostics);

    auto* data = new SettingSectionBox(qi18nc("Settings, Privacy", "Where your data lives"), page);
    auto* reveal = new KitButton(qi18n("Show in Files"), KitButton::Kind::Secondary, true);
    connect(reveal, &QAbstractButton::clicked, this, [this] {
      if (m_s.revealDataFolder) m_s.revealDataFolder();
    });
    data->addRow(new SettingRowWidget(
        qi18nc("Settings, Privacy", "On this computer only"),
        qi18nc("Settings, Privacy", "History, meetings, notes, dictionary and models. Nothing syncs to a cloud."),
        reveal));
    data->addDivider();
    // Enabled while the store holds notes: the page stays made, and the notes load and change
    // behind it.
    m_exportNotes = new KitButton(qi18n("Export Notes…"), KitButton::Kind::Secondary, true);
    // Sets the button from the notes there are now; the watch below covers only later changes.
    refreshExportNotes();
    if (m_s.watchNotes) {
      QPointer<PrivacyPane> self(this);
      // This calls straight through, unlike the queued defaults observer below, so the
      // notification has to arrive on the interface thread, where widgets may be changed.
      m_unwatchNotes = m_s.watchNotes([self] {
        if (self) self->refreshExportNotes();
      });
    }
    connect(m_exportNotes, &QAbstractButton::clicked, this, [this] {
      if (m_s.exportNotes) m_s.exportNotes();
    });
    data->addRow(new SettingRowWidget(
        qi18nc("Settings, Privacy", "A new computer"),
        qi18nc("Settings, Privacy",
               "Notes and history stay encrypted on this computer and don't move. Export notes to keep a copy."),
        m_exportNotes));
    data->addDivider();
    data->addRow(new SettingRowWidget(
        qi18nc("Settings, Privacy", "Apps you dictate in"),
        qi18nc("Settings, Privacy", "Counted to suggest modes for them. The count stays here."), nullptr));
    page->add(data);
  }

  if (m_s.defaults) {
    QPointer<PrivacyPane> self(this);
    // The changed key is ignored, so a change to any observed setting reads Local Mode again.
    // Queuing moves that to the pane's own thread and out of the observer's callback.
    m_watch = m_s.defaults->observe([self](const std::string&) {
      if (self)
        QMetaObject::invokeMethod(
            self,
            [self] {
              if (self) self->refresh();
            },
            Qt::QueuedConnection);
    });
  }
  // Coming back from the desktop's settings shows what changed there.
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive) refreshPermissions();
  });
  refresh();
  refreshPermissions();
}

// The defaults are held by plain pointer, so they must outlive the pane.
PrivacyPane::~PrivacyPane() {
  if (m_s.defaults) m_s.defaults->removeObserver(m_watch);
  if (m_unwatchNotes) m_unwatchNotes();
}

void PrivacyPane::refreshExportNotes() {
  // Needs both callbacks and at least one note. The tests run left to right, so hasNotes is called
  // only when it and exportNotes are set.
  if (m_exportNotes) m_exportNotes->setEnabled(m_s.exportNotes && m_s.hasNotes && m_s.hasNotes());
}

void PrivacyPane::refresh() {
  // A pane with only permissions has no Local Mode row. Without defaults the row keeps its
  // starting state.
  if (!m_localMode || !m_s.defaults) return;
  const UserDefaults& d = *m_s.defaults;
  const bool on = d.get(settings::kLocalModeEnabled);
  // The lock depends on whether the key is managed, so it is worked out again together with the
  // value.
  m_localMode->set(on, localModeLocked(d.isManaged(settings::kLocalModeEnabled)));
}

// Keeps at most one probe running. Requests that come in meanwhile are merged into a single
// repeat: three calls during one probe lead to one more probe, not three.
void PrivacyPane::refreshPermissions() {
  if (!m_permissions) return;
  // Without a probe function the rows are drawn from a default-made answer, so the page does not
  // stay on its waiting text.
  if (!m_s.probePermissions) return showPermissions(PermissionProbe{});
  if (m_probing) {
    m_probeAgain = true;
    return;
  }
  // Set before the probe is called, because the answer could come back within that very call. Set
  // afterwards, the flag would then stay true and every later check would only be put off.
  m_probing = true;
  // Until the first answer the rows wait; a later check keeps showing the answer before it.
  if (m_permissionRows.empty()) showPermissions(std::nullopt);
  QPointer<PrivacyPane> self(this);
  // The answer changes widgets directly, so it has to come on the interface thread. It may come
  // after the pane is gone, which the QPointer catches.
  m_s.probePermissions([self](const PermissionProbe& probe) {
    if (!self) return;
    // Cleared before the repeat below, which would otherwise be turned away as a probe still
    // running. The exchange likewise resets m_probeAgain before the new probe starts, so a request
    // made during that one is not lost.
    self->m_probing = false;
    self->showPermissions(probe);
    if (std::exchange(self->m_probeAgain, false)) self->refreshPermissions();
  });
}

// Rebuilds the whole list on each call. No value means that no answer has come yet and gives one
// waiting line; a value gives one row per permission item.
void PrivacyPane::showPermissions(const std::optional<PermissionProbe>& probe) {
  auto* list = static_cast<QVBoxLayout*>(m_permissions->layout());
  // takeAt() hands over the layout item but does not delete its widget, so both are deleted here.
  // Taking index 0 each time works because the remaining items move up.
  while (QLayoutItem* item = list->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  // Stays empty while the waiting line is shown; refreshPermissions() takes an empty list to mean
  // that no answer has been drawn yet.
  m_permissionRows.clear();
  if (!probe) {
    list->addWidget(new Label(qi18nc("Settings: permissions", "Checking…"), Swatch::inkTertiary, Typeface::regular13,
                              m_permissions));
    return;
  }
  const auto items = permissionItems(*probe);
  for (size_t i = 0; i < items.size(); ++i) {
    const PermissionItem& item = items[i];
    // Dividers go between rows only, so three items get two.
    if (i > 0) list->addWidget(new Divider(m_permissions));
    auto* row = new QWidget(m_permissions);
    row->setAccessibleName(qs(item.name));
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, Space::m, 0, Space::m);
    h->setSpacing(Space::m);
    h->addWidget(
        new SymbolLabel(stateSymbol(item.state), stateColor(item.state), kStateSymbolPoints, Size::symbolFrame, row), 0,
        Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(Space::xxs);
    texts->addWidget(new Label(qs(item.name), Swatch::ink, Typeface::medium13, row));
    auto* purpose = new Label(qs(item.purpose), Swatch::inkSecondary, Typeface::regular13, row);
    purpose->setWordWrap(true);
    texts->addWidget(purpose);
    // A row shows at most one of the two notes: the remedy when the permission is missing or off,
    // otherwise the hint if there is one.
    if (item.state == PermissionState::Missing || item.state == PermissionState::Off) {
      auto* remedy = settingsNote(qs(item.remedy), row);
      remedy->setObjectName(QStringLiteral("permissionRemedy"));
      texts->addWidget(remedy);
    } else if (!item.hint.empty()) {
      auto* hint = settingsNote(qs(item.hint), row);
      hint->setObjectName(QStringLiteral("permissionHint"));
      texts->addWidget(hint);
    }
    h->addLayout(texts, 1);
    const std::string trailing = permissionTrailingText(item.state);
    // The end of the row holds either the state's text or, for a state that has none, a button
    // that runs the check again.
    if (!trailing.empty()) {
      h->addWidget(new Label(qs(trailing), Swatch::inkTertiary, Typeface::regular13, row), 0, Qt::AlignVCenter);
    } else {
      auto* again =
          new KitButton(qi18nc("Settings: permissions", "Check Again"), KitButton::Kind::Secondary, true, row);
      // Queued: the check rebuilds the list, this button with it.
      connect(
          again, &QAbstractButton::clicked, this, [this] { refreshPermissions(); }, Qt::QueuedConnection);
      h->addWidget(again, 0, Qt::AlignVCenter);
    }
    list->addWidget(row);
    // Keeps the name and state of each drawn row, in the order shown.
    m_permissionRows.push_back({qs(item.name), item.state});
  }
}

// The pane has no subscription to the crash-reporting choice, so it is read again at each showing.
// Without the callback it counts as off, and the test button follows the same value.
void PrivacyPane::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  refreshExportNotes();
  if (m_crash) {
    const bool on = m_s.actions.crashReportingEnabled && m_s.actions.crashReportingEnabled();
    m_crash->set(on, false);
    m_testEvent->setVisible(on);
  }
}

// The services are taken by value and moved into the single pane that gets made. With a null
// parent the caller owns the result, and a pane kind outside the three handled here gives null.
QWidget* makeSettingsSectionView(SettingsSection section, SettingsServices services, QWidget* parent) {
  const SectionPane p = paneFor(section);
  switch (p.pane) {
    case SettingsPaneKind::General: return new GeneralPane(std::move(services), true, parent);
    case SettingsPaneKind::Recording: return new RecordingPane(std::move(services), true, p.recording, parent);
    case SettingsPaneKind::Privacy: return new PrivacyPane(std::move(services), true, p.privacy, parent);
  }
  return nullptr;
}

}  // namespace dorvu::ui
