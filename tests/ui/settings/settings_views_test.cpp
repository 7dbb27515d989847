// The settings panes worked through their widgets without a display: switches write their
// settings and follow changes made elsewhere, an organisation's Local Mode is locked, shortcut
// switches that are refused go back, the hold-Fn notice comes each time, the microphone menu
// and the recording indicator store their choice; and every pane drawn in light and dark.
#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QTest>
#include <QTimer>
#include <QVariantAnimation>
#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>
#include <gtest/gtest.h>

#include "ai/claude_cleanup.h"
#include "ai/cloud_consent.h"
#include "audio/setting_keys.h"
#include "dictation/setting_keys.h"
#include "meeting/setting_keys.h"
#include "meeting/voice_profiles.h"
#include "platform/interface_text.h"
#include "platform/setting_keys.h"
#include "platform/secrets/secret_store.h"
#include "platform/user_defaults.h"
#include "storage/dorvu_logger.h"
#include "storage/keychain_helper.h"
#include "storage/setting_keys.h"
#include "qt_test_main.h"
#include "support/temp_dir.h"
#include "ui/kit/theme.h"
#include "ui/kit/tokens.h"
#include "ui/readaloud/read_aloud_page.h"
#include "ui/setting_keys.h"
#include "ui/projects/project_sheet.h"
#include "ui/settings/collision_notice.h"
#include "ui/settings/setting_keys.h"
#include "ui/settings/settings_kit.h"
#include "ui/settings/settings_panes.h"
#include "ui/settings/pill_placement_preview.h"
#include "ui/kit/widgets.h"
#include "ui/settings/updates_pane.h"
#include "eventually.h"
#include "cut_texts.h"
#include "view_pictures.h"

namespace dorvu::ui {
namespace {

void settle() {
  for (int i = 0; i < 4; ++i) QApplication::processEvents();
}

// Clicks the middle of a segment of the kit's segmented strip.
void clickSegment(TabStrip* strip, const QStringList& titles, int index) {
  QFontMetrics m(Theme::shared().font(Typeface::medium13));
  double x = 2;
  for (int i = 0; i < index; ++i) x += m.horizontalAdvance(titles[i]) + 28;
  x += (m.horizontalAdvance(titles[index]) + 28) / 2.0;
  QTest::mouseClick(strip, Qt::LeftButton, {}, QPoint(int(x), strip->height() / 2));
}

class SettingsPanesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_defaults = std::make_unique<UserDefaults>(m_dir.path() / "settings.json", m_dir.path() / "managed.json");
  }

  // A program whose shortcuts live in a map; turning on the Home slot is refused, as when
  // another slot holds its keys.
  SettingsServices services() {
    SettingsServices s;
    s.defaults = m_defaults.get();
    s.actions.shortcutDisplay = [this](ShortcutSlot slot) {
      return m_displays.count(slot) ? m_displays[slot] : "Alt+K";
    };
    s.actions.shortcutIsOff = [this](ShortcutSlot slot) { return m_off.count(slot) != 0; };
    s.actions.turnOffShortcut = [this](ShortcutSlot slot) {
      if (slot != ShortcutSlot::Record) m_off.insert(slot);
    };
    s.actions.turnOnShortcut = [this](ShortcutSlot slot) {
      if (slot != ShortcutSlot::Home) m_off.erase(slot);
    };
    s.actions.setFixedShortcut = [this](FixedShortcut f, bool on) {
      const auto& key = f == FixedShortcut::Modes ? settings::kModeShortcutsOff : settings::kCommandPaletteShortcutOff;
      if (on) m_defaults->remove(key);
      else m_defaults->put(key, true);
    };
    s.actions.onMicChanged = [this](std::optional<std::string> id) { m_micChanges.push_back(id); };
    s.actions.onPillPlacementChanged = [this] { ++m_placementChanges; };
    s.actions.pasteLastShortcutActive = [] { return std::optional<std::string>("Alt+Shift+V"); };
    s.actions.crashReportingEnabled = [this] { return m_crash; };
    s.actions.onCrashReportingChanged = [this](bool on) { m_crash = on; };
    s.actions.sendTestCrashEvent = [this] {
      ++m_testEvents;
      return std::string("Test report written to ~/reports/report-1.json. It stays on this computer.");
    };
    s.actions.launchAtLoginState = [this](MainWindowActions::LoginState done) { done(m_login); };
    s.actions.onLaunchAtLoginChanged = [this](bool on, MainWindowActions::LoginState done) {
      m_loginRequests.push_back(on);
      done(m_loginRefused ? LoginItemState::Off : (on ? LoginItemState::On : LoginItemState::Off));
    };
    s.actions.autoUpdatesEnabled = [] { return true; };
    s.hasNotes = [] { return true; };
    s.exportNotes = [] {};
    s.recordShortcut = [this] { return m_record; };
    s.standInKey = [] { return std::string("Right Ctrl"); };
    s.microphones = [this](std::function<void(MicrophoneList)> done) {
      if (m_microphonesAnswer) return m_microphonesAnswer(std::move(done));
      done({{{"alsa_input.usb", "USB Microphone"},
             {"alsa_input.pci", "Built-in Audio"},
             {"mon", "Monitor of Built-in Audio"}}});
    };
    s.probePermissions = [this](std::function<void(const PermissionProbe&)> answered) { answered(m_probe); };
    s.fullUserName = [] { return std::string("Anna Berg"); };
    s.showCollisionNotice = [this](QWidget*) { ++m_notices; };
    s.interfaceLanguage = [] { return std::string("system"); };
    s.chooseInterfaceLanguage = [this](const std::string& raw) { m_languages.push_back(raw); };
    // The pages' dates follow the shown language, as the program gives them.
    s.calendar = transcripts::DayCalendar::current(interface_text::language() == "sv" ? AppLocale::SwedishSweden
                                                                                      : AppLocale::EnglishUS);
    return s;
  }

  // Two remembered voices, sealed in the temp folder as the program keeps them.
  std::unique_ptr<meeting::VoiceProfiles> openVoices() {
    return std::make_unique<meeting::VoiceProfiles>(
        m_dir.path() / "voices.sealed", [this] { return std::optional(m_voiceKey); }, m_heard);
  }
  void seedVoices() {
    auto v = openVoices();
    v->remember({"a", "Anna", m_heard, {{0.1f}}, m_heard});
    v->remember({"b", "Bo", m_heard, {{0.2f}, {0.3f}}, m_heard});
    ASSERT_TRUE(v->save());
  }
  std::vector<std::string> storedVoiceNames() {
    std::vector<std::string> names;
    const auto stored = openVoices();
    for (const auto& p : stored->profiles()) names.push_back(p.name);
    return names;
  }

  void writeManaged(const std::string& json) {
    std::ofstream(m_dir.path() / "managed.json") << json;
    m_defaults = std::make_unique<UserDefaults>(m_dir.path() / "settings.json", m_dir.path() / "managed.json");
  }

  dorvu::test::TempDir m_dir;
  std::unique_ptr<UserDefaults> m_defaults;
  std::map<ShortcutSlot, std::string> m_displays{{ShortcutSlot::Record, "Right Ctrl"}, {ShortcutSlot::Undo, "Alt+Z"}};
  std::set<ShortcutSlot> m_off;
  Shortcut m_record{105, 0};
  std::vector<std::optional<std::string>> m_micChanges;
  int m_placementChanges = 0;
  int m_notices = 0;
  bool m_crash = false;
  int m_testEvents = 0;
  LoginItemState m_login = LoginItemState::Off;
  bool m_loginRefused = false;
  std::vector<bool> m_loginRequests;
  std::vector<std::string> m_languages;
  PermissionProbe m_probe;
  // Answers the microphone question in the test's own way; unset: three devices at once.
  std::function<void(std::function<void(MicrophoneList)>)> m_microphonesAnswer;
  crypto::SymmetricKey m_voiceKey{7};
  Date m_heard = Date::now();
};

