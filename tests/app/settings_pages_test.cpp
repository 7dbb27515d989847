// The settings pages as the program registers them, over the delegate and a login item whose
// desktop may refuse a change: "Automatic Updates" reads and stores the updater's switch, which
// the updater follows at once; a refused Launch at Login says so on the pill; "Export Notes…" is
// there for the notes the store holds; the Updates page follows every check. And Home's "Paste
// Last Again", clicked in our own window.
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QTest>
#include <chrono>
#include <thread>
#include <gtest/gtest.h>

#include "../ui/qt_test_main.h"
#include "app/app_dictation.h"
#include "app/home_services.h"
#include "app/meeting_services.h"
#include "meeting/voice_profiles.h"
#include "platform/interface_text.h"
#include "app/page_context.h"
#include "app/setting_keys.h"
#include "app/updates.h"
#include "shell_fixture.h"
#include "storage/notes_store.h"
#include "storage/setting_keys.h"
#include "storage/voice_action_store.h"
#include "ui/interface.h"
#include "ui/main/login_item.h"
#include "ui/main/navigation.h"
#include "ui/main/page_registry.h"
#include "engines/engine_registry.h"
#include "platform/interface_text.h"
#include "platform/pulse/fake_pulse_client.h"
#include "ui/readaloud/read_aloud_page.h"
#include "ui/settings/ai_cleanup_pane.h"
#include "ui/settings/settings_kit.h"
#include "ui/settings/settings_panes.h"
#include "ui/settings/updates_pane.h"

namespace dorvu::app {
namespace {

void ensureQt() {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static int argc = 1;
  static char name[] = "settings_pages_tests";
  static char* argv[] = {name, nullptr};
  // Made once and never destroyed: at exit Qt's thread data is gone before static destructors.
  static QApplication* app = new QApplication(argc, argv);
  (void)app;
}

void settle() {
  for (int i = 0; i < 4; ++i) QApplication::processEvents();
}

// The work of the login item at once, on the test's thread.
struct InlineWork final : Executor {
  void post(std::function<void()> work) override { work(); }
  bool isCurrent() const override { return true; }
};

// A desktop that keeps its autostart entry as it is when `refuse` is set.
struct Autostart final : ui::LoginItemService {
  ui::LoginItemState status() override { return state; }
  std::optional<std::string> registerItem() override {
    if (refuse) return std::string("the autostart folder is read-only");
    state = ui::LoginItemState::On;
    return std::nullopt;
  }
  std::optional<std::string> unregisterItem() override {
    if (refuse) return std::string("the autostart folder is read-only");
    state = ui::LoginItemState::Off;
    return std::nullopt;
  }
  ui::LoginItemState state = ui::LoginItemState::Off;
  bool refuse = false;
};

struct Pages {
  test::ShellFixture f;
  InlineWork work;
  Autostart autostart;
  ui::LoginItem loginItem{autostart, work, work, std::chrono::milliseconds(0)};
  UpdateAvailability updates{f.defaults, false};
  ui::PageRegistry pages;
  std::optional<PageContext> context;
  ui::NavigationState nav{ui::SidebarItem::General};

