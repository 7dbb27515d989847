/*
 * Tests the seeding of custom modes and app bindings from a JSON plan held in settings. A plan
 * goes through parse and then run, which binds built-in modes, reuses or fetches a custom mode for
 * each listed preset and logs one summary line through the environment's callbacks. SeedWorld and
 * FakeTarget replace those callbacks and the mode store with in-memory records, so order can be
 * checked exactly. The cloud fixture puts the real client in front of a local server, and the last
 * test uses the real store. Results are checked once the main queue in use has done its work.
 */
#include "modes/debug_mode_seed.h"

#include <gtest/gtest.h>

#include <future>
#include <map>

#include "ai_fixture.h"
#include "fake_server.h"
#include "modes/mode_store.h"
#include "platform/serial_queue.h"
#include "platform/user_defaults.h"
#include "storage/store_fixture.h"

namespace dorvu {
namespace {

using ai::CleanupMode;
using ai::ModePreset;
using json = nlohmann::json;
using K = DebugModeSeed::ParseError::Kind;
using Level = DorvuLogger::Level;
namespace Seed = DebugModeSeed;

TEST(DebugModeSeedTest, ParseAcceptsPlansAndNamesTheFirstFault) {
  struct Case {
    std::string text;
    std::optional<Seed::ParseError> error;
  };
  // Only the first fault is reported, and first means key order, not text order: zeta stands
  // before beta in the text, but beta is named because nlohmann::json sorts object keys. Preset
  // names are case-sensitive, a number is no boolean, and an app id with a space is refused both
  // under custom and under builtIn.
  const Case cases[] = {
      {"{}", std::nullopt},
      {"[]", Seed::ParseError{K::NotJSON, {}}},
      {"{nope", Seed::ParseError{K::NotJSON, {}}},
      {R"({"zeta":1,"beta":2,"autoMode":true})", Seed::ParseError{K::UnknownKey, "beta"}},
      {R"({"autoMode":"yes"})", Seed::ParseError{K::BadField, "autoMode"}},
      {R"({"autoMode":1})", Seed::ParseError{K::BadField, "autoMode"}},
      {R"({"custom":{}})", Seed::ParseError{K::BadField, "custom"}},
      {R"({"custom":[{}]})", Seed::ParseError{K::BadField, "custom.preset"}},
      {R"({"custom":[{"preset":3}]})", Seed::ParseError{K::BadField, "custom.preset"}},
      {R"({"custom":[{"preset":"JIRA_BUG"}]})", Seed::ParseError{K::UnknownPreset, "JIRA_BUG"}},
      {R"({"custom":[{"preset":"jira_bug","apps":["a b"]}]})", Seed::ParseError{K::BadField, "custom.apps"}},
      {R"({"custom":[{"preset":"jira_bug","apps":"x"}]})", Seed::ParseError{K::BadField, "custom.apps"}},
      {R"({"builtIn":{"a":3}})", Seed::ParseError{K::BadField, "builtIn"}},
      {R"({"builtIn":{"a b":"Raw"}})", Seed::ParseError{K::BadField, "builtIn"}},
      {R"({"builtIn":{"a":"Shout"}})", Seed::ParseError{K::UnknownBuiltIn, "Shout"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = Seed::parse(c.text);
    if (c.error) {
      EXPECT_EQ(std::get<Seed::ParseError>(r), *c.error);
    } else {
      EXPECT_TRUE(std::holds_alternative<Seed::Plan>(r));
    }
  }

  auto full = Seed::parse(
      R"({"autoMode":false,"custom":[{"preset":"meeting_notes","apps":["md.obsidian"]},{"preset":"jira_bug"}],
          "builtIn":{"org.b":"raw","org.a":"translate → en"}})");
  // Custom entries keep the plan's order, while bindings come out sorted by app, so org.a precedes
  // org.b although it was written second. Left-out apps become an empty list, and built-in names
  // are accepted in lower case too.
  const Seed::Plan want{false,
                        {{ModePreset::MeetingNotes, {"md.obsidian"}}, {ModePreset::JiraBug, {}}},
                        {{"org.a", CleanupMode::TranslateToEn}, {"org.b", CleanupMode::Raw}}};
  EXPECT_EQ(std::get<Seed::Plan>(full), want);

  EXPECT_EQ((Seed::ParseError{K::UnknownKey, "x"}).description(), "unknown key \"x\" (autoMode, custom, builtIn)");
  EXPECT_EQ((Seed::ParseError{K::BadField, "custom.apps"}).description(), "custom.apps has the wrong shape");
  EXPECT_EQ((Seed::ParseError{K::UnknownPreset, "x"}).description(),
            "unknown preset \"x\" (slack_replies, customer_email, jira_bug, meeting_notes, "
            "linkedin_post, commit_message)");
  EXPECT_EQ((Seed::ParseError{K::UnknownBuiltIn, "x"}).description(),
            "unknown built-in mode \"x\" (Cleanup, Raw, Email, AI Prompt, Translate → EN, "
            "Translate → SV)");
  EXPECT_EQ((Seed::ParseError{K::NotJSON, {}}).description(), "not a JSON object");
}

TEST(ModePresetsTest, LanguagesAndRecognition) {
  // Case and region suffix are ignored, no and nn fall under nb, and the other codes tried here
  // become en, the empty one and auto included.
  for (auto [code, lang] : std::initializer_list<std::pair<const char*, const char*>>{
           {"NB", "nb"}, {"no-NO", "nb"}, {"nn", "nb"}, {"sv-SE", "sv"}, {"", "en"}, {"da", "en"}, {"auto", "en"}})
    EXPECT_EQ(ModePresets::presetLanguage(code), lang) << code;
  const std::string nb = ModePresets::description(ModePreset::MeetingNotes, "nb");
  EXPECT_EQ(ModePresets::matching(nb + "\n"), ModePreset::MeetingNotes);
  EXPECT_EQ(ModePresets::matching("Møtereferat. Beslutninger."), std::nullopt);
  EXPECT_EQ(ModePresets::matching(ModePresets::description(ModePreset::CustomerEmail, "sv")),
            ModePreset::CustomerEmail);
  EXPECT_EQ(ModePresets::fromRaw("jira_bug"), ModePreset::JiraBug);
  EXPECT_EQ(ModePresets::fromRaw("JIRA_BUG"), std::nullopt);
}

// The custom modes and bindings of a mode store, in memory.
struct FakeTarget final : ModeSeedTarget {
  std::vector<CustomMode> list;
  std::vector<std::pair<std::string, ModeRef>> binds;
  const std::vector<CustomMode>& modes() const override { return list; }
  void updateModes(const std::function<void(std::vector<CustomMode>&)>& change) override { change(list); }
  void bind(const std::string& app, const ModeRef& ref) override { binds.emplace_back(app, ref); }
};

// A server answer that is accepted as it stands once presetDescription has a value; the failure
// test spoils it in one respect at a time.
ai::AuthorResult answer(const std::string& name, std::optional<std::string> presetDescription) {
  ai::AuthorResult r;
  r.mode.name = name;
  r.mode.symbol = "ladybug";
  r.mode.instruction = "Write " + name;
  r.mode.examples = {{"said", "written"}};
  r.mode.authorPromptVersion = 4;
  r.presetDescription = std::move(presetDescription);
  return r;
}

Uuid fixedId(int n) {
  char buf[40];
  // Zero-padded to the 12 digits of the last group: 100 gives
  // 00000000-0000-4000-8000-000000000100. The parsed result is dereferenced unchecked, so n must
  // not be negative.
  std::snprintf(buf, sizeof buf, "00000000-0000-4000-8000-%012d", n);
  return *Uuid::parse(buf);
}

// Runs plans against a fake target, with preset answers the test sets, on a manual main queue.
struct SeedWorld {
  ManualQueue main;
  FakeTarget target;
  // Needs an answer for each preset a plan will fetch; at() throws for one that is missing.
  std::map<ModePreset, ai::AuthorOutcome> answers;
  std::vector<ModePreset> asked;
  std::vector<std::pair<Level, std::string>> lines;
  std::vector<std::string> events;
  // Starts well above the ids 1 and 2 that a test gives to existing modes, so new ones can't clash
  // with them.
  int nextId = 100;

  // The callbacks capture this, so the world must outlive the queued work. Fetching answers at
  // once on the caller's stack, which keeps runs deterministic, and the fixed clock and counted
  // ids let the tests name exact values.
  Seed::Environment env() {
    return Seed::Environment{main,
                             [this](bool on) { events.push_back(std::string("autoMode ") + (on ? "1" : "0")); },
                             [this](CleanupMode m) { events.push_back("chose " + ai::rawValue(m)); },
                             [this](ModePreset p, std::function<void(ai::AuthorOutcome)> done) {
                               asked.push_back(p);
                               done(answers.at(p));
                             },
                             [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1234)); },
                             "sv",
                             [this](Level l, const std::string& s) { lines.emplace_back(l, s); },
                             [this] { events.push_back("modesChanged"); },
                             [this] { return fixedId(nextId++); }};
  }
  void run(const std::string& text) {
    Seed::run(std::get<Seed::Plan>(Seed::parse(text)), target, env());
    main.drain();
  }
};

TEST(DebugModeSeedTest, EmptyPlanLogsAnEmptySummary) {
  SeedWorld w;
  w.run("{}");
  ASSERT_EQ(w.lines.size(), 1u);
  EXPECT_EQ(w.lines[0], std::pair(Level::Info, std::string("debugSeedModes: ")));
  EXPECT_EQ(w.events, std::vector<std::string>{"modesChanged"});
}

TEST(DebugModeSeedTest, BuildsBindsAndReportsInOrder) {
  SeedWorld w;
  CustomMode existing;
  existing.id = fixedId(1);
  existing.name = "Jira";
  existing.instruction = "x";
  // Padded and in Norwegian, while the environment's language is Swedish: the mode must still be
  // recognised as the Jira preset, so nothing is fetched for it.
  existing.userDescription = "  " + ModePresets::description(ModePreset::JiraBug, "nb") + "\n";
  CustomMode taken = existing;
  taken.id = fixedId(2);
  // Holds the name the server will propose, under a description that matches no preset, so the new
  // mode can't reuse it and becomes Notes 2.
  taken.name = "Notes";
  taken.userDescription = "my own";
  w.target.list = {existing, taken};
  w.answers[ModePreset::MeetingNotes] = answer("Notes", ModePresets::description(ModePreset::MeetingNotes, "en"));
  w.answers[ModePreset::ChatReplies] = answer("Chat", "a text that is not the preset's");

  w.run(R"({"autoMode":false,"builtIn":{"org.z":"raw","org.a":"Email"},
            "custom":[{"preset":"jira_bug","apps":["a.one","a.two"]},
                      {"preset":"meeting_notes","apps":["md.obsidian"]},
                      {"preset":"slack_replies"}]})");

