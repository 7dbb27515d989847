// The welcome guide's steps as tables: where it starts, which steps hold Continue back, Back
// and Skip, the permissions page's two signals, and the style the stored shortcut amounts to.
#include <gtest/gtest.h>

#include "ui/welcome/welcome_flow.h"

namespace dorvu::ui {
namespace {

// The raw values run from 0 to 7 without gaps, and the developer setting names steps by them:
// inserting or reordering a step changes what a stored number opens. -1 and 8 are the nearest
// values outside the range.
TEST(OnboardingStepTest, RawValuesAreTheGuideOrder) {
  ASSERT_EQ(allOnboardingSteps().size(), 8u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(rawValue(*onboardingStepFromRaw(i)), i);
  for (int64_t bad : {-1, 8, 100}) EXPECT_FALSE(onboardingStepFromRaw(bad).has_value());
}

// A number outside the range falls back to the first step rather than failing. In the
// permissions-only mode the number is ignored, even a valid 4, and the permissions phase is on
// from the start.
TEST(WelcomeFlowTest, StartsAtHelloUnlessTheDeveloperSettingNamesAStep) {
  struct Case {
    WelcomeFlowMode mode;
    std::optional<int64_t> debug;
    OnboardingStep step;
    bool permissions;
  };
  using M = WelcomeFlowMode;
  for (const Case& c : {Case{M::FullOnboarding, std::nullopt, OnboardingStep::Welcome, false},
                        {M::FullOnboarding, 4, OnboardingStep::TryIt, false},
                        {M::FullOnboarding, 8, OnboardingStep::Welcome, false},
                        {M::FullOnboarding, -1, OnboardingStep::Welcome, false},
                        {M::PermissionsOnly, 4, OnboardingStep::Welcome, true}}) {
    // -99 only labels the cases without a setting in a failure message; it is never passed to the
    // flow.
    SCOPED_TRACE(c.debug.value_or(-99));
    const auto f = WelcomeFlow::start(c.mode, c.debug, false, false, std::nullopt);
    EXPECT_EQ(f.step, c.step);
    EXPECT_EQ(f.permissionsPhase, c.permissions);
  }
}

// Walks all eight steps in order. At each step that holds the user back, forward() must return
// false and leave the step alone, then succeed once the missing choice is set.
TEST(WelcomeFlowTest, ContinueWaitsForALanguageThePermissionsAndAStyle) {
  auto f = WelcomeFlow::start(WelcomeFlowMode::FullOnboarding, std::nullopt, false, false, std::nullopt);
  EXPECT_FALSE(f.hasBack());
  EXPECT_TRUE(f.forward());
  EXPECT_EQ(f.step, OnboardingStep::Language);
  EXPECT_FALSE(f.canGoForward());
  EXPECT_FALSE(f.forward());
  f.dictationLanguage = "sv";
  EXPECT_TRUE(f.forward());
  // Passes the notes step, which asks for nothing before it lets the user on.
  EXPECT_TRUE(f.forward());
  EXPECT_EQ(f.step, OnboardingStep::Permissions);
  EXPECT_FALSE(f.forward());
  // In the full guide this only opens Continue; the step changes with the forward() after it.
  f.allGranted();
  EXPECT_TRUE(f.canGoForward());
  EXPECT_TRUE(f.forward());
  EXPECT_EQ(f.step, OnboardingStep::TryIt);
  EXPECT_FALSE(f.forward());
  f.style = ActivationStyleChoice::Toggle;
  EXPECT_TRUE(f.forward());
  EXPECT_EQ(f.step, OnboardingStep::Meetings);
  EXPECT_TRUE(f.showsSkip());
  EXPECT_TRUE(f.forward());
  EXPECT_TRUE(f.showsSkip());
  EXPECT_TRUE(f.forward());
  EXPECT_EQ(f.step, OnboardingStep::Summary);
  EXPECT_FALSE(f.showsSkip());
  EXPECT_EQ(f.forwardTitle(), "Get Started");
  // Going forward from the last step ends the flow instead of changing the step. After that
  // neither direction does anything.
  EXPECT_TRUE(f.forward());
  EXPECT_TRUE(f.ended);
  EXPECT_FALSE(f.forward());
  EXPECT_FALSE(f.back());
}

// Starts in the middle, on step 4, with both permissions granted and a style already stored, so
// going back and forward again needs no new choice.
TEST(WelcomeFlowTest, BackKeepsTheChoicesAndSkipEndsOnlyLateSteps) {
  auto f = WelcomeFlow::start(WelcomeFlowMode::FullOnboarding, 4, true, true, ActivationStyleChoice::HoldFn);
  f.dictationLanguage = "en";
  // Refused on the try-it step; the same call succeeds one step later, on the meetings step.
  EXPECT_FALSE(f.skip());
  EXPECT_TRUE(f.back());
  EXPECT_EQ(f.step, OnboardingStep::Permissions);
  EXPECT_TRUE(f.canGoForward());  // granted before the guide opened
  EXPECT_TRUE(f.forward());
  EXPECT_EQ(f.style, ActivationStyleChoice::HoldFn);
  EXPECT_EQ(f.dictationLanguage, "en");
  EXPECT_TRUE(f.forward());
  EXPECT_TRUE(f.skip());
  EXPECT_TRUE(f.ended);
}

// The two signals differ: grantedHere() moves on from the permissions step by itself, while
// allGranted() ends the flow in the permissions-only mode, where forward() never leads anywhere.
TEST(WelcomeFlowTest, PermissionsPageSignals) {
  auto f = WelcomeFlow::start(WelcomeFlowMode::FullOnboarding, 3, false, false, std::nullopt);
  f.grantedHere();
  EXPECT_EQ(f.step, OnboardingStep::TryIt);
  f.grantedHere();  // only from the permissions step
  EXPECT_EQ(f.step, OnboardingStep::TryIt);
  // One of the two permissions is granted already, which is not enough to go on or to end.
  auto only = WelcomeFlow::start(WelcomeFlowMode::PermissionsOnly, std::nullopt, false, true, std::nullopt);
  EXPECT_FALSE(only.hasBack());
  EXPECT_FALSE(only.forward());
  only.allGranted();
  EXPECT_TRUE(only.ended);
}

// The record shortcut is looked at before hold Fn. A plain Fn key or key 62 alone gives FnKey
// whatever hold Fn says, and a double tap gives Toggle even with hold Fn on. A shortcut that is
// switched off no longer counts as the key, so hold Fn decides.
TEST(ActivationStyleTest, StoredShortcutDecidesTheStyle) {
  Shortcut fn;
  fn.isFnKey = true;
  Shortcut doubleTap = fn;
  doubleTap.isDoubleTapFn = true;
  const Shortcut altSpace{49, ModifierFlag::Option};
  struct Case {
    const char* name;
    Shortcut record;
    // Empty means never set, which is not the same as off: the same combination gives no style
    // when empty and Toggle when false, so a new user is still asked to choose.
    std::optional<bool> holdFn;
    std::optional<ActivationStyleChoice> style;
  };
  for (const Case& c :
       {Case{"nothing stored", altSpace, std::nullopt, std::nullopt},
        {"hold Fn on", altSpace, true, ActivationStyleChoice::HoldFn},
        {"hold Fn off", altSpace, false, ActivationStyleChoice::Toggle},
        {"double tap", doubleTap, true, ActivationStyleChoice::Toggle},
        {"double tap, hold Fn never set", doubleTap, std::nullopt, std::nullopt},
        {"switched-off Fn with hold Fn on", Shortcut{kFnKeyCode, 0, true, false, true}, true,
         ActivationStyleChoice::HoldFn},
        {"Fn key", fn, true, ActivationStyleChoice::FnKey},
        {"Fn key alone", fn, std::nullopt, ActivationStyleChoice::FnKey},
        {"Right Ctrl recorded alone", Shortcut{62}, std::nullopt, ActivationStyleChoice::FnKey},
        {"Right Ctrl recorded, hold Fn off", Shortcut{62}, false, ActivationStyleChoice::FnKey},
        {"Right Ctrl switched off", Shortcut{62, 0, false, false, true}, false, ActivationStyleChoice::Toggle},
        {"Shift + Right Ctrl", Shortcut{62, ModifierFlag::Shift}, false, ActivationStyleChoice::Toggle},
        {"Right Alt while Right Ctrl stands in", Shortcut{61}, false, ActivationStyleChoice::Toggle}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(storedActivationStyle(c.record, c.holdFn), c.style);
  }
}

// Checks the way there and back: what a card writes must be read by storedActivationStyle() as
// that same card, whatever shortcut was stored before.
TEST(ActivationStyleTest, EachCardWritesItsSettingsAndReadsBackAsItself) {
  const Shortcut fn = kFnRecordShortcut;
  const Shortcut doubleTap{kFnKeyCode, 0, true, true, false};
  const Shortcut altSpace = kAltSpaceRecordShortcut;
  const Shortcut ctrlK{40, ModifierFlag::Control};
  const Shortcut rightCtrl{62};
  using C = ActivationStyleChoice;
  struct Case {
    const char* name;
    C choice;
    Shortcut current;
    // Empty means the current shortcut is kept.
    std::optional<Shortcut> written;  // the record shortcut stored, if any
    bool holdFn;
    // True only where choosing hold replaced the user's shortcut. Toggle over Fn also writes a new
    // one, but does not report it as a reset.
    bool reset;
  };
  // Hold keeps a combination but not Fn, key 62 or a double tap: those are read before hold Fn, so
  // leaving them would bring back FnKey or Toggle instead of the chosen card.
  for (const Case& c :
       {Case{"toggle over Fn takes Alt+Space", C::Toggle, fn, altSpace, false, false},
        {"toggle keeps a double tap", C::Toggle, doubleTap, std::nullopt, false, false},
        {"toggle keeps a combination", C::Toggle, ctrlK, std::nullopt, false, false},
        {"Fn is written even over Fn", C::FnKey, fn, fn, false, false},
        {"Fn over a combination", C::FnKey, ctrlK, fn, false, false},
        {"hold over a combination keeps it", C::HoldFn, altSpace, std::nullopt, true, false},
        {"hold over Fn resets it", C::HoldFn, fn, altSpace, true, true},
        {"hold over a double tap resets it", C::HoldFn, doubleTap, altSpace, true, true},
        {"toggle over a recorded Right Ctrl takes Alt+Space", C::Toggle, rightCtrl, altSpace, false, false},
        {"hold over a recorded Right Ctrl resets it", C::HoldFn, rightCtrl, altSpace, true, true}}) {
    SCOPED_TRACE(c.name);
    const ActivationStyleWrite w = applyActivationStyle(c.choice, c.current);
    EXPECT_EQ(w.record, c.written);
    EXPECT_EQ(w.holdFnEnabled, c.holdFn);
    EXPECT_EQ(w.recordWasReset, c.reset);
    // The order flag is set for hold alone, also when there is no shortcut to write.
    EXPECT_EQ(w.shortcutFirst, c.choice == C::HoldFn);
    // What the settings hold afterwards amounts to the card that was chosen.
    EXPECT_EQ(storedActivationStyle(w.record.value_or(c.current), w.holdFnEnabled), c.choice);
  }
}

}  // namespace
}  // namespace dorvu::ui
