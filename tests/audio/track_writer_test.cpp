/*
 * Drives a track writer with blocks of float samples stamped in host time, then checks both its
 * counters and the raw bytes of the WAV file it leaves. Tests that write blocks build their stamps
 * from one shared origin, so the expected sample positions follow from seconds times 16000. The
 * file is mostly read back while the writer still exists, which shows what would survive if the
 * process ended at that moment. The static helpers for header repair and duration are tested on
 * hand-made files too, because they work from a path and need no writer.
 */
#include "audio/track_writer.h"

#include <gtest/gtest.h>

#include "audio/host_clock.h"
#include "audio/audio_test_support.h"
#include "support/small_disk.h"
#include "support/swedish_interface.h"
#include "support/temp_dir.h"

using namespace dorvu::audio;
using dorvu::test::TempDir;

namespace {
// The origin is sample 0 of the track. It is not zero, so a stamp used without subtracting it
// would land far from the expected position.
constexpr uint64_t kOrigin = 5'000'000'000ull;

// Turns seconds after the origin into the absolute stamp that append and finish take: at(2.0) on a
// new track means sample 32000.
uint64_t at(double seconds) { return kOrigin + hostTicks(seconds); }

std::unique_ptr<TrackWriter> make(const std::filesystem::path& p, TrackWriterConfig c = {}) {
  auto w = TrackWriter::create(p, kOrigin, c);
  EXPECT_TRUE(w) << (w ? "" : w.error().detail);
  return std::move(*w);
}
}  // namespace

TEST(TrackWriterTest, NewFile_IsOnlyAnEmptyHeader) {
  TempDir dir;
  auto w = make(dir / "t.wav");
  auto b = dorvu::test::readBytes(dir / "t.wav");
  ASSERT_EQ(b.size(), 44u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
  // The RIFF size leaves out its own first 8 bytes, so an empty track says 44 - 8 = 36 and a
  // filled one 36 plus its data bytes. Byte 24 holds the sample rate and byte 40 the data size.
  EXPECT_EQ(dorvu::test::le32(b, 4), 36u);
  EXPECT_EQ(dorvu::test::le32(b, 24), 16000u);
  EXPECT_EQ(dorvu::test::le32(b, 40), 0u);
}

TEST(TrackWriterTest, CreateInMissingFolder_Fails) {
  TempDir dir;
  auto w = TrackWriter::create(dir / "missing" / "t.wav", kOrigin);
  ASSERT_FALSE(w);
  EXPECT_TRUE(w.error().is(TrackError::CannotCreate));
}

TEST(TrackWriterTest, LeadInAndHoles_AreFilledWithSilenceAndCounted) {
  TempDir dir;
  auto w = make(dir / "t.wav");
  std::vector<float> block(160, 0.25f);  // 10 ms
  auto first = w->append(block, at(2.0), 16000);
  ASSERT_TRUE(first);
  EXPECT_EQ(w->count(), 32000 + 160);
  // Silence before the first block counts as padding but not as a gap; gaps are holes between
  // blocks.
  EXPECT_DOUBLE_EQ(w->paddedSeconds(), 2.0);
  EXPECT_EQ(w->gaps(), 0);
  ASSERT_EQ(first->size(), 1u);
  EXPECT_EQ((*first)[0].start, 32000);

  // 8 ms late: within the tolerance, appended directly.
  auto second = w->append(block, at(2.010 + 0.008), 16000);
  ASSERT_TRUE(second);
  EXPECT_EQ(w->count(), 32000 + 320);
  EXPECT_EQ((*second)[0].start, 32160);
  EXPECT_EQ(w->gaps(), 0);

  // 20 ms after the end of the last block (which ended at 2.028): 320 samples of silence.
  auto third = w->append(block, at(2.028 + 0.020), 16000);
  ASSERT_TRUE(third);
  // The hole is measured from the stamped end of the previous block, not from the sample count.
  // The count stands at 32320, which is 2.020 s, because the 8 ms delay was never filled; measured
  // from there the silence would be 448 samples instead of 320.
  EXPECT_EQ(w->count(), 32000 + 320 + 320 + 160);
  EXPECT_EQ(w->gaps(), 1);
  EXPECT_NEAR(w->maxGap(), 0.02, 1e-9);
}

TEST(TrackWriterTest, SamplesAreClampedAndTruncatedTo16Bit) {
  struct Case {
    float in;
    int16_t out;
  };
  // The scale is 32767 on both sides, so -1.0 gives -32767 and not -32768. The fraction is cut
  // towards zero: 0.5 * 32767 = 16383.5 becomes 16383, where rounding would give 16384.
  for (const Case& c : {Case{1.5f, 32767},
                        {1.0f, 32767},
                        {-1.5f, -32767},
                        {-1.0f, -32767},
                        {0.5f, 16383},
                        {-0.5f, -16383},
                        {0.0f, 0}}) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(TrackWriter::toInt16(c.in), c.out);
  }
}

