// The later steps' words and rules as tables: the keyboard row that does not wait for the
// accessibility bus, the speech-model card, the once-only completion, the try-it texts with the
// key the program really uses, the summary in words, the meeting levels and the rewrite loop.
#include <gtest/gtest.h>

#include "ui/kit/theme.h"
#include "ui/welcome/meeting_demo_levels.h"
#include "ui/welcome/notes_step_model.h"
#include "ui/welcome/permissions_step_model.h"
#include "ui/welcome/rewrite_demo.h"
#include "ui/welcome/summary_model.h"
#include "ui/welcome/try_step_texts.h"

namespace dorvu::ui {
namespace {

using P = GuidePermission;
using Progress = engines::ModelDownloadProgress;

// Probe and permission answers go in together, as the guide's row builder takes both. Comparing
// the rows shows which value is which: the second is XInput2, the third XTest, the fourth Wayland
// and the fifth the accessibility bus.
TEST(PermissionsStepTest, KeyboardRowNeedsTheExtensionsNotTheAccessibilityBus) {
  struct Case {
    const char* name;
    GuideProbe probe;
    std::string badge;
    // Only the beginning of the hint, so the rest of the sentence can be reworded freely. nullopt
    // demands that the row has no hint at all, not merely an unknown one.
    std::optional<std::string> hintStart;
  };
  for (const Case& c : {
           Case{"both extensions, no accessibility bus",
                {true, true, true, false, false, false},
                "Allowed",
                "Works. Without the accessibility bus"},
           {"both extensions and the bus", {true, true, true, false, true, false}, "Allowed", std::nullopt},
           {"no XTest", {true, true, false, false, true, false}, "Needed", "The X server does not offer the XTest"},
           {"no XInput2",
            {true, false, true, false, true, false},
            "Needed",
            "The X server does not offer the XInput2 "},
           {"Wayland", {true, true, true, true, true, false}, "Needed", "Wayland sessions"},
       }) {
    SCOPED_TRACE(c.name);
    // The answer is derived from the probe itself, so the two arguments can't contradict each
    // other. The first row expects "Allowed" with the bus missing, which needs keysReady() to
    // ignore the bus and leave it to the hint.
    const P keys = c.probe.keysReady() ? P::Granted : P::Denied;
    const auto rows = guidePermissionRows(P::Granted, keys, P::Denied, c.probe);
    // An assertion rather than an expectation, because the checks below index into the rows.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1].badge, c.badge);
    EXPECT_EQ(rows[1].hint.has_value(), c.hintStart.has_value());
    if (c.hintStart) {
      // rfind with position 0 looks at the very start of the text only, so a result of 0 means
      // "begins with". The whole hint is printed when that fails.
      EXPECT_EQ(rows[1].hint->rfind(*c.hintStart, 0), 0u) << *rows[1].hint;
    }
    // Notifications are optional: never "Needed", never a reason to wait.
    EXPECT_EQ(rows[2].badge, "Optional");
    // The notifications answer passed above is Denied, so this holds for a refusal too: the tone
    // must not turn into a warning.
    EXPECT_EQ(rows[2].tone, BadgeTone::Neutral);
  }
}

// A microphone that could not be opened because the sound server does not answer names the sound
// server, as Settings does, instead of asking for a look at the plug.
TEST(PermissionsStepTest, TheMicrophoneRowNamesASoundServerThatDoesNotAnswer) {
  for (const bool silent : {false, true}) {
    SCOPED_TRACE(silent ? "the sound server does not answer" : "no microphone opened");
    // The keyboard values are all good and the microphone value, the first, is false. Between the
    // two passes only soundServerSilent changes, so a different hint can come from nothing else.
    GuideProbe probe{false, true, true, false, true, false};
    probe.soundServerSilent = silent;
    const auto rows = guidePermissionRows(P::Denied, P::Granted, P::Granted, probe);
    // Stops the test before the hint is dereferenced below; a denied microphone must come with an
    // explanation in both passes.
    ASSERT_TRUE(rows[0].hint);
    EXPECT_EQ(rows[0].hint->rfind(silent ? "The audio system isn't answering: the sound server"
                                         : "No microphone could be opened. Check that one is plugged in",
                                  0),
              0u)
        << *rows[0].hint;
  }
}

// Feeds a sequence of permission answers to one PermissionsCompletion and counts how often it
// fires. A second fire would complete the step twice, for instance when a permission is withdrawn
// and given back while the step is still open.
TEST(PermissionsStepTest, CompletesOnceWhenBothAreGranted) {
  struct Case {
    const char* name;
    std::vector<std::pair<P, P>> answers;
    int fires;
    // Whether an answer with something missing came before completion. It tells "granted before
    // the step", where the first answer is already complete, from "granted here", where two
    // incomplete answers come first.
    bool sawMissing;
  };
  for (const Case& c : {
           Case{"granted before the step", {{P::Granted, P::Granted}, {P::Granted, P::Granted}}, 1, false},
           {"granted here", {{P::Denied, P::Granted}, {P::Denied, P::Granted}, {P::Granted, P::Granted}}, 1, true},
           {"withdrawn and granted again",
            {{P::Denied, P::Denied}, {P::Granted, P::Granted}, {P::Granted, P::Denied}, {P::Granted, P::Granted}},
            1,
            true},
           {"never both", {{P::Granted, P::Denied}, {P::Denied, P::Granted}}, 0, true},
       }) {
    SCOPED_TRACE(c.name);
    // One object lives through all answers of a row, since the once-only rule is state it carries
    // from one answer to the next.
    PermissionsCompletion completion;
    int fires = 0;
    for (const auto& [mic, keys] : c.answers) {
      completion.apply(mic, keys);
      // Asked after each answer, as a caller would do. In "withdrawn and granted again" the second
      // answer fires; the fourth is complete again but must stay quiet, so the count remains 1.
      if (completion.takeFire()) ++fires;
    }
    EXPECT_EQ(fires, c.fires);
    // Compared only for sequences that complete. The value in the "never both" row is therefore
    // not looked at.
    if (c.fires) {
      EXPECT_EQ(completion.sawMissing(), c.sawMissing);
    }
  }
}

TEST(PermissionsStepTest, SpeechModelCardShowsTheDownload) {
  struct Case {
    const char* name;
    Progress::Phase phase;
    // installed alone is not enough for a ready card: with loading also true the engine is still
    // being prepared, and the badge says so.
    bool installed, loading;
    std::string badge;
    bool bar;
    std::optional<std::string> detail;
    bool ready;
  };
  // The rows also fix which fact wins. A failed phase beats an installed model, so that card reads
  // "Failed" and is not ready. A download that reports 0 of 0 still gets a bar, so the card
  // doesn't change shape once the size is known.
  for (const Case& c : {
           Case{"installed, idle report", Progress::Simple::Idle, true, false, "Ready", false, std::nullopt, true},
           {"installed, engine loading", Progress::Simple::Idle, true, true, "Preparing", false,
            "Getting it ready for this computer. The first time can take a minute.", false},
           {"downloading", Progress::Downloading{0.5, 1, 2}, false, false, "Downloading", true, "50 % · status", false},
           {"starting without a size", Progress::Downloading{0, 0, 0}, false, false, "Downloading", true,
            "50 % · status", false},
           {"getting it ready", Progress::Simple::Preparing, false, false, "Preparing", false, "50 % · status", false},
           // A failed download is only marked: no reason, nothing to press.
           {"failed", Progress::Failed{"No network"}, false, false, "Failed", false, std::nullopt, false},
           {"failed, model still here", Progress::Failed{"No network"}, true, false, "Failed", false, std::nullopt,
            false},
           {"waiting", Progress::Simple::Idle, false, false, "Waiting", false, std::nullopt, false},
       }) {
    SCOPED_TRACE(c.name);
    // The status line is made by the caller. The card passes it on unchanged while downloading or
    // preparing, drops it when ready, failed or waiting, and uses its own sentence while an
    // installed model loads.
    const SpeechModelCardContent card = speechModelCard(c.phase, c.installed, c.loading, "50 % · status");
    EXPECT_EQ(card.badge, c.badge);
    // Only the presence of the bar is checked here, not how far it is filled.
    EXPECT_EQ(card.progress.has_value(), c.bar);
    EXPECT_EQ(card.detail, c.detail);
    // True in a single row: installed, nothing loading and no failure reported.
    EXPECT_EQ(card.ready, c.ready);
  }
}

TEST(TryStepTextsTest, NamesTheKeyTheProgramUses) {
  using C = ActivationStyleChoice;
  struct Case {
    const char* name;
    // nullopt stands for a user who hasn't picked a style yet; the hint then sends them to the
    // choice above, and there is no key to show.
    std::optional<C> style;
    bool ready;
    std::string hint;
    std::optional<std::string> keys;
  };
  // A key is named only when a style is chosen and the model is ready. The "model not ready" row
  // has a style and a key at hand, yet expects no key, so nobody is told to press something that
  // can't work yet.
  for (const Case& c : {
           Case{"nothing chosen", std::nullopt, true, "Pick one above first.", std::nullopt},
           {"model not ready", C::Toggle, false, "Try it as soon as your speech model is ready.", std::nullopt},
           {"toggle", C::Toggle, true, "Press Alt + Space, talk, then press it again.", "Alt + Space"},
           {"the stand-in key", C::FnKey, true,
            "Tap Right Alt, talk, then tap it again. Or hold Right Alt while you talk.", "Right Alt"},
           {"hold it", C::HoldFn, true, "Hold Right Alt while you talk, then let go.", "Right Alt"},
       }) {
    SCOPED_TRACE(c.name);
    TryStepTextInputs in;
    in.style = c.style;
    in.modelReady = c.ready;
    in.recordKey = "Alt + Space";
    in.standInKey = "Right Alt";
    EXPECT_EQ(tryHintText(in), c.hint);
    EXPECT_EQ(tryKeyText(in), c.keys);
    EXPECT_EQ(tryHintText(in).find("Fn"), std::string::npos);
  }
  const auto cards = styleCards(true, "Alt + Space", "Right Ctrl");
  ASSERT_EQ(cards.size(), 3u);
  EXPECT_EQ(cards[0].title, "Right Ctrl, tap or hold");
  EXPECT_EQ(cards[1].title, "Toggle (Alt + Space)");
  EXPECT_EQ(cards[2].title, "Hold Right Ctrl to talk");
  // With false one of the three cards is left out; only the count is checked.
  EXPECT_EQ(styleCards(false, "Alt + Space", "Right Ctrl").size(), 2u);
  // The record shortcut as the page names it: Fn alone would be replaced by the toggle card.
  EXPECT_EQ(toggleKeyText(Shortcut{kFnKeyCode, 0, true, false, false}, "Right Ctrl"), "Alt + Space");
  EXPECT_EQ(toggleKeyText(Shortcut{kFnKeyCode, 0, true, true, false}, "Right Ctrl"), "Double-tap Right Ctrl");
  // Where the desktop holds Alt+Space the guide proposes, names and writes the free combination.
  const Shortcut ctrlAltSpace{49, ModifierFlag::Control | ModifierFlag::Option, false, false, false};
  // Plain Fn, the shortcut that the toggle style can't keep; the next checks show what replaces
  // it.
  const Shortcut fn{kFnKeyCode, 0, true, false, false};
  // The optional third argument replaces the default. Without it the same shortcut gives "Alt +
  // Space", as checked above.
  EXPECT_EQ(toggleKeyText(fn, "Right Ctrl", ctrlAltSpace), "Ctrl + Alt + Space");
  // The stored shortcut must be the same combination that toggleKeyText names, or the page would
  // promise one key and the program would listen for another.
  EXPECT_EQ(applyActivationStyle(ActivationStyleChoice::Toggle, fn, ctrlAltSpace).record, ctrlAltSpace);
  // Holding needs the Fn key for itself, so a record shortcut on that key moves to the free
  // combination here too.
  EXPECT_EQ(applyActivationStyle(ActivationStyleChoice::HoldFn, fn, ctrlAltSpace).record, ctrlAltSpace);
  // The note names the new shortcut as well as the key that caused the change. The Option flag is
  // shown to the user as "Alt".
  EXPECT_EQ(resetNote("Right Ctrl", ctrlAltSpace),
            "Your Record shortcut was reset to Ctrl + Alt + Space. Hold Right Ctrl needs Right Ctrl for itself.");
}

TEST(TryStepTextsTest, StatusSaysWhatBecameOfTheDictation) {
  struct Case {
    const char* name;
    TryPhase phase;
    bool keys;
    // Empty braces in the rows below mean nullopt, no download line, and not an empty text.
    std::optional<std::string> line;
    std::string status;
    TryBoxStroke stroke;
  };
  // The two idle rows differ only in the download line: when there is one it becomes the status
  // word for word, otherwise the reminder to click in the box appears.
  for (const Case& c : {
           Case{"landed",
                TryPhase::landed("hi"),
                true,
                {},
                "That's it. It works the same in every app where you type.",
                TryBoxStroke::Landed},
           {"elsewhere",
            TryPhase::notLanded("hi"),
            true,
            {},
            "Dorvu heard you, but couldn't paste here. Click in the box, then try again.",
            TryBoxStroke::Hairline},
           {"recording",
            TryPhase::recording(),
            true,
            {},
            "Listening. Your words appear when you stop.",
            TryBoxStroke::Listening},
           {"waiting for the model", TryPhase::idle(), true, "Your speech model is on its way.",
            "Your speech model is on its way.", TryBoxStroke::Hairline},
           {"idle",
            TryPhase::idle(),
            true,
            {},
            "Click in the box first if you clicked somewhere else.",
            TryBoxStroke::Hairline},
       }) {
    SCOPED_TRACE(c.name);
    TryStepTextInputs in;
    in.phase = c.phase;
    in.keysGranted = c.keys;
    in.downloadLine = c.line;
    EXPECT_EQ(tryStatusText(in), c.status);
    // The stroke depends on the phase alone. A dictation that landed elsewhere gets the same
    // hairline as an idle box, so the failure is told by the words and the alert flag below.
    EXPECT_EQ(tryBoxStroke(c.phase), c.stroke);
    // Checked in both directions: a paste that missed the box is an alert, and no other phase in
    // the table may be one.
    EXPECT_EQ(tryStatusIsAlert(c.phase), c.phase.kind == TryPhase::Kind::NotLanded);
  }
}

TEST(SummaryTest, SaysWhatIsReadyAndWhatIsMissingInWords) {
  // The complete set of inputs with nothing missing. Later cases copy it and spoil one thing at a
  // time, so that each missing line can be traced to its cause.
  SummaryInputs ready;
  ready.language = "en";
  ready.micGranted = ready.keysGranted = ready.modelReady = true;
  ready.style = ActivationStyleChoice::Toggle;
  ready.recordKey = "Alt + Space";
  ready.rewriteKey = "Shift + Alt + Space";
  const SummaryContent s = summaryContent(ready);
  EXPECT_TRUE(s.ready);
  EXPECT_EQ(s.title, "This is what you have now.");
  EXPECT_TRUE(s.subtitle.has_value());
  EXPECT_TRUE(s.missing.empty());
  // Guards the indexing below. Rows are addressed by position throughout this test: 0 shows the
  // record key, 3 the rewrite key and 5 the notes model.
  ASSERT_EQ(s.features.size(), 6u);
  EXPECT_EQ(s.features[0].keys, "Alt + Space");
  EXPECT_EQ(s.features[3].keys, "Shift + Alt + Space");
  // Each row's symbol, drawn by the kit's own symbol set.
  const std::vector<std::string> symbols{"mic.fill",  "person.2.wave.2.fill", "captions.bubble.fill", "wand.and.stars",
                                         "checklist", "lock.shield"};
  // Comparing by position also pins the order of the rows, so moving one fails here first.
  for (size_t i = 0; i < symbols.size(); ++i) {
    EXPECT_EQ(s.features[i].symbol, symbols[i]) << s.features[i].title;
    EXPECT_TRUE(knowsSymbol(s.features[i].symbol)) << s.features[i].symbol;
  }

  // Default inputs stand for a guide in which nothing was chosen or granted.
  SummaryInputs nothing;
  // A notes model still downloading must not count as missing: the list below has no line for it,
  // and only the description of row 5 mentions it.
  nothing.notesModel = engines::LocalModelStore::Downloading{"qwen3.5-9b", 0.2};
  const SummaryContent n = summaryContent(nothing);
  EXPECT_EQ(n.title, "Almost ready.");
  EXPECT_FALSE(n.subtitle.has_value());
  std::vector<std::string> lines;
  for (const auto& m : n.missing) lines.push_back(m.text);
  // Compares the whole list, so an extra line or a changed order fails as well.
  EXPECT_EQ(lines,
            (std::vector<std::string>{"Dictation language not chosen", "Speech model on its way", "Microphone",
                                      "Keyboard access, so the record key works and Dorvu can paste where you type",
                                      "Record shortcut not chosen"}));
  EXPECT_EQ(n.missing[2].fix, SummaryMissing::Fix::Microphone);
  // Without keys in the inputs the rows have none, rather than an empty key.
  EXPECT_FALSE(n.features[0].keys.has_value());
  EXPECT_FALSE(n.features[3].keys.has_value());
  EXPECT_EQ(n.features[5].description, "Downloading. You can record meetings meanwhile.");

  // The download line stands for the model line, and the Fn styles show the stand-in key.
  SummaryInputs waiting = ready;
  // The only thing taken from the complete inputs, which is why exactly one missing line is
  // expected below.
  waiting.modelReady = false;
  waiting.downloadLine = "Your speech model is downloading: 5 % · 30 MB of 555 MB. Try it once it's ready.";
  waiting.style = ActivationStyleChoice::HoldFn;
  waiting.standInKey = "Right Ctrl";
  const SummaryContent w = summaryContent(waiting);
  ASSERT_EQ(w.missing.size(), 1u);
  EXPECT_EQ(w.missing[0].text, *waiting.downloadLine);
  // There is nothing the user could do about a running download, so the line offers no fix.
  EXPECT_EQ(w.missing[0].fix, SummaryMissing::Fix::None);
  // recordKey is still "Alt + Space" from the copied inputs; the hold style must pass over it.
  EXPECT_EQ(w.features[0].keys, "Right Ctrl");
  // A failed download keeps its line, with nothing to press: closing the guide asks again.
  SummaryInputs failed = waiting;
  failed.downloadLine = "Your speech model couldn't download. Dorvu tries again when the guide closes.";
  const SummaryContent f = summaryContent(failed);
  ASSERT_EQ(f.missing.size(), 1u);
  EXPECT_EQ(f.missing[0].text, *failed.downloadLine);
  EXPECT_EQ(f.missing[0].fix, SummaryMissing::Fix::None);
  EXPECT_EQ(summaryContent(SummaryInputs{.localMode = true}).localModeNote.has_value(), true);
}

// The summary's notes line tells the story the notes step told from the same scan: never a model
// to get where none runs well, never a download where none can work; Local Mode is on Privacy.
TEST(SummaryStepTest, TheNotesLineFollowsTheScanAndLocalModeIsOnPrivacy) {
  using S = engines::LocalModelStore;
  // Builds a scan from memory and bandwidth, with disk space and the other cleanup option held
  // constant. In the table 24 GB at 72 GB/s gets a recommendation, while 24 GB at 46 GB/s and 8 GB
  // at 200 GB/s get none: both figures have to be high enough.
  auto scanWith = [](double memoryGB, double bandwidthGBps, bool published) {
    LocalHardware hw;
    hw.totalRAMGB = memoryGB;
    hw.freeDiskGB = 100;
    hw.memoryBandwidthGBps = bandwidthGBps;
    auto scan = scanMachine(hw, ai::LocalCleanupAvailability::DeviceNotEligible);
    // Filling in an address and a 64-character digest, the length of a SHA-256 in hex, is what
    // turns a fitting model from ByHand into Download. Where nothing is recommended there is no
    // model to fill in, so the flag has no effect.
    if (published && scan.pick.recommended) {
      scan.pick.recommended->model.build.url = "https://models.example/model.gguf";
      scan.pick.recommended->model.build.sha256 = std::string(64, 'a');
    }
    return scan;
  };
  struct Case {
    const char* name;
    engines::HardwareScan scan;
    S::State state;
    NotesModelRoute route;
    std::string line;
    // Defaulted so that only the row about a missing llama-server has to mention it.
    bool serverFound = true;
  };
  // What is installed outranks what would fit: a Ready model on a machine where none fits still
  // reads as ready. A failed download does not outrank it: where none fits, the line says that
  // instead of inviting another try.
  const Case cases[] = {
      {"no model runs well", scanWith(24, 46, false), std::monostate{}, NotesModelRoute::NoneFits,
       "No notes model runs well on this computer. With Local Mode off, Cloud AI writes the notes."},
      {"too little memory, after a failed try", scanWith(8, 200, false), S::Failed{"qwen3.5-9b", "x"},
       NotesModelRoute::NoneFits,
       "No notes model runs well on this computer. With Local Mode off, Cloud AI writes the notes."},
      {"a fit that cannot be downloaded", scanWith(24, 72, false), std::monostate{}, NotesModelRoute::ByHand,
       "Add the notes model by hand whenever you like: the AI page in Settings says where its file goes."},
      {"a fit with a download", scanWith(24, 72, true), std::monostate{}, NotesModelRoute::Download,
       "Get the notes model whenever you like, on the AI page in Settings."},
      {"installed by hand where none fits", scanWith(24, 46, false), S::Ready{"qwen3.5-9b"}, NotesModelRoute::NoneFits,
       "Ready: meeting notes are written on this computer."},
      {"installed without llama-server", scanWith(24, 72, true), S::Ready{"qwen3.5-9b"}, NotesModelRoute::Download,
       "The notes model is here, but it needs llama-server on this computer to write notes.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The route comes from the scan alone. A model installed by hand leaves it at NoneFits, and
    // the summary has to combine route and state itself.
    EXPECT_EQ(notesModelRoute(c.scan), c.route);
    SummaryInputs in;
    in.notesModel = c.state;
    in.notesRoute = notesModelRoute(c.scan);
    in.notesServerFound = c.serverFound;
    EXPECT_EQ(summaryContent(in).features[5].description, c.line);
    // The notes step's Local Mode line from the same scan offers a model exactly when this does.
    const std::string stepLine = localModeCard(true, false, false, c.scan.pick.recommended.has_value()).detail;
    // ByHand counts as an offer too: the step's line says "Get the model" for both routes with a
    // recommendation, and leaves it out only for NoneFits.
    EXPECT_EQ(stepLine.find("Get the model") != std::string::npos, c.route != NotesModelRoute::NoneFits) << stepLine;
  }
  SummaryInputs local;
  local.localMode = true;
  EXPECT_EQ(summaryContent(local).localModeNote,
            "Local Mode is on: nothing leaves this computer. Turn it off on the Privacy page in Settings.");
}

TEST(MeetingDemoLevelsTest, LoopsThroughTheRecordedLevels) {
  // Four frames at 10 per second make a loop of 0.4 seconds. The file holds percentages and
  // levels() returns fractions, so 50 comes back as 0.5.
  const MeetingDemoLevels levels(std::string(R"({"fps": 10, "you": [0, 50, 100, 120], "others": [10, 20, 30, 40]})"));
  struct Case {
    double t;
    double you, others;
  };
  // The frame is the whole part of t times 10: 0.29 gives 2.9, so frame 2 with 1.0 and 0.3. At 0.4
  // the loop is back at frame 0. The 120 comes back as 1.2, not cut to 1. Negative, huge and NaN
  // times must give the first frame; converting such a double straight to an index would be
  // undefined behaviour in C++.
  for (const Case& c : {Case{0, 0, 0.1},
                        {0.1, 0.5, 0.2},
                        {0.29, 1.0, 0.3},
                        {0.3, 1.2, 0.4},
                        {0.4, 0, 0.1},
                        {-5, 0, 0.1},
                        {1e300, 0, 0.1},
                        {std::nan(""), 0, 0.1}}) {
    SCOPED_TRACE(c.t);
    const auto [you, others] = levels.levels(c.t);
    EXPECT_DOUBLE_EQ(you, c.you);
    EXPECT_DOUBLE_EQ(others, c.others);
  }
}

TEST(MeetingDemoLevelsTest, ADamagedFileGivesNoMovement) {
  // A file is taken whole or not at all. Lists of different length, a frame rate written as text
  // or a level that isn't a number silence both voices, instead of moving one of them on its own.
  for (const char* bad :
       {"not json", R"({"fps": 30, "you": [1, 2]})", R"({"fps": "30", "you": [1], "others": [1]})",
        R"({"fps": 30, "you": [1, 2], "others": [1]})", R"({"fps": 30, "you": ["a"], "others": [1]})"}) {
    SCOPED_TRACE(bad);
    const MeetingDemoLevels levels{std::string(bad)};
    EXPECT_EQ(levels.levels(0.5), std::make_pair(0.0, 0.0));
  }
  // No file at all behaves like a damaged one, so a caller needs no separate check.
  EXPECT_EQ(MeetingDemoLevels(std::nullopt).levels(1), std::make_pair(0.0, 0.0));
  // A frame rate of 0 holds the first frame.
  EXPECT_EQ(MeetingDemoLevels(std::string(R"({"fps": 0, "you": [40, 60], "others": [0, 0]})")).levels(9).first, 0.4);
}

TEST(RewriteDemoTest, TheLoopShowsEachMomentOfTheRun) {
  using Pill = RewriteDemoFrame::Pill;
  struct Case {
    double t;
    double selected;
    // Two separate states: the keys are lit from 2.0 until the text is replaced, but pressed only
    // for a moment within that time, at 2.3 and no longer at 2.8.
    bool keysDown, lit;
    Pill pill;
    int words;
    bool replaced;
  };
  // The values fit a selection that starts at 0.8 and takes 1.2 seconds: at 1.7 it is 0.9 / 1.2 =
  // 0.75. Words start at 3.2 and spread over 2.6 seconds, the first one at once: at 4.0, 0.8 / 2.6
  // * 8 is 2.46, so the third word is showing. The eighth comes just after 3.2 + 2.6 * 7 / 8. At
  // 12 everything is back at the start, and a negative time shows the start as well.
  for (const Case& c : {
           Case{0, 0, false, false, Pill::Hidden, 0, false},
           {0.8, 0, false, false, Pill::Hidden, 0, false},
           {1.7, 0.75, false, false, Pill::Hidden, 0, false},
           {2.0, 1, false, true, Pill::Hidden, 0, false},
           {2.3, 1, true, true, Pill::Hidden, 0, false},
           {2.8, 1, false, true, Pill::Hidden, 0, false},
           {3.0, 1, false, true, Pill::Recording, 0, false},
           {3.21, 1, false, true, Pill::Recording, 1, false},
           {4.0, 1, false, true, Pill::Recording, 3, false},
           {3.2 + 2.6 * 7 / 8 + 0.01, 1, false, true, Pill::Recording, 8, false},
           {6.2, 1, false, true, Pill::Rewriting, 8, false},
           {7.4, 1, false, false, Pill::Hidden, 8, true},
           {9, 1, false, false, Pill::Hidden, 8, true},
           {12, 0, false, false, Pill::Hidden, 0, false},
           {-3, 0, false, false, Pill::Hidden, 0, false},
       }) {
    SCOPED_TRACE(c.t);
    // The 8 is the number of words in the spoken instruction; the pace of the words is worked out
    // from it.
    const RewriteDemoFrame f = RewriteDemoFrame::at(c.t, 8);
    EXPECT_NEAR(f.selected, c.selected, 1e-9);
    EXPECT_EQ(f.keysDown, c.keysDown);
    EXPECT_EQ(f.keysLit(), c.lit);
    EXPECT_EQ(f.pill, c.pill);
    EXPECT_EQ(f.saidWords, c.words);
    EXPECT_EQ(f.replaced, c.replaced);
  }
  const RewriteDemoTexts texts = RewriteDemoTexts::builtIn();
  // 73 characters times 0.75 is 54.75, which becomes 55 whole characters.
  EXPECT_EQ(RewriteDemoFrame::at(1.7, 8).selectedCharacters(73), 55u);
  // Ties the 8 used in the table to the real built-in text, and protects the call to back() below.
  ASSERT_EQ(texts.instructionWords().size(), 8u);
  EXPECT_EQ(texts.instructionWords().back(), "engelska.");
  EXPECT_EQ(saidLine(texts.instructionWords(), 3), "\u201CGör det mer\u201D");
}

// The example speaks the language chosen in the guide: Swedish for Swedish, Norwegian for the
// Norwegian codes, English for English and every other language; the shipped file carries all
// three, and a file without a language falls back to the built-in one.
TEST(RewriteDemoTest, TheExampleFollowsTheChosenLanguage) {
  struct Case {
    std::optional<std::string> language;
    std::string table;
    std::string instructionStart;
  };
  // "sv-SE" shows that a region after the language is ignored. With no language the table is "sv",
  // the same one that parseTables uses for texts outside "languages".
  for (const Case& c : {
           Case{"en", "en", "Make it"},
           {"de", "en", "Make it"},
           {"fi", "en", "Make it"},
           {"sv", "sv", "Gör det"},
           {"sv-SE", "sv", "Gör det"},
           {"no", "no", "Gjør det"},
           {"nb", "no", "Gjør det"},
           {std::nullopt, "sv", "Gör det"},
       }) {
    SCOPED_TRACE(c.language.value_or("none"));
    EXPECT_EQ(RewriteDemoTexts::tableOf(c.language), c.table);
    // Looked up by the language code, while builtIn below takes the table name. Both must begin
    // alike, so the example stays in the right language whichever source is used.
    EXPECT_EQ(RewriteDemoTexts::shared(c.language).instruction.rfind(c.instructionStart, 0), 0u)
        << RewriteDemoTexts::shared(c.language).instruction;
    EXPECT_EQ(RewriteDemoTexts::builtIn(c.table).instruction.rfind(c.instructionStart, 0), 0u);
  }
  // The texts at the top level become the "sv" table. The "no" entry has a number for its sample
  // and lacks the rest, so it is dropped on its own while "en" beside it survives: two tables
  // remain.
  const auto tables = RewriteDemoTexts::parseTables(
      R"({"sample": "a", "instruction": "b", "result": "c",
          "languages": {"en": {"sample": "d", "instruction": "e", "result": "f"}, "no": {"sample": 1}}})");
  // Has to hold before at(), which throws for a key that isn't there.
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_EQ(tables.at("sv").instruction, "b");
  EXPECT_EQ(tables.at("en").instruction, "e");
  EXPECT_TRUE(RewriteDemoTexts::parseTables(R"({"languages": {}})").empty());
}

TEST(RewriteDemoTest, ExampleTextsAreReadWithBounds) {
  // The smallest valid file: the three texts and no "languages" part give one table.
  EXPECT_EQ(RewriteDemoTexts::parseTables(R"({"sample": "a", "instruction": "b c", "result": "d"})").size(), 1u);
  // Each of these yields no table: the wrong kind of JSON, a cut-off file, a missing text, a
  // number for a text, an empty text and one of 401 characters, which is over the limit.
  for (const std::string& bad :
       {std::string("[]"), std::string("{"), std::string(R"({"sample": "a", "instruction": "b"})"),
        std::string(R"({"sample": "a", "instruction": 3, "result": "d"})"),
        std::string(R"({"sample": "", "instruction": "b", "result": "d"})"),
        R"({"sample": ")" + std::string(401, 'x') + R"(", "instruction": "b", "result": "d"})"}) {
    // The message is cut to 40 characters so that the overlong example doesn't flood the log.
    EXPECT_TRUE(RewriteDemoTexts::parseTables(bad).empty()) << bad.substr(0, 40);
  }
  // Without a rewrite key the hint points to the tray menu, so it still describes a way that
  // works.
  EXPECT_EQ(rewriteHintText(std::nullopt),
            "Select text, choose Rewrite Selection in the tray menu, and dictate how to change it.");
  EXPECT_EQ(rewriteHintText(std::string("Shift + Alt + Space")),
            "Select text, press Shift + Alt + Space, and dictate how to change it.");
}

}  // namespace
}  // namespace dorvu::ui
