/*
 * Checks the gate that decides, once a reminder phrase has matched, whether the dictated words are
 * a request or rather prose, a question or a message to somebody. Most cases go through gate: the
 * matcher finds the action, then shouldRun judges the hit for a language, a time and a calendar.
 * Other functions of ReminderIntent are also called directly, to pin rules that a verdict alone
 * would not show. The clock and time zone are fixed, so that words such as "i morgon" mean the
 * same on each run.
 */
#include <gtest/gtest.h>

#include "voiceactions/reminder_intent.h"

namespace dorvu {
namespace {

using Kind = VoiceActionTarget::Kind;

const Calendar& stockholm() {
  // Built once, on the first call, and then shared by reference.
  static const Calendar cal("Europe/Stockholm");
  return cal;
}
// Wednesday 5 March 2025, 10:00.
const double kNow = *Calendar("Europe/Stockholm").date(2025, 3, 5, 10, 0);

// Needs at least one phrase, since front() and begin() + 1 are undefined on an empty vector. The
// first becomes the main phrase and the rest aliases, so three phrases give one phrase and two
// aliases.
VoiceAction reminderAction(std::vector<std::string> phrases,
                           std::vector<VoiceActionTarget> targets = {VoiceActionTarget::of(Kind::Reminder)}) {
  VoiceAction a;
  a.id = Uuid::random();
  a.phrase = phrases.front();
  a.aliases.assign(phrases.begin() + 1, phrases.end());
  a.setTargets(targets);
  return a;
}

// The gate's answer for a dictation, through the matcher, as after a real dictation.
std::optional<bool> gate(const std::vector<VoiceAction>& actions, const std::string& dictated,
                         const char* language = "sv") {
  // No match gives nullopt, which is kept apart from false: a case that expects false also proves
  // that a phrase matched and was then refused.
  const auto hit = VoiceActionMatcher::match(dictated, actions);
  if (!hit) return std::nullopt;
  return ReminderIntent::shouldRun(*hit, language, kNow, stockholm());
}

TEST(ReminderIntent, RequestsAndProseAfterTheSeededPhrases) {
  // "påminn mig om mötet" fits two phrases of the first action and runs, while the same noun after
  // "lägg till en påminnelse om" is refused, so the verdict depends on the phrase as well as the
  // text.
  const std::vector<VoiceAction> actions = {
      reminderAction({"påminn mig {text}", "påminn mig om {text}", "lägg till en påminnelse om {text}"}),
      reminderAction({"påminn meg {text}"}),
      reminderAction({"remind me {text}"}),
  };
  struct Case {
    const char* dictated;
    const char* language;
    bool runs;
  };
  // Neighbouring cases differ in one detail, which is the one that decides. "remind me of the
  // meeting" is refused, but adding "tomorrow" lets it run. A question mark refuses "att ringa
  // Kim?" but not "att fråga Kim om hon kommer?", where the question is part of the task.
  const Case cases[] = {
      {"Påminn mig att ringa mamma i morgon", "sv", true},
      {"påminn mig om mötet", "sv", true},
      {"Påminn mig, ring mamma i morgon.", "sv", true},
      {"påminn mig inte ringa Kim", "sv", false},  // negation without a lead
      {"påminn mig vad koden var?", "sv", false},  // a question
      {"påminn mig att fråga Kim om hon kommer?", "sv", true},
      {"påminn mig att ringa Kim?", "sv", false},
      {"påminn mig du ska ringa Kim", "sv", false},   // lower-case second person always refuses
      {"påminn mig Du ska ringa Kim", "sv", true},    // capitalised and no sentence start: a name-like word
      {"påminn mig. Du ska ringa Kim", "sv", false},  // after a full stop it starts a sentence
      {"påminn mig när jag kommer hem att ringa mamma", "sv", true},
      {"påminn mig när stänger affären", "sv", false},
      {"lägg till en påminnelse om att ringa Kim", "sv", true},
      {"lägg till en påminnelse om mötet", "sv", false},
      {"påminn mig om det", "sv", false},  // filler only
      {"remind me to call Kim", "en", true},
      {"remind me call Kim", "en", false},
      {"remind me of the meeting", "en", false},
      {"remind me of the meeting tomorrow", "en", true},
      {"remind me what the code was?", "en", false},
      {"remind me you said so", "en", false},
      {"påminn meg å ringe mor i morgen", "no", true},
      {"påminn meg ikke ringe mor", "no", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dictated);
    EXPECT_EQ(gate(actions, c.dictated, c.language), std::optional<bool>(c.runs));
  }
}

TEST(ReminderIntent, MessagesToAPersonArePassedOver) {
  struct Case {
    const char* text;
    // Strict wants a plain list of names before the comma: "Kim och Alex" passes, while "Kim
    // kanske" passes only when strict is off.
    bool strict;
    bool message;
  };
  const Case cases[] = {
      {"Kim, att köpa mjölk", false, true},
      {"Älskling, att handla", false, true},
      {"älskling, att handla", false, true},
      {"I morgon, att ringa", false, false},  // the name part is a time
      {"Kim och Alex, att handla", true, true},
      {"Kim kanske, att handla", true, false},
      {"Kim kanske, att handla", false, true},
      {"kim, att handla", false, false},  // lower case and no endearment
      {"Kim, mjölk", false, false},       // the message has no lead of a message
      {"att, handla", false, false},
      {"Det, att handla", false, false},  // filler
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ReminderIntent::isAddressedMessage(c.text, "sv", c.strict, kNow, stockholm()), c.message);
  }
  // The sense turns round from here on: a text taken as an addressed message makes the gate answer
  // false.
  const std::vector<VoiceAction> actions = {reminderAction({"påminn mig {text}"})};
  // After a comma, and without one after a phrase that ends in no link word.
  EXPECT_EQ(gate(actions, "Påminn mig, Kim, att köpa mjölk"), std::optional<bool>(false));
  EXPECT_EQ(gate(actions, "påminn mig Kim, att köpa mjölk"), std::optional<bool>(false));
  // Same shape with a time in place of the name, so the comma must not cost the user the reminder.
  EXPECT_EQ(gate(actions, "Påminn mig, I morgon, att ringa Kim"), std::optional<bool>(true));
}

TEST(ReminderIntent, OnlySingleReminderActionsWithTextAreRead) {
  const std::vector<VoiceAction> two = {reminderAction(
      {"påminn mig {text}"}, {VoiceActionTarget::of(Kind::Reminder), VoiceActionTarget::of(Kind::DorvuNote)})};
  // The same dictation is refused when the action has a reminder alone; a second target lets it
  // through unread.
  EXPECT_EQ(gate(two, "påminn mig vad koden var?"), std::optional<bool>(true));
  // A phrase without {text} leaves no words to judge, so it runs.
  const std::vector<VoiceAction> bare = {reminderAction({"påminnelser"})};
  EXPECT_EQ(gate(bare, "påminnelser"), std::optional<bool>(true));
}

TEST(ReminderIntent, LanguagesAndLinkWords) {
  // The words of the phrase win over the language passed last: "husk me" gives "no" in spite of
  // "sv".
  EXPECT_EQ(ReminderIntent::language("husk me {text}", {}, "sv"), "no");
  EXPECT_EQ(ReminderIntent::language("remind me {text}", {}, "sv"), "en");
  // The main phrase tells nothing here, so the alias decides before the passed language does.
  EXPECT_EQ(ReminderIntent::language("anteckna {text}", {"påminn mig {text}"}, "en"), "sv");
  // Neither phrase is recognised, so the passed code decides, and both "nb" and "nn" become "no".
  EXPECT_EQ(ReminderIntent::language("x {text}", {"y {text}"}, "nb"), "no");
  EXPECT_EQ(ReminderIntent::language("x {text}", {}, "nn"), "no");
  EXPECT_EQ(ReminderIntent::language("x {text}", {}, "en-GB"), "sv");

  // The phrase's own "om" is put back in front of the text, but not doubled when the text already
  // has it.
  EXPECT_EQ(ReminderIntent::restoringLinkWord("mötet", "påminn mig om {text}"), "om mötet");
  EXPECT_EQ(ReminderIntent::restoringLinkWord("om mötet", "påminn mig om {text}"), "om mötet");
  // Empty text still gets the link word and its space; looksLikeRequest below must refuse that
  // result.
  EXPECT_EQ(ReminderIntent::restoringLinkWord("", "påminn mig om {text}"), "om ");
  EXPECT_EQ(ReminderIntent::restoringLinkWord("mötet", "påminn mig {text}"), "mötet");
  EXPECT_FALSE(ReminderIntent::looksLikeRequest("om ", "sv", kNow, stockholm(), false, false));

  EXPECT_TRUE(ReminderIntent::isNameList("Kim och Alex & Bo"));
  EXPECT_FALSE(ReminderIntent::isNameList("Kim kanske"));
  // Empty text passes as a name list, so a caller that needs a name has to check for one itself.
  EXPECT_TRUE(ReminderIntent::isNameList(""));
}

}  // namespace
}  // namespace dorvu
