/*
 * Checks the tidying of stored audio at two levels: by calling the upkeep functions directly on
 * folders and on a store, and by launching the application twice over one fixture. A record only
 * names its audio, so a test writes the files with touch and saves the transcript as separate
 * steps. The checks then compare what is left on disk with what the record still says in
 * audioFile.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "app/recording_upkeep.h"
#include "shell_fixture.h"
#include "storage/transcript_store.h"

using namespace dorvu;
using dorvu::test::ShellFixture;
namespace fs = std::filesystem;

namespace {
using Kind = Transcript::Status::Kind;
// Seconds, as a double so that an age may be a fraction of a day; record() cuts the product to
// whole seconds.
constexpr double kDay = 86400;

void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "audio";
}

// A meeting is told by having no source.file. The creation time is counted back from the present
// clock, so an age of 31 gives 2,678,400 seconds ago.
Transcript record(bool meeting, Kind status, double ageDays, std::optional<std::string> audio) {
  Transcript t;
  t.id = Uuid::random();
  if (!meeting) t.source.file = Transcript::Source::File{"/music/talk.mp3", std::nullopt, false};
  t.status.kind = status;
  t.createdAt = Date::fromTimePoint(std::chrono::system_clock::now() - std::chrono::seconds(int64_t(ageDays * kDay)));
  t.audioFile = std::move(audio);
  return t;
}
}  // namespace

TEST(RecordingUpkeepTest, CombinedAudioGoesOnlyWhenCompressedTracksStandInForIt) {
  struct Case {
    std::vector<const char*> files;
    bool removed;
  };
  // One compressed track is enough for removal, but a .wav track blocks it even with you.m4a
  // beside it. The last row has no combined file, so the answer is false.
  const Case cases[] = {{{"audio.m4a", "you.m4a"}, true},
                        {{"audio.m4a", "others.m4a"}, true},
                        {{"audio.m4a", "you.m4a", "you.wav"}, false},
                        {{"audio.m4a", "others.wav"}, false},
                        {{"audio.m4a"}, false},
                        {{"you.m4a"}, false}};
  for (const auto& c : cases) {
    dorvu::test::TempDir dir;
    for (const char* f : c.files) touch(dir / f);
    EXPECT_EQ(app::removeRedundantCombinedAudio(dir.path()), c.removed) << c.files.size();
    // A case that has the combined file lists it first. Without this the last row, where removed
    // is false, would expect a file that was never made.
    const bool hadCombined = std::string(c.files.front()) == "audio.m4a";
    EXPECT_EQ(fs::exists(dir / "audio.m4a"), hadCombined && !c.removed);
  }
}

TEST(RecordingUpkeepTest, MonthPolicyDropsOldFinishedAudioAndKeepsTheRecords) {
  for (const char* policy : {"month", "always", "never", ""}) {
    SCOPED_TRACE(policy);
    ShellFixture f;
    if (*policy) f.defaults.set("transcriptKeepAudio", policy);
    auto& d = f.make();
    d.applicationDidFinishLaunching();
    // Launching starts work of its own, which the last test relies on. It is settled before any
    // record exists, so what disappears later is the doing of the direct call below.
    f.settle();
    TranscriptStore& store = *d.transcripts();
    // The two finished meetings lie on either side of the limit, at 31 and 29 days, so only the
    // first is due.
    const Transcript oldMeeting = record(true, Kind::Done, 31, "audio.m4a");
    const Transcript youngMeeting = record(true, Kind::Done, 29, "audio.m4a");
    const Transcript stillQueued = record(true, Kind::Queued, 90, std::nullopt);
    // Failed counts as finished, so this audio goes under the month policy too.
    const Transcript oldFile = record(false, Kind::Failed, 40, "copy.wav");
    const Transcript oldRecordNewCopy = record(false, Kind::Done, 40, "new.wav");
    const Transcript newRecordOldCopy = record(false, Kind::Done, 2, "old.wav");
    // Finished and 40 days old, it is due by age; only its path can spare the file.
    const Transcript climbing = record(false, Kind::Done, 40, "../outside.wav");
    for (const auto* t : {&oldMeeting, &youngMeeting, &stillQueued}) {
      // The record names audio.m4a alone, yet the track must go with it. A .wav track also keeps
      // the redundancy rule of the first test from applying, which leaves age as the reason for
      // removal.
      touch(store.folder(t->id) / "you.wav");
      touch(store.folder(t->id) / "audio.m4a");
    }
    touch(store.folder(oldFile.id) / "copy.wav");
    touch(store.folder(oldRecordNewCopy.id) / "new.wav");
    touch(store.folder(newRecordOldCopy.id) / "old.wav");
    touch(store.root() / "outside.wav");
    for (const auto* t :
         {&oldMeeting, &youngMeeting, &stillQueued, &oldFile, &climbing, &oldRecordNewCopy, &newRecordOldCopy})
      store.save(*t);

    // The copies' own creation times, where the file system keeps them, win over the record's.
    const auto now = std::chrono::system_clock::now();
    // No value makes the record's createdAt decide. new.wav is one day old under a 40-day record
    // and stays, while old.wav is 60 days old under a 2-day record and goes.
    auto born = [&](const fs::path& p) -> std::optional<std::chrono::system_clock::time_point> {
      if (p.filename() == "new.wav") return now - std::chrono::hours(24);
      if (p.filename() == "old.wav") return now - std::chrono::hours(24 * 60);
      return std::nullopt;
    };
    app::upkeepStoredTranscripts(store, f.defaults, now, born);
    const bool month = std::string(policy) == "month";
    EXPECT_EQ(fs::exists(store.folder(oldMeeting.id) / "you.wav"), !month);
    EXPECT_EQ(fs::exists(store.folder(oldMeeting.id) / "audio.m4a"), !month);
    EXPECT_EQ(store.transcript(oldMeeting.id)->audioFile.has_value(), !month) << "the record stays, without audio";
    EXPECT_EQ(fs::exists(store.folder(oldFile.id) / "copy.wav"), !month);
    EXPECT_TRUE(fs::exists(store.folder(youngMeeting.id) / "you.wav"));
    EXPECT_TRUE(store.transcript(youngMeeting.id)->audioFile);
    EXPECT_TRUE(fs::exists(store.folder(stillQueued.id) / "you.wav")) << "a meeting not finished is never touched";
    EXPECT_TRUE(fs::exists(store.root() / "outside.wav")) << "a name that leaves the folder is not followed";
    EXPECT_TRUE(fs::exists(store.folder(oldRecordNewCopy.id) / "new.wav"));
    EXPECT_EQ(fs::exists(store.folder(newRecordOldCopy.id) / "old.wav"), !month);
    EXPECT_EQ(store.transcripts().size(), 7u);
  }
}

TEST(RecordingUpkeepTest, LaunchTidiesOnceTheTranscriptsHaveLoaded) {
  ShellFixture f;
  Uuid id;
  {
    auto& d = f.make();
    d.applicationDidFinishLaunching();
    f.settle();
    // At one day old the audio is not due by age, so it is the you.m4a beside it that makes
    // audio.m4a removable.
    Transcript t = record(true, Kind::Done, 1, "audio.m4a");
    id = t.id;
    touch(d.transcripts()->folder(id) / "audio.m4a");
    touch(d.transcripts()->folder(id) / "you.m4a");
    d.transcripts()->save(t);
    f.settle();
  }
  // The first application is destroyed before the second is made, so the second has to load the
  // record from what was stored.
  f.delegate.reset();
  auto& again = f.make();
  again.applicationDidFinishLaunching();
  f.settle();
  ASSERT_TRUE(again.transcripts()->transcript(id));
  EXPECT_FALSE(again.transcripts()->transcript(id)->audioFile);
  EXPECT_FALSE(fs::exists(again.transcripts()->folder(id) / "audio.m4a"));
  EXPECT_TRUE(fs::exists(again.transcripts()->folder(id) / "you.m4a"));
}