  EXPECT_EQ(w.asked, (std::vector<ModePreset>{ModePreset::MeetingNotes, ModePreset::ChatReplies}));
  // Built-in choices follow app order, org.a before org.z, and modesChanged comes last, after the
  // other changes.
  EXPECT_EQ(w.events, (std::vector<std::string>{"chose Email", "chose Raw", "autoMode 0", "modesChanged"}));
  ASSERT_EQ(w.lines.size(), 1u);
  EXPECT_EQ(w.lines[0].first, Level::Info);
  // Custom entries in plan order, then built-in ones, then autoMode. This isn't the order of the
  // bindings checked at the end, where the built-in ones come first.
  EXPECT_EQ(w.lines[0].second,
            "debugSeedModes: Jira (existing) <- a.one, a.two; Notes 2 <- md.obsidian; Chat <- no "
            "apps; Email <- org.a; Raw <- org.z; autoMode off");

  ASSERT_EQ(w.target.list.size(), 4u);
  const CustomMode& notes = w.target.list[2];
  EXPECT_EQ(notes.id, fixedId(100));
  EXPECT_EQ(notes.name, "Notes 2");
  EXPECT_EQ(notes.accent, ModeAccent::Teal);
  EXPECT_EQ(notes.symbol, "ladybug");
  // The server's text is the preset's (in English): kept as it came.
  EXPECT_EQ(notes.userDescription, ModePresets::description(ModePreset::MeetingNotes, "en"));
  EXPECT_EQ(notes.instruction, "Write Notes");
  EXPECT_EQ(notes.authoredInstruction, "Write Notes");
  EXPECT_EQ(notes.examples, (std::vector<CustomMode::Example>{{"said", "written"}}));
  EXPECT_EQ(notes.authorPromptVersion, 4);
  EXPECT_EQ(notes.createdAt, std::chrono::system_clock::time_point(std::chrono::seconds(1234)));
  EXPECT_TRUE(notes.appBindings.empty());
  // An unrecognised text from the server: the preset's own text in the dictation language.
  EXPECT_EQ(w.target.list[3].userDescription, ModePresets::description(ModePreset::ChatReplies, "sv"));
  EXPECT_EQ(w.target.list[3].accent, ModeAccent::Slate);

