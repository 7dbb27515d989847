// The Modes pages: their models as tables, every page and editor step drawn in both appearances
// (written to DORVU_VIEW_PNG_DIR when set), and the editor driven as a person would against a
// cloud function of ours on 127.0.0.1, through to the dictation that uses the new mode.
#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "ai/claude_cleanup.h"
#include "ai/cloud_consent.h"
#include "ai/mode_author.h"
#include "app/dictation_modes.h"
#include "eventually.h"
#include "modes/mode_editor_model.h"
#include "modes/mode_preview_cache.h"
#include "modes/mode_store.h"
#include "modes/modes_bridge.h"
#include "modes/modes_page_text.h"
#include "modes/setting_keys.h"
#include "platform/media/fake_media_player.h"
#include "platform/interface_text.h"
#include "platform/serial_queue.h"
#include "platform/setting_keys.h"
#include "platform/user_defaults.h"
#include "qt_test_main.h"
#include "storage/setting_keys.h"
#include "storage/store_fixture.h"
#include "ui/kit/theme.h"
#include "ui/main/navigation.h"
#include "ui/modes/built_in_mode_page.h"
#include "ui/modes/mode_editor_page.h"
#include "ui/modes/mode_editor_view.h"
#include "ui/modes/mode_widgets.h"
#include "ui/modes/modes_home_card.h"
#include "ui/modes/modes_intro_sheet.h"
#include "ui/modes/modes_list_model.h"
#include "ui/modes/modes_pane.h"
#include "ui/settings/settings_kit.h"
#include "cut_texts.h"
#include "view_pictures.h"

namespace dorvu::ui::modes {
namespace {

using ai::CleanupMode;
using ai::ModePreset;
using json = nlohmann::json;
using Strings = std::vector<std::string>;

const std::string kSlack = "com.tinyspeck.slackmacgap";
const std::string kMail = "com.apple.mail";

// The main thread as an executor, for the store's answers and the cloud's.
class QtMain final : public Executor {
 public:
  void post(std::function<void()> work) override {
    QMetaObject::invokeMethod(qApp, std::move(work), Qt::QueuedConnection);
  }
  bool isCurrent() const override { return QThread::currentThread() == qApp->thread(); }
};

// The cloud function's "/author" path: a description becomes a mode named after its first
// word, a mode and a sample become the sample in capitals with an exclamation mark.
class FakeAuthorServer {
 public:
  FakeAuthorServer() {
    m_server.Post("/dorvu-cleanup/author", [this](const httplib::Request& req, httplib::Response& res) {
      const json body = json::parse(req.body, nullptr, false);
      {
        std::lock_guard lock(m_mutex);
        m_bodies.push_back(body);
      }
      json reply;
      if (body.contains("mode")) {
        reply["preview"] = shout(body.value("sample", ""));
      } else {
        reply["mode"] = {{"name", "Team replies"},
                         {"symbol", "bubble.left"},
                         {"instruction", "Write short, friendly replies. No greetings."},
                         {"examples", json::array({{{"said", "can you check it"}, {"written", "Can you check it?"}}})}};
        reply["authorPromptVersion"] = 3;
        if (body.contains("sample")) reply["preview"] = shout(body["sample"].get<std::string>());
      }
      res.set_content(reply.dump(), "application/json");
    });
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    while (!m_server.is_running()) std::this_thread::yield();
  }
  ~FakeAuthorServer() {
    m_server.stop();
    m_thread.join();
  }
  static std::string shout(std::string s) {
    for (auto& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s + "!";
  }
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/dorvu-cleanup"; }
  std::vector<json> bodies() const {
    std::lock_guard lock(m_mutex);
    return m_bodies;
  }

 private:
  httplib::Server m_server;
  int m_port = 0;
  std::thread m_thread;
  mutable std::mutex m_mutex;
  std::vector<json> m_bodies;
};

HistoryEntry entry(std::string id, std::string raw, int minutesAgo, std::optional<std::string> app = std::nullopt) {
  HistoryEntry e;
  e.id = std::move(id);
  e.rawText = std::move(raw);
  e.timestamp = std::chrono::system_clock::now() - std::chrono::minutes(minutesAgo);
  e.appBundleID = std::move(app);
  return e;
}

CustomMode stored(std::string name, std::vector<std::string> apps, ModeAccent accent, std::string symbol) {
  CustomMode m;
  m.id = Uuid::random();
  m.name = std::move(name);
  m.symbol = std::move(symbol);
  m.accent = accent;
  m.instruction = "Write it short and plain.";
  m.authoredInstruction = m.instruction;
  m.userDescription = "Short plain replies for the team, no greetings.";
  m.examples = {{"hi can you check the build", "Can you check the build?"}};
  m.appBindings = std::move(apps);
  return m;
}

std::string appName(const std::string& app) {
  if (app == kSlack) return "Slack";
  if (app == kMail) return "Mail";
  if (app == "com.apple.Notes") return "Text Editor";
  if (app == "com.microsoft.Outlook") return "Outlook";
  if (app == "org.mozilla.firefox") return "Firefox";
  if (app == "org.gnome.Terminal") return "Terminal";
  if (app == "org.gnome.gedit") return "gedit";
  return app;
}

// The stores, the bridge and the cloud of one test, in a temporary folder.
struct World : dorvu::test::StoreFixture {
  QtMain main;
  UserDefaults defaults{dir / "settings.json", {}};
  std::unique_ptr<ModeStore> store;
  ModesBridge bridge;
  ai::CloudConsent consent;
  std::unique_ptr<FakeAuthorServer> server;
  std::unique_ptr<ai::ClaudeCleanup> client;
  std::unique_ptr<ai::ModeAuthor> author;
  std::vector<std::string> toastTitles;
  std::vector<std::vector<ModeToastAction>> toastActions;
  std::vector<dorvu::ModeCapture> captures;
  int modesChanged = 0;
  int privacyOpened = 0;
  std::map<std::string, int64_t> counts = {{kSlack, 14}, {kMail, 9}, {"com.apple.Notes", 1}, {"dorvu", 40}};
  std::vector<HistoryEntry> history = {entry("h1", "can you look at the login page today", 3, kSlack),
                                       entry("h2", "thanks for the notes", 50, kMail)};
  std::unique_ptr<NavigationState> nav;
  std::vector<std::pair<double, std::function<void()>>> timers;

  void fire(double seconds) {
    auto due = timers;
    for (auto& [s, work] : due)
      if (s == seconds) work();
  }

  explicit World(bool cloud = false) {
    store = std::make_unique<ModeStore>(ModeStore::Deps{main, *keychain, defaults, log, dir.path()});
    EXPECT_TRUE(eventually([&] { return store->isLoaded(); }, 5000));
    defaults.put(settings::kWhisperLanguage, std::string("en"));
    ModeRef::saveCurrent(ModeRef::builtIn(CleanupMode::Cleanup), defaults);
    bridge.showToast = [this](const std::string& t, const std::string&, std::vector<ModeToastAction> a,
                              std::optional<double>) {
      toastTitles.push_back(t);
      toastActions.push_back(std::move(a));
    };
    bridge.modesChanged = [this] { ++modesChanged; };
    bridge.openPrivacy = [this] { ++privacyOpened; };
    bridge.dictationLanguage = [] { return std::string("en"); };
    bridge.localModeEnabled = [this] { return defaults.get(settings::kLocalModeEnabled); };
    bridge.autoModeEnabled = [this] { return defaults.get(settings::kAutoModeEnabled); };
    bridge.startCapture = [this](dorvu::ModeCapture c) {
      bridge.setCaptureKind(c.kind);
      captures.push_back(std::move(c));
      return true;
    };
    bridge.stopCapture = [] {};
    bridge.routeOf = [this](CleanupMode m) {
      if (m == CleanupMode::Raw) return BuiltInRoute::Raw;
      if (defaults.get(settings::kLocalModeEnabled))
        return m == CleanupMode::Cleanup ? BuiltInRoute::Local : BuiltInRoute::RawLocalMode;
      return m == CleanupMode::Cleanup ? BuiltInRoute::Local : BuiltInRoute::Cloud;
    };
    bridge.resolveInApp = [this](const std::string& app) -> std::optional<ModeResolution> {
      for (const auto& m : store->modes())
        if (std::find(m.appBindings.begin(), m.appBindings.end(), app) != m.appBindings.end())
          return ModeResolution{ModeRef::custom(m.id), ModeResolution::Source::Binding};
      if (const auto it = store->builtInBindings().find(app); it != store->builtInBindings().end())
        return ModeResolution{ModeRef::builtIn(it->second), ModeResolution::Source::Binding};
      if (app == "org.mozilla.firefox")
        return ModeResolution{ModeRef::builtIn(CleanupMode::Cleanup), ModeResolution::Source::Auto};
      return ModeResolution{ModeRef::builtIn(CleanupMode::Cleanup), ModeResolution::Source::Manual};
    };
    if (cloud) {
      server = std::make_unique<FakeAuthorServer>();
      client = std::make_unique<ai::ClaudeCleanup>(
          server->endpoint(), ai::ClaudeCleanup::Services{defaults, *keychain, consent, [](auto, const auto&) {},
                                                          [] { return std::chrono::system_clock::now(); }});
      author = std::make_unique<ai::ModeAuthor>(*client);
    }
    nav = std::make_unique<NavigationState>(
        SidebarItem::Modes, [](int ms, std::function<void()> work) { QTimer::singleShot(ms, qApp, std::move(work)); });
  }

  void add(const CustomMode& m) {
    store->updateModes([m](auto& l) { CustomMode::appendIfMissing(m, l); });
  }

