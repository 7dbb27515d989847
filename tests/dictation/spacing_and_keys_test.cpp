#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dictation/dictation_spacing.h"
#include "dictation/lone_key_gesture.h"
#include "platform/x11/key_sender.h"

namespace dorvu::dictation {
namespace {

using namespace DictationSpacing;

TEST(DictationSpacing, CaretDecisionTable) {
  struct Case {
    Caret caret;
    std::string first;
    Decision want;
  };
  const std::vector<Case> cases{
      {Caret::atStart(), "H", {Spacing::None, Reason::AtStart}},
      {Caret::unknown(), "H", {Spacing::None, Reason::AtStart}},
      {Caret::after(" "), "H", {Spacing::None, Reason::AfterWhitespace}},
      {Caret::after("\n"), "H", {Spacing::None, Reason::AfterWhitespace}},
      {Caret::after("("), "H", {Spacing::None, Reason::AfterOpener}},
      {Caret::after("\u201C"), "H", {Spacing::None, Reason::AfterOpener}},
      {Caret::after("d"), ",", {Spacing::None, Reason::TextAttaches}},
      {Caret::after("d"), "%", {Spacing::None, Reason::TextAttaches}},
      {Caret::after("."), "H", {Spacing::Leading, Reason::EndsAWordOrSentence}},
      {Caret::after("\u00E4"), "H", {Spacing::Leading, Reason::EndsAWordOrSentence}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.caret.character + "|" + c.first);
    EXPECT_EQ(decide(c.caret, c.first), c.want);
  }
}

TEST(DictationSpacing, DecisionAtThePaste) {
  const std::pair<int, CaretAnswer> word{42, {Caret::after("d"), false}};
  struct Case {
    std::string name;
    PasteInput in;
    std::string text;
    Reason reason;
  };
  auto in = [&](std::string text) {
    PasteInput p;
    p.text = std::move(text);
    p.caretAtStop = word;
    p.frontmostPID = 42;
    p.frontmostBundleID = "org.example.Editor";
    return p;
  };
  std::vector<Case> cases;
  cases.push_back({"word before", in("Hi."), " Hi.", Reason::EndsAWordOrSentence});
  {
    auto p = in("Hi.");
    p.commandMode = true;
    cases.push_back({"rewrite", p, "Hi.", Reason::Rewrite});
  }
  {
    auto p = in("Hi.");
    p.secureField = true;
    cases.push_back({"password", p, "Hi.", Reason::PasswordField});
  }
  {
    auto p = in("Hi.");
    p.frontmostBundleID = "org.remmina.Remmina";
    cases.push_back({"remote", p, "Hi.", Reason::RemoteDesktop});
  }
  {
    auto p = in("ls.");
    p.frontmostBundleID = "org.gnome.Terminal";
    cases.push_back({"terminal sentence", p, "ls. ", Reason::Terminal});
  }
  {
    auto p = in("Hi.");
    p.caretAtStop.reset();
    cases.push_back({"no answer", p, "Hi. ", Reason::ProbePending});
  }
  {
    auto p = in("ls");
    p.frontmostBundleID = "org.gnome.Terminal";
    cases.push_back({"terminal word", p, "ls", Reason::Terminal});
  }
  {
    auto p = in("Hi");
    p.caretAtStop->second.caret = Caret::unknown();
    cases.push_back({"unknown caret after a word", p, "Hi", Reason::CursorUnknown});
  }
  {
    auto p = in("Hi.");
    p.caretAtStop->second.caret = Caret::unknown();
    cases.push_back({"unknown caret after a sentence", p, "Hi. ", Reason::CursorUnknown});
  }
  {
    auto p = in("Hi.");
    p.frontmostPID = 43;
    cases.push_back({"app changed", p, "Hi. ", Reason::AppChanged});
  }
  // Nothing known of the caret (an application without accessibility): only a text that ends a
  // sentence is followed by a space; the caret could as well stand before a word's end.
  for (const auto& [said, pasted] : std::vector<std::pair<std::string, std::string>>{{"hello world", "hello world"},
                                                                                     {"Hi.", "Hi. "},
                                                                                     {"Really?", "Really? "},
                                                                                     {"Wait…", "Wait… "},
                                                                                     {"終わり。", "終わり。 "},
                                                                                     {"(see 42)", "(see 42)"},
                                                                                     {"« oui »", "« oui »"},
                                                                                     {"日本", "日本"},
                                                                                     {"call (", "call ("},
                                                                                     {"done\n", "done\n"}}) {
    auto p = in(said);
    p.caretAtStop.reset();
    p.frontmostBundleID.reset();
    p.frontmostPID.reset();
    cases.push_back({"no answer: " + said, p, pasted, Reason::ProbePending});
  }
  cases.push_back({"empty", in(""), "", Reason::EmptyText});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [text, decision] = decideAtPaste(c.in);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(decision.reason, c.reason);
  }
  EXPECT_EQ(summary({Spacing::Trailing, Reason::ProbePending}, "Hi."),
            "trailing space (no answer before the paste, ends a sentence)");
  EXPECT_EQ(summary({Spacing::Trailing, Reason::CursorUnknown}, "Hi"), "trailing space (no text exposed, ends a word)");
  EXPECT_EQ(summary({Spacing::None, Reason::Terminal}, "ls"), "no space (terminal, no sentence end)");
  EXPECT_EQ(summary({Spacing::None, Reason::AfterWhitespace}, "Hi"), "no space (after whitespace)");
  EXPECT_EQ(summary({Spacing::Leading, Reason::EndsAWordOrSentence}, "Hi"),
            "leading space (text before ends a word or sentence)");
}

TEST(DictationSpacing, ACleanedTextKeepsTheEdgesSpokenCommandsPutOnTheDictation) {
  struct Case {
    const char* dictated;
    const char* cleaned;
    const char* kept;
  };
  const Case cases[] = {
      // A line feed first, and a bullet begun at the end.
      {"\nfirst item\n- ", "  First item. \n", "\nFirst item.\n- "},
      {"hello\n", "Hello.", "Hello.\n"},
      {"\n\nhello", "Hello.", "\n\nHello."},
      // A dash inside a sentence, or plain spaces, are no edge.
      {"this - ", "This.", "This."},
      {"hello ", "Hello.", "Hello."},
      {"well -", "Well.", "Well."},
      // A tail that begins with a dash or a space keeps only what follows its first line feed.
      {"one -\n- ", "One.", "One.\n- "},
      // A carriage return before the line feed makes no line break of this kind.
      {"hello\r\n", "Hello.", "Hello."},
      // Only line breaks: they are head and tail both.
      {"\n", "Hello.", "\nHello.\n"},
      {"plain", "\n Plain. \n", "Plain."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dictated);
    EXPECT_EQ(keepingEdges(c.dictated, c.cleaned), c.kept);
  }
}

// One line per dictation on the caret, whichever of the probe's answer and the paste comes first.
TEST(DictationSpacing, TheCaretLineTellsWhatTheProbeSawAndWhatThePasteDecided) {
  std::vector<std::string> lines;
  double clock = 100;
  CaretProbeLog log([&](const std::string& l) { lines.push_back(l); }, [&] { return clock; });
  CaretAnswer letter;
  letter.caret = Caret::after("o");
  letter.path = ProbePath::StringForRange;
  const Decision leading{Spacing::Leading, Reason::EndsAWordOrSentence};

  // The answer first (after 40 ms), then the paste at 250 ms.
  log.begin(1, std::string("org.example.Editor"));
  clock += 0.04;
  log.recordAnswer(letter, 1);
  clock += 0.21;
  log.recordDecision(leading, "hello", 1);
  // The paste before the answer; the answer still completes the line.
  log.begin(2, std::string("org.example.Editor"));
  clock += 0.1;
  log.recordDecision({Spacing::Trailing, Reason::ProbePending}, "Done.", 2);
  clock += 0.4;
  CaretAnswer start;
  start.caret = Caret::atStart();
  start.path = ProbePath::SelectionAtStart;
  log.recordAnswer(start, 2);
  // An answer of an older stop counts for nothing; a stop that never pasted nor answered is
  // written out by the next one.
  log.begin(3, std::nullopt);
  log.recordAnswer(letter, 2);
  log.begin(4, std::string("org.example.Terminal"));
  log.flush();
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Dictation spacing: app=org.example.Editor path=string-for-range char=letter probe=40 ms "
                       "paste=250 ms answered=before paste decision=leading space (text before ends a word or "
                       "sentence)",
                       "Dictation spacing: app=org.example.Editor path=selected-range char=start probe=500 ms "
                       "paste=100 ms answered=after paste decision=trailing space (no answer before the paste, ends "
                       "a sentence)",
                       "Dictation spacing: app=unknown path=no answer decision=nothing pasted",
                       "Dictation spacing: app=org.example.Terminal path=no answer decision=nothing pasted"}));
  // The character classes of the line.
  EXPECT_EQ(characterClass(Caret::after("\n")), "newline");
  EXPECT_EQ(characterClass(Caret::after(" ")), "whitespace");
  EXPECT_EQ(characterClass(Caret::after("7")), "digit");
  EXPECT_EQ(characterClass(Caret::after(",")), "punctuation");
  EXPECT_EQ(characterClass(Caret::after("\xF0\x9F\x98\x80")), "symbol");
  EXPECT_EQ(characterClass(Caret::unknown()), "none");
}

