// The speech-model and AI settings pages and the home page's tip, driven through their widgets:
// the language picker calls the language change only for a new language, the AI page's tabs
// switch by click, Ctrl+number and the notes-tab request, the engine row stores a choice and
// tells the modes, the notes model block follows the store and its switches and removes the
// model only after the notes work has stopped; and every page drawn in light and dark.
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QCheckBox>
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <fstream>
#include <gtest/gtest.h>

#include "ai/setting_keys.h"
#include "engines/notes_model.h"
#include "engines/setting_keys.h"
#include "meeting/setting_keys.h"
#include "modes/setting_keys.h"
#include "platform/interface_text.h"
#include "platform/notification_center.h"
#include "platform/setting_keys.h"
#include "platform/user_defaults.h"
#include "storage/setting_keys.h"
#include "support/temp_dir.h"
#include "ui/engines/notes_offer_model.h"
#include "ui/engines/speech_models_page.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets.h"
#include "ui/main/navigation.h"
#include "ui/readaloud/read_aloud_page.h"
#include "ui/settings/ai_cleanup_pane.h"
#include "ui/settings/models_pane.h"
#include "ui/settings/pages_moved_card.h"
#include "ui/settings/settings_panes.h"
#include "ui/settings/settings_kit.h"
#include "cut_texts.h"
#include "view_pictures.h"

namespace dorvu::ui {
namespace {

using A = ai::LocalCleanupAvailability;

// Handling one event can post another, so a single round may leave a widget half updated. Six
// rounds let such chains run out, but this does not wait for time to pass: what depends on a timer
// or an animation needs qWaitFor instead.
void settle() {
  for (int i = 0; i < 6; ++i) QApplication::processEvents();
}

// Collects the texts of the labels that would show if w itself were shown. A label in a hidden row
// is left out, so a missing text can also mean that its row is hidden.
QStringList textsOf(QWidget* w) {
  QStringList out;
  for (auto* l : w->findChildren<QLabel*>())
    if (l->isVisibleTo(w)) out << l->text();
  return out;
}

// The part must lie within one label. A sentence split over two labels is not found.
bool says(QWidget* w, const QString& part) {
  for (const auto& t : textsOf(w))
    if (t.contains(part)) return true;
  return false;
}

// Fixed hardware numbers, so the recommended model does not depend on the machine that runs the
// test.
engines::HardwareScan sampleScan() {
  engines::HardwareScan s;
  s.hardware.chip = "AMD Ryzen 7 7840U";
  s.hardware.totalRAMGB = 31.2;
  s.hardware.freeDiskGB = 212.4;
  s.hardware.memoryBandwidthGBps = 61.9;
  // The pick is worked out from the hardware fields, so they have to be filled in before this
  // line.
  s.pick = engines::LocalModelPick::pick(s.hardware, engines::LocalModel::catalogue());
  s.localCleanup = A::Available;
  return s;
}

class AiSettingsViewsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_defaults = std::make_unique<UserDefaults>(m_dir.path() / "settings.json", m_dir.path() / "managed.json");
    std::filesystem::create_directories(m_dir.path() / "models");
    // The requested tab is static and outlives a page. A request left over from one test would
    // open the next test's page on the wrong tab, so it is cleared before and after each test.
    AiCleanupPane::requestedTab().reset();
  }
  void TearDown() override { AiCleanupPane::requestedTab().reset(); }

  // Builds the services anew on each call. The callbacks read the fixture's members when they are
  // called, so a later change of m_availability or m_key counts. The notes store is handed over as
  // the pointer of this moment, so call this again after m_store is replaced.
  AiSettingsServices services() {
    AiSettingsServices s;
    s.defaults = m_defaults.get();
    s.notifications = &m_center;
    // Notes the language of each question, so that a test can check which language the page asked
    // about and not just the answer it showed.
    s.availability = [this](const std::string& language) {
      m_asked.push_back(language);
      return m_availability;
    };
    s.dictationLanguage = [this] { return m_defaults->get(settings::kWhisperLanguage); };
    s.prewarm = [this] { ++m_prewarms; };
    s.modesChanged = [this] { m_events.push_back("modesChanged"); };
    s.autoModeWidened = [this] { m_events.push_back("autoModeWidened"); };
    // Answers within the same call from m_key, where an empty optional means that no key is set.
    s.actions.apiKeyMasked = [this](std::function<void(std::optional<std::string>)> done) { done(m_key); };
    // Stands for a finished key dialog: it puts a masked key in place and sends no notification.
    s.actions.setAPIKey = [this] { m_key = "\u2022\u2022\u2022\u2022Zx9Q"; };
    s.actions.selectSettingsCategory = [this](SidebarItem item) { m_opened.push_back(item); };
    s.notesStore = m_store.get();
    s.scan = [] { return sampleScan(); };
    s.reviewAutoNotes = [this] { m_events.push_back("review"); };
    // Records whether the model file still exists when the stop is asked for, and keeps the
    // callback without running it. The work thus counts as running until the test calls
    // m_pendingStop itself.
    s.stopNotesWork = [this](std::function<void()> done) {
      m_events.push_back(std::string("stop, file there: ") + (std::filesystem::exists(modelFile()) ? "yes" : "no"));
      m_pendingStop = std::move(done);
    };
    // Agrees to the removal and records just the title. A test that needs the text or a refusal
    // puts its own callback here.
    s.confirmRemove = [this](const std::string& title, const std::string&) {
      m_events.push_back("asked: " + title);
      return true;
    };
    return s;
  }

