// Capture through a real sound server that each test starts for itself: a private PulseAudio
// daemon with a null sink (its monitor stands for the system sound) and a FIFO-fed source (the
// microphone).
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <pulse/error.h>
#include <pulse/simple.h>

#include "audio/audio_test_support.h"
#include "audio/capture_test_support.h"
#include "audio/float_wav_writer.h"
#include "audio/meeting_capture.h"
#include "audio/mic_input.h"
#include "audio/others_routing.h"
#include "audio/recorder.h"
#include "platform/pulse/pulse_client.h"
#include "support/pulse_daemon.h"
#include "support/temp_dir.h"

extern char** environ;

using namespace dorvu;
using namespace dorvu::audio;
using dorvu::test::EventLog;
using dorvu::test::PulseDaemon;
using dorvu::test::slurp;
using dorvu::test::spawn;
using dorvu::test::TempDir;
using dorvu::test::waitExit;
using nlohmann::json;

namespace {

// Plays a script of sound into the microphone FIFO and into the null sink at the same moments,
// in 10 ms pieces. A piece marked `micHole` is not
// written to the FIFO at all, so the microphone delivers nothing for that time.
struct Piece {
  std::vector<float> samples;  // 16 kHz
  bool micHole = false;
};

void play(PulseDaemon& daemon, const std::vector<Piece>& script) {
  // The sink is fed through a playback stream of its own with a small buffer: each write waits
  // for room, so the sink's clock paces both paths.
  pa_sample_spec spec{PA_SAMPLE_S16LE, 16000, 1};
  pa_buffer_attr attr{};
  attr.maxlength = uint32_t(-1);
  attr.tlength = 640;  // 20 ms
  attr.prebuf = uint32_t(-1);
  attr.minreq = uint32_t(-1);
  attr.fragsize = uint32_t(-1);
  int error = 0;
  pa_simple* sink = pa_simple_new(daemon.server().c_str(), "test player", PA_STREAM_PLAYBACK, "others", "script", &spec,
                                  nullptr, &attr, &error);
  ASSERT_NE(sink, nullptr) << pa_strerror(error);
  int fifo = ::open(daemon.fifo().c_str(), O_WRONLY);
  ASSERT_GE(fifo, 0);
  for (const auto& piece : script) {
    for (size_t i = 0; i < piece.samples.size(); i += 160) {
      std::vector<int16_t> pcm;
      for (size_t k = i; k < std::min(piece.samples.size(), i + 160); ++k)
        pcm.push_back(TrackWriter::toInt16(piece.samples[k]));
      size_t bytes = pcm.size() * 2;
      ASSERT_EQ(pa_simple_write(sink, pcm.data(), bytes, &error), 0) << pa_strerror(error);
      if (!piece.micHole) {
        ASSERT_EQ(::write(fifo, pcm.data(), bytes), ssize_t(bytes));
      }
    }
  }
  pa_simple_drain(sink, &error);
  pa_simple_free(sink);
  ::close(fifo);
}

std::vector<float> samplesOf(const std::filesystem::path& p) {
  auto contents = readWavFile(p);
  EXPECT_TRUE(contents) << p;
  if (!contents) return {};
  EXPECT_EQ(contents->sampleRateHz, 16000);
  return contents->samples;
}

// First index from `from` where 10 ms in a row are loud.
std::optional<size_t> onset(const std::vector<float>& s, size_t from = 0) {
  for (size_t i = from; i + 160 < s.size(); i += 16)
    if (dorvu::test::rms(s, i, i + 160) > 0.1) return i;
  return std::nullopt;
}

double toneAmplitude(const std::vector<float>& s, double frequency, size_t from, size_t to) {
  double c = 0, q = 0;
  for (size_t i = from; i < to; ++i) {
    double w = 2 * M_PI * frequency * double(i) / 16000;
    c += s[i] * std::cos(w);
    q += s[i] * std::sin(w);
  }
  return 2 * std::sqrt(c * c + q * q) / double(to - from);
}

std::shared_ptr<pulse::PulseClient> connect(PulseDaemon& d) {
  pulse::PulseConnectOptions o;
  o.server = d.server();
  auto c = pulse::connectPulse(o);
  EXPECT_TRUE(c) << (c ? "" : c.error().detail);
  return c ? *c : nullptr;
}

}  // namespace

