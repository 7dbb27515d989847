#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/notification_center.h"
#include "platform/setting.h"
#include "ui/kit/widgets.h"
#include "ui/main/main_window_actions.h"
#include "ui/settings/every_transcript_setting.h"
#include "ui/settings/settings_model.h"

class QAbstractButton;
class QLineEdit;
class QRadioButton;

namespace dorvu {
class UserDefaults;
}
namespace dorvu::meeting {
class VoiceProfiles;
}

// The settings sections' panes: General, Recording (shortcuts and recording halves) and Privacy
// (settings and permissions halves). Each binds its controls to the stored settings, applies a
// change at once, follows changes made elsewhere, and reaches the rest of the program through
// the main window's actions and the few extra services below.
namespace dorvu::ui {

class SettingToggleRow;
class ShortcutRowWidget;
class ChoicePicker;

struct SettingsServices {
  UserDefaults* defaults = nullptr;
  MainWindowActions actions;
  // The interface language: the stored choice ("system", "sv", "en") and the change, which stores
  // it and asks about a relaunch when the shown language differs.
  std::function<std::string()> interfaceLanguage;
  std::function<void(const std::string&)> chooseInterfaceLanguage;
  std::function<void()> applyAppearance;
  std::function<Shortcut()> recordShortcut;
  // The key that stands in for Fn on this keyboard ("Right Ctrl"); unset: "Fn".
  std::function<std::string()> standInKey;
  // Lists the microphones; `done` gets the list on the interface thread, at once or (when the
  // sound server is asked off that thread) later.
  std::function<void(std::function<void(MicrophoneList)> done)> microphones;
  // Asks the desktop what Dorvu may use, away from the interface thread (the sound server and the
  // session bus may be slow to answer, or stopped); `answered` runs on the interface thread.
  std::function<void(std::function<void(const PermissionProbe&)> answered)> probePermissions;
  std::function<std::string()> dictationLanguage;
  std::function<void()> revealDataFolder;
  // Calls `changed` (on any thread) whenever a microphone is plugged in or out, until the function
  // it answers is called.
  std::function<std::function<void()>(std::function<void()> changed)> watchMicrophones;
  // Whether there are quick notes to export, and the export of all of them as one Markdown file
  // (it asks where and reports a failed write itself). `watchNotes` calls `changed` on the
  // interface thread after every change of the notes (their load included), until the function
  // it answers is called.
  std::function<bool()> hasNotes;
  std::function<void()> exportNotes;
  std::function<std::function<void()>(std::function<void()> changed)> watchNotes;
  // A folder the user picked, or none when the choice was cancelled.
  std::function<std::optional<std::string>()> chooseFolder;
  // What the every-transcript folder's picker needs besides the setting: the cloud folders
  // found here, the home folder, the chooser (absent: `chooseFolder`), whether the stored folder
  // is gone, and the exporter's pass away from the interface.
  struct EveryTranscript {
    std::function<std::vector<transcripts::CloudDestination>()> clouds;
    std::filesystem::path home;
    DestinationPickerModel::OpenPanel openPanel;
    std::function<bool()> missing;
    std::function<void(std::function<void(size_t, size_t)>, std::function<void(const ProjectExporter::SyncReport&)>)>
        sync;
  } everyTranscript;
  std::function<std::string()> fullUserName;
  // The hold-Fn notice; it shows each time the option is switched on.
  std::function<void(QWidget* over)> showCollisionNotice;
  // Whether a calendar can be read here (Evolution Data Server or a folder of .ics files); unset
  // counts as readable.
  std::function<bool()> calendarAvailable;
  // The alert that no calendar can be read, ending with what to do next.
  std::function<void(const std::string& nextStep)> showNoCalendarAccess;
  // The remembered voices; none when there are none to show (no data folder, unreadable file).
  std::function<meeting::VoiceProfiles*()> savedVoices;
  // Clears a forgotten voice from the stored transcripts' speakers; the names written stay.
  std::function<void(const std::string& profileID)> forgetVoiceInTranscripts;
  transcripts::DayCalendar calendar = transcripts::DayCalendar::current(AppLocale::EnglishUS);
};

class GeneralPane : public QWidget {
 public:
  GeneralPane(SettingsServices services, bool showTitle, QWidget* parent = nullptr);
  ~GeneralPane() override;
  SettingToggleRow* launchAtLogin() const { return m_login; }
  SettingToggleRow* playSounds() const { return m_sounds; }
  SettingToggleRow* autoUpdates() const { return m_autoUpdates; }
  TabStrip* appearance() const { return m_appearance; }
  TabStrip* language() const { return m_language; }

 protected:
  void showEvent(QShowEvent*) override;