  const std::vector<std::pair<std::string, ModeRef>> binds = {{"org.a", ModeRef::builtIn(CleanupMode::Email)},
                                                              {"org.z", ModeRef::builtIn(CleanupMode::Raw)},
                                                              {"a.one", ModeRef::custom(fixedId(1))},
                                                              {"a.two", ModeRef::custom(fixedId(1))},
                                                              {"md.obsidian", ModeRef::custom(fixedId(100))}};
  EXPECT_EQ(w.target.binds, binds);
}

TEST(DebugModeSeedTest, FailedPresetsCostOnlyTheirEntry) {
  SeedWorld w;
  // Quality AsWritten spoils an otherwise good answer: even with the right preset text it counts
  // as no preset.
  auto asWritten = answer("As said", ModePresets::description(ModePreset::JiraBug, "en"));
  asWritten.mode.quality = ai::AuthoredMode::Quality::AsWritten;
  w.answers[ModePreset::JiraBug] = asWritten;
  w.answers[ModePreset::MeetingNotes] = answer("No preset text", std::nullopt);
  w.answers[ModePreset::CustomerEmail] = ai::CleanupError::network(http::TransportError::Failed, "Could not connect");
  w.answers[ModePreset::LinkedInPost] = ai::CleanupError::of(ai::CleanupErrorKind::ServerUnavailable);
  w.answers[ModePreset::CommitMessage] = ai::CleanupError::of(ai::CleanupErrorKind::LocalMode);
  w.answers[ModePreset::ChatReplies] = answer("Chat", std::nullopt);
  // Without this text the entry would be skipped like meeting_notes; with it, the mode can also be
  // found again in the second run.
  std::get<ai::AuthorResult>(w.answers[ModePreset::ChatReplies]).presetDescription =
      ModePresets::description(ModePreset::ChatReplies, "sv");

  w.run(R"({"builtIn":{"org.a":"Raw"},"custom":[{"preset":"jira_bug"},{"preset":"meeting_notes"},
            {"preset":"customer_email"},{"preset":"linkedin_post"},{"preset":"commit_message"},
            {"preset":"slack_replies","apps":["slack"]}]})");

  ASSERT_EQ(w.lines.size(), 1u);
  EXPECT_EQ(w.lines[0].first, Level::Error);
  // Successes stand first and failures at the end, so jira_bug moves behind Chat and Raw although
  // the plan lists it first among the custom entries. With failures present, the whole line is
  // logged as an error.
  EXPECT_EQ(w.lines[0].second,
            "debugSeedModes: Chat <- slack; Raw <- org.a; FAILED jira_bug skipped (the server sent "
            "no preset); FAILED meeting_notes skipped (the server sent no preset); FAILED "
            "customer_email skipped (offline: Could not connect); FAILED linkedin_post skipped "
            "(server unavailable); FAILED commit_message skipped (" +
                ai::CleanupError::of(ai::CleanupErrorKind::LocalMode).pillText() + ")");
  ASSERT_EQ(w.target.list.size(), 1u);
  EXPECT_EQ(w.target.list[0].name, "Chat");

  // Applied again: the mode is found by its description and nothing is asked.
  w.asked.clear();
  w.lines.clear();
  w.run(R"({"custom":[{"preset":"slack_replies","apps":["slack"]}]})");
  EXPECT_TRUE(w.asked.empty());
  EXPECT_EQ(w.lines.at(0).second, "debugSeedModes: Chat (existing) <- slack");
  EXPECT_EQ(w.target.list.size(), 1u);
}