  // `interfaceLanguage` is the user's choice ("sv"), read when the program starts.
  // `before` sets what an earlier run left in the settings.
  explicit Pages(const std::string& interfaceLanguage = "", const std::function<void(UserDefaults&)>& before = {}) {
    ensureQt();
    if (!interfaceLanguage.empty()) f.defaults.set("interfaceLanguage", interfaceLanguage);
    if (before) before(f.defaults);
    f.make().applicationDidFinishLaunching();
    f.settle();
    context.emplace(PageContext{f.main, f.defaults, f.logger, updates, [this] { return f.delegate.get(); },
                                [] { return nullptr; }, [] { return nullptr; }, [] { return nullptr; },
                                [] { return nullptr; }});
    registerSettingsPages(pages, *context, &loginItem);
  }
  ~Pages() {
    context->end();
    f.settle();
  }
  // The page of a settings item as the main window makes it, on screen.
  template <typename Pane>
  std::pair<std::unique_ptr<QWidget>, Pane*> open(ui::SidebarItem item) {
    std::unique_ptr<QWidget> page(pages.make(item, nav));
    if (!page) return {nullptr, nullptr};
    page->resize(900, 1400);
    page->show();
    settle();
    // The settings item's page is its pane.
    Pane* pane = dynamic_cast<Pane*>(page.get());
    return {std::move(page), pane};
  }
};

TEST(SettingsPagesTest, AutomaticUpdatesReadsAndStoresTheUpdatersSwitch) {
  Pages p;
  {
    auto [page, general] = p.open<ui::GeneralPane>(ui::SidebarItem::General);
    ASSERT_NE(general, nullptr);
    EXPECT_TRUE(general->autoUpdates()->isOn()) << "on until the user turns it off";
    QTest::mouseClick(general->autoUpdates()->toggle(), Qt::LeftButton);
    EXPECT_FALSE(p.f.defaults.boolValue("automaticUpdateChecks", true)) << "stored at once";
  }
  // An updater over the same settings follows a flip made while it runs.
  test::ManualScheduler main;
  InlineWork work;
  int checks = 0;
  p.f.defaults.set("updatePublicKey", "key");
  p.f.defaults.set("updateFeedURL", "https://updates.invalid/feed.json");
  Updater updater(Updater::Services{
      main, work, p.f.defaults, p.updates, {}, "1.0.0", [&](const std::string&, const std::string&) -> Updater::Answer {
        ++checks;
        return std::optional<UpdateItem>();
      }});
  updater.start();
  auto [page, general] = p.open<ui::GeneralPane>(ui::SidebarItem::General);
  ASSERT_NE(general, nullptr);
  EXPECT_FALSE(general->autoUpdates()->isOn()) << "the page shows what was stored";
  QTest::mouseClick(general->autoUpdates()->toggle(), Qt::LeftButton);
  main.advance(0);
  EXPECT_TRUE(p.f.defaults.boolValue("automaticUpdateChecks", false));
  EXPECT_EQ(checks, 1) << "turned on with no check made yet: one runs at once";
}

TEST(SettingsPagesTest, ARefusedLaunchAtLoginChangeIsToldOnThePill) {
  Pages p;
  ASSERT_TRUE(p.f.ui.hasPill());
  auto [page, general] = p.open<ui::GeneralPane>(ui::SidebarItem::General);
  ASSERT_NE(general, nullptr);
  p.autostart.refuse = true;
  QTest::mouseClick(general->launchAtLogin()->toggle(), Qt::LeftButton);
  settle();
  EXPECT_FALSE(general->launchAtLogin()->isOn()) << "the switch shows the real state";
  ASSERT_FALSE(p.f.ui.toasts.empty());
  EXPECT_EQ(p.f.ui.toasts.back().title, "Launch at Login didn't change. Try again in a moment.");
  EXPECT_NE(p.f.trace.find("log Launch at Login could not be changed: the autostart folder is read-only"), -1);

  // A change the desktop takes says nothing.
  p.autostart.refuse = false;
  const size_t toasts = p.f.ui.toasts.size();
  QTest::mouseClick(general->launchAtLogin()->toggle(), Qt::LeftButton);
  settle();
  EXPECT_TRUE(general->launchAtLogin()->isOn());
  EXPECT_EQ(p.f.ui.toasts.size(), toasts);
}

// What the restart question said, answered with the button of `answer` as soon as it shows.
struct RestartQuestion {
  QString text, informative;
  QStringList buttons;
};
std::optional<RestartQuestion> answerTheRestartQuestion(const QString& answer) {
  std::optional<RestartQuestion> asked;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || asked) return;
    asked = RestartQuestion{box->text(), box->informativeText(), {}};
    QAbstractButton* chosen = nullptr;
    for (QAbstractButton* b : box->buttons()) {
      asked->buttons << b->text();
      if (b->text() == answer) chosen = b;
    }
    if (chosen) chosen->click();
    else box->reject();
  });
  watch.start(10);
  (void)QTest::qWaitFor([&] { return asked.has_value(); }, 3000);
  settle();
  return asked;
}

