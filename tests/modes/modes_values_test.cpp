/*
 * Exercises the whole life of a dictation mode: its text forms, its storage in settings and JSON,
 * its binding to apps and the final choice among competing sources. Most tests walk a table of
 * named rows, building fresh state for each row and printing the row's name when a check fails.
 * The helpers at the top give fixed ids and modes, so expected values can be written as small
 * numbers. Bindings made per app feed the resolution tests, and the override tested there is the
 * same type whose release the tracker tests cover. The tracker rows replay events in order, since
 * the outcome depends on whether a dictation is running when each event arrives.
 */
#include <gtest/gtest.h>

#include "modes/app_mode_bindings.h"
#include "modes/mode_resolution.h"
#include "platform/user_defaults.h"
#include "support/temp_dir.h"

namespace dorvu {
namespace {

using ai::CleanupMode;

// Pads n with zeros to fill the last twelve digits, so id(7) ends in 000000000007 and a larger n
// gives a larger id, which the tie-break rows in the resolution test rely on. The parse result is
// dereferenced directly, so n must not be negative: a minus sign would land among the digits.
Uuid id(int n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "00000000-0000-4000-8000-%012d", n);
  return *Uuid::parse(buf);
}

// Two calls with the same arguments give equal modes, which lets tests compare against a fresh
// mode(2) to prove an entry was left alone. Dates keep their defaults; tests that need them set
// them afterwards.
CustomMode mode(int n, std::vector<std::string> apps = {}) {
  CustomMode m;
  m.id = id(n);
  m.name = "Mode " + std::to_string(n);
  m.instruction = "Rewrite " + std::to_string(n);
  m.appBindings = std::move(apps);
  return m;
}

ModeRef builtIn(CleanupMode m) { return ModeRef::builtIn(m); }

// Each row is checked both ways, from reference to text and back. A built-in mode has a prefixed
// storage key but a bare recorded name, while a custom mode uses the same text for both.
TEST(ModeRefTest, TextFormsRoundTripAndRejectJunk) {
  struct Case {
    ModeRef ref;
    std::string key;
    std::string recorded;
  };
  const Case cases[] = {
      {builtIn(CleanupMode::Cleanup), "builtin:Cleanup", "Cleanup"},
      {builtIn(CleanupMode::AiPrompt), "builtin:AI Prompt", "AI Prompt"},
      {builtIn(CleanupMode::TranslateToSv), "builtin:Translate → SV", "Translate → SV"},
      {ModeRef::custom(id(7)), "custom:00000000-0000-4000-8000-000000000007",
       "custom:00000000-0000-4000-8000-000000000007"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.ref.storageKey(), c.key);
    EXPECT_EQ(c.ref.recordedName(), c.recorded);
    EXPECT_EQ(ModeRef::fromStorageKey(c.key), c.ref) << c.key;
    EXPECT_EQ(ModeRef::fromRecordedName(c.recorded), c.ref) << c.recorded;
  }
  // Matching is exact: "builtin:cleanup" fails on case alone, and "Cleanup" fails here although it
  // is a valid recorded name. The last entry has the right length but ends in Z, which is no hex
  // digit.
  for (std::string bad : {"", "builtin:", "builtin:cleanup", "Cleanup", "custom:", "custom:1234",
                          "custom:00000000-0000-4000-8000-00000000000Z"})
    EXPECT_FALSE(ModeRef::fromStorageKey(bad)) << bad;
  // An unknown recorded name gives no result instead of falling back to some default mode.
  EXPECT_FALSE(ModeRef::fromRecordedName("raw"));
  EXPECT_NE(builtIn(CleanupMode::Raw), ModeRef::custom(id(0)));
}

// A saved pick counts only while the legacy cleanupMode key is as the save left it. If that key is
// set, changed or removed later, it decides again, and its absence means Raw.
TEST(ModeRefTest, ManualModeFromSettings) {
  struct Case {
    const char* name;
    std::function<void(UserDefaults&)> setup;
    ModeRef expected;
  };
  const Case cases[] = {
      {"nothing stored gives Raw", [](UserDefaults&) {}, builtIn(CleanupMode::Raw)},
      {"legacy key only", [](UserDefaults& d) { d.set("cleanupMode", "Email"); }, builtIn(CleanupMode::Email)},
      {"saved custom pick", [](UserDefaults& d) { ModeRef::saveCurrent(ModeRef::custom(id(3)), d); },
       ModeRef::custom(id(3))},
      {"legacy key changed by an older build after the save wins",
       [](UserDefaults& d) {
         // Email is in place when the pick is saved and AI Prompt replaces it afterwards. That
         // difference is what discards custom mode 3.
         d.set("cleanupMode", "Email");
         ModeRef::saveCurrent(ModeRef::custom(id(3)), d);
         d.set("cleanupMode", "AI Prompt");
       },
       builtIn(CleanupMode::AiPrompt)},
      {"legacy key removed after the save gives Raw, not the saved pick",
       [](UserDefaults& d) {
         // Removal counts as a change too: Email was present at the save and nothing is there at
         // the load, so the result is Raw and not custom mode 3.
         d.set("cleanupMode", "Email");
         ModeRef::saveCurrent(ModeRef::custom(id(3)), d);
         d.remove("cleanupMode");
       },
       builtIn(CleanupMode::Raw)},
      {"legacy key written where the save found none wins",
       [](UserDefaults& d) {
         // The save has to remember that no legacy value existed. Otherwise the Email written
         // afterwards could not be told from one that was already there.
         ModeRef::saveCurrent(ModeRef::custom(id(3)), d);
         d.set("cleanupMode", "Email");
       },
       builtIn(CleanupMode::Email)},
      {"unreadable stored key falls back to the legacy key",
       [](UserDefaults& d) {
         // The echo equals the legacy value here, so the stored pick does not look outdated. The
         // unreadable key alone forces the fallback.
         d.set("currentModeRef", "custom:nonsense");
         d.set("cleanupMode", "Cleanup");
         d.set("currentModeRefLegacyEcho", "Cleanup");
       },
       builtIn(CleanupMode::Cleanup)},
  };
  for (const auto& c : cases) {
    // A new directory per row keeps one row's stored keys from reaching the next, which matters
    // most for the rows that expect a key to be absent.
    test::TempDir dir;
    UserDefaults d(dir / "settings.json", {});
    c.setup(d);
    EXPECT_EQ(ModeRef::loadCurrent(d), c.expected) << c.name;
  }
}

// Decoding is strict about id, name and instruction and lenient about the rest: a missing or
// malformed optional field takes its default, while a bad required field rejects the whole mode.
TEST(CustomModeTest, DecodingDefaultsAndFailures) {
  auto minimal = nlohmann::json{{"id", id(1).uppercased()}, {"name", "N"}, {"instruction", "I"}};
  auto m = CustomMode::fromJson(minimal);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->symbol, "text.bubble");
  EXPECT_EQ(m->accent, ModeAccent::Slate);
  EXPECT_TRUE(m->examples.empty() && m->appBindings.empty() && m->userDescription.empty());
  EXPECT_EQ(m->createdAt, CustomMode::Time{});
  EXPECT_FALSE(m->lastUsedAt || m->authorPromptVersion || m->authoredInstruction);
  // Nine matches the three required fields plus the six defaulted ones checked above, so the three
  // unset optional values are left out of the output.
  EXPECT_EQ(m->toJson().size(), 9u);