  ModesPageServices services() {
    ModesPageServices s;
    s.store = store.get();
    s.defaults = &defaults;
    s.bridge = &bridge;
    s.appCounts = [this] { return counts; };
    s.history = [this] { return history; };
    s.appName = appName;
    s.isInstalled = [](const std::string& app) { return app != "com.apple.Notes"; };
    s.cleanupRunsHere = [] { return true; };
    s.reduceMotion = true;  // still pictures
    s.editorServices = [this]() -> std::optional<ModeEditorModel::Services> {
      ModeEditorModel::Services e{*store, bridge,  defaults, ModePreviewCache::shared(), {}, {}, {}, {}, {}, {}, {}, {},
                                  {},     "dorvu", false};
      if (author) {
        e.author = cloudAuthorRequest(*author, defaults, {});
        e.preview = cloudPreviewRequest(*author);
      } else {
        e.author = [](const std::string&, const std::optional<std::string>&, const std::optional<std::string>&,
                      const std::optional<std::string>&, std::function<void(ai::AuthorOutcome)>) {};
        e.preview = [](const CustomMode&, const std::string&, const std::optional<std::string>&,
                       const std::vector<std::string>&, std::function<void(ai::CleanupOutcome)>) {};
      }
      e.post = [this](std::function<void()> work) { main.post(std::move(work)); };
      e.after = [this](double seconds, std::function<void()> work) {
        // The pictures' world fires its timers by hand; the driven one lets them run.
        if (!author) {
          timers.emplace_back(seconds, std::move(work));
          return;
        }
        QTimer::singleShot(int(seconds * 1000), qApp, std::move(work));
      };
      e.isInstalled = [](const std::string& app) { return app != "com.apple.Notes"; };
      e.appName = appName;
      return e;
    };
    return s;
  }
};

template <class T>
T* child(QWidget* root, const char* name) {
  return root->findChild<T*>(QString::fromUtf8(name));
}

// A click as a person makes it: on the laid-out button, after the pending layouts have run.
void click(QAbstractButton* button) {
  ASSERT_TRUE(button);
  QCoreApplication::processEvents();
  ASSERT_FALSE(button->size().isEmpty()) << button->objectName().toStdString();
  QTest::mouseClick(button, Qt::LeftButton);
}

// ---- models ----

TEST(ModesListModelTest, CandidatesPlacesCardsAndShortcuts) {
  ModesListInputs in;
  const auto a = stored("Team replies", {kSlack}, ModeAccent::Slate, "bubble.left");
  const auto b = stored("Mails", {kMail, "org.gnome.Terminal"}, ModeAccent::Amber, "envelope");
  const auto c = stored("Bugs", {}, ModeAccent::Purple, "ladybug");
  const auto d = stored("Fourth", {}, ModeAccent::Teal, "star");
  in.modes = {a, b, c, d};
  in.builtInBindings = {{"org.gnome.gedit", CleanupMode::Raw}};
  in.appCounts = {{kSlack, 5}, {"org.mozilla.firefox", 9}, {"dorvu", 99}, {"zero", 0}};
  in.ownApp = "dorvu";
  in.manual = ModeRef::custom(c.id);
  in.resolve = [&](const std::string& app) -> std::optional<ModeResolution> {
    using S = ModeResolution::Source;
    if (app == kSlack) return ModeResolution{ModeRef::custom(a.id), S::Binding};
    if (app == kMail || app == "org.gnome.Terminal") return ModeResolution{ModeRef::custom(b.id), S::Binding};
    if (app == "org.gnome.gedit") return ModeResolution{ModeRef::builtIn(CleanupMode::Raw), S::Binding};
    if (app == "org.mozilla.firefox") return ModeResolution{ModeRef::builtIn(CleanupMode::Email), S::Auto};
    return std::nullopt;
  };
  in.routeOf = [](CleanupMode m) { return m == CleanupMode::Raw ? BuiltInRoute::Raw : BuiltInRoute::Cloud; };
  in.appName = appName;
  auto m = ModesListModel::make(in);
  EXPECT_EQ(m.candidateApps, (Strings{"org.mozilla.firefox", kSlack, "org.gnome.gedit", kMail, "org.gnome.Terminal"}));
  ASSERT_EQ(m.cards.size(), 4u);
  EXPECT_EQ(m.cards[0].caption, "Slack");
  EXPECT_EQ(m.cards[1].caption, "Mail, Terminal");
  EXPECT_EQ(m.cards[2].caption, "Everywhere else");
  EXPECT_EQ(m.cards[3].caption, "By hand");
  EXPECT_EQ(m.cards[0].badge, "\u23037");
  EXPECT_EQ(m.cards[2].badge, "\u23039");
  EXPECT_EQ(m.cards[3].badge, std::nullopt);
  EXPECT_EQ(m.cards[0].spoken, "Team replies, Slack, runs on Cloud AI, shortcut Control + 7");
  EXPECT_EQ(m.cards[3].spoken, "Fourth, By hand, runs on Cloud AI");
  EXPECT_FALSE(m.showGuide);
  EXPECT_FALSE(m.showEmptyState);
  ASSERT_EQ(m.builtIns.size(), 6u);
  EXPECT_EQ(m.builtIns[1].caption, "gedit");
  EXPECT_EQ(m.builtIns[2].caption, "Firefox");
  EXPECT_EQ(m.builtIns[0].caption, "By hand");
  EXPECT_EQ(m.builtIns[4].monogram, "EN");
  EXPECT_EQ(m.builtIns[1].runs, ModeWhere::Runs::ThisComputer);
  EXPECT_EQ(m.builtIns[2].spoken, "Email, built-in mode, Firefox, runs on Cloud AI, shortcut Control 3");
  EXPECT_EQ(m.builtIns[5].badge, "\u23036");

  in.shortcutsOff = true;
  in.localMode = true;
  m = ModesListModel::make(in);
  EXPECT_EQ(m.cards[0].badge, std::nullopt);
  EXPECT_EQ(m.cards[0].runs, ModeWhere::Runs::OffInLocalMode);
  EXPECT_EQ(m.cards[0].spoken, "Team replies, Slack, off in Local Mode");
  EXPECT_EQ(m.builtIns[2].spoken, "Email, built-in mode, Firefox, runs on Cloud AI");
  EXPECT_FALSE(m.newModeEnabled);
  EXPECT_EQ(m.newModeHelp, "Creating a mode uses the cloud. Turn off Local Mode in Privacy.");
  EXPECT_TRUE(m.showLocalCaption);
  EXPECT_TRUE(m.showLocalNotice);
}

TEST(ModesListModelTest, GuideAutoModeAndFolds) {
  struct Case {
    bool hasModes;
    std::optional<bool> collapsed;
    bool shown, expanded;
  };
  const Case cases[] = {{false, std::nullopt, true, true},
                        {true, std::nullopt, false, false},
                        {false, true, true, false},
                        {false, false, true, true}};
  for (const auto& c : cases) {
    ModesListInputs in;
    if (c.hasModes) in.modes = {stored("One", {}, ModeAccent::Slate, "star")};
    in.guideCollapsed = c.collapsed;
    const auto m = ModesListModel::make(in);
    EXPECT_EQ(m.showGuide, c.shown);
    EXPECT_EQ(m.guideExpanded, c.expanded);
  }
  // The built-in section is open until the user folds it.
  for (const auto& [collapsed, expanded] :
       {std::pair{std::optional<bool>(), true}, std::pair{std::optional<bool>(false), true},
        std::pair{std::optional<bool>(true), false}}) {
    ModesListInputs in;
    in.builtInCollapsed = collapsed;
    EXPECT_EQ(ModesListModel::make(in).builtInExpanded, expanded);
  }
  EXPECT_EQ(toggledFold(std::nullopt, false), true);
  EXPECT_EQ(toggledFold(true, false), false);

  ModesListInputs in;
  EXPECT_EQ(ModesListModel::make(in).autoTitle,
            "Off: apart from apps you gave a mode, Dorvu uses the mode you pick from the tray icon.");
  EXPECT_FALSE(ModesListModel::make(in).showSiteRow);
  in.autoMode = true;
  in.localMode = true;
  in.autoInstall = "new";
  in.readsTabs = false;
  in.sitesAnswered = 3;
  auto m = ModesListModel::make(in);
  EXPECT_TRUE(m.showSiteRow);
  EXPECT_EQ(m.autoLocalLine, "Local Mode is on, so modes that use the cloud paste your words as dictated.");
  EXPECT_NE(m.autoInfo->find("Until you choose Cloud AI"), std::string::npos);
  EXPECT_FALSE(m.answeredLine);
  in.readsTabs = true;
  EXPECT_EQ(ModesListModel::make(in).answeredLine, "Answered for 3 sites.");
  in.sitesAnswered = 1;
  in.claudeChosen = true;
  m = ModesListModel::make(in);
  EXPECT_EQ(m.answeredLine, "Answered for 1 site.");
  EXPECT_EQ(m.autoInfo->find("Until you choose Cloud AI"), std::string::npos);
}

TEST(BuiltInPageTest, ChoicesForEachApp) {
  using Click = BuiltInAppChoice::Click;
  const auto custom = stored("Chat", {"org.gnome.Terminal"}, ModeAccent::Slate, "star");
  BuiltInPageInputs in;
  in.mode = CleanupMode::Cleanup;
  in.modes = {custom};
  in.builtInBindings = {{kMail, CleanupMode::Cleanup}, {"org.gnome.gedit", CleanupMode::Email}};
  in.appCounts = {{kMail, 1}, {kSlack, 14}};
  in.isInstalled = [](const std::string& app) { return app != "gone.app"; };
  in.autoModeEnabled = true;
  in.autoModeGuess = [](const std::string& app) -> std::optional<CleanupMode> {
    if (app == "auto.cleanup" || app == "auto.asks") return CleanupMode::Cleanup;
    if (app == "auto.email") return CleanupMode::Email;
    return std::nullopt;
  };
  in.autoAsksFirst = [](const std::string& app) { return app == "auto.asks"; };
  struct Case {
    std::string app;
    BuiltInAppChoice want;
  };
  const Case cases[] = {
      {"gone.app", {false, "not installed", Click::BindHere}},
      {kMail, {true, "1 dictation", Click::Unbind}},
      {"org.gnome.Terminal", {false, "Uses Chat today", Click::BindHere}},
      {"org.gnome.gedit", {false, "Uses Email today", Click::BindHere}},
      {kSlack, {false, "14 dictations", Click::BindHere}},
      {"auto.cleanup", {true, "By Auto-mode", Click::BindRaw}},
      {"auto.asks", {false, "Auto-mode asks first", Click::BindHere}},
      {"auto.email", {false, "Auto-mode picks Email", Click::BindHere}},
  };
  for (const auto& c : cases) EXPECT_EQ(BuiltInPage::choice(in, c.app), c.want) << c.app;
  in.mode = CleanupMode::Raw;
  in.autoModeGuess = [](const std::string&) -> std::optional<CleanupMode> { return CleanupMode::Raw; };
  EXPECT_EQ(BuiltInPage::choice(in, "x"), (BuiltInAppChoice{true, "By Auto-mode", Click::Nothing}));
  EXPECT_TRUE(BuiltInPage::usesCloud(CleanupMode::Cleanup, false));
  EXPECT_FALSE(BuiltInPage::usesCloud(CleanupMode::Cleanup, true));
  EXPECT_FALSE(BuiltInPage::usesCloud(CleanupMode::Raw, false));

  BuiltInPageInputs ranked;
  ranked.mode = CleanupMode::Email;
  ranked.appCounts = {{"a", 9}, {"b", 5}, {"c", 5}, {"d", 4}, {"e", 3}, {"f", 2}, {"g", 1}, {"dorvu", 50}, {"", 9}};
  ranked.ownApp = "dorvu";
  ranked.builtInBindings = {{"g", CleanupMode::Email}, {"z", CleanupMode::Raw}};
  EXPECT_EQ(BuiltInPage::pageApps(ranked), (Strings{"a", "b", "c", "d", "e", "f", "g"}));
}

// The Modes pages as a Swedish interface shows them, from the build's catalogue: the chips'
// counts take their Swedish forms and the built-in modes' names are Swedish.
class SwedishModesTextsTest : public ::testing::Test {
 protected:
  void SetUp() override { interface_text::use("sv", DORVU_CATALOGUE_FOLDER); }
  void TearDown() override { interface_text::use("en", {}); }
};

TEST_F(SwedishModesTextsTest, ChipsCountAndNameInSwedish) {
  BuiltInPageInputs in;
  in.mode = CleanupMode::Cleanup;
  in.modes = {stored("Chatt", {"org.gnome.Terminal"}, ModeAccent::Slate, "star")};
  in.appCounts = {{kMail, 1}, {kSlack, 14}};
  in.autoModeEnabled = true;
  in.autoModeGuess = [](const std::string& app) -> std::optional<CleanupMode> {
    if (app == "auto.email") return CleanupMode::Email;
    return std::nullopt;
  };
  struct Case {
    std::string app;
    std::string subtitle;
  };
  for (const Case& c :
       {Case{kMail, "1 diktering"}, Case{kSlack, "14 dikteringar"}, Case{"none.app", "Inte dikterat i \u00E4n"},
        Case{"org.gnome.Terminal", "Anv\u00E4nder Chatt i dag"},
        Case{"auto.email", "Autol\u00E4ge v\u00E4ljer E-post"}})
    EXPECT_EQ(BuiltInPage::choice(in, c.app).subtitle, c.subtitle) << c.app;
  EXPECT_EQ(builtInName(CleanupMode::Cleanup), "Uppst\u00E4dning");
  EXPECT_EQ(builtInName(CleanupMode::TranslateToEn), "\u00D6vers\u00E4tt \u2192 EN");
  EXPECT_EQ(monogramText(CleanupMode::TranslateToEn), "EN");  // the language's code, in every language
}

TEST(EditorViewTest, ChipSubtitlesAndOfferedApps) {
  const auto self = stored("Mine", {}, ModeAccent::Slate, "star");
  const auto other = stored("Other", {"held.app"}, ModeAccent::Grey, "star");
  const std::vector<CustomMode> modes = {self, other};
  const BuiltInBindings builtIn = {{"email.app", CleanupMode::Email}};
  const std::map<std::string, int64_t> counts = {{"one.app", 1}, {"many.app", 14}};
  auto chip = [&](std::string app, bool installed, std::optional<ModeRef> running, bool autoOn,
                  std::optional<CleanupMode> guess) {
    return EditorView::chipSubtitle({app, installed, self.id, modes, builtIn, running, autoOn, guess, counts});
  };
  EXPECT_EQ(chip("x", false, std::nullopt, false, std::nullopt), "not installed");
  EXPECT_EQ(chip("x", true, ModeRef::custom(self.id), false, std::nullopt), "Running here for now");
  EXPECT_EQ(chip("x", true, ModeRef::builtIn(CleanupMode::Raw), false, std::nullopt), "Uses Raw here for now");
  EXPECT_EQ(chip("held.app", true, std::nullopt, false, std::nullopt), "Uses Other today");
  EXPECT_EQ(chip("email.app", true, std::nullopt, false, std::nullopt), "Uses Email today");
  EXPECT_EQ(chip("x", true, std::nullopt, true, CleanupMode::Email), "Auto-mode picks Email");
  EXPECT_EQ(chip("x", true, std::nullopt, true, CleanupMode::Cleanup), "Not dictated in yet");
  EXPECT_EQ(chip("one.app", true, std::nullopt, false, std::nullopt), "1 dictation");
  EXPECT_EQ(chip("many.app", true, std::nullopt, false, std::nullopt), "14 dictations");
  const std::map<std::string, int64_t> eight = {{"a", 8}, {"b", 7}, {"c", 6}, {"d", 5},     {"e", 4},
                                                {"f", 3}, {"g", 2}, {"h", 1}, {"dorvu", 20}};
  EXPECT_EQ(EditorView::offeredApps(eight, "dorvu", {"g", "b"}), (Strings{"a", "b", "c", "d", "e", "f", "g"}));
}

TEST(EditorViewTest, LabelsStatusAndTryAgain) {
  World w;
  auto kept = stored("Weekly report", {kSlack}, ModeAccent::Teal, "doc.text");
  kept.examples.push_back({"second", "Second."});
  w.add(kept);
  auto m = ModeEditorModel::makeExisting(kept, *w.services().editorServices(), w.history);
  EditorViewInputs in{*m, std::nullopt, false};
  EXPECT_EQ(EditorView::rewrittenLabel(*m), "AS WEEKLY REPORT");
  EXPECT_EQ(EditorView::dictatedLabel(in), "EXAMPLE");
  EXPECT_EQ(EditorView::stepperText(*m), "\u2013 of 2");
  EXPECT_TRUE(EditorView::tryAgainShown(*m));  // an existing mode always offers it
  m->stepSample(1);
  EXPECT_EQ(EditorView::dictatedLabel(in), "YOU SAID");
  EXPECT_EQ(EditorView::stepperText(*m), "2 of 2");
  EXPECT_FALSE(EditorView::tryAgainEnabled(in));  // the preview is loading
  EXPECT_EQ(EditorView::rightBox(in).text, "Writing as Weekly report\u2026");
  const EditorViewInputs recording{*m, ModeCaptureKind::test("Weekly report", ModeAccent::Teal), false};
  EXPECT_EQ(EditorView::dictatedLabel(recording), "YOUR TEST");
  EXPECT_EQ(EditorView::leftBox(recording, appName).text, "Listening\u2026 say something you'd write in Slack.");
  EXPECT_EQ(EditorView::rightBox(recording).text, "Your test shows here. Nothing is pasted anywhere.");
  EXPECT_FALSE(EditorView::dictateTestEnabled(recording));

  auto fresh = ModeEditorModel::makeNew(std::nullopt, *w.services().editorServices(), {});
  EXPECT_EQ(EditorView::statusLine(*fresh).kind, EditorView::StatusLine::Kind::None);
  fresh->setDescription(" ");
  EXPECT_EQ(EditorView::statusLine(*fresh).kind, EditorView::StatusLine::Kind::None);
  fresh->setDescription(std::string(10, 'a'));
  EXPECT_EQ(EditorView::statusLine(*fresh).kind, EditorView::StatusLine::Kind::Hint);
  fresh->setDescription(std::string(12, 'a'));
  EXPECT_EQ(EditorView::statusLine(*fresh).kind, EditorView::StatusLine::Kind::None);
  EXPECT_TRUE(EditorView::createEnabled(*fresh, false));
  EXPECT_FALSE(EditorView::createEnabled(*fresh, true));
  fresh->setDescription(std::string(600, 'a'));
  EXPECT_EQ(EditorView::statusLine(*fresh).text, "Trimmed to 500 characters. A sentence or two works best.");
  EXPECT_EQ(EditorView::bottomRow(*fresh, false), EditorView::BottomRow::Create);
  EXPECT_EQ(EditorView::bottomRow(*m, false), EditorView::BottomRow::Actions);
  EXPECT_EQ(EditorView::bottomRow(*m, true), EditorView::BottomRow::ConfirmDelete);
  EXPECT_EQ(EditorView::rulesCounter(*m), "25 / 3000");
}

TEST(ModesHomeCardModelTest, WhenItShowsAndWhatItNames) {
  ModesHomeCardInputs in;
  in.storeLoaded = true;
  in.dictationCount = 4;
  in.appCounts = {{"dorvu", 30}, {kSlack, 3}};
  in.appName = appName;
  EXPECT_TRUE(ModesHomeCardModel::make(in).shown);
  EXPECT_EQ(ModesHomeCardModel::make(in).title, "Make Dorvu write like you in the apps you use");
  in.dictationCount = 5;
  EXPECT_EQ(ModesHomeCardModel::make(in).title, "Make Dorvu write like you in Slack");
  in.appCounts = {{"dorvu", 30}};
  EXPECT_EQ(ModesHomeCardModel::make(in).title, "Make Dorvu write like you in the apps you use");
  for (int which = 0; which < 4; ++which) {
    ModesHomeCardInputs hidden = in;
    if (which == 0) hidden.storeLoaded = false;
    if (which == 1) hidden.localMode = true;
    if (which == 2) hidden.hasModes = true;
    if (which == 3) hidden.dismissed = true;
    EXPECT_FALSE(ModesHomeCardModel::make(hidden).shown) << which;
  }
}

// The modes pages' thinking row is the pill's: the same nine dots on the same springs, whose hump
// swings past its goal before it settles, and drawn as the pill draws them.
TEST(ThinkingWaveformTest, ThePillsDotsOnTheirSprings) {
  ThinkingWaveform still(ModeAccent::Teal, true);
  EXPECT_FALSE(still.animating());
  ThinkingWaveform moving(ModeAccent::Teal, false);
  EXPECT_TRUE(moving.animating());
  EXPECT_EQ(moving.dots().dotCount(), 9);
  EXPECT_EQ(moving.dots().mode, DotWaveformModel::Mode::Thinking);
  ASSERT_TRUE(eventually([&] { return moving.dots().phase() >= 0.5; }, 5000));
  // No events are handled below, so no frame moves the row meanwhile.
  DotWaveformModel pill(9);
  double highest = 0;
  while (pill.phase() < moving.dots().phase() - 1e-9) {
    pill.stepThinking();
    for (double s : pill.scales()) highest = std::max(highest, s);
  }
  for (int i = 0; i < 9; ++i) EXPECT_DOUBLE_EQ(moving.dots().scales()[size_t(i)], pill.scales()[size_t(i)]) << i;
  EXPECT_GT(highest, 0.85) << "a spring swings past the hump's top of 0.85";
  QImage drawn(moving.size(), QImage::Format_ARGB32_Premultiplied);
  drawn.fill(Qt::transparent);
  moving.render(&drawn);
  int lit = 0;
  for (int y = 0; y < drawn.height(); ++y)
    for (int x = 0; x < drawn.width(); ++x) lit += qAlpha(drawn.pixel(x, y)) > 0;
  EXPECT_GT(lit, 40);
  EXPECT_EQ(ModeSymbolTile::cornerRadius(30), 6);
  EXPECT_EQ(ModeSymbolTile::cornerRadius(30.5), 12);
  ModeSymbolTile unknown("no.such.symbol", accentTint(ModeAccent::Blue), 22);
  EXPECT_EQ(unknown.shownSymbol(), "text.bubble");
  const Tint t = accentTint(ModeAccent::Blue);
  EXPECT_EQ(t.light, (Rgba{71, 122, 179, 255}));
  EXPECT_GT(t.dark.r, t.light.r);
}

// Under a dark window the moving bars keep the accent as it is; only the still dots take its
// lighter version.
TEST(ThinkingWaveformTest, DarkBarsUseThePlainAccentAndStillDotsTheLighterOne) {
  Theme::shared().setAppearance(Appearance::Dark);
  const Tint tint = accentTint(ModeAccent::Blue);
  // The colour of the most opaque pixel drawn, with its opacity taken out.
  auto strongest = [](QWidget& w) {
    QImage drawn(w.size(), QImage::Format_ARGB32);
    drawn.fill(Qt::transparent);
    w.render(&drawn, QPoint(), QRegion(), QWidget::DrawChildren);
    QColor best(0, 0, 0, 0);
    for (int y = 0; y < drawn.height(); ++y)
      for (int x = 0; x < drawn.width(); ++x)
        if (drawn.pixelColor(x, y).alpha() > best.alpha()) best = drawn.pixelColor(x, y);
    return best;
  };
  ThinkingWaveform moving(ModeAccent::Blue, false);
  ASSERT_TRUE(eventually([&] { return moving.dots().phase() >= 0.5; }, 5000));
  const QColor bar = strongest(moving);
  ThinkingWaveform still(ModeAccent::Blue, true);
  const QColor dot = strongest(still);
  Theme::shared().setAppearance(Appearance::Light);
  ASSERT_GT(bar.alpha(), 200);
  EXPECT_NEAR(bar.red(), tint.light.r, 2);
  EXPECT_NEAR(bar.green(), tint.light.g, 2);
  EXPECT_NEAR(bar.blue(), tint.light.b, 2);
  ASSERT_EQ(dot.alpha(), 255);
  EXPECT_EQ(dot.red(), tint.dark.r);
  EXPECT_EQ(dot.green(), tint.dark.g);
  EXPECT_EQ(dot.blue(), tint.dark.b);
}

// The Auto-mode switch, off, shows its track on the card as the Settings pages' switches do: its
// track in the card's own grey left a lone knob, in the dark appearance most of all.
TEST(ModeSwitchTest, TheOffTrackStandsOutFromTheCardAsTheSettingsSwitchDoes) {
  const Appearance before = Theme::shared().appearance();
  auto luminance = [](QColor c) {
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  auto contrast = [&](QColor a, QColor b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
  };
  // The off track beside the knob against the card around the switch, as a person sees them.
  auto trackContrast = [&](QAbstractButton* button) {
    ModeCard card(std::nullopt, nullptr);
    card.resize(120, 60);
    button->setParent(&card);
    button->resize(button->sizeHint());
    button->move(40, 20);
    const QImage shot = card.grab().toImage();
    const QColor track = shot.pixelColor(button->x() + button->width() * 3 / 4, button->y() + button->height() / 2);
    const QColor around = shot.pixelColor(button->x() - 10, button->y() + button->height() / 2);
    return contrast(track, around);
  };
  for (Appearance a : {Appearance::Light, Appearance::Dark}) {
    SCOPED_TRACE(a == Appearance::Dark ? "dark" : "light");
    Theme::shared().setAppearance(a);
    auto* modes = new ModeSwitch(false);
    auto* settings = new SettingSwitch;
    settings->setCheckable(true);
    settings->setChecked(false);
    EXPECT_GE(trackContrast(modes), trackContrast(settings));
  }
  Theme::shared().setAppearance(before);
}

TEST(ModeAppChipTest, AnAppThatIsGoneWithoutANameShowsTheLastPieceOfItsId) {
  struct Case {
    std::string app;
    QString name;
    bool installed;
    QString shown;
  };
  for (const Case& c :
       {Case{"com.example.Gone", "com.example.Gone", false, "Gone"},
        Case{"org.example.tool.", "org.example.tool.", false, "tool"}, Case{"...", "...", false, "..."},
        Case{"single", "single", false, "single"}, Case{"com.example.Gone", "Gone Writer", false, "Gone Writer"},
        Case{"com.example.Here", "com.example.Here", true, "com.example.Here"}}) {
    SCOPED_TRACE(c.app);
    ModeAppChip::Look look;
    look.app = c.app;
    look.name = c.name;
    look.installed = c.installed;
    look.subtitle = QStringLiteral("not installed");
    ModeAppChip chip(look);
    EXPECT_EQ(chip.look().name, c.shown);
    EXPECT_EQ(chip.accessibleName(), c.shown + QStringLiteral(", not installed"));
  }
}

// The colour dots stand 6 apart, and the symbol grid is walked by keys from the mode's own symbol:
// arrows along rows and columns, a ring where the keyboard is, Space picks, and the focus comes back
// to the symbol button also when a screen reader's press opened the grid.
TEST(ModeSymbolPickerTest, TheKeysWalkTheGridFromTheChosenSymbolAndTheFocusComesBack) {
  KeyboardNavigation::shared();  // the program watches the keys from its start
  ModeAccentDots dots(ModeAccent::Amber, nullptr);
  dots.resize(dots.sizeHint());
  dots.layout()->activate();
  const auto dotButtons = dots.findChildren<QAbstractButton*>();
  ASSERT_EQ(dotButtons.size(), 6);
  for (qsizetype i = 1; i < dotButtons.size(); ++i) {
    EXPECT_EQ(dotButtons[i]->x() - dotButtons[i - 1]->geometry().right() - 1, 6) << i;
  }

  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* field = new QLineEdit(&window);
  std::vector<std::string> picked;
  auto* symbol = new ModeSymbolButton(
      "ladybug", ModeAccent::Purple, [&](const std::string& name) { picked.push_back(name); }, &window);
  layout->addWidget(field);
  layout->addWidget(symbol);
  window.show();
  window.activateWindow();
  field->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == field; }, 2000));

  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(symbol);
  ASSERT_TRUE(face && face->actionInterface());
  face->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  ASSERT_TRUE(QTest::qWaitFor([&] { return symbol->picker() && symbol->picker()->isVisible(); }, 2000));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return QApplication::focusWidget() && QApplication::focusWidget()->window() == symbol->picker(); }, 2000))
      << (QApplication::activeWindow() ? QApplication::activeWindow()->metaObject()->className() : "no active window");
  auto focused = [] {
    return QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : std::string();
  };
  EXPECT_EQ(focused(), "symbol.ladybug");

  struct Step {
    Qt::Key key;
    const char* lands;
  };
  for (const Step& step : {Step{Qt::Key_Down, "symbol.briefcase"}, Step{Qt::Key_Right, "symbol.megaphone"},
                           Step{Qt::Key_Up, "symbol.hammer"}, Step{Qt::Key_Left, "symbol.ladybug"}}) {
    QTest::keyClick(QApplication::focusWidget(), step.key);
    EXPECT_EQ(focused(), step.lands);
  }
  QWidget* cell = QApplication::focusWidget();
  ASSERT_TRUE(cell);
  const QColor ring = Theme::shared().color(Swatch::highlight);
  const QImage drawn = cell->grab().toImage();
  const QColor edge = drawn.pixelColor(drawn.width() / 2, int(drawn.height() - 2 * drawn.devicePixelRatio()));
  EXPECT_LT(
      std::abs(edge.red() - ring.red()) + std::abs(edge.green() - ring.green()) + std::abs(edge.blue() - ring.blue()),
      40)
      << "the keyboard's cell is ringed: " << edge.name().toStdString();

  QTest::keyClick(cell, Qt::Key_Space);
  EXPECT_EQ(picked, Strings{"ladybug"});
  EXPECT_TRUE(QTest::qWaitFor([&] { return !symbol->picker() || !symbol->picker()->isVisible(); }, 2000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == symbol; }, 2000));
}