// A language choice that shows another language asks whether to restart now, in the language the
// program shows until then; one that shows the same language is stored and asks nothing.
TEST(SettingsPagesTest, ALanguageChoiceAsksToRestartInTheLanguageShown) {
  const char* saved = std::getenv("LANGUAGE");
  const std::string before = saved ? saved : "";
  ::setenv("LANGUAGE", "en_GB", 1);
  struct Case {
    const char* what;
    const char* stored;  // the choice the program started with
    int segment;         // System, Svenska, English
    const char* chosen;
    std::optional<RestartQuestion> question;
    const char* later;  // the button that leaves the restart to the next start
  };
  const std::vector<Case> cases = {
      {"English shown, Svenska chosen", "", 1, "sv",
       RestartQuestion{"Restart Dorvu to switch language?",
                       "Dorvu opens again right away, in the language you chose.",
                       {"Restart Now", "Later"}},
       "Later"},
      {"Svenska shown, English chosen", "sv", 2, "en",
       RestartQuestion{QString::fromUtf8("Starta om Dorvu för att byta språk?"),
                       QString::fromUtf8("Dorvu öppnas igen direkt, på det språk du valde."),
                       {QStringLiteral("Starta om nu"), QStringLiteral("Senare")}},
       "Senare"},
      {"Svenska shown, the English desktop followed", "sv", 0, "", RestartQuestion{}, "Senare"},
      {"English shown and chosen", "", 2, "en", std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pages p(c.stored);
    if (std::string(c.stored) == "sv") interface_text::use("sv", DORVU_CATALOGUE_FOLDER);
    {
      auto [page, general] = p.open<ui::GeneralPane>(ui::SidebarItem::General);
      ASSERT_NE(general, nullptr);
      general->language()->pressPaintedItem(c.segment);
      const auto asked = answerTheRestartQuestion(c.later ? QString::fromUtf8(c.later) : QString());
      EXPECT_EQ(p.f.defaults.get(settings::kInterfaceLanguage), c.chosen) << "stored whatever the answer";
      ASSERT_EQ(asked.has_value(), c.question.has_value());
      if (asked && !c.question->text.isEmpty()) {
        EXPECT_EQ(asked->text, c.question->text);
        EXPECT_EQ(asked->informative, c.question->informative);
        EXPECT_EQ(asked->buttons, c.question->buttons);
      }
      EXPECT_FALSE(p.f.delegate->relaunchRequested) << "a later restart relaunches nothing now";
    }
    interface_text::use("en", {});
  }
  saved ? ::setenv("LANGUAGE", before.c_str(), 1) : ::unsetenv("LANGUAGE");
}

TEST(SettingsPagesTest, ExportNotesIsThereForTheNotesTheStoreHolds) {
  Pages p;
  DorvuNote note;
  note.id = Uuid::random();
  note.text = "Call the printer";
  note.createdAt = std::chrono::system_clock::now();
  {
    auto [page, privacy] = p.open<ui::PrivacyPane>(ui::SidebarItem::Privacy);
    ASSERT_NE(privacy, nullptr);
    ASSERT_NE(privacy->exportNotes(), nullptr);
    EXPECT_EQ(privacy->exportNotes()->text(), QStringLiteral("Export Notes…"));
    EXPECT_FALSE(privacy->exportNotes()->isEnabled()) << "no notes yet";
    // The page stays made while notes come and go behind it: the button follows the store.
    p.f.delegate->notes()->add(note);
    p.f.settle();
    settle();
    EXPECT_TRUE(privacy->exportNotes()->isEnabled()) << "a note taken while the page is open";
    p.f.delegate->notes()->remove({note.id});
    p.f.settle();
    settle();
    EXPECT_FALSE(privacy->exportNotes()->isEnabled()) << "the last note removed";
  }
  p.f.delegate->notes()->add(note);
  p.f.settle();
  auto [page, privacy] = p.open<ui::PrivacyPane>(ui::SidebarItem::Privacy);
  ASSERT_NE(privacy, nullptr);
  EXPECT_TRUE(privacy->exportNotes()->isEnabled());
}

// Waits, taking the interface's events, until `done` holds (the sound server is asked off the
// interface thread and answers later).
bool settleUntil(const std::function<bool()>& done) { return QTest::qWaitFor(done, 5000); }

// The Recording page's microphone list follows the sound server: a microphone plugged in while
// the page is open is offered, one pulled out is gone, without leaving the page.
TEST(SettingsPagesTest, TheMicrophoneListFollowsAMicrophonePluggedInOrOut) {
  Pages p;
  auto sound = std::make_shared<pulse::FakePulseClient>();
  sound->addSource("alsa_input.pci-builtin");
  pulse::setSharedPulseClient(sound);
  {
    auto [page, recording] = p.open<ui::RecordingPane>(ui::SidebarItem::Recording);
    ASSERT_NE(recording, nullptr);
    ASSERT_NE(recording->microphoneMenu(), nullptr);
    const auto entries = [&recording] { return recording->microphoneMenu()->entries(); };
    const auto lists = [&entries](const QStringList& wanted) {
      return [&entries, wanted] { return entries() == wanted; };
    };
    EXPECT_TRUE(settleUntil(lists({"System Default", "alsa_input.pci-builtin"}))) << entries().join("|").toStdString();
    sound->addSource("alsa_input.usb-headset");
    EXPECT_TRUE(settleUntil(lists({"System Default", "alsa_input.pci-builtin", "alsa_input.usb-headset"})))
        << entries().join("|").toStdString();
    sound->removeSource("alsa_input.pci-builtin");
    EXPECT_TRUE(settleUntil(lists({"System Default", "alsa_input.usb-headset"}))) << entries().join("|").toStdString();
  }
  sound->addSource("alsa_input.after");  // no page listens any more
  pulse::setSharedPulseClient(nullptr);
}

// A sound server that stops answering holds neither the Recording nor the Permissions page: no
// question is asked on the interface thread, and each page says that the audio system isn't
// answering. Answering again, it is listed again.
TEST(SettingsPagesTest, ASoundServerThatStopsAnsweringHoldsNoSettingsPageAndIsNamed) {
  Pages p;
  auto sound = std::make_shared<pulse::FakePulseClient>();
  sound->addSource("alsa_input.pci-builtin");
  pulse::setSharedPulseClient(sound);
  sound->stopAnswering(std::chrono::milliseconds(200));
  {
    auto [page, recording] = p.open<ui::RecordingPane>(ui::SidebarItem::Recording);
    ASSERT_NE(recording, nullptr);
    ASSERT_NE(recording->microphonesNote(), nullptr);
    EXPECT_TRUE(settleUntil([&] { return recording->microphonesNote()->isVisible(); }));
    EXPECT_EQ(recording->microphonesNote()->text().toStdString(), ui::kMicrophonesNotAnswering);
    EXPECT_EQ(recording->microphoneMenu()->entries(), QStringList{"System Default"});
  }
  {
    auto [page, permissions] = p.open<ui::PrivacyPane>(ui::SidebarItem::Permissions);
    ASSERT_NE(permissions, nullptr);
    // The desktop is asked on a thread of its own; the rows come with its answer.
    EXPECT_TRUE(settleUntil([&] { return !permissions->permissionRows().empty(); }));
    const auto rows = permissions->permissionRows();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0], std::pair(QStringLiteral("Microphone"), ui::PermissionState::Missing));
    QStringList remedies;
    for (auto* l : permissions->findChildren<QLabel*>(QStringLiteral("permissionRemedy"))) remedies << l->text();
    EXPECT_TRUE(remedies.join("|").contains(QStringLiteral("The audio system isn't answering")))
        << remedies.join("|").toStdString();
  }
  EXPECT_FALSE(sound->askedWhileStopped().empty());
  EXPECT_EQ(sound->askedWhileStopped().count(std::this_thread::get_id()), 0u) << "asked on the interface thread";

  sound->resumeAnswering();
  {
    auto [page, recording] = p.open<ui::RecordingPane>(ui::SidebarItem::Recording);
    ASSERT_NE(recording, nullptr);
    EXPECT_TRUE(settleUntil([&] { return recording->microphoneMenu()->entries().size() == 2; }));
    EXPECT_FALSE(recording->microphonesNote()->isVisible());
  }
  pulse::setSharedPulseClient(nullptr);
}