// Settles and lets the rows of a rebuilt list go, so that only the rows on screen are found.
void settleRows() {
  settle();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QAbstractButton* voiceButton(QWidget* pane, const std::string& id, const QString& tip) {
  auto* row = pane->findChild<QWidget*>(QStringLiteral("voice:") + QString::fromStdString(id));
  if (!row) return nullptr;
  for (auto* b : row->findChildren<QAbstractButton*>())
    if (b->toolTip().startsWith(tip)) return b;
  return nullptr;
}

TEST_F(SettingsPanesTest, LocalModeSwitchWritesTheSettingAndFollowsOtherWriters) {
  PrivacyPane pane(services(), true, PrivacyPart::Settings);
  pane.resize(900, 1200);
  pane.show();
  SettingToggleRow* local = pane.localMode();
  ASSERT_NE(local, nullptr);
  EXPECT_FALSE(local->isOn());
  QTest::mouseClick(local->toggle(), Qt::LeftButton);
  EXPECT_TRUE(m_defaults->get(settings::kLocalModeEnabled));
  EXPECT_TRUE(local->isOn());
  m_defaults->put(settings::kLocalModeEnabled, false);  // the status panel's switch, say
  settle();
  EXPECT_FALSE(local->isOn());
  EXPECT_TRUE(pane.permissionRows().empty());
}

// The cloud gate reads the setting at each request, so the switch takes effect without a restart.
TEST_F(SettingsPanesTest, LocalModeSwitchedOnInThePaneHoldsBackTheCloud) {
  DorvuLogger logger{DorvuLogger::Options{m_dir.path() / "logs", true}};
  KeychainHelper keychain{std::make_unique<FileSecretStore>(m_dir.path() / "keyring.json"),
                          m_dir.path() / "keyring-backend", logger};
  ai::CloudConsent consent;
  ai::ClaudeCleanup::Services cloud{*m_defaults, keychain, consent, [](DorvuLogger::Level, const std::string&) {}};
  PrivacyPane pane(services(), true, PrivacyPart::Settings);
  pane.show();
  EXPECT_TRUE(ai::localModeAllows(cloud, "cleanup", "cleanup"));
  QTest::mouseClick(pane.localMode()->toggle(), Qt::LeftButton);
  EXPECT_FALSE(ai::localModeAllows(cloud, "cleanup", "cleanup"));
  QTest::mouseClick(pane.localMode()->toggle(), Qt::LeftButton);
  EXPECT_TRUE(ai::localModeAllows(cloud, "cleanup", "cleanup"));
}

TEST_F(SettingsPanesTest, AnOrganisationHoldingLocalModeLocksTheSwitch) {
  struct Case {
    const char* managed;
    bool on, locked;
  };
  for (const Case& c : {Case{R"({"localModeEnabled": true})", true, true},
                        {R"({"localModeEnabled": false})", false, true},
                        {R"({})", false, false}}) {
    SCOPED_TRACE(c.managed);
    writeManaged(c.managed);
    PrivacyPane pane(services(), true, PrivacyPart::Settings);
    pane.show();
    SettingToggleRow* local = pane.localMode();
    EXPECT_EQ(local->isOn(), c.on);
    EXPECT_EQ(local->locked(), c.locked);
    EXPECT_EQ(local->toggle()->isEnabled(), !c.locked);
    EXPECT_EQ(local->subtitleText().endsWith(QStringLiteral("Set by your organization.")), c.locked);
    QTest::mouseClick(local->toggle(), Qt::LeftButton);
    // Locked: the click reaches nothing; free: the user's choice is stored.
    EXPECT_EQ(m_defaults->get(settings::kLocalModeEnabled), c.locked ? c.on : !c.on);
    EXPECT_EQ(local->isOn(), m_defaults->get(settings::kLocalModeEnabled));
  }
}

TEST_F(SettingsPanesTest, CrashReportingShowsTheTestButtonOnlyWhileOn) {
  PrivacyPane pane(services(), true, PrivacyPart::Settings);
  pane.show();
  EXPECT_FALSE(pane.sendTestEvent()->isVisible());
  QTest::mouseClick(pane.crashReporting()->toggle(), Qt::LeftButton);
  EXPECT_TRUE(m_crash);
  EXPECT_TRUE(pane.sendTestEvent()->isVisible());
  // The test event says where its report went, under the button.
  EXPECT_FALSE(pane.sendTestEventNote()->isVisible());
  QTest::mouseClick(pane.sendTestEvent(), Qt::LeftButton);
  EXPECT_EQ(m_testEvents, 1);
  EXPECT_TRUE(pane.sendTestEventNote()->isVisible());
  EXPECT_EQ(pane.sendTestEventNote()->text(),
            QStringLiteral("Test report written to ~/reports/report-1.json. It stays on this computer."));
  QTest::mouseClick(pane.crashReporting()->toggle(), Qt::LeftButton);
  EXPECT_FALSE(m_crash);
  EXPECT_FALSE(pane.sendTestEvent()->isVisible());
  EXPECT_FALSE(pane.sendTestEventNote()->isVisible());
  EXPECT_TRUE(pane.detailsBody()->isHidden());
  QTest::mouseClick(pane.details(), Qt::LeftButton);
  EXPECT_FALSE(pane.detailsBody()->isHidden());
}

// Each state of a permission has a symbol of the kit's own, not the dot that stands for a symbol
// the kit lacks: allowed, missing, optional and off, asked when first used.
TEST_F(SettingsPanesTest, EachPermissionStateHasASymbolOfTheKits) {
  m_probe.microphone = true;
  PrivacyPane pane(services(), true, PrivacyPart::Permissions);
  pane.show();
  settle();
  std::set<PermissionState> states;
  std::set<QString> rowNames;
  for (const auto& row : pane.permissionRows()) {
    states.insert(row.second);
    rowNames.insert(row.first);
  }
  ASSERT_EQ(states.size(), 4u) << "the four states side by side";
  QList<SymbolLabel*> symbols;
  // The kit's symbol has no meta-object of its own: it is told by a dynamic cast.
  for (QLabel* label : pane.findChildren<QLabel*>())
    if (auto* symbol = dynamic_cast<SymbolLabel*>(label);
        symbol && rowNames.count(label->parentWidget()->accessibleName()))
      symbols.push_back(symbol);
  ASSERT_EQ(symbols.size(), 4);
  std::set<std::string> names;
  for (SymbolLabel* symbol : symbols) {
    EXPECT_TRUE(knowsSymbol(symbol->symbol())) << symbol->symbol();
    names.insert(symbol->symbol());
  }
  EXPECT_EQ(names.size(), 4u) << "one symbol a state";
}

TEST_F(SettingsPanesTest, PermissionRowsFollowTheDesktopWhenCheckedAgain) {
  m_probe.microphone = true;
  PrivacyPane pane(services(), true, PrivacyPart::Permissions);
  pane.show();
  EXPECT_EQ(pane.localMode(), nullptr);
  auto rows = pane.permissionRows();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], std::pair(QStringLiteral("Microphone"), PermissionState::Granted));
  EXPECT_EQ(rows[1], std::pair(QStringLiteral("Keyboard"), PermissionState::Missing));
  EXPECT_EQ(rows[2], std::pair(QStringLiteral("Notifications"), PermissionState::Off));
  auto noteNamed = [&pane](const char* name) -> QLabel* {
    for (auto* l : pane.findChildren<QLabel*>(QString::fromLatin1(name)))
      if (l->isVisible()) return l;
    return nullptr;
  };
  EXPECT_TRUE(noteNamed("permissionRemedy"));
  // Both extensions and no accessibility bus: the row turns granted and says what works less well.
  m_probe.keyHook = true;
  m_probe.keySender = true;
  m_probe.notifications = true;  // a notification server has come up
  QAbstractButton* again = nullptr;
  for (auto* b : pane.findChildren<QAbstractButton*>())
    if (b->text() == QStringLiteral("Check Again") && b->isVisible()) again = b;
  ASSERT_NE(again, nullptr);
  QTest::mouseClick(again, Qt::LeftButton);
  settle();
  rows = pane.permissionRows();
  EXPECT_EQ(rows[1].second, PermissionState::Granted);
  EXPECT_EQ(rows[2].second, PermissionState::Granted);
  EXPECT_EQ(noteNamed("permissionRemedy"), nullptr) << "nothing is missing now";
  QLabel* hint = noteNamed("permissionHint");
  ASSERT_TRUE(hint);
  EXPECT_TRUE(hint->text().contains(QStringLiteral("accessibility bus")));
}

// The desktop may be slow to say what Dorvu may use (a sound server or session bus that does not
// answer): the pane shows at once, its rows waiting, and they come with the answer; checks asked
// for meanwhile make one more question after it, never two at a time.
TEST_F(SettingsPanesTest, PermissionsWaitForTheDesktopsAnswerWithoutHoldingThePane) {
  std::vector<std::function<void(const PermissionProbe&)>> asked;
  auto s = services();
  s.probePermissions = [&asked](std::function<void(const PermissionProbe&)> answered) {
    asked.push_back(std::move(answered));
  };
  PrivacyPane pane(std::move(s), true, PrivacyPart::Permissions);
  pane.show();
  settle();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(pane.permissionRows().empty());
  bool checking = false;
  for (auto* l : pane.findChildren<QLabel*>()) checking = checking || l->text() == QStringLiteral("Checking…");
  EXPECT_TRUE(checking) << "the rows say they wait";
  pane.refreshPermissions();
  pane.refreshPermissions();
  EXPECT_EQ(asked.size(), 1u) << "one question at a time";
  PermissionProbe first;
  first.microphone = true;
  asked[0](first);
  settleRows();
  ASSERT_EQ(pane.permissionRows().size(), 4u);
  EXPECT_EQ(pane.permissionRows()[0], std::pair(QStringLiteral("Microphone"), PermissionState::Granted));
  ASSERT_EQ(asked.size(), 2u) << "the checks asked for meanwhile follow, once";
  PermissionProbe second;
  asked[1](second);
  settleRows();
  EXPECT_EQ(pane.permissionRows()[0], std::pair(QStringLiteral("Microphone"), PermissionState::Missing));
  EXPECT_EQ(asked.size(), 2u);
}

