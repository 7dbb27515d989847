/*
 * Checks how microphone use turns into an offer to record a call, and into the signs that a
 * meeting is over. Times are plain numbers of seconds passed to observe, so long gaps are tested
 * without waiting. CallDetector and MeetingEndWatcher remember what earlier observe calls told
 * them, so steps must run in time order and each expectation depends on the steps before it.
 */
#include <gtest/gtest.h>

#include "meeting/call_detector.h"
#include "platform/pulse/fake_pulse_client.h"

using namespace dorvu;
using namespace dorvu::meeting;

namespace {

using Offer = CallDetector::Offer;
using Reason = MeetingEndWatcher::Reason;

TEST(CallDetectorTest, MicrophoneAppsFromTheServersRecordingStreams) {
  pulse::FakePulseClient client;
  client.setSoundUsers({
      {100, "ZOOM VoiceEngine", "zoom.real", false, true},
      {101, "Firefox", "firefox-esr", false, true},
      {102, "Recorder", "arecord", false, true},
      {103, "Music", "mpv", true, false},             // only plays
      {104, "Slack", "slack", false, false},          // its input is corked
      {0, "Loopback", "", false, true, false, true},  // a module's own stream
      {42, "Dorvu", "dorvu", false, true},            // this process
  });
  // The id comes from the binary, not from the stream's name: zoom.real becomes zoom and
  // firefox-esr becomes firefox. An arecord stream keeps its binary as id and its stream name as
  // title. The 42 names the process whose own recording is left out.
  EXPECT_EQ(microphoneApps(client, 42),
            (MicrophoneApps{{"zoom", "Zoom"}, {"firefox", "Firefox"}, {"arecord", "Recorder"}}));
}

TEST(CallDetectorTest, OffersACallOnceAfterItsThreshold) {
  struct Step {
    double now;
    MicrophoneApps apps;
    bool busy;
    std::optional<Offer> expected;
    // False keeps the app out of asked, so a later step may get the same offer again.
    bool shown = true;  // the caller shows an offer and marks it asked
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const MicrophoneApps zoom = {{"zoom", "Zoom"}};
  const MicrophoneApps chrome = {{"google-chrome", "Google Chrome"}};
  // In the gap case zoom is last seen at 17.9, so at 32.9 it has been away for exactly 15 s and
  // its mark is dropped; a new stretch starts at 33 and qualifies at 36. In the busy case the use
  // began during a meeting, so passing the 3 s threshold later brings no offer.
  const std::vector<Case> cases = {
      {"dedicated app at 3 s, not at 2.9, once",
       {{0, zoom, false, {}}, {2.9, zoom, false, {}}, {3, zoom, false, Offer{"zoom", "Zoom"}}, {6, zoom, false, {}}}},
      {"browser at 10 s",
       {{0, chrome, false, {}},
        {9.9, chrome, false, {}},
        {10, chrome, false, Offer{"google-chrome", "Google Chrome"}}}},
      {"a gap under 15 s keeps the mark; 15 s starts over",
       {{0, zoom, false, {}},
        {3, zoom, false, Offer{"zoom", "Zoom"}},
        {17.9, zoom, false, {}},
        {32.9, {}, false, {}},
        {33, zoom, false, {}},
        {36, zoom, false, Offer{"zoom", "Zoom"}}}},
      {"in use during a meeting: never offered for that stretch",
       {{0, zoom, true, {}}, {30, zoom, false, {}}, {60, zoom, false, {}}}},
      {"an offer not shown comes back",
       {{0, zoom, false, {}}, {3, zoom, false, Offer{"zoom", "Zoom"}, false}, {6, zoom, false, Offer{"zoom", "Zoom"}}}},
      {"two qualify: the smaller id first",
       {{0, {{"zoom", "Zoom"}, {"slack", "Slack"}}, false, {}},
        {3, {{"zoom", "Zoom"}, {"slack", "Slack"}}, false, Offer{"slack", "Slack"}},
        {6, {{"zoom", "Zoom"}, {"slack", "Slack"}}, false, Offer{"zoom", "Zoom"}}}},
      {"other programs and other letter cases are no calls",
       {{0, {{"arecord", "Recorder"}, {"Zoom", "Zoom"}}, false, {}},
        {30, {{"arecord", "Recorder"}, {"Zoom", "Zoom"}}, false, {}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CallDetector d;
    for (const auto& s : c.steps) {
      SCOPED_TRACE(s.now);
      auto offer = d.observe(s.now, s.apps, s.busy);
      EXPECT_EQ(offer, s.expected);
      // Marking is left to the caller, since observe returns an offer without recording that it
      // was shown. One call returns one offer: with slack marked at 3, zoom gets its turn at 6.
      if (offer && s.shown) d.asked.insert(offer->app);
    }
  }
  EXPECT_EQ(CallDetector::appTitle("zoom", "ZOOM VoiceEngine"), "Zoom");
  // A browser has no fixed call title, although microphoneApps still lists it under its stream
  // name.
  EXPECT_EQ(CallDetector::appTitle("firefox", "Firefox"), std::nullopt);
  EXPECT_EQ(CallDetector::appTitle("jitsi", "Jitsi"), "Jitsi");
}

TEST(MeetingEndWatcherTest, CallEndsAndSilence) {
  const MicrophoneApps zoom = {{"zoom", "Zoom"}};
  {
    SCOPED_TRACE("a call of 59 s is no call; one of 60 s is reported once");
    MeetingEndWatcher w(0);
    w.observe(0, zoom);
    w.observe(59, zoom);
    // 59 + 15 = 74, so the gap ends the use, but 59 s is too short for a call and the entry is
    // dropped without a report.
    EXPECT_EQ(w.observe(74, {}), std::nullopt);
    EXPECT_TRUE(w.seen.empty());
    w.observe(100, zoom);
    w.observe(160, zoom);
    w.lastSpeech = 170;
    EXPECT_EQ(w.observe(174.9, {}), std::nullopt);
    // Last seen at 160, the call counts as ended from 160 + 15 = 175.
    EXPECT_EQ(w.observe(175, {}), (Reason{Reason::Kind::CallEnded, "zoom", "Zoom", 0}));
    // Quiet for ten minutes, then the silence (still none of the call, which was removed).
    EXPECT_EQ(w.observe(774, {}), std::nullopt);
    // Speech at 170 makes the silence ten minutes long at 770, but the report at 175 holds the
    // next one back until 775.
    EXPECT_EQ(w.observe(775, {})->kind, Reason::Kind::Silence);
  }
  {
    SCOPED_TRACE("silence: 10 minutes at 600 s and 659 s, the next one 600 s later");
    MeetingEndWatcher w(0);
    EXPECT_EQ(w.observe(599.9, {}), std::nullopt);
    EXPECT_EQ(w.observe(600, {})->minutes, 10);
    EXPECT_EQ(w.observe(1199, {}), std::nullopt);
    EXPECT_EQ(w.observe(1200, {})->minutes, 20);
    MeetingEndWatcher late(0);
    // 659 s is one second short of eleven minutes and still reads as 10.
    EXPECT_EQ(late.observe(659, {})->minutes, 10);
    // Someone spoke: the question is withdrawn even inside the quiet window.
    late.lastSpeech = 700;
    EXPECT_TRUE(late.withdrawIfStale(701, {}));
    EXPECT_FALSE(late.asked);
    // Keep Recording: no report for 20 minutes.
    late.keepRecording(800);
    // Keeping the recording at 800 blocks reports until 800 + 1200 = 2000.
    EXPECT_EQ(late.observe(1999, {}), std::nullopt);
    EXPECT_EQ(late.observe(2000, {})->minutes, 20);
  }
  {
    SCOPED_TRACE("a call that left during a quiet window is reported after it");
    MeetingEndWatcher w(0);
    w.quietUntil = 300;
    w.observe(0, zoom);
    w.observe(90, zoom);
    w.lastSpeech = 290;
    // The call lasted 90 s and has been gone for 110 s, so only the quiet window holds the report
    // back; the call must be remembered until 300.
    EXPECT_EQ(w.observe(200, {}), std::nullopt);
    EXPECT_EQ(w.observe(300, {})->kind, Reason::Kind::CallEnded);
    // The application comes back: the question goes.
    EXPECT_TRUE(w.withdrawIfStale(303, zoom));
  }
}

}  // namespace
