// The transcript player over a scripted media player: which sound a transcript has, the lead-in
// and clamping of moves, range ends, speed and the paragraph being heard.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/media/fake_media_player.h"
#include "support/temp_dir.h"
#include "transcripts/transcript_player.h"

namespace dorvu::transcripts {
namespace {

namespace fs = std::filesystem;
using media::FakeMediaPlayer;
using Kind = FakeMediaPlayer::Command::Kind;

// Makes the parent folders first, since the stream would not create them. The content is plain
// filler, so a test can rest on whether a file exists, its name and its size, but not on real
// audio.
void touch(const fs::path& p, size_t bytes = 100) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << std::string(bytes, 'x');
}

Transcript fileTranscript(const std::string& path) {
  Transcript t;
  t.source.file = TranscriptSource::File{path, std::nullopt, false};
  t.status.kind = Transcript::Status::Kind::Done;
  return t;
}

// The player owns the fake, and `media` is a bare pointer to it for scripting answers and reading
// commands. The pointer is good for as long as `player` lives.
struct Fixture {
  dorvu::test::TempDir root;
  FakeMediaPlayer* media = nullptr;
  std::unique_ptr<TranscriptPlayer> player;
  int changes = 0;
  Fixture() {
    auto fake = std::make_unique<FakeMediaPlayer>();
    // Taken before the move below, after which `fake` is null.
    media = fake.get();
    player = std::make_unique<TranscriptPlayer>(std::move(fake));
    player->observe([this] { ++changes; });
  }
  // A loaded sound of `duration` seconds.
  void loaded(double duration = 60) {
    // The file has to be on disk before `load`, which looks for the sound there. `finishLoading`
    // then plays the part of the media backend, and the load command is cleared so that a test
    // sees just the commands it caused itself.
    const auto file = root / "talk.wav";
    touch(file);
    player->load(fileTranscript(file.string()), root.path());
    media->finishLoading(duration);
    media->clearCommands();
  }
  // Drops the values so that the order of commands can be compared in one go; tests check the
  // values apart through `commands()`.
  std::vector<Kind> kinds() const {
    std::vector<Kind> out;
    for (const auto& c : media->commands()) out.push_back(c.kind);
    return out;
  }
};

TEST(TranscriptPlayerTest, TheSoundOfATranscriptIsItsFileItsBookmarkOrItsKeptSound) {
  dorvu::test::TempDir root;
  const auto file = root / "source/talk.mp3";
  const auto moved = root / "moved/talk.mp3";
  touch(file);
  touch(moved);
  const std::string movedText = moved.string();
  // In this test a bookmark is nothing more than the bytes of a path, so the bookmark for the
  // moved file spells out its new place, and the stale one spells a path expected not to exist.
  const std::vector<uint8_t> bookmark(movedText.begin(), movedText.end());
  const std::vector<uint8_t> stale = {'/', 'n', 'o'};
  struct Case {
    const char* name;
    std::string path;
    std::optional<std::vector<uint8_t>> bookmark;
    bool keptSound;
    std::optional<fs::path> expected;  // relative to the kept folder when "kept"
    // The kept path contains the transcript's id, which does not exist until the loop makes the
    // transcript, so the table can only flag it and the loop builds the path.
    bool expectKept;
  };
  // The first two cases also have a kept sound on disk, which proves the order: the named file
  // wins, then the bookmark, then the kept sound. The last case has none of the three and gives no
  // answer.
  const std::vector<Case> cases = {
      {"file in place", file.string(), std::nullopt, true, file, false},
      {"moved, found by its bookmark", (root / "gone.mp3").string(), bookmark, true, moved, false},
      {"moved, stale bookmark", (root / "gone.mp3").string(), stale, true, std::nullopt, true},
      {"package file is never played", (root / "source/x.DorvuRec").string(), std::nullopt, true, std::nullopt, true},
      {"nothing at all", (root / "gone.mp3").string(), stale, false, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Transcript t = fileTranscript(c.path);
    t.source.file->bookmark = c.bookmark;
    // The package file is really created, so that passing over it comes from what it is and not
    // from its absence.
    if (c.name == std::string("package file is never played")) touch(c.path);
    const fs::path kept = root / t.id.str() / "audio.m4a";
    if (c.keptSound) {
      touch(kept);
      t.audioFile = "audio.m4a";
    }
    const auto got = TranscriptPlayer::soundURL(t, root.path());
    if (c.expectKept) {
      EXPECT_EQ(got, kept);
    } else {
      EXPECT_EQ(got, c.expected);
    }
  }
}

TEST(TranscriptPlayerTest, AMeetingsTracksMayBePlayedOnceSettledOrWhenAllAreCompressed) {
  using K = Transcript::Status::Kind;
  // One uncompressed track among two is enough to make this list "not all compressed". While a job
  // is queued, extracting or transcribing that decides the answer; during recording even the
  // compressed pair is refused, and after the job has ended both lists pass.
  const std::vector<fs::path> wav = {"/f/you.wav", "/f/others.m4a"};
  const std::vector<fs::path> m4a = {"/f/you.m4a", "/f/others.m4a"};
  struct Case {
    K status;
    bool wavAnswer, m4aAnswer;
  };
  for (const Case& c : {Case{K::Recording, false, false},
                        {K::Queued, false, true},
                        {K::Extracting, false, true},
                        {K::Transcribing, false, true},
                        {K::Done, true, true},
                        {K::Failed, true, true},
                        {K::Cancelled, true, true}}) {
    SCOPED_TRACE(int(c.status));
    Transcript::Status s;
    s.kind = c.status;
    EXPECT_EQ(TranscriptPlayer::canPlayTracks(s, wav), c.wavAnswer);
    EXPECT_EQ(TranscriptPlayer::canPlayTracks(s, m4a), c.m4aAnswer);
    // An empty list would satisfy "all are compressed" by having no counterexample, so it needs
    // its own refusal, whatever the status.
    EXPECT_FALSE(TranscriptPlayer::canPlayTracks(s, {}));
  }
}

TEST(TranscriptPlayerTest, AMeetingFolderGivesItsTracksYouThenOthers) {
  dorvu::test::TempDir root;
  touch(root / "a/others.wav", 100);
  touch(root / "a/you.wav", 44);  // a header and nothing more: no "you" track
  EXPECT_EQ(TranscriptPlayer::meetingTrackFiles(root / "a"), std::vector<fs::path>{root / "a/others.wav"});
  // The 44-byte rule is for wav files: this m4a is 10 bytes and still counts. It also stands in
  // for the header-only you.wav beside it, and comes first in the list although others.wav was
  // there before.
  touch(root / "a/you.m4a", 10);
  EXPECT_EQ(TranscriptPlayer::meetingTrackFiles(root / "a"),
            (std::vector<fs::path>{root / "a/you.m4a", root / "a/others.wav"}));
}

TEST(TranscriptPlayerTest, ARecordingMeetingHasNoSoundUntilItIsDoneAndLoadedAgain) {
  Fixture f;
  Transcript meeting;
  meeting.status.kind = Transcript::Status::Kind::Recording;
  touch(f.root / meeting.id.str() / "you.wav", 1000);
  touch(f.root / meeting.id.str() / "others.wav", 1000);
  // The id is remembered even though no sound was found. That is why the second load below does
  // nothing, in spite of the new status, until `unload` has forgotten the id.
  f.player->load(meeting, f.root.path());
  EXPECT_FALSE(f.player->isAvailable());
  EXPECT_EQ(f.player->loadedID(), meeting.id);
  EXPECT_TRUE(f.media->commands().empty());
  f.player->togglePlay();
  f.player->play(3);
  EXPECT_FALSE(f.player->isPlaying()) << "nothing to play";

  meeting.status.kind = Transcript::Status::Kind::Done;
  f.player->load(meeting, f.root.path());
  EXPECT_FALSE(f.player->isAvailable()) << "the same transcript is not loaded again";
  f.player->unload();
  f.player->load(meeting, f.root.path());
  EXPECT_TRUE(f.player->isAvailable());
  // Both tracks go to the media player in a single load command, so they are played together as
  // one sound.
  ASSERT_EQ(f.media->commands().size(), 1u);
  EXPECT_EQ(f.media->commands()[0].files,
            (std::vector<fs::path>{f.root / meeting.id.str() / "you.wav", f.root / meeting.id.str() / "others.wav"}));
}

TEST(TranscriptPlayerTest, LoadingTheLoadedTranscriptKeepsEverything) {
  Fixture f;
  f.loaded();
  f.player->play(20);
  f.media->reachPosition(21);
  f.media->clearCommands();
  const auto file = f.root / "talk.wav";
  Transcript again = fileTranscript(file.string());
  // Sameness is judged by id, not by object: this is a newly built transcript that merely carries
  // the loaded id. A reload would show up as a command, a stop or a lost position, and the checks
  // below cover all three.
  again.id = *f.player->loadedID();
  f.player->load(again, f.root.path());
  EXPECT_TRUE(f.media->commands().empty());
  EXPECT_TRUE(f.player->isPlaying());
  EXPECT_DOUBLE_EQ(f.player->time(), 21);
}

// The lead-in is 0.15 seconds: 10 becomes 9.85, while 0.1 would become -0.05 and is held at 0.
TEST(TranscriptPlayerTest, PlayingFromAMomentStartsALittleBeforeItNeverBelowZero) {
  struct Case {
    double from, target;
  };
  for (const Case& c : {Case{0.1, 0}, {0.15, 0}, {10, 9.85}, {0, 0}}) {
    SCOPED_TRACE(c.from);
    Fixture f;
    f.loaded();
    f.player->play(c.from);
    // Position and speed are set before the sound starts, so nothing is heard from the old place
    // or at the old speed. The player's own time moves at once, without waiting for a position
    // from the media player.
    ASSERT_EQ(f.kinds(), (std::vector<Kind>{Kind::Seek, Kind::Rate, Kind::Play}));
    EXPECT_DOUBLE_EQ(f.media->commands()[0].value, c.target);
    EXPECT_DOUBLE_EQ(f.player->time(), c.target);
    EXPECT_TRUE(f.player->isPlaying());
  }
}

TEST(TranscriptPlayerTest, MovingBySecondsStopsAtZeroAndKeepsThePlayingState) {
  Fixture f;
  f.loaded();
  f.player->setPosition(3);
  // 3 - 5 would be -2 and stops at 0. The later move by 7.5 lands on exactly 7.5, so these
  // relative moves have no lead-in.
  f.player->seek(-5);
  EXPECT_DOUBLE_EQ(f.player->time(), 0);
  EXPECT_DOUBLE_EQ(f.media->commands().back().value, 0);
  f.player->seek(7.5);
  EXPECT_DOUBLE_EQ(f.player->time(), 7.5);
  EXPECT_FALSE(f.player->isPlaying());

  // Without sound the position still moves.
  Fixture none;
  none.player->seek(4);
  EXPECT_DOUBLE_EQ(none.player->time(), 4);
  EXPECT_TRUE(none.media->commands().empty());
}

TEST(TranscriptPlayerTest, ARangeEndsWhereAskedUnlessAnotherPlaybackCameFirst) {
  Fixture f;
  f.loaded();
  f.player->playRange(5, 8);
  EXPECT_EQ(f.media->stopAt(), 8.0) << "the end is not moved by the lead-in";
  // The reported position has overshot the end, 8.2 against 8, yet the player's time settles on
  // the end that was asked for.
  f.media->reachPosition(8.2);
  EXPECT_FALSE(f.player->isPlaying());
  EXPECT_DOUBLE_EQ(f.player->time(), 8);

  // The same fixture serves all three rounds, so every `playRange` has to set a new end after the
  // round before cleared its own. Pausing and resuming, playing from elsewhere and moving each
  // count as leaving the range.
  for (int variant = 0; variant < 3; ++variant) {
    SCOPED_TRACE(variant);
    f.player->playRange(5, 8);
    if (variant == 0) {
      f.player->togglePlay();  // pause
      f.player->togglePlay();  // and play on
    } else if (variant == 1) {
      f.player->play(30);
    } else {
      f.player->seek(1);
    }
    EXPECT_FALSE(f.media->stopAt()) << "the range end was cleared";
    if (variant != 2) {
      // 40 lies past the old end at 8 but inside the 60-second sound, so neither the range nor the
      // end of the file has a reason to stop playback.
      f.media->reachPosition(40);
      EXPECT_TRUE(f.player->isPlaying()) << "plays on past the old end";
    }
  }
}

TEST(TranscriptPlayerTest, ASpeedChosenWhilePausedIsUsedWhenPlaybackStarts) {
  Fixture f;
  f.loaded();
  f.player->setRate(1.5f);
  EXPECT_TRUE(f.media->commands().empty()) << "nothing audible changes while paused";
  f.player->togglePlay();
  EXPECT_EQ(f.kinds(), (std::vector<Kind>{Kind::Rate, Kind::Play}));
  EXPECT_DOUBLE_EQ(f.media->commands()[0].value, 1.5);
  f.media->clearCommands();
  // While playing, a new speed goes out as a single rate command, with no seek or restart around
  // it.
  f.player->setRate(2.0f);
  ASSERT_EQ(f.kinds(), std::vector<Kind>{Kind::Rate});
  EXPECT_DOUBLE_EQ(f.media->commands()[0].value, 2.0);
  EXPECT_FLOAT_EQ(f.player->rate(), 2.0f);
}

TEST(TranscriptPlayerTest, TheEndStopsPlayingAndAToggleDoesNotRewind) {
  Fixture f;
  f.loaded(42);
  f.player->togglePlay();
  f.media->reachEnd();
  EXPECT_FALSE(f.player->isPlaying());
  EXPECT_DOUBLE_EQ(f.player->time(), 42);
  f.media->clearCommands();
  f.player->togglePlay();
  // No seek among the commands: the position stays at 42, the full length, and the media player is
  // simply told to play from there.
  EXPECT_EQ(f.kinds(), (std::vector<Kind>{Kind::Rate, Kind::Play}));
  EXPECT_DOUBLE_EQ(f.player->time(), 42);
}

TEST(TranscriptPlayerTest, ASoundThatCannotBePlayedMakesThePlayerUnavailable) {
  Fixture f;
  const auto file = f.root / "talk.wav";
  touch(file);
  f.player->load(fileTranscript(file.string()), f.root.path());
  // Available as soon as a file has been found, before the media player has answered. A later
  // loading failure takes that back and supplies the text.
  EXPECT_TRUE(f.player->isAvailable());
  const std::string none = "The sound can't be found, so it can't be played.";
  EXPECT_EQ(f.player->unavailableText(), none);
  // A sound that is there but cannot be played says why, not that it is missing.
  f.media->failLoading("The sound can't be played: the sound server does not answer.");
  EXPECT_FALSE(f.player->isAvailable());
  EXPECT_EQ(f.player->unavailableText(), "The sound can't be played: the sound server does not answer.");
  f.player->unload();
  EXPECT_EQ(f.media->commands().back().kind, Kind::Unload);
  EXPECT_FALSE(f.player->loadedID());
  EXPECT_EQ(f.player->unavailableText(), none);
  // Nor does a transcript without sound carry the reason of the one before it.
  Transcript silent = fileTranscript((f.root / "gone.wav").string());
  f.player->load(silent, f.root.path());
  EXPECT_FALSE(f.player->isAvailable());
  EXPECT_EQ(f.player->unavailableText(), none);
}

TEST(TranscriptPlayerTest, TheParagraphHeardIsTheLastThatStartedByThen) {
  std::vector<Transcript::Paragraph> ps(3);
  ps[0].start = 2;
  ps[1].start = 5;
  ps[2].start = 9;
  struct Case {
    double time;
    int index;  // -1: none
  };
  // A start counts as reached at its exact moment: 4.99 is still the first paragraph and 5 is the
  // second. After the last start the last paragraph stays the answer, however late the time, and
  // before the first start there is none.
  for (const Case& c : {Case{1.9, -1}, {2, 0}, {4.99, 0}, {5, 1}, {7, 1}, {9, 2}, {1000, 2}}) {
    SCOPED_TRACE(c.time);
    const auto got = TranscriptPlayer::paragraphID(c.time, ps);
    if (c.index < 0) {
      EXPECT_FALSE(got);
    } else {
      EXPECT_EQ(got, ps[size_t(c.index)].id);
    }
  }
  EXPECT_FALSE(TranscriptPlayer::paragraphID(3, {}));
}

}  // namespace
}  // namespace dorvu::transcripts