  struct Damaged {
    const char* key;
    nlohmann::json value;
    std::function<bool(const CustomMode&)> check;
  };
  // The teal row holds a good value, which shows that the accent is really read and that Slate in
  // the other two is a fallback. Lists are all or nothing: ["a", 2] decodes to an empty list, not
  // to ["a"], and one example without "written" drops its intact neighbour as well.
  const Damaged damaged[] = {
      {"accent", "pink", [](const auto& x) { return x.accent == ModeAccent::Slate; }},
      {"accent", 3, [](const auto& x) { return x.accent == ModeAccent::Slate; }},
      {"accent", "teal", [](const auto& x) { return x.accent == ModeAccent::Teal; }},
      {"examples", nlohmann::json::parse(R"([{"said":"a","written":"b"},{"said":"c"}])"),
       [](const auto& x) { return x.examples.empty(); }},
      {"appBindings", nlohmann::json::parse(R"(["a", 2])"), [](const auto& x) { return x.appBindings.empty(); }},
      {"createdAt", "yesterday", [](const auto& x) { return x.createdAt == CustomMode::Time{}; }},
      {"description", 5, [](const auto& x) { return x.userDescription.empty(); }},
  };
  for (const auto& d : damaged) {
    auto j = minimal;
    j[d.key] = d.value;
    auto x = CustomMode::fromJson(j);
    // Stops the test before x is dereferenced below; a damaged optional field must still yield a
    // mode.
    ASSERT_TRUE(x) << d.key;
    EXPECT_TRUE(d.check(*x)) << d.key << " " << d.value.dump();
  }
  for (const char* required : {"id", "name", "instruction"}) {
    auto j = minimal;
    j.erase(required);
    EXPECT_FALSE(CustomMode::fromJson(j)) << required;
    // The same key is tried twice, first missing and then present with a number, because the two
    // can fail on different paths in a decoder.
    j[required] = 12;
    EXPECT_FALSE(CustomMode::fromJson(j)) << required;
  }
  // Here the type is right and only the content is wrong, so the id must be parsed as well as read
  // as a string.
  auto badId = minimal;
  badId["id"] = "not-a-uuid";
  EXPECT_FALSE(CustomMode::fromJson(badId));