TEST(LoneKeyGesture, PhasesAndActions) {
  using G = LoneKeyGesture;
  G g;
  EXPECT_EQ(g.input(G::Input::PressedAlone), G::Action::ArmHold);
  EXPECT_EQ(g.input(G::Input::Released), G::Action::Toggle);  // a tap
  EXPECT_EQ(g.input(G::Input::PressedAlone), G::Action::ArmHold);
  const auto press = g.press;
  EXPECT_EQ(g.holdCheck(press), G::Action::HoldStart);
  EXPECT_EQ(g.input(G::Input::AutoRepeat), G::Action::None);
  EXPECT_EQ(g.input(G::Input::Released), G::Action::HoldEnd);
  // A hold check of an older press does nothing.
  g.input(G::Input::PressedAlone);
  g.input(G::Input::Released);
  g.input(G::Input::PressedAlone);
  EXPECT_EQ(g.holdCheck(press), G::Action::None);
  // Pressed then another key: chorded, and the release does nothing.
  EXPECT_EQ(g.input(G::Input::OtherInput), G::Action::None);
  EXPECT_EQ(g.holdCheck(g.press), G::Action::None);
  EXPECT_EQ(g.input(G::Input::Released), G::Action::None);
  // Holding: other input aborts a young hold, not one older than 30 s.
  g.input(G::Input::PressedAlone);
  g.holdCheck(g.press);
  EXPECT_EQ(g.input(G::Input::OtherInput, 40), G::Action::None);
  EXPECT_EQ(g.phase, G::Phase::Holding);
  EXPECT_EQ(g.input(G::Input::OtherInput, 2), G::Action::HoldAbort);
  EXPECT_EQ(g.input(G::Input::PressedWithModifiers), G::Action::None);
  EXPECT_EQ(g.phase, G::Phase::Chorded);
}

