/*
 * Checks film inspection, burning of overlays, adding of text tracks and painting of text by
 * running them on small films made for each test. What comes out is judged from outside, by
 * ffprobe and ffmpeg or by reading the file's boxes, so a mistake shared by writer and reader in
 * the library does not pass unseen. The film tests work in a temporary directory of their own, and
 * several also look at what is left there, since a failed run must neither leave a file nor touch
 * one that stood there before. The feeder and text sample tests need no film.
 */
#include "platform/film/film.h"

#include <algorithm>
#include <atomic>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/film/feeder.h"
#include "support/film_fixture.h"
#include "support/film_probe.h"
#include "support/temp_dir.h"

namespace dorvu::film {
namespace {

namespace fs = std::filesystem;
using test::FilmSpec;

// Sorted because directory iteration has no fixed order. Names with a leading dot are listed too,
// so a forgotten partial file shows up in the comparison.
std::vector<std::string> leftovers(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The countdown of nth runs only for streams of the wanted type, as && stops before it for the
// others. With nth 1 and the streams video, subtitle, subtitle, the second subtitle is returned.
// With too few streams the result is a null JSON value.
nlohmann::json streamOf(const nlohmann::json& probe, const std::string& type, int nth = 0) {
  for (const auto& s : probe["streams"])
    if (s.value("codec_type", "") == type && nth-- == 0) return s;
  return nlohmann::json();
}

int streamCount(const nlohmann::json& probe, const std::string& type) {
  int n = 0;
  for (const auto& s : probe["streams"]) n += s.value("codec_type", "") == type;
  return n;
}

TEST(FeederTest, RunsEveryFeederDryInTimeOrder) {
  struct Case {
    const char* why;
    std::vector<std::vector<double>> sources;
    int refuseAt;  // the write that is refused, or -1
    bool finished;
    std::vector<double> written;
    int cancels;
  };
  for (const Case& c : {
           // In the refused case the merged order is 0, 1, 2, 3, 4. Writes 0 and 1 succeed, the
           // write with index 2 is refused, and neither 3 nor 4 may follow. The other feeder still
           // has samples then, yet cancel is to be called once, not once for each feeder.
           Case{"no feeders", {}, -1, true, {}, 0},
           Case{"a feeder dry at once", {{}}, -1, true, {}, 0},
           Case{"three of different lengths, interleaved",
                {{0, 2, 4, 6, 8}, {1, 5}, {3}},
                -1,
                true,
                {0, 1, 2, 3, 4, 5, 6, 8},
                0},
           Case{"equal times: the earlier feeder first", {{1}, {1}}, -1, true, {1, 1}, 0},
           Case{"a refused sample cancels once and stops all", {{0, 2, 4}, {1, 3}}, 2, false, {0, 1}, 1},
       }) {
    SCOPED_TRACE(c.why);
    std::vector<Feeder<double>> feeders;
    for (const auto& source : c.sources) {
      // The position lives behind a shared pointer so that the lambda can advance it without being
      // mutable, and so that a copy of the feeder goes on from the same place instead of starting
      // over.
      auto at = std::make_shared<size_t>(0);
      feeders.push_back({[source, at]() -> std::optional<double> {
        if (*at >= source.size()) return std::nullopt;
        return source[(*at)++];
      }});
    }
    std::vector<double> written;
    int cancels = 0;
    const bool finished = runAll<double>(
        feeders, [](const double& t) { return t; },
        [&](double& t) {
          // The number of samples written so far is the index of this write. With refuseAt -1 the
          // comparison never holds and all writes are accepted.
          if (static_cast<int>(written.size()) == c.refuseAt) return false;
          written.push_back(t);
          return true;
        },
        [&] { ++cancels; });
    EXPECT_EQ(finished, c.finished);
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(cancels, c.cancels);
  }
}

TEST(TextSampleTest, BytesAndDescription) {
  // A sample is the text's length in two bytes, high byte first, and then the text. An empty text
  // is therefore two zero bytes and not an empty sample.
  EXPECT_EQ(textSampleBytes(""), (std::vector<uint8_t>{0, 0}));
  EXPECT_EQ(textSampleBytes("Hej\nda"), (std::vector<uint8_t>{0, 6, 'H', 'e', 'j', '\n', 'd', 'a'}));
  const auto d = textSampleDescription();
  // The sum follows the layout: 30 bytes of fixed fields, the 8-byte header of the font table box,
  // a 2-byte count of fonts, a 2-byte font id, one byte for the length of the name and the 10
  // letters of the name.
  ASSERT_EQ(d.size(), 30u + 8 + 2 + 2 + 1 + 10);
  EXPECT_EQ(d[4], 1);     // centred
  EXPECT_EQ(d[5], 0xFF);  // at the bottom
  // The last four of the fixed bytes are the text's colour, opaque white. The box type checked
  // next starts at 34, since the box's own 4-byte size comes first at 30.
  EXPECT_EQ(std::vector<uint8_t>(d.begin() + 26, d.begin() + 30), (std::vector<uint8_t>{255, 255, 255, 255}));
  EXPECT_EQ(std::string(d.begin() + 34, d.begin() + 38), "ftab");
  EXPECT_EQ(std::string(d.end() - 10, d.end()), "Sans-Serif");
  struct Case {
    std::string code, three;
  };
  // Norwegian and both its written forms fold into one code here. An empty or unknown code becomes
  // "und" and is not an error.
  for (const Case& c : {Case{"sv", "swe"}, Case{"no", "nor"}, Case{"nb", "nor"}, Case{"nn", "nor"}, Case{"en", "eng"},
                        Case{"de", "deu"}, Case{"", "und"}, Case{"qqq-nothing", "und"}}) {
    EXPECT_EQ(threeLetterLanguage(c.code), c.three) << c.code;
  }
}

TEST(FilmTest, InspectsWhatAFilmHolds) {
  test::TempDir dir;
  ASSERT_TRUE(test::makeFilm(dir / "tone.mp4", {.seconds = 2, .width = 320, .height = 240}));
  auto facts = inspect(dir / "tone.mp4");
  ASSERT_TRUE(facts);
  EXPECT_NEAR(facts->duration, 2, 0.1);
  EXPECT_EQ(facts->videoTracks, 1);
  EXPECT_EQ(facts->audioTracks, 1);
  EXPECT_EQ(facts->width, 320);
  EXPECT_EQ(facts->height, 240);
  EXPECT_EQ(facts->rotation, 0);
  EXPECT_NEAR(facts->frameRate, 25, 0.01);

  ASSERT_TRUE(test::makeFilm(dir / "turned.mp4", {.seconds = 1, .sound = FilmSpec::Sound::None, .rotation = 90}));
  facts = inspect(dir / "turned.mp4");
  ASSERT_TRUE(facts);
  // A quarter turn; which way is ffmpeg's to say (the upright test checks the picture).
  EXPECT_TRUE(facts->rotation == 90 || facts->rotation == 270) << facts->rotation;
  EXPECT_EQ(facts->audioTracks, 0);

  std::ofstream(dir / "text.mp4") << "not a film";
  // A file that is no film and a file that is not there both give an error, never a set of empty
  // facts.
  EXPECT_FALSE(inspect(dir / "text.mp4"));
  EXPECT_FALSE(inspect(dir / "missing.mp4"));
}

TEST(FilmTest, BurnPaintsEveryFrameAndKeepsTheSound) {
  test::TempDir dir;
  // One source has AAC sound and the other uncompressed PCM. Both must come out as AAC, which the
  // codec check below asks of each.
  ASSERT_TRUE(test::makeFilm(dir / "source.mp4", {.seconds = 2, .width = 320, .height = 240, .audioCodec = "aac"}));
  ASSERT_TRUE(test::makeFilm(dir / "pcm.mov", {.seconds = 2, .audioCodec = "pcm_s16le"}));
  for (const std::string source : {"source.mp4", "pcm.mov"}) {
    SCOPED_TRACE(source);
    BurnRequest r;
    r.source = dir / source;
    r.output = dir / ("burned-" + source + ".mp4");
    r.width = 640;
    r.height = 480;
    r.framesPerSecond = 30;
    r.threads = 2;
    std::vector<double> times;
    // A red square over the top left quarter, half of it opaque and the rest clear.
    auto red = std::make_shared<Picture>();
    red->width = 160;
    red->height = 120;
    red->bgra.assign(160 * 120 * 4, 0);
    for (int y = 0; y < 120; ++y)
      for (int x = 0; x < 80; ++x) {
        // Pixels are stored as blue, green, red, alpha in rows of 160. Only x below 80 is set, so
        // columns 80 to 159 keep the alpha of 0 they were filled with.
        uint8_t* p = &red->bgra[(y * 160 + x) * 4];
        p[2] = 255, p[3] = 255;
      }
    // Called with the time of each output frame. The same shared picture is handed back every
    // time, placed at the top left corner of the 640 by 480 frame.
    r.overlay = [&](double t, std::optional<Overlay>& o) {
      times.push_back(t);
      o = Overlay{red, 0, 0};
      return true;
    };
    double lastProgress = 0;
    r.progress = [&](double p) { lastProgress = p; };
    auto made = burn(r);
    ASSERT_TRUE(made) << made.error().message << " " << made.error().detail;
    EXPECT_EQ(lastProgress, 1);
    // Frames at the output rate from the start of the film.
    ASSERT_GE(times.size(), 58u);
    EXPECT_NEAR(times[0], 0, 1e-9);
    EXPECT_NEAR(times[1], 1.0 / 30, 1e-9);

    const auto probed = test::probe(r.output);
    const auto video = streamOf(probed, "video");
    EXPECT_EQ(video.value("codec_name", ""), "h264");
    EXPECT_EQ(video.value("width", 0), 640);
    EXPECT_EQ(video.value("height", 0), 480);
    EXPECT_EQ(video.value("r_frame_rate", ""), "30/1");
    EXPECT_EQ(streamOf(probed, "audio").value("codec_name", ""), "aac");
    // ffprobe gives the duration as text, hence the conversion. A missing one reads as 0 and fails
    // the check.
    EXPECT_NEAR(std::stod(probed["format"].value("duration", std::string("0"))), 2, 0.1);

    const auto frame = test::frameAt(r.output, 1.0, 640, 480);
    ASSERT_FALSE(frame.rgb.empty());
    // The point (40, 40) lies in the opaque half. The limits are loose because lossy encoding and
    // the change of colour space shift pure red a little.
    const auto* painted = frame.at(40, 40);
    EXPECT_GT(painted[0], 200);
    EXPECT_LT(painted[1], 60);
    EXPECT_LT(painted[2], 60);
    // Outside the square, and under its clear half, the test pattern is scaled from the source.
    const auto original = test::frameAt(dir / source, 1.0, 640, 480);
    // (500, 400) is outside the overlay and (120, 60) is under its clear half. The margin of 24 in
    // each channel allows for scaling and encoding.
    for (auto [x, y] : {std::pair{500, 400}, std::pair{120, 60}}) {
      const auto* a = frame.at(x, y);
      const auto* b = original.at(x, y);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[k], b[k], 24) << x << "," << y << " " << k;
    }
  }
  // The exact listing also proves that a finished burn leaves no temporary file beside its output.
  EXPECT_EQ(leftovers(dir.path()),
            (std::vector<std::string>{"burned-pcm.mov.mp4", "burned-source.mp4.mp4", "pcm.mov", "source.mp4"}));
}

// Every frame of the source is in the burned film, the last one too, and a player shows each
// for as long as the source does: a film of 50 frames at 25 a second is 50 frames and 2 s long.
TEST(FilmTest, ABurnedFilmKeepsEveryFrameToTheEnd) {
  test::TempDir dir;
  ASSERT_TRUE(test::makeFilm(dir / "source.mp4", {.seconds = 2, .width = 320, .height = 180, .rate = 25}));
  BurnRequest r;
  r.source = dir / "source.mp4";
  r.output = dir / "burned.mp4";
  r.width = 640;
  r.height = 360;
  r.framesPerSecond = 25;
  int painted = 0;
  // Returning true without setting an overlay means that the frame has nothing to paint, not that
  // painting failed. The call still counts the frame.
  r.overlay = [&](double, std::optional<Overlay>&) {
    ++painted;
    return true;
  };
  auto made = burn(r);
  ASSERT_TRUE(made) << made.error().message << " " << made.error().detail;
  // What a player decodes, the film's edit list applied.
  auto shown = [](const std::filesystem::path& film) {
    return test::capture(
        "ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
        "-of csv=p=0 " +
        test::shellQuoted(film.string()));
  };
  // Checked first on the source, so that a wrong count further down can only come from the burn.
  ASSERT_EQ(shown(dir / "source.mp4"), "50\n");
  EXPECT_EQ(painted, 50);
  EXPECT_EQ(shown(r.output), "50\n");
  const auto video = streamOf(test::probe(r.output), "video");
  // One frame at 25 a second lasts 0.04 s, so a last frame without its full length falls well
  // outside this margin.
  EXPECT_NEAR(std::stod(video.value("duration", std::string("0"))), 2, 0.001);
}

TEST(FilmTest, ARotatedFilmIsBurnedUpright) {
  test::TempDir dir;
  // A landscape pattern stored with a quarter turn shows as portrait.
  ASSERT_TRUE(test::makeFilm(dir / "turned.mp4", {.seconds = 1, .width = 320, .height = 240, .rotation = 90}));
  BurnRequest r;
  r.source = dir / "turned.mp4";
  r.output = dir / "upright.mp4";
  r.width = 240;
  r.height = 320;
  r.overlay = [](double, std::optional<Overlay>&) { return true; };
  ASSERT_TRUE(burn(r));
  // ffmpeg turns the source upright the same way when it decodes it.
  const auto ours = test::frameAt(r.output, 0.5, 240, 320);
  const auto theirs = test::frameAt(r.source, 0.5, 240, 320);
  ASSERT_FALSE(ours.rgb.empty());
  ASSERT_FALSE(theirs.rgb.empty());
  // The mean difference per colour byte. The bytes are cast to unsigned first, as a char may be
  // signed and would turn 200 into -56. A picture turned the wrong way would differ by far more
  // than encoding loss does.
  double diff = 0;
  for (size_t i = 0; i < ours.rgb.size(); ++i)
    diff += std::abs(static_cast<int>(static_cast<unsigned char>(ours.rgb[i])) -
                     static_cast<int>(static_cast<unsigned char>(theirs.rgb[i])));
  EXPECT_LT(diff / ours.rgb.size(), 8);
}

TEST(FilmTest, AFailedOrCancelledBurnLeavesNoFilmAndReplacesNothing) {
  test::TempDir dir;
  ASSERT_TRUE(test::makeFilm(dir / "source.mp4", {.seconds = 2}));
  // Stands at the very path the burns write to. It must keep its text, which means the output may
  // not be opened for writing before the burn has succeeded.
  std::ofstream(dir / "earlier.mp4") << "the film from before";
  struct Case {
    const char* why;
    int refuseAtFrame;
    int cancelAtFrame;
    FilmError error;
  };
  for (const Case& c : {Case{"the painter refuses", 10, -1, FilmError::FrameNotDrawn},
                        Case{"the caller cancels", -1, 20, FilmError::Cancelled}}) {
    SCOPED_TRACE(c.why);
    BurnRequest r;
    r.source = dir / "source.mp4";
    r.output = dir / "earlier.mp4";
    r.width = 320;
    r.height = 240;
    int frames = 0;
    // The count starts at 0 and grows after the comparison, so refuseAtFrame 10 refuses the
    // eleventh call. The value -1 matches no count.
    r.overlay = [&](double, std::optional<Overlay>&) { return frames++ != c.refuseAtFrame; };
    // True only while exactly 20 overlays have been asked for. The burn must therefore ask between
    // the twentieth and the twenty-first, or it would miss the cancellation and finish.
    r.cancelled = [&] { return frames == c.cancelAtFrame; };
    auto made = burn(r);
    ASSERT_FALSE(made);
    EXPECT_TRUE(made.error().is(c.error));
    EXPECT_EQ(leftovers(dir.path()), (std::vector<std::string>{"earlier.mp4", "source.mp4"}));
    std::ifstream in(dir / "earlier.mp4");
    std::string kept;
    std::getline(in, kept);
    EXPECT_EQ(kept, "the film from before");
  }
  // A film without a picture has nothing to paint on.
  ASSERT_EQ(std::system(("ffmpeg -v error -f lavfi -i sine=duration=1 -c:a aac " +
                         test::shellQuoted((dir / "sound.m4a").string()))
                            .c_str()),
            0);
  BurnRequest r;
  r.source = dir / "sound.m4a";
  r.output = dir / "none.mp4";
  auto made = burn(r);
  ASSERT_FALSE(made);
  // The error tells a source without a video track apart from one that cannot be read, and the
  // output must not have been created.
  EXPECT_TRUE(made.error().is(FilmError::NoPicture));
  EXPECT_FALSE(fs::exists(dir / "none.mp4"));
}

// The extended language tags of a film's text tracks, in track order, read from its boxes: the
// tag of an "elng" box in a track's media, or "" when it has none.
std::vector<std::string> extendedTags(const fs::path& film) {
  std::ifstream in(film, std::ios::binary);
  const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The numbers in the boxes are stored with the high byte first, whatever the machine's own
  // order.
  auto be = [&](size_t at) {
    return (uint32_t(data[at]) << 24) | (uint32_t(data[at + 1]) << 16) | (uint32_t(data[at + 2]) << 8) | data[at + 3];
  };
  struct B {
    std::string type;
    size_t at, size;
  };
  // Lists the boxes that lie side by side between two offsets. Each starts with a 4-byte size,
  // which counts the 8-byte header too, and a 4-byte type.
  auto children = [&](size_t from, size_t to) {
    std::vector<B> out;
    while (from + 8 <= to) {
      const size_t size = be(from);
      // A size below 8 would not get past the header, and 0 would loop forever. The walk ends
      // there, and also at a box that reaches beyond its parent.
      if (size < 8 || from + size > to) break;
      out.push_back({std::string(reinterpret_cast<const char*>(&data[from + 4]), 4), from, size});
      from += size;
    }
    return out;
  };
  std::vector<std::string> tags;
  for (const B& moov : children(0, data.size())) {
    if (moov.type != "moov") continue;
    // The contents of a container box start after its 8-byte header, hence the offset at each
    // level down.
    for (const B& trak : children(moov.at + 8, moov.at + moov.size)) {
      if (trak.type != "trak") continue;
      for (const B& mdia : children(trak.at + 8, trak.at + trak.size)) {
        if (mdia.type != "mdia") continue;
        bool text = false;
        std::string tag;
        for (const B& m : children(mdia.at + 8, mdia.at + mdia.size)) {
          // The handler type stands at 16: after the 8-byte header, 4 bytes of version and flags
          // and 4 more. It is what tells a text track from picture and sound.
          if (m.type == "hdlr")
            text = std::string(reinterpret_cast<const char*>(&data[m.at + 16]), 4) == "sbtl" ||
                   std::string(reinterpret_cast<const char*>(&data[m.at + 16]), 4) == "text";
          // The tag follows the header and 4 bytes of version and flags, and ends with a zero
          // byte.
          if (m.type == "elng") tag = std::string(reinterpret_cast<const char*>(&data[m.at + 12]));
        }
        // Added only when all boxes of the media have been seen, so it does not matter whether the
        // tag or the handler comes first.
        if (text) tags.push_back(tag);
      }
    }
  }
  return tags;
}

// Norwegian Bokmål, Nynorsk and Norwegian share the three letters "nor"; the extended language
// tag of each track keeps them apart. A track without a tag has no such box.
TEST(FilmTest, TextTracksCarryTheirLanguageAsWritten) {
  test::TempDir dir;
  ASSERT_TRUE(test::makeFilm(dir / "source.mp4", {.seconds = 2}));
  std::vector<TextTrack> tracks(4);
  const char* tags[] = {"nb", "nn", "no", ""};
  for (size_t i = 0; i < tracks.size(); ++i) {
    tracks[i].language = i < 3 ? "nor" : "und";
    tracks[i].tag = tags[i];
    tracks[i].samples = {{0, 2, "Hei"}};
  }
  ASSERT_TRUE(withTextTracks(dir / "source.mp4", tracks, dir / "norsk.mp4"));
  // The fourth track had no tag, and its empty entry keeps the list in step with the tracks.
  EXPECT_EQ(extendedTags(dir / "norsk.mp4"), (std::vector<std::string>{"nb", "nn", "no", ""}));
  // The film still reads as before: its picture, sound and the four tracks with their codes.
  const auto probed = test::probe(dir / "norsk.mp4");
  EXPECT_EQ(streamCount(probed, "video"), 1);
  EXPECT_EQ(streamCount(probed, "audio"), 1);
  ASSERT_EQ(streamCount(probed, "subtitle"), 4);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(streamOf(probed, "subtitle", i)["tags"].value("language", ""), tracks[i].language);
  // Converting the second text track to SRT shows that its samples can still be decoded with the
  // tag boxes in the file.
  const std::string srt =
      test::capture("ffmpeg -v error -i " + test::shellQuoted((dir / "norsk.mp4").string()) + " -map 0:s:1 -f srt -");
  EXPECT_NE(srt.find("Hei"), std::string::npos) << srt;
}

TEST(FilmTest, TextTracksJoinACopyOfTheFilm) {
  test::TempDir dir;
  ASSERT_TRUE(test::makeFilm(dir / "source.mp4", {.seconds = 4}));
  // Each sample has a start, an end and a text. The empty ones fill the silent stretches, so the
  // samples of a track follow one another without a gap: 0 to 1, 1 to 3 and 3 to 4 in the first.
  const std::vector<TextTrack> tracks{
      {"swe", {{0, 1, ""}, {1, 3, "Hej\nalla"}, {3, 4, ""}}},
      {"eng", {{0, 2.5, "Hello"}, {2.5, 4, ""}}},
  };
  ASSERT_TRUE(withTextTracks(dir / "source.mp4", tracks, dir / "tracks.mp4"));
  const auto probed = test::probe(dir / "tracks.mp4");
  EXPECT_EQ(streamCount(probed, "video"), 1);
  EXPECT_EQ(streamCount(probed, "audio"), 1);
  ASSERT_EQ(streamCount(probed, "subtitle"), 2);
  // The picture and sound are the source's own, not encoded again.
  const auto source = test::probe(dir / "source.mp4");
  EXPECT_EQ(streamOf(probed, "video").value("bit_rate", ""), streamOf(source, "video").value("bit_rate", ""));
  EXPECT_EQ(streamOf(probed, "video").value("nb_frames", ""), streamOf(source, "video").value("nb_frames", ""));
  for (int i = 0; i < 2; ++i) {
    const auto s = streamOf(probed, "subtitle", i);
    EXPECT_EQ(s.value("codec_name", ""), "mov_text");
    EXPECT_EQ(s["tags"].value("language", ""), tracks[i].language);
    // The fallback of 1 makes a missing flag fail as well. No text track may be marked to be shown
    // by default.
    EXPECT_EQ(s["disposition"].value("default", 1), 0);
  }
  const auto packets = test::subtitlePackets(dir / "tracks.mp4");
  // The text, and before it an empty sample from the start.
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_NEAR(packets[0].start, 0, 0.001);
  EXPECT_NEAR(packets[0].duration, 1, 0.001);
  // The sample from 1 to 3 comes back as a start of 1 and a duration of 2.
  EXPECT_NEAR(packets[1].start, 1, 0.001);
  EXPECT_NEAR(packets[1].duration, 2, 0.001);
  // ffmpeg reads the text back.
  std::string srt =
      test::capture("ffmpeg -v error -i " + test::shellQuoted((dir / "tracks.mp4").string()) + " -map 0:s:0 -f srt -");
  const size_t hej = srt.find("Hej");
  ASSERT_NE(hej, std::string::npos) << srt;
  // Searched for from "Hej" onwards, so both lines must be there and in their order.
  EXPECT_NE(srt.find("alla", hej), std::string::npos) << srt;

  // No tracks: the copy alone. A film without sound: picture and text.
  ASSERT_TRUE(withTextTracks(dir / "source.mp4", {}, dir / "plain.mp4"));
  EXPECT_EQ(streamCount(test::probe(dir / "plain.mp4"), "subtitle"), 0);
  ASSERT_TRUE(test::makeFilm(dir / "mute.mp4", {.seconds = 2, .sound = FilmSpec::Sound::None}));
  // The track's samples run to 4 s while this film is 2 s long, and the call must succeed all the
  // same.
  ASSERT_TRUE(withTextTracks(dir / "mute.mp4", {tracks[1]}, dir / "mute-tracks.mp4"));
  const auto mute = test::probe(dir / "mute-tracks.mp4");
  EXPECT_EQ(streamCount(mute, "audio"), 0);
  EXPECT_EQ(streamCount(mute, "subtitle"), 1);
  // A source that is no film leaves nothing.
  std::ofstream(dir / "text.mp4") << "not a film";
  EXPECT_FALSE(withTextTracks(dir / "text.mp4", tracks, dir / "never.mp4"));
  // Both the output's own name and the hidden partial name beside it are looked for.
  EXPECT_FALSE(fs::exists(dir / "never.mp4"));
  EXPECT_FALSE(fs::exists(dir / ".never.mp4.partial"));
}

TEST(TextPainterTest, WhiteTextWithADarkRimOnClearGround) {
  auto painter = TextPainter::create();
  ASSERT_TRUE(painter);
  TextStyle style;
  const auto one = (*painter)->picture({"Hello there"}, 800, style);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->width, 800);
  // One line of 52-pixel text with 13 pixels of padding above and below.
  EXPECT_GT(one->height, 52);
  // The limit is 130: two lines of 52 and the padding of 13 above and below. A single line must
  // stay under it.
  EXPECT_LT(one->height, 52 * 2 + 26);
  int white = 0, dark = 0;
  for (size_t i = 0; i < one->bgra.size(); i += 4) {
    const uint8_t* p = &one->bgra[i];
    // Counts the nearly opaque white pixels inside the letters. Half-covered pixels at their edges
    // fall under the limits and are left out.
    if (p[3] > 250 && p[0] > 245 && p[1] > 245 && p[2] > 245) ++white;
    // The alpha has to be tested too, since a clear pixel may well have dark colour values and
    // would otherwise pass for the rim.
    if (p[3] > 200 && p[0] < 40) ++dark;
  }
  EXPECT_GT(white, 500);
  EXPECT_GT(dark, 200);
  // Centred: the corners and the edges are clear.
  EXPECT_EQ(one->bgra[3], 0);
  // The fourth byte of a pixel is its alpha. For a width of 800 this is byte 3199, the alpha of
  // the top right pixel.
  EXPECT_EQ(one->bgra[(one->width - 1) * 4 + 3], 0);

  const auto two = (*painter)->picture({"Hello there", "second line"}, 800, style);
  ASSERT_TRUE(two);
  // The second line must add most of a line's height, so the two are stacked and not drawn over
  // each other.
  EXPECT_GT(two->height, one->height + 40);
  // With nothing to draw there is no picture, whether the only line is empty or there are no lines
  // at all.
  EXPECT_FALSE((*painter)->picture({""}, 800, style));
  EXPECT_FALSE((*painter)->picture({}, 800, style));
  // Markup of the subtitle script is text here.
  EXPECT_TRUE((*painter)->picture({"{\\an8}"}, 800, style));
}

}  // namespace
}  // namespace dorvu::film
