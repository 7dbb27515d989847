// The language step's choices as a new user makes them: what the stored "dictationAlsoSpeak"
// becomes, which cards and chips show selected, and the order in which the speech models are
// fetched, the one Parakeet model standing for all ten chip languages.
#include <gtest/gtest.h>

#include "dictation/spoken_languages.h"
#include "ui/welcome/language_step_model.h"

namespace dorvu::ui {
namespace {

// Each row gives the same main and also-spoken languages to both functions, so the list of model
// ids and the line the user reads are held to one order. The main language's model leads; the
// others follow in the order of `also`, and a model already listed is skipped.
TEST(LanguageStepTest, ModelsAreFetchedMainFirstEachOnce) {
  struct Case {
    const char* main;
    std::vector<std::string> also;
    std::vector<std::string> order;
    std::string line;
  };
  for (const Case& c : {
           // Only this first row has to name Case: the loop deduces its element type from it, and
           // a bare braced row offers none.
           Case{"sv", {}, {"revovuvavo"}, "Revovuvavo · 619 MB · downloads next"},
           {"en", {}, {"parakeet-ultra"}, "Parakeet · 555 MB · downloads next"},
           {"no", {}, {"nb-small"}, "NB small · 165 MB · downloads next"},
           {"sv",
            {"en", "de"},
            {"revovuvavo", "parakeet-ultra"},
            "Revovuvavo · 619 MB · downloads next   Parakeet · 555 MB · after"},
           {"en",
            {"de", "sv", "da"},
            {"parakeet-ultra", "revovuvavo", "revovuvavo-da"},
            "Parakeet · 555 MB · downloads next   Revovuvavo · 619 MB · after   Danish · 591 MB · after"},
           {"da",
            {"no", "nb"},
            {"revovuvavo-da", "nb-small"},
            "Danish · 591 MB · downloads next   NB small · 165 MB · after"},
       }) {
    SCOPED_TRACE(c.main);
    // Repeats are dropped by model, not by language code. With main "da" and also {"no", "nb"},
    // both Norwegian codes lead to nb-small, which is listed once; with main "en", German adds
    // nothing because parakeet-ultra is already first.
    EXPECT_EQ(dictation::modelDownloadOrder(c.main, c.also), c.order);
    EXPECT_EQ(downloadOrderLine(c.main, c.also), c.line);
  }
}

// A whisper.cpp model put in place by hand keeps serving the language it knows: the footer names
// it first, then only what the other languages still need; a model that does not serve the
// language, or whose file is not there, gives way to the catalogue's.
TEST(LanguageStepTest, AHandPlacedModelThatServesTheLanguageIsNamedAndNotFetched) {
  struct Case {
    const char* name;
    std::string main;
    std::vector<std::string> also;
    std::string current;
    std::vector<std::string> usable;
    // Empty means the current model is not kept and the footer falls back to the catalogue.
    std::optional<std::string> kept;
    std::string line;
  };
  // "small" is present too, yet the Swedish row still expects no kept model: the check judges the
  // current model alone and does not switch to another file on disk.
  const std::vector<std::string> placed{"base.en", "small"};
  for (const Case& c : {
           Case{"English kept", "en", {}, "base.en", placed, "base.en", "base.en · on this computer"},
           Case{"English kept, German to come",
                "en",
                {"de", "sv"},
                "base.en",
                placed,
                "base.en",
                "base.en · on this computer   Parakeet · 555 MB · downloads next   Revovuvavo · 619 MB · after"},
           Case{"Swedish: the English-only file gives way",
                "sv",
                {},
                "base.en",
                placed,
                std::nullopt,
                "Revovuvavo · 619 MB · downloads next"},
           Case{"the file is gone", "en", {}, "base.en", {"small"}, std::nullopt, "Parakeet · 555 MB · downloads next"},
           Case{
               "a catalogue model", "sv", {}, "kb-large", placed, std::nullopt, "Revovuvavo · 619 MB · downloads next"},
       }) {
    SCOPED_TRACE(c.name);
    const auto kept = handPlacedModelKept(c.main, c.current, c.usable);
    EXPECT_EQ(kept, c.kept);
    // Rebuilds the stored form, main language first and commas without spaces, for example
    // "en,de,sv".
    std::string spoken = c.main;
    for (const auto& code : c.also) spoken += "," + code;
    // The footer gets the result computed above, not the expected one, so both functions are
    // tested as a chain. In the second row base.en covers English, which makes Parakeet the first
    // real download: it reads "downloads next" although German is only an also-spoken language,
    // and Revovuvavo reads "after".
    EXPECT_EQ(languageStepContent(c.main, spoken, kept).footer, c.line);
  }
}

// Each case replays a run of taps, with the main language and the stored value carried from one
// step to the next, so a step's expectation depends on those before it.
TEST(LanguageStepTest, ChoicesRewriteTheSpokenLanguages) {
  enum class Tap { Main, Also };
  struct Step {
    Tap tap;
    std::string code;
    std::string stored;  // "dictationAlsoSpeak" afterwards
  };
  struct Case {
    const char* name;
    std::string initial;
    std::vector<Step> steps;
  };
  for (const Case& c : {
           Case{"Svenska, then English and German, then English off",
                "",
                {{Tap::Main, "sv", "sv"},
                 {Tap::Also, "en", "sv,en"},
                 {Tap::Also, "de", "sv,en,de"},
                 {Tap::Also, "en", "sv,de"}}},
           Case{"a new main language leaves the old one out",
                "sv,de",
                {{Tap::Main, "sv", "sv,de"}, {Tap::Main, "en", "en,de"}}},
           Case{"the also-spoken language chosen as main leaves the list",
                "",
                {{Tap::Main, "sv", "sv"}, {Tap::Also, "de", "sv,de"}, {Tap::Main, "de", "de"}}},
           Case{"a stored value with foreign codes, repeats and blanks is cleaned",
                "en,xx,en,,de",
                {{Tap::Main, "de", "de,en"}}},
           Case{"nothing toggles before a main language", "", {{Tap::Also, "en", ""}}},
       }) {
    SCOPED_TRACE(c.name);
    // Starts empty even when the case has an initial value, so the first main tap has no earlier
    // main language to remove. That is why "en,xx,en,,de" with "de" chosen keeps English and gives
    // "de,en", while going from "sv" to "en" on "sv,de" drops Swedish and gives "en,de".
    std::optional<std::string> main;
    std::string stored = c.initial;
    for (const Step& s : c.steps) {
      if (s.tap == Tap::Main) {
        // Must run before `main` is updated, since the call needs the previous main language to
        // know which one to leave out.
        stored = spokenAfterChoosingMain(main, s.code, stored);
        main = s.code;
      } else if (auto next = spokenAfterToggling(main, s.code, stored)) {
        // An empty result means the tap is not accepted, and the stored value stays as it was.
        stored = *next;
      }
      // Checked after every tap, so a wrong intermediate value shows at the step that caused it.
      EXPECT_EQ(stored, s.stored) << s.code;
    }
  }
}

// The step starts on the language the program chose already, when it lists it.
TEST(LanguageStepTest, StartsOnTheLanguageTheProgramChose) {
  for (auto [stored, start] :
       std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>>{{"en", "en"},
                                                                                      {"sv", "sv"},
                                                                                      {"no", "no"},
                                                                                      {"da", "da"},
                                                                                      {"de", "de"},
                                                                                      {"xx", std::nullopt},
                                                                                      {"", std::nullopt},
                                                                                      {std::nullopt, std::nullopt}}) {
    // An unknown code, an empty string and a missing value all give no preselection.
    EXPECT_EQ(preselectedMainLanguage(stored), start) << stored.value_or("none");
  }
}

TEST(LanguageStepTest, ShowsWhatIsChosen) {
  const LanguageStepContent none = languageStepContent(std::nullopt, "");
  // The sizes are asserted, not just expected, because the indexing below would read past the end
  // of a shorter list.
  ASSERT_EQ(none.cards.size(), 3u);
  ASSERT_EQ(none.otherChips.size(), 10u);
  // Before a main language is chosen the also-spoken chips are absent altogether, which is
  // different from an empty list.
  EXPECT_FALSE(none.alsoChips.has_value());
  EXPECT_TRUE(none.footerAsksToPick);
  EXPECT_EQ(none.footer, "Pick your main language to continue");
  for (const auto& card : none.cards) EXPECT_FALSE(card.selected);
  EXPECT_EQ(none.cards[2].name, "Dansk");
  EXPECT_EQ(none.cards[2].accessibleName(), "Dansk. Trained on Danish");
  EXPECT_EQ(none.cards[1].modelLine, "NB small · 165 MB");

  const LanguageStepContent en = languageStepContent(std::string("en"), "en,de");
  EXPECT_TRUE(en.otherChips[0].selected);  // English leads the chips
  EXPECT_EQ(en.otherChips[0].code, "en");
  ASSERT_TRUE(en.alsoChips.has_value());
  // Three cards and ten chips make thirteen languages; less the main one, twelve remain.
  ASSERT_EQ(en.alsoChips->size(), 12u);
  for (const auto& chip : *en.alsoChips) {
    EXPECT_NE(chip.code, "en");  // the main language is never among them
    EXPECT_EQ(chip.selected, chip.code == "de");
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // text begins with the mark.
    EXPECT_EQ(chip.text.rfind(chip.selected ? "✓ " : "+ ", 0), 0u) << chip.text;
  }
  EXPECT_EQ(en.footer, "Parakeet · 555 MB · downloads next");  // German adds no second model
}

}  // namespace
}  // namespace dorvu::ui
