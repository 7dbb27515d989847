/*
 * Builds the settings pane for recording and for keyboard shortcuts, either half alone or both
 * together, and keeps its controls in step with the stored settings. Control events write to
 * UserDefaults or call a SettingsServices callback, and the display is then read back by
 * refreshSettings, reloadShortcuts, reloadMicrophones or reloadVoices, so a refused change shows
 * as it is stored. Widgets of a half that was not built stay null, and the shared methods test for
 * that before they touch them. Changes from outside arrive through observers and are queued to the
 * pane. Microphone lists come back by callback, and a running number drops answers to older
 * questions.
 */
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMetaObject>
#include <QPointer>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>

#include "audio/setting_keys.h"
#include "dictation/setting_keys.h"
#include "meeting/setting_keys.h"
#include "platform/user_defaults.h"
#include "storage/setting_keys.h"
#include "meeting/voice_profiles.h"
#include "storage/dorvu_logger.h"
#include "ui/home/globe_key_hint.h"
#include "ui/kit/interface_text.h"
#include "ui/kit/layout_clearing.h"
#include "ui/readaloud/read_aloud_page.h"
#include "ui/setting_keys.h"
#include "ui/settings/setting_keys.h"
#include "ui/settings/settings_kit.h"
#include "ui/settings/settings_panes.h"
#include "ui/settings/pill_placement_preview.h"

namespace dorvu::ui {

namespace {

// The length is passed along because a string_view need not end in a zero byte.
QString qs(std::string_view s) { return QString::fromUtf8(s.data(), int(s.size())); }

// Shared by the first name field and the rename field of a remembered voice.
constexpr int kFirstNameWidth = 140;
// The microphone menu is as wide as the name it shows (device names run long), at least this.
constexpr int kMicMenuWidth = 220;
constexpr int kMicMenuPaddingY = 5;
// How long an open page waits before it asks a silent sound server for the microphones again.
constexpr std::chrono::milliseconds kMicrophoneRetry{2000};
// reloadShortcuts asks about these slots and no others, so a slot missing here would be shown as
// on even while it is off.
constexpr std::array<ShortcutSlot, 9> kSlots{ShortcutSlot::Record,    ShortcutSlot::Rewrite, ShortcutSlot::Undo,
                                             ShortcutSlot::PasteLast, ShortcutSlot::Home,    ShortcutSlot::Dictionary,
                                             ShortcutSlot::Session,   ShortcutSlot::Meeting, ShortcutSlot::ReadAloud};

}  // namespace

RecordingPane::RecordingPane(SettingsServices services, bool showTitle, RecordingPart include, QWidget* parent)
    : QWidget(parent), m_s(std::move(services)), m_include(include) {
  // A pane with both halves takes the recording name too; the shortcuts name is for the Shortcuts
  // part alone.
  setObjectName(include == RecordingPart::Shortcuts ? QStringLiteral("app.dorvu.settings.shortcuts")
                                                    : QStringLiteral("app.dorvu.settings.recording"));
  // Read before the rows are built, because buildShortcuts words the hold-Fn subtitle from
  // m_record.
  if (m_s.recordShortcut) m_record = m_s.recordShortcut();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* page = new SettingsPage(showTitle ? std::optional(qs(recordingPaneTitle(include))) : std::nullopt, this);
  layout->addWidget(page);
  if (include != RecordingPart::Recording) buildShortcuts(page);
  if (include != RecordingPart::Shortcuts) buildRecording(page);

  // Observers may fire while a setting is being written or while the pane is going away. The work
  // is therefore queued rather than run inside the notification, and the pointer is tested twice:
  // once before queuing, and again when the queued call runs, as the pane can be destroyed in
  // between.
  QPointer<RecordingPane> self(this);
  auto later = [self](void (RecordingPane::*work)()) {
    if (self)
      QMetaObject::invokeMethod(
          self,
          [self, work] {
            if (self) (self->*work)();
          },
          Qt::QueuedConnection);
  };
  if (m_s.defaults)
    m_watch = m_s.defaults->observe([later](const std::string&) { later(&RecordingPane::refreshSettings); });
  // Kept apart from the settings observer because a change of shortcut needs the off sets and the
  // rows read again, which refreshSettings alone does not do.
  m_shortcutsWatch = NotificationCenter::defaultCenter().addObserver(
      "DorvuShortcutsDidChange", [later](const Notification&) { later(&RecordingPane::reloadShortcuts); });
  // A microphone plugged in or out while the page is open is in the list, or gone from it, at once.
  if (m_mic && m_s.watchMicrophones)
    m_unwatchMicrophones = m_s.watchMicrophones([later] { later(&RecordingPane::reloadMicrophones); });
  // The rows were built with placeholder states, and these calls fill in the real ones.
  // refreshSettings is called on its own as well, because reloadShortcuts returns early when there
  // are no shortcut rows and the microphone list may answer later.
  reloadShortcuts();
  reloadMicrophones();
  refreshSettings();
  applyTheme();
}

void RecordingPane::applyTheme() {
  // The Shortcuts part has no first name field and nothing to style here. buildRecording makes the
  // two radio buttons before this field, so once it exists they do too.
  if (!m_firstName) return;
  auto& t = Theme::shared();
  const QString radio = QStringLiteral("QRadioButton { color: %1; }").arg(t.color(Swatch::ink).name());
  m_keepClipboard->setStyleSheet(radio);
  m_leaveDictation->setStyleSheet(radio);
  m_firstName->setFont(t.font(Typeface::regular13));
  m_firstName->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid %1; border-radius: %2px; padding: 3px 8px; "
                                            "background: %3; color: %4; }")
                                 .arg(t.color(Swatch::hairline).name())
                                 .arg(int(Radius::button))
                                 .arg(t.color(Swatch::raised).name(), t.color(Swatch::ink).name()));
}

