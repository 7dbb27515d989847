/*
 * Checks which prompt, if any, follows a paste, by driving AfterPastePrompts through callbacks
 * backed by plain fields. A test builds a fresh PromptWorld, sets fields and stored settings,
 * calls offer, moves the fake clock where a delay matters, and then looks at the recorded prompts,
 * notices, tones and settings. The prompts form a chain in which one that shows keeps the later
 * ones out, so a test has to rule out the earlier links to reach the one it wants. Once-only marks
 * and the date of the last nudge are stored in the settings and decide what a later offer may
 * show.
 */
#include <gtest/gtest.h>

#include "dictation/after_paste.h"
#include "dictation_fakes.h"
#include "dictionary/dictionary_store.h"
#include "dictionary/vocabulary_spelling.h"
#include "dictionary/vocabulary_fixture.h"
#include "platform/spelling/spell_checker.h"
#include "storage/stats_store.h"
#include "storage/voice_action_store.h"

namespace dorvu::dictation::test {
namespace {

using Command = text::DictationCommands::Command;
using Prompt = AfterPastePrompts::Prompt;

// Knows every word but the ones listed; answers only for Swedish and English.
class FakeSpellChecker final : public platform::SpellChecker {
 public:
  // Matched letter for letter, while the ledger gathers spellings under a lowercase key. A test
  // that says both "Zorblaxen" and "zorblaxen" therefore lists both here.
  std::set<std::string> unknown;
  std::vector<std::string> availableLanguages() const override { return {"sv", "en"}; }
  std::optional<bool> isCorrect(std::string_view word, std::string_view language) override {
    // Only the first two letters count, so a tag such as "sv-SE" is answered too. Any other
    // language gives nullopt, which means no verdict and is not the same as a misspelled word.
    if (language.substr(0, 2) != "sv" && language.substr(0, 2) != "en") return std::nullopt;
    return !unknown.count(std::string(word));
  }
};

// The callbacks capture this and read the fields at the moment they are called, so a test can
// change a field after construction and the next offer sees it. The world must stay where it was
// built for the same reason. Members are built in declaration order: checker has to precede
// spelling, and prompts_ stands last so that it is destroyed before everything its callbacks
// reach.
struct PromptWorld : dorvu::test::LedgerFixture {
  FakeScheduler clock;
  bool pill = true;
  bool awaiting = false;
  bool idle = true;
  // Stands for the recording in progress. A test raises it between the offer and the delayed
  // showing to act out a new recording.
  uint64_t generation = 1;
  std::optional<Uuid> undoable;
  // Most tests set this to false, which takes the clipboard introduction out of the chain and lets
  // a later prompt have its turn.
  bool givesBack = true;
  // Separate from givesBack: the clipboard may be due to return and still hold something else by
  // the time the prompt would show.
  bool cameBack = true;
  std::optional<std::string> pasteLast;
  std::vector<Prompt> prompts;
  std::vector<std::pair<std::string, std::string>> notices;
  std::vector<double> noticeSeconds;
  std::vector<std::string> noticeSymbols;
  int panelRefreshes = 0;
  std::vector<std::string> lines;
  std::vector<std::string> opened;
  int tones = 0;
  FakeSpellChecker checker;
  VocabularySpelling spelling{checker, [] { return std::vector<std::string>{"sv"}; }};
  std::unique_ptr<VocabularyCandidates> ledger = open();
  DictionaryStore dictionary{DictionaryStore::Deps{defaults, log, {}, {}}};
  VoiceActionStore voice{defaults};
  StatsStore stats{defaults, dorvu::test::at(0)};
  // What the custom-mode callback answers: true means that a suggestion was shown, which ends the
  // chain there.
  bool nudges = false;
  int nudgeAsked = 0;
  bool nudgeForRewrite = false;
  std::unique_ptr<AfterPastePrompts> prompts_;

