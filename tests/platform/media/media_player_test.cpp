// The player's stages and the player itself over an output of the test's own: the mix of two
// generated tracks against a plain sum, exact seeks, the speed stage, stop points, films.
#include <gtest/gtest.h>

#include <QPainter>
#include <QTransform>
#include <cmath>
#include <cstdlib>

#include "platform/media/media_player.h"
#include "platform/media/player/sound_mix.h"
#include "platform/media/player_test_support.h"
#include "support/film_fixture.h"
#include "support/temp_dir.h"

namespace dorvu::media {
namespace {

using player::SoundMix;
using player::TempoStage;
using test::CapturingOutput;
using test::WaitingExecutor;

// tone() is called without a rate in these tests, so this has to equal its default of 16000.
constexpr int kRate = 16000;

// A meeting's two tracks: "you" 3 s of 440 Hz, "others" 2 s of 700 Hz, both quiet enough that
// their sum stays below full scale.
struct TwoTracks {
  // Declared first because members are initialised in order and both paths are built from it.
  dorvu::test::TempDir dir;
  std::filesystem::path you = dir / "you.wav";
  std::filesystem::path others = dir / "others.wav";
  std::vector<float> a = test::tone(440, 3.0, 0.3);
  std::vector<float> b = test::tone(700, 2.0, 0.4);
  TwoTracks() {
    test::writeWav(you, a, kRate, 1);
    test::writeWav(others, b, kRate, 1);
  }
  // The plain sum of the decoded tracks from frame `from` on.
  std::vector<float> sum(size_t from = 0) const {
    // "you" has 48000 frames and "others" 32000, so from frame 32000 on the sum is "you" alone.
    // asDecoded() repeats the trip through 16 bits, times 32767 when written and divided by 32768
    // when read, which lets the comparison be as tight as 1e-6.
    std::vector<float> out;
    for (size_t i = from; i < a.size(); ++i)
      out.push_back(test::asDecoded(a[i]) + (i < b.size() ? test::asDecoded(b[i]) : 0.0f));
    return out;
  }
};

// Reads from the mix's present position, so after a seek it returns only the rest. An empty part
// is the sign of the end.
std::vector<float> readAll(SoundMix& mix) {
  std::vector<float> out;
  while (true) {
    auto part = mix.read(1000);
    if (part.empty()) break;
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

// A wrong size ends only this helper, and the calling test goes on. Every differing sample is
// counted but only the first three are printed, so a track that is off by one frame does not print
// tens of thousands of lines.
void expectSameSamples(const std::vector<float>& got, const std::vector<float>& want) {
  ASSERT_EQ(got.size(), want.size());
  size_t differing = 0;
  for (size_t i = 0; i < got.size(); ++i)
    if (std::abs(got[i] - want[i]) > 1e-6f && differing++ < 3)
      ADD_FAILURE() << "sample " << i << ": " << got[i] << " vs " << want[i];
  EXPECT_EQ(differing, 0u);
}

TEST(SoundMixTest, TwoTracksAreTheirPlainSumAndTheShorterEndsInSilence) {
  TwoTracks t;
  auto mix = SoundMix::open({t.you, t.others});
  ASSERT_TRUE(mix) << mix.error().detail;
  EXPECT_EQ((*mix)->rateHz(), kRate);
  EXPECT_EQ((*mix)->channels(), 1);
  EXPECT_NEAR((*mix)->duration(), 3.0, 1e-3);
  expectSameSamples(readAll(**mix), t.sum());
}

TEST(SoundMixTest, ASeekLandsOnTheExactFrame) {
  TwoTracks t;
  auto mix = SoundMix::open({t.you, t.others});
  ASSERT_TRUE(mix);
  // Each time is a whole frame at 16 kHz, so the position can be compared exactly: 1.25 s is frame
  // 20000 and 0.0625 s is frame 1000. 1.9999375 s is frame 31999, the last one that holds the
  // shorter track. The order goes backwards as well as forwards.
  for (double at : {1.25, 0.0, 2.5, 0.0625, 1.9999375}) {
    SCOPED_TRACE(at);
    (*mix)->seek(at);
    EXPECT_DOUBLE_EQ((*mix)->position(), at);
    expectSameSamples(readAll(**mix), t.sum(size_t(std::llround(at * kRate))));
  }
  (*mix)->seek(3.0);
  EXPECT_TRUE((*mix)->read(100).empty()) << "nothing after the end";
}

TEST(SoundMixTest, AMonoTrackIsHeardInBothChannelsOfAStereoMix) {
  dorvu::test::TempDir dir;
  std::vector<float> stereo;
  // Left and right have opposite signs, so channels that were swapped or averaged would show.
  for (int i = 0; i < kRate; ++i) {
    stereo.push_back(0.25f);
    stereo.push_back(-0.25f);
  }
  test::writeWav(dir / "stereo.wav", stereo, kRate, 2);
  test::writeWav(dir / "mono.wav", std::vector<float>(kRate / 2, 0.5f), kRate, 1);
  auto mix = SoundMix::open({dir / "stereo.wav", dir / "mono.wav"});
  ASSERT_TRUE(mix);
  ASSERT_EQ((*mix)->channels(), 2);
  const auto all = readAll(**mix);
  ASSERT_EQ(all.size(), size_t(kRate) * 2);
  const float l = test::asDecoded(0.25f), r = test::asDecoded(-0.25f), m = test::asDecoded(0.5f);
  EXPECT_FLOAT_EQ(all[0], l + m);
  EXPECT_FLOAT_EQ(all[1], r + m);
  // The mono track has 8000 frames. Frame 8000 of a stereo mix starts at sample 16000, which is
  // kRate, so this is the first frame without it.
  EXPECT_FLOAT_EQ(all[size_t(kRate)], l) << "after the mono track ended";
  EXPECT_FLOAT_EQ(all[size_t(kRate) + 1], r);
}

TEST(SoundMixTest, MissingFilesAreLeftOutAndNoneReadableFails) {
  TwoTracks t;
  std::vector<std::string> skipped;
  // One missing file is reported in `skipped` and the mix is still made; its duration is then that
  // of the track that is left.
  auto mix = SoundMix::open({t.dir / "gone.wav", t.others}, &skipped);
  ASSERT_TRUE(mix);
  EXPECT_EQ(skipped.size(), 1u);
  EXPECT_NEAR((*mix)->duration(), 2.0, 1e-3);

  // This file exists but can't be decoded, so both ways of being unreadable are in the list.
  // Having tracks of which none opens is CannotOpen, while an empty list is NoSound.
  std::ofstream(t.dir / "text.wav") << "not a sound";
  auto none = SoundMix::open({t.dir / "gone.wav", t.dir / "text.wav"});
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().is(PlayerError::CannotOpen));
  auto empty = SoundMix::open({});
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().is(PlayerError::NoSound));
}

TEST(TempoStageTest, OneAndAHalfMakesTheSoundTwoThirdsAsLongAndOnePassesItUntouched) {
  const auto input = test::tone(300, 2.0, 0.5);
  for (double rate : {1.0, 1.5, 2.0, 0.5}) {
    SCOPED_TRACE(rate);
    TempoStage stage(kRate, 1);
    ASSERT_TRUE(stage.setRate(rate));
    std::vector<float> out;
    // The stage is fed 320 frames, 20 ms, at a time, so it has to carry its state from one chunk
    // to the next.
    for (size_t i = 0; i < input.size(); i += 320) {
      std::vector<float> chunk(input.begin() + ptrdiff_t(i),
                               input.begin() + ptrdiff_t(std::min(input.size(), i + 320)));
      auto got = stage.process(chunk);
      out.insert(out.end(), got.begin(), got.end());
    }
    // The stage may still hold sound back after the last chunk. Without draining, the output would
    // come out short.
    auto rest = stage.drain();
    out.insert(out.end(), rest.begin(), rest.end());
    // Two percent of the wanted length is allowed: at 1.5 the 32000 frames become 21333, give or
    // take 427.
    EXPECT_NEAR(double(out.size()), double(input.size()) / rate, 0.02 * double(input.size()) / rate);
    if (rate == 1.0) {
      // At normal speed no tolerance applies: the samples must come out bit for bit as they went
      // in.
      EXPECT_EQ(out, input);
    }
  }
}

// A player over the capturing output, waited for on the test thread.
struct PlayerFixture {
  WaitingExecutor main;
  // The player owns the output itself, and the test keeps this shared part to steer the output and
  // to read what was written, also after the output is gone.
  std::shared_ptr<CapturingOutput::Shared> output = std::make_shared<CapturingOutput::Shared>();
  std::unique_ptr<MediaPlayer> player;
  std::vector<PlayerStatus> reports;