// Ends the three subscriptions made in the constructor. The settings store must outlive the pane,
// since it is used here and by the controls' handlers through a plain pointer.
RecordingPane::~RecordingPane() {
  if (m_unwatchMicrophones) m_unwatchMicrophones();
  if (m_s.defaults) m_s.defaults->removeObserver(m_watch);
  NotificationCenter::defaultCenter().removeObserver(m_shortcutsWatch);
}

void RecordingPane::buildShortcuts(SettingsPage* page) {
  auto* main = new SettingSectionBox(
      m_include == RecordingPart::All ? std::optional(qi18nc("Settings", "Shortcuts")) : std::nullopt, page);
  // Record gets no switch callback, as it cannot be turned off from this page.
  m_recordRow = new ShortcutRowWidget(
      [this] {
        if (m_s.actions.changeShortcut) m_s.actions.changeShortcut(ShortcutSlot::Record);
      },
      nullptr);
  main->addRow(m_recordRow);
  // Starts empty; reloadShortcuts gives it text, or hides it when loneKeyLine has nothing to say
  // about the Record shortcut.
  m_loneKey = main->addNote({});
  m_globeHint = new GlobeKeyHint(readGlobeKeyAction(), main->card());
  main->card()->layout()->addWidget(m_globeHint);
  main->addDivider();
  m_holdFn =
      new SettingToggleRow(QString::fromStdString(holdFnTitle(standInKey())), holdFnSubtitle(m_record, standInKey()),
                           false, false, [this](bool on) { setHoldFn(on); });
  main->addRow(m_holdFn);
  page->add(main);

  auto* more = new SettingSectionBox(qi18nc("Settings", "More shortcuts"), page);
  // The off sets are still empty at this point, so the rows are laid out as if every shortcut were
  // on. reloadShortcuts corrects them at the end of the constructor.
  const auto contents = moreShortcutRows(shortcutState());
  for (size_t i = 0; i < contents.size(); ++i) {
    const ShortcutSlot slot = *contents[i].slot;
    if (i > 0) more->addDivider();
    auto* row = new ShortcutRowWidget(
        [this, slot] {
          if (m_s.actions.changeShortcut) m_s.actions.changeShortcut(slot);
        },
        [this, slot](bool on) { switchShortcut(slot, on); });
    more->addRow(row);
    // The order of m_rows matters: first the rows of moreShortcutRows, then those of
    // fixedShortcutRows. reloadShortcuts joins the two lists in the same order and matches them to
    // the widgets by index, so a row added elsewhere would show another shortcut's content.
    m_rows.push_back({row, contents[i]});
    // What Session mode is, after the seven rows every desktop has and before Record Meeting.
    if (i == 6) {
      more->addNote(qi18nc("Settings",
                           "Session mode collects dictations together instead of pasting each one, to save or "
                           "summarize when you're done."))
          ->setObjectName(QStringLiteral("sessionNote"));
    }
  }
  page->add(more);

  auto* everyApp = new SettingSectionBox(qi18nc("Settings", "In every app"), page);
  const auto fixed = fixedShortcutRows(shortcutState());
  for (size_t i = 0; i < fixed.size(); ++i) {
    if (i > 0) everyApp->addDivider();
    const FixedShortcut f = *fixed[i].fixed;
    // These shortcuts have fixed keys, so no change callback is given, and the switch goes to
    // switchFixed instead of switchShortcut.
    auto* row = new ShortcutRowWidget(nullptr, [this, f](bool on) { switchFixed(f, on); });
    everyApp->addRow(row);
    m_rows.push_back({row, fixed[i]});
  }
  page->add(everyApp);
  page->addFootnote(qi18nc(
      "Settings", "A shortcut that is off leaves its keys to other apps. Record stays on: it is how you dictate."));
}