  PromptWorld() {
    AfterPastePrompts::Services s{clock, defaults, [this](LogLevel, const std::string& l) { lines.push_back(l); }};
    s.idle = [this] { return idle; };
    s.recordingGeneration = [this] { return generation; };
    s.hasPill = [this] { return pill; };
    s.toastAwaitsAnswer = [this] { return awaiting; };
    s.prompt = [this](const Prompt& p) { prompts.push_back(p); };
    s.notice = [this](const std::string& t, const std::string& d, double seconds, const std::string& symbol) {
      notices.emplace_back(t, d);
      noticeSeconds.push_back(seconds);
      noticeSymbols.push_back(symbol);
    };
    s.refreshStatusPanel = [this] { ++panelRefreshes; };
    s.undoableBorrowID = [this] { return undoable; };
    s.willGiveBack = [this](const Uuid&) { return givesBack; };
    s.cameBackUnchanged = [this](const Uuid&) { return cameBack; };
    s.pasteLastShortcut = [this] { return pasteLast; };
    s.openRecordingSettings = [this] { opened.push_back("recording"); };
    s.openDictionary = [this](const std::string& term) { opened.push_back("dictionary:" + term); };
    s.vocabulary = [this] { return ledger.get(); };
    s.dictionary = [this] { return &dictionary; };
    s.spelling = [this] { return &spelling; };
    s.noticeTone = [this] { ++tones; };
    s.language = [] { return std::string("sv"); };
    // Wall time is derived from the fake clock, so advancing it by 86400 also moves the calendar
    // to the next day. The start lies 40 days after at(0), well past the few days that counted()
    // fills. Fractions are cut off: after advance(2.3) this is 2 seconds on.
    s.now = [this] { return dorvu::test::at(40 * dorvu::test::kDay) + std::chrono::seconds(int64_t(clock.now())); };
    s.voiceActions = [this] { return &voice; };
    s.stats = [this] { return &stats; };
    s.openVoiceActions = [this] { opened.push_back("voiceActions"); };
    s.shareTestimonial = [this] { opened.push_back("testimonial"); };
    // Counts the call even when it answers false, so a test can tell "asked and declined" from
    // "never reached".
    s.customModeNudge = [this](bool, bool rewrite) {
      ++nudgeAsked;
      nudgeForRewrite = rewrite;
      return nudges;
    };
    // The services are moved away here, so a callback has to be assigned above this line to take
    // effect.
    prompts_ = std::make_unique<AfterPastePrompts>(std::move(s));
  }
  std::chrono::system_clock::time_point now() const {
    return dorvu::test::at(40 * dorvu::test::kDay) + std::chrono::seconds(int64_t(clock.now()));
  }
  // So many dictations over so many days, as the counters would hold them.
  void counted(int dictations, int days) {
    // Spreads the dictations round-robin over the days. With 50 over 7, day 0 gets eight (i = 0,
    // 7, ... 49) and the other six get seven each. The max keeps the remainder from dividing by
    // zero when days is 0.
    StatsStore::Counts activity;
    for (int i = 0; i < dictations; ++i)
      ++activity[StatsStore::dayKey(dorvu::test::at(int64_t(i % std::max(days, 1)) * dorvu::test::kDay))];
    // The daily counts and the total are two separate settings and both have to be written. The
    // store was built before them, so the reload is what makes it take up the new values.
    stats.saveCounts(activity, StatsStore::kDailyActivityKey);
    defaults.set(StatsStore::kDictationCountKey, dictations);
    stats.reload();
  }
  void nudgedAt(std::chrono::system_clock::time_point t) {
    // The date is kept as seconds since the epoch in a double. Writing the setting directly lets a
    // test place a nudge on any day without showing a prompt first.
    defaults.set("lastNudgeDate", std::chrono::duration<double>(t.time_since_epoch()).count());
  }
  void press(const Prompt& p, const std::string& button) {
    // A title that matches no button does nothing and reports nothing. The expectations after a
    // press are what reveal a misspelled button name.
    for (auto& [title, action] : p.actions)
      if (title == button && action) action();
  }
  // Counts add up over calls and over spellings that differ only in case, so a test can reach a
  // total in several steps.
  void say(const std::string& word, int times) {
    for (int i = 0; i < times; ++i) ledger->record(word, {}, false);
  }
};

TEST(AfterPastePrompts, TheCommandIntroductionWaitsForThePasteToastAndComesOnce) {
  PromptWorld w;
  const Uuid id = Uuid::random();
  // The second field says that the paste's own toast is still showing. With true the prompt is
  // held back for 2.2 s, which is why nothing has appeared yet and why the clock is then moved by
  // 2.3.
  w.prompts_->offer({Command::NewLine, true, id});
  EXPECT_TRUE(w.prompts.empty());
  w.clock.advance(2.3);
  ASSERT_EQ(w.prompts.size(), 1u);
  EXPECT_EQ(w.prompts[0].title, "Started a new line");
  // Only the two ends of the text are pinned; the phrases quoted between them are printed if a
  // check fails.
  EXPECT_TRUE(w.prompts[0].text.starts_with("Said on their own, “")) << w.prompts[0].text;
  EXPECT_TRUE(w.prompts[0].text.ends_with("” format your text. Turn them off in Settings, Recording."));
  EXPECT_EQ(w.prompts[0].seconds, 12);
  // No paste toast this time, so the delay cannot be what keeps a second introduction away.
  w.prompts_->offer({Command::NewLine, false, id});
  w.clock.advance(3);
  EXPECT_EQ(w.prompts.size(), 1u) << "once per installation";
  w.press(w.prompts[0], "Turn Off");
  // The fallback is true, so reading false proves that the button really wrote the setting.
  EXPECT_FALSE(w.defaults.boolValue("dictationCommandsEnabled", true));
  ASSERT_EQ(w.notices.size(), 1u);
  EXPECT_EQ(w.notices[0].first, "Dictation commands off");
  EXPECT_EQ(w.notices[0].second, "Turn them back on in Settings, Recording.");
  EXPECT_EQ(w.noticeSeconds, std::vector<double>{3});
  EXPECT_EQ(w.noticeSymbols, std::vector<std::string>{"text.alignleft"});

  // A recording that starts within the 2.2 s takes the introduction with it.
  PromptWorld r;
  r.prompts_->offer({Command::Parenthesis, true, id});
  // The offer was made under generation 1. The mismatch when the delay runs out drops the prompt,
  // and the once-only mark stays unset, so the introduction is still available for a later paste.
  r.generation = 2;
  r.clock.advance(3);
  EXPECT_TRUE(r.prompts.empty());
  EXPECT_FALSE(r.defaults.boolValue("dictationCommandsIntroShown", false));
}

TEST(AfterPastePrompts, TheClipboardIntroductionOnlyWhenTheClipboardReallyCameBack) {
  // An empty text doubles as the expectation that nothing shows. The two shown cases differ only
  // in whether a paste-last shortcut exists, which decides the wording.
  struct Case {
    std::optional<std::string> pasteLast;
    bool cameBack;
    std::string text;  // empty: not shown
    bool rewrite = false;
  };
  const std::vector<Case> cases = {
      {std::nullopt, true, "Copy Last Dictation in the tray menu gets the dictation back."},
      {"Ctrl + Alt + V", true, "Ctrl + Alt + V pastes the dictation again."},
      {std::nullopt, false, ""},           // the user copied something meanwhile
      {"Ctrl + Alt + V", true, "", true},  // a rewritten selection is no dictation to paste again
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    PromptWorld w;
    const Uuid id = Uuid::random();
    // The borrow on record gets the same id as the paste offered below, tying the returned
    // clipboard to this dictation.
    w.undoable = id;
    w.pasteLast = c.pasteLast;
    w.cameBack = c.cameBack;
    w.prompts_->offer({std::nullopt, false, id, c.rewrite});
    w.clock.advance(2.3);
    ASSERT_EQ(w.prompts.size(), c.text.empty() ? 0u : 1u);
    // The mark must follow the showing exactly. If it were set for a prompt that was held back,
    // the introduction would be used up unseen.
    EXPECT_EQ(w.defaults.boolValue("keptClipboardToastShown", false), !c.text.empty());
    if (c.text.empty()) continue;
    EXPECT_EQ(w.prompts[0].title, "Your clipboard is back");
    EXPECT_EQ(w.prompts[0].text, c.text);
    // This introduction counts as the day's nudge, so prompts that respect the nudge date wait
    // after it.
    EXPECT_TRUE(w.prompts_->lastNudgeDate());
    w.press(w.prompts[0], "Settings");
    EXPECT_EQ(w.opened, (std::vector<std::string>{"recording"}));
  }
}

TEST(AfterPastePrompts, AWordSaidOftenIsOfferedForTheDictionaryOnceADay) {
  PromptWorld w;
  w.checker.unknown = {"Zorblaxen", "zorblaxen"};
  w.givesBack = false;  // no clipboard introduction in the way
  // The two spellings share one count: 2 + 2 makes 4, one short of the offer. The single saying
  // further down brings it to 5, with the capitalised form leading 3 to 2, and that form becomes
  // the title.
  w.say("Zorblaxen", 2);
  w.say("zorblaxen", 2);
  w.prompts_->offer({std::nullopt, false, Uuid::random()});
  EXPECT_TRUE(w.prompts.empty()) << "four times is not enough";
  w.say("Zorblaxen", 1);
  w.prompts_->offer({std::nullopt, false, Uuid::random()});
  ASSERT_EQ(w.prompts.size(), 1u);
  EXPECT_EQ(w.prompts[0].title, "Zorblaxen") << "the spelling said most often";
  EXPECT_EQ(w.prompts[0].text, "You've said this 5 times. Add it so Dorvu gets it right?");
  // A question carries no display time of its own, whereas the command introduction asks for 12
  // seconds.
  EXPECT_FALSE(w.prompts[0].seconds);
  EXPECT_EQ(w.tones, 1);
  // The log gives the length of the word, 9 characters, and leaves the word itself out.
  EXPECT_EQ(std::count(w.lines.begin(), w.lines.end(), "Vocabulary prompt shown for a 9-char word said 5 times"), 1);
  // "Add": an enabled entry, the notice with the word for two seconds, the open status panel
  // shown anew, and never offered again.
  EXPECT_EQ(w.panelRefreshes, 0);
  w.press(w.prompts[0], "Add");
  EXPECT_EQ(w.panelRefreshes, 1);
  EXPECT_EQ(w.noticeSeconds, std::vector<double>{2});
  ASSERT_EQ(w.dictionary.entries().size(), 1u);
  EXPECT_EQ(w.dictionary.entries()[0].term, "Zorblaxen");
  EXPECT_TRUE(w.dictionary.entries()[0].enabled);
  ASSERT_FALSE(w.notices.empty());
  EXPECT_EQ(w.notices.back(),
            (std::pair<std::string, std::string>{"Added to dictionary", "Dorvu will listen for “Zorblaxen”"}));
  // The mark is set although the user accepted the word: it keeps the word from being offered
  // again, whatever the answer was. The lookup uses the lowercase key.
  EXPECT_TRUE(w.ledger->candidates().at("zorblaxen").rejected);

  // Another word on the same day waits for the next day; then the short wording.
  w.checker.unknown.insert("Quimbrel");
  // Six is above the threshold, so only the nudge already spent today can hold this word back.
  w.say("Quimbrel", 6);
  w.prompts_->offer({std::nullopt, false, Uuid::random()});
  EXPECT_EQ(w.prompts.size(), 1u);
  w.clock.advance(2 * 86400);
  w.prompts_->offer({std::nullopt, false, Uuid::random()});
  ASSERT_EQ(w.prompts.size(), 2u);
  EXPECT_EQ(w.prompts[1].text, "Said 6 times. Add it?");
}

}  // namespace
}  // namespace dorvu::dictation::test