  // An installed notes model: the first of the catalogue, its file in the models folder.
  void installNotesModel() {
    const auto& model = engines::LocalModel::catalogue().front();
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // on disk before the store below is built over the folder.
    std::ofstream(m_dir.path() / "models" / model.fileName) << "GGUF";
    m_defaults->put(settings::kLocalNotesModelID, model.id);
    // Built last, when the file and the chosen id are both in place. It replaces an earlier store,
    // so a section that still uses the old one must be gone by now.
    m_store = std::make_unique<engines::LocalModelStore>(m_dir.path() / "models", *m_defaults);
  }
  std::filesystem::path modelFile() const {
    return m_dir.path() / "models" / engines::LocalModel::catalogue().front().fileName;
  }

  // Members are destroyed in reverse order: the store goes before the settings it was given, and
  // the temporary folder goes after both.
  dorvu::test::TempDir m_dir;
  std::unique_ptr<UserDefaults> m_defaults;
  NotificationCenter m_center;
  std::unique_ptr<engines::LocalModelStore> m_store;
  A m_availability = A::Available;
  std::vector<std::string> m_asked;
  std::vector<std::string> m_events;
  std::vector<SidebarItem> m_opened;
  std::optional<std::string> m_key;
  std::function<void()> m_pendingStop;
  int m_prewarms = 0;
};

TEST_F(AiSettingsViewsTest, TabsSwitchByClickShortcutAndNotesRequest) {
  // The request is made before the page exists, because the page takes it up and clears it as it
  // opens.
  AiCleanupPane::requestedTab() = AiTab::Notes;
  auto pane = std::make_unique<AiCleanupPane>(services());
  pane->resize(860, 1200);
  pane->show();
  settle();
  EXPECT_EQ(pane->tab(), AiTab::Notes) << "a requested tab opens the page";
  EXPECT_FALSE(AiCleanupPane::requestedTab().has_value()) << "and is used once";
  EXPECT_TRUE(pane->notesSection()->isVisible());
  EXPECT_FALSE(pane->engineRow()->isVisible());

  QApplication::setActiveWindow(pane.get());
  // Shortcuts reach a widget through the active window and the focus, so without an active window
  // the key presses below would prove nothing.
  ASSERT_TRUE(QTest::qWaitForWindowActive(pane.get()));
  pane->tabs()->setFocus();
  // Ctrl+3 has to leave the page on Notes. It is pressed while another tab is open, since on Cloud
  // AI a wrong switch to the third tab would not be seen.
  QTest::keyClick(pane->tabs(), Qt::Key_3, Qt::ControlModifier);
  settle();
  EXPECT_EQ(pane->tab(), AiTab::Notes) << "Ctrl and a digit are a dictation mode's keys";
  QTest::keyClick(pane->tabs(), Qt::Key_3, Qt::AltModifier);
  settle();
  EXPECT_EQ(pane->tab(), AiTab::Cloud);
  // Tooltips are counted from 0 and the keys from 1, so index 2 carries Alt + 3.
  EXPECT_EQ(pane->tabs()->toolTipOf(2), QStringLiteral("Cloud AI (Alt + 3)"));
  EXPECT_TRUE(pane->keyRow()->isVisible());
  EXPECT_FALSE(pane->engineRow()->isVisible());
  EXPECT_FALSE(pane->modesLine()->isVisible());

  QTest::keyClick(pane->tabs(), Qt::Key_1, Qt::AltModifier);
  settle();
  EXPECT_EQ(pane->tab(), AiTab::Cleanup);
  EXPECT_TRUE(pane->engineRow()->isVisible());
  EXPECT_TRUE(pane->modesLine()->isVisible());
  EXPECT_FALSE(pane->keyRow()->isVisible());

  // The page is open on Cleanup at this point, so the tab request has to reach a page that already
  // exists, not just one about to be opened.
  m_center.post(dorvuOpenNotesTab);
  settle();
  EXPECT_EQ(pane->tab(), AiTab::Notes);

  // A page opened again from the sidebar starts on Cleanup.
  pane.reset();
  // The first page ended on Notes and is destroyed, and no request is waiting. The new page
  // starting on Cleanup shows that the last tab is not remembered.
  AiCleanupPane again(services());
  EXPECT_EQ(again.tab(), AiTab::Cleanup);
}

