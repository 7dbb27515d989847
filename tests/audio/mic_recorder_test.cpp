/*
 * Drives microphone capture, the recorder and the meeting microphone against an in-memory sound
 * server, so devices appear, vanish and deliver samples just when a test says so. Pushed blocks
 * run from the fake through an input's queues to the recorder, which converts them to 16 kHz mono
 * and leaves a WAV file that the tests read back. The callbacks arrive away from the test thread,
 * so results are collected through promises, event logs or a queue that has been drained before
 * anything is checked. Recorder and meeting microphone calls go through the serial queue handed to
 * them at creation. The recordings folder override is shared by the whole process, so whoever sets
 * it clears it again.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>

#include "audio/audio_test_support.h"
#include "audio/capture_test_support.h"
#include "audio/float_wav_writer.h"
#include "audio/meeting_mic.h"
#include "audio/mic_input.h"
#include "audio/recorder.h"
#include "platform/pulse/fake_pulse_client.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"

using namespace dorvu;
using namespace dorvu::audio;
using dorvu::test::EventLog;
using dorvu::test::TempDir;

namespace {
// Builds stereo frames in left, right order: {0.5, 0.1} and {0.1, 0.3} become 0.5, 0.1, 0.1, 0.3.
// The loop runs over the left channel's length, so the right one must be at least as long.
std::vector<float> interleave(const std::vector<float>& left, const std::vector<float>& right) {
  std::vector<float> out;
  for (size_t i = 0; i < left.size(); ++i) {
    out.push_back(left[i]);
    out.push_back(right[i]);
  }
  return out;
}
}  // namespace

// The four samples are two stereo frames, (0.2, 0.6) and (-0.4, 0.0). The first channel alone
// gives 0.2 and -0.4, the average 0.4 and -0.2. The values are compared without tolerance, so
// arithmetic that rounds differently would show here.
TEST(MicInputTest, Mono_MixTable) {
  std::vector<float> stereo{0.2f, 0.6f, -0.4f, 0.0f};
  EXPECT_EQ(MicInput::mono(stereo, 2, MicInput::Mix::FirstChannel), (std::vector<float>{0.2f, -0.4f}));
  EXPECT_EQ(MicInput::mono(stereo, 2, MicInput::Mix::Average), (std::vector<float>{0.4f, -0.2f}));
  EXPECT_EQ(MicInput::mono(stereo, 1, MicInput::Mix::Average), stereo);
  EXPECT_TRUE(MicInput::mono({0.1f}, 2, MicInput::Mix::Average).empty()) << "no whole frame";
}

// The start has to fail before a stream is opened, and it must not leave a subscription behind at
// the server either.
TEST(MicInputTest, MissingDevice_FailsWithNoInput) {
  auto fake = std::make_shared<pulse::FakePulseClient>();
  MicInput input(fake, "ghost", MicInput::Mix::FirstChannel, false);
  auto r = input.start();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "no input on device ghost failed (-1)");
  EXPECT_EQ(fake->openCount("ghost"), 0);
  EXPECT_EQ(fake->subscriberCount(), 0);
}

TEST(MicInputTest, Blocks_AreMixedAndDeliveredWithRateAndTime) {
  auto fake = std::make_shared<pulse::FakePulseClient>();
  fake->addSource("mic", 48000, 2);
  MicInput input(fake, "mic", MicInput::Mix::Average, false);
  std::promise<CapturedBlock> got;
  // A promise takes one value only, so this test may push just a single block; a second delivery
  // would throw inside the callback.
  input.setOnBlock([&](const CapturedBlock& b) { got.set_value(b); });
  ASSERT_TRUE(input.start());
  EXPECT_EQ(input.sampleRate(), 48000);
  // Two frames go in and two mono samples come out: (0.5 + 0.1) / 2 = 0.3 and (0.1 + 0.3) / 2 =
  // 0.2. The time 777 has to pass through unchanged.
  ASSERT_EQ(fake->push("mic", interleave({0.5f, 0.1f}, {0.1f, 0.3f}), 777), 1);
  auto b = got.get_future().get();
  ASSERT_EQ(b.samples.size(), 2u);
  EXPECT_FLOAT_EQ(b.samples[0], 0.3f);
  EXPECT_FLOAT_EQ(b.samples[1], 0.2f);
  EXPECT_EQ(b.sampleRate, 48000);
  EXPECT_EQ(b.hostTime, 777u);
  input.stop();
  EXPECT_EQ(fake->openCount("mic"), 0);
}

TEST(MicInputTest, Events_DeviceGoneAndDefaultChangeOnlyWhenFollowing) {
  for (bool follows : {true, false}) {
    SCOPED_TRACE(follows);
    auto fake = std::make_shared<pulse::FakePulseClient>();
    fake->addSource("mic");
    fake->addSource("other");
    EventLog events;
    MicInput input(fake, "mic", MicInput::Mix::FirstChannel, follows);
    input.setOnEvent([&](MicEvent e) { events.add(micEventName(e)); });
    ASSERT_TRUE(input.start());
    // An event that should not happen can only be ruled out once the listener queue has run
    // everything it holds, hence the wait before the log is read.
    input.listenerQueue().waitIdle();
    EXPECT_TRUE(events.names().empty()) << "the default is the recorded device";
    fake->setDefaultSource("other");
    input.listenerQueue().waitIdle();
    EXPECT_EQ(events.count("defaultInputChanged"), follows ? 1u : 0u);
    // Losing the device is reported whether or not the input follows the default; only the change
    // of default depends on that flag.
    fake->removeSource("mic");
    ASSERT_TRUE(events.waitFor("deviceGone"));
  }
}

TEST(MicInputTest, AfterStop_NoEventIsReported) {
  auto fake = std::make_shared<pulse::FakePulseClient>();
  fake->addSource("mic");
  // The log is declared outside the block so that it outlives the input, whose callback refers to
  // it. Checking after the block also catches an event that was still queued when the input
  // stopped.
  EventLog events;
  {
    MicInput input(fake, "mic", MicInput::Mix::FirstChannel, true);
    input.setOnEvent([&](MicEvent e) { events.add(micEventName(e)); });
    ASSERT_TRUE(input.start());
    input.stop();
    fake->removeSource("mic");
  }  // the destructor drains the input's queues
  EXPECT_TRUE(events.names().empty());
}

TEST(MicInputTest, SlowConsumer_LosesNewestBlocksBeyondTheLimit) {
  auto fake = std::make_shared<pulse::FakePulseClient>();
  fake->addSource("mic");
  MicInput input(fake, "mic", MicInput::Mix::FirstChannel, false);
  std::atomic<int> delivered{0};
  std::vector<float> firsts;
  input.setOnBlock([&](const CapturedBlock& b) {
    ++delivered;
    firsts.push_back(b.samples[0]);
  });
  ASSERT_TRUE(input.start());
  std::promise<void> release;
  auto hold = release.get_future().share();
  // Parks the delivery queue on a task that waits, so that the blocks pushed next pile up behind
  // it as they would behind a slow consumer.
  input.deliveryQueue().post([hold] { hold.wait(); });
  // Each block carries its own number as its sample, which shows which ones were lost. With
  // kMaxPending + 3 pushes the last three find no room, so the newest block delivered is number
  // kMaxPending - 1.
  for (int i = 0; i < int(MicInput::kMaxPending) + 3; ++i) fake->push("mic", {float(i)}, 0);
  release.set_value();
  // The callback fills a plain vector without a lock, so it may be read only after the deliveries
  // have finished.
  input.waitForDeliveries();
  EXPECT_EQ(delivered.load(), int(MicInput::kMaxPending));
  EXPECT_EQ(firsts.back(), float(MicInput::kMaxPending - 1));
  fake->push("mic", {1000.0f}, 0);
  input.waitForDeliveries();
  EXPECT_EQ(firsts.back(), 1000.0f) << "the queue takes blocks again once drained";
  input.stop();
}

// ---- recorder ----

class RecorderTest : public ::testing::Test {
 protected:
  // The folder is redirected before the recorder exists, so that no recording can land in the
  // user's own folder. The loss callback is set on the main queue, where the recorder's other
  // calls are made.
  void SetUp() override {
    Recorder::setRecordingsFolderOverride(dir.path());
    fake->addSource("mic", 48000, 1);
    recorder = Recorder::create(Recorder::openMicInput(fake), main);
    main.sync([&] { recorder->setOnInputLost([this](InputLoss l) { losses.add(inputLossName(l)); }); });
  }
  // Members are destroyed in reverse order, so the logs and vectors the callbacks write to would
  // go before the recorder does. Letting go of it here, on its own queue, ends it while they still
  // exist.
  void TearDown() override {
    main.sync([&] { recorder.reset(); });
    Recorder::setRecordingsFolderOverride(std::nullopt);
  }
  // Starts on the main queue and blocks the test thread until the recorder answers. The lambdas
  // refer to locals of this method, which stay valid because it does not return before the answer.
  // It must not be called from the main queue, which could then never run the posted start.
  bool start(std::optional<std::string> uid) {
    std::promise<bool> started;
    main.post([&] {
      recorder->start(
          uid,
          [this](float l, double seconds) {
            levels.push_back(l);
            levelSeconds += seconds;
          },
          [this](const std::vector<float>& s) {
            {
              std::lock_guard lock(handedOnLock);
              handedOn.insert(handedOn.end(), s.begin(), s.end());
            }
            // Marks a block that ends below zero. The test of a reopened input feeds positive
            // samples before the change and negative ones after it, so this tells it that audio
            // from the new device has come through.
            if (!s.empty() && s.back() < 0) written.add("negative");
          },
          [&](bool ok) { started.set_value(ok); });
    });
    return started.get_future().get();
  }
  // Empty when there is no recording to hand back, for example after a start that failed.
  std::optional<std::filesystem::path> stop() {
    std::optional<std::filesystem::path> url;
    main.sync([&] { url = recorder->stop(); });
    return url;
  }
  std::vector<std::filesystem::path> recordings() {
    std::vector<std::filesystem::path> out;
    for (auto& e : std::filesystem::directory_iterator(dir.path())) out.push_back(e.path());
    return out;
  }

  TempDir dir;
  SerialQueue main{"test.main"};
  std::shared_ptr<pulse::FakePulseClient> fake = std::make_shared<pulse::FakePulseClient>();
  std::shared_ptr<Recorder> recorder;
  std::vector<float> levels;
  double levelSeconds = 0;  // the sound the levels were measured over
  EventLog losses;
  EventLog written;
  // Every 16 kHz sample the recorder handed on while it recorded.
  std::mutex handedOnLock;
  std::vector<float> handedOn;
};

TEST_F(RecorderTest, DefaultInput_IsRecordedAt16kHzFloat) {
  ASSERT_TRUE(start(std::nullopt));
  // Half a second at 48 kHz is 24000 samples, sent as 50 blocks of 480, or 10 ms each. The length
  // must be a multiple of 480, since the last block would otherwise be read past the end of the
  // tone.
  auto tone = dorvu::test::sine(440, 0.5, 48000, 0.5);
  for (size_t i = 0; i < tone.size(); i += 480)
    fake->push("mic", std::vector<float>(tone.begin() + long(i), tone.begin() + long(i + 480)), 0);
  auto url = stop();
  ASSERT_TRUE(url);
  EXPECT_EQ(url->filename().string().rfind("tevrasko_", 0), 0u);
  EXPECT_EQ(url->extension(), ".wav");
  auto contents = readWavFile(*url);
  ASSERT_TRUE(contents);
  EXPECT_EQ(contents->sampleRateHz, 16000);
  // A third of the 24000 samples is 8000; the tolerance of 40 leaves room for what the resampler
  // does at the ends.
  EXPECT_NEAR(double(contents->samples.size()), 8000, 40);
  // A sine of amplitude 0.5 has an RMS of 0.5 / √2, about 0.354. The measured stretch leaves out
  // the beginning and the end, where the conversion may not have settled.
  EXPECT_NEAR(dorvu::test::rms(contents->samples, 500, 7000), 0.5 / std::sqrt(2.0), 0.01);
  // One level per pushed block, and 50 levels of 10 ms add up to the 0.5 seconds checked below.
  EXPECT_EQ(levels.size(), 50u);
  EXPECT_GT(levels.front(), 0.9f);
  EXPECT_NEAR(levelSeconds, 0.5, 1e-9) << "each level says how much sound it measured";
  auto info = recordingFileInfo(*url);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->bytesPerFrame, 4u);
  // A 44-byte header is followed by one 4-byte float per mono frame, so 8000 frames make 32044
  // bytes.
  EXPECT_EQ(info->fileSize, 44 + info->frames * 4);
  EXPECT_EQ(recordings().size(), 1u);
}

TEST_F(RecorderTest, UnknownPickedMic_FallsBackToDefault) {
  ASSERT_TRUE(start(std::string("no-such-mic")));
  EXPECT_EQ(fake->openCount("mic"), 1);
  EXPECT_TRUE(stop());
}

TEST_F(RecorderTest, NoInputAtAll_FailsAndLeavesNoFile) {
  fake->removeSource("mic");
  // The failed start must clean up after itself: no file, nothing for a later stop to return, and
  // no opening still marked as under way.
  EXPECT_FALSE(start(std::nullopt));
  EXPECT_FALSE(stop());
  EXPECT_TRUE(recordings().empty());
  EXPECT_FALSE(recorder->inputStillOpening());
}

TEST_F(RecorderTest, Cancel_LeavesNoFile) {
  ASSERT_TRUE(start(std::nullopt));
  fake->push("mic", std::vector<float>(480, 0.1f), 0);
  main.sync([&] { recorder->cancel(); });
  EXPECT_TRUE(recordings().empty());
}

TEST_F(RecorderTest, LostDefaultInput_ReopensTheNewDefaultAndKeepsRecording) {
  fake->addSource("usb", 16000, 1);
  ASSERT_TRUE(start(std::nullopt));
  fake->push("mic", std::vector<float>(4800, 0.25f), 0);
  std::promise<void> reopened;
  // Installed after the start, so the opening of the first microphone does not reach it. The
  // promise is set when the second device is opened in its place.
  fake->setOnOpen([&](const std::string& s) {
    if (s == "usb") reopened.set_value();
  });
  fake->removeSource("mic");
  // A block pushed before the new device is open would have no stream to arrive on, so the push
  // has to wait for the opening.
  reopened.get_future().get();
  fake->push("usb", std::vector<float>(1600, -0.25f), 0);
  // Without this wait the stop could come before the pushed block has been handed on, and the file
  // would end with the old device's audio.
  ASSERT_TRUE(written.waitFor("negative"));
  auto url = stop();
  ASSERT_TRUE(url);
  auto contents = readWavFile(*url);
  ASSERT_TRUE(contents);
  auto& s = contents->samples;
  // 4800 samples at 48 kHz become about 1600, and the 1600 from the 16 kHz device stay as they
  // are, about 3200 in all. Index 800 therefore lies in the middle of the first part.
  ASSERT_GT(s.size(), 3000u);
  EXPECT_GT(s[800], 0.2f) << "audio from before the change";
  EXPECT_LT(s.back(), -0.2f) << "audio from the reopened input";
  EXPECT_EQ(losses.count("stopped") + losses.count("usingDefaultMic"), 0u);
}

TEST_F(RecorderTest, PickedMicLost_ReportsUsingDefaultOnce) {
  fake->addSource("headset", 16000, 1);
  ASSERT_TRUE(start(std::string("headset")));
  EXPECT_EQ(fake->openCount("headset"), 1);
  fake->removeSource("headset");
  ASSERT_TRUE(losses.waitFor("usingDefaultMic"));
  EXPECT_TRUE(stop());
  // Counted after the stop, so that a second notice sent during the rest of the recording would be
  // seen too.
  EXPECT_EQ(losses.count("usingDefaultMic"), 1u);
}

TEST_F(RecorderTest, OnlyInputUnplugged_ReportsStoppedAndKeepsTheFile) {
  ASSERT_TRUE(start(std::nullopt));
  fake->push("mic", std::vector<float>(4800, 0.25f), 0);
  fake->removeSource("mic");
  ASSERT_TRUE(losses.waitFor("stopped"));
  auto url = stop();
  ASSERT_TRUE(url);
  auto contents = readWavFile(*url);
  ASSERT_TRUE(contents);
  // The 4800 samples pushed before the loss come to about 1600 at 16 kHz. The bound sits a little
  // lower because the resampler may hold back its tail.
  EXPECT_GT(contents->samples.size(), 1500u);
  EXPECT_EQ(losses.count("stopped"), 1u);
}

// The folder of the user's session that lives in memory, for as long as a test runs.
class RuntimeFolder {
 public:
  // The old value is copied into a string, as the pointer from getenv may no longer be valid once
  // setenv has changed the variable. The temporary folder already exists here, because members are
  // initialised before the body runs.
  RuntimeFolder() {
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) m_old = old;
    ::setenv("XDG_RUNTIME_DIR", m_dir.path().c_str(), 1);
  }
  // A variable that was not set before is removed rather than set to nothing, as the two are
  // different to a reader of the environment. The folder itself is deleted only after this body,
  // when no path points to it any more.
  ~RuntimeFolder() {
    if (m_old) ::setenv("XDG_RUNTIME_DIR", m_old->c_str(), 1);
    else ::unsetenv("XDG_RUNTIME_DIR");
  }
  const std::filesystem::path& path() const { return m_dir.path(); }

 private:
  TempDir m_dir;
  std::optional<std::string> m_old;
};

// A dictation on a disk that has no room: what the recording file cannot take stays in memory,
// and the stop hands back the whole recording, every sample in order. While the disk is still
// full it comes from a folder in memory and leaves nothing on the disk; once the disk has room
// again before the stop, it is the file in the recordings folder.
TEST_F(RecorderTest, AFullDisk_LosesNoSampleOfTheRecording) {
  struct Case {
    const char* name;
    size_t roomLeft;      // bytes free when the recording starts
    bool roomBeforeStop;  // the disk is given room back halfway through
  };
  for (const Case& c : {Case{"full from the start", 0, false}, Case{"24 KB left", 24 * 1024, false},
                        Case{"room again before the stop", 0, true}}) {
    SCOPED_TRACE(c.name);
    dorvu::test::SmallDisk disk;
    DORVU_NEEDS_SMALL_DISK(disk);
    RuntimeFolder memory;
    // Reserves the room with a file, fills up the rest and then deletes that file, so about this
    // many bytes are free when the recording starts. The temporary stream is closed at the end of
    // the statement, before the disk is filled. 24 KB hold at most 6144 float samples, less than
    // half of the second recorded here.
    if (c.roomLeft) std::ofstream(disk / "room") << std::string(c.roomLeft, 'r');
    disk.fill();
    std::filesystem::remove(disk / "room");
    Recorder::setRecordingsFolderOverride(disk.path());
    {
      std::lock_guard lock(handedOnLock);
      // The fixture lives through all three cases, so samples from the one before would otherwise
      // count as expected here.
      handedOn.clear();
    }
    ASSERT_TRUE(start(std::nullopt));
    const auto tone = dorvu::test::sine(440, 1.0, 48000, 0.5);
    for (size_t i = 0; i < tone.size(); i += 480) {
      // Half of the 48000 samples is 24000, which is the start of block 50, so the comparison is
      // met exactly once. With a length whose half is no multiple of 480 the disk would never get
      // its room back.
      if (c.roomBeforeStop && i == tone.size() / 2) disk.free();
      fake->push("mic", std::vector<float>(tone.begin() + long(i), tone.begin() + long(i + 480)), 0);
    }
    const auto url = stop();
    ASSERT_TRUE(url);
    const auto contents = readWavFile(*url);
    ASSERT_TRUE(contents) << url->string();
    std::vector<float> expected;
    {
      std::lock_guard lock(handedOnLock);
      expected = handedOn;
    }
    // Keeps the comparison from passing on two empty recordings; one second of tone should give
    // about 16000 samples.
    ASSERT_GT(expected.size(), 15000u);
    EXPECT_EQ(contents->samples.size(), expected.size());
    EXPECT_TRUE(contents->samples == expected) << "every sample, in order";
    std::vector<std::string> onDisk;
    for (const auto& e : std::filesystem::directory_iterator(disk.path()))
      if (e.path().filename() != ".filler") onDisk.push_back(e.path().filename().string());
    std::optional<std::string> offDisk;
    main.sync([&] { offDisk = recorder->keptOffDisk(); });
    if (c.roomBeforeStop) {
      EXPECT_EQ(url->parent_path(), disk.path());
      EXPECT_EQ(onDisk.size(), 1u);
      EXPECT_EQ(offDisk, std::nullopt);
    } else {
      EXPECT_EQ(offDisk, "The disk is full") << "the user hears why";
      // Searching backwards from position 0 can match only at the start, so this asks whether the
      // path begins with the memory folder.
      EXPECT_EQ(url->string().rfind(memory.path().string(), 0), 0u) << url->string();
      EXPECT_TRUE(onDisk.empty()) << "the part the disk took goes, the whole is in memory";
    }
    std::error_code ec;
    std::filesystem::remove(*url, ec);
  }
}

TEST(RecorderStaticTest, MeterLevel_Table) {
  struct Case {
    std::vector<float> block;
    float level;
  };
  auto full = dorvu::test::sine(1000, 0.01, 16000, 1.0);
  // Silence and an empty block both give 0, a full-scale sine gives 1. A steady 0.01 gives 0.25 to
  // the power 0.7, about 0.379, so quiet sound still moves the meter visibly.
  for (const Case& c : {Case{std::vector<float>(160, 0.0f), 0.0f}, Case{full, 1.0f},
                        Case{std::vector<float>(160, 0.01f), std::pow(0.25f, 0.7f)}, Case{{}, 0.0f}}) {
    EXPECT_NEAR(Recorder::meterLevel(c.block), c.level, 1e-4);
  }
}

TEST(RecorderStaticTest, RemoveRecordings_OnlyOldPrefixedWavFiles) {
  TempDir dir;
  for (const char* name : {"tevrasko_A.wav", "tevrasko_B.m4a", "other.wav"}) std::ofstream(dir / name) << "x";
  // A limit one hour ahead makes every file old enough, so only prefix and extension decide which
  // one goes. The folder that does not exist must be passed over without an exception.
  auto future = std::filesystem::file_time_type::clock::now() + std::chrono::hours(1);
  Recorder::removeRecordings({dir.path(), dir / "missing"}, future);
  EXPECT_FALSE(std::filesystem::exists(dir / "tevrasko_A.wav"));
  EXPECT_TRUE(std::filesystem::exists(dir / "tevrasko_B.m4a"));
  EXPECT_TRUE(std::filesystem::exists(dir / "other.wav"));
  std::ofstream(dir / "tevrasko_C.wav") << "x";
  // With the limit an hour in the past the new file has the right name but is too young, and
  // stays.
  Recorder::removeRecordings({dir.path()}, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  EXPECT_TRUE(std::filesystem::exists(dir / "tevrasko_C.wav"));
}

TEST(RecorderStaticTest, AudioFileDuration) {
  TempDir dir;
  {
    auto w = FloatWavWriter::create(dir / "two.wav");
    ASSERT_TRUE(w);
    ASSERT_TRUE((*w)->write(std::vector<float>(32000, 0.1f)));
  }
  EXPECT_EQ(Recorder::audioFileDuration(dir / "two.wav"), 2.0);
  EXPECT_EQ(Recorder::audioFileDuration(dir / "none.wav"), std::nullopt);
}

TEST(RecorderPlaybackTest, PlaysEverySampleIntoTheFileInChunks) {
  TempDir dir;
  Recorder::setRecordingsFolderOverride(dir.path());
  SerialQueue main("test.main");
  // No source is added: playing back given samples must work without any microphone.
  auto fake = std::make_shared<pulse::FakePulseClient>();
  auto recorder = Recorder::create(Recorder::openMicInput(fake), main);
  std::atomic<int> levels{0};
  std::vector<size_t> sizes;
  std::promise<bool> started;
  std::promise<void> finished;
  // 3300 samples are ten chunks of 320 and a last one of 100, hence eleven chunks and eleven
  // levels.
  std::vector<float> samples(3300, 0.2f);
  main.post([&] {
    recorder->startPlayback(
        samples, [&](float, double) { ++levels; }, [&](const std::vector<float>& c) { sizes.push_back(c.size()); },
        [&](bool ok) { started.set_value(ok); }, [&] { finished.set_value(); });
  });
  ASSERT_TRUE(started.get_future().get());
  // Stopping before the playback has finished could cut the file short. The chunk sizes are also
  // read only after this point, since they are collected without a lock.
  finished.get_future().get();
  std::optional<std::filesystem::path> url;
  main.sync([&] { url = recorder->stop(); });
  ASSERT_TRUE(url);
  auto contents = readWavFile(*url);
  ASSERT_TRUE(contents);
  EXPECT_EQ(contents->samples.size(), 3300u);
  EXPECT_EQ(levels.load(), 11);
  ASSERT_EQ(sizes.size(), 11u);
  EXPECT_EQ(sizes.back(), 100u);
  main.sync([&] { recorder.reset(); });
  Recorder::setRecordingsFolderOverride(std::nullopt);
}

// ---- meeting microphone ----

TEST(MeetingMicTest, DeviceChoice) {
  struct Case {
    const char* name;
    std::optional<std::string> picked;
    std::string opened;
    // True whenever the opened device is the default, even if the user picked it by name; only a
    // pick that differs from the default is held on to.
    bool follows;
  };
  for (const Case& c :
       {Case{"no pick", std::nullopt, "mic", true}, Case{"pick is default", std::string("mic"), "mic", true},
        Case{"separate pick", std::string("headset"), "headset", false},
        Case{"unknown pick", std::string("ghost"), "mic", true}}) {
    SCOPED_TRACE(c.name);
    auto fake = std::make_shared<pulse::FakePulseClient>();
    fake->addSource("mic");
    fake->addSource("headset");
    SerialQueue queue("test.meeting");
    std::vector<std::pair<std::string, bool>> opens;
    auto mic = MeetingMic::create(
        fake, queue,
        [&](const std::string& d, bool follows) {
          opens.emplace_back(d, follows);
          return std::make_shared<MicInput>(fake, d, MicInput::Mix::Average, follows);
        },
        [&] { return c.picked; });
    // An ASSERT inside a lambda leaves only the lambda, not the test, so the checks after it still
    // run if the start fails.
    queue.sync([&] { ASSERT_TRUE(mic->start()); });
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].first, c.opened);
    EXPECT_EQ(opens[0].second, c.follows);
    queue.sync([&] { mic->stop(); });
  }
}

// With no microphone left the server's default input is an output's monitor: the others' sound.
TEST(MeetingMicTest, AnOutputMonitorAsDefaultIsNoMicrophone) {
  struct Case {
    const char* name;
    std::optional<std::string> picked;
    std::optional<std::string> opened;  // none: the start fails
  };
  for (const Case& c : {Case{"no pick", std::nullopt, std::nullopt},
                        Case{"separate pick", std::string("headset"), std::string("headset")}}) {
    SCOPED_TRACE(c.name);
    auto fake = std::make_shared<pulse::FakePulseClient>();
    fake->addSink("speakers");
    fake->addSource("headset");
    // The default now points at the monitor that belongs to the sink. A picked microphone must
    // still be opened, while without a pick the start has to fail rather than record the speakers.
    fake->setDefaultSource("speakers.monitor");
    SerialQueue queue("test.meeting");
    std::vector<std::string> opens;
    auto mic = MeetingMic::create(
        fake, queue,
        [&](const std::string& d, bool follows) {
          opens.push_back(d);
          return std::make_shared<MicInput>(fake, d, MicInput::Mix::Average, follows);
        },
        [&] { return c.picked; });
    queue.sync([&] {
      auto r = mic->start();
      if (c.opened) {
        EXPECT_TRUE(r);
        EXPECT_EQ(opens, std::vector<std::string>{*c.opened});
      } else {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "no input device failed (-1)");
        // The message is evaluated only when the check fails, that is when the list has an
        // element, so front() is not called on an empty list.
        EXPECT_TRUE(opens.empty()) << opens.front();
      }
      mic->stop();
    });
    EXPECT_EQ(fake->openCount("speakers.monitor"), 0);
  }
}

TEST(MeetingMicTest, NoInputDevice_Fails) {
  auto fake = std::make_shared<pulse::FakePulseClient>();
  SerialQueue queue("test.meeting");
  // There is no function to open an input with, so the failure has to come before an opening is
  // tried.
  auto mic = MeetingMic::create(fake, queue, nullptr, [] { return std::nullopt; });
  queue.sync([&] {
    auto r = mic->start();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "no input device failed (-1)");
  });
}

TEST(MeetingMicTest, RestartStorm_GivesUpOnTheSixthAndPickedIgnoresDefaultChanges) {
  auto fake = std::make_shared<pulse::FakePulseClient>();
  fake->addSource("mic");
  SerialQueue queue("test.meeting");
  std::shared_ptr<MicCapture> last;
  int opened = 0;
  auto mic = MeetingMic::create(
      fake, queue,
      [&](const std::string& d, bool follows) {
        ++opened;
        // Keeps the newest input, because events are matched to the input they come from and the
        // test has to send them in its name.
        last = std::make_shared<MicInput>(fake, d, MicInput::Mix::Average, follows);
        return last;
      },
      [] { return std::nullopt; });
  std::vector<std::string> restarts;
  mic->onRestart = [&](const std::optional<Error>& e) { restarts.push_back(e ? e->message : "ok"); };
  queue.sync([&] { ASSERT_TRUE(mic->start()); });
  queue.sync([&] { mic->handleEvent(MicEvent::DefaultInputChanged, last, false); });
  EXPECT_EQ(opened, 1) << "an input that does not follow the default stays";
  // Holds on to the first input after restarts have replaced it, so that an event can be sent in
  // its name at the end.
  auto stale = last;
  // The variable is read anew in each round, so every loss concerns the input opened by the
  // restart before it. Five restarts succeed; the sixth loss is answered with an error, after
  // which the microphone is closed and its count is back at 0.
  for (int i = 0; i < 6; ++i) queue.sync([&] { mic->handleEvent(MicEvent::DeviceGone, last, true); });
  ASSERT_EQ(restarts.size(), 6u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(restarts[size_t(i)], "ok");
  EXPECT_EQ(restarts[5], "the microphone kept restarting failed (-1)");
  EXPECT_EQ(mic->restartCount(), 0u);
  EXPECT_FALSE(mic->isOpen());
  queue.sync([&] { mic->handleEvent(MicEvent::DeviceGone, stale, true); });
  EXPECT_EQ(restarts.size(), 6u) << "events from an old input are ignored";
  queue.sync([&] { mic->stop(); });
}

TEST(RecorderOpeningTest, SecondStartRefusedAndLateOpeningDiscarded) {
  TempDir dir;
  Recorder::setRecordingsFolderOverride(dir.path());
  auto fake = std::make_shared<pulse::FakePulseClient>();
  fake->addSource("mic");
  std::promise<void> release;
  auto gate = release.get_future().share();
  auto standard = Recorder::openMicInput(fake);
  // An opening that hangs until the test lets it go, as a device can.
  Recorder::OpenInput hanging = [&, gate](const MicTarget& t) {
    gate.wait();
    return standard(t);
  };
  SerialQueue main("test.main");
  auto recorder = Recorder::create(hanging, main);
  std::promise<bool> first, second;
  // Both starts are made in one task on the main queue, which returns although the first opening
  // is still held at the gate. An opening that ran on the main queue itself would block here for
  // good, as the gate is released only further down.
  main.sync([&] {
    recorder->start(std::nullopt, nullptr, nullptr, [&](bool ok) { first.set_value(ok); });
    recorder->start(std::nullopt, nullptr, nullptr, [&](bool ok) { second.set_value(ok); });
  });
  EXPECT_FALSE(second.get_future().get()) << "a second opening is refused";
  EXPECT_TRUE(recorder->inputStillOpening());
  std::optional<std::filesystem::path> url;
  main.sync([&] { url = recorder->stop(); });
  EXPECT_FALSE(url) << "nothing records yet";
  release.set_value();
  EXPECT_FALSE(first.get_future().get()) << "the late opening is thrown away";
  // Lets the work left on the main queue finish before the state, the open streams and the folder
  // are checked.
  main.waitIdle();
  EXPECT_FALSE(recorder->inputStillOpening());
  EXPECT_EQ(fake->openCount("mic"), 0);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "its file is deleted";
  main.sync([&] { recorder.reset(); });
  Recorder::setRecordingsFolderOverride(std::nullopt);
}
