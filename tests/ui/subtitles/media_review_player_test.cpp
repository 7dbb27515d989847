// The review step's player over the media player: the clock follows the film from where the
// review starts, pictures reach the step, and the player is let go cleanly.
#include <gtest/gtest.h>

#include "platform/media/fake_media_player.h"
#include "ui/subtitles/flow_player.h"
#include "ui/subtitles/media_review_player.h"

namespace dorvu::ui::subtitles {
namespace {

using media::FakeMediaPlayer;
using Kind = FakeMediaPlayer::Command::Kind;

struct Opened {
  FakeMediaPlayer* fake = nullptr;
  std::vector<double> times;
  std::vector<QSize> frames;
  std::unique_ptr<FlowPlayerClock> clock;
};

// A clock that made its player over a fake media player and opened the film at `startAt`.
std::unique_ptr<Opened> open(double startAt) {
  auto o = std::make_unique<Opened>();
  o->clock = std::make_unique<FlowPlayerClock>([raw = o.get()]() -> std::unique_ptr<ReviewPlayer> {
    auto fake = std::make_unique<FakeMediaPlayer>();
    raw->fake = fake.get();
    return std::make_unique<MediaReviewPlayer>(std::move(fake));
  });
  o->clock->onTime = [raw = o.get()] { raw->times.push_back(raw->clock->time()); };
  o->clock->onFrame = [raw = o.get()](const QImage& image) { raw->frames.push_back(image.size()); };
  o->clock->open(std::filesystem::path("/films/a.mp4"), false, startAt);
  return o;
}

TEST(MediaReviewPlayerTest, AReviewThatStartsLateSeeksOnceTheFilmIsOpen) {
  auto o = open(7.5);
  ASSERT_NE(o->fake, nullptr);
  ASSERT_EQ(o->fake->commands().size(), 1u);
  EXPECT_EQ(o->fake->commands()[0].kind, Kind::Load);
  EXPECT_EQ(o->fake->commands()[0].files, std::vector<std::filesystem::path>{"/films/a.mp4"});
  o->times.clear();
  o->fake->finishLoading(20);
  // The opening's 0 never reaches the clock: it goes straight to where the review is.
  ASSERT_EQ(o->fake->commands().back().kind, Kind::Seek);
  EXPECT_DOUBLE_EQ(o->fake->commands().back().value, 7.5);
  EXPECT_EQ(o->times, std::vector<double>{7.5});
  EXPECT_DOUBLE_EQ(o->clock->time(), 7.5);
}

TEST(MediaReviewPlayerTest, TheClockFollowsThePlayingFilmAndItsPictures) {
  auto o = open(0);
  o->fake->finishLoading(20);
  ReviewPlayer* player = o->clock->player();
  ASSERT_NE(player, nullptr);
  EXPECT_FALSE(player->playing());
  player->play();
  EXPECT_TRUE(player->playing());
  o->times.clear();
  o->fake->reachPosition(1.25);
  o->fake->reachPosition(1.25);  // a report in place moves nothing
  o->fake->reachPosition(2.5);
  EXPECT_EQ(o->times, (std::vector<double>{1.25, 2.5}));
  o->fake->sendFrame({2.5, QImage(64, 36, QImage::Format_RGB32)});
  EXPECT_EQ(o->frames, std::vector<QSize>{QSize(64, 36)});
  player->pause();
  EXPECT_FALSE(player->playing());
}

// The player reports about every 40 ms; the clock moves on a tenth of a second at a time while
// the film plays, so the review redraws about ten times a second. A jump and a stop go at once.
TEST(MediaReviewPlayerTest, WhileTheFilmPlaysTheClockMovesATenthAtATime) {
  auto o = open(0);
  o->fake->finishLoading(20);
  ReviewPlayer* player = o->clock->player();
  player->play();
  o->times.clear();
  for (double at : {1.0, 1.04, 1.08, 1.12, 1.16, 1.2, 1.24, 1.28}) o->fake->reachPosition(at);
  EXPECT_EQ(o->times, (std::vector<double>{1.0, 1.12, 1.2}));
  o->times.clear();
  player->seek(0.55);  // back, while it plays
  o->fake->reachPosition(0.59);
  o->fake->reachPosition(0.63);
  EXPECT_EQ(o->times, (std::vector<double>{0.55, 0.63}));
  o->times.clear();
  o->fake->reachPosition(0.67);
  EXPECT_TRUE(o->times.empty());
  player->pause();  // where it stopped, at once
  EXPECT_EQ(o->times, (std::vector<double>{0.67}));
  player->seek(0.68);
  EXPECT_EQ(o->times, (std::vector<double>{0.67, 0.68}));
}

TEST(MediaReviewPlayerTest, PlayAtTheEndStartsAgain) {
  auto o = open(0);
  o->fake->finishLoading(20);
  ReviewPlayer* player = o->clock->player();
  player->play();
  o->fake->reachEnd();
  EXPECT_DOUBLE_EQ(o->clock->time(), 20);
  o->fake->clearCommands();
  player->play();
  ASSERT_EQ(o->fake->commands().size(), 2u);
  EXPECT_EQ(o->fake->commands()[0].kind, Kind::Seek);
  EXPECT_DOUBLE_EQ(o->fake->commands()[0].value, 0);
  EXPECT_EQ(o->fake->commands()[1].kind, Kind::Play);
  EXPECT_DOUBLE_EQ(o->clock->time(), 0);
  EXPECT_TRUE(player->playing());
}

TEST(MediaReviewPlayerTest, ASeekAfterOpeningGoesStraightThrough) {
  auto o = open(0);
  o->fake->finishLoading(20);
  o->fake->clearCommands();
  o->clock->player()->seek(12);
  ASSERT_EQ(o->fake->commands().size(), 1u);
  EXPECT_DOUBLE_EQ(o->fake->commands()[0].value, 12);
  EXPECT_DOUBLE_EQ(o->clock->time(), 12);
}

TEST(MediaReviewPlayerTest, OnlyOneObserverAndAnEmptySinkStopsThePictures) {
  auto fake = std::make_unique<FakeMediaPlayer>();
  FakeMediaPlayer& seen = *fake;
  int frames = 0;
  MediaReviewPlayer player(std::move(fake));
  const int a = player.observe([](double) {});
  player.observe([](double) {});
  player.removeObserver(a);
  // The review's observers share the one on the media player.
  EXPECT_EQ(seen.observerCount(), 1u);
  player.setFrameSink([&frames](const QImage&) { ++frames; });
  seen.sendFrame({0, QImage(8, 8, QImage::Format_RGB32)});
  EXPECT_EQ(frames, 1);
  player.setFrameSink({});
  seen.sendFrame({0, QImage(8, 8, QImage::Format_RGB32)});
  EXPECT_EQ(frames, 1);
}

}  // namespace
}  // namespace dorvu::ui::subtitles