void RecordingPane::buildRecording(SettingsPage* page) {
  UserDefaults* d = m_s.defaults;
  // Each switch row writes its own setting; refreshSettings reads them all back.
  auto addToggle = [this, d](SettingSectionBox* box, const QString& title, const std::string& subtitle,
                             const Setting<bool>& key, std::function<void(bool)> after = {}) {
    // The row starts off and unlocked, and its real value comes from refreshSettings through
    // m_toggles. Both the handler and m_toggles keep the address of the key, so callers must pass
    // a setting that lives as long as the program, such as the settings:: constants, not a
    // temporary. The extra callback runs after the value is stored, so it can overrule it.
    auto* row = new SettingToggleRow(title, subtitle, false, false, [d, &key, after](bool on) {
      if (d) d->put(key, on);
      if (after) after(on);
    });
    box->addRow(row);
    m_toggles.push_back({row, &key});
    return row;
  };

  auto* recording = new SettingSectionBox(qi18nc("Settings", "While recording"), page);
  auto* placementRow = new QWidget;
  auto* placementColumn = new QVBoxLayout(placementRow);
  placementColumn->setContentsMargins(0, 0, 0, 0);
  placementColumn->setSpacing(Space::s);
  placementColumn->addWidget(new Label(qi18n("Recording indicator"), Swatch::ink, Typeface::regular13, placementRow));
  QStringList titles;
  // The tabs are made once for this value, and the handler below captures it, so that an index
  // keeps meaning the same tab title even if the answer changes while the page is open.
  const bool notch = m_s.actions.notchAvailable && m_s.actions.notchAvailable();
  for (PillPlacement p : pillPlacementChoices(notch)) titles << qs(pillPlacementTitle(p));
  m_placement = new TabStrip(
      titles, 0,
      [this, d, notch](int index) {
        const auto choices = pillPlacementChoices(notch);
        if (!d || index < 0 || index >= int(choices.size())) return;
        // One choice on screen is stored as two booleans. Both are read, handed to
        // applyPillPlacement and written back before onPillPlacementChanged runs, so a listener
        // that reads the settings finds the finished pair.
        bool show = d->get(settings::kShowFloatingPill), useNotch = d->get(settings::kUseNotchPill);
        applyPillPlacement(choices[size_t(index)], show, useNotch);
        d->put(settings::kShowFloatingPill, show);
        d->put(settings::kUseNotchPill, useNotch);
        if (m_s.actions.onPillPlacementChanged) m_s.actions.onPillPlacementChanged();
        refreshSettings();
      },
      placementRow);
  m_placement->setAccessibleName(qi18nc("Settings", "Recording indicator"));
  // The choice and, beside it, a small screen showing where the pill will sit.
  auto* choiceRow = new QHBoxLayout;
  choiceRow->setSpacing(Space::xl);
  choiceRow->addWidget(m_placement, 0, Qt::AlignVCenter);
  // Floating is a starting value; refreshSettings sets the stored placement.
  m_placementPreview = new PillPlacementPreview(PillPlacement::Floating, placementRow);
  choiceRow->addWidget(m_placementPreview, 0, Qt::AlignVCenter);
  choiceRow->addStretch(1);
  placementColumn->addLayout(choiceRow);
  m_placementText = new Label({}, Swatch::inkTertiary, Typeface::caption11, placementRow);
  placementColumn->addWidget(m_placementText);
  recording->addRow(placementRow);
  recording->addDivider();
  addToggle(recording, qi18nc("Settings", "Lower other audio"),
            i18nc("Settings", "Other sound turns down while you dictate, and back up when you stop."),
            settings::kLowerAudioWhileRecording);
  recording->addDivider();
  m_mic = new ChoicePicker([this](const std::string& id) { selectMicrophone(id); });
  m_mic->setNaturalWidth(kMicMenuWidth, kMicMenuPaddingY);
  m_mic->setObjectName(QStringLiteral("microphoneMenu"));
  m_mic->setAccessibleName(qi18nc("Settings", "Microphone"));
  recording->addRow(new SettingsLabelRow(qi18nc("Settings", "Microphone"), m_mic));
  m_micNote = settingsNote(qi18n(kMicrophonesNotAnsweringText), recording);
  m_micNote->setObjectName(QStringLiteral("microphonesNote"));
  m_micNote->setWordWrap(true);
  // Hidden until microphonesListed gets a list marked as not answered.
  m_micNote->hide();
  recording->addRow(m_micNote);
  page->add(recording);

  auto* after = new SettingSectionBox(qi18nc("Settings", "After dictating"), page);
  auto* choice = new QWidget;
  auto* choiceColumn = new QVBoxLayout(choice);
  choiceColumn->setContentsMargins(0, 0, 0, 0);
  choiceColumn->setSpacing(Space::m);
  m_keepClipboard = new QRadioButton(qi18nc("Settings", "Keep my clipboard"), choice);
  m_leaveDictation = new QRadioButton(qi18nc("Settings", "Leave the dictation on the clipboard"), choice);
  auto* group = new QButtonGroup(choice);
  group->setExclusive(false);  // a stored value naming neither choice leaves both unselected
  group->addButton(m_keepClipboard);
  group->addButton(m_leaveDictation);
  for (auto [button, value] :
       {std::pair{m_keepClipboard, "keepClipboard"}, std::pair{m_leaveDictation, "leaveDictation"}}) {
    button->setFont(Theme::shared().font(Typeface::regular13));
    // As the group is not exclusive, a click does not clear the other button, and a click on the
    // selected one clears it. refreshSettings puts both right from the stored value: after
    // "leaveDictation" is written, the first button is unchecked and the second checked.
    connect(button, &QAbstractButton::clicked, this, [this, d, value] {
      if (d) d->put(settings::kAfterDictating, std::string(value));
      refreshSettings();
    });
    choiceColumn->addWidget(button);
  }
  m_afterNote = settingsNote({}, choice);
  choiceColumn->addWidget(m_afterNote);
  after->addRow(choice);
  after->addDivider();
  // The subtitle is left empty because it depends on the dictation language; refreshSettings fills
  // it in through m_commands.
  m_commands = addToggle(after, qi18nc("Settings", "Dictation commands"), "", settings::kDictationCommandsEnabled);
  page->add(after);

  auto* meetings = new SettingSectionBox(qi18nc("Settings", "Meetings"), page);
  meetings->addRow(new SettingRowWidget(
      qi18nc("Settings", "Language"),
      qi18nc("Settings",
             "Meetings and files use the language picked in Meetings, however they start; dictation keeps its own. A "
             "meeting's language can be changed while it records."),
      nullptr));
  meetings->addDivider();
  addToggle(meetings, qi18nc("Settings", "Ask to record when a call starts"),
            i18nc("Settings",
                  "When Teams, Zoom, a browser or another call app starts using the microphone, Dorvu asks once if it "
                  "should record the meeting. It never records unless you say yes."),
            settings::kMeetingAskWhenCallStarts);
  meetings->addDivider();
  // nameFromCalendarChanged runs once the new value is stored and may switch it back off when no
  // calendar can be read.
  addToggle(meetings, qi18nc("Settings", "Name meetings from your calendar"),
            i18nc("Settings",
                  "A meeting gets the title and the people of the event under way in your calendar, and the Meetings "
                  "calendar shows the meetings you didn't record. Calendars come from Evolution Data Server or a "
                  "folder of .ics files. Your calendar stays on this computer; the event's title and its people's "
                  "names go with the text when you ask for notes or an email."),
            settings::kMeetingNameFromCalendar, [this](bool on) { nameFromCalendarChanged(on); });
  meetings->addDivider();
  EveryTranscriptSetting::Services every;
  // The setting holds an empty string for "no folder", while the control works with an optional.
  // Clearing the folder removes the key instead of storing an empty value.
  every.folder = [d]() -> std::optional<std::string> {
    const std::string folder = d ? d->get(settings::kEveryTranscriptFolder) : std::string();
    return folder.empty() ? std::nullopt : std::optional(folder);
  };
  every.setFolder = [d](const std::optional<std::string>& folder) {
    if (!d) return;
    if (folder) d->put(settings::kEveryTranscriptFolder, *folder);
    else d->remove(settings::kEveryTranscriptFolder);
  };
  every.missing = m_s.everyTranscript.missing;
  // Asked once, while the page is built; the other services are handed over as callbacks.
  if (m_s.everyTranscript.clouds) every.clouds = m_s.everyTranscript.clouds();
  every.home = m_s.everyTranscript.home;
  every.openPanel = m_s.everyTranscript.openPanel;
  // Without a panel of its own the control falls back to the general folder chooser, which takes
  // no arguments, so the two the control passes are dropped.
  if (!every.openPanel && m_s.chooseFolder)
    every.openPanel = [choose = m_s.chooseFolder](const std::optional<std::filesystem::path>&, const std::string&) {
      return choose();
    };
  every.sync = m_s.everyTranscript.sync;
  m_everyTranscript = new EveryTranscriptSetting(std::move(every));
  meetings->addRow(m_everyTranscript);
  meetings->addDivider();
  m_firstName = new QLineEdit;
  m_firstName->setFixedWidth(kFirstNameWidth);
  m_firstName->setPlaceholderText(
      QString::fromStdString(firstNamePlaceholder(m_s.fullUserName ? m_s.fullUserName() : "")));
  m_firstName->setAccessibleName(qi18nc("Settings", "Your first name"));
  // textEdited fires for typing but not for setText, so when refreshSettings fills the field it
  // does not write the name back to the store.
  connect(m_firstName, &QLineEdit::textEdited, this, [d](const QString& text) {
    if (d) d->put(settings::kUserFirstName, text.toStdString());
  });
  meetings->addRow(new SettingRowWidget(
      qi18nc("Settings", "Your first name"),
      qi18nc("Settings",
             "Home greets you by it, and meeting notes use it instead of \u201CYou\u201D for who does what and what "
             "you promised. It stays on this computer."),
      m_firstName));
  meetings->addDivider();
  addToggle(meetings, qi18nc("Settings", "Tell the others apart by voice"),
            i18nc("Settings",
                  "After a meeting, the others become Speaker 1, 2 and 3 instead of one \u201COthers\u201D. Click a "
                  "name in the transcript to name them. Everything runs on this computer; its voice model (about 21 "
                  "MB) downloads the first time."),
            settings::kMeetingFindSpeakers);
  m_voices = new QWidget;
  m_voiceRows = new QVBoxLayout(m_voices);
  m_voiceRows->setContentsMargins(Space::xl, 0, 0, 0);
  m_voiceRows->setSpacing(Space::xs);
  meetings->addRow(m_voices);
  reloadVoices();
  page->add(meetings);
}