// The release notes are the changelogs shipped beside the program: a Swedish session reads the
// Swedish one, any other the English one; both list their releases.
TEST(SettingsPagesTest, TheUpdatesPageListsTheShippedReleaseNotesInASwedishSessionToo) {
  ::setenv("DORVU_RESOURCES", DORVU_SHARE, 1);
  for (const auto& [language, heading] : {std::pair{"sv", "Nytt"}, {"en", "New"}}) {
    SCOPED_TRACE(language);
    Pages p(language);
    auto [page, pane] = p.open<ui::UpdatesPane>(ui::SidebarItem::Updates);
    ASSERT_NE(pane, nullptr);
    EXPECT_GE(pane->cardCount(), 1u);
    QStringList texts;
    for (const QLabel* label : pane->findChildren<QLabel*>())
      if (label->isVisibleTo(pane)) texts << label->text();
    EXPECT_FALSE(texts.contains(QStringLiteral("No release notes available."))) << texts.join("|").toStdString();
    EXPECT_TRUE(texts.contains(QString::fromUtf8(heading))) << texts.join("|").toStdString();
  }
  ::unsetenv("DORVU_RESOURCES");
}

// The crash-reporting switch stores its value at once, says what it means (a reporter starts
// only at launch) and logs the change.
TEST(SettingsPagesTest, TheCrashReportingSwitchSaysWhatItDidAndLogsIt) {
  Pages p;
  auto [page, privacy] = p.open<ui::PrivacyPane>(ui::SidebarItem::Privacy);
  ASSERT_NE(privacy, nullptr);
  ASSERT_NE(privacy->crashReporting(), nullptr);
  EXPECT_FALSE(privacy->crashReporting()->isOn()) << "opt-in";
  QTest::mouseClick(privacy->crashReporting()->toggle(), Qt::LeftButton);
  settle();
  EXPECT_TRUE(p.f.defaults.boolValue("crashReportingEnabled", false));
  ASSERT_FALSE(p.f.ui.toasts.empty());
  EXPECT_EQ(p.f.ui.toasts.back().title, "Crash reporting on (restart to activate)");
  EXPECT_EQ(p.f.ui.toasts.back().seconds, 2);
  EXPECT_NE(p.f.trace.find("log Crash reporting enabled"), -1);
  QTest::mouseClick(privacy->crashReporting()->toggle(), Qt::LeftButton);
  settle();
  EXPECT_FALSE(p.f.defaults.boolValue("crashReportingEnabled", true));
  EXPECT_EQ(p.f.ui.toasts.back().title, "Crash reporting off");
  EXPECT_NE(p.f.trace.find("log Crash reporting disabled"), -1);
}

