/*
 * Exercises speaker records and the manager that keeps them. Records are built and changed
 * directly to pin down normalisation, the capped embedding history, merging and JSON coding. The
 * manager tests then feed embeddings and durations through assignment, which either matches a
 * stored speaker by cosine distance or founds a numbered one. Later calls in a test depend on the
 * speakers, permanent marks and id counter left by earlier ones, so the order of statements
 * matters.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "speech/asr/log_capture.h"
#include "speech/diarizer/speaker.h"
#include "speech/diarizer/speaker_manager.h"

namespace sonvexa::diarizer {
namespace {

// Gives a unit vector along axis i. Two different axes are at cosine distance 1 and the same axis
// at 0, which makes match results easy to predict. Pass another n to get an embedding whose length
// the manager refuses.
std::vector<float> basis(std::size_t i, std::size_t n = 256) {
  std::vector<float> v(n, 0.0f);
  v[i] = 1;
  return v;
}

// Leans from axis i towards axis j by w without normalising: mix(0, 1, 0.1f) starts 0.9, 0.1 and
// has a length of about 0.906. The axes must differ, or the second write replaces the first.
std::vector<float> mix(std::size_t i, std::size_t j, float w) {
  std::vector<float> v(256, 0.0f);
  v[i] = 1 - w;
  v[j] = w;
  return v;
}

float norm(const std::vector<float>& v) {
  float s = 0;
  for (float x : v) s += x * x;
  return std::sqrt(s);
}

TEST(SpeakerRecordTest, ConstructionHistoryAndUpdates) {
  // With no id given one is generated, and the name falls back to it. The embedding 3, 4 has
  // length 5 and is stored as 0.6, 0.8.
  Speaker anonymous(std::nullopt, std::nullopt, {3, 4});
  EXPECT_EQ(anonymous.id.size(), 36u);
  EXPECT_EQ(anonymous.name, anonymous.id);
  EXPECT_NEAR(norm(anonymous.currentEmbedding), 1, 1e-6);
  EXPECT_EQ(anonymous.createdAt, anonymous.updatedAt);
  // A zero vector has no direction to normalise, so it is kept as it is instead of being divided
  // by zero.
  EXPECT_EQ(Speaker("3", "Alice", {0, 0}).currentEmbedding, (std::vector<float>{0, 0}));

  Speaker s("1", std::nullopt, basis(0));
  // The history holds 50 entries, so the 51st addition pushes out the oldest, seg0, and leaves
  // seg1 at the front.
  for (int i = 0; i < 51; ++i) s.addRawEmbedding(RawEmbedding("seg" + std::to_string(i), basis(i % 3), Clock::now()));
  EXPECT_EQ(s.rawEmbeddings.size(), 50u);
  EXPECT_EQ(s.rawEmbeddings.front().segmentId, "seg1");
  const auto before = s.currentEmbedding;
  // A zero embedding is turned down before the history is touched. Had it been added, seg1 would
  // have dropped out and the mean would have shifted.
  s.addRawEmbedding(RawEmbedding("zero", std::vector<float>(256, 0.0f), Clock::now()));
  EXPECT_EQ(s.rawEmbeddings.size(), 50u);
  EXPECT_EQ(s.currentEmbedding, before);

  // A history of mixed lengths averages only the entries as long as the first.
  Speaker mixed("2", std::nullopt, basis(0));
  mixed.addRawEmbedding(RawEmbedding("a", basis(0), Clock::now()));
  mixed.addRawEmbedding(RawEmbedding("b", basis(1), Clock::now()));
  mixed.addRawEmbedding(RawEmbedding("c", basis(2, 128), Clock::now()));
  // The mean of axes 0 and 1 is 0.5, 0.5, which normalises to about 0.707 in each place. The
  // 128-value entry takes no part.
  EXPECT_NEAR(mixed.currentEmbedding[0], std::sqrt(0.5f), 1e-6);
  EXPECT_NEAR(mixed.currentEmbedding[1], std::sqrt(0.5f), 1e-6);

  Speaker fresh("4", std::nullopt, basis(5));
  // The update adds a history entry, recomputes the main embedding from the history, adds 1.5 to
  // the duration and raises the count from 1 to 2.
  fresh.updateMainEmbedding(1.5f, basis(7), "x", 0.9f);
  EXPECT_EQ(fresh.currentEmbedding, basis(7));  // the mean of a one-entry history is the entry
  EXPECT_FLOAT_EQ(fresh.duration, 1.5f);
  EXPECT_EQ(fresh.updateCount, 2);
  // An unusable embedding cancels the whole update, so neither its 2 seconds nor the count is
  // added.
  fresh.updateMainEmbedding(2.0f, std::vector<float>(256, 0.0f), "y");
  EXPECT_FLOAT_EQ(fresh.duration, 1.5f);
  EXPECT_EQ(fresh.updateCount, 2);
  EXPECT_TRUE(fresh.removeRawEmbedding("x"));
  EXPECT_FALSE(fresh.removeRawEmbedding("x"));
}

TEST(SpeakerRecordTest, MergingAndSendableIds) {
  Speaker a("1", "A", basis(0)), b("2", "B", basis(1));
  const auto t0 = Clock::now();
  for (int i = 0; i < 30; ++i) {
    // Writing to the history directly leaves the main embedding alone and lets the test pick the
    // timestamps. Every entry of b is newer than every entry of a.
    a.rawEmbeddings.emplace_back("a" + std::to_string(i), basis(0), t0 + std::chrono::seconds(i));
    b.rawEmbeddings.emplace_back("b" + std::to_string(i), basis(1), t0 + std::chrono::seconds(100 + i));
  }
  Speaker merged = a;
  merged.mergeWith(b);
  // The 60 joined entries exceed the cap of 50, so they are ordered by time and the oldest are
  // cut.
  EXPECT_EQ(merged.rawEmbeddings.size(), 50u);
  EXPECT_EQ(merged.rawEmbeddings.front().segmentId, "b29");  // newest first
  EXPECT_EQ(merged.name, "A");
  // Both lists shrink from 30 to 20, so the fill value passed to resize is not used.
  a.rawEmbeddings.resize(20, a.rawEmbeddings.front());
  b.rawEmbeddings.resize(20, b.rawEmbeddings.front());
  Speaker small = a;
  small.mergeWith(b, std::string("Bob"));
  EXPECT_EQ(small.rawEmbeddings.size(), 40u);
  // At 40 entries nothing has to be cut, so the lists are simply joined and a0 stays in front
  // although it is the oldest.
  EXPECT_EQ(small.rawEmbeddings.front().segmentId, "a0");
  EXPECT_EQ(small.name, "Bob");
  EXPECT_EQ(small.updateCount, 2);
  // The text is read as a decimal number, with leading zeros and a sign accepted.
  for (const auto& [text, id] :
       std::vector<std::pair<std::string, std::int64_t>>{{"12", 12}, {"007", 7}, {"+5", 5}, {"-3", -3}})
    EXPECT_EQ(SendableSpeaker::from(Speaker(text, std::nullopt, basis(0))).id, id);
  // Text that is not a whole number still yields an id. Only its sign is checked, so no particular
  // value is promised.
  for (const std::string text : {"abc", "12a", ""})
    EXPECT_GE(SendableSpeaker::from(Speaker(text, std::nullopt, basis(0))).id, 0);
  SendableSpeaker unnamed;
  unnamed.id = 4;
  EXPECT_EQ(unnamed.label(), "Speaker #4");
  // Records compare by id alone; here both the name and the embedding differ.
  EXPECT_TRUE(Speaker("9", "x", basis(0)) == Speaker("9", "y", basis(1)));
}

// The distance is 1 minus the cosine, so it runs from 0 for the same direction to 2 for the
// opposite one, whatever the lengths of the vectors. Empty, zero or unequally long inputs give
// infinity, which is below no finite threshold and so cannot pass as a match.
TEST(SpeakerDistanceTest, CosineDistance) {
  EXPECT_FLOAT_EQ(cosineDistance({1, 0}, {1, 0}), 0);
  EXPECT_FLOAT_EQ(cosineDistance({1, 0}, {-1, 0}), 2);
  EXPECT_FLOAT_EQ(cosineDistance({1, 0}, {0, 1}), 1);
  EXPECT_NEAR(cosineDistance({3, 4}, {6, 8}), 0, 1e-6);
  EXPECT_TRUE(std::isinf(cosineDistance({}, {1})));
  EXPECT_TRUE(std::isinf(cosineDistance(basis(0), basis(0, 128))));
  EXPECT_TRUE(std::isinf(cosineDistance({0, 0}, {1, 0})));
}

TEST(SpeakerManagerTest, AssignsKnownOrNewSpeakers) {
  // The arguments are the speaker threshold, the embedding threshold, the minimum speech duration
  // and the minimum duration for an embedding update.
  SpeakerManager m(0.5f, 0.3f, 1.0f, 2.0f);
  EXPECT_FALSE(m.assignSpeaker(basis(0, 128), 5));  // wrong size
  EXPECT_FALSE(m.assignSpeaker(basis(0), 0.5f));    // too short to found a speaker
  // A duration equal to the minimum of 1.0 is enough to found a speaker.
  auto first = m.assignSpeaker(basis(0), 1.0f);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->id, "1");
  EXPECT_EQ(first->name, "Speaker 1");
  // Close (distance ≈ 0.01): updates speaker 1, moving its embedding and adding the duration.
  auto again = m.assignSpeaker(mix(0, 1, 0.1f), 2.0f);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, "1");
  EXPECT_FLOAT_EQ(again->duration, 3.0f);
  EXPECT_EQ(again->updateCount, 2);
  // Matched but beyond the embedding threshold: only the duration grows.
  std::vector<float> far = basis(0);
  // 0.6 and 0.8 make a unit vector whose cosine with axis 0 is 0.6, hence the distance of 0.4.
  far[0] = 0.6f;
  far[2] = 0.8f;  // distance ≈ 0.4: below 0.5, above 0.3
  auto loose = m.assignSpeaker(far, 1.0f);
  ASSERT_TRUE(loose);
  EXPECT_EQ(loose->id, "1");
  EXPECT_EQ(loose->updateCount, 2);
  // Axis 1 lies well beyond 0.5 from speaker 1, even after that speaker's embedding leaned
  // slightly towards it, so a second speaker is founded.
  auto other = m.assignSpeaker(basis(1), 1.0f);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->id, "2");
  EXPECT_EQ(m.nextSpeakerId(), 3);
  // Lookup uses the same distances but creates nothing. With no speaker in range the returned id
  // is empty.
  EXPECT_EQ(m.findSpeaker(basis(1)).first, "2");
  EXPECT_FALSE(m.findSpeaker(basis(9)).first);
}

TEST(SpeakerManagerTest, KnownSpeakersPermanenceMergeAndReset) {
  SpeakerManager m;
  Speaker alice("7", "Alice", basis(0)), bob("bob", "Bob", basis(1)), shortOne("3", "x", basis(0, 10));
  m.initializeKnownSpeakers({alice, bob, shortOne}, SpeakerInitializationMode::Skip, true);
  EXPECT_EQ(m.speakerCount(), 2u);
  // The counter goes one past the highest numeric id that was loaded, 7. The id "bob" has no
  // number, and the 10-value embedding kept speaker 3 out.
  EXPECT_EQ(m.nextSpeakerId(), 8);
  m.makeSpeakerPermanent("7");
  Speaker replacement("7", "Eve", basis(2));
  m.initializeKnownSpeakers({replacement}, SpeakerInitializationMode::Overwrite, true);
  EXPECT_EQ(m.speaker("7")->name, "Alice");  // permanent: not overwritten
  // The last argument decides whether permanent speakers are protected; with false the overwrite
  // goes through.
  m.initializeKnownSpeakers({replacement}, SpeakerInitializationMode::Overwrite, false);
  EXPECT_EQ(m.speaker("7")->name, "Eve");
  // Marked again so that the merge below has a permanent source whatever the overwrite did to the
  // mark.
  m.makeSpeakerPermanent("7");
  m.mergeSpeaker("7", "bob");
  EXPECT_EQ(m.speakerCount(), 2u);  // a permanent source stays
  // The other direction is allowed: bob is folded into the permanent speaker and then removed, and
  // the given name replaces the destination's.
  m.mergeSpeaker("bob", "7", std::string("Both"));
  EXPECT_EQ(m.speakerCount(), 1u);
  EXPECT_EQ(m.speaker("7")->name, "Both");
  // By default a removal leaves a permanent speaker in place.
  m.removeSpeaker("7");
  EXPECT_EQ(m.speakerCount(), 1u);
  ASSERT_TRUE(m.assignSpeaker(basis(5), 2.0f));
  // Keeping the permanent speakers also rebuilds the counter from them, so id 7 gives 8. A full
  // reset drops everyone and starts again at 1.
  m.reset(true);
  EXPECT_EQ(m.speakerCount(), 1u);
  EXPECT_EQ(m.nextSpeakerId(), 8);
  m.reset(false);
  EXPECT_EQ(m.speakerCount(), 0u);
  EXPECT_EQ(m.nextSpeakerId(), 1);
}

TEST(SpeakerManagerTest, QueriesMergeCandidatesAndStats) {
  SpeakerManager m(0.5f, 0.3f, 1.0f, 2.0f);
  EXPECT_EQ(m.getGlobalSpeakerStats().totalSpeakers, 0);
  std::vector<float> near1 = basis(0);
  // The vector 1, 0.2 has a cosine of about 0.981 with axis 0, a distance of about 0.019 and well
  // inside the 0.1 limit used below.
  near1[1] = 0.2f;
  m.initializeKnownSpeakers(
      {Speaker("1", "a", basis(0), 2), Speaker("2", "b", near1, 3), Speaker("3", "c", basis(5), 1)},
      SpeakerInitializationMode::Skip, true);
  const auto matches = m.findMatchingSpeakers(basis(0), 0.1f);
  ASSERT_EQ(matches.size(), 2u);
  EXPECT_EQ(matches[0].first, "1");  // nearest first
  EXPECT_EQ(matches[1].first, "2");
  // Each close pair is reported once. While neither speaker is permanent, the later one is to be
  // merged into the earlier.
  auto pairs = m.findMergeablePairs();
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0].speakerToMerge, "2");
  EXPECT_EQ(pairs[0].destination, "1");
  m.makeSpeakerPermanent("2");
  pairs = m.findMergeablePairs();
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0].destination, "2");  // the permanent one receives
  // With both permanent neither may be the source, so the pair is no longer offered.
  m.makeSpeakerPermanent("1");
  EXPECT_TRUE(m.findMergeablePairs().empty());
  const auto stats = m.getGlobalSpeakerStats();
  EXPECT_EQ(stats.totalSpeakers, 3);
  EXPECT_FLOAT_EQ(stats.totalDuration, 6);
  EXPECT_FLOAT_EQ(stats.averageConfidence, 0.1f);
  // The loaded records carry durations but no history entries, so none of them counts here.
  EXPECT_EQ(stats.speakersWithHistory, 0);
}

TEST(SpeakerManagerTest, NewSpeakerNeverReplacesOneWhoseNumberIsTaken) {
  SpeakerManager m(0.5f, 0.3f, 1.0f, 2.0f);
  m.upsertSpeaker("3", std::string("Carol"), basis(3), 4.0f);
  // Loading 1 and 2 sets the counters from those two alone: the next number is 3, which Carol holds.
  m.initializeKnownSpeakers({Speaker("1", "a", basis(1)), Speaker("2", "b", basis(2))}, SpeakerInitializationMode::Skip,
                            true);
  EXPECT_EQ(m.nextSpeakerId(), 3);
  // Number 3 is passed over because it is taken, so the new speaker gets 4 and the counter moves
  // on to 5. Four speakers afterwards show that nobody was replaced.
  auto created = m.assignSpeaker(basis(9), 2.0f);
  ASSERT_TRUE(created);
  EXPECT_EQ(created->id, "4");
  EXPECT_EQ(m.speakerCount(), 4u);
  ASSERT_TRUE(m.speaker("3"));
  EXPECT_EQ(m.speaker("3")->name, "Carol");
  EXPECT_EQ(m.nextSpeakerId(), 5);
}

TEST(SpeakerManagerTest, IdListsAndWritableSettings) {
  SpeakerManager m(0.5f, 0.3f, 1.0f, 2.0f);
  // An upsert goes by id and does not look at similarity, so three speakers can share one
  // embedding.
  for (const char* id : {"2", "10", "1"}) m.upsertSpeaker(id, std::nullopt, basis(0), 1.0f);
  // Ids are sorted as text, which puts "10" before "2".
  EXPECT_EQ(m.speakerIds(), (std::vector<std::string>{"1", "10", "2"}));
  EXPECT_TRUE(m.permanentSpeakerIds().empty());
  m.makeSpeakerPermanent("2");
  m.makeSpeakerPermanent("10");
  EXPECT_EQ(m.permanentSpeakerIds(), (std::vector<std::string>{"10", "2"}));
  m.setMinSpeechDuration(3.0f);
  EXPECT_FALSE(m.assignSpeaker(basis(7), 2.0f));  // now too short to found a speaker
  m.setSpeakerThreshold(1.5f);
  // The 2 seconds are still under the minimum of 3, but that minimum applies only to founding a
  // speaker, not to matching one.
  auto matched = m.assignSpeaker(basis(7), 2.0f);  // orthogonal (distance 1) now matches
  ASSERT_TRUE(matched);
  EXPECT_EQ(m.speakerThreshold(), 1.5f);
  m.setEmbeddingThreshold(0.1f);
  m.setMinEmbeddingUpdateDuration(5.0f);
  EXPECT_EQ(m.embeddingThreshold(), 0.1f);
  EXPECT_EQ(m.minEmbeddingUpdateDuration(), 5.0f);
  EXPECT_EQ(m.minSpeechDuration(), 3.0f);
}

TEST(SpeakerManagerTest, LogLinesPrintShortestNumbers) {
  struct Case {
    float duration;
    const char* line;
  };
  // Each number is written with the fewest digits that still read back as the same float, so
  // 0.1234567 is not cut to six digits.
  const Case cases[] = {{0.5f, "Audio segment too short (0.5s) to create new speaker"},
                        {0.25f, "Audio segment too short (0.25s) to create new speaker"},
                        {0.1234567f, "Audio segment too short (0.1234567s) to create new speaker"}};
  // The minimum level is shared by the whole process, so it is saved here and put back after the
  // loop to leave other tests unaffected.
  const AppLogger::Level level = AppLogger::minimumLevel();
  AppLogger::setMinimumLevel(AppLogger::Level::Debug);
  for (const auto& c : cases) {
    SpeakerManager m(0.5f, 0.3f, 1.0f, 2.0f);
    // A fresh capture for each case keeps a line logged by an earlier one from satisfying the
    // check.
    asr::testing::LogCapture log;
    EXPECT_FALSE(m.assignSpeaker(basis(0), c.duration));
    EXPECT_TRUE(log.contains(c.line)) << c.line;
  }
  AppLogger::setMinimumLevel(level);
  SpeakerManager m(0.5f, 0.3f, 0.5f, 2.0f);
  asr::testing::LogCapture log;
  ASSERT_TRUE(m.assignSpeaker(basis(0), 1.0f));
  // With no speakers stored there is no closest one, so the distance is printed as inf. A whole
  // number keeps its decimal, as in 1.0 below.
  EXPECT_TRUE(log.contains("Created new speaker 1 (distance to closest: inf)"));
  ASSERT_TRUE(m.assignSpeaker(basis(1), 1.0f));
  EXPECT_TRUE(log.contains("Created new speaker 2 (distance to closest: 1.0)"));
}

TEST(SpeakerRecordTest, EncodesAndDecodesEveryField) {
  const auto created = Clock::now() - std::chrono::hours(2);
  Speaker s("7", "Ann", basis(0), 3.5f, created, created + std::chrono::minutes(5), true);
  s.updateMainEmbedding(1.0f, mix(0, 1, 0.3f), "SEG-1");
  // Differs from the count that the single update would leave, so a decoder that recounted would
  // be caught.
  s.updateCount = 9;
  // Stored as they stand: an unnormalised embedding comes back unnormalised.
  s.currentEmbedding = {3.0f, 4.0f};
  const nlohmann::json j = s.toJson();
  const std::vector<std::string> keys{"id",        "name",        "currentEmbedding", "duration",   "createdAt",
                                      "updatedAt", "updateCount", "rawEmbeddings",    "isPermanent"};
  std::vector<std::string> written;
  for (auto it = j.begin(); it != j.end(); ++it) written.push_back(it.key());
  // Equal sizes together with the presence of each key mean that exactly these keys are written.
  EXPECT_EQ(written.size(), keys.size());
  for (const auto& k : keys) EXPECT_TRUE(j.contains(k)) << k;
  auto back = Speaker::fromJson(j);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->id, "7");
  EXPECT_EQ(back->name, "Ann");
  EXPECT_EQ(back->currentEmbedding, (std::vector<float>{3.0f, 4.0f}));
  EXPECT_EQ(back->duration, s.duration);
  // Times must come back exactly, without rounding to whole seconds.
  EXPECT_EQ(back->createdAt, s.createdAt);
  EXPECT_EQ(back->updatedAt, s.updatedAt);
  EXPECT_EQ(back->updateCount, 9);
  EXPECT_TRUE(back->isPermanent);
  ASSERT_EQ(back->rawEmbeddings.size(), 1u);
  EXPECT_EQ(back->rawEmbeddings[0].segmentId, "SEG-1");
  EXPECT_EQ(back->rawEmbeddings[0].embedding, s.rawEmbeddings[0].embedding);
  EXPECT_EQ(back->rawEmbeddings[0].timestamp, s.rawEmbeddings[0].timestamp);

  // Every key is required: taking out any one of them makes decoding fail instead of filling in a
  // default.
  for (const auto& k : keys) {
    nlohmann::json missing = j;
    missing.erase(k);
    EXPECT_FALSE(Speaker::fromJson(missing)) << k;
  }
  nlohmann::json wrong = j;
  wrong["isPermanent"] = "yes";
  EXPECT_FALSE(Speaker::fromJson(wrong));
  nlohmann::json badEntry = j;
  // One broken history entry fails the whole speaker; it is not skipped.
  badEntry["rawEmbeddings"][0].erase("timestamp");
  EXPECT_FALSE(Speaker::fromJson(badEntry));
  for (const char* k : {"segmentId", "embedding", "timestamp"}) {
    nlohmann::json raw = s.rawEmbeddings[0].toJson();
    // Decoding the intact entry first shows that the failure below comes from the erased key.
    EXPECT_TRUE(RawEmbedding::fromJson(raw));
    raw.erase(k);
    EXPECT_FALSE(RawEmbedding::fromJson(raw)) << k;
  }
}

TEST(SpeakerRecordTest, SendableEqualityAndConversion) {
  Speaker s("12", "Bo", basis(0));
  const SendableSpeaker a = s.toSendable();
  EXPECT_EQ(a.id, 12);
  EXPECT_EQ(a.name, "Bo");
  SendableSpeaker b = a;
  b.duration = 99;
  EXPECT_TRUE(a == b);  // id and name decide
  b.name = "Other";
  EXPECT_FALSE(a == b);
}

}  // namespace
}  // namespace sonvexa::diarizer