TEST(DebugModeSeedTest, LaunchTakesThePlanOnlyWithDeveloperHooks) {
  test::TempDir dir;
  UserDefaults d(dir / "settings.json", {});
  std::vector<std::string> log;
  auto sink = [&](Level l, const std::string& s) { log.push_back(std::string(DorvuLogger::word(l)) + " " + s); };
  const std::string plan = R"({"builtIn":{"org.a":"Raw"}})";

  // A settings write alone does nothing: the plan stays, unread.
  d.set(Seed::kKey, plan);
  EXPECT_EQ(Seed::takeAtLaunch(d, false, sink), std::nullopt);
  EXPECT_EQ(d.string(Seed::kKey), plan);
  EXPECT_TRUE(log.empty());

  // Taking removes the key at once and hands over the original text along with the plan, which is
  // what allows it to be put back later.
  auto pending = Seed::takeAtLaunch(d, true, sink);
  ASSERT_TRUE(pending);
  EXPECT_FALSE(d.contains(Seed::kKey));
  EXPECT_EQ(pending->text, plan);

  // An unreadable modes file: nothing is seeded and the plan waits for the next launch.
  SeedWorld w;
  // The true says the modes file is unreadable: the text goes back under the key and the target
  // isn't touched.
  Seed::runWhenLoaded(*pending, true, d, w.target, w.env());
  w.main.drain();
  EXPECT_TRUE(w.target.binds.empty());
  EXPECT_EQ(d.string(Seed::kKey), plan);
  EXPECT_EQ(w.lines.at(0).second, "debugSeedModes: the modes file can't be read right now; kept for the next launch");

  Seed::runWhenLoaded(*pending, false, d, w.target, w.env());
  w.main.drain();
  EXPECT_EQ(w.target.binds.size(), 1u);

  // Well-formed JSON of the wrong shape. It is dropped rather than kept, so the same error isn't
  // logged again at the next launch, and the log line quotes the text for whoever set it.
  d.set(Seed::kKey, "{\"builtIn\":3}");
  EXPECT_EQ(Seed::takeAtLaunch(d, true, sink), std::nullopt);
  EXPECT_FALSE(d.contains(Seed::kKey));
  EXPECT_EQ(log.back(), "ERROR debugSeedModes: ignored, builtIn has the wrong shape: {\"builtIn\":3}");
}