TEST_F(SettingsPanesTest, ARefusedShortcutSwitchGoesBackAndChangeStaysInactive) {
  m_off = {ShortcutSlot::Home};
  RecordingPane pane(services(), true, RecordingPart::Shortcuts);
  pane.show();
  ShortcutRowWidget* home = pane.shortcutRow(QStringLiteral("Home"));
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(home->chipText(), QStringLiteral("Off"));
  EXPECT_FALSE(home->toggle()->isChecked());
  EXPECT_FALSE(home->changeButton()->isEnabled());
  QTest::mouseClick(home->toggle(), Qt::LeftButton);  // refused: another slot holds the keys
  EXPECT_FALSE(home->toggle()->isChecked());
  EXPECT_EQ(pane.switchRedraw(), 1);

  ShortcutRowWidget* undo = pane.shortcutRow(QStringLiteral("Undo Last Dictation"));
  EXPECT_EQ(undo->chipText(), QStringLiteral("Alt+Z"));
  QTest::mouseClick(undo->toggle(), Qt::LeftButton);
  EXPECT_TRUE(m_off.count(ShortcutSlot::Undo));
  EXPECT_EQ(undo->chipText(), QStringLiteral("Off"));
  EXPECT_FALSE(undo->changeButton()->isEnabled());
  QTest::mouseClick(undo->toggle(), Qt::LeftButton);
  EXPECT_EQ(undo->chipText(), QStringLiteral("Alt+Z"));
  EXPECT_TRUE(undo->changeButton()->isEnabled());
  EXPECT_EQ(pane.switchRedraw(), 1);

  ShortcutRowWidget* record = pane.shortcutRow(QStringLiteral("Record"));
  EXPECT_TRUE(record->toggle()->isHidden());
  EXPECT_EQ(record->chipText(), QStringLiteral("Right Ctrl"));

  ShortcutRowWidget* modes = pane.shortcutRow(QStringLiteral("Switch Mode"));
  QTest::mouseClick(modes->toggle(), Qt::LeftButton);
  EXPECT_TRUE(m_defaults->get(settings::kModeShortcutsOff));
  EXPECT_EQ(modes->chipText(), QStringLiteral("Off"));
  EXPECT_TRUE(modes->changeButton()->isHidden());
}

// A screen reader's toggle of a switch stores its setting as a click does: a setting's switch and
// a shortcut's.
TEST_F(SettingsPanesTest, AScreenReadersToggleOfASwitchIsStored) {
  auto toggle = [](QWidget* control) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(control);
    ASSERT_TRUE(face && face->actionInterface());
    ASSERT_TRUE(face->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
    face->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  };
  {
    RecordingPane pane(services(), true, RecordingPart::Recording);
    pane.show();
    SettingToggleRow* row = pane.toggle(QStringLiteral("Lower other audio"));
    ASSERT_NE(row, nullptr);
    const bool before = m_defaults->get(settings::kLowerAudioWhileRecording);
    toggle(row->toggle());
    EXPECT_EQ(row->isOn(), !before);
    EXPECT_EQ(m_defaults->get(settings::kLowerAudioWhileRecording), !before);
  }
  RecordingPane pane(services(), true, RecordingPart::Shortcuts);
  pane.show();
  ShortcutRowWidget* undo = pane.shortcutRow(QStringLiteral("Undo Last Dictation"));
  ASSERT_NE(undo, nullptr);
  toggle(undo->toggle());
  EXPECT_TRUE(m_off.count(ShortcutSlot::Undo));
  EXPECT_EQ(undo->chipText(), QStringLiteral("Off"));
}

// A screen reader's menu action opens the microphone menu, as a click does, and the call comes
// back before the menu closes; a choice made in it is stored.
TEST_F(SettingsPanesTest, AScreenReaderOpensTheMicrophoneMenu) {
  RecordingPane pane(services(), true, RecordingPart::Recording);
  pane.show();
  settle();
  ChoicePicker* picker = pane.microphoneMenu();
  ASSERT_NE(picker, nullptr);
  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(picker);
  ASSERT_TRUE(face && face->actionInterface());
  EXPECT_EQ(face->text(QAccessible::Name), QStringLiteral("Microphone"));
  ASSERT_TRUE(face->actionInterface()->actionNames().contains(QAccessibleActionInterface::showMenuAction()));
  EXPECT_TRUE(face->state().hasPopup);
  QMenu* menu = picker->menu();
  bool opened = false;
  QTimer watch;
  watch.setInterval(10);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (!menu->isVisible() || opened) return;
    opened = true;
    // The last entry, a microphone, chosen in the open menu.
    menu->actions().last()->trigger();
    menu->hide();
  });
  watch.start();
  face->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
  EXPECT_FALSE(opened) << "the menu ran inside the reader's call";
  EXPECT_TRUE(eventually([&] { return opened; }, 5000)) << "the menu never opened";
  EXPECT_EQ(m_defaults->get(settings::kSelectedMicID), "alsa_input.pci");
}

// The note on Session mode closes the seven fixed rows of "More shortcuts": under Read Selection
// Aloud, before Record Meeting and the next section.
TEST_F(SettingsPanesTest, TheSessionNoteStandsAfterTheSeventhRow) {
  RecordingPane pane(services(), true, RecordingPart::Shortcuts);
  pane.resize(800, 1600);
  pane.show();
  settle();
  auto top = [&](QWidget* w) { return w->mapTo(&pane, QPoint(0, 0)).y(); };
  QLabel* note = pane.findChild<QLabel*>(QStringLiteral("sessionNote"));
  ASSERT_NE(note, nullptr);
  EXPECT_TRUE(note->text().startsWith(QStringLiteral("Session mode collects dictations")));
  ShortcutRowWidget* seventh = pane.shortcutRow(QStringLiteral("Read Selection Aloud"));
  ASSERT_TRUE(seventh);
  EXPECT_GT(top(note), top(seventh)) << "the note follows the seventh row";
  for (const char* label : {"Record Meeting", "Switch Mode", "Command Palette"}) {
    if (ShortcutRowWidget* row = pane.shortcutRow(QString::fromUtf8(label))) {
      EXPECT_GT(top(row), top(note)) << label;
    }
  }
}

// Whether some pixel of the picture is near the colour: the body of a glyph drawn in it.
bool drawnIn(const QImage& picture, const QColor& color) {
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x) {
      const QColor c = picture.pixelColor(x, y);
      if (std::abs(c.red() - color.red()) + std::abs(c.green() - color.green()) + std::abs(c.blue() - color.blue()) <
          24)
        return true;
    }
  return false;
}

// A change of appearance while Settings › Shortcuts is open reaches the key chips at once: their
// fill and their keys are drawn in the new appearance, as on a page opened afresh.
TEST_F(SettingsPanesTest, KeyChipsFollowAChangeOfAppearanceWhileThePageIsOpen) {
  Theme::shared().setAppearance(Appearance::Light);
  RecordingPane pane(services(), true, RecordingPart::Shortcuts);
  pane.resize(800, 1600);
  pane.show();
  settle();
  const QList<QLabel*> chips = pane.findChildren<QLabel*>(QStringLiteral("keyChip"));
  ASSERT_GE(chips.size(), 3);
  // Inside the chip's padding, left of its text and clear of its rounded corners.
  auto fill = [](QLabel* chip) {
    return chip->grab().toImage().pixelColor(Space::ml / 2, chip->height() / 2).name().toStdString();
  };
  for (const Appearance appearance : {Appearance::Dark, Appearance::Light}) {
    SCOPED_TRACE(appearance == Appearance::Dark ? "dark" : "light");
    Theme::shared().setAppearance(appearance);
    settle();
    for (QLabel* chip : chips) {
      SCOPED_TRACE(chip->text().toStdString());
      EXPECT_EQ(fill(chip), Theme::shared().color(Swatch::well).name().toStdString());
      if (chip->text() != QStringLiteral("Off")) {
        EXPECT_TRUE(drawnIn(chip->grab().toImage(), Theme::shared().color(Swatch::highlight))) << "the keys";
      }
    }
  }
}