// A screen reader hears which apps hold the mode, and that "No app" is the choice while none does.
TEST(ModeAppChipTest, ABoundAppAndTheNoAppChoiceAreCheckedForAScreenReader) {
  for (const bool bound : {false, true}) {
    ModeAppChip::Look look;
    look.app = kSlack;
    look.name = QStringLiteral("Slack");
    look.installed = true;
    look.bound = bound;
    look.subtitle = QStringLiteral("4 dictations");
    ModeAppChip chip(look);
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&chip);
    ASSERT_TRUE(face);
    EXPECT_EQ(bool(face->state().checked), bound) << bound;
    chip.click();  // asks; the state stays the caller's
    EXPECT_EQ(bool(face->state().checked), bound) << bound;
  }
  for (const bool withApp : {false, true}) {
    World w;
    auto kept = stored("Weekly report", withApp ? Strings{kMail} : Strings{}, ModeAccent::Teal, "doc.text");
    w.add(kept);
    ModesPane pane(w.services(), *w.nav);
    pane.resize(900, 1200);
    pane.show();
    w.nav->showModes(ModesRoute::detail(kept.id));
    ASSERT_TRUE(
        eventually([&] { return pane.editor() && child<QAbstractButton>(pane.editor(), "modeEditor.noApp"); }, 2000));
    QAccessibleInterface* face =
        QAccessible::queryAccessibleInterface(child<QAbstractButton>(pane.editor(), "modeEditor.noApp"));
    ASSERT_TRUE(face);
    EXPECT_EQ(bool(face->state().checked), !withApp) << withApp;
  }
}

