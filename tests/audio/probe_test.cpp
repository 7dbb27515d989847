/*
 * Checks the command-line probes from the parsing of their options to the files they leave behind.
 * The microphone probe is tested in its parts, the percentiles, the summary, the cycle lines and
 * the analysis of a WAV file, and then as whole runs that record through a fake sound server. A
 * run writes one JSON line per cycle, a summary and a file named done into its output folder. The
 * meeting probe is covered by a measurement of the default microphone and by a run that reads two
 * WAV files instead of devices.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "audio/float_wav_writer.h"
#include "audio/meeting_probe.h"
#include "audio/mic_probe.h"
#include "audio/probe_options.h"
#include "platform/pulse/fake_pulse_client.h"
#include "support/temp_dir.h"

using namespace dorvu;
using namespace dorvu::audio;
using dorvu::test::TempDir;

namespace {
// A file that cannot be opened gives an empty list, the same as an empty file, so a test that
// cares about the difference has to check that the file exists.
std::vector<std::string> lines(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}
}  // namespace

TEST(ProbeOptionsTest, ValuesNumbersAndLists) {
  std::vector<std::string> args{"--seconds", "2.5", "--beep-at", "1,,x,12.5,3", "--out"};
  EXPECT_EQ(probe::optionValue("--seconds", args), "2.5");
  EXPECT_EQ(probe::optionValue("--out", args), std::nullopt) << "last argument counts as absent";
  // The empty piece between the two commas and the x are skipped, and the numbers around them keep
  // their order.
  EXPECT_EQ(probe::optionNumbers("--beep-at", args), (std::vector<double>{1, 12.5, 3}));
  struct Case {
    std::string text;
    std::optional<long long> whole;
    std::optional<double> number;
  };
  // The whole text has to be a number: 3x is refused rather than read as 3, and 1.5 is a number
  // but not a whole one. A sign is accepted, but not on its own.
  for (const Case& c : {Case{"12", 12, 12.0},
                        {"+3", 3, 3.0},
                        {"-4", -4, -4.0},
                        {"1.5", {}, 1.5},
                        {"x", {}, {}},
                        {"", {}, {}},
                        {"3x", {}, {}},
                        {"-", {}, {}}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(probe::parseWhole(c.text), c.whole);
    EXPECT_EQ(probe::parseNumber(c.text), c.number);
  }
}

TEST(MicProbeTest, PercentileAndSummary) {
  EXPECT_EQ(mic_probe::percentile({}, 0.5), -1);
  EXPECT_EQ(mic_probe::percentile({120}, 0.95), 120);
  std::vector<int> ten{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // With an even count the upper of the two middle values is taken, 6 and not 5.5, so a percentile
  // is always one of the values given.
  EXPECT_EQ(mic_probe::percentile(ten, 0.5), 6);
  EXPECT_EQ(mic_probe::percentile(ten, 0.95), 10);

  auto empty = mic_probe::summary({}, 1.0);
  EXPECT_EQ(empty["cycles"], 0);
  EXPECT_EQ(empty["startMsMax"], -1);
  EXPECT_EQ(empty["startMsP50"], -1);

  // Two cycles that started, one of them weak in several ways, and two that did not. Each count
  // below is chosen to show which cycles it takes in.
  std::vector<mic_probe::Cycle> cycles(4);
  cycles[0] = {0, "default", true, 120, 1.0, -20, 0, std::nullopt};
  cycles[1] = {1, "default", true, 80, 0.5, -120, 3, std::string("stopped")};
  cycles[2] = {2, "default", false, 5000, 0, -200, 0, std::string("start hung")};
  cycles[3] = {3, "default", false, 10, 0, -200, 0, std::nullopt};
  auto s = mic_probe::summary(cycles, 1.0);
  EXPECT_EQ(s["cycles"], 4);
  EXPECT_EQ(s["started"], 2);
  // A start that hung has its own count and is not a lost notice as well, although both are stored
  // in the same field.
  EXPECT_EQ(s["hung"], 1);
  EXPECT_EQ(s["lostNotices"], 1);
  // Only the second cycle counts, at -120 dB. The two at -200 dB never started, so their silence
  // says nothing about the microphone.
  EXPECT_EQ(s["silent"], 1);
  EXPECT_EQ(s["withQuietWindows"], 1);
  // Half a second was recorded where 1.0 was asked for. The cycles with 0 seconds are not counted
  // as short, because they did not start.
  EXPECT_EQ(s["short"], 1);
  // The 5000 ms of the hung start are left out; only 120 and 80 take part. Their median is the
  // upper one, 120.
  EXPECT_EQ(s["startMsMax"], 120);
  // The start times are whole milliseconds in the summary as in the cycle lines.
  for (const char* key : {"startMsP50", "startMsP95", "startMsMax"}) {
    EXPECT_TRUE(s[key].is_number_integer()) << key << " " << s[key].dump();
    EXPECT_TRUE(empty[key].is_number_integer()) << key << " " << empty[key].dump();
  }
  EXPECT_NE(s.dump(2).find("\"startMsP50\": 120"), std::string::npos) << s.dump(2);
}

TEST(MicProbeTest, CycleLine_KeepsItsKeyOrderAndLeavesOutNoLoss) {
  // Compared as text, since parsing the line would hide a change in the order of the keys or in
  // how a number is written, such as 1.0 turning into 1.
  EXPECT_EQ(mic_probe::encode({3, "picked", true, 42, 1.0, -20.5, 2, std::nullopt}),
            R"({"cycle":3,"mic":"picked","started":true,"startMs":42,"seconds":1.0,"rmsDb":-20.5,"quietWindows":2})");
  EXPECT_NE(
      mic_probe::encode({0, "default", false, 0, 0, -200, 0, std::string("start hung")}).find(R"("lost":"start hung")"),
      std::string::npos);
}

TEST(MicProbeTest, Analyse_CountsQuietWindowsAfterTheFirst) {
  TempDir dir;
  std::vector<float> s(16000, 0.1f);
  // Windows are 1600 samples, 0.1 seconds, so this silences exactly windows 3 and 4 counted from
  // 0.
  std::fill(s.begin() + 4800, s.begin() + 8000, 0.0f);  // two silent windows
  {
    auto w = FloatWavWriter::create(dir / "r.wav");
    ASSERT_TRUE(w);
    ASSERT_TRUE((*w)->write(s));
  }
  auto a = mic_probe::analyse(dir / "r.wav", dir / "levels.txt");
  EXPECT_EQ(a.quietWindows, 2);
  EXPECT_DOUBLE_EQ(a.seconds, 1.0);
  // A fifth of the second is silent, so the mean square is 0.01 * 0.8 = 0.008, about -20.97 dB.
  EXPECT_NEAR(a.db, 10 * std::log10(0.01 * 0.8), 0.01);
  auto levels = lines(dir / "levels.txt");
  // Ten windows give nine lines because the first is left out. The first line therefore starts at
  // 0.1 seconds, where a steady 0.1 is -20 dB, and the third at 0.3, where silence is written as
  // -200.
  ASSERT_EQ(levels.size(), 9u);
  EXPECT_EQ(levels[0], "0.1 -20.0");
  EXPECT_EQ(levels[2], "0.3 -200.0");

  {
    auto w = FloatWavWriter::create(dir / "short.wav");
    ASSERT_TRUE(w);
    // 3000 samples hold one whole window, which is the one left out. No quiet window is counted
    // although all of it is silent, and the levels file is created but stays empty.
    ASSERT_TRUE((*w)->write(std::vector<float>(3000, 0.0f)));
  }
  auto shortOne = mic_probe::analyse(dir / "short.wav", dir / "short.txt");
  EXPECT_EQ(shortOne.quietWindows, 0);
  EXPECT_TRUE(std::filesystem::exists(dir / "short.txt"));
  EXPECT_EQ(std::filesystem::file_size(dir / "short.txt"), 0u);
  auto missing = mic_probe::analyse(dir / "none.wav", dir / "none.txt");
  EXPECT_EQ(missing.db, -200);
  EXPECT_FALSE(std::filesystem::exists(dir / "none.txt"));
}

TEST(MicProbeTest, Cycles_WriteLinesSummaryAndDone) {
  TempDir dir;
  auto fake = std::make_shared<pulse::FakePulseClient>();
  fake->addSource("mic");
  // The test does not create this folder. The run has to, as is_empty below would throw for a path
  // that does not exist.
  Recorder::setRecordingsFolderOverride(dir / "recordings");
  mic_probe::runCycles(dir.path(), 3, std::string("no-such-mic"), 0.05, Recorder::openMicInput(fake));
  Recorder::setRecordingsFolderOverride(std::nullopt);
  auto cycleLines = lines(dir / "cycles.jsonl");
  ASSERT_EQ(cycleLines.size(), 3u);
  // The cycles take the picked and the default microphone in turn, beginning with the picked one.
  // That device is unknown, yet the cycle starts, because the recorder falls back to the default.
  EXPECT_NE(cycleLines[0].find(R"("mic":"picked","started":true)"), std::string::npos);
  EXPECT_NE(cycleLines[1].find(R"("mic":"default","started":true)"), std::string::npos);
  auto summary = nlohmann::json::parse(std::ifstream(dir / "summary.json"));
  EXPECT_EQ(summary["cycles"], 3);
  EXPECT_EQ(summary["started"], 3);
  EXPECT_EQ(summary["silent"], 3) << "nothing was fed";
  EXPECT_TRUE(std::filesystem::exists(dir / "done"));
  EXPECT_TRUE(std::filesystem::is_empty(dir / "recordings")) << "each recording is deleted";
}

TEST(MicProbeTest, NoInput_CyclesAreRecordedAsNotStarted) {
  TempDir dir;
  auto fake = std::make_shared<pulse::FakePulseClient>();
  Recorder::setRecordingsFolderOverride(dir / "recordings");
  mic_probe::runCycles(dir.path(), 0, std::nullopt, 0.05, Recorder::openMicInput(fake));
  EXPECT_TRUE(lines(dir / "cycles.jsonl").empty());
  // Cycles that cannot start still get their line, with the level at -200, so the number of lines
  // matches the number of cycles asked for.
  mic_probe::runCycles(dir.path(), 1, std::nullopt, 0.05, Recorder::openMicInput(fake));
  Recorder::setRecordingsFolderOverride(std::nullopt);
  auto l = lines(dir / "cycles.jsonl");
  ASSERT_EQ(l.size(), 1u);
  EXPECT_NE(l[0].find(R"("started":false)"), std::string::npos);
  EXPECT_NE(l[0].find(R"("rmsDb":-200.0)"), std::string::npos);
}

// A count or a length that is no number runs with its default; no cycles at all is a run too,
// one that ends with an empty summary.
TEST(ProbeCommandLineTest, MicProbeOptionsThatAreNoNumbersTakeTheirDefaults) {
  struct Case {
    std::vector<std::string> args;
    long long cycles;
    double seconds;
  };
  // Text that is no number, or no finite one like inf, gives the defaults of 300 cycles and 1
  // second. Real numbers are kept within limits for the length only: -2 becomes 0 and 1e9 becomes
  // 3600, while -4 cycles are passed on as they are.
  const Case cases[] = {
      {{}, 300, 1.0},
      {{"--cycles", "12", "--seconds", "0.25"}, 12, 0.25},
      {{"--cycles", "twelve", "--seconds", "long"}, 300, 1.0},
      {{"--cycles", "1.5", "--seconds", "inf"}, 300, 1.0},
      {{"--cycles", "0"}, 0, 1.0},
      {{"--cycles", "-4"}, -4, 1.0},
      {{"--cycles", "+7", "--seconds", "-2"}, 7, 0.0},
      {{"--seconds", "1e9"}, 300, 3600.0},
      {{"--cycles"}, 300, 1.0},  // a value missing at the end counts as absent
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"--mic-probe", "--out", "/tmp/x"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The last argument names the case in a failure message; the list is never empty, as the three
    // fixed arguments come first.
    SCOPED_TRACE(args.back());
    const auto options = mic_probe::runOptions(args);
    EXPECT_EQ(options.cycles, c.cycles);
    EXPECT_DOUBLE_EQ(options.seconds, c.seconds);
  }
  TempDir dir;
  auto fake = std::make_shared<pulse::FakePulseClient>();
  Recorder::setRecordingsFolderOverride(dir / "recordings");
  mic_probe::runCycles(dir.path(), 0, std::nullopt, 0.05, Recorder::openMicInput(fake));
  Recorder::setRecordingsFolderOverride(std::nullopt);
  auto summary = nlohmann::json::parse(std::ifstream(dir / "summary.json"));
  EXPECT_EQ(summary["cycles"], 0);
  EXPECT_EQ(summary["started"], 0);
  EXPECT_TRUE(std::filesystem::exists(dir / "done"));
}

// Without its folder a probe has nothing to do: it says so and ends with status 2.
TEST(ProbeCommandLineTest, MissingOut_EndsWithStatusTwo) {
  EXPECT_EQ(mic_probe::run({"--mic-probe"}), 2);
  EXPECT_EQ(mic_probe::run({"--mic-probe", "--out"}), 2);
  EXPECT_EQ(meeting_probe::run({"--meeting-probe"}), 2);
  EXPECT_EQ(meeting_probe::run({"--meeting-probe", "--out"}), 2);
}

TEST(MeetingProbeTest, MeasureDefaultMicrophone_AnswersFramesLevelOrError) {
  auto queue = std::make_shared<SerialQueue>("test.probe");
  struct Answer {
    int64_t frames;
    std::optional<std::string> error;
    double rms;
  };
  auto fake = std::make_shared<pulse::FakePulseClient>();
  std::promise<Answer> none;
  // The fake has no source yet, so the answer must still come, with an error and no frames;
  // otherwise the wait below would never end.
  meeting_probe::measureDefaultMicrophone(fake, 0.05, queue, [&](int64_t f, std::optional<std::string> e, double r) {
    none.set_value({f, e, r});
  });
  auto a = none.get_future().get();
  EXPECT_EQ(a.frames, 0);
  EXPECT_EQ(a.error, "no default input");

  fake->addSource("mic");
  // Pushes the block from within the opening, so it lands inside the short measuring time whatever
  // the timing of the threads. A constant 0.5 has an RMS of exactly 0.5.
  fake->setOnOpen([&](const std::string& s) { fake->push(s, std::vector<float>(1600, 0.5f), 0); });
  std::promise<Answer> some;
  meeting_probe::measureDefaultMicrophone(fake, 0.05, queue, [&](int64_t f, std::optional<std::string> e, double r) {
    some.set_value({f, e, r});
  });
  auto b = some.get_future().get();
  EXPECT_EQ(b.frames, 1600);
  EXPECT_EQ(b.error, std::nullopt);
  EXPECT_NEAR(b.rms, 0.5, 1e-6);
}

// A length of 0, a speed of 0 and times that are no numbers are no reason to refuse the run:
// the speed is raised to its least, and what is no number is left out.
TEST(MeetingProbeTest, FromFiles_RunsWithASpeedOfZeroAndListsHoldingNoNumbers) {
  TempDir dir;
  for (const char* name : {"a.wav", "b.wav"}) {
    auto writer = FloatWavWriter::create(dir / name);
    ASSERT_TRUE(writer);
    // 1600 samples at 16 kHz last 0.1 seconds, which is the time the final log line must carry.
    ASSERT_TRUE((*writer)->write(std::vector<float>(1600, 0.25f)));
    (*writer)->close();
  }
  const auto out = dir / "out";
  // A length of 0 does not end the run at once; it goes on to the end of the files. Of the beep
  // times only the 2 remains, which lies beyond that end, and the text soon yields no time at all.
  const int status = meeting_probe::run({"--meeting-probe", "--out", out.string(), "--from-files",
                                         (dir / "a.wav").string(), (dir / "b.wav").string(), "--speed", "0",
                                         "--seconds", "0", "--beep-at", "2,x", "--fake-dead-at", "soon"});
  EXPECT_EQ(status, 0);
  const auto log = lines(out / "log.jsonl");
  ASSERT_FALSE(log.empty());
  const auto finish = nlohmann::json::parse(log.back());
  EXPECT_EQ(finish["event"], "finish");
  EXPECT_DOUBLE_EQ(finish["t"].get<double>(), 0.1);
}