  // Fills fields that the minimal object leaves at their defaults, so the round trip would show a
  // value lost on the way. The bindings are given out of alphabetical order to catch any sorting.
  auto full = mode(2, {"b", "a"});
  full.lastUsedAt = CustomMode::Time(std::chrono::seconds(1767225600));
  full.authorPromptVersion = 4;
  full.examples = {{"hi", "Hi."}};
  EXPECT_EQ(CustomMode::fromJson(full.toJson()), full);
  // Proves that equality looks at the order of bindings; without that, the round-trip check above
  // could not notice a reordering.
  auto reordered = full;
  reordered.appBindings = {"a", "b"};
  EXPECT_NE(reordered, full);
}

// The number passed to move is an offset from the current place. Mode 1 starts at index 0, so +10
// would reach index 10 and is held at the last index, 2; then -10 is held at 0.
TEST(CustomModeTest, MoveClampsAndBoundLookup) {
  std::vector<CustomMode> list = {mode(1, {"x"}), mode(2), mode(3, {"x", "y"})};
  CustomMode::move(id(1), 10, list);
  EXPECT_EQ(list.back().id, id(1));
  CustomMode::move(id(1), -10, list);
  EXPECT_EQ(list.front().id, id(1));
  // An app listed in several modes yields all their ids. The result is a set, so it says nothing
  // about which mode wins; that is settled during resolution.
  EXPECT_EQ(CustomMode::ids("x", list), (std::unordered_set<Uuid>{id(1), id(3)}));
  EXPECT_TRUE(CustomMode::ids("z", list).empty());
}

TEST(CustomModeTest, ReplaceMatchingTakesEachGivenModeInOrderAndIgnoresTheRest) {
  // Id 1 appears twice so that replacing the first match can be told from replacing every match.
  std::vector<CustomMode> list = {mode(1), mode(2), mode(1), mode(3)};
  auto named = [](int n, const std::string& name) {
    auto m = mode(n);
    m.name = name;
    return m;
  };
  CustomMode::replaceMatching({named(3, "three"), named(9, "none"), named(1, "first"), named(1, "second")}, list);
  // Still four entries: the given mode 9 matches nothing and is not appended. The check is fatal
  // because the lines below index the list.
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].name, "second");  // the later of two with one id wins the first place
  EXPECT_EQ(list[1], mode(2));
  EXPECT_EQ(list[2], mode(1));  // only the first match is replaced
  EXPECT_EQ(list[3].name, "three");
}