TEST(PulseDaemonTest, ClientSeesSourcesSinksAndDefaults) {
  PulseDaemon daemon;
  ASSERT_TRUE(daemon.ready());
  auto client = connect(daemon);
  ASSERT_TRUE(client);
  auto sources = client->sources();
  ASSERT_TRUE(sources);
  bool vmic = false, monitor = false;
  for (const auto& d : *sources) {
    if (d.name == "vmic") vmic = d.rateHz == 16000 && d.channels == 1 && d.monitorOf.empty();
    if (d.name == "others.monitor") monitor = d.monitorOf == "others" && d.rateHz == 48000;
  }
  EXPECT_TRUE(vmic);
  EXPECT_TRUE(monitor);
  EXPECT_EQ(client->defaultSourceName().value_or(""), "vmic");
  EXPECT_EQ(client->defaultSinkName().value_or(""), "others");
  auto missing = client->openCapture("nothing", {});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(pulse::PulseError::NoSuchDevice));
}

TEST(PulseDaemonTest, NoServer_IsAnErrorNotAHang) {
  TempDir dir;
  pulse::PulseConnectOptions o;
  o.server = "unix:" + (dir / "nobody").string();
  auto c = pulse::connectPulse(o);
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().is(pulse::PulseError::NotConnected));
}

TEST(PulseDaemonTest, Meeting_TwoTracksAlignedAt16kHzWithHolesFilled) {
  PulseDaemon daemon;
  ASSERT_TRUE(daemon.ready());
  auto client = connect(daemon);
  ASSERT_TRUE(client);
  TempDir out;
  MeetingCaptureConfig config;
  config.client = client;
  // The alignment of the two paths through the server, without the own-sound routing (which
  // its own test below covers).
  config.excludeOwnSounds = false;
  config.pickedMicUID = [] { return std::nullopt; };
  auto capture = MeetingCapture::create({out / "you.wav", out / "others.wav"}, config);
  EventLog events;
  capture->onEvent = [&](const std::string& n, const json& d) { events.add(n, d); };
  std::promise<std::optional<Error>> started;
  capture->start([&](std::optional<Error> e) { started.set_value(e); });
  auto e = started.get_future().get();
  ASSERT_FALSE(e) << e->message;
  ASSERT_TRUE(events.waitFor("tap-started"));

  auto silence = [](double s) { return std::vector<float>(size_t(s * 16000), 0.0f); };
  play(daemon, {{silence(0.5)},
                {dorvu::test::sine(1000, 0.5, 16000, 0.5)},
                {silence(0.5)},
                {silence(0.6), true},
                {dorvu::test::sine(600, 0.5, 16000, 0.5)},
                {silence(0.4)}});
  std::promise<double> stopped;
  capture->stop([&](double s) { stopped.set_value(s); });
  double seconds = stopped.get_future().get();
  EXPECT_GT(seconds, 2.5);

  auto you = samplesOf(out / "you.wav");
  auto others = samplesOf(out / "others.wav");
  // Both end at the stop; a track may hold a few samples more than the time passed.
  EXPECT_NEAR(double(you.size()), double(others.size()), 320.0);
  auto youFirst = onset(you), othersFirst = onset(others);
  ASSERT_TRUE(youFirst);
  ASSERT_TRUE(othersFirst);
  // The two paths through the server differ by their buffering; 50 ms is far
  // below what would misplace a word.
  EXPECT_NEAR(double(*youFirst), double(*othersFirst), 800.0);
  auto youSecond = onset(you, *youFirst + 16000);
  auto othersSecond = onset(others, *othersFirst + 16000);
  ASSERT_TRUE(youSecond);
  ASSERT_TRUE(othersSecond);
  // A hole left out would bring the second tone 0.6 s closer. It may come later than scripted
  // when this test's own player falls behind on a busy machine (the sink then waits too, and
  // the other track moves by as much), so only the two tracks' agreement is held exactly.
  EXPECT_GE(double(*youSecond - *youFirst), 1.6 * 16000 - 800.0)
      << "the microphone's hole became silence, so later sound stays in place";
  EXPECT_NEAR(double(*youSecond - *youFirst), double(*othersSecond - *othersFirst), 800.0);
  EXPECT_NEAR(double(*youSecond), double(*othersSecond), 800.0);
  EXPECT_GE(events.last("stopped")["you_gaps"].get<int>(), 1);
  // Each track holds its own sound at 16 kHz: the 1 kHz tone came through 48 kHz stereo.
  EXPECT_GT(toneAmplitude(others, 1000, *othersFirst + 800, *othersFirst + 6400), 0.3);
  EXPECT_GT(toneAmplitude(you, 1000, *youFirst + 800, *youFirst + 6400), 0.3);
  EXPECT_GT(toneAmplitude(you, 600, *youSecond + 800, *youSecond + 6400), 0.3);
}