// Rebuilds the whole list from the store instead of changing single rows, which also closes a
// rename field left open. With no store or no voices the block is hidden, heading and note
// included.
void RecordingPane::reloadVoices() {
  if (!m_voiceRows) return;
  clearLayout(m_voiceRows);
  meeting::VoiceProfiles* store = m_s.savedVoices ? m_s.savedVoices() : nullptr;
  const auto rows = store ? rememberedVoiceRows(store->profiles(), m_s.calendar) : std::vector<RememberedVoiceRow>{};
  m_voices->setVisible(!rows.empty());
  if (rows.empty()) return;
  m_voiceRows->addWidget(new Label(qi18nc("Settings", "Recognised voices"), Swatch::ink, Typeface::emphasis13));
  for (const auto& r : rows) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("voice:") + qs(r.id));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(Space::s);
    auto* name = new Label(qs(r.name), Swatch::ink, Typeface::regular13);
    name->setObjectName(QStringLiteral("name"));
    auto* edit = new QLineEdit(qs(r.name));
    edit->setObjectName(QStringLiteral("rename"));
    edit->setFixedWidth(kFirstNameWidth);
    edit->setAccessibleName(qi18nc("Settings", "Name of the voice"));
    edit->hide();
    auto* heard = new Label(qs(r.heard), Swatch::inkTertiary, Typeface::caption11);
    auto* rename = new KitButton(qi18nc("Settings", "Rename"), KitButton::Kind::Secondary, true);
    rename->setToolTip(qi18nc("Settings", "Gives the voice another name for the meetings to come."));
    auto* remove = new KitButton(qi18nc("Settings", "Remove"), KitButton::Kind::Secondary, true);
    remove->setToolTip(qs(r.removeHelp));
    line->addWidget(name);
    line->addWidget(edit);
    line->addWidget(heard);
    line->addStretch(1);
    line->addWidget(rename);
    line->addWidget(remove);
    // Swaps the name for the field within the row. The field is the connection's context, so the
    // handler goes when the field does.
    connect(rename, &QAbstractButton::clicked, edit, [name, edit, rename] {
      name->hide();
      rename->hide();
      edit->show();
      edit->setFocus();
      edit->selectAll();
    });
    // Return or leaving the field keeps the name; the store ignores a blank or unchanged one.
    connect(edit, &QLineEdit::editingFinished, this, [this, id = r.id, edit] {
      if (edit->isVisible()) renameVoice(id, edit->text().toStdString());
    });
    // Forgetting a voice asks nothing: the names already written into transcripts stay.
    connect(remove, &QAbstractButton::clicked, this, [this, id = r.id] { removeVoice(id); });
    m_voiceRows->addWidget(row);
  }
  auto* note =
      new Label(qi18nc("Settings",
                       "Voiceprints stay on this computer, encrypted, and are removed after a year without a meeting."),
                Swatch::inkTertiary, Typeface::regular13);
  note->setWordWrap(true);
  m_voiceRows->addWidget(note);
}