// The dialog closes before the key is proved and stored: the row reads the key again when told it
// changed, not only when the page is shown.
TEST_F(AiSettingsViewsTest, KeyRowFollowsAKeyStoredAfterTheDialogClosed) {
  AiCleanupPane::requestedTab() = AiTab::Cloud;
  AiCleanupPane pane(services());
  pane.resize(860, 900);
  pane.show();
  settle();
  ASSERT_EQ(pane.keyDisplay(), QStringLiteral("Not set"));
  // Changing the member tells the page nothing. Only the notification on the next line gives the
  // row a reason to ask for the key again.
  m_key = "\u2022\u2022\u2022\u20225678";
  m_center.post(dorvuAnthropicKeyDidChange);
  // Waits for up to five seconds instead of checking at once, so the test does not depend on
  // whether the row updates during the post or later in the event loop.
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return pane.keyDisplay() == QStringLiteral("\u2022\u2022\u2022\u20225678"); }, 5000))
      << "the row still shows " << pane.keyDisplay().toStdString();
  // The same path the other way: the empty optional must bring back "Not set" and not leave the
  // old mask standing.
  m_key.reset();
  m_center.post(dorvuAnthropicKeyDidChange);
  EXPECT_TRUE(QTest::qWaitFor([&] { return pane.keyDisplay() == QStringLiteral("Not set"); }, 5000))
      << "a removed key still shows " << pane.keyDisplay().toStdString();
}

TEST_F(AiSettingsViewsTest, KeyRowShowsTheMaskAndLocalModeNoticeFollowsAvailability) {
  AiCleanupPane::requestedTab() = AiTab::Cloud;
  AiCleanupPane pane(services());
  pane.resize(860, 900);
  pane.show();
  settle();
  EXPECT_EQ(pane.keyDisplay(), QStringLiteral("Not set"));
  // A lower bound, so the page may warm up more than once while it opens and the test still holds.
  EXPECT_GE(m_prewarms, 1);
  auto* change = pane.findChild<QAbstractButton*>(QStringLiteral("api-key-change"));
  ASSERT_NE(change, nullptr);
  QTest::mouseClick(change, Qt::LeftButton);
  settle();
  EXPECT_EQ(pane.keyDisplay(), QStringLiteral("\u2022\u2022\u2022\u2022Zx9Q"));

  EXPECT_FALSE(pane.noticeBox()->isVisible());
  // The notice judges the model's forced language, whatever the language setting says.
  m_defaults->put(settings::kWhisperLanguage, std::string("en"));
  // Set before Local Mode is switched on, because the notice asks for the availability when that
  // setting changes.
  m_availability = A::ModelNotReady;
  // Writing the setting is enough to show the notice. The test does not call refresh here, so the
  // page must be following its settings.
  m_defaults->put(settings::kLocalModeEnabled, true);
  settle();
  EXPECT_TRUE(pane.noticeBox()->isVisible());
  // Each tab is told what Local Mode holds back of its own work; the modes are under Cleanup.
  EXPECT_TRUE(pane.localModeNotice()->text().contains(QStringLiteral("nothing is sent to Cloud AI")));
  pane.setTab(AiTab::Notes);
  settle();
  EXPECT_TRUE(pane.noticeBox()->isVisible());
  EXPECT_TRUE(pane.localModeNotice()->text().contains(QStringLiteral("meeting notes stay on this computer")));
  EXPECT_FALSE(pane.localModeNotice()->text().contains(QStringLiteral("modes below")));
  pane.setTab(AiTab::Cleanup);
  settle();
  EXPECT_TRUE(pane.localModeNotice()->text().contains(QStringLiteral("delivered raw")));
  EXPECT_TRUE(pane.localModeNotice()->text().contains(QStringLiteral("modes below")));
  // The last question about availability must have been asked for "en", the language set above,
  // and not for the default one.
  EXPECT_EQ(m_asked.back(), "en");
  m_availability = A::Available;
  // The availability is a plain member here and nothing announces its change, so the page has to
  // be told to ask again.
  pane.refresh();
  EXPECT_TRUE(pane.localModeNotice()->text().contains(QStringLiteral("Cleanup runs on this computer")));
}