TEST(TrackWriterTest, HeaderIsUpdatedEveryFiveSecondsWithoutClosing) {
  TempDir dir;
  auto w = make(dir / "t.wav");
  std::vector<float> block(16000, 0.1f);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(w->append(block, at(i), 16000));
  // Four seconds are written but the header still says 0. The fifth block reaches 80000 samples,
  // or 160000 bytes, and triggers the update.
  EXPECT_EQ(dorvu::test::le32(dorvu::test::readBytes(dir / "t.wav"), 40), 0u);
  ASSERT_TRUE(w->append(block, at(4), 16000));
  auto b = dorvu::test::readBytes(dir / "t.wav");
  EXPECT_EQ(dorvu::test::le32(b, 40), 160000u);
  EXPECT_EQ(dorvu::test::le32(b, 4), 160036u);
}

TEST(TrackWriterTest, Finish_PadsToStopTimeUnlessSkipped) {
  TempDir dir;
  for (bool skip : {false, true}) {
    SCOPED_TRACE(skip);
    auto path = dir / (skip ? "skip.wav" : "pad.wav");
    auto w = make(path);
    ASSERT_TRUE(w->append(std::vector<float>(1600, 0.2f), at(0), 16000));
    w->finish(at(10), skip);
    // The writer is still alive here, so finish itself must have brought the header up to date,
    // with or without padding. Padding to 10 s gives 160000 samples; skipping it leaves the 1600
    // that were appended.
    auto b = dorvu::test::readBytes(path);
    int64_t samples = (int64_t(b.size()) - 44) / 2;
    EXPECT_EQ(samples, skip ? 1600 : 160000);
    EXPECT_EQ(dorvu::test::le32(b, 40), uint32_t(samples * 2));
  }
}

TEST(TrackWriterTest, OtherRates_AreConvertedAndTheConverterDrainsOnRateChange) {
  TempDir dir;
  auto w = make(dir / "t.wav");
  auto tone = dorvu::test::sine(440, 0.5, 48000);
  auto a = w->append(tone, at(0), 48000);
  ASSERT_TRUE(a);
  ASSERT_EQ(a->size(), 1u);
  auto b = w->append(tone, at(0.5), 48000);
  ASSERT_TRUE(b);
  ASSERT_EQ(b->size(), 1u) << "the converter stays for the same rate";
  auto tone441 = dorvu::test::sine(440, 0.5, 44100);
  auto c = w->append(tone441, at(1.0), 44100);
  ASSERT_TRUE(c);
  // A resampler holds back a few samples until more input comes. A new rate needs a new converter,
  // so the old one is emptied first and its tail becomes a chunk of its own, directly followed by
  // the first chunk at the new rate.
  ASSERT_EQ(c->size(), 2u) << "the 48 kHz converter's tail comes first";
  EXPECT_EQ((*c)[1].start, (*c)[0].start + int64_t((*c)[0].samples.size()));
  // Padding is skipped so that the count shows what the converter really delivered; silence up to
  // 1.5 s would hide a lost tail.
  w->finish(at(1.5), true);
  EXPECT_NEAR(double(w->count()), 24000, 4) << "1.5 s at 16 kHz after draining";
}

TEST(TrackWriterTest, SixteenKilohertzBlock_IsWrittenUnchangedAsOneChunk) {
  TempDir dir;
  auto w = make(dir / "t.wav");
  ASSERT_TRUE(w->append(std::vector<float>(800, 0.1f), at(0), 16000));
  auto tone = dorvu::test::sine(300, 0.05);
  auto r = w->append(tone, at(0.05), 16000);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].start, 800);
  // The chunk carries the float samples as they came in, not values that have been through the
  // 16-bit conversion of the file.
  EXPECT_EQ((*r)[0].samples, tone);
}

