/*
 * Matches spoken texts against a list of voice actions and checks which phrase hit, how often it
 * was said and which text fell into its slot. Each match is a plain call on a text and a list, so
 * no state carries over from one case to the next. The last test takes the smaller pieces alone:
 * triggers, splitting into words, the phrase as displayed and the removal of quotes.
 */
#include <gtest/gtest.h>

#include "voiceactions/voice_action_matcher.h"

namespace dorvu {
namespace {

using Kind = VoiceActionTarget::Kind;

// The default target matters: an action without targets can't run and is passed over by the
// matcher, so a test that wants such an action passes {}.
VoiceAction action(std::string phrase, std::vector<std::string> aliases = {},
                   std::vector<VoiceActionTarget> targets = {VoiceActionTarget::of(Kind::WebSearch)}) {
  VoiceAction a;
  a.id = Uuid::random();
  a.phrase = std::move(phrase);
  a.aliases = std::move(aliases);
  a.setTargets(targets);
  return a;
}

TEST(VoiceActionMatcher, PhrasesAndSlots) {
  const std::vector<VoiceAction> actions = {
      action("öppna kalendern", {}, {VoiceActionTarget::application("org.gnome.Calendar", "Calendar")}),
      action("föregående låt", {"förra låten"}, {VoiceActionTarget::ofSpotify({SpotifyCommand::Verb::Previous})}),
      action("sök efter {text}"),
      action("påminn mig {text}", {}, {VoiceActionTarget::of(Kind::Reminder)}),
      action("ta et notat {text}", {}, {VoiceActionTarget::of(Kind::DorvuNote)}),
      action("ta et notat", {}, {VoiceActionTarget::of(Kind::DorvuNote)}),
      action("e-post-läge", {}, {VoiceActionTarget::of(Kind::DorvuNote)}),
  };
  // The defaults stand for a plain hit: said once, with no slot text and no punctuation after the
  // phrase.
  struct Case {
    const char* text;
    const char* phrase;  // null: no hit
    int repetitions = 1;
    std::optional<std::string> slot = std::nullopt;
    std::optional<std::string> punctuation = std::nullopt;
  };
  // The whole text has to be used up: "öppna kalendern nu" leaves "nu" over and misses, and
  // "föregående låt föregående" ends in half a repetition. Saying phrase and text twice counts 2
  // only because "katter" is the same both times. In "sök efter sök efter katter" the doubled
  // phrase collapses into one with the slot "katter", but with nothing behind it the second "sök
  // efter" is itself the text. A dash alone doesn't fill a slot.
  const Case cases[] = {
      {"Öppna kalendern.", "öppna kalendern"},
      {"...", nullptr},
      {"öppna kalendern nu", nullptr},
      {"Föregående låt, föregående låt", "föregående låt", 2},
      {"föregående låt föregående", nullptr},
      {"Förra låten!", "förra låten"},
      {"Sök efter katter", "sök efter {text}", 1, "katter"},
      {"sök efter", nullptr},
      {"Påminn mig, ring mamma i morgon.", "påminn mig {text}", 1, "ring mamma i morgon", ","},
      {"Sök efter katter sök efter katter", "sök efter {text}", 2, "katter"},
      {"sök efter sök efter katter", "sök efter {text}", 1, "katter"},
      {"sök efter sök efter", "sök efter {text}", 1, "sök efter"},
      {"sök efter «katter och hundar»", "sök efter {text}", 1, "katter och hundar", "«"},
      {"sök efter \u201C katter \u201D", "sök efter {text}", 1, "katter", "\u201C"},
      {"sök efter \"a \"b\" c\"", "sök efter {text}", 1, "\"a \"b\" c\"", "\""},
      {"sök efter -", nullptr},
      {"sök efter \u2014", nullptr},
      {"ta et notat", "ta et notat"},
      {"ta et notat kjøp melk", "ta et notat {text}", 1, "kjøp melk"},
      {"e-post-läge", "e-post-läge"},
      {"e post läge", nullptr},
      // Canonically equivalent spellings are one word: "ö" composed and decomposed.
      {"O\xCC\x88ppna kalendern", "öppna kalendern"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto hit = VoiceActionMatcher::match(c.text, actions);
    ASSERT_EQ(hit.has_value(), c.phrase != nullptr);
    if (!hit) continue;
    // The stored spelling that hit, which may be an alias: "Förra låten!" gives "förra låten" and
    // not the action's main phrase.
    EXPECT_EQ(hit->matchedPhrase, c.phrase);
    EXPECT_EQ(hit->repetitions, c.repetitions);
    // Quotes around the whole text come off, as does the full stop after "i morgon". With the same
    // mark inside as well, as in "a "b" c", the outer pair stays.
    EXPECT_EQ(hit->slotText, c.slot);
    // The mark right after the phrase is reported even when it has been taken off the slot text,
    // such as the opening quote.
    EXPECT_EQ(hit->punctuationAfterPhrase, c.punctuation);
  }
}

TEST(VoiceActionMatcher, OnlyRunnableActionsAndTheirOrder) {
  // Three actions that can't run, each for its own reason: switched off, no targets, and no words
  // in phrase or alias. They stand ahead of first, so wrongly accepting off or empty would change
  // the id found.
  auto off = action("spela musik");
  off.enabled = false;
  auto empty = action("spela musik", {}, {});
  auto blank = action("  \t", {" "});
  auto first = action("spela musik");
  auto second = action("spela musik");
  auto brokenPhrase = action("{text} sök", {"hitta {text}"});
  const std::vector<VoiceAction> actions = {off, empty, blank, first, second, brokenPhrase};

  auto hit = VoiceActionMatcher::match("spela musik", actions);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->action.id, first.id) << "the first runnable action with the phrase wins";
  hit = VoiceActionMatcher::match("hitta nycklarna", actions);
  ASSERT_TRUE(hit) << "an alias still matches when the phrase forms no trigger";
  EXPECT_EQ(hit->matchedPhrase, "hitta {text}");
  EXPECT_FALSE(VoiceActionMatcher::match("text sök", actions));

  // Longer phrases are tried first, so "sök efter" is not taken as "sök" with the text "efter".
  const std::vector<VoiceAction> nested = {action("sök {text}"), action("sök efter {text}")};
  // The shorter phrase comes first in the list, so going by list order alone would give the slot
  // "efter katter".
  hit = VoiceActionMatcher::match("sök efter katter", nested);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->matchedPhrase, "sök efter {text}");
  EXPECT_EQ(hit->slotText, "katter");
}

TEST(VoiceActionMatcher, TriggersWordsAndDisplay) {
  using T = VoiceActionMatcher::Trigger;
  // A trigger is the words in lower case plus whether a slot follows. The slot needs words before
  // it and nothing after it; otherwise there is no trigger.
  EXPECT_EQ(T::of("  Sök efter {TEXT} "), (T{{"sök", "efter"}, true}));
  EXPECT_EQ(T::of("vad spelas"), (T{{"vad", "spelas"}, false}));
  EXPECT_FALSE(T::of("{text}"));
  EXPECT_FALSE(T::of("sök {text} nu"));
  EXPECT_FALSE(T::of("?!"));
  EXPECT_EQ(T::of("skriv ..."), (T{{"skriv"}, false})) << "only {text} marks a slot once stored";

  // An apostrophe parts words, while a hyphen or underscore joins them, which is why "e post läge"
  // misses "e-post-läge" above. A hyphen standing alone is a word.
  EXPECT_EQ(VoiceActionPhrase::lowercasedWords("What's up, e-mail_2 - x"),
            (std::vector<std::string>{"what", "s", "up", "e-mail_2", "-", "x"}));
  EXPECT_TRUE(VoiceActionPhrase::wordRanges("").empty());
  // The ranges are half open: {0, 2} covers "ab", and the space at 2 belongs to neither word.
  EXPECT_EQ(VoiceActionPhrase::wordRanges("ab cd"), (std::vector<VoiceActionPhrase::Range>{{0, 2}, {3, 5}}));

  EXPECT_EQ(action("sök efter {text}").displayPhrase(), "sök efter \u2026");
  EXPECT_EQ(action("öppna kalendern").displayPhrase(), "öppna kalendern");
  EXPECT_EQ(action("{text} sök").displayPhrase(), "{text} sök");
  EXPECT_EQ(action("a", {" ", "b", "\t"}).allPhrases(), (std::vector<std::string>{"a", "b"}));

  // One character can't be both the opening and the closing quote, so it stays. Guillemets come
  // off only when they point outwards.
  EXPECT_EQ(VoiceActionMatcher::unquote("'"), "'");
  EXPECT_EQ(VoiceActionMatcher::unquote("'ok'"), "ok");
  EXPECT_EQ(VoiceActionMatcher::unquote("\u201Dok\u201D"), "ok");
  EXPECT_EQ(VoiceActionMatcher::unquote("«ok»"), "ok");
  EXPECT_EQ(VoiceActionMatcher::unquote("»ok«"), "»ok«");
}

}  // namespace
}  // namespace dorvu
