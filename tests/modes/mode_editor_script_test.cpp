/*
 * Runs editor scripts against a fake create page and a simulated clock, so that long waits pass at
 * once. Tests hand JSON text to World::run, which parses it and starts a Runner with an
 * Environment whose callbacks read and change that World. The fake page puts its delayed results
 * on the same Clock the runner waits on, so running the clock interleaves both sides by due time.
 * World's switches are set before the run to make one stage misbehave; logs, queue, withdrawn and
 * finished are read after it. The launcher test feeds scripts through a settings key on the same
 * clock.
 */
#include "modes/mode_editor_script.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/user_defaults.h"
#include "support/temp_dir.h"

namespace dorvu {
namespace {

namespace Script = ModeEditorScript;
using PK = Script::ParseError::Kind;
using SK = Script::Step::Kind;
using Phase = ModeEditorScriptTarget::Phase;
using Preview = ModeEditorScriptTarget::Preview;

TEST(ModeEditorScriptTest, ParseRules) {
  struct Case {
    std::string text;
    std::optional<Script::ParseError> error;
  };
  // Of two unknown keys one is reported, "extra", although "zz" stands first in the text. Switches
  // must be real booleans, so 1, 0 and "yes" are refused, and pace refuses true as well as 31 and
  // -1. When several keys lack "create", testFile is reported before apps and apps before save;
  // the three cases drop one key at a time to show it.
  const Case cases[] = {
      {R"({"open":"create"})", std::nullopt},
      {R"({"open":"create","describeFile":" a.wav"})", std::nullopt},
      {"[1]", Script::ParseError{PK::NotJSON, {}, {}}},
      {"nope", Script::ParseError{PK::NotJSON, {}, {}}},
      {R"({"open":"create","zz":1,"extra":2})", Script::ParseError{PK::UnknownKey, "extra", {}}},
      {R"({})", Script::ParseError{PK::BadField, "open", {}}},
      {R"({"open":"edit"})", Script::ParseError{PK::BadField, "open", {}}},
      {R"({"open":"create","describeFile":"  \t"})", Script::ParseError{PK::BadField, "describeFile", {}}},
      {R"({"open":"create","testFile":3})", Script::ParseError{PK::BadField, "testFile", {}}},
      {R"({"open":"create","create":"yes"})", Script::ParseError{PK::BadField, "create", {}}},
      {R"({"open":"create","create":1})", Script::ParseError{PK::BadField, "create", {}}},
      {R"({"open":"create","save":0})", Script::ParseError{PK::BadField, "save", {}}},
      {R"({"open":"create","apps":["a b"]})", Script::ParseError{PK::BadField, "apps", {}}},
      {R"({"open":"create","apps":[""]})", Script::ParseError{PK::BadField, "apps", {}}},
      {R"({"open":"create","pace":31})", Script::ParseError{PK::BadField, "pace", {}}},
      {R"({"open":"create","pace":-1})", Script::ParseError{PK::BadField, "pace", {}}},
      {R"({"open":"create","pace":true})", Script::ParseError{PK::BadField, "pace", {}}},
      {R"({"open":"create","testFile":"t","apps":[],"save":true})",
       Script::ParseError{PK::Needs, "testFile", "create"}},
      {R"({"open":"create","apps":[],"save":true})", Script::ParseError{PK::Needs, "apps", "create"}},
      {R"({"open":"create","save":true})", Script::ParseError{PK::Needs, "save", "create"}},
      {R"({"open":"create","create":true})", Script::ParseError{PK::Needs, "create", "describeFile"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = Script::parse(c.text);
    if (c.error) {
      // std::get throws std::bad_variant_access if the text parsed after all, which ends the whole
      // test rather than failing one case.
      EXPECT_EQ(std::get<Script::ParseError>(r), *c.error);
    } else {
      EXPECT_TRUE(std::holds_alternative<Script::Script>(r));
    }
  }
  // Blanks alone are refused as a path, yet a blank in front of a real path is kept as written.
  EXPECT_EQ(std::get<Script::Script>(Script::parse(R"({"open":"create","describeFile":" a.wav"})")).describeFile,
            " a.wav");
  EXPECT_EQ((Script::ParseError{PK::UnknownKey, "x", {}}).description(),
            "unknown key \"x\" (open, describeFile, create, testFile, apps, save, pace)");
  EXPECT_EQ((Script::ParseError{PK::Needs, "save", "create"}).description(), "save needs create");
  EXPECT_EQ((Script::ParseError{PK::BadField, "pace", {}}).description(), "pace has the wrong shape");

  auto names = [](const std::string& text) {
    std::vector<std::string> out;
    for (const auto& s : Script::steps(std::get<Script::Script>(Script::parse(text)))) out.push_back(s.name());
    return out;
  };
  EXPECT_EQ(names(R"({"open":"create"})"), std::vector<std::string>{"open"});
  EXPECT_EQ(names(R"({"open":"create","describeFile":"d"})"), (std::vector<std::string>{"open", "describe"}));
  // An empty apps list still gives an apps step, because the key is present.
  EXPECT_EQ(names(R"({"open":"create","describeFile":"d","create":true,"testFile":"t","apps":[],"save":true})"),
            (std::vector<std::string>{"open", "describe", "create", "test", "apps", "save"}));
}

// Delayed actions on a clock of the test's own.
struct Clock {
  // Simulated seconds. After run() it holds the due time of the last action, which the tests on
  // waiting read as the time spent.
  double now = 0;
  // Actions with equal due times run in the order they were added, as std::multimap keeps that
  // order for equal keys.
  std::multimap<double, std::function<void()>> due;
  void after(double s, std::function<void()> f) { due.emplace(now + s, std::move(f)); }
  void run() {
    // The guard ends the loop when actions keep scheduling new ones without end.
    for (int guard = 0; !due.empty() && guard < 100000; ++guard) {
      auto it = due.begin();
      now = it->first;
      // The action leaves the map before it is called, because the call may add others, even ones
      // due at once, and the next round must find those at begin() and not this one again.
      auto f = std::move(it->second);
      due.erase(it);
      f();
    }
  }
};

// The mode editor page and the application around it, played on the test's clock.
struct World;
// Captures and writing return at once and deliver their results later through clock actions that
// hold a raw this. The page must therefore stay alive while such actions are pending, and the
// World it refers to must outlive it.
struct FakePage final : ModeEditorScriptTarget {
  World& w;
  Phase ph = Phase::Describe;
  std::string description;
  std::optional<std::string> error;
  CustomMode m;
  std::optional<std::string> test;
  std::optional<std::vector<std::string>> blocker;
  std::optional<Preview> preview;
  explicit FakePage(World& world) : w(world) { m.id = *Uuid::parse("0A000000-0000-4000-8000-00000000000B"); }

  bool isNew() const override { return true; }
  Phase phase() const override { return ph; }
  std::string descriptionText() const override { return description; }
  std::optional<std::string> flowError() const override { return error; }
  const CustomMode& mode() const override { return m; }
  std::optional<std::string> testText() const override { return test; }
  // Counts bytes: the default dictation has 35 and passes, "short" has 5 and makes the create step
  // fail.
  bool canCreate() const override { return ph == Phase::Describe && description.size() >= 10; }
  std::optional<std::vector<std::string>> saveBlocker() const override { return blocker; }
  std::optional<Preview> testPreview() const override { return preview; }
  void setDescription(const std::string& t) override { description = t; }
  void startDescriptionCapture() override;
  void createMode() override;
  void startTestCapture() override;
  void toggleApp(const std::string& app) override;
};

// Not meant to be copied: the page and the environment's callbacks point back to this very object.
struct World {
  Clock clock;
  std::shared_ptr<FakePage> page;
  std::vector<std::shared_ptr<FakePage>> retired;  // replaced pages, whose timers may still run
  bool pageOpens = true;
  bool captureAccepts = true;
  std::string dictated = "Short answers for chat\nno greetings";
  std::string testDictated = "hi there";
  std::optional<Preview> previewAnswer = Preview{Preview::State::Text, "Hi there!"};
  std::optional<std::string> authorError;  // set: writing fails with it
  bool createWrites = true;
  std::set<std::string> refusedApps;
  std::optional<ModeCaptureKind> capture;
  std::vector<std::string> queue;
  std::vector<std::string> logs;
  std::vector<std::string> withdrawn;
  // Unset until the completion is called, so comparing with true or false also fails when the
  // runner does not finish.
  std::optional<bool> finished;

  Script::Environment env() {
    // The callbacks are matched to the fields by position, so a change of order in Environment
    // must be followed here. Neighbours of the same shape, such as the two log callbacks, could be
    // swapped and still compile.
    return Script::Environment{
        [] {},
        [] {},
        [this] {
          // The page appears 0.3 s after the request, so the runner has to wait for it. With
          // pageOpens off, a page put in place by the test stays.
          if (pageOpens) clock.after(0.3, [this] { page = std::make_shared<FakePage>(*this); });
        },
        [this]() -> std::shared_ptr<ModeEditorScriptTarget> { return page; },
        [this] { return capture; },
        [this](const std::string& f) { queue.insert(queue.begin(), f); },
        [this](const std::string& f) {
          // Recorded even if the file has already left the queue, so that tests see the call
          // itself.
          withdrawn.push_back(f);
          auto it = std::find(queue.begin(), queue.end(), f);
          if (it != queue.end()) queue.erase(it);
        },
        [this](const std::string& f) { return std::find(queue.begin(), queue.end(), f) != queue.end(); },
        [](ModeEditorScriptTarget& t) -> std::optional<CustomMode> {
          if (t.mode().name.empty()) return std::nullopt;
          return t.mode();
        },
        [this](double s, std::function<void()> f) { clock.after(s, std::move(f)); },
        [this](const std::string& l) { logs.push_back("INFO " + l); },
        [this](const std::string& l) { logs.push_back("ERROR " + l); }};
  }

  // A capture takes the first queued file, listens for two seconds and ends.
  void capture2s(ModeCaptureKind kind, std::function<void()> end) {
    // A refused capture changes nothing: no kind is set and the file stays queued, which leaves
    // the runner to give up and withdraw it.
    if (!captureAccepts) return;
    clock.after(0.1, [this, kind, end] {
      capture = kind;
      if (!queue.empty()) queue.erase(queue.begin());
      clock.after(2, [this, end] {
        // The capture ends and its result arrives within one clock action, so the runner cannot
        // observe a moment between the two.
        capture.reset();
        end();
      });
    });
  }

  void run(const std::string& text) {
    auto runner = std::make_shared<Script::Runner>(std::get<Script::Script>(Script::parse(text)), env());
    runner->start([this](bool ok) {
      // Checks whether a value is set, not which one, so a second completion is caught even when
      // the first reported false.
      EXPECT_FALSE(finished) << "completion called twice";
      finished = ok;
    });
    // Drops the test's own reference before time moves, so the runner has to live on through the
    // actions it has scheduled.
    runner.reset();
    clock.run();
  }
};

void FakePage::startDescriptionCapture() {
  w.capture2s({ModeCaptureKind::Type::Description, {}, {}}, [this] {
    // Appends to the text already there, so a kept draft would end up in front of the dictation
    // unless it is cleared first.
    if (!w.dictated.empty()) description += (description.empty() ? "" : " ") + w.dictated;
  });
}
void FakePage::createMode() {
  // Here the phase stays Describe with no error. A failed writing differs: it passes through
  // Writing and comes back to Describe with an error set.
  if (!w.createWrites) return;
  ph = Phase::Writing;
  w.clock.after(3, [this] {
    if (w.authorError) {
      ph = Phase::Describe;
      error = w.authorError;
      return;
    }
    ph = Phase::Result;
    m.name = "Chat replies";
    m.instruction = "Reply briefly.\nNo greetings.";
    // An app the scripts do not list, so the apps step must also toggle it off: com.old.app has to
    // become com.slack and com.teams.
    m.appBindings = {"com.old.app"};
  });
}
void FakePage::startTestCapture() {
  if (ph != Phase::Result) return;
  w.capture2s({ModeCaptureKind::Type::Test, m.name, m.accent}, [this] {
    if (w.testDictated.empty()) return;
    test = w.testDictated;
    // Loading lasts 1 s before previewAnswer replaces it. If that answer is itself Loading,
    // nothing more happens and the runner's own limit must end the wait.
    preview = Preview{Preview::State::Loading, {}};
    w.clock.after(1, [this] { preview = w.previewAnswer; });
  });
}
void FakePage::toggleApp(const std::string& app) {
  // The refusal is silent and shows in the bindings alone: with com.teams refused, com.slack is
  // all that remains.
  if (w.refusedApps.count(app)) return;
  auto& apps = m.appBindings;
  auto it = std::find(apps.begin(), apps.end(), app);
  if (it == apps.end()) apps.push_back(app);
  else apps.erase(it);
}

// Has all six steps and succeeds with World's defaults, so a failure case needs to change just one
// switch.
const char* kFull =
    R"({"open":"create","describeFile":"~/d.wav","create":true,"testFile":"/t.wav",
        "apps":["com.slack","com.teams"],"save":true,"pace":0.5})";

TEST(ModeEditorScriptTest, FullScriptDrivesThePageToASavedMode) {
  World w;
  w.run(kFull);
  EXPECT_EQ(w.finished, true);
  const std::vector<std::string> want = {
      "INFO ModeEditorScript: running open, describe, create, test, apps, save (pace 0.5 s)",
      "INFO ModeEditorScript: opened the create page",
      "INFO ModeEditorScript: description: \"Short answers for chat \u23CE no greetings\"",
      "INFO ModeEditorScript: authored \"Chat replies\" | instruction: Reply briefly. \u23CE No "
      "greetings.",
      "INFO ModeEditorScript: test raw: \"hi there\"",
      "INFO ModeEditorScript: output: \"Hi there!\"",
      "INFO ModeEditorScript: apps: com.slack, com.teams",
      "INFO ModeEditorScript: saved 0A000000-0000-4000-8000-00000000000B \"Chat replies\"",
      "INFO ModeEditorScript: done"};
  EXPECT_EQ(w.logs, want);
  EXPECT_EQ(w.page->m.appBindings, (std::vector<std::string>{"com.slack", "com.teams"}));
  EXPECT_TRUE(w.queue.empty());
}

TEST(ModeEditorScriptTest, OpenOnlyAndDraftClearing) {
  World w;
  w.run(R"({"open":"create"})");
  EXPECT_EQ(w.finished, true);
  EXPECT_EQ(w.logs.front(), "INFO ModeEditorScript: running open (pace 1.5 s)");
  EXPECT_EQ(w.logs.back(), "INFO ModeEditorScript: done");

  World d;
  // Keeps a fresh page from replacing the one below, which holds the draft.
  d.pageOpens = false;
  d.page = std::make_shared<FakePage>(d);
  d.page->description = "Kept dräft";
  d.run(R"({"open":"create","describeFile":"d.wav","pace":2})");
  EXPECT_EQ(d.finished, true);
  // Characters are counted, not bytes: the ä takes two bytes in UTF-8, so the draft is 10
  // characters but 11 bytes.
  EXPECT_EQ(d.logs.at(2), "INFO ModeEditorScript: cleared a kept draft (10 characters)");
  EXPECT_EQ(d.page->description, d.dictated);
}

TEST(ModeEditorScriptTest, EachFailureStopsTheScriptWithItsReason) {
  struct Case {
    std::string name;
    std::function<void(World&)> setUp;
    std::string line;
  };
  // The rows follow the order of the steps. Each line is the middle of the last log entry; the
  // loop adds the prefix and the ending.
  const Case cases[] = {
      {"page never opens", [](World& w) { w.pageOpens = false; },
       "open failed: the create page did not open within 10 s"},
      {"capture refused", [](World& w) { w.captureAccepts = false; },
       "describe failed: Say it didn't start (is Dorvu recording or busy?)"},
      {"capture heard nothing", [](World& w) { w.dictated.clear(); },
       "describe failed: Say it heard nothing (see the debugModeCaptureFile line above)"},
      {"description too short", [](World& w) { w.dictated = "short"; },
       "create failed: Create mode isn't available (description too short?)"},
      {"create does nothing", [](World& w) { w.createWrites = false; },
       "create failed: Create mode did nothing (Local Mode?)"},
      {"writing fails", [](World& w) { w.authorError = "The server is busy."; },
       "create failed: /author: The server is busy."},
      {"test heard nothing", [](World& w) { w.testDictated.clear(); },
       "test failed: the test heard nothing (see the debugModeCaptureFile line above)"},
      {"preview failed",
       [](World& w) {
         w.previewAnswer = Preview{Preview::State::Failed, "offline"};
       },
       "test failed: the preview failed: offline"},
      {"preview never came back",
       [](World& w) {
         w.previewAnswer = Preview{Preview::State::Loading, {}};
       },
       "test failed: the preview never came back"},
      {"an app refuses", [](World& w) { w.refusedApps = {"com.teams"}; },
       "apps failed: the apps ended up as com.slack"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    c.setUp(w);
    w.run(kFull);
    EXPECT_EQ(w.finished, false);
    ASSERT_FALSE(w.logs.empty());
    EXPECT_EQ(w.logs.back(), "ERROR ModeEditorScript: " + c.line + "; the script stopped");
  }
}

TEST(ModeEditorScriptTest, WaitsAreBoundedAndCleanUp) {
  World open;
  open.pageOpens = false;
  open.run(R"({"open":"create","pace":1})");
  EXPECT_DOUBLE_EQ(open.clock.now, 12.0);  // two paces, then 10 s of checks every 0.25 s

  World refused;
  refused.captureAccepts = false;
  refused.run(kFull);
  // No capture took the file, so the runner has to remove it. Left in the queue, it would go to
  // whichever capture came next.
  EXPECT_EQ(refused.withdrawn, std::vector<std::string>{"~/d.wav"});
  EXPECT_TRUE(refused.queue.empty());
}

TEST(ModeEditorScriptTest, ReplacedPageOrBlockedSaveStops) {
  World replaced;
  replaced.run(R"({"open":"create","describeFile":"d.wav","create":true,"pace":0.5})");
  ASSERT_EQ(replaced.finished, true);

  // The page is swapped for another one between two steps.
  World w;
  // The swap at 4 s falls within the describe step, as the expected line shows. Pending timers of
  // the old page hold a raw pointer to it, and retired keeps that object alive for them.
  w.clock.after(4.0, [&] {
    w.retired.push_back(w.page);
    w.page = std::make_shared<FakePage>(w);
  });
  w.run(kFull);
  EXPECT_EQ(w.finished, false);
  EXPECT_EQ(w.logs.back(),
            "ERROR ModeEditorScript: describe failed: the create page is no longer on screen; the "
            "script stopped");

  World b;
  // The page must be open by 2 s, since the action dereferences it. The blocker leaves the steps
  // before save alone.
  b.clock.after(2.0, [&] { b.page->blocker = std::vector<std::string>{"com.slack"}; });
  b.run(kFull);
  EXPECT_EQ(b.logs.back(),
            "ERROR ModeEditorScript: save failed: Save waits for the question under Use it in (AI "
            "in apps): answer it on the page first; the script stopped");
}

TEST(ModeEditorScriptLauncherTest, RunsOneScriptOnlyWithDeveloperHooks) {
  test::TempDir dir;
  UserDefaults d(dir / "settings.json", {});
  World w;
  bool ready = false;
  std::vector<std::string> errors;
  // The callbacks capture by reference, so setting ready later reaches a launcher that is already
  // built.
  auto deps = [&](bool hooks) {
    return Script::Launcher::Deps{d,
                                  hooks,
                                  [&] { return ready; },
                                  [&] { return w.env(); },
                                  [&](double s, std::function<void()> f) { w.clock.after(s, f); },
                                  [&](const std::string& e) { errors.push_back(e); }};
  };

  // Without the developer hooks a settings write does nothing.
  d.set(Script::kKey, R"({"open":"create"})");
  Script::Launcher off(deps(false));
  off.settingChanged();
  w.clock.run();
  // The value stays in the store, and the next launcher takes up this same script.
  EXPECT_EQ(d.string(Script::kKey), R"({"open":"create"})");
  EXPECT_TRUE(w.logs.empty());

  // The store never loads: dropped after 30 s.
  Script::Launcher on(deps(true));
  on.settingChanged();
  w.clock.run();
  EXPECT_FALSE(d.contains(Script::kKey));
  EXPECT_EQ(errors, std::vector<std::string>{"ModeEditorScript: the modes file never loaded; the script was dropped"});
  EXPECT_DOUBLE_EQ(w.clock.now, 31.5);

  ready = true;
  d.set(Script::kKey, "{\"open\":\"edit\"}");
  on.settingChanged();
  w.clock.run();
  EXPECT_EQ(errors.back(), "ModeEditorScript: ignored, open has the wrong shape: {\"open\":\"edit\"}");
  EXPECT_FALSE(d.contains(Script::kKey));

  // A second script while one runs is ignored and removed.
  d.set(Script::kKey, R"({"open":"create"})");
  on.settingChanged();
  // Relative to the clock's present reading, not to zero. The first script names no pace, so it
  // runs at the default 1.5 s and is still at work after 2 s.
  w.clock.after(2.0, [&] {
    EXPECT_TRUE(on.running());
    d.set(Script::kKey, R"({"open":"create","pace":0})");
    on.settingChanged();
  });
  w.clock.run();
  EXPECT_EQ(errors.back(), "ModeEditorScript: one is already running; this one was ignored");
  EXPECT_FALSE(d.contains(Script::kKey));
  EXPECT_FALSE(on.running());
  // The refusal of the second script went to errors, while the first one ran on to its end.
  EXPECT_EQ(w.logs.back(), "INFO ModeEditorScript: done");
}

}  // namespace
}  // namespace dorvu