// The update texts say what happens to an update: the signed feed is checked and its download
// offered; nothing is installed, which stays with the way Dorvu was installed.
TEST(SettingsPagesTest, TheUpdateTextsOfferTheDownloadAndPromiseNoInstall) {
  Pages p;
  const auto texts = [](QWidget* pane) {
    QStringList out;
    for (const QLabel* label : pane->findChildren<QLabel*>())
      if (label->isVisibleTo(pane)) out << label->text();
    return out;
  };
  auto [updatesPage, updates] = p.open<ui::UpdatesPane>(ui::SidebarItem::Updates);
  ASSERT_NE(updates, nullptr);
  EXPECT_TRUE(texts(updates).contains(
      "Recent releases, newest first. Updates come from a signed feed: Dorvu checks it against its "
      "publisher's key and offers the download it names, which you install as you installed Dorvu."))
      << texts(updates).join("|").toStdString();
  auto [generalPage, general] = p.open<ui::GeneralPane>(ui::SidebarItem::General);
  ASSERT_NE(general, nullptr);
  EXPECT_TRUE(texts(general).contains("Dorvu looks for a new version once a day and offers its download."))
      << texts(general).join("|").toStdString();
  for (QWidget* pane : {static_cast<QWidget*>(updates), static_cast<QWidget*>(general)})
    for (const QString& text : texts(pane)) EXPECT_FALSE(text.contains("install it")) << text.toStdString();
}