// A save that fails is logged and does not stop the rest: the transcripts are still told to forget
// the voice, and the list is read again from the store.
void RecordingPane::removeVoice(const std::string& id) {
  meeting::VoiceProfiles* store = m_s.savedVoices ? m_s.savedVoices() : nullptr;
  if (!store) return;
  if (auto saved = store->remove(id); !saved)
    DorvuLogger::shared().warn("VoiceProfiles: a forgotten voice could not be saved: " + saved.error().detail);
  if (m_s.forgetVoiceInTranscripts) m_s.forgetVoiceInTranscripts(id);
  reloadVoices();
}

// The reload also brings back the plain name and the Rename button when the store ignored the new
// name, since the rebuilt row starts with its field hidden.
void RecordingPane::renameVoice(const std::string& id, const std::string& name) {
  meeting::VoiceProfiles* store = m_s.savedVoices ? m_s.savedVoices() : nullptr;
  if (!store) return;
  if (auto saved = store->rename(id, name); !saved)
    DorvuLogger::shared().warn("VoiceProfiles: a renamed voice could not be saved: " + saved.error().detail);
  reloadVoices();
}

void RecordingPane::nameFromCalendarChanged(bool on) {
  // Goes on only when the switch was turned on and calendarAvailable answers no. If that callback
  // is absent, the calendar counts as available and the switch stays on.
  if (!on || !m_s.defaults || !m_s.calendarAvailable || m_s.calendarAvailable()) return;
  // Nothing to read the meetings from: the switch goes back, and the alert says how to set one up.
  m_s.defaults->put(settings::kMeetingNameFromCalendar, false);
  // The row is set with its signals blocked, so switching it back does not call this method again
  // with false.
  refreshSettings();
  if (m_s.showNoCalendarAccess)
    // TRANSLATORS: ends the no-calendar alert's sentence "…, then turn this on again."
    m_s.showNoCalendarAccess(i18nc("Next step in the no-calendar alert", "turn this on again"));
}