// A screen reader names the film's buttons by what they do now, as they read on screen.
TEST(ModesIntroSheetTest, TheFilmsButtonsAreNamedByWhatTheyDoNow) {
  auto player = std::make_unique<media::FakeMediaPlayer>();
  auto* fake = player.get();
  ModesIntroSheet sheet("/nowhere/modes-intro.mp4", std::move(player), true);
  sheet.show();
  fake->finishLoading(33);
  auto* play = child<QAbstractButton>(&sheet, "modes.introFilm.play");
  auto* toggle = child<QAbstractButton>(&sheet, "modes.introFilm.fullScreen");
  ASSERT_TRUE(play && toggle);
  const auto nameOf = [](QWidget* w) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    return a ? a->text(QAccessible::Name).toStdString() : std::string("(no interface)");
  };
  ASSERT_EQ(fake->status().state, media::PlaybackState::Playing);
  EXPECT_EQ(play->text(), QStringLiteral("Pause"));
  EXPECT_EQ(nameOf(play), "Pause");
  click(play);
  EXPECT_EQ(nameOf(play), "Play");
  click(toggle);
  EXPECT_EQ(nameOf(toggle), "Exit full screen");
  sheet.hide();
  EXPECT_EQ(nameOf(toggle), "Full screen");
}

TEST(ModesIntroSheetTest, FullScreenTogglesThePictureAndEscapeBringsItBack) {
  auto player = std::make_unique<media::FakeMediaPlayer>();
  auto* fake = player.get();
  ModesIntroSheet sheet("/nowhere/modes-intro.mp4", std::move(player), true);
  sheet.show();
  fake->finishLoading(33);
  auto* toggle = child<QAbstractButton>(&sheet, "modes.introFilm.fullScreen");
  ASSERT_TRUE(toggle);
  EXPECT_EQ(toggle->text(), QStringLiteral("Full screen"));
  EXPECT_FALSE(sheet.fullScreen());
  click(toggle);
  ASSERT_TRUE(sheet.fullScreen());
  QWidget* picture = nullptr;
  for (auto* w : sheet.findChildren<QWidget*>())
    if (w->accessibleName() == QStringLiteral("Film: how modes work")) picture = w;
  ASSERT_TRUE(picture);
  EXPECT_TRUE(picture->isWindow());
  EXPECT_TRUE(picture->windowState() & Qt::WindowFullScreen);
  EXPECT_EQ(toggle->text(), QStringLiteral("Exit full screen"));
  EXPECT_EQ(fake->status().state, media::PlaybackState::Playing) << "going full screen does not stop the film";
  QTest::keyClick(picture, Qt::Key_Escape);
  EXPECT_FALSE(sheet.fullScreen());
  EXPECT_FALSE(picture->isWindow());
  EXPECT_TRUE(sheet.isVisible()) << "Escape on the full-screen picture leaves the sheet open";
  click(toggle);
  ASSERT_TRUE(sheet.fullScreen());
  sheet.hide();
  EXPECT_FALSE(sheet.fullScreen()) << "the picture goes back when the sheet goes";
  EXPECT_EQ(fake->status().state, media::PlaybackState::Paused);
}

