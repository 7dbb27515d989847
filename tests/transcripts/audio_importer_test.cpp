/*
 * Checks how a sound file is turned into 16 kHz mono samples: the refusals made before reading,
 * the wait for a file that is still growing, the windowed decode and the 16-bit speech copy.
 * `FakeReader` stands in for a media file, so damage, short reads and wrong lengths can be set to
 * the sample, and `Work` and `Decoded` hold what one run needs. The later tests write real files
 * and go through the whole import. Times are in seconds and damaged stretches are pairs of start
 * and end. A failed or cancelled decode must leave no work file behind.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <thread>
#include <tuple>

#include "audio/float_wav_writer.h"
#include "support/temp_dir.h"
#include "transcripts/audio_importer.h"
#include "transcripts/piece_planning.h"

using namespace dorvu;
using namespace dorvu::transcripts;
using dorvu::test::TempDir;
using Kind = ImportError::Kind;
namespace fs = std::filesystem;

namespace {

// A file of `sound` seconds of a steady tone whose reads fail where they touch a damaged stretch
// (giving the samples before it), and which may come back short by a set number of samples.
class FakeReader final : public RangeReader {
 public:
  // A negative `reported` or `trackEndSeconds` means not set, and `sound` is used instead. That
  // leaves 0 free for a file that states no length.
  double sound = 0, reported = -1, trackEndSeconds = -1;
  std::vector<std::pair<double, double>> damage;
  int64_t shortBy = 0;
  // Every request is logged, so tests can check which windows were asked for and in what order.
  std::vector<std::pair<double, double>> reads;

  double duration() const override { return reported >= 0 ? reported : sound; }
  double trackEnd() const override { return trackEndSeconds >= 0 ? trackEndSeconds : sound; }
  bool isVideo() const override { return false; }
  Result<RangeRead> read(double start, double end) override {
    reads.emplace_back(start, end);
    RangeRead r;
    // Capping at `sound` also turns an infinite `end`, used when no length is known, into a finite
    // one.
    double stop = std::min(end, sound);
    // Ranges are half-open: damage that starts exactly at `end` does not fail the read. With
    // damage at 20.0 to 20.1, a read of 0 to 60 fails and returns 20 s, or 320000 samples. If the
    // damage began before `start`, the inner `max` makes the result empty rather than negative.
    for (auto [a, b] : damage)
      if (a < end && b > start) {
        r.failed = true;
        r.error = "damaged block";
        stop = std::min(stop, std::max(start, a));
      }
    // A range that starts after the sound has ended gives a negative length here, which the clamp
    // turns into no samples and no failure.
    const int64_t n = std::max<int64_t>(0, std::llround((stop - start) * 16000) - shortBy);
    r.samples.assign(size_t(n), 0.25f);
    return r;
  }
};

// The order of the members matters: `file` is built from `dir` and `writer` from `file`, and
// destruction runs the other way, so the writer goes before its folder.
struct Work {
  TempDir dir;
  fs::path file = dir / "work.wav";
  std::unique_ptr<audio::FloatWavWriter> writer = std::move(*audio::FloatWavWriter::create(file));
  SalvageState state;
  EnergyMeter meter;
};

// None of these paths exist, so an answer can come from the name alone. The last extension
// decides, which makes `talk.mp3.part` a download in progress, and it is reported in lower case. A
// name without an extension passes and is judged later by its content.
TEST(AudioImporterTest, RefusedAndHalfDownloadedNamesAreTurnedAwayBeforeTheFileIsTouched) {
  const std::vector<std::tuple<const char*, std::optional<Kind>, std::string>> cases = {
      {"/nowhere/Talk.MKV", Kind::UnsupportedFormat, "mkv"},
      {"/nowhere/call.webm", Kind::UnsupportedFormat, "webm"},
      {"/nowhere/talk.mp3.part", Kind::StillDownloading, ""},
      {"/nowhere/talk.crdownload", Kind::StillDownloading, ""},
      {"/nowhere/talk.mp3", std::nullopt, ""},
      {"/nowhere/talk", std::nullopt, ""},
  };
  for (const auto& [path, kind, ext] : cases) {
    SCOPED_TRACE(path);
    auto e = AudioImporter::checkExtension(path);
    ASSERT_EQ(e.has_value(), kind.has_value());
    if (!e) continue;
    EXPECT_EQ(e->kind, *kind);
    EXPECT_EQ(e->extension, ext);
  }
}

TEST(AudioImporterTest, WhatTheUserReads) {
  ImportError unsupported{Kind::UnsupportedFormat};
  unsupported.extension = "mkv";
  ImportError space{Kind::NotEnoughSpace};
  space.neededMB = 1230;
  space.freeMB = 1200;
  const std::vector<std::pair<ImportError, std::string>> cases = {
      {unsupported, "Dorvu can't read .mkv files yet. Export it as MP4 or M4A and try again."},
      {ImportError::unreadable("Invalid data found.", "AV 1"), "Dorvu couldn't read this file. Invalid data found."},
      {space, "Not enough free space to transcribe this file: it needs about 1230 MB and 1200 MB is free."},
      {ImportError::of(Kind::Empty), "This file has no sound in it."},
      {ImportError::of(Kind::NoAudioTrack), "This file has no sound to transcribe."},
      {ImportError::of(Kind::StillDownloading), "This file is still downloading. Try again when it has finished."},
  };
  // The texts are compared word for word, so changing a message means changing it here too.
  for (const auto& [e, text] : cases) EXPECT_EQ(e.description(), text);
  // `importFailure` wraps the import error in the general `Error`, which must still answer to its
  // `Kind`.
  const Error error = importFailure(ImportError::unreadable("Invalid data found.", "AV 1"));
  EXPECT_TRUE(error.is(Kind::Unreadable));
  EXPECT_EQ(error.shortForm, "AV 1") << "the code travels, the user does not see it";
}

TEST(AudioImporterTest, FreeSpaceKeepsAGigabyteInReserve) {
  // An hour needs 3600 x 16000 samples x 4 bytes = 230.4 MB, plus 1000 MB kept free, which makes
  // 1230.4 MB and is shown as 1230.
  auto e = AudioImporter::freeSpaceError(3600, 1'200'000'000);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->neededMB, 1230);
  EXPECT_EQ(e->freeMB, 1200);
  // Exactly the needed number of bytes is enough.
  EXPECT_FALSE(AudioImporter::freeSpaceError(3600, 1'230'400'000));
  // Counting the extra 0.9 s would ask for 57600 bytes more and refuse the file.
  EXPECT_FALSE(AudioImporter::freeSpaceError(3600.9, 1'230'400'000)) << "whole seconds count";
  EXPECT_FALSE(AudioImporter::freeSpaceError(0, 0)) << "no length, no check";
  EXPECT_FALSE(AudioImporter::freeSpaceError(3600, std::nullopt)) << "an unknown capacity lets the work go on";
}

TEST(AudioImporterTest, DamagedSpotsGroupRangesLessThanTwoSecondsApart) {
  // Ranges are put in order first, and each gap is measured from the end of one range to the start
  // of the next. From 6 to 7.5 is 1.5 s and from 8 to 9 is 1 s, so the three chain into one spot,
  // named by its start at 5.
  EXPECT_EQ(AudioImporter::damagedSpots({{9, 9.5}, {5, 6}, {7.5, 8}}), std::vector<double>{5});
  EXPECT_EQ(AudioImporter::damagedSpots({{5, 6}, {8.5, 9}}), (std::vector<double>{5, 8.5}));
  EXPECT_EQ(AudioImporter::damagedSpots({{5, 6}, {8.0, 9}}), std::vector<double>{5}) << "exactly 2 s apart";
  EXPECT_TRUE(AudioImporter::damagedSpots({}).empty());
}

TEST(AudioImporterTest, AFileThatCannotBeOpenedIsToldApart) {
  TempDir dir;
  auto e = AudioImporter::checkReadable(dir / "gone.wav");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind, Kind::Unreadable);
  EXPECT_EQ(e->code, "POSIX2") << "errno's code in the form support reads";
  std::ofstream(dir / "locked.wav") << "x";
  ::chmod((dir / "locked.wav").c_str(), 0);
  // Root can open a file whatever its mode, so the refusal can be tested only as another user.
  if (::geteuid() != 0) {
    auto locked = AudioImporter::checkReadable(dir / "locked.wav");
    ASSERT_TRUE(locked);
    EXPECT_EQ(locked->kind, Kind::NoAccess);
  }
  std::ofstream(dir / "fine.wav") << "x";
  EXPECT_FALSE(AudioImporter::checkReadable(dir / "fine.wav"));
}

// Special files handed in as sound files are refused at once: a FIFO nobody writes to, a
// character device, a folder. Should the import wait on the FIFO, the test writes to it so that
// it ends and fails rather than hangs.
TEST(AudioImporterTest, SpecialFilesAreRefusedWithoutWaiting) {
  TempDir dir;
  const fs::path fifo = dir / "talk.wav";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(dir / "folder.m4a");
  for (const fs::path& path : {fifo, fs::path("/dev/zero"), dir / "folder.m4a"}) {
    SCOPED_TRACE(path.string());
    // `launch::async` forces a real thread; a deferred task would make `wait_for` report
    // `deferred` and never start the import.
    auto decoded = std::async(std::launch::async, [&] { return AudioImporter::decode(path, dir / "out.wav", {}, {}); });
    const bool quick = decoded.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!quick && path == fifo) {
      // Opening the write end releases a reader blocked on the FIFO, and closing it gives that
      // reader an end of file. `O_NONBLOCK` makes the open fail when nobody is reading, so the
      // test does not block here itself. This has to come before the assertion, because the
      // future's destructor waits for the task to finish.
      const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
    }
    ASSERT_TRUE(quick) << "the import waited on a special file";
    auto result = decoded.get();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is(Kind::Unreadable)) << result.error().message;
    EXPECT_EQ(result.error().message, "Dorvu couldn't read this file. It is not a regular file.");
    EXPECT_FALSE(fs::exists(dir / "out.wav"));
  }
}

TEST(AudioImporterTest, AFileStillBeingWrittenIsWaitedForUntilItSettles) {
  using namespace std::chrono_literals;
  TempDir dir;
  const fs::path file = dir / "talk.wav";
  std::ofstream(file) << "x";
  // The age of the last write decides whether to wait at all, so it is set back by hand instead of
  // sleeping.
  fs::last_write_time(file, fs::file_time_type::clock::now() - 2s);
  auto t0 = std::chrono::steady_clock::now();
  // The three durations are the pause between looks, how long the file must stay unchanged, and
  // the longest wait.
  EXPECT_FALSE(AudioImporter::waitForStableSize(file, 10ms, 150ms, 1s));
  // The bound lies below the 150 ms of quiet, so passing shows that the file was not watched.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 100ms) << "an old file passes at once";

  fs::last_write_time(file, fs::file_time_type::clock::now());
  t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(AudioImporter::waitForStableSize(file, 10ms, 150ms, 1s));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 150ms) << "a fresh one is watched until it settles";

  // The flag is atomic because the thread reads it while the test body clears it.
  std::atomic<bool> writing = true;
  std::thread grower([&] {
    while (writing) {
      std::ofstream(file, std::ios::app) << "more";
      std::this_thread::sleep_for(5ms);
    }
  });
  std::this_thread::sleep_for(30ms);  // the writer has begun
  // The file grows about every 5 ms, so it is never quiet for 150 ms and the 300 ms limit ends the
  // wait.
  auto e = AudioImporter::waitForStableSize(file, 10ms, 150ms, 300ms);
  // The thread is stopped and joined before any `ASSERT`, which returns from the test on failure;
  // destroying a thread that is still joinable would end the whole program.
  writing = false;
  grower.join();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind, Kind::StillDownloading);
  // A file that is gone is no error at this step; opening it is what reports that.
  EXPECT_FALSE(AudioImporter::waitForStableSize(dir / "vanished.wav", 10ms, 150ms, 300ms));
}

// A stop while the file is still being written ends the decode at the next look at the file,
// not when the wait for it to settle runs out.
TEST(AudioImporterTest, AStopEndsTheWaitForAFileStillBeingWritten) {
  using namespace std::chrono_literals;
  TempDir dir;
  const fs::path file = dir / "talk.wav";
  std::ofstream(file) << "x";
  std::atomic<bool> writing = true;
  std::thread grower([&] {
    while (writing) {
      std::ofstream(file, std::ios::app) << "more";
      std::this_thread::sleep_for(5ms);
    }
  });
  const auto t0 = std::chrono::steady_clock::now();
  // The stop callback starts to answer true after 200 ms, while the file is still growing, so only
  // the waiting step can notice it.
  auto result =
      AudioImporter::decode(file, dir / "out.wav", {}, [&] { return std::chrono::steady_clock::now() - t0 > 200ms; });
  const auto took = std::chrono::steady_clock::now() - t0;
  writing = false;
  grower.join();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is(DecodeCancelled::Cancelled)) << result.error().message;
  // The bound is generous, for slow machines; it tells a stop apart from a long wait, not a quick
  // stop from a slow one.
  EXPECT_LT(took, 10s);
  EXPECT_FALSE(fs::exists(dir / "out.wav"));
}

TEST(AudioImporterTest, DamagedRangesAreHalvedAndWrittenAsSilence) {
  {
    SCOPED_TRACE("a short failed range: recorded, filled");
    Work w;
    FakeReader r;
    r.sound = 100;
    r.damage = {{10.0, 10.6}};
    // The damage covers the whole range, so nothing counts as read, yet 0.6 x 16000 = 9600 frames
    // of silence are written to keep later sound at its right time.
    ASSERT_TRUE(*AudioImporter::readSalvaging(r, 10.0, 10.6, false, false, w.state, *w.writer, w.meter));
    EXPECT_EQ(w.state.skippedRanges, (std::vector<std::pair<double, double>>{{10.0, 10.6}}));
    EXPECT_EQ(w.state.framesWritten, 9600);
    EXPECT_EQ(w.state.framesRead, 0);
    EXPECT_EQ(w.state.lastError, "damaged block");
  }
  {
    SCOPED_TRACE("a failed window: halved down to 0.7 s or less");
    Work w;
    FakeReader r;
    r.sound = 100;
    r.damage = {{20.0, 20.1}};
    ASSERT_TRUE(*AudioImporter::readSalvaging(r, 0, 60, false, true, w.state, *w.writer, w.meter));
    ASSERT_FALSE(w.state.skippedRanges.empty());
    for (auto [a, b] : w.state.skippedRanges) {
      EXPECT_LE(b - a, 0.7);
      // Halving goes on while a piece is longer than 0.7 s. Six halvings of 60 s leave 0.9375 s,
      // still too long, and the seventh gives 0.46875 s. The piece from 19.6875 to 20.15625 then
      // holds the whole damage.
      EXPECT_NEAR(b - a, 60.0 / 128, 1e-9) << "seven halvings";
      EXPECT_TRUE(a < 20.1 && b > 20.0);
    }
    EXPECT_EQ(w.state.framesWritten, 960000) << "the window keeps its length";
    EXPECT_LT(w.state.framesRead, 960000);
    // One piece is 7500 frames, so 952500 of the 960000 lie outside it. The lower bound fails if a
    // larger part of the window is given up.
    EXPECT_GT(w.state.framesRead, 950000) << "good pieces written as read";
  }
  {
    SCOPED_TRACE("short reads");
    // The range is 0.5 s, or 8000 frames. In the middle of a file 300 missing frames are filled in
    // without a record, while 321 are recorded as skipped. At the end of the file a shortfall of
    // 2400 frames (0.15 s) is taken as the sound ending early, so 5600 are written and nothing is
    // filled; one frame more counts as damage.
    const std::vector<std::tuple<int64_t, bool, bool, int64_t>> cases = {
        // short by, last, recorded, written
        {300, false, false, 8000},
        {321, false, true, 8000},
        {2400, true, false, 8000 - 2400},
        {2401, true, true, 8000},
    };
    for (auto [shortBy, last, recorded, written] : cases) {
      SCOPED_TRACE(shortBy);
      Work w;
      FakeReader r;
      r.sound = 100;
      r.shortBy = shortBy;
      ASSERT_TRUE(*AudioImporter::readSalvaging(r, 1.0, 1.5, last, false, w.state, *w.writer, w.meter));
      EXPECT_EQ(!w.state.skippedRanges.empty(), recorded);
      EXPECT_EQ(w.state.framesWritten, written);
    }
  }
  {
    SCOPED_TRACE("the sound ended before the range");
    Work w;
    FakeReader r;
    r.sound = 30;
    // An empty read that did not fail means the sound is over. The false result says so, and no
    // silence may be added after the end.
    EXPECT_FALSE(*AudioImporter::readSalvaging(r, 60, 120, true, true, w.state, *w.writer, w.meter));
    EXPECT_EQ(w.state.framesWritten, 0);
  }
}

// Keeps the folder alive after `run` returns, so a test can still look at the work file, or check
// that it is gone.
struct Decoded {
  TempDir dir;
  fs::path file = dir / "work.wav";
  std::vector<double> progress;
  Result<DecodeResult> run(FakeReader& r, std::function<bool()> cancelled = {}) {
    return AudioImporter::decodeFrom(
        r, file, [this](double p) { progress.push_back(p); }, cancelled);
  }
};

TEST(AudioImporterTest, TheDecodeReadsSixtySecondWindowsAndReportsProgress) {
  const std::vector<std::tuple<double, std::vector<std::pair<double, double>>>> cases = {
      {60, {{0, 60}}},
      {61, {{0, 60}, {60, 61}}},
  };
  for (const auto& [seconds, windows] : cases) {
    SCOPED_TRACE(seconds);
    Decoded d;
    FakeReader r;
    r.sound = seconds;
    auto result = d.run(r);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(r.reads, windows);
    EXPECT_DOUBLE_EQ(result->seconds, seconds);
    // There is one energy value for every 20 ms, so 50 a second.
    EXPECT_EQ(result->energies.size(), size_t(seconds * 50));
    EXPECT_EQ(d.progress.back(), 1.0);
    // One call for each window, plus the closing 1.0. For 60 s both calls give 1.0, which is why
    // the number of calls is checked and not just the last value.
    EXPECT_EQ(d.progress.size(), windows.size() + 1);
    // The file is a 44-byte header and 4 bytes a sample; 60 s makes 3840044 bytes.
    EXPECT_EQ(fs::file_size(d.file), 44 + uint64_t(seconds * 16000 * 4)) << "the work file holds every sample";
  }
  {
    SCOPED_TRACE("no length known: one read to the end, only the final progress");
    Decoded d;
    FakeReader r;
    r.sound = 5;
    r.reported = 0;
    // Both lengths have to be 0 to reach this path, since the track's end is used when the
    // duration is missing.
    r.trackEndSeconds = 0;
    auto result = d.run(r);
    ASSERT_TRUE(result);
    ASSERT_EQ(r.reads.size(), 1u);
    EXPECT_TRUE(std::isinf(r.reads[0].second));
    EXPECT_EQ(d.progress, std::vector<double>{1.0});
  }
  {
    SCOPED_TRACE("a duration of 0 but a track of 90 s: windows without per-window progress");
    Decoded d;
    FakeReader r;
    r.sound = 90;
    r.reported = 0;
    auto result = d.run(r);
    ASSERT_TRUE(result);
    EXPECT_EQ(r.reads.size(), 2u);
    // Windows can be planned from the track's end, but a share of the total is reported only when
    // the duration itself is known.
    EXPECT_EQ(d.progress, std::vector<double>{1.0});
  }
}

TEST(AudioImporterTest, TheDecodeFailsOnlyWithoutRealSound) {
  struct Case {
    const char* name;
    double sound, reported;
    std::vector<std::pair<double, double>> damage;
    std::optional<Kind> error;
    size_t skipped;
  };
  // The second and third rows sit on either side of the limit: 0.999 s of sound, 15984 samples, is
  // refused and 1.0 s is enough. In the accepted rows the damage is split into several pieces
  // while reading, and touching pieces have to come out as one skipped range.
  const std::vector<Case> cases = {
      {"nothing in the first window", 0, 30, {}, Kind::Empty, 0},
      {"under a second of sound and damage", 2, 2, {{0.999, 2}}, Kind::Unreadable, 0},
      {"a second of sound and damage", 2, 2, {{1.0, 2}}, std::nullopt, 1},
      {"damage everywhere but a second", 3, 3, {{1.0, 3}}, std::nullopt, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d;
    FakeReader r;
    r.sound = c.sound;
    r.reported = c.reported;
    r.trackEndSeconds = c.reported;
    r.damage = c.damage;
    auto result = d.run(r);
    ASSERT_EQ(result.has_value(), !c.error);
    if (c.error) {
      EXPECT_TRUE(result.error().is(*c.error)) << result.error().message;
      // The `skipped` column is not checked for rows that fail, since there is no result to read
      // it from.
      EXPECT_FALSE(fs::exists(d.file)) << "no work file is left";
      continue;
    }
    EXPECT_EQ(result->skipped.size(), c.skipped);
  }
}

TEST(AudioImporterTest, TooMuchDamageStopsTheReadingAndKeepsWhatWasRead) {
  Decoded d;
  FakeReader r;
  r.sound = 600;
  // Spots lie at 10, 20 and so on up to 300 s, each 0.05 s long. The first window holds five and
  // the following ones six each, so the running total is 5, 11, 17, 23, and the 21 asked for below
  // is first reached in the fourth window.
  for (int i = 0; i < 30; ++i) r.damage.push_back({10.0 + i * 10, 10.05 + i * 10});
  auto result = d.run(r);
  ASSERT_TRUE(result);
  EXPECT_GE(result->skipped.size(), 21u);
  EXPECT_LT(result->seconds, 600) << "stopped after the window that crossed the limit";
  // The stop comes between windows, so the length is a multiple of 60 s.
  EXPECT_EQ(std::fmod(result->seconds, 60.0), 0.0) << "whole windows kept";
}

TEST(AudioImporterTest, ACancelledDecodeEndsAfterItsWindowAndLeavesNothing) {
  Decoded d;
  FakeReader r;
  r.sound = 61;
  // The callback turns true during the second and last read, so the cancel has to be noticed after
  // the reading is done but before the result is handed over.
  auto result = d.run(r, [&] { return r.reads.size() == 2; });
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is(DecodeCancelled::Cancelled));
  EXPECT_EQ(r.reads.size(), 2u) << "the last window was read";
  // The second window already reports 61/61 = 1.0. A finished decode would add another 1.0, so two
  // entries show that the closing call was left out.
  EXPECT_EQ(d.progress, (std::vector<double>{60.0 / 61, 1.0})) << "each window's progress, the final call never";
  EXPECT_FALSE(fs::exists(d.file));
}

TEST(AudioImporterTest, RealFilesAndUnknownOnes) {
  TempDir dir;
  const fs::path sound = dir / "tone.wav";
  {
    auto writer = audio::FloatWavWriter::create(sound);
    ASSERT_TRUE(writer);
    std::vector<float> s(32000);
    for (size_t i = 0; i < s.size(); ++i) s[i] = 0.3f * float(std::sin(double(i) * 0.05));
    ASSERT_TRUE((*writer)->write(s));
    (*writer)->close();
  }
  // Setting the file's time back lets the decode skip its wait for a fresh file to settle.
  fs::last_write_time(sound, fs::file_time_type::clock::now() - std::chrono::seconds(5));
  auto result = AudioImporter::decode(sound, dir / "work.wav");
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_NEAR(result->seconds, 2.0, 0.01);
  EXPECT_TRUE(result->skipped.empty());

  // A file of no bytes at all has no sound in it, whatever its name says it holds.
  const std::vector<std::tuple<const char*, size_t, Kind>> garbage = {{"noise.xyz", 4000, Kind::UnsupportedFormat},
                                                                      {"noise", 4000, Kind::Unreadable},
                                                                      {"noise.mov", 4000, Kind::Unreadable},
                                                                      {"empty.mp3", 0, Kind::Empty},
                                                                      {"empty.wav", 0, Kind::Empty}};
  for (const auto& [name, bytes, kind] : garbage) {
    SCOPED_TRACE(name);
    // The temporary stream is closed at the end of this statement, before the time is set back; a
    // later flush would make the file look fresh again.
    std::ofstream(dir / name) << std::string(bytes, 'q');
    fs::last_write_time(dir / name, fs::file_time_type::clock::now() - std::chrono::seconds(5));
    // The same 4000 bytes give different errors depending on the name: an unknown extension is
    // called unsupported, while a known one, or none, is called unreadable. An empty file is told
    // apart before that.
    auto r = AudioImporter::decode(dir / name, dir / "other.wav");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(kind)) << r.error().message;
    if (kind == Kind::Empty) {
      EXPECT_EQ(r.error().message, "This file has no sound in it.");
    }
  }
}

// The recorder's track layout made from any sound file: 16 kHz, one channel, 16-bit, behind a
// 44-byte header whose sizes match; a file that cannot be read leaves no copy.
TEST(AudioImporterTest, ASpeechCopyHasTheTrackLayout) {
  TempDir dir;
  const fs::path sound = dir / "tone.wav";
  {
    auto writer = audio::FloatWavWriter::create(sound);
    ASSERT_TRUE(writer);
    std::vector<float> s(40000);  // 2.5 s: more than one block is not needed to show the layout
    for (size_t i = 0; i < s.size(); ++i) s[i] = 0.5f * float(std::sin(double(i) * 0.05));
    ASSERT_TRUE((*writer)->write(s));
    (*writer)->close();
  }
  // The sound goes through a compressed format first, so the copy is really decoded and not just
  // the input passed along.
  ASSERT_TRUE(AudioImporter::exportM4A(sound, dir / "tone.m4a"));
  const fs::path copy = dir / "tone.decoded.wav";
  auto written = AudioImporter::writeSpeechWav(dir / "tone.m4a", copy);
  ASSERT_TRUE(written) << written.error().message;
  std::ifstream in(copy, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The header reads below index up to byte 43, so a shorter file has to stop the test here.
  ASSERT_GT(bytes.size(), 44u);
  // WAV header numbers are stored low byte first; they are put together by hand so the check does
  // not depend on the machine's byte order.
  auto le16 = [&](size_t at) { return int(bytes[at] | bytes[at + 1] << 8); };
  auto le32 = [&](size_t at) { return uint32_t(le16(at)) | uint32_t(le16(at + 2)) << 16; };
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
  EXPECT_EQ(le16(20), 1) << "integer samples";
  EXPECT_EQ(le16(22), 1) << "one channel";
  EXPECT_EQ(le32(24), 16000u);
  EXPECT_EQ(le16(34), 16);
  EXPECT_EQ(le32(40), bytes.size() - 44) << "the data size is the file's";
  EXPECT_EQ(le32(4), bytes.size() - 8);
  // 16000 samples of 2 bytes make 32000 bytes a second. The tolerance leaves room for what the
  // compressed format adds or drops at the edges.
  const double seconds = double(bytes.size() - 44) / 32000;
  EXPECT_NEAR(seconds, 2.5, 0.1);
  // The tone is there, not silence.
  int peak = 0;
  // The cast to `int16_t` brings the sign back, since `le16` returns 0 to 65535.
  for (size_t at = 44; at + 1 < bytes.size(); at += 2) peak = std::max(peak, std::abs(int(int16_t(le16(at)))));
  // The tone peaks near half of full scale; a quarter is asked for, so that loss in compression
  // does not matter.
  EXPECT_GT(peak, 32767 / 4);

  std::ofstream(dir / "text.m4a") << std::string(4000, 'q');
  // `copy` still exists from the first export, which is what makes the check for its removal
  // meaningful.
  EXPECT_FALSE(AudioImporter::writeSpeechWav(dir / "text.m4a", copy));
  EXPECT_FALSE(fs::exists(copy)) << "an older copy is not left standing for the new one";
}

// A compressed track with a damaged stretch is still copied whole: the damaged part is silence
// in its place, as it is when such a track is transcribed, and the sound after it follows.
TEST(AudioImporterTest, ASpeechCopyOfADamagedTrackKeepsItsLength) {
  TempDir dir;
  const fs::path sound = dir / "tone.wav";
  {
    auto writer = audio::FloatWavWriter::create(sound);
    ASSERT_TRUE(writer);
    std::vector<float> s(16000 * 60);
    for (size_t i = 0; i < s.size(); ++i) s[i] = 0.5f * float(std::sin(double(i) * 0.17));
    ASSERT_TRUE((*writer)->write(s));
    (*writer)->close();
  }
  const fs::path track = dir / "others.m4a";
  ASSERT_TRUE(AudioImporter::exportM4A(sound, track));
  std::vector<char> bytes;
  {
    std::ifstream in(track, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Makes sure that the 20000 bytes changed from the middle onwards lie inside the file.
  ASSERT_GT(bytes.size(), 100000u);
  // No byte keeps its value: that would need 6 x b + 13 to be a multiple of 256, and it is odd for
  // every b. The damage is the same on every run, and the file's length does not change.
  for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 20000; ++i) bytes[i] = char((bytes[i] * 7 + 13) & 255);
  // The temporary stream closes at the end of the statement, so the damaged bytes are on disk
  // before the copy is made.
  std::ofstream(track, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
  const fs::path copy = dir / "others.decoded.wav";
  auto written = AudioImporter::writeSpeechWav(track, copy);
  ASSERT_TRUE(written) << written.error().message;
  // A copy that ended at the damage would be about 30 s long, far outside the one-second
  // tolerance.
  EXPECT_NEAR(double(fs::file_size(copy) - 44) / 32000, 60, 1.0);
  EXPECT_FALSE(fs::exists(dir / "others.decoded.float.wav")) << "the work file goes";
}

}  // namespace