// A tab change slides the tab's content in from the side of the chosen tab, as the other pages'
// tabs do; the title and the strip above stay where they are.
TEST_F(AiSettingsViewsTest, ATabChangeSlidesTheContentUnderTheStrip) {
  AiCleanupPane pane(services());
  pane.resize(860, 900);
  pane.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
  // Looks the sliding picture up afresh on each call, since it exists only during the movement. A
  // pointer kept from an earlier call could point to a deleted widget.
  auto slide = [&]() -> QWidget* {
    for (auto* w : pane.findChildren<QWidget*>(QStringLiteral("tabSlide"))) return w;
    return nullptr;
  };
  pane.setTab(AiTab::Cloud);
  // Looked up straight after the tab change, with no events handled between, so that the animation
  // cannot finish before it is seen.
  QWidget* sliding = slide();
  ASSERT_NE(sliding, nullptr) << "Cloud AI slides in";
  EXPECT_EQ(sliding->parentWidget(), pane.tabBody());
  EXPECT_FALSE(pane.tabBody()->isAncestorOf(pane.tabs())) << "the strip does not move";
  EXPECT_TRUE(pane.keyRow()->isVisible()) << "the new tab is there under the picture";
  // The pictures stand on the page's own canvas, not on the window's stock grey: below the last
  // row of what the tab shows, the sliding page is the canvas.
  const QImage frame = pane.grab().toImage();
  // A point in the middle of the tab's body, two pixels above its lower edge, where the tab shows
  // no row. It is mapped into the page's coordinates because the whole page is grabbed.
  const QPoint empty = pane.tabBody()->mapTo(&pane, QPoint(pane.tabBody()->width() / 2, pane.tabBody()->height() - 2));
  // The grabbed image is measured in device pixels. At a ratio of 2, the point (400, 700) of the
  // page lies at (800, 1400) in the image, so without the factor the wrong spot would be read.
  EXPECT_EQ(frame.pixelColor(empty * frame.devicePixelRatio()).name().toStdString(),
            Theme::shared().color(Swatch::canvas).name().toStdString());
  // The first picture must be gone before the next step. Otherwise the check that choosing the
  // same tab starts no slide would find this one.
  ASSERT_TRUE(QTest::qWaitFor([&] { return slide() == nullptr; }, 2000)) << "and the picture goes";
  pane.setTab(AiTab::Cloud);
  EXPECT_EQ(slide(), nullptr) << "the same tab again changes nothing";
  // Reduced motion: at once.
  UserDefaults quiet{m_dir.path() / "quiet.json", {}};
  quiet.set("debugReduceMotion", true);
  // The theme is shared by the whole process, so reduced motion switched on here applies to every
  // page until it is taken back below.
  Theme::shared().setDefaults(&quiet, true);
  pane.setTab(AiTab::Notes);
  EXPECT_EQ(slide(), nullptr);
  EXPECT_TRUE(pane.notesSection()->isVisible());
  // Has to run before the local settings object goes out of scope, or the shared theme would keep
  // a pointer to it. The checks above are EXPECTs, so a failing one does not skip this line.
  Theme::shared().setDefaults(nullptr, false);
}