TEST(SettingsPagesTest, TheUpdatesPageFollowsEveryChecksAnswer) {
  Pages p;
  auto [page, pane] = p.open<ui::UpdatesPane>(ui::SidebarItem::Updates);
  ASSERT_NE(pane, nullptr);
  EXPECT_EQ(pane->versionLine().left(9), QStringLiteral("You're on"));
  p.updates.noteCheck("9.9.0", "Calmer dictation.");
  EXPECT_EQ(pane->versionLine(), QStringLiteral("9.9.0 available"));
  EXPECT_EQ(pane->buttonTitle(), QStringLiteral("Update…"));
  p.updates.noteNoUpdate();
  EXPECT_EQ(pane->versionLine().left(9), QStringLiteral("You're on"));
  page.reset();
  p.updates.noteCheck("9.9.1", std::nullopt);  // no page to tell any more
}

// The first Cloud AI choice of a new installation on the AI page widens auto mode, and the
// dictation says so at once.
TEST(SettingsPagesTest, TheFirstCloudChoiceOnTheAiPageAnnouncesTheWiderAutoMode) {
  Pages p;
  ::setenv("DORVU_ROOT", p.f.dir.path().c_str(), 1);
  p.f.defaults.set("autoModeInstall", "new");
  p.f.defaults.set("autoModeEnabled", true);
  std::vector<std::string> notices;
  AppDictation::Deps deps{p.f.main,
                          p.f.defaults,
                          nullptr,
                          [] { return nullptr; },
                          [] { return nullptr; },
                          [&p] { return p.f.delegate->modes(); }};
  deps.engines = std::make_shared<engines::TranscriptionEngineRegistry>();
  deps.notify = [&notices](const std::string& title, const std::string&, std::function<void(bool)> shown) {
    notices.push_back(title);
    if (shown) shown(true);
  };
  {
    AppDictation dictation(std::move(deps));
    p.context->dictation = [&dictation] { return &dictation; };
    ui::PageRegistry pages;
    registerSettingsPages(pages, *p.context, &p.loginItem);
    std::unique_ptr<QWidget> page(pages.make(ui::SidebarItem::AiCleanup, p.nav));
    auto* ai = dynamic_cast<ui::AiCleanupPane*>(page.get());
    ASSERT_NE(ai, nullptr);
    ai->engineRow()->choose("claude");
    EXPECT_EQ(notices.size(), 1u) << "announced as the choice is made";
    EXPECT_TRUE(p.f.defaults.boolValue("autoModeWidenedAnnounced", false));
    page.reset();
    p.context->dictation = [] { return nullptr; };
  }
  p.f.settle();
  ::unsetenv("DORVU_ROOT");
}