TEST(PulseDaemonTest, UnloadedMicModule_IsReportedAsDeviceGone) {
  PulseDaemon daemon;
  ASSERT_TRUE(daemon.ready());
  auto client = connect(daemon);
  ASSERT_TRUE(client);
  EventLog events;
  MicInput input(client, "vmic", MicInput::Mix::FirstChannel, true);
  input.setOnEvent([&](MicEvent e) { events.add(micEventName(e)); });
  ASSERT_TRUE(input.start());
  auto index = daemon.moduleIndex("module-pipe-source");
  ASSERT_FALSE(index.empty());
  ASSERT_EQ(daemon.pactl({"unload-module", index}), 0);
  ASSERT_TRUE(events.waitFor("deviceGone"));
  input.stop();
}

TEST(PulseDaemonTest, DefaultSourceChange_RestartsTheMeetingMicrophone) {
  PulseDaemon daemon;
  ASSERT_TRUE(daemon.ready());
  ASSERT_EQ(daemon.pactl({"load-module", "module-null-source", "source_name=usbmic"}), 0);
  auto client = connect(daemon);
  ASSERT_TRUE(client);
  TempDir out;
  MeetingCaptureConfig config;
  config.client = client;
  config.pickedMicUID = [] { return std::nullopt; };
  auto capture = MeetingCapture::create({out / "you.wav", out / "others.wav"}, config);
  EventLog events;
  capture->onEvent = [&](const std::string& n, const json& d) { events.add(n, d); };
  std::promise<std::optional<Error>> started;
  capture->start([&](std::optional<Error> e) { started.set_value(e); });
  ASSERT_FALSE(started.get_future().get());
  ASSERT_EQ(daemon.pactl({"set-default-source", "usbmic"}), 0);
  ASSERT_TRUE(events.waitFor("mic-restart"));
  std::string outputs;
  daemon.pactl({"list", "source-outputs"}, &outputs);
  std::promise<double> stopped;
  capture->stop([&](double s) { stopped.set_value(s); });
  stopped.get_future().get();
  EXPECT_EQ(events.count("mic-restart-failed"), 0u);
}

