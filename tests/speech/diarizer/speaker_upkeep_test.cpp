/*
 * Checks how the manager maintains its stored speakers through upserts, history moves and bulk
 * removals. Each test fills a fresh manager and then reads the records back, since every step
 * works on what the previous one left. The permanent mark runs through most of it: it survives
 * updates and shields a speaker from removal unless the caller turns that protection off.
 */
#include <gtest/gtest.h>

#include "speech/diarizer/speaker_manager.h"

namespace sonvexa::diarizer {
namespace {

std::vector<float> axis(std::size_t i) {
  std::vector<float> v(256, 0.0f);
  v[i] = 1;
  return v;
}

TEST(SpeakerManagerUpkeepTest, UpsertsKeepPermanenceAndAdvanceNumbers) {
  SpeakerManager m;
  // 256 values of 2 have length 32, so each is stored as 2 / 32 = 1/16.
  m.upsertSpeaker("7", std::nullopt, std::vector<float>(256, 2.0f), 3.0f);
  ASSERT_TRUE(m.hasSpeaker("7"));
  EXPECT_EQ(m.getSpeaker("7")->name, "7");
  EXPECT_NEAR(m.getSpeaker("7")->currentEmbedding[0], 1 / 16.0f, 1e-6);  // a new speaker is normalised
  EXPECT_EQ(m.nextSpeakerId(), 8);
  EXPECT_EQ(m.highestSpeakerId(), 7);
  m.makeSpeakerPermanent("7");
  m.upsertSpeaker("7", "Ann", std::vector<float>(256, 2.0f), 5.0f, {}, 4, std::nullopt, std::nullopt, false);
  const auto s = *m.getSpeaker("7");
  EXPECT_TRUE(s.isPermanent);  // a false flag never clears it
  EXPECT_EQ(s.name, "Ann");
  EXPECT_EQ(s.currentEmbedding[0], 2.0f);  // an update stores the embedding as given
  EXPECT_EQ(s.updateCount, 4);
  m.upsertSpeaker(Speaker("guest", std::nullopt, axis(1)));
  // An id that is not a number leaves the counter where it was.
  EXPECT_EQ(m.nextSpeakerId(), 8);
  EXPECT_EQ(m.getCurrentSpeakerNames(), (std::vector<std::string>{"7", "guest"}));
  EXPECT_EQ(m.getSpeakerList().size(), 2u);
  EXPECT_EQ(m.findSpeakers([](const Speaker& sp) { return sp.isPermanent; }), std::vector<std::string>{"7"});
  m.resetPermanentFlags();
  EXPECT_FALSE(m.getSpeaker("7")->isPermanent);
}

TEST(SpeakerManagerUpkeepTest, ReassignMovesOneHistoryEntry) {
  SpeakerManager m;
  Speaker a("1", std::nullopt, axis(0)), b("2", std::nullopt, axis(1));
  a.rawEmbeddings.emplace_back("seg", axis(2), Clock::now());
  m.upsertSpeaker(a);
  m.upsertSpeaker(b);
  EXPECT_FALSE(m.reassignSegment("other", "1", "2"));
  // A missing destination is refused before anything moves, so the entry is still there for the
  // next call.
  EXPECT_FALSE(m.reassignSegment("seg", "1", "9"));
  ASSERT_TRUE(m.reassignSegment("seg", "1", "2"));
  EXPECT_TRUE(m.getSpeaker("1")->rawEmbeddings.empty());
  ASSERT_EQ(m.getSpeaker("2")->rawEmbeddings.size(), 1u);
  // Only the history entry moves; neither main embedding is recomputed.
  EXPECT_EQ(m.getSpeaker("1")->currentEmbedding, axis(0));
  EXPECT_EQ(m.getSpeaker("2")->currentEmbedding, axis(1));
}

TEST(SpeakerManagerUpkeepTest, RemovalsSparePermanentSpeakers) {
  SpeakerManager m;
  const auto old = Clock::now() - std::chrono::hours(2);
  // Both timestamps lie 7200 seconds back, past the 3600-second limit, while speaker 4 gets
  // current ones.
  for (const char* id : {"1", "2", "3"}) m.upsertSpeaker(id, std::nullopt, axis(0), 1, {}, 1, old, old);
  m.upsertSpeaker("4", std::nullopt, axis(0), 1);
  m.makeSpeakerPermanent("1");
  m.removeSpeakersInactive(3600.0);
  EXPECT_EQ(m.getCurrentSpeakerNames(), (std::vector<std::string>{"1", "4"}));
  m.removeSpeakersInactive(3600.0, false);
  EXPECT_EQ(m.getCurrentSpeakerNames(), std::vector<std::string>{"4"});
  m.upsertSpeaker("5", std::nullopt, axis(0), 9);
  m.makeSpeakerPermanent("5");
  // The predicate fits both remaining speakers, but 5 is permanent and stays.
  m.removeSpeakers([](const Speaker& s) { return s.duration > 0; });
  EXPECT_EQ(m.getCurrentSpeakerNames(), std::vector<std::string>{"5"});
  m.removeSpeakers([](const Speaker&) { return true; }, false);
  EXPECT_EQ(m.speakerCount(), 0u);
}

}  // namespace
}  // namespace sonvexa::diarizer
