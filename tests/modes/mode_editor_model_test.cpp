// The mode editor's model as the page drives it: a store of modes sealed in a temporary folder,
// a bridge of the test's own, a cloud that answers when the test says so and timers the test
// fires by hand.
#include "modes/mode_editor_model.h"

#include <gtest/gtest.h>

#include <set>

#include "modes/mode_presets.h"
#include "modes/mode_preview_cache.h"
#include "modes/mode_store.h"
#include "modes/modes_bridge.h"
#include "modes/setting_keys.h"
#include "platform/serial_queue.h"
#include "platform/setting_keys.h"
#include "platform/user_defaults.h"
#include "storage/store_fixture.h"

namespace dorvu {
namespace {

using ai::CleanupMode;
using ai::ModePreset;
using Phase = ModeEditorModel::Phase;
using K = ai::CleanupErrorKind;

// One request to write a mode, kept with its completion. The test looks at what was sent and
// decides when, or whether, the answer arrives.
struct AuthorCall {
  std::string description;
  std::optional<std::string> language, sample, preset;
  std::function<void(ai::AuthorOutcome)> completion;
};

// One request for a preview. The mode is held by value, so it stays as it was when asked for, even
// if the editor changes its rules afterwards.
struct PreviewCall {
  CustomMode mode;
  std::string text;
  std::optional<std::string> language;
  std::vector<std::string> vocabulary;
  std::function<void(ai::CleanupOutcome)> completion;
};

// What the bridge was asked to show. The action handlers are kept, so a test can press a button
// long after the toast was raised.
struct Toast {
  std::string title, message;
  std::vector<ModeToastAction> actions;
  std::optional<double> seconds;
};

// Makes a history entry dated minutesAgo before now. The tests hand entries over newest first, so
// the numbers grow along the list.
HistoryEntry entry(std::string id, std::string raw, int minutesAgo, std::optional<std::string> app = std::nullopt) {
  HistoryEntry e;
  e.id = std::move(id);
  e.rawText = std::move(raw);
  e.timestamp = std::chrono::system_clock::now() - std::chrono::minutes(minutesAgo);
  e.appBundleID = std::move(app);
  return e;
}

// A mode as it lies in the store after being written. The instruction equals the authored one, so
// its rules count as unedited until a test changes them, and the random id keeps modes with equal
// names apart.
CustomMode stored(std::string name, std::vector<std::string> apps = {}, ModeAccent accent = ModeAccent::Slate) {
  CustomMode m;
  m.id = Uuid::random();
  m.name = std::move(name);
  m.instruction = "Write briefly.";
  m.authoredInstruction = m.instruction;
  m.userDescription = "Short replies to the team, no greetings.";
  m.appBindings = std::move(apps);
  m.accent = accent;
  return m;
}

// A successful authoring answer. Without a preview the editor has to ask for one itself; with one
// it has no need to.
ai::AuthorResult authored(std::string name, std::string instruction,
                          std::optional<std::string> preview = std::nullopt) {
  ai::AuthorResult r;
  r.mode.name = std::move(name);
  r.mode.symbol = "bubble.left";
  r.mode.instruction = std::move(instruction);
  r.mode.examples = {{"hej kan du kolla", "Kan du kolla?"}, {"tack", "Tack!"}};
  r.mode.authorPromptVersion = 4;
  r.preview = std::move(preview);
  return r;
}

// The surroundings of one editor. Cloud calls, timers, toasts and spoken lines are collected in
// the vectors, and posted work waits in main, so nothing asynchronous reaches the model until a
// test lets it. The hooks capture this, so a World must stay in place and outlive the models made
// from it; declaring the model after its World ensures that.
struct World : test::StoreFixture {
  ManualQueue main;
  // The folder comes from the base class, which is constructed before this member.
  UserDefaults defaults{dir / "settings.json", {}};
  std::unique_ptr<ModeStore> store;
  ModesBridge bridge;
  ModePreviewCache cache;
  std::vector<AuthorCall> authors;
  std::vector<PreviewCall> previews;
  // Each delay in seconds with its work. Entries stay here after they have been fired.
  std::vector<std::pair<double, std::function<void()>>> timers;
  std::vector<Toast> toasts;
  std::vector<std::string> spoken;
  std::set<std::string> installed{"com.tinyspeck.slackmacgap", "com.microsoft.teams2", "com.hnc.Discord",
                                  "com.microsoft.Outlook",     "com.apple.mail",       "com.apple.Notes"};
  // The answer of the application picker; nullopt stands for no choice.
  std::optional<std::string> picked;
  int modesChanged = 0;
  std::vector<ModeCapture> captures;
  // Set to false to make the bridge turn a capture down, as it does when the program is busy.
  bool captureAccepted = true;

  World() {
    store = std::make_unique<ModeStore>(ModeStore::Deps{main, *keychain, defaults, log, dir.path()});
    // Lets the store finish its opening work before a test adds modes or builds an editor.
    settle();
    bridge.showToast = [this](const std::string& t, const std::string& m, std::vector<ModeToastAction> a,
                              std::optional<double> s) {
      toasts.push_back({t, m, std::move(a), s});
    };
    bridge.modesChanged = [this] { ++modesChanged; };
    // Reads the setting at each call, so a test can switch Local Mode on after the World exists.
    bridge.localModeEnabled = [this] { return defaults.get(settings::kLocalModeEnabled); };
    bridge.dictationLanguage = [] { return std::string("sv"); };
    bridge.vocabulary = [] { return std::vector<std::string>{"Dorvu"}; };
    bridge.startCapture = [this](ModeCapture c) {
      if (!captureAccepted) return false;
      captures.push_back(std::move(c));
      return true;
    };
  }

  // Alternates between waiting for the store's I/O and draining the main queue, four times, so
  // that work one side hands to the other is carried through as well.
  void settle() {
    for (int i = 0; i < 4; ++i) {
      store->waitForIO();
      main.drain();
    }
  }