namespace dorvu::dictation::test {
namespace {

// Each prompt carries its own mark; the two that ask something of the user share a warm tint, the
// introductions keep the toast's green.
TEST(AfterPastePrompts, EachPromptShowsItsOwnMarkAndTint) {
  // Every case gets a world of its own, and setUp brings about just the conditions that let its
  // prompt through the chain.
  struct Case {
    const char* title;
    std::function<void(PromptWorld&, const Uuid&)> setUp;
    bool afterThePasteToast;  // offered with the paste's own toast showing: shown 2.2 s later
    std::string symbol;
    std::optional<AccentColor> tint;
  };
  const AccentColor asking{0.65, 0.36, 0.27};
  const std::vector<Case> cases = {
      {"Started a new line", [](PromptWorld&, const Uuid&) {}, false, "text.alignleft", std::nullopt},
      {"Your clipboard is back", [](PromptWorld& w, const Uuid& id) { w.undoable = id; }, true, "doc.on.clipboard",
       std::nullopt},
      {"New in Dorvu: voice commands",
       [](PromptWorld& w, const Uuid&) {
         w.givesBack = false;
         // Seeding the built-in voice commands is what leaves their introduction pending; worlds
         // that skip it never reach that prompt.
         w.voice.seedBuiltInsIfNeeded("en", false, false, w.now());
       },
       false, "bolt", std::nullopt},
      {"Zorblaxen",
       [](PromptWorld& w, const Uuid&) {
         w.givesBack = false;
         w.checker.unknown = {"Zorblaxen"};
         w.say("Zorblaxen", 5);
       },
       false, "character.book.closed", asking},
      {"Would you tell us how it's going?",
       [](PromptWorld& w, const Uuid&) {
         w.givesBack = false;
         // Exactly the least that earns the request: 49 dictations or 6 days are too few, as the
         // testimonial test shows.
         w.counted(50, 7);
       },
       false, "quote.bubble", asking},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    PromptWorld w;
    const Uuid id = Uuid::random();
    c.setUp(w, id);
    // The title selects the command case. The others must offer no command, or the command
    // introduction could answer in their place.
    const bool command = std::string(c.title) == "Started a new line";
    w.prompts_->offer({command ? std::optional(Command::NewLine) : std::nullopt, c.afterThePasteToast, id});
    // Long enough for the delayed case; for a prompt that showed at once it changes nothing.
    w.clock.advance(2.3);
    ASSERT_EQ(w.prompts.size(), 1u);
    EXPECT_EQ(w.prompts[0].title, c.title);
    EXPECT_EQ(w.prompts[0].symbol, c.symbol);
    EXPECT_EQ(w.prompts[0].tint, c.tint);
  }
}

// The slot becomes an ellipsis only when it is the sole slot, ends the phrase and has words before
// it. Surrounding blanks go first and the slot's case is ignored, so "  Remind me {TEXT} " turns
// into "Remind me …" with its own capital kept.
TEST(AfterPastePrompts, ExamplePhrasesShowTheirSlotAsAnEllipsis) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"remind me {text}", "remind me …"},
      {"  Remind me {TEXT} ", "Remind me …"},
      {"visa mina anteckningar", "visa mina anteckningar"},
      {"{text} and {text}", "{text} and {text}"},  // a slot inside: shown as stored
      {"{text}", "{text}"},                        // no words before the slot
  };
  for (const auto& [phrase, shown] : cases) EXPECT_EQ(AfterPastePrompts::examplePhrase(phrase), shown) << phrase;
}