// The preset requests through the real cloud client, against a server of ours on 127.0.0.1.
class DebugModeSeedCloudTest : public ::testing::Test {
 protected:
  // Members are built in this order: client needs the server's address and the world's services,
  // and author needs client.
  test::AiWorld world;
  test::FakeServer server;
  ai::ClaudeCleanup client{server.base() + "/dorvu-cleanup", world.services()};
  ai::ModeAuthor author{client};
  SerialQueue main{"test.seed.main"};
  FakeTarget target;

  // The summary line of one run; the main queue is where the target is touched.
  std::string seed(const std::string& plan, ai::ModeAuthor& a) {
    // Set from the main queue's thread and awaited on the test's. A promise takes one value, so a
    // second summary line in a run would throw.
    std::promise<std::string> summary;
    Seed::Environment env{main,
                          [](bool) {},
                          [](CleanupMode) {},
                          Seed::cloudFetcher(a, "sv-SE"),
                          [] { return std::chrono::system_clock::now(); },
                          "sv-SE",
                          [&](Level, const std::string& s) { summary.set_value(s); },
                          {}};
    auto parsed = std::get<Seed::Plan>(Seed::parse(plan));
    main.post([&, parsed, env] { Seed::run(parsed, target, env); });
    std::string s = summary.get_future().get();
    // The summary arrives from inside a task that may not have returned yet. Waiting for the queue
    // keeps summary alive while set_value finishes and lets the test read target without a race.
    main.waitIdle();
    return s;
  }
};