// The disk fills while the track grows: the write is refused with the disk's reason, in the
// interface's language (the meeting's alert quotes it), and nothing of it is counted or left in
// the file.
TEST(TrackWriterTest, WriteFailure_IsReportedAndNotCounted) {
  dorvu::test::inBothLanguages([](bool swedish) {
    dorvu::test::SmallDisk disk;
    DORVU_NEEDS_SMALL_DISK(disk);
    auto w = make(disk / "t.wav");
    // Filled only after the writer exists, so the header is already on disk and it is the append
    // that fails.
    disk.fill();
    auto r = w->append(std::vector<float>(16000, 0.3f), at(0), 16000);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(TrackError::CannotWrite));
    EXPECT_EQ(r.error().shortForm, swedish ? "Disken är full" : "The disk is full");
    EXPECT_EQ(r.error().message, swedish ? "Inspelningen kunde inte skrivas: disken är full."
                                         : "The recording could not be written: the disk is full.");
    EXPECT_EQ(w->count(), 0);
    // Only the 44 header bytes remain: whatever part of the block did fit has been taken away
    // again, so file length and count agree.
    EXPECT_EQ(std::filesystem::file_size(disk / "t.wav"), 44u);
  });
}

// A track is made with its header or not at all: where the header cannot be written the start
// fails with the reason and leaves no file, so no track without a header is kept as a meeting.
TEST(TrackWriterTest, CreateWhereTheHeaderCannotBeWritten_FailsAndLeavesNoFile) {
  // On Linux this device can be opened but refuses writes as if the disk were full, so creation
  // gets past the open and fails at the header.
  auto device = TrackWriter::create("/dev/full", kOrigin);
  ASSERT_FALSE(device);
  EXPECT_TRUE(device.error().is(TrackError::CannotCreate));
  EXPECT_TRUE(std::filesystem::exists("/dev/full")) << "what is not a file of ours stays";
  dorvu::test::SmallDisk disk;
  DORVU_NEEDS_SMALL_DISK(disk);
  disk.fill();
  auto w = TrackWriter::create(disk / "you.wav", kOrigin);
  ASSERT_FALSE(w);
  EXPECT_TRUE(w.error().is(TrackError::CannotCreate));
  EXPECT_EQ(w.error().message, "The disk is full, so the recording could not be started.");
  EXPECT_FALSE(std::filesystem::exists(disk / "you.wav"));
}

TEST(TrackWriterTest, FullFile_ContinuesInANewFileAndLosesNoSample) {
  TempDir dir;
  TrackWriterConfig c;
  c.maxSamplesPerFile = 1000;
  auto w = make(dir / "you.wav", c);
  // One append crosses two file limits: 2500 samples become 1000, 1000 and 500. The count runs on
  // across the files, while each header describes only its own file.
  ASSERT_TRUE(w->append(std::vector<float>(2500, 0.5f), at(0), 16000));
  w->finish(at(0), true);
  ASSERT_EQ(w->files().size(), 3u);
  EXPECT_EQ(w->files()[1].filename(), "you-2.wav");
  EXPECT_EQ(w->files()[2].filename(), "you-3.wav");
  int64_t total = 0;
  for (const auto& f : w->files()) {
    auto b = dorvu::test::readBytes(f);
    int64_t n = (int64_t(b.size()) - 44) / 2;
    EXPECT_EQ(dorvu::test::le32(b, 40), uint32_t(n * 2)) << f;
    for (int16_t s : dorvu::test::pcm16(b)) EXPECT_EQ(s, 16383);
    total += n;
  }
  EXPECT_EQ(total, 2500);
  EXPECT_EQ(w->count(), 2500);
}