// The cards follow the pointer and each card entered is stored at once: A over C, over D, then
// back over B, dropped there.
TEST(ModesPagesDriven, ADraggedCardIsStoredAtEveryCardItEnters) {
  World w;
  std::vector<CustomMode> modes;
  for (const char* name : {"A", "B", "C", "D"}) {
    modes.push_back(stored(name, {}, ModeAccent::Slate, "text.bubble"));
    w.add(modes.back());
  }
  ModesPane pane(w.services(), *w.nav);
  pane.resize(900, 1200);
  pane.show();
  ModesListView* list = pane.list();
  ASSERT_TRUE(list);
  auto order = [&] {
    std::string s;
    for (const auto& m : w.store->modes()) s += m.name;
    return s;
  };
  // The names of the cards top to bottom, as laid out.
  auto shown = [&] {
    std::vector<std::pair<int, std::string>> cards;
    for (const auto& m : modes)
      if (auto* c = child<QWidget>(list, ("modeCard." + m.id.str()).c_str())) cards.emplace_back(c->y(), m.name);
    std::sort(cards.begin(), cards.end());
    std::string s;
    for (const auto& c : cards) s += c.second;
    return s;
  };
  QMimeData mime;
  mime.setText(QString::fromStdString(modes[0].id.str()));
  auto enter = [&](const CustomMode& target) {
    QDragEnterEvent e(QPoint(10, 10), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(child<QWidget>(list, ("modeCard." + target.id.str()).c_str()), &e);
    list->layout()->activate();
    QCoreApplication::processEvents();
  };
  int published = 0;
  const int token = w.store->observe([&] { ++published; });
  const int changesBefore = w.modesChanged;
  list->beginDrag(modes[0].id);
  enter(modes[0]);
  EXPECT_EQ(order(), "ABCD") << "over its own card nothing moves";
  enter(modes[2]);
  EXPECT_EQ(order(), "BCAD");
  EXPECT_EQ(shown(), "BCAD");
  enter(modes[3]);
  EXPECT_EQ(order(), "BCDA");
  enter(modes[1]);
  EXPECT_EQ(order(), "ABCD");
  EXPECT_EQ(published, 3) << "one store change per card entered";
  QDropEvent drop(QPointF(10, 10), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(child<QWidget>(list, ("modeCard." + modes[1].id.str()).c_str()), &drop);
  EXPECT_FALSE(list->dragging());
  list->endDrag();
  EXPECT_EQ(w.modesChanged, changesBefore + 1);
  EXPECT_EQ(published, 3);

  // A drag that ends off the cards keeps the order it made.
  ASSERT_TRUE(eventually([&] { return pane.list() != nullptr; }, 2000));
  list = pane.list();
  list->beginDrag(modes[0].id);
  enter(modes[2]);
  list->endDrag();
  EXPECT_EQ(order(), "BCAD");
  EXPECT_FALSE(list->dragging());

  // Text dropped from elsewhere moves nothing, but the drop is taken and the program refreshes.
  ASSERT_TRUE(eventually(
      [&] { return pane.list() != nullptr && child<QWidget>(pane.list(), ("modeCard." + modes[3].id.str()).c_str()); },
      2000));
  list = pane.list();
  enter(modes[3]);
  QDropEvent foreign(QPointF(10, 10), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(child<QWidget>(list, ("modeCard." + modes[3].id.str()).c_str()), &foreign);
  EXPECT_TRUE(foreign.isAccepted());
  EXPECT_EQ(order(), "BCAD");
  EXPECT_EQ(w.modesChanged, changesBefore + 2);
  w.store->removeObserver(token);
}

// What a screen reader is offered: named actions on the cards, and the fold headings' state and hint.
TEST(ModesPagesDriven, ScreenReaderActionsOnTheCardsAndFoldHeadings) {
  World w;
  std::vector<CustomMode> modes;
  for (const char* name : {"A", "B", "C"}) {
    modes.push_back(stored(name, {}, ModeAccent::Slate, "text.bubble"));
    w.add(modes.back());
  }
  ModesPane pane(w.services(), *w.nav);
  pane.resize(900, 1200);
  pane.show();
  auto order = [&] {
    std::string s;
    for (const auto& m : w.store->modes()) s += m.name;
    return s;
  };
  auto actionsOf = [&](const std::string& name) -> QAccessibleActionInterface* {
    auto* widget = pane.list() ? child<QWidget>(pane.list(), name.c_str()) : nullptr;
    QAccessibleInterface* a = widget ? QAccessible::queryAccessibleInterface(widget) : nullptr;
    return a ? a->actionInterface() : nullptr;
  };
  auto* first = actionsOf("modeCard." + modes[0].id.str());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->actionNames(), (QStringList{QAccessibleActionInterface::pressAction(), "Move up", "Move down",
                                               "Edit", QAccessibleActionInterface::setFocusAction()}));
  const int changes = w.modesChanged;
  first->doAction("Move up");
  EXPECT_EQ(order(), "ABC") << "the first card moves no higher";
  EXPECT_EQ(w.modesChanged, changes + 1) << "the program is still told";
  first->doAction("Move down");
  EXPECT_EQ(order(), "BAC");
  ASSERT_TRUE(eventually([&] { return actionsOf("modeCard." + modes[2].id.str()) != nullptr; }, 2000));
  actionsOf("modeCard." + modes[2].id.str())->doAction("Edit");
  EXPECT_EQ(w.nav->modesRoute, ModesRoute::detail(modes[2].id));

  w.nav->showModes(ModesRoute::list());
  ASSERT_TRUE(eventually([&] { return actionsOf("modes.builtIn.Email") != nullptr; }, 2000));
  auto* email = actionsOf("modes.builtIn.Email");
  EXPECT_TRUE(email->actionNames().contains("Choose apps"));
  email->doAction("Choose apps");
  EXPECT_EQ(w.nav->modesRoute, ModesRoute::builtInMode(ai::CleanupMode::Email));

  w.nav->showModes(ModesRoute::list());
  ASSERT_TRUE(
      eventually([&] { return pane.list() && child<QAbstractButton>(pane.list(), "modes.builtInHeading"); }, 2000));
  auto* heading = child<QAbstractButton>(pane.list(), "modes.builtInHeading");
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(heading);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->text(QAccessible::Name), "Built in");
  EXPECT_EQ(a->text(QAccessible::Value), "Expanded");
  EXPECT_EQ(a->text(QAccessible::Description), "Folds the six built-in modes into one row");
  EXPECT_TRUE(a->state().expandable);
  EXPECT_TRUE(a->state().expanded);
  EXPECT_TRUE(heading->toolTip().isEmpty()) << "the hint is for the screen reader, not a tooltip";
  click(heading);
  ASSERT_TRUE(eventually(
      [&] {
        auto* h = pane.list() ? child<QAbstractButton>(pane.list(), "modes.builtInHeading") : nullptr;
        return h && h != heading;
      },
      2000));
  a = QAccessible::queryAccessibleInterface(child<QAbstractButton>(pane.list(), "modes.builtInHeading"));
  EXPECT_EQ(a->text(QAccessible::Value), "Collapsed");
  EXPECT_EQ(a->text(QAccessible::Description), "Shows the six built-in modes as cards");
  EXPECT_FALSE(a->state().expanded);
}

// The privacy note under a new mode is a link to Privacy, for a screen reader as for the mouse.
TEST(ModesPagesDriven, ThePrivacyNoteIsALinkThatOpensPrivacy) {
  World w;
  ModesPane pane(w.services(), *w.nav);
  pane.resize(900, 1200);
  pane.show();
  click(child<QAbstractButton>(&pane, "modes.newMode"));
  ASSERT_TRUE(eventually([&] { return pane.editor() && child<QLabel>(pane.editor(), "modeEditor.privacy"); }, 2000));
  auto* note = child<QLabel>(pane.editor(), "modeEditor.privacy");
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(note);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->role(), QAccessible::Link);
  EXPECT_EQ(a->text(QAccessible::Description), "Opens Privacy");
  EXPECT_TRUE(a->text(QAccessible::Name).contains("What leaves this computer"))
      << a->text(QAccessible::Name).toStdString();
  QAccessibleActionInterface* actions = a->actionInterface();
  ASSERT_TRUE(actions);
  EXPECT_EQ(actions->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
  actions->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(w.privacyOpened, 1);
  QTest::mouseClick(note, Qt::LeftButton, {}, QPoint(4, 4));
  EXPECT_EQ(w.privacyOpened, 2) << "a click anywhere on the text";
}

// The create row centres its button on the privacy note beside it, 16 points from it.
TEST(ModesPagesDriven, TheCreateButtonStandsMidwayBesideThePrivacyNote) {
  World w;
  ModesPane pane(w.services(), *w.nav);
  pane.resize(900, 1200);
  pane.show();
  click(child<QAbstractButton>(&pane, "modes.newMode"));
  ASSERT_TRUE(eventually(
      [&] { return pane.editor() && child<QAbstractButton>(pane.editor(), "modeEditor.createMode"); }, 2000));
  auto* create = child<QAbstractButton>(pane.editor(), "modeEditor.createMode");
  QWidget* note = child<QLabel>(pane.editor(), "modeEditor.privacy")->parentWidget();
  QWidget* row = create->parentWidget();
  ASSERT_EQ(note->parentWidget(), row);
  QApplication::processEvents();
  ASSERT_GT(note->height(), create->height()) << "the note wraps at this width";
  EXPECT_LE(std::abs(create->geometry().center().y() - note->geometry().center().y()), 1);
  EXPECT_EQ(create->geometry().left() - note->geometry().right() - 1, 16);
}

// Both switches of the Auto-mode card say what they do to a screen reader.
// The stepper through the recent dictations: two 26-point square arrows, the position between them
// centred in its room of at least 48.
TEST(ModesPagesDriven, TheStepperHasSquareArrowsAndItsPositionCentred) {
  World w;
  auto kept = stored("Weekly report", {kMail}, ModeAccent::Teal, "doc.text");
  w.add(kept);
  ModesPane pane(w.services(), *w.nav);
  pane.resize(900, 1200);
  pane.show();
  w.nav->showModes(ModesRoute::detail(kept.id));
  ASSERT_TRUE(
      eventually([&] { return pane.editor() && child<QAbstractButton>(pane.editor(), "modeEditor.position"); }, 2000));
  QCoreApplication::processEvents();
  auto* position = child<QAbstractButton>(pane.editor(), "modeEditor.position");
  for (const char* arrow : {"modeEditor.previous", "modeEditor.next"}) {
    auto* button = child<QAbstractButton>(pane.editor(), arrow);
    ASSERT_TRUE(button) << arrow;
    EXPECT_EQ(button->size(), QSize(26, 26)) << arrow;
    EXPECT_FALSE(button->accessibleName().isEmpty()) << arrow;
  }
  EXPECT_GE(position->width(), 48);
  const QImage drawn = position->grab().toImage();
  const QColor ground = drawn.pixelColor(0, 0);
  int first = drawn.width(), last = -1;
  for (int x = 0; x < drawn.width(); ++x) {
    for (int y = 0; y < drawn.height(); ++y) {
      if (drawn.pixelColor(x, y) != ground) {
        first = std::min(first, x);
        last = std::max(last, x);
      }
    }
  }
  ASSERT_GE(last, first) << "the position is drawn";
  EXPECT_LE(std::abs(first - (drawn.width() - 1 - last)), 2 * int(drawn.devicePixelRatio()))
      << "room before " << first << ", after " << drawn.width() - 1 - last;
}

// The home card's "Describe your own…" is a chip like the presets beside it: a capsule 5 above and
// below its text and 12 to each side.
TEST(ModesPagesDriven, TheHomeCardsOwnChipIsACapsuleLikeThePresets) {
  World w;
  ModesHomeCardInputs in;
  in.storeLoaded = true;
  in.appName = appName;
  ModesHomeCard card(ModesHomeCardModel::make(in), *w.nav, &w.defaults);
  card.resize(728, 220);
  card.show();
  QCoreApplication::processEvents();
  auto* own = child<QAbstractButton>(&card, "modes.homeCard.own");
  ASSERT_TRUE(own);
  const QFontMetrics metrics(Theme::shared().font(Typeface::regular13));
  EXPECT_EQ(own->height(), metrics.height() + 10);
  EXPECT_EQ(own->width(), metrics.horizontalAdvance(own->text()) + 24);
  const QImage drawn = own->grab().toImage();
  const int dpr = int(drawn.devicePixelRatio());
  EXPECT_EQ(drawn.pixelColor(2 * dpr, 2 * dpr), drawn.pixelColor(0, 0)) << "the corner lies outside the capsule";
  EXPECT_NE(drawn.pixelColor(drawn.width() / 2, 3 * dpr), drawn.pixelColor(0, 0)) << "the capsule is filled";
}

TEST(ModesPagesDriven, TheAutoModeSwitchesCarryTheirHints) {
  World w;
  w.defaults.put(settings::kAutoModeEnabled, true);
  ModesPane pane(w.services(), *w.nav);
  pane.resize(900, 1200);
  pane.show();
  const auto named = [&](const QString& label) -> QAccessibleInterface* {
    if (!pane.list()) return nullptr;
    for (auto* button : pane.list()->findChildren<QAbstractButton*>())
      if (QAccessibleInterface* a = QAccessible::queryAccessibleInterface(button);
          a && a->text(QAccessible::Name) == label)
        return a;
    return nullptr;
  };
  ASSERT_TRUE(eventually([&] { return named("Use the site in browser tabs") != nullptr; }, 2000));
  struct Case {
    QString label, hint;
  };
  for (const Case& c : {Case{"Auto-mode", "Dorvu picks the mode from the app you're in."},
                        Case{"Use the site in browser tabs",
                             "In Firefox, Chrome, Chromium, Edge and Brave, the open site picks the mode: Gmail is "
                             "Email, ChatGPT and Claude are AI Prompt. Dorvu reads only which site is open."}}) {
    SCOPED_TRACE(c.label.toStdString());
    QAccessibleInterface* a = named(c.label);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->text(QAccessible::Description), c.hint);
  }
}

