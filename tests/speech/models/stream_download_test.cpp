/*
 * Checks the stall detector with made-up times, so no waiting is needed, and then
 * ModelHub::streamDownload with real transfers from the fake hub. The stream tests write to one
 * target file and compare its bytes, the callbacks and the returned result. An HTTP error status
 * comes back as a normal result, while cancellation, a stall, a wrong range or a file error comes
 * back as an error. Bytes that arrived before a stall or a stop stay in the target.
 */
#include <gtest/gtest.h>

#include "hub_fixture.h"
#include "speech/models/internal/stall_watchdog.h"

namespace sonvexa::models {
namespace {

using test::FakeHub;
using test::HubAction;
using Clock = internal::StallWatchdog::Clock;

TEST(StallWatchdogTest, JudgesGrowthPerWindow) {
  const auto t0 = Clock::time_point{};
  // Goes through a floating-point duration so that ticks such as 5.5 seconds can be written; the
  // cast is needed to get back to the clock's own unit.
  const auto s = [&](double seconds) {
    return t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  };
  struct Tick {
    double at;
    int64_t bytes;
    bool stalled;
  };
  struct Case {
    const char* name;
    int64_t minBytes;
    double window;
    std::vector<Tick> ticks;
  };
  // Growth is judged only once a window has passed. In the first case 1500 bytes at 10 s pass the
  // minimum of 1000, and by 20 s another 1100 have come. In the third, 2000000 bytes satisfy the
  // first window, but no growth by 240 s is a stall. In the last, only 50 bytes were added between
  // 1 s and 5.5 s, below the minimum of 100.
  const Case cases[] = {
      {"steady growth", 1000, 10, {{5, 100, false}, {10, 1500, false}, {20, 2600, false}}},
      {"too little in the first window", 1048576, 120, {{119, 200000, false}, {120, 204800, true}}},
      {"resumed bytes count in the first window", 1048576, 120, {{120, 2000000, false}, {240, 2000000, true}}},
      {"disabled by zero bytes", 0, 120, {{1000, 0, false}}},
      {"disabled by zero window", 1, 0, {{1000, 0, false}}},
      {"several windows between ticks", 100, 1, {{1, 150, false}, {5.5, 200, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    internal::StallWatchdog w(c.minBytes, c.window, t0);
    // The ticks go to the same watchdog in order, since each verdict depends on the byte count
    // kept from earlier windows.
    for (const Tick& t : c.ticks) EXPECT_EQ(w.stalled(t.bytes, s(t.at)), t.stalled) << t.at;
  }
}

class StreamTest : public test::HubTest {
 protected:
  HttpRequest request(const std::string& path) {
    return ModelHub::hubRequest(hub.baseURL() + "/o/n/resolve/main/" + path, 30);
  }
  std::filesystem::path target() { return dir / "out.partial"; }
};

TEST_F(StreamTest, RangeAnswer_IsAppendedAndProgressCountsTheOffset) {
  const std::string content = FakeHub::generated(0, 1000);
  hub.addFile("o/n", "main", "f.bin", content, "\"v1\"");
  // Stands for the first half left by an interrupted attempt.
  write(target(), content.substr(0, 500));
  HttpRequest req = request("f.bin");
  // The header and resumeOffset must agree: one tells the server where to start, the other tells
  // streamDownload where the file ends.
  req.headers.set("Range", "bytes=500-");
  // The validator equals the published one, so the server may answer with the range. If it
  // differed, HTTP calls for the whole file with status 200.
  req.headers.set("If-Range", "\"v1\"");
  std::vector<std::pair<int64_t, int64_t>> progress;
  int heads = 0;
  ModelHub::StreamOptions o;
  o.resumeOffset = 500;
  o.path = "f.bin";
  o.onProgress = [&](int64_t b, int64_t t) { progress.emplace_back(b, t); };
  o.onResponse = [&](const HttpResponse& r) { heads += r.status == 206; };
  auto r = ModelHub::streamDownload(req, target(), o);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 206);
  EXPECT_EQ(heads, 1);
  EXPECT_EQ(slurp(target()), content);
  ASSERT_FALSE(progress.empty());
  // Progress includes the 500 bytes already on disk, and the total is the full 1000 and not the
  // 500 still to come.
  EXPECT_GT(progress.front().first, 500);
  EXPECT_EQ(progress.front().second, 1000);
  EXPECT_EQ(progress.back(), (std::pair<int64_t, int64_t>{1000, 1000}));
}

TEST_F(StreamTest, FullAnswer_ReplacesWhatTheFileHeld) {
  hub.addFile("o/n", "main", "f.bin", "fresh");
  // The old content is 17 bytes and the new one 5, so a file that was overwritten without being
  // cut would keep a stale tail.
  write(target(), "stale stale stale");
  std::vector<int64_t> totals;
  ModelHub::StreamOptions o;
  o.onProgress = [&](int64_t, int64_t t) { totals.push_back(t); };
  auto r = ModelHub::streamDownload(request("f.bin"), target(), o);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(slurp(target()), "fresh");
  // One report per piece that arrives; every one knows the whole size.
  ASSERT_FALSE(totals.empty());
  for (int64_t t : totals) EXPECT_EQ(t, 5);
}

TEST_F(StreamTest, ErrorStatus_IsReturnedAndNothingIsWritten) {
  write(target(), "keep");
  int calls = 0;
  int seen = 0;
  ModelHub::StreamOptions o;
  o.onProgress = [&](int64_t, int64_t) { ++calls; };
  o.onResponse = [&](const HttpResponse& r) { seen = r.status; };
  auto r = ModelHub::streamDownload(request("missing.bin"), target(), o);
  // A 404 is still a successful call here; the caller has to look at status. onResponse sees the
  // answer, but the body is neither counted as progress nor written.
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(seen, 404);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(slurp(target()), "keep");
}

TEST_F(StreamTest, RangeThatDoesNotContinueTheFile_IsRefused) {
  write(target(), "0123");
  // The file holds bytes 0 to 3, so the answer has to continue at 4. One that starts at 7 would
  // leave a gap of three bytes if it were appended.
  hub.script("/o/n/resolve/main/f.bin", {HubAction::answer(206, "xyz", {{"Content-Range", "bytes 7-9/10"}})});
  ModelHub::StreamOptions o;
  o.resumeOffset = 4;
  o.path = "f.bin";
  auto r = ModelHub::streamDownload(request("f.bin"), target(), o);
  ASSERT_FALSE(r);
  EXPECT_EQ(test::hubError(r.error()).kind, HubErrorKind::InvalidArtifact);
  EXPECT_EQ(slurp(target()), "0123");
}

TEST_F(StreamTest, StalledTransfer_IsCancelledWithTheWatchdogWarning) {
  hub.addGeneratedFile("o/n", "main", "big.bin", 4 << 20);
  hub.script("/o/n/resolve/main/big.bin", {HubAction::stallAfter(1000)});
  ModelHub::StreamOptions o;
  o.path = "big.bin";
  // Requires 1048576 bytes per 1.5 seconds, while the hub sends 1000 and then stalls.
  o.minStallBytes = 1 << 20;
  o.stallWindow = 1.5;
  auto r = ModelHub::streamDownload(request("big.bin"), target(), o);
  ASSERT_FALSE(r);
  EXPECT_EQ(test::hubError(r.error()).kind, HubErrorKind::Stalled);
  EXPECT_EQ(test::hubError(r.error()).windowSeconds, 1.5);
  // The bytes that arrived before the stall are kept.
  EXPECT_EQ(slurp(target()), FakeHub::generated(0, 1000));
  // The log text shows the window in whole seconds, so 1.5 appears as 1s; the error keeps the
  // exact value.
  EXPECT_EQ(logs.startingWith("Download of big.bin stalled (<1048576 bytes in 1s); cancelling for retry.").size(), 1u);
}

TEST_F(StreamTest, StopRequest_CancelsBeforeAndDuringTheTransfer) {
  std::stop_source before;
  // The stop is requested before the call, which must then return without contacting the hub.
  before.request_stop();
  ModelHub::StreamOptions o;
  o.stop = before.get_token();
  auto early = ModelHub::streamDownload(request("f.bin"), target(), o);
  ASSERT_FALSE(early);
  EXPECT_TRUE(RetryPolicy::isCancellation(early.error()));
  EXPECT_TRUE(hub.requests().empty());

  hub.addGeneratedFile("o/n", "main", "big.bin", 4 << 20);
  hub.script("/o/n/resolve/main/big.bin", {HubAction::stallAfter(1000)});
  std::stop_source during;
  // Needs fresh options, because the token in o is already stopped.
  ModelHub::StreamOptions o2;
  o2.stop = during.get_token();
  // Stops from inside the progress callback once all 1000 bytes are in. The hub then stalls, so
  // the stop has to end a transfer that is waiting for data.
  o2.onProgress = [&](int64_t b, int64_t) {
    if (b >= 1000) during.request_stop();
  };
  auto late = ModelHub::streamDownload(request("big.bin"), target(), o2);
  ASSERT_FALSE(late);
  EXPECT_TRUE(RetryPolicy::isCancellation(late.error()));
  EXPECT_EQ(ModelHub::fileSize(target()), 1000);
}

TEST_F(StreamTest, UnwritableDestination_FailsWithTheFileError) {
  hub.addFile("o/n", "main", "f.bin", "data");
  // streamDownload does not create the missing parent folder; a caller has to do that first.
  auto r = ModelHub::streamDownload(request("f.bin"), dir / "no-such-folder" / "f.partial", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(test::hubError(r.error()).kind, HubErrorKind::FileSystem);
}

}  // namespace
}  // namespace sonvexa::models