// The remembered voices on the Recording page are counted and dated in the interface's language:
// a Swedish interface reads its line, month and all, in Swedish.
TEST(SettingsPagesTest, TheRememberedVoicesAreDatedInTheInterfacesLocale) {
  for (const auto& [language, heard] : {std::pair{"sv", "1 m\u00F6te \u00B7 senast h\u00F6rd 14 mars 2026"},
                                        {"en", "1 meeting \u00B7 last heard 14 Mar 2026"}}) {
    SCOPED_TRACE(language);
    interface_text::use(language, DORVU_CATALOGUE_FOLDER);
    Pages p(language);
    // The speaker models would be fetched from the network; this test has none.
    p.f.defaults.set("meetingFindSpeakers", false);
    MeetingServices::Options o;
    o.registry = std::make_shared<engines::TranscriptionEngineRegistry>();
    o.dataFolder = p.f.dir / "data";
    o.voicesKey = [] { return std::optional(crypto::SymmetricKey{}); };
    o.isInstalled = [](const std::string&) { return true; };
    o.dictationBusy = [] { return false; };
    MeetingServices meetings(p.f.main, p.f.defaults, std::move(o));
    ASSERT_NE(p.f.delegate->transcripts(), nullptr);
    meetings.attach(*p.f.delegate->transcripts());
    p.f.settle();
    ASSERT_NE(meetings.voices(), nullptr);
    meeting::VoiceProfile anna;
    anna.id = Uuid::random().str();
    anna.name = "Anna";
    anna.embeddings = {std::vector<float>(8, 0.5f)};
    anna.lastHeard = Date::fromUnix(1773489600);  // 14 March 2026, noon UTC
    anna.created = anna.lastHeard;
    meetings.voices()->remember(anna);
    p.context->meetings = [&meetings] { return &meetings; };
    ui::PageRegistry pages;
    registerSettingsPages(pages, *p.context, &p.loginItem);
    {
      std::unique_ptr<QWidget> page(pages.make(ui::SidebarItem::Recording, p.nav));
      ASSERT_NE(page, nullptr);
      page->resize(900, 1400);
      page->show();
      settle();
      QStringList lines;
      for (const QLabel* label : page->findChildren<QLabel*>())
        if (label->text().contains(QStringLiteral("\u00B7"))) lines << label->text();
      EXPECT_EQ(lines, QStringList{QString::fromUtf8(heard)});
    }
    p.context->meetings = [] { return nullptr; };
    p.f.settle();
  }
  interface_text::use("en", {});
}

TEST(SettingsPagesTest, HomesPasteLastAgainAsksForTheWindowTheUserWasIn) {
  Pages p;
  std::vector<std::string> ran;
  ui::InterfaceServices services;
  services.defaults = &p.f.defaults;
  services.run = [&ran](std::string_view action) { ran.emplace_back(action); };
  ui::Interface kit(std::move(services));
  PageContext context{p.f.main,
                      p.f.defaults,
                      p.f.logger,
                      p.updates,
                      [&p] { return p.f.delegate.get(); },
                      [] { return nullptr; },
                      [] { return nullptr; },
                      [] { return nullptr; },
                      [&kit] { return &kit; }};
  ui::NavigationState nav{ui::SidebarItem::Home};
  const ui::HomeServices home = homeServices(context, nav);
  ASSERT_TRUE(home.pasteLastAgain);
  home.pasteLastAgain();
  // The menu's form of the paste: the focus goes back to the other window before the paste.
  EXPECT_EQ(ran, std::vector<std::string>{"pasteLastDictationFromMenu"});
  context.end();
}

// An update brings built-in voice commands to a user who finished the guide: they come switched
// off, and Home, as the program makes it, offers to turn them all on.
TEST(SettingsPagesTest, HomeOffersTheNewVoiceCommandsAfterAnUpdate) {
  Pages p("", [](UserDefaults& d) {
    d.set("onboardingComplete", true);
    // The cards before it in Home's order were dismissed at an earlier run.
    d.set("iPhoneHomeCardDismissed", true);
    d.set("pagesMoved192TipDismissed", true);
  });
  ASSERT_TRUE(p.f.defaults.get(settings::kVoiceCommandsIntroPending)) << "the launch seeded them for a known user";
  registerHomePage(p.pages, *p.context);
  ui::NavigationState nav{ui::SidebarItem::Home};
  std::unique_ptr<QWidget> home(p.pages.make(ui::SidebarItem::Home, nav));
  ASSERT_TRUE(home);
  home->resize(900, 1300);
  home->show();
  settle();
  auto* card = home->findChild<QWidget*>(QStringLiteral("voiceCommandsIntroCard"));
  ASSERT_TRUE(card);
  EXPECT_TRUE(card->isVisible());
  auto* allOn = card->findChild<QAbstractButton*>(QStringLiteral("voiceCommandsIntroTurnOnAll"));
  ASSERT_TRUE(allOn);
  EXPECT_EQ(allOn->text(), QStringLiteral("Turn On All"));
  allOn->click();
  settle();
  EXPECT_TRUE(p.f.delegate->voiceActions()->untouchedOffExamples().empty());
}

}  // namespace
}  // namespace dorvu::app