TEST(AfterPastePrompts, TheVoiceCommandsIntroductionNamesThreeExamplesOnAQuietDay) {
  struct Case {
    const char* name;
    std::function<void(PromptWorld&)> setUp;
    bool shows;
    bool rewrite = false;
  };
  const std::vector<Case> cases = {
      {"pending, untouched examples, a pill", [](PromptWorld&) {}, true},
      {"after a rewrite of a selection", [](PromptWorld&) {}, false, true},
      {"not pending", [](PromptWorld& w) { w.defaults.set("voiceCommandsIntroPending", false); }, false},
      {"shown before", [](PromptWorld& w) { w.defaults.set("voiceCommandsIntroToastShown", true); }, false},
      {"nudged earlier today", [](PromptWorld& w) { w.nudgedAt(w.now() - std::chrono::seconds(60)); }, false},
      {"nudged yesterday", [](PromptWorld& w) { w.nudgedAt(w.now() - std::chrono::hours(24)); }, true},
      {"a session runs", [](PromptWorld& w) { w.defaults.set("activeSessionID", "s1"); }, false},
      {"no pill", [](PromptWorld& w) { w.pill = false; }, false},
      {"a toast waits for an answer", [](PromptWorld& w) { w.awaiting = true; }, false},
      {"the user switched every example",
       [](PromptWorld& w) {
         // Toggling counts as touching. Once no untouched example is left there is nothing to
         // introduce, even though the introduction is still pending.
         for (const auto& a : w.voice.untouchedOffExamples()) w.voice.toggle(a.id);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PromptWorld w;
    // Seeding comes before setUp, because the cases alter what it leaves behind: one clears the
    // pending mark, another switches the seeded examples.
    w.voice.seedBuiltInsIfNeeded("en", false, false, w.now());
    c.setUp(w);
    w.givesBack = false;
    w.prompts_->offer({std::nullopt, true, Uuid::random(), c.rewrite});
    w.clock.advance(2.3);
    ASSERT_EQ(w.prompts.size(), c.shows ? 1u : 0u);
    if (!c.shows) continue;
    EXPECT_TRUE(w.defaults.boolValue("voiceCommandsIntroToastShown", false));
    EXPECT_EQ(w.prompts[0].title, "New in Dorvu: voice commands");
    EXPECT_EQ(w.prompts[0].text,
              "“take a note …”, “show my notes”, “search for …” and more. They're off until you say so.");
    EXPECT_EQ(w.nudgeAsked, 0) << "the chain ends at the first that shows";
    EXPECT_TRUE(w.prompts_->lastNudgeDate());
    w.press(w.prompts[0], "Show Me");
    EXPECT_EQ(w.opened, (std::vector<std::string>{"voiceActions"}));
  }
}

// The request needs enough dictations and enough active days together, no earlier request and no
// nudge today. The developer hook lifts all of these but still yields to a running session.
TEST(AfterPastePrompts, TheTestimonialPromptFollowsTheCountsAndItsDeveloperHook) {
  struct Case {
    const char* name;
    int dictations;
    int days;
    std::function<void(PromptWorld&)> setUp;
    std::string text;  // empty: not shown
  };
  const std::string fifty = "50 dictations in. A few honest lines would help a lot, including what Dorvu gets wrong.";
  const std::vector<Case> cases = {
      {"50 on 7 days", 50, 7, [](PromptWorld&) {}, fifty},
      {"49 dictations", 49, 7, [](PromptWorld&) {}, ""},
      {"6 days", 60, 6, [](PromptWorld&) {}, ""},
      {"asked before", 60, 9, [](PromptWorld& w) { w.defaults.set("testimonialPromptShown", true); }, ""},
      {"nudged today", 60, 9, [](PromptWorld& w) { w.nudgedAt(w.now()); }, ""},
      {"the hook, with nothing counted", 0, 0,
       [](PromptWorld& w) {
         w.defaults.set("debugForceTestimonialPrompt", true);
         w.defaults.set("testimonialPromptShown", true);
         w.nudgedAt(w.now());
       },
       fifty},
      {"the hook cannot override a session", 0, 0,
       [](PromptWorld& w) {
         w.defaults.set("debugForceTestimonialPrompt", true);
         w.defaults.set("activeSessionID", "s1");
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PromptWorld w;
    w.givesBack = false;
    w.counted(c.dictations, c.days);
    c.setUp(w);
    // The paste toast is gone (undoToastVisible false): the prompt may show.
    w.prompts_->offer({std::nullopt, false, Uuid::random()});
    ASSERT_EQ(w.prompts.size(), c.text.empty() ? 0u : 1u);
    if (c.text.empty()) continue;
    EXPECT_EQ(w.prompts[0].title, "Would you tell us how it's going?");
    EXPECT_EQ(w.prompts[0].text, c.text);
    EXPECT_EQ(w.prompts[0].seconds, std::nullopt);
    EXPECT_TRUE(w.defaults.boolValue("testimonialPromptShown", false));
    EXPECT_EQ(w.tones, 1);
    // The same line is expected for the hook case, where nothing was counted: the hook reports 50
    // and 7 in place of the real zeros, just as its text does.
    EXPECT_EQ(w.lines.back(), std::string("Testimonial prompt shown after 50 dictations across 7 active days"));
    w.press(w.prompts[0], "Sure");
    EXPECT_EQ(w.opened, (std::vector<std::string>{"testimonial"}));
  }
}

// A question already standing on the pill keeps the testimonial ask for a later dictation: the
// one ask and the day's nudge are not spent on a prompt nobody saw.
TEST(AfterPastePrompts, TheTestimonialAskWaitsWhileAQuestionStands) {
  PromptWorld w;
  w.givesBack = false;
  w.counted(50, 7);
  w.awaiting = true;
  w.prompts_->offer({std::nullopt, false, Uuid::random()});
  EXPECT_TRUE(w.prompts.empty());
  EXPECT_FALSE(w.defaults.boolValue("testimonialPromptShown", false));
  // Asks whether the setting exists at all, which also rules out a date written as zero.
  EXPECT_FALSE(w.defaults.contains("lastNudgeDate"));
  EXPECT_EQ(w.tones, 0) << "no sound for a prompt that is not shown";
  w.awaiting = false;
  // The clock has not moved and the counts are the same, so the cleared question is the only thing
  // that can let the prompt through.
  w.prompts_->offer({std::nullopt, false, Uuid::random()});
  ASSERT_EQ(w.prompts.size(), 1u);
  EXPECT_EQ(w.prompts[0].title, "Would you tell us how it's going?");
  EXPECT_TRUE(w.defaults.boolValue("testimonialPromptShown", false));
}

// A question standing on the pill keeps the word for a later dictation: the offer, its sound and
// the day's nudge are not spent on a prompt that the pill would not show.
TEST(AfterPastePrompts, AWordForTheDictionaryWaitsWhileAQuestionStands) {
  PromptWorld w;
  w.checker.unknown = {"Zorblaxen"};
  w.givesBack = false;
  w.say("Zorblaxen", 5);
  w.awaiting = true;
  w.prompts_->offer({std::nullopt, false, Uuid::random()});
  EXPECT_TRUE(w.prompts.empty());
  // This mark selects the wording. Setting it for an unseen prompt would give the user the short
  // form first, without the explanation.
  EXPECT_FALSE(w.defaults.boolValue("vocabularyPromptShown", false));
  EXPECT_FALSE(w.defaults.contains("lastNudgeDate"));
  EXPECT_EQ(w.tones, 0);
  w.awaiting = false;
  w.prompts_->offer({std::nullopt, false, Uuid::random()});
  ASSERT_EQ(w.prompts.size(), 1u);
  EXPECT_EQ(w.prompts[0].title, "Zorblaxen");
  EXPECT_EQ(w.prompts[0].text, "You've said this 5 times. Add it so Dorvu gets it right?") << "the first offer's words";
  EXPECT_EQ(w.tones, 1);
}

// A rewritten selection is no dictation to suggest a custom mode or ask a testimonial for.
TEST(AfterPastePrompts, ARewriteIsFollowedByNoSuggestionAndNoTestimonialRequest) {
  for (const bool rewrite : {false, true}) {
    SCOPED_TRACE(rewrite ? "a rewrite" : "a dictation");
    PromptWorld w;
    w.givesBack = false;
    w.counted(50, 7);
    AfterPaste paste{std::nullopt, false, Uuid::random()};
    paste.rewrite = rewrite;
    w.prompts_->offer(paste);
    // The custom-mode callback is asked in both runs and told which kind of paste it was. It
    // declines here, so the chain goes on, and after a rewrite the testimonial has to be held back
    // by its own check.
    EXPECT_EQ(w.nudgeAsked, 1);
    EXPECT_EQ(w.nudgeForRewrite, rewrite);
    EXPECT_EQ(w.prompts.size(), rewrite ? 0u : 1u);
    EXPECT_EQ(w.defaults.boolValue("testimonialPromptShown", false), !rewrite);
  }
}

// A word said often is offered after a dictation, never after a rewrite of a selection, whose
// words are the instruction's and the cloud AI's.
TEST(AfterPastePrompts, AWordSaidOftenIsNotOfferedAfterARewrite) {
  for (const bool rewrite : {true, false}) {
    SCOPED_TRACE(rewrite ? "a rewrite" : "a dictation");
    PromptWorld w;
    // Everything else the offer needs is in place: an unknown word, five sayings and no nudge
    // today. The rewrite flag alone separates the two runs.
    w.checker.unknown = {"Zorblaxen"};
    w.givesBack = false;
    w.say("Zorblaxen", 5);
    AfterPaste paste{std::nullopt, false, Uuid::random()};
    paste.rewrite = rewrite;
    w.prompts_->offer(paste);
    const bool offered =
        std::any_of(w.prompts.begin(), w.prompts.end(), [](const Prompt& p) { return p.title == "Zorblaxen"; });
    EXPECT_EQ(offered, !rewrite);
    EXPECT_EQ(w.defaults.contains("lastNudgeDate"), !rewrite) << "a rewrite spends no day's nudge";
  }
}

TEST(AfterPastePrompts, TheNudgeComesBeforeTheAskingPromptsAndOneNudgeADay) {
  // A custom-mode suggestion that shows ends the chain.
  PromptWorld w;
  w.givesBack = false;
  w.nudges = true;
  // The hook would bring up the testimonial even in this uncounted world, so the empty list below
  // proves that the suggestion ended the chain.
  w.defaults.set("debugForceTestimonialPrompt", true);
  w.prompts_->offer({std::nullopt, false, Uuid::random()});
  EXPECT_EQ(w.nudgeAsked, 1);
  EXPECT_TRUE(w.prompts.empty());

  // Without it: the word offer writes the day's nudge, so the testimonial waits for another day.
  PromptWorld v;
  v.givesBack = false;
  v.checker.unknown = {"Zorblaxen", "zorblaxen"};
  v.say("Zorblaxen", 5);
  // The word and the testimonial are now both due at the same offer, which shows that the word
  // takes precedence.
  v.counted(50, 7);
  v.prompts_->offer({std::nullopt, false, Uuid::random()});
  ASSERT_EQ(v.prompts.size(), 1u);
  EXPECT_EQ(v.prompts[0].title, "Zorblaxen");
  EXPECT_FALSE(v.defaults.boolValue("testimonialPromptShown", false));
  v.press(v.prompts[0], "No");
  // Exactly one calendar day, enough to free the nudge. The declined word does not come back,
  // although its count still stands at five, and the testimonial gets its turn.
  v.clock.advance(86400);
  v.prompts_->offer({std::nullopt, false, Uuid::random()});
  ASSERT_EQ(v.prompts.size(), 2u);
  EXPECT_EQ(v.prompts[1].title, "Would you tell us how it's going?");
}

}  // namespace
}  // namespace dorvu::dictation::test