  PlayerFixture() {
    player = makeMediaPlayer(main, PlayerConfig{}, [this] { return std::make_unique<CapturingOutput>(output); });
    player->observe([this](const PlayerStatus& s) { reports.push_back(s); });
  }
  // `reports` is declared after `player` and would be destroyed before it. Ending the player here
  // keeps the list alive for as long as the observer could write to it.
  ~PlayerFixture() { player.reset(); }

  // The condition is asked before any posted work runs, so a state that already holds returns at
  // once. Otherwise posted work runs until it holds, and after 10 seconds without success the
  // result is false.
  bool waitFor(const std::function<bool(const PlayerStatus&)>& done) {
    return main.runUntil([&] { return done(player->status()); });
  }
  bool waitForState(PlaybackState s) {
    return waitFor([s](const PlayerStatus& st) { return st.state == s; });
  }
  // Copied under the output's lock, so the comparison that follows works on samples that no longer
  // change.
  std::vector<float> written() {
    std::lock_guard lock(output->mutex);
    return output->written;
  }
};

TEST(MediaPlayerTest, PlayingTwoTracksToTheEndWritesTheirSumAndEnds) {
  TwoTracks t;
  PlayerFixture f;
  f.player->load({t.you, t.others});
  // No posted work has run on this thread since load(), so the call itself must have set the
  // state.
  EXPECT_EQ(f.player->status().state, PlaybackState::Loading);
  ASSERT_TRUE(f.waitForState(PlaybackState::Paused));
  EXPECT_NEAR(f.player->status().duration, 3.0, 1e-3);
  EXPECT_FALSE(f.player->status().hasVideo);
  f.player->play();
  EXPECT_EQ(f.player->status().state, PlaybackState::Playing) << "shown at once";
  ASSERT_TRUE(f.waitForState(PlaybackState::Ended));
  EXPECT_NEAR(f.player->status().position, 3.0, 1e-3);
  // The output hears everything as soon as it is written, so the three seconds need not pass in
  // real time, and `written` holds all 48000 frames.
  expectSameSamples(f.written(), t.sum());

  // At the end there is nothing to play: it stays at the end, and a seek goes back.
  f.player->play();
  ASSERT_TRUE(f.waitForState(PlaybackState::Ended));
  f.player->seek(1.0);
  // Checked without waiting: a seek away from the end turns Ended into Paused within the call and
  // does not start playing.
  EXPECT_EQ(f.player->status().state, PlaybackState::Paused);
  EXPECT_DOUBLE_EQ(f.player->status().position, 1.0);
}

TEST(MediaPlayerTest, PositionAfterASeekFollowsWhatIsHeardAtTheSpeed) {
  for (double rate : {1.0, 1.5}) {
    SCOPED_TRACE(rate);
    TwoTracks t;
    PlayerFixture f;
    // From here on the output counts as heard only what hear() lets through. Its room of 16000
    // frames lets the player write one second ahead, so the written and the heard positions differ
    // and the test can tell which one is reported.
    f.output->instant = false;
    f.output->room = 16000;
    f.player->setRate(rate);
    f.player->load({t.you, t.others});
    ASSERT_TRUE(f.waitForState(PlaybackState::Paused));
    f.player->seek(1.0);
    EXPECT_DOUBLE_EQ(f.player->status().position, 1.0) << "the target is shown at once";
    ASSERT_TRUE(f.waitFor([](const PlayerStatus&) { return true; }));
    f.player->play();
    // Let the device hear 0.4 s of output.
    ASSERT_TRUE(f.main.runUntil([&] {
      // hear() never counts past what was written, so all 6400 frames must be there first, or the
      // position would stop short of the expected one.
      std::lock_guard lock(f.output->mutex);
      return f.output->writtenFrames() >= 6400;
    }));
    f.output->hear(6400);
    // 0.4 s of output covers 0.4 s of the tracks at normal speed and 0.6 s at 1.5, so the position
    // should be 1.4 or 1.6.
    const double expected = 1.0 + 0.4 * rate;
    ASSERT_TRUE(f.waitFor([&](const PlayerStatus& s) { return std::abs(s.position - expected) < 0.03; }))
        << "position " << f.player->status().position;
    EXPECT_EQ(f.player->status().state, PlaybackState::Playing);
    // At 1.5 the samples are stretched and no longer match the plain sum. At normal speed the
    // player may have written more than was heard, so only the first 6400 frames are compared,
    // with the sum from frame 16000, which is 1.0 s.
    if (rate == 1.0) {
      auto heard = f.written();
      heard.resize(6400);
      expectSameSamples(heard, [&] {
        auto s = t.sum(16000);
        s.resize(6400);
        return s;
      }());
    }
    f.player->pause();
    EXPECT_EQ(f.player->status().state, PlaybackState::Paused);
    ASSERT_TRUE(f.waitFor([&](const PlayerStatus& s) { return s.state == PlaybackState::Paused; }));
    // Up to a second has been written ahead of what was heard, and pausing must not move the
    // position on to the written end.
    EXPECT_NEAR(f.player->status().position, expected, 0.03) << "a pause keeps the position heard";
  }
}

TEST(MediaPlayerTest, AStopPointPausesExactlyThereOnceThenPlayingGoesOn) {
  TwoTracks t;
  PlayerFixture f;
  f.player->load({t.you, t.others});
  ASSERT_TRUE(f.waitForState(PlaybackState::Paused));
  f.player->seek(1.0);
  f.player->setStopAt(1.5);
  f.player->play();
  // The player was already paused at 1.0 after the seek, so the position is what tells the stop
  // from that earlier pause.
  ASSERT_TRUE(f.waitFor([](const PlayerStatus& s) { return s.state == PlaybackState::Paused && s.position > 1.0; }));
  EXPECT_DOUBLE_EQ(f.player->status().position, 1.5);
  // From 1.0 to 1.5 s are 8000 frames. The output hears frames as they are written and a flush
  // drops only unheard ones, so a single frame written past the stop point would make the sizes
  // differ.
  expectSameSamples(f.written(), [&] {
    auto s = t.sum(16000);
    s.resize(8000);
    return s;
  }());
  f.player->play();
  ASSERT_TRUE(f.waitForState(PlaybackState::Ended)) << "the stop point was used up";
}

TEST(MediaPlayerTest, LoadingNothingPlayableFailsWithASentence) {
  dorvu::test::TempDir dir;
  PlayerFixture f;
  f.player->load({dir / "missing.wav"});
  ASSERT_TRUE(f.waitForState(PlaybackState::Failed));
  EXPECT_EQ(f.player->status().error, "The sound file can't be opened.");
  // After a failed load, playing and seeking change neither the state nor the position; unloading
  // leads back to Empty.
  f.player->play();
  f.player->seek(2);
  EXPECT_EQ(f.player->status().state, PlaybackState::Failed);
  EXPECT_EQ(f.player->status().position, 0);
  f.player->unload();
  EXPECT_EQ(f.player->status().state, PlaybackState::Empty);
}

TEST(MediaPlayerTest, AFilmGivesItsPicturesAtTheStartAndAfterASeek) {
  dorvu::test::TempDir dir;
  const auto film = dir / "film.mp4";
  // Needs the ffmpeg program on the path. The film has 10 pictures a second for 2 seconds, so its
  // pictures begin at 0.0, 0.1 and so on up to 1.9 s.
  const std::string command =
      "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=10 -f lavfi -i "
      "sine=frequency=440:sample_rate=16000 -t 2 -c:v mpeg4 -c:a aac '" +
      film.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  PlayerFixture f;
  std::vector<VideoFrame> frames;
  f.player->setVideoSink([&](const VideoFrame& v) { frames.push_back(v); });
  f.player->load({film});
  ASSERT_TRUE(f.waitForState(PlaybackState::Paused));
  EXPECT_TRUE(f.player->status().hasVideo);
  // The first picture has to come without play() being called.
  ASSERT_TRUE(f.main.runUntil([&] { return !frames.empty(); }));
  EXPECT_EQ(frames[0].image.size(), QSize(160, 120));
  EXPECT_NEAR(frames[0].time, 0.0, 1e-3);
  // Emptied before the seek, so the wait below ends only when another picture arrives.
  frames.clear();
  f.player->seek(1.05);
  ASSERT_TRUE(f.main.runUntil([&] { return !frames.empty(); }));
  EXPECT_NEAR(frames[0].time, 1.0, 1e-3) << "the picture showing at 1.05 s began at 1.0 s";
  frames.clear();
  // Heard a tenth of a second at a time, as a device would play it.
  f.output->instant = false;
  f.output->room = 16000;
  f.player->play();
  // Each round lets 0.1 s be heard, so ten rounds cover the 0.95 s that are left. The limit of 40
  // keeps a player that never ends from holding the loop for good.
  for (int step = 1; f.player->status().state == PlaybackState::Playing && step < 40; ++step) {
    const int64_t frames16k = 1600 * step;
    ASSERT_TRUE(f.main.runUntil([&] {
      std::lock_guard lock(f.output->mutex);
      // 0.95 s are left after the seek.
      return f.output->writtenFrames() >= std::min<int64_t>(frames16k, 15200) ||
             f.player->status().state != PlaybackState::Playing;
    }));
    f.output->hear(1600);
    // Waits until the position has caught up before more is heard, so the pictures are given step
    // by step with the sound. After round 3 it must be at 1.35 s; round 10 would give 2.05, which
    // is cut to the film's end at 2.0.
    ASSERT_TRUE(f.waitFor([&](const PlayerStatus& s) {
      return s.state != PlaybackState::Playing || s.position >= std::min(2.0, 1.05 + 0.1 * step) - 1e-6;
    }));
  }
  ASSERT_TRUE(f.waitForState(PlaybackState::Ended));
  ASSERT_FALSE(frames.empty());
  // With pictures 0.1 s apart, this shows that they went on to the end of the film. The loop below
  // also rules out a picture given twice or out of order.
  EXPECT_GT(frames.back().time, 1.8);
  for (size_t i = 1; i < frames.size(); ++i) EXPECT_GT(frames[i].time, frames[i - 1].time);
}

// Films of the widths phones and screens make, some of them not a multiple of 16 pixels (a
// portrait phone film is 1080 wide): their pictures are decoded and drawn whole, at the start
// and after seeks.
TEST(MediaPlayerTest, FilmsOfEveryWidthAreDecodedAndShownWhole) {
  // 1080 is 67 × 16 + 8, 1000 is 62 × 16 + 8, 1352 is 84 × 16 + 8 and 1366 is 85 × 16 + 6, while
  // 720 is a whole 45 × 16.
  const QSize sizes[] = {{1080, 1920}, {1080, 1080}, {1000, 562}, {1352, 760}, {1366, 768}, {720, 1280}};
  for (const QSize size : sizes) {
    SCOPED_TRACE(testing::Message() << size.width() << " x " << size.height());
    dorvu::test::TempDir dir;
    const auto film = dir / "film.mp4";
    ASSERT_TRUE(
        dorvu::test::makeFilm(film, {.seconds = 1, .width = size.width(), .height = size.height(), .rate = 10}));
    PlayerFixture f;
    std::vector<VideoFrame> frames;
    f.player->setVideoSink([&](const VideoFrame& v) { frames.push_back(v); });
    f.player->load({film});
    ASSERT_TRUE(f.waitForState(PlaybackState::Paused)) << f.player->status().error;
    ASSERT_TRUE(f.player->status().hasVideo);
    // The first seek goes to where the player already stands and must still give a picture; the
    // third goes backwards.
    for (double at : {0.0, 0.55, 0.25, 0.95}) {
      frames.clear();
      f.player->seek(at);
      ASSERT_TRUE(f.main.runUntil([&] { return !frames.empty(); })) << "at " << at;
      const VideoFrame& v = frames.back();
      // A picture shows from its own start until the next one: at 0.55 s it is the one from 0.5,
      // at 0.95 s the one from 0.9.
      EXPECT_NEAR(v.time, std::floor(at * 10) / 10, 1e-3);
      ASSERT_EQ(v.image.size(), size);
      // Drawn as the film's screen draws it: scaled into a smaller picture.
      QImage shown(size / 4, QImage::Format_ARGB32_Premultiplied);
      shown.fill(Qt::black);
      // The painter is a temporary that ends with this statement, so the drawing is finished
      // before the pixel is read.
      QPainter(&shown).drawImage(shown.rect(), v.image);
      // The mask drops the alpha byte, which is 0xFF for the black fill as well. What remains is
      // zero if nothing was drawn at the centre.
      EXPECT_NE(shown.pixel(shown.width() / 2, shown.height() / 2) & 0xFFFFFF, 0u);
    }
  }
}

// A phone's portrait film: landscape pictures stored with a quarter turn to show them by. The
// player shows them turned as the film is watched: as ffmpeg's own copy of the film, which it
// turns upright when it writes it anew, shows them.
TEST(MediaPlayerTest, AFilmStoredWithATurnIsShownUpright) {
  dorvu::test::TempDir dir;
  // Each film gets a player of its own. The ASSERT macros can only be used where nothing is
  // returned, so a wait that runs out gives an empty result, which the caller asserts on.
  auto firstPicture = [&](const std::filesystem::path& film) -> std::optional<QImage> {
    PlayerFixture f;
    std::vector<VideoFrame> frames;
    f.player->setVideoSink([&](const VideoFrame& v) { frames.push_back(v); });
    f.player->load({film});
    if (!f.waitForState(PlaybackState::Paused)) return std::nullopt;
    if (!f.main.runUntil([&] { return !frames.empty(); })) return std::nullopt;
    return frames.front().image.convertToFormat(QImage::Format_RGB32);
  };
  // How far two pictures of one size are apart, on average per colour of a pixel.
  auto apart = [](const QImage& a, const QImage& b) {
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
      for (int x = 0; x < a.width(); ++x) {
        const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
        sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
      }
    return sum / (3.0 * a.width() * a.height());
  };
  // A quarter turn makes the 320 x 240 pictures 240 x 320, so a turn that was left out already
  // fails on the size. At 180 degrees the size stays the same and only the comparison of the
  // pixels can tell.
  for (int turn : {90, 180, 270}) {
    SCOPED_TRACE(testing::Message() << turn << " degrees");
    const auto film = dir / ("turned" + std::to_string(turn) + ".mp4");
    ASSERT_TRUE(dorvu::test::makeFilm(film, {.seconds = 1, .width = 320, .height = 240, .rate = 10, .rotation = turn}));
    const auto upright = dir / ("upright" + std::to_string(turn) + ".mp4");
    // Quantiser 0 makes x264 code without loss, so the copy differs from the turned film by little
    // more than rounding, and a limit as low as 2.0 can hold.
    const std::string copy = "ffmpeg -v error -y -i '" + film.string() +
                             "' -c:v libx264 -preset ultrafast -qp 0 -pix_fmt yuv420p '" + upright.string() + "'";
    ASSERT_EQ(std::system(copy.c_str()), 0);
    const auto shown = firstPicture(film);
    const auto want = firstPicture(upright);
    ASSERT_TRUE(shown);
    ASSERT_TRUE(want);
    ASSERT_EQ(shown->size(), want->size());
    EXPECT_LT(apart(*shown, *want), 2.0);
    // Turned the other way round it is a different picture, so the test can tell the two apart.
    EXPECT_GT(apart(*shown, want->transformed(QTransform().rotate(180))), 20.0);
  }
}

}  // namespace
}  // namespace dorvu::media