// Auto-mode switched off: its name and its line are one text for a screen reader.
TEST(ModesPagesDriven, TheAutoModeOffLineIsReadWithItsName) {
  World w;
  ModesPane pane(w.services(), *w.nav);
  pane.resize(900, 1200);
  pane.show();
  ASSERT_TRUE(eventually([&] { return pane.list() && child<QWidget>(pane.list(), "modes.autoMode"); }, 2000));
  QStringList names;
  for (auto* label : child<QWidget>(pane.list(), "modes.autoMode")->findChildren<QLabel*>()) {
    if (QAccessibleInterface* a = QAccessible::queryAccessibleInterface(label)) names << a->text(QAccessible::Name);
  }
  const QString offLine = QString::fromStdString(ModesPageText::autoModeOffLine);
  EXPECT_TRUE(names.contains(QStringLiteral("Auto-mode, ") + offLine)) << names.join(" | ").toStdString();
  EXPECT_FALSE(names.contains(QStringLiteral("Auto-mode"))) << names.join(" | ").toStdString();
  EXPECT_FALSE(names.contains(offLine)) << names.join(" | ").toStdString();
}

// ---- driven as a person would ----

TEST(ModesPagesDriven, TheSaidBoxIsNamedInWordsNotCapitals) {
  World w(true);
  auto kept = stored("Weekly report", {kSlack}, ModeAccent::Teal, "doc.text");
  kept.examples.push_back({"second", "Second."});
  w.add(kept);
  ModesPane pane(w.services(), *w.nav);
  pane.resize(900, 1500);
  pane.show();
  w.nav->showModes(ModesRoute::detail(kept.id));
  ASSERT_TRUE(eventually([&] { return pane.editor() != nullptr; }, 2000));
  ModeEditorPage* editor = pane.editor();
  auto saidName = [&] {
    auto* said = child<QWidget>(editor, "modeEditor.said");
    return said ? said->accessibleName().toStdString() : std::string("(no box)");
  };
  const struct {
    const char* shown;
    std::function<void()> step;
    const char* name;
  } cases[] = {
      {"an example", [] {}, "Example"},
      {"a recent dictation", [&] { editor->model().stepSample(1); }, "You Said"},
      {"a test being recorded", [&] { click(child<QAbstractButton>(editor, "modeEditor.dictateTest")); }, "Your Test"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    c.step();
    EXPECT_TRUE(eventually([&] { return saidName() == c.name; }, 2000)) << saidName();
  }
}

TEST(ModesPagesDriven, CreateTestBindReorderDeleteAndDictate) {
  World w(true);
  const auto first = stored("Mails", {kMail}, ModeAccent::Amber, "envelope");
  w.add(first);
  ModesPane pane(w.services(), *w.nav);
  pane.resize(900, 1200);
  pane.show();
  ASSERT_TRUE(pane.list());

  // New mode, described in a sentence, written by the cloud.
  click(child<QAbstractButton>(&pane, "modes.newMode"));
  ASSERT_TRUE(eventually([&] { return pane.editor() != nullptr; }, 2000));
  ModeEditorPage* editor = pane.editor();
  auto* description = child<QPlainTextEdit>(editor, "modeEditor.description");
  ASSERT_TRUE(description);
  QTest::keyClicks(description, "Short friendly replies for the team chat, no greetings.");
  EXPECT_EQ(editor->model().descriptionText(), "Short friendly replies for the team chat, no greetings.");
  auto* create = child<QAbstractButton>(editor, "modeEditor.createMode");
  ASSERT_TRUE(create && create->isEnabled());
  click(create);
  EXPECT_EQ(editor->model().phase(), ModeEditorModel::Phase::Writing);
  ASSERT_TRUE(eventually([&] { return editor->model().phase() == ModeEditorModel::Phase::Result; }, 10000));
  EXPECT_EQ(editor->model().mode().name, "Team replies");
  const auto authored = w.server->bodies().at(0);
  EXPECT_EQ(authored["description"], "Short friendly replies for the team chat, no greetings.");
  EXPECT_EQ(authored["sample"], "can you look at the login page today");
  EXPECT_EQ(authored["language"], "en");
  ASSERT_TRUE(eventually([&] { return child<QLabel>(editor, "modeEditor.preview") != nullptr; }, 2000));
  EXPECT_EQ(child<QLabel>(editor, "modeEditor.preview")->text(), "CAN YOU LOOK AT THE LOGIN PAGE TODAY!");
  EXPECT_EQ(child<QLineEdit>(editor, "modeEditor.name")->text(), "Team replies");

  // Tried on a test dictation: nothing is pasted, the preview comes from the cloud.
  click(child<QAbstractButton>(editor, "modeEditor.dictateTest"));
  ASSERT_EQ(w.captures.size(), 1u);
  EXPECT_EQ(w.captures[0].kind, ModeCaptureKind::test("Team replies", editor->model().mode().accent));
  ASSERT_TRUE(eventually([&] { return child<QAbstractButton>(editor, "modeEditor.stopTest") != nullptr; }, 2000));
  w.bridge.setCaptureKind(std::nullopt);
  w.captures[0].finished(std::string("ship it on friday"));
  ASSERT_TRUE(eventually(
      [&] {
        auto* p = child<QLabel>(editor, "modeEditor.preview");
        return p && p->text() == "SHIP IT ON FRIDAY!";
      },
      10000));
  EXPECT_EQ(w.server->bodies().back()["sample"], "ship it on friday");

  // Bound to Slack after the one question about AI in its apps.
  auto* slack = child<QAbstractButton>(editor, ("modeEditor.app." + kSlack).c_str());
  ASSERT_TRUE(slack);
  click(slack);
  ASSERT_TRUE(eventually([&] { return child<QAbstractButton>(editor, "modeEditor.appsConsentOK") != nullptr; }, 2000));
  EXPECT_FALSE(child<QAbstractButton>(editor, "modeEditor.saveMode")->isEnabled());
  click(child<QAbstractButton>(editor, "modeEditor.appsConsentOK"));
  EXPECT_TRUE(w.defaults.get(settings::kModeAppsAIConsented));
  ASSERT_TRUE(eventually(
      [&] {
        auto* save = child<QAbstractButton>(editor, "modeEditor.saveMode");
        return save && save->isEnabled();
      },
      2000));
  click(child<QAbstractButton>(editor, "modeEditor.saveMode"));
  ASSERT_TRUE(eventually([&] { return pane.list() != nullptr; }, 2000));
  ASSERT_EQ(w.store->modes().size(), 2u);
  const Uuid made = w.store->modes()[1].id;
  EXPECT_EQ(w.store->modes()[1].appBindings, Strings{kSlack});
  ASSERT_TRUE(w.nav->savedNotice);
  EXPECT_EQ(w.nav->savedNotice->title, "Team replies is saved");
  ASSERT_TRUE(eventually([&] { return child<QWidget>(&pane, "modes.savedBanner") != nullptr; }, 2000));

  // Dragged above the first card: stored as soon as it enters that card; the drop only ends it.
  ModesListView* list = pane.list();
  QWidget* target = child<QWidget>(list, ("modeCard." + first.id.str()).c_str());
  ASSERT_TRUE(target);
  int published = 0;
  const int token = w.store->observe([&] { ++published; });
  const int changesBefore = w.modesChanged;
  list->beginDrag(made);
  QMimeData mime;
  mime.setText(QString::fromStdString(made.str()));
  QDragEnterEvent enter(QPoint(10, 10), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &enter);
  EXPECT_EQ(published, 1);
  EXPECT_EQ(w.store->modes()[0].id, made);
  QDropEvent drop(QPointF(10, 10), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &drop);
  list->endDrag();
  w.store->removeObserver(token);
  EXPECT_EQ(published, 1) << "the drop stores nothing more";
  EXPECT_EQ(w.modesChanged, changesBefore + 1);
  ASSERT_EQ(w.store->modes()[0].id, made);
  // The file holds the new order after a restart of the store.
  w.store->waitForIO();

  // The next dictation in Slack runs the new mode.
  app::DictationModes dictation(app::DictationModes::Services{
      w.defaults, [&] { return w.store.get(); },
      [](const std::string&) { return ai::LocalCleanupAvailability::Available; }, [] { return true; },
      [](const app::DictationModes::Notice&) {}, [](const ModeDisplay&) {}, [](const std::string& app) { return app; },
      [](LogLevel, const std::string&) {}});
  EXPECT_EQ(dictation.dictationMode(kSlack), ModeRef::custom(made));

  // Opened from its card and deleted, then brought back with Undo.
  ASSERT_TRUE(
      eventually([&] { return child<QAbstractButton>(pane.list(), ("modeCard." + made.str()).c_str()); }, 2000));
  click(child<QAbstractButton>(pane.list(), ("modeCard." + made.str()).c_str()));
  ASSERT_TRUE(eventually([&] { return pane.editor() != nullptr; }, 2000));
  click(child<QAbstractButton>(pane.editor(), "modeEditor.delete"));
  ASSERT_TRUE(eventually([&] { return child<QAbstractButton>(pane.editor(), "modeEditor.confirmDelete"); }, 2000));
  click(child<QAbstractButton>(pane.editor(), "modeEditor.confirmDelete"));
  ASSERT_TRUE(eventually([&] { return pane.list() != nullptr; }, 2000));
  EXPECT_EQ(w.store->modes().size(), 1u);
  EXPECT_EQ(dictation.dictationMode(kSlack), ModeRef::builtIn(CleanupMode::Cleanup));
  ASSERT_FALSE(w.toastTitles.empty());
  EXPECT_EQ(w.toastTitles.back(), "Deleted Team replies");
  ASSERT_EQ(w.toastActions.back().size(), 1u);
  w.toastActions.back()[0].handler();
  ASSERT_EQ(w.store->modes().size(), 2u);
  EXPECT_EQ(w.store->modes()[0].id, made);
  EXPECT_EQ(dictation.dictationMode(kSlack), ModeRef::custom(made));
  ASSERT_TRUE(
      eventually([&] { return child<QWidget>(pane.list(), ("modeCard." + made.str()).c_str()) != nullptr; }, 2000));
}

TEST(ModesPagesDriven, EscapeCancelsWritingThenLeaves) {
  World w;
  ModesPane pane(w.services(), *w.nav);
  pane.resize(900, 1000);
  pane.show();
  w.nav->showModes(ModesRoute::create());
  ASSERT_TRUE(pane.editor());
  auto* editor = pane.editor();
  editor->model().setDescription("Replies for the support desk.");
  editor->commandReturn();
  EXPECT_EQ(editor->model().phase(), ModeEditorModel::Phase::Writing);
  editor->escape();
  EXPECT_EQ(editor->model().phase(), ModeEditorModel::Phase::Describe);
  EXPECT_TRUE(pane.editor());
  editor->escape();
  ASSERT_TRUE(eventually([&] { return pane.list() != nullptr; }, 2000));
  // The unwritten description is kept for the next new mode.
  EXPECT_EQ(w.defaults.get(settings::kCustomModeDraftDescription), "Replies for the support desk.");
}

// By the keys alone: Ctrl + Return writes, Escape stops the writing and a second Escape leaves,
// though the focused Cancel went with the writing.
TEST(ModesPagesDriven, TheKeysStillAnswerOnceTheWritingIsCancelled) {
  World w;
  // In a window with a control before the page, as the sidebar stands before it.
  QWidget window;
  auto* row = new QHBoxLayout(&window);
  row->addWidget(new QPushButton(QStringLiteral("Home"), &window));
  auto* paneOwned = new ModesPane(w.services(), *w.nav, &window);
  ModesPane& pane = *paneOwned;
  row->addWidget(paneOwned, 1);
  window.resize(1100, 1000);
  window.show();
  window.activateWindow();
  w.nav->showModes(ModesRoute::create());
  ASSERT_TRUE(pane.editor());
  auto* editor = pane.editor();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return QApplication::focusWidget() && editor->isAncestorOf(QApplication::focusWidget()); }, 2000));
  QTest::keyClicks(QApplication::focusWidget(), "Replies for the support desk.");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return, Qt::ControlModifier);
  ASSERT_EQ(editor->model().phase(), ModeEditorModel::Phase::Writing);
  // The keyboard on the writing's Cancel, as when the box it typed in is read-only.
  auto* cancel = child<QAbstractButton>(editor, "modeEditor.cancelWriting");
  ASSERT_TRUE(cancel);
  cancel->setFocus();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  EXPECT_EQ(editor->model().phase(), ModeEditorModel::Phase::Describe);
  ASSERT_TRUE(QApplication::focusWidget());
  EXPECT_TRUE(editor->isAncestorOf(QApplication::focusWidget())) << "the page keeps the keyboard";
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  EXPECT_TRUE(eventually([&] { return pane.list() != nullptr; }, 2000));
}

