// The rules of the speech-model and AI settings as tables: which clean-up engine is in force and
// what its row shows, the first cloud choice, the notes model block, the speech model's meters
// and the home page tip.
#include <gtest/gtest.h>

#include "modes/setting_keys.h"
#include "platform/user_defaults.h"
#include "support/temp_dir.h"
#include "ui/engines/speech_models_page.h"
#include "ui/kit/offered_languages.h"
#include "ui/settings/ai_settings_model.h"

namespace dorvu::ui {
namespace {

using A = ai::LocalCleanupAvailability;

// Fills one row of inputs for the tables below: the stored engine, the kind of install, whether a
// cloud choice was recorded, and what local clean-up can do here. Language and system number have
// defaults, so a row names them only where they matter.
CleanupEngineInputs inputs(std::optional<std::string> stored, std::optional<std::string> install, bool chosen, A a,
                           std::string languageName = "Svenska", int os = 0) {
  // The braces fill the struct by position. The first two values are both optional strings, so
  // swapping them would still compile and quietly turn an install kind into a stored choice.
  return {std::move(stored), std::move(install), chosen, a, std::move(languageName), os};
}

// A stored "local" or "claude" decides at once, whatever else is set. Without one, an install that
// is not "new" gets "claude". A new one gets "claude" if the cloud was chosen before, "local" if
// clean-up is available here, and otherwise the empty string, which stands for no choice yet.
TEST(CleanupEngineRowTest, EngineInForceFollowsStoredChoiceThenInstallKind) {
  struct Case {
    const char* what;
    CleanupEngineInputs in;
    std::string engine;
  };
  // The third and fourth rows differ in the chosen flag alone: nothing stored, "new" and available
  // gives "local" with false and "claude" with true. The seventh row stores "cloud", which is not
  // an engine's name, so it falls through to the install kind "existing" and ends at "claude".
  const std::vector<Case> cases = {
      {"stored local wins over a missing model", inputs("local", "existing", true, A::ModelNotReady), "local"},
      {"stored claude wins on a fresh install", inputs("claude", "new", false, A::Available), "claude"},
      {"fresh install, nothing stored, available", inputs(std::nullopt, "new", false, A::Available), "local"},
      {"fresh install that chose the cloud", inputs(std::nullopt, "new", true, A::Available), "claude"},
      {"an earlier installation", inputs(std::nullopt, "existing", false, A::Available), "claude"},
      {"install kind never written", inputs(std::nullopt, std::nullopt, false, A::Available), "claude"},
      {"an unknown stored value is no choice", inputs("cloud", "existing", false, A::Available), "claude"},
      {"fresh install, not available: not chosen yet", inputs(std::nullopt, "new", false, A::LocalAiOff), ""},
  };
  for (const auto& c : cases) {
    // The trace puts the row's description into a failure message. EXPECT lets the loop go on, so
    // one wrong row does not hide the others.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(cleanupEngine(c.in), c.engine);
  }
}

// Compares the whole row content at once, so a change in one field fails even where the others
// still fit. The second field is the selected segment: 0 is Cloud AI, 1 is this computer, and no
// value means that neither is marked.
TEST(CleanupEngineRowTest, RowShowsControlStatusAndFootnoteForEachCase) {
  struct Case {
    const char* what;
    CleanupEngineInputs in;
    CleanupEngineRowContent row;
  };
  // Two rows share this footnote. The unsupported-language row adds a sentence to it, so the
  // expected text there is this note plus the warning, joined with a space.
  const std::string localNote =
      "Only Cleanup runs here, and nothing leaves your computer. Email, AI Prompt and the translating modes use Cloud AI.";
  // The expected status comes from ai::statusText with the row's own availability, so the table
  // checks which status is shown and leaves its wording free to change.
  const std::vector<Case> cases = {
      {"fresh, available: this computer with the short footnote",
       inputs(std::nullopt, "new", false, A::Available),
       {true, 1, true, false, true, ai::statusText(A::Available, "Svenska", 0), localNote}},
      {"fresh, local AI off: no segment, the not-chosen line, no footnote",
       inputs(std::nullopt, "new", false, A::LocalAiOff),
       {true, std::nullopt, true, true, false, ai::statusText(A::LocalAiOff, "Svenska", 0), std::nullopt}},
      {"fresh, cannot run here: the one button",
       inputs(std::nullopt, "new", false, A::DeviceNotEligible),
       {false, std::nullopt, true, true, false, ai::statusText(A::DeviceNotEligible, "Svenska", 0), std::nullopt}},
      {"cloud where local clean-up can never run: held on Cloud AI",
       inputs("claude", "existing", true, A::UnsupportedOS),
       {true, 0, false, false, false, ai::statusText(A::UnsupportedOS, "Svenska", 15), std::nullopt}},
      {"local with an unsupported language: the footnote says dictations are pasted as said",
       inputs("local", "existing", false, A::LanguageUnsupported, "fi"),
       {true, 1, true, false, false, ai::statusText(A::LanguageUnsupported, "fi", 0),
        localNote + " Until then, dictations are pasted as dictated."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(cleanupEngineRowContent(c.in), c.row);
  }
  // The table takes its expected status from the same function as the row does, so a status that
  // lost the language name would still match there. This looks for the name itself in the text.
  EXPECT_NE(cleanupEngineRowContent(inputs("local", "existing", false, A::LanguageUnsupported, "fi")).status.find("fi"),
            std::string::npos);
}

// The return value says whether this choice is the first cloud choice of a new install. The steps
// build on each other in one settings store: local gives false, the first "claude" true, a second
// "claude" false. Their order matters.
TEST(CleanupEngineRowTest, FirstCloudChoiceOfAFreshInstallWidensOnce) {
  test::TempDir dir;
  UserDefaults d(dir.path() / "settings.json", dir.path() / "managed.json");
  d.put(settings::kAutoModeInstall, std::string("new"));
  // A fixed moment, 1,800,000,000 seconds after the Unix epoch, is passed in instead of the clock
  // being read, so the stored time can be compared exactly.
  const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));

  EXPECT_FALSE(chooseCleanupEngine(d, "local", at));
  EXPECT_EQ(d.get(settings::kCleanupEngine), "local");
  EXPECT_FALSE(d.get(settings::kClaudeCleanupChosen)) << "choosing this computer records no cloud choice";

  // Choosing this computer first did not use up the first cloud choice: this call still returns
  // true, and it records both the flag and the moment.
  EXPECT_TRUE(chooseCleanupEngine(d, "claude", at));
  EXPECT_EQ(d.get(settings::kCleanupEngine), "claude");
  EXPECT_TRUE(d.get(settings::kClaudeCleanupChosen));
  EXPECT_DOUBLE_EQ(d.get(settings::kClaudeCleanupChosenAt), 1'800'000'000.0);

  // One hour later would be 1,800,003,600. The stored moment must stay at the earlier number, so a
  // repeated choice may not write it again.
  EXPECT_FALSE(chooseCleanupEngine(d, "claude", at + std::chrono::hours(1)));
  EXPECT_DOUBLE_EQ(d.get(settings::kClaudeCleanupChosenAt), 1'800'000'000.0) << "the first moment stays";

  // A second store with a file of its own, so nothing chosen above carries over. For an "existing"
  // install the cloud choice sets the flag, but it widens nothing and leaves no moment behind.
  UserDefaults earlier(dir.path() / "earlier.json", dir.path() / "managed.json");
  earlier.put(settings::kAutoModeInstall, std::string("existing"));
  EXPECT_FALSE(chooseCleanupEngine(earlier, "claude", at));
  EXPECT_TRUE(earlier.get(settings::kClaudeCleanupChosen));
  EXPECT_FALSE(earlier.contains(settings::kClaudeCleanupChosenAt));

  // Reads the settings back through the function that gathers the row's inputs, so the keys
  // written by a choice and the keys read for the row cannot drift apart unnoticed.
  const auto read = cleanupEngineInputs(d, A::Available, 0);
  EXPECT_EQ(read.storedEngine, std::optional<std::string>("claude"));
  EXPECT_EQ(read.autoInstall, std::optional<std::string>("new"));
  EXPECT_TRUE(read.claudeChosen);
  EXPECT_EQ(cleanupEngineInputs(earlier, A::Available, 0).storedEngine, std::optional<std::string>("claude"));
}

TEST(AiSettingsTest, LocalModeNoticeAndNotesBlockFollowTheirSwitches) {
  EXPECT_NE(localModeNotice(AiTab::Cleanup, A::Available).find("Cleanup runs on this computer"), std::string::npos);
  // Five states in which clean-up cannot run here, for different reasons, share one message on the
  // Cleanup tab: the text is delivered raw.
  for (A a : {A::UnsupportedOS, A::DeviceNotEligible, A::LocalAiOff, A::ModelNotReady, A::LanguageUnsupported})
    EXPECT_NE(localModeNotice(AiTab::Cleanup, a).find("delivered raw"), std::string::npos) << rawValue(a);
  // The modes the notice points to stand under it on Cleanup only; each other tab is told what
  // Local Mode does to its own work, whatever clean-up can do here.
  struct TabCase {
    AiTab tab;
    const char* says;
  };
  for (const TabCase& c : {TabCase{AiTab::Notes, "meeting notes stay on this computer"},
                           TabCase{AiTab::Cloud, "nothing is sent to Cloud AI"}}) {
    // The same words are expected for three different availabilities, and the two Cleanup phrases
    // must be absent. A notice that let availability leak into these tabs would fail for one of
    // the three.
    for (A a : {A::Available, A::ModelNotReady, A::DeviceNotEligible}) {
      const std::string notice = localModeNotice(c.tab, a);
      SCOPED_TRACE(std::string(aiTabTitle(c.tab)) + ", " + rawValue(a) + ": " + notice);
      EXPECT_NE(notice.find(c.says), std::string::npos);
      EXPECT_EQ(notice.find("modes below"), std::string::npos);
      EXPECT_EQ(notice.find("delivered raw"), std::string::npos);
    }
  }
  // The counterpart of the absence checks above: the phrase does occur on Cleanup, so those checks
  // would notice it if it turned up on another tab.
  EXPECT_NE(localModeNotice(AiTab::Cleanup, A::ModelNotReady).find("modes below"), std::string::npos);

  struct Case {
    bool notesOnThisComputer, localMode, autoNotes;
    std::string subtitleStart;
    NotesModelRows rows;
  };
  // Each row gives the switches for notes here, Local Mode and automatic notes. In the third,
  // automatic notes are on but notes here are off, so both rows are hidden: {false, false}. In the
  // second, notes here are on and automatic notes off, which keeps the first row and hides the
  // second.
  for (const Case& c : {Case{true, false, true, "Write Notes writes full notes here", {true, true}},
                        Case{true, true, false, "Write Notes writes full notes here", {true, false}},
                        Case{false, true, true, "Off, and Local Mode is on", {false, false}},
                        Case{false, false, true, "Off: Write Notes asks Cloud AI", {false, false}}}) {
    SCOPED_TRACE(testing::Message() << c.notesOnThisComputer << c.localMode << c.autoNotes);
    // A reverse search that may only start at position 0 returns 0 exactly when the text begins
    // with the given words, so the rest of the subtitle stays free.
    EXPECT_EQ(notesOnThisComputerSubtitle(c.notesOnThisComputer, c.localMode).rfind(c.subtitleStart, 0), 0u);
    EXPECT_EQ(notesModelRows(c.notesOnThisComputer, c.autoNotes), c.rows);
  }
  // The size is rounded to one decimal: 5.68 is told as 5.7 GB.
  EXPECT_EQ(notesRemovalNote(5.68),
            "Frees 5.7 GB. Notes then come from Cloud AI, or in Local Mode a headline and key points.");
  EXPECT_EQ(notesRemoveTitle("Qwen3 8B"), "Remove Qwen3 8B from this computer?");
  EXPECT_EQ(aiTabTitle(AiTab::Cloud), "Cloud AI");
  EXPECT_EQ(allAiTabs().size(), 3u);
}

// The card names the chosen model and tells what it is; whether it is downloaded is its row's.
TEST(ModelsPaneTest, TheCurrentModelCardNamesTheChosenModel) {
  struct Case {
    const char* id;
    std::string title;
  };
  const std::vector<Case> cases{
      {"parakeet-ultra", "Using Parakeet Ultra: English and 23 more"},
      {"kb-large", "Using KB large: highest accuracy"},
      {"revovuvavo", "Using Revovuvavo: instant Swedish"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const auto card = currentModelCard(c.id);
    // The card is optional, and the lines below read through it, so an empty one must end the test
    // here.
    ASSERT_TRUE(card.has_value());
    EXPECT_EQ(card->title, c.title);
    EXPECT_EQ(card->description, engines::WhisperModel::find(c.id)->detailText());
  }
}

// Accuracy depends on the model and the language together, while speed is a plain number for the
// model. An accuracy that was not measured is an empty optional, not a zero.
TEST(ModelsPaneTest, MetersAndCurrentModelCard) {
  struct Case {
    const char* id;
    const char* language;
    std::optional<int> accuracy;
    int speed;
  };
  // "nb-small" asked about Swedish has no accuracy but keeps its speed of 2. "parakeet-ultra" is
  // asked with "EN" in capitals and still finds its 3, so the lookup must not depend on the letter
  // case of the code.
  for (const Case& c : {Case{"kb-large", "sv", 3, 1}, Case{"kb-medium", "sv", 3, 2}, Case{"revovuvavo", "sv", 2, 3},
                        Case{"nb-large", "no", std::nullopt, 1}, Case{"nb-small", "sv", std::nullopt, 2},
                        Case{"parakeet-ultra", "EN", 3, 3}, Case{"revovuvavo-da", "da", 2, 3}}) {
    SCOPED_TRACE(c.id);
    const auto model = engines::WhisperModel::find(c.id);
    ASSERT_TRUE(model);
    EXPECT_EQ(modelMeterLine(*model, c.language), meterLine(c.accuracy, c.speed));
    const auto card = currentModelCard(c.id);
    ASSERT_TRUE(card.has_value());
    EXPECT_EQ(card->title.rfind("Using ", 0), 0u);
  }
  EXPECT_FALSE(currentModelCard("whisper-x").has_value());
  // The line has three dots, filled from the left: 1 gives one filled and two empty, 3 gives three
  // filled.
  EXPECT_EQ(meterDots(1), "\u25CF\u25CB\u25CB");
  EXPECT_EQ(meterDots(3), "\u25CF\u25CF\u25CF");
  const auto& options = offeredLanguages();
  // Checked with ASSERT because the lines below index into the list. Adding a language also
  // changes the count that the language picker's test expects.
  ASSERT_EQ(options.size(), 13u);
  EXPECT_EQ(options.front().code, "sv");
  EXPECT_EQ(options[2].label, "Dansk (new)");
  EXPECT_EQ(options.back().code, "ru");
}

// Checks which models are listed, in which order, under which heading, and which one is marked as
// recommended. A model that is chosen but belongs to another language stays in the list, after
// those that fit.
TEST(ModelsPaneTest, ListFollowsTheLanguageByFamilyWithTheRecommendedModelMarked) {
  struct Row {
    std::string section, id;
    bool recommended;
    bool operator==(const Row&) const = default;
  };
  struct Case {
    const char* language;
    const char* chosen;
    std::vector<Row> rows;
  };
  const std::string revovuvavo = "Swedish: Revovuvavo (fastest)";
  // With "en" and the Swedish "revovuvavo" chosen, the list is Parakeet Ultra, marked as
  // recommended, and then the chosen model without the mark. With "da" the chosen model is also
  // the recommended one, and it appears once.
  const std::vector<Case> cases = {
      {"sv",
       "revovuvavo",
       {{revovuvavo, "revovuvavo", true},
        {"Swedish: KB-Whisper", "kb-medium", false},
        {"Swedish: KB-Whisper", "kb-large", false}}},
      {"en",
       "revovuvavo",
       {{"Multilingual: Parakeet Ultra", "parakeet-ultra", true}, {revovuvavo, "revovuvavo", false}}},
      {"da", "revovuvavo-da", {{"Danish: Revovuvavo", "revovuvavo-da", true}}},
      // No model serves the language and the chosen one is unknown: nothing to list.
      {"fi", "whisper-x", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    SpeechModelsInputs in;
    in.chosen = c.chosen;
    in.language = c.language;
    // The callback keeps its own copy of the language as a string, and the list calls it for a
    // model's meter line.
    in.meters = [l = std::string(c.language)](const engines::WhisperModel& m) { return modelMeterLine(m, l); };
    std::vector<Row> rows;
    for (const auto& r : speechModelRows(in)) {
      rows.push_back({r.section, r.id, r.recommended});
      EXPECT_EQ(r.meters.rfind("Accuracy ", 0), 0u) << r.id;
    }
    EXPECT_EQ(rows, c.rows);
  }
  // Neither a language nor a meter callback is set here. The list then falls back to the whole
  // catalogue, without headings and with empty meter texts.
  SpeechModelsInputs whole;
  whole.chosen = "revovuvavo";
  const auto all = speechModelRows(whole);
  EXPECT_EQ(all.size(), engines::WhisperModel::catalogue().size()) << "without a language, the whole catalogue";
  EXPECT_TRUE(all.front().section.empty());
  EXPECT_TRUE(all.front().meters.empty());
  // A missing accuracy is told in words, while the speed of 2 still gets its dots: two filled and
  // one empty.
  EXPECT_EQ(meterLine(std::nullopt, 2), "Accuracy not measured by us   Speed \u25CF\u25CF\u25CB");
}

TEST(PagesMovedTipTest, ShownUntilDismissedAndNeverAfterTheGuide) {
  struct Case {
    bool guided, dismissed, shown;
  };
  // All four combinations of the two flags. The tip shows in just one of them, when the guide was
  // not taken and the tip was not dismissed.
  for (const Case& c :
       {Case{false, false, true}, Case{false, true, false}, Case{true, false, false}, Case{true, true, false}}) {
    SCOPED_TRACE(testing::Message() << c.guided << c.dismissed);
    EXPECT_EQ(pagesMovedTipShown(c.guided, c.dismissed), c.shown);
  }
  // A brand-new user, still in the guide or never through it, knew no earlier places of the pages.
  EXPECT_FALSE(pagesMovedTipShown(false, false, false));
}

}  // namespace
}  // namespace dorvu::ui