TEST_F(DebugModeSeedCloudTest, ServerAnswersBecomeModes) {
  // sv-SE is cut to sv to pick the text, but the request carries the full code.
  const std::string presetText = ModePresets::description(ModePreset::JiraBug, "sv");
  server.reply(200, json{{"mode", {{"name", "Buggar"}, {"instruction", "Skriv ärenden."}, {"symbol", "ladybug"}}},
                         {"preset", {{"description", presetText}}}}
                        .dump());
  EXPECT_EQ(seed(R"({"custom":[{"preset":"jira_bug","apps":["org.jira"]}]})", author),
            "debugSeedModes: Buggar <- org.jira");
  ASSERT_EQ(server.requests().size(), 1u);
  const auto body = json::parse(server.requests()[0].body);
  EXPECT_EQ(body["presetId"], "jira_bug");
  EXPECT_EQ(body["description"], presetText);
  EXPECT_EQ(body["language"], "sv-SE");
  ASSERT_EQ(target.list.size(), 1u);
  EXPECT_EQ(target.list[0].userDescription, presetText);
  EXPECT_EQ(target.list[0].accent, ModeAccent::Purple);
}

TEST_F(DebugModeSeedCloudTest, ServerFaultsAreReportedPerEntry) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::string want;
  };
  // A status of 200 isn't enough: a body that doesn't parse and a mode without its preset text
  // both count as no preset, while the 503 is named as a server fault.
  const Case cases[] = {
      {"server error", 503, "oops", "FAILED meeting_notes skipped (server unavailable)"},
      {"malformed answer", 200, "{\"mode\":", "FAILED meeting_notes skipped (the server sent no preset)"},
      {"answer without the preset text", 200, json{{"mode", {{"name", "N"}, {"instruction", "I"}}}}.dump(),
       "FAILED meeting_notes skipped (the server sent no preset)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.reply(c.status, c.body);
    EXPECT_EQ(seed(R"({"custom":[{"preset":"meeting_notes"}]})", author), "debugSeedModes: " + c.want);
  }
  EXPECT_TRUE(target.list.empty());
}