// Gathers what moreShortcutRows and fixedShortcutRows need. It copies the sets as last read, so
// reloadShortcuts must fill them before it calls this.
ShortcutState RecordingPane::shortcutState() const {
  ShortcutState s;
  s.offSlots = m_offSlots;
  s.offFixed = m_offFixed;
  s.display = m_s.actions.shortcutDisplay;
  return s;
}

std::string RecordingPane::standInKey() const { return m_s.standInKey ? m_s.standInKey() : "Fn"; }

void RecordingPane::reloadShortcuts() {
  if (m_s.recordShortcut) m_record = m_s.recordShortcut();
  // Both sets are rebuilt from scratch, so a shortcut turned on elsewhere drops out. The two fixed
  // shortcuts are stored as "off" flags: true puts them in the set, and false leaves them out.
  m_offSlots.clear();
  for (ShortcutSlot slot : kSlots)
    if (m_s.actions.shortcutIsOff && m_s.actions.shortcutIsOff(slot)) m_offSlots.insert(slot);
  m_offFixed.clear();
  if (m_s.defaults && m_s.defaults->get(settings::kModeShortcutsOff)) m_offFixed.insert(FixedShortcut::Modes);
  if (m_s.defaults && m_s.defaults->get(settings::kCommandPaletteShortcutOff))
    m_offFixed.insert(FixedShortcut::CommandPalette);
  // The Recording part has no rows to update.
  if (!m_recordRow) return;
  const ShortcutState state = shortcutState();
  m_recordRow->show(recordRow(state));
  const auto lone =
      loneKeyLine(m_record, m_s.actions.shortcutDisplay ? m_s.actions.shortcutDisplay(ShortcutSlot::Record) : "");
  m_loneKey->setVisible(lone.has_value());
  m_loneKey->setText(QString::fromStdString(lone.value_or("")));
  m_globeHint->setVisible(isPlainFn(m_record));
  std::vector<ShortcutRowContent> contents = moreShortcutRows(state);
  for (auto& f : fixedShortcutRows(state)) contents.push_back(std::move(f));
  // Matched by position and stopped at the shorter list. The stored content is replaced too,
  // because shortcutRow finds rows by its label.
  for (size_t i = 0; i < m_rows.size() && i < contents.size(); ++i) {
    m_rows[i].second = contents[i];
    m_rows[i].first->show(contents[i]);
  }
  // The hold-Fn row's subtitle, and whether it can be used, depend on the Record shortcut just
  // read.
  refreshSettings();
}