// As the row draws: an off chip at 60 % as a whole, fill and edge with its text, and an inactive
// Change at 40 %; an on chip and an active Change in full. The chip's keys are semibold 12 and a
// short chip keeps a column of 104 before the Change button.
TEST_F(SettingsPanesTest, AnOffChipAndAnInactiveChangeAreDrawnDimmed) {
  m_off = {ShortcutSlot::Home};
  RecordingPane pane(services(), true, RecordingPart::Shortcuts);
  pane.resize(800, 1600);
  pane.show();
  settle();
  // Drawn over the card, so what shows is the colour mixed with the card's where it stands.
  struct Seen {
    QColor card, chipFill;
    int changeContrast;  // the most any point of the Change button stands out from the card
  };
  auto seen = [](ShortcutRowWidget* row) {
    const QImage picture = row->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    auto* chip = row->findChild<QLabel*>(QStringLiteral("keyChip"));
    const QRect change = row->changeButton()->geometry();
    const QColor card = picture.pixelColor(change.right() + 4, change.center().y());
    int most = 0;
    for (int y = change.top(); y <= change.bottom(); ++y)
      for (int x = change.left(); x <= change.right(); ++x) {
        const QColor c = picture.pixelColor(x, y);
        most = std::max(most, std::abs(c.red() - card.red()) + std::abs(c.green() - card.green()) +
                                  std::abs(c.blue() - card.blue()));
      }
    return Seen{card, picture.pixelColor(chip->mapTo(row, QPoint(Space::ml / 2, chip->height() / 2))), most};
  };
  ShortcutRowWidget* home = pane.shortcutRow(QStringLiteral("Home"));
  ShortcutRowWidget* undo = pane.shortcutRow(QStringLiteral("Undo Last Dictation"));
  ASSERT_TRUE(home && undo);
  ASSERT_EQ(home->chipText(), QStringLiteral("Off"));
  ASSERT_FALSE(home->changeButton()->isEnabled());
  const QColor well = Theme::shared().color(Swatch::well);
  auto mixed = [&](const QColor& card, double opacity) {
    return QColor(int(std::lround(well.red() * opacity + card.red() * (1 - opacity))),
                  int(std::lround(well.green() * opacity + card.green() * (1 - opacity))),
                  int(std::lround(well.blue() * opacity + card.blue() * (1 - opacity))));
  };
  auto near = [](const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 &&
           std::abs(a.blue() - b.blue()) <= 2;
  };
  const Seen off = seen(home);
  const Seen on = seen(undo);
  ASSERT_FALSE(near(well, off.card)) << "the chip's fill stands apart from the card";
  EXPECT_TRUE(near(off.chipFill, mixed(off.card, 0.6)))
      << "the off chip's fill " << off.chipFill.name().toStdString() << " over " << off.card.name().toStdString();
  EXPECT_TRUE(near(on.chipFill, well)) << on.chipFill.name().toStdString();
  ASSERT_GT(on.changeContrast, 100);
  EXPECT_NEAR(double(off.changeContrast) / on.changeContrast, 0.4, 0.05)
      << off.changeContrast << " against " << on.changeContrast;

  auto* chip = undo->findChild<QLabel*>(QStringLiteral("keyChip"));
  EXPECT_EQ(chip->font().weight(), QFont::DemiBold);
  EXPECT_EQ(chip->font(), Theme::shared().font(FontToken{12, FontWeight::Semibold}));
  ASSERT_LT(chip->width(), 104);
  const int start = chip->mapTo(undo, QPoint(0, 0)).x();
  EXPECT_EQ(undo->changeButton()->x() - start, 104 + undo->layout()->spacing());
}

// The Privacy page's "Details" fold is read as its word with whether it is open, not with the
// triangle it draws, and its word keeps to the appearance when that changes while the page is open.
TEST_F(SettingsPanesTest, TheDetailsFoldReadsAsItsWordAndFollowsTheAppearance) {
  Theme::shared().setAppearance(Appearance::Light);
  PrivacyPane pane(services(), true, PrivacyPart::Settings);
  pane.resize(800, 1200);
  pane.show();
  settle();
  QAbstractButton* details = pane.details();
  EXPECT_EQ(details->accessibleName(), QStringLiteral("Details"));
  EXPECT_EQ(details->accessibleDescription(), QStringLiteral("Collapsed"));
  QTest::mouseClick(details, Qt::LeftButton);
  EXPECT_EQ(details->accessibleName(), QStringLiteral("Details"));
  EXPECT_EQ(details->accessibleDescription(), QStringLiteral("Expanded"));
  for (const Appearance appearance : {Appearance::Dark, Appearance::Light}) {
    SCOPED_TRACE(appearance == Appearance::Dark ? "dark" : "light");
    Theme::shared().setAppearance(appearance);
    settle();
    const QColor ink = Theme::shared().color(Swatch::ink);
    // Drawn over a grey far from either ink, so only the word can match.
    QImage picture(details->size(), QImage::Format_ARGB32);
    picture.fill(QColor(0x80, 0x40, 0x80));
    details->render(&picture, {}, {}, QWidget::DrawChildren);
    EXPECT_TRUE(drawnIn(picture, ink)) << "the word in " << ink.name().toStdString();
  }
}

// A checkbox row's box keeps to the appearance when it changes while the page is open: its well
// and ink are the theme's, not those of the appearance it was made in.
TEST_F(SettingsPanesTest, ACheckboxRowFollowsTheAppearance) {
  Theme::shared().setAppearance(Appearance::Light);
  SettingToggleRow row(
      QStringLiteral("Only when plugged in"), std::nullopt, true, false, [](bool) {},
      SettingToggleRow::Control::Checkbox);
  row.show();
  settle();
  for (const Appearance appearance : {Appearance::Dark, Appearance::Light}) {
    SCOPED_TRACE(appearance == Appearance::Dark ? "dark" : "light");
    Theme::shared().setAppearance(appearance);
    settle();
    const QPalette p = row.toggle()->palette();
    EXPECT_EQ(p.color(QPalette::Base), Theme::shared().color(Swatch::well));
    EXPECT_EQ(p.color(QPalette::Window), Theme::shared().color(Swatch::raised));
    EXPECT_EQ(p.color(QPalette::Text), Theme::shared().color(Swatch::ink));
  }
}

TEST_F(SettingsPanesTest, ShortcutRowsReloadWhenShortcutsChangeElsewhere) {
  RecordingPane pane(services(), true, RecordingPart::Shortcuts);
  pane.show();
  m_displays[ShortcutSlot::Record] = "Super+Space";
  NotificationCenter::defaultCenter().post("DorvuShortcutsDidChange");
  settle();
  EXPECT_EQ(pane.shortcutRow(QStringLiteral("Record"))->chipText(), QStringLiteral("Super+Space"));
}

TEST_F(SettingsPanesTest, HoldFnNoticeComesEachTimeItIsTurnedOn) {
  RecordingPane pane(services(), true, RecordingPart::Shortcuts);
  pane.show();
  SettingToggleRow* hold = pane.toggle(QStringLiteral("Hold Right Ctrl to talk"));
  ASSERT_NE(hold, nullptr);
  for (int round = 1; round <= 2; ++round) {
    QTest::mouseClick(hold->toggle(), Qt::LeftButton);
    EXPECT_TRUE(m_defaults->get(settings::kHoldFnEnabled));
    EXPECT_EQ(m_notices, round);
    QTest::mouseClick(hold->toggle(), Qt::LeftButton);
    EXPECT_FALSE(m_defaults->get(settings::kHoldFnEnabled));
    EXPECT_EQ(m_notices, round);
  }
}

TEST_F(SettingsPanesTest, RecordAsFnShowsTheLoneKeyLineAndDisablesHoldFn) {
  m_record = Shortcut{};
  m_record.isFnKey = true;
  m_record.keyCode = kFnKeyCode;
  // The line names the key as the record row shows it: Right Ctrl stands in for Fn here.
  RecordingPane pane(services(), true, RecordingPart::Shortcuts);
  pane.show();
  SettingToggleRow* hold = pane.toggle(QStringLiteral("Hold Right Ctrl to talk"));
  EXPECT_FALSE(hold->isEnabled());
  EXPECT_EQ(hold->subtitleText(),
            QStringLiteral("Not needed while Record is Right Ctrl, which already records while you hold it."));
  bool line = false;
  for (auto* l : pane.findChildren<QLabel*>())
    line = line || (l->isVisible() &&
                    l->text() == QStringLiteral("Tap Right Ctrl to start and stop, or hold it while you talk."));
  EXPECT_TRUE(line);
}

// The sound server tells of a microphone plugged in or out on a thread of its own; the open
// page lists what is there then, and stops listening when it goes.
TEST_F(SettingsPanesTest, MicrophoneMenuFollowsMicrophonesPluggedInOrOut) {
  SettingsServices s = services();
  std::vector<Microphone> plugged{{"alsa_input.pci", "Built-in Audio"}};
  s.microphones = [&plugged](std::function<void(MicrophoneList)> done) { done({plugged}); };
  std::function<void()> changed;
  bool unwatched = false;
  s.watchMicrophones = [&](std::function<void()> tell) -> std::function<void()> {
    changed = std::move(tell);
    return [&unwatched] { unwatched = true; };
  };
  {
    RecordingPane pane(s, true, RecordingPart::Recording);
    ASSERT_TRUE(changed);
    EXPECT_EQ(pane.microphoneMenu()->entries(), (QStringList{"System Default", "Built-in Audio"}));
    const auto rows = pane.microphoneMenu()->menu()->actions();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_TRUE(rows[1]->isSeparator()) << "a line after System Default";
    plugged.push_back({"alsa_input.usb", "USB Microphone"});
    std::thread([&changed] { changed(); }).join();
    EXPECT_EQ(pane.microphoneMenu()->entries().size(), 2) << "read on the page's own thread";
    settle();
    EXPECT_EQ(pane.microphoneMenu()->entries(), (QStringList{"System Default", "Built-in Audio", "USB Microphone"}));
    EXPECT_FALSE(unwatched);
  }
  EXPECT_TRUE(unwatched);
}