TEST(PulseDaemonTest, Probes_RunFromTheCommandLine) {
  PulseDaemon daemon;
  ASSERT_TRUE(daemon.ready());
  TempDir root;
  auto env = daemon.env();
  env.push_back("DORVU_ROOT=" + root.path().string());

  auto micOut = root / "mic";
  auto mic = spawn({DORVU_BINARY, "--mic-probe", "--out", micOut.string(), "--cycles", "2", "--seconds", "0.3"}, env);
  ASSERT_EQ(waitExit(mic.pid), 0);
  auto summary = json::parse(slurp(micOut / "summary.json"));
  EXPECT_EQ(summary["cycles"], 2);
  EXPECT_EQ(summary["started"], 2);
  EXPECT_EQ(summary["hung"], 0);
  EXPECT_TRUE(std::filesystem::exists(micOut / "done"));

  auto meetingOut = root / "meeting";
  auto meeting = spawn({DORVU_BINARY, "--meeting-probe", "--out", meetingOut.string(), "--seconds", "3", "--rebuild-at",
                        "1", "--fake-dead-at", "2"},
                       env);
  ASSERT_EQ(waitExit(meeting.pid), 0);
  std::vector<json> lines;
  std::istringstream log(slurp(meetingOut / "log.jsonl"));
  for (std::string l; std::getline(log, l);) lines.push_back(json::parse(l));
  auto has = [&](const std::string& event, const std::string& key = {}, const json& v = {}) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const json& j) { return j.value("event", "") == event && (key.empty() || j[key] == v); });
  };
  EXPECT_TRUE(has("started"));
  EXPECT_TRUE(has("tap-started"));
  EXPECT_TRUE(has("rebuild", "reason", "forced"));
  EXPECT_TRUE(has("fake-dead"));
  EXPECT_TRUE(has("stopped"));
  EXPECT_TRUE(has("finish"));
  int levelLines = 0;
  for (const auto& j : lines)
    if (!j.contains("event")) {
      ++levelLines;
      EXPECT_TRUE(j.contains("you_frames") && j.contains("others_zero_frac"));
    }
  EXPECT_EQ(levelLines, 3);
  EXPECT_TRUE(std::filesystem::exists(meetingOut / "done"));
  EXPECT_GT(TrackWriter::trackDuration(meetingOut / "others.wav"), 2.5);
  EXPECT_EQ(TrackWriter::trackDuration(meetingOut / "you.wav"), TrackWriter::trackDuration(meetingOut / "others.wav"));
}

namespace {

void writeToneFile(const std::filesystem::path& file, double frequency, double seconds) {
  auto samples = dorvu::test::sine(frequency, seconds, 16000, 0.5);
  auto h = TrackWriter::header(uint32_t(samples.size() * 2));
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(h.data()), std::streamsize(h.size()));
  for (float v : samples) {
    int16_t s = TrackWriter::toInt16(v);
    out.write(reinterpret_cast<const char*>(&s), 2);
  }
}

// The strongest presence of a tone in any window of `window` samples. What went through the
// loopback needs short windows: its adaptive resampler shifts the pitch a little.
double strongestTone(const std::vector<float>& s, double frequency, size_t window = 3200) {
  double best = 0;
  for (size_t i = 0; i + window <= s.size(); i += window / 2)
    best = std::max(best, toneAmplitude(s, frequency, i, i + window));
  return best;
}

}  // namespace