TEST_F(DebugModeSeedCloudTest, PresetDescriptionFollowsTheLanguageAndIsSwedishWithoutOne) {
  struct Case {
    std::string language;
    std::string textLanguage;
    std::optional<std::string> sent;
  };
  // Without a definite language the fetcher sends no language field and uses the Swedish text,
  // where presetLanguage alone would give en for "" and auto. A regional code is sent whole but
  // reduced for the text, en-GB to en.
  const Case cases[] = {
      {"", "sv", std::nullopt},
      {"auto", "sv", std::nullopt},
      {"en-GB", "en", "en-GB"},
      {"nb", "nb", "nb"},
  };
  server.reply(200, "{\"mode\":");  // the answer does not matter here
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    const std::size_t before = server.requests().size();
    test::Awaited<ai::AuthorOutcome> done;
    Seed::cloudFetcher(author, c.language)(ModePreset::CustomerEmail, done.callback());
    (void)done.get();
    ASSERT_EQ(server.requests().size(), before + 1);
    const auto body = json::parse(server.requests().back().body);
    EXPECT_EQ(body["description"], ModePresets::description(ModePreset::CustomerEmail, c.textLanguage));
    // Asks contains first because operator[] on a const object requires the key to be there.
    EXPECT_EQ(body.contains("language") ? std::optional(body["language"].get<std::string>()) : std::nullopt, c.sent);
  }
}

TEST_F(DebugModeSeedCloudTest, NoServerMeansOffline) {
  int port;
  {
    // Borrows a free port and lets the server go, so that nothing is expected to listen there when
    // the client calls.
    test::FakeServer gone;
    port = gone.port();
  }
  ai::ClaudeCleanup offline{"http://127.0.0.1:" + std::to_string(port) + "/dorvu-cleanup", world.services()};
  ai::ModeAuthor a{offline};
  const std::string s = seed(R"({"custom":[{"preset":"linkedin_post"}]})", a);
  // Only the start is compared, as the text after "offline" describes the network error and can
  // differ by platform.
  EXPECT_TRUE(s.starts_with("debugSeedModes: FAILED linkedin_post skipped (offline: ")) << s;
}

TEST_F(DebugModeSeedCloudTest, LocalModeSendsNothing) {
  // Local mode refuses the fetch before a request is made, while the built-in binding needs no
  // server and still goes through.
  world.defaults->set("localModeEnabled", true);
  server.reply(200, "{}");
  EXPECT_EQ(seed(R"({"builtIn":{"org.a":"raw"},"custom":[{"preset":"commit_message"}]})", author),
            "debugSeedModes: Raw <- org.a; FAILED commit_message skipped (" +
                ai::CleanupError::of(ai::CleanupErrorKind::LocalMode).pillText() + ")");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(target.binds.size(), 1u);
}

TEST(DebugModeSeedStoreTest, SeedsTheModeStore) {
  test::StoreFixture f;
  // Two manual queues are in play: this one carries the store's callbacks, w.main the seeding.
  // Each has to be drained by itself.
  ManualQueue main;
  UserDefaults defaults{f.dir / "settings.json", {}};
  ModeStore store(ModeStore::Deps{main, *f.keychain, defaults, f.log, f.dir.path()});
  // Disk work and main-queue callbacks take turns while loading, and a manual queue runs nothing
  // by itself, so the two are alternated. Three rounds are enough, as the assertion below
  // confirms.
  for (int i = 0; i < 3; ++i) {
    store.waitForIO();
    main.drain();
  }
  ASSERT_TRUE(store.isLoaded());
  ModeStoreSeedTarget target(store);
  SeedWorld w;
  w.answers[ModePreset::MeetingNotes] = answer("Notes", ModePresets::description(ModePreset::MeetingNotes, "sv"));
  Seed::Environment env = w.env();
  Seed::run(std::get<Seed::Plan>(Seed::parse(
                R"({"builtIn":{"org.t":"Raw"},"custom":[{"preset":"meeting_notes","apps":["md.obsidian"]}]})")),
            target, env);
  w.main.drain();
  store.waitForIO();
  main.drain();
  ASSERT_EQ(store.modes().size(), 1u);
  // The real store writes the app into the mode itself, which FakeTarget doesn't do.
  EXPECT_EQ(store.modes()[0].appBindings, std::vector<std::string>{"md.obsidian"});
  EXPECT_EQ(store.builtInBindings().at("org.t"), CleanupMode::Raw);
}

}  // namespace
}  // namespace dorvu