// A sound server that does not answer leaves the menu as it last listed the microphones and
// says so under it; its answer, later, brings the menu up to date and takes the note away.
TEST_F(SettingsPanesTest, MicrophoneMenuSaysWhenTheSoundServerDoesNotAnswer) {
  std::vector<std::function<void(MicrophoneList)>> waiting;
  m_microphonesAnswer = [&waiting](std::function<void(MicrophoneList)> done) { waiting.push_back(std::move(done)); };
  RecordingPane pane(services(), true, RecordingPart::Recording);
  pane.show();
  ASSERT_FALSE(waiting.empty());
  waiting.back()({{{"alsa_input.pci", "Built-in Audio"}}});
  EXPECT_EQ(pane.microphoneMenu()->entries(), (QStringList{"System Default", "Built-in Audio"}));
  ASSERT_NE(pane.microphonesNote(), nullptr);
  EXPECT_FALSE(pane.microphonesNote()->isVisible());
  pane.reloadMicrophones();
  waiting.back()({{}, false});
  EXPECT_EQ(pane.microphoneMenu()->entries(), (QStringList{"System Default", "Built-in Audio"}));
  EXPECT_TRUE(pane.microphonesNote()->isVisible());
  EXPECT_EQ(pane.microphonesNote()->text().toStdString(), kMicrophonesNotAnswering);
  // An older question answered late changes nothing; the newest one's answer counts.
  pane.reloadMicrophones();
  pane.reloadMicrophones();
  const size_t newest = waiting.size() - 1;
  waiting[newest - 1]({{{"old", "Old Microphone"}}});
  EXPECT_TRUE(pane.microphonesNote()->isVisible());
  waiting[newest]({{{"alsa_input.usb", "USB Microphone"}}});
  EXPECT_EQ(pane.microphoneMenu()->entries(), (QStringList{"System Default", "USB Microphone"}));
  EXPECT_FALSE(pane.microphonesNote()->isVisible());
}

// A sound server that stopped and goes on again sends no event: the open page asks it again by
// itself, and its answer takes the note away without the user leaving the page.
TEST_F(SettingsPanesTest, AnOpenPageAsksASilentSoundServerAgainUntilItAnswers) {
  std::vector<std::function<void(MicrophoneList)>> waiting;
  m_microphonesAnswer = [&waiting](std::function<void(MicrophoneList)> done) { waiting.push_back(std::move(done)); };
  RecordingPane pane(services(), true, RecordingPart::Recording);
  pane.show();
  ASSERT_FALSE(waiting.empty());
  for (int silent = 0; silent < 2; ++silent) {
    SCOPED_TRACE(silent);
    const size_t asked = waiting.size();
    waiting.back()({{}, false});
    ASSERT_TRUE(pane.microphonesNote()->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return waiting.size() > asked; }, 20000)) << "the page never asked again";
  }
  waiting.back()({{{"alsa_input.pci", "Built-in Audio"}}});
  EXPECT_FALSE(pane.microphonesNote()->isVisible());
  EXPECT_EQ(pane.microphoneMenu()->entries(), (QStringList{"System Default", "Built-in Audio"}));
}

TEST_F(SettingsPanesTest, MicrophoneMenuStoresTheChoiceAndReportsOnlyChanges) {
  m_defaults->put(settings::kSelectedMicID, std::string("alsa_input.usb"));
  RecordingPane pane(services(), true, RecordingPart::Recording);
  pane.show();
  ChoicePicker* mic = pane.microphoneMenu();
  EXPECT_EQ(mic->entries(), (QStringList{"System Default", "USB Microphone", "Built-in Audio"}));
  EXPECT_TRUE(mic->text().startsWith(QStringLiteral("USB Microphone")));
  mic->choose("alsa_input.usb");
  EXPECT_TRUE(m_micChanges.empty());
  mic->choose("");
  EXPECT_EQ(m_defaults->get(settings::kSelectedMicID), "");
  ASSERT_EQ(m_micChanges.size(), 1u);
  EXPECT_FALSE(m_micChanges[0].has_value());
  m_defaults->put(settings::kSelectedMicID, std::string("unplugged"));
  settle();
  EXPECT_TRUE(mic->text().startsWith(QStringLiteral("Not connected, using System Default")));
}

TEST_F(SettingsPanesTest, RecordingIndicatorChoiceWritesBothSettings) {
  // A top-centre choice from before: switching the pill off keeps it for when it comes back.
  m_defaults->put(settings::kUseNotchPill, true);
  RecordingPane pane(services(), true, RecordingPart::Recording);
  pane.resize(900, 1600);
  pane.show();
  settle();
  EXPECT_EQ(pane.placement()->selected(), 1);  // floating: this desktop has no notch
  clickSegment(pane.placement(), {QStringLiteral("Off"), QStringLiteral("Floating")}, 0);
  EXPECT_FALSE(m_defaults->get(settings::kShowFloatingPill));
  EXPECT_TRUE(m_defaults->get(settings::kUseNotchPill));
  EXPECT_EQ(m_placementChanges, 1);
  EXPECT_EQ(pane.placementDescription()->text(), QStringLiteral("No indicator while you record."));
  EXPECT_EQ(pane.placementPreview()->placement(), PillPlacement::Off);
  clickSegment(pane.placement(), {QStringLiteral("Off"), QStringLiteral("Floating")}, 1);
  EXPECT_TRUE(m_defaults->get(settings::kShowFloatingPill));
  EXPECT_FALSE(m_defaults->get(settings::kUseNotchPill));
  EXPECT_EQ(m_placementChanges, 2);
  EXPECT_EQ(pane.placementPreview()->placement(), PillPlacement::Floating);
  // A change made elsewhere shows at once.
  m_defaults->put(settings::kShowFloatingPill, false);
  settle();
  EXPECT_EQ(pane.placementPreview()->placement(), PillPlacement::Off);
}

// Where the program can put the pill at the top centre of the screen, the choice offers it third;
// taking it writes both settings and says where the pill goes.
TEST_F(SettingsPanesTest, TheTopCentreIsOfferedWhereThePillCanSitThere) {
  for (Appearance appearance : {Appearance::Light, Appearance::Dark}) {
    Theme::shared().setAppearance(appearance);
    m_defaults->remove(settings::kUseNotchPill);
    m_defaults->remove(settings::kShowFloatingPill);
    auto s = services();
    s.actions.notchAvailable = [] { return true; };
    RecordingPane pane(s, true, RecordingPart::Recording);
    pane.resize(900, 1600);
    pane.show();
    settle();
    const QStringList titles{"Off", "Floating", "Top Centre"};
    ASSERT_EQ(pane.placement()->titles(), titles);
    EXPECT_EQ(pane.placement()->selected(), 1) << "floating until the user chooses";
    clickSegment(pane.placement(), titles, 2);
    EXPECT_TRUE(m_defaults->get(settings::kShowFloatingPill));
    EXPECT_TRUE(m_defaults->get(settings::kUseNotchPill));
    EXPECT_EQ(pane.placement()->selected(), 2);
    EXPECT_EQ(pane.placementPreview()->placement(), PillPlacement::Top);
    EXPECT_EQ(pane.placementDescription()->text(),
              QStringLiteral("At the top centre of the screen, where a notch would be. Click it to dictate."));
    QWidget* row = pane.placement()->parentWidget()->parentWidget();
    test::saveViewPicture(row, QStringLiteral("settings-recording-indicator-top-centre"),
                          Theme::shared().color(Swatch::canvas));
  }
  Theme::shared().setAppearance(Appearance::Light);
}

// The miniature screen draws the pill where the choice puts it: a third of the way down when it
// floats, at the top edge in the notch, nowhere when it is off.
TEST_F(SettingsPanesTest, ThePlacementPreviewDrawsThePillWhereItSits) {
  for (Appearance appearance : {Appearance::Light, Appearance::Dark}) {
    Theme::shared().setAppearance(appearance);
    for (PillPlacement placement : {PillPlacement::Off, PillPlacement::Floating, PillPlacement::Top}) {
      SCOPED_TRACE(std::string(pillPlacementTitle(placement)) + (appearance == Appearance::Dark ? " dark" : " light"));
      PillPlacementPreview preview(placement);
      EXPECT_EQ(preview.size(), QSize(66, 42));
      const QImage image = preview.grab().toImage();
      const qreal scale = image.width() / 66.0;
      auto at = [&](double x, double y) { return image.pixelColor(int(x * scale), int(y * scale)); };
      const QColor screen = at(12, 30);  // inside the screen, away from any pill
      const bool floating = at(33, 21) != screen, top = at(33, 5) != screen;
      EXPECT_EQ(floating, placement == PillPlacement::Floating);
      EXPECT_EQ(top, placement == PillPlacement::Top);
      // The pill is 20 points wide: its ends are drawn, the screen beyond them is not.
      const double y = PillPlacementPreview::pillCentre(placement).y();
      if (placement != PillPlacement::Off) {
        EXPECT_NE(at(24.5, y), screen);
        EXPECT_EQ(at(20, y), screen);
      }
    }
  }
  Theme::shared().setAppearance(Appearance::Light);
}

TEST_F(SettingsPanesTest, RecordingSwitchesWriteTheirOwnSettings) {
  RecordingPane pane(services(), true, RecordingPart::Recording);
  pane.show();
  struct Case {
    const char* title;
    const Setting<bool>& key;
  };
  for (const Case& c : {Case{"Lower other audio", settings::kLowerAudioWhileRecording},
                        {"Dictation commands", settings::kDictationCommandsEnabled},
                        {"Ask to record when a call starts", settings::kMeetingAskWhenCallStarts},
                        {"Name meetings from your calendar", settings::kMeetingNameFromCalendar},
                        {"Tell the others apart by voice", settings::kMeetingFindSpeakers}}) {
    SCOPED_TRACE(c.title);
    SettingToggleRow* row = pane.toggle(QString::fromUtf8(c.title));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->isOn(), c.key.defaultValue());
    QTest::mouseClick(row->toggle(), Qt::LeftButton);
    EXPECT_EQ(m_defaults->get(c.key), !c.key.defaultValue());
  }
  EXPECT_TRUE(
      pane.afterDictatingNote()->text().endsWith(QStringLiteral("Alt+Shift+V pastes the last dictation again.")));
  EXPECT_EQ(pane.shortcutRow(QStringLiteral("Record")), nullptr);  // the shortcut half is not shown
}