 private:
  void setLoginState(LoginItemState state);
  void askLoginState();
  void refresh();
  SettingsServices m_s;
  LoginItemState m_loginState = LoginItemState::Off;
  SettingToggleRow* m_login = nullptr;
  KitButton* m_openLoginItems = nullptr;
  SettingToggleRow* m_autoUpdates = nullptr;
  SettingToggleRow* m_sounds = nullptr;
  SettingToggleRow* m_doneSound = nullptr;
  TabStrip* m_language = nullptr;
  TabStrip* m_appearance = nullptr;
  NotificationCenter::Token m_watch = 0;
  bool m_watching = false;
};

class RecordingPane : public QWidget, public Themed {
 public:
  // The microphones the menu offers now, in the sound server's order.
  const std::vector<Microphone>& microphones() const { return m_mics; }
  RecordingPane(SettingsServices services, bool showTitle, RecordingPart include, QWidget* parent = nullptr);
  ~RecordingPane() override;
  // The platform controls (choices, the name field) take the kit's colours.
  void applyTheme() override;
  void reloadShortcuts();
  void reloadMicrophones();
  // The note under the microphone menu while the sound server does not answer.
  Label* microphonesNote() const { return m_micNote; }
  ShortcutRowWidget* shortcutRow(const QString& label) const;
  SettingToggleRow* toggle(const QString& title) const;
  ChoicePicker* microphoneMenu() const { return m_mic; }
  TabStrip* placement() const { return m_placement; }
  Label* placementDescription() const { return m_placementText; }
  class PillPlacementPreview* placementPreview() const {
    return m_placementPreview;
  }
  Label* afterDictatingNote() const { return m_afterNote; }
  int switchRedraw() const { return m_switchRedraw; }
  // The recognised-voices block under the speaker switch; hidden while no voice is remembered.
  QWidget* voicesBlock() const { return m_voices; }
  EveryTranscriptSetting* everyTranscriptSetting() const { return m_everyTranscript; }
  void reloadVoices();
  void removeVoice(const std::string& id);
  void renameVoice(const std::string& id, const std::string& name);

 protected:
  void showEvent(QShowEvent*) override;

 private:
  void buildShortcuts(class SettingsPage* page);
  void buildRecording(class SettingsPage* page);
  void switchShortcut(ShortcutSlot slot, bool on);
  void switchFixed(FixedShortcut fixed, bool on);
  void setHoldFn(bool on);
  void selectMicrophone(const std::string& id);
  void microphonesListed(const MicrophoneList& list);
  void nameFromCalendarChanged(bool on);
  void refreshSettings();
  ShortcutState shortcutState() const;
  std::string standInKey() const;

  SettingsServices m_s;
  RecordingPart m_include;
  Shortcut m_record;
  std::set<ShortcutSlot> m_offSlots;
  std::set<FixedShortcut> m_offFixed;
  int m_switchRedraw = 0;
  std::vector<Microphone> m_mics;
  uint64_t m_microphoneAsk = 0;  // only the newest question's answer is shown
  Label* m_micNote = nullptr;
  ShortcutRowWidget* m_recordRow = nullptr;
  Label* m_loneKey = nullptr;
  QWidget* m_globeHint = nullptr;
  SettingToggleRow* m_holdFn = nullptr;
  std::vector<std::pair<ShortcutRowWidget*, ShortcutRowContent>> m_rows;
  std::vector<std::pair<SettingToggleRow*, const Setting<bool>*>> m_toggles;
  TabStrip* m_placement = nullptr;
  Label* m_placementText = nullptr;
  class PillPlacementPreview* m_placementPreview = nullptr;
  ChoicePicker* m_mic = nullptr;
  QRadioButton* m_keepClipboard = nullptr;
  QRadioButton* m_leaveDictation = nullptr;
  Label* m_afterNote = nullptr;
  SettingToggleRow* m_commands = nullptr;
  EveryTranscriptSetting* m_everyTranscript = nullptr;
  QLineEdit* m_firstName = nullptr;
  QWidget* m_voices = nullptr;
  class QVBoxLayout* m_voiceRows = nullptr;
  NotificationCenter::Token m_watch = 0, m_shortcutsWatch = 0;
  std::function<void()> m_unwatchMicrophones;
};

class PrivacyPane : public QWidget {
 public:
  PrivacyPane(SettingsServices services, bool showTitle, PrivacyPart include, QWidget* parent = nullptr);
  ~PrivacyPane() override;
  SettingToggleRow* localMode() const { return m_localMode; }
  SettingToggleRow* crashReporting() const { return m_crash; }
  QAbstractButton* sendTestEvent() const { return m_testEvent; }
  QLabel* sendTestEventNote() const { return m_testEventNote; }
  QAbstractButton* exportNotes() const { return m_exportNotes; }
  QAbstractButton* details() const { return m_detailsButton; }
  QWidget* detailsBody() const { return m_details; }
  // The permission rows as shown: name, state.
  std::vector<std::pair<QString, PermissionState>> permissionRows() const { return m_permissionRows; }
  void refreshPermissions();

 protected:
  void showEvent(QShowEvent*) override;

 private:
  void refresh();
  void refreshExportNotes();
  void showPermissions(const std::optional<PermissionProbe>& probe);
  SettingsServices m_s;
  PrivacyPart m_include;
  SettingToggleRow* m_localMode = nullptr;
  SettingToggleRow* m_crash = nullptr;
  KitButton* m_testEvent = nullptr;
  Label* m_testEventNote = nullptr;
  KitButton* m_exportNotes = nullptr;
  QAbstractButton* m_detailsButton = nullptr;
  QWidget* m_details = nullptr;
  QWidget* m_permissions = nullptr;
  std::vector<std::pair<QString, PermissionState>> m_permissionRows;
  // One question to the desktop at a time; a check asked for meanwhile follows it.
  bool m_probing = false;
  bool m_probeAgain = false;
  NotificationCenter::Token m_watch = 0;
  std::function<void()> m_unwatchNotes;
};

// The pane a section shows, as the main window's settings items ask for it.
QWidget* makeSettingsSectionView(SettingsSection section, SettingsServices services, QWidget* parent = nullptr);

}  // namespace dorvu::ui
