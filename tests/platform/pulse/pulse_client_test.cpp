// The client of the sound server against a server that stops answering and one that restarts:
// a private PulseAudio daemon is stopped with SIGSTOP, and killed and started again on the same
// socket. The lasting connection's own logic is checked over scripted servers.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "platform/pulse/fake_pulse_client.h"
#include "platform/pulse/pulse_client.h"
#include "support/pulse_daemon.h"

namespace dorvu::pulse {
namespace {

using dorvu::test::PulseDaemon;
using namespace std::chrono_literals;

PulseConnectOptions optionsFor(const PulseDaemon& d, int requestTimeoutMs = 3000) {
  PulseConnectOptions o;
  o.server = d.server();
  o.requestTimeoutMs = requestTimeoutMs;
  return o;
}

// Runs `request` on a thread of its own and waits for its answer at most `bound`: a request that
// waits longer for the stopped `daemon` is a failure of the test, not a hang of it (the daemon
// goes on, so that the request ends).
template <class Request>
auto answerWithin(PulseDaemon& daemon, std::chrono::milliseconds bound, Request request)
    -> std::optional<decltype(request())> {
  auto answer = std::async(std::launch::async, request);
  if (answer.wait_for(bound) == std::future_status::ready) return answer.get();
  daemon.resume();
  answer.wait();
  return std::nullopt;
}

// The stopped daemon goes on again however the test ends, so that what still waits on it ends.
struct Resume {
  PulseDaemon& daemon;
  ~Resume() { daemon.resume(); }
};

// Server events counted by kind, waited for as they come.
struct Heard {
  std::mutex mutex;
  std::condition_variable told;
  std::map<ServerEventKind, int> kinds;
  void operator()(const ServerEvent& e) {
    std::lock_guard lock(mutex);
    ++kinds[e.kind];
    told.notify_all();
  }
  bool waitFor(ServerEventKind kind, int count) {
    std::unique_lock lock(mutex);
    return told.wait_for(lock, 5s, [&] { return kinds[kind] >= count; });
  }
};

TEST(PulseClientTest, AStoppedServerIsAnsweredForWithinTheBoundAndAtOnceAfterwards) {
  PulseDaemon daemon;
  ASSERT_TRUE(daemon.ready());
  auto made = connectPulse(optionsFor(daemon, 300));
  ASSERT_TRUE(made) << made.error().detail;
  std::shared_ptr<PulseClient> client = *made;
  ASSERT_TRUE(client->sources());
  daemon.pause();
  Resume resume{daemon};
  // The first request waits out its bound, the ones after it a tenth of it.
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    auto sources = answerWithin(daemon, 5s, [&] { return client->sources(); });
    ASSERT_TRUE(sources) << "the request waited on the stopped server";
    ASSERT_FALSE(*sources);
    EXPECT_TRUE(sources->error().is(PulseError::NotAnswering)) << sources->error().detail;
    EXPECT_EQ(sources->error().message, kNotAnsweringMessage.str());
  }
  auto capture = answerWithin(daemon, 5s, [&] { return client->openCapture("vmic", {}); });
  ASSERT_TRUE(capture);
  ASSERT_FALSE(*capture);
  EXPECT_TRUE(capture->error().is(PulseError::NotAnswering));
  auto volume = answerWithin(daemon, 5s, [&] { return client->setSinkVolume("others", 0.5); });
  ASSERT_TRUE(volume);
  EXPECT_FALSE(*volume);
  daemon.resume();
  // Once it runs again it answers the next request.
  auto again = client->sources();
  EXPECT_TRUE(again) << again.error().detail;
  auto opened = client->openCapture("vmic", {});
  EXPECT_TRUE(opened) << (opened ? "" : opened.error().detail);
}

// A server that takes the connection and never gets through the greeting is not waited for
// beyond the connect bound, and says so.
TEST(PulseClientTest, ConnectingToAStoppedServerEndsAtTheBound) {
  PulseDaemon daemon;
  ASSERT_TRUE(daemon.ready());
  daemon.pause();
  Resume resume{daemon};
  auto options = optionsFor(daemon);
  options.connectTimeoutMs = 300;
  auto made = answerWithin(daemon, 5s, [&] { return connectPulse(options); });
  ASSERT_TRUE(made) << "the connect waited on the stopped server";
  ASSERT_FALSE(*made);
  EXPECT_TRUE(made->error().is(PulseError::NotAnswering)) << made->error().detail;
}

// A server that dies and comes back on the same socket: a connection of its own is dead for good,
// the lasting one makes a new one at the next request, its subscribers hear that the devices may
// have changed and then the new server's own events, and a capture opens on the new server.
TEST(PulseClientTest, TheLastingConnectionReachesARestartedServer) {
  PulseDaemon daemon;
  ASSERT_TRUE(daemon.ready());
  auto single = connectPulse(optionsFor(daemon));
  ASSERT_TRUE(single);
  auto lasting = lastingPulseClient(optionsFor(daemon));
  Heard heard;
  const uint64_t id = lasting->subscribe([&heard](const ServerEvent& e) { heard(e); });
  ASSERT_TRUE(lasting->sources());
  ASSERT_TRUE(heard.waitFor(ServerEventKind::DefaultsChanged, 1));
  ASSERT_TRUE(daemon.restart());

  auto dead = (*single)->sources();
  ASSERT_FALSE(dead);
  EXPECT_TRUE(dead.error().is(PulseError::NotConnected));
  auto sources = lasting->sources();
  ASSERT_TRUE(sources) << sources.error().detail;
  EXPECT_TRUE(std::any_of(sources->begin(), sources->end(), [](const DeviceInfo& d) { return d.name == "vmic"; }));
  EXPECT_TRUE(heard.waitFor(ServerEventKind::DefaultsChanged, 2));
  EXPECT_TRUE(heard.waitFor(ServerEventKind::SourceAdded, 2));
  // The new server's own news reaches the old subscriber.
  int added = 0;
  {
    std::lock_guard lock(heard.mutex);
    added = heard.kinds[ServerEventKind::SourceAdded];
  }
  daemon.pactl({"load-module", "module-null-sink", "sink_name=later"});
  EXPECT_TRUE(heard.waitFor(ServerEventKind::SourceAdded, added + 1));

  std::mutex blocksMutex;
  std::condition_variable blocksCame;
  int blocks = 0;
  CaptureCallbacks callbacks;
  callbacks.onBlock = [&](StreamBlock&&) {
    std::lock_guard l(blocksMutex);
    ++blocks;
    blocksCame.notify_all();
  };
  dorvu::test::FifoMicrophone mic(daemon.fifo());
  auto capture = lasting->openCapture("vmic", callbacks);
  ASSERT_TRUE(capture) << capture.error().detail;
  {
    std::unique_lock l(blocksMutex);
    EXPECT_TRUE(blocksCame.wait_for(l, 5s, [&] { return blocks > 0; }));
  }
  capture->reset();
  lasting->unsubscribe(id);
}

// The lasting connection over scripted servers: a request that finds its server gone is asked
// once more of a new connection; no server makes the request fail with what connecting said;
// subscribers keep hearing the server in use.
TEST(PulseClientTest, TheLastingConnectionAsksOnceMoreOfANewServer) {
  std::vector<std::shared_ptr<FakePulseClient>> servers;
  bool serverUp = true;
  auto lasting = lastingPulseClient([&]() -> Result<std::shared_ptr<PulseClient>> {
    if (!serverUp) return fail(PulseError::NotConnected, "The sound server is not reachable.", "refused");
    auto server = std::make_shared<FakePulseClient>();
    server->addSource("mic-" + std::to_string(servers.size()));
    servers.push_back(server);
    return std::shared_ptr<PulseClient>(server);
  });
  EXPECT_TRUE(servers.empty()) << "made before any request";
  std::vector<ServerEvent> heard;
  lasting->subscribe([&heard](const ServerEvent& e) { heard.push_back(e); });

  auto first = lasting->sources();
  ASSERT_TRUE(first);
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(first->at(0).name, "mic-0");
  ASSERT_TRUE(lasting->defaultSourceName());
  EXPECT_EQ(servers.size(), 1u) << "one connection while it answers";

  // The server goes; the request is asked again of a new one.
  servers[0]->setConnected(false);
  auto second = lasting->sources();
  ASSERT_TRUE(second);
  ASSERT_EQ(servers.size(), 2u);
  EXPECT_EQ(second->at(0).name, "mic-1");
  heard.clear();
  servers[0]->addSource("old");  // the old server's news no longer counts
  servers[1]->addSource("new");
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].kind, ServerEventKind::SourceAdded);

  // No server at all: the request fails with what connecting said, and the next one tries again.
  servers[1]->setConnected(false);
  serverUp = false;
  auto none = lasting->sources();
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().is(PulseError::NotConnected));
  EXPECT_EQ(none.error().detail, "refused");
  serverUp = true;
  EXPECT_TRUE(lasting->sources());
  EXPECT_EQ(servers.size(), 3u);

  // A server that does not answer is not given up on: it may answer again.
  servers[2]->stopAnswering(0ms);
  auto silent = lasting->sources();
  ASSERT_FALSE(silent);
  EXPECT_TRUE(silent.error().is(PulseError::NotAnswering));
  servers[2]->resumeAnswering();
  EXPECT_TRUE(lasting->sources());
  EXPECT_EQ(servers.size(), 3u);
}

}  // namespace
}  // namespace dorvu::pulse