void RecordingPane::switchShortcut(ShortcutSlot slot, bool on) {
  if (on && m_s.actions.turnOnShortcut) m_s.actions.turnOnShortcut(slot);
  if (!on && m_s.actions.turnOffShortcut) m_s.actions.turnOffShortcut(slot);
  reloadShortcuts();
  // A refused request leaves the switch where the user put it; every switch reads the stored
  // state again.
  if ((m_offSlots.count(slot) != 0) == on) {
    ++m_switchRedraw;
    reloadShortcuts();
  }
}

void RecordingPane::switchFixed(FixedShortcut fixed, bool on) {
  if (m_s.actions.setFixedShortcut) m_s.actions.setFixedShortcut(fixed, on);
  reloadShortcuts();
  // The same test as in switchShortcut. It also catches a missing setFixedShortcut callback, since
  // the stored flag is then unchanged and the switch goes back.
  if ((m_offFixed.count(fixed) != 0) == on) {
    ++m_switchRedraw;
    reloadShortcuts();
  }
}

void RecordingPane::setHoldFn(bool on) {
  if (m_s.defaults) m_s.defaults->put(settings::kHoldFnEnabled, on);
  // Shown after the setting is stored and only when turning on; turning off needs no notice.
  if (on && m_s.showCollisionNotice) m_s.showCollisionNotice(this);
  refreshSettings();
}

void RecordingPane::reloadMicrophones() {
  if (!m_s.microphones) return microphonesListed({});
  // Numbers the question so that late answers can be told apart. If question 4 is slow and 5 has
  // been asked meanwhile, the answer to 4 finds m_microphoneAsk at 5 and is dropped, so an old
  // list cannot replace a newer one. The guarded pointer covers an answer that comes after the
  // pane is gone.
  const uint64_t ask = ++m_microphoneAsk;
  QPointer<RecordingPane> self(this);
  m_s.microphones([self, ask](MicrophoneList list) {
    if (self && ask == self->m_microphoneAsk) self->microphonesListed(list);
  });
}

// A sound server that does not answer leaves the list it gave last, with a note saying so. One
// that stopped and goes on again sends no event, so an open page asks again until it answers.
void RecordingPane::microphonesListed(const MicrophoneList& list) {
  // m_mics is left alone without an answer, so the menu keeps its last known devices.
  if (list.answered) m_mics = usableMicrophones(list.microphones);
  if (m_micNote) m_micNote->setVisible(!list.answered);
  refreshSettings();
  if (list.answered || !m_micNote) return;  // the Shortcuts page shows no microphones
  // Carrying the number keeps retries from piling up. If question 5 went unanswered and showing
  // the page has since asked 6, the timer for 5 sees a different number and does nothing. With the
  // pane as context, the timer's call is dropped when the pane is destroyed.
  QTimer::singleShot(kMicrophoneRetry, this, [this, ask = m_microphoneAsk] {
    // A newer question is on its way, or the page is closed (it asks again when shown).
    if (ask == m_microphoneAsk && isVisible()) reloadMicrophones();
  });
}

void RecordingPane::selectMicrophone(const std::string& id) {
  // Picking the current microphone again does nothing, so onMicChanged is not called for it. An
  // empty id means the system default and reaches that callback as no value.
  if (!m_s.defaults || m_s.defaults->get(settings::kSelectedMicID) == id) return;
  m_s.defaults->put(settings::kSelectedMicID, id);
  if (m_s.actions.onMicChanged) m_s.actions.onMicChanged(id.empty() ? std::nullopt : std::optional(id));
  refreshSettings();
}