// The dictation commands' help names the phrases of the dictation language as they are said,
// whatever language the interface reads in: no second name in brackets beside them.
TEST_F(SettingsPanesTest, TheDictationCommandsHelpShowsThePhrasesAlone) {
  SettingsServices s = services();
  s.dictationLanguage = [] { return std::string("sv"); };
  RecordingPane pane(s, true, RecordingPart::Recording);
  pane.show();
  settle();
  SettingToggleRow* row = pane.toggle(QStringLiteral("Dictation commands"));
  ASSERT_NE(row, nullptr);
  QString help;
  for (auto* label : row->findChildren<QLabel*>())
    if (label->text().startsWith(QStringLiteral("Say "))) help = label->text();
  EXPECT_EQ(help.toStdString(), dictationCommandsHelp("sv"));
  EXPECT_TRUE(help.contains(QString::fromUtf8("\u201Cpunktlista\u201D, "))) << help.toStdString();
  EXPECT_FALSE(help.contains(QStringLiteral("(bullet list)"))) << help.toStdString();
}

// A screen reader chooses a folder row with its own action, as a click does: the chooser opens
// and the choice is stored; the stock toggle only flipped the row's mark.
TEST_F(SettingsPanesTest, AScreenReaderPicksTheEveryTranscriptFolderWithTheRowsPress) {
  SettingsServices s = services();
  size_t panels = 0;
  s.everyTranscript.openPanel = [&](const std::optional<std::filesystem::path>&, const std::string&) {
    ++panels;
    return std::optional<std::string>("/srv/all");
  };
  s.everyTranscript.home = m_dir.path();
  s.everyTranscript.sync = [](std::function<void(size_t, size_t)>,
                              std::function<void(const ProjectExporter::SyncReport&)>) {};
  RecordingPane pane(s, true, RecordingPart::Recording);
  pane.show();
  settle();
  EveryTranscriptSetting* every = pane.everyTranscriptSetting();
  ASSERT_NE(every, nullptr);
  auto act = [&](const QString& title) {
    for (auto* row : every->picker()->findChildren<QAbstractButton*>())
      if (row->isVisible() && row->accessibleName() == title) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(row);
        if (!face || !face->actionInterface()) return false;
        face->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        settle();
        return true;
      }
    return false;
  };
  ASSERT_TRUE(act(QString::fromStdString(DestinationPickerModel::kOtherFolder.str())));
  EXPECT_EQ(panels, 1u);
  EXPECT_EQ(m_defaults->get(settings::kEveryTranscriptFolder), "/srv/all");
  ASSERT_TRUE(act(QStringLiteral("Off")));
  EXPECT_EQ(m_defaults->get(settings::kEveryTranscriptFolder), "");
}

TEST_F(SettingsPanesTest, TheEveryTranscriptFolderIsPickedAndEachChangeBringsTheCopiesUpToDate) {
  SettingsServices s = services();
  std::vector<std::optional<std::string>> chosen{std::string("/srv/all"), std::string("/srv/all"), std::nullopt};
  size_t panels = 0;
  s.everyTranscript.openPanel = [&](const std::optional<std::filesystem::path>&, const std::string&) {
    return panels < chosen.size() ? chosen[panels++] : std::nullopt;
  };
  s.everyTranscript.home = m_dir.path();
  int syncs = 0;
  std::function<void(size_t, size_t)> progress;
  std::function<void(const ProjectExporter::SyncReport&)> done;
  s.everyTranscript.sync = [&](std::function<void(size_t, size_t)> p,
                               std::function<void(const ProjectExporter::SyncReport&)> d) {
    ++syncs;
    progress = std::move(p);
    done = std::move(d);
  };
  RecordingPane pane(s, true, RecordingPart::Recording);
  pane.show();
  settle();
  EveryTranscriptSetting* every = pane.everyTranscriptSetting();
  ASSERT_NE(every, nullptr);
  EXPECT_EQ(syncs, 0) << "showing the row brings nothing up to date";
  auto rowTitles = [&] {
    std::vector<std::string> titles;
    for (const auto& r : every->picker()->model().rows()) titles.push_back(r.title);
    return titles;
  };
  ASSERT_FALSE(rowTitles().empty());
  EXPECT_EQ(rowTitles().front(), "Off");
  EXPECT_EQ(rowTitles().back(), DestinationPickerModel::kOtherFolder.str());
  const size_t other = rowTitles().size() - 1;

  struct Step {
    const char* what;
    size_t row;
    std::string stored;  // "" for none
    int syncs;
  };
  const Step steps[] = {
      {"another folder is stored and brought up to date", other, "/srv/all", 1},
      {"the same folder again changes nothing", other, "/srv/all", 1},
      {"a cancelled chooser changes nothing", other, "/srv/all", 1},
      {"off removes the folder and brings the copies up to date", 0, "", 2},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    every->picker()->choose(step.row);
    settle();
    EXPECT_EQ(m_defaults->get(settings::kEveryTranscriptFolder), step.stored);
    EXPECT_EQ(syncs, step.syncs);
  }

  ASSERT_TRUE(progress && done);
  progress(3, 12);
  EXPECT_TRUE(every->statusLine()->isVisibleTo(&pane));
  EXPECT_EQ(every->statusLine()->text().toStdString(), "Bringing the copies up to date\u2026 3 of 12");
  ProjectExporter::SyncReport report;
  report.planned = 12;
  report.written = 10;
  report.failures = {"No space left on device", "No space left on device"};
  done(report);
  EXPECT_EQ(every->statusLine()->text().toStdString(), "Couldn't write 2 of 12 copies: No space left on device");
  done(ProjectExporter::SyncReport{12, 12, {}, false});
  EXPECT_FALSE(every->statusLine()->isVisibleTo(&pane)) << "nothing to say once every copy was written";
}