TEST(SyntheticKeys, StepsFrameTheLetterUnlessControlIsHeld) {
  using S = x11::KeyStep;
  EXPECT_EQ(x11::shortcutSteps(55, 37, 50, true, false), (std::vector<S>{{55, true}, {55, false}}));
  EXPECT_EQ(x11::shortcutSteps(55, 37, 50, false, false),
            (std::vector<S>{{37, true}, {55, true}, {55, false}, {37, false}}));
  EXPECT_EQ(x11::shortcutSteps(55, 37, 50, false, true),
            (std::vector<S>{{37, true}, {50, true}, {55, true}, {55, false}, {50, false}, {37, false}}));
}

// A modifier the user still holds (Alt of the undo shortcut, Super) would make the chord another
// one: it is let go around the letter and held again after it. A Shift held serves the terminal
// form as it is and is let go for the plain one.
TEST(SyntheticKeys, OtherModifiersStillHeldAreLetGoAroundTheChord) {
  using S = x11::KeyStep;
  constexpr unsigned kV = 55, kCtrl = 37, kShift = 50, kShiftR = 62, kAlt = 64, kSuper = 133;
  struct Case {
    const char* name;
    bool controlHeld, withShift;
    x11::HeldModifiers held;
    std::vector<S> steps;
  };
  const Case cases[] = {
      {"Ctrl and Alt of the undo shortcut held",
       true,
       false,
       {{}, {kAlt}},
       {{kAlt, false}, {kV, true}, {kV, false}, {kAlt, true}}},
      {"Alt and Super held, Control pressed",
       false,
       false,
       {{}, {kAlt, kSuper}},
       {{kAlt, false},
        {kSuper, false},
        {kCtrl, true},
        {kV, true},
        {kV, false},
        {kCtrl, false},
        {kSuper, true},
        {kAlt, true}}},
      {"Shift held, plain form",
       false,
       false,
       {{kShiftR}, {}},
       {{kShiftR, false}, {kCtrl, true}, {kV, true}, {kV, false}, {kCtrl, false}, {kShiftR, true}}},
      {"Shift held, terminal form",
       false,
       true,
       {{kShiftR}, {}},
       {{kCtrl, true}, {kV, true}, {kV, false}, {kCtrl, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(x11::shortcutSteps(kV, kCtrl, kShift, c.controlHeld, c.withShift, c.held), c.steps);
  }
  EXPECT_EQ(
      x11::shiftInsertSteps(118, kShift, false, {kCtrl}),
      (std::vector<S>{{kCtrl, false}, {kShift, true}, {118, true}, {118, false}, {kShift, false}, {kCtrl, true}}));
}

// A chord the server refused midway is undone from where it stopped: Control never stays down,
// and a held key let go is held again.
TEST(SyntheticKeys, AChordCutShortLeavesEveryKeyAsItWas) {
  using S = x11::KeyStep;
  constexpr unsigned kV = 55, kCtrl = 37, kShift = 50, kAlt = 64;
  const auto steps = x11::shortcutSteps(kV, kCtrl, kShift, false, false, {{}, {kAlt}});
  // {Alt up, Ctrl down, V down, V up, Ctrl up, Alt down}
  struct Case {
    size_t posted;
    std::vector<S> undo;
  };
  const Case cases[] = {
      {0, {}},
      {1, {{kAlt, true}}},
      {2, {{kCtrl, false}, {kAlt, true}}},
      {3, {{kV, false}, {kCtrl, false}, {kAlt, true}}},
      {4, {{kCtrl, false}, {kAlt, true}}},
      {5, {{kAlt, true}}},
      {6, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.posted);
    EXPECT_EQ(x11::stepsUndoing(steps, c.posted), c.undo);
  }
}

TEST(SyntheticKeys, LedgerKnowsOnlyKeysJustPosted) {
  x11::OwnKeyLedger ledger;
  ledger.posted(55);
  EXPECT_TRUE(ledger.isOwn(55));
  EXPECT_FALSE(ledger.isOwn(54));
}

}  // namespace
}  // namespace dorvu::dictation