TEST_F(AiSettingsViewsTest, EngineRowStoresTheChoiceAndTellsTheModes) {
  m_defaults->put(settings::kAutoModeInstall, std::string("new"));
  // A new install with local AI off and nothing stored has no engine in force, which the strip
  // shows as -1, no segment selected.
  m_availability = A::LocalAiOff;
  AiCleanupPane pane(services());
  pane.resize(860, 900);
  pane.show();
  settle();
  CleanupEngineRow* row = pane.engineRow();
  EXPECT_EQ(row->segments()->selected(), -1) << "fresh and not available: nothing chosen yet";
  EXPECT_TRUE(says(row, QStringLiteral("Not chosen yet")));

  // A click in the strip's first quarter lands on its first segment, Cloud AI.
  QTest::mouseClick(row->segments(), Qt::LeftButton, {},
                    QPoint(row->segments()->width() / 4, row->segments()->height() / 2));
  settle();
  EXPECT_EQ(m_defaults->get(settings::kCleanupEngine), "claude");
  // The order counts too: the modes are told of the change first, and the widening follows.
  EXPECT_EQ(m_events, (std::vector<std::string>{"modesChanged", "autoModeWidened"}));
  EXPECT_EQ(row->segments()->selected(), 0);
  EXPECT_FALSE(says(row, QStringLiteral("Not chosen yet")));

  m_events.clear();
  // Chooses the engine that is already stored. The modes are told again, but the cloud choice is
  // on record by now, so there is no second widening.
  row->choose("claude");
  EXPECT_EQ(m_events, (std::vector<std::string>{"modesChanged"})) << "only the first cloud choice widens";

  // Where local clean-up can never run, a fresh install is offered the one button.
  m_defaults->remove(settings::kCleanupEngine);
  // Both traces of the earlier choice have to go. A stored "claude" would keep the strip on Cloud
  // AI, and the recorded cloud choice would count as one even with nothing stored.
  m_defaults->remove(settings::kClaudeCleanupChosen);
  m_availability = A::DeviceNotEligible;
  // The availability changed without a signal, so the row is asked to read it again. The strip
  // then gives way to the single button.
  row->refresh();
  EXPECT_FALSE(row->segments()->isVisible());
  EXPECT_TRUE(row->useCloudButton()->isVisible());

  // The Modes sentence opens the Modes page.
  auto* sentence = pane.modesLine()->findChildren<QLabel*>().back();
  QTest::mouseClick(sentence, Qt::LeftButton);
  EXPECT_EQ(m_opened, (std::vector<SidebarItem>{SidebarItem::Modes}));
  // A screen reader meets the sentence as a link that reads as it is written, and presses it.
  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(sentence);
  ASSERT_TRUE(face);
  EXPECT_EQ(face->role(), QAccessible::Link);
  EXPECT_TRUE(face->text(QAccessible::Name)
                  .startsWith(QStringLiteral("Modes, your own and the six built in, and Auto-mode are in Modes. ")))
      << face->text(QAccessible::Name).toStdString();
  ASSERT_TRUE(face->actionInterface());
  // The press goes through the accessibility interface instead of the mouse and must have the same
  // effect, so Modes is recorded a second time.
  face->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(m_opened, (std::vector<SidebarItem>{SidebarItem::Modes, SidebarItem::Modes}));
}

TEST_F(AiSettingsViewsTest, NotesModelBlockFollowsStoreAndRemovesAfterTheWorkStopped) {
  // A store over an empty folder and with no chosen id: the state before a notes model is
  // installed.
  m_store = std::make_unique<engines::LocalModelStore>(m_dir.path() / "models", *m_defaults);
  auto s = services();
  {
    // The inner block ends this section's life before installNotesModel replaces the store it was
    // given.
    LocalNotesSection empty(s, sampleScan());
    EXPECT_FALSE(empty.hasModelBlock()) << "no model installed: the scan and the card only";
  }
  installNotesModel();
  // The earlier services still carry the pointer to the replaced store, so they are built again
  // before the next section uses them.
  s = services();
  LocalNotesSection section(s, sampleScan());
  section.resize(700, 900);
  section.show();
  settle();
  ASSERT_TRUE(section.hasModelBlock());
  EXPECT_TRUE(says(section.modelBlock(), QStringLiteral("Stored in ")));
  // A row is looked up by its title, and the result is null when the row is not there. The later
  // checks use that to tell a hidden row from one that is merely off.
  ASSERT_NE(section.toggle(QStringLiteral("Write notes when a meeting ends")), nullptr);
  ASSERT_NE(section.toggle(QStringLiteral("Only when plugged in")), nullptr);

  // Writing notes here off hides the automatic rows and asks the runner nothing.
  QTest::mouseClick(section.toggle(QStringLiteral("Write notes on this computer"))->toggle(), Qt::LeftButton);
  settle();
  EXPECT_FALSE(m_defaults->get(settings::kNotesOnThisComputer));
  // The automatic rows are gone, yet the next check finds their setting still on, so switching
  // notes here on again brings back what was chosen before.
  EXPECT_EQ(section.toggle(QStringLiteral("Write notes when a meeting ends")), nullptr);
  EXPECT_TRUE(m_defaults->get(settings::kAutoNotesEnabled)) << "the hidden row keeps its value";
  EXPECT_TRUE(m_events.empty());

  // The row is looked up again instead of being kept from before, since the block may have been
  // built anew after the first click.
  QTest::mouseClick(section.toggle(QStringLiteral("Write notes on this computer"))->toggle(), Qt::LeftButton);
  settle();
  QTest::mouseClick(section.toggle(QStringLiteral("Write notes when a meeting ends"))->toggle(), Qt::LeftButton);
  settle();
  EXPECT_FALSE(m_defaults->get(settings::kAutoNotesEnabled));
  // Exactly one entry after three clicks: the two clicks on the first switch asked for no review,
  // and the automatic switch asked for one.
  EXPECT_EQ(m_events, (std::vector<std::string>{"review"}));
  EXPECT_EQ(section.toggle(QStringLiteral("Only when plugged in")), nullptr);

  m_events.clear();
  auto* remove = section.findChild<QAbstractButton*>(QStringLiteral("remove-notes-model"));
  ASSERT_NE(remove, nullptr);
  QTest::mouseClick(remove, Qt::LeftButton);
  const std::string name = engines::LocalModel::catalogue().front().name;
  // Two events in this order: the question, then the request to stop, with the file still in place
  // when that request came. They are checked without handling events, so both must happen within
  // the click.
  EXPECT_EQ(m_events,
            (std::vector<std::string>{"asked: Remove " + name + " from this computer?", "stop, file there: yes"}));
  EXPECT_TRUE(std::filesystem::exists(modelFile())) << "the file waits for the work to stop";
  ASSERT_TRUE(m_pendingStop);
  // Reports that the work has stopped. Only now may the removal go on: the file goes, the chosen
  // id goes, and the block disappears with them.
  m_pendingStop();
  settle();
  EXPECT_FALSE(std::filesystem::exists(modelFile()));
  EXPECT_FALSE(m_defaults->contains(settings::kLocalNotesModelID));
  EXPECT_FALSE(section.hasModelBlock());
}