TEST_F(SettingsPanesTest, RememberedVoicesAreRenamedAndForgottenInTheirFile) {
  seedVoices();
  auto voices = openVoices();
  std::vector<std::string> forgotten;
  SettingsServices s = services();
  s.savedVoices = [&] { return voices.get(); };
  s.forgetVoiceInTranscripts = [&](const std::string& id) { forgotten.push_back(id); };
  RecordingPane pane(s, true, RecordingPart::Recording);
  pane.resize(860, 1500);
  pane.show();
  settleRows();
  ASSERT_TRUE(pane.voicesBlock()->isVisible());

  // A blank name keeps the old one; a new one is stored trimmed and shown.
  for (auto [typed, stored] : {std::pair{"   ", "Bo"}, {"  Bertil ", "Bertil"}}) {
    SCOPED_TRACE(typed);
    QAbstractButton* rename = voiceButton(&pane, "b", QStringLiteral("Gives"));
    ASSERT_NE(rename, nullptr);
    QTest::mouseClick(rename, Qt::LeftButton);
    auto* edit = pane.findChild<QWidget*>(QStringLiteral("voice:b"))->findChild<QLineEdit*>(QStringLiteral("rename"));
    ASSERT_NE(edit, nullptr);
    ASSERT_TRUE(edit->isVisible());
    edit->setText(QString::fromUtf8(typed));
    QTest::keyClick(edit, Qt::Key_Return);
    settleRows();
    EXPECT_EQ(storedVoiceNames(), (std::vector<std::string>{"Anna", stored}));
    auto* name = pane.findChild<QWidget*>(QStringLiteral("voice:b"))->findChild<QLabel*>(QStringLiteral("name"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text().toStdString(), stored);
  }
  EXPECT_TRUE(forgotten.empty()) << "renaming keeps the transcripts' speakers";

  // Removing asks nothing: the voiceprint leaves the file and the transcripts lose the reference.
  QAbstractButton* remove = voiceButton(&pane, "a", QStringLiteral("Deletes Anna"));
  ASSERT_NE(remove, nullptr);
  QTest::mouseClick(remove, Qt::LeftButton);
  settleRows();
  EXPECT_EQ(storedVoiceNames(), (std::vector<std::string>{"Bertil"}));
  EXPECT_EQ(forgotten, (std::vector<std::string>{"a"}));
  EXPECT_EQ(pane.findChild<QWidget*>(QStringLiteral("voice:a")), nullptr);
  ASSERT_NE(pane.findChild<QWidget*>(QStringLiteral("voice:b")), nullptr);

  remove = voiceButton(&pane, "b", QStringLiteral("Deletes Bertil"));
  ASSERT_NE(remove, nullptr);
  QTest::mouseClick(remove, Qt::LeftButton);
  settleRows();
  EXPECT_TRUE(storedVoiceNames().empty());
  EXPECT_EQ(forgotten, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(pane.voicesBlock()->isVisible()) << "no voices, no block";
}

TEST_F(SettingsPanesTest, GeneralPaneFollowsTheLoginItemAndStoresSounds) {
  m_login = LoginItemState::NeedsApproval;
  GeneralPane pane(services(), true);
  pane.show();
  settle();
  EXPECT_TRUE(pane.launchAtLogin()->isOn());
  EXPECT_EQ(pane.launchAtLogin()->subtitleText(),
            QStringLiteral("Waiting for you to allow Dorvu under Login Items in System Settings."));
  m_loginRefused = true;
  QTest::mouseClick(pane.launchAtLogin()->toggle(), Qt::LeftButton);
  QTest::mouseClick(pane.launchAtLogin()->toggle(), Qt::LeftButton);
  EXPECT_EQ(m_loginRequests, (std::vector<bool>{false, true}));
  EXPECT_FALSE(pane.launchAtLogin()->isOn());  // the refusal shows the real state

  QTest::mouseClick(pane.playSounds()->toggle(), Qt::LeftButton);
  EXPECT_FALSE(m_defaults->get(settings::kSoundsEnabled));
  const QStringList languages{QStringLiteral("System"), QStringLiteral("Svenska"), QStringLiteral("English")};
  pane.language()->resize(pane.language()->sizeHint());
  clickSegment(pane.language(), languages, 0);  // already chosen: nothing asked
  clickSegment(pane.language(), languages, 1);
  EXPECT_EQ(m_languages, (std::vector<std::string>{"sv"}));
}

// A pane scrolled away from its top: the control the Tab key reaches is brought into sight, also
// when the focus comes from outside the pane, and while Tab walks a segmented strip's segments.
TEST_F(SettingsPanesTest, TheTabKeyScrollsAPaneToTheControlItReaches) {
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  auto* before = new QPushButton(QStringLiteral("Before"), &window);  // stands for the sidebar
  column->addWidget(before);
  auto* pane = new GeneralPane(services(), true, &window);
  column->addWidget(pane, 1);
  window.resize(700, 320);
  window.show();
  QApplication::setActiveWindow(&window);
  settle();
  auto* area = pane->findChild<QScrollArea*>();
  ASSERT_TRUE(area);
  ASSERT_GT(area->verticalScrollBar()->maximum(), 0) << "the pane must scroll for the test to mean anything";
  auto inSight = [area](QWidget* w) {
    const QRect shown(w->mapTo(area->viewport(), QPoint()), w->size());
    return area->viewport()->rect().contains(shown);
  };
  area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
  before->setFocus(Qt::OtherFocusReason);
  settle();
  int strips = 0;
  for (int press = 0; press < 40; ++press) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    settle();
    QWidget* at = QApplication::focusWidget();
    ASSERT_TRUE(at);
    if (!pane->isAncestorOf(at)) break;  // through the pane and out
    EXPECT_TRUE(inSight(at)) << "press " << press + 1 << ": " << at->metaObject()->className() << " "
                             << at->accessibleName().toStdString() << " out of sight";
    if (at == pane->language() && strips++ == 0) {
      // The pointer scrolls the page away; the next segment brings the strip back.
      area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
      settle();
      ASSERT_FALSE(inSight(at));
    }
  }
  EXPECT_GE(strips, 3) << "Tab walks the language strip's three segments";
}

// Coming back to the program from the desktop's settings shows what they changed at login.
TEST_F(SettingsPanesTest, GeneralPaneAsksTheLoginItemAgainWhenTheProgramIsActiveAgain) {
  m_login = LoginItemState::Off;
  GeneralPane pane(services(), true);
  pane.show();
  settle();
  EXPECT_FALSE(pane.launchAtLogin()->isOn());
  m_login = LoginItemState::On;  // turned on in the desktop's startup programs
  emit qApp->applicationStateChanged(Qt::ApplicationActive);
  settle();
  EXPECT_TRUE(pane.launchAtLogin()->isOn());
  pane.hide();
  m_login = LoginItemState::Off;
  emit qApp->applicationStateChanged(Qt::ApplicationActive);
  settle();
  EXPECT_TRUE(pane.launchAtLogin()->isOn()) << "a page not on screen is not asked";
}

TEST_F(SettingsPanesTest, CollisionNoticeClosesOnReturn) {
  QWidget host;
  host.show();
  auto* notice = DictationCollisionNotice::present(&host);
  QPointer<DictationCollisionNotice> alive(notice);
  ASSERT_TRUE(notice->isVisible());
  QTest::keyClick(notice, Qt::Key_Return);
  settle();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(!alive || !alive->isVisible());
}

// No settings page cuts a text in Swedish that stands whole in English, at the page's width in
// the smallest window.
TEST_F(SettingsPanesTest, NoSettingsTextIsCutInSwedish) {
  m_probe.microphone = true;
  seedVoices();
  auto voices = openVoices();
  auto cutIn = [&](const char* language, SettingsSection section) {
    interface_text::use(language, DORVU_CATALOGUE_FOLDER);
    SettingsServices s = services();
    s.savedVoices = [&] { return voices.get(); };
    std::unique_ptr<QWidget> pane(makeSettingsSectionView(section, s));
    pane->resize(860, 1500);
    pane->show();
    settle();
    return test::cutTexts(pane.get());
  };
  for (SettingsSection section : {SettingsSection::General, SettingsSection::Recording, SettingsSection::Shortcuts,
                                  SettingsSection::Privacy, SettingsSection::Permissions}) {
    SCOPED_TRACE(int(section));
    const auto english = cutIn("en", section);
    const auto swedish = cutIn("sv", section);
    EXPECT_LE(swedish.size(), english.size()) << "cut in Swedish: " << ::testing::PrintToString(swedish)
                                              << ", in English: " << ::testing::PrintToString(english);
  }
  interface_text::use("en", {});
}

// Each shortcut's name stands whole in the rows' one label column, 150 wide in either language: a
// longer Swedish name wraps in it rather than widening it.
TEST_F(SettingsPanesTest, EveryShortcutNameFitsItsColumn) {
  for (const char* language : {"en", "sv"}) {
    SCOPED_TRACE(language);
    interface_text::use(language, DORVU_CATALOGUE_FOLDER);
    RecordingPane pane(services(), true, RecordingPart::Shortcuts);
    pane.resize(860, 1500);
    pane.show();
    settle();
    // The kit's rows carry no meta-object of their own: findChildren cannot tell them apart.
    std::vector<ShortcutRowWidget*> rows;
    for (auto* w : pane.findChildren<QWidget*>())
      if (auto* row = dynamic_cast<ShortcutRowWidget*>(w)) rows.push_back(row);
    ASSERT_GE(rows.size(), 10u);
    for (auto* row : rows) {
      const QString name = row->accessibleName();
      QLabel* label = nullptr;
      for (auto* l : row->findChildren<QLabel*>())
        if (l->text() == name) label = l;
      ASSERT_NE(label, nullptr) << name.toStdString();
      EXPECT_EQ(label->width(), 150) << name.toStdString();
      EXPECT_EQ(test::cutTexts(row), std::vector<std::string>{}) << name.toStdString();
    }
  }
  interface_text::use("en", {});
}

// The notice speaks of the key that stands in for Fn here, and shows its whole text in English
// and in the longer Swedish.
TEST_F(SettingsPanesTest, CollisionNoticeNamesTheKeyAndShowsItsWholeText) {
  struct Case {
    const char* language;
    const char* title;
    const char* bodyStart;
  };
  for (const Case& c : {Case{"en", "Hold Right Alt to talk", "Dorvu's Hold Right Alt "},
                        Case{"sv", "H\u00E5ll ned Right Alt f\u00F6r att tala", "Dorvus H\u00E5ll ned Right Alt "}}) {
    SCOPED_TRACE(c.language);
    interface_text::use(c.language, DORVU_CATALOGUE_FOLDER);
    QWidget host;
    host.show();
    auto* notice = DictationCollisionNotice::present(&host, QStringLiteral("Right Alt"));
    settle();
    EXPECT_EQ(notice->windowTitle(), QString::fromUtf8(c.title));
    for (auto* label : notice->findChildren<QLabel*>()) {
      EXPECT_FALSE(label->text().contains(QStringLiteral("Fn"))) << label->text().toStdString();
      if (label->wordWrap()) {
        EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "cut off: " << label->text().toStdString();
      }
    }
    auto* body = notice->findChild<QLabel*>(QStringLiteral("noticeBody"));
    ASSERT_NE(body, nullptr);
    EXPECT_TRUE(body->text().startsWith(QString::fromUtf8(c.bodyStart))) << body->text().toStdString();
    notice->close();
  }
  interface_text::use("en", {});
}

std::vector<ReleaseNotes> sampleReleases(int count) {
  std::vector<ReleaseNotes> out;
  for (int i = count; i > 0; --i)
    out.push_back({"0." + std::to_string(i) + ".0",
                   "2026-12-" + std::to_string(10 + i),
                   {{"New", {"Dictation in **any** app.", "Meeting notes with [templates](https://example.invalid/)."}},
                    {"Fixed", {"The pill no longer takes the focus."}}}});
  return out;
}

TEST(UpdatesPaneTest, FiveReleasesShowAtFirstAndTheNewestIsOpen) {
  EXPECT_EQ(shownReleaseCount(7, false), 5u);
  EXPECT_EQ(shownReleaseCount(7, true), 7u);
  EXPECT_EQ(shownReleaseCount(5, false), 5u);
  EXPECT_EQ(shownReleaseCount(0, false), 0u);
  EXPECT_EQ(updatesVersionLine(std::nullopt, "0.1.0"), "You're on 0.1.0");
  EXPECT_EQ(updatesVersionLine("2.3", "0.1.0"), "2.3 available");

  int checks = 0;
  std::optional<std::string> pending;
  UpdatesPane pane({sampleReleases(7), "0.1.0", [&pending] { return pending; }, [&checks] { ++checks; }});
  pane.show();
  EXPECT_EQ(pane.cardCount(), 5u);
  EXPECT_TRUE(pane.isExpanded("0.7.0"));
  EXPECT_FALSE(pane.isExpanded("0.6.0"));
  EXPECT_EQ(pane.versionLine(), QStringLiteral("You're on 0.1.0"));
  EXPECT_EQ(pane.buttonTitle(), QStringLiteral("Check for Updates\u2026"));
  EXPECT_FALSE(dynamic_cast<PaneActionButton*>(pane.updateButton())) << "the check is the plain secondary button";
  auto* older = pane.findChild<QAbstractButton*>(QStringLiteral("showOlder"));
  ASSERT_NE(older, nullptr);
  EXPECT_EQ(older->text(), QStringLiteral("Show older releases (2)"));
  QTest::mouseClick(older, Qt::LeftButton);
  settle();
  EXPECT_EQ(pane.cardCount(), 7u);
  settle();
  EXPECT_EQ(pane.findChild<QAbstractButton*>(QStringLiteral("showOlder")), nullptr);
  auto* newest = pane.findChild<QAbstractButton*>(QStringLiteral("release-0.7.0"));
  ASSERT_NE(newest, nullptr);
  // A screen reader reads the header as its words, and whether the release is open.
  EXPECT_EQ(newest->accessibleName(), QStringLiteral("Version 0.7.0, 2026-12-17"));
  EXPECT_EQ(newest->accessibleDescription(), QStringLiteral("Expanded"));
  QTest::mouseClick(newest, Qt::LeftButton);
  settle();
  EXPECT_FALSE(pane.isExpanded("0.7.0"));
  EXPECT_EQ(pane.findChild<QAbstractButton*>(QStringLiteral("release-0.7.0"))->accessibleDescription(),
            QStringLiteral("Collapsed"));
  pending = "2.3";
  pane.refresh();
  EXPECT_EQ(pane.versionLine(), QStringLiteral("2.3 available"));
  EXPECT_EQ(pane.buttonTitle(), QStringLiteral("Update\u2026"));
  // A waiting version gets the accent header button with its arrow, and it runs the check.
  auto* update = dynamic_cast<PaneActionButton*>(pane.updateButton());
  ASSERT_NE(update, nullptr);
  EXPECT_EQ(update->symbol(), "arrow.down.circle");
  EXPECT_TRUE(update->isVisible());
  EXPECT_FALSE(pane.findChild<QAbstractButton*>(QStringLiteral("checkForUpdates"))->isVisible());
  QTest::mouseClick(update, Qt::LeftButton);
  EXPECT_EQ(checks, 1);

  UpdatesPane empty({{}, "0.1.0", {}, {}});
  EXPECT_EQ(empty.cardCount(), 0u);
  bool said = false;
  for (auto* l : empty.findChildren<QLabel*>())
    said = said || l->text() == QStringLiteral("No release notes available.");
  EXPECT_TRUE(said);
}

// A release card's chevron turns a quarter as the card opens, with the page's motion; at once
// under reduced motion. Cards that did not change do not turn.
// A note's bold and links are drawn as such and read as their words, not with the marks that
// make them.
TEST(UpdatesPaneTest, ANoteIsReadAsItsWordsWithoutItsMarks) {
  UpdatesPane pane({sampleReleases(1), "0.1.0", {}, {}});
  pane.show();
  struct Case {
    const char* note;
    const char* read;
  };
  for (const Case& c :
       {Case{"Dictation in **any** app.", "Dictation in any app."},
        Case{"Meeting notes with [templates](https://example.invalid/).", "Meeting notes with templates."},
        Case{"The pill no longer takes the focus.", "The pill no longer takes the focus."}}) {
    SCOPED_TRACE(c.note);
    QLabel* shown = nullptr;
    for (QLabel* l : pane.findChildren<QLabel*>())
      if (l->text() == QString::fromUtf8(c.note)) shown = l;
    ASSERT_TRUE(shown);
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(shown);
    ASSERT_TRUE(face);
    EXPECT_EQ(face->text(QAccessible::Name).toStdString(), c.read);
  }
}

TEST(UpdatesPaneTest, TheChevronOfAReleaseTurnsAsItsCardOpens) {
  dorvu::test::TempDir dir;
  UserDefaults defaults(dir / "settings.json", {});
  for (bool reduced : {true, false}) {
    SCOPED_TRACE(reduced ? "reduced motion" : "motion");
    defaults.set("debugReduceMotion", reduced);
    Theme::shared().setDefaults(&defaults, true);
    UpdatesPane pane({sampleReleases(7), "0.1.0", {}, {}});
    pane.show();
    settle();
    EXPECT_FALSE(pane.findChild<QVariantAnimation*>(QStringLiteral("chevronTurn"))) << "nothing turns at first";
    QTest::mouseClick(pane.findChild<QAbstractButton*>(QStringLiteral("release-0.6.0")), Qt::LeftButton);
    settle();
    ASSERT_TRUE(pane.isExpanded("0.6.0"));
    auto* opened = pane.findChild<QWidget*>(QStringLiteral("releaseChevron-0.6.0"));
    auto* kept = pane.findChild<QWidget*>(QStringLiteral("releaseChevron-0.7.0"));
    ASSERT_TRUE(opened);
    ASSERT_TRUE(kept);
    EXPECT_FALSE(kept->findChild<QVariantAnimation*>());
    auto* turn = opened->findChild<QVariantAnimation*>(QStringLiteral("chevronTurn"));
    ASSERT_EQ(turn != nullptr, !reduced);
    if (turn) {
      EXPECT_EQ(turn->startValue().toDouble(), 0);
      EXPECT_EQ(turn->endValue().toDouble(), 90);
      EXPECT_EQ(turn->duration(), 180);
      EXPECT_EQ(turn->easingCurve().type(), QEasingCurve::InOutQuad);
    }
  }
  Theme::shared().setDefaults(nullptr, false);
}

TEST_F(SettingsPanesTest, PicturesOfEveryPane) {
  m_probe.microphone = true;
  m_probe.keyHook = true;
  m_probe.keySender = true;
  m_defaults->put(settings::kHoldFnEnabled, true);
  m_off = {ShortcutSlot::Session};
  seedVoices();
  auto voices = openVoices();
  voices->remember({"c", "Karin Lindqvist", Date{m_heard.sinceReference - 40 * 86400},
                    std::vector<std::vector<float>>(20, {0.4f}), m_heard});
  // English at the page's width in the smallest window; Swedish, whose words run longer, there
  // and in the window's first size too.
  struct Drawing {
    const char* language;
    int width;
    const char* suffix;
  };
  const Drawing drawings[] = {{"en", 860, ""}, {"sv", 860, "-sv"}, {"sv", 952, "-sv-wide"}};
  for (Appearance appearance : {Appearance::Light, Appearance::Dark}) {
    Theme::shared().setAppearance(appearance);
    for (const Drawing& drawing : drawings) {
      interface_text::use(drawing.language, DORVU_CATALOGUE_FOLDER);
      for (const auto& [section, name] : {std::pair{SettingsSection::General, "general"},
                                          {SettingsSection::Recording, "recording"},
                                          {SettingsSection::Shortcuts, "shortcuts"},
                                          {SettingsSection::Privacy, "privacy"},
                                          {SettingsSection::Permissions, "permissions"}}) {
        SCOPED_TRACE(name);
        SettingsServices s = services();
        s.savedVoices = [&] { return voices.get(); };
        std::unique_ptr<QWidget> pane(makeSettingsSectionView(section, s));
        ASSERT_NE(pane, nullptr);
        pane->resize(drawing.width, 1500);
        pane->show();
        settle();
        test::saveViewPicture(pane.get(), QStringLiteral("settings-") + QString::fromUtf8(name) + drawing.suffix,
                              Theme::shared().color(Swatch::canvas));
      }
    }
    for (const char* language : {"en", "sv"}) {
      interface_text::use(language, DORVU_CATALOGUE_FOLDER);
      const QString suffix = QString::fromUtf8(language) == QStringLiteral("sv") ? QStringLiteral("-sv") : QString();
      UpdatesPane updates({sampleReleases(7), "0.1.0", [] { return std::optional<std::string>("0.2.0"); }, {}});
      updates.resize(860, 1100);
      updates.show();
      settle();
      test::saveViewPicture(&updates, QStringLiteral("settings-updates") + suffix,
                            Theme::shared().color(Swatch::canvas));
      DictationCollisionNotice notice;
      notice.adjustSize();
      notice.show();
      settle();
      test::saveViewPicture(&notice, QStringLiteral("settings-hold-fn-notice") + suffix,
                            Theme::shared().color(Swatch::raised));
    }
    interface_text::use("en", {});
  }
  Theme::shared().setAppearance(Appearance::Light);
}

}  // namespace
}  // namespace dorvu::ui

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  dorvu::ui::Theme::shared().loadFonts();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