  // Wires the model to this World. The first line fills the struct by position, so a change in the
  // order of the fields of Services has to be followed here; the hooks the tests rely on are then
  // set by name. "dorvu" is the program's own id, which pickOtherApp must refuse to bind.
  ModeEditorModel::Services services() {
    ModeEditorModel::Services s{*store, bridge, defaults, cache, {}, {}, {}, {}, {}, {}, {}, {}, {}, "dorvu", false};
    // Records the request and returns without answering, which leaves the model in its writing
    // phase until answerAuthor is called.
    s.author = [this](const std::string& d, const std::optional<std::string>& l,
                      const std::optional<std::string>& sample, const std::optional<std::string>& p,
                      std::function<void(ai::AuthorOutcome)> done) {
      authors.push_back({d, l, sample, p, std::move(done)});
    };
    s.preview = [this](const CustomMode& m, const std::string& t, const std::optional<std::string>& l,
                       const std::vector<std::string>& v, std::function<void(ai::CleanupOutcome)> done) {
      previews.push_back({m, t, l, v, std::move(done)});
    };
    // Work goes to the manual queue instead of running in place, so an answer takes effect at the
    // next drain and not inside the completion.
    s.post = [this](std::function<void()> work) { main.post(std::move(work)); };
    // No clock is involved: the work runs when fire is called with the same number of seconds.
    s.after = [this](double seconds, std::function<void()> work) { timers.emplace_back(seconds, std::move(work)); };
    s.isInstalled = [this](const std::string& app) { return installed.count(app) > 0; };
    // An app without an entry is shown by its id, so a test that expects a readable name in a text
    // has to use one of these three.
    s.appName = [](const std::string& app) {
      if (app == "com.tinyspeck.slackmacgap") return std::string("Slack");
      if (app == "com.apple.mail") return std::string("Mail");
      if (app == "com.microsoft.teams2") return std::string("Teams");
      return app;
    };
    s.pickApplication = [this] { return picked; };
    s.announce = [this](const std::string& line) { spoken.push_back(line); };
    return s;
  }