TEST(PulseDaemonTest, OwnSounds_StayOutOfTheOthersTrackButAreHeard) {
  PulseDaemon daemon;
  ASSERT_TRUE(daemon.ready());
  // What a killed earlier run would have left: its null sink, still loaded.
  ASSERT_EQ(daemon.pactl({"load-module", "module-null-sink", std::string("sink_name=") + OthersRouting::kSinkName}), 0);
  auto client = connect(daemon);
  ASSERT_TRUE(client);
  TempDir out;
  writeToneFile(out / "theirs.wav", 1000, 1.5);
  writeToneFile(out / "ours.wav", 600, 1.0);

  // What the user hears: the real output's monitor.
  std::mutex heardLock;
  std::vector<float> heard;
  MicInput output(client, "others.monitor", MicInput::Mix::Average, false);
  output.setOnBlock([&](const CapturedBlock& b) {
    std::lock_guard lock(heardLock);
    // Every n-th sample brings the output's rate down to 16 kHz; the tones lie far below 8 kHz.
    size_t step = std::max<size_t>(1, size_t(b.sampleRate / 16000));
    for (size_t i = 0; i < b.samples.size(); i += step) heard.push_back(b.samples[i]);
  });
  ASSERT_TRUE(output.start());

  MeetingCaptureConfig config;
  config.client = client;
  config.pickedMicUID = [] { return std::nullopt; };
  auto capture = MeetingCapture::create({out / "you.wav", out / "others.wav"}, config);
  EventLog events;
  capture->onEvent = [&](const std::string& n, const json& d) { events.add(n, d); };
  std::promise<std::optional<Error>> started;
  capture->start([&](std::optional<Error> e) { started.set_value(e); });
  ASSERT_FALSE(started.get_future().get());
  ASSERT_TRUE(events.waitFor("tap-started"));
  EXPECT_EQ(events.last("tap-started")["own_sounds_excluded"], true);
  ASSERT_EQ(ownSoundSink(), "others");

  // Another program plays to the default output; then we play our own sound.
  auto theirs = spawn({"paplay", (out / "theirs.wav").string()}, daemon.env());
  ASSERT_EQ(waitExit(theirs.pid), 0);
  auto ours = spawn({"paplay", std::string("--property=") + pulse::kOwnSoundProperty + "=" + pulse::kOwnSoundValue,
                     "--device=others", (out / "ours.wav").string()},
                    daemon.env());
  ASSERT_EQ(waitExit(ours.pid), 0);

  std::promise<double> stopped;
  capture->stop([&](double s) { stopped.set_value(s); });
  stopped.get_future().get();
  output.stop();
  EXPECT_EQ(ownSoundSink(), std::nullopt);

  auto others = samplesOf(out / "others.wav");
  EXPECT_GT(strongestTone(others, 1000), 0.3) << "another program's sound is recorded";
  EXPECT_LT(strongestTone(others, 600), 0.02) << "our own sound is not";
  std::lock_guard lock(heardLock);
  EXPECT_GT(strongestTone(heard, 1000, 480), 0.3) << "the others' sound still reaches the output";
  EXPECT_GT(strongestTone(heard, 600, 480), 0.3) << "and so does ours";

  std::string modules;
  daemon.pactl({"list", "short", "modules"}, &modules);
  EXPECT_EQ(modules.find(OthersRouting::kSinkName), std::string::npos)
      << "the routing and the earlier run's sink are gone\n"
      << modules;
}

TEST(PulseDaemonTest, Routing_MovesPlayingStreamsBackWhenItEnds) {
  PulseDaemon daemon;
  ASSERT_TRUE(daemon.ready());
  auto client = connect(daemon);
  ASSERT_TRUE(client);
  // A program that keeps playing through the whole routing: a stream with nothing written.
  pa_sample_spec spec{PA_SAMPLE_S16LE, 16000, 1};
  int error = 0;
  pa_simple* player = pa_simple_new(daemon.server().c_str(), "long player", PA_STREAM_PLAYBACK, nullptr, "music", &spec,
                                    nullptr, nullptr, &error);
  ASSERT_NE(player, nullptr) << pa_strerror(error);
  auto sinkOf = [&](const std::string& app) -> std::string {
    auto inputs = client->sinkInputs();
    auto sinks = client->sinks();
    if (!inputs || !sinks) return "?";
    for (const auto& s : *inputs)
      if (s.applicationName == app)
        for (const auto& d : *sinks)
          if (d.index == s.sink) return d.name;
    return "none";
  };
  EXPECT_EQ(sinkOf("long player"), "others");
  {
    auto routing = OthersRouting::start(client, "others");
    ASSERT_TRUE(routing) << routing.error().detail;
    EXPECT_EQ((*routing)->moved(), 1);
    EXPECT_EQ(sinkOf("long player"), OthersRouting::kSinkName);
    auto users = client->soundUsers();
    ASSERT_TRUE(users);
    EXPECT_TRUE(std::any_of(users->begin(), users->end(), [](const pulse::SoundUser& u) { return u.fromModule; }))
        << "the loopback is seen as a module's stream, not another program";
  }
  EXPECT_EQ(sinkOf("long player"), "others");
  pa_simple_free(player);

  auto missing = OthersRouting::start(client, "no-such-output");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(pulse::PulseError::NoSuchDevice));
}