// Where the model lies and what removing it frees are told with the catalogue's size, one decimal
// in GB, also when the file in place is a smaller stand-in.
TEST_F(AiSettingsViewsTest, TheInstalledNotesModelIsShownWithTheCataloguesSize) {
  installNotesModel();
  // Three million bytes would be told as 3 MB if the size were read from the file, which is the
  // text the test rules out further down.
  std::filesystem::resize_file(modelFile(), 3'000'000);
  const auto& model = engines::LocalModel::catalogue().front();
  char catalogue[32];
  // Formats the catalogue's size to one decimal, so the expected text follows the catalogue when
  // the first model changes.
  std::snprintf(catalogue, sizeof catalogue, "%.1f GB", model.build.sizeGB);
  const QString catalogueSize = QString::fromLatin1(catalogue);
  std::vector<std::string> asked;
  auto s = services();
  // Keeps the text of the question and answers no, so the click below ends at the question and
  // removes nothing. It is set before the section is built from these services.
  s.confirmRemove = [&](const std::string&, const std::string& text) {
    asked.push_back(text);
    return false;
  };
  LocalNotesSection section(s, sampleScan());
  section.resize(700, 900);
  section.show();
  settle();
  ASSERT_TRUE(section.hasModelBlock());
  EXPECT_TRUE(says(section.modelBlock(), QStringLiteral(" \u00B7 ") + catalogueSize));
  EXPECT_TRUE(says(section.modelBlock(), QStringLiteral("Frees ") + catalogueSize + QStringLiteral(".")));
  EXPECT_FALSE(says(section.modelBlock(), QStringLiteral("3 MB")));
  QTest::mouseClick(section.findChild<QAbstractButton*>(QStringLiteral("remove-notes-model")), Qt::LeftButton);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].rfind("Frees " + catalogueSize.toStdString() + ".", 0), 0u) << asked[0];
}

// "Only when plugged in" qualifies the switch above it: a checkbox, where the others are switches.
// A screen reader meets all three as check boxes named by their rows.
TEST_F(AiSettingsViewsTest, OnlyWhenPluggedInIsACheckboxUnderTheSwitches) {
  installNotesModel();
  auto s = services();
  LocalNotesSection section(s, sampleScan());
  section.resize(700, 900);
  section.show();
  settle();
  ASSERT_TRUE(section.hasModelBlock());
  const struct {
    const char* title;
    bool checkbox;
  } rows[] = {
      {"Write notes on this computer", false},
      {"Write notes when a meeting ends", false},
      {"Only when plugged in", true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.title);
    SettingToggleRow* row = section.toggle(QString::fromLatin1(r.title));
    ASSERT_NE(row, nullptr);
    // The cast gives null for a toggle that is not a QCheckBox, which is how the test tells a
    // switch from a checkbox. The role checked below is the same for both, so the difference is
    // one for the eye alone.
    EXPECT_EQ(qobject_cast<QCheckBox*>(row->toggle()) != nullptr, r.checkbox);
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(row->toggle());
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->role(), QAccessible::CheckBox) << "a screen reader meets both as a box to tick";
    EXPECT_EQ(face->text(QAccessible::Name), QString::fromLatin1(r.title));
  }
  SettingToggleRow* plugged = section.toggle(QStringLiteral("Only when plugged in"));
  // Compares with the value found before the click, so the test holds whichever way the setting
  // starts.
  const bool before = m_defaults->get(settings::kAutoNotesOnlyPluggedIn);
  QTest::mouseClick(plugged->toggle(), Qt::LeftButton);
  settle();
  EXPECT_NE(m_defaults->get(settings::kAutoNotesOnlyPluggedIn), before);
  // Changing the condition asks for one review of the automatic notes, just as the switch above it
  // does.
  EXPECT_EQ(m_events, (std::vector<std::string>{"review"}));
}

