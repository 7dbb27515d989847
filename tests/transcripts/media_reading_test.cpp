/*
 * Checks how sound files are read, copied and stored, using sound the tests make themselves. A
 * fixed test signal is written as WAV and, where a case needs it, encoded by ffmpeg; what the
 * readers and importers return is then compared with the source, sample by sample where nothing
 * lossy lies between, otherwise by correlation. The copy-protection tests build or alter MPEG-4
 * boxes byte by byte instead. The last tests compress pairs of meeting tracks and look at which
 * files remain and at what priority the work runs. Tests work in temporary folders, and ffmpeg has
 * to be callable from the shell.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <chrono>
#include <algorithm>

#include <sys/resource.h>
#include <unistd.h>

#include "platform/media/media_file.h"
#include "platform/media/mp4_boxes.h"
#include "speech/foundation/audio_converter.h"
#include "support/temp_dir.h"
#include "transcripts/audio_importer.h"
#include "transcripts/meeting_audio_files.h"

using namespace dorvu;
using namespace dorvu::transcripts;
using dorvu::test::TempDir;
using Kind = ImportError::Kind;
namespace fs = std::filesystem;

namespace {

// A signal that shows any slip of position or level: a slow chirp under a fast tremolo, with a
// little noise from a fixed seed, and a different mix per channel.
double signalAt(double t, int channel, uint32_t& seed) {
  // The generator state belongs to the caller and moves on with each call, so the noise depends on
  // the order of calls. Unsigned arithmetic wraps at 32 bits, which the generator relies on.
  // Dropping the low 8 bits leaves 24, so the noise lies from -0.025 up to just under 0.025.
  seed = seed * 1664525u + 1013904223u;
  const double noise = (double(seed >> 8) / double(1u << 24) - 0.5) * 0.05;
  // The phase 150t + 10t² gives a pitch of 150 + 20t Hz: 1650 Hz at 75 s and 4950 Hz at 240 s, the
  // longest signal here, still under the 8 kHz limit of 16 kHz audio. The tremolo moves the level
  // between 0.3 and 0.9.
  const double chirp = std::sin(2 * M_PI * (150 * t + 20 * t * t / 2)) * (0.6 + 0.3 * std::sin(2 * M_PI * 3.7 * t));
  // Channel 0 peaks near 0.9 * 0.7 + 0.025 = 0.655, so the 16-bit form never clips. Any other
  // channel is a steady 440 Hz tone at 0.2, so swapped or dropped channels change the mix.
  return channel == 0 ? chirp * 0.7 + noise : 0.5 * std::sin(2 * M_PI * 440 * t) * 0.4 + noise;
}

// Writes the low `bytes` bytes of v, lowest first, as WAV stores its numbers: put(out, 16, 4)
// gives 10 00 00 00.
void put(std::ofstream& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.put(char((v >> (8 * i)) & 0xFF));
}

// A WAV file of the test signal: 16-bit or 32-bit float, any rate and channel count.
void writeWav(const fs::path& path, int rate, int channels, double seconds, bool floating) {
  // The frame count is rounded once and both size fields follow from it, so the header agrees with
  // the data even when seconds * rate is not whole.
  const uint32_t frames = uint32_t(std::llround(seconds * rate));
  const int bytes = floating ? 4 : 2;
  const uint32_t data = frames * uint32_t(channels * bytes);
  std::ofstream out(path, std::ios::binary);
  out.write("RIFF", 4);
  // The RIFF size leaves out its own 8 bytes: 44 bytes of header less 8 is 36. One second of 16
  // kHz mono at 16 bits has 32000 bytes of data, so 32036 goes here and the file is 32044 bytes
  // long.
  put(out, 36 + data, 4);
  out.write("WAVEfmt ", 8);
  put(out, 16, 4);
  // Format 3 is IEEE float and 1 is integer PCM; it has to agree with the bits per sample written
  // below.
  put(out, floating ? 3 : 1, 2);
  put(out, uint32_t(channels), 2);
  put(out, uint32_t(rate), 4);
  put(out, uint32_t(rate * channels * bytes), 4);
  put(out, uint32_t(channels * bytes), 2);
  put(out, uint32_t(bytes * 8), 2);
  out.write("data", 4);
  put(out, data, 4);
  // A fixed start makes two calls with the same arguments write the same bytes. Tests use this to
  // recreate a recording that has since been removed.
  uint32_t seed = 7;
  for (uint32_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c) {
      // Channels are interleaved and share one noise sequence, so the noise in channel 0 of a
      // stereo file is not that of the mono file.
      const double v = signalAt(double(i) / rate, c, seed);
      if (floating) {
        float f = float(v);
        // memcpy takes the float's bit pattern as an integer without breaking the aliasing rules,
        // so put() can write it lowest byte first.
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        put(out, bits, 4);
      } else {
        // Going through int16_t and uint16_t keeps a negative sample's two's complement bits: -1
        // becomes 0xFFFF and is written as FF FF.
        put(out, uint32_t(uint16_t(int16_t(std::lround(v * 32767)))), 2);
      }
    }
}

// `args` goes to the shell as written, while both paths are quoted. -y lets a later case overwrite
// an earlier output, and -nostdin keeps ffmpeg from waiting for input.
void convert(const fs::path& from, const fs::path& to, const std::string& args) {
  const std::string command =
      "ffmpeg -nostdin -v error -y -i '" + from.string() + "' " + args + " '" + to.string() + "'";
  // A failed ASSERT leaves only this helper. The calling test runs on and fails at its next use of
  // the missing file.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// A file that can't be opened gives an empty vector, the same as an empty file, so callers that
// need content check for it.
std::vector<uint8_t> bytesOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Replaces whatever the file held. The temporary stream closes at the end of the statement, so the
// bytes are in the file before the function returns.
void writeBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Similarity over [from, to), cut to the shorter input: 1 for the same shape at any positive gain,
// 0 if either side is silent. No shift between the two is searched for, so a slip in time lowers
// the result, which is how the tests notice one.
double correlation(const std::vector<float>& a, const std::vector<float>& b, size_t from, size_t to) {
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = from; i < to && i < a.size() && i < b.size(); ++i) {
    ab += double(a[i]) * b[i];
    aa += double(a[i]) * a[i];
    bb += double(b[i]) * b[i];
  }
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

// Sets the write time five seconds back, so a file made a moment ago doesn't look like one still
// being written. Each direct call of AudioImporter::decode in these tests has its input prepared
// this way.
void old(const fs::path& path) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(5));
}

// --- Range reads -----------------------------------------------------------------------------

struct Source {
  // Shown by SCOPED_TRACE with any failure, to tell which source it belongs to.
  const char* name;
  int rate, channels;
  // The sample form of the raw WAV, which is also what the encoder gets as input.
  bool floating;
  const char* encode;  // ffmpeg arguments, or nothing to keep the WAV itself
  const char* extension;
};

// One whole read of each source serves as the yardstick; ranges, the speech package's converter
// and the importer are all measured against it.
TEST(MediaReadingTest, AnyRangeGivesExactlyTheSamplesOfAWholeRead) {
  TempDir dir;
  constexpr double kSeconds = 75;  // longer than one decode window
  const std::vector<Source> sources = {
      {"16 kHz mono, 16-bit", 16000, 1, false, nullptr, "wav"},
      {"44.1 kHz stereo, float", 44100, 2, true, nullptr, "wav"},
      {"48 kHz stereo FLAC", 48000, 2, false, "-c:a flac", "flac"},
      {"22.05 kHz mono FLAC", 22050, 1, false, "-c:a flac", "flac"},
      // Without noise substitution, whose random generator would carry over from before a seek.
      {"44.1 kHz AAC in M4A", 44100, 2, false, "-c:a aac -aac_pns 0 -b:a 96k", "m4a"},
      {"44.1 kHz MP3", 44100, 1, false, "-c:a libmp3lame -b:a 96k", "mp3"},
  };
  for (const auto& s : sources) {
    SCOPED_TRACE(s.name);
    // The name holds only rate and channel count, so the AAC case writes over the float WAV of the
    // other 44.1 kHz stereo case. That one's checks are finished by then.
    const fs::path wav =
        dir / (std::string("raw-") + std::to_string(s.rate) + "-" + std::to_string(s.channels) + ".wav");
    writeWav(wav, s.rate, s.channels, kSeconds, s.floating);
    fs::path file = wav;
    if (s.encode) {
      file = dir / (std::string("coded-") + std::to_string(s.rate) + "." + s.extension);
      convert(wav, file, s.encode);
    }
    auto opened = media::MediaFile::open(file);
    ASSERT_TRUE(opened) << opened.error().message;
    const auto& f = **opened;
    EXPECT_FALSE(f.info().isProtected);
    EXPECT_FALSE(f.info().hasVideo);
    EXPECT_NEAR(f.info().duration, kSeconds, 0.1);
    // An endless range reads to the end of the sound, however much the encoder added or cut there.
    auto whole = f.read(0, std::numeric_limits<double>::infinity());
    ASSERT_TRUE(whole) << whole.error().message;
    ASSERT_FALSE(whole->failed) << whole->error;
    const auto& all = whole->samples;
    // Samples come out at 16 kHz whatever the source's rate, so every position below is seconds *
    // 16000.
    const double length = double(all.size()) / 16000;
    ASSERT_NEAR(length, kSeconds, 0.1);

    struct Range {
      const char* name;
      double start, end;
    };
    const std::vector<Range> ranges = {
        {"from the start", 0, 1.5},
        {"in the middle, across the first window's end", 59.3, 61.1},
        {"an odd middle stretch", 37.123, 38.007},
        {"near the end, running past it", length - 0.8, length + 5},
    };
    for (const auto& r : ranges) {
      SCOPED_TRACE(r.name);
      auto got = f.read(r.start, r.end);
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_FALSE(got->failed);
      // The expected slice is rounded at both ends separately. For 37.123 to 38.007 that is
      // samples 593968 to 608112, so 14144 of them. A range running past the end is cut to the
      // sound's length, which for the last one leaves 12800.
      const size_t a = size_t(std::llround(r.start * 16000));
      const size_t b = std::min(all.size(), size_t(std::llround(r.end * 16000)));
      ASSERT_EQ(got->samples.size(), b - a);
      size_t differing = 0;
      // Counting the differences gives one failure with a number instead of thousands of lines.
      // The size check before it keeps a + i inside the whole read.
      for (size_t i = 0; i < got->samples.size(); ++i) differing += got->samples[i] != all[a + i];
      EXPECT_EQ(differing, 0u) << "samples differ from the whole read";
    }
    {
      SCOPED_TRACE("zero length");
      // An empty range inside the sound is a valid request that gives no samples, not an error.
      auto none = f.read(20, 20);
      ASSERT_TRUE(none);
      EXPECT_TRUE(none->samples.empty());
      EXPECT_FALSE(none->failed);
    }
    {
      SCOPED_TRACE("past the end");
      // Only a start beyond the sound is refused; the range above that merely ended beyond it was
      // shortened.
      auto past = f.read(length + 1, length + 2);
      ASSERT_FALSE(past);
      EXPECT_TRUE(past.error().is(media::MediaError::OutOfRange));
      EXPECT_NE(past.error().message.find("after the sound ends"), std::string::npos) << past.error().message;
    }
    // Negative, reversed and NaN bounds must all be refused. NaN needs its own cases because each
    // ordered comparison with it is false, so a test such as end < start lets it through.
    for (auto [start, end] : std::vector<std::pair<double, double>>{{-1, 2}, {5, 4}, {NAN, 3}, {2, NAN}}) {
      auto bad = f.read(start, end);
      ASSERT_FALSE(bad) << start << "…" << end;
      EXPECT_TRUE(bad.error().is(media::MediaError::OutOfRange));
    }

    // The rest of the system decodes files through the speech package's converter: the same
    // samples where no rate changes, the same sound where one does.
    auto reference = sonvexa::AudioConverter().resampleAudioFile(file);
    ASSERT_TRUE(reference);
    EXPECT_NEAR(double(reference->size()), double(all.size()), 2);
    // Only the 16 kHz WAV has neither a codec nor a rate change, so it alone must match exactly.
    // The others are compared by correlation, leaving out the first and last second.
    if (s.rate == 16000 && !s.encode) {
      EXPECT_EQ(*reference, all);
    } else {
      EXPECT_GT(correlation(*reference, all, 16000, all.size() - 16000), 0.999);
    }

    // The importer's decode reads windows of a minute, each by a reader of its own, up to the
    // track's stated end; stitched together they are the whole read.
    old(file);
    auto decoded = AudioImporter::decode(file, dir / "work.wav");
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_TRUE(decoded->skipped.empty());
    EXPECT_NEAR(decoded->seconds, double(all.size()) / 16000, 0.01);
    // The end lies far beyond the file, so this reads everything decode wrote.
    auto work = readSamples(dir / "work.wav", 0, 1e6);
    ASSERT_TRUE(work);
    // The decoded file may stop slightly earlier, at the track's stated end, but must not be
    // longer. The check also protects std::equal below, which takes as many samples from `all` as
    // `work` has.
    ASSERT_LE(work->size(), all.size());
    EXPECT_TRUE(std::equal(work->begin(), work->end(), all.begin()));
  }
}

// Windows read one after the other, as an import reads a file, cost the same at any position: a
// late window of a long MP3 (with and without the table of contents a seek can use) reads and
// decodes about a window's worth, not the file up to it; a window read again costs no more.
TEST(MediaReadingTest, EachWindowOfALongFileCostsAboutAWindow) {
  TempDir dir;
  constexpr int kMinutes = 20;
  // Hides the file's alias for ImportError::Kind inside this test.
  struct Kind {
    const char* name;
    const char* encode;
  };
  // -write_xing 0 leaves out the header that carries the table of contents, so a seek in those
  // files has no index to use.
  for (const Kind& k : {Kind{"CBR without a table of contents", "-c:a libmp3lame -b:a 32k -write_xing 0"},
                        Kind{"VBR without a table of contents", "-c:a libmp3lame -q:a 7 -write_xing 0"},
                        Kind{"VBR with its table of contents", "-c:a libmp3lame -q:a 7"}}) {
    SCOPED_TRACE(k.name);
    const fs::path file = dir / "long.mp3";
    const std::string command =
        "ffmpeg -nostdin -v error -y -f lavfi -i 'sine=frequency=440:duration=" + std::to_string(kMinutes * 60) +
        "' -ac 1 -ar 16000 " + k.encode + " '" + file.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    auto opened = media::MediaFile::open(file);
    ASSERT_TRUE(opened) << opened.error().message;
    // The average over the whole file turns the byte limit into time. At 32 kbit/s it is about
    // 4000 bytes a second, so a window may read some 720 kB of a 4.8 MB file; reading up to a late
    // window from the start would go well past that.
    const double bytesPerSecond = double(fs::file_size(file)) / (kMinutes * 60);
    // All windows go through the one opened file, so whatever it keeps between reads is part of
    // what is measured. An ASSERT in here ends only this window, and the loop carries on with the
    // next.
    auto window = [&](int minute) {
      SCOPED_TRACE(minute);
      auto got = (*opened)->read(minute * 60.0, minute * 60.0 + 60);
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_FALSE(got->failed) << got->error;
      EXPECT_EQ(got->samples.size(), 60u * 16000);
      // A minute and its run-in, with room for a seek that lands a few seconds early.
      EXPECT_LT(got->decodedSeconds, 120);
      EXPECT_LT(double(got->bytesRead), 180 * bytesPerSecond);
    };
    for (int minute = 0; minute < kMinutes; ++minute) window(minute);
    // A jump back to minute 10, after the file has been read to its end.
    window(kMinutes / 2);
  }
}

TEST(MediaReadingTest, ADamagedStretchInsideAFileBecomesSilenceAndTheRestIsKept) {
  TempDir dir;
  writeWav(dir / "raw.wav", 44100, 1, 75, false);
  convert(dir / "raw.wav", dir / "talk.flac", "-c:a flac");
  auto bytes = bytesOf(dir / "talk.flac");
  // Noise over a few kilobytes about 30 s in: a handful of frames no longer decode.
  const size_t at = bytes.size() * 30 / 75;
  uint32_t seed = 3;
  // Takes the top byte of the same generator the signal's noise uses, from another fixed seed, so
  // the damage is the same on each run.
  for (size_t i = at; i < at + 6000; ++i) bytes[i] = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
  writeBytes(dir / "talk.flac", bytes);
  old(dir / "talk.flac");
  // Damage in the middle must not keep the file from opening.
  auto whole = media::MediaFile::open(dir / "talk.flac");
  ASSERT_TRUE(whole);
  auto decoded = AudioImporter::decode(dir / "talk.flac", dir / "work.wav");
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_NEAR(decoded->seconds, 75, 0.01) << "the damage is filled, the file keeps its length";
  ASSERT_FALSE(decoded->skipped.empty());
  // Skipped places are given in seconds. The damage was placed by its share of the bytes, and
  // FLAC's bytes are not spread evenly over time, hence the two seconds of room.
  EXPECT_NEAR(decoded->skipped.front(), 30, 2);
  // Away from the damage the sound is the undamaged file's.
  auto clean = media::MediaFile::open(dir / "raw.wav");
  ASSERT_TRUE(clean);
  // This stretch lies 30 s after the damage. If the lost part were closed up instead of filled,
  // everything here would sit too early and the correlation would fall.
  auto reference = (*clean)->read(60, 70);
  auto work = readSamples(dir / "work.wav", 60, 70);
  ASSERT_TRUE(reference && work);
  EXPECT_GT(correlation(reference->samples, *work, 0, work->size()), 0.999);
}

// --- Compressed copies -------------------------------------------------------------------------

TEST(MediaReadingTest, AnM4ACopySoundsLikeItsSourceAndReplacesTheOldOne) {
  TempDir dir;
  const fs::path source = dir / "others.wav";
  writeWav(source, 16000, 1, 70, true);  // three blocks of the copy, the last a short one
  const auto sourceBytes = bytesOf(source);
  const fs::path copy = dir / "others.m4a";
  std::ofstream(copy) << "an older copy";
  // The leftover has to be gone after the export, although the copy itself has a different name.
  std::ofstream(dir / "audio.partial.m4a") << "left by a failed copy";

  auto exported = AudioImporter::exportM4A(source, copy);
  ASSERT_TRUE(exported) << exported.error().message;
  EXPECT_FALSE(fs::exists(dir / "audio.partial.m4a"));
  EXPECT_EQ(bytesOf(source), sourceBytes) << "the source is left as it was";
  // 32 kbit/s is 4000 bytes a second, so 70 s come to about 280,000 bytes, between the two limits.
  const auto size = fs::file_size(copy);
  EXPECT_GT(size, 200'000u);
  EXPECT_LT(size, 400'000u) << "about 32 kbit/s for 70 s";

  auto opened = media::MediaFile::open(copy);
  ASSERT_TRUE(opened);
  EXPECT_EQ((*opened)->info().sourceRate, 16000);
  old(copy);
  auto back = AudioImporter::decode(copy, dir / "work.wav");
  ASSERT_TRUE(back) << back.error().message;
  // 0.03 s is 480 samples, less than half of one 1024-sample AAC frame, so even a single frame
  // left over at either end would show.
  EXPECT_NEAR(back->seconds, 70.0, 0.03) << "no priming or padding left in the copy";
  auto original = readSamples(source, 0, 70);
  auto restored = readSamples(dir / "work.wav", 0, 70);
  ASSERT_TRUE(original && restored);
  EXPECT_GT(correlation(*original, *restored, 0, original->size()), 0.95) << "in step with the source";
  // The last ten seconds are checked alone, since a drift that builds up could be lost in the
  // figure for the whole file. At 65 s the chirp is at 1450 Hz, about 11 samples a period, so a
  // slip of five or six samples would turn its correlation negative.
  EXPECT_GT(correlation(*original, *restored, 16000 * 60, original->size()), 0.95) << "to the end";
}

TEST(MediaReadingTest, AFailedM4ACopyLeavesTheDestinationAsItWas) {
  TempDir dir;
  const fs::path copy = dir / "audio.m4a";
  std::ofstream(copy) << "the copy we have";
  const std::vector<std::pair<const char*, fs::path>> cases = {
      {"no source", dir / "missing.wav"},
      {"a source that is no sound", dir / "noise.wav"},
  };
  std::ofstream(dir / "noise.wav") << std::string(3000, 'z');
  for (const auto& [name, source] : cases) {
    SCOPED_TRACE(name);
    // Both sources fail, one before anything can be read and one on its content, and the existing
    // copy has to survive either way.
    EXPECT_FALSE(AudioImporter::exportM4A(source, copy));
    EXPECT_EQ(bytesOf(copy),
              (std::vector<uint8_t>{'t', 'h', 'e', ' ', 'c', 'o', 'p', 'y', ' ', 'w', 'e', ' ', 'h', 'a', 'v', 'e'}));
    EXPECT_FALSE(fs::exists(dir / "audio.partial.m4a"));
  }
  writeWav(dir / "fine.wav", 16000, 1, 1, true);
  // Here the source is good and the destination's folder is missing: the export reports failure.
  EXPECT_FALSE(AudioImporter::exportM4A(dir / "fine.wav", dir / "no-such-folder" / "audio.m4a"));
}

// --- Copy protection -------------------------------------------------------------------------

uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
  // Needs four bytes from `at` on; child() makes sure of them with at + 8 <= to.
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}
// Overwrites four bytes in place and never grows the vector, so the offsets of other boxes stay
// valid.
void setBe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}
// Wraps a payload in an MPEG-4 box: a big-endian size that counts its own 8 header bytes, four
// letters of type, then the payload. 28 bytes of payload make a box of 36.
std::vector<uint8_t> box(const char* type, std::vector<uint8_t> payload) {
  // Sized once: GCC 12 at -O3 takes an insert after the header for a write past its end.
  std::vector<uint8_t> out(8 + payload.size());
  setBe32(out, 0, uint32_t(8 + payload.size()));
  std::memcpy(out.data() + 4, type, 4);
  std::copy(payload.begin(), payload.end(), out.begin() + 8);
  return out;
}
// The offset of the first child of type `type` in [from, to), or npos.
size_t child(const std::vector<uint8_t>& b, size_t from, size_t to, const char* type) {
  for (size_t at = from; at + 8 <= to;) {
    const uint32_t size = be32(b, at);
    // A size under 8 could not hold the header, and a size of 0 would keep the loop on the spot. A
    // box reaching past `to` has no trustworthy successor. Either ends the search as not found.
    if (size < 8 || at + size > to) return std::string::npos;
    if (std::memcmp(&b[at + 4], type, 4) == 0) return at;
    // Steps over the whole box with its contents, so only direct children are compared.
    at += size;
  }
  return std::string::npos;
}

// An M4A file as a protected store would sell it: the sound's sample entry marked "enca" and a
// protection-scheme box (original format, "cenc" scheme, track key) inside it. The movie box
// comes after the sound, so growing it moves no sample.
std::vector<uint8_t> protect(std::vector<uint8_t> b, bool renameEntry, bool addScheme) {
  // Offsets of each box around the sample entry and, at the end, of the entry itself: the ones
  // whose sizes must grow when something is put inside.
  std::vector<size_t> path;
  size_t from = 0, to = b.size();
  const size_t mdat = child(b, 0, b.size(), "mdat");
  for (const char* type : {"moov", "trak", "mdia", "minf", "stbl", "stsd"}) {
    const size_t at = child(b, from, to, type);
    EXPECT_NE(at, std::string::npos) << type;
    // EXPECT alone would let the walk go on from a bad offset. The empty result stops it, and the
    // caller's size check then ends the test.
    if (at == std::string::npos) return {};
    path.push_back(at);
    // Children start after the 8-byte header, except in stsd, where 8 more bytes of its own fields
    // come before the first entry.
    from = at + 8 + (std::strcmp(type, "stsd") == 0 ? 8 : 0);
    to = at + be32(b, at);
  }
  EXPECT_LT(mdat, path[0]) << "the fixture's sound must come before its movie box";
  const size_t entry = child(b, from, to, "mp4a");
  EXPECT_NE(entry, std::string::npos);
  if (entry == std::string::npos) return {};
  path.push_back(entry);
  // The new name is as long as the old one, so no size changes.
  if (renameEntry) std::memcpy(&b[entry + 4], "enca", 4);
  if (addScheme) {
    std::vector<uint8_t> tenc = {0, 0, 0, 0, 0, 0, 1, 8};
    for (int i = 0; i < 16; ++i) tenc.push_back(uint8_t(0xA0 + i));
    const auto sinf = box("sinf", [&] {
      auto v = box("frma", {'m', 'p', '4', 'a'});
      auto schm = box("schm", {0, 0, 0, 0, 'c', 'e', 'n', 'c', 0, 1, 0, 0});
      auto schi = box("schi", box("tenc", tenc));
      v.insert(v.end(), schm.begin(), schm.end());
      v.insert(v.end(), schi.begin(), schi.end());
      return v;
    }());
    // The end of the entry is taken from its old size, before anything moves, so the new box
    // becomes the entry's last child.
    const size_t end = entry + be32(b, entry);
    b.insert(b.begin() + std::ptrdiff_t(end), sinf.begin(), sinf.end());
    // The recorded boxes all start before the insertion point, so their offsets still hold. The
    // added box is 80 bytes (8 + 12 + 20 + 40), and each of the seven sizes grows by that; with
    // one left out, the nesting would no longer add up.
    for (size_t at : path) setBe32(b, at, be32(b, at) + uint32_t(sinf.size()));
  }
  return b;
}

TEST(MediaReadingTest, CopyProtectedFilesAreToldApartFromDamagedOnes) {
  TempDir dir;
  writeWav(dir / "talk.wav", 44100, 1, 4, false);
  convert(dir / "talk.wav", dir / "plain.m4a", "-c:a aac -b:a 64k");
  const auto plain = bytesOf(dir / "plain.m4a");
  ASSERT_FALSE(plain.empty());

  auto garbled = plain;
  {
    // The sound's description made nonsense: the sample entry's box sizes no longer fit.
    const size_t stsd =
        std::search(garbled.begin(), garbled.end(), std::begin("stsd"), std::end("stsd") - 1) - garbled.begin();
    // Twelve bytes on from the name "stsd" lies the size field of the first entry, past four bytes
    // of name and eight of the box's own fields. Up to 48 bytes from there become 0xFF.
    for (size_t i = stsd + 12; i < stsd + 60 && i < garbled.size(); ++i) garbled[i] = 0xFF;
  }
  const auto protectedFile = protect(plain, true, true);
  // Stops here if protect() gave up and returned nothing, and makes sure there are 40 bytes to cut
  // off below.
  ASSERT_GT(protectedFile.size(), 40u);
  auto cut = protectedFile;
  cut.erase(cut.end() - 40, cut.end());  // the movie box now claims more than the file holds

  const std::string refused = "This file is copy-protected, so Dorvu can't read its sound.";
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    // No value means the decode must succeed.
    std::optional<Kind> error;
    bool boxesTell;  // whether our own walk of the boxes finds the protection
  };
  const std::vector<Case> cases = {
      {"an untouched copy", plain, std::nullopt, false},
      {"an encrypted sample entry with its protection scheme", protectedFile, Kind::CopyProtected, true},
      {"an encrypted sample entry alone", protect(plain, true, false), Kind::CopyProtected, true},
      {"a protection scheme in a plain entry", protect(plain, false, true), Kind::CopyProtected, true},
      // The movie box now claims more than the file holds: our walk stops, the decoder's
      // container reader still lists the encrypted track.
      {"a protected file with its end cut off", cut, Kind::CopyProtected, false},
      {"a damaged description of the sound", garbled, Kind::Unreadable, false},
      {"no movie at all", std::vector<uint8_t>(plain.begin(), plain.begin() + 2000), Kind::Unreadable, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / "song.m4a";
    // Removes the result of the case before, so that finding no work.wav after a refusal says
    // something about this case.
    fs::remove(dir / "work.wav");
    writeBytes(file, c.bytes);
    old(file);
    EXPECT_EQ(media::hasProtectedTracks(file), c.boxesTell);
    auto r = AudioImporter::decode(file, dir / "work.wav");
    // An ASSERT, because what follows reads the error only when there has to be one.
    ASSERT_EQ(r.has_value(), !c.error);
    if (!c.error) {
      EXPECT_NEAR(r->seconds, 4, 0.05);
      continue;
    }
    EXPECT_TRUE(r.error().is(*c.error)) << r.error().message;
    if (*c.error == Kind::CopyProtected) {
      EXPECT_EQ(r.error().message, refused);
    }
    if (*c.error == Kind::Unreadable) {
      // rfind with position 0 matches only at the start, so this checks the opening sentence and
      // leaves the detail after it open.
      EXPECT_EQ(r.error().message.rfind("Dorvu couldn't read this file. ", 0), 0u) << r.error().message;
      EXPECT_FALSE(r.error().shortForm.empty()) << "the decoder's code travels with it";
    }
    EXPECT_FALSE(fs::exists(dir / "work.wav"));
  }
}

TEST(MediaReadingTest, BoxesThatLieAboutTheirSizeAreNotFollowed) {
  TempDir dir;
  // A 36-byte entry. It is the last thing in each movie built below, which makes its offset easy
  // to work out.
  auto entry = box("enca", std::vector<uint8_t>(28, 0));
  auto stsd = [&](std::vector<uint8_t> e) {
    std::vector<uint8_t> p = {0, 0, 0, 0, 0, 0, 0, 1};
    p.insert(p.end(), e.begin(), e.end());
    return box("stsd", p);
  };
  // Wraps from the inside out, so the list runs from the innermost box to the outermost. The ftyp
  // box in front is 16 bytes long, which puts the movie box's size field at offset 16.
  auto movie = [&](std::vector<uint8_t> inner) {
    for (const char* t : {"stbl", "minf", "mdia", "trak", "moov"}) inner = box(t, inner);
    auto file = box("ftyp", {'M', '4', 'A', ' ', 0, 0, 0, 0});
    file.insert(file.end(), inner.begin(), inner.end());
    return file;
  };
  auto tooLong = movie(stsd(entry));
  setBe32(tooLong, 16, be32(tooLong, 16) + 1);  // the movie box one byte past the file
  auto huge = movie(stsd(entry));
  // Those eight payload bytes are the size of trak, 84, and its name. Read as one 64-bit number
  // they exceed 84 * 2^32, while the file has 108 bytes.
  setBe32(huge, 16, 1);  // a 64-bit size follows where the payload starts
  auto tooShort = movie(stsd(entry));
  setBe32(tooShort, tooShort.size() - entry.size(), 4);  // an entry shorter than its own header
  // The flag is the expected answer. The well-formed movie gives true, so the false ones beside it
  // come from the altered size and not from how the boxes were built.
  const std::vector<std::tuple<const char*, std::vector<uint8_t>, bool>> cases = {
      {"well formed", movie(stsd(entry)), true},
      {"a box longer than the file", tooLong, false},
      {"a 64-bit size past the file", huge, false},
      {"a box shorter than its header", tooShort, false},
      {"not an MPEG-4 file", std::vector<uint8_t>(64, 'x'), false},
      {"empty", {}, false},
  };
  for (const auto& [name, bytes, expected] : cases) {
    SCOPED_TRACE(name);
    writeBytes(dir / "f.m4a", bytes);
    EXPECT_EQ(media::hasProtectedTracks(dir / "f.m4a"), expected);
  }
}

}  // namespace

namespace {

// --- Compressed meeting tracks -----------------------------------------------------------------

TEST(MediaReadingTest, MeetingTracksAreFoundInEitherForm) {
  TempDir dir;
  // 44 bytes is the length of the header that writeWav() writes.
  std::ofstream(dir / "you.wav") << std::string(44, '\0');
  EXPECT_FALSE(meetingTrackFile("you", dir.path())) << "a header alone is an empty recording";
  std::ofstream(dir / "you.m4a") << "x";
  EXPECT_EQ(meetingTrackFile("you", dir.path()), dir / "you.m4a");
  std::ofstream(dir / "others.m4a");
  EXPECT_EQ(meetingTrackFile("others", dir.path()), dir / "others.m4a") << "a compressed track of any size";
  writeWav(dir / "others.wav", 16000, 1, 1, false);
  EXPECT_EQ(meetingTrackFile("others", dir.path()), dir / "others.wav") << "the recording comes first";
}

TEST(MediaReadingTest, CompressedMeetingTracksReplaceTheRecordingsOnlyWhenBothWereWritten) {
  TempDir dir;
  writeWav(dir / "you.wav", 16000, 1, 3, false);
  writeWav(dir / "work-others.wav", 16000, 1, 3, true);
  // The real sound of the others is in work-others.wav; this file only stands for the recording
  // that has to go once the copies exist.
  std::ofstream(dir / "others.wav") << std::string(100, '\0');
  std::ofstream(dir / "audio.m4a") << "the single older copy";
  {
    SCOPED_TRACE("an others' source that is no sound: nothing is removed");
    std::ofstream(dir / "broken.wav") << std::string(500, 'q');
    EXPECT_FALSE(compressMeetingTracks(dir.path(), std::nullopt, dir / "broken.wav"));
    // "you" is sound that could be compressed, yet it must stay too: the recordings are replaced
    // as a pair or not at all.
    for (const char* name : {"you.wav", "others.wav", "audio.m4a"}) EXPECT_TRUE(fs::exists(dir / name)) << name;
  }
  ASSERT_TRUE(compressMeetingTracks(dir.path(), std::nullopt, dir / "work-others.wav"));
  for (const char* name : {"you.wav", "others.wav", "audio.m4a"}) EXPECT_FALSE(fs::exists(dir / name)) << name;
  ASSERT_EQ(meetingTrackFile("you", dir.path()), dir / "you.m4a");
  ASSERT_EQ(meetingTrackFile("others", dir.path()), dir / "others.m4a");

  // The compressed tracks are read like the recordings were.
  writeWav(dir / "reference.wav", 16000, 1, 3, false);
  old(dir / "you.m4a");
  auto track = extractTrack(dir / "you.m4a", dir / "work-you.wav");
  ASSERT_TRUE(track) << track.error().message;
  EXPECT_NEAR(track->seconds, 3, 0.03);
  // There are 50 frames a second, and a started one counts: 3 s give 150, 3.01 s give 151. Taking
  // off 1e-9 keeps a rounding error just above a whole number from adding a frame.
  EXPECT_EQ(track->frames.size(), size_t(std::ceil(track->seconds * 50 - 1e-9)));
  // reference.wav was written with the same arguments as you.wav, so it stands in for the
  // recording that compression removed.
  auto reference = extractTrack(dir / "reference.wav", dir / "work-reference.wav");
  ASSERT_TRUE(reference);
  auto a = readSamples(dir / "work-reference.wav", 0, 3), b = readSamples(dir / "work-you.wav", 0, 3);
  ASSERT_TRUE(a && b);
  EXPECT_GT(correlation(*a, *b, 0, a->size()), 0.95);

  {
    SCOPED_TRACE("again, with \"you\" compressed already: it is not copied onto itself");
    const auto before = bytesOf(dir / "you.m4a");
    // work-you.wav was itself decoded from you.m4a, so encoding it again would lose quality with
    // nothing gained.
    ASSERT_TRUE(compressMeetingTracks(dir.path(), dir / "work-you.wav", dir / "work-others.wav"));
    EXPECT_EQ(bytesOf(dir / "you.m4a"), before);
  }
  {
    SCOPED_TRACE("transcribed again three times: the others' kept track is never compressed anew");
    const auto before = bytesOf(dir / "others.m4a");
    for (int run = 0; run < 3; ++run) {
      // Each run decodes the kept track into the working file, as a new transcription would. AAC
      // is lossy, so encoding that result would change the bytes; comparing them shows that
      // neither the plain call nor the background one did.
      ASSERT_TRUE(extractTrack(dir / "others.m4a", dir / "work-others.wav"));
      ASSERT_TRUE(compressMeetingTracks(dir.path(), dir / "work-you.wav", dir / "work-others.wav"));
      MeetingTrackCompression compression(dir.path(), dir / "work-you.wav", dir / "work-others.wav");
      ASSERT_TRUE(compression.commit());
      EXPECT_EQ(bytesOf(dir / "others.m4a"), before);
    }
  }
}

TEST(MediaReadingTest, BackgroundCompressionCommitsLikeThePlainOneOrLeavesNothing) {
  struct Case {
    const char* name;
    // What sets the cases apart: the others' source is no sound, "you" exists only as an M4A, and
    // whether commit() is called before the object goes away.
    bool brokenOthers, youCompressed, commit;
  };
  for (const Case& c : {Case{"both copied, then put in place", false, false, true},
                        Case{"an others' source that is no sound", true, false, true},
                        Case{"dropped before the meeting was finished", false, false, false},
                        Case{"\"you\" compressed already", false, true, true}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    writeWav(dir / "work-others.wav", 16000, 1, 40, true);
    if (c.youCompressed) {
      writeWav(dir / "source.wav", 16000, 1, 3, false);
      ASSERT_TRUE(AudioImporter::exportM4A(dir / "source.wav", dir / "you.m4a"));
    } else {
      writeWav(dir / "you.wav", 16000, 1, 40, false);
    }
    std::ofstream(dir / "others.wav") << std::string(100, '\0');
    std::ofstream(dir / "audio.m4a") << "the single older copy";
    if (c.brokenOthers) std::ofstream(dir / "broken.wav") << std::string(500, 'q');
    const auto youBefore = c.youCompressed ? bytesOf(dir / "you.m4a") : std::vector<uint8_t>{};
    // Starts as success and stays so when commit() is not called, which is why the dropped case
    // expects a true value below.
    Result<void> committed = {};
    {
      // work-you.wav is never written in this test. Where no you.m4a exists yet, you.wav is the
      // only source for that track.
      MeetingTrackCompression compression(dir.path(), dir / "work-you.wav",
                                          dir / (c.brokenOthers ? "broken.wav" : "work-others.wav"));
      // The inner scope ends the object's life before any file is checked, so without a commit the
      // destructor alone has to leave the folder as it was.
      if (c.commit) committed = compression.commit();
    }
    for (const char* partial : {"you.partial.m4a", "others.partial.m4a", "audio.partial.m4a"})
      EXPECT_FALSE(fs::exists(dir / partial)) << partial;
    // The copies appear, and the originals disappear, only when the work was committed and both
    // sources were sound. The checks below use this one value for both sides.
    const bool placed = c.commit && !c.brokenOthers;
    EXPECT_EQ(bool(committed), !c.brokenOthers);
    for (const char* name : {"you.wav", "others.wav", "audio.m4a"}) {
      if (c.youCompressed && std::string(name) == "you.wav") continue;
      EXPECT_EQ(fs::exists(dir / name), !placed) << name;
    }
    EXPECT_EQ(fs::exists(dir / "others.m4a"), placed);
    if (c.youCompressed) {
      EXPECT_EQ(bytesOf(dir / "you.m4a"), youBefore) << "not copied onto itself";
    } else {
      EXPECT_EQ(fs::exists(dir / "you.m4a"), placed);
    }
    if (placed) {
      old(dir / "others.m4a");
      auto back = extractTrack(dir / "others.m4a", dir / "back.wav");
      ASSERT_TRUE(back) << back.error().message;
      EXPECT_NEAR(back->seconds, 40, 0.03);
    }
  }
}

// The nice values of the process's threads other than the caller's, from /proc.
std::vector<int> otherThreadsNice() {
  std::vector<int> out;
  // On Linux each thread has its own entry under /proc/self/task and its own nice value, so the
  // caller's is left out by thread id.
  const std::string self = std::to_string(::gettid());
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
    if (task.path().filename() == self) continue;
    // A thread may end between the listing and this read. The text is then empty, no parenthesis
    // is found and the thread is passed over.
    std::ifstream in(task.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Fields after the command's closing parenthesis: state is the third, nice the nineteenth.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // The command name can itself hold spaces and parentheses, so fields are counted from the last
    // closing one. Skipping it and the space after it starts at field 3.
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    // Discards fields 3 to 18, sixteen in all, so the next one read is the nice value.
    for (int i = 3; i < 19 && fields >> field; ++i) {
    }
    int nice = 0;
    if (fields >> nice) out.push_back(nice);
  }
  return out;
}

TEST(MediaReadingTest, BackgroundCompressionRunsBelowTheCallersPriority) {
  TempDir dir;
  writeWav(dir / "work-you.wav", 16000, 1, 240, true);
  writeWav(dir / "work-others.wav", 16000, 1, 240, true);
  // Linux accepts a thread id here and answers for that thread alone.
  const int callerNice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  // 19 is the highest nice value, so no thread could be seen above the caller's.
  if (callerNice >= 19) GTEST_SKIP() << "the tests run at the lowest priority already";
  // The most lowered threads seen at one moment, and the highest nice value seen at all.
  int compressing = 0, lowest = callerNice;
  {
    MeetingTrackCompression compression(dir.path(), dir / "work-you.wav", dir / "work-others.wav");
    // Four minutes a track take the encoder long enough for its threads to be seen.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // A new thread begins with its creator's nice value and may not have lowered it yet, so one
    // look is not enough. The loop polls about every millisecond until both are seen together, or
    // gives up after five seconds and lets the check below fail.
    while (compressing < 2 && std::chrono::steady_clock::now() < until) {
      const auto nice = otherThreadsNice();
      compressing = std::max<int>(compressing,
                                  int(std::count_if(nice.begin(), nice.end(), [&](int n) { return n > callerNice; })));
      // Keeps the highest value over all samples, so it still counts after the thread has ended.
      for (int n : nice) lowest = std::max(lowest, n);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(compression.commit());
  }
  EXPECT_EQ(compressing, 2) << "both tracks' threads run below the caller";
  EXPECT_EQ(lowest, 19);
  // Raising a nice value usually can't be undone without extra rights, so the lowering has to stay
  // within the worker threads.
  EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())), callerNice) << "the caller's own is unchanged";
  EXPECT_TRUE(fs::exists(dir / "you.m4a") && fs::exists(dir / "others.m4a"));
}

}  // namespace