// Reads the store into the controls and writes nothing back. The toggle rows block their signals
// while being set, so this can run after any change without setting off their handlers.
void RecordingPane::refreshSettings() {
  if (!m_s.defaults) return;
  const UserDefaults& d = *m_s.defaults;
  if (m_holdFn) {
    m_holdFn->set(d.get(settings::kHoldFnEnabled), d.isManaged(settings::kHoldFnEnabled));
    m_holdFn->setBaseSubtitle(holdFnSubtitle(m_record, standInKey()));
    // Separate from the managed lock: enabling the row does not free a switch that set has locked,
    // because Qt keeps a child disabled when it was disabled itself.
    m_holdFn->setEnabled(holdFnRowEnabled(m_record, d.get(settings::kHoldFnEnabled)));
  }
  // Tells whether the recording half exists. buildRecording makes the widgets used below in the
  // same pass, so this one test covers them.
  if (!m_placement) return;
  const bool notch = m_s.actions.notchAvailable && m_s.actions.notchAvailable();
  const PillPlacement placement =
      pillPlacement(d.get(settings::kShowFloatingPill), d.get(settings::kUseNotchPill), notch);
  const auto choices = pillPlacementChoices(notch);
  for (size_t i = 0; i < choices.size(); ++i)
    if (choices[i] == placement) m_placement->setSelected(int(i));
  m_placementText->setText(qs(pillPlacementDescription(placement)));
  m_placementPreview->setPlacement(placement);
  for (const auto& [row, key] : m_toggles) row->set(d.get(*key), d.isManaged(*key));
  const std::string selected = d.get(settings::kSelectedMicID);
  // An empty stored id ticks System Default. If the stored microphone is not in m_mics, nothing is
  // ticked in the list, and the label is worked out by microphoneLabel from the id and the list.
  std::vector<ReadAloudChoice> choices0{{"", i18nc("Settings", "System Default"), selected.empty()}};
  std::vector<ReadAloudChoice> microphones;
  for (const auto& m : m_mics) microphones.push_back({m.id, m.name, m.id == selected});
  std::vector<ChoicePicker::Section> sections{{"", choices0}};
  if (!microphones.empty()) sections.push_back({"", std::move(microphones)});
  m_mic->setSections(std::move(sections));
  const QString micLabel = QString::fromStdString(microphoneLabel(selected, m_mics));
  // The arrow is added to the visible text alone; the accessible description below gets the name
  // without it.
  m_mic->setText(micLabel + QStringLiteral("  \u25BE"));
  // What a screen reader reads after "Microphone": the readers take a value only from controls
  // with a number.
  m_mic->setAccessibleDescription(micLabel);
  // A setting that was never stored counts as "keepClipboard". A stored value of another kind is
  // kept as it is and matches neither button.
  const std::string after = d.contains(settings::kAfterDictating) ? d.get(settings::kAfterDictating) : "keepClipboard";
  m_keepClipboard->setChecked(after == "keepClipboard");
  m_leaveDictation->setChecked(after == "leaveDictation");
  m_afterNote->setText(QString::fromStdString(afterDictatingHelp(
      after, m_s.actions.pasteLastShortcutActive ? m_s.actions.pasteLastShortcutActive() : std::nullopt)));
  // Uses the dictation language when the service gives one, and otherwise the stored Whisper
  // language.
  m_commands->setBaseSubtitle(
      dictationCommandsHelp(m_s.dictationLanguage ? m_s.dictationLanguage() : d.get(settings::kWhisperLanguage)));
  m_everyTranscript->refresh();
  const QString name = QString::fromStdString(d.get(settings::kUserFirstName));
  // Left alone while the user is typing in it. The comparison spares an unchanged field a setText,
  // which would move its cursor and clear its undo history.
  if (!m_firstName->hasFocus() && m_firstName->text() != name) m_firstName->setText(name);
}

void RecordingPane::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // Showing the page reads these again because a hidden page can fall behind: the microphone retry
  // stops while it is not visible, and the pane has no observer for remembered voices.
  reloadShortcuts();
  reloadMicrophones();
  reloadVoices();
}

// Finds a row by its visible label, which is translated, so the caller must pass the text in the
// current language. Returns null when no row has it, as on a pane without the shortcuts half.
ShortcutRowWidget* RecordingPane::shortcutRow(const QString& label) const {
  if (m_recordRow && label == m_recordRow->accessibleName()) return m_recordRow;
  for (const auto& [row, content] : m_rows)
    if (QString::fromStdString(content.label) == label) return row;
  return nullptr;
}

// Matches by title against accessible names, which the row and its switch are both given when they
// are made. Hold-Fn is tested apart because it is not in m_toggles.
SettingToggleRow* RecordingPane::toggle(const QString& title) const {
  if (m_holdFn && title == m_holdFn->toggle()->accessibleName()) return m_holdFn;
  for (const auto& [row, key] : m_toggles)
    if (row->accessibleName() == title) return row;
  return nullptr;
}

}  // namespace dorvu::ui