  // Puts a mode in the store as if it had been saved earlier. The lambda holds its own copy of m,
  // so it does not depend on the caller's object.
  void add(const CustomMode& m) {
    store->updateModes([m](auto& l) { CustomMode::appendIfMissing(m, l); });
    settle();
  }
  // Answers the last authoring request and lets the main thread take the answer.
  void answerAuthor(ai::AuthorOutcome outcome, size_t index = SIZE_MAX) {
    // SIZE_MAX picks the newest request. An explicit index goes through at(), which throws when
    // there is no such request, while back() needs at least one to exist.
    auto& call = index == SIZE_MAX ? authors.back() : authors.at(index);
    call.completion(std::move(outcome));
    main.drain();
  }
  // Works like answerAuthor, for previews: the completion is called first, then the drain lets the
  // model see the outcome.
  void answerPreview(ai::CleanupOutcome outcome, size_t index = SIZE_MAX) {
    auto& call = index == SIZE_MAX ? previews.back() : previews.at(index);
    call.completion(std::move(outcome));
    main.drain();
  }
  // Runs the timers that were set with exactly this delay. It walks a copy because the work may
  // set new timers, and growing the vector would invalidate the loop. Timers from earlier or
  // cancelled requests run too, which is how the tests show that stale ones have no effect.
  void fire(double seconds) {
    auto due = timers;
    for (auto& [s, work] : due)
      if (s == seconds) work();
  }
};

// A preset decides symbol, accent and description, even when a draft is stored; without one the
// draft fills the description and the accent is picked among those not yet in use.
TEST(ModeEditorModelTest, NewModeStartsFromThePresetOrTheDraft) {
  struct Case {
    std::optional<ModePreset> preset;
    std::string draft;
    std::string symbol;
    ModeAccent accent;
    std::string description;
  };
  const Case cases[] = {
      {ModePreset::JiraBug, "", "ladybug", ModeAccent::Purple, ModePresets::description(ModePreset::JiraBug, "sv")},
      {ModePreset::CommitMessage, "a draft", "chevron.left.forwardslash.chevron.right", ModeAccent::Grey,
       ModePresets::description(ModePreset::CommitMessage, "sv")},
      // Slate and grey are taken by the stored modes: the next free accent.
      {std::nullopt, "Replies for the team", "text.bubble", ModeAccent::Amber, "Replies for the team"},
      {std::nullopt, "", "text.bubble", ModeAccent::Amber, ""},
  };
  for (const auto& c : cases) {
    World w;
    w.add(stored("One", {}, ModeAccent::Slate));
    w.add(stored("Two", {}, ModeAccent::Grey));
    // The draft must be in the settings before makeNew, which reads it while building the model.
    if (!c.draft.empty()) w.defaults.put(settings::kCustomModeDraftDescription, c.draft);
    auto m = ModeEditorModel::makeNew(c.preset, w.services(), {});
    EXPECT_TRUE(m->isNew());
    EXPECT_EQ(m->phase(), Phase::Describe);
    EXPECT_EQ(m->mode().symbol, c.symbol);
    EXPECT_EQ(m->mode().accent, c.accent);
    EXPECT_EQ(m->descriptionText(), c.description);
    EXPECT_EQ(m->preset(), c.preset);
  }
}

TEST(ModeEditorModelTest, AllAccentsUsed_TakesTheCountModuloSix) {
  World w;
  const ModeAccent all[] = {ModeAccent::Slate,  ModeAccent::Grey, ModeAccent::Amber,
                            ModeAccent::Purple, ModeAccent::Teal, ModeAccent::Blue};
  // Thirteen modes use up all six accents. The choice then falls back to the count: 13 % 6 = 1,
  // and the accent at index 1 is grey.
  for (int i = 0; i < 13; ++i) w.add(stored("M" + std::to_string(i), {}, all[i % 6]));
  EXPECT_EQ(ModeEditorModel::makeNew(std::nullopt, w.services(), {})->mode().accent, ModeAccent::Grey);
}

// Samples come from the newest usable dictations. An entry is passed over when it is local only,
// belongs to a session, or has no letters, and the letters are looked for after the dictionary has
// been applied.
TEST(ModeEditorModelTest, HistorySamplesSkipPrivateSessionAndLetterlessEntries) {
  World w;
  std::vector<HistoryEntry> history;
  auto local = entry("h1", "local one", 1);
  local.localOnly = true;
  auto session = entry("h2", "in a session", 2);
  session.sessionID = "s";
  history = {local,
             session,
             entry("h3", "12 34 !", 3),
             entry("h4", "fourth one", 4, "com.tinyspeck.slackmacgap"),
             entry("h5", "fifth", 5),
             entry("h6", std::string(800, 'x'), 6),
             entry("h7", "seventh", 7)};
  // The dictionary turns this one into punctuation only: skipped, the next is used.
  history.push_back(entry("h8", "drop me", 8));
  history.push_back(entry("h9", "ninth", 9));
  // Stands in for the user's dictionary. It has to be set before makeNew, since the samples are
  // chosen there.
  w.bridge.dictionaryApplied = [](const std::string& t, const std::string&) { return t == "drop me" ? "..." : t; };
  auto m = ModeEditorModel::makeNew(std::nullopt, w.services(), history);
  std::vector<std::string> ids;
  for (const auto& s : m->samples()) ids.push_back(s.id);
  // Nine entries less h1, h2, h3 and h8 leave these five, still newest first.
  EXPECT_EQ(ids, (std::vector<std::string>{"h4", "h5", "h6", "h7", "h9"}));
  // The newest sample kept is called the last dictation even though three newer entries were
  // skipped. The app's name is included only when the entry has one, as the next line shows with
  // h5.
  EXPECT_TRUE(m->samples()[0].source.starts_with("Last dictation \u00b7 Slack \u00b7 ")) << m->samples()[0].source;
  EXPECT_TRUE(m->samples()[1].source.starts_with("Earlier dictation \u00b7 ")) << m->samples()[1].source;
  // A long dictation is cut: 800 characters come back as 600.
  EXPECT_EQ(m->samples()[2].text, std::string(600, 'x'));
  // The entry carries no language of its own here, so the expected one is that of the bridge.
  EXPECT_EQ(m->samples()[0].language, "sv");
}

TEST(ModeEditorModelTest, DescriptionEdits_TrimPresetAndChangedFlag) {
  World w;
  auto m = ModeEditorModel::makeNew(ModePreset::ChatReplies, w.services(), {});
  const std::string sv = ModePresets::description(ModePreset::ChatReplies, "sv");
  // The preset's text in another of its languages keeps the preset.
  m->setDescription(ModePresets::description(ModePreset::ChatReplies, "en") + "\n");
  // The line break added at the end does not count as an edit.
  EXPECT_EQ(m->preset(), ModePreset::ChatReplies);
  m->setDescription(sv + " Och mer.");
  EXPECT_EQ(m->preset(), std::nullopt);
  // Once typed over, typing the text back sets no preset again.
  m->setDescription(sv);
  EXPECT_EQ(m->preset(), std::nullopt);
  // The text is cut to 500 and the notice raised; the next, shorter text clears the notice again.
  m->setDescription(std::string(600, 'a'));
  EXPECT_TRUE(m->trimmedNotice());
  EXPECT_EQ(m->descriptionText().size(), 500u);
  m->setDescription("short");
  EXPECT_FALSE(m->trimmedNotice());
  // Five characters are too few to write a mode from, and write() checks this itself instead of
  // relying on the button being disabled.
  EXPECT_FALSE(m->canWrite());
  m->write();
  EXPECT_TRUE(w.authors.empty());
  // The blanks around it do not count towards the length: what remains is 12 characters, which is
  // enough.
  m->setDescription("  twelve chars  ");
  EXPECT_TRUE(m->canWrite());

  auto kept = stored("Kept");
  w.add(kept);
  auto e = ModeEditorModel::makeExisting(kept, w.services(), {});
  // For a stored mode the changed flag compares against the saved description, again without
  // regard to a line break at the end.
  e->setDescription(kept.userDescription + "\n");
  EXPECT_FALSE(e->descriptionChanged());
  e->setDescription("Long replies to the team.");
  EXPECT_TRUE(e->descriptionChanged());
  // Saves the new description and leaves the rules alone, after which there is no difference left
  // to report.
  e->keepDescription();
  EXPECT_FALSE(e->descriptionChanged());
  EXPECT_EQ(w.store->mode(kept.id)->userDescription, "Long replies to the team.");
}

// Opening the page with a preset starts the writing without a press of the button, and sends the
// preset's key so that the request can be told from a free description.
TEST(ModeEditorModelTest, PresetWritesAtOnceWithItsKeyAndKeepsItsSymbol) {
  World w;
  auto m = ModeEditorModel::makeNew(ModePreset::CustomerEmail, w.services(), {entry("h1", "hej kunden", 1)});
  m->pageShown();
  ASSERT_EQ(w.authors.size(), 1u);
  EXPECT_EQ(m->phase(), Phase::Writing);
  EXPECT_EQ(w.authors[0].preset, "customer_email");
  // The newest history sample goes along, so that the answer can bring a preview of it.
  EXPECT_EQ(w.authors[0].sample, "hej kunden");
  EXPECT_EQ(w.authors[0].language, "sv");
  auto r = authored("Kundmejl", "Skriv formellt.", "Hej kunden.");
  // Given a symbol other than the preset's on purpose, so the check below shows which of the two
  // is kept.
  r.mode.symbol = "text.bubble";
  w.answerAuthor(r);
  EXPECT_EQ(m->phase(), Phase::Result);
  EXPECT_EQ(m->mode().symbol, "envelope");
  // Outlook before Mail, the first of them only.
  EXPECT_EQ(m->mode().appBindings, (std::vector<std::string>{"com.microsoft.Outlook"}));
  // The preview arrived with the answer and is shown directly, without a separate request.
  EXPECT_EQ(m->currentPreview(), PreviewState::rewritten("Hej kunden."));
  // Shown once per editor.
  m->pageShown();
  EXPECT_EQ(w.authors.size(), 1u);
}

// Follows one mode from typed description to finished result, including the things that must be
// settled on the way: a taken name, a taken app, the stored draft and a missing preview.
TEST(ModeEditorModelTest, WritingTheMode_FromDescriptionToResult) {
  World w;
  // Holds both the name and the app that the new mode would otherwise get.
  w.add(stored("Team chat", {"com.tinyspeck.slackmacgap"}));
  w.defaults.put(settings::kCustomModeDraftDescription, std::string("old draft"));
  auto m = ModeEditorModel::makeNew(std::nullopt, w.services(),
                                    {entry("h1", "ring noll sju tre ett två tre fyra fem sex", 1)});
  // Names two apps. Bindings are suggested from the words in the description, in order, and an app
  // that another mode holds is passed over.
  m->setDescription("Quick replies for Slack and Teams, casual.");
  m->write();
  ASSERT_EQ(w.authors.size(), 1u);
  EXPECT_EQ(w.authors[0].preset, std::nullopt);
  EXPECT_EQ(m->phase(), Phase::Writing);
  EXPECT_EQ(w.spoken.back(), "Writing your mode");
  m->write();  // not again while writing
  EXPECT_EQ(w.authors.size(), 1u);
  // The name is taken: the rule makes it unique.
  w.answerAuthor(authored("team chat", "Casual, short."));
  EXPECT_EQ(m->phase(), Phase::Result);
  // Names are compared without regard to case, so "team chat" collides with "Team chat" and gets a
  // number.
  EXPECT_EQ(m->mode().name, "team chat 2");
  EXPECT_EQ(m->nameDraft(), "team chat 2");
  EXPECT_EQ(m->mode().instruction, "Casual, short.");
  // The authored rules are kept beside the current ones, so that later edits can be noticed and
  // undone with restoreAuthoredRules.
  EXPECT_EQ(m->mode().authoredInstruction, "Casual, short.");
  EXPECT_EQ(m->mode().examples.size(), 2u);
  // Slack is held by the stored mode: the next word's app.
  EXPECT_EQ(m->mode().appBindings, (std::vector<std::string>{"com.microsoft.teams2"}));
  // The draft exists to survive a failure or a closed editor; once the mode has been written it is
  // removed.
  EXPECT_FALSE(w.defaults.contains(settings::kCustomModeDraftDescription));
  EXPECT_EQ(w.spoken.back(), "Mode ready: team chat 2");
  // No preview came with the answer: one is asked for the sample, with its numbers as digits.
  ASSERT_EQ(w.previews.size(), 1u);
  // The nine spoken digits, noll sju tre ett två tre fyra fem sex, become 073123456 before the
  // text is sent.
  EXPECT_EQ(w.previews[0].text, "ring 073123456");
  EXPECT_EQ(w.previews[0].vocabulary, (std::vector<std::string>{"Dorvu"}));
  EXPECT_EQ(m->currentPreview(), PreviewState::loading());
  w.answerPreview(std::string("Ring 073123456."));
  EXPECT_EQ(m->currentPreview(), PreviewState::rewritten("Ring 073123456."));
  // The cache key is the rules together with the sample as it was dictated, not the text with
  // digits that was sent. A lookup with the converted text would not find this entry.
  EXPECT_EQ(w.cache.lookup("Casual, short.", "ring noll sju tre ett två tre fyra fem sex"), "Ring 073123456.");
}

// The preview is judged as the mode's dictations are: a number left out is the mode's way of
// shortening, a number changed is refused and not kept.
TEST(ModeEditorModelTest, PreviewThatChangesANumber_IsRefusedAndNotCached) {
  struct Case {
    const char* name;
    const char* sample;
    const char* preview;
    bool shown;
  };
  const Case cases[] = {
      {"a number changed", "mitt nummer är 0701234567", "Mitt nummer är 0709999999.", false},
      {"a number left out", "fakturan 4451239 ska betalas på fredag", "Fakturan ska betalas på fredag.", true},
      {"a number kept", "mitt nummer är 0701234567", "Nummer: 0701234567.", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    auto m = ModeEditorModel::makeNew(std::nullopt, w.services(), {entry("h1", c.sample, 1)});
    m->setDescription("Quick replies, casual and short.");
    m->write();
    // The preview comes with the authoring answer here, so the check on numbers has to cover that
    // path and not just separate preview requests.
    w.answerAuthor(authored("Quick", "Short.", c.preview));
    if (c.shown) {
      EXPECT_EQ(m->currentPreview(), PreviewState::rewritten(c.preview));
      EXPECT_EQ(w.cache.lookup("Short.", c.sample), std::optional<std::string>(c.preview));
    } else {
      // 0701234567 became 0709999999, so the user is told why a dictation would be left as spoken
      // instead of being shown the altered text.
      EXPECT_EQ(m->currentPreview(),
                PreviewState::failed("This would have changed a number, so a dictation would be pasted as said."));
      // Had it been cached, a later editor would show the refused text as a valid preview.
      EXPECT_FALSE(w.cache.lookup("Short.", c.sample));
    }
  }
}

// Each kind of failure leads back to the description with its own message. The text stays in the
// editor and is also written to the settings, so it is there for the next editor.
TEST(ModeEditorModelTest, WritingFailures_KeepTheDescriptionAsDraft) {
  struct Case {
    ai::CleanupError error;
    std::string message;
  };
  const Case cases[] = {
      {ai::CleanupError::network(http::TransportError::TimedOut, "t"),
       "Writing your mode took longer than usual. Your description is kept. Try again."},
      {ai::CleanupError::network(http::TransportError::Failed, "c"),
       "Couldn't reach Dorvu's server. Your description is kept. Try again when you're online."},
      {ai::CleanupError::of(K::RateLimited),
       "Dorvu's server is busy right now. Your description is kept. Try again later."},
      {ai::CleanupError::of(K::LocalMode),
       "Local Mode is on, so nothing is sent. Turn it off in Privacy to write a mode."},
  };
  for (const auto& c : cases) {
    World w;
    auto m = ModeEditorModel::makeNew(std::nullopt, w.services(), {});
    m->setDescription("Replies for the support desk.");
    m->write();
    // The error converts to a failed outcome, so failure takes the same route through the queue as
    // success.
    w.answerAuthor(c.error);
    EXPECT_EQ(m->phase(), Phase::Describe);
    EXPECT_EQ(m->flowError(), c.message);
    EXPECT_EQ(m->descriptionText(), "Replies for the support desk.");
    EXPECT_EQ(w.defaults.get(settings::kCustomModeDraftDescription), "Replies for the support desk.");
    // The message is spoken as well as shown.
    EXPECT_EQ(w.spoken.back(), c.message);
  }
}

// A write is tied to a token, and an answer or timer that belongs to an older token must leave the
// model as it is. The test tries this after a timeout, a cancel, a restart and a closed editor.
TEST(ModeEditorModelTest, TimersAndLateAnswers_DoNothingOnceTheTokenMoved) {
  World w;
  auto m = ModeEditorModel::makeNew(std::nullopt, w.services(), {});
  m->setDescription("Replies for the support desk.");
  m->write();
  // The ten second timer marks the writing as slow but does not end it.
  w.fire(10);
  EXPECT_TRUE(m->slow());
  // The 65 second timer gives up with the same message as a timeout from the network.
  w.fire(65);
  EXPECT_EQ(m->phase(), Phase::Describe);
  EXPECT_EQ(m->flowError(), "Writing your mode took longer than usual. Your description is kept. Try again.");
  // The request was never withdrawn from the fake cloud, so its answer can still arrive after the
  // model has given up.
  w.answerAuthor(authored("Late", "Late rules."));
  EXPECT_EQ(m->phase(), Phase::Describe);
  EXPECT_EQ(m->mode().instruction, "");

  // Cancelled, started over, or the editor closed: the old answer and timers change nothing.
  for (int step = 0; step < 3; ++step) {
    World v;
    auto n = ModeEditorModel::makeNew(std::nullopt, v.services(), {});
    n->setDescription("Replies for the support desk.");
    if (step == 1) {
      n->write();
      v.answerAuthor(authored("First", "First rules."));
      // Drops the written mode but keeps the description, so the user can adjust it and write
      // again.
      n->startOver();
      EXPECT_EQ(n->mode().name, "");
      EXPECT_EQ(n->descriptionText(), "Replies for the support desk.");
    }
    n->write();
    if (step == 0) n->cancelWriting();
    if (step == 1) n->cancelWriting();
    if (step == 2) n->editorClosed();
    EXPECT_EQ(n->phase(), Phase::Describe);
    // In step 1 this also runs the timer left over from the first, answered write, which must not
    // mark anything as slow either.
    v.fire(10);
    EXPECT_FALSE(n->slow());
    v.answerAuthor(authored("Late", "Late rules."));
    EXPECT_EQ(n->phase(), Phase::Describe) << step;
    EXPECT_EQ(n->mode().instruction, "") << step;
  }
}

// With Local Mode on, each action that would reach the cloud stops before a request is made.
// Checking that the lists are empty matters more than the messages, since it shows that no text
// left the model.
TEST(ModeEditorModelTest, LocalMode_SendsNothing) {
  World w;
  w.defaults.put(settings::kLocalModeEnabled, true);
  auto m = ModeEditorModel::makeNew(ModePreset::JiraBug, w.services(), {entry("h1", "hej", 1)});
  // A preset would normally start writing at this point.
  m->pageShown();
  EXPECT_EQ(m->phase(), Phase::Describe);
  EXPECT_TRUE(w.authors.empty());
  auto kept = stored("Kept");
  w.add(kept);
  auto e = ModeEditorModel::makeExisting(kept, w.services(), {entry("h1", "hej", 1)});
  e->previewCurrentSample();
  // The preview area explains why it has nothing to show instead of staying in its loading state.
  EXPECT_EQ(e->currentPreview(), PreviewState::failed("Local Mode is on, so nothing is sent."));
  EXPECT_TRUE(w.previews.empty());
  // A test dictation would be followed by a preview, so it is not offered at all.
  EXPECT_FALSE(e->testCapture());
  e->setDescription("A new and longer description.");
  // The description is changed and long enough, so Local Mode is what holds the rewrite back.
  e->rewriteRules();
  EXPECT_FALSE(e->rewriting());
  EXPECT_TRUE(w.authors.empty());
}

// With nothing cached for the newest sample, the editor opens on the mode's own examples, which
// costs no request. With a cached preview it opens on the user's own dictation instead.
TEST(ModeEditorModelTest, ExistingMode_OpensOnExampleOrOnTheCachedPreview) {
  World w;
  auto kept = stored("Kept");
  kept.examples = {{"a", "A."}, {"b", "B."}, {"c", "C."}};
  w.add(kept);
  const std::vector<HistoryEntry> history = {entry("h1", "hej", 1), entry("h2", "då", 2)};
  auto first = ModeEditorModel::makeExisting(kept, w.services(), history);
  EXPECT_EQ(first->exampleIndex(), 0);
  EXPECT_EQ(first->currentPreview(), PreviewState::rewritten("A."));
  first->nextExample();
  first->nextExample();
  first->nextExample();
  EXPECT_EQ(first->exampleIndex(), 0);  // 0, 1, 2, 0
  // Filled under the same rules and the raw text of the newest entry, which is the pair the second
  // editor looks up.
  w.cache.store(kept.instruction, "hej", "Hej!");
  auto second = ModeEditorModel::makeExisting(kept, w.services(), history);
  EXPECT_EQ(second->exampleIndex(), std::nullopt);
  EXPECT_EQ(second->currentPreview(), PreviewState::rewritten("Hej!"));
  // Stepping back from the first of two shows the second, from the cache or the cloud.
  second->stepSample(-1);
  // The index wraps around: from 0 one step back lands on 1, the last of two, and the spoken
  // position counts from 1.
  EXPECT_EQ(second->sampleIndex(), 1);
  EXPECT_EQ(w.spoken.back(), "Dictation 2 of 2");
  // Nothing is cached for the second entry, so showing it sends a request.
  EXPECT_EQ(second->currentPreview(), PreviewState::loading());
}

// An answer made with old rules says nothing about the new ones, so it must neither be shown nor
// kept.
TEST(ModeEditorModelTest, RulesChangedWhileLoading_DropsTheOldAnswer) {
  World w;
  auto kept = stored("Kept");
  w.add(kept);
  auto m = ModeEditorModel::makeExisting(kept, w.services(), {entry("h1", "hej", 1)});
  m->previewCurrentSample();
  ASSERT_EQ(w.previews.size(), 1u);
  // An existing mode is saved as it is edited, and the edit makes the pending preview stale.
  m->setInstruction("Other rules.");
  EXPECT_EQ(w.store->mode(kept.id)->instruction, "Other rules.");
  w.answerPreview(std::string("Hej då."));
  // No preview rather than the old one: the state is empty until a new preview is asked for.
  EXPECT_EQ(m->currentPreview(), std::nullopt);
  EXPECT_FALSE(w.cache.lookup(kept.instruction, "hej"));
  // Blank rules are stored as the ones the mode had.
  m->setInstruction("   ");
  // The editor may hold blank rules while the user is typing, but the store keeps the last usable
  // ones, so dictation with this mode goes on working.
  EXPECT_TRUE(m->hasNoRules());
  EXPECT_EQ(w.store->mode(kept.id)->instruction, "Other rules.");
  m->retryPreview();
  EXPECT_EQ(m->currentPreview(),
            PreviewState::failed("A mode needs rules. Until it has some, it keeps the ones it had."));
  // Rules are limited to 3000 characters; the rest is cut off.
  m->setInstruction(std::string(3500, 'r'));
  EXPECT_EQ(m->mode().instruction.size(), 3000u);
  // Goes back to what was authored, not to the latest edit, and so the rules no longer count as
  // edited.
  m->restoreAuthoredRules();
  EXPECT_EQ(m->mode().instruction, kept.instruction);
  EXPECT_FALSE(m->rulesEdited());
}

// A test dictation is shown in place of the history samples until the user steps on. It can be
// started from the page or by the record shortcut, and both have to lead to the same capture.
TEST(ModeEditorModelTest, TestDictation_BecomesTheShownSample) {
  World w;
  auto kept = stored("Kept");
  w.add(kept);
  auto m = ModeEditorModel::makeExisting(kept, w.services(), {entry("h1", "hej", 1)});
  m->pageShown();
  auto capture = m->testCapture();
  ASSERT_TRUE(capture);
  EXPECT_EQ(capture->kind, ModeCaptureKind::test("Kept", ModeAccent::Slate));
  // The record shortcut finds the same capture through the bridge's hook.
  ASSERT_TRUE(w.bridge.hotkeyTest);
  EXPECT_EQ(w.bridge.hotkeyTest()->kind, capture->kind);
  m->testListeningStarted();
  EXPECT_TRUE(m->listening());
  // Calling finished plays the part of the recorder delivering its text.
  capture->finished(std::string("  ett två tre fyra  "));
  EXPECT_FALSE(m->listening());
  ASSERT_TRUE(m->test());
  EXPECT_EQ(m->currentSample()->kind, PreviewSample::Kind::Test);
  EXPECT_EQ(m->currentSample()->source, "Test \u00b7 not saved to History");
  // The preview is asked for the text as the model keeps it, which need not equal the padded
  // string passed in above.
  EXPECT_EQ(w.previews.back().text, m->test()->text);
  m->stepSample(1);
  // Stepping to a history sample discards the test dictation; it is not one of the samples to step
  // back to.
  EXPECT_FALSE(m->test());
  m->pageRemoved();
  // The hook must go with the page, or the shortcut would call into an editor that is no longer
  // shown.
  EXPECT_FALSE(w.bridge.hotkeyTest);
  // Busy: the toast, nothing recorded.
  w.captureAccepted = false;
  // The bridge now turns captures down, so dictateDescription has to handle a start that returns
  // false.
  auto fresh = ModeEditorModel::makeNew(std::nullopt, w.services(), {});
  fresh->dictateDescription();
  ASSERT_EQ(w.toasts.size(), 1u);
  EXPECT_EQ(w.toasts[0].title, "Dorvu is busy");
  EXPECT_EQ(w.toasts[0].seconds, 3);
}

// Dictated text is added to what is already there. The capture's completion and a direct call to
// appendDictatedDescription are expected to join it in the same way.
TEST(ModeEditorModelTest, DictatedDescription_AppendsWithOneBlank) {
  World w;
  auto m = ModeEditorModel::makeNew(std::nullopt, w.services(), {});
  m->dictateDescription();
  ASSERT_EQ(w.captures.size(), 1u);
  EXPECT_EQ(w.captures[0].kind, ModeCaptureKind::description());
  w.captures[0].finished(std::string("Short replies."));
  EXPECT_EQ(m->descriptionText(), "Short replies.");
  m->appendDictatedDescription(std::string("No greetings."));
  EXPECT_EQ(m->descriptionText(), "Short replies. No greetings.");
  // A description of blanks counts as empty, so the new text replaces it and gets no blank in
  // front.
  m->setDescription("  ");
  m->appendDictatedDescription(std::string("Fresh."));
  EXPECT_EQ(m->descriptionText(), "Fresh.");
  // A capture that ended without text leaves the description as it was.
  m->appendDictatedDescription(std::nullopt);
  EXPECT_EQ(m->descriptionText(), "Fresh.");
}

// An app belongs to one mode at a time, and the first binding needs the user's consent. The test
// goes through declining, consenting, taking the app from another mode and giving it back.
TEST(ModeEditorModelTest, AppsOfAnExistingMode_ConflictConsentAndUndo) {
  World w;
  auto other = stored("Other", {"com.tinyspeck.slackmacgap"});
  auto kept = stored("Kept");
  w.add(other);
  w.add(kept);
  auto m = ModeEditorModel::makeExisting(kept, w.services(), {});
  // Without consent the app is only remembered as pending; the store is untouched.
  m->toggleApp("com.tinyspeck.slackmacgap");
  EXPECT_EQ(m->pendingApp(), "com.tinyspeck.slackmacgap");
  EXPECT_EQ(m->appsAwaitingConsent(), (std::vector<std::string>{"com.tinyspeck.slackmacgap"}));
  EXPECT_TRUE(w.store->mode(kept.id)->appBindings.empty());
  // Declining forgets the pending app and is not stored as consent, so the next toggle asks again.
  m->declineApps();
  EXPECT_FALSE(m->pendingApp());
  EXPECT_FALSE(w.defaults.get(settings::kModeAppsAIConsented));
  m->toggleApp("com.tinyspeck.slackmacgap");
  // Stores the consent, then carries out the binding that was waiting: the app moves from Other to
  // Kept, and the model records whom it was taken from.
  m->consentToApps();
  EXPECT_TRUE(w.defaults.get(settings::kModeAppsAIConsented));
  EXPECT_EQ(w.store->mode(kept.id)->appBindings, (std::vector<std::string>{"com.tinyspeck.slackmacgap"}));
  EXPECT_TRUE(w.store->mode(other.id)->appBindings.empty());
  ASSERT_TRUE(m->conflict());
  EXPECT_EQ(*m->conflict(),
            (ModeEditorModel::Conflict{"com.tinyspeck.slackmacgap", "Slack", ModeRef::custom(other.id), "Other"}));
  // Puts the app back with its previous holder and removes it from this mode, so it is never left
  // without one or with both.
  m->undoConflict();
  EXPECT_FALSE(m->conflict());
  EXPECT_EQ(w.store->mode(other.id)->appBindings, (std::vector<std::string>{"com.tinyspeck.slackmacgap"}));
  EXPECT_TRUE(m->mode().appBindings.empty());
  // A later editor asks no more.
  auto again = ModeEditorModel::makeExisting(*w.store->mode(kept.id), w.services(), {});
  // Consent was saved in the settings, so a new editor binds at once, and a second toggle of the
  // same app releases it.
  again->toggleApp("com.apple.mail");
  EXPECT_EQ(w.store->mode(kept.id)->appBindings, (std::vector<std::string>{"com.apple.mail"}));
  again->toggleApp("com.apple.mail");
  EXPECT_TRUE(w.store->mode(kept.id)->appBindings.empty());
  // Another app from the installed programs; this program itself is never bound.
  w.picked = "dorvu";
  // The picker returns this program's own id here, which is ignored without an error.
  again->pickOtherApp();
  EXPECT_TRUE(again->mode().appBindings.empty());
  w.picked = "org.gnome.gedit";
  again->pickOtherApp();
  EXPECT_EQ(w.store->mode(kept.id)->appBindings, (std::vector<std::string>{"org.gnome.gedit"}));
  // Clears the bindings of this mode in the store as well as in the editor.
  again->useInNoApp();
  EXPECT_TRUE(w.store->mode(kept.id)->appBindings.empty());
}

// A new mode lives in the editor alone until it is created. Creation is held back while apps wait
// for consent, and then has to save the mode and move its apps in one step.
TEST(ModeEditorModelTest, CreatingANewMode_WaitsForConsentAndStoresOnce) {
  World w;
  auto other = stored("Other", {"com.tinyspeck.slackmacgap", "com.apple.mail"});
  w.add(other);
  auto m = ModeEditorModel::makeNew(std::nullopt, w.services(), {});
  m->setDescription("Short replies for the team.");
  m->write();
  w.answerAuthor(authored("Team", "Short."));
  // Both apps belong to Other, so creating the mode also has to take them away from there.
  m->toggleApp("com.tinyspeck.slackmacgap");
  m->toggleApp("com.apple.mail");
  EXPECT_TRUE(m->appsAwaitingConsent());
  // Returns nothing and stores nothing while the question about the apps is open.
  EXPECT_FALSE(m->createMode());
  m->consentToApps();
  int published = 0;
  // Counts the store's notifications. One is expected for the whole creation, so an observer does
  // not see a state where the mode exists but its apps are still with Other.
  const int token = w.store->observe([&] { ++published; });
  std::optional<std::string> savedTitle, savedText;
  auto made = m->createAndAnnounce([&](const Uuid&, const std::string& title, const std::string& text) {
    savedTitle = title;
    savedText = text;
  });
  // The observer refers to the local counter, so it is removed before the test goes on.
  w.store->removeObserver(token);
  ASSERT_TRUE(made);
  EXPECT_EQ(published, 1);
  EXPECT_TRUE(m->saved());
  EXPECT_EQ(w.store->modes().size(), 2u);
  EXPECT_TRUE(w.store->mode(other.id)->appBindings.empty());
  EXPECT_EQ(w.store->mode(made->id)->appBindings,
            (std::vector<std::string>{"com.tinyspeck.slackmacgap", "com.apple.mail"}));
  EXPECT_EQ(w.store->mode(made->id)->userDescription, "Short replies for the team.");
  EXPECT_EQ(savedTitle, "Team is saved");
  // The apps are listed by their readable names, in the order in which they were bound.
  EXPECT_EQ(savedText, "Next time you dictate in Slack or Mail, Dorvu writes it this way by itself.");
  EXPECT_EQ(w.spoken.back(),
            "Team is saved. Next time you dictate in Slack or Mail, Dorvu writes it this way by itself.");
  // A second call, as from a double press, must not add the mode again.
  EXPECT_FALSE(m->createMode());  // once
}

// A built-in name is refused and the field returns to the old name, whereas the name of another
// custom mode is accepted and made unique.
TEST(ModeEditorModelTest, Names_RefusedSnapBackUniqueAccepted) {
  World w;
  w.add(stored("Weekly report"));
  auto kept = stored("Kept");
  w.add(kept);
  auto m = ModeEditorModel::makeExisting(kept, w.services(), {});
  // Written in capitals to show that the comparison with built-in names ignores case.
  m->setNameDraft("RAW");
  EXPECT_FALSE(m->commitName());
  EXPECT_EQ(m->nameError(), "Raw is a built-in mode. Try another name.");
  EXPECT_EQ(m->nameDraft(), "Kept");
  m->setNameDraft("RAW");
  // Refuses in the same way, but tells the user with a toast, since an error beside the field
  // might not be seen.
  EXPECT_FALSE(m->commitNameOrWarn());
  ASSERT_FALSE(w.toasts.empty());
  EXPECT_EQ(w.toasts.back().title, "The name wasn't changed");
  m->setNameDraft("weekly report");
  EXPECT_TRUE(m->commitName());
  // The user's spelling is kept and a number added, because "Weekly report" is already taken.
  EXPECT_EQ(m->mode().name, "weekly report 2");
  EXPECT_EQ(w.store->mode(kept.id)->name, "weekly report 2");
  // The limit applies while typing: 45 characters become 40 in the draft, before anything is
  // committed.
  m->setNameDraft(std::string(45, 'n'));
  EXPECT_EQ(m->nameDraft().size(), 40u);
  m->setNameDraft("  ");
  // A blank name is not an error; the mode simply keeps the one it had.
  EXPECT_TRUE(m->commitName());
  EXPECT_EQ(m->mode().name, "weekly report 2");
}

// Undo has to bring back the mode itself, its position in the list and its role as the manual
// mode, and it must work after the editor has gone.
TEST(ModeEditorModelTest, DeleteWithUndo_RestoresPlaceAndManualMode) {
  World w;
  // The mode to delete stands in the middle, so a restore that merely appended it would be
  // noticed.
  auto a = stored("A"), b = stored("Chat", {"com.tinyspeck.slackmacgap", "com.apple.mail"}), c = stored("C");
  w.add(a);
  w.add(b);
  w.add(c);
  bool restoredManual = false;
  w.bridge.autoModeEnabled = [] { return true; };
  // Returning true tells the model that the deleted mode was the manual one; undo then calls
  // restoreManualMode with its id.
  w.bridge.modeDeleted = [&](const Uuid& id) { return id == b.id; };
  w.bridge.restoreManualMode = [&](const Uuid& id) { restoredManual = id == b.id; };
  auto m = ModeEditorModel::makeExisting(b, w.services(), {});
  // A name typed but never committed. It must not show up in the toast or in the restored mode.
  m->setNameDraft("unapplied");
  bool left = false;
  m->deleteMode([&] { left = true; });
  EXPECT_TRUE(left);
  EXPECT_EQ(w.store->modes().size(), 2u);
  ASSERT_EQ(w.toasts.size(), 1u);
  EXPECT_EQ(w.toasts[0].title, "Deleted Chat");
  EXPECT_EQ(w.toasts[0].message, "Slack and Mail go back to Auto-mode.");
  EXPECT_EQ(w.toasts[0].seconds, 10);
  ASSERT_EQ(w.toasts[0].actions.size(), 1u);
  EXPECT_EQ(w.toasts[0].actions[0].title, "Undo");
  m.reset();  // the editor is gone when the toast is answered
  // Runs after the model was destroyed, so the handler has to carry what it needs and not refer
  // back to the editor.
  w.toasts[0].actions[0].handler();
  ASSERT_EQ(w.store->modes().size(), 3u);
  // Index 1 is its old place between A and C.
  EXPECT_EQ(w.store->modes()[1].id, b.id);
  EXPECT_EQ(w.store->modes()[1].name, "Chat");
  EXPECT_TRUE(restoredManual);
}

// A copy gets a new id, a free name and the same rules, but no apps, as an app can be held by one
// mode only.
TEST(ModeEditorModelTest, Duplicate_NamesTheCopyAndRespectsTheCap) {
  World w;
  auto weekly = stored("Weekly report", {"com.apple.mail"});
  w.add(weekly);
  auto m = ModeEditorModel::makeExisting(weekly, w.services(), {});
  std::optional<Uuid> opened;
  m->duplicateMode([&](const Uuid& id) { opened = id; });
  ASSERT_TRUE(opened);
  const CustomMode* copy = w.store->mode(*opened);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->name, "Weekly report copy");
  EXPECT_TRUE(copy->appBindings.empty());
  EXPECT_EQ(copy->instruction, weekly.instruction);
  m->duplicateMode([&](const Uuid& id) { opened = id; });
  // "Weekly report copy" now exists, so the second copy gets a number after the suffix.
  EXPECT_EQ(w.store->mode(*opened)->name, "Weekly report copy 2");
  auto longName = stored(std::string(38, 'L'));
  w.add(longName);
  auto l = ModeEditorModel::makeExisting(longName, w.services(), {});
  l->duplicateMode([&](const Uuid& id) { opened = id; });
  // The 38 letters and " copy" would make 43 characters. The original name is cut to 35 so that
  // the suffix fits within the limit of 40.
  EXPECT_EQ(w.store->mode(*opened)->name, std::string(35, 'L') + " copy");
  // Fills the store up to 50 modes; the start value is read once, so each round adds one filler.
  for (int i = w.store->modes().size(); i < 50; ++i) w.add(stored("Filler " + std::to_string(i)));
  const size_t before = w.store->modes().size();
  l->duplicateMode([&](const Uuid& id) { opened = id; });
  // At the limit nothing is added, and the user gets a toast that explains why.
  EXPECT_EQ(w.store->modes().size(), before);
  EXPECT_EQ(w.toasts.back().title, "50 modes");
  EXPECT_EQ(w.toasts.back().message, "You have 50 modes, the most Dorvu keeps. Delete one to add another.");
  EXPECT_EQ(w.toasts.back().seconds, 4);
}

// Rewriting takes the new rules from the answer and leaves alone what the user has chosen, such as
// the name and the apps.
TEST(ModeEditorModelTest, RewriteRules_KeepsNameAndAppsAndStores) {
  World w;
  auto kept = stored("Kept", {"com.apple.mail"});
  w.add(kept);
  auto m = ModeEditorModel::makeExisting(kept, w.services(), {entry("h1", "hej", 1)});
  m->setDescription("Warmer replies, with a greeting first.");
  m->rewriteRules();
  EXPECT_TRUE(m->rewriting());
  ASSERT_EQ(w.authors.size(), 1u);
  // The description is the user's own here, so no preset key is sent, though the newest sample
  // still goes along for the preview.
  EXPECT_EQ(w.authors[0].preset, std::nullopt);
  EXPECT_EQ(w.authors[0].sample, "hej");
  w.answerAuthor(authored("Ignored name", "Warm rules.", "Hej!"));
  EXPECT_FALSE(m->rewriting());
  // The new description was saved together with the rules made from it, so the two match again.
  EXPECT_FALSE(m->descriptionChanged());
  const CustomMode* s = w.store->mode(kept.id);
  EXPECT_EQ(s->name, "Kept");
  EXPECT_EQ(s->instruction, "Warm rules.");
  EXPECT_EQ(s->appBindings, (std::vector<std::string>{"com.apple.mail"}));
  EXPECT_EQ(s->userDescription, "Warmer replies, with a greeting first.");
  EXPECT_EQ(m->currentPreview(), PreviewState::rewritten("Hej!"));
  EXPECT_EQ(w.spoken.back(), "Rules rewritten");
  // A failure keeps everything and says why.
  m->setDescription("Another description entirely.");
  // The description differs from the stored one once more, which gives the rewrite something to
  // do.
  m->rewriteRules();
  w.answerAuthor(ai::CleanupError::of(K::ServerUnavailable));
  EXPECT_EQ(m->flowError(), "Dorvu's server had a problem. Your description is kept. Try again in a moment.");
  // The new text stays in the editor as an unsaved change, while the store keeps the rules from
  // the rewrite that succeeded.
  EXPECT_TRUE(m->descriptionChanged());
  EXPECT_EQ(w.store->mode(kept.id)->instruction, "Warm rules.");
}

TEST(ModeEditorModelTest, SyncBindings_FollowsTheStore) {
  World w;
  auto kept = stored("Kept", {"com.apple.mail"});
  w.add(kept);
  auto m = ModeEditorModel::makeExisting(kept, w.services(), {});
  // Changes the store behind the editor's back: giving Mail to a built-in mode takes it from Kept.
  w.store->bind("com.apple.mail", ModeRef::builtIn(CleanupMode::Email));
  // The model works on its own copy of the mode, so it has to be told to read the bindings again.
  m->syncBindings();
  EXPECT_TRUE(m->mode().appBindings.empty());
  EXPECT_EQ(m->whereUsedSummary(), "No app \u00b7 switch by hand");
}

}  // namespace
}  // namespace dorvu
