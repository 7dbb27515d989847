/*
 * Exercises the life of a meeting voice: paragraphs are split where the speaker changes,
 * voiceprints are matched against remembered profiles, and names are carried over, typed, folded
 * together and stored. The Voices functions are checked through the values they return, except
 * removeUnused, which edits the transcript in place. applyVoiceName joins the two halves, naming a
 * voice in a transcript and, when asked, writing it to a VoiceProfiles store. Store tests use a
 * temporary directory and reopen the same file to tell what reached the disk from what was merely
 * in memory.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "meeting/meeting_voices.h"
#include "platform/atomic_file.h"
#include "meeting/voice_profiles.h"
#include "support/temp_dir.h"

using namespace dorvu;
using namespace dorvu::meeting;
using dorvu::test::TempDir;

namespace {

// The default of 20 seconds is long enough for a voice to be named by a match and remembered as a
// profile, so tests about speech length pass their own smaller value.
Transcript::Voice voice(std::string id, std::vector<float> e, double seconds = 20) {
  Transcript::Voice v;
  v.id = std::move(id);
  v.embedding = std::move(e);
  v.seconds = seconds;
  return v;
}

Transcript::Paragraph others(std::vector<TimedWord> words) {
  return Transcript::Paragraph::fromWords(std::move(words), Transcript::Speaker::Others);
}

TEST(MeetingVoicesTest, OthersParagraphsSplitWhereTheVoiceChanges) {
  // Neither segment covers 3.0 to 3.2, and B ends at 6. A word outside both segments has to be
  // placed by its distance to them, or stay with the voice before it.
  std::vector<VoiceSegment> segments = {{"A", 0, 3}, {"B", 3.2, 6}};
  auto mine = Transcript::Paragraph::fromWords({{"me", 1, 2, {}}}, Transcript::Speaker::You);
  auto p = others({{"one", 0.5, 1, {}},
                   {"two", 2, 2.9, {}},
                   {"three", 3.3, 4, {}},
                   {"far", 7.5, 8, {}},       // 1.5 s from B: nearest too far, keeps B
                   {"near", 6.5, 6.9, {}}});  // 0.5 s after B
  auto split = Voices::split({mine, p}, segments);
  // An ASSERT rather than an EXPECT, because the indexing below would read past the end if the
  // split gave fewer parts.
  ASSERT_EQ(split.size(), 3u);
  EXPECT_EQ(split[0].voice, std::nullopt);  // "you" paragraphs get no voice
  EXPECT_EQ(split[1].voice, "A");
  EXPECT_EQ(split[1].text, "one two");
  EXPECT_EQ(split[1].id, p.id);
  EXPECT_EQ(split[2].voice, "B");
  EXPECT_EQ(split[2].text, "three far near");
}

TEST(MeetingVoicesTest, MatchingNamesOnlyClearVoices) {
  // Anna and Bo lie on perpendicular axes, so a voiceprint's closeness to one says nothing about
  // the other. The third axis belongs to neither, which is how a case moves away from both.
  VoiceProfile anna{"11111111-1111-1111-1111-111111111111", "Anna", {}, {{1, 0, 0}}, {}};
  VoiceProfile bo{"22222222-2222-2222-2222-222222222222", "Bo", {}, {{0, 1, 0}}, {}};
  struct Case {
    const char* name;
    Transcript::Voice v;
    std::optional<std::string> named;
    bool suggested;
  };
  const std::vector<Case> cases = {
      {"clear match", voice("v", {1, 0.05f, 0}), "Anna", false},
      {"too little speech to be named", voice("v", {1, 0.05f, 0}, 6), std::nullopt, true},
      {"too little speech to be compared", voice("v", {1, 0.05f, 0}, 3), std::nullopt, false},
      {"likely only", voice("v", {0.75f, 0, 0.66f}), std::nullopt, true},
      {"between two remembered voices", voice("v", {1, 0.9f, 0}), std::nullopt, true},
      {"nobody", voice("v", {0, 0, 1}), std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = Voices::match({c.v}, {anna, bo});
    EXPECT_EQ(out[0].name, c.named);
    // Name and profile are set together or not at all. A suggestion leaves both empty.
    EXPECT_EQ(out[0].profile.has_value(), c.named.has_value());
    EXPECT_EQ(out[0].suggestion.has_value(), c.suggested);
  }
  // One remembered voice names one voice only.
  auto two = Voices::match({voice("a", {1, 0, 0}), voice("b", {1, 0.01f, 0})}, {anna, bo});
  EXPECT_EQ(two[0].name, "Anna");
  EXPECT_EQ(two[1].name, std::nullopt);
}

TEST(MeetingVoicesTest, NamesCarryOverAndUnusedVoicesKeepNumbers) {
  auto named = voice("old", {1, 0, 0});
  named.name = "Speaker Anna";
  // n1 is perpendicular to the old voice and gets nothing. n2 has a cosine of about 0.995 and
  // takes the name, although n3 after it matches exactly: the list order decides here, not the
  // best fit.
  auto carried =
      Voices::carryNames({named}, {voice("n1", {0, 1, 0}), voice("n2", {0.99f, 0.1f, 0}), voice("n3", {1, 0, 0})});
  EXPECT_EQ(carried[0].name, std::nullopt);
  EXPECT_EQ(carried[1].name, "Speaker Anna");
  EXPECT_EQ(carried[2].name, std::nullopt);  // the earlier voice is taken once

  Transcript t;
  // B has no paragraph below, which makes it the unused voice.
  t.voices = {voice("A", {}), voice("B", {}), voice("C", {})};
  auto pa = others({{"x", 0, 1, {}}});
  pa.voice = "A";
  auto pc = others({{"y", 2, 3, {}}});
  pc.voice = "C";
  t.paragraphs = {pa, pc};
  Voices::removeUnused(t);
  ASSERT_EQ(t.voices.size(), 2u);
  EXPECT_EQ(t.voices[0].number, 1);
  EXPECT_EQ(t.voices[1].id, "C");
  // C was third in the list and stays number 3 after B is gone, so the label a reader has seen
  // does not shift to 2.
  EXPECT_EQ(t.voices[1].number, 3);
  // A second pass must change nothing. Renumbering by position would turn C's 3 into 2 here.
  Transcript same = t;
  Voices::removeUnused(same);
  EXPECT_EQ(same, t);
}

}  // namespace

namespace {

// Gives every voice one paragraph, so none counts as unused and paragraph i belongs to voice i.
// The fold test relies on that order when it looks at the first paragraph.
Transcript named(std::vector<Transcript::Voice> voices) {
  Transcript t;
  t.voices = std::move(voices);
  for (const auto& v : t.voices) {
    auto p = others({{"w", 0, 1, {}}});
    p.voice = v.id;
    t.paragraphs.push_back(p);
  }
  return t;
}

// The parse result is dereferenced unchecked, so the literal has to remain a well-formed UUID.
const Uuid kAnnaProfile = *Uuid::parse("11111111-1111-1111-1111-111111111111");

TEST(MeetingVoicesTest, VoicesNotHeardForAYearAreForgottenAndSavedAtTheStart) {
  TempDir dir;
  crypto::SymmetricKey key{};
  const Date start = Date::fromUnix(1'700'000'000);
  constexpr int64_t kDay = 86400;
  std::vector<std::string> ids;
  {
    VoiceProfiles profiles(
        dir / "voices.json", [&] { return std::optional(key); }, start);
    for (const char* name : {"Anna", "Bo", "Cem"})
      ids.push_back(profiles.rememberVoice({1, 0}, std::nullopt, name, start));
    ASSERT_TRUE(profiles.markHeard(ids[1], Date::fromUnix(1'700'000'000 + kDay)));  // 364 days before the later start
    ASSERT_TRUE(profiles.markHeard(ids[2], Date::fromUnix(1'700'000'000 - kDay)));  // 366 days before
    ASSERT_TRUE(profiles.save());
  }
  // Exactly 365 days after the first start. Anna, last heard at that start, sits right on the
  // limit, with Bo a day inside it and Cem a day beyond.
  const Date later = Date::fromUnix(1'700'000'000 + 365 * kDay);
  VoiceProfiles next(
      dir / "voices.json", [&] { return std::optional(key); }, later);
  std::vector<std::string> kept;
  for (const auto& p : next.profiles()) kept.push_back(p.name);
  EXPECT_EQ(kept, std::vector<std::string>{"Bo"}) << "heard exactly a year ago is forgotten too";
  // Read again as of the first start: what was forgotten is gone from the file as well.
  VoiceProfiles reread(
      dir / "voices.json", [&] { return std::optional(key); }, start);
  kept.clear();
  for (const auto& p : reread.profiles()) kept.push_back(p.name);
  EXPECT_EQ(kept, std::vector<std::string>{"Bo"});
}

}  // namespace

TEST(MeetingVoicesTest, RenamingSetsOrClearsTheNameAndForgetsAnotherPersonsProfile) {
  struct Case {
    const char* name;
    std::optional<std::string> before;
    std::string typed;
    std::optional<std::string> after;
    bool keepsProfile;
  };
  const std::vector<Case> cases = {
      {"a first name", std::nullopt, "  Anna \n", "Anna", false},
      {"only the case changes", "anna", "Anna", "Anna", true},
      {"somebody else", "Anna", "Bo", "Bo", false},
      {"emptied", "Anna", "  ", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = voice("S1", {1, 0}, 20);
    v.name = c.before;
    v.profile = kAnnaProfile;
    v.suggestion = kAnnaProfile;
    // S2 has no name, so the typed name cannot be in use already and the rename never turns into a
    // fold.
    auto t = Voices::rename("S1", c.typed, named({v, voice("S2", {0, 1})}));
    ASSERT_EQ(t.voices.size(), 2u);
    EXPECT_EQ(t.voices[0].name, c.after);
    EXPECT_EQ(t.voices[0].profile.has_value(), c.keepsProfile);
    EXPECT_FALSE(t.voices[0].suggestion) << "a suggestion goes whatever the name";
  }
  auto t = named({voice("S1", {1, 0})});
  EXPECT_EQ(Voices::rename("S9", "Anna", t), t) << "an unknown voice changes nothing";
}

TEST(MeetingVoicesTest, ANameInUseFoldsTheTwoVoicesIntoOne) {
  auto anna = voice("S2", {0, 1, 1}, 30);
  anna.name = "Anna";
  anna.profile = kAnnaProfile;
  // The typed name matches S2's in another case, so S1 is folded into S2. S2 is the one that
  // survives, with its id, profile and spelling.
  auto t = Voices::rename("S1", "ANNA", named({voice("S1", {1, 0}, 10), anna, voice("S3", {0, 0}, 5)}));
  ASSERT_EQ(t.voices.size(), 2u);
  EXPECT_EQ(t.voices[0].id, "S2");
  EXPECT_EQ(t.voices[0].name, "Anna") << "the target's name as it was written";
  EXPECT_EQ(t.voices[0].profile, kAnnaProfile);
  EXPECT_DOUBLE_EQ(t.voices[0].seconds, 40);
  ASSERT_EQ(t.voices[0].embedding.size(), 2u) << "the shorter voiceprint's length";
  // The mean is weighted by seconds over the two shared dimensions: (10 * 1 + 30 * 0) / 40 = 0.25,
  // and (10 * 0 + 30 * 1) / 40 = 0.75.
  EXPECT_FLOAT_EQ(t.voices[0].embedding[0], 0.25f);
  EXPECT_FLOAT_EQ(t.voices[0].embedding[1], 0.75f);
  // The voices stood first, second and third. With S1 gone the others keep 2 and 3 instead of
  // moving up to 1 and 2.
  EXPECT_EQ(t.voices[0].number, 2) << "numbers are frozen before the fold";
  EXPECT_EQ(t.voices[1].number, 3);
  // A paragraph still pointing at S1 would refer to a voice that is no longer in the list.
  for (const auto& p : t.paragraphs) EXPECT_NE(p.voice, "S1");
  EXPECT_EQ(t.paragraphs[0].voice, "S2");

  // The source has no voiceprint and the target has zero seconds, so there is no shared dimension
  // to average and the target's own print has to come through untouched.
  auto unnamedTarget = Voices::fold("S1", "S2",
                                    named({[] {
                                             auto v = voice("S1", {}, 3);
                                             v.name = "Bo";
                                             return v;
                                           }(),
                                           voice("S2", {0.5f}, 0)}));
  ASSERT_EQ(unnamedTarget.voices.size(), 1u);
  EXPECT_EQ(unnamedTarget.voices[0].name, "Bo") << "an unnamed target takes the source's name";
  EXPECT_EQ(unnamedTarget.voices[0].embedding, std::vector<float>{0.5f}) << "the target's print when none averages";
}

TEST(MeetingVoicesTest, TheNamersAnswerRemembersOnlyALongEnoughVoiceUnderItsName) {
  TempDir dir;
  crypto::SymmetricKey key{};
  VoiceProfiles profiles(dir / "voices.json", [&] { return std::optional(key); });
  auto t = named({voice("S1", {1, 0}, 20), voice("S2", {0, 1}, 3.9)});

  auto kept = applyVoiceName(t, "S1", " Anna ", true, &profiles);
  ASSERT_EQ(profiles.profiles().size(), 1u);
  EXPECT_EQ(profiles.profiles()[0].name, "Anna");
  ASSERT_TRUE(kept.voices[0].profile);
  EXPECT_EQ(kept.voices[0].profile->str(), profiles.profiles()[0].id) << "the voice now names its profile";
  EXPECT_TRUE(std::filesystem::exists(dir / "voices.json")) << "saved at once";

  // This voiceprint has a cosine of about 0.71 to the stored one and the transcript is a new one,
  // so the name is what links them. The print is added beside the first, giving two for one
  // person.
  auto again = applyVoiceName(named({voice("S7", {0.5f, 0.5f}, 20)}), "S7", "ANNA", true, &profiles);
  ASSERT_EQ(profiles.profiles().size(), 1u) << "a name in any case finds the same person";
  EXPECT_EQ(profiles.profiles()[0].name, "Anna") << "found by name only, its name stays as written";
  EXPECT_EQ(profiles.profiles()[0].embeddings.size(), 2u);

  auto shortVoice = applyVoiceName(t, "S2", "Bo", true, &profiles);
  EXPECT_EQ(shortVoice.voices[1].name, "Bo");
  EXPECT_EQ(profiles.profiles().size(), 1u) << "3.9 s are too little to remember";
  // With the flag false the transcript still gets its name, but the store is left alone although
  // 20 seconds would be enough to remember.
  auto notAsked = applyVoiceName(t, "S1", "Cem", false, &profiles);
  EXPECT_EQ(notAsked.voices[0].name, "Cem");
  EXPECT_EQ(profiles.profiles().size(), 1u);
}

// The voices the keyring held back are read once its key comes, in this run: until then none is
// remembered over them, and the file is not written over.
TEST(MeetingVoicesTest, VoicesThatWaitedForTheKeyAreReadWhenItComes) {
  TempDir dir;
  crypto::SymmetricKey key{};
  {
    VoiceProfiles profiles(dir / "voices.json", [&] { return std::optional(key); });
    applyVoiceName(named({voice("S1", {1, 0}, 20)}), "S1", "Anna", true, &profiles);
    ASSERT_EQ(profiles.profiles().size(), 1u);
  }
  const auto before = readWholeFile(dir / "voices.json").value();
  bool keyCame = false;
  // The callback reads keyCame by reference each time it is asked, so setting the flag later lets
  // the same store obtain its key without being reopened.
  VoiceProfiles profiles(dir / "voices.json", [&]() -> std::optional<crypto::SymmetricKey> {
    if (!keyCame) return std::nullopt;
    return key;
  });
  EXPECT_TRUE(profiles.waitsForKey());
  EXPECT_FALSE(profiles.readable());
  EXPECT_FALSE(profiles.keyArrived()) << "still no key";
  applyVoiceName(named({voice("S2", {0, 1}, 20)}), "S2", "Bo", true, &profiles);
  EXPECT_EQ(readWholeFile(dir / "voices.json").value(), before) << "a save without the key went over the file";
  keyCame = true;
  EXPECT_TRUE(profiles.keyArrived());
  EXPECT_TRUE(profiles.readable());
  // One profile, not two: Bo, named while the key was missing, was not held back in memory to be
  // added now.
  ASSERT_EQ(profiles.profiles().size(), 1u);
  EXPECT_EQ(profiles.profiles()[0].name, "Anna");
  // The same call as before the key came now succeeds. Bo joins Anna instead of replacing her, so
  // a fresh store reads two profiles from the file.
  applyVoiceName(named({voice("S2", {0, 1}, 20)}), "S2", "Bo", true, &profiles);
  VoiceProfiles reopened(dir / "voices.json", [&] { return std::optional(key); });
  EXPECT_EQ(reopened.profiles().size(), 2u);
}