TEST(TrackWriterTest, RepairHeader_SetsSizesFromLengthOnce) {
  TempDir dir;
  auto path = dir / "crash.wav";
  {
    auto h = TrackWriter::header(0);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(h.data()), 44);
    // An odd number of bytes, as when a write stops in the middle of a sample. The data size is
    // rounded down to whole 16-bit samples, 1000000, while the stray byte stays in the file.
    std::vector<char> body(1'000'001, 1);
    out.write(body.data(), std::streamsize(body.size()));
  }
  auto first = TrackWriter::repairHeader(path);
  ASSERT_TRUE(first);
  EXPECT_TRUE(*first);
  auto b = dorvu::test::readBytes(path);
  EXPECT_EQ(dorvu::test::le32(b, 40), 1'000'000u);
  EXPECT_EQ(dorvu::test::le32(b, 4), 1'000'036u);
  EXPECT_EQ(b.size(), 1'000'045u) << "no sample lost";
  auto second = TrackWriter::repairHeader(path);
  ASSERT_TRUE(second);
  // The result tells whether the header was changed; the second run finds matching sizes and does
  // nothing.
  EXPECT_FALSE(*second);
}

TEST(TrackWriterTest, RepairHeader_LeavesOtherFilesAlone) {
  TempDir dir;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  // Long enough for a header and with a data size of 0 before 56 more bytes, so only the wrong
  // first letter keeps it from being repaired. A file that is too short or of another kind is a
  // success with false; a missing one is an error.
  auto notRiff = TrackWriter::header(0);
  notRiff[0] = 'X';
  notRiff.resize(100, 0);
  std::vector<uint8_t> shortFile(40, 0);
  for (const Case& c : {Case{"short", shortFile}, Case{"notriff", notRiff}}) {
    SCOPED_TRACE(c.name);
    auto p = dir / c.name;
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(c.bytes.data()), std::streamsize(c.bytes.size()));
    auto r = TrackWriter::repairHeader(p);
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
    EXPECT_EQ(dorvu::test::readBytes(p), c.bytes);
  }
  auto missing = TrackWriter::repairHeader(dir / "absent.wav");
  EXPECT_FALSE(missing);
}

TEST(TrackWriterTest, CrashedWriter_IsRepairedWithEveryWrittenSample) {
  TempDir dir;
  auto path = dir / "you.wav";
  auto w = make(path);
  ASSERT_TRUE(w->append(std::vector<float>(80'000, 0.25f), at(0), 16000));
  ASSERT_TRUE(w->append(std::vector<float>(16'000, 0.25f), at(5), 16000));
  // A crash now leaves the header at the last five-second update.
  EXPECT_EQ(dorvu::test::le32(dorvu::test::readBytes(path), 40), 160'000u);
  auto r = TrackWriter::repairHeader(path);
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
  // 80000 + 16000 samples are 192000 bytes, of which the header knew only the first 160000.
  EXPECT_EQ(dorvu::test::le32(dorvu::test::readBytes(path), 40), 192'000u);
  EXPECT_DOUBLE_EQ(TrackWriter::trackDuration(path), 6.0);
}

TEST(TrackWriterTest, TrackDuration_FromFileLength) {
  TempDir dir;
  std::ofstream(dir / "a", std::ios::binary).write(std::string(44, '\0').data(), 44);
  std::ofstream(dir / "b", std::ios::binary).write(std::string(32044, '\0').data(), 32044);
  EXPECT_EQ(TrackWriter::trackDuration(dir / "a"), 0.0);
  // The duration comes from the length alone, as these bytes form no valid header: (32044 - 44) /
  // 32000 bytes per second = 1.0. A missing file gives 0 and no error.
  EXPECT_EQ(TrackWriter::trackDuration(dir / "b"), 1.0);
  EXPECT_EQ(TrackWriter::trackDuration(dir / "none"), 0.0);
}

TEST(TrackWriterTest, PositionError_ComparesWrittenWithElapsed) {
  TempDir dir;
  auto w = make(dir / "t.wav");
  // Before the first block there is nothing to compare, so the result is empty rather than 0.
  EXPECT_FALSE(w->positionError());
  ASSERT_TRUE(w->append(std::vector<float>(16000, 0.1f), at(1.0), 16000));
  ASSERT_TRUE(w->positionError());
  // One second of lead-in silence and one of sound make 32000 samples, which matches the block's
  // end 2.0 s after the origin.
  EXPECT_NEAR(*w->positionError(), 0.0, 1e-6);
}
