/*
 * Tests the queue of audio files that a debug mode capture can play in place of the microphone.
 * The queue lives under one settings key, as a path or a list of paths, and the tests set that
 * key, call the capture functions and read it back to see what was consumed. Two writers make
 * small sound files in a temporary directory, so the format checks run on real bytes. The last
 * test follows the whole way from setting to replay, microphone or failure, with HOME pointing at
 * that directory.
 */
#include "modes/debug_mode_capture_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "platform/user_defaults.h"
#include "support/temp_dir.h"

namespace dorvu {
namespace {

namespace Capture = DebugModeCaptureFile;
using Level = DorvuLogger::Level;
using json = nlohmann::json;

// A 16-bit PCM WAV file of a constant level.
void writeWav(const std::filesystem::path& p, uint32_t rate, uint16_t channels, uint32_t frames) {
  std::ofstream o(p, std::ios::binary);
  auto u32 = [&](uint32_t v) { o.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { o.write(reinterpret_cast<const char*>(&v), 2); };
  const uint32_t data = frames * channels * 2;
  o.write("RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes: 4 for WAVE, 24 for the fmt chunk and 8 for the
  // data header make 36, so 40000 mono frames give 36 + 80000 = 80036.
  u32(36 + data);
  o.write("WAVE", 4);
  o.write("fmt ", 4);
  u32(16);
  u16(1);
  u16(channels);
  u32(rate);
  u32(rate * channels * 2);
  u16(uint16_t(channels * 2));
  u16(16);
  o.write("data", 4);
  u32(data);
  // 16384 of 32768 is half of full scale, the 0.5 that the load test expects back.
  for (uint32_t i = 0; i < frames * channels; ++i) u16(uint16_t(int16_t(16384)));
}

// A Sun audio file of 32-bit big-endian floats at a constant level: a sound file that is not WAV.
void writeAu(const std::filesystem::path& p, uint32_t rate, uint32_t channels, uint32_t frames) {
  std::ofstream o(p, std::ios::binary);
  auto be32 = [&](uint32_t v) {
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    o.write(b, 4);
  };
  o.write(".snd", 4);
  be32(24);                     // where the samples start
  be32(frames * channels * 4);  // their size
  be32(6);                      // 32-bit floats
  be32(rate);
  be32(channels);
  uint32_t half;
  const float level = 0.5f;
  // Copies the float's bits into an integer so that be32 can write them high byte first; 0.5f is
  // 0x3F000000.
  std::memcpy(&half, &level, 4);
  for (uint32_t i = 0; i < frames * channels; ++i) be32(half);
}

struct Lines {
  std::vector<std::string> lines;
  ai::LogSink sink() {
    // The sink holds a pointer to this object, so the object must stay in place while the sink is
    // in use.
    return [this](Level l, const std::string& s) { lines.push_back(std::string(DorvuLogger::word(l)) + " " + s); };
  }
};

struct DebugModeCaptureFileTest : ::testing::Test {
  test::TempDir dir;
  // Built from dir, so it has to be declared after it.
  UserDefaults d{dir / "settings.json", {}};
  Lines log;
  std::string file(const std::string& name) { return (dir / name).string(); }
};

TEST_F(DebugModeCaptureFileTest, QueueOperations) {
  EXPECT_EQ(Capture::paths(d), std::nullopt);
  Capture::queue("a.wav", d);
  EXPECT_EQ(d.value(Capture::kKey), json::array({"a.wav"}));
  // A bare string counts as a list of one, and queueing in front of it turns the value into an
  // array.
  d.set(Capture::kKey, "a.wav");
  Capture::queue("new.wav", d);
  EXPECT_EQ(d.value(Capture::kKey), json::array({"new.wav", "a.wav"}));
  // Duplicates are kept, so the same file can be queued twice.
  Capture::queue("a.wav", d);
  EXPECT_EQ(Capture::paths(d), (std::vector<std::string>{"a.wav", "new.wav", "a.wav"}));
  Capture::withdraw("a.wav", d);  // only the first entry
  EXPECT_EQ(Capture::paths(d), (std::vector<std::string>{"new.wav", "a.wav"}));
  EXPECT_TRUE(Capture::isWaiting("new.wav", d));
  EXPECT_FALSE(Capture::isWaiting("~/new.wav", d));  // exact texts
  Capture::withdraw("missing.wav", d);
  EXPECT_EQ(Capture::paths(d), (std::vector<std::string>{"new.wav", "a.wav"}));
  // Withdrawing the last entry removes the key instead of leaving an empty list, which takeNext
  // would report as a failure.
  Capture::withdraw("new.wav", d);
  Capture::withdraw("a.wav", d);
  EXPECT_FALSE(d.contains(Capture::kKey));

  // One wrong item spoils the whole list, even with a.wav in it. Withdrawing leaves such a value
  // alone, while queueing replaces it.
  for (const json& refused : {json(5), json::object(), json::array({"a.wav", 3})}) {
    SCOPED_TRACE(refused.dump());
    d.set(Capture::kKey, refused);
    EXPECT_EQ(Capture::paths(d), std::nullopt);
    EXPECT_FALSE(Capture::isWaiting("a.wav", d));
    Capture::withdraw("a.wav", d);
    EXPECT_EQ(d.value(Capture::kKey), refused);  // nothing written
    Capture::queue("q.wav", d);
    EXPECT_EQ(d.value(Capture::kKey), json::array({"q.wav"}));
  }
}

TEST_F(DebugModeCaptureFileTest, LoadChecksTheFileAndNeverConverts) {
  writeWav(dir / "ok.wav", 16000, 1, 40000);
  writeWav(dir / "cd.wav", 44100, 2, 100);
  writeWav(dir / "stereo16k.wav", 16000, 2, 100);
  writeWav(dir / "mono8k.wav", 8000, 1, 100);
  writeWav(dir / "empty.wav", 16000, 1, 0);
  std::ofstream(dir / "notes.txt") << "not audio at all, just some words";
  writeAu(dir / "ok.au", 16000, 1, 40000);
  writeAu(dir / "cd.au", 44100, 2, 100);
  struct Case {
    std::string path;
    std::string want;  // empty: samples
  };
  // A leading ~ resolves against the directory given as the second argument, here the one holding
  // ok.wav. The .au files show that the format isn't tied to WAV, and a wrong rate or channel
  // count is refused, naming the numbers found.
  const Case cases[] = {
      {file("ok.wav"), ""},
      {"~/ok.wav", ""},
      {file("cd.wav"), "44100 Hz, 2 channel(s); needs 16 kHz mono"},
      {file("stereo16k.wav"), "16000 Hz, 2 channel(s); needs 16 kHz mono"},
      {file("mono8k.wav"), "8000 Hz, 1 channel(s); needs 16 kHz mono"},
      {file("empty.wav"), "no audio in it"},
      {file("ok.au"), ""},
      {file("cd.au"), "44100 Hz, 2 channel(s); needs 16 kHz mono"},
      {file("notes.txt"), "not a readable audio file"},
      {file("missing.wav"), "no such file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = Capture::load(c.path, dir.path());
    if (c.want.empty()) {
      ASSERT_TRUE(std::holds_alternative<std::vector<float>>(r));
      const auto& s = std::get<std::vector<float>>(r);
      EXPECT_EQ(s.size(), 40000u);
      EXPECT_NEAR(s[0], 0.5f, 1e-3f);
    } else {
      ASSERT_TRUE(std::holds_alternative<Capture::LoadFailure>(r));
      EXPECT_EQ(std::get<Capture::LoadFailure>(r).description(), c.want);
    }
  }
}

TEST_F(DebugModeCaptureFileTest, TakeNextConsumesGoodAndBadEntries) {
  writeWav(dir / "a.wav", 16000, 1, 16000);
  writeWav(dir / "b.wav", 44100, 2, 10);
  d.set(Capture::kKey, json::array({file("a.wav"), file("b.wav"), file("c.wav")}));

  auto first = Capture::takeNext(d);
  ASSERT_TRUE(std::holds_alternative<Capture::Samples>(first));
  EXPECT_EQ(std::get<Capture::Samples>(first).path, file("a.wav"));
  EXPECT_EQ(std::get<Capture::Samples>(first).samples.size(), 16000u);
  EXPECT_EQ(d.value(Capture::kKey), json::array({file("b.wav"), file("c.wav")}));

  // b.wav is 44.1 kHz stereo. A failed entry is consumed too, so it can't block the ones behind
  // it.
  auto second = Capture::takeNext(d);
  ASSERT_TRUE(std::holds_alternative<Capture::Failed>(second));
  EXPECT_EQ(std::get<Capture::Failed>(second).path, file("b.wav"));
  EXPECT_EQ(d.value(Capture::kKey), json::array({file("c.wav")}));

  auto third = Capture::takeNext(d);
  EXPECT_EQ(std::get<Capture::Failed>(third).reason, "no such file");
  EXPECT_FALSE(d.contains(Capture::kKey));
  EXPECT_TRUE(std::holds_alternative<Capture::Nothing>(Capture::takeNext(d)));

  struct Refused {
    json value;
    std::string reason;
  };
  // With no single file to blame, the failure carries no path. An empty list is a failure as well,
  // unlike a missing key, and in each case the key is cleared so the next call starts afresh.
  for (const auto& r : {Refused{5, "the key is not a path or a list of paths"},
                        Refused{json::array({"a.wav", 2}), "the key is not a path or a list of paths"},
                        Refused{json::array(), "the key is an empty list"}}) {
    SCOPED_TRACE(r.value.dump());
    d.set(Capture::kKey, r.value);
    auto n = Capture::takeNext(d);
    ASSERT_TRUE(std::holds_alternative<Capture::Failed>(n));
    EXPECT_EQ(std::get<Capture::Failed>(n).path, std::nullopt);
    EXPECT_EQ(std::get<Capture::Failed>(n).reason, r.reason);
    EXPECT_FALSE(d.contains(Capture::kKey));
  }
}

TEST_F(DebugModeCaptureFileTest, DictationStartUsesTheQueueOnlyForModeCapturesWithHooks) {
  writeWav(dir / "clip.wav", 16000, 1, 40000);
  const char* oldHome = std::getenv("HOME");
  // Copied because setenv may invalidate the pointer that getenv returned.
  const std::string saved = oldHome ? oldHome : "";
  ::setenv("HOME", dir.path().c_str(), 1);

  // An ordinary dictation, or a build without developer hooks: microphone, setting untouched.
  for (auto [capture, hooks] : {std::pair{false, true}, std::pair{true, false}}) {
    d.set(Capture::kKey, "~/clip.wav");
    auto s = Capture::forDictationStart(capture, hooks, d, log.sink());
    EXPECT_TRUE(std::holds_alternative<Capture::UseMicrophone>(s));
    EXPECT_EQ(d.value(Capture::kKey), json("~/clip.wav"));
    EXPECT_TRUE(log.lines.empty());
  }

  auto s = Capture::forDictationStart(true, true, d, log.sink());
  ASSERT_TRUE(std::holds_alternative<Capture::Replay>(s));
  EXPECT_EQ(std::get<Capture::Replay>(s).samples.size(), 40000u);
  EXPECT_FALSE(d.contains(Capture::kKey));
  // 40000 samples at 16000 per second are 2.5 s. The path is logged as it stood in the setting,
  // with ~ not expanded.
  EXPECT_EQ(log.lines, std::vector<std::string>{"INFO debugModeCaptureFile: playing ~/clip.wav (2.5 s) instead of the "
                                                "microphone"});

  // Queue empty: the microphone.
  EXPECT_TRUE(std::holds_alternative<Capture::UseMicrophone>(Capture::forDictationStart(true, true, d, log.sink())));

  // A bad value stops the capture rather than falling back to the microphone; the log says "the
  // key" where a path would stand.
  d.set(Capture::kKey, 5);
  auto bad = Capture::forDictationStart(true, true, d, log.sink());
  ASSERT_TRUE(std::holds_alternative<Capture::StartFailed>(bad));
  EXPECT_EQ(std::get<Capture::StartFailed>(bad).message, "Recording failed to start");
  EXPECT_EQ(log.lines.back(),
            "ERROR debugModeCaptureFile: the key: the key is not a path or a list of paths; the "
            "capture stopped, the microphone stayed off");

  d.set(Capture::kKey, "/nowhere/x.wav");
  EXPECT_TRUE(std::holds_alternative<Capture::StartFailed>(Capture::forDictationStart(true, true, d, log.sink())));
  EXPECT_EQ(log.lines.back(),
            "ERROR debugModeCaptureFile: /nowhere/x.wav: no such file; the capture stopped, the "
            "microphone stayed off");

  // oldHome serves only as a flag here: it tells a HOME that was unset from one that was empty.
  if (oldHome) ::setenv("HOME", saved.c_str(), 1);
  else ::unsetenv("HOME");
}

}  // namespace
}  // namespace dorvu