TEST(CustomModeTest, MoveOntoTakesTheTargetsPlace) {
  // Turns the list into letters, id 1 as A up to id 4 as D, so a lost or doubled mode shows up as
  // a missing or repeated letter.
  auto order = [](const std::vector<CustomMode>& list) {
    std::string s;
    for (const auto& m : list)
      for (int n = 1; n <= 4; ++n)
        if (m.id == id(n)) s += char('A' + n - 1);
    return s;
  };
  struct Case {
    int dragged, onto;
    std::string after;
  };
  // The dragged mode ends at the index the target had before the move. For 1 onto 3, C is at index
  // 2; taking A out leaves BCD, and putting it back at index 2 gives BCAD, after the target. For 4
  // onto 2, D goes to index 1 and gives ADBC, before the target. Dropping a mode on itself, or
  // naming an unknown id on either side, leaves the order as it was.
  for (const Case& c :
       {Case{1, 3, "BCAD"}, Case{4, 2, "ADBC"}, Case{2, 2, "ABCD"}, Case{9, 2, "ABCD"}, Case{2, 9, "ABCD"}}) {
    SCOPED_TRACE(std::to_string(c.dragged) + " onto " + std::to_string(c.onto));
    std::vector<CustomMode> list = {mode(1), mode(2), mode(3), mode(4)};
    CustomMode::move(id(c.dragged), id(c.onto), list);
    EXPECT_EQ(order(list), c.after);
  }
}