TEST_F(AiSettingsViewsTest, ModelsPaneAsksForALanguageChangeOnlyWhenItChanges) {
  std::vector<std::string> changes;
  ModelsPaneServices s;
  s.defaults = m_defaults.get();
  s.actions.onLanguageChanged = [&changes](const std::string& code) { changes.push_back(code); };
  ModelsPane pane(s);
  EXPECT_TRUE(pane.recommendation().startsWith(QStringLiteral("For Swedish, use Revovuvavo")));
  // The card says which model is in use and what it is; the meters are the list's.
  ASSERT_EQ(pane.currentModelTexts().size(), 2);
  EXPECT_EQ(pane.currentModelTexts()[0], QStringLiteral("Using Revovuvavo: instant Swedish"));
  for (const QString& text : pane.currentModelTexts()) EXPECT_FALSE(text.contains(QChar(0x25CF))) << text.toStdString();
  ASSERT_EQ(pane.languagePicker()->entries().size(), 13);

  // Swedish is already the language in these fresh settings, so choosing it again must not reach
  // the callback.
  pane.languagePicker()->choose("sv");
  EXPECT_TRUE(changes.empty()) << "the language already set";
  pane.languagePicker()->choose("no");
  // One entry for two choices. The callback gets the code, and the new language is also stored in
  // the settings.
  EXPECT_EQ(changes, (std::vector<std::string>{"no"}));
  EXPECT_EQ(m_defaults->get(settings::kWhisperLanguage), "no");
  settle();
  EXPECT_TRUE(pane.recommendation().startsWith(QStringLiteral("For Norwegian, use NB small")));

  // Written straight into the settings, past the page's own controls. The card has to follow, and
  // an id outside the catalogue leaves its texts empty.
  m_defaults->put(settings::kWhisperModel, std::string("whisper-x"));
  settle();
  EXPECT_TRUE(pane.currentModelTexts().isEmpty()) << "a model outside the catalogue has no card";
}

TEST_F(AiSettingsViewsTest, PagesMovedTipHidesForGoodAndShowSubtitlesOpensThePage) {
  NavigationState nav(SidebarItem::Home);
  int dismissed = 0;
  {
    SettingsMovedCard card(&nav, [&dismissed] { ++dismissed; });
    card.show();
    QTest::mouseClick(card.close(), Qt::LeftButton);
    EXPECT_EQ(dismissed, 1);
    EXPECT_EQ(nav.selected(), SidebarItem::Home) << "closing only hides the tip";
    EXPECT_FALSE(card.isVisible());
  }
  // A second card, because the first is hidden and gone. The counter is not reset, so it has to go
  // from 1 to 2.
  SettingsMovedCard card(&nav, [&dismissed] { ++dismissed; });
  card.show();
  // The button does two things: it opens Subtitles and it dismisses the tip, so the tip does not
  // wait for a separate close.
  QTest::mouseClick(card.showSubtitles(), Qt::LeftButton);
  EXPECT_EQ(dismissed, 2);
  EXPECT_EQ(nav.selected(), SidebarItem::Subtitles);
}