// Ctrl + N opens a new mode wherever the focus is in the window, as after a click on the sidebar.
TEST(ModesPagesDriven, CtrlNOpensANewModeWhereverTheFocusIs) {
  World w;
  QWidget window;
  auto* row = new QHBoxLayout(&window);
  auto* sidebar = new QPushButton(QStringLiteral("Modes"), &window);
  row->addWidget(sidebar);
  auto* pane = new ModesPane(w.services(), *w.nav, &window);
  row->addWidget(pane, 1);
  window.resize(1100, 1000);
  window.show();
  window.activateWindow();
  sidebar->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == sidebar; }, 2000));
  ASSERT_TRUE(pane->list());
  QTest::keyClick(sidebar, Qt::Key_N, Qt::ControlModifier);
  EXPECT_TRUE(eventually([&] { return pane->editor() != nullptr; }, 2000));
  EXPECT_EQ(w.nav->modesRoute, ModesRoute::create());
}

// Every stop of the Tab key on the Modes pages is a control a screen reader can name: the pages'
// scroll areas took the focus with no ring and no name, a stop where the user seemed to lose it.
TEST(ModesPagesDriven, EveryStopOfTheTabKeyHasAName) {
  World w(true);
  w.store->bind(kMail, ModeRef::builtIn(CleanupMode::Cleanup));
  const auto kept = stored("Weekly report", {kSlack}, ModeAccent::Teal, "doc.text");
  w.add(kept);
  ModesPane pane(w.services(), *w.nav);
  pane.resize(900, 900);
  pane.show();
  QApplication::setActiveWindow(&pane);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&pane));
  const struct {
    const char* page;
    ModesRoute route;
    std::function<QWidget*()> shown;
  } cases[] = {
      {"the list", ModesRoute::list(), [&]() -> QWidget* { return pane.list(); }},
      {"a built-in mode", ModesRoute::builtInMode(CleanupMode::Cleanup),
       [&]() -> QWidget* { return pane.builtInPage(); }},
      {"a mode of the user's", ModesRoute::detail(kept.id), [&]() -> QWidget* { return pane.editor(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    w.nav->showModes(c.route);
    ASSERT_TRUE(eventually([&] { return c.shown() != nullptr && c.shown()->isVisible(); }, 2000));
    QWidget* page = c.shown();
    std::vector<QWidget*> stops;
    for (int i = 0; i < 100; ++i) {
      QWidget* focus = QApplication::focusWidget();
      QTest::keyClick(focus ? focus : page, Qt::Key_Tab);
      focus = QApplication::focusWidget();
      ASSERT_TRUE(focus);
      if (std::find(stops.begin(), stops.end(), focus) != stops.end()) break;
      stops.push_back(focus);
    }
    ASSERT_GT(stops.size(), 1u);
    for (QWidget* stop : stops) {
      if (qobject_cast<QLineEdit*>(stop) || qobject_cast<QPlainTextEdit*>(stop)) continue;
      QAccessibleInterface* face = QAccessible::queryAccessibleInterface(stop);
      ASSERT_TRUE(face);
      EXPECT_FALSE(face->text(QAccessible::Name).isEmpty())
          << stop->metaObject()->className() << " " << stop->objectName().toStdString();
    }
  }
}

TEST(ModesPagesDriven, BuiltInPageAsksOnceThenBindsAndUndoes) {
  World w;
  w.store->bind(kMail, ModeRef::builtIn(CleanupMode::Cleanup));
  ModesPane pane(w.services(), *w.nav);
  pane.resize(900, 900);
  pane.show();
  w.nav->showModes(ModesRoute::builtInMode(CleanupMode::Email));
  ASSERT_TRUE(pane.builtInPage());
  auto* page = pane.builtInPage();
  click(child<QAbstractButton>(page, ("modes.app." + kMail).c_str()));
  EXPECT_EQ(page->pendingApp(), kMail);
  EXPECT_EQ(w.store->builtInBindings().at(kMail), CleanupMode::Cleanup);
  ASSERT_TRUE(eventually([&] { return child<QAbstractButton>(page, "modeEditor.appsConsentOK"); }, 2000));
  click(child<QAbstractButton>(page, "modeEditor.appsConsentOK"));
  EXPECT_EQ(w.store->builtInBindings().at(kMail), CleanupMode::Email);
  ASSERT_TRUE(page->moved());
  EXPECT_EQ(page->moved()->second, ModeRef::builtIn(CleanupMode::Cleanup));
  ASSERT_TRUE(eventually([&] { return child<QAbstractButton>(page, "modes.undo"); }, 2000));
  click(child<QAbstractButton>(page, "modes.undo"));
  EXPECT_EQ(w.store->builtInBindings().at(kMail), CleanupMode::Cleanup);
  click(child<QAbstractButton>(page, "modes.back"));
  ASSERT_TRUE(eventually([&] { return pane.list() != nullptr; }, 2000));
}

TEST(ModesPagesDriven, NewModeAtTheCapShowsTheToast) {
  World w;
  for (int i = 0; i < 50; ++i) w.add(stored("Mode " + std::to_string(i), {}, ModeAccent::Slate, "star"));
  ModesPane pane(w.services(), *w.nav);
  pane.resize(900, 900);
  pane.show();
  click(child<QAbstractButton>(&pane, "modes.newMode"));
  EXPECT_TRUE(pane.list());
  ASSERT_FALSE(w.toastTitles.empty());
  EXPECT_EQ(w.toastTitles.back(), "50 modes");
}

// ---- pictures ----

// Each picture in both appearances, with the interface in English and in Swedish.
class ModesPictures : public ::testing::TestWithParam<std::tuple<Appearance, const char*>> {
 protected:
  void SetUp() override {
    Theme::shared().setAppearance(std::get<0>(GetParam()));
    interface_text::use(std::get<1>(GetParam()), DORVU_CATALOGUE_FOLDER);
  }
  void TearDown() override { interface_text::use("en", {}); }
  static QColor canvas() { return Theme::shared().color(Swatch::canvas); }
  static QString named(const QString& name) {
    return std::string_view(std::get<1>(GetParam())) == "sv" ? name + QStringLiteral("-sv") : name;
  }
  void picture(QWidget* w, const QString& name, QSize size = {900, 1000}) {
    w->resize(size);
    w->show();
    QCoreApplication::processEvents();
    // Grown to what it holds, so nothing is cut off in the picture.
    w->resize(size.width(), std::max(size.height(), w->sizeHint().height()));
    QCoreApplication::processEvents();
    EXPECT_EQ(test::cutTexts(w), std::vector<std::string>{}) << named(name).toStdString();
    test::saveViewPicture(w, named(name), canvas());
  }
};

// The thinking row mid-sweep, in the accent, as the mode editor shows it while it writes.
TEST_P(ModesPictures, ThinkingRow) {
  ThinkingWaveform row(ModeAccent::Purple, false);
  row.show();
  ASSERT_TRUE(eventually([&] { return row.dots().phase() >= 0.3; }, 5000));
  test::saveViewPicture(&row, named("mode-thinking-row"), canvas());
}

TEST_P(ModesPictures, ListPages) {
  {
    World w;
    ModesPane pane(w.services(), *w.nav);
    picture(&pane, "modes-list-empty", {900, 1300});
    auto* empty = child<QWidget>(&pane, "modes.emptyState");
    ASSERT_TRUE(empty);
    // All six presets are offered, none cut off by the row that holds them.
    const auto chips = empty->findChildren<QAbstractButton*>(QRegularExpression("^modes\\.preset\\."));
    EXPECT_EQ(chips.size(), 6);
    for (auto* chip : chips) {
      EXPECT_TRUE(chip->isVisible()) << chip->objectName().toStdString();
      EXPECT_TRUE(chip->parentWidget()->rect().contains(chip->geometry())) << chip->objectName().toStdString();
    }
    EXPECT_TRUE(child<QWidget>(&pane, "modes.guide"));
  }
  {
    World w;
    w.defaults.put(settings::kAutoModeEnabled, true);
    w.defaults.put(settings::kAutoModeReadsBrowserTabs, true);
    w.defaults.set("autoModeCloudHeldSites", json::array({"a|x.com", "b|y.com"}));
    const auto a = stored("Team replies", {kSlack}, ModeAccent::Slate, "bubble.left");
    w.add(a);
    w.add(stored("Customer mails", {kMail, "org.gnome.Terminal"}, ModeAccent::Amber, "envelope"));
    w.add(stored("Bug reports", {}, ModeAccent::Purple, "ladybug"));
    w.add(stored("Commit messages", {}, ModeAccent::Grey, "chevron.left.forwardslash.chevron.right"));
    w.nav->showSavedMode(a.id.str(), "Team replies is saved",
                         "Next time you dictate in Slack, Dorvu writes it this way by itself.");
    ModesPane pane(w.services(), *w.nav);
    picture(&pane, "modes-list", {900, 1500});
    EXPECT_TRUE(child<QWidget>(&pane, "modes.savedBanner"));
  }
  {
    World w;
    w.defaults.put(settings::kLocalModeEnabled, true);
    w.defaults.put(settings::kModesBuiltInCollapsed, true);
    w.add(stored("Team replies", {kSlack}, ModeAccent::Slate, "bubble.left"));
    ModesPane pane(w.services(), *w.nav);
    picture(&pane, "modes-list-local-mode", {900, 1000});
    EXPECT_FALSE(child<QAbstractButton>(&pane, "modes.newMode")->isEnabled());
  }
}

TEST_P(ModesPictures, BuiltInPages) {
  World w;
  w.store->bind(kMail, ModeRef::builtIn(CleanupMode::Email));
  ModesPane pane(w.services(), *w.nav);
  w.nav->showModes(ModesRoute::builtInMode(CleanupMode::Email));
  pane.builtInPage()->toggle(kSlack);  // asks first
  picture(&pane, "modes-builtin-email", {900, 800});
  w.defaults.put(settings::kModeAppsAIConsented, true);
  w.nav->showModes(ModesRoute::builtInMode(CleanupMode::Cleanup));
  pane.builtInPage()->toggle(kMail);  // moves it from Email
  picture(&pane, "modes-builtin-cleanup", {900, 800});
}

TEST_P(ModesPictures, EditorSteps) {
  World w;
  w.add(stored("Team chat", {kSlack}, ModeAccent::Slate, "bubble.left"));
  ModesPane pane(w.services(), *w.nav);
  w.nav->showModes(ModesRoute::create());
  picture(&pane, "mode-editor-describe");
  auto* editor = pane.editor();
  editor->model().setDescription("Short");
  picture(&pane, "mode-editor-describe-short");
  editor->model().setDescription("Replies for the support desk, friendly and brief.");
  editor->model().write();
  picture(&pane, "mode-editor-writing", {900, 800});

  // Written (by hand here), with a preview, an app awaiting the question and a conflict.
  // Ten seconds into the writing: the slower notice and the bordered Cancel.
  w.fire(10);
  EXPECT_TRUE(editor->model().slow());
  picture(&pane, "mode-editor-writing-slow", {900, 800});
  w.nav->showModes(ModesRoute::list());

  auto kept = stored("Weekly report", {kMail}, ModeAccent::Teal, "doc.text");
  w.add(kept);
  w.nav->showModes(ModesRoute::detail(kept.id));
  auto* existing = pane.editor();
  ASSERT_TRUE(existing);
  existing->model().setRulesExpanded(true);
  existing->model().setInstruction("Write it short and plain. Bullets for lists.");
  existing->model().setDescription("Weekly reports for the team, as bullets.");
  picture(&pane, "mode-editor-existing", {900, 1500});
  existing->model().toggleApp(kSlack);  // the question first
  picture(&pane, "mode-editor-existing-consent", {900, 1500});
  click(child<QAbstractButton>(existing, "modeEditor.delete"));
  picture(&pane, "mode-editor-delete", {900, 1500});
}

TEST_P(ModesPictures, EditorResultWithPreviewAndApps) {
  World w(true);
  w.add(stored("Team chat", {kSlack}, ModeAccent::Slate, "bubble.left"));
  ModesPane pane(w.services(), *w.nav);
  w.nav->showModes(ModesRoute::create());
  auto* editor = pane.editor();
  editor->model().setDescription("Short replies for Teams chats and Slack, casual.");
  editor->model().write();
  ASSERT_TRUE(eventually([&] { return editor->model().phase() == ModeEditorModel::Phase::Result; }, 10000));
  ASSERT_TRUE(eventually([&] { return child<QLabel>(editor, "modeEditor.preview") != nullptr; }, 5000));
  editor->model().toggleApp(kSlack);
  picture(&pane, "mode-editor-result", {900, 1400});
}

TEST_P(ModesPictures, FilmSheetHomeCardAndPicker) {
  media::FakeMediaPlayer* fake = nullptr;
  auto player = std::make_unique<media::FakeMediaPlayer>();
  fake = player.get();
  ModesIntroSheet sheet("/nowhere/modes-intro.mp4", std::move(player), true);
  fake->finishLoading(33);
  EXPECT_EQ(fake->status().state, media::PlaybackState::Playing);
  QImage frame(640, 360, QImage::Format_RGB32);
  frame.fill(QColor(40, 90, 140));
  QPainter p(&frame);
  p.setPen(Qt::white);
  p.setFont(QFont(QApplication::font().family(), 28));
  p.drawText(frame.rect(), Qt::AlignCenter, "How modes work");
  p.end();
  fake->sendFrame({1.0, frame});
  picture(&sheet, "modes-intro-sheet", {720, 500});

  World w;
  ModesHomeCardInputs in;
  in.storeLoaded = true;
  in.dictationCount = 20;
  in.appCounts = {{kSlack, 12}};
  in.appName = appName;
  ModesHomeCard card(ModesHomeCardModel::make(in), *w.nav, &w.defaults);
  picture(&card, "modes-home-card", {728, 170});
  click(child<QAbstractButton>(&card, "modes.homeCard.customer_email"));
  EXPECT_EQ(w.nav->modesRoute, ModesRoute::create(ModePreset::CustomerEmail));

  ModeSymbolButton symbol("ladybug", ModeAccent::Purple, nullptr);
  symbol.show();
  symbol.openPicker();
  ASSERT_TRUE(symbol.picker());
  QCoreApplication::processEvents();
  test::saveViewPicture(symbol.picker(), named("mode-symbol-picker"), canvas());
  EXPECT_EQ(symbol.picker()->findChildren<QAbstractButton*>().size(), 49);
}

INSTANTIATE_TEST_SUITE_P(Appearances, ModesPictures,
                         ::testing::Combine(::testing::Values(Appearance::Light, Appearance::Dark),
                                            ::testing::Values("en", "sv")),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) == Appearance::Dark ? "Dark" : "Light") +
                                  (std::string_view(std::get<1>(info.param)) == "sv" ? "Swedish" : "English");
                         });

}  // namespace
}  // namespace dorvu::ui::modes

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  dorvu::ui::Theme::shared().loadFonts();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