TEST(CustomModeTest, ExampleOutputsAndWhetherTheExamplesTranslate) {
  struct Case {
    const char* name;
    std::vector<CustomMode::Example> examples;
    std::string outputs;
    bool translates;
  };
  // Outputs are the written halves joined by one newline, with none at the end. Whether the
  // examples translate depends on the languages of the two halves, not on how much the wording
  // differs: the second row rewords its sentences and still gives false. Norwegian to Swedish
  // gives false as well, so differing languages alone are not enough.
  const std::vector<Case> cases = {
      {"no examples", {}, "", false},
      {"the same language",
       {{"please send me the report from yesterday before lunch", "Please send me yesterday's report before lunch."},
        {"can you book the meeting room for tomorrow morning",
         "Could you book the meeting room for tomorrow morning?"}},
       "Please send me yesterday's report before lunch.\nCould you book the meeting room for tomorrow morning?",
       false},
      {"said in Swedish, written in English",
       {{"kan du skicka rapporten från igår innan lunch tack",
         "Could you send yesterday's report before lunch, please?"},
        {"vi ses på mötet i morgon bitti klockan nio", "See you at the meeting tomorrow morning at nine."}},
       "Could you send yesterday's report before lunch, please?\nSee you at the meeting tomorrow morning at nine.",
       true},
      {"Norwegian into Swedish counts as one language",
       {{"kan du sende rapporten fra i går før lunsj takk", "Kan du skicka rapporten från igår före lunch, tack?"},
        {"vi sees på møtet i morgen tidlig klokken ni", "Vi ses på mötet i morgon bitti klockan nio."}},
       "Kan du skicka rapporten från igår före lunch, tack?\nVi ses på mötet i morgon bitti klockan nio.",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CustomMode m;
    m.examples = c.examples;
    EXPECT_EQ(m.exampleOutputs(), c.outputs);
    EXPECT_EQ(m.examplesChangeLanguage(), c.translates);
  }
}

// After assign, the app is bound in one place at most, whatever the input held. The moved-from
// value names the place that lost the app and stays empty when the target already had it or
// nothing was bound.
TEST(AppModeBindingsTest, AssignAndUnassign) {
  struct Case {
    const char* name;
    std::vector<CustomMode> modes;
    BuiltInBindings builtIn;
    std::optional<ModeRef> target;  // nothing: unassign
    std::vector<std::vector<std::string>> wantApps;
    BuiltInBindings wantBuiltIn;
    std::optional<ModeRef> wantMoved;
  };
  const std::string a = "org.mozilla.firefox";
  // When both a custom mode and a built-in binding hold the app, the custom mode is the one
  // reported as moved from, as the last row shows. An unknown custom target still clears the old
  // places, so the app ends up unbound instead of keeping its former mode. Entries for "b" and "c"
  // are there to show that other apps are not touched.
  const Case cases[] = {
      {"listed twice: assign to the later takes it from the earlier",
       {mode(1, {a}), mode(2, {a})},
       {},
       ModeRef::custom(id(2)),
       {{}, {a}},
       {},
       ModeRef::custom(id(1))},
      {"same custom target keeps one entry", {mode(1, {a})}, {}, ModeRef::custom(id(1)), {{a}}, {}, std::nullopt},
      {"built-in target takes it from a custom mode",
       {mode(1, {a, "b"})},
       {},
       builtIn(CleanupMode::Raw),
       {{"b"}},
       {{a, CleanupMode::Raw}},
       ModeRef::custom(id(1))},
      {"custom target takes it from a built-in binding",
       {mode(1)},
       {{a, CleanupMode::Email}},
       ModeRef::custom(id(1)),
       {{a}},
       {},
       builtIn(CleanupMode::Email)},
      {"unknown custom target binds nowhere",
       {mode(1, {a})},
       {{a, CleanupMode::Email}},
       ModeRef::custom(id(9)),
       {{}},
       {},
       ModeRef::custom(id(1))},
      {"same built-in target",
       {mode(1)},
       {{a, CleanupMode::Raw}},
       builtIn(CleanupMode::Raw),
       {{}},
       {{a, CleanupMode::Raw}},
       std::nullopt},
      {"unassign of an unbound app changes nothing",
       {mode(1, {"b"})},
       {{"c", CleanupMode::Raw}},
       std::nullopt,
       {{"b"}},
       {{"c", CleanupMode::Raw}},
       std::nullopt},
      {"unassign clears both places",
       {mode(1, {a})},
       {{a, CleanupMode::Raw}},
       std::nullopt,
       {{}},
       {},
       ModeRef::custom(id(1))},
  };
  for (const auto& c : cases) {
    auto r = c.target ? AppModeBindings::assign(a, *c.target, c.modes, c.builtIn)
                      : AppModeBindings::unassign(a, c.modes, c.builtIn);
    // Must be fatal: the loop below uses an index from the result to read the expected list.
    ASSERT_EQ(r.modes.size(), c.wantApps.size()) << c.name;
    for (size_t i = 0; i < r.modes.size(); ++i) EXPECT_EQ(r.modes[i].appBindings, c.wantApps[i]) << c.name;
    EXPECT_EQ(r.builtIn, c.wantBuiltIn) << c.name;
    EXPECT_EQ(r.movedFrom, c.wantMoved) << c.name;
  }
  // A built-in binding goes when a custom mode lists the same app: a is bound in mode 1 and drops
  // out, b is not and stays.
  EXPECT_EQ(AppModeBindings::prunedBuiltIn({{a, CleanupMode::Raw}, {"b", CleanupMode::Raw}}, {mode(1, {a})}),
            (BuiltInBindings{{"b", CleanupMode::Raw}}));
  // App ids that differ in case are separate entries, and the capital sorts first. The Email entry
  // is filtered out because only Raw was asked for.
  EXPECT_EQ(AppModeBindings::apps(CleanupMode::Raw,
                                  {{"b", CleanupMode::Raw}, {"B", CleanupMode::Raw}, {"a", CleanupMode::Email}}),
            (std::vector<std::string>{"B", "b"}));
}

// Picks are counted per app for one mode in a row, and the policy then turns the count into a
// decision to ask.
TEST(BindAskTest, PicksAskedAndPolicy) {
  BindAskState s;
  const auto raw = builtIn(CleanupMode::Raw);
  EXPECT_EQ(s.recordPick("app", raw), 1);
  EXPECT_EQ(s.recordPick("app", raw), 2);
  // A different mode restarts the count: the picks give 1, 2 and then 1, not 3.
  EXPECT_EQ(s.recordPick("app", ModeRef::custom(id(1))), 1);
  // Marking twice leaves one entry, and marking also drops the app's running count.
  s.markAsked("app");
  s.markAsked("app");
  EXPECT_EQ(s.asked, std::vector<std::string>{"app"});
  EXPECT_FALSE(s.picks.contains("app"));
  // Once asked, further picks return 0, below the count of 2 at which the base context below asks.
  EXPECT_EQ(s.recordPick("app", raw), 0);
  EXPECT_EQ(BindAskState::fromJson(s.toJson()), s);
  // Unlike a custom mode, an object holding just the picks is refused instead of being completed
  // with defaults.
  EXPECT_FALSE(BindAskState::fromJson(nlohmann::json{{"picks", nlohmann::json::object()}}));

  using C = BindAskPolicy::Context;
  // This context is one that asks. The rows change only what they name, so a false result can be
  // traced to that condition.
  auto base = [] {
    C c;
    c.app = "app";
    c.picks = 2;
    c.canBind = true;
    return c;
  };
  struct Case {
    const char* name;
    std::function<void(C&)> change;
    bool ask;
  };
  // Local Mode blocks the question only together with a cloud mode; the last row sets Local Mode
  // alone and still asks.
  const Case cases[] = {
      {"second pick asks", [](C&) {}, true},
      {"first pick never", [](C& c) { c.picks = 1; }, false},
      {"no app", [](C& c) { c.app.reset(); }, false},
      {"already asked", [](C& c) { c.alreadyAsked = true; }, false},
      {"already bound", [](C& c) { c.alreadyBound = true; }, false},
      {"cannot bind", [](C& c) { c.canBind = false; }, false},
      {"Local Mode with a cloud mode", [](C& c) { c.localModeEnabled = c.usesCloud = true; }, false},
      {"Local Mode with a local mode", [](C& c) { c.localModeEnabled = true; }, true},
  };
  for (const auto& c : cases) {
    auto ctx = base();
    c.change(ctx);
    EXPECT_EQ(BindAskPolicy::shouldAsk(ctx), c.ask) << c.name;
  }
}

// The order is override, custom binding, built-in binding, automatic pick, manual mode. A custom
// mode that no longer exists is replaced by the fallback, but the source stays the one that named
// it.
TEST(ModeResolutionTest, OrderOfSources) {
  using S = ModeResolution::Source;
  const std::string app = "com.example.app";
  auto used = [](CustomMode m, int s) {
    m.lastUsedAt = CustomMode::Time(std::chrono::seconds(s));
    return m;
  };
  auto created = [](CustomMode m, int s) {
    m.createdAt = CustomMode::Time(std::chrono::seconds(s));
    return m;
  };
  struct Case {
    const char* name;
    std::vector<CustomMode> modes;
    BuiltInBindings builtIn;
    std::optional<ModeOverride> ov;
    bool consult;
    std::optional<CleanupMode> autoPick;
    ModeRef manual;
    ModeResolution want;
  };
  const ModeRef email = builtIn(CleanupMode::Email);
  // Among custom modes bound to one app the latest date wins, taken from the last use or, for a
  // mode never used, from its creation. Mode 1 used at 10 loses to mode 2 created at 20, but used
  // at 30 it wins although it was created at 5. Equal dates go to the larger id, tested in both
  // list orders so that position cannot decide it.
  const Case cases[] = {
      {"manual when nothing else", {}, {}, {}, true, {}, email, {email, S::Manual}},
      {"manual custom that no longer exists gives the legacy fallback",
       {},
       {},
       {},
       true,
       {},
       ModeRef::custom(id(5)),
       {builtIn(CleanupMode::Cleanup), S::Manual}},
      {"auto beats manual", {}, {}, {}, true, CleanupMode::AiPrompt, email, {builtIn(CleanupMode::AiPrompt), S::Auto}},
      {"built-in binding beats auto",
       {},
       {{app, CleanupMode::Raw}},
       {},
       true,
       CleanupMode::AiPrompt,
       email,
       {builtIn(CleanupMode::Raw), S::Binding}},
      {"custom binding beats built-in; most recently used of two",
       {used(mode(1, {app}), 10), used(mode(2, {app}), 20)},
       {{app, CleanupMode::Raw}},
       {},
       true,
       {},
       email,
       {ModeRef::custom(id(2)), S::Binding}},
      {"a mode never used counts from its creation",
       {used(mode(1, {app}), 10), created(mode(2, {app}), 20)},
       {},
       {},
       true,
       {},
       email,
       {ModeRef::custom(id(2)), S::Binding}},
      {"used yesterday beats created today only when yesterday is later",
       {used(created(mode(1, {app}), 5), 30), created(mode(2, {app}), 20)},
       {},
       {},
       true,
       {},
       email,
       {ModeRef::custom(id(1)), S::Binding}},
      {"equal dates go to the larger id",
       {created(mode(3, {app}), 20), created(mode(4, {app}), 20)},
       {},
       {},
       true,
       {},
       email,
       {ModeRef::custom(id(4)), S::Binding}},
      {"equal dates go to the larger id in either order",
       {created(mode(4, {app}), 20), created(mode(3, {app}), 20)},
       {},
       {},
       true,
       {},
       email,
       {ModeRef::custom(id(4)), S::Binding}},
      {"override of this app wins",
       {mode(1, {app})},
       {},
       ModeOverride{email, app, {id(1)}, {}},
       true,
       {},
       builtIn(CleanupMode::Raw),
       {email, S::Override}},
      {"override not consulted",
       {mode(1, {app})},
       {},
       ModeOverride{email, app, {id(1)}, {}},
       false,
       {},
       builtIn(CleanupMode::Raw),
       {ModeRef::custom(id(1)), S::Binding}},
      {"override of another app is ignored",
       {},
       {},
       ModeOverride{email, "other", {}, {}},
       true,
       {},
       builtIn(CleanupMode::Raw),
       {builtIn(CleanupMode::Raw), S::Manual}},
      {"override to a deleted custom mode gives the fallback",
       {},
       {},
       ModeOverride{ModeRef::custom(id(8)), app, {}, {}},
       true,
       {},
       email,
       {builtIn(CleanupMode::Cleanup), S::Override}},
  };
  for (const auto& c : cases) {
    // Cleanup is passed as the legacy fallback and is what the rows with a deleted custom mode
    // expect, under both the manual and the override source.
    ResolveInput in{app, c.modes, c.builtIn, c.ov, c.consult, c.autoPick, c.manual, CleanupMode::Cleanup};
    EXPECT_EQ(resolveDictationMode(in), c.want) << c.name;
  }
  // No app in front: bindings cannot apply.
  std::vector<CustomMode> modes = {mode(1, {app})};
  BuiltInBindings none;
  std::optional<ModeOverride> noOverride;
  ResolveInput in{std::nullopt, modes, none, noOverride, true, {}, email, {}};
  EXPECT_EQ(resolveDictationMode(in), (ModeResolution{email, S::Manual}));
}

}  // namespace
}  // namespace dorvu