TEST_F(AiSettingsViewsTest, CalendarNamingTurnsBackOffWhereNoCalendarCanBeRead) {
  bool readable = false;
  std::vector<std::string> alerts;
  SettingsServices s;
  s.defaults = m_defaults.get();
  // The callback reads the flag by reference, so flipping it changes the answer at the next click
  // without building the page again.
  s.calendarAvailable = [&readable] { return readable; };
  s.showNoCalendarAccess = [&alerts](const std::string& next) { alerts.push_back(next); };
  RecordingPane pane(s, true, RecordingPart::Recording);
  pane.resize(860, 1500);
  pane.show();
  settle();
  SettingToggleRow* row = pane.toggle(QStringLiteral("Name meetings from your calendar"));
  ASSERT_NE(row, nullptr);
  // The click turns the row on, but no calendar can be read, so the page takes it back. Setting
  // and switch must both end up off, or the row would show something other than what is stored,
  // and one alert names the next step.
  QTest::mouseClick(row->toggle(), Qt::LeftButton);
  settle();
  EXPECT_FALSE(m_defaults->get(settings::kMeetingNameFromCalendar));
  EXPECT_FALSE(row->isOn());
  EXPECT_EQ(alerts, (std::vector<std::string>{"turn this on again"}));

  readable = true;
  QTest::mouseClick(row->toggle(), Qt::LeftButton);
  settle();
  EXPECT_TRUE(m_defaults->get(settings::kMeetingNameFromCalendar));
  EXPECT_TRUE(row->isOn());
  // Turning it off asks nothing.
  readable = false;
  // The calendar is unreadable again, yet turning the row off needs no access. The number of
  // alerts stays at 1, from the first click.
  QTest::mouseClick(row->toggle(), Qt::LeftButton);
  settle();
  EXPECT_FALSE(m_defaults->get(settings::kMeetingNameFromCalendar));
  EXPECT_EQ(alerts.size(), 1u);
}

// Runs through two appearances and two languages, four rounds in all. Each one draws the models
// page, the three AI tabs and the tip. The models page and the tabs are also checked for texts
// that do not fit.
TEST_F(AiSettingsViewsTest, PicturesOfTheModelAiPagesAndTip) {
  installNotesModel();
  m_defaults->put(settings::kAutoModeInstall, std::string("new"));
  SpeechModelsInputs inputs;
  inputs.chosen = "revovuvavo";
  // Gives the list rows in different states: two models installed, and below a third that failed
  // for lack of disk space.
  inputs.isInstalled = [](std::string_view id) { return id == "revovuvavo" || id == "kb-medium"; };
  inputs.failures["kb-large"] = "Not enough disk space";
  inputs.language = "sv";
  inputs.meters = [](const engines::WhisperModel& m) { return modelMeterLine(m, "sv"); };
  for (Appearance appearance : {Appearance::Light, Appearance::Dark}) {
    Theme::shared().setAppearance(appearance);
    for (const char* language : {"en", "sv"}) {
      // The language is set before the pages are built, so their texts are made in it. The Swedish
      // pictures get a suffix and do not overwrite the English ones.
      interface_text::use(language, DORVU_CATALOGUE_FOLDER);
      const QString suffix = std::string_view(language) == "sv" ? QStringLiteral("-sv") : QString();
      ModelsPaneServices ms;
      ms.defaults = m_defaults.get();
      ms.modelList = [&inputs]() -> QWidget* {
        SpeechModelsPage::Services s;
        s.inputs = [&inputs] { return inputs; };
        s.standalone = false;
        return new SpeechModelsPage(std::move(s));
      };
      ModelsPane models(ms);
      models.resize(860, 1300);
      models.show();
      settle();
      EXPECT_EQ(test::cutTexts(&models), std::vector<std::string>{}) << language;
      test::saveViewPicture(&models, QStringLiteral("settings-models") + suffix, Theme::shared().color(Swatch::canvas));
      for (AiTab tab : allAiTabs()) {
        // Local Mode is on for the Cleanup picture only, so its notice is drawn there and the
        // other two tabs are drawn without one.
        m_defaults->put(settings::kLocalModeEnabled, tab == AiTab::Cleanup);
        // A page uses up the request when it opens, so it has to be made again for each tab.
        AiCleanupPane::requestedTab() = tab;
        AiCleanupPane ai(services());
        ai.resize(860, tab == AiTab::Notes ? 1300 : 800);
        ai.show();
        settle();
        const char* name = tab == AiTab::Cleanup ? "cleanup" : tab == AiTab::Notes ? "notes" : "cloudai";
        EXPECT_EQ(test::cutTexts(&ai), std::vector<std::string>{}) << language << " " << name;
        test::saveViewPicture(&ai, QStringLiteral("settings-ai-") + QString::fromUtf8(name) + suffix,
                              Theme::shared().color(Swatch::canvas));
      }
      NavigationState nav(SidebarItem::Home);
      SettingsMovedCard tip(&nav, [] {});
      tip.resize(700, 40);
      tip.show();
      settle();
      test::saveViewPicture(&tip, QStringLiteral("home-pages-moved-tip") + suffix,
                            Theme::shared().color(Swatch::canvas));
    }
    // Language and appearance belong to the whole process. English comes back after each
    // appearance and Light at the end, so that tests running later in the same process do not
    // start with Swedish texts or dark colours.
    interface_text::use("en", {});
  }
  Theme::shared().setAppearance(Appearance::Light);
}

}  // namespace
}  // namespace dorvu::ui