namespace dorvu {
namespace {

// An override lasts while its app stays in front and that app's bindings stay as they were. The
// last argument of the event calls says whether the tracker is idle; when it is false, the
// override survives the event and release is left for later.
TEST(ModeOverrideTrackerTest, ReleaseRules) {
  using F = ModeOverrideTracker::FrontmostOutcome;
  using Ch = ModeOverrideTracker::Changes;
  // Besides the mode and the app, the override carries the bindings it was made under: custom mode
  // 1 and no built-in. The bindingsChanged rows compare against these.
  const ModeOverride ov{ModeRef::builtIn(ai::CleanupMode::Email), "a", {id(1)}, std::nullopt};
  // Starts with the override already active and its app noted as the last external one, so a row
  // needs only the events it is about.
  auto running = [&] {
    ModeOverrideTracker t;
    t.ownAppID = "own";
    t.override = ov;
    t.lastExternalApp = "a";
    return t;
  };
  struct Case {
    const char* name;
    std::function<void(ModeOverrideTracker&, std::vector<int>&)> steps;
    std::vector<int> want;  // outcomes as integers, in order
    bool overrideLeft;
  };
  auto i = [](auto v) { return static_cast<int>(v); };
  // Packs both flags into one number so they fit the outcome list: changed and released give 3,
  // changed alone 2, neither 0.
  auto ch = [](Ch c) { return (c.changed ? 2 : 0) + (c.released ? 1 : 0); };
  const Case cases[] = {
      {"own app changes nothing",
       [&](auto& t, auto& o) { o.push_back(i(t.frontmostChanged("own", true))); },
       {i(F::OwnApp)},
       true},
      {"same app in front keeps it",
       [&](auto& t, auto& o) { o.push_back(i(t.frontmostChanged("a", true))); },
       {i(F::Noted)},
       true},
      {"another app releases it when idle",
       [&](auto& t, auto& o) { o.push_back(i(t.frontmostChanged("b", true))); },
       {i(F::Released)},
       false},
      {"no app in front releases it",
       [&](auto& t, auto& o) { o.push_back(i(t.frontmostChanged(std::nullopt, true))); },
       {i(F::Released)},
       false},
      {"switch during a dictation waits for its end",
       [&](auto& t, auto& o) {
         // The switch reports Busy, the 1 pushed next shows the override still in force, and only
         // the end of the dictation reports 3 and clears it.
         o.push_back(i(t.frontmostChanged("b", false)));
         o.push_back(t.override ? 1 : 0);
         o.push_back(ch(t.dictationEnded()));
       },
       {i(F::Busy), 1, ch({true, true})},
       false},
      {"its app quits when idle",
       [&](auto& t, auto& o) { o.push_back(ch(t.appQuit("a", true))); },
       {ch({true, true})},
       false},
      {"another app quits",
       [&](auto& t, auto& o) { o.push_back(ch(t.appQuit("c", true))); },
       {ch({false, false})},
       true},
      {"its app quits during a dictation",
       [&](auto& t, auto& o) {
         // Quitting mid-dictation reports 0, yet it must be remembered, because the end of the
         // dictation then releases the override with no further event.
         o.push_back(ch(t.appQuit("a", false)));
         o.push_back(ch(t.dictationEnded()));
       },
       {ch({false, false}), ch({true, true})},
       false},
      {"bindings unchanged keep it",
       [&](auto& t, auto& o) { o.push_back(t.bindingsChanged({id(1)}, std::nullopt, true)); },
       {0},
       true},
      {"bindings changed release it",
       [&](auto& t, auto& o) { o.push_back(t.bindingsChanged({id(1)}, ai::CleanupMode::Raw, true)); },
       {1},
       false},
      {"bindings check waits during a dictation",
       [&](auto& t, auto& o) { o.push_back(t.bindingsChanged({}, std::nullopt, false)); },
       {0},
       true},
      {"deferred pick applies at the end",
       [&](auto& t, auto& o) {
         // The starting override is cleared first, so one found at the end can only have come from
         // the deferred pick.
         t.override.reset();
         t.deferred = ModeOverrideTracker::Deferred{ov, "a", false};
         o.push_back(ch(t.dictationEnded()));
       },
       {ch({true, false})},
       true},
      {"deferred pick lapses when the user moves on",
       [&](auto& t, auto& o) {
         // Ending the dictation reports 2 here too, the same as when the deferred pick is applied.
         // Only the check for a remaining override tells the two rows apart: the move to b makes
         // the pick lapse.
         t.override.reset();
         t.deferred = ModeOverrideTracker::Deferred{ov, "a", false};
         o.push_back(i(t.frontmostChanged("b", false)));
         o.push_back(ch(t.dictationEnded()));
       },
       {i(F::Busy), ch({true, false})},
       false},
  };
  for (const auto& c : cases) {
    // Events alter the tracker, so each row gets its own.
    auto t = running();
    std::vector<int> got;
    c.steps(t, got);
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_EQ(t.override.has_value(), c.overrideLeft) << c.name;
  }
}

}  // namespace
}  // namespace dorvu
